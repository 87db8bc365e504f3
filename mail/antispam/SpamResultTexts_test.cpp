/*
 * Checks the anti-spam texts against fixed expected strings: action names, test letters, reason
 * texts, log lines and the Subject tag. The plain text functions run on a bare TSMTPConnection
 * whose fields are set by hand, while the log and Subject tests use SpamResultFilesTest, whose
 * installation supplies the settings and the message files. Log lines are caught by SpamLogTap,
 * which takes the place of the process-wide log tap and keeps its lines in static storage, so two
 * taps must not live at the same time. Tagged messages are read back both as raw bytes and through
 * Python's email package.
 */
#include "mail/antispam/SpamResultTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/testing/SpamTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// Every anti-spam log line written while the object lives: its source and
// its text.
class SpamLogTap {
  public:
    // Holds copies, because the tap receives string views that need not outlive the call.
    struct Line {
        std::string Source;
        std::string Text;
    };
    // The previous tap is saved before this one is installed, and the shared store is emptied so
    // that lines caught by an earlier object do not count here.
    SpamLogTap() : previous_(GetLogTapProc()) {
        std::lock_guard<std::mutex> g(Mutex());
        Store().clear();
        SetLogTapProc(&Tap);
    }
    // Puts the earlier tap back, so a tap in a loop body is gone before the next round installs
    // its own.
    ~SpamLogTap() { SetLogTapProc(previous_); }
    // Returns a copy made under the lock; lines logged later do not appear in it.
    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> g(Mutex());
        return Store();
    }

  private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    // Static because Tap is a static function without an object, so it has no member to write to.
    static std::vector<Line>& Store() {
        static std::vector<Line> lines;
        return lines;
    }
    static void Tap(std::int32_t, TLogType kind, std::string_view source, std::string_view text,
                    std::uint8_t) {
        // Lines of other log kinds are dropped, otherwise unrelated logging would upset the exact
        // counts the tests expect.
        if (kind != ltAS) return;
        std::lock_guard<std::mutex> g(Mutex());
        Store().push_back({std::string(source), std::string(text)});
    }
    TLogTapProc previous_;
};

// Besides the five named actions, 5 and the largest 16-bit value check that an unknown action
// gives an empty name.
TEST(SpamResultTextsTest, ActionNames) {
    const struct {
        std::uint16_t Action;
        const char* Name;
    } cases[] = {{sacNone, "NONE"},     {sacDelete, "DELETE"},
                 {sacSpam, "SPAM"},     {sacQuarantine, "QUARANTINE"},
                 {sacReject, "REJECT"}, {5, ""},
                 {0xFFFF, ""}};
    for (const auto& c : cases) EXPECT_EQ(GetSpamActionName(c.Action), c.Name) << c.Action;
}

