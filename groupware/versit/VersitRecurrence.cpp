#include "groupware/versit/VersitRecurrence.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "groupware/versit/VersitDates.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr const char* kDayNames[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// A signed decimal; 0 when text is not exactly one (a list "1,7", "2+").
int32_t ReadNumber(std::string_view text, bool* valid = nullptr) {
    if (valid) *valid = false;
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return 0;
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
        if (n > INT32_MAX) return 0;
    }
    if (valid) *valid = true;
    return static_cast<int32_t>(negative ? -n : n);
}

std::string NumberChars(std::string_view text) {
    std::string out;
    for (char c : text)
        if (IsNumberChar(c)) out += c;
    return out;
}

// The number characters of text when they stand together ("2" of "2 TU");
// '' when they are split ("1 15"), so that the reader gives 0.
std::string NumberRun(std::string_view text) {
    size_t first = 0;
    while (first < text.size() && !IsNumberChar(text[first])) ++first;
    size_t last = first;
    while (last < text.size() && IsNumberChar(text[last])) ++last;
    for (size_t i = last; i < text.size(); ++i)
        if (IsNumberChar(text[i])) return {};
    return std::string(text.substr(first, last - first));
}

// The weekday list: mask bits or-ed, and Position from an ordinal prefix
// (-1 stands for the last, 5).
int32_t ReadDayList(std::string_view text, bool vCal, int32_t& position) {
    TStringArray items;
    SplitStringEx(text, ',', items, true);
    int32_t mask = 0;
    for (std::string item : items) {
        if (item.size() > 2) {
            position = ReadNumber(std::string_view(item).substr(0, item.size() - 2));
            item = item.substr(item.size() - 2);
        }
        mask |= DayTextToMask(item, vCal);
    }
    if (position == -1) position = 5;
    return mask;
}

// The value after "key=" of the first item with that key (ASCII case
// ignored), at most 255 characters.
std::string RuleValue(const TStringArray& items, std::string_view key) {
    for (const std::string& item : items) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        if (SameText(std::string_view(item).substr(0, eq), key)) return item.substr(eq + 1, 255);
    }
    return {};
}

// A single day number from 1 to Highest; 0 for anything else (a list, a
// day counted from the end).
int32_t DayNumber(std::string_view text, int32_t highest) {
    const int32_t n = ReadNumber(text);
    return n >= 1 && n <= highest ? n : 0;
}

// A vCalendar occurrence: "2+" or "2" is the second, "1-" (or "-1") the
// last, stored as 5, "2-" to "4-" the second to fourth from the end (-2 to
// -4). Other counts have no field: 0.
int32_t ReadOccurrence(std::string_view text) {
    if (text.empty()) return 0;
    bool fromEnd = false;
    if (text.back() == '+' || text.back() == '-') {
        fromEnd = text.back() == '-';
        text.remove_suffix(1);
    } else if (text.front() == '-') {
        fromEnd = true;
        text.remove_prefix(1);
    }
    const int32_t n = ReadNumber(text);
    if (fromEnd) return n == 1 ? 5 : n >= 2 && n <= 4 ? -n : 0;
    return n >= 1 && n <= 5 ? n : 0;
}

TDateTime ReadUntil(std::string_view text) {
    return ParseVersitDate(text, vdtDateTime, nullptr, nullptr);
}

// The last moment Until allows: 23:59:59 of an all-day (negative) date, a
// date-time as it stands.
TDateTime EndOfDay(TDateTime until) {
    if (until > 0) return until;
    return std::floor(std::fabs(until)) + EncodeTime(23, 59, 59, 0);
}

