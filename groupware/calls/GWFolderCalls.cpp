// The folder calls: list, describe, create, delete and rename the folders
// a session reaches, mark a default folder, and open and close folder
// sessions. A folder session is an entry of the caller's session object
// whose id is the session id, "-" and a new key; it stands for one folder,
// or joins several.
//
// Folders of another owner appear under that owner's virtual folder id
// ("~" and the address); a call that names one works on the owner's entry
// with the owner's own folder id.
#include <exception>
#include <vector>

#include "groupware/database/ChangeNotifications.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWFileFolders.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWFolders.h"
#include "groupware/store/GWSessionFolders.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kFolderColumns = "Fdr_Created,Fdr_Default,FdrType,FdrParam";

// The entry whose virtual folder id begins Folder (Folder then loses that
// prefix), or -1. Another owner's folder is named "~" and the owner's
// address; an entry opened on the owner's group keeps the group's title
// (the address alone) as its virtual folder id, so both are tried.
std::int32_t FindOwnerEntry(const TGWSessionObject& s, std::string& folder) {
    std::int32_t found = FindVirtualFolderEntry(s, folder);
    std::string rest;
    if (found < 0 && ParseForeignFolderID(folder, rest)) {
        found = FindVirtualFolderEntry(s, rest);
        if (found >= 0) folder = rest;
    }
    return found;
}

// The entry a folder argument works on: for a gtAll entry the entry whose
// virtual folder id begins Folder (Folder then loses that prefix), else
// entry 0 with Folder unchanged; any other entry is used as it is.
// Stripped tells whether a prefix was removed.
std::int32_t FolderEntry(const TGWSessionObject& s, std::int32_t index, std::string& folder,
                         bool& stripped) {
    stripped = false;
    if (s.GroupSessions[index].GroupType != gtAll) return index;
    const std::int32_t found = FindOwnerEntry(s, folder);
    if (found >= 0) {
        stripped = true;
        return found;
    }
    return 0;
}

// The owner flag, or Right on Folder (LastError 3 without it). A folder
// without any matching rights row gives no right.
bool HasFolderRight(TGWSessionObject& s, std::int32_t index, std::string_view folder,
                    TGroupRightFlag right) {
    if (s.GroupSessions[index].Rights.Has(grOwner)) return true;
    TGroupRights rights;
    GetFolderRights(s, index, folder, nullptr, rights);
    s.LastError = 3;
    return rights.Has(right);
}

// Whether Fields is a comma list of dictionary columns.
bool IsColumnList(std::string_view fields) {
    TStringArray items;
    SplitStringEx(fields, ',', items, true);
    if (items.empty()) return false;
    for (const std::string& item : items)
        if (item.empty() || !IsGWColumn(item)) return false;
    return true;
}

// Opens one folder of Session (see GWOpenFolder); the new entry's id, or
// '' (LastError says why).
std::string OpenOneFolder(const std::string& sessionID, const std::string& folderArg) {
    std::string folder = folderArg;
    std::int32_t found;
    {
        TGWSessionCall call(sessionID);
        if (!call) return {};
        call->LastError = 4;
        found = FindOwnerEntry(*call, folder);
    }
    if (found < 0 && !folder.empty() && folder[0] == '~') {
        std::string rest = folder.substr(1);
        const std::string address = rest.substr(0, rest.find('\\'));
        const std::string group = GetDefaultGroupID(address);
        if (!group.empty()) {
            TGWSessionCall call(sessionID);
            if (!call) return {};
            GWGetGroupAccess(call->SessionID, group, "~" + address);
        }
        TGWSessionCall call(sessionID);
        if (!call) return {};
        found = FindOwnerEntry(*call, folder);
        if (found < 0) return {};
        if (folder.empty()) return "1";
    }
    TGWSessionCall call(sessionID);
    if (!call) return {};
    TGWSessionObject& s = *call;
    if (found < 0) found = 0;
    if (folder.empty() || !IsValidEntryIndex(s, found)) return {};
    std::string row;
    if (!FolderRowExists(s.GroupSessions[found].GroupID, folder, kFolderColumns, &row)) return {};
    TGroupSession entry = s.GroupSessions[found];
    entry.GroupType = gtFolder;
    entry.EntrySessionID = s.SessionID + "-" + NewSessionKey();
    entry.FolderID = folder;
    entry.ParentIndex = found;
    entry.VirtualFolders.clear();
    entry.Joined = false;
    s.GroupSessions.push_back(entry);
    const auto index = static_cast<std::int32_t>(s.GroupSessions.size() - 1);
    if (!entry.Rights.Has(grOwner)) {
        TGroupRights rights;
        // A folder closed to the session (a row without any right) opens no
        // more than one without rows.
        if (!GetFolderRights(s, found, folder, nullptr, rights) || (rights.Mask & 0x1FFu) == 0) {
            s.LastError = 2;
            s.GroupSessions.pop_back();
            return {};
        }
        s.GroupSessions[index].Rights = rights;
    }
    ReadFolderInfo(s, index, row);
    if (s.GroupSessions[index].FileFolder) SyncFileFolder(s, index);
    return entry.EntrySessionID;
}

