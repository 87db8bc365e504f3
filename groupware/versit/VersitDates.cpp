/*
 * Converts versit date text to day counts in the server's local time and back. ParseVersitDate
 * strips separators, reads fixed columns, then shifts the result from UTC or from a zone's wall
 * time; FormatVersitDate takes the reverse path and can also add its text to a parser as a
 * property. The sign of a value carries meaning in both directions, so a change to one of the two
 * has to be mirrored in the other. Server offsets come from the platform's zone data, while
 * GetZoneOffset works out a versit zone's offset from its yearly rules.
 */
#include "groupware/versit/VersitDates.h"

#include <cmath>
#include <cstdio>

#include "groupware/versit/VersitZones.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/TimeZone.h"

namespace corvane {

namespace {

constexpr double kMinutesPerDay = 1440.0;

// The number in text[start, start + count), 0 when any of it is no digit or
// it is cut short.
int32_t Digits(std::string_view text, size_t start, size_t count) {
    // A field that is cut short reads as 0. That makes a missing month or day an invalid date, but
    // a missing minute or second simply zero: T10 is 10:00:00.
    if (start + count > text.size()) return 0;
    int32_t n = 0;
    for (size_t i = start; i < start + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Lets one set of column positions serve both spellings: 2024-01-15T10:30:00 becomes
// 20240115T103000.
std::string Without(std::string_view text, std::string_view drop) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (drop.find(c) == std::string_view::npos) out += c;
    return out;
}

// The date of yyyymmdd at the start of text; 0 when it is no valid date.
TDateTime ReadDatePart(std::string_view text) {
    int32_t year = Digits(text, 0, 4);
    const int32_t month = Digits(text, 4, 2);
    const int32_t day = Digits(text, 6, 2);
    if (year < 1900) {
        const int32_t moved = year % 100 + 1900;
        // 1600 is a leap year and 1900 is not, so 1600 becomes 1904, while 1850 becomes 1950. The
        // choice looks at the year alone, so every date in such a year moves to 1904, not just 29
        // February.
        year = IsLeapYear(year) && !IsLeapYear(moved) ? 1904 : moved;
    }
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date)) return 0;
    return date;
}

// The server's offset from UTC (days east) at a local date-time.
TDateTime LocalOffsetAt(TDateTime local) {
    const int32_t unixTime = LocalDateTimeToUnixTime(local);
    return GetUnixTimeUTCOffset(static_cast<int64_t>(unixTime)) / kMinutesPerDay;
}

// The server's local time of a UTC date-time, with the offset in force at
// that very instant.
TDateTime UTCToLocal(TDateTime utc) {
    // Rounded to the nearest second because a day fraction is seldom exact. Truncating could land
    // one second early and, right at a transition, pick the offset from before it.
    const auto unixTime = static_cast<int64_t>(std::llround((utc - UnixDateDelta) * SecsPerDay));
    return utc + GetUnixTimeUTCOffset(unixTime) / kMinutesPerDay;
}

// yyyymmdd, and with time "T" hhnnss.
std::string FormatStamp(TDateTime value, bool withTime) {
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    // Room for the widest output: six 16-bit fields of up to five digits, the T and the terminator
    // make 32 bytes.
    char buf[32];
    if (withTime)
        std::snprintf(buf, sizeof buf, "%04u%02u%02uT%02u%02u%02u", unsigned{year}, unsigned{month},
                      unsigned{day}, unsigned{hour}, unsigned{minute}, unsigned{second});
    else
        std::snprintf(buf, sizeof buf, "%04u%02u%02u", unsigned{year}, unsigned{month},
                      unsigned{day});
    return buf;
}

std::string FormatUTC(TDateTime local, std::string_view customFormat) {
    const TDateTime utc = local - LocalOffsetAt(local);
    // A custom pattern has to bring its own Z, since one is appended only to the default stamp.
    if (!customFormat.empty()) return FormatDateTime(customFormat, utc);
    return FormatStamp(utc, true) + "Z";
}

// The moment of a part's transition in Year: its rule's day at the time of
// day of its StartDate. False when the rule names no valid month.
bool TransitionIn(uint16_t year, const TvTimeZoneData& part, TDateTime& moment) {
    const TvRecurrence& rule = part.Rule;
    if (rule.Month < 1 || rule.Month > 12) return false;
    // Position 5 stands for the last such weekday of the month, and values out of range, such as
    // -1, are treated the same. October 2024 has four Sundays, so 5 gives the 27th.
    const auto position =
        static_cast<uint16_t>(rule.Position <= 0 || rule.Position > 5 ? 5 : rule.Position);
    const uint16_t day =
        GetNthWeekdayOfMonth(year, static_cast<uint16_t>(rule.Month),
                             static_cast<uint16_t>(DayMaskToIndex(rule.DayMask)), position);
    TDateTime date = 0;
    if (!TryEncodeDate(year, rule.Month, day, date)) return false;
    // The sign is dropped before the fraction is taken, because floor rounds downwards: -5.25
    // would otherwise yield 0.75 as the time of day instead of 0.25.
    const double start = std::fabs(part.StartDate);
    moment = date + (start - std::floor(start));
    return true;
}

}  // namespace

