// Domain clusters: several standard domains of one server joined into one
// address space. An address of a cluster's first domain (its master) also
// reaches the accounts of the other members; the account lookup searches
// the siblings and alias uniqueness is checked across the cluster.
//
// The cluster table is an ordered list of clusters, each an ordered list of
// domain indexes, master first; a deleted cluster stays in the table
// without members until the next load. The domain map gives each domain of
// the table its cluster number, -1 for none; a domain belongs to at most
// one cluster. Both follow config/clusters.dat: one line per cluster, the
// member names joined by ';', master first, lines separated by CR LF and
// no line break after the last. Because the tables hold indexes, they are
// rebuilt whenever the domain list is loaded or shrinks.
//
// The tables have a lock of their own; only the file write holds tlFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Rebuilds both tables from FileName (configuration folder +
// "clusters.dat" when empty; a missing file is empty). Lines with fewer
// than two items, whose first item is no domain or already in a cluster,
// or without a further domain that is in no cluster, make no cluster.
// True.
bool LoadDomainClusters(std::string_view fileName = {});

// Writes clusters.dat from the clusters with members (replaced atomically,
// under tlFile). False when it cannot be written.
bool SaveDomainClusters();

// Defines a new cluster of the ';'-list Domains (ClusterOf empty), or
// redefines the cluster that the first domain of ClusterOf belongs to
// (false, without a message, when it belongs to none). Needs two domains
// or more; every domain must exist, be a standard domain, be in no other
// cluster and appear once, and no alias may be used in two accounts of the
// listed domains. The first failure is logged (ltError, "SYSTEM") and
// gives false with nothing changed; success saves clusters.dat and gives
// the save's result.
bool CreateDomainCluster(std::string_view domains, std::string_view clusterOf);

// Empties the cluster of the domain named by the first ';'-item of Domain
// and saves clusters.dat; false when that domain is in no cluster.
bool DeleteDomainCluster(std::string_view domain);

// Whether the domain (by name, lower-cased, or by index) is in a cluster;
// Cluster receives its number (-1 otherwise) and IsMaster, when given,
// whether it is the cluster's first domain.
bool FindDomainCluster(std::string_view domain, std::int32_t& cluster, bool* isMaster = nullptr);
bool FindDomainClusterByIndex(std::int32_t index, std::int32_t& cluster, bool* isMaster = nullptr);

// The number of clusters, emptied ones included.
std::int32_t GetClusterCount();

// True, with the master's index, when the cluster has two or more members;
// Index -1 otherwise.
bool GetClusterMasterIndex(std::int32_t cluster, std::int32_t& index);

// True, with every member's index (master first), when the cluster has
// more than one member; false and an empty list otherwise.
bool GetClusterDomainIndexes(std::int32_t cluster, std::vector<std::int32_t>& indexes);

// For the master of a cluster with more than one member: true and the
// other members' indexes in order; false and an empty list otherwise.
bool GetClusterMemberIndexes(std::int32_t index, std::vector<std::int32_t>& indexes);
// GetClusterMemberIndexes of the domain's index.
bool GetClusterMembersOfDomain(std::string_view domain, std::vector<std::int32_t>& indexes);

// The master's name for a member that is not the master; the domain itself
// otherwise.
void GetClusterMasterDomain(std::string_view domain, std::string& master);

// For a cluster master: the member domain in which the account lookup
// across the cluster finds Address (a bare mailbox is taken in Domain);
// Domain itself otherwise and when no account is found.
void GetAccountClusterDomain(std::string_view domain, std::string_view address,
                             std::string& domain2);

// Empties both tables (the process's end, tests).
void ReleaseDomainClusters();

// Makes the domain list rebuild the clusters from clusters.dat after every
// load or shrink (DomainClusterLoaderHook). The domain store's settings
// hooks install it.
void InstallDomainClusterLoader();

}  // namespace corvane
