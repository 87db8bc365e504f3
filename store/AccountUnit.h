// The account store: the accounts of each domain, read and written by
// record number, found by address, name or alias, and enumerated.
//
// The storage mode is C_System_Storage_Accounts_StorageMode: 0 and 1 keep
// a domain's accounts in config/<domain>/users.cfg, 2 in the SQL user table
// (through the routines of AccountStoreDatabase()); any other value makes
// every operation here return its not-found value.
//
// users.cfg holds TUserSetting records (2,848 bytes each) one after the
// other, no header, each scrambled with ScrambleBuffer from offset 0. The
// record count is the file size divided by 2,848; trailing bytes of a
// partial record are never read. A file whose size is not a whole number
// of records is reported (log line and AccountFileDamageHook) when an
// enumeration or a writer meets it. When its whole records are all sound
// accounts the tail is what an interrupted append left, and the next write
// drops it; otherwise the records are out of place and no writer changes
// the file (WriteAccountFile, which replaces it whole, excepted) until it
// is repaired. A user record's password is coded in the
// file (PasswordUnit.h) and plain in memory; other kinds are stored as
// they are. A missing or unreadable file is an empty domain.
//
// Readers take no lock. Writers hold the writers' lock (TAccountFileLock:
// tlStandard and a lock file between processes). A new record is appended
// whole (the file size passes a record boundary only once the record is
// all there); a changed record is written in place, through a journal
// beside the file (users.cfg.journal, synced first and finished by the
// next writer after a crash). A removal of few records (at most an eighth
// of the file) is done in place when no reader has the file open: each
// hole below the new end takes a kept record from past it, as stored, and
// the file is cut to the new end, so the order of the records changes;
// readers hold a shared lock on a byte of the file past any record while
// they read, the removal takes it alone (new readers wait for the moves),
// and the moves go through a journal beside the file (users.cfg.move,
// synced first and finished by the next writer or reader after a crash).
// Any other removal, and one that finds a reader, replaces users.cfg
// atomically, which a reader of the old file never notices. So a reader
// never sees no file, a record is never left half written, and a reader
// meets every account once. Every write adds one to a change counter kept
// in users.cfg.lock.
//
// Lookups by alias and by mailbox, and the list of groups, are answered
// from an in-memory index of each users.cfg (about 16 to 32 bytes per
// alias and per user, see AccountIndexBytes), which this process's writers
// keep true and which is built again when the file's identity, size,
// times or change counter show that another process changed it.
// Enumerations read the records in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DataModel.h"
#include "platform/rtl/Hook.h"
#include "store/AccountRecord.h"
#include "store/DomainUnit.h"

namespace corvane {

class TAccountFileReader;
class TInterProcessLock;

// ---------------------------------------------------------------------------
// The writers' lock

// The lock under which a domain's users.cfg changes: tlStandard and, between
// processes, an exclusive lock on users.cfg.lock beside the file (made with
// its folder when missing; a writer that holds it is waited for, at most
// 30 seconds, and then the log says that the domain's accounts are not
// changed and why). Re-entrant in the
// thread that holds it, so a caller can hold it around a lookup and the
// write that acts on the record it found, and the store's own writers take
// it again inside. A record number found before the lock may be stale by
// the time the lock is held: every change by number is checked or looked
// up again under it.
class TAccountFileLock {
  public:
    // ForNumbers: the lock of a caller that acts on record numbers, which
    // only file storage moves; in SQL storage (where a number is a row's
    // U_ID) it holds tlStandard alone and makes no lock file.
    explicit TAccountFileLock(std::string_view domain, bool forNumbers = false);
    ~TAccountFileLock();
    TAccountFileLock(const TAccountFileLock&) = delete;
    TAccountFileLock& operator=(const TAccountFileLock&) = delete;
    // False when Domain cannot be a folder name or the lock between
    // processes could not be had in time (nothing may then be written).
    bool Locked() const;
    // The open lock file while the lock between processes is held (the
    // store keeps the file's change counter in it); -1 otherwise.
    int Handle() const;

