#include "mail/rules/RuleLines.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct TLineCase {
    const char* Line;
    BWActionType SectionBefore;
    TRecordType Type;
    BWActionType Action;
    BWActionType SectionAfter;
    const char* RuleText;
    const char* Items;
};

TEST(RuleLines, ParsesEachLineForm) {
    const TLineCase cases[] = {
        {"1", aatReject, rtDefault, aatAllow, aatAllow, "1", ""},
        {"5", aatAllow, rtDefault, aatQuarantine, aatQuarantine, "5", ""},
        {"6", aatAllow, rtStandard, aatAllow, aatAllow, "6", ""},
        {"someone@example.com", aatAllow, rtStandard, aatAllow, aatAllow, "someone@example.com",
         ""},
        {" *@spam.example ", aatReject, rtStandard, aatReject, aatReject, " *@spam.example ", ""},
        {"0(T=Blocked):S~casino;poker", aatAllow, rtExtended, aatReject, aatAllow, "S~casino;poker",
         "T=Blocked"},
        {"3:S= a@b.c {(0)=&}H!~Subject: hello", aatReject, rtExtended, aatSpam, aatReject,
         "S= a@b.c {(0)=&}H!~Subject: hello", ""},
        {"2( no close paren", aatReject, rtStandard, aatTrash, aatReject, "( no close paren", ""},
        {"4(C,F=x%40y.z)", aatReject, rtStandard, aatNone, aatReject, "", "C,F=x%40y.z"},
        {"1:  bob@example.org  ", aatReject, rtStandard, aatAllow, aatReject, "bob@example.org",
         ""},
        {"7:x", aatSpam, rtStandard, aatSpam, aatSpam, "7:x", ""},
        {"abcd=e", aatReject, rtStandard, aatReject, aatReject, "abcd=e", ""},
        {"abc=d", aatReject, rtExtended, aatReject, aatReject, "abc=d", ""},
    };
    for (const auto& c : cases) {
        std::string text = "stale", items = "stale";
        BWActionType action = aatNone, section = c.SectionBefore;
        EXPECT_EQ(ParseRuleLine(c.Line, text, action, items, section), c.Type) << c.Line;
        EXPECT_EQ(action, c.Action) << c.Line;
        EXPECT_EQ(section, c.SectionAfter) << c.Line;
        EXPECT_EQ(text, c.RuleText) << c.Line;
        EXPECT_EQ(items, c.Items) << c.Line;
    }
}

struct TPrefixCase {
    const char* Text;
    THeaderType Kind;
    TContainType Comparison;
    std::uint8_t CaseFlags;
    bool Negated;
    const char* Value;
};

TEST(RuleLines, ReadsConditionPrefixes) {
    const TPrefixCase cases[] = {
        {"S~casino;poker", htSender, ctContainList, 0, false, "casino;poker"},
        {"H!~Subject: hello", htCustom, ctContainList, 0, true, "Subject: hello"},
        {"B$#%=exact", htBody, ctIs, cfMatchCase | cfStripHtml | cfWholeWord, false, "exact"},
        {"SR{ start", htRecipient, ctStart, 0, false, "start"},
        {"A}.exe", htAttachment, ctEnd, 0, false, ".exe"},
        {"I^10\\..*", htIP, ctRegEx, 0, false, "10\\..*"},
        {"S&/tmp/list.txt", htSender, ctContainFile, 0, false, "/tmp/list.txt"},
        {"sabcdef", htCustom, ctContainList, 0, false, "ef"},  // lower case is not a kind letter
        {"G", htSizeGreater, ctContainList, 0, false, ""},
        {"*= ", htAll, ctIs, 0, false, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.Text;
        THeaderType kind = htFrom;
        TContainType comparison = ctIs;
        std::uint8_t flags = 99;
        bool negated = true;
        ParseConditionPrefix(text, kind, comparison, flags, negated);
        EXPECT_EQ(kind, c.Kind) << c.Text;
        EXPECT_EQ(comparison, c.Comparison) << c.Text;
        EXPECT_EQ(flags, c.CaseFlags) << c.Text;
        EXPECT_EQ(negated, c.Negated) << c.Text;
        EXPECT_EQ(text, c.Value) << c.Text;
    }
}

TEST(RuleLines, KindLettersRoundTrip) {
    for (char c : std::string_view("HSRIFYABPTM*LGCNDE")) {
        THeaderType kind;
        ASSERT_TRUE(ConditionKindFromLetter(c, kind)) << c;
        EXPECT_EQ(ConditionKindLetter(kind), c);
        EXPECT_FALSE(ConditionKindDisplayName(kind).empty());
    }
    THeaderType kind;
    EXPECT_FALSE(ConditionKindFromLetter('h', kind));
    EXPECT_EQ(ConditionKindLetter(htFrom), '\0');
    EXPECT_EQ(ConditionKindDisplayName(htSender), "Sender");
}

}  // namespace
}  // namespace corvane
