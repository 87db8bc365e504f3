/*
 * Evaluates rules with eval calls through the whole engine: a rule file is written and loaded, a
 * fixture message is copied and evaluated, and the test looks at which rules hit. EvalFixtures
 * makes the messages, the DNS records and the DKIM key once, and EvalTestsTest::Evaluate does the
 * loading and the run for the tests. The DNS peers and hooks stand in for outside services, and
 * DCCTest adds a script in place of the DCC program. Rules, hooks and the DCC time limit are
 * shared by the process, so TearDown puts them back.
 */
#include "mail/antispam/rules/EvalTests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/antispam/rules/RuleEvaluation.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/testing/SenderAuthTestSupport.h"
#include "net/pcre/PCREBinding.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::DotStuffed;
using testing::ReadRaw;
using testing::RunPython;
using testing::SenderAuthPeers;
using testing::TempDir;
using testing::WriteRaw;

// Text with LF line ends as CR LF.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Expects text without carriage returns: a CR LF already there would become CR CR LF.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The MIME messages, made by python3's email package with CR LF line
// ends: a multipart/alternative message, two HTML-only ones, and a
// message whose Date lies ten hours ahead of now.
const char* kMakeMessages = R"PY(
import os, sys, time
from email import policy
from email.message import EmailMessage
from email.utils import formatdate
folder = sys.argv[1]

def message(subject, date='Thu, 12 Mar 2009 10:00:00 +0200'):
    m = EmailMessage()
    m['From'] = 'Alice <alice@example.com>'
    m['To'] = 'Bob <bob@example.org>'
    m['Subject'] = subject
    m['Date'] = date
    return m

def save(name, m):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(m.as_bytes(policy=policy.SMTP))

m = message('Alternative')
m.set_content('Plain part text here.\n')
m.add_alternative('<html><body><p>Hello <img src="cid:x"></p></body></html>\n', subtype='html')
save('alt', m)

m = message('Upper')
m.set_content('<HTML><BODY><IMG>picture</BODY></HTML>\n', subtype='html')
save('html_upper', m)

m = message('Image')
m.set_content('<html><body><image src="x.png"> no tag named img<imgx></body></html>\n',
              subtype='html')
save('html_image', m)

m = message('Late image')
m.set_content('<html><body><image src="x.png"><img\nsrc="y.png"></body></html>\n',
              subtype='html')
save('html_late_img', m)

m = message('Ahead', formatdate(time.time() + 10 * 3600, usegmt=True))
m.set_content('The clock of the sender runs ahead.\n')
save('ahead', m)
print('made')
)PY";

const char* kPlainHeaders =
    "From: Alice <Alice@Example.com>\n"
    "To: Bob <bob@example.org>\n"
    "Date: Thu, 12 Mar 2009 10:00:00 +0200\n";

// The messages written by hand: name, then the text (LF line ends).
const std::map<std::string, std::string>& HandMessages() {
    static const std::map<std::string, std::string> messages = [] {
        std::map<std::string, std::string> m;
        const std::string h = kPlainHeaders;
        // Its body is 10 bytes after trimming, the exact length the text size cases ask for.
        m["plain"] = h + "Subject: A short note\n\nshort text\n";
        m["nodate"] = "From: alice@example.com\nTo: bob@example.org\nSubject: x\n\nbody\n";
        m["to_in_subject"] = h + "Subject: News for BOB today\n\nbody\n";
        m["caps"] = h + "Subject: FREE MONEY NOW\n\nbody\n";
        m["caps9"] = h + "Subject: FREEMONEY\n\nbody\n";
        m["caps_mixed"] = h + "Subject: FREE money NOW\n\nbody\n";
        m["no_capitals"] = h + "Subject: 1234567890 !!\n\nbody\n";
        // Two bytes above 126, written as they are and not as encoded words, for the test of
        // illegal characters.
        m["latin1_subject"] = h + "Subject: Caf\xe9 cr\xe8me\n\nbody\n";
        // Two letters and one run of marks, ratio 1 / 2; the next message has two single marks
        // between three letters, ratio 2 / 3. They lie on either side of the limit 0.6.
        m["punctuation"] = h + "Subject: p\n\nab!!!!!!!!!!!!\n";
        m["alternating"] = h + "Subject: p\n\nx-y-z\n";
        m["nobody"] = h + "Subject: p\n\n";
        // 1,500 bytes in all, with CR LF line ends.
        std::string big = h + "Subject: size\n\n";
        // Three header lines, the subject and the blank line each gain a carriage return, hence 5.
        // The 2 taken off below is the line end of the body, so head, filling and line end add up
        // to 1500, a size that must count as 1 KB and not as 2.
        const std::size_t crlfHead = big.size() + 5;  // one CR per header line
        big += std::string(1500 - crlfHead - 2, 'x') + "\n";
        m["size1500"] = big;
        return m;
    }();
    return messages;
}

