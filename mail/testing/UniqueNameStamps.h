// The base names GetUniqueFileName gives next (no name suffix), for tests
// that make a folder look as if a process had used them just before.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace corvane::testing {

// The stamps "yyyymmddhhnnss" + counter 1 to Counters for this second and
// the Seconds after it, oldest first; call SetUniqueNameCounter(0) first so
// that the next names are among them.
inline std::vector<std::string> NextUniqueStamps(int seconds, int counters) {
    std::vector<std::string> stamps;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t <= now + seconds; ++t) {
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
        for (int n = 1; n <= counters; ++n) {
            char name[48];
            std::snprintf(name, sizeof name, "%s%.4d", stamp, n);
            stamps.emplace_back(name);
        }
    }
    return stamps;
}

}  // namespace corvane::testing
