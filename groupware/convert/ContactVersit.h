// Contacts and distribution lists as vCard (and, through the format of
// the parameter string, as SIF, ActiveSync XML, LDIF or generic XML): the
// export of one stored contact with its locations, phones, attributes and
// attachments, the import of a client's text as a contact, and the member
// test of a stored distribution list.
//
// A person's e-mail addresses, IM addresses and phones are stored with
// every one of its locations; reading drops the repeats again, so a card
// comes back with each of them once. A distribution list keeps one
// location per member: the first of type "other", the rest of type "list".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "groupware/versit/VersitUnit.h"

namespace corvane {

// The text of contact ContactID of entry SessionID in the format Params
// selects; '' when the session or the item is not found. Card, when given,
// is the object the export fills (the caller keeps it).
std::string ContactToVersit(std::string_view sessionID, std::string_view contactID,
                            std::string_view params, TvCard* card);

// Stores Data as a contact of entry SessionID: a new one for an empty
// ContactID, else that one replaced (its locations rebuilt). The saved
// item's id (with ";VERIFY" the id of an equal contact found, nothing
// saved); '' when nothing was saved.
std::string SaveVersitContact(std::string_view sessionID, std::string_view contactID,
                              std::string_view data, std::string_view params);

// Whether the stored list ContactID has exactly the member addresses
// Members (order and address case kept as given; compared sorted).
bool SameListMembers(const std::vector<std::string>& members, std::string_view sessionID,
                     std::string_view contactID);

// The phone type letter of a card's phone (the first row of the phone
// table its flags match) and the flags a stored letter reads as.
std::string PhoneTypeLetter(const TvCardPhone& phone);
void SetPhoneTypeFlags(std::string_view letter, TvCardPhone& phone);

}  // namespace corvane
