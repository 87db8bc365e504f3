/*
 * Scores small messages, written to temporary files with CR LF line ends, and compares totals, hit
 * flags, record fields and the rewritten files with expected values. Most tests parse a rule text
 * straight into a record, so nothing becomes the current rule set; those that do set it, or fill a
 * hook, rely on the fixture's clean-up, because both are process-wide. The last part puts a folder
 * of fixture messages through an installed spamassassin once, keeps its verdicts in static maps,
 * and then compares them rule by rule with the hits found here. Differences accepted there are
 * listed in tables, and a listed difference that no longer occurs fails the test as well.
 */
#include "mail/antispam/rules/RuleEvaluation.h"
#include "testsupport/BuildPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mail/antispam/SpamSettings.h"
#include "net/pcre/PCREBinding.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::TempDir;
using testing::WriteRaw;

// Text with LF line ends as CR LF, as stored messages are.
std::string Crlf(std::string text) {
    // A CR goes in before every LF without a look at what precedes it, so "a\nb" becomes "a\r\nb",
    // while text that already has CR LF would get a second CR. Callers therefore pass plain LF
    // text.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One message holds the cases of several tests: two Received fields to show which one is read, a
// field folded over three lines, a field whose name merely ends in "Subject", an encoded word, and
// a zone offset that moves 10:00 to 08:00 UTC. It has no Content-Type, so the whole body counts as
// plain text.
const char kHeaderMessage[] =
    "Received: from client.example.net (client.example.net [192.0.2.44])\n"
    "\tby mx.example.org; Thu, 12 Mar 2009 10:00:05 +0200\n"
    "Received: from inner (inner [10.9.9.9]) by client.example.net\n"
    "From: \"Alice Example\" <Alice@Example.com>\n"
    "To: Bob <bob@example.org>\n"
    "Cc: carol@example.org\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= and more\n"
    "X-Folded: first part\n"
    "   second part  \n"
    "\tthird\n"
    "X-Original-Subject: not the subject\n"
    "Message-Id: <m1@example.com>\n"
    "Resent-Message-Id: <r1@example.com>\n"
    "Date: Thu, 12 Mar 2009 10:00:00 +0200\n"
    "\n"
    "Body line one.\n"
    "Visit http://www.example.com/path and https://secure.example.net/x today.\n";

// Keeps the tests apart: each test gets its own folder, and what outlives a test in the process
// (the current rule set and both hooks) is emptied after it.
class RuleEvaluationTest : public ::testing::Test {
  protected:
    // The patterns of the rules need the PCRE library, so it is loaded before the first test
    // parses a rule.
    static void SetUpTestSuite() { ASSERT_TRUE(LoadPCRE()); }
    // Hooks set in a test are lambdas that hold references to its local variables; left in place,
    // they would be called by the next test's evaluation after those variables are gone.
    void TearDown() override {
        ClearRules();
        SpamEvalTestHook().Reset();
        SpamWriteHeadersHook().Reset();
    }

    TempDir dir;
    // Numbers the message files, m1.tmp, m2.tmp and so on, so that two messages of one test do not
    // share a file.
    int files = 0;

    // Returns the path of a new file. A fresh file per call matters because an evaluation may
    // rewrite the file it reads.
    std::string Message(const std::string& text) {
        const std::string name = dir.File("m" + std::to_string(++files) + ".tmp");
        WriteRaw(name, Crlf(text));
        return name;
    }

    // Evaluates Text with the rules Rules (not made current) and returns
    // the record.
    TSAMessageRecord Evaluate(const std::string& rules, const std::string& text, double* total,
                              TSAProcessParams params = {}) {
        // The rule set is put into the record before the call, which makes the evaluation use it
        // in place of the current one. The record is returned whole, so it also keeps that rule
        // set alive for the caller.
        TSAMessageRecord rec;
        rec.RuleSet = ParseRuleText(rules);
        const double t = EvaluateRules(Message(text), params, false, &rec);
        if (total) *total = t;
        return rec;
    }

    // Results run parallel to the rule table, so the index found by name serves for both. A name
    // the set does not hold answers false, which means an expected miss is also met by a rule that
    // was not taken into the table.
    static bool Hit(const TSAMessageRecord& rec, const char* name) {
        const std::int32_t i = rec.RuleSet->FindRule(name);
        return i >= 0 && rec.Results[static_cast<std::size_t>(i)] != 0;
    }
};

TEST_F(RuleEvaluationTest, HeaderAccess) {
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText("");
    // No parameters are given, so the client address has to come from the header. The empty rule
    // set is enough here, since header access needs no rules.
    ASSERT_TRUE(PrepareMessageRecord(rec, Message(kHeaderMessage), {}));
    struct Case {
        const char* Request;
        const char* Value;
        bool Found;
    } cases[] = {
        {"Subject", "Grüße and more", true},
        {"Subject:raw", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= and more", true},
        {"SUBJECT", "Grüße and more", true},
        {"From:addr", "Alice@Example.com", true},
        {"from:addr", "Alice@Example.com", true},
        {"From:name", "Alice Example", true},
        {"From", "\"Alice Example\" <Alice@Example.com>", true},
        {"X-Folded", "first part second part third", true},
        {"Received",
         "from client.example.net (client.example.net [192.0.2.44]) by "
         "mx.example.org; Thu, 12 Mar 2009 10:00:05 +0200",
         true},
        {"Missing", "", false},
        {"Missing", "", false},  // served from the cache, still not found
        {"ToCc", "Bob <bob@example.org>\r\ncarol@example.org", true},
        {"MESSAGEID", "<m1@example.com>\r\n<r1@example.com>", true},
        {"Original-Subject", "", false},  // a field name must start its line
    };
    // All requests go to one record in the order of the table, so later ones meet a filled cache;
    // the repeated "Missing" depends on that order.
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a call that leaves the flag untouched
        // fails the check below.
        bool found = !c.Found;
        EXPECT_EQ(GetMessageHeader(rec, c.Request, found), c.Value) << c.Request;
        EXPECT_EQ(found, c.Found) << c.Request;
    }
    bool found = false;
    // The block is kept with a CR LF in front, so that the first field, too, can be found as a
    // line start.
    EXPECT_TRUE(GetMessageHeader(rec, "ALL", found).starts_with("\r\nReceived: from client"));
    // Ending in one CR LF right after the Date value shows that the empty line before the body is
    // not part of the block.
    EXPECT_TRUE(GetMessageHeader(rec, "ALL", found).ends_with("+0200\r\n"));
    // From:addr and from:addr are two cache entries for one field.
    int fromEntries = 0;
    for (const TSAHeaderRecord& h : rec.HeaderCache)
        if (h.Name == "From:addr" || h.Name == "from:addr") ++fromEntries;
    EXPECT_EQ(fromEntries, 2);
    EXPECT_EQ(rec.ClientIP, "192.0.2.44");  // from the topmost Received field
}

TEST_F(RuleEvaluationTest, MessageViews) {
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText("");
    ASSERT_TRUE(PrepareMessageRecord(rec, Message(kHeaderMessage), {}));
    // The text is Subject, CR LF, plain text, CR LF, HTML text. With no HTML part the end shows
    // two line ends: the one of the last body line and the joining one.
    EXPECT_EQ(rec.BodyText,
              "Grüße and more\r\nBody line one.\r\nVisit http://www.example.com/path and "
              "https://secure.example.net/x today.\r\n\r\n");
    EXPECT_EQ(rec.RawBodyText, rec.PlainText + "\r\n");
    EXPECT_NE(rec.URIs.find("http://www.example.com/path\r\n"), std::string::npos);
    EXPECT_NE(rec.URIs.find("https://secure.example.net/x\r\n"), std::string::npos);
    EXPECT_EQ(rec.MessageIds, "<m1@example.com>\r\n<r1@example.com>");
    // 10:00 at +0200 less two hours is 08:00 UTC.
    EXPECT_DOUBLE_EQ(rec.DateSent, EncodeDateTime(2009, 3, 12, 8, 0, 0, 0));
    // The message is roughly 600 bytes long, and a started kilobyte is not rounded up.
    EXPECT_EQ(rec.SizeKB, 0u);

    const std::string html =
        "From: a@example.com\nSubject: html\nContent-Type: text/html; charset=utf-8\n\n"
        "<html><body><p>Hello <b>bold</b> world</p><a href=\"http://h.example.com/\">x</a>"
        "</body></html>\n";
    // The same record is filled a second time; the empty PlainText just below shows that the views
    // of the previous message are replaced, not added to.
    ASSERT_TRUE(PrepareMessageRecord(rec, Message(html), {}));
    EXPECT_TRUE(rec.PlainText.empty());
    // The HTML view and the raw body keep their tags, the body view has them removed, and the link
    // is found although it stands in an attribute that the plain text loses.
    EXPECT_NE(rec.HtmlText.find("<b>bold</b>"), std::string::npos);
    EXPECT_NE(rec.BodyText.find("Hello bold world"), std::string::npos);
    EXPECT_EQ(rec.BodyText.find("<b>"), std::string::npos);
    EXPECT_NE(rec.RawBodyText.find("<b>bold</b>"), std::string::npos);
    EXPECT_NE(rec.URIs.find("http://h.example.com/"), std::string::npos);

    const std::string alternative =
        "Subject: alt\nContent-Type: multipart/alternative; boundary=\"b1\"\n\n--b1\n"
        "Content-Type: text/plain\n\nplain words\n--b1\nContent-Type: text/html\n\n"
        "<p>html words</p>\n--b1--\n";
    TSAProcessParams params;
    // Blanks around a boundary and empty lines in the list must be dropped, so this text yields
    // the single entry "b1". Without the trimming the "--b1" lines would not be recognised as
    // separators.
    params.Boundaries = " b1 \n\n";
    ASSERT_TRUE(PrepareMessageRecord(rec, Message(alternative), params));
    EXPECT_NE(rec.PlainText.find("plain words"), std::string::npos);
    EXPECT_NE(rec.HtmlText.find("<p>html words</p>"), std::string::npos);
    EXPECT_EQ(rec.Boundaries, TStringArray{"b1"});

    // A file that cannot be opened is reported by the return value, not by an exception.
    EXPECT_FALSE(PrepareMessageRecord(rec, dir.File("absent"), {}));
}

TEST_F(RuleEvaluationTest, TextViewsAreLimited) {
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText("");
    TSAProcessParams params;
    // The body is 50 characters, a line end and 5000 more, so a limit of 100 falls inside the
    // second line.
    params.MaxTextBytes = 100;
    ASSERT_TRUE(PrepareMessageRecord(
        rec, Message("Subject: long\n\n" + std::string(50, 'a') + "\n" + std::string(5000, 'b')),
        params));
    // The bound is wider than the limit of 100: the test asks that the text is cut near it, not at
    // an exact byte.
    EXPECT_LT(rec.PlainText.size(), 200u);
}

// One rule text, one message, and the rules that must and must not hit.
struct HitCase {
    // Shown in the failure trace, since the loop over the table would otherwise not tell which
    // case failed.
    const char* Title;
    const char* Rules;
    const char* Message;
    // Rule names that must have matched, including names starting with "_", which add nothing to
    // Total.
    std::vector<const char*> Hits;
    std::vector<const char*> Misses;
    // The expected sum. A rule without a score line counts 1, so in the case with A at 0.5, B at
    // 2.7 and four matching meta rules the sum is 0.5 + 2.7 + 4 = 7.2.
    double Total;
};

// The cases depend on its exact wording: "Cheap" is capitalised in the subject and "cheap" is
// small in the body, there is no Reply-To and no Cc, and the URL starts the line after "now.", so
// a pattern can reach across the line end.
const char kPlain[] =
    "From: Alice <alice@example.com>\nTo: bob@example.org\nSubject: Cheap offer\n"
    "X-Mailer: SpamTool 1.0\nContent-Type: text/plain\n\n"
    "Buy cheap watches now.\nhttp://watches.example.com/buy\n";

// Two tests run this table, once with the default settings and once with another way of compiling
// the patterns. Meta rules are computed in table order, which is why M1 misses and M3 hits when
// both refer to M2 standing between them. In the arithmetic case A and B are 1 and C is 0: M1 is 2
// >= 2, M3 is 1 * 3 - 1 == 2, and M7 divides by 0 and so misses.
const HitCase kHitCases[] = {
    {"a header rule on a missing header needs if-unset",
     "header A Reply-To =~ /x/\nheader B Reply-To =~ /x/ [if-unset: x]\n"
     "header C Reply-To !~ /x/\nheader D Subject !~ /offer/\nheader E Subject !~ /nothing/",
     kPlain,
     {"B", "E"},
     {"A", "C", "D"},
     2},
    {"a body rule sees the subject as the first line",
     "body A /^Cheap offer\\r\\nBuy/",
     kPlain,
     {"A"},
     {},
     1},
    {"rules named _ add nothing; meta rules see them as 1",
     "body __X /watches/\nmeta M __X == 1\nscore __X 4",
     kPlain,
     {"__X", "M"},
     {},
     1},
    {"a meta rule sees later meta rules as 0",
     "body A /watches/\nmeta M1 M2\nmeta M2 A\nmeta M3 M2",
     kPlain,
     {"A", "M2", "M3"},
     {"M1"},
     3},
    {"a matched rule counts 1 in a meta rule whatever its score",
     "body A /watches/\nbody B /cheap/\nscore A 0.5\nscore B 2.7\n"
     "meta M1 A\nmeta M2 A && B\nmeta M3 A + B == 2\nmeta M4 (A + B) / 2",
     kPlain,
     {"A", "B", "M1", "M2", "M3", "M4"},
     {},
     7.2},
    {"! && || are logical",
     "body A /watches/\nbody N /nothing/\nmeta M1 !N\nmeta M2 !A\nmeta M3 A && !N\n"
     "meta M4 N || !N\nmeta M5 !(A && N)\nmeta M6 !!A",
     kPlain,
     {"M1", "M3", "M4", "M5", "M6"},
     {"M2", "N"},
     6},
    {"meta arithmetic and comparisons",
     "body A /watches/\nbody B /cheap/\nbody C /nothing/\nmeta M1 (A + B + C) >= 2\n"
     "meta M2 (A + B + C) > 2\nmeta M3 A * 3 - B == 2\nmeta M4 A != C\nmeta M5 -A < 0\n"
     "meta M6 UNKNOWN_RULE || C\nmeta M7 A / C\nmeta M8 A && (B",
     kPlain,
     {"M1", "M3", "M4", "M5"},
     {"M2", "M6", "M7", "M8"},
     6},
    {"a rule scored 0 is not tested",
     "body A /watches/\nscore A 0\nmeta M A",
     kPlain,
     {},
     {"A", "M"},
     0},
    {"exists: needs the field, not its name somewhere",
     "header A exists:X-Mailer\nheader B exists:Offer\nheader C exists:ToCc\n"
     "header D exists:x-mailer\nheader E exists:Cc",
     kPlain,
     {"A", "C", "D"},
     {"B", "E"},
     3},
    {"uri, rawbody and full rules",
     "uri U /^http:\\/\\/watches\\.example\\.com/\nrawbody R /watches now/\n"
     "full F /^X-Mailer: SpamTool/m\nfull G /^Buy cheap/m\nuri V /^https/",
     kPlain,
     {"U", "R", "F", "G"},
     {"V"},
     4},
    {"header modifiers",
     "header A From:addr =~ /^alice\\@example\\.com$/\n"
     "header B From:name =~ /^Alice$/\nheader C From =~ /^Alice </\n"
     "header D ALL =~ /^X-Mailer: SpamTool/m",
     kPlain,
     {"A", "B", "C", "D"},
     {},
     4},
    {"a pattern flag changes the match",
     "body A /CHEAP/\nbody B /CHEAP/i\nbody C /now\\.\\r.http/\n"
     "body D /now\\.\\r.http/s",
     kPlain,
     {"B", "D"},
     {"A", "C"},
     2},
    {"mimeheader rules test every part's header",
     "mimeheader A Content-Type =~ /application\\/octet-stream/\n"
     "mimeheader B Content-Disposition =~ /filename=\"[^\"]+\\.exe\"/\n"
     "mimeheader C Content-Type =~ /^multipart\\/mixed/\nmimeheader D Content-Type =~ /image/\n"
     "mimeheader E Content-Type:raw =~ /charset=\"us-ascii\"/",
     "Subject: x\nContent-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\n"
     "Content-Type: multipart/alternative; boundary=\"inner\"\n\n--inner\n"
     "Content-Type: text/plain; charset=\"us-ascii\"\n\nhello\n--inner--\n--outer\n"
     "Content-Type: application/octet-stream; name=\"a.exe\"\n"
     "Content-Disposition: attachment; filename=\"a.exe\"\n\nAAAA\n--outer--\n",
     {"A", "B", "C", "E"},
     {"D"},
     4},
};

TEST_F(RuleEvaluationTest, RulesHitAsTheirKindsSay) {
    for (const HitCase& c : kHitCases) {
        SCOPED_TRACE(c.Title);
        double total = 0;
        // A new record, rule set and message file are made per case, so hits and cached headers do
        // not carry over.
        const TSAMessageRecord rec = Evaluate(c.Rules, c.Message, &total);
        for (const char* name : c.Hits) EXPECT_TRUE(Hit(rec, name)) << name;
        for (const char* name : c.Misses) EXPECT_FALSE(Hit(rec, name)) << name;
        // Sums such as 0.5 + 2.7 are not exact in binary, hence a tolerance instead of equality.
        EXPECT_NEAR(total, c.Total, 1e-9);
    }
}

// The NUL is appended as a character because a string literal would end at it. The pattern matches
// text behind the NUL, so the rule hits only if neither the extraction nor the matching stops
// there.
TEST_F(RuleEvaluationTest, NulBytesStayInTheText) {
    // The table above cannot hold a NUL inside a C string.
    const std::string text = std::string("Subject: x\n\nbefore") + '\0' + "after the nul\n";
    double total = 0;
    const TSAMessageRecord rec = Evaluate("body A /after the nul/", text, &total);
    EXPECT_TRUE(Hit(rec, "A"));
}

TEST_F(RuleEvaluationTest, TotalHitListAndHits) {
    double total = 0;
    const TSAMessageRecord rec = Evaluate(
        "body A /watches/\nbody B /cheap/\nbody C /nothing/\nbody _D /Buy/\n"
        "score A 2.5\nscore B -1.25\nuse_bayes 0\nuse_surbl 0",
        kPlain, &total);
    // 2.5 - 1.25 = 1.25. The rule _D matches "Buy" but stays out of the sum.
    EXPECT_DOUBLE_EQ(total, 1.25);
    // Scores are written with two decimals and keep their sign; _D, although it matched, is
    // absent.
    EXPECT_EQ(rec.HitList, "A=2.50\r\nB=-1.25\r\n");
    const TSARuleSet& set = *rec.RuleSet;
    // Rules stand in the table in the order of the text, so index 3 is _D. Its counter shows that
    // a rule left out of the sum is still counted as a hit.
    EXPECT_EQ(set.Rules[0].Hits.Get(), 1u);
    EXPECT_EQ(set.Rules[2].Hits.Get(), 0u);
    EXPECT_EQ(set.Rules[3].Hits.Get(), 1u);

    // The score set in use picks the column.
    const TSAMessageRecord rec2 =
        Evaluate("body A /watches/\nscore A 1 2 3 4\nuse_bayes 1\nuse_surbl 0", kPlain, &total);
    // Bayes on and SURBL off select the third of the four scores, so the total is 3 and not the
    // first column's 1.
    EXPECT_DOUBLE_EQ(total, 3);
    EXPECT_EQ(rec2.HitList, "A=3.00\r\n");
}

TEST_F(RuleEvaluationTest, TrustedNetworks) {
    // Both notations are used, an address prefix ending in a dot and a network with a mask length.
    // The text ends in a line end so that cases can append lines, and a later "score A" line
    // replaces the earlier one.
    const std::string rules =
        "body A /watches/\nscore A 5\nrequired_hits 5\ntrusted_networks 192.0.2. 10.0.0.0/8\n";
    struct Case {
        // When empty, the address has to come from the Received field in Extra.
        const char* ClientIP;
        const char* Extra;  // a header line of the message
        // Counts toward the required score without being part of the returned total: 4.99 + 0.5 =
        // 5.49 reaches 5, so a trusted client gets 0, whereas 4.99 alone stays as it is.
        double ExtraScore;
        std::string RuleText;
        double Total;
    } cases[] = {
        {"192.0.2.7", "", 0, rules, 0},
        {"198.51.100.1", "", 0, rules, 5},
        {"10.1.2.3", "", 0, rules + "score A 4.99", 4.99},  // below the required score
        {"10.1.2.3", "", 0.5, rules + "score A 4.99", 0},   // ExtraScore reaches it
        {"", "Received: from x (x [192.0.2.9]) by mx\n", 0, rules, 0},
        {"", "Received: from x (x [IPv6:2001:db8::1]) by mx\n", 0,
         rules + "trusted_networks 2001:db8::/32", 0},
        // A bracketed address elsewhere in the header (a subject, a later
        // Received field the sender wrote) is no client address.
        {"",
         "Received: from x (x [198.51.100.1]) by mx\nReceived: from y ([10.0.0.1])\n"
         "Subject: [10.0.0.2]\n",
         0, rules, 5},
        {"", "Subject: [192.0.2.1]\n", 0, rules, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ClientIP) + " / " + c.Extra);
        TSAProcessParams params;
        params.ClientIP = c.ClientIP;
        params.ExtraScore = c.ExtraScore;
        double total = -1;
        // The body contains "watches" in all cases, so rule A hits throughout and the results
        // differ by the client address and the scores alone.
        Evaluate(c.RuleText, std::string(c.Extra) + "From: a@example.com\n\nwatches\n", &total,
                 params);
        EXPECT_NEAR(total, c.Total, 1e-9);
    }
}

