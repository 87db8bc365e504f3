// The calls that exchange events as calendar texts: one event read or
// written, the events of an interval as one calendar, and scheduling
// messages.
#include <map>
#include <set>

#include "groupware/convert/ConvertParams.h"
#include "groupware/convert/EventVersit.h"
#include "groupware/convert/ITIPProcessing.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWEventAccess.h"
#include "groupware/store/GWStoreLookups.h"
#include "groupware/store/GWTextFormats.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {

std::string GWGetvCalendar(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        ResolveVirtualFolderItem(*call, index, arg2);
        call->LastError = 4;
        return EventToVersit(call->GroupSessions[index].EntrySessionID, arg2, arg3);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWAddvCalendar(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        std::string id = arg3;
        ResolveVirtualFolderItem(s, index, id);
        s.LastError = 2;
        if (s.Anonymous) return {};
        s.LastError = 3;
        const bool isNew = IsNewItemID(id);
        const TGroupSession& entry = s.GroupSessions[index];
        TGWEventItem item;
        if (isNew ? !entry.Rights.Has(grAdd)
                  : !ReadEntryEvent(s, index, id, item) || !MayChangeEvent(s, index, item))
            return {};
        s.LastError = 4;
        // The event and its parts are saved through the event calls, which
        // select the event with the entry's group and rights first.
        return SaveVersitEvent(entry.EntrySessionID, id, arg2, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetvCalendars(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3, const std::string& arg4) {
    try {
        std::string entryID;
        {
            TGWSessionCall call(arg1);
            if (!call) return {};
            const std::int32_t index = call.FindEntry(arg1);
            if (index < 0) return {};
            call->LastError = 4;
            entryID = call->GroupSessions[index].EntrySessionID;
        }
        std::string rows = GWGetAllIntervalEvents(entryID, arg2, arg3, "EvnClass");
        std::vector<std::string> columns;
        if (!ReadResultHeader(rows, columns)) return {};
        // Without Expand each event once, its occurrences within its own
        // rule; with it every listed occurrence is a component of its own
        // at the occurrence's times.
        const bool expand = HasConvertParam(arg4, kParamExpand);
        TvCalendar calendar;
        std::set<std::string> seen;
        std::map<std::string, std::string> single;  // id -> its first component
        for (const std::string& row : SplitResultRows(rows)) {
            const std::string id = Trim(GetResultField(row, "evn_id", columns));
            if (id.empty()) continue;
            const bool first = seen.insert(id).second;
            if (!expand && !first) continue;
            TvCalendar one;
            if (first || !expand) {
                if (!one.Parse(EventToVersit(entryID, id, arg4), false, false)) continue;
                for (auto& zone : one.TimeZones) calendar.TimeZones.push_back(zone);
                if (!expand) {
                    for (auto& object : one.Objects) {
                        TvCalendarObject& copy = calendar.AddObject(object->CalendarType);
                        copy.Parse(object->BuildText(true), false, false);
                    }
                    continue;
                }
                if (one.Objects.empty()) continue;
                single[id] = one.Objects.front()->BuildText(true);
            }
            const auto text = single.find(id);
            if (text == single.end()) continue;
            TvCalendarObject& copy = calendar.AddObject(vctEvent);
            copy.Parse(text->second, false, false);
            const auto number = [&](const char* column) {
                return StrToNum(Trim(GetResultField(row, column, columns)));
            };
            const TDateTime start =
                JulianToDateTime(number("evnstartdate"), number("evnstarttime"));
            const TDateTime end = JulianToDateTime(number("evnenddate"), number("evnendtime"));
            if (copy.Recurrence.RuleType != rtNone) {
                copy.RecurrenceID = start;
                copy.Recurrence = TvRecurrence();
                copy.ExceptionDates.clear();
            }
            if (copy.CalendarType == vctToDo) {
                copy.Due = start;
                copy.DTStart = end;
            } else {
                copy.DTStart = start;
                copy.DTEnd = end;
            }
        }
        ApplyExportParams(arg4, calendar);
        std::string text = calendar.BuildText(true);
        int32_t version = 0;
        if (GetConvertFormat(arg4, version) == vctXML) text = ConvertVersit(text, "xml");
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWProcessvCalendar(const std::string& arg1, const std::string& arg2,
                               const std::string& arg3, const std::string& arg4) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        call->LastError = 2;
        if (call->Anonymous) return {};
        call->LastError = 3;
        return ProcessITIP(*call, index, arg1, arg2, arg3, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace corvane
