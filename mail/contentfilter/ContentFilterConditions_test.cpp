/*
 * Drives the condition code through one fixture that gives each test its own installation folder,
 * a message file path and a connection with a sender, two recipients and a client address. Tests
 * build conditions with two small helpers and evaluate them either singly with a fresh record, so
 * that nothing kept can answer, or with one shared record where the keeping of header lines and
 * body results is the point. Several expectations come from outside tools: Python builds the MIME
 * message and the packed time window, pcre2grep judges the patterns, and the sqlite3 program fills
 * and counts the table. External programs are small shell scripts written on the spot, whose files
 * show whether they ran and what they received.
 */
#include "mail/contentfilter/ContentFilterConditions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "db/DBPool.h"
#include "mail/queue/SMTPConnection.h"
#include "net/pcre/PCREBinding.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::CoreInstallation;
using testing::ReadRaw;
using testing::WriteRaw;

// Sets only the kind and the joins. The other fields keep their defaults, so a kind that reads
// MessageSize, Contain or DummyString needs them filled in afterwards.
TContentFilterCondition Cond(TContentExpression e, bool isAnd = false, std::uint16_t left = 0,
                             std::uint16_t right = 0) {
    TContentFilterCondition c;
    c.Expression = e;
    c.IsAnd = isAnd;
    c.BracketsLeft = left;
    c.BracketsRight = right;
    return c;
}

// Leaves the joins at their defaults, which means OR and no brackets. A caller that needs AND sets
// IsAnd on the result.
TContentFilterCondition Header(THeaderType ht, TContainType ct, const std::string& value,
                               std::uint8_t flags = 0) {
    TContentFilterCondition c;
    c.Expression = sreHeader;
    c.HeaderType = ht;
    c.ContainType = ct;
    c.Contain = value;
    c.CaseFlags = flags;
    return c;
}

// GoogleTest builds a new fixture object for each test, so changes a test makes to conn_ or its
// files do not reach the next one.
class ConditionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This only names the message file. A test that needs a message writes it itself, and one
        // that writes none works with a missing file.
        file_ = inst_.Mail("m.tmp");
        conn_.FileName = file_;
        conn_.MailFrom = "<sender@remote.test>";
        // The envelope form is kept exactly: each address in angle brackets and ended by ';'. The
        // recipient cases compare against these brackets, and RecipientCount is set by hand, so it
        // must change together with this list.
        conn_.Recipients = "<a@x.test>;<b@x.test>;";
        conn_.RecipientCount = 2;
        conn_.ClientIP = "192.0.2.10";
        conn_.Host = "mx.remote.test";
    }
    // The record lives for one call, so a second Eval reads the message again and sees changes
    // made to conn_ or the file in between. LogicalNot has no effect here, because the
    // single-condition call does not apply it.
    bool Eval(const TContentFilterCondition& c) {
        TContentFilterRecord record;
        return EvaluateContentFilterCondition(conn_, c, record);
    }
    // A condition that runs a program which records that it ran.
    TContentFilterCondition Marker(const std::string& name, bool result) {
        // The script appends to the file named by its first argument and exits with the second. An
        // executable condition is true for a nonzero exit code, so result true is passed as 1, the
        // reverse of shell habit. The closing '|' makes the command end there, which keeps the
        // message file name from being added as a third argument. The paths stand unquoted, so
        // they must hold no blanks.
        const std::string script = inst_.Root() + "mark.sh";
        WriteRaw(script, "#!/bin/sh\necho ran >> \"$1\"\nexit $2\n");
        // The script is started directly as a program, so it needs the execute permission that a
        // plainly written file lacks.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        TContentFilterCondition c = Cond(sreExecutable);
        // For this kind MessageSize carries the external filter type, not a size.
        c.MessageSize = eftExecutable;
        c.Contain = script + " " + inst_.Root() + name + " " + (result ? "1" : "0") + " |";
        return c;
    }
    // Marker files are not removed during a test, so each marker in one test needs its own name.
    bool Ran(const std::string& name) { return std::filesystem::exists(inst_.Root() + name); }

    CoreInstallation inst_;
    std::string file_;
    TSMTPConnection conn_;
};

