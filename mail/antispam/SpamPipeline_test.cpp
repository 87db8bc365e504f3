#include "mail/antispam/SpamPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/BayesWords.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/StringUnit.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// The rule engine test relies on the words "a few words" in this body, so a change of the text
// must keep them or change that test's pattern too.
const std::string kPlainMessage =
    "From: sender@sender.test\r\nTo: a@example.com\r\nSubject: hello there\r\n\r\n"
    "Just a few words of text.\r\n";

// Members are public because the table-driven tests use plain function pointers that receive the
// fixture by reference. Such lambdas capture nothing and reach settings_, seams_ and WriteMessage
// through that reference, which protected members would not allow.
class SpamPipelineTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Defaults and resets come first, so that the switches set below are not overwritten and
        // nothing carries over from a test that ran earlier in the same process.
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        ResetSpamStageHooks();
        ResetSpamLearningCounts();
        ClearRules();
        MailServer().C_AS_General_Enable = 1;
        installation_.AddDomains({"example.com"});
        settings_.SpamAssassinEnabled = false;
        settings_.CommTouch = false;
        InstallStageFakes();
        // Per address: "noas" has no anti-spam, "noqa" no quarantine and
        // "noowner" no quarantine owner.
        IsAntiSpamSupportedHook().Set([](std::string_view address, const TUserSetting*, bool) {
            return address.find("noas") == std::string_view::npos;
        });
        IsQuarantineSupportedHook().Set([](std::string_view address, const TUserSetting*, bool) {
            return address.find("noqa") == std::string_view::npos;
        });
        // An empty string means that there is no owner, which the pipeline reports as
        // sbQuarantineOwner. Other addresses are their own owner.
        GetChallengeRecipientHook().Set([](std::string_view address, const TUserSetting*, bool) {
            return address.find("noowner") == std::string_view::npos ? std::string(address)
                                                                     : std::string();
        });
    }
    // The stand-in of the body tests: adds Injected to the score.
    void InstallStageFakes() {
        // Both sums are raised because SpamScore is the total and OtherScore the share that does
        // not come from the rule engine. The return value reports a hit, which sets srBody in the
        // reasons; with injected_ at 0 the stage has run but found nothing.
        RunSpamBodyTestsHook().Set([this](TSMTPConnection& conn, std::int32_t, std::int32_t, bool) {
            ++bodyCalls_;
            conn.SpamScore += injected_;
            conn.OtherScore += injected_;
            return injected_ != 0;
        });
    }
    // The hooks hold lambdas that capture this fixture, so they are cleared here, while its
    // members still exist.
    void TearDown() override {
        ResetSpamStageHooks();
        ResetSpamSettings();
        ResetSpamLearningCounts();
        ClearRules();
    }

    // Changes to settings_ reach the pipeline when this is called, because the pipeline reads the
    // loaded configuration and not this object. Going through the file also checks that the values
    // survive being written as text and parsed again. The ASSERT leaves this helper on failure but
    // does not stop the calling test.
    void Apply() {
        const std::string file = installation_.Root() + "spam.dat";
        testing::WriteRaw(file, SpamSettingsText(settings_));
        ASSERT_TRUE(LoadSaveSpamConfig(file, false));
    }
    std::string WriteMessage(const std::string& text) {
        // A new number for each message keeps the files apart, which matters because a learned
        // message is replaced by a file of another name. The counter is not atomic, so messages
        // are written from one thread.
        const std::string name = installation_.Root() + "msg" + std::to_string(++files_) + ".tmp";
        testing::WriteRaw(name, text);
        return name;
    }
    // Builds a connection from an outside client and sender, with recipients separated by
    // semicolons. A test changes the returned record to make the sender local, trusted or
    // oversized.
    TSMTPConnection Record(const std::string& recipients, const std::string& text = kPlainMessage) {
        TSMTPConnection conn;
        conn.FileName = WriteMessage(text);
        conn.MailFrom = "<sender@sender.test>";
        conn.ClientIP = "192.0.2.7";
        conn.Host = "mx.sender.test";
        // The size is a plain field that the size limit is tested against. A test can therefore
        // raise it to 200 KB without writing a large file.
        conn.MessageSize = static_cast<std::int32_t>(text.size());
        LoadRecipientList(conn, recipients);
        return conn;
    }
    // The returned record stays null when the pipeline decides that no recipient needs scoring,
    // and several tests use that as the sign that the stages were skipped.
    std::shared_ptr<TContentFilterRecord> Run(TSMTPConnection& conn) {
        std::shared_ptr<TContentFilterRecord> record;
        RunSpamChecks(conn, record);
        return record;
    }
    void UseAutoLearning() {
        // Replaces the whole current rule set. A test that later installs its own rules, without
        // this line in them, loses automatic learning.
        SetCurrentRuleSet(ParseRuleText("bayes_auto_learn 1\n"));
        // Hands out the address of store_, so what the pipeline learns can be read from its
        // message counters after the run.
        BayesStoreHook().Set([this](bool) { return &store_; });
    }

    testing::TestInstallation installation_;
    testing::FakeDeliverySeams seams_;
    TSpamSettings settings_;
    TDBWordList store_;
    std::int32_t injected_ = 0;
    std::atomic<int> bodyCalls_{0};
    int files_ = 0;
};

