// The per-owner white and black lists of senders and the groupware
// address-book bypass of the anti-spam pipeline.
//
// Both lists live in the Senders table of the anti-spam database
// (store/SenderTables.h, reached through the database routine table on the
// SpamChallengeConnection of the anti-spam settings): a row with status "1"
// whitelists its sender for its owner, "0", "3" and "4" blacklist it, "2"
// is a pending challenge whose folder holds quarantined messages. An owner
// is a recipient address, its domain, or "*" for everybody; how far the
// owner is tested follows SpamChallengeSeparateUsers (0 system-wide lists,
// 1 per user, 2 per user and domain).
//
// Every table call runs inside the database-access gate, one hold per
// call; when the database layer cannot be loaded, lookups answer bwlNone
// and changes do nothing and answer false. The trusted senders of the
// groupware address books are asked through the groupware service's pipe
// call (request 4105); a failed call counts as not in the address book.
//
// The challenge folders themselves (releasing, whitelisting, deleting) are
// the quarantine's (mail/antispam/Quarantine.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/antispam/SpamStageHooks.h"
#include "mail/queue/SMTPConnection.h"

namespace corvane {

// The lists' answer for SenderKey and Owner: bwlWHitelist for a row of
// status "1" when CheckWhitelist, bwlBlacklist for "0", "3" or "4" when
// CheckBlacklist, else bwlNone. Found tells whether a row matched (also a
// pending "2", whose Folder is then given); Owner becomes the row's owner.
TDBBWLResult LookupSenderLists(std::string_view senderKey, std::string& owner, std::string& folder,
                               bool& found, bool checkBlacklist, bool checkWhitelist);

// LookupSenderLists for the message's sender key and recipient Index's
// quarantine owner; bwlNone when it has none.
TDBBWLResult LookupSenderListsForRecipient(TSMTPConnection& conn, std::int32_t index,
                                           bool checkBlacklist, bool checkWhitelist);
// The same for the first recipient, in order, that has an owner.
TDBBWLResult LookupSenderListsForMessage(TSMTPConnection& conn, bool checkBlacklist,
                                         bool checkWhitelist);

// Whether the groupware service finds Sender in Owner's address book (the
// global one for an empty Owner; PerUser asks the owner's own book only).
// False for an empty Sender and when the call fails.
bool IsAddressBookSender(std::string_view owner, std::string_view sender, bool perUser);

// The pipeline's address-book bypass: with SpamBypassGroupware on and the
// groupware not disabled, whether the sender is in the global address book
// (only with SpamChallengeSeparateUsers 0) ...
bool CheckGlobalAddressBook(TSMTPConnection& conn);
// ... or in the address book of recipient Index's owner.
bool CheckRecipientAddressBook(TSMTPConnection& conn, std::int32_t index);

// Lists every recipient of Conn's message as a sender of status Status
// ("1" whitelist, "0" blacklist) for the message's owner (its From address,
// else the envelope sender, decoded from SRS; it must be in a local
// domain). Without Force only while SpamAddOutgoing is on; never for a
// no-reply sender, with anti-spam off, or for a sender that neither
// quarantine nor anti-spam covers. A recipient already listed with Status
// ends the walk with true; a pending challenge is authorised first. False
// when nothing was written.
bool RecordTrainedSender(TSMTPConnection& conn, std::string_view status, bool force);

// Sets Sender's status for Owner: "0" blacklist, "1" whitelist (a pending
// challenge is authorised and its messages delivered), "4" delete (with
// its challenge folder), "5" release a pending challenge without
// whitelisting. Other status characters are stored as given. The result is
// the last table routine's; false when none ran.
bool SetSenderStatus(std::string_view owner, std::string_view sender, std::string_view status);

// One page of Owner's list rows in the listing text of DBListSenders
// (store/SenderTables.h); '' when there are none.
std::string ListSenders(std::string_view owner, std::string_view filter, std::int32_t count,
                        std::int32_t start);

// Whether a row matches Sender for Owner.
bool IsSenderListed(std::string_view sender, std::string_view owner);

// Installs the list lookups, the address-book tests and the trained-sender
// recording into their pipeline and delivery seams. Called by the mail
// layer's hook installer.
void InstallSenderListHooks();

}  // namespace corvane
