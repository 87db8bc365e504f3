#include "core/NetSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "net/dns/DNSQueryCache.h"
#include "net/dns/DNSQueryUnit.h"
#include "net/socket/SocketsUnit.h"
#include "net/tls/SSLContexts.h"
#include "net/tls/SSLUseUnit.h"

namespace corvane {
namespace {

// Restores the process-wide socket values a test changes.
struct SocketGlobalsGuard {
    ~SocketGlobalsGuard() {
        SetDefaultSocketTimeout(60000);
        SetIPv6Enabled(false);
    }
};

TEST(NetSocketSettingsTest, TimeoutComesFromTheSettings) {
    SocketGlobalsGuard guard;
    EXPECT_EQ(TCustomWinSocket().Timeout, 60000);

    auto settings = std::make_unique<TMailServer>();
    settings->C_System_Adv_Protocols_SessionTimeOut = 0;
    settings->C_System_Adv_Ext_EnableIPv6 = 1;
    ApplySocketSettings(*settings);
    EXPECT_EQ(DefaultSocketTimeout(), 300000);
    EXPECT_TRUE(IPv6Enabled());
    EXPECT_EQ(TCustomWinSocket().Timeout, 300000);

    settings->C_System_Adv_Protocols_SessionTimeOut = 45;
    settings->C_System_Adv_Ext_EnableIPv6 = 0;
    ApplySocketSettings(*settings);
    EXPECT_EQ(DefaultSocketTimeout(), 45000);
    EXPECT_FALSE(IPv6Enabled());
}

// Puts the TLS layer's methods and folders back as they start.
class NetTLSSettingsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        SetCertificateBaseFolder("");
        SetCAFileName("");
        SetCAFolderName("");
        SetDefaultListenerMethod(smSSLv23_method);
        SetDefaultClientMethod(smSSLv3_method);
        SetSSLCipherList("");
    }
};

TEST_F(NetTLSSettingsTest, SettingsHandTheLayerItsMethodsAndFolders) {
    auto settings = std::make_unique<TMailServer>();
    std::memset(static_cast<void*>(settings.get()), 0, sizeof(TMailServer));
    ApplyTLSSettings(*settings, "/srv/corvane/config/");
    EXPECT_EQ(DefaultListenerMethod(), smSSLv23_method);  // 0: left alone
    EXPECT_EQ(DefaultClientMethod(), smSSLv3_method);
    EXPECT_EQ(CertificateBaseFolder(), "/srv/corvane/config/");
    EXPECT_EQ(CAFileName(), "ca.pem");
    EXPECT_EQ(CAFolderName(), "_certs/");
    EXPECT_EQ(SSLCipherList(), "");

    struct Case {
        std::int32_t server, client;
        TSSLMethod listener, clientMethod;
    };
    const Case cases[] = {
        {4, 2, smTLSv1_method, smSSLv23_method},
        {1, 3, smSSLv2_method, smSSLv3_method},
        {9, -1, smSSLv2_method, smSSLv3_method},  // unknown values change nothing
    };
    for (const Case& c : cases) {
        settings->C_System_Adv_Ext_SSLServerMethod = c.server;
        settings->C_System_Adv_Ext_SSLClientMethod = c.client;
        settings->C_System_Adv_Ext_SSLCipherList = "HIGH:!aNULL";
        ApplyTLSSettings(*settings, "/srv/corvane/config/");
        EXPECT_EQ(DefaultListenerMethod(), c.listener);
        EXPECT_EQ(DefaultClientMethod(), c.clientMethod);
        EXPECT_EQ(SSLCipherList(), "HIGH:!aNULL");
    }
}

// Starts the DNS unit and puts its limit and query log back afterwards.
class NetDnsSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitDnsQueryCacheUnit();
        SetDnsCacheLimit(128);
    }
    void TearDown() override {
        DnsLogHook().Set(nullptr);
        SetDnsCacheLimit(128);
        DoneDnsQueryCacheUnit();
    }
};

TEST_F(NetDnsSettingsTest, SettingsFillTheProcessWideProperties) {
    auto settings = std::make_unique<TMailServer>();
    settings->Config.C_Mail_SMTP_General_DNSServer = "127.0.0.1:5353;10.0.0.2";
    settings->Config.C_System_Adv_Protocols_DNSTimeout = 0;
    settings->C_System_Adv_Protocols_DNSRetry = 2;
    settings->C_System_Adv_Protocols_DNSCache = 1;
    settings->C_System_Adv_Protocols_DNSCacheLimit = 77;
    settings->C_System_Log_DNS = 1;
    ApplyDnsSettings(*settings);
    TDNSQueryProperties* props = DnsQueryProperties();
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props, &CreateDnsQueryProperties()) << "made once";
    ASSERT_NE(props->Cache, nullptr);
    PDNSQueryCacheObject* cache = props->Cache;
    EXPECT_TRUE(cache->OwnsItems);
    EXPECT_EQ(props->ServerCount, 2);
    EXPECT_EQ(props->Servers[0], "127.0.0.1:5353");
    EXPECT_EQ(props->Servers[1], "10.0.0.2");
    EXPECT_EQ(props->TimeOut, 3);
    EXPECT_EQ(props->RetryCount, 2);
    EXPECT_TRUE(props->UseCache);
    EXPECT_EQ(DnsCacheLimit(), 77);
    EXPECT_EQ(DnsLogHook().Target<TDnsLogProc>(), &LogDnsQuery);

    settings->C_System_Log_DNS = 0;
    settings->C_System_Adv_Protocols_DNSCache = 0;
    settings->C_System_Adv_Protocols_DNSCacheLimit = 0;
    settings->Config.C_Mail_SMTP_General_DNSServer = "";
    ApplyDnsSettings(*settings);
    EXPECT_EQ(props->Cache, cache) << "later loads keep the cache";
    EXPECT_EQ(props->ServerCount, 0);
    EXPECT_FALSE(props->UseCache);
    EXPECT_EQ(DnsCacheLimit(), 77);
    EXPECT_EQ(DnsLogHook().Target<TDnsLogProc>(), nullptr);
}

}  // namespace
}  // namespace corvane
