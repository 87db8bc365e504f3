#include "config/ValueBuffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/APIConstants.h"

namespace corvane {
namespace {

TEST(ValueBuffersTest, StringWriter) {
    char buf[16] = {};
    std::int32_t size = 2;
    EXPECT_EQ(StringToValueBuffer("abc", buf, size), E_PARAMS);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(buf[0], 0);
    size = 10;
    EXPECT_EQ(StringToValueBuffer("abc", buf, size), 3);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
    size = 0;
    EXPECT_EQ(StringToValueBuffer("", nullptr, size), 0);
}

TEST(ValueBuffersTest, IntBoolAndDoubleWriters) {
    unsigned char buf[8] = {};
    std::int32_t size = 2;
    EXPECT_EQ(IntToValueBuffer(70000, buf, size), 2);
    EXPECT_EQ(buf[0] | (buf[1] << 8), 4464);
    size = 8;
    EXPECT_EQ(IntToValueBuffer(70000, buf, size), 4);
    EXPECT_EQ(size, 4);
    size = 0;
    EXPECT_EQ(IntToValueBuffer(1, buf, size), E_PARAMS);
    EXPECT_EQ(size, 1);  // the smallest form, not 4
    size = 4;
    EXPECT_EQ(IntToValueBuffer(-1, buf, size), 4);
    EXPECT_EQ(std::memcmp(buf, "\xFF\xFF\xFF\xFF", 4), 0);
    size = 0;
    EXPECT_EQ(BoolToValueBuffer(true, buf, size), E_PARAMS);
    EXPECT_EQ(size, 1);
    size = 4;
    EXPECT_EQ(BoolToValueBuffer(true, buf, size), 1);
    EXPECT_EQ(buf[0], 1);
    size = 7;
    EXPECT_EQ(DoubleToValueBuffer(1.5, buf, size), E_PARAMS);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(DoubleToValueBuffer(1.5, buf, size), 8);
    EXPECT_EQ(ValueBufferToDouble(buf, 8), 1.5);
    EXPECT_EQ(ValueBufferToDouble(buf, 4), -3.0);
}

TEST(ValueBuffersTest, Readers) {
    struct BoolCase {
        const char* bytes;
        std::int32_t size;
        bool value;
    };
    const BoolCase bools[] = {
        {"\x00\x01", 2, true},
        {"\x00\x00\x00\x01", 3, false},
        {"\x00\x00\x00\x01", 4, true},
        {"\x02", 1, true},
        {"\x00", 1, false},
        {"\x01", 0, false},
        {"\x01", -5, false},
    };
    for (const BoolCase& c : bools)
        EXPECT_EQ(ValueBufferToBool(c.bytes, c.size), c.value) << c.size;

    EXPECT_EQ(ValueBufferToInt("\xFF\xFF", 2), 65535);
    EXPECT_EQ(ValueBufferToInt("\xFF\xFF\xFF\xFF\x01", 5), -1);
    EXPECT_EQ(ValueBufferToInt("\x01\x02\x03", 3), 0x030201);
    EXPECT_EQ(ValueBufferToInt("\x01", 0), 0);

    EXPECT_EQ(ValueBufferToString("  name\0", 7), "name");
    EXPECT_EQ(ValueBufferToString("\t\r\na b\x01", 7), "a b");
    EXPECT_EQ(ValueBufferToString("x", 0), "");
}

// Record fields travel by their kind: the reader's buffer rules apply, a
// negated truth travels as its value, and kinds without a value form fail
// without touching the record.
TEST(ValueBuffersTest, RecordFieldsTravelByTheirKind) {
    std::uint8_t record[300] = {};
    const TRecordField flag = FieldAt(0, 1, TFieldKind::Boolean);
    const TRecordField disabled = FieldAt(1, 1, TFieldKind::Boolean, 0, true);
    const TRecordField bits = FieldAt(2, 1, TFieldKind::Bits, 0x04, true);
    const TRecordField port = FieldAt(3, 2, TFieldKind::Word);
    const TRecordField name = FieldAt(5, 6, TFieldKind::Text);
    const TRecordField schedule = FieldAt(11, sizeof(TSchedule), TFieldKind::Schedule);
    const TRecordField when = FieldAt(11 + sizeof(TSchedule), 8, TFieldKind::DateTime);

    const std::uint8_t one = 1;
    EXPECT_EQ(ValueBufferToField(record, flag, &one, 1), S_OK);
    EXPECT_EQ(ValueBufferToField(record, disabled, &one, 1), S_OK);
    EXPECT_EQ(record[1], 0) << "enabled is stored as not disabled";
    EXPECT_EQ(ValueBufferToField(record, bits, &one, 1), S_OK);
    EXPECT_EQ(record[2], 0);
    const std::uint8_t port2525[4] = {0xDD, 0x09, 0x77, 0x77};
    EXPECT_EQ(ValueBufferToField(record, port, port2525, 4), S_OK);
    EXPECT_EQ(record[3] | (record[4] << 8), 2525);
    EXPECT_EQ(ValueBufferToField(record, name, " longer name ", 13), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 5), 6), "\x05longe");

