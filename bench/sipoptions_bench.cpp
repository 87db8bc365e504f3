// Stateless OPTIONS per second over UDP: sipp sends kRequests OPTIONS (at
// most kInFlight at a time) and waits for each 200; the wall time of the
// sipp run is the benchmark's manual time and items_per_second is
// answered OPTIONS per second. It runs against corvane-imd (the SIP
// listener answers OPTIONS for its own address, on its one UDP accept
// thread) and, as the anchor in the same run, against kamailio 5.6 with a
// one-line stateless route (sl_send_reply) and one UDP worker, with the
// same scenario file and the same sipp options. A request or answer lost
// on the way is sent again after 500 ms, as a user agent does over UDP. The anchor is skipped
// when kamailio is missing or does not come up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "testsupport/BuildPaths.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchInstallation.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::RunQuietly;
using corvane::bench::WaitFor;

constexpr int kRequests = 30000;
constexpr int kInFlight = 100;

constexpr const char* kScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send retrans="500">
    <![CDATA[
      OPTIONS sip:[remote_ip] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:bench@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:[remote_ip]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)XML";

constexpr const char* kKamailioModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";

// Whether the UDP SIP server on Port answers one OPTIONS.
bool Answers(std::uint16_t port, const corvane::testing::TempDir& dir) {
    int rc = -1;
    corvane::testing::ToolOutput("cd " + dir.Path() +
                                     " && timeout 10 sipp 127.0.0.1:" + std::to_string(port) +
                                     " -sf options.xml -t u1 -i 127.0.0.1 -m 1 -nostdin "
                                     "-timeout 5s -recv_timeout 2s >/dev/null 2>&1",
                                 &rc);
    return rc == 0;
}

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

class SIPDaemon {
  public:
    SIPDaemon() {
        port_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        const std::string p = inst_.Path();
        const auto free = [] { return std::to_string(corvane::testing::FreeLoopbackPort()); };
        if (!corvane::bench::RunMailAdmSteps(CORVANE_MAILADM, p,
                                             {{"create", "domain", "sip.test"},
                                              {"modify",
                                               "system",
                                               "c_mail_smtp_general_hostname",
                                               "mail.sip.test",
                                               "c_system_services_bindipaddress",
                                               "127.0.0.1",
                                               "c_system_services_im_port",
                                               free(),
                                               "c_system_services_im_sslport",
                                               free(),
                                               "c_system_services_im_altport",
                                               free(),
                                               "c_system_services_sip_enable",
                                               "1",
                                               "c_system_services_sip_port",
                                               std::to_string(port_),
                                               "c_system_services_sip_sslport",
                                               free(),
                                               "c_system_services_sip_localaccesshost",
                                               "127.0.0.1"}})) {
            error_ = "mailadm failed";
            return;
        }
        if (RunQuietly({CORVANE_IMD, "--installdir=" + p}) != 0 ||
            !WaitFor([this] { return corvane::testing::LoopbackPortOpen(port_); }, 30))
            error_ = "corvane-imd did not start";
    }
    ~SIPDaemon() { corvane::bench::StopDaemon(inst_.Path() + "/var/im.pid"); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }

  private:
    corvane::bench::MailAdmInstallation inst_;
    std::uint16_t port_ = 0;
    std::string error_;
};

class Kamailio {
  public:
    Kamailio() {
        if (!fs::exists("/usr/sbin/kamailio")) {
            error_ = "kamailio is not installed";
            return;
        }
        port_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        const std::string config = dir_.File("kamailio.cfg");
        std::ofstream(config) << "#!KAMAILIO\ndebug=-1\nlog_stderror=no\nchildren=1\n"
                                 "auto_aliases=no\nlisten=udp:127.0.0.1:"
                              << port_ << "\nmpath=\"" << kKamailioModules
                              << "\"\nloadmodule \"sl.so\"\nrequest_route {\n"
                                 "    if (method == \"OPTIONS\") {\n"
                                 "        sl_send_reply(\"200\", \"OK\");\n        exit;\n    }\n"
                                 "    sl_send_reply(\"404\", \"Not Found\");\n}\n";
        if (RunQuietly({"/usr/sbin/kamailio", "-f", config, "-P", dir_.File("kamailio.pid"), "-w",
                        dir_.Path(), "-m", "64", "-M", "8"}) != 0)
            error_ = "kamailio did not start";
    }
    ~Kamailio() { corvane::bench::StopDaemon(dir_.File("kamailio.pid")); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }

  private:
    corvane::testing::TempDir dir_;
    std::uint16_t port_ = 0;
    std::string error_;
};

template <class Server>
void RunOptions(benchmark::State& state) {
    corvane::testing::TempDir dir;
    std::ofstream(dir.File("options.xml")) << kScenario;
    Server server;
    if (!server.Error().empty()) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    if (!WaitFor([&] { return Answers(server.Port(), dir); }, 30)) {
        state.SkipWithError("the server does not answer OPTIONS");
        return;
    }
    for (auto _ : state) {
        const double seconds = TimeOptions(server.Port(), dir);
        if (seconds < 0) {
            state.SkipWithError("an OPTIONS went unanswered");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_SIPOptionsCorvane(benchmark::State& state) {
    RunOptions<SIPDaemon>(state);
}
BENCHMARK(BM_SIPOptionsCorvane)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AnchorSIPOptionsKamailio(benchmark::State& state) {
    RunOptions<Kamailio>(state);
}
BENCHMARK(BM_AnchorSIPOptionsKamailio)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
