// How the event calls reach an event and judge a caller's SQL text.
//
// Every event call works on an event of its entry's group that the entry
// may read: the event is selected with the group id and the entry's rights
// filter (AddFolderRightsFilter) before anything is read or written, and
// the rows that hang on an event (reminders, attendees, the recurrence and
// its exceptions) are reached only through such an event. An id that names
// an event of another group, or one the entry may not read, is treated as
// no event at all.
//
// A caller's Condition, Fields and sort order pass two checks: a quick scan
// of the text (quotes, parentheses, brackets, ";" and the words "union" and
// "into"), then the condition grammar with the column dictionary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/session/GWSessions.h"

namespace corvane {

// The scan of a caller's SQL text: false when the text has an unbalanced
// quote, parenthesis or "[", a ";" outside strings and brackets, a ")" that
// closes more than was opened, or "union" or "into" standing as a word
// (after a blank, a line break, a tab, a quote, ")" or "]", or at the start,
// and followed by a blank, a line break or a tab). Two quotes in a row
// inside a string stand for one. An empty text passes.
bool ScanGWSQLText(std::string_view text);

// A caller's condition: the scan, then the condition grammar with the
// column dictionary (CheckGWCallerCondition, backslashes doubled where the
// dialect escapes with them). A refused condition is emptied (false).
bool CheckGWSQLCondition(std::string& condition);
// A caller's extra columns: the scan, then a comma list of dictionary
// columns. A refused list is emptied (false); an empty one passes.
bool CheckGWFieldList(std::string& fields);

// The columns of an event the calls decide by.
struct TGWEventItem {
    std::string ID;
    std::string OwnerID;
    std::string Folder;
    std::string ShareType;
    std::string RecurrenceID;
};

// The event ItemID of entry Index's group, when the entry may read it (its
// rights filter); Item is filled. False for an empty id, an index out of
// range, an event of another group or one the filter hides. The session's
// LastError is left as it was.
bool ReadEntryEvent(TGWSessionObject& session, std::int32_t index, std::string_view itemID,
                    TGWEventItem& item);
// The same for the event whose recurrence is RecurrenceID.
bool ReadRecurrenceEvent(TGWSessionObject& session, std::int32_t index,
                         std::string_view recurrenceID, TGWEventItem& item);

// The session's rights on the items of Folder in entry Index: the entry's
// own for the owner and for a folder session, otherwise the rights the
// folder's rows give (the entry's when none matches).
TGroupRights EventFolderRights(const TGWSessionObject& session, std::int32_t index,
                               std::string_view folder);
// Whether the session may change Item: right 0x10 on its folder, or the
// item is the session owner's.
bool MayChangeEvent(const TGWSessionObject& session, std::int32_t index, const TGWEventItem& item);

// Item's folder as the session names it (GetSessionFolderPath): a folder
// session's own folder, else the item's folder below the entry.
std::string EventSessionFolder(const TGWSessionObject& session, std::int32_t index,
                               const TGWEventItem& item);

// Removes the recurrence of event EventID of GroupID in one level of the
// session's transaction: the replacement events of its exceptions, the
// exceptions and the rule, and unless KeepLink the event's link to it.
// False (nothing of it kept) when a statement could not be made or the
// transaction failed.
bool DeleteEventRecurrenceRows(TGWSessionObject& session, std::string_view groupID,
                               std::string_view eventID, bool keepLink);

}  // namespace corvane
