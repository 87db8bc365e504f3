// The rows that hang on an event: its reminders (EventReminder), its
// attendees (EventContact), its recurrence rule (EventRecurrence, linked
// from the event's EVNRCR_ID) and the exceptions of that rule
// (EventException), read, written and deleted through the calls; and the
// end day of a rule limited by a count.
//
// Each row is reached through an event of the entry's group that the entry
// may read (GWEventAccess.h): a row id is taken only when the row belongs
// to that event (or, for an exception, to its recurrence). Writing a row
// needs right 0x02 or an own event; deleting one 0x10 or an own event.
#include <exception>
#include <vector>

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWEventAccess.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The order is that of the rows in PartTable, which uses the value as an index: a part added or
// moved here has to be added or moved there too.
enum class TEventPart : std::uint8_t { Reminder, Contact, Recurrence, Exception };

// What SaveEventPart and the readers need to treat the four kinds alike. Link is the column that
// holds the parent's id; where it is empty, SaveEventPart writes no parent into the row and links
// the event to it instead.
struct TEventPartTable {
    const char* Table;
    const char* Key;
    const char* Link;  // '' for the recurrence, linked from the event
    const char* List;  // the statement that lists the rows of a parent
};

const TEventPartTable& PartTable(TEventPart part) {
    static const TEventPartTable kTables[] = {
        {"EventReminder", "RMN_ID", "RMNEVN_ID", "EVENTREMINDERS"},
        {"EventContact", "CNT_ID", "CNTEVN_ID", "EVENTCONTACTS"},
        {"EventRecurrence", "RCR_ID", "", "EVENTRECURRENCE"},
        {"EventException", "EXP_ID", "EXPRCR_ID", "EVENTEXCEPTION"},
    };
    // No range check: the index is good as long as the table has a row for each enumerator.
    return kTables[static_cast<std::size_t>(part)];
}

// The id a part's rows hang on: the recurrence for an exception, else the
// event.
const std::string& ParentOf(TEventPart part, const TGWEventItem& item) {
    // The recurrence is listed by its own id, since its row has no column that names the event.
    // The result refers into item and must not outlive it.
    return part == TEventPart::Exception || part == TEventPart::Recurrence ? item.RecurrenceID
                                                                           : item.ID;
}

// The rows of Part that hang on Item, as result text.
std::string PartRows(const TGWSessionObject& s, std::int32_t index, TEventPart part,
                     const TGWEventItem& item) {
    // Both ids are escaped, as they become part of the statement's text. The group id goes along
    // with the parent id; an empty statement is not run and gives an empty result.
    const std::string sql = FormatGWStatement(
        PartTable(part).List,
        {EscapeGWText(ParentOf(part, item)), EscapeGWText(s.GroupSessions[index].GroupID)});
    return sql.empty() ? std::string() : GWSelectToText(sql);
}

// Whether row RowID of Part hangs on Item.
bool PartBelongsTo(const TGWSessionObject& s, std::int32_t index, TEventPart part,
                   const TGWEventItem& item, const std::string& rowID) {
    // An event has one rule and carries its id, so no query is needed. The caller asks only about
    // a row id that is not empty; an event without a rule therefore cannot match by two empty ids.
    if (part == TEventPart::Recurrence) return rowID == item.RecurrenceID;
    std::vector<std::string> columns, rows;
    // A select that fails counts as "does not belong", so the change is refused rather than let
    // through untested.
    if (!GWSelectRows(
            FormatGWStatement(PartTable(part).List, {EscapeGWText(ParentOf(part, item)),
                                                     EscapeGWText(s.GroupSessions[index].GroupID)}),
            columns, rows))
        return false;
    for (const std::string& row : rows)
        if (Trim(GetResultField(row, PartTable(part).Key, columns)) == rowID) return true;
    return false;
}

