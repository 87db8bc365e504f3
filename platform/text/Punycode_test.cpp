/*
 * Checks Punycode coding at three levels: single labels against published samples, the raw coder
 * through its status codes and case flags, and whole domains through fixed cases and round trips.
 * The label tests share one table that is walked in both directions. Two small helpers hide the
 * coder's in-and-out length argument, so a row of the status tables is just input, capacity and
 * wanted status. The last test runs an external program and compares its answers with the domain
 * functions; where that program is not installed the test is skipped.
 */
#include "platform/text/Punycode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/StringUnit.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

// The samples of RFC 3492 section 7.1, with the lower-case form of the one
// that carries mixed-case annotations in its digits (I).
struct Sample {
    // Shown in the failure message, to tell which row of the table did not match.
    const char* name;
    std::u16string text;
    std::string puny;
};
// The label test also picks rows by number (0 for Arabic, 8 for Russian), so a row inserted before
// those would pair its upper-case inputs with the wrong text.
const Sample kSamples[] = {
    {"A Arabic", u"ليهمابتكلموشعربي؟", "egbpdaj6bu4bxfgehfvwxn"},
    {"B Chinese simplified", u"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
    {"C Chinese traditional", u"他們爲什麽不說中文", "ihqwctvzc91f659drss3x8bo0yb"},
    {"D Czech", u"Pročprostěnemluvíčesky", "Proprostnemluvesky-uyb24dma41a"},
    {"E Hebrew", u"למההםפשוטלאמדבריםעברית", "4dbcagdahymbxekheh6e0a7fei0b"},
    {"F Hindi", u"यहलोगहिन्दीक्योंनहींबोलसकतेहैं", "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"G Japanese", u"なぜみんな日本語を話してくれないのか",
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"H Korean", u"세계의모든사람들이한국어를이해한다면얼마나좋을까",
     "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
    {"I Russian", u"почемужеонинеговорятпорусски", "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"J Spanish", u"PorquénopuedensimplementehablarenEspañol",
     "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"K Vietnamese", u"TạisaohọkhôngthểchỉnóitiếngViệt",
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"L", u"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
    {"M", u"安室奈美恵-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"N", u"Hello-Another-Way-それぞれの場所", "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"O", u"ひとつ屋根の下2", "2-u9tlzr9756bt3uc0v"},
    {"P", u"MajiでKoiする5秒前", "MajiKoi5-783gue6qz075azm5e"},
    {"Q", u"パフィーdeルンバ", "de-jg4avhby1noc0d"},
    {"R", u"そのスピードで", "d9juau41awczczp"},
    {"S", u"-> $1.00 <-", "-> $1.00 <--"},
};

TEST(PunycodeLabelTest, PublishedSamplesEncodeAndDecode) {
    for (const auto& s : kSamples) {
        EXPECT_EQ(PunycodeEncodeLabel(s.text), s.puny) << s.name;
        EXPECT_EQ(PunycodeDecodeLabel(s.puny), s.text) << s.name;
    }
    // Upper-case digits decode like lower-case ones.
    EXPECT_EQ(PunycodeDecodeLabel("b1abfaaepdrnnbgefbaDotcwatmq2g4l"), kSamples[8].text);
    // Without a '-' the whole text is digits, so changing its case must not change the decoded
    // result.
    EXPECT_EQ(PunycodeDecodeLabel("EGBPDAJ6BU4BXFGEHFVWXN"), kSamples[0].text);
}

TEST(PunycodeLabelTest, FailuresGiveEmptyText) {
    EXPECT_EQ(PunycodeEncodeLabel(u""), "");
    EXPECT_EQ(PunycodeDecodeLabel(""), u"");
    // There is no '-' here, so all three characters are read as digits, and '!' is not one.
    EXPECT_EQ(PunycodeDecodeLabel("a!b"), u"");
    // A decoded unit keeps the low 16 bits of its code point.
    EXPECT_EQ(PunycodeDecodeLabel("1n7c"), u"\uffff");
}

// Runs the raw decoder with a chosen capacity and returns its status. The decoded code points are
// copied out only on success, as the length is meaningful only then.
std::int32_t Decode(std::string_view text, std::uint32_t capacity,
                    std::vector<std::uint32_t>* out = nullptr) {
    // The buffer has one element more than the coder is told about, so that data() points at real
    // storage even when the capacity under test is 0.
    std::vector<std::uint32_t> buf(capacity + 1);
    std::uint32_t len = capacity;
    const std::int32_t status =
        PunycodeDecode(text.data(), static_cast<std::uint32_t>(text.size()), buf.data(), len);
    if (out && status == punySuccess) out->assign(buf.begin(), buf.begin() + len);
    return status;
}

// Counterpart of Decode for the other direction. Only the status is of interest, so the text and
// the written length are dropped.
std::int32_t Encode(const std::vector<std::uint32_t>& cps, std::uint32_t capacity) {
    std::string buf(capacity + 1, '\0');
    std::uint32_t len = capacity;
    return PunycodeEncode(cps.data(), static_cast<std::uint32_t>(cps.size()), buf.data(), len);
}

TEST(PunycodeCoderTest, StatusCodes) {
    struct DecodeCase {
        std::string input;
        std::uint32_t capacity;
        std::int32_t want;
    };
    // "tda" is the single code point U+00FC, so capacity 0 is already too small for it. In the
    // last row the digit '9' stands for 35, the highest digit value, so the sum leaves 32 bits
    // long before the digits run out.
    const DecodeCase decodes[] = {
        {"", 10, punyEmptyInput},
        {"tda", 10, punySuccess},
        {"tda", 0, punyBigOutput},
        {"bcher-kva", 5, punyBigOutput},  // six code points do not fit five
        {"bcher-kva", 3, punyBigOutput},  // neither does the basic part
        {"b\xfc"
         "cher-kva",
         10, punyBadInput},               // a non-basic byte before the '-'
        {"bcher-k!a", 10, punyBadInput},  // not a digit
        {"-", 10, punyBadInput},          // a lone delimiter is read as a digit
        {"bcher-k", 10, punyBadInput},    // the last code point is cut off
        {"9999999999999", 20, punyOverflow},
    };
    for (const auto& c : decodes)
        EXPECT_EQ(Decode(c.input, c.capacity), c.want) << c.input << " cap " << c.capacity;

    struct EncodeCase {
        std::vector<std::uint32_t> input;
        std::uint32_t capacity;
        std::int32_t want;
    };
    // U+00FC needs the three characters "tda", which puts the border between success and failure
    // at capacity 3. In the overflow row the step from 0x81 to 0xFFFFFFFF is multiplied by 2, the
    // code points handled so far plus one, and no longer fits 32 bits; capacity 40 keeps lack of
    // room from being the cause.
    const EncodeCase encodes[] = {
        {{}, 10, punyEmptyInput},       {{0xFC}, 3, punySuccess},
        {{0xFC}, 2, punyBigOutput},     {{'a', 'b'}, 3, punySuccess},  // "ab-"
        {{'a', 'b'}, 2, punyBigOutput}, {{0x80, 0xFFFFFFFF}, 40, punyOverflow},
    };
    for (const auto& c : encodes)
        EXPECT_EQ(Encode(c.input, c.capacity), c.want) << c.input.size() << " cap " << c.capacity;
}

// Decoding collects the flags and encoding gets the same flags back, so the upper-case letters
// must reappear in their old places, both in the basic part and among the digits.
TEST(PunycodeCoderTest, CaseFlagsRoundTripAnnotatedSamples) {
    for (const std::string annotated :
         {"b1abfaaepdrnnbgefbaDotcwatmq2g4l", "PorqunopuedensimplementehablarenEspaol-fmd56a",
          "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"}) {
        // One element per input character is enough: a basic character yields one code point, and
        // any other code point takes at least one digit.
        std::vector<std::uint32_t> cps(annotated.size());
        std::vector<std::uint8_t> flags(annotated.size());
        std::uint32_t len = static_cast<std::uint32_t>(cps.size());
        ASSERT_EQ(PunycodeDecode(annotated.data(), static_cast<std::uint32_t>(annotated.size()),
                                 cps.data(), len, flags.data()),
                  punySuccess);
        // Twice the annotated length leaves ample room, so a failure here cannot come from the
        // capacity. The coder then lowers outLen to the number of characters written, which is
        // where the comparison cuts the buffer.
        std::string out(annotated.size() * 2, '\0');
        std::uint32_t outLen = static_cast<std::uint32_t>(out.size());
        ASSERT_EQ(PunycodeEncode(cps.data(), len, out.data(), outLen, flags.data()), punySuccess);
        EXPECT_EQ(out.substr(0, outLen), annotated);
    }
}

TEST(IDNTest, ToASCII) {
    struct Case {
        std::u16string domain;
        std::string want;
    };
    // Empty labels and a final '.' must survive. The emoji row builds its wanted text with the
    // label encoder, so it checks the splitting and the prefix but not the digits themselves.
    const Case cases[] = {
        {u"example.com", "example.com"},
        {u"EXAMPLE.com.", "EXAMPLE.com."},
        {u"bücher.example", "xn--bcher-kva.example"},
        {u"Bücher.Example", "xn--Bcher-kva.Example"},  // no case folding
        {u"ÄÖÜ.de", "xn--7ba0bs.de"},                  // no '-' after the prefix
        {u"bücher.example.", "xn--bcher-kva.example."},
        {u"bücher..de", "xn--bcher-kva..de"},
        {u".ü", ".xn--tda"},
        {u"\U0001F600.com", "xn--" + PunycodeEncodeLabel(u"\U0001F600") + ".com"},
    };
    for (const auto& c : cases) EXPECT_EQ(IDNToASCII(c.domain), c.want) << c.want;
}

TEST(IDNTest, ToUnicode) {
    struct Case {
        std::string domain;
        std::u16string want;
    };
    // A final '.' stays in "example.com." because that domain holds no "xn--". The upper-case
    // prefix is not recognised, even when another label of the same domain is decoded. A bare
    // "xn--" has nothing to decode and leaves an empty label.
    const Case cases[] = {
        {"example.com", u"example.com"},
        {"example.com.", u"example.com."},
        {"xn--bcher-kva.example", u"bücher.example"},
        {"xn--bcher-kva.example.", u"bücher.example"},  // the final '.' goes
        {"XN--bcher-kva.example", u"XN--bcher-kva.example"},
        {"XN--bcher-kva.xn--tda", u"XN--bcher-kva.ü"},
        {"xn--bcher-k!a.xn--tda", u".ü"},  // an undecodable label becomes empty
        {"xn--.de.xn--tda", u".de.ü"},
        {"\xe9.xn--tda", u"\u00e9.ü"},  // other labels are widened byte by byte
    };
    for (const auto& c : cases) EXPECT_EQ(IDNToUnicode(c.domain), c.want) << c.domain;
}

// None of these domains ends in '.', since the way back would drop it once a label has been coded.
TEST(IDNTest, RoundTripKeepsTheDomain) {
    for (const std::u16string domain :
         {u"Bücher.Example", u"日本語.JP", u"mail.пример.испытание", u"a-b.ÄÖÜ.c", u"x.y"}) {
        EXPECT_EQ(IDNToUnicode(IDNToASCII(domain)), domain) << WideToUtf8(domain);
    }
}

// The output of a shell command, without its final line break.
std::string ShellOutput(const std::string& cmd) {
    // The loop below takes off all CR and LF bytes at the end, so a command that prints nothing
    // but line breaks counts as silent.
    std::string out = testing::ToolOutput(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(IDNTest, AgreesWithIdn2) {
    if (ShellOutput("command -v idn2").empty()) GTEST_SKIP() << "idn2 is not installed";
    // Names that IDNA2008 leaves as they are, so that its preparation step
    // changes nothing and only the Punycode step is compared.
    for (const std::u16string domain :
         {u"bücher.example", u"münchen.de", u"日本語.jp", u"пример.испытание", u"ελληνικά.gr",
          u"www.färgbolaget.nu", u"例え.テスト"}) {
        // The name is placed between single quotes in the command, so a name added to this list
        // must not contain a quote itself.
        const std::string utf8 = WideToUtf8(domain);
        const std::string ascii = IDNToASCII(domain);
        // The locale setting makes the program read and write UTF-8 whatever the environment says,
        // and "--" ends its options. The option -d below asks for the opposite direction.
        EXPECT_EQ(ShellOutput("LC_ALL=C.UTF-8 idn2 --quiet -- '" + utf8 + "'"), ascii) << utf8;
        EXPECT_EQ(ShellOutput("LC_ALL=C.UTF-8 idn2 --quiet -d -- '" + ascii + "'"),
                  WideToUtf8(IDNToUnicode(ascii)))
            << ascii;
    }
}

}  // namespace
}  // namespace corvane
