#include "store/DBRoutineTable.h"

#include <gtest/gtest.h>

#include "core/LogUnit.h"
#include "core/SettingsUnit.h"
#include "db/DBInterface.h"
#include "platform/os/OSLayer.h"
#include "store/SQLAccountTables.h"
#include "store/testing/SQLStoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"

namespace corvane {
namespace {

class DBRoutineTableTest : public testing::SQLStoreTest {
  protected:
    void TearDown() override {
        RemoveDBRoutineTable();
        SQLStoreTest::TearDown();
    }

    // Whether the pooled connection of slot 0 is still the one that made
    // the temporary table.
    bool SameSlotConnection() {
        TPooledDBQuery q(AcquireAccountDBQuery());
        if (!q) return false;
        try {
            q->SQL().Clear();
            q->SQL().Add("SELECT COUNT(*) FROM temp.marker");
            q->Open();
            return true;
        } catch (...) {
            return false;
        }
    }
    void MarkSlotConnection() {
        TPooledDBQuery q(AcquireAccountDBQuery());
        ASSERT_TRUE(q);
        q->SQL().Clear();
        q->SQL().Add("CREATE TEMP TABLE marker (a INTEGER)");
        q->Execute(false);
    }
};

TEST_F(DBRoutineTableTest, EntriesByNumber) {
    EXPECT_EQ(DBRoutineName(0), "DBGetLastError");
    EXPECT_EQ(DBRoutineName(7), "DBSaveAccount");
    EXPECT_EQ(DBRoutineName(34), "DBWriteLogRow");
    EXPECT_EQ(DBRoutineName(46), "DBUpgradeSchema");
    EXPECT_EQ(DBRoutineName(58), "DBRenameSenderDomain");
    EXPECT_EQ(DBRoutineName(-1), "");
    EXPECT_EQ(DBRoutineName(59), "");
    // Every entry is filled.
    const auto* raw = reinterpret_cast<void (*const*)()>(&DBRoutines());
    for (std::int32_t i = 0; i < kDBRoutineCount; ++i)
        EXPECT_NE(raw[i], nullptr) << DBRoutineName(i);
    EXPECT_NE(DBMigrateRoutine(), nullptr);
}

TEST_F(DBRoutineTableTest, ReleaseClosesThePoolOnceAndOnlyWhenLoaded) {
    ReleaseDBRoutineTable();
    ASSERT_FALSE(DBRoutineTableLoaded());
    MarkSlotConnection();
    ReleaseDBRoutineTable();
    EXPECT_TRUE(SameSlotConnection()) << "releasing an unloaded table does nothing";

    EXPECT_TRUE(LoadDBRoutineTable());
    EXPECT_TRUE(LoadDBRoutineTable());
    EXPECT_TRUE(DBRoutineTableLoaded());
    ReleaseDBRoutineTable();
    EXPECT_FALSE(DBRoutineTableLoaded());
    EXPECT_FALSE(SameSlotConnection()) << "the pooled connection was closed";
    // The entries still work after a release: the pool starts again.
    EXPECT_TRUE(DBRoutines().DBTestConnection(Conn()));
}

TEST_F(DBRoutineTableTest, InstalledLayerStartsWithTheSettings) {
    TMailServer& m = MailServer();
    m.Config.C_System_Storage_Accounts_ODBCConnString = "other.db;;;;;3";
    InstallDBRoutineTable();
    InstallDBRoutineTable();
    ASSERT_TRUE(EnsureDatabaseLoaded(false));
    EXPECT_TRUE(DBRoutineTableLoaded());
    std::string connection;
    DBRoutines().DBGetDefaultConnection(connection);
    EXPECT_EQ(connection, "other.db;;;;;3");
    EXPECT_EQ(DBGetInstallFolder(), InstallFolder());
    EXPECT_TRUE(AccountStoreDatabase().FindAccount.IsSet());

    // In SQL storage the account store now asks the routine table.
    m.Config.C_System_Storage_Accounts_StorageMode = dbDB;
    ASSERT_TRUE(DBCreateAccountTables());
    TUserSetting s;
    s.Aliases = "row";
    std::int32_t id = -1;
    ASSERT_TRUE(AccountStoreDatabase().SaveAccount.CallOr(false, "x.test", s, id));
    EXPECT_EQ(GetAccountCount("x.test"), 1);
    m.Config.C_System_Storage_Accounts_StorageMode = dbStandard;
}

TEST_F(DBRoutineTableTest, CentralLogWritesRowsThroughTheTable) {
    TMailServer& m = MailServer();
    m.Config.C_System_Storage_Accounts_ODBCConnString = Conn();
    InstallDBRoutineTable();
    ASSERT_TRUE(EnsureDatabaseLoaded(false));
    ASSERT_TRUE(DBCreateLogTable());
    m.Config.C_System_Logging_General_ODBCLogConn = Conn();
    m.Config.C_System_Logging_General_EnableODBCLog = 1;
    WriteLog(0x1A2B, ltError, "SYSTEM", "first line\nsecond line", 1);
    m.Config.C_System_Logging_General_EnableODBCLog = 0;
    EXPECT_EQ(Shell("SELECT L_Type, L_Level, L_Who, L_ThreadID, L_Value FROM Logs;"),
              "ERROR|1|SYSTEM|1A2B|first line\n");
    EXPECT_EQ(Shell("SELECT length(L_TimeString) FROM Logs;"), "19\n");
}

}  // namespace
}  // namespace corvane
