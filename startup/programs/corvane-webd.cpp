// corvane-webd: the project's test and demonstration HTTP driver (see
// web/driver/WebDriver.h). It serves the web sites of an installation
// (config/webserver.dat, or the built-in default site) over http, and over
// https too when the installation has config/cert.pem, in the foreground
// until SIGTERM or SIGINT; it refuses a folder that holds no installation
// and says on standard error where it listens.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/CertificateLists.h"
#include "core/ServerPaths.h"
#include "core/ServiceProcess.h"
#include "net/service/ServiceTable.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "startup/ServerStartup.h"
#include "web/ISAPIHost.h"
#include "web/ScriptServerPool.h"
#include "web/WebServerSettings.h"
#include "web/WebSites.h"
#include "web/driver/WebDriver.h"

namespace {

void Say(const std::string& text) {
    const std::string line = "corvane-webd: " + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    // The stop signals are taken by sigwait alone: blocked before any
    // thread starts, so that every thread inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM}) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    TWebDriverCommand command;
    std::string error;
    if (!ParseWebDriverArgs(std::vector<std::string>(argv + 1, argv + argc), command, error)) {
        Say(error);
        std::fputs(WebDriverUsage().c_str(), stderr);
        return 2;
    }
    if (command.Help) {
        std::fputs(WebDriverUsage().c_str(), stdout);
        return 0;
    }
    SetCommandLineArgs(argc, argv);
    const std::string folder =
        command.InstallFolder.empty() ? GetProgramFolder() : command.InstallFolder;
    if (!CheckInstallationFolder(folder, error)) {
        Say("not started: " + error);
        return 1;
    }
    InitServerProcess(folder, false);
    LoadWebSettings({}, false);
    // The extension libraries of the handlers load at start; one that
    // fails is logged and tried again on its first request.
    InitISAPI();
    LoadISAPIHandlers(ISAPIModules());
    TWebDriver driver(command.Options);
    if (!driver.Open(&error)) {
        Say("cannot listen on " + command.Options.Address + ":" +
            std::to_string(command.Options.Port) + ": " + error);
        DoneServerProcess();
        return 1;
    }
    const auto serving = [](const char* scheme, const std::string& address, std::uint16_t port) {
        const std::string host =
            address.find(':') != std::string::npos ? "[" + address + "]" : address;
        Say(std::string("serving ") + scheme + "://" + host + ":" + std::to_string(port) +
            "/ from " + InstallFolder());
    };
    serving("http", command.Options.Address, driver.Port());
    // https beside it when the installation has its certificate.
    std::unique_ptr<TWebDriver> tls;
    const std::string certificate = ResolveCertificateFile("cert.pem");
    if (FileExists(certificate)) {
        TWebDriverOptions options = command.Options;
        options.Address = command.TLSAddress;
        options.Port = command.TLSPort;
        options.CertificateFile = certificate;
        // Client certificates are checked against the installation's CA
        // file; the scripts see the outcome in CERT_FLAGS.
        options.CAFile = ResolveCertificateFile("ca.pem");
        options.Housekeeping = false;
        tls = std::make_unique<TWebDriver>(options);
        if (tls->Open(&error))
            serving("https", command.TLSAddress, tls->Port());
        else
            Say("no https on " + command.TLSAddress + ":" + std::to_string(command.TLSPort) + ": " +
                error);
    }
    int received = 0;
    sigwait(&stops, &received);
    if (tls) tls->Close();
    driver.Close();
    TerminateISAPI();
    DoneISAPI();
    FreeProcessTable();
    DoneServerProcess();
    Say(std::string("stopped (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    return 0;
}
