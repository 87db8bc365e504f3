// The message store of one IMAP folder: which messages the folder holds, in
// which order (their sequence numbers), their UIDs and flags, the highest
// UID handed out, UIDVALIDITY and the folder's attribute bits.
//
// The messages are files in the folder's directory ("*.imap"), or for a
// groupware folder the items the groupware link lists. The store keeps its
// state in two text files of the folder: imapindex.dat, one line per
// message in sequence order ("key,UID,flags" in decimal), and flags.dat
// (line 1: the folder's attribute bits and LastUID, line 2: UIDVALIDITY - 1,
// each as eight upper-case hexadecimal digits; the UIDs of the index's
// lines may be above that LastUID, which counts as raised to them). Open reconciles them with
// what is really there: new files get the next UIDs, vanished ones are
// expunged, flag changes written by other sessions are queued as FETCH
// lines.
//
// Other writers only add or remove message files and touch flagsext.dat;
// UIDs are assigned here only. A message file being written ("*.tmp",
// "*.cpy") or a name reserved empty by a writer is never indexed; the
// writer's flagsext.dat touch brings it in once it has content. Both state
// files are replaced atomically: a failed save leaves the old file as it
// was and is logged.
//
// A store remembers the folder directory as its last scan found it. While
// the folder is provably unchanged since then, a refresh leaves out the
// scan: every message file is still there under the name the scan saw,
// and no new one came. Unchanged means: flagsext.dat as it was (writers
// outside this process touch it after every file they add or remove), the
// same change count of the folder in this process (core/MailboxFolders.h:
// the message-file routines there and every state-file write count), no
// reserved empty name seen, and the directory's stamp the same as after
// the store's own last write, or as at the scan when that stamp was taken
// a second or more after the directory's last change. With shared-storage
// locking other servers write too, so every refresh scans. CloseFolder keeps the items of a file
// folder whose index it left in sync, and the next Open of the same folder uses them while
// imapindex.dat is unchanged, instead of loading it again.
//
// Messages added to a folder go into imapindex.dat as lines appended under
// the folder's lock, while the file still holds exactly the lines of the
// items before them; every other change writes the file anew. A last line
// without its line end is one whose write did not finish: it is not read,
// and the next write of the index writes the file anew without it. A
// store whose index is loaded reads, when only lines were appended to the
// file since, just those lines.
//
// Sessions of one process that use the same folder are serialised by the
// folder's mailbox lock (mail/imap/MailboxLocks.h); with shared-storage
// locking (a server ID in path.dat) a lock file in the folder extends that
// to the servers that share the storage. Every log line goes to ltError
// with source "SYSTEM".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/MailboxInfo.h"
#include "mail/imap/MailboxLocks.h"
#include "platform/os/FileStamp.h"
#include "platform/rtl/TObject.h"

namespace corvane {

class TMessageStoreObject;
class TMailboxLock;
class tStringHash;

inline constexpr std::string_view kIMAPIndexFileName = "imapindex.dat";
inline constexpr std::string_view kIMAPFlagsFileName = "flags.dat";
// The folder attribute bit of a subscribed folder in flags.dat.
inline constexpr std::uint32_t kFolderSubscribed = 0x200;

// One message of a store, owned by its store's item list. Creating an item
// enters its key into the store's key index; destroying it takes the key
// out again (when the index still maps it to this item).
class TMessageStoreItem : public TObject {
  public:
    TMessageStoreItem(TMessageStoreObject& owner, std::string_view key);
    ~TMessageStoreItem() override;
    TMessageStoreItem(const TMessageStoreItem&) = delete;
    TMessageStoreItem& operator=(const TMessageStoreItem&) = delete;

    // Sets Flags; in file-name flags mode, for a file folder, the file is
    // renamed to its key, '-', Value as eight upper-case hexadecimal digits
    // and ".imap", and FileName follows.
    void SetFlags(std::uint32_t value);

    TMessageStoreObject* Owner;
    std::uint32_t Flags = 0;
    std::string Key;
    std::uint32_t UID = 0;
    // The message file's name (no folder); the item ID of a groupware item.
    std::string FileName;
    std::int32_t FileTime = 0;   // modification time, seconds since 1970
    std::uint32_t FileSize = 0;  // size (low 32 bits); a task's completion
    std::string Title;           // a groupware item's title
    std::int32_t Mark = 0;       // the store's Generation at the last scan that saw it
    // Another session took it out of the index (expunged it); the next
    // sweep drops it, and no index this store writes holds it again.
    bool Vanished = false;
};

// How a store's files are written: into the open temporary file of the
// atomic replacement, Data whole. True when written. Tests put a failing
// writer in its place (a full disk); nullptr restores the plain write.
using TMessageStoreWriteProc = bool (*)(int fd, std::string_view data);
void SetMessageStoreWriteProc(TMessageStoreWriteProc proc);

class TMessageStoreObject : public TObject {
  public:
    TMessageStoreObject();
    // Leaves a lock still held, drops the mailbox lock reference, frees
    // the items.
    ~TMessageStoreObject() override;
    TMessageStoreObject(const TMessageStoreObject&) = delete;
    TMessageStoreObject& operator=(const TMessageStoreObject&) = delete;

