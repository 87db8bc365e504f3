// A domain mirroring a directory on an installation that mailadm made: the
// settings read from syncad.dat, a sync run in the server process against a
// real slapd, and the accounts it created, changed and removed as mailadm
// displays them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "groupware/directory/DirectorySync.h"
#include "startup/testing/DeliveryInstallation.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SlapdInstance.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

class DirectorySyncInstallationTest : public testing::DeliveryInstallationTest {
  protected:
    void SetUp() override {
        if (::access(testing::kSlapdPath, X_OK) != 0) GTEST_SKIP() << "slapd not installed";
    }
    void TearDown() override {
        SetADDomains({});
        testing::DeliveryInstallationTest::TearDown();
    }
    // "u_name", "u_authmode" and "u_authmodevalue" of Address as mailadm
    // displays them; its exit code through Code.
    std::string Display(const std::string& address, int* code) {
        const testing::MailAdmRun r =
            inst_.Run({"display", "account", address, "u_name", "u_authmode", "u_authmodevalue"});
        *code = r.exitCode;
        return r.output;
    }
};

TEST_F(DirectorySyncInstallationTest, SyncedAccountsAreWhatMailadmDisplays) {
    const testing::SlapdInstance server(false, testing::kADLikeSchema);
    ASSERT_TRUE(server.Running()) << server.Why();
    const std::string users = "cn=Users,dc=example,dc=com";
    const testing::ToolResult seeded = server.Add(
        "dn: " + users + "\nobjectClass: organizationalRole\ncn: Users\n\n" + "dn: cn=Ann Lee," +
        users + "\nobjectClass: user\ncn: Ann Lee\nsn: Lee\nmail: ann@one.test\n" +
        "userPrincipalName: ann@corp.one.test\n");
    ASSERT_EQ(seeded.exitCode, 0) << seeded.output;

    MakeInstallation({{"create", "domain", "one.test"},
                      {"create", "account", "old@one.test", "u_authmode", "2"}});
    if (HasFatalFailure()) return;
    testing::WriteRaw(inst_.File("config/syncad.dat"),
                      "<DOMAINS><DOMAIN><DOMAIN>one.test</DOMAIN><ACTIVE>1</ACTIVE><HOST>" +
                          server.URL() + "</HOST><USER>" + testing::kSlapdAdmin + "</USER><PASS>" +
                          testing::kSlapdPassword +
                          "</PASS><HOSTDOMAINACTIVE>1</HOSTDOMAINACTIVE>"
                          "<HOSTDOMAIN>example.com;one.test</HOSTDOMAIN><OBJECTS>User</OBJECTS>"
                          "</DOMAIN></DOMAINS>");
    ASSERT_TRUE(LoadADSyncConfig());
    TADDomain entry;
    ASSERT_EQ(FindADDomain("one.test", entry), 0);
    EXPECT_TRUE(SyncADDomain(0));

    int code = -1;
    EXPECT_EQ(Display("ann@one.test", &code),
              "ann@one.test\nu_name: Ann Lee\nu_authmode: 2\nu_authmodevalue: " + server.URL() +
                  ";ann@corp.one.test\n\n");
    EXPECT_EQ(code, 0);
    const std::string old = Display("old@one.test", &code);
    EXPECT_NE(code, 0) << "the account the directory does not hold is gone: " << old;
}

}  // namespace
}  // namespace corvane
