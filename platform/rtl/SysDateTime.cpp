#include "platform/rtl/SysDateTime.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "platform/rtl/CivilDays.h"
#include "platform/rtl/Exception.h"
#include "platform/text/SameText.h"

namespace corvane {

const std::array<std::string_view, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string_view, 12> LongMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
const std::array<std::string_view, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
const std::array<std::string_view, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

namespace {

constexpr double kHalfMSec = 1.0 / (2.0 * MSecsPerDay);

void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// The day of a date-time relative to 1899-12-30, rounded to the
// millisecond and cut towards zero (so -1.25 is day -1); false when the
// value lies before 0001-01-01 or is not a number. Values after 9999-12-31
// give that day.
bool DayNumber(TDateTime value, std::int64_t& day) noexcept {
    if (std::isnan(value) || value <= -DateDelta) return false;
    if (value > MaxDateTime) value = MaxDateTime;
    value += value > 0 ? kHalfMSec : -kHalfMSec;
    day = static_cast<std::int64_t>(std::trunc(value));
    return day > -DateDelta;
}

// Milliseconds into the day: the absolute value of the fraction, rounded.
std::uint32_t TimeOfDayMSecs(TDateTime value) noexcept {
    if (!std::isfinite(value)) return 0;
    const double ms = std::fabs(value) * MSecsPerDay + 0.5;
    return static_cast<std::uint32_t>(std::fmod(std::trunc(ms), static_cast<double>(MSecsPerDay)));
}

struct Fields {
    std::uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0;
    std::uint16_t hour = 0, minute = 0, second = 0, msec = 0;
};

class Formatter {
  public:
    Formatter(const Fields& f, std::string& out) : f_(f), out_(out) {}

    void Format(std::string_view fmt, int nesting, bool timeFlag) {
        if (nesting > 1) return;
        const bool clock12 = UsesClock12(fmt);
        char lastToken = ' ';
        std::size_t i = 0;
        while (i < fmt.size()) {
            const char c = fmt[i];
            const char token = Upper(c);
            std::size_t count = 1;
            switch (token) {
                case '\'':
                case '"': {
                    std::size_t j = i + 1;
                    while (j < fmt.size() && fmt[j] != c) ++j;
                    out_.append(fmt.substr(i + 1, j - i - 1));
                    count = j - i + 1;
                    break;
                }
                case 'A': {
                    const std::string_view rest = fmt.substr(i);
                    const bool pm = f_.hour >= 12;
                    if (StartsText(rest, "ampm")) {
                        count = 4;
                        out_.append(pm ? TimePMString : TimeAMString);
                    } else if (StartsText(rest, "am/pm")) {
                        count = 5;
                        out_.append(rest.substr(pm ? 3 : 0, 2));
                    } else if (StartsText(rest, "a/p")) {
                        count = 3;
                        out_.append(rest.substr(pm ? 2 : 0, 1));
                    } else {
                        throw EConvertError("Illegal character in format string");
                    }
                    break;
                }
                case '/':
                    out_ += DateSeparator;
                    break;
                case ':':
                    out_ += TimeSeparator;
                    break;
                case ' ':
                case 'C':
                case 'D':
                case 'F':
                case 'H':
                case 'M':
                case 'N':
                case 'S':
                case 'T':
                case 'Y':
                case 'Z': {
                    while (i + count < fmt.size() && Upper(fmt[i + count]) == token) ++count;
                    Specifier(token, count, fmt.substr(i, count), nesting, timeFlag, clock12,
                              lastToken);
                    lastToken = token;
                    break;
                }
                default:
                    out_ += c;
                    break;
            }
            i += count;
        }
    }

  private:
    static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

    // Whether an unquoted am/pm form anywhere in the format asks for the
    // 12-hour clock.
    static bool UsesClock12(std::string_view fmt) {
        for (std::size_t i = 0; i < fmt.size(); ++i) {
            const char c = fmt[i];
            if (c == '\'' || c == '"') {
                ++i;
                while (i < fmt.size() && fmt[i] != c) ++i;
            } else if (c == 'a' || c == 'A') {
                const std::string_view rest = fmt.substr(i);
                if (StartsText(rest, "a/p") || StartsText(rest, "ampm") ||
                    StartsText(rest, "am/pm"))
                    return true;
            }
        }
        return false;
    }

    void Number(unsigned value, int digits) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%0*u", digits, value);
        out_ += buf;
    }

