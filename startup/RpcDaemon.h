// corvane-rpcd, the remote-administration daemon: it starts the
// administration interface on an installation and serves the XML-RPC path
// "/rpc/" (admin/RpcEndpoint.h) to its administrators, over https with the
// installation's certificate and over http, until it is told to stop.
//
// Where it listens, unless the command line says otherwise:
//   https  the first address of the bind-address setting
//          (c_system_services_bindipaddress; 127.0.0.1 when it is empty) on
//          the control service's TLS port (c_system_services_control_sslport,
//          32001), with config/cert.pem (key and certificate chain); without
//          that file no https listener opens.
//   http   127.0.0.1 on the control service's port
//          (c_system_services_control_port, 32000): plain http carries the
//          password in clear, so it stays on this machine unless an address
//          is given for it.
// A port of 0 takes a free port; "off" opens no such listener. Each
// listener opened is announced on the output as one line
// "corvane-rpcd: serving https://ADDRESS:PORT/rpc/" (or http).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane {

// A port setting of the daemon: from the settings, a number, or off.
constexpr std::int32_t kRpcPortFromSettings = -1;
constexpr std::int32_t kRpcPortOff = -2;

struct TRpcDaemonOptions {
    // -p, --path: the installation ('' : the administration interface's own
    // search, the program's folder or INSTALLDIR).
    std::string InstallFolder;
    // --address, --https-port, --certificate: the https listener.
    std::string Address;
    std::int32_t HTTPSPort = kRpcPortFromSettings;
    std::string CertificateFile;
    // --http-address, --http-port: the http listener.
    std::string HTTPAddress = "127.0.0.1";
    std::int32_t HTTPPort = kRpcPortFromSettings;
    // --max-connections: the connections each listener serves at one time.
    std::int32_t MaxConnections = 32;
    // -h, --help.
    bool Help = false;
};

// The usage text of --help.
std::string RpcDaemonUsage();

// Reads the words after the program name ("--name=value" or "--name
// value"; -p for --path). False with Error for an unknown option, a
// missing value or a port or count that is no number in range.
bool ParseRpcDaemonArgs(const std::vector<std::string>& args, TRpcDaemonOptions& options,
                        std::string& error);

// Starts the interface on the installation, opens the listeners, writes
// their lines to Out, runs WaitForStop (which returns when the daemon is
// to end), then closes the listeners and stops the interface. The exit
// code: 0 after a stop, 1 when the interface did not start or no listener
// opened (the reason on Err).
int RunRpcDaemon(const TRpcDaemonOptions& options, std::ostream& out, std::ostream& err,
                 const std::function<void()>& waitForStop);

}  // namespace corvane
