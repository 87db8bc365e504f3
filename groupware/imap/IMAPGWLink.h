// The link of an IMAP session in groupware mode to the groupware store.
//
// A client that switches its IMAP session to groupware mode sees the
// user's groupware folders (events, tasks, notes, journal, contacts,
// files) as IMAP folders beside the mail folders. TIMAPGWLink is that
// session's link: it logs in to the store with the session's own
// credentials, turns IMAP folder names into groupware folder names,
// selects folders and caches their state, lists the folders for LIST,
// answers the ACL questions, shows every item as a small MIME message and
// tells the IMAP side when a folder changed.
//
// Every store operation is a groupware call sent to the groupware service
// over its local pipe (one connection held per link); "1" is success for the calls that answer with
// a flag, "-1" and '' are the store's failures for list calls. A link belongs to one session thread
// and takes no locks.
//
// The mail layer's folder model reaches the link through its seams
// (mail/imap/GWFolderSeams.h, filled by InstallIMAPGWLinkHooks); the IMAP
// service calls the other operations directly. All operations answer
// false on any failure unless said otherwise; out-values are only
// written on success.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/FolderTree.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/imap/MailboxInfo.h"

namespace corvane {

class TPipeClient;

// The log lines of the link start with this.
inline constexpr std::string_view kGWLinkLogPrefix = "IMAPGW: ";
// How long a confirmed store session is trusted without asking again, in
// seconds (0.0007 of a day), and how long a folder's change stamp is kept.
inline constexpr double kGWSessionCheckSeconds = 60.48;
inline constexpr double kGWStampCacheSeconds = 1.0;
// The mailer line of every item message.
inline constexpr std::string_view kGWItemMailer = "Zurovo Vudazez Uvazezedo 3.1.7-0610270";

// The cached state of one groupware folder as the link selected it (the
// store has its own TGWFolderInfo of a folder row).
struct TGWLinkFolderInfo {
    std::string FolderSession;
    std::string Rights;  // IMAP rights letters
    char FolderType = 0;
    bool IsDefault = false;
    std::uint8_t Shared = 0;
};

// A folder's item list as read at a change stamp.
struct TGWFolderItemList {
    std::shared_ptr<const TGWFolderItemArray> Items;
    std::uint32_t Stamp = 0;
};

// A folder session's change stamp and when (Unix seconds) it was read.
struct TGWFolderChangeItem {
    std::uint32_t Stamp = 0;
    std::uint32_t CheckTime = 0;
};

// The parameters of one item message.
struct TIMAPFileParams {
    std::string ContentType;       // the item part's MIME type
    std::string Date;              // RFC 822 date of now
    std::string Subject;           // the file name, else the item id
    std::string From;              // the account's address
    std::string Boundary;          // "--=" + item id
    std::string MessageID;         // the item id
    std::string Method;            // "PUBLISH" for typed folders
    std::string Charset;           // "utf-8" for typed folders
    std::string FileName;          // file folders only
    std::string TransferEncoding;  // "base64" for files, else "quoted-printable"
    std::string Text;              // the first part's text (empty)
    std::uint32_t Size = 0;        // the item's size before encoding, or 0
    // What was written: the item part's encoded body (its bytes up to the
    // line end before the closing boundary) and its line count, and the
    // first part's body. BODYSTRUCTURE reports these.
    std::uint64_t EncodedSize = 0;
    std::uint64_t EncodedLines = 0;
    std::uint64_t TextSize = 0;
    std::uint64_t TextLines = 0;
};

// The type letter of a folder-type constant of the store's settings
// ("EVENTCLASSEVENT" ...); '\0' when it has none.
char GWTypeLetter(std::string_view constant);
// Whether a store reply is the empty or "-1" answer of a failed call.
bool IsGWStoreFailure(std::string_view reply);
// The MIME type of an item part in a folder of that type letter; false
// for types without one (their folders show no item messages).
bool GWFolderTypeToContentType(char folderType, std::string& contentType);
// Whether an item of class ItemClass belongs in a folder of FolderType
// (contacts also list distribution lists).
bool ItemMatchesFolderType(char folderType, std::string_view itemClass);
// The parameters of the message of item ID in a folder of FolderType
// from the account User; false for a type without MIME type.
bool FillGWItemParams(char folderType, std::string_view user, std::string_view id,
                      std::string_view fileName, std::uint32_t size, TIMAPFileParams& params);
// The message header (lines joined by CR LF, no line end after the last).
std::string BuildGWItemHeader(const TIMAPFileParams& params);
// The encoded body of the item part (base64 in lines of 54, or
// quoted-printable with the line breaks kept); fills the Encoded* fields
// of Params from the bytes.
std::string EncodeGWItemPart(std::string_view data, TIMAPFileParams& params);
// The whole message of an item, Data its content (EncodeGWItemPart is
// applied, so Params afterwards describe what was written).
std::string BuildGWItemMessage(std::string_view data, TIMAPFileParams& params);
// The IMAP BODYSTRUCTURE of the message as BuildGWItemMessage wrote it.
std::string BuildGWItemBodyStructure(const TIMAPFileParams& params);

// Reads a folder-type annotation value (the folder-type entry's value) ("event", "journal", "task",
// "note", "contact", each optionally followed by ".default"; blanks and
// letter case do not matter): the type letter and whether the folder is
// the default folder of its type. False for any other word.
bool ParseGWFolderType(std::string_view value, char& folderType, bool& isDefault);
// The annotation value of a folder of that type letter (".default"
// added with AddDefault); false for a type without a word.
bool GWFolderTypeToName(char folderType, bool addDefault, std::string& value);

class TIMAPGWLink : public TGWLinkHandle {
  public:
    // A groupware call: the function name and four arguments in, the reply
    // out; false when the service did not answer.
    using TCaller =
        std::function<bool(std::string& reply, std::string_view function, std::string_view a1,
                           std::string_view a2, std::string_view a3, std::string_view a4)>;

