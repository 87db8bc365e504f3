#include "core/ServerURLs.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/MailServerRecord.h"

namespace corvane {
namespace {

// Sets the fields the URL helpers read and puts the whole record back
// afterwards.
class ServerURLs : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = std::make_unique<TMailServer>(MailServer()); }
    void TearDown() override { MailServer() = *saved_; }

    static void Configure(const char* host, std::uint16_t http, std::uint16_t https) {
        MailServer().C_Mail_SMTP_General_HostName = host;
        MailServer().Config.C_System_Services_Control_Port = http;
        MailServer().Config.C_System_Services_Control_SSLPort = https;
    }

  private:
    std::unique_ptr<TMailServer> saved_;
};

TEST_F(ServerURLs, ServerURLLeavesDefaultPortsOut) {
    struct Case {
        std::uint16_t http, https;
        bool secure;
        const char* expected;
    };
    const Case cases[] = {
        {80, 443, false, "http://mail.example.com/x"},
        {32000, 443, false, "http://mail.example.com:32000/x"},
        {80, 443, true, "https://mail.example.com/x"},
        {80, 32001, true, "https://mail.example.com:32001/x"},
        {443, 80, false, "http://mail.example.com:443/x"},
    };
    for (const auto& c : cases) {
        Configure("mail.example.com", c.http, c.https);
        EXPECT_EQ(GetServerURL("/x", c.secure), c.expected);
    }
}

TEST_F(ServerURLs, UrlRoot) {
    struct Case {
        const char* url;
        const char* root;
    };
    const Case cases[] = {
        {"https://h:8443/a/b", "https://h:8443"},
        {"h/a", "h/a"},
        {"http://h", "http://h"},
        {"http://h/", "http://h"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetUrlRoot(c.url), c.root) << c.url;
}

TEST_F(ServerURLs, NormalizeSyncMLUrl) {
    struct Case {
        const char* setting;
        std::uint16_t http, https;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h:9000/sync/index.html", 80, 443, "https://h/sync/index.html"},
        {"h/sync", 80, 443, "http://h/sync/"},
        {"", 32000, 443, "http://srv.example.org:32000/syncml/"},
        {"http://h:1/a//b/", 8080, 443, "http://h:8080/a//b/"},
        {"https://h", 80, 8443, "https://h:8443"},
        {"HTTP://h/Index.HTML", 80, 443, "http://h/Index.HTML"},
    };
    for (const auto& c : cases) {
        Configure("srv.example.org", c.http, c.https);
        MailServer().C_SyncML_URL = c.setting;
        NormalizeSyncMLUrl();
        EXPECT_EQ(MailServer().C_SyncML_URL.str(), c.expected) << c.setting;
    }
}

TEST_F(ServerURLs, NormalizedUrlIsCutAt255) {
    Configure("h", 80, 443);
    MailServer().C_SyncML_URL = "http://h/" + std::string(240, 'p') + "/index.html";
    NormalizeSyncMLUrl();
    EXPECT_EQ(MailServer().C_SyncML_URL.size(), 255u);
    EXPECT_EQ(MailServer().C_SyncML_URL.str().substr(0, 10), "http://h/p");
}

}  // namespace
}  // namespace corvane
