// What identifies one state of a file on disk, for caches that keep what
// they read from a file and must notice when it changes.
//
// A stamp holds the file's device, inode, size and its modification and
// status-change times in nanoseconds, and the clock when it was taken.
// File times move in clock ticks, and a replaced file may get the inode
// number of the one before, so equal stamps prove nothing about changes
// made within the tick of the file's modification time: a stamp vouches
// for the file only when it was taken kFileStampSettledNs or more after
// that time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace corvane {

// How long after its modification time a file's stamp is trusted.
constexpr std::int64_t kFileStampSettledNs = 1000000000;

struct TFileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
    std::int64_t TakenNs = 0;  // the clock when the stamp was taken; not compared

    // Whether both stamps describe the same state of the file (the clock
    // of taking them aside).
    bool SameFileState(const TFileStamp& other) const noexcept {
        return Exists == other.Exists && Device == other.Device && Inode == other.Inode &&
               Size == other.Size && ModifiedNs == other.ModifiedNs && ChangedNs == other.ChangedNs;
    }
    // Whether the stamp was taken long enough after the file's
    // modification time to vouch for it (always true for a missing file).
    bool Settled() const noexcept { return !Exists || TakenNs - ModifiedNs >= kFileStampSettledNs; }
    // Whether what was read from the file when this stamp was taken is
    // still what the file holds at Now, a stamp taken later: the same file
    // state, and this stamp settled.
    bool StillCurrent(const TFileStamp& now) const noexcept {
        return Settled() && SameFileState(now);
    }
};

// The stamp of FileName now (one stat call); Exists false when it cannot
// be examined, with errno telling why (ENOENT for an empty name).
TFileStamp FileStampOf(std::string_view fileName);

}  // namespace corvane