TEST_F(ConditionTest, CombinationLeftToRightWithBrackets) {
    TContentFilterRecord record;
    EXPECT_FALSE(EvaluateContentFilterConditions(conn_, {}, record)) << "empty list";

    // A (false), B with IsAnd, C without (true): false, C is not run.
    TContentFilterConditions noBrackets = {Cond(sreObsolete), Cond(sreAll, true),
                                           Marker("c1", true)};
    // This pins that, without brackets, a failed AND ends the list. Folding on from left to right
    // would give (false AND true) OR true, which is true, and would have started the program.
    EXPECT_FALSE(EvaluateContentFilterConditions(conn_, noBrackets, record));
    EXPECT_FALSE(Ran("c1"));
    // The record holds the address of the caller's list and no copy, so the list has to outlive
    // the use of the record.
    EXPECT_EQ(record.Conditions, &noBrackets);

    // (A & B) | C with A false: every condition runs and the expression is true.
    TContentFilterConditions bracketed = {Cond(sreObsolete, false, 1, 0), Marker("b2", true),
                                          Marker("c2", true)};
    bracketed[1].IsAnd = true;
    bracketed[1].BracketsRight = 1;
    // With brackets there is no early exit: the second program runs although the first condition
    // already made its AND false.
    EXPECT_TRUE(EvaluateContentFilterConditions(conn_, bracketed, record));
    EXPECT_TRUE(Ran("b2"));
    EXPECT_TRUE(Ran("c2"));

    struct Case {
        TContentFilterConditions list;
        bool expected;
    };
    // Inversion is applied by the list evaluation only, so this condition is tested as a list of
    // one.
    TContentFilterCondition notAll = Cond(sreAll);
    notAll.LogicalNot = true;
    // The last two cases tell the grouping rules apart. If AND bound tighter than OR, the fifth
    // would be true OR (false AND false), which is true, but false is expected. The sixth is true
    // AND (false OR true), hence true, whereas without its brackets the failed AND would make it
    // false.
    const Case cases[] = {
        {{Cond(sreAll)}, true},
        {{notAll}, false},
        {{Cond(sreObsolete), Cond(sreAll)}, true},
        {{Cond(sreAll), Cond(sreObsolete, true)}, false},
        // Equal weight: true | false & false is (true | false) & false.
        {{Cond(sreAll, false, 1), Cond(sreObsolete, false), Cond(sreObsolete, true, 0, 1)}, false},
        {{Cond(sreAll), Cond(sreObsolete, true, 1), Cond(sreAll, false, 0, 1)}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(EvaluateContentFilterConditions(conn_, cases[i].list, record), cases[i].expected)
            << i;
    }
}

TEST_F(ConditionTest, Comparisons) {
    struct Case {
        TContainType type;
        const char* value;
        const char* text;
        std::uint8_t flags;
        bool expected;
    };
    // The file comparisons name their word list relative to the configuration folder, so it has to
    // exist there before the table runs.
    WriteRaw(inst_.Config("words.dat"), "viagra\r\ncasino\r\n");
    // The "aa" case needs the end of the text compared, since a search for the first match in
    // "aaa" stops at position 0. The "aaaa" case has a value longer than the text and must simply
    // fail. As a whole word, "cash" fails in "cashback" because a letter follows, but holds in
    // "get cash!". Stripping tags turns the HTML sample into "cheap pills", while with tags kept
    // "<b>" stands between the two words.
    const Case cases[] = {
        {ctIs, "Hello", "hello", 0, true},
        {ctIs, "Hello", "hello", cfMatchCase, false},
        {ctIsNot, "Hello", "hello", 0, false},
        {ctStart, "he", "Hello", 0, true},
        {ctNoStart, "ll", "Hello", 0, true},
        {ctEnd, "aa", "aaa", 0, true},
        {ctEnd, "aaaa", "aaa", 0, false},
        {ctNoEnd, "lo", "Hello", 0, false},
        {ctContain, "cash", "Free CASH now", 0, true},
        {ctContain, "cash", "cashback", cfWholeWord, false},
        {ctContain, "cash", "get cash!", cfWholeWord, true},
        {ctNoContain, "cash", "nothing", 0, true},
        {ctContainList, "foo; bar ;baz", "a BAR b", 0, true},
        {ctContainList, "foo;baz", "a bar b", 0, false},
        {ctNoContainList, "foo;bar", "a bar b", 0, false},
        {ctRegEx, "^fr.e\\s+\\d+", "FREE 100 coins", 0, true},
        {ctRegEx, "^fr.e\\s+\\d+", "FREE 100 coins", cfMatchCase, false},
        {ctNoRegEx, "x{3}", "axxxb", 0, false},
        {ctContain, "cheap pills", "<p>cheap <b>pills</b></p>", cfStripHtml, true},
        {ctContain, "cheap pills", "<p>cheap <b>pills</b></p>", 0, false},
        {ctContainFile, "words.dat", "Best CASINO here", 0, true},
        {ctNoContainFile, "words.dat", "Best CASINO here", 0, false},
        {ctNoContainFile, "words.dat", "plain text", 0, true},
    };
    for (const Case& c : cases) {
        // The comparison takes its value by non-const reference, so each case gets a string of its
        // own and cannot disturb the table.
        std::string value = c.value;
        EXPECT_EQ(CompareConditionText(c.type, value, c.text, c.flags, true), c.expected)
            << int(c.type) << " " << c.value << " / " << c.text;
    }
    // Only the first item ends in "x.test>", so the same test holds for any item and fails for all
    // items.
    const std::vector<std::string> items = {"<a@x.test>", "<b@y.test>"};
    EXPECT_TRUE(CompareConditionList(ctEnd, "x.test>", items, cfAnyItem, true));
    EXPECT_FALSE(CompareConditionList(ctEnd, "x.test>", items, cfAllItems, true));
    EXPECT_TRUE(CompareConditionList(ctContain, ".test", items, cfAllItems, true));
    EXPECT_TRUE(CompareConditionList(ctContain, "z", {}, cfAllItems, true));
    EXPECT_FALSE(CompareConditionList(ctContain, "z", {}, cfAnyItem, true));
}

// pcre2grep judges each pattern on each line as the regular-expression
// conditions do (caseless unless the case must match).
TEST_F(ConditionTest, RegularExpressionsAgreeWithPcre2grep) {
    // A machine without the tool skips the test, as there is then nothing to compare with.
    if (!std::filesystem::exists("/usr/bin/pcre2grep")) GTEST_SKIP() << "pcre2grep missing";
    ASSERT_TRUE(LoadPCRE());
    const std::vector<std::string> patterns = {"^sub(ject)?:\\s*win", "\\bv[i1]agra\\b",
                                               "(?:\\d{3}-){2}\\d{4}", "[^\\x00-\\x7f]",
                                               "free\\s+(money|cash)$"};
    const std::vector<std::string> lines = {"Subject: WIN a prize",
                                            "cheap v1agra today",
                                            "call 555-123-4567 now",
                                            "plain ascii line",
                                            "caf\xc3\xa9 au lait",
                                            "get FREE   cash",
                                            "viagra2000"};
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    WriteRaw(inst_.Root() + "lines.txt", text);
    // Both passes matter: with case kept, the "sub" and "free" patterns match none of the lines,
    // while without it they match the first and the sixth.
    for (const bool matchCase : {false, true}) {
        for (const std::string& p : patterns) {
            const std::string out = testing::ToolOutput(
                std::string("pcre2grep -n ") + (matchCase ? "" : "-i ") + "-e " +
                testing::ShellQuote(p) + " " + testing::ShellQuote(inst_.Root() + "lines.txt"));
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // With -n each matching line is printed as its number, a colon and the text. The
                // number counts only at the start of the output or after a line break, so digits
                // and colons inside a message line are not mistaken for it. The word pattern for
                // "v1agra", for instance, prints "2:cheap v1agra today", which marks index 1.
                const bool peer = out.find(std::to_string(i + 1) + ":") == 0 ||
                                  out.find("\n" + std::to_string(i + 1) + ":") != std::string::npos;
                std::string value = p;
                EXPECT_EQ(CompareConditionText(ctRegEx, value, lines[i],
                                               matchCase ? cfMatchCase : 0, true),
                          peer)
                    << p << " on " << lines[i];
            }
        }
    }
}

