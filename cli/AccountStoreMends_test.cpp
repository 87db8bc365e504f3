// mailadm on the account store: a storage conversion leaves the
// installation on the store the accounts went to, account masks match
// without regard to case, and a damaged users.cfg is told to the user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/testing/MailAdmCommandFixtures.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "store/AccountRecord.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MailAdmRun;

// Runs mailadm commands on one installation and checks both the text they print and the bytes that
// users.cfg holds afterwards. SetUp makes example.com, the domain into which Create puts its
// accounts. Tests that need SQL storage first create the account tables and then switch the
// storage, because the conversion has nowhere to write without them.
class AccountStoreMendsTest : public testing::MailAdmLocalFixture {
  protected:
    void SetUp() override { ASSERT_EQ(Run({"create", "domain", "example.com"}).exitCode, 0); }
    // The whole output is compared, so an extra warning line fails too. A failed ASSERT leaves
    // only this helper; the calling test runs on.
    void Create(const std::string& address) {
        const MailAdmRun run = Run({"create", "account", address, "u_password", "Pass-word-1"});
        ASSERT_EQ(run.output, "Account " + address + " created.\n") << run.errors;
    }
};

TEST_F(AccountStoreMendsTest, AfterAConversionNewAccountsGoToTheTargetStoreAndSurviveTheWayBack) {
    Create("first@example.com");
    ASSERT_EQ(Run({"create", "tables", "0", "accounts.db;;;;7;3"}).exitCode, 0);
    ASSERT_EQ(Run({"set", "storage", "1"}).output, "Storage conversion finished.\n");
    // Created after the conversion: it goes into the database.
    Create("second@example.com");
    // The second account was made while the database was the store, so it reaches users.cfg only
    // if this conversion writes it there.
    ASSERT_EQ(Run({"set", "storage", "0"}).output, "Storage conversion finished.\n");
    for (const char* address : {"first@example.com", "second@example.com"}) {
        const MailAdmRun shown = Run({"display", "account", address, "u_alias"});
        EXPECT_EQ(shown.exitCode, 0) << address;
        EXPECT_NE(shown.output, "") << address;
        EXPECT_EQ(shown.output.find("not found"), std::string::npos) << shown.output;
    }
    // The file is a plain row of fixed-size records, so its size proves that neither account was
    // lost or doubled.
    EXPECT_EQ(testing::ReadRaw(inst_.File("config/example.com/users.cfg")).size(),
              2 * sizeof(TUserSetting));
}

TEST_F(AccountStoreMendsTest, AccountMasksMatchWithoutRegardToCase) {
    Create("admin@example.com");
    Create("other@example.com");
    const MailAdmRun lower = Run({"display", "account", "ad*@example.com", "u_alias"});
    // Without this check, masks that match nothing would compare equal to an empty listing.
    ASSERT_NE(lower.output, "");
    // The '?' stands for the m of admin, and the last mask's '*' matches no characters at all.
    for (const char* mask : {"AD*@example.com", "aD?In@example.com", "ADMIN*@example.com"}) {
        SCOPED_TRACE(mask);
        EXPECT_EQ(Run({"display", "account", mask, "u_alias"}).output, lower.output);
    }
    EXPECT_EQ(Run({"delete", "account", "AD*@example.com"}).output,
              "Account admin@example.com deleted.\n");
    EXPECT_EQ(Run({"display", "account", "*@example.com", "u_alias"}).output.find("admin"),
              std::string::npos);
}

