// The eval functions of the rule engine: see EvalTests.h.
#include "mail/antispam/rules/EvalTests.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <unordered_map>

#include "mail/antispam/rules/DNSListTests.h"
#include "mail/antispam/rules/RuleEvaluation.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/senderauth/DKIMSignature.h"
#include "mail/senderauth/SPFCheck.h"
#include "net/pcre/PCREBinding.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/OSLayer.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Read afresh for each DCC run and kept above 0 by SetDCCTimeLimit. Relaxed access is enough
// because no other data is published along with the number.
std::atomic<std::int32_t> gDCCTimeLimitMs{kDCCDefaultTimeLimitMs};

// What one function sees: the record, its settings and its arguments.
struct EvalCall {
    // A reference to a record that can be changed: the functions take the call as const, yet
    // SPFOf, DKIMOf and Razor2Answered store their results through it for the rules that follow.
    TSAMessageRecord& Record;
    const TSARuleSettings& Settings;
    const TSAFilter& Rule;

    // Splits the argument text again at each use and gives '' for a missing argument, so the
    // functions need no check of how many arguments the rule wrote.
    std::string Arg(std::size_t i) const { return GetEvalArgument(Rule.Argument.view(), i); }
    std::int32_t Int(std::size_t i) const { return StrToNum(Arg(i)); }
    std::uint32_t Unsigned(std::size_t i) const {
        return static_cast<std::uint32_t>(StrToNum(Arg(i), true));
    }
    double Decimal(std::size_t i) const { return ParseDecimal(Arg(i)); }
    // Whether the field was found is dropped here, so callers judge by the text alone; DKIMOf asks
    // GetMessageHeader itself because it needs to know.
    std::string Header(std::string_view request) const {
        bool found = false;
        return GetMessageHeader(Record, request, found);
    }
};

using EvalFunction = std::function<bool(const EvalCall&)>;

// These three compare plain ranges, so the result does not depend on the locale, and bytes above
// 127, negative where char is signed, are neither letters nor digits.
bool IsAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsAsciiAlnum(char c) {
    return IsAsciiUpper(c) || IsAsciiLower(c) || (c >= '0' && c <= '9');
}

// Counts bytes after trimming, with both limits included: "short text" followed by a line end has
// 10, so the arguments 10 and 10 match it.
bool LengthBetween(const EvalCall& c, const std::string& text) {
    const std::size_t n = Trim(text).size();
    return static_cast<std::size_t>(c.Unsigned(0)) <= n && n <= c.Unsigned(1);
}

// A pattern argument: "/re/flags" or "m{re}flags", or the bare pattern.
bool PatternMatchesAny(std::string_view argument, const TStringArray& subjects) {
    std::string pattern, flags;
    std::int32_t options = 0;
    if (ParseRegexLiteral(argument, pattern, flags))
        options = RegexFlagOptions(flags);
    else
        pattern = std::string(argument);
    // An empty pattern would match any boundary, so it counts as no match.
    if (pattern.empty() || subjects.empty()) return false;
    pcre* re = PCRECompile(pattern.c_str(), options);
    if (!re) return false;
    bool matched = false;
    for (const std::string& s : subjects)
        if (PCREExecText(re, s) > 0) {
            matched = true;
            break;
        }
    // The loop ends with break and not with return, so that the compiled pattern is released here
    // after a hit too.
    PCREFree(re);
    return matched;
}

// Every occurrence counts: "<image ... <img src" holds the tag img.
bool HtmlTagExists(const EvalCall& c) {
    const std::string& html = c.Record.HtmlText;
    const std::string tag = c.Arg(0);
    if (html.empty() || tag.empty()) return false;
    for (const std::string& needle : {'<' + tag, '<' + UpperCase(tag)})
        for (std::size_t at = html.find(needle); at != std::string::npos;
             at = html.find(needle, at + 1)) {
            const std::size_t after = at + needle.size();
            // Nothing follows the name, so the tag is cut off at the end of the text. Only the
            // inner loop ends: the upper-case spelling is still tried.
            if (after >= html.size()) break;
            // The character after the name decides: "<image" fails for img because an 'a' follows,
            // while "<img" with a line break after it passes.
            const char next = html[after];
            if (next == '\n' || next == '\r' || next == ' ' || next == '/' || next == '>')
                return true;
        }
    return false;
}

