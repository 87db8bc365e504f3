/*
 * Checks the log from the outside: the pure helpers by tables of input and expected text, and
 * WriteLog by what reaches its outputs. The fixture LogTest points the settings at a folder of its
 * own, switches the optional outputs off and stops the clock, so a test turns on just what it
 * needs and can compare whole file contents byte for byte. Lines for the system log and the
 * database are caught by plain functions that push into global vectors, which a test clears before
 * use. Datagrams go to receivers on the loopback address, and the threaded tests provoke the lock
 * orders that could block for ever.
 */
#include "core/LogUnit.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/OSLayer.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// The time TestClock reports to the log. It is a plain variable read by whichever thread logs, so
// a test changes it only while no other thread is logging. Adding 1 moves it on by exactly one
// day.
TDateTime gNow = 0;
TDateTime TestClock() {
    return gNow;
}

// 2024-01-05 10:15:02, a Friday.
const TDateTime kDay1 = EncodeDateTime(2024, 1, 5, 10, 15, 2, 0);

// Saves and restores the settings, paths and log state around each test;
// the log folder is the test's own and the clock is fixed.
class LogTest : public ::testing::Test {
  protected:
    // The global locks come first because the log works under one of them. Paths and settings are
    // saved before the first change, and the log state is dropped so that no buffered line, part
    // number or socket of an earlier test carries over.
    void SetUp() override {
        CreateGlobalLocks(true);
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        // With an empty server ID the file names are just kind, date and ".log", as in
        // s20240105.log. Tests that need an ID set their own.
        SetServerID("");
        ReleaseLogState();
        TMailServer& s = MailServer();
        s.C_System_Storage_Dir_LogPath = Logs();
        // File output is on while this is 0; the value 1 stops it for every kind, error lines
        // included.
        s.C_System_Logging_General_AppendFiles = 0;
        s.Config.C_System_Logging_General_SystemLogFunction = 0;
        s.C_System_Logging_Syslog_Active = 0;
        s.Config.C_System_Logging_General_EnableODBCLog = 0;
        // Zero means unbuffered: each line is in its file when WriteLog returns, so a test can
        // read the file straight away.
        s.Config.Extension.C_System_Logging_General_LogCache = 0;
        s.C_System_Logging_General_LogRotation = 0;
        s.C_System_Logging_General_LogTimeFormat = sltfTime;
        s.Config.C_System_Log_Services_SMTP = ltDebug;
        gNow = kDay1;
        SetLogClockProc(TestClock);
    }
    // The log state goes first, while the test's settings still stand; lines still buffered are
    // dropped and never reach a file. Passing nullptr brings back each hook's default, so no later
    // test calls into this one's capture functions. Paths and settings are restored last.
    void TearDown() override {
        ReleaseLogState();
        SetLogClockProc(nullptr);
        SetLogDatabaseProc(nullptr);
        SetLogServiceNameProc(nullptr);
        SetLogDaemonModeProc(nullptr);
        SetLogSystemLogProc(nullptr);
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }

    // The path only: SetUp does not create the folder. Several tests rely on that and take a
    // missing folder as proof that nothing was written to any file.
    std::string Logs() const { return dir_.Folder() + "logs/"; }
    std::string LogFile(const std::string& name) const { return Logs() + name; }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
};

// ---------------------------------------------------------------------------
// Line layout

TEST_F(LogTest, LineLayoutByTimeFormat) {
    // The RFC 822 form ends in the zone of the machine, so that expected text is put together at
    // run time with LocalZoneText, while the other two forms are fixed literals.
    struct Case {
        TServiceLogTimeFormat format;
        std::string expected;
    };
    const Case cases[] = {
        {sltfTime, "192.168.0.5     [1A2B3C4D] 10:15:02 Connected"},
        {sltfScientific, "192.168.0.5     [1A2B3C4D] 2024-01-05 10:15:02 Connected"},
        {sltfRFC822,
         "192.168.0.5     [1A2B3C4D] Fri, 05 Jan 2024 10:15:02 " + LocalZoneText() + " Connected"},
    };
    for (const Case& c : cases) {
        MailServer().C_System_Logging_General_LogTimeFormat = c.format;
        EXPECT_EQ(FormatLogLine("192.168.0.5", 0x1A2B3C4D, "Connected", 0, false, kDay1),
                  c.expected)
            << int(c.format);
    }
}

// The identifier is written as 32 unsigned bits, so -1 gives FFFFFFFF. Digits are filled up to an
// even count and to at least four: 0x1A gives 001A, 0xABC gives 0ABC, and the five digits of
// 0xABCDE become 0ABCDE. In the source, CR and LF each turn into one blank before padding:
// "bad\r\nsource" has 11 characters, gets 4 blanks to reach 15, and then the one in front of the
// bracket.
TEST_F(LogTest, LineIdentifierAndSource) {
    struct Case {
        std::string source;
        std::int32_t id;
        std::string prefix;
    };
    const Case cases[] = {
        {"SYSTEM", 0, "SYSTEM          [0000] "},
        {"SYSTEM", 0x1A, "SYSTEM          [001A] "},
        {"SYSTEM", 0xABC, "SYSTEM          [0ABC] "},
        {"SYSTEM", 0xABCDE, "SYSTEM          [0ABCDE] "},
        {"SYSTEM", -1, "SYSTEM          [FFFFFFFF] "},
        {"a-source-longer-than-15", 1, "a-source-longer-than-15 [0001] "},  // kept whole
        {"bad\r\nsource", 1, "bad  source     [0001] "},                    // no line break
    };
    for (const Case& c : cases) {
        const std::string line = FormatLogLine(c.source, c.id, "x", 0, false, kDay1);
        EXPECT_EQ(line.substr(0, c.prefix.size()), c.prefix) << c.source;
    }
}

