#include "groupware/store/GWAttachments.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/AtomicFile.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerURLs.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWFileFolders.h"
#include "groupware/store/GWSessionFolders.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "store/AccountStorage.h"

namespace corvane {

namespace {

constexpr std::string_view kLockPrefix = "LOCK";

bool HasHighByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

std::string WithSlash(std::string_view folder) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

std::string WithoutSlash(std::string_view folder) {
    std::string out(folder);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// A decimal field of 32 bits; 0 for anything else.
std::uint32_t ReadNumber(std::string_view text) {
    const std::string digits = Trim(text);
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const unsigned long long n = std::stoull(digits);
    return n > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(n);
}

std::vector<std::string> Split(std::string_view text, char delim) {
    std::vector<std::string> items;
    SplitToArray(text, delim, items, false);
    return items;
}

// Size changes of files below the mail folder (nothing elsewhere).
void NoteFileChange(const std::string& file, std::int64_t sizeDelta, std::int64_t countDelta) {
    if (sizeDelta != 0 || countDelta != 0) UpdateFileFolderSize(file, sizeDelta, countDelta);
}

// The lock of an item folder between the threads and processes that
// write it: an exclusive flock on a descriptor of the folder opened for
// this lock alone (descriptors opened apart exclude each other, also
// within one process, and nothing is kept once it is released). A folder
// removed (and made anew) while this one waited is locked again, so a
// holder always has the folder that its path names. With Create a missing
// folder is made; without it a missing folder stays unlocked (there is
// nothing to change).
class TItemFolderLock {
  public:
    TItemFolderLock(const std::string& folder, bool create) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int attempt = 0; attempt < 16; ++attempt) {
            if (create) EnsureFolder(folder);
            fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd_ < 0) {
                if (!create) return;
                continue;
            }
            if (!LockUntil(deadline)) {
                Release();
                return;
            }
            struct stat held {};
            struct stat named {};
            if (::fstat(fd_, &held) == 0 && ::stat(folder.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return;
            Release();
        }
    }
    ~TItemFolderLock() { Release(); }
    TItemFolderLock(const TItemFolderLock&) = delete;
    TItemFolderLock& operator=(const TItemFolderLock&) = delete;

    bool Locked() const { return fd_ >= 0; }

  private:
    bool LockUntil(std::chrono::steady_clock::time_point deadline) const {
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

// Moves the group folder Old below the attachments root to its place New
// in a mailbox, and adds what it held to the mailbox's size caches. The
// first writers of a group may all come here at once: one moves the folder
// (under the lock of the folder above New), the others then find it gone.
// What Old held is counted before it moves, so that what writers add to New
// meanwhile (they count it themselves) is not counted twice.
void MoveOldGroupFolder(const std::string& oldPart, const std::string& newPart) {
    const TItemFolderLock lock(GetParentFolder(newPart), true);
    if (!lock.Locked() || !FolderExists(oldPart)) return;
    std::int64_t size = 0;
    std::int64_t count = 0;
    GetFolderTotals(oldPart, size, count, true);
    if (!MoveFile(WithoutSlash(oldPart), WithoutSlash(newPart))) {
        if (!CopyFolderTree(oldPart, newPart, "", true, true)) return;
        DeleteFolder(oldPart, "", true);
    }
    NoteFileChange(WithoutSlash(newPart), size, count);
}

// The folder of the group's attachments, with its trailing "/".
std::string GroupAttachmentFolder(const TGWSessionObject& session, const TGroupSession& entry,
                                  const std::string& group) {
    const std::string oldPart = WithSlash(GWAttachmentsPath()) + group + "/";
    if (!GWConfig().CalendarAttachmentsMailboxPath) return oldPart;
    std::string mailbox;
    if (!session.OwnerID.empty() && entry.GroupOwnerID == session.OwnerID) {
        GetAccountFolder(session.Account, session.Email, mailbox);
    } else {
        const std::string owner = LookupGroupOwnerEmail(group);
        if (!owner.empty() && SameText(owner, session.Email) && !session.OwnerID.empty())
            GetAccountFolder(session.Account, session.Email, mailbox);
        else if (!owner.empty())
            GetAccountFolderByAddress(owner, mailbox);
    }
    if (mailbox.empty()) return oldPart;
    const std::string newPart = WithSlash(mailbox) + "~gw/attachments/" + group + "/";
    if (!FolderExists(newPart) && FolderExists(oldPart)) MoveOldGroupFolder(oldPart, newPart);
    return newPart;
}

bool ReadIndexFile(const std::string& folder, TAttachments& attachments) {
    attachments =
        ParseAttachmentIndex(LoadFileToString(folder + std::string(kAttachmentIndexName)));
    return !attachments.empty();
}

// Writes the index of Folder (its lock held); with no entry left the index
// and the folder go. False when the index could not be written.
bool WriteIndexFile(const std::string& folder, const TAttachments& attachments) {
    const std::string path = folder + std::string(kAttachmentIndexName);
    const std::string text = FormatAttachmentIndex(attachments);
    const std::int64_t old = GetFileSizeEx(path);
    if (text.empty()) {
        if (old >= 0 && RemoveFile(path)) NoteFileChange(path, -old, -1);
        DeleteMailFolder(folder);
        return true;
    }
    if (!ReplaceFileAtomic(path, text)) return false;
    NoteFileChange(path, static_cast<std::int64_t>(text.size()) - std::max<std::int64_t>(old, 0),
                   old < 0 ? 1 : 0);
    return true;
}

// The one entry of a file-folder item: its file, named after its title.
bool ReadFileFolderItem(std::string_view groupRef, std::string_view itemID,
                        TAttachments& attachments) {
    const std::vector<std::string> parts = Split(itemID, '?');
    if (parts.size() < 3) return false;
    const std::string sql = FormatGWStatement(
        "EVENTLIST",
        {", EvnTitle", EscapeGWText(parts[1]), "And EVN_ID = '" + EscapeGWText(parts[2]) + "'"});
    const std::string title = GWLookupValue(sql, "evntitle");
    if (title.empty() || !IsSafeAttachmentName(title)) return false;
    TAttachment a;
    a.AttName = title.substr(0, 255);
    a.AttDesc = a.AttName;
    a.AttType = GWConstant("ATTACHMENTFILE");
    // Only a regular file of the directory itself counts, never a link.
    struct stat st {};
    const bool present =
        ConfinedStat(OpenFileFolderDirectory(groupRef), title, st) && S_ISREG(st.st_mode);
    const std::int64_t size = present ? static_cast<std::int64_t>(st.st_size) : -1;
    a.AttSize = size < 0 ? 0xFFFFFFFFu
                         : static_cast<std::uint32_t>(std::min<std::int64_t>(size, 0xFFFFFFFFll));
    a.AttTime = size < 0 ? 0u : static_cast<std::uint32_t>(std::max<std::int64_t>(st.st_mtime, 0));
    attachments.push_back(std::move(a));
    return true;
}

// The name under which FileName is stored for the item.
std::string StoredNameFor(std::string_view itemID, std::string_view fileName) {
    return IsFileFolderItemRef(itemID) ? std::string(fileName) : StoredAttachmentName(fileName);
}

}  // namespace

bool IsSafeAttachmentName(std::string_view name) {
    if (!IsSafeFolderName(name)) return false;
    if (name.substr(0, kAttachmentIndexName.size()) == kAttachmentIndexName) return false;
    return name != kFolderSizeCacheName && name != kSubdirsCacheName;
}

std::string StoredAttachmentName(std::string_view name) {
    return HasHighByte(name) ? URLEncode(name) : std::string(name);
}

std::string FormatAttachmentIndex(const TAttachments& attachments) {
    std::string out;
    for (const TAttachment& a : attachments) {
        if (a.Deleted) continue;
        out += URLEncode(a.AttName) + ";" + URLEncode(a.AttType) + ";" + std::to_string(a.AttTime) +
               ";" + std::to_string(a.AttSize) + ";" + URLEncode(a.AttDesc) + ";" +
               URLEncode(a.AttParams) + ";\n";
    }
    return out;
}

TAttachments ParseAttachmentIndex(std::string_view text) {
    TAttachments list;
    for (const std::string& raw : Split(text, '\n')) {
        const std::string line = Trim(raw);
        if (line.empty()) continue;
        const std::vector<std::string> f = Split(line, ';');
        const auto field = [&](std::size_t k) { return k < f.size() ? f[k] : std::string(); };
        TAttachment a;
        a.AttName = URLDecode(field(0), true).substr(0, 255);
        a.AttType = URLDecode(field(1), true).substr(0, 63);
        a.AttTime = ReadNumber(field(2));
        a.AttSize = ReadNumber(field(3));
        a.AttDesc = URLDecode(field(4), true).substr(0, 255);
        a.AttParams = URLDecode(field(5), true).substr(0, 255);
        list.push_back(std::move(a));
    }
    return list;
}

std::int32_t FindAttachmentByName(std::string_view name, const TAttachments& attachments) {
    for (std::size_t k = 0; k < attachments.size(); ++k)
        if (attachments[k].AttName == name) return static_cast<std::int32_t>(k);
    return -1;
}

bool IsFileFolderItemRef(std::string_view itemID) {
    return itemID.size() >= 2 && itemID[0] == '?';
}

void MapFileFolderItem(const TGWSessionObject& session, std::int32_t index, std::string& groupRef,
                       std::string& itemID) {
    if (!IsValidEntryIndex(session, index)) return;
    const TGroupSession& entry = session.GroupSessions[index];
    if (entry.GroupType != gtFolder || !entry.FileFolder) return;
    itemID = "?" + groupRef + "?" + itemID;
    groupRef = FileFolderDirectory(entry.FolderParams);
}

std::string GetAttachmentFolder(TGWSessionObject& session, std::int32_t index,
                                std::string_view groupRef, std::string_view itemID) {
    if (!IsValidEntryIndex(session, index)) return {};
    if (IsFileFolderItemRef(itemID)) {
        // Only the entry of a file folder names its disk folder, and only
        // by the directory MapFileFolderItem gave, for its own group.
        const TGroupSession& entry = session.GroupSessions[index];
        const std::vector<std::string> parts = Split(itemID, '?');
        if (entry.GroupType != gtFolder || !entry.FileFolder || groupRef.empty() ||
            parts.size() < 3 || parts[1] != entry.GroupID ||
            groupRef != FileFolderDirectory(entry.FolderParams))
            return {};
        return std::string(groupRef);
    }
    const std::string group(groupRef);
    if (!IsSafeFolderName(group) || !IsSafeFolderName(itemID)) return {};
    TGroupSession& entry = session.GroupSessions[index];
    std::string part;
    if (group == entry.GroupID && !entry.AttachmentRoot.empty()) {
        part = entry.AttachmentRoot;
    } else {
        part = GroupAttachmentFolder(session, entry, group);
        if (group == entry.GroupID) {
            entry.AttachmentRoot = part;
            if (IsValidEntryIndex(session, entry.ParentIndex) &&
                session.GroupSessions[entry.ParentIndex].GroupID == group)
                session.GroupSessions[entry.ParentIndex].AttachmentRoot = part;
        }
    }
    return part + std::string(itemID) + "/";
}

bool AttachmentIndexExists(TGWSessionObject& session, std::int32_t index, std::string_view groupRef,
                           std::string_view itemID) {
    if (!IsValidEntryIndex(session, index)) return false;
    if (IsFileFolderItemRef(itemID)) return true;
    const std::string folder = GetAttachmentFolder(session, index, groupRef, itemID);
    return !folder.empty() && FileExists(folder + std::string(kAttachmentIndexName));
}

bool GWReadAttachmentIndex(TGWSessionObject& session, std::int32_t index, std::string_view groupRef,
                           std::string_view itemID, TAttachments& attachments) {
    attachments.clear();
    const std::string folder = GetAttachmentFolder(session, index, groupRef, itemID);
    if (folder.empty()) return false;
    if (IsFileFolderItemRef(itemID)) return ReadFileFolderItem(folder, itemID, attachments);
    return ReadIndexFile(folder, attachments);
}

std::string GetAttachmentListText(TGWSessionObject& session, std::int32_t index,
                                  std::string_view groupRef, std::string_view itemID,
                                  std::string_view nameFilter) {
    if (!IsValidEntryIndex(session, index)) return {};
    TAttachments list;
    GWReadAttachmentIndex(session, index, groupRef, itemID, list);
    std::string out = "AttName&AttType&AttTime&AttSize&AttDesc&AttParams&\r\n";
    for (const TAttachment& a : list) {
        if (!nameFilter.empty() && a.AttName != nameFilter) continue;
        out += URLEncode(a.AttName) + "&" + URLEncode(a.AttType) + "&" + std::to_string(a.AttTime) +
               "&" + std::to_string(a.AttSize) + "&" + URLEncode(a.AttDesc) + "&" +
               URLEncode(a.AttParams) + "&\r\n";
    }
    return out;
}

std::string ReadGWAttachmentFile(TGWSessionObject& session, std::int32_t index,
                                 std::string_view groupRef, std::string_view itemID,
                                 std::string_view fileName) {
    if (!IsSafeAttachmentName(fileName)) return {};
    const std::string folder = GetAttachmentFolder(session, index, groupRef, itemID);
    if (folder.empty()) return {};
    if (IsFileFolderItemRef(itemID)) {
        std::string data;
        ConfinedReadFile(OpenFileFolderDirectory(folder), fileName, data);
        return data;
    }
    return LoadFileToString(folder + std::string(fileName));
}

std::string GetAttachmentFilePath(TGWSessionObject& session, std::int32_t index,
                                  std::string_view groupRef, std::string_view itemID,
                                  std::string_view fileName) {
    const std::string name = StoredNameFor(itemID, fileName);
    if (!IsSafeAttachmentName(name)) return {};
    const std::string folder = GetAttachmentFolder(session, index, groupRef, itemID);
    if (folder.empty()) return {};
    return folder + name;
}

std::string GWAddAttachment(TGWSessionObject& session, std::int32_t index,
                            std::string_view groupRef, std::string_view itemID,
                            std::string_view content, std::string_view params) {
    TDBParamList values;
    ParseFieldList(params, values, true, false, true);
    std::string name = GetFieldListValue(values, "AttName");
    if (name.empty()) return {};
    const bool fileItem = IsFileFolderItemRef(itemID);
    const std::string desc = GetFieldListValue(values, "AttDesc");
    if (fileItem) {
        if (!desc.empty()) name = desc;
    } else {
        name = StoredAttachmentName(name);
    }
    if (!IsSafeAttachmentName(name)) return {};
    const std::string folder = GetAttachmentFolder(session, index, groupRef, itemID);
    if (folder.empty()) return {};
    // A file folder's directory exists (it was checked); nothing is made
    // by its path.
    TItemFolderLock lock(folder, !fileItem);
    if (!lock.Locked()) return {};
    if (fileItem)
        return ConfinedWriteFile(OpenFileFolderDirectory(folder), name, content) ? name
                                                                                 : std::string();
    const std::string file = folder + name;
    const std::int64_t old = GetFileSizeEx(file);
    if (!ReplaceFileAtomic(file, content)) return {};
    NoteFileChange(file, static_cast<std::int64_t>(content.size()) - std::max<std::int64_t>(old, 0),
                   old < 0 ? 1 : 0);
    TAttachments list;
    ReadIndexFile(folder, list);
    std::int32_t at = FindAttachmentByName(name, list);
    if (at < 0) {
        list.emplace_back();
        at = static_cast<std::int32_t>(list.size() - 1);
    }
    TAttachment& a = list[at];
    a.AttName = name;
    a.AttType = GetFieldListValue(values, "AttType").substr(0, 63);
    a.AttTime = ReadNumber(GetFieldListValue(values, "AttTime"));
    a.AttSize = ReadNumber(GetFieldListValue(values, "AttSize"));
    a.AttDesc = desc.substr(0, 255);
    a.AttParams = GetFieldListValue(values, "AttParams").substr(0, 255);
    if (!WriteIndexFile(folder, list)) return {};
    return name;
}

bool GWDeleteAttachments(TGWSessionObject& session, std::int32_t index, std::string_view groupRef,
                         std::string_view itemID, std::string_view name,
                         std::string_view nameList) {
    const std::string folder = GetAttachmentFolder(session, index, groupRef, itemID);
    if (folder.empty()) return false;
    const bool fileItem = IsFileFolderItemRef(itemID);
    TItemFolderLock lock(folder, false);
    if (!lock.Locked()) return false;
    TAttachments list;
    if (fileItem)
        ReadFileFolderItem(folder, itemID, list);
    else
        ReadIndexFile(folder, list);
    const std::string keep = nameList.empty() ? std::string() : ";" + std::string(nameList) + ";";
    bool matched = false;
    for (TAttachment& a : list) {
        if (!name.empty() && a.AttName != name) continue;
        matched = true;
        if (!keep.empty() && keep.find(";" + a.AttName + ";") != std::string::npos) continue;
        a.Deleted = true;
        // A name read back from the index that could leave the folder is
        // dropped from the index, and nothing outside is touched.
        if (!IsSafeAttachmentName(a.AttName)) continue;
        if (fileItem) {
            ConfinedRemoveFile(OpenFileFolderDirectory(folder), a.AttName);
            continue;
        }
        const std::string file = folder + a.AttName;
        const std::int64_t size = GetFileSizeEx(file);
        if (size >= 0 && RemoveFile(file)) NoteFileChange(file, -size, -1);
    }
    if (!fileItem) WriteIndexFile(folder, list);
    return matched;
}

void DeleteItemAttachments(TGWSessionObject& session, std::int32_t index, std::string groupRef,
                           std::string itemID) {
    MapFileFolderItem(session, index, groupRef, itemID);
    if (AttachmentIndexExists(session, index, groupRef, itemID))
        GWDeleteAttachments(session, index, groupRef, itemID, {}, {});
}

std::string GetAttachmentWebDAVURL(std::string_view account, std::string_view folderPath,
                                   std::string_view itemID, std::string_view fileName) {
    return GetUrlRoot(GWConfig().CalendarWebDAVURL) + "/webdav/attachments/" + URLEncode(account) +
           "/" + URLEncode(StrReplace(folderPath, "\\", "/", ReplaceAll)) + "/" +
           URLEncode(itemID) + "/" + URLEncode(fileName);
}

std::string ResolveAttachmentPath(TGWSessionObject& session, std::int32_t index,
                                  std::string groupRef, std::string itemID,
                                  std::string_view fileName, std::string_view options,
                                  bool localCaller) {
    if (!IsValidEntryIndex(session, index)) return {};
    const std::string mode = UpperCase(Trim(std::string(options.substr(0, options.find(';')))));
    const TGroupSession& entry = session.GroupSessions[index];
    const std::string url = GetAttachmentWebDAVURL(
        session.Email, GetSessionFolderPath(session, entry.ParentIndex, entry.FolderID), itemID,
        fileName);
    if (mode == "URL") return url;
    if (!mode.empty() && mode != "LOCK" && mode != "UNLOCK") return {};
    MapFileFolderItem(session, index, groupRef, itemID);
    const std::string relative = GetAttachmentFilePath(session, index, groupRef, itemID, fileName);
    if (relative.empty()) return {};
    const std::string path = ResolvePath(relative, InstallFolder(), true);
    // Server paths go only to callers on this machine.
    const std::string shown = localCaller ? path : url;
    if (mode.empty()) return shown;
    const std::int64_t size = GetFileSizeEx(path);
    if (size < 0 || IsFileFolderItemRef(itemID)) return shown;
    const std::string key = std::string(kLockPrefix) + URLEncode(path);
    const int at = session.LockedFiles.IndexOfName(key);
    if (mode == "LOCK") {
        if (at >= 0) session.LockedFiles.Delete(at);
        session.LockedFiles.Add(key + "=" + std::to_string(size));
        return shown;
    }
    if (at < 0) return {};
    const std::int64_t locked = StrToNum64(session.LockedFiles.ValueFromIndex(at));
    session.LockedFiles.Delete(at);
    NoteFileChange(path, size - locked, 0);
    return "1";
}

}  // namespace corvane
