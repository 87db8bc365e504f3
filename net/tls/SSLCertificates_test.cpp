#include "net/tls/SSLCertificates.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "net/testing/TLSTestSupport.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

using testing::FileMode;
using testing::MustRun;
using testing::ReadRaw;
using testing::TempDir;
using testing::TestPKI;
using testing::WriteRaw;

std::string Q(const std::string& s) {
    return TestPKI::Q(s);
}

// What the openssl tool prints for one option of "x509 -noout", without
// the "name=" in front.
std::string X509Field(const std::string& file, const std::string& option) {
    std::string out =
        Trim(MustRun("openssl x509 -noout -nameopt compat " + option + " -in " + Q(file)));
    const std::size_t eq = out.find('=');
    if (option != "-subject_hash" && option != "-issuer_hash" && eq != std::string::npos)
        out = out.substr(eq + 1);
    return out;
}

std::int32_t HashOf(const std::string& file, const std::string& option) {
    return static_cast<std::int32_t>(std::stoul(X509Field(file, option), nullptr, 16));
}

// Seconds since 1970 of a date text of the openssl tool ("Nov 18 00:00:00 2009 GMT").
std::int64_t ToolTime(const std::string& text) {
    std::tm tm{};
    if (::strptime(text.c_str(), "%b %d %H:%M:%S %Y", &tm) == nullptr) return -1;
    return static_cast<std::int64_t>(::timegm(&tm));
}

class CertificateTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pki_ = new TestPKI;
        for (const char* name : {"one", "two", "three"})
            pki_->Issue(name, std::string(name) + ".test", "");
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    static TestPKI* pki_;
};

TestPKI* CertificateTest::pki_ = nullptr;

TEST_F(CertificateTest, BundleGivesEveryCertificateInOrderWithTheToolsDetails) {
    // Text between blocks and a key block are skipped.
    const std::string bundle = "Bundle of test certificates\n" + ReadRaw(pki_->File("one.key")) +
                               ReadRaw(pki_->File("one.crt")) + ReadRaw(pki_->File("two.crt")) +
                               "comment between blocks\n" + ReadRaw(pki_->File("three.crt"));
    const std::string file = pki_->File("bundle.pem");
    WriteRaw(file, bundle);

    for (bool isData : {false, true}) {
        SCOPED_TRACE(isData ? "text" : "file");
        const std::string source = isData ? bundle : file;
        const TCertInfoArray infos = GetCertInfoArray(source, false, isData);
        ASSERT_EQ(infos.size(), 3u);
        const char* names[] = {"one", "two", "three"};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i]);
            const std::string crt = pki_->File(std::string(names[i]) + ".crt");
            const TCertInfo& info = infos[i];
            EXPECT_EQ(info.Subject, X509Field(crt, "-subject"));
            EXPECT_EQ(info.Subject, "/CN=" + std::string(names[i]) + ".test");
            EXPECT_EQ(info.Issuer, X509Field(crt, "-issuer"));
            EXPECT_EQ(info.CommonName, std::string(names[i]) + ".test");
            EXPECT_EQ(info.Organization, "");
            EXPECT_EQ(+info.SubjectHash, HashOf(crt, "-subject_hash"));
            EXPECT_EQ(+info.IssuerHash, HashOf(crt, "-issuer_hash"));
            EXPECT_EQ(info.Fingerprint, X509Field(crt, "-fingerprint -md5"));
            EXPECT_EQ(info.Fingerprint.size(), 47u);
            EXPECT_EQ(+info.KeyBits, 256);
            EXPECT_EQ(+info.ValidFrom, ToolTime(X509Field(crt, "-startdate")));
            EXPECT_EQ(+info.ValidUntil, ToolTime(X509Field(crt, "-enddate")));
        }
        TCertInfo first;
        ASSERT_TRUE(GetCertInfo(source, first, false, isData));
        EXPECT_EQ(std::memcmp(&first, &infos[0], sizeof first), 0);
    }

    // Issuer details name the authority.
    TCertInfo issuer;
    ASSERT_TRUE(GetCertInfo(pki_->File("two.crt"), issuer, true, false));
    EXPECT_EQ(issuer.CommonName, "Test CA");
    EXPECT_EQ(issuer.Organization, "Corvane Test");
    EXPECT_EQ(issuer.Subject, "/CN=two.test");
}

