// The account rows of the SQL account tables: save, delete, the lookups by
// address, name, id and position, the log-in lookup, counts, the
// enumeration of a domain's accounts and the two uniqueness checks.
//
// Each routine takes a pooled query of the account database
// (AcquireAccountDBQuery) and gives it back, except the log-in lookup and
// the enumeration, which keep theirs open between calls. Values reach SQL
// only through the dialect's quoting (QuoteSQLString, SQLLikeLiteral);
// aliases, domains and mailbox names are compared lower-cased. Errors are
// logged with LogDBError and answered with the routine's failure value;
// nothing raises.
//
// The account filter of an enumeration (TUserInfo::Filter) is never put
// into a statement: "U_Type = <number>" selects the account kind as an
// integer condition; any other filter is evaluated on each row by the
// account store's filter hook (AccountFilterHook) and, while no such hook
// is installed, the enumeration is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/AccountRecord.h"
#include "store/AccountUnit.h"

namespace corvane {

class TDBQuery;

// Stores Setting as a row of Domain: Id -1 inserts with the next U_ID
// (under tlDB) and returns it in Id, any other Id updates that row. False
// when no query can be had or the row is refused or fails (logged).
bool DBSaveAccount(std::string_view domain, TUserSetting& setting, std::int32_t& id);
// Deletes the row U_ID = Id and its alias rows; false on an error.
bool DBDeleteAccount(std::int32_t id);
// Deletes the rows U_ID = each of Ids and their alias rows in one
// transaction, a few statements for all of them; false, with none deleted,
// on an error (logged). True for no ids.
bool DBDeleteAccounts(const std::vector<std::int32_t>& ids);
// The U_ID and alias list (without framing ';') of every row of Domain in
// U_ID order, read from those two columns alone; with Narrowing's prefix
// not empty only the rows whose stored alias list begins with it
// (lower-cased; '%' and '_' in it match only themselves). In SQLite they
// are found through the alias index, which its first-alias masks narrow
// further: rows none of whose aliases matches one are left out. False on
// an error (logged).
bool DBListAccountAliases(std::string_view domain, const TAliasListNarrowing& narrowing,
                          std::vector<std::pair<std::int32_t, std::string>>& rows);
// The account of Address (mailbox@domain; the primary domain without '@'),
// any kind, password decoded. An empty mailbox finds nothing.
bool DBFindAccount(std::string_view address, TUserSetting& setting);

// The log-in lookup: the open query of the user rows whose address (or,
// with ByMailbox or log-in by mailbox name, whose U_Mailbox) is Login;
// nullptr when none can be had or Login has no '@' and is not a mailbox
// log-in. DBReadLoginColumns reads the first row (Next false) or the next
// one (Next true) into the log-in fields of Setting (password decoded),
// with its U_ID and domain; false at the end. DBLoadAccountByID must be
// called once at the end: with Load it reads the row Id whole, and it
// always releases the query.
TDBQuery* DBFindLoginAccount(std::string_view login, bool byMailbox);
bool DBReadLoginColumns(TDBQuery* query, bool next, TUserSetting& setting, std::string& domain,
                        std::int32_t& id);
bool DBLoadAccountByID(TDBQuery*& query, bool load, std::int32_t id, TUserSetting& setting,
                       std::string& domain);

// The first user account whose name field contains Name (trimmed; the
// letters compared as the database compares them in LIKE).
bool DBFindAccountByName(std::string_view name, TUserSetting& setting, std::string& domain);
// The rows of Domain ('' = all domains); 0 on failure.
std::int32_t DBGetAccountCount(std::string_view domain);
// The row count of Domain; with Id > 0 the row U_ID = Id is read into
// Setting when it exists.
std::int32_t DBLoadAccountRecord(std::string_view domain, TUserSetting& setting, std::int32_t id);
// Reads the row U_ID = Id (Id > 0) into Setting; false when there is none
// or on failure. Counts nothing.
bool DBReadAccountRecord(TUserSetting& setting, std::int32_t id);
// The Index-th (0-based, in the database's row order) row of Domain into
// Setting; its U_ID, -1 when there is none.
std::int32_t DBGetAccountByIndex(std::string_view domain, TUserSetting& setting,
                                 std::int32_t index);
// The U_ID of the account of Domain with the first alias of Alias; -1.
std::int32_t DBFindAccountID(std::string_view domain, std::string_view alias);

// Enumeration. DBFindFirstAccount counts the rows of Domain ('' = every
// domain) of Kind (-1 = all; a "U_Type = n" filter of Info also selects a
// kind), opens them when there are any and passes Skip rows over; true
// when the enumeration was set up (Info.Query stays nullptr when no row
// matched). DBFindNextAccount: false when a row was delivered into Info
// (Setting, Domain, RecordNo = its U_ID), true at the end, at the limit
// and after a read error. DBFindCloseAccount releases the query.
bool DBFindFirstAccount(std::string_view domain, TUserInfo& info, std::int32_t kind,
                        std::int32_t skip);
bool DBFindNextAccount(TUserInfo& info);
void DBFindCloseAccount(TUserInfo& info);

// Whether no account of Domain has one of the ';'-list Aliases; false on
// an error. (Clusters are the account store's business.)
bool DBIsAliasFree(std::string_view domain, std::string_view aliases);
// Whether another user account has the mailbox name Mailbox and the
// password Password (compared in plain form): the account itself (a row of
// Domain sharing an alias with Aliases) does not count; with SameDomainOnly
// only rows of Domain count. True on an error.
bool DBIsMailboxPasswordInUse(std::string_view mailbox, std::string_view password,
                              std::string_view aliases, std::string_view domain,
                              bool sameDomainOnly);

// The kind a filter of the form "U_Type = <number>" selects (blanks
// allowed around the parts); false for any other text.
bool ParseTypeFilter(std::string_view filter, std::int32_t& kind);

}  // namespace corvane