void ParseICalendar(std::string_view text, TvRecurrence& rule) {
    TStringArray items;
    SplitStringEx(text, ';', items, true);
    if (const std::string until = RuleValue(items, "UNTIL"); !until.empty())
        rule.Until = ReadUntil(until);
    if (const std::string count = RuleValue(items, "COUNT"); !count.empty())
        rule.Count = ReadNumber(count);
    int32_t interval = ReadNumber(RuleValue(items, "INTERVAL"));
    if (interval == 0) interval = 1;
    rule.Month = ReadNumber(RuleValue(items, "BYMONTH"));
    const std::string freq = RuleValue(items, "FREQ");
    // A week number has no field: the monthly form "BYDAY=TU;BYWEEKNO=2"
    // once written for the second Tuesday reads as that.
    if (freq == "MONTHLY") rule.Position = ReadNumber(RuleValue(items, "BYWEEKNO"));
    rule.DayMask = ReadDayList(RuleValue(items, "BYDAY"), false, rule.Position);
    const int32_t setPos = ReadNumber(RuleValue(items, "BYSETPOS"));
    if (freq == "DAILY" || freq == "HOURLY" || freq == "MINUTELY" || freq == "SECONDLY") {
        // The record holds the days a rule of hours or minutes falls on
        // only as every day; the rule's own text keeps the rest.
        rule.RuleType = rtDaily;
        rule.DailyInterval = freq == "DAILY" ? interval : 1;
    } else if (freq == "WEEKLY") {
        rule.RuleType = rtWeekly;
        rule.WeeklyInterval = interval;
    } else if (freq == "MONTHLY") {
        rule.RuleType = rule.DayMask == 0 ? rtMonthPosition : rtMonthDaily;
        rule.MonthlyInterval = interval;
        if (rule.DayMask != 0 && rule.Position == 0) rule.Position = setPos;
        if (rule.DayMask == 0) rule.DailyInterval = DayNumber(RuleValue(items, "BYMONTHDAY"), 31);
    } else if (freq == "YEARLY") {
        const int32_t yearDay = DayNumber(RuleValue(items, "BYYEARDAY"), 366);
        rule.RuleType = rule.DayMask == 0 && yearDay == 0 ? rtYearMonthly : rtYearDaily;
        rule.YearlyInterval = interval;
        if (rule.DayMask != 0 && rule.Position == 0) rule.Position = setPos;
        if (rule.DayMask == 0) rule.DailyInterval = yearDay;
    }
}

void ParseVCalendar(std::string_view text, TvRecurrence& rule) {
    const std::string trimmed = Trim(text);
    const size_t blank = trimmed.find(' ');
    const std::string first = trimmed.substr(0, blank);
    int32_t interval = ReadNumber(NumberChars(first));
    if (interval == 0) interval = 1;
    std::string code;
    for (char c : first)
        if (c >= 'A' && c <= 'Z') code += c;
    std::string rest;
    if (blank != std::string::npos) {
        rest = ' ';
        rest += trimmed.substr(blank + 1);
    }
    if (const size_t hash = rest.find(" #"); hash != std::string::npos) {
        rule.Count = ReadNumber(Trim(rest.substr(hash + 2)));
        rest.erase(hash);
    }
    {
        const std::string tail = TrimRight(rest);
        const size_t lastBlank = tail.rfind(' ');
        const std::string last = lastBlank == std::string::npos ? tail : tail.substr(lastBlank + 1);
        if (last.size() >= 8) {
            rule.Until = ReadUntil(last);
            rest = tail.substr(0, lastBlank == std::string::npos ? 0 : lastBlank);
        }
    }
    const std::string numberText = NumberRun(Trim(rest));
    const int32_t num = ReadNumber(numberText);
    if (code == "D") {
        rule.RuleType = rtDaily;
        rule.DailyInterval = interval;
    } else if (code == "W") {
        rule.RuleType = rtWeekly;
        rule.WeeklyInterval = interval;
    } else if (code == "MP" || code == "M") {
        rule.RuleType = rtMonthDaily;
        rule.MonthlyInterval = interval;
        rule.Position = ReadOccurrence(numberText);
    } else if (code == "MD") {
        rule.RuleType = rtMonthPosition;
        rule.MonthlyInterval = interval;
        if (num > 0) rule.DailyInterval = num;
    } else if (code == "YM" || code == "Y") {
        rule.RuleType = rtYearMonthly;
        rule.YearlyInterval = interval;
        if (num > 0) rule.Month = num;
    } else if (code == "YD") {
        rule.RuleType = rtYearDaily;
        rule.YearlyInterval = interval;
        if (num > 0) rule.DailyInterval = num;
    }
    std::string list = rest;
    for (char& c : list)
        if (c == ' ') c = ',';
    int32_t ignored = 0;
    rule.DayMask = ReadDayList(list, true, ignored);
}

