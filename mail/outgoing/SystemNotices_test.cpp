/*
 * Checks the notices by sending them into a capture object and comparing the captured envelope
 * fields and text. Some checks look at the raw stored text, where line ends and doubled dots are
 * visible, and others at the output of a Python mail parser, which shows what a reader would see.
 * Because the capture collects messages until it is cleared, tests that send several notices clear
 * it in between.
 */
#include "mail/outgoing/SystemNotices.h"

#include <gtest/gtest.h>

#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// Gives each test a fresh installation and message capture. The capture is declared after the
// installation, so it is destroyed first.
class SystemNoticeTest : public ::testing::Test {
  protected:
    // Settings are global to the process, so defaults are applied before each test; otherwise a
    // value such as the notice days set in one test could reach the next.
    void SetUp() override { ApplySettingsDefaults(false); }

    // The only captured message parsed by python3's email module.
    std::string OnlyNotice(const std::vector<std::string>& fields = {"From", "To", "Subject"}) {
        const auto messages = capture_.Messages();
        // A fatal ASSERT needs a function returning void, so the count is checked with EXPECT and
        // the explicit return below keeps messages[0] from being read when there is none.
        EXPECT_EQ(messages.size(), 1u);
        if (messages.size() != 1) return {};
        return testing::ParseWithPythonEmail(messages[0].Text, fields);
    }

    testing::TestInstallation installation_;
    testing::GeneratedMessageCapture capture_;
};

TEST_F(SystemNoticeTest, UnknownRecipientNoticeWithAndWithoutSource) {
    TSMTPConnection source;
    source.MailFrom = "<sender@remote.test>";
    // A value other than zero, so the check further down proves that the level was copied from the
    // source.
    source.NestingLevel = 3;
    SendUnknownRecipientNotice(&source, "admin@example.com", "nobody@example.com");
    auto messages = capture_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Recipients, "admin@example.com");
    EXPECT_EQ(messages[0].MailFrom, "<>");
    EXPECT_EQ(messages[0].NestingLevel, 3);
    const std::string parsed =
        testing::ParseWithPythonEmail(messages[0].Text, {"Subject", "Message-Id"});
    // rfind with position 0 tests for a prefix. The message id is different for each notice, so
    // the expected text stops at its opening bracket.
    EXPECT_EQ(parsed.rfind("Subject: Delivery unsuccessful: Unknown recipient nobody@example.com\n"
                           "Message-Id: <",
                           0),
              0u)
        << parsed;
    // The raw text shows the body starting after the header's empty line, with the line naming the
    // envelope sender between the subject text and the rejection text.
    EXPECT_NE(messages[0].Text.find("\r\n\r\nDelivery unsuccessful: Unknown recipient "
                                    "nobody@example.com\r\n\r\nUnknown recipient: "
                                    "nobody@example.com from: <sender@remote.test>\r\n"
                                    "Mail has been rejected or forwarded\r\n"),
              std::string::npos)
        << messages[0].Text;

    capture_.Clear();
    // Without a source the line naming the sender must be missing and the rest of the body
    // unchanged.
    SendUnknownRecipientNotice(nullptr, "admin@example.com", "nobody@example.com");
    EXPECT_EQ(OnlyNotice({"Subject"}),
              "Subject: Delivery unsuccessful: Unknown recipient nobody@example.com\nBODY\n"
              "Delivery unsuccessful: Unknown recipient nobody@example.com\n\n"
              "Mail has been rejected or forwarded\n");
}

// Goes through the installed hook instead of calling the function, so the inverted domain flag is
// covered as well: false must give the mailbox text and true the domain text.
TEST_F(SystemNoticeTest, QuotaWarningsThroughTheStoreHook) {
    InstallSystemNoticeHooks();
    const struct {
        bool isDomain;
        std::string subject, text;
    } cases[] = {
        {false, "Warning: mailbox close to quota",
         "Your mailbox is close to its quota. Please, empty your mailbox or you will not be "
         "able to receive new messages."},
        {true, "Warning: domain close to quota",
         "Your domain is close to its quota. Please, empty some mailboxes or this domain will "
         "not be able to receive new messages."},
    };
    for (const auto& c : cases) {
        capture_.Clear();
        AccountStoreServices().SendQuotaWarning.CallIfSet(c.isDomain,
                                                          "john@example.com;j@home.test");
        EXPECT_EQ(OnlyNotice({"Subject"}), "Subject: " + c.subject + "\nBODY\n" + c.text + "\n");
        // The list of two recipients must reach the delivery as one string, not split into two
        // messages.
        EXPECT_EQ(capture_.Messages().at(0).Recipients, "john@example.com;j@home.test");
    }
    // Both hooks outlive the test, so they are cleared again and later tests start without them.
    AccountStoreServices().SendQuotaWarning.Reset();
    SendUnknownRecipientNoticeHook().Reset();
}

