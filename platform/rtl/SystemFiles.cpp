/*
 * Wraps POSIX file descriptors in file variables that report failure through a result and a stored
 * error number. The base type owns the name, the descriptor and the last error. The binary type
 * turns record numbers into byte offsets and works on the descriptor without a buffer. The text
 * type uses one string as read or write buffer, depending on the direction set at opening, so
 * closing must flush before the descriptor goes. A successful read, write, seek or close leaves an
 * older error number in place, so callers test the result first.
 */
#include "platform/rtl/SystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/WholeFile.h"

namespace corvane {

namespace {

thread_local std::uint16_t tlsFileMode = fmOpenReadWrite;

constexpr std::size_t kTextBufferSize = 8192;

int AccessFlags(std::uint16_t mode) {
    // The two low bits alone choose the access, which is how share bits in Mode are ignored; a
    // value matching neither case opens for both reading and writing.
    switch (mode & 3) {
        case fmOpenRead:
            return O_RDONLY;
        case fmOpenWrite:
            return O_WRONLY;
        default:
            return O_RDWR;
    }
}

// Writes all of Data, retrying after interruptions; false with errno set
// on failure (ENOSPC when the system accepts no more bytes).
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t& written) {
    return WriteAllToFd(fd, data, size, &written);
}

}  // namespace

std::uint16_t FileMode() noexcept {
    return tlsFileMode;
}
void SetFileMode(std::uint16_t mode) noexcept {
    tlsFileMode = mode;
}

void RaiseInOutError(int code) {
    char buf[256];
    // Relies on the GNU form of strerror_r, which returns the address of the text and may leave
    // buf unused, so the message is built from text and not from buf.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    throw EInOutError(std::string("I/O error ") + std::to_string(code) + ": " + text, code);
}

void CheckInOut(bool ok, const TFileVar& file) {
    // A false result without a stored error still raises, as EIO, so the exception does not carry
    // code 0.
    if (!ok) RaiseInOutError(file.LastError() != 0 ? file.LastError() : EIO);
}

// ---------------------------------------------------------------------------
// TFileVar

TFileVar::~TFileVar() {
    // The derived part is already destroyed here, so a virtual call could not flush its buffer;
    // derived types close in their own destructors and this is the last resort.
    if (fd_ >= 0) ::close(fd_);
}

void TFileVar::Assign(std::string_view name) {
    // Close is virtual: a text file writes its buffered text to the old file before the name
    // changes.
    if (IsOpen()) Close();
    name_.assign(name);
    assigned_ = true;
    lastError_ = 0;
}

void TFileVar::Unassign() {
    if (IsOpen()) Close();
    name_.clear();
    assigned_ = false;
}

bool TFileVar::Close() {
    return CloseFd();
}

bool TFileVar::Erase() {
    if (!assigned_) return Fail(ENOENT);
    if (IsOpen()) return Fail(EBUSY);
    // The name stays bound after the unlink, so Rewrite can create the file again.
    if (::unlink(name_.c_str()) != 0) return Fail(errno);
    return true;
}

int TFileVar::IOResult() noexcept {
    const int r = lastError_;
    lastError_ = 0;
    return r;
}

bool TFileVar::Fail(int code) noexcept {
    // Code 0 becomes EIO, so a failure cannot look like success to IOResult.
    lastError_ = code != 0 ? code : EIO;
    return false;
}

bool TFileVar::OpenFd(int flags) {
    if (IsOpen()) Close();
    if (!assigned_) return Fail(ENOENT);
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs started by exec. The permissions 0666
        // matter only with O_CREAT and are narrowed by the umask.
        fd = ::open(name_.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(errno);
    struct stat st;
    // A folder can be opened with O_RDONLY, so the type is checked after the open; fd_ is set only
    // later, which leaves the variable closed when a folder is refused.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Fail(EISDIR);
    }
    fd_ = fd;
    lastError_ = 0;
    return true;
}

