/*
 * Checks the decision and the template expansion on records built by hand, then the file output by
 * running rules over stored messages. The fixture installs the hook, so EvaluateRules itself sets
 * off the header and report writing, and the tests look at the file it leaves behind. Raw bytes
 * are compared for line ends, dot stuffing and field order, while Judge has Python's email package
 * parse the result as an independent reader. Stored turns readable LF text into the form in which
 * the messages lie on disk.
 */
#include "mail/antispam/rules/SpamReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "net/pcre/PCREBinding.h"
#include "platform/os/WholeFile.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::RunPythonLines;
using testing::TempDir;
using testing::WriteRaw;

// Text with LF line ends as a stored message: CR LF, the last line end not
// stored.
std::string Stored(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    // One line end is removed, no more: "a\nb\n" becomes "a\r\nb". A test that wants a finished
    // transfer can then append CR LF, dot, CR LF.
    if (out.ends_with("\r\n")) out.resize(out.size() - 2);
    return out;
}

// Whether every line feed of Text follows a carriage return and every
// carriage return is followed by a line feed.
bool OnlyCrLf(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    }
    return true;
}

TEST(SpamReport, SpamDecisionAtTheBoundary) {
    struct Case {
        // The sum is score + extra. The last row is one hundredth short, 0 against 1, and the row
        // before it shows that a negative required score can be reached.
        double score, extra, required;
        bool spam;
    } const cases[] = {
        {3.0, 0, 3.0, true},   {2.0, 1.0, 3.0, true},            // ExtraScore counts
        {2.99, 0, 3.0, false}, {0.3 + 2.3 + 0.4, 0, 3.0, true},  // 2.9999999999999996 reaches 3
        {-1.0, 0, -1.0, true}, {0, 0, 0.01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.score << " + " << c.extra << " vs " << c.required);
        EXPECT_EQ(IsSpamTotal(c.score, c.extra, c.required), c.spam);
    }
}

// One rule has a description, one has none, and one has a name of 28 characters, longer than the
// 22 columns of the summary. The patterns play no part, since the hit list is filled in by hand.
const char kTagRules[] =
    "body A /a/\n"
    "describe A Rule A has a description\n"
    "body B /b/\n"
    "body A_RULE_WITH_A_VERY_LONG_NAME /c/\n"
    "required_hits 5\n"
    "report_contact abuse@example.org\n"
    "bayes_auto_learn 1\n";