// The words "is signed" in the body are searched for when the tampered copy is made, so they must
// stay in the text.
const char* kDKIMMessage =
    "From: Sender <sender@evaldkim.test>\n"
    "To: bob@example.org\n"
    "Subject: signed\n"
    "Date: Thu, 12 Mar 2009 10:00:00 +0200\n"
    "\n"
    "A body that is signed.\n";

const char* kZone =
    "10.2.0.192.evalbl.test. 60 IN A 127.0.0.2\n"
    "10.2.0.192.evalbl.test. 60 IN TXT \"listed\"\n"
    "pass.evalspf.test. 60 IN TXT \"v=spf1 ip4:192.0.2.10 -all\"\n"
    "soft.evalspf.test. 60 IN TXT \"v=spf1 ~all\"\n";

// The fixture files: made once per program in one folder.
class EvalFixtures {
  public:
    // Built at first use and kept until the program ends, so the costly Python and signing runs
    // happen once and the files outlive the single tests.
    static EvalFixtures& Shared() {
        static EvalFixtures fixtures;
        return fixtures;
    }
    // A name that is not a fixture throws, so a misspelt case cannot pass as an empty message.
    const std::string& File(const std::string& name) const { return files_.at(name); }
    const TempDir& Dir() const { return dir_; }

  private:
    EvalFixtures() {
        SenderAuthPeers& peers = SenderAuthPeers::Shared();
        peers.UseZone();
        peers.Zone().Add(kZone);
        // The public half must be in the zone under the same selector and domain that the signing
        // below uses, or the signed message could not verify.
        peers.PublishKey("eval", "evaldkim.test", peers.Key1024File());

        const std::string made = RunPython(kMakeMessages, {dir_.Path()});
        // The script prints this word last, so finding it means that no step before it failed.
        // EXPECT is used because gtest's fatal ASSERT cannot stand in a constructor.
        EXPECT_NE(made.find("made"), std::string::npos) << made;
        for (const char* name : {"alt", "html_upper", "html_image", "html_late_img", "ahead"})
            files_[name] = dir_.File(name);
        for (const auto& [name, text] : HandMessages()) {
            files_[name] = dir_.File(name);
            WriteRaw(files_[name], DotStuffed(Crlf(text)));
        }
        const std::string unsigned_ = dir_.File("dkim.unsigned");
        WriteRaw(unsigned_, Crlf(kDKIMMessage));
        files_["dkim_unsigned"] = unsigned_;
        const std::string signedFile = dir_.File("dkim_signed");
        // The signature is made by the Python peer and not by the code under test, so a mistake
        // shared by signing and verifying cannot hide.
        EXPECT_TRUE(peers.PythonSign(unsigned_, signedFile, "eval", "evaldkim.test",
                                     peers.Key1024File(), "relaxed", "rsa-sha256", false));
        files_["dkim_signed"] = signedFile;
        std::string tampered = ReadRaw(signedFile);
        const std::size_t at = tampered.find("is signed");
        EXPECT_NE(at, std::string::npos);
        // Changes the body after signing, from "is signed" to "was signed", so the signature stays
        // in place but no longer fits. Without the test for npos, replace would throw.
        if (at != std::string::npos) tampered.replace(at, 2, "was");
        files_["dkim_tampered"] = dir_.File("dkim_tampered");
        WriteRaw(files_["dkim_tampered"], tampered);
    }

    TempDir dir_;
    std::map<std::string, std::string> files_;
};

class EvalTestsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Rule patterns and check_boundary_name need the library, so the suite stops here when it
        // cannot be loaded.
        ASSERT_TRUE(LoadPCRE());
        EvalFixtures::Shared();
    }
    void SetUp() override {
        SenderAuthPeers::Shared().UseZone();
        // Must come before the install below, which replaces the function that is to be put back
        // later.
        savedEval_ = SpamEvalTestHook().Get();
        savedRazor2_ = SpamRazor2CheckHook().Get();
        InstallEvalTestHooks();
    }
    void TearDown() override {
        // The loaded rules are the current set of the whole process and would otherwise reach the
        // next test.
        ClearRules();
        SpamEvalTestHook().Set(savedEval_);
        SpamRazor2CheckHook().Set(savedRazor2_);
        // A value of 0 brings back the default after a test that shortened the limit.
        SetDCCTimeLimit(0);
    }

    // Loads Rules as the local.cf of a rules folder and evaluates a copy
    // of the fixture Message (the evaluation may rewrite its file).
    TSAMessageRecord Evaluate(const std::string& rules, const std::string& message,
                              const TSAProcessParams& params = {}, const TSAHostValues& host = {}) {
        // The folder is gone when this method returns, so the rules have to be read in full by
        // LoadRules.
        const TempDir rulesDir;
        WriteRaw(rulesDir.File("local.cf"), rules + "\n");
        LoadRules(rulesDir.Path(), false, true, &host);
        // A new name for each call, so a message changed by one evaluation is not the input of the
        // next.
        const std::string copy = work_.File("m" + std::to_string(++copies_) + ".msg");
        WriteRaw(copy, ReadRaw(EvalFixtures::Shared().File(message)));
        TSAMessageRecord rec;
        // The record holds on to the set it was evaluated with, so Hit can still find rule numbers
        // in it after the method returns.
        rec.RuleSet = CurrentRuleSet();
        EvaluateRules(copy, params, false, &rec);
        return rec;
    }

    static bool Hit(const TSAMessageRecord& rec, const char* name) {
        const std::int32_t i = rec.RuleSet->FindRule(name);
        EXPECT_GE(i, 0) << name << " was not loaded";
        // A missing rule fails the test and gives false here, instead of using -1 as an index.
        return i >= 0 && rec.Results[static_cast<std::size_t>(i)] != 0;
    }

    // Lives as long as the test, unlike the rules folder, so the file named in a record still
    // exists when results are checked.
    TempDir work_;
    int copies_ = 0;
    TSAEvalTestHook::Function savedEval_;
    TSARazor2CheckHook::Function savedRazor2_;
};

using ParamsEdit = std::function<void(TSAProcessParams&)>;

// This and the functions below return a small change to the parameters instead of a full set, so a
// case names just the facts it depends on and the rest keep their defaults.
ParamsEdit Bayes(double p) {
    return [p](TSAProcessParams& x) { x.BayesProbability = p; };
}
ParamsEdit Parts(std::int32_t html, std::int32_t text) {
    return [html, text](TSAProcessParams& x) {
        x.HtmlPartCount = html;
        x.TextPartCount = text;
    };
}
ParamsEdit Charset(const char* c) {
    // The pointer is captured, not the text. This holds because the cases pass string literals; a
    // temporary string would be gone when the change is applied.
    return [c](TSAProcessParams& x) { x.Charset = c; };
}
ParamsEdit Boundaries(const char* b) {
    return [b](TSAProcessParams& x) { x.Boundaries = b; };
}
// One sender goes into both the SPF and the envelope field, so the same helper serves the SPF and
// the DNS list cases.
ParamsEdit Client(const char* ip, const char* sender) {
    return [ip, sender](TSAProcessParams& x) {
        x.ClientIP = ip;
        x.SPFSender = sender;
        x.EnvelopeSender = sender;
        x.HeloName = "client.example.net";
    };
}

struct EvalCase {
    const char* Call;      // the eval call of the rule under test
    const char* Message;   // fixture name
    const char* Settings;  // further rule-file lines
    // nullptr leaves the parameters at their defaults.
    ParamsEdit Params;
    bool Expected;
};