    void Specifier(char token, std::size_t count, std::string_view run, int nesting, bool timeFlag,
                   bool clock12, char lastToken) {
        const int width = count == 1 ? 1 : 2;
        switch (token) {
            case ' ':
                out_.append(run);
                break;
            case 'Y':
                if (count > 2)
                    Number(f_.year, 4);
                else
                    Number(f_.year % 100u, 2);
                break;
            case 'M':
                if (lastToken == 'H' || timeFlag) {
                    Number(f_.minute, width);
                } else if (count <= 2) {
                    Number(f_.month, width);
                } else if (f_.month >= 1 && f_.month <= 12) {
                    out_.append(count == 3 ? ShortMonthNames[f_.month - 1]
                                           : LongMonthNames[f_.month - 1]);
                }
                break;
            case 'D':
                if (count <= 2) {
                    Number(f_.day, width);
                } else if (count <= 4) {
                    if (f_.dayOfWeek >= 1 && f_.dayOfWeek <= 7)
                        out_.append(count == 3 ? ShortDayNames[f_.dayOfWeek - 1]
                                               : LongDayNames[f_.dayOfWeek - 1]);
                } else {
                    Format(count == 5 ? ShortDateFormat : LongDateFormat, nesting + 1, false);
                }
                break;
            case 'H': {
                unsigned h = f_.hour;
                if (clock12) {
                    h %= 12;
                    if (h == 0) h = 12;
                }
                Number(h, width);
                break;
            }
            case 'N':
                Number(f_.minute, width);
                break;
            case 'S':
                Number(f_.second, width);
                break;
            case 'Z':
                Number(f_.msec, count == 1 ? 1 : 3);
                break;
            case 'T':
                Format(count == 1 ? ShortTimeFormat : LongTimeFormat, nesting + 1, true);
                break;
            case 'C':
                Format(ShortDateFormat, nesting + 1, false);
                if (f_.hour != 0 || f_.minute != 0 || f_.second != 0) {
                    out_ += ' ';
                    Format(LongTimeFormat, nesting + 1, true);
                }
                break;
            case 'F':
                Format(ShortDateFormat, nesting + 1, false);
                out_ += ' ';
                Format(LongTimeFormat, nesting + 1, true);
                break;
            default:
                break;
        }
    }

    const Fields& f_;
    std::string& out_;
};

}  // namespace

bool IsLeapYear(int year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) noexcept {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    date = static_cast<TDateTime>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        static_cast<std::int64_t>(UnixDateDelta));
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime d = 0;
    if (!TryEncodeDate(year, month, day, d))
        throw EConvertError(std::to_string(year) + "-" + std::to_string(month) + "-" +
                            std::to_string(day) + " is not a valid date specification");
    return d;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) noexcept {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
        msec < 0 || msec >= 1000)
        return false;
    time = static_cast<TDateTime>(hour * 3600000 + minute * 60000 + second * 1000 + msec) /
           MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime t = 0;
    if (!TryEncodeTime(hour, minute, second, msec, t))
        throw EConvertError(std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                            std::to_string(second) + "." + std::to_string(msec) +
                            " is not a valid time specification");
    return t;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept {
    double whole = 0;
    const double frac = std::fabs(std::modf(time, &whole));
    return date < 0 ? std::trunc(date) - frac : std::trunc(date) + frac;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& value) noexcept {
    TDateTime d = 0, t = 0;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, minute, second, msec, t))
        return false;
    value = ComposeDateTime(d, t);
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, msec));
}

void DecodeDate(TDateTime value, std::uint16_t& year, std::uint16_t& month,
                std::uint16_t& day) noexcept {
    std::uint16_t dow = 0;
    DecodeDateFully(value, year, month, day, dow);
}

bool DecodeDateFully(TDateTime value, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                     std::uint16_t& dayOfWeek) noexcept {
    year = month = day = dayOfWeek = 0;
    std::int64_t n = 0;
    if (!DayNumber(value, n)) return false;
    int y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(n - static_cast<std::int64_t>(UnixDateDelta), y, m, d);
    year = static_cast<std::uint16_t>(y);
    month = static_cast<std::uint16_t>(m);
    day = static_cast<std::uint16_t>(d);
    dayOfWeek = static_cast<std::uint16_t>(((n - 1) % 7 + 7) % 7 + 1);
    return IsLeapYear(y);
}

void DecodeTime(TDateTime value, std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                std::uint16_t& msec) noexcept {
    std::uint32_t ms = TimeOfDayMSecs(value);
    hour = static_cast<std::uint16_t>(ms / 3600000);
    ms %= 3600000;
    minute = static_cast<std::uint16_t>(ms / 60000);
    ms %= 60000;
    second = static_cast<std::uint16_t>(ms / 1000);
    msec = static_cast<std::uint16_t>(ms % 1000);
}

void DecodeDateTime(TDateTime value, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                    std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                    std::uint16_t& msec) noexcept {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
}

int DayOfWeek(TDateTime value) noexcept {
    std::uint16_t y, m, d, dow;
    DecodeDateFully(value, y, m, d, dow);
    if (dow != 0) return dow;
    // Outside the calendar's range: the plain weekday cycle of the day.
    const double t = std::isfinite(value) ? std::trunc(value) : 0;
    const std::int64_t n = std::fabs(t) < 9e15 ? static_cast<std::int64_t>(t) : 0;
    return static_cast<int>(((n - 1) % 7 + 7) % 7 + 1);
}

TDateTime Now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    const time_t secs = ts.tv_sec;
    ::localtime_r(&secs, &tm);
    TDateTime value = 0;
    // A leap second (tm_sec 60) is held at 59.999.
    const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    const int ms = tm.tm_sec > 59 ? 999 : static_cast<int>(ts.tv_nsec / 1000000);
    TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, sec, ms,
                      value);
    return value;
}

TDateTime Date() {
    return std::trunc(Now());
}

TDateTime Time() {
    const TDateTime now = Now();
    return now - std::trunc(now);
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
    Fields f;
    DecodeDateFully(value, f.year, f.month, f.day, f.dayOfWeek);
    DecodeTime(value, f.hour, f.minute, f.second, f.msec);
    std::string out;
    Formatter fmt(f, out);
    fmt.Format(format.empty() ? std::string_view("c") : format, 0, false);
    return out;
}

std::string DateToStr(TDateTime value) {
    return FormatDateTime("ddddd", value);
}
std::string TimeToStr(TDateTime value) {
    return FormatDateTime("tt", value);
}
std::string DateTimeToStr(TDateTime value) {
    return FormatDateTime("c", value);
}

}  // namespace corvane
