/*
 * Checks the result text, paging, transactions, slot lending and error texts of the groupware
 * database layer against real databases. The select tests run once per engine on a table refilled
 * with 30 rows, while the pool tests use an SQLite store made anew for each test. Settings, slots
 * and the last error are shared by the whole process, so a test that changes them by hand has to
 * put them back or start from a known state. The slot counters show whether a call gave back what
 * it took.
 */
#include "groupware/database/GWDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "groupware/testing/GroupwareTables.h"
#include "groupware/testing/GroupwareTestStore.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/ODBCLeakCheck.h"

namespace corvane {
namespace {

using Engine = testing::GroupwareTestStore::Engine;

// Registered while globals are initialised, so it is known before the tests start; gtest owns and
// deletes the object.
[[maybe_unused]] ::testing::Environment* const gServers =
    ::testing::AddGlobalTestEnvironment(new testing::DBTestServersEnvironment);

// The expected row lines without the header: Rows(1, 2) gives "e1&", CR LF, "e2&", CR LF.
std::string Rows(std::int32_t first, std::int32_t last) {
    std::string text;
    for (std::int32_t i = first; i <= last; ++i) text += "e" + std::to_string(i) + "&\r\n";
    return text;
}

// Rows e1 to e30 carry the priorities 1 to 30, so a priority names exactly one row. The other
// columns are not filled, which the NULL cases below rely on.
class GWSelectTest : public testing::GroupwareStoreTest {
  protected:
    void SetUp() override {
        testing::GroupwareStoreTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it must be
        // asked for here before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string values;
        for (int i = 1; i <= 30; ++i)
            values += std::string(i > 1 ? "," : "") + "('e" + std::to_string(i) + "'," +
                      std::to_string(i) + ")";
        ASSERT_TRUE(GWExecSQL("INSERT INTO GwTestEvents (EVN_ID, EvnPriority) VALUES " + values));
    }
};

TEST_P(GWSelectTest, ResultTextAndPaging) {
    const std::string sql = "SELECT EVN_ID FROM GwTestEvents ORDER BY EvnPriority";
    EXPECT_EQ(GWSelectToText(sql), "EVN_ID&\r\n" + Rows(1, 30));
    // Skips e1 to e20 and takes the next ten, so e21 to e30 come back.
    const TGWPaging page{20, 10};
    EXPECT_EQ(GWSelectToText(sql, &page), "EVN_ID&\r\n" + Rows(21, 30)) << "LIMIT 20,10";
    // With Limit 0 no LIMIT clause is added and the paging is dropped altogether, so the position
    // 20 has no effect.
    const TGWPaging noLimit{20, 0};
    EXPECT_EQ(GWSelectToText(sql, &noLimit), "EVN_ID&\r\n" + Rows(1, 30))
        << "a position without a limit is not applied on a LIMIT dialect";
    EXPECT_EQ(GWSelectToText("SELECT EVN_ID, EvnTitle FROM GwTestEvents WHERE EvnPriority > 99"),
              "EVN_ID&EvnTitle&\r\n")
        << "no rows: the header line alone";
    // Each NULL title gives the line "&". The first differs from the header line "EvnTitle&"
    // before it and stays; the other two equal their predecessor and are left out.
    EXPECT_EQ(
        GWSelectToText("SELECT EvnTitle FROM GwTestEvents WHERE EvnPriority < 4", nullptr, true),
        "EvnTitle&\r\n&\r\n")
        << "three NULL titles, equal rows skipped";
    TStringList lines;
    lines.Add("before");
    EXPECT_EQ(GWSelectToText("SELECT EVN_ID FROM GwTestEvents WHERE EvnPriority < 3", nullptr,
                             false, &lines),
              "before\r\nEVN_ID&\r\ne1&\r\ne2&\r\n")
        << "the caller's lines, then the select's";
    // "before", the header and two rows.
    EXPECT_EQ(lines.Count(), 4);
}

TEST_P(GWSelectTest, ValuesArePercentEncoded) {
    ASSERT_TRUE(
        GWExecSQL("INSERT INTO GwTestEvents (EVN_ID, EvnTitle, EvnPriority) VALUES ('x', 'a&b=c "
                  "d%/_.-', 99)"));
    // The slash, underscore, dot and hyphen stay as they are. Of the two "&" at the end, the first
    // closes the title and the second closes the empty text of the NULL note.
    EXPECT_EQ(GWSelectToText("SELECT EvnTitle, EvnNote FROM GwTestEvents WHERE EVN_ID = 'x'"),
              "EvnTitle&EvnNote&\r\na%26b%3Dc%20d%25/_.-&&\r\n");
}

TEST_P(GWSelectTest, FailingStatementIsLoggedAndKept) {
    testing::ErrorLogTap errors;
    EXPECT_EQ(GWSelectToText("SELECT NoSuchColumn FROM GwTestEvents"), "")
        << "a select that did not run gives no header";
    EXPECT_FALSE(GWExecSQL("UPDATE NoSuchTable SET a = 1"));
    const std::vector<std::string> lines = errors.With("DB groupware ");
    ASSERT_EQ(lines.size(), 2u) << errors.Text();
    const std::string message = GetLastGWDBError();
    EXPECT_NE(message.find("NoSuchTable"), std::string::npos) << message;
    // The log line has the prefix, the kept message does not; the second failure has replaced the
    // first.
    EXPECT_EQ(lines[1], "DB groupware " + message);
}

TEST_P(GWSelectTest, OpenQueryGivesTheFirstRowOrNothing) {
    TDBQuery* q = GWOpenQuery("SELECT EVN_ID FROM GwTestEvents WHERE EvnPriority = 7");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->FieldByName("EVN_ID").AsString(), "e7");
    ReleaseGWQuery(q);
    // On an empty result GWOpenQuery releases the query itself, so there is nothing to give back
    // here.
    EXPECT_EQ(GWOpenQuery("SELECT EVN_ID FROM GwTestEvents WHERE EvnPriority = 0"), nullptr);
    EXPECT_EQ(GWPoolSlotsInUse(), 0) << "the query of an empty result went back";
}

// A thread's transaction: its own reads see its writes, another connection
// does not until the commit, and without a commit (or after a failing
// statement) nothing of it stays.
TEST_P(GWSelectTest, AThreadTransactionKeepsAllOrNothing) {
    // Counts on a connection outside the pool, which GetGWQuery never takes from the thread's
    // transaction, so only committed rows are seen.
    const auto count = [] {
        TDBQuery* own = GetGWQuery(true, "");
        std::string n;
        if (own) {
            TDBQuery* q = own;
            // Given a query, GWOpenQuery returns nullptr even on success; the row is read from q.
            GWOpenQuery("SELECT COUNT(*) AS n FROM GwTestEvents", q);
            n = q->FieldByName("n").AsString();
            ReleaseGWQuery(own);
        }
        return n;
    };
    const auto inside = [] { return GWSelectToText("SELECT COUNT(*) AS n FROM GwTestEvents"); };
    for (const int ending : {0, 1, 2}) {  // commit, none, a failing statement
        SCOPED_TRACE(ending);
        {
            TGWThreadTransaction tx;
            ASSERT_TRUE(tx.Active());
            EXPECT_TRUE(TGWThreadTransaction::Open());
            ASSERT_TRUE(
                GWExecSQL("INSERT INTO GwTestEvents (EVN_ID, EvnPriority) VALUES ('t', 1)"));
            {
                // Joins the open transaction: its Commit only reports whether that one has failed
                // so far, and its destructor ends nothing.
                TGWThreadTransaction joined;
                EXPECT_TRUE(joined.Active());
                ASSERT_TRUE(
                    GWExecSQL("INSERT INTO GwTestEvents (EVN_ID, EvnPriority) VALUES ('u', 2)"));
                EXPECT_TRUE(joined.Commit()) << "a joined one leaves the commit to the first";
            }
            // 30 rows plus 't' and 'u', read on the transaction's own connection before any
            // commit.
            EXPECT_EQ(inside(), "n&\r\n32&\r\n");
            // The failure marks the transaction as failed, so the Commit below rolls back and
            // answers false.
            if (ending == 2) EXPECT_FALSE(GWExecSQL("UPDATE NoSuchTable SET a = 1"));
            // With ending 1 the destructor does the rollback at the closing brace.
            if (ending != 1) EXPECT_EQ(tx.Commit(), ending == 0);
        }
        EXPECT_FALSE(TGWThreadTransaction::Open());
        EXPECT_EQ(count(), ending == 0 ? "32" : "30");
        // Brings the table back to 30 rows after the committed round, as the next rounds expect.
        GWExecSQL("DELETE FROM GwTestEvents WHERE EVN_ID IN ('t', 'u')");
    }
    EXPECT_EQ(GWPoolSlotsInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, GWSelectTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

// A dialect without LIMIT: the SQLite ODBC driver with the default dialect.
// The rows before the position are read and skipped.
TEST(GWSelectSkipTest, RowsSkippedWithoutLimitDialect) {
    const std::string missing = testing::ODBCSetup::Missing(testing::ODBCSetup::kSQLiteDriver);
    if (!missing.empty()) GTEST_SKIP() << missing;
    testing::CoreInstallation inst;
    testing::DBTestServers::Get().ODBC(nullptr);
    const TGWDatabaseSettings saved = GWDatabaseSettings();
    TGWDatabaseSettings settings;
    settings.ConnectionString = "corvane_sqlite;;;;;1";
    settings.Dialect = dbtDefault;
    // A pooled connection is replaced only when its primary part differs, not when the dialect
    // does; empty slots make sure the new dialect is used.
    CloseGWPool();
    SetGWDatabaseSettings(settings);
    GWExecSQL("DROP TABLE IF EXISTS GwTestSkip");
    ASSERT_TRUE(GWExecSQL("CREATE TABLE GwTestSkip (EVN_ID varchar(12), EvnPriority integer)"));
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(GWExecSQL("INSERT INTO GwTestSkip VALUES ('e" + std::to_string(i) + "'," +
                              std::to_string(i) + ")"));
    const std::string sql = "SELECT EVN_ID FROM GwTestSkip ORDER BY EvnPriority";
    const TGWPaging noLimit{20, 0};
    // Here the position counts even without a limit: e1 to e20 are read and passed over, and Limit
    // 0 means no upper bound.
    EXPECT_EQ(GWSelectToText(sql, &noLimit), "EVN_ID&\r\n" + Rows(21, 30));
    const TGWPaging page{20, 5};
    // Reading stops once five rows, e21 to e25, are taken.
    EXPECT_EQ(GWSelectToText(sql, &page), "EVN_ID&\r\n" + Rows(21, 25));
    GWExecSQL("DROP TABLE GwTestSkip");
    CloseGWPool();
    SetGWDatabaseSettings(saved);
}

class GWPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = std::make_unique<testing::GroupwareTestStore>(Engine::SQLite,
                                                               testing::GroupwareTestTables(), 2);
        ASSERT_TRUE(store_->Ready());
    }
    std::unique_ptr<testing::GroupwareTestStore> store_;
};

TEST_F(GWPoolTest, ThreeConcurrentRequestsWithCacheTwo) {
    std::int32_t slots[3] = {};
    std::barrier held(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            TDBQuery* q = GetDefaultGWQuery();
            // -2 marks a missing query, apart from the -1 of a connection without a slot.
            slots[i] = q ? q->Connection()->PoolSlot() : -2;
            // Without this wait a thread could release its slot before another asks, and no
            // request would find both slots taken.
            held.arrive_and_wait();  // all three held at once
            if (q) {
                q->SQL().SetText("SELECT COUNT(*) FROM GwTestEvents");
                q->Execute(true);
            }
            // Reached even without a query, since a missing arrival would block the other threads
            // forever.
            held.arrive_and_wait();
            ReleaseGWQuery(q);
        });
    for (std::thread& t : threads) t.join();
    std::vector<std::int32_t> got(slots, slots + 3);
    // Which thread gets which slot is left to chance, so only the sorted set is compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::int32_t>{-1, 0, 1}))
        << "two pooled slots and one connection of its own";
    EXPECT_EQ(GWPoolSlotsInUse(), 0);
    EXPECT_EQ(GWPoolSlotsHeld(), 2) << "pooled connections stay for the next request";
}