// One rule "header EVAL_T eval:<call>" per case, loaded from a rule file
// and evaluated over the fixture message: the function, its arguments as
// the rule file writes them, and its switches.
TEST_F(EvalTestsTest, FunctionsOverFixtureMessages) {
    // Some results need a trace. The "ahead" message is dated 10 hours from its making, so the
    // difference is a little under 10 and truncates to 9: inside 6 to 12, not above 12, and not at
    // or below -6. An 'undef' limit reads as 0, no limit. The tag img is missed in html_image,
    // where 'a' or 'x' follows the name, and found in html_late_img, where a line break follows
    // it. A wrong result can come from the function, its arguments or its switch, so many calls
    // appear again with just one of these changed.
    const EvalCase cases[] = {
        // Bayesian probability: [min, max), and max itself when it is 1.0.
        {"check_bayes('0.99', '1.00')", "plain", "", Bayes(1.0), true},
        {"check_bayes('0.5', '0.99')", "plain", "", Bayes(0.99), false},
        {"check_bayes('0.5', '0.99')", "plain", "", Bayes(0.5), true},
        {"check_bayes('0.5', '0.99')", "plain", "use_bayes 0", Bayes(0.6), false},
        // Sent date against arrival, in whole hours.
        {"check_for_shifted_date('0', '0')", "plain", "", nullptr, true},
        {"check_for_shifted_date('0', '0')", "nodate", "", nullptr, false},
        {"check_for_shifted_date('6', '12')", "ahead", "", nullptr, true},
        {"check_for_shifted_date('12', 'undef')", "ahead", "", nullptr, false},
        {"check_for_shifted_date('undef', '-6')", "ahead", "", nullptr, false},
        {"check_for_shifted_date('undef', '-6')", "plain", "", nullptr, true},
        // Sizes: the file in kilobytes, the texts trimmed.
        {"check_message_size(1, 1)", "size1500", "", nullptr, true},
        {"check_message_size(2, 10)", "size1500", "", nullptr, false},
        {"check_message_text_size(10, 10)", "plain", "", nullptr, true},
        {"check_message_text_size(11, 100)", "plain", "", nullptr, false},
        {"check_message_text_size(1, 100)", "nobody", "", nullptr, false},
        {"check_message_html_size(20, 200)", "alt", "", nullptr, true},
        {"check_message_html_size(20, 200)", "plain", "", nullptr, false},
        // MIME facts from the caller's counts and boundaries.
        {"check_boundary_name('^----=_NextPart_')", "alt", "",
         Boundaries("other\n----=_NextPart_000_0001\n"), true},
        {"check_boundary_name('/^----=_nextpart/i')", "alt", "", Boundaries("----=_NextPart_9\n"),
         true},
        {"check_boundary_name('^----=_NextPart_')", "alt", "", Boundaries("===abc==\n"), false},
        {"check_boundary_name('(')", "alt", "", Boundaries("(\n"), false},
        {"check_for_mime_html()", "alt", "", Parts(1, 1), true},
        {"check_for_mime_html()", "plain", "", Parts(0, 1), false},
        {"html_test('html')", "alt", "", Parts(1, 1), true},
        {"html_test('text')", "alt", "", Parts(1, 1), false},
        {"check_for_mime_html_only()", "html_upper", "", Parts(1, 0), true},
        {"check_for_mime_html_only()", "alt", "", Parts(1, 1), false},
        // HTML tags: the tag name must end where the text says.
        {"html_tag_exists('img')", "alt", "", nullptr, true},
        {"html_tag_exists('img')", "html_upper", "", nullptr, true},
        {"html_tag_exists('img')", "html_image", "", nullptr, false},
        {"html_tag_exists('img')", "html_late_img", "", nullptr, true},
        {"html_tag_exists('img')", "plain", "", nullptr, false},
        // Subject and header texts.
        {"check_for_to_in_subject()", "to_in_subject", "", nullptr, true},
        {"check_for_to_in_subject()", "plain", "", nullptr, false},
        {"subject_is_all_caps()", "caps", "", nullptr, true},
        {"subject_is_all_caps()", "caps9", "", nullptr, false},
        {"subject_is_all_caps()", "caps_mixed", "", nullptr, false},
        {"subject_is_all_caps()", "no_capitals", "", nullptr, false},
        {"check_illegal_chars('Subject', '0.00', '1')", "latin1_subject", "", nullptr, true},
        {"check_illegal_chars('Subject', '0.00', '3')", "latin1_subject", "", nullptr, false},
        {"check_illegal_chars('Subject', '0.5', '1')", "latin1_subject", "", nullptr, false},
        {"check_illegal_chars('Subject', '0.00', '1')", "plain", "", nullptr, false},
        {"check_illegal_chars('ALL', '0.001', '2')", "latin1_subject", "", nullptr, true},
        {"check_illegal_chars('X-Missing', '0', '0')", "plain", "", nullptr, false},
        // Charsets outside the accepted locales.
        {"check_for_faraway_charset_in_headers()", "plain", "ok_locales en", Charset("koi8r"),
         true},
        {"check_for_faraway_charset_in_headers()", "plain", "ok_locales ru", Charset("koi8r"),
         false},
        {"check_for_faraway_charset_in_headers()", "plain", "ok_locales en", Charset("iso88591"),
         false},
        {"check_for_faraway_charset_in_headers()", "plain", "", Charset("koi8r"), false},
        {"check_for_faraway_charset_in_headers()", "plain", "ok_locales ja", Charset(""), false},
        // White and black lists of the rule files.
        {"check_from_in_whitelist()", "plain", "whitelist_from *@example.com", nullptr, true},
        {"check_from_in_whitelist()", "plain", "whitelist_from alice@example.com", nullptr, true},
        {"check_from_in_whitelist()", "plain",
         "whitelist_from *@example.com\nunwhitelist_from *@example.com", nullptr, false},
        {"check_from_in_whitelist()", "plain", "blacklist_from *@example.com", nullptr, false},
        {"check_from_in_blacklist()", "plain", "blacklist_from al?ce@*.com", nullptr, true},
        {"check_from_in_blacklist()", "plain", "blacklist_to *@example.org", nullptr, false},
        {"check_to_in_whitelist()", "plain", "whitelist_to BOB@example.org", nullptr, true},
        {"check_to_in_blacklist()", "plain", "blacklist_to bob@*", nullptr, true},
        {"check_to_in_more_spam()", "plain", "more_spam_to b?b@example.org", nullptr, true},
        {"check_to_in_all_spam()", "plain", "all_spam_to bob@example.org", nullptr, true},
        {"check_to_in_all_spam()", "plain", "more_spam_to bob@example.org", nullptr, false},
        // SPF through the zone server.
        {"check_for_spf_pass()", "plain", "use_spf 1",
         Client("192.0.2.10", "<a@pass.evalspf.test>"), true},
        {"check_for_spf_fail()", "plain", "use_spf 1",
         Client("192.0.2.10", "<a@pass.evalspf.test>"), false},
        {"check_for_spf_fail()", "plain", "use_spf 1",
         Client("192.0.2.99", "<a@pass.evalspf.test>"), true},
        {"check_for_spf_softfail()", "plain", "use_spf 1",
         Client("192.0.2.99", "<a@soft.evalspf.test>"), true},
        {"check_for_spf_pass()", "plain", "", Client("192.0.2.10", "<a@pass.evalspf.test>"), false},
        {"check_for_spf_pass()", "plain", "use_spf 1", Client("", "<a@pass.evalspf.test>"), false},
        // Punctuation against letters and digits; runs of one character count once.
        {"check_text_alphanum_ratio('0.5')", "punctuation", "", nullptr, true},
        {"check_text_alphanum_ratio('0.6')", "punctuation", "", nullptr, false},
        {"check_text_alphanum_ratio('0.6')", "alternating", "", nullptr, true},
        {"check_text_alphanum_ratio('0')", "nobody", "", nullptr, false},
        // DKIM through the zone server.
        {"check_dkim_verified()", "dkim_signed", "use_domainkeys 1", nullptr, true},
        {"check_dkim_signed()", "dkim_signed", "use_domainkeys 1", nullptr, false},
        {"check_dkim_verified()", "dkim_tampered", "use_domainkeys 1", nullptr, false},
        {"check_dkim_signed()", "dkim_tampered", "use_domainkeys 1", nullptr, true},
        {"check_dkim_signed()", "dkim_unsigned", "use_domainkeys 1", nullptr, false},
        {"check_dkim_verified()", "dkim_unsigned", "use_domainkeys 1", nullptr, false},
        {"check_dkim_verified()", "dkim_signed", "", nullptr, false},
        {"check_dkim_signsome()", "dkim_signed", "use_domainkeys 1", nullptr, false},
        {"check_dkim_signall()", "dkim_signed", "use_domainkeys 1", nullptr, false},
        {"check_dkim_testing()", "dkim_signed", "use_domainkeys 1", nullptr, false},
        // DNS lists reached through the same dispatch.
        {"check_rbl('ev', 'evalbl.test')", "plain", "use_rbl 1",
         Client("192.0.2.10", "<a@example.com>"), true},
        {"check_rbl_txt('ev', 'evalbl.test', 'listed')", "plain", "use_rbl 1",
         Client("192.0.2.10", "<a@example.com>"), true},
        {"check_rbl('ev', 'evalbl.test')", "plain", "use_rbl 1",
         Client("192.0.2.11", "<a@example.com>"), false},
        {"check_rbl('ev', 'evalbl.test')", "plain", "", Client("192.0.2.10", "<a@example.com>"),
         false},
        // Names are exact; unknown ones never match.
        {"Check_Bayes('0', '1')", "plain", "", Bayes(0.5), false},
        {"check_no_such_function()", "plain", "", nullptr, false},
    };
    for (const EvalCase& c : cases) {
        TSAProcessParams params;
        // An empty function object must not be called: it would throw.
        if (c.Params) c.Params(params);
        // The settings come before the rule, each on its own line; an empty setting leaves a blank
        // line that the loader passes over.
        const std::string rules = std::string(c.Settings) + "\nheader EVAL_T eval:" + c.Call + "\n";
        const TSAMessageRecord rec = Evaluate(rules, c.Message, params);
        // EXPECT lets the loop go on after a failure, so one run shows all the cases that are
        // wrong, and the text names the case.
        EXPECT_EQ(Hit(rec, "EVAL_T"), c.Expected)
            << c.Call << " on " << c.Message << " with '" << c.Settings << "'";
    }
}

