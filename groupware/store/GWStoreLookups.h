// Small lookups of the groupware store that many calls share: owners and
// groups, the users of a group and their rights, the item-owner switch of
// joined folder sessions, the own-item test, the listing query behind the
// item list calls, the deletion of all data of a group, a session's
// holiday sets, the free/busy link, and the item attribute store.
//
// Item attributes are extra named values of an item (a certificate, a time
// zone, a note text): one ItemAttr row (id, item, type, parameter) and the
// value percent-encoded in ItemAttrData chunks of 255 characters numbered
// from 1.
//
// Values reach statements escaped (EscapeGWText); writes go through the
// session's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/session/GWSessions.h"

namespace corvane {

// The rows of a select (SplitResultRows) and its header's column names;
// false when it did not run or Sql is empty.
bool GWSelectRows(std::string_view sql, std::vector<std::string>& columns,
                  std::vector<std::string>& rows);

// The trimmed value of Column in the first row of Sql's result; '' for no
// row, an empty Sql or a failure.
std::string GWLookupValue(std::string_view sql, std::string_view column);

// Owner and group lookups; '' when nothing is found.
std::string GetGroupOwnerID(std::string_view groupID);
std::string LookupOwnerEmail(std::string_view ownerID);
// '' for an empty GroupID without asking the database.
std::string LookupGroupOwnerEmail(std::string_view groupID);
// The first group of the owner of Email (its primary address tried too).
std::string GetDefaultGroupID(std::string_view email);
std::string GetEventRecurrenceID(std::string_view eventID);
// True for an empty GroupID and for a super-user session; false when the
// session does not exist; else whether the group's owner is the session's.
bool IsGroupOwnerSession(std::string_view sessionID, std::string_view groupID);

// Whether one of the group's users (its root rights rows) is Email itself,
// "anyone", or a bracketed group Email is a member of.
bool IsGroupUser(std::string_view groupID, std::string_view email);
// The rights of the best such row (Email 3, a group 2, "anyone" 1, the
// first of equal rank); Rights cleared first. False for an empty Email or
// no matching row.
bool GetGroupUserRights(std::string_view groupID, std::string_view email, TGroupRights& rights);

// For an entry that joins several folders: the entry of ItemID's own
// folder (cached for the entry's last item). True with EntryIndex set to
// that entry; false (EntryIndex unchanged) for other entries, an empty
// ItemID, or an item outside the joined folders.
bool ResolveVirtualFolderItem(TGWSessionObject& session, std::int32_t& entryIndex,
                              const std::string& itemID);
// Whether the item belongs to the session's owner, cached per entry for
// its last item (an empty ItemID gives the cached answer).
bool IsOwnItem(TGWSessionObject& session, std::string_view sessionID, std::int32_t entryIndex,
               std::string_view itemID);
// The id of the note of the entry's group whose key (the first 255
// characters of the percent-encoded trimmed Text) matches; ''.
std::string FindNoteByText(std::string_view text, std::string_view sessionID);

// The rows of Statement for entry SessionID (LastError 2, then 4): its
// group, the rights filter (AddFolderRightsFilter, event or contact
// columns by IsEvent) around Condition, the order and paging of Options.
// CountOnly: Statement takes (group id, condition); otherwise (the extra
// columns not selected yet, group id, condition). Condition is the
// program's own or already checked. '' for an unknown entry or a refused
// column list.
std::string QueryFolderItems(std::string_view sessionID, std::string_view condition,
                             std::string_view extraColumns, std::string_view statement,
                             std::string_view options, bool countOnly, bool isEvent = true);

// Deletes every item, attribute, reminder, attendee, recurrence,
// exception, folder, rights row, contact phone, location and contact of
// the group, in that order, all of them even when one fails; true when all
// succeeded (or were queued).
bool DeleteGroupData(TGWSessionObject& session, std::string_view groupID);

// Finds a process-wide holiday set by its id (nullptr: none); set by the
// holiday sets' loader.
using TGWHolidaySetLookup = const THoliday* (*)(std::string_view id);
void SetGWHolidaySetLookup(TGWHolidaySetLookup lookup);
// The session's holiday sets: the sets its owner selected that exist.
void LoadSessionHolidays(TGWSessionObject& session);

// The root (scheme and authority) of the free/busy address setting, or of
// the WebDAV address when that is empty, + "/freebusy/?" + the encoded
// Email.
std::string GetFreeBusyURL(std::string_view email);

// The attributes of an item (Condition, when given, as "And (...)"):
// without WithData the rows of ItemAttr; with it one line per attribute of
// its columns and its whole value (percent-encoded) as the last field;
// with ValueOnly the decoded value of the last attribute instead.
std::string GetItemAttributesText(std::string_view itemID, std::string_view condition,
                                  bool withData, bool valueOnly);
// Stores a new attribute of the item in one transaction; its id, or ''
// when the transaction failed.
std::string AddItemAttribute(TGWSessionObject& session, std::string_view itemID,
                             std::string_view atrType, std::string_view value,
                             std::string_view atrParam);
// Deletes the item's attributes (only AttributeID and/or only AtrType
// when given) with their data, in one transaction.
bool GWDeleteItemAttributes(TGWSessionObject& session, std::string_view itemID,
                            std::string_view attributeID, std::string_view atrType);

}  // namespace corvane
