/*
 * Fills buffers from the kernel's random source and builds strings and bounded numbers on top of
 * that. Failure raises an exception, so a caller that gets control back has a completely filled
 * buffer.
 */
#include "crypto/bignum/SecureRandom.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace corvane {

namespace {

bool ReadUrandom(unsigned char* out, std::size_t count) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        // End of file or an error stops the loop; the count comparison below then reports failure.
        if (got <= 0) break;
        done += std::size_t(got);
    }
    ::close(fd);
    return done == count;
}

}  // namespace

void SecureRandomFill(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::getrandom(out + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The fallback fills only what is still missing.
            if (errno == ENOSYS && ReadUrandom(out + done, count - done)) return;
            throw ESecureRandomError("the secure random source cannot be read");
        }
        done += std::size_t(got);
    }
}

std::string SecureRandomBytes(std::size_t count) {
    std::string s(count, '\0');
    SecureRandomFill(s.data(), count);
    return s;
}

std::uint32_t SecureRandomBelow(std::uint32_t bound) {
    if (bound <= 1) return 0;
    // Rejection keeps the draw uniform: values in the incomplete last block
    // of `bound` are drawn again.
    const std::uint32_t limit = std::uint32_t(0xFFFFFFFFull - (0x100000000ull % bound));
    for (;;) {
        std::uint32_t v;
        SecureRandomFill(&v, sizeof v);
        // For bound 10, 2^32 mod 10 = 6, so the six highest values are redrawn and 4294967290
        // remain, a multiple of 10.
        if (v <= limit) return v % bound;
    }
}

}  // namespace corvane