TEST(SpamScoreScaleTest, SettingsTruncateAndBayesPointsFollowTheThreshold) {
    // In binary floating point 2.30 * 100 comes out just under 230, and truncation makes that 229;
    // 1.15 gives 114 in the same way. A change to rounding would shift thresholds by one
    // hundredth, which these lines detect.
    EXPECT_EQ(SpamScoreHundredths(2.30), 229);
    EXPECT_EQ(SpamScoreHundredths(1.15), 114);
    EXPECT_EQ(SpamScoreHundredths(2.00), 200);
    EXPECT_EQ(SpamScoreHundredths(-1.50), -150);
    EXPECT_EQ(BayesScoreHundredths(10000, 0.9), 1000);
    // Points rise in a straight line from 3.00 at the threshold to 10.00 at certainty. With a
    // threshold of 0.9, 9500 lies halfway: 300 + 700 / 2 is 650, and the inexact 0.9 followed by
    // truncation leaves 649. A threshold of 1.0 leaves no range to rise over, and the result is
    // 300.
    EXPECT_EQ(BayesScoreHundredths(9000, 0.9), 300);
    EXPECT_EQ(BayesScoreHundredths(9500, 0.9), 649);
    EXPECT_EQ(BayesScoreHundredths(10000, 1.0), 300);
}

// One recipient's expected verdict.
struct Verdict {
    TSMTPAction Action;
    bool IsSpam;
    std::uint16_t Bypass;
};

