// Directory synchronisation against a private slapd on loopback:
//  - a domain mirroring 10,000 directory users and 500 groups of 20
//    members each, the first run (every account and member file created)
//    and a run that finds nothing to change, beside ldapsearch of the same
//    entries into /dev/null (the anchor, in the same run);
//  - one mailadm batch of 10,000 account creates with the local directory
//    entries written on every save, and the same batch with the directory
//    switched off, beside ldapadd of the same 10,000 entries from one LDIF
//    file (the anchor).
// per_account is the wall time of one user (one entry for the anchors).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchAccountStore.h"
#include "bench/BenchInstallation.h"
#include "groupware/directory/DirectorySync.h"
#include "groupware/directory/LocalDirectory.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "testsupport/SlapdInstance.h"
#include "testsupport/TempDir.h"

namespace {

using namespace corvane;
using BenchInstallation = corvane::bench::AccountStoreInstallation;

constexpr int kUsers = 10000;
constexpr int kGroups = 500;
constexpr int kMembersPerGroup = 20;
constexpr const char* kUsersBase = "cn=Users,dc=example,dc=com";

std::string UserCN(int i) {
    return "User " + std::to_string(i);
}

// The directory, seeded once per run; nullptr when it could not be made.
const testing::SlapdInstance* Directory() {
    static testing::SlapdInstance* server = [] {
        auto* s = new testing::SlapdInstance(
            false, std::string(testing::kADLikeSchema) + "sizelimit unlimited\n",
            "maxsize 2147483648\ndbnosync\n");
        if (!s->Running()) return s;
        std::string ldif = "dn: " + std::string(kUsersBase) +
                           "\nobjectClass: organizationalRole\ncn: Users\n\n"
                           "dn: ou=local,dc=example,dc=com\nobjectClass: organizationalUnit\n"
                           "ou: local\n\n";
        for (int i = 0; i < kUsers; ++i)
            ldif += "dn: cn=" + UserCN(i) + "," + kUsersBase +
                    "\nobjectClass: user\ncn: " + UserCN(i) + "\nsn: " + std::to_string(i) +
                    "\nmail: " + bench::Address(i) + "\nuserPrincipalName: u" + std::to_string(i) +
                    "@ad.example\n\n";
        for (int g = 0; g < kGroups; ++g) {
            ldif += "dn: cn=Group " + std::to_string(g) + "," + kUsersBase +
                    "\nobjectClass: group\ncn: Group " + std::to_string(g) + "\nmail: group" +
                    std::to_string(g) + "@bench.test\n";
            for (int m = 0; m < kMembersPerGroup; ++m)
                ldif += "member: cn=" + UserCN((g * kMembersPerGroup + m) % kUsers) + "," +
                        kUsersBase + "\n";
            ldif += "\n";
        }
        const testing::ToolResult added = s->Add(ldif);
        if (added.exitCode != 0) {
            std::fprintf(
                stderr, "seeding the directory failed: %s\n",
                added.output.substr(added.output.size() > 2000 ? added.output.size() - 2000 : 0)
                    .c_str());
            delete s;
            return static_cast<testing::SlapdInstance*>(nullptr);
        }
        return s;
    }();
    return server && server->Running() ? server : nullptr;
}

// The directory, or nullptr with the benchmark marked as failed.
const testing::SlapdInstance* DirectoryFor(benchmark::State& state) {
    const testing::SlapdInstance* server = Directory();
    if (!server) state.SkipWithError("slapd could not be started and seeded");
    return server;
}

// The wall seconds Work takes.
double Timed(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TADDomain SyncEntry(const testing::SlapdInstance& server) {
    TADDomain e;
    e.Domain = "bench.test";
    e.Active = true;
    e.Host = server.URL();
    e.User = testing::kSlapdAdmin;
    e.Pass = testing::kSlapdPassword;
    e.DN = kUsersBase;
    return e;
}

void SetPerAccount(benchmark::State& state, double seconds, std::int64_t n) {
    state.counters["per_account"] = seconds / static_cast<double>(state.iterations() * n);
}

// The first run: 10,000 users and 500 groups created.
void BM_ADSyncFirstRun(benchmark::State& state) {
    const testing::SlapdInstance* server = DirectoryFor(state);
    if (!server) return;
    const BenchInstallation inst;
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    double seconds = 0;
    for (auto _ : state) {
        SetADDomains({SyncEntry(*server)});
        seconds += Timed([&] { SyncADDomain(0); });
    }
    TUserSetting s;
    if (!FindAccount(bench::Address(kUsers - 1), s, false) ||
        !FindAccount("group" + std::to_string(kGroups - 1) + "@bench.test", s, false))
        state.SkipWithError("the accounts were not all created");
    SetPerAccount(state, seconds, kUsers);
}
BENCHMARK(BM_ADSyncFirstRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A run over a domain already in line with the directory.
void BM_ADSyncNothingToChange(benchmark::State& state) {
    const testing::SlapdInstance* server = DirectoryFor(state);
    if (!server) return;
    const BenchInstallation inst;
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    SetADDomains({SyncEntry(*server)});
    SyncADDomain(0);
    double seconds = 0;
    for (auto _ : state) {
        seconds += Timed([&] { SyncADDomain(0); });
    }
    SetPerAccount(state, seconds, kUsers);
}
BENCHMARK(BM_ADSyncNothingToChange)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// Anchor: ldapsearch of the same users and groups into /dev/null.
void BM_LDAPSearchAnchor(benchmark::State& state) {
    const testing::SlapdInstance* server = DirectoryFor(state);
    if (!server) return;
    double seconds = 0;
    for (auto _ : state) {
        seconds += Timed([&] {
            for (const char* filter : {"(objectClass=User)", "(objectClass=Group)"})
                if (bench::RunQuietly({"/usr/bin/ldapsearch", "-x", "-LLL", "-H", server->URL(),
                                       "-D", testing::kSlapdAdmin, "-w", testing::kSlapdPassword,
                                       "-b", kUsersBase, filter}) != 0)
                    state.SkipWithError("ldapsearch failed");
        });
    }
    SetPerAccount(state, seconds, kUsers);
}
BENCHMARK(BM_LDAPSearchAnchor)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// One mailadm batch of 10,000 creates; with Directory the local directory
// entries are written below an organisational unit of their own.
void RunBatch(benchmark::State& state, bool directory) {
    const testing::SlapdInstance* server = DirectoryFor(state);
    if (!server) return;
    const BenchInstallation inst;
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    static int unit = 0;
    const std::string base = "ou=batch" + std::to_string(++unit) + ",dc=example,dc=com";
    if (directory &&
        (server->Add("dn: " + base + "\nobjectClass: organizationalUnit\nou: batch" +
                     std::to_string(unit) + "\n")
                 .exitCode != 0 ||
         inst.Run({"modify", "system", "c_accounts_global_ldap_synchronize", "1",
                   "c_accounts_global_ldap_host", server->URL(), "c_accounts_global_ldap_base",
                   base, "c_accounts_global_ldap_user", testing::kSlapdAdmin,
                   "c_accounts_global_ldap_pass", testing::kSlapdPassword}) != 0))
        state.SkipWithError("the directory settings could not be made");
    const std::string file = inst.Path() + "/creates.txt";
    {
        std::ofstream batch(file);
        for (int i = 0; i < kUsers; ++i)
            batch << "create account " << bench::Address(i) << " u_name \"Bench User " << i
                  << "\" u_password Bench-Pass-1\n";
    }
    double seconds = 0;
    for (auto _ : state) {
        seconds += Timed([&] {
            if (inst.Run({"file", "batch", file}) != 0) state.SkipWithError("a create failed");
        });
    }
    if (directory &&
        server->Search(base, "one", "(mail=" + bench::Address(kUsers - 1) + ")", "mail").empty())
        state.SkipWithError("the directory did not get the entries");
    SetPerAccount(state, seconds, kUsers);
}

void BM_MailAdmBatchWithLocalDirectory(benchmark::State& state) {
    RunBatch(state, true);
}
BENCHMARK(BM_MailAdmBatchWithLocalDirectory)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_MailAdmBatchWithoutDirectory(benchmark::State& state) {
    RunBatch(state, false);
}
BENCHMARK(BM_MailAdmBatchWithoutDirectory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Anchor: ldapadd of the same 10,000 entries from one LDIF file.
void BM_LDAPAddAnchor(benchmark::State& state) {
    const testing::SlapdInstance* server = DirectoryFor(state);
    if (!server) return;
    static int unit = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::string base = "ou=anchor" + std::to_string(++unit) + ",dc=example,dc=com";
        std::string ldif = "dn: " + base + "\nobjectClass: organizationalUnit\nou: anchor" +
                           std::to_string(unit) + "\n\n";
        for (int i = 0; i < kUsers; ++i) {
            TUserSetting s;
            s.Aliases = "user" + std::to_string(i);
            s.NameComment = "Bench User " + std::to_string(i);
            ldif += "dn: " +
                    BuildAccountDN(s.Aliases.view(), "bench.test", s.NameComment.view(), base) +
                    "\r\n" + BuildAccountEntry(s, "bench.test") + "\r\n";
        }
        const testing::TempDir dir;
        const std::string path = dir.File("anchor.ldif");
        std::ofstream(path, std::ios::binary) << ldif;
        seconds += Timed([&] {
            if (bench::RunQuietly({"/usr/bin/ldapadd", "-x", "-H", server->URL(), "-D",
                                   testing::kSlapdAdmin, "-w", testing::kSlapdPassword, "-f",
                                   path}) != 0)
                state.SkipWithError("ldapadd failed");
        });
    }
    SetPerAccount(state, seconds, kUsers);
}
BENCHMARK(BM_LDAPAddAnchor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
