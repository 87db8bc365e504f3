#include "mail/imap/FolderTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SharedFolders.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/testing/SharedFolderFixture.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::WriteRaw;

// The shared-folder installation with a fuller tree for alice and the
// shares and grants below:
//
//   alice: inbox, Work/Sub, ~spam (her spam folder), ~private, Box2 (a
//          container) with Inner, a.b (holding only the private ~hidden);
//          sharingimapusers.dat: bob, dave
//   bob:   grants alice l and r on Projects/2024, anyone l on Public;
//          publishes Public as "Company/Shared" and Hidden (no rights) as
//          "Secret"
//   dave:  grants alice r and s on inbox but not l
class FolderTreeTest : public testing::SharedFolderFixture {
  protected:
    void SetUp() override {
        SharedFolderFixture::SetUp();
        for (const char* dir :
             {"x.com/alice/Work/Sub", "x.com/alice/~private", "x.com/alice/Box2/Inner",
              "x.com/alice/a.b/~hidden", "x.com/bob/Hidden"})
            fs::create_directories(Mail(dir));
        WriteRaw(Mail("x.com/alice/Box2/wrapper.dat"), "");
        WriteRaw(Mail("x.com/alice/sharingimapusers.dat"),
                 "bob@x.com\r\n# a note\r\ndave@x.com\r\n");
        WriteRaw(Mail("x.com/bob/acl.dat"), "anyone,Public=l\r\nalice@x.com,Projects/2024=lr\r\n");
        WriteRaw(Mail("x.com/dave/acl.dat"), "alice@x.com,inbox=rs\r\n");
        WriteRaw(inst_.Config("sharedimap.dat"),
                 "bob@x.com/Public;Company/Shared;*;0\r\nbob@x.com/Hidden;Secret;*;0\r\n");
        ASSERT_TRUE(LoadSharedFolders());
    }

    // The LIST lines for alice, sorted (the order within one folder
    // follows the directory listing).
    std::vector<std::string> List(const std::string& reference, const std::string& pattern,
                                  bool subscribedOnly = false) {
        TNameList names, attributes;
        EXPECT_TRUE(CollectListEntries(Session("alice@x.com"), reference, pattern, subscribedOnly,
                                       names, attributes));
        EXPECT_EQ(names.size(), attributes.size());
        return SortedLines(FormatListLines("LIST", names, attributes));
    }