// The extended argument has the same effect as kLogWholeText. A line break at the very end of the
// text is dropped, so no empty continuation line appears, and breaks inside a whole text stay as
// they were, CR LF or LF alone, with a blank after each.
TEST_F(LogTest, LineTextPieces) {
    struct Case {
        std::string text;
        std::int32_t flags;
        bool extended;
        std::string expected;
    };
    const Case cases[] = {
        {"first\r\nsecond", 0, false, "first"},
        {"first\r\nsecond", kLogWholeText, false, "first\r\n second"},
        {"first\r\nsecond\r\n", 0, true, "first\r\n second"},
        {"a\nb\nc\n", kLogWholeText, false, "a\n b\n c"},
        {"only\n", 0, false, "only"},
        // A stray CR cannot start a line of its own in any viewer.
        {"USER x\rFAKE [0000] 10:00:00 admin logged in", 0, false,
         "USER x FAKE [0000] 10:00:00 admin logged in"},
        {"a\rb\r\nc", kLogWholeText, false, "a b\r\n c"},
        {"", 0, false, ""},
    };
    for (const Case& c : cases) {
        // The prefix cut off below is 32 characters: 15 for the padded source, 2 for the blank and
        // bracket, 4 digits, 2 for the closing bracket and blank, 8 for the time and a last blank.
        const std::string line = FormatLogLine("s", 0, c.text, c.flags, c.extended, kDay1);
        EXPECT_EQ(line.substr(std::string("s               [0000] 10:15:02 ").size()), c.expected)
            << c.text;
    }
}

// The limit counts the text alone, not the prefix: 513000 characters go in, 512000 stay, and with
// the 32 of the prefix the line has 512032. No mark shows that something was cut.
TEST_F(LogTest, LongTextIsCut) {
    const std::string text(kMaxLogTextLength + 1000, 'x');
    const std::string line = FormatLogLine("s", 0, text, 0, false, kDay1);
    EXPECT_EQ(line.size(),
              std::string("s               [0000] 10:15:02 ").size() + kMaxLogTextLength);
}

// ---------------------------------------------------------------------------
// Levels and names

TEST(LogLevelTest, LevelTable) {
    struct Case {
        TLoggingType setting;
        // Indexed by the level itself. Level 0 is off for every setting and level 5 passes for
        // ltExtended alone. The value 9 lies outside the table of settings and must behave like
        // ltNo.
        bool enabled[6];  // levels 0 to 5
        bool extended;
    };
    const Case cases[] = {
        {ltNo, {false, false, false, false, false, false}, false},
        {ltDebug, {false, true, true, true, true, false}, false},
        {ltSummary, {false, false, true, true, true, false}, false},
        {ltDebugSummary, {false, true, true, true, true, false}, false},
        {ltExtended, {false, true, true, true, true, true}, true},
        {static_cast<TLoggingType>(9), {false, false, false, false, false, false}, false},
    };
    for (const Case& c : cases) {
        for (std::uint8_t level = 0; level <= 5; ++level) {
            bool extended = false;
            EXPECT_EQ(IsLogLevelEnabled(c.setting, level, &extended), c.enabled[level])
                << int(c.setting) << " level " << int(level);
            // The flag belongs to a passed test under ltExtended, so it stays false at level 0
            // even for that setting. It starts false on every round, since a value left from the
            // round before would hide a missing write.
            EXPECT_EQ(extended, c.extended && level != 0);
        }
    }
}

// Asked with onlyIfEnabled, a kind that is logged gets folder, file part and server ID, while one
// that is not gets the bare file part. So the text in the name alone does not tell whether it is a
// full path; the result has to be looked at too.
TEST_F(LogTest, FileNamesOfKinds) {
    SetServerID("node7");
    TMailServer& s = MailServer();
    s.Config.C_System_Log_Services_AV = ltDebug;
    s.C_System_Log_Services_IM = ltNo;
    struct Case {
        TLogType kind;
        std::string name;  // '' when the caller's text stays
        bool enabled;
    };
    const Case cases[] = {
        {ltSMTP, Logs() + "snode7", true},
        {ltAV, Logs() + "antivirus/node7", true},
        {ltError, Logs() + "enode7", true},
        {ltLogAnalyzer, Logs() + "loganalyzer/lanode7", true},
        {ltIMArchive, "im/", false},  // never enabled
        {ltIMPresence, "im-presence/", false},
        {ltIM, "i", false},            // not enabled: the file part only
        {ltPurple, "purple/", false},  // follows the IM level
        {ltMaintenance, "maintenance/", false},
        {ltNone, "caller", true},
        {ltLDAP, "caller", true},
        {ltSIPCalls, "caller", true},
    };
    for (const Case& c : cases) {
        // Set anew for each case, because a kind without a file part leaves the name untouched and
        // would otherwise show the name of the case before.
        std::string name = "caller";
        EXPECT_EQ(GetLogFileName(c.kind, name, 1, true, false), c.enabled) << int(c.kind);
        EXPECT_EQ(name, c.name) << int(c.kind);
    }
    std::string name;
    EXPECT_TRUE(GetLogFileName(ltSMTP, name, 1, true, true));
    EXPECT_EQ(name, "s");  // NameOnly
    // Without onlyIfEnabled the full name is built although the answer is still false.
    EXPECT_FALSE(GetLogFileName(ltIM, name, 1, false, false));
    EXPECT_EQ(name, Logs() + "inode7");  // the full name although not enabled
    EXPECT_FALSE(GetLogFileName(ltIMArchive, name, 1, false, false));
    EXPECT_EQ(name, Logs() + "im/");  // no server ID for the archive kinds
}

// The same variable goes through both calls on purpose. It is true after the first, so the second,
// for a kind not set to ltExtended, passes only if the function clears it before its level test.
TEST_F(LogTest, ExtendedFlagFromLevelTest) {
    MailServer().Config.C_System_Log_Services_SMTP = ltExtended;
    std::string name;
    bool extended = false;
    EXPECT_TRUE(GetLogFileName(ltSMTP, name, 1, true, false, &extended));
    EXPECT_TRUE(extended);
    EXPECT_TRUE(GetLogFileName(ltError, name, 1, true, false, &extended));
    EXPECT_FALSE(extended);  // cleared first
}

