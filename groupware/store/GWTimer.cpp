/*
 * Sends the daily event mails, has the reminders rebuilt and deletes expired events, in that
 * order, inside one short-lived thread. The store calls expect a client session, so holiday
 * lookups and deletions work through a temporary registered session that is removed when its scope
 * ends. The daily mails take their list of groups from one select and build each mail from the
 * expanded events of today, the event texts and the owner's holiday lines. Exceptions stop at the
 * thread, and mostly earlier: a failing group does not keep the next ones from their mail.
 */
#include "groupware/store/GWTimer.h"

#include <exception>
#include <memory>
#include <vector>

#include "core/AccessGate.h"
#include "core/MessageTexts.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWMails.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/store/GWReminders.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// Suits columns that hold a number in every row. Times may be empty, which means something of its
// own, so they are read separately below.
std::int32_t Number(std::string_view row, std::string_view column,
                    const std::vector<std::string>& columns) {
    return StrToNum(Trim(GetResultField(row, column, columns)));
}

// A session the pass works through, registered while it lives and never
// seen by clients (its key is a fresh random one).
class TTimerSession {
  public:
    // The owner may be empty, as in DeleteExpiredEvents, which sets it row by row. Registration
    // can fail, so callers must test the object before they use the session.
    explicit TTimerSession(std::string_view ownerID)
        : session_(std::make_shared<TGWSessionObject>()) {
        session_->SessionID = NewSessionKey();
        session_->OwnerID = std::string(ownerID);
        session_->GroupwareAccess = true;
        registered_ = AddGWSessionObject(session_);
    }
    // The session leaves the table first, so no new lookup by key finds it while its holiday list
    // is being cleared under the standard lock. The lock is released before session_ drops its
    // reference.
    ~TTimerSession() {
        if (registered_) RemoveGWSessionObject(session_->SessionID);
        TGlobalLockGuard guard(tlStandard);
        session_->Holidays.clear();
    }
    // A copy would remove the same key a second time when it is destroyed.
    TTimerSession(const TTimerSession&) = delete;
    TTimerSession& operator=(const TTimerSession&) = delete;

    explicit operator bool() const noexcept { return registered_; }
    TGWSessionObject& operator*() const noexcept { return *session_; }

  private:
    TGWSessionRef session_;
    bool registered_ = false;
};

}  // namespace

// DailyWork is set before Start, because Execute may read it at once in the new thread.
TGroupwareTimerThread::TGroupwareTimerThread(bool dailyWork)
    : TThread(kGroupwareTimerStackSize), DailyWork(dailyWork) {
    Start();
}

// Execute works on this object, so the thread must have ended before the object goes. After
// RunGroupwareTimerPass this is a second wait on an ended thread.
TGroupwareTimerThread::~TGroupwareTimerThread() {
    WaitFor();
}

void TGroupwareTimerThread::Execute() {
    // No exception may leave the thread. One that reaches this point also skips the remaining
    // steps of the pass.
    try {
        // Wait until the standard lock is free.
        { TGlobalLockGuard guard(tlStandard); }
        // The mails come before the deletion, so an event that begins today and has already
        // expired can still be listed.
        if (DailyWork) SendDailyEventMails();
        RebuildReminders(DailyWork);
        if (DailyWork) DeleteExpiredEvents();
    } catch (const std::exception&) {
    }
}

void RunGroupwareTimerPass(bool dailyWork) {
    TGroupwareTimerThread pass(dailyWork);
    pass.WaitFor();
}

std::string GetHolidayText(std::string_view ownerID, std::int32_t day) {
    // Declared outside the try, so a failure at a later row still returns the lines finished
    // before it, then without the closing empty line.
    std::string result;
    try {
        std::string text;
        {
            TTimerSession session(ownerID);
            if (!session) return {};
            // The query below works on the sets held by the session, so they must be loaded first.
            // The block ends the session before the text is formatted, as the result no longer
            // needs it.
            LoadSessionHolidays(*session);
            text = GWGetIntervalHolidays((*session).SessionID, std::to_string(day));
        }
        THeaderIndexList header;
        if (!ReadResultHeader(text, header)) return {};
        // Without a HOLIDAYTITLE text the line is the bare name. One holiday "Easter" then gives
        // "Easter", CR LF and another CR LF, which sets it apart from the events that follow.
        const std::string format = GWConstant("HOLIDAYTITLE");
        for (const std::string& row : SplitResultRows(text)) {
            const std::string name = GetResultField(row, "holvalue", header);
            result +=
                (format.empty() ? name
                                : FormatGWStatementText(
                                      "HOLIDAYTITLE", format,
                                      {name, GetResultField(row, "holshortdescription", header),
                                       GetResultField(row, "holholidayid", header)})) +
                "\r\n";
        }
        if (!result.empty()) result += "\r\n";
    } catch (const std::exception&) {
    }
    return result;
}

