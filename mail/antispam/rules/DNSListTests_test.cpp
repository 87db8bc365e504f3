/*
 * Asks CheckDNSListTest questions whose answers stand in a small zone on the shared test peers, so
 * that a wrong name, mask or switch shows up as a wrong true or false. The fixture builds a new
 * rule set and record for a test, with a client, a sender and URL definitions that match zone
 * entries. The tests then change one fact at a time and call again on the same record, where
 * recorded answers stay until they are cleared.
 */
#include "mail/antispam/rules/DNSListTests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mail/antispam/rules/RuleEvaluation.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/testing/SenderAuthTestSupport.h"

namespace corvane {
namespace {

using testing::SenderAuthPeers;

// 2001:db8::1 as the nibbles a list is asked under.
const char* kV6Nibbles = "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2";

std::string Zone() {
    return std::string(
               "2.2.0.192.bl.test. 60 IN A 127.0.0.2\n"
               "2.2.0.192.bl.test. 60 IN A 127.0.0.4\n"
               "2.2.0.192.bl.test. 60 IN TXT \"Listed by bl.test\"\n"
               "spam.test.bl.test. 60 IN A 127.0.0.2\n"
               "evil.co.uk.uri.test. 60 IN A 127.0.0.2\n"
               "9.2.0.192.uri.test. 60 IN A 127.0.0.4\n"
               "www.resolve.test. 60 IN A 192.0.2.50\n"
               "50.2.0.192.uri.test. 60 IN A 127.0.0.8\n"
               "www.clean.test. 60 IN A 192.0.2.60\n") +
           kV6Nibbles + ".bl.test. 60 IN A 127.0.0.2\n";
}

class DNSListTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SenderAuthPeers& peers = SenderAuthPeers::Shared();
        peers.UseZone();
        static bool published = false;
        if (!published) peers.Zone().Add(Zone());
        published = true;
    }
    void SetUp() override {
        SenderAuthPeers::Shared().UseZone();
        set_ = std::make_shared<TSARuleSet>();
        set_->Settings.UseRBL = true;
        set_->Settings.UseSURBL = true;
        // The definitions as a rule file writes them.
        for (const char* line :
             {"urirhssub URI_RHS uri.test. A 2", "uridnsbl URI_RESOLVED uri.test. A",
              "urirhsbl URI_NODOT uri.test A", "body URI_NONE eval:check_uridnsbl('URI_NONE')"})
            ParseRuleLine(*set_, line);
        FinishRuleSet(*set_);
        // The rule must exist, or the later false for URI_NONE would show no more than the one for
        // NO_SUCH_RULE: here the rule is there, but no URL list is defined for it.
        ASSERT_GE(set_->FindRule("URI_NONE"), 0);
        record_.RuleSet = set_;
        record_.ClientIP = "192.0.2.2";
        record_.Params.EnvelopeSender = "<someone@spam.test>";
    }

    std::shared_ptr<TSARuleSet> set_;
    TSAMessageRecord record_;
};