TEST(SpamReport, TemplateTags) {
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText(kTagRules);
    rec.RuleSet->SetHostValues({"mx.example.org", 0, ""});
    // The form the expansion splits: name, '=', score with two decimals, CR LF. The scores here
    // are not added up; each case gives its own total.
    rec.HitList = "A=2.50\r\nB=1.20\r\nA_RULE_WITH_A_VERY_LONG_NAME=1000.00\r\n";
    rec.Params.BayesProbability = 0.876;
    // A TAB, a CR LF pair and a double blank each come out of the preview as one blank, and the
    // tag names must come out unexpanded.
    rec.PlainText = "Hello\tworld,\r\nthis  is _HITS_ and _TESTS_ text.\n";

    struct Case {
        const char* templ;
        // score and extra together drive the numbers: 2.0 and 1.5 give three '#', 4.0 and 1.0
        // reach the 5 required, 4.99 does not. An extra above 0 also adds the OTHER entry.
        double score;
        double extra;
        bool forReport;
        const char* expected;
    } const cases[] = {
        {"tests=_TESTS_", 3.7, 0, false, "tests=A,B,A_RULE_WITH_A_VERY_LONG_NAME"},
        {"_TESTS(, )_", 3.7, 0, false, "A, B, A_RULE_WITH_A_VERY_LONG_NAME"},
        {"_TESTS()_", 3.7, 0, false, "ABA_RULE_WITH_A_VERY_LONG_NAME"},
        {"_TESTSSCORES(;)_", 3.7, 0, false, "A=2.50;B=1.20;A_RULE_WITH_A_VERY_LONG_NAME=1000.00"},
        // _TESTS is found by its exact name only.
        {"[_TESTSSCORES_] [_TESTS_]", 3.7, 0, false,
         "[A=2.50,B=1.20,A_RULE_WITH_A_VERY_LONG_NAME=1000.00] "
         "[A,B,A_RULE_WITH_A_VERY_LONG_NAME]"},
        {"_STARS(+)_", 3.7, 0, false, "+++"},
        {"_STARS_", 3.7, 0, false, "***"},
        {"_STARS(+)_", 75, 0, false, "++++++++++++++++++++++++++++++++++++++++++++++++++"},
        {"[_STARS(+)_]", -2, 0, false, "[]"},
        {"_STARS(#)_", 2.0, 1.5, false, "###"},
        // Only the first written form of a tag is expanded, everywhere.
        {"_STARS(+)_ _STARS(-)_ _STARS(+)_", 2, 0, false, "++ _STARS(-)_ ++"},
        {"_HITS_/_REQD_", 3.7, 0, false, "3.70/5.00"},
        {"_HITS_ _YESNO_ _YESNOCAPS_", 4.0, 1.0, false, "5.00 Yes YES"},
        {"_YESNO_ _YESNOCAPS_", 4.99, 0, false, "No NO"},
        {"tests=_TESTS_ _TESTSSCORES_", 1, 0.5, false,
         "tests=A,B,A_RULE_WITH_A_VERY_LONG_NAME,OTHER "
         "A=2.50,B=1.20,A_RULE_WITH_A_VERY_LONG_NAME=1000.00,OTHER=0.5"},
        {"_HOSTNAME_ _CONTACTADDRESS_ _VERSION_ _SUBVERSION_ _AUTOLEARN_ _BAYES_", 0, 0, false,
         "mx.example.org abuse@example.org 3.2.5 1.1 Yes 0.88"},
        {"_SUMMARY_", 3.7, 0.25, true,
         " 2.5 A                      Rule A has a description\r\n"
         " 1.2 B                      \r\n"
         "1000 A_RULE_WITH_A_VERY_LON \r\n"
         " 0.2 OTHER                  \r\n"},
        // Message text in a tag is not read for tags.
        {"_PREVIEW_", 0, 0, true, "Hello world, this is _HITS_ and _TESTS_ text. "},
        {"_UNKNOWN_ _HITS _STARS(x _TESTS", 1, 0, false, "_UNKNOWN_ _HITS _STARS(x _TESTS"},
        {"", 1, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        rec.Params.ExtraScore = c.extra;
        EXPECT_EQ(ExpandReportTemplate(rec, c.score, c.templ, c.forReport), c.expected);
    }

    // No hits: the lists are empty.
    rec.HitList.clear();
    rec.Params.ExtraScore = 0;
    EXPECT_EQ(ExpandReportTemplate(rec, 0, "[_TESTS_][_SUMMARY_]", false), "[][]");

    const std::string date = ExpandReportTemplate(rec, 0, "_DATE_", false);
    // The date depends on the clock, so the test asks just that the tag was replaced by a text of
    // some length.
    EXPECT_NE(date, "_DATE_");
    EXPECT_GT(date.size(), 20u);
}

TEST(SpamReport, PreviewAndFolding) {
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText("fold_headers 1\n");
    std::string words, line;
    for (int i = 0; i < 120; ++i) {
        // LF and a blank between words clean up to two blanks and then to one. The 970 bytes
        // exceed the 512 read, and what remains of those exceeds the 256 kept, so both limits are
        // at work.
        words += "word" + std::to_string(i) + "\n ";
        line += "word" + std::to_string(i) + ' ';
    }
    rec.PlainText = words;

    const std::string preview = ExpandReportTemplate(rec, 0, "_PREVIEW_", true);
    EXPECT_LE(preview.size(), 256u);
    EXPECT_TRUE(OnlyCrLf(preview));
    EXPECT_FALSE(preview.ends_with("\r"));
    EXPECT_NE(preview.find("\r\n word"), std::string::npos);  // folds keep their blank

    // A header value folds after 78 characters with CR LF TAB.
    const std::string header = ExpandReportTemplate(rec, 0, line, false);
    EXPECT_TRUE(OnlyCrLf(header));
    EXPECT_NE(header.find("\r\n\t"), std::string::npos);
    for (std::size_t start = 0; start < header.size();) {
        const std::size_t end = std::min(header.find("\r\n", start), header.size());
        // A fold comes at the first blank after 78 characters, so a line may run over by part of a
        // word; with words of at most 7 letters, 100 leaves ample room.
        EXPECT_LE(end - start, 100u);
        start = end + 2;
    }

    // Without fold_headers only a value too long for a mail line is folded.
    rec.RuleSet = ParseRuleText("");
    std::string longValue;
    // This makes 1390 characters, past the 900 at which a value is folded even without the
    // setting.
    for (int i = 0; i < 300; ++i) longValue += "T" + std::to_string(i) + ' ';
    const std::string folded = ExpandReportTemplate(rec, 0, longValue, false);
    EXPECT_NE(folded.find("\r\n "), std::string::npos);
    EXPECT_EQ(ExpandReportTemplate(rec, 0, "short value _HITS_", false), "short value 0.00");
}

// FREE_MONEY and CLICK_HERE add up to 4.0 against a required 3, and NEVER must stay out of the hit
// list. There is a header template for all messages, one for spam and one for ham, to test the
// choice between them. One report line starts with a dot to make the writer stuff it.
const char kRules[] =
    "body FREE_MONEY /free money/i\n"
    "describe FREE_MONEY Talks about free money\n"
    "score FREE_MONEY 2.5\n"
    "body CLICK_HERE /click here/i\n"
    "score CLICK_HERE 1.5\n"
    "body NEVER /zzqqzz/\n"
    "required_hits 3\n"
    "fold_headers 1\n"
    "rewrite_subject 1\n"
    "subject_tag *** SP\xC3\x84M ***\n"
    "report_contact postmaster@example.org\n"
    "clear_headers\n"
    "add_header all Status _YESNO_, score=_HITS_ required=_REQD_ tests=_TESTS_ "
    "autolearn=_AUTOLEARN_ version=_VERSION_ stars=_STARS(+)_\n"
    "add_header spam Flag YES\n"
    "add_header ham Ham yes\n"
    "report Spam detection software, running on the system \"_HOSTNAME_\", has\n"
    "report identified this incoming email as possible spam.\n"
    "report .A report line that begins with a dot\n"
    "report Content analysis details:   (_HITS_ points, _REQD_ required)\n"
    "report _SUMMARY_\n";

// Brings its own X-Spam fields, which must not survive beside the new ones, and texts that look
// like tags in the subject and the body, which must stay as they are. The Subject has an encoded
// word, and the body line with two dots is a stuffed line of the stored form.
const char kSpamMessage[] =
    "From: Sender <sender@example.net>\n"
    "To: rcpt@example.org\n"
    "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?= _HITS_ and a tail of words long enough to need several "
    "encoded words\n"
    "Date: Thu, 12 Mar 2009 10:00:00 +0200\n"
    "Message-Id: <m1@example.net>\n"
    "X-Spam-Flag: YES\n"
    "X-Spam-Status: No, set by the sender\n"
    "\n"
    "Get free money now, click here!\n"
    "..A stuffed line\n"
    "Mention _TESTS_ in the body.\n"
    "last line\n";

class SpamReportFileTest : public ::testing::Test {
  protected:
    // The rules are regular expressions run by PCRE, so the library is loaded before the first
    // test.
    static void SetUpTestSuite() { ASSERT_TRUE(LoadPCRE()); }
    void SetUp() override { InstallSpamReportHooks(); }
    // The hook outlives the test object, so it is taken out again; otherwise later tests in the
    // same program would write into their messages too.
    void TearDown() override { SpamWriteHeadersHook().Reset(); }

    TempDir dir;
    int files = 0;

    std::string File(const std::string& content) {
        // The counter makes each name new within a test: m1.tmp, m2.tmp and so on, so a reference
        // file does not overwrite the message under test.
        const std::string name = dir.File("m" + std::to_string(++files) + ".tmp");
        WriteRaw(name, content);
        return name;
    }

    // Evaluates the stored message File with Rules, writing the result.
    double Evaluate(const std::string& rules, const std::string& file) {
        TSAMessageRecord rec;
        rec.RuleSet = ParseRuleText(rules);
        rec.RuleSet->SetHostValues({"mx.example.org", 0, ""});
        return EvaluateRules(file, {}, true, &rec);
    }

    // What python's email package reads from the wrapped file Wrapped
    // (the original beside it as Original), as name -> value.
    std::map<std::string, std::string> Judge(const std::string& wrapped,
                                             const std::string& original) {
        // plain undoes the transport form: it removes the final dot line and one leading dot per
        // line. Splitting at the boundary gives the outer header, the report part and the original
        // part in this order, so index 2 is the original, and its bytes after the first empty line
        // are compared with the reference. CR and LF within a value are escaped and a TAB divides
        // name and value, so each answer takes one line. A missing field prints as None.
        const testing::ClientLines lines = RunPythonLines(dir, R"(
import sys, email, email.policy
def plain(path):
    data = open(path, 'rb').read()
    if data.endswith(b'\r\n.\r\n'):
        data = data[:-3]
    return b'\r\n'.join(l[1:] if l.startswith(b'.') else l for l in data.split(b'\r\n'))
wrapped, original = plain(sys.argv[1]), plain(sys.argv[2])
m = email.message_from_bytes(wrapped, policy=email.policy.default)
def put(key, value):
    text = str(value).replace('\r\n', '\n')
    print(key + '\t' + text.replace('\r', '\\r').replace('\n', '\\n'))
put('type', m.get_content_type())
for name in ('X-Spam-Status', 'X-Spam-Flag', 'X-Spam-Ham', 'Subject', 'From', 'Message-Id'):
    put(name, m[name])
put('flags', len(m.get_all('X-Spam-Flag') or []))
put('defects', len(m.defects))
if m.is_multipart():
    parts = list(m.iter_parts())
    put('parts', ' '.join(p.get_content_type() for p in parts))
    put('report', parts[0].get_content())
    boundary = m.get_boundary().encode()
    raw = wrapped.split(b'\r\n--' + boundary)[2]
    body = raw[raw.index(b'\r\n\r\n') + 4:]
    put('same', body == original)
    if parts[1].get_content_type() == 'message/rfc822':
        put('inner-subject', parts[1].get_content()['Subject'])
        put('inner-body', parts[1].get_content().get_content().endswith('last line'))
)",
                                                          {wrapped, original});
        std::map<std::string, std::string> out;
        for (const std::string& line : lines) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                // A line without a TAB is no answer; it is reported as a failure rather than
                // dropped, so the output of a broken script shows up.
                ADD_FAILURE() << line;
                continue;
            }
            out[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return out;
    }
};