TEST_F(RuleEvaluationTest, IncomingSpamFieldsLeaveTheFileButNotTheRules) {
    // The fields to be removed differ in case, one is folded, and X-Spamless shows that the name
    // is compared by its beginning "X-Spam" without a dash. The same words in the body must stay.
    const std::string name = Message(
        "X-Spam-Status: Yes, score=99\nFrom: a@example.com\nx-spam-flag: YES\n"
        "X-Spam-Report: line one\n  line two\nX-Spamless: kept? no\nX-Other: kept\n"
        "Subject: hi\n\nbody with X-Spam-Flag: in it\n");
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText("header A X-Spam-Flag =~ /YES/\nheader B X-Spam-Status =~ /Yes/");
    // Header writing is off, yet the file is still rewritten, because removing the incoming fields
    // belongs to the preparation of the record.
    EvaluateRules(name, {}, false, &rec);
    // Both rules test fields that are gone from the file afterwards; they hit because the header
    // block was taken before the removal.
    EXPECT_TRUE(Hit(rec, "A"));
    EXPECT_TRUE(Hit(rec, "B"));
    // The whole file is compared, so a leftover continuation line such as "  line two" or a
    // changed body would show.
    EXPECT_EQ(ReadRaw(name), Crlf("From: a@example.com\nX-Other: kept\nSubject: hi\n\n"
                                  "body with X-Spam-Flag: in it\n"));

    // Without any rule the fields go all the same.
    const std::string other = Message("X-Spam-Flag: YES\nSubject: x\n\nb\n");
    // No record is passed, so the current set is used, which holds no rules in this test.
    EXPECT_EQ(EvaluateRules(other, {}, false), 0);
    EXPECT_EQ(ReadRaw(other), Crlf("Subject: x\n\nb\n"));
}

