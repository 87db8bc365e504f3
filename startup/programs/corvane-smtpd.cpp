// corvane-smtpd: the SMTP service process of an installation. It starts
// the way every service process starts (the daemon options of the service
// framework: --installdir=DIR, --pid-file=FILE, --nodaemon for a run in the
// foreground, help and version), builds the SMTP service object and runs
// until SIGTERM or SIGINT, then stops in order.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/ServerPaths.h"
#include "core/ServiceProcess.h"
#include "net/service/ServicesUnit.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "smtp/SMTPService.h"
#include "startup/ServerStartup.h"

int main(int argc, char** argv) {
    using namespace corvane;
    signal(SIGPIPE, SIG_IGN);
    SetCommandLineArgs(argc, argv);
    std::string install;
    FindCmdLineOption("installdir", install);
    SetInstallFolder(install.empty() ? GetProgramFolder() : install);
    // The help, the version and the refusal of a second instance go to the
    // terminal, so they are settled before the process detaches.
    CheckDaemonAlreadyRunning(stSMTP);
    ServiceApplication().Initialize(DaemonMode());
    InitServerProcess(InstallFolder(), false);
    TSMTPForm* form = nullptr;
    try {
        ServiceApplication().CreateForm(form);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-smtpd: the SMTP service did not start: %s\n", e.what());
        return 1;
    }
    ServiceApplication().Run();
    FreeDaemonApplication();
    FreeNTService();
    DoneServerProcess();
    return 0;
}
