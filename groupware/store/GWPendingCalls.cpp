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

std::string GWGetReminderList(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3) {
    return Pending<std::string>("GWGetReminderList", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetContactInfo(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetContactInfo", {ArgText(arg1), ArgText(arg2)});
}

std::string GWGetContactList(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetContactList",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::uint32_t GWGetContactCount(const std::string& arg1, const std::string& arg2,
                                const std::string& reserved) {
    return Pending<std::uint32_t>("GWGetContactCount",
                                  {ArgText(arg1), ArgText(arg2), ArgText(reserved)});
}

std::string GWGetContactDetailList(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetContactDetailList",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::uint32_t GWGetContactDetailCount(const std::string& arg1, const std::string& arg2,
                                      const std::string& arg3) {
    return Pending<std::uint32_t>("GWGetContactDetailCount",
                                  {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetContactDetailExList(const std::string& arg1, const std::string& arg2,
                                     const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetContactDetailExList",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::uint32_t GWGetContactDetailExCount(const std::string& arg1, const std::string& arg2,
                                        const std::string& arg3) {
    return Pending<std::uint32_t>("GWGetContactDetailExCount",
                                  {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetContactLocations(const std::string& arg1, const std::string& arg2,
                                  const std::string& arg3) {
    return Pending<std::string>("GWGetContactLocations",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetContactLocationPhones(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetContactLocationPhones", {ArgText(arg1), ArgText(arg2)});
}

std::string GWAddContactInfo(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3, const std::string& reserved,
                             const std::string& reserved2) {
    return Pending<std::string>("GWAddContactInfo", {ArgText(arg1), ArgText(arg2), ArgText(arg3),
                                                     ArgText(reserved), ArgText(reserved2)});
}

std::string GWAddContactLocation(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWAddContactLocation",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWAddContactLocationPhone(const std::string& arg1, const std::string& arg2,
                                      const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWAddContactLocationPhone",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

bool GWDeleteContact(const std::string& arg1, const std::string& arg2, bool arg3,
                     const std::string& arg4) {
    return Pending<bool>("GWDeleteContact",
                         {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

bool GWDeleteContactLocations(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3) {
    return Pending<bool>("GWDeleteContactLocations", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

bool GWDeleteContactLocationPhones(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3) {
    return Pending<bool>("GWDeleteContactLocationPhones",
                         {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetContactCertificate(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetContactCertificate", {ArgText(arg1), ArgText(arg2)});
}

bool GWSetContactCertificate(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3) {
    return Pending<bool>("GWSetContactCertificate", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetItemAttachmentList(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3) {
    return Pending<std::string>("GWGetItemAttachmentList",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetItemAttachment(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3) {
    return Pending<std::string>("GWGetItemAttachment",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWAddItemAttachment(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWAddItemAttachment",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

bool GWDeleteItemAttachments(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3) {
    return Pending<bool>("GWDeleteItemAttachments", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetItemAttachmentPath(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWGetItemAttachmentPath",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWGetvCard(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    return Pending<std::string>("GWGetvCard", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWAddvCard(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                       const std::string& arg4) {
    return Pending<std::string>("GWAddvCard",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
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

std::string GWConvertVersit(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3) {
    return Pending<std::string>("GWConvertVersit", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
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

bool GWIsAddressBookEmail(const std::string& arg1, const std::string& arg2, bool arg3) {
    return Pending<bool>("GWIsAddressBookEmail", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

std::string GWGetItemAttributes(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, bool arg4) {
    return Pending<std::string>("GWGetItemAttributes",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWSaveItemAttribute(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4) {
    return Pending<std::string>("GWSaveItemAttribute",
                                {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

bool GWDeleteItemAttribute(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4) {
    return Pending<bool>("GWDeleteItemAttribute",
                         {ArgText(arg1), ArgText(arg2), ArgText(arg3), ArgText(arg4)});
}

std::string GWGetEventLastModified(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetEventLastModified", {ArgText(arg1), ArgText(arg2)});
}

std::string GWGetContactLastModified(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWGetContactLastModified", {ArgText(arg1), ArgText(arg2)});
}

}  // namespace corvane
