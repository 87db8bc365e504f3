#include "config/AccountFilter.h"

#include <cstdint>
#include <cstring>

#include "config/APIConstants.h"
#include "config/AccountOperations.h"
#include "config/AccountVariables.h"
#include "mail/expr/ExprParser.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

// The value buffer of one variable; longer values count as unreadable.
constexpr std::int32_t kValueBufferSize = 256;

class EFilterSyntax : public Exception {
  public:
    using Exception::Exception;
};

// Whether C opens a quoted text: 'text', or "text" for the pattern of
// "like" (a doubled quote character inside stands for one).
bool IsQuote(char c) {
    return c == '\'' || c == '"';
}

// Whether C belongs to a comparison operator ("=", "<>", "<=", ">=", ...).
bool IsComparison(char c) {
    return c == '<' || c == '>' || c == '=';
}

// Filter plus one blank, with blanks around every '(' and ')' and around
// every comparison operator (a run of '<', '>' and '=' is one operator, so
// ">=" stays whole), outside quoted texts (a quoted text is compared as
// written).
std::string PadFilter(std::string_view filter) {
    std::string text;
    text.reserve(filter.size() * 3 + 1);
    char quote = '\0';
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const char c = filter[i];
        if (quote != '\0') {
            if (c == quote) quote = '\0';
            text += c;
        } else if (IsQuote(c)) {
            quote = c;
            text += c;
        } else if (c == '(' || c == ')') {
            text += ' ';
            text += c;
            text += ' ';
        } else if (IsComparison(c)) {
            if (i == 0 || !IsComparison(filter[i - 1])) text += ' ';
            text += c;
            if (i + 1 == filter.size() || !IsComparison(filter[i + 1])) text += ' ';
        } else {
            text += c;
        }
    }
    text += ' ';
    return text;
}

std::string DoubleQuotes(std::string_view value) {
    return StrReplace(value, "'", "''", ReplaceAll);
}

// The record's value of variable Name: lower-cased text (IsText) or the
// decimal text of a number. A name the variable table does not know, and
// a variable the record cannot answer, give an empty text. Without a
// record (Setting nullptr) a number is 0 and a text ''.
std::string VariableValue(const TUserSetting* setting, const std::string& name, bool& isText) {
    std::int32_t id = -1;
    TCommandType kind = ctString;
    try {
        ResolveAPIVariable(TAPIName{name}, id, kind);
    } catch (...) {
        // Not a name of the table, nor a number of one.
        id = -1;
        kind = ctString;
    }
    isText = true;
    if (id < 0) return {};
    if (!setting) {
        isText = kind != ctNumber;
        return isText ? std::string() : std::string("0");
    }
    char buf[kValueBufferSize];
    std::int32_t size = kValueBufferSize;
    const std::int32_t length = GetAccountValue(*setting, id, buf, size, nullptr);
    if (length < 0 || length > kValueBufferSize) return {};
    if (kind != ctNumber) {
        // A zero byte would end the rewritten text early.
        std::string_view text(buf, static_cast<std::size_t>(length));
        text = text.substr(0, text.find('\0'));
        return LowerCase(text);
    }
    std::int32_t number = 0;
    if (length == 4) {
        std::memcpy(&number, buf, 4);
    } else {
        std::uint32_t unsignedNumber = 0;
        std::memcpy(&unsignedNumber, buf, static_cast<std::size_t>(length < 4 ? length : 4));
        number = static_cast<std::int32_t>(unsignedNumber);
    }
    isText = false;
    return IntToStr(number);
}

// The closing quote of the quoted text that opens at Open (its own quote
// character doubled inside stands for one); npos when the text is not
// closed.
std::size_t ClosingQuote(const std::string& text, std::size_t open) {
    const char quote = text[open];
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] != quote) continue;
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        return i;
    }
    return std::string::npos;
}

// "like" with a pattern of '%' (any run) and '_' (one character): a
// pattern without them compares the whole text, ignoring letter case.
bool MatchLike(std::string_view value, std::string pattern) {
    for (char& c : pattern) {
        if (c == '%') c = '*';
        if (c == '_') c = '?';
    }
    if (pattern.find_first_of("*?") == std::string::npos) return SameText(value, pattern);
    return MatchWildcard(value, pattern);
}

