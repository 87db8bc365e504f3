/*
 * Converts time zones, names and categories between their records and versit text, with
 * TVersitParser doing the reading and writing of properties. A zone is nested: each STANDARD or
 * DAYLIGHT part is built by a parser of its own and put into the zone as the value of a BEGIN
 * property, and on reading its value is parsed a second time. The name and category writers escape
 * the pieces first and join them afterwards, so the separators between them stay bare. Reading a
 * name goes the other way: the raw value is split first and each field decoded after that.
 */
#include "groupware/versit/VersitStructured.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "groupware/versit/VersitRecurrence.h"
#include "platform/codec/Charset.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Any syntax other than kRecurrenceVCalendar gets the 8-bit format.
TVersitFormat FormatOfSyntax(int32_t syntax) {
    return syntax == kRecurrenceVCalendar ? vf7bit : vf8bit;
}

// One STANDARD or DAYLIGHT part, from its name line through its END line
// without a final line break: the value of a BEGIN property of the zone.
std::string FormatZonePart(const TvTimeZoneData& part, std::string_view name, int32_t syntax) {
    TVersitParser parser;
    parser.Format = FormatOfSyntax(syntax);
    parser.ObjectType = name;
    parser.AddProperty("TZOFFSETFROM", FormatZoneOffset(part.OffsetFrom), veNone);
    parser.AddProperty("TZOFFSETTO", FormatZoneOffset(part.OffsetTo), veNone);
    parser.AddProperty("TZNAME", part.ZoneName, veNone);
    // The start of a zone part is local time in the zone being defined, so it is written floating
    // and no zone is passed.
    FormatVersitDate(vdtDateTime, tfFloating, nullptr, part.StartDate, "DTSTART", &parser, nullptr,
                     "");
    if (part.Rule.RuleType != rtNone)
        parser.AddProperty("RRULE", FormatRecurrence(&part.Rule, syntax), vePlain);
    const std::string text = Trim(parser.BuildText(false));
    // Drops the leading "BEGIN:" (6 characters), because FormatTimeZone adds the part under the
    // property name BEGIN, which supplies it again. "BEGIN:STANDARD" and its lines thus become a
    // value that starts with "STANDARD".
    return text.size() > 6 ? text.substr(6) : std::string();
}

// With no item the part is marked absent and its rule cleared, while the name, offsets and start
// date keep what they held. Check Present before using them.
void ParseZonePart(TVersitParser& reader, PVersitItem item, int32_t syntax, TvTimeZoneData& part) {
    part.Present = false;
    part.Rule.RuleType = rtNone;
    if (!item) return;
    // ParseTimeZone passes the same reader for both parts, so what the first one left in it has to
    // go before the second is read.
    reader.Clear(false);
    reader.Parse(item->Value, false, false);
    part.Present = true;
    part.ZoneName = reader.GetValue("TZNAME", false, nullptr);
    part.OffsetFrom = ParseZoneOffset(reader.GetValue("TZOFFSETFROM", false, nullptr));
    part.OffsetTo = ParseZoneOffset(reader.GetValue("TZOFFSETTO", false, nullptr));
    part.StartDate =
        ParseVersitDate(reader.GetValue("DTSTART", false, nullptr), vdtDateTime, nullptr, nullptr);
    ParseRecurrence(reader.GetValue("RRULE", false, nullptr), syntax, part.Rule);
}

bool BelowVersion4(const TVersitParser& parser) {
    // A card with no version counts as older than 4.0, so ParseNameProperty reads its name as five
    // components.
    return parser.Version.empty() || !CompareVersions(parser.Version, "4.0", false);
}

}  // namespace

std::string FormatZoneOffset(TDateTime offset) {
    // No zone is a day or more off UTC; anything beyond (or no number) is
    // no offset to write.
    if (!std::isfinite(offset) || std::fabs(offset) >= 1) offset = 0;
    // The offset is a fraction of a day and is rounded to whole minutes, since a value such as
    // 5.5/24 may fall just short of its minute. Rounding the absolute value keeps the sign apart:
    // 5.5/24 gives 330 minutes, hence 5 and 30, written "+0530".
    const auto minutes = static_cast<int64_t>(std::nearbyint(std::fabs(offset) * 1440));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%.2lld%.2lld", offset >= 0 ? '+' : '-',
                  static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    return buf;
}

// Reads an optional sign and digits as hours and minutes and returns a fraction of a day: "+0530"
// is 530, so 5/24 + 30/1440. Any other character, as in "+05:30", makes the result 0.
TDateTime ParseZoneOffset(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Nine digits are the most that surely fit int32_t (999999999), so the loop below cannot
    // overflow. A text with no digits is 0 as well.
    if (i == text.size() || text.size() - i > 9) return 0;
    int32_t n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        n = n * 10 + (text[i] - '0');
    }
    // The sign goes on before the split. Integer division truncates toward zero, so -330 gives -3
    // hours and -30 minutes, and both parts pull the same way.
    if (negative) n = -n;
    return (n / 100) / 24.0 + (n % 100) / 1440.0;
}

std::string FormatTimeZone(const TvTimeZone* timeZone, int32_t syntax) {
    if (!timeZone) return {};
    TVersitParser parser;
    parser.Format = FormatOfSyntax(syntax);
    parser.ObjectType = "VTIMEZONE";
    parser.AddProperty("TZID", timeZone->ZoneID, veNone);
    parser.AddProperty("TZURL", timeZone->ZoneURL, veNone);
    if (timeZone->Standard.Present)
        parser.AddProperty("BEGIN", FormatZonePart(timeZone->Standard, "STANDARD", syntax),
                           vePlain);
    if (timeZone->Daylight.Present)
        parser.AddProperty("BEGIN", FormatZonePart(timeZone->Daylight, "DAYLIGHT", syntax),
                           vePlain);
    return parser.BuildText(false);
}