TEST_F(ConditionTest, HeaderKindsAndMessageFacts) {
    // The header holds the awkward forms on purpose: a comma and a semicolon inside quoted names,
    // which must not split an address list, an encoded subject that is compared as UTF-8 text, and
    // a folded line that must read as "marked continued".
    WriteRaw(file_,
             "From: \"Doe, John\" <john@remote.test>\r\n"
             "To: a@x.test, \"B; Person\" <b@x.test>\r\n"
             "Cc: c@x.test\r\n"
             "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"
             "X-Priority: 1\r\n"
             "X-Custom-Tag: marked\r\n"
             " continued\r\n"
             "Content-Type: text/plain; charset=iso-8859-2\r\n"
             "\r\n"
             "body\r\n");
    conn_.MessageSize = 1000;
    conn_.SpamScore = 500;
    conn_.Authenticated = true;
    struct Case {
        TContentFilterCondition condition;
        bool expected;
    };
    // The To header gives two items, a bare address and a named one in brackets. Both contain
    // "x.test", so that holds for all items; only the second ends in "x.test>" and only the first
    // starts with "a@", so those fail for all items, and "a@" holds for any item. The message size
    // of 1000 meets htSizeLower with the value 1000, so equality counts there.
    const Case cases[] = {
        {Header(htFrom, ctContain, "doe, john"), true},
        {Header(htSubject, ctIs, "Grüße aus Köln"), true},
        {Header(htTo, ctContain, "x.test", cfAllItems), true},
        {Header(htTo, ctEnd, "x.test>", cfAllItems), false},
        {Header(htTo, ctStart, "a@", cfAllItems), false},
        {Header(htTo, ctStart, "a@", cfAnyItem), true},
        {Header(htCc, ctIs, "c@x.test"), true},
        {Header(htPriority, ctIs, "1"), true},
        {Header(htCustom, ctIs, "X-Custom-Tag: marked continued"), true},
        {Header(htCustom, ctContain, "no colon"), false},
        {Header(htAny, ctContain, "x-custom-tag: marked continued"), true},
        {Header(htRecipient, ctIs, "a@x.test"), false},  // two recipients: empty text
        {Header(htRecipient, ctIsNot, "a@x.test"), true},
        {Header(htRecipient, ctIs, "b@x.test", cfAnyItem), false},  // items keep brackets
        {Header(htRecipient, ctIs, "<b@x.test>", cfAnyItem), true},
        {Header(htSender, ctIs, "sender@remote.test"), true},
        {Header(htBcc, ctContain, "<b@x.test>;"), true},
        {Header(htHostName, ctEnd, ".remote.test"), true},
        {Header(htIP, ctIs, "192.0.2.0/24;10.0.0.1"), true},
        {Header(htIP, ctIsNot, "198.51.100.*"), true},
        {Header(htHasCharset, ctIs, "iso-8859-2"), true},
        {Header(htSizeLower, ctIs, "1000"), true},
        {Header(htSizeGreater, ctIs, "1001"), false},
        {Header(htSizeGreater, ctIsNot, "1001"), true},
        {Header(htScore, ctIs, "500"), true},
        {Header(htScore, ctIs, "-500"), true},
        {Header(htScore, ctIs, "501"), false},
        {Header(htSMTPAuth, ctIs, ""), true},
        {Header(htLocalIP, ctIs, ""), false},
        {Header(htAll, ctIsNot, ""), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Eval(cases[i].condition), cases[i].expected) << i;

    // Unlike htSizeLower, this kind excludes equality: 1000 is not smaller than 1000, but it is
    // smaller than 1001.
    TContentFilterCondition smaller = Cond(sreMessageSize);
    smaller.MessageSizeSmaller = true;
    smaller.MessageSize = 1000;
    EXPECT_FALSE(Eval(smaller)) << "strictly smaller";
    smaller.MessageSize = 1001;
    EXPECT_TRUE(Eval(smaller));
    TContentFilterCondition av = Header(htAVChecked, ctIs, "");
    EXPECT_FALSE(Eval(av));
    conn_.AVStatus = 1;
    EXPECT_TRUE(Eval(av));
    // For htAVChecked these bits have their own meaning and 4 is not the whole-word option. Status
    // 1 satisfied the condition without options but does not meet option 4; status 5, which
    // includes that bit, does.
    av.CaseFlags = 4;
    EXPECT_FALSE(Eval(av));
    conn_.AVStatus = 5;
    EXPECT_TRUE(Eval(av));
}

// A message made by python3's email package: a base64 text part whose
// phrase crosses an encoded line, a quoted-printable HTML part, a named
// attachment, a plain part with a uuencoded block, and an attached message.
const char* kMimeScript = R"PY(
import sys, email.policy
from email.message import EmailMessage
m = EmailMessage(policy=email.policy.SMTP)
m['From'] = 'a@x.test'
m['To'] = 'b@x.test'
m['Subject'] = 'mixed'
m.set_content('A' * 50 + ' magic words appear here ' + 'B' * 40 + '\n', cte='base64')
m.add_alternative('<p>Buy <b>cheap</b> pills</p>\n<p>' + 'x' * 80 + ' caf\u00e9</p>\n',
                  subtype='html', cte='quoted-printable')
m.make_mixed()
m.add_attachment(b'%PDF-1.4 secret-inside-attachment', maintype='application',
                 subtype='octet-stream', filename='Report.PDF')
uu = EmailMessage(policy=email.policy.SMTP)
uu.set_content('see below\n\nbegin 644 tool.exe\n#86)C\n`\nend\n\nafter the block\n')
m.attach(uu)
inner = EmailMessage(policy=email.policy.SMTP)
inner['Subject'] = 'inner'
inner.set_content('inner text line\n')
m.add_attachment(inner)
open(sys.argv[1], 'wb').write(m.as_bytes())
)PY";

