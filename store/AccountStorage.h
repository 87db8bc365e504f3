// Where an account keeps its mail: the folder of each kind of account below
// the mail root (C_System_Storage_Dir_MailPath, ending with '/'), the
// account's canonical address across domain clusters, the removal of an
// account's storage, and the defaults of a new account record by kind.
//
// A user's folder is its MailboxPath field (normally domain/mailbox,
// relative to the mail root, or absolute); other kinds live in mail root +
// domain + "/" + first alias + "/". Every folder path ends with '/'.
//
// Paths that an administrator can set in a record (mailbox path, list,
// filter and catalog files) are confined: IsConfinedAccountPath says
// whether such a path may be stored; a deletion acts on descriptors opened
// from the mail root without following links (core/ConfinedPaths.h), and
// IsRealPathInside judges paths by their real form.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct TUserSetting;

// The full folder of a mailbox path: the mail root (nothing for an
// absolute path, one beginning with '/' or '\'), the path with '\' turned
// into '/' and exactly one trailing '/', then the first ';'-item of
// SubFolder (63 characters at most) and "/" when that is not empty, or
// else "inbox/" when Inbox is set.
void GetAccountMailboxPath(std::string_view mailboxPath, bool inbox, std::string_view subFolder,
                           std::string& path);

// The folder of an account by kind: a user's GetAccountMailboxPath of its
// MailboxPath; any other kind mail root + GetAddressFolder(first alias @
// domain), the domain being that of the record's DomainIndex when it names
// one, else the domain part of Address.
void GetAccountFolder(const TUserSetting& setting, std::string_view address, std::string& folder);

// Domain + "/" + mailbox + "/" relative to the mail root: the domain part
// lower-cased and replaced by the cluster member that holds the account
// (the primary domain's name when it is empty), the mailbox part as
// written.
void GetAddressFolder(std::string_view address, std::string& folder);

// The folder of the account of Address (FindAccount, then
// GetAccountFolder); '' when no account is found.
void GetAccountFolderByAddress(std::string_view address, std::string& folder);

// First alias + "@" + the name of the record's domain (DomainIndex).
void GetAccountAddress(const TUserSetting& setting, std::string& address);
// First alias + "@" + the master of the cluster of the record's domain.
void GetAccountClusterAddress(const TUserSetting& setting, std::string& address);
// For a known account its GetAccountClusterAddress, otherwise the bare
// address.
void GetCanonicalAddress(std::string_view address, std::string& canonical);

// Deletes an account's folder with everything in it and, with an address,
// its groupware data ("LoginUser", "DeleteOwner", "LogoutUser"). With an
// address the folder (resolved with GetAccountMailboxPath) must lie
// strictly inside mail root + the address's domain + "/", without one
// strictly inside the mail root. The folder is then removed through
// descriptors opened part by part from the mail root without following a
// link: a folder on the way that is (or becomes) a link is refused, and
// links inside the folder are removed as links, never followed. A folder
// that does not pass is left in place and logged. Always true.
bool DeleteAccountStorage(std::string_view folder, std::string_view address);

// Fills the defaults of a new record of Setting's kind (a user gets a
// generated password when it has none); other fields stay.
void InitAccountDefaults(TUserSetting& setting);

// Whether a path taken from an account record may be stored: no NUL, no
// ".." segment ('\' counts as '/'), and when absolute, inside the
// installation folder or the mail root. An empty path passes.
bool IsConfinedAccountPath(std::string_view path);

// Whether Path, with symbolic links resolved, lies inside Root (strictly
// inside with Strict) on the real file system. A Path that does not exist
// yet is judged by its nearest existing parent and the rest of its name,
// which then may not hold a ".." segment. False when Root cannot be
// resolved.
bool IsRealPathInside(std::string_view root, std::string_view path, bool strict);

// Installs the account folder routine that the domain side files use to
// find an account's domain.dat (AccountFolderHook). Called at start-up.
void InstallAccountFolderHook();

}  // namespace corvane
