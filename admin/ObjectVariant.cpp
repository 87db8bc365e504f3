/*
 * Converts variants to C++ values and to the raw bytes of a command value, and back. The VarTo
 * functions are strict: what does not convert ends in Fail, which throws EVariantError, while an
 * empty variant gives the zero or empty value. The Variant functions build on them and soften some
 * failures into false or "0". Texts are parsed by helpers that must consume the whole trimmed
 * text, and the order in which they are tried decides what a number in a text means.
 */
#include "admin/ObjectVariant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

TVariant TVariant::Date(TDateTime value) {
    TVariant v;
    v.type_ = varDate;
    v.double_ = value;
    return v;
}

namespace {

[[noreturn]] void Fail(const TVariant& value, const char* target) {
    throw EVariantError("Could not convert variant of type (" + std::to_string(value.VType()) +
                        ") into type (" + target + ")");
}

// The text form of a floating value: the shortest decimal that reads back
// to the same value.
std::string FloatText(double d) {
    // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
    // the result needs no error check.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

bool ParseInt64(std::string_view text, std::int64_t& out) {
    text = TrimView(text);
    // from_chars accepts neither blanks nor a plus sign in front, so both are taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // The end pointer check refuses a valid start with a rest: "12abc" and "3.0" both fail, and
    // callers then try the text as a double.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& out) {
    text = TrimView(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out,
                             std::chars_format::fixed | std::chars_format::scientific);
    // from_chars also reads "inf" and "nan"; isfinite refuses them.
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(out);
}

// Rounds to the nearest integer, halves to even; false outside int32.
bool RoundToInt32(double d, std::int32_t& out) {
    if (!std::isfinite(d)) return false;
    // Rounding comes before the range check: 2.5 gives 2, 3.5 gives 4, and 2147483647.5 rounds to
    // 2147483648 and is refused. The cast below would be undefined for a value outside int32.
    const double r = std::nearbyint(d);  // the default rounding mode: to even
    if (r < std::numeric_limits<std::int32_t>::min() ||
        r > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(r);
    return true;
}

// "yyyy-mm-dd" or "yyyy/mm/dd", then optionally a blank or 'T' and
// "hh:nn" or "hh:nn:ss".
bool ParseDateText(std::string_view text, TDateTime& out) {
    text = TrimView(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep1 = 0, sep2 = 0, tsep = 0;
    int consumed = 0;
    const std::string t(text);
    // %n stores how many characters were read and does not count as a conversion, so a full match
    // returns 5. The widths are upper limits: "2024-3-5" passes too.
    if (std::sscanf(t.c_str(), "%4d%c%2d%c%2d%n", &y, &sep1, &mo, &sep2, &d, &consumed) != 5)
        return false;
    if (sep1 != sep2 || (sep1 != '-' && sep1 != '/')) return false;
    std::string_view rest = std::string_view(t).substr(static_cast<std::size_t>(consumed));
    if (!rest.empty()) {
        const std::string r(rest);
        int n = 0;
        // In "2024-03-05T10:20:30" the date took 10 characters; here 'T', 10 and 20 are read with
        // n = 6, which leaves ":30" for the seconds.
        if (std::sscanf(r.c_str(), "%c%2d:%2d%n", &tsep, &h, &mi, &n) != 3) return false;
        if (tsep != ' ' && tsep != 'T') return false;
        std::string_view tail = std::string_view(r).substr(static_cast<std::size_t>(n));
        if (!tail.empty()) {
            int n2 = 0;
            const std::string tl(tail);
            if (std::sscanf(tl.c_str(), ":%2d%n", &s, &n2) != 1 ||
                static_cast<std::size_t>(n2) != tl.size())
                return false;
        }
    }
    TDateTime date = 0, time = 0;
    // The scan above does not check ranges; a month 13 or an hour 25 is left to these two calls.
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, 0, time)) return false;
    out = ComposeDateTime(date, time);
    return true;
}

}  // namespace

std::string VarToStr(const TVariant& value) {
    switch (value.VType()) {
        case varEmpty:
            return {};
        case varBoolean:
            return value.IntValue() ? "True" : "False";
        case varDouble:
            return FloatText(value.DoubleValue());
        case varDate:
            // A date becomes Unix seconds, not a calendar text. VarToDateTime reads an integer
            // text as Unix time, so the two agree on this form.
            return std::to_string(DateTimeToUnixTime(value.DoubleValue()));
        case varString:
            return value.StringValue();
        case varOleStr:
            return WideToNarrow(value.WideValue());
        default:
            return std::to_string(value.IntValue());
    }
}

std::u16string VarToWideStr(const TVariant& value) {
    if (value.VType() == varOleStr) return value.WideValue();
    return NarrowToWide(VarToStr(value));
}

std::int32_t VarToInt(const TVariant& value) {
    std::int32_t out = 0;
    switch (value.VType()) {
        case varEmpty:
            return 0;
        case varBoolean:
            return value.IntValue() ? 1 : 0;
        case varDouble:
        case varDate:
            if (!RoundToInt32(value.DoubleValue(), out)) Fail(value, "Integer");
            return out;
        case varString:
        case varOleStr: {
            const std::string text = VarToStr(value);
            std::int64_t i = 0;
            double d = 0;
            // An integer text outside int32 fails at once and is not retried as a double. Other
            // number texts are rounded: "2.5" gives 2 and "1e3" gives 1000. An empty text fails.
            if (ParseInt64(text, i)) {
                if (i < std::numeric_limits<std::int32_t>::min() ||
                    i > std::numeric_limits<std::int32_t>::max())
                    Fail(value, "Integer");
                return static_cast<std::int32_t>(i);
            }
            if (ParseDouble(text, d) && RoundToInt32(d, out)) return out;
            Fail(value, "Integer");
        }
        default: {
            const std::int64_t i = value.IntValue();
            if (i < std::numeric_limits<std::int32_t>::min() ||
                i > std::numeric_limits<std::int32_t>::max())
                Fail(value, "Integer");
            return static_cast<std::int32_t>(i);
        }
    }
}

bool VarToBoolean(const TVariant& value) {
    switch (value.VType()) {
        case varEmpty:
            return false;
        case varDouble:
        case varDate:
            return value.DoubleValue() != 0;
        case varString:
        case varOleStr: {
            // "TRUE" and " false " are understood, "0.0" is false and "3" true, while an empty
            // text or "yes" raises.
            const std::string text = LowerCase(Trim(VarToStr(value)));
            if (text == "true") return true;
            if (text == "false") return false;
            double d = 0;
            if (ParseDouble(text, d)) return d != 0;
            Fail(value, "Boolean");
        }
        default:
            return value.IntValue() != 0;
    }
}

double VarToDouble(const TVariant& value) {
    switch (value.VType()) {
        case varEmpty:
            return 0;
        case varDouble:
        case varDate:
            return value.DoubleValue();
        case varString:
        case varOleStr: {
            double d = 0;
            if (!ParseDouble(VarToStr(value), d)) Fail(value, "Double");
            return d;
        }
        default:
            return static_cast<double>(value.IntValue());
    }
}

TDateTime VarToDateTime(const TVariant& value) {
    switch (value.VType()) {
        case varEmpty:
            return 0;
        case varBoolean:
            Fail(value, "Date");
        case varDouble:
        case varDate:
            if (!std::isfinite(value.DoubleValue())) Fail(value, "Date");
            return value.DoubleValue();
        case varString:
        case varOleStr: {
            const std::string text = VarToStr(value);
            std::int64_t i = 0;
            double d = 0;
            TDateTime date = 0;
            // The integer form has to be tried first, because ParseDouble would accept it too and
            // take it as a date value: "86400" is one day after the start of 1970, but "2.5" is
            // the TDateTime 2.5.
            if (ParseInt64(text, i)) {
                if (i < std::numeric_limits<std::int32_t>::min() ||
                    i > std::numeric_limits<std::int32_t>::max())
                    Fail(value, "Date");
                return UnixTimeToDateTime(static_cast<std::int32_t>(i));
            }
            if (ParseDouble(text, d)) return d;
            if (ParseDateText(text, date)) return date;
            Fail(value, "Date");
        }
        default:
            // An integer variant is taken as a TDateTime value, unlike the same digits in a text,
            // which are Unix time.
            return static_cast<double>(value.IntValue());
    }
}

// Fills buffer by kind: a date as the bytes of a TDateTime in the machine's order, a text as it
// is, any other kind as four bytes, lowest first. When the answer is false the buffer is empty.
bool VariantToRawValue(const TVariant& value, TCommandType kind, std::string& buffer) {
    buffer.clear();
    switch (kind) {
        case ctDate: {
            TDateTime d = 0;
            try {
                d = VarToDateTime(value);
            } catch (const EVariantError&) {
                return false;
            }
            buffer.assign(reinterpret_cast<const char*>(&d), sizeof d);
            return true;
        }
        case ctString:
            if (value.VType() == varOleStr) {
                // Wide texts of the administration methods carry UTF-8 bytes.
                buffer = WideToNarrow(value.WideValue());
            } else {
                buffer = VarToStr(value);
            }
            return true;
        default: {
            std::int32_t i = 0;
            try {
                i = VarToInt(value);
            } catch (const EVariantError&) {
                // An empty text is 0; any other text that is no 32-bit
                // number is refused rather than stored as 0.
                if (!VarToStr(value).empty()) {
                    buffer.clear();
                    return false;
                }
                i = 0;
            }
            // Shifting the unsigned value gives the same bytes on any machine: 258 is stored as 02
            // 01 00 00 and -2 as FE FF FF FF.
            const std::uint32_t u = static_cast<std::uint32_t>(i);
            const char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                                   static_cast<char>((u >> 16) & 0xFF),
                                   static_cast<char>((u >> 24) & 0xFF)};
            buffer.assign(bytes, 4);
            return true;
        }
    }
}

