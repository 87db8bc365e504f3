/*
 * Turns the reminder rows of group events into timed entries in one shared list, and mails those
 * whose time has come. RebuildReminders and UpdateEventReminders both remove old entries and
 * refill the list through ComputeReminders, which joins the database rows with the expanded
 * occurrences. SendDueReminders then marks entries under tlStandard, copies them out, drops those
 * already on record and mails the rest. The list is guarded by tlStandard, while the record of
 * mailed reminders has its own mutex. SetReminderSentFile has to run before the first send pass,
 * or that pass neither consults nor writes a record.
 */
#include "groupware/store/GWReminders.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MessageTexts.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWMails.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"

namespace corvane {
namespace {

// The event columns the computation asks of the expansion.
constexpr std::string_view kReminderEventColumns =
    "EvnClass,EvnTimeFormat,EvnStatus,EvnType,EvnFolder,EvnLocation,EvnTitle,EvnNote";
constexpr std::int32_t kLookAheadDays = 14;
// A bit to test for, not a value to compare with: a rights value of 0x80000042 grants reading
// because it contains 0x40.
constexpr std::uint32_t kReadRight = 0x40;

// One EventReminder row.
struct TReminderRow {
    std::string ID;
    std::string ActionType;
    std::string ActionValue;
    // May hold a fraction: 15 minutes is 15/1440 of a day.
    TDateTime Lead = 0;  // days
    // Unix seconds of an absolute reminder; at 0 or below, the lead time decides instead.
    std::int32_t Time = 0;
    // Unix seconds of the last acknowledgement, 0 when there is none.
    std::int32_t LastAck = 0;
};

// An empty column reads as 0; anything else must be a whole number.
bool ReadReminderNumber(const std::string& text, std::int64_t& value) {
    const std::string t = Trim(text);
    value = 0;
    if (t.empty()) return true;
    std::size_t i = t[0] == '-' ? 1 : 0;
    // Refuses a lone minus sign, and stops at 18 digits because any such number fits into 64 bits,
    // so the conversion below cannot overflow.
    if (i == t.size() || t.size() - i > 18) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    value = StrToNum64(t);
    return true;
}

// The reminder rows of the group's events that meet Condition, by event id.
bool ReadGroupReminders(std::string_view groupID, std::string_view condition,
                        std::unordered_map<std::string, std::vector<TReminderRow>>& out) {
    std::vector<std::string> columns, rows;
    if (!GWSelectRows(FormatGWStatement("REMINDERGROUPEVENTS",
                                        {EscapeGWText(groupID), AndCondition(condition, false)}),
                      columns, rows))
        return false;
    for (const std::string& row : rows) {
        TReminderRow r;
        r.ID = Trim(GetResultField(row, "rmn_id", columns));
        if (r.ID.empty()) continue;
        r.ActionType = GetResultField(row, "rmnactiontype", columns);
        r.ActionValue = Trim(GetResultField(row, "rmnactionvalue", columns));
        // The five columns are taken together or not at all. If one of them is malformed, the row
        // is still kept, but with lead, time and acknowledgement at 0, so it falls due at the
        // start of the event.
        std::int64_t days = 0, hours = 0, minutes = 0, time = 0, ack = 0;
        if (ReadReminderNumber(GetResultField(row, "rmndaysbefore", columns), days) &&
            ReadReminderNumber(GetResultField(row, "rmnhoursbefore", columns), hours) &&
            ReadReminderNumber(GetResultField(row, "rmnminutesbefore", columns), minutes) &&
            ReadReminderNumber(GetResultField(row, "rmntime", columns), time) &&
            ReadReminderNumber(GetResultField(row, "rmnlastack", columns), ack)) {
            // One day, one hour and 30 minutes give 1 + 90/1440 = 1.0625 days.
            r.Lead = static_cast<double>(days) + static_cast<double>(hours * 60 + minutes) / 1440.0;
            r.Time = static_cast<std::int32_t>(time);
            r.LastAck = static_cast<std::int32_t>(ack);
        }
        // One event may carry several reminders. The key is trimmed here and again at the lookup
        // in ComputeReminders, so padding in the column cannot separate the two.
        out[Trim(GetResultField(row, "rmnevn_id", columns))].push_back(std::move(r));
    }
    // An empty result is a success as well; only a failed query returns false.
    return true;
}

// The first three ";"-fields of Interval and the look-ahead days.
std::string LookAheadInterval(std::string_view interval) {
    std::string text;
    // A fourth field given by the caller is dropped and replaced by the look-ahead. Only the
    // expansion uses this longer interval; due times are still tested against the caller's own.
    for (int i = 0; i < 3; ++i) text += GetField(interval, i, ';') + ";";
    return text + std::to_string(kLookAheadDays);
}

// A reminder of the send pass, copied out of the list.
struct TDueReminder {
    std::string ReminderID;  // the event and due time, for the refusal log
    // Ends with the due time in Unix seconds after the last semicolon, which RecordSentReminders
    // reads back to judge the age of an entry.
    std::string SentKey;
    std::string GroupID;
    std::string OwnerID;
    std::string Folder;
    std::string ActionValue;
    std::string ReminderEmail;
    TEvnSummary Entry;
};

// Resolves an address or alias to the main address of its local account, in lower case so that
// results can be compared directly. Empty means that no such account was found.
std::string PrimaryAddress(std::string_view address) {
    TUserSetting account;
    if (!FindAccount(address, account)) return {};
    std::string primary;
    GetAccountAddress(account, primary);
    return LowerCase(primary);
}

// Whether a reminder's own address may be mailed: the owner's own address
// (any alias of its account), or a local account to which the owner gave
// read access on the event's folder.
bool MayMailActionValue(const TDueReminder& r) {
    const std::string value = LowerCase(r.ActionValue);
    const std::string owner = LowerCase(LookupOwnerEmail(r.OwnerID));
    // The owner lookup may come back empty, and an empty owner must not match anything, hence the
    // test here and again below.
    if (!owner.empty() && value == owner) return true;
    const std::string primary = PrimaryAddress(value);
    if (primary.empty()) return false;
    if (!owner.empty() && (primary == owner || primary == PrimaryAddress(owner))) return true;
    // The right may have been granted to the address as written or to the account's primary
    // address, so both are looked up.
    for (const std::string& who : {value, primary}) {
        std::vector<std::string> columns, rows;
        // A failed query counts as no grant, so a database error can only lead to a refusal.
        if (!GWSelectRows(
                FormatGWStatement("FOLDERRIGHTGET", {EscapeGWText(r.GroupID),
                                                     EscapeGWText(r.Folder), EscapeGWText(who)}),
                columns, rows))
            continue;
        for (const std::string& row : rows)
            if (static_cast<std::uint32_t>(StrToNum(GetResultField(row, "frtright", columns))) &
                kReadRight)
                return true;
    }
    return false;
}

// Logs a refused address once per reminder.
void LogRefusedRecipient(const TDueReminder& r) {
    static std::mutex mutex;
    // Kept for the life of the process. A rebuild creates entries anew and may meet the same
    // refusal again; the set keeps that from filling the log.
    static auto* const logged = new std::unordered_set<std::string>;
    {
        // The inner block ends the lock before WriteLog, so other threads do not wait on log
        // output.
        std::lock_guard<std::mutex> guard(mutex);
        if (!logged->insert(r.ReminderID).second) return;
    }
    WriteLog(GetThreadNumber(), ltError, "SYSTEM",
             "GroupWare reminder of event " + r.ReminderID + " not mailed to " + r.ActionValue +
                 ": not an address of the owner or of a user of the folder",
             1);
}

// The record of mailed reminders (SetReminderSentFile).
struct TSentRecord {
    // Guards File and Keys. The send pass takes it only after leaving tlStandard, so writing the
    // record never holds up users of the list.
    std::mutex Mutex;
    std::string File;
    std::unordered_set<std::string> Keys;
};

TSentRecord& SentRecord() {
    static auto* const record = new TSentRecord;
    return *record;
}

// The keys of Due not in the record are added and the record is written;
// those already there are removed from Due. Nothing without a file.
void RecordSentReminders(std::vector<TDueReminder>& due, TDateTime now) {
    TSentRecord& record = SentRecord();
    std::lock_guard<std::mutex> guard(record.Mutex);
    // Without a file, Due stays untouched and everything in it is mailed.
    if (record.File.empty() || due.empty()) return;
    std::vector<TDueReminder> fresh;
    // The insertion is both test and entry: it fails for a key already present, whether from an
    // earlier run or from a duplicate within this same pass. Only newly inserted reminders go on
    // to be mailed.
    for (TDueReminder& d : due)
        if (record.Keys.insert(d.SentKey).second) fresh.push_back(std::move(d));
    due = std::move(fresh);
    // Three days are 259200 seconds; an entry exactly that old is still kept.
    const std::int64_t oldest = ReminderUnixSeconds(now) - 3 * 86400;
    std::string text;
    for (auto it = record.Keys.begin(); it != record.Keys.end();) {
        // Searches from the end, so that a semicolon inside an event or reminder id cannot be
        // taken for the one before the due time.
        const std::size_t cut = it->rfind(';');
        if (cut == std::string::npos || StrToNum64(it->substr(cut + 1)) < oldest) {
            // Erasing returns the next position, so the iterator is advanced separately only for
            // keys that stay.
            it = record.Keys.erase(it);
            continue;
        }
        text += *it + "\n";
        ++it;
    }
    ReplaceFileAtomic(record.File, text, true);
}

}  // namespace

void SetReminderSentFile(std::string_view fileName) {
    TSentRecord& record = SentRecord();
    // Held while the file is read, so a send pass running at the same time waits for the complete
    // set of keys instead of seeing a half-filled one.
    std::lock_guard<std::mutex> guard(record.Mutex);
    record.File = std::string(fileName);
    record.Keys.clear();
    if (record.File.empty()) return;
    const std::string text = LoadFileToString(record.File);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break still counts.
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(std::string_view(text).substr(start, end - start));
        if (!line.empty()) record.Keys.insert(line);
        start = end + 1;
    }
}

