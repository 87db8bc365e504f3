/*
 * Keeps logged-in sessions in one expiring table and gives a call exclusive use of the session it
 * names. AddGWSessionObject puts a session in under its login id; a lookup cuts an id down to that
 * key, restamps the entry and hands out a shared reference. TGWSessionCall then enters the
 * session's own Lock, after the lookup has left tlStandard. Until CreateGWSessionTable has run,
 * adds and lookups fail. The remaining code unfolds a rights value into flags and writes queued
 * transaction work as text entries.
 */
#include "groupware/session/GWSessions.h"

#include <cmath>
#include <ctime>
#include <exception>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/containers/ObjectCollections.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/OSLayer.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountServices.h"
#include "store/AccountUnit.h"

namespace corvane {

// ---------------------------------------------------------------------------
// Rights

void ClearGroupRights(TGroupRights& rights) {
    rights = TGroupRights{};
}

void SetGroupRights(TGroupRights& rights, std::uint32_t value, bool owner) {
    ClearGroupRights(rights);
    rights.Mask = FriendRightsToMask(value);
    // The owner bit is added after the conversion, so an owner gets grOwner whatever the stored
    // value yields.
    if (owner) rights.Mask |= 0x1u;
    struct FlagBit {
        TGroupRightFlag Flag;
        std::uint32_t Bit;
    };
    // Flag indexes and mask bits run in different orders, so each pair is spelled out: grManage is
    // index 9 but bit 0x04. A mask with 0x62 in its low bits sets grAdd, grList and grRead.
    // grUnused has no pair and stays false from the clearing above.
    static constexpr FlagBit kBits[] = {
        {grOwner, 0x01},        {grAdd, 0x02},           {grDelete, 0x08},
        {grModify, 0x10},       {grList, 0x20},          {grRead, 0x40},
        {grCreateFolder, 0x80}, {grDeleteFolder, 0x100}, {grManage, 0x04},
    };
    for (const FlagBit& b : kBits) rights.Flags[b.Flag] = (rights.Mask & b.Bit) != 0;
}

// ---------------------------------------------------------------------------
// The transaction queue's data

void TTransactionStore::BeginLevel() {
    // A nested level leaves Failed alone, so a failure noted inside stays visible to the outer
    // levels until the next outermost begin.
    if (Depth == 0) Failed = false;
    ++Depth;
}

void TTransactionStore::EndLevel(bool force) {
    // An unforced end at depth 0 changes nothing, so a surplus end cannot make the count negative.
    // The queue is not touched in either case.
    if (force)
        Depth = 0;
    else if (Depth > 0)
        --Depth;
}

void TTransactionStore::AddSQL(std::string_view sql) {
    Queue.push_back({std::string(sql), tstSQL});
}

void TTransactionStore::AddNotification(std::uint8_t service, std::string_view path,
                                        std::uint8_t action, std::uint8_t kind,
                                        std::string_view info) {
    // The two free texts are encoded so that a ";" in them is not taken for a separator. Service
    // 3, path "x", action 1, kind 2 and an empty info give "3;x;1;2;", so the last field may be
    // empty but its separator is still there.
    Queue.push_back({std::to_string(service) + ";" + URLEncode(path) + ";" +
                         std::to_string(action) + ";" + std::to_string(kind) + ";" +
                         URLEncode(info),
                     tstNotification});
}

void TTransactionStore::AddLDAPSync(std::int32_t contactID, std::string_view name,
                                    std::uint8_t flag) {
    Queue.push_back(
        {std::to_string(contactID) + ";" + URLEncode(name) + ";" + std::to_string(flag), tstLDAP});
}

void TTransactionStore::AddReminder(std::string_view groupID, std::string_view eventID,
                                    std::string_view reminderEmail, std::string_view ownerID) {
    Queue.push_back({URLEncode(groupID) + ";" + URLEncode(eventID) + ";" +
                         URLEncode(reminderEmail) + ";" + URLEncode(ownerID),
                     tstReminder});
}

// ---------------------------------------------------------------------------
// The session object

namespace {

// Atomic, because sessions may be built on several threads without tlStandard. It is raised before
// it is read, so the first object gets 1.
std::atomic<std::uint32_t> gObjectNumbers{0};

}  // namespace

TGWSessionObject::TGWSessionObject() : objectNumber_(++gObjectNumbers) {}

TGWSessionObject::~TGWSessionObject() = default;

// ---------------------------------------------------------------------------
// Ids

std::string NewSessionKey() {
    return BytesToHex(SecureRandomBytes(16));
}

std::string NewChallenge() {
    return BytesToHex(SecureRandomBytes(16));
}

std::string SessionKeyOf(std::string_view id) {
    // "ab12-ff" gives "ab12". Without a "-" find returns npos and substr takes the whole id.
    return Trim(id.substr(0, id.find('-')));
}

// ---------------------------------------------------------------------------
// The session table

namespace {

// The table's entry: the expiry stamp and a reference to the session.
struct TGWSessionEntry : TExpireObject {
    TGWSessionRef Session;
};

// The table; its clock can be read ahead for an expiry pass.
class TGWSessionTable : public TExpireHashObjectCollection {
  public:
    // Seconds added to the table's clock; ExpireGWSessions sets it around its expiry call while it
    // holds tlStandard.
    std::int32_t Ahead = 0;

