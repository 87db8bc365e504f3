// The account entries of the local directory: their DN and LDIF text, read
// back by python3-ldap's DN and LDIF parsers; the slapd.conf values and
// their reuse; the log lines; and every kind of change written to a real
// slapd, directly and through the account store's saves and removals.
#include "groupware/directory/LocalDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "platform/codec/Base64.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountServices.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SlapdInstance.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

using LDAPLogTap = testing::LogKindTap<ltLDAP>;

// Fills only the two fields the cases vary. Aliases is a ';'-separated list whose first item goes
// into the DN; name goes to NameComment, where text after a ';' is a comment and stays out of the
// entry.
TUserSetting User(const std::string& aliases, const std::string& name) {
    TUserSetting s = testing::MakeUser(aliases);
    s.NameComment = name;
    return s;
}

// Prints each record of an LDIF file as "dn=<dn>" and "<attr>=<value>"
// lines, values decoded.
constexpr const char* kLDIFReader = R"(
import sys, ldif
class P(ldif.LDIFParser):
    def handle(self, dn, entry):
        print("dn=" + dn.replace("\r", "\\r").replace("\n", "\\n"))
        for k in entry:
            for v in entry[k]:
                print(k + "=" + v.decode("utf-8").replace("\r", "\\r").replace("\n", "\\n"))
P(open(sys.argv[1], "rb")).parse()
)";

// Prints the RDNs of a DN: one line per RDN, its attribute=value pairs
// joined by " & ".
constexpr const char* kDNReader = R"(
import sys, ldap.dn
for rdn in ldap.dn.str2dn(sys.argv[1]):
    print(" & ".join(a + "=" + v for a, v, f in rdn))
)";

// Checks the text by parsing it with an independent LDIF reader, so coding and line ends are
// tested along with the values. The parser hands attributes over in the order of the text, so each
// expected list also fixes that order.
TEST(LocalDirectoryEntry, NamesAndAliasesMakeTheEntry) {
    struct Case {
        std::string name, aliases;
        Strings lines;
    };
    // The surname split is at the first space: "John Paul Smith" gives givenName "John" and sn
    // "Paul Smith". "Cher" has no space, so sn repeats cn and there is no givenName; the newline
    // in "Two\nLines" does not count as a space. In "x;;y" the empty item ends the alias list, so
    // y gets no mail line.
    const std::vector<Case> cases = {
        {"John Paul Smith;a comment",
         "john",
         {"dn=cn=John Paul Smith+mail=john@example.org,dc=example,dc=org",
          "objectClass=inetOrgPerson", "cn=John Paul Smith", "sn=Paul Smith", "givenName=John",
          "mail=john@example.org"}},
        {"Cher",
         "a;b;c",
         {"dn=cn=Cher+mail=a@example.org,dc=example,dc=org", "objectClass=inetOrgPerson", "cn=Cher",
          "sn=Cher", "mail=a@example.org", "mail=b@example.org", "mail=c@example.org"}},
        // Unsafe values go base64 and still read back as they were.
        {"Two\nLines",
         "x;;y",
         {"dn=cn=Two\\nLines+mail=x@example.org,dc=example,dc=org", "objectClass=inetOrgPerson",
          "cn=Two\\nLines", "sn=Two\\nLines", "mail=x@example.org"}},
        {":colon <angle",
         "p",
         {"dn=cn=:colon \\<angle+mail=p@example.org,dc=example,dc=org", "objectClass=inetOrgPerson",
          "cn=:colon <angle", "sn=<angle", "givenName=:colon", "mail=p@example.org"}},
        {"J\xC3\xBCrgen Gr\xC3\xBC\xC3\x9F",
         "j",
         {"dn=cn=J\xC3\xBCrgen Gr\xC3\xBC\xC3\x9F+mail=j@example.org,dc=example,dc=org",
          "objectClass=inetOrgPerson", "cn=J\xC3\xBCrgen Gr\xC3\xBC\xC3\x9F",
          "sn=Gr\xC3\xBC\xC3\x9F", "givenName=J\xC3\xBCrgen", "mail=j@example.org"}},
    };
    const testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TUserSetting account = User(c.aliases, c.name);
        // c.name still carries its ";a comment" here, so the expected DN also shows that the
        // comment is cut off.
        const std::string dn =
            BuildAccountDN(account.Aliases.view(), "example.org", c.name, "dc=example,dc=org");
        const std::string text = BuildAccountEntry(account, "example.org");
        // BuildAccountEntry gives no dn line, so one is put in front, base64-coded because a DN
        // may hold a newline or non-ASCII letters. The text already ends its last line; the extra
        // CR LF makes the blank line that closes an LDIF record.
        const std::string file = testing::WriteTestFile(
            dir, "entry.ldif", "dn:: " + Base64Encode(dn) + "\r\n" + text + "\r\n");
        // Starts at -1 so that a reader that did not run cannot pass for one that ended with 0.
        int exitCode = -1;
        EXPECT_EQ(testing::RunPythonLines(dir, kLDIFReader, {file}, &exitCode), c.lines);
        EXPECT_EQ(exitCode, 0);
    }
}

