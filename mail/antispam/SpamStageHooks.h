// The seams of the anti-spam pipeline: one hook for each stage or lookup
// that RunSpamChecks (mail/antispam/SpamPipeline.h) calls and that is built
// apart from it (the content filters' body scan, the Bayesian store and
// the rule files as the upkeep code opens them, the heuristic tests, the
// cloud classification, the sender lists and address books), and the
// clock of automatic learning.
//
// Each hook answers as its "unset" line says until its code installs it
// from the mail layer's installer: the neutral answer of a test (nothing
// matched, nothing listed) and no store, so that a missing stage never
// marks a message. Tests set them directly and clear them with
// ResetSpamStageHooks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/antispam/BayesWords.h"
#include "mail/queue/ContentFilterRecord.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// The answer of a sender-list lookup.
enum TDBBWLResult : std::uint8_t { bwlNone, bwlWHitelist, bwlBlacklist };

// The content filters' preparation of Record for the spam scan: makes the
// word list when Record has none, tokenizes the message into it, counts
// the text and HTML parts, sets TokensAdded and keeps the message text.
// Unset: the pipeline tokenizes the message file itself (no part counts).
using TPrepareSpamScanHook = THook<void(TSMTPConnection& conn, TContentFilterRecord& record)>;
TPrepareSpamScanHook& PrepareSpamScanHook();

// The process-wide Bayesian word store: with Open it is loaded on first
// use; without, it is given only when already loaded. nullptr when there
// is none. Unset: nullptr (nothing is scored or learned).
using TBayesStoreHook = THook<TDBWordList*(bool open)>;
TBayesStoreHook& BayesStoreHook();

// Loads the rule files of the rule engine when they are not loaded (and
// marks them loaded). Unset: nothing is loaded; the engine runs with the
// rule set it has.
using TLoadSpamRulesHook = THook<void()>;
TLoadSpamRulesHook& LoadSpamRulesHook();

// The body and HTML tests with the part counts and the has-body-text
// flag; each matching test adds its score to SpamScore and OtherScore and
// its flag to SpamTests. True when one matched. Unset: false.
using TRunSpamBodyTestsHook = THook<bool(TSMTPConnection& conn, std::int32_t htmlParts,
                                         std::int32_t textParts, bool hasBodyText)>;
TRunSpamBodyTestsHook& RunSpamBodyTestsHook();

// The sender tests: each matching test adds its score to SpamScore and
// OtherScore and ORs srSender into Reasons. Unset: nothing.
using TRunSpamSenderTestsHook = THook<void(TSMTPConnection& conn, std::uint16_t& reasons)>;
TRunSpamSenderTestsHook& RunSpamSenderTestsHook();

// The cloud classification stage: its score goes to SpamScore and
// OtherScore, its flags to SpamTests and ResultFlags, srQuellwave into
// Reasons when the service answered. Unset: nothing.
using TRunSpamCloudCheckHook = THook<void(TSMTPConnection& conn, std::uint16_t& reasons)>;
TRunSpamCloudCheckHook& RunSpamCloudCheckHook();

// The content-hash test: counts the message and, at the threshold, adds
// its score to SpamScore and OtherScore. True when the threshold was
// reached. Unset: false.
using TCheckContentHashHook = THook<bool(TSMTPConnection& conn)>;
TCheckContentHashHook& CheckContentHashHook();

// The sender lists of recipient Index's quarantine owner (black list with
// CheckBlacklist, white list with CheckWhitelist). Unset: bwlNone.
using TLookupSenderListsForRecipientHook = THook<TDBBWLResult(
    TSMTPConnection& conn, std::int32_t index, bool checkBlacklist, bool checkWhitelist)>;
TLookupSenderListsForRecipientHook& LookupSenderListsForRecipientHook();

// The sender lists of the first recipient that has a quarantine owner.
// Unset: bwlNone.
using TLookupSenderListsForMessageHook =
    THook<TDBBWLResult(TSMTPConnection& conn, bool checkBlacklist, bool checkWhitelist)>;
TLookupSenderListsForMessageHook& LookupSenderListsForMessageHook();

// Whether the sender is in the global groupware address book. Unset: false.
using TCheckGlobalAddressBookHook = THook<bool(TSMTPConnection& conn)>;
TCheckGlobalAddressBookHook& CheckGlobalAddressBookHook();

// Whether the sender is in recipient Index's address book. Unset: false.
using TCheckRecipientAddressBookHook = THook<bool(TSMTPConnection& conn, std::int32_t index)>;
TCheckRecipientAddressBookHook& CheckRecipientAddressBookHook();

// The sender of the message as the lists see it (the From address, else
// the envelope sender, else "blank:" and the client address). Unset: the
// bare envelope sender, lower-cased.
using TGetMessageSenderKeyHook = THook<std::string(TSMTPConnection& conn)>;
TGetMessageSenderKeyHook& GetMessageSenderKeyHook();

// The day number that the daily learning limit counts by. Unset: today's
// local date (BayesToday).
using TSpamLearningDayHook = THook<std::uint32_t()>;
TSpamLearningDayHook& SpamLearningDayHook();

// Removes every hook above (tests).
void ResetSpamStageHooks();

}  // namespace corvane
