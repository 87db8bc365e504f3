/*
 * Checks the conversions between variants, raw value buffers and texts, and the splitting of an
 * account address. Most tests build a variant, convert it and compare the result with a literal or
 * with the exact bytes. The raw buffer tests cover both directions: bytes into a variant, and a
 * variant into bytes that are copied back into a double where a date is meant. Refused input is
 * checked in two ways, as an EVariantError from the general conversions and as a false result with
 * an empty buffer from VariantToRawValue.
 */
#include "admin/ObjectVariant.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/text/DateUtils.h"

namespace corvane {
namespace {

TEST(VariantToBool, NumbersTextsAndEmpty) {
    struct Case {
        TVariant value;
        bool expected;
    };
    // The expected results show that the sign and the integer width do not matter, and that texts
    // are compared after trimming and lower-casing, so " false " is false.
    const Case cases[] = {
        {TVariant(true), true},
        {TVariant(false), false},
        {TVariant(std::int32_t{7}), true},
        {TVariant(std::int32_t{0}), false},
        {TVariant::Int8(-1), true},
        {TVariant::UInt16(0), false},
        // Every non-zero number counts, floating and 64-bit ones included.
        {TVariant(1.0), true},
        {TVariant(0.0), false},
        {TVariant::Int64(1), true},
        {TVariant::Date(45000.5), true},
        {TVariant("TRUE"), true},
        {TVariant(" false "), false},
        {TVariant("1"), true},
        {TVariant("0"), false},
        {TVariant(""), false},
        {TVariant(u"True"), true},
        {TVariant(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(VariantToBool(c.value), c.expected) << VarToStr(c.value);
}

TEST(VariantToBool, TextNamingNoBooleanRaises) {
    // "yes" is none of the texts VariantToBool settles itself, so it reaches VarToBoolean, whose
    // exception passes through to the caller.
    EXPECT_THROW(VariantToBool(TVariant("yes")), EVariantError);
    EXPECT_THROW(VarToBoolean(TVariant(u"maybe")), EVariantError);
}

TEST(RawValueToVariant, ShortBuffersReadAsZeroPadded) {
    // The low byte comes first: 0x34, 0x12 and two missing zero bytes give 0x1234, which is 4660.
    const char twoBytes[] = {0x34, 0x12};
    EXPECT_EQ(RawValueToVariant(ctNumber, std::string_view(twoBytes, 2)),
              TVariant(std::int32_t{4660}));
    // Four 0xff bytes are -1 as a signed 32-bit integer; the fifth byte must not change the
    // result.
    const char minusOne[] = {'\xff', '\xff', '\xff', '\xff', 'x'};
    EXPECT_EQ(RawValueToVariant(ctNumber, std::string_view(minusOne, 5)),
              TVariant(std::int32_t{-1}));
    // Seven bytes are one short of a double, so the answer is 0.0. Equality also compares the
    // kind, so this pins the result as varDouble, not varDate.
    EXPECT_EQ(RawValueToVariant(ctDate, "1234567"), TVariant(0.0));
    double d = 45123.25;
    EXPECT_EQ(RawValueToVariant(ctDate, std::string_view(reinterpret_cast<char*>(&d), 8)),
              TVariant(45123.25));
    // The explicit length keeps the zero byte inside the text; a plain C string would end after
    // "a".
    EXPECT_EQ(RawValueToVariant(ctString, std::string_view("a\0b", 3)),
              TVariant(std::string("a\0b", 3)));
}

TEST(VariantToRawValue, KindsAndFailures) {
    std::string buf;
    ASSERT_TRUE(VariantToRawValue(TVariant("-2"), ctNumber, buf));
    // -2 is 0xfffffffe, stored with its lowest byte first.
    EXPECT_EQ(buf, std::string("\xfe\xff\xff\xff", 4));
    // A text that is no 32-bit number is refused, not stored as 0; an
    // empty text is 0.
    for (const char* text : {"twelve", "abc", "12abc", "99999999999", "true"}) {
        // The buffer still holds the four bytes of -2 when the loop starts, so the emptiness check
        // after the first refusal proves that old content is removed.
        EXPECT_FALSE(VariantToRawValue(TVariant(text), ctNumber, buf)) << text;
        EXPECT_TRUE(buf.empty()) << text;
    }
    // Here an empty text counts as 0, while VarToInt raises for the same text.
    ASSERT_TRUE(VariantToRawValue(TVariant(""), ctNumber, buf));
    EXPECT_EQ(buf, std::string(4, '\0'));
    ASSERT_TRUE(VariantToRawValue(TVariant(u"caf\u00e9"), ctString, buf));
    // The wide unit U+00E9 is narrowed to the single byte 0xe9 and not encoded as two UTF-8 bytes.
    EXPECT_EQ(buf, "caf\xe9");
    ASSERT_TRUE(VariantToRawValue(TVariant(std::int32_t{42}), ctString, buf));
    EXPECT_EQ(buf, "42");

    // A date that does not convert is refused, not replaced by the clock.
    EXPECT_FALSE(VariantToRawValue(TVariant("next tuesday"), ctDate, buf));
    EXPECT_TRUE(buf.empty());
    // A Boolean has no date form, so even true is refused instead of becoming day 1.
    EXPECT_FALSE(VariantToRawValue(TVariant(true), ctDate, buf));
}

TEST(VariantToRawValue, DateTextsReadBack) {
    struct Case {
        const char* text;
        TDateTime expected;
    };
    const TDateTime day = EncodeDate(2026, 12, 17);
    // The form of the text decides how it is read: digits alone are seconds, a decimal point makes
    // it a day count, so "46000.5" is noon of day 46000. "0" must give 0, the value that stands
    // for no date.
    const Case cases[] = {
        {"1781654400", UnixTimeToDateTime(1781654400)},  // Unix seconds
        {"2026-12-17", day},
        {"2026/12/17 10:30", day + EncodeTime(10, 30, 0, 0)},
        {"2026-12-17T10:30:15", day + EncodeTime(10, 30, 15, 0)},
        {"46000.5", 46000.5},  // a day count
        {"0", 0},
    };
    for (const Case& c : cases) {
        std::string buf;
        ASSERT_TRUE(VariantToRawValue(TVariant(c.text), ctDate, buf)) << c.text;
        ASSERT_EQ(buf.size(), 8u);
        double d = 0;
        // Copying the bytes avoids reading a double through a char pointer, which alignment and
        // aliasing rules do not allow.
        std::memcpy(&d, buf.data(), 8);
        // The unit is a day, so the tolerance of 1e-9 is about 0.09 milliseconds.
        EXPECT_NEAR(d, c.expected, 1e-9) << c.text;
    }
    // The text form of a date reads back to the same second.
    const TVariant date = TVariant::Date(day + EncodeTime(8, 0, 5, 0));
    std::string buf;
    ASSERT_TRUE(VariantToRawValue(TVariant(VarToStr(date)), ctDate, buf));
    double d = 0;
    std::memcpy(&d, buf.data(), 8);
    // The text form carries whole seconds only, so both sides are compared as Unix seconds and not
    // as fractions of a day.
    EXPECT_EQ(DateTimeToUnixTime(d), DateTimeToUnixTime(date.DoubleValue()));
    // In turn: a month out of range, an hour out of range, a date without its day, and a time
    // without a date.
    for (const char* bad : {"2026-13-01", "2026-12-17 25:00", "2026-12", "12:00"})
        EXPECT_FALSE(VariantToRawValue(TVariant(bad), ctDate, buf)) << bad;
}

TEST(VariantToText, DatesTextsAndNumbers) {
    // One day after the Unix epoch is 24 * 60 * 60 = 86400 seconds.
    EXPECT_EQ(VariantToText(TVariant::Date(UnixDateDelta + 1)), "86400");
    EXPECT_EQ(VariantToText(TVariant("h\xc3\xa9")), "h\xc3\xa9");
    // The two UTF-8 bytes c3 a9 become one UTF-16 unit, unlike the byte by byte widening of
    // VarToWideStr.
    EXPECT_EQ(VariantToWideText(TVariant("h\xc3\xa9")), u"h\u00e9");
    EXPECT_EQ(VariantToText(TVariant(2.5)), "2");  // halves to even
    EXPECT_EQ(VariantToText(TVariant(3.5)), "4");
    EXPECT_EQ(VariantToText(TVariant(true)), "1");
    EXPECT_EQ(VariantToText(TVariant(1e30)), "0");  // does not fit: 0
    EXPECT_EQ(VariantToText(TVariant()), "0");
}

TEST(VarToInt, RangesAndTexts) {
    EXPECT_EQ(VarToInt(TVariant(" 17 ")), 17);
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit a 32-bit
    // int literal.
    EXPECT_EQ(VarToInt(TVariant("-2147483648")), -2147483647 - 1);
    EXPECT_THROW(VarToInt(TVariant("2147483648")), EVariantError);
    EXPECT_THROW(VarToInt(TVariant::Int64(1LL << 40)), EVariantError);
    EXPECT_THROW(VarToInt(TVariant("")), EVariantError);
    EXPECT_EQ(VarToInt(TVariant("2.5")), 2);
    // 4000000000 fits the unsigned kind but exceeds 2147483647; it must raise and not wrap to a
    // negative number.
    EXPECT_THROW(VarToInt(TVariant(std::uint32_t{4000000000u})), EVariantError);
}

TEST(VarToStr, GeneralTextForms) {
    EXPECT_EQ(VarToStr(TVariant(true)), "True");
    EXPECT_EQ(VarToStr(TVariant(0.1)), "0.1");
    EXPECT_EQ(VarToStr(TVariant::UInt8(200)), "200");
    // U+0100 is 256, one above the largest unit that fits a byte, so it turns into '?'.
    EXPECT_EQ(VarToStr(TVariant(u"\u0100a")), "?a");
}

TEST(SplitAccountAddress, DomainLowerCasedAndDefaulted) {
    std::string alias, domain;
    SplitAccountAddress("John.Doe@Example.COM", "def.org", alias, domain);
    EXPECT_EQ(alias, "John.Doe");
    EXPECT_EQ(domain, "example.com");
    SplitAccountAddress("postmaster", "Def.org", alias, domain);
    EXPECT_EQ(alias, "postmaster");
    // Only a domain taken from the address is lower-cased; the default comes back as it was given.
    EXPECT_EQ(domain, "Def.org");
    SplitAccountAddress(std::string(300, 'a') + "@b", "", alias, domain);
    EXPECT_EQ(alias.size(), 255u);
}

}  // namespace
}  // namespace corvane