// One record serves a message through many conditions and filters; its
// header fields follow the file when the file changes between filter
// lists, under an external program, or by an attachment edit.
TEST_F(ConditionTest, RecordHeaderFollowsTheFile) {
    WriteRaw(file_, "Subject: old\r\nFrom: a@remote.test\r\n\r\nbody\r\n");
    // One record is shared by all the steps below, because a fresh one for each call could never
    // show an outdated header.
    TContentFilterRecord record;
    EXPECT_TRUE(EvaluateContentFilterCondition(conn_, Header(htSubject, ctIs, "old"), record));
    EXPECT_TRUE(
        EvaluateContentFilterCondition(conn_, Header(htFrom, ctIs, "a@remote.test"), record));
    // The file changes without the record being told. Header lines kept from the two calls above
    // would still answer "old", so the list evaluation has to notice or reread by itself.
    WriteRaw(file_, "Subject: new\r\n\r\nbody\r\n");
    EXPECT_TRUE(EvaluateContentFilterConditions(conn_, {Header(htSubject, ctIs, "new")}, record));

    // A program condition that rewrites the message between two header tests.
    const std::string script = inst_.Root() + "rewrite.sh";
    // The script overwrites the message named by its argument, and printf turns the escapes into
    // real line ends. Exit code 1 makes the condition true, so the AND chain goes on to the header
    // test after it.
    WriteRaw(script, "#!/bin/sh\nprintf 'Subject: rewritten\\r\\n\\r\\n' > \"$1\"\nexit 1\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    TContentFilterCondition program = Cond(sreExecutable, true);
    program.MessageSize = eftExecutable;
    program.Contain = script + " " + file_ + " |";
    TContentFilterCondition after = Header(htSubject, ctIs, "rewritten");
    after.IsAnd = true;
    // The first condition makes the record read the header with "new", then the program replaces
    // the file. The list is true only if the third condition sees the rewritten subject rather
    // than the lines just read.
    EXPECT_TRUE(EvaluateContentFilterConditions(
        conn_, {Header(htSubject, ctIs, "new"), program, after}, record));

    // Another message file in the same record.
    const std::string other = inst_.Mail("other.tmp");
    WriteRaw(other, "Subject: second\r\n\r\n");
    // The record still holds lines of the first file, and this goes through the single-condition
    // call, so the change of file name alone must cause a new read.
    conn_.FileName = other;
    EXPECT_TRUE(EvaluateContentFilterCondition(conn_, Header(htSubject, ctIs, "second"), record));
    ClearContentFilterRecord(record);
    EXPECT_TRUE(record.HeaderLines.empty());
}

TEST_F(ConditionTest, BodyScanAcrossMimeParts) {
    testing::RunPython(kMimeScript, {file_});
    // Stops the test if no message was made. With a missing file the negative conditions would
    // still hold from their start values and blur the result.
    ASSERT_TRUE(std::filesystem::exists(file_));
    // The first phrase is placed to be cut by the encoding: 50 letters and " magic " make 57
    // bytes, exactly one 76-character base64 line, so "words" begins on the next one. It is found
    // only if decoded text is joined across encoded lines.
    TContentFilterConditions list = {
        Header(htBody, ctContain, "magic words"),                   // 0 across base64 lines
        Header(htBody, ctContain, "buy cheap pills", cfStripHtml),  // 1 HTML without tags
        Header(htBody, ctContain, "buy cheap pills"),               // 2 tags kept: no match
        Header(htBody, ctContain, "café"),                          // 3 QP decoded to UTF-8
        Header(htAttachment, ctEnd, ".pdf"),                        // 4 name, any case
        Header(htBody, ctContain, "secret-inside"),                 // 5 attachment is no body
        Header(htAttachment, ctIs, "tool.exe"),                     // 6 uuencoded block name
        Header(htBody, ctContain, "inner text"),                    // 7 attached message
        Header(htBody, ctNoContain, "unsubscribe"),                 // 8 negative holds
        Header(htBody, ctNoContain, "after the block"),             // 9 negative fails
        Header(htHasAttachment, ctIs, ""),                          // 10
        Header(htBodyA, ctRegEx, "appear\\s+here"),                 // 11
    };
    const bool expected[] = {true, true, false, true,  true, false,
                             true, true, true,  false, true, true};
    TContentFilterRecord record;
    // The single-condition call does not set this pointer, so it is set before the first
    // evaluation. The keys of all twelve conditions are collected from it then, and one left out
    // could not be scanned for later.
    record.Conditions = &list;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(EvaluateContentFilterCondition(conn_, list[i], record), expected[i]) << i;
        // Once scanned, the answers come from the keys: the file is not read again.
        if (i == 0) std::filesystem::remove(file_);
    }
    EXPECT_TRUE(record.Prepared);
    EXPECT_GE(record.TextParts, 2);
    EXPECT_EQ(record.HtmlParts, 1);
    // A condition the record has no key for answers its start value.
    THeaderType ht = htBody;
    TContainType ct = ctContain;
    // The scan is already done and is not repeated for a new value, so the answer says nothing
    // about the message: false for a positive comparison, true for a negative one.
    EXPECT_FALSE(EvaluateMessageCondition(conn_, ht, ct, 0, "not keyed", record));
    ct = ctNoContain;
    EXPECT_TRUE(EvaluateMessageCondition(conn_, ht, ct, 0, "not keyed", record));
}

