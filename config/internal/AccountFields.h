// The table behind GetAccountValue and SetAccountValue: one entry per
// account variable id, with the layouts of account whose records have its
// place, the record field that stores it and, for the variables that are
// more than a field, the routines that read and write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/RecordField.h"
#include "store/AccountRecord.h"

namespace corvane::accountfields {

// The layouts an entry serves, one bit each (a kind byte outside the known
// kinds counts as kLayoutOther).
inline constexpr std::uint8_t kLayoutUser = 0x01;
inline constexpr std::uint8_t kLayoutList = 0x02;  // mailing lists, list servers, groups
inline constexpr std::uint8_t kLayoutExecutable = 0x04;
inline constexpr std::uint8_t kLayoutNotification = 0x08;
inline constexpr std::uint8_t kLayoutRoute = 0x10;
inline constexpr std::uint8_t kLayoutCatalog = 0x20;
inline constexpr std::uint8_t kLayoutOther = 0x40;
inline constexpr std::uint8_t kLayoutAll = 0x7F;

// The layout bit of a record's kind byte.
std::uint8_t LayoutBit(std::uint8_t kind) noexcept;

using TGetter = std::int32_t (*)(const TUserSetting& setting, void* buf, std::int32_t& size,
                                 const char* domain);
using TSetter = std::int32_t (*)(TUserSetting& setting, const void* buf, std::int32_t size,
                                 const char* domain);

// One variable: a stored field of the record (core/RecordField.h), or, for
// a variable that is more than a field, its routines: Get and Set, or Get
// alone for a computed value that the setter refuses.
struct TField {
    std::int32_t Id;
    std::uint8_t Layouts;
    TRecordField Field = {};
    TGetter Get = nullptr;
    TSetter Set = nullptr;
};

// The place of a record member: its offset and its size.
#define CORVANE_ACCOUNT_FIELD(member)                                      \
    static_cast<std::uint16_t>(offsetof(::corvane::TUserSetting, member)), \
        static_cast<std::uint16_t>(sizeof(std::declval<::corvane::TUserSetting&>().member))

// The stored fields of the tables at Offset of Size bytes: an unsigned
// number of 1, 2 or 4 bytes, a Boolean byte, a counted string, and the
// Mask bits of a byte, set meaning true (BitOn) or false (BitOff, a denial).
constexpr TRecordField IntAt(std::uint32_t offset, std::uint32_t size) {
    return UnsignedField(offset, size);
}
constexpr TRecordField BoolAt(std::uint32_t offset, std::uint32_t size) {
    return FieldAt(offset, size, TFieldKind::Boolean);
}
constexpr TRecordField TextAt(std::uint32_t offset, std::uint32_t size) {
    return FieldAt(offset, size, TFieldKind::Text);
}
constexpr TRecordField BitOnAt(std::uint32_t offset, std::uint32_t size, std::uint8_t mask) {
    return FieldAt(offset, size, TFieldKind::Bits, mask);
}
constexpr TRecordField BitOffAt(std::uint32_t offset, std::uint32_t size, std::uint8_t mask) {
    return FieldAt(offset, size, TFieldKind::Bits, mask, true);
}

// The variables of mailing lists, list servers, groups, executables,
// notifications, static routes and catalogs.
std::span<const TField> OtherKindFields();

// Parts of ';'- and other separated texts, as the packed fields use them:
// the text before the first Delim (all of it when there is none), the text
// after the first Delim ('' when there is none), and item Index (0-based;
// '' past the last).
std::string TextBefore(std::string_view s, char delim);
std::string TextAfter(std::string_view s, char delim);
std::string TextItem(std::string_view s, std::int32_t index, char delim);

}  // namespace corvane::accountfields
