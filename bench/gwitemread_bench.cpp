// One item read from a small and from a large folder: "getvcalendar" of one
// event (with its rule, exception, alarm and attendee) and "getvcard" of one
// contact (with an address and a phone), in process through the dispatcher,
// from a group of 500 events and 500 contacts and from one of 50,000 of
// each; the cost must not grow with the folder. Beside them in the same run,
// the anchor: the same event row selected by its id through the sqlite3 C
// API.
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

constexpr int kSmall = 500;
constexpr int kLarge = 50000;
constexpr const char* kOwner = "ownbench0001";

struct TGroupSite {
    std::string Group;
    std::string Entry;
    std::string Event;    // the event read
    std::string Contact;  // the contact read
};

struct TSite {
    std::string Folder;
    TGroupSite Groups[2];
    bool Ok = false;
};

struct TStatement {
    sqlite3_stmt* Stmt = nullptr;
    TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr); }
    ~TStatement() { sqlite3_finalize(Stmt); }
    // Binds the texts in order and runs the statement once.
    bool Run(std::initializer_list<std::string> values) {
        int i = 0;
        for (const std::string& v : values)
            sqlite3_bind_text(Stmt, ++i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(Stmt) == SQLITE_DONE;
        sqlite3_reset(Stmt);
        return ok;
    }
};

