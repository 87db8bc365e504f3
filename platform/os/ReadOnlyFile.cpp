/*
 * Keeps one POSIX descriptor, with -1 for closed, and turns open, fstat, read and pread into calls
 * that report a failure by value.
 */
#include "platform/os/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

bool TReadOnlyFile::Open(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

void TReadOnlyFile::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // Back to -1 so that a second Close, such as the destructor's, cannot close a number the
    // system has since given to another file.
    fd_ = -1;
}

std::int64_t TReadOnlyFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t TReadOnlyFile::Read(char* buf, std::size_t size) const {
    for (;;) {
        const ssize_t got = ::read(fd_, buf, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

std::int64_t TReadOnlyFile::ReadAt(char* buf, std::size_t size, std::int64_t offset) const {
    for (;;) {
        const ssize_t got = ::pread(fd_, buf, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace corvane
