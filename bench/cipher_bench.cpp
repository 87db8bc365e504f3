// Block and stream cipher throughput of the cipher frame beside OpenSSL's
// EVP (libcrypto loaded at run time) on the same data in the same run:
// AES-128 in ECB and CBC both ways, RC4, and Blowfish and CAST-128 in CBC.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "bench/BenchLibcrypto.h"
#include "crypto/cipher/Blowfish.h"
#include "crypto/cipher/Cast128.h"
#include "crypto/cipher/Rijndael.h"
#include "crypto/cipher/StreamCiphers.h"

namespace {

using namespace corvane;
using bench::BindLibcrypto;
using bench::RandomData;

// A multiple of both block sizes in use: 4096 blocks of 16 bytes or 8192 blocks of 8. No partial
// block is left over in any mode.
constexpr std::size_t kSize = 1 << 16;
// The array holds 17 bytes with its terminator, of which 16 are the key. OpenSSL is not told a
// length, and 16 bytes is its default for each cipher named below.
const char kKey[] = "0123456789abcdef";
// Blowfish and CAST-128 have 8-byte blocks, so OpenSSL reads only the first half of this vector
// for them, and ECB uses none of it.
const char kIV[] = "fedcba9876543210";

struct Crypto {
    decltype(&EVP_CIPHER_CTX_new) ctxNew = nullptr;
    decltype(&EVP_CIPHER_CTX_free) ctxFree = nullptr;
    decltype(&EVP_CipherInit_ex) cipherInit = nullptr;
    decltype(&EVP_CipherUpdate) cipherUpdate = nullptr;
    decltype(&EVP_CIPHER_CTX_set_padding) setPadding = nullptr;
    decltype(&EVP_get_cipherbyname) byName = nullptr;
    // Covers the legacy provider as well as the entry points. If that provider cannot be loaded,
    // the AES comparisons are skipped too.
    bool ok = false;