    static std::vector<std::string> SortedLines(const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find("\r\n", start);
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    static std::vector<std::string> Lines(
        std::vector<std::pair<const char*, const char*>> entries) {
        std::vector<std::string> lines;
        for (const auto& [attrs, name] : entries)
            lines.push_back(std::string("* LIST (") + attrs + ") \"/\" \"" + name + "\"");
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

// Answers LIST with the bytes of the file argv[1] through imaplib and prints
// each listed name as hexadecimal, sorted; an untagged response other than
// LIST makes it fail.
constexpr const char* kImaplibListPeer = R"PY(
import imaplib, io, sys
listing = open(sys.argv[1], 'rb').read()
class Fake(imaplib.IMAP4):
    def open(self, host='', port=0, timeout=None):
        self.buf = io.BytesIO(b'* PREAUTH [CAPABILITY IMAP4rev1] ready\r\n')
    def read(self, size): return self.buf.read(size)
    def readline(self): return self.buf.readline()
    def send(self, data):
        tag, command = data.split()[:2]
        answer = b'* CAPABILITY IMAP4rev1\r\n' if command == b'CAPABILITY' else listing
        self.buf = io.BytesIO(self.buf.read() + answer + tag + b' OK Completed\r\n')
    def shutdown(self): pass
m = Fake()
m.untagged_responses.clear()
typ, items = m.list()
assert typ == 'OK', typ
others = [k for k in m.untagged_responses if k != 'LIST']
assert not others, others
names = []
for item in items:
    if isinstance(item, tuple):
        assert item[0].endswith(b'"/" {%d}' % len(item[1])), item
        names.append(item[1])
        continue
    if item == b')' or item == b'':
        continue
    rest = item.split(b') "/" ', 1)[1]
    assert rest[:1] == b'"' and rest[-1:] == b'"', rest
    name, i, body = b'', 0, rest[1:-1]
    while i < len(body):
        if body[i:i+1] == b'\\':
            i += 1
        name += body[i:i+1]
        i += 1
    names.append(name)
for name in sorted(names):
    print(name.hex())
)PY";

constexpr const char* kHas = "\\HasChildren";
constexpr const char* kHasNo = "\\HasNoChildren";
constexpr const char* kHasNoSel = "\\HasChildren \\NoSelect";

TEST_F(FolderTreeTest, ReferenceAndPatternGiveTheseLines) {
    struct Case {
        const char* Reference;
        const char* Pattern;
        std::vector<std::pair<const char*, const char*>> Expected;
    };
    const Case cases[] = {
        {"",
         "*",
         {{kHasNo, "INBOX"},
          {kHasNo, "Work/Sub"},
          {kHas, "Work"},
          {"\\HasNoChildren \\NoInferiors", "Spam"},
          {kHasNo, "Box2/Inner"},
          {kHasNoSel, "Box2"},
          {kHasNo, "a.b"},
          {kHasNo, "Company/Shared/Reports"},
          {kHasNoSel, "Company"},
          {kHas, "Company/Shared"},
          {kHasNoSel, "Secret"},
          {kHasNo, "~bob@x.com/Projects/2024"},
          {kHasNoSel, "~bob@x.com/Projects"},
          {kHasNo, "~bob@x.com/Public/Reports"},
          {kHas, "~bob@x.com/Public"},
          {kHasNoSel, "~bob@x.com"},
          {kHasNoSel, "~dave@x.com"},
          {kHasNo, "Archive/2026"},
          {kHas, "Archive"}}},
        // Top level only; a container above a listed folder and the level
        // above a public folder's name are there as \NoSelect.
        {"",
         "%",
         {{kHasNo, "INBOX"},
          {kHas, "Work"},
          {"\\HasNoChildren \\NoInferiors", "Spam"},
          {kHasNoSel, "Box2"},
          {kHasNo, "a.b"},
          {kHasNoSel, "Company"},
          {kHasNoSel, "Secret"},
          {kHasNoSel, "~bob@x.com"},
          {kHasNoSel, "~dave@x.com"},
          {kHas, "Archive"}}},
        {"Work/", "%", {{kHasNo, "Work/Sub"}}},
        // Reference and pattern are joined as they stand.
        {"Work", "%", {{kHas, "Work"}}},
        {"", "Wor*", {{kHasNo, "Work/Sub"}, {kHas, "Work"}}},
        {"", "work", {}},
        // INBOX in any case, and the spam folder by its IMAP name.
        {"", "InBoX", {{kHasNo, "INBOX"}}},
        {"", "inbox/%", {}},
        {"", "spam", {{"\\HasNoChildren \\NoInferiors", "Spam"}}},
        // A dot in the pattern is no wildcard.
        {"", "a?b", {}},
        {"", "a.b", {{kHasNo, "a.b"}}},
        {"",
         "~bob@x.com/*",
         {{kHasNo, "~bob@x.com/Projects/2024"},
          {kHasNoSel, "~bob@x.com/Projects"},
          {kHasNo, "~bob@x.com/Public/Reports"},
          {kHas, "~bob@x.com/Public"}}},
        {"~bob@x.com/Projects/", "%", {{kHasNo, "~bob@x.com/Projects/2024"}}},
        // A reference above a public folder's two-level name still walks it.
        {"", "Company/*", {{kHasNo, "Company/Shared/Reports"}, {kHas, "Company/Shared"}}},
        {"Company/Shared/", "%", {{kHasNo, "Company/Shared/Reports"}}},
        {"", "~dave@x.com/*", {}},
        {"Archive/", "*", {{kHasNo, "Archive/2026"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Reference) + " + " + c.Pattern);
        EXPECT_EQ(List(c.Reference, c.Pattern), Lines(c.Expected));
    }
}

TEST_F(FolderTreeTest, SubfoldersComeBeforeTheirFolder) {
    TNameList names, attributes;
    ASSERT_TRUE(CollectListEntries(Session("alice@x.com"), "", "*", false, names, attributes));
    const auto at = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at("Work/Sub"), at("Work"));
    EXPECT_LT(at("~bob@x.com/Projects/2024"), at("~bob@x.com/Projects"));
    EXPECT_LT(at("~bob@x.com/Projects"), at("~bob@x.com"));
    // The level above a public folder's name after the folder's
    // subfolders and before the folder itself.
    EXPECT_LT(at("Company/Shared/Reports"), at("Company"));
    EXPECT_LT(at("Company"), at("Company/Shared"));
    // Own folders first, then public ones, other users' and the archive.
    EXPECT_LT(at("a.b"), at("Company"));
    EXPECT_LT(at("Secret"), at("~bob@x.com"));
    EXPECT_LT(at("~dave@x.com"), at("Archive"));
}

TEST_F(FolderTreeTest, SubscribedModeListsMarkedOwnFoldersAndTheFoldersAboveThem) {
    WriteRaw(Mail("x.com/alice/Work/Sub/flags.dat"), "0000020000000007\r\n00000010\r\n");
    WriteRaw(Mail("x.com/alice/a.b/flags.dat"), "0000000000000007\r\n00000010\r\n");
    // Public and other accounts' folders carry no mark: only their roots
    // stand there as \NoSelect.
    EXPECT_EQ(List("", "*", true), Lines({{kHasNo, "Work/Sub"},
                                          {kHasNoSel, "Work"},
                                          {kHasNoSel, "Company/Shared"},
                                          {kHasNoSel, "Company"},
                                          {kHasNoSel, "Secret"},
                                          {kHasNoSel, "~bob@x.com"},
                                          {kHasNoSel, "~dave@x.com"},
                                          {kHasNoSel, "Archive"}}));
}

TEST_F(FolderTreeTest, InboxIsListedBeforeItExists) {
    fs::remove_all(Mail("x.com/alice/inbox"));
    EXPECT_EQ(List("", "INBOX"), Lines({{kHasNo, "INBOX"}}));
    // Without the owner's l on it, another account's inbox is not listed,
    // there or not.
    fs::remove_all(Mail("x.com/dave/inbox"));
    EXPECT_EQ(List("", "~dave@x.com*"), Lines({{kHasNoSel, "~dave@x.com"}}));
    WriteRaw(Mail("x.com/dave/acl.dat"), "alice@x.com,inbox=l\r\n");
    EXPECT_EQ(List("", "~dave@x.com*"),
              Lines({{kHasNoSel, "~dave@x.com"}, {kHasNo, "~dave@x.com/INBOX"}}));
}

TEST_F(FolderTreeTest, ContainersAreListedOnlyAboveListedFoldersAndWhenShown) {
    fs::create_directories(Mail("x.com/alice/Empty"));
    WriteRaw(Mail("x.com/alice/Empty/wrapper.dat"), "");
    TNameList names, attributes;
    const TListPatternPtr regex = CompileListPattern("B*");
    const std::string root = Mail("x.com/alice/");
    WalkFolderTree(root, {}, {}, false, false, false, regex.get(), &attributes, &names, false, 0,
                   nullptr, {}, {}, NoSharing, true);
    EXPECT_EQ(names, TNameList{"Box2/Inner"});
    names.clear();
    attributes.clear();
    WalkFolderTree(root, {}, {}, true, false, false, nullptr, &attributes, &names, false, 0,
                   nullptr, {}, {}, NoSharing, true);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Empty"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Box2"), 1);
    // Rights asked for without an access list list nothing.
    EXPECT_FALSE(WalkFolderTree(root, {}, {}, true, false, false, nullptr, &attributes, &names,
                                false, kRightLookup, nullptr, {}, {}, NoSharing, true));
}

