/*
 * Joins the rows of an event listing into one calendar text. Without expansion each event id goes
 * through EventToVersit once, and a moved occurrence is first traced back to its series. With
 * expansion each row becomes a component: rows of a series share one converted text, cached and
 * given each row's times by SetOccurrence, while overriding rows are converted from their own
 * event, with ResolveOccurrenceMaster supplying the series' id and the start they replace. Zones
 * are appended to the container, so zone indexes shift with them.
 */
#include "groupware/convert/EventListVersit.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "groupware/convert/ConvertParams.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/versit/VersitZones.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

// An expanded series: its component's text, kind and zone in the
// container.
struct TSeries {
    // Empty when the conversion failed; later rows of the same series are then skipped without
    // another try.
    std::string Text;
    TVersitCalendarType Type = vctEvent;
    std::int32_t ZoneIndex = 0;
};

std::int32_t Number(std::string_view row, std::string_view column,
                    const std::vector<std::string>& columns) {
    return StrToNum(Trim(GetResultField(row, column, columns)));
}

}  // namespace

void ResolveOccurrenceMaster(std::string_view sessionID, std::string_view recurrenceID,
                             std::string_view overrideID, TVersitExpand& record) {
    const std::string sid(sessionID);
    // Overriding occurrences carry the same EVNRCR_ID as their series, so the class test is what
    // singles out the series' own event.
    std::string rows = GWGetEventList(sid,
                                      "EvnClass='" + EscapeGWText(GWConstant("EVENTCLASSEVENT")) +
                                          "' And EVNRCR_ID='" + EscapeGWText(recurrenceID) + "'",
                                      "EvnStartDate,EvnStartTime,EvnTimeFormat", {});
    std::vector<std::string> columns;
    if (!ReadResultHeader(rows, columns)) return;
    const std::vector<std::string> list = SplitResultRows(rows);
    if (list.empty()) return;
    const std::string& master = list.front();
    record.ItemID = Trim(GetResultField(master, "evn_id", columns));
    // The occurrence's day in the series is the exception's day: a row
    // moved to another day still names the day it replaces.
    std::int32_t day = 0, minutes = -1;
    // This day stands only when no exception row names the override. The caller that does not
    // expand passes a blank record and reads back just ItemID.
    DateTimeToJulian(record.Start, day, minutes);
    std::string exceptions = GWGetEventException(sid, std::string(recurrenceID));
    std::vector<std::string> exceptionColumns;
    if (ReadResultHeader(exceptions, exceptionColumns))
        for (const std::string& row : SplitResultRows(exceptions))
            if (Trim(GetResultField(row, "expevnid", exceptionColumns)) == overrideID) {
                day = Number(row, "expdate", exceptionColumns);
                break;
            }
    const std::int32_t startTime = Number(master, "evnstarttime", columns);
    // Holds for a series without a zone. With the exception's day 2025-02-17 and a start of 540
    // minutes, a row moved to 2025-02-18 14:00 gets 2025-02-17 09:00.
    record.RecurrenceDateTime = JulianToDateTime(day, startTime);
    // The day is one of the series' own wall time, at its start's wall time.
    TvTimeZone zone;
    const bool zoned =
        Trim(GetResultField(master, "evntimeformat", columns)) == GWConstant("EVENTTIMEFORMATTZ");
    if (startTime >= 0 && ReadSeriesZone(record.ItemID, zoned, zone)) {
        // A fixed server-local time would be wrong once the zone changes its offset. With the
        // server on UTC, a first start at 08:00 in a +1 winter is 09:00 on the wall, and a day in
        // a +2 summer comes out as 07:00.
        const TDateTime wallStart = LocalToZoneWall(
            JulianToDateTime(Number(master, "evnstartdate", columns), startTime), &zone);
        record.RecurrenceDateTime =
            ZoneWallToLocal(JulianToDateTime(day, 0) + (wallStart - std::floor(wallStart)), &zone);
    }
}

