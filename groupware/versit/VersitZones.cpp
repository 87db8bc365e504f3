/*
 * Builds time zone records from the system's zone data and converts date-times between the
 * server's local time, UTC and a zone's wall time. SystemTimeZone takes a zoneinfo or Windows
 * name, fetches the POSIX rule line that ends the zoneinfo file, and has TRuleReader split it into
 * offsets and yearly transitions. Only that closing rule is used, not the table of past changes
 * before it. The wall time conversions take a zone record and work out its UTC offset by way of
 * GetZoneOffset. The recurrence date functions write and read comma-separated lists of UTC
 * date-times.
 */
#include "groupware/versit/VersitZones.h"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The name is appended directly, so the closing slash is needed.
constexpr const char* kZoneInfoDir = "/usr/share/zoneinfo/";

// A zone name as a relative path under the zone data: letters, digits and
// "_+-/", no empty or dot-dot parts.
bool IsZoneName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' || c == '/';
        if (!ok) return false;
    }
    return name.find("//") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// The rule line at the end of a zoneinfo file of version 2 or later
// ("CET-1CEST,M3.5.0,M10.5.0/3"); '' without one.
std::string ZoneRuleLine(std::string_view name) {
    std::ifstream in(std::string(kZoneInfoDir) + std::string(name), std::ios::binary);
    if (!in) return {};
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Byte 4 is the version, NUL in the first format, which has no rule line. Six bytes is the
    // least that holds the magic, the version and something after them.
    if (data.size() < 6 || data.compare(0, 4, "TZif") != 0 || data[4] < '2') return {};
    if (data.back() != '\n') return {};
    // The search starts before the final line break to find the one that opens the rule line. For
    // a file ending in "\nUTC0\n" with N bytes, start is N - 6 and the length N - start - 2 is 4.
    // An empty rule line gives "".
    const size_t start = data.rfind('\n', data.size() - 2);
    if (start == std::string::npos) return {};
    return data.substr(start + 1, data.size() - start - 2);
}

// The reader of a rule line.
class TRuleReader {
  public:
    // Keeps a view, so the text must outlive the reader.
    explicit TRuleReader(std::string_view text) : text_(text) {}

    // A name is either in angle brackets, which allow digits and signs ("<+03>-3" gives "+03"), or
    // a plain run of at least three letters that stops at the offset.
    bool Name(std::string& out) {
        out.clear();
        if (at_ < text_.size() && text_[at_] == '<') {
            const size_t end = text_.find('>', at_);
            if (end == std::string_view::npos) return false;
            out = std::string(text_.substr(at_ + 1, end - at_ - 1));
            at_ = end + 1;
            return !out.empty();
        }
        while (at_ < text_.size() && ((text_[at_] >= 'A' && text_[at_] <= 'Z') ||
                                      (text_[at_] >= 'a' && text_[at_] <= 'z')))
            out += text_[at_++];
        return out.size() >= 3;
    }
    // [+-]hh[:mm[:ss]] in seconds.
    bool Time(int32_t& seconds) {
        // The sign covers the whole value: "-1:30" is -(3600 + 1800) = -5400.
        int32_t sign = 1;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
            sign = text_[at_++] == '-' ? -1 : 1;
        int32_t parts[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                // Minutes and seconds are optional, but a colon must be followed by digits.
                if (at_ >= text_.size() || text_[at_] != ':') break;
                ++at_;
            }
            if (!Number(parts[i], 3)) return false;
        }
        seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
        return true;
    }
    // Stops after maxDigits and leaves further digits unread, so a week of "10" reads as 1 and the
    // check for the following dot then fails.
    bool Number(int32_t& n, size_t maxDigits) {
        size_t digits = 0;
        n = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && digits < maxDigits) {
            n = n * 10 + (text_[at_++] - '0');
            ++digits;
        }
        return digits > 0;
    }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool AtEnd() const { return at_ >= text_.size(); }

  private:
    std::string_view text_;
    size_t at_ = 0;
};

