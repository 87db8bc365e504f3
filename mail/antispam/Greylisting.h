// Greylisting: the first delivery attempt of a new combination of sender
// and recipient is refused with a temporary error ("451 4.7.1 Please try
// again later", sent by the SMTP session), and a retry after a short wait
// is accepted.
//
// The memory of seen combinations is the IPs table of the anti-spam
// database (SpamChallengeConnection), reached through the database routine
// table inside the database-access gate. An entry is one row: the key
// (what it is made of depends on SpamGLMode), the owner (the recipient, or
// its domain with SpamGLOwnerMode 1), the state "0" pending or "1" passed,
// and the date-time of its last change. Times are date-time values in
// days, so the windows are SpamGLAllow / 86400 (seconds), SpamGLPending /
// 24 (hours) and SpamGLAuthorized (days).
//
// Per key and owner: no row -> pending (the first refusal); pending ->
// passed on an attempt at least SpamGLAllow seconds and at most
// SpamGLPending hours after the first refusal; pending -> pending again
// (time reset, refused) after the pending window; passed rows are not
// touched again and the daily expiry removes them SpamGLAuthorized days
// after the pass; pending rows go after max(SpamGLPending div 24, 1) days.
//
// The checks fail open: without the database, or when the IPs table (with
// SpamWList also the Senders table) cannot be reached or is missing
// (AntiSpamTablesReady, mail/antispam/AntiSpamTables.h), the recipient is
// accepted and one error line says why. An exception while reading a row
// counts as no row (refused, a new pending row); a failing write is not
// reported and the refusal stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountRecord.h"

namespace corvane {

// The greylisting key of Conn's transaction for key mode Mode (SpamGLMode):
// 0 the client IP, 1 the bare envelope sender, 2 sender "@" client IP, 3
// client IP "@" HELO name, all lower-cased. A key that would be empty (the
// null sender, no HELO name, a mode outside 0..3) is "blank:" + client IP.
std::string GreylistKey(const TSMTPConnection& conn, std::int32_t mode);

// The owner of an entry for the bare Recipient: its domain with OwnerMode
// (SpamGLOwnerMode) 1, else the recipient itself; lower-cased.
std::string GreylistOwner(std::string_view recipient, std::int32_t ownerMode);

// Greylisting of Conn's current recipient at the date-time Now: true
// accepts it, false asks the session for the temporary refusal. Accepted
// at once when anti-spam is off, the message is listed in greylist.dat or
// spambypass.dat, anti-spam does not apply to the recipient (only asked
// with CheckSupport, Account being its account record, when bit 0 of the
// processing mode is set), the database cannot be loaded or reached or
// lacks a table it needs, or (with SpamWList) the sender is whitelisted for
// the recipient. Never raises.
bool CheckGreylistAt(TSMTPConnection& conn, const TUserSetting* account, bool checkSupport,
                     TDateTime now);
// CheckGreylistAt on the current date and time.
bool CheckGreylist(TSMTPConnection& conn, const TUserSetting* account, bool checkSupport);

// Writes the entry of Key and Owner with state Status and the current time:
// Remove deletes it, else Update changes an existing row, else a row is
// added. The result is the table's: false when anti-spam is off, the
// database cannot be loaded, or the statement failed. Never raises.
bool SetGreylistEntry(std::string_view key, std::string_view owner, std::string_view status,
                      bool update, bool remove);

// One page of entries of Owner (all when empty) as the table's listing
// text (one line per row, CR LF after each; Filter, Count and Start as the
// table's listing takes them); '' when there are no rows, anti-spam is off
// or the database cannot be reached. Never raises.
std::string ListGreylist(std::string_view owner, std::string_view filter, std::int32_t count,
                         std::int32_t start);

// The greylisting half of the daily expiry: when anti-spam and greylisting
// are on and the database can be loaded, removes passed entries older than
// SpamGLAuthorized days (when above 0) and pending entries older than
// max(SpamGLPending div 24, 1) days (when SpamGLPending is above 0), under
// one hold of the database gate. True when it ran and every removal
// succeeded; false when it did not run, a removal failed or raised.
bool ExpireGreylist();

// Installs CheckGreylist behind the SMTP session's greylisting seam
// (CheckGreylistHook). Called by the mail layer's hook installer.
void InstallGreylistHooks();

}  // namespace corvane
