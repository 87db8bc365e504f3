/*
 * Exercises the rule-file parser and the folder loader, from single lines up to a complete
 * installed rule set. The first tests pass text to ParseRuleText, which parses and finishes a set
 * without making it current, and compare its tables with expected values. The folder tests write
 * *.cf files into a temporary directory, call LoadRules and inspect CurrentRuleSet. The current
 * set is process-wide state, so the fixture clears it after each test, and the last test, which
 * has no fixture, clears it at its own end. PCRE has to be loaded before patterns are parsed.
 */
#include "mail/antispam/rules/RuleSet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/pcre/PCREBinding.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::TempDir;

class RuleSetTest : public ::testing::Test {
  protected:
    // GoogleTest runs this once per suite, so it runs again for RuleFolderTest, which inherits it,
    // and the last test calls LoadPCRE directly as well. LoadPCRE therefore has to return true on
    // repeated calls within one process.
    static void SetUpTestSuite() { ASSERT_TRUE(LoadPCRE()); }
    // Besides emptying the current set, this makes a following LoadRules read its files even with
    // checkChanged set, and it forgets that the Razor2 client was made ready, so neither state
    // leaks into the next test.
    void TearDown() override { ClearRules(); }
};

// One rule definition and what the table holds for it afterwards.
struct DefineCase {
    const char* Text;  // rule-file lines
    const char* Name;  // the rule looked for
    // False when no entry may exist under Name; the fields after it are then placeholders and are
    // not compared.
    bool Kept;
    TSACondition Condition;
    TSAMethod Method;
    // The stored form, not the written one: the loader rebuilds it with slashes, so m{foo/bar}i is
    // expected as /foo/bar/i.
    const char* Pattern;
    const char* Target;
    const char* Argument;
    TSAOperator Operator;
    // Can hold more than the flags seen in Pattern: "/^https/" has no flags, yet as a uri rule it
    // carries kSARegexMultiLine.
    std::int32_t Options;
};

// Backslashes are doubled for C++, so "\\#" is \# in the rule file. Several rows pin down
// whitespace: "/  spaced  /" is stored as "/spaced/" because the pattern is trimmed, a tab inside
// a pattern becomes a blank, but the two blanks inside "/x  y/x" must survive. A value that is no
// pattern leaves no entry, while a meta rule is kept even with an empty expression.
const DefineCase kDefineCases[] = {
    {"header X Subject =~ /free/i [if-unset: none]", "X", true, TSACondition::sacHeader, samRegEx,
     "/free/i", "Subject", "none", saoContain, kSARegexIgnoreCase},
    {"header X From:addr !~ /@example\\.com$/", "X", true, TSACondition::sacHeader, samRegEx,
     "/@example\\.com$/", "From:addr", "", saoNotContain, 0},
    {"header X MESSAGEID =~ /^<.*\\$/", "X", true, TSACondition::sacHeader, samRegEx, "/^<.*\\$/",
     "MESSAGEID", "", saoContain, kSARegexMultiLine},
    {"header X exists:List-Id", "X", true, TSACondition::sacHeader, samExists, "exists:List-Id",
     "List-Id", "", saoContain, 0},
    {"header X eval:check_for_shifted_date('-6', '-3')", "X", true, TSACondition::sacHeader,
     samEval, "eval:check_for_shifted_date('-6', '-3')", "check_for_shifted_date", "'-6', '-3'",
     saoContain, 0},
    {"header X Subject", "X", false, TSACondition::sacHeader, samNone, "", "", "", saoContain, 0},
    // "\#" stands for '#'; an unescaped '#' starts a comment, which leaves
    // "/a": no closing delimiter, so no pattern.
    {"body X /a\\#b/", "X", true, TSACondition::sacBody, samRegEx, "/a#b/", "", "", saoContain, 0},
    {"body X /a#b/", "X", false, TSACondition::sacBody, samNone, "", "", "", saoContain, 0},
    {"body X m{foo/bar}i", "X", true, TSACondition::sacBody, samRegEx, "/foo/bar/i", "", "",
     saoContain, kSARegexIgnoreCase},
    {"body X m(a(b)c)s", "X", true, TSACondition::sacBody, samRegEx, "/a(b)c/s", "", "", saoContain,
     kSARegexDotAll},
    {"body X m!x!m", "X", true, TSACondition::sacBody, samRegEx, "/x/m", "", "", saoContain,
     kSARegexMultiLine},
    {"body X /  spaced  /", "X", true, TSACondition::sacBody, samRegEx, "/spaced/", "", "",
     saoContain, 0},
    {"body\tX\t/a\tb/", "X", true, TSACondition::sacBody, samRegEx, "/a b/", "", "", saoContain, 0},
    {"rawbody X /x  y/x", "X", true, TSACondition::sacRawBody, samRegEx, "/x  y/x", "", "",
     saoContain, kSARegexExtended},
    {"uri X /^https/", "X", true, TSACondition::sacURI, samRegEx, "/^https/", "", "", saoContain,
     kSARegexMultiLine},
    {"full X /^Received:/ism", "X", true, TSACondition::sacFull, samRegEx, "/^Received:/ism", "",
     "", saoContain, kSARegexIgnoreCase | kSARegexDotAll | kSARegexMultiLine},
    {"mimeheader X Content-Type =~ /text\\/html/i", "X", true, TSACondition::sacMimeHeader,
     samRegEx, "/text\\/html/i", "Content-Type", "", saoContain, kSARegexIgnoreCase},
    // A character beyond one byte makes the pattern a UTF-8 one.
    {"body X /\\x{0456}/", "X", true, TSACondition::sacBody, samRegEx, "/\\x{0456}/", "", "",
     saoContain, kSARegexUTF8},
    {"body X eval:check_stuff('a', 'b')", "X", true, TSACondition::sacBody, samEval,
     "eval:check_stuff('a', 'b')", "check_stuff", "'a', 'b'", saoContain, 0},
    {"body B foo", "B", false, TSACondition::sacBody, samNone, "", "", "", saoContain, 0},
    {"body X /(unclosed/", "X", false, TSACondition::sacBody, samNone, "", "", "", saoContain, 0},
    {"body X", "X", false, TSACondition::sacBody, samNone, "", "", "", saoContain, 0},
    {"meta M (A && B)", "M", true, TSACondition::sacMeta, samNone, "(A && B)", "", "", saoContain,
     0},
    // A meta expression is never read as a pattern, whatever it starts with.
    {"meta M m_rule && /x/", "M", true, TSACondition::sacMeta, samNone, "m_rule && /x/", "", "",
     saoContain, 0},
    {"meta M", "M", true, TSACondition::sacMeta, samNone, "", "", "", saoContain, 0},
    {"uridnsbl URIBL_X sbl.example. A", "URIBL_X", true, TSACondition::sacMeta, samEval,
     "sbl.example. A", "", "", saoContain, 0},
    // The definition line and the rule line of a URI list meet in one entry.
    {"urirhssub URIBL_Y multi.example. A 2\nbody URIBL_Y eval:check_uridnsbl('URIBL_Y')", "URIBL_Y",
     true, TSACondition::sacBody, samEval, "eval:check_uridnsbl('URIBL_Y')", "check_uridnsbl",
     "'URIBL_Y'", saoContain, 0},
    // Keywords are case-sensitive.
    {"BODY X /a/", "X", false, TSACondition::sacBody, samNone, "", "", "", saoContain, 0},
    // A later definition replaces the earlier one in its entry.
    {"body X /one/\nheader X Subject =~ /two/", "X", true, TSACondition::sacHeader, samRegEx,
     "/two/", "Subject", "", saoContain, 0},
    // A failed redefinition keeps the entry, which then never matches.
    {"body X /one/\nbody X /(bad/", "X", true, TSACondition::sacBody, samRegEx, "/(bad/", "", "",
     saoContain, 0},
};

