#include "mail/rules/RuleConversion.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/contentfilter/ContentFilterStorage.h"
#include "platform/mime/HtmlText.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

TContentFilterItem Convert(std::string_view line, bool folderUTF7 = false) {
    BWActionType section = aatReject;
    TContentFilterItem item;
    RuleLineToContentFilter(line, section, item, folderUTF7);
    return item;
}

// Lines that come back from a filter exactly as they went in.
TEST(RuleConversionTest, LinesSurviveTheRoundTrip) {
    const char* lines[] = {
        "0(T=Blocked,C):S~casino;poker",
        "H!~Subject: offer",
        "D!=",
        "L=1000",
        "G=2048",
        "C=-500",
        "C=250",
        "3:S=a@b.c{(0)=&}H!~Subject: hello",
        "1:R{x@y{(0)=|}I=10.0.0.1{(0)=&}B$%~word",
        "2:A^.*\\.exe$",
        "0:H~X-Spam-Flag: YES",
        "5(X,T=Quarantine%20it,E,Y=3,G=5):M=",
        "1:N=3;list@x",
        "4(O=Junk,P=Archive):S}@spam.example",
        "0(H=X-Rule%3A%20hit):Y&groups.dat",
        "1:user@example.com",
        "0:[friends]",
        "4(X):",
        "1",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // "H!~Subject" etc. carry no digit: they are read in the default
        // (rejecting) section and come back with its digit.
        std::string expected = line;
        if (expected[0] < '0' || expected[0] > '5') expected = "0:" + expected;
        EXPECT_EQ(ContentFilterToRuleLine(Convert(line), false), expected);
    }
}

