// The delivery utilities: the result line, the no-reply and sms: address
// forms and the bounce policy, on an installation whose local domains are
// example.com (primary) and example.org.
#include "smtp/client/DeliveryUtils.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/MailServerRecord.h"
#include "core/SessionRegistry.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "smtp/testing/SMTPTestSite.h"

namespace corvane {
namespace {

class DeliveryUtilsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { site_ = new testing::SMTPTestSite(); }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void TearDown() override { MailServer().C_Mail_SMTP_Other_BounceBackMode = bbmAll; }
    static testing::SMTPTestSite* site_;
};
testing::SMTPTestSite* DeliveryUtilsTest::site_ = nullptr;

TEST_F(DeliveryUtilsTest, ResultLineNamesSenderRecipientSizeTimeAndReason) {
    struct Case {
        const char* From;
        const char* Recipients;
        std::uint8_t Kind, Sub;
        double Seconds;
        const char* Expected;
    };
    const Case cases[] = {
        {"<a@example.com>", "<b@remote.test>;<c@remote.test>;", 0, 5, 3725,
         "*** <a@example.com> <b@remote.test> 2 100 01:02:05 OK M1"},
        {"", "<b@remote.test>;", 1, 5, 0, "*** <> <b@remote.test> 1 100 00:00:00 ERROR M1"},
        {"<a@example.com>", "<b@remote.test>;", 8, ssWarning, 0,
         "*** <a@example.com> <b@remote.test> 1 100 00:00:00 INCOMPLETE-SESSION M1"},
        {"<a@example.com>", "<b@remote.test>;", 8, ssTimeout, 0,
         "*** <a@example.com> <b@remote.test> 1 100 00:00:00 TIMEOUT M1"},
        {"<a@example.com>", "<b@remote.test>;", 8, ssNone, 0,
         "*** <a@example.com> <b@remote.test> 1 100 00:00:00  M1"},
        {"<a@example.com>", "<b@remote.test>;", 7, 0, 59,
         "*** <a@example.com> <b@remote.test> 1 100 00:00:59 SPAM M1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        TSMTPConnection conn;
        conn.MailFrom = c.From;
        LoadRecipientList(conn, c.Recipients);
        conn.MessageSize = 100;
        conn.MessageID = "M1";
        EXPECT_EQ(FormatDeliveryResult(conn, c.Kind, c.Sub, c.Seconds / 86400.0), c.Expected);
    }
    // Without a list, the single recipient of the record stands in.
    TSMTPConnection conn;
    conn.MailFrom = "<a@example.com>";
    conn.CurrentRecipient = "<only@remote.test>";
    EXPECT_EQ(FormatDeliveryResult(conn, 3, 0, 0),
              "*** <a@example.com> <only@remote.test> 0 0 00:00:00 CONTENT-FILTER ");
}

TEST_F(DeliveryUtilsTest, NoReplyAddressesCarryTheLengthOfWhatTheyWrap) {
    EXPECT_EQ(MakeNoReplyAddress("joe@example.com"), "no-reply=15=joe@example.com");
    EXPECT_EQ(MakeNoReplyAddress("joe@example.org"), "no-reply=15=joe@example.org");
    // A foreign domain is replaced by the primary one.
    EXPECT_EQ(MakeNoReplyAddress("<joe@foreign.test>"), "no-reply=15=joe@example.com");
    struct Case {
        const char* Address;
        bool Expected;
    };
    const Case cases[] = {
        {"no-reply=15=joe@example.com", true},
        {"<no-reply=15=joe@example.com>", true},
        {"no-reply=14=joe@example.com", false},
        {"no-reply=x=joe@example.com", false},
        {"noreply=15=joe@example.com", false},
        // The wrapped mailbox ends at the next '=' and is then too short.
        {"no-reply=18=jo=e@example.com", false},
        {"joe@example.com", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsNoReplyAddress(c.Address), c.Expected) << c.Address;
    EXPECT_TRUE(IsNoReplyAddress(MakeNoReplyAddress("someone.long@example.org")));
}

// "sms:" counts only at the start of the address (after angle brackets).
TEST_F(DeliveryUtilsTest, SMSAddressesBeginWithTheScheme) {
    EXPECT_TRUE(IsSMSAddress("sms:+4912345@example.com"));
    EXPECT_TRUE(IsSMSAddress("<SMS:+4912345@example.com>"));
    EXPECT_FALSE(IsSMSAddress("joe.sms:x@example.com"));
    EXPECT_FALSE(IsSMSAddress("joe@sms.example.com"));
}

TEST_F(DeliveryUtilsTest, BouncePolicyFollowsTheMode) {
    struct Case {
        TBounceBackMode Mode;
        const char* Sender;
        bool Expected;
    };
    const Case cases[] = {
        {bbmAll, "<a@foreign.test>", true},    {bbmNone, "<a@example.com>", false},
        {bbmLocal, "<a@example.com>", true},   {bbmLocal, "<a@example.org>", true},
        {bbmLocal, "<a@foreign.test>", false},
    };
    for (const Case& c : cases) {
        MailServer().C_Mail_SMTP_Other_BounceBackMode = c.Mode;
        TSMTPConnection conn;
        conn.MailFrom = c.Sender;
        EXPECT_EQ(IsBounceAllowed(conn), c.Expected) << c.Sender << " mode " << int(c.Mode);
    }
}

TEST_F(DeliveryUtilsTest, AttachmentRemovalGoesThroughItsSeam) {
    // Without the anti-virus removal nothing is changed and that is said.
    RemoveInfectedAttachmentsHook().Reset();
    EXPECT_FALSE(AntivirusScanFile("/nonexistent/file", nullptr, "a.exe", "", nullptr));
    std::string seenName, seenSource;
    std::uint8_t seenAction = 0;
    std::size_t seenCount = 0;
    bool removeAll = false;
    std::string mask;
    RemoveInfectedAttachmentsHook().Set([&](std::string_view, TAttachmentList& list, bool rename,
                                            bool all, std::string_view nameMask,
                                            std::string* kept) {
        seenCount = list.size();
        if (!list.empty()) {
            seenName = list[0]->Name;
            seenSource = list[0]->SourceFile.str();
            seenAction = list[0]->Action;
        }
        removeAll = all;
        mask = nameMask;
        if (kept) *kept = "copy";
        return rename;
    });
    std::string kept;
    EXPECT_TRUE(AntivirusScanFile("/q/m.tmp", nullptr, "", "*.txt", &kept));
    ASSERT_EQ(seenCount, 1u);
    EXPECT_EQ(seenSource, "/q/m.tmp");
    EXPECT_EQ(seenAction, aaRemovable);
    EXPECT_TRUE(removeAll) << "an empty name takes every named part";
    EXPECT_EQ(mask, "*.txt");
    EXPECT_EQ(kept, "copy");
    RemoveInfectedAttachmentsHook().Reset();
}

}  // namespace
}  // namespace corvane
