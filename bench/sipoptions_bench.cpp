// Stateless OPTIONS per second over UDP: sipp sends kRequests OPTIONS (at
// most kInFlight at a time) and waits for each 200; the wall time of the
// sipp run is the benchmark's manual time and items_per_second is
// answered OPTIONS per second. It runs against corvane-imd (the SIP
// listener answers OPTIONS for its own address: its UDP accept thread
// reads the datagrams, its four datagram workers answer them) and, as the
// anchor in the same run, against kamailio 5.6 with a one-line stateless
// route (sl_send_reply) and one UDP worker, with the
// same scenario file and the same sipp options. A request or answer lost
// on the way is sent again after 500 ms, as a user agent does over UDP. The anchor is skipped
// when kamailio is missing or does not come up.
//
// Digest REGISTER transactions per second over UDP: each sipp call sends a
// REGISTER, takes the 401 challenge, answers it with the account's
// password and waits for the 200 (two transactions). The failed calls
// (from sipp's statistics file) must stay under 1 %. The anchor is
// kamailio's registrar (usrloc in memory, save()) behind its digest check
// (pv_auth_check against the same password), same scenario and options.
// The "At5000" variants start the registrations at 5,000 a second instead
// of as fast as they are answered, and report the percentiles p50_ms,
// p95_ms and p99_ms of the time from each first REGISTER to its 200.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "bench/BenchSIPServers.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::AnswersSIPOptions;
using corvane::bench::Kamailio;
using corvane::bench::kSIPOptionsScenario;
using corvane::bench::RunQuietly;
using corvane::bench::RunSippLoad;
using corvane::bench::SIPDaemon;
using corvane::bench::TSippRun;
using corvane::bench::WaitFor;

constexpr int kRequests = 30000;
constexpr int kInFlight = 100;

constexpr int kRegisters = 5000;

