/*
 * Tests the LDAP binding in two groups: the escaping, URL, LDIF-safety and modification-list
 * routines run on fixed values alone, while the others load the client libraries and mostly talk
 * to a slapd server. A server test creates the server object first and then a connection, which
 * loads the library and binds. Entries written through the server helper are read through the
 * binding and the other way round, so the two check one another. The table of library entry points
 * is shared by the whole process, so a test that changes the library names has to put them back.
 */
#include "net/ldap/LDAPBinding.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codec/Base64.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SlapdInstance.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::LogCapture;
using testing::ShellQuote;
using testing::TempDir;

using Slapd = testing::SlapdInstance;
constexpr const char* kSlapd = testing::kSlapdPath;
constexpr const char* kBase = testing::kSlapdBase;
constexpr const char* kAdmin = testing::kSlapdAdmin;
constexpr const char* kPassword = testing::kSlapdPassword;

// A bound connection of the binding to the server.
class Connection {
  public:
    // A constructor cannot use the ASSERT macros, so a failure is kept in the members: ld_ stays
    // nullptr and bindResult_ stays -1. The test checks them before it searches.
    explicit Connection(const Slapd& server) {
        if (!LoadLDAPLibrary()) return;
        ld_ = LDAPInit("127.0.0.1", static_cast<std::uint16_t>(server.Port()), false);
        if (ld_ == nullptr) return;
        bindResult_ = LDAPEntryPoints().ldap_bind_s(ld_, kAdmin, kPassword, LDAP_AUTH_SIMPLE);
    }
    // The unbind also frees the handle, so it is needed after a failed bind too. It goes through
    // the entry-point table, so the library must still be loaded when a connection ends.
    ~Connection() {
        if (ld_ != nullptr) LDAPEntryPoints().ldap_unbind_s(ld_);
    }
    // Two copies would hold the same handle, and the second destructor would unbind one that is
    // already freed.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    LDAP* Handle() const { return ld_; }
    int BindResult() const { return bindResult_; }

    // The LDIF text of a search, through the binding.
    std::string SearchLDIF(const std::string& base, int scope, int maxEntries = 0,
                           bool fromSecond = false) {
        // The search may hand back a result message even with an error code, so it is freed
        // outside the success branch below.
        LDAPMessage* result = nullptr;
        const int rc = LDAPEntryPoints().ldap_search_s(ld_, base.c_str(), scope, "(objectClass=*)",
                                                       nullptr, 0, &result);
        std::string ldif;
        if (rc == LDAP_SUCCESS) {
            LDAPMessage* first = nullptr;
            // The entry pointer belongs to result and is valid until ldap_msgfree. With a single
            // entry found, ldap_next_entry gives nullptr, and the text then starts at the first
            // entry after all.
            if (fromSecond)
                first = LDAPEntryPoints().ldap_next_entry(
                    ld_, LDAPEntryPoints().ldap_first_entry(ld_, result));
            ldif = LDIFFromLDAPResult(ld_, result, maxEntries, first);
        }
        if (result != nullptr) LDAPEntryPoints().ldap_msgfree(result);
        return ldif;
    }

  private:
    LDAP* ld_ = nullptr;
    int bindResult_ = -1;
};

