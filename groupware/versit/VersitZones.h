// Zones a calendar names without describing them, and the wall times of
// zones.
//
// Files from many clients name a zone in a TZID without a VTIMEZONE for
// it: an Olson name ("Europe/Berlin") or a Windows name ("W. Europe
// Standard Time"). The zone's current rules are read from the system's
// zone data (the rule line at the end of its zoneinfo file); a Windows
// name is first mapped to its Olson name by the CLDR mapping ICU ships.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "groupware/versit/VersitDates.h"

namespace corvane {

// The Olson name of a Windows zone name; '' when it names none.
std::string WindowsZoneToOlson(std::string_view name);

// Fills Zone (its ZoneID the given TZID, kept as it stands) from the
// system's rules of the zone TZID names; false when it names none.
bool SystemTimeZone(std::string_view tzid, TvTimeZone& zone);

// The wall time in Zone of a server-local moment, and the server-local
// moment of a wall time in Zone; both unchanged without a zone. All-day
// (negative) values pass unchanged.
TDateTime LocalToZoneWall(TDateTime local, PvTimeZone zone);
TDateTime ZoneWallToLocal(TDateTime wall, PvTimeZone zone);

// A list of server-local occurrence dates as stored: UTC date-times (all-
// day dates as dates) separated by commas; and back.
std::string FormatRecurrenceDates(const std::vector<TDateTime>& dates);
std::vector<TDateTime> ReadRecurrenceDates(std::string_view text);

}  // namespace corvane