    // User and Password: the IMAP session's login address and password.
    TIMAPGWLink(std::string user, std::string password);
    // Logs the store session out.
    ~TIMAPGWLink() override;
    TIMAPGWLink(const TIMAPGWLink&) = delete;
    TIMAPGWLink& operator=(const TIMAPGWLink&) = delete;

    // The transport of the calls (PipeCallCalendar unless replaced) and
    // the clock in Unix seconds (the system clock unless replaced).
    TCaller Caller;
    std::function<double()> Clock;

    // --- session -------------------------------------------------------
    // True when logged in (a refused login is not tried again within the
    // session-check interval).
    bool LoginGWLink();
    // True only when the store session had expired and a new login
    // succeeded: the caller may try once more.
    bool CheckGWSession();
    // Writes "IMAPGW: " + Text to the IMAP log; always true.
    bool LogGWLink(std::string_view text);

    // --- names, selection, description ---------------------------------
    // The groupware folder name of an IMAP folder name ("." the root).
    static std::string GWFolderName(std::string_view imapName);
    bool SelectGWFolder(std::string_view gwName, bool acceptMail);
    bool IsGWFolder(std::string_view imapName, bool acceptMail);
    bool GetGWMailboxInfo(TIMAPConnection& session, std::string_view imapName, TMailboxInfo& info,
                          bool acceptMail);
    void ClearGWFolderCache();
    void ForgetGWFolderInfo(std::string_view gwName);

    // --- listing and rights --------------------------------------------
    bool ListGWFolders(const TListNameMatcher& matches, TNameList& names, TNameList& attributes);
    bool GetGWFolderRightList(const TMailboxInfo& info, std::vector<std::string>& identifiers,
                              std::vector<std::string>& rights);
    bool GetGWGroupAccessRights(const TMailboxInfo& info, std::string& rights);
    // By description and by IMAP folder name, without the retry; and by
    // folder name with it.
    bool SetGWFolderRight(const TMailboxInfo& info, std::string_view identifier,
                          std::string_view rights, bool remove);
    bool SetGWFolderRight(std::string_view imapName, std::string_view identifier,
                          std::string_view rights, bool remove);
    bool SetGWFolderRightWithRetry(std::string_view imapName, std::string_view identifier,
                                   std::string_view rights, bool remove);

