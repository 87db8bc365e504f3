// The groupware timer in process on the shipped SQLite store: one pass
// (the rebuild of today's reminders) over 1,000 groups with a reminder
// each, beside the same event and reminder rows read through the sqlite3 C
// API; and the latency of "loginuser" while a send pass delivers a burst
// of 100 due reminders (each delivery held 2 ms, as a slow local delivery)
// beside the same login while the send pass finds none due.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/BenchGroupwareStore.h"
#include "core/AccessGate.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWReminders.h"
#include "groupware/store/GWTimer.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/text/DateUtils.h"

namespace {

using namespace corvane;

constexpr const char* kAddress = "user@bench.test";
constexpr const char* kPassword = "Bench-pass1";
constexpr int kGroups = 1000;
constexpr int kBurst = 100;

// The steps of the constructor build on each other: the login needs the account and the store, and
// Fill needs the owner row that the login makes. A failed step keeps the later "ok &&" steps from
// running.
struct TimerSite {
    testing::TestInstallation inst;
    bool ok = false;

    TimerSite() {
        bench::AddBenchUser(inst, kPassword);
        ok = bench::MakeGroupwareStore(inst.Root());
        CreateGWSessionTable(0, 4096);
        ok = ok && !GWLoginUser(kAddress, kPassword, "bench", "", nullptr).empty();
        ok = ok && Fill();
        // Stands in for local delivery: it waits 2 ms and reports success without delivering a
        // message. A burst of 100 delivered one after another thus lasts at least 200 ms, long
        // enough for many logins to fall into it.
        DeliverMessageFileHook().Set([](TSMTPConnection&, std::string_view, bool, bool, bool) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return true;
        });
    }
    // Root() is joined without a separator, so it has to end in one.
    std::string Database() const { return inst.Root() + "groupware.db"; }

    // 1,000 groups of the owner, each with an event late today and a
    // reminder five minutes before it.
    bool Fill() const {
        // A connection of its own, opened and closed here, apart from those of the groupware code.
        sqlite3* db = nullptr;
        if (sqlite3_open(Database().c_str(), &db) != SQLITE_OK) return false;
        // The day is taken once, when the site is made, and written into the events. The timer
        // pass rebuilds the reminders of today, so the run has to stay within that day.
        const std::int32_t today = DateToJulianDay(Now());
        std::string sql = "BEGIN;";
        for (int i = 0; i < kGroups; ++i) {
            const std::string g = "grp" + std::to_string(i);
            // The subselect takes the owner id from the row that the login has just made; on an
            // empty EventOwner table it would give NULL.
            sql +=
                "INSERT INTO EventGroup (GRP_ID, GRPOWN_ID, GrpReminderEmail, "
                "GrpDailyEventsEmail) VALUES ('" +
                g + "', (SELECT OWN_ID FROM EventOwner), 'user@bench.test', '');";
            // The times are minutes of the day: 1430 is 23:50 and 1439 is 23:59, so a reminder of
            // 5 minutes falls at 23:45. The ids run in step: rm7 belongs to ev7, which belongs to
            // grp7.
            sql +=
                "INSERT INTO Event (EVN_ID, EVNGRP_ID, EvnFolder, EvnClass, EvnShareType, "
                "EvnTitle, EvnStartDate, EvnEndDate, EvnStartTime, EvnEndTime) VALUES ('ev" +
                std::to_string(i) + "', '" + g + "', 'Events', 'E', 'U', 'Meeting', " +
                std::to_string(today) + ", " + std::to_string(today) + ", 1430, 1439);";
            sql += "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore) VALUES ('rm" +
                   std::to_string(i) + "', 'ev" + std::to_string(i) + "', 5);";
        }
        sql += "COMMIT;";
        // sqlite3_exec stops at the first statement that fails. COMMIT is then not reached, and
        // closing the connection rolls the rows back, so the store gets all of the groups or none.
        const bool done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    }
};

TimerSite& Site() {
    return bench::BenchSiteOnce<TimerSite>();
}

