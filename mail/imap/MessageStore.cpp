#include "mail/imap/MessageStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "mail/imap/MailboxLocks.h"
#include "mail/imap/MessageFiles.h"
#include "mail/imap/MessageFlags.h"
#include "platform/containers/HashTable.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::atomic<TMessageStoreWriteProc> writeProc{nullptr};
std::atomic<std::uint64_t> viewEpochs{0};
std::atomic<std::uint64_t> indexCopyIds{0};

void LogStore(std::string_view text) {
    WriteLog(0, ltError, "SYSTEM", text, 1);
}

void LogStorageProblem(std::string_view path) {
    LogStore("IMAP I/O Problem: " + std::string(path) + " is not accessible.");
}

std::int32_t UnixNow() {
    return static_cast<std::int32_t>(std::time(nullptr));
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string MailRoot() {
    return SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str());
}

// Reads a whole small file; false when it cannot be opened or read.
bool ReadSmallFile(const std::string& path, std::string& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    data.clear();
    char block[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0) {
            data.append(block, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

bool WriteWhole(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Eight characters read as hexadecimal, digit by digit: a character that
// is no hexadecimal digit counts as 0; a shorter slice uses what is there.
std::uint32_t HexSlice(std::string_view text, std::size_t from) {
    std::uint32_t value = 0;
    for (std::size_t i = from; i < text.size() && i < from + 8; ++i) {
        const char c = text[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        value = value * 16 + digit;
    }
    return value;
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// A decimal field of the index: a signed or unsigned 32-bit number (an
// unsigned UID above 2^31 written by SaveIndex reads back as itself), 0
// for anything else.
std::uint32_t DecimalField(std::string_view text) {
    const std::string_view field = TrimView(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
    if (i == field.size()) return 0;
    std::uint64_t value = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(field[i] - '0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    if (negative) {
        if (value > 0x80000000ull) return 0;
        return static_cast<std::uint32_t>(-static_cast<std::int64_t>(value));
    }
    return static_cast<std::uint32_t>(value);
}

// The flags after the first '-' of a message file name; false when the
// name has no '-'.
bool FlagsFromName(std::string_view name, std::uint32_t& flags) {
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return false;
    flags = HexSlice(name, dash + 1);
    return true;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// One line of imapindex.dat ("key,UID,flags", its line end taken off):
// false for a blank line. The last two fields are the numbers, so a key
// that holds a ',' stays whole.
bool ParseIndexLine(std::string_view line, std::string_view& key, std::uint32_t& uid,
                    std::uint32_t& flags) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (TrimView(line).empty()) return false;
    std::string_view keyText = line, uidText, flagsText;
    const std::size_t last = line.rfind(',');
    if (last != std::string_view::npos) {
        const std::size_t before = line.rfind(',', last == 0 ? 0 : last - 1);
        if (before != std::string_view::npos && before < last) {
            keyText = line.substr(0, before);
            uidText = line.substr(before + 1, last - before - 1);
            flagsText = line.substr(last + 1);
        } else {
            keyText = line.substr(0, last);
            uidText = line.substr(last + 1);
        }
    }
    key = TrimView(keyText);
    uid = DecimalField(uidText);
    flags = DecimalField(flagsText);
    return true;
}

// The index line of an item, as SaveIndex writes it.
void AppendIndexLine(std::string& data, const TMessageStoreItem& item) {
    char number[16];
    const auto decimal = [&](std::uint32_t value) {
        const auto end = std::to_chars(number, number + sizeof number, value).ptr;
        data.append(number, static_cast<std::size_t>(end - number));
    };
    data += item.Key;
    data += ',';
    decimal(item.UID);
    data += ',';
    decimal(item.Flags);
    data += "\r\n";
}

std::uint64_t MixWord(std::uint64_t h, std::uint64_t word) {
    h ^= word * 0x87C37B91114253D5ull;
    h = (h << 27) | (h >> 37);
    return h * 0x4CF5AD432745937Full + 0x52DCE729;
}

// The digest of index lines, extended by one line's key, UID and flags.
// The line's own hash does not depend on the digest so far, so the lines
// of a long index are hashed side by side.
std::uint64_t DigestStep(std::uint64_t digest, std::string_view key, std::uint32_t uid,
                         std::uint32_t flags) {
    std::uint64_t h = (static_cast<std::uint64_t>(uid) << 32 | flags) ^ (key.size() << 56);
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, key.data() + i, 8);
        h = MixWord(h, word);
    }
    std::uint64_t rest = 0;
    if (i < key.size()) std::memcpy(&rest, key.data() + i, key.size() - i);
    h = MixWord(h, rest);
    return (digest << 7 | digest >> 57) * 0x100000001B3ull + h;
}

// The part of a file's data that is complete lines: up to its last LF.
std::size_t CompleteLines(std::string_view data) {
    const std::size_t lf = data.rfind('\n');
    return lf == std::string_view::npos ? 0 : lf + 1;
}

}  // namespace

void SetMessageStoreWriteProc(TMessageStoreWriteProc proc) {
    writeProc.store(proc);
}

// ---------------------------------------------------------------------------
// TMessageStoreItem

TMessageStoreItem::TMessageStoreItem(TMessageStoreObject& owner, std::string_view key)
    : Owner(&owner), Key(key) {
    owner.keyIndex_->Put(Key, this);
}

TMessageStoreItem::~TMessageStoreItem() {
    tStringHash& index = *Owner->keyIndex_;
    if (index.Get(Key) == this) index.Remove(Key, false);
}

void TMessageStoreItem::SetFlags(std::uint32_t value) {
    if ((Flags ^ value) & kFlagRecent) Owner->recentValid_ = false;
    Flags = value;
    if (!MailServer().C_System_Services_IMAP_FileNameFlags || Owner->IsGroupware) return;
    // The file as it is named now (another session may have renamed it).
    if (Owner->MessageFilePath(*this).empty()) return;
    const std::string oldName = FileName;
    const std::string newName =
        TMessageStoreObject::GetMessageKey(oldName) + "-" + Hex8(value) + ".imap";
    if (newName == oldName) return;
    // A failed rename keeps the old name; a reader finds the file by its
    // key either way.
    if (MoveFile(Owner->Path + oldName, Owner->Path + newName)) FileName = newName;
}

// ---------------------------------------------------------------------------
// TMessageStoreObject

TMessageStoreObject::TMessageStoreObject() : keyIndex_(std::make_unique<tStringHash>(true, 10)) {}

TMessageStoreObject::~TMessageStoreObject() {
    AcquireMailboxLock(false);
    ClearItems();
}

std::string TMessageStoreObject::GetMessageKey(std::string_view fileName) {
    std::size_t end = fileName.find('-');
    if (end == std::string_view::npos) end = fileName.find('.');
    return std::string(fileName.substr(0, end));
}

TMessageStoreItem* TMessageStoreObject::FindItemByKey(std::string_view name, bool nameIsKey) const {
    if (Items.empty()) return nullptr;
    if (nameIsKey) return static_cast<TMessageStoreItem*>(keyIndex_->Get(name));
    return static_cast<TMessageStoreItem*>(keyIndex_->Get(GetMessageKey(name)));
}

TMessageStoreItem* TMessageStoreObject::FindItemByUID(std::uint32_t uid) const {
    for (const auto& item : Items)
        if (item->UID == uid) return item.get();
    return nullptr;
}

TMessageStoreItem* TMessageStoreObject::FindItemByFileName(std::string_view fileName) const {
    for (const auto& item : Items)
        if (item->FileName == fileName) return item.get();
    return nullptr;
}

std::string TMessageStoreObject::MessageFilePath(TMessageStoreItem& item) {
    if (IsGroupware) return {};
    if (!item.FileName.empty() && FileExists(Path + item.FileName)) return Path + item.FileName;
    DIR* dir = ::opendir(Path.c_str());
    if (!dir) return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!EndsWith(name, ".imap") || GetMessageKey(name) != item.Key) continue;
        found = name;
        break;
    }
    ::closedir(dir);
    if (found.empty()) return {};
    item.FileName = found;
    return Path + found;
}

void TMessageStoreObject::ClearItems() {
    copyId_ = 0;
    recentValid_ = false;
    DropKeptItems();
    keyIndex_->Clear();
    Items.clear();
}

void TMessageStoreObject::DropKeptItems() {
    // The kept items are in no index of this store's: their destructors
    // leave the live key index alone.
    if (keptKeyIndex_) keptKeyIndex_->Clear();
    keptItems_.clear();
    keptPath_.clear();
}

// ---------------------------------------------------------------------------
// Locking

void TMessageStoreObject::AcquireMailboxLock(bool acquire) {
    if (acquire) {
        if (mailboxLock_) {
            if (lockPath_ == Path) return;
            AcquireMailboxLock(false);
        }
        lockPath_ = Path;
        mailboxLock_ = AcquireMailboxLockOf(Path);
        return;
    }
    while (lockDepth_ > 0) LeaveLock();
    if (mailboxLock_) ReleaseMailboxLockOf(lockPath_);
    mailboxLock_ = nullptr;
}

void TMessageStoreObject::EnterLock() {
    if (mailboxLock_) mailboxLock_->Enter();
    ++lockDepth_;
}

void TMessageStoreObject::LeaveLock() {
    if (lockDepth_ <= 0) return;
    --lockDepth_;
    if (lockDepth_ == 0) addingVouched_ = false;
    if (mailboxLock_) mailboxLock_->Leave();
}

bool TMessageStoreObject::IndexChanged() const {
    // Any file other than the one this store last loaded or wrote may hold
    // news: also one written in the same second as the last load, and one
    // whose time a server with a slower clock set.
    return !indexStamp_.SameFileState(FileStampOf(Path + std::string(kIMAPIndexFileName)));
}

void TMessageStoreObject::Lock(bool loadFlagsToo) {
    EnterLock();
    bool flagsRead = false;
    if (open_ && lockDepth_ == 1) {
        // Another session may have written since this store last looked:
        // build on what is on disk now (a store opened to add messages
        // holds only those and never needs the others).
        if (!addOnly_ && IndexChanged()) {
            IndexTime = UnixNow();
            LoadIndex(true);
        }
        if (!flagsStamp_.SameFileState(FileStampOf(Path + std::string(kIMAPFlagsFileName)))) {
            LoadFlags();
            flagsRead = true;
        }
    }
    if (loadFlagsToo && !flagsRead) LoadFlags();
}

void TMessageStoreObject::Unlock() {
    LeaveLock();
}

// ---------------------------------------------------------------------------
// The state files

bool TMessageStoreObject::WriteStateFile(const std::string& fileName, const std::string& data) {
    // The file's rename changes the directory. When nothing else changed it
    // since the last scan, the scan stays good for the directory as this
    // write leaves it: this process counts its changes of the folder's
    // files (and holds the folder's lock here), and writers outside touch
    // flagsext.dat after they add or remove a file.
    const bool vouched = Locked() && NothingChangedSinceScan(false);
    // The same holds for the view of the folder that the process keeps.
    const bool viewCurrent = Locked() && mailboxLock_ && (addingVouched_ || ViewCurrent(false));
    const TMessageStoreWriteProc proc = writeProc.load();
    const bool ok = ReplaceFileAtomicBy(
        fileName, [&](int fd) { return proc ? proc(fd, data) : WriteWhole(fd, data); });
    NoteMailFolderChange(Path);
    CarryScanOver(vouched, viewCurrent);
    return ok;
}

void TMessageStoreObject::CarryScanOver(bool vouched, bool viewCurrent) {
    if (vouched) {
        dirStamp_ = FileStampOf(Path);
        dirStampOwn_ = true;
        seenChanges_ = MailFolderChangeCount(Path);
    }
    if (mailboxLock_ && Locked()) {
        TMailboxLock::TFolderView& view = mailboxLock_->View;
        if (viewCurrent) {
            view.DirStamp = FileStampOf(Path);
            view.Changes = MailFolderChangeCount(Path);
            view.Own = true;
        } else {
            view.Epoch = 0;
        }
    }
}

bool TMessageStoreObject::LoadIndex(bool merge) {
    const std::string fileName = Path + std::string(kIMAPIndexFileName);
    if (!FileExists(fileName)) {
        indexKnown_ = false;
        if (!ForceDirectories(MailRoot())) {
            LogStorageProblem(fileName);
            return false;
        }
        return true;
    }
    std::string data;
    const TFileStamp stamp = FileStampOf(fileName);
    if (TakeIndexCopy(stamp, merge)) return true;
    copyId_ = 0;
    recentValid_ = false;
    if (!ReadSmallFile(fileName, data)) {
        indexKnown_ = false;
        LogStore("IMAP: Error during Loading Index " + fileName);
        return false;
    }
    if (merge && LoadAppendedLines(stamp, data)) return true;
    indexKnown_ = false;
    // A last line without its line end is one whose write was cut short:
    // what it holds was never complete.
    const std::size_t used = CompleteLines(data);
    if (used < data.size() && !TrimView(std::string_view(data).substr(used)).empty())
        LogStore("IMAP: Incomplete last line of the index left out " + fileName);
    // A merge lays the items out in the file's order (the order of their
    // UIDs), taking over the known ones by key; the items the file no longer
    // holds stay where their UIDs put them, marked Vanished, until the next
    // sweep tells the session.
    // Until the merge takes them over, the known items' Mark holds their
    // place in Previous (plus one).
    std::vector<std::unique_ptr<TMessageStoreItem>> previous;
    if (merge) {
        previous = std::move(Items);
        Items.clear();
        Items.reserve(previous.size());
        for (std::size_t i = 0; i < previous.size(); ++i)
            previous[i]->Mark = static_cast<std::int32_t>(i + 1);
    }
    std::uint64_t digest = 0;
    // The lines as the other stores of the process can take them.
    std::vector<TMailboxLock::TIndexCopy::TLine> lines;
    const bool publish = Locked() && mailboxLock_ && used == data.size();
    if (publish) lines.reserve(Items.size() + previous.size());
    try {
        TMessageStoreItem* prev = nullptr;
        std::size_t start = 0;
        while (start < used) {
            const std::size_t end = data.find('\n', start);
            const std::string_view line(data.data() + start, end - start);
            start = end + 1;
            std::string_view itemKey;
            std::uint32_t uid = 0, newFlags = 0;
            if (!ParseIndexLine(line, itemKey, uid, newFlags)) continue;
            digest = DigestStep(digest, itemKey, uid, newFlags);
            if (publish)
                lines.push_back({static_cast<std::uint32_t>(itemKey.data() - data.data()),
                                 static_cast<std::uint32_t>(itemKey.size()), uid, newFlags});
            TMessageStoreItem* item = nullptr;
            if (merge) {
                // A known key under another UID is another message that took
                // a freed file name: the known one has gone.
                auto* known = static_cast<TMessageStoreItem*>(keyIndex_->Get(itemKey));
                const std::size_t at =
                    known && known->Mark > 0 ? static_cast<std::size_t>(known->Mark - 1) : 0;
                if (known && known->Mark > 0 && at < previous.size() &&
                    previous[at].get() == known && known->UID == uid) {
                    if (newFlags != known->Flags) QueueFlagsLine(at + 1, newFlags);
                    Items.push_back(std::move(previous[at]));
                    item = Items.back().get();
                    item->Vanished = false;
                }
            }
            if (!item) {
                Items.push_back(std::make_unique<TMessageStoreItem>(*this, itemKey));
                item = Items.back().get();
                itemsUnscanned_ = true;  // no file known for it yet
            }
            item->UID = uid;
            item->Flags = newFlags;
            item->Mark = 0;
            if (prev && item->UID <= prev->UID) {
                NeedsRenumber = true;
                LogStore("IMAP: UID violation by an Item (" + std::to_string(item->UID) +
                         "<=" + std::to_string(prev->UID) + "), fixing " + fileName);
            }
            prev = item;
        }
    } catch (...) {
        LogStore("IMAP: Exception during Loading Index " + fileName);
        if (merge) {
            for (auto& old : previous)
                if (old) {
                    old->Mark = 0;
                    Items.push_back(std::move(old));
                }
            SortItemsByUID();
        }
        return false;
    }
    if (merge) {
        bool vanished = false;
        for (auto& old : previous) {
            if (!old) continue;
            old->Mark = 0;
            old->Vanished = true;
            Items.push_back(std::move(old));
            vanished = true;
            vanishedSeen_ = true;
        }
        if (vanished) SortItemsByUID();
    }
    indexStamp_ = stamp;
    indexKnown_ = true;
    indexBytes_ = used;
    indexData_.assign(data, 0, used);
    indexDigest_ = digest;
    if (publish) PublishIndex(std::move(lines), nullptr);
    return true;
}

void TMessageStoreObject::PublishIndex(std::vector<TMailboxLock::TIndexCopy::TLine> lines,
                                       const TFileStamp* before) {
    using TChange = TMailboxLock::TIndexCopy::TChange;
    TMailboxLock::TIndexCopy& copy = mailboxLock_->Index;
    // A write over the file the copy was: what changed, line by line.
    TChange change;
    const bool follows = before && copy.Valid && copy.Stamp.SameFileState(*before);
    if (follows) {
        change.From = copy.Id;
        const std::vector<TMailboxLock::TIndexCopy::TLine>& old = copy.Lines;
        change.Whole = old.size() > lines.size();
        for (std::size_t i = 0; i < old.size() && !change.Whole; ++i) {
            const auto& was = old[i];
            const auto& now = lines[i];
            if (was.UID != now.UID ||
                copy.Key(was) != std::string_view(indexData_).substr(now.KeyAt, now.KeyLength)) {
                change.Whole = true;
            } else if (was.Flags != now.Flags) {
                change.Changed.push_back(static_cast<std::uint32_t>(i));
                // Beyond a quarter, a walk over all items costs no more.
                if (change.Changed.size() > old.size() / 4 + 16) change.Whole = true;
            }
        }
        if (change.Whole) change.Changed.clear();
    }
    if (!follows) copy.Changes.clear();
    copy.Valid = false;
    copy.Id = ++indexCopyIds;
    copyId_ = 0;
    if (follows) {
        change.To = copy.Id;
        constexpr std::size_t kKeptChanges = 16;
        if (copy.Changes.size() >= kKeptChanges) copy.Changes.erase(copy.Changes.begin());
        copy.Changes.push_back(std::move(change));
    }
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].UID <= lines[i - 1].UID) {
            copy.Changes.clear();
            return;
        }
    copy.Stamp = indexStamp_;
    copy.Text = indexData_;
    copy.Lines = std::move(lines);
    copy.Digest = indexDigest_;
    copy.Valid = true;
    NoteCopyMatched(copy);
}

