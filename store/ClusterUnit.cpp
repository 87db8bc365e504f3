#include "store/ClusterUnit.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {
namespace {

// The cluster table and the domain map. `mutex` guards both; nothing else
// is called while it is held.
struct Clusters {
    std::mutex mutex;
    std::vector<std::vector<std::int32_t>> table;
    std::vector<std::int32_t> map;  // domain index -> cluster number or -1
};

Clusters& State() {
    static Clusters state;
    return state;
}

std::int32_t MapEntryLocked(const Clusters& c, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= c.map.size()) return -1;
    return c.map[static_cast<std::size_t>(index)];
}

void SetMapEntryLocked(Clusters& c, std::int32_t index, std::int32_t cluster) {
    if (index < 0) return;
    if (static_cast<std::size_t>(index) >= c.map.size())
        c.map.resize(static_cast<std::size_t>(index) + 1, -1);
    c.map[static_cast<std::size_t>(index)] = cluster;
}

std::vector<std::int32_t> MembersOf(std::int32_t cluster) {
    Clusters& c = State();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (cluster < 0 || static_cast<std::size_t>(cluster) >= c.table.size()) return {};
    return c.table[static_cast<std::size_t>(cluster)];
}

void LogCreationError(const std::string& text) {
    WriteLog(0, ltError, "SYSTEM", "Domain Cluster creation Error: " + text, 1);
}

std::vector<std::string> SplitTrimmed(std::string_view list) {
    std::vector<std::string> items;
    SplitToArray(list, ';', items, true);
    return items;
}

void ReloadFromDefaultFile() {
    LoadDomainClusters();
}

}  // namespace

bool LoadDomainClusters(std::string_view fileName) {
    const std::string path =
        fileName.empty() ? ConfigFolder() + "clusters.dat" : std::string(fileName);
    const std::string text = LoadFileToString(path);
    const std::int32_t domainCount = std::max(GetDomainCount(), 0);

    std::vector<std::int32_t> map(static_cast<std::size_t>(domainCount), -1);
    std::vector<std::vector<std::int32_t>> table;
    auto entry = [&](std::int32_t index) -> std::int32_t& {
        if (static_cast<std::size_t>(index) >= map.size())
            map.resize(static_cast<std::size_t>(index) + 1, -1);
        return map[static_cast<std::size_t>(index)];
    };

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        const std::vector<std::string> items = SplitTrimmed(line);
        if (items.size() < 2) continue;
        const std::int32_t first = FindDomainIndex(LowerCase(items[0]), false);
        if (first < 0 || entry(first) != -1) continue;
        const auto number = static_cast<std::int32_t>(table.size());
        std::vector<std::int32_t> members{first};
        for (std::size_t i = 1; i < items.size(); ++i) {
            const std::int32_t index = FindDomainIndex(LowerCase(items[i]), false);
            // A name repeated within the line (or naming the master again)
            // would make one domain two members.
            if (index < 0 || entry(index) != -1 ||
                std::find(members.begin(), members.end(), index) != members.end())
                continue;
            members.push_back(index);
            entry(index) = number;
        }
        if (members.size() < 2) continue;
        entry(first) = number;
        table.push_back(std::move(members));
    }

    Clusters& c = State();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.table = std::move(table);
    c.map = std::move(map);
    return true;
}

bool SaveDomainClusters() {
    try {
        std::vector<std::vector<std::int32_t>> table;
        {
            Clusters& c = State();
            std::lock_guard<std::mutex> lock(c.mutex);
            table = c.table;
        }
        std::string text;
        for (const auto& members : table) {
            if (members.empty()) continue;
            if (!text.empty()) text += "\r\n";
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i) text += ';';
                text += GetDomainName(members[i]);
            }
        }
        TGlobalLockGuard fileLock(tlFile);
        return ReplaceFileAtomic(ConfigFolder() + "clusters.dat", text, true);
    } catch (...) {
        return false;
    }
}

bool CreateDomainCluster(std::string_view domains, std::string_view clusterOf) {
    std::int32_t target = -1;
    if (!Trim(clusterOf).empty()) {
        const std::string owner = Trim(GetField(clusterOf, 0, ';'));
        if (!FindDomainCluster(LowerCase(owner), target)) return false;
    }
    std::vector<std::string> names = SplitTrimmed(domains);
    for (std::string& name : names) name = LowerCase(name);
    if (names.size() < 2) return false;

    std::vector<std::int32_t> indexes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::int32_t cluster = -1;
        if (FindDomainCluster(name, cluster) && cluster != target) {
            LogCreationError("Domain " + name + " is already in another cluster");
            return false;
        }
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), name) !=
            names.begin() + static_cast<std::ptrdiff_t>(i)) {
            LogCreationError("Domain " + name + " was specified more than once.");
            return false;
        }
        TDomainConfig config;
        const std::int32_t index = FindDomainIndex(name, true);
        if (index < 0 || !LoadDomainConfig(name, config)) {
            LogCreationError("Domain " + name + " does not exist");
            return false;
        }
        if (config.D_Type != dtStandard) {
            LogCreationError("Domain " + name + " is not a standard domain");
            return false;
        }
        indexes.push_back(index);
    }

    // Every alias may be used by one account of the cluster only.
    std::map<std::string, std::string> seen;  // lower-cased alias -> its domain
    for (const std::string& name : names) {
        TUserInfo info;
        if (!FindFirstAccount(name, info, {}, 0, true, 0)) {
            LogCreationError("Cound not init accounts in " + name);
            return false;
        }
        while (!FindNextAccount(info, false)) {
            std::set<std::string> own;
            for (const std::string& item : SplitTrimmed(info.Setting.Aliases.view())) {
                if (item.empty()) continue;
                const std::string key = LowerCase(item);
                if (!own.insert(key).second) continue;
                const auto it = seen.find(key);
                if (it != seen.end()) {
                    FindCloseAccount(info);
                    LogCreationError("Alias " + item + " is defined at least in two domains (" +
                                     it->second + "," + name + ")");
                    return false;
                }
                seen.emplace(key, name);
            }
        }
        FindCloseAccount(info);
    }

    {
        Clusters& c = State();
        std::lock_guard<std::mutex> lock(c.mutex);
        if (target < 0 || static_cast<std::size_t>(target) >= c.table.size()) {
            target = static_cast<std::int32_t>(c.table.size());
            c.table.emplace_back();
        } else {
            for (const std::int32_t index : c.table[static_cast<std::size_t>(target)])
                SetMapEntryLocked(c, index, -1);
        }
        c.table[static_cast<std::size_t>(target)] = indexes;
        for (const std::int32_t index : indexes) SetMapEntryLocked(c, index, target);
    }
    return SaveDomainClusters();
}