// Judges the escaping by its effect: str2dn undoes it, so the expected values are the plain names.
// A comma left unescaped would start another RDN and a plus another attribute pair, and either
// would change the printed lines or make the parser fail.
TEST(LocalDirectoryEntry, SpecialCharactersAreEscapedInTheRDN) {
    const testing::TempDir dir;
    // In the third case the two spaces before "&" are the name's own trailing space and the
    // joiner's. Leading and trailing spaces need an escape in a DN, or a parser drops them.
    const struct {
        std::string name;
        std::string rdn;
    } cases[] = {
        {"Smith, John", "cn=Smith, John & mail=js@example.org"},
        {"A+B=C", "cn=A+B=C & mail=js@example.org"},
        {" #lead\"q\"<x> ", "cn= #lead\"q\"<x>  & mail=js@example.org"},
        {"back\\slash", "cn=back\\slash & mail=js@example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second alias and the text after the name's ';' must both be missing from the result.
        const std::string dn = BuildAccountDN("js;other", "example.org", c.name + ";comment",
                                              "ou=people,dc=example,dc=org");
        int exitCode = -1;
        EXPECT_EQ(testing::RunPythonLines(dir, kDNReader, {dn}, &exitCode),
                  (Strings{c.rdn, "ou=people", "dc=example", "dc=org"}));
        EXPECT_EQ(exitCode, 0);
    }
}

// Cases that need no running directory server: each gets its own installation folder with an ldap
// folder in it, where a test may or may not put a slapd.conf.
class LocalDirectoryConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty host is what makes GetLDAPInfo turn to slapd.conf; with a host set the file
        // would not be used.
        MailServer().C_Accounts_Global_LDAP_Host = "";
        MailServer().Config.C_System_Services_BindIPAddress = "mail.example.org;10.0.0.1";
        // The kept values outlive a test, so they are dropped before it, and again in TearDown,
        // lest a file with the same time in another installation be taken for the one already
        // read.
        ForgetLDAPInfo();
        ::mkdir((inst_.Root() + "ldap").c_str(), 0700);
    }
    void TearDown() override { ForgetLDAPInfo(); }
    // Sets the file's time itself, in seconds, because the reuse of kept values hangs on that time
    // alone. Writing new text with an old mtime thus looks like an unchanged file, however fast
    // the test runs.
    std::string WriteConf(const std::string& text, long mtime) {
        const std::string path = inst_.Root() + "ldap/slapd.conf";
        testing::WriteRaw(path, text);
        utimbuf times{mtime, mtime};
        ::utime(path.c_str(), &times);
        return path;
    }
    testing::TestInstallation inst_;
};