    // --- items as messages ---------------------------------------------
    // The item's text, or a file item's content and file name.
    bool GetGWItemData(const TMailboxInfo& info, std::string_view id, std::string& data,
                       std::string& name);
    bool GetGWFileItem(std::string_view id, std::string& content, std::string& title);
    // The path of a file item's attached file in the current folder.
    bool GetGWFileItemPath(std::string_view id, std::string& path, std::string& title);
    // The parameters of the item's message for the folder Info.
    bool FillGWItemParams(const TMailboxInfo& info, std::string_view id, std::string_view fileName,
                          std::uint32_t size, TIMAPFileParams& params) const;
    // Writes the item's message to FileName, or (MakeTempName) to a new
    // file of the service's private temporary folder whose name FileName
    // receives (removed again when writing fails); Params (when given)
    // describe what was written. A file item's file is encoded block by
    // block, never held whole.
    bool ExportGWItemAsMessage(const TMailboxInfo& info, std::string_view id, std::string& fileName,
                               bool makeTempName, TIMAPFileParams* params = nullptr);
    // The item's message as text with its parameters.
    bool GetGWItemMessage(const TMailboxInfo& info, std::string_view id, std::string& message,
                          TIMAPFileParams& params);

    // --- change tracking -----------------------------------------------
    std::uint32_t GetGWFolderStamp();
    std::uint32_t GetGWFolderStampForMailbox(const TMailboxInfo& info);
    bool GetGWFolderItems(const TMailboxInfo& info, TGWFolderItemArray& items,
                          std::uint32_t& stamp);
    // The shared list itself (no copy), for callers that only read it.
    bool GetGWFolderItemList(const TMailboxInfo& info,
                             std::shared_ptr<const TGWFolderItemArray>& items,
                             std::uint32_t& stamp);
    void ForgetGWFolderStamp(std::string_view folderSession);

    // --- importing messages into groupware folders ----------------------
    // APPEND and COPY from a mail folder: adds the item that the message
    // file carries to the groupware folder Info (a file folder takes the
    // first attachment that is no TNEF wrapper, the others the first part
    // of the folder's MIME type); ID receives the new item's id.
    bool ImportMessageToGWFolder(std::string_view messageFile, const TMailboxInfo& info,
                                 std::string& id);
    // Adds the item Data (Name: a file item's file name) to the groupware
    // folder Info, keeping the object's UID and updating the item of the
    // same UID instead of adding one.
    bool AddGWItem(std::string_view data, const TMailboxInfo& info, std::string& id,
                   std::string_view name);
    // Adds a file item of Data named Name to the groupware folder GWFolder.
    // A file that the store did not take leaves no item behind.
    bool AddGWFileItem(std::string_view data, std::string_view name, std::string_view gwFolder,
                       std::string& id);
    // COPY between groupware folders of one type: the item ID of Source
    // added to Target, NewID its id there.
    bool CopyGWItem(const TMailboxInfo& source, std::string_view id, const TMailboxInfo& target,
                    std::string& newID);
    // Deletes the item ID of the groupware folder Info (a message marked
    // \Deleted and expunged).
    bool DeleteGWItemForMessage(std::string_view id, const TMailboxInfo& info);

