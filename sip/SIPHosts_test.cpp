// The proxy's own hosts and local network, the choice of the address it
// writes for a peer, and the NAPTR and SRV resolution of SIP hosts against
// a real zone served on loopback.
#include "sip/SIPHosts.h"

#include <gtest/gtest.h>

#include <string>

#include "core/MailServerRecord.h"
#include "net/dns/DNSQueryCache.h"
#include "testsupport/ZoneServer.h"

namespace corvane {
namespace {

// Every function under test reads its settings from the process-wide MailServer() record, so the
// fixture sets known values before each test and puts the previous record back afterwards. The
// tests may therefore overwrite single settings without undoing them.
class SIPHostsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The whole record is copied before the first assignment; a copy taken later would make
        // TearDown restore test values.
        saved_ = std::make_unique<TMailServer>(MailServer());
        TMailServer& s = MailServer();
        s.C_System_Services_SIP_LocalNet = "192.168.0.0/16;10.*.*.*";
        s.C_System_Services_SIP_LocalAccessHost = "10.0.0.1";
        s.C_System_Services_SIP_RemoteAccessHost = "203.0.113.5";
        s.C_System_Services_SIP_SDPRemoteAccessHost = "";
        s.C_System_Services_SIP_Port = 5060;
        s.C_System_Services_SIP_SSLPort = 5061;
        // This switch matters to ResolveSIPHostName only: NaptrThenSrv gets SRV answers from
        // ResolveSIPHost while it is still off.
        s.C_System_Services_SIP_DNSEnabled = false;
        s.C_System_Services_SIP_RTPProxy = rtpExternal;
    }
    void TearDown() override { MailServer() = *saved_; }

    std::unique_ptr<TMailServer> saved_;
};

TEST_F(SIPHostsTest, OwnHostsAndLocalNet) {
    EXPECT_TRUE(IsInLocalNet("10.1.2.3"));
    EXPECT_TRUE(IsInLocalNet("192.168.7.7"));
    EXPECT_FALSE(IsInLocalNet("172.16.0.1"));
    EXPECT_TRUE(IsInLocalNet(""));
    // The stored default list, with its leading ',', takes in loopback.
    MailServer().C_System_Services_SIP_LocalNet = ",127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*";
    EXPECT_TRUE(IsInLocalNet("127.0.0.1"));
    EXPECT_TRUE(IsInLocalNet("172.20.1.1"));
    EXPECT_FALSE(IsInLocalNet("8.8.8.8"));
    struct TCase {
        const char* Host;
        std::uint16_t Port;
        bool Own;
    };
    // Port 0 leaves the port out of the comparison. Otherwise either configured port will do for
    // either host: the remote host matches with the TLS port 5061, while 5080 is neither 5060 nor
    // 5061 and fails although the host is right.
    const TCase cases[] = {
        {"10.0.0.1", 0, true},     {"203.0.113.5", 5061, true}, {"10.0.0.1", 5060, true},
        {"10.0.0.1", 5080, false}, {"10.0.0.2", 0, false},      {"", 0, false},
    };
    for (const TCase& c : cases) EXPECT_EQ(IsOwnSIPHost(c.Host, c.Port), c.Own) << c.Host;
    EXPECT_TRUE(IsLocalSIPHost("203.0.113.5"));
    // An empty access-host setting makes the empty host the proxy's own.
    MailServer().C_System_Services_SIP_RemoteAccessHost = "";
    EXPECT_TRUE(IsOwnSIPHost("", 0));
}

