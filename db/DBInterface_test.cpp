/*
 * Checks the connection and query classes along two routes: a scripted fake back end that stands
 * in for MySQL and both ODBC drivers, and real SQLite files in temporary folders. The fixture
 * points two globals at its own record and log lines and swaps the back-end factories, which must
 * happen before a connection string is set, because that step makes the back-end object. From then
 * on a connection makes a fake database, this makes fake queries, and both write into the shared
 * record and take their failures from it. The tests run statements through the public query
 * methods and compare the record, the hook lines or the files on disk with what they expect.
 */
#include "db/DBInterface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "db/SQLiteDB.h"
#include "platform/os/LoggingHook.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::TempDir;

// ---------------------------------------------------------------------------
// A scripted back end: records what it is asked and fails as told.

enum class FailClass { MySQL, SQLite, Database, Other };

// Derives straight from Exception, so a handler for the MySQL, SQLite or general database errors
// does not catch it. It shows that a message beginning with "08" is not enough for a repair: the
// class of the exception counts too.
CORVANE_DECLARE_EXCEPTION(EOtherBackendError, Exception);

// Works in both directions: a test sets failConnect, failures and failClass beforehand, and the
// fakes fill in the rest. The record is shared by all fakes of a test, so counts from two
// connections add up.
struct Script {
    int connects = 0;
    int disconnects = 0;
    // Stays in force until it is cleared, so with a backup part both the primary and the backup
    // attempt fail.
    bool failConnect = false;
    std::vector<std::string> ran;       // statement texts, in order
    std::vector<TDBParams> bound;       // per run: the values bound, if any
    std::vector<bool> withRows;         // per run: Open (true) or ExecSQL
    std::vector<std::string> failures;  // per run: message, '' = success
    FailClass failClass = FailClass::MySQL;
    // Holds just the latest fields handed over; after a switch to the backup these are the fields
    // of the backup part.
    TDBConnectionFields fields;
    int unicodeConnects = 0;
};
// MakeFake takes no arguments, so the fakes reach the record of the running test through this
// pointer. It is null outside a test, and the fakes use it without a check.
Script* gScript = nullptr;

// Raises the message as the exception class the script asks for. Not returning matters to
// FakeQuery::Run, whose failed run must end like a real one, with an exception.
[[noreturn]] void Fail(const std::string& message) {
    switch (gScript->failClass) {
        case FailClass::MySQL:
            throw EMySQLError(message);
        case FailClass::SQLite:
            throw ESQLiteException(message);
        case FailClass::Database:
            throw EDatabaseError(message);
        default:
            throw EOtherBackendError(message);
    }
}

// Has no rows at all: Eof is constantly true and Open merely notes that rows were asked for. Tests
// that read field values therefore use SQLite.
class FakeQuery : public TDBBackendQuery {
  public:
    TStringList& SQL() override { return sql_; }
    TFields& Fields() override { return fields_; }
    void Open() override { Run(true, TDBParams{}); }
    void ExecSQL() override { Run(false, TDBParams{}); }
    void OpenWith(const TDBParams& params) override { Run(true, params); }
    void ExecSQLWith(const TDBParams& params) override { Run(false, params); }
    void Close() override {}
    bool Eof() const override { return true; }
    void Next() override {}
    void MoveBy(std::int32_t) override {}

  private:
    // The four ways to run a statement meet here, so one index describes a run in ran, bound and
    // withRows alike. Everything is recorded before a failure is raised, which is why failed
    // attempts count as runs.
    void Run(bool withRows, const TDBParams& params) {
        gScript->bound.push_back(params);
        gScript->withRows.push_back(withRows);
        std::string text;
        // Joins the lines with a line feed between them and none at the end, so a one-line
        // statement is recorded exactly as it was set.
        for (int i = 0; i < sql_.Count(); ++i) text += (i ? "\n" : "") + sql_[i];
        // Taken before the text is added, so the first run looks at failures[0]. With failures
        // {"", "syntax error"} run 0 succeeds and run 1 raises; runs past the end of the list
        // succeed.
        const std::size_t index = gScript->ran.size();
        gScript->ran.push_back(text);
        if (index < gScript->failures.size() && !gScript->failures[index].empty())
            Fail(gScript->failures[index]);
    }
    TStringList sql_;
    TFields fields_;
};

