/*
 * Runs the pattern-group matcher against small groups.dat and include files that each test writes
 * to a temporary configuration folder. The fixture points the process-wide server paths at that
 * folder and installs the hooks, then puts both back, so the tests share no files or cached lines.
 * One test walks a table of address and IP cases, one covers text matching and rereading of
 * changed files, and the last reaches the same groups through the address-list and item-list
 * routines. Each test must write its files before it asks for a match.
 */
#include "mail/rules/PatternGroups.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <memory>

#include "core/AccessLists.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceListeners.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::WriteRaw;

class PatternGroupTest : public ::testing::Test {
  protected:
    // The saved paths are copied and only ConfigFolder is replaced, so the other folders keep
    // their values during a test. The cache is emptied so that lines loaded earlier in the process
    // cannot answer for this folder.
    void SetUp() override {
        saved_ = GetServerPaths();
        TServerPaths p = saved_;
        p.ConfigFolder = dir_.Folder();
        SetServerPaths(p);
        ClearPatternCache();
        InstallPatternGroupHooks();
    }
    // The hooks are global, so a matcher left installed would still answer in tests that run later
    // in the same process.
    void TearDown() override {
        PatternGroupMatcherHook().Reset();
        PatternGroupMembersHook().Reset();
        ClearPatternCache();
        SetServerPaths(saved_);
    }
    // Writes a file with a modification time of its own, so that the cache
    // sees every rewrite.
    void Write(const std::string& name, const std::string& content) {
        WriteRaw(dir_.File(name), content);
        utimbuf t{};
        // Counting up from 1000 seconds ago gives each write a time of its own that is already
        // well past the one-second quiet period. The reload test needs this: its two versions of
        // groups.dat are both 13 bytes long, so the size cannot tell them apart.
        t.actime = t.modtime = std::time(nullptr) - 1000 + ++writes_;
        ::utime(dir_.File(name).c_str(), &t);
    }

    TempDir dir_;
    TServerPaths saved_;
    int writes_ = 0;
};

// The first line is empty once its comment is removed, which is why [Trusted] on the second line
// still counts as a group header.
const char* kGroups =
    "# groups of the rules\r\n"
    "[Trusted]\r\n"
    "10.1.0.0/16\r\n"
    "*@partner.test  // whole addresses\r\n"
    "friends.test\r\n"
    "[Trusted]\r\n"
    "{extra.txt}\r\n"
    "\r\n"
    "[Other]\r\n"
    "[Trusted]\r\n"
    "\r\n"
    "[Ring]\r\n"
    "[Ring]\r\n"
    "[Loop1]\r\n"
    "\r\n"
    "[Loop1]\r\n"
    "[Loop2]\r\n"
    "\r\n"
    "[Loop2]\r\n"
    "[Loop1]\r\n"
    "\r\n"
    "[First]\r\n"
    "192.0.2.1\r\n"
    "[Second]\r\n"
    "192.0.2.2\r\n";

TEST_F(PatternGroupTest, AddressModeItems) {
    Write("groups.dat", kGroups);
    // kGroups names this file without a folder, so it is looked up in ConfigFolder.
    Write("extra.txt", "198.51.100.0/24\n*.extra.test\n");
    struct Case {
        const char* value;
        const char* group;
        const char* ip;
        bool expected;
    };
    const Case cases[] = {
        {"10.1.2.3", "[Trusted]", "", true},
        {"10.1.2.3", "[TRUSTED]", "", true},                      // names ignore letter case
        {"someone@other.test", "[Trusted]", "10.1.200.1", true},  // IP given: it is tested
        {"10.1.2.3", "[Trusted]", "10.2.0.1", false},
        {"Boss@Partner.test", "[Trusted]", "", true},
        {"anyone@friends.test", "[Trusted]", "", true},  // a domain item takes the domain
        {"friends.test", "[Trusted]", "", true},
        {"friends.test.evil", "[Trusted]", "", false},
        {"mailhost", "[Trusted]", "", false},     // no IP: IP items do not match names
        {"198.51.100.7", "[Trusted]", "", true},  // through the include
        {"a@mx.extra.test", "[Trusted]", "", true},
        {"10.1.2.3", "[Other]", "", true},  // a reference to another group
        {"x@partner.test", "[Other]", "", true},
        {"10.1.2.3", "[Ring]", "", false},   // a group naming itself is skipped
        {"10.1.2.3", "[Loop1]", "", false},  // a cycle ends
        // Without an empty line before it a header is an item of the group
        // above, and the lines after it stay in that group.
        {"192.0.2.2", "[First]", "", true},
        {"192.0.2.2", "[Second]", "", false},
        {"10.1.2.3", "[Missing]", "", false},
        {"", "[Trusted]", "", false},
        {"10.1.2.3", "", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchPatternGroup(c.value, c.group, c.ip), c.expected)
            << c.value << " in " << c.group << " ip " << c.ip;
}

TEST_F(PatternGroupTest, TextModeFilesAndReloads) {
    Write("words.txt", "Viagra\ncasino\n");
    std::shared_ptr<const TPatternItem> item;
    EXPECT_TRUE(MatchPatternGroup("Cheap casinos here", dir_.File("words.txt"), "", true, true,
                                  false, false, &item));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Lines.size(), 2u);
    // "casino" is found inside "casinos" above, but not once it has to stand as a word of its own.
    EXPECT_FALSE(MatchPatternGroup("Cheap casinos here", dir_.File("words.txt"), "", true, true,
                                   false, true));  // whole word
    EXPECT_FALSE(MatchPatternGroup("buy VIAGRA", dir_.File("words.txt"), "", true, true, true,
                                   false));  // match case
    EXPECT_TRUE(
        MatchPatternGroup("buy VIAGRA", dir_.File("words.txt"), "", true, true, false, false));

    Write("groups.dat", "[G]\n10.0.0.1\n");
    EXPECT_FALSE(MatchPatternGroup("10.0.0.2", "[G]"));
    Write("groups.dat", "[G]\n10.0.0.2\n");
    EXPECT_TRUE(MatchPatternGroup("10.0.0.2", "[G]"));  // a changed file is read again
    EXPECT_TRUE(item);                                  // a held item stays valid meanwhile
    ::unlink(dir_.File("groups.dat").c_str());
    // Lines cached from the deleted file must no longer produce a match.
    EXPECT_FALSE(MatchPatternGroup("10.0.0.2", "[G]"));
}

TEST_F(PatternGroupTest, HooksReachTheRulesCode) {
    Write("groups.dat", kGroups);
    Write("extra.txt", "198.51.100.0/24\n");
    EXPECT_TRUE(MatchAddressList("10.1.9.9", "192.0.2.0/24;[Trusted]"));
    EXPECT_FALSE(MatchAddressList("10.2.9.9", "192.0.2.0/24;[Trusted]"));
    EXPECT_TRUE(MatchItemLists("boss@partner.test", "[trusted]", true));
    const std::vector<std::string> members = PatternGroupMembers("[Other]");
    // [Other] holds only a reference to [Trusted], whose items appear in file order with the
    // include expanded in place; its reference to itself adds nothing.
    const std::vector<std::string> expected = {"10.1.0.0/16", "*@partner.test", "friends.test",
                                               "198.51.100.0/24"};
    EXPECT_EQ(members, expected);
    EXPECT_EQ(PatternGroupMembersHook().CallOr(std::vector<std::string>{}, "Trusted"), expected);
    EXPECT_TRUE(PatternGroupMembers("[Missing]").empty());
}

}  // namespace
}  // namespace corvane
