// The contact calls: list, count, read, write and delete the contacts of a
// session entry, their locations and the phones of each location, the
// certificate kept as an item attribute, the last changes of events and
// contacts, and the address-book membership test.
//
// Every call that names a contact first finds it among the items of the
// entry's group (and folder, for a folder session) that the session may
// see; locations and phones are reached only through such a contact, and
// every statement that writes them names that contact (or its location)
// as well as the row. A call given a location resolves the location's own
// contact and checks that one.
#include <ctime>
#include <exception>
#include <vector>

#include "groupware/database/ChangeNotifications.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWAttachments.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWContacts.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWSessionFolders.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The contact a location belongs to (location id), and the location of a
// phone (phone id).
constexpr std::string_view kLocationContactSQL =
    "SELECT LCTITM_ID FROM ContactLocation WHERE LCT_ID='%0:s'";
constexpr std::string_view kPhoneLocationSQL =
    "SELECT PHNLCT_ID FROM ContactPhone WHERE PHN_ID='%0:s'";

std::string Quoted(std::string_view column, std::string_view value) {
    return std::string(column) + "='" + EscapeGWText(value) + "'";
}

// A caller's condition after the check (a refused one is emptied).
std::string CheckedCondition(const std::string& condition) {
    std::string checked = Trim(condition);
    CheckGWCallerCondition(checked);
    return checked;
}

// A caller's extra select columns, emptied unless Statement takes them.
std::string CheckedFields(const std::string& fields, std::string_view statement) {
    std::string list = Trim(fields);
    if (!list.empty() && list[0] == ',') list.erase(0, 1);
    bool refused = false;
    AdaptSelectFields(list, GWConstant(statement), &refused);
    return refused ? std::string() : list;
}

std::string ListCall(const std::string& sessionID, const std::string& condition,
                     const std::string& fields, const std::string& params,
                     std::string_view statement) {
    try {
        return QueryFolderItems(sessionID, CheckedCondition(condition),
                                CheckedFields(fields, statement), statement, params, false, false);
    } catch (const std::exception&) {
        return {};
    }
}

std::uint32_t CountCall(const std::string& sessionID, const std::string& condition,
                        const std::string& params, std::string_view statement) {
    try {
        std::string text = QueryFolderItems(sessionID, CheckedCondition(condition), {}, statement,
                                            params, true, false);
        THeaderIndexList header;
        if (!ReadResultHeader(text, header)) return 0;
        const std::string row = text.substr(0, text.find("\r\n"));
        if (row.empty()) return 0;
        return static_cast<std::uint32_t>(
            StrToNum(Trim(URLDecode(row.substr(0, row.find('&')))), true));
    } catch (const std::exception&) {
        return 0;
    }
}

// The entry of a call on an item: entry Index of the caller's id, switched
// to the item's own entry in a joined folder session.
std::int32_t ItemEntry(TGWSessionCall& call, const std::string& sessionID,
                       const std::string& itemID) {
    std::int32_t index = call.FindEntry(sessionID);
    if (index < 0) return index;
    ResolveVirtualFolderItem(*call, index, itemID);
    return index;
}

bool IsAllowed(const TGWSessionObject& s, std::int32_t index, TGroupRightFlag right, bool own) {
    return own || s.GroupSessions[index].Rights.Has(right);
}

// The contact's directory mirror: groupware directory synchronisation on,
// a public group, and its default contacts folder (or no folder).
bool IsLDAPContactsFolder(const TGWSessionObject& s, std::int32_t index) {
    const TGroupSession& entry = s.GroupSessions[index];
    return GWConfig().CalendarLDAPActive && entry.PublicGroup &&
           (entry.FolderID.empty() || entry.FolderID == GWConstant("DEFAULT_CONTACTS"));
}

// The change notification of a contact: item id ";" folder type ";" the
// folder path as the session sees it ";" the caller's text.
void NotifyContact(TGWSessionObject& s, std::int32_t index, TNotificationAction action,
                   const std::string& itemID, const std::string& notify) {
    const TGroupSession& entry = s.GroupSessions[index];
    const std::int32_t source =
        entry.GroupType == gtFolder && IsValidEntryIndex(s, entry.ParentIndex) ? entry.ParentIndex
                                                                               : index;
    const std::string info = itemID + ";" + entry.FolderType + ";" +
                             GetSessionFolderPath(s, source, entry.FolderID) + ";" + notify;
    NotifyOrQueue(s, stCalendar, s.Email, action, TNotificationType::ntItem, info);
}

