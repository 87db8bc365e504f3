/*
 * Turns the folder names that IMAP clients use into directories on disk, and maintains the records
 * behind shared folders. A name is first classified as the account's own folder, another user's
 * folder, a public share or the archive, which fills the General half of TMailboxInfo.
 * ResolveIMAPFolder then derives the Specific half, with owner, ACL file and directory, so it must
 * run second. ResolveMailbox chains both steps after asking the groupware link. The later
 * functions create container folders and edit the sharing user lists, the share table and the ACL
 * files.
 */
#include "mail/imap/SharedMailboxes.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "core/AtomicFile.h"
#include "core/ConfigLines.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/FolderNames.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/IMAPConnection.h"
#include "net/service/ServiceTable.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The presence of this file marks a folder as a container; EnsureWrapperFolders writes it empty.
constexpr std::string_view kWrapperFile = "wrapper.dat";
constexpr std::string_view kSharingUsersFile = "sharingimapusers.dat";
// Posted to the SMTP and POP3 services after UpdateSharedFolder has changed a share.
constexpr std::int32_t kReloadMessage = 1280;

// Both strings are read and written under Lock, and readers take copies, so no reference outlives
// the lock.
struct TSharedNames {
    std::shared_mutex Lock;
    std::string Prefix{kOtherUserPrefix};
    std::string ArchiveName{"Archive"};
};

TSharedNames& Names() {
    // Never deleted, so threads still running while the process exits can go on using the names.
    static TSharedNames* const names = new TSharedNames;
    return *names;
}

// The part of Name below Ancestor (after its '/'), '' for Ancestor itself.
std::string BelowName(std::string_view name, std::string_view ancestor) {
    // Name must be at or below Ancestor, as the code does not compare them. The extra 1 skips the
    // slash: "Team/Plans" below "Team" gives "Plans".
    return name.size() > ancestor.size() ? std::string(name.substr(ancestor.size() + 1))
                                         : std::string();
}

// Works on its own copy, since MapIMAPFolderName changes the string in place. The final false
// selects the opposite direction to ToClientFolderName.
std::string Mapped(std::string name, bool spamMapping) {
    MapIMAPFolderName(name, spamMapping, kIMAPSeparator, false);
    return name;
}

std::string WithShare(std::string_view shareName, std::string_view path) {
    // An empty path gives the share name alone, without a trailing slash.
    return path.empty() ? std::string(shareName) : std::string(shareName) + "/" + std::string(path);
}

