// Base64 decoding and charset conversion per megabyte, each beside a plain
// baseline doing the same work in the same run: a table-driven strict
// decoder, and iconv called directly on one buffer.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdlib>

#include <array>
#include <random>
#include <string>

#include "platform/codec/Base64.h"
#include "platform/codec/Charset.h"

namespace {

constexpr size_t kMegabyte = 1 << 20;

std::string RandomBytes(size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

const std::string& MimeText() {
    static const std::string text = corvane::Base64EncodeLines(RandomBytes(kMegabyte));
    return text;
}

// Latin-1 text with a fair share of accented letters.
const std::string& Latin1Text() {
    static const std::string text = [] {
        std::string s;
        const std::string word =
            "Gr\xFC\xDF"
            "e aus K\xF6ln, caf\xE9 cr\xE8me ";
        while (s.size() < kMegabyte) s += word;
        s.resize(kMegabyte);
        return s;
    }();
    return text;
}

// A straightforward decoder: one table, skip what is not in the alphabet.
std::string BaselineDecode(const std::string& text) {
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = table[static_cast<uint8_t>(c)];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits);
        }
    }
    return out;
}

void BM_Base64Decode(benchmark::State& state) {
    const std::string& text = MimeText();
    for (auto _ : state) benchmark::DoNotOptimize(corvane::Base64Decode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode);

void BM_Base64Decode_Baseline(benchmark::State& state) {
    const std::string& text = MimeText();
    for (auto _ : state) benchmark::DoNotOptimize(BaselineDecode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode_Baseline);

void BM_Base64Encode(benchmark::State& state) {
    const std::string data = RandomBytes(kMegabyte);
    for (auto _ : state) benchmark::DoNotOptimize(corvane::Base64Encode(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode);

// 256 MiB encoded without line breaks, beside coreutils base64 -w0 coding
// the same bytes from a file into /dev/null (one run per iteration).
const std::string& BigData() {
    static const std::string data = RandomBytes(256 * kMegabyte);
    return data;
}

void BM_Base64Encode256MiB(benchmark::State& state) {
    const std::string& data = BigData();
    for (auto _ : state) benchmark::DoNotOptimize(corvane::Base64Encode(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode256MiB)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

void BM_Base64Encode256MiB_Coreutils(benchmark::State& state) {
    const std::string& data = BigData();
    char path[] = "/tmp/base64benchXXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    ::close(fd);
    const std::string command = std::string("base64 -w0 ") + path + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("base64 failed");
    ::unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode256MiB_Coreutils)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();

void BM_ConvertCharset(benchmark::State& state) {
    const std::string& text = Latin1Text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvane::ConvertCharset("iso-8859-1", "utf-8", text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConvertCharset);

void BM_ConvertCharset_DirectIconv(benchmark::State& state) {
    const std::string& text = Latin1Text();
    for (auto _ : state) {
        iconv_t cd = iconv_open("utf-8", "iso-8859-1");
        std::string out(text.size() * 2, '\0');
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* o = out.data();
        size_t outLeft = out.size();
        iconv(cd, &in, &inLeft, &o, &outLeft);
        out.resize(out.size() - outLeft);
        iconv_close(cd);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConvertCharset_DirectIconv);

}  // namespace
