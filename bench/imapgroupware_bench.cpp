// IMAP in groupware mode: "FETCH 1:*" of a groupware folder of 2,000
// events against "FETCH 1:*" of a mail folder of 2,000 messages of the
// same size on the same IMAP service in the same run, once for the index
// (UID FLAGS) and once for the whole messages (BODY.PEEK[]), and the peak
// memory of fetching one 20 MB file item against fetching a mail message
// of the size that item's message has and against a plain copy of the file.
//
// Everything runs in this process: our IMAP session thread behind a
// loopback listener, the groupware calls served over the local pipe by the
// groupware dispatcher on an SQLite store holding the events and the file
// item (its file in the attachment store), and the vCalendar texts of the
// events, which the store does not serve itself yet, answered here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchGroupwareStore.h"
#include "bench/BenchIMAP.h"
#include "core/MailServerRecord.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/imap/IMAPGWLink.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPQuotaCommands.h"
#include "imap/testing/IMAPTestSite.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/socket/SocketUtils.h"
#include "platform/mime/HtmlText.h"
#include "store/AccountUnit.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

constexpr const char* kPassword = "Secret1";
constexpr int kItems = 2000;
constexpr std::size_t kLargeFile = 20u << 20;

std::string EventText(int i) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvane//Groupware//EN\r\n"
           "METHOD:PUBLISH\r\nBEGIN:VEVENT\r\nUID:ev" +
           std::to_string(i) +
           "\r\nDTSTAMP:20261220T010000Z\r\nDTSTART:20261221T090000Z\r\n"
           "DTEND:20261221T100000Z\r\nSUMMARY:Weekly planning meeting number " +
           std::to_string(i) +
           "\r\nLOCATION:Room 4\r\nDESCRIPTION:Agenda: figures\\, plans and the open "
           "points of last week.\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The 20 MB file's path, and the number of each event by its id.
std::string& LargeFilePath() {
    static std::string path;
    return path;
}

// Joe's rows of the store: the events, and the file item with Content as
// its file in the attachment store.
bool AddStoreItems(const std::string& content) {
    const auto call = [](const std::string& name, const std::string& a1 = {},
                         const std::string& a2 = {}, const std::string& a3 = {},
                         const std::string& a4 = {}) {
        const TPipeTextArgs args = {name, a1, a2, a3, a4, "", "", ""};
        std::string reply;
        DispatchGroupWareCall(BuildPipeTextRequest(kPipeCalendarCall, args).substr(8), reply,
                              nullptr);
        return reply;
    };
    const std::string session = call("loginuser", testing::kIMAPJoe, kPassword);
    const std::string group = call("opengroup", session, "*");
    if (group.empty()) return false;
    for (int i = 1; i <= kItems; ++i) {
        const std::string id =
            call("addeventinfo", group,
                 "EvnTitle=Meeting&EvnClass=E&EvnShareType=U&EvnFolder=Events", "");
        if (id.empty()) return false;
    }
    const std::string files = call("openfolder", group, "Files");
    const std::string file = call(
        "addeventinfo", files,
        "EvnTitle=big.bin&EvnClass=F&EvnShareType=U&EvnComplete=" + std::to_string(content.size()),
        "");
    const bool stored =
        !file.empty() && !call("addattachment", files, file,
                               "AttName=big.bin&AttSize=" + std::to_string(content.size()), content)
                              .empty();
    call("logoutuser", session);
    return stored;
}

// A mail folder of joe's with Count copies of Message.
void MakeMailFolder(const std::string& name, const std::string& message, int count) {
    TUserSetting joe;
    FindAccount(testing::kIMAPJoe, joe);
    const std::string dir = AccountFolderPath(joe, name);
    std::filesystem::create_directories(dir);
    std::string index;
    for (int i = 1; i <= count; ++i) {
        const std::string key = "m" + std::to_string(i);
        testing::WriteRaw(dir + key + ".imap", message);
        index += key + "," + std::to_string(i) + ",0\r\n";
    }
    testing::WriteRaw(dir + "imapindex.dat", index);
    char flags[64];
    std::snprintf(flags, sizeof flags, "00000000%08X\r\n00000009\r\n",
                  static_cast<unsigned>(count));
    testing::WriteRaw(dir + "flags.dat", flags);
}

// The site: the IMAP service with groupware mode, the groupware service's
// pipe, and the mail folders of the anchors.
struct Site {
    bool Ready = false;
    std::string Folder;
};

