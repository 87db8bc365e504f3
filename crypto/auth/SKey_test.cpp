/*
 * Checks the one-time-password functions from three sides: known answers, hand-made edge cases,
 * and the dictionary of an independent library reached through a Python script. The known answers
 * run the whole path, from pass phrase, seed and count to a key, on to its two written forms and
 * back through CheckOTP. The edge cases take parsing, formatting and recognition one at a time.
 * The tests share only a constant table, so they can run in any order.
 */
#include "crypto/auth/SKey.h"

#include <gtest/gtest.h>

#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::RunPython;
using testing::TempDir;
using testing::Unhex;

// One known answer: the inputs of CalcSKey, then the key in lower-case hexadecimal and as
// upper-case words, just as SKeyToHex and SKeyToWords write it.
struct Vector {
    const char *passPhrase, *seed;
    int count;
    const char *hex, *words;
};

// The MD5 test vectors published with the one-time-password standard.
const Vector kVectors[] = {
    {"This is a test.", "TeSt", 0, "9e876134d90499dd", "INCH SEA ANNE LONG AHEM TOUR"},
    {"This is a test.", "TeSt", 1, "7965e05436f5029f", "EASE OIL FUM CURE AWRY AVIS"},
    {"This is a test.", "TeSt", 99, "50fe1962c4965880", "BAIL TUFT BITS GANG CHEF THY"},
    {"AbCdEfGhIjK", "alpha1", 0, "87066dd9644bf206", "FULL PEW DOWN ONCE MORT ARC"},
    {"AbCdEfGhIjK", "alpha1", 1, "7cd34c1040add14b", "FACT HOOF AT FIST SITE KENT"},
    {"AbCdEfGhIjK", "alpha1", 99, "5aa37a81f212146c", "BODE HOP JAKE STOW JUT RAP"},
    {"OTP's are good", "correct", 0, "f205753943de4cf9", "ULAN NEW ARMY FUSE SUIT EYED"},
    {"OTP's are good", "correct", 1, "ddcdac956f234937", "SKIM CULT LOB SLAM POE HOWL"},
    {"OTP's are good", "correct", 99, "b203e28fa525be47", "LONG IVY JULY AJAR BOND LEE"},
};

TEST(SKeyTest, PublishedVectors) {
    for (const Vector& v : kVectors) {
        const std::string key = CalcSKey(v.passPhrase, v.seed, v.count);
        ASSERT_EQ(key.size(), 8u);
        EXPECT_EQ(SKeyToHex(key), v.hex) << v.seed << " " << v.count;
        EXPECT_EQ(SKeyToWords(key), v.words) << v.seed << " " << v.count;
        for (const std::string& answer :
             {std::string(v.hex), UpperCase(v.hex), std::string(v.words), LowerCase(v.words)}) {
            EXPECT_TRUE(CheckOTP(answer, v.passPhrase, v.seed, v.count)) << answer;
            EXPECT_TRUE(IsOTPFormat(answer)) << answer;
        }
        // The neighbouring counts do not match.
        EXPECT_FALSE(CheckOTP(v.hex, v.passPhrase, v.seed, v.count + 1));
        // Count 0 has no usable lower neighbour: -1 is refused for being negative whatever the
        // answer says, which would show nothing about the words, so 1 is tried instead.
        EXPECT_FALSE(CheckOTP(v.words, v.passPhrase, v.seed, v.count == 0 ? 1 : v.count - 1));
    }
}

// Only the seed is lower-cased before hashing. The pass phrase enters byte for byte, so a changed
// first letter gives another key and a changed last character makes the answer fail.
TEST(SKeyTest, SeedIgnoresCasePassPhraseDoesNot) {
    EXPECT_EQ(CalcSKey("This is a test.", "TEST", 0), CalcSKey("This is a test.", "test", 0));
    EXPECT_TRUE(CheckOTP("9e876134d90499dd", "This is a test.", "test", 0));
    EXPECT_NE(CalcSKey("this is a test.", "TeSt", 0), CalcSKey("This is a test.", "TeSt", 0));
    EXPECT_FALSE(CheckOTP("9e876134d90499dd", "This is a test!", "TeSt", 0));
}

