#include "mail/delivery/DeliveryReports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/SystemSender.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/ProcessMessage.h"
#include "mail/queue/SMTPConnection.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// Parses a report with python3's email package and prints what a reader
// of RFC 3464 reports sees.
const char* kReportScript = R"PY(
import sys, email, email.utils
from email import policy
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.compat32)
print('type', m['MIME-Version'], m.get_content_type(), m.get_param('report-type'))
print('from', m['From'] is not None, 'to', m['To'])
print('subject', m['Subject'])
parts = m.get_payload()
print('parts', [p.get_content_type() for p in parts])
status = parts[1].get_payload()
fields = status[0]
print('reporting', fields['Reporting-MTA'])
print('arrival', email.utils.parsedate_to_datetime(fields['Arrival-Date']) is not None)
for block in status[1:]:
    print('recipient', block['Final-Recipient'], block['Action'], block['Status'],
          block['Remote-MTA'])
    if block['Diagnostic-Code']:
        print('diagnostic', block['Diagnostic-Code'])
inner = parts[2].get_payload()[0]
print('returned', inner['Subject'], len(inner.get_payload()))
)PY";

class DeliveryReportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        PrimaryDomainHook().Set([] { return std::string("example.com"); });
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection& report, std::string_view to, bool, bool, bool) {
                sentFrom_.push_back(report.MailFrom.str());
                sentTo_.push_back(std::string(to));
                reports_.push_back(ReadRaw(report.FileName.str()));
                return true;
            });
        std::string body;
        for (int i = 0; i < 400; ++i) body += "line " + std::to_string(i) + " of the text\r\n";
        message_ = "From: a@example.org\r\nSubject: original\r\n\r\n" + body;
        WriteRaw(dir_.File("msg.tmp"), message_);
        conn_.FileName = dir_.File("msg.tmp");
        conn_.MailFrom = "<a@example.org>";
        LoadRecipientList(conn_, "<x@example.com>;<y@example.com>;");
    }
    void TearDown() override {
        ResetDeliverySeams();
        PrimaryDomainHook().Reset();
    }
    std::string Parse(const std::string& report) {
        const std::string file = dir_.File("report.eml");
        WriteRaw(file, report);
        return testing::RunPython(dir_, kReportScript, {file});
    }

    testing::TempDir dir_;
    TSMTPConnection conn_;
    std::string message_;
    std::vector<std::string> sentFrom_, sentTo_, reports_;
};

