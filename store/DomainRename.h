// Moving or removing all of a domain's data at once: renaming a domain,
// deleting its data, and making another domain the primary one.
//
// A domain's data is spread over its entry in the domain list, its
// configuration folder (config/<domain>/: users.cfg, domain.cfg, bind.dat
// ...), its mail folder (mail root + <domain>/), the account records that
// hold paths inside those folders, the remote accounts that deliver into
// it, group member entries "*@<domain>", the SQL tables, the groupware
// store and the anti-spam sender database.
//
// Once started, a step that fails does not stop the later ones; the
// failures are collected, the first one logged, and the caller is told.
// The caller saves the settings (and with them domains.cfg) afterwards and
// serialises domain administration. The SQL and sender-database steps go
// through the hooks of DomainStorageServices(); an unset hook skips its
// step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

// The connection string of the anti-spam sender database.
inline constexpr std::string_view kSenderDatabaseConnection = "spam/antispam.db;;;;7;3";

struct TDomainStorageServices {
    // SQL storage (installed by the database routine table; called inside
    // the database-access gate): renames the domain in the Domains, Users
    // and Aliases tables; deletes its Domains row and its Users rows; puts
    // First before Second in the domain order.
    THook<bool(std::string_view oldName, std::string_view newName)> RenameDomainSQL;
    THook<bool(std::string_view name)> DeleteDomainSQL;
    THook<bool(std::string_view first, std::string_view second)> SetDomainOrderSQL;

    // The anti-spam sender database (installed by the anti-spam code):
    // renames the senders of a domain in the database of Connection
    // (called inside the database-access gate); removes a domain's senders.
    THook<bool(std::string_view connection, std::string_view oldName, std::string_view newName)>
        RenameSenderDomain;
    THook<void(std::string_view name)> DeleteSenderDomain;
};
TDomainStorageServices& DomainStorageServices();

// Renames the local domain OldName to NewName everywhere: the group lists,
// the SQL tables, the domain list entry, the configuration and mail
// folders, the accounts' paths, remote.cfg, the groupware store and the
// sender database. False without any change when OldName is not a local
// domain, NewName is one already or cannot be a domain folder name; false
// after the rename when one of its steps failed (the rest is done).
bool RenameDomainStorage(std::string_view oldName, std::string_view newName);

// The groupware server's "RenameDomain" in a super-user session; false
// when groupware is enabled and the session could not be had.
bool RenameGroupwareDomain(std::string_view oldName, std::string_view newName);

// Removes the data of the domain at Index (its list entry stays; the
// caller removes it with RemoveDomainFromList): its group memberships
// "*@<domain>", the change-log line "<Who> deleted <domain>", its SQL rows,
// its configuration folder, its remote accounts and its senders in the
// anti-spam database. False when Index names no domain, or when a step
// failed (the later steps are still done).
bool DeleteDomainData(std::int32_t index, std::string_view who);

// Swaps the domain list entries 0 and Index, each domain keeping its bound
// address, and the SQL domain order. True for Index 0; false when Index is
// not a domain of the list or a step failed. The caller saves the settings.
bool MakePrimaryDomain(std::int32_t index);

}  // namespace corvane