bool ToInSubject(const EvalCall& c) {
    const std::string local = LowerCase(GetField(c.Header("To:addr"), 0, '@'));
    return !local.empty() && LowerCase(c.Header("Subject")).find(local) != std::string::npos;
}

bool SubjectAllCaps(const EvalCall& c) {
    const std::string subject = c.Header("Subject");
    // Ten bytes are the least: FREEMONEY, with nine, is not judged.
    if (subject.size() <= 9) return false;
    bool upper = false;
    for (char ch : subject) {
        if (IsAsciiLower(ch)) return false;
        upper = upper || IsAsciiUpper(ch);
    }
    // A subject without any letter, such as "1234567890 !!", gets here with no capital seen and is
    // false.
    return upper;
}

bool IllegalChars(const EvalCall& c) {
    std::string request = c.Arg(0);
    if (request.empty()) return false;
    if (request != "ALL" && request.find(":raw") == std::string::npos) request += ":raw";
    const std::string value = c.Header(request);
    // Also keeps the length that the ratio below divides by above 0.
    if (value.empty()) return false;
    std::size_t illegal = 0;
    for (char ch : value) {
        const auto u = static_cast<unsigned char>(ch);
        if (u != '\t' && u != '\n' && u != '\r' && (u < 32 || u > 126)) ++illegal;
    }
    const std::int32_t count = c.Int(2);
    // The third argument is a least number of illegal bytes; 0 or a missing one sets no such
    // limit.
    if (count > 0 && illegal < static_cast<std::size_t>(count)) return false;  // below count
    // Two Latin-1 letters in "Caf\xe9 cr\xe8me", 10 bytes, give at most 0.2: enough for a limit of
    // 0.00, too little for 0.5. With no least number, a limit of 0 is met by a value without
    // illegal bytes as well.
    return static_cast<double>(illegal) / static_cast<double>(value.size()) >= c.Decimal(1);
}

bool FarawayCharset(const EvalCall& c) {
    const TStringArray& ok = c.Settings.OkCharsets;
    const std::string& charset = c.Record.Params.Charset;
    // Without accepted charsets in the settings, or without a charset in the message, there is
    // nothing to judge.
    if (ok.empty() || charset.empty()) return false;
    for (const std::string& entry : ok)
        if (entry == charset) return false;
    // A charset missing from the accepted list is still not reported when IsKnownCharset accepts
    // it.
    return !IsKnownCharset(charset);
}

// The first entry of Level and Kind that the bare address of the first
// From or To field matches: equal ignoring case, or a wildcard pattern.
bool ListedAddress(const EvalCall& c, TSAWhiteBlackLevel level, TSAWhiteBlackType kind) {
    const std::string address =
        LowerCase(c.Header(kind == satFrom ? std::string_view("From:addr") : "To:addr"));
    if (address.empty()) return false;
    for (const TSAWhiteBlackList& e : c.Settings.WhiteBlackList) {
        // Removed entries stay in the list and are passed over here, so another entry with the
        // same address can still match.
        if (e.Removed || e.Level != level || e.Kind != kind) continue;
        const std::string entry = LowerCase(e.Address.view());
        if (entry.find_first_of("*?") == std::string::npos ? entry == address
                                                           : MatchWildcard(address, entry))
            return true;
    }
    return false;
}

TSPFResult SPFOf(const EvalCall& c) {
    TSAMessageRecord& r = c.Record;
    if (!r.SPFDone) {
        // Set before the check runs: if the check throws, EvalSpamTest answers false for this
        // rule, and later rules read the stored value instead of asking again.
        r.SPFDone = true;
        r.SPFResult =
            CheckSPF(r.ClientIP, ExtractAddress(r.Params.SPFSender, true), Trim(r.Params.HeloName));
    }
    return r.SPFResult;
}

