/*
 * Drives session transactions against real database engines and checks both outcomes of a run:
 * rows read back by a client outside the session, and notifications caught by a local UDP sink.
 * The fixture points the server's notification host at that sink and gives each test a fresh
 * session. To show that something was not sent, a test sends a marker past the queue and expects
 * it as the next datagram. Two standalone tests build their own store: one looks at isolation from
 * a second connection, the other runs many threads over shared sessions to show that the locks
 * cannot form a cycle.
 */
#include "groupware/session/GWTransactions.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "groupware/database/GWConstants.h"
#include "groupware/store/GWReminders.h"
#include "groupware/testing/GroupwareTestStore.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;
using testing::GroupwareEngineName;
using testing::GroupwareEngines;
using testing::GroupwareStoreTest;
using testing::GroupwareTestStore;
using testing::UdpReceiver;

std::string Line(std::string_view path, std::string_view action, std::string_view kind,
                 std::string_view info) {
    return "GroupWare;" + std::string(path) + ";" + std::string(action) + ";" + std::string(kind) +
           ";" + std::string(info) + "\r\n";
}

class SessionTransactionTest : public GroupwareStoreTest {
  protected:
    // The base sets up the engine's store and may skip or fail, in which case nothing here may
    // run. The listeners are released after the host is set and again in TearDown, because the
    // sink is a member and so is new for each test.
    void SetUp() override {
        GroupwareStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        TMailServer& s = MailServer();
        s.C_System_Adv_Notification_Active = 1;
        s.C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(sink_.Port());
        s.C_PushServer_Active = 0;
        ReleaseNotificationListeners();
        session_ = std::make_shared<TGWSessionObject>();
        session_->SessionID = NewSessionKey();
        session_->Email = "john@example.com";
    }
    void TearDown() override { ReleaseNotificationListeners(); }

    // Uses the id three times, so Insert(3) adds ('3', 'title 3', 3). The numeric priority gives
    // Rows a column to sort by number, since EVN_ID is written as text.
    static std::string Insert(int id) {
        return "INSERT INTO GwTestEvents (EVN_ID, EvnTitle, EvnPriority) VALUES ('" +
               std::to_string(id) + "', 'title " + std::to_string(id) + "', " + std::to_string(id) +
               ")";
    }
    // The EVN_IDs in the table, read by the engine's own client.
    std::string Rows() const {
        // Each line feed of the client's output becomes a comma and carriage returns are dropped,
        // so rows 1, 2 and 3 read as "1,2,3," with a trailing comma, and an empty table reads as
        // "".
        const auto r =
            store_->ReadWithClient("SELECT EVN_ID FROM GwTestEvents ORDER BY EvnPriority");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::string ids;
        for (char c : r.output)
            if (c != '\n' && c != '\r')
                ids += c;
            else if (c == '\n')
                ids += ',';
        return ids;
    }
    bool Notify(std::string_view path, std::string_view info) {
        return NotifyOrQueue(*session_, stCalendar, path, TNotificationAction::naAdd,
                             TNotificationType::ntItem, info);
    }
    // A line sent past the queue: whatever the sink reads before it was sent
    // before it.
    void SendMarker() {
        // Calls SendChangeNotification directly, so the marker goes out at once even while the
        // session has a transaction open.
        ASSERT_TRUE(SendChangeNotification(stCalendar, "marker", TNotificationAction::naUpdate,
                                           TNotificationType::ntFolder, "m"));
    }
    static std::string Marker() { return Line("marker", "update", "folder", "m"); }

    UdpReceiver sink_;
    TGWSessionRef session_;
};

