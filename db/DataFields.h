// The field model under the database back ends: a field value that is NULL,
// an integer, a floating-point number or a byte text; a named field of the
// current row with its value accessors; and the list of a row's fields
// with its look-up by name.
//
// A back end fills one TField per result column when a statement opens and
// stores each row's values into them; callers read the current row through
// FieldByName. The accessors read and write as text, as a 32-bit integer
// and as a variant; TVariantField holds the value in one TDBVariant and
// converts on read, which is what every back end here needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/DBErrors.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// One column value: NULL, a 64-bit integer, a double or a byte text.
class TDBVariant {
  public:
    TDBVariant() = default;  // NULL
    TDBVariant(std::int64_t value) : value_(value) {}
    TDBVariant(std::int32_t value) : value_(static_cast<std::int64_t>(value)) {}
    TDBVariant(double value) : value_(value) {}
    TDBVariant(std::string value) : value_(std::move(value)) {}
    TDBVariant(std::string_view value) : value_(std::string(value)) {}
    TDBVariant(const char* value) : value_(std::string(value ? value : "")) {}

    bool IsNull() const noexcept { return value_.index() == 0; }
    bool IsInteger() const noexcept { return value_.index() == 1; }
    bool IsFloat() const noexcept { return value_.index() == 2; }
    bool IsText() const noexcept { return value_.index() == 3; }

    // The value as text: '' for NULL, the decimal digits of an integer, a
    // double as FloatToText writes it, a text as it is.
    std::string AsText() const;
    // The value as a 32-bit integer: 0 for NULL; an integer's low 32 bits; a
    // double rounded to the nearest integer (halves to even) and then its
    // low 32 bits, 0 when it is beyond 64 bits or not a number; a text read
    // with StrToNum's signed rules (0 when it is not a number).
    std::int32_t AsInteger() const;
    // The value held, read as its own kind: the integer of IsInteger, the
    // double of IsFloat, the bytes of IsText; 0, 0.0 or '' for a value of
    // another kind.
    std::int64_t IntegerValue() const noexcept { return IsInteger() ? std::get<1>(value_) : 0; }
    double FloatValue() const noexcept { return IsFloat() ? std::get<2>(value_) : 0.0; }
    std::string_view TextValue() const noexcept {
        return IsText() ? std::string_view(std::get<3>(value_)) : std::string_view();
    }

    friend bool operator==(const TDBVariant& a, const TDBVariant& b) = default;

  private:
    std::variant<std::monostate, std::int64_t, double, std::string> value_;
};

// A double in the general form with 15 significant digits: fixed-point
// unless the decimal exponent is 15 or more or below -4, then a mantissa,
// 'E' and the exponent without '+' or leading zeros ("1E20", "1.5E-7");
// "NAN", "INF" and "-INF" for the special values.
std::string FloatToText(double value);

// A named field of the current row.
class TField : public TObject {
  public:
    explicit TField(std::string name) : name_(std::move(name)) {}

    const std::string& FieldName() const noexcept { return name_; }

    // The six value accessors.
    virtual std::string GetAsString() const = 0;
    virtual void SetAsString(std::string_view value) = 0;
    virtual std::int32_t GetAsInteger() const = 0;
    virtual void SetAsInteger(std::int32_t value) = 0;
    virtual TDBVariant GetAsVariant() const = 0;
    virtual void SetAsVariant(const TDBVariant& value) = 0;

    // Shorthands of the readers.
    std::string AsString() const { return GetAsString(); }
    std::int32_t AsInteger() const { return GetAsInteger(); }
    TDBVariant AsVariant() const { return GetAsVariant(); }
    bool IsNull() const { return GetAsVariant().IsNull(); }

  private:
    std::string name_;
};

// A field that keeps its value in one variant: the text reader gives the
// variant as text, the integer reader converts it (TDBVariant::AsInteger),
// the variant reader copies it; the writers store text, integer or variant.
class TVariantField : public TField {
  public:
    using TField::TField;

    std::string GetAsString() const override { return value_.AsText(); }
    void SetAsString(std::string_view value) override { value_ = TDBVariant(value); }
    std::int32_t GetAsInteger() const override { return value_.AsInteger(); }
    void SetAsInteger(std::int32_t value) override { value_ = TDBVariant(value); }
    TDBVariant GetAsVariant() const override { return value_; }
    void SetAsVariant(const TDBVariant& value) override { value_ = value; }

  private:
    TDBVariant value_;
};

// The fields of a row, in column order; owns them.
class TFields {
  public:
    TFields() = default;
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(fields_.size()); }
    // The field at Index (0-based); raises EDatabaseError outside the list.
    TField& operator[](std::int32_t index) const;
    // Appends Field and returns it.
    TField& Add(std::unique_ptr<TField> field);
    // Frees every field.
    void Clear() noexcept { fields_.clear(); }

    // The first field named Name (ASCII case ignored); nullptr when none.
    TField* FindField(std::string_view name) const noexcept;
    // As FindField; raises EDatabaseError "Field 'Name' not found" when
    // there is none.
    TField& FieldByName(std::string_view name) const;

  private:
    std::vector<std::unique_ptr<TField>> fields_;
};

}  // namespace corvane
