#include "platform/codec/Base64.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr uint8_t kNoData = 64;
constexpr const char* kLineBreak = "\r\n";

// Decoding tables over the whole byte range, so every byte is one look-up:
// codes 33..127 as the alphabet gives them, every other code carries no data.
using DecodeTable = std::array<uint8_t, 256>;

constexpr DecodeTable MakeStandardTable() {
    DecodeTable t{};
    for (auto& v : t) v = kNoData;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}

constexpr DecodeTable MakeUUTable() {
    DecodeTable t{};
    for (auto& v : t) v = kNoData;
    for (int c = 33; c <= 95; ++c) t[c] = static_cast<uint8_t>(c - 32);
    t['`'] = 0;
    return t;
}

constexpr DecodeTable kStandardTable = MakeStandardTable();
constexpr DecodeTable kUUTable = MakeUUTable();

// Appends the base64 text of data to out; out must have room reserved.
void EncodeInto(std::string_view data, char* out) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        *out++ = kAlphabet[p[i] >> 2];
        *out++ = kAlphabet[(p[i] & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        *out++ = kAlphabet[p[i] >> 2];
        *out++ = kAlphabet[((p[i] & 3) << 4) | (p[i + 1] >> 4)];
        *out++ = kAlphabet[(p[i + 1] & 15) << 2];
        *out++ = '=';
    }
}

}  // namespace

uint32_t Base64EncodedLength(uint32_t n) {
    return 4 * (n / 3) + (n % 3 != 0 ? 4 : 0);
}

std::string Base64Encode(std::string_view data) {
    std::string out;
    if (data.empty()) return out;
    out.resize(4 * ((data.size() + 2) / 3));
    EncodeInto(data, out.data());
    return out;
}

std::string Base64EncodeLines(std::string_view data) {
    return ChunkString(Base64Encode(data), "", kLineBreak, 54);
}

std::string Base64Decode(std::string_view text, bool uuAlphabet) {
    std::string out;
    if (text.empty()) return out;
    const DecodeTable& table = uuAlphabet ? kUUTable : kStandardTable;
    out.resize(text.size());
    char* w = out.data();
    uint32_t acc = 0;
    int count = 0;
    for (const char c : text) {
        const uint8_t v = table[static_cast<uint8_t>(c)];
        if (v == kNoData) continue;
        acc = (acc << 6) | v;
        if (++count == 4) {
            *w++ = static_cast<char>(acc >> 16);
            *w++ = static_cast<char>(acc >> 8);
            *w++ = static_cast<char>(acc);
            acc = 0;
            count = 0;
        }
    }
    if (count == 3) {
        acc >>= 2;
        *w++ = static_cast<char>(acc >> 8);
        *w++ = static_cast<char>(acc);
    } else if (count == 2) {
        *w++ = static_cast<char>(acc >> 4);
    }
    out.resize(static_cast<size_t>(w - out.data()));
    return out;
}

bool Base64EncodeFile(TTextFile* target, std::string_view fileName, std::string* output,
                      bool shareRead) {
    (void)shareRead;
    constexpr int32_t kBlockSize = 2160;  // 40 lines of 54 input bytes
    constexpr size_t kBatchBlocks = 250;
    constexpr int32_t kLineLength = 72;
    if (!target && !output) return false;

    TBinaryFile source;
    source.Assign(fileName);
    if (!source.Reset(1, fmOpenRead)) {
        source.IOResult();
        return false;
    }

    if (output) {
        const int64_t size = source.FileSize();
        if (size > 0) output->reserve(output->size() + static_cast<size_t>(size) / 3 * 5 + 8);
    }

    std::vector<std::string> batch;
    std::string lines;
    char block[kBlockSize];
    auto flush = [&]() {
        std::string joined;
        size_t total = 0;
        for (const auto& b : batch) total += b.size();
        joined.reserve(total);
        for (const auto& b : batch) joined += b;
        batch.clear();
        // Through the file's own buffer, so text written to it before
        // stays in front of the base64 lines.
        CheckInOut(target->Write(joined), *target);
    };

    for (;;) {
        int32_t got = 0;
        CheckInOut(source.BlockRead(block, kBlockSize, got), source);
        if (got <= 0) break;
        lines = ChunkString(Base64Encode(std::string_view(block, static_cast<size_t>(got))), "",
                            kLineBreak, kLineLength);
        if (output) {
            output->append(lines);
        } else {
            batch.push_back(lines);
            if (batch.size() >= kBatchBlocks) flush();
        }
    }
    source.Close();
    if (!output && !batch.empty()) flush();
    return true;
}

bool Base64EncodeFileToFile(std::string_view srcFileName, std::string_view dstFileName,
                            bool shareRead) {
    TTextFile target;
    target.Assign(dstFileName);
    if (!target.Rewrite()) return false;
    const bool ok = Base64EncodeFile(&target, srcFileName, nullptr, shareRead);
    CheckInOut(target.Close(), target);
    return ok;
}

}  // namespace corvane
