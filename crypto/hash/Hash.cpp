/*
 * Runs a digest from start to text without the caller holding an instance, and converts digest
 * bytes to and from hexadecimal and base64. Each Calc operation creates an instance from the class
 * record, calls Init, feeds the input and ends in FinishCalc, which copies the raw bytes out and
 * returns the default text. CalcFile goes through CalcStream, and SelfTest through CalcBuffer. The
 * self-test switch is the one piece of mutable state that calls share.
 */
#include "crypto/hash/Hash.h"

#include <string.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/codec/Base64.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

// The stored test vectors are digests of exactly these bytes, so changing one byte here makes the
// self-tests that compare against them fail.
const std::uint8_t HashTestInput[32] = {
    0x30, 0x44, 0xED, 0x6E, 0x45, 0xA4, 0x96, 0xF5, 0xF6, 0x35, 0xA2, 0xEB, 0x3D, 0x1A, 0x5D, 0xD6,
    0xCB, 0x1D, 0x09, 0x82, 0x2D, 0xBD, 0xF5, 0x60, 0xC2, 0xB8, 0x58, 0xA1, 0x91, 0xF9, 0x81, 0xB1};

namespace {

// Relaxed access is enough because the flag stands alone: no other data is published through it.
std::atomic<bool> selfTestEnabled{true};

// Streams and files are digested through one work buffer of this size.
constexpr std::int32_t kStreamChunk = 4096;

// The effective length of a conversion input: a negative size means up to
// the first zero byte.
std::size_t InputLength(const void* data, std::int32_t size) {
    // Zero is a real length and gives an empty result; a negative size alone starts the scan for a
    // zero byte, so that input must be zero-terminated.
    if (size >= 0) return static_cast<std::size_t>(size);
    return std::strlen(static_cast<const char*>(data));
}

// Makes the temporary instance of a class-level operation.
std::unique_ptr<THash> MakeInstance(THashClass cls) {
    if (!cls || !cls->Create) throw Exception("THash: no digest class given");
    return cls->Create();
}

// Finishes a class-level operation: raw bytes to Digest, the default text.
std::string FinishCalc(THash& hash, void* digest) {
    // Finish must come before both reads, since the digest is not valid until then. The caller's
    // buffer must hold DigestSize bytes; its length is not passed in.
    hash.Finish();
    if (digest)
        std::memcpy(digest, hash.DigestBytes(), static_cast<std::size_t>(hash.DigestSize()));
    return hash.DigestStr(0);
}

}  // namespace

bool SelfTestEnabled() noexcept {
    return selfTestEnabled.load(std::memory_order_relaxed);
}

void SetSelfTestEnabled(bool enabled) noexcept {
    selfTestEnabled.store(enabled, std::memory_order_relaxed);
}

void WipeBytes(void* data, std::size_t size) noexcept {
    // A plain memset before a release may be removed as a dead store; explicit_bzero may not.
    if (data && size) ::explicit_bzero(data, size);
}

std::string THash::DigestStr(std::int32_t format) {
    if (format == 0) format = DefaultDigestFormat;
    const std::uint8_t* bytes = DigestBytes();
    const std::int32_t size = DigestSize();
    switch (format) {
        case 16:
            return BinToHex(bytes, size);
        case 64:
            return BinToBase64(bytes, size);
        default:
            return std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(size));
    }
}

void FeedString(THash& hash, std::string_view s) {
    while (!s.empty()) {
        // AddData takes a signed 32-bit count, so pieces stop at 1 GiB: a 2.5 GiB string goes in
        // as 1, 1 and 0.5 GiB.
        const std::size_t n = std::min<std::size_t>(s.size(), 0x40000000);
        hash.AddData(s.data(), static_cast<std::int32_t>(n));
        s.remove_prefix(n);
    }
}

std::string THash::CalcBuffer(THashClass cls, void* digest, const void* buffer,
                              std::int32_t bufferSize) {
    std::unique_ptr<THash> hash = MakeInstance(cls);
    hash->Init();
    // A null buffer feeds nothing, which yields the digest of empty input whatever bufferSize
    // says.
    if (buffer) hash->AddData(buffer, bufferSize);
    return FinishCalc(*hash, digest);
}

std::string THash::CalcString(THashClass cls, void* digest, std::string_view s) {
    std::unique_ptr<THash> hash = MakeInstance(cls);
    hash->Init();
    FeedString(*hash, s);
    return FinishCalc(*hash, digest);
}

