// S/MIME files judged by openssl: our signature verifies with "openssl smime
// -verify", our encryption for two recipients decrypts with "openssl smime
// -decrypt" to the input byte for byte, and our decryption reads what
// "openssl smime -encrypt -des3" wrote. python3's email package finds the
// header text before the S/MIME headers. Missing keys, certificates, files
// and passwords fail without an output file.
#include "groupware/store/GWSMIME.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mail/queue/DeliverySeams.h"
#include "net/tls/OpenSSLBinding.h"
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

// The lines already end in CR LF, so canonical line ends change nothing and results can be
// compared byte for byte. The indented line with trailing blanks and the empty line would show any
// trimming.
constexpr const char* kMessage =
    "From: Ann <ann@example.com>\r\n"
    "To: joe@example.com\r\n"
    "Subject: Quarterly figures\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "The figures are attached.\r\n"
    "  Indented line with trailing blanks  \r\n"
    "\r\n"
    "Ann\r\n";
// Ends with a line end but no blank line, because the S/MIME headers follow directly and a blank
// line would close the header section too early.
constexpr const char* kHeader = "Subject: Quarterly figures\r\nX-Mailer: Corvane test\r\n";
constexpr const char* kKeyPassword = "Key-Pass-42";

// A CA, two recipients (RSA: PKCS #7 envelopes need key transport) and an
// encrypted copy of the first key, made once for the suite.
class GWSMIMETest : public ::testing::Test {
  protected:
    // Runs before SetUp can skip a test, so the openssl command line tool is needed even where the
    // libraries cannot be loaded.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir;
        Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Q(File("ca.key")) + " -out " +
            Q(File("ca.pem")) +
            " -subj '/CN=SMIME Test CA' -days 2 -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign");
        // The signature test relies on digitalSignature and the envelopes on keyEncipherment;
        // emailProtection is the purpose openssl checks when it verifies S/MIME.
        WriteRaw(File("user.ext"),
                 "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                 "extendedKeyUsage=emailProtection\n");
        for (const char* who : {"ann", "joe"}) {
            const std::string name = who;
            Run("openssl req -new -newkey rsa:2048 -nodes -keyout " + Q(File(name + ".key")) +
                " -out " + Q(File(name + ".csr")) + " -subj " +
                Q("/CN=" + name + "/emailAddress=" + name + "@example.com"));
            // Both certificates have the same issuer, and a PKCS #7 envelope names a recipient by
            // issuer and serial number, so the differing serials are what tell ann from joe.
            Run("openssl x509 -req -in " + Q(File(name + ".csr")) + " -CA " + Q(File("ca.pem")) +
                " -CAkey " + Q(File("ca.key")) + " -CAcreateserial -days 2 -extfile " +
                Q(File("user.ext")) + " -out " + Q(File(name + ".crt")));
        }
        // The same key as ann.key under a password, so ann.crt fits both files and tests can
        // switch between them.
        Run("openssl pkey -in " + Q(File("ann.key")) + " -aes256 -passout pass:" + kKeyPassword +
            " -out " + Q(File("ann-locked.key")));
        WriteRaw(File("message.eml"), kMessage);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!LoadSSLLibraries()) GTEST_SKIP() << "no OpenSSL libraries";
    }

    static std::string File(const std::string& name) { return dir_->File(name); }
    static std::string Q(const std::string& s) { return ShellQuote(s); }
    // ASSERT_EQ leaves only this helper, not its caller, so later commands still run after a
    // failed one. Code starts at -1 so that a command which never reports a status counts as
    // failed.
    static void Run(const std::string& command) {
        int code = -1;
        const std::string out = ToolOutput(command + " 2>&1", &code);
        ASSERT_EQ(code, 0) << command << "\n" << out;
    }
    // The header names of File in order and its content type, as python3's
    // email package reads them.
    static std::string Headers(const std::string& file) {
        // The defects list prints as [] when the parser found nothing wrong, which the tests
        // expect at the end of the second line.
        return testing::RunPython(
            "import sys, email\n"
            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
            "print(' '.join(m.keys()))\n"
            "print(m.get_content_type(), m['Subject'], m.defects)\n",
            {file});
    }
    // The same rule as the writer's conversion: an LF at the very start counts as bare, and so
    // does the second LF of "\r\n\n".
    static bool HasBareLF(const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
        return false;
    }

    // One folder serves the whole suite, so each test writes its results under names of its own.
    static inline testing::TempDir* dir_ = nullptr;
};