// Opens two levels and follows the queue through both ends: the inner one must leave rows and
// notification pending, the outer one must deliver them.
TEST_P(SessionTransactionTest, OutermostEndRunsStatementsThenSideEffects) {
    TGWSessionObject& s = *session_;
    ASSERT_TRUE(GWBeginTransaction(s));
    ASSERT_TRUE(GWBeginTransaction(s));
    for (int id : {1, 2, 3}) EXPECT_TRUE(ExecOrQueueSQL(s, Insert(id), false));
    EXPECT_TRUE(Notify("john@example.com", "item1;E;/Calendar;x"));
    // Three statements and one notification share a single queue, hence 4 entries.
    EXPECT_EQ(s.Transactions.Queue.size(), 4u);

    // The inner end only lowers the count.
    EXPECT_TRUE(GWEndTransaction(s, false));
    EXPECT_EQ(s.Transactions.Depth, 1);
    EXPECT_EQ(Rows(), "");
    // Were the queued notification already out, the sink would read it before the marker.
    SendMarker();
    EXPECT_EQ(sink_.Receive(10000), Marker());

    EXPECT_TRUE(GWEndTransaction(s, false));
    EXPECT_EQ(Rows(), "1,2,3,");
    EXPECT_EQ(sink_.Receive(10000), Line("john@example.com", "add", "item", "item1;E;/Calendar;x"));
    EXPECT_TRUE(s.Transactions.Queue.empty());
    EXPECT_EQ(s.Transactions.Depth, 0);
    // A further end finds nothing to do.
    EXPECT_TRUE(GWEndTransaction(s, false));
}

// The third of four statements fails, so rows 1 and 2 must be rolled back, row 4 must not appear,
// and the notification and the reminder update must be dropped.
TEST_P(SessionTransactionTest, FailingStatementRollsBackAndDropsSideEffects) {
    TGWSessionObject& s = *session_;
    {
        TGWTransaction tx(s);
        ExecOrQueueSQL(s, Insert(1), false);
        ExecOrQueueSQL(s, Insert(2), false);
        ExecOrQueueSQL(s, "INSERT INTO GwNoSuchTable (X) VALUES (1)", false);
        ExecOrQueueSQL(s, Insert(4), false);
        Notify("john@example.com", "lost");
        UpdateRemindersOrQueue(s, "g", "e", "r", "o");
        // Cleared just before the end, so that the 4 checked below can come only from the failed
        // run.
        s.LastError = 0;
        // Gives database error text a place to go in the session's DBError while the run fails;
        // the check below expects it to be filled.
        TGWErrorScope errors(s.DBError);
        EXPECT_FALSE(tx.End());
    }
    EXPECT_EQ(s.LastError, 4);
    EXPECT_FALSE(s.DBError.empty());
    EXPECT_TRUE(s.Transactions.Queue.empty());
    EXPECT_EQ(Rows(), "");
    SendMarker();
    EXPECT_EQ(sink_.Receive(10000), Marker());

    // The session goes on: the next transaction commits.
    TGWTransaction tx(s);
    ExecOrQueueSQL(s, Insert(5), false);
    EXPECT_TRUE(tx.End());
    EXPECT_EQ(Rows(), "5,");
}

// A flush inside two levels runs the queue and sets the count to 0, yet the caller still owes one
// GWEndTransaction for each begin, because each begin entered the session's Lock.
TEST_P(SessionTransactionTest, FlushRunsEverythingQueuedAtOnce) {
    TGWSessionObject& s = *session_;
    GWBeginTransaction(s);
    GWBeginTransaction(s);
    ExecOrQueueSQL(s, Insert(1), false);
    Notify("john@example.com", "first");
    // The flushed statement joins the queue behind Insert(1) and the notification, so one run
    // commits both rows and then sends "first".
    EXPECT_TRUE(ExecOrQueueSQL(s, Insert(2), true));
    EXPECT_EQ(s.Transactions.Depth, 0);
    EXPECT_EQ(Rows(), "1,2,");
    EXPECT_EQ(sink_.Receive(10000), Line("john@example.com", "add", "item", "first"));
    // The outer ends run nothing; what follows runs at once.
    EXPECT_TRUE(GWEndTransaction(s, false));
    // The count is already 0, so this acts as outside a transaction and row 3 is there at once,
    // although one end is still to come.
    EXPECT_TRUE(ExecOrQueueSQL(s, Insert(3), false));
    EXPECT_EQ(Rows(), "1,2,3,");
    EXPECT_TRUE(GWEndTransaction(s, false));

    // A flush that fails is the failure of the whole transaction.
    GWBeginTransaction(s);
    ExecOrQueueSQL(s, Insert(4), false);
    // Row 4 was queued ahead of the failing statement, so the rollback takes it too. The end that
    // follows has an empty queue but must still report the earlier failure.
    EXPECT_FALSE(ExecOrQueueSQL(s, "DELETE FROM GwNoSuchTable", true));
    EXPECT_FALSE(GWEndTransaction(s, false));
    EXPECT_EQ(Rows(), "1,2,3,");
}

