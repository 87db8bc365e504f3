/*
 * Runs the connection pool against SQLite files in a temporary folder and checks which slot each
 * caller gets, when connections are reused or rebuilt, and what reaches the log. The fixture gives
 * every test its own install folder, a 64-slot db.ini and a default connection, and a log hook
 * collects the text of logged lines. Pool, settings and hook belong to the whole process, so a
 * test must release what it acquires, and TearDown empties the pool before the next test starts.
 */
#include "db/DBPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::TempDir;

// Serializes the appends in CaptureHook, because the threads of the concurrency test may log at
// the same moment.
std::mutex gHookMutex;
// The list of the running fixture. A plain function pointer carries no object, so the hook finds
// its target here; while this is null, lines are dropped.
std::vector<std::string>* gHookLines = nullptr;
void CaptureHook(std::int32_t, TLogType, std::string_view, std::string_view text, std::uint8_t) {
    std::lock_guard<std::mutex> guard(gHookMutex);
    if (gHookLines) gHookLines->emplace_back(text);
}

class DBPoolTest : public ::testing::Test {
  protected:
    // The dialect goes back to dbtDefault because db.ini can set it only from there. db.ini is
    // written before the folder is set, as the next acquisition reads it. The final 3 in the
    // connection string selects the SQLite back end.
    void SetUp() override {
        CreateGlobalLocks(true);
        gHookLines = &hookLines_;
        oldHook_ = GetLogTapProc();
        SetLogTapProc(&CaptureHook);
        TMailServer& s = MailServer();
        s.AccountDBType = dbtDefault;
        s.C_System_SQLLogPath = "";
        s.C_System_SQLLogType = 0;
        WriteDBIni("cache=64\r\n");
        DBSetInstallFolder(dir_.Folder());
        DBSetDefaultConnection("pool.db;;;;;3");
    }
    // The pool is closed first, while the hook still has a live list to write to and the temporary
    // folder still exists. The old hook returns before the list pointer is cleared.
    void TearDown() override {
        DBCloseAllConnections();
        SetLogTapProc(oldHook_);
        gHookLines = nullptr;
        MailServer().AccountDBType = dbtDefault;
    }

    void WriteDBIni(const std::string& content) {
        std::filesystem::create_directories(dir_.File("config"));
        testing::WriteRaw(dir_.File("config/db.ini"), content);
    }
    // Reads db.ini again on the next acquisition.
    void Reload(const std::string& content) {
        WriteDBIni(content);
        DBSetInstallFolder(dir_.Folder());
    }
    // The slot number of a pooled query, or -1 for a private connection. Query must not be null.
    static std::int32_t SlotOf(const TDBQuery* q) { return q->Connection()->PoolSlot(); }

    TempDir dir_;
    std::vector<std::string> hookLines_;
    TLogTapProc oldHook_ = nullptr;
};

TEST_F(DBPoolTest, DBIniSetsThePoolSize) {
    struct Case {
        std::string content;
        std::int32_t poolSize;
    };
    // A size that none of the cases would produce, so "left alone" can be told apart from "set to
    // the 256 default".
    const std::int32_t unchanged = 77;
    // "cache=abc" reads as 0 and therefore gives 256, while "cache=" with no value at all leaves
    // 77 standing. "cache 5" lacks the '=' and is no setting.
    const Case cases[] = {
        {"cache=0", 256},          {"cache=1000", 256},
        {"cache=256", 256},        {"cache=-1", -1},
        {"CACHE = 8", 8},          {"cache=8 # comment", 8},
        {"cache=8 // comment", 8}, {"cache=8=9", 8},
        {"cache=abc", 256},        {"cache=", unchanged},
        {"# cache=5", unchanged},  {"/* cache=5 */", unchanged},
        {"cache 5", unchanged},    {"other=5\r\ncache=12\r\n", 12},
    };
    for (const auto& c : cases) {
        // Puts the size back to 77 before each case; otherwise the result of the previous case
        // would pass for an unchanged one.
        WriteDBIni("cache=77");
        LoadDBIni();
        ASSERT_EQ(DBPoolSize(), unchanged);
        WriteDBIni(c.content);
        LoadDBIni();
        EXPECT_EQ(DBPoolSize(), c.poolSize) << c.content;
    }
    // A missing file leaves the size as it is.
    std::filesystem::remove(dir_.File("config/db.ini"));
    LoadDBIni();
    // 12 is what the last case of the table left behind.
    EXPECT_EQ(DBPoolSize(), 12);
}

