// The event calls: list, count, expand, read, save and delete the rows of
// the Event table (events, tasks, notes, journal entries and file rows,
// told apart by their class letter), and the note text of an item.
//
// Every call reaches an event through its entry's group and rights filter
// (GWEventAccess.h). A write needs, on the item's folder: 0x02 for a new
// item, 0x10 or an own item for a change, 0x08 for a delete (also of an
// own item); an anonymous session writes nothing. Writes run in one level
// of the session's transaction, so a failing statement leaves nothing
// behind: neither rows nor the notification and reminder work queued with
// them.
//
// Saving is two calls: the field list writes the row (and gives the new
// id), then, once reminders, attendees and recurrence are written, a call
// with no fields and the id announces the change and computes the event's
// reminders again.
#include <ctime>
#include <exception>
#include <vector>

#include "groupware/database/ChangeNotifications.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWAttachments.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWEventAccess.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The number in the first field of the first data row of Text; 0.
std::uint32_t FirstNumber(std::string text) {
    // The text comes in by value because the header is read off it first, which leaves the data
    // rows for SplitResultRows. A result without a header, or with a header and no rows, counts as
    // 0.
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return 0;
    const std::vector<std::string> rows = SplitResultRows(text);
    if (rows.empty()) return 0;
    const std::int64_t n = StrToNum64(Trim(GetResultFieldAt(rows[0], 0)));
    // A number outside 32 bits becomes 0 instead of being wrapped: 4294967301 would otherwise come
    // back as 5, and -1 as 4294967295.
    return n < 0 || n > 0xFFFFFFFFll ? 0 : static_cast<std::uint32_t>(n);
}

// Condition (checked) limited to what entry Index may read, in one pair of
// parentheses so that it adds to a statement's own clauses and never
// loosens them: "((filter) And (condition))", or "(condition)" for the
// login's own group; '' for no condition in the own group.
std::string ReadableCondition(const TGWSessionObject& s, std::int32_t index,
                              const std::string& condition) {
    std::string where = condition;
    // Works in place: where goes in as the caller's condition and comes back with the entry's
    // filter joined to it, or unchanged if there is none to add.
    AddFolderRightsFilter(s, index, true, where);
    // The outer pair matters once the filter holds an Or: in "x And a Or b" the b would count
    // without x, in "x And (a Or b)" it does not. An empty text gets no pair, since "()" is no
    // condition.
    return where.empty() ? where : "(" + where + ")";
}

void NotifyEventChange(TGWSessionObject& s, std::int32_t index, TNotificationAction action,
                       const TGWEventItem& item, const std::string& notifyInfo) {
    const TGroupSession& entry = s.GroupSessions[index];
    NotifyOrQueue(s, stCalendar, s.Email, action, TNotificationType::ntItem,
                  item.ID + ";" + entry.FolderType + ";" + EventSessionFolder(s, index, item) +
                      ";" + notifyInfo);
}

// Group, reminder address and group owner come from the entry, not from the login. Call it after
// ResolveVirtualFolderItem, so that index names the entry the event belongs to.
void QueueReminderUpdate(TGWSessionObject& s, std::int32_t index, const std::string& eventID) {
    const TGroupSession& entry = s.GroupSessions[index];
    UpdateRemindersOrQueue(s, entry.GroupID, eventID, entry.ReminderEmail, entry.GroupOwnerID);
}

}  // namespace

// Takes the entry, condition, fields and options (order, limit, position). The two checks differ
// in effect: a refused field list fails the call with code 4, while the result of the condition
// check is not looked at and the query runs on with what the check left in condition.
std::string GWGetEventList(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4) {
    try {
        std::string condition = arg2;
        std::string fields = arg3;
        CheckGWSQLCondition(condition);
        if (!CheckGWFieldList(fields)) {
            // The session is opened here only to leave the error code; on the normal path
            // QueryFolderItems finds it from the entry name itself.
            TGWSessionCall call(arg1);
            if (call) call->LastError = 4;
            return {};
        }
        return QueryFolderItems(arg1, condition, fields, "EVENTLIST", arg4, false);
    } catch (const std::exception&) {
        return {};
    }
}

