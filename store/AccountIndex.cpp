/*
 * Answers which records of an account file may carry a given alias or mailbox, from hash tables of
 * record numbers held in memory beside the alias texts. Refresh compares the file's identity, a
 * generation number from its lock file plus a file stamp, with the one noted at the last build and
 * reads the file again when they differ. Code that changes the file itself can instead report the
 * change through Appended, Replaced or one of the removal methods and then call Stamp, which saves
 * the rebuild. A report that does not fit the index empties it, so that the next Refresh builds it
 * anew. Lookups yield candidates: equal hashes do not prove equal names.
 */
#include "store/internal/AccountIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "core/MailServerRecord.h"
#include "platform/text/StringUnit.h"
#include "store/internal/AccountFileReader.h"

namespace corvane {
namespace {

constexpr std::size_t kRecordSize = sizeof(TUserSetting);

// FNV-1a of the text, letters lower-cased.
std::uint32_t LowerHash(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (const char c : text) {
        // The cast keeps a byte above 127 from being sign-extended where char is signed, which
        // would disturb the upper bits of the hash.
        h ^= static_cast<std::uint8_t>(LowerCaseChar(c));
        h *= 16777619u;
    }
    return h;
}

// Calls Fn for each non-empty ';'-item of List.
template <class Fn>
void ForEachItem(std::string_view list, Fn fn) {
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        // Equal positions mean an empty item: "a;;b;" yields just "a" and "b". Blanks are not
        // trimmed, so they count as part of an item.
        if (end > start) fn(list.substr(start, end - start));
        start = end + 1;
    }
}

// Keeps the list ascending, which the binary search in EraseSorted relies on. A value already
// there would be inserted a second time.
void InsertSorted(std::vector<std::int32_t>& list, std::int32_t value) {
    list.insert(std::lower_bound(list.begin(), list.end(), value), value);
}

void EraseSorted(std::vector<std::int32_t>& list, std::int32_t value) {
    const auto it = std::lower_bound(list.begin(), list.end(), value);
    if (it != list.end() && *it == value) list.erase(it);
}

// How many of the ascending Gone are below RecordNo.
std::size_t BelowCount(const std::vector<std::int32_t>& gone, std::int32_t recordNo) {
    // This is also how far a kept record moves down when the gone ones are closed up: with {2, 5}
    // gone, record 7 gives 2 and becomes record 5.
    return static_cast<std::size_t>(std::lower_bound(gone.begin(), gone.end(), recordNo) -
                                    gone.begin());
}

void SortUnique(std::vector<std::int32_t>& list) {
    // Sorting comes first because std::unique drops only neighbouring duplicates.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::string LockFileName(const std::string& fileName) {
    return fileName + ".lock";
}

}  // namespace