    Crypto() {
        // The provider is loaded last, once the functions are bound. OpenSSL 3 keeps RC4, Blowfish
        // and CAST-128 in it, so it must be there before a context is initialised with one of
        // them.
        ok = BindLibcrypto(ctxNew, "EVP_CIPHER_CTX_new") &&
             BindLibcrypto(ctxFree, "EVP_CIPHER_CTX_free") &&
             BindLibcrypto(cipherInit, "EVP_CipherInit_ex") &&
             BindLibcrypto(cipherUpdate, "EVP_CipherUpdate") &&
             BindLibcrypto(setPadding, "EVP_CIPHER_CTX_set_padding") &&
             BindLibcrypto(byName, "EVP_get_cipherbyname") && bench::LoadLegacyProvider();
    }
};

const Crypto& Lib() {
    static const Crypto c;
    return c;
}

// OpenSSL's cipher Name over 64 KiB per iteration, encoding or decoding.
void Openssl(benchmark::State& state, const char* name, bool encode) {
    const Crypto& c = Lib();
    // Null stands for both a library that could not be bound and a name it does not know, so one
    // test handles the two cases.
    const EVP_CIPHER* cipher = c.ok ? c.byName(name) : nullptr;
    if (!cipher) {
        state.SkipWithError("cipher not available in libcrypto");
        return;
    }
    const std::string data = RandomData(kSize);
    // An update may write up to a block more than its input, so the buffer has 32 bytes to spare.
    std::string out(kSize + 32, '\0');
    EVP_CIPHER_CTX* ctx = c.ctxNew();
    c.cipherInit(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(kKey),
                 reinterpret_cast<const unsigned char*>(kIV), encode ? 1 : 0);
    // Set after the init call, as the library asks. With padding on, decoding would hold back the
    // last block of each update; with it off, 65536 bytes in give 65536 bytes out.
    c.setPadding(ctx, 0);
    int len = 0;
    // The context is neither finalised nor set up again between iterations, so key setup stays out
    // of the time. In CBC the chain simply runs on from the last block of the previous pass.
    for (auto _ : state) {
        c.cipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    c.ctxFree(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

// Ours: the class C in Mode with the same 16-byte key and vector.
template <class C>
void Ours(benchmark::State& state, TCipherMode mode, bool encode) {
    // Decoding is given the same kind of random bytes, not real ciphertext. Without padding any
    // whole block can be decoded, and only the speed matters here.
    const std::string data = RandomData(kSize);
    std::string out(kSize, '\0');
    C cipher;
    cipher.SetMode(mode);
    // The length is passed as 16 because sizeof(kKey) would count the terminator.
    cipher.Init(kKey, 16, kIV);
    for (auto _ : state) {
        if (encode)
            cipher.EncodeBuffer(data.data(), out.data(), static_cast<std::int32_t>(kSize));
        else
            cipher.DecodeBuffer(data.data(), out.data(), static_cast<std::int32_t>(kSize));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

// clang-format off
void BM_RijndaelEcbEncode(benchmark::State& s) { Ours<TCipher_Rijndael>(s, cmECB, true); }
// The 16-byte key is what makes AES-128 the counterpart of the Rijndael class.
void BM_OpensslAes128EcbEncode(benchmark::State& s) { Openssl(s, "AES-128-ECB", true); }
void BM_RijndaelEcbDecode(benchmark::State& s) { Ours<TCipher_Rijndael>(s, cmECB, false); }
void BM_OpensslAes128EcbDecode(benchmark::State& s) { Openssl(s, "AES-128-ECB", false); }
// In CBC encoding each block needs the ciphertext of the one before, so the blocks cannot be
// worked on side by side.
void BM_RijndaelCbcEncode(benchmark::State& s) { Ours<TCipher_Rijndael>(s, cmCBC, true); }
void BM_OpensslAes128CbcEncode(benchmark::State& s) { Openssl(s, "AES-128-CBC", true); }
// Decoding has all the ciphertext at hand, so an implementation may handle several blocks at once
// and can run much faster than when encoding.
void BM_RijndaelCbcDecode(benchmark::State& s) { Ours<TCipher_Rijndael>(s, cmCBC, false); }
void BM_OpensslAes128CbcDecode(benchmark::State& s) { Openssl(s, "AES-128-CBC", false); }
// RC4 XORs the data with a keystream, the same work in both directions, so one direction is
// enough.
void BM_RC4(benchmark::State& s) { Ours<TCipher_RC4>(s, cmCTS, true); }
void BM_OpensslRC4(benchmark::State& s) { Openssl(s, "RC4", true); }
void BM_BlowfishCbcEncode(benchmark::State& s) { Ours<TCipher_Blowfish>(s, cmCBC, true); }
void BM_OpensslBlowfishCbcEncode(benchmark::State& s) { Openssl(s, "BF-CBC", true); }
void BM_BlowfishCbcDecode(benchmark::State& s) { Ours<TCipher_Blowfish>(s, cmCBC, false); }
void BM_OpensslBlowfishCbcDecode(benchmark::State& s) { Openssl(s, "BF-CBC", false); }
// OpenSSL lists CAST-128 under the name CAST5.
void BM_Cast128CbcEncode(benchmark::State& s) { Ours<TCipher_Cast128>(s, cmCBC, true); }
void BM_OpensslCast128CbcEncode(benchmark::State& s) { Openssl(s, "CAST5-CBC", true); }
void BM_Cast128CbcDecode(benchmark::State& s) { Ours<TCipher_Cast128>(s, cmCBC, false); }
void BM_OpensslCast128CbcDecode(benchmark::State& s) { Openssl(s, "CAST5-CBC", false); }
// clang-format on

}  // namespace

// Benchmarks run in the order they are registered, so each of ours is reported directly above its
// OpenSSL counterpart. Compare the bytes per second within such a pair.
BENCHMARK(BM_RijndaelEcbEncode);
BENCHMARK(BM_OpensslAes128EcbEncode);
BENCHMARK(BM_RijndaelEcbDecode);
BENCHMARK(BM_OpensslAes128EcbDecode);
BENCHMARK(BM_RijndaelCbcEncode);
BENCHMARK(BM_OpensslAes128CbcEncode);
BENCHMARK(BM_RijndaelCbcDecode);
BENCHMARK(BM_OpensslAes128CbcDecode);
BENCHMARK(BM_RC4);
BENCHMARK(BM_OpensslRC4);
BENCHMARK(BM_BlowfishCbcEncode);
BENCHMARK(BM_OpensslBlowfishCbcEncode);
BENCHMARK(BM_BlowfishCbcDecode);
BENCHMARK(BM_OpensslBlowfishCbcDecode);
BENCHMARK(BM_Cast128CbcEncode);
BENCHMARK(BM_OpensslCast128CbcEncode);
BENCHMARK(BM_Cast128CbcDecode);
BENCHMARK(BM_OpensslCast128CbcDecode);
