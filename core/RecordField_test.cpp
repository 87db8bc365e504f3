/*
 * Checks descriptors that locate a member of a packed record by offset, size, kind, mask and
 * negation, and the functions that read, write and pack through them. One sample record with a
 * fixed byte layout is described by shared constants, which are checked at compile time and then
 * used by the run-time tests. Those tests write through a descriptor, read back through the same
 * or an overlapping one, and in places compare the raw bytes too.
 */
#include "core/RecordField.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/rtl/ShortString.h"

namespace corvane {
namespace {

#pragma pack(push, 1)
// Packing to one byte gives the noted offsets, on which the literal offsets passed to FieldAt
// below depend. Name takes a length byte and five characters, so Access lands at 24 + 6 = 30.
struct TSample {
    ByteBool Flag;         // 0
    LongBool Wide;         // 1
    std::uint8_t Count;    // 5
    std::uint16_t Port;    // 6
    std::int32_t Delta;    // 8
    std::uint32_t Limit;   // 12
    TDateTime When;        // 16
    ShortString<5> Name;   // 24
    std::uint8_t Access;   // 30
    std::uint8_t Tail[3];  // 31
};
#pragma pack(pop)
static_assert(sizeof(TSample) == 34);

#define SAMPLE(member, kind) CORVANE_RECORD_FIELD(TSample, member, kind)

constexpr TRecordField kFlag = SAMPLE(Flag, Boolean);
constexpr TRecordField kWide = SAMPLE(Wide, LongBool);
constexpr TRecordField kCount = SAMPLE(Count, Byte);
constexpr TRecordField kPort = SAMPLE(Port, Word);
constexpr TRecordField kDelta = SAMPLE(Delta, LongInt);
constexpr TRecordField kLimit = SAMPLE(Limit, LongWord);
constexpr TRecordField kWhen = SAMPLE(When, DateTime);
constexpr TRecordField kName = SAMPLE(Name, Text);
constexpr TRecordField kTail = SAMPLE(Tail, Reserved);
// Two views of the Access byte: mask 0x06 takes bits 1 and 2, while the negated mask 0x01 takes
// bit 0 and reads true while that bit is clear.
constexpr TRecordField kAccessOn = FieldAt(30, 1, TFieldKind::Bits, 0x06);
constexpr TRecordField kAccessOff = FieldAt(30, 1, TFieldKind::Bits, 0x01, true);
constexpr TRecordField kFlagOff = FieldAt(0, 1, TFieldKind::Boolean, 0, true);

constexpr std::array kSampleFields = {kFlag, kWide, kCount, kPort,     kDelta,     kLimit,
                                      kWhen, kName, kTail,  kAccessOn, kAccessOff, kFlagOff};
static_assert(AllFieldsWellFormed(kSampleFields));
// The length byte is not part of the capacity: 6 - 1 = 5 for Name. Port is no text and has 0.
static_assert(kName.Capacity() == 5 && kPort.Capacity() == 0);
static_assert(UnsignedField(6, 2).Kind == TFieldKind::Word &&
              UnsignedField(5, 1).Kind == TFieldKind::Byte &&
              UnsignedField(12, 4).Kind == TFieldKind::LongWord);

// A Text has one length byte and 1 to 255 characters, so a size of 1 or 257 is refused and 256 is
// accepted.
TEST(RecordFieldTest, WellFormedFieldsHaveTheSizeOfTheirKind) {
    struct Case {
        TRecordField field;
        bool wellFormed;
    };
    const Case cases[] = {
        {FieldAt(0, 1, TFieldKind::Boolean), true},
        {FieldAt(0, 4, TFieldKind::Boolean), false},
        {FieldAt(0, 4, TFieldKind::LongBool), true},
        {FieldAt(0, 2, TFieldKind::Word), true},
        {FieldAt(0, 4, TFieldKind::Word), false},
        {FieldAt(0, 8, TFieldKind::DateTime), true},
        {FieldAt(0, 1, TFieldKind::Text), false},  // no room for a character
        {FieldAt(0, 256, TFieldKind::Text), true},
        {FieldAt(0, 257, TFieldKind::Text), false},  // a length byte holds 255 at most
        {FieldAt(0, sizeof(TSchedule), TFieldKind::Schedule), true},
        {FieldAt(0, 4, TFieldKind::Schedule), false},
        {FieldAt(0, 1, TFieldKind::Bits, 0x10), true},
        {FieldAt(0, 1, TFieldKind::Bits), false},           // without a mask
        {FieldAt(0, 1, TFieldKind::Byte, 0x10), false},     // a mask on a number
        {FieldAt(0, 2, TFieldKind::Word, 0, true), false},  // only truths are negated
        {FieldAt(0, 0, TFieldKind::Reserved), false},
        {FieldAt(0, 7, TFieldKind::Record), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWellFormedField(c.field), c.wellFormed)
            << "kind " << static_cast<int>(c.field.Kind) << " size " << c.field.Size;
}

TEST(RecordFieldTest, NumbersAreReadAndWrittenInTheirWidth) {
    struct Case {
        TRecordField field;
        std::int64_t written;
        std::int64_t read;
    };
    // 16 bits keep 70000 - 65536 = 4464. Writing -1 sets all 32 bits of Limit, which read back
    // unsigned as 4294967295.
    const Case cases[] = {
        {kCount, 0x1FF, 0xFF},                 // the low byte only
        {kPort, 70000, 70000 - 65536},         // the low 16 bits
        {kDelta, -5, -5},                      // signed
        {kLimit, 4000000000LL, 4000000000LL},  // unsigned
        {kLimit, -1, 4294967295LL},
        {kFlag, 2, 2},  // a Boolean as stored
        {kWide, 7, 7},
        {kAccessOn, 5, 1},  // Bits read as 1 or 0
        {kName, 9, 0},      // not a number: unchanged, reads 0
    };
    for (const Case& c : cases) {
        TSample s;
        // 0xAA has set and clear bits in each byte, so a write that strays into a neighbour can
        // show either way.
        std::memset(static_cast<void*>(&s), 0xAA, sizeof s);
        const TSample before = s;
        WriteFieldNumber(&s, c.field, c.written);
        EXPECT_EQ(ReadFieldNumber(&s, c.field), c.read) << c.written;
        // Nothing outside the field changes (a Bits field keeps its other bits).
        const auto* a = reinterpret_cast<const std::uint8_t*>(&s);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&before);
        for (std::uint32_t i = 0; i < sizeof s; ++i) {
            const bool inside = i >= c.field.Offset && i < c.field.Offset + c.field.Size;
            // The bits that must survive: all of them outside the field, none inside an ordinary
            // one, and for Bits the complement of the mask, here ~0x06 = 0xF9.
            const std::uint8_t keep = c.field.Kind == TFieldKind::Bits && inside
                                          ? static_cast<std::uint8_t>(~c.field.Mask)
                                          : (inside ? 0 : 0xFF);
            EXPECT_EQ(a[i] & keep, b[i] & keep) << "byte " << i << " after " << c.written;
        }
    }
}

TEST(RecordFieldTest, TruthsFollowTheirNegationAndMask) {
    TSample s{};
    WriteFieldBool(&s, kFlag, true);
    EXPECT_EQ(s.Flag, 1);
    EXPECT_FALSE(ReadFieldBool(&s, kFlagOff));
    WriteFieldBool(&s, kFlagOff, true);
    EXPECT_EQ(s.Flag, 0) << "a negated field stores the opposite";
    EXPECT_TRUE(ReadFieldBool(&s, kFlagOff));

    // 0x81 sets bits 7 and 0. The writes below give 0x81 | 0x06 = 0x87, then 0x86 as the negated
    // true clears bit 0, then 0x80; bit 7 belongs to neither field and survives.
    s.Access = 0x81;
    EXPECT_FALSE(ReadFieldBool(&s, kAccessOn));
    EXPECT_FALSE(ReadFieldBool(&s, kAccessOff)) << "bit 0 set means off";
    WriteFieldBool(&s, kAccessOn, true);
    EXPECT_EQ(s.Access, 0x87);
    WriteFieldBool(&s, kAccessOff, true);
    EXPECT_EQ(s.Access, 0x86);
    WriteFieldBool(&s, kAccessOn, false);
    EXPECT_EQ(s.Access, 0x80);

    // The lowest byte is zero here, so testing that byte alone would give false.
    s.Wide = 0x100;
    EXPECT_TRUE(ReadFieldBool(&s, kWide)) << "any of the four bytes";
    EXPECT_FALSE(ReadFieldBool(&s, kName)) << "a text is no truth";
}

TEST(RecordFieldTest, TextsAreCutToTheCapacityAndZeroFilled) {
    TSample s;
    std::memset(static_cast<void*>(&s), 0xAA, sizeof s);
    WriteFieldText(&s, kName, "abcdefgh");
    EXPECT_EQ(ReadFieldText(&s, kName), "abcde");
    // A shorter text after a longer one shows that the old "cde" is cleared, not just hidden by
    // the new length.
    WriteFieldText(&s, kName, "xy");
    EXPECT_EQ(ReadFieldText(&s, kName), "xy");
    const auto* p = reinterpret_cast<const std::uint8_t*>(&s) + kName.Offset;
    // The count of 6 keeps the zero bytes in the expected string, and the hex escape ends before
    // 'x' because x is no hex digit.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 6), std::string("\x02xy\0\0\0", 6));
    EXPECT_EQ(s.Access, 0xAA) << "the byte after the text is untouched";
    reinterpret_cast<std::uint8_t*>(&s)[kName.Offset] = 200;  // a length beyond the capacity
    EXPECT_EQ(ReadFieldText(&s, kName).size(), 5u);
    EXPECT_EQ(ReadFieldText(&s, kPort), "");
}

TEST(RecordFieldTest, DatesAndEmptiness) {
    TSample s{};
    // Zeros read as true through kFlagOff and kAccessOff, yet count as empty: emptiness follows
    // the stored bytes, not the truth they stand for.
    for (const TRecordField& f : kSampleFields) EXPECT_TRUE(IsFieldEmpty(&s, f)) << f.Offset;
    WriteFieldDate(&s, kWhen, 45000.5);
    EXPECT_DOUBLE_EQ(ReadFieldDate(&s, kWhen), 45000.5);
    EXPECT_FALSE(IsFieldEmpty(&s, kWhen));
    EXPECT_DOUBLE_EQ(ReadFieldDate(&s, kLimit), 0.0);
    reinterpret_cast<std::uint8_t*>(&s)[kName.Offset + 3] = 'z';
    EXPECT_TRUE(IsFieldEmpty(&s, kName)) << "a text is empty by its length";
    s.Tail[2] = 1;
    EXPECT_FALSE(IsFieldEmpty(&s, kTail));
}

TEST(RecordFieldTest, PackedPartsTakeTheirBitsOfOneNumber) {
    // The numbers are the lowest bit and the width: bit 0, bits 1 to 8 and bits 9 to 31, which
    // fill 32 bits without overlap.
    const TPackedPart parts[] = {
        {kFlag, 0, 1},
        {kCount, 1, 8},
        {kDelta, 9, 23, "Delta"},
    };
    TSample s{};
    s.Flag = 5;  // any truth packs as 1
    s.Count = 0xC3;
    s.Delta = 1000;
    std::uint32_t v = 0;
    ASSERT_TRUE(PackFields(&s, parts, v));
    EXPECT_EQ(v, 1u | (0xC3u << 1) | (1000u << 9));

    TSample back{};
    // Bit 31 is bit 31 - 9 = 22 of the Delta part, so it comes back as an added 1 << 22 and not as
    // a sign.
    UnpackFields(&back, parts, v | 0x80000000u);
    EXPECT_EQ(back.Flag, 1);
    EXPECT_EQ(back.Count, 0xC3);
    EXPECT_EQ(back.Delta, 1000 + (1 << 22));

    struct Case {
        std::int32_t delta;
        bool fits;
    };
    // 23 unsigned bits hold 0 to 8388607; one more, or a negative number, does not fit.
    const Case cases[] = {{0, true}, {(1 << 23) - 1, true}, {1 << 23, false}, {-1, false}};
    for (const Case& c : cases) {
        s.Delta = c.delta;
        // A failed pack points at the part that did not fit and leaves 0 in the result, not the
        // number of an earlier call.
        const TPackedPart* failed = nullptr;
        EXPECT_EQ(PackFields(&s, parts, v, &failed), c.fits) << c.delta;
        if (!c.fits) {
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->Label, "Delta");
            EXPECT_EQ(v, 0u);
        }
    }
}

}  // namespace
}  // namespace corvane
