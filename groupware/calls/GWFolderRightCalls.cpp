// The calls that list, grant and remove the rights rows of a group's
// folders. A folder without rows of its own inherits its nearest
// ancestor's; a grant or a removal on such a folder first copies the
// inherited rows onto it, so the change touches this folder only, and
// removing its last grantee leaves an "anyone" row without rights so that
// it stays closed instead of inheriting again. The grantee "@" returns a
// folder to inheritance.
#include <exception>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWMails.h"
#include "groupware/store/GWSessionFolders.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/Addresses.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

constexpr std::uint32_t kKeepMark = 0x40000000u;
constexpr std::int32_t kNoRights = static_cast<std::int32_t>(0x80000000u);

// The entry of a rights call: the entry of the call's id, or the entry
// whose virtual folder id begins Folder (Folder then loses that prefix);
// -1 when the id names no entry.
std::int32_t RightsEntry(const TGWSessionCall& call, std::string_view id, std::string& folder) {
    if (!call) return -1;
    std::int32_t index = call.FindEntry(id);
    if (index < 0) return -1;
    const std::int32_t virtualIndex = FindVirtualFolderEntry(*call, folder);
    if (virtualIndex >= 0) index = virtualIndex;
    return index;
}

// Whether the session may change the rights of Folder: the owner flag, or
// the manage right there (LastError 3 without it).
bool MayManageRights(TGWSessionObject& s, std::int32_t index, std::string_view folder) {
    if (s.GroupSessions[index].Rights.Has(grOwner)) return true;
    TGroupRights rights;
    GetFolderRights(s, index, folder, nullptr, rights);
    s.LastError = 3;
    return rights.Has(grManage);
}

std::string SignedText(std::uint32_t value) {
    return std::to_string(static_cast<std::int32_t>(value));
}

// The grantee as it is stored: "anyone", a bracketed group or domain, or
// the primary address of an account (an address without domain taken in
// the primary domain), with a display name as "Name <address>". False
// when the address names no account.
bool NormaliseGrantee(std::string_view account, std::string& grantee, std::string& address) {
    std::string name;
    const std::string text = Trim(account);
    if (text.find('<') != std::string::npos) {
        SplitAddressAndName(text, address, name, true);
    } else {
        address = text;
    }
    address = LowerCase(Trim(address));
    bool groupReference = false;
    if (IsBracketed(address)) {
        address = StripBrackets(address);
        groupReference = true;
    }
    if (address != "anyone" && !(groupReference && address.find('@') == std::string::npos)) {
        if (address.find('@') == std::string::npos) address += "@" + GetDomainName(0);
        TUserSetting setting;
        if (!FindAccount(address, setting, false)) return false;
        GetAccountAddress(setting, address);
        address = LowerCase(address);
    }
    if (groupReference) address = AddBrackets(address);
    grantee = name.empty() ? address : Trim(name) + " <" + address + ">";
    return true;
}

}  // namespace

