/*
 * Pins how the anti-spam settings travel between the file spam.dat, the shared current copy and
 * the values derived from it. Most tests put a text in the file, load it with LoadSaveSpamConfig,
 * look at the copy that SpamSettings hands out, then write and compare the result line by line
 * with DefaultFileText. Others go at what surrounds the format: re-reading after a change on disk,
 * merging a save with another writer's changes, file mode and owner, and a writer killed halfway.
 * Settings, server paths, gates and the folder-name codec are state of the whole process, so the
 * fixture resets them around each test. The last test is about looking up a sender in a mailbox's
 * roster file and needs none of the settings.
 */
#include "mail/antispam/SpamSettings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/rtl/Exception.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The file a process writes from the compiled-in settings, key by key.
std::string DefaultFileText() {
    // The raw string is cut in two around CORVANE_SPAM_UPDATE_URL because a macro is not expanded
    // inside a literal. The first part starts right after its opening bracket, so there is no
    // blank first line, and the second begins with the line feed that ends the URL's line. The
    // order of the lines matters, since ChangedLines compares by position.
    return std::string(R"(SpamBayesian=1
SpamBayesianNoTag=0
SpamBayesianIgnoreMissing=1
SpamBayesMaxWords=100000
SpamBayesCompactDays=60
SpamPercentage=90
AddSubject=1
AddSubjectString=[Spam]
OutgoingRules=0
ArchiveIndexedMessages=0
IgnoreMessagesLarger=128
IndexGenuineAuth=1
MaxIndexMessagesPerDay=0
BypassLocalIPs=1
BypassKeywords=
BlockKeywords=
BlockKeywordScore=10.00
BypassLocalDomains=0
WordStopList=fw;re
UseSpamFolder=1
DeleteSpamMailOlder=7
SpamUseIMAP=1
SpamBypassNonUsers=1
SpamBypassGroupware=1
SpamBypassIMRoster=0
SpamSkipBypassLocalUntrusted=1
SpamIMAPFolder=Spam
SpamMaxThreads=8
SkipIndexingForCharsets=gb2312;big5
CharsetSpam=1
MissingCharset=1
SpamUpdate=1
SpamUpdateDays=0
SpamUpdateTime=03:00
SpamUseCustomDB=1
SpamUpdateURL=)") +
           CORVANE_SPAM_UPDATE_URL + R"(
SpamUpdateProxy=
SpamFilterRecords=7,0,1
SpamHTMLExternalURL=1
SpamHTMLNoText=1
SpamHTMLScript=1
SpamHTMLEqual=1
SpamHTMLEmbeddedImage=1
SpamBlankMail=1
SpamReceivedHeader=1
SpamReset=0
SpamRefuse=0
SpamRefusePath=
SpamHTMLOtherFilters=
SpamNoSenderDomain=0
SpamNoSenderDomainScore=1.50
SpamHELOIP=0
SpamHELOIPScore=1.50
SpamRemoteSMTP=0
SpamRemoteSMTPScore=1.50
SpamRemoteSMTPConnectTimeout=3000
SpamChallenge=0
SpamChallengeLocalDomains=0
SpamChallengeMoveToSpam=0
SpamAddOutgoing=1
SpamChallengeMarked=0
SpamChallengeUnMarked=0
SpamChallengeManual=1
SpamChallengeExpires=7
SpamChallengeURL=
SpamChallengeConnection=spam/antispam.db;;;;7;3
SpamChallengeEmailFrom=<>
SpamChallengeMailFrom=Challenge Response <>
SpamReportMailFrom=Spam Report <>
SpamReportMailSender=<>
SpamReportsDebugLevel=0
SpamReportsLogLevel=0
SpamChallengePerc=0
SpamChallengeOldCompatibility=0
SpamChallengeSpam=90
SpamChallengeGenuine=30
SpamChallengeSeparateUsers=1
SpamChallengeSAPerc=0
SpamChallengeSASpam=10.00
SpamChallengeSAGenuine=2.00
SpamChallengeSendOnce=1
SpamChallengeFont=
SpamChallengeFontSize=22
SpamAssassinEnabled=1
SpamAssassinMarked=1
SpamAssassinRulesPath=
SpamAssassinRulesStats=
SpamAssassinReporting=0
SpamAssassinThreadRegex=0
SpamAssassinNoCustom=0
SpamAssassinMaxScore=10
SpamMaxTextBytes=1536
CommTouch=1
CommTouchForce=0
CommTouchServer=localhost:8088
CommTouchHighestScore=10.00
CommTouchHighScore=7.00
CommTouchLowScore=0.00
SAScore=1
SAScoreValue=3.00
SAQuarantine=0
SAQuarantineScore=2.40
SADelete=1
SADeleteScore=10.00
SpamGLActive=0
SpamGLAllow=120
SpamGLPending=24
SpamGLAuthorized=30
SpamGLResponse=
SpamGLMode=1
SpamGLOwnerMode=0
SpamGLDisconnect=1
CharsetSpamScore=2.00
MissingCharsetScore=2.00
SpamHTMLExternalURLScore=1.50
SpamHTMLNoTextScore=1.50
SpamHTMLScriptScore=1.50
SpamHTMLEqualScore=1.50
SpamHTMLEmbeddedImageScore=1.00
SpamHTMLOtherFiltersScore=1.50
SpamBlankMailScore=1.00
SpamReceivedHeaderScore=1.00
SpamHashActive=0
SpamHashScore=3.00
SpamHashThreshold=10
SpamHashThresholdExpire=10
SpamHashExpire=360
SpamHashMode=0
SpamBList=0
SpamBDelete=1
SpamWList=1
SpamQReports=1
SpamQReportsMode=0
SpamFReports=1
SpamLang=
SpamAsianBayesianEnable=0
SpamAsianBayesianTokenLen=2;2
SpamAsianBayesianCharacterRange=19968;40959
)";
}

// getline drops the line feed and yields no extra entry for the one that ends the text, so the
// number of entries equals the number of keys in a whole file. A carriage return would stay at the
// end of its line and show up as a difference.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines in which two texts of the file differ.
std::vector<std::string> ChangedLines(const std::string& a, const std::string& b) {
    // Lines are paired by position, not by key, so a line that is missing or added makes the lines
    // after it count as changed too. That is strict enough to catch a wrong order as well as a
    // wrong value.
    const std::vector<std::string> la = Lines(a), lb = Lines(b);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        // The shorter text is padded with empty lines, and the result holds the lines of b: a line
        // that only a has appears as an empty string, not as its old text.
        const std::string x = i < la.size() ? la[i] : "", y = i < lb.size() ? lb[i] : "";
        if (x != y) out.push_back(y);
    }
    return out;
}

