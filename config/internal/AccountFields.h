// The table behind GetAccountValue and SetAccountValue: one entry per
// account variable id, with the layouts of account whose records have its
// place, how the value is stored and, for the variables that are more than
// a field, the routines that read and write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "store/AccountRecord.h"

namespace corvane::accountfields {

// How an entry's value is stored.
enum class TForm : std::uint8_t {
    Int,      // a little-endian integer of Size bytes (1, 2 or 4)
    Bool,     // one byte, 0 or 1
    Text,     // a ShortString of Size bytes (capacity Size - 1)
    BitOn,    // the bits of Mask in the byte: set means true
    BitOff,   // the bits of Mask in the byte: set means false (denied)
    Special,  // the entry's Get and Set routines
    Computed  // Get only: the setter refuses it
};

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

struct TField {
    std::int32_t Id;
    std::uint8_t Layouts;
    TForm Form;
    std::uint16_t Offset = 0;  // in the record
    std::uint16_t Size = 0;    // of the stored field in bytes
    std::uint8_t Mask = 0;     // BitOn, BitOff
    TGetter Get = nullptr;     // Special, Computed
    TSetter Set = nullptr;     // Special
};

// The place of a record member: its offset and its size.
#define CORVANE_ACCOUNT_FIELD(member)                                      \
    static_cast<std::uint16_t>(offsetof(::corvane::TUserSetting, member)), \
        static_cast<std::uint16_t>(sizeof(std::declval<::corvane::TUserSetting&>().member))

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
