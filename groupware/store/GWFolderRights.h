// The rights a session has on another owner's folders, from the rows of the
// FolderRights table: for a folder (its own rows, else its nearest
// ancestor's, else the group's root rows), for every folder of a folder
// list at once, and as the condition that limits item queries of an entry
// to what the session may read.
//
// A rights row names a grantee: an address, a bracketed group reference
// ("[staff@example.com]") or "anyone". A row matches the login at a level:
// 3 its own address, 2 a group it is a member of, 1 "anyone"; within one
// folder the highest level decides, and the nearest folder with a matching
// row decides over its ancestors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/session/GWSessions.h"

namespace corvane {

// The level at which a rights row's grantee matches the login address
// Login: 3 the address itself, 2 a bracketed group it is a member of, 1
// "anyone", 0 no match.
std::int32_t GranteeMatchLevel(std::string_view grantee, std::string_view login);

// "FRTFDR_ID=''" and, for FolderID and each of its ancestors (nearest
// first), " OR FRTFDR_ID='" + escaped id + "'".
std::string BuildFolderRightsIDCondition(std::string_view folderID);

// The session's rights on FolderID of entry Index's group: the rows of the
// folder, then of each ancestor, then the root rows, the first of them
// with a matching row deciding (for an entry with the owner bit every row
// that is no group reference matches at level 3). True when a row
// matched; Rights is then filled from it (owner flag clear) and
// RightsFolderID (when given) names the deciding folder. False, with
// Rights cleared and RightsFolderID = FolderID, when nothing matched, the
// index is out of range or the rows could not be read.
bool GetFolderRights(const TGWSessionObject& session, std::int32_t index, std::string_view folderID,
                     std::string* rightsFolderID, TGroupRights& rights);

// Before a folder gets rights of its own: when FolderID has no rights rows,
// the rows of the folder it inherits from are copied to it (through the
// session's transaction) and the result is true. False, with nothing
// written, for an empty FolderID, a folder that has rows, or a count that
// could not be read.
bool CopyInheritedFolderRights(TGWSessionObject& session, std::int32_t index,
                               std::string_view folderID);

// Rows (result text of FOLDERLISTRIGHT for entry Index's group) becomes the
// folders the session may list: the header, the virtual root row of
// VirtualFolderID (type PUBLICFOLDERCLASS for a public group, else
// SHAREDFOLDERCLASS), then each folder whose effective right has the list
// bit (0x20) as VirtualFolderID + "\" + its id. A folder's right is that of
// its best matching rights row (the login's own address before a group
// before "anyone"), else its parent's, else the entry's. Rows is emptied
// for an index out of range.
void FilterFolderRowsByRights(const TGWSessionObject& session, std::int32_t index,
                              std::string_view virtualFolderID, std::string& rows);

// Limits an item query of entry Index to the items the session may read;
// IsEvent chooses the Event columns ("Evn") over the contact columns
// ("Itm"). Condition (the caller's, possibly empty) becomes "(" + filter +
// ")" [+ " And (" + Condition + ")"].
// - A folder session: the entry's folder (with the items of no folder of
//   its type for a default folder), and without the manage bit (0x4) only
//   the login's own items, or with the read bit (0x40) also the items of
//   others that are not private. A joined folder session takes the OR of
//   its folders, each with its group, wrapped as "(1=0) Or (...)".
// - Any other entry that is not the login's own group (no owner bit): the
//   same rule folder by folder, with each folder's effective rights
//   (FilterFolderRowsByRights' resolution); items outside the group's
//   folders follow the entry's own rights.
// True when Condition was extended; false (Condition unchanged) for the
// login's own group, the super user, and an index out of range.
bool AddFolderRightsFilter(const TGWSessionObject& session, std::int32_t index, bool isEvent,
                           std::string& condition);

}  // namespace corvane