// Lets the binding's CR LF text be compared with text that ends its lines in LF. No value is
// damaged by this, because LDIF output Base64-codes a value that holds a CR.
std::string WithoutCR(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

// The entries of an LDIF text (blocks separated by empty lines).
std::vector<std::string> Blocks(const std::string& ldif) {
    std::vector<std::string> blocks;
    std::string current;
    for (const std::string& line : testing::OutputLines(WithoutCR(ldif))) {
        // Several empty lines in a row give no empty block, because current is already cleared
        // after the first one.
        if (line.empty()) {
            if (!current.empty()) blocks.push_back(current);
            current.clear();
        } else {
            current += line + "\n";
        }
    }
    // The last entry may end without an empty line after it.
    if (!current.empty()) blocks.push_back(current);
    return blocks;
}

// The values of Attribute in LDIF text, Base64 lines decoded.
std::vector<std::string> ValuesOf(const std::string& ldif, const std::string& attribute) {
    std::vector<std::string> values;
    for (const std::string& line : testing::OutputLines(WithoutCR(ldif))) {
        // The offset skips the name, two colons and a blank: in "cn:: Qm9i" the name has 2
        // characters, so the coded text starts at 2 + 3 = 5. A plain "cn: Bob" starts at 2 + 2 =
        // 4.
        if (line.rfind(attribute + ":: ", 0) == 0)
            values.push_back(Base64Decode(line.substr(attribute.size() + 3)));
        else if (line.rfind(attribute + ": ", 0) == 0)
            values.push_back(line.substr(attribute.size() + 2));
    }
    // A directory attribute is a set of values without a promised order, so expected lists in the
    // tests are written in sorted order.
    std::sort(values.begin(), values.end());
    return values;
}

// This has to be a macro: GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which
// must be the test itself. A machine without slapd skips the test, while an installed slapd that
// does not run fails it with the reason. It expands to two statements, so it stands as a statement
// of its own.
#define REQUIRE_SLAPD(server)                                               \
    if (::access(kSlapd, X_OK) != 0) GTEST_SKIP() << "slapd not installed"; \
    ASSERT_TRUE((server).Running()) << (server).Why()

// ---------------------------------------------------------------------------

TEST(LDAPBindingTest, LoadsTheInstalledLibrariesWithTheirEntryPoints) {
    // Created before the load so that a message from the loader is caught; the last check expects
    // none.
    LogCapture log;
    ASSERT_TRUE(LoadLDAPLibrary());
    EXPECT_NE(LDAPLibraryHandle(), nullptr);
    EXPECT_NE(LBERLibraryHandle(), nullptr);
    const TLDAPEntryPoints& t = LDAPEntryPoints();
// Applied to the header's own list, so an entry point added there is checked here without further
// work. The cast brings the differently typed function pointers to one type that can be compared
// and printed, and #name tells which one is missing.
#define CORVANE_CHECK_ENTRY(name) \
    EXPECT_NE(reinterpret_cast<const void*>(t.name), nullptr) << #name;
    CORVANE_LDAP_ENTRY_POINTS(CORVANE_CHECK_ENTRY)
#undef CORVANE_CHECK_ENTRY
    EXPECT_EQ(t.ldap_sslinit, nullptr);  // OpenLDAP has none
    EXPECT_STREQ(t.ldap_err2string(LDAP_NO_SUCH_OBJECT), "No such object");
    EXPECT_TRUE(log.Messages().empty());
}

TEST(LDAPBindingTest, MissingLibrariesAreReported) {
    // The destructor also runs when an assertion leaves the test early. Two empty lists restore
    // the built-in names and unload the libraries, so a later test loads the usual ones again.
    struct Guard {
        ~Guard() { SetLDAPLibraryNames({}, {}); }
    } guard;
    {
        // Setting the names also unloads, without which LoadLDAPLibrary would answer true at once
        // and never try the missing name. The empty second list keeps the built-in liblber names.
        SetLDAPLibraryNames({"libcorvane-test-missing-ldap.so"}, {});
        LogCapture log;
        EXPECT_FALSE(LoadLDAPLibrary());
        EXPECT_EQ(log.Messages(),
                  std::vector<std::string>{"Cannot load library: libcorvane-test-missing-ldap.so"});
        // No server is needed on this port: without the library the call returns before a handle
        // exists.
        EXPECT_EQ(LDAPInit("127.0.0.1", 389, false), nullptr);
        EXPECT_EQ(LDIFFromLDAPResult(nullptr, nullptr, 0, nullptr), "");
    }
    {
        // Without liblber loading goes on; ber_free is still reached
        // through libldap, which depends on liblber.
        SetLDAPLibraryNames({}, {"libcorvane-test-missing-lber.so"});
        LogCapture log;
        EXPECT_TRUE(LoadLDAPLibrary());
        EXPECT_EQ(log.Messages(),
                  std::vector<std::string>{"Cannot load library: libcorvane-test-missing-lber.so"});
        EXPECT_EQ(LBERLibraryHandle(), nullptr);
        EXPECT_NE(LDAPEntryPoints().ber_free, nullptr);
    }
    {
        // The Debian sonames stand in for the development links.
        SetLDAPLibraryNames({"libcorvane-test-missing-ldap.so", "libldap-2.5.so.0"},
                            {"libcorvane-test-missing-lber.so", "liblber-2.5.so.0"});
        // The first name in both lists cannot be loaded, so success shows that the loader goes on
        // to the next name.
        EXPECT_TRUE(LoadLDAPLibrary());
        EXPECT_NE(LBERLibraryHandle(), nullptr);
    }
}

// The backslashes are doubled again by C++: the two characters backslash and comma become four,
// each with a backslash before it. Position matters for '#' and blank, so "mid#hash" and "in side"
// stay as they are. A lone blank is both leading and trailing but gets one backslash.
TEST(LDAPBindingTest, EscapeDNValue) {
    struct Case {
        std::string value, escaped;
    };
    // clang-format off
    const Case cases[] = {
        {"plain", "plain"},
        {"a\\b,c=d", "a\\\\b\\,c\\=d"},
        {"\\,", "\\\\\\,"},
        {"a+b", "a\\+b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"<tag>", "\\<tag\\>"},
        {"x;y", "x\\;y"},
        {"#hash", "\\#hash"},
        {"mid#hash", "mid#hash"},
        {" lead", "\\ lead"},
        {"trail ", "trail\\ "},
        {"in side", "in side"},
        {" ", "\\ "},
        {std::string("n\0l", 3), "n\\00l"},
        {"", ""},
        {"M\xc3\xbcller", "M\xc3\xbcller"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(EscapeLDAPDNValue(c.value), c.escaped) << c.value;
}

// Filter escaping differs from DN escaping: a special byte becomes a backslash and two hex digits,
// and a comma stays. In "a)(uid=*" three of the 8 characters grow to three each, giving 14, and
// the parentheses can no longer end the filter around the value.
TEST(LDAPBindingTest, FilterValueEscaping) {
    struct Case {
        std::string value;
        std::string escaped;
    };
    // The NUL row gives its length, since a string built from the bare literal would stop at the
    // NUL.
    const Case cases[] = {
        {"0123456789ab", "0123456789ab"},
        {"*", "\\2a"},
        {"a)(uid=*", "a\\29\\28uid=\\2a"},
        {"back\\slash", "back\\5cslash"},
        {std::string("n\0l", 3), "n\\00l"},
        {"M\xc3\xbcller, Jo", "M\xc3\xbcller, Jo"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeLDAPFilterValue(c.value), c.escaped) << c.value;
}

TEST(LDAPBindingTest, ParseURL) {
    struct Case {
        const char* url;
        bool useSSLBefore;
        const char* rest;
        std::uint16_t port;
        bool useSSL;
    };
    const Case cases[] = {
        {"ldaps://dc1.example.com:3269", false, "dc1.example.com:3269", 636, true},
        {"ldap://dc1.example.com/dc=x", true, "dc1.example.com/dc=x", 389, false},
        {"LDAPS://host", false, "host", 636, true},
        {"dc1.example.com", false, "dc1.example.com", 389, false},
        {"dc1.example.com", true, "dc1.example.com", 389, true},
        {"", true, "", 389, true},
    };
    for (const Case& c : cases) {
        // No row expects 1, so a port left unset would be noticed.
        std::uint16_t port = 1;
        bool useSSL = c.useSSLBefore;
        EXPECT_EQ(ParseLDAPURL(c.url, port, useSSL), c.rest) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(useSSL, c.useSSL) << c.url;
    }
}

TEST(LDAPBindingTest, ModificationListKeepsValuesAndPointersTogether) {
    TLDAPModList list;
    // Index -1 appends an entry and returns its index 0; the next call passes that 0 to give the
    // same entry a second value.
    EXPECT_EQ(AddLDAPMod(list, LDAP_MOD_ADD, "mail", -1, "a@example.com"), 0);
    EXPECT_EQ(AddLDAPMod(list, LDAP_MOD_ADD, "mail", 0, "b@example.com"), 0);
    // Growing the list moves the entries; their pointers must follow.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(AddLDAPMod(list, LDAP_MOD_REPLACE, "x" + std::to_string(i), -1, "v"), i + 1);
    // The list holds 41 entries by now, so 99 lies outside it and nothing is added.
    EXPECT_EQ(AddLDAPMod(list, LDAP_MOD_ADD, "mail", 99, "c"), -1);
    ASSERT_EQ(list[0].Values.size(), 2u);
    // Two values and the closing nullptr that tells the library where the array ends.
    ASSERT_EQ(list[0].ValuePointers.size(), 3u);
    EXPECT_STREQ(list[0].ValuePointers[0], "a@example.com");
    EXPECT_STREQ(list[0].ValuePointers[1], "b@example.com");
    EXPECT_EQ(list[0].ValuePointers[2], nullptr);
    // Addresses are compared, not texts. A short string usually keeps its characters inside the
    // string object, so moving an entry can move them and leave an old pointer dangling.
    for (const TLDAPModEntry& e : list)
        for (std::size_t i = 0; i < e.Values.size(); ++i)
            EXPECT_EQ(e.ValuePointers[i], e.Values[i].data());
    // The copy must point at its own values; pointers into list would dangle once it is cleared.
    const TLDAPModList copy = list;
    EXPECT_EQ(copy[0].ValuePointers[0], copy[0].Values[0].data());
    ClearLDAPMods(list);
    EXPECT_TRUE(list.empty());
}

TEST(LDAPBindingTest, LDIFValueSafety) {
    struct Case {
        std::string value;
        bool base64;
    };
    // A colon, angle bracket, blank or tab counts by position, so "in:side<" stays plain while
    // ":colon" does not. A leading '#' is harmless because the attribute name comes before it on
    // the line.
    const Case cases[] = {
        {"plain text", false},
        {"", false},
        {" leading", true},
        {"trailing ", true},
        {":colon", true},
        {"<angle", true},
        {"in:side<", false},
        {"line\nfeed", true},
        {"carriage\rreturn", true},
        {std::string("n\0l", 3), true},
        {"caf\xc3\xa9", true},
        {"#hash", false},
        {"\tleading tab", true},
        {"trailing tab\t", true},
        {"\t", true},
        {"in\tside", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LDIFValueNeedsBase64(c.value), c.base64) << c.value;
}

TEST(LDAPBindingTest, SearchResultAsLDIFMatchesLdapsearch) {
    Slapd server;
    REQUIRE_SLAPD(server);
    // The explicit length keeps the NUL bytes at both ends.
    const std::string audio("\x00\x01\x02\xff\x00", 5);
    // The attributes of the first entry take the Base64 rules one by one: a line feed inside, a
    // blank at either end, a leading colon or angle bracket, a CR, raw bytes, and a tab at either
    // end. The second entry has a DN that needs coding and a description that does not.
    const testing::ToolResult added = server.Add(
        "dn: cn=Alice Example,ou=people,dc=example,dc=com\n"
        "objectClass: inetOrgPerson\n"
        "cn: Alice Example\n"
        "sn: Example\n"
        "mail: alice@example.com\n"
        "mail: a.example@example.com\n"
        "description:: " +
        Base64Encode("two\nlines") +
        "\n"
        "title:: " +
        Base64Encode(" leading blank") +
        "\n"
        "street:: " +
        Base64Encode("trailing blank ") +
        "\n"
        "l:: " +
        Base64Encode(":colon first") +
        "\n"
        "st:: " +
        Base64Encode("<angle first") +
        "\n"
        "ou:: " +
        Base64Encode("carriage\rreturn") +
        "\n"
        "audio:: " +
        Base64Encode(audio) +
        "\n"
        "displayName:: " +
        Base64Encode("\ttab first") +
        "\n"
        "employeeType:: " +
        Base64Encode("tab last\t") +
        "\n"
        "\n"
        "dn:: " +
        Base64Encode("cn=M\xc3\xbcller,ou=people,dc=example,dc=com") +
        "\n"
        "objectClass: inetOrgPerson\n"
        "cn:: " +
        Base64Encode("M\xc3\xbcller") +
        "\n"
        "sn: Mueller\n"
        "description: in:side<angle\n");
    ASSERT_EQ(added.exitCode, 0) << added.output;

    Connection c(server);
    ASSERT_NE(c.Handle(), nullptr);
    ASSERT_EQ(c.BindResult(), LDAP_SUCCESS);
    const std::string ours = c.SearchLDIF(kBase, LDAP_SCOPE_SUBTREE);
    const std::string theirs = server.Search(kBase);
    ASSERT_FALSE(theirs.empty());
    // The whole text has to agree, including the order of entries and attributes and the choice
    // between plain and Base64 form.
    EXPECT_EQ(WithoutCR(ours), theirs) << theirs;
    EXPECT_NE(ours.find("dn: dc=example,dc=com\r\n"), std::string::npos);  // CR LF lines
    // "two", a line feed and "lines" make 9 bytes, which give 12 Base64 characters without
    // padding.
    EXPECT_NE(ours.find("description:: dHdvCmxpbmVz\r\n"), std::string::npos);

    const std::vector<std::string> all = Blocks(theirs);
    // The two entries added above and two the directory already held, the base entry among them.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(Blocks(c.SearchLDIF(kBase, LDAP_SCOPE_SUBTREE, 2)),
              std::vector<std::string>(all.begin(), all.begin() + 2));
    // A limit of 0 means no limit, so starting at the second entry leaves the last three of the
    // four.
    EXPECT_EQ(Blocks(c.SearchLDIF(kBase, LDAP_SCOPE_SUBTREE, 0, true)),
              std::vector<std::string>(all.begin() + 1, all.end()));

    // The LDIF written reads back as the same values: Alice's entry
    // replaced with its own text keeps the tabs and blanks at the ends.
    const std::string alice = "cn=Alice Example,ou=people,dc=example,dc=com";
    // Taken before the entry is rewritten with its own text, so that the final comparison can show
    // nothing changed. The single checks in between name the value that was lost if it fails.
    const std::string before = server.Search(alice, "base");
    ASSERT_EQ(ApplyLDIFToLDAP(c.Handle(), alice, c.SearchLDIF(alice, LDAP_SCOPE_BASE), false),
              LDAP_SUCCESS);
    const std::string after = server.Search(alice, "base");
    EXPECT_EQ(ValuesOf(after, "displayName"), std::vector<std::string>{"\ttab first"});
    EXPECT_EQ(ValuesOf(after, "employeeType"), std::vector<std::string>{"tab last\t"});
    EXPECT_EQ(ValuesOf(after, "title"), std::vector<std::string>{" leading blank"});
    EXPECT_EQ(after, before);
}

TEST(LDAPBindingTest, LDIFAppliedAsAddAndModify) {
    Slapd server;
    REQUIRE_SLAPD(server);
    Connection c(server);
    // This covers a missing handle too, since the result then stays at -1.
    ASSERT_EQ(c.BindResult(), LDAP_SUCCESS);
    const std::string dn = "cn=Bob Example,ou=people,dc=example,dc=com";
    // The dn line names another entry on purpose: the DN argument decides. "sn:Example" has no
    // blank after the colon, and one mail value has blanks around it that must go. Of the two
    // blanks that begin the folded line, the first marks the continuation and the second belongs
    // to the value, giving "a value folded over two lines".
    const std::string ldif =
        "# a comment line: skipped\r\n"
        "dn: cn=Someone Else,dc=example,dc=com\r\n"
        "objectClass: inetOrgPerson\r\n"
        "cn: Bob Example\r\n"
        "sn:Example\r\n"
        "mail: bob@example.com\r\n"
        "mail:   b.example@example.com  \r\n"
        "mail: b@example.com\r\n"
        "description: a value folded\r\n"
        "  over two lines\r\n"
        "title:: " +
        Base64Encode(" coded\nvalue ") +
        "\r\n"
        "audio:: " +
        Base64Encode(std::string("\x00\xfe\x00", 3)) + "\r\n";
    ASSERT_EQ(ApplyLDIFToLDAP(c.Handle(), dn, ldif, true), LDAP_SUCCESS);
    std::string found = server.Search(dn, "base");
    EXPECT_EQ(ValuesOf(found, "dn"), std::vector<std::string>{dn});
    EXPECT_EQ(ValuesOf(found, "sn"), std::vector<std::string>{"Example"});
    EXPECT_EQ(
        ValuesOf(found, "mail"),
        (std::vector<std::string>{"b.example@example.com", "b@example.com", "bob@example.com"}));
    EXPECT_EQ(ValuesOf(found, "description"),
              std::vector<std::string>{"a value folded over two lines"});
    EXPECT_EQ(ValuesOf(found, "title"), std::vector<std::string>{" coded\nvalue "});
    EXPECT_EQ(ValuesOf(found, "audio"), std::vector<std::string>{std::string("\x00\xfe\x00", 3)});

    // A second add of the same entry is refused with the server's code.
    EXPECT_EQ(ApplyLDIFToLDAP(c.Handle(), dn, ldif, true), LDAP_ALREADY_EXISTS);

    // Modify replaces. The same attribute separated by another one makes
    // two replacements, of which the later one stands.
    ASSERT_EQ(ApplyLDIFToLDAP(c.Handle(), dn,
                              "mail: x@example.com\nmail: y@example.com\n"
                              "description: replaced\nmail: z@example.com\n"
                              "title: one\ntitle: two\ntitle: three\n",
                              false),
              LDAP_SUCCESS);
    found = server.Search(dn, "base");
    EXPECT_EQ(ValuesOf(found, "mail"), std::vector<std::string>{"z@example.com"});
    EXPECT_EQ(ValuesOf(found, "description"), std::vector<std::string>{"replaced"});
    // Consecutive lines form one replacement with three values. Had each line replaced on its own,
    // "three" alone would remain.
    EXPECT_EQ(ValuesOf(found, "title"), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(ValuesOf(found, "sn"), std::vector<std::string>{"Example"});  // untouched

    // Modifying does not create a missing entry.
    EXPECT_EQ(ApplyLDIFToLDAP(c.Handle(), "cn=nobody,ou=people,dc=example,dc=com",
                              "description: x\n", false),
              LDAP_NO_SUCH_OBJECT);
    EXPECT_EQ(ApplyLDIFToLDAP(nullptr, dn, "description: x\n", false), LDAP_PARAM_ERROR);
}

TEST(LDAPBindingTest, EscapedNamesRoundTripThroughTheDirectory) {
    Slapd server;
    REQUIRE_SLAPD(server);
    Connection c(server);
    ASSERT_EQ(c.BindResult(), LDAP_SUCCESS);
    const std::string values[] = {
        "back\\slash",
        "com,ma",
        "equ=als",
        "pl+us",
        "\"quoted\"",
        "<angled>",
        "semi;colon",
        "#hash first",
        " blank first",
        "blank last ",
        "all \\,=+\"<>; of them",
        "M\xc3\xbcller",
    };
    // The value goes in twice, escaped in the DN and Base64-coded as cn, because an LDAP entry
    // must hold the value it is named by. Base64 keeps the blanks at the ends, which a plain LDIF
    // line would lose.
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        const std::string dn = "cn=" + EscapeLDAPDNValue(v) + ",ou=people,dc=example,dc=com";
        ASSERT_EQ(
            ApplyLDIFToLDAP(c.Handle(), dn,
                            "objectClass: person\nsn: x\ncn:: " + Base64Encode(v) + "\n", true),
            LDAP_SUCCESS)
            << dn;
        // The entry is found under the escaped name by the binding and by
        // ldapsearch, with the value as given.
        const std::string ours = c.SearchLDIF(dn, LDAP_SCOPE_BASE);
        EXPECT_EQ(ValuesOf(ours, "cn"), std::vector<std::string>{v});
        const std::string theirs = server.Search(dn, "base", "(objectClass=*)", "cn");
        EXPECT_EQ(ValuesOf(theirs, "cn"), std::vector<std::string>{v});
    }
    // Every name is an entry of its own below ou=people.
    const std::string people =
        server.Search("ou=people,dc=example,dc=com", "one", "(objectClass=person)", "cn");
    // An unescaped comma, for instance, would split the name into two levels, so the count
    // confirms that all 12 names sit directly below ou=people.
    EXPECT_EQ(Blocks(people).size(), std::size(values));
}

TEST(LDAPBindingTest, InitSetsProtocolVersion3) {
    Slapd server;
    REQUIRE_SLAPD(server);
    ASSERT_TRUE(LoadLDAPLibrary());
    const TLDAPEntryPoints& t = LDAPEntryPoints();
    // Opened directly and not through Connection, which would already bind with the right
    // password.
    LDAP* ld = LDAPInit("127.0.0.1", static_cast<std::uint16_t>(server.Port()), false);
    ASSERT_NE(ld, nullptr);
    int version = 0;
    ASSERT_EQ(t.ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version), LDAP_OPT_SUCCESS);
    EXPECT_EQ(version, 3);
    // Opening the handle sends nothing, so this bind is the first contact; the server's own
    // refusal shows that host and port were right.
    EXPECT_EQ(t.ldap_bind_s(ld, kAdmin, "wrong", LDAP_AUTH_SIMPLE), LDAP_INVALID_CREDENTIALS);
    t.ldap_unbind_s(ld);

    // TLS: OpenLDAP has no ldap_sslinit, so an ldaps URL is opened; the plain
    // server does not speak TLS and the bind fails without hanging.
    ld = LDAPInit("127.0.0.1", static_cast<std::uint16_t>(server.Port()), true);
    ASSERT_NE(ld, nullptr);
    // Reset so that the 3 from the first handle cannot satisfy the check.
    version = 0;
    t.ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    EXPECT_EQ(version, 3);
    char* uri = nullptr;
    ASSERT_EQ(t.ldap_get_option(ld, LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
    ASSERT_NE(uri, nullptr);
    // The library allocated the text, so it is copied for the comparison and then released with
    // ldap_memfree.
    EXPECT_EQ(std::string(uri), "ldaps://127.0.0.1:" + std::to_string(server.Port()));
    t.ldap_memfree(uri);
    EXPECT_NE(t.ldap_bind_s(ld, kAdmin, kPassword, LDAP_AUTH_SIMPLE), LDAP_SUCCESS);
    t.ldap_unbind_s(ld);
}

}  // namespace
}  // namespace corvane
