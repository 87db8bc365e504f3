// The IMAP message store on folders of 1,000, 10,000 and 100,000 messages:
// opening the folder (SELECT), the refresh after one message was added,
// and the save after one flag change, each beside its floor on the same
// folder: a plain readdir + stat walk (what any scan of the folder costs)
// and a write + fsync + rename of a file of the index's size (what any
// safe save costs).
//
// The folders live under the temporary directory (TMPDIR); each is made
// once per run with messages of 200 bytes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchInstallation.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/MessageStore.h"

namespace {

using namespace corvane;

struct BenchFolder {
    std::string Path;
    TMailboxInfo Info;
    std::size_t IndexSize = 0;
};

bench::BenchInstallation& Installation() {
    static bench::BenchInstallation installation;
    return installation;
}

// The folder of N messages, made and indexed once.
const BenchFolder& Folder(std::int64_t n) {
    static std::map<std::int64_t, std::unique_ptr<BenchFolder>> folders;
    auto& slot = folders[n];
    if (slot) return *slot;
    slot = std::make_unique<BenchFolder>();
    slot->Path = Installation().Root() + "mail/box" + std::to_string(n) + "/";
    std::filesystem::create_directories(slot->Path);
    const std::string body =
        "Subject: bench\r\nFrom: a@example.com\r\n\r\n" + std::string(158, 'x');
    for (std::int64_t i = 0; i < n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "20261219120000%06lld.imap", static_cast<long long>(i));
        const int fd = ::open((slot->Path + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, body.data(), body.size());
        ::close(fd);
    }
    slot->Info.Specific.FolderDir = slot->Path;
    TMessageStoreObject store;
    store.Open(slot->Info, false, nullptr, nullptr, false);
    store.CloseFolder(slot->Info, false, nullptr, false, false);  // \Recent cleared and saved
    slot->IndexSize = std::filesystem::file_size(slot->Path + "imapindex.dat");
    return *slot;
}

void BM_Open(benchmark::State& state) {
    const BenchFolder& f = Folder(state.range(0));
    for (auto _ : state) {
        TMessageStoreObject store;
        benchmark::DoNotOptimize(store.Open(f.Info, false, nullptr, nullptr, false));
        store.CloseFolder(f.Info, false, nullptr, false, true);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Open)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReaddirStat_Floor(benchmark::State& state) {
    const BenchFolder& f = Folder(state.range(0));
    for (auto _ : state) {
        DIR* dir = ::opendir(f.Path.c_str());
        std::int64_t bytes = 0;
        while (const dirent* e = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0) bytes += st.st_size;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReaddirStat_Floor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RefreshAfterOneNewMessage(benchmark::State& state) {
    const BenchFolder& f = Folder(state.range(0));
    TMessageStoreObject store;
    store.Open(f.Info, false, nullptr, nullptr, false);
    const std::string added = f.Path + "29991231235959000001.imap";
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::FILE* out = std::fopen(added.c_str(), "wb");
            std::fputs("Subject: new\r\n\r\nx\r\n", out);
            std::fclose(out);
        }
        state.ResumeTiming();
        store.Open(f.Info, true, nullptr, nullptr, false);
        state.PauseTiming();
        std::remove(added.c_str());
        store.Open(f.Info, true, nullptr, nullptr, false);
        state.ResumeTiming();
    }
    store.CloseFolder(f.Info, false, nullptr, false, false);
}
BENCHMARK(BM_RefreshAfterOneNewMessage)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_SaveAfterOneFlagChange(benchmark::State& state) {
    const BenchFolder& f = Folder(state.range(0));
    TMessageStoreObject store;
    store.Open(f.Info, false, nullptr, nullptr, false);
    const std::int32_t middle = store.Count() / 2;
    for (auto _ : state) {
        store.Lock(false);
        TMessageStoreItem& item = store.Item(middle);
        item.SetFlags(item.Flags ^ kFlagSeen);
        store.SaveAll();
        store.Unlock();
    }
    store.CloseFolder(f.Info, false, nullptr, false, true);
    state.counters["index_bytes"] = static_cast<double>(f.IndexSize);
}
BENCHMARK(BM_SaveAfterOneFlagChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_WriteFsyncRename_Floor(benchmark::State& state) {
    const BenchFolder& f = Folder(state.range(0));
    const std::string data(f.IndexSize, 'x');
    const std::string temp = f.Path + "floor.tmp";
    const std::string target = f.Path + "floor.dat";
    for (auto _ : state) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, data.data(), data.size());
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), target.c_str());
    }
    state.counters["index_bytes"] = static_cast<double>(f.IndexSize);
}
BENCHMARK(BM_WriteFsyncRename_Floor)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
