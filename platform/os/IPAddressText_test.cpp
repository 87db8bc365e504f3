#include "platform/os/IPAddressText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "platform/os/LoggingHook.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

TEST(IPAddressTextTest, IsIPv6AddressCountsColons) {
    struct Case {
        const char* host;
        bool expected;
    };
    const Case cases[] = {
        {"::1", true},       {"fe80::1", true}, {"2001:db8::1", true}, {"mail:25", false},
        {"10.0.0.1", false}, {"", false},       {":", false},          {"a:b:c", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsIPv6Address(c.host), c.expected) << c.host;
}

TEST(IPAddressTextTest, TextToBytesWidensTheDoubleColon) {
    struct Case {
        const char* text;
        const char* hex;
    };
    const Case cases[] = {
        {"::", "00000000000000000000000000000000"},
        {"2001:db8::1", "20010db8000000000000000000000001"},
        {"::1", "00000000000000000000000000000001"},
        {"fe80::", "fe800000000000000000000000000000"},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        // Only the low 16 bits of a field are kept; junk reads as 0 digits.
        {"12345::", "23450000000000000000000000000000"},
        {"  ::ffff  ", "0000000000000000000000000000ffff"},
    };
    for (const Case& c : cases) {
        TIPv6Bytes b;
        IPv6TextToBytes(c.text, b);
        std::string hex;
        char buf[3];
        for (std::uint8_t x : b) {
            std::snprintf(buf, sizeof buf, "%02x", x);
            hex += buf;
        }
        EXPECT_EQ(hex, c.hex) << c.text;
    }
}

TEST(IPAddressTextTest, ReverseNibblesMatchAnIndependentFormatter) {
    EXPECT_EQ(IPv6ToReverseNibbles(""), "");
    EXPECT_EQ(IPv6ToReverseNibbles("2001:db8::1"),
              "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2");
    EXPECT_EQ(IPv6ToReverseNibbles("2001:0db8:0:0:0:0:0:1"), IPv6ToReverseNibbles("2001:db8::1"));

    testing::TempDir dir;
    const char* addresses[] = {"fe80::1:2", "2001:db8:85a3::8a2e:370:7334", "::"};
    for (const char* a : addresses) {
        const std::string expected = testing::RunPython(
            dir,
            "import ipaddress,sys\n"
            "print(ipaddress.ip_address(sys.argv[1]).reverse_pointer[:-len('.ip6.arpa')])\n",
            {a});
        EXPECT_EQ(IPv6ToReverseNibbles(a) + "\n", expected) << a;
    }
}

TEST(IPAddressTextTest, PrefixAppliesToTheNetworkPart) {
    struct Case {
        const char* ip;
        const char* network;
        int prefix;
        bool expected;
    };
    const Case cases[] = {
        {"2001:db8::5", "2001:db8::", 64, true},
        {"2001:db8:0:1::", "2001:db8::", 64, false},
        {"2001:db8::5", "2001:db8::5", 128, true},
        {"2001:db8::6", "2001:db8::5", 128, false},
        // The host bits of the network are cleared.
        {"2001:db8::4", "2001:db8::5", 64, true},
        {"2001:db8:0:0:ffff:ffff:ffff:ffff", "2001:db8::5", 64, true},
        {"2001:db8:0:1::", "2001:db8::5", 64, false},
        {"::", "::", 0, true},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::", 0, true},
        {"::1", "::2", 0, true},  // /0 is every address
        {"2001:db8::5", "2001:db8::", 200, false},
        {"2001:db8::", "2001:db8::", 200, true},
        // Not addresses.
        {"", "::", 0, false},
        {"10.0.0.1", "::", 0, false},
        {"2001:zz::1", "2001::", 16, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IPv6InPrefix(c.ip, c.network, c.prefix), c.expected)
            << c.ip << " in " << c.network << "/" << c.prefix;
}

TEST(IPAddressTextTest, StrictAddressTexts) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    const Case v4[] = {
        {"1.2.3.4", true, 0x01020304u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"010.1.2.3", true, 0x0A010203u},
        {"1.2.3.300", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1..3.4", false, 0},
        {"1.2.3.0004", false, 0},
        {"a.b.c.d", false, 0},
    };
    for (const Case& c : v4) {
        std::uint32_t v = 0;
        EXPECT_EQ(ParseIPv4Address(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    TIPv6Bytes b;
    EXPECT_TRUE(ParseIPv6Address("::ffff:10.1.2.3", b));
    EXPECT_EQ(b[15], 3);
    EXPECT_FALSE(ParseIPv6Address("2001:db8::g", b));
    EXPECT_FALSE(ParseIPv6Address("10.1.2.3", b));
    EXPECT_FALSE(ParseIPv6Address("", b));

    struct Map {
        const char* ip;
        const char* expected;
    };
    const Map maps[] = {
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"::FFFF:0a01:0203", "10.1.2.3"},
        {"0:0:0:0:0:ffff:1.2.3.4", "1.2.3.4"},
        {"::10.1.2.3", "::10.1.2.3"},
        {"2001:db8::1", "2001:db8::1"},
        {"10.1.2.3", "10.1.2.3"},
        {"", ""},
    };
    for (const Map& m : maps) EXPECT_EQ(UnmapIPv4Address(m.ip), m.expected) << m.ip;
}

TEST(IPAddressTextTest, SockAddrToTextByFamily) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0x0A000102);
    EXPECT_EQ(SockAddrToIPText(&v4), "10.0.1.2");

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "2001:db8:0:0:0:0:0:1", &v6.sin6_addr);
    EXPECT_EQ(SockAddrToIPText(&v6), "2001:db8::1");

    TIPv6Bytes b;
    IPv6TextToBytes("fe80:0:0:0:0:0:0:1", b);
    EXPECT_EQ(IPv6ToText(b), "fe80::1");

    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(SockAddrToIPText(&other), "");
    EXPECT_EQ(SockAddrToIPText(nullptr), "");
}

std::string gLookupServer;
std::string FakeLookup(std::string_view host, std::string_view server) {
    gLookupServer = std::string(server);
    return host == "dual.test" ? "::1" : "";
}

TEST(IPAddressTextTest, ResolveHostIPv6AsksTheFirstListedServer) {
    IPv6HostLookupHook().Set(&FakeLookup);
    SetDNSServerList("");
    gLookupServer.clear();
    EXPECT_EQ(ResolveHostIPv6("dual.test"), "");  // no servers, no query
    EXPECT_EQ(gLookupServer, "");

    SetDNSServerList("192.0.2.53;192.0.2.54;");
    EXPECT_EQ(ResolveHostIPv6("dual.test"), "::1");
    EXPECT_EQ(gLookupServer, "192.0.2.53");
    EXPECT_EQ(ResolveHostIPv6("v4only.test"), "");
    IPv6HostLookupHook().Set(nullptr);
    SetDNSServerList("");
}

TEST(IPAddressTextTest, NetworkSettingsFiles) {
    testing::TempDir dir;
    const std::string resolv =
        testing::WriteTestFile(dir, "resolv.conf",
                               "# generated\nnameserver 10.0.0.1\r\n# nameserver 10.0.0.9\n"
                               "search example.org\nNameServer   10.0.0.3  \nnameserver\n");
    EXPECT_EQ(GetSystemDNSServersFrom(resolv), "10.0.0.1;10.0.0.9;10.0.0.3;");
    EXPECT_EQ(GetSystemDNSServersFrom(dir.File("missing")), "");

    const std::string ifaces = testing::WriteTestFile(
        dir, "interfaces",
        "auto lo\niface lo inet loopback\n# address 1.1.1.1\niface eth0 inet static\n"
        "\taddress\t192.168.1.10/24\n  ADDRESS 10.1.1.1\naddresses 9.9.9.9\n");
    EXPECT_EQ(GetLocalIPAddressesFrom(ifaces), "192.168.1.10/24;10.1.1.1;");
    const std::string loOnly = testing::WriteTestFile(dir, "lo", "iface lo inet loopback\n");
    EXPECT_EQ(GetLocalIPAddressesFrom(loOnly), "");
}

std::string gLogged;
bool RecordLog(const char* msg) {
    gLogged = msg;
    return true;
}

TEST(IPAddressTextTest, NoWindowsNetworkLibrary) {
    SetLoggingProc(&RecordLog);
    EXPECT_FALSE(LoadIpHlpApi());
    EXPECT_EQ(gLogged, "Cannot load library: iphlpapi.dll");
    SetLoggingProc(nullptr);
    EXPECT_TRUE(IsIPv6Supported());
}

}  // namespace
}  // namespace corvane
