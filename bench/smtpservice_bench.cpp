// End to end: postfix's smtp-source sends messages of 4 KB over 50
// sessions to the corvane-smtpd program, which delivers them into a local
// account's mailbox; the time runs until the last message is in the
// mailbox. The anchor is the same load sent to a private postfix that
// delivers into its own local maildir (testsupport/PostfixInstance.h).
// Both need smtp-source; the anchor needs postfix and root.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Whether Condition holds within TimeoutSeconds (checked every 50 ms).
bool WaitFor(const std::function<bool()>& condition, int timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

std::size_t CountFiles(const std::string& folder, const std::string& extension) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension)) ++n;
    return n;
}

// Sends Count messages to the loopback Port with smtp-source and waits
// until Delivered() has grown by Count; false on a failure or time-out.
bool SendAndWait(std::uint16_t port, int count, const std::function<std::size_t()>& delivered) {
    const std::size_t before = delivered();
    if (RunQuietly({"/usr/sbin/smtp-source", "-s", std::to_string(kSessions), "-m",
                    std::to_string(count), "-l", std::to_string(kMessageBytes), "-f",
                    "ann@example.org", "-t", "user@bench.test", "-M", "client.test",
                    "127.0.0.1:" + std::to_string(port)}) != 0)
        return false;
    return WaitFor([&] { return delivered() >= before + static_cast<std::size_t>(count); }, 600);
}

// corvane-smtpd started as a daemon on an installation of its own with the
// domain bench.test and its account user; stopped at the end.
class SMTPService {
  public:
    SMTPService() {
        port_ = corvane::testing::FreeLoopbackPort();
        const std::string p = inst_.Path();
        const std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "bench.test"},
            {"create", "account", "user@bench.test", "u_name", "User"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_smtp_port", std::to_string(port_), "c_system_services_smtp_altport",
             std::to_string(corvane::testing::FreeLoopbackPort()), "c_system_services_smtp_sslport",
             std::to_string(corvane::testing::FreeLoopbackPort()), "c_mail_smtp_general_hostname",
             "mail.bench.test"},
        };
        for (const std::vector<std::string>& words : steps) {
            std::vector<std::string> argv{CORVANE_MAILADM, "-q", "-p", p};
            argv.insert(argv.end(), words.begin(), words.end());
            if (RunQuietly(argv) != 0) {
                error_ = "mailadm failed";
                return;
            }
        }
        if (RunQuietly({CORVANE_SMTPD, "--installdir=" + p}) != 0 ||
            !WaitFor([this] { return corvane::testing::GreetsWith220(port_); }, 30)) {
            error_ = "corvane-smtpd did not start";
        }
    }
    ~SMTPService() {
        std::ifstream in(inst_.Path() + "/var/smtp.pid");
        int pid = 0;
        if (in >> pid && pid > 1) {
            ::kill(pid, SIGTERM);
            if (!WaitFor([pid] { return ::kill(pid, 0) != 0; }, 30)) ::kill(pid, SIGKILL);
        }
    }
    SMTPService(const SMTPService&) = delete;
    SMTPService& operator=(const SMTPService&) = delete;

    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    std::size_t Delivered() const {
        return CountFiles(inst_.Path() + "/mail/bench.test/user", ".imap");
    }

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

}  // namespace