// One ",Mm.w.d[/time]" transition: month, week (5 the last), weekday and
// the local time of day (seconds, 02:00 by default).
bool ReadTransition(TRuleReader& r, TvRecurrence& rule, int32_t& seconds) {
    int32_t month = 0, week = 0, weekday = 0;
    // The short-circuit order reads the pieces from left to right. A transition given as a day of
    // the year instead of ",M" fails here.
    if (!r.Take(',') || !r.Take('M') || !r.Number(month, 2) || !r.Take('.') || !r.Number(week, 1) ||
        !r.Take('.') || !r.Number(weekday, 1))
        return false;
    if (month < 1 || month > 12 || week < 1 || week > 5 || weekday > 6) return false;
    seconds = 7200;
    if (r.Take('/') && !r.Time(seconds)) return false;
    rule = TvRecurrence{};
    // Weekday 0 is Sunday, so "M3.5.0" becomes month 3, DayMask 1 and Position 5, the last Sunday
    // in March.
    rule.RuleType = rtYearDaily;
    rule.YearlyInterval = 1;
    rule.Month = month;
    rule.DayMask = 1 << weekday;
    rule.Position = week;
    return true;
}

TDateTime Days(int32_t seconds) {
    return seconds / 86400.0;
}

// The transition time of day as a StartDate: 1970-01-01 at that time.
TDateTime StartAt(int32_t seconds) {
    TDateTime date = 0;
    TryEncodeDate(1970, 1, 1, date);
    // Rule times may lie outside the day, while the date must stay 1970-01-01: -3600 becomes
    // 00:00:00 and 90000 becomes 23:59:59.
    if (seconds < 0) seconds = 0;
    if (seconds >= 86400) seconds = 86399;
    return date + Days(seconds);
}

// For "CET-1CEST,M3.5.0,M10.5.0/3" the standard offset reads as -3600 and becomes +1 hour;
// daylight time defaults to -7200, so +2 hours. Daylight time then starts at 02:00 and standard
// time at 03:00. The zone may be partly filled when this returns false.
bool ReadRuleLine(std::string_view line, TvTimeZone& zone) {
    TRuleReader r(line);
    std::string standardName, daylightName;
    int32_t standardOffset = 0;
    if (!r.Name(standardName) || !r.Time(standardOffset)) return false;
    // The line counts west of Greenwich as positive.
    const TDateTime standard = Days(-standardOffset);
    zone.Standard = TvTimeZoneData{};
    zone.Daylight = TvTimeZoneData{};
    zone.Standard.Present = true;
    zone.Standard.ZoneName = standardName;
    zone.Standard.OffsetFrom = zone.Standard.OffsetTo = standard;
    zone.Standard.StartDate = StartAt(0);
    // A zone without daylight time, such as "JST-9", is complete here, with equal offsets from and
    // to.
    if (r.AtEnd()) return true;
    if (!r.Name(daylightName)) return false;
    // One hour ahead is the default. It is subtracted because the line counts westward; an
    // explicit offset replaces it unless a comma follows the name directly.
    int32_t daylightOffset = standardOffset - 3600;
    if (!r.Peek(',') && !r.Time(daylightOffset)) return false;
    TvRecurrence toDaylight, toStandard;
    int32_t daylightAt = 0, standardAt = 0;
    if (!ReadTransition(r, toDaylight, daylightAt) || !ReadTransition(r, toStandard, standardAt))
        return false;
    const TDateTime daylight = Days(-daylightOffset);
    // Standard time is entered from daylight time, so the provisional value set above gives way.
    zone.Standard.OffsetFrom = daylight;
    zone.Standard.Rule = toStandard;
    zone.Standard.StartDate = StartAt(standardAt);
    zone.Daylight.Present = true;
    zone.Daylight.ZoneName = daylightName;
    zone.Daylight.OffsetFrom = standard;
    zone.Daylight.OffsetTo = daylight;
    zone.Daylight.Rule = toDaylight;
    zone.Daylight.StartDate = StartAt(daylightAt);
    return true;
}

}  // namespace