// Whether every comma-separated item of text is a whole number within
// [low, high] (0 never is); an empty text counts as one when allowEmpty.
bool NumberList(std::string_view text, int32_t low, int32_t high, size_t maxItems) {
    TStringArray items;
    SplitStringEx(text, ',', items, false);
    if (items.empty() || items.size() > maxItems) return false;
    for (const std::string& item : items) {
        bool valid = false;
        const int32_t n = ReadNumber(Trim(item), &valid);
        if (!valid || n == 0 || n < low || n > high) return false;
    }
    return true;
}

// The BYDAY items of text: each a two-letter day with an optional signed
// ordinal. False when an item is not of that form.
struct TDayItem {
    int32_t Ordinal = 0;
    int32_t Mask = 0;
};
bool DayItems(std::string_view text, std::vector<TDayItem>& out) {
    TStringArray items;
    SplitStringEx(text, ',', items, false);
    if (items.empty()) return false;
    for (const std::string& raw : items) {
        const std::string item = Trim(raw);
        if (item.size() < 2) return false;
        TDayItem d;
        d.Mask = DayTextToMask(std::string_view(item).substr(item.size() - 2), true);
        if (d.Mask == 0) return false;
        if (item.size() > 2) {
            bool valid = false;
            d.Ordinal = ReadNumber(std::string_view(item).substr(0, item.size() - 2), &valid);
            if (!valid || d.Ordinal == 0) return false;
        }
        out.push_back(d);
    }
    return true;
}

bool ICalendarFitsRecord(std::string_view text) {
    TStringArray items;
    SplitStringEx(text, ';', items, true);
    std::string freq, byDay, byMonth, byMonthDay, bySetPos, byWeekNo;
    for (const std::string& raw : items) {
        const std::string item = Trim(raw);
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = UpperCase(item.substr(0, eq));
        const std::string value = item.substr(eq + 1);
        if (key == "FREQ")
            freq = value;
        else if (key == "INTERVAL") {
            if (!NumberList(value, 1, INT32_MAX, 1)) return false;
        } else if (key == "COUNT" || key == "UNTIL") {
            continue;
        } else if (key == "WKST") {
            // Weeks of the record begin on Monday.
            if (value != "MO") return false;
        } else if (key == "BYDAY")
            byDay = value;
        else if (key == "BYMONTH")
            byMonth = value;
        else if (key == "BYMONTHDAY")
            byMonthDay = value;
        else if (key == "BYSETPOS")
            bySetPos = value;
        else if (key == "BYWEEKNO")
            byWeekNo = value;
        else
            return false;  // BYYEARDAY, BYHOUR, BYMINUTE, BYSECOND, extensions
    }
    std::vector<TDayItem> days;
    if (!byDay.empty() && !DayItems(byDay, days)) return false;
    int32_t mask = 0;
    bool ordinals = false;
    for (const TDayItem& d : days) {
        mask |= d.Mask;
        ordinals = ordinals || d.Ordinal != 0;
    }
    const bool kindSet = mask == 62 || mask == 65 || mask == 127;
    // One weekday with a position the record's week field takes.
    const auto onePosition = [&] {
        if (days.size() != 1) return false;
        const int32_t n = days.front().Ordinal;
        return n >= -4 && n <= 4;
    };
    const auto oneSetPosition = [&] {
        if (!NumberList(bySetPos, -4, 4, 1) || ordinals) return false;
        return days.size() == 1 || kindSet;
    };
    if (freq == "DAILY" || freq == "WEEKLY") {
        return !ordinals && byMonth.empty() && byMonthDay.empty() && bySetPos.empty() &&
               byWeekNo.empty();
    }
    if (freq == "MONTHLY") {
        if (!byMonth.empty()) return false;
        if (!byWeekNo.empty()) {
            // The form once written for the N-th weekday of the month.
            return days.size() == 1 && !ordinals && NumberList(byWeekNo, 1, 5, 1) &&
                   bySetPos.empty() && byMonthDay.empty();
        }
        if (!byMonthDay.empty())
            return days.empty() && bySetPos.empty() && NumberList(byMonthDay, 1, 31, 1);
        if (days.empty()) return bySetPos.empty();
        if (!bySetPos.empty()) return oneSetPosition();
        return onePosition();
    }
    if (freq == "YEARLY") {
        if (!byWeekNo.empty() || !byMonthDay.empty()) return false;
        if (byMonth.empty()) return days.empty() && bySetPos.empty();
        if (!NumberList(byMonth, 1, 12, 1)) return false;
        if (days.empty()) return bySetPos.empty();
        if (!bySetPos.empty()) return oneSetPosition();
        return !ordinals || onePosition();
    }
    return false;
}