TEST_F(GWSMIMETest, OpenSSLVerifiesOurDetachedSignature) {
    const std::string out = File("signed.eml");
    // The locked key takes this call through the password callback, so a good signature also shows
    // that the password reached OpenSSL.
    ASSERT_TRUE(SMIMESignFile(File("message.eml"), out, File("ann-locked.key"), kHeader,
                              File("ann.crt"), kKeyPassword));
    const std::string text = ReadRaw(out);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(text.rfind(kHeader, 0), 0u) << "the header text comes first, unchanged";
    EXPECT_FALSE(HasBareLF(text));
    // The first two names come from kHeader and the other two from OpenSSL; seeing them in one
    // list shows that no blank line separates them.
    EXPECT_EQ(Headers(out),
              "Subject X-Mailer MIME-Version Content-Type\n"
              "multipart/signed Quarterly figures []\n");

    int code = -1;
    // The test CA is the trust anchor here, so success covers the certificate chain as well as the
    // digest of the content. The signer's certificate is written out for the check at the end.
    const std::string verify = ToolOutput(
        "openssl smime -verify -in " + Q(out) + " -CAfile " + Q(File("ca.pem")) + " -signer " +
            Q(File("signer.pem")) + " -out " + Q(File("content.txt")) + " 2>&1",
        &code);
    EXPECT_EQ(code, 0) << verify;
    // The signed part is the content as a text part, line ends canonical.
    EXPECT_EQ(ReadRaw(File("content.txt")),
              std::string("Content-Type: text/plain\r\n\r\n") + kMessage);
    ToolOutput("openssl x509 -noout -subject -in " + Q(File("signer.pem")), &code);
    EXPECT_EQ(code, 0) << "openssl names the signer";
}

TEST_F(GWSMIMETest, EncryptionForTwoRecipientsDecryptsWithOpenSSL) {
    const std::string out = File("encrypted.eml");
    ASSERT_TRUE(
        SMIMEEncryptFile(File("message.eml"), out, {File("ann.crt"), File("joe.crt")}, kHeader));
    const std::string text = ReadRaw(out);
    EXPECT_EQ(text.rfind(kHeader, 0), 0u);
    EXPECT_FALSE(HasBareLF(text));
    EXPECT_EQ(text.find("The figures"), std::string::npos);
    const std::string headers = Headers(out);
    // Only the line of names is compared exactly; the content type is searched for below without
    // its prefix, so both application/pkcs7-mime and application/x-pkcs7-mime pass.
    EXPECT_EQ(headers.substr(0, headers.find('\n')),
              "Subject X-Mailer MIME-Version Content-Disposition Content-Type "
              "Content-Transfer-Encoding");
    EXPECT_NE(headers.find("pkcs7-mime Quarterly figures []"), std::string::npos) << headers;
    // Each recipient decrypts alone with just their own key and certificate, so a certificate lost
    // from the stack would fail for that name.
    for (const char* who : {"ann", "joe"}) {
        SCOPED_TRACE(who);
        const std::string name = who;
        const std::string plain = File("plain-" + name + ".eml");
        int code = -1;
        const std::string decrypt = ToolOutput(
            "openssl smime -decrypt -in " + Q(out) + " -recip " + Q(File(name + ".crt")) +
                " -inkey " + Q(File(name + ".key")) + " -out " + Q(plain) + " 2>&1",
            &code);
        EXPECT_EQ(code, 0) << decrypt;
        EXPECT_EQ(ReadRaw(plain), kMessage);
    }
    // The recipient list names triple DES.
    int code = -1;
    // Takes the PKCS #7 structure out of the message and prints it, as the cipher's name is not
    // readable in the encoded file.
    const std::string structure = ToolOutput(
        "openssl smime -pk7out -in " + Q(out) + " | openssl pkcs7 -print -noout 2>&1", &code);
    EXPECT_NE(structure.find("des-ede3-cbc"), std::string::npos) << structure;
}

