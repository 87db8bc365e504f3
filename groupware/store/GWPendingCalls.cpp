// The groupware routines whose code has not arrived yet: each answers as
// an unknown call, or as the stand-in a test has set. A routine leaves this
// file when its code is written.
#include <atomic>
#include <string_view>
#include <vector>

#include "groupware/store/GWCallRoutines.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

std::atomic<TGWPendingStandIn> gStandIn{nullptr};

std::string ArgText(const std::string& value) {
    return value;
}
std::string ArgText(bool value) {
    return value ? "true" : "false";
}

template <class R>
R FromText(const std::string& text);
template <>
std::string FromText<std::string>(const std::string& text) {
    return text;
}
template <>
bool FromText<bool>(const std::string& text) {
    return text == "1";
}
template <>
std::int32_t FromText<std::int32_t>(const std::string& text) {
    return StrToNum(text);
}
template <>
std::uint32_t FromText<std::uint32_t>(const std::string& text) {
    return static_cast<std::uint32_t>(StrToNum(text, true));
}

template <class R>
R Pending(std::string_view routine, const std::vector<std::string>& args) {
    const TGWPendingStandIn standIn = gStandIn.load();
    if (!standIn) throw EGWCallPending{};
    return FromText<R>(standIn(routine, args));
}

}  // namespace

void SetGWPendingStandIn(TGWPendingStandIn standIn) {
    gStandIn.store(standIn);
}

bool GWSyncGroupUsersContacts(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3) {
    return Pending<bool>("GWSyncGroupUsersContacts", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWExportGroup(const std::string& arg1, const std::string& reserved) {
    return Pending<std::string>("GWExportGroup", {ArgText(arg1), ArgText(reserved)});
}

bool GWImportGroup(const std::string& arg1, const std::string& arg2) {
    return Pending<bool>("GWImportGroup", {ArgText(arg1), ArgText(arg2)});
}

std::string GWExportData(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWExportData", {ArgText(arg1), ArgText(arg2)});
}

bool GWImportData(const std::string& arg1, const std::string& arg2) {
    return Pending<bool>("GWImportData", {ArgText(arg1), ArgText(arg2)});
}

bool GWDeleteGroupObjects(const std::string& arg1) {
    return Pending<bool>("GWDeleteGroupObjects", {ArgText(arg1)});
}

bool GWDialSIPNumber(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    return Pending<bool>("GWDialSIPNumber", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetAllIntervalEvents(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetAllIntervalEvents",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWGetEventList(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetEventList",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::uint32_t GWGetEventCount(const std::string& arg1, const std::string& arg2) {
    return Pending<std::uint32_t>("GWGetEventCount", {ArgText(arg1), ArgText(arg2)});
}

std::string GWGetEventDetailList(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetEventDetailList",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::uint32_t GWGetEventDetailCount(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3) {
    return Pending<std::uint32_t>("GWGetEventDetailCount",
                                  {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetEventInfo(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetEventInfo", {ArgText(arg1), ArgText(arg2)});
}

std::string GWGetEventReminders(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetEventReminders", {ArgText(arg1), ArgText(arg2)});
}

std::string GWGetEventRecurrence(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetEventRecurrence", {ArgText(arg1), ArgText(arg2)});
}

std::int32_t GWGetEventRecurrenceEndDate(const std::string& arg1, const std::string& arg2,
                                         const std::string& arg3) {
    return Pending<std::int32_t>("GWGetEventRecurrenceEndDate",
                                 {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetEventException(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetEventException", {ArgText(arg1), ArgText(arg2)});
}

std::string GWGetEventContacts(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetEventContacts", {ArgText(arg1), ArgText(arg2)});
}

std::string GWSaveEvent(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                        const std::string& arg4, const std::string& reserved,
                        const std::string& reserved2) {
    return Pending<std::string>("GWSaveEvent",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4),
                                 ArgText(reserved), ArgText(reserved2)});
}

std::string GWAddEventReminder(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWAddEventReminder",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWSaveEventContact(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWSaveEventContact",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWAddEventRecurrence(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWAddEventRecurrence",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWSaveEventException(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWSaveEventException",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

bool GWMoveEventException(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                          const std::string& arg4) {
    return Pending<bool>("GWMoveEventException",
                         {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

bool GWDeleteEvent(const std::string& arg1, const std::string& arg2, bool arg3,
                   const std::string& arg4) {
    return Pending<bool>("GWDeleteEvent",
                         {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

bool GWDeleteEventReminders(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3) {
    return Pending<bool>("GWDeleteEventReminders", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

bool GWDeleteEventContacts(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3) {
    return Pending<bool>("GWDeleteEventContacts", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

bool GWDeleteEventRecurrence(const std::string& arg1, const std::string& arg2, bool arg3) {
    return Pending<bool>("GWDeleteEventRecurrence", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

bool GWDeleteEventException(const std::string& arg1, const std::string& arg2) {
    return Pending<bool>("GWDeleteEventException", {ArgText(arg1), ArgText(arg2)});
}

std::string GWGetEventNoteText(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetEventNoteText", {ArgText(arg1), ArgText(arg2)});
}

bool GWSetEventNoteText(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    return Pending<bool>("GWSetEventNoteText", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetReminderList(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3) {
    return Pending<std::string>("GWGetReminderList", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetvCalendar(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3) {
    return Pending<std::string>("GWGetvCalendar", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetvCalendars(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetvCalendars",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWAddvCalendar(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWAddvCalendar",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWProcessvCalendar(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWProcessvCalendar",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWGetvFreeBusy(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetvFreeBusy",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWGetGroupvFreeBusy(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetGroupvFreeBusy",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWGetPublicvCalendar(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetPublicvCalendar",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

bool GWDeleteHolidays(const std::string& arg1, const std::string& arg2) {
    return Pending<bool>("GWDeleteHolidays", {ArgText(arg1), ArgText(arg2)});
}

bool GWAddHoliday(const std::string& arg1, const std::string& arg2) {
    return Pending<bool>("GWAddHoliday", {ArgText(arg1), ArgText(arg2)});
}

std::string GWGetHolidays(const std::string& arg1) {
    return Pending<std::string>("GWGetHolidays", {ArgText(arg1)});
}

std::string GWGetIntervalHolidays(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetIntervalHolidays", {ArgText(arg1), ArgText(arg2)});
}

std::string GWOpenTicket(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWOpenTicket", {ArgText(arg1), ArgText(arg2)});
}

std::string GWCreateTicket(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWCreateTicket", {ArgText(arg1), ArgText(arg2)});
}

}  // namespace corvane
