#include "db/StatementLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

using testing::TempDir;

TEST(StatementLogTest, LinePrefixesByFlags) {
    const std::string thread = "\\[" + std::to_string(GetThreadNumber()) + "\\] ";
    const std::string time = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ";
    struct Case {
        std::uint32_t flags;
        std::string text;
        std::string line;  // a regular expression of the written bytes
    };
    const Case cases[] = {
        {0, "SELECT 1", "SELECT 1\r\n"},
        {dlfTime, "SELECT 1", time + "SELECT 1\r\n"},
        {dlfThreadId, "SELECT 1", thread + "SELECT 1\r\n"},
        {dlfTime | dlfThreadId, "SELECT 1", time + thread + "SELECT 1\r\n"},
        {dlfFirstLine, "first\nsecond", "first\r\n"},
        {0, "first\nsecond", "first\nsecond\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TDebugStruct log;
        InitDebugStruct(dir.File("sql.log"), &log, c.flags, 4);
        EXPECT_TRUE(AppendLogLine(c.text, &log));
        EXPECT_TRUE(testing::MatchesPattern(testing::ReadRaw(dir.File("sql.log")), c.line))
            << c.flags << " " << testing::ReadRaw(dir.File("sql.log"));
    }
}

TEST(StatementLogTest, AppendsAndMakesTheFolder) {
    TempDir dir;
    TDebugStruct log;
    InitDebugStruct(dir.File("logs/deep/sql.log"), &log, 0, 0);
    EXPECT_TRUE(AppendLogLine("one", &log));
    EXPECT_TRUE(AppendLogLine("two", &log, 0, 0));
    // Flags given with the call replace the log's own.
    EXPECT_TRUE(AppendLogLine("three\nfour", &log, 0, dlfFirstLine));
    EXPECT_EQ(testing::ReadRaw(dir.File("logs/deep/sql.log")), "one\r\ntwo\r\nthree\r\n");
}

TEST(StatementLogTest, WritesNothingWhenNotSetUpOrSwitchedOff) {
    TempDir dir;
    TDebugStruct notSetUp;
    notSetUp.FileName = dir.File("a.log");
    EXPECT_FALSE(AppendLogLine("x", &notSetUp));
    TDebugStruct off;
    InitDebugStruct(dir.File("b.log"), &off, dlfNothing | dlfTime, 0);
    EXPECT_FALSE(AppendLogLine("x", &off));
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("b.log")));
}

TEST(StatementLogTest, StandardOutputGetsTheBareText) {
    TempDir dir;
    TDebugStruct log;
    InitDebugStruct(dir.File("c.log"), &log, dlfStdOut | dlfTime, 0);
    ::testing::internal::CaptureStdout();
    const bool toFile = AppendLogLine("hello", &log);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello\n");
    EXPECT_FALSE(toFile);
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.log")));
}

TEST(StatementLogTest, SetUpDeletesTheOldFileOnRequest) {
    TempDir dir;
    testing::WriteRaw(dir.File("d.log"), "old\r\n");
    TDebugStruct keep;
    InitDebugStruct(dir.File("d.log"), &keep, 0, 0);
    AppendLogLine("new", &keep);
    EXPECT_EQ(testing::ReadRaw(dir.File("d.log")), "old\r\nnew\r\n");
    TDebugStruct fresh;
    InitDebugStruct(dir.File("d.log"), &fresh, dlfDeleteOld, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("d.log")));
    AppendLogLine("newer", &fresh);
    EXPECT_EQ(testing::ReadRaw(dir.File("d.log")), "newer\r\n");
}

TEST(StatementLogTest, DatePatternsInTheNameAreExpandedAtEachWrite) {
    TempDir dir;
    TDebugStruct log;
    InitDebugStruct(dir.File("sql\"yyyymmdd\".log"), &log, 0, 0);
    const std::string before = FormatDateTime("yyyymmdd", Now());
    EXPECT_TRUE(AppendLogLine("x", &log));
    const std::string after = FormatDateTime("yyyymmdd", Now());
    const bool found = std::filesystem::exists(dir.File("sql" + before + ".log")) ||
                       std::filesystem::exists(dir.File("sql" + after + ".log"));
    EXPECT_TRUE(found);
    // The name is kept with its pattern, so the next day gets its own file.
    EXPECT_EQ(log.FileName, dir.File("sql\"yyyymmdd\".log"));
}

TEST(StatementLogTest, ConcurrentWritersNeverMixTheirLines) {
    TempDir dir;
    TDebugStruct log;
    InitDebugStruct(dir.File("mt.log"), &log, dlfThreadId, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            const std::string text =
                "thread-" + std::to_string(t) + "-" + std::string(200, 'a' + t);
            for (int i = 0; i < 100; ++i) AppendLogLine(text, &log);
        });
    for (auto& th : threads) th.join();
    const auto lines = testing::OutputLines(testing::ReadRaw(dir.File("mt.log")));
    ASSERT_EQ(lines.size(), 400u);
    const testing::TextPattern line("\\[-?\\d+\\] thread-(\\d)-([a-d]{200})");
    for (const auto& l : lines) {
        testing::PatternGroups m;
        ASSERT_TRUE(line.Matches(l, &m)) << l;
        EXPECT_EQ(m[2], std::string(200, static_cast<char>('a' + (m[1][0] - '0'))));
    }
}

}  // namespace
}  // namespace corvane
