// The domain rows on an SQLite account database: the list with its
// primary domain, the settings columns, rename, delete, the primary role
// and the rename inside the sender database.
#include "store/DomainRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "store/AccountRows.h"
#include "store/DBRoutineTable.h"
#include "store/SQLAccountTables.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/SQLStoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"

namespace corvane {
namespace {

using testing::MakeDomainConfig;
using testing::MakeUser;

// Runs each test on freshly created account tables. The alias-table probe and the mark that the
// list came from the database outlive a single test, so both are put back here rather than left to
// the next test.
class DomainRowsTest : public testing::SQLStoreTest {
  protected:
    void SetUp() override {
        SQLStoreTest::SetUp();
        RearmAliasesTableProbe();
        ASSERT_TRUE(DBCreateAccountTables());
    }
    void TearDown() override {
        RearmAliasesTableProbe();
        ResetDomainListLoadedFromDB();
        SQLStoreTest::TearDown();
    }
    // Turns each row into its name, with a "*" added when HasBoundAddress is set, so that one
    // comparison checks both the order and the bound mark.
    static std::vector<std::string> Names(const std::vector<TDomainListRow>& rows) {
        std::vector<std::string> out;
        for (const TDomainListRow& r : rows) out.push_back(r.Name + (r.HasBoundAddress ? "*" : ""));
        return out;
    }
};

TEST_F(DomainRowsTest, ThePrimaryComesFirstAndTheRestInTableOrder) {
    // The primary row stands third among the ids, and the missing address appears once as '' and
    // once as NULL; both must read as not bound.
    ASSERT_EQ(Shell("INSERT INTO Domains (D_ID, D_Domain, D_IP) VALUES "
                    "(-2,'a.test',''),(-1,'b.test','10.0.0.2'),(1,'c.test','10.0.0.1'),"
                    "(3,'d.test',NULL);"),
              "");
    std::vector<TDomainListRow> rows;
    ResetDomainListLoadedFromDB();
    ASSERT_TRUE(DBLoadDomainList(rows));
    EXPECT_TRUE(DomainListLoadedFromDB());
    // In table order the rows are a, b, c, d. Exchanging c with the first row gives c, b, a, d;
    // moving c to the front would have given c, a, b, d.
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"c.test*", "b.test*", "a.test", "d.test"}));
    EXPECT_EQ(DBGetDomainCount(), 4);

    // With c.test at 9 the expected order follows the ids -2, -1, 3, 9. The vector still holds the
    // four rows of the first load, so the call must replace them, not append to them.
    ASSERT_EQ(Shell("UPDATE Domains SET D_ID = 9 WHERE D_ID = 1;"), "");
    ASSERT_TRUE(DBLoadDomainList(rows));
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"a.test", "b.test*", "d.test", "c.test*"}))
        << "without a primary row nothing moves";
}

TEST_F(DomainRowsTest, AddedDomainsGetIdsAndTheirSettingsOnceSaved) {
    ASSERT_TRUE(DBAddDomain("First.TEST", ""));
    ASSERT_TRUE(DBAddDomain("second.test", "192.0.2.7"));
    // D_Set is still NULL after the insert, and this is what makes the load below return false
    // although the row exists.
    EXPECT_EQ(
        Shell("SELECT D_ID, D_Domain, D_IP, ifnull(D_Set,'null') FROM Domains ORDER BY D_ID;"),
        "1|first.test||null\n2|second.test|192.0.2.7|null\n");

    TDomainConfig config = MakeDomainConfig(dtAlias);
    // Both kinds of quote have to pass through the SQL quoting on the way in and come back
    // unchanged.
    config.D_Description = "It's \"quoted\"";
    EXPECT_FALSE(DBLoadDomainConfig("first.test", config)) << "never saved";
    EXPECT_EQ(config.D_Description, "It's \"quoted\"") << "left as it was";

    // The value is above 2,147,483,647, so it would not survive a signed 32-bit conversion on the
    // way to or from the column.
    config.D_DiskQuota = 4000000000u;
    config.D_OtherAccess = doaSIP | doaWebDAV;
    config.D_AccountNumber = 65535;
    config.D_DomainValue = "target.test";
    config.D_PostMaster = "postmaster;abuse";
    config.D_AdminEmail = "admin@first.test";
    config.D_UnknownUsersType = 2;
    config.D_UnknownForwardTo = "catch@first.test";
    config.D_VerifyType = 3;
    config.D_IM = 1;
    config.D_DisableLogin = 1;
    config.D_UserMailbox = 1024;
    config.D_UserMsg = -1;
    config.D_InfoToAdmin = 1;
    config.D_Expires = 1;
    config.D_ExpiresOn = 45000.0;
    config.D_NotifyBeforeExpires = 14;
    config.D_Hostname = "mail.first.test";
    config.D_Folderpath = "/srv/mail/first";
    config.D_VolumeLimit = 123456;
    config.D_NumberLimit = 789;
    config.D_Flags = dfNoDesktop;
    ASSERT_TRUE(DBSaveDomainConfig("FIRST.test", config));
    TDomainConfig loaded = MakeDomainConfig();
    ASSERT_TRUE(DBLoadDomainConfig("first.test", loaded));
    // The comparison covers the raw bytes of the whole record, including what the fields leave
    // unused. A field that is set above but has no column of its own would show up here as a
    // difference.
    EXPECT_EQ(std::memcmp(&loaded, &config, sizeof config), 0) << "every field comes back";

    EXPECT_FALSE(DBSaveDomainConfig("unknown.test", config)) << "no row was updated";
    // The failed save must not have inserted a row for the unknown name either.
    EXPECT_EQ(DBGetDomainCount(), 2);
}

