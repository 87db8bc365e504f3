// The table name of a creation text and the test that two connection
// strings open the same database.
#include "db/DBMigration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/TempDir.h"

namespace corvane {
namespace {

// The cases cover runs of blanks, a line feed right after the name, a bracket touching the name,
// and a text that ends before its third word.
TEST(DBMigrationTest, TableNamesOfCreationTexts) {
    struct Case {
        const char* SQL;
        const char* Name;
    };
    const Case cases[] = {
        {"CREATE TABLE Users (U_ID INTEGER)", "Users"},
        {"CREATE   TABLE    Domains   (D_ID INTEGER)", "Domains"},
        {"CREATE TABLE Aliases\n(A_Alias VARCHAR(127))", "Aliases"},
        {"CREATE TABLE Logs(L_Type VARCHAR(8))", "Logs"},
        {"CREATE TABLE", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MigrationTableName(c.SQL), c.Name) << c.SQL;
}

TEST(DBMigrationTest, OneDatabaseNamedTwoWays) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.File("sub"));
    // The root is joined directly to "a.db" below, so it has to end with a path separator.
    const std::string root = dir.Folder();
    struct Case {
        std::string A, B;
        bool Same;
    };
    // The sixth field is the driver plus one: 3 selects the comparison by resolved path, while 2
    // equals the default for a missing driver. Rows expected to match differ on purpose in user,
    // password, fifth field, letter case or the part after '|', and a different port is enough to
    // tell two servers apart.
    const Case cases[] = {
        {"a.db;;;;;3", "a.db;;;;;3", true},
        {"a.db;;;;;3", "./a.db;;;;;3", true},
        {"a.db;;;;;3", "sub/../a.db;;;;;3", true},
        {"a.db;;;;;3", root + "a.db;x;y;;5;3", true},
        {"a.db;;;;;3", "sub/a.db;;;;;3", false},
        {"a.db;;;;;3", "a.db;;;;;2", false},
        {"corvane;u;p;127.0.0.1:3306;3;2", "CORVANE;v;q;127.0.0.1:3306;;2|backup;;;;;2", true},
        {"corvane;u;p;127.0.0.1:3306;3;2", "corvane;u;p;127.0.0.1:3307;3;2", false},
        {"corvane;u;p;host;3;", "corvane;u;p;host;3;2", true},  // no driver: MySQL
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameDatabase(c.A, c.B, root), c.Same) << c.A << " / " << c.B;
}

}  // namespace
}  // namespace corvane
