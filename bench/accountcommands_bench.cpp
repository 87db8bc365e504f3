// mailadm's account commands run in this process (one TMailAdm run per
// command, as a batch of commands does) on an installation of its own that
// keeps its accounts in files: N create commands one after another, the
// same N commands as one batch file, one import of an N-line CSV file, and
// the export of the N accounts. The
// counter per_account is the time of one account.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/MailAdm.h"
#include "startup/ServerStartup.h"

namespace {

using corvane::TMailAdm;

// An installation of its own with a host name and the domain bench.test,
// removed at the end.
class BenchInstallation {
  public:
    BenchInstallation() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "corvane-accbench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
        std::filesystem::create_directories(path_ + "/config");
        std::ofstream(path_ + "/config/settings.cfg").close();
        ok_ = Run({"modify", "system", "c_mail_smtp_general_hostname", "mail.example.test"}) == 0;
        // The import adds the domain of its first line.
        const std::string seed = path_ + "/seed.csv";
        std::ofstream(seed) << "seed@bench.test\n";
        ok_ = ok_ && Run({"import", "account", seed}) == 0 &&
              Run({"delete", "account", "seed@bench.test"}) == 0;
    }
    ~BenchInstallation() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    bool Ok() const { return ok_; }
    const std::string& Path() const { return path_; }

    // One quiet mailadm run of Words on the installation; its exit code.
    // Out, when given, receives the output.
    int Run(const std::vector<std::string>& words, std::string* out = nullptr) const {
        std::vector<std::string> args{"mailadm", "-q", "-p", path_};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream output;
        std::istringstream input;
        TMailAdm program(output, input);
        const int code = program.Run(static_cast<int>(argv.size()), argv.data());
        if (out) *out = output.str();
        return code;
    }

  private:
    std::string path_;
    bool ok_ = false;
};

std::string Address(std::int64_t i) {
    return "user" + std::to_string(i) + "@bench.test";
}

void SetPerAccount(benchmark::State& state, std::int64_t accounts) {
    state.counters["per_account"] = benchmark::Counter(
        static_cast<double>(accounts),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// N create commands, each its own run with its interface start and stop.
void BM_MailAdmCreateAccounts(benchmark::State& state) {
    corvane::InitAdministrationProcess();
    const std::int64_t n = state.range(0);
    // One iteration: the accounts of a second would meet those of the first.
    const BenchInstallation inst;
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    for (auto _ : state) {
        for (std::int64_t i = 0; i < n; ++i) {
            if (inst.Run({"create", "account", Address(i), "u_name", "Bench User", "u_password",
                          "Bench-Pass-1"}) != 0) {
                state.SkipWithError("a create failed");
                break;
            }
        }
    }
    SetPerAccount(state, n);
}
BENCHMARK(BM_MailAdmCreateAccounts)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

// One import of an N-line file, then one export of the N accounts.
void BM_MailAdmImportThenExport(benchmark::State& state) {
    corvane::InitAdministrationProcess();
    const std::int64_t n = state.range(0);
    double importSeconds = 0;
    double exportSeconds = 0;
    const BenchInstallation inst;
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    const std::string file = inst.Path() + "/accounts.csv";
    {
        std::ofstream csv(file);
        for (std::int64_t i = 0; i < n; ++i)
            csv << Address(i) << ",Bench User,Bench-Pass-1,\"sales, north\"\n";
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (inst.Run({"import", "account", file, "u_name", "u_password", "u_comment"}) != 0)
            state.SkipWithError("the import failed");
        const auto imported = std::chrono::steady_clock::now();
        std::string out;
        if (inst.Run({"export", "account", "*@bench.test", "u_name", "u_password", "u_comment"},
                     &out) != 0 ||
            std::count(out.begin(), out.end(), '\n') != n)
            state.SkipWithError("the export did not list every account");
        const auto exported = std::chrono::steady_clock::now();
        importSeconds += std::chrono::duration<double>(imported - start).count();
        exportSeconds += std::chrono::duration<double>(exported - imported).count();
    }
    SetPerAccount(state, n);
    const double runs = static_cast<double>(state.iterations());
    state.counters["import_per_account"] = importSeconds / runs / static_cast<double>(n);
    state.counters["export_per_account"] = exportSeconds / runs / static_cast<double>(n);
}
BENCHMARK(BM_MailAdmImportThenExport)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One batch file of N create commands, run by one mailadm process (the
// interface starts and stops once for the whole file).
void BM_MailAdmBatchOfCreates(benchmark::State& state) {
    corvane::InitAdministrationProcess();
    const std::int64_t n = state.range(0);
    const BenchInstallation inst;
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    const std::string file = inst.Path() + "/creates.txt";
    {
        std::ofstream batch(file);
        for (std::int64_t i = 0; i < n; ++i)
            batch << "create account " << Address(i)
                  << " u_name \"Bench User\" u_password Bench-Pass-1\n";
    }
    for (auto _ : state) {
        if (inst.Run({"file", "batch", file}) != 0) state.SkipWithError("a create failed");
    }
    SetPerAccount(state, n);
}
BENCHMARK(BM_MailAdmBatchOfCreates)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
