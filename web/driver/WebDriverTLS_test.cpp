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
#include "web/testing/WebTestServer.h"

namespace corvane {
namespace {

// The exit code is the whole result; what the tool prints is dropped. It starts at -1, so a run
// that sets no code cannot pass for success, which the callers test as 0.
std::int32_t RunTool(const std::vector<std::string>& argv) {
    std::int32_t code = -1;
    RunArgvOutput(argv, code);
    return code;
}

class WebDriverTLSTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new testing::TWebTestServer();
        const std::string d = server_->Root();
        std::filesystem::create_directories(d + "html");
        testing::WriteRaw(d + "html/env.sh", "echo 'Content-Type: text/plain'\necho\nenv\n");
        const std::string ossl = "/usr/bin/openssl";
        // Makes a key and a signing request but no certificate yet. The name becomes the file stem
        // and cn the subject, and the CA signs both requests further down.
        const auto req = [&](const std::string& name, const std::string& cn) {
            return RunTool({ossl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            d + name + ".key", "-out", d + name + ".csr", "-subj", "/CN=" + cn});
        };
        // The chain stops at the first step that fails, and its order matters: signing needs
        // ca.pem, ca.key and the two requests on disk. The stranger certificate signs itself and
        // has no link to ca.pem, which makes it the one that does not verify.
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
        // Without certificates no server is opened, and the test's own check of ok_ then reports
        // the failure.
        if (!ok_) return;
        // The options name a single certificate file here, so the private key and the certificate
        // are joined into one PEM file.
        testing::WriteRaw(d + "cert.pem",
                          testing::ReadRaw(d + "server.key") + testing::ReadRaw(d + "server.crt"));
        TWebDriverOptions options;
        options.CertificateFile = d + "cert.pem";
        options.CAFile = d + "ca.pem";
        std::string error;
        ok_ = server_->Open(
            "<HOST><PATH>html/</PATH><EXTENSIONS>"
            "<ITEM><EXT>.sh</EXT><MODULE>(cgi)/bin/sh</MODULE></ITEM>"
            "</EXTENSIONS></HOST>",
            options, error);
        EXPECT_TRUE(ok_) << error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static std::string Get(std::vector<std::string> args) {
        args.insert(args.begin(), {"--cacert", server_->Root() + "ca.pem"});
        args.push_back(server_->URL("/env.sh", true));
        return testing::CurlOutput(args);
    }
    static testing::TWebTestServer* server_;
    static bool ok_;
};
testing::TWebTestServer* WebDriverTLSTest::server_ = nullptr;
bool WebDriverTLSTest::ok_ = false;

TEST_F(WebDriverTLSTest, CertificateVariables) {
    ASSERT_TRUE(ok_);
    const std::string d = server_->Root();
    // The flags separate three situations: 0 for no certificate, 1 for one that was sent and
    // verified, and 3, which is 1 plus 2, for one that was sent but did not verify. The last case
    // still expects an answer with the subject in it, so a failed check does not end the
    // connection.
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
    // The script prints its environment, so the answer's body holds one NAME=value a line. The
    // newline in each expected text pins the end of the value: a CERT_FLAGS of 10 would not match
    // the text for 1.
    for (const Case& c : cases) {
        const std::string env = Get(c.Options);
        EXPECT_NE(env.find("HTTPS=ON\n"), std::string::npos) << c.Name << "\n" << env;
        EXPECT_NE(env.find("CERT_SERVER_SUBJECT=/CN=127.0.0.1\n"), std::string::npos) << c.Name;
        EXPECT_NE(env.find("CERT_SERVER_ISSUER=/CN=Test CA\n"), std::string::npos) << c.Name;
        EXPECT_NE(env.find(c.Flags), std::string::npos) << c.Name << "\n" << env;
        if (*c.Subject != '\0') {
            EXPECT_NE(env.find(c.Subject), std::string::npos) << c.Name << "\n" << env;
        } else {
            // The name CERT_SERVER_SUBJECT does not contain this text, so the server's own
            // variable cannot upset the check.
            EXPECT_EQ(env.find("CERT_SUBJECT="), std::string::npos) << c.Name;
        }
    }
}

}  // namespace
}  // namespace corvane