TEST_F(ConditionTest, UnreadableMessageKeepsStartValues) {
    // With no line read, nothing can change a running result, so each condition answers the value
    // it started with.
    conn_.FileName = inst_.Mail("missing.tmp");
    TContentFilterConditions list = {Header(htBody, ctNoContain, "x"),
                                     Header(htBody, ctContain, "x"),
                                     Header(htBody, ctNoContainFile, "words.dat")};
    TContentFilterRecord record;
    record.Conditions = &list;
    EXPECT_TRUE(EvaluateContentFilterCondition(conn_, list[0], record));
    EXPECT_FALSE(EvaluateContentFilterCondition(conn_, list[1], record));
    EXPECT_TRUE(EvaluateContentFilterCondition(conn_, list[2], record));

    // Keys: result byte, kind, comparison and options between ';', the
    // value and byte 255.
    EXPECT_EQ(MakeBodyConditionKey(htBody, ctNoContain, "ab", 0),
              std::string("\x01;\x06;\x05;\x00;ab\xff", 11));
    // The length is given because a key may hold zero bytes, at which a plain literal would end.
    // It counts 11: four control bytes, four separators, "ab" and the terminator. With cfAllItems
    // even a positive comparison starts at 1, since it holds until one item fails.
    EXPECT_EQ(MakeBodyConditionKey(htBody, ctContain, "ab", cfAllItems),
              std::string("\x01;\x06;\x04;\x08;ab\xff", 11));
    // With cfAnyItem a negative comparison starts at 0, because one item must first be found that
    // satisfies it.
    EXPECT_EQ(MakeBodyConditionKey(htBody, ctNoContain, "ab", cfAnyItem),
              std::string("\x00;\x06;\x05;\x10;ab\xff", 11));
    // A header kind that the scan does not answer gives no key at all.
    EXPECT_EQ(MakeBodyConditionKey(htSubject, ctIs, "ab", 0), "");
}