TEST_F(LocalDirectoryConfig, SlapdConfValuesAreReadAndKeptWhileTheFileIsUnchanged) {
    // Each line tries one reading rule: a commented line is skipped, quotes are stripped, a tab
    // separates as well as spaces, and leading and trailing blanks go. A '#' or a space inside a
    // value stays, so the password is "se#cret x". Of two suffix lines the later one wins.
    WriteConf(
        "# rootdn \"cn=commented\"\n"
        "suffix   \"dc=example,dc=org\"\n"
        "rootdn\t\"cn=Manager,dc=example,dc=org\"\n"
        "  rootpw   se#cret x  \n"
        "suffix \"dc=later,dc=org\"\n",
        1000000);
    TLDAPInfo info;
    GetLDAPInfo(info);
    EXPECT_EQ(info.Suffix, "dc=later,dc=org");
    EXPECT_EQ(info.RootDN, "cn=Manager,dc=example,dc=org");
    EXPECT_EQ(info.RootPW, "se#cret x");
    // The first item of the ';'-separated bind address list set in SetUp.
    EXPECT_EQ(info.Host, "mail.example.org");

    // Same time: the kept values; a new time: the file again.
    WriteConf("suffix dc=other\n", 1000000);
    // A fresh struct, so the old suffix found in it can only have come from the kept values.
    TLDAPInfo again;
    GetLDAPInfo(again);
    EXPECT_EQ(again.Suffix, "dc=later,dc=org");
    // One minute later than before, which is enough for the file to be read anew.
    WriteConf("suffix dc=other\n", 1000060);
    GetLDAPInfo(again);
    EXPECT_EQ(again.Suffix, "dc=other");
    // The new file has no rootdn line. The value from the earlier file must not linger, neither
    // among the kept values nor in the caller's struct.
    EXPECT_EQ(again.RootDN, "");

    // The settings win over the file.
    MailServer().C_Accounts_Global_LDAP_Host = "ldaps://dir.example.org";
    // Once a host is set, the four values come from the settings together; the file's "dc=other"
    // is not mixed in.
    MailServer().C_Accounts_Global_LDAP_Base = "o=corp";
    MailServer().C_Accounts_Global_LDAP_User = "cn=writer";
    MailServer().C_Accounts_Global_LDAP_Pass = "pw";
    GetLDAPInfo(again);
    EXPECT_EQ(again.Host, "ldaps://dir.example.org");
    EXPECT_EQ(again.Suffix, "o=corp");
    EXPECT_EQ(again.RootDN, "cn=writer");
    EXPECT_EQ(again.RootPW, "pw");
}

// Separates two ways to get false: a user's change that could not be written leaves a log line,
// while an account that does not take part leaves none.
TEST_F(LocalDirectoryConfig, SkippedChangesAreLoggedAndOthersAccountsLeaveNoTrace) {
    // Has to exist before the first change, since it collects the lines logged while it lives.
    const LDAPLogTap tap;
    const TUserSetting user = User("john", "John Smith");
    // No slapd.conf and no settings: no suffix.
    EXPECT_FALSE(SyncLDAPDomain(user, user, "example.org", lstAdd));
    // A suffix, but ldapbypass.dat does not list the address.
    WriteConf("suffix dc=example,dc=org\n", 1000000);
    testing::WriteRaw(inst_.Config("ldapbypass.dat"), "someone@example.org\n");
    EXPECT_FALSE(SyncLDAPDomain(user, user, "example.org", lstAdd));
    // Groups, lists and nameless users are left alone, silently.
    TUserSetting group = testing::MakeAccount(aaGroup, "staff");
    group.NameComment = "Staff";
    EXPECT_FALSE(SyncLDAPDomain(group, group, "example.org", lstAdd));
    TUserSetting list = testing::MakeAccount(aaMailingList, "news");
    list.NameComment = "News";
    EXPECT_FALSE(SyncLDAPDomain(list, list, "example.org", lstModify));
    const TUserSetting nameless = User("anon", "");
    EXPECT_FALSE(SyncLDAPDomain(nameless, nameless, "example.org", lstDelete));
    // A modify that turns a user into a group is also passed over: the old account being a named
    // user is not enough.
    EXPECT_FALSE(SyncLDAPDomain(user, group, "example.org", lstModify));
    // Two lines for the first two calls; the four calls after them add nothing.
    EXPECT_EQ(tap.Lines(), (Strings{"Synchronization of john was not performed",
                                    "Synchronization of john was not performed"}));
}

