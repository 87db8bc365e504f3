/*
 * Drives ManageConfig through its text interface against a test installation, with certificates
 * issued by a test authority, and checks both the answers and the files left in the configuration
 * folder. The fixture points the certificate base folder at that installation and puts the old one
 * back afterwards. Within the certificate tests the steps build on one another: entries added
 * early are what the later refusals, listings and deletions work on.
 */
#include "admin/ManageConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/ServerRoutines.h"
#include "core/testing/CoreTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "net/tls/SSLContexts.h"
#include "platform/mime/HtmlText.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

constexpr const char* kServer = "system/certificates/server certificates";
constexpr const char* kCA = "system/certificates/ca certificates";

class ManageConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!LoadSSLLibraries()) GTEST_SKIP() << "no OpenSSL libraries";
        // Saved before it is replaced, since the setting lives outside the fixture and TearDown
        // has to restore it.
        savedBase_ = CertificateBaseFolder();
        SetCertificateBaseFolder(inst_.ConfigFolder());
        // The default entry of the server list reads cert.pem, so the file must exist before the
        // first list request.
        fs::copy_file(pki_.Issue("default", "mail.example.test", ""), inst_.Config("cert.pem"));
    }
    void TearDown() override { SetCertificateBaseFolder(savedBase_); }

    // The value of item Name of a list line.
    static std::string Item(const std::string& line, const char* name) {
        return GetOrSetUrlParam(name, line, '&', false, {}, false);
    }
    // Drops the leading "0" and cuts the rest at CR LF: "0id=1&\r\nid=2&\r\n" gives "id=1&" and
    // "id=2&", and a bare "0" gives no lines.
    static std::vector<std::string> Lines(const std::string& answer) {
        EXPECT_EQ(answer.substr(0, 1), "0");
        std::vector<std::string> lines;
        std::size_t pos = 1;
        while (pos < answer.size()) {
            const std::size_t end = answer.find("\r\n", pos);
            if (end == std::string::npos) {
                ADD_FAILURE() << "line without CR LF: " << answer.substr(pos);
                // Without this the loop would not end: npos + 2 wraps round to 1, the position it
                // started from.
                break;
            }
            lines.push_back(answer.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }
    std::string CertDat() const { return testing::ReadRaw(inst_.Config("cert.dat")); }

    testing::CoreInstallation inst_;
    testing::TestPKI pki_;
    std::string savedBase_;
};

TEST_F(ManageConfigTest, ServerCertificateListAddDeleteAndEdit) {
    // Without cert.dat the list holds the default entry alone.
    std::vector<std::string> lines = Lines(ManageConfig(kServer, "list", ""));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("id=1&ip=Default&cert=cert.pem&cn=mail.example.test&issuer=", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[0].back(), '&');
    // The openssl tool gives a second reading of the subject. Its output has text of its own
    // around the name, hence a search and not an equality.
    const std::string subject =
        testing::MustRun("openssl x509 -noout -subject -nameopt compat -in " +
                         testing::ShellQuote(inst_.Config("cert.pem")));
    EXPECT_NE(subject.find(Item(lines[0], "subject")), std::string::npos) << subject;
    EXPECT_EQ(Item(lines[0], "bits"), "256");
    // 16 is the length of "yyyy-mm-dd hh:nn": ten for the date, one blank, five for the time.
    EXPECT_EQ(Item(lines[0], "expiration").size(), 16u);

    const std::string other = pki_.Issue("other", "other.example.test", "");
    fs::copy_file(other, inst_.Config("other.pem"));
    EXPECT_EQ(ManageConfig(kServer, "add", "ip=192.0.2.7&cert=other.pem"), "1");
    EXPECT_EQ(CertDat(), "192.0.2.7=other.pem\r\n");
    // The file holds a private key: others may no longer read it.
    struct stat st {};
    ASSERT_EQ(::stat(inst_.Config("other.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // At this point the list holds ids 1 and 2, so id 3 is the first past the end. A refused
    // request must also leave cert.dat as it was, which the loop checks after each row.
    struct Refused {
        const char* action;
        const char* params;
    } const refused[] = {
        {"add", "ip=192.0.2.7&cert=cert.pem"},  // the address is listed already
        {"add", "ip=192.0.2.8"},                // no certificate
        {"add", "cert=other.pem"},              // no address
        {"add", "ip=192.0.2.9&cert=missing.pem"},
        {"del", "id=1"},  // the default entry
        {"del", "id=3"},  // past the end
        {"del", "id=x"},  // not a number
        {"edit", "id=1&ip=a&cert=cert.pem"},
        {"edit", "id=2&ip=192.0.2.10&cert="},
        {"edit", "id=9&ip=192.0.2.10&cert=other.pem"},
        {"rename", "id=2"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(ManageConfig(kServer, r.action, r.params), "0") << r.action << " " << r.params;
        EXPECT_EQ(CertDat(), "192.0.2.7=other.pem\r\n") << r.action << " " << r.params;
    }
    // Unlike missing.pem above, this file exists, so the refusal comes from its content.
    testing::WriteRaw(inst_.Config("junk.pem"), "no certificate here\n");
    EXPECT_EQ(ManageConfig(kServer, "add", "ip=192.0.2.9&cert=junk.pem"), "0");

    lines = Lines(ManageConfig(kServer, "list", ""));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Item(lines[1], "id"), "2");
    EXPECT_EQ(Item(lines[1], "ip"), "192.0.2.7");
    EXPECT_EQ(Item(lines[1], "cn"), "other.example.test");

    EXPECT_EQ(ManageConfig(kServer, "edit", "id=2&ip=192.0.2.10&cert=other.pem"), "1");
    EXPECT_EQ(CertDat(), "192.0.2.10=other.pem\r\n");
    EXPECT_EQ(ManageConfig(kServer, "del", "id=2"), "1");
    // With the last stored entry gone the file is removed, not left empty.
    EXPECT_FALSE(fs::exists(inst_.Config("cert.dat")));
}

TEST_F(ManageConfigTest, CACertificatesAreInstalledListedAndDeleted) {
    EXPECT_TRUE(Lines(ManageConfig(kCA, "list", "")).empty());
    EXPECT_EQ(ManageConfig(kCA, "add", ""), "0");
    EXPECT_EQ(ManageConfig(kCA, "add", "cert=" + pki_.CAFile()), "1");
    const std::vector<std::string> lines = Lines(ManageConfig(kCA, "list", ""));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Item(lines[0], "id"), "1");
    EXPECT_EQ(Item(lines[0], "org"), "Corvane Test");
    std::size_t at = 0;
    // Each search starts one past the previous match, so the names must come in this order.
    for (const char* name :
         {"id=", "&orgunit=", "&org=", "&subject=", "&expiration=", "&country="}) {
        const std::size_t next = lines[0].find(name, at);
        ASSERT_NE(next, std::string::npos) << name << " in " << lines[0];
        at = next + 1;
    }
    EXPECT_EQ(ManageConfig(kCA, "del", "id=2"), "0");
    EXPECT_EQ(ManageConfig(kCA, "del", "id=1"), "1");
    EXPECT_TRUE(Lines(ManageConfig(kCA, "list", "")).empty());
}

TEST_F(ManageConfigTest, PathsAndActionsAreComparedExactly) {
    for (const char* path : {"System/certificates/server certificates", "", "system/certificates"})
        EXPECT_EQ(ManageConfig(path, "list", ""), "0") << path;
    EXPECT_EQ(ManageConfig(kServer, "LIST", ""), "0");
    EXPECT_EQ(ManageConfig("management/domain/dkim", "getselector", ""), "0");
    EXPECT_EQ(ManageConfig("management/domain/dkim", "getselector", "pkey=nonsense"), "0");
}

TEST_F(ManageConfigTest, DKIMSelectorRecordOfAKey) {
    const std::string keyFile = pki_.File("dkim.key");
    testing::MustRun("openssl genrsa -traditional -out " + testing::ShellQuote(keyFile) +
                     " 1024 2>/dev/null");
    std::string params;
    // AddQueryParam encodes the PEM text, in which characters such as '+' would have a meaning of
    // their own in a URL-encoded value.
    AddQueryParam(params, "pkey", testing::ReadRaw(keyFile));
    const std::string record = ManageConfig("management/domain/dkim", "getselector", params);
    // The key is new on each run, so the comparison stops at a start that is the same for such
    // keys; n is the key size asked of genrsa.
    EXPECT_EQ(record.rfind("v=DKIM1; k=rsa; n=1024; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQ", 0),
              0u)
        << record;
}

}  // namespace
}  // namespace corvane
