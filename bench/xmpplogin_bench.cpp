// XMPP log-ins per second: one python3-slixmpp process logs in 20 times
// one after the other (connect, STARTTLS, SASL, resource binding, close)
// and reports the time of those log-ins alone, which is the benchmark's
// manual time; items_per_second is log-ins per second. It logs in to
// corvane-imd (DIGEST-MD5, the one mechanism it offers) and, as the anchor
// in the same run, to a private prosody on loopback with the same client
// (SCRAM-SHA-1, the mechanism prosody offers first). The anchor is skipped
// when prosody is missing or does not come up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "testsupport/BuildPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "bench/XMPPBenchServers.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace {

using corvane::bench::IMDaemon;
using corvane::bench::Prosody;

constexpr int kLogins = 20;
constexpr const char* kPassword = corvane::bench::kXMPPBenchPassword;

constexpr const char* kDriver = R"PY(
import sys, time, ssl, slixmpp
port, count = int(sys.argv[1]), int(sys.argv[2])
class C(slixmpp.ClientXMPP):
    def __init__(s):
        super().__init__('john@im.test/bench', sys.argv[3])
        s.ok = False
        s.add_event_handler('session_start', s.started)
        for event in ('failed_auth', 'failed_all_auth', 'connection_failed', 'stream_error'):
            s.add_event_handler(event, lambda e: s.disconnect())
        s.loop.call_later(20, s.disconnect)
    async def started(s, e):
        s.ok = True
        s.disconnect()
done = 0
start = time.perf_counter()
for i in range(count):
    c = C()
    c.ssl_context.check_hostname = False
    c.ssl_context.verify_mode = ssl.CERT_NONE
    c.connect(('127.0.0.1', port), force_starttls=True)
    c.process(forever=False)
    done += c.ok
print(done, time.perf_counter() - start)
)PY";

// One run of the driver: the seconds of Count log-ins, or a negative
// value when one failed.
double TimeLogins(std::uint16_t port, const corvane::testing::TempDir& dir) {
    const std::string script = dir.File("driver.py");
    std::ofstream(script) << kDriver;
    const std::string out = corvane::testing::ToolOutput(
        "/usr/bin/python3 " + script + " " + std::to_string(port) + " " + std::to_string(kLogins) +
        " " + kPassword + " 2>/dev/null");
    int done = 0;
    double seconds = -1;
    if (std::sscanf(out.c_str(), "%d %lf", &done, &seconds) != 2 || done != kLogins) return -1;
    return seconds;
}

template <class Server>
void RunLogins(benchmark::State& state) {
    Server server;
    if (!server.Error().empty()) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    corvane::testing::TempDir dir;
    for (auto _ : state) {
        const double seconds = TimeLogins(server.Port(), dir);
        if (seconds < 0) {
            state.SkipWithError("a log-in failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kLogins);
}

void BM_XMPPLoginsCorvaneDigestMD5(benchmark::State& state) {
    RunLogins<IMDaemon>(state);
}
BENCHMARK(BM_XMPPLoginsCorvaneDigestMD5)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_AnchorXMPPLoginsProsodySCRAM(benchmark::State& state) {
    RunLogins<Prosody>(state);
}
BENCHMARK(BM_AnchorXMPPLoginsProsodySCRAM)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
