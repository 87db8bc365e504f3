// Groupware sessions: the session object of a login with its opened groups
// and folders, the process-wide session table that finds it by id, the ids
// themselves, the rights record of an opened entry, and the per-session
// transaction queue's data.
//
// A login id is a session key: 32 lower-case hexadecimal digits drawn from
// the secure random source. An entry id (an opened group or folder) is the
// login id, "-" and a further key. Every lookup uses the part of an id
// before its first "-", so any entry id finds the session of its login.
//
// The table holds shared references: a lookup hands the caller a
// TGWSessionRef that keeps the object alive until the caller drops it, so
// expiry, logout or KillGWSession never free a session under a running
// call. A call works on its session through TGWSessionCall, which also
// holds the session's lock for the whole call: the calls of one session run
// one after another.
//
// Locks, outermost first: a session's Lock, tlStandard (the table, the
// counters), the database gate. tlStandard is held only while the table is
// searched or changed, never while a call works with an object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/SessionRegistry.h"
#include "groupware/database/GWDatabase.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountRecord.h"

namespace corvane {

struct THoliday;

// ---------------------------------------------------------------------------
// Rights

// Stored rights values of folder-rights rows and default rights.
enum class TFriendRights : std::uint8_t {
    frRead,
    frReadWriteModifyDelete,
    frAdmin,
    frReadWrite,
    frReadWriteModify,
    frNone
};

// The flags of a TGroupRights, by index.
enum TGroupRightFlag : std::uint8_t {
    grOwner = 0,         // full access, mask bit 0x01
    grAdd = 1,           // add items, 0x02
    grDelete = 2,        // delete items, 0x08
    grModify = 3,        // modify items, 0x10
    grList = 4,          // list the folder, 0x20
    grRead = 5,          // read items, 0x40
    grCreateFolder = 6,  // create and rename folders, 0x80
    grDeleteFolder = 7,  // delete folders, 0x100
    grUnused = 8,        // never set from a mask
    grManage = 9         // rights, default folder, private items of others, 0x04
};

// The rights of an opened group or folder: ten flags and the mask they came
// from (bit 31 marks a mask).
struct TGroupRights {
    bool Flags[10] = {};
    std::uint32_t Mask = 0x80000000u;

    bool Has(TGroupRightFlag flag) const noexcept { return Flags[flag]; }
};

// All flags off, Mask 0x80000000.
void ClearGroupRights(TGroupRights& rights);
// ClearGroupRights, then Mask := FriendRightsToMask(Value) with bit 0 added
// when Owner, and every flag from its bit. An owner (or the super user)
// passes 0x800001FF with Owner, which sets every flag but grUnused.
void SetGroupRights(TGroupRights& rights, std::uint32_t value, bool owner);

// ---------------------------------------------------------------------------
// Entries of a session

enum TGroupType : std::uint8_t { gtDefault, gtAll, gtFolder };

// One folder joined into a folder session: its id, its group and the id of
// the folder's own entry.
struct TVirtualFolder {
    std::string FolderID;
    std::string GroupID;
    std::string EntryID;
};
using TVirtualFolders = std::vector<TVirtualFolder>;

// An opened group or folder of a session.
struct TGroupSession {
    std::string EntrySessionID;  // the entry id
    std::string GroupID;         // FDRGRP_ID of its folders, or the address it was opened by
    std::string ReminderEmail;   // GrpReminderEmail
    TGroupRights Rights;
    TGroupType GroupType = gtDefault;
    std::string VirtualFolderID;  // folder-id prefix of this owner in folder lists
    std::string FolderID;         // the folder of a folder session
    bool PublicGroup = false;
    bool Subscribed = false;
    std::int32_t ParentIndex = 0;  // the entry a folder session was opened from
    std::string GroupOwnerID;
    std::string AttachmentRoot;  // cached attachment folder of the group
    std::string FolderType;      // FdrType, at most 31 characters
    std::string FolderParams;    // FdrParam (a group entry: the group's parameters)
    std::uint32_t FolderCreated = 0;
    bool FolderDefault = false;
    bool Joined = false;
    TVirtualFolders VirtualFolders;
    std::string ResolvedItemID;
    std::string ResolvedSessionID;
    bool FileFolder = false;
    std::string OwnItemID;
    bool OwnItemResult = false;
};

// ---------------------------------------------------------------------------
// The transaction queue

enum TTransactionStoreType : std::uint8_t { tstSQL, tstNotification, tstLDAP, tstReminder };

// One queued piece of work: its text and its kind.
struct TTransactionEntry {
    std::string Text;
    TTransactionStoreType Kind = tstSQL;
};

// A session's queue of work and its nesting count (0: no transaction).
// GWTransactions.h runs it; everything here is guarded by the session's
// Lock.
class TTransactionStore {
  public:
    std::vector<TTransactionEntry> Queue;
    std::int32_t Depth = 0;
    // Set when a run of this store failed (rolled back); cleared when an
    // outermost level begins.
    bool Failed = false;
    // The transaction levels that hold the session's Lock (GWTransactions).
    std::int32_t LockHolds = 0;