void SendDailyEventMails(TDateTime now) {
    const std::int32_t today = DateToJulianDay(now);
    std::vector<std::string> groupColumns, groups;
    if (!GWSelectRows(FormatGWStatement("GROUPDAILYEVENTS", {}), groupColumns, groups)) return;
    for (const std::string& group : groups) {
        // Inside the loop, so that a failure costs one group its mail and the others still get
        // theirs.
        try {
            const std::string groupID = Trim(GetResultField(group, "grp_id", groupColumns));
            const std::string ownerID = Trim(GetResultField(group, "grpown_id", groupColumns));
            std::string recipient =
                Trim(GetResultField(group, "grpdailyeventsemail", groupColumns));
            std::string text =
                ExpandEventList(groupID, std::to_string(today), {}, {}, nullptr, true);
            std::vector<std::string> columns;
            if (!ReadResultHeader(text, columns)) continue;
            TEvnList list;
            for (const std::string& row : SplitResultRows(text)) {
                // The expansion may also return events that began earlier and still run today;
                // only those that start today are mailed.
                if (Number(row, "evnstartdate", columns) != today) continue;
                const std::string id = Trim(GetResultField(row, "evn_id", columns));
                std::vector<std::string> infoColumns, info;
                // The list row gives the days and times of this occurrence, while the texts come
                // from the stored event. For a recurring event the stored dates may be those of
                // another day. An event that cannot be read is left out.
                if (!GWSelectRows(FormatGWStatement("EVENTINFO",
                                                    {EscapeGWText(id), EscapeGWText(groupID), {}}),
                                  infoColumns, info) ||
                    info.empty())
                    continue;
                TEvnSummary e;
                e.Title = GetResultField(info[0], "evntitle", infoColumns).substr(0, 127);
                e.Note = GetResultField(info[0], "evnnote", infoColumns).substr(0, 255);
                e.Type = GetResultField(info[0], "evntype", infoColumns).substr(0, 127);
                e.Location = GetResultField(info[0], "evnlocation", infoColumns).substr(0, 255);
                e.StartDay = today;
                e.EndDay = Number(row, "evnenddate", columns);
                const std::string start = Trim(GetResultField(row, "evnstarttime", columns));
                const std::string end = Trim(GetResultField(row, "evnendtime", columns));
                // An empty time becomes -1 and marks an all-day event, which 0, a real time, could
                // not. EndDay is exclusive for such events: start and end both on day 2460000
                // become an end on 2460001.
                e.StartTime = start.empty() ? -1 : StrToNum(start);
                e.EndTime = end.empty() ? -1 : StrToNum(end);
                // An all-day event without an end lasts its own day.
                if (e.StartTime < 0 && e.EndDay <= e.StartDay) e.EndDay = e.StartDay + 1;
                list.push_back(std::move(e));
            }
            if (list.empty()) continue;
            const std::string holidays = GetHolidayText(ownerID, today);
            // The group's own daily address comes first, then the owner's; with neither, the group
            // gets no mail.
            if (recipient.empty()) recipient = LookupOwnerEmail(ownerID);
            if (recipient.empty()) continue;
            const std::string subject =
                FormatServerText(GWConstant("DAILYEVENTSUBJECT"),
                                 {FormatDateTime(GWConstant("NOTIFICATIONDATEFORMAT"), now)});
            SendEventSummaryMail(list, recipient, subject, GWConstant("DAILYEVENTRECORD"),
                                 holidays);
        } catch (const std::exception&) {
        }
    }
}

std::int32_t DeleteExpiredEvents(TDateTime now) {
    std::int32_t deleted = 0;
    try {
        std::vector<std::string> columns, rows;
        // Asked before a session is made, so a day without expired events registers none.
        if (!GWSelectRows(
                FormatGWStatement("EXPIREDEVENTS", {std::to_string(ReminderUnixSeconds(now))}),
                columns, rows) ||
            rows.empty())
            return 0;
        TTimerSession session({});
        if (!session) return 0;
        TGWSessionObject& s = *session;
        {
            // The entry is completed, rights included, and added under the standard lock, because
            // the session is already registered. Its id starts with the session key, the form by
            // which calls given an entry id reach their session.
            TGlobalLockGuard guard(tlStandard);
            TGroupSession entry;
            entry.EntrySessionID = s.SessionID + "-" + NewSessionKey();
            SetGroupRights(entry.Rights, 0x800001FFu, true);
            s.GroupSessions.push_back(std::move(entry));
        }
        const std::string entryID = s.GroupSessions[0].EntrySessionID;
        for (const std::string& row : rows) {
            const std::string groupID = Trim(GetResultField(row, "evngrp_id", columns));
            {
                // One entry serves all rows and is pointed at the row's group before each
                // deletion, which then acts as that group's owner. The steps build on each other:
                // group, owner, owner's address. The block ends this call before GWDeleteEvent
                // uses the same entry id.
                TGWSessionCall call(entryID);
                // When the entry can no longer be opened, further rows would fail the same way, so
                // the loop ends.
                if (!call) break;
                call->GroupSessions[0].GroupID = groupID;
                call->GroupSessions[0].GroupOwnerID = GetGroupOwnerID(groupID);
                call->OwnerID = call->GroupSessions[0].GroupOwnerID;
                call->Email = LowerCase(LookupOwnerEmail(call->OwnerID));
            }
            // An event that could not be deleted is not counted, and the loop goes on with the
            // next; an exception ends the loop but keeps the count so far.
            if (GWDeleteEvent(entryID, Trim(GetResultField(row, "evn_id", columns)), false, {}))
                ++deleted;
        }
    } catch (const std::exception&) {
    }
    return deleted;
}

}  // namespace corvane
