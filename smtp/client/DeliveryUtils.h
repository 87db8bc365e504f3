// Small routines of mail delivery that the delivery client, the incoming
// queue, local delivery and the content filters share: the one-line
// delivery result of the SMTP log, the bounce policy, the special address
// forms ("sms:" addresses and no-reply wrappers), the removal or renaming
// of named attachments of a message file, and the address callout that
// asks a domain's own mail servers whether they take an address.
//
// InstallDeliveryUtilityHooks puts these routines behind the delivery
// seams of mail/queue/DeliverySeams.h that name them (the bounce decision,
// the summary line, the no-reply forms, the backup-domain callout).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "net/tls/OpenSSLBinding.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The primary domain: the store's answer, else the first domain of the
// domain table.
std::string DeliveryPrimaryDomain();

// The result line "*** sender recipient count size hh:nn:ss reason id" of a
// delivery or a session (Kind 0 OK, 1 ERROR, 2 TOO-DATA, 3 CONTENT-FILTER,
// 4 ANTI-VIRUS, 5 and 6 FILTER, 7 SPAM, 8 a session whose Sub is its
// TSessionStatus). The recipient is the first of Conn's list, or
// CurrentRecipient when the list is empty; Duration is in days.
std::string FormatDeliveryResult(const TSMTPConnection& conn, std::uint8_t kind, std::uint8_t sub,
                                 TDateTime duration);

// Whether a failure report may go to Conn's sender under
// C_Mail_SMTP_Other_BounceBackMode: never (bbmNone), only to senders of a
// local domain (bbmLocal), always otherwise.
bool IsBounceAllowed(const TSMTPConnection& conn);

// The no-reply wrapper "no-reply=N=mailbox@domain" of Address (N the
// length of "mailbox@domain"; a domain that is not local becomes the
// primary domain); at most 255 characters.
std::string MakeNoReplyAddress(std::string_view address);
// Whether Address is such a wrapper: its mailbox's '='-fields are
// "no-reply", N and the wrapped mailbox, and N equals the length of that
// mailbox + 1 + the length of the domain.
bool IsNoReplyAddress(std::string_view address);

// Removes (empty NameMask) or renames (NameMask given) the attachments of
// MessageFile that List names, through the attachment-removal seam; with
// no List, one item for AttachmentName is made (an empty AttachmentName
// takes every named part). KeptCopy (may be nullptr) receives the name of a
// copy of the original. The seam's result; false when the removal is not
// available.
bool AntivirusScanFile(std::string_view messageFile, TAttachmentList* list,
                       std::string_view attachmentName, std::string_view nameMask,
                       std::string* keptCopy);

// How a callout asks: Kind 3 accepts without asking unless Mode is set, 4
// is strict (an unanswered check counts as failed); Hosts the ';'-list of
// servers to ask ('' = the MX hosts of the domain); Mode 1 asks with MAIL
// and RCPT, 0 and 2 with VRFY.
struct TCalloutSettings {
    std::uint8_t Kind = 0;
    std::string Hosts;
    std::uint8_t Mode = 0;
};

// Asks the servers of Domain whether they take Address: 0 refused, 1 no
// answer (unknown), 2 accepted. When one of several hosts accepted,
// Address becomes the source-routed form "@host:address". Context (may be
// nullptr) is the TLS client context for STARTTLS. Every wait is bounded by
// the session time-out; never raises.
std::int32_t VerifyAddressByCallout(const TSMTPConnection& conn, std::string& address,
                                    const TCalloutSettings& settings, std::string_view domain,
                                    SSL_CTX* context);

// Installs the routines above behind ShouldBounceHook,
// FormatMessageSummaryHook, IsNoReplyAddressHook, MakeNoReplyAddressHook
// and VerifyAddressByCalloutHook.
void InstallDeliveryUtilityHooks();

}  // namespace corvane