// Zero stands for a lock file that cannot be opened or holds fewer than eight bytes, so a file
// without one still has a comparable generation.
std::uint64_t ReadAccountFileGeneration(const std::string& fileName) {
    const int fd = ::open(LockFileName(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::uint64_t generation = 0;
    const ssize_t n = ::pread(fd, &generation, sizeof generation, 0);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof generation) ? generation : 0;
}

// Reading and writing are two separate steps, so callers have to take turns; two at once could
// both store the same number. A new, empty lock file counts as 0 and gets 1.
void BumpAccountFileGeneration(int lockFd) {
    if (lockFd < 0) return;
    std::uint64_t generation = 0;
    if (::pread(lockFd, &generation, sizeof generation, 0) !=
        static_cast<ssize_t>(sizeof generation))
        generation = 0;
    ++generation;
    const ssize_t n = ::pwrite(lockFd, &generation, sizeof generation, 0);
    (void)n;
}

// ---------------------------------------------------------------------------
// The tables

void TAccountIndex::TTable::Reserve(std::size_t n) {
    // Sizes are powers of two so that a mask can replace the modulo, and at least twice the
    // entries: n = 40 asks for 82 and gets 128 slots. The table is never made smaller here.
    std::size_t size = 16;
    while (size < (n + 1) * 2) size *= 2;
    if (size <= Slots.size()) return;
    std::vector<std::uint64_t> old = std::move(Slots);
    Slots.assign(size, 0);
    Used = 0;
    // A slot holds the hash in its upper 32 bits and the record number plus one in its lower 32.
    // The position depends on the size, so each entry is inserted afresh.
    for (const std::uint64_t slot : old)
        if (slot)
            Insert(static_cast<std::uint32_t>(slot >> 32),
                   static_cast<std::int32_t>(static_cast<std::uint32_t>(slot)) - 1);
}

void TAccountIndex::TTable::Insert(std::uint32_t hash, std::int32_t recordNo) {
    // At most half the slots are filled: 16 slots take eight entries and the ninth doubles them.
    // The empty slots left over are what ends the probe loops here, in Erase and in Find.
    // Reinserting into the doubled table cannot trigger another growth.
    if ((Used + 1) * 2 > Slots.size()) {
        std::vector<std::uint64_t> old = std::move(Slots);
        Slots.assign(std::max<std::size_t>(16, old.size() * 2), 0);
        Used = 0;
        for (const std::uint64_t slot : old)
            if (slot)
                Insert(static_cast<std::uint32_t>(slot >> 32),
                       static_cast<std::int32_t>(static_cast<std::uint32_t>(slot)) - 1);
    }
    const std::size_t mask = Slots.size() - 1;
    std::size_t i = hash & mask;
    while (Slots[i]) i = (i + 1) & mask;
    // The plus one keeps record 0 with hash 0 apart from an empty slot. Equal pairs are not
    // merged: an alias named twice in one list takes two slots, and Remove erases it twice.
    Slots[i] = (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(recordNo + 1);
    ++Used;
}

void TAccountIndex::TTable::Erase(std::uint32_t hash, std::int32_t recordNo) {
    // Without slots the mask below would wrap around to the largest value and index into nothing.
    if (Slots.empty()) return;
    const std::size_t mask = Slots.size() - 1;
    const std::uint64_t wanted =
        (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(recordNo + 1);
    std::size_t i = hash & mask;
    while (Slots[i] && Slots[i] != wanted) i = (i + 1) & mask;
    if (!Slots[i]) return;
    // Backward-shift deletion keeps every probe run unbroken.
    Slots[i] = 0;
    --Used;
    // Walks the rest of the run and pulls back entries that the new gap would cut off from their
    // home slot; each one moved leaves the gap at its old place.
    for (std::size_t j = (i + 1) & mask; Slots[j]; j = (j + 1) & mask) {
        const std::size_t home = static_cast<std::uint32_t>(Slots[j] >> 32) & mask;
        // An entry may stay only if its home lies after the gap i and up to its own place j,
        // counted around the end of the table. With the gap at 5, an entry at 6 with home 6 stays,
        // while one at 7 with home 5 moves to 5 and the gap becomes 7. The second form covers a j
        // that has wrapped past the end.
        const bool movable = (j > i) ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            Slots[i] = Slots[j];
            Slots[j] = 0;
            i = j;
        }
    }
}

// Appends to out without clearing it, so several names can be collected in one list. The full hash
// is compared because a probe run mixes entries of different homes.
void TAccountIndex::TTable::Find(std::uint32_t hash, std::vector<std::int32_t>& out) const {
    if (Slots.empty()) return;
    const std::size_t mask = Slots.size() - 1;
    for (std::size_t i = hash & mask; Slots[i]; i = (i + 1) & mask)
        if (static_cast<std::uint32_t>(Slots[i] >> 32) == hash)
            out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(Slots[i])) - 1);
}

// The gone records must have been erased before, since their own slots would otherwise be
// renumbered onto kept records.
void TAccountIndex::TTable::MoveDownPast(const std::vector<std::int32_t>& gone) {
    for (std::uint64_t& slot : Slots) {
        if (!slot) continue;
        const auto recordNo = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot)) - 1;
        // Subtracting from the whole slot touches only the number: fewer records are gone below it
        // than its number plus one, so nothing is borrowed from the hash. As the hash stays, so
        // does the slot's position. With {2, 5} gone, record 7 is stored as 8 and becomes 6, which
        // is record 5.
        slot -= static_cast<std::uint64_t>(BelowCount(gone, recordNo));
    }
}

void TAccountIndex::TTable::Clear() {
    Slots.clear();
    Slots.shrink_to_fit();
    Used = 0;
}

// ---------------------------------------------------------------------------
// The index

TAccountIndex::~TAccountIndex() = default;

