// Automatic answers to a received message: the account's autoresponder text
// (always, once per sender, or once per sender in a period of days), a
// return receipt to the "Return-Receipt-To:" address when the account has
// no autoresponder, and the short failure report of a mailing list whose
// size limit a message exceeded.
//
// An answer never goes to a null sender, to a message marked as automatic
// ("Auto-Submitted:" other than "no"), to spam or to "Precedence: bulk"
// mail. It is a generated message (mail/outgoing/GeneratedMessages.h) with
// "Auto-Submitted: auto-replied" and a no-reply envelope sender (the size
// report: the null sender), so that answers to answers are dropped. The
// autoresponder answers the envelope sender (the Return-Path); Reply-To is
// not followed.
//
// The account's mailbox folder holds "respond.dat" (the senders answered,
// "<address>;day" with the day counted from 30 December 1899),
// "norespond.dat" (senders never answered) and the default "responder.dat".
// respond.dat is changed under an inter-process lock on that folder and
// replaced only by a completely written new file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/DeliverySeams.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

struct TSMTPConnection;
struct TUserSetting;

// Answers Conn's message received by Recipient (an address of Account) with
// the answer of kind Mode when the account's settings and the message allow
// one. Never fails: what cannot be read or written ends it without answer
// (logged).
void RunAutoresponder(TSMTPConnection& conn, const TUserSetting& account, TReplyType mode,
                      std::string_view recipient);
// RunAutoresponder at the local date-time Now.
void RunAutoresponderAt(TSMTPConnection& conn, const TUserSetting& account, TReplyType mode,
                        std::string_view recipient, TDateTime now);

// Whether respond.dat of Folder (a mailbox folder ending in '/') records
// Sender (any case, angle brackets optional) as answered so that it gets no
// answer on day Today: in mode 3 while Today < the day answered + PeriodDays,
// in any other mode once answered. False when the file or line is missing.
bool AlreadyAnswered(std::string_view sender, std::string_view folder, std::uint8_t respondMode,
                     std::int32_t periodDays, std::int32_t today);
// Records Sender as answered on day Today in respond.dat of Folder (its line
// replaced, or added). False, the old file kept, when the new file cannot be
// written; false for "<>".
bool RememberSender(std::string_view sender, std::string_view folder, std::int32_t today);

// Whether Sender must never be answered: an empty or null sender, or one that
// a line of norespond.dat of Folder matches.
bool IsNoRespondSender(std::string_view sender, std::string_view folder);
// Whether one norespond.dat line (';'-separated wildcard entries) matches the
// sender Mailbox@Domain: an entry with '@' (a leading '@' dropped) against
// the whole address, one without against the domain; letter case ignored.
bool MatchNoRespondLine(std::string_view line, std::string_view mailbox, std::string_view domain);

// Whether the responder date range Range ("from-to", each year/month/day with
// slashes or eight digits) allows an answer on day Today (both days
// included). A missing or unreadable bound leaves that side open.
bool ResponderRangeAllows(std::string_view range, std::int32_t today);

// The responder text file of Account for the recipient domain Domain: with no
// responder file set, MailboxFolder + "responder.dat"; otherwise the named
// file, which must lie in Domain's "autoresp/" folder of the configuration
// folder (a name with ".." or an absolute path outside it gives ''); when
// that file is missing and Domain is an alias domain, the same name in the
// domain it stands for.
std::string FindResponderFile(const TUserSetting& account, std::string_view mailboxFolder,
                              std::string_view domain);

}  // namespace corvane
