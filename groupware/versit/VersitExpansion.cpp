#include "groupware/versit/VersitExpansion.h"

#include <libical/ical.h>

#include <cmath>
#include <string>

#include "groupware/versit/VersitZones.h"
#include "platform/text/DateUtils.h"

namespace corvane {

namespace {

// The iterations one expansion may take (two years of a rule of minutes
// are about a million).
constexpr size_t kMaxSteps = 2'000'000;

icaltimetype ToICal(TDateTime value, bool allDay) {
    uint16_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(std::fabs(value) + (allDay ? 0 : 0.5 / 86400.0), y, m, d, h, n, s, ms);
    icaltimetype t = icaltime_null_time();
    t.year = y;
    t.month = m;
    t.day = d;
    if (allDay) {
        t.is_date = 1;
    } else {
        t.hour = h;
        t.minute = n;
        t.second = s;
    }
    return t;
}

TDateTime FromICal(const icaltimetype& t) {
    TDateTime date = 0;
    if (!TryEncodeDate(static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                       static_cast<uint16_t>(t.day), date))
        return 0;
    if (t.is_date) return -date;
    return date + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
}

}  // namespace

bool ExpandRuleText(std::string_view rule, TDateTime start, PvTimeZone zone, TDateTime from,
                    TDateTime to, size_t limit, std::vector<TDateTime>& starts) {
    if (rule.empty() || start == 0 || rule.size() > 1000) return false;
    const std::string text(rule);
    icalerror_set_errors_are_fatal(0);
    icalrecurrencetype recurrence = icalrecurrencetype_from_string(text.c_str());
    icalerror_clear_errno();
    if (recurrence.freq == ICAL_NO_RECURRENCE) return false;
    const bool allDay = start < 0;
    if (!icaltime_is_null_time(recurrence.until)) {
        icaltimetype until = recurrence.until;
        if (until.is_date) {
            if (!allDay) {
                // A date UNTIL allows its whole day.
                until.is_date = 0;
                until.hour = 23;
                until.minute = 59;
                until.second = 59;
            }
        } else {
            TDateTime value = FromICal(until);
            if (icaltime_is_utc(until)) value = LocalToZoneWall(UTCToServerLocal(value), zone);
            until = ToICal(value, allDay);
        }
        until.zone = nullptr;
        recurrence.until = until;
    }
    const icaltimetype first = ToICal(start, allDay);
    icalrecur_iterator* it = icalrecur_iterator_new(recurrence, first);
    if (it == nullptr) return false;
    const TDateTime low = std::fabs(from), high = std::fabs(to);
    // A rule of days or longer without COUNT starts at the interval (a day
    // early, for the wall times around it) instead of stepping there from
    // its start; libical keeps the steps of such rules aligned, not those
    // of hours or minutes.
    if (recurrence.count == 0 && recurrence.freq >= ICAL_DAILY_RECURRENCE &&
        low - 1 > std::fabs(start))
        icalrecur_iterator_set_start(it, ToICal(allDay ? -(low - 1) : low - 1, allDay));
    size_t steps = 0;
    for (icaltimetype t = icalrecur_iterator_next(it);
         !icaltime_is_null_time(t) && steps < kMaxSteps && starts.size() < limit;
         t = icalrecur_iterator_next(it), ++steps) {
        const TDateTime value = FromICal(t);
        const TDateTime moment = std::fabs(value);
        if (moment > high + 1e-9) break;
        if (moment + 1e-9 >= low) starts.push_back(value);
    }
    icalrecur_iterator_free(it);
    return true;
}

}  // namespace corvane