TEST_F(SpamPipelineTest, ScoreSumsGiveEachRecipientItsVerdict) {
    using Tweak = void (*)(TSpamSettings&, TSMTPConnection&);
    // Quarantine takes two switches. The last case of the table sets SAQuarantine alone and gets
    // no action at 250.
    const Tweak quarantine = [](TSpamSettings& s, TSMTPConnection&) {
        s.SAQuarantine = true;
        s.SpamChallenge = true;
    };
    // Expected verdicts stand in the order of the recipient list. One score can end differently
    // per recipient: at 500 a supported local address gets sacSpam, while one without anti-spam
    // keeps sacNone and the sbNotApplicable bit. An outgoing address is scored without asking
    // whether anti-spam applies to it, so the "noas" marker has no effect on a remote domain.
    struct Case {
        const char* name;
        std::int32_t score;
        const char* recipients;
        Tweak tweak;
        std::vector<Verdict> expected;
    } const cases[] = {
        {"below quarantine", 239, "a@example.com", quarantine, {{sacNone, false, 0}}},
        {"quarantine at 2.40", 240, "a@example.com", quarantine, {{sacQuarantine, false, 0}}},
        {"quarantine below 3.00", 299, "a@example.com", quarantine, {{sacQuarantine, false, 0}}},
        {"spam at 3.00", 300, "a@example.com", quarantine, {{sacSpam, true, 0}}},
        {"spam below 10.00", 999, "a@example.com", nullptr, {{sacSpam, true, 0}}},
        {"delete at 10.00 with the spam flag",
         1000,
         "a@example.com",
         nullptr,
         {{sacDelete, true, 0}}},
        {"reject with SpamRefuse",
         1000,
         "a@example.com",
         [](TSpamSettings& s, TSMTPConnection&) { s.SpamRefuse = 1; },
         {{sacReject, true, 0}}},
        {"a score above the maximum counts as the maximum",
         1500,
         "a@example.com",
         [](TSpamSettings& s, TSMTPConnection&) { s.SpamAssassinMaxScore = 900; },
         {{sacSpam, true, 0}}},
        {"anti-spam not applicable",
         500,
         "a@example.com;noas@example.com",
         nullptr,
         {{sacSpam, true, 0}, {sacNone, false, sbNotApplicable}}},
        {"outgoing ignored",
         500,
         "a@example.com;far@remote.test",
         [](TSpamSettings& s, TSMTPConnection&) { s.OutgoingRules = osrIgnore; },
         {{sacSpam, true, 0}, {sacNone, false, sbOutgoing}}},
        {"outgoing scored without applicability",
         500,
         "a@example.com;noas@remote.test",
         nullptr,
         {{sacSpam, true, 0}, {sacSpam, true, 0}}},
        {"quarantine not applicable",
         250,
         "noqa@example.com",
         quarantine,
         {{sacNone, false, sbQuarantineNotApplicable}}},
        {"no quarantine owner",
         250,
         "noowner@example.com;a@example.com",
         quarantine,
         {{sacNone, false, sbQuarantineOwner}, {sacQuarantine, false, 0}}},
        {"local sender refused",
         250,
         "a@example.com",
         [](TSpamSettings& s, TSMTPConnection& c) {
             s.SAQuarantine = s.SpamChallenge = true;
             // At 250 the message would be quarantined, but a local sender is not sent a
             // challenge, so the recipient keeps sacNone with sbQuarantineLocal.
             c.SenderIsLocal = true;
         },
         {{sacNone, false, sbQuarantineLocal}}},
        {"local sender of another domain",
         250,
         "a@example.com",
         [](TSpamSettings& s, TSMTPConnection& c) {
             s.SAQuarantine = s.SpamChallenge = true;
             // With the value 2 a local sender is exempt from quarantine when its domain equals
             // the recipient's. The domains differ here, so 250 still leads to quarantine.
             s.SpamChallengeLocalDomains = 2;
             c.SenderIsLocal = true;
         },
         {{sacQuarantine, false, 0}}},
        {"local sender of the recipient's domain",
         250,
         "a@example.com",
         [](TSpamSettings& s, TSMTPConnection& c) {
             s.SAQuarantine = s.SpamChallenge = true;
             s.SpamChallengeLocalDomains = 2;
             // The H case of the bypass test shows that a sender claiming a local domain can be
             // marked sbUntrustedLocal. Switching that check off leaves sbQuarantineLocal as the
             // single bit to compare.
             s.SpamSkipBypassLocalUntrusted = false;
             c.SenderIsLocal = true;
             // The domain is in capitals to show that it is compared with the recipient's without
             // regard to case.
             c.MailFrom = "<me@EXAMPLE.com>";
         },
         {{sacNone, false, sbQuarantineLocal}}},
        {"quarantine above the spam threshold replaces spam",
         400,
         "a@example.com",
         [](TSpamSettings& s, TSMTPConnection&) {
             s.SAQuarantine = s.SpamChallenge = true;
             // A quarantine threshold of 3.5 lies above the spam threshold of 3.00. At 400 both
             // are reached and quarantine wins the action, yet the spam mark stays set; at 320, in
             // the next case, the action is plain spam.
             s.SAQuarantineScore = 3.5;
         },
         {{sacQuarantine, true, 0}}},
        {"between the spam and a higher quarantine threshold",
         320,
         "a@example.com",
         [](TSpamSettings& s, TSMTPConnection&) {
             s.SAQuarantine = s.SpamChallenge = true;
             s.SAQuarantineScore = 3.5;
         },
         {{sacSpam, true, 0}}},
        {"quarantine below the spam threshold keeps spam",
         500,
         "a@example.com",
         quarantine,
         {{sacSpam, true, 0}}},
        {"quarantine needs challenge-response",
         250,
         "a@example.com",
         [](TSpamSettings& s, TSMTPConnection&) { s.SAQuarantine = true; },
         {{sacNone, false, 0}}},
    };
    for (const Case& c : cases) {
        // Starts from fresh settings so that one case's tweak cannot leak into the next. The tweak
        // must run before Apply, which loads the settings, and after Record, because it may change
        // the connection too.
        settings_ = TSpamSettings{};
        settings_.SpamAssassinEnabled = false;
        settings_.CommTouch = false;
        TSMTPConnection conn = Record(c.recipients);
        if (c.tweak) c.tweak(settings_, conn);
        Apply();
        injected_ = c.score;
        Run(conn);
        // The stored total keeps its full value. In the case with a maximum of 900 the record
        // still says 1500, and the limit counts just when the action is chosen.
        EXPECT_EQ(conn.SpamScore, c.score) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const Verdict& v = c.expected[i];
            const std::int32_t n = static_cast<std::int32_t>(i);
            EXPECT_EQ(GetRecipientAction(conn, n), v.Action) << c.name << " #" << i;
            EXPECT_EQ(IsRecipientSpam(conn, n), v.IsSpam) << c.name << " #" << i;
            // Trash covers deletion and rejection, the two actions where the message is not kept
            // for the recipient.
            EXPECT_EQ(IsRecipientTrash(conn, n), v.Action == sacDelete || v.Action == sacReject)
                << c.name << " #" << i;
            EXPECT_EQ(GetRecipientBypass(conn, n), v.Bypass) << c.name << " #" << i;
            // The table has no case with a score of 0, so srBody is expected throughout. srBypass
            // is added exactly when a bypass bit is set, including the bits that block quarantine
            // alone.
            const std::uint16_t reason = srBody | (v.Bypass ? srBypass : 0);
            EXPECT_EQ(GetRecipientReason(conn, n), reason) << c.name << " #" << i;
        }
    }
}

