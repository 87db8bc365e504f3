// The process-wide list of due reminders: its computation from the events
// of a group, the reminder update that the session transactions run after
// their statements, the rebuild of the timer and the pass that mails the
// reminders that have fallen due.
//
// The list is guarded by tlStandard: take it around every use of
// GWReminderList() (the routines below take it themselves). Mail is never
// delivered with the lock held: the send pass copies the due reminders out
// under the lock and delivers after leaving it, so that logins and other
// calls never wait on mail delivery.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// A due reminder.
class TReminderObject : public TObject {
  public:
    bool Sent = false;
    TDateTime Due = 0;
    TDateTime Start = 0;
    TDateTime Before = 0;  // days
    std::int32_t RmnTime = 0;
    std::int32_t RmnLastAck = 0;
    std::string ReminderID;  // RMN_ID
    std::string EventID;
    std::string GroupID;
    std::string OwnerID;
    std::string Folder;
    std::string ActionType;
    std::string ActionValue;
    std::string ReminderEmail;
    std::string Title;
    std::string Type;
    std::string Class;
    std::string Location;
    std::string Note;
    std::int32_t StartDay = 0;  // Julian day numbers
    std::int32_t EndDay = 0;
    std::int32_t StartTime = 0;  // minutes after midnight
    std::int32_t EndTime = 0;
};

using TReminderList = std::vector<std::unique_ptr<TReminderObject>>;

// A due time in whole Unix seconds, rounded to the nearest one.
std::int64_t ReminderUnixSeconds(TDateTime due);

// The reminder list; it owns its reminders. Hold tlStandard while using it.
TReminderList& GWReminderList();

// Under tlStandard, from the last reminder to the first, frees and removes
// every reminder of EventID (every reminder when EventID is empty). Never
// raises.
void RemoveReminderObjects(std::string_view eventID);

// Adds to List (under tlStandard) the reminders of group GroupID whose due
// time falls within Interval (the interval text of the event calls; empty:
// today). The events are expanded 14 days beyond the interval, so that a
// reminder days before its event is found. The due time is the absolute
// RmnTime when above 0, else the occurrence's start minus the lead time; a
// reminder acknowledged (RmnLastAck) at or after its due time, and a
// completed task, are left out; an absolute reminder is added once per due
// time however many occurrences the expansion lists. A Reference other
// than 0 keeps out every reminder due at or before it. Condition (the
// program's own, or already checked) restricts the events. ReminderEmail,
// when empty, is looked up from OwnerID. A database failure adds nothing.
// Never raises.
void ComputeReminders(TReminderList& list, std::string_view groupID, std::string_view interval,
                      std::string_view condition, TDateTime reference,
                      std::string_view reminderEmail, std::string_view ownerID);

// Computes the reminders of one event anew (group, event, the group's
// reminder address, the owner): its reminders leave the list and those
// still to come today are added again.
void UpdateEventReminders(std::string_view groupID, std::string_view eventID,
                          std::string_view reminderEmail, std::string_view ownerID);

// Empties the list and computes today's reminders of every group that has
// any: with Full also those whose due time has passed (the daily pass),
// otherwise only those due after Now.
void RebuildReminders(bool full, TDateTime now = Now());

// The file in which the send pass records the reminders it mailed (lines
// "event id;reminder id;due Unix seconds", replaced atomically; entries
// older than three days are dropped), read at once: a reminder recorded
// there is marked sent without a mail, so that a restart of the service,
// whose first pass recomputes the day's reminders, mails none twice. The
// record is written before the mails go (a crash may lose a reminder but
// never repeats one). '' (the default) keeps no record.
void SetReminderSentFile(std::string_view fileName);

// Mails every reminder of the list that is not yet sent and is due at Now
// or before, once: each is marked sent under tlStandard and mailed after
// the lock is left. The recipient is the reminder's action value, else the
// group's reminder address, else the group owner's address; an action
// value that is neither the owner's own address nor a local account the
// owner shares the event's folder with is not mailed (logged). Returns how
// many reminders were marked. Never raises.
std::int32_t SendDueReminders(TDateTime now = Now());

}  // namespace corvane