TVariant RawValueToVariant(TCommandType kind, std::string_view buffer) {
    switch (kind) {
        case ctDate: {
            double d = 0;
            if (buffer.size() >= sizeof d) std::memcpy(&d, buffer.data(), sizeof d);
            return TVariant(d);
        }
        case ctString:
            return TVariant(std::string(buffer));
        default: {
            std::uint32_t u = 0;
            // A short buffer counts as having zero high bytes, so one byte 05 gives 5. The cast to
            // unsigned char stops a byte such as FF from spreading its sign into the higher bits.
            for (std::size_t i = 0; i < 4 && i < buffer.size(); ++i)
                u |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[i])) << (8 * i);
            return TVariant(static_cast<std::int32_t>(u));
        }
    }
}

std::string VariantToText(const TVariant& value) {
    switch (value.VType()) {
        case varDate:
        case varString:
        case varOleStr:
            return VarToStr(value);
        default:
            try {
                // Other kinds are written as integers: true gives "1", 2.5 gives "2", an empty
                // variant "0". Dates are handled above because VarToInt would round the stored
                // number and not give Unix seconds.
                return std::to_string(VarToInt(value));
            } catch (const EVariantError&) {
                return "0";
            }
    }
}

std::u16string VariantToWideText(const TVariant& value) {
    return Utf8ToWide(VariantToText(value));
}

