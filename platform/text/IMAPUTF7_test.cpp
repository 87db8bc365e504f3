#include "platform/text/IMAPUTF7.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

struct Case {
    const char* utf8;
    const char* utf7;
};

// Known pairs: plain ASCII, the escaped '&', runs of non-ASCII text between
// ASCII, a run ending on each of the three bit alignments, a character
// outside the basic plane (a surrogate pair), and control characters.
const Case kCases[] = {
    {"INBOX", "INBOX"},
    {"", ""},
    {"Tom & Jerry", "Tom &- Jerry"},
    {"&", "&-"},
    {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
     "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    {"Entw\xC3\xBCrfe", "Entw&APw-rfe"},
    {"Gel\xC3\xB6schte Objekte", "Gel&APY-schte Objekte"},
    {"\xC3\xA4\xC3\xB6", "&AOQA9g-"},
    {"\xC3\xA4\xC3\xB6\xC3\xBC", "&AOQA9gD8-"},
    {"\xF0\x9F\x98\x80 smile", "&2D3eAA- smile"},
    {"a\tb", "a&AAk-b"},
    {"\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "&BB8EMAQ,BDoEMA-"},
};

TEST(IMAPUTF7Test, EncodesAndDecodesKnownNames) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.utf7);
        EXPECT_EQ(EncodeIMAPUTF7FromUTF8(c.utf8), c.utf7);
        EXPECT_EQ(DecodeIMAPUTF7(c.utf7), c.utf8);
    }
    // The UTF-16 entry point gives the same text as the UTF-8 one.
    EXPECT_EQ(EncodeIMAPUTF7(u"Entw\u00FCrfe"), "Entw&APw-rfe");
    EXPECT_EQ(DecodeIMAPUTF7ToUTF16("&ZeVnLIqe-"), u"\u65E5\u672C\u8A9E");
}

TEST(IMAPUTF7Test, MalformedInputNeverFails) {
    struct Bad {
        const char* text;
        const char* utf8;
    };
    // Nothing is lost: a '&' that starts no whole run stays as it is.
    const Bad bad[] = {
        {"a&b", "a&b"},             // no closing '-'
        {"&APw", "&APw"},           // the same with a whole unit
        {"&", "&"},                 // a lone shift
        {"x&", "x&"},               // one at the end
        {"&APw.x-", "&APw.x-"},     // a character outside the alphabet in the run
        {"&AO-", "&AO-"},           // bits left over for no whole unit
        {"&APw-&", "\xC3\xBC&"},    // a whole run, then a lone shift
        {"&2D0-", "\xEF\xBF\xBD"},  // a lone high surrogate
        {"a&&-b", "a&&b"},          // a shift without a run, then an escaped &
        {"R&D-&-", "R&D-&"},        // no whole unit in "D"
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(DecodeIMAPUTF7(b.text), b.utf8);
    }
    // A malformed UTF-8 byte is encoded as U+FFFD instead of being lost.
    EXPECT_EQ(EncodeIMAPUTF7FromUTF8("a\xFF"
                                     "b"),
              "a&,,0-b");
}

// The one correct form: what a client may send as a folder name and what
// the server may write back. The decoders read every one of these.
TEST(IMAPUTF7Test, ValidatesTheOneCorrectForm) {
    struct Check {
        const char* text;
        bool valid;
    };
    const Check checks[] = {
        {"", true},
        {"INBOX/Sent", true},
        {"Tom &- Jerry", true},
        {"&AOk-", true},
        {"a&ZeVnLA-", true},
        {"&2D3eAA- smile", true},
        {"a&AAk-b", true},       // an encoded tab is well formed (names refuse it elsewhere)
        {"&AO-", false},         // a byte left over: no whole unit
        {"&AOkA-", false},       // one and a half units
        {"&AOl-", false},        // padding bits not zero
        {"&APw", false},         // no closing '-'
        {"&", false},            // a lone shift
        {"&AOk.-", false},       // outside the alphabet
        {"&AGE-", false},        // 'a' must stand for itself
        {"&2D0-", false},        // a high surrogate alone
        {"&3gA-", false},        // a low surrogate alone
        {"a\tb", false},         // a raw control character
        {"a\x7F", false},        // DEL
        {"caf\xC3\xA9", false},  // raw 8-bit bytes
        {"x\r\n* OK", false},    // line breaks
    };
    for (const Check& c : checks) EXPECT_EQ(IsValidIMAPUTF7(c.text), c.valid) << c.text;
    // Whatever the encoder writes is valid.
    for (const Case& c : kCases)
        EXPECT_TRUE(IsValidIMAPUTF7(EncodeIMAPUTF7FromUTF8(c.utf8))) << c.utf7;
}