std::string THash::CalcStream(THashClass cls, void* digest, TStream& stream,
                              std::int64_t streamSize) {
    std::unique_ptr<THash> hash = MakeInstance(cls);
    std::vector<std::uint8_t> work(kStreamChunk);
    hash->Init();
    // Size is read after the rewind, and the loop then counts down from it as for an explicit
    // size.
    if (streamSize < 0) {
        stream.SetPosition(0);
        streamSize = stream.Size();
    }
    while (streamSize > 0) {
        const auto want =
            static_cast<std::int32_t>(std::min<std::int64_t>(streamSize, kStreamChunk));
        const std::int32_t got = stream.Read(work.data(), want);
        // A read may return less than asked; what arrived is digested and the loop asks again.
        // Zero or a negative result ends the input.
        if (got <= 0) break;
        hash->AddData(work.data(), got);
        streamSize -= got;
    }
    // The buffer still holds input data, so it is cleared before the vector frees it.
    WipeBytes(work.data(), work.size());
    return FinishCalc(*hash, digest);
}

std::string THash::CalcFile(THashClass cls, void* digest, const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    return CalcStream(cls, digest, stream, -1);
}

bool THash::SelfTest(THashClass cls) {
    if (!cls) return false;
    std::string digest(static_cast<std::size_t>(cls->DigestSize), '\0');
    CalcBuffer(cls, digest.data(), HashTestInput, sizeof(HashTestInput));
    if (!SelfTestEnabled()) return false;
    // A class without a test vector reports false instead of comparing against null.
    return cls->TestVector && std::memcmp(digest.data(), cls->TestVector, digest.size()) == 0;
}

std::string BinToHex(const void* data, std::int32_t size) {
    if (!data) return std::string();
    return BytesToHex(std::string_view(static_cast<const char*>(data), InputLength(data, size)),
                      true);
}

std::string HexToBin(const char* text, std::int32_t size) {
    if (!text) return std::string();
    const std::size_t n = InputLength(text, size);
    // The value of one digit: 0-9 from the code minus 48, letters (upper-cased
    // first) from the code minus 55; other characters are not checked.
    auto digit = [](char c) -> std::uint8_t {
        auto u = static_cast<std::uint8_t>(c);
        if (u >= 'a' && u <= 'z') u = static_cast<std::uint8_t>(u - 32);
        // With letters upper-cased, 'f' becomes 'F', code 70, and 70 - 55 = 15.
        return static_cast<std::uint8_t>(u <= '9' ? u - 48 : u - 55);
    };
    std::string out((n + 1) / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t hi = digit(text[2 * i]);
        // For "ABC", n is 3 and out has 2 bytes: the second takes 'C' as its high half and 0 as
        // its low half, giving 0xC0.
        const std::uint8_t lo = 2 * i + 1 < n ? digit(text[2 * i + 1]) : 0;
        out[i] = static_cast<char>(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string BinToBase64(const void* data, std::int32_t size) {
    if (!data) return std::string();
    return Base64Encode(std::string_view(static_cast<const char*>(data), InputLength(data, size)));
}

std::string Base64ToBin(const char* text, std::int32_t size) {
    if (!text) return std::string();
    std::string in(text, InputLength(text, size));
    while (in.size() % 4 != 0) in.push_back('=');
    // This is the upper bound, three bytes per group. Each '=' met below lowers it by one: "AA" is
    // padded to "AA==", starts at 3 and ends at 1.
    std::size_t outLen = in.size() / 4 * 3;
    std::string out;
    out.reserve(outLen);
    for (std::size_t g = 0; g < in.size(); g += 4) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = in[g + i];
            std::uint32_t v;
            if (c >= 'A' && c <= 'Z') {
                v = static_cast<std::uint32_t>(c - 'A');
            } else if (c >= 'a' && c <= 'z') {
                v = static_cast<std::uint32_t>(c - 'a' + 26);
            } else if (c >= '0' && c <= '9') {
                v = static_cast<std::uint32_t>(c - '0' + 52);
            } else if (c == '+') {
                v = 62;
            } else if (c == '=') {
                v = 0;
                if (outLen > 0) --outLen;
            } else {
                // '/' has no branch of its own and gets its value 63 here.
                v = 63;
            }
            value = (value << 6) | v;
        }
        // The group's '=' signs have already lowered outLen, so the loop stops before the padding
        // bytes. "/+8=" gives 63, 62, 60, 0, so value is 0xFFEF00 and outLen 2: FF and EF are
        // written.
        for (int shift = 16; shift >= 0 && out.size() < outLen; shift -= 8)
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    // Padding in a later group can push outLen below what is already written: "AAAA====" writes 3
    // bytes, then drops outLen from 6 to 2, and the result is cut to 2.
    out.resize(std::min(out.size(), outLen));
    return out;
}

}  // namespace corvane
