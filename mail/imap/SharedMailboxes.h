// What an IMAP mailbox name stands for: an own folder, another account's
// folder, a public folder or the mail archive, resolved to the folder,
// owner and access-control file behind it.
//
// Besides the account's own folders, three more trees appear in a
// session's name space:
//
//   - public folders: a folder of some account published under a visible
//     name (sharedimap.dat, the shared-folder table of core/SharedFolders.h),
//     seen by everybody or by listed domains and groups;
//   - other accounts' folders, opened to the user through their acl.dat,
//     named by the shared account prefix (by default "~"; the literal "~"
//     is always accepted too) and the owner's address, then '/' and the
//     folder path ("~bob@example.com/Projects/2024");
//   - the mail archive, read-only under the archive name ("Archive").
//
// Resolution takes a name in this order: the groupware link (in groupware
// mode), an own folder that exists, another account's name or a public
// folder, the archive. The prefix compares case-sensitively; public names
// and the archive name compare without regard to case.
//
// Every directory a name resolves to is joined under its root with
// JoinIMAPFolderPath and must stay inside the owner's mailbox (or, for the
// archive, the archive folder): a name with an empty, "." or ".." level,
// NUL or a control character, or that would climb out through a link,
// resolves to nothing.
//
// Also here: the container marker wrapper.dat, the per-account list
// sharingimapusers.dat of the accounts that opened folders to it, and the
// publication of a shared account's tree by the account store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedFolders.h"
#include "mail/imap/MailboxInfo.h"
#include "platform/os/ConfinedFiles.h"