TDateTime UTCToServerLocal(TDateTime utc) {
    return UTCToLocal(utc);
}

TDateTime ServerLocalToUTC(TDateTime local) {
    return local - LocalOffsetAt(local);
}

bool IsRelativeDays(TDateTime value) {
    return std::fabs(value) <= 3650.0;
}

TDateTime GetZoneOffset(TDateTime& moment, PvTimeZone timeZone) {
    const TDateTime localOffset = LocalOffsetAt(moment);
    if (timeZone == nullptr) return 0;
    TDateTime zoneOffset = timeZone->Standard.OffsetTo;
    if (timeZone->Daylight.Present) {
        uint16_t year, month, day;
        DecodeDate(moment, year, month, day);
        TDateTime standardStart = 0;
        TDateTime daylightStart = 0;
        // Both transitions must be computable; if either rule fails, the standard offset set above
        // stays.
        if (year > 0 && TransitionIn(year, timeZone->Standard, standardStart) &&
            TransitionIn(year, timeZone->Daylight, daylightStart)) {
            // Each period includes its start and excludes its end, with moment read as the zone's
            // own wall time. For Berlin in 2024 daylight runs from 31 March 02:00 up to 27 October
            // 03:00, so 02:30 on that last night, which occurs twice, counts as daylight.
            const bool daylight = daylightStart < standardStart
                                      ? moment >= daylightStart && moment < standardStart
                                      : moment >= daylightStart || moment < standardStart;
            if (daylight) zoneOffset = timeZone->Daylight.OffsetTo;
        }
    }
    // Subtracting this from a zone's wall time gives server time. Berlin in July on a server in
    // Kolkata has 2 h - 5.5 h = -3.5 h, so 12:00 there is 15:30 here.
    return zoneOffset - localOffset;
}

