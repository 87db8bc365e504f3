/*
 * Fills a matrix with the distances between the prefixes of two texts and reads the answer from
 * its last cell. The string_view function only makes zero-terminated copies and hands them to the
 * object.
 */
#include "platform/text/EditDistance.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace corvane {

std::int32_t TLDObject::Distance(const char* s1, const char* s2) const noexcept {
    const std::size_t n = s1 ? std::strlen(s1) : 0;
    const std::size_t m = s2 ? std::strlen(s2) : 0;
    if (n == 0) return static_cast<std::int32_t>(m);
    if (m == 0) return static_cast<std::int32_t>(n);
    try {
        // Cell (i, j) lies at i + j * (n + 1).
        const std::size_t stride = n + 1;
        std::vector<std::int32_t> d(stride * (m + 1));
        // The edges compare a prefix with the empty text, which costs one edit per byte; the other
        // cells build on them.
        for (std::size_t i = 0; i <= n; ++i) d[i] = static_cast<std::int32_t>(i);
        for (std::size_t j = 0; j <= m; ++j) d[j * stride] = static_cast<std::int32_t>(j);
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = 1; j <= m; ++j) {
                const std::int32_t cost = s1[i - 1] == s2[j - 1] ? 0 : 1;
                // Takes the cheapest of inserting s2[j - 1], deleting s1[i - 1], and substituting
                // or keeping the byte. The three cells it reads are already filled, since i and j
                // only rise.
                d[i + j * stride] =
                    std::min({d[i + (j - 1) * stride] + 1, d[(i - 1) + j * stride] + 1,
                              d[(i - 1) + (j - 1) * stride] + cost});
            }
        }
        return d[n + m * stride];
    } catch (const std::exception&) {
        return 0;
    }
}

std::int32_t LevenshteinDistance(std::string_view s1, std::string_view s2) {
    const TLDObject ld;
    // A string_view need not end in a zero byte, which the strlen calls in Distance rely on.
    const std::string a(s1);
    const std::string b(s2);
    return ld.Distance(a.c_str(), b.c_str());
}

}  // namespace corvane
