// The occurrences of an RRULE text, for the rules the stored record
// cannot hold. The arithmetic is libical's RFC 5545 expansion; the times
// are the wall times of the series' zone.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "groupware/versit/VersitDates.h"

namespace corvane {

// Appends to Starts the wall-time starts of the occurrences of Rule (an
// iCalendar RRULE value) for a series starting at the wall time Start of
// Zone (nullptr: the server's local time; a negative Start is an all-day
// date, and so are the starts then), those from From to To (wall times)
// and at most Limit of them. An UNTIL in UTC is taken at its wall time in
// Zone. False when the rule cannot be read.
bool ExpandRuleText(std::string_view rule, TDateTime start, PvTimeZone zone, TDateTime from,
                    TDateTime to, size_t limit, std::vector<TDateTime>& starts);

}  // namespace corvane
