// Scoring one message with the rule set: the per-message record of the
// texts that rules are tested against, header access with its cache, the
// three passes over the rule table (pattern, exists and eval tests; meta
// rules; the sum of the scores), trusted networks, the hit statistics and
// their file.
//
// EvaluateRules works on a message file as the queue stores it and on the
// few facts of the transaction the caller passes (TSAProcessParams); it
// holds the rule set that is current when it starts for its whole run, so
// a reload meanwhile changes nothing for it. Any number of evaluations may
// run at once: each has its own record; the compiled patterns are shared
// (PCRE runs a compiled pattern from several threads at once) and the hit
// counters are atomic.
//
// Two steps belong to code built later and are reached through hooks: the
// eval tests ("eval:check_..." rules, with the DNS list tests) and the
// writing of the result headers, report and subject tag. While a hook is
// empty an eval rule never matches and nothing is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/antispam/Razor2Results.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/senderauth/SPFCheck.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// What the caller knows about the message besides its file.
struct TSAProcessParams {
    std::int32_t MaxTextBytes = 0;  // limit of the text extraction (SpamMaxTextBytes)
    double BayesProbability = 0;    // the Bayesian result, 0 to 1
    std::int32_t HtmlPartCount = 0;
    std::int32_t TextPartCount = 0;
    std::string ClientIP;  // the sending client's address
    std::string Charset;   // the message charset, compacted (lower case, no '-', '_', blanks)
    std::string SPFSender;
    std::string HeloName;
    std::string EnvelopeSender;
    std::string Boundaries;  // the MIME boundaries, one per line
    double ExtraScore = 0;   // points added for the spam decision and the report tags
    std::int32_t Reason = 0;
};

// One cached header request, its value and whether the field occurred.
struct TSAHeaderRecord {
    ShortString<255> Name;
    std::string Value;
    bool Found = false;
};

// One DNS-list answer, under the set name of the test that recorded it.
struct TSARBLResult {
    ShortString<255> SetName;
    ShortString<255> Answer;
};

// The record of one evaluation.
struct TSAMessageRecord {
    std::string FileName;
    // Params.ClientIP, or when that is empty the first bracketed address of
    // the topmost Received field (the one this server wrote).
    std::string ClientIP;
    std::string PlainText;    // decoded text of the text parts
    std::string HtmlText;     // text of the HTML parts
    std::string BodyText;     // Subject + CR LF + PlainText + CR LF + HtmlText made plain
    std::string RawBodyText;  // PlainText + CR LF + HtmlText
    std::string Headers;      // CR LF + the header block + CR LF
    std::string LowerHeaders;
    std::string URIs;        // every URL of RawBodyText, each followed by CR LF
    std::string MessageIds;  // Message-Id + CR LF + Resent-Message-Id, trimmed
    std::string HitList;     // "NAME=score\r\n" per scored hit
    // The whole message as stored (dot-stuffing undone, at most
    // kSAMaxFullTextBytes): the text of full rules.
    std::string FullText;
    // The header block of every MIME part, the message's own first: the
    // texts of mimeheader rules.
    std::vector<std::string> MimeHeaders;
    std::vector<TSAHeaderRecord> HeaderCache;
    std::vector<std::uint8_t> Results;  // per rule of the table: 1 matched, 0 not
    std::vector<TSARBLResult> DNSResults;
    TStringArray Boundaries;
    TRazor2_Results Razor2;
    // Whether the Razor2 check of this message was made, and whether a
    // catalogue server answered it (Razor2 holds no results otherwise).
    bool Razor2Done = false;
    bool Razor2Answered = false;
    std::uint32_t SizeKB = 0;
    TDateTime DateSent = 0;     // the Date field in UTC; 0 when missing or unreadable
    TDateTime ReceivedUTC = 0;  // the time of the evaluation in UTC
    TSAProcessParams Params;
    bool SPFDone = false;
    TSPFResult SPFResult = spfNone;
    bool DKIMDone = false;
    std::int32_t DKIMResult = 0;
    // The rule set this evaluation reads, and the rule being tested.
    std::shared_ptr<const TSARuleSet> RuleSet;
    std::int32_t CurrentRule = -1;
};