// One slapd for the cases that write to a directory.
class LocalDirectoryPeer : public ::testing::Test {
  protected:
    // The server is started once and shared, so entries outlive the test that wrote them. The
    // tests therefore keep to different addresses: ann and cher, bob, eve.
    static void SetUpTestSuite() { server_ = new testing::SlapdInstance(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Comes before the check that the server runs, so a machine without slapd skips these
        // cases instead of failing them.
        if (::access(testing::kSlapdPath, X_OK) != 0) GTEST_SKIP() << "slapd not installed";
        ASSERT_TRUE(server_->Running()) << server_->Why();
        TMailServer& s = MailServer();
        // Naming a host here makes the settings the source of location and credentials, so no
        // slapd.conf is needed. They are set again for each test, which lets a test spoil them
        // without putting them back.
        s.C_Accounts_Global_LDAP_Host = server_->URL();
        s.C_Accounts_Global_LDAP_Base = kPeople;
        s.C_Accounts_Global_LDAP_User = testing::kSlapdAdmin;
        s.C_Accounts_Global_LDAP_Pass = testing::kSlapdPassword;
        s.C_GW_General_Disable = 1;
        s.Config.C_Accounts_Global_Domains_WelcomeMsgs = 0;
        s.C_Accounts_Global_LDAP_Synchronize = 1;
        testing::AddDomainWithConfig(inst_, "example.org", testing::MakeDomainConfig());
    }
    // The hook is shared by the whole process. Left installed, it would send the account saves of
    // later tests to this directory too.
    void TearDown() override { AccountStoreServices().SyncLDAPDomain.Reset(); }

    // The entries below the suffix whose mail is Address, as "dn" and
    // attribute lines.
    Strings Find(const std::string& address) const {
        // The search looks one level below kPeople and matches any of an entry's mail values, so a
        // second alias finds it as well. Blank lines between records are dropped, which makes "no
        // such entry" an empty list.
        Strings lines;
        for (std::string& line : testing::OutputLines(
                 server_->Search(kPeople, "one", "(mail=" + address + ")", "cn sn givenName mail")))
            if (!line.empty()) lines.push_back(std::move(line));
        return lines;
    }

    // Serves both as the suffix that entries are written under and as the base that Find searches,
    // so the two cannot drift apart.
    static constexpr const char* kPeople = "ou=people,dc=example,dc=com";
    static testing::SlapdInstance* server_;
    testing::TestInstallation inst_;
};
testing::SlapdInstance* LocalDirectoryPeer::server_ = nullptr;

TEST_F(LocalDirectoryPeer, AddModifyRenameAndDeleteReachTheDirectory) {
    const LDAPLogTap tap;
    const TUserSetting first = User("ann;anna", "Ann Lee");
    ASSERT_TRUE(SyncLDAPDomain(first, first, "example.org", lstAdd));
    EXPECT_EQ(
        Find("anna@example.org"),
        (Strings{"dn: cn=Ann Lee+mail=ann@example.org,ou=people,dc=example,dc=com", "cn: Ann Lee",
                 "sn: Lee", "givenName: Ann", "mail: ann@example.org", "mail: anna@example.org"}));

    // Same name and first alias: changed in place.
    const TUserSetting fewer = User("ann;al", "Ann Lee");
    // The DN is built from the name and the first alias only, so replacing anna by al keeps it.
    // The expected lines no longer hold anna: the mail values are replaced, not added to.
    ASSERT_TRUE(SyncLDAPDomain(first, fewer, "example.org", lstModify));
    EXPECT_EQ(
        Find("ann@example.org"),
        (Strings{"dn: cn=Ann Lee+mail=ann@example.org,ou=people,dc=example,dc=com", "cn: Ann Lee",
                 "sn: Lee", "givenName: Ann", "mail: ann@example.org", "mail: al@example.org"}));

    // A new name: a new entry, the old one gone.
    const TUserSetting renamed = User("ann;al", "Ann Lee-Smith, PhD");
    // Both the old and the new entry would match ann's address, so finding exactly one shows that
    // the old one was deleted. The comma in the name comes back as "\2C" in the DN but plain in cn
    // and sn.
    ASSERT_TRUE(SyncLDAPDomain(fewer, renamed, "example.org", lstModify));
    EXPECT_EQ(
        Find("ann@example.org"),
        (Strings{"dn: cn=Ann Lee-Smith\\2C PhD+mail=ann@example.org,ou=people,dc=example,dc=com",
                 "cn: Ann Lee-Smith, PhD", "sn: Lee-Smith, PhD", "givenName: Ann",
                 "mail: ann@example.org", "mail: al@example.org"}));

    // A delete takes its DN from the old account, which must therefore carry the name as last
    // written, not "Ann Lee".
    ASSERT_TRUE(SyncLDAPDomain(renamed, renamed, "example.org", lstDelete));
    EXPECT_EQ(Find("ann@example.org"), Strings{});
    // Deleting it again: the directory refuses.
    EXPECT_FALSE(SyncLDAPDomain(renamed, renamed, "example.org", lstDelete));

    // A modify of an entry the directory does not hold adds it.
    const TUserSetting missing = User("cher", "Cher");
    ASSERT_TRUE(SyncLDAPDomain(missing, missing, "example.org", lstModify));
    EXPECT_EQ(Find("cher@example.org"),
              (Strings{"dn: cn=Cher+mail=cher@example.org,ou=people,dc=example,dc=com", "cn: Cher",
                       "sn: Cher", "mail: cher@example.org"}));
    // One line per call, whatever it took: the rename (an add and a delete) and the modify that
    // became an add each log once. The fifth line is the repeated delete.
    EXPECT_EQ(
        tap.Lines(),
        (Strings{"Synchronization of ann suceeded.", "Synchronization of ann suceeded.",
                 "Synchronization of ann suceeded.", "Synchronization of ann suceeded.",
                 "Synchronization of ann was not performed", "Synchronization of cher suceeded."}));
}

// Goes through SaveAccount and RemoveAccountRecord instead of calling SyncLDAPDomain, to show that
// the store's hook passes on the right kind of change with the right accounts.
TEST_F(LocalDirectoryPeer, AccountStoreChangesReachTheDirectory) {
    InstallLocalDirectoryHooks();
    TUserSetting user = User("bob", "Bob Stone");
    // -1 stands for an account that has no record yet, so this save is an add; the next one passes
    // the same variable on and changes that account.
    std::int32_t recordNo = -1;
    ASSERT_TRUE(SaveAccount("example.org", user, recordNo, "test"));
    // Five lines: dn, cn, sn, givenName and a single mail.
    EXPECT_EQ(Find("bob@example.org").size(), 5u);

    // The first alias stays bob, so the entry is changed under its old DN.
    user.Aliases = "bob;robert";
    ASSERT_TRUE(SaveAccount("example.org", user, recordNo, "test"));
    EXPECT_EQ(Find("robert@example.org"),
              (Strings{"dn: cn=Bob Stone+mail=bob@example.org,ou=people,dc=example,dc=com",
                       "cn: Bob Stone", "sn: Stone", "givenName: Bob", "mail: bob@example.org",
                       "mail: robert@example.org"}));

    // A group saved beside it writes nothing.
    TUserSetting group = testing::MakeAccount(aaGroup, "team");
    group.NameComment = "Team";
    std::int32_t groupNo = -1;
    ASSERT_TRUE(SaveAccount("example.org", group, groupNo, "test"));
    EXPECT_EQ(Find("team@example.org"), Strings{});

    ASSERT_TRUE(
        RemoveAccountRecord("example.org", FindAccountRecordNo("example.org", "bob"), "test"));
    EXPECT_EQ(Find("bob@example.org"), Strings{});

    // With the setting off the directory is left alone.
    MailServer().C_Accounts_Global_LDAP_Synchronize = 0;
    // The hook is still installed at this point, so it is the setting alone that keeps this user
    // out of the directory.
    TUserSetting quiet = User("quiet", "Quiet One");
    // Set back to -1 so that the save makes a new account and does not aim at bob's former record.
    recordNo = -1;
    ASSERT_TRUE(SaveAccount("example.org", quiet, recordNo, "test"));
    EXPECT_EQ(Find("quiet@example.org"), Strings{});
}

TEST_F(LocalDirectoryPeer, ARefusedBindWritesNothing) {
    const LDAPLogTap tap;
    MailServer().C_Accounts_Global_LDAP_Pass = "wrong";
    const TUserSetting user = User("eve", "Eve Black");
    EXPECT_FALSE(SyncLDAPDomain(user, user, "example.org", lstAdd));
    // The right password is put back first, so that the second attempt can fail only because of
    // the address.
    MailServer().C_Accounts_Global_LDAP_Pass = testing::kSlapdPassword;
    MailServer().C_Accounts_Global_LDAP_Host = "ldaps://" + server_->URL().substr(7);
    EXPECT_FALSE(SyncLDAPDomain(user, user, "example.org", lstAdd));
    // Asks through the test server object, not the spoiled settings, so an empty answer means that
    // neither attempt left an entry.
    EXPECT_EQ(Find("eve@example.org"), Strings{});
    EXPECT_EQ(tap.Lines(), (Strings{"Synchronization of eve was not performed",
                                    "Synchronization of eve was not performed"}));
}

}  // namespace
}  // namespace corvane
