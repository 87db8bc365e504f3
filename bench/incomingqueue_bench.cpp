// The incoming queue at work: messages per second that 1, 4 and 8 queue
// threads take from the queue and deliver (filters off; every recipient is
// remote, so each message becomes one outgoing queue file), and the time
// to claim the first item with 10,000 waiting. Beside them, in the same
// run, their anchors: the same file work done plainly (read the record,
// copy the message behind a header block, rename, delete the item) on as
// many threads, and one listing of the 10,000-file folder.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchMail.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/MailHooks.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/QueueRecovery.h"
#include "mail/queue/SMTPConnection.h"
#include "testsupport/TestFiles.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr int kThroughputItems = 2000;
constexpr int kWaiting = 10000;

std::string MessageText() {
    std::string text =
        "Received: from helo.example.org ([192.0.2.7])\r\n"
        "        by mail.example.com (Corvane) with ESMTP id MIK89007\r\n"
        "From: John <john@example.org>\r\nTo: joe@example.net\r\nSubject: Report\r\n\r\n";
    while (text.size() < 4000) text += "A line of the message body, as any mail has many.\r\n";
    return text;
}

// The benchmark installation with the mail layer's hooks, the host name
// and the incoming queue on without queue threads.
class Installation : public bench::BenchMailInstallation {
  public:
    Installation() { Use("mail/"); }
    // Points the settings at the mail folder Root + Mail.
    void Use(const std::string& mail) const {
        UseMailFolder(mail);
        MailSettings("mail.example.com");
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_Delivery_UseIncomingQueue = 1;
        s.C_Mail_SMTP_Delivery_IncomingQueueSize = -1;
        std::error_code ec;
        fs::create_directories(IncomingQueuePath(), ec);
        fs::create_directories(OutgoingQueuePath(), ec);
    }
    // Empties the queue folders.
    void Clear() const {
        std::error_code ec;
        for (const std::string& f : {IncomingQueuePath(), OutgoingQueuePath()}) {
            fs::remove_all(f, ec);
            fs::create_directories(f, ec);
        }
    }
    // Empties the queue folders and puts the kThroughputItems items of the
    // thread benchmarks into the incoming queue.
    void Refill() const {
        Clear();
        Fill(kThroughputItems);
    }
    // Puts Count items into the incoming queue (no thread starts).
    void Fill(int count) const {
        const std::string text = MessageText();
        for (int i = 0; i < count; ++i) {
            const std::string file = Root() + "m.eml";
            testing::WriteRaw(file, text);
            TSMTPConnection conn;
            conn.FileName = file;
            conn.State = TSMTPState::stDataDone;
            conn.MailFrom = "<john@example.org>";
            conn.MessageID = "BENCH" + std::to_string(i);
            conn.MessageSize = static_cast<std::int32_t>(text.size());
            LoadRecipientList(conn, "<joe@example.net>;");
            EnqueueIncomingMessage(conn, true, true);
        }
    }
    // Puts Count items into the incoming queue quickly: one enqueued item
    // and plain copies of its two files under other names.
    void FillCopies(int count) const {
        Fill(1);
        const std::string folder = IncomingQueuePath();
        std::string base;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".dat")
                base = e.path().string().substr(0, e.path().string().size() - 4);
        for (int i = 1; i < count; ++i) {
            const std::string copy = folder + "copy" + std::to_string(i);
            fs::copy_file(base + ".dat", copy + ".dat");
            fs::copy_file(base + ".tmp", copy + ".tmp");
        }
    }
};

// The thread counts of the queue benchmarks, 1, 4 and 8: three runs each,
// wall time in milliseconds.
void ThreadCounts(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

// The queue threads empty a queue of 2,000 items; messages per second.
void BM_IncomingQueueThreads(benchmark::State& state) {
    Installation inst;
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        inst.Refill();
        MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = threads;
        state.ResumeTiming();
        for (int i = 0; i < threads; ++i) StartIncomingQueueThread();
        if (!WaitForIncomingQueueThreads(600000)) state.SkipWithError("threads did not end");
        state.PauseTiming();
        MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = -1;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kThroughputItems);
}
BENCHMARK(BM_IncomingQueueThreads)->Apply(ThreadCounts);

