// The account object on a file-store installation: New and Save of 1,000,
// 10,000 and 100,000 accounts into one domain (every add checks its aliases
// against the domain's records; items_per_second stays flat when the cost
// of one add does not grow with the domain), and a filtered FindNext walk
// over them (the filter routine passes one account in ten).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "admin/AccountObject.h"
#include "bench/BenchInstallation.h"
#include "config/APIConfiguration.h"
#include "config/AccountOperations.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace {

using namespace corvane;

// The benchmark installation with one domain, the interface started on it.
class AccountInstallation : public bench::BenchInstallation {
  public:
    // The order matters: the settings are assigned first, SaveSettings writes them, and only then
    // does InitAPIConfiguration start on the same root. A failure of either step aborts the
    // process, so no benchmark runs on a half-built installation.
    AccountInstallation() {
        TMailServer& s = MailServer();
        s.C_System_Storage_Dir_LogPath = Root() + "logs/";
        s.Config.C_System_Storage_Accounts_StorageMode = dbStandard;
        s.C_Accounts_Global_Accounts_DirectoryCacheDisable = dctDirect;
        s.Config.DomainListConverted = 1;
        s.C_Mail_SMTP_General_HostName = "mail.bench.test";
        if (!SaveSettings(true, false, "bench")) std::abort();
        const std::int32_t code = InitAPIConfiguration(Root());
        if (code != 0) {
            std::fprintf(stderr, "the interface does not start on %s: %d\n", Root().c_str(), code);
            std::abort();
        }
        // These two are set after the start, on the live record, so they are not part of what
        // SaveSettings wrote above.
        MailServer().Config.C_Accounts_Policies_Pass_Enable = 0;
        MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
        AddDomainToTable("bench.test", 1);
        TDomainConfig config;
        std::memset(static_cast<void*>(&config), 0, sizeof config);
        SaveDomainConfig(config, 0, true, "");
    }
    // A derived destructor runs before its base's, so the interface is reset while the
    // BenchInstallation part still exists.
    ~AccountInstallation() { ResetAPIConfiguration(); }
};

// Needs a live AccountInstallation, since the addresses are in its domain bench.test. One object
// serves all accounts: New begins the next one, the properties are filled in, and Save stores it.
// A count of 1000 gives user0 to user999.
void AddAccounts(std::int64_t count) {
    auto object = TAutoObject::Create<TAccountObject>();
    for (std::int64_t i = 0; i < count; ++i) {
        object->New("user" + std::to_string(i) + "@bench.test");
        object->SetProperty(TVariant("U_Name"), TVariant("User " + std::to_string(i)));
        object->SetProperty(TVariant("U_Password"), TVariant("pw-" + std::to_string(i)));
        // A failed Save ends the process instead of being skipped, because the callers report
        // count accounts per iteration.
        if (!object->Save()) {
            std::fprintf(stderr, "account %lld not saved: %d\n", static_cast<long long>(i),
                         object->LastError);
            std::abort();
        }
    }
}

// The installation is built and torn down inside the timed loop, so both are part of the measured
// time, and each iteration adds its accounts to a new installation.
void BM_NewAndSave(benchmark::State& state) {
    for (auto _ : state) {
        AccountInstallation inst;
        AddAccounts(state.range(0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NewAndSave)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The accounts are added once, before the loop, so only the walks are timed.
void BM_FilteredWalk(benchmark::State& state) {
    AccountInstallation inst;
    AddAccounts(state.range(0));
    AccountFilterRoutineHook().Set([](const TUserInfo& info) {
        // The empty check must come first, as back() on an empty string is undefined. Of 1000
        // accounts, user7, user17 and so on up to user997 pass, which makes 100.
        const std::string alias = info.Setting.Aliases.str();
        return !alias.empty() && alias.back() == '7';
    });
    auto object = TAutoObject::Create<TAccountObject>();
    std::int64_t found = 0;
    for (auto _ : state) {
        if (!object->FindInitQuery("bench.test", "U_Alias like '%7'")) std::abort();
        while (object->FindNext()) ++found;
        object->FindDone();
    }
    // The hook is reached through a function and outlives this call, so it is cleared here to keep
    // the filter out of later benchmarks.
    AccountFilterRoutineHook().Reset();
    benchmark::DoNotOptimize(found);
    // Counts the accounts in the domain, not the matches: 1000 per iteration although the filter
    // passes 100.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilteredWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
