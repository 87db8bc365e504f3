// mailadm from process start to exit for one display of two system
// variables on a small installation, beside /bin/true as the floor that
// every process start costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"

extern char** environ;

namespace {

// Runs the program with its output sent to /dev/null; its exit status.
int RunQuietly(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An installation of its own with a host name, removed at the end.
class BenchInstallation : public corvane::bench::MailAdmInstallation {
  public:
    BenchInstallation() {
        RunQuietly({CORVANE_MAILADM, "-q", "-p", Path(), "modify", "system",
                    "c_mail_smtp_general_hostname", "mail.example.test"});
    }
};

void BM_MailAdmDisplaySystem(benchmark::State& state) {
    const BenchInstallation inst;
    const std::vector<std::string> argv{CORVANE_MAILADM, "-p",        inst.Path(),   "display",
                                        "system",        "c_version", "c_configpath"};
    for (auto _ : state) {
        if (RunQuietly(argv) != 0) state.SkipWithError("mailadm failed");
    }
}
BENCHMARK(BM_MailAdmDisplaySystem)->Unit(benchmark::kMillisecond);

void BM_ProcessFloorTrue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(RunQuietly({"/bin/true"}));
}
BENCHMARK(BM_ProcessFloorTrue)->Unit(benchmark::kMillisecond);

}  // namespace
