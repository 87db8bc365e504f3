/*
 * Turns field values into text and 32-bit integers and looks up the fields of a row. A TDBVariant
 * converts on each read according to the kind it holds, with FloatToText writing the doubles.
 * TFields owns its fields and reports a bad index or name as EDatabaseError.
 */
#include "db/DataFields.h"

#include <cmath>
#include <cstdio>

#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

std::string FloatToText(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    char buf[64];
    // %g picks the same form as the general format: scientific when the
    // exponent is below -4 or at least the precision.
    std::snprintf(buf, sizeof buf, "%.15g", value);
    std::string s = buf;
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mantissa = s.substr(0, e);
    const char sign = s[e + 1];
    // printf writes at least two exponent digits, so leading zeros are skipped but the last digit
    // stays: "1.5e-07" becomes "1.5E-7".
    std::size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') ++digits;
    return mantissa + "E" + (sign == '-' ? "-" : "") + s.substr(digits);
}

std::string TDBVariant::AsText() const {
    // The cases follow the order of the variant's alternatives; NULL, index 0, falls to the
    // default.
    switch (value_.index()) {
        case 1:
            return std::to_string(std::get<1>(value_));
        case 2:
            return FloatToText(std::get<2>(value_));
        case 3:
            return std::get<3>(value_);
        default:
            return std::string();
    }
}

std::int32_t TDBVariant::AsInteger() const {
    switch (value_.index()) {
        case 1:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::get<1>(value_)));
        case 2: {
            const double d = std::nearbyint(std::get<2>(value_));  // halves to even
            // Written as a negated range so that NaN, which fails every comparison, also gives 0.
            // The bound lies just inside the 64-bit range, keeping the cast below defined.
            if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(static_cast<std::int64_t>(d)));
        }
        case 3:
            return StrToNum(std::get<3>(value_), false);
        default:
            return 0;
    }
}

TField& TFields::operator[](std::int32_t index) const {
    if (index < 0 || index >= Count())
        throw EDatabaseError("Field index out of range: " + IntToStr(index));
    return *fields_[static_cast<std::size_t>(index)];
}

TField& TFields::Add(std::unique_ptr<TField> field) {
    fields_.push_back(std::move(field));
    // The reference survives later additions, since the vector moves only the pointers.
    return *fields_.back();
}

TField* TFields::FindField(std::string_view name) const noexcept {
    for (const auto& f : fields_)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError("Field '" + std::string(name) + "' not found");
    return *f;
}

}  // namespace corvane
