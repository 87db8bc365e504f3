// What the queue folders mean after a crash, and the repair that puts
// them right before any queue work starts.
//
// Both queues keep their state in file names alone, and every change of
// state is one system call (a create, a rename or an unlink), so a process
// killed between two calls leaves names that tell what it was doing.
//
// Incoming queue (IncomingQueuePath()), one item per base name B:
//   B.dat          the record; created empty to reserve B, then replaced
//                  whole (written as B.dat.tmp<pid>.<n>, renamed)
//   B.tmp          waiting: the message, put there after B.dat is whole
//                  (moved, or copied as B.tmp.cpy and renamed)
//   B.tm$          claimed: a queue thread owns the item
//   done           B.tm$ is gone (delivery removed the message), then B.dat
//   B.orphan       a message whose record is missing or damaged, set aside
//   B.damaged      a record that cannot be read, set aside
// Outgoing queue (OutgoingQueuePath() and RetryQueuePath()), one file each:
//   N.tmw          being written (reserved empty, header block, message)
//   N.tmp          waiting: only a whole file is renamed to this name
//   N.tm$          claimed by a delivery thread
//   done           deleted after delivery or bounce, or moved to its next
//                  retry name
//
// A claim is made by locking the waiting file (flock) and then renaming
// it, and the lock is held until the claim ends; a file being written is
// locked the same way. The kernel drops the lock of a process that is
// gone, so an unlocked ".tm$" or ".tmw" is one that no live process owns.
//
// The incoming repair (RecoverIncomingQueue) settles each base name by the
// files it has; work files (B.tmp.cpy, B.dat.tmp<pid>.<n>) of a process
// that is gone are removed first, since their sources are still whole:
//   B.dat                  done, or never queued: B.dat is removed
//   B.dat B.tmp            waiting: kept
//   B.dat B.tm$            claimed: given back as B.tmp when no live
//                          process holds the claim, else kept
//   B.tmp and B.tm$        one message under two names (a move cut short
//                          between its copy and its unlink): the B.tm$ is
//                          removed when the two are the same bytes, else
//                          it is set aside as B.orphan
//   B.tmp or B.tm$ alone   no record (no kill between two calls makes
//                          this): set aside as B.orphan, never processed,
//                          since without its envelope it could only be
//                          guessed at
// Everything it changes is logged with the file name. A running service
// takes back at once the claim of a process that is gone: the queue
// threads' claim also takes an unlocked B.tm$ whose B.dat exists.
//
// The outgoing repair (RecoverOutgoingQueue), for the outgoing and the
// retry folder: every unlocked N.tm$ becomes N.tmp again (only the SMTP
// service claims there, and it runs once per installation), and every
// unlocked N.tmw is removed: its message is still whole where it came
// from (an incoming item, a list's copy) and is queued again from there.
//
// A delivery that failed for some recipients rewrites its file without
// the ones that were served into the next retry name, then removes the
// old file; a kill between the two leaves both, and the old one would
// send again to recipients whose 250 was read. RecoverOutgoingQueues
// therefore removes a waiting file when a later attempt of one base name
// (the name without its retry part) in the two folders is that file less
// some of its "To: " lines.
//
// What this promises: a message is never lost by a kill, and it is
// delivered once, except one whose delivery the kill interrupted (its
// item is still claimed), which is delivered again after the restart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The extension of an outgoing queue file while it is written.
inline constexpr std::string_view kQueueWriteExt = ".tmw";
// The names a damaged item is set aside under.
inline constexpr std::string_view kOrphanMessageExt = ".orphan";
inline constexpr std::string_view kDamagedRecordExt = ".damaged";

// A lock on a queue file that tells other processes (and other threads of
// this one) that its holder owns the file. Released when destroyed.
class TQueueFileLock {
  public:
    TQueueFileLock() = default;
    TQueueFileLock(const TQueueFileLock&) = delete;
    TQueueFileLock& operator=(const TQueueFileLock&) = delete;
    TQueueFileLock(TQueueFileLock&& other) noexcept;
    TQueueFileLock& operator=(TQueueFileLock&& other) noexcept;
    ~TQueueFileLock();

    // Opens Path and locks it without waiting. False when the file is
    // gone, another holder has the lock, or Path names another file by the
    // time the lock is taken.
    bool Acquire(const std::string& path);
    // Whether a lock is held.
    bool Held() const { return fd_ >= 0; }
    // Whether Path names the locked file.
    bool Names(const std::string& path) const;
    void Release();

  private:
    int fd_ = -1;
};

// Keeps Lock as the claim of the file ClaimedPath until ReleaseQueueClaim.
void KeepQueueClaim(const std::string& claimedPath, TQueueFileLock lock);
// Ends this process's claim of ClaimedPath (nothing when it holds none).
void ReleaseQueueClaim(const std::string& claimedPath);

// Renames From to To unless To exists; false when it does or the rename
// fails.
bool RenameQueueFileNoReplace(const std::string& from, const std::string& to);

// Moves Path aside to its base name (the name without its last extension)
// + Ext, or that name with "-1", "-2", ... before Ext when it is taken, and
// logs it with Why. The new name, '' when it could not be moved.
std::string SetQueueFileAside(const std::string& path, std::string_view ext, std::string_view why);

// What a repair changed.
struct TQueueRecovery {
    std::int32_t Restored = 0;       // claims given back (".tm$" to ".tmp")
    std::int32_t Records = 0;        // records without a message, removed
    std::int32_t Orphans = 0;        // messages without a record, set aside
    std::int32_t PartialCopies = 0;  // work files of a process that is gone, removed
};

// Renames every ".tm$" file of Folder that no live process holds back to
// ".tmp"; one whose ".tmp" exists is left and logged. The number renamed.
std::int32_t RestoreClaimedQueueFiles(std::string_view folder);

// The start-up repair of the incoming queue folder (Folder, or
// IncomingQueuePath() when empty), described above.
TQueueRecovery RecoverIncomingQueue(std::string_view folder = {});

// The start-up repair of one outgoing queue folder (the outgoing or the
// retry folder), described above.
TQueueRecovery RecoverOutgoingQueue(std::string_view folder);

// RecoverOutgoingQueue of both folders, then the removal of the waiting
// files a later attempt of the same message superseded (counted in
// PartialCopies), as described above.
TQueueRecovery RecoverOutgoingQueues(std::string_view outgoing, std::string_view retry);

}  // namespace corvane
