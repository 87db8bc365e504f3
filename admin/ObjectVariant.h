// Call values of the administration objects: a small variant that holds
// nothing, a Boolean, an integer of 8 to 64 bits, a floating value, a date,
// a narrow text or a wide text, with the conversions the late-bound calls
// and the raw value buffers of the variable interface need.
//
// Texts of the administration methods carry UTF-8 bytes: a narrow text
// holds them as they are, a wide text one byte per code unit (narrowed unit
// by unit, units above 255 becoming '?'). A date travels as text in Unix
// seconds.
//
// The general conversions (VarTo...) raise EVariantError for a value that
// does not convert; the routines named after the administration layer
// (VariantToRawValue, VariantToBool, VariantToText) do not, except where
// their comment says so.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/APIConstants.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// Raised by the general conversions for a value that does not convert.
class EVariantError : public Exception {
  public:
    using Exception::Exception;
};

// What a TVariant holds.
enum TVarType : std::uint8_t {
    varEmpty,
    varBoolean,
    varShortInt,  // signed 8 bits
    varByte,      // unsigned 8 bits
    varSmallint,  // signed 16 bits
    varWord,      // unsigned 16 bits
    varInteger,   // signed 32 bits
    varLongWord,  // unsigned 32 bits
    varInt64,
    varDouble,
    varDate,    // a TDateTime
    varString,  // narrow text (bytes)
    varOleStr,  // wide text
};

class TVariant {
  public:
    TVariant() = default;
    TVariant(bool value) : type_(varBoolean), int_(value ? 1 : 0) {}
    TVariant(std::int32_t value) : type_(varInteger), int_(value) {}
    TVariant(std::uint32_t value) : type_(varLongWord), int_(value) {}
    TVariant(double value) : type_(varDouble), double_(value) {}
    TVariant(const char* text) : type_(varString), text_(text ? text : "") {}
    TVariant(std::string text) : type_(varString), text_(std::move(text)) {}
    TVariant(std::string_view text) : type_(varString), text_(text) {}
    TVariant(std::u16string text) : type_(varOleStr), wide_(std::move(text)) {}
    TVariant(const char16_t* text) : type_(varOleStr), wide_(text ? text : u"") {}
    TVariant(std::u16string_view text) : type_(varOleStr), wide_(text) {}
    // No other pointer becomes a Boolean by accident.
    template <class T>
    TVariant(T*) = delete;

    // Values of the other kinds.
    static TVariant Int8(std::int8_t value) { return OfInteger(varShortInt, value); }
    static TVariant UInt8(std::uint8_t value) { return OfInteger(varByte, value); }
    static TVariant Int16(std::int16_t value) { return OfInteger(varSmallint, value); }
    static TVariant UInt16(std::uint16_t value) { return OfInteger(varWord, value); }
    static TVariant Int64(std::int64_t value) { return OfInteger(varInt64, value); }
    static TVariant Date(TDateTime value);

    TVarType VType() const noexcept { return type_; }
    bool IsEmpty() const noexcept { return type_ == varEmpty; }
    // Any of the integer kinds (not Boolean).
    bool IsInteger() const noexcept { return type_ >= varShortInt && type_ <= varInt64; }
    bool IsText() const noexcept { return type_ == varString || type_ == varOleStr; }

    // The stored value of each kind; meaningful only for that kind.
    std::int64_t IntValue() const noexcept { return int_; }
    double DoubleValue() const noexcept { return double_; }
    const std::string& StringValue() const noexcept { return text_; }
    const std::u16string& WideValue() const noexcept { return wide_; }

    // Same kind and same value.
    bool operator==(const TVariant& other) const = default;

  private:
    // A value of integer kind Type.
    static TVariant OfInteger(TVarType type, std::int64_t value) {
        TVariant v;
        v.type_ = type;
        v.int_ = value;
        return v;
    }