bool SPFIs(const EvalCall& c, TSPFResult wanted) {
    // Tested before SPFOf, so no lookup is made when SPF is off or the client is unknown.
    if (!c.Settings.UseSPF || Trim(c.Record.ClientIP).empty()) return false;
    return SPFOf(c) == wanted;
}

// The DKIM result code of the message, or -1 when DKIM tests are off.
std::int32_t DKIMOf(const EvalCall& c) {
    if (!c.Settings.UseDomainKeys) return -1;
    TSAMessageRecord& r = c.Record;
    if (!r.DKIMDone) {
        r.DKIMDone = true;
        bool found = false;
        const std::string value = GetMessageHeader(r, "DKIM-Signature: ", found);
        // A message without a signature field, or with an empty one, is recorded as unsigned
        // without calling VerifyDKIM.
        r.DKIMResult = found && !Trim(value).empty() ? VerifyDKIM(r.FileName, value, true, "")
                                                     : std::int32_t{dkimUnsigned};
    }
    return r.DKIMResult;
}

// Runs the Razor2 check of the message once; false when no catalogue
// server answered (the results are then cleared).
bool Razor2Answered(const EvalCall& c) {
    TSAMessageRecord& r = c.Record;
    if (!r.Razor2Done) {
        r.Razor2Done = true;
        r.Razor2 = TRazor2_Results{};
        r.Razor2Answered = SpamRazor2CheckHook().CallOr(false, r.FileName, r.Razor2);
        // The hook may have filled in part of the results before it gave up, so they are emptied
        // again.
        if (!r.Razor2Answered) r.Razor2 = TRazor2_Results{};
    }
    return r.Razor2Answered;
}

bool Razor2Range(const EvalCall& c) {
    const TSAMessageRecord& r = c.Record;
    // Does not start the check itself. A range rule sees results only when a check_razor2 rule was
    // evaluated before it for the same message.
    if (!c.Settings.UseRazor2 || !r.Razor2Done || !r.Razor2Answered) return false;
    const std::string engine = c.Arg(0);
    const std::int32_t low = c.Int(1), high = c.Int(2);
    auto counts = [&](const TRazor2_Result& e) {
        return e.Listed && low <= e.Confidence && e.Confidence <= high;
    };
    // Without an engine name either result may match; "4" reads the first and "8" the second, and
    // any other name is false.
    return ((engine.empty() || engine == "4") && counts(r.Razor2[0])) ||
           ((engine.empty() || engine == "8") && counts(r.Razor2[1]));
}

bool TextAlnumRatio(const EvalCall& c) {
    std::size_t alnum = 0, other = 0;
    char previous = '\0';
    bool first = true;
    for (char ch : c.Record.PlainText) {
        const auto u = static_cast<unsigned char>(ch);
        // Blanks, control characters and bytes from 128 up count on neither side, but they still
        // become the previous character, so "! !" counts as two marks and "!!" as one.
        if (u > 32 && u < 128) {
            if (IsAsciiAlnum(ch))
                ++alnum;
            else if (first || ch != previous)
                ++other;
        }
        previous = ch;
        first = false;
    }
    // "ab!!!!" gives 1 / 2 = 0.5 and "x-y-z" gives 2 / 3. A text without letters or digits is
    // false, which also avoids dividing by zero.
    return alnum > 0 && c.Decimal(0) <= static_cast<double>(other) / static_cast<double>(alnum);
}

bool DCCSaysMany(const EvalCall& c) {
    if (!c.Settings.UseDCC || Trim(c.Settings.DCCCommand).empty()) return false;
    // RuleSet can be used without a check because EvalSpamTest returns before making the call when
    // there is none.
    const std::vector<std::string> args = DCCCommandArguments(
        Trim(c.Settings.DCCCommand), c.Record.RuleSet->HostValues().ConfigPath, c.Record.FileName);
    if (args.empty()) return false;
    std::int32_t exitCode = -1;
    std::string output;
    const TRunOutcome outcome =
        RunArgvOutputWithTimeout(args, gDCCTimeLimitMs.load(std::memory_order_relaxed), exitCode,
                                 output, kDCCMaxOutputBytes);
    // A run that was cut off or that ended with another code than 0 is false, whatever it printed.
    return outcome == TRunOutcome::Exited && exitCode == 0 && DCCOutputSaysMany(output);
}