bool DeletePhones(TGWSessionObject& s, const std::string& locationID, const std::string& phoneID) {
    const std::string condition =
        phoneID.empty() ? std::string() : AndCondition(Quoted("PHN_ID", phoneID), false);
    const std::string sql =
        FormatGWStatement("DELETECONTACTPHONE", {EscapeGWText(locationID), condition});
    return !sql.empty() && ExecOrQueueSQL(s, sql, false);
}

// The locations of a contact already checked (one, or all with their
// phones); the location must be the contact's.
bool DeleteLocations(TGWSessionObject& s, const std::string& itemID,
                     const std::string& locationID) {
    std::string condition;
    if (!locationID.empty()) {
        if (LocationContactID(locationID) != itemID) return false;
        condition = AndCondition(Quoted("LCT_ID", locationID), false);
        DeletePhones(s, locationID, {});
    } else {
        const std::string sql = FormatGWStatement("DELETECONTACTPHONES", {EscapeGWText(itemID)});
        if (sql.empty() || !ExecOrQueueSQL(s, sql, false)) return false;
    }
    const std::string sql =
        FormatGWStatement("DELETECONTACTLOCATION", {EscapeGWText(itemID), condition});
    return !sql.empty() && ExecOrQueueSQL(s, sql, false);
}

// Insert (RowID empty: a new id) or update of a dependent row: the update
// names the parent as well as the row.
std::string SaveDependentRow(TGWSessionObject& s, const std::string& fields, std::string rowID,
                             std::string_view table, std::string_view keyName,
                             std::string_view parentColumn, const std::string& parentID) {
    const bool insert = rowID.empty();
    const std::string extra = std::string(parentColumn) + "=" + URLEncode(parentID);
    const std::string suffix = insert ? std::string() : " And " + Quoted(parentColumn, parentID);
    const std::string sql =
        BuildInsertOrUpdateSQL(fields, rowID, table, keyName, extra, false, suffix);
    if (sql.empty() || !ExecOrQueueSQL(s, sql, false)) return {};
    return rowID;
}

}  // namespace

bool FindEntryContact(TGWSessionObject& s, std::int32_t index, std::string_view itemID,
                      TEntryContact* contact) {
    if (!IsValidEntryIndex(s, index) || TrimView(itemID).empty()) return false;
    std::string condition = Quoted("ITM_ID", itemID);
    AddFolderRightsFilter(s, index, false, condition);
    const std::string sql = FormatGWStatement(
        "CONTACTITEMS", {std::string(), EscapeGWText(s.GroupSessions[index].GroupID),
                         AndCondition(condition, true)});
    std::vector<std::string> columns, rows;
    if (sql.empty() || !GWSelectRows(sql, columns, rows) || rows.empty()) return false;
    if (contact) {
        contact->OwnerID = Trim(GetResultField(rows[0], "itmown_id", columns));
        contact->ShareType = Trim(GetResultField(rows[0], "itmsharetype", columns));
        contact->Own = !contact->OwnerID.empty() && contact->OwnerID == s.OwnerID;
    }
    return true;
}

bool FindEntryItem(TGWSessionObject& s, std::int32_t index, std::string_view itemID,
                   TEntryContact* item) {
    if (FindEntryContact(s, index, itemID, item)) return true;
    if (!IsValidEntryIndex(s, index) || TrimView(itemID).empty()) return false;
    std::string condition = Quoted("EVN_ID", itemID);
    AddFolderRightsFilter(s, index, true, condition);
    const std::string sql =
        FormatGWStatement("EVENTLIST", {std::string(), EscapeGWText(s.GroupSessions[index].GroupID),
                                        AndCondition(condition, true)});
    std::vector<std::string> columns, rows;
    if (sql.empty() || !GWSelectRows(sql, columns, rows) || rows.empty()) return false;
    if (item) {
        item->OwnerID = Trim(GetResultField(rows[0], "evnown_id", columns));
        item->ShareType = Trim(GetResultField(rows[0], "evnsharetype", columns));
        item->Own = !item->OwnerID.empty() && item->OwnerID == s.OwnerID;
    }
    return true;
}

std::string LocationContactID(std::string_view locationID) {
    if (TrimView(locationID).empty()) return {};
    return GWLookupValue(
        FormatGWStatementText("LOCATIONCONTACT", kLocationContactSQL, {EscapeGWText(locationID)}),
        "lctitm_id");
}

