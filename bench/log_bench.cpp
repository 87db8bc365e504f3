// Cost of one log line: formatted only, buffered in memory (the busy
// services' setting), and written through to the day's file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"

namespace {

using namespace corvane;

// A log folder of the benchmark's own, removed afterwards.
class LogFolder {
  public:
    LogFolder() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string; path_ is filled only when the folder was made.
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
        CreateGlobalLocks(true);
        TMailServer& s = MailServer();
        s.C_System_Storage_Dir_LogPath = path_ + "/";
        s.C_System_Logging_General_AppendFiles = 0;
        s.Config.C_System_Log_Services_SMTP = ltDebug;
        s.C_System_Logging_General_LogRotation = 0;
    }
    // An empty path_ means no folder was made, and then nothing is removed.
    ~LogFolder() {
        ReleaseLogState();
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }

  private:
    std::string path_;
};

// All three benchmarks log this same text, so their times can be compared.
const char kText[] = "RCPT TO:<someone@example.org> 250 2.1.5 someone@example.org... Recipient ok";

void BM_FormatLogLine(benchmark::State& state) {
    // Taken once before the loop, which keeps the clock read out of the measured time.
    const TDateTime now = Now();
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatLogLine("192.168.0.5", 0x1A2B3C4D, kText, 0, false, now));
}
BENCHMARK(BM_FormatLogLine);

void BM_WriteLogBuffered(benchmark::State& state) {
    LogFolder folder;
    MailServer().Config.Extension.C_System_Logging_General_LogCache = 1 << 20;
    for (auto _ : state) WriteLog(0x1A2B3C4D, ltSMTP, "192.168.0.5", kText, 1);
    // The flush comes after the loop and so is not timed, but before folder goes out of scope and
    // its directory is deleted.
    WriteLog(0, ltSMTP, "", "", 3, kLogFlush);
}
BENCHMARK(BM_WriteLogBuffered);

void BM_WriteLogUnbuffered(benchmark::State& state) {
    LogFolder folder;
    // Set explicitly, as the buffered benchmark puts 1,048,576 into this same field.
    MailServer().Config.Extension.C_System_Logging_General_LogCache = 0;
    for (auto _ : state) WriteLog(0x1A2B3C4D, ltSMTP, "192.168.0.5", kText, 1);
}
BENCHMARK(BM_WriteLogUnbuffered);

}  // namespace
