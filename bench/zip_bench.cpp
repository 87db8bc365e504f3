// Compression and archive packing: deflate and inflate of one megabyte
// through the zlib helpers beside zlib's own one-shot calls in the same run,
// the same for one account record's size (and its backup text), and packing and unpacking a folder
// of 1,000 files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/archive/ArchivePacker.h"
#include "platform/codec/BufferPacking.h"
#include "platform/codec/Zlibex.h"

namespace {

namespace fs = std::filesystem;

// Compares the project's zlib helpers with direct zlib calls on the same input, and times packing
// and unpacking a folder tree. Inputs come from SampleText, RecordSample and Files, which build
// their data once on first use and keep it for the whole run. Each benchmark fetches its input
// before the timing loop, so building it is not measured. Fixed random seeds give the same data in
// every run, which keeps results comparable.
constexpr size_t kMegabyte = 1 << 20;

// Mail-like text with some randomness, so deflate has real work to do.
const std::string& SampleText() {
    static const std::string text = [] {
        std::mt19937 gen(42);
        std::string s;
        // Each line is 62 to 64 bytes long, so the last one may overshoot; the resize below cuts
        // the text to exactly 1048576 bytes.
        while (s.size() < kMegabyte) {
            s += "Received: from host" + std::to_string(gen() % 1000) + ".example.com by mail id ";
            // Random letters limit how much of each line deflate can replace by a match with
            // earlier lines.
            for (int i = 0; i < 16; ++i) s += static_cast<char>('a' + gen() % 26);
            s += "\r\n";
        }
        s.resize(kMegabyte);
        return s;
    }();
    return text;
}

void BM_ZCompressStr(benchmark::State& state) {
    const std::string& text = SampleText();
    for (auto _ : state) benchmark::DoNotOptimize(corvane::ZCompressStr(text, corvane::zcDefault));
    // Counts uncompressed bytes, so the rate compares directly with the decompression benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ZCompressStr);

void BM_ZlibCompress2(benchmark::State& state) {
    const std::string& text = SampleText();
    // compressBound is the worst-case output size, so one buffer allocated before the loop is
    // large enough for every call.
    std::string out(compressBound(text.size()), '\0');
    for (auto _ : state) {
        // compress2 takes the capacity in size and returns the compressed length there, so it must
        // be reset each time; otherwise the next call would see the previous result's length as
        // its capacity.
        uLongf size = out.size();
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(text.data()), text.size(), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ZlibCompress2);

// One account record's size (mostly zeros, as a record's unused tails
// are): the per-record cost of a backup text, which packs every record on
// its own. The kept stream of ZCompressStr beside compress2, which sets up
// and ends a stream for each call, and the whole backup text (PackBuffer).
const std::string& RecordSample() {
    static const std::string record = [] {
        std::string s(2848, '\0');
        const std::string filled =
            "user1234;u1234;Bench User;;Bench-Pass-1;/mail/bench.test/user1234/";
        // The text is 66 bytes long, so copies land at 0, 700, 1400 and 2100; at 2800 it would end
        // at 2866, past 2848, and the loop stops. Each replace swaps equal lengths, so the record
        // keeps its size, with 264 bytes filled and 2584 zero.
        for (std::size_t at = 0; at + filled.size() < s.size(); at += 700)
            s.replace(at, filled.size(), filled);
        return s;
    }();
    return record;
}

void BM_ZCompressStrRecord(benchmark::State& state) {
    const std::string& record = RecordSample();
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::ZCompressStr(record, corvane::zcDefault));
    // Items here are records, which makes the rate the number of records packed per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZCompressStrRecord);

void BM_ZlibCompress2Record(benchmark::State& state) {
    const std::string& record = RecordSample();
    std::string out(compressBound(record.size()), '\0');
    for (auto _ : state) {
        uLongf size = out.size();
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(record.data()), record.size(),
                  Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(size);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZlibCompress2Record);

void BM_PackBufferRecord(benchmark::State& state) {
    const std::string& record = RecordSample();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            corvane::PackBuffer(record.data(), static_cast<std::int32_t>(record.size())));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackBufferRecord);

void BM_ZDecompressStr(benchmark::State& state) {
    // Packing is done once ahead of the loop, so only decompression is timed.
    const std::string packed = corvane::ZCompressStr(SampleText());
    for (auto _ : state) benchmark::DoNotOptimize(corvane::ZDecompressStr(packed, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SampleText().size()));
}
BENCHMARK(BM_ZDecompressStr);

void BM_ZlibUncompress(benchmark::State& state) {
    // Uses the same helper to make the input as BM_ZDecompressStr does, so both benchmarks decode
    // equal data.
    const std::string packed = corvane::ZCompressStr(SampleText());
    std::string out(SampleText().size(), '\0');
    for (auto _ : state) {
        // uncompress also overwrites size with the length produced, so the full capacity is given
        // anew on each pass.
        uLongf size = out.size();
        uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(packed.data()), packed.size());
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SampleText().size()));
}
BENCHMARK(BM_ZlibUncompress);

// A temporary folder with 1,000 files of 1 to 8 KiB, removed at exit.
class FileSet {
  public:
    FileSet() {
        std::string tmpl = (fs::temp_directory_path() / "corvane-zipbench-XXXXXX").string();
        // mkdtemp replaces the X characters inside tmpl itself, so tmpl holds the real folder name
        // by the time it is copied.
        root_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
        std::mt19937 gen(7);
        const std::string& text = SampleText();
        for (int i = 0; i < 1000; ++i) {
            // Spreads the files over 20 folders of 50 each: file 43 becomes src/d3/f43.txt.
            const fs::path folder = fs::path(root_) / "src" / ('d' + std::to_string(i % 20));
            fs::create_directories(folder);
            // Sizes run from 1024 to 8191 bytes. The offset below stays under text.size() - size,
            // so substr can always deliver the full size.
            const size_t size = 1024 + gen() % (7 * 1024);
            std::ofstream(folder / ('f' + std::to_string(i) + ".txt"), std::ios::binary)
                << text.substr(gen() % (text.size() - size), size);
        }
    }
    ~FileSet() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor. Archives and unpacked files lie under the same root and go with it.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

