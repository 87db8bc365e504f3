// The in-memory index of one users.cfg: which records can carry an alias
// (alias item -> record numbers), which users can have a mailbox name
// (mailbox -> record numbers), which records hold pattern-group aliases,
// and the record numbers of the groups and of the mailing lists. Lookups answer candidates that the
// caller confirms against the record itself, so a hash collision never
// gives a wrong answer.
//
// The index describes the file as it was when it was built or last
// changed by this process: its identity (device, inode), size, modification
// and change times, and the change counter that every writer of the file
// keeps in users.cfg.lock under the writers' lock. Refresh compares them
// with the file and rebuilds the index when another process changed it;
// this process's writers, holding the writers' lock, bring the index up to
// date themselves (Appended, Replaced) and stamp it with the file as they
// left it. Memory: 8 bytes per slot of two open-addressing tables kept at
// most half full, so 16 to 32 bytes per alias item and per user, plus 4
// bytes per group, per mailing list and per record with a pattern alias,
// and the alias list of each record (5 bytes and its length).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/FileStamp.h"
#include "store/AccountRecord.h"

namespace corvane {

// The change counter of a users.cfg, kept in the first 8 bytes of its lock
// file; 0 when there is none.
std::uint64_t ReadAccountFileGeneration(const std::string& fileName);
// Adds one to the counter. Caller holds the writers' lock (Fd is its lock
// file).
void BumpAccountFileGeneration(int lockFd);

class TAccountIndex {
  public:
    TAccountIndex() = default;
    ~TAccountIndex();
    TAccountIndex(const TAccountIndex&) = delete;
    TAccountIndex& operator=(const TAccountIndex&) = delete;

    // Makes the index describe FileName as it is now, rebuilding it when
    // the file changed since; false when the file cannot be read whole (the
    // caller then reads the file itself). A missing file is an empty index.
    bool Refresh(const std::string& fileName);
    // Refresh that, when it reads the file, also shows each record read as
    // stored to Visit (RecordNo from 0; a read that starts over starts at
    // 0 again).
    using TRecordVisit = std::function<void(std::int32_t recordNo, const std::uint8_t* stored)>;
    bool Refresh(const std::string& fileName, const TRecordVisit& visit);
    // Forgets everything: the next Refresh rebuilds.
    void Invalidate();
    // Whether the index still describes FileName as it is now.
    bool Current(const std::string& fileName) const;

    // Record numbers, ascending and without repeats, that can carry one of
    // the non-empty items of the lower-cased ';'-list Names (pattern-alias
    // records always can).
    void AliasCandidates(std::string_view lowerNames, std::vector<std::int32_t>& out) const;
    // User record numbers, ascending, that can have the lower-cased mailbox.
    void MailboxCandidates(std::string_view lowerMailbox, std::vector<std::int32_t>& out) const;
    // The record numbers of the groups, ascending.
    const std::vector<std::int32_t>& Groups() const { return groups_; }
    // The record numbers of the mailing lists (kind aaMailingList),
    // ascending.
    const std::vector<std::int32_t>& Lists() const { return lists_; }
    std::int32_t RecordCount() const { return count_; }
    // The alias list of record RecordNo as stored ('' outside the file).
    std::string_view AliasListOf(std::int32_t recordNo) const;

    // Reads record RecordNo as stored (scrambled) from the file the index
    // describes; false when it cannot be read.
    bool ReadStored(std::int32_t recordNo, std::uint8_t* stored) const;

    // Writers, holding the writers' lock over a fresh index: the record
    // RecordNo appended, or replaced (Old and Now decoded), then Stamp with
    // the file as the write left it.
    void Appended(std::int32_t recordNo, const TUserSetting& now);
    void Replaced(std::int32_t recordNo, const TUserSetting& old, const TUserSetting& now);
    // Record RecordNo (Old, decoded) removed; the later records move down.
    void Removed(std::int32_t recordNo, const TUserSetting& old);
    // The records Numbers (ascending, without repeats; Olds decoded, in the
    // same order) removed together; each later record moves down by the
    // number of removed records before it.
    void RemovedAll(const std::vector<std::int32_t>& numbers,
                    const std::vector<TUserSetting>& olds);
    // The records Numbers (ascending, without repeats; Olds decoded, in the
    // same order) removed in place: each record Moves[i].second (Moved[i],
    // decoded) now at Moves[i].first, and the file cut short by the number
    // removed.
    void RemovedInPlace(const std::vector<std::int32_t>& numbers,
                        const std::vector<TUserSetting>& olds,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& moves,
                        const std::vector<TUserSetting>& moved);
    void Stamp(const std::string& fileName);

    // Bytes the index holds (tables and lists).
    std::size_t Bytes() const;

    // Serialises the users of one index.
    std::mutex Mutex;

  private:
    struct TTable {
        std::vector<std::uint64_t> Slots;  // hash << 32 | recordNo + 1; 0 empty
        std::size_t Used = 0;
        // Room for N entries without growing.
        void Reserve(std::size_t n);
        void Insert(std::uint32_t hash, std::int32_t recordNo);
        void Erase(std::uint32_t hash, std::int32_t recordNo);
        void Find(std::uint32_t hash, std::vector<std::int32_t>& out) const;
        void Clear();
        // Every record number lowered by the number of Gone (ascending)
        // below it.
        void MoveDownPast(const std::vector<std::int32_t>& gone);
    };
    struct TIdentity {
        TFileStamp Stamp;
        std::uint64_t Generation = 0;
        bool operator==(const TIdentity& o) const {
            return Stamp.SameFileState(o.Stamp) && Generation == o.Generation;
        }
    };
    static bool ReadIdentity(const std::string& fileName, TIdentity& identity);
    bool Rebuild(const std::string& fileName, const TRecordVisit& visit);
    void Add(std::int32_t recordNo, const TUserSetting& setting);
    void Remove(std::int32_t recordNo, const TUserSetting& setting);

    bool valid_ = false;
    TIdentity identity_;
    std::string fileName_;  // the file the index describes
    std::int32_t count_ = 0;
    TTable aliases_;
    TTable mailboxes_;
    std::vector<std::int32_t> patterns_;
    std::vector<std::int32_t> groups_;
    std::vector<std::int32_t> lists_;
    // The alias list of each record: its start in texts_ and its length
    // (an alias list has 255 characters at most). A list that grows is put
    // at the end of texts_; the space it leaves is given back when texts_
    // is packed (once it is twice what the lists take).
    std::string texts_;
    std::vector<std::uint32_t> textStarts_;
    std::vector<std::uint8_t> textLengths_;
    std::size_t textBytes_ = 0;  // what the lists take
    void SetAliasList(std::int32_t recordNo, std::string_view aliases);
    void PackTexts();
};

// File storage: calls Fn with each account of Kind (aaGroup or
// aaMailingList; decoded, DomainIndex set) of Domain in record order, found
// through the index of users.cfg without reading the other records. False,
// with Fn not called, for another kind, in SQL storage or when the file
// cannot be read (the caller then enumerates).
bool ForEachIndexedAccount(std::string_view domain, TAliasAttribute kind,
                           const std::function<void(const TUserSetting& account)>& fn);

// The index of FileName, made empty on first use and kept for the life of
// the process; its Mutex orders its users.
TAccountIndex& AccountIndexOf(const std::string& fileName);

}  // namespace corvane
