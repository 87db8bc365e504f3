/*
 * Checks the conversions of TDBVariant, the text form of doubles, and the look-up and storage of
 * fields. No database is involved: values and fields are built by hand and read back.
 */
#include "db/DataFields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

TEST(DBVariantTest, TextAndIntegerReaders) {
    struct Case {
        TDBVariant value;
        std::string text;
        std::int32_t integer;
    };
    // A text must be a number as a whole: "12abc" and " 12 " give 0, while "$1F" is read as
    // hexadecimal 31. 1e300 does not fit 64 bits and gives 0 as well.
    const Case cases[] = {
        {TDBVariant(), "", 0},
        {TDBVariant(std::int64_t{42}), "42", 42},
        {TDBVariant(std::int64_t{-7}), "-7", -7},
        // Beyond 32 bits: the text keeps every digit, the integer its low bits.
        {TDBVariant(std::int64_t{4294967296LL + 5}), "4294967301", 5},
        {TDBVariant(2.5), "2.5", 2},  // halves round to even
        {TDBVariant(3.5), "3.5", 4},
        {TDBVariant(-2.7), "-2.7", -3},
        {TDBVariant(1e300), "1E300", 0},
        {TDBVariant("123"), "123", 123},
        {TDBVariant("-123"), "-123", -123},
        {TDBVariant("$1F"), "$1F", 31},
        {TDBVariant("12abc"), "12abc", 0},
        {TDBVariant(" 12 "), " 12 ", 0},
        {TDBVariant(""), "", 0},
        {TDBVariant("99999999999"), "99999999999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.AsText(), c.text) << c.text;
        EXPECT_EQ(c.value.AsInteger(), c.integer) << c.text;
    }
}

TEST(DBVariantTest, FloatTextInTheGeneralForm) {
    struct Case {
        double value;
        const char* text;
    };
    // The pairs around each limit matter most: 0.0001 has exponent -4 and stays fixed, 0.00001
    // turns scientific; 123456789012345 has 15 digits and stays fixed, 1e15 needs 16 and turns
    // scientific.
    const Case cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {-2.5e100, "-2.5E100"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::nan(""), "NAN"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToText(c.value), c.text) << c.text;
}

TEST(FieldsTest, LookupByNameIgnoresCaseAndFailsWithTheFieldName) {
    TFields fields;
    // Add returns the stored field, so its value can be set in the same statement.
    fields.Add(std::make_unique<TVariantField>("U_ID")).SetAsInteger(5);
    fields.Add(std::make_unique<TVariantField>("U_Name")).SetAsString("bob");
    EXPECT_EQ(fields.Count(), 2);
    EXPECT_EQ(fields.FieldByName("u_id").AsInteger(), 5);
    EXPECT_EQ(fields.FieldByName("U_NAME").AsString(), "bob");
    EXPECT_EQ(fields.FindField("missing"), nullptr);
    // Caught by hand because the message is checked too, which EXPECT_THROW cannot do.
    try {
        fields.FieldByName("U_Missing");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'U_Missing' not found");
    }
    // Two fields make 0 and 1 the valid indexes, so 2 and -1 are the nearest ones outside.
    EXPECT_THROW(fields[2], EDatabaseError);
    EXPECT_THROW(fields[-1], EDatabaseError);
    fields.Clear();
    EXPECT_EQ(fields.Count(), 0);
}

TEST(FieldsTest, WritersStoreTheirKind) {
    TVariantField f("x");
    EXPECT_TRUE(f.IsNull());
    // Stored as text and converted only when read, so the kind stays text although AsInteger gives
    // 12.
    f.SetAsString("12");
    EXPECT_TRUE(f.AsVariant().IsText());
    EXPECT_EQ(f.AsInteger(), 12);
    f.SetAsInteger(-3);
    EXPECT_TRUE(f.AsVariant().IsInteger());
    EXPECT_EQ(f.AsString(), "-3");
    f.SetAsVariant(TDBVariant(0.25));
    EXPECT_EQ(f.AsString(), "0.25");
    f.SetAsVariant(TDBVariant());
    EXPECT_TRUE(f.IsNull());
    // NULL reads as empty text; only IsNull tells it from a stored empty string.
    EXPECT_EQ(f.AsString(), "");
}

}  // namespace
}  // namespace corvane
