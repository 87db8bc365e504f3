// Groupware calls in process, through the call dispatcher as the local pipe
// hands them over: "getfolderlist" of a user's own group (its default folders)
// and "userloggedon", each with 1, 16 and 64 threads at once (every thread
// a session of its own), beside the bare select of the same folder rows
// through the sqlite3 C API (a connection and a prepared statement per
// thread) in the same run. Counters: calls per second, the 99th percentile
// of one call in microseconds and the calls without the expected answer.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchConcurrentCalls.h"
#include "bench/BenchGroupwareStore.h"
#include "core/MailServerRecord.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "net/pipe/PipeUnit.h"
#include "store/CacheUnit.h"
#include "store/testing/AccountTestFixtures.h"

namespace {

using namespace corvane;

constexpr int kThreadsMost = 64;
constexpr int kCallsPerThread = 500;
constexpr const char* kAddress = "user@bench.test";
constexpr const char* kPassword = "Bench-pass1";

// The request text of a call as the local pipe brings it.
std::string Request(const std::string& name, const std::string& a1, const std::string& a2 = {}) {
    const TPipeTextArgs args = {name, a1, a2, "", "", "", "", ""};
    return BuildPipeTextRequest(4105, args).substr(8);
}

std::string Dispatch(const std::string& request) {
    std::string reply;
    DispatchGroupWareCall(request, reply, nullptr);
    return reply;
}

// The installation, the store and 64 sessions of one account, each with
// its own group open; made once.
struct FolderSite {
    testing::TestInstallation inst;
    std::vector<std::string> sessions;
    std::vector<std::string> entries;
    std::string groupID;
    std::string list;  // the expected folder list
    int rows = 0;      // its rows below the header line
    std::string error;

    FolderSite() {
        bench::AddBenchUser(inst, kPassword);
        if (!bench::MakeGroupwareStore(inst.Root())) {
            error = "the groupware store could not be made";
            return;
        }
        CreateGWSessionTable(0, 0);
        for (int t = 0; t < kThreadsMost; ++t) {
            const std::string sid = GWLoginUser(kAddress, kPassword, "bench", "", nullptr);
            const std::string entry = sid.empty() ? std::string() : GWOpenGroup(sid, "*", "");
            if (entry.empty()) {
                error = "login or opengroup failed";
                return;
            }
            sessions.push_back(sid);
            entries.push_back(entry);
        }
        // The first list makes the default folders; the timed ones read them.
        list = Dispatch(Request("getfolderlist", entries[0]));
        const TGWSessionRef session = GetGWSessionObject(entries[0]);
        if (session) groupID = session->GroupSessions[0].GroupID;
        for (std::size_t at = list.find("\r\n"); at != std::string::npos;
             at = list.find("\r\n", at + 2))
            ++rows;
        --rows;
        if (list.empty() || groupID.empty() || rows < 1) error = "no folder list";
    }
};

FolderSite& Site() {
    return bench::BenchSiteOnce<FolderSite>();
}

bool Ready(benchmark::State& state) {
    if (Site().error.empty()) return true;
    state.SkipWithError(Site().error.c_str());
    return false;
}

void BM_GetFolderList(benchmark::State& state) {
    if (!Ready(state)) return;
    bench::RunConcurrentCalls(
        state, static_cast<int>(state.range(0)), kCallsPerThread,
        [](int t) -> bench::TConcurrentCall {
            FolderSite& site = Site();
            const std::string request =
                Request("getfolderlist", site.entries[static_cast<std::size_t>(t)]);
            return [request, &site] { return Dispatch(request) == site.list; };
        });
    state.SetLabel("getfolderlist, own group's default folders");
}

void BM_UserLoggedOn(benchmark::State& state) {
    if (!Ready(state)) return;
    bench::RunConcurrentCalls(state, static_cast<int>(state.range(0)), kCallsPerThread,
                              [](int t) -> bench::TConcurrentCall {
                                  const std::string request = Request(
                                      "userloggedon", Site().sessions[static_cast<std::size_t>(t)]);
                                  return [request] { return Dispatch(request) == "1"; };
                              });
    state.SetLabel("userloggedon");
}

// The anchor: the same select of the same rows, straight through the
// sqlite3 C API, the rows joined into text as the store's select does.
void BM_SQLiteFolderSelectAnchor(benchmark::State& state) {
    if (!Ready(state)) return;
    bench::RunConcurrentCalls(
        state, static_cast<int>(state.range(0)), kCallsPerThread,
        [](int) -> bench::TConcurrentCall {
            FolderSite& site = Site();
            sqlite3* db = nullptr;
            if (sqlite3_open_v2((site.inst.Root() + "groupware.db").c_str(), &db,
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                return nullptr;
            }
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* stmt = nullptr;
            const std::string sql =
                "SELECT FDR_ID, FDRGRP_ID, FdrType, Fdr_Default, FDR_PARENT FROM Folders WHERE "
                "FDRGRP_ID = ? ORDER BY FDR_ID";
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                return nullptr;
            }
            std::shared_ptr<sqlite3> keep(db, [stmt](sqlite3* d) {
                sqlite3_finalize(stmt);
                sqlite3_close(d);
            });
            sqlite3_bind_text(stmt, 1, site.groupID.c_str(), -1, SQLITE_TRANSIENT);
            const int expected = site.rows;
            return [keep, stmt, expected] {
                std::string text;
                int rows = 0;
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    for (int c = 0; c < 5; ++c) {
                        const auto* v = sqlite3_column_text(stmt, c);
                        if (v) text += reinterpret_cast<const char*>(v);
                        text += '&';
                    }
                    text += "\r\n";
                    ++rows;
                }
                sqlite3_reset(stmt);
                benchmark::DoNotOptimize(text.data());
                return rows == expected;
            };
        });
    state.SetLabel("anchor, sqlite3_step of the same folder rows");
}

#define FOLDER_BENCH(fn)                \
    BENCHMARK(fn)                       \
        ->Arg(1)                        \
        ->Arg(16)                       \
        ->Arg(kThreadsMost)             \
        ->UseManualTime()               \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(3)
FOLDER_BENCH(BM_GetFolderList);
FOLDER_BENCH(BM_UserLoggedOn);
FOLDER_BENCH(BM_SQLiteFolderSelectAnchor);

}  // namespace
