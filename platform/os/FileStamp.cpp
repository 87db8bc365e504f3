/*
 * Fills a stamp from one stat call, reading the clock first so that a slow stat cannot make a file
 * look more settled than it was.
 */
#include "platform/os/FileStamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace corvane {

namespace {

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

TFileStamp FileStampOf(std::string_view fileName) {
    TFileStamp stamp;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    stamp.TakenNs = Nanoseconds(now);
    const std::string name(fileName);
    if (name.empty() || name.find('\0') != std::string::npos) {
        // stat is not reached for these names, so errno is set here; an embedded NUL would make it
        // examine a shorter name.
        errno = ENOENT;
        return stamp;
    }
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return stamp;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedNs = Nanoseconds(st.st_mtim);
    stamp.ChangedNs = Nanoseconds(st.st_ctim);
    return stamp;
}

}  // namespace corvane
