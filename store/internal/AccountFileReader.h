// Sequential reading of users.cfg, a block of records at a time. The
// records come back exactly as stored (scrambled); a read error or the end
// of the file ends the reading, and trailing bytes of a partial record are
// never delivered.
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

class TAccountFileReader {
  public:
    // How the open went.
    enum TOpenResult { orOpened, orMissing, orFailed };

    TAccountFileReader() = default;
    ~TAccountFileReader() { Close(); }
    TAccountFileReader(const TAccountFileReader&) = delete;
    TAccountFileReader& operator=(const TAccountFileReader&) = delete;

    // Opens FileName read-only; orMissing when it does not exist.
    TOpenResult Open(const std::string& fileName) {
        Close();
        if (fileName.empty()) return orFailed;
        fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return errno == ENOENT || errno == ENOTDIR ? orMissing : orFailed;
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

    std::size_t ReadFully(std::uint8_t* data, std::size_t size, off_t offset) {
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