std::string AddSavedContactLocation(TGWSessionObject& session, const std::string& itemID,
                                    const std::string& fields) {
    return SaveDependentRow(session, fields, {}, "ContactLocation", "LCT_ID", "LCTITM_ID", itemID);
}

std::string AddSavedContactPhone(TGWSessionObject& session, const std::string& locationID,
                                 const std::string& fields) {
    return SaveDependentRow(session, fields, {}, "ContactPhone", "PHN_ID", "PHNLCT_ID", locationID);
}

bool DeleteSavedContactLocations(TGWSessionObject& session, const std::string& itemID) {
    return DeleteLocations(session, itemID, {});
}

std::string ContactLocationRows(const std::string& itemID) {
    const std::string sql = FormatGWStatement("CONTACTLOCATIONS", {EscapeGWText(itemID), {}});
    return sql.empty() ? std::string() : GWSelectToText(sql);
}

std::string LocationPhoneRows(const std::string& locationID) {
    const std::string sql = FormatGWStatement("CONTACTPHONES", {EscapeGWText(locationID)});
    return sql.empty() ? std::string() : GWSelectToText(sql);
}

void FinishSavedContact(TGWSessionObject& session, std::int32_t index, const std::string& itemID,
                        const std::string& notify) {
    if (!IsValidEntryIndex(session, index)) return;
    if (IsLDAPContactsFolder(session, index)) SyncContactOrQueue(session, index, itemID, 0);
    NotifyContact(session, index, TNotificationAction::naAdd, itemID, notify);
}

std::string GWGetContactList(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3, const std::string& arg4) {
    return ListCall(arg1, arg2, arg3, arg4, "CONTACTITEMS");
}

std::uint32_t GWGetContactCount(const std::string& arg1, const std::string& arg2,
                                const std::string& reserved) {
    return CountCall(arg1, arg2, reserved, "CONTACTITEMSCOUNT");
}

std::string GWGetContactDetailList(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3, const std::string& arg4) {
    return ListCall(arg1, arg2, arg3, arg4, "CONTACTDETAILLIST");
}

std::uint32_t GWGetContactDetailCount(const std::string& arg1, const std::string& arg2,
                                      const std::string& arg3) {
    return CountCall(arg1, arg2, arg3, "CONTACTDETAILCOUNT");
}

std::string GWGetContactDetailExList(const std::string& arg1, const std::string& arg2,
                                     const std::string& arg3, const std::string& arg4) {
    return ListCall(arg1, arg2, arg3, arg4, "CONTACTDETAILEXLIST");
}

std::uint32_t GWGetContactDetailExCount(const std::string& arg1, const std::string& arg2,
                                        const std::string& arg3) {
    return CountCall(arg1, arg2, arg3, "CONTACTDETAILEXCOUNT");
}