    // Depth + 1 (a new outermost level clears Failed).
    void BeginLevel();
    // Force: Depth := 0; otherwise Depth - 1 when above 0.
    void EndLevel(bool force);

    // Appends SQL as a tstSQL entry.
    void AddSQL(std::string_view sql);
    // Appends "service;path;action;kind;info" (path and info
    // percent-encoded, the numbers in decimal) as a tstNotification entry.
    void AddNotification(std::uint8_t service, std::string_view path, std::uint8_t action,
                         std::uint8_t kind, std::string_view info);
    // Appends "contactID;name;flag" (name percent-encoded) as tstLDAP.
    void AddLDAPSync(std::int32_t contactID, std::string_view name, std::uint8_t flag);
    // Appends the four values percent-encoded and joined by ";" as
    // tstReminder.
    void AddReminder(std::string_view groupID, std::string_view eventID,
                     std::string_view reminderEmail, std::string_view ownerID);
};

// ---------------------------------------------------------------------------
// The session object

class TGWSessionObject : public TObject {
  public:
    TGWSessionObject();
    ~TGWSessionObject() override;
    TGWSessionObject(const TGWSessionObject&) = delete;
    TGWSessionObject& operator=(const TGWSessionObject&) = delete;

    std::string SessionID;           // the login id, the table key
    std::int32_t SessionNumber = 0;  // the session counter at login
    std::string OwnerID;             // OWN_ID of the account's owner row
    TUserSetting Account;            // copy of the logged-in account
    std::string Email;               // the logged-in address, lower case
    std::int32_t ThreadNumber = 0;   // the thread that logged in
    std::vector<TGroupSession> GroupSessions;
    bool GroupwareAccess = false;
    bool Anonymous = false;
    std::vector<const THoliday*> Holidays;  // not owned
    std::int32_t LastError = 0;
    bool Administrator = false;
    bool SuperUser = false;
    bool DefaultFoldersChecked = false;
    // Set by every lookup (under tlStandard); read from any thread.
    std::atomic<TDateTime> LastAccess{0.0};
    TDateTime Expiration = 1.0 / 6.0;  // days; 4 hours at login
    TDateTime LoginTime = 0;
    std::string ClientInfo;
    // The database error of this session's last failed statement
    // (TGWSessionCall directs the database layer's errors here).
    std::string DBError;

    TTransactionStore Transactions;
    // Re-entrant; serialises the calls of the session and guards its queue.
    std::recursive_mutex Lock;
    // "name=size" lines of attachment files locked through WebDAV.
    TStringList LockedFiles;

    // A number that no other living session object has.
    std::uint32_t ObjectNumber() const noexcept { return objectNumber_; }

