/*
 * Sends virus notices for one prepared infected message in a test installation and checks who is
 * told, in which order, and what each notice holds. The delivery hook is replaced by a recorder,
 * so nothing leaves the process and each notice is kept as its recipient string and its raw file
 * content. Structure and text are then checked by handing that content to python3's email package,
 * a parser independent of the code that wrote it, while stored-form details are searched for in
 * the raw bytes.
 */
#include "mail/antivirus/VirusNotifications.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/MailServerRecord.h"
#include "mail/antivirus/AntiVirusHooks.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/codec/Base64.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using corvane::testing::MakeDomainConfig;
using corvane::testing::ReadRaw;
using corvane::testing::TestInstallation;
using corvane::testing::WriteRaw;

// How python3's email package reads a notice in the stored form.
const char* kNoticeReader = R"PY(
import base64, email, email.policy, sys
raw = open(sys.argv[1], "rb").read()
raw = b"\r\n".join(l[1:] if l.startswith(b".") else l for l in raw.split(b"\r\n"))
msg = email.message_from_bytes(raw, policy=email.policy.compat32)
print("SUBJECT|" + (msg["Subject"] or ""))
print("FROM|" + (msg["From"] or ""))
print("TO|" + (msg["To"] or ""))
print("TYPE|" + msg.get_content_type() + "|" + (msg.get_param("report-type") or ""))
for part in msg.walk():
    if part is msg: continue
    t = part.get_content_type()
    if t == "message/rfc822":
        inner = part.get_payload()[0]
        print("RFC822|" + (inner["Subject"] or ""))
    elif not part.is_multipart():
        print("PART|" + t + "|" + base64.b64encode(part.get_payload(decode=True) or b"").decode())
print("DEFECTS|%d" % len(msg.defects))
)PY";

// The file member holds the content of the notice, not its path, because the notice is deleted
// from the mail folder once it has been delivered.
struct Delivery {
    std::string recipients, file;
};

class VirusNotificationsTest : public ::testing::Test {
  public:
    // Besides the framework, WhoIsToldAndWhoIsNot calls this again for each case, so it has to put
    // back every setting, address and file that a case may change, apart from the bypass list and
    // the recorded deliveries, which that test clears itself.
    void SetUp() override {
        TDomainConfig config = MakeDomainConfig();
        config.D_AdminEmail = "Admin <admin@example.com>";
        AddDomainWithConfig(inst_, "example.com", config);
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_General_HostName = "mx.example.com";
        s.Config.C_Mail_SMTP_Delivery_DaemonName = "Mail Delivery Subsystem";
        s.Config.C_Mail_SMTP_Delivery_DaemonAlias = "MAILER-DAEMON";
        s.Config.C_AV_Action_InfoToAdmin = true;
        s.Config.C_AV_Action_InfoToRecipient = true;
        s.Config.C_AV_Action_InfoToSender = true;
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection& conn, std::string_view recipients, bool, bool, bool) {
                std::lock_guard<std::mutex> lock(mutex_);
                // A notice must leave with the null sender, so that a notice that cannot be
                // delivered does not cause a further bounce.
                EXPECT_EQ(conn.MailFrom.str(), "<>");
                deliveries_.push_back({std::string(recipients), ReadRaw(conn.FileName.str())});
                return true;
            });
        message_ = inst_.Mail("incoming.msg.tmp");
        // The header names only Bob while the envelope below has two recipients, which lets the
        // tests tell which of the two a notice was built from. The body uses its own boundary
        // "xx", which must not disturb the report around it.
        WriteRaw(message_,
                 "From: Sender <s@remote.org>\r\nTo: Bob <b@example.com>\r\nSubject: "
                 "=?utf-8?B?SGVsbG8=?=\r\nContent-Type: multipart/mixed; boundary=\"xx\"\r\n\r\n"
                 "--xx\r\nContent-Type: text/plain\r\n\r\nhi\r\n--xx--\r\n");
        conn_.MailFrom = "<s@remote.org>";
        conn_.Recipients = "<b@example.com>;<c@example.com>;";
        conn_.RecipientCount = 2;
        conn_.MessageID = "Q123";
    }
    // The hook is process-wide and its lambda holds this fixture's pointer, so it must be reset
    // before the fixture is destroyed.
    void TearDown() override {
        DeliverMessageFileHook().Reset();
        ResetSMTPConnection(conn_, false);
    }
    // What python3 reads in a notice, as "KEY|..." lines.
    std::vector<std::string> Read(const std::string& notice) {
        // The copy goes to the installation root rather than the mail folder, where it would upset
        // the count of files left behind.
        const std::string path = inst_.Root() + "notice.eml";
        WriteRaw(path, notice);
        return corvane::testing::OutputLines(corvane::testing::RunPython(kNoticeReader, {path}));
    }
    // Gives the decoded body of the first plain text part, or an empty string when there is none.
    // The prefix "PART|text/plain|" is 16 characters long, hence the offset. Base64 keeps the line
    // breaks of the body from splitting the reader's output line.
    static std::string Text(const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            if (l.starts_with("PART|text/plain|")) return Base64Decode(l.substr(16));
        return {};
    }

    TestInstallation inst_;
    std::string message_;
    TSMTPConnection conn_;
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