// The two flags say whether anti-spam and quarantine apply. Without anti-spam the spam and delete
// classes drop out, so 3.00 falls back to quarantine if that is on. The score is passed in points
// here, not in hundredths.
TEST_F(SpamPipelineTest, ActionForScoreMatchesTheThresholds) {
    struct Case {
        bool as, qa;
        double score;
        bool quarantineOn;
        TSMTPAction expected;
    } const cases[] = {
        {true, true, 2.39, true, sacNone},        {true, true, 2.40, true, sacQuarantine},
        {true, false, 2.40, true, sacNone},       {true, true, 3.00, true, sacSpam},
        {false, true, 3.00, true, sacQuarantine}, {true, true, 10.0, true, sacDelete},
        {false, true, 10.0, false, sacNone},      {true, true, 2.40, false, sacNone},
    };
    for (const Case& c : cases) {
        settings_ = TSpamSettings{};
        settings_.SAQuarantine = c.quarantineOn;
        Apply();
        EXPECT_EQ(GetActionForScore(c.as, c.qa, c.score), c.expected)
            << c.as << c.qa << " " << c.score;
    }
}

TEST_F(SpamPipelineTest, BypassTestsMarkTheirLetter) {
    using Setup = void (*)(SpamPipelineTest&, TSMTPConnection&);
    struct Case {
        const char* name;
        Setup setup;
        std::uint16_t bypass;  // of recipient 0
        bool whitelisted;
        bool scored;
    } const cases[] = {
        {"W white list of each recipient",
         [](SpamPipelineTest&, TSMTPConnection&) {
             LookupSenderListsForRecipientHook().Set(
                 [](TSMTPConnection&, std::int32_t, bool, bool white) {
                     return white ? bwlWHitelist : bwlNone;
                 });
         },
         sbWhitelist, true, false},
        {"W white list of the message",
         [](SpamPipelineTest& t, TSMTPConnection&) {
             // The value 0 selects one lookup for the whole message in place of a lookup per
             // recipient. The address book cases use the same switch to choose between their two
             // hooks.
             t.settings_.SpamChallengeSeparateUsers = 0;
             LookupSenderListsForMessageHook().Set(
                 [](TSMTPConnection&, bool, bool) { return bwlWHitelist; });
         },
         sbWhitelist, true, false},
        {"T trusted client", [](SpamPipelineTest&, TSMTPConnection& c) { c.Authenticated = true; },
         sbTrustedClient, true, false},
        {"O outgoing only",
         [](SpamPipelineTest& t, TSMTPConnection& c) {
             t.settings_.OutgoingRules = osrIgnore;
             // Replaces the two local recipients given by the loop. With outgoing mail ignored,
             // nobody is left to score and the stages do not run.
             LoadRecipientList(c, "x@remote.test;y@remote.test");
         },
         sbOutgoing, false, false},
        {"S size", [](SpamPipelineTest&, TSMTPConnection& c) { c.MessageSize = 200 * 1024; },
         sbSize, false, false},
        {"B bypass list",
         [](SpamPipelineTest& t, TSMTPConnection&) { t.seams_.ListFilePasses = false; },
         sbBypassList, true, false},
        {"Q local sender",
         [](SpamPipelineTest& t, TSMTPConnection& c) {
             t.settings_.BypassLocalDomains = true;
             c.SenderIsLocal = true;
         },
         sbLocalSender, true, false},
        {"M not applicable",
         [](SpamPipelineTest&, TSMTPConnection& c) { LoadRecipientList(c, "noas@example.com"); },
         sbNotApplicable, false, false},
        {"G global address book",
         [](SpamPipelineTest& t, TSMTPConnection&) {
             t.settings_.SpamChallengeSeparateUsers = 0;
             CheckGlobalAddressBookHook().Set([](TSMTPConnection&) { return true; });
         },
         sbAddressBook, true, false},
        {"G recipient address book",
         [](SpamPipelineTest&, TSMTPConnection&) {
             CheckRecipientAddressBookHook().Set(
                 [](TSMTPConnection&, std::int32_t) { return true; });
         },
         sbAddressBook, true, false},
        {"K keyword",
         [](SpamPipelineTest& t, TSMTPConnection& c) {
             // The entry has blanks around it and differs in case from the subject, which is a
             // Q-encoded word with underscores for spaces. The match therefore needs the subject
             // decoded, the entry trimmed and case ignored.
             t.settings_.BypassKeywords = " ; Project Zebra ;";
             c.FileName = t.WriteMessage(
                 "From: a@sender.test\r\nSubject: =?utf-8?Q?about_PROJECT_zebra?=\r\n\r\nhi\r\n");
         },
         sbKeyword, true, false},
        {"R roster",
         [](SpamPipelineTest& t, TSMTPConnection&) {
             t.settings_.SpamBypassIMRoster = true;
             const std::string box = t.installation_.Root() + "box/";
             std::filesystem::create_directories(box + "~im");
             // The roster is read from a file below the recipient's mailbox folder. The sender is
             // the first field of a line, and the blanks around it are ignored.
             testing::WriteRaw(box + "~im/roster.dat", " sender@sender.test ;Sender\r\n");
             t.seams_.MailboxPath = box;
         },
         sbRoster, true, false},
        {"U server report",
         [](SpamPipelineTest& t, TSMTPConnection& c) {
             // The setting holds a display name as well, so the address has to be taken out of it
             // before it is compared with the envelope sender.
             t.settings_.SpamReportMailSender = "Reports <reports@example.com>";
             c.MailFrom = "<reports@example.com>";
             c.ClientIP = "127.0.0.1";
         },
         sbServerReport, true, false},
        {"U needs the server's address",
         [](SpamPipelineTest& t, TSMTPConnection& c) {
             // The sender matches the setting, but the client address is still the outside one
             // from Record. The report bypass is refused and the message is scored like others.
             // The line below keeps the untrusted sender bit out of the result.
             t.settings_.SpamReportMailSender = "reports@example.com";
             t.settings_.SpamSkipBypassLocalUntrusted = false;
             c.MailFrom = "<reports@example.com>";
         },
         0, false, true},
        {"H untrusted local sender",
         [](SpamPipelineTest&, TSMTPConnection& c) {
             // An outside client uses a sender address of the local domain. The white list hook
             // would accept the sender, but the untrusted mark takes precedence: the recipient is
             // not white-listed and the message is scored.
             c.MailFrom = "<boss@example.com>";
             LookupSenderListsForRecipientHook().Set(
                 [](TSMTPConnection&, std::int32_t, bool, bool) { return bwlWHitelist; });
         },
         sbUntrustedLocal, false, true},
    };
    for (const Case& c : cases) {
        ResetSpamStageHooks();
        InstallStageFakes();
        seams_.ListFilePasses = true;
        seams_.MailboxPath.clear();
        settings_ = TSpamSettings{};
        settings_.SpamAssassinEnabled = false;
        settings_.CommTouch = false;
        TSMTPConnection conn = Record("a@example.com;b@example.com");
        // Runs before Apply because many cases change settings_, and these changes count once they
        // are loaded.
        c.setup(*this, conn);
        Apply();
        // A score of 1.00 stays below the quarantine and spam thresholds. The action is therefore
        // sacNone whether or not the message was scored, and the other checks tell the two apart.
        injected_ = 100;
        bodyCalls_ = 0;
        const std::shared_ptr<TContentFilterRecord> record = Run(conn);
        EXPECT_EQ(GetRecipientBypass(conn, 0), c.bypass) << c.name;
        EXPECT_EQ((GetRecipientReason(conn, 0) & srBypass) != 0, c.bypass != 0) << c.name;
        EXPECT_EQ(IsRecipientWhitelisted(conn, 0), c.whitelisted) << c.name;
        EXPECT_EQ(bodyCalls_ > 0, c.scored) << c.name;
        EXPECT_EQ(record != nullptr, c.scored) << c.name;
        EXPECT_EQ(conn.SpamScore, c.scored ? 100 : 0) << c.name;
        EXPECT_EQ(GetRecipientAction(conn, 0), sacNone) << c.name;
    }
}