// SPF and DKIM are asked once per message, whatever the number of rules.
TEST_F(EvalTestsTest, OutsideChecksRunOncePerMessage) {
    const TSAMessageRecord rec = Evaluate(
        "use_spf 1\nuse_domainkeys 1\n"
        "header A eval:check_for_spf_pass()\nheader B eval:check_for_spf_fail()\n"
        "header C eval:check_for_spf_pass()\n"
        "header D eval:check_dkim_verified()\nheader E eval:check_dkim_signed()\n",
        "dkim_signed", [] {
            // Client returns a change, which is applied at once to the parameters made here.
            TSAProcessParams p;
            Client("192.0.2.10", "<a@pass.evalspf.test>")(p);
            return p;
        }());
    EXPECT_TRUE(rec.SPFDone);
    // One stored result answers three rules: A and C compare it with a pass and hit, B compares it
    // with a fail and does not. D and E share the DKIM result in the same way.
    EXPECT_EQ(rec.SPFResult, spfPass);
    EXPECT_TRUE(Hit(rec, "A") && Hit(rec, "C"));
    EXPECT_FALSE(Hit(rec, "B"));
    EXPECT_TRUE(rec.DKIMDone);
    EXPECT_EQ(rec.DKIMResult, 0);
    EXPECT_TRUE(Hit(rec, "D"));
    EXPECT_FALSE(Hit(rec, "E"));
}

