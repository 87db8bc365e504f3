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
//
// The demo client's round trip, one client at a time: login, addvcalendar
// of an event with an alarm and a weekly rule, getvcalendar of it and
// logout, over one BEEP session with the landed client (BEEPCallCalendar)
// and with the demo's own client (scripts/groupware-client.py, its RFC
// 3080 framing and its icalendar texts, 200 round trips in one python3
// process); the anchor in the same run is the pipe round trip of request
// 4108 from one caller. The counter is round trips (or 4108 calls) per
// second.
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
#include "testsupport/ToolOutput.h"

namespace {

constexpr int kSessions = 50;
constexpr int kCallsPerThread = 200;
constexpr const char* kPassword = "Bench-Pass1";
constexpr const char* kUser = "user@bench.test";
constexpr int kClientRounds = 200;
constexpr const char* kEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\n"
    "UID:bench-1\r\nSUMMARY:Team meeting\r\nDTSTART:20270104T090000Z\r\n"
    "DTEND:20270104T100000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=10\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Team meeting\r\nTRIGGER:-PT15M\r\n"
    "END:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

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
                 {"create", "account", kUser, "u_password", kPassword}})) {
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

// One round trip of the demo client over a BEEP session; false when a
// step failed.
bool ClientRoundTrip(corvane::TBEEPSession& session) {
    std::string sid, group, id, text, done;
    if (!corvane::BEEPCallCalendar(session, sid, "loginuser", kUser, kPassword, "bench", "") ||
        sid.size() != 32)
        return false;
    const bool ok = corvane::BEEPCallCalendar(session, group, "opengroup", sid, "*", "", "") &&
                    corvane::BEEPCallCalendar(session, id, "addvcalendar", group, kEvent, "",
                                              ";PARAMS=EvnFolder=Events&") &&
                    !id.empty() &&
                    corvane::BEEPCallCalendar(session, text, "getvcalendar", group, id, "", "") &&
                    text.find("RRULE:") != std::string::npos;
    return corvane::BEEPCallCalendar(session, done, "logoutuser", sid, "", "", "") && ok;
}

void BM_ClientRoundTripBEEP(benchmark::State& state) {
    Service& s = Service::Get();
    if (!s.Error().empty()) return state.SkipWithError(s.Error().c_str());
    corvane::TBEEPSession session;
    if (!corvane::BEEPConnect("127.0.0.1", s.BEEPPort(), session, false, false, "", 0, "", ""))
        return state.SkipWithError("no BEEP session");
    for (auto _ : state)
        if (!ClientRoundTrip(session)) return state.SkipWithError("a round trip failed");
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClientRoundTripBEEP)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The demo's python3 client: kClientRounds round trips in one process,
// timed inside it (the interpreter's start not counted).
void BM_DemoClientRoundTripBEEP(benchmark::State& state) {
    Service& s = Service::Get();
    if (!s.Error().empty()) return state.SkipWithError(s.Error().c_str());
    const std::string script = R"PY(
import runpy, sys, time
m = runpy.run_path(sys.argv[1], run_name="bench")
port, user, password, rounds = int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
t = m["BEEPTransport"]("127.0.0.1", port)
start = time.perf_counter()
for i in range(rounds):
    sid = t.call("loginuser", user, password, "bench")
    group = t.call("opengroup", sid, "*")
    text, when = m["build_event"]("bench-%d" % i)
    item = t.call("addvcalendar", group, text, "", ";PARAMS=EvnFolder=Events&")
    if not item or m["check_event"](t.call("getvcalendar", group, item, ""), when):
        sys.exit("round trip %d failed" % i)
    t.call("logoutuser", sid)
print(time.perf_counter() - start)
)PY";
    const std::string command = std::string("/usr/bin/python3 -c ") +
                                corvane::testing::ShellQuote(script) + " " +
                                corvane::testing::ShellQuote(std::string(CORVANE_SOURCE_DIR) +
                                                             "/scripts/groupware-client.py") +
                                " " + std::to_string(s.BEEPPort()) + " " + kUser + " " + kPassword +
                                " " + std::to_string(kClientRounds);
    for (auto _ : state) {
        int rc = -1;
        const std::string out = corvane::testing::ToolOutput(command + " 2>&1", &rc);
        if (rc != 0) return state.SkipWithError(("the client failed: " + out).c_str());
        state.SetIterationTime(std::stod(out));
    }
    state.counters["round_trips/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kClientRounds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoClientRoundTripBEEP)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_AnchorPipeAliveCheck4108OneCaller(benchmark::State& state) {
    Service& s = Service::Get();
    if (!s.Error().empty()) return state.SkipWithError(s.Error().c_str());
    for (auto _ : state)
        if (!corvane::PipeAliveCheck(corvane::stCalendar))
            return state.SkipWithError("request 4108 failed");
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnchorPipeAliveCheck4108OneCaller)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
