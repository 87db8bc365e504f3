// The two XMPP servers of the XMPP benchmarks, each on free loopback ports
// with the accounts a benchmark names (all with the password
// kXMPPBenchPassword, at the domain im.test): corvane-imd on an
// installation that mailadm makes, and as the anchor a private prosody
// (skipped by the benchmark when prosody is missing or does not come up).
// Both offer STARTTLS with a self-signed certificate for im.test.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"

namespace corvane::bench {

inline constexpr const char* kXMPPBenchPassword = "Bench-Pass1";

// A self-signed key and certificate for im.test in Dir (key.pem, crt.pem).
inline void SelfSignedPEM(const testing::TempDir& dir) {
    RunQuietly({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                dir.File("key.pem"), "-out", dir.File("crt.pem"), "-days", "2", "-subj",
                "/CN=im.test"});
}

// Prepare, when given, writes what the daemon shall read at start into the
// installation (its folder) before the daemon starts.
using TIMDaemonPrepare = std::function<void(const std::string& installation)>;

class IMDaemon {
  public:
    explicit IMDaemon(const std::vector<std::string>& users = {"john"},
                      const TIMDaemonPrepare& prepare = {}) {
        port_ = static_cast<std::uint16_t>(testing::FreeLoopbackPort());
        const std::string p = inst_.Path();
        const auto free = [] { return std::to_string(testing::FreeLoopbackPort()); };
        std::vector<std::vector<std::string>> steps = {{"create", "domain", "im.test"}};
        for (const std::string& user : users)
            steps.push_back(
                {"create", "account", user + "@im.test", "u_password", kXMPPBenchPassword});
        steps.push_back({"modify", "system", "c_mail_smtp_general_hostname", "mail.im.test",
                         "c_system_services_bindipaddress", "127.0.0.1",
                         "c_system_services_im_port", std::to_string(port_),
                         "c_system_services_im_sslport", free(), "c_system_services_im_altport",
                         free()});
        if (!RunMailAdmSteps(CORVANE_MAILADM, p, steps)) {
            error_ = "mailadm failed";
            return;
        }
        SelfSignedPEM(certs_);
        std::ofstream(p + "/config/cert.pem") << std::ifstream(certs_.File("key.pem")).rdbuf()
                                              << std::ifstream(certs_.File("crt.pem")).rdbuf();
        if (prepare) prepare(p);
        if (RunQuietly({CORVANE_IMD, "--installdir=" + p}) != 0 ||
            !WaitFor([this] { return testing::LoopbackPortOpen(port_); }, 30))
            error_ = "corvane-imd did not start";
    }
    ~IMDaemon() { StopDaemon(inst_.Path() + "/var/im.pid"); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    // The installation folder (for files a benchmark writes into it).
    std::string Path() const { return inst_.Path(); }
    static constexpr const char* kName = "corvane-imd";

  private:
    MailAdmInstallation inst_;
    testing::TempDir certs_;
    std::uint16_t port_ = 0;
    std::string error_;
};

// Prepare, when given, writes what the accounts need into the data folder
// itself (Data, its host folder "im%2etest" not yet made) and may change
// the configuration text before it is written; the users are then not
// registered with prosodyctl.
using TProsodyPrepare = std::function<void(const std::string& data, std::string& config)>;

class Prosody {
  public:
    explicit Prosody(const std::vector<std::string>& users = {"john"},
                     const TProsodyPrepare& prepare = {}) {
        namespace fs = std::filesystem;
        if (!fs::exists("/usr/bin/prosody")) {
            error_ = "prosody is not installed";
            return;
        }
        port_ = static_cast<std::uint16_t>(testing::FreeLoopbackPort());
        SelfSignedPEM(dir_);
        fs::create_directories(dir_.File("data"));
        fs::create_directories(dir_.File("certs"));
        config_ = dir_.File("prosody.cfg.lua");
        std::ostringstream text;
        text << "run_as_root = true\ndaemonize = true\npidfile = \"" << dir_.File("prosody.pid")
             << "\"\ndata_path = \"" << dir_.File("data") << "\"\ncertificates = \""
             << dir_.File("certs") << "\"\nlog = { error = \"" << dir_.File("prosody.log")
             << "\" }\nc2s_ports = { " << port_ << " }\ns2s_ports = { "
             << testing::FreeLoopbackPort()
             << " }\ninterfaces = { \"127.0.0.1\" }\n"
                "modules_enabled = { \"roster\"; \"saslauth\"; \"tls\"; "
                "\"disco\"; \"offline\" }\nauthentication = \"internal_hashed\"\n"
                "c2s_require_encryption = true\nssl = { key = \""
             << dir_.File("key.pem") << "\"; certificate = \"" << dir_.File("crt.pem")
             << "\" }\nVirtualHost \"im.test\"\n";
        std::string config = text.str();
        if (prepare) prepare(dir_.File("data"), config);
        std::ofstream(config_) << config;
        for (const std::string& user : users) {
            if (prepare) break;
            if (RunQuietly({"/usr/bin/prosodyctl", "--config", config_, "register", user, "im.test",
                            kXMPPBenchPassword}) != 0) {
                error_ = "prosodyctl register failed";
                return;
            }
        }
        if (RunQuietly({"/usr/bin/prosody", "--config", config_}) != 0 ||
            !WaitFor([this] { return testing::LoopbackPortOpen(port_); }, 30))
            error_ = "prosody did not start";
    }
    ~Prosody() { StopDaemon(dir_.File("prosody.pid")); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    static constexpr const char* kName = "prosody";

  private:
    testing::TempDir dir_;
    std::string config_;
    std::uint16_t port_ = 0;
    std::string error_;
};

}  // namespace corvane::bench
