#include "groupware/store/GWFileFolders.h"

#include <cerrno>
#include <exception>
#include <map>
#include <vector>

#include "core/LogUnit.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWConstants.h"
#include "groupware/store/GWTextFormats.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/OSLayer.h"
#include "platform/os/TimeZone.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

void LogFileFolderError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", "GroupWare Server " + text, 1);
}

// The files of Dir by lower-cased name (of two names that differ only in
// case the one listed last); false when Dir cannot be listed.
bool ListDirectoryFiles(const std::string& dir, std::map<std::string, TSyncFileInfo>& files) {
    TSearchRec rec;
    std::int32_t rc = FindFirst(dir + "*", faAnyFile, rec);
    // A directory that can be read lists "." at least.
    if (rc != 0) return false;
    for (; rc == 0; rc = FindNext(rec)) {
        if ((rec.Attr & faDirectory) != 0 || rec.Name == "." || rec.Name == "..") continue;
        TSyncFileInfo info;
        info.Name = rec.Name;
        info.Size = rec.Size;
        const std::int64_t local =
            static_cast<std::int64_t>(rec.Time) + 60LL * GetUnixTimeUTCOffset(rec.Time);
        info.Time = static_cast<std::int32_t>(local);
        files[LowerCase(rec.Name)] = std::move(info);
    }
    FindClose(rec);
    return rc == ENOENT;
}

}  // namespace

void SaveFileRow(TGWSessionObject& session, std::int32_t index, const TSyncFileInfo& fileInfo,
                 const std::string& eventID) {
    if (!IsValidEntryIndex(session, index)) return;
    const std::string name = URLEncode(fileInfo.Name);
    // The local date and minute of the modification; the date is read at
    // noon of its day (Unix seconds 0 stand for no date).
    const std::int64_t seconds = fileInfo.Time;
    const std::int64_t intoDay = ((seconds % 86400) + 86400) % 86400;
    const std::int32_t day =
        DateToJulianDay(UnixTimeToDateTime(static_cast<std::int32_t>(seconds - intoDay + 43200)));
    const std::int64_t minutes = intoDay / 60;
    const std::string fields = "EvnClass=" + URLEncode(GWConstant("EVENTCLASSFILE")) +
                               "&EvnShareType=" + URLEncode(GWConstant("EVENTPUBLIC")) +
                               "&EvnRID=" + name + "&EvnTitle=" + name + "&EvnLocation=" + name +
                               "&EvnComplete=" + std::to_string(fileInfo.Size) +
                               "&EvnStartDate=" + std::to_string(day) +
                               "&EvnStartTime=" + std::to_string(minutes) +
                               "&Evn_Modified=" + std::to_string(fileInfo.Time) + "&";
    GWSaveEvent(session.GroupSessions[index].EntrySessionID, fields, eventID, {}, {},
                std::to_string(fileInfo.Time));
}

void SyncFileFolder(TGWSessionObject& session, std::int32_t index) {
    if (!IsValidEntryIndex(session, index)) return;
    const TGroupSession entry = session.GroupSessions[index];
    if (entry.GroupType != gtFolder || !entry.FileFolder) return;
    const std::string path = GetOrSetUrlParam("path", entry.FolderParams, '&', false, {}, true);
    // Only a whole path names the directory the attachment store maps.
    if (path.empty() || path[0] != '/') {
        LogFileFolderError("file folder " + entry.FolderID + ": the path is not absolute");
        return;
    }
    const std::string dir = SetTrailingSlash(path);
    std::map<std::string, TSyncFileInfo> files;
    if (!ListDirectoryFiles(dir, files)) {
        LogFileFolderError("file folder " + entry.FolderID + ": cannot list " + dir);
        return;
    }
    std::string rows =
        GWGetEventList(entry.EntrySessionID, "EvnClass='" + GWConstant("EVENTCLASSFILE") + "'",
                       "EvnTitle, EvnComplete, Evn_Modified", {});
    THeaderIndexList header;
    // Without the rows every file would get a second row.
    if (!ReadResultHeader(rows, header)) {
        LogFileFolderError("file folder " + entry.FolderID + ": its rows cannot be read");
        return;
    }
    const std::string group = EscapeGWText(entry.GroupID);
    TGWTransaction tx(session);
    try {
        for (const std::string& row : SplitResultRows(rows)) {
            const std::string id = GetResultField(row, "EVN_ID", header);
            if (id.empty()) continue;
            const auto it = files.find(LowerCase(GetResultField(row, "EvnTitle", header)));
            if (it == files.end()) {
                const std::string sql = FormatGWStatement("DELETEEVENT", {EscapeGWText(id), group});
                if (!sql.empty()) ExecOrQueueSQL(session, sql, false);
                continue;
            }
            TSyncFileInfo& file = it->second;
            file.Seen = true;
            if (StrToNum64(GetResultField(row, "EvnComplete", header)) != file.Size ||
                StrToNum64(GetResultField(row, "Evn_Modified", header)) != file.Time)
                SaveFileRow(session, index, file, id);
        }
        for (auto& [key, file] : files)
            if (!file.Seen) SaveFileRow(session, index, file, {});
    } catch (const std::exception& e) {
        LogFileFolderError("file folder " + entry.FolderID + ": " + e.what());
    }
    tx.End();
}

}  // namespace corvane