// The 42-byte window as python3's struct packs it.
TEST_F(ConditionTest, TimeWindow) {
    // The '<' in the format switches off padding, which matches the packed structure: 1 + 7 + 1 +
    // 16 + 1 + 16 = 42 bytes. The arguments follow the field order, with the days as seven digits
    // from Sunday.
    const char* script = R"PY(
import base64, struct, sys
days = [c == '1' for c in sys.argv[1]]
rec = struct.pack('<?7??dd?dd', sys.argv[2] == '1', *days, sys.argv[3] == '1',
                  float(sys.argv[4]), float(sys.argv[5]), sys.argv[6] == '1',
                  float(sys.argv[7]), float(sys.argv[8]))
assert len(rec) == 42
print(base64.b64encode(rec).decode())
)PY";
    auto window = [&](const std::vector<std::string>& args) {
        return testing::OutputLines(testing::RunPython(script, args)).at(0);
    };
    // The window runs from 22:00 (about 0.9167 of a day) to 06:00 (0.25). Its start lies after its
    // end, so it spans midnight: 23:30 and 05:00 are inside, noon is outside.
    const std::string night = window({"0000000", "0", "1", "0.9166666667", "0.25", "0", "0", "0"});
    // 42 bytes are 14 groups of three, which base64 writes as 56 characters without padding.
    ASSERT_EQ(night.size(), 56u);
    const TDateTime day = EncodeDate(2024, 1, 5);  // a Friday
    EXPECT_TRUE(EvaluateTimeConditionAt(night, day + 23.5 / 24));
    EXPECT_TRUE(EvaluateTimeConditionAt(night, day + 5.0 / 24));
    EXPECT_FALSE(EvaluateTimeConditionAt(night, day + 0.5));

    // The sixth digit is Friday, counted from Sunday. The date range ends on that same day, and
    // 0.3 of a day later still counts as inside, so the end date covers its whole day.
    const std::string friday =
        window({"0000010", "1", "0", "0", "0", "1", std::to_string(day - 1), std::to_string(day)});
    EXPECT_TRUE(EvaluateTimeConditionAt(friday, day + 0.3));
    EXPECT_FALSE(EvaluateTimeConditionAt(friday, day + 1.3)) << "Saturday, and after the range";
    // A window with no part switched on places no limit and is true at any time.
    EXPECT_TRUE(
        EvaluateTimeConditionAt(window({"0000000", "0", "0", "0", "0", "0", "0", "0"}), day));

    std::string text = night;
    TContentFilterTimeCondition tc;
    ConvertTimeCondition(text, tc, true);
    EXPECT_TRUE(tc.UseTime);
    EXPECT_NEAR(tc.TimeTo, 0.25, 1e-9);
    std::string again;
    ConvertTimeCondition(again, tc, false);
    EXPECT_EQ(again, night);
    // The structure still holds the night window here, so the cleared flags show that decoding
    // zero-fills it first and leaves nothing from earlier use.
    ConvertTimeCondition(text = "!!", tc, true);  // junk decodes to zeros
    EXPECT_FALSE(tc.UseDays || tc.UseTime || tc.UseDate);
}

