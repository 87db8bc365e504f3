#include "platform/mime/EncodedWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "platform/codec/Base64.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::RunPython;
using testing::TempDir;
using testing::WriteTestFile;

struct DecodeCase {
    std::string text;
    TDecodeMode mode;
    bool convertRaw;
    const char* defaultCharset;
    std::string expected;
};

TEST(EncodedWords, DecodeMimeWords) {
    const DecodeCase cases[] = {
        {"=?iso-8859-1?Q?a=E9_b?=", dmUTF8, false, "", "a\xC3\xA9 b"},
        // One blank between two words disappears; two stay.
        {"Re: =?utf-8?B?w6k=?= =?utf-8?B?w6k=?=", dmUTF8, false, "", "Re: \xC3\xA9\xC3\xA9"},
        {"Re: =?utf-8?B?w6k=?=  =?utf-8?B?w6k=?=", dmUTF8, false, "", "Re: \xC3\xA9  \xC3\xA9"},
        {"a =?utf-8?Q?b?= c =?utf-8?q?d?= e", dmUTF8, false, "", "a b c d e"},
        // A Q word loses a blank encoded at its end.
        {"=?utf-8?Q?ab_?= c", dmUTF8, false, "", "ab c"},
        {"=?utf-8?Q?x=5Fy?=", dmUTF8, false, "", "x_y"},
        {"=?utf-8?Q?x_y?=", dmUTF8, false, "", "x y"},
        {"=?utf-8?b?w6k=?=", dmUTF8, false, "", "\xC3\xA9"},
        // Unfinished words end decoding; the rest stays as written.
        {"=?utf-8?Q?abc", dmUTF8, false, "", "=?utf-8?Q?abc"},
        {"x =?utf-8?Q?a?= y =?utf-8?Q?a?b?= tail", dmUTF8, false, "", "x a y =?utf-8?Q?a?b?= tail"},
        {"=?utf-8?X?abc?=", dmUTF8, false, "", "abc"},
        {"=??Q?a=41?=", dmUTF8, false, "", "aA"},
        {"=?utf-8?Q?a?=  \r\n", dmUTF8, false, "", "a"},
        {"=?iso-8859-1?Q?a=E9?=", dmNone, false, "", "a\xE9"},
        {"=?utf-8?B?w6k=?=", dmWideString, false, "", "\xE9"},
        {"=?utf-8?B?4oKs?= x", dmWideString, false, "", "? x"},
        {"=?koi8-r?B?9MXT1A==?=", dmUTF8, false, "", "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82"},
        // Raw text after the last word is converted only with ConvertRaw,
        // and text before a word never is.
        {"caf\xE9 =?utf-8?Q?x?= na\xEFve", dmUTF8, true, "iso-8859-1", "caf\xE9 x na\xC3\xAFve"},
        {"na\xEFve", dmUTF8, false, "iso-8859-1", "na\xEFve"},
        {"plain text", dmUTF8, true, "iso-8859-1", "plain text"},
        {"", dmUTF8, false, "", ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeMimeWords(c.text, c.mode, c.convertRaw, c.defaultCharset), c.expected);
    }
}

struct QuotedCase {
    std::string text;
    bool headerMode;
    bool keepLineBreaks;
    std::string expected;
};

TEST(EncodedWords, EncodeQuotedChars) {
    const QuotedCase cases[] = {
        {"a=b?c_d e\r\n\t\xE9", false, false, "a=3Db=3Fc_d e=0D=0A=09=E9"},
        {"x\r\ny", false, true, "x\r\ny"},
        {"a b_c?", true, false, "a_b=5Fc=3F"},
        {"\x7F~", false, false, "\x7F~"},
        // A blank that ends the text or a kept line is escaped.
        {"end ", false, false, "end=20"},
        {"a \r\nb ", false, true, "a=20\r\nb=20"},
        {"a \r\nb", false, false, "a =0D=0Ab"},
        {"a ", true, false, "a_"},
    };
    for (const QuotedCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EncodeQuotedChars(c.text, c.headerMode, c.keepLineBreaks), c.expected);
    }
}

