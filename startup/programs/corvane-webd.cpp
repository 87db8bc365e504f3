// corvane-webd: the project's test and demonstration HTTP driver (see
// web/driver/WebDriver.h). It serves the web sites of an installation
// (config/webserver.dat, or the built-in default site) in the foreground
// until SIGTERM or SIGINT; it refuses a folder that holds no installation
// and says on standard error where it listens.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ServerPaths.h"
#include "core/ServiceProcess.h"
#include "net/service/ServiceTable.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "startup/ServerStartup.h"
#include "web/WebServerSettings.h"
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
    TWebDriver driver(command.Options);
    if (!driver.Open(&error)) {
        Say("cannot listen on " + command.Options.Address + ":" +
            std::to_string(command.Options.Port) + ": " + error);
        DoneServerProcess();
        return 1;
    }
    const std::string& address = command.Options.Address;
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    Say("serving http://" + host + ":" + std::to_string(driver.Port()) + "/ from " +
        InstallFolder());
    int received = 0;
    sigwait(&stops, &received);
    driver.Close();
    DoneServerProcess();
    Say(std::string("stopped (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    return 0;
}