void NotifyFolder(TGWSessionObject& s, TNotificationAction action, const std::string& info) {
    NotifyOrQueue(s, stCalendar, s.Email, action, TNotificationType::ntFolder, info);
}

}  // namespace

std::string GWGetFolderList(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        // Only plain column names may extend the list.
        std::string fields = Trim(arg2);
        if (!fields.empty() && !IsColumnList(fields)) fields.clear();
        if (!fields.empty()) fields = "," + fields;
        s.LastError = 4;
        const TGroupSession& entry = s.GroupSessions[index];
        // Another owner's group lists only the folders its rights show.
        const bool own = entry.Rights.Has(grOwner);
        std::string text =
            GetFolderRows(s, index, own, own ? std::string() : entry.VirtualFolderID, fields);
        if (text.empty()) return {};
        if (s.GroupSessions[index].GroupType == gtAll) text += GetSharedFolderRows(s, fields);
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetFolderInfo(const std::string& arg1, bool arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        if (s.GroupSessions[index].GroupType == gtFolder && arg2) {
            std::string row;
            if (FolderRowExists(s.GroupSessions[index].GroupID, s.GroupSessions[index].FolderID,
                                kFolderColumns, &row))
                ReadFolderInfo(s, index, row);
        }
        const TGroupSession& entry = s.GroupSessions[index];
        int shared = 0;
        std::int32_t parent = index;
        if (entry.GroupType == gtFolder) {
            parent = IsValidEntryIndex(s, entry.ParentIndex) ? entry.ParentIndex : 0;
            if (!entry.Rights.Has(grOwner))
                shared =
                    IsValidEntryIndex(s, parent) && s.GroupSessions[parent].PublicGroup ? 1 : 2;
        }
        const std::string path = IsValidEntryIndex(s, parent)
                                     ? GetSessionFolderPath(s, parent, entry.FolderID)
                                     : entry.FolderID;
        std::string out =
            "FDR_ID&FDR_PARENT&Fdr_Created&Fdr_Default&FdrType&FdrParam&FdrShared&\r\n";
        out += URLEncode(path) + "&" + URLEncode(GetParentFolderID(path)) + "&" +
               std::to_string(entry.FolderCreated) + "&" + (entry.FolderDefault ? "1" : "0") + "&" +
               entry.FolderType + "&" + URLEncode(entry.FolderParams) + "&" +
               std::to_string(shared) + "&\r\n";
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWAddFolder(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                 const std::string& arg4) {
    try {
        {
            TGWSessionCall call(arg1);
            if (!call) return false;
            const std::int32_t index = call.FindEntry(arg1);
            if (index < 0) return false;
            std::string rest;
            if (call->GroupSessions[index].GroupType == gtAll && ParseForeignFolderID(arg2, rest) &&
                rest.find('\\') == std::string::npos && rest.find('@') != std::string::npos) {
                const std::string sessionID = call->SessionID;
                return !GWSubscribeUser(sessionID, rest, {}).empty();
            }
        }
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        std::string folder = arg2;
        bool stripped;
        index = FolderEntry(s, index, folder, stripped);
        s.LastError = 5;
        if (folder.empty()) return false;
        if (!HasFolderRight(s, index, GetParentFolderID(folder), grCreateFolder)) return false;
        s.LastError = 4;
        const std::string group = s.GroupSessions[index].GroupID;
        if (!SaveFolderRow(s, group, folder, arg3, arg4, false)) return false;
        NotifyFolder(s, TNotificationAction::naAdd, arg2 + ";" + arg3);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteFolder(const std::string& arg1, const std::string& arg2) {
    try {
        if (arg2.empty()) return false;
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        std::string folder = arg2;
        bool stripped;
        index = FolderEntry(s, index, folder, stripped);
        s.LastError = 5;
        if (stripped && folder.empty()) {
            // The owner's root: the subscription goes, no folder does.
            if (!s.GroupSessions[index].Subscribed) return false;
            const std::string group = s.GroupSessions[index].GroupID;
            const std::string sql = FormatGWStatement(
                "DELETESUBSCRIBEDGROUPOWNER", {EscapeGWText(group), EscapeGWText(s.OwnerID)});
            const bool done = !sql.empty() && ExecOrQueueSQL(s, sql, true);
            std::vector<std::string> entries;
            for (const TGroupSession& e : s.GroupSessions)
                if (e.GroupID == group && e.Subscribed) entries.push_back(e.EntrySessionID);
            for (const std::string& id : entries) GWCloseGroup(id);
            return done;
        }
        if (folder.empty()) return false;
        if (!HasFolderRight(s, index, folder, grDeleteFolder)) return false;
        s.LastError = 4;
        const std::string group = s.GroupSessions[index].GroupID;
        // A folder that is not there is not reported as deleted.
        if (!FolderRowExists(group, folder)) return false;
        if (!DeleteFolderTree(s, group, folder)) return false;
        NotifyFolder(s, TNotificationAction::naDelete, arg2);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWRenameFolder(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        std::string folder = arg2;
        std::string newName = arg3;
        bool stripped;
        index = FolderEntry(s, index, folder, stripped);
        if (stripped) {
            const std::size_t slash = newName.find('\\');
            newName = slash == std::string::npos ? std::string() : newName.substr(slash + 1);
        }
        s.LastError = 5;
        if (folder.empty() || newName.empty()) return false;
        if (!HasFolderRight(s, index, folder, grCreateFolder)) return false;
        s.LastError = 4;
        const std::string group = s.GroupSessions[index].GroupID;
        if (!FolderRowExists(group, folder)) return false;
        if (!RenameFolderTree(s, group, folder, newName)) return false;
        NotifyFolder(s, TNotificationAction::naUpdate, arg2 + ";" + arg3);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWSetDefaultFolder(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 5;
        const TGroupSession entry = s.GroupSessions[index];
        if (entry.GroupType != gtFolder || entry.FolderID.empty()) return false;
        if (!entry.Rights.Has(grOwner)) {
            s.LastError = 3;
            if (!entry.Rights.Has(grManage)) return false;
        }
        s.LastError = 4;
        const std::string sql = FormatGWStatement(
            "FOLDERCLEARDEFAULT", {EscapeGWText(entry.GroupID), EscapeGWText(entry.FolderType)});
        if (sql.empty() || !ExecOrQueueSQL(s, sql, false)) return false;
        if (!SaveFolderRow(s, entry.GroupID, entry.FolderID, entry.FolderType, {}, true))
            return false;
        s.GroupSessions[index].FolderDefault = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWOpenFolder(const std::string& arg1, const std::string& arg2) {
    try {
        {
            TGWSessionCall call(arg1);
            // An unknown session gets nothing: its id is no folder session.
            if (!call) return {};
            if (call.FindEntry(arg1) < 0) return {};
            call->LastError = 5;
            if (arg2.empty()) return {};
        }
        if (arg2.find('\n') == std::string::npos) return OpenOneFolder(arg1, arg2);
        TStringArray lines;
        SplitStringEx(arg2, '\n', lines, true);
        std::string joinedID;
        std::uint32_t mask = 0;
        for (const std::string& line : lines) {
            if (line.empty()) continue;
            const std::string opened = OpenOneFolder(arg1, line);
            if (opened.empty() || opened == "1") continue;
            TGWSessionCall call(arg1);
            if (!call) return {};
            TGWSessionObject& s = *call;
            const std::int32_t own = call.FindEntry(opened);
            if (own < 0) continue;
            if (joinedID.empty()) {
                TGroupSession joined = s.GroupSessions[own];
                joined.EntrySessionID = s.SessionID + "-" + NewSessionKey();
                joined.Joined = true;
                mask = joined.Rights.Mask;
                s.GroupSessions.push_back(joined);
                joinedID = joined.EntrySessionID;
            }
            const TGroupSession& folderEntry = s.GroupSessions[own];
            const TVirtualFolder vf{folderEntry.FolderID, folderEntry.GroupID, opened};
            const std::int32_t j = call.FindEntry(joinedID);
            if (j >= 0) s.GroupSessions[j].VirtualFolders.push_back(vf);
        }
        if (joinedID.empty()) return {};
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t j = call.FindEntry(joinedID);
        if (j < 0) return {};
        SetGroupRights(call->GroupSessions[j].Rights, mask, (mask & 1u) != 0);
        return joinedID;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWCloseFolder(const std::string& arg1) {
    return GWCloseGroup(arg1);
}

}  // namespace corvane
