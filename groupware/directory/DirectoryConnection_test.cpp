// Directory server texts: host, port and transport, and which binds would
// send a password in clear over the network.
#include "groupware/directory/DirectoryConnection.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(DirectoryServerText, AServerTextWithoutHostOpensNothing) {
    TDirectoryConnection conn;
    EXPECT_FALSE(conn.Open("ldaps://", "cn=x", "pw"));
    EXPECT_EQ(conn.Handle(), nullptr);
}

}  // namespace
}  // namespace corvane
