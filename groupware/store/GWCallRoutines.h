// The routines behind the groupware calls, one per call name: GW and the
// call's name. Each takes the call's arguments in the order of its row in
// the dispatcher's table (groupware/calls/GroupwareCalls.cpp), already
// converted (numbers and flags read from their decimal text), and returns
// the reply value: a text, a flag, a signed number or an unsigned count.
//
// A routine that cannot serve a call raises EGWCallPending, which the
// dispatcher answers like an unknown call name ("-1").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A caller's connection: the authentication challenge issued to it, its
// name (the peer's address: logins are checked against it) and whether
// TLS protects it. Local calls have none.
struct TCalendarConnection {
    std::string Challenge;  // at most 255 characters
    std::string Name;       // at most 255 characters
    bool Secure = false;
};

// Raised by a groupware routine that cannot serve a call. Not an Exception:
// the dispatcher answers it as an unknown call, without an error line.
struct EGWCallPending {};

std::string GWLoginUser(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                        const std::string& arg4, TCalendarConnection* connection);
bool GWSubstituteUser(const std::string& arg1, const std::string& arg2);
bool GWLogoutUser(const std::string& arg1);
bool GWUserLoggedOn(const std::string& arg1);
std::string GWCreateUser(const std::string& arg1, const std::string& arg2);
std::string GWAuthenticateChallenge(TCalendarConnection* connection);
std::string GWAuthenticate(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4,
                           TCalendarConnection* connection);
