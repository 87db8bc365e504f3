// Directory server texts: host, port and transport, and which binds would
// send a password in clear over the network.
#include "groupware/directory/DirectoryConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>

#include "core/LogUnit.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/LoopbackPorts.h"

namespace corvane {
namespace {

TEST(DirectoryServerText, HostPortAndTransport) {
    const struct {
        std::string text;
        std::string host;
        std::uint16_t port;
        bool ssl, startTLS, plainRemote;
    } cases[] = {
        {"dc1.corp.example", "dc1.corp.example", 389, false, false, true},
        {"dc1.corp.example:3268", "dc1.corp.example", 3268, false, false, true},
        {"ldap://dc1.corp.example/", "dc1.corp.example", 389, false, false, true},
        {"ldaps://dc1.corp.example", "dc1.corp.example", 636, true, false, false},
        {"LDAP+TLS://dc1.corp.example:1389", "dc1.corp.example", 1389, false, true, false},
        {"ldaps://[2001:db8::5]:3269", "2001:db8::5", 3269, true, false, false},
        {"[::1]:1389", "::1", 1389, false, false, false},
        {" 127.0.0.1:1389 ", "127.0.0.1", 1389, false, false, false},
        {"localhost", "localhost", 389, false, false, false},
        {"", "", 389, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TDirectoryServer s = ParseDirectoryServerText(c.text);
        EXPECT_EQ(s.Host, c.host);
        EXPECT_EQ(s.Port, c.port);
        EXPECT_EQ(s.UseSSL, c.ssl);
        EXPECT_EQ(s.StartTLS, c.startTLS);
        EXPECT_EQ(IsPlainRemoteBind(s, "secret"), c.plainRemote);
        // Without a password nothing secret goes over the wire.
        EXPECT_FALSE(IsPlainRemoteBind(s, ""));
    }
}

// This machine's first IPv4 address that is not loopback; '' when it has
// none. Connections to it stay on this machine.
std::string OwnNonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

TEST(DirectoryServerText, AClearPasswordToAnotherHostIsWarnedOfAndNeverLogged) {
    const std::string address = OwnNonLoopbackAddress();
    if (address.empty()) GTEST_SKIP() << "no address but loopback";
    const testing::ErrorLogTap errors;
    const std::string server = address + ":" + std::to_string(testing::FreeLoopbackPort());
    TDirectoryConnection conn;
    EXPECT_FALSE(conn.Open(server, "cn=admin", "Top-Secret-1"));
    EXPECT_EQ(errors.With("LDAP warning:").size(), 1u) << errors.Text();
    EXPECT_FALSE(conn.Open("ldaps://" + server, "cn=admin", "Top-Secret-1"));
    EXPECT_FALSE(conn.Open("ldap+tls://" + server, "cn=admin", "Top-Secret-1"));
    EXPECT_EQ(errors.With("LDAP warning:").size(), 1u) << errors.Text();
    EXPECT_EQ(errors.Text().find("Top-Secret-1"), std::string::npos);
}

TEST(DirectoryServerText, AServerTextWithoutHostOpensNothing) {
    TDirectoryConnection conn;
    EXPECT_FALSE(conn.Open("ldaps://", "cn=x", "pw"));
    EXPECT_EQ(conn.Handle(), nullptr);
}

}  // namespace
}  // namespace corvane
