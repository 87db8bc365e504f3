// The anti-spam pipeline of one received message: the exemptions, the
// scoring stages in their fixed order, the verdict of every recipient and
// automatic Bayesian learning.
//
// Scores are signed 32-bit integers in hundredths of a point. A stage adds
// Trunc(100 x setting) (SpamScoreHundredths), the rule engine's points are
// rounded to the nearest hundredth (halves to even), and a Bayesian hit
// adds 3.00 to 10.00 points by how far its probability lies above
// SpamPercentage. The stored score is never limited; ClampSpamScore limits
// it to 0 ... SpamAssassinMaxScore wherever it is compared or shown.
//
// The message has one score and each recipient its own verdict: the
// message-wide exemptions mark every recipient alike, while a recipient's
// own white or black list, address book or roster, whether anti-spam
// applies to it, its locality and, at the quarantine threshold, whether
// the quarantine applies, the local-domain rule and its quarantine owner
// make recipients of one message differ.
//
// Any number of threads run RunSpamChecks at once, each on its own record;
// at most SpamMaxThreads of them are inside the scoring stages
// (AntiSpamThreadGate). The Bayesian store is scored and learned under the
// global file lock. The stages built elsewhere are reached through the
// seams of mail/antispam/SpamStageHooks.h.
#pragma once

#include <cstdint>
#include <memory>

#include "mail/queue/ContentFilterRecord.h"
#include "mail/queue/SMTPConnection.h"

namespace corvane {

// Bypass bits (saBypass): why a message or recipient was let through, or
// which step was skipped. The letters are those of the result texts.
enum : std::uint16_t {
    sbWhitelist = 0x0002,                // W: the white list names the sender
    sbTrustedClient = 0x0004,            // T: local address or SMTP AUTH, with BypassLocalIPs
    sbOutgoing = 0x0008,                 // O: outgoing message not scored
    sbSize = 0x0010,                     // S: larger than IgnoreMessagesLarger
    sbBypassList = 0x0020,               // B: listed in spambypass.dat
    sbLocalSender = 0x0040,              // Q: local sender, with BypassLocalDomains
    sbNotApplicable = 0x0080,            // M: anti-spam does not apply to the recipient
    sbAddressBook = 0x0100,              // G: the sender is in a groupware address book
    sbKeyword = 0x0200,                  // K: a bypass keyword occurs in the message
    sbRoster = 0x0400,                   // R: the sender is in the recipient's IM roster
    sbQuarantineLocal = 0x0800,          // Z: quarantine skipped for a local-domain sender
    sbQuarantineOwner = 0x1000,          // X: quarantine skipped, no quarantine owner
    sbQuarantineNotApplicable = 0x2000,  // J: quarantine does not apply
    sbServerReport = 0x4000,             // U: a report of the server itself
    sbUntrustedLocal = 0x8000,           // H: claims a local sender from an untrusted client
};

// Test flags (SpamTests): which heuristic tests matched.
enum : std::int32_t {
    stfHTMLEqual = 0x0001,
    stfHTMLExternalURL = 0x0002,
    stfHTMLNoText = 0x0004,
    stfHTMLEmbeddedImage = 0x0008,
    stfBlankMail = 0x0010,
    stfReceivedHeader = 0x0020,
    stfHTMLScript = 0x0040,
    stfHTMLOtherFilters = 0x0080,
    stfBlockKeyword = 0x0100,
    stfCharsetSpam = 0x0200,
    stfMissingCharset = 0x0400,
    stfCloudSpam = 0x0800,
    stfCloudBulk = 0x1000,
};

// Score (hundredths) limited to 0 ... SpamAssassinMaxScore of the current
// settings.
std::int32_t ClampSpamScore(std::int32_t score);

// The hundredths a score setting of Points adds: Trunc(100 x Points),
// toward zero (2.30 gives 229).
std::int32_t SpamScoreHundredths(double points);

// The hundredths a Bayesian probability of Probability (x 10000) adds with
// the threshold Percentage (a fraction): 0 below it, else 3.00 plus the
// share of 7.00 points by which it lies above (0.9 gives 300, 1.0 gives
// 1000 with the threshold 0.9).
std::int32_t BayesScoreHundredths(std::uint32_t probability, double percentage);

// The verdict ApplySpamScore gives one recipient at Score points, without
// touching any record: delete (or reject with SpamRefuse 1), spam or
// quarantine at their thresholds, quarantine replacing spam only when its
// threshold is not below the spam threshold; sacNone below them all.
TSMTPAction GetActionForScore(bool asSupported, bool qaSupported, double score);

// Turns the clamped SpamScore into the verdict of every recipient.
// Whitelisted recipients are skipped (with MarkClean marked clean).
// Unless Reevaluate, a recipient already trash or spam keeps its verdict.
// Recipients without anti-spam, and non-local ones under osrIgnore, score
// 0 with their bypass bit. With MarkClean an undecided recipient is marked
// clean.
void ApplySpamScore(TSMTPConnection& conn, bool reevaluate, bool markClean);

// Runs the anti-spam pipeline on Conn: recipient preparation, the bypass
// tests, the size and direction test, the gated scoring stages (charset,
// Bayes, body, sender, rule engine, cloud, content hash), the verdicts and
// automatic learning. Record receives the work record of the body scan
// (its word list freed and its text released), or nullptr when the
// message was exempted before scoring. Never raises.
void RunSpamChecks(TSMTPConnection& conn, std::shared_ptr<TContentFilterRecord>& record);

// Enter true: the calling thread takes a slot of the anti-spam gate
// unless it holds one already, and counts the nesting; false counts down
// and gives the slot back at the outermost leave. Always false.
bool AntiSpamThreadGate(bool enter);

// The daily counters of automatic learning: the day they count and the
// messages learned as spam and as genuine on it.
struct TSpamLearningCounts {
    std::uint32_t Day = 0;
    std::uint32_t Spam = 0;
    std::uint32_t Genuine = 0;
};
TSpamLearningCounts SpamLearningCounts();
// Puts the counters back to their start (tests).
void ResetSpamLearningCounts();

// The sender of Conn's message as the sender lists key it
// (GetMessageSenderKeyHook); without that hook the bare envelope sender,
// lower-cased.
std::string SpamSenderKey(TSMTPConnection& conn);

// Whether the process is the POP3 and IMAP service (set by that service at
// its start): messages checked there come from the download clients, not
// from an SMTP client.
bool InPOP3Service();
void SetInPOP3Service(bool value);
// The once-a-day request of the POP3 and IMAP service to compare the
// Bayesian word file's time with the time it was loaded; Take answers
// whether it was asked for since the last Take and clears it.
void RequestBayesFileCheck();
bool TakeBayesFileCheck();

// Installs RunSpamChecks, IsAntiSpamSupported and IsQuarantineSupported
// into their delivery seams. Called by the mail layer's hook installer.
void InstallSpamPipelineHooks();

}  // namespace corvane
