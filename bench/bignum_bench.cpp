// RSA-2048 private and public operations of the big-number code beside
// OpenSSL's (libcrypto loaded at run time), on the same key and block.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/BenchLibcrypto.h"
#include "crypto/bignum/BigNum.h"
#include "crypto/bignum/RSA.h"
#include "crypto/bignum/RSAKey.h"

namespace {

using namespace corvane;
using bench::BindLibcrypto;

// One key and one input block serve every benchmark here except key generation, so the times can
// be compared directly. The block is made last because its length is taken from the modulus.
struct Fixture {
    TRSAKey key;
    std::string block;  // a full-length value below the modulus
    std::string keyText;

    Fixture() {
        if (!GenerateRSAKey(key, 2048)) std::abort();
        keyText = WriteRSAPrivateKey(key, "", true);
        std::string modulus;
        BigNumToBytes(key.Modulus, modulus);
        // The fixed seed gives the same fill bytes in every run.
        std::mt19937 rng(1);
        block.resize(modulus.size());
        for (char& c : block) c = char(rng());
        // A top byte one lower than the modulus's keeps the block below the modulus whatever the
        // later bytes hold: a modulus starting with 0xC5 gives a block starting with 0xC4. OpenSSL
        // refuses an unpadded input that is not smaller than the modulus.
        block[0] = char(static_cast<unsigned char>(modulus[0]) - 1);
    }
};

// Built on the first call and kept until the program ends. The benchmarks fetch it before their
// timing loops, so generating the key is not measured.
const Fixture& Shared() {
    static const Fixture f;
    return f;
}

// The entry points of libcrypto used here, typed from its headers.
struct Crypto {
    decltype(&BIO_new_mem_buf) bioNewMemBuf = nullptr;
    decltype(&BIO_free) bioFree = nullptr;
    decltype(&PEM_read_bio_PrivateKey) readPrivateKey = nullptr;
    decltype(&EVP_PKEY_free) pkeyFree = nullptr;
    decltype(&EVP_PKEY_CTX_new) ctxNew = nullptr;
    decltype(&EVP_PKEY_CTX_free) ctxFree = nullptr;
    decltype(&EVP_PKEY_decrypt_init) decryptInit = nullptr;
    decltype(&EVP_PKEY_decrypt) decrypt = nullptr;
    decltype(&EVP_PKEY_encrypt_init) encryptInit = nullptr;
    decltype(&EVP_PKEY_encrypt) encrypt = nullptr;
    // Taking the address compiles only where the header declares this as a function, not as a
    // macro.
    decltype(&EVP_PKEY_CTX_set_rsa_padding) setPadding = nullptr;
    // Must be tested before any pointer is used, since a false value means that some of them may
    // still be null.
    bool ok = false;