// Keeps its own connected and wide-character state per object, while the counters go to the shared
// record.
class FakeDatabase : public TDBBackendDatabase {
  public:
    void SetConnectionFields(const TDBConnectionFields& f) override { gScript->fields = f; }
    // Counts the attempt before it can fail, so connects is the number of attempts, not of
    // successes. A failed attempt leaves connected_ as it was.
    void Connect() override {
        ++gScript->connects;
        if (unicode_) ++gScript->unicodeConnects;
        if (gScript->failConnect) throw EMySQLError("Server connect failed: refused");
        connected_ = true;
    }
    void Disconnect() override {
        ++gScript->disconnects;
        connected_ = false;
    }
    bool Connected() const override { return connected_; }
    // Counts nothing by itself: the switch shows up in unicodeConnects only when it was set before
    // Connect.
    void SetUnicode(bool on) override { unicode_ = on; }
    std::unique_ptr<TDBBackendQuery> CreateQuery() override {
        return std::make_unique<FakeQuery>();
    }

  private:
    bool connected_ = false;
    bool unicode_ = false;
};

std::unique_ptr<TDBBackendDatabase> MakeFake() {
    return std::make_unique<FakeDatabase>();
}

// Lines the process logging hook receives.
std::vector<std::string>* gHookLines = nullptr;
// The hook is a plain function and finds its target through the global; with no test running it
// drops the line.
bool CaptureHook(const char* msg) {
    if (gHookLines) gHookLines->push_back(msg);
    return true;
}

// Puts process-wide settings, the logging hook and three back-end factories, under the control of
// one test at a time. SQLite and Firebird keep their own factories, so the SQLite tests work on
// real files.
class DBConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gScript = &script_;
        gHookLines = &hookLines_;
        oldHook_ = GetLoggingProc();
        SetLoggingProc(&CaptureHook);
        // Each call returns the factory that was registered before, which TearDown needs to
        // restore it.
        oldMySQL_ = SetDBBackendFactory(dbdMySQL, &MakeFake);
        oldODBC_ = SetDBBackendFactory(dbdODBC, &MakeFake);
        oldWide_ = SetDBBackendFactory(dbdUnicodeODBC, &MakeFake);
    }
    // Runs after the local connections and queries of the test body are gone, so none of their
    // destructors finds gScript already null. The old factories also come back when a test has
    // replaced one itself.
    void TearDown() override {
        SetDBBackendFactory(dbdMySQL, oldMySQL_);
        SetDBBackendFactory(dbdODBC, oldODBC_);
        SetDBBackendFactory(dbdUnicodeODBC, oldWide_);
        SetLoggingProc(oldHook_);
        gHookLines = nullptr;
        gScript = nullptr;
    }

    // The text list outlives a run, so without Clear the next statement would be appended and both
    // would run as one text.
    static void SetSQL(TDBQuery& q, const std::string& text) {
        q.SQL().Clear();
        q.SQL().Add(text);
    }

    Script script_;
    std::vector<std::string> hookLines_;
    TLoggingProc oldHook_ = nullptr;
    TDBBackendFactory oldMySQL_ = nullptr, oldODBC_ = nullptr, oldWide_ = nullptr;
};

// ---------------------------------------------------------------------------
// Connection strings

