/*
 * Checks the Razor2 signature functions mainly against the agent's own Perl modules. A test turns
 * its inputs into request lines, AskPerl runs them all in one Perl process, and the answers are
 * matched to the inputs by position, so the number of answers is asserted before any is read.
 * Texts travel as hex digits, because the requests are split at line feeds and blanks. The tests
 * without Perl pin down single rules, such as the whole-text digest for short texts, the steps of
 * 100 in the body length and the offsets of a span. The last two send complete mail files through
 * CollectMessageParts.
 */
#include "mail/antispam/Razor2Signatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash/Hash.h"
#include "crypto/hash/StringDigests.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::RunTool;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteTestFile;

// The Razor2 agent's own Perl modules sign the same inputs: each request
// line is "b64 HEX", "e4 SEED SEPARATOR HEX" or "e8 HEX" (HEX the input's
// bytes), each answer line the signatures (engine 8: joined by ',').
constexpr const char* kPerlJudge = R"PERL(
use strict;
use Razor2::String qw(hextobase64);
use Razor2::Signature::Ephemeral;
use Razor2::Signature::Whiplash;
open(my $in, '<', $ARGV[0]) or die;
while (my $line = <$in>) {
    chomp $line;
    my @f = split / /, $line;
    if ($f[0] eq 'b64') {
        print hextobase64($f[1]), "\n";
    } elsif ($f[0] eq 'e4') {
        my $e = Razor2::Signature::Ephemeral->new(seed => $f[1], separator => $f[2]);
        print hextobase64($e->hexdigest(pack('H*', $f[3]))), "\n";
    } else {
        my ($sigs) = Razor2::Signature::Whiplash->new->whiplash(pack('H*', $f[1]));
        print join(',', map { hextobase64($_) } @{$sigs || []}), "\n";
    }
}
)PERL";

// The length is narrowed to 32 bits, so a text has to stay below 2 GiB. An empty text is answered
// here and BinToHex isn't called for it.
std::string Hex(const std::string& s) {
    return s.empty() ? "" : BinToHex(s.data(), static_cast<std::int32_t>(s.size()));
}

// The judge's answers to Requests, one per request.
std::vector<std::string> AskPerl(const std::vector<std::string>& requests) {
    // Declared first so that the directory outlives the tool run, which reads both files from it.
    const TempDir dir;
    std::string input;
    // The line feed closes each request. Since the judge prints one line per request, the count of
    // answers equals the count of requests when the run succeeds.
    for (const std::string& r : requests) input += r + "\n";
    const std::string script = WriteTestFile(dir, "judge.pl", kPerlJudge);
    const std::string cases = WriteTestFile(dir, "cases.txt", input);
    const testing::ToolResult result =
        RunTool("/usr/bin/perl " + ShellQuote(script) + " " + ShellQuote(cases), 60);
    // An ASSERT can't be used in a function that returns a value. After a failed run the lines
    // gathered so far still go back, and the size check in the calling test stops it before it
    // reads past their end.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // An empty answer (a text without URLs) stays an empty line.
    std::vector<std::string> lines;
    std::string line;
    // A line counts only once its line feed is seen, so text after the last line feed is dropped.
    for (char c : result.output) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

std::string Lines(int count, const std::string& stem, char separator = '\n') {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += stem + " " + std::to_string(i * 37 % 101);
        for (int j = 0; j < i % 7; ++j) text += " padding";
        text += separator;
    }
    return text;
}

// An empty string passes, so the tests check the length as well. The cast is needed because
// std::isalnum is undefined for negative char values.
bool InRazorAlphabet(const std::string& s) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

