/*
 * Saves, renames and removes account records and carries each change on to what depends on the
 * record: folders, list files, group lists, the groupware and the directory service. A save reads
 * the old record and writes the new one under the domain's lock, then runs the follow-up work,
 * mostly in steps whose failures are logged and passed over. A changed first alias leads through
 * RenameAccountData, which can come back to SaveAccountByAddress when paths in the record name the
 * old domain. Removals take the records out first and then clean up after each from a copy. In
 * file storage a record number is a position and holds only while the lock is held, while in SQL
 * storage it is a U_ID that does not move.
 */
#include "store/AccountSave.h"
#include "store/LocalAddresses.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"
#include "store/PasswordUnit.h"
#include "store/internal/AccountStoreCalls.h"

namespace corvane {
namespace {

using accountstore::CallDatabase;
using accountstore::Storage;
using accountstore::TStorage;

// Runs one step that reaches another component; a step that raises is
// logged and the save goes on, since the record is written already.
template <class Fn>
void Step(std::string_view what, Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        WriteLog(0, ltError, "SYSTEM", std::string(what) + " failed: " + e.what(), 1);
    } catch (...) {
        WriteLog(0, ltError, "SYSTEM", std::string(what) + " failed", 1);
    }
}

TAccountStoreServices& Services() {
    return AccountStoreServices();
}

// The kinds whose settings are in Variant.List. ListFileOf asks this before it touches that part.
bool IsListKind(std::uint8_t kind) {
    return kind == aaMailingList || kind == aaListServer || kind == aaGroup;
}

// The first ';'-item of the list-file field, or '' when the field holds an
// ODBC members source rather than a file.
std::string ListFileOf(const TUserSetting& setting) {
    if (!IsListKind(setting.Kind) || setting.Variant.List.SendAllLists == alODBC) return {};
    // Only the first item is the file: "example.com/staff.txt;more" gives "example.com/staff.txt".
    return Trim(GetFirstListItem(setting.Variant.List.ListFile.view()));
}

// Joins a relative name to the installation folder and leaves an absolute one as it is. The result
// may therefore lie anywhere, and callers test it with IsInstallationFile before they use it.
std::string InstallPath(std::string_view name) {
    return JoinPathIfRelative(InstallFolder(), NormalizePathSeparators(name));
}

// Whether a file named in a record may be moved or deleted: it resolves
// strictly inside the installation.
bool IsInstallationFile(const std::string& path) {
    // Without a known installation folder no file counts as inside, so nothing is moved, deleted
    // or read on the strength of a record.
    const std::string install = InstallFolder();
    return !install.empty() && IsConfinedAccountPath(path) && IsRealPathInside(install, path, true);
}

void LogRefusedPath(std::string_view what, std::string_view path) {
    WriteLog(0, ltError, "SYSTEM",
             "Account " + std::string(what) + " " + std::string(path) +
                 " leaves the installation, refused",
             1);
}

// Logs that the account file Path was not What ("moved", "deleted") because
// it was gone or a folder on its way had become a link.
void LogUnchangedFile(std::string_view what, std::string_view path) {
    WriteLog(0, ltError, "SYSTEM",
             "Account file " + std::string(path) + " not " + std::string(what) +
                 ": missing or reached through a link",
             1);
}

// Moves the installation file Source to Dest (both relative to the
// installation folder unless absolute); nothing when Source is missing.
// The move itself works on the folders opened from the installation folder
// without following a link (MoveMailItem), so a folder swapped for a link
// after the check is refused.
void MoveInstallationFile(std::string_view source, std::string_view dest) {
    const std::string from = InstallPath(source);
    const std::string to = InstallPath(dest);
    // A missing source or an unchanged path is ordinary here, for example a group without a
    // template, and is passed over without a log entry.
    if (from.empty() || to.empty() || from == to || !PathExists(from)) return;
    if (!IsInstallationFile(from) || !IsInstallationFile(to)) {
        // Logs the path that failed, the source first when both did.
        LogRefusedPath("file", !IsInstallationFile(from) ? from : to);
        return;
    }
    // The target folder may not exist yet, and the move needs it.
    ForceDirectories(GetParentFolder(to));
    if (!MoveMailItem(from, to)) LogUnchangedFile("moved", from);
}

// Deletes a file a removed account named, when it lies inside the
// installation; the removal works on the folders opened from the
// installation folder without following a link (DeleteMailFile).
void DeleteInstallationFile(std::string_view name) {
    // A blank field names no file and must not be resolved to a path.
    if (Trim(name).empty()) return;
    const std::string path = InstallPath(Trim(name));
    // Folders are left alone even when a record names one. Only files are deleted here.
    if (!PathExists(path) || FolderExists(path)) return;
    if (!IsInstallationFile(path))
        LogRefusedPath("file", path);
    else if (!DeleteMailFile(path))
        LogUnchangedFile("deleted", path);
}

// The path fields of Setting that an administrator can set: each must be
// confined (IsConfinedAccountPath).
bool ArePathFieldsConfined(const TUserSetting& setting) {
    std::vector<std::string> paths;
    const TAccountVariant& v = setting.Variant;
    // The kind decides which part of Variant has a meaning, so only the paths of that part are
    // collected.
    switch (setting.Kind) {
        case aaUser:
            paths.push_back(v.User.MailboxPath.str());
            break;
        case aaNotification:
            paths.push_back(v.Notification.FilterFile.str());
            break;
        case aaStaticRoute:
            paths.push_back(v.Route.FilterFile.str());
            break;
        case aaCatalog:
            paths.push_back(v.Catalog.CatalogFile.str());
            break;
        case aaMailingList:
        case aaListServer:
        case aaGroup:
            // A list fed from ODBC contributes '' here, so its source text is not judged as a file
            // path.
            paths.push_back(ListFileOf(setting));
            break;
        default:
            break;
    }
    // The first path that is not confined refuses the whole setting.
    for (const std::string& path : paths) {
        if (!IsConfinedAccountPath(path)) {
            LogRefusedPath("path", path);
            return false;
        }
    }
    return true;
}

std::string BareAddress(const TUserSetting& setting, std::string_view domain) {
    return MainAlias(setting) + "@" + std::string(domain);
}

std::string DefaultMailboxPath(std::string_view domain, const TUserSetting& setting) {
    std::string base;
    GetDomainFolderPath(domain, base);
    // Only the first 127 bytes of the built path are kept.
    return BuildMailboxFolder(domain, setting.Aliases.view(), base).substr(0, 127);
}

// The members of a group: the lines of its list file, each cut at its
// first ';', trimmed, empty ones left out.
std::vector<std::string> ReadGroupMembers(const TUserSetting& group) {
    std::vector<std::string> members;
    const std::string name = ListFileOf(group);
    if (name.empty()) return members;
    const std::string path = InstallPath(name);
    // A list file outside the installation is treated like an empty one, so its content does not
    // reach the groupware.
    if (!IsInstallationFile(path)) return members;
    const std::string text = LoadFileToString(path);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line break and is still taken.
        if (end == std::string::npos) end = text.size();
        std::string member =
            Trim(GetFirstListItem(std::string_view(text).substr(start, end - start)));
        if (!member.empty()) members.push_back(std::move(member));
        start = end + 1;
    }
    return members;
}

