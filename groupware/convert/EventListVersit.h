// The events of an interval listing as one calendar text.
#pragma once

#include <string>
#include <string_view>

#include "groupware/convert/EventVersit.h"

namespace corvane {

// Joins the events of Rows (a result text with EVN_ID, EvnClass,
// EVNRCR_ID and the start and end columns, recurring events listed once
// per occurrence) into one vCalendar text, every event converted with
// Params. Without Expand each event of class "event" once, with its rule
// and exceptions; with it every row as written, a row of a recurring
// series as that occurrence (UID the series' event id, RECURRENCE-ID its
// start in the series). An empty list gives an empty calendar.
std::string EventListToVCalendar(std::string_view sessionID, std::string rows,
                                 std::string_view params, bool expand);

// Completes Record, filled from a row that overrides one occurrence of
// the series RecurrenceID, from the series' event: its id, and the start
// the occurrence had in the series (the day of the occurrence the row
// replaces, at the series' time of day). Record stays when the series is
// not found.
void ResolveOccurrenceMaster(std::string_view sessionID, std::string_view recurrenceID,
                             std::string_view overrideID, TVersitExpand& record);

}  // namespace corvane