TEST_F(DBConnectionTest, ConnectionStringChoosesDriverDialectAndParts) {
    // created is the dialect given to the constructor, syntax the one expected after the string is
    // applied. The two differ when the string or the driver decides the dialect.
    struct Case {
        const char* text;
        TDBType created;
        TDBDriver driver;
        TDBType syntax;
        const char* primary;
        const char* backup;
        bool hasBackend;
    };
    // The driver is the field less one, so "9" gives 8. That value names no driver but is kept as
    // it is, whereas numbers out of range become kNoDBDriver.
    const auto none = static_cast<TDBDriver>(8);
    // Only the ODBC rows take their dialect from field 4: "x;;;;2;1" gives MSSQL, but
    // "db;u;p;h;2;" stays MySQL because its driver settles the dialect. An empty or non-numeric
    // dialect keeps the created one. For the wrap-round rows, 259 less one is 258, which cut to
    // eight bits would be 2, the SQLite driver; 257 and -255 would both end at 0, the first ODBC
    // driver.
    const Case cases[] = {
        {"db;u;p;h;;", dbtDefault, dbdMySQL, dbtMySQL, "db;u;p;h;;", "", true},
        {"db;u;p;h;2;", dbtDefault, dbdMySQL, dbtMySQL, "db;u;p;h;2;", "", true},
        {"x;;;;2;1", dbtDefault, dbdODBC, dbtMSSQL, "x;;;;2;1", "", true},
        {"x;;;;;1", dbtOracle, dbdODBC, dbtOracle, "x;;;;;1", "", true},
        {"x;;;;;1", dbtDefault, dbdODBC, dbtDefault, "x;;;;;1", "", true},
        {"x;;;;x;1", dbtMSSQL, dbdODBC, dbtMSSQL, "x;;;;x;1", "", true},
        {"x;;;;3;5", dbtDefault, dbdUnicodeODBC, dbtMySQL, "x;;;;3;5", "", true},
        {"a;;;;2;3", dbtDefault, dbdSQLite, dbtSQLite, "a;;;;2;3", "", true},
        {"f;;;;2;4", dbtDefault, dbdFireBird, dbtFireBird, "f;;;;2;4", "", true},
        {"x;;;;;0", dbtDefault, dbdMySQL, dbtMySQL, "x;;;;;0", "", true},
        {"x;;;;;abc", dbtDefault, dbdMySQL, dbtMySQL, "x;;;;;abc", "", true},
        {"x;;;;;9", dbtDefault, none, dbtDefault, "x;;;;;9", "", false},
        {"x;;;;;-1", dbtDefault, kNoDBDriver, dbtDefault, "x;;;;;-1", "", false},
        // Numbers that would wrap round onto a real driver select none.
        {"x;;;;;259", dbtDefault, kNoDBDriver, dbtDefault, "x;;;;;259", "", false},
        {"x;;;;;257", dbtDefault, kNoDBDriver, dbtDefault, "x;;;;;257", "", false},
        {"x;;;;;-255", dbtDefault, kNoDBDriver, dbtDefault, "x;;;;;-255", "", false},
        {"MAILDSN;sa;;;2;1|BACKUPDSN;sa;;;2", dbtDefault, dbdODBC, dbtMSSQL, "MAILDSN;sa;;;2;1",
         "BACKUPDSN;sa;;;2", true},
        {" a;;;;;3 | b|c|d ", dbtDefault, dbdSQLite, dbtSQLite, "a;;;;;3", "b;c;d", true},
        {"a;;;;;3|", dbtDefault, dbdSQLite, dbtSQLite, "a;;;;;3", "", true},
    };
    for (const auto& c : cases) {
        // A new connection per row is needed because driver and dialect carry over to a later
        // string that leaves them out.
        TDBConnection conn("", c.created, "", 0, "");
        conn.SetConnectionString(c.text);
        EXPECT_EQ(conn.Driver(), c.driver) << c.text;
        EXPECT_EQ(conn.Syntax(), c.syntax) << c.text;
        // The quoting details must follow the dialect finally chosen, not the one the connection
        // was created with.
        EXPECT_EQ(conn.Details(), DBDetailsOf(c.syntax)) << c.text;
        EXPECT_EQ(conn.ConnectionString(), c.primary) << c.text;
        EXPECT_EQ(conn.BackupPart(), c.backup) << c.text;
        EXPECT_FALSE(conn.UseBackup()) << c.text;
        EXPECT_EQ(conn.Database() != nullptr, c.hasBackend) << c.text;
        EXPECT_FALSE(conn.Connected()) << c.text;
    }
}

TEST_F(DBConnectionTest, FieldsOfTheActivePartGoToTheBackEnd) {
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString(
        " mail ; admin ; pw ; localhost:3307 ;3;2|spare;u2;p2;/run/mysqld.sock;3");
    // The values have lost the blanks around them, and they arrive with the assignment, before any
    // connect. The port stays part of Host; splitting it off is left to the back end.
    EXPECT_EQ(script_.fields.Database, "mail");
    EXPECT_EQ(script_.fields.UserName, "admin");
    EXPECT_EQ(script_.fields.Password, "pw");
    EXPECT_EQ(script_.fields.Host, "localhost:3307");
    EXPECT_EQ(script_.connects, 0);  // nothing connects yet

    script_.failConnect = true;
    EXPECT_THROW(conn.Connect(), EMySQLError);  // the backup fails the same way
    // The switch is not undone when the backup fails as well, so the fields seen below are those
    // of the backup. The two connects are one attempt per part.
    EXPECT_TRUE(conn.UseBackup());
    EXPECT_EQ(script_.fields.Database, "spare");
    EXPECT_EQ(script_.fields.Host, "/run/mysqld.sock");
    EXPECT_EQ(script_.connects, 2);
}

TEST_F(DBConnectionTest, TheBackEndObjectStaysWhenTheDriverChanges) {
    TempDir dir;
    TDBConnection conn(dir.Folder(), dbtDefault, "", 0, "");
    conn.SetConnectionString("one.db;;;;;3");
    TDBBackendDatabase* first = conn.Database();
    // Must stop the test on failure, since the static_cast further down relies on the object being
    // a TSQLiteDatabase.
    ASSERT_NE(dynamic_cast<TSQLiteDatabase*>(first), nullptr);
    conn.SetConnectionString("two.db;;;;;2");
    EXPECT_EQ(conn.Database(), first);
    // Driver reports what the latest string names, so here it differs from the class of the object
    // that does the work.
    EXPECT_EQ(conn.Driver(), dbdMySQL);
    // The fields went to the object that is there.
    EXPECT_EQ(static_cast<TSQLiteDatabase*>(first)->FileName(), "two.db");
    // Still empty because no fake was ever made: the second string names MySQL, but its fields
    // went to the SQLite object.
    EXPECT_EQ(script_.fields.Database, "");
}