std::int64_t ReminderUnixSeconds(TDateTime due) {
    // Rounds rather than truncates because a day fraction such as 08:00 (one third) has no exact
    // binary form and could land just below the whole second. The same due time must give the same
    // number each time, as the sent keys and the duplicate test are built from it.
    return std::llround((due - UnixDateDelta) * 86400.0);
}

TReminderList& GWReminderList() {
    // Never destroyed: a timer pass may still run while the process ends.
    static auto* const list = new TReminderList;
    return *list;
}

void RemoveReminderObjects(std::string_view eventID) {
    // Declared outside the try block so that the reminders are freed only after the lock has been
    // left.
    TReminderList doomed;
    try {
        TGlobalLockGuard guard(tlStandard);
        auto& list = GWReminderList();
        // Runs backwards because erasing shifts only the later elements, which have been visited
        // already.
        for (std::size_t i = list.size(); i-- > 0;) {
            if (!eventID.empty() && list[i]->EventID != eventID) continue;
            // Moved out before the erase: if growing the vector fails, the reminder is still whole
            // in the list.
            doomed.push_back(std::move(list[i]));
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    } catch (...) {
    }
}

// Joins two sources, the reminder rows keyed by event and the occurrences from the expansion, then
// filters each pair by its due time. Database work and expansion run without tlStandard; the lock
// is taken briefly for each entry added, so other threads can see the list partly filled.
void ComputeReminders(TReminderList& list, std::string_view groupID, std::string_view interval,
                      std::string_view condition, TDateTime reference,
                      std::string_view reminderEmail, std::string_view ownerID) {
    try {
        if (Trim(groupID).empty()) return;
        std::int32_t from = 0, to = 0, fromTime = -1, toTime = -1;
        ParseInterval(interval, from, to, fromTime, toTime);
        // The reminders first: a group without any needs no expansion.
        std::unordered_map<std::string, std::vector<TReminderRow>> reminders;
        if (!ReadGroupReminders(groupID, condition, reminders) || reminders.empty()) return;
        std::string eventCondition = "EVN_ID IN (SELECT RMNEVN_ID FROM EventReminder)";
        // The parentheses keep an Or inside the caller's condition from bypassing the restriction
        // to events with reminders.
        if (!Trim(condition).empty()) eventCondition += " And (" + std::string(condition) + ")";
        std::string text = ExpandEventList(groupID, LookAheadInterval(interval), eventCondition,
                                           kReminderEventColumns, nullptr, false);
        THeaderIndexList header;
        if (!ReadResultHeader(text, header)) return;
        const std::string taskClass = GWConstant("EVENTCLASSTASK");
        const std::string completed = GWConstant("EVENTSTATUSCOMPLETED");
        std::string email(reminderEmail);
        // The owner's address is looked up at most once per call, and only when a reminder gets
        // past the filters. The flag also remembers an empty answer, so that it is not asked for
        // again.
        bool emailLooked = !email.empty();
        // Holds reminder id and due seconds. A daily series yields a row per day of the
        // look-ahead, and each would otherwise add the same absolute reminder again.
        std::unordered_set<std::string> absolute;
        for (const std::string& row : SplitResultRows(text)) {
            const auto found = reminders.find(Trim(GetResultField(row, "evn_id", header)));
            if (found == reminders.end()) continue;
            const std::string eventClass = Trim(GetResultField(row, "evnclass", header));
            if (eventClass == taskClass &&
                Trim(GetResultField(row, "evnstatus", header)) == completed)
                continue;
            const std::int32_t startDay =
                StrToNum(Trim(GetResultField(row, "evnstartdate", header)));
            const std::string startText = Trim(GetResultField(row, "evnstarttime", header));
            // A missing time becomes -1, since 0 is a real time, midnight.
            const std::int32_t startTime = startText.empty() ? -1 : StrToNum(startText);
            const std::string endText = Trim(GetResultField(row, "evnendtime", header));
            const std::int32_t endTime = endText.empty() ? -1 : StrToNum(endText);
            std::int32_t endDay = StrToNum(Trim(GetResultField(row, "evnenddate", header)));
            if (endDay < startDay) --endDay;
            const TDateTime start = JulianDayMinutesToDateTime(startDay, startTime);
            for (const TReminderRow& r : found->second) {
                // An event at 10:00 with a lead of 75 minutes is due at 08:45.
                const TDateTime due = r.Time > 0 ? UnixTimeToDateTime(r.Time) : start - r.Lead;
                std::int32_t dueDay = 0, dueMinute = 0;
                DateTimeToJulianDayMinutes(due, dueDay, dueMinute);
                // Tests the moment the reminder is due, not the event: for an event tomorrow at
                // 09:00 with one day of lead, today's interval matches.
                if (!IsInInterval(from, to, fromTime, toTime, dueDay, dueDay, dueMinute, dueMinute))
                    continue;
                // An acknowledgement covers only what was due up to that moment. One at 09:05
                // silences a reminder due at 09:00, while later occurrences of the same series
                // still get theirs.
                if (r.LastAck > 0 && !(UnixTimeToDateTime(r.LastAck) < due)) continue;
                if (reference != 0 && !(reference < due)) continue;
                if (r.Time > 0 &&
                    !absolute.insert(r.ID + ";" + std::to_string(ReminderUnixSeconds(due))).second)
                    continue;
                auto item = std::make_unique<TReminderObject>();
                try {
                    item->Due = due;
                    item->Start = start;
                    item->Before = r.Lead;
                    item->RmnTime = r.Time;
                    item->RmnLastAck = r.LastAck;
                    item->ReminderID = r.ID;
                    // Uses the trimmed key of the map, which RemoveReminderObjects later compares
                    // exactly.
                    item->EventID = found->first;
                    item->GroupID = std::string(groupID);
                    item->OwnerID = std::string(ownerID);
                    item->Folder = GetResultField(row, "evnfolder", header);
                    item->ActionType = r.ActionType;
                    item->ActionValue = r.ActionValue;
                    if (!emailLooked) {
                        emailLooked = true;
                        email = LookupOwnerEmail(ownerID);
                    }
                    item->ReminderEmail = email;
                    item->Title = GetResultField(row, "evntitle", header);
                    item->Type = GetResultField(row, "evntype", header);
                    item->Class = eventClass;
                    item->Location = GetResultField(row, "evnlocation", header);
                    item->Note = GetResultField(row, "evnnote", header);
                    item->StartDay = startDay;
                    item->EndDay = endDay;
                    item->StartTime = startTime;
                    item->EndTime = endTime;
                } catch (const std::exception&) {
                }
                TGlobalLockGuard guard(tlStandard);
                list.push_back(std::move(item));
            }
        }
    } catch (const std::exception&) {
    }
}

void UpdateEventReminders(std::string_view groupID, std::string_view eventID,
                          std::string_view reminderEmail, std::string_view ownerID) {
    // Must come first, because RemoveReminderObjects takes an empty id to mean the whole list.
    if (Trim(eventID).empty()) return;
    RemoveReminderObjects(eventID);
    // The new entries start out unsent. Passing the current time as reference keeps those already
    // due from returning and being mailed again.
    ComputeReminders(GWReminderList(), groupID, {}, "EVN_ID = '" + EscapeGWText(eventID) + "'",
                     Now(), reminderEmail, ownerID);
}

void RebuildReminders(bool full, TDateTime now) {
    // Cleared before the query, so if the group list cannot be read, the list stays empty until it
    // is next filled.
    RemoveReminderObjects({});
    try {
        std::vector<std::string> columns, rows;
        if (!GWSelectRows(FormatGWStatement("REMINDERGROUPLIST", {}), columns, rows)) return;
        // ComputeReminders keeps its errors to itself, so a group that fails there does not stop
        // the ones after it.
        for (const std::string& row : rows)
            ComputeReminders(GWReminderList(), Trim(GetResultField(row, "grp_id", columns)), {}, {},
                             full ? 0 : now, Trim(GetResultField(row, "grpreminderemail", columns)),
                             Trim(GetResultField(row, "grpown_id", columns)));
    } catch (const std::exception&) {
    }
}

std::int32_t SendDueReminders(TDateTime now) {
    std::vector<TDueReminder> due;
    try {
        TGlobalLockGuard guard(tlStandard);
        for (const auto& r : GWReminderList()) {
            if (!r || r->Sent || r->Due > now) continue;
            // Set under the same lock as the test above, so two overlapping passes cannot both
            // pick up this reminder.
            r->Sent = true;
            TDueReminder d;
            d.ReminderID = r->EventID + "@" + std::to_string(ReminderUnixSeconds(r->Due));
            d.SentKey = r->EventID + ";" + r->ReminderID + ";" +
                        std::to_string(ReminderUnixSeconds(r->Due));
            d.GroupID = r->GroupID;
            d.OwnerID = r->OwnerID;
            d.Folder = r->Folder;
            d.ActionValue = r->ActionValue;
            d.ReminderEmail = r->ReminderEmail;
            d.Entry.Title = r->Title.substr(0, 127);
            d.Entry.Type = r->Type.substr(0, 127);
            d.Entry.Location = r->Location.substr(0, 255);
            d.Entry.Note = r->Note.substr(0, 255);
            d.Entry.StartDay = r->StartDay;
            d.Entry.StartTime = r->StartTime;
            d.Entry.EndTime = r->EndTime;
            // An event without an end shows its start alone.
            d.Entry.EndDay = r->EndDay >= r->StartDay ? r->EndDay
                             : r->StartTime >= 0      ? 0
                                                      : r->StartDay + 1;
            due.push_back(std::move(d));
        }
    } catch (const std::exception&) {
        return 0;
    }
    // Counted before the record removes reminders mailed earlier, so the result includes those as
    // well as refused ones and those without a recipient.
    const auto marked = static_cast<std::int32_t>(due.size());
    // Delivered with the lock left: calls and logins never wait on mail.
    try {
        // Has to precede the loop, as it also takes reminders already on record out of the batch.
        RecordSentReminders(due, now);
        const std::string subjectFormat = GWConstant("DAILYREMINDERSUBJECT");
        const std::string recordFormat = GWConstant("DAILYREMINDERRECORD");
        for (const TDueReminder& d : due) {
            std::string recipient;
            if (!d.ActionValue.empty()) {
                if (MayMailActionValue(d))
                    recipient = d.ActionValue;
                else
                    LogRefusedRecipient(d);
            }
            // The fallbacks apply only when no action value was set. A refused address is not
            // replaced by another one; that reminder goes unmailed.
            if (recipient.empty() && d.ActionValue.empty()) recipient = d.ReminderEmail;
            if (recipient.empty() && d.ActionValue.empty())
                recipient = LookupGroupOwnerEmail(d.GroupID);
            if (recipient.empty()) continue;
            // A list of one entry, so each reminder becomes a mail of its own with its title in
            // the subject.
            TEvnList list{d.Entry};
            SendEventSummaryMail(list, recipient, FormatServerText(subjectFormat, {d.Entry.Title}),
                                 recordFormat, {});
        }
    } catch (const std::exception&) {
    }
    return marked;
}

}  // namespace corvane