TEST_F(VirusNotificationsTest, AdminRecipientsAndSenderInThatOrder) {
    // Puts the module's functions into process-wide hooks, which is why the end of this test
    // resets them one by one. Sending through the hook also checks that it is wired to the
    // notices.
    InstallAntiVirusHooks();
    TAttachmentList list;
    SendVirusNotificationsHook().CallIfSet(&conn_, message_, list, "Eicar-Test", 0);
    ASSERT_EQ(deliveries_.size(), 3u);
    EXPECT_EQ(deliveries_[0].recipients, "<admin@example.com>;");
    EXPECT_EQ(deliveries_[1].recipients, "<b@example.com>;<c@example.com>;");
    EXPECT_EQ(deliveries_[2].recipients, "<s@remote.org>;");
    const std::vector<std::string> lines = Read(deliveries_[0].file);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "SUBJECT|Warning: antivirus system report");
    EXPECT_EQ(lines[1], "FROM|Mail Delivery Subsystem <MAILER-DAEMON@example.com>");
    // The To field repeats the header of the scanned message, although this notice is delivered to
    // the administrator.
    EXPECT_EQ(lines[2], "TO|Bob <b@example.com>");
    EXPECT_EQ(lines[3], "TYPE|multipart/report|virus-report");
    EXPECT_EQ(lines[5], "RFC822|=?utf-8?B?SGVsbG8=?=");
    // The reader prints this line last, so back() finds it however many parts were listed. It
    // counts the defects of the outer message only.
    EXPECT_EQ(lines.back(), "DEFECTS|0");
    const std::string text = Text(lines);
    const std::string row(68, '=');
    const std::string head = row +
                             "\r\nWarning: antivirus system report\r\n\r\nThe following message "
                             "has been detected by the antivirus system\r\n" +
                             row + "\r\n\r\nThe original message was received at ";
    // The time of receipt varies from run to run, so the text is compared as a fixed start and a
    // fixed end around it. Here rfind with position 0 is a prefix test.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    const std::string tail =
        "\r\nThe message was sent from: Sender <s@remote.org>\r\nThe message "
        "was sent to: Bob <b@example.com>\r\n\r\nThe virus found was: "
        "Eicar-Test\r\n";
    // Without this check a short text would make the unsigned subtraction below wrap and substr
    // throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // The scanned message's own boundary is closed inside the report part.
    EXPECT_NE(deliveries_[0].file.find("\r\n--xx--\r\n"), std::string::npos);
    // Delivered notices are not left behind beside the message.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(inst_.MailFolder()))
        if (e.is_regular_file()) ++files;
    // The one remaining file is the scanned message itself.
    EXPECT_EQ(files, 1u);
    AVScanFileHook().Reset();
    AVRepairFileHook().Reset();
    RemoveInfectedAttachmentsHook().Reset();
    SendVirusNotificationsHook().Reset();
    GetVirusDatabaseDateHook().Reset();
}