    unsigned char out[8] = {};
    std::int32_t size = 4;
    EXPECT_EQ(FieldToValueBuffer(record, disabled, out, size), 1);
    EXPECT_EQ(out[0], 1);
    size = 4;
    EXPECT_EQ(FieldToValueBuffer(record, bits, out, size), 1);
    EXPECT_EQ(out[0], 1);
    size = 4;
    EXPECT_EQ(FieldToValueBuffer(record, port, out, size), 4);
    EXPECT_EQ(out[0] | (out[1] << 8) | (out[2] << 16), 2525);
    size = 3;
    EXPECT_EQ(FieldToValueBuffer(record, name, out, size), E_PARAMS);
    EXPECT_EQ(size, 5);
    size = 8;
    EXPECT_EQ(FieldToValueBuffer(record, schedule, out, size), E_PARAMS);
    EXPECT_EQ(size, static_cast<std::int32_t>(sizeof(TSchedule)));

    const std::uint8_t before[sizeof record] = {};
    std::uint8_t untouched[sizeof record] = {};
    const double day = 45000;
    EXPECT_EQ(ValueBufferToField(untouched, when, &day, 8), E_FAILURE);
    EXPECT_EQ(std::memcmp(untouched, before, sizeof before), 0);
    size = 8;
    EXPECT_EQ(FieldToValueBuffer(record, when, out, size), E_FAILURE);
    EXPECT_FALSE(IsValueBufferKind(TFieldKind::DateTime));
    EXPECT_TRUE(IsValueBufferKind(TFieldKind::Bits));
}

TEST(ValueBuffersTest, DateHelpers) {
    unsigned char buf[8];
    EXPECT_EQ(EncodeDateToValueBuffer(buf, 4, 2024, 2, 29), E_PARAMS);
    EXPECT_EQ(EncodeDateToValueBuffer(buf, 8, 2024, 2, 29), 0);
    std::int32_t y = 9, m = 9, d = 9;
    EXPECT_EQ(DecodeDateFromValueBuffer(buf, 8, y, m, d), 0);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    EXPECT_EQ(DecodeDateFromValueBuffer(buf, 7, y, m, d), E_PARAMS);
    EXPECT_EQ(y + m + d, 0);
    EXPECT_EQ(EncodeDateToValueBuffer(buf, 8, 2023, 2, 29), 0);
    EXPECT_EQ(ValueBufferToDouble(buf, 8), 0.0);
    EXPECT_EQ(EncodeTimeToValueBuffer(buf, 8, 6, 0, 0, 0), 0);
    EXPECT_DOUBLE_EQ(ValueBufferToDouble(buf, 8), 0.25);
    std::int32_t h, n, s, ms;
    EXPECT_EQ(DecodeTimeFromValueBuffer(buf, 8, h, n, s, ms), 0);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(EncodeTimeToValueBuffer(buf, 8, 25, 0, 0, 0), 0);
    EXPECT_EQ(ValueBufferToDouble(buf, 8), 0.0);
}

}  // namespace
}  // namespace corvane
