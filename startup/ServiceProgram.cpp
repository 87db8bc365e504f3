#include "startup/ServiceProgram.h"

#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/ServerPaths.h"
#include "core/ServiceProcess.h"
#include "net/service/ServicesUnit.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "startup/ServerStartup.h"

namespace corvane {

namespace {

void WriteError(const std::string& text) {
    const std::string line = RunningProgramName() + ": " + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace

int RunServiceProgram(int argc, char** argv, TServiceType serviceType, std::string_view serviceName,
                      const std::function<void()>& makeForm) {
    signal(SIGPIPE, SIG_IGN);
    SetCommandLineArgs(argc, argv);
    std::string install;
    FindCmdLineOption("installdir", install);
    SetInstallFolder(install.empty() ? GetProgramFolder() : install);
    // The help, the version and the refusals go to the terminal, so they
    // are settled before the process detaches and before anything is made
    // in the folder.
    CheckDaemonAlreadyRunning(serviceType);
    std::string error;
    if (!CheckInstallationFolder(InstallFolder(), error)) {
        WriteError(std::string(serviceName) + " service not started: " + error);
        return 1;
    }
    const bool foreground = !DaemonMode();
    ServiceApplication().Initialize(DaemonMode());
    InitServerProcess(InstallFolder(), false);
    try {
        makeForm();
    } catch (const std::exception& e) {
        WriteError(std::string(serviceName) + " service did not start: " + e.what());
        return 1;
    }
    ServiceApplication().Run();
    const int lastSignal = GetDaemonApplication()->LastSignal;
    FreeDaemonApplication();
    FreeNTService();
    DoneServerProcess();
    if (foreground)
        WriteError(std::string(serviceName) + " service stopped (" + SignalName(lastSignal) + ")");
    return 0;
}

}  // namespace corvane