// check_razor2 asks the catalogue once and keeps the results for the range
// tests that follow it in the table; a range test before it sees nothing.
TEST_F(EvalTestsTest, Razor2ResultsFeedTheRangeTestsThatFollow) {
    int checks = 0;
    bool answer = true;
    // The function refers to the local counters of this test, so it must not outlive them in the
    // hook; TearDown puts the former one back before another test runs.
    SpamRazor2CheckHook().Set([&](const std::string& file, TRazor2_Results& results) {
        ++checks;
        EXPECT_FALSE(file.empty());
        // The pair is the confidence and whether the engine listed the message. The first element
        // belongs to engine 4, the second to engine 8.
        results[0] = {60, true};
        results[1] = {0, false};
        // The results are filled in even when the answer is false, so the case of no server shows
        // that they are thrown away.
        return answer;
    });
    // The order of the lines is part of the test: EARLY stands before RAZOR and the other ranges
    // after it. With a confidence of 60 the range from 51 hits and the one from 61 does not.
    const std::string rules =
        "use_razor2 1\n"
        "body EARLY eval:check_razor2_range('', '51', '100')\n"
        "body RAZOR eval:check_razor2()\n"
        "body RAZOR_AGAIN eval:check_razor2()\n"
        "body ANY_51 eval:check_razor2_range('', '51', '100')\n"
        "body E4_51 eval:check_razor2_range('4', '51', '100')\n"
        "body E4_61 eval:check_razor2_range('4', '61', '100')\n"
        "body E8_0 eval:check_razor2_range('8', '0', '100')\n";
    TSAMessageRecord rec = Evaluate(rules, "plain");
    // Two rules ask for the catalogue, and the second one reads the stored answer.
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(Hit(rec, "EARLY"));
    EXPECT_TRUE(Hit(rec, "RAZOR"));
    EXPECT_TRUE(Hit(rec, "RAZOR_AGAIN"));
    EXPECT_TRUE(Hit(rec, "ANY_51"));
    EXPECT_TRUE(Hit(rec, "E4_51"));
    EXPECT_FALSE(Hit(rec, "E4_61"));
    EXPECT_FALSE(Hit(rec, "E8_0"));  // engine 8 did not list it

    // No server answered: the results the client left are not read.
    answer = false;
    // Evaluate makes a new record, so nothing from the run before is left and the hook is asked
    // again.
    rec = Evaluate(rules, "plain");
    EXPECT_FALSE(Hit(rec, "RAZOR"));
    EXPECT_FALSE(Hit(rec, "ANY_51"));

    // Switched off: the catalogue is never asked.
    checks = 0;
    answer = true;
    // There is no use_razor2 line, so the switch is at its default, which is off. The hook would
    // answer true, so a hit here would mean that the switch was ignored.
    rec = Evaluate("body RAZOR eval:check_razor2()\n", "plain");
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(Hit(rec, "RAZOR"));
}

