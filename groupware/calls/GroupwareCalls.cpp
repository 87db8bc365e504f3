#include "groupware/calls/GroupwareCalls.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "platform/codec/Base64.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/Exception.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The decoded request: A[0] the call name, A[1] to A[4] the arguments.
struct TGWCallContext {
    std::string A[5];
    TCalendarConnection* Connection = nullptr;
};

using TGWCallHandler = std::string (*)(const TGWCallContext&);

std::int32_t ArgNumber(const std::string& arg) {
    return StrToNum(arg);
}
bool ArgFlag(const std::string& arg) {
    return StrToNum(arg) != 0;
}
bool ArgOne(const std::string& arg) {
    return StrToNum(arg) == 1;
}
std::string FlagReply(bool value) {
    return value ? "1" : "0";
}
std::string NumberReply(std::int32_t value) {
    return std::to_string(value);
}
std::string CountReply(std::uint32_t value) {
    return std::to_string(value);
}

const std::unordered_map<std::string_view, TGWCallHandler>& CallTable() {
    static const auto* const table = new std::unordered_map<std::string_view, TGWCallHandler>{
        {"loginuser",
         [](const TGWCallContext& c) {
             return GWLoginUser(c.A[1], c.A[2], c.A[3], c.A[4], c.Connection);
         }},
        {"substituteuser",
         [](const TGWCallContext& c) { return FlagReply(GWSubstituteUser(c.A[1], c.A[2])); }},
        {"logoutuser", [](const TGWCallContext& c) { return FlagReply(GWLogoutUser(c.A[1])); }},
        {"userloggedon", [](const TGWCallContext& c) { return FlagReply(GWUserLoggedOn(c.A[1])); }},
        {"createuser", [](const TGWCallContext& c) { return GWCreateUser(c.A[1], c.A[2]); }},
        {"authenticatechallenge",
         [](const TGWCallContext& c) { return GWAuthenticateChallenge(c.Connection); }},
        {"authenticate",
         [](const TGWCallContext& c) {
             return GWAuthenticate(c.A[1], c.A[2], c.A[3], c.A[4], c.Connection);
         }},
        {"getownerinfo", [](const TGWCallContext& c) { return GWGetOwnerInfo(c.A[1]); }},
        {"updateownerinfo",
         [](const TGWCallContext& c) { return FlagReply(GWUpdateOwnerInfo(c.A[1], c.A[2])); }},
        {"lock", [](const TGWCallContext& c) { return FlagReply(GWLock(c.A[1])); }},
        {"unlock", [](const TGWCallContext& c) { return FlagReply(GWUnlock(c.A[1])); }},
        {"getgroupaccess",
         [](const TGWCallContext& c) { return GWGetGroupAccess(c.A[1], c.A[2], c.A[3]); }},
        {"opengroup", [](const TGWCallContext& c) { return GWOpenGroup(c.A[1], c.A[2], c.A[3]); }},
        {"getshareaccountlist",
         [](const TGWCallContext& c) { return GWGetShareAccountList(c.A[1], ArgNumber(c.A[2])); }},
        {"subscribeuser",
         [](const TGWCallContext& c) { return GWSubscribeUser(c.A[1], c.A[2], c.A[3]); }},
        {"closegroup", [](const TGWCallContext& c) { return FlagReply(GWCloseGroup(c.A[1])); }},
        {"getgrouplist", [](const TGWCallContext& c) { return GWGetGroupList(c.A[1], c.A[2]); }},
        {"addgroup", [](const TGWCallContext& c) { return GWAddGroup(c.A[1], c.A[2], c.A[3]); }},
        {"addgroupuser",
         [](const TGWCallContext& c) { return GWAddGroupUser(c.A[1], c.A[2], c.A[3]); }},
        {"getgroupusers", [](const TGWCallContext& c) { return GWGetGroupUsers(c.A[1]); }},
        {"deletegroup",
         [](const TGWCallContext& c) { return FlagReply(GWDeleteGroup(c.A[1], c.A[2])); }},
        {"getgroupaccessrights",
         [](const TGWCallContext& c) { return GWGetGroupAccessRights(c.A[1]); }},
        {"getgroupaccessrightslist",
         [](const TGWCallContext& c) { return GWGetGroupAccessRightsList(c.A[1]); }},
        {"deletegroupusers",
         [](const TGWCallContext& c) { return FlagReply(GWDeleteGroupUsers(c.A[1], c.A[2])); }},
        {"syncgroupuserscontacts",
         [](const TGWCallContext& c) {
             return FlagReply(GWSyncGroupUsersContacts(c.A[1], c.A[2], c.A[3]));
         }},
        {"exportgroup",
         [](const TGWCallContext& c) { return GWExportGroup(c.A[1], std::string()); }},
        {"importgroup",
         [](const TGWCallContext& c) { return FlagReply(GWImportGroup(c.A[1], c.A[2])); }},
        {"exportdata", [](const TGWCallContext& c) { return GWExportData(c.A[1], c.A[2]); }},
        {"importdata",
         [](const TGWCallContext& c) { return FlagReply(GWImportData(c.A[1], c.A[2])); }},
        {"deletegroupobjects",
         [](const TGWCallContext& c) { return FlagReply(GWDeleteGroupObjects(c.A[1])); }},
        {"deleteowner",
         [](const TGWCallContext& c) { return FlagReply(GWDeleteOwner(c.A[1], c.A[2])); }},
        {"getglobalgrouplist",
         [](const TGWCallContext& c) { return GWGetGlobalGroupList(c.A[1]); }},
        {"dialsipnumber",
         [](const TGWCallContext& c) {
             return FlagReply(GWDialSIPNumber(c.A[1], c.A[2], c.A[3]));
         }},
        {"getusersettings", [](const TGWCallContext& c) { return GWGetUserSettings(c.A[1]); }},
        {"setusersettings",
         [](const TGWCallContext& c) { return FlagReply(GWSetUserSettings(c.A[1], c.A[2])); }},
        {"getgroupowneremail",
         [](const TGWCallContext& c) { return GWGetGroupOwnerEmail(c.A[1]); }},
        {"renamedomain",
         [](const TGWCallContext& c) { return FlagReply(GWRenameDomain(c.A[1], c.A[2], c.A[3])); }},
        {"renameowner",
         [](const TGWCallContext& c) { return FlagReply(GWRenameOwner(c.A[1], c.A[2], c.A[3])); }},
        {"getfolderlist", [](const TGWCallContext& c) { return GWGetFolderList(c.A[1], c.A[2]); }},
        {"addfolder",
         [](const TGWCallContext& c) {
             return FlagReply(GWAddFolder(c.A[1], c.A[2], c.A[3], c.A[4]));
         }},
        {"deletefolder",
         [](const TGWCallContext& c) { return FlagReply(GWDeleteFolder(c.A[1], c.A[2])); }},
        {"renamefolder",
         [](const TGWCallContext& c) { return FlagReply(GWRenameFolder(c.A[1], c.A[2], c.A[3])); }},
        {"getfolderinfo",
         [](const TGWCallContext& c) { return GWGetFolderInfo(c.A[1], ArgFlag(c.A[2])); }},
        {"openfolder", [](const TGWCallContext& c) { return GWOpenFolder(c.A[1], c.A[2]); }},
        {"closefolder", [](const TGWCallContext& c) { return FlagReply(GWCloseFolder(c.A[1])); }},
        {"getfolderrightlist",
         [](const TGWCallContext& c) { return GWGetFolderRightList(c.A[1], c.A[2]); }},
        {"addfolderright",
         [](const TGWCallContext& c) {
             return FlagReply(GWAddFolderRight(c.A[1], c.A[2], c.A[3], ArgNumber(c.A[4])));
         }},
        {"deletefolderright",
         [](const TGWCallContext& c) {
             return FlagReply(GWDeleteFolderRight(c.A[1], c.A[2], c.A[3]));
         }},
        {"setdefaultfolder",
         [](const TGWCallContext& c) { return FlagReply(GWSetDefaultFolder(c.A[1])); }},
        {"getallintervalevents",
         [](const TGWCallContext& c) {
             return GWGetAllIntervalEvents(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"geteventlist",
         [](const TGWCallContext& c) { return GWGetEventList(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"geteventcount",
         [](const TGWCallContext& c) { return CountReply(GWGetEventCount(c.A[1], c.A[2])); }},
        {"geteventdetaillist",
         [](const TGWCallContext& c) {
             return GWGetEventDetailList(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"geteventdetailcount",
         [](const TGWCallContext& c) {
             return CountReply(GWGetEventDetailCount(c.A[1], c.A[2], c.A[3]));
         }},
        {"geteventinfo", [](const TGWCallContext& c) { return GWGetEventInfo(c.A[1], c.A[2]); }},
        {"geteventreminders",
         [](const TGWCallContext& c) { return GWGetEventReminders(c.A[1], c.A[2]); }},
        {"geteventrecurrence",
         [](const TGWCallContext& c) { return GWGetEventRecurrence(c.A[1], c.A[2]); }},
        {"geteventrecurrenceenddate",
         [](const TGWCallContext& c) {
             return NumberReply(GWGetEventRecurrenceEndDate(c.A[1], c.A[2], c.A[3]));
         }},
        {"geteventexception",
         [](const TGWCallContext& c) { return GWGetEventException(c.A[1], c.A[2]); }},
        {"geteventcontacts",
         [](const TGWCallContext& c) { return GWGetEventContacts(c.A[1], c.A[2]); }},
        {"addeventinfo",
         [](const TGWCallContext& c) {
             return GWSaveEvent(c.A[1], c.A[2], c.A[3], c.A[4], std::string(), std::string());
         }},
        {"addeventreminder",
         [](const TGWCallContext& c) {
             return GWAddEventReminder(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"addeventcontact",
         [](const TGWCallContext& c) {
             return GWSaveEventContact(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"addeventrecurrence",
         [](const TGWCallContext& c) {
             return GWAddEventRecurrence(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"addeventexception",
         [](const TGWCallContext& c) {
             return GWSaveEventException(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"moveeventexception",
         [](const TGWCallContext& c) {
             return FlagReply(GWMoveEventException(c.A[1], c.A[2], c.A[3], c.A[4]));
         }},
        {"deleteevent",
         [](const TGWCallContext& c) {
             return FlagReply(GWDeleteEvent(c.A[1], c.A[2], ArgFlag(c.A[3]), c.A[4]));
         }},
        {"deleteeventreminders",
         [](const TGWCallContext& c) {
             return FlagReply(GWDeleteEventReminders(c.A[1], c.A[2], c.A[3]));
         }},
        {"deleteeventcontacts",
         [](const TGWCallContext& c) {
             return FlagReply(GWDeleteEventContacts(c.A[1], c.A[2], c.A[3]));
         }},
        {"deleteeventrecurrence",
         [](const TGWCallContext& c) {
             return FlagReply(GWDeleteEventRecurrence(c.A[1], c.A[2], ArgFlag(c.A[3])));
         }},
        {"deleteeventexception",
         [](const TGWCallContext& c) { return FlagReply(GWDeleteEventException(c.A[1], c.A[2])); }},
        {"geteventnotetext",
         [](const TGWCallContext& c) { return GWGetEventNoteText(c.A[1], c.A[2]); }},
        {"seteventnotetext",
         [](const TGWCallContext& c) {
             return FlagReply(GWSetEventNoteText(c.A[1], c.A[2], c.A[3]));
         }},
        {"getreminderlist",
         [](const TGWCallContext& c) { return GWGetReminderList(c.A[1], c.A[2], c.A[3]); }},
        {"getcontactinfo",
         [](const TGWCallContext& c) { return GWGetContactInfo(c.A[1], c.A[2]); }},
        {"getcontactlist",
         [](const TGWCallContext& c) { return GWGetContactList(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"getcontactcount",
         [](const TGWCallContext& c) {
             return CountReply(GWGetContactCount(c.A[1], c.A[2], std::string()));
         }},
        {"getcontactdetaillist",
         [](const TGWCallContext& c) {
             return GWGetContactDetailList(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"getcontactdetailcount",
         [](const TGWCallContext& c) {
             return CountReply(GWGetContactDetailCount(c.A[1], c.A[2], c.A[3]));
         }},
        {"getcontactdetailexlist",
         [](const TGWCallContext& c) {
             return GWGetContactDetailExList(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"getcontactdetailexcount",
         [](const TGWCallContext& c) {
             return CountReply(GWGetContactDetailExCount(c.A[1], c.A[2], c.A[3]));
         }},
        {"getcontactlocations",
         [](const TGWCallContext& c) { return GWGetContactLocations(c.A[1], c.A[2], c.A[3]); }},
        {"getcontactlocationphones",
         [](const TGWCallContext& c) { return GWGetContactLocationPhones(c.A[1], c.A[2]); }},
        {"addcontactinfo",
         [](const TGWCallContext& c) {
             return GWAddContactInfo(c.A[1], c.A[2], c.A[3], std::string(), std::string());
         }},
        {"addcontactlocation",
         [](const TGWCallContext& c) {
             return GWAddContactLocation(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"addcontactlocationphone",
         [](const TGWCallContext& c) {
             return GWAddContactLocationPhone(c.A[1], c.A[2], c.A[3], c.A[4]);
         }},
        {"deletecontact",
         [](const TGWCallContext&
                c) { return FlagReply(GWDeleteContact(c.A[1], c.A[2], ArgFlag(c.A[3]), c.A[4])); }},
        {"deletecontactlocations",
         [](const TGWCallContext&
                c) { return FlagReply(GWDeleteContactLocations(c.A[1], c.A[2], c.A[3])); }},
        {"deletecontactlocationphones",
         [](const TGWCallContext&
                c) { return FlagReply(GWDeleteContactLocationPhones(c.A[1], c.A[2], c.A[3])); }},
        {"getcontactcertificate",
         [](const TGWCallContext& c) { return GWGetContactCertificate(c.A[1], c.A[2]); }},
        {"setcontactcertificate",
         [](const TGWCallContext&
                c) { return FlagReply(GWSetContactCertificate(c.A[1], c.A[2], c.A[3])); }},
        {"getattachmentlist",
         [](const TGWCallContext& c) { return GWGetItemAttachmentList(c.A[1], c.A[2], c.A[3]); }},
        {"getattachment",
         [](const TGWCallContext& c) { return GWGetItemAttachment(c.A[1], c.A[2], c.A[3]); }},
        {"addattachment",
         [](const TGWCallContext&
                c) { return GWAddItemAttachment(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"deleteattachments",
         [](const TGWCallContext&
                c) { return FlagReply(GWDeleteItemAttachments(c.A[1], c.A[2], c.A[3])); }},
        {"getattachmentpath",
         [](const TGWCallContext&
                c) { return GWGetItemAttachmentPath(c.A[1], c.A[2], c.A[3], c.A[4], c.Connection); }},
        {"getvcard", [](const TGWCallContext& c) { return GWGetvCard(c.A[1], c.A[2], c.A[3]); }},
        {"addvcard",
         [](const TGWCallContext& c) { return GWAddvCard(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"getvcalendar",
         [](const TGWCallContext& c) { return GWGetvCalendar(c.A[1], c.A[2], c.A[3]); }},
        {"getvcalendars",
         [](const TGWCallContext& c) { return GWGetvCalendars(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"addvcalendar",
         [](const TGWCallContext& c) { return GWAddvCalendar(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"processvcalendar",
         [](const TGWCallContext&
                c) { return GWProcessvCalendar(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"getvfreebusy",
         [](const TGWCallContext& c) { return GWGetvFreeBusy(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"getgroupvfreebusy",
         [](const TGWCallContext&
                c) { return GWGetGroupvFreeBusy(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"getpublicvcalendar",
         [](const TGWCallContext&
                c) { return GWGetPublicvCalendar(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"convertversit",
         [](const TGWCallContext& c) { return GWConvertVersit(c.A[1], c.A[2], c.A[3]); }},
        {"deleteholidays",
         [](const TGWCallContext& c) { return FlagReply(GWDeleteHolidays(c.A[1], c.A[2])); }},
        {"addholiday",
         [](const TGWCallContext& c) { return FlagReply(GWAddHoliday(c.A[1], c.A[2])); }},
        {"getholidays", [](const TGWCallContext& c) { return GWGetHolidays(c.A[1]); }},
        {"getintervalholidays",
         [](const TGWCallContext& c) { return GWGetIntervalHolidays(c.A[1], c.A[2]); }},
        {"getlasterror", [](const TGWCallContext& c) { return GWGetLastError(c.A[1]); }},
        {"setsessionexpiration",
         [](const TGWCallContext&
                c) { return FlagReply(GWSetSessionExpiration(c.A[1], ArgNumber(c.A[2]))); }},
        {"getserverversion", [](const TGWCallContext&) { return GWGetServerVersion(); }},
        {"getservertimezone", [](const TGWCallContext&) { return GWGetServerTimeZone(); }},
        {"migratedata",
         [](const TGWCallContext& c) { return FlagReply(GWMigrateData(c.A[1], c.A[2], c.A[3])); }},
        {"getownerlist", [](const TGWCallContext& c) { return GWGetOwnerList(c.A[1], c.A[2]); }},
        {"isaddressbookemail",
         [](const TGWCallContext&
                c) { return FlagReply(
                    GWIsAddressBookEmail(c.A[1], c.A[2], ArgOne(c.A[3]), c.Connection)); }},
        {"getsessionlist", [](const TGWCallContext& c) { return GWGetSessionList(c.A[1]); }},
        {"getitemattributes",
         [](const TGWCallContext&
                c) { return GWGetItemAttributes(c.A[1], c.A[2], c.A[3], ArgFlag(c.A[4])); }},
        {"additemattribute",
         [](const TGWCallContext&
                c) { return GWSaveItemAttribute(c.A[1], c.A[2], c.A[3], c.A[4]); }},
        {"deleteitemattribute",
         [](const TGWCallContext&
                c) { return FlagReply(GWDeleteItemAttribute(c.A[1], c.A[2], c.A[3], c.A[4])); }},
        {"geteventlastmodified",
         [](const TGWCallContext& c) { return GWGetEventLastModified(c.A[1], c.A[2]); }},
        {"getcontactlastmodified",
         [](const TGWCallContext& c) { return GWGetContactLastModified(c.A[1], c.A[2]); }},
        {"openticket", [](const TGWCallContext& c) { return GWOpenTicket(c.A[1], c.A[2]); }},
        {"createticket", [](const TGWCallContext& c) { return GWCreateTicket(c.A[1], c.A[2]); }},
    };
    return *table;
}

std::string Stars(std::string_view secret) {
    return std::string(secret.size(), '*');
}

// A session id or key: its first 8 characters and "...".
std::string KeyPrefix(std::string_view key) {
    if (key.size() <= 8) return Stars(key);
    return std::string(key.substr(0, 8)) + "...";
}

// The password field (field 2) of each part of a connection string
// ("primary|backup") replaced by stars.
std::string MaskConnectionString(std::string_view text) {
    std::string out;
    std::size_t partStart = 0;
    while (partStart <= text.size()) {
        std::size_t partEnd = text.find('|', partStart);
        if (partEnd == std::string_view::npos) partEnd = text.size();
        const std::string_view part = text.substr(partStart, partEnd - partStart);
        std::size_t fieldStart = 0;
        for (int field = 0; fieldStart <= part.size(); ++field) {
            std::size_t fieldEnd = part.find(';', fieldStart);
            if (fieldEnd == std::string_view::npos) fieldEnd = part.size();
            const std::string_view value = part.substr(fieldStart, fieldEnd - fieldStart);
            out += field == 2 ? Stars(value) : std::string(value);
            if (fieldEnd < part.size()) out += ';';
            fieldStart = fieldEnd + 1;
        }
        if (partEnd < text.size()) out += '|';
        partStart = partEnd + 1;
    }
    return out;
}

// The contents of every <Element>...</Element> of a settings document
// (element names without regard to case) replaced by stars.
std::string MaskElement(std::string text, std::string_view element) {
    const std::string lower = LowerCase(text);
    const std::string name = LowerCase(element);
    const std::string open = std::string("<").append(name).append(">");
    const std::string close = std::string("</").append(name).append(">");
    std::size_t pos = 0;
    while ((pos = lower.find(open, pos)) != std::string::npos) {
        const std::size_t start = pos + open.size();
        std::size_t end = lower.find(close, start);
        if (end == std::string::npos) end = text.size();
        for (std::size_t i = start; i < end; ++i) text[i] = '*';
        pos = end;
    }
    return text;
}

// Whether Text begins with a session id: 32 lower-case hexadecimal digits,
// alone or before "-" and a group entry's key.
bool IsSessionKey(std::string_view text) {
    if (text.size() < 32 || (text.size() > 32 && text[32] != '-')) return false;
    for (std::size_t i = 0; i < 32; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

// The argument as the log may show it. A session id is a bearer key: only
// its first 8 digits are shown, enough to follow one session.
std::string MaskedArgument(std::string_view name, int index, const std::string& arg) {
    if (IsSessionKey(arg)) return KeyPrefix(arg);
    if ((name == "loginuser" || name == "authenticate") && index == 2) return Stars(arg);
    if (name == "setusersettings" && index == 2)
        return MaskElement(MaskElement(arg, "newpassword"), "oldpassword");
    if (name == "migratedata" && (index == 2 || index == 3)) return MaskConnectionString(arg);
    if (name == "openticket" && index == 2) return Stars(arg);
    if (name == "substituteuser" && index == 1) return KeyPrefix(arg);
    return arg;
}

// The reply as the log may show it.
std::string MaskedReply(std::string_view name, std::string_view reply) {
    if (name == "loginuser" || name == "authenticate" || IsSessionKey(reply))
        return KeyPrefix(reply);
    if (name == "createticket") return Stars(reply);
    return std::string(reply);
}

std::mutex gExtraCallsLock;
std::map<std::string, TGWExtraCall, std::less<>>& ExtraCalls() {
    static auto* const calls = new std::map<std::string, TGWExtraCall, std::less<>>;
    return *calls;
}

TGWExtraCall FindExtraCall(std::string_view name) {
    std::lock_guard<std::mutex> g(gExtraCallsLock);
    const auto it = ExtraCalls().find(name);
    return it == ExtraCalls().end() ? nullptr : it->second;
}

void WriteCallLog(const TCalendarConnection* connection, const std::string& line, bool extended) {
    const std::string_view source =
        connection && !connection->Name.empty() ? std::string_view(connection->Name) : "SYSTEM";
    WriteLog(GetThreadNumber(), ltCalendar, source, line, 2, extended ? kLogWholeText : 0);
}

}  // namespace

std::string GroupWareRequestLogLine(std::string_view name, const std::string (&args)[5],
                                    bool extended) {
    std::string line = "<<< " + std::string(name);
    for (int i = 1; i <= 4; ++i) {
        // Masked first, so that a secret's length shows whole and a
        // secret behind a line break stays hidden.
        std::string arg = MaskedArgument(name, i, args[i]);
        if (!extended) arg = Trim(std::string_view(arg).substr(0, arg.find('\n')));
        line += " \"" + arg + "\"";
    }
    return line;
}

std::string GroupWareReplyLogLine(std::string_view name, std::string_view reply, bool extended) {
    if (extended) return ">>> " + std::string(name) + " = \"" + MaskedReply(name, reply) + "\"";
    // Only the start of the first line is shown: a long reply (an export
    // document) is not copied to be masked.
    std::string_view line = reply.substr(0, reply.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string shown = MaskedReply(name, line.substr(0, 160));
    std::string_view first = shown;
    if (first.size() > 128) first = first.substr(0, 128);
    std::size_t lineFeeds = 0;
    for (char c : reply) lineFeeds += c == '\n' ? 1 : 0;
    const std::size_t rows = lineFeeds > 0 ? lineFeeds - 1 : 0;
    return ">>> " + std::string(name) + " = \"" + std::string(first) + "\" (" +
           std::to_string(reply.size()) + ") [" + std::to_string(rows) + "]";
}

void SetGroupWareExtraCall(std::string_view name, TGWExtraCall routine) {
    std::lock_guard<std::mutex> g(gExtraCallsLock);
    if (routine)
        ExtraCalls()[std::string(name)] = routine;
    else
        ExtraCalls().erase(std::string(name));
}

void DispatchGroupWareCall(std::string_view request, std::string& reply,
                           TCalendarConnection* connection) {
    reply.clear();
    TGWCallContext context;
    context.Connection = connection;
    std::size_t pos = 0;
    for (int i = 0; i < 5 && pos <= request.size(); ++i) {
        std::size_t end = request.find(';', pos);
        if (end == std::string_view::npos) end = request.size();
        context.A[i] = Base64Decode(TrimView(request.substr(pos, end - pos)), false);
        pos = end + 1;
    }
    const std::string name = LowerCase(context.A[0]);
    if (name.empty()) return;

    const TLoggingType level = MailServer().C_System_Log_Services_GW;
    const bool logging = level != ltNo;
    const bool extended = level == ltExtended;
    if (logging)
        WriteCallLog(connection, GroupWareRequestLogLine(name, context.A, extended), extended);

    const auto& table = CallTable();
    const auto it = table.find(name);
    const TGWExtraCall extra = it == table.end() ? FindExtraCall(name) : nullptr;
    if (it == table.end() && !extra) {
        reply = "-1";
    } else {
        try {
            reply = extra ? extra(context.A[1], context.A[2], context.A[3], context.A[4])
                          : it->second(context);
        } catch (const EGWCallPending&) {
            reply = "-1";
        } catch (const Exception& e) {
            reply.clear();
            WriteLog(GetThreadNumber(), ltError, "SYSTEM", "GroupWare Server " + e.Message(), 1,
                     kLogWholeText);
        }
    }
    if (logging) WriteCallLog(connection, GroupWareReplyLogLine(name, reply, extended), extended);
}

}  // namespace corvane
