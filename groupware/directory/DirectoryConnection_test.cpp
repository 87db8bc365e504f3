// Directory connections: ldaps to a real slapd that refuses binds in clear,
// clear binds on loopback, and for other hosts StartTLS or, only where the
// host is written with ldap://, a warned clear bind; the password never
// reaches the log.
#include "groupware/directory/DirectoryConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>

#include "core/LogUnit.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/SlapdInstance.h"

namespace corvane {
namespace {

TEST(DirectoryConnection, ClearBindsToAnotherHostNeedLdapSchemeAndAreWarnedOf) {
    const std::string address = testing::OwnNonLoopbackAddress();
    if (address.empty()) GTEST_SKIP() << "no address but loopback";
    const testing::ErrorLogTap errors;
    const std::string server = address + ":" + std::to_string(testing::FreeLoopbackPort());
    TDirectoryConnection conn;
    // No scheme: StartTLS or nothing.
    EXPECT_FALSE(conn.Open(server, "cn=admin", "Top-Secret-1"));
    EXPECT_EQ(errors.With("LDAP: warning").size(), 0u) << errors.Text();
    EXPECT_EQ(errors.With("LDAP: StartTLS refused").size(), 1u) << errors.Text();
    // ldap:// asks for the clear bind, which is warned of.
    EXPECT_FALSE(conn.Open("ldap://" + server, "cn=admin", "Top-Secret-1"));
    EXPECT_EQ(errors.With("LDAP: warning").size(), 1u) << errors.Text();
    // Without a password nothing secret goes over the wire.
    EXPECT_FALSE(conn.Open(server, "", ""));
    EXPECT_FALSE(conn.Open("ldaps://" + server, "cn=admin", "Top-Secret-1"));
    EXPECT_EQ(errors.With("LDAP: warning").size(), 1u) << errors.Text();
    EXPECT_EQ(errors.With("LDAP: StartTLS refused").size(), 1u) << errors.Text();
    EXPECT_EQ(errors.Text().find("Top-Secret-1"), std::string::npos);
    EXPECT_EQ(conn.Handle(), nullptr);
}

TEST(DirectoryConnection, LdapsReachesADirectoryThatRefusesClearBinds) {
    if (::access(testing::kSlapdPath, X_OK) != 0) GTEST_SKIP() << "slapd not installed";
    const testing::SlapdInstance server(true);
    ASSERT_TRUE(server.Running()) << server.Why();
    ASSERT_TRUE(LoadLDAPLibrary());
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    const std::string ca = server.CertificateFile();
    api.ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
    int zero = 0;
    api.ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &zero);

    TDirectoryConnection conn;
    EXPECT_TRUE(conn.Open("ldaps://127.0.0.1:" + std::to_string(server.TLSPort()),
                          testing::kSlapdAdmin, testing::kSlapdPassword));
    EXPECT_NE(conn.Handle(), nullptr);
    EXPECT_EQ(conn.Delete("cn=missing,dc=example,dc=com"), LDAP_NO_SUCH_OBJECT);
    // Loopback binds in clear, which this directory refuses.
    EXPECT_FALSE(conn.Open(server.URL(), testing::kSlapdAdmin, testing::kSlapdPassword));
    EXPECT_EQ(conn.Handle(), nullptr);
    EXPECT_FALSE(conn.Open("ldaps://", "cn=x", "pw")) << "no host";
}

}  // namespace
}  // namespace corvane