TDateTime ParseVersitDate(std::string_view text, TVersitDateType kind, TvTimeFormat* timeFormat,
                          PvTimeZone timeZone) {
    // timeFormat is written only for vdtDateTime, and stays untouched for an empty text or for an
    // invalid date followed by a T, so callers should initialise it.
    if (text.empty()) return 0;
    switch (kind) {
        case vdtDate:
            return ReadDatePart(Without(text, "-"));
        case vdtDateTime: {
            const std::string plain = Without(text, "-:");
            const TDateTime date = ReadDatePart(plain);
            const size_t t = plain.find('T');
            if (t == std::string::npos) {
                if (timeFormat != nullptr) *timeFormat = tfFloating;
                return -date;
            }
            if (date == 0) return 0;
            const std::string_view rest = std::string_view(plain).substr(t + 1);
            TDateTime time = 0;
            if (!TryEncodeTime(Digits(rest, 0, 2), Digits(rest, 2, 2), Digits(rest, 4, 2), 0,
                               time)) {
                // The date comes back positive here, as midnight of that day, so it is not
                // mistaken for an all-day date. A Z or a zone is ignored in this case.
                if (timeFormat != nullptr) *timeFormat = tfFloating;
                return date;
            }
            TDateTime value = date + time;
            TvTimeFormat format = tfFloating;
            // Z is tested first and so wins over a zone passed by the caller.
            if (rest.find('Z') != std::string_view::npos) {
                value = UTCToLocal(value);
                format = tfUTC;
            } else if (timeZone != nullptr) {
                value = ZoneWallToLocal(value, timeZone);
                format = tfTZ;
            }
            if (timeFormat != nullptr) *timeFormat = format;
            return value;
        }
        case vdtDuration: {
            // Reading the first character relies on the check for empty text at the top. An
            // absolute text without a T comes back negated, as it does for any date-time.
            if (text[0] != '+' && text[0] != '-' && text[0] != 'P' && text[0] != 'p')
                return ParseVersitDate(text, vdtDateTime, nullptr, nullptr);
            // 16-bit counts, as a duration field holds them.
            uint16_t days = 0, hours = 0, minutes = 0, seconds = 0;
            uint32_t number = 0;
            for (char c : text) {
                if (c >= '0' && c <= '9') {
                    // The mask keeps the next multiplication by ten within 32 bits and leaves the
                    // low 16 bits exact, so a count wraps at 65536: 70000 ends up as 4464.
                    number = (number * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFFFu;
                    continue;
                }
                const auto n = static_cast<uint16_t>(number);
                switch (c) {
                    case 'W':
                    case 'w':
                        // Weeks and days add up, so P1W2D is 7 + 2 = 9 days; for the other units a
                        // repeated one replaces the earlier count.
                        days = static_cast<uint16_t>(days + 7 * n);
                        break;
                    case 'D':
                    case 'd':
                        days = static_cast<uint16_t>(days + n);
                        break;
                    case 'H':
                    case 'h':
                        hours = n;
                        break;
                    case 'M':
                    case 'm':
                        minutes = n;
                        break;
                    case 'S':
                    case 's':
                        seconds = n;
                        break;
                    default:
                        break;
                }
                // Reset after signs, P and T as well, so digits never carry over from one field to
                // the next.
                number = 0;
            }
            const TDateTime value =
                days + hours / 24.0 + minutes / kMinutesPerDay + seconds / double{SecsPerDay};
            return text[0] == '-' ? value : -value;
        }
    }
    return 0;
}

std::string FormatVersitDate(TVersitDateType kind, TvTimeFormat timeFormat, PvTimeZone timeZone,
                             TDateTime value, std::string_view propName, TVersitParser* parser,
                             PVersitItem* itemOut, std::string_view customFormat) {
    // A zero duration is a real value, the very moment of the event, whereas zero in the other
    // kinds means no date.
    if (value == 0 && kind != vdtDuration) return {};
    std::string text;
    std::string_view valueType;
    switch (kind) {
        case vdtDate:
            text = FormatStamp(value, false);
            break;
        case vdtDateTime:
            if (value < 0) {
                text = FormatStamp(-value, false);
                valueType = "DATE";
            } else if (timeFormat == tfTZ && timeZone != nullptr) {
                text = FormatStamp(LocalToZoneWall(value, timeZone), true);
            } else if (timeFormat == tfUTC) {
                text = FormatUTC(value, customFormat);
            } else {
                // Also reached for tfTZ without a zone: the server's local time is then written
                // unconverted.
                text = FormatStamp(value, true);
            }
            break;
        case vdtDuration: {
            if (!IsRelativeDays(value)) {
                text = FormatUTC(value, {});
                valueType = "DATE-TIME";
                break;
            }
            // Rounding to milliseconds first keeps 15 minutes from coming out as 14 minutes 59
            // seconds. For 1.5 this gives 129600000 ms, hence d = 1, h = 12 and the text -P1DT12H.
            const auto ms = static_cast<int64_t>(std::llround(std::fabs(value) * MSecsPerDay));
            const int64_t d = ms / MSecsPerDay;
            const int64_t secs = ms % MSecsPerDay / 1000;
            const int64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
            text = value >= 0 ? "-P" : "P";
            if (d > 0) text += std::to_string(d) + "D";
            if (h > 0 || m > 0 || s > 0) {
                text += 'T';
                if (h > 0) text += std::to_string(h) + "H";
                if (m > 0) text += std::to_string(m) + "M";
                if (s > 0) text += std::to_string(s) + "S";
            } else if (d == 0) {
                // A P with nothing after it would be no valid duration, so zero, or less than a
                // second, is written as T0M.
                text += "T0M";
            }
            valueType = "DURATION";
            break;
        }
    }
    if (!propName.empty() && parser != nullptr && !text.empty()) {
        PVersitItem item = parser->AddProperty(propName, text, veNone);
        if (item != nullptr && !valueType.empty())
            parser->SetAttribute(item->Attributes, "VALUE", valueType, false);
        // itemOut is left as it was when no property is added, for example when the text is empty.
        if (itemOut != nullptr) *itemOut = item;
    }
    return text;
}

}  // namespace corvane