std::string GWGetContactInfo(const std::string& arg1, const std::string& arg2) {
    try {
        std::string itemID = arg2;
        IsNewItemID(itemID);
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = ItemEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 4;
        const bool manage = s.GroupSessions[index].Rights.Has(grManage);
        if (!manage) s.LastError = 3;
        TEntryContact contact;
        if (!FindEntryContact(s, index, itemID, &contact)) return {};
        if (!manage && contact.ShareType == GWConstant("EVENTPRIVATE") && !contact.Own) return {};
        const std::string sql = FormatGWStatement(
            "CONTACTINFO", {EscapeGWText(itemID), EscapeGWText(s.GroupSessions[index].GroupID)});
        return sql.empty() ? std::string() : GWSelectToText(sql);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetContactLocations(const std::string& arg1, const std::string& arg2,
                                  const std::string& arg3) {
    try {
        std::string itemID = arg2;
        IsNewItemID(itemID);
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = ItemEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 4;
        if (!FindEntryContact(s, index, itemID, nullptr)) return {};
        const std::string sql =
            FormatGWStatement("CONTACTLOCATIONS",
                              {EscapeGWText(itemID), AndCondition(CheckedCondition(arg3), false)});
        return sql.empty() ? std::string() : GWSelectToText(sql);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetContactLocationPhones(const std::string& arg1, const std::string& arg2) {
    try {
        const std::string locationID = Trim(arg2);
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::string itemID = LocationContactID(locationID);
        const std::int32_t index = ItemEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 4;
        if (!FindEntryContact(s, index, itemID, nullptr)) return {};
        return LocationPhoneRows(locationID);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWAddContactInfo(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3, const std::string& reserved,
                             const std::string& reserved2) {
    try {
        std::string itemID = arg3;
        const bool isNew = IsNewItemID(itemID);
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = ItemEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return {};
        s.LastError = 3;
        TEntryContact contact;
        if (!isNew && !FindEntryContact(s, index, itemID, &contact)) return {};
        if (!IsAllowed(s, index, isNew ? grAdd : grModify, !isNew && contact.Own)) return {};
        const std::string fields = Trim(arg2);
        const TGroupSession& entry = s.GroupSessions[index];
        if (!fields.empty()) {
            s.LastError = 4;
            std::int64_t modified = StrToNum(Trim(reserved2));
            if (modified <= 0) modified = static_cast<std::int64_t>(std::time(nullptr));
            TGWStampEntry stamp;
            stamp.GroupID = entry.GroupID;
            stamp.OwnerID = s.OwnerID;
            stamp.FolderID = entry.FolderID;
            stamp.IsFolderSession = entry.GroupType == gtFolder;
            const std::string stamps = BuildRecordStamps(stamp, "ITM", modified, isNew, "Itm");
            std::string sql;
            if (isNew) {
                sql = BuildInsertOrUpdateSQL(fields, itemID, "ContactItem", "ITM_ID", stamps, false,
                                             {});
            } else {
                sql = BuildInsertOrUpdateSQL(fields, itemID, "ContactItem", "ITM_ID", {}, false,
                                             " And " + Quoted("ITMGRP_ID", entry.GroupID));
                if (!sql.empty()) sql = MergeUpdateSet(sql, stamps);
            }
            if (sql.empty() || !ExecOrQueueSQL(s, sql, false)) return {};
            return itemID;
        }
        if (isNew) return {};
        FinishSavedContact(s, index, itemID, reserved);
        return itemID;
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWAddContactLocation(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    try {
        std::string itemID = arg2;
        IsNewItemID(itemID);
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = ItemEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return {};
        s.LastError = 3;
        TEntryContact contact;
        if (!FindEntryContact(s, index, itemID, &contact)) return {};
        if (!IsAllowed(s, index, grAdd, contact.Own)) return {};
        s.LastError = 4;
        const std::string locationID = Trim(arg4);
        // An update names a location of this contact.
        if (!locationID.empty() && LocationContactID(locationID) != itemID) return {};
        return SaveDependentRow(s, arg3, locationID, "ContactLocation", "LCT_ID", "LCTITM_ID",
                                itemID);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWAddContactLocationPhone(const std::string& arg1, const std::string& arg2,
                                      const std::string& arg3, const std::string& arg4) {
    try {
        const std::string locationID = Trim(arg2);
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::string itemID = LocationContactID(locationID);
        const std::int32_t index = ItemEntry(call, arg1, itemID);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return {};
        s.LastError = 3;
        TEntryContact contact;
        if (!FindEntryContact(s, index, itemID, &contact)) return {};
        if (!IsAllowed(s, index, grAdd, contact.Own)) return {};
        s.LastError = 4;
        const std::string phoneID = Trim(arg4);
        // An update names a phone of this location.
        if (!phoneID.empty() &&
            GWLookupValue(
                FormatGWStatementText("PHONELOCATION", kPhoneLocationSQL, {EscapeGWText(phoneID)}),
                "phnlct_id") != locationID)
            return {};
        return SaveDependentRow(s, arg3, phoneID, "ContactPhone", "PHN_ID", "PHNLCT_ID",
                                locationID);
    } catch (const std::exception&) {
        return {};
    }
}

bool GWDeleteContact(const std::string& arg1, const std::string& arg2, bool arg3,
                     const std::string& arg4) {
    try {
        std::string itemID = arg2;
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (IsNewItemID(itemID)) return false;
        ResolveVirtualFolderItem(s, index, itemID);
        s.LastError = 2;
        if (s.Anonymous) return false;
        s.LastError = 3;
        if (!s.GroupSessions[index].Rights.Has(grDelete)) return false;
        s.LastError = 4;
        if (!FindEntryContact(s, index, itemID, nullptr)) return false;
        const std::string group = s.GroupSessions[index].GroupID;
        TGWTransaction tx(s);
        if (!arg3) {
            DeleteItemAttachments(s, index, group, itemID);
            DeleteLocations(s, itemID, {});
            GWDeleteItemAttributes(s, itemID, {}, {});
        }
        const std::string sql =
            FormatGWStatement("DELETECONTACTITEM", {EscapeGWText(itemID), EscapeGWText(group)});
        const bool accepted = !sql.empty() && ExecOrQueueSQL(s, sql, false);
        if (accepted) {
            if (IsLDAPContactsFolder(s, index)) SyncContactOrQueue(s, index, itemID, 2);
            NotifyContact(s, index, TNotificationAction::naDelete, itemID, arg4);
        }
        return tx.End() && accepted;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteContactLocations(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3) {
    try {
        std::string itemID = arg2;
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (IsNewItemID(itemID)) return false;
        ResolveVirtualFolderItem(s, index, itemID);
        s.LastError = 2;
        if (s.Anonymous) return false;
        s.LastError = 3;
        TEntryContact contact;
        if (!FindEntryContact(s, index, itemID, &contact)) return false;
        if (!IsAllowed(s, index, grModify, contact.Own)) return false;
        s.LastError = 4;
        TGWTransaction tx(s);
        const bool accepted = DeleteLocations(s, itemID, Trim(arg3));
        return tx.End() && accepted;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteContactLocationPhones(const std::string& arg1, const std::string& arg2,
                                   const std::string& arg3) {
    try {
        const std::string locationID = Trim(arg2);
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (locationID.empty()) return false;
        s.LastError = 2;
        if (s.Anonymous) return false;
        s.LastError = 3;
        const std::string itemID = LocationContactID(locationID);
        ResolveVirtualFolderItem(s, index, itemID);
        TEntryContact contact;
        if (!FindEntryContact(s, index, itemID, &contact)) return false;
        if (!IsAllowed(s, index, grModify, contact.Own)) return false;
        s.LastError = 4;
        return DeletePhones(s, locationID, Trim(arg3));
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWGetContactCertificate(const std::string& arg1, const std::string& arg2) {
    try {
        std::string itemID = arg2;
        TGWSessionCall call(arg1);
        if (!call) return {};
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (IsNewItemID(itemID)) return {};
        ResolveVirtualFolderItem(s, index, itemID);
        s.LastError = 4;
        if (!FindEntryContact(s, index, itemID, nullptr)) return {};
        return GetItemAttributesText(itemID, Quoted("AtrType", kGWAtrTypeCert), true, true);
    } catch (const std::exception&) {
        return {};
    }
}

bool GWSetContactCertificate(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3) {
    try {
        std::string itemID = arg2;
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 5;
        if (IsNewItemID(itemID)) return false;
        ResolveVirtualFolderItem(s, index, itemID);
        s.LastError = 3;
        if (s.Anonymous) return false;
        TEntryContact contact;
        if (!FindEntryContact(s, index, itemID, &contact)) return false;
        if (!IsAllowed(s, index, grAdd, contact.Own)) return false;
        s.LastError = 4;
        if (!GWDeleteItemAttributes(s, itemID, {}, kGWAtrTypeCert)) return false;
        if (arg3.empty()) return true;
        return !AddItemAttribute(s, itemID, kGWAtrTypeCert, arg3, {}).empty();
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWGetEventLastModified(const std::string& arg1, const std::string& arg2) {
    try {
        return QueryFolderItems(arg1, CheckedCondition(arg2), {}, "EVENTLASTMODIFIED", {}, true,
                                true);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetContactLastModified(const std::string& arg1, const std::string& arg2) {
    try {
        return QueryFolderItems(arg1, CheckedCondition(arg2), {}, "CONTACTLASTMODIFIED", {}, true,
                                false);
    } catch (const std::exception&) {
        return {};
    }
}

bool GWIsAddressBookEmail(const std::string& arg1, const std::string& arg2, bool arg3,
                          TCalendarConnection* connection) {
    // Without a session this answers only the server's own programs (the
    // local pipe): over the network it would tell anyone who is in whose
    // address book.
    if (connection) return false;
    try {
        const std::string owner = EscapeGWText(LowerCase(Trim(arg1)));
        const std::string email = EscapeGWText(LowerCase(Trim(arg2)));
        if (email.empty()) return false;
        const std::string sql =
            arg3 ? FormatGWStatement("ISADDRESSBOOK", {owner, email, email, email})
                 : FormatGWStatement("ISADDRESSBOOKGLOBAL", {email, email, email});
        std::vector<std::string> columns, rows;
        return !sql.empty() && GWSelectRows(sql, columns, rows) && !rows.empty();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