bool Bayes(const EvalCall& c) {
    if (!c.Settings.UseBayes) return false;
    const double p = c.Record.Params.BayesProbability;
    const double low = c.Decimal(0), high = c.Decimal(1);
    // The upper limit is left out so that neighbouring ranges do not both match: 0.99 is outside
    // 0.5 to 0.99. Only a limit of 1.0 includes itself, or a probability of 1.0 would fit no
    // range.
    return (low <= p && p < high) || (p == high && high == 1.0);
}

bool ShiftedDate(const EvalCall& c) {
    const TSAMessageRecord& r = c.Record;
    if (r.DateSent == 0) return false;
    // The dates count in days, so the difference times 24 is in hours, positive when the sender's
    // clock is ahead. Truncation goes toward zero: 9.99 becomes 9 and -0.5 becomes 0.
    const double hours = std::trunc((r.DateSent - r.ReceivedUTC) * 24.0);
    const std::int32_t low = c.Int(0), high = c.Int(1);
    // A limit of 0 means no limit on that side. The lower one is left out and the upper one
    // included, so 6 and 12 accept 7 to 12 whole hours.
    return (low == 0 || hours > low) && (high == 0 || hours <= high);
}

const std::unordered_map<std::string_view, EvalFunction>& Functions() {
    // Built at the first call and then shared. The keys are views of string literals, which last
    // as long as the program.
    static const std::unordered_map<std::string_view, EvalFunction> table = {
        {"check_bayes", Bayes},
        {"check_for_shifted_date", ShiftedDate},
        {"check_message_size",
         [](const EvalCall& c) {
             return c.Unsigned(0) <= c.Record.SizeKB && c.Record.SizeKB <= c.Unsigned(1);
         }},
        {"check_message_text_size",
         [](const EvalCall& c) { return LengthBetween(c, c.Record.PlainText); }},
        {"check_message_html_size",
         [](const EvalCall& c) { return LengthBetween(c, c.Record.HtmlText); }},
        {"check_boundary_name",
         [](const EvalCall& c) { return PatternMatchesAny(c.Arg(0), c.Record.Boundaries); }},
        {"check_for_mime_html",
         [](const EvalCall& c) { return c.Record.Params.HtmlPartCount > 0; }},
        {"html_test",
         [](const EvalCall& c) { return c.Arg(0) == "html" && c.Record.Params.HtmlPartCount > 0; }},
        {"check_for_mime_html_only",
         [](const EvalCall& c) {
             return c.Record.Params.HtmlPartCount >= 1 && c.Record.Params.TextPartCount == 0;
         }},
        {"html_tag_exists", HtmlTagExists},
        {"check_for_to_in_subject", ToInSubject},
        {"subject_is_all_caps", SubjectAllCaps},
        {"check_illegal_chars", IllegalChars},
        {"check_for_faraway_charset_in_headers", FarawayCharset},
        {"check_from_in_whitelist",
         [](const EvalCall& c) { return ListedAddress(c, salWhite, satFrom); }},
        {"check_from_in_blacklist",
         [](const EvalCall& c) { return ListedAddress(c, salBlack, satFrom); }},
        {"check_to_in_whitelist",
         [](const EvalCall& c) { return ListedAddress(c, salWhite, satTo); }},
        {"check_to_in_blacklist",
         [](const EvalCall& c) { return ListedAddress(c, salBlack, satTo); }},
        {"check_to_in_more_spam",
         [](const EvalCall& c) { return ListedAddress(c, salMoreSpam, satTo); }},
        {"check_to_in_all_spam",
         [](const EvalCall& c) { return ListedAddress(c, salAllSpam, satTo); }},
        {"check_for_spf_pass", [](const EvalCall& c) { return SPFIs(c, spfPass); }},
        {"check_for_spf_fail", [](const EvalCall& c) { return SPFIs(c, spfFail); }},
        {"check_for_spf_softfail", [](const EvalCall& c) { return SPFIs(c, spfSoftFail); }},
        {"check_text_alphanum_ratio", TextAlnumRatio},
        {"check_dkim_verified", [](const EvalCall& c) { return DKIMOf(c) == dkimPass; }},
        {"check_dkim_signed",
         [](const EvalCall& c) {
             const std::int32_t code = DKIMOf(c);
             // A signature that verifies is not reported here but by check_dkim_verified: this is
             // for a failed one or a code from 3 up.
             return code == dkimFail || code >= 3;
         }},
        {"check_dkim_signsome", [](const EvalCall&) { return false; }},
        {"check_dkim_signall", [](const EvalCall&) { return false; }},
        {"check_dkim_testing", [](const EvalCall&) { return false; }},
        {"check_razor2",
         [](const EvalCall& c) {
             // The order matters: the switch keeps the catalogue from being asked, and
             // Razor2Answered fills the results that are read after it.
             return c.Settings.UseRazor2 && Razor2Answered(c) &&
                    (c.Record.Razor2[0].Listed || c.Record.Razor2[1].Listed);
         }},
        {"check_razor2_range", Razor2Range},
        {"check_dcc", DCCSaysMany},
    };
    return table;
}

}  // namespace