TEST(EncodedWords, DecodeQuotedPrintable) {
    const QuotedCase cases[] = {
        {"abc=", false, false, "abc"},
        {"a=3Db", false, false, "a=b\r\n"},
        // A decoded '=' is not read again.
        {"a=3D41", false, false, "a=41\r\n"},
        {"line=\r\nnext", false, false, "linenext\r\n"},
        {"x=\ny=\rz", false, false, "xyz\r\n"},
        {"a= b", false, false, "a\r\n b\r\n"},
        {"a=%b=", false, false, "a=%b"},
        {"=e9=E9", false, false, "\xE9\xE9\r\n"},
        {"a_b=5F", true, false, "a b_\r\n"},
        {"a_b", false, false, "a_b\r\n"},
        {"", false, false, "\r\n"},
    };
    for (const QuotedCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeQuotedPrintable(c.text, c.headerMode), c.expected);
    }
}

TEST(EncodedWords, EncodeMimeWord) {
    EXPECT_EQ(EncodeMimeWord("a b_c?", "", meQuoted), "=?utf-8?Q?a_b=5Fc=3F?=");
    EXPECT_EQ(EncodeMimeWord("\xC3\xA9", "utf-8", meBase64), "=?utf-8?B?w6k=?=");
    EXPECT_EQ(EncodeMimeWord("x", "iso-8859-1", me7bit), "=?iso-8859-1??x?=");
    EXPECT_EQ(EncodeMimeWordIfNeeded("plain ascii", "", meQuoted), "plain ascii");
    EXPECT_EQ(EncodeMimeWordIfNeeded("J\xC3\xB6rg", "", meQuoted), "=?utf-8?Q?J=C3=B6rg?=");
    // Words read back as the text they were made from.
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e _?= \xE2\x82\xAC";
    EXPECT_EQ(DecodeMimeWords(EncodeMimeWord(text, "", meQuoted)), text);
    EXPECT_EQ(DecodeMimeWords(EncodeMimeWord(text, "", meBase64)), text);
}

TEST(EncodedWords, EncodeHeaderWordsFolded) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string cases[] = {
        "plain ascii stays as it is",
        "J\xC3\xB6rg",
        // 45 bytes of euro signs would cut the 16th sign; it goes whole
        // into the next word.
        [&] {
            std::string s;
            for (int i = 0; i < 40; ++i) s += euro;
            return s;
        }(),
        "*****SPAM***** Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, ein l\xC3\xA4ngerer Betreff "
        "mit vielen W\xC3\xB6rtern \xC3\xA4\xC3\xB6\xC3\xBC",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const std::string value = EncodeHeaderWordsFolded(text);
        if (!HasNonAscii(text, maAbove)) {
            EXPECT_EQ(value, text);
            continue;
        }
        std::string unfolded;
        std::size_t start = 0;
        for (;;) {
            const std::size_t fold = value.find("\r\n ", start);
            const std::string word = value.substr(start, fold - start);
            EXPECT_LE(word.size(), 75u);
            // Each word holds whole characters: it decodes on its own to
            // text that begins with no continuation byte.
            const std::string part = DecodeMimeWords(word);
            ASSERT_FALSE(part.empty());
            EXPECT_NE(static_cast<unsigned char>(part[0]) & 0xC0, 0x80);
            unfolded += word;
            if (fold == std::string::npos) break;
            unfolded += ' ';
            start = fold + 3;
        }
        EXPECT_EQ(DecodeMimeWords(unfolded), text);
    }
}

