// The folders of another owner that a session may see: the rows of a
// folder list with rights (FOLDERLISTRIGHT: one row per folder and rights
// row, a folder's rows together, a parent before its children) reduced to
// one row per visible folder, under the entry's virtual folder id.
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

}  // namespace corvane