TEST_F(DBConnectionTest, WideCharacterODBCConnectsWithTheWideSwitch) {
    TDBConnection wide("", dbtDefault, "", 0, "");
    // Driver 5 and driver 1 get the same fake class here, so the wide switch is the one thing that
    // tells the two connections apart in the record.
    wide.SetConnectionString("DSN;u;p;;2;5");
    wide.Connect();
    TDBConnection narrow("", dbtDefault, "", 0, "");
    narrow.SetConnectionString("DSN;u;p;;2;1");
    narrow.Connect();
    EXPECT_EQ(script_.connects, 2);
    EXPECT_EQ(script_.unicodeConnects, 1);
}

TEST_F(DBConnectionTest, CreationSetsTheSQLiteBaseFolder) {
    TDBConnection conn("/opt/srv", dbtDefault, "", 0, "");
    // A missing trailing slash is added and an existing one is not doubled. The folder is
    // process-wide: the second connection replaces it for the first one too.
    EXPECT_EQ(GetSQLiteBaseFolder(), "/opt/srv/");
    TDBConnection again("/opt/other/", dbtDefault, "", 0, "");
    EXPECT_EQ(GetSQLiteBaseFolder(), "/opt/other/");
}

// ---------------------------------------------------------------------------
// Backup parts, against real SQLite files

TEST_F(DBConnectionTest, FailedPrimaryConnectsTheBackupAndStaysThere) {
    TempDir dir;
    testing::WriteRaw(dir.File("x"), "a file, so x/a cannot be made");
    TDBConnection conn(dir.Folder(), dbtDefault, "", 0, "");
    // The backup part "b" has no driver number and so opens as SQLite, the primary's driver, as
    // file b in the base folder.
    conn.SetConnectionString("x/a;;;;;3|b");
    conn.Connect();
    EXPECT_TRUE(conn.Connected());
    EXPECT_TRUE(conn.UseBackup());
    ASSERT_EQ(hookLines_.size(), 1u);
    EXPECT_EQ(hookLines_[0], "Primary DB connection failed, trying the backup connection.");

    TDBQuery q;
    q.SetConnection(&conn);
    SetSQL(q, "CREATE TABLE t (a TEXT)");
    q.Execute(false);
    SetSQL(q, "INSERT INTO t VALUES ('on the backup')");
    q.Execute(false);
    // Ends the statement before the connection beneath it is closed.
    q.Close();

    // A reconnect stays on the backup and logs nothing more.
    conn.Disconnect();
    conn.Connect();
    EXPECT_TRUE(conn.UseBackup());
    EXPECT_EQ(hookLines_.size(), 1u);
    // The sqlite3 command-line tool reads file b independently of the tested classes, which proves
    // that the rows went to the backup and not merely that a flag was set.
    EXPECT_EQ(
        testing::ToolOutput("sqlite3 " + testing::ShellQuote(dir.File("b")) + " 'SELECT a FROM t'"),
        "on the backup\n");

    // A new assignment brings the primary back.
    conn.SetConnectionString("x/a;;;;;3|b");
    EXPECT_FALSE(conn.UseBackup());
}

TEST_F(DBConnectionTest, WithoutBackupTheConnectFailureGoesToTheCaller) {
    TempDir dir;
    testing::WriteRaw(dir.File("x"), "");
    // A trailing '|' with nothing after it must behave like no '|' at all: no switch, no line in
    // the hook, and the primary's own error for the caller.
    for (const char* text : {"x/a;;;;;3|", "x/a;;;;;3"}) {
        TDBConnection conn(dir.Folder(), dbtDefault, "", 0, "");
        conn.SetConnectionString(text);
        try {
            conn.Connect();
            FAIL() << text;
        } catch (const ESQLiteException& e) {
            // rfind from position 0 returning 0 means "begins with". The text after the colon is
            // the reason given for the failure and is left open.
            EXPECT_EQ(
                e.Message().rfind("Failed to open database \"" + dir.File("x/a") + "\" : ", 0), 0u)
                << e.Message();
        }
        EXPECT_FALSE(conn.UseBackup());
        EXPECT_FALSE(conn.Connected());
    }
    EXPECT_TRUE(hookLines_.empty());

    // A backup that fails too: the switch is logged once and its failure raised.
    TDBConnection both(dir.Folder(), dbtDefault, "", 0, "");
    both.SetConnectionString("x/a;;;;;3|x/b");
    EXPECT_THROW(both.Connect(), ESQLiteException);
    EXPECT_TRUE(both.UseBackup());
    // Exactly one line in total, since the two strings of the loop above logged none.
    EXPECT_EQ(hookLines_.size(), 1u);
}