TEST(RuleConversionTest, FiltersFromLines) {
    TContentFilterItem f = Convert("0(T=Blocked,C):S~casino;poker");
    EXPECT_TRUE(f.Active);
    EXPECT_EQ(f.Title, "Blocked");
    EXPECT_TRUE(f.Actions.Reject);
    EXPECT_TRUE(f.Actions.Continue);  // STOP clear
    ASSERT_EQ(f.Conditions.size(), 1u);
    EXPECT_EQ(f.Conditions[0].Expression, sreHeader);
    EXPECT_EQ(f.Conditions[0].HeaderType, htSender);
    EXPECT_EQ(f.Conditions[0].ContainType, ctContainList);
    EXPECT_EQ(f.Conditions[0].Contain, "casino;poker");
    EXPECT_TRUE(f.Conditions[0].IsAnd);

    struct Case {
        const char* line;
        TContentExpression expression;
        THeaderType kind;
        TContainType comparison;
        const char* contain;
        bool logicalNot;
        bool smaller;
        std::int32_t size;
    };
    const Case cases[] = {
        {"H!~Subject: offer", sreHeader, htSubject, ctNoContainList, "offer", false, false, 0},
        {"H=x-priority: 1", sreHeader, htPriority, ctIs, "1", false, false, 0},
        {"H~X-Other: v", sreHeader, htCustom, ctContainList, "X-Other: v", false, false, 0},
        {"S!{bad", sreHeader, htSender, ctNoStart, "bad", false, false, 0},
        {"D!=", sreHeader, htHasAttachment, ctIs, "", true, false, 0},
        {"T!=", sreHeader, htSMTPAuth, ctIs, "", true, false, 0},
        {"L=1000", sreMessageSize, htSizeLower, ctIs, "1000", false, true, 1000},
        {"G=99", sreMessageSize, htSizeGreater, ctIs, "99", false, false, 99},
        {"C=-500", sreSpamScore, htScore, ctIs, "-500", false, true, 500},
        {"N=6;a@b;c@d", sreSenderRecipient, htSenderRecipient, ctIs, "a@b;c@d", false, false, 6},
        {"F=AAAA", sreTime, htTimeCondition, ctIs, "AAAA", false, false, 0},
        {"S!a", sreHeader, htSender, ctNoContainList, "", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TContentFilterItem item = Convert(c.line);
        ASSERT_EQ(item.Conditions.size(), 1u);
        const TContentFilterCondition& k = item.Conditions[0];
        EXPECT_EQ(k.Expression, c.expression);
        EXPECT_EQ(k.HeaderType, c.kind);
        EXPECT_EQ(k.ContainType, c.comparison);
        EXPECT_EQ(k.Contain, c.contain);
        EXPECT_EQ(k.LogicalNot, c.logicalNot);
        EXPECT_EQ(k.MessageSizeSmaller, c.smaller);
        EXPECT_EQ(+k.MessageSize, c.size);
    }

    // A compound: each condition gets the connector before it.
    f = Convert("3:S=a@b{(0)=|}R~c{(0)=&}B~d");
    ASSERT_EQ(f.Conditions.size(), 3u);
    EXPECT_TRUE(f.Conditions[0].IsAnd);
    EXPECT_FALSE(f.Conditions[1].IsAnd);
    EXPECT_TRUE(f.Conditions[2].IsAnd);
    EXPECT_EQ(f.Conditions[2].Contain, "d");
    EXPECT_EQ(f.Actions.MarkSpam, 1);

    // A pattern rule is one htIPSender condition.
    f = Convert("1:*@friends.example");
    ASSERT_EQ(f.Conditions.size(), 1u);
    EXPECT_EQ(f.Conditions[0].HeaderType, htIPSender);
    EXPECT_EQ(f.Conditions[0].Contain, "*@friends.example");
    EXPECT_TRUE(f.Actions.Accept);
}

// Without a digit a line takes the action of the section it stands in;
// the converted line writes that action out, so the rule keeps it.
TEST(RuleConversionTest, SectionActionsAreWrittenIntoEachLine) {
    const std::string text =
        "spammer@example.com\r\n"
        "1\r\n"
        "friend@example.com\r\n"
        "S~newsletter # a comment\r\n"
        "\r\n"
        "3\r\n"
        "*.casino.example\r\n"
        "H#~Subject: offer\r\n";
    const std::string back = ContentXMLToRuleLines(RuleLinesToContentXML(text, false), false);
    EXPECT_EQ(back,
              "0:spammer@example.com\r\n"
              "1\r\n"
              "1:friend@example.com\r\n"
              "1:S~newsletter # a comment\r\n"
              "4(X):\r\n"
              "3\r\n"
              "3:*.casino.example\r\n"
              "3:H#~Subject: offer\r\n");
}

TEST(RuleConversionTest, MessageItemsAndForwards) {
    const std::string message =
        "From: rules@x\r\nTo: boss@x\r\nSubject: Caught\r\n\r\nA message was caught.\r\n";
    TContentFilterItem f = Convert("4(M=" + URLEncode(message) + ",F=boss%40x,C):S~x");
    EXPECT_TRUE(f.Actions.SendMessage);
    EXPECT_EQ(f.Actions.SendFrom, "rules@x");
    EXPECT_EQ(f.Actions.SendTo, "boss@x");
    EXPECT_EQ(f.Actions.SendSubject, "Caught");
    EXPECT_EQ(f.Actions.SendMessageText, "A message was caught.");
    EXPECT_EQ(f.Actions.Forward, "");  // the same as TO
    // Back: the message first, then the forward taken from TO.
    const std::string line = ContentFilterToRuleLine(f, false);
    EXPECT_EQ(line, "4(C,M=" + URLEncode(message) + ",F=boss%40x):S~x");
    // An M item without an F item is dropped.
    EXPECT_FALSE(Convert("4(M=" + URLEncode(message) + "):S~x").Actions.SendMessage);
    // A message to nobody forwards to ";".
    f = Convert("4(M=" + URLEncode("Subject: s\r\n\r\nbody") + ",F=%3B):S~x");
    EXPECT_TRUE(f.Actions.SendMessage);
    EXPECT_EQ(f.Actions.Forward, "");
    EXPECT_NE(ContentFilterToRuleLine(f, false).find(",F=%3B)"), std::string::npos);
}

TEST(RuleConversionTest, FilterDetailsALineCannotHold) {
    TContentFilterItem f;
    f.Active = true;
    f.Actions.Accept = true;
    TContentFilterCondition c;
    c.IsAnd = true;
    c.BracketsLeft = 1;
    c.BracketsRight = 1;
    c.HeaderType = htSender;
    c.ContainType = ctContainList;
    c.CaseFlags = cfAllItems | cfMatchCase;
    c.Contain = "a";
    f.Conditions.push_back(c);
    EXPECT_EQ(ContentFilterToRuleLine(f, false), "1:S$~a");
    // An htIPSender condition makes the line a pattern line.
    TContentFilterCondition p;
    p.HeaderType = htIPSender;
    p.Contain = "10.0.0.0/8";
    f.Conditions.push_back(p);
    f.Title = "Net";
    EXPECT_EQ(ContentFilterToRuleLine(f, false), "1(T=Net):10.0.0.0/8");
}

TEST(RuleConversionTest, FolderNamesInModifiedUTF7) {
    const TContentFilterItem f = Convert("4(O=Entw%26APw-rfe,P=Gel%26APY-scht):S~x", true);
    EXPECT_EQ(f.Actions.MoveToFolder, "Entw\xC3\xBCrfe");
    EXPECT_EQ(f.Actions.CopyToFolder, "Gel\xC3\xB6scht");
    EXPECT_EQ(ContentFilterToRuleLine(f, true), "4(O=Entw%26APw-rfe,P=Gel%26APY-scht):S~x");
    // Without the flag the names stay as written.
    EXPECT_EQ(Convert("4(O=Entw%26APw-rfe):S~x", false).Actions.MoveToFolder, "Entw&APw-rfe");
}

TEST(RuleConversionTest, ConvertedXMLIsWellFormedForAPeer) {
    testing::TempDir dir;
    const std::string xml = RuleLinesToContentXML(
        "0(T=%3Cweird%3E%20%26%20title,H=X-A%3A%201%0D%0AX-B%3A%202):S~a&b\n\n1:x@y\n", false);
    const std::string file = testing::WriteTestFile(dir, "rules.xml", xml);
    int code = -1;
    testing::ToolOutput("xmllint --noout " + testing::ShellQuote(file), &code);
    EXPECT_EQ(code, 0);
    const std::string out = testing::RunPython(dir, R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for f in root.findall('FILTER'):
    print(f.findtext('ACTIVE'), repr(f.findtext('TITLE')), repr(f.findtext('HEADER/VAL')),
          [c.findtext('CONTAIN') for c in f.findall('CONDITION')])
)",
                                               {file});
    EXPECT_EQ(out,
              "1 '<weird> & title' 'X-A: 1\\r\\nX-B: 2' ['a&b']\n"
              "0 None None []\n"
              "1 None None ['x@y']\n");
}

