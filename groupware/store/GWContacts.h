// The contact store's lookups that every call on a contact, its locations
// and phones, or on any item's attributes and attachments shares: an item
// is reached only as one of the items of the session entry's group (and
// folder, for a folder session) that the session may see, and a location
// only through its contact.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/session/GWSessions.h"

namespace corvane {

// What the lookup learnt of a found item: its owner id and share type, and
// whether it is the logged-in account's own item.
struct TEntryContact {
    std::string OwnerID;
    std::string ShareType;
    bool Own = false;
};

// Whether contact ItemID is one of entry Index's group that the session may
// see (the entry's rights filter); Contact (when given) gets its owner.
bool FindEntryContact(TGWSessionObject& session, std::int32_t index, std::string_view itemID,
                      TEntryContact* contact);
// The same for an item of either kind: a contact, else an event (events,
// tasks, notes, files).
bool FindEntryItem(TGWSessionObject& session, std::int32_t index, std::string_view itemID,
                   TEntryContact* item);
// The contact a location belongs to; '' when there is no such location.
std::string LocationContactID(std::string_view locationID);

}  // namespace corvane