TEST_F(RuleSetTest, DefinitionsAsTheTableHoldsThem) {
    for (const DefineCase& c : kDefineCases) {
        SCOPED_TRACE(c.Text);
        const auto set = ParseRuleText(c.Text);
        const std::int32_t i = set->FindRule(c.Name);
        // This has to be fatal: FindRule gives -1 for a missing rule, and the cast below would
        // turn that into a huge index. A failure here also ends the loop, so the remaining cases
        // do not run.
        ASSERT_EQ(i >= 0, c.Kept);
        if (!c.Kept) continue;
        const TSAFilter& r = set->Rules[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.Condition, c.Condition);
        EXPECT_EQ(r.Method, c.Method);
        EXPECT_EQ(r.Pattern, c.Pattern);
        EXPECT_EQ(r.Target.str(), c.Target);
        EXPECT_EQ(r.Argument.str(), c.Argument);
        EXPECT_EQ(r.Operator, c.Operator);
        EXPECT_EQ(r.RegexOptions, c.Options);
        // The failed redefinition is the one kept pattern rule without a compiled pattern: its
        // entry takes the new text "/(bad/" and stays samRegEx. Every other pattern case must have
        // compiled.
        if (c.Method == samRegEx && std::string(c.Pattern) != "/(bad/") {
            EXPECT_TRUE(r.Regex != nullptr);
        }
    }
}

// The input has eight lines: 1 OK, 2 BAD, 3 NOPAT, 4 M, 5 H, 6 the score for GHOST, 7 and 8 the
// unknown keyword. The expected line numbers below count from 1 in this order, so adding a line in
// front shifts them all.
TEST_F(RuleSetTest, ProblemsAreReportedWithFileAndLine) {
    TSALoadReport report;
    const auto set = ParseRuleText(
        "body OK /fine/\nbody BAD /(unclosed/\nbody NOPAT foo\nmeta M (A &&\nheader H\n"
        "score GHOST 2\nunknown_keyword 1\nunknown_keyword 2\n",
        &report);
    // BAD, NOPAT and H leave no entry because nothing was defined under these names before. M
    // stays in the table although its expression is cut off after &&.
    EXPECT_EQ(set->Count(), 2);  // OK and the meta rule M
    ASSERT_EQ(report.Problems.size(), 4u);
    EXPECT_EQ(report.Problems[0].Line, 2);
    EXPECT_EQ(report.Problems[0].Reason, "pattern does not compile");
    EXPECT_EQ(report.Problems[1].Line, 3);
    EXPECT_EQ(report.Problems[1].Reason, "value is no pattern");
    EXPECT_EQ(report.Problems[2].Line, 5);
    EXPECT_NE(report.Problems[3].Reason.find("meta expression does not parse"), std::string::npos);
    ASSERT_EQ(report.Notes.size(), 1u);
    EXPECT_EQ(report.Notes[0].Text, "GHOST");
    EXPECT_EQ(report.Notes[0].Line, 6);
    // Unknown keywords are only counted by name; they do not appear among the four problems.
    EXPECT_EQ(report.UnknownKeywords.at("unknown_keyword"), 2);
}

