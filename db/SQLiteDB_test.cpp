/*
 * Exercises the SQLite back end on real files in a temporary folder and compares stored rows,
 * field values and exact error texts. The sqlite3 shell and a Python script act as independent
 * programs on the same files, so what is written is also checked from outside the code under test.
 * The fixture points the process-wide base folder at its own temporary folder before it opens a
 * database. The last test needs no database and compares the texts given for SQLite's numeric
 * codes.
 */
#include "db/SQLiteDB.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>

#include "db/DBInterface.h"
#include "db/internal/SQLiteTexts.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::TempDir;

// The sqlite3 shell's answer to SQL on File.
std::string Shell(const std::string& file, const std::string& sql) {
    // Error output is merged into the answer, so a comparison with an empty string also proves
    // that the shell reported no error. Both arguments are quoted because the SQL contains quotes,
    // blanks and semicolons.
    return testing::ToolOutput("sqlite3 " + testing::ShellQuote(file) + " " +
                               testing::ShellQuote(sql) + " 2>&1");
}

class SQLiteTest : public ::testing::Test {
  protected:
    // An open database on File below the temporary folder.
    std::unique_ptr<TSQLiteDatabase> Open(const std::string& name) {
        // The base folder outlives a single test, so it is set again here and does not depend on
        // which test ran before.
        SetSQLiteBaseFolder(dir_.Folder());
        auto db = std::make_unique<TSQLiteDatabase>();
        db->SetFileName(name);
        db->SQLiteOpen();
        return db;
    }
    // Add appends a line, so without Clear a reused query would run the old text and the new one
    // joined together.
    static void SetSQL(TSQLiteQuery& q, const std::string& text) {
        q.SQL().Clear();
        q.SQL().Add(text);
    }

    // Being a fixture member, the folder is removed after the test body's local databases and
    // queries are gone.
    TempDir dir_;
};

TEST_F(SQLiteTest, RelativeNamesLieBelowTheBaseFolderWhichIsMade) {
    // Neither "srv" nor "srv/calendar" exists yet, so opening has to create both levels before
    // SQLite can create the file.
    SetSQLiteBaseFolder(dir_.File("srv"));
    TSQLiteDatabase db;
    db.SetFileName("calendar/groupware.db");
    db.SQLiteOpen();
    EXPECT_TRUE(db.Connected());
    db.SQLiteExecSQL("CREATE TABLE t (a TEXT)");
    EXPECT_TRUE(std::filesystem::exists(dir_.File("srv/calendar/groupware.db")));
    db.SQLiteClose();
    EXPECT_FALSE(db.Connected());

    TSQLiteDatabase abs;
    abs.SetFileName(dir_.File("x.db"));
    abs.SQLiteOpen();
    abs.SQLiteExecSQL("CREATE TABLE t (a TEXT)");
    EXPECT_TRUE(std::filesystem::exists(dir_.File("x.db")));
    // Had the absolute name been put behind the base folder, the file would have appeared at this
    // path.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("srv") + dir_.File("x.db")));
}

TEST_F(SQLiteTest, OpenFailureNamesTheFile) {
    // "plain" is an ordinary file, so no folder of that name can be made for sub.db. The failure
    // then comes from SQLite's own open, whose text the message must carry.
    testing::WriteRaw(dir_.File("plain"), "");
    SetSQLiteBaseFolder(dir_.Folder());
    TSQLiteDatabase db;
    db.SetFileName("plain/sub.db");
    try {
        db.SQLiteOpen();
        FAIL();
    } catch (const ESQLiteException& e) {
        EXPECT_EQ(e.Message(), "Failed to open database \"" + dir_.File("plain/sub.db") +
                                   "\" : unable to open database file");
    }
    EXPECT_FALSE(db.Connected());
    // The handle member is assigned only after a successful open, so a failed one leaves the
    // object closed and ready for another try.
    EXPECT_EQ(db.Handle(), nullptr);
}