// The weekday items of a vCalendar rule: day names, and the occurrences
// that stand before them ("1+", "2-").
std::string VCalDayList(const std::vector<std::string>& words, size_t from,
                        const std::vector<std::string>& positions) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (DayTextToMask(word, true) == 0) continue;
        if (positions.empty()) {
            if (!out.empty()) out += ',';
            out += word;
        }
        for (const std::string& p : positions) {
            if (!out.empty()) out += ',';
            out += p + word;
        }
    }
    return out;
}

// "2+" as 2, "1-" as -1; 0 for anything else.
int32_t VCalOccurrence(std::string_view text) {
    if (text.empty()) return 0;
    int32_t sign = 1;
    if (text.back() == '+' || text.back() == '-') {
        sign = text.back() == '-' ? -1 : 1;
        text.remove_suffix(1);
    } else if (text.front() == '-') {
        sign = -1;
        text.remove_prefix(1);
    }
    bool valid = false;
    const int32_t n = ReadNumber(text, &valid);
    return valid && n >= 1 && n <= 31 ? sign * n : 0;
}

}  // namespace

bool RecurrenceFitsRecord(std::string_view text, int32_t syntax) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return true;
    if (syntax != kRecurrenceVCalendar) return ICalendarFitsRecord(trimmed);
    const std::string converted = VCalendarRuleToICalendar(trimmed);
    return converted.empty() || ICalendarFitsRecord(converted);
}

std::string VCalendarRuleToICalendar(std::string_view text) {
    TStringArray parts;
    SplitStringEx(Trim(text), ' ', parts, true);
    std::vector<std::string> words;
    for (const std::string& p : parts)
        if (!Trim(p).empty()) words.push_back(Trim(p));
    if (words.empty()) return {};
    std::string code;
    for (char c : words.front())
        if (c >= 'A' && c <= 'Z') code += c;
    int32_t interval = ReadNumber(NumberChars(words.front()));
    if (interval <= 0) interval = 1;
    std::string tail;  // COUNT or UNTIL
    if (words.size() > 1 && words.back().size() > 1 && words.back()[0] == '#') {
        const int32_t count = ReadNumber(words.back().substr(1));
        if (count > 0) tail = ";COUNT=" + std::to_string(count);
        words.pop_back();
    } else if (words.size() > 1 && words.back().size() >= 8 &&
               words.back().find_first_not_of("0123456789TZ") == std::string::npos) {
        tail = ";UNTIL=" + words.back();
        words.pop_back();
    }
    std::vector<std::string> numbers;  // the occurrences or day/month numbers
    for (size_t i = 1; i < words.size(); ++i)
        if (DayTextToMask(words[i], true) == 0) numbers.push_back(words[i]);
    std::string out;
    const auto numberList = [&](int32_t highest, bool fromEnd) {
        std::string list;
        for (const std::string& n : numbers) {
            const int32_t value = VCalOccurrence(n);
            if (value == 0 || value > highest || value < -highest || (!fromEnd && value < 0) ||
                n == "LD")
                continue;
            if (!list.empty()) list += ',';
            list += std::to_string(value);
        }
        return list;
    };
    if (code == "D") {
        out = "FREQ=DAILY;INTERVAL=" + std::to_string(interval);
    } else if (code == "W") {
        out = "FREQ=WEEKLY;INTERVAL=" + std::to_string(interval);
        if (const std::string days = VCalDayList(words, 1, {}); !days.empty())
            out += ";BYDAY=" + days;
    } else if (code == "MP" || code == "M") {
        std::vector<std::string> positions;
        for (const std::string& n : numbers)
            if (const int32_t v = VCalOccurrence(n); v != 0 && v >= -5 && v <= 5)
                positions.push_back(std::to_string(v));
        out = "FREQ=MONTHLY;INTERVAL=" + std::to_string(interval);
        if (const std::string days = VCalDayList(words, 1, positions); !days.empty())
            out += ";BYDAY=" + days;
    } else if (code == "MD") {
        out = "FREQ=MONTHLY;INTERVAL=" + std::to_string(interval);
        std::string list = numberList(31, true);
        for (const std::string& n : numbers)
            if (n == "LD") list += list.empty() ? "-1" : ",-1";
        if (!list.empty()) out += ";BYMONTHDAY=" + list;
    } else if (code == "YM" || code == "Y") {
        out = "FREQ=YEARLY;INTERVAL=" + std::to_string(interval);
        if (const std::string list = numberList(12, false); !list.empty())
            out += ";BYMONTH=" + list;
    } else if (code == "YD") {
        out = "FREQ=YEARLY;INTERVAL=" + std::to_string(interval);
        if (const std::string list = numberList(366, true); !list.empty())
            out += ";BYYEARDAY=" + list;
    } else {
        return {};
    }
    return out + tail;
}

