// The rule set of the rule-based scoring engine and its loader.
//
// Rules are written in the configuration language of SpamAssassin rule
// files ("*.cf"): one keyword per line ("body", "header", "meta", "score",
// "describe", "required_hits", ...), '#' comments ("\#" for a literal '#'),
// patterns as /re/flags or m{re}flags. LoadRules reads the files of a rules
// folder in a fixed order (top-level files whose names begin with 1 to 9,
// pass by pass; then custom/*.cf; last local.cf) into a new rule set: a
// table of rules (TSAFilter), the engine's settings (TSARuleSettings) and
// the add-header, trusted-network, charset and white/black-list tables. The
// new set is built aside and then replaces the current one in one step, so
// an evaluation running meanwhile finishes on the set it started with and
// never sees a half-built table. CurrentRuleSet() hands out the set in use;
// a set never changes after it is published, apart from its hit counters
// (atomic) and the three values the pipeline supplies (TSAHostValues, kept
// under a lock of their own).
//
// Keywords are case-sensitive; a line with an unknown keyword is skipped.
// Problems a load meets (an unreadable file, a pattern that does not
// compile, a meta expression that does not parse, a score or description
// for an unknown rule) never stop it: they go to the optional load report
// and, except unknown keywords, to the anti-spam log.
#pragma once

#include <pcre.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mail/antispam/Razor2Results.h"
#include "mail/expr/ExprValues.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/ShortString.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// The kind of a rule: what text it is tested against.
enum class TSACondition : std::uint8_t {
    sacFull,
    sacHeader,
    sacBody,
    sacURI,
    sacRawBody,
    sacMeta,
    sacMimeHeader
};

// The scores of a rule in the four score sets (0 to 3), and whether four
// scores were written.
struct TSAScores {
    bool FourScores = false;
    double Score[4] = {0, 0, 0, 0};
};

// The URI-list definition a rule carries (uridnsbl, urirhsbl, urirhssub).
enum TSAURIBLType : std::uint8_t { sauNone, sauUridnsbl, sauUrirhsbl, sauUrirhssub };
// How a rule is tested.
enum TSAMethod : std::uint8_t { samNone, samRegEx, samExists, samEval };
// =~ (the pattern must match) or !~ (it must not).
enum TSAOperator : std::uint8_t { saoContain, saoNotContain };

// The option bits of a rule's pattern (the PCRE binding's bits).
constexpr std::int32_t kSARegexIgnoreCase = 1;  // flag i
constexpr std::int32_t kSARegexMultiLine = 2;   // flag m, MESSAGEID header rules, uri rules
constexpr std::int32_t kSARegexDotAll = 4;      // flag s
constexpr std::int32_t kSARegexExtended = 8;    // flag x
// Set by the loader for a pattern that compiles only as UTF-8 (it names
// characters beyond one byte, \x{0456}); such a pattern never matches a
// text that is no valid UTF-8.
constexpr std::int32_t kSARegexUTF8 = 16;

// The longest rule name kept; longer names are cut, on definition and on
// every lookup alike.
constexpr std::size_t kSARuleNameLength = 32;
// The rule table grows by this many entries at a time.
constexpr std::size_t kSARuleTableGrowth = 1000;

// A compiled pattern shared by the copies of a rule; freed with PCREFree
// when the last copy goes.
using TSACompiledPattern = std::shared_ptr<pcre>;

// A hit counter that can live in a table that is copied: copies take the
// count, increments are atomic.
class TSAHitCount {
  public:
    TSAHitCount() = default;
    TSAHitCount(const TSAHitCount& other) noexcept : value_(other.Get()) {}
    TSAHitCount& operator=(const TSAHitCount& other) noexcept {
        value_.store(other.Get(), std::memory_order_relaxed);
        return *this;
    }
    std::uint32_t Get() const noexcept { return value_.load(std::memory_order_relaxed); }
    void Increment() const noexcept { value_.fetch_add(1, std::memory_order_relaxed); }

