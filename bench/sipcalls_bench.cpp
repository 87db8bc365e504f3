// Call set-ups per second through the SIP proxy over UDP: a sipp caller
// places kCalls calls (at most kInFlight at a time) to a sipp callee
// (on 127.0.0.2: an address of this machine other than the proxy's own)
// through the proxy; each call is INVITE, 180, 200, ACK and BYE with its
// 200, the route set taken from the proxy's Record-Route. The wall time of
// the caller's run is the benchmark's manual time, items_per_second the
// completed calls per second, and the INVITE's answer times (from the
// INVITE to its 200, sipp's response-time trace) give the percentiles
// p50_ms, p95_ms and p99_ms. It runs against corvane-imd and, as the
// anchor in the same run, against kamailio 5.6 record-routing and
// forwarding statelessly with one UDP worker, same scenarios and options.
// The "100Rules" variants test every request against 100 SIP rules that
// do not match it (kamailio the same patterns in its request route). The
// "Busy" variant keeps XMPP sessions of the same daemon busy beside
// the calls (python3-slixmpp clients sending messages to each other in a
// loop), since both sides share the daemon's global lock. The anchor is
// skipped when kamailio is missing or does not come up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "bench/BenchSIPServers.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::AnswersSIPOptions;
using corvane::bench::Kamailio;
using corvane::bench::RunSippLoad;
using corvane::bench::SIPDaemon;
using corvane::bench::TSippRun;

constexpr int kCalls = 3000;
constexpr int kInFlight = 50;