std::string ICalendarRuleToVCalendar(std::string_view text) {
    TStringArray items;
    SplitStringEx(text, ';', items, true);
    std::string freq, interval = "1", count, until, byDay, byMonth, byMonthDay, byYearDay;
    for (const std::string& raw : items) {
        const std::string item = Trim(raw);
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return {};
        const std::string key = UpperCase(item.substr(0, eq));
        const std::string value = item.substr(eq + 1);
        if (key == "FREQ")
            freq = value;
        else if (key == "INTERVAL")
            interval = value;
        else if (key == "COUNT")
            count = value;
        else if (key == "UNTIL")
            until = value;
        else if (key == "BYDAY")
            byDay = value;
        else if (key == "BYMONTH")
            byMonth = value;
        else if (key == "BYMONTHDAY")
            byMonthDay = value;
        else if (key == "BYYEARDAY")
            byYearDay = value;
        else if (key != "WKST" || value != "MO")
            return {};  // no vCalendar form
    }
    if (!NumberList(interval, 1, INT32_MAX, 1)) return {};
    // "15 1-" for the numbers 15 and -1.
    const auto occurrences = [](std::string_view list, int32_t highest) {
        TStringArray numbers;
        SplitStringEx(list, ',', numbers, true);
        std::string out;
        for (const std::string& n : numbers) {
            bool valid = false;
            const int32_t v = ReadNumber(n, &valid);
            if (!valid || v == 0 || v > highest || v < -highest) return std::string();
            out += ' ';
            out += v < 0 ? std::to_string(-v) + "-" : std::to_string(v);
        }
        return out;
    };
    std::vector<TDayItem> days;
    if (!byDay.empty() && !DayItems(byDay, days)) return {};
    std::string out;
    if (freq == "DAILY" || freq == "WEEKLY") {
        if (!byMonth.empty() || !byMonthDay.empty() || !byYearDay.empty()) return {};
        if (freq == "DAILY" && !days.empty()) return {};
        out = (freq == "DAILY" ? "D" : "W") + interval;
        for (const TDayItem& d : days) {
            if (d.Ordinal != 0) return {};
            out += ' ' + DayMaskToText(d.Mask, 0);
        }
    } else if (freq == "MONTHLY" && byMonth.empty() && byYearDay.empty()) {
        if (!byMonthDay.empty()) {
            const std::string list = occurrences(byMonthDay, 31);
            if (list.empty() || !days.empty()) return {};
            out = "MD" + interval + list;
        } else {
            // Every weekday with the same positions: "MP1 1+ 3+ TU".
            if (days.empty()) return {};
            const int32_t n = days.front().Ordinal;
            for (const TDayItem& d : days)
                if (d.Ordinal != n) return {};
            if (n < -5 || n > 5) return {};
            out = "MP" + interval +
                  (n == 0  ? ""
                   : n < 0 ? " " + std::to_string(-n) + "-"
                           : " " + std::to_string(n) + "+");
            for (const TDayItem& d : days) out += ' ' + DayMaskToText(d.Mask, 0);
        }
    } else if (freq == "YEARLY" && days.empty() && byMonthDay.empty()) {
        if (!byYearDay.empty() && byMonth.empty()) {
            const std::string list = occurrences(byYearDay, 366);
            if (list.empty()) return {};
            out = "YD" + interval + list;
        } else if (byYearDay.empty()) {
            const std::string list = byMonth.empty() ? std::string() : occurrences(byMonth, 12);
            if (!byMonth.empty() && (list.empty() || list.find('-') != std::string::npos))
                return {};
            out = "YM" + interval + list;
        } else {
            return {};
        }
    } else {
        return {};
    }
    if (!until.empty())
        out += ' ' + until;
    else
        out += " #" + (count.empty() ? std::string("0") : count);
    return out;
}

