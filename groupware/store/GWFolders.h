// Groupware folders: the folder types and their letters, the default
// folders of a group, and the rows of the Folders table that hold them.
//
// A folder belongs to one group (FDRGRP_ID) and is named by a path-like id:
// a sub-folder's id is its parent's id, "\" and its name (Events\Work).
// Ids are compared as exact bytes. The type letter decides which table
// holds the folder's items: contacts live in ContactItem (column prefix
// "Itm"), every other type in Event ("Evn").
//
// Rows are written through a TGWFolderWriter: the statements of a
// session's transaction, or (with no transaction) at once. Reads run under
// the database-access gate; a database error reads as no row.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// One folder type: its name, the constant of its letter and of its
// default folder id, and whether its items live in the Event table.
struct TGWFolderType {
    std::string_view Name;
    std::string_view LetterConstant;
    std::string_view DefaultFolderConstant;
    bool EventTable;
};
// The six types in the order their default folders are created: Events,
// Tasks, Journal, Notes, Contacts, Files.
extern const TGWFolderType kGWFolderTypes[6];

// The letter of a type and the id of its default folder, as the statement
// tables set them.
std::string GWFolderTypeLetter(const TGWFolderType& type);
std::string GWDefaultFolderID(const TGWFolderType& type);

// Whether Name is one of the default folder ids of events, contacts,
// journal, tasks and notes (not files), compared exactly.
bool IsDefaultFolderName(std::string_view name);
// Whether the type letter is not the contact letter: its items live in the
// Event table.
bool IsNotContactClass(std::string_view folderType);
// "Evn" for event-table folders, "Itm" for contact folders.
std::string GetItemColumnPrefix(bool isEvent);
// The id of the parent: the text before the last "\" ('' for a top-level
// id).
std::string GetParentFolderID(std::string_view folderID);
// The last step of an id: the text after its last "\" (all of it for a
// top-level id).
std::string GetFolderName(std::string_view folderID);
// True when FolderID begins with "~" (a folder of another account, "~" +
// address + "\" + folder id); Rest gets FolderID without the "~".
bool ParseForeignFolderID(std::string_view folderID, std::string& rest);

// How folder statements are run for the caller.
struct TGWFolderWriter {
    // The caller may store folder parameters (FdrParam).
    bool Administrator = false;
    // Runs or queues one statement; true when it was accepted. Unset: the
    // statement runs at once.
    std::function<bool(const std::string& sql)> Exec;
    // Open and close one level of the caller's transaction, around the
    // statements of a tree's deletion or renaming. Unset: nothing, and the
    // close reports true.
    std::function<void()> Begin;
    std::function<bool()> End;
    // Receives the last-error code (4: the database) before a repair of the
    // default folders writes. Unset: nothing.
    std::function<void(std::int32_t)> SetLastError;

    bool Run(const std::string& sql) const;
};

// True when the group has the folder. With Fields (a comma list of column
// names of the Folders table) and Row, Row gets the found row's values of
// those columns in their order, each percent-encoded and followed by "&".
// False for a column that is not a plain column name, or a database error.
bool FolderRowExists(std::string_view groupID, std::string_view folderID,
                     std::string_view fields = {}, std::string* row = nullptr);

// Inserts or updates the group's folder row. Fields is a field list of
// further columns; without the writer's Administrator flag its FdrParam
// item is dropped. A new row gets the group, its parent, the creation time
// and Type and Fdr_Default 1 with SetDefault, else 0; SetDefault makes an
// existing row the default folder of its type. A row without Fdr_Default
// (written before) reads as no default. False when the parent
// (for a sub-folder) does not exist, when nothing is left to write, or
// when the writer refused the statement.
bool SaveFolderRow(const TGWFolderWriter& writer, std::string_view groupID,
                   std::string_view folderID, std::string_view folderType, std::string_view fields,
                   bool setDefault);

// Creates the six default folders of the group (kGWFolderTypes' order),
// each marked default. True when every one was accepted.
bool CreateDefaultFolders(const TGWFolderWriter& writer, std::string_view groupID);

// Gives every type that has folders but no default one a default: the
// folder whose id is the type's default folder id, else the first
// top-level folder of the type. FolderList is the group's FOLDERLIST
// result. True when it changed anything.
bool FixDefaultFolders(const TGWFolderWriter& writer, std::string_view groupID,
                       std::string_view folderList);

// The folder list of the group as result text (header line of the column
// names fdr_id, fdrgrp_id, fdrtype, fdr_default, fdr_parent and the
// Fields columns; one line per folder, a parent before its children).
// Fields is "," and a comma list of further Folders columns; a list that is
// not one gives ''. DefaultsChecked (a session's flag) is set at the first
// list that could be read; that once, with MayRepair (the group is the
// login's own), the default folders are repaired (FixDefaultFolders). A
// group without any folder gets the default folders. '' on a database
// error.
std::string GetOwnFolderRows(const TGWFolderWriter& writer, std::string_view groupID,
                             std::string_view fields, bool* defaultsChecked = nullptr,
                             bool mayRepair = true);

// Deletes the folder and every folder below it, deepest first, each with
// its rights rows, events and contacts. The statements run in one level of
// the writer's transaction. False for an empty id or when a statement (or
// the transaction) was refused.
bool DeleteFolderTree(const TGWFolderWriter& writer, std::string_view groupID,
                      std::string_view folderID);

// Renames the folder OldID to NewID, and every folder below it (OldID\x
// becomes NewID\x), moving the parent references, rights rows, events and
// contacts with them; NewID's parent becomes the parent its id names. The
// statements run in one level of the writer's transaction. False for an
// empty id, when NewID lies inside OldID, when NewID exists already, or
// when a statement (or the transaction) was refused.
bool RenameFolderTree(const TGWFolderWriter& writer, std::string_view groupID,
                      std::string_view oldID, std::string_view newID);

// The folder parameters and type of a Folders row read as "&"-separated
// fields Fdr_Created, Fdr_Default, FdrType, FdrParam.
struct TGWFolderInfo {
    std::int64_t Created = 0;
    bool IsDefault = false;
    std::string FolderType;  // at most 31 characters
    std::string Params;      // percent-decoded
    // A file folder whose parameters name a disk folder (path).
    bool DiskSync = false;
};
TGWFolderInfo ParseFolderInfo(std::string_view row);

}  // namespace corvane
