// Small helpers shared by the client-library back ends (MySQL, ODBC,
// Firebird): the statement text of a line list, the masking of a password inside an error
// text, and a field that keeps a text of its own beside its value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/DataFields.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/Classes.h"

namespace corvane::dbbackend {

// The lines of a statement joined by CR LF, without a final line break.
std::string JoinStatementLines(const TStringList& sql);

// The library loader lives in the platform layer; the back ends call it
// by these names.
using corvane::JoinLibraryNames;
using corvane::LoadFirstLibrary;

// Text with every occurrence of Password replaced by "********": error
// texts of a connect can quote what the client library was given, and such
// texts go to the logs. An empty password changes nothing.
std::string MaskPassword(std::string_view text, std::string_view password);

// A field whose value is a variant (a date as a TDateTime number, for
// instance) but whose text is the text the server sent, so a date reads as
// "2024-05-06" and not as a day count. Writing a text sets both; writing an
// integer or a variant clears the text, which then follows the value.
class TTextValueField : public TVariantField {
  public:
    using TVariantField::TVariantField;

    std::string GetAsString() const override {
        return hasText_ ? text_ : TVariantField::GetAsString();
    }
    void SetAsString(std::string_view value) override {
        TVariantField::SetAsString(value);
        text_.clear();
        hasText_ = false;
    }
    void SetAsInteger(std::int32_t value) override {
        TVariantField::SetAsInteger(value);
        hasText_ = false;
    }
    void SetAsVariant(const TDBVariant& value) override {
        TVariantField::SetAsVariant(value);
        hasText_ = false;
    }
    // Stores Value with Text as the field's text.
    void SetValueAndText(const TDBVariant& value, std::string text) {
        TVariantField::SetAsVariant(value);
        text_ = std::move(text);
        hasText_ = true;
    }

  private:
    std::string text_;
    bool hasText_ = false;
};

}  // namespace corvane::dbbackend