bool TMessageStoreObject::FindAddedFile(TMessageStoreItem& item) {
    // The file of an added message is named by its key: found there, no
    // scan needs to look for it.
    struct stat st {};
    const std::string name = item.Key + ".imap";
    if (IsGroupware || ::stat((Path + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= 0)
        return false;
    item.FileName = name;
    item.FileSize = static_cast<std::uint32_t>(st.st_size);
    item.FileTime = static_cast<std::int32_t>(st.st_mtime);
    return true;
}

bool TMessageStoreObject::TakeIndexCopy(const TFileStamp& stamp, bool merge) {
    if (addOnly_ || !Locked() || !mailboxLock_) return false;
    const TMailboxLock::TIndexCopy& copy = mailboxLock_->Index;
    if (!copy.Valid || !copy.Stamp.SameFileState(stamp)) return false;
    using TLine = TMailboxLock::TIndexCopy::TLine;
    const std::vector<TLine>& lines = copy.Lines;
    if (!merge && !Items.empty()) return false;
    // A merge walks the items (in UID order) beside the lines: a line of a
    // known item gives its flags, an item without a line has vanished, and
    // lines past the last item are added messages. Anything else (a line
    // between the items, a UID under another key, items out of order) is
    // for the whole load to judge, with nothing changed here.
    std::size_t line = 0;
    std::vector<std::pair<std::size_t, const TLine*>> known;
    // Items that were the first lines of an earlier copy and are still as
    // they were then (in file-name flags mode the scan changes flags, so
    // they are not): only the lines the changes since name, and the lines
    // added since, are new to them.
    bool onlyAdded = merge && copyId_ != 0 && copyItems_ == Items.size() &&
                     copyLines_ <= lines.size() &&
                     !MailServer().C_System_Services_IMAP_FileNameFlags;
    std::vector<std::uint32_t> changed;
    const bool sameCopy = onlyAdded && copyId_ == copy.Id;
    if (onlyAdded && !sameCopy) {
        // The lines keep their places along the changes: the items must be
        // those lines exactly, no vanished one among them.
        std::uint64_t id = copyId_;
        onlyAdded = copyLines_ == copyItems_;
        for (const auto& step : copy.Changes) {
            if (!onlyAdded || step.From != id) continue;
            if (step.Whole) onlyAdded = false;
            changed.insert(changed.end(), step.Changed.begin(), step.Changed.end());
            id = step.To;
        }
        onlyAdded = onlyAdded && id == copy.Id;
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        for (const std::uint32_t at : changed)
            if (onlyAdded && at < copyLines_ && Items[at]->UID != lines[at].UID) onlyAdded = false;
    }
    if (onlyAdded) {
        line = copyLines_;
        if (line < lines.size() && !Items.empty() && lines[line].UID <= Items.back()->UID)
            return false;
    }
    if (merge) {
        if (!onlyAdded) known.reserve(Items.size());
        for (std::size_t i = 0; i < Items.size() && !onlyAdded; ++i) {
            const TMessageStoreItem& item = *Items[i];
            if (i > 0 && item.UID <= Items[i - 1]->UID) return false;
            // A line under an item's UID but no item's own.
            if (line < lines.size() && lines[line].UID < item.UID) return false;
            if (line < lines.size() && lines[line].UID == item.UID) {
                if (copy.Key(lines[line]) != item.Key) return false;
                known.emplace_back(i, &lines[line]);
                ++line;
            } else {
                known.emplace_back(i, nullptr);
            }
        }
        // The added messages' keys must be new, each once.
        for (std::size_t j = line; j < lines.size(); ++j)
            if (keyIndex_->Get(copy.Key(lines[j]))) return false;
        if (lines.size() - line > 1) {
            std::vector<std::string_view> keys;
            for (std::size_t j = line; j < lines.size(); ++j) keys.push_back(copy.Key(lines[j]));
            std::sort(keys.begin(), keys.end());
            if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return false;
        }
        // The \Recent count follows the changes it knows of.
        if (!onlyAdded || recentItems_ != Items.size()) recentValid_ = false;
        for (const std::uint32_t at : changed) {
            if (at >= copyLines_) break;
            TMessageStoreItem& item = *Items[at];
            if (lines[at].Flags != item.Flags) QueueFlagsLine(at + 1, lines[at].Flags);
            if ((lines[at].Flags ^ item.Flags) & kFlagRecent)
                RecentCount += (lines[at].Flags & kFlagRecent) ? 1 : -1;
            item.Flags = lines[at].Flags;
        }
        for (const auto& [at, from] : known) {
            TMessageStoreItem& item = *Items[at];
            if (!from) {
                if (!item.Vanished) vanishedSeen_ = true;
                item.Vanished = true;
                continue;
            }
            if (from->Flags != item.Flags) QueueFlagsLine(at + 1, from->Flags);
            item.Flags = from->Flags;
            item.Vanished = false;
        }
    }
    if (!merge) recentValid_ = false;
    Items.reserve(Items.size() + lines.size() - line);
    for (; line < lines.size(); ++line) {
        const TLine& from = lines[line];
        Items.push_back(std::make_unique<TMessageStoreItem>(*this, copy.Key(from)));
        TMessageStoreItem& item = *Items.back();
        item.UID = from.UID;
        item.Flags = from.Flags;
        if (from.Flags & kFlagRecent) ++RecentCount;
        item.Mark = 0;
        // A whole load finds the files by the scan that follows it.
        if (!merge || !FindAddedFile(item)) itemsUnscanned_ = true;
    }
    indexStamp_ = stamp;
    indexKnown_ = true;
    indexBytes_ = copy.Text.size();
    if (sameCopy)
        indexData_.append(copy.Text, indexData_.size(), std::string::npos);
    else
        indexData_ = copy.Text;
    indexDigest_ = copy.Digest;
    NoteCopyMatched(copy);
    recentItems_ = Items.size();
    return true;
}

bool TMessageStoreObject::LoadAppendedLines(const TFileStamp& stamp, const std::string& data) {
    if (!indexKnown_ || addOnly_ || indexBytes_ == 0 || data.size() < indexBytes_) return false;
    const std::string fileName = Path + std::string(kIMAPIndexFileName);
    // The file must begin with exactly the lines read or written here, and
    // the items must still be what they gave.
    if (indexData_.size() != indexBytes_ ||
        std::string_view(data).substr(0, indexBytes_) != indexData_ ||
        ItemsDigest(Items.size()) != indexDigest_)
        return false;
    const std::size_t used = std::max<std::size_t>(indexBytes_, CompleteLines(data));
    struct TLine {
        std::string_view Key;
        std::uint32_t UID, Flags;
    };
    std::vector<TLine> lines;
    std::uint32_t above = Items.empty() ? 0 : Items.back()->UID;
    for (std::size_t start = indexBytes_; start < used;) {
        const std::size_t end = data.find('\n', start);
        TLine line{};
        const bool filled = ParseIndexLine(std::string_view(data).substr(start, end - start),
                                           line.Key, line.UID, line.Flags);
        start = end + 1;
        if (!filled) continue;
        // A line of a message already known, or out of UID order, is for
        // the whole load to judge.
        if (line.UID <= above || keyIndex_->Get(line.Key)) return false;
        for (const TLine& earlier : lines)
            if (earlier.Key == line.Key) return false;
        above = line.UID;
        lines.push_back(line);
    }
    if (used < data.size() && !TrimView(std::string_view(data).substr(used)).empty())
        LogStore("IMAP: Incomplete last line of the index left out " + fileName);
    if (!lines.empty()) recentValid_ = false;
    for (const TLine& line : lines) {
        Items.push_back(std::make_unique<TMessageStoreItem>(*this, line.Key));
        TMessageStoreItem& item = *Items.back();
        item.UID = line.UID;
        item.Flags = line.Flags;
        item.Mark = 0;
        indexDigest_ = DigestStep(indexDigest_, line.Key, line.UID, line.Flags);
        if (!FindAddedFile(item)) itemsUnscanned_ = true;  // no file known for it yet
    }
    indexData_.append(data, indexBytes_, used - indexBytes_);
    indexBytes_ = used;
    indexStamp_ = stamp;
    return true;
}

std::uint64_t TMessageStoreObject::ItemsDigest(std::size_t end) const {
    std::uint64_t digest = 0;
    for (std::size_t i = 0; i < end && i < Items.size(); ++i) {
        const TMessageStoreItem& item = *Items[i];
        if (!item.Vanished) digest = DigestStep(digest, item.Key, item.UID, item.Flags);
    }
    return digest;
}

std::uint32_t TMessageStoreObject::NextUID() {
    if (!Items.empty() && Items.back()->UID > LastUID) LastUID = Items.back()->UID;
    return ++LastUID;
}

void TMessageStoreObject::SortItemsByUID() {
    copyId_ = 0;
    std::stable_sort(Items.begin(), Items.end(),
                     [](const auto& a, const auto& b) { return a->UID < b->UID; });
}

bool TMessageStoreObject::SaveIndex() {
    const std::string fileName = Path + std::string(kIMAPIndexFileName);
    if (addOnly_) {
        // The items are only the added messages: written as the whole index
        // they would drop all others.
        LogStore("IMAP: Error during save of index " + fileName);
        return false;
    }
    // A line that leaves the index may hold the highest UID handed out,
    // which flags.dat must then keep: it never goes back.
    if (LastUID > flagsLastUID_) SaveFlags();
    std::string data;
    data.reserve(Items.size() * 40);
    std::uint64_t digest = 0;
    const bool publish = Locked() && mailboxLock_;
    std::vector<TMailboxLock::TIndexCopy::TLine> lines;
    if (publish) lines.reserve(Items.size());
    for (const auto& item : Items) {
        // What another session removed stays removed.
        if (item->Vanished) continue;
        if (publish)
            lines.push_back({static_cast<std::uint32_t>(data.size()),
                             static_cast<std::uint32_t>(item->Key.size()), item->UID, item->Flags});
        AppendIndexLine(data, *item);
        digest = DigestStep(digest, item->Key, item->UID, item->Flags);
    }
    // The file as it is before this write: the copy's changes lead from it.
    const TFileStamp before = publish ? FileStampOf(fileName) : TFileStamp{};
    const bool ok = WriteStateFile(fileName, data);
    if (ok) {
        indexStamp_ = FileStampOf(fileName);
        indexKnown_ = true;
        indexBytes_ = data.size();
        indexData_ = std::move(data);
        indexDigest_ = digest;
        if (publish) PublishIndex(std::move(lines), &before);
    } else {
        // The items now differ from every copy of the file.
        indexKnown_ = false;
        copyId_ = 0;
        LogStore("IMAP: Error during save of index " + fileName);
    }
    IndexTime = UnixNow();
    return ok;
}

bool TMessageStoreObject::AppendIndexLines(std::size_t first) {
    const std::string fileName = Path + std::string(kIMAPIndexFileName);
    std::string data;
    std::uint64_t digest = indexDigest_;
    for (std::size_t i = first; i < Items.size(); ++i) {
        const TMessageStoreItem& item = *Items[i];
        if (item.Vanished) continue;
        AppendIndexLine(data, item);
        digest = DigestStep(digest, item.Key, item.UID, item.Flags);
    }
    if (data.empty()) return true;
    // The lines of the process's copy grow with the file when the copy was
    // the file until now.
    TMailboxLock::TIndexCopy* copy = Locked() && mailboxLock_ && mailboxLock_->Index.Valid &&
                                             mailboxLock_->Index.Stamp.SameFileState(indexStamp_)
                                         ? &mailboxLock_->Index
                                         : nullptr;
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == indexBytes_;
    if (ok) {
        const TMessageStoreWriteProc proc = writeProc.load();
        ok = (proc ? proc(fd, data) : WriteWhole(fd, data)) && ::fdatasync(fd) == 0;
        // A part of the lines must not stay: the next line would continue
        // it. Taking it back again leaves the file as it was.
        if (!ok && ::ftruncate(fd, st.st_size) == 0) (void)::fdatasync(fd);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) return false;
    indexStamp_ = FileStampOf(fileName);
    if (copy) {
        std::uint32_t above = copy->Lines.empty() ? 0 : copy->Lines.back().UID;
        for (std::size_t i = first; i < Items.size() && copy; ++i) {
            const TMessageStoreItem& item = *Items[i];
            if (item.Vanished) continue;
            if (item.UID <= above) {
                copy->Valid = false;
                copy = nullptr;
                break;
            }
            above = item.UID;
            std::size_t at = copy->Text.size();
            AppendIndexLine(copy->Text, item);
            copy->Lines.push_back({static_cast<std::uint32_t>(at),
                                   static_cast<std::uint32_t>(item.Key.size()), item.UID,
                                   item.Flags});
            copy->Digest = DigestStep(copy->Digest, item.Key, item.UID, item.Flags);
        }
        if (copy) {
            copy->Stamp = indexStamp_;
            // Items that matched the copy before the lines still match it.
            if (!addOnly_ && copyId_ == copy->Id && copyItems_ == first &&
                copyLines_ + (Items.size() - first) == copy->Lines.size())
                NoteCopyMatched(*copy);
            else
                copyId_ = 0;
        }
    }
    indexData_ += data;
    indexBytes_ += data.size();
    indexDigest_ = digest;
    return true;
}

bool TMessageStoreObject::SaveAdded(std::size_t first) {
    const std::string fileName = Path + std::string(kIMAPIndexFileName);
    // The file must be the one loaded or written here, ending with a whole
    // line, and the items before First must be what it holds.
    const bool appendable = indexKnown_ && first <= Items.size() && indexBytes_ > 0 &&
                            static_cast<std::uint64_t>(indexStamp_.Size) == indexBytes_ &&
                            !IndexChanged() && (addOnly_ || ItemsDigest(first) == indexDigest_);
    if (!appendable && addOnly_) {
        // The file is not as the folder was opened: the whole index is
        // loaded after all, and the added messages follow it.
        std::vector<std::unique_ptr<TMessageStoreItem>> added = std::move(Items);
        Items.clear();
        keyIndex_->Clear();
        addOnly_ = false;
        indexKnown_ = false;
        const bool loaded = LoadIndex(false);
        for (auto& item : added) {
            // Above every UID the file holds now, too.
            if (!Items.empty() && item->UID <= Items.back()->UID) item->UID = NextUID();
            keyIndex_->Put(item->Key, item.get());
            Items.push_back(std::move(item));
        }
        if (!loaded) {
            IndexTime = UnixNow();
            LogStore("IMAP: Error during save of index " + fileName);
            return false;
        }
        return SaveAll();
    }
    if (!appendable) {
        addingVouched_ = false;
        return SaveAll();
    }
    // The appended lines carry the new UIDs: flags.dat stays as it is. The
    // lines name the added files, so the scans stay good over them as over
    // a state file's write.
    const bool vouched = Locked() && NothingChangedSinceScan(false);
    const bool viewCurrent = Locked() && mailboxLock_ && (addingVouched_ || ViewCurrent(false));
    const bool ok = AppendIndexLines(first);
    if (ok) CarryScanOver(vouched, viewCurrent);
    IndexTime = UnixNow();
    if (!ok) {
        indexKnown_ = false;
        copyId_ = 0;
        LogStore("IMAP: Error during save of index " + fileName);
    }
    addingVouched_ = false;
    return ok;
}

bool TMessageStoreObject::LoadFlags() {
    const std::string fileName = Path + std::string(kIMAPFlagsFileName);
    FolderFlags = 0;
    LastUID = 0;
    UIDValidity = 0;
    std::string error;
    std::string data;
    const bool existed = FileExists(fileName);
    // Taken before the read: a file replaced meanwhile is read again later.
    flagsStamp_ = FileStampOf(fileName);
    if (!ReadSmallFile(fileName, data)) {
        error = existed ? "IMAP: Error during Loading flags "
                        : "IMAP: Error during Loading Flags(File did not exist) ";
        error += fileName;
    } else {
        const std::size_t end1 = data.find('\n');
        std::string_view line1(data.data(), end1 == std::string::npos ? data.size() : end1);
        if (!line1.empty() && line1.back() == '\r') line1.remove_suffix(1);
        FolderFlags = HexSlice(line1, 0);
        LastUID = HexSlice(line1, 8);
        std::string_view line2;
        const bool hasLine2 = end1 != std::string::npos && end1 + 1 < data.size();
        if (hasLine2) {
            line2 = std::string_view(data).substr(end1 + 1);
            const std::size_t end2 = line2.find('\n');
            if (end2 != std::string_view::npos) line2 = line2.substr(0, end2);
            if (!line2.empty() && line2.back() == '\r') line2.remove_suffix(1);
        }
        UIDValidity = HexSlice(line2, 0) + 1;
    }
    if (UIDValidity == 0) {
        UIDValidity = static_cast<std::uint32_t>(UnixNow());
        SaveFlags();
    }
    // The index's lines carry the UIDs of added messages; flags.dat
    // follows before any line can leave the index (SaveIndex).
    flagsLastUID_ = LastUID;
    const std::string lastUID = std::to_string(LastUID);
    // The items are in UID order unless the index was found out of it.
    std::uint32_t highest = Items.empty() ? 0 : Items.back()->UID;
    if (NeedsRenumber)
        for (const auto& item : Items) highest = std::max(highest, item->UID);
    if (LastUID < highest) LastUID = highest;
    if (NeedsRenumber) {
        if (!error.empty()) LogStore(error);
        // An index out of UID order is renumbered only when this store
        // opens the folder and no other store of the process has it open:
        // a live session's UIDs never change under it.
        if (!open_ && MailboxLockReferences(Path) <= 1) {
            LogStore("IMAP: UID violation fixing (" + lastUID + "<" + std::to_string(highest) +
                     "), fixing " + fileName);
            RenumberUIDs();
        } else {
            LogStore("IMAP: UID violation left for the next open of the folder without sessions: " +
                     fileName);
            SortItemsByUID();
            NeedsRenumber = false;
        }
    }
    return true;
}

bool TMessageStoreObject::SaveFlags() {
    const std::string fileName = Path + std::string(kIMAPFlagsFileName);
    const std::string data =
        Hex8(FolderFlags) + Hex8(LastUID) + "\r\n" + Hex8(UIDValidity - 1) + "\r\n";
    const bool ok = WriteStateFile(fileName, data);
    if (!ok) LogStore("IMAP: Error during save of flags " + fileName);
    if (ok) {
        flagsStamp_ = FileStampOf(fileName);
        flagsLastUID_ = LastUID;
    }
    return ok;
}

bool TMessageStoreObject::SaveAll() {
    SaveFlags();
    return SaveIndex();
}

bool TMessageStoreObject::RenumberUIDs() {
    for (const auto& item : Items) item->UID = ++LastUID;
    SaveIndex();
    // A new UIDVALIDITY must differ from every one before it, also when
    // the folder is renumbered twice within one second.
    const std::uint32_t now = static_cast<std::uint32_t>(UnixNow());
    const std::uint32_t next = UIDValidity + 1;
    UIDValidity = next != 0 && next > now ? next : now;
    SaveFlags();
    NeedsRenumber = false;
    return true;
}

// ---------------------------------------------------------------------------
// Open and close

TMessageStoreItem& TMessageStoreObject::Visit(std::string_view key, bool& changed, bool& isNew) {
    TMessageStoreItem* item = FindItemByKey(key, true);
    isNew = item == nullptr;
    if (isNew) {
        const std::uint32_t uid = NextUID();
        Items.push_back(std::make_unique<TMessageStoreItem>(*this, key));
        item = Items.back().get();
        item->UID = uid;
        changed = true;
    }
    item->Mark = Generation;
    return *item;
}

bool TMessageStoreObject::NothingChangedSinceScan(bool settled) const {
    if (!dirStampTrusted_ || itemsUnscanned_ ||
        !extStamp_.SameFileState(FileStampOf(Path + std::string(kFlagsExtFileName))))
        return false;
    // The change count and flagsext.dat show the changes of every writer
    // that keeps to the rules, also within one tick of the directory's
    // clock. A stamp of the scan itself must have settled as well, so that
    // the directory's stamp shows any other change too.
    if (MailFolderChangeCount(Path) == seenChanges_) {
        const TFileStamp now = FileStampOf(Path);
        if (settled && !dirStampOwn_ ? dirStamp_.StillCurrent(now) : dirStamp_.SameFileState(now))
            return true;
    }
    // Other stores of the process may have changed the folder since, each
    // carrying the view of it over its own change.
    return ViewVouches(settled);
}

bool TMessageStoreObject::ViewCurrent(bool settled) const {
    if (!mailboxLock_) return false;
    const TMailboxLock::TFolderView& view = mailboxLock_->View;
    if (view.Epoch == 0 || view.Changes != MailFolderChangeCount(Path)) return false;
    const TFileStamp now = FileStampOf(Path);
    return settled && !view.Own ? view.DirStamp.StillCurrent(now)
                                : view.DirStamp.SameFileState(now);
}

bool TMessageStoreObject::ViewVouches(bool settled) const {
    return viewEpoch_ != 0 && Locked() && mailboxLock_ && mailboxLock_->View.Epoch == viewEpoch_ &&
           ViewCurrent(settled);
}

void TMessageStoreObject::BeginAdding() {
    addingVouched_ = Locked() && ViewCurrent(false);
}

bool TMessageStoreObject::ScanStillCurrent() const {
    return NothingChangedSinceScan(true);
}

void TMessageStoreObject::ScanFiles(bool& changed) {
    dirStampTrusted_ = false;
    // Taken before the listing: a change made while it runs gives the
    // directory (or flagsext.dat, or the write count) a later stamp, so
    // the next refresh scans again.
    const std::uint64_t changes = MailFolderChangeCount(Path);
    const TFileStamp ext = FileStampOf(Path + std::string(kFlagsExtFileName));
    const TFileStamp before = FileStampOf(Path);
    DIR* dir = ::opendir(Path.c_str());
    if (!dir) return;
    const bool nameFlags = MailServer().C_System_Services_IMAP_FileNameFlags;
    const int dirFd = ::dirfd(dir);
    bool sawReserved = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!EndsWith(name, ".imap") || entry->d_type == DT_DIR) continue;
        std::size_t keyEnd = name.find('-');
        if (keyEnd == std::string_view::npos) keyEnd = name.find('.');
        const std::string_view key = name.substr(0, keyEnd);
        TMessageStoreItem* known = FindItemByKey(key, true);
        // A message file keeps its content under its name: one the index
        // already holds under this very name needs no stat.
        if (known && known->FileName == name && entry->d_type == DT_REG) {
            known->Mark = Generation;
            std::uint32_t flags = 0;
            if (nameFlags && FlagsFromName(name, flags)) known->Flags = flags;
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        // An empty file is a name a writer has reserved and not yet filled:
        // indexing it would show clients an empty message for good.
        if (st.st_size == 0 && !known) {
            sawReserved = true;
            continue;
        }
        bool isNew = false;
        TMessageStoreItem& item = Visit(key, changed, isNew);
        std::uint32_t flags = 0;
        if (isNew) {
            if (FlagsFromName(name, flags)) item.Flags = flags;
            if (item.Flags == 0) item.Flags = kFlagRecent;
        } else if (nameFlags && FlagsFromName(name, flags)) {
            item.Flags = flags;
        }
        const auto size = static_cast<std::uint32_t>(st.st_size);
        const auto time = static_cast<std::int32_t>(st.st_mtime);
        if (item.FileSize != size) item.FileSize = size;
        if (item.FileTime != time) item.FileTime = time;
        if (item.FileName != name) item.FileName = name;
    }
    ::closedir(dir);
    itemsUnscanned_ = false;
    dirStamp_ = before;
    dirStampOwn_ = false;
    extStamp_ = ext;
    seenChanges_ = changes;
    // A reserved name is filled in place of the empty file without any
    // change of the directory; with shared storage another clock sets the
    // directory's times.
    dirStampTrusted_ = before.Exists && !sawReserved && !SharedStorageLocking();
    viewEpoch_ = 0;
    if (dirStampTrusted_ && mailboxLock_ && Locked()) {
        // The view of the process that shows the directory as this scan
        // found it, or a new one.
        TMailboxLock::TFolderView& view = mailboxLock_->View;
        if (view.Epoch == 0 || view.Changes != changes || !view.DirStamp.SameFileState(before)) {
            view.Epoch = ++viewEpochs;
            view.DirStamp = before;
            view.Changes = changes;
            view.Own = false;
        }
        viewEpoch_ = view.Epoch;
    }
}

bool TMessageStoreObject::ScanGroupware(const TMailboxInfo& info, std::uint32_t* gwStampOut,
                                        TGWLinkHandle* link, bool& changed) {
    TGWFolderItemArray items;
    std::uint32_t stamp = 0;
    const bool listed =
        link && GWFolderSeams().GetGWFolderItems.CallOr(false, *link, info, items, stamp);
    if (!listed) {
        LogStore("IMAP: Groupware folder listing failed, index kept " + Path);
        return false;
    }
    if (gwStampOut) *gwStampOut = stamp;
    for (const TGWFolderItem& gw : items) {
        bool isNew = false;
        TMessageStoreItem& item =
            Visit(std::to_string(gw.EditCounter) + "|" + gw.ID, changed, isNew);
        if (isNew && item.Flags == 0) item.Flags = kFlagSeen;
        item.FileName = gw.ID;
        item.Title = gw.Title;
        item.FileSize = gw.Complete;
    }
    return true;
}

void TMessageStoreObject::QueueFlagsLine(std::size_t sequence, std::uint32_t flags) {
    Pending.push_back("* " + std::to_string(sequence) + " FETCH (FLAGS (" + FlagsToText(flags) +
                      "))");
}

std::uint32_t TMessageStoreObject::CountRecent() {
    if (recentValid_ && recentItems_ == Items.size()) return RecentCount;
    std::uint32_t recent = 0;
    for (const auto& item : Items)
        if (!item->Vanished && (item->Flags & kFlagRecent)) ++recent;
    RecentCount = recent;
    recentValid_ = true;
    recentItems_ = Items.size();
    return recent;
}

void TMessageStoreObject::Sweep(bool& changed) {
    UnseenCount = 0;
    FirstUnseen = 0;
    RecentCount = 0;
    vanishedSeen_ = false;
    std::uint32_t seq = 0;
    std::size_t kept = 0;
    // One pass that keeps the survivors in order; each gone message gives
    // the sequence number it has at the moment its line is sent.
    for (std::size_t i = 0; i < Items.size(); ++i) {
        ++seq;
        // Gone from the folder, or from its index in another session.
        if (Items[i]->Mark != Generation || Items[i]->Vanished) {
            Pending.push_back("* " + std::to_string(seq) + " EXPUNGE");
            --seq;
            Items[i].reset();
            changed = true;
            continue;
        }
        TMessageStoreItem& item = *Items[i];
        if (item.Flags & kFlagRecent) ++RecentCount;
        if (!(item.Flags & kFlagSeen)) {
            if (FirstUnseen == 0) FirstUnseen = static_cast<std::uint32_t>(kept + 1);
            ++UnseenCount;
        }
        if (kept != i) Items[kept] = std::move(Items[i]);
        ++kept;
    }
    Items.resize(kept);
    recentValid_ = true;
    recentItems_ = Items.size();
}

bool TMessageStoreObject::Open(const TMailboxInfo& mailboxInfo, bool refresh,
                               std::uint32_t* gwStampOut, TGWLinkHandle* link, bool keepLocked) {
    IsGroupware = mailboxInfo.Specific.IsGroupwareFolder;
    bool changed = false;
    ++Generation;
    Path = SetTrailingSlash(mailboxInfo.Specific.FolderDir);
    if (!IsDirectory(Path)) {
        if (!IsDirectory(MailRoot())) LogStorageProblem(Path);
        return false;
    }
    Pending.clear();
    if (addOnly_) {
        UnseenCount = 0;
        FirstUnseen = 0;
        RecentCount = 0;
        // The items of a store opened to add messages are not the folder's.
        refresh = false;
        addOnly_ = false;
        indexKnown_ = false;
    }
    if (!refresh) AcquireMailboxLock(true);
    EnterLock();
    try {
        bool reload = !refresh || IndexChanged();
        IndexTime = UnixNow();
        if (!refresh && Items.empty() && !keptItems_.empty() && keptPath_ == Path && !IsGroupware &&
            !IndexChanged()) {
            // The items CloseFolder kept are what imapindex.dat still holds.
            std::swap(keyIndex_, keptKeyIndex_);
            Items = std::move(keptItems_);
            reload = false;
        }
        DropKeptItems();
        if (reload) {
            if (!refresh) ClearItems();
            if (!LoadIndex(refresh)) {
                if (!refresh) ClearItems();
                Sleep(1000);
                LoadIndex(refresh);
            }
        }
        LoadFlags();
        bool scanned = true;
        if (IsGroupware)
            scanned = ScanGroupware(mailboxInfo, gwStampOut, link, changed);
        else if (!ScanStillCurrent())
            ScanFiles(changed);
        else
            scanned = false;  // the directory is as the last scan found it
        // A listing that failed, or one left out, keeps every item. A
        // refresh that left out the scan and found nothing gone has nothing
        // to sweep: the counts stay as the last sweep made them.
        if (!(refresh && !scanned && !IsGroupware && !vanishedSeen_ && !changed)) {
            if (!scanned)
                for (const auto& item : Items) item->Mark = Generation;
            Sweep(changed);
        }
        if (changed) {
            SaveFlags();
            SaveIndex();
        }
    } catch (...) {
        LogStore("IMAP: Opening problem");
    }
    open_ = true;
    if (!keepLocked) LeaveLock();
    return true;
}

bool TMessageStoreObject::CloseFolder(const TMailboxInfo& mailboxInfo, bool expunge,
                                      TGWLinkHandle* link, bool reloadFlags, bool skipSweep) {
    bool changed = false;
    // A store opened to add messages holds only those: nothing to sweep,
    // nothing to keep.
    const bool addOnly = addOnly_;
    if (addOnly) skipSweep = true;
    if (!IsDirectory(Path)) {
        if (!IsDirectory(MailRoot())) LogStorageProblem(Path);
    } else {
        Lock(false);
        if (!skipSweep) {
            try {
                for (std::size_t i = Items.size(); i-- > 0;) {
                    TMessageStoreItem& item = *Items[i];
                    if (expunge && (item.Flags & kFlagDeleted)) {
                        bool gone;
                        if (IsGroupware) {
                            gone = link && GWFolderSeams().DeleteGWFolderItem.CallOr(
                                               false, *link, item.FileName, mailboxInfo);
                        } else {
                            const std::string file = MessageFilePath(item);
                            gone = file.empty() || DeleteMailFile(file);
                        }
                        if (!gone) continue;  // kept: the next CLOSE tries again
                        Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
                        changed = true;
                    } else if (item.Flags & kFlagRecent) {
                        item.Flags &= ~kFlagRecent;
                        recentValid_ = false;
                        changed = true;
                    }
                }
                if (changed) {
                    SaveIndex();
                    if (reloadFlags) {
                        LoadFlags();
                        SaveFlags();
                    }
                }
            } catch (...) {
            }
        }
        Unlock();
    }
    AcquireMailboxLock(false);
    // A file folder whose index matches the items and whose directory the
    // last scan can vouch for is kept for the next Open of it.
    const bool keep = !addOnly && !IsGroupware && !Items.empty() && !IndexChanged();
    if (keep) {
        DropKeptItems();
        if (!keptKeyIndex_) keptKeyIndex_ = std::make_unique<tStringHash>(true, 10);
        std::swap(keyIndex_, keptKeyIndex_);
        keptItems_ = std::move(Items);
        Items.clear();
        keptPath_ = Path;
    } else {
        ClearItems();
    }
    open_ = false;
    if (addOnly) {
        addOnly_ = false;
        indexKnown_ = false;
    }
    return changed;
}

bool TMessageStoreObject::OpenToAdd(const TMailboxInfo& mailboxInfo, TGWLinkHandle* link) {
    const std::string path = SetTrailingSlash(mailboxInfo.Specific.FolderDir);
    if (mailboxInfo.Specific.IsGroupwareFolder || !IsDirectory(path))
        return Open(mailboxInfo, false, nullptr, link, true);
    IsGroupware = false;
    ++Generation;
    Path = path;
    Pending.clear();
    UnseenCount = 0;
    FirstUnseen = 0;
    RecentCount = 0;
    addOnly_ = false;
    AcquireMailboxLock(true);
    EnterLock();
    ClearItems();
    // The index is read for its UIDs only: they must rise line by line,
    // the last line must be whole, and LastUID must be above them all.
    // Anything else is for the full open to mend.
    const std::string fileName = Path + std::string(kIMAPIndexFileName);
    const TFileStamp stamp = FileStampOf(fileName);
    std::string data;
    bool light = stamp.Exists && ReadSmallFile(fileName, data) && !data.empty() &&
                 data.back() == '\n' && static_cast<std::uint64_t>(stamp.Size) == data.size();
    std::uint32_t highest = 0;
    for (std::size_t start = 0; light && start < data.size();) {
        const std::size_t end = data.find('\n', start);
        std::string_view key;
        std::uint32_t uid = 0, flags = 0;
        const bool filled =
            ParseIndexLine(std::string_view(data).substr(start, end - start), key, uid, flags);
        start = end + 1;
        if (!filled) continue;
        if (uid <= highest) light = false;
        highest = uid;
    }
    if (light) {
        LoadFlags();
        // The index's lines may carry UIDs above flags.dat's.
        LastUID = std::max(LastUID, highest);
    }
    if (!light) {
        LeaveLock();
        return Open(mailboxInfo, false, nullptr, link, true);
    }
    indexStamp_ = stamp;
    indexKnown_ = true;
    indexBytes_ = data.size();
    indexData_.clear();
    indexDigest_ = 0;
    addOnly_ = true;
    dirStampTrusted_ = false;
    IndexTime = UnixNow();
    open_ = true;
    return true;
}

}  // namespace corvane
