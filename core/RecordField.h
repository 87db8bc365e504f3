// One field of a fixed record described as data: where it lies, how many
// bytes it takes and what kind of value those bytes hold, with the
// conversions between the bytes and the value that every table of record
// fields shares (the settings table, the system, account, domain and
// remote-account variables, and the SQL rows of accounts and domains).
//
// A table describes its fields with CORVANE_RECORD_FIELD (or the
// constexpr makers below) and may check them whole at compile time with
// IsWellFormedField. The conversions work on the record's bytes: Record
// points at the start of the record the field belongs to, which the
// caller keeps at least Offset + Size bytes long. Numbers are stored
// little-endian (the build asserts a little-endian host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/DataModel.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// What the bytes of a field hold.
enum class TFieldKind : std::uint8_t {
    Boolean,   // one byte, non-zero true
    LongBool,  // four bytes, non-zero true
    Byte,      // 8-bit unsigned
    Enum,      // one byte holding an ordinal
    Char,      // one character
    Word,      // 16-bit unsigned
    LongInt,   // 32-bit signed
    LongWord,  // 32-bit unsigned
    DateTime,  // 8-byte floating day count (TDateTime)
    Text,      // counted string (ShortString) of capacity Size - 1
    Bits,      // the Mask bits of one byte: true when any is set
    Schedule,  // a TSchedule, copied whole
    Record,    // another record or array, copied whole
    Reserved,  // reserved bytes, carried through unchanged
};

struct TRecordField {
    std::uint32_t Offset = 0;
    std::uint32_t Size = 0;
    TFieldKind Kind = TFieldKind::Reserved;
    // The bits of a Bits field.
    std::uint8_t Mask = 0;
    // A Boolean or Bits field whose stored value is the negation of the
    // value it carries (a "disabled" byte for an "enabled" value).
    bool Negated = false;

    // The character capacity of a Text field, 0 for other kinds.
    constexpr std::uint32_t Capacity() const { return Kind == TFieldKind::Text ? Size - 1 : 0; }
};

// The byte width of a kind that holds a number (Boolean to LongWord and
// Bits), 0 for the others.
constexpr std::uint32_t FieldNumberWidth(TFieldKind kind) {
    switch (kind) {
        case TFieldKind::Boolean:
        case TFieldKind::Byte:
        case TFieldKind::Enum:
        case TFieldKind::Char:
        case TFieldKind::Bits:
            return 1;
        case TFieldKind::Word:
            return 2;
        case TFieldKind::LongInt:
        case TFieldKind::LongWord:
        case TFieldKind::LongBool:
            return 4;
        default:
            return 0;
    }
}

// Whether Size suits Kind: the width of a number, 8 for a DateTime, 2 to
// 256 for a Text, the size of TSchedule for a Schedule, any size above 0
// for Record and Reserved; a Bits field has a Mask, and only Boolean and
// Bits fields are Negated.
constexpr bool IsWellFormedField(const TRecordField& f) {
    if (f.Negated && f.Kind != TFieldKind::Boolean && f.Kind != TFieldKind::Bits) return false;
    if ((f.Kind == TFieldKind::Bits) != (f.Mask != 0)) return false;
    if (const std::uint32_t width = FieldNumberWidth(f.Kind)) return f.Size == width;
    switch (f.Kind) {
        case TFieldKind::DateTime:
            return f.Size == sizeof(TDateTime);
        case TFieldKind::Text:
            return f.Size >= 2 && f.Size <= 256;
        case TFieldKind::Schedule:
            return f.Size == sizeof(TSchedule);
        default:
            return f.Size > 0;
    }
}

// Whether every field of a table is well formed (for a static_assert).
template <class Table>
constexpr bool AllFieldsWellFormed(const Table& table) {
    for (const auto& f : table)
        if (!IsWellFormedField(f)) return false;
    return true;
}

// The same for a table of rows with a Field member, of which the rows
// without a stored field (Size 0) are passed over.
template <class Rows>
constexpr bool StoredFieldsWellFormed(const Rows& rows) {
    for (const auto& row : rows)
        if (row.Field.Size != 0 && !IsWellFormedField(row.Field)) return false;
    return true;
}