// Binary mode keeps carriage returns visible to the tests. A file that cannot be opened reads as
// an empty string and raises nothing, so a test for which that matters has to check for it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that is destroyed at the end of the statement, so the bytes are
// flushed and the file closed before the next line reads it. The file is truncated in place and
// keeps its mode, and a reader running at the same time could see a part of the text.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// How a held value reads in a table: flags as on/off, numbers as they are,
// decimals with four places.
std::string Show(bool v) {
    // The overload is picked by the declared type of the field, so the expected text pins the type
    // too: a flag turned into a number would read 1 instead of on. A string literal passed to Show
    // would land here as well, because a pointer converts to bool before it converts to
    // std::string.
    return v ? "on" : "off";
}
std::string Show(std::int32_t v) {
    return std::to_string(v);
}
std::string Show(std::uint8_t v) {
    return std::to_string(static_cast<int>(v));
}
// Four places are two more than the file writes, so a value that is off in the third place shows
// here even when the written text looks right.
std::string Show(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}
std::string Show(const std::string& v) {
    return v;
}
// The dash sets the held pair apart from the file's own form: the text 3;5 is held as 3 and 5 and
// shown as 3-5.
std::string Show(const TSpamTokenLength& v) {
    return std::to_string(v.Shortest) + "-" + std::to_string(v.Longest);
}
// The file's flat list 12352;12543;19968;40959 becomes two pairs and shows as
// 12352-12543,19968-40959. No ranges at all give an empty string.
std::string Show(const std::vector<TSpamCharacterRange>& v) {
    std::string out;
    for (const auto& r : v)
        out += (out.empty() ? "" : ",") + std::to_string(r.Low) + "-" + std::to_string(r.High);
    return out;
}
// Seconds and milliseconds are shown although the file has only hours and minutes, so a time that
// does not fall exactly on the minute is noticed: 7:5 must read 07:05:00.000.
std::string ShowTime(TDateTime t) {
    std::uint16_t h, m, s, ms;
    DecodeTime(t, h, m, s, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", h, m, s, ms);
    return buf;
}

// An anti-spam folder of the test's own, the settings at their defaults,
// the platform Linux (for the separator rule) and the gates fresh.
class SpamSettingsTest : public ::testing::Test {
  protected:
    // The old paths and platform are saved before anything is changed, because TearDown puts them
    // back for the tests that follow. The settings are reset last, once the paths lead to the
    // test's folder.
    void SetUp() override {
        savedPaths_ = GetServerPaths();
        savedOS_ = MailServer().C_OS;
        MailServer().C_OS = pLinux;
        TServerPaths paths = savedPaths_;
        // Path pieces are simply joined, so the folder has to end in a slash for spam.dat to land
        // inside it.
        paths.SpamFolder = dir_.Folder() + "spam/";
        SetServerPaths(paths);
        fs::create_directories(dir_.File("spam"));
        // The thread gate takes its limit once and then keeps it, so without new gates the limit
        // from one test's read would still hold in the next, and the check for an unlimited gate
        // would fail.
        CreateGlobalLocks(false);
        CreateGlobalLocks(true);
        AccountStoreServices().EncodeIMAPUTF7.Reset();
        ResetSpamSettings();
    }
    void TearDown() override {
        // The hook goes first: the one set in DerivedValuesFollowARead refers to a string local to
        // the test body, which no longer exists when TearDown runs.
        AccountStoreServices().EncodeIMAPUTF7.Reset();
        ResetSpamSettings();
        MailServer().C_OS = savedOS_;
        SetServerPaths(savedPaths_);
    }

    // This must name the same file that the code under test forms from the SpamFolder set in
    // SetUp.
    std::string File() const { return dir_.File("spam/spam.dat"); }
    // Reads Text as the file and returns the settings it gives.
    std::shared_ptr<const TSpamSettings> ReadText(const std::string& text) {
        // The second argument of LoadSaveSpamConfig chooses the direction, false to read and true
        // to write. Loading explicitly means a test does not depend on the change on disk being
        // noticed. The returned copy stays valid and unchanged however often the settings are read
        // afterwards.
        WriteFile(File(), text);
        EXPECT_TRUE(LoadSaveSpamConfig("", false));
        return SpamSettings();
    }
    // The text a write of the current settings puts in the file.
    std::string Written() {
        EXPECT_TRUE(LoadSaveSpamConfig("", true));
        return ReadFile(File());
    }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    TPlatform savedOS_{};
};

// The same text is reached in two ways, from a default object alone and through a real write to
// disk, so a failure tells whether the formatting or the writing is at fault.
TEST_F(SpamSettingsTest, ADefaultWriteHasEveryKeyInOrderWithLineFeeds) {
    EXPECT_EQ(SpamSettingsKeys().size(), kSpamSettingsKeyCount);
    EXPECT_EQ(SpamSettingsText(TSpamSettings{}), DefaultFileText());
    const std::string written = Written();
    EXPECT_EQ(written, DefaultFileText());
    // Reading accepts both kinds of line end, as EveryKeyRoundTrips feeds CR LF, but a write gives
    // line feeds only.
    EXPECT_EQ(written.find('\r'), std::string::npos);
    // The number stands here and in the test of the killed writer. A new key needs both raised, a
    // line in DefaultFileText and a row in the table of EveryKeyRoundTrips, in the position the
    // key has in the file.
    EXPECT_EQ(Lines(written).size(), 138u);
}

// Every key as one line of the file: what is held, and what a write gives
// back. Each value differs from its default, and reading one line must
// change that key's line alone, so a key bound to the wrong value shows.
TEST_F(SpamSettingsTest, EveryKeyRoundTrips) {
    // One row follows a value through its three forms: the text in the file, the value in memory
    // and the text written back. They are kept apart because reading may normalise a value and
    // writing may undo that.
    struct Case {
        const char* key;
        // The text is often given in an untidy form on purpose, such as a comma as the decimal
        // sign: 12,5 is held as 12.5 and written as 12.50.
        std::string text;
        std::function<std::string(const TSpamSettings&)> held;
        // The held form can differ from both texts. The stop list "; FW ; Re; Aw;" is held as
        // ";fw;re;aw;", lower-cased, without blanks and with a separator at both ends, while a
        // write gives fw;re;aw without the outer ones.
        std::string heldWant;
        // This is the form that must survive another read. For SpamUpdateDays it is 44, not the
        // 300 that was read, since 300 - 256 = 44.
        std::string written;
    };
// Makes a function that reads one member and shows it through the overload for its type.
// SpamUpdateTime is the one row that spells its function out, because it needs ShowTime.
#define HELD(member) [](const TSpamSettings& s) { return Show(s.member); }
    // The rows stand in the order of the file, which the loop below checks. Some show rules that
    // are easy to break: keyword lists are lower-cased but keep their inner blanks, while the
    // charset list keeps its case and loses the blanks; SpamAssassinMaxScore is held in
    // hundredths, 15 as 1500; the report URL gains a closing slash; and the backslash in
    // SpamChallengeConnection becomes a slash because SetUp makes the platform Linux.
    const Case cases[] = {
        {"SpamBayesian", "0", HELD(SpamBayesian), "off", "0"},
        {"SpamBayesianNoTag", "1", HELD(SpamBayesianNoTag), "on", "1"},
        {"SpamBayesianIgnoreMissing", "0", HELD(SpamBayesianIgnoreMissing), "off", "0"},
        {"SpamBayesMaxWords", "5000", HELD(SpamBayesMaxWords), "5000", "5000"},
        {"SpamBayesCompactDays", "61", HELD(SpamBayesCompactDays), "61", "61"},
        {"SpamPercentage", "29", HELD(SpamPercentage), "0.2900", "29"},
        {"AddSubject", "0", HELD(AddSubject), "off", "0"},
        {"AddSubjectString", "*** SPAM ***", HELD(AddSubjectString), "*** SPAM ***",
         "*** SPAM ***"},
        {"OutgoingRules", "2", HELD(OutgoingRules), "2", "2"},
        {"ArchiveIndexedMessages", "1", HELD(ArchiveIndexedMessages), "on", "1"},
        {"IgnoreMessagesLarger", "512", HELD(IgnoreMessagesLarger), "512", "512"},
        {"IndexGenuineAuth", "0", HELD(IndexGenuineAuth), "off", "0"},
        {"MaxIndexMessagesPerDay", "40", HELD(MaxIndexMessagesPerDay), "40", "40"},
        {"BypassLocalIPs", "0", HELD(BypassLocalIPs), "off", "0"},
        {"BypassKeywords", "Cheap; VIAGRA", HELD(BypassKeywords), "cheap; viagra", "cheap; viagra"},
        {"BlockKeywords", "Casino;LOTTERY", HELD(BlockKeywords), "casino;lottery",
         "casino;lottery"},
        {"BlockKeywordScore", "12,5", HELD(BlockKeywordScore), "12.5000", "12.50"},
        {"BypassLocalDomains", "1", HELD(BypassLocalDomains), "on", "1"},
        {"WordStopList", "; FW ; Re; Aw;", HELD(WordStopList), ";fw;re;aw;", "fw;re;aw"},
        {"UseSpamFolder", "0", HELD(UseSpamFolder), "off", "0"},
        {"DeleteSpamMailOlder", "14", HELD(DeleteSpamMailOlder), "14", "14"},
        {"SpamUseIMAP", "0", HELD(SpamUseIMAP), "off", "0"},
        {"SpamBypassNonUsers", "0", HELD(SpamBypassNonUsers), "off", "0"},
        {"SpamBypassGroupware", "0", HELD(SpamBypassGroupware), "off", "0"},
        {"SpamBypassIMRoster", "1", HELD(SpamBypassIMRoster), "on", "1"},
        {"SpamSkipBypassLocalUntrusted", "0", HELD(SpamSkipBypassLocalUntrusted), "off", "0"},
        {"SpamIMAPFolder", "Junk Mail", HELD(SpamIMAPFolder), "Junk Mail", "Junk Mail"},
        {"SpamMaxThreads", "3", HELD(SpamMaxThreads), "3", "3"},
        {"SkipIndexingForCharsets", "GB2312; big5 ; koi8-r", HELD(SkipIndexingForCharsets),
         "GB2312;big5;koi8-r", "GB2312;big5;koi8-r"},
        {"CharsetSpam", "0", HELD(CharsetSpam), "off", "0"},
        {"MissingCharset", "0", HELD(MissingCharset), "off", "0"},
        {"SpamUpdate", "0", HELD(SpamUpdate), "off", "0"},
        {"SpamUpdateDays", "300", HELD(SpamUpdateDays), "44", "44"},  // modulo 256
        {"SpamUpdateTime", "7:5", [](const TSpamSettings& s) { return ShowTime(s.SpamUpdateTime); },
         "07:05:00.000", "07:05"},
        {"SpamUseCustomDB", "0", HELD(SpamUseCustomDB), "off", "0"},
        {"SpamUpdateURL", "https://updates.example.test/spam.xml", HELD(SpamUpdateURL),
         "https://updates.example.test/spam.xml", "https://updates.example.test/spam.xml"},
        {"SpamUpdateProxy", "proxy.example.test:3128", HELD(SpamUpdateProxy),
         "proxy.example.test:3128", "proxy.example.test:3128"},
        {"SpamFilterRecords", "30,1,1;7,0,2", HELD(SpamFilterRecords), "30,1,1;7,0,2",
         "30,1,1;7,0,2"},
        {"SpamHTMLExternalURL", "0", HELD(SpamHTMLExternalURL), "off", "0"},
        {"SpamHTMLNoText", "0", HELD(SpamHTMLNoText), "off", "0"},
        {"SpamHTMLScript", "0", HELD(SpamHTMLScript), "off", "0"},
        {"SpamHTMLEqual", "0", HELD(SpamHTMLEqual), "off", "0"},
        {"SpamHTMLEmbeddedImage", "0", HELD(SpamHTMLEmbeddedImage), "off", "0"},
        {"SpamBlankMail", "0", HELD(SpamBlankMail), "off", "0"},
        {"SpamReceivedHeader", "0", HELD(SpamReceivedHeader), "off", "0"},
        {"SpamReset", "2", HELD(SpamReset), "2", "2"},
        {"SpamRefuse", "1", HELD(SpamRefuse), "1", "1"},
        {"SpamRefusePath", "refused/", HELD(SpamRefusePath), "refused/", "refused/"},
        {"SpamHTMLOtherFilters", "Click HERE;Act Now", HELD(SpamHTMLOtherFilters),
         "click here;act now", "click here;act now"},
        {"SpamNoSenderDomain", "1", HELD(SpamNoSenderDomain), "on", "1"},
        {"SpamNoSenderDomainScore", "2.25", HELD(SpamNoSenderDomainScore), "2.2500", "2.25"},
        {"SpamHELOIP", "1", HELD(SpamHELOIP), "on", "1"},
        {"SpamHELOIPScore", "2.35", HELD(SpamHELOIPScore), "2.3500", "2.35"},
        {"SpamRemoteSMTP", "1", HELD(SpamRemoteSMTP), "on", "1"},
        {"SpamRemoteSMTPScore", "2.45", HELD(SpamRemoteSMTPScore), "2.4500", "2.45"},
        {"SpamRemoteSMTPConnectTimeout", "1500", HELD(SpamRemoteSMTPConnectTimeout), "1500",
         "1500"},
        {"SpamChallenge", "1", HELD(SpamChallenge), "on", "1"},
        {"SpamChallengeLocalDomains", "2", HELD(SpamChallengeLocalDomains), "2", "2"},
        {"SpamChallengeMoveToSpam", "1", HELD(SpamChallengeMoveToSpam), "on", "1"},
        {"SpamAddOutgoing", "0", HELD(SpamAddOutgoing), "off", "0"},
        {"SpamChallengeMarked", "1", HELD(SpamChallengeMarked), "on", "1"},
        {"SpamChallengeUnMarked", "1", HELD(SpamChallengeUnMarked), "on", "1"},
        {"SpamChallengeManual", "0", HELD(SpamChallengeManual), "off", "0"},
        {"SpamChallengeExpires", "9", HELD(SpamChallengeExpires), "9", "9"},
        {"SpamChallengeURL", "https://mail.example.test/reports", HELD(SpamChallengeURL),
         "https://mail.example.test/reports/", "https://mail.example.test/reports/"},
        {"SpamChallengeConnection", "spam\\other.db;sa;secret;db.example.test;1;2",
         HELD(SpamChallengeConnection), "spam/other.db;sa;secret;db.example.test;1;2",
         "spam/other.db;sa;secret;db.example.test;1;2"},
        {"SpamChallengeEmailFrom", "<challenge@example.test>", HELD(SpamChallengeEmailFrom),
         "<challenge@example.test>", "<challenge@example.test>"},
        {"SpamChallengeMailFrom", "Gate <gate@example.test>", HELD(SpamChallengeMailFrom),
         "Gate <gate@example.test>", "Gate <gate@example.test>"},
        {"SpamReportMailFrom", "Reports <r@example.test>", HELD(SpamReportMailFrom),
         "Reports <r@example.test>", "Reports <r@example.test>"},
        {"SpamReportMailSender", "<r@example.test>", HELD(SpamReportMailSender), "<r@example.test>",
         "<r@example.test>"},
        {"SpamReportsDebugLevel", "3", HELD(SpamReportsDebugLevel), "3", "3"},
        {"SpamReportsLogLevel", "4", HELD(SpamReportsLogLevel), "4", "4"},
        {"SpamChallengePerc", "1", HELD(SpamChallengePerc), "on", "1"},
        {"SpamChallengeOldCompatibility", "1", HELD(SpamChallengeOldCompatibility), "on", "1"},
        {"SpamChallengeSpam", "91", HELD(SpamChallengeSpam), "91", "91"},
        {"SpamChallengeGenuine", "31", HELD(SpamChallengeGenuine), "31", "31"},
        {"SpamChallengeSeparateUsers", "2", HELD(SpamChallengeSeparateUsers), "2", "2"},
        {"SpamChallengeSAPerc", "1", HELD(SpamChallengeSAPerc), "on", "1"},
        {"SpamChallengeSASpam", "11.5", HELD(SpamChallengeSASpam), "11.5000", "11.50"},
        {"SpamChallengeSAGenuine", "1.75", HELD(SpamChallengeSAGenuine), "1.7500", "1.75"},
        {"SpamChallengeSendOnce", "0", HELD(SpamChallengeSendOnce), "off", "0"},
        {"SpamChallengeFont", "fonts/sans.ttf", HELD(SpamChallengeFont), "fonts/sans.ttf",
         "fonts/sans.ttf"},
        {"SpamChallengeFontSize", "18", HELD(SpamChallengeFontSize), "18", "18"},
        {"SpamAssassinEnabled", "0", HELD(SpamAssassinEnabled), "off", "0"},
        {"SpamAssassinMarked", "0", HELD(SpamAssassinMarked), "off", "0"},
        {"SpamAssassinRulesPath", "/srv/rules/", HELD(SpamAssassinRulesPath), "/srv/rules/",
         "/srv/rules/"},
        {"SpamAssassinRulesStats", "rules.stat", HELD(SpamAssassinRulesStats), "rules.stat",
         "rules.stat"},
        {"SpamAssassinReporting", "1", HELD(SpamAssassinReporting), "on", "1"},
        {"SpamAssassinThreadRegex", "1", HELD(SpamAssassinThreadRegex), "on", "1"},
        {"SpamAssassinNoCustom", "1", HELD(SpamAssassinNoCustom), "on", "1"},
        {"SpamAssassinMaxScore", "15", HELD(SpamAssassinMaxScore), "1500", "15"},
        {"SpamMaxTextBytes", "4096", HELD(SpamMaxTextBytes), "4096", "4096"},
        {"CommTouch", "0", HELD(CommTouch), "off", "0"},
        {"CommTouchForce", "1", HELD(CommTouchForce), "on", "1"},
        {"CommTouchServer", "127.0.0.1:9090", HELD(CommTouchServer), "127.0.0.1:9090",
         "127.0.0.1:9090"},
        {"CommTouchHighestScore", "9.5", HELD(CommTouchHighestScore), "9.5000", "9.50"},
        {"CommTouchHighScore", "6.5", HELD(CommTouchHighScore), "6.5000", "6.50"},
        {"CommTouchLowScore", "-1,5", HELD(CommTouchLowScore), "-1.5000", "-1.50"},
        {"SAScore", "0", HELD(SAScore), "off", "0"},
        {"SAScoreValue", "4.75", HELD(SAScoreValue), "4.7500", "4.75"},
        {"SAQuarantine", "1", HELD(SAQuarantine), "on", "1"},
        {"SAQuarantineScore", "2.6", HELD(SAQuarantineScore), "2.6000", "2.60"},
        {"SADelete", "0", HELD(SADelete), "off", "0"},
        {"SADeleteScore", "12", HELD(SADeleteScore), "12.0000", "12.00"},
        {"SpamGLActive", "1", HELD(SpamGLActive), "on", "1"},
        {"SpamGLAllow", "300", HELD(SpamGLAllow), "300", "300"},
        {"SpamGLPending", "12", HELD(SpamGLPending), "12", "12"},
        {"SpamGLAuthorized", "0", HELD(SpamGLAuthorized), "0", "0"},
        {"SpamGLResponse", "Busy, come back later", HELD(SpamGLResponse), "Busy, come back later",
         "Busy, come back later"},
        {"SpamGLMode", "3", HELD(SpamGLMode), "3", "3"},
        {"SpamGLOwnerMode", "1", HELD(SpamGLOwnerMode), "1", "1"},
        {"SpamGLDisconnect", "0", HELD(SpamGLDisconnect), "off", "0"},
        {"CharsetSpamScore", "2.1", HELD(CharsetSpamScore), "2.1000", "2.10"},
        {"MissingCharsetScore", "2.2", HELD(MissingCharsetScore), "2.2000", "2.20"},
        {"SpamHTMLExternalURLScore", "1.61", HELD(SpamHTMLExternalURLScore), "1.6100", "1.61"},
        {"SpamHTMLNoTextScore", "1.62", HELD(SpamHTMLNoTextScore), "1.6200", "1.62"},
        {"SpamHTMLScriptScore", "1.63", HELD(SpamHTMLScriptScore), "1.6300", "1.63"},
        {"SpamHTMLEqualScore", "1.64", HELD(SpamHTMLEqualScore), "1.6400", "1.64"},
        {"SpamHTMLEmbeddedImageScore", "1.65", HELD(SpamHTMLEmbeddedImageScore), "1.6500", "1.65"},
        {"SpamHTMLOtherFiltersScore", "1.66", HELD(SpamHTMLOtherFiltersScore), "1.6600", "1.66"},
        {"SpamBlankMailScore", "1.67", HELD(SpamBlankMailScore), "1.6700", "1.67"},
        {"SpamReceivedHeaderScore", "1.68", HELD(SpamReceivedHeaderScore), "1.6800", "1.68"},
        {"SpamHashActive", "1", HELD(SpamHashActive), "on", "1"},
        {"SpamHashScore", "3.5", HELD(SpamHashScore), "3.5000", "3.50"},
        {"SpamHashThreshold", "11", HELD(SpamHashThreshold), "11", "11"},
        {"SpamHashThresholdExpire", "12", HELD(SpamHashThresholdExpire), "12", "12"},
        {"SpamHashExpire", "720", HELD(SpamHashExpire), "720", "720"},
        {"SpamHashMode", "2", HELD(SpamHashMode), "2", "2"},
        {"SpamBList", "1", HELD(SpamBList), "on", "1"},
        {"SpamBDelete", "0", HELD(SpamBDelete), "off", "0"},
        {"SpamWList", "0", HELD(SpamWList), "off", "0"},
        {"SpamQReports", "0", HELD(SpamQReports), "off", "0"},
        {"SpamQReportsMode", "1", HELD(SpamQReportsMode), "1", "1"},
        {"SpamFReports", "0", HELD(SpamFReports), "off", "0"},
        {"SpamLang", "de", HELD(SpamLang), "de", "de"},
        {"SpamAsianBayesianEnable", "1", HELD(SpamAsianBayesianEnable), "on", "1"},
        {"SpamAsianBayesianTokenLen", "3;5", HELD(SpamAsianBayesianTokenLen), "3-5", "3;5"},
        {"SpamAsianBayesianCharacterRange", "12352;12543;19968;40959",
         HELD(SpamAsianBayesianCharacterRange), "12352-12543,19968-40959",
         "12352;12543;19968;40959"},
    };
#undef HELD
    // An assertion that ends the test, since the loop uses the index of a row to look up its key.
    // It also makes a new key without a row fail here.
    ASSERT_EQ(std::size(cases), kSpamSettingsKeyCount);

    std::string whole;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(SpamSettingsKeys()[i], c.key) << "the cases follow the order of the file";
        // A fresh object for each row, so nothing read for an earlier key can hide or cause a
        // difference.
        TSpamSettings one;
        ReadSpamSettingsText(std::string(c.key) + "=" + c.text + "\n", one);
        EXPECT_EQ(c.held(one), c.heldWant) << c.key;
        // The result must be exactly one line. If two keys shared a member, reading one would
        // change the lines of both and the list would have two entries; if a key were not bound at
        // all, the list would be empty.
        EXPECT_EQ(ChangedLines(DefaultFileText(), SpamSettingsText(one)),
                  std::vector<std::string>{std::string(c.key) + "=" + c.written})
            << c.key;
        // The rows are collected with CR LF, so the read of the whole file also shows that the
        // carriage return does not end up in the values, where a text such as the font path would
        // reveal it.
        whole += std::string(c.key) + "=" + c.text + "\r\n";
    }

    // All of them as one file read through the routine, written and read
    // again: the second write gives the same text.
    const auto settings = ReadText(whole);
    // Now all the values are in one object, so a key that disturbs another one read before it
    // shows here, which the single-line reads cannot reveal.
    for (const Case& c : cases) EXPECT_EQ(c.held(*settings), c.heldWant) << c.key;
    const std::string written = Written();
    std::string expected;
    for (const Case& c : cases) expected += std::string(c.key) + "=" + c.written + "\n";
    EXPECT_EQ(written, expected);
    // Without the reset the values would still be in memory from the first read, and the second
    // write could be right even if the written text could not be read back.
    ResetSpamSettings();
    ReadText(written);
    EXPECT_EQ(Written(), expected);
}