// Replaces the variable name at [Start, BlankPos) of Text and answers the
// position right after what was put in its place. The pattern of "like"
// is the quoted text that follows the operator itself; anything else
// there is a syntax error. Setting is nullptr for the check without a
// record.
std::size_t RewriteCondition(std::string& text, std::size_t start, std::size_t blankPos,
                             const TUserSetting* setting) {
    const std::string name = Trim(std::string_view(text).substr(start, blankPos - start));
    std::size_t wordOffset = 0;
    std::string word = NextFilterWord(text, blankPos, wordOffset);
    bool negate = false;
    if (word == "not") {
        negate = true;
        wordOffset = 4;
        word = NextFilterWord(text, blankPos, wordOffset);
    }
    bool isText = true;
    const std::string value = VariableValue(setting, name, isText);
    if (word != "like") {
        const std::string replacement = isText ? '\'' + DoubleQuotes(value) + '\'' : value;
        text.replace(start, blankPos - start, replacement);
        return start + replacement.size();
    }
    // The blank after "like", then the pattern's opening quote.
    std::size_t open = blankPos + 1 + wordOffset + 4;
    while (open < text.size() && text[open] == ' ') ++open;
    if (open >= text.size() || !IsQuote(text[open]))
        throw EFilterSyntax("\"like\" after " + name + " is not followed by a quoted pattern");
    const std::size_t close = ClosingQuote(text, open);
    if (close == std::string::npos)
        throw EFilterSyntax("the pattern of " + name + " is not closed");
    const char quote = text[open];
    const std::string pattern =
        StrReplace(std::string_view(text).substr(open + 1, close - open - 1), std::string(2, quote),
                   std::string(1, quote), ReplaceAll);
    bool matches = MatchLike(value, pattern);
    if (negate) matches = !matches;
    const std::string replacement = matches ? "true" : "false";
    text.replace(start, close + 1 - start, replacement);
    return start + replacement.size();
}

// The result of Filter for Setting (nullptr: the values of no record);
// raises on any fault of the filter.
bool Evaluate(const TUserSetting* setting, std::string_view filter) {
    // The evaluator reads up to a zero byte; a filter is taken whole or
    // not at all.
    if (filter.find('\0') != std::string_view::npos)
        throw EFilterSyntax("the filter holds a zero byte");
    std::string text = PadFilter(filter);
    std::size_t start = 0;
    // The quoted text the scan is inside ('\0': none), and whether the
    // word that begins at Start lies inside one.
    char quote = '\0';
    bool startQuoted = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (quote == '\0' && IsQuote(c))
            quote = c;
        else if (c == quote)
            quote = '\0';
        if (c != ' ') {
            ++pos;
            continue;
        }
        const std::string_view word = std::string_view(text).substr(start, pos - start);
        if (!startQuoted && word.find('_') != std::string_view::npos &&
            word.find_first_of("'\"") == std::string_view::npos) {
            // What is put in place is a whole quoted text, a number or
            // true/false: the quoting state after it is the one before.
            pos = RewriteCondition(text, start, pos, setting);
            start = pos;
            startQuoted = quote != '\0';
            continue;
        }
        ++pos;
        start = pos;
        startQuoted = quote != '\0';
    }
    if (quote != '\0') throw EFilterSyntax("a quoted text is not closed");
    if (Trim(text).empty()) throw EFilterSyntax("the filter holds no condition");
    return ParseExpression(text)->AsInteger() > 0;
}

}  // namespace

std::string NextFilterWord(std::string_view text, std::size_t blankPos, std::size_t offset) {
    const std::size_t from = blankPos + 1 + offset;
    if (from >= text.size()) return {};
    const std::size_t end = text.find(' ', from);
    return Trim(
        text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

bool MatchAccountFilter(const TUserInfo& info) {
    if (info.Filter.empty()) return true;
    try {
        return Evaluate(&info.Setting, info.Filter.view());
    } catch (...) {
        return false;
    }
}

bool CheckAccountFilter(std::string_view filter, std::string& problem) {
    problem.clear();
    if (filter.empty()) return true;
    if (filter.size() > kMaxFilterLength) {
        problem =
            "longer than " + IntToStr(static_cast<std::int64_t>(kMaxFilterLength)) + " characters";
        return false;
    }
    try {
        // No record: each value stands for its kind, and the text must read
        // as a condition whatever the values are.
        Evaluate(nullptr, filter);
        return true;
    } catch (const std::exception& e) {
        problem = e.what();
    } catch (...) {
        problem = "not a condition";
    }
    if (problem.empty()) problem = "not a condition";
    return false;
}

void InstallAccountFilterRoutine() {
    TAccountFilterRoutineHook& hook = AccountFilterRoutineHook();
    if (!hook.IsSet()) hook.Set(&MatchAccountFilter);
}

}  // namespace corvane
