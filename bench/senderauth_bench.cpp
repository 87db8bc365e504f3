// DKIM signatures and verifications per second for a 10 KB message, with a
// 2048-bit key, beside OpenSSL signing and verifying the same canonical
// text (through libcrypto in-process, and as the `openssl dgst -sign` and
// `-verify` commands), and beside python3-dkim on the same message; and
// SPF checks per second against a local DNS zone server.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchLibcrypto.h"
#include "crypto/bignum/RSAKey.h"
#include "mail/senderauth/DKIMSignature.h"
#include "mail/senderauth/SPFCheck.h"
#include "net/dns/DNSQueryCache.h"
#include "platform/mime/HeaderFields.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/ZoneServer.h"

namespace {

using namespace corvane;
using bench::BindLibcrypto;
using corvane::testing::ShellQuote;

// The message, its key and the records it needs, made once.
struct Setup {
    testing::TempDir dir;
    // Not all of these are texts: keyFile, message, canonicalFile and signedFile are file names,
    // while key holds the PEM text and signatureValue the content of the signature header.
    std::string keyFile, key, message, canonicalFile, signedFile, signatureValue;

    Setup() {
        keyFile = dir.File("key.pem");
        // With -traditional the key is written in the PKCS#1 form, "BEGIN RSA PRIVATE KEY",
        // instead of PKCS#8.
        testing::RunTool("openssl genrsa -traditional -out " + ShellQuote(keyFile) + " 2048");
        key = testing::ReadRaw(keyFile);
        std::string body;
        // Stops with the first line that reaches 10240 bytes. The doubled blanks and the one
        // before each line end give relaxed canonicalization something to do: it folds runs of
        // blanks into one and drops those at the end of a line.
        for (int i = 0; body.size() < 10 * 1024; ++i)
            body += "Line " + std::to_string(i) + " of the message text,  with  some blanks. \r\n";
        message = dir.File("m.tmp");
        testing::WriteRaw(message,
                          "From: Alice <alice@example.test>\r\nTo: bob@remote.test\r\n"
                          "Subject: benchmark\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                          "Message-ID: <1@example.test>\r\n\r\n" +
                              body);
        std::string header, canonicalBody;
        CanonicalizeMessage(message, cmRelaxed, cmRelaxed, header, canonicalBody, -1, "", true,
                            nullptr);
        canonicalFile = dir.File("canonical.txt");
        // Header and body in one file: the RSA and OpenSSL benchmarks hash this whole text, so
        // they all sign the same bytes.
        testing::WriteRaw(canonicalFile, header + canonicalBody);

        testing::ZoneServer& zone = testing::ZoneServer::Shared();
        TDNSQueryProperties& props = CreateDnsQueryProperties();
        // Points the DNS queries at the local zone server. The DKIM and SPF checks depend on it,
        // so S() must have run before either.
        FillDnsQueryProperties(props, zone.Address(), 3, 1, props.Cache, false);
        const std::string record = MakeDKIMKeyRecord(key);
        std::string zoneText = "bench._domainkey.example.test. 60 IN TXT";
        // One string of a TXT record holds at most 255 bytes, so the key record is cut into
        // several quoted strings, which a reader joins again. A record of 410 bytes, say, becomes
        // strings of 255 and 155.
        for (std::size_t i = 0; i < record.size(); i += 255)
            zoneText += " \"" + record.substr(i, 255) + "\"";
        // The SPF policy is laid out for the address 192.0.2.25. It misses the ip4 range, and the
        // included policy does not pass it either, so the check goes on to the mx term. That one
        // asks for the MX and then for its A record, which matches and gives a pass.
        zone.Add(zoneText + "\n" +
                 "example.test. 60 IN TXT \"v=spf1 ip4:198.51.100.0/24 "
                 "include:inc.example.test mx -all\"\n"
                 "inc.example.test. 60 IN TXT \"v=spf1 ip4:203.0.113.0/24 -all\"\n"
                 "example.test. 60 IN MX 10 mx.example.test.\n"
                 "mx.example.test. 60 IN A 192.0.2.25\n");
        // Kept under a name of its own: signing the message again writes
        // (and the sign benchmark removes) the signer's output name.
        const std::string made = SignDKIM(message, "bench", "example.test", key, dkhmSHA256,
                                          cmRelaxed, -1, "", true, true);
        signedFile = dir.File("signed.tmp");
        std::rename(made.c_str(), signedFile.c_str());
        signatureValue = GetFileHeaderField(signedFile, "DKIM-Signature:");
    }
};

// Built on the first call and kept to the end of the program. Each benchmark calls it before its
// timed loop, so key generation and signing are never measured.
Setup& S() {
    static Setup s;
    return s;
}

void BM_SignDKIM(benchmark::State& state) {
    Setup& s = S();
    for (auto _ : state) {
        // SignDKIM returns the name of the file it wrote. Writing that file and removing it below
        // are both part of the measured time.
        const std::string out = SignDKIM(s.message, "bench", "example.test", s.key, dkhmSHA256,
                                         cmRelaxed, -1, "", true, true);
        benchmark::DoNotOptimize(out);
        std::remove(out.c_str());
    }
    state.counters["signatures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignDKIM)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole check, the key record fetched from the local DNS server (a
// python3-dnslib server, whose answer time is most of the figure).
void BM_VerifyDKIM(benchmark::State& state) {
    Setup& s = S();
    std::int32_t code = -1;
    for (auto _ : state) code = VerifyDKIM(s.signedFile, s.signatureValue, true, "");
    // Only the last result is tested, which keeps the loop down to the check itself. A failed
    // check would otherwise pass for a fast one.
    if (code != dkimPass)
        state.SkipWithError(
            ("the signature does not verify: code " + std::to_string(code)).c_str());
    state.counters["verifications/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time matters here: waiting for the DNS server uses no CPU time, so a rate by CPU time would
// come out far too high.
BENCHMARK(BM_VerifyDKIM)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our RSA step alone on the canonical text the OpenSSL rows sign.
void BM_SignData(benchmark::State& state) {
    const std::string data = testing::ReadRaw(S().canonicalFile);
    for (auto _ : state) benchmark::DoNotOptimize(SignData(data, S().key, dkhmSHA256));
    state.counters["signatures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The public key is derived from the private one, and the signature is made once before the loop,
// so only the check is timed.
void BM_VerifyData(benchmark::State& state) {
    const std::string data = testing::ReadRaw(S().canonicalFile);
    const std::string signature = SignData(data, S().key, dkhmSHA256);
    TRSAKey key;
    ReadRSAPrivateKey(S().key, key, true, true);
    const std::string publicKey = WriteRSAPublicKey(key, {}, true);
    bool ok = false;
    for (auto _ : state) ok = VerifyData(data, publicKey, signature, dkhmSHA256);
    if (!ok) state.SkipWithError("the signature does not verify");
    state.counters["verifications/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VerifyData)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcrypto's EVP_DigestSign and EVP_DigestVerify with SHA-256 on the same
// canonical text, in-process: what `openssl dgst` does without the process.
struct Crypto {
    // decltype takes just the type from the OpenSSL headers; the functions themselves are bound by
    // name at run time.
    decltype(&PEM_read_bio_PrivateKey) readKey = nullptr;
    decltype(&BIO_new_mem_buf) memBuf = nullptr;
    decltype(&BIO_free) bioFree = nullptr;
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_DigestSignInit) signInit = nullptr;
    decltype(&EVP_DigestSign) sign = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    EVP_PKEY* pkey = nullptr;
    bool ok = false;

    Crypto() {
        // The chain stops at the first name that cannot be bound and leaves the later pointers
        // null, so nothing here may be called unless ok is true.
        ok = BindLibcrypto(readKey, "PEM_read_bio_PrivateKey") &&
             BindLibcrypto(memBuf, "BIO_new_mem_buf") && BindLibcrypto(bioFree, "BIO_free") &&
             BindLibcrypto(ctxNew, "EVP_MD_CTX_new") && BindLibcrypto(ctxFree, "EVP_MD_CTX_free") &&
             BindLibcrypto(signInit, "EVP_DigestSignInit") &&
             BindLibcrypto(sign, "EVP_DigestSign") &&
             BindLibcrypto(verifyInit, "EVP_DigestVerifyInit") &&
             BindLibcrypto(verify, "EVP_DigestVerify") && BindLibcrypto(sha256, "EVP_sha256");
        if (!ok) return;
        // The BIO reads the key text in place without copying it, so the text must outlive the
        // BIO. The parsed key no longer needs either.
        BIO* bio = memBuf(S().key.data(), int(S().key.size()));
        pkey = readKey(bio, nullptr, nullptr, nullptr);
        bioFree(bio);
        ok = pkey != nullptr;
    }
};

// The constructor reads the key through S(), so the first call may also build the whole set-up.
// Callers have to test ok before using the result.
const Crypto& Lib() {
    static const Crypto c;
    return c;
}

// libcrypto's SHA-256 signature of Data with the key of C into Sig (room
// for 1024 bytes); its length.
std::size_t OpenSSLSignature(const Crypto& c, const std::string& data, unsigned char* sig) {
    EVP_MD_CTX* ctx = c.ctxNew();
    // Goes in as the room in sig and comes back as the length of the signature, 256 bytes for a
    // 2048-bit key.
    std::size_t len = 1024;
    c.signInit(ctx, nullptr, c.sha256(), nullptr, c.pkey);
    c.sign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    c.ctxFree(ctx);
    return len;
}

void BM_OpenSSLSign(benchmark::State& state) {
    const Crypto& c = Lib();
    if (!c.ok) {
        state.SkipWithError("libcrypto not loaded");
        return;
    }
    const std::string data = testing::ReadRaw(S().canonicalFile);
    unsigned char sig[1024];
    for (auto _ : state) {
        OpenSSLSignature(c, data, sig);
        benchmark::DoNotOptimize(sig);
    }
    state.counters["signatures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSSLSign)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSSLVerify(benchmark::State& state) {
    const Crypto& c = Lib();
    if (!c.ok) {
        state.SkipWithError("libcrypto not loaded");
        return;
    }
    const std::string data = testing::ReadRaw(S().canonicalFile);
    unsigned char sig[1024];
    // Signed once before the loop; the iterations verify this same signature.
    const std::size_t len = OpenSSLSignature(c, data, sig);
    int ok = 0;
    for (auto _ : state) {
        // A new context for every round, so that making and freeing it counts here just as it does
        // in the signing benchmark.
        EVP_MD_CTX* ctx = c.ctxNew();
        c.verifyInit(ctx, nullptr, c.sha256(), nullptr, c.pkey);
        ok = c.verify(ctx, sig, len, reinterpret_cast<const unsigned char*>(data.data()),
                      data.size());
        c.ctxFree(ctx);
    }
    // EVP_DigestVerify returns 1 for a match only; 0 is a mismatch and other values are errors, so
    // a plain test for non-zero would not do.
    if (ok != 1) state.SkipWithError("openssl does not verify its own signature");
    state.counters["verifications/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSSLVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The commands themselves, one process per signature (process start
// included).
void BM_OpenSSLDgstSignCommand(benchmark::State& state) {
    Setup& s = S();
    // Every run overwrites the same sig.bin, so the files do not pile up.
    const std::string command = "openssl dgst -sha256 -sign " + ShellQuote(s.keyFile) + " -out " +
                                ShellQuote(s.dir.File("sig.bin")) + " " +
                                ShellQuote(s.canonicalFile);
    for (auto _ : state) benchmark::DoNotOptimize(testing::ToolOutput(command));
    state.counters["signatures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// The work happens in a child process whose CPU time is not this one's, so only real time tells
// the cost.
BENCHMARK(BM_OpenSSLDgstSignCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_OpenSSLDgstVerifyCommand(benchmark::State& state) {
    Setup& s = S();
    const std::string pub = s.dir.File("pub.pem");
    // Makes its own public key and signature, so it can run alone through a filter, without the
    // signing benchmark before it.
    testing::ToolOutput("openssl pkey -in " + ShellQuote(s.keyFile) + " -pubout -out " +
                        ShellQuote(pub));
    testing::ToolOutput("openssl dgst -sha256 -sign " + ShellQuote(s.keyFile) + " -out " +
                        ShellQuote(s.dir.File("sig.bin")) + " " + ShellQuote(s.canonicalFile));
    const std::string command = "openssl dgst -sha256 -verify " + ShellQuote(pub) + " -signature " +
                                ShellQuote(s.dir.File("sig.bin")) + " " +
                                ShellQuote(s.canonicalFile);
    for (auto _ : state) benchmark::DoNotOptimize(testing::ToolOutput(command));
    state.counters["verifications/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSSLDgstVerifyCommand)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// python3-dkim signing and verifying the same message in one process; it
// times itself and the figure is reported as the iteration time.
double PythonSeconds(const std::string& what) {
    // One Python run yields both figures, and the second caller reads them from here. If the run
    // printed nothing, the text stays empty and the next call tries again.
    static std::string times;
    if (times.empty()) {
        Setup& s = S();
        const std::string plain = s.dir.File("plain.eml");
        std::string text = testing::ReadRaw(s.message);
        testing::WriteRaw(plain, text);
        // Prints the mean seconds of 50 signatures and of 50 verifications. The key record is
        // handed over as an argument and returned by dnsfunc, so no DNS query is in the figure,
        // unlike in BM_VerifyDKIM. The imports are outside the timed parts too.
        const std::string script = R"PY(
import sys, time, dkim
message = open(sys.argv[1], 'rb').read()
key = open(sys.argv[2], 'rb').read()
record = sys.argv[3].encode()
n = 50
start = time.perf_counter()
for _ in range(n):
    signature = dkim.sign(message, b'bench', b'example.test', key,
                          canonicalize=(b'relaxed', b'relaxed'))
sign = (time.perf_counter() - start) / n
signed = signature + message
start = time.perf_counter()
for _ in range(n):
    assert dkim.verify(signed, dnsfunc=lambda name, timeout=5: record)
verify = (time.perf_counter() - start) / n
print(sign, verify)
)PY";
        times = testing::RunPython(s.dir, script, {plain, s.keyFile, MakeDKIMKeyRecord(s.key)});
    }
    double sign = 0, verify = 0;
    // Anything but two numbers, such as an error text, gives -1, which the caller reports as a
    // failure.
    if (std::sscanf(times.c_str(), "%lf %lf", &sign, &verify) != 2) return -1;
    return what == "sign" ? sign : verify;
}

// The loop does no work: each iteration is given the mean measured by Python as its time. The rate
// is thus its reciprocal, so 0.004 seconds per signature shows as 250 signatures per second.
void BM_PythonDkim(benchmark::State& state, const char* what) {
    const double seconds = PythonSeconds(what);
    if (seconds <= 0) {
        state.SkipWithError("python3-dkim did not run");
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
    // The text is compared as a std::string, because == on two char pointers would compare
    // addresses.
    state.counters[std::string(what) == "sign" ? "signatures/s" : "verifications/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_PythonDkim, sign, "sign")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_PythonDkim, verify, "verify")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// One SPF check with an include and an mx term, every record asked of the
// local server (no answer cache).
void BM_CheckSPF(benchmark::State& state) {
    // Called for its effect alone: it fills the zone and sets the DNS server that CheckSPF
    // queries.
    S();
    TSPFResult result = spfUnknown;
    for (auto _ : state) result = CheckSPF("192.0.2.25", "alice@example.test", "mx.test");
    // A pass is reachable only through the mx term, so it also shows that the include and the MX
    // lookup were really worked through.
    if (result != spfPass) state.SkipWithError("the check does not pass");
    state.counters["checks/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckSPF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