TEST_F(RuleSetTest, LongNamesAreCutAlikeWhereverTheyAreUsed) {
    // The name has 40 characters, so the table keeps the first 32, ending in "_32_CH".
    const std::string name = "__A_RULE_NAME_OF_MORE_THAN_32_CHARACTERS";
    // The score and describe lines carry the uncut name. If only the definition were cut, neither
    // line would find its rule and the score would stay at the default of 1.
    const auto set = ParseRuleText("body " + name + " /x/\nscore " + name + " 3\nmeta M " + name +
                                   "\ndescribe " + name + " the long one");
    const std::int32_t i = set->FindRule(name);
    ASSERT_GE(i, 0);
    EXPECT_EQ(set->Rules[static_cast<std::size_t>(i)].Name.str(), name.substr(0, 32));
    EXPECT_EQ(set->GetRuleScore(i, 0), 3.0);
    EXPECT_EQ(set->Rules[static_cast<std::size_t>(i)].Description.str(), "the long one");
    EXPECT_EQ(set->FindRule(name.substr(0, 32)), i);
}

struct ScoreCase {
    const char* Text;
    double Scores[4];
    bool FourScores;
};

// Without a usable score line a rule gets 1 in all four sets, or 0.1 when its name starts with T_.
// One number fills all four sets and leaves FourScores false. Two numbers already count as a
// four-score line: "1 2" gives 1, 2, 0, 0, with the unwritten sets at zero rather than at the
// default. A comma is read as a decimal point, so "1,5" is 1.5 and not two scores.
const ScoreCase kScoreCases[] = {
    {"body X /a/", {1, 1, 1, 1}, false},
    {"body X /a/\nscore X 2.5", {2.5, 2.5, 2.5, 2.5}, false},
    {"body X /a/\nscore X 1,5", {1.5, 1.5, 1.5, 1.5}, false},
    {"body X /a/\nscore X 1 2", {1, 2, 0, 0}, true},
    {"body X /a/\nscore X 0.1 -0.2 3 4.75", {0.1, -0.2, 3, 4.75}, true},
    {"body X /a/\nscore X", {1, 1, 1, 1}, false},
    {"body T_X /a/\nscore T_X", {0.1, 0.1, 0.1, 0.1}, false},
    // The last score line counts, before or after the definition, and a
    // redefinition does not lose it: rule files score in one file what
    // later files define.
    {"score X 5\nbody X /a/", {5, 5, 5, 5}, false},
    {"body X /a/\nscore X 5\nbody X /b/", {5, 5, 5, 5}, false},
    {"score X 5\nbody X /a/\nscore X 7", {7, 7, 7, 7}, false},
};

TEST_F(RuleSetTest, Scores) {
    for (const ScoreCase& c : kScoreCases) {
        SCOPED_TRACE(c.Text);
        const auto set = ParseRuleText(c.Text);
        // Each case defines only one of the two names; the other lookup gives -1, so the larger
        // value is the index of the rule that exists.
        const std::int32_t i = std::max(set->FindRule("X"), set->FindRule("T_X"));
        ASSERT_GE(i, 0);
        for (int s = 0; s < 4; ++s) EXPECT_DOUBLE_EQ(set->GetRuleScore(i, s), c.Scores[s]);
        EXPECT_EQ(set->Rules[static_cast<std::size_t>(i)].Scores.FourScores, c.FourScores);
        // Four sets exist, so 4 and -1 lie just outside them; Count() is likewise one past the
        // last rule. All three must yield 0 instead of reading beyond the arrays.
        EXPECT_EQ(set->GetRuleScore(i, 4), 0);
        EXPECT_EQ(set->GetRuleScore(i, -1), 0);
        EXPECT_EQ(set->GetRuleScore(set->Count(), 0), 0);
    }
}

// X is described before it is defined and with extra blanks in front of the text, which must go.
// For Y, 60 characters are written and 50 remain.
TEST_F(RuleSetTest, DescriptionsAreCutTo50Characters) {
    const auto set = ParseRuleText(
        "describe X   Early description\nbody X /a/\nbody Y /b/\n"
        "describe Y " +
        std::string(60, 'd'));
    EXPECT_EQ(set->Rules[0].Description.str(), "Early description");
    EXPECT_EQ(set->Rules[1].Description.str(), std::string(50, 'd'));
}

// The second definition of A overwrites entry 0 in place instead of being appended, so B keeps
// index 1 and C gets index 2.
TEST_F(RuleSetTest, RulesKeepTheOrderOfTheirFirstAppearance) {
    const auto set = ParseRuleText("body A /a/\nbody B /b/\nbody A /c/\nbody C /d/");
    ASSERT_EQ(set->Count(), 3);
    EXPECT_EQ(set->Rules[0].Name.str(), "A");
    EXPECT_EQ(set->Rules[0].Pattern, "/c/");
    EXPECT_EQ(set->Rules[1].Name.str(), "B");
    EXPECT_EQ(set->Rules[2].Name.str(), "C");
}

