// The rights check a session runs before each command on a shared folder
// (CheckMailboxRight), over 100 public folders of 100 owners, each owner's
// acl.dat holding 50 identifiers on 6 folders:
//
//   - cold: the session's rights cache never holds the folder asked
//     about, so every check reads and evaluates the owner's acl.dat;
//   - warm: a run of commands on one folder, answered from the cache;
//   - floor: reading the 100 acl.dat files alone, without parsing them.
//
// The files live under the temporary directory (TMPDIR), made once per
// run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/imap/MailboxRights.h"
#include "platform/os/WholeFile.h"
#include "store/DomainUnit.h"

namespace {

using namespace corvane;

constexpr int kFolders = 100;
constexpr int kIdentifiers = 50;

struct TBenchFolders {
    bench::BenchInstallation Installation;
    std::vector<TMailboxInfo> Infos;
    std::vector<std::string> Files;
    TIMAPConnection Session;

    TBenchFolders() {
        for (int owner = 0; owner < kFolders; ++owner) {
            const std::string mailbox =
                Installation.Root() + "mail/x.com/owner" + std::to_string(owner) + "/";
            std::filesystem::create_directories(mailbox + "Shared/Reports");
            std::string text;
            for (int id = 0; id < kIdentifiers; ++id) {
                text += "User " + std::to_string(id) + " <user" + std::to_string(id) + "@x.com>";
                for (const char* key :
                     {".", "inbox", "Shared", "Shared/Reports", "Shared/Archive", "Sent"})
                    text += std::string(",") + key + (id % 2 ? "=lrs" : "=lrswi");
                text += "\r\n";
            }
            text += "anyone,.=l\r\n";
            const std::string file = mailbox + "acl.dat";
            std::FILE* f = std::fopen(file.c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);

            TMailboxInfo info;
            info.General.Kind = PublicSharing;
            info.General.Owner = "owner" + std::to_string(owner) + "@x.com";
            info.General.ShareName = "Public" + std::to_string(owner);
            info.General.OwnerFolder = "Shared";
            info.General.FolderPath = "Reports";
            info.General.IMAPName = info.General.ShareName + "/Reports";
            info.Specific.Kind = PublicSharing;
            info.Specific.OwnerAddress = info.General.Owner;
            info.Specific.OwnerMailbox = mailbox;
            info.Specific.ACLFile = file;
            info.Specific.ShareFolder = "Shared";
            info.Specific.ShareRoot = mailbox + "Shared/";
            info.Specific.FolderDir = mailbox + "Shared/Reports/";
            Infos.push_back(std::move(info));
            Files.push_back(file);
        }
        // The session's user is one of the identifiers, in the middle.
        Session.Account.Kind = aaUser;
        Session.Account.Aliases = "user25";
        AddDomainToTable("x.com", 1);
        Session.Account.DomainIndex = FindDomainIndex("x.com", true) + 1;
        Session.LoginAddress = "user25@x.com";
    }
};

TBenchFolders& Folders() {
    static TBenchFolders folders;
    return folders;
}

void BM_CheckMailboxRight_Cold(benchmark::State& state) {
    TBenchFolders& f = Folders();
    for (auto _ : state) {
        int granted = 0;
        for (const TMailboxInfo& info : f.Infos) {
            f.Session.RightsMailbox.clear();
            granted += CheckMailboxRight(f.Session, raRead, info);
        }
        benchmark::DoNotOptimize(granted);
        if (granted != kFolders) state.SkipWithError("a check was refused");
    }
    state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_CheckMailboxRight_Cold)->Unit(benchmark::kMicrosecond);

void BM_CheckMailboxRight_Warm(benchmark::State& state) {
    TBenchFolders& f = Folders();
    const TMailboxInfo& info = f.Infos[kFolders / 2];
    CheckMailboxRight(f.Session, raRead, info);
    for (auto _ : state) {
        int granted = 0;
        for (int i = 0; i < kFolders; ++i) granted += CheckMailboxRight(f.Session, raRead, info);
        benchmark::DoNotOptimize(granted);
        if (granted != kFolders) state.SkipWithError("a check was refused");
    }
    state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_CheckMailboxRight_Warm)->Unit(benchmark::kMicrosecond);

// The floor: the same 100 acl.dat files read whole, nothing parsed.
void BM_ReadACLFiles_Floor(benchmark::State& state) {
    TBenchFolders& f = Folders();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string& file : f.Files) bytes += LoadFileToString(file).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_ReadACLFiles_Floor)->Unit(benchmark::kMicrosecond);

}  // namespace