TEST_F(RuleEvaluationTest, EvalTestsAndResultHeadersGoThroughTheirHooks) {
    // Collects the calls in order, which shows both which eval rules were asked and which were
    // not.
    std::vector<std::string> asked;
    SpamEvalTestHook().Set([&asked](TSAMessageRecord& rec, std::int32_t rule) {
        const TSAFilter& r = rec.RuleSet->Rules[static_cast<std::size_t>(rule)];
        // The rule index reaches the hook twice, as an argument and in the record, and the two
        // must agree.
        EXPECT_EQ(rec.CurrentRule, rule);
        // The argument text is handed over as written in the rule, with its quotes and the comma;
        // taking it apart is left to the test function.
        asked.push_back(r.Target.str() + "(" + r.Argument.str() + ")");
        return r.Target == "check_yes";
    });
    // -1 is no score these rules can give, so it stands for "hook not called".
    double written = -1;
    SpamWriteHeadersHook().Set([&written](TSAMessageRecord& rec, double score) {
        written = score;
        // The hit list must be finished when the hook runs. As the record is used for several
        // evaluations, the exact text also shows that the list is started afresh and does not grow
        // to two Y lines.
        EXPECT_EQ(rec.HitList, "Y=1.00\r\n");
    });
    TSAMessageRecord rec;
    // Rule Z is scored 0, so its eval test must not be asked at all; it would otherwise appear in
    // the list of calls.
    rec.RuleSet = ParseRuleText(
        "body Y eval:check_yes(1)\nheader N eval:check_no('a', 'b')\n"
        "body Z eval:check_zero()\nscore Z 0");
    const std::string name = Message(kPlain);
    EXPECT_EQ(EvaluateRules(name, {}, false, &rec), 1);
    EXPECT_EQ(written, -1);  // not asked to write
    // Checked before the next evaluation, which would append the same two calls again.
    EXPECT_EQ(asked, (std::vector<std::string>{"check_yes(1)", "check_no('a', 'b')"}));
    EXPECT_EQ(EvaluateRules(name, {}, true, &rec), 1);
    // The second run asks for the headers, and the hook receives the same score that the call
    // returns.
    EXPECT_EQ(written, 1);

    // A hook that throws makes its rule a miss, and the evaluation goes on.
    SpamEvalTestHook().Set(
        [](TSAMessageRecord&, std::int32_t) -> bool { throw std::runtime_error("broken"); });
    // The record still holds the rule set from before. With the throwing hook no rule hits, so the
    // total falls from 1 to 0.
    EXPECT_EQ(EvaluateRules(name, {}, false, &rec), 0);

    SpamEvalTestHook().Reset();
    SpamWriteHeadersHook().Reset();
    // Asking for headers with an empty hook is allowed and has no effect on the score.
    EXPECT_EQ(EvaluateRules(name, {}, true, &rec), 0);  // no eval test without the hook
}

