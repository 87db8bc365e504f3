// mailadm from process start to exit for one display of two system
// variables on a small installation, beside /bin/true as the floor that
// every process start costs.
#include <benchmark/benchmark.h>
#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"

namespace {

using corvane::bench::RunQuietly;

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