// The entry of a call and its event (joined folder sessions move to the
// entry of the event's folder), with the Part's first codes: 5 for an empty
// parent id, 2 for an anonymous session (Writing), 3 when the event is not
// one the entry reaches or Allowed refuses it.
struct TPartCall {
    TGWSessionCall Call;
    // Stays -1 when the session or entry is not found, and is set back to -1 by each later
    // refusal; operator bool looks at nothing else.
    std::int32_t Index = -1;
    TGWEventItem Item;

    TPartCall(const std::string& sessionID, const std::string& parentID, bool byRecurrence,
              bool writing)
        : Call(sessionID) {
        if (!Call) return;
        Index = Call.FindEntry(sessionID);
        if (Index < 0) return;
        TGWSessionObject& s = *Call;
        // This may change Index, so it comes before anything reads the entry's group. It looks for
        // an event id, which parentID is not when the call goes by recurrence.
        if (!byRecurrence) ResolveVirtualFolderItem(s, Index, parentID);
        // Each code is set before the test it belongs to, so that a refusal leaves the right one
        // behind: 5, then 2, then 3. A successful call goes on with 3 standing, which also serves
        // the callers' own rights tests.
        s.LastError = 5;
        if (parentID.empty()) {
            fail();
            return;
        }
        if (writing) {
            // Only writing asks this; for a read, an anonymous session depends on whether the
            // event can be reached.
            s.LastError = 2;
            if (s.Anonymous) {
                fail();
                return;
            }
        }
        s.LastError = 3;
        const bool found = byRecurrence ? ReadRecurrenceEvent(s, Index, parentID, Item)
                                        : ReadEntryEvent(s, Index, parentID, Item);
        if (!found) fail();
    }
    explicit operator bool() const { return Index >= 0; }
    // S and GroupID may be used only after the bool test has passed: before that there may be no
    // session, and Index may be -1.
    TGWSessionObject& S() const { return *Call; }
    const std::string& GroupID() const { return S().GroupSessions[Index].GroupID; }

  private:
    void fail() { Index = -1; }
};

// The rows of Part that hang on the event ParentID (the recurrence id for
// exceptions) as result text; LastError 4 but for the attendee list.
std::string ReadEventPart(TEventPart part, const std::string& sessionID,
                          const std::string& parentID) {
    try {
        TPartCall c(sessionID, parentID, part == TEventPart::Exception, false);
        if (!c) return {};
        // Set before the select runs and whatever its outcome, so the code does not tell whether
        // the read failed. An empty text can mean a refusal, a failure or no rows.
        if (part != TEventPart::Contact) c.S().LastError = 4;
        return PartRows(c.S(), c.Index, part, c.Item);
    } catch (const std::exception&) {
        return {};
    }
}