TEST(DNSListAnswers, SubtestsAreMasksOrPatterns) {
    struct {
        const char* Subtest;
        const char* Answer;
        bool Match;
    } cases[] = {
        {"", "127.0.0.9", true},
        {"2", "127.0.0.2", true},
        {"2", "127.0.0.6", true},
        {"2", "127.0.0.4", false},
        {"+12", "127.0.0.8", true},
        {"127.0.0.2", "127.0.0.20", true},
        {"^127\\.0\\.0\\.3$", "127.0.0.3", true},
        {"^127\\.0\\.0\\.3$", "127.0.0.30", false},
        {"4", "listed text", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchDNSListAnswer(c.Subtest, c.Answer), c.Match) << c.Subtest << " " << c.Answer;
}

TEST(DNSListAnswers, EvalArguments) {
    const std::string text = " 'set1' , 'zone.test.' ,2 ";
    EXPECT_EQ(GetEvalArgument(text, 0), "set1");
    EXPECT_EQ(GetEvalArgument(text, 1), "zone.test.");
    EXPECT_EQ(GetEvalArgument(text, 2), "2");
    EXPECT_EQ(GetEvalArgument(text, 3), "");
    // A lone quote is both the first and the last character, and must leave an empty text.
    EXPECT_EQ(GetEvalArgument("'", 0), "");
}

TEST_F(DNSListTest, ClientAddressListsRecordAnswersPerSet) {
    EXPECT_TRUE(CheckDNSListTest(record_, "check_rbl", "'bl', 'bl.test'"));
    ASSERT_EQ(record_.DNSResults.size(), 2u);
    for (const TSARBLResult& r : record_.DNSResults) EXPECT_EQ(r.SetName.view(), "bl");
    // The last answer decides.
    const std::string last(record_.DNSResults.back().Answer.view());
    record_.DNSResults.clear();
    EXPECT_EQ(CheckDNSListTest(record_, "check_rbl", "'bl', 'bl.test', '2'"),
              MatchDNSListAnswer("2", last));
    // This function takes no zone: it compares the answers recorded under the set by the call
    // before. The mask 6 meets 2 as well as 4, so their order does not matter.
    EXPECT_TRUE(CheckDNSListTest(record_, "check_rbl_sub", "'bl', '6'"));
    EXPECT_FALSE(CheckDNSListTest(record_, "check_rbl_sub", "'never', '2'"));
    EXPECT_TRUE(CheckDNSListTest(record_, "check_rbl_txt", "'', 'bl.test', 'Listed'"));
    EXPECT_FALSE(CheckDNSListTest(record_, "check_rbl_txt", "'', 'bl.test', 'Unlisted'"));
    EXPECT_TRUE(CheckDNSListTest(record_, "check_rbl_envfrom", "'', 'bl.test'"));

    record_.ClientIP = "2001:db8::1";
    EXPECT_TRUE(CheckDNSListTest(record_, "check_rbl", "'', 'bl.test', '2'"));
    record_.ClientIP = "192.0.2.77";
    EXPECT_FALSE(CheckDNSListTest(record_, "check_rbl", "'', 'bl.test'"));
    record_.ClientIP = "192.0.2.2";
    EXPECT_FALSE(CheckDNSListTest(record_, "check_rbl", "'', 'servfail.test'"));
}

TEST_F(DNSListTest, URLHostsAreListedByTheirDefinition) {
    // The user, port and path must be cut off and www dropped, while co.uk counts as one ending:
    // the name asked is evil.co.uk.uri.test.
    record_.URIs = "mailto:someone@evil.co.uk\r\nhttp://user:pw@www.evil.co.uk:8080/path\r\n";
    EXPECT_TRUE(CheckDNSListTest(record_, "check_uridnsbl", "'URI_RHS'"));
    EXPECT_TRUE(CheckDNSListTest(record_, "check_uridnsbl_sub", "'URI_RHS', '2'"));
    EXPECT_FALSE(CheckDNSListTest(record_, "check_uridnsbl", "'URI_NODOT'"));  // asks uri.tes
    EXPECT_FALSE(CheckDNSListTest(record_, "check_uridnsbl", "'URI_NONE'"));
    EXPECT_FALSE(CheckDNSListTest(record_, "check_uridnsbl", "'NO_SUCH_RULE'"));

    // A resolved host is asked by its address; an address literal is
    // reversed whatever the definition.
    record_.URIs = "http://www.resolve.test/\r\n";
    EXPECT_TRUE(CheckDNSListTest(record_, "check_uridnsbl", "'URI_RESOLVED'"));
    record_.URIs = "http://www.clean.test/\r\nhttp://192.0.2.9/x\r\n";
    EXPECT_FALSE(CheckDNSListTest(record_, "check_uridnsbl", "'URI_RHS'"));  // 127.0.0.4 & 2
    EXPECT_TRUE(CheckDNSListTest(record_, "check_spamcop_uri_rbl", "'uri.test', '4'"));

    // The rule under test when no name is given.
    record_.CurrentRule = set_->FindRule("URI_RESOLVED");
    record_.URIs = "http://www.resolve.test/\r\n";
    EXPECT_TRUE(CheckDNSListTest(record_, "check_uridnsbl", ""));
}

TEST_F(DNSListTest, SwitchesAndMissingFactsMakeEveryTestFalse) {
    record_.URIs = "http://www.evil.co.uk/\r\n";
    set_->Settings.UseRBL = false;
    EXPECT_FALSE(CheckDNSListTest(record_, "check_rbl", "'', 'bl.test'"));
    EXPECT_FALSE(CheckDNSListTest(record_, "check_rbl_envfrom", "'', 'bl.test'"));
    EXPECT_TRUE(CheckDNSListTest(record_, "check_uridnsbl", "'URI_RHS'"));
    set_->Settings.UseRBL = true;
    set_->Settings.UseSURBL = false;
    EXPECT_FALSE(CheckDNSListTest(record_, "check_uridnsbl", "'URI_RHS'"));
    EXPECT_TRUE(CheckDNSListTest(record_, "check_rbl", "'', 'bl.test'"));
    set_->Settings.UseSURBL = true;
    // Without a client address even the tests that look up a sender domain or a URL host are
    // false.
    record_.ClientIP.clear();
    for (const char* f : {"check_rbl", "check_rbl_envfrom", "check_uridnsbl"})
        EXPECT_FALSE(CheckDNSListTest(record_, f, "'URI_RHS', 'bl.test'")) << f;
    record_.ClientIP = "192.0.2.2";
    record_.URIs.clear();
    EXPECT_FALSE(CheckDNSListTest(record_, "check_uridnsbl", "'URI_RHS'"));
    EXPECT_FALSE(CheckDNSListTest(record_, "check_something_else", "'', 'bl.test'"));
    record_.Params.EnvelopeSender = "<>";
    EXPECT_FALSE(CheckDNSListTest(record_, "check_rbl_envfrom", "'', 'bl.test'"));
}

}  // namespace
}  // namespace corvane