TEST_F(DomainRowsTest, RenameMovesAccountsAndAliasesAndDeleteRemovesThem) {
    ASSERT_TRUE(DBAddDomain("old.test", ""));
    ASSERT_TRUE(DBAddDomain("keep.test", ""));
    TUserSetting s = MakeUser("john;jd");
    std::int32_t id = -1;
    ASSERT_TRUE(DBSaveAccount("old.test", s, id));
    s = MakeUser("mary");
    // The id goes back to -1 so that mary is not saved under an id left over from john's save.
    id = -1;
    ASSERT_TRUE(DBSaveAccount("keep.test", s, id));

    // The old name is given in another case than the stored one and must still match; the new one
    // must be stored in lower case.
    EXPECT_TRUE(DBRenameDomain("OLD.test", "New.TEST"));
    EXPECT_EQ(Shell("SELECT D_Domain FROM Domains ORDER BY D_ID;"), "new.test\nkeep.test\n");
    // DISTINCT folds john's alias rows into one line, so an alias left behind under old.test would
    // appear as a second line.
    EXPECT_EQ(Shell("SELECT DISTINCT A_Domain FROM Aliases WHERE A_UserID = 1;"), "new.test\n");
    TUserSetting found;
    // The lookup uses the second alias, which needs the Aliases and Users rows to agree on the new
    // domain.
    EXPECT_TRUE(DBFindAccount("jd@new.test", found));
    EXPECT_TRUE(DBRenameDomain("nothing.test", "other.test")) << "no row matched";

    EXPECT_TRUE(DBDeleteDomain("new.test"));
    // What remains is keep.test, its account mary and her one alias, hence 1 in each table.
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Domains; SELECT COUNT(*) FROM Users;"
                    "SELECT COUNT(*) FROM Aliases;"),
              "1\n1\n1\n");
    // The value holds a quote and a complete further statement. It has to reach D_IP as plain
    // text, character for character, and leave the Users table in place.
    EXPECT_TRUE(DBSetDomainIP("keep.test", "10.0.0.1'); DROP TABLE Users; --"));
    EXPECT_EQ(Shell("SELECT D_IP FROM Domains;"), "10.0.0.1'); DROP TABLE Users; --\n");
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Users;"), "1\n");
}

TEST_F(DomainRowsTest, ThePrimaryRoleMovesOnlyToAnExistingDomain) {
    // The domains are entered both in memory and as rows, in the same order, so a later difference
    // in the list can only come from the reload.
    inst_.AddDomains({"one.test", "two.test", "three.test"});
    for (const char* d : {"one.test", "two.test", "three.test"}) ASSERT_TRUE(DBAddDomain(d, ""));
    MailServer().Config.C_System_Storage_Accounts_ODBCConnString = Conn();
    InstallDBRoutineTable();
    // In SQL storage the list rebuild inside DBSetDomainOrder reads the Domains rows, which the
    // check of GetDomainName(0) relies on. The mode is switched on only after the connection
    // string and the routines are in place.
    MailServer().Config.C_System_Storage_Accounts_StorageMode = dbDB;

    EXPECT_TRUE(DBSetDomainOrder("ONE.test", "one.test")) << "the same name changes nothing";
    EXPECT_FALSE(DBSetDomainOrder("unknown.test", "one.test"));
    EXPECT_EQ(Shell("SELECT D_ID, D_Domain FROM Domains ORDER BY D_ID;"),
              "1|one.test\n2|two.test\n3|three.test\n")
        << "an unknown new primary leaves every id as it was";

    // The two ids are exchanged: three.test goes from 3 to 1 and one.test takes the 3, while
    // two.test keeps its 2.
    EXPECT_TRUE(DBSetDomainOrder("three.test", "one.test"));
    EXPECT_EQ(Shell("SELECT D_ID, D_Domain FROM Domains ORDER BY D_ID;"),
              "1|three.test\n2|two.test\n3|one.test\n");
    EXPECT_EQ(GetDomainName(0), "three.test") << "the list was loaded again";
    // The mode goes back first, so SQL storage is not selected while the routines are being
    // removed.
    MailServer().Config.C_System_Storage_Accounts_StorageMode = dbStandard;
    RemoveDBRoutineTable();
}

TEST_F(DomainRowsTest, SenderOwnersFollowTheDomain) {
    const std::string senders = "antispam.db;;;;;3";
    ASSERT_TRUE(DBCreateSenderTables(senders));
    const std::string file = inst_.Root() + "antispam.db";
    // Error output is merged into the result, so a failing statement returns text and breaks the
    // comparison with the expected output.
    auto shell = [&](const std::string& sql) {
        return testing::ToolOutput("sqlite3 " + testing::ShellQuote(file) + " " +
                                   testing::ShellQuote(sql) + " 2>&1");
    };
    // The rows cover a mailbox owner, a domain-wide entry whose owner is the domain name itself,
    // and an entry of another domain that must stay untouched.
    ASSERT_EQ(shell("INSERT INTO Senders (SndEmail, SndOwner, SndDomain) VALUES "
                    "('a@x.test','john@old.test','old.test'),('b@x.test','old.test','old.test'),"
                    "('c@x.test','mary@other.test','other.test');"),
              "");
    EXPECT_TRUE(DBRenameSenderDomain(senders, "old.test", "new.test"));
    EXPECT_EQ(shell("SELECT SndOwner, SndDomain FROM Senders ORDER BY SndEmail;"),
              "john@new.test|new.test\nnew.test|new.test\nmary@other.test|other.test\n");
}

}  // namespace
}  // namespace corvane
