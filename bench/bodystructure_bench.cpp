// The IMAP body structure of a 1 MB multipart message (a text and an HTML
// alternative, base64 attachments and an attached message of its own): the
// BODYSTRUCTURE walk, the walk that copies every part into its part file,
// and the byte range of one part on a fresh cache, each beside its anchors
// on the same file: reading the file alone in 64 KB blocks, and reading it
// line by line (the walk's own floor).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchInstallation.h"
#include "core/MailServerRecord.h"
#include "mail/imap/BodyStructure.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"

namespace {

using namespace corvane;

// Whole lines of 76 characters and CRLF are added until the requested size is reached, so the
// result may run over by less than one line: 230000 bytes asked for gives 2949 lines of 78, or
// 230022 bytes. The same seed yields the same text.
std::string Base64Lines(std::size_t bytes, char seed) {
    std::string out;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t k = static_cast<unsigned char>(seed);
    while (out.size() < bytes) {
        // The shift is applied before the mask, so bits 16 to 21 of the generator's state pick an
        // index from 0 to 63. The lowest bits of such a generator repeat after short periods and
        // would give a regular pattern.
        for (int i = 0; i < 76; ++i) out += alphabet[(k = k * 1103515245u + 12345u) >> 16 & 63];
        out += "\r\n";
    }
    return out;
}

struct BenchMessage {
    // Declared first so that it is constructed before, and destroyed after, the members that
    // depend on its directory.
    bench::BenchInstallation Installation;
    std::string Path;
    std::int64_t Size = 0;

    BenchMessage() {
        // The temporary directory is placed inside the benchmark's own installation, which keeps
        // files written there away from any real one.
        MailServer().C_System_Storage_Dir_TempPath = Installation.Root() + "temp/";
        std::filesystem::create_directories(Installation.Root() + "temp/");
        // Opening a stream creates no directories, so mail/ has to come from the installation,
        // while temp/ is made above.
        Path = Installation.Root() + "mail/big.imap";
        std::string m =
            "From: \"Bench Sender\" <sender@example.com>\r\nTo: a@example.org, b@example.org\r\n"
            "Subject: a large message\r\nDate: Sat, 19 Dec 2026 12:00:00 +0000\r\n"
            "Message-ID: <bench@example.com>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"==outer==\"\r\n\r\n"
            "--==outer==\r\nContent-Type: multipart/alternative; boundary=\"==alt==\"\r\n\r\n"
            "--==alt==\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        for (int i = 0; i < 400; ++i) m += "A line of plain text in the body of the message.\r\n";
        m += "\r\n--==alt==\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
        for (int i = 0; i < 400; ++i) m += "<p>A line of HTML text in the body.</p>\r\n";
        m += "\r\n--==alt==--\r\n";
        // The attachments become parts 2 to 5, after the alternative as part 1. Each has its own
        // seed and so different content. The CRLF ending the base64 lines also serves as the line
        // break needed before the next boundary.
        for (int a = 0; a < 4; ++a) {
            m += "--==outer==\r\nContent-Type: application/octet-stream; name=\"file" +
                 std::to_string(a) +
                 ".bin\"\r\nContent-Transfer-Encoding: base64\r\n"
                 "Content-Disposition: attachment; filename=\"file" +
                 std::to_string(a) + ".bin\"\r\n\r\n" + Base64Lines(230000, 'a' + a);
        }
        // This is part 6, and its own multipart gives 6.1, the inner text, and 6.2, the image.
        m += "--==outer==\r\nContent-Type: message/rfc822\r\n\r\n"
             "From: inner@example.net\r\nSubject: inner\r\n"
             "Content-Type: multipart/mixed; boundary=\"==inner==\"\r\n\r\n"
             "--==inner==\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
             "--==inner==\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             Base64Lines(60000, 'z') + "--==inner==--\r\n--==outer==--";
        // The temporary stream is flushed and closed at the end of this statement, before anything
        // reads the file.
        std::ofstream(Path, std::ios::binary) << m;
        Size = static_cast<std::int64_t>(m.size());
    }
};

// The message is written on the first call, ahead of the timing loop, and shared by all the
// benchmarks below.
const BenchMessage& Message() {
    static BenchMessage message;
    return message;
}

void BM_BodyStructure(benchmark::State& state) {
    const BenchMessage& m = Message();
    for (auto _ : state) {
        // A new cache in each iteration makes the call parse the file again instead of finding an
        // earlier result.
        TPartsCache cache;
        bool isMessage = false;
        benchmark::DoNotOptimize(GetMessagePart(cache, m.Path, false, {}, isMessage, true, true));
    }
    // Every benchmark here counts the full file size per iteration, so the rates can be set beside
    // the anchors directly.
    state.SetBytesProcessed(state.iterations() * m.Size);
}
BENCHMARK(BM_BodyStructure)->Unit(benchmark::kMicrosecond);

void BM_AllPartFiles(benchmark::State& state) {
    const BenchMessage& m = Message();
    for (auto _ : state) {
        TPartsCache cache;
        bool isMessage = false;
        benchmark::DoNotOptimize(
            GetMessagePart(cache, m.Path, false, "2", isMessage, false, false));
    }
    state.SetBytesProcessed(state.iterations() * m.Size);
}
BENCHMARK(BM_AllPartFiles)->Unit(benchmark::kMicrosecond);

void BM_OnePartRange(benchmark::State& state) {
    const BenchMessage& m = Message();
    for (auto _ : state) {
        TPartsCache cache;
        TMimePartRange range;
        // Part 6.2 is the image inside the attached message, near the end of the file and one
        // message level down.
        benchmark::DoNotOptimize(GetMessagePartRange(cache, m.Path, "6.2", range));
    }
    state.SetBytesProcessed(state.iterations() * m.Size);
}
BENCHMARK(BM_OnePartRange)->Unit(benchmark::kMicrosecond);

void BM_ReadFile_Anchor(benchmark::State& state) {
    const BenchMessage& m = Message();
    // Allocated once outside the loop, so the anchor times only the opening, reading and closing.
    std::string buffer(65536, '\0');
    for (auto _ : state) {
        const int fd = ::open(m.Path.c_str(), O_RDONLY | O_CLOEXEC);
        std::int64_t total = 0;
        // A result of 0 marks the end of the file and -1 an error; either ends the loop. A file of
        // about 1.02 MB takes 16 full or partial blocks and one more read that returns 0.
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * m.Size);
}
BENCHMARK(BM_ReadFile_Anchor)->Unit(benchmark::kMicrosecond);

void BM_ReadLines_Anchor(benchmark::State& state) {
    const BenchMessage& m = Message();
    for (auto _ : state) {
        TTextFile f;
        AssignTextFileName(f, m.Path);
        f.Reset();
        std::string line;
        // The longest line in the message has 76 characters before its CRLF, so the 65536 limit
        // does not cut any line and the count is of whole lines.
        std::int64_t lines = 0;
        while (f.ReadBoundedLine(line, 65536, true) != TTextFile::TLineRead::End) ++lines;
        f.Close();
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * m.Size);
}
BENCHMARK(BM_ReadLines_Anchor)->Unit(benchmark::kMicrosecond);

}  // namespace
