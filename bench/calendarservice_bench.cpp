// The groupware service end to end: corvane-calendard started on an
// installation of its own (SQLite store made through mailadm), 50 sessions
// logged in, and "userloggedon" called by 50 threads at once, each with a
// session of its own: over the local pipe (request 4105, a new connection
// per call, as PipeCallCalendar makes it) and over BEEP (one open session
// per thread). The anchor in the same run is the landed pipe round trip of
// request 4108 (PipeAliveCheck) to the same process, made the same way.
// Each run makes 200 calls per thread, with 8 and with 50 threads; the
// counters are calls per second, the 99th percentile of one call in
// microseconds, and the calls that got no answer.
#include <benchmark/benchmark.h>
#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchInstallation.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "net/beep/BEEPCallCalendar.h"
#include "net/pipe/PipeUnit.h"
#include "testsupport/LoopbackPorts.h"

namespace {

constexpr int kSessions = 50;
constexpr int kCallsPerThread = 200;
constexpr const char* kPassword = "Bench-Pass1";

using Clock = std::chrono::steady_clock;

class Service {
  public:
    static Service& Get() {
        static Service service;
        return service;
    }
    const std::string& Error() const { return error_; }
    std::uint16_t BEEPPort() const { return port_; }
    const std::vector<std::string>& Sessions() const { return sessions_; }

    ~Service() { corvane::bench::StopDaemon(inst_.Path() + "/var/cal.pid"); }

  private:
    Service() {
        port_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        const std::string p = inst_.Path();
        if (!corvane::bench::RunMailAdmSteps(
                CORVANE_MAILADM, p,
                {{"create", "domain", "bench.test"},
                 {"create", "account", "user@bench.test", "u_password", kPassword}})) {
            error_ = "mailadm failed";
            return;
        }
        if (corvane::bench::RunQuietly({CORVANE_CALENDARD, "--installdir=" + p,
                                        "--beepport=" + std::to_string(port_)}) != 0) {
            error_ = "corvane-calendard did not start";
            return;
        }
        corvane::SetInstallFolder(p);
        corvane::ResetPipePath();
        corvane::InstallServiceControlHooks();
        if (!corvane::bench::WaitFor([] { return corvane::PipeAliveCheck(corvane::stCalendar); },
                                     30) ||
            !corvane::bench::RunMailAdmSteps(
                CORVANE_MAILADM, p, {{"create", "tables", "2", "calendar/groupware.db;;;;7;3"}})) {
            error_ = "the groupware tables were not made";
            return;
        }
        for (int i = 0; i < kSessions; ++i) {
            std::string sid;
            corvane::PipeCallCalendar(sid, "loginuser", "user@bench.test", kPassword, "bench");
            if (sid.size() != 32) {
                error_ = "login failed: " + sid;
                return;
            }
            sessions_.push_back(sid);
        }
    }

    corvane::bench::MailAdmInstallation inst_;
    std::uint16_t port_ = 0;
    std::vector<std::string> sessions_;
    std::string error_;
};

// One thread's calls: made for thread T (which may open a connection
// first, nullptr when it cannot), it makes one call and tells whether the
// answer was the expected one.
using TCall = std::function<bool()>;
using TMakeCall = std::function<TCall(int t)>;

double Micros(Clock::time_point from) {
    return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
}

// Runs State.range(0) threads at once, each making kCallsPerThread calls
// with the call MakeCall gives it; the calls per second, the p99 in
// microseconds and the calls without the expected answer go to State.
void RunConcurrently(benchmark::State& state, const TMakeCall& makeCall) {
    Service& service = Service::Get();
    if (!service.Error().empty()) {
        state.SkipWithError(service.Error().c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<double> all;
        std::mutex lock;
        std::atomic<int> failures{0};
        bool unconnected = false;
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        const int count = static_cast<int>(state.range(0));
        for (int t = 0; t < count; ++t) {
            threads.emplace_back([&, t] {
                const TCall call = makeCall(t);
                std::vector<double> mine;
                mine.reserve(kCallsPerThread);
                for (int i = 0; call && i < kCallsPerThread; ++i) {
                    const auto from = Clock::now();
                    const bool ok = call();
                    mine.push_back(Micros(from));
                    if (!ok) ++failures;
                }
                std::lock_guard<std::mutex> g(lock);
                all.insert(all.end(), mine.begin(), mine.end());
                if (!call) unconnected = true;
            });
        }
        for (std::thread& th : threads) th.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (unconnected || all.empty()) {
            state.SkipWithError("a thread could not connect");
            return;
        }
        std::sort(all.begin(), all.end());
        state.counters["failed"] = failures.load();
        state.counters["calls/s"] = static_cast<double>(all.size()) / seconds;
        state.counters["p99_us"] = all[static_cast<std::size_t>(0.99 * (all.size() - 1))];
    }
}

void BM_UserLoggedOnPipe(benchmark::State& state) {
    RunConcurrently(state, [](int t) -> TCall {
        const std::string sid = Service::Get().Sessions()[static_cast<std::size_t>(t)];
        return [sid] {
            std::string reply;
            corvane::PipeCallCalendar(reply, "userloggedon", sid);
            return reply == "1";
        };
    });
}

void BM_UserLoggedOnBEEP(benchmark::State& state) {
    RunConcurrently(state, [](int t) -> TCall {
        Service& s = Service::Get();
        auto session = std::make_shared<corvane::TBEEPSession>();
        if (!corvane::BEEPConnect("127.0.0.1", s.BEEPPort(), *session, false, false, "", 0, "", ""))
            return nullptr;
        const std::string sid = s.Sessions()[static_cast<std::size_t>(t)];
        return [session, sid] {
            std::string reply;
            corvane::BEEPCallCalendar(*session, reply, "userloggedon", sid, "", "", "");
            return reply == "1";
        };
    });
}

void BM_AnchorPipeAliveCheck4108(benchmark::State& state) {
    RunConcurrently(state, [](int) -> TCall {
        return [] { return corvane::PipeAliveCheck(corvane::stCalendar); };
    });
}

// 8 and 50 sessions at once.
#define CALENDAR_BENCH(fn)              \
    BENCHMARK(fn)                       \
        ->Arg(8)                        \
        ->Arg(kSessions)                \
        ->UseManualTime()               \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(3)
CALENDAR_BENCH(BM_UserLoggedOnPipe);
CALENDAR_BENCH(BM_UserLoggedOnBEEP);
CALENDAR_BENCH(BM_AnchorPipeAliveCheck4108);

}  // namespace
