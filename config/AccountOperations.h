// The account operations of the administration interface: count and list a
// domain's accounts, find, load, add, update and delete account records,
// enumerate accounts with an optional filter, check a log-in, and two
// account utilities (password policy, user-statistics export).
//
// They work on whole TUserSetting records (2,848 bytes) that the caller
// holds, through the account store. Domains are named as the
// domain list knows them (APIGetDomainIndex, without falling back to the
// primary domain); the store is always asked with the list's own spelling
// of the name. Every operation that answers a code first answers E_CONFIG
// (-5) while the interface is not started (the enumeration operations then
// answer false or do nothing) and E_FAILURE (-1) for an unknown domain.
// The caller's record is never changed, except by a load or a step of an
// enumeration.
//
// An add, update or delete makes its checks and its write under the
// account store's writers' lock of the domain (TAccountFileLock), so a
// record number checked is the number written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

struct TAliasListNarrowing;
struct TUserInfo;
struct TUserSetting;

// The number of account records of the domain, as the store's load of
// record 0 reports it.
std::int32_t APIGetAccountCount(std::string_view domain);

// The main aliases of the domain's accounts, each followed by one NUL, the
// whole list by one more, in List: the list's length (List unchanged on a
// failing code). When the store fails part way the aliases collected so
// far are answered.
std::int32_t APIListAccounts(std::string_view domain, std::string& list);

// The record number of the account whose aliases match Alias; -1 when none.
std::int32_t APIFindAccountRecordNo(std::string_view domain, std::string_view alias);

// Copies record RecordNo into Setting and answers 2,848. A mailing list
// with its list-server flag set is handed out as a list server (type 6).
// E_FAILURE when the record cannot be read or has an empty alias list
// (Setting then unchanged).
std::int32_t APILoadAccountRecord(std::string_view domain, std::int32_t recordNo,
                                  TUserSetting& setting);

// Replaces record RecordNo with the caller's record after the checks of a
// change: new aliases free in the domain (E_CONFLICT), valid name
// characters and a main alias (E_INVALID), no ambiguous mailbox and
// password (E_CONFLICT), a changed password printable and within the
// policy (E_PASSWORD), no forward to itself (E_INVALID); the last three and
// the mailbox default only for user accounts. 0, or E_FAILURE when the
// record RecordNo does not exist or the store cannot write it.
//
// ExpectedAliases, when not empty, is the alias list the caller read the
// record with: the record written must carry it (ignoring letter case), so
// that an update never lands on another account. A record RecordNo that
// no longer carries it (a delete in file storage moves the later records
// down) is found again by it under the writers' lock, which waits for a
// writer that holds it; when no record carries it, E_FAILURE and nothing
// is written.
std::int32_t APIUpdateAccount(std::string_view domain, std::int32_t recordNo,
                              const TUserSetting& setting, std::string_view expectedAliases = {});

// Appends the caller's record after the checks of a new account: every
// alias free (E_CONFLICT), valid names (E_INVALID); for a user the mailbox
// name (the main alias when empty) and the mailbox path (the domain's
// default folder when empty, always with a trailing '/') are filled in
// the stored copy, and the mailbox-password, password and forward checks
// apply. A list server is stored with its list-server flag. The new record
// number, or a negative code; nothing is stored on any failure.
std::int32_t APIAddAccount(std::string_view domain, const TUserSetting& setting);

// Removes record RecordNo and then, for a user with a mailbox path, its
// mail folder and groupware data. 0, or E_FAILURE when the record cannot be
// read or removed (its mail is then left in place).
std::int32_t APIDeleteAccount(std::string_view domain, std::int32_t recordNo);

// APIDeleteAccount for several accounts of Domain named by their alias
// lists, their records removed in one rewrite of users.cfg: Results[i] is
// S_OK or E_FAILURE (no such account, or the store could not remove it),
// E_CONFIG for all while the interface is not started.
void APIDeleteAccounts(std::string_view domain, const std::vector<std::string>& aliasLists,
                       std::vector<std::int32_t>& results);