bool TFileVar::CloseFd() {
    if (fd_ < 0) return Fail(EBADF);
    const int fd = fd_;
    // Cleared before close() so that the variable counts as closed even when close() fails, and a
    // number the system may have reused is not closed again.
    fd_ = -1;
    // The descriptor is gone after close() even when it reports EINTR.
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    return true;
}

// ---------------------------------------------------------------------------
// TBinaryFile

TBinaryFile::~TBinaryFile() {
    if (IsOpen()) CloseFd();
}

bool TBinaryFile::OpenWithMode(std::uint32_t recSize, int flags) {
    // Size 0 becomes 1 because later calls divide by it. The size is stored even when the open
    // then fails.
    recSize_ = recSize == 0 ? 1 : recSize;
    return OpenFd(flags);
}

bool TBinaryFile::Reset(std::uint32_t recSize) {
    return Reset(recSize, FileMode());
}

bool TBinaryFile::Reset(std::uint32_t recSize, std::uint16_t mode) {
    return OpenWithMode(recSize, AccessFlags(mode));
}

bool TBinaryFile::Rewrite(std::uint32_t recSize) {
    return OpenWithMode(recSize, O_RDWR | O_CREAT | O_TRUNC);
}

std::int64_t TBinaryFile::FileSize() {
    struct stat st;
    if (!IsOpen() || ::fstat(fd_, &st) != 0) {
        Fail(IsOpen() ? errno : EBADF);
        return -1;
    }
    // The division drops a part record at the end: 14 bytes in records of 4 give 3.
    return static_cast<std::int64_t>(st.st_size) / recSize_;
}

std::int64_t TBinaryFile::FilePos() {
    const off_t pos = IsOpen() ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    if (pos < 0) {
        Fail(IsOpen() ? errno : EBADF);
        return -1;
    }
    return static_cast<std::int64_t>(pos) / recSize_;
}

bool TBinaryFile::Seek(std::int64_t recNo) {
    if (!IsOpen()) return Fail(EBADF);
    // Keeps recNo * recSize_ from overflowing: with records of 4 bytes the highest number accepted
    // is 2305843009213693951. A position past the end of the file is not refused.
    if (recNo < 0 || recNo > INT64_MAX / recSize_) return Fail(EINVAL);
    if (::lseek(fd_, static_cast<off_t>(recNo * recSize_), SEEK_SET) < 0) return Fail(errno);
    return true;
}

// Compares whole records, so a trailing part record counts as the end: at byte 12 of 14, with
// records of 4, position and size are both 3. A failure gives true so that loops reading until Eof
// stop.
bool TBinaryFile::Eof() {
    const std::int64_t pos = FilePos();
    if (pos < 0) return true;
    const std::int64_t size = FileSize();
    return size < 0 || pos >= size;
}

bool TBinaryFile::Truncate() {
    if (!IsOpen()) return Fail(EBADF);
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd_, pos) != 0) return Fail(errno);
    return true;
}