// The result is true for every text; the Present flags tell which parts were found.
bool ParseTimeZone(std::string_view text, TvTimeZone& timeZone, int32_t syntax) {
    TVersitParser zone;
    zone.Parse(text, true, false);
    TVersitParser reader;
    timeZone.ZoneID = zone.GetValue("TZID", false, nullptr);
    timeZone.ZoneURL = zone.GetValue("TZURL", false, nullptr);
    ParseZonePart(reader, zone.FindItem("STANDARD", nullptr, ""), syntax, timeZone.Standard);
    ParseZonePart(reader, zone.FindItem("DAYLIGHT", nullptr, ""), syntax, timeZone.Daylight);
    return true;
}

// Returns the field at a zero-based index, decoded, or an empty text when there are too few
// fields. The split has to come before the decoding, or an escaped semicolon would look like a
// separator: in "A\;B;C" field 0 is "A\;B" and field 1 is "C".
std::string GetRawField(std::string_view rawValue, int32_t index, const TVersitItem* item) {
    bool escaped = false;
    int32_t field = 0;
    size_t start = 0;
    size_t stop = rawValue.size();
    bool found = false;
    for (size_t i = 0; i < rawValue.size(); ++i) {
        const char c = rawValue[i];
        if (c == ';' && !escaped) {
            if (field == index) {
                stop = i;
                found = true;
                break;
            }
            ++field;
            start = i + 1;
        } else if (c == '\\') {
            // Flipping the flag, rather than setting it, lets a backslash escape another one, so a
            // semicolon after two backslashes does end the field.
            escaped = !escaped;
        } else {
            escaped = false;
        }
    }
    // The last field has no semicolon after it, so the loop ends without finding it; it still
    // counts when its number is the one asked for.
    if (!found && field != index) return {};
    std::string text(rawValue.substr(start, stop - start));
    if (text.empty()) return text;
    text = DecodeVersitValue(text, item ? item->Encoding : veNone);
    if (item) {
        for (const TVersitAttribute& attribute : item->Attributes)
            if (attribute.Name == "CHARSET") {
                // The charset describes the decoded bytes, so the conversion comes after
                // DecodeVersitValue. Without an item the text stays in the charset it came in.
                text = ConvertCharset(attribute.Value, "utf-8", text);
                break;
            }
    }
    return text;
}

PVersitItem AddNameProperty(const TvCardName& name, TVersitParser& parser) {
    auto esc = [&parser](const std::string& part) {
        return EscapedVersitText(part, parser.Format);
    };
    // Every version has the five components (vCard 4.0 as well, where a
    // component may hold a list): family;given;additional;prefix;suffix.
    std::string value = esc(name.LastName);
    // The separators are written for empty components too, which keeps the later ones in place and
    // gives ParseNameProperty the four it counts.
    value += ';';
    value += esc(name.FirstName);
    value += ';';
    value += esc(name.MiddleName);
    value += ';';
    value += esc(name.Prefix);
    value += ';';
    value += esc(name.Suffix);
    PVersitItem item = parser.AddProperty("N", value, vePlain);
    // Gets the unescaped parts, not the value with its separators and escapes.
    parser.MarkEncoding(
        item, name.LastName + name.FirstName + name.MiddleName + name.Prefix + name.Suffix);
    return item;
}

void ParseNameProperty(std::string_view rawValue, const TVersitItem* item,
                       const TVersitParser& parser, TvCardName& name) {
    name.LastName = GetRawField(rawValue, 0, item);
    // Five components are read as they stand in every version; a vCard 4.0
    // name with four carries the additional names after a comma in the
    // given name.
    size_t separators = 0;
    for (size_t i = 0; i < rawValue.size(); ++i) {
        // Skips the escaped character, so the count agrees with the fields that GetRawField sees.
        if (rawValue[i] == '\\') {
            ++i;
        } else if (rawValue[i] == ';') {
            ++separators;
        }
    }
    if (BelowVersion4(parser) || separators >= 4) {
        name.FirstName = GetRawField(rawValue, 1, item);
        name.MiddleName = GetRawField(rawValue, 2, item);
        name.Prefix = GetRawField(rawValue, 3, item);
        name.Suffix = GetRawField(rawValue, 4, item);
        return;
    }
    const std::string given = GetRawField(rawValue, 1, item);
    const size_t comma = given.find(',');
    // Without a comma the count is npos and the whole text is the first name. In the
    // four-component form "A;B,C,D;P;S" the first name is B and the middle name C; names after a
    // second comma are not taken.
    name.FirstName = given.substr(0, comma);
    if (comma == std::string::npos) {
        name.MiddleName.clear();
    } else {
        const size_t next = given.find(',', comma + 1);
        name.MiddleName = given.substr(
            comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    }
    // With no component for additional names, prefix and suffix sit one place earlier than in the
    // five-component form.
    name.Prefix = GetRawField(rawValue, 2, item);
    name.Suffix = GetRawField(rawValue, 3, item);
}

PVersitItem AddCategories(std::string_view text, TVersitParser& parser) {
    if (text.empty()) return nullptr;
    TStringArray pieces;
    SplitStringEx(text, ',', pieces, true);
    std::string value;
    for (const std::string& piece : pieces) {
        if (!value.empty()) value += ',';
        // Escaping piece by piece leaves the joining commas as separators; escaping the joined
        // value would turn the list into one category.
        value += EscapedVersitText(piece, parser.Format);
    }
    PVersitItem item = parser.AddProperty("CATEGORIES", value, vePlain);
    if (item) parser.MarkEncoding(item, text);
    return item;
}

}  // namespace corvane
