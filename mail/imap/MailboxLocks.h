// The mailbox locks of the process: one per IMAP folder directory in use.
//
// A mailbox lock serialises the sessions of this process that read or
// write one folder's files; with shared-storage locking (a server ID in
// path.dat) it also holds the folder's lock file "dir.lock", which extends
// the exclusion to the other servers on the same storage. The lock is
// re-entrant as a whole: the thread that holds it may enter it again (a
// COPY into the selected folder), and the lock file is taken on its first
// entry and released on its last. Two folders are always locked in one
// order (LockTwoMailboxes), so two threads copying in opposite directions
// cannot deadlock.
//
// The registry maps a folder directory, exactly as given, to its lock; it
// is searched and counted only under the global lock tlFile, and a lock
// lives while a store holds a reference to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/DirectoryLock.h"
#include "platform/os/FileStamp.h"
#include "platform/rtl/TObject.h"

namespace corvane {

class TMessageStoreObject;

class TMailboxLock : public TObject {
  public:
    // Folder ends with '/'; with SharedStorage the lock file is Folder +
    // "dir.lock".
    TMailboxLock(std::string_view folder, bool sharedStorage);
    ~TMailboxLock() override;

    // Enters the lock: the critical section, then, on the first entry of
    // the holding thread, the lock file (waiting for it).
    void Enter();
    // Leaves one entry; the last one releases the lock file (which deletes
    // it), then the critical section.
    void Leave();

    // The holding thread's number of entries (0 when another thread or
    // none holds it).
    std::int32_t Depth() const;

    std::recursive_mutex CriticalSection;
    std::unique_ptr<TDirectoryLock> DirectoryLock;  // none without shared storage
    std::int32_t RefCount = 0;

    // What the stores of this process know of the folder directory, read
    // and written under CriticalSection. A scan of a store starts a view
    // (or joins the one that shows the directory as it found it); a store
    // that writes a state file, or adds a message whose index line it
    // writes, while the view is current carries the view over the change.
    // The stores whose scan joined the view may leave out their next scan
    // while it is still current: Epoch as at their scan, Changes the
    // folder's change count of this process now, and DirStamp the
    // directory now (a stamp taken by a scan vouches only once settled).
    struct TFolderView {
        std::uint64_t Epoch = 0;  // 0: no view
        TFileStamp DirStamp;
        std::uint64_t Changes = 0;
        bool Own = false;  // DirStamp was taken after a store's own write
    };
    TFolderView View;
    // The complete lines of imapindex.dat as a store of this process last
    // loaded or wrote them (Valid), UIDs rising line by line: the file's
    // stamp then, its text and, per line, where its key is in Text and its
    // UID and flags, and the digest of the lines (their key, UID and flags
    // in order). While the file still has Stamp, a store that is behind
    // takes the lines from here instead of reading and parsing the file;
    // one whose items were the first lines of an earlier copy takes only
    // the changes since and the lines added since.
    // Read and written under CriticalSection.
    struct TIndexCopy {
        struct TLine {
            std::uint32_t KeyAt = 0;
            std::uint32_t KeyLength = 0;
            std::uint32_t UID = 0;
            std::uint32_t Flags = 0;
        };
        // How a copy made anew by a store's write of the whole file differs
        // from the one before (the file before that write): the lines whose
        // flags changed, by their place in From (all others kept their place
        // and flags; lines may follow at the end), or Whole when lines went,
        // came in between or too many changed.
        struct TChange {
            std::uint64_t From = 0;
            std::uint64_t To = 0;
            bool Whole = false;
            std::vector<std::uint32_t> Changed;
        };
        bool Valid = false;
        // New with each copy made anew; a copy that only gained lines at
        // its end keeps it.
        std::uint64_t Id = 0;
        TFileStamp Stamp;
        std::string Text;
        std::vector<TLine> Lines;
        std::uint64_t Digest = 0;
        // The changes that led to this copy, oldest first (a few only).
        std::vector<TChange> Changes;
        std::string_view Key(const TLine& line) const {
            return std::string_view(Text).substr(line.KeyAt, line.KeyLength);
        }
    };
    TIndexCopy Index;

  private:
    // Written under CriticalSection; read by any thread for Depth.
    std::atomic<std::thread::id> owner_{};
    std::atomic<std::int32_t> depth_{0};
};

// Whether shared-storage locking is on: the server ID of path.dat is set.
bool SharedStorageLocking();

// The lock of Folder with one more reference, made when missing.
TMailboxLock* AcquireMailboxLockOf(std::string_view folder);
// Drops one reference to the lock of Folder; the last one removes and frees
// it. Nothing when Folder has no lock.
void ReleaseMailboxLockOf(std::string_view folder);
// The number of folders with a lock (tests and statistics).
std::int32_t MailboxLockCount();
// The references to the lock of Folder: the stores of this process that
// have it open (0 when it has no lock).
std::int32_t MailboxLockReferences(std::string_view folder);

// Locks two open stores in the one global order of their folder paths (one
// lock when both are the same folder), and unlocks them again.
void LockTwoMailboxes(TMessageStoreObject& a, TMessageStoreObject& b);
void UnlockTwoMailboxes(TMessageStoreObject& a, TMessageStoreObject& b);

}  // namespace corvane