TEST_F(SQLiteTest, ColumnKindsFollowTheExactDeclaredType) {
    auto db = Open("kinds.db");
    // The comparison is exact: "boolean" in lower case makes a text column.
    // (The library itself writes its standard type names, "integer" among
    // them, in upper case.)
    db->SQLiteExecSQL(
        "CREATE TABLE t (a INTEGER, b boolean, c REAL, d BLOB, e TEXT, f BOOLEAN, g NUMERIC, h)");
    // 5000000000 does not fit in 32 bits; a cut to that width would read back as 705032704. The
    // blob starts with a zero byte, which would end a C string at once.
    db->SQLiteExecSQL("INSERT INTO t VALUES (5000000000, 7, 2.5, x'00ff41', 'txt', 1, 3, 'n')");
    TSQLiteQuery q(db.get());
    // The last column is an expression. SQLite gives it no declared type, so its value 5000000001
    // is expected as text although column a is an integer.
    SetSQL(q, "SELECT a, b, c, d, e, f, g, h, a + 1 AS expr FROM t");
    q.SQLiteQueryOpen();
    const std::vector<std::int32_t> kinds = {sqkInteger, sqkText,  sqkFloat, sqkBlob, sqkText,
                                             sqkInteger, sqkFloat, sqkText,  sqkText};
    EXPECT_EQ(q.ColumnKinds(), kinds);
    TFields& f = q.Fields();
    ASSERT_EQ(f.Count(), 9);
    EXPECT_EQ(f.FieldByName("a").AsVariant(), TDBVariant(std::int64_t{5000000000}));
    EXPECT_EQ(f.FieldByName("a").AsString(), "5000000000");
    EXPECT_EQ(f.FieldByName("b").AsVariant(), TDBVariant("7"));
    EXPECT_EQ(f.FieldByName("b").AsInteger(), 7);
    EXPECT_EQ(f.FieldByName("c").AsVariant(), TDBVariant(2.5));
    // The literal is split because "\xffA" would be read as one long hex escape. The length 3
    // keeps the leading zero byte.
    EXPECT_EQ(f.FieldByName("d").AsString(), std::string("\0\xff"
                                                         "A",
                                                         3));
    EXPECT_EQ(f.FieldByName("e").AsString(), "txt");
    EXPECT_EQ(f.FieldByName("f").AsInteger(), 1);
    // The integer 3 was inserted, but a NUMERIC column is read as a double, so the variant must
    // hold 3.0.
    EXPECT_EQ(f.FieldByName("g").AsVariant(), TDBVariant(3.0));
    EXPECT_EQ(f.FieldByName("expr").AsString(), "5000000001");
    EXPECT_THROW(f.FieldByName("zz"), EDatabaseError);
}

// SQLite itself converts NULL to 0 and 0.0 for the two number kinds; for text and blob it returns
// a null pointer, which the query turns into an empty string.
TEST_F(SQLiteTest, NullsReadByTheirColumnsKind) {
    auto db = Open("nulls.db");
    db->SQLiteExecSQL("CREATE TABLE t (a INTEGER, c REAL, e TEXT, d BLOB)");
    db->SQLiteExecSQL("INSERT INTO t VALUES (NULL, NULL, NULL, NULL)");
    TSQLiteQuery q(db.get());
    SetSQL(q, "SELECT * FROM t");
    q.SQLiteQueryOpen();
    EXPECT_EQ(q.Fields().FieldByName("a").AsVariant(), TDBVariant(std::int64_t{0}));
    EXPECT_EQ(q.Fields().FieldByName("c").AsVariant(), TDBVariant(0.0));
    EXPECT_EQ(q.Fields().FieldByName("e").AsString(), "");
    EXPECT_EQ(q.Fields().FieldByName("d").AsString(), "");
}