namespace corvane {

struct TIMAPConnection;
struct TUserSetting;

// ---------------------------------------------------------------------------
// Process-wide names (modified UTF-7)

// The shared account prefix: "~" until the settings give another.
std::string SharedAccountPrefix();
// The archive's visible name: "Archive" until the settings give another
// (an empty setting gives an empty name: no archive in IMAP).
std::string IMAPArchiveName();
// Sets both names (tests and the settings refresh).
void SetSharedFolderNames(std::string_view prefix, std::string_view archiveName);

// Run after every settings load: the prefix from C_GW_SharedAccountPrefix
// when it is not empty ('\' as '/', UTF-8 to modified UTF-7), the
// shared-folder table reloaded from sharedimap.dat, the archive name from
// C_System_Tools_AutoArchive_IMAPArchiveName.
void RefreshSharedFolderSettings();

// ---------------------------------------------------------------------------
// Names

// True when Name begins with Prefix, holds an '@' after it and no '/';
// Address is the rest after the prefix.
bool ParseOtherUserRoot(std::string_view name, std::string_view prefix, std::string& address);
// ParseOtherUserRoot with "~", then with the shared account prefix.
bool IsOtherUserRoot(std::string_view name, std::string& address);
// True when Name begins with Prefix and holds an '@' after it; Address is
// the text after the prefix up to the first Separator, Rest what follows
// that Separator ('' when there is none).
bool ParseOtherUserName(std::string_view name, std::string_view prefix, std::string& address,
                        char separator, std::string& rest);
// ParseOtherUserName with "~", then with the shared account prefix.
bool SplitOtherUserName(std::string_view name, std::string& address, std::string& rest,
                        char separator = '/');
// The owner address of another account's name, '' for any other name.
std::string OtherUserAccountOf(std::string_view name);

// True when Name is the shared account prefix or an ancestor of it, or is
// the visible name of a public folder that User sees or an ancestor of one
// (ancestors ignore case; '' and "." are ancestors of everything).
bool IsAboveSharedRoot(std::string_view name, std::string_view user);

// A storage path as a client sees it ("inbox" becomes "INBOX").
std::string ToClientFolderName(std::string_view path);

// Whether the last level of Info's folder directory is "~spam".
bool IsSpamFolderMailbox(const TMailboxInfo& info);

// ---------------------------------------------------------------------------
// Visibility

// Whether User (UserDomain '' is the part after '@') sees the public folder
// Entry: entries of other kinds are always seen; the owner never sees his
// own; an empty Allowed or "*" is everybody; otherwise one ';'-item must be
// a group in '[' ']' that User is a member of, or equal UserDomain.
bool IsShareVisibleTo(const TGeneralMailboxInfo& entry, std::string_view user,
                      std::string_view userDomain = {});

// Whether Account may use the groupware (and so other accounts' and public
// folders): the groupware is on, and with bit 0 of C_GW_ProcessingMode the
// account's service policy allows it.
bool IsGroupwareAllowed(const TUserSetting& account);

// ---------------------------------------------------------------------------
// Resolution

// Another account's name, or the first public folder (in table order)
// whose visible name is Name or an ancestor of it, into Info; the whole
// mailbox published ("."), and another account's name, map INBOX and the
// spam folder in the path. OnlyPublic leaves other accounts' names out.
bool MatchSharedMailboxName(std::string_view name, TGeneralMailboxInfo& info, bool onlyPublic);

// Resolves Name for the account Account (its login Address) into the
// general part of Info: an own folder that exists, else (groupware
// allowed) another account's or a visible public folder, else the archive
// when it is shown in IMAP. False when none applies.
bool ResolveAccountMailbox(const TUserSetting& account, std::string_view address,
                           std::string_view name, TMailboxInfo& info);
// ResolveAccountMailbox with the session's account and login address.
bool ResolveSessionMailbox(TIMAPConnection& session, std::string_view name, TMailboxInfo& info);

// Fills Info.Specific from Info.General and Info.Account: the owner's
// address and mailbox, the ACL file, the share root and the folder
// directory. With HaveAccount the owner of a public or another account's
// folder is Account of Domain instead of a look-up. False when the owner
// of another account's folder is missing, no user or group, or may not use
// the groupware; when the folder directory does not exist or would lie
// outside its root; and, unless AllowWrapper, for a container folder.
bool ResolveIMAPFolder(TMailboxInfo& info, bool haveAccount, bool allowWrapper,
                       std::string_view domain = {}, const TUserSetting* account = nullptr);

// The session's resolution of a mailbox name: the groupware link first
// (unless NoGroupware), then (unless GroupwareOnly) ResolveSessionMailbox
// and ResolveIMAPFolder (containers refused with RefuseWrapper). The empty
// name is the root of the user's own mailbox; any other name must pass
// IsValidIMAPFolderName.
bool ResolveMailbox(TIMAPConnection& session, std::string_view name, TMailboxInfo& info,
                    bool groupwareOnly = false, bool refuseWrapper = false,
                    bool noGroupware = false);

// ResolveMailbox on the ancestors of Name, the nearest first, up to the
// empty name (the own mailbox root); Name itself is not tried. True for
// the first that resolves; Rest is the part of Name below it (the whole
// Name when the root resolved or none did).
bool ResolveNearestMailbox(TIMAPConnection& session, std::string_view name, TMailboxInfo& info,
                           bool groupwareOnly, bool refuseWrapper, bool noGroupware,
                           std::string& rest);

// For another account's or a public folder name that resolves (containers
// refused): its folder directory and kind.
bool GetSharedFolderPath(std::string_view name, TSharingType& kind, std::string& folderDir);
// Whether MatchSharedMailboxName takes Name; Kind, when given, its kind.
bool GetSharedMailboxKind(std::string_view name, TSharingType* kind);

// ---------------------------------------------------------------------------
// Container folders

// Whether Folder holds wrapper.dat.
bool FolderHasWrapper(std::string_view folder);
// The same for a folder held open (the entry's target counts, as by path);
// ThroughLink, when given, tells whether wrapper.dat is a link.
bool FolderHasWrapperAt(const TConfinedFolder& folder, bool* throughLink = nullptr);
// Whether Folder holds wrapper.dat and nothing else but names that begin
// with '.'.
bool IsWrapperOnlyFolder(std::string_view folder);
// True when Path exists. Otherwise makes the missing folders from the top
// down that Limit (without its trailing '/') begins with, each holding an
// empty wrapper.dat and entered in its parent's subdirs.dat; the result
// tells whether Path exists afterwards.
bool EnsureWrapperFolders(std::string_view path, std::string_view limit, bool flag = false);

// ---------------------------------------------------------------------------
// Sharing users and publication

// The mailbox directory of an account (a user's mailbox path, else the
// address's folder); '' when there is none.
std::string GetOwnerMailboxPath(const TUserSetting& account, std::string_view address);
// GetOwnerMailboxPath of the account of Address; '' when it is not found.
std::string GetMailboxPathOfAddress(std::string_view address);

// The path of the account's sharingimapusers.dat ('' without a mailbox);
// List receives its addresses (comments and blank lines left out).
std::string LoadSharingUsers(const TUserSetting& account, std::string_view address,
                             std::vector<std::string>& list);
// Adds Member (Add) or removes it (whole lines, ignoring case) and writes
// the list back atomically under tlFile and the file's lock file. False
// when Member is no address or the file cannot be written.
bool UpdateSharingUsers(const TUserSetting& account, std::string_view address,
                        std::string_view member, bool add);

// The account store's publication of a shared account (Share) or its
// withdrawal: the table entry of Account gets ShareName (or is removed;
// a new entry publishes the whole mailbox to everybody with a container
// root), the automatic ACL entries follow Members (or acl.dat goes), the
// table is saved and the SMTP and IMAP services are told to reload. False
// when Account or ShareName is empty or a file cannot be written.
bool UpdateSharedFolder(std::string_view account, std::string_view shareName,
                        const std::vector<std::string>& members, std::uint32_t rights, bool share);

// Index of the first table entry with that ShareName and Owner (exact), -1
// when none; DeleteSharedFolderEntry removes the entry at Index (nothing
// beyond the end).
std::int32_t FindSharedFolderEntry(std::string_view shareName, std::string_view owner);
void DeleteSharedFolderEntry(std::int32_t index);

}  // namespace corvane