TEST(EncodedWords, CharsetNames) {
    EXPECT_EQ(CompactCharsetName("ISO-8859-1"), "iso88591");
    EXPECT_EQ(CompactCharsetName("iso_8859 1"), "iso88591");
    const struct {
        const char* name;
        bool known;
    } cases[] = {{"koi8r", false},    {"windows1251", true},  {"usascii", true},
                 {"ibm852", true},    {"xunknown", true},     {"utf8", true},
                 {"ucs2", true},      {"cp1252", true},       {"cp866", false},
                 {"iso885915", true}, {"iso10646ucs2", true}, {"gb2312", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(IsKnownCharset(c.name), c.known) << c.name;

    ASSERT_EQ(LocaleCharsetTable.size(), 11u);
    std::string languages;
    for (const TLocaleItem& item : LocaleCharsetTable)
        languages += std::string(item.Language) + " ";
    EXPECT_EQ(languages, "en ja ko th zh ru ka tg be uk bg ");
    EXPECT_EQ(LocaleCharsetTable[0].Charsets, "");
    EXPECT_EQ(LocaleCharsetTable[10].Charsets, LocaleCharsetTable[5].Charsets);
}

TEST(EncodedWords, GetMessageFileCharset) {
    TempDir dir;
    const struct {
        const char* header;
        const char* expected;
    } cases[] = {
        {"Content-Type: text/plain; charset=\"ISO-8859-2\"\r\nSubject: =?koi8-r?B?eA==?=\r\n",
         "ISO-8859-2"},
        {"Content-Type: text/plain\r\nSubject: Re: =?koi8-r?B?eA==?=\r\n", "koi8-r"},
        {"Subject: plain\r\n", ""},
        {"Content-Type: text/plain; charset=\r\nSubject: =?utf-8?Q?x?=\r\n", "utf-8"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file =
            WriteTestFile(dir, "m" + std::to_string(n++), std::string(c.header) + "\r\nbody\r\n");
        EXPECT_EQ(GetMessageFileCharset(file), c.expected) << c.header;
    }
    EXPECT_EQ(GetMessageFileCharset(dir.File("missing")), "");
}

// Random byte texts weighted towards the characters the coders treat
// specially.
std::string RandomBytes(std::mt19937& rng, std::size_t maxLen) {
    static const std::string special = "= \t\r\n_?.";
    std::uniform_int_distribution<std::size_t> len(0, maxLen);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(len(rng), '\0');
    for (char& c : s)
        c = pick(rng) < 3 ? special[static_cast<std::size_t>(byte(rng)) % special.size()]
                          : static_cast<char>(byte(rng));
    return s;
}

std::string FromHex(const std::string& hex) {
    return HexToBytes(hex, 2);
}

TEST(EncodedWordsPeer, QuotedPrintableAgreesWithQuopri) {
    TempDir dir;
    std::mt19937 rng(2047);
    std::vector<std::string> samples;
    // quopri rewrites mixed line ends (a CR LF after a first bare LF becomes
    // LF), so samples hold either bare LFs only or CR LF pairs only.
    for (int i = 0; i < 40; ++i) {
        std::string s = RandomBytes(rng, 300);
        std::replace(s.begin(), s.end(), '\r', '\n');
        samples.push_back(s);
        samples.push_back(StrReplace(s, "\n", "\r\n", ReplaceAll));
    }
    samples.push_back(std::string(200, 'x') + " \t" + std::string(100, '='));
    samples.push_back("");
    // Each line: a sample and our encoding of it, hex with an 'x' in front.
    std::string input;
    for (const std::string& s : samples)
        input += "x" + BytesToHex(s) + " x" + BytesToHex(EncodeQuotedChars(s, false, false)) + "\n";
    WriteTestFile(dir, "in.txt", input);
    // Python answers with quopri's encoding of the sample and quopri's
    // decoding of our encoding.
    const std::string out = RunPython(dir, R"(
import sys, quopri, binascii
for line in open(sys.argv[1]).read().splitlines():
    sample, ours = (binascii.unhexlify(f[1:]) for f in line.split())
    print('x' + binascii.hexlify(quopri.encodestring(sample)).decode(),
          'x' + binascii.hexlify(quopri.decodestring(ours)).decode())
)",
                                      {dir.File("in.txt")});
    std::istringstream lines(out);
    std::size_t i = 0;
    std::string pythonEncoded, pythonDecodedOurs;
    while (lines >> pythonEncoded >> pythonDecodedOurs) {
        ASSERT_LT(i, samples.size());
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(DecodeQuotedPrintable(FromHex(pythonEncoded.substr(1)), false),
                  samples[i] + "\r\n");
        EXPECT_EQ(FromHex(pythonDecodedOurs.substr(1)), samples[i]);
        ++i;
    }
    EXPECT_EQ(i, samples.size());
}

TEST(EncodedWordsPeer, EncodedWordsAgreeWithEmailHeader) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln, ein l\xC3\xA4ngerer Betreff mit vielen "
         "W\xC3\xB6rtern und Umlauten \xC3\xA4\xC3\xB6\xC3\xBC \xC3\xBC"
         "ber die Zeile hinaus",
         "utf-8"},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, "
         "\xD1\x8D\xD1\x82\xD0\xBE \xD0\xB4\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xBD\xD0\xB0\xD1\x8F "
         "\xD1\x82\xD0\xB5\xD0\xBC\xD0\xB0 \xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xB0",
         "koi8-r"},
        {"Caf\xC3\xA9 cr\xC3\xA8me \xC3\xA0 la mode tr\xC3\xA8s tr\xC3\xA8s tr\xC3\xA8s "
         "tr\xC3\xA8s tr\xC3\xA8s tr\xC3\xA8s longue ligne de sujet, a_b?=c",
         "iso-8859-1"},
        {"\xE2\x82\xAC 100 \xF0\x9F\x98\x80 emoji", "utf-8"},
        {"short", "utf-8"},
    };
    std::string input;
    for (const auto& [text, charset] : texts) input += BytesToHex(text) + " " + charset + "\n";
    WriteTestFile(dir, "in.txt", input);
    // Python encodes each text; it also decodes our Q and B words of it.
    const std::string out = RunPython(dir, R"(
import sys, binascii
from email.header import Header, decode_header
for line in open(sys.argv[1]).read().splitlines():
    hexed, charset = line.split()
    text = binascii.unhexlify(hexed).decode('utf-8')
    print(binascii.hexlify(Header(text, charset).encode().encode('ascii')).decode())
)",
                                      {dir.File("in.txt")});
    std::istringstream lines(out);
    std::string encodedHex;
    for (const auto& [text, charset] : texts) {
        ASSERT_TRUE(lines >> encodedHex) << out;
        std::string encoded = FromHex(encodedHex);
        SCOPED_TRACE(encoded);
        // The header readers unfold "\n " into one blank.
        std::string unfolded;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '\n') continue;
            unfolded += encoded[i];
        }
        EXPECT_EQ(DecodeMimeWords(unfolded), text);
    }

    // Our words, read by python.
    std::string words;
    for (const auto& [text, charset] : texts) {
        words += EncodeMimeWord(text, "utf-8", meQuoted) + "\n";
        words += EncodeMimeWord(text, "utf-8", meBase64) + "\n";
    }
    WriteTestFile(dir, "words.txt", words);
    const std::string decoded = RunPython(dir, R"(
import sys, binascii
from email.header import decode_header
for word in open(sys.argv[1]).read().splitlines():
    (data, charset), = decode_header(word)
    print(binascii.hexlify(data).decode(), charset)
)",
                                          {dir.File("words.txt")});
    std::istringstream back(decoded);
    for (const auto& [text, charset] : texts) {
        for (int form = 0; form < 2; ++form) {
            std::string hex, cs;
            ASSERT_TRUE(back >> hex >> cs) << decoded;
            EXPECT_EQ(FromHex(hex), text);
            EXPECT_EQ(cs, "utf-8");
        }
    }
}

}  // namespace
}  // namespace corvane