// An external program in a folder whose name holds blanks and shell
// characters; message values reach it as single arguments.
TEST_F(ConditionTest, ExternalProgramGetsValuesAsArguments) {
    const std::string folder = inst_.Root() + "dir with $(x) ; & 'q'";
    std::filesystem::create_directories(folder);
    const std::string script = folder + "/dump args.sh";
    const std::string out = inst_.Root() + "args.txt";
    // Each argument is printed in brackets on its own line, so a value split in two or joined to
    // its neighbour would show. The output is overwritten, so each run shows only its own
    // arguments, and exit code 3 makes the condition true.
    WriteRaw(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" + out +
                         "\"\nexit 3\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    WriteRaw(file_, "Subject: $(touch pwned); rm -rf x 'a b' \"c\" `id`\r\n\r\nbody\r\n");

    TContentFilterCondition c = Cond(sreExecutable);
    c.MessageSize = eftExecutable;
    // The program path is quoted because its folder and name contain blanks. The subject is
    // inserted in the middle of an argument, where its blanks and quotes must stay data and not
    // split or end that argument.
    c.Contain = "\"" + script + "\" --subject=%%subject%% \"two words\" %%sender%%";
    // The log checks below look for the command and its exit code, so the SMTP log level is raised
    // before the program runs.
    MailServer().Config.C_System_Log_Services_SMTP = ltDebug;
    EXPECT_TRUE(Eval(c)) << "exit code 3";
    std::string logs;
    std::error_code ec;
    // With the error code, a missing log folder gives an empty loop instead of an exception, and
    // the checks below then fail with an empty text.
    for (const auto& e : std::filesystem::recursive_directory_iterator(inst_.Root() + "logs", ec))
        if (e.is_regular_file()) logs += ReadRaw(e.path());
    EXPECT_NE(logs.find("Executable " + script + " --subject="), std::string::npos) << logs;
    EXPECT_NE(logs.find("Success [3]"), std::string::npos) << logs;
    EXPECT_EQ(ReadRaw(out),
              "[--subject=$(touch pwned); rm -rf x 'a b' \"c\" `id`]\n[two words]\n"
              "[<sender@remote.test>]\n");
    EXPECT_FALSE(std::filesystem::exists(inst_.Root() + "pwned"));

    // Without a placeholder the message file is the last argument.
    c.Contain = "\"" + script + "\" -v";
    EXPECT_TRUE(Eval(c));
    EXPECT_EQ(ReadRaw(out), "[-v]\n[" + file_ + "]\n");
    // A command with '|' runs the part before it.
    c.Contain = "\"" + script + "\" only | ignored";
    EXPECT_TRUE(Eval(c));
    EXPECT_EQ(ReadRaw(out), "[only]\n");
    // A program that cannot start, and one that exits 0.
    c.Contain = inst_.Root() + "no-such-program";
    EXPECT_FALSE(Eval(c));
    c.Contain = "/bin/true";
    EXPECT_FALSE(Eval(c));
}

