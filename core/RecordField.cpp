#include "core/RecordField.h"

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

bool IsTruthKind(TFieldKind kind) {
    return kind == TFieldKind::Boolean || kind == TFieldKind::LongBool || kind == TFieldKind::Bits;
}

}  // namespace

std::int64_t ReadFieldNumber(const void* record, const TRecordField& f) {
    if (f.Kind == TFieldKind::Bits) return ReadFieldBool(record, f) ? 1 : 0;
    const std::uint32_t width = FieldNumberWidth(f.Kind);
    if (width == 0) return 0;
    std::uint32_t raw = 0;
    std::memcpy(&raw, FieldBytes(record, f), width);
    if (f.Kind == TFieldKind::LongInt) return static_cast<std::int32_t>(raw);
    return raw;
}

void WriteFieldNumber(void* record, const TRecordField& f, std::int64_t value) {
    if (f.Kind == TFieldKind::Bits) return WriteFieldBool(record, f, value != 0);
    const std::uint32_t width = FieldNumberWidth(f.Kind);
    if (width == 0) return;
    const auto raw = static_cast<std::uint32_t>(value);
    std::memcpy(FieldBytes(record, f), &raw, width);
}

bool ReadFieldBool(const void* record, const TRecordField& f) {
    bool value = false;
    if (f.Kind == TFieldKind::Bits) {
        value = (*FieldBytes(record, f) & f.Mask) != 0;
    } else if (FieldNumberWidth(f.Kind) != 0) {
        value = ReadFieldNumber(record, f) != 0;
    } else {
        return false;
    }
    return f.Negated ? !value : value;
}

void WriteFieldBool(void* record, const TRecordField& f, bool value) {
    const bool stored = f.Negated ? !value : value;
    if (f.Kind == TFieldKind::Bits) {
        std::uint8_t& byte = *FieldBytes(record, f);
        byte = static_cast<std::uint8_t>(stored ? (byte | f.Mask) : (byte & ~f.Mask));
        return;
    }
    WriteFieldNumber(record, f, stored ? 1 : 0);
}

std::string ReadFieldText(const void* record, const TRecordField& f) {
    if (f.Kind != TFieldKind::Text) return {};
    const std::uint8_t* p = FieldBytes(record, f);
    const std::size_t len = std::min<std::size_t>(p[0], f.Capacity());
    return std::string(reinterpret_cast<const char*>(p + 1), len);
}

void WriteFieldText(void* record, const TRecordField& f, std::string_view text) {
    if (f.Kind != TFieldKind::Text) return;
    std::uint8_t* p = FieldBytes(record, f);
    const std::size_t len = std::min<std::size_t>(text.size(), f.Capacity());
    p[0] = static_cast<std::uint8_t>(len);
    if (len) std::memcpy(p + 1, text.data(), len);
    std::memset(p + 1 + len, 0, f.Capacity() - len);
}

TDateTime ReadFieldDate(const void* record, const TRecordField& f) {
    if (f.Kind != TFieldKind::DateTime) return 0;
    TDateTime value;
    std::memcpy(&value, FieldBytes(record, f), sizeof value);
    return value;
}

void WriteFieldDate(void* record, const TRecordField& f, TDateTime value) {
    if (f.Kind != TFieldKind::DateTime) return;
    std::memcpy(FieldBytes(record, f), &value, sizeof value);
}

bool IsFieldEmpty(const void* record, const TRecordField& f) {
    const std::uint8_t* p = FieldBytes(record, f);
    if (f.Kind == TFieldKind::Text) return p[0] == 0;
    if (f.Kind == TFieldKind::DateTime) return ReadFieldDate(record, f) == 0;
    return std::all_of(p, p + f.Size, [](std::uint8_t b) { return b == 0; });
}

bool PackFields(const void* record, std::span<const TPackedPart> parts, std::uint32_t& value,
                const TPackedPart** failed) {
    value = 0;
    if (failed) *failed = nullptr;
    for (const TPackedPart& part : parts) {
        const std::int64_t v = IsTruthKind(part.Field.Kind)
                                   ? (ReadFieldBool(record, part.Field) ? 1 : 0)
                                   : ReadFieldNumber(record, part.Field);
        const std::int64_t limit = std::int64_t{1} << part.Bits;
        if (v < 0 || v >= limit || part.Shift + part.Bits > 32) {
            if (failed) *failed = &part;
            value = 0;
            return false;
        }
        value |= static_cast<std::uint32_t>(v) << part.Shift;
    }
    return true;
}

void UnpackFields(void* record, std::span<const TPackedPart> parts, std::uint32_t value) {
    for (const TPackedPart& part : parts) {
        const std::uint64_t mask = (std::uint64_t{1} << part.Bits) - 1;
        const std::uint64_t bits = (std::uint64_t{value} >> part.Shift) & mask;
        if (IsTruthKind(part.Field.Kind))
            WriteFieldBool(record, part.Field, bits != 0);
        else
            WriteFieldNumber(record, part.Field, static_cast<std::int64_t>(bits));
    }
}

}  // namespace corvane
