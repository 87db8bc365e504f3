// The calls that describe the server and administer the store itself: the
// version and time-zone texts, a session's last error and expiration, the
// owner and session lists of administrators, and the copy of the whole
// store to another database.
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "db/DBMigration.h"
#include "db/SQLText.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

// The version text the server reports to groupware clients.
constexpr std::string_view kGWServerVersion = "10.0.3 RHEL5.4";
// The progress log of a migration, in the groupware folder.
constexpr std::string_view kGWMigrationLog = "calendar.log";

bool IsAdministrator(const TGWSessionObject& session) {
    return session.Administrator || session.SuperUser;
}

void AppendListField(std::string& line, std::string_view value) {
    line += URLEncode(value);
    line += '&';
}

void LogMigrationError(std::string_view text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", "GroupWare Server " + std::string(text), 1);
}

// Runs Statements one by one on a connection of its own to Connection;
// true when every one ran.
bool RunStatementsOn(std::string_view connection, const std::vector<std::string>& statements) {
    if (statements.empty()) return true;
    TDBQuery* query = GetGWQuery(true, connection);
    if (query == nullptr) return false;
    bool ok = true;
    for (const std::string& sql : statements)
        if (!GWExecSQL(sql, query)) ok = false;
    ReleaseGWQuery(query);
    return ok;
}

}  // namespace

std::string GWGetServerVersion() {
    return std::string(kGWServerVersion);
}

std::string GWGetServerTimeZone() {
    return GetTimeZoneOffsetText();
}

std::string GWGetLastError(const std::string& arg1) {
    TGWSessionCall call(arg1);
    if (!call) return {};
    const std::int32_t code = call->LastError;
    std::string text = std::to_string(code);
    // The session's own database error: another session's failure is none
    // of this caller's business.
    if (code == 4) text += ":" + call->DBError;
    return text;
}

bool GWSetSessionExpiration(const std::string& arg1, std::int32_t arg2) {
    TGWSessionCall call(arg1);
    if (!call) return false;
    if (call->Anonymous) {
        call->LastError = 2;
        return false;
    }
    if (arg2 < 0) {
        call->LastError = 5;
        return false;
    }
    const TDateTime period = static_cast<double>(arg2) / 1440.0;
    call->Expiration = period;
    // The table frees a session once its stamp is older than the idle
    // timeout, so the stamp lies that far before the wanted end.
    const std::int64_t idle = GWSessionIdleTimeout();
    const std::int64_t stamp =
        static_cast<std::int64_t>(time(nullptr)) + static_cast<std::int64_t>(arg2) * 60 - idle;
    return SetGWSessionExpiryStamp(arg1, static_cast<std::int32_t>(stamp));
}

std::string GWGetOwnerList(const std::string& arg1, const std::string& arg2) {
    TGWSessionCall call(arg1);
    if (!call) return {};
    call->LastError = 2;
    if (!IsAdministrator(*call)) return {};
    std::string condition = arg2;
    std::string where;
    if (!condition.empty() && CheckGWCallerCondition(condition) && !condition.empty())
        where = " Where (" + condition + ")";
    call->LastError = 4;
    const std::string sql = FormatGWStatement("OWNERLIST", {where});
    if (sql.empty()) return {};
    return GWSelectToText(sql);
}

std::string GWGetSessionList(const std::string& arg1) {
    TGWSessionCall call(arg1);
    if (!call) return {};
    call->LastError = 2;
    if (!IsAdministrator(*call)) return {};
    std::string text;
    for (std::string_view column : {"SID", "OWN_ID", "OwnEmail", "Admin", "LastAccess", "Expires"})
        AppendListField(text, column);
    text += "\r\n";
    // The expiry in the same seconds as the last access (the local clock
    // read at its face value).
    const std::int64_t realNow = time(nullptr);
    const std::int64_t faceNow = DateTimeToUnixTime(Now());
    for (const TGWSessionListing& item : ListGWSessions()) {
        const TGWSessionObject& s = *item.Session;
        std::string line;
        AppendListField(line, s.SessionID);
        AppendListField(line, s.OwnerID);
        AppendListField(line, s.Email);
        AppendListField(line, IsAdministrator(s) ? "1" : "0");
        AppendListField(line, std::to_string(DateTimeToUnixTime(s.LastAccess.load())));
        AppendListField(line,
                        std::to_string(item.Expires > 0 ? item.Expires - realNow + faceNow : 0));
        text += line + "\r\n";
    }
    return text;
}

bool GWMigrateData(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    TGWSessionCall call(arg1);
    if (!call) return false;
    call->LastError = 2;
    if (!IsAdministrator(*call)) return false;
    call->LastError = 4;
    bool result = false;
    try {
        // The destination's statements in a table of their own: the
        // process's statements stay those of its own store meanwhile.
        const std::string folder = GWCalendarPath();
        TGWConstantTable table;
        if (!LoadConstantTable(table, GetConnectionDBType(arg3), folder + "calendar.xml",
                               folder + "calendar-custom.xml")) {
            LogMigrationError("migration: the statement table calendar.xml could not be read");
            return false;
        }
        const std::string textType = table.Get("TEXTVARIABLE");
        const std::string bigintType = table.Get("BIGINTVARIABLE");
        const auto expand = [&](const std::vector<std::string>& list) {
            std::vector<std::string> out;
            out.reserve(list.size());
            for (const std::string& sql : list)
                out.push_back(ExpandTextVariable(sql, textType, bigintType));
            return out;
        };
        {
            TDBAccessGuard gate;
            result =
                MigrateDatabase(arg2, arg3, expand(table.CreateTable), expand(table.CreateIndex),
                                folder + std::string(kGWMigrationLog), InstallFolder(), false);
        }
        // The schema updates belong to the destination.
        if (result && !RunStatementsOn(arg3, expand(table.UpdateTable))) result = false;
    } catch (const std::exception& e) {
        LogMigrationError(e.what());
    } catch (...) {
    }
    return result;
}

}  // namespace corvane
