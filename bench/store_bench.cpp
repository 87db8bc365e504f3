// The domain store's hot paths: a domain found by name among 10,000, a
// domain record served from the domain cache (one hash lookup and one file
// status call), and mailbox totals answered by a fresh size.dat.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "store/CacheUnit.h"
#include "store/DomainUnit.h"

namespace {

using namespace corvane;

constexpr int kDomains = 10000;

// A temporary installation with config/ and mail/, removed at the end.
class BenchInstallation {
  public:
    BenchInstallation() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl + "/";
        std::filesystem::create_directories(root_ + "config");
        std::filesystem::create_directories(root_ + "mail");
        CreateGlobalLocks(true);
        TServerPaths paths;
        paths.InstallFolder = root_;
        paths.ConfigFolder = root_ + "config/";
        SetServerPaths(paths);
        MailServer().C_System_Storage_Dir_MailPath = root_ + "mail/";
        MailServer().Config.DomainListConverted = 1;
        MailServer().DomainCount = 0;
        LoadDomainList();
    }
    ~BenchInstallation() {
        ReleaseAccountAndDomainCaches();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& Root() const { return root_; }

  private:
    std::string root_;
};

void BM_FindDomainIndex(benchmark::State& state) {
    BenchInstallation inst;
    for (int i = 0; i < kDomains; ++i) AddDomainToTable("domain" + std::to_string(i) + ".example", 1);
    const std::string name = "domain7777.example";
    for (auto _ : state) benchmark::DoNotOptimize(FindDomainIndex(name, true));
}
BENCHMARK(BM_FindDomainIndex);

void BM_LoadDomainConfigFromCache(benchmark::State& state) {
    BenchInstallation inst;
    MailServer().C_Accounts_Global_Accounts_DisableCache = 0;
    MailServer().C_Accounts_Global_Accounts_DomainCache = 100;
    InitDomainCache();
    AddDomainToTable("example.com", 1);
    TDomainConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    SaveDomainConfig(config, 0, true, "");
    // An old file, so that the first load is cached for good.
    std::filesystem::last_write_time(inst.Root() + "config/example.com/domain.cfg",
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(1));
    LoadDomainConfig("example.com", config);
    for (auto _ : state) benchmark::DoNotOptimize(LoadDomainConfig("example.com", config));
}
BENCHMARK(BM_LoadDomainConfigFromCache);

void BM_FolderTotalsFromFreshCache(benchmark::State& state) {
    BenchInstallation inst;
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctDirect;
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheExpire = 1800;
    const std::string folder = inst.Root() + "mail/example.com/";
    std::filesystem::create_directories(folder);
    WriteFolderSizeCache(folder, 123456789, 4321);
    for (auto _ : state) {
        std::int64_t size = 0;
        std::int64_t count = 0;
        GetFolderTotals(folder, size, count, false);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_FolderTotalsFromFreshCache);

}  // namespace