TEST_F(DeliveryReportsTest, ADeliveredReportParsesAsRFC3464) {
    conn_.DSNRet = "FULL";
    SendDSN(conn_, dsntDelivered, "<x@example.com>;", "");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(sentFrom_[0], "<>");
    EXPECT_EQ(sentTo_[0], "a@example.org");
    EXPECT_EQ(conn_.DSNRet.str(), "FULL");
    const std::string out = Parse(reports_[0]);
    // The MIME header mail readers need, and this host as the reporter.
    EXPECT_NE(out.find("type 1.0 multipart/report delivery-status"), std::string::npos) << out;
    EXPECT_NE(out.find("reporting dns; mail.example.com\n"), std::string::npos) << out;
    EXPECT_NE(out.find("subject Delivery notification (success)"), std::string::npos) << out;
    EXPECT_NE(out.find("parts ['text/plain', 'message/delivery-status', 'message/rfc822']"),
              std::string::npos)
        << out;
    // One group for the recipient the report is about, not for the other.
    EXPECT_NE(out.find("arrival True\nrecipient rfc822; x@example.com delivered 2.0.0 None\n"
                       "returned"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("returned original"), std::string::npos) << out;
    EXPECT_NE(reports_[0].find("Your message was successfully delivered to:"), std::string::npos);
    // A DSN carries only about the first 4 KB, even with RET=FULL.
    EXPECT_LT(reports_[0].size(), message_.size());
}

TEST_F(DeliveryReportsTest, NothingGoesToTheNullSender) {
    conn_.MailFrom = "<>";
    SendDSN(conn_, dsntFatal, "<x@example.com>;", "mx.remote.test");
    TProcessMessage result;
    result.Reply = "554 refused";
    EXPECT_FALSE(BounceMessage(conn_, result));
    EXPECT_TRUE(reports_.empty());
}

TEST_F(DeliveryReportsTest, ABounceCarriesTheTranscriptAndTheWholeMessage) {
    MailServer().C_Mail_SMTP_Delivery_DoNoTruncate = 1;
    TProcessMessage result;
    result.Reply = "554 5.7.1 Message refused";
    ASSERT_TRUE(BounceMessage(conn_, result));
    ASSERT_EQ(reports_.size(), 1u);
    const std::string out = Parse(reports_[0]);
    EXPECT_NE(out.find("subject Returned mail: response error"), std::string::npos) << out;
    // The refusal's own status and reply for each recipient.
    EXPECT_NE(out.find("type 1.0 multipart/report delivery-status"), std::string::npos) << out;
    EXPECT_NE(out.find("recipient rfc822; x@example.com failed 5.7.1 None\n"
                       "diagnostic smtp; 554 5.7.1 Message refused\n"
                       "recipient rfc822; y@example.com failed 5.7.1 None\n"
                       "diagnostic smtp; 554 5.7.1 Message refused\n"),
              std::string::npos)
        << out;
    EXPECT_NE(reports_[0].find("\r\n<<< 554 5.7.1 Message refused\r\n"), std::string::npos);
    EXPECT_NE(reports_[0].find("line 399 of the text\r\n"), std::string::npos);
    MailServer().C_Mail_SMTP_Delivery_DoNoTruncate = 0;
}

TEST_F(DeliveryReportsTest, TheFatalAndWarningTexts) {
    MailServer().Config.C_Mail_SMTP_Delivery_UndelivWarning = 150;
    SendDSN(conn_, dsntFatal, "<x@example.com>;", "mx.remote.test");
    SendDSN(conn_, dsntSMSRetry, "<x@example.com>;", "");
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_NE(reports_[0].find(
                  "Subject: Returned mail: could not connect and send the mail to mx.remote.test"),
              std::string::npos);
    EXPECT_NE(reports_[0].find("554 could not connect and send the mail to mx.remote.test"),
              std::string::npos);
    EXPECT_NE(reports_[1].find("Warning: message still undelivered after 2 hours"),
              std::string::npos);
    EXPECT_NE(Parse(reports_[0])
                  .find("recipient rfc822; x@example.com failed 5.0.0 dns; mx.remote.test\n"),
              std::string::npos);
    EXPECT_NE(Parse(reports_[1]).find("recipient rfc822; x@example.com delayed 4.0.0 None\n"),
              std::string::npos);
}

// The status a reply line gives a recipient: its enhanced code when it has
// one of its own class, else the class's generic code; a text that is no
// reply gives none.
TEST(ReplyStatusCode, FromTheReplyLine) {
    const struct {
        const char* Reply;
        const char* Status;
    } cases[] = {
        {"550 5.1.1 User unknown", "5.1.1"},
        {"450 4.2.0 Try again later", "4.2.0"},
        {"550-5.7.1 first line", "5.7.1"},
        {"554 5.3.10 odd detail", "5.3.10"},
        {"550 User unknown", "5.0.0"},
        {"550 4.2.0 wrong class", "5.0.0"},
        {"550 5.1 short", "5.0.0"},
        {"550 5.1.1234 long", "5.0.0"},
        {"421", "4.0.0"},
        {"250 2.0.0 OK", "2.0.0"},
        {"Domain not found", ""},
        {"5501 x", ""},
        {"354 go ahead", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplyStatusCode(c.Reply), c.Status) << c.Reply;
}

}  // namespace
}  // namespace corvane