TEST_F(DBPoolTest, DBIniSetsTheDialectOnlyFromTheDefault) {
    struct Case {
        TDBType settings;
        std::string content;
        TDBType dialect;
    };
    // Only the value 1 switches a dialect on: with "oraclesyntax=2" the Oracle line is passed over
    // and the next line decides. Settings that already name MySQL keep it whatever db.ini says.
    const Case cases[] = {
        {dbtDefault, "oraclesyntax=1\nmssqlsyntax=1", dbtOracle},
        {dbtMySQL, "oraclesyntax=1", dbtMySQL},
        {dbtDefault, "oraclesyntax=2\nmssqlsyntax=1", dbtMSSQL},
        {dbtDefault, "IBSQLSyntax = 1", dbtInterBase},
        {dbtDefault, "mysqlsyntax=1 # on", dbtMySQL},
        {dbtDefault, "mysqlsyntax=0", dbtDefault},
        {dbtDefault, "magicquotes=1\nodbccursors=1", dbtDefault},
    };
    for (const auto& c : cases) {
        // LoadDBIni stores the dialect it finds in these settings, so the starting value has to be
        // set again for every case.
        MailServer().AccountDBType = c.settings;
        WriteDBIni(c.content);
        LoadDBIni();
        EXPECT_EQ(MailServer().AccountDBType, c.dialect) << c.content;
    }
}

TEST_F(DBPoolTest, DBIniIsReadOnceUntilTheInstallFolderIsSetAgain) {
    Reload("cache=8");
    TDBQuery* q = AcquireAccountDBQuery();
    ASSERT_NE(q, nullptr);
    ReleaseDBQuery(q);
    EXPECT_EQ(DBPoolSize(), 8);
    // Changing the file alone has no effect. The next acquisition still works with 8 slots, and
    // only DBSetInstallFolder makes the one after it read 16.
    WriteDBIni("cache=16");
    q = AcquireAccountDBQuery();
    ReleaseDBQuery(q);
    EXPECT_EQ(DBPoolSize(), 8);
    DBSetInstallFolder(dir_.Folder());
    q = AcquireAccountDBQuery();
    ReleaseDBQuery(q);
    EXPECT_EQ(DBPoolSize(), 16);
}

TEST_F(DBPoolTest, FullPoolGivesPrivateConnections) {
    struct Case {
        std::string ini;
        std::uint8_t kind;
        bool privateConnection;
        std::int32_t firstSlot;
        std::int32_t pooled;  // how many callers get a slot
    };
    // With 64 slots the log and sender kinds may use 32 to 63, which is 32 callers. With 8 slots
    // they have none, so their first caller already gets a private connection.
    const Case cases[] = {
        {"cache=64", dbqkAccount, false, 0, 64},
        {"cache=64", dbqkLog, false, 32, 32},
        {"cache=64", dbqkSender, false, 32, 32},
        {"cache=64", dbqkAccount, true, 0, 0},
        {"cache=8", dbqkAccount, false, 0, 8},
        {"cache=8", dbqkLog, false, 0, 0},  // no slot from 32 up
        {"cache=-1", dbqkAccount, false, 0, 0},
    };
    for (const auto& c : cases) {
        // Empties the pool so that each case starts counting from its first slot.
        DBCloseAllConnections();
        Reload(c.ini);
        std::vector<TDBQuery*> held;
        // One caller more than there are slots: the extra one must get slot -1 instead of waiting
        // or failing. All queries stay held during the loop, since a released slot would be handed
        // out again and the numbers would not rise.
        for (int i = 0; i < c.pooled + 1; ++i) {
            TDBQuery* q = AcquireDBQuery(c.privateConnection, "", c.kind);
            ASSERT_NE(q, nullptr) << c.ini;
            EXPECT_TRUE(q->Connection()->Connected());
            EXPECT_EQ(SlotOf(q), i < c.pooled ? c.firstSlot + i : -1) << c.ini << " #" << i;
            held.push_back(q);
        }
        // Taken by reference, because ReleaseDBQuery sets the caller's own pointer to null.
        for (TDBQuery*& q : held) {
            ReleaseDBQuery(q);
            EXPECT_EQ(q, nullptr);
        }
    }
}