  private:
    mutable std::atomic<std::uint32_t> value_{0};
};

// One rule.
struct TSAFilter {
    ShortString<32> Name;         // case-sensitive, cut to 32 characters
    ShortString<50> Description;  // the text of its describe line
    TSACondition Condition = TSACondition::sacFull;
    TSAScores Scores;
    // For a pattern rule "/" + pattern + "/" + flags; for a meta rule its
    // expression; otherwise the value as written.
    std::string Pattern;
    ShortString<32> ListSpec;  // a URI-list definition's zone, record type and subtest
    TSAURIBLType URIBLType = sauNone;
    TSAMethod Method = samNone;
    TSACompiledPattern Regex;       // the compiled pattern; none when it did not compile
    std::int32_t RegexOptions = 0;  // kSARegex* bits
    std::string RegexText;          // the bare pattern
    // Header name of a header or mimeheader rule or an exists: test, or eval
    // function name.
    ShortString<255> Target;
    // The [if-unset: ...] default of a header rule, or an eval call's argument text.
    ShortString<255> Argument;
    TSAOperator Operator = saoContain;
    // Messages this rule matched since the rule set was loaded.
    TSAHitCount Hits;
    // A meta rule's expression, parsed once when the set is published
    // (none when it does not parse: the rule then never matches).
    IValuePtr MetaValue;
};

// Which messages an add_header template is for.
enum TSAHeaderType : std::uint8_t { shtSpam, shtHam, shtAll };

// One add_header template.
struct TSAAddHeader {
    TSAHeaderType Kind = shtAll;
    std::string Name;  // the part after "X-Spam-"
    std::string Template;
    bool Removed = false;
};

enum TSAWhiteBlackLevel : std::uint8_t { salBlack, salWhite, salMoreSpam, salAllSpam };
enum TSAWhiteBlackType : std::uint8_t { satTo, satFrom };

// One white or black list entry.
struct TSAWhiteBlackList {
    TSAWhiteBlackLevel Level = salBlack;
    TSAWhiteBlackType Kind = satTo;
    ShortString<255> Address;  // lower case; may hold '*' and '?'
    bool Removed = false;
};

// The engine's settings, with the values a set starts with.
struct TSARuleSettings {
    double RequiredHits = 0;  // 3.0 after a load that set none
    bool UseBayes = true;
    bool FoldHeaders = false;
    std::string SubjectTag;  // "*****SPAM*****" after a load that set none
    bool RewriteSubject = false;
    std::int32_t ReportSafe = 0;
    bool BayesAutoLearn = false;
    double AutoLearnThresholdNonSpam = 0.0;
    double AutoLearnThresholdSpam = 10.0;
    std::string ReportContact;
    bool UseRBL = false;
    bool UseSPF = false;
    bool UseSURBL = true;
    bool UseDomainKeys = false;
    bool UseRazor2 = false;
    bool UseDCC = false;
    std::string DCCCommand;
    std::vector<TSAAddHeader> AddHeaders;
    TStringArray TrustedNetworks;  // IP masks of MatchIPMask
    TStringArray OkCharsets;       // empty: every charset is accepted
    std::vector<TSAWhiteBlackList> WhiteBlackList;
    std::string ReportTemplate;  // lines ended by CR LF
};

// The three values the anti-spam pipeline supplies after a load; no rule
// file sets them.
struct TSAHostValues {
    std::string HostName;    // for _HOSTNAME_: the server's primary host name
    double MaxScore = 0;     // kept, not read by the engine
    std::string ConfigPath;  // the anti-spam data folder, ending with '/' (the DCC test)
};

// The built-in DCC command template: %0:s is the anti-spam data folder,
// %1:s the message file.
inline constexpr std::string_view kSADefaultDCCCommand =
    "\"%0:sdcc/dccproc\" -i \"%1:s\" -H -h \"%0:sdcc\"";