    // --- folder management ------------------------------------------------
    // Adds the groupware folder GWName of the type letter FolderType, made
    // the default folder of its type with IsDefault, and selects it.
    bool AddGWFolder(std::string_view gwName, char folderType, bool isDefault);
    // Adds the missing groupware ancestors of the IMAP folder IMAPName as
    // mail-type folders, the upper ones first; Created tells whether one
    // was added.
    bool EnsureGWParentFolders(std::string_view imapName, bool& created);
    // SETMETADATA of a folder type on the mail folder Info: the folder
    // becomes a groupware folder of the type of Value, its nearest IMAP
    // ancestor's access list carried over to the groupware. Refused for
    // INBOX and for a folder that holds messages or subfolders (they would
    // be lost with its directory); a failing step leaves no new folder.
    bool ConvertToGWFolder(const TMailboxInfo& info, std::string_view value,
                           TIMAPConnection& session);
    // SETMETADATA on the groupware folder Info: Value must name its type;
    // ".default" makes it the default folder of the type.
    bool SetGWFolderType(const TMailboxInfo& info, std::string_view value);
    // GETMETADATA: the folder-type value of the groupware folder Info.
    bool GetGWFolderType(const TMailboxInfo& info, std::string& value);
    // DELETE of the groupware folder GWName, or of the folder Info.
    bool DeleteGWFolder(std::string_view gwName);
    bool DeleteGWFolderForMailbox(const TMailboxInfo& info);
    // RENAME of the groupware folder Info to the IMAP name NewName.
    bool RenameGWFolder(const TMailboxInfo& info, std::string_view newName);
    // SUBSCRIBE (Unsubscribe false) of another owner's shared folders
    // (Name without the shared prefix): the group's entry for them is made
    // afresh; UNSUBSCRIBE removes it.
    bool SubscribeGWSharedFolder(std::string_view name, bool unsubscribe);
    // Writes the items of the groupware folder Info as messages into the
    // new mail folder FolderPath (a directory that must not exist) and
    // deletes the groupware folder; nothing is left of the mail folder when
    // a step fails.
    bool ConvertGWFolderToMailFolder(const TMailboxInfo& info, std::string_view folderPath);

    // --- state (read by the IMAP side and by tests) ---------------------
    const std::string& User() const { return user_; }
    const std::string& SessionID() const { return sessionID_; }
    const std::string& GroupSession() const { return groupSession_; }
    const std::string& FolderSession() const { return current_.FolderSession; }
    const TGWLinkFolderInfo& Current() const { return current_; }

  private:
    // Sends a call; '' when the service did not answer.
    std::string Call(std::string_view function, std::string_view a1 = {}, std::string_view a2 = {},
                     std::string_view a3 = {}, std::string_view a4 = {});
    // Runs Op once and, when it fails and the session check asks for it,
    // exactly once more.
    bool WithRetry(const std::function<bool()>& op);
    double Now() const;

    bool SelectOnce(std::string_view gwName, bool acceptMail);
    bool ListOnce(const TListNameMatcher& matches, TNameList& names, TNameList& attributes);
    bool RightListOnce(const TMailboxInfo& info, std::vector<std::string>& identifiers,
                       std::vector<std::string>& rights);
    bool GroupRightsOnce(const TMailboxInfo& info, std::string& rights);
    bool SetRightByGWName(const std::string& gwName, std::string_view identifier,
                          std::string_view rights, bool remove);
    bool ItemDataOnce(const TMailboxInfo& info, std::string_view id, std::string& data,
                      std::string& name);
    bool ItemsOnce(const TMailboxInfo& info, std::shared_ptr<const TGWFolderItemArray>& items,
                   std::uint32_t& stamp);
    bool AddItemOnce(std::string_view data, const TMailboxInfo& info, std::string& id,
                     std::string_view name);
    bool DeleteItemOnce(std::string_view id, const TMailboxInfo& info);
    bool AddFolderOnce(std::string_view gwName, char folderType, bool isDefault);
    bool DeleteFolderOnce(std::string_view gwName);
    // Updates the cached default flags after FolderName (of FolderType)
    // became (IsDefault) or stopped being the default folder of its type.
    void SetCachedDefaultFolder(std::string_view folderName, char folderType, bool isDefault);
    // Carries the IMAP access list of Ancestor to its groupware folder.
    bool CarryAncestorRights(const TMailboxInfo& ancestor);

    std::string sessionID_;
    std::string groupSession_;
    TGWLinkFolderInfo current_;
    double lastCheck_ = 0;
    double lastFailedLogin_ = 0;  // when the store last refused the login
    // The last GetGWFolderStamp could not read the stamp from the store.
    bool stampFailed_ = false;
    std::map<std::string, TGWLinkFolderInfo, std::less<>> folderCache_;
    std::map<std::string, TGWFolderItemList, std::less<>> itemListCache_;
    std::map<std::string, TGWFolderChangeItem, std::less<>> stampCache_;
    std::string user_;
    std::string password_;
    std::unique_ptr<TPipeClient> pipe_;  // the held connection to the service
};

// Fills the folder model's groupware seams with the link's operations.
void InstallIMAPGWLinkHooks();

}  // namespace corvane