TEST_F(RuleEvaluationTest, UnreadableMessagesAndEmptyRuleSets) {
    // Both calls below ask for headers, so the flag shows that neither an unreadable file nor an
    // empty rule set leads to the writing hook.
    bool called = false;
    SpamWriteHeadersHook().Set([&called](TSAMessageRecord&, double) { called = true; });
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText("body A /x/");
    const std::uint32_t before = RuleEvaluationCount();
    EXPECT_EQ(EvaluateRules(dir.File("absent"), {}, true, &rec), 0);
    // An evaluation is counted when it starts, so one whose file cannot be read counts too. The
    // difference is checked because the counter runs on from earlier tests.
    EXPECT_EQ(RuleEvaluationCount(), before + 1);
    EXPECT_FALSE(called);
    ClearRules();
    // Without a record there is no other rule set to fall back on.
    EXPECT_EQ(EvaluateRules(Message(kPlain), {}, true), 0);  // the current set is empty
    EXPECT_FALSE(called);
}

TEST_F(RuleEvaluationTest, ThePatternsCompiledPerTestGiveTheSameResults) {
    // The setting is read from a small file of its own, as in normal use, and is checked before
    // the table runs; otherwise the loop would only repeat the earlier test.
    const std::string spam = dir.File("spam.dat");
    WriteRaw(spam, "SpamAssassinThreadRegex=1\n");
    ASSERT_TRUE(LoadSaveSpamConfig(spam, false));
    ASSERT_TRUE(SpamSettings()->SpamAssassinThreadRegex);
    for (const HitCase& c : kHitCases) {
        SCOPED_TRACE(c.Title);
        double total = 0;
        const TSAMessageRecord rec = Evaluate(c.Rules, c.Message, &total);
        for (const char* name : c.Hits) EXPECT_TRUE(Hit(rec, name)) << name;
        EXPECT_NEAR(total, c.Total, 1e-9);
    }
    // The settings are process-wide, so without this the tests that follow would run with the
    // changed one.
    ResetSpamSettings();
}