TEST_F(SpamReportFileTest, SpamIsWrappedTaggedAndMarked) {
    struct Case {
        const char* title;
        int reportSafe;
        bool terminated;  // the file still holds the line "." of the transfer
        const char* partType;
    } const cases[] = {
        {"message/rfc822", 1, false, "message/rfc822"},
        {"text/plain, terminated", 2, true, "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string original = Stored(kSpamMessage) + (c.terminated ? "\r\n.\r\n" : "");
        const std::string file = File(original);
        // What the message is once its own X-Spam fields are gone.
        std::string cleaned = original;
        // The evaluation takes the sender's X-Spam fields out before the message is wrapped, so
        // the attachment must equal the message without these two lines, not the file as first
        // written.
        for (const char* field :
             {"X-Spam-Flag: YES\r\n", "X-Spam-Status: No, set by the sender\r\n"})
            cleaned.erase(cleaned.find(field), std::string(field).size());
        const std::string reference = File(cleaned);

        const double total = Evaluate(
            std::string(kRules) + "report_safe " + std::to_string(c.reportSafe) + "\n", file);
        EXPECT_DOUBLE_EQ(total, 4.0);
        const std::string wrapped = ReadRaw(file);
        EXPECT_TRUE(OnlyCrLf(wrapped));
        // The original's stuffing is kept, never doubled; the report's
        // own dot line is stuffed.
        EXPECT_NE(wrapped.find("\r\n..A stuffed line\r\n"), std::string::npos);
        EXPECT_EQ(wrapped.find("...A stuffed line"), std::string::npos);
        EXPECT_NE(wrapped.find("\r\n..A report line that begins with a dot\r\n"),
                  std::string::npos);
        EXPECT_EQ(wrapped.ends_with("\r\n.\r\n"), c.terminated);
        // The subject text is not read for tags, in the header or the
        // attached message.
        EXPECT_EQ(wrapped.find("Gr=C3=BC=C3=9Fe?= 4.00"), std::string::npos);

        std::map<std::string, std::string> got = Judge(file, reference);
        EXPECT_EQ(got["type"], "multipart/mixed");
        // The parser records a defect on the message when, for example, the closing boundary is
        // missing.
        EXPECT_EQ(got["defects"], "0");
        EXPECT_EQ(got["parts"], std::string("text/plain ") + c.partType);
        EXPECT_EQ(got["same"], "True");
        EXPECT_EQ(got["Subject"],
                  "*** SP\xC3\x84M *** Gr\xC3\xBC\xC3\x9F"
                  "e _HITS_ and a tail of words long enough to need several encoded words");
        EXPECT_EQ(got["From"], "Sender <sender@example.net>");
        EXPECT_EQ(got["Message-Id"], "<m1@example.net>");
        EXPECT_EQ(got["X-Spam-Flag"], "YES");
        EXPECT_EQ(got["flags"], "1");  // the sender's own X-Spam-Flag is gone
        EXPECT_EQ(got["X-Spam-Ham"], "None");
        // Folded with CR LF TAB: the fold reads back as a TAB.
        std::string status = got["X-Spam-Status"];
        // The replacement is made on a copy, so that the check for the TAB below can still prove
        // the value was folded.
        std::replace(status.begin(), status.end(), '\t', ' ');
        EXPECT_EQ(status,
                  "Yes, score=4.00 required=3.00 tests=FREE_MONEY,CLICK_HERE autolearn=No "
                  "version=3.2.5 stars=++++");
        EXPECT_NE(got["X-Spam-Status"].find('\t'), std::string::npos);
        const std::string report = got["report"];
        EXPECT_NE(report.find("running on the system \"mx.example.org\", has\\nidentified"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("\\n.A report line that begins with a dot\\n"), std::string::npos)
            << report;
        EXPECT_NE(report.find("(4.00 points, 3.00 required)"), std::string::npos);
        EXPECT_NE(report.find(" 2.5 FREE_MONEY             Talks about free money\\n"
                              " 1.5 CLICK_HERE             \\n"),
                  std::string::npos)
            << report;
        // Python parses the attachment as a message of its own for message/rfc822; with text/plain
        // the script prints no inner lines.
        if (c.reportSafe == 1) {
            EXPECT_EQ(got["inner-subject"],
                      "Gr\xC3\xBC\xC3\x9F"
                      "e _HITS_ and a tail of words long enough to need several encoded words");
            EXPECT_EQ(got["inner-body"], "True");
        }
    }
}

TEST_F(SpamReportFileTest, ReportSafeSetsThePartType) {
    const struct {
        int reportSafe;
        const char* line;
    } cases[] = {
        {1, "\r\nContent-Type: message/rfc822; x-spam-type=original\r\n"},
        {2, "\r\nContent-Type: text/plain; x-spam-type=original\r\n"},
        {3, "\r\nContent-Type: ; x-spam-type=original\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportSafe);
        const std::string file = File(Stored(kSpamMessage));
        Evaluate(std::string(kRules) + "report_safe " + std::to_string(c.reportSafe) + "\n", file);
        const std::string wrapped = ReadRaw(file);
        EXPECT_NE(wrapped.find(c.line), std::string::npos);
        // Just the fixed start of the boundary is compared, since the rest comes from the clock.
        EXPECT_NE(wrapped.find("\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
                               "boundary=\"--=_"),
                  std::string::npos);
    }
}

TEST_F(SpamReportFileTest, HamGetsOnlyItsFieldsAndStaysWhole) {
    const std::string original = Stored(
        "From: a@example.net\n"
        "Subject: Lunch _HITS_\n"
        "\n"
        "See you at noon.\n"
        ".. a stuffed line\n");
    const std::string file = File(original);
    // No rule matches, so the total is 0 and neither report_safe nor rewrite_subject takes effect,
    // though both are set.
    EXPECT_DOUBLE_EQ(Evaluate(std::string(kRules) + "report_safe 1\n", file), 0.0);
    const std::string after = ReadRaw(file);
    const std::size_t end = after.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // end + 2 keeps the CR LF of the last header line, so the searches below can match a whole
    // line up to its end.
    const std::string header = after.substr(0, end + 2);
    EXPECT_TRUE(header.starts_with("From: a@example.net\r\nSubject: Lunch _HITS_\r\n"));
    EXPECT_NE(header.find("\r\nX-Spam-Status: No, score=0.00 required=3.00 tests= "),
              std::string::npos);
    EXPECT_NE(header.find("\r\nX-Spam-Ham: yes\r\n"), std::string::npos);
    EXPECT_EQ(header.find("X-Spam-Flag"), std::string::npos);
    // From the empty line on nothing may differ, the stuffed line included.
    EXPECT_EQ(after.substr(end), original.substr(original.find("\r\n\r\n")));
}

TEST_F(SpamReportFileTest, NothingToWriteLeavesTheFileAlone) {
    const std::string original = Stored("Subject: free money\n\nfree money, click here\n");
    const std::string file = File(original);
    // Spam, but no templates, no report and no subject tag.
    EXPECT_DOUBLE_EQ(Evaluate("body FREE /free money/\nscore FREE 5\n", file), 5.0);
    // With no field to add, no step writes the file, so the bytes stay the same.
    EXPECT_EQ(ReadRaw(file), original);
}

TEST_F(SpamReportFileTest, ScoreThatReachesTheRequiredScoreIsSpam) {
    const std::string settings =
        "required_hits 3\n"
        "rewrite_subject 1\n"
        "subject_tag [SPAM]\n"
        "clear_headers\n"
        "add_header spam Flag YES\n"
        "add_header all Score _HITS_\n";
    const struct {
        const char* title;
        const char* rules;
        double extra;
    } cases[] = {
        // 0.3 + 2.3 + 0.4 sums to just below 3 in binary floating point.
        {"rounding",
         "body R1 /one/\nscore R1 0.3\nbody R2 /two/\nscore R2 2.3\n"
         "body R3 /three/\nscore R3 0.4\n",
         0},
        {"extra score", "body R1 /one/\nscore R1 2\n", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string file = File(Stored("To: x@example.org\n\none two three\n"));
        TSAMessageRecord rec;
        rec.RuleSet = ParseRuleText(std::string(c.rules) + settings);
        TSAProcessParams params;
        params.ExtraScore = c.extra;
        const double total = EvaluateRules(file, params, true, &rec);
        // Both sums are below the required 3: 2.9999999999999996 in the first case, 2 without the
        // ExtraScore of 1 in the second. A plain comparison of this value would call both ham, so
        // the fields below show that the writer decides by IsSpamTotal.
        ASSERT_LT(total, 3.0);  // the sum as the rule engine makes it
        const std::string after = ReadRaw(file);
        EXPECT_NE(after.find("\r\nX-Spam-Flag: YES\r\nX-Spam-Score: 3.00\r\n"), std::string::npos)
            << after;
        // A message without a Subject gets the tagged one.
        EXPECT_NE(after.find("\r\nSubject: [SPAM]\r\n"), std::string::npos) << after;
    }
}

TEST_F(SpamReportFileTest, UnreadableMessageReportsFailure) {
    TSAMessageRecord rec;
    rec.RuleSet = ParseRuleText(std::string(kRules) + "report_safe 1\n");
    // This path is never created, so the report, the fields and the subject have no file to work
    // on. The call must return false and let no exception out.
    rec.FileName = dir.File("missing.tmp");
    rec.HitList = "FREE_MONEY=5.00\r\n";
    EXPECT_FALSE(WriteSpamHeaders(rec, 5.0));
    EXPECT_FALSE(BuildSpamReportMessage(rec, 5.0, dir.File("out.tmp")));
    // The existence check comes before the writing, so a failed report leaves no target file.
    EXPECT_FALSE(FileExists(dir.File("out.tmp")));
}

}  // namespace
}  // namespace corvane
