// Per-recipient verdicts of a TSMTPConnection and their message-wide form.
//
// Every stage that judges a message (anti-virus, anti-spam, static and
// content filters, message rules, quarantine) writes its verdict through
// these accessors, and delivery reads it through them.
//
// Six members take part in the uniform mechanism: saAction, saReason,
// saBypass, saIsSpam, saWhitelisted and saTrash. Each has a message-wide
// value in the record (MsgAction ... MsgTrash) and a diverged flag
// (ActionDiverged ... TrashDiverged). While the flag is clear the member is
// uniform: the message-wide value is every recipient's value and the
// per-recipient elements are not consulted. The first recipient given a
// different value first gets the message-wide value copied into every
// recipient's element (no element is made for a 0), the flag is set, and
// from then on each recipient holds its own value. A message-wide read of
// a diverged member that finds every recipient's element present and all
// equal makes it uniform again; a missing element or a difference reads as
// 0. The three Boolean message-wide values store whether the value is not
// 0; the word members store the value.
//
// Nothing here fails: an index at or past the end of Attributes reads as 0
// or '' and a write of 0 or '' there changes nothing; any other write grows
// Attributes to the index (at most 65,535) with zeroed elements. Texts are
// cut to 255 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"

namespace corvane {

// Whether Attr is one of the six members with a message-wide value.
bool IsUniformMember(TSMTPAttr attr) noexcept;

// ---------------------------------------------------------------------------
// Generic per-recipient access (no uniform logic)

// Stores a numeric member (the ten word members take the low 16 bits,
// saFlags all 32) of element Index; does nothing for a text member.
void SetRecipientAttr(TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                      std::int32_t value);
// Stores a text member of element Index (cut to 255 characters); does
// nothing for a numeric member.
void SetRecipientAttr(TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                      std::string_view value);
// Value becomes 0, then the member of element Index; false (Value 0) when
// the element does not exist. For a text member Value stays 0.
bool GetRecipientAttr(const TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                      std::int32_t& value);
// Value becomes '', then the text member of element Index; false when the
// element does not exist. For a numeric member Value stays ''.
bool GetRecipientAttr(const TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                      std::string& value);
// Sets the member of element Index to 0 or ''; nothing when it does not
// exist.
void ClearRecipientAttr(TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr);
// ORs Bits into the element's own Reason, without regard to the uniform
// value.
void AddRecipientReasonBits(TSMTPConnection& conn, std::int32_t index, std::uint16_t bits);

// ---------------------------------------------------------------------------
// The uniform mechanism (other members: no effect, read as 0 or false)

// True when the member's diverged flag is clear.
bool IsAttrUniform(const TSMTPConnection& conn, TSMTPAttr attr) noexcept;
// Sets the diverged flag to not Uniform.
void SetAttrUniform(TSMTPConnection& conn, TSMTPAttr attr, bool uniform) noexcept;
// The message-wide value (0 or 1 for the three Boolean members).
std::uint16_t GetUniformAttr(const TSMTPConnection& conn, TSMTPAttr attr) noexcept;
// Stores the message-wide value (the Boolean members store Value != 0),
// leaving the flag alone.
void SetUniformAttrValue(TSMTPConnection& conn, TSMTPAttr attr, std::uint16_t value) noexcept;
// SetUniformAttrValue, then the member is uniform.
void SetMessageAttr(TSMTPConnection& conn, TSMTPAttr attr, std::uint16_t value) noexcept;
// The message-wide value while uniform. Diverged: 0 without recipients or
// when an element is missing or differs from recipient 0's; when all of
// the first RecipientCount elements agree, the member becomes uniform with
// that value and it is returned.
std::uint16_t GetMessageAttr(TSMTPConnection& conn, TSMTPAttr attr);
// The message-wide value while the member is uniform, else the element's
// value (0 when the element does not exist).
std::uint16_t GetRecipientAttrWord(const TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr);
// Gives recipient Index the value. While uniform, a value equal to the
// message-wide one writes nothing; a different one first copies the
// message-wide value into every recipient below RecipientCount and marks
// the member diverged. Then the value is stored in element Index.
void SetRecipientAttrWord(TSMTPConnection& conn, std::int32_t index, TSMTPAttr attr,
                          std::uint16_t value);
// ORs Bits into the member for every recipient: into the message-wide value
// while uniform, else into each recipient's value below RecipientCount.
void OrAttrAllRecipients(TSMTPConnection& conn, TSMTPAttr attr, std::uint16_t bits);

// ---------------------------------------------------------------------------
// Typed accessors

void SetMessageAction(TSMTPConnection& conn, TSMTPAction action);
void SetMessageReason(TSMTPConnection& conn, std::uint16_t reason);
void SetMessageBypass(TSMTPConnection& conn, std::uint16_t bypass);
void SetMessageIsSpam(TSMTPConnection& conn, bool value);
void SetMessageTrash(TSMTPConnection& conn, bool value);
void SetMessageWhitelisted(TSMTPConnection& conn, bool value);
void AddMessageReason(TSMTPConnection& conn, std::uint16_t bits);
void AddMessageBypass(TSMTPConnection& conn, std::uint16_t bits);
TSMTPAction GetMessageAction(TSMTPConnection& conn);
std::uint16_t GetMessageReason(TSMTPConnection& conn);
std::uint16_t GetMessageBypass(TSMTPConnection& conn);
bool IsMessageSpam(TSMTPConnection& conn);
bool IsMessageTrash(TSMTPConnection& conn);
bool IsMessageWhitelisted(TSMTPConnection& conn);
// True when the message is spam or any recipient below RecipientCount is.
bool IsAnyRecipientSpam(TSMTPConnection& conn);
// Starts Scratch as a further delivery of Conn's message (a forward or a
// copy): its nesting, file, envelope sender, id, size and message-wide
// verdicts.
void StartFurtherDelivery(TSMTPConnection& scratch, TSMTPConnection& conn);

void SetRecipientAction(TSMTPConnection& conn, std::int32_t index, TSMTPAction action);
void SetRecipientIsSpam(TSMTPConnection& conn, std::int32_t index, bool value);
void SetRecipientTrash(TSMTPConnection& conn, std::int32_t index, bool value);
void SetRecipientWhitelisted(TSMTPConnection& conn, std::int32_t index, bool value);
void AddRecipientReason(TSMTPConnection& conn, std::int32_t index, std::uint16_t bits);
void AddRecipientBypass(TSMTPConnection& conn, std::int32_t index, std::uint16_t bits);
TSMTPAction GetRecipientAction(const TSMTPConnection& conn, std::int32_t index);
std::uint16_t GetRecipientReason(const TSMTPConnection& conn, std::int32_t index);
std::uint16_t GetRecipientBypass(const TSMTPConnection& conn, std::int32_t index);
bool IsRecipientSpam(const TSMTPConnection& conn, std::int32_t index);
bool IsRecipientTrash(const TSMTPConnection& conn, std::int32_t index);
bool IsRecipientWhitelisted(const TSMTPConnection& conn, std::int32_t index);
// The recipient's MatchingRule ('' without an element).
void GetRecipientMatchingRule(const TSMTPConnection& conn, std::int32_t index, std::string& rule);
// Gives every recipient below RecipientCount the rule.
void SetAllMatchingRule(TSMTPConnection& conn, std::string_view rule);
// Recipient 0's rule when every recipient below RecipientCount has the
// same one (exact comparison); '' when they differ or there is none.
void GetCommonMatchingRule(const TSMTPConnection& conn, std::string& rule);

// ---------------------------------------------------------------------------
// Verdict helpers. Each sets its members in the order given, per recipient
// through SetRecipientAttrWord or for the message through SetMessageAttr,
// then ORs non-zero ReasonBits into Reason and non-zero BypassBits into
// Bypass (AddRecipientReason/-Bypass or AddMessageReason/-Bypass).

// Trash 1, Action sacDelete.
void MarkRecipientDeleted(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                          std::uint16_t bypassBits);
void MarkMessageDeleted(TSMTPConnection& conn, std::uint16_t reasonBits, std::uint16_t bypassBits);
// Trash 1, Action sacReject.
void MarkRecipientRejected(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                           std::uint16_t bypassBits);
void MarkMessageRejected(TSMTPConnection& conn, std::uint16_t reasonBits, std::uint16_t bypassBits);
// Recipient: Action sacQuarantine, Trash 0; message: Trash 0, Action
// sacQuarantine.
void MarkRecipientQuarantined(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                              std::uint16_t bypassBits);
void MarkMessageQuarantined(TSMTPConnection& conn, std::uint16_t reasonBits,
                            std::uint16_t bypassBits);
// Recipient: Trash 0, Action sacSpam, IsSpam 1; message: IsSpam 1, Trash 0,
// Action sacSpam.
void MarkRecipientSpam(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                       std::uint16_t bypassBits);
void MarkMessageSpam(TSMTPConnection& conn, std::uint16_t reasonBits, std::uint16_t bypassBits);
// IsSpam 1, Whitelisted 0, then with the anti-spam setting SpamBDelete
// (mail/queue/DeliverySeams.h) Trash 1 and Action sacDelete, else Trash 0
// and Action sacSpam.
void MarkRecipientSpamBySettings(TSMTPConnection& conn, std::int32_t index,
                                 std::uint16_t reasonBits, std::uint16_t bypassBits);
void MarkMessageSpamBySettings(TSMTPConnection& conn, std::uint16_t reasonBits,
                               std::uint16_t bypassBits);
// IsSpam 0, Trash 0, Action sacNone and, with Whitelist, Whitelisted 1
// (the message form sets Whitelisted before Action); without Whitelist
// Whitelisted stays as it was.
void MarkRecipientClean(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                        std::uint16_t bypassBits, bool whitelist);
void MarkMessageClean(TSMTPConnection& conn, std::uint16_t reasonBits, std::uint16_t bypassBits,
                      bool whitelist);
// Action sacSpam when the recipient's IsSpam is set, else sacNone.
void ResetRecipientAction(TSMTPConnection& conn, std::int32_t index, std::uint16_t reasonBits,
                          std::uint16_t bypassBits);

// ---------------------------------------------------------------------------
// Cached recipient facts: computed once per recipient (the address is
// GetRecipientAt(Recipients, Index)) and kept in its element. The answers
// come from the anti-spam seams (mail/queue/DeliverySeams.h) and the domain
// store.

// A stored ASSupport answers (2 = true); else IsAntiSpamSupported decides
// and ASSupport becomes 2 or 1.
bool IsRecipientASSupported(TSMTPConnection& conn, std::int32_t index);
// The same with QASupport and IsQuarantineSupported.
bool IsRecipientQASupported(TSMTPConnection& conn, std::int32_t index);
// A stored Locality answers (true for loLocalUser and loLocalDomain); else
// IsLocalAddress decides, and only the answer false is kept (loNotLocal).
bool IsRecipientLocal(TSMTPConnection& conn, std::int32_t index);
// The stored ChallengeRecipient when not empty; else GetChallengeRecipient,
// kept only when not empty.
void GetRecipientChallengeAddress(TSMTPConnection& conn, std::int32_t index, std::string& address);
// The stored MailboxPath once MailboxPathSet is 1; else
// GetAddressMailboxPath, kept with MailboxPathSet 1 also when empty.
void GetRecipientMailboxPath(TSMTPConnection& conn, std::int32_t index, std::string& path);

}  // namespace corvane
