/*
 * A single process-wide store maps each path to its file identity and up to three texts, while a
 * list keeps the paths in order of use. One mutex guards the map, the list and the byte count,
 * which must change together. Callers take an identity from the file system first and pass it to
 * the lookup and to the keeping call.
 */
#include "mail/imap/StructureTexts.h"

#include <sys/stat.h>

#include <array>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace corvane {

namespace {

struct TEntry {
    TMessageFileIdentity Identity;
    std::array<std::optional<std::string>, 3> Texts;
    std::list<std::string>::iterator Age;  // its place in the use order
};

struct TStore {
    std::mutex Lock;
    std::unordered_map<std::string, TEntry> Entries;  // by path
    std::list<std::string> Order;                     // paths, most recently used first
    std::size_t Bytes = 0;
};

TStore& Store() {
    static TStore store;
    return store;
}

bool SameIdentity(const TMessageFileIdentity& a, const TMessageFileIdentity& b) {
    return a.Size == b.Size && a.ModTimeNs == b.ModTimeNs && a.Inode == b.Inode &&
           a.Device == b.Device && a.Path == b.Path;
}

// Must agree with what KeepStructureText adds, or the total drifts: a 20-byte path with one
// 300-byte text counts 340.
std::size_t EntryBytes(const TEntry& e) {
    std::size_t n = e.Identity.Path.size() * 2;
    for (const auto& t : e.Texts)
        if (t) n += t->size();
    return n;
}

// The caller holds the lock. The map entry goes last, since the size and the list position are
// read from it.
void Drop(TStore& s, std::unordered_map<std::string, TEntry>::iterator it) {
    s.Bytes -= EntryBytes(it->second);
    s.Order.erase(it->second.Age);
    s.Entries.erase(it);
}

}  // namespace

// Path is set even when the result is false. Symbolic links are followed, so the other values are
// those of the target.
bool GetMessageFileIdentity(std::string_view path, TMessageFileIdentity& identity) {
    identity.Path.assign(path);
    struct stat st {};
    if (::stat(identity.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    identity.Size = static_cast<std::int64_t>(st.st_size);
    identity.ModTimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                         static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    identity.Inode = static_cast<std::uint64_t>(st.st_ino);
    identity.Device = static_cast<std::uint64_t>(st.st_dev);
    return true;
}

bool FindStructureText(const TMessageFileIdentity& identity, TStructureText kind,
                       std::string& text) {
    TStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    const auto it = s.Entries.find(identity.Path);
    if (it == s.Entries.end()) return false;
    if (!SameIdentity(it->second.Identity, identity)) {
        Drop(s, it);
        return false;
    }
    const auto& kept = it->second.Texts[kind];
    if (!kept) return false;
    // Splicing moves the list node without copying it, so the stored Age iterator stays valid. A
    // miss leaves the order unchanged.
    s.Order.splice(s.Order.begin(), s.Order, it->second.Age);
    text = *kept;
    return true;
}

void KeepStructureText(const TMessageFileIdentity& identity, TStructureText kind,
                       std::string_view text) {
    // The limit is 4 MiB, path counted twice. Three texts of one entry thus stay within 12 MiB,
    // far below the whole bound.
    if (text.size() + identity.Path.size() * 2 > kStructureTextBytes / 16) return;
    TStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    auto it = s.Entries.find(identity.Path);
    if (it != s.Entries.end() && !SameIdentity(it->second.Identity, identity)) {
        Drop(s, it);
        it = s.Entries.end();
    }
    if (it == s.Entries.end()) {
        s.Order.push_front(identity.Path);
        it = s.Entries.emplace(identity.Path, TEntry{}).first;
        it->second.Identity = identity;
        it->second.Age = s.Order.begin();
        s.Bytes += identity.Path.size() * 2;
    } else {
        s.Order.splice(s.Order.begin(), s.Order, it->second.Age);
    }
    auto& slot = it->second.Texts[kind];
    // The old size has to be subtracted before emplace destroys the old text.
    if (slot) s.Bytes -= slot->size();
    slot.emplace(text);
    s.Bytes += text.size();
    // Eviction runs from the back; the entry just written is at the front, so it is reached last
    // and is never dropped here.
    while (s.Bytes > kStructureTextBytes && !s.Order.empty()) {
        const auto oldest = s.Entries.find(s.Order.back());
        if (oldest == it) break;
        Drop(s, oldest);
    }
}

void ClearStructureTexts() {
    TStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Entries.clear();
    s.Order.clear();
    s.Bytes = 0;
}

std::size_t StructureTextBytes() {
    TStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    return s.Bytes;
}

}  // namespace corvane
