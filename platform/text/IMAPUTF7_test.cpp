#include "platform/text/IMAPUTF7.h"

#include <gtest/gtest.h>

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
    const Bad bad[] = {
        {"&APw", "\xC3\xBC"},       // no closing '-': decoded to the end
        {"&", ""},                  // a lone shift
        {"&APw.x", "\xC3\xBC.x"},   // a character outside the alphabet ends the run
        {"&2D0-", "\xEF\xBF\xBD"},  // a lone high surrogate
        {"a&&-b", "a&b"},           // a run ended at once, then an escaped &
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

}  // namespace
}  // namespace corvane
