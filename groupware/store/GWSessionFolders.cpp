/*
 * Connects the folder code to one session: row writes, deletions and renames go through a writer
 * built from the session for that one call, so they share its statement queue, its transaction and
 * its last error. Folder lists take one of two routes: a group's own rows, with the default
 * folders checked, or another owner's rows, filtered by rights. The path helpers turn a virtual
 * folder id into an entry index plus the folder id below it, and back again.
 */
#include "groupware/store/GWSessionFolders.h"

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWFolderRights.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {}  // namespace

TGWFolderWriter SessionFolderWriter(TGWSessionObject& session) {
    TGWFolderWriter w;
    w.Administrator = session.Administrator || session.SuperUser;
    // The callbacks hold this plain pointer by value, so a copy of the writer still works on the
    // same session.
    TGWSessionObject* s = &session;
    w.Exec = [s](const std::string& sql) { return ExecOrQueueSQL(*s, sql, false); };
    w.Begin = [s] { GWBeginTransaction(*s); };
    w.End = [s] { return GWEndTransaction(*s, false); };
    w.SetLastError = [s](std::int32_t code) { s->LastError = code; };
    return w;
}

bool SaveFolderRow(TGWSessionObject& session, std::string_view groupID, std::string_view folderID,
                   std::string_view folderType, std::string_view fields, bool setDefault) {
    return SaveFolderRow(SessionFolderWriter(session), groupID, folderID, folderType, fields,
                         setDefault);
}

bool CreateDefaultFolders(TGWSessionObject& session, std::string_view groupID) {
    return CreateDefaultFolders(SessionFolderWriter(session), groupID);
}

bool DeleteFolderTree(TGWSessionObject& session, std::string_view groupID,
                      std::string_view folderID) {
    return DeleteFolderTree(SessionFolderWriter(session), groupID, folderID);
}

bool RenameFolderTree(TGWSessionObject& session, std::string_view groupID, std::string_view oldID,
                      std::string_view newID) {
    return RenameFolderTree(SessionFolderWriter(session), groupID, oldID, newID);
}

std::string GetFolderRows(TGWSessionObject& session, std::int32_t index, bool ownOnly,
                          std::string_view virtualFolderID, std::string_view fields) {
    if (!IsValidEntryIndex(session, index)) return {};
    const TGroupSession& entry = session.GroupSessions[index];
    if (!ownOnly) {
        bool refused = false;
        std::string_view list = TrimView(fields);
        // Callers pass further columns as ",FdrParam". One leading comma is dropped, so
        // AdaptSelectFields gets the bare list "FdrParam".
        if (!list.empty() && list[0] == ',') list.remove_prefix(1);
        // The statement text goes along with its "%1:s" placeholder taken out. A refused column
        // list ends the call with an empty string before any SQL runs.
        const std::string extra = AdaptSelectFields(
            list, StrReplace(GWConstant("FOLDERLISTRIGHT"), "%1:s", "", ReplaceAll), &refused);
        if (refused) return {};
        const std::string sql =
            FormatGWStatement("FOLDERLISTRIGHT", {EscapeGWText(entry.GroupID), extra});
        if (sql.empty()) return {};
        std::string rows = GWSelectToText(sql);
        if (!rows.empty()) FilterFolderRowsByRights(session, index, virtualFolderID, rows);
        return rows;
    }
    const TGWFolderWriter writer = SessionFolderWriter(session);
    // The checked flag goes in by address, so it stays in the session and later calls can see that
    // the check has been done. own tells the callee whether the group belongs to the login itself.
    const bool own = entry.GroupOwnerID == session.OwnerID;
    return GetOwnFolderRows(writer, entry.GroupID, fields, &session.DefaultFoldersChecked, own);
}

std::string GetSharedFolderRows(TGWSessionObject& session, std::string_view fields) {
    std::string out;
    // Entry 0 is left out whatever its type; only entries opened after it can add rows.
    for (std::size_t k = 1; k < session.GroupSessions.size(); ++k) {
        const TGroupSession& entry = session.GroupSessions[k];
        if (entry.GroupType != gtDefault || entry.VirtualFolderID.empty()) continue;
        // The copy keeps the view passed as virtualFolderID valid whatever GetFolderRows does to
        // the session's entries.
        const std::string virtualID = entry.VirtualFolderID;
        std::string rows =
            GetFolderRows(session, static_cast<std::int32_t>(k), false, virtualID, fields);
        const std::size_t lf = rows.find('\n');
        // Without a line feed there is not even a complete header line, which also covers the
        // empty string of a refused or failed query.
        if (lf == std::string::npos) continue;
        rows.erase(0, lf + 1);
        // The last line end is taken off and put back below, so a block ends in one CR LF whether
        // or not the result text had it: "a\r\nb\r\n" and "a\r\nb" both add "a\r\nb\r\n".
        if (rows.size() >= 2 && rows.compare(rows.size() - 2, 2, "\r\n") == 0)
            rows.resize(rows.size() - 2);
        if (rows.empty()) continue;
        out += rows;
        out += "\r\n";
    }
    return out;
}

std::int32_t FindVirtualFolderEntry(const TGWSessionObject& session, std::string& folderID) {
    if (folderID.empty()) return -1;
    for (std::size_t k = 0; k < session.GroupSessions.size(); ++k) {
        const TGroupSession& entry = session.GroupSessions[k];
        const std::string& v = entry.VirtualFolderID;
        // The id must be the virtual root itself or lie below it: the
        // root of "~ann@x.com" does not take "~ann@x.com.au\Events".
        if (entry.GroupType != gtDefault || v.empty() || folderID.size() < v.size() ||
            folderID.compare(0, v.size(), v) != 0 ||
            (folderID.size() > v.size() && folderID[v.size()] != '\\'))
            continue;
        std::string rest = folderID.substr(v.size());
        if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
        folderID = std::move(rest);
        return static_cast<std::int32_t>(k);
    }
    return -1;
}

std::string GetSessionFolderPath(const TGWSessionObject& session, std::int32_t index,
                                 std::string_view subFolder) {
    std::string base;
    // An index out of range is treated like a gtAll entry: base stays empty and subFolder comes
    // back as it is.
    if (IsValidEntryIndex(session, index) && session.GroupSessions[index].GroupType != gtAll)
        base = session.GroupSessions[index].VirtualFolderID;
    if (base.empty()) return std::string(subFolder);
    if (subFolder.empty()) return base;
    return base + "\\" + std::string(subFolder);
}

void ReadFolderInfo(TGWSessionObject& session, std::int32_t index, std::string_view row) {
    if (!IsValidEntryIndex(session, index)) return;
    TGroupSession& entry = session.GroupSessions[index];
    const TGWFolderInfo info = ParseFolderInfo(row);
    entry.FolderCreated = static_cast<std::uint32_t>(info.Created);
    // The row's flag counts for a gtFolder entry only if its parent is entry 0. With ParentIndex 2
    // the result is false even when the row says 1.
    entry.FolderDefault =
        info.IsDefault && !(entry.GroupType == gtFolder && entry.ParentIndex != 0);
    entry.FolderType = info.FolderType;
    entry.FolderParams = info.Params;
    entry.FileFolder = info.DiskSync;
}

}  // namespace corvane
