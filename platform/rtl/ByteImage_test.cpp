#include "platform/rtl/ByteImage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace corvane {
namespace {

TEST(ByteImage, FieldsRoundTripLittleEndianWithShortStrings) {
    TByteImageWriter w;
    w.Byte(0, 0xAB);
    w.Bool(1, true);
    w.UInt16(2, 0x1234);
    w.Int32(4, -2);
    w.UInt32(8, 0xA1B2C3D4u);
    w.Text(12, ShortString<5>("hi"));
    const char raw[3] = {'x', 'y', 'z'};
    w.Raw(18, raw, 3);
    const std::string bytes = w.Take();
    ASSERT_EQ(bytes.size(), 21u);
    EXPECT_EQ(bytes.substr(2, 2), std::string("\x34\x12", 2));
    EXPECT_EQ(bytes.substr(4, 4), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(bytes.substr(12, 6), std::string("\x02hi\0\0\0", 6));

    TByteImageReader r(bytes);
    std::uint8_t b = 0;
    bool flag = false;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    ShortString<5> text;
    char back[3] = {};
    r.Byte(0, b);
    r.Bool(1, flag);
    r.UInt16(2, u16);
    r.Int32(4, i32);
    r.UInt32(8, u32);
    r.Text(12, text);
    r.Raw(18, back, 3);
    EXPECT_EQ(b, 0xAB);
    EXPECT_TRUE(flag);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u32, 0xA1B2C3D4u);
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(std::string(back, 3), "xyz");
}

TEST(ByteImage, AFieldAtTheWrongOffsetIsRefused) {
    TByteImageWriter w;
    w.Byte(0, 1);
    EXPECT_THROW(w.UInt16(2, 7), std::logic_error);
    TByteImageReader r("abc");
    std::uint8_t b = 0;
    EXPECT_THROW(r.Byte(1, b), std::logic_error);
}

TEST(ByteImage, ReaderTakesShortImagesAndDamagedLengths) {
    // A length byte of 9 for a capacity of 3 reads as 3.
    const std::string bytes(
        "\x09"
        "abc",
        4);
    TByteImageReader r(bytes);
    ShortString<3> text;
    r.Text(0, text);
    EXPECT_EQ(text, "abc");
    // The image ends here: everything further reads as zero or empty.
    std::uint32_t u = 99;
    ShortString<4> rest("zz");
    char raw[4] = {'q', 'q', 'q', 'q'};
    r.UInt32(4, u);
    r.Text(8, rest);
    r.Raw(13, raw, 4);
    EXPECT_EQ(u, 0u);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(std::string(raw, 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace corvane
