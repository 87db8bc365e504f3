#include "mail/imap/MailboxRights.h"

#include "core/AccessGate.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/SharedMailboxes.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"

namespace corvane {

namespace {

// What the root of a container tree loses: r, w, i, p, t and e.
constexpr std::uint32_t kContainerRootLoses =
    kRightRead | kRightWrite | kRightInsert | kRightPost | kRightDeleteMessages | kRightExpunge;
// What the spam folder loses: x, c and d.
constexpr std::uint32_t kSpamFolderLoses =
    kRightDeleteMailbox | kRightLegacyCreate | kRightLegacyDelete;

constexpr std::size_t kMaxSessionRights = 63;

bool IsContainerRoot(const TMailboxInfo& info) {
    const TGeneralMailboxInfo& g = info.General;
    if (!g.FolderPath.empty()) return false;
    if (g.Kind == UserSharing) return true;
    return g.Kind == PublicSharing && (g.OwnerFolder == "." || g.RootNoSelect);
}

bool Has(std::string_view letters, char c) {
    return letters.find(c) != std::string_view::npos;
}

}  // namespace

std::string ACLFolderKeyOf(const TMailboxInfo& info) {
    return JoinFolderKey(info.Specific.ShareFolder, info.General.FolderPath);
}

bool GetMyRights(const TMailboxInfo& info, std::string_view user, std::string& rights,
                 bool rootRestrict) {
    const bool spam = IsSpamFolderMailbox(info);
    if (info.General.Kind == VirtualReadOnlyFolder) {
        rights = kArchiveRights;
        return true;
    }
    if (info.General.Kind == NoSharing || user == info.Specific.OwnerAddress) {
        rights = spam ? kSpamFolderOwnerRights : kOwnerRights;
        return true;
    }
    // Only the folder's key, its ancestors and the defaults count, and in
    // them only the user, "anyone" and groups.
    std::string key = ACLFolderKeyOf(info);
    TACLReadFilter filter;
    filter.User = LowerCase(user);
    for (std::string k = key.empty() ? std::string(".") : key; !k.empty(); k = ParentFolderKey(k))
        filter.Keys.push_back(k);
    filter.Keys.emplace_back("*");
    TACLTable table;
    {
        TGlobalLockGuard lock(tlFile);
        table = LoadACL(info.Specific.ACLFile, true, nullptr, &filter);
    }
    // Group membership is asked after the file lock is left: it reads the
    // account store, which takes locks of its own.
    bool inherited = false;
    std::uint32_t mask = GetEffectiveRights(table, key, user, false, inherited);
    if (rootRestrict && IsContainerRoot(info)) mask &= ~kContainerRootLoses;
    if (spam) mask &= ~kSpamFolderLoses;
    rights = NormalizeRightsLetters(RightsMaskToLetters(mask, inherited));
    return true;
}

bool GetMailboxRights(const TMailboxInfo& info, std::string& rights, std::string_view user,
                      bool rootRestrict, std::string_view userDomain) {
    if (info.General.Kind == NoSharing || IsShareVisibleTo(info.General, user, userDomain))
        return GetMyRights(info, user, rights, rootRestrict);
    rights.clear();
    return true;
}

void SetSessionRights(TIMAPConnection& session, std::string_view rights) {
    TACL& acl = session.SessionRights;
    acl.Rights = rights.substr(0, kMaxSessionRights);
    const std::string_view r = acl.Rights;
    acl.Lookup = Has(r, 'l');
    acl.Read = Has(r, 'r');
    acl.KeepSeen = Has(r, 's');
    acl.Write = Has(r, 'w');
    acl.Insert = Has(r, 'i');
    acl.Post = Has(r, 'p');
    acl.Create = Has(r, 'k');
    acl.DeleteMessages = Has(r, 't');
    acl.DeleteMailbox = Has(r, 'x');
    acl.Administer = Has(r, 'a');
}

void RefreshSessionRights(TIMAPConnection& session, const TMailboxInfo& info) {
    if (!info.General.FolderPath.empty() && !session.RightsMailbox.empty() &&
        session.RightsMailbox == info.General.IMAPName)
        return;
    session.RightsMailbox = info.General.IMAPName;
    std::string rights;
    bool ok = false;
    if (info.Specific.IsGroupwareFolder) {
        ok = session.GroupwareLink != nullptr && GWFolderSeams().GetGWGroupAccessRights.CallOr(
                                                     false, *session.GroupwareLink, info, rights);
    } else {
        std::string address;
        GetAccountAddress(session.Account, address);
        ok = GetMailboxRights(info, rights, address, true, session.LoginDomain);
    }
    SetSessionRights(session, ok ? rights : std::string());
}

bool IsRightGranted(const TIMAPConnection& session, TRightAction action, bool readOnly,
                    std::uint32_t flags) {
    if (readOnly) return action == raFetch || action == raList || action == raRead;
    const TACL& acl = session.SessionRights;
    switch (action) {
        case raNone:
        case raACLStore:
            return true;
        case raCreate:
            return acl.Create;
        case raAppend:
        case raCopy:
            return acl.Insert;
        case raSearch:
        case raFetch:
        case raRead:
            return acl.Read;
        case raStore:
            if ((flags & kFlagDeleted) && !acl.DeleteMessages) return false;
            if ((flags & kFlagSeen) && !acl.KeepSeen) return false;
            if ((flags & ~(kFlagDeleted | kFlagSeen)) && !acl.Write) return false;
            return true;
        case raExpunge:
            return acl.DeleteMessages;
        case raList:
            return acl.Lookup;
        case raAdminister:
            return acl.Administer;
        case raDeleteMailbox:
            return acl.DeleteMailbox;
    }
    return false;
}

bool CheckMailboxRight(TIMAPConnection& session, TRightAction action, const TMailboxInfo& info,
                       std::uint32_t flags, bool readOnly) {
    if (info.General.Kind == NoSharing && !info.Specific.IsGroupwareFolder &&
        !IsSpamFolderMailbox(info))
        return true;
    RefreshSessionRights(session, info);
    return IsRightGranted(session, action, readOnly, flags);
}

std::uint32_t StoreRightsFlags(TStoreFlagsMode mode, std::uint32_t oldFlags, std::uint32_t named) {
    // \Recent is the server's: no STORE changes it.
    const std::uint32_t changed = mode == TStoreFlagsMode::Replace ? (oldFlags ^ named) : named;
    return changed & ~kFlagRecent;
}

}  // namespace corvane
