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

// Filter plus one blank, with blanks around every '(', ')' and '=' outside
// quoted texts (a quoted text is compared as written).
std::string PadFilter(std::string_view filter) {
    std::string text;
    text.reserve(filter.size() * 3 + 1);
    bool quoted = false;
    for (const char c : filter) {
        if (c == '\'') quoted = !quoted;
        if (!quoted && (c == '(' || c == ')' || c == '=')) {
            text += ' ';
            text += c;
            text += ' ';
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
// a variable the record cannot answer, give an empty text.
std::string VariableValue(const TUserInfo& info, const std::string& name, bool& isText) {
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
    char buf[kValueBufferSize];
    std::int32_t size = kValueBufferSize;
    const std::int32_t length = GetAccountValue(info.Setting, id, buf, size, nullptr);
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

// The closing quote of the quoted text that opens at Open ('' inside it
// stands for one quote); npos when the text is not closed.
std::size_t ClosingQuote(const std::string& text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] != '\'') continue;
        if (i + 1 < text.size() && text[i + 1] == '\'') {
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
// position right after what was put in its place.
std::size_t RewriteCondition(std::string& text, std::size_t start, std::size_t blankPos,
                             const TUserInfo& info) {
    const std::string name = Trim(std::string_view(text).substr(start, blankPos - start));
    std::string word = NextFilterWord(text, blankPos, 0);
    bool negate = false;
    if (word == "not") {
        negate = true;
        word = NextFilterWord(text, blankPos, 4);
    }
    bool isText = true;
    const std::string value = VariableValue(info, name, isText);
    if (word != "like") {
        const std::string replacement = isText ? "'" + DoubleQuotes(value) + "'" : value;
        text.replace(start, blankPos - start, replacement);
        return start + replacement.size();
    }
    const std::size_t open = text.find('\'', blankPos);
    if (open == std::string::npos) throw EFilterSyntax("like without a pattern");
    const std::size_t close = ClosingQuote(text, open);
    if (close == std::string::npos) throw EFilterSyntax("like pattern not closed");
    bool matches = MatchLike(DoubleQuotes(value), text.substr(open + 1, close - open - 1));
    if (negate) matches = !matches;
    const std::string replacement = matches ? "true" : "false";
    text.replace(start, close + 1 - start, replacement);
    return start + replacement.size();
}

bool Evaluate(const TUserInfo& info) {
    // The evaluator reads up to a zero byte; a filter is taken whole or
    // not at all.
    if (info.Filter.view().find('\0') != std::string_view::npos) return false;
    std::string text = PadFilter(info.Filter.view());
    std::size_t start = 0;
    // Whether the word that begins at Start lies inside a quoted text.
    bool quoted = false;
    bool startQuoted = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\'') quoted = !quoted;
        if (c != ' ') {
            ++pos;
            continue;
        }
        const std::string_view word = std::string_view(text).substr(start, pos - start);
        if (!startQuoted && word.find('_') != std::string_view::npos &&
            word.find('\'') == std::string_view::npos) {
            // What is put in place is a whole quoted text, a number or
            // true/false: the quoting state after it is the one before.
            pos = RewriteCondition(text, start, pos, info);
            start = pos;
            startQuoted = quoted;
            continue;
        }
        ++pos;
        start = pos;
        startQuoted = quoted;
    }
    if (Trim(text).empty()) return false;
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
        return Evaluate(info);
    } catch (...) {
        return false;
    }
}

void InstallAccountFilterRoutine() {
    TAccountFilterRoutineHook& hook = AccountFilterRoutineHook();
    if (!hook.IsSet()) hook.Set(&MatchAccountFilter);
}

}  // namespace corvane