TEST_F(CertificateTest, StreamWalksThroughTheSource) {
    const std::string bundle = ReadRaw(pki_->File("one.crt")) + ReadRaw(pki_->File("two.crt"));
    BIO* stream = nullptr;
    std::vector<std::string> names;
    while (X509* cert = ReadCertificate(bundle, true, &stream)) {
        names.push_back(CertificateNameText(SSLEntryPoints().X509_get_subject_name(cert)));
        SSLEntryPoints().X509_free(cert);
    }
    EXPECT_NE(stream, nullptr);
    CloseCertificateStream(stream);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"/CN=one.test", "/CN=two.test"}));
    // Without a stream every call starts again at the first certificate.
    for (int i = 0; i < 2; ++i) {
        X509* cert = ReadCertificate(bundle, true);
        ASSERT_NE(cert, nullptr);
        EXPECT_TRUE(
            MatchCertificateName(SSLEntryPoints().X509_get_subject_name(cert), "/CN=one.*"));
        EXPECT_FALSE(
            MatchCertificateName(SSLEntryPoints().X509_get_subject_name(cert), "/CN=two*"));
        SSLEntryPoints().X509_free(cert);
    }
    EXPECT_FALSE(MatchCertificateName(nullptr, "*"));
}

TEST_F(CertificateTest, SourcesWithoutCertificatesGiveNothing) {
    const std::string crt = ReadRaw(pki_->File("one.crt"));
    std::string encrypted = crt;
    encrypted.insert(
        encrypted.find('\n') + 1,
        "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
    const std::string bytes = SecureRandomBytes(4096);
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"empty", ""},
        {"text", "no certificate here\n"},
        {"key only", ReadRaw(pki_->File("one.key"))},
        {"bad base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"},
        {"not DER", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
        {"cut off", crt.substr(0, crt.size() / 2)},
        {"no end line", crt.substr(0, crt.rfind("-----END"))},
        {"encrypted block is not prompted for", encrypted},
        {"random bytes", bytes},
        {"NUL bytes", std::string(64, '\0')},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File("input.pem");
        WriteRaw(file, c.data);
        for (bool isData : {true, false}) {
            const std::string source = isData ? c.data : file;
            EXPECT_TRUE(GetCertInfoArray(source, false, isData).empty());
            TCertInfo info;
            info.KeyBits = 99;
            EXPECT_FALSE(GetCertInfo(source, info, false, isData));
            EXPECT_EQ(+info.KeyBits, 0);
            EXPECT_TRUE(info.Subject.empty());
        }
    }
    EXPECT_TRUE(GetCertInfoArray(dir.File("missing.pem"), false, false).empty());
    EXPECT_TRUE(GetCertInfoArray(dir.Path(), false, false).empty());
    EXPECT_TRUE(GetCertInfoArray("", false, false).empty());
}

TEST_F(CertificateTest, ValidityTimesFromBothTimeForms) {
    TempDir dir;
    // Certificates with chosen dates, made by python's cryptography package:
    // UTCTime before 2050 and GeneralizedTime from 2050 on.
    const char* script = R"(
import datetime, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.generate_private_key(ec.SECP256R1())
def make(path, nb, na):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'dates')])
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(7)
            .not_valid_before(nb).not_valid_after(na).sign(key, hashes.SHA256()))
    open(path, 'wb').write(cert.public_bytes(serialization.Encoding.PEM))
make(sys.argv[1], datetime.datetime(2009, 11, 18), datetime.datetime(2051, 6, 1))
make(sys.argv[2], datetime.datetime(1998, 9, 1, 12), datetime.datetime(2030, 1, 1))
)";
    int rc = -1;
    testing::RunPython(dir, script, {dir.File("a.pem"), dir.File("b.pem")}, &rc);
    ASSERT_EQ(rc, 0);
    TCertInfo a, b;
    ASSERT_TRUE(GetCertInfo(dir.File("a.pem"), a, false, false));
    ASSERT_TRUE(GetCertInfo(dir.File("b.pem"), b, false, false));
    EXPECT_EQ(+a.ValidFrom, 1258502400);
    EXPECT_EQ(+a.ValidUntil, INT32_MAX);  // beyond the 32-bit range
    EXPECT_EQ(+b.ValidFrom, 904651200);
    EXPECT_EQ(+b.ValidUntil, 1893456000);
}

