/*
 * Runs the table functions against SQLite databases and compares what the database stored with
 * texts written out by hand. Creates and drops are repeated on purpose, since the result has to
 * turn false once the tables exist or are gone. The steps inside a test build on the ones before
 * them, so their order matters.
 */
#include "store/SQLAccountTables.h"

#include <gtest/gtest.h>

#include "store/testing/SQLStoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"

namespace corvane {
namespace {

// The schema as it must be stored, written out here independently of the
// code's own texts.
const char kExpectedSchema[] =
    "CREATE TABLE Users (U_Type INTEGER, U_ID INTEGER NOT NULL, U_Alias VARCHAR(255), U_Domain "
    "VARCHAR(95), U_AntiSpamIndex INTEGER, U_Name VARCHAR(127), U_Mailbox VARCHAR(127), "
    "U_AccountDisabled VARCHAR(1), U_AccountValid VARCHAR(1), U_AccountValidTill INTEGER, "
    "U_AllowRemote VARCHAR(1), U_ValidityReport VARCHAR(1), U_ValidityReportDays INTEGER, "
    "U_AuthMode VARCHAR(1), U_AccountType VARCHAR(1), U_IMAPMailbox VARCHAR(63), "
    "U_DontShowMessagesSize INTEGER, U_AVScan INTEGER, U_AnyPassword VARCHAR(1), U_ETRN "
    "VARCHAR(1), U_DeleteExpire VARCHAR(1), U_NULL VARCHAR(1), U_Password VARCHAR(63), "
    "U_AuthModeValue VARCHAR(127), U_IASCustom INTEGER, U_DomainAdmin VARCHAR(1), U_MailboxPath "
    "VARCHAR(127), U_Admin VARCHAR(1), U_MaxBox VARCHAR(1), U_MaxBoxSize INTEGER, "
    "U_RespondOnlyIfToMe VARCHAR(1), U_Respond INTEGER, U_ServicesAccess INTEGER, "
    "U_UseRemoteAddress VARCHAR(1), U_ForwardTo VARCHAR(255), U_RespondWith VARCHAR(127), U_MailIn "
    "VARCHAR(127), U_MailOut VARCHAR(127), U_ValidReport VARCHAR(127), U_DeleteOlder VARCHAR(1), "
    "U_DeleteOlderDays INTEGER, U_ForwardOlder VARCHAR(1), U_ForwardOlderDays INTEGER, "
    "U_ForceFromAddress VARCHAR(255), U_ForwardOlderTo VARCHAR(127), U_RemoteAddress VARCHAR(127), "
    "U_NoMailList VARCHAR(1), U_NumberSendLimit INTEGER, U_MegabyteSendLimit INTEGER, PRIMARY KEY "
    "(U_ID));\n"
    "CREATE TABLE Domains (D_ID INTEGER NOT NULL, D_Domain VARCHAR(95), D_IP VARCHAR(16),D_Set "
    "VARCHAR(1), D_Description VARCHAR(56), D_DiskQuota INTEGER, D_OtherAccess INTEGER, D_Flags "
    "INTEGER, D_AccountNumber INTEGER, D_DomainType INTEGER, D_DomainTo VARCHAR(63), D_PostMaster "
    "VARCHAR(127), D_AdminEmail VARCHAR(127), D_UnknownUsersForward INTEGER, "
    "D_UnknownUsersForwardTo VARCHAR(127), D_IM VARCHAR(1), D_Calendar VARCHAR(1), "
    "D_ChallengeResponse VARCHAR(1), D_MIAS VARCHAR(1), D_DisableAllUsers VARCHAR(1), "
    "D_UserMailbox INTEGER, D_UserMB INTEGER, D_UserNumber INTEGER, D_UserMsg INTEGER, "
    "D_InfoToAdmin VARCHAR(1), D_NumberLimit INTEGER, D_VolumeLimit INTEGER,D_Expires VARCHAR(1), "
    "D_ExpiresOn INTEGER, D_Notify VARCHAR(1), D_NotifyBefore INTEGER, D_DeleteExpired VARCHAR(1), "
    "D_Hostname VARCHAR(63), D_FolderPath VARCHAR(63), D_VerifyType VARCHAR(1),PRIMARY KEY "
    "(D_ID));\n"
    "CREATE TABLE Aliases (A_Alias VARCHAR(63), A_Domain VARCHAR(95), A_UserID INTEGER NOT NULL);\n"
    "CREATE INDEX ddomain ON Domains (D_Domain);\n"
    "CREATE INDEX umailboxtype ON Users (U_Mailbox, U_Type);\n"
    "CREATE INDEX unametype ON Users (U_Name, U_Type);\n"
    "CREATE INDEX udomain ON Users (U_Domain);\n"
    "CREATE INDEX udomaintype ON Users (U_Domain, U_Type);\n"
    "CREATE INDEX umailboxpassword ON Users (U_Mailbox, U_Password);\n"
    "CREATE INDEX aalias ON Aliases (A_Alias);\n"
    "CREATE INDEX adomain ON Aliases (A_Domain);\n";

using SQLAccountTablesTest = testing::SQLStoreTest;

TEST_F(SQLAccountTablesTest, CreatesExactlyTheStoredSchemaOnce) {
    // ASSERT ends the test here on failure, as the later checks need the tables.
    ASSERT_TRUE(DBCreateAccountTables());
    // SQLite keeps the column list as it was written, so even the missing space in
    // "VARCHAR(16),D_Set" must match. The order counts too: three tables, then eight indexes.
    EXPECT_EQ(Shell(".schema"), kExpectedSchema);

    // This row shows that a second run leaves existing data alone; it is read back at the end of
    // the test.
    Shell("INSERT INTO Users (U_ID, U_Alias) VALUES (1, 'kept');");
    // Made after the first run, so the count belongs to the second run alone. Three tables and
    // eight indexes give 11 lines; a runner that stopped at the first failure would give 1.
    testing::ErrorLogTap tap;
    EXPECT_FALSE(DBCreateAccountTables());
    // Every one of the eleven statements was tried and refused.
    EXPECT_EQ(tap.With("DB lib ").size(), 11u);
    EXPECT_EQ(Shell(".schema"), kExpectedSchema);
    EXPECT_EQ(Shell("SELECT U_Alias FROM Users;"), "kept\n");
}

// Logs is made and dropped by its own functions, so dropping the account tables must leave it
// standing.
TEST_F(SQLAccountTablesTest, DropsAndLogTable) {
    // On an empty database the three DROP statements fail, which has to come back as false and not
    // as an exception.
    EXPECT_FALSE(DBDropAccountTables()) << "nothing to drop";
    ASSERT_TRUE(DBCreateAccountTables());
    ASSERT_TRUE(DBCreateLogTable());
    // The table exists by now, so a plain CREATE TABLE is refused.
    EXPECT_FALSE(DBCreateLogTable());
    EXPECT_EQ(Shell(".schema Logs"),
              "CREATE TABLE Logs (L_Type VARCHAR(16), L_Level INTEGER, L_ServerID VARCHAR(2), "
              "L_Who VARCHAR(32), L_ThreadID VARCHAR(12), L_TimeString VARCHAR(40), "
              "L_Value VARCHAR(255));\n");
    // SQLite removes the indexes of a table together with it, so three DROP statements clear all
    // that DBCreateAccountTables made.
    EXPECT_TRUE(DBDropAccountTables());
    EXPECT_EQ(Shell(".tables"), "Logs\n");
    // The first drop finds the table and the second does not, so the pair shows both results.
    EXPECT_TRUE(DBDropLogTable());
    EXPECT_FALSE(DBDropLogTable());
}

// The sender functions take their connection string with each call and must not fall back on the
// default connection.
TEST_F(SQLAccountTablesTest, SenderTablesOnTheirOwnConnection) {
    // The part before the first ';' is the database file, the same path that is opened below under
    // the instance root.
    const std::string spam = "spam/antispam.db;;;;7;3";
    ASSERT_TRUE(DBCreateSenderTables(spam));
    // Shell looks at the account database, so this file needs its own sqlite3 call.
    const std::string schema = testing::ToolOutput(
        "sqlite3 " + testing::ShellQuote(inst_.Root() + "spam/antispam.db") + " .schema");
    EXPECT_EQ(schema,
              "CREATE TABLE Senders (SndEmail VARCHAR(127), SndAuthorized VARCHAR(1), "
              "SndCreatedOn INTEGER, SndCreatedAt INTEGER, SndFolder VARCHAR(60), SndOwner "
              "VARCHAR(127), SndDomain VARCHAR(127), SndSubject VARCHAR(127), SndIP VARCHAR(31), "
              "SndWord VARCHAR(31));\n"
              "CREATE TABLE IPs (ipAddress VARCHAR(127), ipEmail VARCHAR(127), ipAuthorized "
              "VARCHAR(1), ipCreationDate INTEGER, ipCreationTime INTEGER);\n"
              "CREATE INDEX iSndDomain ON Senders (SndDomain);\n"
              "CREATE INDEX iSndEmail ON Senders (SndEmail);\n"
              "CREATE INDEX iSndFolder ON Senders (SndFolder);\n"
              "CREATE INDEX iSndOwner ON Senders (SndOwner);\n"
              "CREATE INDEX iSndCreatedOn ON Senders (SndCreatedOn);\n"
              "CREATE INDEX iipAddressEmail ON IPs (ipAddress, ipEmail);\n"
              "CREATE INDEX iipAuthorizedCreationDate ON IPs (ipAuthorized, ipCreationDate);\n");
    EXPECT_EQ(Shell(".tables"), "") << "the account database is not touched";
    // The tables and indexes exist, so the statements are refused. The refusal leaves the tables
    // in place, as the successful drop on the next line shows.
    EXPECT_FALSE(DBCreateSenderTables(spam));
    EXPECT_TRUE(DBDropSenderTables(spam));
    EXPECT_FALSE(DBDropSenderTables(spam));
}

}  // namespace
}  // namespace corvane
