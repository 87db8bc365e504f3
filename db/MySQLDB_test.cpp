/*
 * Checks the MySQL back end on three levels: conversions of cell texts and type codes, the
 * process-wide library and character set state, and live connections to a MariaDB test server. The
 * conversion tests need neither library nor server. The server fixture gets a running server and
 * builds connection strings for it, and its tests go through the connection and query classes, the
 * pool, or the MySQL classes directly. Loader names and character set are shared by the whole
 * process, so a test that changes them puts them back before it ends.
 */
#include "db/MySQLDB.h"

#include <gtest/gtest.h>

#include <string>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/DBBackendCases.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::DBBackendKind;

// Every text goes through all three parsers, so each row also shows what a parser gives for a text
// meant for another one; 0 is the answer for a text it cannot use.
TEST(MySQLConversionsTest, CellTextsByColumnType) {
    struct Case {
        const char* text;
        double date, time, dateTime;
    };
    const double d = EncodeDate(2024, 5, 6);
    // A time is the fraction of a day: 12:34:56 is second 45296 of 86400, about 0.524. The whole
    // part of a TDateTime counts days, which is why the cases can add d and t.
    const double t = EncodeTime(12, 34, 56, 0);
    // clang-format off
    const Case cases[] = {
        {"2024-05-06", d, 0, d},
        {"2024-05-06 12:34:56", d, 0, d + t},
        {"20240506123456", 0, 0, d + t},           // the 14-digit timestamp
        {"0000-00-00", 0, 0, 0},                   // a zero part gives 0
        {"2024-00-06", 0, 0, 0},
        {"0000-00-00 00:00:00", 0, 0, 0},
        {"2024-02-30", 0, 0, 0},                   // no such day
        {"12:34:56", 0, t, 0},
        {"", 0, 0, 0},
        {"garbage", 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The 14-digit text gives 0 here because the date parser reads fixed positions: characters
        // 6-7 of "20240506123456" are "50", which is no month.
        EXPECT_DOUBLE_EQ(MySQLTextToDate(c.text), c.date) << c.text;
        EXPECT_DOUBLE_EQ(MySQLTextToTime(c.text), c.time) << c.text;
        EXPECT_DOUBLE_EQ(MySQLTextToDateTime(c.text), c.dateTime) << c.text;
    }
    // A time column may run past a day and below zero.
    EXPECT_DOUBLE_EQ(MySQLTextToTime("838:59:59"), (838 * 3600 + 59 * 60 + 59) / 86400.0);
    // One hour is 3600 of 86400 seconds, so the result is minus 1/24 of a day.
    EXPECT_DOUBLE_EQ(MySQLTextToTime("-01:00:00"), -1 / 24.0);

    struct FloatCase {
        const char* text;
        double value;
    };
    // A comma becomes the decimal point, so "1,5" reads as 1.5. In "abc" each letter becomes one
    // as well, and the resulting "..." is not a number, hence 0.
    const FloatCase floats[] = {{"1.5", 1.5}, {"-2.25", -2.25}, {"1,5", 1.5}, {"1e3", 1000.0},
                                {"+4", 4.0},  {"12.50", 12.5},  {"", 0.0},    {"abc", 0.0}};
    for (const FloatCase& f : floats) EXPECT_DOUBLE_EQ(MySQLTextToFloat(f.text), f.value) << f.text;
}

// A code that maps to mfkNone makes its column disappear from the dataset, so the codes that must
// not map are listed along with those that must.
TEST(MySQLConversionsTest, TypeCodesMapToFieldKinds) {
    struct Case {
        std::uint32_t code;
        TMySQLFieldKind kind;
    };
    // clang-format off
    const Case cases[] = {
        {1, mfkInteger}, {2, mfkInteger}, {3, mfkInteger}, {8, mfkInteger}, {9, mfkInteger},
        {0, mfkFloat}, {4, mfkFloat}, {5, mfkFloat},
        {246, mfkFloat},  // the decimal type of current servers, also what SUM() gives
        {10, mfkDate}, {11, mfkTime}, {7, mfkDateTime}, {12, mfkDateTime},
        {247, mfkString}, {248, mfkString}, {252, mfkString}, {253, mfkString}, {254, mfkString},
        {255, mfkNone},   // geometry
        {16, mfkNone}, {13, mfkNone}, {245, mfkNone},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(MySQLFieldKindOf(c.code), c.kind) << c.code;
}

TEST(MySQLLibraryTest, AMissingLibraryFailsTheConnectCleanly) {
    testing::LogCapture log;
    // Setting the names also releases a library that an earlier test loaded. Without that the
    // connect would use the loaded one and never try these names.
    SetMySQLLibraryNames({"libcorvane-no-such-mysql.so.1", "libcorvane-no-such-mysql.so"});
    TMySQLDatabase db;
    db.SetHostName("127.0.0.1:1");
    try {
        db.MySQLConnect();
        // This records the failure but lets the test go on, so the built-in names are still
        // restored below.
        ADD_FAILURE() << "connected without a library";
    } catch (const EMySQLError& e) {
        EXPECT_EQ(e.Message(), "MySQL client library not found");
    }
    EXPECT_FALSE(db.Connected());
    // Comparing with a list of one element also shows that two failed names make one log line, not
    // two.
    EXPECT_EQ(
        log.With("Cannot load one of libraries: "),
        std::vector<std::string>{"Cannot load one of libraries: "
                                 "libcorvane-no-such-mysql.so.1/libcorvane-no-such-mysql.so"});
    // The empty list brings back the built-in names, which the server tests depend on. The load
    // that follows proves that an earlier failure is not remembered.
    SetMySQLLibraryNames({});
    EXPECT_TRUE(LoadMySQLLibrary()) << "the installed client library should load";
    EXPECT_FALSE(TMySQLDatabase::ClientInfo().empty());
}

TEST(MySQLLibraryTest, TheCharacterSetKeepsAtMost31Characters) {
    const std::string before = GetMySQLCharacterSet();
    SetMySQLCharacterSet(std::string(40, 'c'));
    // A longer name is cut, not refused: 40 characters go in and the first 31 stay.
    EXPECT_EQ(GetMySQLCharacterSet(), std::string(31, 'c'));
    SetMySQLCharacterSet(before);
}

TEST(MySQLLibraryTest, TheSettingsHookCopiesTheConfiguredCharacterSet) {
    CreateGlobalLocks(true);
    const std::string before = GetMySQLCharacterSet();
    InstallMySQLSettingsHook();
    InstallMySQLSettingsHook();  // once is enough; a second call adds nothing
    TMailServer& s = MailServer();
    const std::string old = std::string(s.C_System_MySQLDefaultCharset.view());
    s.C_System_MySQLDefaultCharset = "latin2";
    // Assigning the setting changes nothing by itself; the hook copies it when the defaults are
    // applied.
    ApplySettingsDefaults(false);
    EXPECT_EQ(GetMySQLCharacterSet(), "latin2");
    s.C_System_MySQLDefaultCharset = old;
    // Putting the setting back does not run the hook, so the character set needs its own restore.
    SetMySQLCharacterSet(before);
}

// Fixture for the tests that talk to a real server. Its SetUp decides whether a test body runs at
// all.
class MySQLServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        bool missing = false;
        maria_ = testing::DBTestServers::Get().MariaDB(why, missing);
        // A server reported as missing skips the test, while a null server without that report
        // fails it, so a server that should be there cannot drop out unnoticed.
        if (missing) GTEST_SKIP() << why;
        ASSERT_NE(maria_, nullptr) << why;
    }

    // "corvane;user;password;Host;;2".
    std::string ConnectionTo(const std::string& host, const std::string& password = "") const {
        // An empty password argument means the server's real one, so a caller that wants a refused
        // login must pass a wrong, non-empty password.
        return "corvane;" + maria_->User() + ";" +
               (password.empty() ? maria_->Password() : password) + ";" + host + ";;2";
    }
    // The numeric address keeps the client on TCP; the client library takes the name "localhost"
    // as a request for the Unix socket.
    std::string TcpHost() const { return "127.0.0.1:" + std::to_string(maria_->Port()); }

    // Gives the first column of the first row as text. The statement must return a row. The value
    // is taken before Close and the query is closed again, so callers can reuse it.
    std::string One(TDBQuery& q, const std::string& sql) {
        q.SQL().Clear();
        q.SQL().Add(sql);
        q.Open();
        const std::string v = q.Fields()[0].AsString();
        q.Close();
        return v;
    }

    // Set by SetUp and owned by the shared DBTestServers object; the fixture never deletes it.
    testing::MariaDBServer* maria_ = nullptr;
};

