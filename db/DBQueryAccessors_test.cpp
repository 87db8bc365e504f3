// The accessor forms of the connection and the query: GetConnected,
// GetSQL, GetFields, the back-end query as its own class and the class
// names of the back ends.
#include <gtest/gtest.h>

#include "core/GlobalLocks.h"
#include "db/DBInterface.h"
#include "db/SQLiteDB.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

TEST(DBQueryAccessorsTest, AccessorsMatchTheirProperties) {
    CreateGlobalLocks(true);
    testing::TempDir dir;
    TDBConnection connection(dir.Folder(), dbtDefault, "", 0, "");
    connection.SetConnectionString("a.db;;;;;3");
    EXPECT_FALSE(connection.GetConnected());
    connection.Connect();
    EXPECT_TRUE(connection.GetConnected());

    // Declared after the connection and so destroyed before it, while the connection it points to
    // still exists.
    TDBQuery query;
    query.SetConnection(&connection);
    // Attaching a connection creates no back-end query yet; the typed accessor on the next line
    // brings it into being, and BackendQuery then returns that same object.
    EXPECT_EQ(query.BackendQuery(), nullptr);
    TSQLiteQuery* sqlite = query.BackendQueryAs<TSQLiteQuery>();
    ASSERT_NE(sqlite, nullptr);
    EXPECT_EQ(static_cast<TDBBackendQuery*>(sqlite), query.BackendQuery());
    // Addresses are compared, because both forms must give the one list and not a copy.
    EXPECT_EQ(&query.GetSQL(), &query.SQL());
    query.GetSQL().Add("SELECT 7 AS v");
    query.Open();
    EXPECT_EQ(&query.GetFields(), &query.Fields());
    EXPECT_EQ(query.GetFields().FieldByName("v").AsInteger(), 7);
    query.Close();

    TDBQuery detached;
    // Without a connection there is no back end to choose, so the result is null.
    EXPECT_EQ(detached.BackendQueryAs<TSQLiteQuery>(), nullptr);
}

TEST(DBQueryAccessorsTest, BackEndQueryClassNames) {
    EXPECT_EQ(DBBackendQueryClassName(dbdODBC), "TODBCQuery");
    EXPECT_EQ(DBBackendQueryClassName(dbdUnicodeODBC), "TODBCQuery");
    EXPECT_EQ(DBBackendQueryClassName(dbdMySQL), "TMySQLDataset");
    EXPECT_EQ(DBBackendQueryClassName(dbdSQLite), "TSQLiteQuery");
    EXPECT_EQ(DBBackendQueryClassName(dbdFireBird), "TFireBirdQuery");
    // A driver number outside the known ones gives an empty name, not an error.
    EXPECT_EQ(DBBackendQueryClassName(static_cast<TDBDriver>(9)), "");
}

}  // namespace
}  // namespace corvane
