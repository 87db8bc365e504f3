// The account update journal: per domain, the file users.upd in the
// domain's configuration folder (configuration folder + domain + "/")
// lists the account changes in the order they were made, as fixed 8-byte
// records without a header. No lock is taken; a record is appended with
// one write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kUpdateJournalFileName = "users.upd";

// What happened to the account.
enum TUserUpdate : std::uint8_t { uuNew, uuUpdate, uuDelete };

#pragma pack(push, 1)
// One record of users.upd.
struct TUpdateUser {
    TUserUpdate Kind;
    std::uint8_t Reserved[3];  // written as zero
    std::int32_t Value;        // chosen by the caller, little-endian
};
#pragma pack(pop)
static_assert(sizeof(TUpdateUser) == 8);
static_assert(offsetof(TUpdateUser, Reserved) == 1);
static_assert(offsetof(TUpdateUser, Value) == 4);

// Appends {Kind, Value} to the users.upd of the domain at DomainIndex
// (0-based, GetDomainName), creating the file when it does not exist
// (its folder must). False, with nothing written, when the index names no
// domain that can be a folder name or the file cannot be opened or
// written.
bool AppendAccountUpdate(TUserUpdate kind, std::int32_t domainIndex, std::int32_t value);

}  // namespace corvane
