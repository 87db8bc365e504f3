#include "store/AccountUnit.h"
#include "store/LocalAddresses.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRows.h"
#include "store/CacheUnit.h"
#include "store/ClusterUnit.h"
#include "store/PasswordUnit.h"
#include "store/internal/AccountFileReader.h"
#include "store/internal/AccountIndex.h"
#include "store/internal/AccountStoreCalls.h"

namespace corvane {
namespace {

using accountstore::CallDatabase;
using accountstore::Storage;
using accountstore::TStorage;

constexpr std::size_t kRecordSize = sizeof(TUserSetting);
constexpr std::size_t kMaxAddressLength = 255;

std::string CutTo(std::string_view text, std::size_t length) {
    return std::string(text.substr(0, length));
}

// Whether one ';'-item of Aliases equals Name (already lower-cased and
// without ';'), letter case of Aliases ignored; no allocation.
bool PlainAliasMatch(std::string_view lowerName, std::string_view aliases) {
    if (lowerName.empty()) return false;
    std::size_t start = 0;
    while (start < aliases.size()) {
        std::size_t end = aliases.find(';', start);
        if (end == std::string_view::npos) end = aliases.size();
        const std::size_t len = end - start;
        if (len == lowerName.size()) {
            std::size_t i = 0;
            while (i < len && LowerCaseChar(aliases[start + i]) == lowerName[i]) ++i;
            if (i == len) return true;
        }
        start = end + 1;
    }
    return false;
}

// The alias match for a scan: Name is lower-cased once by the caller.
bool AliasesMatch(std::string_view lowerName, std::string_view aliases) {
    if (lowerName.find(';') == std::string_view::npos &&
        aliases.find('[') == std::string_view::npos)
        return PlainAliasMatch(lowerName, aliases);
    return MatchItemLists(lowerName, aliases, true);
}

// A field of a record as stored in users.cfg (Stored points at its first
// byte), unscrambled on its own into Field: the scrambler is positional, so
// the bytes of one field decode by their offset in the record. A scan
// decodes only the fields it compares until a record matches.
template <class T>
void PeekField(const std::uint8_t* stored, std::size_t offset, T& field) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(static_cast<void*>(&field), stored + offset, sizeof field);
    ScrambleBuffer(&field, sizeof field, static_cast<std::uint32_t>(offset));
}

std::uint8_t PeekKind(const std::uint8_t* stored) {
    std::uint8_t kind = 0;
    PeekField(stored, offsetof(TUserSetting, Kind), kind);
    return kind;
}

std::string_view PeekAliases(const std::uint8_t* stored, ShortString<255>& buffer) {
    PeekField(stored, offsetof(TUserSetting, Aliases), buffer);
    return buffer.view();
}

// The whole record from its stored bytes, decoded (DecodeAccountRecord).
void DecodeStoredRecord(const std::uint8_t* stored, TUserSetting& setting) {
    std::memcpy(static_cast<void*>(&setting), stored, kRecordSize);
    DecodeAccountRecord(setting);
}

// Asks the index of users.cfg (FileName) for the first record whose
// aliases match LowerNames: Found tells whether there is one, and Setting
// (decoded) and RecordNo, when given, receive it. The candidates the index
// names are confirmed against the records themselves; a file that another
// process changed meanwhile is indexed again. False when the index cannot
// answer (the file cannot be read whole): the caller reads the file.
bool IndexedAliasSearch(const std::string& fileName, std::string_view lowerNames, bool& found,
                        TUserSetting* setting = nullptr, std::int32_t* recordNo = nullptr) {
    TAccountIndex& index = AccountIndexOf(fileName);
    const std::lock_guard<std::mutex> guard(index.Mutex);
    std::vector<std::int32_t> candidates;
    std::vector<std::uint8_t> stored(kRecordSize);
    ShortString<255> aliases;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!index.Refresh(fileName)) return false;
        index.AliasCandidates(lowerNames, candidates);
        found = false;
        bool read = true;
        for (const std::int32_t candidate : candidates) {
            if (!index.ReadStored(candidate, stored.data())) {
                read = false;
                break;
            }
            if (!AliasesMatch(lowerNames, PeekAliases(stored.data(), aliases))) continue;
            if (setting) DecodeStoredRecord(stored.data(), *setting);
            if (recordNo) *recordNo = candidate;
            found = true;
            break;
        }
        if (read && index.Current(fileName)) return true;
        index.Invalidate();
    }
    return false;
}

// Scans the domain's users.cfg for the first record whose aliases match
// LowerMailbox; the record comes back decoded.
bool ScanDomainFile(std::string_view domain, std::string_view lowerMailbox, TUserSetting& setting,
                    std::int32_t* recordNo = nullptr) {
    bool found = false;
    if (IndexedAliasSearch(AccountFileName(domain), lowerMailbox, found, &setting, recordNo))
        return found;
    TAccountFileReader reader;
    if (reader.Open(AccountFileName(domain)) != TAccountFileReader::orOpened) return false;
    ShortString<255> aliases;
    std::int32_t n = 0;
    while (const std::uint8_t* stored = reader.NextStored()) {
        if (AliasesMatch(lowerMailbox, PeekAliases(stored, aliases))) {
            DecodeStoredRecord(stored, setting);
            if (recordNo) *recordNo = n;
            return true;
        }
        ++n;
    }
    return false;
}

// Reports once per file and size (a log line and AccountFileDamageHook)
// that users.cfg is not a whole number of records.
void ReportDamagedFile(const std::string& fileName, std::uint64_t size, bool writable) {
    static std::mutex reportedMutex;
    static auto* reported = new std::set<std::pair<std::string, std::uint64_t>>();
    {
        std::lock_guard<std::mutex> guard(reportedMutex);
        if (!reported->emplace(fileName, size).second) return;
    }
    std::string text = "The account file " + fileName + " is damaged: its " + std::to_string(size) +
                       " bytes are not a whole number of " + std::to_string(kRecordSize) +
                       "-byte records.";
    text += writable ? " The partial record at its end is dropped by the next change."
                     : " Nothing is written to it until it is repaired.";
    WriteLog(0, ltError, "SYSTEM", text, 1);
    AccountFileDamageHook().CallAll(std::string_view(text));
}

// Whether a record read from users.cfg can be an account: a known kind and
// an alias.
bool IsSoundRecord(const std::uint8_t* stored) {
    if (PeekKind(stored) > aaGroup) return false;
    ShortString<255> aliases;
    return !TrimView(PeekAliases(stored, aliases)).empty();
}

// Whether a writer may change users.cfg: its size is a whole number of
// records, or the bytes past its last whole record are what an interrupted
// append left (every whole record is a sound account). A damaged file is
// reported. Caller holds the writers' lock.
bool IsWritableFile(const std::string& fileName) {
    TAccountFileReader reader;
    const auto opened = reader.Open(fileName);
    if (opened != TAccountFileReader::orOpened) return opened == TAccountFileReader::orMissing;
    if (reader.FileSize() % kRecordSize == 0) return true;
    bool sound = true;
    while (const std::uint8_t* stored = reader.NextStored())
        if (!IsSoundRecord(stored)) {
            sound = false;
            break;
        }
    ReportDamagedFile(fileName, reader.FileSize(), sound);
    return sound;
}

// The whole users.cfg as whole records; false when it exists but cannot be
// read. Caller holds tlStandard.
bool ReadWholeFile(const std::string& fileName, std::string& bytes) {
    bytes.clear();
    TAccountFileReader reader;
    const auto opened = reader.Open(fileName);
    if (opened == TAccountFileReader::orMissing) return true;
    if (opened != TAccountFileReader::orOpened) return false;
    const std::int32_t count = reader.RecordCount();
    bytes.reserve(static_cast<std::size_t>(count) * kRecordSize);
    while (const std::uint8_t* stored = reader.NextStored())
        bytes.append(reinterpret_cast<const char*>(stored), kRecordSize);
    return bytes.size() == static_cast<std::size_t>(count) * kRecordSize;
}