    // Opens the folder MailboxInfo (Refresh false: takes a mailbox lock
    // reference and loads everything) or updates the open folder (Refresh
    // true): reloads the index when it changed, always re-reads flags.dat,
    // scans the messages, sweeps the vanished ones into Pending as
    // "* n EXPUNGE" lines and saves both files when anything changed. For
    // a groupware folder the link lists the items (GWStampOut, when given,
    // receives the change stamp); a failed listing keeps the index as it is
    // and is logged. With KeepLocked the folder stays locked on return and
    // the caller must Unlock. False only when the folder directory does not
    // exist (logged when the mail root is missing too).
    bool Open(const TMailboxInfo& mailboxInfo, bool refresh, std::uint32_t* gwStampOut,
              TGWLinkHandle* link, bool keepLocked);
    // Opens the folder only to add messages to it, leaving it locked (the
    // caller must Unlock and then CloseFolder): Items stay empty and
    // receive just the added messages, whose UIDs come from above LastUID
    // and above every UID of the index; SaveAdded writes them. No scan:
    // files other writers put in meanwhile get their UIDs at the folder's
    // next Open. A groupware folder, and a file folder whose index is
    // missing, cut short or out of UID order, is opened in full instead
    // (Open with KeepLocked). False only when the folder does not exist.
    bool OpenToAdd(const TMailboxInfo& mailboxInfo, TGWLinkHandle* link);
    // Leaves the folder: with Expunge removes the messages marked \Deleted
    // (their files, or the groupware items through Link), clears \Recent on
    // the others and saves the index when anything changed (with
    // ReloadFlags, flags.dat too); SkipSweep leaves the items alone. Drops
    // the mailbox lock reference and frees the items. True when the index
    // changed; false also when the folder directory is gone.
    bool CloseFolder(const TMailboxInfo& mailboxInfo, bool expunge, TGWLinkHandle* link,
                     bool reloadFlags, bool skipSweep);

    // Enters the folder's mailbox lock (re-entrant for the holding thread;
    // the lock file, with shared-storage locking, is taken on the first
    // entry only, waiting for it). While the folder is open, the index is
    // reloaded (merged, queuing FETCH lines) when imapindex.dat was written
    // since it was last loaded or saved here, and flags.dat is re-read, so
    // a change written under the lock never builds on stale state; with
    // LoadFlagsToo flags.dat is re-read in any case.
    void Lock(bool loadFlagsToo);
    // Leaves what Lock entered; the lock file goes with the last leave.
    void Unlock();
    // Takes (true) or drops (false) this store's one reference to the
    // folder's mailbox lock; taking it twice keeps one reference.
    void AcquireMailboxLock(bool acquire);

    // Reads imapindex.dat into Items. Merge: the items take the file's
    // order; a known key with its UID keeps its item, queuing
    // "* n FETCH (FLAGS (...))" for changed flags; items the file no longer
    // holds stay at their UID's place, marked Vanished, until the next
    // sweep. False when the file exists and cannot be read, or when it is
    // missing and the mail root cannot be made.
    bool LoadIndex(bool merge);
    // Writes imapindex.dat anew (atomically), first flags.dat when LastUID
    // is above what it holds (a line may leave the index, never its UID);
    // false, logged, when that fails, and the old file stays.
    bool SaveIndex();
    // Reads flags.dat; a folder without UIDVALIDITY gets one and the file
    // is written. A LastUID below an item's UID is raised to it: the
    // appended lines of added messages carry their UIDs, and flags.dat
    // follows at the next whole write of the index. An index whose UIDs were found out of order is
    // renumbered (RenumberUIDs) only while the folder is being opened and no other store of the
    // process has it open; otherwise the items are put in UID order and nothing is renumbered.
    // Always true.
    bool LoadFlags();
    // Writes flags.dat anew (atomically); false, logged, when that fails.
    bool SaveFlags();
    // SaveFlags, then SaveIndex; the result of SaveIndex.
    bool SaveAll();
    // The index for the items from First on, which were added at the end:
    // their lines, which carry their UIDs, are appended to imapindex.dat
    // (flushed to the disk) when the file holds exactly the lines of the
    // items before them, else both files are written anew (SaveAll). False,
    // logged, when the index could not be written; a failed append leaves
    // the file as it was.
    bool SaveAdded(std::size_t first);
    // Called under the lock before the files of added messages are put
    // into the folder: when the folder is as the stores of this process
    // last knew it, the next SaveAdded of this lock hold carries their
    // knowledge over the added files, so that their next refresh needs no
    // scan for them (the new index lines name them).
    void BeginAdding();
    // Gives every item the next UID after LastUID in sequence order, saves
    // the index, takes a new UIDVALIDITY (the current second, but always
    // above the previous one) and saves flags.dat. Always true.
    bool RenumberUIDs();
    // Frees all items.
    void ClearItems();
    // Puts Items in the order of their UIDs (equal ones keep their order).
    void SortItemsByUID();
    // The UID for a message added now, under the lock: above LastUID and
    // above every item's (LastUID follows).
    std::uint32_t NextUID();

