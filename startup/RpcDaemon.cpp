/*
 * Turns a command line into options and runs the XML-RPC listeners for remote administration until
 * the caller lets them stop. Parsing only fills the options; printing the usage text when help was
 * asked for is left to the caller. The run loads the configuration, fills gaps in the options from
 * its settings, tries an https and an http listener, blocks in waitForStop, then closes the
 * listeners before it unloads the configuration. One open listener is enough to go on; the result
 * is 1 if the configuration does not start or no listener opens.
 */
#include "startup/RpcDaemon.h"

#include <charconv>
#include <memory>

#include "admin/RpcEndpoint.h"
#include "config/APIConfiguration.h"
#include "core/CertificateLists.h"
#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "platform/os/WholeFile.h"

namespace corvane {

namespace {

// A whole decimal number within Low..High, else false.
bool ReadNumber(const std::string& text, std::int32_t low, std::int32_t high, std::int32_t& value) {
    std::int32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that does not fit, so the end pointer must be
    // checked as well: "80x" reads as 80 but ends early and is refused. A number too large for 32
    // bits comes back as an error code. The caller's value is written only on success.
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < low ||
        v > high)
        return false;
    value = v;
    return true;
}

// The word must be exactly "off". kRpcPortOff and kRpcPortFromSettings have to stay outside 0 to
// 65535, or a port given by number would be mistaken for one of them.
bool ReadPort(const std::string& text, std::int32_t& port) {
    if (text == "off") {
        port = kRpcPortOff;
        return true;
    }
    return ReadNumber(text, 0, 65535, port);
}

// The port of Setting unless the option named one.
std::int32_t PortOf(std::int32_t option, std::uint16_t setting) {
    // An option of "off" is not the from-settings mark, so it passes through and wins over the
    // port in the settings.
    return option == kRpcPortFromSettings ? setting : option;
}

}  // namespace

std::string RpcDaemonUsage() {
    // The defaults named in this text are fixed words, so changing a default elsewhere means
    // changing it here too.
    return "Usage: corvane-rpcd [options]\n"
           "Serves remote administration (XML-RPC on /rpc/) for mailadm --remote.\n"
           "\n"
           "  -p, --path=DIR            the installation folder\n"
           "  --address=ADDRESS         where https listens (default: the first bind address,\n"
           "                            else 127.0.0.1)\n"
           "  --https-port=PORT|off     default: c_system_services_control_sslport (32001)\n"
           "  --certificate=FILE        key and certificate chain (default: config/cert.pem)\n"
           "  --http-address=ADDRESS    where http listens (default: 127.0.0.1)\n"
           "  --http-port=PORT|off      default: c_system_services_control_port (32000)\n"
           "  --max-connections=N       connections served at one time (default 32)\n"
           "  -h, --help                this text\n"
           "\n"
           "Only accounts with the administrator flag (u_admin) log in, by their full\n"
           "address. Plain http carries the password in clear: keep it on this machine.\n";
}

// Options are written as they are read: the last of several equal ones wins, and after a failure
// the earlier ones stay set. Help does not end the loop, so a wrong word after --help still makes
// the parse fail.
bool ParseRpcDaemonArgs(const std::vector<std::string>& args, TRpcDaemonOptions& options,
                        std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string word = args[i];
        if (word == "-h" || word == "--help") {
            options.Help = true;
            continue;
        }
        std::string name = word, value;
        bool hasValue = false;
        const std::size_t eq = word.find('=');
        // Only words with two dashes are split, at the first equals sign: "--path=/a=b" gives the
        // folder "/a=b", while "-p=/a" stays whole and is refused as unknown.
        if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
            hasValue = true;
        }
        if (name == "-p") name = "--path";
        // The name is checked before a value is taken, so an unknown option is reported as such
        // even at the end of the line. A name added here needs a branch below as well, or it would
        // be accepted and ignored.
        static const char* const kNames[] = {"--path",           "--address",      "--https-port",
                                             "--certificate",    "--http-address", "--http-port",
                                             "--max-connections"};
        bool known = false;
        for (const char* n : kNames) known = known || name == n;
        if (!known) {
            error = "Unknown option " + word;
            return false;
        }
        // The flag tells "--path=" with an empty value from "--path" with none. In the second case
        // the next word is taken whatever it looks like, even if it starts with dashes.
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = "The option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        bool ok = true;
        if (name == "--path")
            options.InstallFolder = value;
        else if (name == "--address")
            options.Address = value;
        else if (name == "--certificate")
            options.CertificateFile = value;
        else if (name == "--http-address")
            options.HTTPAddress = value;
        else if (name == "--https-port")
            ok = ReadPort(value, options.HTTPSPort);
        else if (name == "--http-port")
            ok = ReadPort(value, options.HTTPPort);
        else if (name == "--max-connections")
            ok = ReadNumber(value, 1, 100000, options.MaxConnections);
        if (!ok) {
            error = "The value of " + name + " is no valid number: " + value;
            return false;
        }
    }
    return true;
}