// Inserts a row when rowArg is blank, else updates the row it names, and returns the row's id, or
// '' when refused or failed. The columns come in fields; the link to the parent is added here,
// from the event that was read. Exceptions pass through to the calls below, which catch them.
std::string SaveEventPart(TEventPart part, const std::string& sessionID,
                          const std::string& parentID, const std::string& fields,
                          const std::string& rowArg) {
    TPartCall c(sessionID, parentID, part == TEventPart::Exception, true);
    if (!c) return {};
    TGWSessionObject& s = c.S();
    const TEventPartTable& table = PartTable(part);
    // The test for an empty owner keeps a session without one from owning events whose owner is
    // empty as well.
    const bool own = !s.OwnerID.empty() && c.Item.OwnerID == s.OwnerID;
    if (!own && !EventFolderRights(s, c.Index, c.Item.Folder).Has(grAdd)) return {};
    std::string rowID = Trim(rowArg);
    // Without this, a right on one event would be enough to change a row of another by giving its
    // id.
    if (!rowID.empty() && !PartBelongsTo(s, c.Index, part, c.Item, rowID)) return {};
    s.LastError = 4;
    // Noted now, because BuildInsertOrUpdateSQL is handed rowID and leaves the new row's id in it:
    // afterwards an insert looks like an update.
    const bool inserting = rowID.empty();
    const std::string group = c.GroupID();
    TGWTransaction tx(s);
    bool done = true;
    // A new rule replaces the old one together with its exceptions. This has to happen while the
    // event still points to the old rule. The link is kept because it is overwritten further down.
    if (part == TEventPart::Recurrence && inserting)
        done = DeleteEventRecurrenceRows(s, group, c.Item.ID, true);
    std::string extra, suffix;
    // The parent in two forms: for a reminder of event e1, extra is RMNEVN_ID=e1, a URL-encoded
    // parameter like those in fields, and suffix is the SQL condition " And RMNEVN_ID = 'e1'". The
    // recurrence has no Link, and both stay empty.
    if (*table.Link) {
        const std::string& parent = ParentOf(part, c.Item);
        extra = std::string(table.Link) + "=" + URLEncode(parent);
        suffix = " And " + std::string(table.Link) + " = '" + EscapeGWText(parent) + "'";
    }
    const std::string sql =
        BuildInsertOrUpdateSQL(fields, rowID, table.Table, table.Key, extra, false, suffix);
    done = done && !sql.empty() && ExecOrQueueSQL(s, sql, false);
    // The event is pointed to its new rule after the insert, when rowID holds the id.
    if (done && part == TEventPart::Recurrence && inserting) {
        const std::string link =
            FormatGWStatement("UPDATEEVENTRECURRENCEID",
                              {EscapeGWText(rowID), EscapeGWText(c.Item.ID), EscapeGWText(group)});
        done = !link.empty() && ExecOrQueueSQL(s, link, false);
    }
    if (!done) AbandonTransaction(s);
    // End stands first so that the level is closed after a failure too; with the operands
    // exchanged, a false done would skip it. AbandonTransaction before it keeps the steps already
    // queued from being written.
    return tx.End() && done ? rowID : std::string();
}

// Deletes one reminder or attendee of an event (RowID), or all of them.
bool DeleteEventPart(TEventPart part, const std::string& sessionID, const std::string& eventID,
                     const std::string& rowID) {
    TPartCall c(sessionID, eventID, false, true);
    if (!c) return false;
    TGWSessionObject& s = c.S();
    // Reaching the event is not enough to delete from it; a refusal here returns before code 4 is
    // set.
    if (!MayChangeEvent(s, c.Index, c.Item)) return false;
    s.LastError = 4;
    // Whatever is not Reminder is handled as an attendee, so this must not be called with the two
    // other parts.
    const bool reminder = part == TEventPart::Reminder;
    const std::string id = EscapeGWText(c.Item.ID);
    const std::string group = EscapeGWText(c.GroupID());
    // An empty row id selects the statement for all rows of the event. The event id is passed in
    // both cases, in front of the row id.
    const std::string sql =
        rowID.empty()
            ? FormatGWStatement(reminder ? "DELETEREMINDERS" : "DELETECONTACTS", {id, group})
            : FormatGWStatement(reminder ? "DELETEREMINDER" : "DELETECONTACT",
                                {id, EscapeGWText(rowID), group});
    return !sql.empty() && ExecOrQueueSQL(s, sql, false);
}

// The recurrence of the exception ExceptionID among the exceptions of the
// events entry Index reaches; ''.
std::string ExceptionRecurrence(TGWSessionObject& s, std::int32_t index,
                                const std::string& exceptionID) {
    std::string filter;
    // The parentheses hold the filter together: an Or inside it would otherwise bind more weakly
    // than the And in front and let other rows in.
    if (AddFolderRightsFilter(s, index, true, filter)) filter = "And (" + filter + ")";
    std::vector<std::string> columns, rows;
    // The statement wants an interval; these bounds span practically the whole 32-bit range, so no
    // exception is left out for its date.
    if (!GWSelectRows(FormatGWStatement("INTERVALEVENTEXCEPTION",
                                        {EscapeGWText(s.GroupSessions[index].GroupID), filter,
                                         "-2147483647", "2147483647"}),
                      columns, rows))
        return {};
    for (const std::string& row : rows)
        if (Trim(GetResultField(row, "exp_id", columns)) == exceptionID)
            return Trim(GetResultField(row, "exprcr_id", columns));
    return {};
}

}  // namespace

