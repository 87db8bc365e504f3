// The mirror of the groupware contacts in the configured groupware LDAP
// directory: each contact of a user as one entry below the user's entry.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

class TGWSessionObject;

// The kind of change of a mirrored item.
enum TLDAPSyncType : std::uint8_t { lstAdd = 0, lstModify = 1, lstDelete = 2 };

// Writes the change of one contact item to the directory: Session's entry
// at EntryIndex, the item's id (12 hexadecimal digits, at most 255
// characters) and the kind of change (TLDAPSyncType). True when the
// directory work succeeded; until the directory mirror is built it does
// nothing and reports false.
bool SyncContactsToLDAP(TGWSessionObject* session, std::int32_t entryIndex, std::string_view itemID,
                        std::uint8_t flag);

}  // namespace corvane
