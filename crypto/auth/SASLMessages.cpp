/*
 * Three free functions without shared state: one joins random bits, the clock and the host into a
 * challenge, the other two cut an already decoded answer at its separators into strings the caller
 * supplies. No password is checked here; that is left to the caller.
 */
#include "crypto/auth/SASLMessages.h"

#include <chrono>
#include <cstdint>

#include "platform/os/SecureRandom.h"
#include "platform/text/StringUnit.h"

namespace corvane {

std::string NewCRAMMD5Challenge(std::string_view host) {
    std::uint64_t random = 0;
    SecureRandomFill(&random, sizeof random);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return '<' + std::to_string(random) + '.' + std::to_string(seconds) + "@" + std::string(host) +
           ">";
}

void SplitCRAMMD5Answer(std::string_view decoded, std::string& login, std::string& digest) {
    const std::size_t blank = decoded.find(' ');
    if (blank == std::string_view::npos) {
        login.clear();
        digest.assign(decoded);
        return;
    }
    login.assign(decoded.substr(0, blank));
    digest = Trim(decoded.substr(blank + 1));
}

bool SplitPlainAnswer(std::string_view decoded, std::string& login, std::string& password) {
    login.clear();
    password.clear();
    const std::size_t first = decoded.find('\0');
    if (first == std::string_view::npos) return false;
    const std::size_t second = decoded.find('\0', first + 1);
    if (second == std::string_view::npos) return false;
    // With "\0bob\0pw" first is 0 and second 4, so the length 4 - 0 - 1 takes "bob"; the authzid
    // before the first NUL is dropped.
    login.assign(decoded.substr(first + 1, second - first - 1));
    password.assign(decoded.substr(second + 1));
    return true;
}

}  // namespace corvane
