// Byte images of records, written and read field by field.
//
// Some files hold a record as the exact bytes a packed Pascal record had:
// integers little-endian, Booleans one byte (0 or 1), a short string of
// capacity N as one length byte and N character bytes of which only the
// first "length" count, no gaps. TByteImageWriter builds such an image and
// TByteImageReader takes one apart, one field at a time, so that a format
// never depends on how the compiler lays out a C++ struct.
//
// Each call may name the offset at which its field must stand; a field
// that would stand elsewhere is a mistake in the caller's field list and
// raises std::logic_error, so a writer and a reader that share one list of
// fields (a template over the two classes) cannot drift apart. The reader
// never reads past its bytes: what the image lacks reads as zero or empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/rtl/ShortString.h"

namespace corvane {

// No offset check for a field.
inline constexpr std::size_t kAnyOffset = static_cast<std::size_t>(-1);

class TByteImageWriter {
  public:
    // An empty image; Reserve bytes are allocated at once.
    explicit TByteImageWriter(std::size_t reserve = 0) { bytes_.reserve(reserve); }

    std::size_t Position() const noexcept { return bytes_.size(); }
    const std::string& Bytes() const noexcept { return bytes_; }
    std::string Take() noexcept { return std::move(bytes_); }

    // One byte, a Boolean as 0 or 1, and little-endian integers.
    void Byte(std::size_t at, std::uint8_t value) {
        Check(at);
        bytes_.push_back(static_cast<char>(value));
    }
    void Bool(std::size_t at, bool value) { Byte(at, value ? 1 : 0); }
    void UInt16(std::size_t at, std::uint16_t value) { Little(at, value, 2); }
    void Int32(std::size_t at, std::int32_t value) {
        Little(at, static_cast<std::uint32_t>(value), 4);
    }
    void UInt32(std::size_t at, std::uint32_t value) { Little(at, value, 4); }
    // A short string of capacity N: its length byte, its characters and
    // zero bytes up to N.
    template <std::size_t N>
    void Text(std::size_t at, const ShortString<N>& text) {
        Check(at);
        const std::string_view v = text.view();
        bytes_.push_back(static_cast<char>(v.size()));
        bytes_.append(v);
        bytes_.append(N - v.size(), '\0');
    }
    // Size bytes as they are.
    void Raw(std::size_t at, const void* data, std::size_t size) {
        Check(at);
        bytes_.append(static_cast<const char*>(data), size);
    }

  private:
    void Check(std::size_t at) const {
        if (at != kAnyOffset && at != bytes_.size())
            throw std::logic_error("byte image: field at " + std::to_string(bytes_.size()) +
                                   ", expected at " + std::to_string(at));
    }
    void Little(std::size_t at, std::uint32_t value, int size) {
        Check(at);
        for (int i = 0; i < size; ++i)
            bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }

    std::string bytes_;
};

class TByteImageReader {
  public:
    // Reads Bytes, which must outlive the reader.
    explicit TByteImageReader(std::string_view bytes) noexcept : bytes_(bytes) {}

    std::size_t Position() const noexcept { return pos_; }

    void Byte(std::size_t at, std::uint8_t& value) {
        value = static_cast<std::uint8_t>(Little(at, 1));
    }
    // Any byte other than 0 reads as true.
    void Bool(std::size_t at, bool& value) { value = Little(at, 1) != 0; }
    void UInt16(std::size_t at, std::uint16_t& value) {
        value = static_cast<std::uint16_t>(Little(at, 2));
    }
    void Int32(std::size_t at, std::int32_t& value) {
        value = static_cast<std::int32_t>(Little(at, 4));
    }
    void UInt32(std::size_t at, std::uint32_t& value) { value = Little(at, 4); }
    // A length above N reads as N; the bytes after the length are not read.
    template <std::size_t N>
    void Text(std::size_t at, ShortString<N>& text) {
        Check(at);
        const std::size_t len = std::min<std::size_t>(At(pos_), N);
        const std::string_view chars = Slice(pos_ + 1, len);
        text = chars;
        pos_ += N + 1;
    }
    // Size bytes into Data; bytes the image lacks become zero.
    void Raw(std::size_t at, void* data, std::size_t size) {
        Check(at);
        const std::string_view part = Slice(pos_, size);
        if (!part.empty()) std::memcpy(data, part.data(), part.size());
        std::memset(static_cast<char*>(data) + part.size(), 0, size - part.size());
        pos_ += size;
    }

  private:
    void Check(std::size_t at) const {
        if (at != kAnyOffset && at != pos_)
            throw std::logic_error("byte image: field at " + std::to_string(pos_) +
                                   ", expected at " + std::to_string(at));
    }
    std::uint8_t At(std::size_t i) const noexcept {
        return i < bytes_.size() ? static_cast<std::uint8_t>(bytes_[i]) : 0;
    }
    std::string_view Slice(std::size_t from, std::size_t size) const noexcept {
        if (from >= bytes_.size()) return {};
        return bytes_.substr(from, size);
    }
    std::uint32_t Little(std::size_t at, int size) {
        Check(at);
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(At(pos_ + i)) << (8 * i);
        pos_ += static_cast<std::size_t>(size);
        return v;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace corvane