std::string GWGetFolderRightList(const std::string& arg1, const std::string& arg2) {
    try {
        std::string folder = arg2;
        TGWSessionCall call(arg1);
        const std::int32_t index = RightsEntry(call, arg1, folder);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return {};
        const bool owner = s.GroupSessions[index].Rights.Has(grOwner);
        TGroupRights rights;
        if (!folder.empty() || !owner) {
            std::string from;
            GetFolderRights(s, index, folder, &from, rights);
            folder = from;
        }
        const std::string path = GetSessionFolderPath(s, index, folder);
        if (!owner) {
            s.LastError = 3;
            if (!rights.Has(grManage)) return {};
        }
        s.LastError = 4;
        const std::string text = GWSelectToText(
            FormatGWStatement("FOLDERRIGHTLIST", {EscapeGWText(s.GroupSessions[index].GroupID),
                                                  EscapeGWText(folder), EscapeGWText(path)}));
        if (text.empty()) return {};
        if (IsEmptyResult(text)) return GWConstant("FOLDERRIGHTLISTANYONE");
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWAddFolderRight(const std::string& arg1, const std::string& arg2, const std::string& arg3,
                      std::int32_t arg4) {
    try {
        if (arg3 == "@") return GWDeleteFolderRight(arg1, arg2, "@");
        std::string folder = arg2 == "." ? std::string() : arg2;
        const std::string mailFolder = folder;
        TGWSessionCall call(arg1);
        const std::int32_t index = RightsEntry(call, arg1, folder);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return false;
        std::string grantee, address;
        if (!NormaliseGrantee(arg3, grantee, address)) {
            s.LastError = 7;
            return false;
        }
        if (!MayManageRights(s, index, folder)) return false;
        if (s.GroupSessions[index].Rights.Has(grOwner) && address == LowerCase(s.Email))
            return true;
        CopyInheritedFolderRights(s, index, folder);
        s.LastError = 4;
        const TGroupSession& entry = s.GroupSessions[index];
        const std::string group = EscapeGWText(entry.GroupID);
        // The row as the caller named it, else as it is stored.
        std::vector<std::string> columns, rows;
        std::string matched = arg3;
        for (const std::string& name : {arg3, grantee}) {
            matched = name;
            if (!GWSelectRows(FormatGWStatement("FOLDERRIGHTGET",
                                                {group, EscapeGWText(folder), EscapeGWText(name)}),
                              columns, rows))
                return false;
            if (!rows.empty()) break;
        }
        std::uint32_t value = static_cast<std::uint32_t>(arg4);
        bool changed = true;
        bool written = true;
        if (!rows.empty()) {
            const auto stored = static_cast<std::uint32_t>(
                StrToNum64(Trim(GetResultField(rows[0], "frtright", columns))));
            if (stored & kKeepMark) value |= kKeepMark;
            changed =
                value != stored || Trim(GetResultField(rows[0], "frtemail", columns)) != grantee;
            if (changed) {
                const std::string sql = FormatGWStatement(
                    "FOLDERRIGHTUPDATE", {EscapeGWText(grantee), SignedText(value), group,
                                          EscapeGWText(folder), EscapeGWText(matched)});
                written = !sql.empty() && ExecOrQueueSQL(s, sql, false);
            }
        } else {
            const std::string sql = FormatGWStatement(
                "FOLDERRIGHTADD",
                {group, EscapeGWText(folder), EscapeGWText(grantee), SignedText(value)});
            written = !sql.empty() && ExecOrQueueSQL(s, sql, false);
        }
        if (!written) return false;
        if (changed && GWConfig().CalendarACLNotifications && mailFolder != "\\" &&
            address != "anyone" && s.Email != LowerCase(MailServer().C_GW_SuperUser.str()) &&
            !entry.PublicGroup && entry.FolderType != "M") {
            std::string shown = mailFolder;
            for (char& c : shown)
                if (c == '\\') c = '/';
            // The mail goes to the stored address: the caller's text may
            // lack its domain.
            SendRightsNotification(s.Email, address, shown, value);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteFolderRight(const std::string& arg1, const std::string& arg2,
                         const std::string& arg3) {
    try {
        std::string folder = arg2 == "." ? std::string() : arg2;
        TGWSessionCall call(arg1);
        const std::int32_t index = RightsEntry(call, arg1, folder);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous) return false;
        if (!MayManageRights(s, index, folder)) return false;
        if (s.GroupSessions[index].Rights.Has(grOwner) &&
            LowerCase(ExtractAddress(Trim(arg3), true)) == LowerCase(s.Email))
            return true;
        const std::string group = EscapeGWText(s.GroupSessions[index].GroupID);
        if (arg3 == "@") {
            if (folder.empty()) return false;
            s.LastError = 4;
            const std::string sql =
                FormatGWStatement("FOLDERRIGHTINHERIT", {group, EscapeGWText(folder)});
            return !sql.empty() && ExecOrQueueSQL(s, sql, true);
        }
        CopyInheritedFolderRights(s, index, folder);
        s.LastError = 4;
        const std::string sql = FormatGWStatement(
            "FOLDERRIGHTDELETE", {group, EscapeGWText(folder), EscapeGWText(arg3)});
        if (sql.empty() || !ExecOrQueueSQL(s, sql, true)) return false;
        if (!folder.empty()) {
            std::vector<std::string> columns, rows;
            if (GWSelectRows(FormatGWStatement("FOLDERRIGHTCOUNT", {group, EscapeGWText(folder)}),
                             columns, rows) &&
                !rows.empty() && Trim(GetResultFieldAt(rows[0], 0)) == "0") {
                // The folder keeps rows of its own, so it does not fall
                // back to the rights it inherited.
                const std::string closed = FormatGWStatement(
                    "FOLDERRIGHTADD",
                    {group, EscapeGWText(folder), "anyone", std::to_string(kNoRights)});
                if (!closed.empty()) ExecOrQueueSQL(s, closed, false);
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