std::string EventListToVCalendar(std::string_view sessionID, std::string rows,
                                 std::string_view params, bool expand) {
    TvCalendar container;
    std::vector<std::string> columns;
    if (ReadResultHeader(rows, columns)) {
        const std::string eventClass = GWConstant("EVENTCLASSEVENT");
        const std::string occurrenceClass = GWConstant("EVENTCLASSOCCURRENCE");
        std::unordered_set<std::string> seen;
        std::unordered_map<std::string, TSeries> series;
        for (const std::string& row : SplitResultRows(rows)) {
            const std::string cls = Trim(GetResultField(row, "evnclass", columns));
            std::string id = Trim(GetResultField(row, "evn_id", columns));
            const std::string rcrID = Trim(GetResultField(row, "evnrcr_id", columns));
            if (!expand && cls == occurrenceClass && !rcrID.empty()) {
                // A moved occurrence alone in the interval brings its
                // series, which writes it.
                TVersitExpand master;
                ResolveOccurrenceMaster(sessionID, rcrID, id, master);
                // Stays empty when the series is not found, and the row is then dropped below.
                id = master.ItemID;
            } else if (!expand && cls != eventClass) {
                continue;
            }
            if (id.empty()) continue;
            // The first row of an id decides its place in the calendar; its later rows add
            // nothing.
            if (!expand && !seen.insert(id).second) continue;
            TVersitExpand record;
            const bool occurrence = expand && !rcrID.empty();
            if (occurrence) {
                record.Start = JulianToDateTime(Number(row, "evnstartdate", columns),
                                                Number(row, "evnstarttime", columns));
                record.End = JulianToDateTime(Number(row, "evnenddate", columns),
                                              Number(row, "evnendtime", columns));
                record.RecurrenceDateTime = record.Start;
                record.ItemID = id;
                // Only ItemID and RecurrenceDateTime change here; id still names the override's
                // own event, which is the one converted below.
                if (cls == occurrenceClass) ResolveOccurrenceMaster(sessionID, rcrID, id, record);
            }
            if (occurrence && cls == eventClass) {
                // A series is converted once; its other occurrences are
                // copies at their own times.
                auto cached = series.find(id);
                if (cached == series.end()) {
                    TSeries one;
                    TvCalendar scratch;
                    scratch.Format = container.Format;
                    // Passing record turns off the rule and the exceptions, so scratch gets just
                    // one component. Its times are this row's and are replaced in each copy.
                    if (EventToVersit(sessionID, id, params, scratch, &record) &&
                        !scratch.Objects.empty()) {
                        TvCalendarObject& object = *scratch.Objects.front();
                        one.Text = object.BuildText(true);
                        one.Type = object.CalendarType;
                        // Its zones join the container once.
                        one.ZoneIndex = object.TimeZoneIndex +
                                        static_cast<std::int32_t>(container.TimeZones.size());
                        // The index above is taken before this loop grows the container: with two
                        // zones there already, the scratch calendar's zone 0 becomes zone 2.
                        for (TvTimeZone& zone : scratch.TimeZones)
                            container.TimeZones.push_back(std::move(zone));
                    }
                    cached = series.emplace(id, std::move(one)).first;
                }
                const TSeries& one = cached->second;
                if (one.Text.empty()) continue;
                TvCalendarObject& copy = container.AddObject(one.Type);
                copy.Parse(one.Text, false, false);
                copy.TimeZoneIndex = one.ZoneIndex;
                SetOccurrence(copy, record);
                continue;
            }
            // Reached by single events, tasks, overrides and, without expansion, whole series. A
            // failed conversion takes back what it added, so the row is simply left out.
            EventToVersit(sessionID, id, params, container, occurrence ? &record : nullptr);
        }
    }
    // EventToVersit has applied the parameters to each component, also in the cached text; this
    // applies them to the calendar itself.
    ApplyExportParams(params, container);
    return container.BuildText(true);
}

}  // namespace corvane