TEST_P(SessionTransactionTest, OutsideATransactionEachActsAtOnce) {
    TGWSessionObject& s = *session_;
    EXPECT_TRUE(ExecOrQueueSQL(s, Insert(1), false));
    EXPECT_FALSE(ExecOrQueueSQL(s, "DELETE FROM GwNoSuchTable", false));
    EXPECT_EQ(Rows(), "1,");
    // The semicolon, percent and plus signs arrive unchanged: with no queue entry in between,
    // nothing is encoded or decoded.
    EXPECT_TRUE(Notify("a;b%c@example.com", "x;y%41+z"));
    EXPECT_EQ(sink_.Receive(10000), Line("a;b%c@example.com", "add", "item", "x;y%41+z"));
    // The directory mirror is not built: it reports false.
    EXPECT_FALSE(SyncContactOrQueue(s, 0, "0123456789ab", 0));
    UpdateRemindersOrQueue(s, "g", "e", "r", "o");
    EXPECT_TRUE(s.Transactions.Queue.empty());

    // Switched off, nothing is sent or queued.
    MailServer().C_System_Adv_Notification_Active = 0;
    EXPECT_TRUE(Notify("john@example.com", "off"));
    MailServer().C_System_Adv_Notification_Active = 1;
    // The marker is the next datagram, which shows that the notification made while the switch was
    // off was neither sent nor kept for later.
    SendMarker();
    EXPECT_EQ(sink_.Receive(10000), Marker());
}

// Looks at the text form of queued entries, then runs them to show that encoding and decoding give
// back the original fields in the original order.
TEST_P(SessionTransactionTest, QueuedEntriesKeepTheirTextsAndOrder) {
    TGWSessionObject& s = *session_;
    TGWTransaction tx(s);
    Notify("a;b%c@example.com", "x;y%41+z");
    // The name of 300 characters is longer than an entry keeps, so the check below expects 255 of
    // them.
    SyncContactOrQueue(s, 3, std::string(300, 'f'), 2);
    NotifyOrQueue(s, stIMAP, "john@example.com", TNotificationAction::naDelete,
                  TNotificationType::ntFolder, "INBOX/sub folder");
    ASSERT_EQ(s.Transactions.Queue.size(), 3u);
    EXPECT_EQ(s.Transactions.Queue[0].Kind, tstNotification);
    // The fields stand in argument order with semicolons between them, so a semicolon inside a
    // field must be encoded. A percent sign is encoded as well: "%41" is stored as "%2541" and
    // decodes back to "%41", not to "A".
    EXPECT_EQ(s.Transactions.Queue[0].Text, "4;a%3Bb%25c%40example.com;0;0;x%3By%2541%2Bz");
    EXPECT_EQ(s.Transactions.Queue[1].Kind, tstLDAP);
    EXPECT_EQ(s.Transactions.Queue[1].Text, "3;" + std::string(255, 'f') + ";2");
    // The end is judged by the database part of the run, so it is true whatever the directory
    // update returned, and the IMAP notification queued behind that update still arrives.
    EXPECT_TRUE(tx.End());
    EXPECT_EQ(sink_.Receive(10000), Line("a;b%c@example.com", "add", "item", "x;y%41+z"));
    EXPECT_EQ(sink_.Receive(10000), "IMAP;john@example.com;delete;folder;INBOX/sub folder\r\n");
}

// Expanding "%%text%%" needs the calendar constants, so they are loaded first and reset at the end
// to keep them from later tests.
TEST_P(SessionTransactionTest, StatementListsExpandTheTextType) {
    LoadCalendarConstants(std::string(CORVANE_SOURCE_DIR) + "/groupware/database/data/calendar.xml",
                          "");
    const std::vector<std::string> list = {"DROP TABLE IF EXISTS GwTestList",
                                           "CREATE TABLE GwTestList (A %%text%%, B integer)",
                                           "INSERT INTO GwTestList (A, B) VALUES ('x', 1)"};
    TTransactionStore store;
    // With a Store the list is only queued: three entries, the second already expanded, and no
    // table created yet.
    EXPECT_TRUE(RunStatementList(list, &store));
    ASSERT_EQ(store.Queue.size(), 3u);
    EXPECT_EQ(store.Queue[1].Text.find("%%"), std::string::npos);

    // Without a Store the same list runs at once. Its leading DROP TABLE IF EXISTS lets it start
    // from any earlier state.
    EXPECT_TRUE(RunStatementList(list, nullptr));
    EXPECT_EQ(store_->ReadWithClient("SELECT A, B FROM GwTestList").output.substr(0, 1), "x");
    EXPECT_FALSE(RunStatementList({"DELETE FROM GwNoSuchTable", "DROP TABLE GwTestList"}, nullptr));
    ResetCalendarConstants();
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionTransactionTest, GroupwareEngines(), GroupwareEngineName);

