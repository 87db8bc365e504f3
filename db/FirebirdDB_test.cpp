/*
 * Tests the Firebird back end against a real server, reached both through TDBConnection and
 * TDBQuery and directly through TFireBirdDatabase. The fixture obtains the server, builds
 * connection strings and runs statements, while isql-fb acts as a second client that sees only
 * committed rows. The cases cover a missing client library, transaction scope, cursor movement,
 * the switch to a backup database, a refused password and the conversion of column types. Run
 * leaves the query open, so a case decides with Close when its work is committed.
 */
#include "db/FirebirdDB.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <string>

#include "db/DBInterface.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/DBBackendCases.h"
#include "testsupport/LogCapture.h"

namespace corvane {
namespace {

TEST(FirebirdLibraryTest, AMissingClientLibraryFailsTheConnectCleanly) {
    testing::LogCapture log;
    // With only this name to try, loading has to fail even on a machine that has the real client
    // library, and Connect fails before the database name matters.
    SetFirebirdLibraryNames({"libcorvane-no-such-fbclient.so"});
    TFireBirdDatabase db;
    db.SetDBName("127.0.0.1/1:/nowhere.fdb");
    try {
        db.Connect();
        ADD_FAILURE() << "connected without a client library";
    } catch (const EFBLError& e) {
        // Only EFBLError is caught, so an exception of another type also fails the test.
        EXPECT_EQ(e.Message(), "Firebird client library not found");
    }
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(
        log.With("Cannot load one of libraries: "),
        std::vector<std::string>{"Cannot load one of libraries: libcorvane-no-such-fbclient.so"});
    // Puts the default names back, since later cases in this process need the real library; the
    // load below proves that the earlier failure did not stick.
    SetFirebirdLibraryNames({});
    EXPECT_TRUE(LoadFirebirdLibrary());
}

class FirebirdServerTest : public ::testing::Test {
  protected:
    // Tells two failures apart: with the server software missing the case is skipped, while a
    // server that should work but gives no object fails it. Either way the test body does not run,
    // so the cases use fb_ without checking it.
    void SetUp() override {
        std::string why;
        bool missing = false;
        fb_ = testing::DBTestServers::Get().Firebird(why, missing);
        if (missing) GTEST_SKIP() << why;
        ASSERT_NE(fb_, nullptr) << why;
    }
    // Builds the primary part of a connection string, separated by semicolons: database, user,
    // password and the remaining fields. An empty password argument selects the server's real one,
    // so a case passes its own only to be refused.
    std::string Connection(const std::string& file, const std::string& password = "") const {
        return fb_->Attach(file) + ";SYSDBA;" + (password.empty() ? fb_->Password() : password) +
               ";;;4";
    }
    // Replaces the SQL text and runs it; open is true for a statement whose rows are to be read.
    // It does not close the query, so consecutive calls stay in one transaction until the caller
    // closes it.
    void Run(TDBQuery& q, const std::string& sql, bool open = false) {
        q.SQL().Clear();
        q.SQL().Add(sql);
        q.Execute(open);
    }
    // The number of rows of Table as isql-fb sees them (committed rows only).
    int CountWithIsql(const std::string& table) {
        // The n= marker makes the number findable among the headings that isql prints around it.
        const testing::ToolResult r = fb_->IsqlSQL("SELECT 'n=' || count(*) FROM " + table + ";");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::size_t at = r.output.find("n=");
        // Without the marker the result is -1, which no expected count can equal.
        return at == std::string::npos ? -1 : std::atoi(r.output.c_str() + at + 2);
    }

