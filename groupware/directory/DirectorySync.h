// Mirroring the users and groups of an Active Directory, or of any LDAP
// directory, into a mail domain.
//
// syncad.dat in the configuration folder holds one DOMAIN element per
// domain below the root DOMAINS (children DOMAIN, ACTIVE, HOST, USER,
// PASS, SECHOST, HOSTDOMAINACTIVE, HOSTDOMAIN, DN, OBJECTS,
// USERNAMEFROMCN, LDAPUSERFROMDN; Booleans "0" and "1"). The file holds the
// bind passwords, so it is written atomically, under the file's lock, with
// mode 0600; the passwords are never logged.
//
// A run over one domain searches the directory once per object
// entry ("User", "Group", "Group:(cn=Staff*)", ...; users before
// groups), turns every entry into an account description and then creates
// the accounts of new entries, updates the names and directory logins of
// existing ones, keeps the member files of directory groups current (lines
// added by hand for local accounts stay) and removes the accounts it
// manages that have left the directory. Users it creates authenticate
// against the directory (amAD) and have no local password; groups it keeps
// carry mlfLDAPSync. Every change is made as "System/ADSync".
//
// Entries whose address holds blanks, control characters or the separators
// of account fields (';', ',', brackets, quotes) are skipped.
//
// An account is removed only when no object entry of its kind returned
// it, after all of them ran. A search that stops at the server's size
// limit is used for creating and updating, but then nothing of its kind is
// removed (and no member lines either): the missing entries may well still
// be in the directory. A failed search likewise keeps its kind's accounts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The settings of one synchronised domain.
struct TADDomain {
    std::string Domain;  // the local mail domain, lower case
    bool Active = false;
    std::string Host;     // host[:port], optionally behind ldap:// or ldaps://
    std::string User;     // bind name
    std::string Pass;     // bind password
    std::string SecHost;  // second server, tried when the first fails
    bool HostDomainActive = false;
    std::string HostDomain;  // "<directory DNS domain>;<mail domain of the entries>"
    std::string DN;          // search base; '' = cn=Users below the directory domain
    std::vector<std::string> Objects;
    bool UserNameFromCN = false;
    bool LDAPUserFromDN = false;
};
using TADDomains = std::vector<TADDomain>;

// The log text of a search cut short by the server's size limit.
inline constexpr const char* kADSizeLimitText =
    "AD synchronization: limit of remote AD server exceeded, please see our knowledge base "
    "\"How To Sync With Active Directory\".";

// The change author of every account change the synchronisation makes.
inline constexpr const char* kADSyncAuthor = "System/ADSync";

// A copy of the process-wide AD domain list, and replacing it.
TADDomains GetADDomains();
void SetADDomains(TADDomains domains);

// Reads syncad.dat (FileName, or the configuration folder's when empty)
// when its modification time differs from the last load's; True when it
// was read. A file that is missing or holds no DOMAINS element leaves the
// list empty. Entries whose domain is not local keep an empty Domain.
bool LoadADSyncConfig(std::string_view fileName = {});

// Writes the list (skipping entries without a domain, and inactive ones
// without a host); deletes the file when nothing is left. True when
// written (or deleted).
bool SaveADSyncConfig(std::string_view fileName = {});

// The index of Domain (compared in lower case) in the list, with the entry
// copied to Entry; -1, with Entry cleared, when absent.
std::int32_t FindADDomain(std::string_view domain, TADDomain& entry);

// Turns an empty list into User and Group.
void SetDefaultSyncObjects(std::vector<std::string>& objects);

// The search base of an entry: DN when set, else "cn=Users" with one ",dc="
// per dot-separated label of DirectoryDomain.
std::string ADSearchBase(const TADDomain& entry, std::string_view directoryDomain);

// The account kind and filter of an object entry.
struct TADObjectSpec {
    bool Group = false;
    bool DNLogin = false;  // class inetOrgPerson: the login is the DN
    std::string Filter;
};
TADObjectSpec ParseADObjectSpec(std::string_view objectSpec);

// Synchronises entry Index of the list. With LDIFOut given, nothing is
// changed: LDIFOut receives the LDIF text of every object entry's search,
// one after another. Always true.
bool SyncADDomain(std::int32_t index, std::string* ldifOut = nullptr);

}  // namespace corvane