bool EvalSpamTest(TSAMessageRecord& record, std::int32_t rule) {
    try {
        if (!record.RuleSet || rule < 0 || rule >= record.RuleSet->Count()) return false;
        const TSAFilter& r = record.RuleSet->Rules[static_cast<std::size_t>(rule)];
        const std::string_view name = r.Target.view();
        // The DNS list functions have no entry in the table, so they must be picked out before the
        // search there.
        if (IsDNSListTest(name)) return CheckDNSListTest(record, name, r.Argument.view());
        const auto& table = Functions();
        const auto it = table.find(name);
        if (it == table.end()) return false;
        return it->second(EvalCall{record, record.RuleSet->Settings, r});
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> DCCCommandArguments(std::string_view command, std::string_view dataFolder,
                                             std::string_view fileName) {
    std::vector<TExpandedPiece> pieces;
    std::string text;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const std::string_view rest = command.substr(i);
        const bool folder = rest.starts_with("%0:s");
        if (folder || rest.starts_with("%1:s")) {
            // Template text is marked false and an inserted value true, which is how the splitter
            // knows whose blanks and quotes count. The clear that follows is needed because a
            // moved string may hold anything.
            if (!text.empty()) pieces.push_back({std::move(text), false});
            text.clear();
            pieces.push_back({std::string(folder ? dataFolder : fileName), true});
            // Together with the step of the loop this passes the four characters of the
            // placeholder.
            i += 3;
        } else if (rest.starts_with("%%")) {
            // Both signs are consumed, so "%%0:s" gives the plain text "%0:s" and no folder. A
            // single '%' that starts no placeholder is kept as it is.
            text += '%';
            ++i;
        } else {
            text += command[i];
        }
    }
    if (!text.empty()) pieces.push_back({std::move(text), false});
    return SplitExpandedArguments(pieces);
}

bool DCCOutputSaysMany(std::string_view output) {
    const std::size_t at = output.find("X-DCC");
    if (at == std::string_view::npos) return false;
    // When no line feed follows, the length computed is larger than the rest, and substr then
    // takes everything up to the end.
    const std::string line = Trim(output.substr(at, output.find('\n', at) - at));
    for (const char* name : {"Body", "Fuz1", "Fuz2"}) {
        const std::string value = GetHeaderParam(name, line, ';', true);
        // In "Body=many Fuz1=3" the value runs on to the next ';', so it is cut at the first
        // blank. The whole word is compared: "manyx" does not match.
        if (Trim(value.substr(0, value.find_first_of(" \t"))) == "many") return true;
    }
    return false;
}

void SetDCCTimeLimit(std::int32_t milliseconds) {
    gDCCTimeLimitMs.store(milliseconds > 0 ? milliseconds : kDCCDefaultTimeLimitMs,
                          std::memory_order_relaxed);
}

void InstallEvalTestHooks() {
    SpamEvalTestHook().Set(&EvalSpamTest);
}

}  // namespace corvane
