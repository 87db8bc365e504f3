// Groupware logins in process: "loginuser" of an account that has its
// owner row already, by password and by CRAM-MD5, each beside the account
// store's log-in check (AuthenticateAccount) of the same account and
// response in the same run. The difference is what the groupware adds: the
// access checks, the owner lookup in its SQLite store and the session.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/BenchGroupwareStore.h"
#include "core/MailServerRecord.h"
#include "crypto/hash/StringDigests.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "store/AuthUnit.h"
#include "store/CacheUnit.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/BuildPaths.h"

namespace {

using namespace corvane;

constexpr const char* kAddress = "user@bench.test";
constexpr const char* kPassword = "Bench-pass1";
constexpr const char* kChallenge = "<4711.1700000000@bench.test>";

// The installation with the account and the groupware store, made once.
struct LoginSite {
    testing::TestInstallation inst;
    bool ok = false;

    LoginSite() {
        bench::AddBenchUser(inst, kPassword);

        ok = bench::MakeGroupwareStore(inst.Root());
        // The oldest sessions make room for new ones, so a long run keeps
        // its memory.
        CreateGWSessionTable(0, 4096);
        // The first login makes the owner row; the timed ones find it.
        const std::string id = GWLoginUser(kAddress, kPassword, "bench", "", nullptr);
        ok = ok && !id.empty();
    }
};

LoginSite& Site() {
    return bench::BenchSiteOnce<LoginSite>();
}

std::string Response(TAuthenticationType method) {
    return method == gmCRAMMD5 ? CalcHMACMD5(kPassword, kChallenge) : std::string(kPassword);
}

void BM_GroupwareLogin(benchmark::State& state) {
    const auto method = static_cast<TAuthenticationType>(state.range(0));
    if (!Site().ok) {
        state.SkipWithError("the groupware store could not be made");
        return;
    }
    const std::string response = Response(method);
    const std::string how = method == gmCRAMMD5 ? std::string("CRAM-MD5|") + kChallenge : "";
    for (auto _ : state) {
        const std::string id = GWLoginUser(kAddress, response, "bench", how, nullptr);
        if (id.empty()) {
            state.SkipWithError("the login was refused");
            break;
        }
        benchmark::DoNotOptimize(id.data());
    }
    state.counters["logins/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(method == gmCRAMMD5 ? "loginuser CRAM-MD5" : "loginuser PASS");
}
BENCHMARK(BM_GroupwareLogin)->Arg(gmPASS)->Arg(gmCRAMMD5)->Unit(benchmark::kMicrosecond);

// The anchor: the account store's log-in check alone.
void BM_AuthenticateAccount(benchmark::State& state) {
    const auto method = static_cast<TAuthenticationType>(state.range(0));
    if (!Site().ok) {
        state.SkipWithError("the groupware store could not be made");
        return;
    }
    const std::string response = Response(method);
    const std::string challenge = method == gmCRAMMD5 ? kChallenge : "";
    for (auto _ : state) {
        TUserSetting setting;
        std::string domain;
        if (!AuthenticateAccount(method, kAddress, response, challenge, setting, domain, {}, false,
                                 true, true, nullptr, "127.0.0.1")) {
            state.SkipWithError("the log-in was refused");
            break;
        }
        benchmark::DoNotOptimize(setting);
    }
    state.counters["logins/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(method == gmCRAMMD5 ? "anchor, AuthenticateAccount CRAM-MD5"
                                       : "anchor, AuthenticateAccount PASS");
}
BENCHMARK(BM_AuthenticateAccount)->Arg(gmPASS)->Arg(gmCRAMMD5)->Unit(benchmark::kMicrosecond);

}  // namespace