TEST_F(GWSMIMETest, OurDecryptionReadsOpenSSLsEnvelope) {
    const std::string in = File("openssl-encrypted.eml");
    // Joe is named before ann, the reverse of the encryption test, so finding the right recipient
    // cannot depend on ann coming first.
    Run("openssl smime -encrypt -des3 -in " + Q(File("message.eml")) + " -out " + Q(in) + " " +
        Q(File("joe.crt")) + " " + Q(File("ann.crt")));
    const std::string out = File("ours-decrypted.eml");
    ASSERT_TRUE(SMIMEDecryptFile(in, out, File("ann-locked.key"), File("ann.crt"), kKeyPassword));
    EXPECT_EQ(ReadRaw(out), kMessage);
    // Writes over the result of the first call and uses a key without a password, so the empty
    // password is covered on a successful path too.
    ASSERT_TRUE(SMIMEDecryptFile(in, out, File("joe.key"), File("joe.crt"), ""));
    EXPECT_EQ(ReadRaw(out), kMessage);
}

TEST_F(GWSMIMETest, FailuresLeaveNoOutput) {
    const std::string envelope = File("envelope.eml");
    // Encrypted for joe alone, so that ann's valid key and certificate can serve as the wrong
    // recipient below.
    ASSERT_TRUE(SMIMEEncryptFile(File("message.eml"), envelope, {File("joe.crt")}, ""));
    WriteRaw(File("garbage.eml"), "Subject: not S/MIME\r\n\r\nplain text\r\n");
    const std::string in = File("message.eml");
    const std::string missing = File("missing.pem");
    // Shared by the cases: since none may create it, a file found after a case was left by that
    // case.
    const std::string out = File("failed.out");
    struct Case {
        const char* Name;
        // The lambdas capture the test's locals by reference, which holds because they run before
        // the test returns.
        std::function<bool()> Run;
    };
    const Case cases[] = {
        {"sign: missing key",
         [&] { return SMIMESignFile(in, out, missing, kHeader, File("ann.crt"), ""); }},
        {"sign: missing certificate",
         [&] { return SMIMESignFile(in, out, File("ann.key"), kHeader, missing, ""); }},
        {"sign: missing input",
         [&] {
             return SMIMESignFile(missing, out, File("ann.key"), kHeader, File("ann.crt"), "");
         }},
        {"sign: locked key without its password",
         [&] {
             // The empty password makes the callback return 0, so reading the key fails instead of
             // waiting at a prompt.
             return SMIMESignFile(in, out, File("ann-locked.key"), kHeader, File("ann.crt"), "");
         }},
        {"sign: wrong password",
         [&] {
             return SMIMESignFile(in, out, File("ann-locked.key"), kHeader, File("ann.crt"), "no");
         }},
        {"sign: key and certificate swapped",
         [&] { return SMIMESignFile(in, out, File("ann.crt"), kHeader, File("ann.key"), ""); }},
        {"sign: output folder missing",
         [&] {
             // Key, certificate and input are all good here, so the call gets as far as the writer
             // and fails only when the output is opened.
             return SMIMESignFile(in, File("none/out.eml"), File("ann.key"), kHeader,
                                  File("ann.crt"), "");
         }},
        {"encrypt: no certificates", [&] { return SMIMEEncryptFile(in, out, {}, kHeader); }},
        {"encrypt: one certificate missing",
         [&] {
             // The first certificate is already on the stack when the second fails to load; the
             // call returns before it opens the input or the output.
             return SMIMEEncryptFile(in, out, {File("ann.crt"), missing}, kHeader);
         }},
        {"encrypt: missing input",
         [&] { return SMIMEEncryptFile(missing, out, {File("ann.crt")}, kHeader); }},
        {"decrypt: not for this recipient",
         [&] { return SMIMEDecryptFile(envelope, out, File("ann.key"), File("ann.crt"), ""); }},
        {"decrypt: no S/MIME message",
         [&] {
             // The file has headers and a body but no S/MIME content type, so no PKCS7 object
             // comes back and the output is never opened.
             return SMIMEDecryptFile(File("garbage.eml"), out, File("joe.key"), File("joe.crt"),
                                     "");
         }},
        {"decrypt: missing key",
         [&] { return SMIMEDecryptFile(envelope, out, missing, File("joe.crt"), ""); }},
        {"decrypt: missing input",
         [&] { return SMIMEDecryptFile(missing, out, File("joe.key"), File("joe.crt"), ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(c.Run());
        // With joe's envelope and ann's key the output file already exists when decryption fails,
        // so that case also tests its removal.
        EXPECT_FALSE(fs::exists(out));
        // The missing folder must stay missing: a failed signing does not create directories for
        // its output.
        EXPECT_FALSE(fs::exists(File("none")));
    }
}

TEST_F(GWSMIMETest, WithoutTheLibrariesEveryCallFails) {
    // SetUp has already loaded the real libraries, so the calls below fail only if setting new
    // names makes the next load start afresh.
    SetSSLLibraryNames({"libcorvane-no-such-ssl.so"}, {"libcorvane-no-such-crypto.so"});
    const std::string out = File("nolib.out");
    EXPECT_FALSE(
        SMIMESignFile(File("message.eml"), out, File("ann.key"), kHeader, File("ann.crt"), ""));
    EXPECT_FALSE(SMIMEEncryptFile(File("message.eml"), out, {File("ann.crt")}, kHeader));
    EXPECT_FALSE(SMIMEDecryptFile(File("message.eml"), out, File("ann.key"), File("ann.crt"), ""));
    EXPECT_FALSE(fs::exists(out));
    // The library names outlive this test, so the defaults are put back for those that follow, and
    // the load below confirms that they work again.
    SetSSLLibraryNames({}, {});
    EXPECT_TRUE(LoadSSLLibraries());
}

// The delivery's hook: the message file encrypted for the certificate list
// into a new file behind the clear header lines.
TEST_F(GWSMIMETest, DeliveryHookEncryptsIntoANewFile) {
    InstallSMIMEHooks();
    // The list ends in ';' on purpose: the empty last item must be dropped, not taken for a
    // certificate file that cannot be read.
    const std::string made = EncryptMessageSMIMEHook().CallOr(
        std::string(), File("message.eml"), File("ann.crt") + ";" + File("joe.crt") + ";", kHeader);
    // Stops the test here, because the steps below read the file by this name.
    ASSERT_FALSE(made.empty());
    EXPECT_NE(made, File("message.eml"));
    EXPECT_EQ(ReadRaw(made).rfind(kHeader, 0), 0u);
    const std::string plain = File("hook-plain.eml");
    // Joe comes second in the list, so this shows that the split reached past the first name.
    EXPECT_TRUE(SMIMEDecryptFile(made, plain, File("joe.key"), File("joe.crt"), ""));
    EXPECT_EQ(ReadRaw(plain), kMessage);
    // The hook hands its file over to the caller, so the test deletes it.
    fs::remove(made);
    // The fallback differs from the empty string, so an empty result shows that the installed hook
    // ran and failed, not that none was set.
    EXPECT_EQ(EncryptMessageSMIMEHook().CallOr(std::string("unset"), File("message.eml"),
                                               File("missing.pem"), kHeader),
              "");
    // The hook is shared state beyond this test, so it is cleared before other tests run.
    EncryptMessageSMIMEHook().Reset();
}

}  // namespace
}  // namespace corvane