  protected:
    std::int32_t UnixNow() const override { return TExpireHashObjectCollection::UnixNow() + Ahead; }
};

// All guarded by tlStandard.
struct TGWSessionState {
    std::unique_ptr<TGWSessionTable> Table;
    // Kept beside the table rather than in it, so the numbering goes on when the table is freed
    // and created again.
    std::int32_t SessionCounter = 0;
};

TGWSessionState& State() {
    // Never destroyed: calls may still drop sessions while the process ends.
    static TGWSessionState* const state = new TGWSessionState;
    return *state;
}

// The time of a use: the local date-time and its Unix seconds. Read before
// tlStandard is entered; the local time of a second is converted once per
// thread, since every lookup asks for it.
struct TUseTime {
    TDateTime Local;
    std::int32_t Unix;
};

TUseTime UseTime() {
    // No current time matches -1, so a thread's first call takes the slow path and fills the
    // cache.
    thread_local time_t cachedSecond = -1;
    thread_local TDateTime cachedLocal = 0;
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const auto unix = static_cast<std::int32_t>(ts.tv_sec);
    // The cache holds the start of the second, so the milliseconds are added back: 250000000 ns
    // become 250 ms, or 250 / 86400000 of a day.
    if (ts.tv_sec == cachedSecond)
        return {cachedLocal + static_cast<double>(ts.tv_nsec / 1000000) / 86400000.0, unix};
    const TDateTime now = Now();
    struct timespec after;
    ::clock_gettime(CLOCK_REALTIME, &after);
    // Kept only when Now() read the same second: the start of that second.
    if (after.tv_sec == ts.tv_sec) {
        cachedSecond = ts.tv_sec;
        // Cuts the time back to its whole second: read 0.25 s into a second, fmod gives 0.25, and
        // 0.25 / 86400 days are taken off.
        cachedLocal = now - std::fmod(now * 86400.0, 1.0) / 86400.0;
    }
    return {now, unix};
}

// Sets both times of a use together: LastAccess for readers of the session, TimeStamp for the
// table's expiry. Hold tlStandard when the entry is already in the table; AddGWSessionObject may
// stamp earlier because its entry is still private.
void Stamp(TGWSessionEntry& entry, const TUseTime& time) {
    entry.Session->LastAccess.store(time.Local);
    entry.TimeStamp = time.Unix;
}

// Entries to drop after tlStandard is left: a session whose last reference
// goes is freed outside the lock.
using TDoomedEntries = std::vector<std::unique_ptr<TObject>>;

}  // namespace

void CreateGWSessionTable(std::int32_t idleTimeout, std::int32_t maxSessions) {
    TGWSessionState& s = State();
    TGlobalLockGuard guard(tlStandard);
    if (!s.Table) s.Table = std::make_unique<TGWSessionTable>();
    // Negative limits count as 0, which turns the limit off. Sessions already in the table stay
    // when the limits are changed.
    s.Table->MaxAge = idleTimeout > 0 ? idleTimeout : 0;
    s.Table->MaxCount = maxSessions > 0 ? maxSessions : 0;
}

void FreeGWSessionTable() {
    TGWSessionState& s = State();
    std::unique_ptr<TGWSessionTable> table;
    {
        TGlobalLockGuard guard(tlStandard);
        // Moving the table out under the lock makes later callers find none, while the entries are
        // then freed without holding tlStandard.
        table = std::move(s.Table);
    }
    if (table) table->ClearAndFree();
}

bool GWSessionTableExists() {
    TGlobalLockGuard guard(tlStandard);
    return State().Table != nullptr;
}

std::int32_t GWSessionIdleTimeout() {
    TGlobalLockGuard guard(tlStandard);
    const TGWSessionState& s = State();
    return s.Table ? s.Table->MaxAge : 0;
}

std::int32_t GWSessionCount() {
    TGlobalLockGuard guard(tlStandard);
    TGWSessionState& s = State();
    return s.Table ? s.Table->Count() : 0;
}

bool AddGWSessionObject(const TGWSessionRef& session) {
    if (!session || session->SessionID.empty()) return false;
    TGWSessionState& s = State();
    // Declared before the guard, so a replaced entry is destroyed after the lock is released.
    TDoomedEntries doomed;
    try {
        auto entry = std::make_unique<TGWSessionEntry>();
        entry->Session = session;
        Stamp(*entry, UseTime());
        TGlobalLockGuard guard(tlStandard);
        if (!s.Table) return false;
        // Taken once the table is known to exist, so an add refused for want of a table uses up no
        // number. The first session gets 0.
        session->SessionNumber = s.SessionCounter++;
        // A key already there (never expected of random keys) gives way.
        if (TObject* old = s.Table->Remove(session->SessionID)) doomed.emplace_back(old);
        s.Table->Add(session->SessionID, entry.release());
        return true;
    } catch (const std::exception& e) {
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", std::string("GroupWare Server ") + e.what(),
                 1);
    }
    return false;
}