  private:
    std::string root_;
};

const FileSet& Files() {
    // Built on the first call and shared by both folder benchmarks, so the 1,000 files are written
    // once per process.
    static const FileSet files;
    return files;
}

void BM_PackFolder1000Files(benchmark::State& state) {
    const FileSet& files = Files();
    for (auto _ : state) {
        // The archive is placed beside src, not in it, so it never becomes part of its own input.
        const bool ok = corvane::PackFolder(files.Path("a.zip"), files.Path("src"), false, "", "",
                                            true, 0, 0, false, "", false, corvane::zcDefault, false,
                                            nullptr, nullptr, true);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
}
BENCHMARK(BM_PackFolder1000Files)->Unit(benchmark::kMillisecond);

void BM_UnpackArchive1000Files(benchmark::State& state) {
    const FileSet& files = Files();
    // Makes its own archive under another name, so this benchmark also works when a filter leaves
    // the packing one out. The work falls before the loop and is not timed.
    corvane::PackFolder(files.Path("u.zip"), files.Path("src"), false, "", "", true, 0, 0, false,
                        "", false, corvane::zcDefault, false, nullptr, nullptr, true);
    for (auto _ : state) {
        std::int32_t code = 0;
        // The out folder is not cleared between iterations, so later passes can meet the files of
        // earlier ones.
        const bool ok = corvane::UnpackArchive(files.Path("u.zip"), files.Path("out"), code, true,
                                               "", "", "", true);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
}
BENCHMARK(BM_UnpackArchive1000Files)->Unit(benchmark::kMillisecond);

}  // namespace