constexpr const char* kRegisterScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send retrans="500" start_rtd="true">
    <![CDATA[
      REGISTER sip:sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@sip.test>;tag=[call_number]
      To: <sip:bob@sip.test>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:bob@[local_ip]:[local_port]>
      Expires: 60
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true"/>
  <send retrans="500">
    <![CDATA[
      REGISTER sip:sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@sip.test>;tag=[call_number]
      To: <sip:bob@sip.test>
      Call-ID: [call_id]
      CSeq: 2 REGISTER
      Contact: <sip:bob@[local_ip]:[local_port]>
      [authentication username=bob password=Bob-Pass1]
      Expires: 60
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" rtd="true"/>
</scenario>
)XML";

// One sipp run: its wall time in seconds, or a negative value when a call
// failed.
double TimeOptions(std::uint16_t port, const corvane::testing::TempDir& dir) {
    const std::string command =
        "cd " + dir.Path() + " && timeout 120 sipp 127.0.0.1:" + std::to_string(port) +
        " -sf options.xml -t u1 -i 127.0.0.1 -p " +
        std::to_string(corvane::testing::FreeLoopbackPort()) + " -m " + std::to_string(kRequests) +
        " -r 100000 -l " + std::to_string(kInFlight) +
        " -nostdin -timeout 100s -recv_timeout 5s >/dev/null 2>&1";
    int rc = -1;
    const auto start = std::chrono::steady_clock::now();
    corvane::testing::ToolOutput(command, &rc);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return rc == 0 ? took.count() : -1;
}

// The share of failed calls in the last registration run, in percent
// (negative before any).
double lastFailedPercent = -1;

// One sipp run of digest registrations: its wall time in seconds, or a
// negative value when 1 % of the calls or more failed.
double TimeRegisters(std::uint16_t port, const corvane::testing::TempDir& dir) {
    const TSippRun run = RunSippLoad(dir, port, "register.xml", kRegisters, kInFlight, "");
    if (run.Successful < 0 || run.Failed < 0 || run.Successful + run.Failed < kRegisters) return -1;
    lastFailedPercent = std::max(lastFailedPercent, 100.0 * run.Failed / kRegisters);
    if (run.Failed * 100 >= kRegisters) return -1;
    return run.Seconds;
}

// The registrations of the fixed-rate runs: kRegisterRate a second, and
// the times from each first REGISTER to its 200 (challenge and answer),
// in milliseconds, of every run.
constexpr int kRegisterRate = 5000;
constexpr int kRatedRegisters = 15000;
std::vector<double> registerTimes;

// One sipp run of kRatedRegisters digest registrations started at
// kRegisterRate a second: its wall time, or a negative value when 1 % or
// more failed; the registration times go to registerTimes.
double TimeRatedRegisters(std::uint16_t port, const corvane::testing::TempDir& dir) {
    const TSippRun run =
        RunSippLoad(dir, port, "register.xml", kRatedRegisters, 2000,
                    "-r " + std::to_string(kRegisterRate) + " -trace_rtt -rtt_freq 1");
    const std::vector<double> times = corvane::bench::SippResponseTimes(dir.Path(), "register_");
    registerTimes.insert(registerTimes.end(), times.begin(), times.end());
    if (run.Successful < 0 || run.Failed < 0 || run.Successful + run.Failed < kRatedRegisters)
        return -1;
    lastFailedPercent = std::max(lastFailedPercent, 100.0 * run.Failed / kRatedRegisters);
    if (run.Failed * 100 >= kRatedRegisters) return -1;
    return run.Seconds;
}

constexpr const char* kOptionsRoute =
    "    if (method == \"OPTIONS\") {\n"
    "        sl_send_reply(\"200\", \"OK\");\n        exit;\n    }\n"
    "    sl_send_reply(\"404\", \"Not Found\");\n";

// A stateless OPTIONS answer.
class KamailioOptions : public Kamailio {
  public:
    KamailioOptions() : Kamailio("sl", kOptionsRoute) {}
};

// The registrar behind the digest check, and the OPTIONS answer the
// readiness probe needs.
class KamailioRegistrar : public Kamailio {
  public:
    KamailioRegistrar()
        : Kamailio("sl tm pv auth usrloc registrar",
                   "    if (method == \"REGISTER\") {\n"
                   "        if (!pv_auth_check(\"$fd\", \"Bob-Pass1\", \"0\", \"0\")) {\n"
                   "            auth_challenge(\"$fd\", \"1\");\n            exit;\n        }\n"
                   "        save(\"location\");\n        exit;\n    }\n" +
                       std::string(kOptionsRoute)) {}
};

template <class Server, double (*Time)(std::uint16_t, const corvane::testing::TempDir&), int Items>
void RunScenario(benchmark::State& state) {
    lastFailedPercent = -1;
    registerTimes.clear();
    corvane::testing::TempDir dir;
    std::ofstream(dir.File("options.xml")) << kSIPOptionsScenario;
    std::ofstream(dir.File("register.xml")) << kRegisterScenario;
    Server server;
    if (!server.Error().empty()) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    if (!WaitFor([&] { return AnswersSIPOptions(server.Port(), dir); }, 30)) {
        state.SkipWithError("the server does not answer OPTIONS");
        return;
    }
    for (auto _ : state) {
        const double seconds = Time(server.Port(), dir);
        if (seconds < 0) {
            state.SkipWithError("requests went unanswered");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * Items);
    if (lastFailedPercent >= 0) state.counters["failed_percent"] = lastFailedPercent;
    if (!registerTimes.empty()) {
        std::sort(registerTimes.begin(), registerTimes.end());
        state.counters["p50_ms"] = corvane::bench::Percentile(registerTimes, 50);
        state.counters["p95_ms"] = corvane::bench::Percentile(registerTimes, 95);
        state.counters["p99_ms"] = corvane::bench::Percentile(registerTimes, 99);
    }
}

void BM_SIPOptionsCorvane(benchmark::State& state) {
    RunScenario<SIPDaemon, TimeOptions, kRequests>(state);
}
BENCHMARK(BM_SIPOptionsCorvane)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AnchorSIPOptionsKamailio(benchmark::State& state) {
    RunScenario<KamailioOptions, TimeOptions, kRequests>(state);
}
BENCHMARK(BM_AnchorSIPOptionsKamailio)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Items are transactions: two per registration.
void BM_SIPDigestRegisterCorvane(benchmark::State& state) {
    RunScenario<SIPDaemon, TimeRegisters, 2 * kRegisters>(state);
}
BENCHMARK(BM_SIPDigestRegisterCorvane)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorSIPDigestRegisterKamailio(benchmark::State& state) {
    RunScenario<KamailioRegistrar, TimeRegisters, 2 * kRegisters>(state);
}
BENCHMARK(BM_AnchorSIPDigestRegisterKamailio)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The same registrations at a fixed rate: the registration times'
// percentiles beside kamailio's.
void BM_SIPDigestRegisterAt5000Corvane(benchmark::State& state) {
    RunScenario<SIPDaemon, TimeRatedRegisters, 2 * kRatedRegisters>(state);
}
BENCHMARK(BM_SIPDigestRegisterAt5000Corvane)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorSIPDigestRegisterAt5000Kamailio(benchmark::State& state) {
    RunScenario<KamailioRegistrar, TimeRatedRegisters, 2 * kRatedRegisters>(state);
}
BENCHMARK(BM_AnchorSIPDigestRegisterAt5000Kamailio)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