TEST_F(DBConnectionTest, ADriverWithoutBackEndNeverConnects) {
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString("x;;;;;9");
    EXPECT_FALSE(conn.Connected());
    EXPECT_THROW(conn.Connect(), EDatabaseError);
    EXPECT_FALSE(conn.Connected());
    TDBQuery q;
    q.SetConnection(&conn);
    SetSQL(q, "SELECT 1");
    // Without a back end the text goes to the list the query itself holds, so setting a statement
    // works and the error comes only when it is run.
    EXPECT_EQ(q.SQL().Count(), 1);
    EXPECT_THROW(q.Execute(true), EDatabaseError);
    EXPECT_THROW(q.Execute(false), EDatabaseError);
    EXPECT_TRUE(q.GetEOF());
    EXPECT_EQ(q.BackendQuery(), nullptr);
    q.StartTransaction();  // silent
}

TEST_F(DBConnectionTest, ABackEndThisBuildLacksFailsCleanly) {
    // Has to come before the connection string is set. Unlike driver number 9, the driver here is
    // a valid one and just has no factory, so the error can name it.
    SetDBBackendFactory(dbdMySQL, nullptr);
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString("db;u;secret;h;;");
    try {
        conn.Connect();
        FAIL();
    } catch (const EDatabaseError& e) {
        // Comparing the whole message also shows that nothing from the connection string, such as
        // the password, gets into it.
        EXPECT_EQ(e.Message(), "The MySQL database back end is not available");
    }
    TDBQuery q;
    q.SetConnection(&conn);
    SetSQL(q, "SELECT 1");
    EXPECT_THROW(q.Open(), EDatabaseError);
    q.StartTransaction();  // a failed transaction statement is silent
    q.Commit();
}

// ---------------------------------------------------------------------------
// Lost connections

TEST_F(DBConnectionTest, ALostConnectionIsRepairedOnce) {
    // runs counts the attempts at the statement, at most two. reconnects is compared with both the
    // extra connects and the disconnects, because a repair closes the connection and opens it
    // again.
    struct Case {
        const char* name;
        const char* connection;
        FailClass failClass;
        std::vector<std::string> failures;
        bool connectedBefore;
        bool raises;
        std::size_t runs;
        int reconnects;
    };
    // The repair goes by exception class, message and dialect, not by driver: a SQLite error on a
    // MySQL connection is repaired as well. In "retry fails" the second failure reaches the caller
    // and no third run follows. In "not connected before" the failure is swallowed after one run.
    // The paired rows show that the Oracle code counts only under dialect 5 and the MSSQL text
    // only under dialect 2.
    const Case cases[] = {
        {"08 retried", "db;;;;;2", FailClass::MySQL, {"08001 link down"}, true, false, 2, 1},
        {"retry fails",
         "db;;;;;2",
         FailClass::MySQL,
         {"08001 link down", "08001 still"},
         true,
         true,
         2,
         1},
        {"not connected before",
         "db;;;;;2",
         FailClass::MySQL,
         {"08001 link down"},
         false,
         false,
         1,
         0},
        {"gone away",
         "db;;;;;2",
         FailClass::MySQL,
         {"MySQL server has gone away"},
         true,
         false,
         2,
         1},
        {"connection to",
         "db;;;;;2",
         FailClass::SQLite,
         {"lost connection to server"},
         true,
         false,
         2,
         1},
        {"dataset error", "db;;;;;2", FailClass::Database, {"08S01 comm"}, true, false, 2, 1},
        {"not lost", "db;;;;;2", FailClass::MySQL, {"syntax error"}, true, true, 1, 0},
        {"untested class", "db;;;;;2", FailClass::Other, {"08001 link down"}, true, true, 1, 0},
        {"oracle code",
         "dsn;;;;5;1",
         FailClass::Database,
         {"ORA-03114: not connected"},
         true,
         false,
         2,
         1},
        {"oracle code elsewhere",
         "dsn;;;;2;1",
         FailClass::Database,
         {"ORA-03114: not connected"},
         true,
         true,
         1,
         0},
        {"mssql text",
         "dsn;;;;2;1",
         FailClass::Database,
         {"Cannot open database requested"},
         true,
         false,
         2,
         1},
        {"mssql text elsewhere",
         "dsn;;;;5;1",
         FailClass::Database,
         {"Cannot open database requested"},
         true,
         true,
         1,
         0},
    };
    for (const auto& c : cases) {
        // Assigned in place, so gScript keeps pointing at the same object while the counts start
        // again from zero.
        script_ = Script{};
        script_.failClass = c.failClass;
        script_.failures = c.failures;
        TDBConnection conn("", dbtDefault, "", 0, "");
        conn.SetConnectionString(c.connection);
        if (c.connectedBefore) conn.Connect();
        // Leaves out the connect made to prepare the row. When connected before, the count goes
        // from 1 to 2 and the difference is the one reconnect.
        const int connectsBefore = script_.connects;
        TDBQuery q;
        q.SetConnection(&conn);
        SetSQL(q, "SELECT 1");
        bool raised = false;
        try {
            q.Execute(true);
        } catch (const Exception&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises) << c.name;
        EXPECT_EQ(script_.ran.size(), c.runs) << c.name;
        EXPECT_EQ(script_.connects - connectsBefore, c.reconnects) << c.name;
        // Read while the connection still exists, so nothing its destructor may do can enter the
        // count.
        EXPECT_EQ(script_.disconnects, c.reconnects) << c.name;
    }
}

