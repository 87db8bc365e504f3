// The reminder list call: the due reminders of an entry's group.
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWEventAccess.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/store/GWReminders.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/DateUtils.h"

namespace corvane {
namespace {

void AddText(std::string& line, std::string_view value) {
    AppendURLEncoded(line, value);
    line += '&';
}

void AddNumber(std::string& line, std::int64_t value) {
    line += std::to_string(value);
    line += '&';
}

}  // namespace

std::string GWGetReminderList(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return {};
        std::string condition = arg3;
        if (!CheckGWSQLCondition(condition) && !arg3.empty()) {
            s.LastError = 4;
            return {};
        }
        // The expansion behind the list is bounded: a longer interval is
        // refused rather than cut.
        std::int32_t from = 0, to = 0, fromTime = -1, toTime = -1;
        ParseInterval(arg2, from, to, fromTime, toTime);
        if (to - from > kMaxExpansionDays) {
            s.LastError = 5;
            return {};
        }
        // A joined folder session lists the reminders of each of its folders,
        // of whatever group, with the rights of that folder's own session.
        std::vector<std::int32_t> entries;
        const TGroupSession& entry = s.GroupSessions[index];
        if (entry.Joined) {
            for (const TVirtualFolder& v : entry.VirtualFolders) {
                const std::int32_t at = call.FindEntry(v.EntryID);
                if (at >= 0 && std::find(entries.begin(), entries.end(), at) == entries.end())
                    entries.push_back(at);
            }
        } else {
            entries.push_back(index);
        }
        TReminderList list;
        for (const std::int32_t at : entries) {
            std::string filtered = condition;
            AddFolderRightsFilter(s, at, true, filtered);
            ComputeReminders(list, s.GroupSessions[at].GroupID, arg2, filtered, 0, s.Email,
                             s.OwnerID);
        }
        if (entries.size() > 1)
            std::stable_sort(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a->Due < b->Due; });
        std::string text;
        for (const char* name :
             {"EVN_ID", "EVNGRP_ID", "EvnFolder", "EvnClass", "EvnType", "EvnTitle", "EvnNote",
              "EvnLocation", "EvnStartTime", "EvnStartDate", "EvnEndTime", "EvnEndDate",
              "ReminderUnixTime", "RmnMinutesBefore", "RmnTime", "RmnLastAck", "RmnActionType",
              "RmnActionValue"})
            AddText(text, name);
        text += "\r\n";
        for (const auto& r : list) {
            AddText(text, r->EventID);
            AddText(text, r->GroupID);
            AddText(text, r->Folder);
            AddText(text, r->Class);
            AddText(text, r->Type);
            AddText(text, r->Title);
            AddText(text, r->Note);
            AddText(text, r->Location);
            AddNumber(text, r->StartTime);
            AddNumber(text, r->StartDay);
            AddNumber(text, r->EndTime);
            AddNumber(text, r->EndDay);
            AddNumber(text, ReminderUnixSeconds(r->Due));
            // Whole minutes, a half to the even one.
            AddNumber(text, std::llrint(r->Before * 1440.0));
            AddNumber(text, r->RmnTime);
            AddNumber(text, r->RmnLastAck);
            AddText(text, r->ActionType);
            AddText(text, r->ActionValue);
            text += "\r\n";
        }
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace corvane
