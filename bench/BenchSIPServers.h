// The SIP servers of the SIP benchmarks: corvane-imd on an installation
// that mailadm makes, and kamailio, the anchor, with one UDP worker and a
// request route of the benchmark's own; and the reader of sipp's
// statistics file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane::bench {

inline constexpr const char* kKamailioModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";

// One OPTIONS for the server, answered 200.
inline constexpr const char* kSIPOptionsScenario =
    R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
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

// Whether the UDP SIP server on Port answers one OPTIONS (the scenario
// file goes into Dir).
inline bool AnswersSIPOptions(std::uint16_t port, const testing::TempDir& dir) {
    std::ofstream(dir.File("probe.xml")) << kSIPOptionsScenario;
    int rc = -1;
    testing::ToolOutput("cd " + dir.Path() +
                            " && timeout 10 sipp 127.0.0.1:" + std::to_string(port) +
                            " -sf probe.xml -t u1 -i 127.0.0.1 -m 1 -nostdin "
                            "-timeout 5s -recv_timeout 2s >/dev/null 2>&1",
                        &rc);
    return rc == 0;
}

// The value of Column in the last row of sipp's statistics file (';'
// separated, a header row first); -1 when absent.
inline long StatColumn(const std::string& file, const std::string& column) {
    std::ifstream in(file);
    std::string header;
    std::string line;
    std::string last;
    if (!std::getline(in, header)) return -1;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    std::size_t index = 0;
    std::size_t start = 0;
    bool found = false;
    while (start <= header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        if (header.compare(start, end - start, column) == 0) {
            found = true;
            break;
        }
        ++index;
        start = end + 1;
    }
    if (!found) return -1;
    start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = last.find(';', start);
        if (start == std::string::npos) return -1;
        ++start;
    }
    return std::atol(last.c_str() + start);
}

// The response times of sipp's response-time traces in Folder whose file
// names start with Prefix ("caller_"), in milliseconds, sorted; the
// trace files are removed.
inline std::vector<double> SippResponseTimes(const std::string& folder, const std::string& prefix) {
    std::vector<double> times;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with("_rtt.csv")) continue;
        std::ifstream in(e.path());
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            const std::size_t a = line.find(';');
            if (a == std::string::npos) continue;
            times.push_back(std::atof(line.c_str() + a + 1));
        }
        std::filesystem::remove(e.path(), ec);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The P-th percentile of Sorted; -1 for none.
inline double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return -1;
    const std::size_t at =
        std::min(sorted.size() - 1, static_cast<std::size_t>(p / 100.0 * sorted.size()));
    return sorted[at];
}

// One sipp run of the scenario file Scenario (in Dir) against the UDP
// server on Port: Calls calls at once as fast as InFlight allows, sipp's
// statistics in Dir/<Scenario>.csv, Extra options added.
struct TSippRun {
    double Seconds = -1;   // the wall time of the run
    long Successful = -1;  // from the statistics file, -1 when absent
    long Failed = -1;
};
inline TSippRun RunSippLoad(const testing::TempDir& dir, std::uint16_t port,
                            const std::string& scenario, int calls, int inFlight,
                            const std::string& extra) {
    const std::string stats = dir.File(scenario + ".csv");
    std::filesystem::remove(stats);
    const std::string command =
        "cd " + dir.Path() + " && timeout 180 sipp 127.0.0.1:" + std::to_string(port) + " -sf " +
        scenario + " -t u1 -i 127.0.0.1 -p " + std::to_string(testing::FreeLoopbackPort()) +
        " -m " + std::to_string(calls) + " -r 100000 -l " + std::to_string(inFlight) +
        " -nostdin -timeout 150s -recv_timeout 5s -trace_stat -stf " + stats + " -fd 3600 " +
        extra + " >/dev/null 2>&1";
    int rc = -1;
    const auto start = std::chrono::steady_clock::now();
    testing::ToolOutput(command, &rc);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    TSippRun run;
    run.Seconds = took.count();
    run.Successful = StatColumn(stats, "SuccessfulCall(C)");
    run.Failed = StatColumn(stats, "FailedCall(C)");
    return run;
}

