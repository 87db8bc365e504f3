#include "platform/codec/CRC32.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace corvane {

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Below this length the plain table loop is cheaper than a library call.
constexpr std::int32_t kLibraryThreshold = 32;

}  // namespace

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* data, std::int32_t length) noexcept {
    if (length <= 0 || data == nullptr) return crc;
    const auto* p = static_cast<const unsigned char*>(data);
    if (length < kLibraryThreshold) {
        for (std::int32_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
        return crc;
    }
    // zlib computes the same table step, wrapped in an inversion on entry and
    // on exit; undo both so the raw register carries on.
    return ~static_cast<std::uint32_t>(::crc32(~crc & 0xFFFFFFFFul, p, static_cast<uInt>(length)));
}

std::uint32_t CalcStringCRC32(std::string_view s) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Strings longer than an Integer are fed in pieces.
    while (!s.empty()) {
        const std::size_t piece =
            std::min<std::size_t>(s.size(), std::numeric_limits<std::int32_t>::max());
        crc = UpdateCRC32(crc, s.data(), static_cast<std::int32_t>(piece));
        s.remove_prefix(piece);
    }
    return ~crc;
}

}  // namespace corvane
