// The main of every service program (corvane-smtpd and those that follow):
// how a service process starts, checks its installation, tells the
// operator what it does in the foreground and ends.
#pragma once

#include <functional>
#include <string_view>

#include "net/service/ServiceTable.h"

namespace corvane {

// Runs the service ServiceType (its display name ServiceName) and answers
// the process's exit code. In this order: SIGPIPE ignored; the command
// line kept; the installation folder from --installdir, else the
// program's folder; the help, the version and the refusal of a second
// instance (CheckDaemonAlreadyRunning); the refusal of a folder that holds
// no installation (CheckInstallationFolder: the reason on standard error,
// exit code 1, nothing made in the folder); the detach unless --nodaemon;
// the server process start; MakeForm, which builds the service's main
// object with the daemon application (ServiceApplication().CreateForm);
// an exception from it is written to standard error and ends the process
// with 1; then the main loop until SIGTERM, SIGINT or SIGQUIT, and the
// end. In the foreground the last line on standard error is
// "<program>: <service> service stopped (SIGTERM)" (the signal that ended
// it).
int RunServiceProgram(int argc, char** argv, TServiceType serviceType, std::string_view serviceName,
                      const std::function<void()>& makeForm);

}  // namespace corvane
