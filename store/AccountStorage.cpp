#include "store/AccountStorage.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/AccountUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"
#include "store/PasswordUnit.h"

namespace corvane {
namespace {

constexpr std::size_t kMaxSubFolderLength = 63;

std::string MailRoot() {
    return MailServer().C_System_Storage_Dir_MailPath.str();
}

std::string Normalized(std::string_view path) {
    std::string text(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// The real path of an existing file or folder; '' when it cannot be
// resolved.
std::string RealPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return {};
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The real path of Path, or of its nearest existing parent with the rest
// of the name appended; '' when nothing resolves or the rest climbs.
std::string RealPathOfNew(std::string_view path) {
    std::string head = SetTrailingSlash(Normalized(path), false);
    std::string rest;
    while (!head.empty()) {
        const std::string real = RealPath(head);
        if (!real.empty()) {
            if (PathClimbsOut(rest)) return {};
            return rest.empty() ? real : SetTrailingSlash(real, true) + rest;
        }
        const std::size_t slash = head.find_last_of('/');
        if (slash == std::string::npos) return {};
        const std::string name = head.substr(slash + 1);
        rest = rest.empty() ? name : name + '/' + rest;
        head.resize(slash);
        if (head.empty()) head = '/';
        if (head == "/" && RealPath(head).empty()) return {};
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths

void GetAccountMailboxPath(std::string_view mailboxPath, bool inbox, std::string_view subFolder,
                           std::string& path) {
    const std::string normalized = Normalized(mailboxPath);
    path = IsAbsolutePath(normalized) ? std::string() : MailRoot();
    path += normalized;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += '/';
    const std::string item = GetFirstListItem(subFolder.substr(0, kMaxSubFolderLength));
    if (!item.empty())
        path += item + "/";
    else if (inbox)
        path += "inbox/";
}

void GetAddressFolder(std::string_view address, std::string& folder) {
    const std::size_t at = address.find('@');
    const std::string mailbox(address.substr(0, at));
    const std::string domain =
        at == std::string_view::npos ? std::string() : LowerCase(address.substr(at + 1));
    std::string member;
    GetAccountClusterDomain(domain, address, member);
    if (member.empty()) member = GetDomainName(0);
    folder = member + "/" + mailbox + "/";
}

void GetAccountFolder(const TUserSetting& setting, std::string_view address, std::string& folder) {
    if (setting.Kind == aaUser) {
        GetAccountMailboxPath(setting.Variant.User.MailboxPath.view(), false, {}, folder);
        return;
    }
    std::string domain;
    if (setting.DomainIndex > 0) domain = GetDomainName(setting.DomainIndex - 1);
    if (domain.empty()) domain = GetAddressDomain(address);
    std::string relative;
    GetAddressFolder(MainAlias(setting) + "@" + domain, relative);
    GetAccountMailboxPath(relative, false, {}, folder);
}

void GetAccountFolderByAddress(std::string_view address, std::string& folder) {
    folder.clear();
    TUserSetting setting;
    if (FindAccount(address, setting)) GetAccountFolder(setting, address, folder);
}

void GetAccountAddress(const TUserSetting& setting, std::string& address) {
    address = MainAlias(setting) + "@" + GetDomainName(setting.DomainIndex - 1);
}

void GetAccountClusterAddress(const TUserSetting& setting, std::string& address) {
    std::string master;
    GetClusterMasterDomain(GetDomainName(setting.DomainIndex - 1), master);
    address = MainAlias(setting) + "@" + master;
}

void GetCanonicalAddress(std::string_view address, std::string& canonical) {
    TUserSetting setting;
    if (FindAccount(address, setting))
        GetAccountClusterAddress(setting, canonical);
    else
        canonical = ExtractAddress(address, true);
}

// ---------------------------------------------------------------------------
// Confinement

bool IsConfinedAccountPath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return false;
    const std::string normalized = Normalized(path);
    if (PathClimbsOut(normalized)) return false;
    if (!IsAbsolutePath(normalized)) return true;
    const std::string install = InstallFolder();
    const std::string root = MailRoot();
    return (!install.empty() && IsSubPath(install, normalized, false)) ||
           (!root.empty() && IsAbsolutePath(root) && IsSubPath(root, normalized, false));
}

bool IsRealPathInside(std::string_view root, std::string_view path, bool strict) {
    const std::string realRoot = RealPath(SetTrailingSlash(Normalized(root), false));
    if (realRoot.empty()) return false;
    const std::string realPath = RealPathOfNew(path);
    if (realPath.empty()) return false;
    if (realPath == realRoot) return !strict;
    const std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
    return realPath.compare(0, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------------------
// Deletion

bool DeleteAccountStorage(std::string_view folder, std::string_view address) {
    if (!folder.empty()) {
        const std::string root = MailRoot();
        std::string target(folder);
        std::string within = root;
        bool allowed = false;
        if (!address.empty()) {
            GetAccountMailboxPath(folder, false, {}, target);
            const std::string domain = GetAddressDomain(address);
            within = root + domain + "/";
            allowed = !domain.empty() && IsSafeFolderName(domain) &&
                      target.find('/') != std::string::npos && IsSubPath(within, target, true);
        } else {
            allowed = IsSubPath(root, target, true);
        }
        // The text test above is the rule; the real path keeps a symbolic
        // link or a ".." in the name from leading out of the mail root.
        if (allowed && PathExists(target)) {
            if (IsRealPathInside(root, target, true) && IsRealPathInside(within, target, true)) {
                DeleteFolder(target, "", true);
            } else {
                WriteLog(0, ltError, "SYSTEM",
                         "Account storage " + target + " lies outside the mail folder, not deleted",
                         1);
            }
        }
    }
    if (!address.empty() && GroupwareEnabled()) {
        TGroupwareSession session;
        if (session.Active()) session.Call("DeleteOwner", session.Id(), address);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Defaults

void InitAccountDefaults(TUserSetting& setting) {
    TAccountVariant& v = setting.Variant;
    switch (setting.Kind) {
        case aaUser:
            v.User.Protocols = atIMAPPOP3;
            setting.AntiSpamIndex = 1;
            v.User.QuarantineReports = rmDefault;
            if (v.User.Password.empty()) {
                std::string password;
                GeneratePassword(password);
                v.User.Password = password;
            }
            break;
        case aaMailingList:
            v.List.SendToSender = true;
            v.List.SeparateTo = true;
            v.List.ListSender = lsOwner;
            break;
        case aaNotification:
            v.Notification.Size = 128;
            v.Notification.SendSubject = true;
            v.Notification.SendBody = true;
            v.Notification.Send = 1;
            v.Notification.Sender = lsOwner;
            break;
        case aaStaticRoute:
            v.Route.ExternalFilter = rfAll;
            break;
        case aaCatalog:
            v.Catalog.CatalogSender = lsOwner;
            v.Catalog.CatalogGet = true;
            v.Catalog.CatalogDir = true;
            v.Catalog.CatalogSubject = true;
            v.Catalog.CatalogSendTo = true;
            break;
        case aaListServer:
            v.List.ListServer = true;
            v.List.JoinRight = true;
            v.List.LeaveRight = true;
            v.List.ListsRight = true;
            v.List.WhichRight = true;
            v.List.ReviewRight = true;
            v.List.ListSubject = true;
            v.List.ListSender = lsOwner;
            v.List.SendAllLists = alDomain;
            v.List.ListFlags = mlfNoBlacklistRight | mlfNoWhitelistRight;
            break;
        case aaGroup:
            v.List.SendToSender = true;
            v.List.ListSender = lsOwner;
            break;
        default:
            break;
    }
}

void InstallAccountFolderHook() {
    AccountFolderHook().Set([](const TUserSetting& setting, std::string_view address) {
        std::string folder;
        GetAccountFolder(setting, address, folder);
        return folder;
    });
}

}  // namespace corvane