// Deletes the rule of an event with its occurrences and exceptions, and with keepLink false also
// clears the event's reference to it. Rights are not tested here: the callers have done that. It
// opens a level of its own, so it also works inside the transaction of SaveEventPart.
bool DeleteEventRecurrenceRows(TGWSessionObject& session, std::string_view groupID,
                               std::string_view eventID, bool keepLink) {
    const std::string id = EscapeGWText(eventID);
    const std::string group = EscapeGWText(groupID);
    TGWTransaction tx(session);
    bool done = true;
    // What hangs on the rule goes before the rule, and the event's link goes last: the statements
    // get only the event id and need the link to find the rule.
    for (const char* name :
         {"DELETEOCCURRENCESEVENTID", "DELETEEXCEPTIONEVENTID", "DELETERECURRENCEEVENTID"}) {
        const std::string sql = FormatGWStatement(name, {id, group});
        done = done && !sql.empty() && ExecOrQueueSQL(session, sql, false);
    }
    if (done && !keepLink) {
        const std::string sql = FormatGWStatement("UPDATEEVENTRECURRENCEID", {"", id, group});
        done = !sql.empty() && ExecOrQueueSQL(session, sql, false);
    }
    if (!done) AbandonTransaction(session);
    return tx.End() && done;
}

std::string GWGetEventReminders(const std::string& arg1, const std::string& arg2) {
    return ReadEventPart(TEventPart::Reminder, arg1, arg2);
}

std::string GWGetEventContacts(const std::string& arg1, const std::string& arg2) {
    return ReadEventPart(TEventPart::Contact, arg1, arg2);
}

std::string GWGetEventRecurrence(const std::string& arg1, const std::string& arg2) {
    return ReadEventPart(TEventPart::Recurrence, arg1, arg2);
}

// arg2 is the id of the recurrence here, not of the event as in the three calls above.
std::string GWGetEventException(const std::string& arg1, const std::string& arg2) {
    return ReadEventPart(TEventPart::Exception, arg1, arg2);
}

