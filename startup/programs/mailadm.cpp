// mailadm: the command-line administration program of the server.
#include <unistd.h>

#include <iostream>

#include "cli/MailAdm.h"
#include "platform/os/OSLayer.h"
#include "startup/ServerStartup.h"

int main(int argc, char** argv) {
    corvane::SetCommandLineArgs(argc, argv);
    corvane::InitAdministrationProcess();
    std::int32_t exitCode = 0;
    {
        // Prompts and diagnostics go to standard error: standard output
        // carries the data lines.
        corvane::TMailAdm program(std::cout, std::cin, ::isatty(STDIN_FILENO) == 1, &std::cerr);
        exitCode = program.Run(argc, argv);
    }
    std::cout.flush();
    corvane::DoneAdministrationProcess();
    return exitCode;
}
