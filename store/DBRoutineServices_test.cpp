/*
 * Tests the SQL services mainly against the fixture's database: splitting list sources, member
 * files, binding outside values, log rows and the connection routines. The database tests set up
 * tables, call the service on Conn() and read the outcome back with Shell or from the written
 * file. The binding test is a plain TEST, as BindSQLPieces needs only the details of a dialect and
 * no connection.
 */
#include "store/DBRoutineServices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/DBPool.h"
#include "store/SQLAccountTables.h"
#include "store/testing/SQLStoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using DBRoutineServicesTest = testing::SQLStoreTest;

TEST_F(DBRoutineServicesTest, ListStatementsSplit) {
    struct Case {
        const char* source;
        const char* first;
        const char* second;
    };
    // The fourth case has its '|' inside a literal: it turns into ';' but does not fill a line, so
    // it is no separator, and the split comes from the lower-case "delete from". The last case
    // shows the same change without a split.
    const Case cases[] = {
        {"SELECT a FROM m", "SELECT a FROM m", ""},
        {"SELECT a FROM m\r\n;\r\nDELETE FROM m WHERE a = '%s'", "SELECT a FROM m",
         "DELETE FROM m WHERE a = '%s'"},
        {"SELECT a FROM m\r\n|\r\nUPDATE m SET b = 1 WHERE a = '%s'", "SELECT a FROM m",
         "UPDATE m SET b = 1 WHERE a = '%s'"},
        {"SELECT a FROM m WHERE b = '|'\r\ndelete from m WHERE a = '%s'",
         "SELECT a FROM m WHERE b = ';'", "delete from m WHERE a = '%s'"},
        {"SELECT a | b FROM m", "SELECT a ; b FROM m", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetListStatement(c.source, true), c.first) << c.source;
        EXPECT_EQ(GetListStatement(c.source, false), c.second) << c.source;
    }
    // A file name is read from below the installation folder; a missing
    // one is taken as the text itself.
    testing::WriteRaw(inst_.Root() + "list.sql",
                      "SELECT x FROM y\r\n;\r\nDELETE FROM y WHERE x='%s'");
    EXPECT_EQ(GetListStatement("list.sql", true), "SELECT x FROM y");
    EXPECT_EQ(GetListStatement("missing.sql", true), "missing.sql");
}

TEST_F(DBRoutineServicesTest, MemberFileLines) {
    // The second column holds a positive number, a zero and a non-number; only the first may show
    // up in the file. The cities bring a space, a two-byte letter and the characters & and =,
    // which would break the name=value& form if they were not encoded.
    Shell(
        "CREATE TABLE m (addr VARCHAR(60), n VARCHAR(10), city VARCHAR(30));"
        "INSERT INTO m VALUES ('a@x.test', '1', 'New York'), ('b@x.test', '0', 'Köln'),"
        "('c@x.test', 'z', 'A&B=C');");
    const std::string file = inst_.Root() + "members.txt";
    // "nothere" has no column and is skipped, and the empty field ends the list before "ignored".
    ASSERT_TRUE(DBWriteQueryFile(Conn(), "SELECT addr, n, city FROM m ORDER BY addr\r\n", file,
                                 "city; nothere ;;ignored"));
    EXPECT_EQ(testing::ReadRaw(file),
              "a@x.test;1;&city=New%20York&\r\n"
              "b@x.test;;&city=K%C3%B6ln&\r\n"
              "c@x.test;;&city=A%26B%3DC&\r\n");
    // One column and no field names leave just the address and its ';'.
    ASSERT_TRUE(DBWriteQueryFile(Conn(), "SELECT addr FROM m WHERE addr = 'a@x.test'", file, ""));
    EXPECT_EQ(testing::ReadRaw(file), "a@x.test;\r\n");

    testing::ErrorLogTap tap;
    // The query works but the folder is absent, so the failure is the file's and gives exactly one
    // log line.
    EXPECT_FALSE(
        DBWriteQueryFile(Conn(), "SELECT addr FROM m", inst_.Root() + "no/such/dir/f.txt", ""));
    EXPECT_EQ(tap.With("DB lib Cannot write the member file").size(), 1u);
    EXPECT_FALSE(DBWriteQueryFile(Conn(), "SELECT nothing FROM nowhere", file, ""));
    EXPECT_EQ(testing::ReadRaw(file), "a@x.test;\r\n") << "a failed query leaves the file";
}

