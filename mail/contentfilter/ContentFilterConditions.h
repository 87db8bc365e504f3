// Content filter conditions: the condition record and its kinds, the test
// of one condition against a message, the left-to-right combination of a
// filter's conditions with brackets, and the one scan of a message's body
// and attachments that answers every body and attachment condition at once.
//
// Body and attachment conditions are reduced to keys in one flat text
// (TContentFilterRecord::Keys): per key the running result byte (0 or 1),
// ';', the header kind byte, ';', the comparison byte, ';', the option
// byte, ';', the value, and the terminator byte 255. The scan reads the
// message file once, line by line, decodes each part (base64,
// quoted-printable, uuencode) and converts it to UTF-8 one line at a time,
// tests every line against every key and updates the running results;
// later tests of those conditions are lookups. A positive condition holds
// when any line or name matches, a negative one when none fails.
//
// Message values never steer a program or a statement: an external program
// runs from an argument vector (no shell) in which the configured command
// keeps its split and each inserted message value is one argument; an SQL
// condition takes message values only as literals of the connection's
// dialect that cannot leave their string.
//
// The message rules call EvaluateContentFilterCondition, MakeBodyConditionKey,
// PrepareContentFilterRecord and EvaluateMessageCondition; the anti-spam
// pipeline drives the same scan for its word list with htSpamProcess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "mail/antispam/BayesWords.h"
#include "mail/queue/ContentFilterRecord.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/ShortString.h"