    TVarType type_ = varEmpty;
    std::int64_t int_ = 0;
    double double_ = 0;
    std::string text_;
    std::u16string wide_;
};

using TVariantArray = std::vector<TVariant>;

// ---------------------------------------------------------------------------
// General conversions.

// Text form: '' for empty, "True"/"False", integers in decimal, a floating
// value in its shortest exact decimal form ('.' as the point), a date as
// its Unix seconds (DateTimeToUnixTime), a narrow text as it is, a wide
// text narrowed unit by unit. Never raises.
std::string VarToStr(const TVariant& value);
// VarToStr widened byte by byte (a wide text as it is).
std::u16string VarToWideStr(const TVariant& value);
// A signed 32-bit integer: empty 0; Boolean 1 or 0; integers that fit;
// floating values and dates rounded to the nearest (halves to even); a
// text read as a decimal integer (blanks around it allowed) or as a
// decimal number that is rounded. Raises for anything else and for values
// outside the range.
std::int32_t VarToInt(const TVariant& value);
// A Boolean: empty false; numbers not zero; a text "true" or "false" in
// any case, or a number. Raises for any other text.
bool VarToBoolean(const TVariant& value);
// A floating value: empty 0; Boolean 1 or 0; numbers and dates as they
// are; a text read as a decimal number. Raises for anything else.
double VarToDouble(const TVariant& value);
// A date-time: empty 0 (no date); numbers as a day count; a date as it is;
// a text holding only an integer as Unix seconds (so that the text form of
// a date reads back), another decimal number as a day count, or a date
// "yyyy-mm-dd" or "yyyy/mm/dd" with an optional time "hh:nn[:ss]" after a
// blank or 'T'. Raises for anything else (Booleans included).
TDateTime VarToDateTime(const TVariant& value);

// ---------------------------------------------------------------------------
// The conversions of the administration objects.

// The raw buffer of a set-by-id call for Kind: ctNumber 4 bytes of the
// value as a 32-bit integer (an empty text is 0); ctDate the 8 bytes of
// the value as a date-time; ctString the text as UTF-8 bytes ('' when it
// does not convert). False, and Buffer empty, when a number or a date does
// not convert: the caller refuses the value.
bool VariantToRawValue(const TVariant& value, TCommandType kind, std::string& buffer);

// The value of a get-by-id result for Kind: ctDate the first 8 bytes as a
// floating value (0.0 when fewer), ctString the bytes as a narrow text,
// ctNumber up to the first 4 bytes as a little-endian 32-bit integer
// (missing bytes 0).
TVariant RawValueToVariant(TCommandType kind, std::string_view buffer);

// The text of a value as the methods hand it out, as UTF-8 bytes: a date
// as its Unix seconds in decimal; a text as its bytes (a wide text
// narrowed unit by unit); anything else as a 32-bit integer in decimal
// (0 when it does not convert).
std::string VariantToText(const TVariant& value);
// VariantToText decoded from UTF-8 into real UTF-16.
std::u16string VariantToWideText(const TVariant& value);

// Booleans and every number (integers, floating values and dates) are true
// when not zero; a text (narrow or wide) is lower-cased and trimmed: "true"
// and "1" are true, "false", "0" and '' are false, any other text goes
// through VarToBoolean (which raises for a text that names no Boolean);
// empty is false.
bool VariantToBool(const TVariant& value);

// A variable name as the table lookups take it: nothing for empty, an
// integer kind as an id, anything else as its text.
TAPIName VariantToAPIName(const TVariant& value);

// Whether an interface code means success (0 or more).
constexpr bool Succeeded(std::int32_t code) noexcept {
    return code >= 0;
}

// Alias is the part of Address before the first '@', Domain the part after
// it in lower case; without '@' Domain is DefaultDomain. Both cut to 255
// characters.
void SplitAccountAddress(std::string_view address, std::string_view defaultDomain,
                         std::string& alias, std::string& domain);

}  // namespace corvane
