#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/text/StringUnit.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using namespace std::string_literals;

// Standard output of a python3 one-liner, as bytes.
std::string Python(const std::string& code) {
    return testing::ToolOutput("/usr/bin/python3 -c '" + code + "'");
}

TEST(Utf8ToWideTest, DecodesWithoutValidation) {
    struct Case {
        std::string bytes;
        std::u16string want;
    };
    const Case cases[] = {
        {"abc", u"abc"},
        {"\xc3\xa9", u"\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"x\xc3", u"x"},           // a lone lead byte at the end is dropped
        {"x\xe2\x82", u"x"},       // so is a cut three-byte form
        {"\xc3(", u"\u00e8"},      // the continuation's top bits are not checked
        {"\x80\x80", u"\u0000"s},  // a stray continuation byte leads a pair
        // Four bytes: the first three give one unit (the lead's top bits
        // fall out), the fourth leads anew
        {"\xf0\x9f\x98\x80", u"\u07d8"},
        {"\xf0\x9f\x98\x80z", u"\u07d8:"},
        {""s, u""},
        {"a\0b"s, u"a\u0000b"s},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.bytes), c.want) << c.bytes;
}

TEST(WideToUtf8Test, EncodesUnitByUnit) {
    EXPECT_EQ(WideToUtf8(u"\u20ac"), "\xe2\x82\xac");
    EXPECT_EQ(WideToUtf8(u"A\u00e9"), "A\xc3\xa9");
    EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xed\xa0\xbd\xed\xb8\x80");  // each surrogate on its own
    EXPECT_EQ(WideToUtf8(u""), "");
}

TEST(WideToUtf8Test, WholeBasicPlaneAgreesWithPythonAndRoundTrips) {
    std::u16string all;
    for (std::uint32_t u = 0; u < 0x10000; ++u) all.push_back(static_cast<char16_t>(u));
    const std::string utf8 = WideToUtf8(all);
    const std::string want = Python(
        "import sys; sys.stdout.buffer.write(\"\".join(map(chr, range(65536)))"
        ".encode(\"utf-8\", \"surrogatepass\"))");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(utf8 == want);
    EXPECT_TRUE(Utf8ToWide(utf8) == all);
}

TEST(Utf16BytesTest, BothByteOrders) {
    EXPECT_EQ(Utf16BytesToWide("\x00\x41"s, true), u"A");
    EXPECT_EQ(Utf16BytesToWide("\x41\x00\x00"s, false), u"A");  // odd byte ignored
    EXPECT_EQ(Utf16BytesToWide("\x20\xac"s, true), u"\u20ac");
    EXPECT_EQ(Utf16BytesToWide("\xac\x20"s, false), u"\u20ac");
    EXPECT_EQ(WideToUTF16Bytes(u"A\u20ac", true), "\x00\x41\x20\xac"s);
    EXPECT_EQ(WideToUTF16Bytes(u"A\u20ac", false), "\x41\x00\xac\x20"s);
    const std::u16string w = u"h\u00e9llo \U0001F600";
    EXPECT_EQ(WideToUTF16Bytes(w, true),
              Python("import sys; sys.stdout.buffer.write(\"h\\u00e9llo \\U0001F600\""
                     ".encode(\"utf-16-be\"))"));
    EXPECT_EQ(Utf16BytesToWide(WideToUTF16Bytes(w, false), false), w);
}

// Every lead and second byte, alone, with one and with two continuation
// bytes after them, judged as python3's strict UTF-8 decoder judges them.
TEST(IsWellFormedUtf8Test, AgreesWithPythonOnEveryLeadAndSecondByte) {
    const std::string want = Python(
        "import sys\n"
        "out = []\n"
        "for tail in (b\"\", b\"\\x80\", b\"\\x80\\x80\"):\n"
        "    for lead in range(256):\n"
        "        for second in range(256):\n"
        "            try:\n"
        "                (bytes([lead, second]) + tail).decode(\"utf-8\")\n"
        "                out.append(\"1\")\n"
        "            except UnicodeDecodeError:\n"
        "                out.append(\"0\")\n"
        "sys.stdout.write(\"\".join(out))");
    ASSERT_EQ(want.size(), 3u * 65536u);
    std::size_t at = 0;
    std::size_t disagreements = 0;
    for (const std::string& tail : {""s, "\x80"s, "\x80\x80"s})
        for (int lead = 0; lead < 256; ++lead)
            for (int second = 0; second < 256; ++second) {
                const std::string bytes =
                    std::string{static_cast<char>(lead), static_cast<char>(second)} + tail;
                if (IsWellFormedUtf8(bytes) != (want[at++] == '1')) {
                    if (++disagreements <= 5)
                        ADD_FAILURE()
                            << "lead " << lead << " second " << second << " tail " << tail.size();
                }
            }
    EXPECT_EQ(disagreements, 0u);
    EXPECT_TRUE(IsWellFormedUtf8(""));
    EXPECT_TRUE(IsWellFormedUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
    EXPECT_FALSE(IsWellFormedUtf8("caf\xe9"));       // Latin-1
    EXPECT_FALSE(IsWellFormedUtf8("\xf0\x9f\x98"));  // cut off
}

TEST(TrimPartialUtf8Test, TableOfCases) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"abc\xe2\x82", "abc"},
        {"abc\xe2\x82\xac", "abc\xe2\x82\xac"},
        {"a\x80\x80", "a"},
        {"\x80\x80", ""},
        {"", ""},
        {"abc", "abc"},
        {"ab\xc3", "ab"},  // a lone lead byte
        {"ab\xc3\xa9", "ab\xc3\xa9"},
        {"ab\xf0\x9f\x98", "ab"},  // four-byte form cut short
        {"ab\xf0\x9f\x98\x80", "ab\xf0\x9f\x98\x80"},
        {"ab\xc3\xa9\xa9", "ab"},  // too many continuation bytes for the lead
        {"a\xfc\x80\x80\x80\x80\x80", "a\xfc\x80\x80\x80\x80\x80"},  // six-byte form
        {"a\xfe\x80\x80\x80\x80\x80\x80", "a"},  // more than five continuation bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimPartialUTF8(c.in), c.want);
        std::string s = c.in;
        TrimPartialUTF8InPlace(s);
        EXPECT_EQ(s, c.want);
    }
}