namespace corvane {

struct TSMTPConnection;

// What kind of test a condition is.
enum TContentExpression : std::uint8_t {
    sreHeader,           // a message item by HeaderType, compared by ContainType
    sreObsolete,         // never true
    sreMessageSize,      // message size against MessageSize
    sreAll,              // always true
    sreExecutable,       // external filter: plug-in, program or URL
    sreRBL,              // client IP listed by a DNS block list
    sreSenderRecipient,  // locality and membership of sender or recipients
    sreRFC822,           // RFC 822 conformance of the message file
    sreSpamProb,         // spam probability against MessageSize
    sreSpamScore,        // spam score against MessageSize
    sreTime,             // day, time and date window
    sreDB                // an SQL query returns a row
};
static_assert(sreDB == 11);

// Comparison options of CaseFlags.
enum : std::uint8_t {
    cfMatchCase = 1,  // compare case-sensitively
    cfStripHtml = 2,  // compare HTML text without its tags
    cfWholeWord = 4,  // a match stands as a whole word
    cfAllItems = 8,   // multi-valued items: every item must match
    cfAnyItem = 16,   // multi-valued items: one item must match
};

// Option bits of a sender/recipient condition.
enum : std::int32_t {
    srcRecipients = 1,    // test the recipients (else the sender)
    srcNotLocal = 2,      // true when not local
    srcMembership = 4,    // also test membership
    srcMustBeMember = 8,  // membership must hold (else it must not)
};

#pragma pack(push, 1)
// One condition of a content filter.
struct TContentFilterCondition {
    bool IsAnd = false;               // joins to the ones before: AND, else OR
    bool LogicalNot = false;          // the result is inverted
    std::uint16_t BracketsLeft = 0;   // opening brackets before it
    std::uint16_t BracketsRight = 0;  // closing brackets after it
    TContentExpression Expression = sreHeader;
    THeaderType HeaderType = htFrom;
    TContainType ContainType = ctIs;
    ShortString<255> Contain;         // the value (the answer pattern for sreRBL)
    std::uint8_t CaseFlags = 0;       // cf... bits (own bits for sreRFC822, htAVChecked)
    bool MessageSizeSmaller = false;  // size, probability, score: smaller than
    std::int32_t MessageSize = 0;     // the number; sreSenderRecipient options; the
                                      // TExternalFilterType of sreExecutable (low byte)
    ShortString<255> DummyString;     // SQL text of sreDB; zone entry of sreRBL
};

// The time window of an sreTime condition, carried base64-encoded in
// Contain.
struct TContentFilterTimeCondition {
    bool UseDays;
    bool Days[7];  // Sunday first
    bool UseTime;
    double TimeFrom;  // only the fraction of the day counts
    double TimeTo;
    bool UseDate;
    double DateFrom;  // whole days since 1899-12-30
    double DateTo;
};
#pragma pack(pop)
static_assert(sizeof(TContentFilterTimeCondition) == 42);
static_assert(offsetof(TContentFilterTimeCondition, UseDays) == 0);
static_assert(offsetof(TContentFilterTimeCondition, Days) == 1);
static_assert(offsetof(TContentFilterTimeCondition, UseTime) == 8);
static_assert(offsetof(TContentFilterTimeCondition, TimeFrom) == 9);
static_assert(offsetof(TContentFilterTimeCondition, TimeTo) == 17);
static_assert(offsetof(TContentFilterTimeCondition, UseDate) == 25);
static_assert(offsetof(TContentFilterTimeCondition, DateFrom) == 26);
static_assert(offsetof(TContentFilterTimeCondition, DateTo) == 34);

// The evaluation context of one message is TContentFilterRecord
// (mail/queue/ContentFilterRecord.h), shared with the anti-spam scan.

// The conditions of every active filter of the global content filter list,
// as one snapshot (nullptr: no list). Installed by the content filter
// storage; unset: no global conditions.
using TGlobalFilterConditions = std::vector<TContentFilterConditions>;
using TGlobalFilterConditionsHook = THook<std::shared_ptr<const TGlobalFilterConditions>()>;
TGlobalFilterConditionsHook& GlobalFilterConditionsHook();

// Removes the attachment Name from Conn's message file (Strip) or renames
// it by Mask; true when the file was changed. Installed by the content
// filter actions, which use the anti-virus attachment removal; unset:
// false, the file is kept.
using TEditAttachmentHook =
    THook<bool(TSMTPConnection& conn, std::string_view name, bool strip, std::string_view mask)>;
TEditAttachmentHook& EditAttachmentHook();

// Whether a comparison is one of the negative kinds (1, 5, 6, 7, 9, 11, 13).
bool IsNegativeContainType(TContainType type) noexcept;
// Whether a header kind is answered from the body keys.
bool IsBodyHeaderType(THeaderType type) noexcept;

// The verdict of a filter's conditions for Conn: AND and OR applied from
// left to right with equal weight; with brackets the tokens are evaluated
// by EvaluateConditionExpression. Sets Record.Conditions first. An empty
// list is false.
bool EvaluateContentFilterConditions(TSMTPConnection& conn,
                                     const TContentFilterConditions& conditions,
                                     TContentFilterRecord& record);

// One condition by its Expression, LogicalNot not applied, inside the
// content-filter gate (nested entries of one thread hold one slot); any
// error makes it false.
bool EvaluateContentFilterCondition(TSMTPConnection& conn, const TContentFilterCondition& condition,
                                    TContentFilterRecord& record);

// A body or attachment condition, answered from the keys of the prepared
// record (preparing it, and so scanning, on first use): the key's running
// result, or the start value (true for a negative comparison) when the
// record has no such key. htSpamProcess only feeds the word list.
bool EvaluateMessageCondition(TSMTPConnection& conn, THeaderType& headerType,
                              TContainType& containType, std::uint8_t caseFlags,
                              std::string_view value, TContentFilterRecord& record);

// Every sreHeader kind that keys do not answer; Text is the body line or
// attachment name when the scan asks, '' otherwise. With Record the header
// fields come from the header lines it keeps for the message file (read
// on first use), else from the file itself.
bool MatchHeaderCondition(TSMTPConnection& conn, THeaderType& headerType, TContainType& containType,
                          std::string_view value, std::string_view text, std::uint8_t caseFlags,
                          TContentFilterRecord* record = nullptr);

// Drops the header lines Record keeps, so that the next header condition
// reads the message file again; for callers that may have changed it.
void ForgetMessageHeader(TContentFilterRecord& record) noexcept;

// Compares Text with Value by ContainType and the cf... options (MatchText
// for the pattern-group comparisons).
bool CompareConditionText(TContainType containType, std::string& value, std::string_view text,
                          std::uint8_t caseFlags, bool matchText);
// CompareConditionText over Items: with cfAllItems every item (true for
// none), else with cfAnyItem at least one (false for none).
bool CompareConditionList(TContainType containType, std::string_view value,
                          const std::vector<std::string>& items, std::uint8_t caseFlags,
                          bool matchText);

// The body key of a condition ('' for a kind that is no body kind).
std::string MakeBodyConditionKey(THeaderType headerType, TContainType containType,
                                 std::string_view value, std::uint8_t caseFlags);

// Appends the body keys of Conditions to Record.Keys and sets the Need...
// flags that they ask for.
void AddConditionKeys(const TContentFilterConditions& conditions, TContentFilterRecord& record);

// Collects the keys (unless KeysGiven) and runs the body scan once per
// message; nothing when Prepared is set.
void PrepareContentFilterRecord(TSMTPConnection& conn, TContentFilterRecord& record);

// Frees the word list and clears the texts of Record for the next message.
void ClearContentFilterRecord(TContentFilterRecord& record);

// Locality and membership of the sender or the recipients by Options
// (src... bits); List a ';'-separated member text ('': account exists).
bool MatchSenderRecipientCondition(TSMTPConnection& conn, std::int32_t options,
                                   std::string_view list);

// An external filter: a plug-in (eftStdCall, eftCdecl), a program
// (eftExecutable, true when it exits with a code other than 0) or a URL
// (eftURL, true when it could be fetched).
bool RunExternalFilterCondition(TSMTPConnection& conn, TExternalFilterType filterType,
                                std::string_view command);

// The argument vector an executable condition runs: with '%' in Command the
// configured text is split at blanks outside double quotes (quotes removed)
// and every inserted message value stays inside the one argument it stands
// in; otherwise the text before the first '|' split the same way; otherwise
// the command's words and the message file name as its last argument.
std::vector<std::string> BuildExternalCommand(TSMTPConnection& conn, std::string_view command);

// Runs SQL (message variables expanded, each inserted value a literal) on
// Connection: with IsQuery true when it returns a row, otherwise true when
// it ran. False when the database layer is unavailable or on any error.
bool RunDatabaseCondition(TSMTPConnection& conn, std::string_view connection, std::string_view sql,
                          bool isQuery);

// Whether now lies inside the window encoded in Value.
bool EvaluateTimeCondition(std::string_view value);
// The same at the local date-time Now (for tests).
bool EvaluateTimeConditionAt(std::string_view value, TDateTime now);
// Decode: Value (base64) into TimeCondition (zero-filled, at most 42
// bytes taken); otherwise TimeCondition into Value (56 characters).
void ConvertTimeCondition(std::string& value, TContentFilterTimeCondition& timeCondition,
                          bool decode);

}  // namespace corvane
