/*
 * Turns DER octets into values and back on top of one shared cursor, the caller's 1-based
 * position. Reading goes from the tag to DerDecodeLength and then, for object identifiers, to
 * DerDecodeOID; writing nests DerEncodeItem calls from the inside out. No state is kept between
 * calls, so a structure is walked by passing the same position again.
 */
#include "crypto/bignum/DerCodec.h"

#include <vector>

namespace corvane {

// The length is reported as written, even when it exceeds the remaining data; cutting it is left
// to the caller. Work happens on a 0-based copy, so a failure leaves pos untouched.
std::int32_t DerDecodeLength(std::int32_t& pos, std::string_view der) {
    if (pos < 1 || std::size_t(pos) > der.size()) return -1;
    std::size_t p = std::size_t(pos) - 1;
    const unsigned char first = static_cast<unsigned char>(der[p++]);
    std::uint64_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t count = first & 0x7Fu;
        if (count == 0 || count > 4 || p + count > der.size()) return -1;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[p++]);
        // Four octets can hold more than the signed result, where a negative value means failure.
        if (length > 0x7FFFFFFFu) return -1;
    }
    pos = std::int32_t(p + 1);
    return std::int32_t(length);
}

std::string DerReadItem(std::int32_t& pos, std::string_view der, std::int32_t& itemType) {
    if (pos < 1 || std::size_t(pos) > der.size()) {
        itemType = asnNull;
        return std::string();
    }
    const std::uint8_t tag = static_cast<unsigned char>(der[std::size_t(pos) - 1]);
    itemType = tag;
    std::int32_t p = pos + 1;
    const std::int32_t length = DerDecodeLength(p, der);
    // itemType keeps the tag already read, while the position past the end makes a following read
    // report the null tag.
    if (length < 0) {
        pos = std::int32_t(der.size()) + 1;
        return std::string();
    }
    const std::size_t start = std::size_t(p) - 1;
    const std::string_view content = der.substr(start, std::size_t(length));  // cut to the data
    if (tag & 0x20u) {
        pos = p;
        return std::string(content);
    }
    pos = std::int32_t(start + content.size()) + 1;
    switch (tag) {
        case asnInteger: {
            // Starting from all ones sign-extends a negative value: FF gives -1, while 01 00 gives
            // 256. Content above four octets keeps just its low 32 bits, so large integers need
            // the raw octets instead.
            std::uint32_t v = (!content.empty() && (content[0] & 0x80)) ? 0xFFFFFFFFu : 0;
            for (char c : content) v = (v << 8) | static_cast<unsigned char>(c);
            return std::to_string(static_cast<std::int32_t>(v));
        }
        case asnObjectId:
            return DerDecodeOID(content);
        case asnNull:
            return std::string();
        default:
            return std::string(content);
    }
}

std::string DerEncodeItem(std::uint8_t tag, std::string_view content) {
    std::string out;
    out.reserve(content.size() + 6);
    out += char(tag);
    const std::size_t length = content.size();
    if (length < 0x80) {
        out += char(length);
    } else {
        std::string octets;
        for (std::size_t v = length; v != 0; v >>= 8) octets.insert(octets.begin(), char(v & 0xFF));
        out += char(0x80 | octets.size());
        out += octets;
    }
    out += content;
    return out;
}

namespace {

void AppendBase128(std::string& out, std::uint64_t v) {
    // Ten groups of 7 bits hold any 64-bit value. They are collected lowest first and written in
    // reverse, with the top bit set on all but the last: 840 = 6 * 128 + 72 becomes 86 48.
    char buf[10];
    int n = 0;
    do {
        buf[n++] = char(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) out += char(buf[n] | (n > 0 ? 0x80 : 0));
}

}  // namespace

std::string DerEncodeOID(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::uint64_t v = 0;
    bool any = false;
    for (char c : dotted) {
        if (c == '.') {
            if (!any) return std::string();
            arcs.push_back(v);
            v = 0;
            any = false;
        } else if (c >= '0' && c <= '9') {
            // Keeps v * 10 + 9 within 64 bits.
            if (v > (UINT64_MAX - 9) / 10) return std::string();
            v = v * 10 + std::uint64_t(c - '0');
            any = true;
        } else {
            return std::string();
        }
    }
    if (!any) return std::string();
    arcs.push_back(v);
    // The first two arcs share one number, 40 * first + second, so 1.2 becomes 42 (2A). A second
    // arc above 39 is unambiguous only under 2.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return std::string();
    if (arcs[1] > UINT64_MAX - 80) return std::string();
    std::string out;
    AppendBase128(out, arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) AppendBase128(out, arcs[i]);
    return out;
}

std::string DerDecodeOID(std::string_view content) {
    std::string out;
    std::uint64_t v = 0;
    bool first = true;
    for (char ch : content) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (v > (UINT64_MAX >> 7)) return out;  // an arc too large to hold: stop there
        v = (v << 7) | (c & 0x7Fu);
        if (c & 0x80u) continue;
        if (first) {
            // Undoes the merge: 1079 is 80 or more, so it splits into 2 and 999.
            std::uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(v - top * 40);
            first = false;
        } else {
            out.push_back('.');
            out.append(std::to_string(v));
        }
        v = 0;
    }
    return out;
}

}  // namespace corvane
