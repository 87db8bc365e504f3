// Sequential reading of users.cfg, a block of records at a time. The
// records come back exactly as stored (scrambled); a read error or the end
// of the file ends the reading, and trailing bytes of a partial record are
// never delivered.
//
// A reader holds a shared lock on one byte of the file far past any record
// (kAccountReaderByte, an open-file-description lock, so it conflicts
// between the descriptors of one process too) from Open to Close. A
// removal that moves records inside the file takes that byte exclusively
// and only when no reader holds it; otherwise it replaces the file, which
// an open reader never notices. A reader that opens while records move
// waits until they are in place. The store's writers read the file they
// change without the byte (TReaderLock rlNone).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "store/AccountRecord.h"

namespace corvane {

// The byte of users.cfg whose lock readers share and an in-place removal
// takes alone.
constexpr off_t kAccountReaderByte = off_t{1} << 62;

// Takes the lock on the reader byte of Fd: shared (waiting while a removal
// holds it) or exclusive (never waiting). False when it cannot be had or
// the file system has no such locks.
inline bool LockAccountReaderByte(int fd, bool exclusive) {
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kAccountReaderByte;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, exclusive ? F_OFD_SETLK : F_OFD_SETLKW, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// users.cfg + ".move": the journal of an in-place removal, present only
// while records move or after a crash cut the moves short.
inline std::string AccountMoveJournalName(const std::string& fileName) {
    return fileName + ".move";
}

// Finishes, under the writers' lock, the in-place removal of FileName that
// a crash cut short; true when no journal is left (defined with the
// writers, AccountUnit.cpp).
bool RecoverAccountFileMoves(const std::string& fileName);

class TAccountFileReader {
  public:
    // How the open went.
    enum TOpenResult { orOpened, orMissing, orFailed };
    // Whether the reader takes the reader byte (rlNone: a writer's own
    // reading of the file it holds the writers' lock of). rlSharedNoRecovery
    // is for a caller that holds a lock a writer may wait for (an index):
    // it fails where rlShared would finish the moves of a removal that a
    // crash cut short.
    enum TReaderLock { rlShared, rlSharedNoRecovery, rlNone };

    TAccountFileReader() = default;
    ~TAccountFileReader() { Close(); }
    TAccountFileReader(const TAccountFileReader&) = delete;
    TAccountFileReader& operator=(const TAccountFileReader&) = delete;

    // Opens FileName read-only; orMissing when it does not exist. With
    // rlShared the reader byte is held until Close, and the moves of a
    // removal that a crash cut short are finished first (orFailed when
    // they cannot be).
    TOpenResult Open(const std::string& fileName, TReaderLock lock = rlShared) {
        Close();
        if (fileName.empty()) return orFailed;
        for (int attempt = 0;; ++attempt) {
            fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) return errno == ENOENT || errno == ENOTDIR ? orMissing : orFailed;
            if (lock == rlNone) break;
            // A file system without these locks has no in-place removals
            // either (they need the same lock).
            LockAccountReaderByte(fd_, false);
            // Holding the byte, no removal is moving records: a journal
            // left now is one that a crash cut short.
            if (::access(AccountMoveJournalName(fileName).c_str(), F_OK) != 0) break;
            Close();
            if (attempt > 0 || lock == rlSharedNoRecovery || !RecoverAccountFileMoves(fileName))
                return orFailed;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            Close();
            return orFailed;
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
        count_ = static_cast<std::int32_t>(std::min<std::int64_t>(
            st.st_size / static_cast<std::int64_t>(sizeof(TUserSetting)), INT32_MAX));
        next_ = 0;
        buffered_ = 0;
        taken_ = 0;
        return orOpened;
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffered_ = taken_ = 0;
    }

    // Gives the open file to the caller, who closes it; the reader is
    // then closed.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        Close();
        return fd;
    }

    bool IsOpen() const { return fd_ >= 0; }
    // The open file; -1 when closed.
    int Handle() const { return fd_; }
    // Whole records in the file when it was opened.
    std::int32_t RecordCount() const { return count_; }
    // The file's size in bytes when it was opened.
    std::uint64_t FileSize() const { return size_; }

    // The next record as stored; false at the end or on a read error.
    bool Next(TUserSetting& record) {
        const std::uint8_t* stored = NextStored();
        if (!stored) return false;
        std::memcpy(static_cast<void*>(&record), stored, sizeof(TUserSetting));
        return true;
    }

    // The bytes of the next record as stored (sizeof(TUserSetting) of
    // them), valid until the next call or Close; nullptr at the end or on a
    // read error. A scan that looks at a few fields unscrambles only those.
    const std::uint8_t* NextStored() {
        if (fd_ < 0 || next_ >= count_) return nullptr;
        if (taken_ >= buffered_ && !Fill()) return nullptr;
        const std::uint8_t* stored = block_.data() + taken_ * sizeof(TUserSetting);
        ++taken_;
        ++next_;
        return stored;
    }

    // Reads record RecordNo directly; false when it cannot be read.
    bool ReadAt(std::int32_t recordNo, TUserSetting& record) {
        if (fd_ < 0 || recordNo < 0 || recordNo >= count_) return false;
        const auto offset = static_cast<off_t>(recordNo) * static_cast<off_t>(sizeof(TUserSetting));
        return ReadFully(reinterpret_cast<std::uint8_t*>(&record), sizeof(TUserSetting), offset) ==
               sizeof(TUserSetting);
    }

    // Reads up to Count records from RecordNo on, as stored, into Out
    // (room for Count records); the whole records read. Safe to call from
    // several threads at once.
    std::int32_t ReadStoredAt(std::int32_t recordNo, std::int32_t count, std::uint8_t* out) const {
        if (fd_ < 0 || recordNo < 0 || count <= 0 || recordNo >= count_) return 0;
        count = std::min(count, count_ - recordNo);
        const auto offset = static_cast<off_t>(recordNo) * static_cast<off_t>(sizeof(TUserSetting));
        return static_cast<std::int32_t>(
            ReadFully(out, static_cast<std::size_t>(count) * sizeof(TUserSetting), offset) /
            sizeof(TUserSetting));
    }

  private:
    static constexpr std::size_t kBlockRecords = 64;

    bool Fill() {
        const std::size_t wanted =
            std::min<std::size_t>(kBlockRecords, static_cast<std::size_t>(count_ - next_));
        block_.resize(kBlockRecords * sizeof(TUserSetting));
        const auto offset = static_cast<off_t>(next_) * static_cast<off_t>(sizeof(TUserSetting));
        const std::size_t got = ReadFully(block_.data(), wanted * sizeof(TUserSetting), offset);
        buffered_ = got / sizeof(TUserSetting);
        taken_ = 0;
        if (buffered_ == 0) count_ = next_;  // a file cut short while read
        return buffered_ > 0;
    }

    std::size_t ReadFully(std::uint8_t* data, std::size_t size, off_t offset) const {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(fd_, data + done, size - done, offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int32_t count_ = 0;
    std::int32_t next_ = 0;
    std::vector<std::uint8_t> block_;
    std::size_t buffered_ = 0;
    std::size_t taken_ = 0;
};

}  // namespace corvane
