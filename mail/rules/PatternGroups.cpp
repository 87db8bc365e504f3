#include "mail/rules/PatternGroups.h"

#include <map>
#include <mutex>
#include <set>

#include "core/AccessGate.h"
#include "core/AccessLists.h"
#include "core/ConfigLines.h"
#include "core/ServerPaths.h"
#include "core/ServiceListeners.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileStamp.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// One cached file: its lines and the state of the file they were read
// from.
struct TPatternCacheEntry {
    std::shared_ptr<const TPatternItem> Item;
    TFileStamp Stamp;
};

// The file cache, by path; read and changed under tlFile.
std::map<std::string, TPatternCacheEntry>& PatternCache() {
    static std::map<std::string, TPatternCacheEntry> cache;
    return cache;
}

// The lines of Text split at LF, each trimmed and without its comment.
std::vector<std::string> PatternLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        lines.push_back(Trim(StripComment(text.substr(start, nl - start))));
        start = nl + 1;
    }
    return lines;
}

std::string GroupsFileName() {
    return ConfigFolder() + "groups.dat";
}

// The file named by an include "{name}"; '' when the braces hold nothing.
std::string IncludeFileName(std::string_view line) {
    const std::size_t close = line.find('}');
    const std::string name = Trim(line.substr(1, close - 1));
    if (name.empty()) return {};
    return JoinPathIfRelative(ConfigFolder(), name);
}

bool IsIPText(std::string_view s) {
    std::uint32_t v4;
    TIPv6Bytes v6;
    return ParseIPv4Address(UnmapIPv4Address(s), v4) || ParseIPv6Address(s, v6);
}

struct TMatchRequest {
    std::string_view Value;
    std::string_view IP;
    bool MatchText;
    bool MatchCase;
    bool WholeWord;
};

bool MatchGroup(const TMatchRequest& r, std::string_view group, bool isFile, std::int32_t depth,
                std::shared_ptr<const TPatternItem>* itemOut);

// Calls Fn with each item line of File in order until Fn returns true: with
// IsFile every non-empty line, otherwise the lines of the group whose name
// line, lower-cased, is Name (from that line, first of its block, to the
// next empty line). True when Fn returned true.
template <class TFn>
bool ForEachGroupLine(const TPatternItem& file, bool isFile, std::string_view name, TFn&& fn) {
    bool inGroup = isFile;
    bool expectHeader = !isFile;
    for (const std::string& line : file.Lines) {
        if (line.empty()) {
            if (!isFile) {
                expectHeader = true;
                inGroup = false;
            }
            continue;
        }
        if (expectHeader && LowerCase(line) == name) {
            expectHeader = false;
            inGroup = true;
            continue;
        }
        expectHeader = false;
        if (inGroup && fn(line)) return true;
    }
    return false;
}

bool MatchItem(const TMatchRequest& r, const std::string& line, const std::string& group,
               std::int32_t depth) {
    if (r.MatchText) {
        const std::string needle = r.MatchCase ? line : LowerCase(line);
        const std::string hay = r.MatchCase ? std::string(r.Value) : LowerCase(r.Value);
        return FindSubStr(needle, hay, 0, 0, r.WholeWord) > 0;
    }
    if (IsIPAddressOrMask(line)) {
        const std::string_view x = r.IP.empty() ? r.Value : r.IP;
        return IsIPText(x) && MatchAddressList(x, line);
    }
    if (IsPatternGroupRef(line)) {
        if (LowerCase(line) == group) return false;
        return MatchGroup(r, line, false, depth + 1, nullptr);
    }
    if (line.front() == '{' && line.find('}') != std::string::npos) {
        const std::string file = IncludeFileName(line);
        if (file.empty() || !PathExists(file)) return false;
        return MatchGroup(r, file, true, depth + 1, nullptr);
    }
    std::string x = LowerCase(r.Value.substr(0, 255));
    if (line.find('@') == std::string::npos) {
        if (const std::size_t at = x.find('@'); at != std::string::npos) x.erase(0, at + 1);
    }
    return MatchWildcard(x, LowerCase(line));
}