bool TBinaryFile::BlockRead(void* buffer, std::int32_t count, std::int32_t& transferred) {
    transferred = 0;
    if (!IsOpen()) return Fail(EBADF);
    if (count <= 0) return true;
    const std::size_t want = static_cast<std::size_t>(count) * recSize_;
    char* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    // read() may give fewer bytes than asked before the end, so only a result of 0 ends the loop
    // early.
    while (got < want) {
        const ssize_t n = ::read(fd_, p + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A part record at the end is read but not counted; step back over it
    // so the position stays on a record boundary.
    const std::size_t part = got % recSize_;
    // With records of 4, a read from byte 4 of a 14-byte file gets 10 bytes: 2 records count, and
    // the position goes back from 14 to 12.
    if (part != 0) ::lseek(fd_, -static_cast<off_t>(part), SEEK_CUR);
    transferred = static_cast<std::int32_t>(got / recSize_);
    return true;
}

bool TBinaryFile::BlockWrite(const void* buffer, std::int32_t count, std::int32_t& transferred) {
    transferred = 0;
    if (!IsOpen()) return Fail(EBADF);
    if (count <= 0) return true;
    const std::size_t want = static_cast<std::size_t>(count) * recSize_;
    std::size_t written = 0;
    const bool ok = WriteAll(fd_, static_cast<const char*>(buffer), want, written);
    // Set before the result is checked, so the caller also learns how many whole records went out
    // ahead of a failure.
    transferred = static_cast<std::int32_t>(written / recSize_);
    if (!ok) return Fail(errno);
    return true;
}

// ---------------------------------------------------------------------------
// TTextFile

TTextFile::~TTextFile() {
    // Must run here, while the buffer still exists; the base destructor would close the descriptor
    // and lose unwritten text.
    if (IsOpen()) Close();
}

bool TTextFile::Open(int flags, Direction dir) {
    // Comes before the buffer is cleared, because closing an output file still has to write that
    // buffer.
    if (IsOpen()) Close();
    buffer_.clear();
    pos_ = 0;
    bufferBase_ = 0;
    atEnd_ = false;
    readFailed_ = false;
    // Stays None if the open fails, so later reads and writes fail with EBADF.
    dir_ = Direction::None;
    if (!OpenFd(flags)) return false;
    dir_ = dir;
    return true;
}

bool TTextFile::Reset() {
    return Open(O_RDONLY, Direction::Input);
}
bool TTextFile::Rewrite() {
    return Open(O_WRONLY | O_CREAT | O_TRUNC, Direction::Output);
}
bool TTextFile::Append() {
    return Open(O_WRONLY | O_APPEND, Direction::Output);
}

// Refills the read buffer once the previous contents are used up; false at
// the end of the file or on a read error (LastError set).
bool TTextFile::Fill() {
    if (pos_ < buffer_.size()) return true;
    if (atEnd_ || dir_ != Direction::Input) return false;
    // The old buffer's length is added before the resize, so bufferBase_ + pos_ does not jump at a
    // refill: a 20000-byte file gives bases 0, 8192 and 16384, then 20000 at the end.
    bufferBase_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.resize(kTextBufferSize);
    pos_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            buffer_.clear();
            // Set on failure too, so no further read is tried; readFailed_ tells the two cases
            // apart.
            atEnd_ = true;
            readFailed_ = true;
            return Fail(errno);
        }
        buffer_.resize(static_cast<std::size_t>(n));
        if (n == 0) atEnd_ = true;
        return n > 0;
    }
}

bool TTextFile::ReadLine(std::string& line, std::size_t maxLen) {
    line.clear();
    if (dir_ != Direction::Input) return Fail(EBADF);
    // Separates the end of the file from an empty line; once a character is known to exist,
    // running out of data ends a last line instead.
    if (!Fill()) return false;
    for (;;) {
        if (!Fill()) return !readFailed_;  // a last line without a line end
        const char* start = buffer_.data() + pos_;
        const std::size_t avail = buffer_.size() - pos_;
        std::size_t n = 0;
        while (n < avail && start[n] != '\n' && start[n] != '\r') ++n;
        // Only the copy is limited; pos_ still moves over all n characters, which skips the rest
        // of a long line.
        if (line.size() < maxLen) line.append(start, std::min(n, maxLen - line.size()));
        pos_ += n;
        if (n == avail) continue;
        const char end = buffer_[pos_++];
        // Fill comes first because the CR may be the last byte of the buffer, with its LF in the
        // next one. A CR at the end of the file still ends the line.
        if (end == '\r' && Fill() && buffer_[pos_] == '\n') ++pos_;
        return true;
    }
}