// Two digits are a minimum, so 123 is kept whole. Only a dot in the last path part counts:
// "/srv/x.y/noext" has one in a folder name, yet the number goes to the end of the path and not
// into "x.y".
TEST(LogNameTest, NumberedNames) {
    struct Case {
        std::string name;
        std::int32_t number;
        std::string expected;
    };
    const Case cases[] = {
        {"logs/s20240105.log", 0, "logs/s20240105-00.log"},
        {"logs/s20240105.log", 3, "logs/s20240105-03.log"},
        {"logs/s20240105.log", 123, "logs/s20240105-123.log"},
        {"/srv/x.y/logs/antivirus/20240105.log", 1, "/srv/x.y/logs/antivirus/20240105-01.log"},
        {"/srv/x.y/noext", 2, "/srv/x.y/noext-02"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeNumberedLogName(c.name, c.number), c.expected);
}

// ---------------------------------------------------------------------------
// File output

TEST_F(LogTest, WritesDailyFilesByKind) {
    MailServer().Config.C_System_Log_Services_AV = ltDebug;
    WriteLog(0x1A2B3C4D, ltSMTP, "192.168.0.5", "Connected", 1);
    WriteLog(7, ltAV, "SYSTEM", "scan", 1);
    WriteLog(7, ltLogAnalyzer, "SYSTEM", "la", 1);
    EXPECT_EQ(ReadRaw(LogFile("s20240105.log")),
              "192.168.0.5     [1A2B3C4D] 10:15:02 Connected\r\n");
    EXPECT_EQ(ReadRaw(LogFile("antivirus/20240105.log")),
              "SYSTEM          [0007] 10:15:02 scan\r\n");
    EXPECT_EQ(ReadRaw(LogFile("loganalyzer/la20240105.log")),
              "SYSTEM          [0007] 10:15:02 la\r\n");
}

// Kind, server ID and date follow each other with no separator: "s", "node7" and "20240105" give
// snode720240105.log.
TEST_F(LogTest, ServerIdIsPartOfTheName) {
    SetServerID("node7");
    WriteLog(1, ltSMTP, "SYSTEM", "x", 1);
    EXPECT_TRUE(std::filesystem::exists(LogFile("snode720240105.log")));
}

// The setting is changed between calls and each call must follow it, so WriteLog may not keep a
// level from an earlier line. Under ltExtended the second line of the text is written although no
// flag asks for it.
TEST_F(LogTest, LevelsDecideWhatIsWritten) {
    TMailServer& s = MailServer();
    s.Config.C_System_Log_Services_SMTP = ltSummary;
    WriteLog(1, ltSMTP, "SYSTEM", "detail", 1);
    WriteLog(1, ltSMTP, "SYSTEM", "summary", 2);
    s.Config.C_System_Log_Services_SMTP = ltNo;
    WriteLog(1, ltSMTP, "SYSTEM", "nothing", 3);
    s.Config.C_System_Log_Services_SMTP = ltExtended;
    WriteLog(1, ltSMTP, "SYSTEM", "one\r\ntwo", 1);
    EXPECT_EQ(ReadRaw(LogFile("s20240105.log")),
              "SYSTEM          [0001] 10:15:02 summary\r\n"
              "SYSTEM          [0001] 10:15:02 one\r\n two\r\n");
}

// The last call differs from the others: ltNone passes the level test but has no file part, so
// only the file output is missing for it.
TEST_F(LogTest, NothingWithoutSourceOrForNeverKinds) {
    WriteLog(1, ltSMTP, "", "no source", 1);
    WriteLog(1, ltIMArchive, "SYSTEM", "never", 1);
    WriteLog(1, ltIMPresence, "SYSTEM", "never", 1);
    WriteLog(1, ltNone, "SYSTEM", "no file of its own", 1);
    EXPECT_FALSE(std::filesystem::exists(Logs()));
}

// The level is 0, and a buffer of 100000 bytes is configured, yet the line must be in the file at
// once. The ID is 5 because an ID of 0 writes a buffer out by itself and would hide a buffered
// error line.
TEST_F(LogTest, ErrorLinesAlwaysWrittenAtOnce) {
    TMailServer& s = MailServer();
    s.Config.C_System_Log_Services_SMTP = ltNo;
    s.Config.Extension.C_System_Logging_General_LogCache = 100000;
    WriteLog(5, ltError, "SYSTEM", "broken", 0);
    EXPECT_EQ(ReadRaw(LogFile("e20240105.log")), "SYSTEM          [0005] 10:15:02 broken\r\n");
}

TEST_F(LogTest, StoredNoFilesByteStopsFileOutput) {
    MailServer().C_System_Logging_General_AppendFiles = 1;
    WriteLog(1, ltError, "SYSTEM", "x", 1);
    EXPECT_FALSE(std::filesystem::exists(Logs()));
}

// A regular file stands where the folder should be, so neither the folder nor a file in it can be
// created. WriteLog is noexcept, so an error thrown on the way and not caught inside would end the
// process.
TEST_F(LogTest, UnwritableFolderIsSkippedQuietly) {
    WriteRaw(dir_.File("blocker"), "a file where the log folder should be");
    MailServer().C_System_Storage_Dir_LogPath = dir_.File("blocker") + "/";
    WriteLog(1, ltSMTP, "SYSTEM", "x", 1);  // no crash, no file
    EXPECT_EQ(ReadRaw(dir_.File("blocker")), "a file where the log folder should be");
}

// The limit is tested before a line is written and in whole KB. Part -00 has 150 KB, above 100, so
// the first line opens -01. That line takes 39 bytes and the big one adds its 34 bytes of prefix
// and line end, together the 73 subtracted below. Part -01 then has 103414 bytes, which is 100
// whole KB and not above the limit, so it takes one more line of 45 bytes. At 103459 bytes it
// counts as 101 KB, and the next line goes to -02.
TEST_F(LogTest, SizeLimitMovesToTheNextPartAndRestartsEachDay) {
    MailServer().C_System_Logging_General_LogRotation = 100;
    std::filesystem::create_directories(Logs());
    WriteRaw(LogFile("s20240105-00.log"), std::string(150 * 1024, 'x'));
    WriteLog(1, ltSMTP, "SYSTEM", "first", 1);
    EXPECT_EQ(ReadRaw(LogFile("s20240105-01.log")), "SYSTEM          [0001] 10:15:02 first\r\n");
    // -01 keeps taking lines while it is within the limit, and takes the
    // one that carries it past the limit: after the big line it is 10 bytes
    // short of 101 KB.
    const std::string big(101 * 1024 - 73 - 10, 'y');
    WriteLog(1, ltSMTP, "SYSTEM", big, 1);
    WriteLog(1, ltSMTP, "SYSTEM", "pushes past", 1);
    WriteLog(1, ltSMTP, "SYSTEM", "next part", 1);
    EXPECT_THAT(ReadRaw(LogFile("s20240105-01.log")), ::testing::EndsWith("pushes past\r\n"));
    EXPECT_EQ(ReadRaw(LogFile("s20240105-02.log")),
              "SYSTEM          [0001] 10:15:02 next part\r\n");
    EXPECT_FALSE(std::filesystem::exists(LogFile("s20240105.log")));

    // The part number restarts with the date; carried over, it would open the new day at -02.
    gNow = kDay1 + 1;
    WriteLog(1, ltSMTP, "SYSTEM", "new day", 1);
    EXPECT_EQ(ReadRaw(LogFile("s20240106-00.log")), "SYSTEM          [0001] 10:15:02 new day\r\n");
}

// A missing file counts as 0 KB, so the first line goes to -00 whatever its length: 3034 bytes
// under a limit of 1 KB. That is 2 whole KB, so the second line moves on to -01.
TEST_F(LogTest, ErrorLogStartsEachDayAtPartZeroToo) {
    MailServer().C_System_Logging_General_LogRotation = 1;
    WriteLog(1, ltError, "SYSTEM", std::string(3000, 'e'), 1);
    WriteLog(1, ltError, "SYSTEM", "second part", 1);
    EXPECT_TRUE(std::filesystem::exists(LogFile("e20240105-00.log")));
    EXPECT_THAT(ReadRaw(LogFile("e20240105-01.log")), ::testing::EndsWith("second part\r\n"));
    gNow = kDay1 + 1;
    WriteLog(1, ltError, "SYSTEM", "next day", 1);
    EXPECT_THAT(ReadRaw(LogFile("e20240106-00.log")), ::testing::EndsWith("next day\r\n"));
}

// Called directly, with no log lock held, because the function takes tlLog itself. Exactly 1024
// bytes is 1 KB and still within a limit of 1. Later -00 has 2 KB and -01, with 5000 bytes, counts
// as 4 KB, so both are passed over and the missing -02 is chosen.
TEST_F(LogTest, SelectSizeLimitedLogFileSkipsFullParts) {
    MailServer().C_System_Logging_General_LogRotation = 1;
    std::filesystem::create_directories(Logs());
    WriteRaw(LogFile("m20240105-00.log"), std::string(1024, 'x'));  // 1 KB: not above
    std::string name = LogFile("m20240105.log");
    SelectSizeLimitedLogFile(ltIMAP, name);
    EXPECT_EQ(name, LogFile("m20240105-00.log"));
    WriteRaw(LogFile("m20240105-00.log"), std::string(2048, 'x'));  // 2 KB: above
    WriteRaw(LogFile("m20240105-01.log"), std::string(5000, 'x'));
    // The call replaced the name with the numbered one, so the day's plain name has to be set
    // again; otherwise a second number would be put behind the first.
    name = LogFile("m20240105.log");
    SelectSizeLimitedLogFile(ltIMAP, name);
    EXPECT_EQ(name, LogFile("m20240105-02.log"));
}

// ---------------------------------------------------------------------------
// Buffering

TEST_F(LogTest, BufferedLinesWaitForIdZeroSizeOrFlush) {
    MailServer().Config.Extension.C_System_Logging_General_LogCache = 100;
    const std::string file = LogFile("s20240105.log");
    WriteLog(1, ltSMTP, "SYSTEM", "a", 1);
    WriteLog(1, ltSMTP, "SYSTEM", "b", 1);
    EXPECT_FALSE(std::filesystem::exists(file));
    WriteLog(0, ltSMTP, "SYSTEM", "id zero", 1);  // writes the buffer out
    EXPECT_EQ(ReadRaw(file),
              "SYSTEM          [0001] 10:15:02 a\r\n"
              "SYSTEM          [0001] 10:15:02 b\r\n"
              "SYSTEM          [0000] 10:15:02 id zero\r\n");

    WriteLog(1, ltSMTP, "SYSTEM", std::string(80, 'z'), 1);  // more than 100 bytes with its prefix
    EXPECT_THAT(ReadRaw(file), ::testing::EndsWith(std::string(80, 'z') + "\r\n"));

    WriteLog(1, ltSMTP, "SYSTEM", "held", 1);
    EXPECT_THAT(ReadRaw(file), ::testing::Not(::testing::HasSubstr("held")));
    WriteLog(0, ltSMTP, "", "", 3, kLogFlush);  // a flush request with an empty source
    EXPECT_THAT(ReadRaw(file), ::testing::EndsWith("held\r\n"));
}

// A buffer belongs to the day its lines were logged on. The change of date forces the old lines
// into the old day's file before the new line is buffered; without that step "late" would end up
// in the file of the 6th.
TEST_F(LogTest, FirstLineAfterMidnightWritesYesterdaysBuffer) {
    MailServer().Config.Extension.C_System_Logging_General_LogCache = 100000;
    WriteLog(1, ltSMTP, "SYSTEM", "late", 1);
    gNow = EncodeDateTime(2024, 1, 6, 0, 0, 1, 0);
    WriteLog(1, ltSMTP, "SYSTEM", "early", 1);
    EXPECT_EQ(ReadRaw(LogFile("s20240105.log")), "SYSTEM          [0001] 10:15:02 late\r\n");
    EXPECT_FALSE(std::filesystem::exists(LogFile("s20240106.log")));  // still buffered
    WriteLog(0, ltSMTP, "", "", 3, kLogFlush);
    EXPECT_EQ(ReadRaw(LogFile("s20240106.log")), "SYSTEM          [0001] 00:00:01 early\r\n");
}

// A flush request with nothing buffered must not create a folder or an empty file.
TEST_F(LogTest, FlushOfAnUnbufferedKindDoesNothing) {
    WriteLog(0, ltError, "", "", 3, kLogFlush);
    EXPECT_FALSE(std::filesystem::exists(Logs()));
}

// Switching the buffer off does not empty it. The next line has to write the held ones first, or
// the file would show "direct" ahead of "buffered".
TEST_F(LogTest, LinesLeftInTheBufferKeepTheirOrderWhenBufferingStops) {
    TMailServer& s = MailServer();
    s.Config.Extension.C_System_Logging_General_LogCache = 100000;
    WriteLog(1, ltSMTP, "SYSTEM", "buffered", 1);
    s.Config.Extension.C_System_Logging_General_LogCache = 0;
    WriteLog(1, ltSMTP, "SYSTEM", "direct", 1);
    EXPECT_EQ(ReadRaw(LogFile("s20240105.log")),
              "SYSTEM          [0001] 10:15:02 buffered\r\n"
              "SYSTEM          [0001] 10:15:02 direct\r\n");
}

TEST_F(LogTest, ThreadsNeverMixLines) {
    // Small enough that the buffer overflows every few lines, so buffer writes happen while all
    // threads are logging and not just once at the end.
    MailServer().Config.Extension.C_System_Logging_General_LogCache = 300;
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                WriteLog(t + 1, ltSMTP, "T" + std::to_string(t),
                         "line " + std::to_string(i) + " " + std::string(40, char('a' + t)), 1);
        });
    }
    for (std::thread& th : threads) th.join();
    // The last lines are still in the buffer after the joins; without this request the count would
    // fall short of 1600.
    WriteLog(0, ltSMTP, "", "", 3, kLogFlush);
    const std::string content = ReadRaw(LogFile("s20240105.log"));
    std::vector<int> counts(kThreads);
    std::size_t start = 0, lines = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(start, end - start);
        // The source is "T" and one digit, so the second character names the thread. This holds
        // only up to ten threads, and the two checks after it keep the number within the counters.
        const int t = line[1] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_THAT(line, ::testing::EndsWith(" " + std::string(40, char('a' + t)))) << line;
        ++counts[t];
        ++lines;
        start = end + 2;
    }
    EXPECT_EQ(lines, std::size_t{kThreads * kLines});
    for (int c : counts) EXPECT_EQ(c, kLines);
}

