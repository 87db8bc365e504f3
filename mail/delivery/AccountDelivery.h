// Delivery to local accounts: the dispatch by account kind, the user
// mailbox with everything a user account asks for (rule flags, header
// edits, X-Envelope-To, the spam folder and subject tag, remote mailbox,
// forwarding, copies), the ETRN queue account, recipients of local
// domains that have no account, forwarded copies and the copy lists of an
// account.
//
// Every delivery to an account raises Conn.NestingLevel for its duration;
// at 32 levels (a loop of forwards, aliases or lists) the recipient is not
// delivered again: the loop is logged and the sender gets a failure report
// (never a null sender), and the recipient counts as served so that the
// message is not retried.
//
// A user mailbox delivery may change the message (priority, header
// edits, X-Envelope-To, subject): the first change writes a working copy
// that every later stage of that delivery uses; at the end it is deleted
// and Conn.FileName is the entry file again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "mail/queue/SMTPConnection.h"

namespace corvane {

struct TUserSetting;

// The deepest nesting of account deliveries.
inline constexpr std::uint16_t kMaxDeliveryNesting = 32;

// The IMAP flag bits of the rule flag bits Bits (bits 6 to 15 of saFlags
// shifted down to bit 0). MapRuleFlags(0x3) is 0xA.
std::uint32_t MapRuleFlags(std::uint32_t bits);

// Delivers Conn's message to Account (any kind) for Address, the
// RecipientIndex-th recipient (-1 for a forwarded copy, to which no
// recipient attributes apply). User accounts go to their mailbox (or ETRN
// queue), static routes to DeliverStaticRoute; list servers, executable,
// notification and catalog accounts through their seams, list servers
// and groups with the list-server flag to the list server and without it
// as mailing lists. True when served; false when the mailbox store,
// forward or queue file failed, the route did not take the message, or
// the kind has no delivery installed.
bool DeliverToAccount(TSMTPConnection& conn, const TUserSetting& account, std::string_view address,
                      std::int32_t recipientIndex);

// The user mailbox delivery of DeliverToAccount; Action is the recipient's
// anti-spam action. True when stored (or nothing was to be stored) and
// every forward was made.
bool DeliverToMailbox(TSMTPConnection& conn, const TUserSetting& account, std::string_view address,
                      TSMTPAction action);

// The ETRN/ATRN queue account: forwards and copies, then a ".tmp" file in
// the account's folder holding "From: " sender, "To: " recipient and the
// message. False when the file cannot be written or a forward failed.
bool DeliverToETRNAccount(TSMTPConnection& conn, const TUserSetting& account,
                          std::string_view address);

// The static route Account for Address: when the route's filter (its
// content filter file, its external filter, or none) takes the message,
// copies go to R_SaveTo and the message to the route's target: a fixed
// address, the To field's mailbox at another domain, a fixed host (the
// outgoing queue), this domain's own account, or nowhere (deleted). True
// when the route took the message and every delivery of it succeeded;
// false when the filter did not take it or a delivery failed.
bool DeliverStaticRoute(TSMTPConnection& conn, const TUserSetting& account,
                        std::string_view address);

// Serves Mailbox@Domain, a recipient of a local domain without a receiving
// account, by the domain's kind and unknown-user handling. True when
// served (a rejected unknown user counts as served once its failure report
// went to the sender); false when a forward or queue file failed.
bool DeliverToUnknownRecipient(TSMTPConnection& conn, std::string_view mailbox,
                               std::string_view domain);

// Delivers the message to the ';'-list Recipients (expanded when it holds
// "%%"): local accounts, unknown local users, "xmpp:" and "sms:" targets,
// remote addresses through the outgoing queue (with Sender, when not
// empty, as their envelope sender). Direct delivers now even when local
// delivery hands messages to the incoming queue. True when every target
// was served.
bool ForwardMessageCopy(TSMTPConnection& conn, std::string_view recipients, std::string_view sender,
                        bool direct);

// Whether a forwarded copy may go to the local Account of Address: its
// quota allows it and its own rules do not refuse it.
bool CheckForwardTarget(TSMTPConnection& conn, const TUserSetting& account,
                        std::string_view address);

// Sends copies of SourceFile to the ';'-list CopyList (expanded when it
// holds "%%"): an item with '/' is a mailbox folder (confined to the mail
// store) that gets a file copy in the layout of AccountType, every other
// item a forwarded copy (through the content filters with
// UseContentFilters when they are on).
void SendMessageCopies(TSMTPConnection& conn, std::string_view sourceFile,
                       std::string_view copyList, TAccountType accountType, bool useContentFilters);

}  // namespace corvane
