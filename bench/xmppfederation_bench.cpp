// Messages per second through one server-to-server link: jane, a user of
// the sending server, sends 2,000 chat messages in one burst to bob, a
// user of a prosody serving far.example; the manual time is the time until
// bob has them all (counted on his decrypted stream, so that the client's
// parser does not set the pace; items_per_second is messages per second),
// latency_us
// the mean time from send to receipt of 100 messages sent one after the
// other. The link is up (dialback done, TLS on) before the timing starts.
//
// - Corvane: corvane-imd serving corvane.example, its link to far.example
//   found through imhosts.dat.
// - Anchor, same run: prosody serving near.example, federating with a
//   prosody set up as the first one (as far2.example).
//
// Both prosodies require TLS on their server streams and find the other
// domains through the SRV records of the test DNS server on loopback, the
// only name server their resolver asks. Skipped when prosody is missing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchInstallation.h"
#include "bench/XMPPBenchServers.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/ZoneServer.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::kXMPPBenchPassword;
using corvane::bench::RunQuietly;
using corvane::bench::StopDaemon;
using corvane::bench::WaitFor;

constexpr int kBurst = 2000;
constexpr int kPingPongs = 100;

// The SRV record of Domain's server streams at Port on 127.0.0.1 (the
// target is the address itself: no address lookup follows) in the test
// DNS server of the program; its port.
int PublishServerStreams(const std::string& domain, int port) {
    corvane::testing::ZoneServer& zone = corvane::testing::ZoneServer::Shared();
    zone.Add("_xmpp-server._tcp." + domain + ". 60 IN SRV 0 5 " + std::to_string(port) +
             " 127.0.0.1.\n");
    return zone.Port();
}

// A prosody serving Domain with Users on the given ports, with dialback
// and TLS required on server streams, resolving through DNSPort alone.
class FederationProsody {
  public:
    FederationProsody(const std::string& domain, const std::vector<std::string>& users, int c2s,
                      int s2s, int dnsPort) {
        if (!fs::exists("/usr/bin/prosody")) {
            error_ = "prosody is not installed";
            return;
        }
        c2s_ = c2s;
        s2s_ = s2s;
        corvane::bench::SelfSignedPEM(dir_);
        fs::create_directories(dir_.File("data"));
        const std::string config = dir_.File("prosody.cfg.lua");
        std::ostringstream text;
        text << "run_as_root = true\ndaemonize = true\npidfile = '" << dir_.File("prosody.pid")
             << "'\ndata_path = '" << dir_.File("data") << "'\nlog = { error = '"
             << dir_.File("prosody.log") << "' }\ninterfaces = { '127.0.0.1' }\nc2s_ports = { "
             << c2s << " }\ns2s_ports = { " << s2s
             << " }\nhttp_ports = { }\nhttps_ports = { }\nc2s_direct_tls_ports = { }\n"
                "s2s_direct_tls_ports = { }\n"
                "modules_enabled = { 'roster'; 'saslauth'; 'tls'; 'dialback'; 'disco' }\n"
                "modules_disabled = { 's2s_bidi'; 'offline'; 'c2s_timeout'; 's2s_auth_certs' }\n"
                "s2s_require_encryption = true\ns2s_secure_auth = false\n"
                "c2s_require_encryption = true\nauthentication = 'internal_hashed'\n"
                "unbound = { resolvconf = false; hoststxt = false; forward = '127.0.0.1@"
             << dnsPort << "' }\nssl = { key = '" << dir_.File("key.pem") << "'; certificate = '"
             << dir_.File("crt.pem") << "' }\nVirtualHost '" << domain << "'\n";
        std::ofstream(config) << text.str();
        for (const std::string& user : users)
            if (RunQuietly({"/usr/bin/prosodyctl", "--config", config, "register", user, domain,
                            kXMPPBenchPassword}) != 0) {
                error_ = "prosodyctl register failed";
                return;
            }
        if (RunQuietly({"/usr/bin/prosody", "--config", config}) != 0 ||
            !WaitFor([this] { return corvane::testing::LoopbackPortOpen(c2s_); }, 30))
            error_ = "prosody did not start";
    }
    ~FederationProsody() { StopDaemon(dir_.File("prosody.pid")); }
    const std::string& Error() const { return error_; }
    int Port() const { return c2s_; }

  private:
    corvane::testing::TempDir dir_;
    int c2s_ = 0, s2s_ = 0;
    std::string error_;
};

// Jane on the sending server (argv port, JID), bob on the receiving one
// (argv port, JID). Prints the burst's seconds and the mean latency in
// microseconds.
constexpr const char* kDriver = R"PY(
import asyncio, ssl, sys, time, slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import StanzaPath
from xml.sax.saxutils import quoteattr
sport, sjid, rport, rjid, count, pings, password = int(sys.argv[1]), sys.argv[2], \
    int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6]), sys.argv[7]
