// The local directory kept by the mailadm program: with the directory
// synchronisation switched on, users that mailadm creates, changes and
// deletes show up, change and disappear in a real slapd, as ldapsearch
// sees them; groups leave the directory alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SlapdInstance.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

TEST(LocalDirectoryInstallationTest, MailadmAccountChangesReachTheDirectory) {
    if (::access(testing::kSlapdPath, X_OK) != 0) GTEST_SKIP() << "slapd not installed";
    const testing::SlapdInstance server;
    ASSERT_TRUE(server.Running()) << server.Why();
    const std::string people = "ou=people," + std::string(testing::kSlapdBase);
    const auto find = [&](const std::string& filter) {
        Strings lines;
        for (std::string& line :
             testing::OutputLines(server.Search(people, "one", filter, "cn sn givenName mail")))
            if (!line.empty()) lines.push_back(std::move(line));
        return lines;
    };

    const testing::MailAdmInstallation inst("mail.example.org");
    const auto run = [&](const Strings& words) {
        const testing::MailAdmRun r = inst.Run(words);
        EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    };
    run({"modify", "system", "c_accounts_global_ldap_synchronize", "1",
         "c_accounts_global_ldap_host", server.URL(), "c_accounts_global_ldap_base", people,
         "c_accounts_global_ldap_user", testing::kSlapdAdmin, "c_accounts_global_ldap_pass",
         testing::kSlapdPassword});
    run({"create", "domain", "example.org"});
    run({"create", "account", "john@example.org", "u_name", "John Paul Smith", "u_alias",
         "john;jps"});
    EXPECT_EQ(find("(mail=jps@example.org)"),
              (Strings{"dn: cn=John Paul Smith+mail=john@example.org," + people,
                       "cn: John Paul Smith", "sn: Paul Smith", "givenName: John",
                       "mail: john@example.org", "mail: jps@example.org"}));

    run({"modify", "account", "john@example.org", "u_name", "John Smith"});
    EXPECT_EQ(
        find("(mail=john@example.org)"),
        (Strings{"dn: cn=John Smith+mail=john@example.org," + people, "cn: John Smith", "sn: Smith",
                 "givenName: John", "mail: john@example.org", "mail: jps@example.org"}));

    run({"create", "account", "team@example.org", "u_type", "7", "u_name", "Team"});
    EXPECT_EQ(find("(mail=team@example.org)"), Strings{});

    run({"delete", "account", "john@example.org"});
    EXPECT_EQ(find("(mail=john@example.org)"), Strings{});
}

}  // namespace
}  // namespace corvane