TEST_F(SQLiteTest, RowsWrittenByThePeerReadInOrderWithMoveBy) {
    auto db = Open("rows.db");
    // The connection is closed while the shell fills the file and opened again afterwards on the
    // same object, which still knows its file name.
    db->SQLiteClose();
    ASSERT_EQ(Shell(dir_.File("rows.db"),
                    "CREATE TABLE t (n INTEGER, s TEXT);"
                    "INSERT INTO t VALUES (1,'one'),(2,'two'),(3,'three'),(4,'four'),(5,'five');"),
              "");
    db->SQLiteOpen();
    TSQLiteQuery q(db.get());
    SetSQL(q, "SELECT n, s FROM t ORDER BY n");
    q.SQLiteQueryOpen();
    EXPECT_EQ(q.Fields().FieldByName("s").AsString(), "one");
    // From row 1 the target is 1 + 2 = 3: rows 1 and 2 are stepped over again from the start and
    // row 3 is stored. The next move by 1 starts from 3 and ends on 4.
    q.SQLiteQueryMoveBy(2);
    EXPECT_EQ(q.Fields().FieldByName("n").AsInteger(), 3);
    q.SQLiteQueryMoveBy(1);
    EXPECT_EQ(q.Fields().FieldByName("n").AsInteger(), 4);
    EXPECT_TRUE(q.SQLiteQueryNext());
    EXPECT_EQ(q.Fields().FieldByName("s").AsString(), "five");
    EXPECT_FALSE(q.SQLiteQueryNext());
    EXPECT_TRUE(q.Eof());
    // Past the end the query stays at its end; it never starts over.
    EXPECT_FALSE(q.SQLiteQueryNext());
    EXPECT_TRUE(q.Eof());
    // Opening again prepares a fresh statement and leaves the end state behind. The move then aims
    // at row 11 of 5, so stepping stops when the sixth step reports the end.
    q.SQLiteQueryOpen();
    q.SQLiteQueryMoveBy(10);
    EXPECT_TRUE(q.Eof());
    EXPECT_FALSE(q.SQLiteQueryNext());
    q.Close();
    // Closing drops the statement, and a query without one counts as being at its end.
    EXPECT_TRUE(q.Eof());
}

TEST_F(SQLiteTest, AnEmptyResultIsAtItsEndAtOnce) {
    auto db = Open("empty.db");
    db->SQLiteExecSQL("CREATE TABLE t (a TEXT)");
    TSQLiteQuery q(db.get());
    SetSQL(q, "SELECT a FROM t");
    q.SQLiteQueryOpen();
    EXPECT_TRUE(q.Eof());
    // The first step already returned SQLITE_DONE, so no row was counted.
    EXPECT_EQ(q.RowCount(), 0);
    EXPECT_EQ(q.Fields().Count(), 1);  // the columns are described all the same
    EXPECT_FALSE(q.SQLiteQueryNext());
}

TEST_F(SQLiteTest, WhatWeWriteThePeerReads) {
    TDBConnection conn(dir_.Folder(), dbtDefault, "", 0, "");
    conn.SetConnectionString("calendar/peer.db;;;;;3");
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    // The apostrophe must be doubled by the quoting, while the backslash, double quotes, semicolon
    // and comment mark must pass through unchanged, since none of them is special inside an SQLite
    // string literal.
    const std::string name = "O'Brien \\ \"quoted\" ; -- x";
    q.SQL().Add("CREATE TABLE people (id INTEGER, name TEXT)");
    q.Execute(false);
    q.SQL().Clear();
    q.SQL().Add("INSERT INTO people VALUES (1, " + QuoteSQLString(q, name) + ")");
    q.Execute(false);
    q.Close();
    // The shell separates columns with '|' and ends the row with a line feed, so the expected text
    // holds the name byte for byte.
    EXPECT_EQ(Shell(dir_.File("calendar/peer.db"), "SELECT id, name FROM people"),
              "1|" + name + "\n");
}