bool DeleteDomainCluster(std::string_view domain) {
    std::int32_t cluster = -1;
    if (!FindDomainCluster(LowerCase(Trim(GetField(domain, 0, ';'))), cluster)) return false;
    {
        Clusters& c = State();
        std::lock_guard<std::mutex> lock(c.mutex);
        if (static_cast<std::size_t>(cluster) >= c.table.size()) return false;
        for (const std::int32_t index : c.table[static_cast<std::size_t>(cluster)])
            SetMapEntryLocked(c, index, -1);
        c.table[static_cast<std::size_t>(cluster)].clear();
    }
    return SaveDomainClusters();
}

bool FindDomainCluster(std::string_view domain, std::int32_t& cluster, bool* isMaster) {
    return FindDomainClusterByIndex(FindDomainIndex(LowerCase(domain), false), cluster, isMaster);
}

bool FindDomainClusterByIndex(std::int32_t index, std::int32_t& cluster, bool* isMaster) {
    Clusters& c = State();
    std::lock_guard<std::mutex> lock(c.mutex);
    cluster = MapEntryLocked(c, index);
    if (cluster < 0 || static_cast<std::size_t>(cluster) >= c.table.size() ||
        c.table[static_cast<std::size_t>(cluster)].empty()) {
        cluster = -1;
        if (isMaster) *isMaster = false;
        return false;
    }
    if (isMaster) *isMaster = c.table[static_cast<std::size_t>(cluster)].front() == index;
    return true;
}

std::int32_t GetClusterCount() {
    Clusters& c = State();
    std::lock_guard<std::mutex> lock(c.mutex);
    return static_cast<std::int32_t>(c.table.size());
}

bool GetClusterMasterIndex(std::int32_t cluster, std::int32_t& index) {
    const std::vector<std::int32_t> members = MembersOf(cluster);
    index = members.size() >= 2 ? members.front() : -1;
    return index >= 0;
}

bool GetClusterDomainIndexes(std::int32_t cluster, std::vector<std::int32_t>& indexes) {
    indexes = MembersOf(cluster);
    if (indexes.size() > 1) return true;
    indexes.clear();
    return false;
}

bool GetClusterMemberIndexes(std::int32_t index, std::vector<std::int32_t>& indexes) {
    indexes.clear();
    std::int32_t cluster = -1;
    bool master = false;
    if (!FindDomainClusterByIndex(index, cluster, &master) || !master) return false;
    std::vector<std::int32_t> members = MembersOf(cluster);
    if (members.size() < 2) return false;
    indexes.assign(members.begin() + 1, members.end());
    return true;
}

bool GetClusterMembersOfDomain(std::string_view domain, std::vector<std::int32_t>& indexes) {
    return GetClusterMemberIndexes(FindDomainIndex(LowerCase(domain), false), indexes);
}

void GetClusterMasterDomain(std::string_view domain, std::string& master) {
    master = std::string(domain);
    std::int32_t cluster = -1;
    bool isMaster = false;
    if (!FindDomainCluster(domain, cluster, &isMaster) || isMaster) return;
    std::int32_t index = -1;
    if (GetClusterMasterIndex(cluster, index)) {
        const std::string name = GetDomainName(index);
        if (!name.empty()) master = name;
    }
}

void GetAccountClusterDomain(std::string_view domain, std::string_view address,
                             std::string& domain2) {
    const std::string own(domain);
    domain2 = own;
    std::int32_t cluster = -1;
    bool isMaster = false;
    if (!FindDomainCluster(own, cluster, &isMaster) || !isMaster) return;
    std::string full(address);
    if (full.find('@') == std::string::npos) full += "@" + own;
    TUserSetting scratch;
    std::string resolved;
    if (FindAccount(full, scratch, true, &resolved, false) && !resolved.empty()) domain2 = resolved;
}

void ReleaseDomainClusters() {
    Clusters& c = State();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.table.clear();
    c.map.clear();
}

void InstallDomainClusterLoader() {
    DomainClusterLoaderHook().Set(&ReloadFromDefaultFile);
}

}  // namespace corvane
