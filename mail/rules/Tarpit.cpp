#include "mail/rules/Tarpit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxKeyLength = 255;
constexpr TDateTime kMinutesPerDay = 1440.0;

// The counters of one address, with its place in the expiry order.
struct TCounterEntry {
    TTarpitListObject Object;
    std::set<std::pair<TDateTime, std::string>>::iterator Order;
};

// Both tables; read and changed under tlFile.
struct TTarpitState {
    bool ListMade = false;
    std::unordered_map<std::string, TTarpitObject> List;
    bool CountersMade = false;
    std::unordered_map<std::string, TCounterEntry> Counters;
    // The counter entries by expiry, so that the expired ones are found
    // without a walk over the whole table.
    std::set<std::pair<TDateTime, std::string>> CounterOrder;
};

TTarpitState& State() {
    static TTarpitState state;
    return state;
}

std::string KeyOf(std::string_view text) {
    return LowerCase(text.substr(0, kMaxKeyLength));
}

TDateTime Clock() {
    return TarpitClockHook().CallOr(Now());
}

std::int32_t MinutesOrPeriod(std::int32_t minutes) {
    if (minutes != 0) return minutes;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(
        MailServer().Config.C_Mail_Security_Tarpit_Period,
        static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
}

// Moves the expiry of the counter entry It to Expiry, keeping the order.
void SetCounterExpiry(TTarpitState& s, std::unordered_map<std::string, TCounterEntry>::iterator it,
                      TDateTime expiry) {
    if (it->second.Order != s.CounterOrder.end()) s.CounterOrder.erase(it->second.Order);
    it->second.Object.Expiry = expiry;
    it->second.Order = s.CounterOrder.emplace(expiry, it->first).first;
}

// The records of the file's bytes, in file order.
std::vector<std::pair<std::string, TTarpitObject>> ParseTarpitFile(const std::string& bytes) {
    std::vector<std::pair<std::string, TTarpitObject>> records;
    const std::size_t whole = bytes.size() / sizeof(TTarpitRecord);
    records.reserve(whole);
    std::size_t empty = 0;
    for (std::size_t i = 0; i < whole; ++i) {
        TTarpitRecord r;
        std::memcpy(&r, bytes.data() + i * sizeof(TTarpitRecord), sizeof r);
        if (r.Address.empty()) {
            ++empty;
            continue;
        }
        TTarpitObject o;
        o.Expiry = r.Expiry;
        o.Flag = r.Flag;
        records.emplace_back(KeyOf(r.Address.view()), o);
    }
    if (empty > 0)
        CallLoggingProc(TarpitFileName() + ": " + std::to_string(empty) +
                        " records without an address were skipped");
    if (const std::size_t rest = bytes.size() % sizeof(TTarpitRecord); rest != 0)
        CallLoggingProc(TarpitFileName() + " ends with " + std::to_string(rest) +
                        " bytes that make no whole record; they were skipped");
    return records;
}

}  // namespace

TTarpitClockHook& TarpitClockHook() {
    static TTarpitClockHook hook;
    return hook;
}

std::string TarpitFileName() {
    return ConfigFolder() + "tarpit.dat";
}

bool TarpitAddress(std::string_view ip, char flag, std::int32_t minutes) {
    if (ip.empty() || MailServer().C_Mail_DoNot_Tarpit_IPs) return false;
    const TDateTime expiry = Clock() + MinutesOrPeriod(minutes) / kMinutesPerDay;
    const std::string key = KeyOf(ip);
    TGlobalLockGuard lock(tlFile);
    TTarpitState& s = State();
    s.ListMade = true;
    TTarpitObject& o = s.List[key];
    o.Expiry = expiry;
    o.Flag = flag;
    return true;
}

bool IsTarpitted(std::string_view ip) {
    if (ip.empty()) return false;
    const std::string key = KeyOf(ip);
    const TDateTime now = Clock();
    TGlobalLockGuard lock(tlFile);
    const TTarpitState& s = State();
    if (!s.ListMade) return false;
    const auto it = s.List.find(key);
    return it != s.List.end() && it->second.Expiry >= now;
}

