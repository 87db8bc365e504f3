// The one-pass body scan of the content filters: a 10 MB message (a
// base64 text part, a quoted-printable HTML part and a long plain part)
// tested against 50 body conditions, none of which matches, so every line
// meets every key. Beside it, as the anchor, one plain line-by-line read of
// the same file with the same text reader, and one read in 64 KiB blocks:
// what reading the message costs without any matching.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/queue/SMTPConnection.h"
#include "net/pcre/PCREBinding.h"
#include "platform/codec/Base64.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"

namespace {

using namespace corvane;

constexpr std::size_t kMessageBytes = 10 * 1024 * 1024;

class BenchMessage {
  public:
    BenchMessage() {
        char pattern[] = "/tmp/corvane-cf-bench-XXXXXX";
        if (::mkdtemp(pattern)) dir_ = pattern;
        file_ = dir_ + "/message.tmp";
        std::ofstream out(file_, std::ios::binary);
        out << "From: a@x.test\r\nTo: b@x.test\r\nSubject: bench\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\nPreamble\r\n";
        const std::string sentence =
            "The quarterly report covers sales, costs and the outlook for the next year. ";
        std::string text;
        while (text.size() < kMessageBytes / 3) text += sentence;
        out << "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n";
        const std::string encoded = Base64Encode(text);
        for (std::size_t i = 0; i < encoded.size(); i += 76) out << encoded.substr(i, 76) << "\r\n";
        out << "--b1\r\nContent-Type: text/html; charset=utf-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        for (std::size_t n = 0; n < kMessageBytes / 3; n += 80)
            out << "<p>The quarterly <b>report</b> covers sales and costs for the year.</p>=\r\n";
        out << "--b1\r\nContent-Type: text/plain\r\n\r\n";
        for (std::size_t n = 0; n < kMessageBytes / 3; n += sentence.size() + 2)
            out << sentence << "\r\n";
        out << "--b1--\r\n";
        out.close();
        bytes_ = std::filesystem::file_size(file_);

        const char* words[] = {"viagra",   "casino",  "lottery", "winner", "bitcoin",
                               "password", "invoice", "urgent",  "prize",  "unsubscribe"};
        for (int i = 0; i < 50; ++i) {
            TContentFilterCondition c;
            c.Expression = sreHeader;
            c.HeaderType = i % 2 ? htBody : htBodyA;
            const std::string word = std::string(words[i % 10]) + std::to_string(i);
            switch (i % 5) {
                case 0:
                    c.ContainType = ctContain;
                    break;
                case 1:
                    c.ContainType = ctContain;
                    c.CaseFlags = cfWholeWord;
                    break;
                case 2:
                    c.ContainType = ctContainList;
                    break;
                case 3:
                    c.ContainType = ctRegEx;
                    break;
                default:
                    c.ContainType = ctContain;
                    c.CaseFlags = cfStripHtml;
                    break;
            }
            c.Contain = c.ContainType == ctRegEx         ? word + "\\s+\\d+"
                        : c.ContainType == ctContainList ? word + ";" + word + "x;" + word + "y"
                                                         : word;
            conditions_.push_back(c);
        }
    }
    ~BenchMessage() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    const std::string& File() const { return file_; }
    std::size_t Bytes() const { return bytes_; }
    const TContentFilterConditions& Conditions() const { return conditions_; }

  private:
    std::string dir_, file_;
    std::size_t bytes_ = 0;
    TContentFilterConditions conditions_;
};

BenchMessage& Message() {
    static BenchMessage message;
    return message;
}

void BM_ScanWith50BodyConditions(benchmark::State& state) {
    if (!LoadPCRE()) {
        state.SkipWithError("no PCRE library");
        return;
    }
    BenchMessage& m = Message();
    TSMTPConnection conn;
    conn.FileName = m.File();
    for (auto _ : state) {
        TContentFilterRecord record;
        record.Conditions = &m.Conditions();
        PrepareContentFilterRecord(conn, record);
        benchmark::DoNotOptimize(record.Keys);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.Bytes()));
}
BENCHMARK(BM_ScanWith50BodyConditions)->Unit(benchmark::kMillisecond);

// Anchor: the same file read line by line with the scan's text reader.
void BM_Anchor_PlainLineRead(benchmark::State& state) {
    BenchMessage& m = Message();
    for (auto _ : state) {
        TTextFile f;
        AssignTextFileName(f, m.File());
        if (!f.Reset()) {
            state.SkipWithError("cannot open the message");
            return;
        }
        std::string line;
        std::size_t total = 0;
        while (f.ReadLine(line, 65536)) total += line.size();
        f.Close();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.Bytes()));
}
BENCHMARK(BM_Anchor_PlainLineRead)->Unit(benchmark::kMillisecond);

// Anchor: the same file read in 64 KiB blocks.
void BM_Anchor_BlockRead(benchmark::State& state) {
    BenchMessage& m = Message();
    std::string buffer(65536, '\0');
    for (auto _ : state) {
        std::FILE* f = std::fopen(m.File().c_str(), "rb");
        if (f == nullptr) {
            state.SkipWithError("cannot open the message");
            return;
        }
        std::size_t total = 0;
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.Bytes()));
}
BENCHMARK(BM_Anchor_BlockRead)->Unit(benchmark::kMillisecond);

}  // namespace
