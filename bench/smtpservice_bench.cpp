// End to end: postfix's smtp-source sends messages of 4 KB over 50
// sessions to the corvane-smtpd program, which delivers them into a local
// account's mailbox; the time runs until the last message is in the
// mailbox. The anchor is the same load sent to a private postfix that
// delivers into its own local maildir (testsupport/PostfixInstance.h).
// Both need smtp-source; the anchor needs postfix and root.
//
// Relaying: smtp-source sends 2,000 messages of 4 KB over 20 and over 100
// sessions to corvane-smtpd, which relays everything to one smart host,
// postfix's smtp-sink on loopback; beside it the same load goes to a
// private postfix relaying to an smtp-sink of its own (with its connection
// cache on, as postfix runs by default). Each prints the
// relayed messages per second (until the sink has counted every message),
// the accepted messages per second (until smtp-source is done) and the
// connections the sink saw (its session counter, read once every session
// has ended).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchInstallation.h"
#include "testsupport/PostfixInstance.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSessions = 50;
constexpr int kMessageBytes = 4096;

using corvane::bench::RunQuietly;
using corvane::bench::WaitFor;

std::size_t CountFiles(const std::string& folder, const std::string& extension) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension)) ++n;
    return n;
}

// Sends Count messages to Recipient at the loopback Port with smtp-source
// over Sessions sessions; false when it failed.
bool Send(std::uint16_t port, int count, int sessions, const std::string& recipient) {
    return RunQuietly({"/usr/sbin/smtp-source", "-s", std::to_string(sessions), "-m",
                       std::to_string(count), "-l", std::to_string(kMessageBytes), "-f",
                       "ann@example.org", "-t", recipient, "-M", "client.test",
                       "127.0.0.1:" + std::to_string(port)}) == 0;
}

// Sends Count messages to the loopback Port with smtp-source and waits
// until Delivered() has grown by Count; false on a failure or time-out.
bool SendAndWait(std::uint16_t port, int count, const std::function<std::size_t()>& delivered) {
    const std::size_t before = delivered();
    if (!Send(port, count, kSessions, "user@bench.test")) return false;
    return WaitFor([&] { return delivered() >= before + static_cast<std::size_t>(count); }, 600);
}

// corvane-smtpd started as a daemon on an installation of its own with the
// domain bench.test and its account user; stopped at the end.
class SMTPService {
  public:
    // Settings are further names and values for "modify system".
    explicit SMTPService(const std::vector<std::string>& settings = {}) {
        port_ = corvane::testing::FreeLoopbackPort();
        const std::string p = inst_.Path();
        std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "bench.test"},
            {"create", "account", "user@bench.test", "u_name", "User"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_smtp_port", std::to_string(port_), "c_system_services_smtp_altport",
             std::to_string(corvane::testing::FreeLoopbackPort()), "c_system_services_smtp_sslport",
             std::to_string(corvane::testing::FreeLoopbackPort()), "c_mail_smtp_general_hostname",
             "mail.bench.test"},
        };
        if (!settings.empty()) {
            steps.push_back({"modify", "system"});
            steps.back().insert(steps.back().end(), settings.begin(), settings.end());
        }
        if (!corvane::bench::RunMailAdmSteps(CORVANE_MAILADM, p, steps)) {
            error_ = "mailadm failed";
            return;
        }
        if (RunQuietly({CORVANE_SMTPD, "--installdir=" + p}) != 0 ||
            !WaitFor([this] { return corvane::testing::GreetsWith220(port_); }, 30)) {
            error_ = "corvane-smtpd did not start";
        }
    }
    ~SMTPService() { corvane::bench::StopDaemon(inst_.Path() + "/var/smtp.pid"); }
    SMTPService(const SMTPService&) = delete;
    SMTPService& operator=(const SMTPService&) = delete;

    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    std::size_t Delivered() const {
        return CountFiles(inst_.Path() + "/mail/bench.test/user", ".imap");
    }
    // The messages still in the outgoing queue folders.
    std::size_t Queued() const { return CountFiles(inst_.Path() + "/mail/_outgoing", ""); }

  private:
    corvane::bench::MailAdmInstallation inst_;
    std::uint16_t port_ = 0;
    std::string error_;
};

void BM_SmtpServiceLocalDelivery(benchmark::State& state) {
    SMTPService service;
    if (!service.Error().empty()) {
        state.SkipWithError(service.Error().c_str());
        return;
    }
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!SendAndWait(service.Port(), count, [&] { return service.Delivered(); })) {
            state.SkipWithError("not every message arrived");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SmtpServiceLocalDelivery)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AnchorPostfixLocalDelivery(benchmark::State& state) {
    corvane::testing::PostfixInstance postfix(
        &corvane::testing::GreetsWith220, corvane::testing::PostfixInstance::Options{"bench.test"});
    if (!postfix.Ready()) {
        state.SkipWithError(postfix.Error().c_str());
        return;
    }
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!SendAndWait(postfix.Port(), count, [&] { return postfix.Delivered().size(); })) {
            state.SkipWithError("not every message arrived");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AnchorPostfixLocalDelivery)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Relaying

