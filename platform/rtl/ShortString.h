// Length-prefixed strings of fixed capacity, as stored inside records.
//
// ShortString<N> is one length byte followed by N character bytes (N + 1
// bytes in all, no padding), so a record that holds one keeps its byte
// layout. Assigning a longer text keeps its first N characters; a stored
// length above N (a damaged record) reads as N.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvane {

// Records are read and written as their bytes, in the little-endian order
// of the files they come from.
static_assert(std::endian::native == std::endian::little, "records assume a little-endian host");

#pragma pack(push, 1)
template <std::size_t N>
struct ShortString {
    static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 characters");

    std::uint8_t len;
    char data[N];

    ShortString() noexcept : len(0) { std::memset(data, 0, N); }
    ShortString(std::string_view s) noexcept { Assign(s); }  // NOLINT: implicit on purpose
    ShortString(const char* s) noexcept { Assign(s ? std::string_view(s) : std::string_view()); }
    ShortString(const std::string& s) noexcept { Assign(std::string_view(s)); }

    ShortString& operator=(std::string_view s) noexcept {
        Assign(s);
        return *this;
    }
    ShortString& operator=(const std::string& s) noexcept {
        Assign(std::string_view(s));
        return *this;
    }
    ShortString& operator=(const char* s) noexcept {
        Assign(s ? std::string_view(s) : std::string_view());
        return *this;
    }

    // Stores the first N characters of s; the unused bytes become 0. s may
    // be a part of this string's own text.
    void Assign(std::string_view s) noexcept {
        const std::size_t n = std::min(s.size(), N);
        len = static_cast<std::uint8_t>(n);
        if (n) std::memmove(data, s.data(), n);
        if (n < N) std::memset(data + n, 0, N - n);
    }

    static constexpr std::size_t Capacity() noexcept { return N; }
    std::size_t size() const noexcept { return std::min<std::size_t>(len, N); }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return std::string_view(data, size()); }
    std::string str() const { return std::string(data, size()); }
    operator std::string() const { return str(); }  // NOLINT: implicit on purpose

    friend bool operator==(const ShortString& a, const ShortString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const ShortString& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const ShortString& a, const char* b) noexcept {
        return a.view() == std::string_view(b ? b : "");
    }
    friend bool operator==(const ShortString& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
};
#pragma pack(pop)

static_assert(sizeof(ShortString<255>) == 256);
static_assert(sizeof(ShortString<127>) == 128);
static_assert(alignof(ShortString<31>) == 1);
static_assert(std::is_trivially_copyable_v<ShortString<63>>);
static_assert(std::is_standard_layout_v<ShortString<63>>);

}  // namespace corvane