bool RemoveGWSessionObject(std::string_view sessionID) {
    TGWSessionState& s = State();
    TDoomedEntries doomed;
    {
        TGlobalLockGuard guard(tlStandard);
        if (!s.Table) return false;
        // An entry id works here too and takes out the whole login with all its entries, not just
        // that group or folder.
        TObject* entry = s.Table->Remove(SessionKeyOf(sessionID));
        if (!entry) return false;
        doomed.emplace_back(entry);
    }
    return true;
}

TGWSessionRef GetGWSessionObject(std::string_view id) {
    try {
        const std::string key = SessionKeyOf(id);
        // The key and the time are worked out before the lock, which keeps the time under
        // tlStandard short.
        const TUseTime time = UseTime();
        TGWSessionState& s = State();
        TGlobalLockGuard guard(tlStandard);
        if (!s.Table) return nullptr;
        auto* entry = static_cast<TGWSessionEntry*>(s.Table->Get(key));
        if (!entry) return nullptr;
        Stamp(*entry, time);
        // The reference is copied while the lock is still held, so an expiry or logout on another
        // thread cannot drop the last one in between.
        return entry->Session;
    } catch (...) {
        return nullptr;
    }
}

bool FindGroupSession(std::string_view id, TGWSessionRef& session, std::int32_t& index) {
    session = GetGWSessionObject(id);
    // 0 is also a valid index, so callers must go by the return value and not by Index.
    index = 0;
    if (!session) return false;
    const std::vector<TGroupSession>& entries = session->GroupSessions;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The whole id is compared, though the lookup used just the part before "-". An id with a
        // known login but an unknown entry therefore sets Session and still returns false.
        if (entries[i].EntrySessionID == id) {
            index = static_cast<std::int32_t>(i);
            return true;
        }
    }
    session->LastError = 6;
    return false;
}

std::int32_t ExpireGWSessions(std::int32_t aheadSeconds) {
    TGWSessionState& s = State();
    // The table frees what expires; sessions still referenced by a call live
    // on in it. Keep the expired sessions alive until the lock is left, so
    // none is destroyed under tlStandard.
    std::vector<TGWSessionRef> keep;
    std::int32_t gone = 0;
    try {
        TGlobalLockGuard guard(tlStandard);
        if (!s.Table || s.Table->MaxAge <= 0) return 0;
        for (TObject* o = s.Table->First(); o; o = s.Table->Next())
            keep.push_back(static_cast<TGWSessionEntry*>(o)->Session);
        const std::int32_t before = s.Table->Count();
        // With a timeout of 14400 and 60 seconds ahead, a session idle for 14350 seconds is judged
        // 14410 seconds old and goes.
        s.Table->Ahead = aheadSeconds;
        s.Table->ExpireEntries();
        s.Table->Ahead = 0;
        // Both counts are taken under one hold of the lock, so adds and logouts on other threads
        // do not distort the difference.
        gone = before - s.Table->Count();
    } catch (...) {
    }
    return gone;
}

