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

// The writes of a conversion that has just saved contact ItemID in entry
// Index through the checked calls, inside its own transaction (where the
// contact's row may still wait in the queue): a new location of it (its
// id, '' when not accepted), a new phone of such a location, and all its
// locations with their phones deleted.
std::string AddSavedContactLocation(TGWSessionObject& session, const std::string& itemID,
                                    const std::string& fields);
std::string AddSavedContactPhone(TGWSessionObject& session, const std::string& locationID,
                                 const std::string& fields);
bool DeleteSavedContactLocations(TGWSessionObject& session, const std::string& itemID);
// The locations of a contact, and the phones of one of its locations, for
// a caller that has already reached the contact through its entry (result
// texts of CONTACTLOCATIONS and CONTACTPHONES).
std::string ContactLocationRows(const std::string& itemID);
std::string LocationPhoneRows(const std::string& locationID);
// The end of such a save: the directory update when the entry's contacts
// are mirrored, and the change notification with Notify.
void FinishSavedContact(TGWSessionObject& session, std::int32_t index, const std::string& itemID,
                        const std::string& notify);

}  // namespace corvane