bool CountTarpitEvent(std::string_view key, TTarpitType kind, std::int32_t& count,
                      std::int32_t minutes) {
    const TDateTime now = Clock();
    const TDateTime expiry = now + MinutesOrPeriod(minutes) / kMinutesPerDay;
    const std::string k = KeyOf(key);
    const std::size_t index = kind == ttMinute ? 1 : 0;
    count = 0;
    TGlobalLockGuard lock(tlFile);
    TTarpitState& s = State();
    s.CountersMade = true;
    auto it = s.Counters.find(k);
    if (it != s.Counters.end()) {
        if (it->second.Object.Expiry >= now) count = it->second.Object.Counters[index];
    } else {
        while (!s.CounterOrder.empty() && s.CounterOrder.begin()->first < now) {
            s.Counters.erase(s.CounterOrder.begin()->second);
            s.CounterOrder.erase(s.CounterOrder.begin());
        }
        it = s.Counters.emplace(k, TCounterEntry{TTarpitListObject{}, s.CounterOrder.end()}).first;
    }
    it->second.Object.Counters[index] =
        count < std::numeric_limits<std::int32_t>::max() ? count + 1 : count;
    SetCounterExpiry(s, it, expiry);
    return true;
}

bool DecrementTarpitCount(std::string_view key, TTarpitType kind) {
    const std::string k = KeyOf(key);
    const std::size_t index = kind == ttMinute ? 1 : 0;
    TGlobalLockGuard lock(tlFile);
    TTarpitState& s = State();
    s.CountersMade = true;
    const auto it = s.Counters.find(k);
    if (it != s.Counters.end() && it->second.Object.Counters[index] > 0)
        --it->second.Object.Counters[index];
    return true;
}

bool LoadTarpit(bool clear) {
    std::vector<std::pair<std::string, TTarpitObject>> records;
    try {
        records = ParseTarpitFile(LoadFileToString(TarpitFileName()));
    } catch (...) {
        records.clear();
    }
    TGlobalLockGuard lock(tlFile);
    TTarpitState& s = State();
    s.ListMade = true;
    if (clear) s.List.clear();
    for (auto& [key, object] : records) {
        const auto [it, added] = s.List.try_emplace(key, object);
        // Of two expiries of one address the later stands, so a save never
        // shortens a tarpitting made in memory since the file was written.
        if (!added && object.Expiry > it->second.Expiry) it->second = object;
    }
    return true;
}

bool SaveTarpit() {
    {
        TGlobalLockGuard lock(tlFile);
        if (!State().ListMade) return false;
    }
    const std::string fileName = TarpitFileName();
    std::optional<TInterProcessLock> processes;
    if (!LockFileForWriting(fileName, processes)) return false;
    LoadTarpit(false);
    const TDateTime now = Clock();
    std::vector<std::pair<std::string, TTarpitObject>> live;
    {
        TGlobalLockGuard lock(tlFile);
        for (const auto& [key, object] : State().List)
            if (object.Expiry >= now) live.emplace_back(key, object);
    }
    std::sort(live.begin(), live.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string bytes;
    bytes.reserve(live.size() * sizeof(TTarpitRecord));
    for (const auto& [key, object] : live) {
        TTarpitRecord r;
        r.Address = key;
        r.Flag = object.Flag;
        r.Expiry = object.Expiry;
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    if (bytes.empty()) {
        if (::unlink(fileName.c_str()) != 0 && errno != ENOENT)
            CallLoggingProc("Cannot remove " + fileName + ": " + std::strerror(errno));
    } else if (!ReplaceFileAtomic(fileName, bytes)) {
        return false;
    }
    TGlobalLockGuard lock(tlFile);
    auto& list = State().List;
    for (auto it = list.begin(); it != list.end();) {
        if (it->second.Expiry < now)
            it = list.erase(it);
        else
            ++it;
    }
    return true;
}

void TarpitFileCommand(std::int32_t mode) {
    if (mode == 0)
        LoadTarpit(true);
    else if (mode == 1)
        SaveTarpit();
}

void ResetTarpit() {
    TGlobalLockGuard lock(tlFile);
    TTarpitState& s = State();
    s.ListMade = false;
    s.List.clear();
    s.CountersMade = false;
    s.Counters.clear();
    s.CounterOrder.clear();
}

// The counter kind of a seam's counter index; false for an index that
// names no counter.
static bool TarpitTypeOf(std::int32_t counterIndex, TTarpitType& kind) {
    if (counterIndex != ttCross && counterIndex != ttMinute) return false;
    kind = static_cast<TTarpitType>(counterIndex);
    return true;
}

void InstallTarpitHooks() {
    TarpitAddressHook().Set(&TarpitAddress);
    IsTarpittedHook().Set(&IsTarpitted);
    CountTarpitEventHook().Set([](std::string_view key, std::int32_t counterIndex,
                                  std::int32_t& count, std::int32_t minutes) {
        count = 0;
        TTarpitType kind;
        return TarpitTypeOf(counterIndex, kind) && CountTarpitEvent(key, kind, count, minutes);
    });
    DecrementTarpitCountHook().Set([](std::string_view key, std::int32_t counterIndex) {
        TTarpitType kind;
        return TarpitTypeOf(counterIndex, kind) && DecrementTarpitCount(key, kind);
    });
}

}  // namespace corvane