// Appends Size bytes of From, from offset At, to To at its file position:
// in the kernel where the file system allows it, else through a buffer.
// False on a read or write error or when From ends early.
bool CopyFileBytes(int from, off_t at, std::size_t size, int to) {
    bool inKernel = true;
    std::vector<char> buffer;
    while (size > 0) {
        if (inKernel) {
            off_t in = at;
            const ssize_t n = ::copy_file_range(from, &in, to, nullptr, size, 0);
            if (n > 0) {
                at += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 ||
                (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP))
                return false;
            inKernel = false;
        }
        buffer.resize(std::min<std::size_t>(size, std::size_t{1} << 20));
        const ssize_t n = ::pread(from, buffer.data(), std::min(size, buffer.size()), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !WriteAllToFd(to, buffer.data(), static_cast<std::size_t>(n))) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces users.cfg (FileName, open as From with Count whole records)
// atomically by its records without those numbered in Gone (ascending,
// distinct, each below Count), copied as stored; trailing bytes past the
// last whole record are dropped. The file is never held in memory.
bool ReplaceWithoutRecords(const std::string& fileName, int from, std::int32_t count,
                           const std::vector<std::int32_t>& gone) {
    // The copy goes to the disk while it is made: each piece's write-back
    // is started once it is written, so the flush before the rename waits
    // for the last piece only.
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    return ReplaceFileAtomicBy(
        fileName,
        [&](int to) {
            off_t written = 0;
            off_t started = 0;
            const auto copy = [&](off_t at, std::size_t size) {
                while (size > 0) {
                    const std::size_t piece = std::min(size, kPiece);
                    if (!CopyFileBytes(from, at, piece, to)) return false;
                    at += static_cast<off_t>(piece);
                    size -= piece;
                    written += static_cast<off_t>(piece);
                    if (written - started >= static_cast<off_t>(kPiece)) {
                        // Only a hint: the flush before the rename is what
                        // makes the file durable.
                        (void)::sync_file_range(to, started, written - started,
                                                SYNC_FILE_RANGE_WRITE);
                        started = written;
                    }
                }
                return true;
            };
            std::int32_t next = 0;
            for (std::size_t i = 0; i <= gone.size(); ++i) {
                const std::int32_t end = i < gone.size() ? gone[i] : count;
                if (end > next && !copy(static_cast<off_t>(next) * static_cast<off_t>(kRecordSize),
                                        static_cast<std::size_t>(end - next) * kRecordSize))
                    return false;
                next = end + 1;
            }
            return true;
        },
        true);
}

std::int32_t DomainIndexPlusOne(std::string_view domain) {
    const std::int32_t index = FindDomainIndex(LowerCase(domain), false);
    return index < 0 ? 0 : index + 1;
}

void StoreResolved(std::string* resolvedDomain, std::string_view value) {
    if (resolvedDomain) *resolvedDomain = CutTo(value, kMaxAddressLength);
}

// The whole records of users.cfg; 0 when it is missing, -1 when it
// cannot be examined.
std::int32_t FileRecordCountOf(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    return static_cast<std::int32_t>(static_cast<std::uint64_t>(st.st_size) / kRecordSize);
}

std::int32_t FileRecordCount(const std::string& fileName) {
    return FileRecordCountOf(fileName);
}

// The journal of an in-place change of users.cfg, beside it: a magic
// word, the record number, the record and a check sum. It is written and
// synced before the record goes into the file, and deleted once the file
// is synced, so a change cut short by a crash is finished (or, when the
// journal itself is incomplete, never started) by the next writer.
constexpr char kJournalMagic[8] = {'C', 'V', 'U', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kJournalSize = sizeof kJournalMagic + 4 + kRecordSize + 8;

std::string JournalFileName(const std::string& fileName) {
    return fileName + ".journal";
}

std::uint64_t JournalSum(const char* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<std::uint8_t>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

bool WriteAll(int fd, const char* data, std::size_t size, off_t at) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts Record (encoded) at RecordNo of users.cfg; the journal first.
bool WriteRecordInPlace(const std::string& fileName, std::int32_t recordNo,
                        const std::string& record) {
    std::string journal(kJournalMagic, sizeof kJournalMagic);
    journal.append(reinterpret_cast<const char*>(&recordNo), 4);
    journal += record;
    const std::uint64_t sum = JournalSum(journal.data(), journal.size());
    journal.append(reinterpret_cast<const char*>(&sum), 8);
    const std::string journalName = JournalFileName(fileName);
    int jfd = ::open(journalName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (jfd < 0) return false;
    bool ok = WriteAll(jfd, journal.data(), journal.size(), 0) && ::fdatasync(jfd) == 0;
    if (::close(jfd) != 0) ok = false;
    if (!ok) {
        ::unlink(journalName.c_str());
        return false;
    }
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
    ok = fd >= 0 &&
         WriteAll(fd, record.data(), record.size(),
                  static_cast<off_t>(recordNo) * static_cast<off_t>(kRecordSize)) &&
         ::fdatasync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    // A failed write keeps the journal: the next writer finishes the change.
    if (ok) ::unlink(journalName.c_str());
    return ok;
}

// Finishes an in-place change that a crash cut short. Caller holds the
// writers' lock.
void RecoverAccountJournal(const std::string& fileName) {
    const std::string journalName = JournalFileName(fileName);
    const int jfd = ::open(journalName.c_str(), O_RDONLY | O_CLOEXEC);
    if (jfd < 0) return;
    std::string journal(kJournalSize, '\0');
    const ssize_t n = ::pread(jfd, journal.data(), journal.size(), 0);
    ::close(jfd);
    bool sound = n == static_cast<ssize_t>(kJournalSize) &&
                 std::memcmp(journal.data(), kJournalMagic, sizeof kJournalMagic) == 0;
    std::uint64_t sum = 0;
    std::int32_t recordNo = -1;
    if (sound) {
        std::memcpy(&sum, journal.data() + kJournalSize - 8, 8);
        std::memcpy(&recordNo, journal.data() + sizeof kJournalMagic, 4);
        sound = sum == JournalSum(journal.data(), kJournalSize - 8) && recordNo >= 0 &&
                recordNo < FileRecordCountOf(fileName);
    }
    if (sound) {
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 &&
                        WriteAll(fd, journal.data() + sizeof kJournalMagic + 4, kRecordSize,
                                 static_cast<off_t>(recordNo) * static_cast<off_t>(kRecordSize)) &&
                        ::fdatasync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) return;  // tried again by the next writer
        WriteLog(0, ltError, "SYSTEM",
                 "The interrupted change of record " + std::to_string(recordNo) + " of " +
                     fileName + " was finished from its journal",
                 1);
    }
    ::unlink(journalName.c_str());
}

// ---------------------------------------------------------------------------
// Removal in place

// A removal of few records moves, instead of copying the whole file, a
// kept record from the end into each hole and cuts the file short. The
// moves go through a journal beside the file (users.cfg.move): a magic
// word, the file's inode number, the record counts before and after, the
// (hole, source) pairs and a check sum, synced with its folder before any record moves. Every
// source lies at or past the new end, so no move overwrites one, and until the cut the moves can be
// done again from the journal any number of times: the next writer, or a reader that meets the
// journal, finishes them.
constexpr char kMoveJournalMagic[8] = {'C', 'V', 'U', 'M', 'O', 'V', 'E', '1'};
constexpr std::size_t kMoveJournalHead = sizeof kMoveJournalMagic + 8 + 3 * 4;

// Removals in place are for at most an eighth of the records: the records
// move while the reader byte is held, so the wait of a reader that opens
// meanwhile stays a fraction of what copying the file would take.
constexpr std::int32_t kInPlaceShare = 8;

using TRecordMoves = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The moves that take the records Gone (ascending, distinct, below Count)
// out: the kept records at or past the new end, in order, into the holes
// below it, in order.
TRecordMoves PlanRecordMoves(std::int32_t count, const std::vector<std::int32_t>& gone) {
    const std::int32_t end = count - static_cast<std::int32_t>(gone.size());
    TRecordMoves moves;
    auto source = std::lower_bound(gone.begin(), gone.end(), end);
    std::int32_t from = end;
    for (auto hole = gone.begin(); hole != gone.end() && *hole < end; ++hole) {
        while (source != gone.end() && *source == from) {
            ++source;
            ++from;
        }
        moves.emplace_back(*hole, from++);
    }
    return moves;
}

std::string EncodeMoveJournal(std::uint64_t inode, std::int32_t count, std::int32_t end,
                              const TRecordMoves& moves) {
    std::string journal(kMoveJournalMagic, sizeof kMoveJournalMagic);
    journal.append(reinterpret_cast<const char*>(&inode), sizeof inode);
    const auto put = [&](std::int32_t value) {
        journal.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(count);
    put(end);
    put(static_cast<std::int32_t>(moves.size()));
    for (const auto& [to, from] : moves) {
        put(to);
        put(from);
    }
    const std::uint64_t sum = JournalSum(journal.data(), journal.size());
    journal.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    return journal;
}

// Reads Journal back; false when it is incomplete (written only in part)
// or its moves do not fit its counts.
bool DecodeMoveJournal(const std::string& journal, std::uint64_t& inode, std::int32_t& count,
                       std::int32_t& end, TRecordMoves& moves) {
    moves.clear();
    if (journal.size() < kMoveJournalHead + 8 ||
        std::memcmp(journal.data(), kMoveJournalMagic, sizeof kMoveJournalMagic) != 0)
        return false;
    std::uint64_t sum = 0;
    std::memcpy(&sum, journal.data() + journal.size() - 8, 8);
    if (sum != JournalSum(journal.data(), journal.size() - 8)) return false;
    std::memcpy(&inode, journal.data() + sizeof kMoveJournalMagic, sizeof inode);
    std::size_t at = sizeof kMoveJournalMagic + sizeof inode;
    const auto get = [&]() {
        std::int32_t value = 0;
        std::memcpy(&value, journal.data() + at, sizeof value);
        at += sizeof value;
        return value;
    };
    count = get();
    end = get();
    const std::int32_t pairs = get();
    if (pairs < 0 || journal.size() != kMoveJournalHead + 8 * static_cast<std::size_t>(pairs) + 8 ||
        end < 0 || end > count)
        return false;
    for (std::int32_t i = 0; i < pairs; ++i) {
        const std::int32_t to = get();
        const std::int32_t from = get();
        if (to < 0 || to >= end || from < end || from >= count) return false;
        moves.emplace_back(to, from);
    }
    return true;
}

// Copies each move's source record over its hole in Fd (as stored), flushes
// the file, cuts it to End records and flushes again.
bool ApplyRecordMoves(int fd, std::int32_t end, const TRecordMoves& moves) {
    const TAccountMoveStepHook& step = AccountMoveStepHook();
    std::vector<char> record(kRecordSize);
    bool first = true;
    for (const auto& [to, from] : moves) {
        const off_t source = static_cast<off_t>(from) * static_cast<off_t>(kRecordSize);
        std::size_t got = 0;
        while (got < kRecordSize) {
            const ssize_t n = ::pread(fd, record.data() + got, kRecordSize - got,
                                      source + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        if (!WriteAll(fd, record.data(), kRecordSize,
                      static_cast<off_t>(to) * static_cast<off_t>(kRecordSize)))
            return false;
        if (first) step.CallIfSet(2);
        first = false;
    }
    if (!moves.empty() && ::fdatasync(fd) != 0) return false;
    step.CallIfSet(3);
    const bool cut =
        ::ftruncate(fd, static_cast<off_t>(end) * static_cast<off_t>(kRecordSize)) == 0 &&
        ::fsync(fd) == 0;
    if (cut) step.CallIfSet(4);
    return cut;
}

std::string FolderOf(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// Finishes the in-place removal whose journal is left beside FileName:
// the moves again while the file still has its old length, then the cut,
// then the journal goes. True when no journal is left. Caller holds the
// writers' lock (LockFd is its lock file).
bool FinishAccountFileMoves(const std::string& fileName, int lockFd) {
    const std::string journalName = AccountMoveJournalName(fileName);
    std::string journal;
    {
        const int jfd = ::open(journalName.c_str(), O_RDONLY | O_CLOEXEC);
        if (jfd < 0) return errno == ENOENT;
        struct stat st {};
        bool read = ::fstat(jfd, &st) == 0 && st.st_size < (std::int64_t{1} << 30);
        if (read) {
            journal.resize(static_cast<std::size_t>(st.st_size));
            std::size_t got = 0;
            while (got < journal.size()) {
                const ssize_t n = ::pread(jfd, journal.data() + got, journal.size() - got,
                                          static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            journal.resize(got);
        }
        ::close(jfd);
        if (!read) return false;
    }
    std::uint64_t inode = 0;
    std::int32_t count = 0;
    std::int32_t end = 0;
    TRecordMoves moves;
    if (!DecodeMoveJournal(journal, inode, count, end, moves)) {
        // Written only in part: no record had moved yet.
        return ::unlink(journalName.c_str()) == 0 || errno == ENOENT;
    }
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 && errno != ENOENT) return false;
    const bool same = st.st_ino == inode && S_ISREG(st.st_mode);
    const std::uint64_t size = same ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (same && size == static_cast<std::uint64_t>(count) * kRecordSize) {
        const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
        const bool done = fd >= 0 && ApplyRecordMoves(fd, end, moves);
        if (fd >= 0) ::close(fd);
        if (!done) return false;  // tried again by the next reader or writer
        BumpAccountFileGeneration(lockFd);
        WriteLog(0, ltError, "SYSTEM",
                 "The interrupted removal of " + std::to_string(count - end) + " records of " +
                     fileName + " was finished from its journal",
                 1);
    } else if (!same || size != static_cast<std::uint64_t>(end) * kRecordSize) {
        // Another file, or one neither before nor after the cut: it was
        // changed past the store's writers, and the moves no longer apply.
        WriteLog(0, ltError, "SYSTEM",
                 "The journal of an interrupted removal of " + fileName +
                     " does not fit the file and is not applied",
                 1);
    }
    return ::unlink(journalName.c_str()) == 0 || errno == ENOENT;
}

// How an in-place removal went.
enum class TInPlaceResult {
    Done,
    NotTried,  // nothing changed: the file is to be replaced instead
    Failed,    // begun but not finished; the journal finishes it
};

// Removes the records Gone (ascending, distinct) of users.cfg, open as From
// with Count whole records and nothing past them, by moving records inside
// it; Moves receives the moves made. Only when no reader holds the reader
// byte (which the removal then holds until the file is cut). Caller holds
// the writers' lock (LockFd is its lock file).
TInPlaceResult RemoveRecordsInPlace(const std::string& fileName, int from, int lockFd,
                                    std::int32_t count, const std::vector<std::int32_t>& gone,
                                    TRecordMoves& moves) {
    moves.clear();
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return TInPlaceResult::NotTried;
    struct stat opened {};
    struct stat read {};
    if (::fstat(fd, &opened) != 0 || ::fstat(from, &read) != 0 || opened.st_ino != read.st_ino ||
        opened.st_dev != read.st_dev ||
        static_cast<std::uint64_t>(opened.st_size) !=
            static_cast<std::uint64_t>(count) * kRecordSize ||
        !LockAccountReaderByte(fd, true)) {
        ::close(fd);
        return TInPlaceResult::NotTried;
    }
    // Closing the file gives the reader byte back.
    const std::int32_t end = count - static_cast<std::int32_t>(gone.size());
    const TRecordMoves planned = PlanRecordMoves(count, gone);
    const std::string journal =
        EncodeMoveJournal(static_cast<std::uint64_t>(opened.st_ino), count, end, planned);
    const std::string journalName = AccountMoveJournalName(fileName);
    const int jfd = ::open(journalName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool logged =
        jfd >= 0 && WriteAll(jfd, journal.data(), journal.size(), 0) && ::fdatasync(jfd) == 0;
    if (jfd >= 0 && ::close(jfd) != 0) logged = false;
    if (logged) logged = SyncFolder(FolderOf(fileName));
    if (!logged) {
        ::unlink(journalName.c_str());
        ::close(fd);
        return TInPlaceResult::NotTried;
    }
    AccountMoveStepHook().CallIfSet(1);
    // Indexes of other processes that read a record from now on find the
    // file changed when they check it after the read.
    BumpAccountFileGeneration(lockFd);
    bool done = ApplyRecordMoves(fd, end, planned);
    if (done) done = ::unlink(journalName.c_str()) == 0;
    if (!done) done = FinishAccountFileMoves(fileName, lockFd);
    ::close(fd);
    if (!done) return TInPlaceResult::Failed;
    moves = planned;
    return TInPlaceResult::Done;
}

// Appends one encoded record after the last whole record (a partial tail,
// left by a write that never finished, is cut off first) and flushes it;
// the record's number, or -1. The whole record goes in one write, and the
// file size reaches the next multiple of the record size only once it is
// all there, so a reader counts either the old records or the new one
// complete. Caller holds the writers' locks.
std::int32_t AppendRecord(const std::string& fileName, const std::string& record) {
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        const std::size_t slash = fileName.find_last_of('/');
        if (slash != std::string::npos && ForceDirectories(fileName.substr(0, slash + 1)))
            fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) return -1;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    const std::uint64_t count = ok ? static_cast<std::uint64_t>(st.st_size) / kRecordSize : 0;
    const off_t at = static_cast<off_t>(count * kRecordSize);
    if (ok && count >= static_cast<std::uint64_t>(INT32_MAX)) ok = false;
    if (ok && st.st_size != at) ok = ::ftruncate(fd, at) == 0;
    std::size_t done = 0;
    while (ok && done < record.size()) {
        const ssize_t n =
            ::pwrite(fd, record.data() + done, record.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok) ok = ::fdatasync(fd) == 0;
    if (!ok && done > 0) {
        // Nothing of a failed append may stay behind.
        const int cut = ::ftruncate(fd, at);
        (void)cut;
    }
    if (::close(fd) != 0) ok = false;
    return ok ? static_cast<std::int32_t>(count) : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TUserInfo

TUserInfo::TUserInfo() = default;
TUserInfo::~TUserInfo() = default;
TUserInfo::TUserInfo(TUserInfo&&) noexcept = default;
TUserInfo& TUserInfo::operator=(TUserInfo&&) noexcept = default;

void TUserInfo::Clear() {
    Setting = TUserSetting();
    Open = false;
    FileHandle.reset();
    RecordNo = -1;
    RecordCount = 0;
    Query = nullptr;
    Domain = "";
    UsesSQL = false;
    BriefColumns = false;
    Filter = "";
    Delivered = 0;
    Limit = 0;
}

TAccountFilterHook& AccountFilterHook() {
    static TAccountFilterHook hook;
    return hook;
}

TAccountFileDamageHook& AccountFileDamageHook() {
    static TAccountFileDamageHook hooks;
    return hooks;
}

TAccountStoreDatabase& AccountStoreDatabase() {
    static TAccountStoreDatabase routines;
    return routines;
}

// ---------------------------------------------------------------------------
// The writers' lock

namespace {

// How long a writer waits for the lock between processes, which another
// writer holds for the time of one change.
constexpr std::chrono::milliseconds kAccountFileLockWait{30000};

}  // namespace

namespace {

// The writers' locks this thread holds, and the files to close once it
// holds none: a replaced users.cfg that was still open is freed by its
// last close, which for a large file takes a while and need not keep the
// other writers waiting.
thread_local int accountFileLocks = 0;
thread_local std::vector<int> closeAfterAccountFileLock;

void CloseAfterAccountFileLock(int fd) {
    if (fd < 0) return;
    if (accountFileLocks > 0)
        closeAfterAccountFileLock.push_back(fd);
    else
        ::close(fd);
}

}  // namespace

TAccountFileLock::TAccountFileLock(std::string_view domain, bool forNumbers) {
    const std::string fileName = AccountFileName(domain);
    const bool numbersStay = forNumbers && Storage() != TStorage::File;
    if (fileName.empty() && !numbersStay) return;
    EnterGlobalLock(tlStandard);
    standard_ = true;
    ++accountFileLocks;
    if (numbersStay) {
        standardOnly_ = true;
        return;
    }
    processes_ = std::make_unique<TInterProcessLock>(fileName + ".lock", kAccountFileLockWait);
    if (processes_->Locked()) {
        RecoverAccountJournal(fileName);
        if (FinishAccountFileMoves(fileName, processes_->Handle())) return;
        // Records of the file are still out of place: nothing is written
        // until the moves can be finished.
        processes_.reset();
        WriteLog(0, ltError, "SYSTEM",
                 "The accounts of " + std::string(domain) + " are not changed: the interrupted " +
                     "removal recorded in " + AccountMoveJournalName(fileName) +
                     " could not be finished",
                 1);
        return;
    }
    // The wait ran out (or the lock file cannot be made): the caller's
    // change fails, and the log says why.
    WriteLog(0, ltError, "SYSTEM",
             "The accounts of " + std::string(domain) + " are not changed: " + fileName +
                 ".lock could not be locked within " +
                 IntToStr(static_cast<std::int64_t>(kAccountFileLockWait.count() / 1000)) +
                 " seconds (another process holds it, or it cannot be made)",
             1);
}

int TAccountFileLock::Handle() const {
    return processes_ ? processes_->Handle() : -1;
}

TAccountFileLock::~TAccountFileLock() {
    processes_.reset();
    if (!standard_) return;
    LeaveGlobalLock(tlStandard);
    if (--accountFileLocks > 0) return;
    std::vector<int> files;
    files.swap(closeAfterAccountFileLock);
    for (const int fd : files) ::close(fd);
}

bool TAccountFileLock::Locked() const {
    return standardOnly_ || (processes_ && processes_->Locked());
}

TAccountMoveStepHook& AccountMoveStepHook() {
    static TAccountMoveStepHook hook;
    return hook;
}

bool RecoverAccountFileMoves(const std::string& fileName) {
    try {
        const TGlobalLockGuard standard(tlStandard);
        const TInterProcessLock processes(fileName + ".lock", kAccountFileLockWait);
        return processes.Locked() && FinishAccountFileMoves(fileName, processes.Handle());
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// users.cfg

std::string AccountFileName(std::string_view domain) {
    if (!IsSafeFolderName(domain)) return {};
    return ConfigFolder() + std::string(domain) + "/users.cfg";
}

void DecodeAccountRecord(TUserSetting& setting) {
    ScrambleBuffer(&setting, kRecordSize, 0);
    if (setting.Kind == aaUser) CryptAccountPassword(setting.Variant.User.Password, false);
}

bool EncodeAccountRecord(const TUserSetting& setting, std::string& bytes) {
    bytes.clear();
    TUserSetting copy = setting;
    ZeroStringTails(copy);
    if (copy.Kind == aaUser && !CryptAccountPassword(copy.Variant.User.Password, true))
        return false;
    ScrambleBuffer(&copy, kRecordSize, 0);
    bytes.assign(reinterpret_cast<const char*>(&copy), kRecordSize);
    return true;
}

std::int32_t GetAccountCount(std::string_view domain) {
    switch (Storage()) {
        case TStorage::SQL:
            return CallDatabase(AccountStoreDatabase().GetAccountCount, std::int32_t{0}, domain);
        case TStorage::None:
            return 0;
        case TStorage::File:
            break;
    }
    const std::string wanted = LowerCase(domain);
    std::int32_t total = 0;
    const std::int32_t count = GetDomainCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string name = GetDomainName(i);
        if (!wanted.empty() && LowerCase(name) != wanted) continue;
        TAccountFileReader reader;
        if (reader.Open(AccountFileName(name)) == TAccountFileReader::orOpened)
            total += reader.RecordCount();
    }
    return total;
}

std::int32_t LoadAccountRecord(std::string_view domain, TUserSetting& setting,
                               std::int32_t recordNo) {
    switch (Storage()) {
        case TStorage::SQL:
            return CallDatabase(AccountStoreDatabase().LoadAccountRecord, std::int32_t{0}, domain,
                                setting, recordNo);
        case TStorage::None:
            return 0;
        case TStorage::File:
            break;
    }
    TAccountFileReader reader;
    if (reader.Open(AccountFileName(domain)) != TAccountFileReader::orOpened) return 0;
    TUserSetting stored;
    if (reader.ReadAt(recordNo, stored)) {
        DecodeAccountRecord(stored);
        setting = stored;
    }
    return reader.RecordCount();
}

bool ReadAccountRecord(std::string_view domain, TUserSetting& setting, std::int32_t recordNo) {
    switch (Storage()) {
        case TStorage::SQL: {
            const TAccountStoreDatabase& db = AccountStoreDatabase();
            if (db.ReadAccountRecord.IsSet() || !db.LoadAccountRecord.IsSet())
                return CallDatabase(db.ReadAccountRecord, false, domain, setting, recordNo);
            // A database layer without the routine: its load answers, with
            // the domain's row count.
            return CallDatabase(db.LoadAccountRecord, std::int32_t{0}, domain, setting, recordNo) >
                   0;
        }
        case TStorage::None:
            return false;
        case TStorage::File:
            break;
    }
    TAccountFileReader reader;
    if (reader.Open(AccountFileName(domain)) != TAccountFileReader::orOpened) return false;
    TUserSetting stored;
    if (recordNo < 0 || !reader.ReadAt(recordNo, stored)) return false;
    DecodeAccountRecord(stored);
    setting = stored;
    return true;
}

std::int32_t GetAccountByIndex(std::string_view domain, TUserSetting& setting, std::int32_t index) {
    switch (Storage()) {
        case TStorage::SQL:
            return CallDatabase(AccountStoreDatabase().GetAccountByIndex, std::int32_t{-1}, domain,
                                setting, index);
        case TStorage::None:
            return -1;
        case TStorage::File:
            return LoadAccountRecord(domain, setting, index);
    }
    return -1;
}

std::int32_t FindAccountRecordNo(std::string_view domain, std::string_view alias) {
    switch (Storage()) {
        case TStorage::SQL:
            return CallDatabase(AccountStoreDatabase().FindAccountID, std::int32_t{-1}, domain,
                                alias);
        case TStorage::None:
            return -1;
        case TStorage::File:
            break;
    }
    TUserSetting found;
    std::int32_t recordNo = -1;
    if (!ScanDomainFile(domain, LowerCase(alias), found, &recordNo)) return -1;
    return recordNo;
}

bool WriteAccountRecord(std::string_view domain, const TUserSetting& setting,
                        std::int32_t& recordNo) {
    const std::string fileName = AccountFileName(domain);
    if (fileName.empty()) return false;
    std::string record;
    if (!EncodeAccountRecord(setting, record)) return false;
    try {
        const TAccountFileLock lock(domain);
        if (!lock.Locked()) return false;
        if (recordNo < -1 || !IsWritableFile(fileName)) return false;
        // The index is brought up to date before the write and kept true
        // by it; its users wait for the write.
        TAccountIndex& index = AccountIndexOf(fileName);
        const std::lock_guard<std::mutex> guard(index.Mutex);
        const bool indexed = index.Refresh(fileName);
        const std::int32_t count = FileRecordCount(fileName);
        if (recordNo == -1 || recordNo == count) {
            const std::int32_t number = AppendRecord(fileName, record);
            if (number >= 0) BumpAccountFileGeneration(lock.Handle());
            if (number < 0 || (recordNo != -1 && number != recordNo)) {
                index.Invalidate();
                return false;
            }
            recordNo = number;
            if (indexed) {
                index.Appended(number, setting);
                index.Stamp(fileName);
            }
            return true;
        }
        if (recordNo >= count) return false;
        TAccountFileReader reader;
        TUserSetting old;
        if (reader.Open(fileName, TAccountFileReader::rlNone) != TAccountFileReader::orOpened ||
            !reader.ReadAt(recordNo, old))
            return false;
        reader.Close();
        DecodeAccountRecord(old);
        // A record-sized write in place; a file with a partial record at
        // its end (an interrupted append) is written whole, which drops it.
        bool written = false;
        if (reader.FileSize() % kRecordSize == 0) {
            written = WriteRecordInPlace(fileName, recordNo, record);
        } else {
            std::string bytes;
            if (!ReadWholeFile(fileName, bytes)) return false;
            bytes.replace(static_cast<std::size_t>(recordNo) * kRecordSize, kRecordSize, record);
            written = ReplaceFileAtomic(fileName, bytes, true);
        }
        BumpAccountFileGeneration(lock.Handle());
        if (written && indexed) {
            index.Replaced(recordNo, old, setting);
            index.Stamp(fileName);
        } else {
            index.Invalidate();
        }
        return written;
    } catch (...) {
        return false;
    }
}

bool RemoveAccountFileRecord(std::string_view domain, std::int32_t recordNo, TUserSetting* removed,
                             std::string_view expectedAliases) {
    if (recordNo < 0) return false;
    std::vector<TUserSetting> gathered;
    if (!RemoveAccountFileRecords(domain, {recordNo}, {std::string(expectedAliases)}, gathered))
        return false;
    if (removed) *removed = gathered.front();
    return true;
}

bool RemoveAccountFileRecords(std::string_view domain, const std::vector<std::int32_t>& numbers,
                              const std::vector<std::string>& expectedAliases,
                              std::vector<TUserSetting>& removed) {
    removed.clear();
    const std::string fileName = AccountFileName(domain);
    if (fileName.empty() || numbers.empty()) return false;
    try {
        const TAccountFileLock lock(domain);
        if (!lock.Locked() || !IsWritableFile(fileName)) return false;
        // The file is read without the reader byte, which the removal may
        // take for itself.
        TAccountFileReader reader;
        if (reader.Open(fileName, TAccountFileReader::rlNone) != TAccountFileReader::orOpened)
            return false;
        const std::int32_t count = reader.RecordCount();
        // Only the removed records are read, each checked and decoded; the
        // kept ones are moved or copied as stored.
        std::vector<TUserSetting> gathered(numbers.size());
        ShortString<255> aliases;
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            TUserSetting& record = gathered[i];
            if (!reader.ReadAt(numbers[i], record)) return false;
            if (i < expectedAliases.size() && !expectedAliases[i].empty() &&
                !SameText(PeekAliases(reinterpret_cast<const std::uint8_t*>(&record), aliases),
                          expectedAliases[i]))
                return false;
            DecodeAccountRecord(record);
        }
        std::vector<std::int32_t> gone = numbers;
        std::sort(gone.begin(), gone.end());
        if (std::adjacent_find(gone.begin(), gone.end()) != gone.end()) return false;
        TAccountIndex& index = AccountIndexOf(fileName);
        const std::lock_guard<std::mutex> guard(index.Mutex);
        // An index that describes the file is brought up to date; for
        // several records it is not built just for that.
        const bool indexed =
            numbers.size() == 1 ? index.Refresh(fileName) : index.Current(fileName);
        // Few records of a whole file go out in place, while no reader has
        // it open; otherwise the file is replaced.
        TInPlaceResult inPlace = TInPlaceResult::NotTried;
        TRecordMoves moves;
        if (reader.FileSize() == static_cast<std::uint64_t>(count) * kRecordSize &&
            static_cast<std::int64_t>(gone.size()) * kInPlaceShare <= count)
            inPlace =
                RemoveRecordsInPlace(fileName, reader.Handle(), lock.Handle(), count, gone, moves);
        const bool written = inPlace == TInPlaceResult::Done ||
                             (inPlace == TInPlaceResult::NotTried &&
                              ReplaceWithoutRecords(fileName, reader.Handle(), count, gone));
        BumpAccountFileGeneration(lock.Handle());
        if (written && indexed) {
            std::vector<std::size_t> order(numbers.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(),
                      [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
            std::vector<TUserSetting> olds;
            olds.reserve(order.size());
            for (const std::size_t i : order) olds.push_back(gathered[i]);
            if (inPlace == TInPlaceResult::Done) {
                // The moved records, at their new places, unscrambled (the
                // index keeps no password).
                std::vector<TUserSetting> moved(moves.size());
                bool read = true;
                for (std::size_t i = 0; i < moves.size() && read; ++i) {
                    read = reader.ReadAt(moves[i].first, moved[i]);
                    ScrambleBuffer(&moved[i], kRecordSize, 0);
                }
                if (read)
                    index.RemovedInPlace(gone, olds, moves, moved);
                else
                    index.Invalidate();
            } else {
                index.RemovedAll(gone, olds);
            }
            index.Stamp(fileName);
        } else {
            // Records moved: the next lookup indexes the file again.
            index.Invalidate();
        }
        if (!written) return false;
        removed = std::move(gathered);
        CloseAfterAccountFileLock(reader.Release());
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// The matches of one run of records of a scan.
struct TMatchPart {
    std::int32_t First = 0;
    std::int32_t End = 0;
    std::vector<std::int32_t> Numbers;
    std::vector<std::string> AliasLists;
    bool Whole = false;  // read to its end
};

// Reads the records First to End of Reader's file in blocks, and keeps in
// Part those whose alias lists (alone unscrambled) Matches selects.
void ScanMatchPart(const TAccountFileReader& reader, std::string_view prefix,
                   const std::function<bool(std::string_view aliases)>& matches, TMatchPart& part) {
    try {
        constexpr std::int32_t kBlock = 128;
        std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlock) * kRecordSize);
        ShortString<255> aliases;
        for (std::int32_t n = part.First; n < part.End;) {
            const std::int32_t got =
                reader.ReadStoredAt(n, std::min(kBlock, part.End - n), block.data());
            if (got <= 0) return;
            for (std::int32_t i = 0; i < got; ++i) {
                const std::string_view list =
                    PeekAliases(block.data() + static_cast<std::size_t>(i) * kRecordSize, aliases);
                if (!StartsText(list, prefix) || !matches(list)) continue;
                part.Numbers.push_back(n + i);
                part.AliasLists.emplace_back(list);
            }
            n += got;
        }
        part.Whole = true;
    } catch (...) {
    }
}

// A scan of a large file is shared among threads, one for each run of
// kScanRecordsPerThread records, at most kScanThreads and no more than the
// processors this process may run on: the time of a scan then hardly grows
// with the file, up to kScanThreads runs.
constexpr std::int32_t kScanRecordsPerThread = 12500;
constexpr unsigned kScanThreads = 8;

unsigned ScanThreads(std::int32_t records) {
    const auto runs = static_cast<unsigned>(
        (static_cast<std::int64_t>(records) + kScanRecordsPerThread - 1) / kScanRecordsPerThread);
    if (runs <= 1) return 1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    return std::min({runs, kScanThreads, processors});
}

}  // namespace

bool FindAccountFileMatches(std::string_view domain, std::string_view prefix,
                            const std::function<bool(std::string_view aliases)>& matches,
                            std::vector<std::int32_t>& numbers,
                            std::vector<std::string>& aliasLists) {
    numbers.clear();
    aliasLists.clear();
    const std::string fileName = AccountFileName(domain);
    if (fileName.empty()) return false;
    {
        // An index that describes the file as it is holds every alias list.
        TAccountIndex& index = AccountIndexOf(fileName);
        const std::lock_guard<std::mutex> guard(index.Mutex);
        if (index.Current(fileName)) {
            for (std::int32_t n = 0; n < index.RecordCount(); ++n) {
                const std::string_view list = index.AliasListOf(n);
                if (!StartsText(list, prefix) || !matches(list)) continue;
                numbers.push_back(n);
                aliasLists.emplace_back(list);
            }
            return true;
        }
    }
    TAccountFileReader reader;
    const TAccountFileReader::TOpenResult opened = reader.Open(fileName);
    if (opened != TAccountFileReader::orOpened) return opened == TAccountFileReader::orMissing;
    const std::int32_t count = reader.RecordCount();
    // Copying the records out of the file is most of the cost: a large
    // file is read in parts side by side.
    const unsigned threads = ScanThreads(count);
    std::vector<TMatchPart> parts(threads);
    for (unsigned t = 0; t < threads; ++t) {
        parts[t].First = static_cast<std::int32_t>(static_cast<std::int64_t>(count) * t / threads);
        parts[t].End =
            static_cast<std::int32_t>(static_cast<std::int64_t>(count) * (t + 1) / threads);
    }
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(ScanMatchPart, std::cref(reader), prefix, std::cref(matches),
                                 std::ref(parts[t]));
    } catch (...) {
        // Without more threads the parts left are read here.
    }
    ScanMatchPart(reader, prefix, matches, parts[0]);
    for (std::size_t t = helpers.size() + 1; t < threads; ++t)
        ScanMatchPart(reader, prefix, matches, parts[t]);
    for (std::thread& helper : helpers) helper.join();
    for (TMatchPart& part : parts) {
        if (!part.Whole) {
            numbers.clear();
            aliasLists.clear();
            return false;
        }
        numbers.insert(numbers.end(), part.Numbers.begin(), part.Numbers.end());
        std::move(part.AliasLists.begin(), part.AliasLists.end(), std::back_inserter(aliasLists));
    }
    return true;
}

bool WriteAccountFile(std::string_view domain, const std::vector<TUserSetting>& records) {
    const std::string fileName = AccountFileName(domain);
    if (fileName.empty()) return false;
    try {
        std::string bytes;
        bytes.reserve(records.size() * kRecordSize);
        std::string record;
        for (const TUserSetting& setting : records) {
            if (!EncodeAccountRecord(setting, record)) return false;
            bytes += record;
        }
        const TAccountFileLock lock(domain);
        if (!lock.Locked()) return false;
        TAccountIndex& index = AccountIndexOf(fileName);
        const std::lock_guard<std::mutex> guard(index.Mutex);
        const bool written = ReplaceFileAtomic(fileName, bytes, true);
        BumpAccountFileGeneration(lock.Handle());
        index.Invalidate();
        return written;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Lookup

bool MatchAliasList(std::string_view names, std::string_view aliases) {
    return AliasesMatch(LowerCase(names), aliases);
}

bool IsPostmasterAlias(const TDomainConfig& config, std::string_view mailbox) {
    // A blank administrator address is none.
    if (TrimView(config.D_AdminEmail.view()).empty() || mailbox.empty()) return false;
    std::string_view list = config.D_PostMaster.view();
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view item = TrimView(list.substr(start, end - start));
        if (!item.empty() && SameText(item, mailbox)) return true;
        start = end + 1;
    }
    return false;
}

namespace {

// Step 5 and 6 of the lookup: the storage search of Mailbox in Domain.
// LookupDomain changes when the cross-domain search finds the account
// elsewhere.
bool SearchStorage(const std::string& mailbox, const std::string& domain, TUserSetting& setting,
                   std::string& lookupDomain) {
    const TMailServer& settings = MailServer();
    const bool useCache = !settings.C_Accounts_Global_Accounts_DisableCache;
    const std::string lowerMailbox = LowerCase(mailbox);
    const std::int32_t loadTime = CacheClockNow();
    switch (Storage()) {
        case TStorage::None:
            return false;
        case TStorage::SQL: {
            if (!EnsureDatabaseLoaded(false)) return false;
            if (useCache && AccessAccountCache(lowerMailbox, domain, setting, loadTime, true))
                return true;
            const bool found = CallDatabase(AccountStoreDatabase().FindAccount, false,
                                            mailbox + "@" + domain, setting);
            if (found && useCache)
                AccessAccountCache(lowerMailbox, domain, setting, loadTime, false);
            return found;
        }
        case TStorage::File:
            break;
    }
    if (useCache && AccessAccountCache(lowerMailbox, domain, setting, loadTime, true)) return true;
    if (ScanDomainFile(domain, lowerMailbox, setting)) {
        if (useCache) AccessAccountCache(lowerMailbox, domain, setting, loadTime, false);
        return true;
    }
    if (!settings.Config.C_Mail_SMTP_Other_SearchInLocalDomains) return false;
    // A domain without a readable record counts as a standard one (the
    // record then reads as zeros).
    TDomainConfig config;
    LoadDomainConfig(domain, config);
    if (config.D_Type != dtStandard) return false;
    const std::int32_t count = GetDomainCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string name = GetDomainName(i);
        if (name.empty()) continue;
        if (ScanDomainFile(name, lowerMailbox, setting)) {
            lookupDomain = name;
            return true;
        }
    }
    return false;
}

std::string StripSubAddress(std::string mailbox) {
    if (mailbox.size() >= 2 && mailbox.front() == '"' && mailbox.back() == '"')
        mailbox = mailbox.substr(1, mailbox.size() - 2);
    const char separator = MailServer().C_Mail_SMTP_Other_MailboxSeparator;
    if (separator != '\0') {
        const std::size_t at = mailbox.find(separator);
        if (at != std::string::npos) mailbox.resize(at);
    }
    return mailbox;
}

}  // namespace

bool FindAccount(std::string_view address, TUserSetting& setting, bool useDomainRules,
                 std::string* resolvedDomain, bool followUnknownForward) {
    try {
        std::string mailbox;
        std::string domain;
        SplitAddress(address.substr(0, kMaxAddressLength), mailbox, domain, false);
        std::string lookupDomain = domain;
        StoreResolved(resolvedDomain, lookupDomain);

        ResolveDomainName(domain);
        if (mailbox.empty() || !IsLocalDomain(domain, false)) return false;
        mailbox = StripSubAddress(std::move(mailbox));
        if (mailbox.empty()) return false;

        bool found = SearchStorage(mailbox, domain, setting, lookupDomain);

        if (!found && (useDomainRules || followUnknownForward)) {
            TDomainConfig config;
            if (LoadDomainConfig(domain, config)) {
                const std::string trimmedMailbox = Trim(mailbox);
                auto adminForward = [&]() {
                    if (!IsPostmasterAlias(config, mailbox)) return;
                    const std::string admin = Trim(config.D_AdminEmail.view());
                    if (admin.find(';') != std::string::npos) return;
                    if (!FindAccount(admin, setting, false, nullptr, false)) return;
                    std::string adminMailbox, adminDomain;
                    SplitAddress(admin, adminMailbox, adminDomain, false);
                    lookupDomain = adminDomain;
                    StoreResolved(resolvedDomain, adminDomain);
                    found = true;
                };
                if (config.D_Type == dtStandard) {
                    adminForward();
                    if (!found && useDomainRules) {
                        std::int32_t cluster = -1;
                        std::vector<std::int32_t> members;
                        const std::int32_t own = FindDomainIndex(domain, false);
                        if (FindDomainCluster(domain, cluster) &&
                            GetClusterDomainIndexes(cluster, members)) {
                            for (const std::int32_t member : members) {
                                if (member == own) continue;
                                const std::string sibling = GetDomainName(member);
                                if (sibling.empty()) continue;
                                StoreResolved(resolvedDomain, sibling);
                                if (FindAccount(trimmedMailbox + "@" + sibling, setting, false,
                                                nullptr, followUnknownForward)) {
                                    found = true;
                                    break;
                                }
                            }
                        }
                    }
                    if (!found && followUnknownForward && config.D_UnknownUsersType == uutForward) {
                        const std::string target =
                            GetFirstListItem(config.D_UnknownForwardTo.view());
                        if (!Trim(target).empty())
                            found = FindAccount(Trim(target), setting, false, nullptr, false);
                    }
                } else if (config.D_Type == dtAlias) {
                    adminForward();
                    if (!found && useDomainRules) {
                        const std::string target = LowerCase(Trim(config.D_DomainValue.view()));
                        found = FindAccount(trimmedMailbox + "@" + target, setting, false, nullptr,
                                            followUnknownForward);
                        lookupDomain = target;
                        StoreResolved(resolvedDomain, target);
                    }
                }
            }
        }

        if (found) setting.DomainIndex = DomainIndexPlusOne(lookupDomain);
        return found;
    } catch (...) {
        return false;
    }
}

bool AccountExists(std::string_view address) {
    TUserSetting scratch;
    return FindAccount(address, scratch, true, nullptr, false);
}

bool FindAccountOfType(std::string_view address, TUserSetting& setting, TAliasAttribute kind) {
    return FindAccount(address, setting, true, nullptr, false) && setting.Kind == kind;
}

bool FindAccountByName(std::string_view name, TUserSetting& setting, std::string& domain) {
    switch (Storage()) {
        case TStorage::SQL:
            return CallDatabase(AccountStoreDatabase().FindAccountByName, false, name, setting,
                                domain);
        case TStorage::None:
            return false;
        case TStorage::File:
            break;
    }
    try {
        const std::string wanted = LowerCase(name);
        const std::int32_t count = GetDomainCount();
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string domainName = GetDomainName(i);
            TAccountFileReader reader;
            if (reader.Open(AccountFileName(domainName)) != TAccountFileReader::orOpened) continue;
            ShortString<250> text;
            while (const std::uint8_t* stored = reader.NextStored()) {
                PeekField(stored, offsetof(TUserSetting, NameComment), text);
                if (LowerCase(text.view()).find(wanted) == std::string::npos) continue;
                DecodeStoredRecord(stored, setting);
                domain = domainName;
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

bool ForEachGroupAccount(std::string_view domain,
                         const std::function<void(const TUserSetting& group)>& fn) {
    return ForEachIndexedAccount(domain, aaGroup, fn);
}

bool ForEachIndexedAccount(std::string_view domain, TAliasAttribute kind,
                           const std::function<void(const TUserSetting& account)>& fn) {
    if (Storage() != TStorage::File || (kind != aaGroup && kind != aaMailingList)) return false;
    const std::string fileName = AccountFileName(domain);
    if (fileName.empty()) return false;
    std::vector<TUserSetting> groups;
    {
        TAccountIndex& index = AccountIndexOf(fileName);
        const std::lock_guard<std::mutex> guard(index.Mutex);
        bool answered = false;
        std::vector<std::uint8_t> stored(kRecordSize);
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            if (!index.Refresh(fileName)) return false;
            groups.clear();
            bool read = true;
            for (const std::int32_t recordNo : kind == aaGroup ? index.Groups() : index.Lists()) {
                if (!index.ReadStored(recordNo, stored.data())) {
                    read = false;
                    break;
                }
                groups.emplace_back();
                DecodeStoredRecord(stored.data(), groups.back());
                groups.back().DomainIndex = DomainIndexPlusOne(domain);
            }
            answered = read && index.Current(fileName);
            if (!answered) index.Invalidate();
        }
        if (!answered) return false;
    }
    for (const TUserSetting& group : groups) fn(group);
    return true;
}

std::size_t AccountIndexBytes(std::string_view domain, std::int32_t* records) {
    const std::string fileName = AccountFileName(domain);
    if (records) *records = 0;
    if (fileName.empty()) return 0;
    TAccountIndex& index = AccountIndexOf(fileName);
    const std::lock_guard<std::mutex> guard(index.Mutex);
    if (!index.Refresh(fileName)) return 0;
    if (records) *records = index.RecordCount();
    return index.Bytes();
}

// ---------------------------------------------------------------------------
// Enumeration

namespace {

// The filter is decided per record by the filter hook, in every storage:
// the SQL routines never see its text, so it can never become part of a
// statement. This keeps it away from them for the length of one call.
class HiddenFilter {
  public:
    explicit HiddenFilter(TUserInfo& info) : info_(info), filter_(info.Filter) {
        info_.Filter = "";
    }
    ~HiddenFilter() { info_.Filter = filter_; }
    HiddenFilter(const HiddenFilter&) = delete;
    HiddenFilter& operator=(const HiddenFilter&) = delete;

  private:
    TUserInfo& info_;
    ShortString<255> filter_;
};

// Whether the filter hook lets the current record of Info through; an
// exception rejects it.
bool RecordPasses(const TAccountFilterHook& filter, const TUserInfo& info) {
    try {
        return filter.CallOr(true, info);
    } catch (...) {
        return false;
    }
}

// The next record of a file enumeration into Info.Setting (false), or
// true at the end. Kind -1 takes every record; any other Kind passes over
// the records of other kinds on their kind byte alone. Filter, when given,
// decides on each record taken.
bool NextFileAccount(TUserInfo& info, bool raw, std::int32_t kind,
                     const TAccountFilterHook* filter) {
    for (;;) {
        if (info.Limit > 0 && info.Delivered >= info.Limit) return true;
        const std::uint8_t* stored = info.FileHandle->NextStored();
        if (!stored) return true;
        ++info.RecordNo;
        if (kind >= 0 && PeekKind(stored) != kind) continue;
        if (raw) {
            std::memcpy(static_cast<void*>(&info.Setting), stored, kRecordSize);
        } else {
            DecodeStoredRecord(stored, info.Setting);
            info.Setting.DomainIndex = DomainIndexPlusOne(info.Domain.view());
        }
        if (filter && !RecordPasses(*filter, info)) continue;
        ++info.Delivered;
        return false;
    }
}

}  // namespace

bool FindFirstAccount(std::string_view domain, TUserInfo& info, std::string_view filter,
                      std::int32_t skip, bool briefColumns, std::int32_t limit) {
    info.Clear();
    info.BriefColumns = briefColumns;
    info.Filter = filter;
    info.Limit = limit;
    switch (Storage()) {
        case TStorage::None:
            return false;
        case TStorage::SQL: {
            info.UsesSQL = true;
            info.Domain = domain;
            bool started = false;
            // A kind filter selects the kind in the statement (an indexed
            // column), so that only those rows are read; the filter hook
            // still decides on each row.
            std::int32_t kind = -1;
            std::int32_t filterKind = 0;
            if (!filter.empty() && ParseTypeFilter(filter, filterKind)) kind = filterKind;
            {
                HiddenFilter hidden(info);
                started = CallDatabase(AccountStoreDatabase().FindFirstAccount, false, domain, info,
                                       kind, skip);
            }
            info.Open = started;
            return started;
        }
        case TStorage::File:
            break;
    }
    auto reader = std::make_unique<TAccountFileReader>();
    switch (reader->Open(AccountFileName(domain))) {
        case TAccountFileReader::orMissing:
            return true;
        case TAccountFileReader::orFailed:
            return false;
        case TAccountFileReader::orOpened:
            break;
    }
    if (reader->FileSize() % kRecordSize != 0) IsWritableFile(AccountFileName(domain));
    info.RecordCount = reader->RecordCount();
    info.RecordNo = -1;
    info.FileHandle = std::move(reader);
    info.Open = true;
    info.Domain = domain;
    info.UsesSQL = false;
    return true;
}

bool FindNextAccount(TUserInfo& info, bool raw) {
    if (!info.Open) return true;
    const TAccountFilterHook& filter = AccountFilterHook();
    const bool filtering = !info.Filter.empty() && filter.IsSet();
    if (info.UsesSQL) {
        for (;;) {
            bool exhausted = true;
            {
                HiddenFilter hidden(info);
                exhausted = CallDatabase(AccountStoreDatabase().FindNextAccount, true, info);
            }
            if (exhausted) return true;
            info.Setting.DomainIndex = DomainIndexPlusOne(info.Domain.view());
            if (!filtering || RecordPasses(filter, info)) return false;
        }
    }
    if (!info.FileHandle) return true;
    return NextFileAccount(info, raw, -1, filtering ? &filter : nullptr);
}

bool FindNextAccountOfKind(TUserInfo& info, std::uint8_t kind) {
    if (!info.Open || info.UsesSQL || !info.FileHandle) {
        while (!FindNextAccount(info))
            if (info.Setting.Kind == kind) return false;
        return true;
    }
    const TAccountFilterHook& filter = AccountFilterHook();
    const bool filtering = !info.Filter.empty() && filter.IsSet();
    return NextFileAccount(info, false, kind, filtering ? &filter : nullptr);
}

void FindCloseAccount(TUserInfo& info) {
    if (info.Open) {
        if (info.UsesSQL) {
            const TAccountStoreDatabase& db = AccountStoreDatabase();
            if (db.FindCloseAccount.IsSet()) {
                try {
                    TDBAccessGuard gate;
                    db.FindCloseAccount.CallIfSet(info);
                } catch (...) {
                }
            }
        }
        info.FileHandle.reset();
    }
    info.Open = false;
}

bool IsAliasFree(std::string_view domain, std::string_view alias, bool checkCluster) {
    try {
        if (checkCluster) {
            std::int32_t cluster = -1;
            std::vector<std::int32_t> members;
            if (FindDomainCluster(LowerCase(domain), cluster) &&
                GetClusterDomainIndexes(cluster, members)) {
                for (const std::int32_t member : members)
                    if (!IsAliasFree(GetDomainName(member), alias, false)) return false;
                return true;
            }
        }
        switch (Storage()) {
            case TStorage::SQL:
                return CallDatabase(AccountStoreDatabase().IsAliasFree, false, domain, alias,
                                    false);
            case TStorage::None:
                return false;
            case TStorage::File:
                break;
        }
        // Only the aliases of each record are compared, so only they are
        // unscrambled. A file that exists but cannot be opened is an error.
        const std::string lowerAlias = LowerCase(alias);
        bool found = false;
        if (IndexedAliasSearch(AccountFileName(domain), lowerAlias, found)) return !found;
        TAccountFileReader reader;
        const auto opened = reader.Open(AccountFileName(domain));
        if (opened != TAccountFileReader::orOpened) return opened == TAccountFileReader::orMissing;
        ShortString<255> aliases;
        while (const std::uint8_t* stored = reader.NextStored())
            if (AliasesMatch(lowerAlias, PeekAliases(stored, aliases))) return false;
        return true;
    } catch (...) {
        return false;
    }
}

bool IsMailboxPasswordInUse(std::string_view mailbox, std::string_view password,
                            std::string_view alias, std::string_view domain) {
    try {
        const TMailServer& settings = MailServer();
        if (settings.Config.C_Accounts_Policies_Login_LoginSettings) return false;
        const bool ipLoginOff = settings.C_Accounts_Policies_Login_DisableDomainIPLogin != 0;
        const std::string lowerDomain = LowerCase(domain);

        const std::string binding = GetDomainBindIP(GetDomainIndex(lowerDomain, true));
        const bool bound = !binding.empty() && !ipLoginOff;
        switch (Storage()) {
            case TStorage::SQL:
                // One statement answers for every domain; the bound case
                // walks the domains that share the address, as below.
                if (!bound)
                    return CallDatabase(AccountStoreDatabase().IsMailboxPasswordInUse, true,
                                        mailbox, password, alias, domain, false);
                break;
            case TStorage::None:
                return false;
            case TStorage::File:
                break;
        }
        const std::string lowerMailbox = LowerCase(mailbox);
        const std::int32_t count = GetDomainCount();
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string name = GetDomainName(i);
            if (name.empty()) continue;
            const bool own = LowerCase(name) == lowerDomain;
            if (bound) {
                if (own) continue;
                const std::string other = GetDomainBindIP(i);
                if (!MatchItemLists(other, binding, false)) continue;
            }
            if (Storage() == TStorage::SQL) {
                TUserInfo info;
                if (!FindFirstAccount(name, info, "U_Type = 0", 0, false, 0)) continue;
                bool inUse = false;
                while (!inUse && !FindNextAccountOfKind(info, aaUser)) {
                    const TUserSetting& s = info.Setting;
                    if (LowerCase(s.Variant.User.Mailbox.view()) != lowerMailbox) continue;
                    if (s.Variant.User.Password.view() != password) continue;
                    if (own && MatchAliasList(alias, s.Aliases.view())) continue;
                    inUse = true;
                }
                FindCloseAccount(info);
                if (inUse) return true;
                continue;
            }
            // File storage compares the users only, field by field: the
            // kind, then the mailbox, and only for the same mailbox the
            // password, decoded (its decoding is the costly step), and the
            // aliases.
            VeryShortString field;
            ShortString<255> aliases;
            const auto inUse = [&](const std::uint8_t* stored) {
                if (PeekKind(stored) != aaUser) return false;
                PeekField(stored, offsetof(TUserSetting, Variant.User.Mailbox), field);
                if (LowerCase(field.view()) != lowerMailbox) return false;
                PeekField(stored, offsetof(TUserSetting, Variant.User.Password), field);
                CryptAccountPassword(field, false);
                if (field.view() != password) return false;
                return !(own && MatchAliasList(alias, PeekAliases(stored, aliases)));
            };
            // The users with this mailbox name, from the index.
            const std::string fileName = AccountFileName(name);
            bool answered = false;
            bool used = false;
            {
                TAccountIndex& index = AccountIndexOf(fileName);
                const std::lock_guard<std::mutex> guard(index.Mutex);
                std::vector<std::int32_t> candidates;
                std::vector<std::uint8_t> stored(kRecordSize);
                for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
                    if (!index.Refresh(fileName)) break;
                    index.MailboxCandidates(lowerMailbox, candidates);
                    bool read = true;
                    used = false;
                    for (const std::int32_t candidate : candidates) {
                        if (!index.ReadStored(candidate, stored.data())) {
                            read = false;
                            break;
                        }
                        if (inUse(stored.data())) {
                            used = true;
                            break;
                        }
                    }
                    answered = read && index.Current(fileName);
                    if (!answered) index.Invalidate();
                }
            }
            if (answered) {
                if (used) return true;
                continue;
            }
            TAccountFileReader reader;
            if (reader.Open(fileName) != TAccountFileReader::orOpened) continue;
            while (const std::uint8_t* stored = reader.NextStored())
                if (inUse(stored)) return true;
        }
        return false;
    } catch (...) {
        return true;
    }
}

}  // namespace corvane