bool SetGWSessionExpiryStamp(std::string_view id, std::int32_t unixSeconds) {
    try {
        const std::string key = SessionKeyOf(id);
        TGWSessionState& s = State();
        TGlobalLockGuard guard(tlStandard);
        if (!s.Table) return false;
        auto* entry = static_cast<TGWSessionEntry*>(s.Table->Get(key));
        if (!entry) return false;
        // Moves the expiry alone; LastAccess keeps the time of the last use. With a timeout of
        // 14400, a stamp 14340 seconds in the past leaves the session about 60 seconds.
        entry->TimeStamp = unixSeconds;
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<TGWSessionListing> ListGWSessions() {
    std::vector<TGWSessionListing> list;
    try {
        TGWSessionState& s = State();
        TGlobalLockGuard guard(tlStandard);
        if (!s.Table) return list;
        const std::int32_t maxAge = s.Table->MaxAge;
        for (TObject* o = s.Table->First(); o; o = s.Table->Next()) {
            const auto* entry = static_cast<TGWSessionEntry*>(o);
            // Widened before the addition, so a stamp near the 32-bit limit does not overflow.
            // Stamp is not called, so being listed does not count as a use.
            list.push_back({entry->Session,
                            maxAge > 0 ? static_cast<std::int64_t>(entry->TimeStamp) + maxAge : 0});
        }
    } catch (...) {
    }
    return list;
}

void GetGWSessionRecords(bool clear, TSessionArray& records) {
    // Emptied before anything can fail; an error during the walk leaves the records gathered up to
    // then.
    records.clear();
    if (clear) return;
    try {
        TGWSessionState& s = State();
        TGlobalLockGuard guard(tlStandard);
        if (!s.Table) return;
        for (TObject* o = s.Table->First(); o; o = s.Table->Next()) {
            const TGWSessionObject& session = *static_cast<TGWSessionEntry*>(o)->Session;
            TSession r{};
            r.Id = session.ObjectNumber();
            r.Status = ssActive;
            r.Handle = static_cast<std::uint32_t>(session.SessionNumber);
            r.Service = stCalendar;
            r.Start = session.LoginTime;
            r.IsServer = 1;
            r.IP = session.ClientInfo;
            r.Info = session.Email;
            records.push_back(r);
        }
    } catch (...) {
    }
}

bool KillGWSession(std::int32_t number) {
    TDoomedEntries doomed;
    try {
        TGWSessionState& s = State();
        TGlobalLockGuard guard(tlStandard);
        if (!s.Table) return false;
        for (TObject* o = s.Table->First(); o; o = s.Table->Next()) {
            // Compares the SessionNumber, which GetGWSessionRecords reports as Handle; the Id
            // there is the ObjectNumber and does not fit here.
            if (static_cast<TGWSessionEntry*>(o)->Session->SessionNumber != number) continue;
            s.Table->DeleteCurrent();
            doomed.emplace_back(o);
            return true;
        }
    } catch (...) {
    }
    return false;
}

bool IsGroupwareAllowed(std::string_view address) {
    TUserSetting account;
    std::string domain;
    // The policy is asked for user accounts alone: an address without an account, or with one of
    // another kind, is not refused here.
    if (!FindAccount(address, account, true, &domain)) return true;
    if (account.Kind != aaUser) return true;
    // The domain written in the address replaces the one FindAccount gave; an address without "@"
    // keeps the latter.
    const std::size_t at = address.rfind('@');
    if (at != std::string_view::npos) domain = std::string(address.substr(at + 1));
    return IsServiceAllowed(account, domain, catGW);
}

// ---------------------------------------------------------------------------
// A call on a session

TGWSessionCall::TGWSessionCall(std::string_view id) : session_(GetGWSessionObject(id)) {
    Enter();
}

// Makes no lookup of its own, so it does not restart the session's idle time.
TGWSessionCall::TGWSessionCall(TGWSessionRef session) : session_(std::move(session)) {
    Enter();
}

void TGWSessionCall::Enter() {
    if (!session_) return;
    // Waits while another thread's call has the session; the same thread may enter again for a
    // nested call. The session may leave the table during the wait, but session_ keeps it alive.
    lock_ = std::unique_lock<std::recursive_mutex>(session_->Lock);
    errors_.emplace(session_->DBError);
}

TGWSessionCall::~TGWSessionCall() {
    // Undoes Enter in reverse: the error scope points into the session's DBError, so it ends while
    // the Lock is still held. session_ is declared first and so destroyed last, which keeps the
    // mutex alive through the unlock.
    errors_.reset();
    if (lock_.owns_lock()) lock_.unlock();
}

std::int32_t TGWSessionCall::FindEntry(std::string_view id) const {
    if (!session_) return -1;
    const std::vector<TGroupSession>& entries = session_->GroupSessions;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].EntrySessionID == id) return static_cast<std::int32_t>(i);
    // Set on a miss only; a match leaves an earlier LastError in place, so test the result for -1
    // first.
    session_->LastError = 6;
    return -1;
}

}  // namespace corvane