TEST(CertificateTextTest, TimeTexts) {
    struct Case {
        const char* text;
        bool generalized;
        std::int32_t seconds;
    };
    const Case cases[] = {
        {"091118000000Z", false, 1258502400},
        {"091118000000", false, 1258502400},  // no zone shift either way
        {"700101000000Z", false, 0},
        {"980901120000Z", false, 904651200},  // 19YY from 50 on
        {"491231235959Z", false, INT32_MAX},
        {"380119031407Z", false, INT32_MAX},
        {"380119031406Z", false, INT32_MAX - 1},
        {"20091118000000Z", true, 1258502400},
        {"19011213204553Z", true, INT32_MIN + 1},
        {"19011213204551Z", true, INT32_MIN},
        {"18000101000000Z", true, INT32_MIN},
        {"20240229120000Z", true, 1709208000},
        {"", false, 0},
        {"0911180000", false, 0},
        {"091318000000Z", false, 0},
        {"090230000000Z", false, 0},
        {"230229000000Z", false, 0},
        {"091118240000Z", false, 0},
        {"091118006000Z", false, 0},
        {"09111800000aZ", false, 0},
        {"+91118000000Z", false, 0},
        {"091118000000Z", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ASN1TimeTextToUnix(c.text, c.generalized), c.seconds);
    }
    EXPECT_EQ(ASN1TimeToUnix(nullptr), 0);
}

