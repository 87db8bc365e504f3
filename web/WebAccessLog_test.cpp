#include "web/WebAccessLog.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "web/WebServerSettings.h"
#include "web/WebSites.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    const std::string text = testing::ReadRaw(file);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

void SetAgeDays(const std::string& file, int days) {
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    struct utimbuf times {
        when, when
    };
    ::utime(file.c_str(), &times);
}

const char* const kRequest =
    "GET /a.html HTTP/1.1\r\nHost: www.test\r\nUser-Agent: Test Agent/1.0\r\n\r\n";

// Site 0 logging into a folder of the installation, loaded from a file so
// that the log format is compiled as the server compiles it.
class WebLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_OS = pLinux;
        ClearWebSettings(false);
        WebSettingsStamp() = -1;
        Load("", "<LOGGING>1</LOGGING><LOGGINGPATH>logs/web/</LOGGINGPATH>");
    }
    void TearDown() override {
        ClearWebSettings(false);
        WebSettingsStamp() = -1;
    }

    void Load(const std::string& logFormat, const std::string& host) {
        const std::string file = inst_.Config("webserver.dat");
        testing::WriteRaw(file, "<WEB><OPTIONS><LOGFORMAT>" + logFormat +
                                    "</LOGFORMAT><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE>"
                                    "</OPTIONS><HOST>" +
                                    host + "</HOST></WEB>");
        WebSettingsStamp() = -1;
        LoadWebSettings(file, false);
    }
    std::string Folder() const { return inst_.Root() + "logs/web/"; }
    std::string Today() const { return Folder() + FormatDateTime("yyyymmdd", Now()) + ".log"; }

    testing::CoreInstallation inst_;
};

TEST_F(WebLogTest, StandardFieldsAndOneHeaderBlockPerFile) {
    LogWebRequest(0, "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n", kRequest, 512, "127.0.0.1",
                  true);
    LogWebRequest(0, "HTTP/1.1 200 OK\r\n\r\n",
                  "GET  /b?x=1   HTTP/1.0\r\nReferer: http://r.test/\r\n\r\n", 7, "::1", true);
    const std::vector<std::string> lines = Lines(Today());
    ASSERT_EQ(lines.size(), 5u) << testing::ReadRaw(Today());
    EXPECT_EQ(lines[0], "#Version: 1.0");
    EXPECT_TRUE(testing::MatchesPattern(lines[1], R"(#Date: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))
        << lines[1];
    EXPECT_EQ(lines[2], "#Fields: " + std::string(kStandardLogFormat));
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
    EXPECT_TRUE(testing::MatchesPattern(
        lines[3], "127\\.0\\.0\\.1 - " + stamp +
                      R"re( GET /a\.html HTTP/1\.1 404 512 "-" "Test Agent/1\.0")re"))
        << lines[3];
    EXPECT_TRUE(testing::MatchesPattern(
        lines[4], "::1 - " + stamp + R"re( GET /b\?x=1 HTTP/1\.0 200 7 "http://r\.test/" "-")re"))
        << lines[4];
}

TEST_F(WebLogTest, ConfiguredFieldsInTheirOrder) {
    Load("date time c-ip unknown sc-status",
         "<LOGGING>1</LOGGING><LOGGINGPATH>logs/one.log</LOGGINGPATH>");
    // A head without a status word logs 200.
    LogWebRequest(0, "garbage", kRequest, 1, "10.0.0.1", true);
    const std::vector<std::string> lines = Lines(inst_.Root() + "logs/one.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "#Fields: date time c-ip unknown sc-status");
    EXPECT_TRUE(
        testing::MatchesPattern(lines[3], R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 10\.0\.0\.1 200)"))
        << lines[3];
}

TEST_F(WebLogTest, NothingLoggedWithoutLoggingOrClient) {
    LogWebRequest(0, "HTTP/1.1 200 OK\r\n", kRequest, 1, "10.0.0.1", false);
    EXPECT_FALSE(fs::exists(Folder()));
    Load("", "<LOGGING>0</LOGGING><LOGGINGPATH>logs/web/</LOGGINGPATH>");
    LogWebRequest(0, "HTTP/1.1 200 OK\r\n", kRequest, 1, "10.0.0.1", true);
    Load("", "<LOGGING>1</LOGGING><LOGGINGPATH></LOGGINGPATH>");
    LogWebRequest(0, "HTTP/1.1 200 OK\r\n", kRequest, 1, "10.0.0.1", true);
    LogWebRequest(5, "HTTP/1.1 200 OK\r\n", kRequest, 1, "10.0.0.1", true);
    EXPECT_FALSE(fs::exists(inst_.Root() + "logs"));
}

TEST_F(WebLogTest, DebugLinesCarryTheHeadWithCredentialsMasked) {
    Load("",
         "<LOGGING>1</LOGGING><LOGGINGDEBUG>1</LOGGINGDEBUG><LOGGINGPATH>logs/web/"
         "</LOGGINGPATH>");
    const std::string head =
        "GET /p HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
        "proxy-authorization: Digest username=\"u\", response=\"abc\"\r\n"
        "Cookie: session=s3cr3t\r\nAccept: */*\r\n\r\n";
    LogWebRequest(0, "HTTP/1.1 200 OK\r\n", head, 3, "10.0.0.2", true);
    const std::string text = testing::ReadRaw(Today());
    EXPECT_EQ(text.find("dXNlcjpwYXNzd29yZA"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("\"-\"\r\nGET /p HTTP/1.1\r\nHost: h\r\nAuthorization: Basic ***\r\n"
                        "proxy-authorization: Digest ***\r\nCookie: ***\r\nAccept: */*\r\n"),
              std::string::npos)
        << text;
}

TEST_F(WebLogTest, LogNamesOfThePattern) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"/l/\"yyyymmdd\".log", "20261219.log", true},
        {"/l/\"yyyymmdd\".log", "19991231.log", true},
        {"/l/\"yyyymmdd\".log", "access.log", false},
        {"/l/\"yyyymmdd\".log", "2026121.log", false},
        {"/l/\"yyyymmdd\".log", "20261219.log.1", false},
        {"/l/\"yyyymmdd\".log", "2026121x.log", false},
        {"/l/web-\"yyyy-mm\".txt", "web-2020-01.txt", true},
        {"/l/web-\"yyyy-mm\".txt", "web-2020_01.txt", false},
        {"/l/site.log", "site.log", true},
        {"/l/site.log", "other.log", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesWebLogName(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST_F(WebLogTest, PurgeRemovesOnlyTheSitesOwnOldLogs) {
    Load("", "<LOGGING>1</LOGGING><LOGGINGPATH>logs/web/</LOGGINGPATH><DELETELOGS>7</DELETELOGS>");
    fs::create_directories(Folder() + "20200101.dir");
    const std::vector<std::pair<std::string, bool>> files = {
        {"20200101.log", false},                        // old and the site's: removed
        {"20200102.log", false}, {"access.log", true},  // another program's log in the same folder
        {"2020010.log", true},   {"notes.txt", true},
    };
    for (const auto& [name, kept] : files) {
        testing::WriteRaw(Folder() + name, "x");
        SetAgeDays(Folder() + name, 30);
    }
    // A link with a log's name is never followed, however old its target.
    testing::WriteRaw(Folder() + "recent-target", "x");
    SetAgeDays(Folder() + "recent-target", 30);
    fs::create_symlink(Folder() + "recent-target", Folder() + "20200103.log");
    LogWebRequest(0, "HTTP/1.1 200 OK\r\n", kRequest, 1, "10.0.0.1", true);  // today's file
    PurgeWebLogs();
    for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(Folder() + name), kept) << name;
    EXPECT_TRUE(fs::exists(Today()));
    EXPECT_TRUE(fs::is_symlink(Folder() + "20200103.log"));
    EXPECT_TRUE(fs::exists(Folder() + "20200101.dir"));
}

// Writers on many threads never interleave their lines.
TEST_F(WebLogTest, ConcurrentLinesStayWhole) {
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string agent(300 + t, static_cast<char>('a' + t));
            const std::string head =
                "GET /t" + std::to_string(t) + " HTTP/1.1\r\nUser-Agent: " + agent + "\r\n\r\n";
            for (int i = 0; i < kLines; ++i)
                LogWebRequest(0, "HTTP/1.1 200 OK\r\n", head, i, "10.0.0.1", true);
        });
    }
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> lines = Lines(Today());
    ASSERT_EQ(lines.size(), 3u + kThreads * kLines);
    EXPECT_EQ(lines[0], "#Version: 1.0");
    const testing::TextPattern line(
        R"re(10\.0\.0\.1 - \S+ \S+ GET /t(\d) HTTP/1\.1 200 \d+ "-" "([a-h]+)")re");
    for (std::size_t i = 3; i < lines.size(); ++i) {
        testing::PatternGroups m;
        ASSERT_TRUE(line.Matches(lines[i], &m)) << lines[i].substr(0, 120);
        const int t = m[1][0] - '0';
        EXPECT_EQ(m[2], std::string(300 + t, static_cast<char>('a' + t)));
    }
}

}  // namespace
}  // namespace corvane