// The DCC client program, faked by a shell script in the anti-spam data
// folder where the built-in command looks for it. The script records its
// arguments and prints the reply and exit code the test chose.
class DCCTest : public EvalTestsTest {
  protected:
    void SetUp() override {
        // The override hides the setup of the base class, which has to run for the hooks to be in
        // place.
        EvalTestsTest::SetUp();
        std::filesystem::create_directories(data_.File("dcc"));
        program_ = data_.File("dcc/dccproc");
        // Each start writes its arguments one to a line, so a test can see where one ends. Reply
        // and exit code are read from files at run time, so Run can change them without touching
        // the script. When a file named sleep exists, exec puts the sleeping program in the place
        // of the shell, so the process killed at the limit is the one that sleeps.
        WriteRaw(program_,
                 "#!/bin/sh\n"
                 "here=$(dirname \"$0\")\n"
                 "printf '%s\\n' \"$@\" > \"$here/args\"\n"
                 "[ -f \"$here/sleep\" ] && exec sleep 30\n"
                 "cat \"$here/reply\"\n"
                 "exit $(cat \"$here/code\")\n");
        ::chmod(program_.c_str(), 0755);
    }

    bool Run(const std::string& reply, int code, const std::string& rules = "use_dcc 1") {
        WriteRaw(data_.File("dcc/reply"), reply);
        WriteRaw(data_.File("dcc/code"), std::to_string(code));
        TSAHostValues host;
        // The built-in command joins this folder and "dcc" without a slash between them, so it
        // must end with one.
        host.ConfigPath = data_.Folder();
        // The rule lines come before the check_dcc rule, so a caller can switch DCC off or name
        // another command.
        const TSAMessageRecord rec =
            Evaluate(rules + "\nbody DCC eval:check_dcc()\n", "plain", {}, host);
        return Hit(rec, "DCC");
    }