// Each example goes through the real file: load it, check the value in memory, write it and
// compare the result with the defaults.
TEST_F(SpamSettingsTest, TheExamplesOfTheFileFormat) {
    struct Case {
        const char* name;
        std::string file;
        // A predicate and not an expected text, so that a row can compare exactly, as with 0.29
        // for a percentage of 29. In binary, 0.29 * 100 comes out slightly below 29, so a write
        // that cut off the fraction would give 28.
        std::function<bool(const TSpamSettings&)> check;
        std::vector<std::string> writtenLines;  // the lines that differ from the defaults
    };
    // An empty list of lines does not mean that the input was ignored. The stop list ;FW; RE; is
    // normalised and its written form equals the default, a flag of 2 reads as off, which is its
    // default, and a bypass keyword of one character is dropped. In the list 1;2;3 the last number
    // has no partner, so only the range 1 to 2 remains, and a single token length serves as both
    // ends. Only the first equals sign separates key and value.
    const Case cases[] = {
        {"a key in lower case",
         "spambayesian=0\n",
         [](const TSpamSettings& s) { return !s.SpamBayesian; },
         {"SpamBayesian=0"}},
        {"only 1 is on",
         "SpamBayesian=true\n",
         [](const TSpamSettings& s) { return !s.SpamBayesian; },
         {"SpamBayesian=0"}},
        {"a flag of 2",
         "SpamBayesianNoTag=2\n",
         [](const TSpamSettings& s) { return !s.SpamBayesianNoTag; },
         {}},
        {"percent as a fraction",
         "SpamPercentage=29\n",
         [](const TSpamSettings& s) { return s.SpamPercentage == 0.29; },
         {"SpamPercentage=29"}},
        {"max score in hundredths",
         "SpamAssassinMaxScore=15\n",
         [](const TSpamSettings& s) { return s.SpamAssassinMaxScore == 1500; },
         {"SpamAssassinMaxScore=15"}},
        {"challenge URL gets its slash",
         "SpamChallengeURL=https://x.test/r\n",
         [](const TSpamSettings& s) { return s.SpamChallengeURL == "https://x.test/r/"; },
         {"SpamChallengeURL=https://x.test/r/"}},
        {"stop list",
         "WordStopList=;FW; RE;\n",
         [](const TSpamSettings& s) { return s.WordStopList == ";fw;re;"; },
         {}},
        {"one-character bypass keywords",
         "BypassKeywords=x\n",
         [](const TSpamSettings& s) { return s.BypassKeywords.empty(); },
         {}},
        {"update time",
         "SpamUpdateTime=7:5\n",
         [](const TSpamSettings& s) { return ShowTime(s.SpamUpdateTime) == "07:05:00.000"; },
         {"SpamUpdateTime=07:05"}},
        {"one token length",
         "SpamAsianBayesianTokenLen=3\n",
         [](const TSpamSettings& s) { return Show(s.SpamAsianBayesianTokenLen) == "3-3"; },
         {"SpamAsianBayesianTokenLen=3;3"}},
        {"an odd range item",
         "SpamAsianBayesianCharacterRange=1;2;3\n",
         [](const TSpamSettings& s) { return Show(s.SpamAsianBayesianCharacterRange) == "1-2"; },
         {"SpamAsianBayesianCharacterRange=1;2"}},
        {"no range at all",
         "SpamAsianBayesianCharacterRange=\n",
         [](const TSpamSettings& s) { return s.SpamAsianBayesianCharacterRange.empty(); },
         {"SpamAsianBayesianCharacterRange="}},
        {"a key twice takes the later value",
         "SAScoreValue=4\nSAScoreValue=5.5\n",
         [](const TSpamSettings& s) { return s.SAScoreValue == 5.5; },
         {"SAScoreValue=5.50"}},
        {"a comment line is ignored",
         "#SpamBayesian=0\n# note\n",
         [](const TSpamSettings& s) { return s.SpamBayesian; },
         {}},
        {"a key without '=' has an empty value",
         "SpamMaxTextBytes\n",
         [](const TSpamSettings& s) { return s.SpamMaxTextBytes == 0; },
         {"SpamMaxTextBytes=0"}},
        {"blanks around key and value",
         "  SAScoreValue  =  6.5  \n",
         [](const TSpamSettings& s) { return s.SAScoreValue == 6.5; },
         {"SAScoreValue=6.50"}},
        {"a value with '='",
         "SpamGLResponse=a=b\n",
         [](const TSpamSettings& s) { return s.SpamGLResponse == "a=b"; },
         {"SpamGLResponse=a=b"}},
    };
    for (const Case& c : cases) {
        // The rows are independent: each starts from the defaults, so the lines that differ come
        // from its own text.
        ResetSpamSettings();
        const auto settings = ReadText(c.file);
        EXPECT_TRUE(c.check(*settings)) << c.name;
        const std::string written = Written();
        EXPECT_EQ(ChangedLines(DefaultFileText(), written), c.writtenLines) << c.name;
        // Comment lines are not carried over by a write, and no row has this sign in a value that
        // should be kept.
        EXPECT_EQ(written.find('#'), std::string::npos) << c.name;
    }
}

