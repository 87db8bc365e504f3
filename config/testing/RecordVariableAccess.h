// The variables of a fixed record (a domain or remote-account record) as
// the variable tests read and write them: through the record's getter and
// setter by id, bound to the record under test, with the values compared
// as texts or numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/APIConstants.h"

namespace corvane::testing {

// The record's getter and setter by id: Get(id, buffer, size) and
// Set(id, buffer, size) with the interface's codes.
using TRecordGetter = std::function<std::int32_t(std::int32_t id, void* buf, std::int32_t& size)>;
using TRecordSetter =
    std::function<std::int32_t(std::int32_t id, const void* buf, std::int32_t size)>;

// The id of variable Name of the variable table.
inline std::int32_t VariableId(std::string_view name) {
    return APIVariables()[static_cast<std::size_t>(FindAPIVariable(name))].ID;
}

// The value of Name as a number (bytes read little-endian) or, for a text,
// the text; "<code>" for a failure. The getter gets 4096 bytes.
inline std::string ReadVariable(const TRecordGetter& get, std::string_view name) {
    std::string buf(4096, '\0');
    std::int32_t size = static_cast<std::int32_t>(buf.size());
    const std::int32_t r = get(VariableId(name), buf.data(), size);
    if (r < 0) return "<" + std::to_string(r) + ">";
    return buf.substr(0, static_cast<std::size_t>(r));
}

// The value of Name as a number read into four bytes, cut to the width the
// getter answers; a failing code as it came.
inline std::int32_t ReadVariableInt(const TRecordGetter& get, std::string_view name) {
    std::int32_t value = 0;
    std::int32_t size = 4;
    const std::int32_t r = get(VariableId(name), &value, size);
    if (r < 0) return r;
    return r == 1 ? value & 0xFF : r == 2 ? value & 0xFFFF : value;
}

// Stores a number (four bytes) or a text as the value of Name.
inline std::int32_t WriteVariableInt(const TRecordSetter& set, std::string_view name,
                                     std::int32_t value) {
    return set(VariableId(name), &value, 4);
}
inline std::int32_t WriteVariableText(const TRecordSetter& set, std::string_view name,
                                      std::string_view text) {
    return set(VariableId(name), text.data(), static_cast<std::int32_t>(text.size()));
}

// A field that a variable keeps directly in the record: at byte Offset, a
// number of Width bytes (0 for a Boolean byte) or a counted text of
// Capacity (0 for a number).
struct TDirectField {
    const char* name;
    std::size_t offset;
    std::size_t width;
    std::size_t capacity;
};

}  // namespace corvane::testing
