// The holiday calls: the loaded holiday sets with the session's choice,
// the holiday days of the chosen sets within an interval, and the owner's
// choices themselves.
#include <exception>

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWHolidays.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/HtmlText.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

void AddText(std::string& line, std::string_view value) {
    AppendURLEncoded(line, value);
    line += '&';
}

std::string HeaderLine(std::initializer_list<std::string_view> names) {
    std::string line;
    for (std::string_view name : names) AddText(line, name);
    return line + "\r\n";
}

}  // namespace

std::string GWGetHolidays(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const TGWSessionObject& s = *call;
        std::string text =
            HeaderLine({"HolHolidayID", "HolDescription", "HolShortDescription", "HolSelected"});
        for (const THoliday& set : LoadedHolidays()) {
            bool selected = false;
            for (const THoliday* chosen : s.Holidays) selected = selected || chosen == &set;
            AddText(text, set.ID);
            AddText(text, set.Description);
            AddText(text, set.ShortDescription);
            AddText(text, selected ? "1" : "0");
            text += "\r\n";
        }
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetIntervalHolidays(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        TGWSessionObject& s = *call;
        std::string text = HeaderLine(
            {"HolHolidayID", "HolShortDescription", "HolDate", "HolValue", "HolAttribute"});
        if (s.Holidays.empty()) return text;
        std::int32_t from = 0, to = 0, fromTime = -1, toTime = -1;
        ParseInterval(arg2, from, to, fromTime, toTime);
        // A day-by-day walk: the interval is bounded.
        if (to - from > kMaxExpansionDays) {
            s.LastError = 5;
            return {};
        }
        for (std::int32_t day = from; day <= to; ++day) {
            const TDateTime date = JulianDayToDate(day);
            if (date == 0) continue;
            std::uint16_t year = 0, month = 0, dom = 0;
            DecodeDate(date, year, month, dom);
            if (year == 0) continue;
            for (const THoliday* set : s.Holidays) {
                const std::int32_t at = FindHolidayYear(year, set->Years);
                if (at < 0) continue;
                const THolidayDay* entry = set->Years[static_cast<std::size_t>(at)].At(month, dom);
                if (!entry || entry->Name.empty()) continue;
                AddText(text, set->ID);
                AddText(text, set->ShortDescription);
                AddText(text, std::to_string(day));
                AddText(text, entry->Name);
                AddText(text, entry->Attribute);
                text += "\r\n";
            }
        }
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWAddHoliday(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return false;
        // Without an owner row of its own (the super user) the row would
        // belong to nobody.
        s.LastError = 5;
        if (s.OwnerID.empty()) return false;
        s.LastError = 4;
        std::string key;
        const std::string sql = BuildInsertOrUpdateSQL(
            arg2, key, "EventHoliday", {}, "HOLOWN_ID=" + URLEncode(s.OwnerID), true, {});
        if (sql.empty() || !ExecOrQueueSQL(s, sql, true)) return false;
        LoadSessionHolidays(s);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteHolidays(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return false;
        s.LastError = 5;
        if (s.OwnerID.empty()) return false;
        const std::string id = Trim(arg2);
        const std::string condition =
            id.empty() ? std::string()
                       : AndCondition("HolHolidayID='" + EscapeGWText(id) + "'", false);
        s.LastError = 4;
        const bool done = ExecOrQueueSQL(
            s, FormatGWStatement("DELETEHOLIDAY", {EscapeGWText(s.OwnerID), condition}), true);
        if (done) LoadSessionHolidays(s);
        return done;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
