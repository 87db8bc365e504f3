#include "mail/queue/RetrySchedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "platform/text/DateUtils.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::WriteRaw;

// 2010-03-04 05:06:07 UTC.
constexpr std::int32_t kPinned = 1267679167;

class RetryScheduleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        LoadRetryIntervals(installation_.Config("none.dat"));
    }
    void TearDown() override { LoadRetryIntervals(installation_.Config("none.dat")); }
    testing::CoreInstallation installation_;
};

TEST_F(RetryScheduleTest, RetryNamesCarryTimeAndCount) {
    const TDateTime when = UnixTimeToDateTime(kPinned);
    std::string name = installation_.Root() + "out/A.tmp";
    MakeRetryFileName(name, 3, false, when);
    EXPECT_EQ(name, RetryQueuePath() + "A-1267679167_3.tmp");
    EXPECT_TRUE(fs::is_directory(RetryQueuePath()));
    MakeRetryFileName(name, 4, true, when + 1);
    EXPECT_EQ(name, RetryQueuePath() + "A-1267765567_4.tmp") << "the old state is replaced";

    TDateTime last = 0;
    std::int32_t count = -1;
    ParseRetryFileName(name, last, count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(DateTimeToUnixTime(last + 0.5 / 86400), 1267765567);
    // A folder with '-' and '_' in it is no state.
    const TDateTime before = Now();
    ParseRetryFileName("/var/a-b_c/plain.tmp", last, count);
    EXPECT_EQ(count, 0);
    EXPECT_GE(last, before);
    ParseRetryFileName("x-abc_def.tmp", last, count);
    EXPECT_EQ(count, 0);
    // A base of its own with '-' keeps it when it holds no state.
    name = "/q/my-name.tmp";
    MakeRetryFileName(name, 1, true, when);
    EXPECT_EQ(name, "/q/my-name-1267679167_1.tmp");
}

TEST_F(RetryScheduleTest, IntervalFileReplacesTheDefaults) {
    struct Case {
        const char* name;
        std::string text;  // '' = no file
        std::vector<std::int32_t> table;
    };
    const std::vector<std::int32_t> defaults{2, 10, 38, 70, 120, 120, 120, 120};
    std::string many;
    for (int i = 1; i <= 130; ++i) many += std::to_string(i) + "\r\n";
    std::vector<std::int32_t> manyTable;
    for (int i = 1; i <= 127; ++i) manyTable.push_back(i);
    manyTable.push_back(130);
    const Case cases[] = {
        {"missing file", "", defaults},
        {"one entry", "5\r\n# a comment\r\n0\r\n", {5}},
        {"comments and junk", "7 // seven\r\nabc\r\n\r\n 9 \r\n/* x */ 11\r\n", {7, 9, 11}},
        {"only zeros", "0\r\n0\r\n", defaults},
        {"more than 128", many, manyTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = installation_.Config("interval.dat");
        fs::remove(file);
        if (!c.text.empty()) WriteRaw(file, c.text);
        LoadRetryIntervals("");
        EXPECT_EQ(RetryIntervalMinutes(), c.table);
    }
}

TEST_F(RetryScheduleTest, WarningCountAndDueTimes) {
    struct Warning {
        std::int32_t minutes;
        std::int32_t count;
    } const warnings[] = {{60, 4}, {0, 7}, {2, 1}, {3, 2}, {100000, 7}};
    for (const Warning& w : warnings) {
        MailServer().Config.C_Mail_SMTP_Delivery_UndelivWarning = w.minutes;
        EXPECT_EQ(GetWarningRetryCount(), w.count) << w.minutes;
    }

    const TDateTime now = UnixTimeToDateTime(kPinned);
    auto name = [](std::int32_t t, int count) {
        return "/q/A-" + std::to_string(t) + "_" + std::to_string(count) + ".tmp";
    };
    struct Due {
        std::string name;
        bool due;
    } const dues[] = {
        {"/q/A.tmp", true},                  // new
        {name(kPinned, 129), true},          // due at once
        {name(kPinned - 9 * 60, 2), false},  // 9 of 10 minutes
        {name(kPinned - 10 * 60, 2), true},  // exactly 10
        {name(kPinned - 60, 1), false},      // 1 of 2 minutes
        {name(kPinned, 9), true},            // beyond the table
        {name(kPinned + 3600, 1), false},    // last attempt in the future
    };
    for (const Due& d : dues) EXPECT_EQ(IsQueueFileDue(d.name, now), d.due) << d.name;
}

TEST_F(RetryScheduleTest, QueueFileHelpers) {
    const std::string folder = installation_.Root() + "q/";
    fs::create_directories(folder);
    EXPECT_EQ(CountQueueFiles(folder, false), 0);
    EXPECT_FALSE(HasQueueFiles(folder));
    for (const char* n : {"a.tmp", "b.tmp", "c.tm$", "d.dat"}) WriteRaw(folder + n, "x");
    EXPECT_EQ(CountQueueFiles(folder, false), 2);
    EXPECT_EQ(CountQueueFiles(folder, true), 1);
    EXPECT_EQ(GetTmpFileName("/q.x/c.tm$"), "/q.x/c.tmp");
    EXPECT_EQ(GetTmpFileName("/q.x/c"), "/q.x/c.tmp");
    std::string claimed = folder + "c.tm$";
    EXPECT_TRUE(RenameQueueFileToTmp(claimed));
    EXPECT_TRUE(claimed.empty());
    EXPECT_TRUE(fs::exists(folder + "c.tmp"));
    std::string gone = folder + "d.dat";
    EXPECT_TRUE(DeleteQueueFile(gone));
    EXPECT_FALSE(fs::exists(folder + "d.dat"));
}

// The claimers of a folder share one reading of it: a file that arrives
// after the reading is claimed once the names read before are used up, and
// names whose files went meanwhile never hide a file that is there now.
TEST_F(RetryScheduleTest, ClaimersShareOneReadingOfTheFolder) {
    const std::string folder = installation_.Root() + "shared/";
    fs::create_directories(folder);
    const auto claimNext = [&] {
        std::string name;
        GetNextDueQueueFile(folder, name);
        return name.empty() ? std::string() : fs::path(name).filename().string();
    };
    WriteRaw(folder + "a.tmp", "x");
    WriteRaw(folder + "b.tmp", "x");
    std::set<std::string> claimed{claimNext()};
    WriteRaw(folder + "c.tmp", "x");
    claimed.insert(claimNext());
    EXPECT_EQ(claimed, (std::set<std::string>{"a.tm$", "b.tm$"})) << "the reading's names first";
    EXPECT_EQ(claimNext(), "c.tm$") << "then the folder is read again";
    EXPECT_EQ(claimNext(), "");

    for (const char* n : {"d.tmp", "e.tmp", "f.tmp"}) WriteRaw(folder + n, "x");
    const std::string taken = claimNext();
    ASSERT_FALSE(taken.empty());
    // The files the reading named go (another process delivered them) and
    // a new one comes.
    for (const char* n : {"d.tmp", "e.tmp", "f.tmp"}) fs::remove(folder + n);
    WriteRaw(folder + "g.tmp", "x");
    EXPECT_EQ(claimNext(), "g.tm$");
    EXPECT_EQ(claimNext(), "");
}

// Claims the due files of the folder named by CORVANE_RETRY_CHILD under the
// pinned clock of its parent test and prints them.
TEST(RetryScheduleChild, ClaimDueFiles) {
    const char* folder = std::getenv("CORVANE_RETRY_CHILD");
    if (!folder) GTEST_SKIP() << "run by another test";
    testing::CoreInstallation installation;
    std::vector<std::string> list;
    ListDueQueueFiles(folder, list, 10);
    for (const std::string& n : list) std::printf("CLAIMED %s\n", fs::path(n).filename().c_str());
    std::string name = "/q/A.tmp";
    MakeRetryFileName(name, 3, true, 0);
    std::printf("NAME %s\n", name.c_str());
}

TEST_F(RetryScheduleTest, ClaimsOnlyDueFilesUnderAPinnedClock) {
    const std::string folder = installation_.Root() + "q/";
    fs::create_directories(folder);
    auto name = [](std::int32_t t, int count) {
        return "f" + std::to_string(count) + "-" + std::to_string(t) + "_" + std::to_string(count) +
               ".tmp";
    };
    const std::set<std::string> due{"new.tmp", name(kPinned - 10 * 60, 2), name(kPinned + 60, 129)};
    const std::set<std::string> waiting{name(kPinned - 9 * 60, 2), name(kPinned - 60, 1)};
    for (const std::string& n : due) WriteRaw(folder + n, "x");
    for (const std::string& n : waiting) WriteRaw(folder + n, "x");
    WriteRaw(folder + "busy.tm$", "x");

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "env TZ=UTC CORVANE_RETRY_CHILD=" + testing::ShellQuote(folder) +
                                " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "
                                "faketime -f '2010-03-04 05:06:07' " +
                                testing::ShellQuote(self) +
                                " --gtest_filter=RetryScheduleChild.ClaimDueFiles";
    const testing::ToolResult result = testing::RunTool(command, 60);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::set<std::string> claimed;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CLAIMED ", 0) == 0) claimed.insert(line.substr(8));
    std::set<std::string> expected;
    for (const std::string& n : due) expected.insert(n.substr(0, n.size() - 4) + ".tm$");
    EXPECT_EQ(claimed, expected) << result.output;
    EXPECT_NE(result.output.find("NAME /q/A-1267679167_3.tmp"), std::string::npos) << result.output;
    for (const std::string& n : due) {
        EXPECT_FALSE(fs::exists(folder + n));
        EXPECT_TRUE(fs::exists(folder + n.substr(0, n.size() - 4) + ".tm$"));
    }
    for (const std::string& n : waiting) EXPECT_TRUE(fs::exists(folder + n));
}

}  // namespace
}  // namespace corvane