TEST_F(DBPoolTest, SlotsAreReusedConnectedAndRebuiltForAnotherPrimaryPart) {
    TDBQuery* q = AcquireDBQuery(false, "a.db;;;;;3|spare1.db", dbqkAccount);
    ASSERT_NE(q, nullptr);
    // Both addresses are kept so the next acquisition can be shown to return the same query and
    // connection objects.
    TDBQuery* first = q;
    TDBConnection* connection = q->Connection();
    q->SQL().Add("CREATE TABLE t (a INTEGER)");
    q->Execute(false);
    ReleaseDBQuery(q);

    // The same primary part with another backup part: reused unchanged.
    q = AcquireDBQuery(false, "a.db;;;;;3|spare2.db", dbqkAccount);
    ASSERT_EQ(q, first);
    EXPECT_EQ(q->Connection(), connection);
    EXPECT_TRUE(q->Connection()->Connected());
    // Slots are matched by the primary part alone. The reused connection therefore still has the
    // backup part it was built with, not the one just asked for.
    EXPECT_EQ(q->Connection()->BackupPart(), "spare1.db");
    ReleaseDBQuery(q);

    // Another primary part: the slot is built again for it.
    q = AcquireDBQuery(false, "b.db;;;;;3", dbqkAccount);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(SlotOf(q), 0);
    EXPECT_EQ(q->Connection()->PrimaryPart(), "b.db;;;;;3");
    EXPECT_EQ(q->Connection()->BackupPart(), "");
    q->SQL().Clear();
    q->SQL().Add("CREATE TABLE u (a INTEGER)");
    q->Execute(false);
    ReleaseDBQuery(q);
    // The separate sqlite3 tool looks into b.db itself. Finding only u, and not t, proves that the
    // rebuilt slot no longer writes to a.db.
    EXPECT_EQ(testing::ToolOutput("sqlite3 " + testing::ShellQuote(dir_.File("b.db")) + " .tables"),
              "u\n");
}

TEST_F(DBPoolTest, AFailedAcquisitionIsLoggedAndLeavesTheSlotFree) {
    // An ordinary file named "plain" makes every path below it, such as plain/x.db, impossible to
    // open.
    testing::WriteRaw(dir_.File("plain"), "");
    // Switched on beforehand so that the change to 0 checked below is visible.
    MailServer().Config.C_System_Logging_General_EnableODBCLog = 1;
    TDBQuery* q = AcquireDBQuery(false, "plain/x.db;;;;;3", dbqkAccount);
    EXPECT_EQ(q, nullptr);
    const std::string message = "Failed to open database \"" + dir_.File("plain/x.db") +
                                "\" : unable to open database file";
    EXPECT_EQ(DBGetLastError(), message);
    ASSERT_EQ(hookLines_.size(), 1u);
    EXPECT_EQ(hookLines_[0], "DB lib " + message);
    // The log's own database output stops until the settings are loaded.
    EXPECT_EQ(MailServer().Config.C_System_Logging_General_EnableODBCLog, 0);

    q = AcquireAccountDBQuery();
    ASSERT_NE(q, nullptr);
    // Getting slot 0 shows that the failed acquisition gave it back; a leaked slot would make this
    // 1.
    EXPECT_EQ(SlotOf(q), 0);
    ReleaseDBQuery(q);

    // A private connection that fails is freed (the sanitizer checks).
    EXPECT_EQ(AcquireDBQuery(true, "plain/y.db;;;;;3", dbqkAccount), nullptr);
}