// The default-rights character of a group as a rights value: a digit
// gives its value, anything else 0 (read).
std::uint32_t GroupDefaultRights(const TUserSetting& group) {
    const char c = group.Variant.List.GroupwareDefaultRights;
    return c >= '0' && c <= '9' ? static_cast<std::uint32_t>(c - '0') : 0u;
}

// Re-synchronises every group that lists Address (GetAccountGroups gives
// one group address per line, its first ';'-field).
void SyncGroupsListing(std::string_view address) {
    const std::string groups = GetAccountGroups(address, false);
    for (const std::string& row : SplitResultRows(groups)) {
        const std::string groupAddress = Trim(GetFirstListItem(row));
        if (groupAddress.empty()) continue;
        TUserSetting group;
        // A line may name a group that is gone or an account of another kind. Only groups have a
        // groupware side to bring up to date.
        if (!FindAccount(groupAddress, group) || group.Kind != aaGroup) continue;
        std::string mailbox;
        std::string groupDomain;
        SplitAddress(groupAddress, mailbox, groupDomain, false);
        // Both flags are false, so a group that is not shared returns at once and a shared one has
        // its members compared with its file.
        SyncGroupSharing(groupDomain, group, false, false);
    }
}

// Writes the record to the storage in use and puts its number into recordNo. The file store gets
// the number as it stands, so isNew matters only for SQL, where it selects insert or update.
// Without a storage the answer is false.
bool WriteRecord(std::string_view domain, TUserSetting& setting, std::int32_t& recordNo,
                 bool isNew) {
    switch (Storage()) {
        case TStorage::File:
            return WriteAccountRecord(domain, setting, recordNo);
        case TStorage::SQL: {
            // SQL works on a copy of the number, so a failed save leaves the caller's recordNo
            // unchanged.
            std::int32_t id = isNew ? -1 : recordNo;
            const bool saved =
                CallDatabase(AccountStoreDatabase().SaveAccount, false, domain, setting, id);
            if (!saved) return false;
            recordNo = id;
            // Cached accounts of the domain are checked against domain.cfg
            // in SQL storage.
            if (!isNew) {
                // Setting the file time to now makes cached copies of the updated row count as
                // outdated. A new row has no cached copy, so inserts skip this.
                const std::string config = DomainConfigFileName(domain);
                if (!config.empty())
                    SetFileModTime(config, static_cast<std::int32_t>(std::time(nullptr)));
            }
            return true;
        }
        case TStorage::None:
            break;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Saving

bool SaveAccount(std::string_view domain, TUserSetting& setting, std::int32_t& recordNo,
                 std::string_view who, std::string_view expectedAliases) {
    // Runs in two parts. Up to WriteRecord a failure means that nothing was written. After it the
    // record stands, and the only later failure that makes the answer false by design is that of
    // the group sharing, so false does not prove that the record is unchanged.
    try {
        // An account without an alias could not be addressed, and of the negative numbers only -1,
        // for a new record, is accepted.
        if (Trim(setting.Aliases.view()).empty() || recordNo < -1) return false;
        const bool isUser = setting.Kind == aaUser;
        if (isUser && setting.Variant.User.MailboxPath.empty())
            setting.Variant.User.MailboxPath = DefaultMailboxPath(domain, setting);

        // The record read as the old one and the write that replaces it
        // happen under one lock, so that the write lands on that record.
        auto lock = std::make_unique<TAccountFileLock>(domain, true);
        if (!lock->Locked()) return false;
        // May still turn true below, when the number points just past the last record.
        bool isNew = recordNo == -1;
        TUserSetting old;
        bool aliasChanged = false;
        bool protocolChanged = false;
        bool listRenamed = false;
        if (!isNew && Storage() == TStorage::SQL) {
            // A row number is its U_ID: the row exists when it was read.
            ReadAccountRecord(domain, old, recordNo);
            // A row that could not be read leaves the aliases blank, and updating it would write
            // to a row that does not exist.
            if (Trim(old.Aliases.view()).empty()) return false;
        } else if (!isNew) {
            // The call returns the record count. With 3 records the numbers 0 to 2 update, 3
            // appends a new record and 4 is refused.
            const std::int32_t count = LoadAccountRecord(domain, old, recordNo);
            if (recordNo > count) return false;
            if (recordNo == count) isNew = true;
        }
        // The caller can name the alias list it saw when it got the number. If another record has
        // moved to that number since, the save is refused instead of overwriting it. An empty list
        // skips the test.
        if (!isNew && !expectedAliases.empty() && !SameText(old.Aliases.view(), expectedAliases))
            return false;
        if (!isNew) {
            // Only the first alias matters, and it is compared exactly. From "john;jd" to
            // "john;js" is no rename, but to "jd;john" or "John;jd" is one.
            aliasChanged =
                GetFirstListItem(old.Aliases.view()) != GetFirstListItem(setting.Aliases.view());
            if (isUser) {
                // What counts is the step between POP3 alone and anything else. A change between
                // two other protocol settings leaves this false.
                protocolChanged = (old.Variant.User.Protocols == atPOP3) !=
                                  (setting.Variant.User.Protocols == atPOP3);
                // The mailbox path follows the new first alias only when the caller left it as it
                // was. A path set by the caller in the same save is kept.
                if (aliasChanged &&
                    setting.Variant.User.MailboxPath == old.Variant.User.MailboxPath)
                    setting.Variant.User.MailboxPath = DefaultMailboxPath(domain, setting);
            } else if ((setting.Kind == aaMailingList || setting.Kind == aaGroup) &&
                       old.Variant.List.SendAllLists != alODBC &&
                       setting.Variant.List.SendAllLists != alODBC && aliasChanged &&
                       setting.Variant.List.ListFile == old.Variant.List.ListFile) {
                // Only the file name follows the alias, and whatever stands after the first ';' is
                // kept. In example.com, with "staff" renamed to "team", "example.com/staff.txt;x"
                // becomes "example.com/team.txt;x".
                const std::string field = setting.Variant.List.ListFile.str();
                const std::size_t semi = field.find(';');
                const std::string rest =
                    semi == std::string::npos ? std::string() : field.substr(semi);
                setting.Variant.List.ListFile = std::string(domain) + "/" +
                                                GetFirstListItem(setting.Aliases.view()) + ".txt" +
                                                rest;
                listRenamed = true;
            }
        }
        // Tested last, so the default paths filled in above are covered too. A refusal here leaves
        // the stored record as it was.
        if (!ArePathFieldsConfined(setting)) return false;

        if (!WriteRecord(domain, setting, recordNo, isNew)) return false;
        // What follows reaches other files and components: the record is
        // written, and nothing below acts on its number.
        lock.reset();

        // Only the group sharing below changes this. Failures inside a Step are logged and do not
        // show in the answer.
        bool result = true;
        const std::string address = BareAddress(setting, domain);
        const TMailServer& settings = MailServer();
        Step("change log", [&] { LogObjectChange(who, "", address, isNew); });
        // Both domains are the same here, so the rename moves what hangs on the first alias and
        // leaves the record's paths as they are.
        if (aliasChanged)
            Step("rename", [&] { RenameAccountData(old, domain, setting, domain, who); });

        if (isUser) {
            std::string folder;
            // Taken after the rename, so it is the folder under the new name that is worked on
            // below.
            GetAccountFolder(setting, address, folder);
            // Only new accounts that keep no remote address are welcomed.
            if (settings.Config.C_Accounts_Global_Domains_WelcomeMsgs && isNew &&
                !setting.Variant.User.UseRemoteAddress)
                Step("welcome messages",
                     [&] { Services().SendWelcomeMessages.CallIfSet(setting, domain); });
            // Removed on every save of a user, whether or not anything about the folder changed.
            RemoveFile(folder + "respond.dat");
            // The inactivity setting is the upper 16 bits: 0x00050003 gives 5, and 0x00000003
            // gives 0 and skips this. The age returned is not used, as the call is made only for a
            // missing file.
            if ((setting.Variant.User.NoticeAndInactivity >> 16) != 0 &&
                !PathExists(folder + std::string(kActiveFileName)))
                GetFileAgeDays(folder + std::string(kActiveFileName), true);
            if (protocolChanged) {
                // The protocol is known to have changed side, so the opposite of the old value is
                // the new one and needs no second test.
                const bool oldIMAP = old.Variant.User.Protocols != atPOP3;
                Step("spam folder",
                     [&] { Services().MoveSpamFolderFiles.CallIfSet(folder, !oldIMAP); });
            }
            // Looks at the expiry only when an existing user's password really changed, not on
            // other edits.
            if (settings.C_Accounts_Policies_Pass_Expiration && !isNew &&
                old.Variant.User.Password != setting.Variant.User.Password)
                CheckPasswordExpiry(setting, false);
        } else if (setting.Kind == aaMailingList || setting.Kind == aaGroup) {
            // The written record already names the new file, so the old file follows it. This has
            // to come before the group sharing, which reads the members from the file named in the
            // new setting.
            if (listRenamed) MoveInstallationFile(ListFileOf(old), ListFileOf(setting));
            if (setting.Kind == aaGroup) {
                // Tells SyncGroupSharing that an unshared group was shared until now and has to be
                // taken out. A new record has no old flags to look at.
                const bool wasShared = !isNew && (old.Variant.List.GroupFlags & mgfGroupwareShared);
                result = SyncGroupSharing(domain, setting, false, wasShared);
            }
        }

        // Passes 0 for a new account and 1 for a changed one. A new account has no old record, so
        // the setting stands in both places.
        if (settings.C_Accounts_Global_LDAP_Synchronize)
            Step("directory sync", [&] {
                Services().SyncLDAPDomain.CallIfSet(domain, isNew ? setting : old, setting,
                                                    isNew ? 0 : 1);
            });
        // A group file may list an address before its account exists, and after a rename the lists
        // already carry the new address. Either way those groups are compared again.
        if ((isNew || aliasChanged) && GroupwareEnabled())
            Step("group sync", [&] { SyncGroupsListing(address); });
        return result;
    } catch (...) {
        return false;
    }
}

namespace {

// The writers' lock of Domain for a lookup and the write by the number
// found.
std::unique_ptr<TAccountFileLock> LockForNumbers(std::string_view domain) {
    // SaveAccount and the removal in file storage take the domain's lock again while this one is
    // held, so the lock must allow nesting. The callers here keep theirs until they return,
    // follow-up work included.
    return std::make_unique<TAccountFileLock>(domain, true);
}

}  // namespace

// Replaces the record that has this address, or adds one when there is none. The number stays
// inside, so the caller does not learn it.
bool SaveAccountByAddress(std::string_view address, TUserSetting& setting, std::string_view who) {
    if (address.empty()) return false;
    std::string mailbox;
    std::string domain;
    SplitAddress(address, mailbox, domain, false);
    // The lookup and the write under one lock: the number found is the
    // number written.
    const auto lock = LockForNumbers(domain);
    if (lock && !lock->Locked()) return false;
    std::int32_t recordNo = FindAccountRecordNo(domain, mailbox);
    // Any negative answer is turned into -1, since SaveAccount takes -1 as new and refuses lower
    // numbers.
    if (recordNo < 0) recordNo = -1;
    return SaveAccount(domain, setting, recordNo, who);
}

// Changes the password of an existing user account by writing its whole record back through
// SaveAccount, so logging, expiry and directory updates happen as for any other save. Nothing is
// stored when a check refuses the new password.
bool SetAccountPassword(std::string_view address, std::string_view newPassword, TUserSetting* copy,
                        std::string_view who) {
    std::string mailbox;
    std::string domain;
    SplitAddress(address, mailbox, domain, false);
    const auto lock = LockForNumbers(domain);
    if (lock && !lock->Locked()) return false;
    // A mailbox part that is an alias list is looked up by its first alias.
    std::int32_t recordNo = FindAccountRecordNo(domain, GetFirstListItem(mailbox));
    if (recordNo < 0) return false;
    TUserSetting setting;
    if (!FindAccount(address, setting, false) || setting.Kind != aaUser) return false;
    // The new password goes into a local copy first. The checks below can still refuse it without
    // touching the stored record.
    setting.Variant.User.Password = newPassword;
    if (!IsPrintableText(newPassword) || !IsPasswordLengthAllowed(newPassword)) return false;
    // The policy sees the mailbox name and aliases as well, so it can compare the password with
    // them.
    if (MailServer().Config.C_Accounts_Policies_Pass_Enable &&
        !CheckPasswordPolicy(newPassword, setting.Variant.User.Mailbox.view(),
                             setting.Aliases.view()))
        return false;
    if (!SaveAccount(domain, setting, recordNo, who)) return false;
    // The caller's copy is filled only after the record was written. On false it is left
    // untouched.
    if (copy) *copy = setting;
    return true;
}

// ---------------------------------------------------------------------------
// Renaming

void ReplaceDomainInPath(std::string& path, bool& changed, std::string_view oldName,
                         std::string_view newName) {
    // The slash belongs to the prefix, so "example.com/john" is matched but "example.com.old/john"
    // is not. With example.org as the new name the first becomes "example.org/john". The
    // comparison is case-sensitive.
    const std::string prefix = std::string(oldName) + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return;
    path = std::string(newName) + path.substr(oldName.size());
    // The flag is set but not cleared, so one flag can gather the changes of several paths.
    changed = true;
}

namespace {

template <std::size_t N>
void ReplaceInField(ShortString<N>& field, bool& changed, std::string_view oldName,
                    std::string_view newName) {
    std::string path = field.str();
    // A flag of its own is needed: the caller's may already be true from an earlier field and
    // would not tell whether this one changed.
    bool here = false;
    ReplaceDomainInPath(path, here, oldName, newName);
    if (!here) return;
    field = path;
    changed = true;
}

}  // namespace

// Rewrites the path fields of the setting that begin with the old domain and saves the record when
// at least one did. False means a failed save, but also that there was nothing to change. The
// setting itself is changed even if the save then fails.
bool ChangeAccountDomain(TUserSetting& setting, std::string_view oldName,
                         std::string_view newName) {
    if (oldName == newName) return false;
    bool changed = false;
    TAccountVariant& v = setting.Variant;
    switch (setting.Kind) {
        case aaUser:
            ReplaceInField(v.User.MailboxPath, changed, oldName, newName);
            break;
        case aaNotification:
            ReplaceInField(v.Notification.FilterFile, changed, oldName, newName);
            ReplaceInField(v.Notification.File, changed, oldName, newName);
            break;
        case aaStaticRoute:
            ReplaceInField(v.Route.FilterFile, changed, oldName, newName);
            ReplaceInField(v.Route.ExternalFilterFile, changed, oldName, newName);
            break;
        case aaCatalog:
            ReplaceInField(v.Catalog.CatalogFile, changed, oldName, newName);
            break;
        case aaMailingList:
        case aaListServer:
        case aaGroup: {
            ReplaceInField(v.List.ListFile, changed, oldName, newName);
            // The field holds two paths, as in "example.com/join.txt;example.com/leave.txt".
            // Replacing at its start alone would miss the second, so it is split first.
            const std::string joinLeave = v.List.JoinLeaveFiles.str();
            const std::size_t semi = joinLeave.find(';');
            std::string join = joinLeave.substr(0, semi);
            std::string leave =
                semi == std::string::npos ? std::string() : joinLeave.substr(semi + 1);
            bool filesChanged = false;
            ReplaceDomainInPath(join, filesChanged, oldName, newName);
            ReplaceDomainInPath(leave, filesChanged, oldName, newName);
            if (filesChanged) {
                // Put together as it was found: a field without a ';' does not gain one.
                v.List.JoinLeaveFiles = semi == std::string::npos ? join : join + ";" + leave;
                changed = true;
            }
            ReplaceInField(v.List.HeaderFile, changed, oldName, newName);
            ReplaceInField(v.List.FooterFile, changed, oldName, newName);
            ReplaceInField(v.List.HelpFile, changed, oldName, newName);
            break;
        }
        default:
            break;
    }
    if (!changed) return false;
    // The save looks the account up in the new domain. If its record is already there, the first
    // alias is unchanged and no second rename starts from here.
    return SaveAccountByAddress(BareAddress(setting, newName), setting, "System/DomainChange");
}

// Moves what is kept under an account's old address to the new one, after an alias change, a
// domain change or both. The steps run in a fixed order, and each is guarded on its own, so a
// folder that cannot be moved does not keep the group lists from being renamed.
void RenameAccountData(const TUserSetting& oldSetting, std::string_view oldDomain,
                       const TUserSetting& newSetting, std::string_view newDomain,
                       std::string_view who) {
    (void)who;
    TUserSetting old = oldSetting;
    TUserSetting setting = newSetting;
    // The stored domain index is never relied on: the folders of the kinds
    // without a mailbox path follow the domains named here.
    old.DomainIndex = GetDomainIndex(oldDomain, true) + 1;
    // The field holds the domain's index plus one, in both copies. The callers' settings are not
    // changed.
    setting.DomainIndex = GetDomainIndex(newDomain, true) + 1;
    const std::string oldAddress = BareAddress(old, oldDomain);
    const std::string newAddress = BareAddress(setting, newDomain);
    const TMailServer& settings = MailServer();

    // 1. Paths of the record that point into the old domain.
    Step("domain change", [&] { ChangeAccountDomain(setting, oldDomain, newDomain); });

    // 2. The account folder.
    Step("folder move", [&] {
        std::string from;
        std::string to;
        // Computed from the copies. The first step may have put the new domain into the mailbox
        // path, so the target already reflects it.
        GetAccountFolder(old, oldAddress, from);
        GetAccountFolder(setting, newAddress, to);
        // A user without a mailbox path has no folder of its own (its
        // folder text would be the mail root).
        if (old.Kind == aaUser && old.Variant.User.MailboxPath.empty()) return;
        // The folders are equal when the mailbox path did not follow the alias, and then there is
        // nothing to move.
        if (from == to || !FolderExists(from)) return;
        const std::string root = settings.C_System_Storage_Dir_MailPath.str();
        const std::string install = InstallFolder();
        // Strictly inside the mail root, or strictly inside the installation
        // without holding the mail root.
        auto confined = [&](const std::string& folder) {
            if (!IsConfinedAccountPath(folder)) return false;
            if (IsRealPathInside(root, folder, true)) return true;
            // With an installation in /srv/app and its mail root in /srv/app/mail, /srv/app/lists
            // passes. /srv/app/mail does not, since moving it would take all mailboxes along.
            return IsRealPathInside(install, folder, true) &&
                   !IsRealPathInside(folder, root, false);
        };
        if (!confined(from) || !confined(to)) {
            LogRefusedPath("folder", confined(from) ? to : from);
            return;
        }
        // A folder never moves into itself or over a folder holding it.
        if (IsRealPathInside(from, to, false) || IsRealPathInside(to, from, false)) {
            WriteLog(0, ltError, "SYSTEM",
                     "Account folder " + from + " not moved to " + to + ": one holds the other", 1);
            return;
        }
        // Only the parent is created. The last folder must come from the move itself.
        CreateFolderTree(GetParentFolder(to));
        MoveMailItem(SetTrailingSlash(from, false), SetTrailingSlash(to, false));
    });

    // 3. The archive folder.
    if (settings.Config.C_System_Tools_AutoArchive_Enable) {
        Step("archive move", [&] {
            const std::string base =
                SetTrailingSlash(settings.Config.C_System_Tools_AutoArchive_Path.view());
            // The archive is laid out by domain and first alias, whatever the mailbox path says:
            // example.com/john below the archive folder.
            const std::string fromPart = std::string(oldDomain) + "/" + MainAlias(old);
            const std::string toPart = std::string(newDomain) + "/" + MainAlias(setting);
            // An alias is part of the path here, so both parts are tested before they are joined
            // to the archive folder. An unset archive folder ends the step.
            if (base.empty() || !IsConfinedAccountPath(fromPart) || !IsConfinedAccountPath(toPart))
                return;
            const std::string from = base + fromPart;
            const std::string to = base + toPart;
            if (from == to || !FolderExists(from)) return;
            // Both ends must lie strictly inside, so the archive folder itself cannot be the thing
            // moved.
            if (!IsRealPathInside(base, from, true) || !IsRealPathInside(base, to, true)) return;
            ForceDirectories(GetParentFolder(to));
            MoveFile(from, to);
        });
    }

    // 4. Group lists.
    Step("group lists", [&] { RenameInGroupLists(oldAddress, newAddress); });

    // 5. The challenge-response sender store.
    if (setting.Kind == aaUser)
        Step("sender store",
             [&] { Services().ChangeSenderDBOwner.CallIfSet(oldAddress, newAddress, 0); });

    // 6. A group's template and its groupware group.
    if (setting.Kind == aaGroup) {
        Step("group template", [&] {
            // The alias and "template.dat" are joined without a separator: the group staff has
            // example.com/stafftemplate.dat.
            MoveInstallationFile(
                std::string(oldDomain) + "/" + MainAlias(old) + "template.dat",
                std::string(newDomain) + "/" + MainAlias(setting) + "template.dat");
        });
        // Takes the group out under its old address, and only if it was shared. On a rename within
        // SaveAccount the new address is shared afterwards by that function's own call.
        Step("group removal", [&] { SyncGroupSharing(oldDomain, old, true, false); });
    }

    // 7. The groupware owner.
    if (GroupwareEnabled()) {
        Step("groupware rename", [&] {
            TGroupwareSession session;
            if (session.Active()) session.Call("RenameOwner", session.Id(), oldAddress, newAddress);
        });
    }
}

// ---------------------------------------------------------------------------
// Groups

bool SyncGroupSharing(std::string_view domain, const TUserSetting& group, bool deleteGroup,
                      bool wasShared) {
    // The flags give three outcomes. A shared group is created or updated, or removed when
    // deleteGroup is set. An unshared one is removed when wasShared says it was shared before. An
    // unshared one that was not shared before is left alone with true, even if deleteGroup is set.
    try {
        const bool shared = group.Variant.List.GroupFlags & mgfGroupwareShared;
        if (shared)
            wasShared = false;
        else if (!wasShared)
            return true;
        // A group that is no longer shared is taken out of the groupware.
        const bool removing = deleteGroup || wasShared;

        std::vector<std::string> members = ReadGroupMembers(group);
        const std::string groupAddress =
            LowerCase(GetFirstListItem(group.Aliases.view())) + "@" + std::string(domain);
        std::string title = GetFirstListItem(group.NameComment.view());
        // A group without a name is shown under its address.
        if (title.empty()) title = groupAddress;
        const std::uint32_t rights = GroupDefaultRights(group);

        bool result = true;
        if (GroupwareEnabled()) {
            TGroupwareSession session;
            if (!session.Active()) {
                // Without a session a removal still counts as done, while sharing the group counts
                // as failed.
                result = removing;
            } else if (removing) {
                session.Call("DeleteOwner", session.Id(), groupAddress);
            } else {
                session.Call("CreateUser", session.Id(), groupAddress);
                std::string list = session.Call("GetGroupList", session.Id(), groupAddress);
                std::vector<std::string> columns;
                // Takes the header off the reply and fills the column names, which the field
                // lookups below need. The rows may only be split after it.
                ReadResultHeader(list, columns);
                const std::vector<std::string> rows = SplitResultRows(list);
                // The first row is taken as the group itself. With no row the id is '' and the
                // answer depends on whether a group session opens.
                const std::string groupId =
                    rows.empty() ? std::string() : GetResultField(rows.front(), "GRP_ID", columns);
                const std::string groupSession = session.Call("OpenGroup", session.Id(), groupId);
                if (groupSession.empty()) {
                    result = false;
                } else {
                    const std::string values = "GrpTitle=" + URLEncode(title) + "&" +
                                               "GrpGlobal=" + (shared ? "1" : "0") + "&";
                    // The reply is the group's id (12 hexadecimal digits), ''
                    // on failure.
                    result = !Trim(session.Call("AddGroup", session.Id(), values, groupId)).empty();
                    // Brings the groupware's members in line with the list file. Say the file has
                    // ann and bob, and the groupware has ann, carl with the marker and dan without
                    // it. Then ann is struck from the list, carl is deleted, dan stays because he
                    // was not added by this sync, and bob, left over in the list, is added below.
                    std::string users = session.Call("GetGroupUsers", groupSession);
                    ReadResultHeader(users, columns);
                    for (const std::string& row : SplitResultRows(users)) {
                        const std::string email = GetResultField(row, "UsrEmail", columns);
                        const std::uint64_t friendRights = static_cast<std::uint64_t>(
                            StrToNum64(GetResultField(row, "UsrFriend", columns)));
                        auto it =
                            std::find_if(members.begin(), members.end(),
                                         [&](const std::string& m) { return SameText(m, email); });
                        // Being struck from the list is what keeps a present member from being
                        // added again. The stored rights of such a member are not sent anew.
                        if (it != members.end())
                            members.erase(it);
                        else if (friendRights & kGroupSyncMemberMarker)
                            session.Call("DeleteGroupUsers", groupSession, email);
                    }
                    // New members carry the marker bit beside their rights. Without it a later
                    // sync could not tell them from members added elsewhere and would leave them
                    // in after they are gone from the file.
                    const std::int32_t marked = static_cast<std::int32_t>(
                        FriendRightsToMask(rights) | kGroupSyncMemberMarker);
                    for (const std::string& member : members)
                        session.Call("AddGroupUser", groupSession,
                                     "UsrEmail=" + URLEncode(member) + "&" +
                                         "UsrFriend=" + std::to_string(marked) + "&");
                    // Comes after the additions and deletions, so that it works on the final
                    // membership.
                    if (group.Variant.List.GroupFlags & mgfGroupwareMembers)
                        session.Call("SyncGroupUsersContacts", groupSession, groupAddress);
                }
            }
        }

        // Read once more, because the comparison above may have struck names from the first list
        // and the shared folder needs all members.
        const std::vector<std::string> current = ReadGroupMembers(group);
        // Without the encoding service the plain title is used.
        const std::string encodedTitle =
            Services().EncodeIMAPUTF7.CallOr(title, std::u16string_view(Utf8ToWide(title)));
        const std::string folderRights = Services().RightsToFolderRights.CallOr(
            std::string(), static_cast<std::int32_t>(rights));
        // Runs even when the groupware is off or failed, and its outcome does not enter the
        // result. The last argument is false for a group being taken out.
        Services().UpdateSharedFolder.CallOr(false, groupAddress, encodedTitle,
                                             JoinArray(current, ";", true), folderRights,
                                             !removing);
        return result;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Removal

bool RemoveAccountRecord(std::string_view domain, std::int32_t recordNo, std::string_view who,
                         std::string_view expectedAliases) {
    // -1 is what a failed lookup gives, so callers can pass its result straight in.
    if (recordNo == -1) return false;
    try {
        TUserSetting removed;
        bool done = false;
        switch (Storage()) {
            case TStorage::File:
                // The file store compares the expected aliases itself and hands back the record it
                // removed.
                done = RemoveAccountFileRecord(domain, recordNo, &removed, expectedAliases);
                break;
            case TStorage::SQL: {
                // The row has to be read before it is deleted, since the clean-up needs its
                // aliases and file names and they are gone afterwards.
                ReadAccountRecord(domain, removed, recordNo);
                // The id must still belong to the account the caller meant. An empty list skips
                // the test.
                if (!expectedAliases.empty() && !SameText(removed.Aliases.view(), expectedAliases))
                    return false;
                done = CallDatabase(AccountStoreDatabase().DeleteAccount, false, recordNo);
                break;
            }
            case TStorage::None:
                return false;
        }
        if (!done) return false;
        // Works from the copy and runs only after the record is really gone.
        CleanUpRemovedAccount(domain, removed, who);
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// Marks the accounts Which[k] of a removal as gone with their records
// Rows[k] and cleans each up after.
void FinishRemoval(std::string_view domain, const std::vector<std::size_t>& which,
                   const std::vector<TUserSetting>& rows, std::string_view who,
                   std::vector<bool>& results, std::vector<TUserSetting>* removedRecords) {
    // rows[k] belongs to the caller's place which[k], so both must be in the same order. With
    // which = {0, 3} the entries 1 and 2 keep their false.
    for (std::size_t k = 0; k < which.size(); ++k) {
        results[which[k]] = true;
        if (removedRecords) (*removedRecords)[which[k]] = rows[k];
        // The result is already true, as the record is gone. A clean-up that raises must not keep
        // the remaining accounts from theirs.
        try {
            CleanUpRemovedAccount(domain, rows[k], who);
        } catch (...) {
        }
    }
}

// Reads the rows Candidates of Domain (U_IDs, -1 for none) and deletes
// them together in one transaction; Positions[i] is the caller's place of
// Candidates[i]. A row named twice, or that can no longer be read, is left
// out.
void DeleteRowsTogether(std::string_view domain, const std::vector<std::int32_t>& candidates,
                        const std::vector<std::size_t>& positions, std::string_view who,
                        std::vector<bool>& results, std::vector<TUserSetting>* removedRecords) {
    std::vector<std::int32_t> ids;
    std::vector<TUserSetting> rows;
    std::vector<std::size_t> which;
    std::unordered_set<std::int32_t> named;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::int32_t id = candidates[i];
        // Candidates {7, -1, 7, 9} at the places 0 to 3 leave the ids {7, 9} for the places {0,
        // 3}. The places 1 and 2 stay false.
        if (id < 0 || !named.insert(id).second) continue;
        TUserSetting row;
        // The full row is kept for the clean-up, as it cannot be read after the delete.
        if (!ReadAccountRecord(domain, row, id)) continue;
        ids.push_back(id);
        rows.push_back(row);
        which.push_back(positions[i]);
    }
    // The delete succeeds or fails as a whole. After a failure no place is marked and nothing is
    // cleaned up.
    if (ids.empty() || !CallDatabase(AccountStoreDatabase().DeleteAccounts, false, ids)) return;
    FinishRemoval(domain, which, rows, who, results, removedRecords);
}

}  // namespace

void RemoveAccountRecords(std::string_view domain, const std::vector<std::string>& aliasLists,
                          std::string_view who, std::vector<bool>& results,
                          std::vector<TUserSetting>* removedRecords) {
    // Every place starts as false, so each early return below reports its accounts as not removed.
    results.assign(aliasLists.size(), false);
    if (removedRecords) removedRecords->assign(aliasLists.size(), TUserSetting());
    if (Storage() == TStorage::SQL && AccountStoreDatabase().DeleteAccounts.IsSet()) {
        // The rows are found by their aliases (through the alias index) and
        // deleted together: a few statements in one transaction, whatever
        // their number.
        std::vector<std::int32_t> ids;
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < aliasLists.size(); ++i) {
            // A list that names no account still takes its place, with a negative number that is
            // left out later. This keeps ids and positions in step.
            ids.push_back(FindAccountRecordNo(domain, aliasLists[i]));
            positions.push_back(i);
        }
        DeleteRowsTogether(domain, ids, positions, who, results, removedRecords);
        return;
    }
    if (Storage() != TStorage::File) {
        // Rows are removed one by one: a U_ID never moves.
        for (std::size_t i = 0; i < aliasLists.size(); ++i) {
            TUserSetting removed;
            const std::int32_t id = FindAccountRecordNo(domain, aliasLists[i]);
            // The aliases just read are passed on as the expected ones, so the row is deleted only
            // if it still has them.
            if (id >= 0 && ReadAccountRecord(domain, removed, id))
                results[i] = RemoveAccountRecord(domain, id, who, removed.Aliases.view());
            if (results[i] && removedRecords) (*removedRecords)[i] = removed;
        }
        return;
    }
    std::vector<TUserSetting> removed;
    std::vector<std::size_t> which;
    try {
        // The inner block ends the lock before the clean-up, which reaches other files and
        // components.
        const TAccountFileLock lock(domain, true);
        if (!lock.Locked()) return;
        std::vector<std::int32_t> numbers;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < aliasLists.size(); ++i) {
            // All positions are looked up before anything is removed, because taking out one
            // record would shift those behind it.
            const std::int32_t recordNo = FindAccountRecordNo(domain, aliasLists[i]);
            if (recordNo < 0 ||
                std::find(numbers.begin(), numbers.end(), recordNo) != numbers.end())
                continue;
            TUserSetting record;
            // The call returns the record count, and a count not above the number means that there
            // is no such record.
            if (LoadAccountRecord(domain, record, recordNo) <= recordNo) continue;
            numbers.push_back(recordNo);
            // The file removal gets the aliases seen at each number, in the same order as the
            // numbers.
            expected.push_back(record.Aliases.str());
            which.push_back(i);
        }
        if (numbers.empty() || !RemoveAccountFileRecords(domain, numbers, expected, removed))
            return;
    } catch (...) {
        return;
    }
    // Reached only after the removal succeeded and the lock was released.
    FinishRemoval(domain, which, removed, who, results, removedRecords);
}

bool RemoveMatchingAccountRecords(std::string_view domain, const TAliasListNarrowing& narrowing,
                                  const std::function<bool(std::string_view aliases)>& matches,
                                  std::string_view who, std::vector<std::string>& aliasLists,
                                  std::vector<bool>& results,
                                  std::vector<TUserSetting>* removedRecords) {
    aliasLists.clear();
    results.clear();
    if (removedRecords) removedRecords->clear();
    // The number of matches is known only after the search. This then sizes both result lists to
    // it, with nothing marked as removed.
    const auto matched = [&](std::size_t count) {
        results.assign(count, false);
        if (removedRecords) removedRecords->assign(count, TUserSetting());
    };
    if (Storage() == TStorage::SQL) {
        std::vector<std::pair<std::int32_t, std::string>> rows;
        if (!CallDatabase(AccountStoreDatabase().ListAccountAliases, false, domain, narrowing,
                          rows))
            return false;
        std::vector<std::int32_t> ids;
        std::vector<std::size_t> positions;
        for (auto& [id, aliases] : rows) {
            // The narrowing only keeps the number of rows read small. The callback has the last
            // word on each of them.
            if (!matches(aliases)) continue;
            // The place is taken before the id is added, so it is the index the row gets in
            // aliasLists. If the rows 3, 5 and 8 are read and 5 does not match, then 3 gets place
            // 0 and 8 gets place 1.
            positions.push_back(ids.size());
            ids.push_back(id);
            aliasLists.push_back(std::move(aliases));
        }
        matched(ids.size());
        if (AccountStoreDatabase().DeleteAccounts.IsSet()) {
            DeleteRowsTogether(domain, ids, positions, who, results, removedRecords);
        } else {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                TUserSetting removed;
                if (ReadAccountRecord(domain, removed, ids[i]))
                    results[i] = RemoveAccountRecord(domain, ids[i], who, removed.Aliases.view());
                if (results[i] && removedRecords) (*removedRecords)[i] = removed;
            }
        }
        // True says that the search was carried out. Whether each match was removed is told by
        // results alone.
        return true;
    }
    if (Storage() != TStorage::File) return false;
    std::vector<TUserSetting> removed;
    try {
        // The matches are found and removed under one hold of the writers'
        // lock, so the numbers found are the numbers removed.
        const TAccountFileLock lock(domain, true);
        if (!lock.Locked()) return false;
        std::vector<std::int32_t> numbers;
        // The file search gets only the prefix. The first-alias masks are not used here, which
        // changes the work done and not the matches, since the callback decides.
        if (!FindAccountFileMatches(domain, narrowing.Prefix, matches, numbers, aliasLists)) {
            // A failed search may have left some lists behind, and they must not look like
            // matches.
            aliasLists.clear();
            return false;
        }
        matched(numbers.size());
        // A failed removal still answers true, with the matches listed and each marked as not
        // removed.
        if (numbers.empty() || !RemoveAccountFileRecords(domain, numbers, aliasLists, removed))
            return true;
    } catch (...) {
        matched(aliasLists.size());
        return true;
    }
    // The removed records come in the order of the matches, so record k belongs to place k.
    std::vector<std::size_t> which(removed.size());
    for (std::size_t k = 0; k < which.size(); ++k) which[k] = k;
    FinishRemoval(domain, which, removed, who, results, removedRecords);
    return true;
}

void CleanUpRemovedAccount(std::string_view domain, const TUserSetting& removed,
                           std::string_view who) {
    {
        // The files the account named go once its record is gone, so a
        // failed removal leaves them.
        const TAccountVariant& v = removed.Variant;
        // A user's mailbox folder is not deleted here. A group's list file is left for later,
        // because the groupware removal still reads the members from it.
        switch (removed.Kind) {
            case aaNotification:
                DeleteInstallationFile(v.Notification.FilterFile.view());
                break;
            case aaStaticRoute:
                DeleteInstallationFile(v.Route.FilterFile.view());
                break;
            case aaCatalog:
                DeleteInstallationFile(v.Catalog.CatalogFile.view());
                break;
            case aaMailingList:
                DeleteInstallationFile(ListFileOf(removed));
                break;
            default:
                break;
        }

        const std::string address = BareAddress(removed, domain);
        Step("change log", [&] { LogObjectChange(who, "deleted", address); });
        // The value 2 marks a removal, beside the 0 and 1 that a save sends for new and changed
        // accounts.
        if (MailServer().C_Accounts_Global_LDAP_Synchronize)
            Step("directory sync",
                 [&] { Services().SyncLDAPDomain.CallIfSet(domain, removed, removed, 2); });
        Step("group lists", [&] {
            // The groups have to be collected before the address is struck from the lists.
            // Afterwards no list names it and the groups to update could not be found.
            const std::string groups = GetAccountGroups(address, false);
            RemoveFromGroupLists(address);
            if (!groups.empty() && GroupwareEnabled()) {
                for (const std::string& row : SplitResultRows(groups)) {
                    const std::string groupAddress = Trim(GetFirstListItem(row));
                    TUserSetting group;
                    // Only accounts that still exist and are groups are brought up to date.
                    if (groupAddress.empty() || !FindAccount(groupAddress, group) ||
                        group.Kind != aaGroup)
                        continue;
                    std::string mailbox;
                    std::string groupDomain;
                    SplitAddress(groupAddress, mailbox, groupDomain, false);
                    // The list file no longer has the address, so the comparison deletes this
                    // member from the groupware if an earlier sync had added it.
                    SyncGroupSharing(groupDomain, group, false, false);
                }
            }
        });
        if (removed.Kind == aaUser) {
            // No new owner is given, as the account has no successor.
            Step("sender store",
                 [&] { Services().ChangeSenderDBOwner.CallIfSet(address, std::string_view(), 0); });
            Step("shared folder", [&] {
                Services().UpdateSharedFolder.CallOr(false, address, std::string_view(),
                                                     std::string_view(), std::string_view(), false);
            });
        } else if (removed.Kind == aaGroup) {
            // Comes before the list file is deleted, since the sync reads it for the members.
            Step("group removal", [&] { SyncGroupSharing(domain, removed, true, false); });
            DeleteInstallationFile(ListFileOf(removed));
        }
    }
}

bool RemoveAccountByAddress(std::string_view address, std::string_view who) {
    if (address.empty()) return false;
    std::string mailbox;
    std::string domain;
    SplitAddress(address, mailbox, domain, false);
    // The lookup and the removal share one hold of the lock, so no other writer can move the
    // record in between. An address that is not found yields a number which RemoveAccountRecord
    // refuses.
    const auto lock = LockForNumbers(domain);
    if (lock && !lock->Locked()) return false;
    return RemoveAccountRecord(domain, FindAccountRecordNo(domain, mailbox), who);
}

}  // namespace corvane