TEST_F(RuleEvaluationTest, MetaRulesOnTheirOwn) {
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText("body A /a/\nbody B /b/");
    // The results are filled in by hand, in table order: A matched, B did not. No message is
    // involved, so expression handling is tested alone.
    rec.Results = {1, 0};
    struct Case {
        // The value counts as true when it is not 0. With A = 1 and B = 0, "3 * A - 2" is 1 and
        // true, "-1 + A" is 0 and false, and "0.5" is true although it is below 1. The unknown
        // name C is 0, so "!C" is 1. Text that does not parse and division by 0 give false.
        const char* Expression;
        bool Matches;
    } cases[] = {
        {"A", true},       {"B", false},         {"!B", true},      {"A && !B", true},
        {"A || B", true},  {"A + B > 1", false}, {"A == 1", true},  {"3 * A - 2", true},
        {"", false},       {"A &&", false},      {"(A", false},     {"A $ B", false},
        {"1 / B", false},  {"0.5", true},        {"-1 + A", false}, {"A % 2", true},
        {"C || !C", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EvaluateMetaRule(rec, c.Expression), c.Matches) << c.Expression;
    // 200 balanced parentheses around a name that is 1 would be true by their meaning; the answer
    // is false because nesting is limited, which keeps a rule text from exhausting the stack.
    std::string deep(200, '(');
    deep += "A" + std::string(200, ')');
    EXPECT_FALSE(EvaluateMetaRule(rec, deep));
}

TEST_F(RuleEvaluationTest, DatesSent) {
    const TDateTime base = EncodeDateTime(2009, 3, 12, 10, 0, 0, 0);
    // A TDateTime counts days, so an hour is 1/24. UTC is local time less the offset: +0200
    // subtracts two hours from the base, -0530 adds five and a half.
    const double hour = 1.0 / 24;
    struct Case {
        const char* Value;
        // A missing zone counts as UTC, the year 09 becomes 2009 and 99 becomes 1999, and second
        // 60 is read as 59. Offsets need four digits, so "+02" is unreadable.
        TDateTime Expected;  // 0: unreadable
    } cases[] = {
        {"Thu, 12 Mar 2009 10:00:00 +0200", base - 2 * hour},
        {"Thu, 12 Mar 2009 10:00:00 -0530", base + 5.5 * hour},
        {"Thu, 12 Mar 2009 10:00:00 +0000", base},
        {"12 Mar 2009 10:00:00 +0200", base - 2 * hour},
        {"Thu,  12  Mar  2009  10:00 GMT", base},
        {"Thu, 12 Mar 2009 10:00:00 EST", base + 5 * hour},
        {"Thu, 12 Mar 2009 10:00:00 PDT", base + 7 * hour},
        {"Thu, 12 Mar 09 10:00:00 +0000", base},
        {"Fri, 12 Mar 99 10:00:00 +0000", EncodeDateTime(1999, 3, 12, 10, 0, 0, 0)},
        {"Thu, 12 mar 2009 10:00:00 +0100 (CET)", base - hour},
        {"Thu, 12 Mar 2009 10:00:00", base},
        {"Tue, 31 Dec 2008 23:59:60 +0000", EncodeDateTime(2008, 12, 31, 23, 59, 59, 0)},
        {"Thu, 12 Xyz 2009 10:00:00 +0000", 0},
        {"Thu, 31 Feb 2009 10:00:00 +0000", 0},
        {"Thu, 12 Mar 2009 25:00:00 +0000", 0},
        {"Thu, 12 Mar 2009 10-00-00 +0000", 0},
        {"Thu, 12 Mar 2009 10:00:00 +02", 0},
        {"Thu, 12 Mar 2009", 0},
        {"", 0},
        {"yesterday", 0},
    };
    for (const Case& c : cases) {
        const TDateTime got = ParseRuleDate(c.Value);
        // 0 is the agreed sign for an unreadable date and must be met exactly. Real dates are
        // compared with a tolerance of 1e-9 days, less than a tenth of a millisecond, as the
        // offsets are fractions of a day.
        if (c.Expected == 0)
            EXPECT_EQ(got, 0) << c.Value;
        else
            EXPECT_NEAR(got, c.Expected, 1e-9) << c.Value;
    }
}

TEST_F(RuleEvaluationTest, Statistics) {
    TSALoadReport report;
    SetCurrentRuleSet(ParseRuleText(
        "body A /watches/\ndescribe A Talks about watches\nbody B /nothing/\nbody C /cheap/\n"
        "score C 2\nuse_bayes 0\nuse_surbl 0"));
    // The rules were made the current set above, because the statistics are written from that set
    // and not from a record.
    const std::string name = Message(kPlain);
    // Two evaluations in which A and C hit and B does not: 2 rules with hits, 4 hits in total, 1
    // rule without.
    EvaluateRules(name, {}, false);
    EvaluateRules(name, {}, false);
    // Neither folder exists yet, so writing the file has to create both levels.
    const std::string file = dir.File("stats/deep/sa-statistics.txt");
    ASSERT_TRUE(FormatRuleStatistics(file, 1, 2, 3, 4));
    const std::string text = ReadRaw(file);
    EXPECT_TRUE(text.starts_with("SpamAssassin statistics for ")) << text;
    // The evaluation counter covers the whole process, and its value depends on the tests run
    // before, so the expected text is built from it. At 40 evaluations, 2 hits would read 5.0%.
    const std::string count = std::to_string(RuleEvaluationCount());
    const std::string percent = [&] {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f", 2 * 100.0 / RuleEvaluationCount());
        return std::string(b);
    }();
    // The order of the sections and the tabs between the columns are part of the format. A has a
    // description and B and C have none, which shows that the "#" column is left out when empty.
    EXPECT_NE(text.find("\r\n\r\nGenuine: 1\r\nSpamQuarantine: 2\r\nSpamMarked: 3\r\nSpamRefused: "
                        "4\r\nSpamAssassin: " +
                        count +
                        "\r\nRules: 3\r\nHits: 2\r\nTotalHits: 4\r\nNoHits: 1\r\n\r\n"
                        "Rules with hits:\r\n1.00\tA\t# Talks about watches\t(2x, " +
                        percent + "%)\r\n2.00\tC\t(2x, " + percent +
                        "%)\r\nTotal: 2, Hits: 4\r\n\r\nRules with no hits:\r\n1.00\tB\r\n"
                        "Total: 1\r\n\r\n"),
              std::string::npos)
        << text;
    // The times: "yyyy-mm-dd hh:nn - yyyy-mm-dd hh:nn".
    const std::string line = text.substr(0, text.find("\r\n"));
    EXPECT_EQ(line.size(), std::string("SpamAssassin statistics for ").size() + 16 + 3 + 16)
        << line;
    // A plain file stands where a folder is needed, so the folder cannot be made and the function
    // must answer false.
    WriteRaw(dir.File("plain"), "x");
    EXPECT_FALSE(FormatRuleStatistics(dir.File("plain") + "/stats.txt", 0, 0, 0, 0));
}

TEST_F(RuleEvaluationTest, ThePackagedRulesScoreTheirTestMessage) {
    if (!std::filesystem::is_directory("/usr/share/spamassassin"))
        GTEST_SKIP() << "the spamassassin rule set is not installed";
    ASSERT_TRUE(LoadRules("/usr/share/spamassassin", false, false));
    TSAMessageRecord rec;
    // The message carries the standard test line for spam filters and also an old X-Spam-Status
    // field with a low score, which must not influence the total.
    const double total = EvaluateRules(
        Message("From: a@example.com\nTo: b@example.org\nSubject: test\n"
                "X-Spam-Status: No, score=-100\n\n"
                "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\n"),
        {}, false, &rec);
    // A lower bound, as other rules of the installed set may hit this short message too and their
    // scores depend on its release.
    EXPECT_GE(total, 1000.0);
    EXPECT_NE(rec.HitList.find("GTUBE=1000.00\r\n"), std::string::npos) << rec.HitList;
    // The record was given no rule set, so the hit must appear in the counters of the current one.
    EXPECT_GT(CurrentRuleSet()->Rules[static_cast<std::size_t>(FindRule("GTUBE"))].Hits.Get(), 0u);
}

TEST_F(RuleEvaluationTest, ParallelEvaluationsAndReloads) {
    TempDir rules;
    // The message hits all three rules, so an undisturbed evaluation gives 2 + 1 + 0.5 = 3.5, with
    // the default score of 1 for B.
    WriteRaw(rules.File("10_rules.cf"),
             "body A /watches/\nbody B /cheap/\nscore A 2\nmeta M A && B\nscore M 0.5\n"
             "use_bayes 0\nuse_surbl 0\n");
    ASSERT_TRUE(LoadRules(rules.Path(), false, false));
    const std::string name = Message(kPlain);
    // Shared between the threads, hence atomic; the failures are counted and checked once at the
    // end instead of in the threads.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    constexpr int kThreads = 8, kRounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // A wrong total here would mean that an evaluation mixed two rule sets or read one
            // that was already released.
            for (int i = 0; i < kRounds; ++i)
                if (std::fabs(EvaluateRules(name, {}, false) - 3.5) > 1e-9) ++wrong;
        });
    std::thread reloader([&] {
        while (!stop) LoadRules(rules.Path(), false, false);
    });
    // The evaluating threads are joined first and the reloader is stopped afterwards, so reloads
    // go on for as long as evaluations run. The other way round would leave evaluations without
    // any reload beside them.
    for (std::thread& t : threads) t.join();
    stop = true;
    reloader.join();
    EXPECT_EQ(wrong, 0);

    // Without reloads every hit is counted.
    ASSERT_TRUE(LoadRules(rules.Path(), false, false));
    // The joined thread objects are still in the vector; joining them again in the second round
    // would throw.
    threads.clear();
    // The counter already includes the first round, so the check at the end uses the difference.
    const std::uint32_t before = RuleEvaluationCount();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) EvaluateRules(name, {}, false);
        });
    for (std::thread& t : threads) t.join();
    const auto set = CurrentRuleSet();
    // The set loaded just before starts with its counters at 0. Rules A, B and M hit in all
    // evaluations, so each must show exactly 8 * 40 = 320; a lost increment would give less.
    for (const TSAFilter& r : set->Rules)
        EXPECT_EQ(r.Hits.Get(), kThreads * kRounds) << r.Name.str();
    EXPECT_EQ(RuleEvaluationCount() - before, static_cast<std::uint32_t>(kThreads * kRounds));
}