TEST_F(SQLiteTest, BlobsGoInThroughTheParameter) {
    auto db = Open("blob.db");
    db->SQLiteExecSQL("CREATE TABLE b (k TEXT, v BLOB)");
    std::string bytes;
    // All 256 byte values are stored, so a loss at a zero byte or a conversion of high bytes would
    // show up.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    TStringStream stream(bytes);
    stream.SetPosition(100);  // the whole stream is taken, from its start
    db->SQLiteUpdateBlob("INSERT INTO b VALUES ('k', ?)", stream);
    // Length 256 and a start of 00 01 02 03 prove that the stream was rewound. Read from position
    // 100 it would give 156 bytes beginning with 64.
    EXPECT_EQ(Shell(dir_.File("blob.db"), "SELECT length(v), substr(hex(v), 1, 8) FROM b"),
              "256|00010203\n");
    TSQLiteQuery q(db.get());
    q.SQL().Add("SELECT v FROM b");
    q.SQLiteQueryOpen();
    EXPECT_EQ(q.Fields().FieldByName("v").AsString(), bytes);

    try {
        // The missing '?' is found before the statement is prepared, so no row is added.
        db->SQLiteUpdateBlob("INSERT INTO b VALUES ('k', 'v')", stream);
        FAIL();
    } catch (const ESQLiteException& e) {
        // rfind with position 0 matches only at the start of the message; what follows the quoted
        // SQL is left open.
        EXPECT_EQ(e.Message().rfind("SQL must include a ? parameter \"INSERT INTO b", 0), 0u)
            << e.Message();
    }
    // This text does contain a '?', so the failure comes from preparing it: the table does not
    // exist.
    EXPECT_THROW(db->SQLiteUpdateBlob("INSERT INTO nope VALUES (?)", stream), ESQLiteException);
}