// A missing file is a valid identity, told apart from a failure by errno. Nothing that may set
// errno can be put between FileStampOf and the return.
bool TAccountIndex::ReadIdentity(const std::string& fileName, TIdentity& identity) {
    identity = TIdentity();
    identity.Generation = ReadAccountFileGeneration(fileName);
    identity.Stamp = FileStampOf(fileName);
    return identity.Stamp.Exists || errno == ENOENT || errno == ENOTDIR;
}

// Gives the memory of the tables and texts back as well. The identity and file name stay as they
// were and mean nothing while valid_ is false.
void TAccountIndex::Invalidate() {
    valid_ = false;
    count_ = 0;
    texts_.clear();
    texts_.shrink_to_fit();
    textStarts_.clear();
    textStarts_.shrink_to_fit();
    textLengths_.clear();
    textLengths_.shrink_to_fit();
    textBytes_ = 0;
    aliases_.Clear();
    mailboxes_.Clear();
    patterns_.clear();
    groups_.clear();
    lists_.clear();
}

bool TAccountIndex::Refresh(const std::string& fileName) {
    return Refresh(fileName, nullptr);
}

// The visitor is not called when the index is already current, and it may see the records again
// from number 0 when a pass is repeated. It gets the bytes as stored, still scrambled.
bool TAccountIndex::Refresh(const std::string& fileName, const TRecordVisit& visit) {
    TIdentity now;
    if (!ReadIdentity(fileName, now)) {
        Invalidate();
        return false;
    }
    if (valid_ && now == identity_) return true;
    // A writer of another process may change the file while it is read:
    // the identity before and after must agree.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A failed pass is not tried again; only a file that changed during a complete pass is, up
        // to three passes in all.
        if (!Rebuild(fileName, visit)) break;
        TIdentity after;
        if (ReadIdentity(fileName, after) && after == identity_) return true;
    }
    Invalidate();
    return false;
}

bool TAccountIndex::Rebuild(const std::string& fileName, const TRecordVisit& visit) {
    Invalidate();
    // The identity is taken before the file is opened, so a change during the reading shows up as
    // a difference in Refresh.
    if (!ReadIdentity(fileName, identity_)) return false;
    fileName_ = fileName;
    // A missing file gives a valid index of no records, which stays current until the file
    // appears.
    if (!identity_.Stamp.Exists) {
        valid_ = true;
        return true;
    }
    // The index's lock may be wanted by a writer: a file whose interrupted
    // removal is still to be finished is left to the caller's own read.
    TAccountFileReader reader;
    if (reader.Open(fileName, TAccountFileReader::rlSharedNoRecovery) !=
        TAccountFileReader::orOpened)
        return false;
    const std::int32_t count = reader.RecordCount();
    // Each record has an alias at least; a user a mailbox.
    aliases_.Reserve(static_cast<std::size_t>(count));
    mailboxes_.Reserve(static_cast<std::size_t>(count));
    // One object serves all records, so after a user its mailbox stays in place for the groups and
    // lists that follow. Add reads the mailbox only when Kind is aaUser.
    TUserSetting setting;
    std::int32_t n = 0;
    while (const std::uint8_t* stored = reader.NextStored()) {
        if (visit) visit(n, stored);
        // Only the fields the index keeps are unscrambled.
        std::memcpy(&setting.Kind, stored + offsetof(TUserSetting, Kind), sizeof setting.Kind);
        // The offset within the record is passed along so that a single field can be unscrambled
        // without the bytes before it.
        ScrambleBuffer(&setting.Kind, sizeof setting.Kind,
                       static_cast<std::uint32_t>(offsetof(TUserSetting, Kind)));
        std::memcpy(static_cast<void*>(&setting.Aliases), stored + offsetof(TUserSetting, Aliases),
                    sizeof setting.Aliases);
        ScrambleBuffer(&setting.Aliases, sizeof setting.Aliases,
                       static_cast<std::uint32_t>(offsetof(TUserSetting, Aliases)));
        if (setting.Kind == aaUser) {
            constexpr std::size_t at = offsetof(TUserSetting, Variant.User.Mailbox);
            std::memcpy(static_cast<void*>(&setting.Variant.User.Mailbox), stored + at,
                        sizeof setting.Variant.User.Mailbox);
            ScrambleBuffer(&setting.Variant.User.Mailbox, sizeof setting.Variant.User.Mailbox,
                           static_cast<std::uint32_t>(at));
        }
        Add(n++, setting);
    }
    // Fewer or more records than counted at opening mean that the file changed or could not be
    // read to its end.
    if (n != count) return false;
    struct stat st {};
    // The name may have been given to another file between taking the identity and opening it; the
    // inode of the open handle tells.
    if (::fstat(reader.Handle(), &st) != 0 || st.st_ino != identity_.Stamp.Inode) return false;
    count_ = n;
    valid_ = true;
    return true;
}

