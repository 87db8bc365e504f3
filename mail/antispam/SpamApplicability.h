// Whether anti-spam filtering and the quarantine apply to an address, and
// the preparation of a message's recipients before it is scored.
//
// The server's access mode for anti-spam (C_AS_General_ProcessingMode) or
// for the quarantine (C_AS_Challenge_ProcessingMode) says how the answer is
// found: with bit 0 clear every address is served; otherwise the rest of
// the mode chooses between the domain's switch and the account's switch
// (0: they must agree), a member list of addresses (2), the domain's
// switch alone (4) or the account's switch alone (8). A domain record that
// cannot be read counts as switched on exactly when OutgoingRules is
// osrStandard; an address without an account counts as switched on exactly
// when SpamBypassNonUsers is off, and for an unknown address of a domain
// that forwards unknown recipients the forward target's account decides.
//
// The recipient preparation caches every answer in the recipient's
// attributes (mail/queue/RecipientAttributes.h), so that the pipeline and
// delivery ask each question once per recipient.
#pragma once

#include <string_view>

#include "mail/queue/SMTPConnection.h"

namespace corvane {

struct TUserSetting;

// Whether anti-spam filtering applies to Address. Account is the address's
// account record when the caller has it (nullptr: none); without it and
// with LoadAccount the account is looked up. Never raises: a failure while
// the domain is read gives false.
bool IsAntiSpamSupported(std::string_view address, const TUserSetting* account, bool loadAccount);

// Whether the quarantine applies to Address, by the same rules with the
// quarantine's access mode, its member list, the domain's challenge-response
// switch and the account's quarantine bit. Never raises.
bool IsQuarantineSupported(std::string_view address, const TUserSetting* account, bool loadAccount);

// IsAntiSpamSupported (with LoadAccount) of the message's recipients: with
// AnyRecipient true when it holds for at least one recipient of the list;
// otherwise of one address: CurrentRecipient when UseCurrentAddress, else
// the list entry at RecipientIndex.
bool IsMessageASSupported(const TSMTPConnection& conn, const TUserSetting* account,
                          bool anyRecipient, bool useCurrentAddress);

// For every recipient of Conn's list, in order: its locality (loLocalUser
// when the domain is local and the account is found, loLocalDomain when
// only the domain is, else loNotLocal), whether the quarantine and
// anti-spam apply, the owner of its quarantine data and its mailbox path,
// each stored in its attributes (MailboxPathSet 1). The anti-spam and
// quarantine answers and the owner and path come through their seams
// (mail/queue/DeliverySeams.h).
void PrepareSpamRecipients(TSMTPConnection& conn);

}  // namespace corvane