Site& TheSite() {
    static Site site;
    static const bool made = [](Site& s) {
        testing::IMAPTestSite& imap = bench::BenchIMAPSite();
        InstallIMAPMailboxCommands();
        InstallIMAPFetchCommand();
        InstallIMAPQuotaCommands();
        InstallIMAPGWLinkHooks();
        SetIMAPGroupwareMode(true);
        s.Folder = imap.Installation().Root() + "gwbench/";
        std::filesystem::create_directories(s.Folder + "var");
        TMailServer& m = MailServer();
        m.C_GW_General_Disable = 0;
        m.C_GW_ProcessingMode = 0;
        if (!bench::MakeGroupwareStore(s.Folder)) return false;
        CreateGWSessionTable(3600, 0);
        PipeFolderHook().Set([folder = s.Folder + "var/"] { return folder; });
        ResetPipePath();
        PipeTextProcedure(kPipeCalendarCall)->Set([](std::string_view request, std::string& reply) {
            DispatchGroupWareCall(request, reply, nullptr);
        });
        // The 20 MB file item, and a plain copy of its file for the anchor.
        LargeFilePath() = s.Folder + "big.bin";
        {
            std::string data(kLargeFile, '\0');
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<char>((i * 2654435761u) >> 24);
            testing::WriteRaw(LargeFilePath(), data);
            if (!StartPipeServer(GetServiceName(stCalendar, false, false)) || !AddStoreItems(data))
                return false;
        }
        // A mail message of the size of one event's message.
        TIMAPFileParams params;
        FillGWItemParams('E', testing::kIMAPJoe, "ev1000", "", 0, params);
        const std::string event = BuildGWItemMessage(EventText(1000), params);
        MakeMailFolder("Mail2000", event, kItems);
        // The file item's message: base64 lines of 54 characters and CR LF.
        const std::uint64_t encoded = 4 * ((kLargeFile + 2) / 3);
        const std::uint64_t bigSize = encoded + 2 * ((encoded + 53) / 54) + 1024;
        std::string large = "From: a@example.com\r\nTo: joe@example.com\r\nSubject: big\r\n\r\n";
        while (large.size() + 78 <= bigSize) large += std::string(76, 'Q') + "\r\n";
        MakeMailFolder("MailLarge", large, 1);
        // The pipe server stops before the statics it uses go (they were
        // made before this handler was registered, so they go after it).
        std::atexit([] {
            StopPipeServer();
            PipeTextProcedure(kPipeCalendarCall)->Reset();
            FreeGWSessionTable();
        });
        s.Ready = true;
        return true;
    }(site);
    (void)made;
    return site;
}

bool OpenFor(benchmark::State& state, const std::string& folder, const std::string& items,
             bench::BenchLiteralClient& c) {
    if (!TheSite().Ready) {
        state.SkipWithError("the groupware site could not be made");
        return false;
    }
    const bool ok = c.Open(bench::BenchIMAPSite().Port(), testing::kIMAPJoe, kPassword) &&
                    c.Command("SELECT " + folder) && c.Command("FETCH 1:* " + items);
    if (!ok) state.SkipWithError("log-in, SELECT or the first FETCH failed");
    return ok;
}

void RunFetch(benchmark::State& state, const std::string& folder, const std::string& items) {
    bench::BenchLiteralClient c;
    if (!OpenFor(state, folder, items, c)) return;
    std::int64_t bytes = 0;
    for (auto _ : state)
        if (!c.Command("FETCH 1:* " + items, &bytes)) {
            state.SkipWithError("FETCH failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.SetBytesProcessed(bytes);
    c.Command("LOGOUT");
    c.Close();
}

void BM_GroupwareFetchUIDFlags(benchmark::State& s) {
    RunFetch(s, "Events", "(UID FLAGS)");
}
void BM_AnchorMailFetchUIDFlags(benchmark::State& s) {
    RunFetch(s, "Mail2000", "(UID FLAGS)");
}
void BM_GroupwareFetchBodyStructureBody(benchmark::State& s) {
    RunFetch(s, "Events", "(BODYSTRUCTURE BODY.PEEK[])");
}
void BM_AnchorMailFetchBodyStructureBody(benchmark::State& s) {
    RunFetch(s, "Mail2000", "(BODYSTRUCTURE BODY.PEEK[])");
}
BENCHMARK(BM_GroupwareFetchUIDFlags)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorMailFetchUIDFlags)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupwareFetchBodyStructureBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorMailFetchBodyStructureBody)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Peak memory: the rise of the process's peak resident set over one fetch
// (the peak reset before it), in MB.

std::int64_t PeakKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}
std::int64_t CurrentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

template <class Op>
void RunPeak(benchmark::State& state, Op op) {
    double worst = 0;
    for (auto _ : state) {
        ResetPeak();
        const std::int64_t before = CurrentKB();
        if (!op()) {
            state.SkipWithError("the operation failed");
            return;
        }
        worst = std::max(worst, static_cast<double>(PeakKB() - before) / 1024.0);
    }
    state.counters["peak_rise_MB"] = worst;
}

void FetchOne(benchmark::State& state, const std::string& folder) {
    bench::BenchLiteralClient c;
    if (!OpenFor(state, folder, "(UID)", c)) return;
    std::int64_t bytes = 0;
    RunPeak(state, [&] { return c.Command("FETCH 1 BODY.PEEK[]", &bytes); });
    state.counters["message_MB"] = static_cast<double>(bytes) /
                                   std::max<double>(1, static_cast<double>(state.iterations())) /
                                   1048576.0;
    c.Command("LOGOUT");
    c.Close();
}

void BM_GroupwareFetch20MBFileItem(benchmark::State& s) {
    FetchOne(s, "Files");
}
void BM_AnchorMailFetchLargeMessage(benchmark::State& s) {
    FetchOne(s, "MailLarge");
}
void BM_AnchorCopy20MBFile(benchmark::State& state) {
    if (!TheSite().Ready) {
        state.SkipWithError("the groupware site could not be made");
        return;
    }
    const std::string copy = TheSite().Folder + "copy.bin";
    RunPeak(state, [&] {
        std::error_code ec;
        return std::filesystem::copy_file(LargeFilePath(), copy,
                                          std::filesystem::copy_options::overwrite_existing, ec);
    });
}
BENCHMARK(BM_GroupwareFetch20MBFileItem)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_AnchorMailFetchLargeMessage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_AnchorCopy20MBFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane
