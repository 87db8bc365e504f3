// A service program run as a daemon on an installation that mailadm made,
// for the tests that judge a service as a process, and the wiring that
// points this process's pipe calls at that installation.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <string>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "net/pipe/PipeUnit.h"
#include "platform/os/OSLayer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// The daemon Program (a path) on Installation, whose pid file is the
// installation's PidFile ("var/smtp.pid").
class ServiceDaemon {
  public:
    ServiceDaemon(const MailAdmInstallation& installation, std::string program, std::string pidFile)
        : installation_(installation), program_(std::move(program)), pidFile_(std::move(pidFile)) {}

    // The process id of the pid file; -1 while there is none.
    int Pid() const {
        const std::string text = ReadRaw(installation_.File(pidFile_));
        return text.empty() ? -1 : std::atoi(text.c_str());
    }
    // Runs the program with --installdir, which starts the daemon and
    // returns; its output (standard error too), its exit code in ExitCode.
    std::string Start(int* exitCode) const {
        return ToolOutput(program_ + " --installdir=" + installation_.Path() + " 2>&1", exitCode);
    }
    // Ends the daemon with Signal and waits until the process is gone (a
    // zombie that init has not reaped yet counts as gone; SIGKILL after 30
    // seconds); false when it had no pid or had to be killed.
    bool Stop(int signal = SIGTERM) const {
        const int pid = Pid();
        if (pid <= 1) return false;
        ::kill(pid, signal);
        const bool gone = Eventually([pid] { return !ProcessIsRunning(pid); }, 30000);
        if (!gone) ::kill(pid, SIGKILL);
        return gone;
    }

  private:
    const MailAdmInstallation& installation_;
    std::string program_;
    std::string pidFile_;
};

// While it lives, this process's pipe calls go to the services of
// Installation; the previous installation folder comes back after.
class ServicePipeWiring {
  public:
    explicit ServicePipeWiring(const MailAdmInstallation& installation) {
        SetInstallFolder(installation.Path());
        ResetPipePath();
        InstallServiceControlHooks();
    }
    ~ServicePipeWiring() {
        ResetPipePath();
        SetInstallFolder(saved_);
    }
    ServicePipeWiring(const ServicePipeWiring&) = delete;
    ServicePipeWiring& operator=(const ServicePipeWiring&) = delete;

  private:
    std::string saved_ = InstallFolder();
};

}  // namespace corvane::testing