TEST_F(GWPoolTest, SlotRemadeForAnotherDatabase) {
    TDBQuery* q = GetDefaultGWQuery();
    ASSERT_NE(q, nullptr);
    const TDBConnection* first = q->Connection();
    ReleaseGWQuery(q);
    ASSERT_NE(q, nullptr) << "a pooled query stays in its slot";

    TGWDatabaseSettings settings = GWDatabaseSettings();
    const std::string other = store_->Installation().Root() + "other.db";
    settings.ConnectionString = other + ";;;;7;3";
    SetGWDatabaseSettings(settings);
    // The new settings leave the slot alone; this request finds its primary part different, frees
    // the old query and connects a new one for slot 0.
    q = GetDefaultGWQuery();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Connection()->PoolSlot(), 0);
    EXPECT_EQ(q->Connection()->PrimaryPart(), other + ";;;;7;3");
    ASSERT_TRUE(GWExecSQL("CREATE TABLE OnlyInOther (a integer)", q));
    ReleaseGWQuery(q);
    EXPECT_EQ(GWPoolSlotsInUse(), 0) << "giving it back frees its slot";
    EXPECT_EQ(testing::RunTool("/usr/bin/sqlite3 " + other + " .tables").output, "OnlyInOther\n");
    (void)first;
}

