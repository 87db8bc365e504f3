// The mail queue's hot spots: message ids per second (each message, queue
// file and generated message takes one), and putting 10,000 items into the
// incoming queue. Beside them, in the same run, their anchors: the bare
// clock read and text formatting an id needs, and writing the same bytes as
// plain files (create, write, rename; once without and once with the flush
// to disk that the queue's record file gets).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench/BenchInstallation.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/QueueItemBlock.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/codec/BufferPacking.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr int kItems = 10000;

// The benchmark installation with the host name and the derived settings
// (the queue folders among them), its incoming queue folder made.
class QueueFolder : public bench::BenchInstallation {
  public:
    QueueFolder() {
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        fs::create_directories(IncomingQueuePath());
    }
    // Empties the queue folder (outside the timed part).
    void Clear() const {
        std::error_code ec;
        fs::remove_all(IncomingQueuePath(), ec);
        fs::create_directories(IncomingQueuePath(), ec);
    }
};

// A message of a few kilobytes, as a session writes it.
std::string MessageText() {
    std::string text =
        "Received: from helo.example.org ([192.0.2.7])\r\n"
        "        by mail.example.com (Corvane) with ESMTP id MIK89007\r\n"
        "        for <jane@example.com>; Thu, 04 Mar 2010 06:06:07 +0100\r\n"
        "From: John <john@example.org>\r\nTo: jane@example.com\r\nSubject: Report\r\n\r\n";
    while (text.size() < 4000) text += "A line of the message body, as any mail has many.\r\n";
    return text;
}

// A record as the SMTP session leaves it for the queue.
TSMTPConnection Record(const std::string& file) {
    TSMTPConnection conn;
    conn.FileName = file;
    conn.State = TSMTPState::stDataDone;
    conn.MailFrom = "<john@example.org>";
    conn.Host = "helo.example.org";
    conn.ClientIP = "192.0.2.7";
    conn.ESMTP = true;
    conn.MessageID = "MIK89007";
    conn.MessageSize = 4000;
    LoadRecipientList(conn, "jane@example.com;joe@example.com;");
    SetRecipientAttr(conn, 0, saNotify, "SUCCESS,FAILURE");
    return conn;
}

void BM_MakeMessageFileName(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MakeMessageFileName());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeMessageFileName);
BENCHMARK(BM_MakeMessageFileName)->Threads(8)->UseRealTime();

// Anchor: the clock read, the broken-down UTC time and eight characters of
// text that an id needs at the least.
void BM_MakeMessageFileName_Anchor(benchmark::State& state) {
    for (auto _ : state) {
        timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        tm t;
        ::gmtime_r(&ts.tv_sec, &t);
        char id[32];
        std::snprintf(id, sizeof id, "%c%c%c%05ld", 'A' + (t.tm_year + t.tm_mday) % 26,
                      'A' + (t.tm_mon + t.tm_hour) % 26, 'A' + (t.tm_mday + t.tm_min) % 26,
                      (ts.tv_nsec / 1000000) * 100 + t.tm_sec);
        benchmark::DoNotOptimize(id);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeMessageFileName_Anchor);

// 10,000 items into the incoming queue, each message copied from one file.
void BM_Enqueue10000(benchmark::State& state) {
    QueueFolder folder;
    const std::string source = folder.Root() + "message.tmp";
    FILE* f = std::fopen(source.c_str(), "wb");
    const std::string text = MessageText();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    for (auto _ : state) {
        state.PauseTiming();
        folder.Clear();
        state.ResumeTiming();
        for (int i = 0; i < kItems; ++i) {
            TSMTPConnection conn = Record(source);
            if (!EnqueueIncomingMessage(conn, true, false)) state.SkipWithError("enqueue failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Enqueue10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Anchor: the same bytes (the record file's text and the message) written
// as two plain files each created, written and renamed into place, with or
// without the flush to disk.
void PlainFiles(benchmark::State& state, bool flush) {
    QueueFolder folder;
    const std::string message = MessageText();
    TSMTPConnection conn = Record("message.tmp");
    const std::string block = WriteConnectionBlock(conn);
    const std::string record =
        PackBuffer(block.data(), static_cast<std::int32_t>(block.size()), zcLevel2) +
        "\r\n192.0.2.7\r\njane@example.com;joe@example.com;\r\n"
        "SUCCESS%2CFAILURE,,0;\r\n\r\n";
    const std::string dir = IncomingQueuePath();
    const auto put = [&](const std::string& name, const std::string& bytes) {
        const std::string temp = name + ".part";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        if (flush) ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), name.c_str());
    };
    for (auto _ : state) {
        state.PauseTiming();
        folder.Clear();
        state.ResumeTiming();
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < kItems; ++i) {
            const std::string base = dir + std::to_string(i);
            put(base + ".dat", record);
            if (flush) ::fsync(dirFd);
            put(base + ".tmp", message);
        }
        ::close(dirFd);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Enqueue10000_Anchor_PlainFiles(benchmark::State& state) {
    PlainFiles(state, false);
}
BENCHMARK(BM_Enqueue10000_Anchor_PlainFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_Enqueue10000_Anchor_PlainFilesFlushed(benchmark::State& state) {
    PlainFiles(state, true);
}
BENCHMARK(BM_Enqueue10000_Anchor_PlainFilesFlushed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
