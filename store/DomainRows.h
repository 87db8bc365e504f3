// The domain rows of the SQL account tables: the domain list, counting,
// adding, renaming, deleting and binding domains, moving the primary role,
// each domain's settings row, and the rename of a domain in the Senders
// table of the anti-spam sender database.
//
// A Domains row holds the lower-cased name (D_Domain), the bound address
// (D_IP), the order number D_ID (1 is the primary domain) and the columns
// of the domain's TDomainConfig; D_Set marks a stored configuration. Values
// reach SQL only through the dialect's quoting. Errors are logged with
// LogDBError unless a routine says otherwise; nothing raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/DomainUnit.h"

namespace corvane {

// The domain's row into Config: false when there is no row, when its
// configuration was never stored (D_Set not true; Config is then left as
// it was) or on an error.
bool DBLoadDomainConfig(std::string_view domain, TDomainConfig& config);
// Writes Config into the domain's row and sets D_Set; false on an error and
// when the domain has no row.
bool DBSaveDomainConfig(std::string_view domain, const TDomainConfig& config);

// The rows of the Domains table in the database's order, except that the
// row with D_ID 1 (the primary domain) and the first row change places.
// Marks the domain list as loaded from the database. False on an error.
bool DBLoadDomainList(std::vector<TDomainListRow>& rows);
// Whether DBLoadDomainList has run in this process.
bool DomainListLoadedFromDB();
// Forgets that (for tests).
void ResetDomainListLoadedFromDB();
// Rebuilds the in-memory domain list from the database (LoadDomainList of
// the domain store, which asks DBLoadDomainList in SQL storage).
void ReloadDomainListSQL();

// The number of Domains rows; 0 on failure.
std::int32_t DBGetDomainCount();
// Inserts a row for Domain (lower-cased) with the next D_ID (under tlDB;
// the first domain gets 1) and the bound address IP.
bool DBAddDomain(std::string_view domain, std::string_view ip);
// Renames the domain in Domains, Users and Aliases; NewDomain is
// lower-cased. False when the Domains statement failed (the other two
// still run).
bool DBRenameDomain(std::string_view oldDomain, std::string_view newDomain);
// Deletes the domain's row, its Users rows and its Aliases rows; false on
// an error (not logged).
bool DBDeleteDomain(std::string_view domain);
// Sets D_IP of the domain's row; false on an error.
bool DBSetDomainIP(std::string_view domain, std::string_view ip);
// Makes NewPrimary the primary domain (D_ID 1) and gives OldPrimary
// NewPrimary's former D_ID, in one transaction, then rebuilds the
// in-memory list. True at once when the two are the same name; false,
// without any change, when NewPrimary has no row, and when a statement
// failed (rolled back).
bool DBSetDomainOrder(std::string_view newPrimary, std::string_view oldPrimary);
// Renames OldDomain to NewDomain in the Senders table of ConnectionString
// (an unpooled connection): domain-wide entries and the owners
// mailbox@OldDomain. True when the renaming statements ran (with replace()
// or, on a back end without it, row by row).
bool DBRenameSenderDomain(std::string_view connectionString, std::string_view oldDomain,
                          std::string_view newDomain);

}  // namespace corvane