// The name is limited to 100 bytes, and UTF-8 never turns into more UTF-16 units than it has
// bytes, so it fits in the buffer. With no region given, ICU returns the default zone: "W. Europe
// Standard Time" gives "Europe/Berlin". An unknown name gives length 0 and so "".
std::string WindowsZoneToOlson(std::string_view name) {
    if (name.empty() || name.size() > 100) return {};
    UChar windows[128];
    UChar olson[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(windows, 128, &length, name.data(), static_cast<int32_t>(name.size()), &status);
    if (U_FAILURE(status)) return {};
    status = U_ZERO_ERROR;
    const int32_t found =
        ucal_getTimeZoneIDForWindowsID(windows, length, nullptr, olson, 128, &status);
    if (U_FAILURE(status) || found <= 0) return {};
    char out[256];
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out, sizeof out, &written, olson, found, &status);
    if (U_FAILURE(status)) return {};
    return std::string(out, static_cast<size_t>(written));
}

bool SystemTimeZone(std::string_view tzid, TvTimeZone& zone) {
    std::string name = Trim(tzid);
    if (!name.empty() && name.front() == '/') name.erase(0, 1);  // "/Europe/Berlin" forms
    std::string line = IsZoneName(name) ? ZoneRuleLine(name) : std::string();
    if (line.empty()) {
        // Reached when the name is not a zoneinfo path or its file yields no rule line; names with
        // spaces, as Windows has them, come here.
        const std::string olson = WindowsZoneToOlson(Trim(tzid));
        if (!olson.empty() && IsZoneName(olson)) line = ZoneRuleLine(olson);
    }
    if (line.empty()) return false;
    // Filled apart from the caller's zone, which therefore stays unchanged on failure.
    TvTimeZone read;
    if (!ReadRuleLine(line, read)) return false;
    // The caller's spelling is kept, slash and blanks included, not the name of the file that was
    // found.
    read.ZoneID = std::string(tzid);
    zone = std::move(read);
    return true;
}

namespace {

// The zone's offset from UTC at one of its wall times.
TDateTime ZoneOffsetAtWall(TDateTime wall, PvTimeZone zone) {
    TDateTime moment = wall;
    // The subtraction is the server's own UTC offset at that wall time; adding it turns an offset
    // counted from server time into one from UTC. With the server in Berlin and a zone in New York
    // in winter, -6 + 1 = -5 hours.
    return GetZoneOffset(moment, zone) + (wall - ServerLocalToUTC(wall));
}

}  // namespace

TDateTime LocalToZoneWall(TDateTime local, PvTimeZone zone) {
    if (zone == nullptr || local <= 0) return local;
    const TDateTime utc = ServerLocalToUTC(local);
    // Daylight time where the wall time it gives lies in daylight time.
    if (zone->Daylight.Present) {
        const TDateTime daylight = zone->Daylight.OffsetTo;
        const TDateTime wall = utc + daylight;
        // The zone is asked by wall time, so the daylight result is tried first and kept if the
        // zone agrees within half a minute. For Berlin, 09:00 UTC in January tries 11:00, finds
        // one hour instead of two and falls through to 10:00.
        if (std::fabs(ZoneOffsetAtWall(wall, zone) - daylight) < 0.5 / 1440) return wall;
    }
    return utc + zone->Standard.OffsetTo;
}

TDateTime ZoneWallToLocal(TDateTime wall, PvTimeZone zone) {
    if (zone == nullptr || wall <= 0) return wall;
    return UTCToServerLocal(wall - ZoneOffsetAtWall(wall, zone));
}

std::string FormatRecurrenceDates(const std::vector<TDateTime>& dates) {
    std::string out;
    for (const TDateTime date : dates) {
        const std::string one =
            FormatVersitDate(vdtDateTime, tfUTC, nullptr, date, "", nullptr, nullptr, "");
        // Skipped before the comma is added, so a date without text leaves no empty item.
        if (one.empty()) continue;
        if (!out.empty()) out += ',';
        out += one;
    }
    return out;
}

// A value of 0 marks an item that gave no date and is dropped, so the result can be shorter than
// the list; order and duplicates stay.
std::vector<TDateTime> ReadRecurrenceDates(std::string_view text) {
    std::vector<TDateTime> dates;
    TStringArray items;
    SplitStringEx(text, ',', items, true);
    for (const std::string& item : items)
        if (const TDateTime v = ParseVersitDate(item, vdtDateTime, nullptr, nullptr); v != 0)
            dates.push_back(v);
    return dates;
}

}  // namespace corvane