// The most of a message the full rules and the MIME part headers look at.
constexpr std::size_t kSAMaxFullTextBytes = 512 * 1024;
// The most MIME part headers collected for mimeheader rules.
constexpr std::size_t kSAMaxMimeParts = 256;

// Scores the message file FileName with the current rule set and returns
// the total in points: the sum, in the current score set, of the scores of
// the rules that matched (rules named "_..." excepted), or 0 when the client
// is in a trusted network and the total with ExtraScore reaches the
// required score. 0 when the file cannot be read (nothing is changed then)
// or the set holds no rules. X-Spam* fields that arrived with the message
// are removed from the file whatever WriteHeaders says; the rules still see
// them. WriteHeaders: the result headers, report and subject tag are
// written (through SpamWriteHeadersHook). Record, when given, is used as
// the evaluation's record and keeps it afterwards (results, hit list,
// views). Never raises.
double EvaluateRules(std::string_view fileName, const TSAProcessParams& params, bool writeHeaders,
                     TSAMessageRecord* record = nullptr);

// Fills Record for the message file FileName and Params: views, header
// block, client address, dates, one result per rule of Record.RuleSet (the
// current set when none is given), and removes incoming X-Spam* fields from
// the file. False when the file cannot be opened.
bool PrepareMessageRecord(TSAMessageRecord& record, std::string_view fileName,
                          const TSAProcessParams& params);

// The header access of header rules and eval tests. Request is a field name
// ("Subject", "From:addr", "Received:raw") or "ALL" (the header block),
// "MESSAGEID" (Message-Id and Resent-Message-Id), "ToCc" (To and Cc). The
// first field of that name (case ignored) at a line start, continuation
// lines joined by one blank, RFC 2047 words decoded unless ":raw"; ":addr"
// gives the bare address, ":name" the display name of the first address. Each request is answered
// from the header block once and then from the record's cache. Found tells whether the field
// occurred.
std::string GetMessageHeader(TSAMessageRecord& record, std::string_view request, bool& found);

// Whether the meta expression Expression is true for the results in
// Record (rule names resolved in Record.RuleSet): a rule that matched
// counts 1, every other name 0; && || ! are logical. False for an
// expression that does not parse or cannot be computed.
bool EvaluateMetaRule(const TSAMessageRecord& record, std::string_view expression);

// The DateSent of a Date field value: date and time less the zone offset
// (hours and minutes; UT, GMT, Z and the North American zone names too),
// the weekday optional, two-digit years read as 19xx or 20xx; 0 for a text
// that forms no valid date.
TDateTime ParseRuleDate(std::string_view value);

// Messages evaluated since the process started.
std::uint32_t RuleEvaluationCount();
// When the engine's statistics started (the first use of the engine).
TDateTime RuleStatisticsStart();

// Writes the hit statistics of the current rule set to FileName (replaced
// whole, folders made when missing), with the caller's four message
// counters: a header with the counts, the rules with hits (score, name,
// description, hits and their share of all evaluations) and the rules
// without. False when the file cannot be written (logged).
bool FormatRuleStatistics(std::string_view fileName, std::int32_t genuine,
                          std::int32_t spamQuarantine, std::int32_t spamMarked,
                          std::int32_t spamRefused);

// The eval tests: gets the record and the index of the eval rule being
// tested (Record.CurrentRule too) and answers whether it matched. Filled by
// the eval tests' installer; while empty, eval rules never match.
using TSAEvalTestHook = THook<bool(TSAMessageRecord& record, std::int32_t rule)>;
TSAEvalTestHook& SpamEvalTestHook();

// Writes the result headers, the report and the subject tag for a message
// that scored Score (Record.HitList holds the scored hits). Filled by the
// result headers' installer; while empty, nothing is written.
using TSAWriteHeadersHook = THook<void(TSAMessageRecord& record, double score)>;
TSAWriteHeadersHook& SpamWriteHeadersHook();

}  // namespace corvane