// Count events and contacts of Group, each event with a reminder and an
// attendee, each contact with an address and a phone; the last event has a
// rule with one exception.
bool FillGroup(sqlite3* db, const std::string& group, int count, int base, TGroupSite& site) {
    TStatement folder(db,
                      "INSERT INTO Folders (FDR_ID, FDRGRP_ID, FDR_PARENT, FdrType, Fdr_Default) "
                      "VALUES (?, ?, '', ?, 1)");
    TStatement event(db,
                     "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EVNRCR_ID, EvnFolder, "
                     "EvnClass, EvnShareType, EvnTitle, EvnStartDate, EvnEndDate, EvnStartTime, "
                     "EvnEndTime, Evn_Modified) VALUES (?, ?, ?, ?, 'Events', 'E', 'U', ?, "
                     "2460828, 2460828, 540, 600, 1750000000)");
    TStatement reminder(db,
                        "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore, "
                        "RmnActionType) VALUES (?, ?, 15, 'P')");
    TStatement attendee(db,
                        "INSERT INTO EventContact (CNT_ID, CNTEVN_ID, CntEmail, CntRole) VALUES "
                        "(?, ?, 'guest@bench.test', 'Q')");
    TStatement contact(
        db,
        "INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmFolder, ItmClass, "
        "ItmShareType, ItmClassifyAs, ItmSurname, ItmFirstName) VALUES (?, ?, ?, "
        "'Contacts', 'C', 'U', ?, 'Other', 'Ann')");
    TStatement location(db,
                        "INSERT INTO ContactLocation (LCT_ID, LCTITM_ID, LctType, LctStreet, "
                        "LctCity) VALUES (?, ?, 'W', '1 Main St', 'Town')");
    TStatement phone(db,
                     "INSERT INTO ContactPhone (PHN_ID, PHNLCT_ID, PhnType, PhnNumber) VALUES (?, "
                     "?, 'T', '+1 555 0100')");
    bool ok = folder.Run({"Events", group, "E"}) && folder.Run({"Contacts", group, "C"});
    char id[16];
    for (int i = 0; i < count && ok; ++i) {
        std::snprintf(id, sizeof id, "%012x", base + i);
        const std::string n(id);
        const bool last = i == count - 1;
        ok = event.Run({"e" + n, group, kOwner, last ? "r" + n : "", "Meeting " + n}) &&
             reminder.Run({"m" + n, "e" + n}) && attendee.Run({"a" + n, "e" + n}) &&
             contact.Run({"c" + n, group, kOwner, "Ann Other " + n}) &&
             location.Run({"l" + n, "c" + n}) && phone.Run({"p" + n, "l" + n});
        if (last) {
            site.Event = "e" + n;
            site.Contact = "c" + n;
            ok = ok && sqlite3_exec(db,
                                    ("INSERT INTO EventRecurrence (RCR_ID, RcrWeekRepetition, "
                                     "RcrDayOfWeekNumber, RcrCount) VALUES ('r" +
                                     n +
                                     "', 1, 2, 10); INSERT INTO EventException (EXP_ID, EXPRCR_ID, "
                                     "ExpDate) VALUES ('x" +
                                     n + "', 'r" + n + "', 2460835)")
                                        .c_str(),
                                    nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    return ok;
}

const TSite& Site() {
    static const TSite* const site = [] {
        auto* s = new TSite;
        s->Ok = bench::MakeTempGroupwareStore("corvane-gwitemread-bench", s->Folder);
        sqlite3* db = nullptr;
        sqlite3_open((s->Folder + "groupware.db").c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        s->Groups[0].Group = "grpsmall0001";
        s->Groups[1].Group = "grplarge0001";
        s->Ok = s->Ok && FillGroup(db, s->Groups[0].Group, kSmall, 0x10000000, s->Groups[0]) &&
                FillGroup(db, s->Groups[1].Group, kLarge, 0x20000000, s->Groups[1]);
        s->Ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && s->Ok;
        sqlite3_close(db);
        auto session = std::make_shared<TGWSessionObject>();
        session->SessionID = NewSessionKey();
        session->Email = "owner@bench.test";
        session->OwnerID = kOwner;
        session->GroupwareAccess = true;
        for (TGroupSite& g : s->Groups) {
            TGroupSession entry;
            entry.EntrySessionID = session->SessionID + "-" + NewSessionKey();
            entry.GroupID = g.Group;
            entry.GroupOwnerID = kOwner;
            SetGroupRights(entry.Rights, 0x800001FFu, true);
            session->GroupSessions.push_back(entry);
            g.Entry = entry.EntrySessionID;
        }
        AddGWSessionObject(session);
        return s;
    }();
    return *site;
}

void ReadOne(benchmark::State& state, const char* call, bool event) {
    const TSite& site = Site();
    if (!site.Ok) {
        state.SkipWithError("the store could not be made");
        return;
    }
    const TGroupSite& g = site.Groups[state.range(0) == kSmall ? 0 : 1];
    const TPipeTextArgs args = {call, g.Entry, event ? g.Event : g.Contact, "", "", "", "", ""};
    const std::string request = BuildPipeTextRequest(4105, args).substr(8);
    const char* begin = event ? "BEGIN:VEVENT" : "BEGIN:VCARD";
    bool whole = false;
    for (auto _ : state) {
        std::string reply;
        DispatchGroupWareCall(request, reply, nullptr);
        whole = reply.find(begin) != std::string::npos &&
                (!event || reply.find("RRULE") != std::string::npos);
        benchmark::DoNotOptimize(reply.data());
    }
    if (!whole) state.SkipWithError("the item did not come back whole");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(call) + " of one item, " + std::to_string(state.range(0)) +
                   " items per folder");
}

void BM_GetvCalendarOne(benchmark::State& state) {
    ReadOne(state, "getvcalendar", true);
}
BENCHMARK(BM_GetvCalendarOne)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

void BM_GetvCardOne(benchmark::State& state) {
    ReadOne(state, "getvcard", false);
}
BENCHMARK(BM_GetvCardOne)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// The anchor: the same event's row by its id through the sqlite3 C API
// (prepared, stepped and its fields joined with "&" each time).
void BM_SQLiteCAPIOneEventRow(benchmark::State& state) {
    const TSite& site = Site();
    const TGroupSite& g = site.Groups[state.range(0) == kSmall ? 0 : 1];
    sqlite3* db = nullptr;
    sqlite3_open((site.Folder + "groupware.db").c_str(), &db);
    const std::string sql = "SELECT * FROM Event WHERE EVN_ID = '" + g.Event + "'";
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
            ++rows;
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(text.data());
    }
    sqlite3_close(db);
    if (rows != 1) state.SkipWithError("the select does not give the row");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("anchor: sqlite3 C API, the event's row by its id, " +
                   std::to_string(state.range(0)) + " items per folder");
}
BENCHMARK(BM_SQLiteCAPIOneEventRow)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

}  // namespace