void BM_TimerPass(benchmark::State& state) {
    if (!Site().ok) {
        state.SkipWithError("the groupware store could not be made");
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        RunGroupwareTimerPass(false);
        // Taken only after the pass has returned, to read the shared list, and let go at the end
        // of the iteration before the next pass.
        TGlobalLockGuard guard(tlStandard);
        found = GWReminderList().size();
    }
    // The count is of the last pass and has to be exactly 1,000. This also shows that a pass
    // replaces the list: if it added to it, two passes would leave 2,000.
    if (found != kGroups) state.SkipWithError("not every group's reminder was found");
    // kIsRate divides by the elapsed time: 10 passes in half a second would give 10 x 1,000 / 0.5
    // = 20,000 groups/s.
    state.counters["groups/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kGroups, benchmark::Counter::kIsRate);
    state.SetLabel("timer pass, 1,000 groups");
}
BENCHMARK(BM_TimerPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same event and reminder rows through the sqlite3 C API.
void BM_SqliteReminderRows(benchmark::State& state) {
    if (!Site().ok) {
        state.SkipWithError("the groupware store could not be made");
        return;
    }
    sqlite3* db = nullptr;
    sqlite3_open(Site().Database().c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    // Prepared once outside the loop, so the anchor measures stepping through the rows and not the
    // parsing of the SQL.
    sqlite3_prepare_v2(db,
                       "SELECT EVN_ID, EVNGRP_ID, EvnTitle, EvnStartDate, EvnStartTime, RMN_ID, "
                       "RmnMinutesBefore FROM Event, EventReminder WHERE RMNEVN_ID = EVN_ID",
                       -1, &stmt, nullptr);
    int rows = 0;
    for (auto _ : state) {
        rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
            ++rows;
        }
        // Rewinds the statement, so that the next iteration starts at the first row again.
        sqlite3_reset(stmt);
    }
    // Has to come before sqlite3_close, which refuses to close a connection that still has a
    // statement.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // Also catches a failed prepare: stepping a null statement gives no row, so the count stays 0.
    if (rows != kGroups) state.SkipWithError("rows missing");
    state.counters["groups/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kGroups, benchmark::Counter::kIsRate);
    state.SetLabel("anchor, sqlite3 C API select of the rows");
}
BENCHMARK(BM_SqliteReminderRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Logins while a send pass runs over and over: with Arg 100 each pass
// delivers 100 due reminders, with Arg 0 it finds none due.
void BM_LoginBesideSendPass(benchmark::State& state) {
    if (!Site().ok) {
        state.SkipWithError("the groupware store could not be made");
        return;
    }
    const auto burst = static_cast<int>(state.range(0));
    // Clears what earlier benchmarks left in the shared list, such as the 1,000 entries of the
    // timer pass, so that only the burst made here can be due.
    RemoveReminderObjects({});
    const TDateTime now = Now();
    {
        // Held for the filling only. The block ends before the sender starts, as that thread takes
        // the same lock.
        TGlobalLockGuard guard(tlStandard);
        for (int i = 0; i < burst; ++i) {
            auto r = std::make_unique<TReminderObject>();
            r->EventID = "burst" + std::to_string(i);
            r->ReminderEmail = kAddress;
            r->Title = "Burst";
            r->StartDay = DateToJulianDay(now);
            r->EndDay = r->StartDay;
            // TDateTime counts in days, so 1.0 / 1440 is one minute: the reminders fell due a
            // minute ago and are due from the first pass on.
            r->Due = now - 1.0 / 1440;
            GWReminderList().push_back(std::move(r));
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<long> mailed{0};
    std::thread sender([&] {
        while (!stop.load()) {
            {
                // Marks the same reminders as unsent again, so that one set of 100 serves pass
                // after pass. The lock is released before SendDueReminders; holding it through the
                // slow deliveries would make the logins wait for this loop rather than for the
                // send pass.
                TGlobalLockGuard guard(tlStandard);
                for (auto& r : GWReminderList()) r->Sent = false;
            }
            mailed += SendDueReminders(Now());
            // With nothing to send, the loop would otherwise spin and take the lock without a
            // pause, and the anchor would measure that contention.
            if (burst == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto _ : state) {
        const std::string id = GWLoginUser(kAddress, kPassword, "bench", "", nullptr);
        if (id.empty()) {
            state.SkipWithError("the login was refused");
            break;
        }
        benchmark::DoNotOptimize(id.data());
    }
    // A refused login also comes through here, as it only breaks out of the loop. The flag has to
    // be set before the join, or the sender would never end; the join has to come before the list
    // is cleared and before mailed is read for the last time.
    stop = true;
    sender.join();
    RemoveReminderObjects({});
    // A plain total over the whole run, not a rate. It shows whether the bursts were really sent
    // beside the logins.
    state.counters["reminders mailed"] = static_cast<double>(mailed.load());
    state.SetLabel(burst ? "loginuser during bursts of 100 due reminders"
                         : "anchor, loginuser with none due");
}
// UseRealTime matters here: a login that waits for a lock uses no CPU time, and that wait is what
// the two cases are compared for.
BENCHMARK(BM_LoginBesideSendPass)
    ->Arg(0)
    ->Arg(kBurst)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