TEST(Razor2SignaturesTest, HexTextMatchesTheAgent) {
    // Three hex digits are 12 bits and fill exactly two Base64 characters; lengths of 1, 2, 4, 16
    // and 40 digits leave bits over, which tests the padding. "0" and "000" show whether zero
    // digits keep their place instead of being dropped as in a number.
    const std::vector<std::string> hexes = {"0",
                                            "f",
                                            "a5",
                                            "fff",
                                            "000",
                                            "123",
                                            "abcd",
                                            "0123456789abcdef",
                                            "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                                            "ffffffffffff0000"};
    std::vector<std::string> requests;
    for (const std::string& h : hexes) requests.push_back("b64 " + h);
    const std::vector<std::string> expected = AskPerl(requests);
    // Without this stop, a lost answer would make the loop read past the end of expected.
    ASSERT_EQ(expected.size(), hexes.size());
    for (std::size_t i = 0; i < hexes.size(); ++i)
        EXPECT_EQ(HexToRazorBase64(hexes[i]), expected[i]) << hexes[i];
    // Upper-case digits read as their lower-case forms.
    EXPECT_EQ(HexToRazorBase64("ABCDEF"), HexToRazorBase64("abcdef"));
}

TEST(Razor2SignaturesTest, EngineFourMatchesTheAgent) {
    struct Case {
        const char* name;
        std::string text;
        std::int32_t seed;
        std::int32_t separator;
    };
    std::string crlf = Lines(30, "a line ended the way mail ends lines\r");
    std::string long1 = Lines(200, "the quick brown fox jumps over the lazy dog");
    const Case cases[] = {
        {"forty lines", Lines(40, "line of the text with some words"), 7542, 10},
        {"another seed", Lines(40, "line of the text with some words"), 12345, 10},
        {"largest seed", Lines(40, "line of the text with some words"), 2147483647, 10},
        {"short text signs the whole", "Buy cheap watches now\n", 1, 10},
        {"one long line", std::string(3000, 'x') + "tail", 99, 10},
        {"blank-separated words", Lines(60, "words split at blanks", ' '), 4242, 32},
        {"CR LF lines", crlf, 31337, 10},
        {"two hundred lines", long1, 7, 10},
        {"no final separator", Lines(25, "unterminated block of text").substr(0, 700), 555, 10},
        {"separator 13", Lines(50, "carriage separated text", '\r'), 2024, 13},
        {"empty lines", Lines(30, "paragraph text\n\n\n\n"), 8080, 10},
        {"white space in the middle", "head\n" + Repeat("      \t\n", 300) + "tail\n", 4711, 10},
        {"empty lines between words", Lines(80, "w", ' ') + "    " + Lines(80, "v", ' '), 77, 32},
    };
    std::vector<std::string> requests;
    // The separator is sent as its character code, 32 for a blank, because the judge splits the
    // request at blanks and a literal one would shift the fields.
    for (const Case& c : cases)
        requests.push_back("e4 " + std::to_string(c.seed) + " " + std::to_string(c.separator) +
                           " " + Hex(c.text));
    const std::vector<std::string> expected = AskPerl(requests);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string signature = EphemeralHash(c.seed, c.separator, c.text);
        EXPECT_EQ(signature, expected[i]) << c.name;
        // The 160 bits of a SHA-1 digest need 27 Base64 characters; the signature has 28, the next
        // multiple of four.
        EXPECT_EQ(signature.size(), 28u) << c.name;
        EXPECT_TRUE(InRazorAlphabet(signature)) << c.name;
        // The generator is reseeded: a second call gives the same signature.
        EXPECT_EQ(EphemeralHash(c.seed, c.separator, c.text), signature) << c.name;
    }
    // Another seed or separator picks other pieces of the same text.
    EXPECT_NE(EphemeralHash(7542, 10, cases[0].text), EphemeralHash(7543, 10, cases[0].text));
    EXPECT_NE(EphemeralHash(7542, 10, cases[0].text), EphemeralHash(7542, 32, cases[0].text));
}