// The view points into texts_ and holds only until the next change to the index, which may move or
// pack the texts.
std::string_view TAccountIndex::AliasListOf(std::int32_t recordNo) const {
    if (recordNo < 0 || static_cast<std::size_t>(recordNo) >= textStarts_.size()) return {};
    const auto at = static_cast<std::size_t>(recordNo);
    return std::string_view(texts_).substr(textStarts_[at], textLengths_[at]);
}

void TAccountIndex::SetAliasList(std::int32_t recordNo, std::string_view aliases) {
    // A number equal to the size appends; a larger one would leave a gap in the parallel vectors
    // and is ignored.
    if (recordNo < 0 || static_cast<std::size_t>(recordNo) > textStarts_.size()) return;
    // The length is kept in one byte, so longer lists are cut to 255.
    aliases = aliases.substr(0, 255);
    const auto at = static_cast<std::size_t>(recordNo);
    if (at == textStarts_.size()) {
        textStarts_.push_back(static_cast<std::uint32_t>(texts_.size()));
        textLengths_.push_back(static_cast<std::uint8_t>(aliases.size()));
        texts_.append(aliases);
        textBytes_ += aliases.size();
        return;
    }
    textBytes_ += aliases.size();
    textBytes_ -= textLengths_[at];
    // A list that is not longer overwrites its old place without shifting the others. A longer one
    // goes to the end and leaves its old bytes unused.
    if (aliases.size() <= textLengths_[at]) {
        texts_.replace(textStarts_[at], aliases.size(), aliases);
    } else {
        textStarts_[at] = static_cast<std::uint32_t>(texts_.size());
        texts_.append(aliases);
    }
    textLengths_[at] = static_cast<std::uint8_t>(aliases.size());
    // Packs once the unused bytes exceed the used ones by 4096: with 1000 bytes in use, beyond
    // 6096. The fixed part keeps small indexes from packing again and again.
    if (texts_.size() > 2 * textBytes_ + 4096) PackTexts();
}

void TAccountIndex::PackTexts() {
    std::string packed;
    packed.reserve(textBytes_);
    for (std::size_t i = 0; i < textStarts_.size(); ++i) {
        const std::uint32_t start = textStarts_[i];
        textStarts_[i] = static_cast<std::uint32_t>(packed.size());
        packed.append(texts_, start, textLengths_[i]);
    }
    texts_.swap(packed);
    textBytes_ = texts_.size();
}

// Numbers must come without gaps, as SetAliasList demands. Used for new records and, after Remove,
// for a record that takes over an existing number.
void TAccountIndex::Add(std::int32_t recordNo, const TUserSetting& setting) {
    const std::string_view aliases = setting.Aliases.view();
    SetAliasList(recordNo, aliases);
    ForEachItem(aliases,
                [&](std::string_view item) { aliases_.Insert(LowerHash(item), recordNo); });
    // The hash of a list item with '[' need not equal that of a name it is meant to match, so such
    // records are kept aside and offered for each alias lookup.
    if (aliases.find('[') != std::string_view::npos) InsertSorted(patterns_, recordNo);
    if (setting.Kind == aaUser)
        mailboxes_.Insert(LowerHash(setting.Variant.User.Mailbox.view()), recordNo);
    if (setting.Kind == aaGroup) InsertSorted(groups_, recordNo);
    if (setting.Kind == aaMailingList) InsertSorted(lists_, recordNo);
}

