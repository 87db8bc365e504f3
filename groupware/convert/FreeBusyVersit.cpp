/*
 * Builds a calendar with one free/busy component from a stored answer, skipping items that do not
 * make the owner busy, and converts the finished text to XML when the format asks for it.
 */
#include "groupware/convert/FreeBusyVersit.h"

#include <cmath>

#include "groupware/convert/ConvertParams.h"
#include "groupware/versit/VersitCalendar.h"

namespace corvane {

std::string FreeBusyToVCalendar(const TFreeBusy& freeBusy, std::string_view format) {
    TvCalendar calendar;
    TvCalendarObject& object = calendar.AddObject(vctFreeBusy);
    object.Organizer = freeBusy.Organizer;
    object.DTStart = freeBusy.Start;
    object.DTEnd = freeBusy.End;
    for (const TFreeBusyItem& item : freeBusy.Items) {
        if (!item.Busy) continue;
        TvFreeBusy period;
        period.Busy = true;
        period.StartTime = JulianToDateTime(item.StartDay, item.StartTime);
        period.EndTime = JulianToDateTime(item.EndDay, item.EndTime);
        // A negative start time marks an item without time of day. From day N to day N+1 it
        // becomes N 00:00:00 to N 23:59:59.
        if (item.StartTime < 0) {
            // A whole-day item ends one second before its end day.
            period.StartTime = std::fabs(period.StartTime);
            period.EndTime = std::fabs(period.EndTime) - 1.0 / 86400.0;
            // One that ends on its own first day still covers that day.
            if (period.EndTime <= period.StartTime)
                period.EndTime = period.StartTime + 1.0 - 1.0 / 86400.0;
        }
        object.FreeBusy.push_back(period);
    }
    std::string text = calendar.BuildText(true);
    int32_t version = 0;
    // Only the first kMaxConvertParams characters of the format are looked at, so an overlong one
    // costs no more to parse.
    if (GetConvertFormat(format.substr(0, kMaxConvertParams), version) == vctXML)
        text = ConvertVersit(text, "xml");
    return text;
}

}  // namespace corvane