TEST_F(DBPoolTest, AHandledErrorIsLoggedByItsTextOrAsUnknown) {
    try {
        throw std::runtime_error("no such table: Users");
    } catch (...) {
        LogHandledDBError();
    }
    EXPECT_EQ(DBGetLastError(), "no such table: Users");
    try {
        // An int is no std::exception and has no what() text, which leads to the "Unknown error"
        // branch.
        throw 7;
    } catch (...) {
        LogHandledDBError();
    }
    EXPECT_EQ(DBGetLastError(), "Unknown error");
    ASSERT_EQ(hookLines_.size(), 2u);
    EXPECT_EQ(hookLines_[0], "DB lib no such table: Users");
    EXPECT_EQ(hookLines_[1], "DB lib Unknown error");
}

TEST_F(DBPoolTest, PasswordsNeverReachTheLog) {
    const char* connections[] = {
        "db;admin;S3cr3tPw;localhost;;",  // a back end this build lacks
        "plain/x.db;admin;S3cr3tPw;;;3",  // SQLite cannot open the file
        "plain/x.db;admin;S3cr3tPw;;;3|plain/y.db;admin;S3cr3tPw",
        "x;admin;S3cr3tPw;;;9",  // no back end at all
    };
    // Makes the plain/ paths fail at opening, so that the error messages are built from connection
    // strings holding a password.
    testing::WriteRaw(dir_.File("plain"), "");
    // The statement log is turned on too, because it is a second place where a connection string
    // could be written.
    MailServer().C_System_SQLLogPath = dir_.File("logs/sql.log");
    MailServer().C_System_SQLLogType = 1;
    for (const char* c : connections) {
        EXPECT_EQ(AcquireDBQuery(false, c, dbqkAccount), nullptr) << c;
        EXPECT_EQ(DBGetLastError().find("S3cr3tPw"), std::string::npos) << c;
    }
    // Without at least one captured line the search below would pass without having looked at
    // anything.
    ASSERT_FALSE(hookLines_.empty());
    for (const auto& line : hookLines_) EXPECT_EQ(line.find("S3cr3tPw"), std::string::npos) << line;
    EXPECT_EQ(testing::ReadRaw(dir_.File("logs/sql.log")).find("S3cr3tPw"), std::string::npos);
}

TEST_F(DBPoolTest, ExecDefaultSQLRunsOnTheDefaultConnection) {
    EXPECT_TRUE(ExecDefaultSQL("CREATE TABLE d (a TEXT)"));
    EXPECT_TRUE(ExecDefaultSQL("INSERT INTO d VALUES ('row')"));
    // Reading through the sqlite3 tool shows that the row is in the file and not only visible to
    // the pooled connection.
    EXPECT_EQ(testing::ToolOutput("sqlite3 " + testing::ShellQuote(dir_.File("pool.db")) +
                                  " 'SELECT a FROM d'"),
              "row\n");
    EXPECT_FALSE(ExecDefaultSQL("INSERT INTO missing VALUES (1)"));
    ASSERT_FALSE(hookLines_.empty());
    EXPECT_EQ(hookLines_.back(),
              "DB lib Error executing SQL statement \"INSERT INTO missing VALUES (1)\" : no such "
              "table: missing");
    // The failed statement left its slot free.
    TPooledDBQuery q(AcquireAccountDBQuery());
    ASSERT_TRUE(q);
    EXPECT_EQ(SlotOf(q.get()), 0);
}