TEST_F(ConditionTest, DatabaseConditionKeepsValuesLiteral) {
    DatabaseLoadHook().Set([] { return true; });
    DBCloseAllConnections();
    // The connection text names just "cf.db", which is found relative to this folder.
    DBSetInstallFolder(inst_.Root());
    const std::string db = inst_.Root() + "cf.db";
    // Uses the separate sqlite3 program, so the table is filled and counted without the layer
    // under test. Error output is merged in and would therefore spoil the comparison of the count.
    auto shell = [&](const std::string& sql) {
        return testing::ToolOutput("sqlite3 " + testing::ShellQuote(db) + " " +
                                   testing::ShellQuote(sql) + " 2>&1");
    };
    shell(
        "CREATE TABLE senders (addr VARCHAR(200));"
        "INSERT INTO senders VALUES ('<ok@remote.test>'), ('x'), ('it''s <q@r.test> \\');");
    struct Case {
        const char* sender;
        const char* sql;
        bool expected;
    };
    // A sender with quotes must be compared as one whole string, so it matches no row. The
    // unquoted placeholder must become a literal of its own: pasted in raw, "1 OR 1=1" would match
    // every row. In the LIKE case the underscores belong to the configured text and stay
    // wildcards, the first standing for the quote and the last two for the blank and the
    // backslash.
    const Case cases[] = {
        {"<ok@remote.test>", "SELECT 1 FROM senders WHERE addr = '%%sender%%'", true},
        {"<nobody@remote.test>", "SELECT 1 FROM senders WHERE addr = '%%sender%%'", false},
        {"<x' OR '1'='1@r.test>", "SELECT 1 FROM senders WHERE addr = '%%sender%%'", false},
        {"<a'; DELETE FROM senders; --@r.test>", "SELECT 1 FROM senders WHERE addr = '%%sender%%'",
         false},
        {"<a\\' OR 1=1 --@r.test>", "SELECT 1 FROM senders WHERE addr = '%%sender%%'", false},
        {"x", "SELECT 1 FROM senders WHERE addr = %%sender%%", true},  // quoted on its own
        {"1 OR 1=1", "SELECT 1 FROM senders WHERE addr = %%sender%%", false},
        // Text around the value inside the configured literal keeps its meaning.
        {"<q@r.test>", "SELECT 1 FROM senders WHERE addr = 'it''s %%sender%% \\'", true},
        {"<q@r.test>", "SELECT 1 FROM senders WHERE addr LIKE 'it_s %%sender%%__'", true},
        {"<q@r.test>", "SELECT 1 FROM senders WHERE addr = 'its %%sender%% \\'", false},
        {"<ok@remote.test>", "SELECT broken FROM", false},
    };
    for (const Case& c : cases) {
        conn_.MailFrom = c.sender;
        EXPECT_EQ(RunDatabaseCondition(conn_, "cf.db;;;;;3", c.sql, true), c.expected) << c.sender;
    }
    // The count is still the three rows inserted, so the DELETE carried in one sender did not run.
    EXPECT_EQ(shell("SELECT COUNT(*) FROM senders;"), "3\n") << "no value ran as SQL";
    TContentFilterCondition c = Cond(sreDB);
    // For this kind Contain holds the connection and DummyString the statement.
    c.Contain = "cf.db;;;;;3";
    c.DummyString = "SELECT 1 FROM senders WHERE addr = 'x'";
    EXPECT_TRUE(Eval(c));
    // The hook, folder and connections are not owned by the fixture, so they are reset here before
    // the installation folder goes away. The checks above are EXPECTs, which let a failing test
    // run on to this point.
    DBCloseAllConnections();
    DBSetInstallFolder("");
    ResetDatabaseLayer();
}

}  // namespace
}  // namespace corvane
