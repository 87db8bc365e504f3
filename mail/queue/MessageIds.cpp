#include "mail/queue/MessageIds.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os/LoggingHook.h"

namespace corvane {

namespace {

// The milliseconds the last id used; above any real value at first.
std::atomic<std::uint32_t> gLastMilliseconds{0xFFFFFFFFu};

// How often CreateMessageIdFile asks for another id before it gives up.
// Repeated ids only come within one millisecond or a minute apart, so the
// clock moves past them long before this.
constexpr int kMaxIdFileAttempts = 20000;

char Letter(unsigned value) noexcept {
    return static_cast<char>('A' + value % 26);
}

}  // namespace

std::string MakeMessageFileNameAt(const TSystemTime& now) {
    // Test and bump of the remembered milliseconds as one atomic step, so
    // two threads never both see the old value.
    std::uint32_t m = now.wMilliseconds;
    std::uint32_t last = gLastMilliseconds.load(std::memory_order_relaxed);
    std::uint32_t next;
    do {
        next = m == last ? m + 1 : m;
    } while (!gLastMilliseconds.compare_exchange_weak(last, next, std::memory_order_relaxed));
    m = next;

    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u", m * 100 + now.wSecond);
    std::string id;
    id.reserve(8);
    id += Letter(static_cast<unsigned>(now.wYear) + now.wDay);
    id += Letter(static_cast<unsigned>(now.wMonth) + now.wHour);
    id += Letter(static_cast<unsigned>(now.wDay) + now.wMinute);
    id.append(digits, 5);
    return id;
}

std::string MakeMessageFileName() {
    TSystemTime now{};
    GetSystemTime(now);
    return MakeMessageFileNameAt(now);
}

std::string CreateMessageIdFile(std::string_view folder, std::string_view ext, std::string& id) {
    id.clear();
    int lastError = 0;
    for (int attempt = 0; attempt < kMaxIdFileAttempts; ++attempt) {
        const std::string candidate = MakeMessageFileName();
        const std::string name = std::string(folder) + candidate + std::string(ext);
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            id = candidate;
            return name;
        }
        lastError = errno;
        if (lastError != EEXIST) break;
        // The id is taken: let the clock move on.
        ::sched_yield();
    }
    CallLoggingProc("Message file in " + std::string(folder) +
                    " could not be created: " + std::strerror(lastError));
    return {};
}

}  // namespace corvane