TEST(Razor2SignaturesTest, ShortPiecesSignTheWholeText) {
    // Every piece of a text of at most 128 characters is too short, so the
    // signature is the digest of the text itself, whatever the seed.
    const std::string text = "short\nlittle\nmessage\n";
    EXPECT_EQ(EphemeralHash(1, 10, text), HexToRazorBase64(GetSHA1Digest(text, true)));
    // The text holds no blank, so with separator 32 it is a single piece. That piece has 21
    // characters and is still too short, which leads to the same digest as the split at line
    // feeds.
    EXPECT_EQ(EphemeralHash(987654, 32, text), HexToRazorBase64(GetSHA1Digest(text, true)));
}

TEST(Razor2SignaturesTest, EngineEightMatchesTheAgent) {
    struct Case {
        const char* name;
        std::string body;
    };
    // The body length is part of a signature in steps of 100, so the bodies lie in different
    // hundreds: the upper-case one has 136 characters and the one with two domains 317, while the
    // others stay below 100.
    const Case cases[] = {
        {"no URL", "Plain words without any link at all.\n"},
        {"one URL", "Please visit http://www.example.com/offer now\n"},
        {"two domains",
         Repeat("word ", 50) +
             "\nSee http://shop.example.org/x and http://www.other-site.net/y?z=1\n"},
        {"country suffix", "Go to http://deals.example.co.uk/cheap today\n"},
        {"upper-case host", "Look at http://WWW.SHOUTING.COM/PAGE\n" + std::string(99, '.')},
    };
    std::vector<std::string> requests;
    for (const Case& c : cases) requests.push_back("e8 " + Hex(c.body));
    const std::vector<std::string> expected = AskPerl(requests);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::string> signatures;
        WhiplashSignatures(cases[i].body, signatures);
        // Joined in the judge's format, which makes the comparison cover the order and the number
        // of signatures too. A body without URLs gives an empty string, equal to the judge's empty
        // line.
        std::string joined;
        for (const std::string& s : signatures) {
            if (!joined.empty()) joined += ',';
            joined += s;
            EXPECT_EQ(s.size(), 12u) << cases[i].name;
            EXPECT_TRUE(InRazorAlphabet(s)) << cases[i].name;
        }
        EXPECT_EQ(joined, expected[i]) << cases[i].name;
    }
}

TEST(Razor2SignaturesTest, EveryUrlSignsOnceEvenWhenRepeated) {
    std::vector<std::string> signatures;
    WhiplashSignatures("http://www.example.com/a\nhttp://www.example.com/b\n", signatures);
    // The two URLs differ only in their path. Both get an entry, and the entries are equal, so the
    // list isn't freed of duplicates and the path has no influence.
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_EQ(signatures[0], signatures[1]);
    // The body's length counts in steps of 100: 199 and 100 characters agree,
    // 200 does not.
    auto signOf = [](std::size_t length) {
        std::string body = "http://www.example.com/\n";
        // The URL and its line feed take 24 characters, so a length below that would cut into
        // them. The line feed keeps the filling from becoming part of the URL.
        body.resize(length, 'z');
        std::vector<std::string> s;
        WhiplashSignatures(body, s);
        // If no signature were made, the equality below would hold for two empty strings, but the
        // inequality after it would fail.
        return s.empty() ? std::string() : s[0];
    };
    EXPECT_EQ(signOf(100), signOf(199));
    EXPECT_NE(signOf(199), signOf(200));
}

TEST(Razor2SignaturesTest, TrailingLineFeedsAreStripped) {
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"", ""}, {"\n\n\n", ""}, {"text\n\n", "text"}, {"text\r\n", "text\r"}, {"a\nb", "a\nb"},
    };
    // Only line feeds at the very end are removed. A CR stops the removal, so "text\r\n" loses one
    // character, and a line feed inside the text stays.
    for (const Case& c : cases) EXPECT_EQ(StripTrailingLineFeeds(c.in), c.out) << c.in;
}