// Needs the record exactly as it was added, because the slots are found through the hashes of its
// texts. The alias text itself is left for the caller to overwrite or drop.
void TAccountIndex::Remove(std::int32_t recordNo, const TUserSetting& setting) {
    const std::string_view aliases = setting.Aliases.view();
    ForEachItem(aliases, [&](std::string_view item) { aliases_.Erase(LowerHash(item), recordNo); });
    EraseSorted(patterns_, recordNo);
    if (setting.Kind == aaUser)
        mailboxes_.Erase(LowerHash(setting.Variant.User.Mailbox.view()), recordNo);
    EraseSorted(groups_, recordNo);
    EraseSorted(lists_, recordNo);
}

// Takes a ';'-list of names and returns ascending numbers without duplicates. The result can hold
// records that match none of the names, through equal hashes or through patterns_.
void TAccountIndex::AliasCandidates(std::string_view lowerNames,
                                    std::vector<std::int32_t>& out) const {
    out.clear();
    ForEachItem(lowerNames, [&](std::string_view item) { aliases_.Find(LowerHash(item), out); });
    out.insert(out.end(), patterns_.begin(), patterns_.end());
    SortUnique(out);
}

void TAccountIndex::MailboxCandidates(std::string_view lowerMailbox,
                                      std::vector<std::int32_t>& out) const {
    out.clear();
    mailboxes_.Find(LowerHash(lowerMailbox), out);
    SortUnique(out);
}

// Fills stored, which must have room for kRecordSize bytes, with the record as it lies in the
// file, still scrambled. On failure part of it may have been written.
bool TAccountIndex::ReadStored(std::int32_t recordNo, std::uint8_t* stored) const {
    if (!valid_ || recordNo < 0 || recordNo >= count_) return false;
    // Opened for each read, so that an index holds no file open: only the
    // file the index describes is read.
    const int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Record numbers apply only to the file that was indexed; one put in its place since may hold
    // other records under them.
    bool ok = ::fstat(fd, &st) == 0 && st.st_ino == identity_.Stamp.Inode &&
              st.st_dev == identity_.Stamp.Device;
    std::size_t done = 0;
    const off_t at = static_cast<off_t>(recordNo) * static_cast<off_t>(kRecordSize);
    while (ok && done < kRecordSize) {
        const ssize_t n =
            ::pread(fd, stored + done, kRecordSize - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file: a record cut short counts as a failure.
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

// Only the next free number fits: an index of 40 records accepts 40 and is emptied by anything
// else.
void TAccountIndex::Appended(std::int32_t recordNo, const TUserSetting& now) {
    if (!valid_ || recordNo != count_) {
        Invalidate();
        return;
    }
    Add(recordNo, now);
    ++count_;
}

void TAccountIndex::Replaced(std::int32_t recordNo, const TUserSetting& old,
                             const TUserSetting& now) {
    if (!valid_ || recordNo < 0 || recordNo >= count_) {
        Invalidate();
        return;
    }
    // Remove has to run first, while the slots still match the old texts; Add then overwrites the
    // alias list under the same number.
    Remove(recordNo, old);
    Add(recordNo, now);
}

void TAccountIndex::Removed(std::int32_t recordNo, const TUserSetting& old) {
    RemovedAll({recordNo}, {old});
}

void TAccountIndex::RemovedAll(const std::vector<std::int32_t>& numbers,
                               const std::vector<TUserSetting>& olds) {
    // The numbers must be strictly ascending; {3, 3} or {5, 2} empties the index. Given that
    // order, checking the first and the last covers the range of them all.
    if (!valid_ || numbers.size() != olds.size() || numbers.empty() || numbers.front() < 0 ||
        numbers.back() >= count_ ||
        std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) !=
            numbers.end()) {
        Invalidate();
        return;
    }
    // Erased under the old numbers, hence before MoveDownPast renumbers the tables.
    for (std::size_t i = 0; i < numbers.size(); ++i) Remove(numbers[i], olds[i]);
    std::size_t kept = 0;
    // Closes up starts and lengths only: with 1 and 3 gone out of five, records 0, 2 and 4 become
    // 0, 1 and 2. The removed texts stay in texts_ as unused bytes until a later packing.
    for (std::size_t r = 0, g = 0; r < textStarts_.size(); ++r) {
        if (g < numbers.size() && static_cast<std::size_t>(numbers[g]) == r) {
            textBytes_ -= textLengths_[r];
            ++g;
            continue;
        }
        textStarts_[kept] = textStarts_[r];
        textLengths_[kept] = textLengths_[r];
        ++kept;
    }
    textStarts_.resize(kept);
    textLengths_.resize(kept);
    aliases_.MoveDownPast(numbers);
    mailboxes_.MoveDownPast(numbers);
    // Lowering by the count below keeps the kept numbers distinct and in order, so the lists stay
    // sorted.
    for (std::vector<std::int32_t>* list : {&patterns_, &groups_, &lists_})
        for (std::int32_t& r : *list) r -= static_cast<std::int32_t>(BelowCount(numbers, r));
    count_ -= static_cast<std::int32_t>(numbers.size());
}

// For a removal that fills holes from the tail. Each move is a pair of new and old number, and
// moved holds the record of the same position. With 2, 7, 11 and 36 removed out of 40, the new end
// is 36 and records 37 to 39 fill the holes 2, 7 and 11. The other records keep their numbers, so
// no table is renumbered.
void TAccountIndex::RemovedInPlace(const std::vector<std::int32_t>& numbers,
                                   const std::vector<TUserSetting>& olds,
                                   const std::vector<std::pair<std::int32_t, std::int32_t>>& moves,
                                   const std::vector<TUserSetting>& moved) {
    const std::int32_t end = count_ - static_cast<std::int32_t>(numbers.size());
    // Strictly ascending numbers within the count also ensure that end is not negative.
    if (!valid_ || numbers.size() != olds.size() || numbers.empty() || numbers.front() < 0 ||
        numbers.back() >= count_ || moves.size() != moved.size() ||
        std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) !=
            numbers.end()) {
        Invalidate();
        return;
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) Remove(numbers[i], olds[i]);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto [to, from] = moves[i];
        // A target must lie below the new end and a source at or past it. By now the index is
        // partly changed, so a bad move discards all of it.
        if (to < 0 || to >= end || from < end || from >= count_) {
            Invalidate();
            return;
        }
        // The entries under the old number go first; Add then puts the record's alias text over
        // that of the removed record in the hole.
        Remove(from, moved[i]);
        Add(to, moved[i]);
    }
    // Past the new end are the removed records and those moved down (now
    // counted at their new places).
    for (std::size_t r = static_cast<std::size_t>(end); r < textStarts_.size(); ++r)
        textBytes_ -= textLengths_[r];
    textStarts_.resize(static_cast<std::size_t>(end));
    textLengths_.resize(static_cast<std::size_t>(end));
    count_ = end;
}