TEST_F(SIPHostsTest, LocalHostByKind) {
    struct TCase {
        const char* Name;
        TRTPProxy Mode;
        const char* Host;
        TSIPHostType Kind;
        const char* Source;
        bool Invert;
        const char* Expected;
        bool Relayed;
    };
    const TCase cases[] = {
        {"outside destination", rtpExternal, "198.51.100.7", siphtDestination, "10.1.1.1", false,
         "203.0.113.5", false},
        {"outside destination inverted", rtpExternal, "198.51.100.7", siphtDestination, "10.1.1.1",
         true, "10.0.0.1", false},
        {"local destination", rtpExternal, "10.1.2.3", siphtDestination, "198.51.100.1", false,
         "10.0.0.1", false},
        {"outside source", rtpExternal, "10.1.2.3", siphtSource, "198.51.100.1", false,
         "203.0.113.5", false},
        {"media between local ends", rtpExternal, "10.1.2.3", siphtSDP, "10.2.2.2", false,
         "10.2.2.2", false},
        {"media to the outside", rtpExternal, "198.51.100.7", siphtSDP, "10.2.2.2", false,
         "203.0.113.5", true},
        {"media always relayed", rtpAll, "10.1.2.3", siphtSDP, "10.2.2.2", true, "10.0.0.1", true},
        {"media never relayed", rtpNone, "198.51.100.7", siphtSDP, "10.2.2.2", false, "10.2.2.2",
         false},
    };
    for (const TCase& c : cases) {
        MailServer().C_System_Services_SIP_RTPProxy = c.Mode;
        // Starting from the opposite of the expected value makes a call that never writes the flag
        // fail the row.
        bool relayed = !c.Relayed;
        EXPECT_EQ(GetSIPLocalHost(nullptr, c.Host, c.Kind, c.Source, &relayed, c.Invert),
                  c.Expected)
            << c.Name;
        // The flag has a meaning for siphtSDP alone, so the other rows do not check it.
        if (c.Kind == siphtSDP) {
            EXPECT_EQ(relayed, c.Relayed) << c.Name;
        }
    }
    // The source comes from the record when not given.
    TSIPInfo info;
    info.RemoteAddress = "198.51.100.1";
    EXPECT_EQ(GetSIPLocalHost(&info, "10.1.2.3", siphtSource, "", nullptr, false), "203.0.113.5");
    // Relayed media to the outside with no access host to name.
    MailServer().C_System_Services_SIP_RTPProxy = rtpExternal;
    // With neither remote host set there is no address to offer for the relay, so the result is
    // empty and the flag must turn from true to false.
    MailServer().C_System_Services_SIP_RemoteAccessHost = "";
    bool relayed = true;
    EXPECT_EQ(GetSIPLocalHost(nullptr, "198.51.100.7", siphtSDP, "10.2.2.2", &relayed, false), "");
    EXPECT_FALSE(relayed);
    // The SDP host alone is enough to relay again, even while the general remote access host stays
    // empty.
    MailServer().C_System_Services_SIP_SDPRemoteAccessHost = "198.51.100.200";
    EXPECT_EQ(GetSIPLocalHost(nullptr, "198.51.100.7", siphtSDP, "10.2.2.2", &relayed, false),
              "198.51.100.200");
    EXPECT_TRUE(relayed);
}

TEST_F(SIPHostsTest, NaptrThenSrv) {
    testing::ZoneServer& zone = testing::ZoneServer::Shared();
    // The TCP record of naptr.test has the lower order, 10 against 20, so the UDP case passes only
    // when the record is chosen by transport first. The SRV record under onlytcp.test is a decoy
    // that must stay unused. plain.test has no NAPTR record, which leads straight to the SRV
    // names, and a target of "." means the service is not offered.
    zone.Add(
        "naptr.test. 60 IN NAPTR 10 50 \"s\" \"SIP+D2T\" \"\" _sip._tcp.naptr.test.\n"
        "naptr.test. 60 IN NAPTR 20 50 \"s\" \"SIP+D2U\" \"\" _sip._udp.naptr.test.\n"
        "naptr.test. 60 IN NAPTR 30 50 \"s\" \"SIPS+D2T\" \"\" _sips._tcp.naptr.test.\n"
        "_sip._udp.naptr.test. 60 IN SRV 10 10 5070 udp.naptr.test.\n"
        "_sip._tcp.naptr.test. 60 IN SRV 10 10 5071 tcp.naptr.test.\n"
        "_sips._tcp.naptr.test. 60 IN SRV 10 10 5072 tls.naptr.test.\n"
        "onlytcp.test. 60 IN NAPTR 10 50 \"s\" \"SIP+D2T\" \"\" _sip._tcp.onlytcp.test.\n"
        "_sip._udp.onlytcp.test. 60 IN SRV 10 10 5070 never.onlytcp.test.\n"
        "_sip._udp.plain.test. 60 IN SRV 0 0 5070 t.plain.test.\n"
        "_sips._tls.plain.test. 60 IN SRV 0 0 5061 s.plain.test.\n"
        "_sip._udp.notarget.test. 60 IN SRV 0 0 5070 .\n");
    TDNSQueryProperties& props = CreateDnsQueryProperties();
    // ResolveSIPHost takes no server argument, so the shared query properties are pointed at the
    // loopback zone before the first lookup.
    FillDnsQueryProperties(props, zone.Address(), 3, 1, props.Cache, false);
    struct TCase {
        const char* Host;
        const char* Transport;
        const char* Expected;
    };
    const TCase cases[] = {
        {"naptr.test", "UDP", "udp.naptr.test:5070"},
        {"naptr.test", "TCP", "tcp.naptr.test:5071"},
        {"naptr.test", "TLS", "tls.naptr.test:5072"},
        // NAPTR answers without the transport: no SRV query follows.
        {"onlytcp.test", "UDP", "onlytcp.test"},
        {"plain.test", "UDP", "t.plain.test:5070"},
        {"plain.test", "TLS", "s.plain.test:5061"},
        {"plain.test", "TCP", "plain.test"},
        {"notarget.test", "UDP", "notarget.test"},
        {"unknown.test", "UDP", "unknown.test"},
        {"192.0.2.1", "UDP", "192.0.2.1"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ResolveSIPHost(c.Host, c.Transport), c.Expected) << c.Host << " " << c.Transport;
    MailServer().C_System_Services_SIP_DNSEnabled = true;
    // The port is cut off here: "udp.naptr.test:5070" becomes "udp.naptr.test".
    EXPECT_EQ(ResolveSIPHostName("naptr.test"), "udp.naptr.test");
}

}  // namespace
}  // namespace corvane