// ---------------------------------------------------------------------------
// System log and standard error

struct SystemLogLine {
    int priority;
    std::string line;
};
// Global because the hook is set from a plain function, which cannot capture a test's variables.
// The fixture does not clear it.
std::vector<SystemLogLine> gSystemLog;
void CaptureSystemLog(int priority, std::string_view line) {
    // The line is copied into a string of its own, as a view may point at text that is gone once
    // the call has returned.
    gSystemLog.push_back({priority, std::string(line)});
}
bool NotDaemon() {
    return false;
}
bool IsDaemon() {
    return true;
}

// The two outputs end a line differently: the system log gets it without a line break, standard
// error with CR LF. The daemon answer has to be followed when it changes between two lines, so it
// cannot be remembered from the first one.
TEST_F(LogTest, SystemLogPrioritiesAndErrorEcho) {
    gSystemLog.clear();
    SetLogSystemLogProc(CaptureSystemLog);
    MailServer().Config.C_System_Logging_General_SystemLogFunction = 1;

    SetLogDaemonModeProc(NotDaemon);
    ::testing::internal::CaptureStderr();
    WriteLog(1, ltSMTP, "SYSTEM", "info line", 1);
    WriteLog(1, ltError, "SYSTEM", "error line", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "SYSTEM          [0001] 10:15:02 error line\r\n");

    SetLogDaemonModeProc(IsDaemon);
    ::testing::internal::CaptureStderr();
    WriteLog(1, ltError, "SYSTEM", "daemon error", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // An assertion and not an expectation, because the entries are indexed below.
    ASSERT_EQ(gSystemLog.size(), 3u);
    EXPECT_EQ(gSystemLog[0].priority, 6);
    EXPECT_EQ(gSystemLog[0].line, "SYSTEM          [0001] 10:15:02 info line");
    EXPECT_EQ(gSystemLog[1].priority, 3);
    EXPECT_EQ(gSystemLog[2].priority, 3);
}

// The terminal of a process that is no daemon sees its errors whether or
// not the system log is on.
TEST_F(LogTest, ErrorsReachStandardErrorWithTheSystemLogOff) {
    gSystemLog.clear();
    SetLogSystemLogProc(CaptureSystemLog);
    SetLogDaemonModeProc(NotDaemon);
    ::testing::internal::CaptureStderr();
    WriteLog(1, ltError, "SYSTEM", "error line", 1);
    WriteLog(1, ltSMTP, "SYSTEM", "info line", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "SYSTEM          [0001] 10:15:02 error line\r\n");
    EXPECT_TRUE(gSystemLog.empty());
}

// Before the settings name a log folder, no log file is made, least of
// all in the working folder.
TEST_F(LogTest, NoLogFilesBeforeTheLogFolderIsKnown) {
    testing::TempDir work;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(work.Path());
    MailServer().C_System_Storage_Dir_LogPath = "";
    SetLogDaemonModeProc(NotDaemon);
    ::testing::internal::CaptureStderr();
    WriteLog(1, ltError, "SYSTEM", "early error", 1);
    WriteLog(1, ltSMTP, "SYSTEM", "early line", 1);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    std::filesystem::current_path(old);
    EXPECT_TRUE(std::filesystem::is_empty(work.Path()));
    EXPECT_EQ(echoed, "SYSTEM          [0001] 10:15:02 early error\r\n");
}

// ---------------------------------------------------------------------------
// Remote syslog

TEST(SyslogServerTest, ParsesItems) {
    struct Case {
        std::string item;
        bool ok;
        std::string host;
        std::uint16_t port;
    };
    // Blanks around an item are dropped. 65536 is one more than a 16-bit port can hold and must be
    // refused, not wrapped round to 0. For refused items host and port are not compared, so their
    // values in those rows bind nobody.
    const Case cases[] = {
        {"10.0.0.9", true, "10.0.0.9", 514},
        {"10.0.0.9:1514", true, "10.0.0.9", 1514},
        {" log.example.org:600 ", true, "log.example.org", 600},
        {"[::1]:1514", true, "::1", 1514},
        {"[2001:db8::5]", true, "2001:db8::5", 514},
        {"2001:db8::5", true, "2001:db8::5", 514},  // bare IPv6: no port
        {"", false, "", 514},
        {":514", false, "", 514},
        {"host:", false, "host", 514},
        {"host:0", false, "host", 514},
        {"host:65536", false, "host", 514},
        {"host:51x", false, "host", 514},
        {"[::1", false, "", 514},
        {"[::1]x", false, "::1", 514},
    };
    for (const Case& c : cases) {
        std::string host;
        std::uint16_t port = 0;
        EXPECT_EQ(ParseSyslogServer(c.item, host, port), c.ok) << c.item;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.item;
            EXPECT_EQ(port, c.port) << c.item;
        }
    }
}

