/*
 * Checks the shared server routines mostly by running small tables of inputs and expected results,
 * where a failed EXPECT prints its input and the loop goes on. The text, condition and time
 * routines are called directly. Routines that read settings, paths or logs run under
 * ServerRoutinesTest, which points the process-wide paths and settings at a temporary folder,
 * fixes the log clock and puts the old values back afterwards. Hooks and the DNS check domain are
 * process-wide too but outside that fixture's care, so a test that sets them must undo it itself.
 * The host name check changes the name in a forked child and reports back through the exit code.
 */
#include "core/ServerRoutines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/mime/RFC822Date.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// ---------------------------------------------------------------------------
// Texts and lists

TEST(ServerListTest, NormalizeAddressList) {
    struct Case {
        std::string list;
        bool keepSpaces;
        std::string expected;
    };
    // Separators are converted one for one, so the double comma in "a,b,,c" leaves an empty item
    // between two ';'. The row " a b " shows that blanks alone, without a comma, are enough to
    // trigger the removal.
    const Case cases[] = {
        {"a.org, b.org", false, "a.org;b.org"},
        {"a.org, b.org", true, "a.org; b.org"},
        {"a.org;b.org", false, "a.org;b.org"},
        {"a,b,,c", false, "a;b;;c"},
        {" a b ", false, "ab"},
        {"", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeAddressList(c.list, c.keepSpaces), c.expected) << c.list;
}

// The ';' that ends "my list;other one;" yields no empty last item, and 300 characters are cut to
// 255. A leading ';' makes the first item empty; the search does not move on to "b".
TEST(ServerListTest, SmallNormalisations) {
    EXPECT_EQ(GetFirstListItem("a@x;b@x"), "a@x");
    EXPECT_EQ(GetFirstListItem("a@x"), "a@x");
    EXPECT_EQ(GetFirstListItem(";b"), "");
    EXPECT_EQ(NormalizeListItems("my list;other one;"), "my_list;other_one");
    EXPECT_EQ(NormalizeListItems(std::string(300, 'x')), std::string(255, 'x'));
    EXPECT_EQ(NormalizeNameKey("John \"Q\" Doe"), "john_q_doe");
}

TEST(ServerListTest, EscapeTempFileName) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Escaping works byte by byte, so a letter stored as the two UTF-8 bytes C3 A9 becomes two
    // escapes. The row with a NUL passes its length, 3, because a std::string built from the bare
    // literal would end at the NUL and hold only "a".
    const Case cases[] = {
        {"John Doe@Example.org", "John%20Doe@Example.org.tmp"},
        {"a+b_c-d", "a%2Bb%5Fc%2Dd.tmp"},
        {"../x/y", "..%2Fx%2Fy.tmp"},  // no folder separator survives
        {"\xC3\xA9", "%C3%A9.tmp"},
        {std::string("a\0b", 3), "a%00b.tmp"},
        {"", ".tmp"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeTempFileName(c.text), c.expected) << c.text;
}

TEST(ServerListTest, SelectListItemsForKey) {
    struct Case {
        std::string list, key, expected;
    };
    // In the first row "a@x" is plain and is taken, "+data=b@x" matches the key and gives "b@x",
    // and "+conn=c@x" is dropped. With an empty key only plain items remain, since an empty item
    // never matches.
    const Case cases[] = {
        {"a@x;+data=b@x;+conn=c@x", "+data", "a@x;b@x"},
        {"a@x;+data=b@x;+conn=c@x", "+conn", "a@x;c@x"},
        {"a@x;+data=b@x;+conn=c@x", "", "a@x"},
        {"+DATA=b@x", "+data", "b@x"},
        {"+data=b@x;", "+data", "b@x"},
        {"", "+data", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectListItemsForKey(c.list, c.key), c.expected) << c.list << " / " << c.key;
}

// Stands in for the rules code. It compares exactly with lower-case text and no brackets, so the
// "[VIP]" row passes only if MatchItemLists lowers the item and strips its brackets before it asks
// the matcher.
bool VipGroup(std::string_view value, std::string_view group) {
    return group == "vip" && value == "boss@example.org";
}

TEST(ServerListTest, MatchItemLists) {
    // The matcher is shared by the whole process, so it is cleared again after the table; the last
    // check then relies on it being gone.
    PatternGroupMatcherHook().Set(VipGroup);
    struct Case {
        std::string a, b;
        bool groups, expected;
    };
    // The two rows with allowGroups false pin the difference between a group and plain text:
    // "[vip]" does not match a member of the group, yet it equals an identical "[vip]" item in the
    // other list.
    const Case cases[] = {
        {"a@x;B@X", "c@x;b@x", false, true},
        {"a@x", "c@x", false, false},
        {"a;;b", "c;;d", false, false},  // empty items never match
        {"boss@example.org", "[VIP]", true, true},
        {"boss@example.org", "[vip]", false, false},
        {"other@example.org", "[vip]", true, false},
        {"[vip]", "[vip]", false, true},
        {"", "", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchItemLists(c.a, c.b, c.groups), c.expected) << c.a << " / " << c.b;
    PatternGroupMatcherHook().Set(nullptr);
    EXPECT_FALSE(MatchItemLists("boss@example.org", "[vip]", true));
}

TEST(ServerListTest, KeepLastReplyLine) {
    struct Case {
        std::string reply, expected;
    };
    // The second row takes two rounds: "250-a" goes up to its LF, then "250-b", and "250 c" stops
    // the loop because its fourth character is a blank. "250-only" stays since it holds no LF.
    // "25-\n" is just long enough, but its fourth character is the LF itself.
    const Case cases[] = {
        {"250-first\r\n250 second", "250 second"},
        {"250-a\r\n250-b\r\n250 c", "250 c"},
        {"250 x\r\n250 y", "250 x\r\n250 y"},  // fourth character not '-'
        {"250-only", "250-only"},
        {"25-\n", "25-\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The routine edits its argument in place, so it gets a copy and the table row stays
        // intact for the failure message.
        std::string reply = c.reply;
        KeepLastReplyLine(reply);
        EXPECT_EQ(reply, c.expected) << c.reply;
    }
}

TEST(ServerListTest, HtmlNamesAndQueryParams) {
    EXPECT_TRUE(IsHTMLFileName("page.htm"));
    EXPECT_TRUE(IsHTMLFileName("/srv/www/page.html"));
    EXPECT_FALSE(IsHTMLFileName("page.HTM"));  // letter case as written
    EXPECT_FALSE(IsHTMLFileName("page.ht"));
    EXPECT_FALSE(IsHTMLFileName("htm"));
    // A dot in a folder name does not count as the start of an extension: "file" itself has none.
    EXPECT_FALSE(IsHTMLFileName("dir.htm/file"));

    // The query already ends in "&" because AddQueryParam puts a separator only after what it
    // appends. The blank, '&' and '=' inside the value are escaped as %20, %26 and %3D, so the
    // value cannot split into further parameters.
    std::string query = "a=1&";
    AddQueryParam(query, "name", "a b&c=d");
    EXPECT_EQ(query, "a=1&name=a%20b%26c%3Dd&");
}

// ---------------------------------------------------------------------------
// Rule conditions

// The token text of T (true), F (false) and the operators.
std::string Tokens(std::string_view text) {
    // The result may hold NUL characters for F, so it has to travel as a std::string or
    // string_view with its length; as a C string, "F|T" would look empty. Other characters pass
    // unchanged, which is why a "0" in a table is the digit with code 48 and not a false value.
    std::string out;
    for (char c : text) out += c == 'T' ? '\x01' : c == 'F' ? '\x00' : c;
    return out;
}

TEST(ConditionTest, MakeConditionToken) {
    std::string token;
    // isAnd is true here but adds nothing, as addOperator is false for the first condition. The
    // three calls append "(F", "|T)" and "&T" in turn, and the whole evaluates as (F|T)&T, which
    // is true.
    MakeConditionToken(false, true, 1, token, false, 0);
    MakeConditionToken(true, false, 0, token, true, 1);
    MakeConditionToken(true, true, 0, token, true, 0);
    EXPECT_EQ(token, Tokens("(F|T)&T"));
    EXPECT_TRUE(EvaluateConditionExpression(token));
}

TEST(ConditionTest, Evaluation) {
    struct Case {
        std::string tokens;
        bool expected;
    };
    // "T|F&F" tells the order apart: left to right it is (T|F)&F, false, while the usual
    // precedence of '&' would make it true. In "T)&F" the stray ')' stops the reading, so "&F" has
    // no effect. In "(T" the end of the text closes the group.
    const Case cases[] = {
        {"", false},     {"F", false},      {"T", true},
        {"T&F", false},  {"F|T", true},     {"T|F&F", false},  // strictly left to right
        {"F&T|T", true}, {"(F|T)&T", true}, {"T&(F|F)", false},
        {"((T))", true}, {"T)", true},                    // an unmatched ')' ends the reading
        {"(T", true},    {"T)&F", true},    {"0", true},  // any character of code above 0 is true
    };
    for (const Case& c : cases)
        EXPECT_EQ(EvaluateConditionExpression(Tokens(c.tokens)), c.expected) << c.tokens;
}

TEST(ConditionTest, DeepNestingIsFalseNotACrash) {
    // With kMaxConditionDepth at 256, 255 nested groups still give the inner value. The
    // 200000-character inputs are far beyond the limit and must return false; running out of stack
    // would end the whole test program instead of failing one check.
    const int depth = kMaxConditionDepth;
    EXPECT_TRUE(EvaluateConditionExpression(std::string(depth - 1, '(') + Tokens("T") +
                                            std::string(depth - 1, ')')));
    EXPECT_FALSE(EvaluateConditionExpression(std::string(200000, '(') + Tokens("T")));
    EXPECT_FALSE(EvaluateConditionExpression(std::string(200000, '&') + Tokens("T")));
}

// ---------------------------------------------------------------------------
// Time

TEST(ServerTimeTest, HoursAndMinutes) {
    // Seconds are dropped, not rounded: 09:05:30 gives "09:05". In 1.75 the whole part counts days
    // and is ignored, and 0.75 of a day is 18 hours.
    EXPECT_EQ(FormatTimeHHNN(EncodeTime(9, 5, 30, 0)), "09:05");
    EXPECT_EQ(FormatTimeHHNN(1.75), "18:00");
    struct Case {
        std::string text;
        TDateTime expected;
    };
    // A missing minutes part counts as 0, both in "7" and in "12:". The rejected rows return 0,
    // which is also the value of midnight, so the result alone does not tell bad text from
    // "00:00".
    const Case cases[] = {
        {"9:05", EncodeTime(9, 5, 0, 0)},
        {"09.30", EncodeTime(9, 30, 0, 0)},
        {"7", EncodeTime(7, 0, 0, 0)},
        {" 23:59 ", EncodeTime(23, 59, 0, 0)},
        {"12:", EncodeTime(12, 0, 0, 0)},
        {"25:00", 0},
        {"10:60", 0},
        {"ab:cd", 0},
        {"-1:00", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseTimeHHNN(c.text), c.expected) << c.text;
}

TEST(ServerTimeTest, ImapDateTime) {
    // The expected value is built from the written clock time as local time. Applying the "-0700"
    // would move the result by 25200 seconds, so the first check would fail if the zone were used.
    const std::int32_t expected =
        LocalDateTimeToUnixTime(EncodeDateTime(1996, 7, 17, 2, 44, 25, 0));
    EXPECT_EQ(ParseIMAPDateTime("17-Jul-1996 02:44:25 -0700"), expected);
    EXPECT_EQ(ParseIMAPDateTime(" 17-jul-1996 02:44:25"), expected);
    EXPECT_EQ(ParseIMAPDateTime("1-Jan-2024 00:00:00 +0000"),
              LocalDateTimeToUnixTime(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0)));
    // "31-Feb-2024" consists of readable numbers but names no real day, and "17-Jul-1996 02:44"
    // lacks its seconds; both fall back to the current time like plain garbage.
    for (const char* bad : {"garbage", "17-Jul-1996", "17-Jul-1996 02:44", "xx-Jul-1996 02:44:25",
                            "31-Feb-2024 00:00:00", ""}) {
        // The clock may tick between the two calls, so the result is accepted within five seconds
        // after the time taken first.
        const std::int32_t before = LocalDateTimeToUnixTime(Now());
        const std::int32_t got = ParseIMAPDateTime(bad);
        EXPECT_GE(got, before) << bad;
        EXPECT_LE(got, before + 5) << bad;
    }
}

// ---------------------------------------------------------------------------
// Routines that read the settings, the paths and the log

TDateTime FixedClock() {
    // The log checks below depend on this moment: the date gives the file names e20240105.log and
    // 20240105.log, and the time gives the "10:15:02" in each expected line.
    return EncodeDateTime(2024, 1, 5, 10, 15, 2, 0);
}

// Base for tests that touch process-wide state. Each test gets a new fixture object and with it
// its own dir_, so files written by one test are not found by the next.
class ServerRoutinesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        // The old paths and a full copy of the settings must be taken before anything below
        // overwrites them, since TearDown can only restore what was saved here.
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        // Starts from a default TServerPaths, not from the saved one, so nothing of the
        // surrounding setup leaks in. Folder() ends in a slash, which is why names are appended to
        // it directly.
        TServerPaths p;
        p.InstallFolder = dir_.Folder();
        p.ConfigFolder = dir_.Folder() + "config/";
        p.ServerTitle = "Corvane Mail Server";
        SetServerPaths(p);
        MailServer().C_System_Storage_Dir_LogPath = dir_.Folder() + "logs/";
        MailServer().C_System_Logging_General_AppendFiles = 0;
        ReleaseLogState();
        SetLogClockProc(FixedClock);
    }
    // GoogleTest also runs this after a failed ASSERT in the test body, so the shared state is
    // restored either way. The log state is released while the settings still name the temporary
    // log folder.
    void TearDown() override {
        ReleaseLogState();
        SetLogClockProc(nullptr);
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }
    // Reads the error log of the day set by FixedClock. An empty text is what the tests take as
    // "nothing was logged".
    std::string ErrorLog() const { return ReadRaw(dir_.File("logs/e20240105.log")); }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
};

TEST_F(ServerRoutinesTest, JoinMessageFiles) {
    const std::string dest = dir_.File("queue.tmp");
    const std::string source = dir_.File("body.tmp");
    std::string body;
    // The body comes to 228890 bytes: three full blocks of 65536 and a rest of 32282, so both full
    // and partial blocks are copied. The running numbers make a lost or repeated block visible.
    for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + "\r\n";  // > 64 KiB
    WriteRaw(dest, "Header: x\r\n\r\n");
    WriteRaw(source, body);
    EXPECT_TRUE(JoinMessageFiles(dest, source));
    EXPECT_EQ(ReadRaw(dest), "Header: x\r\n\r\n" + body);
    EXPECT_EQ(ReadRaw(source), body);
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(ServerRoutinesTest, JoinMessageFilesFailures) {
    const std::string missing = dir_.File("missing.tmp");
    const std::string present = dir_.File("present.tmp");
    WriteRaw(present, "x");
    EXPECT_FALSE(JoinMessageFiles(missing, present));
    EXPECT_FALSE(std::filesystem::exists(missing));  // not created
    EXPECT_FALSE(JoinMessageFiles(present, missing));
    // On Linux a folder can be opened for reading and fails only at the read, so this call reaches
    // the joining error and not the "for reading" message. No byte was written by then, hence "x"
    // is still the whole content.
    EXPECT_FALSE(JoinMessageFiles(present, dir_.Path()));  // a folder cannot be read as a file
    EXPECT_EQ(ReadRaw(present), "x");
    const std::string log = ErrorLog();
    // The source name is padded to 16 characters before the '[': "smtp" with 12 blanks here,
    // "SYSTEM" with 10 in the maintenance log.
    EXPECT_THAT(log, ::testing::HasSubstr("smtp            ["));
    EXPECT_THAT(log, ::testing::HasSubstr("Can not open file " + missing + " for writing\r\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("Can not open file " + missing + " for reading\r\n"));
    EXPECT_THAT(log,
                ::testing::HasSubstr("Error by joining message to be placed into outgoing queue"));
}

TEST_F(ServerRoutinesTest, NextNumberedFileName) {
    WriteRaw(dir_.File("f00003"), "");
    WriteRaw(dir_.File("f00004"), "");
    // 3 and 4 are taken, so the search ends at 5 and hands that number back through counter.
    // Starting again from 0 finds "f00000", as numbers below the start are not skipped because of
    // higher files. Five digits are a minimum width: 123456 is written in full.
    std::int32_t counter = 3;
    EXPECT_EQ(NextNumberedFileName(dir_.Folder(), "f", counter), "f00005");
    EXPECT_EQ(counter, 5);
    counter = 0;
    EXPECT_EQ(NextNumberedFileName(dir_.Folder(), "f", counter), "f00000");
    counter = 123456;
    EXPECT_EQ(NextNumberedFileName(dir_.Folder(), "f", counter), "f123456");
}

TEST_F(ServerRoutinesTest, HostNameAndBanner) {
    MailServer().Config.C_System_Services_BindIPAddress = " 10.0.0.1 ;10.0.0.2";
    EXPECT_EQ(GetServerHostName(), "10.0.0.1");
    MailServer().Config.C_System_Services_BindIPAddress = "";
    EXPECT_EQ(GetServerHostName(), "localhost");

    // p is a copy, so the titles added to it take effect only with the SetServerPaths call below.
    TServerPaths p = GetServerPaths();
    TServerString entry;
    entry.Key = "10.0.0.1";
    entry.Value = std::string(200, 'T');
    p.ServerTitles.push_back(entry);
    // An entry with an empty key is added so that GetServerBanner("") would find something if it
    // searched the list; the check below shows it returns the server title instead.
    entry.Key = "";
    entry.Value = "empty key";
    p.ServerTitles.push_back(entry);
    p.ServerTitles[0].Value = "entry zero never matches";
    SetServerPaths(p);
    EXPECT_EQ(GetServerBanner("10.0.0.1"), std::string(127, 'T'));
    EXPECT_EQ(GetServerBanner("10.0.0.2"), "Corvane Mail Server");
    EXPECT_EQ(GetServerBanner(""), "Corvane Mail Server");
    EXPECT_EQ(GetServerBanner("10.0.0.1 "), "Corvane Mail Server");  // exactly the key
}

TEST_F(ServerRoutinesTest, ChangeLogLines) {
    LogObjectChange("admin", "deleted", "example.org");  // maintenance log off
    EXPECT_FALSE(std::filesystem::exists(dir_.File("logs/maintenance")));
    // Only from here on are lines written. The calls below cover the default words: an empty who
    // becomes "System", and an empty action becomes "created" or "updated" depending on the last
    // argument. The empty what in the last call must leave no trailing blank.
    MailServer().C_Accounts_Global_Accounts_MaintenanceLog = 1;
    LogObjectChange("", "", "user@example.org", true);
    LogObjectChange("admin", "deleted", "example.org");
    LogObjectChange("", "", "System", false);
    LogObjectChange("api", "Reloading services", "");
    const std::string log = ReadRaw(dir_.File("logs/maintenance/20240105.log"));
    const std::vector<std::string> texts = {"System created user@example.org",
                                            "admin deleted example.org", "System updated System",
                                            "api Reloading services"};
    // Walks the log line by line, with start kept just behind the last CRLF. The text between '['
    // and ']' is not compared.
    std::size_t start = 0;
    for (const std::string& text : texts) {
        const std::size_t end = log.find("\r\n", start);
        // Must stop the test: with npos, end + 2 would wrap round to 1 and the walk would go back
        // to the beginning of the log.
        ASSERT_NE(end, std::string::npos);
        const std::string line = log.substr(start, end - start);
        EXPECT_THAT(line, ::testing::StartsWith("SYSTEM          ["));
        EXPECT_THAT(line, ::testing::EndsWith("] 10:15:02 " + text));
        start = end + 2;
    }
    // Having used up the whole log proves there are no further lines, such as one from the call
    // made while the log was off.
    EXPECT_EQ(start, log.size());
}

TEST_F(ServerRoutinesTest, ServiceStartStopLines) {
    MailServer().C_Accounts_Global_Accounts_MaintenanceLog = 1;
    LogServiceStartStop(false, true, stSMTP, "admin");
    LogServiceStartStop(true, true, stSMTP, "admin");  // no change: no line
    LogServiceStartStop(true, false, stPOP3, "");
    const std::string log = ReadRaw(dir_.File("logs/maintenance/20240105.log"));
    EXPECT_NE(log.find("] 10:15:02 admin Starting service SMTP\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] 10:15:02 System Stopping service POP3&IMAP\r\n"), std::string::npos)
        << log;
    // Searches for a second "Starting" behind the first, so the running-to-running call is shown
    // to log nothing. It needs the earlier check that a first one exists, since npos + 1 is 0 and
    // an empty log would pass here.
    EXPECT_EQ(log.find("Starting", log.find("Starting") + 1), std::string::npos);
}

TEST_F(ServerRoutinesTest, PeerBandwidthLimit) {
    MailServer().Config.C_Mail_Security_Relay_IPList = "10.0.0.1";
    // The paths only name the config folder, so it has to be created before relay.dat can be
    // written.
    std::filesystem::create_directories(dir_.Folder() + "config");
    WriteRaw(dir_.File("config/relay.dat"), "192.168.1.*\r\n");
    struct Case {
        std::uint32_t limit;
        std::string address;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0, "1.2.3.4", 0},     {1000, "", 1000},         {1000, "1.2.3.4", 1000},
        {1000, "10.0.0.1", 0}, {1000, "192.168.1.7", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPeerBandwidthLimit(c.limit, c.address), c.expected) << c.address;
}

TEST_F(ServerRoutinesTest, DNSCheckAsksForTheConfiguredDomain) {
    EXPECT_FALSE(CheckDNSWorking());  // no lookup installed
    std::string asked;
    // The lambda holds a reference to the local variable asked, so the hook must be reset before
    // this test returns. It copies the domain because a string_view does not own its text.
    DNSCheckHook().Set([&](std::string_view domain) {
        asked = std::string(domain);
        return true;
    });
    // The fixture does not restore this domain, so the test keeps the old value and sets it again
    // at the end.
    const std::string saved = DNSCheckDomain();
    SetDNSCheckDomain("  mx.example.org ");
    EXPECT_TRUE(CheckDNSWorking());
    EXPECT_EQ(asked, "mx.example.org");
    SetDNSCheckDomain("");
    // The installed lookup answers true for any domain, so this false is not its answer: an empty
    // domain fails on its own.
    EXPECT_FALSE(CheckDNSWorking());
    SetDNSCheckDomain(saved);
    DNSCheckHook().Reset();
}

TEST_F(ServerRoutinesTest, PhpScriptArgumentCannotReachTheShell) {
    ASSERT_TRUE(std::filesystem::create_directories(dir_.File("scripts")));
    const std::string runner = dir_.File("scripts/php.sh");
    // Prints only its first argument, between brackets and without a newline. The output therefore
    // shows exactly where the argument began and ended; a script split at a blank would come back
    // shortened.
    WriteRaw(runner, "#!/bin/sh\nprintf '[%s]' \"$1\"\n");
    ASSERT_EQ(::chmod(runner.c_str(), 0755), 0);

    std::string output;
    EXPECT_TRUE(RunPHPScript("index.php", output));
    EXPECT_EQ(output, "[index.php]");

    // Quotes, a command substitution, backticks and ';' all mean something to a shell. If one were
    // interpreted, the echoed text would differ or the file "pwned" would exist.
    const std::string hostile = "a'b\" $(touch " + dir_.File("pwned") + ") `id` ;x";
    EXPECT_TRUE(RunPHPScript(hostile, output));
    EXPECT_EQ(output, "[" + hostile + "]");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("pwned")));

    EXPECT_FALSE(RunPHPScript("a|b", output));
    // output still held the text of the previous run, so this shows that a refused script also
    // empties it.
    EXPECT_EQ(output, "");
}

TEST_F(ServerRoutinesTest, PhpScriptWithoutRunnerFails) {
    std::string output;
    // The install folder is this test's own temporary folder, where no scripts/php.sh was created.
    EXPECT_FALSE(RunPHPScript("index.php", output));
}

// The machine's host name is read once and kept until RefreshHostName
// reads it again. The child process changes the name in a UTS namespace of
// its own, so the machine's name is untouched; without the rights for one
// the test is skipped.
TEST(ServerIdentityTest, RefreshHostNameReadsTheNameAgain) {
    // The child ends with _exit, so it does not run the parent's exit handlers or carry on with
    // other tests. Its codes are 2 for a refused system call, 3 for a wrong first read, 4 for a
    // name not kept and 5 for a name not refreshed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWUTS) != 0) ::_exit(2);
        if (::sethostname("before.test", 11) != 0) ::_exit(2);
        // The child inherits any name the parent has already read, so the first read must be
        // forced here too.
        RefreshHostName();
        if (MachineHostName() != "before.test") ::_exit(3);
        if (::sethostname("after.test", 10) != 0) ::_exit(2);
        if (MachineHostName() != "before.test") ::_exit(4);  // kept until refreshed
        RefreshHostName();
        ::_exit(MachineHostName() == "after.test" ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this must hold before WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no UTS namespace of our own";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvane
