/*
 * Holds the codec to several independent yardsticks: worked examples, Python's base64 and uuencode
 * modules, the base64 command line tool, and slow model codecs written out further down. Examples
 * pin the lenient decoding rules, while random data looks for places where the table-driven fast
 * paths differ from one-character steps. The file tests take sizes around line, block and batch
 * boundaries and compare whole files byte for byte. Each test that touches the disk works in its
 * own TempDir, and the random generator has a fixed seed, so a failing round comes back on the
 * next run.
 */
#include "platform/codec/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::RandomBytes;
using testing::ReadRaw;
using testing::WriteRaw;

using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;

// Turns the LF line ends of the base64 tool into the CR LF the codec writes. The input must hold
// bare LFs, as a CR already standing before an LF would be doubled.
std::string CrLf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One, two and three input bytes take the three endings of the encoder. For "A" (0x41) the top six
// bits give 16, 'Q', and the low two bits shifted up by four give 16 again, then two '=' fill the
// group.
TEST(Base64Test, EncodeExamples) {
    struct Case {
        std::string in, out;
    };
    // The zero bytes need an explicit length, because a string built from the bare literal would
    // end at the first NUL. The bytes from 0xFD up would index wrongly if they were read as
    // signed.
    const Case cases[] = {
        {"", ""},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

TEST(Base64Test, EncodedLength) {
    // Lengths on both sides of a group boundary. The largest count, checked after the loop, is 3 *
    // 0x55555555 with no remainder, and 4 * 0x55555555 wraps to 0x55555554.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 4}, {2, 4}, {3, 4},
                                                   {4, 8}, {6, 8}, {7, 12}};
    for (const auto& [n, len] : cases) {
        EXPECT_EQ(Base64EncodedLength(n), len) << n;
        EXPECT_EQ(Base64Encode(std::string(n, 'x')).size(), len) << n;
    }
    // 32-bit arithmetic, as the count is.
    EXPECT_EQ(Base64EncodedLength(0xFFFFFFFFu), static_cast<uint32_t>(4ull * 0x55555555u));
}

TEST(Base64Test, DecodeIsLenient) {
    struct Case {
        std::string in;
        bool uu;
        std::string out;
    };
    // "QQ==QQ==" gives the values 16, 16, 16, 16, one full group whose 24 bits are 41 04 10. In
    // "#0V%T" the length character '#' counts as 3, so the group becomes 3, 16, 54, 5 and the last
    // 52 is left alone and dropped. The literal with \x7F is split before the D, which would
    // otherwise be read as a further hex digit.
    const Case cases[] = {
        {"", false, ""},
        {"QUJD", false, "ABC"},
        {"QUJ D", false, "ABC"},
        {"Q\r\nUJD", false, "ABC"},
        {"QUI", false, "AB"},
        {"QUI=", false, "AB"},
        {"QQ", false, "A"},
        {"Q", false, ""},
        // Padding does not end the data: the values run on into one stream.
        {"QQ==QQ==", false, "\x41\x04\x10"},
        // '-' and '_' carry no data, so URL-safe text is not read as such.
        {"-_-_QUJD", false, "ABC"},
        {"Q\tU\xC3\xA9J\x7F"
         "D",
         false, "ABC"},
        // Uuencode alphabet: '`' is 0, a blank is skipped.
        {"0V%T", true, "Cat"},
        {"#0V%T", true, "\x0D\x0D\x85"},
        {"````", true, std::string("\0\0\0", 3)},
        {"` ``  `", true, std::string("\0\0\0", 3)},
        {"abc{", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Decode(c.in, c.uu), c.out) << c.in << " uu=" << c.uu;
    }
}

TEST(Base64Test, DecodeSurvivesEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (bool uu : {false, true}) {
        // The doubled input brings the second run of all bytes in after the first has already left
        // the decoder in some state.
        const std::string out = Base64Decode(all + all, uu);
        EXPECT_LE(out.size(), all.size() * 2);
    }
    // Every byte in code order: only the 64 alphabet characters carry data.
    const std::string alpha = "+/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The 64 values make 16 whole groups, 48 bytes, so encoding them again needs no padding and
    // must return the alphabet characters in code order.
    EXPECT_EQ(Base64Encode(Base64Decode(all)), alpha);
}

TEST(Base64Test, EncodeLinesOf54) {
    // 41 bytes make 14 groups, 56 characters, so the lines hold 54 and 2. As 54 is not a multiple
    // of four, the first break falls inside a group.
    const std::string out = Base64EncodeLines(std::string(41, 'a'));
    ASSERT_EQ(out.size(), 54u + 2 + 2 + 2);
    EXPECT_EQ(out.substr(54, 2), "\r\n");
    EXPECT_EQ(out.substr(58), "\r\n");
    EXPECT_EQ(Base64Decode(out), std::string(41, 'a'));
    EXPECT_EQ(Base64EncodeLines(""), "");
    // 81 bytes give exactly 108 characters, two full lines. An empty third line after the last
    // break would show here.
    const std::string encoded = Base64Encode(std::string(81, 'a'));
    EXPECT_EQ(Base64EncodeLines(std::string(81, 'a')),
              encoded.substr(0, 54) + "\r\n" + encoded.substr(54) + "\r\n");
}

// Python's codec judges both directions on random data of every length
// around the group boundaries.
TEST(Base64Test, AgreesWithPython) {
    TempDir dir;
    std::string inputs;
    for (size_t n = 0; n < 40; ++n) {
        // The length modulo 3 runs through 0, 2, 1 as n grows, so all three endings occur, with
        // sizes from 0 to 273 bytes.
        const std::string data = RandomBytes(n * 7 + n % 3, static_cast<unsigned>(n));
        WriteRaw(dir.File("in" + std::to_string(n)), data);
    }
    // b2a_uu takes at most 45 bytes a line, hence the slices. With backtick=True a zero value is
    // written as '`'; a blank would be skipped by the decoder and shift all values after it.
    const std::string script =
        "import base64,binascii,sys\n"
        "d=sys.argv[1]\n"
        "for n in range(40):\n"
        "  b=open(d+'/in%d'%n,'rb').read()\n"
        "  open(d+'/b64_%d'%n,'wb').write(base64.b64encode(b))\n"
        "  open(d+'/mime_%d'%n,'wb').write(base64.encodebytes(b))\n"
        "  uu=b''.join(binascii.b2a_uu(b[i:i+45],backtick=True) for i in range(0,len(b),45))\n"
        "  open(d+'/uu_%d'%n,'wb').write(uu)\n";
    WriteRaw(dir.File("gen.py"), script);
    int rc = 0;
    ToolOutput("/usr/bin/python3 " + ShellQuote(dir.File("gen.py")) + " " + ShellQuote(dir.Path()),
               &rc);
    ASSERT_EQ(rc, 0);
    for (size_t n = 0; n < 40; ++n) {
        const std::string data = ReadRaw(dir.File("in" + std::to_string(n)));
        const std::string b64 = ReadRaw(dir.File("b64_" + std::to_string(n)));
        EXPECT_EQ(Base64Encode(data), b64) << n;
        EXPECT_EQ(Base64Decode(b64), data) << n;
        // MIME lines of 76 with LF breaks decode the same.
        EXPECT_EQ(Base64Decode(ReadRaw(dir.File("mime_" + std::to_string(n)))), data) << n;
        // Uuencode: drop each line's length character and the line break;
        // the rest decodes to the data (padding of the last line aside).
        const std::string uu = ReadRaw(dir.File("uu_" + std::to_string(n)));
        std::string decoded;
        size_t pos = 0;
        while (pos < uu.size()) {
            const size_t eol = uu.find('\n', pos);
            const std::string line = uu.substr(pos + 1, eol - pos - 1);
            // The length character is the byte count plus 32, so 'M' (77) stands for 45 bytes, and
            // '`' is the other way to write zero.
            const size_t len = static_cast<unsigned char>(uu[pos]) == '`' ? 0 : uu[pos] - 32;
            // Each line starts a new group, so it is decoded by itself. The encoder fills up the
            // last group, and the cut to len removes those extra bytes.
            decoded += Base64Decode(line, true).substr(0, len);
            pos = eol + 1;
        }
        EXPECT_EQ(decoded, data) << n;
    }
}

// Sizes around the block of 2160 bytes and the batch of 250 blocks.
TEST(Base64Test, EncodeFileMatchesBase64Tool) {
    TempDir dir;
    // 2160 bytes are 40 full lines and 720 whole groups, so blocks join without padding in
    // between. 250 blocks are flushed inside the loop and leave nothing for the final flush, one
    // byte more leaves a single short block, and 520 blocks and 77 bytes make two full batches and
    // a rest.
    const size_t sizes[] = {
        0, 1, 53, 54, 2159, 2160, 2161, 2160 * 3, 2160 * 250, 2160 * 250 + 1, 2160 * 520 + 77};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string src = dir.File("src" + std::to_string(size));
        WriteRaw(src, RandomBytes(size, static_cast<unsigned>(size)));
        const std::string expected = CrLf(ToolOutput("base64 -w 72 " + ShellQuote(src)));

        // The prefix shows that the text is appended to the string and does not replace it.
        std::string output = "kept:";
        ASSERT_TRUE(Base64EncodeFile(nullptr, src, &output, false));
        EXPECT_EQ(output, "kept:" + expected);

        // Text written to the target before stays in front of the lines.
        const std::string text = dir.File("text" + std::to_string(size));
        TTextFile target;
        target.Assign(text);
        ASSERT_TRUE(target.Rewrite());
        ASSERT_TRUE(target.Write("Content-Transfer-Encoding: base64\r\n\r\n"));
        ASSERT_TRUE(Base64EncodeFile(&target, src, nullptr, true));
        ASSERT_TRUE(target.WriteLine("--end"));
        // Closing comes before reading back, since the text goes through the target's own buffer.
        ASSERT_TRUE(target.Close());
        EXPECT_EQ(ReadRaw(text),
                  "Content-Transfer-Encoding: base64\r\n\r\n" + expected + "--end\r\n");

        const std::string dst = dir.File("dst" + std::to_string(size));
        ASSERT_TRUE(Base64EncodeFileToFile(src, dst, false));
        EXPECT_EQ(ReadRaw(dst), expected);
    }
}

