/*
 * Reads the arguments of a late-bound call by position and finds the row to run; the converting
 * readers go through Value, so a missing argument converts as an empty variant does.
 */
#include "admin/MethodTable.h"

#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

const TVariant& TDispatchArgs::Value(std::size_t index) const {
    // Static, because callers receive a reference that must outlive this call.
    static const TVariant empty;
    return index < args_.size() ? args_[index] : empty;
}

std::string TDispatchArgs::Text(std::size_t index) const {
    return VarToStr(Value(index));
}

std::u16string TDispatchArgs::WideText(std::size_t index) const {
    const TVariant& v = Value(index);
    if (v.VType() == varOleStr) return v.WideValue();
    return Utf8ToWide(VarToStr(v));
}

std::int32_t TDispatchArgs::Int(std::size_t index) const {
    return VarToInt(Value(index));
}

bool TDispatchArgs::Bool(std::size_t index) const {
    return VarToBoolean(Value(index));
}

const TMethodRow* FindDispatchRow(std::span<const TMethodRow> rows, std::string_view name) {
    // A remote-only row is passed over even when its name matches.
    for (const TMethodRow& row : rows)
        if (row.Invoke && SameText(row.Name, name)) return &row;
    return nullptr;
}

}  // namespace corvane
