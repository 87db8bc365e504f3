// The access-control file of a mailbox, acl.dat, and the rules that read
// a user's rights out of it.
//
// acl.dat stands in the root of the owner's mailbox directory. One line per
// identifier: the identifier item (the identifier alone, or a display name,
// a blank and the identifier in angle brackets; the display name
// percent-encoded), then for each folder ',' + the percent-encoded folder
// key + '=' + the rights letters. Readers accept ';' wherever ',' stands
// and LF as well as CR LF; a folder item without '=' holds no rights.
//
// Folder keys are paths below the owner's mailbox in storage form ('/'
// between levels, no trailing '/'); "." is the mailbox root, which every
// folder without an entry of its own inherits; "*" holds defaults asked
// after everything else. Identifiers are addresses in lower case,
// "anyone", or a group or domain reference in '[' ']'. Both match without
// regard to letter case.
//
// In memory a table is keyed by folder and then by identifier (the form
// every reader uses); each value is a rights mask plus one, so a stored 1
// is an explicit "no rights" and 0 means absent.
//
// Every read-modify-write of an acl.dat holds tlFile and the file's lock
// file (acl.dat.lock), since the account store writes it from other
// processes; the file is replaced atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "platform/os/InterProcessLock.h"

namespace corvane {

class TGWLinkHandle;

// A list of values under keys that match without regard to ASCII letter
// case, kept in the order the keys were first added.
template <class V>
class TCaseKeyedList {
  public:
    using TItem = std::pair<std::string, V>;

    // The value under Key, nullptr when absent.
    V* Find(std::string_view key);
    const V* Find(std::string_view key) const;
    // The value under Key, made (value-initialised, key as given) when
    // absent.
    V& Ensure(std::string_view key);
    // Removes Key; false when it was absent.
    bool Remove(std::string_view key);
    void Clear() {
        items_.clear();
        index_.clear();
    }
    bool Empty() const noexcept { return items_.empty(); }
    std::size_t Size() const noexcept { return items_.size(); }
    const std::vector<TItem>& Items() const noexcept { return items_; }
    std::vector<TItem>& Items() noexcept { return items_; }

  private:
    // Hashing and comparing keys without regard to ASCII case, for look-ups
    // by string_view that make no lower-cased copy.
    struct TCaseHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept;
    };
    struct TCaseEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    void Reindex();

    std::vector<TItem> items_;
    std::unordered_map<std::string, std::size_t, TCaseHash, TCaseEqual> index_;  // key -> position
};

// One folder's identifiers with their stored values (mask + 1).
using TACLEntry = TCaseKeyedList<std::uint32_t>;

// An acl.dat in memory: by folder, then by identifier (or transposed).
class TACLTable {
  public:
    // The stored value under Key1 and Key2 (mask + 1), 0 when absent.
    std::uint32_t Get(std::string_view key1, std::string_view key2) const;
    // Stores Value under Key1 and Key2, making the inner list when missing.
    void Set(std::string_view key1, std::string_view key2, std::uint32_t value);
    const TACLEntry* Find(std::string_view key1) const { return entries_.Find(key1); }
    TACLEntry* Find(std::string_view key1) { return entries_.Find(key1); }
    TACLEntry& Ensure(std::string_view key1) { return entries_.Ensure(key1); }
    bool Remove(std::string_view key1) { return entries_.Remove(key1); }
    const TCaseKeyedList<TACLEntry>& Entries() const noexcept { return entries_; }
    TCaseKeyedList<TACLEntry>& Entries() noexcept { return entries_; }
    // The same values with the two levels swapped.
    TACLTable Transposed() const;

  private:
    TCaseKeyedList<TACLEntry> entries_;
};

// Display names of identifiers, under the identifier.
using TACLDisplayTable = TCaseKeyedList<std::string>;

// ---------------------------------------------------------------------------
// Identifiers and keys

// Splits an identifier item: the identifier is the text between the last
// '<' and the next '>' (without '<': after the last blank; without blank:
// the whole item), trimmed, one trailing '.' dropped, in lower case; the
// display name is the trimmed text before it, double quotes removed,
// percent-decoded ('+' is a blank).
void ParseACLIdentifier(std::string_view item, std::string& identifier, std::string& display);
// Display + " <" + Identifier + ">" when Display is not empty, else
// Identifier.
std::string FormatACLIdentifier(std::string_view identifier, std::string_view display);

// Whether Identifier may stand in acl.dat: not empty, no blank at either
// end, and none of ',' ';' '=' '<' '>' or a control character (any of them
// would let the text of one identifier grant rights on other folders or to
// other identifiers when the file is read back).
bool IsSafeACLIdentifier(std::string_view identifier);

// With StripSlash one trailing '/' goes first; then '' for ".", the text
// before the last '/' (trimmed) for a key holding '/', and "." for any
// other key.
std::string ParentFolderKey(std::string_view key, bool stripSlash = false);
// Base, a '/' when Base is not empty and does not end with one, then Path;
// one trailing '/' of the result removed.
std::string JoinFolderKey(std::string_view base, std::string_view path);

// Whether Key is Root or lies below it, ignoring letter case; an empty
// Root or "." holds every key.
bool IsFolderKeyAtOrBelow(std::string_view key, std::string_view root);

// ---------------------------------------------------------------------------
// The file

// What a reader of one user's rights needs of a file: the entries of these
// folder keys only, and in them only User, "anyone" and the bracketed
// groups (the entries themselves are kept even when none of those is in
// them, so the nearest entry stays the same).
struct TACLReadFilter {
    std::vector<std::string> Keys;
    std::string User;  // in lower case
};

