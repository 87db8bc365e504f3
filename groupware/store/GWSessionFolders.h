// Folder rows as a groupware session sees them: the writer of a session
// (its transaction queue, its administrator flags, its last error), the
// folder list of an opened entry, the folder ids under which other
// owners' folders appear, and the folder details of a folder session.
//
// A session lists its own folders by their ids; another owner's folders
// appear under that owner's entry's virtual folder id (the virtual root,
// then virtual id + "\" + folder id).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/session/GWSessions.h"
#include "groupware/store/GWFolders.h"

namespace corvane {

// The folder writer of Session: statements through ExecOrQueueSQL, tree
// work in one level of its transaction, folder parameters for a session
// with an administrator flag (Administrator or SuperUser), the repair's
// last error into its LastError. Session must outlive the writer.
TGWFolderWriter SessionFolderWriter(TGWSessionObject& session);

// The folder-row writers of GWFolders.h through SessionFolderWriter.
bool SaveFolderRow(TGWSessionObject& session, std::string_view groupID, std::string_view folderID,
                   std::string_view folderType, std::string_view fields, bool setDefault);
bool CreateDefaultFolders(TGWSessionObject& session, std::string_view groupID);
bool DeleteFolderTree(TGWSessionObject& session, std::string_view groupID,
                      std::string_view folderID);
bool RenameFolderTree(TGWSessionObject& session, std::string_view groupID, std::string_view oldID,
                      std::string_view newID);

// The folder list of entry Index as result text. OwnOnly: the entry's own
// folders (the first list of a session repairs the default folders of the
// login's own group, and a group without folders gets the default ones).
// Otherwise the folders the session may see through rights, under
// VirtualFolderID (FilterFolderRowsByRights). Fields:
// "," and further Folders columns. '' for an index out of range.
std::string GetFolderRows(TGWSessionObject& session, std::int32_t index, bool ownOnly,
                          std::string_view virtualFolderID, std::string_view fields);
// The data lines (no header) of every further owner entry (gtDefault with
// a virtual folder id), each entry's lines as one block, CR LF after each.
std::string GetSharedFolderRows(TGWSessionObject& session, std::string_view fields);

// The entry whose virtual folder id is FolderID or the start of it up to
// a "\" (the first gtDefault entry, from index 0); FolderID becomes the
// rest without that "\". -1 (FolderID unchanged) for an empty id or when
// none matches.
std::int32_t FindVirtualFolderEntry(const TGWSessionObject& session, std::string& folderID);
// SubFolder as seen from entry Index: below the entry's virtual folder id,
// except for a gtAll entry (the session's own folders).
std::string GetSessionFolderPath(const TGWSessionObject& session, std::int32_t index,
                                 std::string_view subFolder);
// Fills the folder entry Index from Row (Fdr_Created, Fdr_Default,
// FdrType, FdrParam as "&"-separated fields, ParseFolderInfo). A folder
// session opened from another entry is never a default folder. Nothing for
// an index out of range.
void ReadFolderInfo(TGWSessionObject& session, std::int32_t index, std::string_view row);

}  // namespace corvane