TEST_F(VirusNotificationsTest, WhoIsToldAndWhoIsNot) {
    struct Case {
        const char* title;
        std::function<void(VirusNotificationsTest&)> change;
        std::vector<std::string> recipients;
    };
    // Each case changes one thing against the defaults of SetUp and lists the recipient strings
    // expected, in sending order.
    const Case cases[] = {
        {"null sender gets nothing",
         [](VirusNotificationsTest& t) { t.conn_.MailFrom = "<>"; },
         {"<admin@example.com>;", "<b@example.com>;<c@example.com>;"}},
        {"a primary domain without an administrator address",
         [](VirusNotificationsTest&) {
             TDomainConfig config = MakeDomainConfig();
             SaveDomainConfig(config, FindDomainIndex("example.com", true), true, "");
         },
         {"<b@example.com>;<c@example.com>;", "<s@remote.org>;"}},
        {"the sender bypass list",
         [](VirusNotificationsTest& t) {
             WriteRaw(t.inst_.Config("virusmsgsenderbypass.txt"), "remote.org\r\n");
         },
         {"<admin@example.com>;", "<b@example.com>;<c@example.com>;"}},
        {"notices switched off",
         [](VirusNotificationsTest&) {
             MailServer().Config.C_AV_Action_InfoToAdmin = false;
             MailServer().Config.C_AV_Action_InfoToRecipient = false;
         },
         {"<s@remote.org>;"}},
        {"the message is gone",
         [](VirusNotificationsTest& t) { std::remove(t.message_.c_str()); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The framework has already run SetUp before the first case, so each round tears down
        // first. The last SetUp is paired with the framework's own TearDown.
        TearDown();
        deliveries_.clear();
        std::remove(inst_.Config("virusmsgsenderbypass.txt").c_str());
        SetUp();
        // The change must follow SetUp, which would otherwise overwrite it.
        c.change(*this);
        SendVirusNotifications(message_, &conn_, "Eicar-Test", 0);
        std::vector<std::string> got;
        for (const Delivery& d : deliveries_) got.push_back(d.recipients);
        EXPECT_EQ(got, c.recipients);
    }
}

TEST_F(VirusNotificationsTest, WithoutATransactionOnlyLocalAddressesAreTold) {
    SendVirusNotifications(message_, nullptr, "", 42);
    // The sender of the header is not local; the recipient of To: is.
    ASSERT_EQ(deliveries_.size(), 2u);
    EXPECT_EQ(deliveries_[1].recipients, "<b@example.com>;");
    const std::string text = Text(Read(deliveries_[1].file));
    EXPECT_NE(text.find("The antivirus module has responded with the following error code: 42\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("The virus found was"), std::string::npos);
}

TEST_F(VirusNotificationsTest, TemplatesDoubleDotsAndDirectivesMakeTheWholeNotice) {
    // No virusmsgadmin.txt exists, so the administrator's notice falls back to this common
    // template.
    WriteRaw(inst_.Config("virusmsg.txt"), ".leading dot\r\nVirus %%virusname%% found\r\n");
    SendVirusNoticeOfType(message_, &conn_, "Eicar-Test", avnAdmin, 0);
    ASSERT_EQ(deliveries_.size(), 1u);
    // In the stored form a line starting with a dot carries a second one. The reader strips it
    // again, so the decoded text below shows the single dot of the template.
    EXPECT_NE(deliveries_[0].file.find("\r\n..leading dot\r\nVirus Eicar-Test found\r\n"),
              std::string::npos);
    const std::string text = Text(Read(deliveries_[0].file));
    // A template without directives replaces only the opening wording; the details of the original
    // message still follow it.
    EXPECT_EQ(text.rfind(".leading dot\r\nVirus Eicar-Test found\r\nThe original message", 0), 0u)
        << text;

    // The common template is still in place, so this also shows that the kind's own file wins over
    // it.
    WriteRaw(inst_.Config("virusmsgsender.txt"),
             "$$setsubject Custom notice$$\r\nYour message carried %%virusname%%.\r\n");
    SendVirusNoticeOfType(message_, &conn_, "Eicar-Test", avnSender, 0);
    ASSERT_EQ(deliveries_.size(), 2u);
    const std::vector<std::string> lines = Read(deliveries_[1].file);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "SUBJECT|Custom notice");
    EXPECT_EQ(lines[3].rfind("TYPE|text/plain", 0), 0u) << lines[3];
    EXPECT_EQ(deliveries_[1].file.find("multipart/report"), std::string::npos);
    // The raw file is searched because the reader prints no PART line for a message that is not
    // multipart, so Text would return an empty string.
    EXPECT_NE(deliveries_[1].file.find("Your message carried Eicar-Test.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace corvane
