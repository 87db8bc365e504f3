// The daily maintenance walk over every account of a store in files: 10,000
// and 100,000 accounts in ten domains, one in a hundred with the old-mail
// options (an empty mailbox folder) and one in a hundred with a validity
// date in the future, as the day's work finds them. Beside it, in the same
// run, its anchor: one plain pass that reads every account record of the
// same store (FindFirstAccount / FindNextAccount, no work). The time per
// account is the counter "per_account" (seconds); both must stay flat from
// 10,000 to 100,000, the walk's a small multiple of the anchor's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "core/MailServerRecord.h"
#include "smtp/SMTPNewDay.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/CacheUnit.h"
#include "store/DomainUnit.h"

namespace {

using namespace corvane;

constexpr int kDomains = 10;

// An installation of Accounts users spread over kDomains domains.
class WalkInstallation : public bench::BenchInstallation {
  public:
    explicit WalkInstallation(int accounts) {
        TMailServer& m = MailServer();
        m.Config.DomainListConverted = 1;
        m.DomainCount = 0;
        m.C_Accounts_Policies_Pass_Encrypt = 1;
        m.C_Accounts_Global_Accounts_DisableCache = 1;
        LoadDomainList();
        const double future = Now() + 400;
        for (int d = 0; d < kDomains; ++d) {
            const std::string domain = "domain" + std::to_string(d) + ".example";
            AddDomainToTable(domain, 1);
            std::vector<TUserSetting> records(static_cast<std::size_t>(accounts / kDomains));
            for (std::size_t i = 0; i < records.size(); ++i) {
                TUserSetting& s = records[i];
                const std::string alias = "user" + std::to_string(i);
                s.Aliases = alias;
                s.NameComment = "User " + std::to_string(i);
                s.Variant.User.Mailbox = alias;
                s.Variant.User.Password = "pw" + std::to_string(i);
                s.Variant.User.Protocols = atIMAPPOP3;
                s.Variant.User.MailboxPath = domain + "/" + alias + "/";
                if (i % 100 == 1) {
                    s.Variant.User.DeleteOlder = 1;
                    s.Variant.User.DeleteOlderDays = 30;
                    s.Variant.User.ForwardOlder = 1;
                    s.Variant.User.ForwardOlderDays = 7;
                    s.Variant.User.ForwardOlderTo = "keep@example.org";
                    std::filesystem::create_directories(Root() + "mail/" + domain + "/" + alias +
                                                        "/inbox");
                }
                if (i % 100 == 2) {
                    s.Variant.User.ExpiryOn = 1;
                    s.Variant.User.ExpiryDate = future;
                }
            }
            if (!WriteAccountFile(domain, records)) std::abort();
        }
    }
    ~WalkInstallation() { ReleaseAccountAndDomainCaches(); }
};

void PerAccount(benchmark::State& state, int accounts) {
    state.counters["per_account"] = benchmark::Counter(
        accounts, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The day's account walk (DailyAccountMaintenance) over the store.
void BM_DailyAccountWalk(benchmark::State& state) {
    const int accounts = static_cast<int>(state.range(0));
    WalkInstallation inst(accounts);
    for (auto _ : state) {
        TSMTPNewDayWork work;
        work.StartTime = Now();
        work.DailyAccountMaintenance();
        if (work.Counts.AccountsVisited != accounts) state.SkipWithError("accounts missing");
    }
    PerAccount(state, accounts);
}
BENCHMARK(BM_DailyAccountWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Anchor: every record of the same store read once, with no work.
void BM_PlainRecordPass(benchmark::State& state) {
    const int accounts = static_cast<int>(state.range(0));
    WalkInstallation inst(accounts);
    for (auto _ : state) {
        int read = 0;
        for (int d = 0; d < kDomains; ++d) {
            TUserInfo info;
            if (!FindFirstAccount(GetDomainName(d), info)) state.SkipWithError("cannot start");
            while (!FindNextAccount(info)) ++read;
            FindCloseAccount(info);
        }
        if (read != accounts) state.SkipWithError("records missing");
    }
    PerAccount(state, accounts);
}
BENCHMARK(BM_PlainRecordPass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
