// Digest throughput (MD5, SHA-1, SHA-256) and the Blowfish password coding
// of the crypto code beside OpenSSL's EVP (libcrypto loaded at run time), on
// the same data in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "bench/BenchLibcrypto.h"
#include "crypto/cipher/Blowfish.h"
#include "crypto/hash/MD4Engine.h"
#include "crypto/hash/StringDigests.h"

namespace {

using namespace corvane;
using bench::BindLibcrypto;
using bench::RandomData;

// The entry points of libcrypto used here, typed from its headers.
struct Crypto {
    decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
    decltype(&EVP_sha1) sha1 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_CIPHER_CTX_new) cipherCtxNew = nullptr;
    decltype(&EVP_CIPHER_CTX_free) cipherCtxFree = nullptr;
    decltype(&EVP_EncryptInit_ex) encryptInit = nullptr;
    decltype(&EVP_EncryptUpdate) encryptUpdate = nullptr;
    decltype(&EVP_CIPHER_CTX_set_padding) setPadding = nullptr;
    decltype(&EVP_CIPHER_CTX_set_key_length) setKeyLength = nullptr;
    decltype(&EVP_bf_ecb) bfEcb = nullptr;
    bool ok = false;

    Crypto() {
        ok = BindLibcrypto(mdCtxNew, "EVP_MD_CTX_new") &&
             BindLibcrypto(mdCtxFree, "EVP_MD_CTX_free") &&
             BindLibcrypto(digestInit, "EVP_DigestInit_ex") &&
             BindLibcrypto(digestUpdate, "EVP_DigestUpdate") &&
             BindLibcrypto(digestFinal, "EVP_DigestFinal_ex") && BindLibcrypto(md5, "EVP_md5") &&
             BindLibcrypto(sha1, "EVP_sha1") && BindLibcrypto(sha256, "EVP_sha256") &&
             BindLibcrypto(cipherCtxNew, "EVP_CIPHER_CTX_new") &&
             BindLibcrypto(cipherCtxFree, "EVP_CIPHER_CTX_free") &&
             BindLibcrypto(encryptInit, "EVP_EncryptInit_ex") &&
             BindLibcrypto(encryptUpdate, "EVP_EncryptUpdate") &&
             BindLibcrypto(setPadding, "EVP_CIPHER_CTX_set_padding") &&
             BindLibcrypto(setKeyLength, "EVP_CIPHER_CTX_set_key_length") &&
             BindLibcrypto(bfEcb, "EVP_bf_ecb") && bench::LoadLegacyProvider();
    }
};

const Crypto& Lib() {
    static const Crypto c;
    return c;
}

template <class H>
void BM_Hash(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    H hash;
    for (auto _ : state) {
        hash.Init();
        hash.AddData(data.data(), static_cast<std::int32_t>(data.size()));
        hash.Finish();
        benchmark::DoNotOptimize(hash.DigestBytes());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SHA256Context(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(GetSHA256Digest(data, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_MD5Context(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(GetMD5Digest(data, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void OpensslDigest(benchmark::State& state, const EVP_MD* (*md)(const Crypto&)) {
    const Crypto& c = Lib();
    if (!c.ok) {
        state.SkipWithError("libcrypto not available");
        return;
    }
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    EVP_MD_CTX* ctx = c.mdCtxNew();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        c.digestInit(ctx, md(c), nullptr);
        c.digestUpdate(ctx, data.data(), data.size());
        c.digestFinal(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    c.mdCtxFree(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpensslMD5(benchmark::State& state) {
    OpensslDigest(state, [](const Crypto& c) { return c.md5(); });
}
void BM_OpensslSHA1(benchmark::State& state) {
    OpensslDigest(state, [](const Crypto& c) { return c.sha1(); });
}
void BM_OpensslSHA256(benchmark::State& state) {
    OpensslDigest(state, [](const Crypto& c) { return c.sha256(); });
}

// One stored password: EncodeString in the default mode and ResetFeedback on
// a keyed instance, as the account store does for every password.
void BM_BlowfishPassword(benchmark::State& state) {
    TCipher_Blowfish cipher;
    cipher.InitKey("a key text of fifty-nine characters for the password cipher");
    const std::string password = "Secret-Pass1234";  // 15 bytes: one block and a tail
    for (auto _ : state) {
        benchmark::DoNotOptimize(cipher.EncodeString(password));
        cipher.ResetFeedback();
    }
}

// The key schedule (521 block encipherments), paid once per instance.
void BM_BlowfishInitKey(benchmark::State& state) {
    TCipher_Blowfish cipher;
    for (auto _ : state)
        cipher.InitKey("a key text of fifty-nine characters for the password cipher");
}

// The bare Blowfish block core over a buffer, ours (cmECB) and OpenSSL's.
void BM_BlowfishEcb(benchmark::State& state) {
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    std::string out(data.size(), '\0');
    TCipher_Blowfish cipher;
    cipher.SetMode(cmECB);
    cipher.Init("0123456789abcdefghij", 20, nullptr);
    for (auto _ : state) {
        cipher.EncodeBuffer(data.data(), out.data(), static_cast<std::int32_t>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpensslBlowfishEcb(benchmark::State& state) {
    const Crypto& c = Lib();
    if (!c.ok) {
        state.SkipWithError("libcrypto not available");
        return;
    }
    const std::string data = RandomData(static_cast<std::size_t>(state.range(0)));
    std::string out(data.size() + 8, '\0');
    EVP_CIPHER_CTX* ctx = c.cipherCtxNew();
    if (!c.encryptInit(ctx, c.bfEcb(), nullptr, nullptr, nullptr) || !c.setKeyLength(ctx, 20) ||
        !c.encryptInit(ctx, nullptr, nullptr,
                       reinterpret_cast<const unsigned char*>("0123456789abcdefghij"), nullptr)) {
        c.cipherCtxFree(ctx);
        state.SkipWithError("Blowfish not available in libcrypto");
        return;
    }
    c.setPadding(ctx, 0);
    int len = 0;
    for (auto _ : state) {
        c.encryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    c.cipherCtxFree(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Hash<THash_MD5>)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_MD5Context)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_OpensslMD5)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_Hash<THash_SHA1>)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_OpensslSHA1)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_SHA256Context)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_OpensslSHA256)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_BlowfishPassword);
BENCHMARK(BM_BlowfishInitKey);
BENCHMARK(BM_BlowfishEcb)->Arg(1 << 16);
BENCHMARK(BM_OpensslBlowfishEcb)->Arg(1 << 16);