constexpr int kRelayedMessages = 2000;

// postfix's smtp-sink on a loopback port, with its running counters
// (sessions ended, messages received) written to a file; stopped at the
// end.
class Sink {
  public:
    Sink() {
        if (::access("/usr/sbin/smtp-sink", X_OK) != 0) return;
        port_ = corvane::testing::FreeLoopbackPort();
        std::vector<std::string> argv{"/usr/sbin/smtp-sink"};
        // smtp-sink refuses to run as root without a user to become.
        if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
        argv.insert(argv.end(), {"-c", "127.0.0.1:" + std::to_string(port_), "512"});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, counters_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0 && !WaitFor([this] { return corvane::testing::GreetsWith220(port_); }, 10))
            Stop();
    }
    ~Sink() { Stop(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    bool Ready() const { return pid_ > 0; }
    std::uint16_t Port() const { return port_; }
    // The sessions ended and the messages received so far.
    void Counters(long& sessions, long& messages) const {
        sessions = messages = 0;
        std::ifstream in(counters_);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        const std::size_t last = all.rfind("sess=");
        if (last == std::string::npos) return;
        std::sscanf(all.c_str() + last, "sess=%ld quit=%*d mesg=%ld", &sessions, &messages);
    }
    long Messages() const {
        long sessions = 0, messages = 0;
        Counters(sessions, messages);
        return messages;
    }

  private:
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    corvane::bench::MailAdmInstallation folder_;
    std::string counters_ = folder_.Path() + "/counters.txt";
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// Sends kRelayedMessages to a relayed address through the server at Port
// over Sessions sessions and sets the counters: relayed and accepted
// messages per second and the sink's connections (once its session count
// stays, at most 30 s after the last message; the sessions it had counted
// before the run left out). Drained, when given, runs
// once the last message arrived.
void RelayRun(benchmark::State& state, std::uint16_t port, const Sink& sink,
              const std::function<void()>& drained) {
    const int sessions = static_cast<int>(state.range(0));
    double relayed = 0;
    double accepted = 0;
    // The sessions the sink saw before (its readiness probe) are not the
    // relay's.
    long before = 0;
    long ignored = 0;
    WaitFor(
        [&] {
            sink.Counters(before, ignored);
            return before > 0;
        },
        5);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!Send(port, kRelayedMessages, sessions, "user@relay.test")) {
            state.SkipWithError("smtp-source failed");
            return;
        }
        accepted = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WaitFor([&] { return sink.Messages() >= kRelayedMessages; }, 600)) {
            state.SkipWithError("not every message reached the sink");
            return;
        }
        relayed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(relayed);
    }
    if (drained) drained();
    long connections = 0;
    long messages = 0;
    long seen = -1;
    // The sink counts a session when it ends: wait until the count stays.
    for (int i = 0; i < 30 && connections != seen; ++i) {
        seen = connections;
        std::this_thread::sleep_for(std::chrono::seconds(1 + (i == 0 ? 2 : 0)));
        sink.Counters(connections, messages);
    }
    state.counters["relayed_per_s"] = kRelayedMessages / relayed;
    state.counters["accepted_per_s"] = kRelayedMessages / accepted;
    state.counters["connections"] = static_cast<double>(connections - before);
    state.counters["sink_messages"] = static_cast<double>(messages);
}

void RelaySessions(benchmark::internal::Benchmark* b) {
    b->Arg(20)
        ->Arg(100)
        ->ArgName("sessions")
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void BM_SmtpServiceRelay(benchmark::State& state) {
    const Sink sink;
    if (!sink.Ready()) {
        state.SkipWithError("smtp-sink is missing");
        return;
    }
    // Everything goes to the sink; the loopback client may relay.
    SMTPService service(
        {"c_mail_smtp_general_deliverymode", "0", "c_mail_smtp_general_relaymailserver",
         "127.0.0.1:" + std::to_string(sink.Port()), "c_mail_security_relay_iplist", "127.0.0.1"});
    if (!service.Error().empty()) {
        state.SkipWithError(service.Error().c_str());
        return;
    }
    RelayRun(state, service.Port(), sink, [&] {
        if (service.Queued() != 0) state.SkipWithError("messages left in the outgoing queue");
    });
}
BENCHMARK(BM_SmtpServiceRelay)->Apply(RelaySessions);

void BM_AnchorPostfixRelay(benchmark::State& state) {
    const Sink sink;
    if (!sink.Ready()) {
        state.SkipWithError("smtp-sink is missing");
        return;
    }
    corvane::testing::PostfixInstance::Options options{"", sink.Port()};
    options.CacheConnections = true;
    corvane::testing::PostfixInstance postfix(&corvane::testing::GreetsWith220, options);
    if (!postfix.Ready()) {
        state.SkipWithError(postfix.Error().c_str());
        return;
    }
    RelayRun(state, postfix.Port(), sink, nullptr);
}
BENCHMARK(BM_AnchorPostfixRelay)->Apply(RelaySessions);

}  // namespace