// The ID is decimal and signed here, unlike in the files. A file part that ends in a slash leaves
// a dot in front of the bracket, as in "antivirus.[", and a kind without one leaves just the dot
// after the program word. Error lines begin with the same <190> as the others.
TEST(SyslogDatagramTest, TagAndLayout) {
    struct Case {
        TLogType kind;
        std::string expected;
    };
    const Case cases[] = {
        {ltSMTP, "<190>Jan 05 10:15:02 corvaned.s[-5]: 10.0.0.1 hello"},
        {ltAV, "<190>Jan 05 10:15:02 corvaned.antivirus.[-5]: 10.0.0.1 hello"},
        {ltLogAnalyzer, "<190>Jan 05 10:15:02 corvaned.loganalyzer.la[-5]: 10.0.0.1 hello"},
        {ltError, "<190>Jan 05 10:15:02 corvaned.e[-5]: 10.0.0.1 hello"},
        {ltLDAP, "<190>Jan 05 10:15:02 corvaned.[-5]: 10.0.0.1 hello"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSyslogDatagram(c.kind, -5, "10.0.0.1", "hello\r\nsecond line", kDay1),
                  c.expected);
}

using testing::UdpReceiver;

// The blank after the semicolon must not become part of the second host. The server list is
// changed without dropping the log state, so the new list has to be noticed by the next WriteLog
// itself. The second receiver is read first: once it has the line, sending has taken place and
// silence at the first one means something.
TEST_F(LogTest, RemoteSyslogSendsOneDatagramPerConfiguredServer) {
    UdpReceiver first, second;
    TMailServer& s = MailServer();
    s.C_System_Logging_Syslog_Active = 1;
    s.C_System_Logging_Syslog_Server = "127.0.0.1:" + std::to_string(first.Port()) +
                                       "; 127.0.0.1:" + std::to_string(second.Port());
    MailServer().Config.C_System_Log_Services_AV = ltDebug;
    WriteLog(42, ltAV, "192.168.0.5", "Virus found\r\nsecond line", 1);
    const std::string expected =
        "<190>Jan 05 10:15:02 corvaned.antivirus.[42]: 192.168.0.5 Virus found";
    EXPECT_EQ(first.Receive(), expected);
    EXPECT_EQ(second.Receive(), expected);

    // A changed setting is followed; the old server gets nothing more.
    s.C_System_Logging_Syslog_Server = "127.0.0.1:" + std::to_string(second.Port());
    WriteLog(1, ltSMTP, "SYSTEM", "again", 1);
    EXPECT_EQ(second.Receive(), "<190>Jan 05 10:15:02 corvaned.s[1]: SYSTEM again");
    EXPECT_EQ(first.Receive(200), "");
}

// Covers two reasons for silence with one wait: a line while remote syslog is off, and a flush
// request while it is on.
TEST_F(LogTest, RemoteSyslogOffOrFlushSendsNothing) {
    UdpReceiver receiver;
    TMailServer& s = MailServer();
    s.C_System_Logging_Syslog_Server = "127.0.0.1:" + std::to_string(receiver.Port());
    WriteLog(1, ltSMTP, "SYSTEM", "off", 1);
    s.C_System_Logging_Syslog_Active = 1;
    s.Config.Extension.C_System_Logging_General_LogCache = 1000;
    WriteLog(0, ltSMTP, "", "", 3, kLogFlush);
    EXPECT_EQ(receiver.Receive(200), "");
}

// 65507 bytes is the most a UDP datagram over IPv4 can carry: 65535 less 20 for the IP header and
// 8 for the UDP header. The system refuses to send a longer one, so without the cut the whole line
// would be lost.
TEST_F(LogTest, RemoteSyslogLongLineIsCutToOneDatagram) {
    UdpReceiver receiver;
    TMailServer& s = MailServer();
    s.C_System_Logging_Syslog_Active = 1;
    s.C_System_Logging_Syslog_Server = "127.0.0.1:" + std::to_string(receiver.Port());
    WriteLog(1, ltSMTP, "SYSTEM", std::string(100000, 'x'), 1);
    const std::string got = receiver.Receive();
    EXPECT_EQ(got.size(), 65507u);
    EXPECT_THAT(got, ::testing::StartsWith("<190>Jan 05 10:15:02 corvaned.s[1]: SYSTEM xxx"));
}

// ---------------------------------------------------------------------------
// Database output

struct DatabaseRow {
    std::string connection;
    TLogType kind;
    std::uint8_t level;
    std::string serverID, source, threadID, time, text;
};
std::vector<DatabaseRow> gRows;
bool CaptureRow(std::string_view connection, TLogType kind, std::uint8_t level,
                std::string_view serverID, std::string_view source, std::string_view threadID,
                std::string_view timeString, std::string_view text) {
    gRows.push_back({std::string(connection), kind, level, std::string(serverID),
                     std::string(source), std::string(threadID), std::string(timeString),
                     std::string(text)});
    return true;
}
// A database layer that reports its own failure through the log.
bool FailingRow(std::string_view, TLogType, std::uint8_t, std::string_view, std::string_view,
                std::string_view, std::string_view, std::string_view text) {
    gRows.push_back({"", ltError, 0, "", "", "", "", std::string(text)});
    WriteLog(0, ltError, "SYSTEM", "DB lib failure", 1);
    return false;
}
bool ThrowingRow(std::string_view, TLogType, std::uint8_t, std::string_view, std::string_view,
                 std::string_view, std::string_view, std::string_view) {
    throw std::runtime_error("connection lost");
}

// The first call comes before the output is switched on and the last is a flush request, so two of
// the four calls give rows. The row's time has the date in it although the settings choose the
// time alone, and the ID is padded as in the files. The connection text must arrive unchanged.
TEST_F(LogTest, DatabaseRowCarriesTheLine) {
    gRows.clear();
    SetLogDatabaseProc(CaptureRow);
    SetServerID("node7");
    TMailServer& s = MailServer();
    s.Config.C_System_Logging_General_ODBCLogConn = "logs.db;;;;7;3";
    WriteLog(0x1A2B3C4D, ltSMTP, "192.168.0.5", "one\r\ntwo", 2);  // database output off
    s.Config.C_System_Logging_General_EnableODBCLog = 1;
    WriteLog(0x1A2B3C4D, ltSMTP, "192.168.0.5", "one\r\ntwo", 2);
    WriteLog(0xABC, ltSMTP, "x", "y", 1);
    WriteLog(0, ltSMTP, "", "", 3, kLogFlush);  // flush requests reach no database
    ASSERT_EQ(gRows.size(), 2u);
    const DatabaseRow& r = gRows[0];
    EXPECT_EQ(r.connection, "logs.db;;;;7;3");
    EXPECT_EQ(r.kind, ltSMTP);
    EXPECT_EQ(r.level, 2);
    EXPECT_EQ(r.serverID, "node7");
    EXPECT_EQ(r.source, "192.168.0.5");
    EXPECT_EQ(r.threadID, "1A2B3C4D");
    EXPECT_EQ(r.time, "2024-01-05 10:15:02");
    EXPECT_EQ(r.text, "one");
    EXPECT_EQ(gRows[1].threadID, "0ABC");
}

// A thread holding the database gate logs while another thread's line
// waits for the gate to write its database row: neither may wait for ever.
TEST_F(LogTest, AGateHolderCanLogWhileAnotherLineWaitsForTheGate) {
    CreateGlobalLocks(false);
    CreateGlobalLocks(true);
    // Fetched after the locks are made anew, because the gate owns the pool and the raw pointer is
    // good only as long as that gate. The limit of 1 makes the second thread queue; the locks are
    // made anew at the end too, so the limit does not stay for later tests.
    TPoolSemaphore* gatePool = DatabaseGate()->Pool.get();
    gatePool->SetLimit(1);
    gRows.clear();
    SetLogDatabaseProc(CaptureRow);
    MailServer().Config.C_System_Logging_General_EnableODBCLog = 1;

    std::atomic<bool> holding{false}, logged{false}, release{false};
    // Holds the gate, waits until the other thread is queued for it, and only then logs. If that
    // other thread kept tlLog while queued, this call could never get the lock. The gate is kept
    // until release is set, so the line is shown to get through without the gate being given up.
    std::thread holder([&] {
        TDBAccessGuard gate;
        holding = true;
        testing::Eventually([&] { return gatePool->WaiterCount() == 1; });
        WriteLog(1, ltSMTP, "SYSTEM", "database error", 1);  // e.g. a failed query
        logged = true;
        testing::Eventually([&] { return release.load(); });
    });
    ASSERT_TRUE(testing::Eventually([&] { return holding.load(); }));
    std::thread waiting([] { WriteLog(2, ltSMTP, "SYSTEM", "waits for the gate", 1); });
    if (!testing::Eventually([&] { return logged.load(); }, 20000)) {
        // The two threads wait for each other and can never be joined.
        std::fprintf(stderr, "log and database gate deadlocked\n");
        std::abort();
    }
    release = true;
    holder.join();
    waiting.join();
    // Both rows arrive: the holder's line is stored too, though its thread already had the gate.
    EXPECT_EQ(gRows.size(), 2u);
    SetLogDatabaseProc(nullptr);
    CreateGlobalLocks(false);
    CreateGlobalLocks(true);
}

// The nested line goes to the error file but must not start a row of its own, or the failing hook
// would call itself without end. It stands second in the file because the row is tried only after
// the file output of the original line.
TEST_F(LogTest, DatabaseFailureLoggedFromInsideDoesNotRecurse) {
    gRows.clear();
    SetLogDatabaseProc(FailingRow);
    MailServer().Config.C_System_Logging_General_EnableODBCLog = 1;
    WriteLog(1, ltError, "SYSTEM", "original", 1);
    EXPECT_EQ(gRows.size(), 1u);
    EXPECT_EQ(ReadRaw(LogFile("e20240105.log")),
              "SYSTEM          [0001] 10:15:02 original\r\n"
              "SYSTEM          [0000] 10:15:02 DB lib failure\r\n");
}

// The error is thrown after the file and system log outputs have run and must stop inside
// WriteLog, which is noexcept.
TEST_F(LogTest, DatabaseErrorIsDroppedAndTheOtherOutputsRun) {
    gSystemLog.clear();
    SetLogDatabaseProc(ThrowingRow);
    SetLogSystemLogProc(CaptureSystemLog);
    MailServer().Config.C_System_Logging_General_EnableODBCLog = 1;
    MailServer().Config.C_System_Logging_General_SystemLogFunction = 1;
    WriteLog(1, ltSMTP, "SYSTEM", "first", 1);  // no exception escapes
    EXPECT_EQ(ReadRaw(LogFile("s20240105.log")), "SYSTEM          [0001] 10:15:02 first\r\n");
    EXPECT_EQ(gSystemLog.size(), 1u);  // the database output drops its own error
}

// A database layer that takes tlStandard, as the real one does.
std::atomic<int> gRowsStarted{0};
bool LockingRow(std::string_view, TLogType, std::uint8_t, std::string_view, std::string_view,
                std::string_view, std::string_view, std::string_view text) {
    // Counted before the lock is asked for: the thread that holds tlStandard waits for this count,
    // and behind the lock it could not rise until that thread gave up waiting.
    ++gRowsStarted;
    TGlobalLockGuard standard(tlStandard);
    gRows.push_back({"", ltError, 0, "", "", "", "", std::string(text)});
    return true;
}

TEST_F(LogTest, DatabaseRowIsWrittenOutsideTheLogLock) {
    // One thread holds tlStandard and logs once a row is being written;
    // the row writer needs tlStandard. Written under tlLog, the two would
    // wait for each other for ever (the alarm ends such a run).
    gRows.clear();
    gRowsStarted = 0;
    SetLogDatabaseProc(LockingRow);
    MailServer().Config.C_System_Logging_General_EnableODBCLog = 1;
    // The default action of the alarm signal ends the process, so a deadlock fails the run and
    // does not hang it. It is cancelled after the join, or it would strike in the middle of a
    // later test.
    alarm(60);
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        TGlobalLockGuard standard(tlStandard);
        holding = true;
        for (int i = 0; i < 5000 && gRowsStarted.load() == 0; ++i) Sleep(1);
        WriteLog(2, ltError, "SYSTEM", "from the holder of tlStandard", 1);
    });
    // The other thread must have tlStandard before this line's row writer asks for it; otherwise
    // the row could be finished before the two ever compete.
    for (int i = 0; i < 5000 && !holding.load(); ++i) Sleep(1);
    WriteLog(1, ltError, "SYSTEM", "from the other thread", 1);
    holder.join();
    alarm(0);
    EXPECT_EQ(gRows.size(), 2u);
}

// ---------------------------------------------------------------------------
// Wrappers

std::string SmtpWord() {
    return "SMTP";
}

// Covers the quoted and the unquoted form of the parameters and the code 0, which stands for the
// thread's last error. The system texts come from strerror, so the test does not depend on their
// wording.
TEST_F(LogTest, FunctionErrorLines) {
    SetLogServiceNameProc(SmtpWord);
    LogFunctionError("open", "/x/y", false, ENOENT);
    LogFunctionError("Bind/Listen", "'10.0.0.1', 25", true, EADDRINUSE);
    // Set directly before the call, since a system call in between could replace the thread's last
    // error.
    SetLastError(EACCES);
    LogFunctionError("LoadLibrary", "libssl.so", false, 0);
    const std::string expected =
        "SYSTEM          [0000] 10:15:02 SMTP function open('/x/y') error 2 : " +
        std::string(std::strerror(ENOENT)) +
        "\r\n"
        "SYSTEM          [0000] 10:15:02 SMTP function Bind/Listen('10.0.0.1', 25) error " +
        std::to_string(EADDRINUSE) + " : " + std::strerror(EADDRINUSE) +
        "\r\n"
        "SYSTEM          [0000] 10:15:02 SMTP function LoadLibrary('libssl.so') error " +
        std::to_string(EACCES) + " : " + std::strerror(EACCES) + "\r\n";
    EXPECT_EQ(ReadRaw(LogFile("e20240105.log")), expected);
}

