// Renaming the default groupware folders (events, contacts, tasks, notes,
// journal, files) of a list of accounts and of every user account of
// listed domains. The store is not touched directly: the work is done with
// the groupware calls a client makes ("GetGroupList", "OpenGroup",
// "GetFolderList", "RenameFolder", "OpenFolder", "SetDefaultFolder",
// "CloseFolder"), sent through the account store's groupware call (the
// service's pipe in every process but the service itself).
//
// No account password is read or sent: each account is reached by logging
// in as the groupware super user and substituting the account
// ("SubstituteUser"); the session is logged out when the account is done.
//
// Failures are logged to the error log (source "SYSTEM") with the address
// or domain concerned:
//   "Groupware Folder Rename: Could not load domain config for "
//   "Groupware Folder Rename: Could not init domain members for "
//   "Groupware Folder Rename: Could not get account "
//   "Groupware Folder Rename: Could not login to GW for "
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "store/AccountServices.h"

namespace corvane {

// The folder kinds in the order they are renamed.
enum TDefaultFolderKind : std::size_t {
    dfkEvents,
    dfkContacts,
    dfkTasks,
    dfkNotes,
    dfkJournal,
    dfkFiles,
};
constexpr std::size_t kDefaultFolderKinds = 6;

// One text per kind, in the order of TDefaultFolderKind.
using TDefaultFolderTexts = std::array<std::string, kDefaultFolderKinds>;

// The default folder of each kind found in a folder list: its id ('' when
// the group has none) and whether it carries the default flag.
struct TDefaultFolders {
    TDefaultFolderTexts Name;
    std::array<bool, kDefaultFolderKinds> Flagged{};
};

// The fixed name that marks a kind's default folder when none is flagged
// ("Events", "Contacts", "Tasks", "Notes", "Journal", "Files"), and the
// kind's type letter as the statement tables set it.
std::string_view DefaultFolderFixedName(TDefaultFolderKind kind);
std::string DefaultFolderTypeLetter(TDefaultFolderKind kind);

// One folder row's part in the choice of a kind's folder (nothing unless
// RowType is TypeCode and the kind is not yet flagged): a flagged row
// wins for good; a row named FixedName replaces an unflagged pick; else
// the first top-level row (no "\" in its id) is taken.
void PickDefaultFolder(std::string_view rowType, std::string_view rowDefault,
                       std::string_view rowID, std::string_view typeCode,
                       std::string_view fixedName, std::string& name, bool& flagged);

// The default folder of every kind in the result text of "getfolderlist"
// (columns fdrtype, fdr_id and fdr_default), rows taken in order.
TDefaultFolders GetDefaultFolders(std::string folderList);

// Renames OldName to NewName in the group entry GroupSession, with the
// calls of Session's transport; nothing (and true) when either is empty. A
// renamed folder that was not flagged is made its kind's default. True
// when the folder was renamed.
bool RenameDefaultFolder(const TGroupwareSession& session, std::string_view groupSession,
                         std::string_view oldName, bool flagged, std::string_view newName);

// Renames the default folders of the account Address to NewNames (an empty
// text leaves that kind alone). False when the account is unknown, the
// super user cannot log in or substitute it, or it has no group; a folder
// that cannot be renamed does not make it fail.
bool RenameAccountDefaultFolders(std::string_view address, const TDefaultFolderTexts& newNames);

// RenameAccountDefaultFolders for every user account of Domain that may
// use the groupware, in its cluster master's address; stops at the first
// account that fails. False also when the domain's configuration or its
// accounts cannot be read.
bool RenameDomainDefaultFolders(std::string_view domain, const TDefaultFolderTexts& newNames);

// Targets is a ";" list of account addresses and "[domain]" items (empty
// items skipped, none trimmed). Runs the targets in order and stops at the
// first that fails; the work done before stays. True when every target
// was done.
bool RenameDefaultFolders(std::string_view targets, const TDefaultFolderTexts& newNames);
bool RenameDefaultFolders(std::string_view targets, std::string_view newEvents,
                          std::string_view newContacts, std::string_view newTasks,
                          std::string_view newNotes, std::string_view newJournal,
                          std::string_view newFiles);

}  // namespace corvane
