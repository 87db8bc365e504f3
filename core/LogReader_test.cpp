#include "core/LogReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

const std::string kScript = testing::FixturePath("core", "logreader.py");

class LogReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        SetServerID("");
        TServerPaths p = GetServerPaths();
        p.InstallFolder = dir_.Folder();
        SetServerPaths(p);
        std::filesystem::create_directories(Logs());
        TMailServer& s = MailServer();
        s.C_System_Storage_Dir_LogPath = Logs();
        s.C_System_Logging_General_LogRotation = 0;
    }
    void TearDown() override {
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }
    std::string Logs() const { return dir_.Folder() + "logs/"; }
    std::string Python(const std::string& args) const {
        const testing::ToolResult r =
            testing::RunClient("/usr/bin/python3 " + kScript + " " + args);
        EXPECT_EQ(r.exitCode, 0) << r;
        return r.output;
    }
    static std::string Quote(const std::string& s) { return "'" + s + "'"; }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

TEST_F(LogReaderTest, AgreesWithAnIndependentReading) {
    const std::vector<std::string> sessions = Lines(Python("gen " + Logs()));
    ASSERT_GE(sessions.size(), 2u);
    struct Case {
        int day;
        std::string from, to, filter;
    };
    std::vector<Case> cases = {
        {5, "10:00", "", ""},
        {5, "00:00", "23:59", ""},
        {6, "", "", ""},
        {6, "08:30", "09:15", ""},
        {6, "23:58", "", ""},
        {7, "00:00", "00:10", ""},
        {7, "", "", "192.168.0.5"},
        {7, "12:00", "13:00", ";[000A]"},
        {5, "", "", "192.168.0.2;[0003]"},
    };
    for (const std::string& s : sessions) cases.push_back({6, "", "", s});
    cases.push_back({6, "08:00", "", sessions[0]});
    for (const Case& c : cases) {
        const std::string file =
            Logs() + "s202401" + (c.day < 10 ? "0" : "") + std::to_string(c.day) + ".log";
        const std::string expected = Python("query " + file + " -- " + Quote(c.from) + " " +
                                            Quote(c.to) + " " + Quote(c.filter));
        const std::string got =
            ReadLogRecords(ltSMTP, c.from, c.to, EncodeDate(2024, 1, c.day), 0, c.filter, false);
        EXPECT_EQ(got, expected) << c.day << " " << c.from << "-" << c.to << " " << c.filter;
        EXPECT_FALSE(got.empty()) << c.day << " " << c.from << "-" << c.to << " " << c.filter;
    }
    // The first entry from 10:00 on is the first one returned.
    const std::string from10 =
        ReadLogRecords(ltSMTP, "10:00", "", EncodeDate(2024, 1, 5), 0, "", false);
    ASSERT_FALSE(from10.empty());
    std::int32_t minutes = 0;
    GetLogLineTime(ltSMTP, from10, minutes);
    EXPECT_EQ(minutes, 600);
    // Skip leaves out the first matching lines.
    const std::vector<std::string> all =
        Lines(ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 5), 0, "", false));
    const std::vector<std::string> skipped =
        Lines(ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 5), 10, "", false));
    ASSERT_EQ(skipped.size() + 10, all.size());
    EXPECT_EQ(skipped.front(), all[10]);
    // A missing day gives nothing.
    EXPECT_EQ(ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 9), 0, "", false), "");
}

TEST_F(LogReaderTest, NumberedPartsAreReadInOrderAndDeleted) {
    Python("gen " + Logs());
    const std::string day = Logs() + "s20240107.log";
    const std::string text = testing::ReadRaw(day);
    const std::size_t cut = text.find("\r\n1", text.size() / 2) + 2;
    testing::WriteRaw(Logs() + "s20240107-00.log", text.substr(0, cut));
    testing::WriteRaw(Logs() + "s20240107-01.log", text.substr(cut));
    MailServer().C_System_Logging_General_LogRotation = 100;
    const std::string expected = Python("query " + Logs() + "s20240107-00.log " + Logs() +
                                        "s20240107-01.log -- '' '' '192.168.0.3'");
    EXPECT_EQ(ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 7), 0, "192.168.0.3", false),
              expected);
    // With the limit set but no parts, the unnumbered file is read.
    EXPECT_EQ(ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 6), 0, "", false),
              Python("query " + Logs() + "s20240106.log -- '' '' ''"));

    EXPECT_EQ(ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 7), 0, "", true), "");
    EXPECT_FALSE(std::filesystem::exists(Logs() + "s20240107-00.log"));
    EXPECT_FALSE(std::filesystem::exists(Logs() + "s20240107-01.log"));
    EXPECT_TRUE(std::filesystem::exists(day));  // parts existed, so the plain file stays
    ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 7), 0, "", true);
    EXPECT_FALSE(std::filesystem::exists(day));
}

TEST_F(LogReaderTest, LineCapStopsQuietly) {
    const std::string day = Logs() + "s20240105.log";
    Python("big " + day + " 250000");
    const std::string got = ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 5), 0, "", false);
    EXPECT_EQ(Lines(got).size(), static_cast<std::size_t>(kMaxLogReaderLines));
    MailServer().C_System_Logging_General_LogRotation = 100;
    testing::WriteRaw(Logs() + "s20240105-00.log", testing::ReadRaw(day));
    testing::WriteRaw(Logs() + "s20240105-01.log", "SYSTEM          [0001] 11:00:00 later\r\n");
    const std::string parts = ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 5), 0, "", false);
    EXPECT_EQ(Lines(parts).size(), static_cast<std::size_t>(kMaxLogReaderLines));
    EXPECT_EQ(parts.find("later"), std::string::npos);
}

TEST_F(LogReaderTest, LongLinesAndOddFiles) {
    const std::string day = Logs() + "s20240105.log";
    const std::string longText(200000, 'x');
    testing::WriteRaw(
        day, "a [1] 09:00:00 one\r\nb [2] 10:00:00 " + longText + "\r\nc [3] 11:00:00 three");
    const std::vector<std::string> got =
        Lines(ReadLogRecords(ltSMTP, "10:00", "", EncodeDate(2024, 1, 5), 0, "", false));
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front().rfind("b [2] 10:00:00 xxx", 0), 0u);
    EXPECT_EQ(got[1].rfind(std::string(36, ' ') + "x", 0), 0u);  // the rest of the long line
    EXPECT_EQ(got.back(), "c [3] 11:00:00 three");
    // Garbage and empty files never crash the seek.
    for (const std::string& junk :
         {std::string(), std::string("\n\n\n"), std::string("   \r\n x"), std::string(5000, '\n'),
          std::string("a b c\n") + std::string(3000, ' ')}) {
        testing::WriteRaw(day, junk);
        ReadLogRecords(ltSMTP, "12:00", "13:00", EncodeDate(2024, 1, 5), 0, "", false);
        ReadLogRecords(ltSMTP, "", "", EncodeDate(2024, 1, 5), 0, "x;[y];z", false);
    }
}

TEST(LogReaderText, TimeWordsAndSender) {
    struct Case {
        TLogType kind;
        std::string line, text;
        std::int32_t minutes;
    };
    const Case cases[] = {
        {ltSMTP, "1.2.3.4  [1A] 10:15:02 Connected", "10:15:02", 615},
        {ltSMTP, "1.2.3.4 [1A] 2024-01-05 23:59:59 x", "23:59:59", 1439},
        {ltSMTP, "1.2.3.4 [1A] Fri, 05 Jan 2024 07:08:09 +0100 x", "07:08:09", 428},
        {ltIMArchive, "[12:30:00] talk", "12:30:00", 750},
        {ltSMTP, "x", "", 0},
        {ltSMTP, "a b aa:bb", "aa:bb", 0},
    };
    for (const Case& c : cases) {
        std::int32_t m = -1;
        EXPECT_EQ(GetLogLineTime(c.kind, c.line, m), c.text) << c.line;
        EXPECT_EQ(m, c.minutes) << c.line;
    }
    EXPECT_EQ(FormatSenderForLog("a@b.org;"), "a@b.org");
    EXPECT_EQ(FormatSenderForLog(""), "<>");
    EXPECT_EQ(FormatSenderForLog(";"), "<>");
}

}  // namespace
}  // namespace corvane
