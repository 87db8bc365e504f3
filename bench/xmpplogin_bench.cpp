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
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::RunQuietly;
using corvane::bench::WaitFor;

constexpr int kLogins = 20;
constexpr const char* kPassword = "Bench-Pass1";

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

std::string SelfSignedPEM(const corvane::testing::TempDir& dir) {
    const std::string key = dir.File("key.pem"), crt = dir.File("crt.pem");
    RunQuietly({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                "-out", crt, "-days", "2", "-subj", "/CN=im.test"});
    return key;
}

class IMDaemon {
  public:
    IMDaemon() {
        port_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        const std::string p = inst_.Path();
        const auto free = [] { return std::to_string(corvane::testing::FreeLoopbackPort()); };
        if (!corvane::bench::RunMailAdmSteps(
                CORVANE_MAILADM, p,
                {{"create", "domain", "im.test"},
                 {"create", "account", "john@im.test", "u_password", kPassword},
                 {"modify", "system", "c_mail_smtp_general_hostname", "mail.im.test",
                  "c_system_services_bindipaddress", "127.0.0.1", "c_system_services_im_port",
                  std::to_string(port_), "c_system_services_im_sslport", free(),
                  "c_system_services_im_altport", free()}})) {
            error_ = "mailadm failed";
            return;
        }
        SelfSignedPEM(certs_);
        std::ofstream(p + "/config/cert.pem") << std::ifstream(certs_.File("key.pem")).rdbuf()
                                              << std::ifstream(certs_.File("crt.pem")).rdbuf();
        if (RunQuietly({CORVANE_IMD, "--installdir=" + p}) != 0 ||
            !WaitFor([this] { return corvane::testing::LoopbackPortOpen(port_); }, 30))
            error_ = "corvane-imd did not start";
    }
    ~IMDaemon() { corvane::bench::StopDaemon(inst_.Path() + "/var/im.pid"); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }

  private:
    corvane::bench::MailAdmInstallation inst_;
    corvane::testing::TempDir certs_;
    std::uint16_t port_ = 0;
    std::string error_;
};

class Prosody {
  public:
    Prosody() {
        if (!fs::exists("/usr/bin/prosody")) {
            error_ = "prosody is not installed";
            return;
        }
        port_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        SelfSignedPEM(dir_);
        fs::create_directories(dir_.File("data"));
        fs::create_directories(dir_.File("certs"));
        config_ = dir_.File("prosody.cfg.lua");
        std::ofstream(config_) << "run_as_root = true\ndaemonize = true\npidfile = \""
                               << dir_.File("prosody.pid") << "\"\ndata_path = \""
                               << dir_.File("data") << "\"\ncertificates = \"" << dir_.File("certs")
                               << "\"\nlog = { error = \"" << dir_.File("prosody.log")
                               << "\" }\nc2s_ports = { " << port_ << " }\ns2s_ports = { "
                               << corvane::testing::FreeLoopbackPort()
                               << " }\ninterfaces = { \"127.0.0.1\" }\n"
                                  "modules_enabled = { \"roster\"; \"saslauth\"; \"tls\"; "
                                  "\"disco\" }\nauthentication = \"internal_hashed\"\n"
                                  "c2s_require_encryption = true\nssl = { key = \""
                               << dir_.File("key.pem") << "\"; certificate = \""
                               << dir_.File("crt.pem") << "\" }\nVirtualHost \"im.test\"\n";
        if (RunQuietly({"/usr/bin/prosodyctl", "--config", config_, "register", "john", "im.test",
                        kPassword}) != 0 ||
            RunQuietly({"/usr/bin/prosody", "--config", config_}) != 0 ||
            !WaitFor([this] { return corvane::testing::LoopbackPortOpen(port_); }, 30))
            error_ = "prosody did not start";
    }
    ~Prosody() { corvane::bench::StopDaemon(dir_.File("prosody.pid")); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }

  private:
    corvane::testing::TempDir dir_;
    std::string config_;
    std::uint16_t port_ = 0;
    std::string error_;
};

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
