// Download throughput of the POP3 download client: one session fetches
// every message of a remote mailbox of 10,000 messages of 4 KB on a
// private dovecot on loopback (testsupport/DovecotInstance.h) and hands
// each to the delivery of downloaded messages, which runs the incoming
// processing and stores it in a local POP3 mailbox. Messages stay on the
// server (leave-on-server with the download memory removed before each
// run), so every run fetches the same mailbox. The anchor, in the same run,
// is fetchmail fetching the same mailbox from the same server (keep, UIDL,
// one file per message). Both print messages per minute.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/DownloadBench.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "imap/POP3ClientThread.h"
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
constexpr const char* kUser = "remote@remote.test";
constexpr const char* kPassword = "Secret1";

std::string Message(int i) {
    std::string text = "From: sender@remote.test\r\nTo: joe@bench.test\r\nSubject: message " +
                       std::to_string(i) + "\r\nMessage-Id: <" + std::to_string(i) +
                       "@remote.test>\r\n\r\n";
    while (text.size() < 4096) text += std::string(76, 'x') + "\r\n";
    return text;
}

testing::DovecotInstance& Dovecot() {
    static testing::DovecotInstance instance;
    static const bool filled = [] {
        if (!instance.Ready()) return false;
        instance.AddUser(kUser, kPassword);
        for (int i = 0; i < kMessages; ++i) instance.AddMessage(kUser, Message(i));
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
    const std::string mailbox = inst.Root() + "mail/bench.test/joe";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(config.DataFile.str());
        fs::remove_all(mailbox);
        state.ResumeTiming();
        const auto start = Clock::now();
        TPOP3ClientThread thread("", nullptr, mcNone, rsDisable, config, Dovecot().POP3Port(),
                                 "127.0.0.1");
        thread.Start();
        thread.WaitFor();
        seconds += bench::DownloadSeconds(Clock::now() - start);
        if (thread.DownloadedCount() != kMessages) {
            state.SkipWithError("not every message was downloaded");
            return;
        }
    }
    bench::ReportMessagesPerMinute(state, kMessages, seconds);
}

// fetchmail polls the same mailbox the same way: plain POP3 on loopback
// (no STLS), USER/PASS, UIDL with the messages kept on the server and the
// UIDL memory removed before each run. Each message goes to an MDA that
// writes it to a file of its own, as a local mailbox keeps one per message.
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
        rc << "set no syslog\npoll 127.0.0.1 port " << Dovecot().POP3Port()
           << " protocol pop3 auth password uidl\n  user \"" << kUser << "\" password \""
           << kPassword << "\" sslproto '' keep mda \"cat > " << mailbox << "/msg.$$\"\n";
    }
    // fetchmail reads no rcfile that others may read.
    fs::permissions(rcfile, fs::perms::owner_read | fs::perms::owner_write);
    const std::string command = "FETCHMAILHOME=" + testing::ShellQuote(dir.Folder()) +
                                " /usr/bin/fetchmail --nodetach -f " + testing::ShellQuote(rcfile) +
                                " 2>&1";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(dir.File(".fetchids"));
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
        // The files are named after the MDA's process id, which may come round
        // again on a busy machine: fetchmail's own count tells what it fetched.
        if (out.find(std::to_string(kMessages) + " messages for") == std::string::npos) {
            state.SkipWithError(("fetchmail fetched too few: " + out.substr(0, 300)).c_str());
            return;
        }
    }
    bench::ReportMessagesPerMinute(state, kMessages, seconds);
}

BENCHMARK(BM_Corvane)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Fetchmail_Anchor)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane
