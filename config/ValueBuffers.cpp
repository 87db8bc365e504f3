#include "config/ValueBuffers.h"

#include <algorithm>
#include <cstring>

#include "config/APIConstants.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

std::int32_t StringToValueBuffer(std::string_view s, void* buf, std::int32_t& size) {
    const auto length = static_cast<std::int32_t>(s.size());
    if (size < length) {
        size = length;
        return E_PARAMS;
    }
    if (length > 0) std::memcpy(buf, s.data(), s.size());
    return length;
}

std::int32_t BoolToValueBuffer(bool b, void* buf, std::int32_t& size) {
    if (size < 1) {
        size = 1;
        return E_PARAMS;
    }
    *static_cast<std::uint8_t*>(buf) = b ? 1 : 0;
    return 1;
}

std::int32_t IntToValueBuffer(std::int32_t v, void* buf, std::int32_t& size) {
    if (size > 4) size = 4;
    if (size < 1) {
        size = 1;
        return E_PARAMS;
    }
    const auto u = static_cast<std::uint32_t>(v);
    auto* out = static_cast<std::uint8_t*>(buf);
    for (std::int32_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return size;
}

std::int32_t DoubleToValueBuffer(double v, void* buf, std::int32_t& size) {
    if (size < 8) {
        size = 8;
        return E_PARAMS;
    }
    std::memcpy(buf, &v, 8);
    return 8;
}

std::int32_t NulListToValueBuffer(std::string_view list, void* buf, std::int32_t& size) {
    const auto length = static_cast<std::int32_t>(list.size());
    if (size < length) {
        size = length;
        return E_PARAMS;
    }
    std::memset(buf, 0, static_cast<std::size_t>(size));
    if (length > 0) std::memcpy(buf, list.data(), list.size());
    return length;
}

std::string ValueBufferToString(const void* buf, std::int32_t size) {
    if (size <= 0) return {};
    const auto* p = static_cast<const unsigned char*>(buf);
    std::int32_t start = 0;
    std::int32_t end = size;
    while (start < end && p[start] <= ' ') ++start;
    while (end > start && p[end - 1] <= ' ') --end;
    return std::string(reinterpret_cast<const char*>(p) + start,
                       static_cast<std::size_t>(end - start));
}

bool ValueBufferToBool(const void* buf, std::int32_t size) {
    if (size < 1) return false;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    if (size == 2) return (p[0] | p[1]) != 0;
    if (size == 4) return (p[0] | p[1] | p[2] | p[3]) != 0;
    return p[0] != 0;
}

std::int32_t ValueBufferToInt(const void* buf, std::int32_t size) {
    if (size <= 0) return 0;
    if (size > 4) size = 4;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    std::uint32_t u = 0;
    for (std::int32_t i = 0; i < size; ++i) u |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

double ValueBufferToDouble(const void* buf, std::int32_t size) {
    if (size < 8) return -3.0;
    double v;
    std::memcpy(&v, buf, 8);
    return v;
}

std::int32_t EncodeDateToValueBuffer(void* buf, std::int32_t size, std::int32_t year,
                                     std::int32_t month, std::int32_t day) {
    if (size < 8) return E_PARAMS;
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date)) date = 0;
    std::memcpy(buf, &date, 8);
    return S_OK;
}

std::int32_t EncodeTimeToValueBuffer(void* buf, std::int32_t size, std::int32_t hour,
                                     std::int32_t minute, std::int32_t second,
                                     std::int32_t millisecond) {
    if (size < 8) return E_PARAMS;
    TDateTime time = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, time)) time = 0;
    std::memcpy(buf, &time, 8);
    return S_OK;
}

std::int32_t DecodeDateFromValueBuffer(const void* buf, std::int32_t size, std::int32_t& year,
                                       std::int32_t& month, std::int32_t& day) {
    year = month = day = 0;
    if (size < 8) return E_PARAMS;
    TDateTime value;
    std::memcpy(&value, buf, 8);
    std::uint16_t y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    year = y;
    month = m;
    day = d;
    return S_OK;
}

std::int32_t DecodeTimeFromValueBuffer(const void* buf, std::int32_t size, std::int32_t& hour,
                                       std::int32_t& minute, std::int32_t& second,
                                       std::int32_t& millisecond) {
    hour = minute = second = millisecond = 0;
    if (size < 8) return E_PARAMS;
    TDateTime value;
    std::memcpy(&value, buf, 8);
    std::uint16_t h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(value, h, n, s, ms);
    hour = h;
    minute = n;
    second = s;
    millisecond = ms;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Record fields

bool IsValueBufferKind(TFieldKind kind) {
    switch (kind) {
        case TFieldKind::Boolean:
        case TFieldKind::Bits:
        case TFieldKind::Byte:
        case TFieldKind::Enum:
        case TFieldKind::Word:
        case TFieldKind::LongInt:
        case TFieldKind::LongWord:
        case TFieldKind::Text:
        case TFieldKind::Schedule:
            return true;
        default:
            return false;
    }
}

std::int32_t FieldToValueBuffer(const void* record, const TRecordField& f, void* buf,
                                std::int32_t& size) {
    switch (f.Kind) {
        case TFieldKind::Boolean:
        case TFieldKind::Bits:
            return BoolToValueBuffer(ReadFieldBool(record, f), buf, size);
        case TFieldKind::Byte:
        case TFieldKind::Enum:
        case TFieldKind::Word:
        case TFieldKind::LongInt:
        case TFieldKind::LongWord:
            return IntToValueBuffer(static_cast<std::int32_t>(ReadFieldNumber(record, f)), buf,
                                    size);
        case TFieldKind::Text:
            return StringToValueBuffer(ReadFieldText(record, f), buf, size);
        case TFieldKind::Schedule: {
            const auto need = static_cast<std::int32_t>(f.Size);
            if (size < need) {
                size = need;
                return E_PARAMS;
            }
            std::memcpy(buf, FieldBytes(record, f), f.Size);
            return need;
        }
        default:
            return E_FAILURE;
    }
}

std::int32_t ValueBufferToField(void* record, const TRecordField& f, const void* buf,
                                std::int32_t size) {
    switch (f.Kind) {
        case TFieldKind::Boolean:
        case TFieldKind::Bits:
            WriteFieldBool(record, f, ValueBufferToBool(buf, size));
            return S_OK;
        case TFieldKind::Byte:
        case TFieldKind::Enum:
        case TFieldKind::Word:
        case TFieldKind::LongInt:
        case TFieldKind::LongWord:
            WriteFieldNumber(record, f, ValueBufferToInt(buf, size));
            return S_OK;
        case TFieldKind::Text:
            WriteFieldText(record, f, ValueBufferToString(buf, size));
            return S_OK;
        case TFieldKind::Schedule: {
            const std::int32_t n = std::min<std::int32_t>(size, static_cast<std::int32_t>(f.Size));
            if (n > 0) std::memcpy(FieldBytes(record, f), buf, static_cast<std::size_t>(n));
            return S_OK;
        }
        default:
            return E_FAILURE;
    }
}

}  // namespace corvane