int RunRpcDaemon(const TRpcDaemonOptions& options, std::ostream& out, std::ostream& err,
                 const std::function<void()>& waitForStop) {
    const std::int32_t started = options.InstallFolder.empty()
                                     ? InitFromInstallDir()
                                     : InitAPIConfiguration(options.InstallFolder);
    // Nothing is open yet, so this return needs no cleanup of listeners. Each return further down
    // calls DoneAPIConfiguration first.
    if (started < 0) {
        err << "corvane-rpcd: the administration interface did not start on "
            << (options.InstallFolder.empty() ? std::string("the installation")
                                              : options.InstallFolder)
            << " (code " << started << ")\n";
        return 1;
    }
    const auto& config = MailServer().Config;
    std::string address = options.Address;
    // Only the first address of the list is used, and only for https; http has its own address
    // option.
    if (address.empty()) address = GetFirstListItem(config.C_System_Services_BindIPAddress.str());
    if (address.empty()) address = "127.0.0.1";

    std::vector<std::unique_ptr<TRpcEndpoint>> endpoints;
    // A listener that fails to open is reported and left out of the list, so the other one still
    // gets its turn. The tls flag only picks the word in the messages; the endpoint's options
    // differ by the certificate, which is empty for http.
    const auto open = [&](bool tls, const std::string& where, std::int32_t port,
                          const std::string& certificate) {
        TRpcEndpointOptions o;
        o.Address = where;
        // The callers have already sorted out "off" and replaced the from-settings mark, so a
        // parsed port is within 0 to 65535 and the cast loses nothing.
        o.Port = static_cast<std::uint16_t>(port);
        o.CertificateFile = certificate;
        o.MaxConnections = options.MaxConnections;
        auto endpoint = std::make_unique<TRpcEndpoint>(o);
        std::string error;
        const std::string scheme = tls ? "https" : "http";
        if (!endpoint->Open(&error)) {
            err << "corvane-rpcd: " << scheme << " on " << where << ":" << port
                << " did not open: " << error << "\n";
            return;
        }
        const std::string host = where.find(':') != std::string::npos ? "[" + where + "]" : where;
        // The port is asked of the open endpoint and not copied from the option, and endl flushes,
        // so a program reading this output through a pipe sees the line at once.
        out << "corvane-rpcd: serving " << scheme << "://" << host << ":" << endpoint->Port()
            << "/rpc/" << std::endl;
        endpoints.push_back(std::move(endpoint));
    };

    const std::int32_t httpsPort =
        PortOf(options.HTTPSPort, config.C_System_Services_Control_SSLPort);
    if (httpsPort != kRpcPortOff) {
        const std::string certificate = options.CertificateFile.empty()
                                            ? ResolveCertificateFile("cert.pem")
                                            : options.CertificateFile;
        // A missing certificate costs only the https listener. Its port is not served in plain
        // http instead.
        if (FileExists(certificate))
            open(true, address, httpsPort, certificate);
        else
            err << "corvane-rpcd: no https: the certificate " << certificate << " does not exist\n";
    }
    const std::int32_t httpPort = PortOf(options.HTTPPort, config.C_System_Services_Control_Port);
    if (httpPort != kRpcPortOff) open(false, options.HTTPAddress, httpPort, {});
    // Reached with an empty list when both ports are off, the certificate is missing or opening
    // failed.
    if (endpoints.empty()) {
        err << "corvane-rpcd: no listener opened\n";
        DoneAPIConfiguration();
        return 1;
    }
    waitForStop();
    // The endpoints are closed and destroyed before the configuration goes, so none of them
    // outlives the data it serves.
    for (auto& endpoint : endpoints) endpoint->Close();
    endpoints.clear();
    DoneAPIConfiguration();
    return 0;
}

}  // namespace corvane
