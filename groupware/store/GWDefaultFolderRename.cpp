#include "groupware/store/GWDefaultFolderRename.h"

#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "groupware/store/GWFolders.h"
#include "store/AccountAccess.h"
#include "store/AccountServices.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// The index in kGWFolderTypes of each kind, in the kinds' order.
constexpr std::size_t kFolderTypeOf[kDefaultFolderKinds] = {0, 4, 1, 3, 2, 5};

void LogRenameError(std::string_view what, std::string_view who) {
    std::string line = "Groupware Folder Rename: ";
    line.append(what).append(who);
    WriteLog(0, ltError, "SYSTEM", line, 1);
}

// The group entry of the session's first group; '' when it has none or
// the group does not open.
std::string OpenFirstGroup(const TGroupwareSession& session) {
    std::string groups = session.Call("GetGroupList", session.Id());
    std::vector<std::string> columns;
    if (!ReadResultHeader(groups, columns)) return {};
    const std::vector<std::string> rows = SplitResultRows(groups);
    const std::string groupID = rows.empty() ? "" : GetResultField(rows[0], "GRP_ID", columns);
    return session.Call("OpenGroup", session.Id(), groupID);
}

}  // namespace

std::string_view DefaultFolderFixedName(TDefaultFolderKind kind) {
    return kGWFolderTypes[kFolderTypeOf[kind]].Name;
}

std::string DefaultFolderTypeLetter(TDefaultFolderKind kind) {
    return GWFolderTypeLetter(kGWFolderTypes[kFolderTypeOf[kind]]);
}

void PickDefaultFolder(std::string_view rowType, std::string_view rowDefault,
                       std::string_view rowID, std::string_view typeCode,
                       std::string_view fixedName, std::string& name, bool& flagged) {
    if (rowType != typeCode || flagged) return;
    if (rowDefault == "1") {
        name = rowID;
        flagged = true;
    } else if (rowID == fixedName) {
        name = rowID;
    } else if (name.empty() && rowID.find('\\') == std::string_view::npos) {
        name = rowID;
    }
}

TDefaultFolders GetDefaultFolders(std::string folderList) {
    TDefaultFolders found;
    std::vector<std::string> columns;
    if (!ReadResultHeader(folderList, columns)) return found;
    TDefaultFolderTexts letters;
    for (std::size_t k = 0; k < kDefaultFolderKinds; ++k)
        letters[k] = DefaultFolderTypeLetter(static_cast<TDefaultFolderKind>(k));
    for (const std::string& row : SplitResultRows(folderList)) {
        const std::string type = GetResultField(row, "fdrtype", columns);
        const std::string flag = GetResultField(row, "fdr_default", columns);
        const std::string id = GetResultField(row, "fdr_id", columns);
        for (std::size_t k = 0; k < kDefaultFolderKinds; ++k) {
            bool flagged = found.Flagged[k];
            PickDefaultFolder(type, flag, id, letters[k],
                              DefaultFolderFixedName(static_cast<TDefaultFolderKind>(k)),
                              found.Name[k], flagged);
            found.Flagged[k] = flagged;
        }
    }
    return found;
}

bool RenameDefaultFolder(const TGroupwareSession& session, std::string_view groupSession,
                         std::string_view oldName, bool flagged, std::string_view newName) {
    if (oldName.empty() || newName.empty()) return true;
    if (session.Call("RenameFolder", groupSession, oldName, newName) != "1") return false;
    if (!flagged) {
        const std::string folderSession = session.Call("OpenFolder", groupSession, newName);
        if (!folderSession.empty()) {
            session.Call("SetDefaultFolder", folderSession);
            session.Call("CloseFolder", folderSession);
        }
    }
    return true;
}

bool RenameAccountDefaultFolders(std::string_view address, const TDefaultFolderTexts& newNames) {
    TUserSetting account;
    if (!FindAccount(address, account)) {
        LogRenameError("Could not get account ", address);
        return false;
    }
    // The super user acts as the account; the session is logged out when
    // it goes, whatever happened.
    const TGroupwareSession session;
    if (!session.Active() || session.Call("SubstituteUser", session.Id(), address) != "1") {
        LogRenameError("Could not login to GW for ", address);
        return false;
    }
    const std::string group = OpenFirstGroup(session);
    if (group.empty()) return false;
    const TDefaultFolders folders =
        GetDefaultFolders(session.Call("GetFolderList", group, "Fdr_Default"));
    for (std::size_t k = 0; k < kDefaultFolderKinds; ++k)
        RenameDefaultFolder(session, group, folders.Name[k], folders.Flagged[k], newNames[k]);
    return true;
}

bool RenameDomainDefaultFolders(std::string_view domain, const TDefaultFolderTexts& newNames) {
    TDomainConfig config;
    if (!GetDomainConfigByIndex(config, GetDomainIndex(domain, false))) {
        LogRenameError("Could not load domain config for ", domain);
        return false;
    }
    TUserInfo info;
    // An unknown domain has the primary domain's configuration but no
    // accounts of its own.
    if (GetDomainIndex(domain, true) < 0 || !FindFirstAccount(domain, info)) {
        FindCloseAccount(info);
        LogRenameError("Could not init domain members for ", domain);
        return false;
    }
    // The addresses first: the renames make calls of their own into the
    // account store, which must not run inside the enumeration.
    const bool restricted = (MailServer().C_GW_ProcessingMode & 1) != 0;
    std::vector<std::string> addresses;
    while (!FindNextAccount(info)) {
        const TUserSetting& s = info.Setting;
        if (s.Kind != aaUser) continue;
        if (restricted && !IsServiceAllowed(s, domain, catGW, &config)) continue;
        if (!ValidateAccountAccess(s, catOther, domain, "")) continue;
        std::string address;
        GetAccountClusterAddress(s, address);
        addresses.push_back(std::move(address));
    }
    FindCloseAccount(info);
    for (const std::string& address : addresses)
        if (!RenameAccountDefaultFolders(address, newNames)) return false;
    return true;
}

bool RenameDefaultFolders(std::string_view targets, const TDefaultFolderTexts& newNames) {
    std::size_t start = 0;
    while (start <= targets.size()) {
        std::size_t end = targets.find(';', start);
        if (end == std::string_view::npos) end = targets.size();
        const std::string_view item = targets.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        const bool ok = item.front() == '['
                            ? RenameDomainDefaultFolders(
                                  item.substr(1, item.size() - 1 - (item.size() > 1)), newNames)
                            : RenameAccountDefaultFolders(item, newNames);
        if (!ok) return false;
    }
    return true;
}

bool RenameDefaultFolders(std::string_view targets, std::string_view newEvents,
                          std::string_view newContacts, std::string_view newTasks,
                          std::string_view newNotes, std::string_view newJournal,
                          std::string_view newFiles) {
    return RenameDefaultFolders(
        targets,
        TDefaultFolderTexts{std::string(newEvents), std::string(newContacts), std::string(newTasks),
                            std::string(newNotes), std::string(newJournal), std::string(newFiles)});
}

}  // namespace corvane
