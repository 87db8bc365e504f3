// Throughput of the stream and further block ciphers in the frame's default
// mode beside Blowfish (the cipher of stored passwords) as the yardstick,
// key set-up costs, the digests of our own construction beside MD5, and the
// edit distance at the largest texts its caller passes.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto/cipher/CipherCatalogue.h"
#include "crypto/hash/MD4Engine.h"
#include "crypto/hash/SapphireHash.h"
#include "crypto/hash/SnefruHash.h"
#include "crypto/hash/SquareHash.h"
#include "platform/text/EditDistance.h"

namespace {

using namespace corvane;

const char* const kCiphers[] = {
    "TCipher_Blowfish", "TCipher_RC4",   "TCipher_SCOP",     "TCipher_Sapphire", "TCipher_Gost",
    "TCipher_Cast128",  "TCipher_RC5",   "TCipher_RC6",      "TCipher_Rijndael", "TCipher_TEA",
    "TCipher_TEAN",     "TCipher_Misty", "TCipher_Skipjack", "TCipher_Q128",     "TCipher_3Way",
    "TCipher_NewDES",   "TCipher_Mars",  "TCipher_FROG",     "TCipher_Twofish",  "TCipher_Shark",
    "TCipher_Square"};

// Encodes 64 KiB per iteration in cmCTS.
void BM_Encode(benchmark::State& state) {
    const TCipherClass cls = FindCipherClass(kCiphers[state.range(0)]);
    std::unique_ptr<TCipher> c = cls->Create();
    c->InitKey("benchmark key");
    std::string data(65536, 'x');
    for (auto _ : state) {
        c->EncodeBuffer(data.data(), data.data(), static_cast<std::int32_t>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetLabel(cls->ClassName);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Encode)->DenseRange(0, static_cast<int>(std::size(kCiphers)) - 1);

void BM_InitKey(benchmark::State& state) {
    const TCipherClass cls = FindCipherClass(kCiphers[state.range(0)]);
    std::unique_ptr<TCipher> c = cls->Create();
    for (auto _ : state) c->InitKey("benchmark key");
    state.SetLabel(cls->ClassName);
}
BENCHMARK(BM_InitKey)->DenseRange(0, static_cast<int>(std::size(kCiphers)) - 1);

void BM_Digest(benchmark::State& state) {
    const THashClass classes[] = {THash_MD5::Class(), THash_Snefru::Class(),
                                  THash_Sapphire320::Class(), THash_Square::Class()};
    const THashClass cls = classes[state.range(0)];
    const std::string data(65536, 'y');
    for (auto _ : state) benchmark::DoNotOptimize(THash::CalcString(cls, nullptr, data));
    state.SetLabel(cls->ClassName);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Digest)->DenseRange(0, 3);

void BM_LevenshteinDistance256(benchmark::State& state) {
    std::string a(256, 'a');
    std::string b(256, 'b');
    for (std::size_t i = 0; i < 256; i += 3) b[i] = 'a';
    for (auto _ : state) benchmark::DoNotOptimize(LevenshteinDistance(a, b));
}
BENCHMARK(BM_LevenshteinDistance256);

}  // namespace
