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

#include "bench/BenchConcurrentCalls.h"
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

// The calls of State.range(0) threads against the service started once.
void RunConcurrently(benchmark::State& state, const corvane::bench::TMakeConcurrentCall& makeCall) {
    Service& service = Service::Get();
    if (!service.Error().empty()) {
        state.SkipWithError(service.Error().c_str());
        return;
    }
    corvane::bench::RunConcurrentCalls(state, static_cast<int>(state.range(0)), kCallsPerThread,
                                       makeCall);
}

void BM_UserLoggedOnPipe(benchmark::State& state) {
    RunConcurrently(state, [](int t) -> corvane::bench::TConcurrentCall {
        const std::string sid = Service::Get().Sessions()[static_cast<std::size_t>(t)];
        return [sid] {
            std::string reply;
            corvane::PipeCallCalendar(reply, "userloggedon", sid);
            return reply == "1";
        };
    });
}

void BM_UserLoggedOnBEEP(benchmark::State& state) {
    RunConcurrently(state, [](int t) -> corvane::bench::TConcurrentCall {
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
    RunConcurrently(state, [](int) -> corvane::bench::TConcurrentCall {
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