// Waits until every entry below Root changed more than a fifth of a second
// ago, so that a listing takes the folders as settled and remembers them.
void WaitUntilSettled(const std::string& root) {
    std::int64_t latest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        for (const struct timespec& t : {st.st_mtim, st.st_ctim})
            latest = std::max<std::int64_t>(latest, t.tv_sec * 1'000'000'000LL + t.tv_nsec);
    }
    const auto until = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(latest + 200'000'000)));
    std::this_thread::sleep_until(until);
}

// A listing remembers the folders it walked while they stand as they were;
// a later one still sees every change made on disk since, by this server or
// by anything else, with and without the subfolder caches: a container
// mark made in a folder without subfolders or removed from one, a
// subfolder made in one, one swapped for a link, and (where the caches are
// trusted) a subdirs.dat rewritten in place.
TEST_F(FolderTreeTest, RepeatedListingsSeeWhatChangedOnDisk) {
    const std::string root = Mail("x.com/alice/");
    TMailServer& server = MailServer();
    const TDirectoryCacheType savedMode = server.C_Accounts_Global_Accounts_DirectoryCacheDisable;
    const std::int32_t savedExpire = server.C_Accounts_Global_Accounts_DirectoryCacheExpire;
    for (const TDirectoryCacheType mode : {dctNone, dctDirect}) {
        SCOPED_TRACE(mode == dctNone ? "without caches" : "with caches");
        server.C_Accounts_Global_Accounts_DirectoryCacheDisable = mode;
        server.C_Accounts_Global_Accounts_DirectoryCacheExpire = 1800;
        for (const char* dir : {"L1", "L2", "L3", "L4", "N/a", "N/b"})
            fs::create_directories(root + dir);
        WriteRaw(root + "L4/wrapper.dat", "");
        // The first listing writes the caches (with them on).
        const std::vector<std::string> first = List("", "*");
        WaitUntilSettled(root);
        // Taken from what the walk remembered, the listing is the same.
        EXPECT_EQ(List("", "*"), first);
        EXPECT_EQ(List("", "*"), first);

        WriteRaw(root + "L1/wrapper.dat", "");
        CreateFolderTree(root + "L2/New");
        fs::remove_all(root + "L3");
        fs::create_directory_symlink(root + "N", root + "L3");
        fs::remove(root + "L4/wrapper.dat");
        if (mode != dctNone) std::ofstream(root + "N/subdirs.dat", std::ios::trunc) << "a\r\n";

        const std::vector<std::string> lines = List("", "*");
        const auto listed = [&](const char* attrs, const char* name) {
            const std::string line = std::string("* LIST (") + attrs + ") \"/\" \"" + name + "\"";
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        struct Case {
            const char* attrs;
            const char* name;
            bool listed;
        };
        const Case cases[] = {
            {kHasNo, "L1", false},   {kHasNo, "L2", false},
            {kHas, "L2", true},      {kHasNo, "L2/New", true},
            {kHasNo, "L3", false},   {kHas, "L3", false},
            {kHasNo, "L3/a", false}, {kHasNo, "L4", true},
            {kHasNo, "N/a", true},   {kHasNo, "N/b", mode == dctNone},
        };
        for (const Case& c : cases) EXPECT_EQ(listed(c.attrs, c.name), c.listed) << c.name;
        for (const char* dir : {"L1", "L2", "L3", "L4", "N"}) fs::remove_all(root + dir);
        if (mode != dctNone) fs::remove(root + "subdirs.dat");
    }
    server.C_Accounts_Global_Accounts_DirectoryCacheDisable = savedMode;
    server.C_Accounts_Global_Accounts_DirectoryCacheExpire = savedExpire;
}

// A link in the tree, to a folder of another account or back to the
// mailbox itself, is neither listed nor followed.
TEST_F(FolderTreeTest, LinksAreNotFollowed) {
    fs::create_directory_symlink(Mail("y.com/carol"), Mail("x.com/alice/Out"));
    fs::create_directory_symlink(Mail("x.com/alice"), Mail("x.com/alice/Work/Loop"));
    const std::vector<std::string> lines = List("", "*");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Out"), std::string::npos) << line;
        EXPECT_EQ(line.find("Loop"), std::string::npos) << line;
    }
    EXPECT_EQ(List("Out/", "*"), Lines({}));
}

// A folder on disk whose name holds quotes, backslashes or a line break is
// sent as an escaped string or a literal: it never ends the line early or
// adds a response of its own.
TEST_F(FolderTreeTest, OddNamesOnDiskStayInsideTheirLine) {
    fs::create_directories(Mail("x.com/alice/Say \"hi\" \\o/"));
    fs::create_directories(Mail("x.com/alice/Line\r\n* BYE"));
    TNameList names, attributes;
    ASSERT_TRUE(CollectListEntries(Session("alice@x.com"), "", "%", false, names, attributes));
    const std::string text = FormatListLines("LIST", names, attributes);
    EXPECT_NE(text.find("* LIST (\\HasNoChildren) \"/\" \"Say \\\"hi\\\" \\\\o\"\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("* LIST (\\HasNoChildren) \"/\" {11}\r\nLine\r\n* BYE\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("\r\n* BYE\r\n* LIST"), text.find("\r\n* BYE\r\n"));

    // python's imaplib reads the response as a client does: every entry,
    // and nothing else, with the names as they are on disk.
    testing::TempDir dir;
    const std::string file = testing::WriteTestFile(dir, "list.txt", text);
    const std::string out = testing::RunPython(dir, kImaplibListPeer, {file});
    std::string expected;
    TNameList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) expected += testing::Hex(name) + "\n";
    EXPECT_EQ(out, expected);
}

TEST(ListPatternTest, PatternsMatchTheseNames) {
    struct Case {
        const char* Pattern;
        const char* Name;
        bool Matches;
    };
    const Case cases[] = {
        {"*", "a/b/c", true},
        {"*", "", true},
        {"%", "a", true},
        {"%", "a/b", false},
        {"a/%", "a/b", true},
        {"a/%", "a/b/c", false},
        {"a/*", "a/b/c", true},
        {"a%", "abc", true},
        {"a%c", "a/c", false},
        {"Work", "work", false},
        {"a.b", "a.b", true},
        {"a.b", "axb", false},
        {"c+d(1)", "c+d(1)", true},
        {"c+d(1)", "cd1", false},
        {"x[1]", "x[1]", true},
        {"x[1]", "x1", false},
        {"^$", "^$", true},
        {"a|b", "a", false},
        {"a\\b", "a\\b", true},
        {"{1}?", "{1}?", true},
        {"$a", "$a", true},
        {"%.txt", "x.txt", true},
        {"%.txt", "xxtxt", false},
        {"]", "]", true},
        // '*' does not stand for a line feed; '%' does (a name it lists
        // with a line break is sent as a literal).
        {"*", "a\r\nb", false},
        {"%", "a\nb", true},
        {"a*", "a\r", true},
    };
    for (const Case& c : cases) {
        const TListPatternPtr regex = CompileListPattern(c.Pattern);
        EXPECT_EQ(MatchesListPattern(c.Name, regex.get()), c.Matches) << c.Pattern << " " << c.Name;
    }
    EXPECT_TRUE(MatchesListPattern("anything", nullptr));
    // A NUL byte in the pattern is matched as itself, not the end.
    const TListPatternPtr nul = CompileListPattern(std::string("a\0b", 3));
    EXPECT_FALSE(MatchesListPattern("a", nul.get()));
    EXPECT_TRUE(MatchesListPattern(std::string("a\0b", 3), nul.get()));
}

// Patterns made to make a matcher try its wildcards again and again: the
// answer is that of the plain definition, also for the long folder names
// a regular expression would give up on (and call no match).
TEST(ListPatternTest, ManyWildcardsGiveTheRightAnswerOnLongNames) {
    const std::string as(250, 'a');
    const std::string levels = [] {
        std::string n;
        for (int i = 0; i < 60; ++i) n += "aa/";
        return n + "x";
    }();
    struct Case {
        std::string Pattern;
        std::string Name;
        bool Matches;
    };
    const Case cases[] = {
        {"*a*a*a*a*a*a*a*ax", as + "x", true},
        {"*a*a*a*a*a*a*a*ax", as, false},
        {"*a*a*a*a*a*a*a*ax", as + "y" + as + "x", true},
        {"%a%a%a%a%a%a%a%ax", as + "x", true},
        {"%a%a%a%a%a%a%a%ax", as.substr(0, 100) + "/" + as + "x", false},
        {"*a%a*a%a*a%a*/x", levels, true},
        {"*a%a*a%a*a%a*/y", levels, false},
        {"**********" + as, as, true},
        {"%%%%%%%%%%b", as + "b", true},
    };
    for (const Case& c : cases) {
        const TListPatternPtr pattern = CompileListPattern(c.Pattern);
        EXPECT_EQ(MatchesListPattern(c.Name, pattern.get()), c.Matches) << c.Pattern;
    }
}

TEST(ListPatternTest, TheWalkStartsAtTheLevelAboveTheFirstWildcard) {
    const struct {
        const char* Pattern;
        const char* Base;
    } cases[] = {
        {"*", ""},          {"%", ""},
        {"Work/%", "Work"}, {"Work/Sub%/x", "Work"},
        {"a/b/*/c", "a/b"}, {"Work", "Work"},
        {"Work/", "Work"},  {"W%rk/x", ""},
        {"a/b%c*", "a"},    {"~bob@x.com/*", "~bob@x.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(ListPatternBase(c.Pattern), c.Base) << c.Pattern;
}

TEST(ListPatternTest, EntriesAndTheirAttributeText) {
    TNameList names, attributes;
    AddListEntry(&names, "inbox/Sent", true, &attributes, {}, false);
    AddListEntry(&names, "Work", true, &attributes, "\\NoSelect", true);
    AddListEntry(&names, "Top", false, &attributes, "\\NoSelect", true);
    AddListEntry(nullptr, "x", true, nullptr, {}, true);
    EXPECT_EQ(names, (TNameList{"INBOX/Sent", "Work", "Top"}));
    EXPECT_EQ(attributes, (TNameList{"\\HasNoChildren", "\\HasChildren \\NoSelect", "\\NoSelect"}));
    names.clear();
    attributes.clear();
    AddNoSelectParents(&names, "A/B/C", nullptr, &attributes);
    AddNoSelectParents(&names, "A/D", nullptr, &attributes);
    EXPECT_EQ(names, (TNameList{"A/B", "A"}));
    EXPECT_EQ(FormatListLines("LIST", names, attributes),
              "* LIST (\\HasChildren \\NoSelect) \"/\" \"A/B\"\r\n"
              "* LIST (\\HasChildren \\NoSelect) \"/\" \"A\"\r\n");
    EXPECT_EQ(FormatListSeparatorLine("LIST"), "* LIST (\\NoSelect) \"/\" \"\"\r\n");

    bool spam = false;
    EXPECT_TRUE(IsListableFolderName("", false, false, spam));
    EXPECT_TRUE(IsListableFolderName("Work", false, false, spam));
    EXPECT_FALSE(IsListableFolderName("~private", false, true, spam));
    EXPECT_FALSE(IsListableFolderName("~spam", false, false, spam));
    EXPECT_FALSE(spam);
    EXPECT_TRUE(IsListableFolderName("~SPAM", true, true, spam));
    EXPECT_TRUE(spam);
}

}  // namespace
}  // namespace corvane