    // The key of a message file name: the name up to its first '-', or up
    // to its first '.' when it has none; a name with neither is its key.
    static std::string GetMessageKey(std::string_view fileName);
    // The item of Name's key (Name taken as the key itself with NameIsKey);
    // nullptr when none.
    TMessageStoreItem* FindItemByKey(std::string_view name, bool nameIsKey) const;
    // The item of that UID, nullptr when none (a walk in sequence order).
    TMessageStoreItem* FindItemByUID(std::uint32_t uid) const;
    // The item whose FileName is exactly FileName, nullptr when none.
    TMessageStoreItem* FindItemByFileName(std::string_view fileName) const;
    // The full path of Item's message file. When its file is gone because
    // a flag change elsewhere renamed it, the file of the same key is
    // looked up in the folder and FileName follows it; '' when there is
    // none.
    std::string MessageFilePath(TMessageStoreItem& item);

    // The number of messages, and message n (1-based sequence number).
    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(Items.size()); }
    TMessageStoreItem& Item(std::int32_t sequence) const { return *Items[sequence - 1]; }

    // Whether this store is inside its mailbox lock now.
    bool Locked() const noexcept { return lockDepth_ > 0; }

    std::int32_t Generation = 0;
    std::int32_t IndexTime = -1;
    std::string Path;  // the folder's directory, ending with '/'
    std::vector<std::unique_ptr<TMessageStoreItem>> Items;
    std::vector<std::string> Pending;  // untagged lines for the session
    bool IsGroupware = false;
    // As the last sweep counted them: an Open that loads the folder sweeps,
    // a refresh that left out the scan and found nothing gone does not.
    std::uint32_t UnseenCount = 0;
    std::uint32_t FirstUnseen = 0;
    std::uint32_t RecentCount = 0;
    // The messages with \Recent now (RecentCount follows): counted again
    // unless the store knows every change since the last count.
    std::uint32_t CountRecent();
    std::uint32_t LastUID = 0;
    std::uint32_t FolderFlags = 0;
    std::uint32_t UIDValidity = 0;
    bool NeedsRenumber = false;

  private:
    friend class TMessageStoreItem;

    // The scan of a file folder and of a groupware folder; Changed is set
    // when a message was added. The groupware scan is false when the
    // listing failed.
    void ScanFiles(bool& changed);
    // Whether the scan of the file folder may be left out now: the
    // directory is as the last scan of these items found it (see the top
    // of this file); with Settled a stamp of the scan itself vouches only
    // once it has settled.
    bool NothingChangedSinceScan(bool settled) const;
    // Whether the folder view of the process (TMailboxLock::View) is
    // current now, and whether it vouches for this store's last scan.
    bool ViewCurrent(bool settled) const;
    bool ViewVouches(bool settled) const;
    bool ScanStillCurrent() const;
    // Frees the items kept by CloseFolder.
    void DropKeptItems();
    bool ScanGroupware(const TMailboxInfo& info, std::uint32_t* gwStampOut, TGWLinkHandle* link,
                       bool& changed);
    TMessageStoreItem& Visit(std::string_view key, bool& changed, bool& isNew);
    void Sweep(bool& changed);
    // The mailbox lock without the reloads of Lock.
    void EnterLock();
    void LeaveLock();
    bool WriteStateFile(const std::string& fileName, const std::string& data);
    // After a write of this store's own under the lock: the last scan (when
    // Vouched) and the process's view of the folder (when ViewCurrent)
    // stay good for the directory as the write left it; else the view ends.
    void CarryScanOver(bool vouched, bool viewCurrent);

