// Writing account records and what a change implies: SaveAccount creates or
// updates a record of a domain (users.cfg or the SQL user table) and then
// keeps the rest of the installation in line (mailbox folder and list file
// renamed with the main alias, group memberships and groupware groups,
// change log, directory synchronisation); RemoveAccountRecord deletes a
// record and cleans up after it; SetAccountPassword changes a password
// under the password policy; SyncGroupSharing mirrors a group account's
// member list into the groupware server and the shared IMAP folders.
//
// Record numbers are stable until a record before them is removed: removal
// compacts users.cfg, moving every later record down by one.
//
// The steps that reach other components go through the hooks of
// AccountServices.h; an unset hook skips its step. Paths an administrator
// can set (mailbox path, filter, catalog and list files) are refused at
// save when they climb out with "..", hold a NUL or are absolute outside
// the installation; files and folders are moved or deleted only when their
// real paths lie inside the installation (folders: inside the mail root).
// Nothing here raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TAliasListNarrowing;
struct TUserSetting;

// The rights bit that marks the members SyncGroupSharing added itself.
inline constexpr std::uint32_t kGroupSyncMemberMarker = 0x40000000u;

// Creates (RecordNo -1, or the record count; RecordNo receives the number
// used) or replaces record RecordNo of Domain. A user without a mailbox
// path gets the default one (BuildMailboxFolder). False for an empty alias
// list, a record number past the end, a path field that is not confined
// (IsConfinedAccountPath) and a failed write, with nothing changed. Who is
// the change log's author. For a saved group the result is that of its
// groupware sync. ExpectedAliases, when not empty, is the alias list of the
// account the caller means to replace: the record RecordNo must still carry
// it (ignoring letter case) when the writers' lock is held, else false and
// nothing is written. In file storage the old record is read and the new
// one written under one TAccountFileLock.
bool SaveAccount(std::string_view domain, TUserSetting& setting, std::int32_t& recordNo,
                 std::string_view who, std::string_view expectedAliases = {});

// SaveAccount under the record number of the address's mailbox in its
// domain (a new record when there is none), looked up under the writers'
// lock that the write is made under; false for an empty address.
bool SaveAccountByAddress(std::string_view address, TUserSetting& setting, std::string_view who);

// Sets the password of the user account of Address and saves it, provided
// the password is printable and (with C_Accounts_Policies_Pass_Enable) the
// policy accepts it. Copy, when given, receives the saved record. False
// when there is no such user or the password is refused.
bool SetAccountPassword(std::string_view address, std::string_view newPassword, TUserSetting* copy,
                        std::string_view who);

// Removes record RecordNo of Domain (users.cfg is replaced whole, later
// records move down) and what it named: its filter, catalog or list file
// (only inside the installation), its group memberships, sender-store rows
// and shared folder, and for a group its groupware group. False for -1 or
// when nothing was removed. ExpectedAliases, when not empty, is the alias
// list of the account meant: a record that no longer carries it (ignoring
// letter case) is not removed.
bool RemoveAccountRecord(std::string_view domain, std::int32_t recordNo, std::string_view who,
                         std::string_view expectedAliases = {});

// RemoveAccountRecord for several accounts of Domain named by their alias
// lists: in file storage they are found under the writers' lock and their
// records removed in one rewrite of users.cfg; each is then cleaned up
// after (CleanUpRemovedAccount). Results[i] tells whether account i was
// removed, Removed (when given) receives its record. An alias list that
// names no account, or the same account as an earlier one, is not removed;
// a rewrite that fails removes none. In SQL storage the rows are deleted
// together (one transaction; a failure deletes none) where the database
// layer offers that, else one by one.
void RemoveAccountRecords(std::string_view domain, const std::vector<std::string>& aliasLists,
                          std::string_view who, std::vector<bool>& results,
                          std::vector<TUserSetting>* removed = nullptr);

// RemoveAccountRecords for the accounts of Domain whose alias lists
// Matches selects, found and removed in one pass. In file storage users.cfg
// is read once under the writers' lock, only the alias lists unscrambled
// (a large file in parts side by side: Matches may be called from several
// threads at once), and the matches go in one removal (all of them or,
// when it fails, none). In SQL storage only U_ID and U_Alias are read, and
// rows that do not meet Narrowing (what every match meets) may be left out
// by the statement; the matches are then deleted together. In file storage
// Matches is never asked about a list that does not begin with
// Narrowing.Prefix. AliasLists receives the alias
// lists of the matches in store order, Results[i] whether match i was
// removed, Removed (when given) its record. False, with no match, when the
// accounts could not be read.
bool RemoveMatchingAccountRecords(std::string_view domain, const TAliasListNarrowing& narrowing,
                                  const std::function<bool(std::string_view aliases)>& matches,
                                  std::string_view who, std::vector<std::string>& aliasLists,
                                  std::vector<bool>& results,
                                  std::vector<TUserSetting>* removed = nullptr);

// What RemoveAccountRecord does once a record is gone: the files it named,
// the change log, the directory sync, its group memberships, sender-store
// rows and shared folder, and for a group its groupware group.
void CleanUpRemovedAccount(std::string_view domain, const TUserSetting& removed,
                           std::string_view who);

// RemoveAccountRecord of the record of Address, looked up under the
// writers' lock that the removal is made under.
bool RemoveAccountByAddress(std::string_view address, std::string_view who);

// Mirrors the group's members into the groupware server and its shared
// IMAP folder, or removes both (Delete, or the group no longer shared
// while WasShared). Members the sync adds carry kGroupSyncMemberMarker;
// only such members are removed again. True when nothing had to be done;
// otherwise false when the groupware session or the group could not be
// reached or "AddGroup" answered 0.
bool SyncGroupSharing(std::string_view domain, const TUserSetting& group, bool deleteGroup,
                      bool wasShared);

// Brings the groupware group and shared folder of a group up to date with
// its members: SyncGroupSharing without deletion.
inline bool SyncGroupwareGroup(std::string_view domain, const TUserSetting& group) {
    return SyncGroupSharing(domain, group, false, false);
}

// The data of an account whose first alias (or domain) changed, from Old
// of OldDomain to Setting of NewDomain: the record's paths moved to the
// new domain (ChangeAccountDomain), the account folder, the archive
// folder, the group lists, the sender store, a group's template.dat and
// groupware group, and the groupware owner ("RenameOwner"). SaveAccount
// calls it with one domain; moving an account to another domain calls it
// after the record is saved there.
void RenameAccountData(const TUserSetting& old, std::string_view oldDomain,
                       const TUserSetting& setting, std::string_view newDomain,
                       std::string_view who);

// Rewrites the path fields of Setting that begin with OldName + "/" to
// begin with NewName + "/" instead and, when one changed, saves the record
// under first alias @ NewName (Who "System/DomainChange"). True when the
// record was changed and saved; nothing when the names are equal.
bool ChangeAccountDomain(TUserSetting& setting, std::string_view oldName, std::string_view newName);

// One path of ChangeAccountDomain: OldName at the start of Path (followed
// by '/') becomes NewName, and Changed is set.
void ReplaceDomainInPath(std::string& path, bool& changed, std::string_view oldName,
                         std::string_view newName);

}  // namespace corvane