TEST_F(SQLiteTest, ErrorMessagesQuoteTheStatement) {
    auto db = Open("err.db");
    struct Case {
        std::string sql;
        bool open;
        std::string message;
    };
    // Opening and executing quote the statement after different prefixes. The comment-only case
    // compiles to no statement without an error in the library, which is why its reason reads "No
    // message".
    const Case cases[] = {
        {"SELECT * FROM nope", true,
         "Error executing SQL \"SELECT * FROM nope\" : no such table: nope"},
        {"DELETE FROM nope", false,
         "Error executing SQL statement \"DELETE FROM nope\" : no such table: nope"},
        {"-- only a comment", true,
         "Could not prepare SQL statement \"-- only a comment\" : No message"},
    };
    for (const auto& c : cases) {
        TSQLiteQuery q(db.get());
        q.SQL().Add(c.sql);
        try {
            if (c.open)
                q.SQLiteQueryOpen();
            else
                q.SQLiteQueryExec();
            FAIL() << c.sql;
        } catch (const ESQLiteException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // A query on a closed database raises instead of touching a null handle.
    db->SQLiteClose();
    // The query still points to the database object, whose handle is now null; both ways of
    // running must notice that before they call SQLite.
    TSQLiteQuery q(db.get());
    q.SQL().Add("SELECT 1");
    EXPECT_THROW(q.SQLiteQueryOpen(), ESQLiteException);
    EXPECT_THROW(q.SQLiteQueryExec(), ESQLiteException);
    EXPECT_THROW(db->SQLiteExecSQL("SELECT 1"), ESQLiteException);
}

// A query runs one statement: a text that carries a second one (a value
// that ended the first early) runs nothing at all.
TEST_F(SQLiteTest, AQueryRunsExactlyOneStatement) {
    auto db = Open("one.db");
    // SQLiteExecSQL accepts a script, so both statements run here, unlike the query calls below.
    db->SQLiteExecSQL("CREATE TABLE victim (a INTEGER); INSERT INTO victim VALUES (1);");
    struct Case {
        const char* sql;
        bool runs;
    };
    // The DELETE statements match no row, so only the DROP could do visible harm. The second case
    // runs because blanks, an empty statement and a comment after the INSERT do not count as
    // another statement.
    const Case cases[] = {
        {"INSERT INTO victim VALUES (2)", true},
        {"INSERT INTO victim VALUES (3);  ;\n-- done\n", true},
        {"DELETE FROM victim WHERE a = 7; DROP TABLE victim", false},
        {"DELETE FROM victim WHERE a = 7;DROP TABLE victim;", false},
        {"SELECT 1; DROP TABLE victim", false},
    };
    for (const Case& c : cases) {
        TSQLiteQuery q(db.get());
        q.SQL().Add(c.sql);
        if (c.runs) {
            EXPECT_NO_THROW(q.SQLiteQueryExec()) << c.sql;
        } else {
            EXPECT_THROW(q.SQLiteQueryExec(), ESQLiteException) << c.sql;
        }
    }
    EXPECT_TRUE(db->SQLiteTableExists("victim"));
    db->SQLiteClose();
    // Row 1 comes from the setup, and rows 2 and 3 from the two accepted cases.
    EXPECT_EQ(Shell(dir_.File("one.db"), "SELECT a FROM victim ORDER BY a"), "1\n2\n3\n");
}

TEST_F(SQLiteTest, TransactionsOfTheDatabaseObject) {
    auto db = Open("tx.db");
    db->SQLiteExecSQL("CREATE TABLE t (a INTEGER)");
    db->SQLiteBeginTransaction();
    EXPECT_TRUE(db->InTransaction());
    try {
        db->SQLiteBeginTransaction();
        FAIL();
    } catch (const ESQLiteException& e) {
        // The refusal comes from the object's own flag before SQLite sees a BEGIN, so the message
        // quotes no SQL. The first transaction stays open and takes the INSERT that follows.
        EXPECT_EQ(e.Message(), "Transaction already open");
    }
    db->SQLiteExecSQL("INSERT INTO t VALUES (1)");
    db->SQLiteCommit();
    EXPECT_FALSE(db->InTransaction());
    db->SQLiteBeginTransaction();  // a new one after a commit
    db->SQLiteExecSQL("INSERT INTO t VALUES (2)");
    db->SQLiteRollback();
    db->SQLiteBeginTransaction();
    db->SQLiteExecSQL("INSERT INTO t VALUES (3)");
    db->SQLiteClose();  // rolls the open transaction back
    EXPECT_FALSE(db->InTransaction());
    // Row 2 went with the explicit rollback and row 3 with the close, which leaves the committed
    // row 1.
    EXPECT_EQ(Shell(dir_.File("tx.db"), "SELECT a FROM t"), "1\n");
}

TEST_F(SQLiteTest, TableExistsTakesTheNameAsALiteral) {
    auto db = Open("exists.db");
    db->SQLiteExecSQL("CREATE TABLE Users (a TEXT)");
    struct Case {
        const char* name;
        bool exists;
    };
    // The table was created as Users, so the first two names test that case is ignored. The names
    // with quotes would match or drop something if they could end the literal.
    const Case cases[] = {
        {"users", true},         {"USERS", true},         {"groups", false},
        {"x' or '1'='1", false}, {"x' or 1=1 --", false}, {"users'; DROP TABLE Users; --", false},
    };
    for (const auto& c : cases) EXPECT_EQ(db->SQLiteTableExists(c.name), c.exists) << c.name;
    // Looks once more after the loop, because the last name carried a DROP TABLE for this very
    // table.
    EXPECT_TRUE(db->SQLiteTableExists("users"));
}

// With the write-ahead log readers go on while another process holds the
// write lock; a writer waits and then reports the database busy.
TEST_F(SQLiteTest, ALockHeldByAnotherProcessReportsBusyAfterTheWait) {
    auto db = Open("busy.db");
    db->SQLiteExecSQL("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
    TSQLiteQuery q(db.get());
    q.SQL().Add("SELECT a FROM t");
    q.SQLiteQueryOpen();  // the schema is read while the file is free
    q.Close();

    // The peer takes an exclusive lock, says so, and holds it until the
    // release file appears (at most 30 seconds).
    const std::string script =
        "import os, sqlite3, sys, time\n"
        "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "c.execute('BEGIN EXCLUSIVE')\n"
        "print('locked', flush=True)\n"
        "end = time.time() + 30\n"
        "while not os.path.exists(sys.argv[2]) and time.time() < end:\n"
        "    time.sleep(0.05)\n"
        "c.execute('ROLLBACK')\n";
    const std::string release = dir_.File("release");
    FILE* peer =
        ::popen(testing::PythonCommand(dir_, script, {dir_.File("busy.db"), release}).c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[64] = {};
    // Waiting for this line puts the steps in order: without it the reads and writes below could
    // run before the peer holds its lock.
    ASSERT_NE(::fgets(line, sizeof line, peer), nullptr);
    EXPECT_STREQ(line, "locked\n");
    q.SQLiteQueryOpen();
    EXPECT_EQ(q.Fields().FieldByName("a").AsInteger(), 1) << "a reader is not blocked";
    // Ends the read on this connection before the writer uses it.
    q.Close();
    TSQLiteQuery w(db.get());
    w.SQL().Add("INSERT INTO t VALUES (2)");
    // The writer waits this long for the lock, not the two seconds of
    // every connection.
    db->SQLiteSetBusyTimeout(100);
    try {
        w.SQLiteQueryExec();
        ADD_FAILURE() << "no busy error";
    } catch (const ESQLiteException& e) {
        EXPECT_EQ(
            e.Message().rfind("Error executing SQL statement \"INSERT INTO t VALUES (2)\"", 0), 0u)
            << e.Message();
        // Only the word "locked" from SQLite's own reason is checked, not the complete sentence.
        EXPECT_NE(e.Message().find("locked"), std::string::npos) << e.Message();
    }
    // The peer polls for this file, rolls back and exits. Closing the pipe waits for that exit, so
    // the lock is gone when the statement is run again.
    testing::WriteRaw(release, "");
    ::pclose(peer);
    // Free again, the same statement writes.
    w.SQLiteQueryExec();
    q.SQLiteQueryOpen();
    EXPECT_EQ(q.Fields().FieldByName("a").AsInteger(), 1);
}

TEST_F(SQLiteTest, OpeningNeedsTheLibrarySetUp) {
    SetSQLiteBaseFolder(dir_.Folder());
    TSQLiteDatabase db;
    db.SetFileName("lib.db");
    // The constructor of db has just set the flag, so it has to be cleared after that to reach the
    // error.
    ResetSQLiteLibrary();
    try {
        db.SQLiteOpen();
        FAIL();
    } catch (const ESQLiteException& e) {
        EXPECT_EQ(e.Message(), "Failed to load SQLite3 library");
    }
    // Constructing any further database sets the flag for the whole process, so the older db can
    // be opened too; its failed attempt left no handle behind.
    TSQLiteDatabase again;  // sets the library up once more
    EXPECT_TRUE(SQLiteLibraryReady());
    db.SQLiteOpen();
    EXPECT_TRUE(db.Connected());
    EXPECT_FALSE(TSQLiteDatabase::SQLiteVersion().empty());
}

TEST(SQLiteTextsTest, CodeTexts) {
    struct Case {
        std::int32_t code;
        const char* result;
    };
    // Codes without a text of their own, here 27 and -1, give a fallback that quotes the number,
    // sign included.
    const Case results[] = {
        {0, "Successful result"},
        {5, "The database file is locked"},
        {19, "Abort due to contraint violation"},
        {26, "File opened that is not a database file"},
        {27, "Unknown SQLite Error Code \"27\""},
        {100, "sqlite3_step() has another row ready"},
        {101, "sqlite3_step() has finished executing"},
        {-1, "Unknown SQLite Error Code \"-1\""},
    };
    for (const auto& c : results) EXPECT_EQ(SQLiteResultCodeText(c.code), c.result) << c.code;
    // 1 to 5 are SQLite's storage types; 0 and 6 lie just outside that range and test both
    // borders.
    const Case types[] = {
        {1, "Integer"},
        {2, "Float"},
        {3, "Text"},
        {4, "Blob"},
        {5, "Null"},
        {0, "Unknown SQLite Field Type Code \"0\""},
        {6, "Unknown SQLite Field Type Code \"6\""},
    };
    for (const auto& c : types) EXPECT_EQ(SQLiteTypeCodeName(c.code), c.result) << c.code;
    // A null pointer gives the word NULL, while other text comes back unchanged.
    EXPECT_EQ(SQLiteText(nullptr), "NULL");
    EXPECT_EQ(SQLiteText("abc"), "abc");
}

}  // namespace
}  // namespace corvane
