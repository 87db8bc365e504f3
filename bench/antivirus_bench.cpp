// The anti-virus scan per message against the number of attachments: the
// extraction alone beside ripmime taking apart the same messages (the
// anchor), the whole scan with no scanner configured, and the whole scan
// with clamscan as the external scanner (its signatures a one-entry file
// made by sigtool, so clamscan's own start dominates). Each message has N
// base64 attachments of 16 kB.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/MailServerRecord.h"
#include "mail/antivirus/AntiVirusScan.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/antivirus/ExternalScanners.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/codec/Base64.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// 16,384 bytes become 21,848 base64 characters (5,462 groups of four), before line breaks.
constexpr std::size_t kAttachmentSize = 16 * 1024;

// A folder of the benchmark's own, removed at exit.
const testing::TempDir& Folder() {
    // Built on the first call and shared by all benchmarks here, so messages and the signature
    // file made by one run are still there for the next.
    static const testing::TempDir folder;
    return folder;
}

// The stored message with N attachments (made once per N).
const std::string& MessageWith(std::int64_t n) {
    // The library may call a benchmark function several times while it settles on an iteration
    // count; the map spares rebuilding the message. Returning a reference into it is sound because
    // std::map does not move its elements on insertion.
    static std::map<std::int64_t, std::string> paths;
    auto it = paths.find(n);
    if (it != paths.end()) return it->second;
    std::string data(kAttachmentSize, '\0');
    // A fixed pattern, cut to one byte by the cast: 7, 138, then 269 - 256 = 13. As 131 is odd, it
    // repeats only after 256 bytes, and each run gets the same content.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
    const std::string encoded = Base64EncodeLines(data);
    std::string m =
        "From: a@example.com\r\nSubject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n"
        "\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee the attachments\r\n";
    // The parts differ only in name: n = 2 gives file0.bin and file1.bin with the same encoded
    // body. With n = 0 only the text part would remain.
    for (std::int64_t i = 0; i < n; ++i)
        m += "--b\r\nContent-Type: application/octet-stream; name=\"file" + std::to_string(i) +
             ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n";
    m += "--b--\r\n";
    const std::string path = Folder().File("msg" + std::to_string(n) + ".eml");
    testing::WriteRaw(path, StuffMessageText(m));
    return paths.emplace(n, path).first->second;
}

// Gives the command's exit status, or -1 when it was ended by a signal. A command the shell cannot
// find gives 127.
int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Extraction(benchmark::State& state) {
    const std::string msg = MessageWith(state.range(0));
    const std::string work = Folder().File("work") + "/";
    for (auto _ : state) {
        TAttachmentList list;
        ExtractMessageAttachments(msg, work, list, false, false, false, false, 0);
        benchmark::DoNotOptimize(list.size());
        // The work folder is removed inside the timed loop, so deletion is part of the figure and
        // the next extraction does not meet old files. The anchor below also clears its folder
        // while timed.
        fs::remove_all(work);
    }
    state.counters["attachments"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Extraction)->Arg(1)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// The anchor: ripmime extracting the same message (one process start each).
void BM_RipmimeAnchor(benchmark::State& state) {
    if (!fs::exists("/usr/bin/ripmime")) {
        state.SkipWithError("ripmime is not installed");
        return;
    }
    const std::string msg = MessageWith(state.range(0));
    const std::string out = Folder().File("ripmime");
    for (auto _ : state) {
        fs::create_directories(out);
        // The paths are single-quoted for the shell, and the tool's output is discarded so it does
        // not mix with the benchmark report.
        Run("/usr/bin/ripmime -i '" + msg + "' -d '" + out + "' >/dev/null 2>&1");
        fs::remove_all(out);
    }
    state.counters["attachments"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RipmimeAnchor)->Arg(1)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// Sets process-wide settings and the scanner list, then times the whole scan of one stored
// message. The list is emptied at the end so that a later benchmark does not inherit these
// scanners.
void ScanWith(benchmark::State& state, std::vector<TAVExternalFilter> scanners) {
    MailServer().C_AV_General_ProcessingMode = 0;
    MailServer().C_AV_MaxFile = 0;
    MailServer().C_AV_Action_ScanAllParts = 0;
    SetAVExternalFilters(std::move(scanners));
    const std::string msg = MessageWith(state.range(0));
    for (auto _ : state) {
        // Connection and result code are new for each scan, so nothing recorded in them by one
        // iteration reaches the next.
        TSMTPConnection conn;
        std::int32_t code = 0;
        benchmark::DoNotOptimize(ScanMessageForViruses(&conn, msg, code, ltSMTP));
    }
    SetAVExternalFilters({});
    state.counters["attachments"] = static_cast<double>(state.range(0));
}

void BM_ScanNoScanner(benchmark::State& state) {
    ScanWith(state, {});
}
BENCHMARK(BM_ScanNoScanner)->Arg(1)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ScanWithClamscan(benchmark::State& state) {
    if (!fs::exists("/usr/bin/clamscan") || !fs::exists("/usr/bin/sigtool")) {
        state.SkipWithError("clamav is not installed");
        return;
    }
    const std::string eicar = Folder().File("eicar.com");
    const std::string db = Folder().File("bench.hdb");
    // The signature file is made once and reused for the second argument. sigtool prints the test
    // file's hash, size and name as one line, which becomes the whole database. The messages carry
    // the byte pattern instead of that file, so the signature does not match their attachments.
    if (!fs::exists(db)) {
        testing::WriteRaw(eicar,
                          "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
        Run("/usr/bin/sigtool --md5 '" + eicar + "' > '" + db + "'");
    }
    TAVExternalFilter f;
    f.FileName = "/usr/bin/clamscan";
    f.Parameters = "--no-summary -d " + db + " %s";
    // clamscan exits with 1 when it finds a virus, 0 when it finds none and 2 on an error, hence
    // the 1 here.
    f.ReturnValues = "1;timeout=120";
    ScanWith(state, {f});
}
// The iteration count is fixed at three, so the library does not repeat the slow process starts to
// reach its minimum time.
BENCHMARK(BM_ScanWithClamscan)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
