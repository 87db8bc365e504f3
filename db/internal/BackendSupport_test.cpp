#include "db/internal/BackendSupport.h"

#include <gtest/gtest.h>

namespace corvane::dbbackend {
namespace {

TEST(MaskPasswordTest, EveryOccurrenceIsHidden) {
    struct Case {
        const char* text;
        const char* password;
        const char* masked;
    };
    const Case cases[] = {
        {"Access denied for 'u' using s3cret", "s3cret", "Access denied for 'u' using ********"},
        {"s3crets3cret and s3cret", "s3cret", "**************** and ********"},
        {"no password here", "s3cret", "no password here"},
        {"an empty password changes nothing", "", "an empty password changes nothing"},
        {"", "s3cret", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskPassword(c.text, c.password), c.masked) << c.text;
}

TEST(TextValueFieldTest, KeepsTheServersTextBesideTheValue) {
    TTextValueField f("day");
    f.SetValueAndText(TDBVariant(45418.0), "2024-05-06");
    EXPECT_EQ(f.AsString(), "2024-05-06");
    EXPECT_EQ(f.AsVariant(), TDBVariant(45418.0));
    EXPECT_EQ(f.AsInteger(), 45418);
    f.SetAsVariant(TDBVariant(std::int64_t{7}));  // a new value drops the old text
    EXPECT_EQ(f.AsString(), "7");
    f.SetAsString("text");
    EXPECT_EQ(f.AsString(), "text");
    f.SetAsVariant(TDBVariant());
    EXPECT_EQ(f.AsString(), "");
    EXPECT_TRUE(f.IsNull());
}

}  // namespace
}  // namespace corvane::dbbackend