// Gives 0 for no matching rows and for a failed call alike, so a caller who must tell them apart
// has to look at the error code too.
std::uint32_t GWGetEventCount(const std::string& arg1, const std::string& arg2) {
    try {
        std::string condition = arg2;
        CheckGWSQLCondition(condition);
        return FirstNumber(QueryFolderItems(arg1, condition, {}, "EVENTLISTCOUNT", {}, true));
    } catch (const std::exception&) {
        return 0;
    }
}

// Lists the events of an interval with their recurrences expanded. arg2 holds the interval as day
// numbers, "from-to" followed by further fields after ";"; arg3 is the condition and arg4 the
// extra fields.
std::string GWGetAllIntervalEvents(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3, const std::string& arg4) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        // The code is set ahead of the steps it stands for, so that a return further down only has
        // to leave. The other calls work the same way, and their order of codes is the order of
        // their checks.
        s.LastError = 4;
        std::string condition = arg3;
        std::string fields = arg4;
        CheckGWSQLCondition(condition);
        if (!CheckGWFieldList(fields)) return {};
        // ExpandEventList puts this text beside its own clauses, so it must arrive as one closed
        // term; the bare result of AddFolderRightsFilter would not do here.
        const std::string where = ReadableCondition(s, index, condition);
        return ExpandEventList(s.GroupSessions[index].GroupID, arg2, where, fields, &s, true);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetEventDetailList(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 4;
        std::string condition = arg2;
        std::string fields = arg3;
        CheckGWSQLCondition(condition);
        if (!CheckGWFieldList(fields)) return {};
        // The rights filter goes on while condition still holds nothing but the caller's checked
        // text; the order and paging options are worked in afterwards.
        AddFolderRightsFilter(s, index, true, condition);
        TGWPaging paging;
        PrepareQueryOptions(condition, arg4, paging);
        bool refused = false;
        // The fields are fitted to the statement they will be put into, which is why its text is
        // passed along. A refusal ends the call with code 4 before anything is queried.
        const std::string extra =
            AdaptSelectFields(fields, GWConstant("EVENTDETAILLIST"), &refused);
        if (refused) return {};
        // Only the group id is escaped, as it lands inside a quoted value. The fields and the
        // condition are pieces of SQL by now and have been through their own checks.
        const std::string sql = FormatGWStatement(
            "EVENTDETAILLIST", {extra, EscapeGWText(s.GroupSessions[index].GroupID), condition});
        if (sql.empty()) return {};
        return GWSelectToText(sql, &paging);
    } catch (const std::exception&) {
        return {};
    }
}

// Takes the same condition and options as the list call, so both see the same filter.
std::uint32_t GWGetEventDetailCount(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return 0;
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return 0;
        TGWSessionObject& s = *call;
        s.LastError = 4;
        std::string condition = arg2;
        CheckGWSQLCondition(condition);
        AddFolderRightsFilter(s, index, true, condition);
        TGWPaging paging;
        PrepareQueryOptions(condition, arg3, paging);
        const std::string sql = FormatGWStatement(
            "EVENTDETAILCOUNT", {EscapeGWText(s.GroupSessions[index].GroupID), condition});
        if (sql.empty()) return 0;
        // The paging is not handed on here: the result is a single row with the number, and a
        // position of 1 would skip it.
        return FirstNumber(GWSelectToText(sql));
    } catch (const std::exception&) {
        return 0;
    }
}