// A black list hit settles one recipient without ending the run for the rest. The first is deleted
// although the total is just 0.50, while the body stage still runs once for the second, who is
// judged by score.
TEST_F(SpamPipelineTest, BlackListedRecipientIsDeletedAndTheOtherScored) {
    LookupSenderListsForRecipientHook().Set(
        [](TSMTPConnection&, std::int32_t index, bool black, bool) {
            return index == 0 && black ? bwlBlacklist : bwlNone;
        });
    settings_.SpamBList = true;
    Apply();
    injected_ = 50;
    TSMTPConnection conn = Record("a@example.com;b@example.com");
    Run(conn);
    EXPECT_EQ(GetRecipientAction(conn, 0), sacDelete);
    EXPECT_TRUE(IsRecipientSpam(conn, 0));
    EXPECT_NE(GetRecipientReason(conn, 0) & srBlacklist, 0);
    EXPECT_EQ(GetRecipientAction(conn, 1), sacNone);
    EXPECT_EQ(GetRecipientReason(conn, 1), srBody);
    EXPECT_EQ(bodyCalls_, 1);
}

TEST_F(SpamPipelineTest, ListedCharsetScoresOnceAndIsNotLearned) {
    UseAutoLearning();
    Apply();
    TSMTPConnection conn = Record("a@example.com",
                                  "From: a@sender.test\r\nSubject: hi\r\nContent-Type: text/plain; "
                                  "charset=\"GB2312\"\r\n\r\nwww.example.net/offer\r\n");
    Run(conn);
    EXPECT_EQ(conn.SpamScore, 200);
    EXPECT_EQ(conn.OtherScore, 200);
    EXPECT_EQ(conn.SpamTests & stfCharsetSpam, stfCharsetSpam);
    EXPECT_NE(GetMessageReason(conn) & srCharset, 0);
    // Learning is switched on, but 2.00 points fall between clean and certain spam, and neither
    // counter of the store moves.
    EXPECT_EQ(store_.SpamMessages + store_.GenuineMessages, 0u);
    EXPECT_EQ(SpamLearningCounts().Genuine, 0u);
}