std::string DomainOf(std::string_view address) {
    const std::size_t at = address.find('@');
    // An address without '@' has an empty domain.
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

std::string MailboxOfBase(std::string_view base) {
    std::string path;
    GetAccountMailboxPath(base, false, {}, path);
    return path;
}

std::string AddressFolder(std::string_view address) {
    std::string folder;
    GetAddressFolder(address, folder);
    return folder;
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide names

std::string SharedAccountPrefix() {
    std::shared_lock<std::shared_mutex> read(Names().Lock);
    return Names().Prefix;
}

std::string IMAPArchiveName() {
    std::shared_lock<std::shared_mutex> read(Names().Lock);
    return Names().ArchiveName;
}

void SetSharedFolderNames(std::string_view prefix, std::string_view archiveName) {
    std::unique_lock<std::shared_mutex> write(Names().Lock);
    Names().Prefix = prefix;
    Names().ArchiveName = archiveName;
}

// An empty prefix setting keeps the prefix in force. A configured one has its separators
// normalized and is encoded in IMAP's UTF-7, so that it can be compared with the names clients
// send.
void RefreshSharedFolderSettings() {
    const TMailServer& s = MailServer();
    std::string prefix = SharedAccountPrefix();
    if (!s.C_GW_SharedAccountPrefix.view().empty())
        prefix = EncodeIMAPUTF7FromUTF8(NormalizePathSeparators(s.C_GW_SharedAccountPrefix.view()));
    LoadSharedFolders();
    SetSharedFolderNames(
        prefix, EncodeIMAPUTF7FromUTF8(s.C_System_Tools_AutoArchive_IMAPArchiveName.view()));
}

// ---------------------------------------------------------------------------
// Names

bool ParseOtherUserRoot(std::string_view name, std::string_view prefix, std::string& address) {
    if (prefix.empty() || name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.find('@') == std::string_view::npos || rest.find('/') != std::string_view::npos)
        return false;
    address = rest;
    return true;
}

bool IsOtherUserRoot(std::string_view name, std::string& address) {
    // The built-in prefix is accepted whatever prefix is configured. The test below merely saves
    // parsing twice when the two are equal.
    if (ParseOtherUserRoot(name, kOtherUserPrefix, address)) return true;
    const std::string prefix = SharedAccountPrefix();
    return prefix != kOtherUserPrefix && ParseOtherUserRoot(name, prefix, address);
}

bool ParseOtherUserName(std::string_view name, std::string_view prefix, std::string& address,
                        char separator, std::string& rest) {
    if (prefix.empty() || name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view after = name.substr(prefix.size());
    if (after.find('@') == std::string_view::npos) return false;
    const std::size_t sep = after.find(separator);
    address = after.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string() : std::string(after.substr(sep + 1));
    return true;
}

bool SplitOtherUserName(std::string_view name, std::string& address, std::string& rest,
                        char separator) {
    // The same two prefixes are tried in the same order as in IsOtherUserRoot.
    if (ParseOtherUserName(name, kOtherUserPrefix, address, separator, rest)) return true;
    const std::string prefix = SharedAccountPrefix();
    return prefix != kOtherUserPrefix && ParseOtherUserName(name, prefix, address, separator, rest);
}

std::string OtherUserAccountOf(std::string_view name) {
    std::string address;
    std::string rest;
    return SplitOtherUserName(name, address, rest) ? address : std::string();
}

// Tells whether Name is a level on the way to something shared, so that it can exist without a
// folder of its own. For a share "Public/Team", "Public" qualifies if the user may see the share;
// an empty name or "." is above everything. The prefix for other users counts without a visibility
// check.
bool IsAboveSharedRoot(std::string_view name, std::string_view user) {
    const auto above = [name](std::string_view root) {
        return name.empty() || name == "." || IsFolderKeyAtOrBelow(root, name);
    };
    if (above(SharedAccountPrefix())) return true;
    // Visibility may ask the account store, which takes the locks that a
    // settings load holds while it replaces the table: the entries are
    // copied out first.
    std::vector<TGeneralMailboxInfo> candidates;
    ReadSharedFolderTable([&](const TSharedFolderTable& table) {
        for (const TGeneralMailboxInfo& entry : table)
            if (above(entry.ShareName)) candidates.push_back(entry);
    });
    for (const TGeneralMailboxInfo& entry : candidates)
        if (IsShareVisibleTo(entry, user)) return true;
    return false;
}

std::string ToClientFolderName(std::string_view path) {
    std::string name(path);
    MapIMAPFolderName(name, false, kIMAPSeparator, true);
    return name;
}

// Looks at the last level of FolderDir, so ResolveIMAPFolder must have filled Info before. The
// trailing slash is dropped first, as the last level would otherwise come out empty.
bool IsSpamFolderMailbox(const TMailboxInfo& info) {
    std::string_view dir = info.Specific.FolderDir;
    if (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    const std::size_t slash = dir.rfind('/');
    return dir.substr(slash == std::string_view::npos ? 0 : slash + 1) == kSpamFolderName;
}

// ---------------------------------------------------------------------------
// Visibility

bool IsShareVisibleTo(const TGeneralMailboxInfo& entry, std::string_view user,
                      std::string_view userDomain) {
    // The list of allowed users applies to public shares alone; other kinds pass here.
    if (entry.Kind != PublicSharing) return true;
    // The owner does not see the own share under its public name.
    if (entry.Owner == user) return false;
    const std::string allowed = Trim(entry.Allowed);
    if (allowed.empty() || allowed == "*") return true;
    // A caller that knows the user's domain can pass it; otherwise it is taken from the address.
    const std::string domain = userDomain.empty() ? DomainOf(user) : std::string(userDomain);
    for (const std::string& item : SplitListItems(allowed)) {
        if (IsBracketed(item)) {
            if (IsGroupMember(user, item, true)) return true;
        } else if (item == domain) {
            return true;
        }
    }
    return false;
}

// The general switch comes first. With the lowest bit of the processing mode set, the account's
// service permission decides; without it, every account is allowed. DomainIndex counts from one,
// hence the subtraction.
bool IsGroupwareAllowed(const TUserSetting& account) {
    const TMailServer& s = MailServer();
    if (s.C_GW_General_Disable) return false;
    if (s.C_GW_ProcessingMode & 1)
        return IsServiceAllowed(account, GetDomainName(account.DomainIndex - 1), catGW);
    return true;
}

// ---------------------------------------------------------------------------
// Resolution

bool MatchSharedMailboxName(std::string_view name, TGeneralMailboxInfo& info, bool onlyPublic) {
    // Fills just the general information, from the name and the share table, without touching the
    // disk or checking visibility. Names of other users' folders are tried before the table unless
    // OnlyPublic is set. Info is left alone when nothing matches.
    if (name.empty()) return false;
    std::string address;
    std::string rest;
    if (!onlyPublic && SplitOtherUserName(name, address, rest)) {
        info = TGeneralMailboxInfo();
        // The prefix now configured is used even if the client wrote the built-in one, so the
        // reported name has one form.
        info.ShareName = SharedAccountPrefix() + address;
        info.FolderPath = Mapped(rest, false);
        info.Kind = UserSharing;
        info.Owner = address;
        info.IMAPName = WithShare(info.ShareName, info.FolderPath);
        // The spam mapping must come after IMAPName is built: the client's name goes without it,
        // the path on disk needs it.
        info.FolderPath = Mapped(info.FolderPath, true);
        return true;
    }
    bool found = false;
    ReadSharedFolderTable([&](const TSharedFolderTable& table) {
        for (const TGeneralMailboxInfo& entry : table) {
            if (entry.ShareName.empty() || !IsFolderKeyAtOrBelow(name, entry.ShareName)) continue;
            // The first matching entry wins. It is copied because the table can be replaced once
            // the callback has returned; the return below ends the scan, not the function.
            info = entry;
            found = true;
            return;
        }
    });
    if (!found) return false;
    info.Kind = PublicSharing;
    // The match above guarantees that the name is at or below the share name, as BelowName
    // requires.
    info.FolderPath = BelowName(name, info.ShareName);
    info.IMAPName = name;
    // "." publishes the owner's whole mailbox, so the names below the share are the mailbox's own
    // folder names and need the same mapping as in the other-user case.
    if (info.OwnerFolder == ".") {
        info.FolderPath = Mapped(info.FolderPath, false);
        info.IMAPName = WithShare(info.ShareName, info.FolderPath);
        info.FolderPath = Mapped(info.FolderPath, true);
    }
    return true;
}

bool ResolveAccountMailbox(const TUserSetting& account, std::string_view address,
                           std::string_view name, TMailboxInfo& info) {
    // Tries three sources in order: the account's own folder on disk, then shared folders, then
    // the archive. An existing own folder therefore hides a share of the same name. For a share
    // the Account field stays at its default, and ResolveIMAPFolder finds the owner from
    // General.Owner.
    info = TMailboxInfo();
    const std::string path = Mapped(std::string(name), HasIMAPSpamFolder(account));
    std::string root;
    GetAccountFolder(account, address, root);
    // The inbox must be there even if no mail has arrived yet; other own folders count only if
    // they exist.
    if (!root.empty() && SameText(path, "inbox")) EnsureFolder(root + "inbox/");
    std::string dir;
    if (!root.empty() && JoinIMAPFolderPath(root, path, dir) && FolderExists(dir)) {
        info.General.Kind = NoSharing;
        info.Account = account;
        info.General.Owner = address;
        info.General.FolderPath = path;
        info.General.IMAPName = Mapped(std::string(name), false);
        return true;
    }
    bool result = false;
    if (IsGroupwareAllowed(account)) {
        result = MatchSharedMailboxName(name, info.General, false);
        // An invisible share ends the search, without a try at the archive, and Info is cleared so
        // that nothing about the share reaches the caller.
        if (result && !IsShareVisibleTo(info.General, address)) {
            info = TMailboxInfo();
            return false;
        }
    }
    if (result) return true;
    const TMailServer& s = MailServer();
    const std::string archive = IMAPArchiveName();
    // The archive appears only if IMAP access to it and archiving itself are both switched on and
    // it has a name.
    if (s.C_System_Tools_AutoArchive_IMAPArchive && s.Config.C_System_Tools_AutoArchive_Enable &&
        !archive.empty() && IsFolderKeyAtOrBelow(path, archive)) {
        info = TMailboxInfo();
        info.General.Kind = VirtualReadOnlyFolder;
        info.Account = account;
        info.General.Owner = address;
        info.General.ShareName = archive;
        // With the archive named "Archive", "Archive/2008/inbox" leaves "2008/inbox".
        info.General.FolderPath = BelowName(path, archive);
        info.General.IMAPName = name;
        return true;
    }
    return false;
}

bool ResolveSessionMailbox(TIMAPConnection& session, std::string_view name, TMailboxInfo& info) {
    return ResolveAccountMailbox(session.Account, session.LoginAddress, name, info);
}

// Expects Info.General from one of the matching functions and rebuilds Info.Specific from nothing.
// It finds the owner's mailbox by kind, then the published folder in it, then the client's path
// below that. On false, Specific may be partly filled and must not be used.
bool ResolveIMAPFolder(TMailboxInfo& info, bool haveAccount, bool allowWrapper,
                       std::string_view domain, const TUserSetting* account) {
    TSpecificMailboxInfo& specific = info.Specific;
    specific = TSpecificMailboxInfo();
    const TGeneralMailboxInfo& general = info.General;
    std::string ownerMailbox;
    std::string defaultFolder = "inbox";

    // The owner of a public or another account's folder: looked up, or the
    // caller's account.
    TUserSetting owner;
    std::string ownerDomain;
    bool found = false;
    if (general.Kind == PublicSharing || general.Kind == UserSharing) {
        if (haveAccount) {
            // A caller that sets HaveAccount must pass both the account and its domain. If either
            // is missing the owner counts as not found, and no look-up is made.
            found = account != nullptr && !domain.empty();
            if (found) {
                owner = *account;
                ownerDomain = domain;
            }
        } else {
            found = FindAccount(general.Owner, owner, false, &ownerDomain);
        }
        if (found && ownerDomain.empty()) ownerDomain = GetDomainName(owner.DomainIndex - 1);
    }

    switch (general.Kind) {
        case NoSharing:
            specific.OwnerAddress = general.Owner;
            GetAccountFolder(info.Account, general.Owner, ownerMailbox);
            specific.SpamMapping = HasIMAPSpamFolder(info.Account);
            break;
        case PublicSharing:
            if (found) {
                specific.OwnerAddress = MainAlias(owner) + "@" + ownerDomain;
                specific.SpamMapping = HasIMAPSpamFolder(owner);
            } else {
                // A public share does without the owner's record: the recorded address then serves
                // as owner and leads to the mailbox folder. Sharing by a user, below, fails in
                // that case.
                specific.OwnerAddress = general.Owner;
            }
            if (found && owner.Kind == aaUser) {
                ownerMailbox = MailboxOfBase(owner.Variant.User.MailboxPath.view());
                // The account's own IMAP mailbox setting replaces "inbox" as the default, which
                // matters further down when the share entry names no folder.
                if (!owner.Variant.User.IMAPMailbox.view().empty())
                    defaultFolder = owner.Variant.User.IMAPMailbox.view();
            } else {
                ownerMailbox = MailboxOfBase(AddressFolder(general.Owner));
            }
            break;
        case UserSharing:
            // Another account's folders open only if that account is a user or a group and is
            // itself allowed groupware.
            if (!found || (owner.Kind != aaUser && owner.Kind != aaGroup) ||
                !IsGroupwareAllowed(owner))
                return false;
            ownerMailbox = MailboxOfBase(owner.Kind == aaUser
                                             ? std::string(owner.Variant.User.MailboxPath.view())
                                             : AddressFolder(general.Owner));
            specific.OwnerAddress = MainAlias(owner) + "@" + ownerDomain;
            specific.SpamMapping = HasIMAPSpamFolder(owner);
            break;
        case VirtualReadOnlyFolder: {
            specific.OwnerAddress = general.Owner;
            const std::string archiveDomain =
                LowerCase(GetDomainName(info.Account.DomainIndex - 1));
            const std::string alias = LowerCase(MainAlias(info.Account));
            // The archive's folders are named as the archiving writes them.
            if (!IsValidIMAPFolderName(archiveDomain) || !IsValidIMAPFolderName(alias))
                return false;
            // For ann in example.com with archive path "/archive", the base becomes
            // "/archive/example.com/ann". Both names are lowercased first and must each be a valid
            // folder name, since they become directory levels.
            ownerMailbox = MailboxOfBase(
                SetTrailingSlash(MailServer().Config.C_System_Tools_AutoArchive_Path.view()) +
                archiveDomain + "/" + alias);
            break;
        }
    }
    if (ownerMailbox.empty()) return false;
    specific.Kind = general.Kind;
    // The trailing slash is needed because the ACL file name is appended directly.
    specific.OwnerMailbox = SetTrailingSlash(ownerMailbox);
    specific.ACLFile = specific.OwnerMailbox + "acl.dat";
    if (general.Kind == PublicSharing) {
        // "." stands for the mailbox itself, and an empty OwnerFolder for the first item of the
        // default folder list. For the other kinds ShareFolder stays empty.
        if (!general.OwnerFolder.empty())
            specific.ShareFolder = general.OwnerFolder == "." ? std::string() : general.OwnerFolder;
        else
            specific.ShareFolder = GetFirstListItem(defaultFolder);
    }

    // Every directory stays inside the owner's mailbox: the published folder
    // and the client's path are joined level by level, never as paths that
    // could be absolute or climb out.
    if (!FolderExists(specific.OwnerMailbox)) return false;
    if (!JoinIMAPFolderPath(specific.OwnerMailbox, specific.ShareFolder, specific.ShareRoot))
        return false;
    // The published folder is created on demand, but folders below it are not.
    if (general.Kind == PublicSharing) EnsureFolder(specific.ShareRoot);
    if (!JoinIMAPFolderPath(specific.ShareRoot, general.FolderPath, specific.FolderDir))
        return false;
    if ((general.Kind == NoSharing || general.Kind == UserSharing) &&
        SameText(general.FolderPath, "inbox"))
        EnsureFolder(specific.FolderDir);
    if (!FolderExists(specific.FolderDir)) return false;
    // A container holds subfolders and no mail of its own, so callers that want to open a mailbox
    // refuse it.
    if (!allowWrapper && FolderHasWrapper(specific.FolderDir)) return false;
    return true;
}

bool ResolveMailbox(TIMAPConnection& session, std::string_view name, TMailboxInfo& info,
                    bool groupwareOnly, bool refuseWrapper, bool noGroupware) {
    info = TMailboxInfo();
    // The groupware link is asked first and its answer is final if it finds the folder. With
    // GroupwareOnly the search ends there, whatever the file folders hold.
    if (!noGroupware && session.GroupwareMode && session.GroupwareLink &&
        GWFolderSeams().GetGWMailboxInfo.CallOr(false, *session.GroupwareLink, session, name, info,
                                                !refuseWrapper))
        return true;
    if (groupwareOnly) return false;
    // Cleared again, since the groupware attempt may have left something in Info.
    info = TMailboxInfo();
    // An empty name skips the check because ResolveNearestMailbox passes one when it reaches the
    // top.
    if (!name.empty() && !IsValidIMAPFolderName(name, SharedAccountPrefix())) return false;
    return ResolveSessionMailbox(session, name, info) &&
           ResolveIMAPFolder(info, false, !refuseWrapper);
}

bool ResolveNearestMailbox(TIMAPConnection& session, std::string_view name, TMailboxInfo& info,
                           bool groupwareOnly, bool refuseWrapper, bool noGroupware,
                           std::string& rest) {
    std::string_view current = name;
    // Starts with the parent, never with Name itself, and goes up one level a round. For
    // "Work/2024/May" the candidates are "Work/2024", "Work" and the empty name; if "Work"
    // resolves, Rest is "2024/May". A match on the empty name leaves the whole name as Rest.
    for (;;) {
        const std::size_t slash = current.rfind('/');
        std::string candidate;
        if (slash != std::string_view::npos) candidate = TrimRight(current.substr(0, slash));
        if (ResolveMailbox(session, candidate, info, groupwareOnly, refuseWrapper, noGroupware)) {
            rest = slash == std::string_view::npos || candidate.empty()
                       ? std::string(name)
                       : std::string(name.substr(slash + 1));
            return true;
        }
        if (candidate.empty()) break;
        // The candidate is shorter than the current name, so the loop ends. The view is cut from
        // Name, as the candidate string dies with this round.
        current = name.substr(0, candidate.size());
    }
    rest = name;
    return false;
}

// Kind and FolderDir are written only on success. False covers an unmatched name as well as a
// folder that is missing or is a container.
bool GetSharedFolderPath(std::string_view name, TSharingType& kind, std::string& folderDir) {
    TMailboxInfo info;
    if (!MatchSharedMailboxName(name, info.General, false)) return false;
    if (!ResolveIMAPFolder(info, false, false)) return false;
    kind = info.General.Kind;
    folderDir = info.Specific.FolderDir;
    return true;
}

bool GetSharedMailboxKind(std::string_view name, TSharingType* kind) {
    TGeneralMailboxInfo info;
    if (!MatchSharedMailboxName(name, info, false)) return false;
    // Kind may be null for a caller that asks only whether the name is shared.
    if (kind) *kind = info.Kind;
    return true;
}

// ---------------------------------------------------------------------------
// Container folders

bool FolderHasWrapper(std::string_view folder) {
    return FileExists(SetTrailingSlash(folder) + std::string(kWrapperFile));
}

// Does the test of FolderHasWrapper relative to an open folder, and reports whether the marker is
// a symbolic link.
bool FolderHasWrapperAt(const TConfinedFolder& folder, bool* throughLink) {
    if (throughLink) *throughLink = false;
    struct stat st {};
    const std::string name(kWrapperFile);
    if (!ConfinedStat(folder, name, st)) return false;
    if (S_ISLNK(st.st_mode)) {
        if (throughLink) *throughLink = true;
        // Without flags, fstatat follows the link, so St now describes the target. A dangling link
        // gives false with ThroughLink already set.
        if (::fstatat(folder.Fd(), name.c_str(), &st, 0) != 0) return false;
    }
    return !S_ISDIR(st.st_mode);
}

bool IsWrapperOnlyFolder(std::string_view folder) {
    const std::string dir = SetTrailingSlash(folder);
    if (!FolderHasWrapper(dir)) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // Names that start with a dot are not counted as content, so a container holding just
        // hidden files still qualifies.
        if (name != kWrapperFile && name.front() != '.') return false;
    }
    return true;
}

// Creates the missing folders down to Limit, each marked as a container. The result tells whether
// Path itself exists afterwards, so it is false when Limit ends above a missing Path.
bool EnsureWrapperFolders(std::string_view path, std::string_view limit, bool) {
    if (FolderExists(path)) return true;
    std::string top(limit);
    if (!top.empty() && top.back() == '/') top.pop_back();
    // The missing chain of Path, nearest first.
    std::vector<std::string> missing;
    std::string text(path);
    if (!text.empty() && text.back() == '/') text.pop_back();
    // Climbs from Path until a folder exists. With "/m/a" present and "/m/a/b/c" asked for, the
    // list is "/m/a/b/c", "/m/a/b".
    while (text.size() >= 3 && !FolderExists(text)) {
        missing.push_back(text);
        const std::size_t slash = text.rfind('/');
        if (slash == std::string::npos) break;
        text.erase(slash);
        if (!text.empty() && text.back() == '/') text.pop_back();
    }
    const bool cacheLists =
        MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable != dctNone;
    // Goes backwards, outermost folder first, because create_directory makes one level at a time.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string& folder = *it;
        // Only Limit and its ancestors become containers.
        if (!(top == folder ||
              (top.size() > folder.size() && top.compare(0, folder.size(), folder) == 0 &&
               top[folder.size()] == '/')))
            continue;
        std::error_code ec;
        std::filesystem::create_directory(folder, ec);
        if (ec) {
            CallLoggingProc("IMAP: cannot create " + folder + ": " + ec.message());
            // Deeper levels cannot be created without this one.
            break;
        }
        if (!ReplaceFileAtomic(SetTrailingSlash(folder) + std::string(kWrapperFile), ""))
            CallLoggingProc("IMAP: cannot mark " + folder + " as a container");
        if (cacheLists) {
            std::string parent;
            std::string leaf;
            SplitFolderPath(folder, parent, leaf);
            // The cached list of the parent's subfolders must learn of the new folder, or listings
            // would miss it.
            UpdateSubdirsList(parent, {}, leaf);
        }
    }
    return FolderExists(path);
}

// ---------------------------------------------------------------------------
// Sharing users and publication

std::string GetOwnerMailboxPath(const TUserSetting& account, std::string_view address) {
    // A user's record holds the mailbox path; for other account kinds it is derived from the
    // address.
    if (account.Kind == aaUser) return MailboxOfBase(account.Variant.User.MailboxPath.view());
    return MailboxOfBase(AddressFolder(address));
}

std::string GetMailboxPathOfAddress(std::string_view address) {
    TUserSetting account;
    if (!FindAccount(address, account, false)) return {};
    return GetOwnerMailboxPath(account, address);
}

// Returns the path of the list file, and an empty string if the account has no mailbox path. Lines
// are appended, so List keeps what it already held. A read error is logged and the path still
// returned.
std::string LoadSharingUsers(const TUserSetting& account, std::string_view address,
                             std::vector<std::string>& list) {
    const std::string mailbox = GetOwnerMailboxPath(account, address);
    if (mailbox.empty()) return {};
    const std::string file = SetTrailingSlash(mailbox) + std::string(kSharingUsersFile);
    try {
        for (std::string& line : ReadConfigLines(file)) list.push_back(std::move(line));
    } catch (const std::exception& e) {
        CallLoggingProc("IMAP: cannot read " + file + ": " + e.what());
    }
    return file;
}

bool UpdateSharingUsers(const TUserSetting& account, std::string_view address,
                        std::string_view member, bool add) {
    const std::string who = Trim(member);
    // One address per line: nothing that could start another line.
    if (who.find('@') == std::string::npos || !IsSafeACLIdentifier(who)) return false;
    const std::string mailbox = GetOwnerMailboxPath(account, address);
    if (mailbox.empty()) return false;
    const std::string file = SetTrailingSlash(mailbox) + std::string(kSharingUsersFile);
    // Held from reading to replacing the file, so that two updates at once cannot drop each
    // other's change.
    TMailboxFileLock lock(file);
    std::vector<std::string> list;
    LoadSharingUsers(account, address, list);
    bool listed = false;
    std::vector<std::string> kept;
    for (std::string& line : list) {
        if (SameText(line, who)) {
            listed = true;
            // When removing, every line that matches is left out, duplicates included.
            if (!add) continue;
        }
        kept.push_back(std::move(line));
    }
    // Adding a listed member or removing an unlisted one needs no write and counts as success.
    if (add == listed) return true;
    if (add) kept.push_back(who);
    std::string text;
    for (const std::string& line : kept) text += line + "\r\n";
    return ReplaceFileAtomic(file, text, true);
}

// Publishes or withdraws the account's mailbox in two steps, first the share table and then the
// ACL file. The result is true only if both succeed, but the second step and the reload messages
// follow even if the first fails.
bool UpdateSharedFolder(std::string_view account, std::string_view shareName,
                        const std::vector<std::string>& members, std::uint32_t rights, bool share) {
    if (account.empty() || shareName.empty()) return false;
    // Paths first: the look-ups take locks that must not nest in tlFile.
    const std::string aclFile = MailboxOfBase(AddressFolder(account)) + "acl.dat";
    std::string ownerFolder = ".";
    const bool saved = ChangeSharedFolders({}, [&](TSharedFolderTable& table) {
        // Searches from the end and changes one entry at most, the last one that belongs to the
        // account.
        for (auto it = table.rbegin(); it != table.rend(); ++it) {
            if (!SameText(it->Owner, account)) continue;
            if (share) {
                it->ShareName = shareName;
                // An existing entry keeps its folder and just gets the new name; the folder is
                // carried out for the ACL step below.
                ownerFolder = it->OwnerFolder;
            } else {
                // A reverse iterator's base() points one element further on, so the iterator is
                // advanced first to erase the entry it stands on.
                table.erase(std::next(it).base());
            }
            return true;
        }
        if (share) {
            TGeneralMailboxInfo entry;
            entry.Kind = PublicSharing;
            entry.Owner = account;
            entry.ShareName = shareName;
            entry.RootNoSelect = true;
            entry.OwnerFolder = ".";
            table.push_back(std::move(entry));
        }
        return true;
    });
    bool aclDone = true;
    {
        TMailboxFileLock lock(aclFile);
        if (!share) {
            // A failed delete is an error only if the file is still there; an ACL file that never
            // existed is fine.
            if (std::remove(aclFile.c_str()) != 0 && FileExists(aclFile)) {
                CallLoggingProc("IMAP: cannot delete " + aclFile);
                aclDone = false;
            }
        } else {
            aclDone = SyncSharedAccountACL(members, aclFile, ownerFolder, rights);
        }
    }
    PostServiceMessage(stSMTP, kReloadMessage, 0, 0);
    PostServiceMessage(stPOP3, kReloadMessage, 0, 0);
    return saved && aclDone;
}

// Both names must match exactly. The index, or -1 for none, holds only as long as the table does
// not change.
std::int32_t FindSharedFolderEntry(std::string_view shareName, std::string_view owner) {
    std::int32_t index = -1;
    ReadSharedFolderTable([&](const TSharedFolderTable& table) {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].ShareName == shareName && table[i].Owner == owner) {
                index = static_cast<std::int32_t>(i);
                return;
            }
    });
    return index;
}

void DeleteSharedFolderEntry(std::int32_t index) {
    TSharedFolderTable table = GetSharedFolderTable();
    // Out-of-range indexes are ignored, so a -1 from FindSharedFolderEntry can be passed on
    // directly.
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return;
    table.erase(table.begin() + index);
    // The change is made on a copy and takes effect when the whole table is set.
    SetSharedFolderTable(std::move(table));
}

}  // namespace corvane