// ---------------------------------------------------------------------------
// The same rules and messages through spamassassin -t

const std::string kRulesData = std::string(CORVANE_SOURCE_DIR) + "/mail/antispam/rules/testdata/";

// Where our hits and spamassassin's differ on purpose. Message "*" stands
// for every message.
struct KnownDisagreement {
    const char* Message;
    const char* Rule;
    bool OnlyOurs;  // false: only spamassassin hits
    // For the reader of the table; no check uses it.
    const char* Reason;
};
// An entry excuses a rule in the given direction alone: a rule listed with false still fails the
// test if it hits here and not in spamassassin. Entries that no longer occur must be taken out, as
// they fail the test too.
const KnownDisagreement kFixtureDisagreements[] = {
    {"*", "FX_MAILER_NOT_OUTLOOK", false,
     "a !~ header rule on a field the message lacks is left untested here; spamassassin "
     "tests the empty text, which the pattern does not match"},
    {"ham-list.eml", "FX_RCVD_INNER", false,
     "a header rule reads the first field of its name here; spamassassin joins every "
     "Received field"},
};
// Kept apart from the fixture's table, because the unused entries of a table are reported as
// failures and each test meets only its own rules.
const KnownDisagreement kPackagedDisagreements[] = {
    {"*", "RCVD_ILLEGAL_IP", false,
     "tests X-Spam-Relays-Untrusted, a field spamassassin makes from its own reading of the "
     "Received fields; here header rules read the fields the message holds"},
    {"*", "FSL_HELO_NON_FQDN_1", false, "tests the made-up field X-Spam-Relays-External"},
    {"fraud.eml", "HELO_OEM", false, "tests the made-up field X-Spam-Relays-External"},
    {"plain-spam.eml", "DEAR_FRIEND", false,
     "/^\\s*Dear Friend/ without /m: spamassassin runs body rules paragraph by paragraph, "
     "here the body is one text whose first line is the subject"},
};

// What spamassassin -t reported for one message.
struct PeerVerdict {
    std::set<std::string> Hits;
    // As printed by spamassassin, with one decimal.
    double Score = 0;
    // Stays false when the output lacks the expected fields, which tells a failed run from a
    // message that hit nothing.
    bool Read = false;
};