std::string GWGetOwnerInfo(const std::string& arg1);
bool GWUpdateOwnerInfo(const std::string& arg1, const std::string& arg2);
bool GWLock(const std::string& arg1);
bool GWUnlock(const std::string& arg1);
std::string GWGetGroupAccess(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3);
std::string GWOpenGroup(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::string GWGetShareAccountList(const std::string& arg1, std::int32_t arg2);
std::string GWSubscribeUser(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3);
bool GWCloseGroup(const std::string& arg1);
std::string GWGetGroupList(const std::string& arg1, const std::string& arg2);
std::string GWAddGroup(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::string GWAddGroupUser(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3);
std::string GWGetGroupUsers(const std::string& arg1);
bool GWDeleteGroup(const std::string& arg1, const std::string& arg2);
std::string GWGetGroupAccessRights(const std::string& arg1);
std::string GWGetGroupAccessRightsList(const std::string& arg1);
bool GWDeleteGroupUsers(const std::string& arg1, const std::string& arg2);
bool GWSyncGroupUsersContacts(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3);
std::string GWExportGroup(const std::string& arg1, const std::string& reserved);
bool GWImportGroup(const std::string& arg1, const std::string& arg2);
std::string GWExportData(const std::string& arg1, const std::string& arg2);
bool GWImportData(const std::string& arg1, const std::string& arg2);
bool GWDeleteGroupObjects(const std::string& arg1);
bool GWDeleteOwner(const std::string& arg1, const std::string& arg2);
std::string GWGetGlobalGroupList(const std::string& arg1);
bool GWDialSIPNumber(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::string GWGetUserSettings(const std::string& arg1);
bool GWSetUserSettings(const std::string& arg1, const std::string& arg2);
std::string GWGetGroupOwnerEmail(const std::string& arg1);
bool GWRenameDomain(const std::string& arg1, const std::string& arg2, const std::string& arg3);
bool GWRenameOwner(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::string GWGetFolderList(const std::string& arg1, const std::string& arg2);
bool GWAddFolder(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                 const std::string& arg4);
bool GWDeleteFolder(const std::string& arg1, const std::string& arg2);
bool GWRenameFolder(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::string GWGetFolderInfo(const std::string& arg1, bool arg2);
std::string GWOpenFolder(const std::string& arg1, const std::string& arg2);
bool GWCloseFolder(const std::string& arg1);
std::string GWGetFolderRightList(const std::string& arg1, const std::string& arg2);
bool GWAddFolderRight(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                      std::int32_t arg4);
bool GWDeleteFolderRight(const std::string& arg1, const std::string& arg2, const std::string& arg3);
bool GWSetDefaultFolder(const std::string& arg1);
std::string GWGetAllIntervalEvents(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3, const std::string& arg4);
std::string GWGetEventList(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4);
std::uint32_t GWGetEventCount(const std::string& arg1, const std::string& arg2);
std::string GWGetEventDetailList(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4);
std::uint32_t GWGetEventDetailCount(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3);
std::string GWGetEventInfo(const std::string& arg1, const std::string& arg2);
std::string GWGetEventReminders(const std::string& arg1, const std::string& arg2);
std::string GWGetEventRecurrence(const std::string& arg1, const std::string& arg2);
std::int32_t GWGetEventRecurrenceEndDate(const std::string& arg1, const std::string& arg2,
                                         const std::string& arg3);
std::string GWGetEventException(const std::string& arg1, const std::string& arg2);
std::string GWGetEventContacts(const std::string& arg1, const std::string& arg2);
std::string GWSaveEvent(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                        const std::string& arg4, const std::string& reserved,
                        const std::string& reserved2);
std::string GWAddEventReminder(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4);
std::string GWSaveEventContact(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4);
std::string GWAddEventRecurrence(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4);
std::string GWSaveEventException(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4);
bool GWMoveEventException(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                          const std::string& arg4);
bool GWDeleteEvent(const std::string& arg1, const std::string& arg2, bool arg3,
                   const std::string& arg4);
bool GWDeleteEventReminders(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3);
bool GWDeleteEventContacts(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3);
bool GWDeleteEventRecurrence(const std::string& arg1, const std::string& arg2, bool arg3);
bool GWDeleteEventException(const std::string& arg1, const std::string& arg2);
std::string GWGetEventNoteText(const std::string& arg1, const std::string& arg2);
bool GWSetEventNoteText(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::string GWGetReminderList(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3);
std::string GWGetContactInfo(const std::string& arg1, const std::string& arg2);
std::string GWGetContactList(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3, const std::string& arg4);
std::uint32_t GWGetContactCount(const std::string& arg1, const std::string& arg2,
                                const std::string& reserved);
std::string GWGetContactDetailList(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3, const std::string& arg4);
std::uint32_t GWGetContactDetailCount(const std::string& arg1, const std::string& arg2,
                                      const std::string& arg3);
std::string GWGetContactDetailExList(const std::string& arg1, const std::string& arg2,
                                     const std::string& arg3, const std::string& arg4);
std::uint32_t GWGetContactDetailExCount(const std::string& arg1, const std::string& arg2,
                                        const std::string& arg3);
std::string GWGetContactLocations(const std::string& arg1, const std::string& arg2,
                                  const std::string& arg3);
std::string GWGetContactLocationPhones(const std::string& arg1, const std::string& arg2);
std::string GWAddContactInfo(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3, const std::string& reserved,
                             const std::string& reserved2);
std::string GWAddContactLocation(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4);
std::string GWAddContactLocationPhone(const std::string& arg1, const std::string& arg2,
                                      const std::string& arg3, const std::string& arg4);
bool GWDeleteContact(const std::string& arg1, const std::string& arg2, bool arg3,
                     const std::string& arg4);
bool GWDeleteContactLocations(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3);
bool GWDeleteContactLocationPhones(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3);
std::string GWGetContactCertificate(const std::string& arg1, const std::string& arg2);
bool GWSetContactCertificate(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3);
std::string GWGetItemAttachmentList(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3);
std::string GWGetItemAttachment(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3);
std::string GWAddItemAttachment(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4);
bool GWDeleteItemAttachments(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3);
// Connection: the caller's, nullptr for the local pipe (only that one is
// given a server path).
std::string GWGetItemAttachmentPath(const std::string& arg1, const std::string& arg2,
                                    const std::string& arg3, const std::string& arg4,
                                    TCalendarConnection* connection);
std::string GWGetvCard(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::string GWAddvCard(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                       const std::string& arg4);
std::string GWGetvCalendar(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3);
std::string GWGetvCalendars(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3, const std::string& arg4);
std::string GWAddvCalendar(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4);
std::string GWProcessvCalendar(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4);
std::string GWGetvFreeBusy(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4);
std::string GWGetGroupvFreeBusy(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4);
std::string GWGetPublicvCalendar(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4);
std::string GWConvertVersit(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3);
bool GWDeleteHolidays(const std::string& arg1, const std::string& arg2);
bool GWAddHoliday(const std::string& arg1, const std::string& arg2);
std::string GWGetHolidays(const std::string& arg1);
std::string GWGetIntervalHolidays(const std::string& arg1, const std::string& arg2);
std::string GWGetLastError(const std::string& arg1);
bool GWSetSessionExpiration(const std::string& arg1, std::int32_t arg2);
std::string GWGetServerVersion();
std::string GWGetServerTimeZone();
bool GWMigrateData(const std::string& arg1, const std::string& arg2, const std::string& arg3);
std::string GWGetOwnerList(const std::string& arg1, const std::string& arg2);
// Connection: the caller's, nullptr for the local pipe (only that one is
// answered without a session).
bool GWIsAddressBookEmail(const std::string& arg1, const std::string& arg2, bool arg3,
                          TCalendarConnection* connection);
std::string GWGetSessionList(const std::string& arg1);
std::string GWGetItemAttributes(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, bool arg4);
std::string GWSaveItemAttribute(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4);
bool GWDeleteItemAttribute(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4);
std::string GWGetEventLastModified(const std::string& arg1, const std::string& arg2);
std::string GWGetContactLastModified(const std::string& arg1, const std::string& arg2);
std::string GWOpenTicket(const std::string& arg1, const std::string& arg2);
std::string GWCreateTicket(const std::string& arg1, const std::string& arg2);

}  // namespace corvane