loop = asyncio.get_event_loop()
class C(slixmpp.ClientXMPP):
    def __init__(s, jid, port):
        super().__init__(jid, password)
        s.port = port
        s.ready = loop.create_future()
        s.received = 0
        s.want = 0
        s.waiter = None
        s.tail = b''
        s.add_event_handler('session_start', s.started)
        s.register_handler(Callback('messages', StanzaPath('message'), s.got))
        s.ssl_context.check_hostname = False
        s.ssl_context.verify_mode = ssl.CERT_NONE
    async def started(s, e):
        s.send_presence()
        if not s.ready.done():
            s.ready.set_result(True)
    def got(s, msg):
        if msg.xml.get('type') == 'error':
            print('error', msg, file=sys.stderr, flush=True)
            return
        s.count(1)
    def count(s, n):
        s.received += n
        if s.waiter is not None and s.received >= s.want and not s.waiter.done():
            s.waiter.set_result(time.perf_counter())
    def counting(s, data):
        # The burst is counted on the decrypted bytes, so that the client's
        # own parser does not set the pace.
        text = s.tail + data
        s.count(text.count(b'</message>'))
        s.tail = text[-16:]
    def expect(s, n):
        s.want = s.received + n
        s.waiter = loop.create_future()
        return s.waiter
    async def login(s):
        s.connect(('127.0.0.1', s.port), force_starttls=True)
        await asyncio.wait_for(s.ready, 60)
def chat(i, body):
    return '<message to=%s type="chat" id="b%d"><body>%s</body></message>' % (
        quoteattr(rjid), i, body)
async def main():
    jane = C(sjid, sport)
    bob = C(rjid, rport)
    await jane.login()
    await bob.login()
    # The first message opens the link (TLS and dialback both ways).
    done = bob.expect(1)
    jane.send_raw(chat(0, 'hello'))
    await asyncio.wait_for(done, 120)
    latencies = []
    for i in range(pings):
        done = bob.expect(1)
        start = time.perf_counter()
        jane.send_raw(chat(i, 'ping %d' % i))
        latencies.append(await asyncio.wait_for(done, 60) - start)
    burst = [chat(i, 'message %d' % i) for i in range(count)]
    bob.data_received = bob.counting
    done = bob.expect(count)
    start = time.perf_counter()
    for i in range(0, count, 100):
        jane.send_raw(''.join(burst[i:i + 100]))
    end = await asyncio.wait_for(done, 300)
    print(end - start, 1e6 * sum(latencies) / len(latencies))
    del bob.data_received
    jane.disconnect()
    bob.disconnect()
loop.run_until_complete(main())
)PY";

bool RunDriver(int sendPort, const std::string& sender, int receivePort,
               const std::string& receiver, const corvane::testing::TempDir& dir, double& seconds,
               double& latencyUs) {
    const std::string script = dir.File("driver.py");
    std::ofstream(script) << kDriver;
    const std::string out = corvane::testing::ToolOutput(
        "/usr/bin/python3 " + script + " " + std::to_string(sendPort) + " " + sender + "/bench " +
        std::to_string(receivePort) + " " + receiver + "/bench " + std::to_string(kBurst) + " " +
        std::to_string(kPingPongs) + " " + kXMPPBenchPassword + " 2>" + dir.File("driver.err"));
    return std::sscanf(out.c_str(), "%lf %lf", &seconds, &latencyUs) == 2 && seconds > 0;
}

void Measure(benchmark::State& state, int sendPort, const std::string& sender, int receivePort,
             const std::string& receiver) {
    corvane::testing::TempDir dir;
    double latency = 0;
    for (auto _ : state) {
        double seconds = 0, us = 0;
        if (!RunDriver(sendPort, sender, receivePort, receiver, dir, seconds, us)) {
            state.SkipWithError("the federation driver failed");
            return;
        }
        state.SetIterationTime(seconds);
        latency += us;
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["latency_us"] = latency / static_cast<double>(state.iterations());
}

int FreePort() {
    return corvane::testing::FreeLoopbackPort();
}

void BM_XMPPFederationCorvane(benchmark::State& state) {
    const int farC2S = FreePort(), farS2S = FreePort(), ownS2S = FreePort();
    PublishServerStreams("far.example", farS2S);
    const int dns = PublishServerStreams("corvane.example", ownS2S);
    FederationProsody far("far.example", {"bob"}, farC2S, farS2S, dns);
    if (!far.Error().empty()) {
        state.SkipWithError(far.Error().c_str());
        return;
    }
    // The daemon's own domain with jane, its server streams on the port
    // the SRV record names, and its link to far.example.
    corvane::bench::IMDaemon daemon(
        std::vector<std::string>{}, [ownS2S, farS2S](const std::string& installation) {
            corvane::bench::RunMailAdmSteps(
                CORVANE_MAILADM, installation,
                {{"create", "domain", "corvane.example"},
                 {"create", "account", "jane@corvane.example", "u_password", kXMPPBenchPassword},
                 {"modify", "system", "c_system_services_im_altport", std::to_string(ownS2S)}});
            std::ofstream(installation + "/config/imhosts.dat")
                << "far.example=127.0.0.1:" << farS2S << "\n";
        });
    if (!daemon.Error().empty()) {
        state.SkipWithError(daemon.Error().c_str());
        return;
    }
    Measure(state, daemon.Port(), "jane@corvane.example", far.Port(), "bob@far.example");
}
BENCHMARK(BM_XMPPFederationCorvane)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AnchorXMPPFederationProsody(benchmark::State& state) {
    const int farC2S = FreePort(), farS2S = FreePort(), nearC2S = FreePort(), nearS2S = FreePort();
    PublishServerStreams("far2.example", farS2S);
    const int dns = PublishServerStreams("near.example", nearS2S);
    FederationProsody far("far2.example", {"bob"}, farC2S, farS2S, dns);
    FederationProsody near("near.example", {"jane"}, nearC2S, nearS2S, dns);
    for (const std::string* error : {&far.Error(), &near.Error()})
        if (!error->empty()) {
            state.SkipWithError(error->c_str());
            return;
        }
    Measure(state, near.Port(), "jane@near.example", far.Port(), "bob@far2.example");
}
BENCHMARK(BM_AnchorXMPPFederationProsody)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
