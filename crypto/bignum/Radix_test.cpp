/*
 * Checks the text conversions first on values worked out by hand and then on pseudo-random byte
 * strings of growing length, which must survive encoding and decoding. Base64 is also compared
 * with the platform's own encoder, so that an error shared by both directions here would still
 * show. The generators have fixed seeds, so a failure repeats on the next run.
 */
#include "crypto/bignum/Radix.h"

#include <gtest/gtest.h>

#include <random>

#include "crypto/testing/BigNumTestSupport.h"
#include "platform/codec/Base64.h"

namespace corvane {
namespace {

TEST(RadixTest, BitTexts) {
    std::string s;
    BytesToBitText("\x05", s);
    EXPECT_EQ(s, "00000101");
    BitTextToBytes("101", s);
    EXPECT_EQ(s, "\x05");
    BitTextToBytes("100000000", s);  // nine bits: a zero-filled first byte
    // The length is given because the second byte is zero and would otherwise end the literal.
    EXPECT_EQ(s, std::string("\x01\x00", 2));
    EXPECT_EQ(BitTextToByte("10000001"), 0x81);
    EXPECT_EQ(SixBitTextToIndex("000000"), 1u);
    EXPECT_EQ(SixBitTextToIndex("111111"), 64u);

    TBitTextTable table;
    BuildByteBitTable(table);
    EXPECT_EQ(table[0xA5], "10100101");
    BuildRadix64BitTable(table);
    EXPECT_EQ(table['a'], "000000");
    EXPECT_EQ(table['='], "111111");
    // '/' and '=' each belong to only one of the two alphabets. The same table object is refilled
    // in between, so a leftover entry would show up here.
    EXPECT_EQ(table['/'], "");
    BuildBase64BitTable(table);
    EXPECT_EQ(table['/'], "111111");
    EXPECT_EQ(table['='], "");
}

TEST(RadixTest, Radix64Forms) {
    std::string s, back;
    BytesToRadix64("\xFF", s);
    EXPECT_EQ(s, "=y");  // 111111, then 11 and four zero bits
    Radix64ToBytes(s, back);
    EXPECT_EQ(back, "\xFF");

    BitTextToRadix64("1", s);  // zeros go in front here
    EXPECT_EQ(s, "A");
    Radix64ToBitText("A!=", s);  // '!' is outside the alphabet
    EXPECT_EQ(s, "000001111111");

    std::mt19937 rng(5);
    for (int len = 0; len < 40; ++len) {
        std::string bytes;
        for (int i = 0; i < len; ++i) bytes += char(rng());
        BytesToRadix64(bytes, s);
        // This is 8 * len / 6 rounded up: one byte needs 2 symbols, two bytes need 3, three bytes
        // need 4.
        EXPECT_EQ(s.size(), (std::size_t(len) * 8 + 5) / 6);
        Radix64ToBytes(s, back);
        EXPECT_EQ(back, bytes) << len;
    }
}

TEST(RadixTest, Base64FormsMatchTheStandardCodec) {
    std::string s;
    BytesToBase64Text("abc", s);
    EXPECT_EQ(s, "YWJj");
    BytesToBase64Text(std::string(1, '\0'), s);
    EXPECT_EQ(s, "AA==");

    std::mt19937 rng(9);
    // Consecutive lengths go through the three endings in turn: no padding, "==" and "=".
    for (int len = 0; len < 50; ++len) {
        std::string bytes, back;
        for (int i = 0; i < len; ++i) bytes += char(rng());
        BytesToBase64Text(bytes, s);
        EXPECT_EQ(s, Base64Encode(bytes)) << len;
        Base64TextToBytes(s, back);
        EXPECT_EQ(back, bytes) << len;
        // Line breaks inside the text carry no data.
        std::string broken;
        for (std::size_t i = 0; i < s.size(); ++i) {
            broken += s[i];
            // A break after each seventh symbol falls at changing places in the groups of four.
            // For four bytes it even splits the padding: the six data symbols give 36 bits, the
            // final "=" removes two, and the 34 left still hold exactly four bytes.
            if (i % 7 == 6) broken += "\r\n";
        }
        Base64TextToBytes(broken, back);
        EXPECT_EQ(back, bytes) << len;
    }
    Base64TextToBitText("AA==", s);
    EXPECT_EQ(s, "00000000");
    Base64TextToBitText("", s);
    EXPECT_EQ(s, "");
}

TEST(RadixTest, HexTexts) {
    std::string s, hex;
    // Odd length, so it is read as "0abc"; the digits come back in upper case with that zero in
    // front.
    HexTextToBytes("abc", s);
    EXPECT_EQ(s, "\x0A\xBC");
    BytesToHexText(s, hex);
    EXPECT_EQ(hex, "0ABC");
    HexTextToBytes("00fFaA", s);
    EXPECT_EQ(s, std::string("\x00\xFF\xAA", 3));
    HexTextToBytes("", s);
    EXPECT_EQ(s, "");
}

TEST(RadixTest, LengthPrefixedNumbers) {
    struct Case {
        const char* value;
        std::string mpi;
    };
    // The first two octets are the bit length: 511 has 9 bits and 65537 has 17, which is 0x11.
    const Case cases[] = {
        {"511", std::string("\x00\x09\x01\xFF", 4)},
        {"0", std::string(3, '\0')},
        {"1", std::string("\x00\x01\x01", 3)},
        {"65537", std::string("\x00\x11\x01\x00\x01", 5)},
    };
    for (const Case& c : cases) {
        std::string mpi;
        BigNumToMPI(testing::Dec(c.value), mpi);
        EXPECT_EQ(mpi, c.mpi) << c.value;
        TFGInt back;
        MPIToBigNum(mpi, back);
        EXPECT_EQ(testing::Dec(back), c.value);
    }
    TFGInt r;
    // The literal ends at its zero byte, so the view passed is empty, and the result must be zero.
    MPIToBigNum("\x00", r);
    EXPECT_TRUE(BigNumIsZero(r));
}

}  // namespace
}  // namespace corvane
