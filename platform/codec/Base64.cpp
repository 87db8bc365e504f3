#include "platform/codec/Base64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// The fast decoding step reads four characters at once through four tables
// whose values are already shifted into place; a character without data
// sets the top bit, which sends that group to the one-character path.
constexpr uint32_t kNoDataBit = 0x80000000u;
using ShiftedTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr ShiftedTables MakeShifted(const DecodeTable& t) {
    ShiftedTables s{};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
            s[k][c] = t[c] == kNoData ? kNoDataBit : uint32_t{t[c]} << (18 - 6 * k);
    return s;
}

constexpr ShiftedTables kStandardShifted = MakeShifted(kStandardTable);
constexpr ShiftedTables kUUShifted = MakeShifted(kUUTable);

// Two characters per look-up: the pair for every 12-bit value.
using PairTable = std::array<uint16_t, 4096>;

constexpr PairTable MakePairs() {
    PairTable t{};
    for (int v = 0; v < 4096; ++v) {
        // Little-endian: the first character in the low byte.
        t[v] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[v >> 6]) |
                                     static_cast<uint8_t>(kAlphabet[v & 63]) << 8);
    }
    return t;
}

constexpr PairTable kPairs = MakePairs();

// Writes the base64 text of data (4 characters for every started group of
// three bytes) at out and returns the end.
char* EncodeInto(std::string_view data, char* out) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        const uint16_t hi = kPairs[v >> 12];
        const uint16_t lo = kPairs[v & 0xFFF];
        std::memcpy(out, &hi, 2);
        std::memcpy(out + 2, &lo, 2);
        out += 4;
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
    return out;
}

// A large output area is still untouched after reserve: asking for huge
// pages there spares most of the page faults of its first write (the bulk
// of the cost of a text of hundreds of megabytes).
void AdviseLargePages(char* area, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kLarge = 8u << 20;
    constexpr uintptr_t kPage = 4096;
    if (size < kLarge) return;
    const auto start = (reinterpret_cast<uintptr_t>(area) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(area) + size) & ~(kPage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)area;
    (void)size;
#endif
}

// Appends the base64 text of data to out, a line break after every
// lineLength characters and after the last line. The text is made in
// pieces of whole lines and whole groups on the stack, so out is written
// once and never zero-filled first.
void AppendEncoded(std::string& out, std::string_view data, size_t lineLength) {
    if (data.empty()) return;
    const size_t chars = 4 * ((data.size() + 2) / 3);
    const size_t breaks = lineLength ? (chars + lineLength - 1) / lineLength : 0;
    const size_t before = out.size();
    out.reserve(before + chars + 2 * breaks);
    AdviseLargePages(out.data() + before, chars + 2 * breaks);
    // A piece: the smallest number of groups that fills whole lines, taken
    // as often as fits in about 4 KiB.
    size_t unit = 4;
    if (lineLength) {
        unit = lineLength;
        while (unit % 4 != 0) unit += lineLength;
    }
    const size_t pieceChars = unit * std::max<size_t>(1, 4096 / unit);
    const size_t pieceBytes = pieceChars / 4 * 3;
    char text[8192];  // lines of the callers' lengths give pieces below 4200
    for (size_t off = 0; off < data.size(); off += pieceBytes) {
        const size_t made =
            static_cast<size_t>(EncodeInto(data.substr(off, pieceBytes), text) - text);
        if (!lineLength) {
            out.append(text, made);
            continue;
        }
        for (size_t pos = 0; pos < made; pos += lineLength) {
            out.append(text + pos, std::min(lineLength, made - pos));
            out.append(kLineBreak, 2);
        }
    }
}

}  // namespace

uint32_t Base64EncodedLength(uint32_t n) {
    return 4 * (n / 3) + (n % 3 != 0 ? 4 : 0);
}

std::string Base64Encode(std::string_view data) {
    std::string out;
    AppendEncoded(out, data, 0);
    return out;
}

std::string Base64EncodeLines(std::string_view data) {
    std::string out;
    AppendEncoded(out, data, 54);
    return out;
}

std::string Base64Decode(std::string_view text, bool uuAlphabet) {
    std::string out;
    if (text.empty()) return out;
    const DecodeTable& table = uuAlphabet ? kUUTable : kStandardTable;
    const ShiftedTables& shifted = uuAlphabet ? kUUShifted : kStandardShifted;
    out.resize(text.size() / 4 * 3 + 3);
    char* w = out.data();
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    uint32_t acc = 0;
    int count = 0;
    while (i < n) {
        if (count == 0) {
            // Four characters per step while all four carry data.
            for (; i + 4 <= n; i += 4) {
                const uint32_t v = shifted[0][p[i]] | shifted[1][p[i + 1]] | shifted[2][p[i + 2]] |
                                   shifted[3][p[i + 3]];
                if (v & kNoDataBit) break;
                w[0] = static_cast<char>(v >> 16);
                w[1] = static_cast<char>(v >> 8);
                w[2] = static_cast<char>(v);
                w += 3;
            }
            if (i >= n) break;
        }
        // One character at a time through a line break or padding, until
        // a group is complete again.
        const uint8_t v = table[p[i++]];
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
        lines.clear();
        AppendEncoded(lines, std::string_view(block, static_cast<size_t>(got)), kLineLength);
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