std::string GWGetEventInfo(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        // May move index to another entry, that of the item's own folder, when the entry joins
        // several folders. Everything that depends on the entry, the filter and the group id
        // included, must therefore be read after this.
        ResolveVirtualFolderItem(s, index, arg2);
        s.LastError = 4;
        std::string filter;
        // The filter follows the id and group clauses of the statement, so it needs its own And
        // and parentheses. Without a filter the text stays empty and the statement ends after the
        // group.
        if (AddFolderRightsFilter(s, index, true, filter)) filter = "And (" + filter + ")";
        const std::string sql = FormatGWStatement(
            "EVENTINFO",
            {EscapeGWText(arg2), EscapeGWText(s.GroupSessions[index].GroupID), filter});
        if (sql.empty()) return {};
        std::string text = GWSelectToText(sql);
        // Without the manage right the rows are looked at once more: one private event of another
        // owner empties the whole reply and leaves code 3.
        if (s.GroupSessions[index].Rights.Has(grManage)) return text;
        s.LastError = 3;
        // Reading the header uses up the text, so it is done on a copy and the reply goes back
        // whole.
        std::string rest = text;
        std::vector<std::string> columns;
        if (!ReadResultHeader(rest, columns)) return text;
        for (const std::string& row : SplitResultRows(rest))
            if (Trim(GetResultField(row, "evnsharetype", columns)) == GWConstant("EVENTPRIVATE") &&
                Trim(GetResultField(row, "evnown_id", columns)) != s.OwnerID)
                return {};
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

// arg2 is the field list, arg3 the item id, arg4 a recurrence id that only a new row takes,
// reserved the info text of the notification and reserved2 the time stamp of the save. Returns the
// id of the item, or an empty text on failure.
std::string GWSaveEvent(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                        const std::string& arg4, const std::string& reserved,
                        const std::string& reserved2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return {};
        s.LastError = 3;
        // A working copy: for a new item it ends up holding the id given to the row, which is what
        // the caller gets back.
        std::string id = arg3;
        const bool isNew = IsNewItemID(id);
        TGWEventItem item;
        if (!isNew) {
            ResolveVirtualFolderItem(s, index, id);
            // An item that cannot be read through the entry and one that may not be changed both
            // leave code 3, so the reply does not tell which it was.
            if (!ReadEntryEvent(s, index, id, item) || !MayChangeEvent(s, index, item)) return {};
        }
        const TGroupSession entry = s.GroupSessions[index];
        // The folder the row ends up in needs the add right when it is new
        // to the row.
        TDBParamList list;
        ParseFieldList(arg2, list, true, false, false);
        std::string folder = item.Folder;
        bool namesFolder = false;
        // What counts is whether the field is named, not its value: a list without EvnFolder
        // leaves the row where it is.
        for (const TDBParamEntry& e : list)
            if (SameText(e.Name, "EvnFolder")) namesFolder = true;
        // A folder entry decides the folder alone, whatever the field list says; the stamps below
        // get the same FolderID.
        if (entry.GroupType == gtFolder)
            folder = entry.FolderID;
        else if (namesFolder)
            folder = GetFieldListValue(list, "EvnFolder");
        // Changing the title of an item in "Events" compares "Events" with itself and asks nothing
        // more. Adding EvnFolder=Work to that list asks for the add right on "Work", on top of the
        // right to change the item.
        if ((isNew || folder != item.Folder) && !EventFolderRights(s, index, folder).Has(grAdd))
            return {};

        if (!TrimView(arg2).empty()) {
            s.LastError = 4;
            std::int64_t stamp = StrToNum64(Trim(reserved2));
            // A stamp of 0 stands for the current time.
            if (stamp == 0) stamp = static_cast<std::int64_t>(std::time(nullptr));
            const TGWStampEntry stampEntry{entry.GroupID, s.OwnerID, entry.FolderID,
                                           entry.GroupType == gtFolder};
            std::string sql;
            if (isNew) {
                std::string extra = BuildRecordStamps(stampEntry, "EVN", stamp, true, "Evn");
                // The extras are a field list too, so the id is encoded: a "&" in it would
                // otherwise start another field.
                if (!arg4.empty()) extra += "&EVNRCR_ID=" + URLEncode(arg4);
                sql = BuildInsertOrUpdateSQL(arg2, id, "Event", "EVN_ID", extra, false, {});
            } else {
                // The group clause ties the update to the entry's group, so the id alone never
                // selects a row. The stamps are merged into the Set part afterwards, and only if
                // there is a statement to merge them into.
                sql = BuildInsertOrUpdateSQL(
                    arg2, id, "Event", "EVN_ID", {}, false,
                    " And EVNGRP_ID = '" + EscapeGWText(entry.GroupID) + "'");
                if (!sql.empty())
                    sql = MergeUpdateSet(sql,
                                         BuildRecordStamps(stampEntry, "EVN", stamp, false, "Evn"));
            }
            // Leaves before the transaction is opened, so there is nothing to undo.
            if (sql.empty()) return {};
            TGWTransaction tx(s);
            if (!ExecOrQueueSQL(s, sql, false)) return {};
            return tx.End() ? id : std::string();
        }
        // No fields and no id: there is no row that could be announced.
        if (isNew) return {};
        s.LastError = 4;
        TGWTransaction tx(s);
        // Second step of a save. The item was read above from the row the first step wrote, so the
        // folder in the notification is the stored one. Both pieces of work belong to one
        // transaction level and go out together or not at all.
        NotifyEventChange(s, index, TNotificationAction::naAdd, item, reserved);
        QueueReminderUpdate(s, index, id);
        return tx.End() ? id : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// A true arg3 keeps the event's recurrence rows; arg4 is the info text of the notification. The
// order is fixed: item read first, then the dependent rows, the event row, and the files last.
bool GWDeleteEvent(const std::string& arg1, const std::string& arg2, bool arg3,
                   const std::string& arg4) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        std::string id = arg2;
        s.LastError = 5;
        if (IsNewItemID(id)) return false;
        s.LastError = 2;
        if (s.Anonymous) return false;
        s.LastError = 3;
        ResolveVirtualFolderItem(s, index, id);
        TGWEventItem item;
        // The item must be read before its row is deleted, because the notification further down
        // still needs its folder.
        if (!ReadEntryEvent(s, index, id, item) ||
            !EventFolderRights(s, index, item.Folder).Has(grDelete))
            return false;
        s.LastError = 4;
        const std::string group = s.GroupSessions[index].GroupID;
        const std::string escapedID = EscapeGWText(id);
        const std::string escapedGroup = EscapeGWText(group);
        bool done = true;
        {
            TGWTransaction tx(s);
            // Runs while the event row is still there, since that row holds the link to the
            // recurrence (EVNRCR_ID).
            if (!arg3) done = DeleteEventRecurrenceRows(s, group, id, false);
            for (const char* name : {"DELETEREMINDERS", "DELETECONTACTS"}) {
                const std::string sql = FormatGWStatement(name, {escapedID, escapedGroup});
                // Once done is false no further statement is sent. An empty statement text counts
                // as a failure, not as nothing to do.
                done = done && !sql.empty() && ExecOrQueueSQL(s, sql, false);
            }
            done = done && GWDeleteItemAttributes(s, id, {}, {});
            const std::string sql = FormatGWStatement("DELETEEVENT", {escapedID, escapedGroup});
            done = done && !sql.empty() && ExecOrQueueSQL(s, sql, false);
            if (done) {
                NotifyEventChange(s, index, TNotificationAction::naDelete, item, arg4);
                QueueReminderUpdate(s, index, id);
            } else {
                // Nothing of a half-done delete may run.
                s.Transactions.Queue.clear();
                // Queue and Failed belong to the session and not to this level, so inside an outer
                // transaction the work queued by earlier calls is dropped as well.
                s.Transactions.Failed = true;
            }
            if (!tx.End()) done = false;
        }
        // The files go once the rows are gone for good.
        if (done && s.Transactions.Depth == 0) DeleteItemAttachments(s, index, group, id);
        return done;
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWGetEventNoteText(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (arg2.empty()) return {};
        s.LastError = 4;
        ResolveVirtualFolderItem(s, index, arg2);
        TGWEventItem item;
        // Reading the event through the entry is the rights check for its note: the attributes are
        // then fetched by item id alone, with no group or filter.
        if (!ReadEntryEvent(s, index, arg2, item)) return {};
        return GetItemAttributesText(item.ID, "AtrType='note'", true, true);
    } catch (const std::exception&) {
        return {};
    }
}

// Replaces the note as a whole; an empty arg3 only removes it.
bool GWSetEventNoteText(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return false;
        s.LastError = 5;
        if (arg2.empty()) return false;
        s.LastError = 3;
        ResolveVirtualFolderItem(s, index, arg2);
        TGWEventItem item;
        if (!ReadEntryEvent(s, index, arg2, item)) return false;
        // The owner of the item needs no further right; for anyone else the add right on the
        // item's folder decides.
        if (item.OwnerID != s.OwnerID && !EventFolderRights(s, index, item.Folder).Has(grAdd))
            return false;
        s.LastError = 4;
        TGWTransaction tx(s);
        // The old note goes first, otherwise each save would add another note to the item.
        bool done = GWDeleteItemAttributes(s, item.ID, {}, "note");
        if (done && !arg3.empty()) done = !AddItemAttribute(s, item.ID, "note", arg3, {}).empty();
        if (!done) {
            s.Transactions.Queue.clear();
            s.Transactions.Failed = true;
        }
        // End comes first in the expression so that the level is closed even when done is false.
        return tx.End() && done;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
