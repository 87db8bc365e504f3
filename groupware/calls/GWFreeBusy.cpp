// The calendar questions about a group: the free/busy periods of a
// session's group, those of any account by address (no login), and the
// events an account shares with "anyone" in its default event folder.
//
// The calls by address take no caller condition: it would let an anonymous
// caller probe the account's events (private ones too) through the busy
// periods it gets back, so it is ignored (and the fact logged).
#include <memory>

#include "core/LogUnit.h"
#include "groupware/convert/FreeBusyVersit.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWEventAccess.h"
#include "groupware/store/GWLogin.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

void LogIgnoredCondition(std::string_view call, std::string_view condition) {
    if (TrimView(condition).empty()) return;
    WriteLog(GetThreadNumber(), ltCalendar, "SYSTEM",
             "GroupWare Server " + std::string(call) + ": the caller's condition is ignored", 1);
}

// The first group row of the owner of Email: GRP_ID and GrpShareMode.
bool OwnerGroup(std::string_view email, std::string& ownerID, std::string& groupID) {
    if (TrimView(email).empty()) return false;
    ownerID = GetOwnerID(email, true);
    if (ownerID.empty()) return false;
    std::vector<std::string> columns, rows;
    if (!GWSelectRows(FormatGWStatement("GROUPLIST", {EscapeGWText(ownerID)}), columns, rows) ||
        rows.empty())
        return false;
    groupID = Trim(GetResultField(rows.front(), "grp_id", columns));
    return !groupID.empty();
}

// A read-only session for the length of one call.
TGWSessionRef TemporarySession(std::string_view email, std::string_view groupID) {
    auto session = std::make_shared<TGWSessionObject>();
    session->Email = std::string(email);
    session->Anonymous = true;
    session->Administrator = false;
    session->SuperUser = false;
    TGroupSession entry;
    entry.GroupID = std::string(groupID);
    ClearGroupRights(entry.Rights);
    session->GroupSessions.push_back(std::move(entry));
    return session;
}

// Takes a session out of the table again on every path.
class TRegisteredSession {
  public:
    explicit TRegisteredSession(const TGWSessionRef& session)
        : id_(session->SessionID), added_(AddGWSessionObject(session)) {}
    ~TRegisteredSession() {
        if (added_) RemoveGWSessionObject(id_);
    }
    TRegisteredSession(const TRegisteredSession&) = delete;
    TRegisteredSession& operator=(const TRegisteredSession&) = delete;
    explicit operator bool() const { return added_; }

  private:
    std::string id_;
    bool added_;
};

}  // namespace

std::string GWGetGroupvFreeBusy(const std::string& arg1, const std::string& arg2,
                                const std::string& arg3, const std::string& arg4) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        call->LastError = 5;
        std::string condition = arg3;
        if (!TrimView(condition).empty() && !CheckGWSQLCondition(condition)) return {};
        TFreeBusy freeBusy;
        if (!CollectFreeBusy(call.Get(), call->GroupSessions[index].GroupID, arg2, freeBusy,
                             condition))
            return {};
        return FreeBusyToVCalendar(freeBusy, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetvFreeBusy(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3, const std::string& arg4) {
    try {
        std::string ownerID, groupID;
        if (!OwnerGroup(arg1, ownerID, groupID)) return {};
        LogIgnoredCondition("getvfreebusy", arg3);
        const TGWSessionRef session = TemporarySession(arg1, groupID);
        TFreeBusy freeBusy;
        if (!CollectFreeBusy(session.get(), groupID, arg2, freeBusy, {})) return {};
        return FreeBusyToVCalendar(freeBusy, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetPublicvCalendar(const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4) {
    try {
        std::string ownerID, groupID;
        if (!OwnerGroup(arg1, ownerID, groupID)) return {};
        TGroupRights rights;
        if (!GetGroupUserRights(groupID, "anyone", rights)) return {};
        LogIgnoredCondition("getpublicvcalendar", arg3);
        const TGWSessionRef session = TemporarySession("anyone", groupID);
        session->SessionID = NewSessionKey();
        TGroupSession& entry = session->GroupSessions.front();
        entry.EntrySessionID = session->SessionID + "-" + NewSessionKey();
        entry.Rights = rights;
        entry.GroupOwnerID = ownerID;
        const std::string entryID = entry.EntrySessionID;
        const TRegisteredSession registered(session);
        if (!registered) return {};
        // The folder marked default among the event folders, else the
        // default name.
        std::string folder = GWConstant("DEFAULT_EVENTS");
        std::string list = GWGetFolderList(entryID, {});
        std::vector<std::string> columns;
        if (ReadResultHeader(list, columns))
            for (const std::string& row : SplitResultRows(list))
                if (Trim(GetResultField(row, "fdrtype", columns)) ==
                        GWConstant("EVENTCLASSEVENT") &&
                    Trim(GetResultField(row, "fdr_default", columns)) == "1") {
                    // The list names another owner's folders after the
                    // entry's prefix.
                    folder = Trim(GetResultField(row, "fdr_id", columns));
                    const std::string prefix = entry.VirtualFolderID + "\\";
                    if (folder.compare(0, prefix.size(), prefix) == 0)
                        folder.erase(0, prefix.size());
                    break;
                }
        const std::string folderSession = GWOpenFolder(entryID, folder);
        if (folderSession.empty()) return {};
        return GWGetvCalendars(folderSession, arg2, {}, arg4);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace corvane
