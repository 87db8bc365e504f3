// The driver's https port and the certificate variables a script sees,
// with openssl making the certificates and curl as the client.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "platform/os/OSLayer.h"
#include "testsupport/TestFiles.h"
#include "web/WebServerSettings.h"
#include "web/driver/WebDriver.h"

namespace corvane {
namespace {

std::int32_t RunTool(const std::vector<std::string>& argv) {
    std::int32_t code = -1;
    RunArgvOutput(argv, code);
    return code;
}

class WebDriverTLSTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::CoreInstallation();
        const std::string d = inst_->Root();
        std::filesystem::create_directories(d + "html");
        testing::WriteRaw(d + "html/env.sh", "echo 'Content-Type: text/plain'\necho\nenv\n");
        const std::string ossl = "/usr/bin/openssl";
        const auto req = [&](const std::string& name, const std::string& cn) {
            return RunTool({ossl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            d + name + ".key", "-out", d + name + ".csr", "-subj", "/CN=" + cn});
        };
        ok_ =
            RunTool({ossl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key",
                     "-out", d + "ca.pem", "-days", "2", "-subj", "/CN=Test CA"}) == 0 &&
            req("server", "127.0.0.1") == 0 && req("client", "client one") == 0 &&
            RunTool({ossl, "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
                     d + "ca.key", "-CAcreateserial", "-out", d + "server.crt", "-days", "2"}) ==
                0 &&
            RunTool({ossl, "x509", "-req", "-in", d + "client.csr", "-CA", d + "ca.pem", "-CAkey",
                     d + "ca.key", "-CAcreateserial", "-out", d + "client.crt", "-days", "2"}) ==
                0 &&
            RunTool({ossl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                     d + "stranger.key", "-out", d + "stranger.crt", "-days", "2", "-subj",
                     "/CN=stranger"}) == 0;
        if (!ok_) return;
        testing::WriteRaw(d + "cert.pem",
                          testing::ReadRaw(d + "server.key") + testing::ReadRaw(d + "server.crt"));
        testing::WriteRaw(inst_->Config("webserver.dat"),
                          "<WEB><OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>"
                          "<HOST><PATH>html/</PATH><EXTENSIONS>"
                          "<ITEM><EXT>.sh</EXT><MODULE>(cgi)/bin/sh</MODULE></ITEM>"
                          "</EXTENSIONS></HOST></WEB>");
        WebSettingsStamp() = -1;
        LoadWebSettings({}, false);
        TWebDriverOptions options;
        options.Port = 0;
        options.Housekeeping = false;
        options.CertificateFile = d + "cert.pem";
        options.CAFile = d + "ca.pem";
        driver_ = new TWebDriver(options);
        std::string error;
        ok_ = driver_->Open(&error);
        EXPECT_TRUE(ok_) << error;
    }
    static void TearDownTestSuite() {
        delete driver_;
        driver_ = nullptr;
        ClearWebSettings(false);
        WebSettingsStamp() = -1;
        delete inst_;
        inst_ = nullptr;
    }
    static std::string Get(const std::vector<std::string>& extra) {
        std::vector<std::string> argv{"/usr/bin/curl",         "-s", "--max-time", "20", "--cacert",
                                      inst_->Root() + "ca.pem"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("https://127.0.0.1:" + std::to_string(driver_->Port()) + "/env.sh");
        std::int32_t code = 0;
        return RunArgvOutput(argv, code);
    }
    static testing::CoreInstallation* inst_;
    static TWebDriver* driver_;
    static bool ok_;
};
testing::CoreInstallation* WebDriverTLSTest::inst_ = nullptr;
TWebDriver* WebDriverTLSTest::driver_ = nullptr;
bool WebDriverTLSTest::ok_ = false;

TEST_F(WebDriverTLSTest, CertificateVariables) {
    ASSERT_TRUE(ok_);
    const std::string d = inst_->Root();
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        const char* Flags;
        const char* Subject;  // '' when none is expected
    } cases[] = {
        {"no client certificate", {}, "CERT_FLAGS=0\n", ""},
        {"a verified client certificate",
         {"--cert", d + "client.crt", "--key", d + "client.key"},
         "CERT_FLAGS=1\n",
         "CERT_SUBJECT=/CN=client one\n"},
        {"a certificate that does not verify",
         {"--cert", d + "stranger.crt", "--key", d + "stranger.key"},
         "CERT_FLAGS=3\n",
         "CERT_SUBJECT=/CN=stranger\n"},
    };
    for (const Case& c : cases) {
        const std::string env = Get(c.Options);
        EXPECT_NE(env.find("HTTPS=ON\n"), std::string::npos) << c.Name << "\n" << env;
        EXPECT_NE(env.find("CERT_SERVER_SUBJECT=/CN=127.0.0.1\n"), std::string::npos) << c.Name;
        EXPECT_NE(env.find("CERT_SERVER_ISSUER=/CN=Test CA\n"), std::string::npos) << c.Name;
        EXPECT_NE(env.find(c.Flags), std::string::npos) << c.Name << "\n" << env;
        if (*c.Subject != '\0') {
            EXPECT_NE(env.find(c.Subject), std::string::npos) << c.Name << "\n" << env;
        } else {
            EXPECT_EQ(env.find("CERT_SUBJECT="), std::string::npos) << c.Name;
        }
    }
}

}  // namespace
}  // namespace corvane