// One rule set: the table, the settings and the lists of one load.
class TSARuleSet {
  public:
    TSARuleSet() = default;
    TSARuleSet(const TSARuleSet&) = delete;
    TSARuleSet& operator=(const TSARuleSet&) = delete;

    // The rules in the order their names first appeared.
    std::vector<TSAFilter> Rules;
    TSARuleSettings Settings;

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(Rules.size()); }

    // The index of the rule named Name (compared exactly, after cutting
    // Name to 32 characters as rule names are); -1 when there is none.
    std::int32_t FindRule(std::string_view name) const;

    // The score set in use: bit 0 when a network test is on (use_rbl,
    // use_surbl, use_domainkeys or use_razor2), bit 1 when use_bayes is on.
    std::int32_t GetScoreSet() const noexcept;

    // The score of rule Rule in score set Set; 0 for a rule or set out of
    // range.
    double GetRuleScore(std::int32_t rule, std::int32_t set) const noexcept;

    // The pipeline's values: not part of what the set was read from, so
    // they may change on a published set, under the set's own lock.
    TSAHostValues HostValues() const;
    void SetHostValues(const TSAHostValues& values) const;

  private:
    friend class TSARuleSetBuilder;

    std::unordered_map<std::string, std::int32_t> index_;
    mutable std::mutex hostLock_;
    mutable TSAHostValues host_;
    // What the set was loaded from: the folder, the custom switch and the
    // names, sizes and times of its files; empty for a set not loaded from
    // files.
    std::string source_;
    // The last score and describe line of each name, applied when the set
    // is finished: rule files score rules that a later file defines.
    struct PendingLine {
        std::string Value;
        std::string FileName;
        std::int32_t Line = 0;
    };
    std::unordered_map<std::string, PendingLine> scoreLines_;
    std::unordered_map<std::string, PendingLine> describeLines_;
    std::vector<std::string>
        lineOrder_;  // names in the order of their first score or describe line
};

// What one LoadRules call met.
struct TSALoadProblem {
    std::string FileName;
    std::int32_t Line = 0;  // 1-based; 0 for the file as a whole
    std::string Text;       // the line (or rule name) concerned
    std::string Reason;
};
struct TSALoadReport {
    bool Unchanged = false;  // the files had not changed: the set in use was kept
    std::vector<std::string> FilesRead;
    std::int32_t LinesParsed = 0;
    std::int32_t RuleCount = 0;
    // Lines skipped for a keyword the engine does not know, by keyword.
    std::map<std::string, std::int32_t> UnknownKeywords;
    // What was skipped or does not work, in reading order: unreadable
    // files, rules without a name or value, patterns that are no patterns
    // or do not compile, meta expressions that do not parse.
    std::vector<TSALoadProblem> Problems;
    // Lines that have nothing to act on: score and describe lines for
    // names that no rule of the set bears.
    std::vector<TSALoadProblem> Notes;
};

// ---------------------------------------------------------------------------
// The process-wide rule set

// The set in use: an empty set with the start settings until a load. Hold
// the pointer for as long as the set is read.
std::shared_ptr<const TSARuleSet> CurrentRuleSet();

// Loads the rule files of the folder Path (a trailing '/' is added when
// missing) into a new set and makes it the current one. CheckChanged: when
// the files (names, sizes and modification times of the top-level *.cf
// files and, unless NoCustom, of custom/*.cf) and the two switches are
// those the current set was loaded from, the current set and its hit
// counters are kept. NoCustom: the custom/ subfolder is not read.
// HostValues, when given, become the pipeline's values of the set in use
// after the call (a new set starts without them). A missing folder loads an
// empty set. Report, when given, receives what the load met. Loads run one
// at a time; evaluations go on meanwhile on the set they hold. Returns true.
bool LoadRules(std::string_view path, bool checkChanged, bool noCustom,
               const TSAHostValues* hostValues = nullptr, TSALoadReport* report = nullptr);