    testing::FirebirdServer* fb_ = nullptr;
};

TEST_F(FirebirdServerTest, StatementsShareTheQuerysTransactionUntilClose) {
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString(Connection(fb_->Database()));
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    Run(q, "CREATE TABLE shared_tx (id integer)");
    // The new table has to be committed before the inserts below can use it, and Close does that.
    q.Close();
    Run(q, "INSERT INTO shared_tx (id) VALUES (1)");
    Run(q, "INSERT INTO shared_tx (id) VALUES (2)");
    // The transaction is visible only on the back end's own query class, hence the cast.
    auto* fbq = dynamic_cast<TFireBirdQuery*>(q.BackendQuery());
    ASSERT_NE(fbq, nullptr);
    EXPECT_TRUE(fbq->Transaction().InTransaction());
    EXPECT_EQ(CountWithIsql("shared_tx"), 0);  // nothing committed yet
    q.Close();
    EXPECT_FALSE(fbq->Transaction().InTransaction());
    EXPECT_EQ(CountWithIsql("shared_tx"), 2);  // Close committed both

    // A query that goes away without Close gives its work back.
    {
        // The inner scope destroys the query while its insert is still uncommitted; the count
        // after it must stay at 2, where a commit would make it 3.
        TDBQuery lost;
        lost.SetConnection(&conn);
        Run(lost, "INSERT INTO shared_tx (id) VALUES (3)");
    }
    EXPECT_EQ(CountWithIsql("shared_tx"), 2);
}

TEST_F(FirebirdServerTest, MoveByRunsTheStatementAgainFromAnyRowButTheFirst) {
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString(Connection(fb_->Database()));
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    Run(q, "CREATE TABLE moves (id integer)");
    q.Close();
    // The ids 1 to 6 equal the row numbers under ORDER BY id, so one expected value checks both
    // the field and RowNumber.
    for (int i = 1; i <= 6; ++i)
        Run(q, "INSERT INTO moves (id) VALUES (" + std::to_string(i) + ")");
    q.Close();
    Run(q, "SELECT id FROM moves ORDER BY id", true);
    auto* fbq = dynamic_cast<TFireBirdQuery*>(q.BackendQuery());
    ASSERT_NE(fbq, nullptr);
    struct Step {
        int by, id;
    };
    // Each step starts where the last one ended: 1 + 3 = 4, 4 + 1 = 5, 5 - 3 = 2. The first starts
    // on row 1, the others on a later row, and the last goes backwards.
    const Step steps[] = {{3, 4}, {1, 5}, {-3, 2}};
    for (const Step& s : steps) {
        q.MoveBy(s.by);
        ASSERT_FALSE(q.GetEOF()) << s.by;
        EXPECT_EQ(q.FieldByName("ID").AsInteger(), s.id) << s.by;
        EXPECT_EQ(fbq->RowNumber(), s.id);
    }
    // From row 2 this asks for row 12 of 6, so the query ends at its end instead of on a row.
    q.MoveBy(10);
    EXPECT_TRUE(q.GetEOF());
    q.Close();
}

TEST_F(FirebirdServerTest, AFailingConnectSwitchesToTheBackupPart) {
    testing::LogCapture log;
    TDBConnection conn("", dbtDefault, "", 0, "");
    // The primary part names a file in a directory that does not exist, so its attach fails. The
    // backup part follows the first bar, and its own fields are separated by bars too.
    conn.SetConnectionString(Connection(fb_->Dir().File("missing/none.fdb")) + "|" +
                             fb_->Attach(fb_->Database()) + "|SYSDBA|" + fb_->Password());
    ASSERT_NO_THROW(conn.Connect());
    EXPECT_TRUE(conn.UseBackup());
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(log.With("Primary DB connection failed").size(), 1u);
    TDBQuery q;
    q.SetConnection(&conn);
    // rdb$database holds exactly one row, so this proves that the backup connection really runs
    // statements.
    Run(q, "SELECT 1 AS one FROM rdb$database", true);
    EXPECT_EQ(q.FieldByName("one").AsInteger(), 1);
    q.Close();
}

// A refused attach leaves a thread of the client library in a state that
// crashes the leak check's stop-the-world at exit, and so does a check
// while threads of earlier connections wind down: this suite of its own
// runs in a process of its own, where no other case used the client.
class FirebirdRefusedAttachTest : public FirebirdServerTest {};

TEST_F(FirebirdRefusedAttachTest, AWrongPasswordFailsWithoutShowingIt) {
#if defined(__SANITIZE_ADDRESS__)
    // The check runs here instead, before the client is used, and not
    // again at exit.
    __lsan_do_leak_check();
#endif
    // The password is random, so finding it in the message could only mean that the connect put it
    // there.
    const std::string secret = "Sesame-" + testing::RandomTestPassword();
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString(Connection(fb_->Database(), secret));
    try {
        conn.Connect();
        ADD_FAILURE();
    } catch (const EFBLError& e) {
        // The message must mention the word password, so the user learns the cause, yet never
        // contain the value tried.
        EXPECT_NE(e.Message().find("password"), std::string::npos) << e.Message();
        EXPECT_EQ(e.Message().find(secret), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(conn.Connected());
}

TEST_F(FirebirdServerTest, ColumnTypesReadAsTheirKinds) {
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString(Connection(fb_->Database()));
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    Run(q,
        "CREATE TABLE kinds (c char(6), n numeric(10,2), s smallint, b boolean, at_time time, "
        "body blob sub_type text, raw blob, f float)");
    q.Close();
    Run(q,
        "INSERT INTO kinds VALUES ('ab', 12.34, -5, true, '12:34:56', 'long text', "
        "x'00FF41', 0.5)");
    // Only c is named, so every column of this row is NULL; NULLS LAST makes it the second row
    // read.
    Run(q, "INSERT INTO kinds (c) VALUES (NULL)");
    q.Close();
    Run(q, "SELECT c, n, s, b, at_time, body, raw, f FROM kinds ORDER BY c NULLS LAST", true);
    ASSERT_FALSE(q.GetEOF());
    EXPECT_EQ(q.FieldByName("c").AsString(), "ab");  // the padding blanks dropped
    EXPECT_EQ(q.FieldByName("n").AsString(), "12.34");
    EXPECT_EQ(q.FieldByName("s").AsInteger(), -5);
    EXPECT_EQ(q.FieldByName("b").AsInteger(), 1);
    EXPECT_EQ(q.FieldByName("at_time").AsString(), "12:34:56");
    // A time is a fraction of a day: 12:34:56 is 45296 seconds of 86400, about 0.524.
    EXPECT_EQ(q.FieldByName("at_time").AsVariant(), TDBVariant(EncodeTime(12, 34, 56, 0)));
    EXPECT_EQ(q.FieldByName("body").AsString(), "long text");
    // The explicit length 3 is needed because the first byte is zero; built from a plain C string,
    // the expected value would be empty.
    EXPECT_EQ(q.FieldByName("raw").AsString(), std::string("\x00\xFF\x41", 3));
    // 0.5 is exact in binary, so no rounding digits can appear in the text.
    EXPECT_EQ(q.FieldByName("f").AsString(), "0.5");
    q.Next();
    ASSERT_FALSE(q.GetEOF());
    EXPECT_TRUE(q.FieldByName("c").IsNull());
    EXPECT_TRUE(q.FieldByName("body").IsNull());
    q.Next();
    EXPECT_TRUE(q.GetEOF());
    q.Close();
}

}  // namespace
}  // namespace corvane