TTextFile::TLineRead TTextFile::ReadBoundedLine(std::string& line, std::size_t maxLen,
                                                bool crEndsLine) {
    line.clear();
    if (dir_ != Direction::Input) {
        Fail(EBADF);
        return TLineRead::Failed;
    }
    if (!Fill()) return readFailed_ ? TLineRead::Failed : TLineRead::End;
    for (;;) {
        // A last line without a line end.
        if (!Fill()) return readFailed_ ? TLineRead::Failed : TLineRead::Line;
        const char* start = buffer_.data() + pos_;
        const std::size_t avail = buffer_.size() - pos_;
        std::size_t n = 0;
        while (n < avail && start[n] != '\n' && start[n] != '\r') ++n;
        // Cannot wrap around, since the line never grows past maxLen.
        const std::size_t room = maxLen - line.size();
        // A line of exactly maxLen characters passes, as its end may follow: with limit 4, "abcd"
        // goes on while "abcde" stops with 'e' unread.
        if (n > room) {
            line.append(start, room);
            pos_ += room;
            return TLineRead::TooLong;
        }
        line.append(start, n);
        pos_ += n;
        if (n == avail) continue;
        const char end = buffer_[pos_++];
        if (end == '\n') return TLineRead::Line;
        // A CR: the end of the line when LF follows (or CR alone ends
        // lines), else a character of it.
        if (Fill() && buffer_[pos_] == '\n') {
            ++pos_;
            return TLineRead::Line;
        }
        if (readFailed_) return TLineRead::Failed;
        if (crEndsLine) return TLineRead::Line;
        // The CR would count as one more character of the line.
        if (line.size() >= maxLen) return TLineRead::TooLong;
        line += '\r';
    }
}

bool TTextFile::ReadChar(char& c) {
    if (dir_ != Direction::Input) return Fail(EBADF);
    if (!Fill()) return false;
    c = buffer_[pos_++];
    return true;
}

bool TTextFile::Eof() {
    if (dir_ != Direction::Input) return true;
    // Looks ahead by filling the buffer, so this call may read the file and set LastError; a read
    // failure also gives true.
    return !Fill();
}

std::int64_t TTextFile::ReadPosition() const noexcept {
    if (dir_ != Direction::Input) return 0;
    return bufferBase_ + static_cast<std::int64_t>(pos_);
}

bool TTextFile::Write(std::string_view s) {
    if (dir_ != Direction::Output) return Fail(EBADF);
    // The whole text is taken in before the size check, so true may only mean that it is buffered;
    // a write error can surface at a later Write, Flush or Close.
    buffer_.append(s);
    if (buffer_.size() >= kTextBufferSize) return Flush();
    return true;
}

bool TTextFile::WriteLine(std::string_view s) {
    if (!Write(s)) return false;
    return Write(DefaultLineBreak());
}

bool TTextFile::Flush() {
    if (dir_ != Direction::Output) return dir_ == Direction::Input ? true : Fail(EBADF);
    if (buffer_.empty()) return true;
    std::size_t written = 0;
    const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size(), written);
    const int err = errno;
    buffer_.erase(0, written);
    if (!ok) {
        // What could not be written is dropped, so one failure is reported
        // once and the buffer cannot grow without bound.
        buffer_.clear();
        return Fail(err);
    }
    return true;
}

void TTextFile::DiscardBuffer() noexcept {
    // The descriptor already stands past the buffered bytes, so ReadPosition jumps there: after 5
    // of 20 buffered characters it goes from 5 to 20.
    if (dir_ == Direction::Input) bufferBase_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    pos_ = 0;
}

bool TTextFile::Close() {
    if (!IsOpen()) return Fail(EBADF);
    bool ok = true;
    int err = 0;
    if (dir_ == Direction::Output && !Flush()) {
        ok = false;
        // Saved because CloseFd may store its own error; when both fail, the error of the close is
        // the one reported.
        err = lastError_;
    }
    dir_ = Direction::None;
    buffer_.clear();
    pos_ = 0;
    atEnd_ = false;
    if (!CloseFd()) return false;
    if (!ok) return Fail(err);
    return true;
}

}  // namespace corvane