bool VariantToBool(const TVariant& value) {
    if (value.IsText()) {
        const std::string text = LowerCase(Trim(VarToStr(value)));
        // VarToBoolean would raise on an empty text; here it is false.
        if (text == "1") return true;
        if (text == "0" || text.empty()) return false;
    }
    return VarToBoolean(value);
}

TAPIName VariantToAPIName(const TVariant& value) {
    if (value.IsEmpty()) return std::monostate();
    // An integer too large for 32 bits is passed on as its decimal text, not cut.
    if (value.IsInteger() && value.IntValue() >= std::numeric_limits<std::int32_t>::min() &&
        value.IntValue() <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(value.IntValue());
    return VarToStr(value);
}

void SplitAccountAddress(std::string_view address, std::string_view defaultDomain,
                         std::string& alias, std::string& domain) {
    const std::size_t at = address.find('@');
    // The default domain is used just when there is no '@': "user@" gives an empty domain. It
    // keeps its letter case, while a domain in the address is put in lower case.
    if (at == std::string_view::npos) {
        alias = std::string(address.substr(0, 255));
        domain = std::string(defaultDomain.substr(0, 255));
        return;
    }
    alias = std::string(address.substr(0, std::min<std::size_t>(at, 255)));
    domain = LowerCase(address.substr(at + 1).substr(0, 255));
}

}  // namespace corvane