TEST(Razor2SignaturesTest, SpansFollowTheLineLengths) {
    // Offsets count from the first character of the line From: with From 1, offset 5 skips the
    // four characters of "efgh" and lands on the "j" of "ijkl". Within one line the end offset is
    // included, so 1 to 2 gives "bc"; across lines it isn't, so 2 to 9 gives the seven characters
    // at 2 to 8.
    const TStringArray lines = {"abcd", "efgh", "ijkl"};
    struct Case {
        std::int32_t from, to, start, end;
        const char* span;
    } const cases[] = {
        {0, 2, 1, 2, "bc"},       // inside one line
        {0, 2, 2, 9, "cdefghi"},  // across lines: rest, whole, head
        {1, 2, 0, 0, "i"},        // a start on a first character moves on to later lines
        {1, 9, 5, 6, "jk"},       // an end beyond the lines stops at the last one
        {5, 9, 0, 3, "a"},        // no line in range: one character of line 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractSpan(lines, c.from, c.to, c.start, c.end), c.span)
            << c.from << ".." << c.to << " " << c.start << "-" << c.end;
}

TEST(Razor2SignaturesTest, MessagePartsCarryTheirSignatures) {
    const TempDir dir;
    const std::string file = WriteTestFile(
        dir, "m.eml",
        "From: a@example.org\r\nSubject: offer\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\n"
        "Cheap offer at http://www.example.com/buy and again http://www.example.com/buy\r\n"
        "--b1\r\nContent-Type: text/html\r\n\r\n"
        "<p>Cheap &amp; good</p>\r\n"
        "--b1\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "R0lGODlhAQABAAAAACw=\r\n"
        "--b1--\r\n");
    TRazor2_MessageParts parts;
    ASSERT_TRUE(CollectMessageParts(file, parts, 7542, kRazor2AllMethods, 10));
    // The count has to be right before parts[0] to parts[2] are read.
    ASSERT_EQ(parts.size(), 3u);

    // The plain part of a multipart message loses its one final line feed
    // and keeps the CR before it.
    const std::string plain =
        "Cheap offer at http://www.example.com/buy and again http://www.example.com/buy\r";
    EXPECT_EQ(parts[0].HashText, plain);
    EXPECT_EQ(parts[0].E4Signature, EphemeralHash(7542, 10, plain));
    // The same URL stands twice in the text, and each occurrence keeps its own entry.
    ASSERT_EQ(parts[0].E8Signatures.size(), 2u);
    EXPECT_EQ(parts[0].E8Signatures[0], parts[0].E8Signatures[1]);

    // HTML is signed as its text with the entities decoded.
    EXPECT_EQ(parts[1].HashText, "Cheap & good");
    EXPECT_EQ(parts[1].E4Signature, EphemeralHash(7542, 10, "Cheap & good"));
    EXPECT_TRUE(parts[1].E8Signatures.empty());

    // The image is signed over its decoded bytes; it has no URLs to sign.
    EXPECT_EQ(parts[2].HashText.substr(0, 6), "GIF89a");
    EXPECT_FALSE(parts[2].E4Signature.empty());
    EXPECT_TRUE(parts[2].E8Signatures.empty());

    // Without the engine-4 method only the engine-8 signatures are made.
    ASSERT_TRUE(CollectMessageParts(file, parts, 7542, Razor2MethodBit(rzmWhiplash), 10));
    EXPECT_TRUE(parts[0].E4Signature.empty());
    EXPECT_EQ(parts[0].E8Signatures.size(), 2u);
}

TEST(Razor2SignaturesTest, NothingToSignGivesNoParts) {
    const TempDir dir;
    const std::string onlyZip = WriteTestFile(
        dir, "z.eml",
        "Subject: x\r\nContent-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nUEsDBA==\r\n");
    // Starts with one element to show that the call empties its output even when it returns false.
    TRazor2_MessageParts parts(1);
    EXPECT_FALSE(CollectMessageParts(onlyZip, parts, 1, kRazor2AllMethods, 10));
    EXPECT_TRUE(parts.empty());
    // A file that can't be found is answered with false, like a message with nothing to sign.
    EXPECT_FALSE(CollectMessageParts(dir.File("missing.eml"), parts, 1, kRazor2AllMethods, 10));
}

}  // namespace
}  // namespace corvane