// With the content filters' body scan as the preparation (as installed),
// the body and HTML tests see the message's part counts and the word list
// is filled from the one scan, so an HTML message reaches the HTML tests
// even when no other body test is switched on.
TEST_F(SpamPipelineTest, TheContentFilterScanGivesTheBodyTestsThePartCounts) {
    PrepareSpamScanHook().Set(&PrepareContentFilterRecord);
    settings_.SpamBlankMail = false;
    settings_.SpamReceivedHeader = false;
    settings_.SpamBList = false;
    Apply();
    // Starting at -1 tells a hook that was not called from one that was given a count of 0.
    std::int32_t html = -1, text = -1;
    bool tokens = false;
    RunSpamBodyTestsHook().Set([&](TSMTPConnection&, std::int32_t h, std::int32_t t, bool added) {
        html = h;
        text = t;
        tokens = added;
        return false;
    });
    TSMTPConnection conn =
        Record("a@example.com",
               "From: a@sender.test\r\nSubject: offer\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain\r\n\r\ncheap watches today\r\n"
               "--b1\r\nContent-Type: text/html\r\n\r\n<p>cheap <b>watches</b> today</p>\r\n"
               "--b1--\r\n");
    const std::shared_ptr<TContentFilterRecord> record = Run(conn);
    EXPECT_EQ(html, 1);
    EXPECT_EQ(text, 1);
    EXPECT_TRUE(tokens);
    ASSERT_NE(record, nullptr);
}

// Spam and genuine messages are counted separately per day. The counters belong to the day the
// hook reports, so moving that number forward starts both again at zero.
TEST_F(SpamPipelineTest, LearningKeepsItsDailyLimitAcrossADayChange) {
    UseAutoLearning();
    settings_.MaxIndexMessagesPerDay = 2;
    // The store learns; scoring against it would make the same text spam.
    settings_.SpamBayesian = false;
    Apply();
    std::uint32_t day = 46000;
    // The hook reads the variable by reference, so raising day later in the test changes the date
    // the pipeline sees.
    SpamLearningDayHook().Set([&day] { return day; });
    injected_ = 1000;  // at the spam learning threshold of 10.00
    std::vector<bool> learned;
    for (int i = 0; i < 4; ++i) {
        TSMTPConnection conn = Record("a@example.com");
        const std::string before = conn.FileName.str();
        const std::uint32_t spamBefore = store_.SpamMessages;
        Run(conn);
        const bool was = store_.SpamMessages == spamBefore + 1;
        learned.push_back(was);
        if (was) {
            // A learned message is rewritten with an X-Spam-IndexStatus header into a new file and
            // the old one is removed. Code that keeps the earlier file name would find nothing
            // there. The value is 1 for spam and 0 for genuine.
            EXPECT_NE(conn.FileName.str(), before);
            EXPECT_FALSE(std::filesystem::exists(before));
            EXPECT_EQ(Trim(GetFileHeaderField(conn.FileName.str(), "X-Spam-IndexStatus:")), "1");
        }
    }
    // The limit refuses a message once the count is above it, so a limit of 2 lets three through:
    // counts of 0, 1 and 2 pass, and 3 is refused.
    EXPECT_EQ(learned, (std::vector<bool>{true, true, true, false}));

    // A clean message of the same day is learned as genuine.
    injected_ = 0;
    TSMTPConnection clean = Record("a@example.com");
    Run(clean);
    EXPECT_EQ(store_.GenuineMessages, 1u);
    EXPECT_EQ(Trim(GetFileHeaderField(clean.FileName.str(), "X-Spam-IndexStatus:")), "0");

    ++day;
    injected_ = 1000;
    TSMTPConnection next = Record("a@example.com");
    Run(next);
    // The store keeps its total over the days: three from the first day and one from the second.
    // The daily counter below shows 1.
    EXPECT_EQ(store_.SpamMessages, 4u);
    const TSpamLearningCounts counts = SpamLearningCounts();
    EXPECT_EQ(counts.Day, day);
    EXPECT_EQ(counts.Spam, 1u);
    EXPECT_EQ(counts.Genuine, 0u);

    // Between the two thresholds nothing is learned.
    injected_ = 500;
    TSMTPConnection middle = Record("a@example.com");
    Run(middle);
    EXPECT_EQ(store_.SpamMessages, 4u);
    EXPECT_EQ(store_.GenuineMessages, 1u);
}