    Crypto() {
        // The chain stops at the first name that cannot be bound, and the pointers after it keep
        // their null.
        ok = BindLibcrypto(bioNewMemBuf, "BIO_new_mem_buf") && BindLibcrypto(bioFree, "BIO_free") &&
             BindLibcrypto(readPrivateKey, "PEM_read_bio_PrivateKey") &&
             BindLibcrypto(pkeyFree, "EVP_PKEY_free") &&
             BindLibcrypto(ctxNew, "EVP_PKEY_CTX_new") &&
             BindLibcrypto(ctxFree, "EVP_PKEY_CTX_free") &&
             BindLibcrypto(decryptInit, "EVP_PKEY_decrypt_init") &&
             BindLibcrypto(decrypt, "EVP_PKEY_decrypt") &&
             BindLibcrypto(encryptInit, "EVP_PKEY_encrypt_init") &&
             BindLibcrypto(encrypt, "EVP_PKEY_encrypt") &&
             BindLibcrypto(setPadding, "EVP_PKEY_CTX_set_rsa_padding");
    }
};

const Crypto& Lib() {
    static const Crypto c;
    return c;
}

// OpenSSL's key object for the shared key, read from our own PEM text.
EVP_PKEY* OpensslKey(const Crypto& c) {
    const std::string& text = Shared().keyText;
    // The BIO reads the characters in place without copying them, so the text must outlive it;
    // here it belongs to the static fixture.
    BIO* bio = c.bioNewMemBuf(text.data(), int(text.size()));
    EVP_PKEY* pkey = c.readPrivateKey(bio, nullptr, nullptr, nullptr);
    c.bioFree(bio);
    // Null when the PEM text could not be read. Otherwise the caller owns the key and releases it
    // with pkeyFree.
    return pkey;
}

void BM_RSA2048Private(benchmark::State& state) {
    const Fixture& f = Shared();
    TFGInt none;
    std::string out;
    for (auto _ : state) {
        // The primes and their exponents are left as default-constructed numbers, so the result
        // has to come from the full private exponent and the modulus.
        RSAPrivateKeyOperation(f.block, f.key.PrivateExponent, f.key.Modulus, none, none, none,
                               none, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RSA2048Private)->Unit(benchmark::kMillisecond);

void BM_RSA2048PrivateCRT(benchmark::State& state) {
    const Fixture& f = Shared();
    TFGInt none;
    std::string out;
    for (auto _ : state) {
        // Here the private exponent is the part left out. The Chinese-remainder method replaces
        // one exponentiation modulo 2048 bits with two modulo primes of half that length, in
        // theory about a quarter of the work.
        RSAPrivateKeyOperation(f.block, none, f.key.Modulus, f.key.Exponent1, f.key.Exponent2,
                               f.key.Prime1, f.key.Prime2, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RSA2048PrivateCRT)->Unit(benchmark::kMillisecond);

// A key with every part, as a key file gives it: the Chinese-remainder road.
void BM_RSA2048PrivateFullKey(benchmark::State& state) {
    const Fixture& f = Shared();
    std::string out;
    for (auto _ : state) {
        RSAPrivateKeyOperation(f.block, f.key.PrivateExponent, f.key.Modulus, f.key.Exponent1,
                               f.key.Exponent2, f.key.Prime1, f.key.Prime2, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RSA2048PrivateFullKey)->Unit(benchmark::kMillisecond);

void BM_RSA2048Public(benchmark::State& state) {
    const Fixture& f = Shared();
    std::string out;
    for (auto _ : state) {
        RSAPublicKeyOperation(f.block, f.key.PublicExponent, f.key.Modulus, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RSA2048Public)->Unit(benchmark::kMicrosecond);

// Without padding, decrypting is the bare private operation and encrypting the bare public one,
// which matches what the other benchmarks measure.
void OpensslOperation(benchmark::State& state, bool privateOp) {
    const Crypto& c = Lib();
    if (!c.ok) {
        state.SkipWithError("libcrypto not available");
        return;
    }
    EVP_PKEY* pkey = OpensslKey(c);
    EVP_PKEY_CTX* ctx = pkey ? c.ctxNew(pkey, nullptr) : nullptr;
    // The init call has to precede setPadding, because the padding belongs to the operation chosen
    // by it. These calls report failure as zero or a negative number, hence the tests against 0.
    if (!ctx || (privateOp ? c.decryptInit(ctx) : c.encryptInit(ctx)) <= 0 ||
        c.setPadding(ctx, RSA_NO_PADDING) <= 0) {
        state.SkipWithError("OpenSSL key setup failed");
        if (ctx) c.ctxFree(ctx);
        if (pkey) c.pkeyFree(pkey);
        return;
    }
    const std::string& block = Shared().block;
    // Twice the 256 bytes that a 2048-bit result takes.
    std::string out(512, '\0');
    for (auto _ : state) {
        // The length goes in as the buffer's capacity and comes back as the bytes written, so it
        // is set to 512 again before each call.
        std::size_t outLen = out.size();
        auto* dst = reinterpret_cast<unsigned char*>(out.data());
        auto* src = reinterpret_cast<const unsigned char*>(block.data());
        int rc = privateOp ? c.decrypt(ctx, dst, &outLen, src, block.size())
                           : c.encrypt(ctx, dst, &outLen, src, block.size());
        if (rc <= 0) {
            state.SkipWithError("OpenSSL operation failed");
            // Leaving by break rather than return lets the context and key still be freed below.
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    c.ctxFree(ctx);
    c.pkeyFree(pkey);
}

void BM_RSA2048Private_OpenSSL(benchmark::State& state) {
    OpensslOperation(state, true);
}
BENCHMARK(BM_RSA2048Private_OpenSSL)->Unit(benchmark::kMillisecond);

void BM_RSA2048Public_OpenSSL(benchmark::State& state) {
    OpensslOperation(state, false);
}
BENCHMARK(BM_RSA2048Public_OpenSSL)->Unit(benchmark::kMicrosecond);

void BM_GenerateRSAKey2048(benchmark::State& state) {
    TRSAKey key;
    for (auto _ : state) {
        bool ok = GenerateRSAKey(key, 2048);
        benchmark::DoNotOptimize(ok);
    }
}
// The search for primes takes a different time for each key, so the count is fixed at three and
// the reported time is their mean.
BENCHMARK(BM_GenerateRSAKey2048)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