// Unknown lines are skipped and vanish with the next write; a key given
// twice takes its last value; a SpamUpdateTime that is no time keeps its
// default, and the keys after it are still read.
TEST_F(SpamSettingsTest, UnknownLinesRepeatedKeysAndABadUpdateTime) {
    // The capture must exist before the read, because the messages about the bad times are logged
    // while the text is parsed.
    testing::LogCapture log;
    // The key given three times goes 0, 1, 0, so the last value decides and not the highest. The
    // two bad times fail in different parts, the hour 25 and the minute 61, and the second has its
    // key in lower case to show that the log uses the key's own spelling.
    const auto settings = ReadText(
        "; an old comment\n"
        "SpamBayesian=0\n"
        "NoSuchKey=1\n"
        "\n"
        "SpamUpdateTime=25:00\n"
        "SAScoreValue=4.5\n"
        "spamupdatetime=12:61\n"
        "SADeleteScore=8\n"
        "SpamBayesian=1\n"
        "SpamBayesian=0\n");
    EXPECT_FALSE(settings->SpamBayesian);
    EXPECT_EQ(ShowTime(settings->SpamUpdateTime), "03:00:00.000");
    EXPECT_EQ(settings->SAScoreValue, 4.5);
    // This key stands after both bad times, so its value proves that neither of them ended the
    // read.
    EXPECT_EQ(settings->SADeleteScore, 8.0);
    // The limit is 0 until something derives it, so any other number shows that the read went on
    // to that step.
    EXPECT_EQ(settings->CommTouchScoreLimit, 448) << "derived after the bad line too";
    EXPECT_EQ(log.With("spam.dat: SpamUpdateTime=25:00").size(), 1u);
    EXPECT_EQ(log.With("spam.dat: SpamUpdateTime=12:61").size(), 1u);
    const std::string written = Written();
    EXPECT_EQ(written.find("NoSuchKey"), std::string::npos);
    EXPECT_EQ(written.find("old comment"), std::string::npos);
    // The bad times leave no line here, because the default they fell back to is what gets
    // written.
    EXPECT_EQ(
        ChangedLines(DefaultFileText(), written),
        (std::vector<std::string>{"SpamBayesian=0", "SAScoreValue=4.50", "SADeleteScore=8.00"}));
}

