// Accepted messages per second: postfix's smtp-source sends 10,000
// messages of 4,096 bytes over 50 parallel sessions (one message per
// session: connect, EHLO, MAIL, RCPT, DATA, QUIT) to our SMTP service
// (TSMTPServerThread behind a loopback listener with the real envelope and
// transfer commands, SMTP log off, one local recipient) and, as the anchor
// in the same run, to postfix's smtpd in a private postfix instance
// (bench/BenchPostfix.h: smtpd and cleanup write each message into its
// incoming queue; no queue manager runs). Ours is measured with the
// incoming queue on (the session writes the message and its queue record
// and answers; no queue thread runs, like postfix without its queue
// manager) and off (the session delivers the message into the mailbox
// before it answers). Every run checks that all 10,000 messages arrived.
// items_per_second is messages per second. The anchor is skipped when
// postfix is missing or the program does not run as root.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchPostfix.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingQueue.h"
#include "platform/os/FileNames.h"
#include "smtp/SMTPHooks.h"
#include "smtp/testing/SMTPTestSite.h"
#include "store/LoginPolicy.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr int kSessions = 50;
constexpr int kMessageLength = 4096;

// Runs smtp-source against 127.0.0.1:Port; true when it ended well.
// Output receives what it printed.
bool RunSmtpSource(std::uint16_t port, std::string& output) {
    const std::string command =
        "smtp-source -c -s " + std::to_string(kSessions) + " -m " + std::to_string(kMessages) +
        " -l " + std::to_string(kMessageLength) +
        " -f sender@client.test -t joe@example.com 127.0.0.1:" + std::to_string(port) + " 2>&1";
    output.clear();
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return false;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) output.append(chunk, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The regular files below Folder.
std::size_t FileCount(const std::string& folder, const std::string& ext = "") {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && (ext.empty() || e.path().extension() == ext)) ++n;
    return n;
}

void RemoveContents(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

// Sends the messages once per iteration; Count says how many arrived and
// Clear empties what they filled (both outside the timing).
template <typename Count, typename Clear>
void RunTransfers(benchmark::State& state, std::uint16_t port, Count count, Clear clear) {
    for (auto _ : state) {
        state.PauseTiming();
        clear();
        state.ResumeTiming();
        std::string output;
        if (!RunSmtpSource(port, output)) {
            state.SkipWithError(("smtp-source failed: " + output.substr(0, 200)).c_str());
            break;
        }
        state.PauseTiming();
        const std::size_t arrived = count();
        state.ResumeTiming();
        if (arrived != static_cast<std::size_t>(kMessages)) {
            state.SkipWithError(
                ("messages arrived: " + std::to_string(arrived) + " of 10000").c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// ---------------------------------------------------------------------------
// Our server

// The SMTP test site (domain example.com with the account joe) with the
// real message commands; a user account's copy goes into its mailbox
// folder as one file (account delivery by kind stands in here as it does
// in the installation tests).
struct CorvaneSite {
    CorvaneSite() {
        InstallSMTPHooks();
        DeliverToAccountHook().Set(
            [](TSMTPConnection& conn, const TUserSetting& account, std::string_view, std::int32_t) {
                const std::string folder = AccountMailboxFolder(account);
                if (folder.empty()) return false;
                std::error_code ec;
                fs::create_directories(folder, ec);
                return fs::copy_file(conn.FileName.str(), GetUniqueFileName(folder, ".tmp", true),
                                     fs::copy_options::overwrite_existing, ec);
            });
        Server = std::make_unique<testing::SMTPTestServer>("127.0.0.1", 64);
    }
    // The session settings of the site with the SMTP log off and the
    // incoming queue on or off.
    static void Settings(bool queue) {
        // The derived values (the queue folders among them) first.
        ApplySettingsDefaults(false);
        testing::SMTPTestSite::Settings();
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_Other_Dedupe = 0;
        s.Config.C_System_Log_Services_SMTP = ltNo;
        s.C_Mail_SMTP_Delivery_UseIncomingQueue = queue ? 1 : 0;
        s.C_Mail_SMTP_Delivery_IncomingQueueSize = -1;
        std::error_code ec;
        fs::create_directories(IncomingQueuePath(), ec);
    }
    std::string Mailbox() const { return Site.Installation().MailFolder() + "example.com/joe/"; }

    testing::SMTPTestSite Site;
    std::unique_ptr<testing::SMTPTestServer> Server;
};

CorvaneSite& Corvane() {
    static CorvaneSite site;
    return site;
}

void BM_CorvaneSMTPAccepted(benchmark::State& state) {
    CorvaneSite& site = Corvane();
    const bool queue = state.range(0) != 0;
    CorvaneSite::Settings(queue);
    const std::string folder = queue ? IncomingQueuePath() : site.Mailbox();
    RunTransfers(
        state, site.Server->Port(),
        [&] {
            site.Server->WaitIdle();
            return FileCount(folder, queue ? ".tmp" : "");
        },
        [&] { RemoveContents(folder); });
    state.SetLabel(queue ? "queue on" : "queue off");
}
BENCHMARK(BM_CorvaneSMTPAccepted)
    ->ArgName("queue")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// The anchor: postfix's smtpd

// True when a connection to Port is answered with a greeting.
bool Greets(std::uint16_t port) {
    testing::SMTPTestClient c;
    return c.Connect(port) && c.ReadReply(1000).rfind("220", 0) == 0 &&
           c.Command("QUIT").rfind("221", 0) == 0;
}

void BM_AnchorPostfixSmtpdAccepted(benchmark::State& state) {
    static bench::PostfixSmtpd postfix(&Greets);
    if (!postfix.Ready()) {
        state.SkipWithError(postfix.Error().empty() ? "postfix set-up failed"
                                                    : postfix.Error().c_str());
        return;
    }
    RunTransfers(
        state, postfix.Port(), [&] { return postfix.IncomingCount(); },
        [&] { postfix.ClearIncoming(); });
}
BENCHMARK(BM_AnchorPostfixSmtpdAccepted)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace corvane
