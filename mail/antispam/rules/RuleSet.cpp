/*
 * Turns the lines of spam rule files into a table of rules and a block of settings, and publishes
 * the result as the process-wide set. TSARuleSetBuilder reads one line at a time into a
 * TSARuleSet. Score and describe lines are held back until FinishRuleSet, which must run after the
 * last line because it also fills in defaults and compiles meta expressions against the complete
 * rule table. LoadRules builds a new set aside and then swaps the shared pointer, so a thread
 * holding the previous set can go on using it. Loads are serialised by one mutex, and a second,
 * briefly held one guards the pointer.
 */
#include "mail/antispam/rules/RuleSet.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/LogUnit.h"
#include "mail/antispam/rules/internal/MetaExpression.h"
#include "net/pcre/PCREBinding.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

// The closing blank is part of the marker: "[if-unset: x]" is recognised, "[if-unset:x]" is not.
constexpr std::string_view kIfUnset = "[if-unset: ";
constexpr std::string_view kDefaultSubjectTag = "*****SPAM*****";

// Definitions, lookups and score lines all shorten names here, so an overlong name still finds its
// rule. Two names that agree in their first kSARuleNameLength characters are therefore one and the
// same rule.
std::string CutName(std::string_view name) {
    return std::string(name.substr(0, std::min(name.size(), kSARuleNameLength)));
}

// The words of a line split at runs of blanks: where each begins and how
// long it is. Only the first MaxWords are looked for.
struct Words {
    // Offsets into text, which is a view: the string given to the constructor must outlive this
    // object and stay unchanged while it is in use.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::string_view text;

    // For "score  X 1.5" the spans are (0,5), (7,1) and (9,3). Only ' ' separates words, which is
    // why Line turns tabs into blanks first. With the default limit, words after the 64th are not
    // seen by loops over Count().
    Words(std::string_view s, std::size_t maxWords = 64) : text(s) {
        std::size_t i = 0;
        while (i < s.size() && spans.size() < maxWords) {
            while (i < s.size() && s[i] == ' ') ++i;
            if (i >= s.size()) break;
            const std::size_t start = i;
            while (i < s.size() && s[i] != ' ') ++i;
            spans.emplace_back(start, i - start);
        }
    }
    std::size_t Count() const { return spans.size(); }
    std::string Word(std::size_t n) const {
        return n < spans.size() ? std::string(text.substr(spans[n].first, spans[n].second))
                                : std::string();
    }
    // The text from word N to the end of the line, trimmed ('' when there
    // are fewer words).
    std::string Rest(std::size_t n) const {
        // Cuts from the original text instead of joining words, so runs of blanks inside a pattern
        // or a description survive.
        return n < spans.size() ? Trim(text.substr(spans[n].first)) : std::string();
    }
};

void AddProblem(TSALoadReport* report, std::string_view file, std::int32_t line,
                std::string_view text, std::string_view reason) {
    // Callers may pass a null report; the problem is then dropped and parsing goes on the same
    // way.
    if (!report) return;
    report->Problems.push_back({std::string(file), line, std::string(text), std::string(reason)});
}

// The returned handle owns the regex and releases it through PCREFree. Null stands for a bad
// pattern as well as for a missing library; DefineRule tells the two apart with PCRELoaded.
TSACompiledPattern CompilePattern(const std::string& pattern, std::int32_t options) {
    pcre* regex = PCRECompile(pattern.c_str(), options);
    if (!regex) return nullptr;
    return TSACompiledPattern(regex, [](pcre* r) { PCREFree(r); });
}

// The locale table of ok_locales.
struct LocaleEntry {
    std::string_view Locale;
    std::string_view Charsets;
};
constexpr std::string_view kCyrillic =
    "KOI8R KOI8U KOI8T ISOIR111 CP1251 GEORGIANPS CP1251 PT154 CP866";
constexpr std::array<LocaleEntry, 10> kLocales = {{
    {"en", ""},
    {"ja",
     "EUCJP JISX020119760 JISX020819830 JISX020819900 JISX020819970 JISX021219900 "
     "JISX021320001 JISX021320002 SHIFT_JIS SHIFTJIS ISO2022JP SJIS JIS7 JISX0201 JISX0208 "
     "JISX0212"},
    {"ko", "EUCKR KSC56011987"},
    {"th", "TIS620"},
    {"zh", "GB1988 GB2312 GB231219800 GB18030 GBK BIG5HKSCS BIG5 EUCTW ISO2022CN"},
    {"ru", kCyrillic},
    {"ka", kCyrillic},
    {"tg", kCyrillic},
    {"be", kCyrillic},
    {"uk", kCyrillic},
}};

bool ReadsAsOne(std::string_view word) {
    // A switch is on for the number 1 alone. Any other number, and any word TryStrToNum refuses,
    // turns it off.
    std::int32_t value = 0;
    return TryStrToNum(word, value) && value == 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSARuleSet

std::int32_t TSARuleSet::FindRule(std::string_view name) const {
    // The result is a position in Rules. Positions stay valid while a set is built, because rules
    // are appended and the one removal, in DefineRule, takes back the rule just added.
    const auto it = index_.find(CutName(name));
    return it == index_.end() ? -1 : it->second;
}

std::int32_t TSARuleSet::GetScoreSet() const noexcept {
    const TSARuleSettings& s = Settings;
    // Builds an index from 0 to 3 into a rule's four scores: 1 is added for network tests and 2
    // for Bayes. With UseRBL and UseBayes on, the result is 3; with UseBayes alone, 2. UseSPF and
    // UseDCC have no influence.
    std::int32_t set = 0;
    if (s.UseRBL || s.UseSURBL || s.UseDomainKeys || s.UseRazor2) set |= 1;
    if (s.UseBayes) set |= 2;
    return set;
}

double TSARuleSet::GetRuleScore(std::int32_t rule, std::int32_t set) const noexcept {
    // Accepts the -1 of FindRule, so a lookup can be passed on unchecked; an unknown rule or score
    // set scores 0.
    if (rule < 0 || rule >= Count() || set < 0 || set > 3) return 0;
    return Rules[static_cast<std::size_t>(rule)].Scores.Score[set];
}

TSAHostValues TSARuleSet::HostValues() const {
    // Returns a copy made under the lock, so a caller sees one consistent group of values even
    // while SetHostValues runs.
    std::lock_guard<std::mutex> g(hostLock_);
    return host_;
}

void TSARuleSet::SetHostValues(const TSAHostValues& values) const {
    // Const because published sets are shared as const. The host values are the part that can
    // still change then, hence their own lock.
    std::lock_guard<std::mutex> g(hostLock_);
    host_ = values;
}

// ---------------------------------------------------------------------------
// Parsing

// The parser's access to the parts of a set that only loading may change.
class TSARuleSetBuilder {
  public:
    TSARuleSetBuilder(TSARuleSet& set, TSALoadReport* report, std::string_view file,
                      std::int32_t line)
        : set_(set), report_(report), file_(file), line_(line) {}

    void Line(std::string_view text);

    // The source is the signature of the files the set was read from; LoadRules compares it to
    // decide whether a reload is needed.
    static void SetSource(TSARuleSet& set, std::string source) { set.source_ = std::move(source); }
    static const std::string& Source(const TSARuleSet& set) { return set.source_; }
    // Applies the score and describe lines to the rules; the names no rule
    // bears go to the report's notes.
    static void ApplyPendingLines(TSARuleSet& set, TSALoadReport* report);

  private:
    void Problem(std::string_view text, std::string_view reason) {
        AddProblem(report_, file_, line_, text, reason);
    }
    void DefineRule(TSACondition kind, TSAURIBLType uriblType, const std::string& name,
                    std::string value);
    static void SetRuleScore(TSAScores& scores, const std::string& name, const std::string& value);
    void AddWhiteBlackEntries(const Words& w, TSAWhiteBlackLevel level, TSAWhiteBlackType kind,
                              bool remove);
    void SetAddHeader(const Words& w, bool remove);
    void OkLocales(const Words& w);

    TSARuleSet& set_;
    TSALoadReport* report_;
    // A view, which suffices because ParseRuleLine makes a builder for a single line and drops it
    // before the caller's name can go away.
    std::string_view file_;
    std::int32_t line_;
    // The current line with tabs turned into blanks, kept so that problem reports can quote it in
    // full.
    std::string text_;
};

void TSARuleSetBuilder::Line(std::string_view text) {
    std::string s(text);
    // This also changes a literal tab inside a pattern into a blank; a pattern that needs a tab
    // has to write it as an escape.
    std::replace(s.begin(), s.end(), '\t', ' ');
    const Words w(s);
    const std::string keyword = w.Word(0);
    if (keyword.empty()) return;
    text_ = s;
    TSARuleSettings& st = set_.Settings;

    struct RuleKeyword {
        std::string_view Name;
        TSACondition Kind;
        TSAURIBLType URIBL;
    };
    // The three URI-list keywords are stored as meta rules with a list type. That type is what
    // makes FinishRuleSet leave them alone instead of compiling their value as an expression.
    static constexpr RuleKeyword kRuleKeywords[] = {
        {"full", TSACondition::sacFull, sauNone},
        {"body", TSACondition::sacBody, sauNone},
        {"rawbody", TSACondition::sacRawBody, sauNone},
        {"uri", TSACondition::sacURI, sauNone},
        {"header", TSACondition::sacHeader, sauNone},
        {"mimeheader", TSACondition::sacMimeHeader, sauNone},
        {"meta", TSACondition::sacMeta, sauNone},
        {"uridnsbl", TSACondition::sacMeta, sauUridnsbl},
        {"urirhsbl", TSACondition::sacMeta, sauUrirhsbl},
        {"urirhssub", TSACondition::sacMeta, sauUrirhssub},
    };
    for (const RuleKeyword& k : kRuleKeywords)
        if (keyword == k.Name) {
            DefineRule(k.Kind, k.URIBL, w.Word(1), w.Rest(2));
            return;
        }

    struct BoolKeyword {
        std::string_view Name;
        bool TSARuleSettings::*Field;
    };
    // Each row ties a keyword to a settings member, so a new on/off switch takes one more row and
    // no further code.
    static constexpr BoolKeyword kBoolKeywords[] = {
        {"use_bayes", &TSARuleSettings::UseBayes},
        {"fold_headers", &TSARuleSettings::FoldHeaders},
        {"rewrite_subject", &TSARuleSettings::RewriteSubject},
        {"bayes_auto_learn", &TSARuleSettings::BayesAutoLearn},
        {"use_rbl", &TSARuleSettings::UseRBL},
        {"use_razor2", &TSARuleSettings::UseRazor2},
        {"use_spf", &TSARuleSettings::UseSPF},
        {"use_dcc", &TSARuleSettings::UseDCC},
        {"use_surbl", &TSARuleSettings::UseSURBL},
        {"use_domainkeys", &TSARuleSettings::UseDomainKeys},
    };
    for (const BoolKeyword& k : kBoolKeywords)
        if (keyword == k.Name) {
            st.*k.Field = ReadsAsOne(w.Word(1));
            return;
        }

    if (keyword == "describe" || keyword == "score") {
        // Kept by name and applied when the set is finished, so that a
        // score line may come before the rule it scores (the packaged rule
        // files score in one file the rules of several later ones).
        const std::string name = CutName(w.Word(1));
        if (name.empty()) return;
        auto& lines = keyword == "score" ? set_.scoreLines_ : set_.describeLines_;
        // Tested before the line is stored and against both maps, so a name with a score and a
        // description enters the order once. A later line of the same kind replaces the earlier
        // value but keeps the name's place.
        if (!set_.scoreLines_.contains(name) && !set_.describeLines_.contains(name))
            set_.lineOrder_.push_back(name);
        lines[name] = {w.Rest(2), std::string(file_), line_};
    } else if (keyword == "required_hits" || keyword == "required_score") {
        // Zero or less does not last: FinishRuleSet replaces it with 3.0.
        st.RequiredHits = ParseDecimal(w.Word(1));
    } else if (keyword == "subject_tag") {
        st.SubjectTag = w.Rest(1);
    } else if (keyword == "report_safe") {
        st.ReportSafe = StrToNum(w.Word(1));
    } else if (keyword == "bayes_auto_learn_threshold_nonspam") {
        st.AutoLearnThresholdNonSpam = ParseDecimal(w.Word(1));
    } else if (keyword == "bayes_auto_learn_threshold_spam") {
        st.AutoLearnThresholdSpam = ParseDecimal(w.Word(1));
    } else if (keyword == "ok_locales") {
        OkLocales(w);
    } else if (keyword == "dccproc") {
        st.DCCCommand = w.Rest(1);
    } else if (keyword == "whitelist_from") {
        AddWhiteBlackEntries(w, salWhite, satFrom, false);
    } else if (keyword == "unwhitelist_from" || keyword == "unblacklist_from") {
        // The level and kind passed here play no part, since removal compares the address alone.
        AddWhiteBlackEntries(w, salWhite, satFrom, true);
    } else if (keyword == "blacklist_from") {
        AddWhiteBlackEntries(w, salBlack, satFrom, false);
    } else if (keyword == "whitelist_to") {
        AddWhiteBlackEntries(w, salWhite, satTo, false);
    } else if (keyword == "more_spam_to") {
        AddWhiteBlackEntries(w, salMoreSpam, satTo, false);
    } else if (keyword == "all_spam_to") {
        AddWhiteBlackEntries(w, salAllSpam, satTo, false);
    } else if (keyword == "blacklist_to") {
        AddWhiteBlackEntries(w, salBlack, satTo, false);
    } else if (keyword == "clear_headers") {
        st.AddHeaders.clear();
    } else if (keyword == "add_header") {
        SetAddHeader(w, false);
    } else if (keyword == "remove_header") {
        SetAddHeader(w, true);
    } else if (keyword == "clear_trusted_networks") {
        st.TrustedNetworks.clear();
    } else if (keyword == "trusted_networks") {
        // Networks add up over several lines; only clear_trusted_networks empties the list.
        for (std::size_t i = 1; i < w.Count(); ++i)
            st.TrustedNetworks.push_back(TrustedNetworkMask(w.Word(i)));
    } else if (keyword == "clear_report_template") {
        st.ReportTemplate.clear();
    } else if (keyword == "report_contact") {
        st.ReportContact = w.Word(1);
    } else if (keyword == "report") {
        std::string line = w.Rest(1);
        // A line that opens with a quote loses its first and last character, so "Hello" in quotes
        // gives Hello. A lone quote gives an empty line, and the size test keeps size() - 2 from
        // wrapping around.
        if (line.starts_with('"')) line = line.size() >= 2 ? line.substr(1, line.size() - 2) : "";
        st.ReportTemplate += line + "\r\n";
    } else if (report_) {
        // Unknown keywords are counted per word and are not problems, so files with settings this
        // parser does not handle still load.
        ++report_->UnknownKeywords[keyword];
    }
}

void TSARuleSetBuilder::DefineRule(TSACondition kind, TSAURIBLType uriblType,
                                   const std::string& name, std::string value) {
    // Finds or creates the rule, resets what a definition decides, and then reads the value by its
    // form: URI list, exists:, eval:, meta expression or regex literal. A new rule whose value is
    // refused is taken out again at the end.
    if (name.empty()) {
        Problem(text_, "rule without a name");
        return;
    }
    const std::string key = CutName(name);
    std::int32_t index = set_.FindRule(key);
    const bool existed = index >= 0;
    if (!existed) {
        // Grows the table in fixed steps. Growing moves the rules, so references taken earlier
        // become invalid; r below is taken after the new rule is in place.
        if (set_.Rules.size() == set_.Rules.capacity())
            set_.Rules.reserve(set_.Rules.size() + kSARuleTableGrowth);
        set_.Rules.emplace_back();
        index = set_.Count() - 1;
        set_.index_[key] = index;
    }
    TSAFilter& r = set_.Rules[static_cast<std::size_t>(index)];
    // A redefinition keeps the hits, the URI-list definition and the
    // description; everything the definition decides starts afresh.
    r.Method = samNone;
    r.Regex.reset();
    r.RegexOptions = 0;
    r.RegexText.clear();
    r.Target = "";
    r.Argument = "";
    r.Operator = saoContain;
    r.MetaValue.reset();
    r.Name = key;
    r.Condition = kind;
    r.Pattern = value;
    r.Scores.FourScores = false;
    // The score until FinishRuleSet applies a score line. Because those lines wait until then,
    // this reset does not lose a score that stood above the definition.
    for (double& s : r.Scores.Score) s = 1.0;

    // A mimeheader rule is written as a header rule is: a field, an
    // operator and a pattern.
    if ((kind == TSACondition::sacHeader || kind == TSACondition::sacMimeHeader) &&
        !value.starts_with("exists:") && !value.starts_with("eval:")) {
        // For "Subject =~ /foo/i [if-unset: none]" the target is "Subject", the operator "=~", the
        // argument "none", and value ends up as "/foo/i".
        const Words v(value);
        r.Target = v.Word(0);
        if (r.Target == "MESSAGEID") r.RegexOptions |= kSARegexMultiLine;
        const std::string op = v.Word(1);
        // An operator that is neither of the two leaves saoContain from the reset above.
        if (op == "=~") r.Operator = saoContain;
        if (op == "!~") r.Operator = saoNotContain;
        const std::size_t marker = value.find(kIfUnset);
        if (marker != std::string::npos) {
            const std::size_t from = marker + kIfUnset.size();
            const std::size_t close = value.find(']', from);
            // Without a closing bracket the argument runs to the end of the value.
            r.Argument = Trim(std::string_view(value).substr(
                from, close == std::string::npos ? std::string::npos : close - from));
        }
        // v is a view into value, so this assignment ends its use. Target, operator and argument
        // have to be read before it.
        value = v.Rest(2);
        const std::size_t cut = value.find(kIfUnset);
        // Left in place, the marker would become part of the regex flags, where the 's' of "unset"
        // would switch on dot-all.
        if (cut != std::string::npos) value = Trim(std::string_view(value).substr(0, cut));
    }
    // Set even when the literal has no m flag, so ^ and $ also match at line breaks. The flags are
    // added to these options further down and do not replace them.
    if (kind == TSACondition::sacURI) r.RegexOptions |= kSARegexMultiLine;

    bool ok = false;
    // Tested first, so the value of a list rule is kept unread in ListSpec and never tried as eval
    // or regex.
    if (uriblType != sauNone) {
        r.URIBLType = uriblType;
        r.ListSpec = r.Pattern;
        r.Method = samEval;
        ok = true;
    } else if (value.empty()) {
        Problem(text_, "rule without a value");
    } else if (value.starts_with("exists:")) {
        r.Method = samExists;
        r.Target = GetField(value, 1, ':');
        ok = true;
    } else if (value.starts_with("eval:")) {
        r.Method = samEval;
        // "eval:f(a(b), c)" gives the target "f" and the argument "a(b), c": the first '(' and the
        // last ')' are paired, so inner brackets stay in the argument. Without brackets the whole
        // call is the target and the argument stays empty.
        const std::string call = value.substr(value.find(':') + 1);
        const std::size_t open = call.find('(');
        r.Target = Trim(std::string_view(call).substr(0, open));
        if (open != std::string::npos) {
            const std::size_t close = call.rfind(')');
            if (close != std::string::npos && close > open)
                r.Argument = std::string_view(call).substr(open + 1, close - open - 1);
        }
        ok = true;
    } else if (kind == TSACondition::sacMeta) {
        // A meta rule's value is its expression, whatever letter it starts with.
        ok = true;
    } else {
        std::string pattern, flags;
        if (ParseRegexLiteral(value, pattern, flags)) {
            r.Method = samRegEx;
            // Stores one uniform notation whatever delimiters were used: "m{a}i" becomes "/a/i".
            // RegexText holds the bare pattern.
            r.Pattern = "/" + pattern + "/" + flags;
            r.RegexOptions |= RegexFlagOptions(flags);
            r.RegexText = pattern;
            // Compiled now in every mode, so that a pattern that cannot
            // compile is refused on loading and not met message by message.
            r.Regex = CompilePattern(pattern, r.RegexOptions);
            if (!r.Regex) {
                // Second try for patterns that compile only in UTF-8 mode. The flag is recorded on
                // success, so RegexOptions always tells how Regex was compiled.
                r.Regex = CompilePattern(pattern, r.RegexOptions | kSARegexUTF8);
                if (r.Regex) r.RegexOptions |= kSARegexUTF8;
            }
            if (r.Regex)
                ok = true;
            else
                Problem(text_, PCRELoaded() ? "pattern does not compile"
                                            : "pattern not compiled: the PCRE library is missing");
        } else {
            Problem(text_, "value is no pattern");
        }
    }
    // Undoes the emplace_back above, which is sound because the new rule is still the last one. A
    // redefined rule stays, since its position may already be in use, but a refused pattern leaves
    // it with samNone. A meta rule stays even with an empty value.
    if (!ok && !existed && kind != TSACondition::sacMeta) {
        set_.index_.erase(key);
        set_.Rules.pop_back();
    }
}

void TSARuleSetBuilder::SetRuleScore(TSAScores& scores, const std::string& name,
                                     const std::string& value) {
    const Words v(value);
    // The value is already trimmed, so a blank means at least two words. "2.5" fills all four
    // scores with 2.5, while "1 2 3 4" sets them one by one, in the order of GetScoreSet.
    scores.FourScores = value.find(' ') != std::string::npos;
    std::string first = v.Word(0);
    // A score line without a number still counts: 0.1 for names starting with "T_", 1 for others.
    if (first.empty()) first = name.starts_with("T_") ? "0.1" : "1";
    const double s0 = ParseDecimal(first);
    if (scores.FourScores) {
        scores.Score[0] = s0;
        for (int i = 1; i < 4; ++i) scores.Score[i] = ParseDecimal(v.Word(i));
    } else {
        for (double& s : scores.Score) s = s0;
    }
}

void TSARuleSetBuilder::ApplyPendingLines(TSARuleSet& set, TSALoadReport* report) {
    for (const std::string& name : set.lineOrder_) {
        const std::int32_t i = set.FindRule(name);
        const auto score = set.scoreLines_.find(name);
        const auto describe = set.describeLines_.find(name);
        // A new rule that DefineRule took out again is unknown here too, so its score and
        // description appear as notes next to the problem already reported.
        if (i < 0) {
            if (!report) continue;
            if (score != set.scoreLines_.end())
                report->Notes.push_back(
                    {score->second.FileName, score->second.Line, name, "score of an unknown rule"});
            if (describe != set.describeLines_.end())
                report->Notes.push_back({describe->second.FileName, describe->second.Line, name,
                                         "description of an unknown rule"});
            continue;
        }
        TSAFilter& r = set.Rules[static_cast<std::size_t>(i)];
        if (score != set.scoreLines_.end()) SetRuleScore(r.Scores, name, score->second.Value);
        if (describe != set.describeLines_.end()) r.Description = describe->second.Value;
    }
    // Emptied so that finishing the set again, after more lines, does not apply the old ones a
    // second time.
    set.scoreLines_.clear();
    set.describeLines_.clear();
    set.lineOrder_.clear();
}

void TSARuleSetBuilder::AddWhiteBlackEntries(const Words& w, TSAWhiteBlackLevel level,
                                             TSAWhiteBlackType kind, bool remove) {
    std::vector<TSAWhiteBlackList>& list = set_.Settings.WhiteBlackList;
    for (std::size_t i = 1; i < w.Count(); ++i) {
        // Addresses are stored and compared in lower case, which makes removal independent of
        // case.
        const std::string address = LowerCase(w.Word(i));
        if (remove) {
            // Marks entries already in the list and erases none. Order therefore matters: an
            // address listed again below its removal gets a fresh, active entry.
            for (TSAWhiteBlackList& e : list)
                if (e.Address == address) e.Removed = true;
        } else {
            TSAWhiteBlackList e;
            e.Level = level;
            e.Kind = kind;
            e.Address = address;
            list.push_back(e);
        }
    }
}

void TSARuleSetBuilder::SetAddHeader(const Words& w, bool remove) {
    const std::string word = w.Word(1);
    // Any word other than "spam" or "ham", a missing one included, selects all messages.
    const TSAHeaderType kind = word == "spam" ? shtSpam : word == "ham" ? shtHam : shtAll;
    const std::string name = w.Word(2);
    std::vector<TSAAddHeader>& list = set_.Settings.AddHeaders;
    if (remove) {
        // Kind and name must both match, so removing a header for "all" leaves one that was added
        // for "spam".
        for (TSAAddHeader& h : list)
            if (h.Kind == kind && h.Name == name) h.Removed = true;
    } else {
        list.push_back({kind, name, w.Rest(3), false});
    }
}

void TSARuleSetBuilder::OkLocales(const Words& w) {
    TStringArray& charsets = set_.Settings.OkCharsets;
    // Each ok_locales line replaces the previous list instead of adding to it. "all" empties the
    // list and ends the line, whatever was collected before it; unknown locales are skipped.
    charsets.clear();
    for (std::size_t i = 1; i < w.Count(); ++i) {
        const std::string locale = LowerCase(w.Word(i));
        if (locale == "all") {
            charsets.clear();
            return;
        }
        TStringArray found;
        if (LocaleCharsets(locale, found))
            charsets.insert(charsets.end(), found.begin(), found.end());
    }
}

std::string StripRuleComment(std::string_view line) {
    std::string s(line);
    if (s.empty() || s[0] == '#') return {};
    // Scanning from the right lets the leftmost unescaped '#' win, as each cut shortens the text
    // further. In "a\#b#c" the second '#' cuts the text to "a\#b", and then the escape is resolved
    // to give "a#b".
    for (std::size_t i = s.size() - 1; i >= 1; --i) {
        if (s[i] != '#') continue;
        if (s[i - 1] == '\\') {
            s.erase(i - 1, 1);
            // A further decrement followed by the loop's own would wrap the unsigned index and
            // read outside the string.
            if (i == 1) break;
            --i;  // the '\' is gone: continue before the '#', now at i - 1
        } else {
            s.resize(i);
        }
    }
    return s;
}

bool ParseRegexLiteral(std::string_view value, std::string& pattern, std::string& flags) {
    pattern.clear();
    flags.clear();
    char close = 0;
    std::size_t start = 0;
    // The form m plus delimiter takes any punctuation; an opening bracket is closed by its
    // partner, other characters by themselves.
    if (value.size() >= 2 && value[0] == 'm') {
        const char open = value[1];
        switch (open) {
            case '{':
                close = '}';
                break;
            case '(':
                close = ')';
                break;
            case '[':
                close = ']';
                break;
            case '<':
                close = '>';
                break;
            default:
                close = open;
        }
        // "m" followed by a blank, a letter or a digit starts no pattern.
        if (static_cast<unsigned char>(open) <= ' ' ||
            std::isalnum(static_cast<unsigned char>(open)))
            return false;
        start = 2;
    } else if (!value.empty() && value[0] == '/') {
        close = '/';
        start = 1;
    } else {
        return false;
    }
    // The last delimiter ends the pattern, so delimiters inside need no escape: "/a/b/i" gives the
    // pattern "a/b" and the flags "i", and "m{a{2}}" gives "a{2}".
    const std::size_t end = value.rfind(close);
    // Refuses an opening delimiter without a closing one: in "/" the search finds position 0,
    // which lies before start.
    if (end == std::string_view::npos || end < start) return false;
    pattern = Trim(value.substr(start, end - start));
    flags = std::string(value.substr(end + 1));
    return true;
}

std::int32_t RegexFlagOptions(std::string_view flags) {
    // Letters without a meaning here are ignored, so an unknown flag does not refuse the rule.
    std::int32_t options = 0;
    for (const char c : flags) {
        if (c == 'i') options |= kSARegexIgnoreCase;
        if (c == 'm') options |= kSARegexMultiLine;
        if (c == 's') options |= kSARegexDotAll;
        if (c == 'x') options |= kSARegexExtended;
    }
    return options;
}

std::string TrustedNetworkMask(std::string_view word) {
    std::string w(word);
    if (w.find(':') != std::string::npos) return w;  // IPv6
    const std::int32_t dots = CountChar('.', w);
    const std::size_t slash = w.find('/');
    if (slash != std::string::npos) {
        // Three dots mean the address is complete, so the word stays as written.
        if (dots == 3) return w;
        // A shortened network with a prefix: the missing parts are 0, the
        // prefix stays, so 172.16/12 keeps all of 172.16.0.0 to 172.31.255.255.
        std::string address = w.substr(0, slash);
        if (!address.empty() && address.back() == '.') address.pop_back();
        for (std::int32_t parts = CountChar('.', address) + 1; parts < 4; ++parts) address += ".0";
        return address + w.substr(slash);
    }
    if (!w.empty() && w.back() == '.' && dots >= 1 && dots <= 3) {
        // Each missing part becomes a wildcard: "192.168." has two dots, gets "*." twice and,
        // without the last dot, reads "192.168.*.*". A word with no final dot is returned
        // unchanged.
        for (std::int32_t i = 0; i < 4 - dots; ++i) w += "*.";
        w.pop_back();
    }
    return w;
}

bool LocaleCharsets(std::string_view locale, TStringArray& charsets) {
    // Cleared first, so an unknown locale returns false together with an empty list.
    charsets.clear();
    for (const LocaleEntry& e : kLocales) {
        if (e.Locale != locale) continue;
        if (e.Charsets.empty()) {
            charsets.emplace_back();
        } else {
            SplitToArray(e.Charsets, ' ', charsets, true);
            // The table is in capitals; callers receive lower-case names.
            for (std::string& c : charsets) c = LowerCase(c);
        }
        return true;
    }
    return false;
}

void ParseRuleLine(TSARuleSet& set, std::string_view line, TSALoadReport* report,
                   std::string_view fileName, std::int32_t lineNumber) {
    TSARuleSetBuilder(set, report, fileName, lineNumber).Line(line);
}

// ---------------------------------------------------------------------------
// The process-wide set and loading

namespace {

// When both locks are needed, loadLock is taken first and lock inside it, through CurrentRuleSet
// or SetCurrentRuleSet. Current starts as an empty set and is never null, so readers use it
// without a test.
struct EngineState {
    std::mutex lock;  // guards current
    std::shared_ptr<const TSARuleSet> current = std::make_shared<TSARuleSet>();
    std::mutex loadLock;  // one load at a time
    std::atomic<bool> razorReady{false};
};

EngineState& State() {
    // A static local is built on first use, in a thread-safe way, so code running during static
    // initialisation can already ask for the rule set.
    static EngineState state;
    return state;
}

// The Razor2 client is made ready once, by the first load of a set that
// uses it while a client is installed; a load with no client installed
// leaves it for a later one. Loads run one at a time (loadLock).
void MakeRazor2ReadyOnce(EngineState& state) {
    if (!state.razorReady.load() && SpamRazor2ReadyHook().CallIfSet()) state.razorReady = true;
}

void LogLine(const std::string& text) {
    WriteLog(GetThreadNumber(), ltAS, "SYSTEM", text, 1);
}

}  // namespace

void FinishRuleSet(TSARuleSet& set, TSALoadReport* report) {
    // First, because a score or description may belong to any rule of the set.
    TSARuleSetBuilder::ApplyPendingLines(set, report);
    TSARuleSettings& s = set.Settings;
    if (s.RequiredHits <= 0) s.RequiredHits = 3.0;
    if (s.SubjectTag.empty()) s.SubjectTag = kDefaultSubjectTag;
    if (s.UseDCC && s.DCCCommand.empty()) s.DCCCommand = kSADefaultDCCCommand;
    // Names are looked up when the table is complete, so a meta rule may refer to rules defined
    // further down or in later files.
    const metaexpr::TRuleLookup lookup = [&set](std::string_view name) {
        return set.FindRule(name);
    };
    for (TSAFilter& r : set.Rules) {
        // Expressions already compiled are skipped. A redefinition clears MetaValue, so finishing
        // again compiles just the new ones.
        if (r.Condition != TSACondition::sacMeta || r.URIBLType != sauNone || r.MetaValue) continue;
        std::string error;
        // On failure the rule stays in the table with a null MetaValue, and the error is reported
        // without a file or line, since neither is stored with the rule.
        r.MetaValue = metaexpr::CompileMetaExpression(r.Pattern, lookup, error);
        if (!r.MetaValue)
            AddProblem(report, {}, 0, r.Name.str() + " " + r.Pattern,
                       "meta expression does not parse: " + error);
    }
    if (report) report->RuleCount = set.Count();
}

std::shared_ptr<TSARuleSet> ParseRuleText(std::string_view text, TSALoadReport* report) {
    auto set = std::make_shared<TSARuleSet>();
    std::int32_t n = 0;
    std::size_t pos = 0;
    // The <= admits the position just after a final line feed; it yields one last empty line and
    // the loop ends. Text without a final line feed has its last line read all the same.
    while (pos <= text.size()) {
        const std::size_t lf = text.find('\n', pos);
        const std::string_view raw =
            text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        ++n;
        // The inner Trim brings an indented '#' to the front, where StripRuleComment drops the
        // whole line. The outer one removes blanks left before a comment that was cut off.
        const std::string line = Trim(StripRuleComment(Trim(raw)));
        if (!line.empty()) {
            ParseRuleLine(*set, line, report, "", n);
            if (report) ++report->LinesParsed;
        }
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    FinishRuleSet(*set, report);
    return set;
}

std::shared_ptr<const TSARuleSet> CurrentRuleSet() {
    // The caller's pointer keeps its set alive after a swap. Rule numbers belong to one set, so
    // work that uses them in several steps should hold on to a single pointer.
    EngineState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.current;
}

void SetCurrentRuleSet(std::shared_ptr<const TSARuleSet> set) {
    // Null becomes an empty set, which keeps the rule that the current pointer can always be
    // followed.
    if (!set) set = std::make_shared<TSARuleSet>();
    EngineState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.current = std::move(set);
}

namespace {

struct RuleFile {
    std::string Name;
    std::int64_t Size = 0;
    std::int32_t Time = 0;
};

// The regular files of a folder search, sorted by name (the folder search
// order is not fixed; sorting keeps the passes and makes loads repeatable).
std::vector<RuleFile> FindFiles(const std::string& pattern) {
    std::vector<RuleFile> files;
    TSearchRec rec;
    // A missing folder or no match gives an empty list, not an error.
    if (FindFirst(pattern, faAnyFile & ~faDirectory, rec) == 0) {
        do {
            if (!(rec.Attr & faDirectory)) files.push_back({rec.Name, rec.Size, rec.Time});
        } while (FindNext(rec) == 0);
    }
    FindClose(rec);
    std::sort(files.begin(), files.end(),
              [](const RuleFile& a, const RuleFile& b) { return a.Name < b.Name; });
    return files;
}

void AppendSignature(std::string& signature, std::string_view prefix,
                     const std::vector<RuleFile>& files) {
    // One line per file, such as "20_a.cf|512|7". A changed name, size or time alters the
    // signature, and so does an added or removed file; the contents are not read.
    for (const RuleFile& f : files)
        signature +=
            std::string(prefix) + f.Name + "|" + IntToStr(f.Size) + "|" + IntToStr(f.Time) + "\n";
}

void ReadRuleFile(TSARuleSet& set, const std::string& fileName, TSALoadReport* report) {
    TTextFile f;
    AssignTextFileName(f, fileName);
    if (!f.Reset()) {
        // A file that cannot be opened is reported and the load continues with the next one.
        AddProblem(report, fileName, 0, "", "file cannot be read");
        return;
    }
    if (report) report->FilesRead.push_back(fileName);
    std::string raw;
    std::int32_t n = 0;
    while (f.ReadLine(raw)) {
        // Counts blank and comment lines too, so reported numbers match the file as seen in an
        // editor.
        ++n;
        const std::string line = Trim(StripRuleComment(Trim(raw)));
        if (line.empty()) continue;
        ParseRuleLine(set, line, report, fileName, n);
        if (report) ++report->LinesParsed;
    }
    f.Close();
}

}  // namespace

// Compares the files with those of the current set, and unless they are unchanged reads them all
// into a new set, finishes it and publishes it. Both paths return true; unreadable files and bad
// rules show up in the report and the log.
bool LoadRules(std::string_view path, bool checkChanged, bool noCustom,
               const TSAHostValues* hostValues, TSALoadReport* report) {
    EngineState& state = State();
    std::lock_guard<std::mutex> loading(state.loadLock);
    TSALoadReport own;
    TSALoadReport& r = report ? *report : own;
    // Starts from an empty report, so a caller may reuse one object for several loads.
    r = TSALoadReport();

    const std::string folder = SetTrailingSlash(path.empty() ? std::string_view("./") : path);
    const std::vector<RuleFile> top = FindFiles(folder + "*.cf");
    const std::vector<RuleFile> custom =
        noCustom ? std::vector<RuleFile>() : FindFiles(folder + "custom/*.cf");
    // Folder and custom choice are part of the signature, so changing either forces a reload even
    // if the files look alike.
    std::string signature = folder + (noCustom ? "|nocustom\n" : "|custom\n");
    AppendSignature(signature, "", top);
    AppendSignature(signature, "custom/", custom);

    const std::shared_ptr<const TSARuleSet> current = CurrentRuleSet();
    // A set made by ClearRules has no source, while a signature always contains the folder, so the
    // next load reads the files again.
    if (checkChanged && TSARuleSetBuilder::Source(*current) == signature) {
        r.Unchanged = true;
        r.RuleCount = current->Count();
        if (current->Settings.UseRazor2) MakeRazor2ReadyOnce(state);
        // Host values are not part of the signature and are therefore brought up to date even when
        // no file changed.
        if (hostValues) current->SetHostValues(*hostValues);
        return true;
    }

    auto set = std::make_shared<TSARuleSet>();
    // Top-level files are read by first digit, 1 to 9, and by name within a digit. Files starting
    // with anything else are passed over here, although they count in the signature.
    for (char pass = '1'; pass <= '9'; ++pass)
        for (const RuleFile& f : top)
            if (f.Name[0] == pass) ReadRuleFile(*set, folder + f.Name, &r);
    for (const RuleFile& f : custom) ReadRuleFile(*set, folder + "custom/" + f.Name, &r);
    // Read last, so its settings, scores and redefinitions win over those of the other files. Its
    // name starts with no digit, so the passes above have not read it already.
    if (FileExists(folder + "local.cf")) ReadRuleFile(*set, folder + "local.cf", &r);
    FinishRuleSet(*set, &r);
    if (set->Settings.UseRazor2) MakeRazor2ReadyOnce(state);
    // Must come before publishing, because afterwards the set is reachable only as const.
    TSARuleSetBuilder::SetSource(*set, signature);
    // With null the new set has its initial host values; those of the set it replaces are not
    // carried over.
    if (hostValues) set->SetHostValues(*hostValues);
    SetCurrentRuleSet(set);

    LogLine("Rules loaded from " + folder + ": " + IntToStr(r.FilesRead.size()) + " files, " +
            IntToStr(r.RuleCount) + " rules, " + IntToStr(r.Problems.size()) + " problems");
    for (const TSALoadProblem& p : r.Problems)
        LogLine("Rules: " + p.Reason + ": " + (p.FileName.empty() ? "" : p.FileName + ":") +
                IntToStr(p.Line) + ": " + p.Text);
    return true;
}

void ClearRules() {
    // Waits for a running load to end; otherwise that load could publish its set right after the
    // clearing.
    std::lock_guard<std::mutex> guard(State().loadLock);
    SetCurrentRuleSet(std::make_shared<TSARuleSet>());
    // Lets the next load of a set that uses Razor2 call the ready hook again.
    State().razorReady = false;
}

std::int32_t FindRule(std::string_view name) {
    // Uses whichever set is current at this moment. To combine the number with a later call, take
    // CurrentRuleSet() once and ask that set for both.
    return CurrentRuleSet()->FindRule(name);
}

std::int32_t GetScoreSet() {
    return CurrentRuleSet()->GetScoreSet();
}

double GetRuleScore(std::int32_t rule, std::int32_t set) {
    return CurrentRuleSet()->GetRuleScore(rule, set);
}

void SetRuleHostValues(const TSAHostValues& values) {
    // Changes the set that is current now; the values stay with that set and do not pass to the
    // next one.
    CurrentRuleSet()->SetHostValues(values);
}

TSARazor2ReadyHook& SpamRazor2ReadyHook() {
    // Lives outside the rule sets, so an installed hook survives reloads and ClearRules.
    static TSARazor2ReadyHook hook;
    return hook;
}

TSARazor2CheckHook& SpamRazor2CheckHook() {
    static TSARazor2CheckHook hook;
    return hook;
}

}  // namespace corvane
