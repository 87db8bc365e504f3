// The attachment store: the attachments of groupware items as plain files,
// one folder per item, with the index ~index.dat that lists each
// attachment's stored name, type, time, size, description and parameters.
//
// The item folder is attachments root + group id + "/" + item id + "/", or
// with CalendarAttachmentsMailboxPath inside the mailbox of the group's
// owner, mailbox + "~gw/attachments/" + group id + "/" + item id + "/". An
// item of a file folder is a file of the folder's own disk path instead
// ("?" + group id + "?" + item id names it), and has no index.
//
// ~index.dat holds one line per attachment, each ending with LF; six
// fields each followed by ";": name, type (percent-encoded), time, size
// (decimal), description and parameters (percent-encoded).
//
// Safety: an item id, group id or attachment name that could leave the
// item folder ("/", "\", NUL, "." or "..") is refused by every operation,
// also when it is read back from an index; so are the names of the index,
// its temporary files and the folder caches. Writes of an item hold a lock
// of its folder between threads and processes, and the index and the
// attachment files are replaced atomically. Below the mail folder the
// folder size caches follow every file written or removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/session/GWSessions.h"

namespace corvane {

inline constexpr std::string_view kAttachmentIndexName = "~index.dat";

struct TAttachment {
    std::string AttName;  // the stored file name, at most 255
    std::string AttType;  // at most 63
    std::uint32_t AttTime = 0;
    std::uint32_t AttSize = 0;
    std::string AttDesc;    // at most 255
    std::string AttParams;  // at most 255
    bool Deleted = false;
};
using TAttachments = std::vector<TAttachment>;

// Whether Name may be a stored attachment name: IsSafeFolderName and not
// one of the store's own files.
bool IsSafeAttachmentName(std::string_view name);
// Name as it is stored: percent-encoded when it holds a byte of 128 or
// above.
std::string StoredAttachmentName(std::string_view name);

// The index text of a list (entries marked Deleted left out), and a list
// read from an index text (over-long fields cut, numbers that are none 0).
std::string FormatAttachmentIndex(const TAttachments& attachments);
TAttachments ParseAttachmentIndex(std::string_view text);
// The index of the first entry named exactly Name; -1.
std::int32_t FindAttachmentByName(std::string_view name, const TAttachments& attachments);

// Every routine below works on entry Index of Session, a group reference
// (the group id, or for a file-folder item the folder's disk path) and an
// item id; an index out of range gives the empty result.

// True when ItemID names a file-folder item ("?" and at least one more
// character).
bool IsFileFolderItemRef(std::string_view itemID);
// For a folder session of a file folder: ItemID := "?" + GroupRef + "?" +
// ItemID and GroupRef := the folder's "path" parameter with a trailing
// "/". Nothing otherwise.
void MapFileFolderItem(const TGWSessionObject& session, std::int32_t index, std::string& groupRef,
                       std::string& itemID);
// The item folder (with its trailing "/"); '' for an unsafe group or item
// id. In mailbox mode an old folder of the group below the attachments
// root is moved into the mailbox first (once).
std::string GetAttachmentFolder(TGWSessionObject& session, std::int32_t index,
                                std::string_view groupRef, std::string_view itemID);
// True for a file-folder item, else whether the item folder has an index.
bool AttachmentIndexExists(TGWSessionObject& session, std::int32_t index, std::string_view groupRef,
                           std::string_view itemID);
// The item's attachments; true when there is at least one. A file-folder
// item has the one entry of its file, named after the item's title.
bool GWReadAttachmentIndex(TGWSessionObject& session, std::int32_t index, std::string_view groupRef,
                           std::string_view itemID, TAttachments& attachments);
// Result text of the attachments (all, or those named NameFilter): the
// columns AttName, AttType, AttTime, AttSize, AttDesc, AttParams.
std::string GetAttachmentListText(TGWSessionObject& session, std::int32_t index,
                                  std::string_view groupRef, std::string_view itemID,
                                  std::string_view nameFilter);
// The content of the stored attachment FileName; '' when it cannot be read.
std::string ReadGWAttachmentFile(TGWSessionObject& session, std::int32_t index,
                                 std::string_view groupRef, std::string_view itemID,
                                 std::string_view fileName);
// Item folder + FileName (stored form); '' for a name that is refused.
std::string GetAttachmentFilePath(TGWSessionObject& session, std::int32_t index,
                                  std::string_view groupRef, std::string_view itemID,
                                  std::string_view fileName);
// Adds or replaces one attachment: Params is a field list with AttName,
// AttType, AttTime, AttSize, AttDesc and AttParams (for a file-folder item
// a description becomes the file name). The stored name, or '' when
// nothing was stored.
std::string GWAddAttachment(TGWSessionObject& session, std::int32_t index,
                            std::string_view groupRef, std::string_view itemID,
                            std::string_view content, std::string_view params);
// Deletes the attachments named Name (all with an empty Name) except those
// NameList (names joined by ";") keeps; the item folder goes with the last
// one. True when at least one entry matched Name.
bool GWDeleteAttachments(TGWSessionObject& session, std::int32_t index, std::string_view groupRef,
                         std::string_view itemID, std::string_view name, std::string_view nameList);
// Every attachment of an item (the file of a file-folder item), when it
// has an index.
void DeleteItemAttachments(TGWSessionObject& session, std::int32_t index, std::string groupRef,
                           std::string itemID);

// The WebDAV link of an attachment: the root of the WebDAV address setting
// + "/webdav/attachments/" + the account, the folder path ("\" as "/"), the
// item id and the file name, each percent-encoded, joined by "/".
std::string GetAttachmentWebDAVURL(std::string_view account, std::string_view folderPath,
                                   std::string_view itemID, std::string_view fileName);
// The path requests of a WebDAV client (Options' first ";" field): "URL"
// the WebDAV link; "" the absolute file path; "LOCK" the path, recording
// the file's size; "UNLOCK" "1" after the size cache took the change since
// LOCK ('' without a LOCK); others ''. Only a local caller is given a
// server path: for others every path result is the WebDAV link.
std::string ResolveAttachmentPath(TGWSessionObject& session, std::int32_t index,
                                  std::string groupRef, std::string itemID,
                                  std::string_view fileName, std::string_view options,
                                  bool localCaller);

}  // namespace corvane