// The socket path holds a '/', which is what makes the back end choose the socket. The client
// character set is compared by its first four letters because servers may report utf8 under a
// longer name such as utf8mb3.
TEST_F(MySQLServerTest, ConnectsOverTcpAndOverTheUnixSocket) {
    for (const std::string& host : {TcpHost(), maria_->Socket()}) {
        TDBConnection conn("", dbtDefault, "", 0, "");
        conn.SetConnectionString(ConnectionTo(host));
        ASSERT_NO_THROW(conn.Connect()) << host;
        // The cast gives null if the connection string led to another back end.
        auto* db = dynamic_cast<TMySQLDatabase*>(conn.Database());
        ASSERT_NE(db, nullptr);
        EXPECT_NE(db->ServerInfo().find("MariaDB"), std::string::npos);
        const bool socket = host.find('/') != std::string::npos;
        EXPECT_NE(db->HostInfo().find(socket ? "socket" : "TCP"), std::string::npos)
            << db->HostInfo();
        EXPECT_NE(db->ServerStatus().find("Uptime"), std::string::npos);
        TDBQuery q;
        q.SetConnection(&conn);
        EXPECT_EQ(One(q, "SELECT DATABASE()"), "corvane");
        // The character set asked for at connect.
        EXPECT_EQ(One(q, "SELECT @@character_set_client").substr(0, 4), "utf8");
    }
}

