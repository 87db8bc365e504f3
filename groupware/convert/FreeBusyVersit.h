// A free/busy answer as a calendar text with one VFREEBUSY component.
#pragma once

#include <string>
#include <string_view>

#include "groupware/store/GWRecurrence.h"

namespace corvane {

// ORGANIZER, DTSTART and DTEND of the answer and one busy period per item
// that makes the owner busy, in item order. An item without time of day
// runs from its first day's midnight to one second before its end day.
// Format "xml" gives the XML form; every other format the calendar text.
std::string FreeBusyToVCalendar(const TFreeBusy& freeBusy, std::string_view format);

}  // namespace corvane
