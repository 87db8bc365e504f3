// The MIME part walk and a header edit on a 10 MB message, beside a plain
// read and a plain file copy of the same bytes, so the cost of the walk's
// decoding and of the rewrite is visible as a ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/codec/Base64.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderEditing.h"
#include "platform/mime/MimeBodies.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace {

using namespace corvane;

constexpr std::size_t kMessageSize = 10 * 1024 * 1024;

// A folder of the benchmark's own, removed at exit.
const testing::TempDir& Folder() {
    static const testing::TempDir folder;
    return folder;
}

// A 10 MB quoted-printable text message, and a 10 MB message whose text
// part comes after a large base64 attachment and before an HTML part.
const std::string& TextMessage() {
    static const std::string path = [] {
        std::string body;
        const std::string line =
            "Gr=C3=BC=C3=9Fe aus K=C3=B6ln, this line is long enough to need a soft =\r\n"
            "break and carries some =3D signs and plain words.\r\n";
        while (body.size() < kMessageSize) body += line;
        const std::string p = Folder().File("text.eml");
        testing::WriteRaw(
            p,
            "Received: from relay.example by mx.example\r\nFrom: a@example.com\r\n"
            "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                body);
        return p;
    }();
    return path;
}

const std::string& MixedMessage() {
    static const std::string path = [] {
        std::string data(kMessageSize * 3 / 4, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
        std::string encoded = Base64EncodeLines(data);
        std::string message =
            "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
            "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            encoded +
            "--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nCaf\xE9 text\r\n"
            "--b1\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b1--\r\n";
        const std::string p = Folder().File("mixed.eml");
        testing::WriteRaw(p, message);
        return p;
    }();
    return path;
}

// The text of the whole message File, once per iteration.
void ExtractWholeText(benchmark::State& state, const std::string& file) {
    for (auto _ : state) {
        std::string text;
        std::int32_t counter = 0;
        ExtractMessageText(file, text, 0, counter);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

void BM_ExtractMessageText_QuotedPrintable10MB(benchmark::State& state) {
    ExtractWholeText(state, TextMessage());
}
BENCHMARK(BM_ExtractMessageText_QuotedPrintable10MB)->Unit(benchmark::kMillisecond);

void BM_ExtractMessageText_PastAttachment10MB(benchmark::State& state) {
    ExtractWholeText(state, MixedMessage());
}
BENCHMARK(BM_ExtractMessageText_PastAttachment10MB)->Unit(benchmark::kMillisecond);

// Baseline: reading the same file line by line with the standard library.
void BM_ReadLines_StdBaseline10MB(benchmark::State& state) {
    const std::string& file = TextMessage();
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        std::size_t total = 0;
        while (std::getline(in, line)) total += line.size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadLines_StdBaseline10MB)->Unit(benchmark::kMillisecond);

void BM_AddHeaderToMessageFile10MB(benchmark::State& state) {
    const std::string& file = TextMessage();
    const std::string target = Folder().File("edited.eml");
    for (auto _ : state) {
        std::string newFile;
        AddHeaderToMessageFile(file, "X-Spam-Score: ", "3.5", target, false, newFile);
        benchmark::DoNotOptimize(newFile.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_AddHeaderToMessageFile10MB)->Unit(benchmark::kMillisecond);

void BM_RemoveHeaderFieldByMask10MB(benchmark::State& state) {
    const std::string& file = TextMessage();
    const std::string target = Folder().File("edited.eml");
    for (auto _ : state) {
        std::string newFile;
        RemoveHeaderField(file, "Rec*", target, true, newFile);
        benchmark::DoNotOptimize(newFile.data());
    }
}
BENCHMARK(BM_RemoveHeaderFieldByMask10MB)->Unit(benchmark::kMillisecond);

// Baseline: a plain copy of the same file.
void BM_FileCopy_StdBaseline10MB(benchmark::State& state) {
    const std::string& file = TextMessage();
    const std::string target = Folder().File("copy.eml");
    for (auto _ : state) {
        std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
    }
}
BENCHMARK(BM_FileCopy_StdBaseline10MB)->Unit(benchmark::kMillisecond);

void BM_DecodeMimeWords(benchmark::State& state) {
    const std::string subject =
        "Re: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4sIGVpbiBsw6RuZ2VyZXIgQmV0cmVmZg==?= "
        "=?iso-8859-1?q?Caf=E9_cr=E8me_=E0_la_mode?=";
    for (auto _ : state) benchmark::DoNotOptimize(DecodeMimeWords(subject));
}
BENCHMARK(BM_DecodeMimeWords);

}  // namespace