TEST(SKeyTest, ResponseForms) {
    const char* const pass = "This is a test.";
    struct Case {
        const char* response;
        bool accepted;
    };
    // TOUR, index 1908, is 477 * 4 + 0. The nine key bits 477 (0x1dd) end the key ...99dd, and the
    // 0 is the checksum, since the key's two-bit groups add up to 44, a multiple of 4. TOUT is 477
    // * 4 + 1, so its checksum is wrong. TOURS is not in the dictionary, reads as "A" and so
    // brings other key bits.
    const Case cases[] = {
        {"INCH SEA ANNE LONG AHEM TOUR", true},
        {"  inch   Sea  ANNE long\tAHEM TOUR  ", false},  // a tab is no blank
        {"  inch   Sea  ANNE long  AHEM TOUR  ", true},
        {"9E876134D90499DD", true},
        {"9e876134D90499dd", true},
        // TOUR is index 1908: TOUT (1909) and TOWN (1910) carry the same key
        // bits with other checksum bits; TOTE (1907) other key bits.
        {"INCH SEA ANNE LONG AHEM TOUT", false},
        {"INCH SEA ANNE LONG AHEM TOTE", false},
        {"INCH SEA ANNE LONG AHEM TOWN", false},
        {"INCH SEA ANNE LONG AHEM", false},
        {"INCH SEA ANNE LONG AHEM TOURS", false},
        {"9e876134d90499d", false},
        {"9e876134d90499ddd", false},
        {"9e876134 d90499dd", false},
        {"9e876134d90499dx", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckOTP(c.response, pass, "TeSt", 0), c.accepted) << c.response;
}

TEST(SKeyTest, ParseReportsChecksum) {
    bool valid = false;
    EXPECT_EQ(Hex(ParseOTPResponse("INCH SEA ANNE LONG AHEM TOUR", valid)), "9e876134d90499dd");
    EXPECT_TRUE(valid);
    // Same key bits, other checksum bits: the key reads the same but is
    // marked invalid.
    EXPECT_EQ(Hex(ParseOTPResponse("INCH SEA ANNE LONG AHEM TOUT", valid)), "9e876134d90499dd");
    EXPECT_FALSE(valid);
    // A word outside the dictionary reads as "A" (index 0).
    EXPECT_EQ(ParseOTPResponse("XYZZY A A A A A", valid), std::string(8, '\0'));
    // True speaks for the checksum alone, not for every word being in the dictionary: index 0
    // carries zero key bits and checksum 0, which agree.
    EXPECT_TRUE(valid);
    EXPECT_EQ(Hex(ParseOTPResponse("0123456789ABCDEF", valid)), "0123456789abcdef");
    EXPECT_TRUE(valid);
    EXPECT_EQ(ParseOTPResponse("", valid), std::string(8, '\0'));
}

TEST(SKeyTest, EdgesOfTheConversions) {
    EXPECT_EQ(SKeyToWords("1234567"), "");
    EXPECT_EQ(SKeyToWords(std::string(8, '\0')), "A A A A A A");
    EXPECT_EQ(SKeyToWords(std::string(9, '\xff')), SKeyToWords(std::string(8, '\xff')));
    EXPECT_EQ(SKeyToHex(""), "");
    // The length 4 is spelled out because the literal starts with a NUL, at which the constructor
    // from a plain C string would stop.
    EXPECT_EQ(SKeyToHex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    // A negative count never answers.
    EXPECT_EQ(CalcSKey("pass", "seed", -1), "");
    EXPECT_FALSE(CheckOTP("A A A A A A", "pass", "seed", -1));
    EXPECT_FALSE(CheckOTP("0000000000000000", "pass", "seed", -1));
    // Count 0 already hashes once.
    EXPECT_NE(CalcSKey("", "", 0), "");
}

// Only the shape counts here: made-up words pass without a dictionary or checksum, and a trailing
// blank after five words does not start a sixth.
TEST(SKeyTest, IsOTPFormat) {
    struct Case {
        const char* text;
        bool otp;
    };
    const Case cases[] = {
        {"a b c d e f", true},       {"a  b c d e   f g", true},
        {"a b c d e", false},        {"a b c d e ", false},
        {"0123456789abcdef", true},  {"0123456789ABCDEF", true},
        {"0123456789abcdeg", false}, {"0123456789abcde", false},
        {"secret password", false},  {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOTPFormat(c.text), c.otp) << c.text;
}

// Heimdal's one-time-password library carries its own copy of the standard
// dictionary: every word at every index, and the bit layout of random keys,
// must agree with it both ways.
TEST(SKeyTest, DictionaryAgreesWithHeimdal) {
    std::vector<std::string> keys;
    for (int i = 0; i < 2048; ++i) {
        // Puts i into the key's first 11 bits, so that word 0 of the answer is dictionary entry i.
        // For i = 1908 the bytes are 1908 >> 3 = 238 (0xee) and 4 << 5 = 0x80, and the first word
        // is TOUR.
        std::string k(8, '\0');
        k[0] = static_cast<char>(i >> 3);
        k[1] = static_cast<char>((i & 7) << 5);
        keys.push_back(k);
    }
    // The sweep above varies just the first word and the checksum; 600 random keys exercise the
    // other word positions too.
    const std::string random = RandomBytes(8 * 600, 2289);
    for (std::size_t i = 0; i < random.size(); i += 8) keys.push_back(random.substr(i, 8));
    keys.push_back(std::string(8, '\xff'));

    TempDir dir;
    std::string list;
    for (const std::string& k : keys) list += Hex(k) + "\n";
    // One key per line, and the script prints one line for each, so words[i] belongs to keys[i].
    testing::WriteRaw(dir.File("keys.txt"), list);
    int rc = -1;
    const auto words = RunPythonLines(dir, R"(
import ctypes, sys
lib = ctypes.CDLL("libotp.so.0")
for line in open(sys.argv[1]):
    key = (ctypes.c_ubyte * 8).from_buffer_copy(bytes.fromhex(line.strip()))
    buf = ctypes.create_string_buffer(64)
    lib.otp_print_stddict(key, buf, ctypes.c_size_t(len(buf)))
    print(buf.value.decode())
)",
                                      {dir.File("keys.txt")}, &rc);
    ASSERT_EQ(rc, 0) << (words.empty() ? "" : words[0]);
    ASSERT_EQ(words.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(SKeyToWords(keys[i]), words[i]) << Hex(keys[i]);
        bool valid = false;
        EXPECT_EQ(ParseOTPResponse(words[i], valid), keys[i]) << words[i];
        EXPECT_TRUE(valid) << words[i];
    }
}

}  // namespace
}  // namespace corvane
