// The two tables of the anti-spam database: Senders (one row per known
// sender of one owner: white and black list entries and challenged senders
// with their quarantine folder) and IPs (one row per greylisting key and
// owner). These routines fill the sender and IP entries of the database
// routine table (store/DBRoutineTable.h); the anti-spam code and the
// administration interface reach them only through that table, inside the
// database-access gate.
//
// Every routine takes the connection string of the anti-spam database
// first (SpamChallengeConnection, "spam/antispam.db;;;;7;3" by default) and
// runs on a pooled query of that connection (pool kind dbqkSender); none
// touches the default connection. Values reach the statements as bound
// parameters ('?'), cleaned as QuoteSQLString would clean them (NUL bytes
// dropped, trimmed at both ends); a value compared with a column is written
// as the dialect's BoundTextOperand, so that one longer than the column
// matches no row on every back end; numbers the routines compute are
// written as decimal text. The Senders routines lower-case (ASCII) the owner,
// domain and address values they are given; the IPs routines take them as
// given, except the e-mail filter of DBListIPs. Addresses, sender keys and
// greylisting keys longer than 127 characters are cut to their last 127.
//
// Status characters of SndAuthorized: "0" blacklisted, "1" whitelisted or
// authorised, "2" pending challenge, "3" and "4" read as blacklisted. IPs
// rows: "0" pending, "1" passed. Days are Julian day numbers; times of day
// are whole seconds after midnight.
//
// Failures: a connection that cannot be had gives -1 (integer routines) or
// false, logged by the pool; a statement that raises is logged with
// LogDBError and gives false (or 0 when the integer routine had run it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"
#include "store/DBRoutineTable.h"

namespace corvane {

// The Senders row that matches Sender for Owner: Sender or its domain, and
// with SeparateUsers 1 or more an owner of Owner, Owner's domain or "*"
// (with 2 also any row whose SndDomain is Owner's domain). The first row
// fills Authorized, Folder and, when given, FoundOwner. 1 found, 0 no row
// (or a failed statement), -1 no connection.
std::int32_t DBFindSender(std::string_view connection, std::string_view sender,
                          std::string_view owner, std::int32_t separateUsers,
                          std::string& authorized, std::string& folder, std::string* foundOwner);

// Adds Row's sender with the day and second of now and the owner's domain;
// the subject has ';' replaced by blanks and is cut to 127 characters.
// False without a statement when Email or Owner is empty; false when it
// fails.
bool DBAddSender(std::string_view connection, const TSenderRow& row);

// Sets SndAuthorized of Email's rows (with SeparateUsers 1 or more only the
// row of Owner); true when the statement ran.
bool DBAuthorizeSender(std::string_view connection, std::string_view email, std::string_view owner,
                       std::string_view authorized, std::int32_t separateUsers);

// The folder and owner of every sender not authorised ("1") whose creation
// day is on or before Date's day; empty when none or on failure.
std::vector<TExpiredSender> DBGetExpiredSenders(std::string_view connection, TDateTime date);

// Deletes the rows of challenge folder Folder; true when the statement ran.
bool DBDeleteSendersByFolder(std::string_view connection, std::string_view folder);

// The owner and status of the first row of challenge folder Folder; false
// when there is none or the statement failed.
bool DBGetSendersByFolder(std::string_view connection, std::string_view folder,
                          std::string& authorized, std::string& owner);

// Deletes Owner's row of Email (with an empty Owner only the rows whose
// owner is NULL); true when the statement ran.
bool DBDeleteSender(std::string_view connection, std::string_view owner, std::string_view email);

// With Delete removes OldOwner's rows, else gives them NewOwner. False
// without a statement for an empty OldOwner.
bool DBReassignSenderOwner(std::string_view connection, std::string_view oldOwner,
                           std::string_view newOwner, bool remove);

// Deletes the rows of owner domain Domain. False without a statement for an
// empty Domain.
bool DBDeleteSendersByDomain(std::string_view connection, std::string_view domain);

// Deletes the IPs rows of status Authorized last changed before the day
// Days before today.
bool DBDeleteExpiredIPs(std::string_view connection, std::string_view authorized,
                        std::int32_t days);

// The IPs row of Address and Email: 1 with its status and the date-time of
// its last change, 0 no row (or a failed statement), -1 no connection.
std::int32_t DBGetIPRecord(std::string_view connection, std::string_view address,
                           std::string_view email, std::string& authorized, TDateTime& time);

// Writes the IPs row of Address and Email: Remove deletes it, else Update
// changes its status and time, else a row is inserted. Time is stored as
// its Julian day and its seconds after midnight (truncated).
bool DBSetIPRecord(std::string_view connection, std::string_view address, std::string_view email,
                   std::string_view authorized, TDateTime time, bool update, bool remove);

// One page of Senders rows of Owner (every owner when empty) as text, one
// line per row: each column's text and ';', the line ended by CR LF.
// Columns: SndEmail, SndCreatedOn, SndFolder, SndAuthorized, SndOwner,
// SndCreatedAt, SndDomain, SndSubject; texts are cut back to whole UTF-8
// sequences and lose their CR and LF bytes.
//
// Filter is "order|count|name=value&name=value..." (each part optional):
//  - order: "ORDER BY column [ASC|DESC], ..." over the table's columns;
//    any other text is left out;
//  - count: "1", or nothing after a single '|', gives one line with the
//    number of matching rows instead of the rows;
//  - pairs: each name=value (value URL-decoded) adds "name = value" joined
//    by AND; a name that is not a column of the table lists nothing (false).
// A filter without '|' is the order part alone. Count below 1 means 1000;
// the rows from Start on (0-based) are listed. Buffer gets the text and the
// result is true when a row came back; otherwise Buffer is left alone.
bool DBListSenders(std::string_view connection, std::string_view owner, std::string_view filter,
                   std::string& buffer, std::int32_t count, std::int32_t start);

// The same for IPs rows of Email (lower-cased; every owner when empty):
// ipAddress, ipEmail, ipAuthorized, ipCreationDate, ipCreationTime.
bool DBListIPs(std::string_view connection, std::string_view email, std::string_view filter,
               std::string& buffer, std::int32_t count, std::int32_t start);

// Empties Buffer and gives its memory back.
void DBFreeResultBuffer(std::string& buffer);

// The configured connection string of the anti-spam database (installed by
// the configuration layer from its anti-spam settings).
using TSenderConnectionHook = THook<std::string()>;
TSenderConnectionHook& SenderConnectionHook();
// The hook's answer; kSenderDatabaseConnection while it is unset or answers ''.
std::string SenderDatabaseConnection();

// Points the account and domain stores' sender hooks at these routines
// (AccountStoreServices().ChangeSenderDBOwner, DomainStorageServices()
// RenameSenderDomain and DeleteSenderDomain). Each does nothing while
// anti-spam is off (C_AS_General_Enable) or the database layer cannot be
// loaded, and runs inside the database-access gate. RemoveSenderStoreHooks
// takes them out again.
void InstallSenderStoreHooks();
void RemoveSenderStoreHooks();

}  // namespace corvane