namespace {

int32_t SelectedInterval(const TvRecurrence& rule) {
    switch (rule.RuleType) {
        case rtDaily:
            return rule.DailyInterval;
        case rtWeekly:
            return rule.WeeklyInterval;
        case rtMonthPosition:
        case rtMonthDaily:
            return rule.MonthlyInterval;
        case rtYearMonthly:
        case rtYearDaily:
            return rule.YearlyInterval;
        default:
            return 0;
    }
}

std::string FormatICalendar(const TvRecurrence& rule, TvRecurrenceStart start) {
    static constexpr const char* kFreq[] = {"",        "DAILY",  "WEEKLY", "MONTHLY",
                                            "MONTHLY", "YEARLY", "YEARLY"};
    const int32_t interval = SelectedInterval(rule);
    std::string out = std::string("FREQ=") + kFreq[rule.RuleType];
    out += ";INTERVAL=" + std::to_string(interval);
    if (rule.Month != 0) out += ";BYMONTH=" + std::to_string(rule.Month);
    // A monthly or yearly weekday takes its position as the BYDAY prefix; a
    // week number belongs to a yearly rule only.
    const bool yearly = rule.RuleType == rtYearMonthly || rule.RuleType == rtYearDaily;
    const bool ordinal = (rule.RuleType == rtMonthDaily || rule.RuleType == rtYearDaily) &&
                         rule.Position >= -5 && rule.Position <= 5;
    // The N-th weekday, weekend day or day of the month is the N-th of the
    // set (BYSETPOS); one weekday takes its position as the BYDAY prefix.
    const bool kindSet = rule.DayMask == 62 || rule.DayMask == 65 || rule.DayMask == 127;
    const bool setPosition = ordinal && kindSet && rule.Position != 0;
    if (const std::string days =
            DayMaskToText(rule.DayMask, ordinal && !setPosition ? rule.Position : 0);
        !days.empty())
        out += ";BYDAY=" + days;
    if (setPosition) out += ";BYSETPOS=" + std::to_string(rule.Position == 5 ? -1 : rule.Position);
    // The day of the month or of the year that a vCalendar 1.0 rule names.
    if (rule.DayMask == 0 && rule.DailyInterval > 0) {
        if (rule.RuleType == rtMonthPosition)
            out += ";BYMONTHDAY=" + std::to_string(rule.DailyInterval);
        else if (rule.RuleType == rtYearDaily)
            out += ";BYYEARDAY=" + std::to_string(rule.DailyInterval);
    }
    if (yearly && rule.Position != 0 && !(ordinal && rule.DayMask != 0))
        out += ";BYWEEKNO=" + std::to_string(rule.Position);
    if (rule.Until != 0) {
        const TDateTime end = EndOfDay(rule.Until);
        std::string until;
        if (start == rsAllDay)
            until =
                FormatVersitDate(vdtDateTime, tfFloating, nullptr, -end, "", nullptr, nullptr, "");
        else
            until = FormatVersitDate(vdtDateTime, start == rsFloating ? tfFloating : tfUTC, nullptr,
                                     end, "", nullptr, nullptr, "");
        out += ";UNTIL=" + until;
    }
    if (rule.Count != 0) out += ";COUNT=" + std::to_string(rule.Count);
    return out;
}

// " 2+" for the second weekday of the month, " 1-" for the last; '' for
// no position.
std::string Occurrence(int32_t position) {
    if (position == 5 || position == -1) return " 1-";
    if (position >= -4 && position <= -2) return " " + std::to_string(-position) + "-";
    if (position >= 1 && position <= 4) return " " + std::to_string(position) + "+";
    return {};
}

std::string FormatVCalendar(const TvRecurrence& rule) {
    std::string out;
    auto withNumber = [&out](const char* code, int32_t interval, int32_t number) {
        out = code;
        out += std::to_string(interval);
        if (number > 0) {
            out += ' ';
            out += std::to_string(number);
        }
    };
    switch (rule.RuleType) {
        case rtDaily:
            out = "D";
            out += std::to_string(rule.DailyInterval);
            break;
        case rtWeekly:
            out = "W";
            out += std::to_string(rule.WeeklyInterval);
            break;
        case rtMonthPosition:
            withNumber("MD", rule.MonthlyInterval, rule.DailyInterval);
            break;
        case rtMonthDaily:
            out = "MP" + std::to_string(rule.MonthlyInterval) + Occurrence(rule.Position);
            break;
        case rtYearMonthly:
            withNumber("YM", rule.YearlyInterval, rule.Month);
            break;
        case rtYearDaily:
            // vCalendar has no yearly weekday: the same days every twelve
            // months.
            if (rule.DayMask != 0)
                out = "MP" + std::to_string(int64_t{rule.YearlyInterval} * 12) +
                      Occurrence(rule.Position);
            else
                withNumber("YD", rule.YearlyInterval, rule.DailyInterval);
            break;
        default:
            return {};
    }
    std::string days = DayMaskToText(rule.DayMask, 0);
    if (!days.empty()) {
        for (char& c : days)
            if (c == ',') c = ' ';
        out += " " + days;
    }
    if (rule.Until != 0) {
        out += ' ';
        out += FormatVersitDate(vdtDateTime, tfUTC, nullptr, EndOfDay(rule.Until), "", nullptr,
                                nullptr, "");
    } else {
        out += " #";
        out += std::to_string(rule.Count);
    }
    return out;
}

}  // namespace

