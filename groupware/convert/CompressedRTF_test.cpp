/*
 * Drives the decoder from three sides: streams built by a small compressor kept here, an external
 * tool given the same body, and damaged or random streams. CompressLZFu keeps the same window as
 * the decoder, starting from the same prologue, and wraps its tokens with Header, so a round trip
 * shows that both sides agree on offsets and sizes. The damaged streams mostly carry consistent
 * headers, so that a case reaches the check it is meant for rather than failing on its length.
 */
#include "groupware/convert/CompressedRTF.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/codec/Base64.h"
#include "platform/mime/HtmlText.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

// Must match the decoder's prologue byte for byte: offsets count from its first byte, so one byte
// more or less would shift every reference into the window.
const std::string kDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";

// Low byte first: 0x75465A4C is written as 4C 5A 46 75, which reads "LZFu" in the stream.
void PutLE32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// The stream's CRC: CRC-32 over the bytes after the header, from 0 and
// without the final inversion.
uint32_t StreamCRC(std::string_view data) {
    uint32_t crc = 0;
    for (char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// The first field counts what follows it: the other three header fields (12 bytes) and the body. A
// 3-byte body gives 15, and the decoder accepts it because 15 + 4 is the whole length, 19.
std::string Header(uint32_t compressedBytes, uint32_t rawSize, uint32_t type, uint32_t crc) {
    std::string out;
    PutLE32(out, compressedBytes + 12);
    PutLE32(out, rawSize);
    PutLE32(out, type);
    PutLE32(out, crc);
    return out;
}

// A greedy LZFu compressor: the longest match (2 to 17 bytes, overlaps
// allowed) within the window behind the write position, else a literal;
// the end marker after the last token.
std::string CompressLZFu(const std::string& raw) {
    // Holds the whole history rather than a ring; positions are reduced modulo 4096 only when a
    // reference is written.
    std::string window = kDictionary;
    std::string body;
    std::string group;
    int tokens = 0;
    unsigned char control = 0;
    auto flush = [&]() {
        body += static_cast<char>(control);
        body += group;
        group.clear();
        control = 0;
        tokens = 0;
    };
    // Packs a 12-bit offset and a 4-bit length into two bytes. Offset 207 (0x0CF) with length 2
    // becomes 0C F0; length 17 is the largest that fits, stored as 15.
    auto reference = [&](size_t from, size_t length) {
        const size_t offset = from % 4096;
        // The first token of a group owns the lowest bit, the order in which the decoder tests
        // them; a literal leaves its bit at 0.
        control |= static_cast<unsigned char>(1u << tokens);
        group += static_cast<char>(offset >> 4);
        group += static_cast<char>((offset & 0x0F) << 4 | (length - 2));
        if (++tokens == 8) flush();
    };
    size_t pos = 0;
    while (pos < raw.size()) {
        const size_t write = window.size();
        size_t bestLength = 0, bestFrom = 0;
        // Stops at distance 4095, because a start 4096 bytes back would have the same offset as
        // the write position and read as the end marker.
        const size_t lowest = write > 4095 ? write - 4095 : 0;
        for (size_t from = lowest; from < write; ++from) {
            // Past the write position the match reads from raw, the bytes it would itself produce.
            // After one "a" in the window, a run of "a" can thus match 17 bytes from a start just
            // one byte back.
            size_t length = 0;
            while (length < 17 && pos + length < raw.size() &&
                   (from + length < write
                        ? window[from + length]
                        : raw[pos + (from + length - write)]) == raw[pos + length])
                ++length;
            if (length > bestLength) {
                bestLength = length;
                bestFrom = from;
            }
        }
        // A single matching byte stays a literal: the length field starts at 2, and a reference
        // would take two bytes for one.
        if (bestLength >= 2) {
            reference(bestFrom, bestLength);
            window += raw.substr(pos, bestLength);
            pos += bestLength;
        } else {
            group += raw[pos];
            window += raw[pos++];
            if (++tokens == 8) flush();
        }
    }
    reference(window.size(), 2);  // the end marker
    // The marker may have been the eighth token and flushed its group already; without the test an
    // empty group with a zero control byte would follow.
    if (tokens > 0) flush();
    return Header(static_cast<uint32_t>(body.size()), static_cast<uint32_t>(raw.size()), 0x75465A4C,
                  StreamCRC(body)) +
           body;
}

std::vector<std::string> Texts() {
    // Grows well past 4096 bytes, so that references wrap round the window; the fixed seed gives
    // the same text on each run.
    std::string big = "{\\rtf1\\ansi\\pard ";
    std::mt19937 random(7);
    for (int i = 0; i < 9000; ++i) {
        const char* words[] = {"alpha ", "beta ", "\\par\r\n", "gamma", "\\'e9", "x"};
        big += words[random() % 6];
        if (i % 97 == 0) big += static_cast<char>('a' + random() % 26);
    }
    big += "}";
    return {
        "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n",
        "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}\\pard\\plain\\f0\\fs20 "
        "aaaaaaaaaaaaaaaaaaaa"
        "aaaaaaaaaa\\par}",
        "a",
        big,
    };
}

TEST(CompressedRTF, DecompressesWhatTheCompressorWrote) {
    for (const std::string& raw : Texts()) {
        SCOPED_TRACE(raw.substr(0, 40));
        const std::string stream = CompressLZFu(raw);
        EXPECT_EQ(DecompressRTF(stream), raw);
        // The stored form carries the RTF as it stands.
        const std::string stored = Header(static_cast<uint32_t>(raw.size() + 3),
                                          static_cast<uint32_t>(raw.size()), 0x414C454D, 0) +
                                   raw + "pad";
        // The bytes of "pad" lie in the body beyond the raw size and must not come back.
        EXPECT_EQ(DecompressRTF(stored), raw);
    }
    const std::string rtf = "{\\rtf1\\ansi\\pard hello\\par world}";
    EXPECT_EQ(CompressedRTFToText(Base64Encode(CompressLZFu(rtf))), RtfToText(rtf));
    // Without this, two empty texts would satisfy the comparison above.
    EXPECT_FALSE(RtfToText(rtf).empty());
    EXPECT_EQ(CompressedRTFToText(""), "");
}

// The TNEF decoder of Debian (tnef) decodes the same bytes from the same
// compressed body of a TNEF message.
TEST(CompressedRTF, TnefDecodesTheSameBody) {
    if (::access("/usr/bin/tnef", X_OK) != 0) GTEST_SKIP() << "tnef not installed";
    const testing::TempDir dir;
    for (const std::string& raw : Texts()) {
        SCOPED_TRACE(raw.substr(0, 40));
        const std::string stream = CompressLZFu(raw);
        // Checked first, so that a difference found below concerns the tool and not the stream.
        ASSERT_EQ(DecompressRTF(stream), raw);
        // One MAPI property: PR_RTF_COMPRESSED, binary.
        std::string props;
        PutLE32(props, 1);
        PutLE32(props, 0x10090102);
        PutLE32(props, 1);
        PutLE32(props, static_cast<uint32_t>(stream.size()));
        props += stream;
        // Pads the value to a multiple of four: 30 bytes get 2 zeros, 32 get none thanks to the
        // outer modulo.
        props.append((4 - stream.size() % 4) % 4, '\0');
        // Builds one TNEF attribute: a level byte, the id, the length, the data, and the 16-bit
        // sum of the data bytes, low byte first.
        auto attribute = [](uint32_t id, const std::string& data) {
            std::string out(1, '\x01');
            PutLE32(out, id);
            PutLE32(out, static_cast<uint32_t>(data.size()));
            out += data;
            uint32_t sum = 0;
            for (char c : data) sum += static_cast<unsigned char>(c);
            out += static_cast<char>(sum & 0xFF);
            out += static_cast<char>(sum >> 8 & 0xFF);
            return out;
        };
        std::string tnef;
        PutLE32(tnef, 0x223E9F78);
        // The explicit length keeps the zero byte, which would otherwise end the literal.
        tnef += std::string("\x01\x00", 2);
        std::string version;
        PutLE32(version, 0x00010000);
        tnef += attribute(0x00089006, version);
        tnef += attribute(0x00069003, props);
        const std::string file = testing::WriteTestFile(dir, "message.tnef", tnef);
        const std::string body = dir.File("body.rtf");
        // The directory serves all texts, so the body of the previous round must go, or a run that
        // writes nothing could be compared with an old file.
        std::remove(body.c_str());
        int exitCode = -1;
        testing::ToolOutput("/usr/bin/tnef --save-body=body --body-pref=R -C " +
                                testing::ShellQuote(dir.Path()) + " " + testing::ShellQuote(file) +
                                " 2>/dev/null",
                            &exitCode);
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(testing::ReadTestFile(body), raw);
    }
}

TEST(CompressedRTF, BadStreamsGiveNoBody) {
    const std::string raw = "{\\rtf1 abcabcabcabc}";
    const std::string good = CompressLZFu(raw);
    ASSERT_EQ(DecompressRTF(good), raw);
    const std::string body = good.substr(16);
    // Announces the true body length, so that the size check passes and the tokens or the raw size
    // decide the outcome.
    auto lzfu = [](const std::string& tokens, uint32_t rawSize) {
        return Header(static_cast<uint32_t>(tokens.size()), rawSize, 0x75465A4C, 0) + tokens;
    };
    struct Case {
        const char* what;
        std::string data;
    };
    // The cap case carries 8 MiB of tokens because nine times that is 72 MiB, above the 64 MiB
    // cap: only the cap can refuse it. In the marker case, 0C F0 is offset 207, the write position
    // right after the prologue.
    const Case cases[] = {
        {"empty", ""},
        {"header only, sizes wrong", std::string(16, '\0')},
        {"one byte more than announced", good + "x"},
        {"one byte less", good.substr(0, good.size() - 1)},
        {"other type", Header(static_cast<uint32_t>(body.size()), 20, 0x12345678, 0) + body},
        {"raw size beyond what the bytes can give", lzfu(body, 1000)},
        {"raw size beyond the cap", lzfu(std::string(8 << 20, '\0'), kMaxRTFRawSize + 1)},
        {"tokens run out", lzfu(std::string("\x00"
                                            "ab",
                                            3),
                                5)},
        {"a reference cut short", lzfu(std::string("\x01\x10", 2), 5)},
        // Offset 300 at write position 207: bytes not yet written.
        {"reference ahead of the output", lzfu(std::string("\x01\x12\xC0", 3), 4)},
        {"end marker before the raw size", lzfu(std::string("\x01\x0C\xF0", 3), 4)},
        {"stored form shorter than announced", Header(3, 10, 0x414C454D, 0) + "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecompressRTF(c.data), "") << c.what;
    // A reference into the prologue is fine: offset 0 is its first byte.
    EXPECT_EQ(DecompressRTF(lzfu(std::string("\x01\x00\x04", 3), 6)), "{\\rtf1");
}

// Random token streams with consistent headers: no fault, and never more
// than the raw size announced.
TEST(CompressedRTF, RandomStreamsStayInBounds) {
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string tokens(1 + random() % 300, '\0');
        for (char& c : tokens) c = static_cast<char>(random());
        // Stays within nine bytes per token byte, so the plausibility check lets the stream
        // through to the token loop.
        const auto rawSize = static_cast<uint32_t>(random() % (tokens.size() * 9 + 1));
        const std::string out = DecompressRTF(
            Header(static_cast<uint32_t>(tokens.size()), rawSize, 0x75465A4C, 0) + tokens);
        EXPECT_TRUE(out.empty() || out.size() == rawSize);
        // The stored form hands the random bytes to RtfToText as they are; the result is not
        // compared, the call only has to return.
        CompressedRTFToText(Base64Encode(
            Header(static_cast<uint32_t>(tokens.size()), rawSize, 0x414C454D, 0) + tokens));
    }
}

}  // namespace
}  // namespace corvane