TEST_F(DBConnectionTest, BoundValuesReachTheBackEndAndARepairRunsThemAgain) {
    script_.failures = {"08001 link down"};
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString("db;;;;;2");
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    SetSQL(q, "UPDATE t SET a = ? WHERE b = ?");
    // The first value contains a quote and a comment sign. Pasted into the text it would change
    // the statement; bound, it must arrive unchanged, with the recorded text still showing both
    // '?'.
    const TDBParams values = {TDBVariant("x'; --"), TDBVariant(std::int64_t{7})};
    q.Execute(false, values);
    // The lost connection was repaired and the same values were bound again.
    ASSERT_EQ(script_.ran.size(), 2u);
    EXPECT_EQ(script_.bound, (std::vector<TDBParams>{values, values}));
    EXPECT_EQ(script_.withRows, (std::vector<bool>{false, false}));
    EXPECT_EQ(script_.ran[1], "UPDATE t SET a = ? WHERE b = ?");
    // Open with values asks for rows; a plain run binds nothing.
    q.Open(TDBParams{TDBVariant()});
    q.Execute(false);
    // Two runs come from the repaired statement, one from Open and one from the plain Execute.
    ASSERT_EQ(script_.bound.size(), 4u);
    // One empty value is still a value for one placeholder, which differs from the empty list
    // recorded for a run without parameters.
    EXPECT_EQ(script_.bound[2], TDBParams{TDBVariant()});
    EXPECT_TRUE(script_.withRows[2]);
    EXPECT_TRUE(script_.bound[3].empty());
}

