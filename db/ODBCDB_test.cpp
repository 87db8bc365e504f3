/*
 * Exercises the ODBC classes against a real driver manager, from return-code handling up to pooled
 * connections. The first two tests need no data source; the fixture tests connect to a SQLite one
 * and are skipped when its driver is missing, and the last also needs a MariaDB server. Most drive
 * a query directly on the fixture's connection, while some go through the connection and pool
 * layers above it. The loader's name list is shared by the whole process, so a test that changes
 * it must put it back.
 */
#include "db/ODBCDB.h"

#include <gtest/gtest.h>

#include <string>

#include "core/GlobalLocks.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "testsupport/DBBackendCases.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

// The handle is null, so there are no diagnostic records to read and the text falls back to the
// bare code. Code 100 raises here too: accepting it for a statement that changed no rows is up to
// the caller.
TEST(ODBCErrorTest, ReturnCodesOtherThanSuccessRaise) {
    struct Case {
        std::int16_t code;
        const char* message;  // nullptr: no exception
    };
    const Case cases[] = {
        {0, nullptr},              // SQL_SUCCESS
        {1, nullptr},              // SQL_SUCCESS_WITH_INFO counts as success
        {-1, "ODBC Error: -1"},    // an error without diagnostics to read
        {-2, "ODBC Error: -2"},    // SQL_INVALID_HANDLE
        {99, "ODBC Error: 99"},    // SQL_NEED_DATA
        {100, "ODBC Error: 100"},  // SQL_NO_DATA where data was expected
    };
    for (const Case& c : cases) {
        if (!c.message) {
            EXPECT_NO_THROW(RaiseODBCError(ohtStatement, nullptr, c.code)) << c.code;
            continue;
        }
        try {
            RaiseODBCError(ohtStatement, nullptr, c.code);
            // Records a failure without throwing, so the loop still checks the remaining codes.
            ADD_FAILURE() << c.code;
        } catch (const EODBCException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(ODBCLibraryTest, AMissingDriverManagerFailsTheConnectCleanly) {
    // Replacing the names also releases a library that is already loaded; otherwise the connect
    // below would use it and succeed.
    SetODBCLibraryNames({"libcorvane-no-such-odbc.so"});
    TODBCDatabase db;
    db.SetDataSource("anything");
    try {
        db.ODBCConnect();
        ADD_FAILURE() << "connected without a driver manager";
    } catch (const EODBCExpress& e) {
        // The text names libodbc.so although another name was tried: it is fixed, not built from
        // the list.
        EXPECT_EQ(e.Message(), "Error Loading Library: libodbc.so");
        // EODBCExpress is a dataset error, so a connection tests its text.
        EXPECT_NE(dynamic_cast<const EDatabaseError*>(&e), nullptr);
    }
    EXPECT_FALSE(db.Connected());
    TODBCQuery q(&db);
    q.SQL().Add("SELECT 1");
    EXPECT_THROW(q.ODBCOpen(), EODBCExpress);
    // An empty list brings back the built-in names. Without this, later tests in the same process
    // could not connect. The load after it also shows that an earlier failure is not remembered.
    SetODBCLibraryNames({});
    EXPECT_TRUE(LoadODBCLibrary());
}

// Gives each test an open SQLite connection. A skip or a failed assertion in SetUp keeps the test
// body from running, so the bodies may rely on db_ being connected.
class ODBCServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::ODBCSetup::Missing(testing::ODBCSetup::kSQLiteDriver).empty())
            GTEST_SKIP() << testing::ODBCSetup::Missing(testing::ODBCSetup::kSQLiteDriver);
        testing::DBTestServers::Get().ODBC(nullptr);
        db_.SetDataSource("corvane_sqlite");
        ASSERT_NO_THROW(db_.ODBCConnect());
    }

    // Add appends, so the old text is cleared first. No close follows: a statement run this way
    // has no open result, and ODBCClose would raise.
    void Exec(TODBCQuery& q, const std::string& sql) {
        q.SQL().Clear();
        q.SQL().Add(sql);
        q.ODBCExecSQL();
    }

    // Outlives the queries local to a test body, whose destructors may still need their database.
    TODBCDatabase db_;
};