int32_t DayTextToMask(std::string_view text, bool vCal) {
    bool numeric = !text.empty();
    for (char c : text)
        if (!IsNumberChar(c)) numeric = false;
    if (numeric) {
        if (vCal) return 0;
        const int32_t n = ReadNumber(text);
        return n >= 0 && n <= 6 ? 1 << n : 0;
    }
    for (int32_t i = 0; i < 7; ++i)
        if (text == kDayNames[i]) return 1 << i;
    return 0;
}

std::string DayMaskToText(int32_t mask, int32_t ordinal) {
    if (ordinal == 5) ordinal = -1;
    std::string out;
    for (int32_t i = 0; i < 7; ++i) {
        if (!(mask & (1 << i))) continue;
        if (ordinal != 0) out += std::to_string(ordinal);
        out += kDayNames[i];
        out += ',';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

int32_t DayMaskToIndex(int32_t mask) {
    for (int32_t i = 0; i < 7; ++i)
        if (mask & (1 << i)) return i;
    return 0;
}

void ParseRecurrence(std::string_view text, int32_t syntax, TvRecurrence& rule) {
    rule = TvRecurrence{};
    if (text.empty()) return;
    if (syntax == kRecurrenceVCalendar)
        ParseVCalendar(text, rule);
    else
        ParseICalendar(text, rule);
}

std::string FormatRecurrence(PvRecurrence rule, int32_t syntax, TvRecurrenceStart start) {
    if (!rule || rule->RuleType <= rtNone || rule->RuleType > rtYearDaily) return {};
    if (SelectedInterval(*rule) == 0) return {};
    return syntax == kRecurrenceVCalendar ? FormatVCalendar(*rule) : FormatICalendar(*rule, start);
}

}  // namespace corvane
