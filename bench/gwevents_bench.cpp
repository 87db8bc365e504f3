// The event list call: "geteventlist" of a group of 10,000 events, one
// page at position 9,000 with a limit of 100 in start-date order, in
// process through the dispatcher (session lookup, the condition and order
// checks, the rights filter, the statement and its result text), for the
// owner's own entry and for another owner's entry that reads through the
// rights filter; beside it in the same run, the same select through the
// sqlite3 C API with its fields joined without encoding.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchGroupwareStore.h"
#include "core/GlobalLocks.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "net/pipe/PipeUnit.h"

namespace {

using namespace corvane;

constexpr int kEvents = 10000;
constexpr const char* kGroup = "grpbench0001";
constexpr const char* kOwner = "ownbench0001";

struct TEventSite {
    std::string Folder;
    std::string OwnEntry;    // the owner's own group
    std::string OtherEntry;  // another owner's entry on the same group
    bool Ok = false;
};

std::string NewEntry(const std::string& email, const std::string& owner, std::uint32_t rights,
                     bool isOwner) {
    auto session = std::make_shared<TGWSessionObject>();
    session->SessionID = NewSessionKey();
    session->Email = email;
    session->OwnerID = owner;
    session->GroupwareAccess = true;
    TGroupSession entry;
    entry.EntrySessionID = session->SessionID + "-" + NewSessionKey();
    entry.GroupID = kGroup;
    entry.VirtualFolderID = "owner@bench.test";
    SetGroupRights(entry.Rights, rights, isOwner);
    session->GroupSessions.push_back(entry);
    AddGWSessionObject(session);
    return entry.EntrySessionID;
}

const TEventSite& Site() {
    static const TEventSite* const site = [] {
        auto* s = new TEventSite;
        s->Ok = bench::MakeTempGroupwareStore("corvane-gwevents-bench", s->Folder);
        sqlite3* db = nullptr;
        sqlite3_open((s->Folder + "groupware.db").c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "INSERT INTO Folders (FDR_ID, FDRGRP_ID, FDR_PARENT, FdrType, Fdr_Default) "
                     "VALUES ('Events', 'grpbench0001', '', 'E', 1)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "INSERT INTO FolderRights (FRTGRP_ID, FRTFDR_ID, FrtEmail, FrtRight) VALUES "
                     "('grpbench0001', '', 'anyone', -2147483584)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EvnFolder, EvnClass, "
                           "EvnShareType, EvnTitle, EvnStartDate, EvnEndDate, EvnStartTime, "
                           "EvnEndTime, Evn_Modified) VALUES (?, ?, ?, 'Events', 'E', ?, ?, ?, ?, "
                           "540, 600, 1750000000)",
                           -1, &insert, nullptr);
        for (int i = 0; i < kEvents; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "%012x", 0x5f000000 + i);
            const std::string title = "Meeting " + std::to_string(i) + " with A & B";
            sqlite3_bind_text(insert, 1, id, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, kGroup, -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, kOwner, -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, "U", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 6, 2460000 + i);
            sqlite3_bind_int(insert, 7, 2460000 + i);
            s->Ok = sqlite3_step(insert) == SQLITE_DONE && s->Ok;
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        s->OwnEntry = NewEntry("owner@bench.test", kOwner, 0x800001FFu, true);
        s->OtherEntry = NewEntry("reader@bench.test", "ownbench0002", 0x80000040u, false);
        return s;
    }();
    return *site;
}

std::string Request(const std::string& entry) {
    const TPipeTextArgs args = {
        "geteventlist", entry, "", "", "order=EvnStartDate;limit=100;position=9000", "", "", ""};
    return BuildPipeTextRequest(4105, args).substr(8);
}

void BM_GetEventListPage(benchmark::State& state) {
    const TEventSite& site = Site();
    if (!site.Ok) {
        state.SkipWithError("the event store could not be made");
        return;
    }
    const bool other = state.range(0) != 0;
    const std::string request = Request(other ? site.OtherEntry : site.OwnEntry);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string reply;
        DispatchGroupWareCall(request, reply, nullptr);
        bytes = reply.size();
        benchmark::DoNotOptimize(reply.data());
    }
    if (bytes < 100 * 40) state.SkipWithError("the page is not 100 rows");
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.SetLabel(other ? "another owner's entry (rights filter)" : "the owner's entry");
}
BENCHMARK(BM_GetEventListPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The anchor: the page's select through the sqlite3 C API (prepared each
// time, as the call does), each row's fields joined with "&" and CR LF.
void BM_SQLiteCAPIEventPage(benchmark::State& state) {
    const TEventSite& site = Site();
    sqlite3* db = nullptr;
    sqlite3_open((site.Folder + "groupware.db").c_str(), &db);
    const char* sql =
        "SELECT EVN_ID, EVNGRP_ID, EVNOWN_ID, EvnFolder, EvnClass, EvnShareType, EvnTitle, "
        "EvnStartDate, EvnEndDate, EvnStartTime, EvnEndTime, Evn_Modified FROM Event WHERE "
        "EVNGRP_ID='grpbench0001' ORDER BY EvnStartDate LIMIT 9000,100";
    std::size_t bytes = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        std::string text;
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* v = sqlite3_column_text(stmt, c);
                if (v) text += reinterpret_cast<const char*>(v);
                text += '&';
            }
            text += "\r\n";
        }
        sqlite3_finalize(stmt);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.SetLabel("anchor: sqlite3 C API, LIMIT 9000,100");
}
BENCHMARK(BM_SQLiteCAPIEventPage)->Unit(benchmark::kMicrosecond);

}  // namespace