TEST_F(MySQLServerTest, TheConfiguredCharacterSetIsAskedFor) {
    const std::string before = GetMySQLCharacterSet();
    // This has to come before Connect, as a connection asks for the character set only while
    // connecting.
    SetMySQLCharacterSet("latin1");
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString(ConnectionTo(TcpHost()));
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    EXPECT_EQ(One(q, "SELECT @@character_set_client"), "latin1");
    SetMySQLCharacterSet(before);
}

TEST_F(MySQLServerTest, ConnectFailuresSayWhyWithoutThePassword) {
    struct Case {
        std::string connection;
        std::string prefix;
    };
    // The random part makes sure that the password is wrong and that finding it in a message
    // cannot be a coincidence.
    const std::string secret = "Sesame-" + testing::RandomTestPassword();
    const Case cases[] = {
        {ConnectionTo(TcpHost(), secret), "Server connect failed: "},
        {"no_such_db;" + maria_->User() + ";" + maria_->Password() + ";" + TcpHost() + ";;2",
         "failed to select database: "},
        {ConnectionTo("127.0.0.1:" + std::to_string(testing::FreeLoopbackPort())),
         "Server connect failed: "},
    };
    for (const Case& c : cases) {
        TDBConnection conn("", dbtDefault, "", 0, "");
        conn.SetConnectionString(c.connection);
        try {
            conn.Connect();
            ADD_FAILURE() << c.connection;
        } catch (const EMySQLError& e) {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << e.Message();
            EXPECT_EQ(e.Message().find(secret), std::string::npos) << e.Message();
        }
        // In the unknown database case the login had already succeeded, so the connection has to
        // be taken down again after the failed selection.
        EXPECT_FALSE(conn.Connected());
    }
}

TEST_F(MySQLServerTest, APoolThatCannotConnectLogsNoPassword) {
    CreateGlobalLocks(true);
    testing::TempDir dir;
    DBSetInstallFolder(dir.Folder());
    std::vector<std::string> lines;
    // The log tap lambda captures nothing, and a static can be used in it without a capture; this
    // pointer is its way to the local list.
    static std::vector<std::string>* gLines;
    gLines = &lines;
    const TLogTapProc old = GetLogTapProc();
    SetLogTapProc([](std::int32_t, TLogType, std::string_view, std::string_view text,
                     std::uint8_t) { gLines->emplace_back(text); });
    const std::string secret = "Sesame-" + testing::RandomTestPassword();
    TDBQuery* q = AcquireDBQuery(true, ConnectionTo(TcpHost(), secret), 0);
    // The old tap returns before any check, as gLines points at a list that dies with this test.
    SetLogTapProc(old);
    EXPECT_EQ(q, nullptr);
    // The query is expected to be null here, so this also covers releasing a null query.
    ReleaseDBQuery(q);
    // The server's own reason must survive the masking, not just the password be absent.
    EXPECT_NE(DBGetLastError().find("Access denied"), std::string::npos) << DBGetLastError();
    EXPECT_EQ(DBGetLastError().find(secret), std::string::npos);
    for (const std::string& l : lines) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    DBCloseAllConnections();
}