// Replaces the current set by an empty one with the start settings (no
// defaults applied); the next LoadRules reads the files whatever
// CheckChanged says, and makes the Razor2 client ready again.
void ClearRules();

// FindRule, GetScoreSet and GetRuleScore of the current set.
std::int32_t FindRule(std::string_view name);
std::int32_t GetScoreSet();
double GetRuleScore(std::int32_t rule, std::int32_t set);

// Sets the pipeline's values of the current set.
void SetRuleHostValues(const TSAHostValues& values);

// Called once per process, by the first load whose rule files turn
// use_razor2 on while it is filled, to make the Razor2 client ready.
// Filled by the Razor2 client's installer; a load while it is empty leaves
// the readying to a later load. ClearRules forgets that it was called.
using TSARazor2ReadyHook = THook<void()>;
TSARazor2ReadyHook& SpamRazor2ReadyHook();

// Runs the Razor2 catalogue check of the stored message FileName with the
// process-wide client state and writes both engine results into Results;
// true when a catalogue server answered. Filled by the Razor2 client's
// installer; the rule tests read false while it is empty.
using TSARazor2CheckHook = THook<bool(const std::string& fileName, TRazor2_Results& results)>;
TSARazor2CheckHook& SpamRazor2CheckHook();

// ---------------------------------------------------------------------------
// The parts of the rule-file language (for the loader and its tests)

// A rule-file line without its comment: empty when it begins with '#';
// otherwise cut before its first '#' that no '\' precedes, each "\#"
// becoming '#'.
std::string StripRuleComment(std::string_view line);

// A pattern literal: "/re/flags", or "m" and a delimiter ("m{re}", "m(re)",
// "m[re]", "m<re>" with their closing brackets, "m!re!" and the like with
// the same character). The closing delimiter is its last occurrence after
// the opening one; Pattern gets the trimmed text between, Flags the text
// after it. False for any other value, and when no closing delimiter
// follows the opening one.
bool ParseRegexLiteral(std::string_view value, std::string& pattern, std::string& flags);

// The option bits of a flag text: i, m, s and x; other letters are ignored.
std::int32_t RegexFlagOptions(std::string_view flags);

// One trusted_networks word as an IP mask of MatchIPMask: "10." gives
// "10.*.*.*", "192.168." gives "192.168.*.*", a shortened network with a
// prefix ("172.16/12") is completed to a full one ("172.16.0.0/12"); a full
// address, with or without a prefix, and an IPv6 network stay as written.
std::string TrustedNetworkMask(std::string_view word);

// The charsets the ok_locales keyword accepts for Locale (lower-cased),
// one empty entry for "en"; false for a locale the table does not hold.
bool LocaleCharsets(std::string_view locale, TStringArray& charsets);

// Parses one rule-file line (already trimmed and without its comment) into
// Set, as the loader does; FileName and LineNumber only label the
// problems added to Report (which may be null). For tests and tools.
void ParseRuleLine(TSARuleSet& set, std::string_view line, TSALoadReport* report = nullptr,
                   std::string_view fileName = {}, std::int32_t lineNumber = 0);

// Finishes a set parsed line by line as a load does: the score and describe
// lines applied (the last line of a name wins, wherever it stands beside
// the rule's definition), the defaults (required score 3.0, the subject
// tag, the DCC command) and the meta expressions parsed. For tests and
// tools.
void FinishRuleSet(TSARuleSet& set, TSALoadReport* report = nullptr);

// A rule set from rule-file text, parsed line by line and finished; for
// tests and tools. The set is not made current.
std::shared_ptr<TSARuleSet> ParseRuleText(std::string_view text, TSALoadReport* report = nullptr);

// Makes Set the current rule set (tests and tools).
void SetCurrentRuleSet(std::shared_ptr<const TSARuleSet> set);

}  // namespace corvane