// A mask delete in SQL storage removes what the mask matches and nothing
// else: the first alias or the whole list (a '?' or '*' may stand for a
// ';'), in any letter case, in the mask's domain only; the accounts that
// share the prefix without matching stay.
TEST_F(AccountStoreMendsTest, SQLMaskDeletesRemoveTheMatchesAlone) {
    ASSERT_EQ(Run({"create", "domain", "other.test"}).exitCode, 0);
    ASSERT_EQ(Run({"create", "tables", "0", "accounts.db;;;;7;3"}).exitCode, 0);
    ASSERT_EQ(Run({"set", "storage", "1"}).output, "Storage conversion finished.\n");
    const std::string csv = inst_.File("accounts.csv");
    // The second column is the alias list: user1 gets "user1;0" and mix gets "mix;user150". The
    // user100 of other.test shows whether a mask stays in its domain.
    testing::WriteRaw(csv,
                      "user100@example.com,user100\nuser110@example.com,User110\n"
                      "user1000@example.com,user1000\nuser1@example.com,user1;0\n"
                      "mix@example.com,mix;user150\nuser100@other.test,user100\n");
    const std::string all =
        "user100@example.com,\nuser110@example.com,\nuser1000@example.com,\nuser1@example."
        "com,\nmix@example.com,\nuser100@other.test,\n";
    struct Case {
        const char* Mask;
        std::vector<const char*> Deleted;
    };
    // For user1?0 the '?' takes the 0 of user100, the 1 of user110 and the ';' of "user1;0", while
    // user1000 is one character too long. user15? deletes nothing, since user150 is only the
    // second alias of mix. Deleted is in the order in which the messages are expected.
    const Case cases[] = {
        {"user1?0@example.com", {"user100", "user110", "user1"}},
        {"USER1?0@Example.com", {"user100", "user110", "user1"}},
        {"user1*0@example.com", {"user100", "user110", "user1000", "user1"}},
        {"user15?@example.com", {}},
        {"mix;*@example.com", {"mix"}},
        {"*;user150@example.com", {"mix"}},
        {"?ser1??0@example.com", {"user1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mask);
        // Each round ends by deleting every account, so the import restores the full set and the
        // export proves it.
        ASSERT_EQ(Run({"-q", "import", "account", csv, "u_alias"}).exitCode, 0);
        ASSERT_EQ(Run({"-q", "export", "account", "*@*"}).output, all);
        const MailAdmRun run = Run({"delete", "account", c.Mask});
        std::string deleted;
        std::string left = all;
        for (const char* alias : c.Deleted) {
            const std::string address = std::string(alias) + "@example.com";
            deleted += "Account " + address + " deleted.\n";
            // The 2 covers the comma and line feed after the address. An alias missing from the
            // list would make erase throw.
            left.erase(left.find(address + ",\n"), address.size() + 2);
        }
        EXPECT_EQ(run.output, deleted) << run.errors;
        EXPECT_EQ(Run({"-q", "export", "account", "*@*"}).output, left);
        Run({"-q", "delete", "account", "*@*"});
    }
}

TEST_F(AccountStoreMendsTest, ADamagedUsersFileIsToldAndKeptAsItIs) {
    std::string csv;
    for (int i = 0; i < 20; ++i) csv += "u" + std::to_string(i) + "@example.com,Pass-word-1\n";
    testing::WriteRaw(inst_.File("accounts.csv"), csv);
    ASSERT_EQ(Run({"-q", "import", "account", inst_.File("accounts.csv"), "u_password"}).exitCode,
              0);
    const std::string file = inst_.File("config/example.com/users.cfg");
    std::string bytes = testing::ReadRaw(file);
    // The bytes go in 100 bytes past the start of record 7: records 0 to 6 keep their places, and
    // all that follows the insertion shifts by 123.
    bytes.insert(7 * sizeof(TUserSetting) + 100, std::string(123, 'x'));
    testing::WriteRaw(file, bytes);

    const MailAdmRun shown = Run({"display", "account", "*@example.com", "u_alias"});
    EXPECT_NE(shown.output.find("The account file " + file + " is damaged"), std::string::npos)
        << shown.output;
    EXPECT_EQ(shown.exitCode, 3);
    const MailAdmRun created = Run({"create", "account", "new@example.com"});
    EXPECT_NE(created.output.find("Account new@example.com save problem."), std::string::npos)
        << created.output;
    // The refused create must neither append its record nor rewrite the damaged ones.
    EXPECT_EQ(testing::ReadRaw(file), bytes);
}

}  // namespace
}  // namespace corvane