// The spamassassin runs take long, so they are made once for the whole suite and their verdicts
// kept in static members that the tests only compare against.
class SpamAssassinAgreementTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadPCRE());
        // Leaves the suite without data; SetUp sees the flag and skips the tests, so a machine
        // without the program does not fail.
        if (::access("/usr/bin/spamassassin", X_OK) != 0) return;
        available_ = true;
        // Allocated by hand because it has to live from the suite's set-up to its end, longer than
        // any one test object.
        work_ = new TempDir();
        std::filesystem::create_directories(work_->File("site"));
        // Only the plugins the fixture rules use, no user preferences, and
        // headers that list the hits and the score.
        WriteRaw(work_->File("site/init.pre"),
                 "loadplugin Mail::SpamAssassin::Plugin::Check\n"
                 "loadplugin Mail::SpamAssassin::Plugin::MIMEHeader\n");
        // spamassassin puts "X-Spam-" before these header names, so the two lines give the fields
        // X-Spam-Tests and X-Spam-Score that ReadPeer looks for.
        WriteRaw(work_->File("site/local.cf"),
                 "report_safe 0\nclear_headers\nadd_header all Tests _TESTS_\n"
                 "add_header all Score _SCORE_\n");
        // What spamassassin's verdicts may depend on is fixed: no network
        // tests (-L) and no Bayes (nor its learning into the home folder),
        // so it always scores with score set 0, whatever the machine's
        // speed or the runs before.
        WriteRaw(work_->File("prefs"), "use_bayes 0\nbayes_auto_learn 0\n");
        // spamassassin keeps its own state under the home folder.
        std::string script = "HOME=" + testing::ShellQuote(work_->Path()) + "\nexport HOME\n";
        for (const auto& e : std::filesystem::directory_iterator(kRulesData + "messages")) {
            const std::string name = e.path().filename().string();
            messages_.push_back(name);
            // Each run is put into the background with its own output file, so they work side by
            // side. What it prints on the error channel is dropped; a failed run shows up as a
            // verdict that cannot be read.
            script += "/usr/bin/spamassassin -L -t -C " +
                      testing::ShellQuote(kRulesData + "rules") +
                      " --siteconfigpath=" + testing::ShellQuote(work_->File("site")) + " -p " +
                      testing::ShellQuote(work_->File("prefs")) + " < " +
                      testing::ShellQuote(e.path().string()) + " > " +
                      testing::ShellQuote(work_->File(name + ".out")) + " 2>/dev/null &\n";
        }
        // The same messages with the packaged rule set and the site
        // configuration of the package.
        for (const std::string& name : messages_)
            script += "/usr/bin/spamassassin -L -t -C /usr/share/spamassassin -p " +
                      testing::ShellQuote(work_->File("prefs")) + " < " +
                      testing::ShellQuote(kRulesData + "messages/" + name) + " > " +
                      testing::ShellQuote(work_->File(name + ".packaged")) + " 2>/dev/null &\n";
        // A folder is listed in no fixed order; sorting makes the tests go through the messages in
        // the same order on each machine.
        std::sort(messages_.begin(), messages_.end());
        // Without the wait the shell would end while its background runs are still writing, and
        // the verdicts below would be read from half-written files.
        script += "wait\n";
        // Sixteen runs of a few CPU seconds each: bounded generously, so that
        // a loaded machine with two cores still finishes them.
        testing::RunTool("sh -c " + testing::ShellQuote(script), 900);
        for (const std::string& name : messages_) {
            // The two runs report differently: the fixture configuration defines its own two
            // fields, whereas the packaged one is read from the usual status field.
            peer_[name] = ReadPeer(work_->File(name + ".out"));
            packaged_[name] = ReadStatus(work_->File(name + ".packaged"));
        }
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override {
        if (!available_) GTEST_SKIP() << "spamassassin is not installed";
    }
    void TearDown() override { ClearRules(); }

    // The unfolded value of the field Name in the header of Text.
    static std::string Field(const std::string& text, const std::string& name) {
        // All blanks and tabs are taken out of the value, so a list folded as "A," and "B" on the
        // next line comes back as "A,B".
        std::istringstream in(text);
        std::string line, value;
        bool inField = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // An empty line ends the header, so a matching line in the body is not taken for a
            // field.
            if (line.empty()) break;
            if (inField && (line[0] == ' ' || line[0] == '\t')) {
                value += line;
                continue;
            }
            // The field was found and this line does not continue it, so the first field of the
            // name is the one returned.
            if (inField) break;
            if (line.rfind(name + ":", 0) == 0) {
                inField = true;
                value = line.substr(name.size() + 1);
            }
        }
        std::string out;
        for (char c : value)
            if (c != ' ' && c != '\t') out += c;
        return out;
    }

    static PeerVerdict ReadPeer(const std::string& file) {
        PeerVerdict v;
        const std::string text = ReadRaw(file);
        const std::string score = Field(text, "X-Spam-Score");
        // Leaves Read false, and the test then stops with a message instead of comparing an empty
        // set.
        if (score.empty()) return v;
        v.Read = true;
        v.Score = std::stod(score);
        std::stringstream tests(Field(text, "X-Spam-Tests"));
        std::string name;
        // "none" is what spamassassin writes when no rule hit, and it must not pass for a rule
        // name.
        while (std::getline(tests, name, ','))
            if (!name.empty() && name != "none") v.Hits.insert(name);
        return v;
    }

    // A verdict from the package's own X-Spam-Status field:
    // "Yes, score=11.9 required=5.0 tests=A,B autolearn=no ...".
    static PeerVerdict ReadStatus(const std::string& file) {
        PeerVerdict v;
        const std::string status = Field(ReadRaw(file), "X-Spam-Status");  // blanks removed
        const std::size_t score = status.find("score="), tests = status.find("tests=");
        if (score == std::string::npos || tests == std::string::npos) return v;
        v.Read = true;
        // With the blanks gone the text reads "11.9required=5.0..."; the conversion stops at the
        // first letter and gives 11.9.
        v.Score = std::stod(status.substr(score + 6));
        std::string list = status.substr(tests + 6);
        // The blank that ended the list is gone as well: "A,Bautolearn=no" has to be cut before
        // "autolearn=" or the last rule would be named wrongly. If that word is absent, the whole
        // rest is taken.
        list = list.substr(0, list.find("autolearn="));
        std::stringstream in(list);
        std::string name;
        while (std::getline(in, name, ','))
            if (!name.empty() && name != "none") v.Hits.insert(name);
        return v;
    }

    template <std::size_t N>
    static const KnownDisagreement* Known(const KnownDisagreement (&table)[N],
                                          const std::string& message, const std::string& rule,
                                          bool onlyOurs) {
        // Message, rule and direction must all fit; "*" fits any message. Null means that the
        // difference is not an accepted one.
        for (const KnownDisagreement& k : table)
            if ((std::string(k.Message) == "*" || message == k.Message) && rule == k.Rule &&
                k.OnlyOurs == onlyOurs)
                return &k;
        return nullptr;
    }

    // Our hits on the copy of the fixture message Name with the current
    // rule set, those for which Keep is true: the scored rules of the hit
    // list. Total gets the score.
    template <typename Keep>
    static std::set<std::string> OurHits(const std::string& name, Keep keep, double& total) {
        // Evaluation removes X-Spam fields, so it works on a copy.
        TempDir copy;
        const std::string file = copy.File(name);
        WriteRaw(file, ReadRaw(kRulesData + "messages/" + name));
        TSAMessageRecord rec;
        // The record comes without a rule set, so the one loaded by the test is used.
        total = EvaluateRules(file, {}, false, &rec);
        std::set<std::string> ours;
        std::stringstream hits(rec.HitList);
        std::string line;
        while (std::getline(hits, line)) {
            // Lines end in CR LF, and the CR stays on the line after the read; it does no harm,
            // since only the part before "=" is used.
            if (line.find('=') == std::string::npos) continue;
            const std::string rule = line.substr(0, line.find('='));
            if (keep(rule)) ours.insert(rule);
        }
        return ours;
    }

    // Fails for every rule that only one side hit unless Table lists it;
    // Seen gets the (message, rule) of the listed cases met. True when
    // both sides hit the same rules.
    template <std::size_t N>
    static bool CompareHits(const KnownDisagreement (&table)[N], const std::string& message,
                            const std::set<std::string>& ours, const std::set<std::string>& theirs,
                            std::set<std::pair<std::string, std::string>>& seen) {
        bool same = true;
        // Reports what is in a but not in b, and is called once for each direction below.
        auto check = [&](const std::set<std::string>& a, const std::set<std::string>& b,
                         bool onlyOurs) {
            for (const std::string& rule : a) {
                if (b.count(rule)) continue;
                // Set for accepted differences as well, so the result says whether the hits are
                // equal, not whether the test passed. The caller needs this, because unequal hits
                // cannot give equal scores.
                same = false;
                // The pair stored below takes the message from the table entry, "*" included,
                // because ExpectAllSeen looks up the entry's own text and not the name of the
                // message.
                const KnownDisagreement* k = Known(table, message, rule, onlyOurs);
                if (k)
                    seen.insert({k->Message, rule});
                else
                    ADD_FAILURE() << message << ": " << rule
                                  << (onlyOurs ? " hits only here" : " hits only in spamassassin");
            }
        };
        check(ours, theirs, true);
        check(theirs, ours, false);
        return same;
    }

    // Every disagreement Table lists still happens.
    template <std::size_t N>
    static void ExpectAllSeen(const KnownDisagreement (&table)[N],
                              const std::set<std::pair<std::string, std::string>>& seen) {
        // An entry with "*" is satisfied by one message in which the difference occurs.
        for (const KnownDisagreement& k : table)
            EXPECT_TRUE(seen.count({k.Message, k.Rule}))
                << k.Rule << " now agrees: drop it from the list";
    }

    static inline bool available_ = false;
    static inline TempDir* work_ = nullptr;
    static inline std::vector<std::string> messages_;
    static inline std::map<std::string, PeerVerdict> peer_;
    // The verdicts with the packaged rule set.
    static inline std::map<std::string, PeerVerdict> packaged_;
};