// On the MariaDB server a reader on another connection sees none of a
// transaction's rows before the commit, all of them after it, and none after
// a rollback. The transaction is held in the middle by a statement that
// waits for a named lock the test holds.
TEST(SessionTransactionReader, SeesNothingBeforeTheCommitNorAfterARollback) {
    // Needs an engine with named locks and a process list, so it runs on MariaDB alone and is
    // skipped where the store reports that it cannot be used.
    GroupwareTestStore store(GroupwareTestStore::Engine::MariaDB, testing::GroupwareTestTables());
    if (!store.Skip().empty()) GTEST_SKIP() << store.Skip();
    ASSERT_TRUE(store.Ready()) << store.Failure();
    // A connection of its own, given back on every path.
    struct Holder {
        // The named lock belongs to this connection, so it must stay checked out for the whole
        // test. The struct returns it even when an ASSERT leaves the function early.
        TDBQuery* Query = GetGWQuery(true, "");
        ~Holder() { ReleaseGWQuery(Query); }
    } own;
    TDBQuery* holder = own.Query;
    ASSERT_NE(holder, nullptr);
    auto count = [&] {
        const auto r = store.ReadWithClient("SELECT COUNT(*) FROM GwTestEvents");
        return r.output.substr(0, r.output.find('\n'));
    };
    // True once one connection is executing the GET_LOCK statement. The holder's own GET_LOCK has
    // finished by then, and this query begins with SELECT, so neither of them is counted.
    auto waiting = [&] {
        const auto r = store.ReadWithClient(
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DO GET_LOCK%'");
        return r.output.substr(0, 1) == "1";
    };

    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "rollback" : "commit");
        // Empties the table so that the rollback round does not see the three rows committed by
        // the first round.
        ASSERT_TRUE(GWExecSQL("DELETE FROM GwTestEvents"));
        ASSERT_TRUE(GWExecSQL("DO GET_LOCK('gwsess_tx', 60)", holder));
        auto session = std::make_shared<TGWSessionObject>();
        // The transaction runs on its own thread, which begins and ends the level itself, as the
        // session's Lock requires, while the test thread watches from outside.
        auto run = std::async(std::launch::async, [&] {
            TGWTransaction tx(*session);
            for (int i = 1; i <= 2; ++i)
                ExecOrQueueSQL(
                    *session,
                    "INSERT INTO GwTestEvents (EVN_ID) VALUES ('" + std::to_string(i) + "')",
                    false);
            // Named locks belong to the connection, not to its transaction.
            ExecOrQueueSQL(*session, "DO GET_LOCK('gwsess_tx', 60)", false);
            // The lock outlives both commit and rollback, so it is released here; otherwise the
            // run's connection would keep it and the next round's holder would have to wait.
            ExecOrQueueSQL(*session, "DO RELEASE_LOCK('gwsess_tx')", false);
            // This last statement decides the round: the insert of row 3 gives a count of 3, the
            // missing table undoes rows 1 and 2 and gives 0.
            ExecOrQueueSQL(*session,
                           fail ? std::string("INSERT INTO GwNoSuchTable (X) VALUES (1)")
                                : std::string("INSERT INTO GwTestEvents (EVN_ID) VALUES ('3')"),
                           false);
            return tx.End();
        });
        ASSERT_TRUE(Eventually(waiting, 30000));
        // The run is now waiting at GET_LOCK with rows 1 and 2 inserted but uncommitted, so a
        // reader must count 0.
        EXPECT_EQ(count(), "0");
        ASSERT_TRUE(GWExecSQL("DO RELEASE_LOCK('gwsess_tx')", holder));
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(run.get(), !fail);
        EXPECT_EQ(count(), fail ? "0" : "3");
    }
}