TEST_F(RuleSetTest, SettingsKeywordsAndDefaults) {
    auto set = ParseRuleText("");
    // This refers into the set held by the pointer above. The pointer is assigned a new set
    // further down, so d must not be read after that; s is bound to the new set for the same
    // reason.
    const TSARuleSettings& d = set->Settings;
    EXPECT_EQ(d.RequiredHits, 3.0);
    EXPECT_EQ(d.SubjectTag, "*****SPAM*****");
    EXPECT_TRUE(d.UseBayes);
    EXPECT_TRUE(d.UseSURBL);
    EXPECT_FALSE(d.UseRBL);
    EXPECT_EQ(d.AutoLearnThresholdSpam, 10.0);
    // The built-in DCC command is filled in only when use_dcc is on; the next block shows it after
    // "use_dcc 1".
    EXPECT_TRUE(d.DCCCommand.empty());

    // The values probe how loosely each keyword is read: "5,5" is 5.5, "01" switches on, but "yes"
    // does not. The subject tag loses its outer blanks and keeps the inner ones. report_contact
    // takes only the first word. A quoted report line loses its quotes and keeps the blanks within
    // them, and each report line is appended with CR LF.
    set = ParseRuleText(
        "required_hits 5,5\nuse_bayes 0\nuse_rbl 1\nuse_spf yes\nuse_razor2 01\nfold_headers 1\n"
        "rewrite_subject 1\nsubject_tag  [SPAM]  here \nreport_safe 2\n"
        "bayes_auto_learn 1\nbayes_auto_learn_threshold_nonspam 0.1\n"
        "bayes_auto_learn_threshold_spam 12.5\nuse_dcc 1\nreport_contact admin@example.org x\n"
        "report \"  quoted line  \"\nreport plain line\n");
    const TSARuleSettings& s = set->Settings;
    EXPECT_EQ(s.RequiredHits, 5.5);
    EXPECT_FALSE(s.UseBayes);
    EXPECT_TRUE(s.UseRBL);
    EXPECT_FALSE(s.UseSPF);
    EXPECT_TRUE(s.UseRazor2);
    EXPECT_TRUE(s.FoldHeaders);
    EXPECT_TRUE(s.RewriteSubject);
    EXPECT_EQ(s.SubjectTag, "[SPAM]  here");
    EXPECT_EQ(s.ReportSafe, 2);
    EXPECT_TRUE(s.BayesAutoLearn);
    EXPECT_EQ(s.AutoLearnThresholdNonSpam, 0.1);
    EXPECT_EQ(s.AutoLearnThresholdSpam, 12.5);
    EXPECT_EQ(s.DCCCommand, kSADefaultDCCCommand);
    EXPECT_EQ(s.ReportContact, "admin@example.org");
    EXPECT_EQ(s.ReportTemplate, "  quoted line  \r\nplain line\r\n");

    // Zero counts as not set, so the default of 3.0 replaces it and a threshold of 0 cannot be
    // configured this way.
    EXPECT_EQ(ParseRuleText("required_hits 0")->Settings.RequiredHits, 3.0);
    EXPECT_EQ(ParseRuleText("required_score 4")->Settings.RequiredHits, 4.0);
    // A command given by dccproc must survive the finishing step, which puts in the built-in one
    // only where none was set.
    EXPECT_EQ(ParseRuleText("use_dcc 1\ndccproc /bin/dcc -x")->Settings.DCCCommand, "/bin/dcc -x");
    EXPECT_EQ(ParseRuleText("report a\nclear_report_template\nreport b")->Settings.ReportTemplate,
              "b\r\n");
}