TEST_F(SpamAssassinAgreementTest, TheFixtureRulesPassItsLint) {
    // Uses the same rules, site folder and preferences as the verdict runs, so a rule text that
    // spamassassin rejects is reported here and not as a puzzling difference in hits.
    const testing::ToolResult lint = testing::RunTool(
        "env HOME=" + testing::ShellQuote(work_->Path()) + " /usr/bin/spamassassin --lint -C " +
        testing::ShellQuote(kRulesData + "rules") +
        " --siteconfigpath=" + testing::ShellQuote(work_->File("site")) + " -p " +
        testing::ShellQuote(work_->File("prefs")));
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
}

TEST_F(SpamAssassinAgreementTest, HitsAgreeRuleByRule) {
    TSALoadReport report;
    ASSERT_TRUE(LoadRules(kRulesData + "rules", false, false, nullptr, &report));
    // The first problem is read only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(report.Problems.empty()) << report.Problems.front().Text;
    // Guards against a missing or emptied message folder, with which the loop would pass without
    // comparing anything.
    ASSERT_GE(messages_.size(), 8u);
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& name : messages_) {
        const PeerVerdict& peer = peer_[name];
        ASSERT_TRUE(peer.Read) << name << ": spamassassin wrote no verdict";
        double total = 0;
        const std::set<std::string> ours = OurHits(
            name, [](const std::string&) { return true; }, total);
        // The same hits give the same total (spamassassin prints one decimal).
        if (CompareHits(kFixtureDisagreements, name, ours, peer.Hits, seen)) {
            // Rounding to one decimal moves a score by up to 0.05, as from 3.25 to 3.3; the extra
            // 0.001 allows for inexact doubles.
            EXPECT_NEAR(total, peer.Score, 0.051) << name;
        }
    }
    ExpectAllSeen(kFixtureDisagreements, seen);
}

TEST_F(SpamAssassinAgreementTest, PackagedRulesAgreeOnTheRulesBothEvaluate) {
    if (!std::filesystem::is_directory("/usr/share/spamassassin"))
        GTEST_SKIP() << "the spamassassin rule set is not installed";
    ASSERT_TRUE(LoadRules("/usr/share/spamassassin", false, false));
    const auto set = CurrentRuleSet();
    // The rules both evaluate: patterns and field tests. Eval tests run
    // code of their own in each program, and meta rules build on them.
    // Each side runs only the rules its score set scores: spamassassin
    // score set 0 (see the prefs), here the set the rule settings choose;
    // a rule scored 0 in either set is left out.
    const std::int32_t ourSet = set->GetScoreSet();
    // Applied to both sides, so that a rule left out here is not reported as missing there. Names
    // unknown to the loaded set are left out as well, and so are those starting with "__".
    auto comparable = [&set, ourSet](const std::string& name) {
        const std::int32_t i = set->FindRule(name);
        if (i < 0 || name.starts_with("__")) return false;
        const TSAFilter& r = set->Rules[static_cast<std::size_t>(i)];
        return r.Condition != TSACondition::sacMeta &&
               (r.Method == samRegEx || r.Method == samExists) && set->GetRuleScore(i, 0) != 0 &&
               set->GetRuleScore(i, ourSet) != 0;
    };
    std::set<std::pair<std::string, std::string>> seen;
    std::size_t agreed = 0;
    for (const std::string& name : messages_) {
        const PeerVerdict& peer = packaged_[name];
        ASSERT_TRUE(peer.Read) << name << ": spamassassin wrote no verdict";
        // Needed for the call but not compared: the total includes rules that the filter leaves
        // out, and the two programs may use different score sets.
        double total = 0;
        const std::set<std::string> ours = OurHits(name, comparable, total);
        std::set<std::string> theirs;
        for (const std::string& rule : peer.Hits)
            if (comparable(rule)) theirs.insert(rule);
        CompareHits(kPackagedDisagreements, name, ours, theirs, seen);
        // Counts pairs of rule and message, so one rule that both sides hit in three messages adds
        // 3.
        for (const std::string& rule : ours) agreed += theirs.count(rule);
    }
    ExpectAllSeen(kPackagedDisagreements, seen);
    // Two empty hit sets also agree; the minimum makes sure that the comparison rests on real
    // common hits.
    EXPECT_GE(agreed, 5u) << "too few hits in common to judge by";
}

}  // namespace
}  // namespace corvane