// Only checks and never rebuilds, so it can tell whether a change about to be made may be reported
// to this index or needs a fresh one.
bool TAccountIndex::Current(const std::string& fileName) const {
    TIdentity now;
    return valid_ && ReadIdentity(fileName, now) && now == identity_;
}

// Takes the file's present identity as the one described, so it belongs after the last write and
// after that write has been reported. A change not reported would pass as known in later Refresh
// calls.
void TAccountIndex::Stamp(const std::string& fileName) {
    if (!valid_) return;
    TIdentity now;
    if (!ReadIdentity(fileName, now) || !now.Stamp.Exists) {
        Invalidate();
        return;
    }
    identity_ = now;
    fileName_ = fileName;
}

// Counts reserved capacity rather than entries in use: 8 bytes a slot, 4 a record number or text
// start, 1 a length or text byte.
std::size_t TAccountIndex::Bytes() const {
    return sizeof *this + (aliases_.Slots.capacity() + mailboxes_.Slots.capacity()) * 8 +
           (patterns_.capacity() + groups_.capacity() + lists_.capacity()) * 4 + texts_.capacity() +
           textStarts_.capacity() * 4 + textLengths_.capacity();
}

// The mutex guards only the map, not the use of the index returned. The reference stays good after
// the lock is released, since each index is allocated on its own and no entry is removed. Names
// are compared as text, so two spellings of one path get two indexes.
TAccountIndex& AccountIndexOf(const std::string& fileName) {
    static std::mutex registryMutex;
    // Never freed: a file's index lives as long as the process.
    static auto* registry = new std::map<std::string, std::unique_ptr<TAccountIndex>>();
    std::lock_guard<std::mutex> guard(registryMutex);
    std::unique_ptr<TAccountIndex>& index = (*registry)[fileName];
    if (!index) index = std::make_unique<TAccountIndex>();
    return *index;
}

}  // namespace corvane