// arg3 holds the columns and arg4 the row id. In spite of the name, the call changes an existing
// reminder when arg4 names one.
std::string GWAddEventReminder(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4) {
    try {
        return SaveEventPart(TEventPart::Reminder, arg1, arg2, arg3, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWSaveEventContact(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4) {
    try {
        return SaveEventPart(TEventPart::Contact, arg1, arg2, arg3, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

// With arg4 empty the event gets a new rule and loses the exceptions of the old one. With arg4
// naming its present rule, that row is updated in place and the exceptions stay.
std::string GWAddEventRecurrence(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    try {
        return SaveEventPart(TEventPart::Recurrence, arg1, arg2, arg3, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWSaveEventException(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    try {
        return SaveEventPart(TEventPart::Exception, arg1, arg2, arg3, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

bool GWDeleteEventReminders(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3) {
    try {
        // Trimmed before it is tested for empty: an id of nothing but spaces means all reminders
        // of the event, just as '' does.
        return DeleteEventPart(TEventPart::Reminder, arg1, arg2, Trim(arg3));
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteEventContacts(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3) {
    try {
        return DeleteEventPart(TEventPart::Contact, arg1, arg2, Trim(arg3));
    } catch (const std::exception&) {
        return false;
    }
}

// With arg3 true the event keeps its EVNRCR_ID although the rule it names is deleted.
bool GWDeleteEventRecurrence(const std::string& arg1, const std::string& arg2, bool arg3) {
    try {
        TPartCall c(arg1, arg2, false, true);
        if (!c) return false;
        TGWSessionObject& s = c.S();
        if (!MayChangeEvent(s, c.Index, c.Item)) return false;
        s.LastError = 4;
        return DeleteEventRecurrenceRows(s, c.GroupID(), c.Item.ID, arg3);
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteEventException(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        const std::string exceptionID = Trim(arg2);
        s.LastError = 5;
        if (exceptionID.empty()) return false;
        s.LastError = 2;
        if (s.Anonymous) return false;
        s.LastError = 3;
        TGWEventItem item;
        const std::int32_t lastError = s.LastError;
        // The caller gives no parent, so the way goes backwards from the exception to its
        // recurrence and on to the event, whose rights decide. The search may change LastError;
        // saving and restoring it keeps 3 as the code for a refusal.
        const std::string recurrence = ExceptionRecurrence(s, index, exceptionID);
        s.LastError = lastError;
        if (!ReadRecurrenceEvent(s, index, recurrence, item) || !MayChangeEvent(s, index, item))
            return false;
        s.LastError = 4;
        const std::string sql = FormatGWStatement(
            "DELETEEXCEPTION",
            {EscapeGWText(exceptionID), EscapeGWText(s.GroupSessions[index].GroupID)});
        return !sql.empty() && ExecOrQueueSQL(s, sql, false);
    } catch (const std::exception&) {
        return false;
    }
}

// Moves the exceptions of recurrence arg2 to recurrence arg3; arg4 may narrow them by an SQL
// condition, and an empty one moves them all.
bool GWMoveEventException(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                          const std::string& arg4) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        const std::string from = Trim(arg2);
        const std::string to = Trim(arg3);
        s.LastError = 5;
        if (from.empty() || to.empty()) return false;
        s.LastError = 2;
        if (s.Anonymous) return false;
        // A condition that is refused would widen the move to every
        // exception: the call fails instead.
        std::string condition = arg4;
        if (!CheckGWSQLCondition(condition)) {
            s.LastError = 4;
            return false;
        }
        // The condition cannot be escaped like a value, as it is SQL itself; hence the check
        // above. The parentheses keep an Or inside it from reaching past the rest of the
        // statement.
        if (!condition.empty()) condition = "And (" + condition + ")";
        s.LastError = 3;
        TGWEventItem source, target;
        // Both ends are tested, since the move takes exceptions from one event and gives them to
        // another.
        if (!ReadRecurrenceEvent(s, index, from, source) || !MayChangeEvent(s, index, source) ||
            !ReadRecurrenceEvent(s, index, to, target) || !MayChangeEvent(s, index, target))
            return false;
        s.LastError = 4;
        const std::string sql =
            FormatGWStatement("MOVEEXCEPTION", {EscapeGWText(to), EscapeGWText(from), condition,
                                                EscapeGWText(s.GroupSessions[index].GroupID)});
        return !sql.empty() && ExecOrQueueSQL(s, sql, false);
    } catch (const std::exception&) {
        return false;
    }
}

// The rule is taken from the parameters in arg3 and not from a stored row, so the call needs a
// session but looks at no event and no right. 0 stands for any failure.
std::int32_t GWGetEventRecurrenceEndDate(const std::string& arg1, const std::string& arg2,
                                         const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return 0;
        std::int32_t from = 0, to = 0, fromTime = -1, toTime = -1;
        ParseInterval(arg2, from, to, fromTime, toTime);
        // Counting walks the rule day by day up to the interval's end.
        if (to < from || to - from > kMaxExpansionDays) {
            call->LastError = 5;
            return 0;
        }
        // A parameter that is missing or not a number counts as 0, so the caller may leave out the
        // fields its rule does not use.
        const auto value = [&](std::string_view name) {
            std::int32_t n = 0;
            return TryStrToNum(Trim(GetOrSetUrlParam(name, arg3, '&', false, {}, true)), n) ? n : 0;
        };
        return GetRecurrenceCountEndDate(value("rcrcount"), value("rcrdayrepetition"),
                                         value("rcrdayofweeknumber"), JulianDayToDate(from),
                                         JulianDayToDate(to), value("rcrweekrepetition"),
                                         value("rcrweekofmonthnumber"), value("rcrmonthrepetition"),
                                         value("rcrmonthofyearnumber"), value("rcryearrepetition"));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace corvane