constexpr const char* kCallerScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
  <send retrans="500" start_rtd="true">
    <![CDATA[
      INVITE sip:bob@127.0.0.2:%CALLEE% SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bench@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:bob@127.0.0.2:%CALLEE%>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:bench@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" rtd="true" rrs="true"/>
  <send>
    <![CDATA[
      ACK sip:bob@127.0.0.2:%CALLEE% SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: <sip:bench@[local_ip]:[local_port]>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
      BYE sip:bob@127.0.0.2:%CALLEE% SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: <sip:bench@[local_ip]:[local_port]>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)XML";

constexpr const char* kCalleeScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee">
  <recv request="INVITE"/>
  <send>
    <![CDATA[
      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:bob@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:bob@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <recv request="ACK"/>
  <recv request="BYE"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
)XML";

// XMPP clients of the busy variant: pairs of logged-in sessions sending
// each other messages until stdin closes.
constexpr const char* kXMPPLoad = R"PY(
import asyncio, ssl, sys, slixmpp
port, users = int(sys.argv[1]), sys.argv[2:]
class C(slixmpp.ClientXMPP):
    def __init__(self, jid, peer):
        super().__init__(jid, 'Bench-Pass1')
        self.peer = peer
        self['feature_mechanisms'].unencrypted_digest = True
        self.add_event_handler('session_start', self.start)
        self.add_event_handler('message', self.echo)
    async def start(self, _):
        self.send_presence()
        self.send_message(mto=self.peer, mbody='x' * 200)
    def echo(self, msg):
        global echoed
        echoed += 1
        self.send_message(mto=self.peer, mbody=msg['body'])
echoed = 0
clients = []
for i in range(0, len(users), 2):
    a, b = users[i] + '@im.test/load', users[i + 1] + '@im.test/load'
    for jid, peer in ((a, b), (b, a)):
        c = C(jid, peer)
        c.enable_starttls = False
        c.enable_direct_tls = False
        c.connect(('127.0.0.1', port))
        clients.append(c)
print('started', flush=True)
loop = asyncio.get_event_loop()
async def wait_stdin():
    await loop.run_in_executor(None, sys.stdin.read)
loop.run_until_complete(wait_stdin())
print('echoed', echoed, flush=True)
)PY";

// One caller run against the proxy on Port with a fresh callee: its wall
// time in seconds, or a negative value when 1 % of the calls or more
// failed; Times receives the answer times.
double TimeCalls(std::uint16_t port, const corvane::testing::TempDir& dir,
                 std::vector<double>& times) {
    const int calleePort = corvane::testing::FreeLoopbackPort();
    std::string caller = kCallerScenario;
    for (std::size_t at = caller.find("%CALLEE%"); at != std::string::npos;
         at = caller.find("%CALLEE%"))
        caller.replace(at, 8, std::to_string(calleePort));
    std::ofstream(dir.File("caller.xml")) << caller;
    corvane::testing::PeerProcess callee(
        {"/bin/sh", "-c",
         "cd " + dir.Path() + " && exec timeout 200 sipp -sf callee.xml -t u1 -i 127.0.0.2 -p " +
             std::to_string(calleePort) + " -m " + std::to_string(kCalls) +
             " -nostdin -timeout 180s >/dev/null 2>&1"});
    if (!corvane::bench::WaitFor([&] { return corvane::testing::UDPPortBound(calleePort); }, 10))
        return -1;
    const TSippRun run = RunSippLoad(dir, port, "caller.xml", kCalls, kInFlight,
                                     "-trace_rtt -rtt_freq 1 -trace_err");
    callee.Signal(SIGTERM);
    callee.Wait(5000);
    times = corvane::bench::SippResponseTimes(dir.Path(), "caller_");
    const long ok = run.Successful;
    const long failed = run.Failed;
    if (ok < 0 || failed < 0 || ok + failed < kCalls || failed * 100 >= kCalls) {
        // sipp's error trace says why.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.Path(), ec)) {
            if (!e.path().string().ends_with("_errors.log")) continue;
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            std::fprintf(stderr, "%s\n", text.substr(0, 1500).c_str());
        }
        return -1;
    }
    return run.Seconds;
}

// kamailio record-routing and forwarding statelessly.
class KamailioProxy : public Kamailio {
  public:
    KamailioProxy()
        : Kamailio("sl rr pv",
                   "    if (loose_route()) {\n        forward();\n        exit;\n    }\n"
                   "    if (method == \"OPTIONS\" && $rU == $null) {\n"
                   "        sl_send_reply(\"200\", \"OK\");\n        exit;\n    }\n"
                   "    record_route();\n    forward();\n") {}
};

// The number of SIP rules of the rules variants: none matches the calls,
// so every request of a call is tested against all of them.
constexpr int kRules = 100;

std::string HundredRules() {
    std::string xml = "<RULES>\r\n";
    for (int i = 0; i < kRules; ++i)
        xml += "   <RULE>\r\n      <NUMBER>^rule" + std::to_string(i) +
               "@</NUMBER>\r\n      <RESPONSE>486 Busy Here</RESPONSE>\r\n"
               "      <STOP>1</STOP>\r\n   </RULE>\r\n";
    return xml + "</RULES>\r\n";
}

// The daemon with kRules SIP rules.
class RulesSIPDaemon : public SIPDaemon {
  public:
    RulesSIPDaemon() : SIPDaemon(0, HundredRules()) {}
};

// kamailio testing the same kRules patterns against the request-URI user
// of every request before it routes it.
class KamailioRulesProxy : public Kamailio {
  public:
    KamailioRulesProxy()
        : Kamailio("sl rr pv", [] {
              std::string route;
              for (int i = 0; i < kRules; ++i)
                  route += "    if ($rU =~ \"^rule" + std::to_string(i) +
                           "$\") {\n        sl_send_reply(\"486\", \"Busy Here\");\n"
                           "        exit;\n    }\n";
              return route +
                     "    if (loose_route()) {\n        forward();\n        exit;\n    }\n"
                     "    if (method == \"OPTIONS\" && $rU == $null) {\n"
                     "        sl_send_reply(\"200\", \"OK\");\n        exit;\n    }\n"
                     "    record_route();\n    forward();\n";
          }()) {}
};

// The daemon with XMPP accounts whose sessions keep it busy.
class BusySIPDaemon : public SIPDaemon {
  public:
    BusySIPDaemon() : SIPDaemon(kLoadUsers) {
        if (!Error().empty()) return;
        std::ofstream(dir_.File("load.py")) << kXMPPLoad;
        std::vector<std::string> argv = {"/usr/bin/python3", dir_.File("load.py"),
                                         std::to_string(IMPort())};
        for (int i = 0; i < kLoadUsers; ++i) argv.push_back("load" + std::to_string(i));
        load_ = std::make_unique<corvane::testing::PeerProcess>(argv);
        std::string line;
        if (!load_->ReadLine(line, 30000) || line != "started")
            SetError("the XMPP load did not start");
        ::sleep(2);  // the logins
    }
    ~BusySIPDaemon() {
        if (!load_) return;
        load_->CloseInput();
        std::string line;
        // How many messages the sessions carried while the calls ran.
        if (load_->ReadLine(line, 10000)) std::fprintf(stderr, "XMPP load: %s\n", line.c_str());
        load_->Wait(10000);
    }
    static constexpr int kLoadUsers = 8;

  private:
    corvane::testing::TempDir dir_;
    std::unique_ptr<corvane::testing::PeerProcess> load_;
};

template <class Server>
void RunCalls(benchmark::State& state) {
    corvane::testing::TempDir dir;
    std::ofstream(dir.File("callee.xml")) << kCalleeScenario;
    Server server;
    if (!server.Error().empty()) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    if (!corvane::bench::WaitFor([&] { return AnswersSIPOptions(server.Port(), dir); }, 30)) {
        state.SkipWithError("the server does not answer OPTIONS");
        return;
    }
    std::vector<double> all;
    for (auto _ : state) {
        std::vector<double> times;
        const double seconds = TimeCalls(server.Port(), dir, times);
        if (seconds < 0) {
            state.SkipWithError("calls failed");
            return;
        }
        state.SetIterationTime(seconds);
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    state.SetItemsProcessed(state.iterations() * kCalls);
    state.counters["p50_ms"] = corvane::bench::Percentile(all, 50);
    state.counters["p95_ms"] = corvane::bench::Percentile(all, 95);
    state.counters["p99_ms"] = corvane::bench::Percentile(all, 99);
}

void BM_SIPCallsCorvane(benchmark::State& state) {
    RunCalls<SIPDaemon>(state);
}
BENCHMARK(BM_SIPCallsCorvane)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SIPCallsCorvaneXMPPBusy(benchmark::State& state) {
    RunCalls<BusySIPDaemon>(state);
}
BENCHMARK(BM_SIPCallsCorvaneXMPPBusy)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_SIPCallsCorvane100Rules(benchmark::State& state) {
    RunCalls<RulesSIPDaemon>(state);
}
BENCHMARK(BM_SIPCallsCorvane100Rules)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorSIPCallsKamailio100Rules(benchmark::State& state) {
    RunCalls<KamailioRulesProxy>(state);
}
BENCHMARK(BM_AnchorSIPCallsKamailio100Rules)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorSIPCallsKamailio(benchmark::State& state) {
    RunCalls<KamailioProxy>(state);
}
BENCHMARK(BM_AnchorSIPCallsKamailio)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