TEST_F(MySQLServerTest, DatasetCountsRowsAndKeepsTheInsertId) {
    TMySQLDatabase db;
    db.SetDatabaseName("corvane");
    db.SetUserName(maria_->User());
    db.SetPassword(maria_->Password());
    db.SetHostName(TcpHost());
    db.MySQLConnect();
    TMySQLDataset ds(&db);
    ds.SQL().Add("DROP TABLE IF EXISTS ids");
    ds.ExecSQL();
    // SQL() collects lines, so without Clear the next statement would be appended to the previous
    // one.
    ds.SQL().Clear();
    ds.SQL().Add("CREATE TABLE ids (id integer auto_increment primary key, v integer)");
    ds.ExecSQL();
    ds.SQL().Clear();
    ds.SQL().Add("INSERT INTO ids (v) VALUES (10), (20), (30)");
    ds.ExecSQL();
    EXPECT_EQ(ds.AffectedRows(), 3);
    EXPECT_EQ(ds.LastInsertId(), 1);  // the first row of a multi-row insert
    // A statement with rows run as a plain statement leaves nothing behind.
    ds.SQL().Clear();
    ds.SQL().Add("SELECT * FROM ids");
    // An unread result would block the connection: the server protocol takes no new command until
    // the last result is fetched.
    ds.ExecSQL();
    ds.SQL().Clear();
    ds.SQL().Add("SELECT id, v FROM ids ORDER BY id");
    ds.Open();
    EXPECT_EQ(ds.RowCount(), 3);
    // Open has already read the first row, and rows count from 0.
    EXPECT_EQ(ds.CurrentRow(), 0);
    ds.MoveBy(2);
    EXPECT_EQ(ds.Fields().FieldByName("v").AsInteger(), 30);
    ds.MoveBy(-1);
    EXPECT_EQ(ds.Fields().FieldByName("v").AsInteger(), 20);
    EXPECT_FALSE(ds.Eof());
    // From row 1 this aims at row 6, past the last row 2, so the dataset stops on row 2 with Eof
    // set.
    ds.MoveBy(5);
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.Fields().FieldByName("v").AsInteger(), 30);  // on the last row
    ds.Close();
}

TEST_F(MySQLServerTest, TypedColumnsReadAsTheirKinds) {
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString(ConnectionTo(TcpHost()));
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    auto exec = [&](const std::string& sql) {
        q.SQL().Clear();
        q.SQL().Add(sql);
        q.Execute(false);
    };
    // The mode belongs to the session, so the INSERT must run on this same connection. The empty
    // mode also allows plain columns beside SUM without a GROUP BY.
    exec("SET SESSION sql_mode = ''");  // lets zero dates in
    exec("DROP TABLE IF EXISTS kinds");
    exec(
        "CREATE TABLE kinds (d date, t time, ts timestamp NULL, p point, amount decimal(10,2), "
        "c char(5), e enum('a','b'))");
    exec(
        "INSERT INTO kinds VALUES ('0000-00-00', '12:34:56', '2024-05-06 12:34:56', "
        "POINT(1, 2), 12.5, 'ab', 'b')");
    q.SQL().Clear();
    q.SQL().Add("SELECT d, t, ts, p, amount, c, e, SUM(amount) AS total FROM kinds");
    q.Open();
    ASSERT_FALSE(q.GetEOF());
    // A zero date is the number 0, not NULL, while its text stays as the server sent it.
    EXPECT_TRUE(q.FieldByName("d").AsVariant().IsFloat());
    EXPECT_EQ(q.FieldByName("d").AsVariant(), TDBVariant(0.0));
    EXPECT_EQ(q.FieldByName("d").AsString(), "0000-00-00");
    EXPECT_EQ(q.FieldByName("t").AsVariant(), TDBVariant(EncodeTime(12, 34, 56, 0)));
    EXPECT_EQ(q.FieldByName("ts").AsVariant(),
              TDBVariant(EncodeDate(2024, 5, 6) + EncodeTime(12, 34, 56, 0)));
    EXPECT_EQ(q.FieldByName("ts").AsString(), "2024-05-06 12:34:56");
    // A geometry column gets no field.
    EXPECT_THROW(q.FieldByName("p"), EDatabaseError);
    // Eight columns are selected and the geometry one is dropped.
    EXPECT_EQ(q.Fields().Count(), 7);
    // The column has two decimals, but the value passes through a double, so the trailing zero of
    // 12.50 is gone.
    EXPECT_EQ(q.FieldByName("amount").AsString(), "12.5");
    EXPECT_EQ(q.FieldByName("total").AsString(), "12.5");
    EXPECT_EQ(q.FieldByName("c").AsString(), "ab");
    EXPECT_EQ(q.FieldByName("e").AsString(), "b");
    q.Close();
}

TEST_F(MySQLServerTest, AKilledConnectionIsRepairedAndTheStatementRunsAgain) {
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString(ConnectionTo(TcpHost()));
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    const std::string id = One(q, "SELECT CONNECTION_ID()");
    // The kill comes from another session, so the connection under test learns of it only with its
    // next statement.
    const testing::ToolResult kill = maria_->RootSQL("KILL " + id);
    ASSERT_EQ(kill.exitCode, 0) << kill.output;
    const std::string again = One(q, "SELECT CONNECTION_ID()");
    // A different id proves that a new session answered, not the old one still alive.
    EXPECT_NE(again, id);
    EXPECT_TRUE(conn.Connected());
}

}  // namespace
}  // namespace corvane
