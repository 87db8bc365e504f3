#include "mail/imap/IMAPFolderHooks.h"

#include <string>
#include <vector>

#include "core/SettingsUnit.h"
#include "mail/delivery/IMAPFolderNames.h"
#include "mail/imap/FolderNames.h"
#include "mail/imap/IMAPRights.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/SharedMailboxes.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/os/LoggingHook.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

// The directory of a shared or public folder that the account Owner may
// file mail into: it resolves for Owner, Owner sees it, and Owner holds i.
std::string DeliveryFolder(std::string_view owner, std::string_view folder, bool ownOnly) {
    if (ownOnly || folder.empty() || !IsValidIMAPFolderName(folder, SharedAccountPrefix()))
        return {};
    TUserSetting account;
    if (!FindAccount(owner, account, false)) return {};
    std::string address;
    GetAccountAddress(account, address);
    TMailboxInfo info;
    if (!ResolveAccountMailbox(account, owner, folder, info)) return {};
    // The account's own folders are the mailbox storage's to resolve.
    if (info.General.Kind == NoSharing) return {};
    if (!ResolveIMAPFolder(info, false, false)) return {};
    std::string rights;
    if (!GetMailboxRights(info, rights, address, true)) return {};
    if (rights.find('i') == std::string::npos) return {};
    return info.Specific.FolderDir;
}

// The members as the account store passes them: ';'- or line-separated.
std::vector<std::string> MemberList(std::string_view members) {
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start <= members.size()) {
        std::size_t end = members.find_first_of(";\r\n", start);
        if (end == std::string_view::npos) end = members.size();
        std::string member = Trim(members.substr(start, end - start));
        if (!member.empty()) list.push_back(std::move(member));
        start = end + 1;
    }
    return list;
}

}  // namespace

void InstallIMAPFolderHooks() {
    SharedIMAPFolderHook().Set([](std::string_view folderName, std::string& path) {
        TSharingType kind = NoSharing;
        std::string dir;
        if (!GetSharedFolderPath(folderName, kind, dir)) return false;
        path = dir;
        return true;
    });
    ResolveIMAPFolderHook().Set(&DeliveryFolder);

    TAccountStoreServices& store = AccountStoreServices();
    store.UpdateSharedFolder.Set([](std::string_view owner, std::string_view title,
                                    std::string_view members, std::string_view rights, bool share) {
        return UpdateSharedFolder(owner, title, MemberList(members), RightsLettersToMask(rights),
                                  share);
    });
    store.RightsToFolderRights.Set(
        [](std::int32_t rights) { return ConvertACLRights(std::to_string(rights), false, false); });

    // Installing again replaces the settings hook, so it never runs twice.
    // The settings loader swallows what a hook raises, so a failure is
    // logged here.
    static std::int32_t id = 0;
    ReplaceSettingsHook(TSettingsHookPoint::SideFilesRead, id, [](const TSettingsHookInfo&) {
        try {
            RefreshSharedFolderSettings();
        } catch (const std::exception& e) {
            CallLoggingProc(std::string("Cannot read the shared IMAP folders: ") + e.what());
        }
    });
}

}  // namespace corvane