TEST(Base64Test, EncodeFileFailures) {
    TempDir dir;
    std::string output = "untouched";
    TTextFile target;
    target.Assign(dir.File("target"));
    ASSERT_TRUE(target.Rewrite());
    // With both target and output given, a missing source must leave both as they were.
    EXPECT_FALSE(Base64EncodeFile(&target, dir.File("missing"), &output, false));
    EXPECT_EQ(output, "untouched");
    EXPECT_FALSE(Base64EncodeFile(&target, dir.File("missing"), nullptr, false));
    EXPECT_FALSE(Base64EncodeFile(&target, dir.Path(), nullptr, false));  // a folder
    WriteRaw(dir.File("src"), "data");
    EXPECT_FALSE(Base64EncodeFile(nullptr, dir.File("src"), nullptr, false));
    ASSERT_TRUE(target.Close());
    // The target stayed open through the failed calls above, so an empty file proves that none of
    // them wrote to it.
    EXPECT_EQ(ReadRaw(dir.File("target")), "");

    // The first call fails at the source, after the target has been created; the second fails at
    // the target, whose folder does not exist.
    EXPECT_FALSE(Base64EncodeFileToFile(dir.File("missing"), dir.File("out"), false));
    EXPECT_FALSE(Base64EncodeFileToFile(dir.File("src"), dir.File("no/such/folder/out"), false));
    // Opens, but the first read fails: the error is raised, not taken for
    // the end of the file.
    EXPECT_THROW(Base64EncodeFile(nullptr, "/proc/self/mem", &output, false), EInOutError);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The plain forms the codec must match: one character per step, one byte
// triple per step, then the lines cut from the whole text.
std::string ModelDecode(std::string_view text, bool uu) {
    auto value = [uu](unsigned char c) -> int {
        if (uu) {
            if (c == '`') return 0;
            return c >= 33 && c <= 95 ? c - 32 : -1;
        }
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating NUL, so without the test of c a zero byte would count
        // as value 64.
        const char* hit = c ? std::strchr(alphabet, c) : nullptr;
        return hit ? static_cast<int>(hit - alphabet) : -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int count = 0;
    for (unsigned char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>(acc >> 8);
            out += static_cast<char>(acc);
            acc = 0;
            count = 0;
        }
    }
    // Three values hold 18 bits, of which the low two are dropped. "QUI" gives 16, 20, 8, so acc
    // is 66824; shifted by 10 that is 65, 'A', and shifted by 2 its low byte is 66, 'B'.
    if (count == 3) {
        out += static_cast<char>(acc >> 10);
        out += static_cast<char>(acc >> 2);
    } else if (count == 2) {
        out += static_cast<char>(acc >> 4);
    }
    return out;
}

std::string ModelEncode(std::string_view data) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 3 because size() - 3 would wrap round for data shorter than three bytes.
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v =
            static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
            static_cast<unsigned char>(data[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        // The absent bytes stay zero, which supplies the zero bits that fill the last character
        // before the padding.
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
        if (rest == 2)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

TEST(Base64Test, FastPathsAgreeWithThePlainForms) {
    std::mt19937 rng(5);
    // Every length below 40, then steps of 37 up to 373.
    for (std::size_t length = 0; length < 400; length += length < 40 ? 1 : 37) {
        // Three spare bytes keep the view within the data at the largest offset.
        std::string data(length + 3, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        for (std::size_t offset : {0u, 1u, 3u}) {
            const std::string_view piece(data.data() + offset, length);
            const std::string encoded = Base64Encode(piece);
            ASSERT_EQ(encoded, ModelEncode(piece)) << length;
            EXPECT_EQ(Base64EncodeLines(piece), ChunkString(encoded, "", "\r\n", 54)) << length;
            EXPECT_EQ(Base64Decode(encoded), std::string(piece)) << length;
        }
    }
    // Texts with line breaks, blanks, padding and bytes outside the
    // alphabet at random places, decoded at unaligned starts, in both
    // alphabets.
    const std::string noise = " \r\n\t=-_\x80\xFF.!`";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t len = rng() % 300;
        for (std::size_t i = 0; i < len; ++i) {
            // About one character in seven is noise, which leaves runs long enough for the
            // four-character step and still breaks them often.
            if (rng() % 7 == 0)
                text += noise[rng() % noise.size()];
            else
                text +=
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
        }
        for (std::size_t offset : {0u, 1u, 2u}) {
            // The text may be shorter than the offset, and substr throws for a start past the end.
            const std::string_view view =
                std::string_view(text).substr(std::min(offset, text.size()));
            EXPECT_EQ(Base64Decode(view), ModelDecode(view, false)) << round;
            // Read as uuencode, the same text loses its lower-case letters, while '=', '-', '_',
            // '.', '!' and '`' now carry data.
            EXPECT_EQ(Base64Decode(view, true), ModelDecode(view, true)) << round;
        }
    }
}

}  // namespace
}  // namespace corvane