TEST(RuleConversionTest, LetterTablesAndDisplay) {
    EXPECT_EQ(HeaderTypeToRuleText(htAll, true), "*");
    EXPECT_EQ(HeaderTypeToRuleText(htSender, false), "Sender");
    EXPECT_EQ(HeaderTypeToRuleText(htBcc, true), "");
    EXPECT_EQ(ContainTypeToRuleText(ctNoContainFile, true), "&");
    EXPECT_EQ(ContainTypeToRuleText(ctNoStart, false), "starts with");
    EXPECT_EQ(ContainTypeToRuleText(static_cast<TContainType>(14), true), "");
    for (int i = ctIs; i <= ctNoContainFile; ++i) {
        const auto c = static_cast<TContainType>(i);
        EXPECT_EQ(NegateContainType(NegateContainType(c)), c);
        EXPECT_NE(IsNegativeContainType(c), IsNegativeContainType(NegateContainType(c)));
    }
    struct Case {
        THeaderType kind;
        const char* value;
        bool showComparison;
        bool quoted;
        const char* shown;
    };
    const Case cases[] = {
        {htSender, "a@b", true, true, "\"a@b\""},
        {htIPSender, "10.0.0.1", false, true, "\"10.0.0.1\""},
        {htIsSpam, "x", false, false, ""},
        {htScore, "-250", false, false, "< 2.50"},
        {htScore, "75", false, false, "> 0.75"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        bool show = true;
        bool quoted = true;
        std::string value = c.value;
        FormatRuleConditionValue(c.kind, show, quoted, value);
        EXPECT_EQ(show, c.showComparison);
        EXPECT_EQ(quoted, c.quoted);
        EXPECT_EQ(value, c.shown);
    }
    bool show = true;
    bool quoted = true;
    std::string value = "1000";
    FormatRuleConditionValue(htSizeLower, show, quoted, value);
    EXPECT_EQ(value.substr(0, 2), "< ");
}

}  // namespace
}  // namespace corvane
