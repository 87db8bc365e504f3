// The process-wide list of due reminders, and the reminder update that the
// session transactions run after their statements.
//
// The list is guarded by tlStandard: take it around every use of
// GWReminderList() (RemoveReminderObjects takes it itself).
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

// The reminder list; it owns its reminders. Hold tlStandard while using it.
std::vector<std::unique_ptr<TReminderObject>>& GWReminderList();

// Under tlStandard, from the last reminder to the first, frees and removes
// every reminder of EventID (every reminder when EventID is empty). Never
// raises.
void RemoveReminderObjects(std::string_view eventID);

// Computes the reminders of one event anew (group, event, the group's
// reminder address, the owner). Until the reminder computation is built it
// does nothing.
void UpdateEventReminders(std::string_view groupID, std::string_view eventID,
                          std::string_view reminderEmail, std::string_view ownerID);

}  // namespace corvane
