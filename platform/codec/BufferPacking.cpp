#include "platform/codec/BufferPacking.h"

#include <algorithm>
#include <cstring>

#include "platform/codec/Base64.h"
#include "platform/codec/Zlibex.h"

namespace corvane {

namespace {

// True when S begins with a zlib header that inflate accepts without a
// preset dictionary: method 8, a window of at most 32 KiB, a good check.
bool HasZlibHeader(std::string_view s) {
    if (s.size() < 2) return false;
    const auto cmf = static_cast<unsigned char>(s[0]);
    const auto flg = static_cast<unsigned char>(s[1]);
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

}  // namespace

std::string PackBuffer(const void* buf, std::int32_t size, TZCompressionLevel level) {
    const std::string_view bytes(static_cast<const char*>(buf),
                                 buf != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0);
    return Base64Encode(ZCompressStr(bytes, level));
}

bool UnpackBuffer(std::string_view text, void* buf, std::int32_t maxSize) {
    const std::string decoded = Base64Decode(text);
    const std::size_t room = maxSize > 0 ? static_cast<std::size_t>(maxSize) : 0;
    std::string data;
    // Nothing past the caller's record is ever needed, so a stream that
    // inflates to more stops there.
    const TZInflateEnd end = ZInflateBounded(decoded, 15, room, data);
    if (end == zieDataError && HasZlibHeader(decoded)) return false;
    if (data.empty() && !decoded.empty()) data = decoded;
    const std::size_t n = std::min(data.size(), room);
    if (n > 0) std::memcpy(buf, data.data(), n);
    return true;
}

bool UnpackWholeBuffer(std::string_view text, void* buf, std::int32_t size) {
    if (size <= 0) return false;
    const std::size_t want = static_cast<std::size_t>(size);
    std::string data;
    // One byte more than a record: a longer stream is seen as such without
    // inflating all of it.
    if (ZInflateBounded(Base64Decode(text), 15, want + 1, data) != zieStreamEnd) return false;
    if (data.size() != want) return false;
    std::memcpy(buf, data.data(), want);
    return true;
}

}  // namespace corvane