TEST_F(DBRoutineServicesTest, ListStatementValueStaysOneLiteral) {
    // The third address is stored as x' OR '1'='1, so a value of that spelling must flag that row
    // and no other.
    Shell(
        "CREATE TABLE m (addr VARCHAR(60), flag INTEGER);"
        "INSERT INTO m VALUES ('a@x.test', 0), ('b@x.test', 0), ('x'' OR ''1''=''1', 0);");
    const std::string quoted = "SELECT addr FROM m\r\n;\r\nUPDATE m SET flag = 1 WHERE addr = '%s'";
    const std::string bare = "SELECT addr FROM m\r\n;\r\nUPDATE m SET flag = 1 WHERE addr = %s";
    struct Case {
        const std::string* source;
        const char* value;
        const char* flagged;
    };
    // Values that would widen the condition if they were read as SQL must flag nothing beyond an
    // exact match, with the placeholder in quotes or bare. The call still returns true, as an
    // update without matches has run.
    const Case cases[] = {
        {&quoted, "a@x.test", "a@x.test\n"}, {&quoted, "x' OR '1'='1", "x' OR '1'='1\n"},
        {&quoted, "nobody' OR 1=1 --", ""},  {&bare, "b@x.test", "b@x.test\n"},
        {&bare, "b@x.test OR 1=1", ""},      {&quoted, "a\\", ""},
    };
    for (const Case& c : cases) {
        // Clears the flags of the case before, so each result shows one call alone.
        Shell("UPDATE m SET flag = 0;");
        EXPECT_TRUE(DBExecListStatement(Conn(), *c.source, c.value)) << c.value;
        EXPECT_EQ(Shell("SELECT addr FROM m WHERE flag = 1;"), c.flagged) << c.value;
    }
    // First no second statement, then one without %s: both are refused, and the count below shows
    // that the DELETE did not run.
    EXPECT_FALSE(DBExecListStatement(Conn(), "SELECT addr FROM m", "a@x.test"));
    EXPECT_FALSE(DBExecListStatement(Conn(), "SELECT a FROM m\r\n;\r\nDELETE FROM m", "a@x.test"));
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM m;"), "3\n");
}

TEST(BindSQLPiecesTest, ValuesBecomeBoundParametersThatMeanWhatTheTextMeant) {
    using P = std::vector<TSQLPiece>;
    const TDBDetails plain = DBDetailsOf(dbtSQLite);
    const TDBDetails backslash = DBDetailsOf(dbtMySQL);
    struct Case {
        const char* what;
        P pieces;
        const TDBDetails* details;
        std::string sql;
        std::vector<std::string> values;
    };
    // Holds quotes, statement ends, a comment mark and a backslash; it must come out unchanged as
    // one parameter.
    const std::string evil = "x'; DELETE FROM t; --\\'";
    // In "backslash dialect" the literal's text c:\\, the value v and the text \'\n join to c:\v'
    // and a line feed. In the last case the literal never closes, so the value stays in the SQL
    // with its quote doubled and no parameter is made.
    const Case cases[] = {
        {"whole literal", {{"a = '", false}, {evil, true}, {"'", false}}, &plain, "a = ?", {evil}},
        {"bare value",
         {{"a = ", false}, {evil, true}, {" AND 1", false}},
         &plain,
         "a = ? AND 1",
         {evil}},
        {"text around",
         {{"a LIKE '%<", false}, {"v", true}, {">%'", false}},
         &plain,
         "a LIKE ?",
         {"%<v>%"}},
        {"two values in one literal",
         {{"a = 'it''s ", false}, {"p", true}, {"-", false}, {"q'", true}, {"' OR b = 'z'", false}},
         &plain,
         "a = ? OR b = 'z'",
         {"it's p-q'"}},
        {"backslash dialect",
         {{"a = 'c:\\\\", false}, {"v", true}, {"\\'\\n'", false}},
         &backslash,
         "a = ?",
         {"c:\\v'\n"}},
        {"backslash is text elsewhere",
         {{"a = 'c:\\", false}, {"v", true}, {"'", false}},
         &plain,
         "a = ?",
         {"c:\\v"}},
        {"literals without values stay",
         {{"a = 'x''?' AND b = ", false}, {"v", true}},
         &plain,
         "a = 'x''?' AND b = ?",
         {"v"}},
        {"NUL dropped",
         {{"a = ", false}, {std::string("n\0ul", 4), true}},
         &plain,
         "a = ?",
         {"nul"}},
        {"open literal keeps old form",
         {{"a = 'x", false}, {"o'k", true}},
         &plain,
         "a = 'xo''k",
         {}},
    };
    for (const Case& c : cases) {
        const TBoundSQL bound = BindSQLPieces(c.pieces, *c.details);
        EXPECT_EQ(bound.SQL, c.sql) << c.what;
        std::vector<std::string> values;
        for (const TDBVariant& v : bound.Params) {
            EXPECT_TRUE(v.IsText()) << c.what;
            values.push_back(v.AsText());
        }
        EXPECT_EQ(values, c.values) << c.what;
    }
}

