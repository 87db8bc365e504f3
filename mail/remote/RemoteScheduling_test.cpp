/*
 * Tests the download memory, the choice of the next account and the problem notice, mostly as
 * tables of named cases whose name is printed on failure. Parsing and appending run against real
 * files in temporary folders. Delivery and dial-up are replaced by fakes that count calls, so the
 * tests can also show that nothing was sent or dialled. The notice tests share a fixture whose
 * account meets every condition for a notice, and each test departs from that state.
 */
#include "mail/remote/RemoteScheduling.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "mail/testing/DownloadTestSupport.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

TEST(UIDLList, FileLinesAndServerAnswersGiveTheirRecords) {
    struct Case {
        const char* name;
        std::string text;
        bool fromFile;
        std::vector<TUIDLRecord> expected;
    };
    // In the file rows "u3|x|" shows that an invalid and a missing number both give 0. In the
    // server rows only the second word is the id, so "1    a b" gives "a", and the time and size
    // stay 0.
    const Case cases[] = {
        {"runs of '|' count as one", "abc||12|7\r\n", true, {{"abc", 12, 7}}},
        {"several lines, LF only, blanks trimmed",
         "u1|100|2000\n  u2|5|6  \n\nu3|x|\n",
         true,
         {{"u1", 100, 2000}, {"u2", 5, 6}, {"u3", 0, 0}}},
        {"an empty file", "", true, {}},
        {"a server answer skips its status and end lines",
         "+OK\r\n1 u1\r\n2 u2\r\n.\r\n",
         false,
         {{"u1", 0, 0}, {"u2", 0, 0}}},
        {"runs of blanks between number and id",
         "+OK 2 messages\r\n1    a b\r\n.\r\n",
         false,
         {{"a", 0, 0}}},
        {"a status line alone", "+OK\r\n.\r\n", false, {}},
    };
    corvane::testing::TempDir dir;
    for (const Case& c : cases) {
        std::string text = c.text;
        // With fromFile the parser expects a path, so the case text is written to a file and
        // replaced by that file's name.
        if (c.fromFile) {
            text = dir.File("uidl.dat");
            corvane::testing::WriteRaw(text, c.text);
        }
        const TUIDLList list = ParseUIDLList(text, c.fromFile);
        // Stops the test on a wrong count, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(list.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].UID, c.expected[i].UID) << c.name;
            EXPECT_EQ(list[i].FileTime, c.expected[i].FileTime) << c.name;
            EXPECT_EQ(list[i].Size, c.expected[i].Size) << c.name;
        }
    }
    EXPECT_TRUE(ParseUIDLList(dir.File("missing.dat"), true).empty());
}

TEST(UIDLList, AppendedRecordsAreFoundAgainAndAFailedAppendIsLogged) {
    corvane::testing::TestInstallation inst;
    const std::string path = "remote/ann/uidl.dat";  // below the installation, folders missing
    ASSERT_TRUE(AppendUIDLRecord(path, "u1", 1700000000u, 4096));
    ASSERT_TRUE(AppendUIDLRecord(path, "", 1, 1)) << "an empty id writes nothing";
    ASSERT_TRUE(AppendUIDLRecord(path, "U1", 7, 8));
    // Compares the raw bytes: two lines for three calls, each ended by CR LF, with the call for
    // the empty id leaving no trace.
    EXPECT_EQ(corvane::testing::ReadRaw(inst.Root() + path), "u1|1700000000|4096\r\nU1|7|8\r\n");

    // The append was given a path relative to the installation, while the parser gets the full
    // path; both must mean the same file.
    const TUIDLList list = ParseUIDLList(inst.Root() + path, true);
    std::uint32_t time = 0, size = 0;
    EXPECT_FALSE(IsNewUIDL("u1", list, time, size));
    EXPECT_EQ(time, 1700000000u);
    EXPECT_EQ(size, 4096u);
    EXPECT_FALSE(IsNewUIDL("U1", list, time, size)) << "ids compare case-sensitively";
    EXPECT_EQ(time, 7u);
    EXPECT_TRUE(IsNewUIDL("u2", list, time, size));
    EXPECT_TRUE(IsNewUIDL("", list, time, size));

    // A file where the folder should be: the line cannot be written.
    corvane::testing::WriteRaw(inst.Root() + "blocked", "x");
    // Created just before the failing call, so the text it collects comes from that call.
    corvane::testing::ErrorLogTap errors;
    EXPECT_FALSE(AppendUIDLRecord("blocked/uidl.dat", "u9", 1, 2));
    // The log must name the resolved path and not the relative one that was passed in.
    EXPECT_NE(errors.Text().find(inst.Root() + "blocked/uidl.dat"), std::string::npos)
        << errors.Text();
}