// A number key whose value is no number keeps its default (logged) instead
// of becoming 0; an empty value is 0; a decimal reads as far as it can.
TEST_F(SpamSettingsTest, BadNumbersKeepTheirDefaults) {
    struct Case {
        std::string line;
        std::function<std::string(const TSpamSettings&)> held;
        std::string want;
        // Whether the value was reported. Falling back to the default is logged, while an empty
        // value and a value that is capped are accepted silently.
        bool logged;
    };
    // An integer that does not fit, 99999999999, counts as no number and leaves 1536. A dollar
    // sign marks hexadecimal, so $10 is 16. The maximum score is capped instead: 99999999 in
    // hundredths is 9999999900, more than 32 bits hold, and becomes 2147483647.
    const Case cases[] = {
        {"SpamMaxTextBytes=abc", [](const TSpamSettings& s) { return Show(s.SpamMaxTextBytes); },
         "1536", true},
        {"SpamMaxTextBytes=", [](const TSpamSettings& s) { return Show(s.SpamMaxTextBytes); }, "0",
         false},
        {"SpamMaxTextBytes=99999999999",
         [](const TSpamSettings& s) { return Show(s.SpamMaxTextBytes); }, "1536", true},
        {"SpamMaxTextBytes=$10", [](const TSpamSettings& s) { return Show(s.SpamMaxTextBytes); },
         "16", false},
        {"SAScoreValue=high", [](const TSpamSettings& s) { return Show(s.SAScoreValue); }, "3.0000",
         true},
        {"SAScoreValue=", [](const TSpamSettings& s) { return Show(s.SAScoreValue); }, "0.0000",
         false},
        {"SAScoreValue=2.5abc", [](const TSpamSettings& s) { return Show(s.SAScoreValue); },
         "2.0000", false},
        {"SAScoreValue=.5", [](const TSpamSettings& s) { return Show(s.SAScoreValue); }, "0.5000",
         false},
        {"SpamPercentage=many", [](const TSpamSettings& s) { return Show(s.SpamPercentage); },
         "0.9000", true},
        {"SpamAssassinMaxScore=99999999",
         [](const TSpamSettings& s) { return Show(s.SpamAssassinMaxScore); }, "2147483647", false},
        {"SpamGLMode=x", [](const TSpamSettings& s) { return Show(s.SpamGLMode); }, "1", true},
        {"SpamAsianBayesianTokenLen=a;b",
         [](const TSpamSettings& s) { return Show(s.SpamAsianBayesianTokenLen); }, "2-2", true},
        {"SpamUpdateTime=noon", [](const TSpamSettings& s) { return ShowTime(s.SpamUpdateTime); },
         "03:00:00.000", true},
    };
    for (const Case& c : cases) {
        // A new capture for each row, since a message left from an earlier one would make the
        // check below pass or fail for the wrong reason.
        testing::LogCapture log;
        TSpamSettings s;
        // The line has no line feed at its end, so this also covers a file whose last line is not
        // terminated.
        ReadSpamSettingsText(c.line, s);
        EXPECT_EQ(c.held(s), c.want) << c.line;
        EXPECT_EQ(!log.With("spam.dat: ").empty(), c.logged) << c.line;
    }
}

TEST_F(SpamSettingsTest, DerivedValuesFollowARead) {
    // The derived values have starting values of their own: no limit, and the default folder name,
    // which needs no encoding.
    EXPECT_EQ(SpamSettings()->CommTouchScoreLimit, 0) << "before the first read";
    EXPECT_EQ(SpamSettings()->SpamIMAPFolderUTF7, "Spam");
    // Removing a file that does not exist is not an error, so this holds whether or not anything
    // has been written by now.
    fs::remove(File());

    // Without the codec the name stays as it is.
    EXPECT_EQ(ReadText("SpamIMAPFolder=Junk\n")->SpamIMAPFolderUTF7, "Junk");
    // The file did not name SAScoreValue, so this is the limit for its default: 3.00 gives 299.
    EXPECT_EQ(SpamSettings()->CommTouchScoreLimit, 299);

    std::u16string asked;
    // The hook gets the name in UTF-16 and stores it in a local by reference. Its answer is longer
    // than the 255 characters that are kept, so the cut can be seen.
    AccountStoreServices().EncodeIMAPUTF7.Set([&](std::u16string_view name) {
        asked = std::u16string(name);
        return std::string(300, 'x');
    });
    // The escapes are the two UTF-8 bytes of an e with an acute accent. A hex escape runs on over
    // any hex digit that follows, and here a t and a backslash end them in time.
    const auto settings = ReadText("SpamIMAPFolder=Pourriel \xC3\xA9t\xC3\xA9\n");
    EXPECT_EQ(asked, u"Pourriel \u00E9t\u00E9");
    EXPECT_EQ(settings->SpamIMAPFolderUTF7, std::string(255, 'x')) << "cut to 255";
    // Only the derived name is encoded and cut; the name itself stays in UTF-8, as it has to go
    // back into the file unchanged.
    EXPECT_EQ(settings->SpamIMAPFolder, "Pourriel \xC3\xA9t\xC3\xA9");

    // A write derives nothing.
    TSpamSettings changed = *SpamSettings();
    changed.SAScoreValue = 9;
    TSpamSettings derived = changed;
    // Derivation works on the object it is given and on nothing else. The score 9 gives 899 in
    // this copy, while the one it was copied from still has 299, so code that changes a score by
    // hand must call this to get a matching limit.
    ComputeDerivedSpamSettings(derived);
    EXPECT_EQ(derived.CommTouchScoreLimit, 899);
    EXPECT_EQ(changed.CommTouchScoreLimit, 299);
}

