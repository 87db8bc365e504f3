// Events, tasks and journal entries as calendar texts, both ways.
//
// EventToVersit writes one stored event row with its reminders, attendees,
// recurrence (rule, deleted and overridden occurrences), extra attributes
// and attachments as one calendar; SaveVersitEvent stores the first
// component of a calendar text the same way and gives the saved row's id.
// A task keeps its due date in the start columns and its start in the end
// columns. The busy state travels as TRANSP and X-OUTLOOK-BUSY-STATUS; a
// journal's location as X-OUTLOOK-TYPE and X-OUTLOOK-COMPANIES. An alarm at
// the start itself is kept (a reminder row with lead 0): only the absence
// of a reminder row means "no alarm".
#pragma once

#include <string>
#include <string_view>

#include "groupware/versit/VersitCalendar.h"

namespace corvane {

// The text of event EventID of session entry SessionID in the format
// Params choose; '' when there is no such session or event (or the entry
// may not read it).
std::string EventToVersit(std::string_view sessionID, std::string_view eventID,
                          std::string_view params);

// One listed occurrence of a recurring event: its start and end, the
// start it had in its series (RECURRENCE-ID) and the series' event id
// (UID).
struct TVersitExpand {
    TDateTime Start = 0;
    TDateTime End = 0;
    TDateTime RecurrenceDateTime = 0;
    std::string ItemID;
};

// Object as Occurrence: its times, UID and RECURRENCE-ID (a task's due
// date from the start).
void SetOccurrence(TvCalendarObject& object, const TVersitExpand& occurrence);

// EventToVersit into Container: the event's components are added to it
// (owned by it from then on) instead of being written as text. With
// Expand the event is written as that one occurrence: its times, UID and
// RECURRENCE-ID, without rule, deleted or overriding occurrences. Notes
// and files add nothing. False when nothing was added.
bool EventToVersit(std::string_view sessionID, std::string_view eventID, std::string_view params,
                   TvCalendar& container, const TVersitExpand* expand);

// Saves the first component of Data as event EventID (a new event when it
// is empty) and gives its id; with ";VERIFY" the id of an equal stored
// event instead, saving nothing. '' when nothing was saved: a step that
// fails takes back a new event with all its parts.
std::string SaveVersitEvent(std::string_view sessionID, std::string_view eventID,
                            std::string_view data, std::string_view params);

// The attendee rows of the event as versit attendees.
void ReadEventAttendees(std::string_view sessionID, std::string_view eventID,
                        TvAttendees& attendees);

}  // namespace corvane