// The default word is the file name of the running program without its folder, so this passes only
// in a test program named core_tests.
TEST_F(LogTest, FunctionErrorWithoutServiceNamesTheProgram) {
    LogFunctionError("f", "", true, 1);
    EXPECT_THAT(ReadRaw(LogFile("e20240105.log")),
                ::testing::HasSubstr(" core_tests function f() error 1 : "));
}

TEST_F(LogTest, PlatformAndDnsMessages) {
    MailServer().C_System_Log_DNS = 1;
    EXPECT_TRUE(LogPlatformMessage("Internal packer: Folder /x not accessible"));
    EXPECT_TRUE(LogDnsQuery("MX example.org"));
    // A null text is logged as an empty one, so the line ends in the blank after the time, and the
    // answer is true all the same.
    EXPECT_TRUE(LogPlatformMessage(nullptr));
    // Built on the thread that made the calls, because the identifier in the lines is that
    // thread's number, padded to four digits as in the file layout.
    const std::string id = PadLeft(IntToHexEven(GetThreadNumber()), 4, '0', false);
    EXPECT_EQ(ReadRaw(LogFile("e20240105.log")),
              "SYSTEM          [" + id +
                  "] 10:15:02 Internal packer: Folder /x not accessible\r\n"
                  "SYSTEM          [" +
                  id + "] 10:15:02 \r\n");
    EXPECT_EQ(ReadRaw(LogFile("dns/20240105.log")),
              "SYSTEM          [" + id + "] 10:15:02 MX example.org\r\n");
}

}  // namespace
}  // namespace corvane