// A missing file is a normal state and not an error: the load reports false and leaves the
// settings alone, yet still marks the store check as due, asks for the rules again and sets the
// thread limit.
TEST_F(SpamSettingsTest, WithoutAFileAReadChangesNothingButTheFlagsAndTheGate) {
    ASSERT_EQ(AntiSpamGate()->Pool->FreeSlots(), -1) << "a fresh gate is unlimited";
    SetBayesStoreCheckPending(false);
    SetSpamRulesLoaded(true);
    const auto before = SpamSettings();
    fs::remove(File());
    // Both flags are set once more because the SpamSettings call in between may itself change
    // them. They have to start at the opposite of what is expected after the load, or the checks
    // would prove nothing.
    SetBayesStoreCheckPending(false);
    SetSpamRulesLoaded(true);
    EXPECT_FALSE(LoadSaveSpamConfig("", false));
    EXPECT_EQ(SpamSettings()->CommTouchScoreLimit, 0) << "nothing derived without a file";
    EXPECT_EQ(SpamSettingsText(*SpamSettings()), DefaultFileText());
    EXPECT_TRUE(BayesStoreCheckPending());
    EXPECT_FALSE(SpamRulesLoaded());
    EXPECT_EQ(AntiSpamThreadLimit(), 8);
    EXPECT_EQ(AntiSpamGate()->Pool->FreeSlots(), 8);

    // The gate takes its limit once: a later read with another value keeps 8.
    ReadText("SpamMaxThreads=3\n");
    // The two numbers part here: AntiSpamThreadLimit follows the setting, while the pool keeps the
    // slots it was given first.
    EXPECT_EQ(AntiSpamThreadLimit(), 3);
    EXPECT_EQ(AntiSpamGate()->Pool->FreeSlots(), 8);
}

// A link to the process's own memory is used because opening it succeeds, while reading from
// address 0 fails as nothing is mapped there. Taking away the read permission would fail at the
// open instead, and would not stop root.
TEST_F(SpamSettingsTest, AReadErrorAfterTheOpenIsRaised) {
    // The memory file of the reading process opens, and its first read fails.
    fs::create_symlink("/proc/self/mem", File());
    testing::LogCapture log;
    // The two ways in treat the same error differently. SpamSettings serves readers that need some
    // settings in any case, so it logs and keeps the copy it has; the explicit load raises
    // EInOutError to its caller.
    EXPECT_TRUE(SpamSettings()->SpamBayesian) << "the copy before the error stays";
    EXPECT_FALSE(log.With("Cannot read " + File()).empty());
    EXPECT_THROW(LoadSaveSpamConfig("", false), EInOutError);
}

// The current copy is read again when the file changes on disk, and a copy
// handed out before stays as it was.
TEST_F(SpamSettingsTest, TheCurrentCopyFollowsTheFile) {
    const auto first = ReadText("SAScoreValue=4\n");
    // The same pointer means that no new object was made, which comparing the values could not
    // show.
    EXPECT_EQ(SpamSettings().get(), first.get()) << "an unchanged file is not read again";
    SetSpamRulesLoaded(true);
    // Null times set both stamps to now. A check of the time alone would take this for a change
    // and make a new copy, so the content has to be compared as well.
    ASSERT_EQ(::utimensat(AT_FDCWD, File().c_str(), nullptr, 0), 0);  // touched, same bytes
    EXPECT_EQ(SpamSettings().get(), first.get());
    EXPECT_TRUE(SpamRulesLoaded()) << "the rules are not loaded again for the same bytes";
    WriteFile(File(), "SAScoreValue=6\nSpamBayesian=0\n");
    const auto second = SpamSettings();
    EXPECT_EQ(second->SAScoreValue, 6.0);
    EXPECT_FALSE(second->SpamBayesian);
    EXPECT_EQ(second->CommTouchScoreLimit, 599);
    EXPECT_FALSE(SpamRulesLoaded()) << "a re-read asks the rules to load again";
    // A caller that holds a copy goes on with values that belong together, even though the file
    // has moved on.
    EXPECT_EQ(first->SAScoreValue, 4.0);
    EXPECT_TRUE(first->SpamBayesian);

    // Readers in several threads while the file keeps changing: every copy
    // is whole (both values from one version of the file).
    ReadText("SpamMaxTextBytes=0\nSpamHashThreshold=0\n");
    // Both values start equal, and each new version of the file sets them to the same number. A
    // copy in which they differ would therefore mix two versions.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                // The copy is fetched once for each comparison. Two calls could return two
                // different versions, each whole, and be counted as torn.
                const auto s = SpamSettings();
                if (s->SpamMaxTextBytes != s->SpamHashThreshold) ++torn;
            }
        });
    for (int v = 1; v <= 40; ++v) {
        TSpamSettings next = *SpamSettings();
        next.SpamMaxTextBytes = v;
        next.SpamHashThreshold = v;
        // The text is written under another name in the same folder and then renamed, which
        // replaces the file in one step. Writing to the file directly would truncate it first, and
        // a reader could load a part of it through no fault of the code under test.
        WriteFile(File() + ".new", SpamSettingsText(next));
        fs::rename(File() + ".new", File());
    }
    // The flag has to be set before the join, as the readers run until they see it.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    // The changes come in quick succession, and the last of them must not be missed.
    EXPECT_EQ(SpamSettings()->SpamMaxTextBytes, 40);
}

// The file holds a database password: it is written 0600 whatever mode it
// had, and a root writer gives it to the service user.
TEST_F(SpamSettingsTest, TheFileIsPrivateAndOwnedByTheServiceUser) {
    WriteFile(File(), "SpamBayesian=0\n");
    ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
    ReadText("SpamBayesian=0\n");
    // The mode is opened up again right before the write, so that 0600 can come from the write
    // alone and not from the read before it.
    ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
    ASSERT_TRUE(LoadSaveSpamConfig("", true));
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    // The mask includes the set-id and sticky bits, so they must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    fs::remove(File());
    ::umask(0);
    // With the mask at 0 nothing is taken away from the mode a new file is created with, so the
    // 0600 below has to come from the writer and not from the environment.
    TSpamSettings changed = *SpamSettings();
    changed.SpamChallengeConnection = "spam/antispam.db;sa;secret;;7;3";
    // Only root may give a file to another user, so the owner is checked just for that case. The
    // save itself has to succeed either way.
    const bool root = ::geteuid() == 0;
    ASSERT_TRUE(SaveSpamSettings(changed, TSpamFileOwner{65534, 65534}));
    ::umask(007);
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new file too";
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_NE(ReadFile(File()).find("SpamChallengeConnection=spam/antispam.db;sa;secret;;7;3\n"),
              std::string::npos);
}