  private:
    bool standard_ = false;
    bool standardOnly_ = false;
    std::unique_ptr<TInterProcessLock> processes_;
};

// ---------------------------------------------------------------------------
// Enumeration state

// The state of one enumeration of a domain's accounts, owned by the caller
// (FindFirstAccount, FindNextAccount, FindCloseAccount). Move-only: it owns
// the open users.cfg.
struct TUserInfo {
    TUserSetting Setting;  // the record last delivered
    bool Open = false;     // users.cfg is open, or the SQL query active
    std::unique_ptr<TAccountFileReader> FileHandle;
    std::int32_t RecordNo = -1;    // number of the record last delivered
    std::int32_t RecordCount = 0;  // records in the file when it was opened
    void* Query = nullptr;         // the SQL query, owned by the SQL routines
    DomainString Domain;           // the domain enumerated
    bool UsesSQL = false;
    // SQL storage reads only U_Domain, U_ID, U_Alias, U_Name, U_Type,
    // U_AllowRemote, U_Admin and U_DomainAdmin.
    bool BriefColumns = false;
    ShortString<255> Filter;     // such as "U_Type = 0"; '' = none
    std::int32_t Delivered = 0;  // records delivered so far
    std::int32_t Limit = 0;      // most records to deliver, 0 = no limit

    TUserInfo();
    ~TUserInfo();
    TUserInfo(TUserInfo&&) noexcept;
    TUserInfo& operator=(TUserInfo&&) noexcept;
    TUserInfo(const TUserInfo&) = delete;
    TUserInfo& operator=(const TUserInfo&) = delete;