TEST_F(ODBCServerTest, AValuePast50MiBIsCutAfterTheChunkThatPassesIt) {
    struct Case {
        std::int64_t bytes;
        std::size_t expected;
    };
    // Chunks hold 1,048,575 bytes; the 51st passes 52,428,800.
    const Case cases[] = {{52428750, 52428750}, {62914560, 51 * 1048575u}};
    TODBCQuery q(&db_);
    for (const Case& c : cases) {
        q.SQL().Clear();
        // hex writes two digits per byte, hence the halved count. The first case is exactly 50
        // full chunks (50 * 1,048,575 = 52,428,750), just under the limit, so nothing is cut. The
        // second stops after chunk 51, at 53,477,325 bytes.
        q.SQL().Add("SELECT hex(zeroblob(" + std::to_string(c.bytes / 2) + ")) AS v");
        q.ODBCOpen();
        const std::string v = q.Fields().FieldByName("v").AsString();
        EXPECT_EQ(v.size(), c.expected) << c.bytes;
        EXPECT_EQ(v.find_first_not_of('0'), std::string::npos);
        q.ODBCClose();
    }
}

TEST_F(ODBCServerTest, ClosingWithoutAResultRaisesAndTheReleaseDropsIt) {
    TODBCQuery q(&db_);
    Exec(q, "CREATE TABLE IF NOT EXISTS closing (id integer)");
    try {
        q.ODBCClose();
        ADD_FAILURE() << "closed a statement that was not open";
    } catch (const EODBCException& e) {
        EXPECT_EQ(e.Message(), "ODBC query: Statement is not opened");
    }
    // The handle stays for the next statement.
    Exec(q, "INSERT INTO closing (id) VALUES (1)");
    q.SQL().Clear();
    q.SQL().Add("SELECT count(*) AS n FROM closing");
    q.ODBCOpen();
    // At least 1, not exactly 1: the table is never dropped here, so rows of an earlier run may
    // still be in it.
    EXPECT_GE(q.Fields().FieldByName("n").AsInteger(), 1);
    try {
        q.ODBCExecSQL();
        ADD_FAILURE();
    } catch (const EODBCException& e) {
        EXPECT_EQ(e.Message(), "ODBC query: Statement is not closed");
    }
    try {
        q.ODBCOpen();
        ADD_FAILURE();
    } catch (const EODBCException& e) {
        EXPECT_EQ(e.Message(), "ODBC query: Statement is already open");
    }
    // Succeeds only because the two refused calls above left the open result alone.
    q.ODBCClose();
    EXPECT_TRUE(q.AtEOF());
    EXPECT_THROW(q.ODBCNext(), EODBCException);

    // Through the pool: a statement without result, then the release.
    CreateGlobalLocks(true);
    testing::TempDir dir;
    DBSetInstallFolder(dir.Folder());
    TDBQuery* pooled = AcquireDBQuery(true, "corvane_sqlite;;;;7;1", 0);
    ASSERT_NE(pooled, nullptr) << DBGetLastError();
    pooled->SQL().Add("INSERT INTO closing (id) VALUES (2)");
    pooled->Execute(false);
    // The pooled statement has no open result, the state in which a plain ODBCClose raises; the
    // release must cope with it and also clears the caller's pointer.
    EXPECT_NO_THROW(ReleaseDBQuery(pooled));
    EXPECT_EQ(pooled, nullptr);
    DBCloseAllConnections();
}

TEST_F(ODBCServerTest, MoveByGoesBothWaysAndReadsTheRow) {
    TODBCQuery q(&db_);
    Exec(q, "DROP TABLE IF EXISTS moves");
    Exec(q, "CREATE TABLE moves (id integer)");
    Exec(q, "INSERT INTO moves VALUES (1), (2), (3), (4), (5)");
    q.SQL().Clear();
    q.SQL().Add("SELECT id FROM moves ORDER BY id");
    q.ODBCOpen();
    struct Step {
        int by;
        int id;
        std::int64_t row;
    };
    // Opening has already read row 1, so 3 leads to row 4. From there -2 runs the statement again
    // and reads row 2; -5 would give row -3 and stops at row 1; 0 stays; 4 reaches row 5. Being on
    // the last row is not yet the end: only the move after the loop sets AtEOF.
    const Step steps[] = {{3, 4, 4}, {-2, 2, 2}, {-5, 1, 1}, {0, 1, 1}, {4, 5, 5}};
    for (const Step& s : steps) {
        q.ODBCMoveBy(s.by);
        EXPECT_EQ(q.Fields().FieldByName("id").AsInteger(), s.id) << s.by;
        EXPECT_EQ(q.RowNumber(), s.row) << s.by;
        EXPECT_FALSE(q.AtEOF());
    }
    q.ODBCMoveBy(1);
    EXPECT_TRUE(q.AtEOF());
    q.ODBCClose();
}