// Each entry is described by its age in days, from which LastRun is computed. The rows check the
// tie, the longest wait, the precedence of RunNow over waiting time, and that disabled or running
// accounts are passed over even when they would otherwise win.
TEST(PickNextRemoteAccount, RunNowFirstThenTheLongestWaiter) {
    struct Entry {
        double ageDays;  // LastRun = now - ageDays (0: just now, not due)
        bool runNow = false;
        bool disabled = false;
        bool running = false;
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        int expected;  // index, -1 none
    };
    const Case cases[] = {
        {"two equal LastRun: the earlier entry", {{1}, {1}}, 0},
        {"the longest waiter wins", {{1}, {2}, {1.5}}, 1},
        {"RunNow later in the list beats a due one", {{3}, {0, true}}, 1},
        {"a disabled RunNow is skipped", {{0, true, true}, {1}}, 1},
        {"a running entry is skipped", {{5, false, false, true}, {1}}, 1},
        {"nothing due", {{0}, {0}}, -1},
        {"an empty list", {}, -1},
    };
    // One set of fakes serves the whole table, because the final check is that no online pick
    // asked for a dial-up.
    testing::FakeDeliverySeams seams;
    for (const Case& c : cases) {
        TRemoteAccountList list;
        // Taken once per case: with a separate clock reading for each entry, two entries of equal
        // age could differ slightly and the tie row would no longer test a tie.
        const TDateTime now = Now();
        for (const Entry& e : c.entries) {
            auto a = std::make_unique<TRemoteAccount>();
            a->Config.Schedule = corvane::testing::EveryMinuteSchedule();
            a->LastRun = e.ageDays == 0 ? now : now - e.ageDays;
            a->RunNow = e.runNow;
            a->Config.Disabled = e.disabled;
            a->Running = e.running;
            list.push_back(std::move(a));
        }
        TRemoteAccount* chosen = nullptr;
        const bool found = PickNextRemoteAccount(list, chosen, true);
        EXPECT_EQ(found, c.expected >= 0) << c.name;
        EXPECT_EQ(chosen, c.expected >= 0 ? list[c.expected].get() : nullptr) << c.name;
    }
    EXPECT_EQ(seams.Calls("CheckDialupTrigger"), 0);
}

TEST(PickNextRemoteAccount, OfflineAsksForADialUpOnlyWhenForcedOrTriggered) {
    struct Case {
        const char* name;
        bool forceDial;
        bool runNow;
        int dials;
    };
    const Case cases[] = {
        {"a scheduled account without force-dial waits", false, false, 0},
        {"the schedule forces dialling", true, false, 1},
        {"a triggered account dials", false, true, 1},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the call count starts at 0 each time.
        testing::FakeDeliverySeams seams;
        TRemoteAccountList list;
        auto a = std::make_unique<TRemoteAccount>();
        a->Config.Schedule = corvane::testing::EveryMinuteSchedule();
        a->Config.Schedule.ForceDial = c.forceDial;
        // One day back makes the account due under its every-minute schedule, so a missing dial-up
        // request cannot be explained by an account that was not found.
        a->LastRun = Now() - 1;
        a->RunNow = c.runNow;
        list.push_back(std::move(a));
        TRemoteAccount* chosen = nullptr;
        // False in all three rows, since being offline overrides a found account; only the number
        // of dial-up requests differs.
        EXPECT_FALSE(PickNextRemoteAccount(list, chosen, false)) << c.name;
        EXPECT_EQ(seams.Calls("CheckDialupTrigger"), c.dials) << c.name;
    }
}

