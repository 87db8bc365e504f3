// The groupware data export and import of a group of 50,000 items (40,000
// events, 10,000 contacts, with a reminder for every fourth event and a
// location for every contact): exportgroup and importgroup into an empty
// group, each with its time and the growth of the process's peak resident
// memory, beside the sqlite3 program's ".dump" of the same tables and the
// reading of that dump into an empty database (time and the program's
// peak resident memory) in the same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchGroupwareStore.h"
#include "bench/BenchPeakMemory.h"
#include "core/GlobalLocks.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "store/testing/AccountTestFixtures.h"

extern char** environ;

namespace {

using namespace corvane;

constexpr int kEvents = 40000;
constexpr int kContacts = 10000;
const char* const kTables = "Folders FolderRights Event EventReminder ContactItem ContactLocation";

struct ExportSite {
    testing::TestInstallation inst;
    std::string dbFile;
    std::string source;  // entry of the filled group
    std::string target;  // entry of the empty group
    std::string document;
    bool ok = false;

    ExportSite() {
        CreateGlobalLocks(true);
        ok = bench::MakeGroupwareStore(inst.Root());
        dbFile = inst.Root() + "groupware.db";
        CloseGWPool();
        ok = Fill() && ok;
        CreateGWSessionTable(3600, 0);
        auto session = std::make_shared<TGWSessionObject>();
        session->SessionID = NewSessionKey();
        session->SuperUser = true;
        for (const char* group : {"src", "dst"}) {
            TGroupSession entry;
            entry.EntrySessionID = session->SessionID + "-" + NewSessionKey();
            entry.GroupID = group;
            entry.GroupOwnerID = std::string("own-") + group;
            SetGroupRights(entry.Rights, 0x800001FFu, true);
            session->GroupSessions.push_back(entry);
        }
        source = session->GroupSessions[0].EntrySessionID;
        target = session->GroupSessions[1].EntrySessionID;
        ok = AddGWSessionObject(session) && ok;
    }

    // The rows of the group "src", written through the sqlite3 C API.
    bool Fill() const {
        sqlite3* db = nullptr;
        if (sqlite3_open(dbFile.c_str(), &db) != SQLITE_OK) return false;
        bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        const auto exec = [&](const std::string& sql) {
            ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        };
        for (const char* f : {"Events", "Contacts", "Tasks"})
            exec(std::string("INSERT INTO Folders (FDR_ID, FDRGRP_ID, FDR_PARENT, FdrType, "
                             "Fdr_Default) VALUES ('") +
                 f + "', 'src', '', '" + f[0] + "', 1)");
        exec("INSERT INTO FolderRights VALUES ('src', 'Events', 'ann@bench.test', -2147483552)");
        sqlite3_stmt* event = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EvnFolder, EvnClass, "
                           "EvnShareType, EvnTitle, EvnNote, EvnLocation, EvnStartDate, "
                           "EvnEndDate, EvnStartTime, EvnEndTime, Evn_Created, Evn_Modified, "
                           "Evn_EditCounter) VALUES (?, 'src', 'own-src', 'Events', 'E', 'U', ?, "
                           "?, 'Room 4.12', ?, ?, 540, 600, 1700000000, 1700000000, 0)",
                           -1, &event, nullptr);
        sqlite3_stmt* reminder = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore, "
                           "RmnActionType) VALUES (?, ?, 15, 'P')",
                           -1, &reminder, nullptr);
        for (int i = 0; i < kEvents; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "e%011x", i);
            const std::string title = "Meeting " + std::to_string(i) + " with A & B <team>";
            const std::string note = "Bring the agenda; call +49 30 1234\r\nSecond line";
            sqlite3_bind_text(event, 1, id, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(event, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(event, 3, note.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(event, 4, 2460000 + i / 10);
            sqlite3_bind_int(event, 5, 2460000 + i / 10);
            ok = sqlite3_step(event) == SQLITE_DONE && ok;
            sqlite3_reset(event);
            if (i % 4 != 0) continue;
            char rid[16];
            std::snprintf(rid, sizeof rid, "m%011x", i);
            sqlite3_bind_text(reminder, 1, rid, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(reminder, 2, id, -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(reminder) == SQLITE_DONE && ok;
            sqlite3_reset(reminder);
        }
        sqlite3_finalize(event);
        sqlite3_finalize(reminder);
        for (int i = 0; i < kContacts; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "c%011x", i);
            const std::string n = std::to_string(i);
            exec(std::string("INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmFolder, "
                             "ItmClass, ItmTitle, ItmSurname, ItmFirstName, ItmCompany) VALUES "
                             "('") +
                 id + "', 'src', 'own-src', 'Contacts', 'C', 'Person " + n + "', 'Doe" + n +
                 "', 'Jane', 'Example & Co')");
            exec(std::string("INSERT INTO ContactLocation (LCT_ID, LCTITM_ID, LctType, "
                             "LctStreet, LctCity, LctEmail1) VALUES ('l") +
                 (id + 1) + "', '" + id + "', 'H', 'Main St " + n + "', 'Berlin', 'jane" + n +
                 "@example.com')");
        }
        exec("COMMIT");
        sqlite3_close(db);
        return ok;
    }
};

ExportSite& Site() {
    return bench::BenchSiteOnce<ExportSite>();
}

using bench::ResetPeakMemory;
using bench::StatusBytes;

void BM_ExportGroup50000(benchmark::State& state) {
    ExportSite& site = Site();
    if (!site.ok) {
        state.SkipWithError("the store could not be made");
        return;
    }
    double growth = 0;
    for (auto _ : state) {
        ResetPeakMemory();
        const double base = StatusBytes("VmRSS");
        std::string doc = GWExportGroup(site.source, {});
        growth = std::max(growth, StatusBytes("VmHWM") - base);
        if (doc.size() < 1000000) {
            state.SkipWithError("the export failed");
            break;
        }
        site.document = std::move(doc);
    }
    state.counters["peak_growth_MB"] = growth / (1 << 20);
    state.counters["document_MB"] = static_cast<double>(site.document.size()) / (1 << 20);
    state.SetItemsProcessed(state.iterations() * (kEvents + kContacts));
    state.SetLabel("exportgroup of 50,000 items");
}
BENCHMARK(BM_ExportGroup50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Runs Argv with standard output to Out (and standard input from In when
// given); its peak resident memory in bytes, or -1 when it failed.
double RunMeasured(const std::vector<std::string>& args, const std::string& in,
                   const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// The anchor of the export: sqlite3 .dump of the same tables.
void BM_SQLiteDumpAnchor(benchmark::State& state) {
    ExportSite& site = Site();
    const std::string dump = site.inst.Root() + "tables.sql";
    double peak = 0;
    for (auto _ : state) {
        const double used = RunMeasured(
            {"/usr/bin/sqlite3", site.dbFile, std::string(".dump ") + kTables}, {}, dump);
        if (used < 0) {
            state.SkipWithError("sqlite3 .dump failed");
            break;
        }
        peak = std::max(peak, used);
    }
    state.counters["peak_MB"] = peak / (1 << 20);
    state.counters["dump_MB"] = static_cast<double>(std::filesystem::file_size(dump)) / (1 << 20);
    state.SetItemsProcessed(state.iterations() * (kEvents + kContacts));
    state.SetLabel("anchor: sqlite3 .dump of the same tables");
}
BENCHMARK(BM_SQLiteDumpAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ImportGroup50000(benchmark::State& state) {
    ExportSite& site = Site();
    if (site.document.empty()) {
        state.SkipWithError("no exported document");
        return;
    }
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* sql :
             {"DELETE FROM EventReminder WHERE RMNEVN_ID IN (SELECT EVN_ID FROM Event WHERE "
              "EVNGRP_ID = 'dst')",
              "DELETE FROM ContactLocation WHERE LCTITM_ID IN (SELECT ITM_ID FROM ContactItem "
              "WHERE ITMGRP_ID = 'dst')",
              "DELETE FROM Event WHERE EVNGRP_ID = 'dst'",
              "DELETE FROM ContactItem WHERE ITMGRP_ID = 'dst'",
              "DELETE FROM Folders WHERE FDRGRP_ID = 'dst'",
              "DELETE FROM FolderRights WHERE FRTGRP_ID = 'dst'"})
            GWExecSQL(sql);
        ResetPeakMemory();
        const double base = StatusBytes("VmRSS");
        state.ResumeTiming();
        const bool imported = GWImportGroup(site.target, site.document);
        growth = std::max(growth, StatusBytes("VmHWM") - base);
        if (!imported) {
            state.SkipWithError("the import failed");
            break;
        }
    }
    state.counters["peak_growth_MB"] = growth / (1 << 20);
    state.SetItemsProcessed(state.iterations() * (kEvents + kContacts));
    state.SetLabel("importgroup of 50,000 items into an empty group");
}
BENCHMARK(BM_ImportGroup50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The anchor of the import: the dump read by sqlite3 into an empty
// database.
void BM_SQLiteRestoreAnchor(benchmark::State& state) {
    ExportSite& site = Site();
    const std::string dump = site.inst.Root() + "tables.sql";
    const std::string copy = site.inst.Root() + "restored.db";
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
        const double used =
            RunMeasured({"/usr/bin/sqlite3", copy}, dump, site.inst.Root() + "restore.out");
        if (used < 0) {
            state.SkipWithError("sqlite3 could not read the dump");
            break;
        }
        peak = std::max(peak, used);
    }
    state.counters["peak_MB"] = peak / (1 << 20);
    state.SetItemsProcessed(state.iterations() * (kEvents + kContacts));
    state.SetLabel("anchor: sqlite3 reading that dump into an empty database");
}
BENCHMARK(BM_SQLiteRestoreAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