    // Closes the file (without calling the SQL routines) and resets every
    // field.
    void Clear();
};

// ---------------------------------------------------------------------------
// Hooks

// The record filter of enumerations: true when the current record of Info
// passes Info.Filter. Installed, only while unset, by the configuration
// layer's hook installer (and, in a process without it, by the first
// filtered enumeration of the configuration-variable interface);
// while unset, every record is delivered. It is asked for every record in
// file and SQL storage alike; the SQL routines never see the filter text
// (Info.Filter is empty while they run).
using TAccountFilterHook = THook<bool(const TUserInfo& info)>;
TAccountFilterHook& AccountFilterHook();

// Told, besides a log line, when a users.cfg whose size is not a whole
// number of records is met (once per file and size in a process): Text
// names the file and says that nothing is written to it until it is
// repaired. The administration program shows it to its user.
using TAccountFileDamageHook = THookList<void(std::string_view text)>;
TAccountFileDamageHook& AccountFileDamageHook();

// Told of each step of a removal in place as it is passed: 1 the journal
// is on disk, 2 the first record is moved, 3 every record is moved and the
// file synced, 4 the file is cut (the journal still there). For tests that
// stop a removal there as a crash would; unset otherwise.
using TAccountMoveStepHook = THook<void(int step)>;
TAccountMoveStepHook& AccountMoveStepHook();

// What every alias list a selection of accounts takes meets, so that a store
// may leave the others unread: the list begins with Prefix (ignoring case;
// empty for any), and, when FirstAliasMasks is not empty, its first alias
// (the list up to its first ';') matches one of those masks without regard
// to case ('*' any run of bytes, '?' one byte).
struct TAliasListNarrowing {
    std::string Prefix;
    std::vector<std::string> FirstAliasMasks;
};

// The SQL routines of the account store (installed by the database routine
// table). Each is called inside the database-access gate once the database
// layer is started (EnsureDatabaseLoaded); while one is unset, or the layer
// cannot start, the operation returns its not-found value. An exception
// counts as a failure.
struct TAccountStoreDatabase {
    // The row whose aliases match the mailbox of Address (mailbox@domain),
    // password decoded.
    THook<bool(std::string_view address, TUserSetting& setting)> FindAccount;
    THook<bool(std::string_view name, TUserSetting& setting, std::string& domain)>
        FindAccountByName;
    // Rows of the domain (of all domains for '').
    THook<std::int32_t(std::string_view domain)> GetAccountCount;
    THook<std::int32_t(std::string_view domain, TUserSetting& setting, std::int32_t recordNo)>
        LoadAccountRecord;
    // The row U_ID = RecordNo into Setting, password decoded; false when
    // there is none. Counts nothing.
    THook<bool(std::string_view domain, TUserSetting& setting, std::int32_t recordNo)>
        ReadAccountRecord;
    THook<std::int32_t(std::string_view domain, TUserSetting& setting, std::int32_t index)>
        GetAccountByIndex;
    // U_ID of the account with the alias, -1 when none.
    THook<std::int32_t(std::string_view domain, std::string_view alias)> FindAccountID;
    // Kind -1 for all kinds; Skip rows are passed over.
    THook<bool(std::string_view domain, TUserInfo& info, std::int32_t kind, std::int32_t skip)>
        FindFirstAccount;
    // False when a row was delivered into Info.Setting, true at the end.
    THook<bool(TUserInfo& info)> FindNextAccount;
    THook<void(TUserInfo& info)> FindCloseAccount;
    THook<bool(std::string_view domain, std::string_view alias, bool checkCluster)> IsAliasFree;
    // Whether another user has Mailbox and Password; the account itself (a
    // row of Domain sharing an alias with Aliases) does not count; with
    // SameDomainOnly only rows of Domain count.
    THook<bool(std::string_view mailbox, std::string_view password, std::string_view aliases,
               std::string_view domain, bool sameDomainOnly)>
        IsMailboxPasswordInUse;
    // Inserts the account with a new U_ID (ID -1, which receives it) or
    // updates the row with U_ID = ID; the password coded.
    THook<bool(std::string_view domain, TUserSetting& setting, std::int32_t& id)> SaveAccount;
    // Deletes the Users row with U_ID = ID (and its Aliases rows).
    THook<bool(std::int32_t id)> DeleteAccount;
    // Deletes the Users rows with the U_IDs of Ids (and their Aliases
    // rows) together; false, with none deleted, on an error. Unset, the
    // rows go one by one through DeleteAccount.
    THook<bool(const std::vector<std::int32_t>& ids)> DeleteAccounts;
    // The U_ID and alias list of every row of Domain, in the order they
    // were stored; rows that do not meet Narrowing may be left out. False
    // on an error.
    THook<bool(std::string_view domain, const TAliasListNarrowing& narrowing,
               std::vector<std::pair<std::int32_t, std::string>>& rows)>
        ListAccountAliases;
};
TAccountStoreDatabase& AccountStoreDatabase();

// ---------------------------------------------------------------------------
// users.cfg

// Configuration folder + Domain + "/users.cfg"; '' when Domain cannot be a
// folder name.
std::string AccountFileName(std::string_view domain);

// Turns a record read from users.cfg into its form in memory: unscrambled
// and, for a user, the password decoded.
void DecodeAccountRecord(TUserSetting& setting);
// The bytes users.cfg holds for Setting: string tails zeroed, a user's
// password coded (CryptAccountPassword), scrambled. False, with Bytes
// empty, when the password is too long to be stored.
bool EncodeAccountRecord(const TUserSetting& setting, std::string& bytes);

// The number of accounts: file storage adds the record counts of every
// domain of the table whose lower-cased name equals the lower-cased Domain
// (of every domain for ''); a name not in the table gives 0.
std::int32_t GetAccountCount(std::string_view domain);

// Reads record RecordNo (0-based) of the domain into Setting (decoded) and
// returns the file's record count (0 when it cannot be opened). A number
// outside the file leaves Setting untouched; callers compare RecordNo with
// the result.
std::int32_t LoadAccountRecord(std::string_view domain, TUserSetting& setting,
                               std::int32_t recordNo);

// Reads record RecordNo (0-based; the row id in SQL storage) of the domain
// into Setting (decoded); false when the store cannot be opened or holds
// no such record (Setting untouched). Unlike LoadAccountRecord it takes no
// count, for callers that only need the record (a database layer that
// offers LoadAccountRecord alone is read through it: true when the domain
// has rows).
bool ReadAccountRecord(std::string_view domain, TUserSetting& setting, std::int32_t recordNo);

// File storage: LoadAccountRecord. SQL storage: the Index-th row, -1 when
// none.
std::int32_t GetAccountByIndex(std::string_view domain, TUserSetting& setting, std::int32_t index);

// The number of the first record whose alias list matches Alias
// (MatchAliasList), else -1. SQL storage: the row's U_ID.
std::int32_t FindAccountRecordNo(std::string_view domain, std::string_view alias);

// File storage writes (whatever the storage mode; the SQL rows are written
// by the SQL routines). Under the writers' lock (TAccountFileLock); users.cfg and its
// folder are created when missing. A new record is appended in one write
// and flushed (a partial tail from an interrupted write is cut off first);
// a replaced record is written in place and synced (through the journal);
// a removal moves records in place or replaces the file (see above).
//
// Stores Setting as record RecordNo: -1, or the record count, appends and
// sets RecordNo to the number used; a number inside the file replaces that
// record. False for any other number, for a name that cannot be a folder,
// for a user whose password is longer than kMaxAccountPasswordLength, and
// when the file cannot be written (it is then unchanged).
bool WriteAccountRecord(std::string_view domain, const TUserSetting& setting,
                        std::int32_t& recordNo);
// Removes record RecordNo; in place the last record takes its number,
// otherwise later records move down by one. Removed, when
// given, receives the record (decoded). ExpectedAliases, when not empty, is
// the alias list of the account the caller means: the record at RecordNo
// must carry it (ignoring letter case) when the lock is held. False when
// there is no such record, it is another account, or the file cannot be
// written.
bool RemoveAccountFileRecord(std::string_view domain, std::int32_t recordNo,
                             TUserSetting* removed = nullptr,
                             std::string_view expectedAliases = {});
// Removes the records Numbers (each at most once) in one removal, in place
// or by a rewrite of users.cfg; ExpectedAliases[i], when given and not empty, must be the
// alias list of record Numbers[i] (ignoring letter case). Removed receives
// the records (decoded) in the order of Numbers. False, with nothing
// removed, for a number outside the file, a record that is another
// account, or a file that cannot be written.
bool RemoveAccountFileRecords(std::string_view domain, const std::vector<std::int32_t>& numbers,
                              const std::vector<std::string>& expectedAliases,
                              std::vector<TUserSetting>& removed);
// The numbers and alias lists of the records of Domain's users.cfg whose
// alias lists Matches selects, in record order: from the index of this
// process when it describes the file, else in one read of the file in
// which only the alias lists are unscrambled (a large file is read in
// parts side by side, so Matches may be called from several threads at
// once). Lists that do not begin with Prefix (ignoring letter case; empty
// for any) are never shown to Matches. A caller that removes them holds
// the writers' lock across both. True for a missing file (no records);
// false when the file cannot be read to its end.
bool FindAccountFileMatches(std::string_view domain, std::string_view prefix,
                            const std::function<bool(std::string_view aliases)>& matches,
                            std::vector<std::int32_t>& numbers,
                            std::vector<std::string>& aliasLists);
// Replaces the whole users.cfg by Records (an empty list leaves an empty
// file). False, with the file unchanged, under the same conditions as
// WriteAccountRecord.
bool WriteAccountFile(std::string_view domain, const std::vector<TUserSetting>& records);

// ---------------------------------------------------------------------------
// Lookup

// The alias-list match of the account store: whether an item of the
// ';'-list Names equals an item of Aliases, both lower-cased; an alias
// written [name] matches a name in the pattern group name.
bool MatchAliasList(std::string_view names, std::string_view aliases);

// Whether Config has an administrator address (D_AdminEmail, not blank) and
// Mailbox equals, ignoring case, one of the ';'-separated aliases of
// D_PostMaster (each trimmed).
bool IsPostmasterAlias(const TDomainConfig& config, std::string_view mailbox);

// Finds the account of Address (255 characters at most): the domain part
// (the primary domain when there is none) mapped to its local domain, the
// mailbox without surrounding quotes and without the sub-address that
// follows C_Mail_SMTP_Other_MailboxSeparator; then the account cache, the
// domain's users.cfg and, with C_Mail_SMTP_Other_SearchInLocalDomains, the
// users.cfg of every domain. Not found, with UseDomainRules or
// FollowUnknownForward: the postmaster forward, the cluster siblings
// (UseDomainRules), the unknown-users forward (FollowUnknownForward) and
// the alias-domain target (UseDomainRules). On success Setting holds the
// account with DomainIndex set to the domain the address was looked up in.
// ResolvedDomain, when given, receives the address's domain, then the
// cluster sibling tried or the domain a forward or alias led to.
bool FindAccount(std::string_view address, TUserSetting& setting, bool useDomainRules = true,
                 std::string* resolvedDomain = nullptr, bool followUnknownForward = false);

// FindAccount with the domain rules, into a scratch record.
bool AccountExists(std::string_view address);
// FindAccount with the domain rules, and the record is of Kind.
bool FindAccountOfType(std::string_view address, TUserSetting& setting, TAliasAttribute kind);

// The first account, domains in table order, whose name and comment field
// contains Name (both lower-cased); Domain receives its domain.
bool FindAccountByName(std::string_view name, TUserSetting& setting, std::string& domain);

// File storage: calls Fn with each group account (kind aaGroup, decoded,
// DomainIndex set) of Domain in record order, found through the index of
// users.cfg without reading the other records. False, with Fn not called,
// in SQL storage or when the file cannot be read (the caller enumerates).
bool ForEachGroupAccount(std::string_view domain,
                         const std::function<void(const TUserSetting& group)>& fn);

// The bytes the in-memory index of the domain's users.cfg holds (brought
// up to date first) and, in Records, the records it covers.
std::size_t AccountIndexBytes(std::string_view domain, std::int32_t* records = nullptr);

// ---------------------------------------------------------------------------
// Enumeration

// Starts an enumeration of Domain (Info is cleared first). File storage: a
// domain without users.cfg gives true with Info.Open false; a file that
// exists but cannot be opened gives false; Skip is not applied. SQL
// storage: the rows in the order they were stored, Skip rows ahead; a
// Filter "U_Type = <n>" selects the kind in the statement, any other
// filter is never put into SQL: the filter hook decides on each row, and
// without the hook the enumeration is refused (false).
bool FindFirstAccount(std::string_view domain, TUserInfo& info, std::string_view filter = {},
                      std::int32_t skip = 0, bool briefColumns = false, std::int32_t limit = 0);

// The next record of the enumeration, with an inverted sense: false means
// Info.Setting holds the next record, true that the enumeration is over.
// Without Raw the record is unscrambled and a user's password decoded, and
// its DomainIndex set to the enumerated domain; a Raw record is delivered
// exactly as stored. With a Filter and the filter hook installed, records
// the hook rejects are passed over. Limit counts delivered records.
bool FindNextAccount(TUserInfo& info, bool raw = false);

// FindNextAccount delivering only the records whose kind is Kind. In file
// storage the records of other kinds are passed over on their kind byte
// alone: never decoded, never shown to the filter hook and not counted
// against Limit.
bool FindNextAccountOfKind(TUserInfo& info, std::uint8_t kind);

// Ends the enumeration; safe to call twice.
void FindCloseAccount(TUserInfo& info);

// Whether no account of Domain has an alias matching the ';'-list Alias.
// With CheckCluster and Domain in a cluster, every domain of the cluster is
// tested instead. False on any error.
bool IsAliasFree(std::string_view domain, std::string_view alias, bool checkCluster);

// Whether a log-in by Mailbox alone would be ambiguous: another user with
// the same mailbox name (ignoring case) and exactly this Password exists
// (in the same domain, one whose aliases do not match Alias; in bound mode
// only the other domains bound to Domain's address are searched). Always
// false while log-ins use the full address. True on any error.
bool IsMailboxPasswordInUse(std::string_view mailbox, std::string_view password,
                            std::string_view alias, std::string_view domain);

}  // namespace corvane
