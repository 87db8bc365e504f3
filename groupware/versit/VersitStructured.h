// Versit values with an inner structure: the VTIMEZONE component, the
// fields of a semicolon-structured value (N, ADR), the vCard N property and
// the CATEGORIES list. Syntax 0 is iCalendar, 1 vCalendar 1.0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitTypes.h"
#include "groupware/versit/VersitValues.h"

namespace corvane {

// A zone offset in days as "+hhmm" / "-hhmm", and back (text that is no
// number reads as 0).
std::string FormatZoneOffset(TDateTime offset);
TDateTime ParseZoneOffset(std::string_view text);

// One whole VTIMEZONE component, ended by CR LF.
std::string FormatTimeZone(const TvTimeZone* timeZone, int32_t syntax);
// Reads the first STANDARD and the first DAYLIGHT part of a VTIMEZONE text.
// A part not there is not Present and has no rule; its other fields keep
// their values. Always true.
bool ParseTimeZone(std::string_view text, TvTimeZone& timeZone, int32_t syntax);

// Field index (0-based) of an item's raw value, split at the semicolons
// that are not escaped, decoded by the item's encoding and CHARSET; '' for a
// field beyond the last.
std::string GetRawField(std::string_view rawValue, int32_t index, const TVersitItem* item);

// N with five fields before version 4.0, with four after it (the middle name
// after a comma in the first-name field).
PVersitItem AddNameProperty(const TvCardName& name, TVersitParser& parser);
void ParseNameProperty(std::string_view rawValue, const TVersitItem* item,
                       const TVersitParser& parser, TvCardName& name);

// CATEGORIES from a comma list (items trimmed, empty ones dropped); nullptr
// when none is left.
PVersitItem AddCategories(std::string_view text, TVersitParser& parser);

// The same three under the names the object classes use.
inline PVersitItem WriteStructuredName(const TvCardName& name, TVersitParser& parser) {
    return AddNameProperty(name, parser);
}
inline void ReadStructuredName(std::string_view rawValue, const TVersitItem* item,
                               const TVersitParser& parser, TvCardName& name) {
    ParseNameProperty(rawValue, item, parser, name);
}
inline PVersitItem WriteCategories(std::string_view categories, TVersitParser& parser) {
    return AddCategories(categories, parser);
}

}  // namespace corvane
