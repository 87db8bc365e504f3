// For the versit tests: a switch of the server time zone for the life of
// the object, local date-times written out, and a zone with daylight time.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitRecurrence.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane::testing {

inline constexpr double kMinute = 1.0 / 1440;

inline TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return EncodeDateTime(y, mo, d, h, mi, s, 0);
}

// The zone of central Europe: +01:00, daylight +02:00 from the last Sunday
// of March 02:00 to the last Sunday of October 03:00.
inline TvTimeZone Berlin() {
    TvTimeZone zone;
    zone.ZoneID = "Europe/Berlin";
    zone.Standard.Present = true;
    zone.Standard.OffsetFrom = 2.0 / 24;
    zone.Standard.OffsetTo = 1.0 / 24;
    zone.Standard.ZoneName = "CET";
    zone.Standard.StartDate = At(1970, 10, 25, 3);
    ParseRecurrence("FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", kRecurrenceICalendar, zone.Standard.Rule);
    zone.Daylight.Present = true;
    zone.Daylight.OffsetFrom = 1.0 / 24;
    zone.Daylight.OffsetTo = 2.0 / 24;
    zone.Daylight.ZoneName = "CEST";
    zone.Daylight.StartDate = At(1970, 3, 29, 2);
    ParseRecurrence("FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", kRecurrenceICalendar, zone.Daylight.Rule);
    return zone;
}

class ScopedTZ {
  public:
    explicit ScopedTZ(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTZ() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTZ(const ScopedTZ&) = delete;
    ScopedTZ& operator=(const ScopedTZ&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace corvane::testing
