// A message for an account whose rules ask for encryption, delivered in an
// installation that mailadm made: the inbox file holds the message's
// header lines in clear (python3's email package reads them before the
// S/MIME headers) and the message encrypted for the account's cert.pem,
// which "openssl smime -decrypt" turns back into the message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "groupware/store/GWSMIME.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "startup/testing/DeliveryInstallation.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::ShellQuote;
using testing::ToolOutput;
using testing::WriteRaw;

// Line ends are CRLF because the decrypted copy is compared byte for byte at the end.
// "Confidential" occurs in the body and in no header, so it can show whether the body is readable
// in the stored file.
const std::string kMessage =
    "From: Ann <ann@example.org>\r\nTo: john@one.test\r\nSubject: Salary review\r\n"
    "Message-Id: <1@example.org>\r\nX-Tag: kept\r\n\r\nConfidential figures\r\n";

// The delivery hooks are shared by the whole program, so the fixture keeps the encryption hook's
// earlier value and puts it back after the test.
class SMIMEDeliveryInstallationTest : public testing::DeliveryInstallationTest {
  protected:
    void SetUp() override {
        MakeInstallation({
            {"create", "domain", "one.test"},
            {"create", "account", "john@one.test", "u_name", "John"},
        });
        // A fatal assertion in a helper returns from that helper alone, so SetUp has to stop by
        // itself.
        if (HasFatalFailure()) return;
        MailServer().Config.C_Mail_SMTP_General_DeliveryMode = 1;
        DeliverToAccountHook().Set(&DeliverToAccount);
        // Read before InstallSMIMEHooks runs, otherwise TearDown would put back the value set for
        // this test.
        savedEncrypt_ = EncryptMessageSMIMEHook().Get();
        InstallSMIMEHooks();
    }
    void TearDown() override {
        // The hook as start-up left it, for the later suites of this
        // program.
        EncryptMessageSMIMEHook().Set(savedEncrypt_);
        DeliveryInstallationTest::TearDown();
    }
    decltype(EncryptMessageSMIMEHook().Get()) savedEncrypt_;
    std::vector<std::string> InboxFiles() const {
        std::vector<std::string> files;
        // With an error code, a mailbox folder that does not exist gives an empty list instead of
        // an exception.
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(inst_.File("mail/one.test/john"), ec))
            if (e.path().extension() == ".imap") files.push_back(e.path().string());
        return files;
    }
};

TEST_F(SMIMEDeliveryInstallationTest, TheInboxGetsTheMessageEncryptedForTheAccount) {
    // Key, certificate and decrypted copy stay outside the installation, so the closing scan for
    // leftovers does not meet them.
    testing::TempDir keys;
    int code = -1;
    // -nodes leaves the key without a passphrase, so the decryption below runs without a prompt.
    const std::string made =
        ToolOutput("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=john -keyout " +
                       ShellQuote(keys.File("john.key")) + " -out " +
                       ShellQuote(keys.File("john.crt")) + " 2>&1",
                   &code);
    ASSERT_EQ(code, 0) << made;
    fs::create_directories(inst_.File("mail/one.test/john"));
    // The private key is not copied: delivery has to manage with the certificate.
    fs::copy_file(keys.File("john.crt"), inst_.File("mail/one.test/john/cert.pem"));

    // Lies in none of the folders the closing scan accepts, so it is reported if delivery leaves
    // it there.
    const std::string file = inst_.File("incoming.tmp");
    WriteRaw(file, kMessage);
    // No SMTP session runs here; the fields are filled by hand.
    TSMTPConnection conn;
    conn.FileName = file;
    conn.MailFrom = "<ann@example.org>";
    conn.MessageSize = static_cast<std::int32_t>(kMessage.size());
    conn.State = TSMTPState::stDataDone;
    LoadRecipientList(conn, "<john@one.test>;");
    SetRecipientAttr(conn, 0, saFlags, 1);  // the rules' "encrypt"
    ASSERT_TRUE(DeliverLocal(conn, true, true, "", true, true));

    const std::vector<std::string> inbox = InboxFiles();
    ASSERT_EQ(inbox.size(), 1u);
    const std::string stored = ReadRaw(inbox[0]);
    EXPECT_EQ(stored.find("Confidential"), std::string::npos) << stored;
    const std::string headers = testing::RunPython(
        "import sys, email\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "print(m['Subject'], m['X-Tag'], m.get_content_type(), m.defects)\n",
        {inbox[0]});
    // An empty line between the kept headers and the S/MIME ones would end the header block, and
    // the type would read text/plain.
    EXPECT_EQ(headers, "Salary review kept application/x-pkcs7-mime []\n");

    const std::string plain = keys.File("plain.eml");
    const std::string decrypt =
        ToolOutput("openssl smime -decrypt -in " + ShellQuote(inbox[0]) + " -recip " +
                       ShellQuote(keys.File("john.crt")) + " -inkey " +
                       ShellQuote(keys.File("john.key")) + " -out " + ShellQuote(plain) + " 2>&1",
                   &code);
    EXPECT_EQ(code, 0) << decrypt;
    // The encrypted part holds the original headers too, not just the body.
    EXPECT_EQ(ReadRaw(plain), kMessage);
    // No working copy is left behind.
    for (const auto& e : fs::recursive_directory_iterator(inst_.Path())) {
        // Directories are skipped because a path ending in "/mail" does not contain "/mail/".
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().string();
        EXPECT_TRUE(name.find("/mail/") != std::string::npos ||
                    name.find("/config/") != std::string::npos ||
                    name.find("/logs/") != std::string::npos)
            << "left behind: " << name;
    }
}

}  // namespace
}  // namespace corvane
