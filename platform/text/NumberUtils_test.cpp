/*
 * Checks the conversions, formatters, bit operations and the generator against tables of inputs
 * and expected results, then against independent references. The table loops add the input to the
 * failure message, because the source line alone would not tell which row failed. Random texts
 * also run through a slow model of the number rules, and the generator is compared with the C
 * library's drand48. The generator's state is process-wide, so each test that draws from it seeds
 * it first.
 */
#include "platform/text/NumberUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

// An invalid text and a true zero both expect 0 here, so a row such as "0x" pins only the value.
// The TryStrToNum table tells the two apart.
TEST(StrToNumTest, SignedRules) {
    struct Case {
        std::string text;
        std::int32_t want;
    };
    // Literals with a NUL inside need the s suffix, since a conversion from const char* would stop
    // at the NUL. Two are split after \0 because "\034" would read as one octal escape. The
    // 255-character limit counts blanks and leading zeros: a blank, 253 zeros and a 9 give 9, one
    // more zero gives 0. A minus negates the 32-bit pattern, so -$FFFFFFFF is 0 - 4294967295
    // modulo 2^32, which is 1.
    const Case cases[] = {
        {"", 0},
        {"42", 42},
        {" 42", 42},
        {"\t 42", 42},
        {"42 ", 0},  // trailing blanks make the text invalid
        {"+7", 7},
        {"-7", -7},
        {"-0", 0},
        {"$ff", 255},
        {"$FF", 255},
        {"0x1F", 31},
        {"0X1f", 31},
        {"x10", 16},
        {"X10", 16},
        {"%101", 5},
        {"&17", 15},
        {"&18", 0},  // 8 is no octal digit
        {"%2", 0},
        {"12abc", 0},
        {"1e3", 0},
        {"0", 0},
        {"000", 0},
        {"007", 7},
        {"0x", 0},
        {"$", 0},
        {"-", 0},
        {"+", 0},
        {"   ", 0},
        {"--1", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", INT32_MIN},
        {"-2147483649", 0},
        {"0002147483647", 2147483647},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$100000000", 0},
        {"-$1", -1},
        {"-$FFFFFFFF", 1},
        {"%11111111111111111111111111111111", -1},
        {"&37777777777", -1},
        {"&40000000000", 0},
        {"12\0"
         "34"s,
         12},  // a NUL ends the number
        {"\0"
         "5"s,
         0},
        {"$1\0zz"s, 1},
        {"99999999999999999999", 0},
        {std::string(255, '1').replace(0, 254, 254, '0'), 1},
        {std::string(256, '0'), 0},  // longer than 255 characters
        {" " + std::string(253, '0') + "9", 9},
        {" " + std::string(254, '0') + "9", 0},
        {"0x-1", 0},
        {"4294967295", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToNum(c.text), c.want) << "'" << c.text << "'";
}

TEST(StrToNumTest, UnsignedMode) {
    struct Case {
        std::string text;
        std::uint32_t want;
    };
    // The return type stays signed in this mode, so the loop casts before comparing: 4294967295
    // comes back as -1, the same 32 bits as 0xFFFFFFFF.
    const Case cases[] = {
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"2147483648", 0x80000000u},
        {"-1", 0},
        {"-0", 0},
        {"+5", 5},
        {"$FFFFFFFF", 0xFFFFFFFFu},
        {"$100000000", 0},
        {"&37777777777", 0xFFFFFFFFu},
        {" 12", 12},
        {"12 ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(StrToNum(c.text, true)), c.want)
            << "'" << c.text << "'";
}

// TryStrToNum tells a zero from an invalid text, which StrToNum cannot.
TEST(StrToNumTest, TryFormTellsZeroFromInvalid) {
    struct Case {
        std::string text;
        bool isUnsigned;
        bool valid;
        std::int32_t want;
    };
    const Case cases[] = {
        {"0", false, true, 0},           {"000", false, true, 0},
        {"-0", false, true, 0},          {"$0", false, true, 0},
        {" 17", false, true, 17},        {"-2147483648", false, true, INT32_MIN},
        {"", false, false, 0},           {"abc", false, false, 0},
        {"0x", false, false, 0},         {"42 ", false, false, 0},
        {"2147483648", false, false, 0}, {"4294967295", true, true, -1},
        {"-0", true, false, 0},          {"4294967296", true, false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a number no row expects, so a call that left the variable untouched on an
        // invalid text would fail the check for 0.
        std::int32_t value = 99;
        EXPECT_EQ(TryStrToNum(c.text, value, c.isUnsigned), c.valid) << "'" << c.text << "'";
        EXPECT_EQ(value, c.want) << "'" << c.text << "'";
        EXPECT_EQ(StrToNum(c.text, c.isUnsigned), c.want) << "'" << c.text << "'";
    }
}

TEST(StrToNumTest, SixtyFourBitForm) {
    struct Case {
        std::string text;
        std::int64_t want;
    };
    // 0x100000000 and 4294967296, too large for the 32-bit form, must pass here. The limits sit at
    // 2^63 - 1, one more with a minus, and 16 hexadecimal digits.
    const Case cases[] = {
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", 0},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"$10000000000000000", 0},
        {"0x100000000", 0x100000000LL},
        {"-$2", -2},
        {"4294967296", 4294967296LL},
        {" 1", 1},
        {"1 ", 0},
        {"", 0},
        {"7\0"
         "9"s,
         7},
        {std::string(256, '1'), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToNum64(c.text), c.want) << "'" << c.text << "'";
}

TEST(ParseDecimalTest, EitherSeparatorWhateverTheLocale) {
    struct Case {
        const char* text;
        double want;
    };
    // "-0.5" needs the sign kept although its integer part is zero, and "0.05" needs the fraction
    // scaled by its digit count, not by its value 5. "1,2.5" gives 0.5 only when the last
    // separator splits the text: "1,2" is then rejected and counts as 0. The last two rows need
    // more than 32 bits for the integer part and for the fraction.
    const Case cases[] = {
        {"3,25", 3.25},
        {"3.25", 3.25},
        {"-0.5", -0.5},
        {"7", 7.0},
        {".", 0.0},
        {"", 0.0},
        {"1.5e3", 1.0},
        {"abc", 0.0},
        {"1,2.5", 0.5},
        {".5", 0.5},
        {"12.", 12.0},
        {"0.05", 0.05},
        {"3000000000", 3000000000.0},
        {"1.0000000001", 1.0000000001},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseDecimal(c.text), c.want) << c.text;
}

TEST(HexAndBinaryTest, ReadersTable) {
    EXPECT_EQ(HexToInt("ff"), 255u);
    EXPECT_EQ(HexToInt("DEADbeef"), 0xDEADBEEFu);
    EXPECT_EQ(HexToInt("1G"), 16u);                 // a non-hex character counts as 0
    EXPECT_EQ(HexToInt("$10"), 16u);                // no prefix is recognised
    EXPECT_EQ(HexToInt("123456789"), 0x23456789u);  // wraps
    EXPECT_EQ(HexToInt(""), 0u);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);

    EXPECT_TRUE(IsHexString("09afAF"));
    EXPECT_FALSE(IsHexString(""));
    EXPECT_FALSE(IsHexString("0x1"));
    EXPECT_TRUE(IsDecimalString("0123456789"));
    EXPECT_FALSE(IsDecimalString(""));
    EXPECT_FALSE(IsDecimalString("12a"));
    EXPECT_FALSE(IsDecimalString("+1"));
    // The explicit length keeps the NUL inside the view; a view built from the literal alone would
    // end at "1" and be accepted.
    EXPECT_FALSE(IsDecimalString(std::string_view("1\0", 2)));
    EXPECT_TRUE(IsNumeric("12", false));
    EXPECT_TRUE(IsNumeric("1-2+", false));  // signs anywhere
    EXPECT_FALSE(IsNumeric("", false));
    EXPECT_FALSE(IsNumeric("1a", false));
    EXPECT_TRUE(IsNumeric("1a", true));
    EXPECT_FALSE(IsNumeric("1g", true));
    EXPECT_FALSE(IsNumeric("1.5", true));

    EXPECT_EQ(BinaryToInt("101"), 5u);
    EXPECT_EQ(BinaryToInt(""), 0u);
    EXPECT_EQ(BinaryToInt(std::string(32, '1')), 0xFFFFFFFFu);

    EXPECT_EQ(HexToBytes("4142", 2), "AB");
    EXPECT_EQ(HexToBytes("41424", 2), "AB");
    // Without the s suffix the expected string would end at its first byte, the NUL.
    EXPECT_EQ(HexToBytes("00ff", 2), "\x00\xff"s);
    // Groups of three digits: 041 is 0x41 and 042 is 0x42. Only the low 8 bits of a group survive,
    // so its first digit has no effect.
    EXPECT_EQ(HexToBytes("041042", 3), "AB");
    EXPECT_EQ(HexToBytes("4142", 0), "");
}

TEST(HexAndBinaryTest, WritersTable) {
    struct Case {
        std::int32_t value;
        const char* even;
        const char* noPad;
        const char* hex8;
    };
    // Padding depends on the digit count, not on the value: 256 has three digits and becomes 0100,
    // 255 has two and stays FF. Negative values are written as their unsigned pattern, always
    // eight digits and thus never padded.
    const Case cases[] = {
        {0, "00", "0", "00000000"},
        {10, "0A", "A", "0000000A"},
        {255, "FF", "FF", "000000FF"},
        {256, "0100", "100", "00000100"},
        {-1, "FFFFFFFF", "FFFFFFFF", "FFFFFFFF"},
        {0x12345, "012345", "12345", "00012345"},
        {INT32_MIN, "80000000", "80000000", "80000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntToHexEven(c.value), c.even) << c.value;
        EXPECT_EQ(IntToHexEven(c.value, true), c.noPad) << c.value;
        EXPECT_EQ(IntToHex8(c.value), c.hex8) << c.value;
    }
    EXPECT_EQ(IntToBinary(0), "0");
    EXPECT_EQ(IntToBinary(5), "101");
    EXPECT_EQ(IntToBinary(0x80000000u), "1" + std::string(31, '0'));
    // Bytes from 0x80 up catch a sign extension: where char is signed, 0xab widened without a cast
    // to unsigned would not give the two digits ab.
    EXPECT_EQ(BytesToHex("\x01\xab\xff"s), "01abff");
    EXPECT_EQ(BytesToHex("\x01\xab\xff"s, true), "01ABFF");
    EXPECT_EQ(BytesToHex(""), "");
}

TEST(FormatTest, DecimalsAndByteSizes) {
    EXPECT_EQ(FormatFloatDecimals(2, 1.5), "1.50");
    // 2.25 is exact in binary, so this is a real tie and goes to the even digit 2.
    EXPECT_EQ(FormatFloatDecimals(1, -2.25), "-2.2");
    EXPECT_EQ(FormatFloatDecimals(0, 2.5), "2");  // halves to even
    EXPECT_EQ(FormatFloatDecimals(0, 3.5), "4");
    EXPECT_EQ(FormatFloatDecimals(-3, 1234.6), "1235");
    // A negative value that rounds to zero must lose its sign; "-0" would fail.
    EXPECT_EQ(FormatFloatDecimals(0, -0.4), "0");
    // 1e20 lies beyond the 64-bit integer range of about 9.2e18, so formatting by way of an
    // integer would fail here.
    EXPECT_EQ(FormatFloatDecimals(3, 1e20), "100000000000000000000.000");

    struct Case {
        std::int64_t size;
        const char* want;
    };
    // Both unit limits are exclusive: 524288 is exactly 512 kB and stays in kB, one byte more is
    // 0.50 MB. 1536 bytes are 1.5 kB and 2560 are 2.5 kB; both ties round to the even 2.
    const Case sizes64[] = {
        {0, "0 kB"},
        {524288, "512 kB"},
        {524289, "0.50 MB"},
        {536870912, "512.00 MB"},
        {536870913, "0.50 GB"},
        {5368709120LL, "5.00 GB"},
        {1536, "2 kB"},
        {2560, "2 kB"},
    };
    for (const auto& c : sizes64) EXPECT_EQ(FormatByteSize64(c.size), c.want) << c.size;
    EXPECT_EQ(FormatByteSize(2000000, 0), "1.91 MB");
    EXPECT_EQ(FormatByteSize(1048576, 0), "1024 kB");
    // The threshold picks the unit but not the divisor: 3000 / 1048576 is about 0.003 and prints
    // as 0.00.
    EXPECT_EQ(FormatByteSize(3000, 2048), "0.00 MB");
    EXPECT_EQ(FormatByteSize(2048, 2048), "2 kB");
}

TEST(ArithmeticTest, PowersDigitsAndInterpolation) {
    EXPECT_EQ(MinInt(3, -4), -4);
    EXPECT_EQ(MaxInt(3, -4), 3);
    EXPECT_EQ(MinInt64(INT64_MIN, 0), INT64_MIN);
    EXPECT_EQ(MaxInt64(INT64_MAX, 0), INT64_MAX);

    EXPECT_EQ(PowerInt(10, 0), 1);
    EXPECT_EQ(PowerInt(10, -3), 1);
    EXPECT_EQ(PowerInt(10, 9), 1000000000);
    EXPECT_EQ(PowerInt(-3, 3), -27);
    EXPECT_EQ(PowerInt(2, 32), 0);            // wraps
    EXPECT_EQ(PowerInt(10, 10), 1410065408);  // 10^10 mod 2^32
    // 3^21 is 10460353203. Taking off 2 * 2^32 leaves 1870418611, which fits the signed result, so
    // the cast does not change it.
    EXPECT_EQ(PowerInt(3, 21), static_cast<std::int32_t>(10460353203ULL & 0xFFFFFFFFu));

    struct Digits {
        std::int32_t n, want;
    };
    // Pairs on both sides of a power of ten, where a wrong comparison would be off by one digit.
    const Digits digits[] = {{0, 1},   {9, 1},         {10, 2},          {99, 2},
                             {100, 3}, {999999999, 9}, {1000000000, 10}, {INT32_MAX, 10}};
    for (const auto& d : digits) EXPECT_EQ(DecimalDigitCount(d.n), d.want) << d.n;

    EXPECT_DOUBLE_EQ(LinearInterpolate(0, 10, 100, 200, 5), 150.0);
    // X lies outside X0..X1 and is not clamped: 100 + 20 * 10 is 300.
    EXPECT_DOUBLE_EQ(LinearInterpolate(0, 10, 100, 200, 20), 300.0);
}

TEST(BitsTest, RotationsAndSwaps) {
    EXPECT_EQ(RotateLeft32(0x80000001u, 1), 3u);
    EXPECT_EQ(RotateRight32(3u, 1), 0x80000001u);
    // Count 0 needs its own path in the rotations, because the opposite shift would be by 32,
    // which is undefined for a 32-bit value.
    EXPECT_EQ(RotateLeft32(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(RotateRight32(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(RotateLeft32(0x12345678u, 8), 0x34567812u);
    // Right by 31 equals left by 1, so the result is the input doubled; its top bit is 0 and
    // nothing wraps round.
    EXPECT_EQ(RotateRight32(0x12345678u, 31), 0x2468ACF0u);
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    EXPECT_EQ(BSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(SwapBytes32(0xFF000080u), BSwap32(0xFF000080u));
    // Fails the build, not the run, if the rotation can no longer be evaluated at compile time.
    static_assert(RotateLeft32(1u, 31) == 0x80000000u);
}

TEST(Random48Test, KnownValuesOfTheGenerator) {
    SeedRandom48(0);
    EXPECT_EQ(NextRandom48(), 0x2BBB62DC5101LL);
    // The draw above moved the state, so the same seed is set again. RandomFloat then sees the
    // same first state, and 0x2BBB62DC5101 / 2^48 is about 0.17083.
    SeedRandom48(0);
    EXPECT_NEAR(RandomFloat(1.0), 0.1708280361, 1e-10);
    // Seeding keeps only 32 bits of the seed below the fixed low word.
    SeedRandom48(0xFFFFFFFFu);
    const std::int64_t afterAllOnes = NextRandom48();
    // The product exceeds 64 bits and wraps modulo 2^64. The low 48 bits stay correct because 2^48
    // divides 2^64, so masking afterwards is enough.
    EXPECT_EQ(afterAllOnes, static_cast<std::int64_t>(((0xFFFFFFFF330EULL * 0x5DEECE66DULL) + 0xB) &
                                                      0xFFFFFFFFFFFFULL));
}

TEST(Random48Test, EqualsTheCLibraryBitForBit) {
    for (long seed : {0L, 1L, 42L, 0x7FFFFFFFL, 123456789L}) {
        ::srand48(seed);
        SeedRandom48(static_cast<std::uint32_t>(seed));
        for (int i = 0; i < 1000; ++i) {
            const double want = ::drand48();
            const double got = RandomFloat(1.0);
            // Compares the bytes of the doubles, so not even the last bit may differ. ASSERT stops
            // at the first mismatch; after one, the two sequences would disagree on nearly every
            // draw.
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "seed " << seed << " draw " << i;
        }
        ::srand48(seed);
        SeedRandom48(static_cast<std::uint32_t>(seed));
        for (int i = 0; i < 100; ++i) {
            const double range = 1000.0;
            // The two generators keep separate states, so the order in which the arguments are
            // evaluated does not matter. A 48-bit state fits a double exactly, which leaves one
            // rounding, in the multiplication by the range.
            ASSERT_EQ(RandomFloat(range), ::drand48() * range);
        }
    }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The digit loop as a plain reading of the rules gives it (a division per
// digit for the limit), for the three StrToNum forms over random texts
// near the limits, with prefixes, signs, blanks, bad digits and NULs.
std::uint64_t ModelMagnitude(std::string_view digits, unsigned base, std::uint64_t limit,
                             bool& ok) {
    std::uint64_t value = 0;
    ok = true;
    for (char c : digits) {
        if (c == '\0') break;
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else
            d = 99;
        // Tests value * base + d against the limit without computing it, so nothing overflows.
        // With limit 2147483647 and value 214748364, digit 7 gives (limit - 7) / 10 = 214748364
        // and passes, while digit 8 gives 214748363 and fails. The base check comes first and
        // catches the 99 of a non-digit.
        if (d >= base || value > (limit - d) / base) {
            ok = false;
            return 0;
        }
        value = value * base + d;
    }
    return value;
}

TEST(NumberUtilsTest, StrToNumAgreesWithADividingModel) {
    // A fixed start value makes every run produce the same texts, so a failure can be repeated.
    std::uint32_t rnd = 3;
    auto next = [&rnd](std::uint32_t n) {
        rnd = rnd * 1103515245u + 12345u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so the lowest 8 are
        // dropped.
        return (rnd >> 8) % n;
    };
    const char* prefixes[] = {"", "$", "0x", "%", "&", "x"};
    const unsigned bases[] = {10, 16, 16, 2, 8, 16};
    // The first 22 characters are the hexadecimal digits, the first 2, 8 or 10 those of the
    // smaller bases; this order matters to the draw below. With the written NUL and the literal's
    // own terminator, sizeof is 26. No sign, blank or prefix character may be added, or a text
    // could have another base than bases[p].
    const char digitChars[] = "0123456789abcdefABCDEFgz\0";
    for (int round = 0; round < 20000; ++round) {
        const int p = static_cast<int>(next(6));
        const bool negative = next(3) == 0;
        std::string digits;
        // Lengths around where 32- and 64-bit values end in every base.
        const std::size_t len = 1 + next(p == 3 ? 66 : 22);
        for (std::size_t i = 0; i < len; ++i) {
            // Mostly digits of the base, so many texts are valid numbers.
            const unsigned limitChars = bases[p] == 16 ? 22 : bases[p];
            digits +=
                next(20) == 0 ? digitChars[next(sizeof(digitChars))] : digitChars[next(limitChars)];
        }
        const std::string text =
            std::string(next(3) == 0 ? " " : "") + (negative ? "-" : "") + prefixes[p] + digits;
        // The shared scan: leading zeros go, a NUL ends the digits.
        std::size_t start = 0;
        while (start + 1 < digits.size() && digits[start] == '0') ++start;
        // The loop above keeps the last character, so "000" is reduced to "0" and not to an empty
        // view.
        const std::string_view d = std::string_view(digits).substr(start);
        const unsigned base = bases[p];
        bool ok = false;
        // A negative decimal reaches one further than a positive one. The other bases use the
        // whole 32-bit pattern, whatever the sign.
        const std::uint64_t limit32 =
            base == 10 ? (negative ? 0x80000000u : 0x7FFFFFFFu) : 0xFFFFFFFFu;
        std::uint64_t v = ModelMagnitude(d, base, limit32, ok);
        // The negation is done unsigned, where it wraps: 0x80000000 stays 0x80000000 and becomes
        // INT32_MIN, which a signed negation could not produce.
        const auto expect32 =
            ok ? static_cast<std::int32_t>(negative ? 0u - static_cast<std::uint32_t>(v)
                                                    : static_cast<std::uint32_t>(v))
               : 0;
        EXPECT_EQ(StrToNum(text), expect32) << text;
        v = ModelMagnitude(d, base, 0xFFFFFFFFu, ok);
        // The model ignores the sign, so a minus has to be ruled out here; in this mode it makes
        // even a zero invalid.
        const auto expectUnsigned =
            ok && !negative ? static_cast<std::int32_t>(static_cast<std::uint32_t>(v)) : 0;
        EXPECT_EQ(StrToNum(text, true), expectUnsigned) << text;
        const std::uint64_t limit64 =
            base == 10 ? (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)
                       : ~std::uint64_t{0};
        v = ModelMagnitude(d, base, limit64, ok);
        const auto expect64 = ok ? static_cast<std::int64_t>(negative ? 0u - v : v) : 0;
        EXPECT_EQ(StrToNum64(text), expect64) << text;
    }
}

}  // namespace
}  // namespace corvane
