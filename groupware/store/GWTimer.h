// The groupware housekeeping that no client call starts: the daily mail of
// each group's events, the rebuild of the reminder list and the removal of
// expired events. One pass runs in a thread of its own; the groupware
// service's work loop starts a pass every minute (the first of each day
// with the daily work) and joins it before it mails the due reminders, so
// that no pass is left running when the service stops.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/Thread.h"

namespace corvane {

// The stack of a timer pass.
inline constexpr std::size_t kGroupwareTimerStackSize = 262144;

// One pass, started at once. With DailyWork: the daily mails first, the
// full rebuild of today's reminders (those already due kept), then the
// removal of expired events; otherwise only the reminders still to come.
class TGroupwareTimerThread : public TThread {
  public:
    explicit TGroupwareTimerThread(bool dailyWork);
    ~TGroupwareTimerThread() override;

    const bool DailyWork;

  protected:
    void Execute() override;
};

// Runs one pass in its thread and waits for it to end.
void RunGroupwareTimerPass(bool dailyWork);

// Mails each group that asks for it (GROUPDAILYEVENTS) the events that
// begin on Now's day, to its daily address or else its owner's, the
// owner's holiday lines first. A group without events that day gets no
// mail. Failures of one group are skipped.
void SendDailyEventMails(TDateTime now = Now());
// The holiday lines of Day (a Julian day number) of the sets the owner
// chose, each "HOLIDAYTITLE" line followed by CR LF, and one more CR LF
// after the last; '' without any.
std::string GetHolidayText(std::string_view ownerID, std::int32_t day);
// Deletes the events that EXPIREDEVENTS names at Now through the normal
// event deletion (attachments, reminders, attendees, recurrence and the
// change notification follow). Returns how many went.
std::int32_t DeleteExpiredEvents(TDateTime now = Now());

}  // namespace corvane