TEST(CertificateTextTest, DistinguishedNames) {
    struct Case {
        const char* oneLine;
        const char* formatted;
    };
    const Case cases[] = {
        {"/C=DE/O=Example/CN=host", "C=DE, O=Example, CN=host"},
        {"/CN=host", "CN=host"},
        {"/CN=a/", "CN=a"},
        {"  /C=DE  ", "C=DE"},
        {"no slashes", "no slashes"},
        {"/O=A//CN=b", "O=A, , CN=b"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDistinguishedName(c.oneLine), c.formatted) << c.oneLine;
}

TEST(SelfSignedCertificateTest, KeyAndCertificateInTwoFilesPassTheTool) {
    TempDir dir;
    const std::string key = dir.File("new/key.pem");  // the folder is made
    const std::string crt = dir.File("new/cert.pem");
    ASSERT_TRUE(CreateSelfSignedCertificate(key + ";" + crt, 2048, 365, "DE", "Berlin", "Mitte",
                                            "Example", "Mail", "mail.example.test",
                                            "postmaster@example.test", false));
    EXPECT_EQ(ReadRaw(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(ReadRaw(crt).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_EQ(FileMode(key), 0600);
    EXPECT_EQ(FileMode(crt), 0600);

    const std::string text = MustRun("openssl x509 -text -noout -in " + Q(crt));
    EXPECT_NE(text.find("Subject: C = DE, ST = Berlin, L = Mitte, O = Example, OU = Mail, "
                        "CN = mail.example.test, emailAddress = postmaster@example.test"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
    EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
    EXPECT_EQ(MustRun("openssl x509 -noout -subject -in " + Q(crt)),
              MustRun("openssl x509 -noout -issuer -in " + Q(crt)).replace(0, 6, "subject"));
    // Self-signed: it verifies against itself.
    EXPECT_NE(MustRun("openssl verify -CAfile " + Q(crt) + " " + Q(crt)).find(": OK"),
              std::string::npos);
    // The key is the certificate's.
    EXPECT_EQ(MustRun("openssl pkey -pubout -in " + Q(key)),
              MustRun("openssl x509 -noout -pubkey -in " + Q(crt)));
    // A positive serial number.
    const std::string serial = Trim(MustRun("openssl x509 -noout -serial -in " + Q(crt)));
    ASSERT_EQ(serial.rfind("serial=", 0), 0u);
    const unsigned long long value = std::stoull(serial.substr(7), nullptr, 16);
    EXPECT_GE(value, 1u);
    EXPECT_LE(value, 4294967295ull);
    EXPECT_EQ(MustRun("openssl asn1parse -in " + Q(crt)).find("INTEGER           :-"),
              std::string::npos);

    TCertInfo info;
    ASSERT_TRUE(GetCertInfo(crt, info, false, false));
    EXPECT_EQ(info.CommonName, "mail.example.test");
    EXPECT_EQ(info.Country, "DE");
    EXPECT_EQ(info.Organization, "Example");
    EXPECT_EQ(info.OrganizationalUnit, "Mail");
    EXPECT_EQ(+info.KeyBits, 2048);
    EXPECT_NEAR(info.ValidUntil - info.ValidFrom, 365 * 86400, 1);
    EXPECT_LE(std::abs(static_cast<std::int64_t>(info.ValidFrom) - std::time(nullptr)), 60);
    EXPECT_EQ(+info.IssuerHash, +info.SubjectHash);
}

TEST(SelfSignedCertificateTest, OneFileServesATLSContextAndTheTool) {
    TempDir dir;
    const std::string file = dir.File("server.pem");
    WriteRaw(file, "old content that is replaced\n");
    ASSERT_TRUE(
        CreateSelfSignedCertificate(file, 2048, 30, "", "", "", "", "", "localhost", "", false));
    const std::string pem = ReadRaw(file);
    const std::size_t certAt = pem.find("-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    ASSERT_NE(certAt, std::string::npos);
    EXPECT_LT(pem.find("-----END PRIVATE KEY-----"), certAt);
    EXPECT_EQ(FileMode(file), 0600);
    EXPECT_EQ(Trim(MustRun("openssl x509 -noout -subject -nameopt compat -in " + Q(file))),
              "subject=/CN=localhost");

    // The form the server contexts read: key and chain from one file.
    SSL_CTX* ctx = nullptr;
    ASSERT_TRUE(CreateSSLServerContext(smSSLv23_method, file, ctx));
    testing::EchoService service([&](TServerClientWinSocket&) { return ctx; });
    auto client = testing::StartSClient(service.Port(), {"-CAfile", file, "-verify_return_error"});
    ASSERT_TRUE(client->WriteLine("made here"));
    EXPECT_EQ(testing::NextLine(*client), "MADE HERE");
    client->CloseInput();
    EXPECT_EQ(client->Wait(), 0);
    FreeSSLContext(ctx);
}

TEST(SelfSignedCertificateTest, RequestInsteadOfCertificate) {
    TempDir dir;
    const std::string key = dir.File("key.pem");
    const std::string req = dir.File("req.pem");
    ASSERT_TRUE(CreateSelfSignedCertificate(key + ";" + req, 2048, 30, "DE", "", "", "Example", "",
                                            "req.example.test", "", true));
    EXPECT_EQ(ReadRaw(req).rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
    const std::string out =
        MustRun("openssl req -verify -noout -subject -nameopt compat -in " + Q(req));
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("subject=/C=DE/O=Example/CN=req.example.test"), std::string::npos) << out;
    EXPECT_EQ(MustRun("openssl pkey -pubout -in " + Q(key)),
              MustRun("openssl req -noout -pubkey -in " + Q(req)));
    EXPECT_EQ(FileMode(key), 0600);
    // A request is no certificate.
    EXPECT_TRUE(GetCertInfoArray(req, false, false).empty());
}

TEST(SelfSignedCertificateTest, FailuresWriteNothing) {
    TempDir dir;
    WriteRaw(dir.File("plainfile"), "x");
    struct Case {
        const char* name;
        std::string files;
        std::int32_t bits;
    };
    const Case cases[] = {
        {"key too small", dir.File("small.pem"), 100},
        {"negative size", dir.File("negative.pem"), -1},
        {"folder is a file", dir.File("plainfile/cert.pem"), 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(
            CreateSelfSignedCertificate(c.files, c.bits, 30, "", "", "", "", "", "x", "", false));
        EXPECT_EQ(FileMode(c.files), -1);
    }
    // A certificate file that cannot be written fails the whole call even
    // though the key went out.
    EXPECT_FALSE(CreateSelfSignedCertificate(dir.File("k.pem") + ";" + dir.File("plainfile/c.pem"),
                                             2048, 30, "", "", "", "", "", "x", "", false));
    // No temporary files are left behind.
    EXPECT_EQ(Trim(MustRun("ls -A " + Q(dir.Path()))), "k.pem\nplainfile");
}

TEST_F(CertificateTest, WrittenCertificateReadsBackWithOwnerOnlyAccess) {
    X509* cert = ReadCertificate(pki_->File("one.crt"), false);
    ASSERT_NE(cert, nullptr);
    TempDir dir;
    const std::string file = dir.File("copy.pem");
    ASSERT_TRUE(WriteCertificateFile(cert, file));
    EXPECT_EQ(FileMode(file), 0600);
    EXPECT_EQ(ReadRaw(file), ReadRaw(pki_->File("one.crt")));
    EXPECT_FALSE(WriteCertificateFile(cert, dir.File("copy.pem/below")));
    EXPECT_FALSE(WriteCertificateFile(nullptr, dir.File("none.pem")));
    EXPECT_EQ(CertificateFingerprint(cert), X509Field(pki_->File("one.crt"), "-fingerprint -md5"));
    EXPECT_NEAR(GetCertificateNotAfter(cert) - GetCertificateNotBefore(cert), 2 * 86400, 1);
    SSLEntryPoints().X509_free(cert);
    EXPECT_EQ(CertificateFingerprint(nullptr), "");
}

}  // namespace
}  // namespace corvane