// APIDeleteAccounts for the accounts of Domain whose alias lists Matches
// selects, found and removed in one pass (RemoveMatchingAccountRecords:
// Narrowing is what every match meets).
// DomainName receives the name the domain has in the domain table,
// AliasLists the alias lists of the matches, Results[i] S_OK or E_FAILURE
// for each. False when the accounts could not be read (also while the
// interface is not started or the domain is unknown).
bool APIDeleteMatchingAccounts(std::string_view domain, const TAliasListNarrowing& narrowing,
                               const std::function<bool(std::string_view aliases)>& matches,
                               std::string& domainName, std::vector<std::string>& aliasLists,
                               std::vector<std::int32_t>& results);

// ---------------------------------------------------------------------------
// Enumeration

// An open enumeration, owned by the caller from APIFindInitQuery to
// APIFindDone.
struct TAPIAccountQuery;

// Starts an enumeration of the domain's accounts, with Filter (cut to 255
// characters; empty for none) deciding which records pass. True when an
// account was found, Handle then being the enumeration; false with Handle
// nullptr otherwise (also when not started or the domain is unknown).
// A non-empty filter is decided per record by the filter routine
// (AccountFilterRoutineHook), which is MatchAccountFilter
// (api/AccountFilter.h) unless another routine was installed first.
bool APIFindInitQuery(TAPIAccountQuery*& handle, std::string_view domain, std::string_view filter);
// APIFindInitQuery without a filter.
bool APIFindInitQueryAll(TAPIAccountQuery*& handle, std::string_view domain);

// Copies the next record of the enumeration into Setting (with the
// list-server type rule of APILoadAccountRecord); false at the end, while
// not started and for a null handle.
bool APIFindNext(TAPIAccountQuery* handle, TUserSetting& setting);

// Ends the enumeration, frees it and sets Handle to nullptr; nothing for a
// null handle.
void APIFindDone(TAPIAccountQuery*& handle);

// The record number of the record APIFindNext handed out last (-1 before
// the first, or for a null handle), and the domain enumerated as the
// domain list spells it ('' for a null handle).
std::int32_t APIFindRecordNo(const TAPIAccountQuery* handle);
std::string APIFindDomain(const TAPIAccountQuery* handle);

// The filter routine of filtered enumerations: whether the current record
// of Info passes Info.Filter (see InstallAccountFilterHooks).
using TAccountFilterRoutineHook = THook<bool(const TUserInfo& info)>;
TAccountFilterRoutineHook& AccountFilterRoutineHook();

// Installs MatchAccountFilter as the filter routine and has the account
// store's filter slot (AccountFilterHook) ask the routine, each only while
// it is unset. The configuration layer's hook installer calls it at
// start-up; APIFindInitQuery calls it before a filtered enumeration, for a
// process that has not.
void InstallAccountFilterHooks();

// ---------------------------------------------------------------------------
// Log-in and utilities

// The plain-password log-in check of the account store for Login and
// Password (ClientAddress for the log; may be empty). 2,848 with the
// account's record in Setting and DomainIndex set to its domain; E_FAILURE
// when the log-in fails (Setting then unchanged).
std::int32_t APIAuthenticateAccount(std::string_view login, std::string_view password,
                                    std::string_view clientAddress, std::int32_t& domainIndex,
                                    TUserSetting& setting);

// 1 when the password policy is off or Password passes it (for the mailbox
// name and the alias list), 0 when it fails.
std::int32_t APICheckPasswordPolicy(std::string_view password, std::string_view mailbox,
                                    std::string_view alias);

// Writes the user statistics of the period From..To for the accounts that
// match Masks as a CSV file (Flag passed on). E_PARAMS for an empty
// FileName; 0, or E_FAILURE when it fails or no exporter is installed.
std::int32_t APIExportUserStatistics(TDateTime from, TDateTime to, std::string_view masks,
                                     std::string_view fileName, std::int32_t flag);

// The exporter of the user-statistics code; true when the file was written.
// The configuration layer's hook installer installs ExportUserStatistics of
// the store (Flag not 0: one value per day; never per domain).
using TUserStatisticsExportHook = THook<bool(TDateTime from, TDateTime to, std::string_view masks,
                                             std::string_view fileName, std::int32_t flag)>;
TUserStatisticsExportHook& UserStatisticsExportHook();

}  // namespace corvane