// An unsigned number of Size bytes (1, 2 or 4) at Offset: Byte, Word or
// LongWord.
constexpr TRecordField UnsignedField(std::uint32_t offset, std::uint32_t size) {
    const TFieldKind kind = size == 1   ? TFieldKind::Byte
                            : size == 2 ? TFieldKind::Word
                                        : TFieldKind::LongWord;
    return {offset, size, kind};
}

// The field of Kind at Offset of Size bytes; for Bits, the Mask bits of
// that byte (Negated: set means false).
constexpr TRecordField FieldAt(std::uint32_t offset, std::uint32_t size, TFieldKind kind,
                               std::uint8_t mask = 0, bool negated = false) {
    return {offset, size, kind, mask, negated};
}

// The descriptor of Member of Record (a nested member such as
// Variant.User.Mailbox included) as a field of Kind.
#define CORVANE_RECORD_FIELD(Record, member, kind)                                         \
    ::corvane::FieldAt(static_cast<std::uint32_t>(offsetof(Record, member)),               \
                       static_cast<std::uint32_t>(sizeof(std::declval<Record&>().member)), \
                       ::corvane::TFieldKind::kind)

// The field's bytes in the record.
inline const std::uint8_t* FieldBytes(const void* record, const TRecordField& f) {
    return static_cast<const std::uint8_t*>(record) + f.Offset;
}
inline std::uint8_t* FieldBytes(void* record, const TRecordField& f) {
    return static_cast<std::uint8_t*>(record) + f.Offset;
}

// The number a field holds: LongInt signed, Boolean, LongBool, Byte, Enum,
// Char, Word and LongWord unsigned as stored (a Boolean of 2 reads 2), a
// Bits field 1 or 0 (as ReadFieldBool); 0 for the other kinds.
std::int64_t ReadFieldNumber(const void* record, const TRecordField& f);

// Stores the low bytes of Value in a field of a number kind (a Bits field
// takes Value != 0 as ReadFieldBool's value); other kinds are left as they
// are.
void WriteFieldNumber(void* record, const TRecordField& f, std::int64_t value);

// Whether the field's value is true: a number kind's value is not 0 (a
// Bits field: any of its Mask bits is set), the opposite when Negated;
// false for the other kinds.
bool ReadFieldBool(const void* record, const TRecordField& f);

// Stores Value (or its negation when Negated): 1 or 0 in a number kind,
// the Mask bits set or cleared in a Bits field (the other bits kept);
// other kinds are left as they are.
void WriteFieldBool(void* record, const TRecordField& f, bool value);

// The text of a Text field (a stored length above the capacity reads as the
// capacity); '' for other kinds.
std::string ReadFieldText(const void* record, const TRecordField& f);

// Stores at most the capacity's characters of Text in a Text field and
// zero-fills its unused bytes; other kinds are left as they are.
void WriteFieldText(void* record, const TRecordField& f, std::string_view text);

// The value of a DateTime field; 0 for other kinds.
TDateTime ReadFieldDate(const void* record, const TRecordField& f);
void WriteFieldDate(void* record, const TRecordField& f, TDateTime value);

// Whether a field holds its empty value: a Text of length 0, a DateTime of
// 0, any other field of zero bytes only.
bool IsFieldEmpty(const void* record, const TRecordField& f);

// ---------------------------------------------------------------------------
// Packed numbers: several fields kept in one number (a database column)

// The value of Field (a number kind; a Boolean or Bits field as 1 or 0) in
// Bits bits from bit Shift of the packed number. Label names the part in
// messages.
struct TPackedPart {
    TRecordField Field;
    std::uint8_t Shift = 0;
    std::uint8_t Bits = 8;
    std::string_view Label = {};
};

// The packed number of the parts, each value in its place. False, with
// Failed pointing at the part, when a part's value is negative or does not
// fit its bits; Value is then 0.
bool PackFields(const void* record, std::span<const TPackedPart> parts, std::uint32_t& value,
                const TPackedPart** failed = nullptr);

// Stores each part's bits of Value in its field (a Boolean or Bits field
// as true when they are not 0).
void UnpackFields(void* record, std::span<const TPackedPart> parts, std::uint32_t value);

}  // namespace corvane