// Many threads on a few sessions, with a database gate of one slot: calls,
// nested transactions, flushes, lookups, session lists, expiry passes and
// statements run under the standard lock all at once finish (no two locks
// are ever taken in both orders), and every committed row is there.
TEST(SessionTransactionLocks, ThirtyTwoThreadsOnFourSessionsFinish) {
    GroupwareTestStore store(GroupwareTestStore::Engine::SQLite, testing::GroupwareTestTables(), 8);
    ASSERT_TRUE(store.Ready()) << store.Failure();
    // A gate of its own, limited, for this test only.
    CreateGlobalLocks(false);
    CreateGlobalLocks(true);
    // With one slot, any thread that waits for another lock while it holds the slot blocks all
    // database work, which makes a wrong lock order show up quickly.
    DatabaseGate()->Pool->SetLimit(1);
    CreateGWSessionTable(600, 0);
    MailServer().C_System_Adv_Notification_Active = 1;
    UdpReceiver sink;
    MailServer().C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(sink.Port());
    ReleaseNotificationListeners();

    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_shared<TGWSessionObject>();
        s->SessionID = NewSessionKey();
        s->Email = "user" + std::to_string(i) + "@example.com";
        ASSERT_TRUE(AddGWSessionObject(s));
        ids.push_back(s->SessionID);
    }
    constexpr int kThreads = 32;
    constexpr int kRounds = 20;
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    // Thread t uses session t % 4, so eight threads compete for each session. Failures are counted
    // rather than asserted, so that a thread goes on to its next round.
    auto worker = [&](int t) {
        for (int r = 0; r < kRounds; ++r) {
            TGWSessionCall call(ids[t % 4] + "-" + std::to_string(r));
            if (!call) {
                ++failures;
                continue;
            }
            // A statement outside any transaction runs at once.
            if (!ExecOrQueueSQL(*call, "UPDATE GwTestEvents SET EvnNote = 'y' WHERE EVN_ID = ''",
                                false))
                ++failures;
            TGWTransaction outer(*call);
            // Unique for every insert as long as kRounds stays below 1000: thread 31 in round 19
            // gives 31019.
            const std::string key = std::to_string(t * 1000 + r);
            {
                TGWTransaction inner(*call);
                // Rounds 4, 9, 14 and 19 flush from the inner level. That ends both levels at
                // once, so the notification below is then sent directly instead of being queued.
                ExecOrQueueSQL(*call,
                               "INSERT INTO GwTestEvents (EVN_ID, EvnPriority) VALUES ('" + key +
                                   "', " + key + ")",
                               r % 5 == 4);
            }
            NotifyOrQueue(*call, stCalendar, call->Email, TNotificationAction::naAdd,
                          TNotificationType::ntItem, key);
            (void)GetGWSessionObject(ids[(t + 1) % 4]);
            if (!outer.End()) ++failures;
        }
    };
    // Repeats the server's background work against the workers until they are done, so that
    // session table, reminder, pool and standard locks are taken in between theirs.
    auto housekeeper = [&] {
        TSessionArray records;
        while (!stop) {
            GetGWSessionRecords(false, records);
            ExpireGWSessions(0);
            RemoveReminderObjects("");
            DropGWPool();
            {
                // Work that runs a statement under the standard lock (the
                // login's insert-or-select of an owner row).
                TGlobalLockGuard guard(tlStandard);
                if (!GWExecSQL("UPDATE GwTestEvents SET EvnNote = 'x' WHERE EVN_ID = ''"))
                    ++failures;
            }
            std::this_thread::yield();
        }
    };
    // Runs everything behind a future so that the test can give up after a time limit. The keeper
    // is stopped only after all workers have joined, so it competes with them to the last round.
    auto all = std::async(std::launch::async, [&] {
        std::thread keeper(housekeeper);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
        for (auto& th : threads) th.join();
        stop = true;
        keeper.join();
    });
    if (all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the threads did not finish: a lock cycle";
        // A plain return would hang: the destructor of a future from std::async waits for its
        // thread, which in a deadlock does not finish.
        std::abort();
    }
    EXPECT_EQ(failures, 0);
    const auto rows = store.ReadWithClient("SELECT COUNT(*) FROM GwTestEvents");
    // 32 threads times 20 rounds insert one row each, so the client must print 640.
    EXPECT_EQ(rows.output, std::to_string(kThreads * kRounds) + "\n");

    // Puts the global state back: the session table goes, and the locks are built anew so that the
    // limit of one slot does not reach later tests.
    ReleaseNotificationListeners();
    FreeGWSessionTable();
    CreateGlobalLocks(false);
    CreateGlobalLocks(true);
}

}  // namespace
}  // namespace corvane
