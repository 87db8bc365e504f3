// The calendar of a month as one text: "getvcalendars" over June 2025 of a
// group with 40 daily recurring meetings (each with three deleted days and
// one attendee) among 2,000 single events of other months, in process
// through the dispatcher (session lookup, the interval select with the
// rights filter, then per event its row, rule, exceptions, attendees and
// reminders and the calendar text), each meeting once with its rule and,
// with ";EXPAND", each of its 27 occurrences as a component of its own;
// beside them in the same run, the event rows' select of that month alone
// through the sqlite3 C API.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchGroupwareStore.h"
#include "core/GlobalLocks.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/session/GWSessions.h"
#include "net/pipe/PipeUnit.h"

namespace {

using namespace corvane;

constexpr int kMeetings = 40;
constexpr int kSingles = 2000;
constexpr int kJune1 = 2460828;  // Julian day of 2025-06-01
constexpr const char* kGroup = "grpbench0001";
constexpr const char* kOwner = "ownbench0001";

struct TSite {
    std::string Folder;
    std::string Entry;
    bool Ok = false;
};

bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

const TSite& Site() {
    static const TSite* const site = [] {
        auto* s = new TSite;
        s->Ok = bench::MakeTempGroupwareStore("corvane-gwvcalendar-bench", s->Folder);
        sqlite3* db = nullptr;
        sqlite3_open((s->Folder + "groupware.db").c_str(), &db);
        bool ok = Exec(db, "BEGIN") &&
                  Exec(db,
                       "INSERT INTO Folders (FDR_ID, FDRGRP_ID, FDR_PARENT, FdrType, Fdr_Default) "
                       "VALUES ('Events', 'grpbench0001', '', 'E', 1)");
        char id[16];
        for (int i = 0; i < kMeetings + kSingles; ++i) {
            std::snprintf(id, sizeof id, "%012x", 0x5f000000 + i);
            const bool meeting = i < kMeetings;
            const int start = meeting ? kJune1 - 60 + i : kJune1 - 3000 + i;
            const std::string rcr = meeting ? std::string("r") + id : std::string();
            ok =
                ok && Exec(db,
                           "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EVNRCR_ID, EvnFolder, "
                           "EvnClass, EvnShareType, EvnTitle, EvnLocation, EvnStartDate, "
                           "EvnEndDate, EvnStartTime, EvnEndTime, Evn_Modified) VALUES ('" +
                               std::string(id) + "', '" + kGroup + "', '" + kOwner + "', '" + rcr +
                               "', 'Events', 'E', 'U', 'Meeting " + std::to_string(i) +
                               "', 'Room " + std::to_string(i % 7) + "', " + std::to_string(start) +
                               ", " + std::to_string(start) + ", 540, 570, 1750000000)");
            if (!meeting) continue;
            ok = ok && Exec(db,
                            "INSERT INTO EventRecurrence (RCR_ID, RcrDayRepetition, RcrEndDate) "
                            "VALUES ('" +
                                rcr + "', 1, " + std::to_string(kJune1 + 200) + ")");
            for (int d = 0; d < 3; ++d)
                ok = ok && Exec(db,
                                "INSERT INTO EventException (EXP_ID, EXPRCR_ID, ExpDate) "
                                "VALUES ('x" +
                                    std::string(id) + std::to_string(d) + "', '" + rcr + "', " +
                                    std::to_string(kJune1 + 5 + 7 * d) + ")");
            ok = ok && Exec(db,
                            "INSERT INTO EventContact (CNT_ID, CNTEVN_ID, CntEmail, CntRole) "
                            "VALUES ('c" +
                                std::string(id) + "', '" + id + "', 'guest@bench.test', 'Q')");
        }
        ok = ok && Exec(db, "COMMIT");
        sqlite3_close(db);
        s->Ok = s->Ok && ok;
        auto session = std::make_shared<TGWSessionObject>();
        session->SessionID = NewSessionKey();
        session->Email = "owner@bench.test";
        session->OwnerID = kOwner;
        session->GroupwareAccess = true;
        TGroupSession entry;
        entry.EntrySessionID = session->SessionID + "-" + NewSessionKey();
        entry.GroupID = kGroup;
        SetGroupRights(entry.Rights, 0x800001FFu, true);
        session->GroupSessions.push_back(entry);
        AddGWSessionObject(session);
        s->Entry = entry.EntrySessionID;
        return s;
    }();
    return *site;
}

void BM_GetvCalendarsMonth(benchmark::State& state) {
    const TSite& site = Site();
    if (!site.Ok) {
        state.SkipWithError("the event store could not be made");
        return;
    }
    const std::string interval =
        std::to_string(kJune1) + "-" + std::to_string(kJune1 + 29) + ";;;0";
    const bool expand = state.range(0) != 0;
    const TPipeTextArgs args = {"getvcalendars",         site.Entry, interval, "",
                                expand ? ";EXPAND" : "", "",         "",       ""};
    // Without expansion each meeting once; with it each June day but the
    // three deleted ones.
    const std::size_t expected = expand ? kMeetings * 27 : kMeetings;
    const std::string request = BuildPipeTextRequest(4105, args).substr(8);
    std::size_t bytes = 0, objects = 0;
    for (auto _ : state) {
        std::string reply;
        DispatchGroupWareCall(request, reply, nullptr);
        bytes = reply.size();
        benchmark::DoNotOptimize(reply.data());
        objects = 0;
        for (size_t at = reply.find("BEGIN:VEVENT"); at != std::string::npos;
             at = reply.find("BEGIN:VEVENT", at + 1))
            ++objects;
    }
    if (objects != expected) state.SkipWithError("the month does not hold every meeting");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(expected));
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.SetLabel(expand ? "getvcalendars ;EXPAND of a month, 40 daily meetings"
                          : "getvcalendars of a month, 40 daily meetings");
}
BENCHMARK(BM_GetvCalendarsMonth)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The anchor: the month's event rows alone (the series that reach into it)
// through the sqlite3 C API, each row's fields joined with "&" and CR LF.
void BM_SQLiteCAPIMonthRows(benchmark::State& state) {
    const TSite& site = Site();
    sqlite3* db = nullptr;
    sqlite3_open((site.Folder + "groupware.db").c_str(), &db);
    const std::string sql =
        "SELECT E.*, R.* FROM Event E LEFT JOIN EventRecurrence R ON R.RCR_ID = E.EVNRCR_ID "
        "WHERE E.EVNGRP_ID='grpbench0001' AND E.EvnStartDate <= " +
        std::to_string(kJune1 + 29) + " AND (E.EvnEndDate >= " + std::to_string(kJune1) +
        " OR R.RcrEndDate >= " + std::to_string(kJune1) + ")";
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        std::string text;
        const int columns = sqlite3_column_count(stmt);
        rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* v = sqlite3_column_text(stmt, c);
                if (v) text += reinterpret_cast<const char*>(v);
                text += '&';
            }
            text += "\r\n";
            ++rows;
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(text.data());
    }
    sqlite3_close(db);
    if (rows != kMeetings) state.SkipWithError("the select does not give every meeting");
    state.SetItemsProcessed(state.iterations() * kMeetings);
    state.SetLabel("anchor: sqlite3 C API, the month's event rows");
}
BENCHMARK(BM_SQLiteCAPIMonthRows)->Unit(benchmark::kMicrosecond);

}  // namespace