TEST(SpamResultTextsTest, TestLettersFollowTheirFixedOrder) {
    TSMTPConnection conn;
    // Sets the thirteen low bits together, so all nine body letters and both charset letters must
    // appear, and the cloud answer must still be a single letter.
    conn.SpamTests = 0x1FFF;
    const struct {
        const TSMTPConnection* Conn;
        std::uint32_t Bits;
        std::int32_t Kind;
        const char* Letters;
    } cases[] = {
        {&conn, 0, tlkBody, "PENIBRSFK"},
        {&conn, 0, tlkCharset, "FM"},
        {&conn, 0, tlkCloud, "Y"},
        {nullptr, 0xFFFF, tlkBypass, "WTQOSBMJGKUHRZX"},
        // Bypass letters come in table order, not bit order.
        {nullptr, 0x0008 | 0x0040 | 0x0002, tlkBypass, "WQO"},
        {nullptr, 0x0001, tlkBypass, ""},
        {nullptr, 0, tlkBody, ""},
        {&conn, 0, 4, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTestLetters(c.Conn, c.Bits, c.Kind), c.Letters) << c.Kind;

    TSMTPConnection bulk;
    // Mixes one cloud bit with two body bits: each kind must pick out its own bits, giving "H" for
    // the cloud answer and "PK" for the body.
    bulk.SpamTests = stfCloudBulk | stfHTMLEqual | stfBlockKeyword;
    EXPECT_EQ(FormatTestLetters(&bulk, 0, tlkCloud), "H");
    EXPECT_EQ(FormatTestLetters(&bulk, 0, tlkBody), "PK");
    // With a record but no bits the cloud answer is "N"; an empty text would mean that there was
    // no record.
    bulk.SpamTests = 0;
    EXPECT_EQ(FormatTestLetters(&bulk, 0, tlkCloud), "N");
}

TEST(SpamResultTextsTest, ReasonTexts) {
    // One row holds the score fields to put in a record and the text they must give. Scores are
    // hundredths: 310 shows as 3.10, and a probability of 9987 as 99.87%.
    struct Case {
        const char* Name;
        std::uint16_t Reason;
        bool WithConn;
        std::int32_t RuleScore;
        std::uint32_t Probability;
        std::int32_t OtherScore;
        std::int32_t SpamTests;
        std::uint16_t Bypass;
        std::int32_t Index;
        const char* Expected;
    };
    // The rows also fix the punctuation: "Other=" ends in ':' before a following reason but loses
    // it when it stands alone, and a reason whose test letters are empty appears without '='.
    const Case cases[] = {
        {"bypass without record", srBypass, false, 0, 0, 0, 0, 0x0004, -1, "Bypass"},
        {"other alone", 0, true, 0, 0, 150, 0, 0, -1, "Other=1.50"},
        {"rules and bayes", srSpamAssassin | srBayes, true, 310, 9987, 0, 0, 0, -1,
         "SpamAssassin=3.10,Bayes=99.87%"},
        {"full", srSpamAssassin | srBayes | srBody | srBypass, true, 310, 9987, 200,
         stfHTMLEqual | stfHTMLExternalURL, 0x0004, 0,
         "SpamAssassin=3.10,Bayes=99.87%,Other=2.00:Body=PE,Bypass=T"},
        {"negative other", srHash, true, 0, 0, -150, 0, 0, -1, "Other=-1.50:Hash"},
        {"cloud bulk", srQuellwave | srCharset, true, 0, 0, 700, stfCloudBulk | stfMissingCharset,
         0, -1, "Other=7.00:Charset=M,Quellwave=H"},
        {"empty letters give no detail", srBody, true, 0, 0, 0, 0, 0, -1, "Body"},
        {"every name in order", 0xFFFF, false, 0, 0, 0, 0, 0xFFFF, -1,
         "SpamAssassin,Bayes,Body,Charset,Quellwave,StaticFilter,ContentFilter,AntiSpam,Rules,"
         "AntiVirus,Dedupe,Hash,Quarantine,Sender,Bypass,Blacklist"},
        {"nothing", 0, true, 0, 0, 0, 0, 0, -1, ""},
    };
    for (const Case& c : cases) {
        TSMTPConnection conn;
        conn.RuleScore = c.RuleScore;
        conn.SpamProbability = c.Probability;
        conn.OtherScore = c.OtherScore;
        conn.SpamTests = c.SpamTests;
        // WithConn chooses between the filled record and null; with null the bypass letters are
        // left out too, although their bits are passed as an argument.
        EXPECT_EQ(FormatReasonText(c.Reason, c.WithConn ? &conn : nullptr, c.Bypass, c.Index),
                  c.Expected)
            << c.Name;
    }
}

TEST(SpamResultTextsTest, RuleNamesOfContentFiltersAndRules) {
    TSMTPConnection conn;
    LoadRecipientList(conn, "a@example.com;b@example.com");
    conn.FilterTitle = "Drop lottery";
    SetRecipientAttr(conn, 0, saMatchingRule, std::string("Adverts"));
    SetRecipientAttr(conn, 1, saMatchingRule, std::string("Other rule"));
    // Index 1 must show the second recipient's own rule, while the Rules item takes its detail
    // from FilterTitle, which belongs to the whole message.
    EXPECT_EQ(FormatReasonText(srContentFilter | srRules, &conn, 0, 1),
              "ContentFilter=Other rule,Rules=Drop lottery");
    // The whole message: the recipients differ, so no rule is shared.
    EXPECT_EQ(FormatReasonText(srContentFilter, &conn, 0, -1), "ContentFilter");
    // Once both recipients hold the same rule, index -1 has a shared rule to show.
    SetAllMatchingRule(conn, "Adverts");
    EXPECT_EQ(FormatReasonText(srContentFilter, &conn, 0, -1), "ContentFilter=Adverts");
}

class SpamResultFilesTest : public ::testing::Test {
  protected:
    // ASSERT_TRUE leaves this helper but not the test that called it, so after a failure the test
    // body still goes on.
    void Apply(const TSpamSettings& settings) { ASSERT_TRUE(installation_.Apply(settings)); }
    std::string WriteMessage(const std::string& text) { return installation_.WriteMessage(text); }

    // GoogleTest builds a new fixture for each test, so each one starts with its own installation
    // object.
    testing::SpamTestInstallation installation_;
};

TEST_F(SpamResultFilesTest, LogLinesPerRecipientByLevel) {
    TSMTPConnection conn;
    conn.MessageID = "Q1";
    // Upper case and angle brackets are deliberate: the expected line shows 'a@b'.
    conn.MailFrom = "<A@B>";
    conn.ClientIP = "192.0.2.9";
    conn.SpamScore = 310;
    conn.RuleScore = 310;
    conn.SpamProbability = 9987;
    // The session keeps each recipient as RCPT gave it, in angle brackets;
    // the line shows the bare address.
    LoadRecipientList(conn, "<c@d>;clean@d");
    // Only the first recipient is marked as spam, so the second tests which levels also log clean
    // recipients.
    SetRecipientIsSpam(conn, 0, true);
    SetRecipientAction(conn, 0, sacSpam);
    AddRecipientReason(conn, 0, srSpamAssassin | srBayes);

    const std::string spamLine =
        "Q1 'a@b' 'c@d' 1 score 3.10 reason [SpamAssassin=3.10,Bayes=99.87%] action SPAM";
    // The clean recipient's line carries the same message score of 3.10 but an empty reason and
    // action NONE, as these two are kept per recipient.
    const struct {
        TLoggingType Level;
        std::vector<std::string> Lines;
    } cases[] = {
        {ltNo, {}},
        {ltSummary, {spamLine}},
        {ltDebug, {spamLine, "Q1 'a@b' 'clean@d' 1 score 3.10 reason [] action NONE"}},
        {ltExtended, {spamLine, "Q1 'a@b' 'clean@d' 1 score 3.10 reason [] action NONE"}},
    };
    for (const auto& c : cases) {
        MailServer().C_System_Log_Services_AS = c.Level;
        // Made anew for each level, which empties the store; otherwise the lines of the previous
        // level would be counted again.
        SpamLogTap tap;
        // With a record the text argument must not reach the log, which the exact comparison below
        // would show.
        LogSpamResult(&conn, "ignored");
        std::vector<std::string> texts;
        for (const auto& line : tap.Lines()) {
            EXPECT_EQ(line.Source, "192.0.2.9");
            texts.push_back(line.Text);
        }
        EXPECT_EQ(texts, c.Lines) << int(c.Level);
    }
}

TEST_F(SpamResultFilesTest, LogLinesOfNullSenderAndFreeText) {
    MailServer().C_System_Log_Services_AS = ltDebug;
    TSMTPConnection conn;
    conn.MessageID = "Q7";
    // The null sender has to stay visible as '<>' and not become an empty pair of quotes. ClientIP
    // is left unset, so the source must fall back to "SYSTEM".
    conn.MailFrom = "<>";
    conn.SpamScore = -250;  // shown clamped
    LoadRecipientList(conn, "x@y");
    {
        SpamLogTap tap;
        LogSpamResult(&conn, "");
        // A fatal check, since indexing an empty vector below would be undefined.
        ASSERT_EQ(tap.Lines().size(), 1u);
        EXPECT_EQ(tap.Lines()[0].Source, "SYSTEM");
        EXPECT_EQ(tap.Lines()[0].Text, "Q7 '<>' 'x@y' 1 score 0.00 reason [] action NONE");
    }
    // Without a record there is no recipient to mark as spam, so the summary level logs nothing
    // while the three debug and extended levels log the text once.
    const struct {
        TLoggingType Level;
        std::size_t Count;
    } levels[] = {{ltDebug, 1}, {ltDebugSummary, 1}, {ltExtended, 1}, {ltSummary, 0}, {ltNo, 0}};
    for (const auto& l : levels) {
        MailServer().C_System_Log_Services_AS = l.Level;
        SpamLogTap tap;
        LogSpamResult(nullptr, "Training done");
        ASSERT_EQ(tap.Lines().size(), l.Count) << int(l.Level);
        if (l.Count) {
            EXPECT_EQ(tap.Lines()[0].Source, "SYSTEM");
            EXPECT_EQ(tap.Lines()[0].Text, "Training done");
        }
    }
}

// The Subject as python3's email package decodes it.
std::string DecodedSubject(const std::string& file) {
    // The default policy makes Python decode encoded words, so the Subject is checked by a decoder
    // independent of the code under test.
    const char* script =
        "import sys, email, email.policy\n"
        "msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), "
        "policy=email.policy.default)\n"
        "sys.stdout.write(str(msg['subject']))\n";
    return testing::RunPython(script, {file});
}

TEST_F(SpamResultFilesTest, SubjectTags) {
    // Begins with the blank line that ends the header. The line with two leading dots shows
    // whether rewriting the message changes dots.
    const std::string body = "\r\nBody line one.\r\n..dot-stuffed\r\n";
    struct Case {
        const char* Name;
        const char* Tag;
        const char* Header;  // header lines before the body
        const char* RawSubject;
        const char* Decoded;
    };
    // A tag counts as present only at the start of the Subject, so "Re: [Spam] hello" is tagged
    // again. A tag that ends in a blank must not lead to two blanks, and a non-ASCII tag is
    // recognised in its encoded form.
    const Case cases[] = {
        {"plain", "[Spam]", "From: a@b\r\nSubject: hello\r\n", "[Spam] hello", "[Spam] hello"},
        {"already tagged", "[Spam]", "Subject: [Spam] hello\r\n", "[Spam] hello", "[Spam] hello"},
        {"tag later in the subject", "[Spam]", "Subject: Re: [Spam] hello\r\n",
         "[Spam] Re: [Spam] hello", "[Spam] Re: [Spam] hello"},
        {"tag with a trailing blank", "[Spam] ", "Subject: hello\r\n", "[Spam] hello",
         "[Spam] hello"},
        {"no subject field", "[Spam]", "From: a@b\r\n", "[Spam]", "[Spam]"},
        {"message variable", "[Spam %%spamscore%%]", "Subject: hi\r\n", "[Spam 5.10] hi",
         "[Spam 5.10] hi"},
        {"non-ASCII tag", "[Sp\xC3\xA4m]", "Subject: hello\r\n", "=?utf-8?B?W1Nww6RtXQ==?= hello",
         "[Sp\xC3\xA4m] hello"},
        {"non-ASCII tag already there", "[Sp\xC3\xA4m]",
         "Subject: =?utf-8?B?W1Nww6RtXQ==?= hello\r\n", "=?utf-8?B?W1Nww6RtXQ==?= hello",
         "[Sp\xC3\xA4m] hello"},
    };
    for (const Case& c : cases) {
        TSpamSettings settings;
        settings.AddSubjectString = c.Tag;
        Apply(settings);
        TSMTPConnection conn;
        // Feeds the message variable row: 510 hundredths expand to 5.10.
        conn.SpamScore = 510;
        conn.FileName = WriteMessage(std::string(c.Header) + body);
        const std::string original = conn.FileName.str();
        std::string target;
        ASSERT_TRUE(TagSpamSubject(conn, target, false)) << c.Name;
        ASSERT_NE(target, original) << c.Name;
        const std::string written = testing::ReadRaw(target);
        // The line break is part of the search, so extra text after the expected Subject would
        // fail the test.
        EXPECT_NE(written.find("Subject: " + std::string(c.RawSubject) + "\r\n"), std::string::npos)
            << c.Name << ": " << written;
        // The first and the last match are the same place, which means there is exactly one
        // Subject field.
        EXPECT_EQ(written.find("Subject:"), written.rfind("Subject:")) << c.Name;
        // The body must come through byte for byte, line ends included.
        EXPECT_EQ(written.substr(written.size() - body.size()), body) << c.Name;
        EXPECT_EQ(DecodedSubject(target), c.Decoded) << c.Name;
        EXPECT_TRUE(std::filesystem::exists(original)) << c.Name;
    }
}

TEST_F(SpamResultFilesTest, TaggingSwitchedOffOrFailingLeavesTheMessage) {
    TSpamSettings settings;
    settings.AddSubject = false;
    Apply(settings);
    TSMTPConnection conn;
    conn.FileName = WriteMessage("Subject: x\r\n\r\nbody\r\n");
    std::string target = "unchanged";
    // deleteOld is true here on purpose: a refused call must neither delete the message nor touch
    // target.
    EXPECT_FALSE(TagSpamSubject(conn, target, true));
    EXPECT_EQ(target, "unchanged");
    EXPECT_TRUE(std::filesystem::exists(conn.FileName.str()));

    settings.AddSubject = true;
    Apply(settings);
    // Tagging is on again but the file does not exist, so this time the false result comes from
    // the failed read.
    conn.FileName = installation_.Mail("missing.tmp");
    EXPECT_FALSE(TagSpamSubject(conn, target, true));
    EXPECT_EQ(target, "unchanged");
}

TEST_F(SpamResultFilesTest, DeleteOldAndTheDeliveryCopyHook) {
    // Default settings are enough: the expected copy below shows that they switch tagging on with
    // the tag "[Spam]".
    Apply(TSpamSettings{});
    TSMTPConnection conn;
    conn.FileName = WriteMessage("Subject: x\r\n\r\nbody\r\n");
    const std::string first = conn.FileName.str();
    std::string target;
    ASSERT_TRUE(TagSpamSubject(conn, target, true));
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(target));

    // The delivery seam tags a copy of the given file and leaves the
    // record's own file name as it was.
    InstallSpamResultTextHooks();
    const std::string other = WriteMessage("Subject: y\r\n\r\nbody\r\n");
    // A name that differs from the file passed to the hook shows that the hook tags the given file
    // and puts the record's name back.
    conn.FileName = "record.tmp";
    // The fallback is an empty text, so the check for a non-empty copy also proves that a hook was
    // installed and succeeded.
    const std::string copy = MakeSpamTaggedCopyHook().CallOr(std::string(), conn, other);
    EXPECT_EQ(conn.FileName.str(), "record.tmp");
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(copy, other);
    EXPECT_EQ(testing::ReadRaw(copy), "Subject: [Spam] y\r\n\r\nbody\r\n");
    EXPECT_EQ(testing::ReadRaw(other), "Subject: y\r\n\r\nbody\r\n");
}

}  // namespace
}  // namespace corvane