// corvane-imd on a fresh installation: the domain sip.test with bob
// (password Bob-Pass1), SIP on a free loopback UDP port; with ImUsers the
// accounts load0, load1 ... of im.test (password Bench-Pass1) for XMPP
// sessions beside it; SIPRules, when not empty, is config/siprules.dat.
class SIPDaemon {
  public:
    explicit SIPDaemon(int imUsers = 0, const std::string& sipRules = "") {
        port_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        const std::string p = inst_.Path();
        const auto free = [] { return std::to_string(corvane::testing::FreeLoopbackPort()); };
        imPort_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "sip.test"},
            {"create", "account", "bob@sip.test", "u_name", "Bob", "u_password", "Bob-Pass1"}};
        if (imUsers > 0) steps.push_back({"create", "domain", "im.test"});
        for (int i = 0; i < imUsers; ++i)
            steps.push_back({"create", "account", "load" + std::to_string(i) + "@im.test",
                             "u_password", "Bench-Pass1"});
        steps.push_back({"modify", "system", "c_mail_smtp_general_hostname", "mail.sip.test",
                         "c_system_services_bindipaddress", "127.0.0.1",
                         "c_system_services_im_port", std::to_string(imPort_),
                         "c_system_services_im_sslport", free(), "c_system_services_im_altport",
                         free(), "c_system_services_sip_enable", "1", "c_system_services_sip_port",
                         std::to_string(port_), "c_system_services_sip_sslport", free(),
                         "c_system_services_sip_localaccesshost", "127.0.0.1",
                         // The loopback addresses are the local network: its
                         // callers may call other domains.
                         "c_system_services_sip_localnet", "127.*.*.*"});
        if (!RunMailAdmSteps(CORVANE_MAILADM, p, steps)) {
            error_ = "mailadm failed";
            return;
        }
        // The XMPP sessions log in without TLS.
        if (imUsers > 0) std::ofstream(p + "/config/policy.dat") << "AllowPlainTextAuth=1\r\n";
        if (!sipRules.empty()) std::ofstream(p + "/config/siprules.dat") << sipRules;
        if (RunQuietly({CORVANE_IMD, "--installdir=" + p}) != 0 ||
            !WaitFor([this] { return corvane::testing::LoopbackPortOpen(port_); }, 30))
            error_ = "corvane-imd did not start";
    }
    ~SIPDaemon() { StopDaemon(inst_.Path() + "/var/im.pid"); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    // The XMPP client port.
    std::uint16_t IMPort() const { return imPort_; }

  protected:
    void SetError(const std::string& error) { error_ = error; }

  private:
    MailAdmInstallation inst_;
    std::uint16_t port_ = 0;
    std::uint16_t imPort_ = 0;
    std::string error_;
};

// kamailio with one UDP worker and the request route Route.
class Kamailio {
  public:
    explicit Kamailio(const std::string& modules, const std::string& route) {
        if (!std::filesystem::exists("/usr/sbin/kamailio")) {
            error_ = "kamailio is not installed";
            return;
        }
        port_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        const std::string config = dir_.File("kamailio.cfg");
        std::ofstream out(config);
        out << "#!KAMAILIO\ndebug=-1\nlog_stderror=no\nchildren=1\n"
               "auto_aliases=no\nlisten=udp:127.0.0.1:"
            << port_ << "\nmpath=\"" << kKamailioModules << "\"\n";
        std::size_t start = 0;
        while (start < modules.size()) {
            std::size_t end = modules.find(' ', start);
            if (end == std::string::npos) end = modules.size();
            out << "loadmodule \"" << modules.substr(start, end - start) << ".so\"\n";
            start = end + 1;
        }
        out << "request_route {\n" << route << "}\n";
        out.close();
        if (RunQuietly({"/usr/sbin/kamailio", "-f", config, "-P", dir_.File("kamailio.pid"), "-w",
                        dir_.Path(), "-m", "64", "-M", "8"}) != 0)
            error_ = "kamailio did not start";
    }
    ~Kamailio() { StopDaemon(dir_.File("kamailio.pid")); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }

  private:
    corvane::testing::TempDir dir_;
    std::uint16_t port_ = 0;
    std::string error_;
};

}  // namespace corvane::bench