// The table of an acl.dat text: by folder (ByFolder) or by identifier.
// Display, when given, receives the identifiers' display names. Lines
// without an identifier are skipped. Filter (by folder only) leaves out
// what a rights check does not ask about.
TACLTable ParseACLText(std::string_view text, bool byFolder, TACLDisplayTable* display = nullptr,
                       const TACLReadFilter* filter = nullptr);
// The acl.dat text of a table (keyed by folder when ByFolder): one CR LF
// line per identifier with its display name from Display. Identifiers that
// fail IsSafeACLIdentifier are left out.
std::string FormatACLText(const TACLTable& table, bool byFolder,
                          const TACLDisplayTable* display = nullptr);

// ParseACLText of the file; an empty table when it is missing or cannot be
// read.
TACLTable LoadACL(std::string_view fileName, bool byFolder, TACLDisplayTable* display = nullptr,
                  const TACLReadFilter* filter = nullptr);
// Replaces the file by FormatACLText atomically, making missing folders.
// False (logged) when it cannot be written.
bool SaveACL(const TACLTable& table, std::string_view fileName, bool byFolder,
             const TACLDisplayTable* display = nullptr);

// ---------------------------------------------------------------------------
// Rights of one identifier

// The rights mask of User on FolderKey ('' is ".") in a table by folder:
// the nearest entry from the key up to "." (Inherited tells whether it
// came from an ancestor); there User's own value, else (unless Exact) the
// first bracketed group of the entry, in order, that User is a member of,
// else "anyone"; then (unless Exact) the "*" key for User and for
// "anyone". 0 when nothing grants anything.
std::uint32_t GetEffectiveRights(const TACLTable& byFolder, std::string_view folderKey,
                                 std::string_view user, bool exact, bool& inherited);

// Whether Identifier holds any right of its own (Exact) on some folder of
// the table.
bool HasAnyRights(const TACLTable& byFolder, std::string_view identifier);

// Normalises an identifier as SETACL and DELETEACL take it. "anyone" and
// "@" stay as they are (trimmed). Otherwise a display name is split off
// (into Display); an identifier in '[' ']' is a group; unless NoDomain an
// identifier without '@' that is no group gets '@' and the primary domain.
// With Resolve, an address (or a group written with '@') must be an
// account and becomes its primary address, a group without '@' must be a
// known domain; when neither is found Result is left as it was and the
// result is false. True when Result was set.
bool NormalizeACLIdentifier(std::string_view identifier, std::string& display, bool resolve,
                            std::string& result, bool noDomain);

// Sets (or with Delete removes) Identifier's rights on FolderKey of the
// mailbox whose acl.dat is ACLFile and whose owner is Owner (SETACL,
// DELETEACL). Rights: letters, with a leading '+' or '-' to add or take
// away; the identifier "@" removes the folder's whole entry so that it
// inherits again. MaterializeInherited copies the nearest ancestor's
// entry to the folder first. Notify tells the groupware about the change
// (unless NoGroupware); GroupwareLink, when given, hears that the
// identifier gained or lost all rights, and Change (when given) receives
// 1 for a first right gained, 2 for the last one lost, else stays.
// The owner's own rights are never changed (true). False when the
// identifier is no account, group, domain, "anyone" or "@", or is not a
// safe identifier (nothing is written), or when the file cannot be saved.
bool SetACLEntry(std::string_view folderKey, std::string_view identifier, std::string_view owner,
                 std::int32_t* change, TGWLinkHandle* groupwareLink, bool notify,
                 bool materializeInherited, bool deleteEntry, std::string_view rights,
                 bool noGroupware, std::string_view aclFile);

// The identifiers of FolderKey's nearest entry (not above Root, which '' or
// "." leave open) with their letters ("8" at the end when inherited; on the
// spam folder without x, c and d); "anyone" with no letters when the entry
// holds none. False, with nothing done, when either list is missing.
bool GetACLEntries(std::string_view aclFile, std::string_view folderKey,
                   std::vector<std::string>* identifiers, std::string_view root, bool* inherited,
                   std::vector<std::string>* rights);

// Tells the groupware (its rights notice, sent only while its
// CalendarACLNotifications setting is on) that Identifier's rights on the
// owner's folder changed: only when NoGroupware is false, the rights
// changed, the identifier is not "anyone" and the key is not ".". The
// notice's result; false when nothing was sent.
bool NotifyACLChange(std::string_view owner, std::string_view identifier,
                     std::string_view folderKey, bool noGroupware, std::uint32_t newRights,
                     std::uint32_t oldRights);

// ---------------------------------------------------------------------------
// Upkeep

// Removes the entries of FolderKey and of every key below it (ignoring
// case). True when nothing had to change or the file was written.
bool RemoveACLFolderTree(std::string_view aclFile, std::string_view folderKey);

// Brings the automatic entries (bit 0x2000) of FolderKey ('' is "inbox")
// in line with Members: automatic identifiers that are no longer members
// go, members without an entry get Rights with the automatic bit.
// Display names stay. Runs inside the caller's hold of the file's locks.
bool SyncSharedAccountACL(const std::vector<std::string>& members, std::string_view aclFile,
                          std::string_view folderKey, std::uint32_t rights);

// Holds tlFile and, when the file's folder exists, the lock file beside an
// acl.dat (or another mailbox file that more than one process rewrites)
// for its lifetime.
class TMailboxFileLock {
  public:
    explicit TMailboxFileLock(std::string_view fileName);
    TMailboxFileLock(const TMailboxFileLock&) = delete;
    TMailboxFileLock& operator=(const TMailboxFileLock&) = delete;

  private:
    TGlobalLockGuard global_;
    std::optional<TInterProcessLock> file_;
};

}  // namespace corvane