TEST_F(SpamPipelineTest, EightThreadsScoreAtOnceAndTheLimitHolds) {
    UseAutoLearning();
    settings_.MaxIndexMessagesPerDay = 5;
    Apply();
    // A fixed day keeps a run across midnight from resetting the counter and letting more messages
    // be learned.
    SpamLearningDayHook().Set([] { return 46001u; });
    injected_ = 1000;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 4;
    // The records are all built before the first thread starts. Growing the vector later would
    // move the elements the threads are working on, and the file counter in WriteMessage is not
    // atomic.
    std::vector<TSMTPConnection> conns;
    for (int i = 0; i < kThreads * kPerThread; ++i)
        conns.push_back(Record("a@example.com;noas@example.com"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, &conns, t] {
            // Each thread owns its own stretch of four records, for example 12 to 15 for thread 3,
            // so no record is shared. What the threads do share is the gate, the settings, the
            // learning counter and the store.
            for (int i = 0; i < kPerThread; ++i) Run(conns[t * kPerThread + i]);
        });
    }
    // Joining first makes the plain counters of the store readable without a lock below.
    for (std::thread& thread : threads) thread.join();
    for (TSMTPConnection& conn : conns) {
        EXPECT_EQ(GetRecipientAction(conn, 0), sacDelete);
        EXPECT_EQ(GetRecipientAction(conn, 1), sacNone);
        EXPECT_EQ(GetRecipientBypass(conn, 1), sbNotApplicable);
    }
    // At most MaxIndexMessagesPerDay + 1 of the class are learned, however
    // the threads meet at the counter.
    EXPECT_EQ(store_.SpamMessages, 6u);
    EXPECT_EQ(SpamLearningCounts().Spam, 6u);
}

TEST_F(SpamPipelineTest, ReevaluationAfterAScoreChangeMarksCleanBelowTheThresholds) {
    Apply();
    injected_ = 500;
    TSMTPConnection conn = Record("a@example.com;b@example.com");
    Run(conn);
    ASSERT_EQ(GetRecipientAction(conn, 0), sacSpam);
    conn.SpamScore -= 500;
    conn.OtherScore -= 500;
    // Scores can be changed after a run and the verdicts worked out again without repeating the
    // stages. Going from 500 to 0 must also clear the spam mark from the first pass, not just the
    // action.
    ApplySpamScore(conn, true, true);
    for (std::int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(GetRecipientAction(conn, i), sacNone);
        EXPECT_FALSE(IsRecipientSpam(conn, i));
    }
}

TEST_F(SpamPipelineTest, RuleEngineScoreIsRoundedAndTakesTheBayesPointsBack) {
    settings_.SpamAssassinEnabled = true;
    settings_.SpamAssassinMarked = true;
    Apply();
    SetSpamRulesLoaded(true);
    // The value 1.125 is exact in binary, so 112.5 hundredths is a true tie, and 112 is the even
    // neighbour. The rule matches the body of kPlainMessage.
    SetCurrentRuleSet(ParseRuleText("body HELLO_WORDS /a few words/\nscore HELLO_WORDS 1.125\n"));
    injected_ = 0;
    TSMTPConnection conn = Record("a@example.com");
    Run(conn);
    EXPECT_EQ(conn.RuleScore, 112);
    EXPECT_EQ(conn.SpamScore, 112);
    EXPECT_EQ(conn.ResultFlags & rfRuleScore, rfRuleScore);
    EXPECT_NE(GetMessageReason(conn) & srSpamAssassin, 0);
}

// An exception in a stage must not leave RunSpamChecks. The 500 added before the throw still
// counts, so the recipient gets sacSpam, and the word list is dropped from the returned record.
TEST_F(SpamPipelineTest, FailingStageLeavesTheGateAndKeepsTheScoreSoFar) {
    Apply();
    // The return type is spelled out because a body that just throws would be deduced as void,
    // while the hook expects a bool.
    RunSpamBodyTestsHook().Set([](TSMTPConnection& conn, std::int32_t, std::int32_t, bool) -> bool {
        conn.SpamScore += 500;
        throw std::runtime_error("stage failed");
    });
    TPoolSemaphore* pool = AntiSpamGate() ? AntiSpamGate()->Pool.get() : nullptr;
    // The gate or its pool may be absent, and then the slot count is not compared. If it exists,
    // the same number of free slots afterwards shows that the slot was given back despite the
    // exception.
    const std::int32_t freeBefore = pool ? pool->FreeSlots() : -1;
    TSMTPConnection conn = Record("a@example.com");
    const std::shared_ptr<TContentFilterRecord> record = Run(conn);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->WordList, nullptr);
    EXPECT_EQ(conn.SpamScore, 500);
    EXPECT_EQ(GetRecipientAction(conn, 0), sacSpam);
    if (pool) {
        EXPECT_EQ(pool->FreeSlots(), freeBefore);
    }
    // The thread can enter again at once.
    TSMTPConnection again = Record("a@example.com");
    Run(again);
    EXPECT_EQ(GetRecipientAction(again, 0), sacSpam);
}