// A network test adds 1 and Bayes adds 2. The start settings have both, hence 3; switching SURBL
// off leaves 2, and switching Bayes off as well leaves 0. From there any one of RBL, DomainKeys or
// Razor2 brings back 1, whereas SPF and DCC leave it at 0.
TEST_F(RuleSetTest, ScoreSets) {
    struct Case {
        const char* Text;
        std::int32_t Set;
    } cases[] = {
        {"", 3},  // use_bayes and use_surbl start on
        {"use_surbl 0", 2},
        {"use_surbl 0\nuse_bayes 0", 0},
        {"use_surbl 0\nuse_bayes 0\nuse_rbl 1", 1},
        {"use_surbl 0\nuse_bayes 0\nuse_domainkeys 1", 1},
        {"use_surbl 0\nuse_bayes 0\nuse_razor2 1", 1},
        {"use_surbl 0\nuse_bayes 0\nuse_spf 1\nuse_dcc 1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseRuleText(c.Text)->GetScoreSet(), c.Set) << c.Text;
}

// Locales on one line add up in the order written, so "ja ko" starts with eucjp, while a second
// ok_locales line replaces the first. "all" empties the list even after another locale, and an
// empty list accepts every charset. Unknown locales are skipped, so "xx" alone also ends up
// accepting everything. "en" gives one empty entry, which is not the same as an empty list.
TEST_F(RuleSetTest, LocalesAndCharsets) {
    struct Case {
        const char* Text;
        std::size_t Count;
        const char* First;
    } cases[] = {
        {"ok_locales en", 1, ""},
        {"ok_locales ko", 2, "euckr"},
        {"ok_locales ja ko", 18, "eucjp"},
        {"ok_locales ja all", 0, ""},
        {"ok_locales ja\nok_locales th", 1, "tis620"},
        {"ok_locales xx ru", 9, "koi8r"},
        {"ok_locales xx", 0, ""},
        {"ok_locales EN", 1, ""},
    };
    for (const Case& c : cases) {
        const auto set = ParseRuleText(c.Text);
        const TStringArray& charsets = set->Settings.OkCharsets;
        ASSERT_EQ(charsets.size(), c.Count) << c.Text;
        // An empty list has no first element to read, so First is compared only when entries are
        // expected.
        if (c.Count) {
            EXPECT_EQ(charsets[0], c.First) << c.Text;
        }
    }
}

TEST_F(RuleSetTest, TrustedNetworkMasks) {
    struct Case {
        const char* Word;
        const char* Mask;
    } cases[] = {
        {"192.168.", "192.168.*.*"},
        {"10.", "10.*.*.*"},
        {"10.1.2.", "10.1.2.*"},
        {"10.0.0.0/8", "10.0.0.0/8"},
        {"10.1/16", "10.1.0.0/16"},
        {"172.16/12", "172.16.0.0/12"},
        {"10/8", "10.0.0.0/8"},
        {"192.0.2.1", "192.0.2.1"},
        {"2001:db8::/32", "2001:db8::/32"},
        {"10.*.*.*", "10.*.*.*"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrustedNetworkMask(c.Word), c.Mask) << c.Word;
    // The clear keyword drops both networks of the first line. The remaining one shows that words
    // pass through the same completion when a line is parsed.
    const auto set = ParseRuleText(
        "trusted_networks 10. 192.168.1.0/24\nclear_trusted_networks\ntrusted_networks 172.16/12");
    EXPECT_EQ(set->Settings.TrustedNetworks, TStringArray{"172.16.0.0/12"});
}

TEST_F(RuleSetTest, WhiteBlackLists) {
    const auto set = ParseRuleText(
        "whitelist_from Alice@Example.COM *@friends.example.org\nblacklist_from spam@*\n"
        "whitelist_to me@example.org\nmore_spam_to a@b\nall_spam_to c@d\nblacklist_to e@f\n"
        "unwhitelist_from alice@example.com\n");
    const auto& list = set->Settings.WhiteBlackList;
    // The first line names two addresses and so makes two entries. unwhitelist_from adds none: it
    // marks the matching entry as removed and leaves it in place, so the later indexes do not
    // shift. It finds the entry despite the capitals in the first line because addresses are
    // stored in lower case.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0].Address.str(), "alice@example.com");
    EXPECT_EQ(list[0].Level, salWhite);
    EXPECT_EQ(list[0].Kind, satFrom);
    EXPECT_TRUE(list[0].Removed);
    EXPECT_FALSE(list[1].Removed);
    EXPECT_EQ(list[2].Level, salBlack);
    EXPECT_EQ(list[3].Kind, satTo);
    EXPECT_EQ(list[4].Level, salMoreSpam);
    EXPECT_EQ(list[5].Level, salAllSpam);
    EXPECT_EQ(list[6].Level, salBlack);
    EXPECT_EQ(list[6].Kind, satTo);
}

TEST_F(RuleSetTest, HeaderTemplates) {
    auto set = ParseRuleText(
        "add_header spam Flag _YESNOCAPS_\nadd_header all Status \"_YESNO_, score=_HITS_\"\n"
        "add_header ham Level _STARS(*)_\nadd_header other Odd x\nremove_header spam Flag\n"
        "remove_header all Level\n");
    const auto& h = set->Settings.AddHeaders;
    // The two remove_header lines erase nothing, so all four templates are still there. The
    // unknown kind "other" is taken as all.
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0].Kind, shtSpam);
    EXPECT_TRUE(h[0].Removed);
    EXPECT_EQ(h[1].Kind, shtAll);
    EXPECT_EQ(h[1].Name, "Status");
    // The quotes stay part of the template, unlike those around a report line.
    EXPECT_EQ(h[1].Template, "\"_YESNO_, score=_HITS_\"");
    EXPECT_EQ(h[2].Kind, shtHam);
    EXPECT_FALSE(h[2].Removed);  // removal names the kind as well as the name
    EXPECT_EQ(h[3].Kind, shtAll);
    set = ParseRuleText("add_header all A x\nclear_headers\nadd_header all B y");
    // clear_headers does empty the list, in contrast to remove_header, which only marks an entry;
    // B is therefore at index 0.
    ASSERT_EQ(set->Settings.AddHeaders.size(), 1u);
    EXPECT_EQ(set->Settings.AddHeaders[0].Name, "B");
}

TEST_F(RuleSetTest, CommentsAndLiterals) {
    struct Comment {
        const char* Line;
        const char* Stripped;
    } comments[] = {
        {"# whole line", ""},
        {"body X /a/ # trailing", "body X /a/ "},
        {"body X /a\\#b/", "body X /a#b/"},
        {"body X /a\\#b\\#c/ # note \\# kept", "body X /a#b#c/ "},
        {"\\#x", "#x"},
        {"x#", "x"},
    };
    // Stripping does not trim: the blank before a trailing comment stays in the result, so
    // trimming is left to the caller.
    for (const Comment& c : comments) EXPECT_EQ(StripRuleComment(c.Line), c.Stripped) << c.Line;

    struct Literal {
        const char* Value;
        bool Ok;
        const char* Pattern;
        const char* Flags;
    } literals[] = {
        {"/abc/i", true, "abc", "i"}, {"/a/b/", true, "a/b", ""}, {"m{a}b}x", true, "a}b", "x"},
        {"m<a>", true, "a", ""},      {"m[a]s", true, "a", "s"},  {"m|a|", true, "a", ""},
        {"/a", false, "", ""},        {"m{a", false, "", ""},     {"abc", false, "", ""},
        {"m a m", false, "", ""},     {"//", true, "", ""},
    };
    for (const Literal& l : literals) {
        // Fresh strings for each literal, because the rejected ones expect both outputs to be
        // empty. Accepted edge cases are "//", which is an empty pattern, and "m{a}b}x", where the
        // last brace closes and the pattern is "a}b". In "m a m" the blank is not accepted as a
        // delimiter.
        std::string pattern, flags;
        EXPECT_EQ(ParseRegexLiteral(l.Value, pattern, flags), l.Ok) << l.Value;
        EXPECT_EQ(pattern, l.Pattern) << l.Value;
        EXPECT_EQ(flags, l.Flags) << l.Value;
    }
}

// ---------------------------------------------------------------------------
// Loading a folder

class RuleFolderTest : public RuleSetTest {
  protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // directory.
    TempDir dir;
    void Write(const std::string& name, const std::string& text) {
        // Makes custom/ on demand for names such as "custom/a.cf"; for a folder that already
        // exists the call does nothing.
        std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
        testing::WriteRaw(dir.File(name), text);
    }
    // Moves a file's time back, so that a rewrite within the same second
    // still changes what the loader sees.
    void Age(const std::string& name, int seconds) {
        struct stat st {};
        // A fatal assertion in a helper returns only from the helper. The test itself goes on,
        // though it is still marked as failed.
        ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
        // The first member is the access time and the second the modification time; both move back
        // by the same number of whole seconds.
        struct utimbuf times {
            st.st_atime - seconds, st.st_mtime - seconds
        };
        ASSERT_EQ(::utime(dir.File(name).c_str(), &times), 0);
    }
};

TEST_F(RuleFolderTest, FilesAreReadPassByPassThenCustomThenLocal) {
    Write("10_first.cf", "report 10_first\nbody ORDER /10/\n");
    Write("20_second.cf", "report 20_second\nbody ORDER /20/\n");
    Write("2_early.cf", "report 2_early\n");
    Write("9last.cf", "report 9last\n");
    Write("0foo.cf", "report 0foo\n");
    Write("abc.cf", "report abc\n");
    Write("50_scores.txt", "report txt\n");
    Write("custom/b.cf", "report custom_b\n");
    Write("custom/a.cf", "report custom_a\nbody ORDER /custom/\n");
    Write("local.cf", "report local\nbody ORDER /local/\n");
    TSALoadReport report;
    EXPECT_TRUE(LoadRules(dir.Path(), false, false, nullptr, &report));
    const auto set = CurrentRuleSet();
    EXPECT_EQ(set->Settings.ReportTemplate,
              "10_first\r\n20_second\r\n2_early\r\n9last\r\ncustom_a\r\ncustom_b\r\nlocal\r\n");
    // Four files define ORDER in turn; the one read last, local.cf, wins.
    EXPECT_EQ(set->Rules[static_cast<std::size_t>(set->FindRule("ORDER"))].Pattern, "/local/");
    EXPECT_EQ(report.FilesRead.size(), 7u);
    EXPECT_FALSE(report.Unchanged);

    EXPECT_TRUE(LoadRules(dir.Folder(), false, true));
    EXPECT_EQ(CurrentRuleSet()->Settings.ReportTemplate,
              "10_first\r\n20_second\r\n2_early\r\n9last\r\nlocal\r\n");
}

TEST_F(RuleFolderTest, UnchangedFilesKeepTheSetAndItsHits) {
    Write("10_a.cf", "body A /a/\n");
    Write("custom/c.cf", "body C /c/\n");
    const TSAHostValues host{"mx.example.org", 10.0, "/var/spam/"};
    // checkChanged does not prevent this first load, since the current set was not loaded from
    // files and so has nothing that could match.
    ASSERT_TRUE(LoadRules(dir.Path(), true, false, &host));
    // Holding the pointer keeps the first set alive after it has been replaced. A new set then
    // cannot reuse its address, which makes the pointer comparisons below meaningful.
    const auto first = CurrentRuleSet();
    first->Rules[0].Hits.Increment();
    EXPECT_EQ(first->HostValues().HostName, "mx.example.org");

    TSALoadReport report;
    // Without host values the call leaves those of the kept set alone, so the ConfigPath given to
    // the first load is still there afterwards.
    ASSERT_TRUE(LoadRules(dir.Path(), true, false, nullptr, &report));
    EXPECT_TRUE(report.Unchanged);
    EXPECT_EQ(CurrentRuleSet(), first);
    EXPECT_EQ(CurrentRuleSet()->Rules[0].Hits.Get(), 1u);
    EXPECT_EQ(CurrentRuleSet()->HostValues().ConfigPath, "/var/spam/");

    // Without CheckChanged the files are read again, and the hits start anew.
    ASSERT_TRUE(LoadRules(dir.Path(), false, false));
    EXPECT_NE(CurrentRuleSet(), first);
    EXPECT_EQ(CurrentRuleSet()->Rules[0].Hits.Get(), 0u);
    // A newly built set starts without host values, and this load passed none, so the caller has
    // to supply them again.
    EXPECT_EQ(CurrentRuleSet()->HostValues().HostName, "");
}

TEST_F(RuleFolderTest, WhatCountsAsAChange) {
    Write("10_a.cf", "body A /a/\n");
    Write("custom/c.cf", "body C /c/\n");
    Write("abc.cf", "body N /n/\n");
    ASSERT_TRUE(LoadRules(dir.Path(), true, false));
    auto last = CurrentRuleSet();
    // Reloads with checkChanged and tells whether another set became current. It then moves last
    // forward, so each step below is compared with the step before it and not with the first load.
    auto changed = [&]() {
        LoadRules(dir.Path(), true, false);
        const bool differs = CurrentRuleSet() != last;
        last = CurrentRuleSet();
        return differs;
    };
    // The baseline: with nothing touched the set must stay, otherwise the later expectations would
    // hold for the wrong reason.
    EXPECT_FALSE(changed());
    Age("10_a.cf", 10);
    EXPECT_TRUE(changed()) << "a top-level file's time";
    Write("custom/c.cf", "body C /cc/\n");
    Age("custom/c.cf", 20);
    EXPECT_TRUE(changed()) << "a custom file changes the rules too";
    EXPECT_EQ(last->Rules[static_cast<std::size_t>(last->FindRule("C"))].Pattern, "/cc/");
    Write("30_new.cf", "body NEW /new/\n");
    EXPECT_TRUE(changed()) << "a new file";
    std::filesystem::remove(dir.File("30_new.cf"));
    EXPECT_TRUE(changed()) << "a removed file, although the newest time stays";
    Write("abc.cf", "body N /nn/\n");
    Age("abc.cf", 30);
    EXPECT_TRUE(changed()) << "top-level files that are not read still count";
    LoadRules(dir.Path(), true, true);
    EXPECT_NE(CurrentRuleSet(), last) << "the custom switch";
    last = CurrentRuleSet();
    EXPECT_LT(last->FindRule("C"), 0);
    // The files and both switches are the same as in the previous load, so only the clearing can
    // cause this reload.
    ClearRules();
    LoadRules(dir.Path(), true, true);
    EXPECT_GE(CurrentRuleSet()->FindRule("A"), 0) << "a cleared set is loaded again";
}

TEST_F(RuleFolderTest, MissingFolderAndUnreadableFiles) {
    TSALoadReport report;
    // A folder that does not exist is no failure: the call returns true and publishes a finished
    // set without rules.
    EXPECT_TRUE(LoadRules(dir.File("absent"), false, false, nullptr, &report));
    EXPECT_EQ(CurrentRuleSet()->Count(), 0);
    EXPECT_EQ(CurrentRuleSet()->Settings.RequiredHits, 3.0);  // defaults applied

    Write("10_a.cf", "body A /a/\n");
    // The link appears in the directory listing but cannot be opened. Unlike a file without read
    // permission, this also holds when the tests run as root.
    ASSERT_EQ(::symlink(dir.File("nowhere.cf").c_str(), dir.File("20_dangling.cf").c_str()), 0);
    EXPECT_TRUE(LoadRules(dir.Path(), false, false, nullptr, &report));
    EXPECT_EQ(CurrentRuleSet()->Count(), 1);
    ASSERT_EQ(report.Problems.size(), 1u);
    EXPECT_EQ(report.Problems[0].Reason, "file cannot be read");
    EXPECT_EQ(report.Problems[0].FileName, dir.File("20_dangling.cf"));
}

TEST_F(RuleFolderTest, LinesOfAnyLengthAndLineEnds) {
    const std::string longPattern(5000, 'x');
    // The 5000-character pattern shows that lines have no fixed length limit. The CR before each
    // LF must be dropped, or it would end up behind the flags of "/crlf/i", and the line of blanks
    // and a tab must add no rule.
    Write("10_a.cf", "body LONG /" + longPattern + "/\r\nbody CRLF /crlf/i\r\n  \t\r\n");
    ASSERT_TRUE(LoadRules(dir.Path(), false, false));
    const auto set = CurrentRuleSet();
    ASSERT_EQ(set->Count(), 2);
    EXPECT_EQ(set->Rules[0].RegexText.size(), 5000u);
    EXPECT_EQ(set->Rules[1].Pattern, "/crlf/i");
}

TEST_F(RuleFolderTest, TheRazor2ClientIsMadeReadyOnce) {
    // Readiness is per process; ClearRules starts it again.
    const auto installed = SpamRazor2ReadyHook().Get();
    ClearRules();
    Write("10_a.cf", "use_razor2 1\n");
    // A load while no client is installed does not use up the readying.
    SpamRazor2ReadyHook().Reset();
    // Razor2 is switched on here while the hook is empty; the next load must still make the call.
    LoadRules(dir.Path(), false, false);
    int calls = 0;
    // The hook is process-wide and captures a local variable by reference, so the earlier function
    // has to be put back before this test returns. No fatal assertion stands in between that could
    // skip the restoring.
    SpamRazor2ReadyHook().Set([&calls] { ++calls; });
    // Only this load may call the hook. The next one reads the files again but finds the client
    // ready, and the third finds the files unchanged.
    LoadRules(dir.Path(), false, false);
    LoadRules(dir.Path(), false, false);
    LoadRules(dir.Path(), true, false);
    SpamRazor2ReadyHook().Set(installed);
    EXPECT_EQ(calls, 1);
}

// The rule set that Debian's spamassassin package ships.
constexpr const char* kPackagedRules = "/usr/share/spamassassin";

// This test does not use the fixture, so it loads PCRE itself and clears the current set at its
// end. It runs only where the package is installed and is skipped elsewhere.
TEST(PackagedRuleSetTest, LoadsWithEveryProblemReported) {
    ASSERT_TRUE(LoadPCRE());
    if (!std::filesystem::is_directory(kPackagedRules))
        GTEST_SKIP() << "the spamassassin rule set is not installed";
    TSALoadReport report;
    ASSERT_TRUE(LoadRules(kPackagedRules, false, false, nullptr, &report));
    const auto set = CurrentRuleSet();

    // Every *.cf file whose name begins with 1 to 9 is read, then local.cf.
    std::size_t passFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(kPackagedRules)) {
        const std::string name = e.path().filename().string();
        // Repeats the loader's choice of top-level files independently, so that a file left out by
        // the loader shows up as a difference in the count.
        if (name.size() > 3 && name[0] >= '1' && name[0] <= '9' && name.ends_with(".cf"))
            ++passFiles;
    }
    const bool hasLocal = std::filesystem::exists(std::string(kPackagedRules) + "/local.cf");
    EXPECT_EQ(report.FilesRead.size(), passFiles + (hasLocal ? 1 : 0));
    EXPECT_GT(passFiles, 50u);
    EXPECT_GT(set->Count(), 1000);
    EXPECT_EQ(report.RuleCount, set->Count());

    // Every rule a definition line names is in the set, or the report says
    // why it is not.
    std::set<std::string> reported;
    for (const TSALoadProblem& p : report.Problems) {
        EXPECT_FALSE(p.Reason.empty());
        EXPECT_FALSE(p.FileName.empty()) << p.Text;
        std::istringstream words(p.Text);
        std::string keyword, name;
        words >> keyword >> name;
        reported.insert(name);
        reported.insert(keyword);  // a meta expression problem starts with the rule name
    }
    static const std::set<std::string> kRuleKeywords = {"body", "rawbody",    "header", "uri",
                                                        "full", "mimeheader", "meta"};
    std::size_t definitions = 0, missing = 0;
    for (const std::string& file : report.FilesRead) {
        std::istringstream in(testing::ReadRaw(file));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string keyword, name;
            words >> keyword >> name;
            // Comment lines drop out here because their first word starts with '#'. Indented
            // definitions are still found, since extracting words skips leading blanks.
            if (!kRuleKeywords.count(keyword) || name.empty()) continue;
            ++definitions;
            if (set->FindRule(name) < 0 && !reported.count(name.substr(0, kSARuleNameLength))) {
                ++missing;
                ADD_FAILURE() << file << ": " << name << " is neither loaded nor reported";
            }
        }
    }
    // Guards the next check: if the scan recognized no definitions at all, missing would be 0 and
    // prove nothing.
    EXPECT_GT(definitions, 1000u);
    EXPECT_EQ(missing, 0u);

    // Scores from the scores files reach rules that files read later define.
    const std::int32_t gtube = set->FindRule("GTUBE");
    ASSERT_GE(gtube, 0);
    // The shipped score of 1000 differs from the default of 1, so it can only come from a score
    // line that was applied to the rule.
    EXPECT_EQ(set->GetRuleScore(gtube, 0), 1000.0);
    EXPECT_EQ(set->Rules[static_cast<std::size_t>(gtube)].Method, samRegEx);
    EXPECT_GT(set->Settings.RequiredHits, 0);

    // What the load met, for the log of the test run.
    std::map<std::string, int> reasons;
    for (const TSALoadProblem& p : report.Problems) ++reasons[p.Reason];
    std::string summary = "rules " + std::to_string(set->Count()) + ", files " +
                          std::to_string(report.FilesRead.size()) + ", unknown keywords " +
                          std::to_string(report.UnknownKeywords.size());
    for (const auto& [reason, count] : reasons)
        summary += "; " + reason + ": " + std::to_string(count);
    // Stores the summary in GoogleTest's result file as well; the printf puts it on the console.
    RecordProperty("load", summary);
    std::printf("packaged rule set: %s\n", summary.c_str());
    // Lists each problem with its file and line; the text is cut to 100 characters so that long
    // patterns do not flood the log.
    for (const TSALoadProblem& p : report.Problems)
        std::printf("  %s:%d %s: %s\n", p.FileName.c_str(), p.Line, p.Reason.c_str(),
                    p.Text.substr(0, 100).c_str());
    ClearRules();
}

}  // namespace
}  // namespace corvane