// A text value with a line break would add a line of its own: the write is
// refused and the file stays as it was.
TEST_F(SpamSettingsTest, ALineBreakInATextIsRefused) {
    // The file is first brought to its written form, so that the comparison of the bytes after a
    // refused save has a steady starting point.
    ReadText("SADelete=1\n");
    ASSERT_TRUE(LoadSaveSpamConfig("", true));
    const std::string before = ReadFile(File());
    // A carriage return alone is refused just like a line feed.
    for (const std::string value : {"[Spam]\nSADelete=0", "[Spam]\rSADelete=0"}) {
        testing::LogCapture log;
        TSpamSettings changed = *SpamSettings();
        changed.AddSubjectString = value;
        // This returns the name of the key whose value has the break, and an empty string if there
        // is none, as the last checks show. The log message below carries the same name, so an
        // administrator can find the setting.
        EXPECT_EQ(SpamSettingsLineBreakKey(changed), "AddSubjectString");
        // The refusal is a result of false and not an exception, so a caller that ignores the
        // result would not notice that nothing was saved.
        EXPECT_FALSE(SaveSpamSettings(changed));
        EXPECT_EQ(ReadFile(File()), before);
        EXPECT_FALSE(
            log.With("Cannot write " + File() + ": the value of AddSubjectString").empty());
    }
    EXPECT_EQ(SpamSettingsLineBreakKey(*SpamSettings()), "");
    EXPECT_TRUE(SpamSettings()->SADelete);
}

// A save writes the caller's changes over what the file holds now, so the
// change another process made since the caller's read is kept.
TEST_F(SpamSettingsTest, ASaveKeepsTheChangesOfAnotherProcess) {
    // The copy has the score 4 from the read, and only SpamGLActive is changed in it. After the
    // save the score is 7: the caller's 4 is what it had read, so it does not count as a change
    // and must not overwrite the newer value.
    TSpamSettings mine = *ReadText("SAScoreValue=4\nSpamGLActive=0\n");
    mine.SpamGLActive = true;
    WriteFile(File(), "SAScoreValue=7\nSpamGLActive=0\nSpamLang=fr\n");  // the other process
    ASSERT_TRUE(SaveSpamSettings(mine));
    const auto now = SpamSettings();
    EXPECT_TRUE(now->SpamGLActive);
    EXPECT_EQ(now->SAScoreValue, 7.0);
    EXPECT_EQ(now->SpamLang, "fr");
    // The score 7 from the other writer gives 699, so the limit belongs to the merged settings and
    // not to the caller's copy with its 4.
    EXPECT_EQ(now->CommTouchScoreLimit, 699) << "the save reads the file back";
    EXPECT_EQ(ChangedLines(DefaultFileText(), ReadFile(File())),
              (std::vector<std::string>{"SAScoreValue=7.00", "SpamGLActive=1", "SpamLang=fr"}));

    // A folder that does not exist: nothing is written and nothing raised.
    TServerPaths paths = GetServerPaths();
    // The paths stay changed for the rest of the test, and TearDown restores the saved ones. From
    // here File() no longer names the file that a save would write.
    paths.SpamFolder = dir_.Folder() + "missing/";
    SetServerPaths(paths);
    testing::LogCapture log;
    EXPECT_FALSE(SaveSpamSettings(mine));
    EXPECT_FALSE(LoadSaveSpamConfig("", true));
    // Neither attempt creates the folder on the way.
    EXPECT_FALSE(fs::exists(dir_.File("missing")));
}

// Whether the anti-spam folder holds a temporary file of a write.
bool TemporaryFileIn(const std::string& folder) {
    // Only the names are looked at, because the writer may rename or remove its file at any
    // moment. The name must begin with the pattern, so spam.dat itself does not match.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find("spam.dat.tmp") == 0) return true;
    return false;
}

// A writer killed in the middle of a save leaves the old file or the new
// one, each whole. The kill comes the moment a temporary file shows, so
// the writer is caught while it writes.
TEST_F(SpamSettingsTest, AWriterKilledDuringASaveLeavesAWholeFile) {
    // Half a megabyte and a quarter make a write last long enough to be caught. The lengths differ
    // so that a short text written over a long one in place would leave a visible rest behind.
    const std::string bigA(1 << 19, 'a');
    const std::string bigB(1 << 18, 'b');
    ReadText("AddSubjectString=" + bigA + "\n");
    ASSERT_TRUE(LoadSaveSpamConfig("", true));
    const std::string folder = dir_.File("spam");
    int caught = 0;
    for (int round = 0; round < 5; ++round) {
        // A killed writer leaves its temporary file behind. If it stayed, the wait below would end
        // before the new child had written anything, and the round would count as caught wrongly.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find("spam.dat.tmp") == 0) fs::remove(entry);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TSpamSettings s = *SpamSettings();
            // The loop has no end, so the child never returns into the test framework, where it
            // would run the remaining tests a second time; only the signal ends it. The first save
            // already replaces the long text with the short one, and the counter in
            // SpamMaxTextBytes makes each version differ from the last.
            for (int i = 0;; ++i) {
                s.AddSubjectString = i % 2 ? bigA : bigB;
                s.SpamMaxTextBytes = i;
                SaveSpamSettings(s);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The loop spins without a pause, since a sleep could let the short life of the temporary
        // file pass unseen. The deadline keeps the test from hanging if no such file ever appears.
        while (!TemporaryFileIn(folder) && std::chrono::steady_clock::now() < deadline) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        // After this the child is gone and nothing writes any more, so the folder can be examined
        // at rest.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        // The child may still finish its write between the sighting and the signal. A temporary
        // file that is left over proves that the kill came before the end.
        if (TemporaryFileIn(folder)) ++caught;

        const std::string text = ReadFile(File());
        EXPECT_EQ(Lines(text).size(), 138u) << "round " << round;
        // This must end the test, as asking an empty string for its last character is undefined.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        TSpamSettings read;
        ReadSpamSettingsText(text, read);
        EXPECT_TRUE(read.AddSubjectString == bigA || read.AddSubjectString == bigB)
            << "round " << round;
        // Formatting the values again must give the same bytes, which also rules out damage in
        // lines that the checks above do not look at.
        EXPECT_EQ(SpamSettingsText(read), text) << "round " << round;
    }
    // One round that hits is enough, since the moment of the signal is up to the scheduler.
    // Without any, the checks would only have seen finished files.
    EXPECT_GT(caught, 0) << "no kill came during a write";
}

// The roster is a file in the ~im folder of the mailbox with one contact on a line, the address
// before the first semicolon. The text mixes both line ends, has an empty line and puts blanks
// around one address, so that each of these is covered.
TEST_F(SpamSettingsTest, TheSenderIsLookedUpInTheIMRoster) {
    const std::string mailbox = dir_.Folder() + "mail/example.test/anna/";
    fs::create_directories(mailbox + "~im");
    WriteFile(mailbox + "~im/roster.dat",
              "friend@example.test;Friend;both\r\n"
              "\r\n"
              "  colleague@work.test  ;Colleague\n"
              "Mixed@Case.test;Mixed\n");
    struct Case {
        std::string mailbox;
        std::string sender;
        bool want;
    };
    const Case cases[] = {
        {mailbox, "friend@example.test", true},
        {mailbox, "Friend <FRIEND@Example.Test>", true},
        {mailbox, "<colleague@work.test>", true},
        {mailbox, "mixed@case.test", false},  // the roster entry is compared as it is
        {mailbox, "stranger@example.test", false},
        {mailbox, "<>", false},  // the empty line is nobody
        {mailbox, "", false},
        {mailbox.substr(0, mailbox.size() - 1), "friend@example.test", true},
        {"", "friend@example.test", false},
        {dir_.Folder() + "mail/example.test/bob/", "friend@example.test", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSenderInIMRoster(c.mailbox, c.sender), c.want) << c.mailbox << " " << c.sender;
}

}  // namespace
}  // namespace corvane