TEST_F(SystemNoticeTest, AccountExpiryGoesToBothAddressesWithTheName) {
    TUserSetting account = testing::MakeUser("john;jd", "john", "pw");
    account.NameComment = "John Doe;comment";
    account.Variant.User.AlternateEmail = "john@home.test";
    // The low half holds the 14 days the text must show. The 30 in the high half would turn up as
    // a far larger number if the mask were missing.
    account.Variant.User.NoticeAndInactivity = (30u << 16) | 14u;
    EXPECT_EQ(AccountNoticeAddress(account, "example.com"),
              "John Doe <john@example.com>;john@home.test");

    TSMTPConnection conn;
    // An old sender is left in the record to show that the notice replaces it with "<>".
    conn.MailFrom = "<old@sender.test>";
    SendAccountExpiryNotice(conn, account, "example.com");
    auto messages = capture_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Recipients, "John Doe <john@example.com>;john@home.test");
    EXPECT_EQ(messages[0].MailFrom, "<>");
    // The raw To field keeps both addresses, while the parsed form below shows just the first.
    EXPECT_NE(messages[0].Text.find("\r\nTo: John Doe <john@example.com>;john@home.test\r\n"),
              std::string::npos);
    EXPECT_EQ(OnlyNotice({"To", "Subject"}),
              "To: John Doe <john@example.com>\n"
              "Subject: Warning: system report\nBODY\nWarning: system report\n\n"
              "Your account john@example.com will expire in 14 days\n"
              "Please, contact the postmaster of the domain\n");

    // The account's own notice file replaces the text, a leading '.' doubled
    // in the stored form.
    const std::string file = installation_.Root() + "expiry.txt";
    testing::WriteRaw(file, "Line one\r\n.dot line\r\n");
    account.Variant.User.NotificationFile = file;
    capture_.Clear();
    // Uses the same connection record a second time, as a caller going through several accounts
    // would.
    SendAccountExpiryNotice(conn, account, "example.com");
    messages = capture_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].Text.find("\r\n\r\nLine one\r\n..dot line\r\n"), std::string::npos);
}

TEST_F(SystemNoticeTest, PasswordExpiryFromFileOrBuiltInText) {
    TUserSetting account = testing::MakeUser("mary", "mary", "pw");
    // An easily recognised value for the built-in text, which must then say 5 days.
    MailServer().C_Accounts_Policies_Pass_NotifyBefore = 5;
    TSMTPConnection conn;
    SendPasswordExpiryNotice(conn, account, "example.com");
    EXPECT_EQ(OnlyNotice({"To"}),
              "To: mary@example.com\nBODY\nWarning: system report\n\n"
              "Your password will expire in 5 days.\n"
              "Please, change your password or contact the postmaster of the domain.\n");

    // A line with a single dot is the critical case, since in SMTP it ends the message data. It
    // must be stored as two dots, with the line after it still present.
    testing::WriteRaw(installation_.ConfigFolder() + "passexpirationmessage.dat",
                      "Change it now.\r\n.\r\nBye\r\n");
    capture_.Clear();
    SendPasswordExpiryNotice(conn, account, "example.com");
    const auto messages = capture_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].Text.find("\r\n\r\nChange it now.\r\n..\r\nBye\r\n"), std::string::npos)
        << messages[0].Text;
    // The file has to replace the built-in text, not be added to it.
    EXPECT_EQ(messages[0].Text.find("5 days"), std::string::npos);
}

}  // namespace
}  // namespace corvane