TEST_F(ODBCServerTest, UnknownDataSourcesAndBadStatementsGiveTheDriversMessages) {
    TODBCDatabase other;
    other.SetDataSource("corvane_no_such_dsn");
    try {
        other.ODBCConnect();
        ADD_FAILURE();
    } catch (const EODBCException& e) {
        EXPECT_NE(e.Message().find("Data source name not found"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(other.Connected());
    TODBCQuery q(&db_);
    q.SQL().Add("SELECT * FROM no_such_table_at_all");
    try {
        q.ODBCOpen();
        ADD_FAILURE();
    } catch (const EODBCException& e) {
        // The message texts only, without state codes in front.
        EXPECT_NE(e.Message().find("no such table: no_such_table_at_all"), std::string::npos)
            << e.Message();
        // rfind with position 0 matches only at the very start, so this checks that the text does
        // not begin with the state code.
        EXPECT_NE(e.Message().rfind("HY000", 0), 0u) << e.Message();
    }
    EXPECT_FALSE(q.IsOpen());
}

TEST_F(ODBCServerTest, AReconnectLeavesNoStaleStatementHandle) {
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString("corvane_sqlite;;;;7;1");
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    q.SQL().Add("SELECT 1 AS one");
    q.Execute(false);  // keeps its statement handle
    // The statement handle goes away with this connection. The query must notice that and allocate
    // a new one after the reconnect, instead of using the old pointer.
    conn.Disconnect();
    conn.Connect();
    q.SQL().Clear();
    q.SQL().Add("SELECT 2 AS two");
    q.Open();
    EXPECT_EQ(q.FieldByName("two").AsInteger(), 2);
    q.Close();
}

TEST_F(ODBCServerTest, ADisconnectInsideATransactionGivesTheWorkBack) {
    TODBCQuery q(&db_);
    Exec(q, "DROP TABLE IF EXISTS undone");
    // Created before the transaction starts, so the table survives the disconnect and only the
    // insert is undone.
    Exec(q, "CREATE TABLE undone (id integer)");
    q.StartTransaction();
    EXPECT_TRUE(db_.InTransaction());
    Exec(q, "INSERT INTO undone VALUES (1)");
    ASSERT_NO_THROW(db_.ODBCDisconnect());
    EXPECT_FALSE(db_.Connected());
    db_.ODBCConnect();
    q.SQL().Clear();
    q.SQL().Add("SELECT count(*) AS n FROM undone");
    q.ODBCOpen();
    EXPECT_EQ(q.Fields().FieldByName("n").AsInteger(), 0);
    q.ODBCClose();
    // After a commit the auto-commit is back on.
    q.StartTransaction();
    Exec(q, "INSERT INTO undone VALUES (2)");
    q.Commit();
    EXPECT_FALSE(db_.InTransaction());
    // Tells whether auto-commit came back: if it were still off, this row would be lost at the
    // disconnect and the count would be 1 instead of 2.
    Exec(q, "INSERT INTO undone VALUES (3)");
    db_.ODBCDisconnect();
    db_.ODBCConnect();
    q.SQL().Clear();
    q.SQL().Add("SELECT count(*) AS n FROM undone");
    q.ODBCOpen();
    EXPECT_EQ(q.Fields().FieldByName("n").AsInteger(), 2);
    q.ODBCClose();
}

TEST_F(ODBCServerTest, WideCallsCarryUnicodeNames) {
    std::string why;
    bool missing = false;
    testing::MariaDBServer* maria = testing::DBTestServers::Get().MariaDB(why, missing);
    // A server that is not installed skips the test; one that is there but gives no instance fails
    // it on the next line.
    if (missing) GTEST_SKIP() << why;
    ASSERT_NE(maria, nullptr) << why;
    testing::DBTestServers::Get().ODBC(maria);
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString("corvane_maria;" + maria->User() + ";" + maria->Password() + ";;3;5");
    conn.Connect();
    auto* db = dynamic_cast<TODBCDatabase*>(conn.Database());
    ASSERT_NE(db, nullptr);
    // The test never calls SetUnicode: the switch comes from the connection string.
    EXPECT_TRUE(db->Unicode());
    TDBQuery q;
    q.SetConnection(&conn);
    // A column name and a value beyond ASCII, both through the W calls.
    q.SQL().Add(
        "SELECT 'Gr\xC3\xBC\xC3\x9F"
        "e' AS `n\xC3\xA4me`");
    q.Open();
    // The literal is split before the final e because a hex escape takes every hex digit that
    // follows, and e is one.
    EXPECT_EQ(q.FieldByName("n\xC3\xA4me").AsString(),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    q.Close();
}

}  // namespace
}  // namespace corvane