    std::unique_ptr<tStringHash> keyIndex_;
    TMailboxLock* mailboxLock_ = nullptr;  // the reference while held
    std::string lockPath_;                 // the folder it was taken for
    std::int32_t lockDepth_ = 0;
    bool open_ = false;
    // imapindex.dat and flags.dat as this store last loaded or wrote them:
    // a file in exactly that state holds nothing new, however recent its
    // time in whole seconds.
    bool IndexChanged() const;
    // Takes in only the lines appended to imapindex.dat (Data, read with
    // Stamp) since this store last loaded or wrote it; false, with nothing
    // changed, when the file is not that file with lines appended (or the
    // items no longer match it).
    bool LoadAppendedLines(const TFileStamp& stamp, const std::string& data);
    // Takes the lines of imapindex.dat from the process's copy of them
    // (TMailboxLock::Index) when the file, with Stamp, is still that copy:
    // Merge as LoadIndex, else into empty items. False, with nothing
    // changed, when there is no such copy or the items do not fit it.
    bool TakeIndexCopy(const TFileStamp& stamp, bool merge);
    // Makes the lines just loaded or written (the items' index file as
    // IndexData_ holds it) the process's copy, when their UIDs rise. Before:
    // the file's stamp before this store wrote it (nullptr for a load).
    void PublishIndex(std::vector<TMailboxLock::TIndexCopy::TLine> lines, const TFileStamp* before);
    // Finds the file of an added message under its key's name ("key.imap")
    // and takes its name, size and time; false when it is not there.
    bool FindAddedFile(TMessageStoreItem& item);
    // Queues "* Sequence FETCH (FLAGS (...))" for another session's change.
    void QueueFlagsLine(std::size_t sequence, std::uint32_t flags);
    // An item became Vanished since the last sweep.
    bool vanishedSeen_ = false;
    // RecentCount is right for the items while they are RecentItems many
    // (\Recent is set on added messages only, and cleared on closing).
    bool recentValid_ = false;
    std::size_t recentItems_ = 0;
    // The copy (its Id; 0: none) whose first CopyLines lines the items
    // matched at their last load or write here, when there were CopyItems
    // of them.
    std::uint64_t copyId_ = 0;
    std::size_t copyLines_ = 0;
    std::size_t copyItems_ = 0;
    void NoteCopyMatched(const TMailboxLock::TIndexCopy& copy) {
        copyId_ = copy.Id;
        copyLines_ = copy.Lines.size();
        copyItems_ = Items.size();
    }
    // Appends the lines of Items from First on to imapindex.dat; false,
    // the file as it was, when the write failed.
    bool AppendIndexLines(std::size_t first);
    // The digest of the key, UID and flags of the items before End that
    // are not Vanished, in their order.
    std::uint64_t ItemsDigest(std::size_t end) const;
    TFileStamp indexStamp_;
    // What imapindex.dat held as last loaded or written here, valid while
    // IndexKnown: its complete lines (their byte count and, but in a store
    // opened to add, the bytes) and the digest of the items they give.
    bool indexKnown_ = false;
    std::uint64_t indexBytes_ = 0;
    std::string indexData_;
    std::uint64_t indexDigest_ = 0;
    // Opened by OpenToAdd: Items hold only the added messages.
    bool addOnly_ = false;
    // The folder view this store's last scan joined (0: none), and whether
    // this lock hold's additions are vouched for (BeginAdding).
    std::uint64_t viewEpoch_ = 0;
    bool addingVouched_ = false;
    TFileStamp flagsStamp_;
    // LastUID as flags.dat holds it (last read or written here).
    std::uint32_t flagsLastUID_ = 0;
    // The folder directory before the last scan of Items, and whether that
    // stamp can vouch for the scan (see the top of this file).
    TFileStamp dirStamp_;
    bool dirStampTrusted_ = false;
    // DirStamp was taken after a write of this store's own, not by a scan.
    bool dirStampOwn_ = false;
    // flagsext.dat and this process's change count of the folder before
    // the last scan (or, for the count, after the store's own last write).
    TFileStamp extStamp_;
    std::uint64_t seenChanges_ = 0;
    // Set while Items hold an item that the index brought in and no scan
    // has looked for since.
    bool itemsUnscanned_ = false;
    // What CloseFolder kept: the items of KeptPath, the index file as they
    // match it, and their key index.
    std::string keptPath_;
    std::vector<std::unique_ptr<TMessageStoreItem>> keptItems_;
    std::unique_ptr<tStringHash> keptKeyIndex_;
};

}  // namespace corvane