// Provides a domain with an administrator address and an account that asks for notices. The
// temporary folder is moved into the test installation because the notice is first written to a
// file there; TearDown restores the setting.
class ProblemNoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TDomainConfig d = corvane::testing::MakeDomainConfig();
        d.D_AdminEmail = "admin@example.com";
        corvane::testing::AddDomainWithConfig(inst_, "example.com", d);
        account_.Config.Name = "Shop";
        account_.Config.UserName = "shop";
        account_.Config.Server = "pop.example.org";
        account_.Config.AccountDomain = "example.com";
        account_.Config.NotifyAdmin = 1;
        savedTemp_ = MailServer().C_System_Storage_Dir_TempPath.str();
        MailServer().C_System_Storage_Dir_TempPath = inst_.Root() + "temp/";
    }
    void TearDown() override { MailServer().C_System_Storage_Dir_TempPath = savedTemp_; }
    corvane::testing::TestInstallation inst_;
    std::string savedTemp_;
    testing::FakeDeliverySeams seams_;
    TRemoteAccount account_;
};

TEST_F(ProblemNoticeTest, OneNoticePerRunOfFailuresAndAgainAfterASuccess) {
    std::vector<std::string> notices;
    // The message is read inside the hook because the file is gone once the hook returns.
    DeliverMessageFileHook().Set([&](TSMTPConnection& conn, std::string_view to, bool, bool, bool) {
        EXPECT_EQ(to, "admin@example.com");
        notices.push_back(corvane::testing::ReadRaw(conn.FileName.str()));
        // Delivery takes the file it accepts.
        std::remove(conn.FileName.str().c_str());
        return true;
    });
    const std::uint8_t outcomes[] = {2, 3, 2, 1, 3, 0, 2};
    // The count after each outcome: the first 2 sends, then 3 and 2 are held back. Outcome 1 ends
    // the run, so the next 3 sends again; 0 ends it as well, and the last 2 sends the third
    // notice.
    const std::size_t sentAfter[] = {1, 1, 1, 1, 2, 2, 3};
    for (std::size_t i = 0; i < std::size(outcomes); ++i) {
        SendRemoteAccountProblemNotice(outcomes[i], account_);
        EXPECT_EQ(notices.size(), sentAfter[i]) << "after outcome " << i;
    }
    // Guards the access to notices[0] below.
    ASSERT_FALSE(notices.empty());
    const std::string subject = "Remote account problem: Shop shop@pop.example.org";
    EXPECT_NE(notices[0].find("\r\nSubject: " + subject + "\r\n"), std::string::npos) << notices[0];
    // The body must start right after the empty line that ends the header, with the subject first
    // and the explanation after another empty line.
    EXPECT_NE(notices[0].find("\r\n\r\n" + subject +
                              "\r\n\r\nThere was a problem with your remote account"),
              std::string::npos)
        << notices[0];
}

// Each row breaks one condition of an account that would otherwise cause a notice, so a false
// answer can be traced to that condition.
TEST_F(ProblemNoticeTest, NoNoticeWithoutItsConditions) {
    struct Case {
        const char* name;
        void (*change)(TRemoteAccount&);
    };
    const Case cases[] = {
        {"not asked for", [](TRemoteAccount& a) { a.Config.NotifyAdmin = 0; }},
        {"no domain", [](TRemoteAccount& a) { a.Config.AccountDomain = ""; }},
        {"a domain that is not there",
         [](TRemoteAccount& a) { a.Config.AccountDomain = "missing.example"; }},
        {"already notified", [](TRemoteAccount& a) { a.ProblemNotified = true; }},
    };
    for (const Case& c : cases) {
        // A new account per row keeps the flag set by the last row, or a changed configuration,
        // from leaking into another row.
        TRemoteAccount account;
        account.Config = account_.Config;
        c.change(account);
        EXPECT_FALSE(SendRemoteAccountProblemNotice(2, account)) << c.name;
    }
    // Counted after the loop, so one check covers all the rows.
    EXPECT_EQ(seams_.Calls("DeliverMessageFile"), 0);
}

}  // namespace
}  // namespace corvane