    TempDir data_;
    std::string program_;
};

TEST_F(DCCTest, ReportsBulkFromTheXDCCLine) {
    // A value ends at a blank or ';', and a name must stand alone: Fuz1 is found after a blank,
    // but xBody is not Body. Text after the first line feed is not read, so the X-Other line does
    // not count. The last case reports bulk but exits with 1, which makes the test false.
    struct {
        const char* Reply;
        int Code;
        bool Expected;
    } cases[] = {
        {"X-DCC-Test-Metrics: host 1104; Body=many Fuz1=3 Fuz2=0\n", 0, true},
        {"X-DCC-Test-Metrics: host 1104; Body=1 Fuz1=many Fuz2=0\n", 0, true},
        {"X-DCC-Test-Metrics: host 1104; Body=1; Fuz2=many\n", 0, true},
        {"X-DCC-Test-Metrics: host 1104; Body=12 Fuz1=3 Fuz2=manyx\n", 0, false},
        {"X-DCC-Test-Metrics: host 1104; Body=1\nX-Other: Body=many\n", 0, false},
        {"X-DCC-Test-Metrics: host 1104; xBody=many\n", 0, false},
        {"nothing of that kind\n", 0, false},
        {"X-DCC-Test-Metrics: host 1104; Body=many\n", 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.Reply, c.Code), c.Expected) << c.Reply;

    // The built-in command: the data folder and the message file, each one
    // argument.
    const std::string args = ReadRaw(data_.File("dcc/args"));
    // The file holds the arguments of the last case above, since every start writes it anew.
    EXPECT_EQ(args.substr(0, 3), "-i\n");
    // The line feeds on both sides show that -H, -h and the folder arrived as three separate
    // arguments.
    EXPECT_NE(args.find("\n-H\n-h\n" + data_.Folder() + "dcc\n"), std::string::npos) << args;

    // Switched off, or a program that cannot start: false.
    EXPECT_FALSE(Run("X-DCC-T: Body=many\n", 0, "use_dcc 0"));
    // The reply would be a match, so false can only come from the program that does not exist.
    EXPECT_FALSE(Run("X-DCC-T: Body=many\n", 0, "use_dcc 1\ndccproc " + data_.File("none")));
}

TEST_F(DCCTest, ArgumentsAreNeverShellTextAndTheProgramIsTimed) {
    // A command of the rule files whose file argument holds shell text.
    const std::string marker = data_.File("marker");
    // The folder holds a blank inside quotes, and the file name holds blanks and brackets once
    // with quotes around it and once without. In each place the value must stay one argument, and
    // "100%%" must come out as "100%".
    const std::vector<std::string> args =
        DCCCommandArguments("\"%0:sdcc/dccproc\" -i \"%1:s\" -x 100%% %1:s", "/data dir/",
                            "/q/m $(touch " + marker + ").msg");
    EXPECT_EQ(args, (std::vector<std::string>{"/data dir/dcc/dccproc", "-i",
                                              "/q/m $(touch " + marker + ").msg", "-x", "100%",
                                              "/q/m $(touch " + marker + ").msg"}));
    // Here the shell text stands in the command itself, so it is split at its blank into "$(touch"
    // and the path with the bracket. The script ignores both, so the run still matches.
    EXPECT_TRUE(Run("X-DCC-T: Body=many\n", 0,
                    "use_dcc 1\ndccproc " + program_ + " -i %1:s $(touch " + marker + ")"));
    // The file would exist if a shell had carried out the text; the next line makes sure that the
    // program received it unchanged.
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_NE(ReadRaw(data_.File("dcc/args")).find("$(touch"), std::string::npos);

    // A program that does not end is killed at the limit: no match.
    SetDCCTimeLimit(300);
    // Makes the script sleep for 30 seconds, far beyond the limit of 300 ms, so the run can only
    // end by being killed.
    WriteRaw(data_.File("dcc/sleep"), "");
    EXPECT_FALSE(Run("X-DCC-T: Body=many\n", 0));
}

}  // namespace
}  // namespace corvane
