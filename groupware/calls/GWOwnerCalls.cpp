// The owner calls: read and change the session's owner row, rename an
// owner or a whole domain (the owner addresses and the grantees of rights
// rows together, lower-cased), delete an owner with all its groups, and
// give the owner address of an open group.
#include <exception>
#include <vector>

#include "groupware/calls/GWOwnerCalls.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWAccountSettings.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWLogin.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Value with the domain of its address (after the last "@", up to a closing
// ">" or "]") replaced by NewDomain; '' when that domain is not OldDomain
// (ASCII case ignored).
std::string ReplaceDomain(std::string_view value, std::string_view oldDomain,
                          std::string_view newDomain) {
    const std::size_t at = value.rfind('@');
    if (at == std::string_view::npos) return {};
    std::size_t end = value.find_first_of(">]", at);
    if (end == std::string_view::npos) end = value.size();
    if (LowerCase(value.substr(at + 1, end - at - 1)) != LowerCase(oldDomain)) return {};
    return std::string(value.substr(0, at + 1)) + std::string(newDomain) +
           std::string(value.substr(end));
}

// The field list without OWN_ID and OWN_Email items: an owner changes the
// other columns of its row, never its key or the address it stands for.
std::string WithoutOwnerKeys(std::string_view fields) {
    TStringArray items;
    SplitStringEx(fields, '&', items, false);
    std::string out;
    for (const std::string& item : items) {
        const std::string name = LowerCase(Trim(item.substr(0, item.find('='))));
        if (item.empty() || name == "own_id" || name == "own_email") continue;
        out += item + "&";
    }
    return out;
}

}  // namespace

bool RenameDomainColumn(TGWSessionObject& session, std::string_view table, std::string_view column,
                        std::string_view oldDomain, std::string_view newDomain) {
    try {
        std::vector<std::string> columns, rows;
        if (!GWSelectRows(
                FormatGWStatement("GETRENAMEDOMAIN", {table, column, EscapeGWText(oldDomain)}),
                columns, rows))
            return false;
        bool result = true;
        for (const std::string& row : rows) {
            const std::string old = Trim(GetResultFieldAt(row, 0));
            // The selection may be wider than the domain (its wildcards).
            const std::string renamed = ReplaceDomain(old, oldDomain, newDomain);
            if (renamed.empty()) continue;
            const std::string sql = FormatGWStatement(
                "UPDATERENAMEDOMAIN", {table, column, EscapeGWText(old), EscapeGWText(renamed)});
            result = !sql.empty() && ExecOrQueueSQL(session, sql, false) && result;
        }
        return result;
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWGetOwnerInfo(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.OwnerID.empty()) return {};
        s.LastError = 4;
        return GWSelectToText(FormatGWStatement("OWNERINFO", {EscapeGWText(s.OwnerID)}));
    } catch (const std::exception&) {
        return {};
    }
}

bool GWUpdateOwnerInfo(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return false;
        // Without an owner row of its own (the super user) the write would
        // make a stray owner.
        s.LastError = 5;
        if (s.OwnerID.empty()) return false;
        s.LastError = 4;
        std::string key = s.OwnerID;
        const std::string sql = BuildInsertOrUpdateSQL(WithoutOwnerKeys(arg2), key, "EventOwner",
                                                       "OWN_ID", {}, false, {});
        if (sql.empty()) return false;
        return ExecOrQueueSQL(s, sql, false);
    } catch (const std::exception&) {
        return false;
    }
}

bool GWRenameOwner(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (!s.SuperUser) return false;
        const std::string owner = GetOwnerID(arg2, false);
        const std::string oldEmail = LowerCase(Trim(arg2));
        const std::string newEmail = LowerCase(Trim(arg3));
        s.LastError = 5;
        if (owner.empty() || newEmail.empty()) return false;
        s.LastError = 4;
        std::string key = owner;
        const std::string sql = BuildInsertOrUpdateSQL(
            {}, key, "EventOwner", "OWN_ID", "OWN_Email=" + URLEncode(newEmail) + "&", false, {});
        const std::string rights = FormatGWStatement(
            "UPDATERENAMEDOMAIN",
            {"FolderRights", "FrtEmail", EscapeGWText(oldEmail), EscapeGWText(newEmail)});
        if (sql.empty() || rights.empty()) return false;
        // The owner and the shares granted to the old address move together.
        TGWTransaction tx(s);
        bool result = ExecOrQueueSQL(s, sql, false);
        result = ExecOrQueueSQL(s, rights, false) && result;
        return tx.End() && result;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWRenameDomain(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (!s.SuperUser) return false;
        const std::string oldDomain = LowerCase(Trim(arg2));
        const std::string newDomain = LowerCase(Trim(arg3));
        s.LastError = 5;
        if (oldDomain.empty() || newDomain.empty() || newDomain.find('@') != std::string::npos)
            return false;
        s.LastError = 4;
        TGWTransaction tx(s);
        bool result = RenameDomainColumn(s, "EventOwner", "OWN_Email", oldDomain, newDomain);
        result = RenameDomainColumn(s, "FolderRights", "FrtEmail", oldDomain, newDomain) && result;
        return tx.End() && result;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteOwner(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (!s.SuperUser && !s.Administrator) return false;
        const std::string owner = GetOwnerID(arg2, false);
        if (owner.empty()) return false;
        s.LastError = 4;
        std::vector<std::string> columns, rows;
        if (!GWSelectRows(FormatGWStatement("GROUPLIST", {EscapeGWText(owner)}), columns, rows))
            return false;
        TGWTransaction tx(s);
        bool result = true;
        for (const std::string& row : rows) {
            const std::string group = Trim(GetResultField(row, "grp_id", columns));
            if (group.empty()) continue;
            const std::string links =
                FormatGWStatement("DELETESUBSCRIBEDGROUP", {EscapeGWText(group)});
            result = !links.empty() && ExecOrQueueSQL(s, links, false) && result;
            result = DeleteGroupData(s, group) && result;
            const std::string drop = FormatGWStatement("DELETEGROUP", {EscapeGWText(group)});
            result = !drop.empty() && ExecOrQueueSQL(s, drop, false) && result;
        }
        for (const char* name : {"DELETEALLHOLIDAYS", "DELETEOWNER"}) {
            const std::string sql = FormatGWStatement(name, {EscapeGWText(owner)});
            result = !sql.empty() && ExecOrQueueSQL(s, sql, false) && result;
        }
        return tx.End() && result;
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWGetGroupOwnerEmail(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        const TGroupSession& entry = s.GroupSessions[index];
        if (entry.Rights.Has(grOwner) && entry.GroupOwnerID == s.OwnerID) return s.Email;
        return LookupGroupOwnerEmail(entry.GroupID);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetUserSettings(const std::string& arg1) {
    try {
        std::string address;
        if (!arg1.empty()) {
            TGWSessionCall call(arg1);
            if (!call) return {};
            address = call->Email;
        }
        std::string document;
        if (!LoadSaveAccountSettings(address, document, false)) return {};
        return document;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWSetUserSettings(const std::string& arg1, const std::string& arg2) {
    try {
        std::string address;
        {
            TGWSessionCall call(arg1);
            if (!call) return false;
            call->LastError = 2;
            if (call->Anonymous) return false;
            address = call->Email;
        }
        std::string document = arg2;
        return LoadSaveAccountSettings(address, document, true);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