TEST_F(DBPoolTest, PooledStatementsGoToTheSettingsStatementLog) {
    // Set before the first acquisition, since a query gets its statement log settings when it is
    // made.
    MailServer().C_System_SQLLogPath = dir_.File("logs/sql.log");
    MailServer().C_System_SQLLogType = 1;
    {
        TPooledDBQuery q(AcquireAccountDBQuery());
        ASSERT_TRUE(q);
        q->SQL().Add("SELECT 1");
        q->Open();
        // SQLite names an unaliased result column after its expression, hence the field "1".
        EXPECT_EQ(q->FieldByName("1").AsInteger(), 1);
    }
    // Read after the block above has ended, when the query is already released.
    const auto lines = testing::OutputLines(testing::ReadRaw(dir_.File("logs/sql.log")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(testing::MatchesPattern(
        lines[0], "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[-?\\d+\\] SELECT 1"))
        << lines[0];
}

TEST_F(DBPoolTest, ClosingThePoolLeavesHeldQueriesToTheirCallers) {
    TDBQuery* held = AcquireAccountDBQuery();
    TDBQuery* idle = AcquireAccountDBQuery();
    ASSERT_NE(held, nullptr);
    ASSERT_NE(idle, nullptr);
    // One query is now idle in the pool and one still held, the two states DBCloseAllConnections
    // has to treat differently.
    ReleaseDBQuery(idle);
    DBCloseAllConnections();
    held->SQL().Add("SELECT 2 AS two");
    held->Open();
    EXPECT_EQ(held->FieldByName("two").AsInteger(), 2);
    ReleaseDBQuery(held);  // freed now
    EXPECT_EQ(held, nullptr);
    TDBQuery* fresh = AcquireAccountDBQuery();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(SlotOf(fresh), 0);
    // The held query contained one SQL line, so a count of 0 shows that this is not the same
    // object handed out again.
    EXPECT_EQ(fresh->SQL().Count(), 0);  // a new query
    ReleaseDBQuery(fresh);
    TDBQuery* none = nullptr;
    ReleaseDBQuery(none);
}

// Eight threads compete for four slots, so callers beyond the fourth at any moment get private
// connections.
TEST_F(DBPoolTest, ConcurrentCallersNeverShareASlot) {
    Reload("cache=4");
    // Created before the threads start, so that they only read.
    ASSERT_TRUE(ExecDefaultSQL("CREATE TABLE c (a INTEGER)"));
    // One flag per possible slot, 1 while a thread holds it.
    std::atomic<int> owners[DBPoolSlotCount] = {};
    std::atomic<int> failures{0};
    std::atomic<int> privates{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                TDBQuery* q = AcquireAccountDBQuery();
                if (!q) {
                    ++failures;
                    continue;
                }
                const std::int32_t slot = q->Connection()->PoolSlot();
                if (slot >= 0) {
                    // exchange sets the flag and returns the old value in one atomic step; an old
                    // value of 1 means another thread holds the same slot.
                    if (owners[slot].exchange(1) != 0) ++failures;
                } else {
                    ++privates;
                }
                // An exception that left the thread function would end the whole process, so it is
                // counted instead.
                try {
                    q->SQL().Clear();
                    q->SQL().Add("SELECT count(*) AS n FROM c");
                    q->Open();
                    // count(*) yields one row even for an empty table, so being at the end here is
                    // a failure.
                    if (q->GetEOF()) ++failures;
                } catch (...) {
                    ++failures;
                }
                // Cleared before the release. Afterwards another thread may already own the slot,
                // and it would find the flag still set.
                if (slot >= 0) owners[slot].store(0);
                ReleaseDBQuery(q);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // front() is evaluated only when the check fails, so it does not touch an empty list.
    EXPECT_TRUE(hookLines_.empty()) << hookLines_.front();
}

}  // namespace
}  // namespace corvane
