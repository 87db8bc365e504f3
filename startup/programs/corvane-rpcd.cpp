// corvane-rpcd: serves remote administration over XML-RPC (see
// startup/RpcDaemon.h) until SIGINT, SIGTERM or SIGHUP.
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/os/OSLayer.h"
#include "startup/RpcDaemon.h"
#include "startup/ServerStartup.h"

int main(int argc, char** argv) {
    // The stop signals are taken by sigwait alone: blocked before any
    // thread starts, so that every thread inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    corvane::TRpcDaemonOptions options;
    std::string error;
    if (!corvane::ParseRpcDaemonArgs(std::vector<std::string>(argv + 1, argv + argc), options,
                                     error)) {
        std::cerr << "corvane-rpcd: " << error << "\n" << corvane::RpcDaemonUsage();
        return 2;
    }
    if (options.Help) {
        std::cout << corvane::RpcDaemonUsage();
        return 0;
    }
    corvane::SetCommandLineArgs(argc, argv);
    corvane::InitAdministrationProcess();
    const int exitCode = corvane::RunRpcDaemon(options, std::cout, std::cerr, [&] {
        int received = 0;
        sigwait(&stops, &received);
    });
    corvane::DoneAdministrationProcess();
    return exitCode;
}