TEST_F(SpamPipelineTest, TrustedMessageNotScoredIsStillLearnedAsGenuine) {
    UseAutoLearning();
    // Keeps the local client from being bypassed as trusted, so that sbSize is the bit the
    // recipient ends up with.
    settings_.BypassLocalIPs = false;
    Apply();
    injected_ = 1000;
    TSMTPConnection conn = Record("a@example.com");
    conn.LocalClient = true;
    // The size field exceeds the limit, so the body stage is skipped and the 1000 waiting in
    // injected_ is not added. The message is learned as genuine because its client is local, not
    // because of a low score.
    conn.MessageSize = 300 * 1024;
    const std::shared_ptr<TContentFilterRecord> record = Run(conn);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(bodyCalls_, 0);
    EXPECT_EQ(GetRecipientBypass(conn, 0), sbSize);
    EXPECT_EQ(GetRecipientAction(conn, 0), sacNone);
    EXPECT_EQ(store_.GenuineMessages, 1u);
    EXPECT_EQ(store_.SpamMessages, 0u);
    EXPECT_EQ(Trim(GetFileHeaderField(conn.FileName.str(), "X-Spam-IndexStatus:")), "0");
}

// The cloud check runs while the total is below the spam threshold: 299 calls it and 300 does not,
// unless CommTouchForce is set. The content hash check follows its own switch and runs even at
// 1000.
TEST_F(SpamPipelineTest, CostlyStagesRunOnlyWhileTheirResultCanMatter) {
    struct Case {
        std::int32_t score;
        bool force;
        bool hashActive;
        bool cloudCalled;
        bool hashCalled;
    } const cases[] = {
        {299, false, true, true, true},
        {300, false, true, false, true},
        {300, true, false, true, false},
        {1000, true, true, true, true},
    };
    for (const Case& c : cases) {
        settings_ = TSpamSettings{};
        settings_.CommTouch = true;
        settings_.CommTouchForce = c.force;
        settings_.SpamHashActive = c.hashActive;
        Apply();
        SetSpamRulesLoaded(true);
        int cloud = 0;
        int hash = 0;
        RunSpamCloudCheckHook().Set([&cloud](TSMTPConnection&, std::uint16_t& reasons) {
            ++cloud;
            reasons |= srQuellwave;
        });
        CheckContentHashHook().Set([&hash](TSMTPConnection&) {
            ++hash;
            return true;
        });
        injected_ = c.score;
        TSMTPConnection conn = Record("a@example.com");
        Run(conn);
        EXPECT_EQ(cloud == 1, c.cloudCalled) << c.score << c.force;
        EXPECT_EQ(hash == 1, c.hashCalled) << c.score << c.force;
        EXPECT_EQ((GetMessageReason(conn) & srQuellwave) != 0, c.cloudCalled);
        EXPECT_EQ((GetMessageReason(conn) & srHash) != 0, c.hashCalled);
    }
}

TEST_F(SpamPipelineTest, TheQueueSeamRunsThePipeline) {
    Apply();
    InstallSpamPipelineHooks();
    MailServer().C_AS_General_ProcessingMode = 0;
    injected_ = 400;
    TSMTPConnection conn = Record("a@example.com;far@remote.test");
    const std::shared_ptr<TContentFilterRecord> record =
        RunSpamChecksHook().CallOr(std::shared_ptr<TContentFilterRecord>(), conn);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->NeedSpamTokens);
    EXPECT_TRUE(record->Prepared);
    EXPECT_EQ(GetRecipientAction(conn, 0), sacSpam);
    EXPECT_EQ(GetRecipientAction(conn, 1), sacSpam);
    // The run also stores whether a recipient is local, an attribute that LoadRecipientList was
    // not asked for here. The remote address is scored as well, because outgoing mail is not
    // ignored by default.
    std::int32_t locality = 0;
    GetRecipientAttr(conn, 1, saLocality, locality);
    EXPECT_EQ(locality, loNotLocal);
}

}  // namespace
}  // namespace corvane