bool MatchGroup(const TMatchRequest& r, std::string_view group, bool isFile, std::int32_t depth,
                std::shared_ptr<const TPatternItem>* itemOut) {
    if (depth > kMaxPatternDepth || group.empty()) return false;
    const std::string path = isFile ? std::string(group) : GroupsFileName();
    const std::string name = isFile ? std::string() : LowerCase(group);
    std::shared_ptr<const TPatternItem> file = LoadPatternFile(path);
    if (itemOut) *itemOut = file;
    if (!file) return false;
    try {
        return ForEachGroupLine(*file, isFile, name, [&](const std::string& line) {
            return MatchItem(r, line, name, depth);
        });
    } catch (...) {
        // What was found so far stands.
    }
    return false;
}

// The item lines of one group or file, nested ones expanded once each.
void CollectMembers(std::string_view group, bool isFile, std::int32_t depth,
                    std::set<std::string>& seen, std::vector<std::string>& out) {
    if (depth > kMaxPatternDepth) return;
    const std::string key = isFile ? '{' + std::string(group) : LowerCase(group);
    if (!seen.insert(key).second) return;
    const std::shared_ptr<const TPatternItem> file =
        LoadPatternFile(isFile ? std::string(group) : GroupsFileName());
    if (!file) return;
    ForEachGroupLine(*file, isFile, key, [&](const std::string& line) {
        if (IsPatternGroupRef(line)) {
            CollectMembers(line, false, depth + 1, seen, out);
        } else if (line.front() == '{' && line.find('}') != std::string::npos) {
            const std::string name = IncludeFileName(line);
            if (!name.empty() && PathExists(name)) CollectMembers(name, true, depth + 1, seen, out);
        } else {
            out.push_back(line);
        }
        return false;
    });
}

}  // namespace

std::shared_ptr<const TPatternItem> LoadPatternFile(std::string_view path, bool* exists) {
    const std::string key(path);
    // The file's state is taken before it is read, so a change made while
    // it is read shows at the next test.
    const TFileStamp stamp = FileStampOf(key);
    if (exists) *exists = stamp.Exists;
    try {
        {
            TGlobalLockGuard lock(tlFile);
            auto& cache = PatternCache();
            if (auto it = cache.find(key);
                it != cache.end() && it->second.Stamp.StillCurrent(stamp))
                return it->second.Item;
        }
        // Read without the lock, so that other tests go on meanwhile.
        auto item = std::make_shared<TPatternItem>();
        item->ModTime =
            stamp.Exists ? static_cast<std::int32_t>(stamp.ModifiedNs / 1000000000) : -1;
        if (stamp.Exists) item->Lines = PatternLines(LoadFileToString(key));
        std::shared_ptr<const TPatternItem> result = std::move(item);
        TGlobalLockGuard lock(tlFile);
        PatternCache()[key] = TPatternCacheEntry{result, stamp};
        return result;
    } catch (...) {
        // A file that cannot be read is no group of anything.
        return std::make_shared<const TPatternItem>();
    }
}

bool ContainsOpenBracket(std::string_view s) {
    return s.find('[') != std::string_view::npos;
}

bool MatchPatternGroup(std::string_view value, std::string_view group, std::string_view ip,
                       bool isFile, bool matchText, bool matchCase, bool wholeWord,
                       std::shared_ptr<const TPatternItem>* item) {
    if (group.empty()) return false;
    if (value.empty() && ip.empty()) {
        if (item) item->reset();
        return false;
    }
    const TMatchRequest r{value, ip, matchText, matchCase, wholeWord};
    return MatchGroup(r, group, isFile, 0, item);
}

std::vector<std::string> PatternGroupMembers(std::string_view group) {
    std::vector<std::string> out;
    if (group.empty()) return out;
    const std::string name =
        group.front() == '[' ? std::string(group) : '[' + std::string(group) + ']';
    std::set<std::string> seen;
    CollectMembers(name, false, 0, seen, out);
    return out;
}

bool ClearPatternCache() {
    TGlobalLockGuard lock(tlFile);
    PatternCache().clear();
    return true;
}

void InstallPatternGroupHooks() {
    PatternGroupMatcherHook().Set([](std::string_view value, std::string_view groupName) {
        return MatchPatternGroup(value, '[' + std::string(groupName) + ']');
    });
    PatternGroupMembersHook().Set(
        [](std::string_view group) { return PatternGroupMembers(group); });
}

}  // namespace corvane