// Encode::IMAPUTF7 (a codec of its own) must agree on non-ASCII folder
// names in both directions.
TEST(IMAPUTF7Test, AgreesWithAnIndependentCodec) {
    int code = -1;
    testing::ToolOutput("perl -MEncode::IMAPUTF7 -e 1 2>/dev/null", &code);
    if (code != 0) GTEST_SKIP() << "Encode::IMAPUTF7 is not installed";
    testing::TempDir dir;
    const std::vector<std::string> names = {
        "Entw\xC3\xBCrfe",
        "\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E & more",
        "Gesendete Objekte/\xC3\x84rger",
        "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 \xF0\x9F\x98\x80",
        "caf\xC3\xA9-\xC3\xA9t\xC3\xA9",
    };
    std::string input;
    for (const std::string& n : names) input += n + "\n";
    const std::string in = testing::WriteTestFile(dir, "names.txt", input);
    const std::string script =
        "use Encode; use Encode::IMAPUTF7; open(my $f, '<', $ARGV[0]) or die;"
        "while (my $l = <$f>) { chomp $l; my $u = decode('UTF-8', $l);"
        " print encode('IMAP-UTF-7', $u), \"\\n\"; }";
    const std::string out = testing::ToolOutput(
        "perl -e " + testing::ShellQuote(script) + " " + testing::ShellQuote(in), &code);
    ASSERT_EQ(code, 0);
    std::string expected;
    for (const std::string& n : names) expected += EncodeIMAPUTF7FromUTF8(n) + "\n";
    EXPECT_EQ(out, expected);

    // And back: the peer decodes what we encoded.
    const std::string enc = testing::WriteTestFile(dir, "encoded.txt", expected);
    const std::string back =
        "use Encode; use Encode::IMAPUTF7; open(my $f, '<', $ARGV[0]) or die;"
        "while (my $l = <$f>) { chomp $l; print encode('UTF-8', decode('IMAP-UTF-7', $l)), "
        "\"\\n\"; }";
    EXPECT_EQ(testing::ToolOutput("perl -e " + testing::ShellQuote(back) + " " +
                                  testing::ShellQuote(enc)),
              input);
    for (const std::string& n : names) EXPECT_EQ(DecodeIMAPUTF7(EncodeIMAPUTF7FromUTF8(n)), n);
}

// Runs Script (a perl program reading the lines of its argument file) on
// Lines and gives its output lines.
std::vector<std::string> PerlLines(const std::string& script,
                                   const std::vector<std::string>& lines) {
    testing::TempDir dir;
    std::string input;
    for (const std::string& l : lines) input += l + "\n";
    const std::string in = testing::WriteTestFile(dir, "in.txt", input);
    int code = -1;
    const std::string out = testing::ToolOutput(
        "perl -e " + testing::ShellQuote(script) + " " + testing::ShellQuote(in), &code);
    EXPECT_EQ(code, 0);
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        result.push_back(out.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

const char kPerlDecode[] =
    "use Encode; use Encode::IMAPUTF7; open(my $f, '<', $ARGV[0]) or die;"
    "while (my $l = <$f>) { chomp $l; print encode('UTF-8', decode('IMAP-UTF-7', $l)), \"\\n\"; }";
const char kPerlEncode[] =
    "use Encode; use Encode::IMAPUTF7; open(my $f, '<', $ARGV[0]) or die;"
    "while (my $l = <$f>) { chomp $l; print encode('IMAP-UTF-7', decode('UTF-8', $l)), \"\\n\"; }";

// The peer decodes the short forms as we do; and random names (ASCII with
// '&', accented and CJK text, characters outside the basic plane) go
// through both codecs in both directions alike. A run that holds a byte
// too few for a whole unit is where the two part: the peer drops it, we
// keep it as it stands, so that no name loses text.
TEST(IMAPUTF7Test, ShortFormsAndRandomNamesAgreeWithTheIndependentCodec) {
    int code = -1;
    testing::ToolOutput("perl -MEncode::IMAPUTF7 -e 1 2>/dev/null", &code);
    if (code != 0) GTEST_SKIP() << "Encode::IMAPUTF7 is not installed";

    const std::vector<std::string> forms = {"&AOk-", "a&ZeVnLA-", "&-", "&Jjo-!"};
    const std::vector<std::string> decoded = {"\xC3\xA9", "a\xE6\x97\xA5\xE6\x9C\xAC", "&",
                                              "\xE2\x98\xBA!"};
    EXPECT_EQ(PerlLines(kPerlDecode, forms), decoded);
    EXPECT_EQ(PerlLines(kPerlDecode, {"&AO-"}), std::vector<std::string>{""});
    EXPECT_EQ(DecodeIMAPUTF7("&AO-"), "&AO-");
    for (std::size_t i = 0; i < forms.size(); ++i) {
        EXPECT_EQ(DecodeIMAPUTF7(forms[i]), decoded[i]) << forms[i];
        if (!decoded[i].empty()) {
            EXPECT_EQ(EncodeIMAPUTF7FromUTF8(decoded[i]), forms[i]);
        }
    }

    std::mt19937 random(20261219);
    const std::vector<std::pair<char32_t, char32_t>> ranges = {
        {0x20, 0x7E},     {0x26, 0x26},     {0xA0, 0x17F},     {0x3040, 0x30FF},
        {0x4E00, 0x9FFF}, {0xE000, 0xFDCF}, {0x1F300, 0x1F6FF}};  // no noncharacters: the peer
                                                                  // reads them as U+FFFD
    std::vector<std::string> names;
    std::vector<std::string> encoded;
    for (int n = 0; n < 300; ++n) {
        std::u16string units;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) {
            const auto& [low, high] = ranges[random() % ranges.size()];
            const char32_t cp = low + static_cast<char32_t>(random() % (high - low + 1));
            if (cp >= 0x10000) {
                units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                units += static_cast<char16_t>(cp);
            }
        }
        const std::string utf7 = EncodeIMAPUTF7(units);
        ASSERT_TRUE(IsValidIMAPUTF7(utf7)) << utf7;
        ASSERT_EQ(DecodeIMAPUTF7ToUTF16(utf7), units) << utf7;
        names.push_back(DecodeIMAPUTF7(utf7));
        encoded.push_back(utf7);
    }
    const std::vector<std::string> peerEncoded = PerlLines(kPerlEncode, names);
    const std::vector<std::string> peerDecoded = PerlLines(kPerlDecode, encoded);
    ASSERT_EQ(peerEncoded.size(), names.size());
    ASSERT_EQ(peerDecoded.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(peerEncoded[i], encoded[i]);
        EXPECT_EQ(peerDecoded[i], names[i]) << encoded[i];
    }
}

}  // namespace
}  // namespace corvane
