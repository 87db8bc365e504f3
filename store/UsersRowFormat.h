// One account of any kind as one row of the SQL Users table.
//
// The table has one fixed set of columns named after a user account's
// settings; the other kinds keep their own fields in the same columns
// under a fixed assignment per kind. This module is the only code that
// knows the assignment: ReadUserRow fills a record from the current row,
// WriteUserRow stores a record as an INSERT or UPDATE.
//
// Value rules: texts are written through QuoteSQLString (trimmed, quoted)
// and read trimmed, cut to the record field; Booleans are '1' or '0' and
// read true only for '1'; integers are written as unsigned 32-bit decimal
// digits; dates are Julian day numbers (0 = no date); alias lists, domains
// and a user's mailbox are lower-cased. Packed columns:
//   U_NULL (user)            NullAccount + 2 x AddEnvelopeTo + 4 x SpamAdmin
//   U_ETRN (user)            ETRN + 2 x SpamFolder
//   U_ForceFromAddress (user) ReplyFrom|AlternateEmail|ClientFlags|CopyFilterFlags
//   U_NumberSendLimit (list) ListFlags + 256 x MaxMembers
//   U_ForwardOlderDays (list) GroupFlags + 256 x GroupwareDefaultRights
//   U_NoMailList (list)      SeparateTo + 2 x RemoveDead
//   U_NoMailList (notification) IMNotification + 2 x the flag at 1301
// A user's password is stored coded (CryptAccountPassword) and read back
// plain. A column a kind does not use is neither written nor read for it;
// a kind above 7 uses the common columns only.
//
// A record that the row cannot hold is refused before any statement runs,
// with the reason logged (and given back by BuildUserRowStatement): a text longer than its
// column, a text holding a NUL byte, a '|' inside a packed text field, an
// M_MaxMembers outside 0..16,777,215, a password too long to be coded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/SQLText.h"
#include "store/AccountRecord.h"

namespace corvane {

class TDBQuery;

// Reads the current row of Query into Setting (cleared first) and its
// U_Domain into Domain. HeaderOnly reads only kind, aliases, name, domain
// and, for users U_DomainAdmin and U_Admin, for lists U_AllowRemote. A
// column that cannot be read gives the empty, false, zero or no-date
// value. False at once for a null Query (Setting untouched), and when the
// row cannot be read at all (logged with LogDBError).
bool ReadUserRow(TDBQuery* query, TUserSetting& setting, std::string& domain, bool headerOnly);

// The INSERT (IsNew) or UPDATE statement of Setting as the row Id of
// Domain, for a database whose alias lists are framed by ';'
// (FramedAliases: it has no Aliases table) or bare:
//   INSERT INTO Users (U_Type,U_ID,...) \r\nVALUES (0,7,...)
//   UPDATE Users SET U_Type=0,U_ID=7,... WHERE U_ID = 7
// False, with Error set and Statement empty, when the record cannot be
// stored (see above).
bool BuildUserRowStatement(const TDBDetails& details, const TUserSetting& setting,
                           std::string_view domain, std::int32_t id, bool isNew, bool framedAliases,
                           std::string& statement, std::string& error);

// Stores Setting as a row of Domain on Query: Id -1 inserts a new row with
// the next free U_ID (the largest plus one, under tlDB) and returns it in
// Id; otherwise the row U_ID = Id is updated. When the database has an
// Aliases table the account's alias rows are rewritten after the row
// statement succeeded. False, logged, when the record is refused or a
// statement fails.
bool WriteUserRow(TDBQuery& query, const TUserSetting& setting, std::string_view domain,
                  std::int32_t& id);

}  // namespace corvane