TEST(WrapUtf8ChunksTest, PiecesEndOnWholeCharacters) {
    EXPECT_EQ(WrapUTF8Chunks("abcdefg", "<", ">", 3), "<abc><def><g>");
    EXPECT_EQ(WrapUTF8Chunks("ab\xe2\x82\xac"
                             "cd",
                             "[", "]", 4),
              "[ab][\xe2\x82\xac"
              "c][d]");
    EXPECT_EQ(WrapUTF8Chunks("\xe2\x82\xac\xe2\x82\xac", "", "\r\n ", 3),
              "\xe2\x82\xac\r\n \xe2\x82\xac\r\n ");
    // A chunk shorter than the character there ends the output.
    EXPECT_EQ(WrapUTF8Chunks("a\xe2\x82\xac"
                             "b",
                             "<", ">", 2),
              "<a>");
    EXPECT_EQ(WrapUTF8Chunks("", "<", ">", 2), "");
    EXPECT_EQ(WrapUTF8Chunks("abc", "<", ">", 0), "");
    // Every piece is valid UTF-8 and the pieces give back the text.
    const std::string text =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x82\xac 100 \xf0\x9f\x98\x80 ok";
    for (int len = 4; len < 12; ++len) {
        const std::string wrapped = WrapUTF8Chunks(text, "", "|", len);
        EXPECT_EQ(StrReplace(wrapped, "|", "", ReplaceAll), text) << len;
        TStringArray pieces;
        SplitToArray(wrapped, '|', pieces, false);
        for (const auto& p : pieces) {
            EXPECT_LE(p.size(), static_cast<std::size_t>(len));
            EXPECT_EQ(TrimPartialUTF8(p), p);
        }
    }
}

TEST(HasNonAsciiTest, Modes) {
    struct Case {
        std::string s;
        TModeAscii mode;
        bool want;
    };
    const Case cases[] = {
        {"abc", maBelow, false},  {"a\t", maBelow, true},   {"", maBoth, false},
        {"", maAbove, false},     {"\xe9", maAbove, true},  {"\xe9", maBelow, false},
        {"a\0b"s, maBelow, true}, {"a\x7f", maBoth, false}, {"\x1f", maBoth, true},
        {"\x80", maBoth, true},   {"~ ", maBoth, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasNonAscii(c.s, c.mode), c.want) << c.s << " " << int(c.mode);
        EXPECT_EQ(HasNonAsciiWide(NarrowToWide(c.s), c.mode), c.want);
    }
    EXPECT_FALSE(HasNonAsciiPChar("a\0\x80", maBoth));  // the terminator ends the scan
    EXPECT_TRUE(HasNonAsciiPChar("a\x80", maAbove));
    EXPECT_FALSE(HasNonAsciiPChar(nullptr, maBoth));
    EXPECT_TRUE(HasNonAsciiWide(u"\u0100", maAbove));
    EXPECT_EQ(static_cast<int>(maBoth), 2);
}

TEST(NarrowWideTest, BytesAndUnits) {
    EXPECT_EQ(NarrowToWide("a\xe9\xff"), u"a\u00e9\u00ff");
    EXPECT_EQ(WideToNarrow(u"a\u00e9\u00ff\u0100\u20ac"), "a\xe9\xff??");
    EXPECT_EQ(WideToNarrow(NarrowToWide("\0\x80"s)), "\0\x80"s);
}

TEST(ResetTextSkipBomTest, SkipsOnlyACompleteMark) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string content, read;
    };
    const Case cases[] = {
        {"bom", "\xef\xbb\xbfline", "line"},
        {"half",
         "\xef\xbb"
         "A",
         "\xef\xbb"
         "A"},
        {"plain", "plain", "plain"},
        {"short", "\xef", "\xef"},
        {"empty", "", ""},
        {"onlybom", "\xef\xbb\xbf", ""},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        std::ofstream(path, std::ios::binary) << c.content;
        std::ifstream f;
        ResetTextSkipBOM(f, path);
        ASSERT_TRUE(f.is_open()) << c.name;
        const std::string got((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(got, c.read) << c.name;
    }
    std::ifstream missing;
    ResetTextSkipBOM(missing, dir.File("absent"));
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.fail());
}

}  // namespace
}  // namespace corvane
