// The calls that exchange events as calendar texts: one event read or
// written, the events of an interval as one calendar, and scheduling
// messages.
#include "groupware/convert/ConvertParams.h"
#include "groupware/convert/EventListVersit.h"
#include "groupware/convert/EventVersit.h"
#include "groupware/convert/ITIPProcessing.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWEventAccess.h"
#include "groupware/store/GWStoreLookups.h"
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
        std::string rows = GWGetAllIntervalEvents(entryID, arg2, arg3, {});
        if (rows.empty()) return {};
        return EventListToVCalendar(entryID, std::move(rows), arg4,
                                    HasConvertParam(arg4, kParamExpand));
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
