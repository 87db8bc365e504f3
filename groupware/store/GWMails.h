// The groupware store's own mail: the notice that folder rights were
// granted, the event summary mails, and the routine under them that
// writes a whole message file and hands it to the local delivery. The
// envelope sender and the From header come from the groupware settings
// (CalendarSender, CalendarFrom), the texts from the statement tables
// (ACLSUBJECT, ACLBODY, the ACL_* rights words, NOTIFICATIONDATEFORMAT).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One event of a summary mail.
struct TEvnSummary {
    std::string Title;           // 127
    std::string Type;            // 127
    std::string Location;        // 255
    std::string Note;            // 255
    std::int32_t StartDay = 0;   // Julian day number
    std::int32_t EndDay = 0;     // an all-day event: the day after its last
    std::int32_t StartTime = 0;  // minutes after midnight; -1 all day
    std::int32_t EndTime = 0;
};
using TEvnList = std::vector<TEvnSummary>;

// Writes the message (the header block, unless BodyHasHeaders the plain
// UTF-8 content type, an empty line, Body) to a temporary file and
// delivers it locally to the ","/";" list Recipients, in batches of whole
// addresses that fit the delivery's 255 characters. To reads Recipients,
// or "\"Undisclosed Recipients\" <>" with Undisclosed. The envelope
// sender is From's address, else CalendarSender, else "<>"; the From
// header From, else CalendarFrom, else the system sender. The file goes
// after the attempt; the SMTP service is told of new mail. True when every
// batch was accepted. With Undelivered each address is handed to the
// delivery alone and the bare addresses it refused are listed there.
// Never raises.
bool SendGroupwareMail(std::string_view recipients, std::string_view subject, std::string_view body,
                       bool undisclosed, bool bodyHasHeaders, std::string_view from,
                       std::vector<std::string>* undelivered = nullptr);

// The rights words of Rights (read, add, modify, delete, manage, in that
// order) joined by ", "; '' when it holds none of them.
std::string FormatRightsWords(std::uint32_t rights);

// Tells Grantee (an address, or a bracketed group whose members each get
// the mail once) that Granter gave it Rights on Folder ("" and "." read as
// "*"). False, with nothing sent, when Rights names no right.
bool SendRightsNotification(std::string_view granter, std::string_view grantee,
                            std::string_view folder, std::uint32_t rights);

// Sorts by day, then by the text after it (a timed event's start time, an
// all-day event's title), without regard to case; ties by the text of the
// element's position.
void SortEventSummaries(TEvnList& list);
// "hh:nn" of Minutes; '' below 0 or from 1440.
std::string FormatMinutes(std::int32_t minutes);
// The period text of an event, dates in DateFormat: a timed event
// "date hh:nn - hh:nn" or over days "date hh:nn - date hh:nn" (only the
// start when EndDay is below 1); an all-day event its first day and, when
// it lasts longer, " - " and its last day.
std::string FormatEventPeriod(std::int32_t startDay, std::int32_t startTime, std::int32_t endDay,
                              std::string_view dateFormat, std::int32_t endTime);
// Sorts List and mails Header and one RecordFormat line per event
// (title, period, location, type, note) to Recipient; nothing for an
// empty list.
void SendEventSummaryMail(TEvnList& list, std::string_view recipient, std::string_view subject,
                          std::string_view recordFormat, std::string_view header);

// Fills the IMAP service's rights notice with SendRightsNotification while
// CalendarACLNotifications is on.
void InstallGWMailHooks();

}  // namespace corvane