  private:
    std::uint32_t objectNumber_;
};

using TGWSessionRef = std::shared_ptr<TGWSessionObject>;

// Whether Index names one of Session's entries.
inline bool IsValidEntryIndex(const TGWSessionObject& session, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < session.GroupSessions.size();
}

// ---------------------------------------------------------------------------
// Ids

// A new session key: 32 lower-case hexadecimal digits of 128 random bits.
// Raises ESecureRandomError when the random source fails.
std::string NewSessionKey();
// A new login challenge, formed like a session key.
std::string NewChallenge();
// The part of ID before its first "-" (all of it without one), trimmed:
// the table key of the session the id belongs to.
std::string SessionKeyOf(std::string_view id);

// ---------------------------------------------------------------------------
// The session table

// Creates the table (once; later calls only change the limits). IdleTimeout:
// seconds a session may go without a lookup (0: never expires); MaxSessions:
// the most sessions kept, the least recently used going first (0: no
// limit). Without a table no session can be found or added.
void CreateGWSessionTable(std::int32_t idleTimeout, std::int32_t maxSessions);
// Removes every session and the table; sessions still in use live on until
// their last reference goes.
void FreeGWSessionTable();
bool GWSessionTableExists();
// The table's idle timeout in seconds (0 without a table).
std::int32_t GWSessionIdleTimeout();
// The number of sessions in the table.
std::int32_t GWSessionCount();

// Adds a logged-in session under its SessionID: gives it the next value of
// the session counter as SessionNumber and raises the counter, under
// tlStandard. The session is stamped as used now. False without a table or
// with an empty SessionID.
bool AddGWSessionObject(const TGWSessionRef& session);
// Takes the session with SessionID out of the table (the logout); false when
// there is none. Callers still holding it keep it alive.
bool RemoveGWSessionObject(std::string_view sessionID);
// The session of ID (SessionKeyOf), or nullptr. A found session is stamped
// as used now: LastAccess := now, and its idle time restarts. Never raises.
TGWSessionRef GetGWSessionObject(std::string_view id);
// Session := GetGWSessionObject(ID), Index := 0. True when Session exists
// and one of its entries has exactly ID as EntrySessionID (its index in
// Index). When Session exists and no entry matches: false, Index 0 and
// Session's LastError 6. Without a session: false and Session nullptr.
bool FindGroupSession(std::string_view id, TGWSessionRef& session, std::int32_t& index);
// Removes and drops every session that has gone unused for longer than the
// idle timeout, judged AheadSeconds from now (the service's timer passes
// 0). Returns how many went. Never raises.
std::int32_t ExpireGWSessions(std::int32_t aheadSeconds = 0);

// Sets the expiry stamp (Unix seconds) of the session of ID: the table
// frees it once the stamp is older than the idle timeout. The next lookup
// stamps it anew. False when there is no such session.
bool SetGWSessionExpiryStamp(std::string_view id, std::int32_t unixSeconds);

// One session of the table as the session administration lists it.
struct TGWSessionListing {
    TGWSessionRef Session;
    // The Unix seconds at which the table frees the session unless it is
    // used before (0 when sessions never expire).
    std::int64_t Expires = 0;
};
// Every session of the table in the table's order, taken under tlStandard.
std::vector<TGWSessionListing> ListGWSessions();

// With Clear, Records becomes empty. Otherwise Records gets one record per
// session: Id the session's ObjectNumber, ssActive, Handle its
// SessionNumber, service stCalendar, Start its LoginTime, IsServer set, IP
// its ClientInfo (31 characters) and Info its Email (63 characters), the
// rest 0. Never raises.
void GetGWSessionRecords(bool clear, TSessionArray& records);
// Removes the first session whose SessionNumber is Number from the table;
// false when there is none. Never raises.
bool KillGWSession(std::int32_t number);

// True unless Address is a user account for which the per-service policy
// refuses the groupware service (catGW, for the address's domain).
bool IsGroupwareAllowed(std::string_view address);

// ---------------------------------------------------------------------------
// A call on a session

// The session of one call, held for the call's whole run: looks it up (the
// lookup stamps it), keeps a reference, enters its Lock and directs the
// database layer's errors of this thread into its DBError. Everything is
// given back when the object goes. Test with operator bool: false when the
// id names no session.
class TGWSessionCall {
  public:
    explicit TGWSessionCall(std::string_view id);
    // The session Ref, already found; nullptr gives an empty call.
    explicit TGWSessionCall(TGWSessionRef session);
    ~TGWSessionCall();
    TGWSessionCall(const TGWSessionCall&) = delete;
    TGWSessionCall& operator=(const TGWSessionCall&) = delete;

    explicit operator bool() const noexcept { return session_ != nullptr; }
    TGWSessionObject* operator->() const noexcept { return session_.get(); }
    TGWSessionObject& operator*() const noexcept { return *session_; }
    TGWSessionObject* Get() const noexcept { return session_.get(); }
    const TGWSessionRef& Ref() const noexcept { return session_; }

    // The index of the entry whose id is exactly ID; -1 (and LastError 6)
    // when there is none.
    std::int32_t FindEntry(std::string_view id) const;

  private:
    void Enter();

    TGWSessionRef session_;
    std::unique_lock<std::recursive_mutex> lock_;
    std::optional<TGWErrorScope> errors_;
};

// ---------------------------------------------------------------------------
// Group address book synchronisation

// One member of the group contacts synchronisation.
struct TGroupUserSync {
    std::string Member;  // the address, or the name of a bracketed group
    std::string Text1;
    std::string Text2;  // at most 255 characters
    std::string Text3;  // at most 255 characters
    std::string Text4;
    bool Found = false;
    bool IsGroup = false;
};

}  // namespace corvane
