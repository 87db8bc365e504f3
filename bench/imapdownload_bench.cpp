// Download throughput of the IMAP download client: one session fetches
// every message of a remote mailbox of 10,000 messages of 4 KB in 10
// folders on a private dovecot on loopback (testsupport/DovecotInstance.h)
// and hands each to the delivery of downloaded messages, which runs the
// incoming processing and stores it in a local mailbox. Messages stay on
// the server (leave-on-server with the download memory removed before each
// run), so every run fetches the same mailbox. The anchor, in the same run,
// is fetchmail fetching the same folders from the same server over IMAP
// (keep, fetchall, one file per message). Both print messages per minute.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "bench/DownloadBench.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "imap/IMAPClientThread.h"
#include "mail/remote/RemoteScheduling.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr int kFolders = 10;
constexpr const char* kUser = "remote@remote.test";
constexpr const char* kPassword = "Secret1";

std::string Message(int i) {
    std::string text = "From: sender@remote.test\r\nTo: joe@bench.test\r\nSubject: message " +
                       std::to_string(i) + "\r\nMessage-Id: <" + std::to_string(i) +
                       "@remote.test>\r\n\r\n";
    while (text.size() < 4096) text += std::string(76, 'x') + "\r\n";
    return text;
}

// Folder 0 is the inbox, the others Folder1 ... Folder9.
std::string FolderName(int f) {
    return f == 0 ? std::string() : "Folder" + std::to_string(f);
}

testing::DovecotInstance& Dovecot() {
    static testing::DovecotInstance instance;
    static const bool filled = [] {
        if (!instance.Ready()) return false;
        instance.AddUser(kUser, kPassword);
        for (int i = 0; i < kMessages; ++i)
            instance.AddMessageTo(kUser, FolderName(i % kFolders), Message(i));
        return true;
    }();
    (void)filled;
    return instance;
}

using Clock = bench::DownloadClock;

void BM_Corvane(benchmark::State& state) {
    if (!Dovecot().Ready()) {
        state.SkipWithError(("dovecot: " + Dovecot().Error()).c_str());
        return;
    }
    bench::BenchDomainInstallation inst;
    if (!bench::PrepareDownloadBench(inst)) {
        state.SkipWithError("no local account");
        return;
    }
    TRemoteConfig config = bench::DownloadBenchAccount(inst, kUser, kPassword);
    config.UseIMAP = 1;
    const std::string mailbox = inst.Root() + "mail/bench.test/joe";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(config.DataFile.str());
        fs::remove_all(mailbox);
        state.ResumeTiming();
        const auto start = Clock::now();
        TIMAPClientThread thread("", nullptr, mcNone, rsDisable, config, Dovecot().IMAPPort(),
                                 "127.0.0.1");
        thread.Start();
        thread.WaitFor();
        seconds += bench::DownloadSeconds(Clock::now() - start);
        if (thread.DownloadedCount() != kMessages) {
            state.SkipWithError(
                ("downloaded " + std::to_string(thread.DownloadedCount()) + " messages").c_str());
            return;
        }
    }
    bench::ReportMessagesPerMinute(state, kMessages, seconds);
}

// fetchmail polls the same folders the same way: plain IMAP on loopback
// (no STARTTLS), LOGIN, every message fetched and kept on the server. Each
// message goes to an MDA that writes it to a file of its own, as a local
// mailbox keeps one per message.
void BM_Fetchmail_Anchor(benchmark::State& state) {
    if (!Dovecot().Ready() || !fs::exists("/usr/bin/fetchmail")) {
        state.SkipWithError("dovecot or fetchmail missing");
        return;
    }
    testing::TempDir dir;
    const std::string mailbox = dir.File("mail");
    const std::string rcfile = dir.File("fetchmailrc");
    {
        std::ofstream rc(rcfile);
        rc << "set no syslog\npoll 127.0.0.1 port " << Dovecot().IMAPPort()
           << " protocol imap auth password\n  user \"" << kUser << "\" password \"" << kPassword
           << "\" sslproto '' folder INBOX";
        for (int f = 1; f < kFolders; ++f) rc << "," << FolderName(f);
        rc << " keep fetchall mda \"cat > " << mailbox << "/msg.$$\"\n";
    }
    fs::permissions(rcfile, fs::perms::owner_read | fs::perms::owner_write);
    const std::string command = "FETCHMAILHOME=" + testing::ShellQuote(dir.Folder()) +
                                " /usr/bin/fetchmail --nodetach -f " + testing::ShellQuote(rcfile) +
                                " 2>&1";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(mailbox);
        fs::create_directories(mailbox);
        state.ResumeTiming();
        const auto start = Clock::now();
        int rc = -1;
        const std::string out = testing::ToolOutput(command, &rc);
        seconds += bench::DownloadSeconds(Clock::now() - start);
        if (rc != 0) {
            state.SkipWithError(("fetchmail failed: " + out.substr(0, 300)).c_str());
            return;
        }
        // fetchmail's own counts ("N messages for ... (folder X)") tell what
        // it fetched.
        int fetched = 0;
        const std::regex counted(R"((\d+) messages? for)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), counted);
             it != std::sregex_iterator(); ++it)
            fetched += std::stoi((*it)[1].str());
        if (fetched != kMessages) {
            state.SkipWithError(
                ("fetchmail fetched " + std::to_string(fetched) + ": " + out.substr(0, 300))
                    .c_str());
            return;
        }
    }
    bench::ReportMessagesPerMinute(state, kMessages, seconds);
}

BENCHMARK(BM_Corvane)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Fetchmail_Anchor)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane
