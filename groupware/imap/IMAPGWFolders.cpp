// Messages put into groupware folders, and the management of groupware
// folders through IMAP: APPEND and COPY add items, an expunged message
// deletes its item, the folder-type annotation makes a mail folder a
// groupware folder (and says which type a groupware folder has), and
// DELETE, RENAME and SUBSCRIBE act on the store's folders.
//
// The store is changed first; the link's caches follow only what the
// store took.
#include <filesystem>
#include <system_error>

#include "core/MailboxFolders.h"
#include "core/ServerRoutines.h"
#include "groupware/convert/ConvertParams.h"
#include "groupware/database/GWConstants.h"
#include "groupware/imap/IMAPGWLink.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/MessageFiles.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/SharedMailboxes.h"
#include "platform/mime/MimeBodies.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Items keep the object's UID, and an item of the same UID in the folder
// is updated instead of a second one added.
constexpr std::string_view kAddOptions = ";SETUID;MATCHUID";
// Attachments that only wrap others; a file folder takes the part after.
constexpr std::string_view kTNEFType = "application/ms-tnef";
// The store names another owner's folders with this prefix.
constexpr std::string_view kSharedFolderPrefix = "~";

// The words of the folder-type annotation and the type constants they
// stand for.
struct TFolderTypeWord {
    std::string_view Word;
    std::string_view Constant;
};
constexpr TFolderTypeWord kFolderTypeWords[] = {
    {"event", "EVENTCLASSEVENT"}, {"journal", "EVENTCLASSJOURNAL"},   {"task", "EVENTCLASSTASK"},
    {"note", "EVENTCLASSNOTE"},   {"contact", "CONTACTCLASSCONTACT"},
};

// The parent of an IMAP folder name: "." for a top-level name, '' for ".".
std::string ParentIMAPName(std::string_view name) {
    if (name == ".") return {};
    const std::size_t at = name.find_last_of("/\\");
    if (at == std::string_view::npos) return ".";
    std::string parent = Trim(name.substr(0, at));
    return parent.empty() ? std::string(".") : parent;
}

// Whether GWName is Folder or lies below it.
bool IsGWNameAtOrBelow(std::string_view gwName, std::string_view folder) {
    if (gwName.size() < folder.size() || !SameText(gwName.substr(0, folder.size()), folder))
        return false;
    return gwName.size() == folder.size() || gwName[folder.size()] == '\\';
}

// The last level of a file name as a client sent it: no folder part may
// travel into the store's attachment names.
std::string PlainFileName(std::string_view name) {
    const std::size_t at = name.find_last_of("/\\");
    std::string plain = Trim(at == std::string_view::npos ? name : name.substr(at + 1));
    if (plain.empty() || plain == "." || plain == "..") plain = "attachment";
    return plain;
}

// Whether the mail folder Info holds nothing that removing its directory
// would lose: no message (as its message store counts them) and no
// subfolder.
bool IsEmptyMailFolder(const TMailboxInfo& info) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(info.Specific.FolderDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code statError;
        if (it->is_directory(statError) || statError) return false;
    }
    if (ec) return false;
    TMessageStoreObject store;
    if (!store.Open(info, false, nullptr, nullptr, false)) return false;
    const bool empty = store.Count() == 0;
    store.CloseFolder(info, false, nullptr, false, true);
    return empty;
}

}  // namespace

// ---------------------------------------------------------------------------
// Folder-type annotation values

bool ParseGWFolderType(std::string_view value, char& folderType, bool& isDefault) {
    const std::size_t dot = value.find('.');
    const std::string word = LowerCase(Trim(value.substr(0, dot)));
    const std::string second =
        dot == std::string_view::npos ? std::string() : LowerCase(Trim(value.substr(dot + 1)));
    for (const TFolderTypeWord& w : kFolderTypeWords) {
        if (word != w.Word) continue;
        const char letter = GWTypeLetter(w.Constant);
        if (letter == '\0') return false;
        folderType = letter;
        isDefault = second == "default";
        return true;
    }
    return false;
}

bool GWFolderTypeToName(char folderType, bool addDefault, std::string& value) {
    for (const TFolderTypeWord& w : kFolderTypeWords) {
        if (folderType == '\0' || folderType != GWTypeLetter(w.Constant)) continue;
        value = std::string(w.Word);
        if (addDefault) value += ".default";
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Items from messages

bool TIMAPGWLink::ImportMessageToGWFolder(std::string_view messageFile, const TMailboxInfo& info,
                                          std::string& id) {
    if (!LoginGWLink()) return false;
    const char type = info.Specific.GroupwareType;
    std::string contentType;
    if (!GWFolderTypeToContentType(type, contentType)) return false;
    std::string data, name;
    std::int32_t counter = 0;
    if (type == GWTypeLetter("EVENTCLASSFILE")) {
        ExtractMessageText(messageFile, data, 0, counter, kTNEFType, nullptr, 0, false, true,
                           &name);
        name = PlainFileName(name);
    } else {
        ExtractMessageText(messageFile, data, 0, counter, contentType);
        name.clear();
    }
    if (data.empty()) {
        LogGWLink("Could not find " + contentType + " in passed mail");
        return false;
    }
    return AddGWItem(data, info, id, name);
}

bool TIMAPGWLink::AddItemOnce(std::string_view data, const TMailboxInfo& info, std::string& id,
                              std::string_view name) {
    const std::string gwName = GWFolderName(info.General.IMAPName);
    if (!LoginGWLink() || !SelectOnce(gwName, false)) return false;
    const char type = current_.FolderType;
    std::string newID;
    if (type == GWTypeLetter("EVENTCLASSFILE")) {
        if (!AddGWFileItem(data, name.empty() ? std::string_view("attachment") : name, gwName,
                           newID))
            return false;
    } else {
        newID = Call(type == GWTypeLetter("CONTACTCLASSCONTACT") ? "AddvCard" : "AddvCalendar",
                     current_.FolderSession, data, "", kAddOptions);
        if (IsGWStoreFailure(newID)) return false;
    }
    ForgetGWFolderStamp(current_.FolderSession);
    id = std::move(newID);
    return true;
}

bool TIMAPGWLink::AddGWItem(std::string_view data, const TMailboxInfo& info, std::string& id,
                            std::string_view name) {
    return WithRetry([&] { return AddItemOnce(data, info, id, name); });
}

bool TIMAPGWLink::AddGWFileItem(std::string_view data, std::string_view name,
                                std::string_view gwFolder, std::string& id) {
    std::int32_t day = 0, minutes = 0;
    DateTimeToJulian(Now(), day, minutes);
    const std::string size = std::to_string(data.size());
    std::string fields;
    AddQueryParam(fields, "EvnClass", GWConstant("EVENTCLASSFILE"));
    AddQueryParam(fields, "EvnShareType", GWConstant("EVENTPUBLIC"));
    AddQueryParam(fields, "EvnTitle", name);
    AddQueryParam(fields, "EvnLocation", name);
    AddQueryParam(fields, "EvnRID", name);
    AddQueryParam(fields, "EvnComplete", size);
    AddQueryParam(fields, "EvnURL", "");
    AddQueryParam(fields, "EvnFolder", gwFolder);
    AddQueryParam(fields, "EvnStartDate", std::to_string(day));
    AddQueryParam(fields, "EvnStartTime", std::to_string(minutes));
    // The item goes into the selected folder, with the folder's own rights.
    const std::string& session = current_.FolderSession;
    const std::string eventID = Call("AddEventInfo", session, fields, "", "");
    if (IsGWStoreFailure(eventID)) return false;
    std::string attachment;
    AddQueryParam(attachment, "AttName", name);
    AddQueryParam(attachment, "AttType", GWConstant("ATTACHMENTFILE"));
    AddQueryParam(attachment, "AttDesc", name);
    AddQueryParam(attachment, "AttSize", size);
    // A file item without its file would be an empty message: the row
    // goes again and the APPEND fails.
    if (IsGWStoreFailure(Call("AddAttachment", session, eventID, attachment, data))) {
        Call("DeleteEvent", session, eventID);
        LogGWLink("Could not store the file " + std::string(name) + " of item " + eventID);
        return false;
    }
    if (Call("AddEventInfo", session, "", eventID, "").empty()) return false;
    id = eventID;
    return true;
}

bool TIMAPGWLink::CopyGWItem(const TMailboxInfo& source, std::string_view id,
                             const TMailboxInfo& target, std::string& newID) {
    if (source.Specific.GroupwareType != target.Specific.GroupwareType) return false;
    if (!LoginGWLink()) return false;
    std::string data, name;
    if (!GetGWItemData(source, id, data, name)) return false;
    return AddGWItem(data, target, newID, name);
}

bool TIMAPGWLink::DeleteItemOnce(std::string_view id, const TMailboxInfo& info) {
    if (!LoginGWLink() || !SelectOnce(GWFolderName(info.General.IMAPName), false)) return false;
    const bool contacts = current_.FolderType == GWTypeLetter("CONTACTCLASSCONTACT");
    const std::string reply =
        Call(contacts ? "DeleteContact" : "DeleteEvent", current_.FolderSession, id);
    ForgetGWFolderStamp(current_.FolderSession);
    return reply == "1";
}

bool TIMAPGWLink::DeleteGWItemForMessage(std::string_view id, const TMailboxInfo& info) {
    return WithRetry([&] { return DeleteItemOnce(id, info); });
}

// ---------------------------------------------------------------------------
// Folders

void TIMAPGWLink::SetCachedDefaultFolder(std::string_view folderName, char folderType,
                                         bool isDefault) {
    for (auto& [name, folder] : folderCache_) {
        const bool named = name == folderName;
        if (isDefault) {
            if (folder.FolderType != folderType) continue;
            folder.IsDefault = named;
        } else if (named) {
            folder.IsDefault = false;
        } else {
            continue;
        }
        if (folder.FolderSession == current_.FolderSession) current_.IsDefault = folder.IsDefault;
    }
}

bool TIMAPGWLink::AddFolderOnce(std::string_view gwName, char folderType, bool isDefault) {
    if (!LoginGWLink()) return false;
    if (Call("AddFolder", groupSession_, gwName, std::string(1, folderType)) != "1") return false;
    ForgetGWFolderInfo(gwName);
    bool ok = SelectOnce(gwName, true);
    if (ok && isDefault) ok = Call("SetDefaultFolder", current_.FolderSession) == "1";
    if (ok) {
        SetCachedDefaultFolder(gwName, folderType, isDefault);
        return true;
    }
    // A folder that is not what was asked for does not stay.
    DeleteFolderOnce(gwName);
    return false;
}

bool TIMAPGWLink::AddGWFolder(std::string_view gwName, char folderType, bool isDefault) {
    if (gwName.empty() || folderType == '\0') return false;
    return WithRetry([&] { return AddFolderOnce(gwName, folderType, isDefault); });
}

bool TIMAPGWLink::EnsureGWParentFolders(std::string_view imapName, bool& created) {
    std::string name(imapName);
    if (!name.empty() && name.back() == '/') name.pop_back();
    const std::string parent = ParentIMAPName(name);
    if (parent.empty() || parent == ".") return true;
    const std::string gwParent = GWFolderName(parent);
    if (SelectGWFolder(gwParent, true)) return true;
    if (!EnsureGWParentFolders(parent, created)) return false;
    if (!LoginGWLink() || !AddGWFolder(gwParent, GWTypeLetter("MAILFOLDERCLASS"), false))
        return false;
    created = true;
    return true;
}

bool TIMAPGWLink::CarryAncestorRights(const TMailboxInfo& ancestor) {
    // The mailbox root's entries are the whole group's, which the ACL
    // commands keep in step themselves.
    if (ancestor.General.IMAPName.empty() || ancestor.General.FolderPath.empty()) return true;
    std::vector<std::string> identifiers, rights;
    bool inherited = false;
    if (!GetACLEntries(ancestor.Specific.ACLFile, ACLFolderKeyOf(ancestor), &identifiers, "",
                       &inherited, &rights))
        return true;
    // No entry of its own (only the stand-in "anyone" without rights), or
    // rights that come from further up: the groupware is left as it is.
    const bool none =
        identifiers.size() == 1 && SameText(identifiers[0], "anyone") && rights[0].empty();
    if (none || identifiers.empty() || rights.empty() || rights[0].find('8') != std::string::npos)
        return true;
    std::vector<std::string> gwIdentifiers, gwRights;
    if (!GetGWFolderRightList(ancestor, gwIdentifiers, gwRights)) return false;
    const std::string& name = ancestor.General.IMAPName;
    for (std::size_t i = 0; i < identifiers.size(); ++i)
        if (!SetGWFolderRightWithRetry(name, identifiers[i],
                                       i < rights.size() ? rights[i] : std::string(), false))
            return false;
    for (std::size_t i = 0; i < gwIdentifiers.size(); ++i) {
        // Rights that come from further up are not the folder's to drop.
        if (i < gwRights.size() && gwRights[i].find('8') != std::string::npos) continue;
        bool listed = false;
        for (const std::string& id : identifiers)
            if (SameText(id, gwIdentifiers[i])) listed = true;
        if (!listed && !SetGWFolderRightWithRetry(name, gwIdentifiers[i], "", true)) return false;
    }
    return true;
}

bool TIMAPGWLink::ConvertToGWFolder(const TMailboxInfo& info, std::string_view value,
                                    TIMAPConnection& session) {
    const std::string& imapName = info.General.IMAPName;
    const std::string gwName = GWFolderName(imapName);
    if (SameText(gwName, "inbox") || imapName.empty()) return false;
    char type = 0;
    bool isDefault = false;
    if (!ParseGWFolderType(value, type, isDefault)) return false;
    // Only an own mail folder is turned into a folder of the own group.
    if (info.General.Kind != NoSharing || info.Specific.IsGroupwareFolder) return false;
    // Its directory goes with the conversion: a folder whose messages or
    // subfolders would go with it stays a mail folder.
    if (!IsEmptyMailFolder(info)) {
        LogGWLink("Folder " + imapName + " holds messages or folders and stays a mail folder");
        return false;
    }
    if (!LoginGWLink()) return false;
    bool created = false;
    if (!EnsureGWParentFolders(imapName, created)) return false;
    TMailboxInfo ancestor;
    std::string rest;
    if (!ResolveNearestMailbox(session, imapName, ancestor, false, false, true, rest)) return false;
    if (!CarryAncestorRights(ancestor)) LogGWLink("error when setting acl of parent gw folder");
    if (!AddGWFolder(gwName, type, isDefault)) return false;
    if (DeleteMailFolder(info.Specific.FolderDir, {}, false)) return true;
    DeleteGWFolder(gwName);
    return false;
}

bool TIMAPGWLink::SetGWFolderType(const TMailboxInfo& info, std::string_view value) {
    char type = 0;
    bool isDefault = false;
    if (!ParseGWFolderType(value, type, isDefault)) return false;
    const std::string gwName = GWFolderName(info.General.IMAPName);
    return WithRetry([&] {
        if (!LoginGWLink() || !SelectOnce(gwName, false)) return false;
        // A folder keeps the type it was made with.
        if (current_.FolderType != type) return false;
        if (isDefault && Call("SetDefaultFolder", current_.FolderSession) != "1") return false;
        SetCachedDefaultFolder(gwName, type, isDefault);
        return true;
    });
}

bool TIMAPGWLink::GetGWFolderType(const TMailboxInfo& info, std::string& value) {
    const std::string gwName = GWFolderName(info.General.IMAPName);
    if (!WithRetry([&] { return LoginGWLink() && SelectOnce(gwName, false); })) return false;
    return GWFolderTypeToName(current_.FolderType, current_.IsDefault, value);
}

bool TIMAPGWLink::DeleteFolderOnce(std::string_view gwName) {
    if (!LoginGWLink()) return false;
    if (Call("DeleteFolder", groupSession_, gwName) != "1") return false;
    // The folder and every folder below it are gone from the store.
    for (auto it = folderCache_.begin(); it != folderCache_.end();)
        it = IsGWNameAtOrBelow(it->first, gwName) ? folderCache_.erase(it) : std::next(it);
    for (auto it = itemListCache_.begin(); it != itemListCache_.end();)
        it = IsGWNameAtOrBelow(it->first, gwName) ? itemListCache_.erase(it) : std::next(it);
    return true;
}

bool TIMAPGWLink::DeleteGWFolder(std::string_view gwName) {
    if (gwName.empty() || gwName == ".") return false;
    return WithRetry([&] { return DeleteFolderOnce(gwName); });
}

bool TIMAPGWLink::DeleteGWFolderForMailbox(const TMailboxInfo& info) {
    return LoginGWLink() && DeleteGWFolder(GWFolderName(info.General.IMAPName));
}

bool TIMAPGWLink::RenameGWFolder(const TMailboxInfo& info, std::string_view newName) {
    const std::string oldGW = GWFolderName(info.General.IMAPName);
    const std::string newGW = GWFolderName(newName);
    if (oldGW == "." || newGW == "." || newName.empty()) return false;
    return WithRetry([&] {
        if (!LoginGWLink()) return false;
        if (Call("RenameFolder", groupSession_, oldGW, newGW) != "1") return false;
        for (auto it = folderCache_.begin(); it != folderCache_.end();)
            it = IsGWNameAtOrBelow(it->first, oldGW) ? folderCache_.erase(it) : std::next(it);
        for (auto it = itemListCache_.begin(); it != itemListCache_.end();)
            it = IsGWNameAtOrBelow(it->first, oldGW) ? itemListCache_.erase(it) : std::next(it);
        return true;
    });
}

bool TIMAPGWLink::SubscribeGWSharedFolder(std::string_view name, bool unsubscribe) {
    if (Trim(name).empty()) return false;
    const std::string shared = std::string(kSharedFolderPrefix) + std::string(name);
    return WithRetry([&] {
        if (!LoginGWLink()) return false;
        std::string reply = Call("DeleteFolder", groupSession_, shared);
        if (!unsubscribe) reply = Call("AddFolder", groupSession_, shared, "", "");
        ForgetGWFolderInfo(shared);
        return reply == "1";
    });
}

bool TIMAPGWLink::ConvertGWFolderToMailFolder(const TMailboxInfo& info,
                                              std::string_view folderPath) {
    std::error_code ec;
    const std::string dir = std::string(folderPath);
    if (dir.empty() || std::filesystem::exists(dir, ec) || ec) return false;
    TGWFolderItemArray items;
    std::uint32_t stamp = 0;
    if (!GetGWFolderItems(info, items, stamp)) return false;
    if (!EnsureFolder(dir)) return false;
    const std::string folder = dir.back() == '/' ? dir : dir + "/";
    for (const TGWFolderItem& item : items) {
        std::string fileName;
        GetIMAPMessageFileName(folder, false, 0, fileName, false);
        if (fileName.empty() || !ExportGWItemAsMessage(info, item.ID, fileName, false)) {
            DeleteMailFolder(folder);
            return false;
        }
    }
    if (!DeleteGWFolder(GWFolderName(info.General.IMAPName))) {
        DeleteMailFolder(folder);
        return false;
    }
    return true;
}

}  // namespace corvane
