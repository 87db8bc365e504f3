/*
 * Keeps the Event rows of a file folder in step with the regular files of one directory. A run
 * resolves the folder's path below the root, lists the directory into a map keyed by lower-cased
 * name, then walks the existing rows against that map. The Seen flag carries the result from the
 * row loop to the closing loop, which adds a row for each file still unseen. Both the listing and
 * the rows must be read before the first change, because a failed read would otherwise look like
 * removed or new files.
 */
#include "groupware/store/GWFileFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <map>
#include <vector>

#include "core/LogUnit.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/OSLayer.h"
#include "platform/os/TimeZone.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

void LogFileFolderError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", "GroupWare Server " + text, 1);
}

// The parts of Path below Root (Root ends with "/"): a relative path is
// taken below Root, an absolute one must begin with it. False when Path
// leaves Root.
bool SplitBelowRoot(std::string_view root, std::string_view path, std::vector<std::string>& parts) {
    parts.clear();
    if (path.find('\\') != std::string_view::npos) return false;
    std::string_view relative = path;
    if (!path.empty() && path[0] == '/') {
        // With a root of /srv/files/, the path /srv/files is the root itself and yields no parts.
        // The comparison below includes the trailing slash, so /srv/files2/a does not pass as a
        // path below it.
        const std::string_view bare = root.substr(0, root.size() - 1);
        if (path == bare) return true;
        if (path.substr(0, root.size()) != root) return false;
        relative = path.substr(root.size());
    }
    return SplitConfinedParts(relative, parts);
}

std::string JoinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p + "/";
    return out;
}

// The regular files of Folder by lower-cased name (of two names that
// differ only in case the one listed last); links and sub-directories are
// left out. False when Folder cannot be listed.
bool ListDirectoryFiles(const TConfinedFolder& folder,
                        std::map<std::string, TSyncFileInfo>& files) {
    return ConfinedList(folder, [&](const std::string& name, const struct stat& st) {
        if (!S_ISREG(st.st_mode)) return;
        TSyncFileInfo info;
        info.Name = name;
        info.Size = static_cast<std::int64_t>(st.st_size);
        const std::int32_t mtime = static_cast<std::int32_t>(st.st_mtime);
        // The offset is in minutes and the sum is made in 64 bits: 1700050000 with an offset of 60
        // gives 1700053600.
        const std::int64_t local =
            static_cast<std::int64_t>(mtime) + 60LL * GetUnixTimeUTCOffset(mtime);
        info.Time = static_cast<std::int32_t>(local);
        files[LowerCase(name)] = std::move(info);
    });
}

}  // namespace

std::string FileFolderDirectory(std::string_view folderParams) {
    const std::string path = GetOrSetUrlParam("path", folderParams, '&', false, {}, true);
    if (path.empty()) return {};
    const std::string root = GWFileFoldersPath();
    std::vector<std::string> parts;
    if (!SplitBelowRoot(root, path, parts)) return {};
    const std::string relative = JoinParts(parts);
    // Opened here only to prove that the parts exist as folders; the caller gets text, and
    // OpenFileFolderDirectory walks from the root again when the directory is used.
    if (!OpenConfinedFolder(root, relative).IsOpen()) return {};
    return root + relative;
}

TConfinedFolder OpenFileFolderDirectory(std::string_view dir) {
    const std::string root = GWFileFoldersPath();
    std::vector<std::string> parts;
    // Empty text is what FileFolderDirectory returns on failure. It is turned away here, as is a
    // relative path, because SplitBelowRoot would take either as relative to the root.
    if (dir.empty() || dir[0] != '/' || !SplitBelowRoot(root, dir, parts)) return {};
    return OpenConfinedFolder(root, JoinParts(parts));
}

void SaveFileRow(TGWSessionObject& session, std::int32_t index, const TSyncFileInfo& fileInfo,
                 const std::string& eventID) {
    if (!IsValidEntryIndex(session, index)) return;
    const std::string name = URLEncode(fileInfo.Name);
    // The local date and minute of the modification; the date is read at
    // noon of its day (Unix seconds 0 stand for no date).
    const std::int64_t seconds = fileInfo.Time;
    // The second modulo keeps the result in 0 to 86399 for times before 1970: -1 gives 86399, the
    // last second of the day before. 1700053600 gives 47200, so the day is read at 1700049600 and
    // the minute is 786.
    const std::int64_t intoDay = ((seconds % 86400) + 86400) % 86400;
    const std::int32_t day =
        DateToJulianDay(UnixTimeToDateTime(static_cast<std::int32_t>(seconds - intoDay + 43200)));
    const std::int64_t minutes = intoDay / 60;
    // The name is URL-encoded since an & or = in it would split the field list. EvnComplete and
    // Evn_Modified hold the two values SyncFileFolder compares on the next run.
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
    // A folder whose path leaves the file folders' root keeps its rows and
    // shows no file.
    const std::string dir = FileFolderDirectory(entry.FolderParams);
    std::map<std::string, TSyncFileInfo> files;
    if (dir.empty() || !ListDirectoryFiles(OpenFileFolderDirectory(dir), files)) {
        LogFileFolderError("file folder " + entry.FolderID + ": its path is no folder below " +
                           GWFileFoldersPath());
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
            // Lower-casing matches the keys ListDirectoryFiles builds. A title that differs from
            // the file's name in case alone still finds its file, and is corrected only when a
            // changed size or time makes the row be rewritten.
            const auto it = files.find(LowerCase(GetResultField(row, "EvnTitle", header)));
            if (it == files.end()) {
                // A renamed file reaches this point under its old name: that row is deleted and
                // the closing loop adds a new one.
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
        // An exception ends the loops but not the function, so tx.End() below is reached on this
        // path as well.
        LogFileFolderError("file folder " + entry.FolderID + ": " + e.what());
    }
    tx.End();
}

}  // namespace corvane