TEST_F(GWPoolTest, ClosedPoolLeavesLentQueryToItsUser) {
    TDBQuery* q = GetDefaultGWQuery();
    ASSERT_NE(q, nullptr);
    // The slot gives up the lent query without freeing it, so both counts drop to 0 while q stays
    // valid.
    CloseGWPool();
    EXPECT_EQ(GWPoolSlotsHeld(), 0);
    EXPECT_EQ(GWPoolSlotsInUse(), 0);
    EXPECT_TRUE(GWExecSQL("SELECT 1", q)) << "the lent query still works";
    ReleaseGWQuery(q);
    EXPECT_EQ(q, nullptr) << "freed at release, since its slot no longer holds it";
    EXPECT_TRUE(DropGWPool());
}

TEST_F(GWPoolTest, NoConnectionStringOrNoDatabase) {
    TGWDatabaseSettings settings = GWDatabaseSettings();
    settings.ConnectionString.clear();
    SetGWDatabaseSettings(settings);
    // Without a connection string the request ends before a slot is marked.
    EXPECT_EQ(GetDefaultGWQuery(), nullptr);
    EXPECT_EQ(GWSelectToText("SELECT 1"), "");
    EXPECT_FALSE(GWExecSQL("SELECT 1"));

    testing::ErrorLogTap errors;
    // A MySQL server on a port where nothing listens.
    const std::string missing = "corvane;u;p;127.0.0.1:1;3;2";
    EXPECT_FALSE(TestGWConnection(missing));
    EXPECT_EQ(errors.With("DB groupware ").size(), 1u) << errors.Text();
    EXPECT_EQ(GWPoolSlotsInUse(), 0);
    // The configured string is still empty, so this connects only through the string passed in.
    EXPECT_TRUE(TestGWConnection(store_->SQLiteFile() + ";;;;7;3"));
}

TEST_F(GWPoolTest, SessionKeepsItsOwnDatabaseError) {
    // The process-wide text outlives a test, so an earlier failure would spoil the check for ""
    // below.
    ClearLastGWDBError();
    std::string sessionError;
    {
        TGWErrorScope scope(sessionError);
        EXPECT_FALSE(GWExecSQL("SELECT * FROM SessionTable"));
        EXPECT_EQ(GetLastGWDBError(), sessionError);
    }
    EXPECT_NE(sessionError.find("SessionTable"), std::string::npos) << sessionError;
    EXPECT_EQ(GetLastGWDBError(), "") << "another caller does not see the session's error";
    // The redirection belongs to a thread; this new one has none, so its error goes to the
    // process-wide text.
    std::thread other([] { EXPECT_FALSE(GWExecSQL("SELECT * FROM ProcessTable")); });
    other.join();
    EXPECT_NE(GetLastGWDBError().find("ProcessTable"), std::string::npos);
    EXPECT_EQ(sessionError.find("ProcessTable"), std::string::npos);
}

}  // namespace
}  // namespace corvane