TEST_F(DBRoutineServicesTest, LogRows) {
    ASSERT_TRUE(DBCreateLogTable());
    struct Case {
        TLogType kind;
        const char* word;
    };
    // ltSIP and ltAV have no word of their own and share ERROR with ltError.
    const Case cases[] = {{ltSMTP, "SMTP"},       {ltPOP3, "POP3"},   {ltIMAP, "IMAP"},
                          {ltControl, "CONTROL"}, {ltIM, "IM"},       {ltCalendar, "GW"},
                          {ltFTP, "FTP"},         {ltError, "ERROR"}, {ltSIP, "ERROR"},
                          {ltAV, "ERROR"}};
    for (const Case& c : cases) EXPECT_EQ(LogTypeWord(c.kind), c.word);

    // The quote and the backslash must come back from the table as they went in.
    ASSERT_TRUE(DBWriteLogRow(Conn(), ltSIP, 3, "01", "SYSTEM", "1A2B", "2026-12-17 10:00:00",
                              "it's a \\ line"));
    EXPECT_EQ(Shell("SELECT * FROM Logs;"),
              "ERROR|3|01|SYSTEM|1A2B|2026-12-17 10:00:00|it's a \\ line\n");
    // A line longer than the column is cut to it rather than lost.
    Shell("DELETE FROM Logs;");
    // 40 and 300 characters go in; the columns keep 32 and 255.
    ASSERT_TRUE(DBWriteLogRow(Conn(), ltSMTP, 1, "01", std::string(40, 'w'), "1", "t",
                              std::string(300, 'v')));
    EXPECT_EQ(Shell("SELECT length(L_Who), length(L_Value) FROM Logs;"), "32|255\n");
    // A connection that cannot be opened gives false, not an exception.
    EXPECT_FALSE(DBWriteLogRow("nodir/\x01/x.db;;;;;3", ltSMTP, 1, "", "", "", "", ""));
}

TEST_F(DBRoutineServicesTest, ConnectionTestAndLastError) {
    EXPECT_TRUE(DBTestConnection(Conn()));
    // This failure comes right before DBGetLastError, which must then have a text to return.
    EXPECT_FALSE(DBTestConnection("nothing;;;;;9"));
    std::string text;
    DBGetLastError(text);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 255u);
    EXPECT_TRUE(DBExecOnConnection(Conn(), "CREATE TABLE t (a INTEGER)", false));
    // The new table has no row, so the SELECT runs but counts as false; after the INSERT the same
    // statement gives true.
    EXPECT_FALSE(DBExecOnConnection(Conn(), "SELECT a FROM t", true)) << "no row";
    EXPECT_TRUE(DBExecOnConnection(Conn(), "INSERT INTO t VALUES (1)", false));
    EXPECT_TRUE(DBExecOnConnection(Conn(), "SELECT a FROM t", true));
    EXPECT_FALSE(DBExecOnConnection(Conn(), "SELECT broken FROM", false));
}

}  // namespace
}  // namespace corvane