// Anchor: per item the file work a delivery needs at the least, on as many
// threads: read the record, write a header line and the message into a new
// file, rename it into place, delete the message and the record.
void BM_IncomingQueueThreads_Anchor_PlainFiles(benchmark::State& state) {
    Installation inst;
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        inst.Refill();
        std::vector<std::string> bases;
        for (const auto& e : fs::directory_iterator(IncomingQueuePath()))
            if (e.path().extension() == ".tmp")
                bases.push_back(e.path().string().substr(0, e.path().string().size() - 4));
        const std::string out = OutgoingQueuePath();
        std::atomic<std::size_t> next{0};
        state.ResumeTiming();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                std::string buffer(65536, '\0');
                for (std::size_t i; (i = next++) < bases.size();) {
                    const std::string& base = bases[i];
                    FILE* rec = std::fopen((base + ".dat").c_str(), "rb");
                    if (rec) {
                        while (std::fread(buffer.data(), 1, buffer.size(), rec) > 0) {
                        }
                        std::fclose(rec);
                    }
                    const std::string target = out + std::to_string(i);
                    FILE* o = std::fopen((target + ".tmw").c_str(), "wb");
                    FILE* m = std::fopen((base + ".tmp").c_str(), "rb");
                    if (o && m) {
                        std::fputs("From: <john@example.org>\r\nTo: <joe@example.net>\r\n", o);
                        for (std::size_t n;
                             (n = std::fread(buffer.data(), 1, buffer.size(), m)) > 0;)
                            std::fwrite(buffer.data(), 1, n, o);
                    }
                    if (m) std::fclose(m);
                    if (o) std::fclose(o);
                    std::rename((target + ".tmw").c_str(), (target + ".tmp").c_str());
                    std::remove((base + ".tmp").c_str());
                    std::remove((base + ".dat").c_str());
                }
            });
        for (std::thread& t : pool) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kThroughputItems);
}
BENCHMARK(BM_IncomingQueueThreads_Anchor_PlainFiles)->Apply(ThreadCounts);

// Two mail folders with 10,000 waiting items each; every iteration claims
// the first item of the other one (so each claim starts on a folder it has
// not listed yet), and gives it back afterwards.
void BM_ClaimFirstOf10000(benchmark::State& state) {
    Installation inst;
    for (const char* mail : {"a/", "b/"}) {
        inst.Use(mail);
        inst.FillCopies(kWaiting);
    }
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inst.Use(turn++ % 2 ? "b/" : "a/");
        std::string message, record;
        state.ResumeTiming();
        if (!ClaimIncomingQueueItem(message, record)) state.SkipWithError("nothing claimed");
        state.PauseTiming();
        std::rename(message.c_str(), (message.substr(0, message.size() - 4) + ".tmp").c_str());
        ReleaseQueueClaim(message);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClaimFirstOf10000)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();

// Claims all 10,000 items one after another: linear in the backlog, not
// quadratic (no rescan of the folder per claim).
void BM_ClaimAll10000(benchmark::State& state) {
    Installation inst;
    inst.Use("c/");
    inst.FillCopies(kWaiting);
    const std::string folder = IncomingQueuePath();
    for (auto _ : state) {
        int claimed = 0;
        std::string message, record;
        // Each claim is ended at once, as a queue thread ends it after its
        // item, so no more than one claim is held at a time.
        while (claimed < kWaiting && ClaimIncomingQueueItem(message, record)) {
            ReleaseQueueClaim(message);
            ++claimed;
        }
        if (claimed != kWaiting) state.SkipWithError("not every item was claimed");
        state.PauseTiming();
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".tm$") {
                const std::string p = e.path().string();
                std::rename(p.c_str(), (p.substr(0, p.size() - 4) + ".tmp").c_str());
            }
        inst.Use("d/");  // the next claim lists the folder afresh
        inst.Use("c/");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWaiting);
}
BENCHMARK(BM_ClaimAll10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Anchor: one listing of a folder of 10,000 items (20,000 files), keeping
// the names that end in ".tmp", and one rename.
void BM_ClaimFirstOf10000_Anchor_Listing(benchmark::State& state) {
    Installation inst;
    inst.Use("a/");
    inst.FillCopies(kWaiting);
    const std::string folder = IncomingQueuePath();
    for (auto _ : state) {
        std::vector<std::string> names;
        DIR* d = ::opendir(folder.c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) names.push_back(n);
        }
        if (d) ::closedir(d);
        const std::string from = folder + names.front();
        const std::string to = from.substr(0, from.size() - 4) + ".tm$";
        std::rename(from.c_str(), to.c_str());
        state.PauseTiming();
        std::rename(to.c_str(), from.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClaimFirstOf10000_Anchor_Listing)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->UseRealTime();

}  // namespace