TEST(IsLostConnectionTest, MessagesByDialect) {
    struct Case {
        const char* message;
        TDBType syntax;
        bool lost;
    };
    // "08" counts only at the very start, so "x 08001" is not a lost connection. " connection to "
    // needs its blanks and lower case; "ORA-03135: connection lost contact" does not contain it
    // and is recognised by its code under the Oracle dialect.
    const Case cases[] = {
        {"08001 [unixODBC] link failure", dbtMSSQL, true},
        {"x 08001", dbtMSSQL, false},
        {"Lost connection to MySQL server", dbtMySQL, true},
        {"Lost Connection To MySQL server", dbtMySQL, false},  // case-sensitive
        {"MySQL server has gone away", dbtDefault, true},
        {"ORA-12170: TNS timeout", dbtOracle, true},
        {"ORA-03135: connection lost contact", dbtOracle, true},
        {"ORA-03135: lost contact", dbtMSSQL, false},
        {"Cannot open database requested by the login", dbtMSSQL, true},
        {"Cannot open database requested by the login", dbtMySQL, false},
        {"no such table: t", dbtSQLite, false},
        {"", dbtDefault, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLostConnection(c.message, c.syntax), c.lost) << c.message;
}

// ---------------------------------------------------------------------------
// Statement text and statement log

TEST_F(DBConnectionTest, OracleDialectRewritesEmptyStringTests) {
    struct Case {
        const char* connection;
        const char* sql;
        const char* ran;
    };
    // Oracle treats an empty string as NULL, so a comparison with '' is never true there and has
    // to become a NULL test. Under dialect 2 the same statement must reach the back end untouched.
    const Case cases[] = {
        {"dsn;;;;5;1", "SELECT * FROM t WHERE a = '' AND b <> ''",
         "SELECT * FROM t WHERE a IS NULL AND b IS NOT NULL"},
        {"dsn;;;;5;1", "UPDATE t SET a = 'x = ''y''' WHERE b = ''",
         "UPDATE t SET a = 'x IS NULLy''' WHERE b IS NULL"},
        {"dsn;;;;2;1", "SELECT * FROM t WHERE a = '' AND b <> ''",
         "SELECT * FROM t WHERE a = '' AND b <> ''"},
    };
    for (const auto& c : cases) {
        script_ = Script{};
        TDBConnection conn("", dbtDefault, "", 0, "");
        conn.SetConnectionString(c.connection);
        conn.Connect();
        TDBQuery q;
        q.SetConnection(&conn);
        SetSQL(q, c.sql);
        q.Execute(false);
        ASSERT_EQ(script_.ran.size(), 1u);
        EXPECT_EQ(script_.ran[0], c.ran) << c.sql;
    }
}

TEST_F(DBConnectionTest, StatementLogModes) {
    // Matches date, time and the thread number in brackets, which may be negative. The log prefix
    // comes after it.
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[-?\\d+\\] ";
    struct Case {
        const char* name;
        std::int32_t mode;
        std::vector<std::string> failures;  // for the statements A, B
        std::vector<std::string> logged;
    };
    // In "failed after repair" the runs are A, B and B again: the first failure of B leads to a
    // reconnect, the second is final, and B is logged once, not per attempt. Mode 3 is neither of
    // the two known modes and logs nothing.
    const Case cases[] = {
        {"every", 1, {"", "syntax error"}, {"A", "B"}},
        {"failed", 2, {"", "syntax error"}, {"B"}},
        {"failed after repair", 2, {"", "08001 down", "08001 down"}, {"B"}},
        {"off", 0, {"", "syntax error"}, {}},
        {"other", 3, {"", "syntax error"}, {}},
    };
    for (const auto& c : cases) {
        // A new folder per row gives an empty log file; otherwise the lines of earlier rows would
        // be counted again.
        TempDir dir;
        script_ = Script{};
        script_.failures = c.failures;
        TDBConnection conn("", dbtDefault, dir.File("sql.log"), c.mode, "pre: ");
        conn.SetConnectionString("db;;;;;2");
        conn.Connect();
        TDBQuery q;
        q.SetConnection(&conn);
        SetSQL(q, "SELECT A");
        q.Execute(true);
        SetSQL(q, "SELECT B");
        // Expected in every row: the log mode decides what is written, never whether the error is
        // raised.
        EXPECT_THROW(q.Execute(true), EMySQLError) << c.name;
        const auto lines = testing::OutputLines(testing::ReadRaw(dir.File("sql.log")));
        // Ends the test on a mismatch, because the loop below indexes c.logged by the number of
        // lines read.
        ASSERT_EQ(lines.size(), c.logged.size()) << c.name;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(testing::MatchesPattern(lines[i], stamp + "pre: SELECT " + c.logged[i]))
                << c.name << ": " << lines[i];
    }
    // Without a log file the mode is not kept and nothing is written.
    TDBConnection quiet("", dbtDefault, "", 1, "pre: ");
    // Mode 1 was passed in, yet 0 is reported: the mode is taken over only together with a log
    // file.
    EXPECT_EQ(quiet.LogMode(), 0);
    EXPECT_FALSE(quiet.StatementLog().Ready);
}

// ---------------------------------------------------------------------------
// Transactions

TEST_F(DBConnectionTest, TransactionStatementsByDriver) {
    struct Case {
        const char* connection;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {"dsn;;;;2;1", {}},  // ODBC: the driver's own auto-commit
        {"db;;;;;2", {"START TRANSACTION", "COMMIT", "ROLLBACK"}},
    };
    for (const auto& c : cases) {
        script_ = Script{};
        TDBConnection conn("", dbtDefault, "", 0, "");
        conn.SetConnectionString(c.connection);
        conn.Connect();
        TDBQuery q;
        q.SetConnection(&conn);
        // This text must not appear among the runs, since the transaction calls put their own
        // statement in its place or run none.
        SetSQL(q, "SELECT keep");
        q.StartTransaction();
        q.Commit();
        q.Rollback();
        EXPECT_EQ(script_.ran, c.ran) << c.connection;
    }
    // Failures are silent.
    script_ = Script{};
    // START TRANSACTION uses up the first two entries: it fails, the connection is repaired, and
    // the second try fails too. COMMIT then meets "syntax error", which is not repaired, so there
    // are three runs and no exception.
    script_.failures = {"08001 down", "08001 down", "syntax error"};
    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString("db;;;;;2");
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    q.StartTransaction();
    q.Commit();
    EXPECT_EQ(script_.ran.size(), 3u);
}

TEST_F(DBConnectionTest, SQLiteTransactionsRunBeginCommitRollback) {
    TempDir dir;
    // Log mode 1 makes the statements visible, as a real SQLite back end leaves no record in
    // script_.
    TDBConnection conn(dir.Folder(), dbtDefault, dir.File("sql.log"), 1, "");
    conn.SetConnectionString("tx.db;;;;;3");
    conn.Connect();
    TDBQuery q;
    q.SetConnection(&conn);
    SetSQL(q, "CREATE TABLE t (a INTEGER)");
    q.Execute(false);
    q.StartTransaction();
    // Has to be set after StartTransaction, which overwrites the SQL text with BEGIN.
    SetSQL(q, "INSERT INTO t VALUES (1)");
    q.Execute(false);
    q.Rollback();
    q.StartTransaction();
    SetSQL(q, "INSERT INTO t VALUES (2)");
    q.Execute(false);
    q.Commit();
    q.Commit();  // no transaction open: silent
    // Only row 2 is left: row 1 was rolled back, and the failed second COMMIT did not disturb what
    // the first had stored.
    EXPECT_EQ(testing::ToolOutput("sqlite3 " + testing::ShellQuote(dir.File("tx.db")) +
                                  " 'SELECT a FROM t'"),
              "2\n");
    std::vector<std::string> statements;
    // Cuts each line after the "] " that ends the time and thread stamp. With an empty log prefix
    // the rest is exactly the statement.
    for (const auto& line : testing::OutputLines(testing::ReadRaw(dir.File("sql.log"))))
        statements.push_back(line.substr(line.find("] ") + 2));
    // COMMIT appears twice although the second one fails, because mode 1 writes a statement before
    // it runs.
    const std::vector<std::string> expected = {"CREATE TABLE t (a INTEGER)",
                                               "BEGIN",
                                               "INSERT INTO t VALUES (1)",
                                               "ROLLBACK",
                                               "BEGIN",
                                               "INSERT INTO t VALUES (2)",
                                               "COMMIT",
                                               "COMMIT"};
    EXPECT_EQ(statements, expected);
}

// ---------------------------------------------------------------------------
// The query object

TEST_F(DBConnectionTest, QueryKeepsItsTextUntilItHasABackEnd) {
    TDBQuery q;
    EXPECT_TRUE(q.GetEOF());
    q.Close();  // nothing before the first use
    q.Next();
    SetSQL(q, "SELECT 1");
    EXPECT_THROW(q.Execute(true), EDatabaseError);  // no connection
    EXPECT_THROW(q.FieldByName("x"), EDatabaseError);

    TDBConnection conn("", dbtDefault, "", 0, "");
    conn.SetConnectionString("db;;;;;2");
    conn.Connect();
    q.SetConnection(&conn);
    q.Execute(true);
    ASSERT_EQ(script_.ran.size(), 1u);
    // The text was set while the query had no connection and is handed to the back-end query made
    // for this run.
    EXPECT_EQ(script_.ran[0], "SELECT 1");
    EXPECT_NE(q.BackendQuery(), nullptr);

    // Moving to another connection keeps the text, not the back-end query.
    TDBConnection other("", dbtDefault, "", 0, "");
    other.SetConnectionString("db2;;;;;2");
    other.Connect();
    q.SetConnection(&other);
    // The old back-end query belongs to the first connection's database, so it is dropped at once;
    // the next Execute makes a new one from the new connection.
    EXPECT_EQ(q.BackendQuery(), nullptr);
    q.Execute(false);
    ASSERT_EQ(script_.ran.size(), 2u);
    EXPECT_EQ(script_.ran[1], "SELECT 1");
}

TEST_F(DBConnectionTest, AnAdoptedConnectionLivesAsLongAsItsQuery) {
    TempDir dir;
    auto q = std::make_unique<TDBQuery>();
    auto conn = std::make_unique<TDBConnection>(dir.Folder(), dbtDefault, "", 0, "");
    conn->SetConnectionString("own.db;;;;;3");
    conn->Connect();
    // Taken before the move, which leaves conn empty; it allows the check that the query uses the
    // very same object.
    TDBConnection* raw = conn.get();
    q->AdoptConnection(std::move(conn));
    EXPECT_EQ(q->Connection(), raw);
    SetSQL(*q, "SELECT 1 AS one");
    q->Open();
    // Open has already made the first row current, so no Next is needed. The result set is still
    // open when the query is destroyed, which makes the order of release matter.
    EXPECT_EQ(q->FieldByName("one").AsInteger(), 1);
    q.reset();  // frees the statement, then the connection (ASan checks the order)
}

}  // namespace
}  // namespace corvane
