// The entries of the server's user accounts in the local directory: one
// inetOrgPerson entry per user, written whenever the account store saves or
// removes a user while the directory synchronisation setting is on, so that
// address-book clients find the server's users there.
//
// An entry's DN has the multi-valued RDN cn + mail:
// "cn=<name>+mail=<first alias>@<domain>,<suffix>", each value escaped as a
// DN attribute value. Its text (LDIF, lines ended by CR LF) holds
// objectClass inetOrgPerson, cn, sn, givenName (when not empty) and one
// mail line per alias; a value that is not an LDIF safe string is written
// base64-coded after "::".
//
// The directory server and its credentials come from the settings
// (C_Accounts_Global_LDAP_Host, _Base, _User, _Pass) or, when those name no
// host, from ldap/slapd.conf below the installation folder (suffix, rootdn,
// rootpw), with this server's host name as the host. The values read from
// slapd.conf are kept until its modification time changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/directory/LDAPContacts.h"

namespace corvane {

struct TUserSetting;

// How to reach the local directory. An empty Suffix means no entry is
// written.
struct TLDAPInfo {
    std::string Suffix;
    std::string RootDN;
    std::string RootPW;
    std::string Host;
};

// The local directory's location and credentials (see above).
void GetLDAPInfo(TLDAPInfo& info);

// Forgets the values kept from slapd.conf, so that the next GetLDAPInfo
// reads the file again whatever its time.
void ForgetLDAPInfo();

// The entry DN of an account: Name's first ';'-item as cn and the first
// item of Aliases + "@" + Domain as mail, below Suffix.
std::string BuildAccountDN(std::string_view aliases, std::string_view domain, std::string_view name,
                           std::string_view suffix);

// The LDIF text of a user's entry (no dn line).
std::string BuildAccountEntry(const TUserSetting& account, std::string_view domain);

// Writes one account change to the local directory: NewAccount added
// (lstAdd), changed from OldAccount (lstModify: in place when the DN stays,
// else added under the new DN and the old entry deleted; a modify of a
// missing entry adds it) or OldAccount deleted (lstDelete). Only user
// accounts with a name take part; others return false without a trace.
// Otherwise one ltLDAP line reports "Synchronization of <alias>
// suceeded." or "Synchronization of <alias> was not performed". True when
// the directory accepted the change. One change is written at a time.
bool SyncLDAPDomain(const TUserSetting& oldAccount, const TUserSetting& newAccount,
                    std::string_view domain, TLDAPSyncType syncType);

// Installs SyncLDAPDomain as the account store's directory hook.
void InstallLocalDirectoryHooks();

}  // namespace corvane
