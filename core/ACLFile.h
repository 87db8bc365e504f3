// The folder keys of a mailbox's access-control file acl.dat.
//
// acl.dat (in the root of the owner's mailbox folder) holds one line per
// identifier: the identifier item (the identifier, or a display name, a
// blank and the identifier in angle brackets), then for each folder ','
// + the percent-encoded folder key + '=' + the rights letters. Readers
// accept ';' for ','. Folder keys are paths below the mailbox in storage
// form without a trailing '/'; "." is the mailbox root. Keys match without
// regard to letter case.
//
// This module renames folder keys in place; reading rights and changing
// them belong to the IMAP service.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The text of an acl.dat with the entries of OldKey and of every key below
// it moved to NewKey and below (both without their trailing '/'; a new key
// beginning with "./" loses those two characters). Where an identifier
// already has an entry for the new key, the moved entry replaces it. Lines
// and identifier items are kept as written; Changed tells whether any key
// moved.
std::string RenameACLFolderKeys(std::string_view text, std::string_view oldKey,
                                std::string_view newKey, bool& changed);

// RenameACLFolderKeys on the file ACLFile under tlFile and the file's lock
// file (ACLFile + ".lock", taken by every process that rewrites it); the file is
// replaced atomically when a key moved. True when nothing had to change
// (a missing file among them) or the file was written; false (logged) when
// it could not be.
bool RenameACLFolderTree(std::string_view aclFile, std::string_view oldKey,
                         std::string_view newKey);

}  // namespace corvane
