#include "db/SQLText.h"

#include <algorithm>

#include "db/DBInterface.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// S with every quote doubled, and with Backslashes every '\' too; NUL
// bytes are dropped when DropNul. One pass into a buffer of the exact size.
std::string EscapeInto(std::string_view s, bool backslashes, bool dropNul,
                       std::string_view prefix = {}, std::string_view suffix = {}) {
    std::size_t extra = 0;
    for (char c : s)
        if (c == '\'' || (backslashes && c == '\\')) ++extra;
    std::string out;
    out.reserve(prefix.size() + s.size() + extra + suffix.size());
    out += prefix;
    for (char c : s) {
        if (dropNul && c == '\0') continue;
        out += c;
        if (c == '\'' || (backslashes && c == '\\')) out += c;
    }
    out += suffix;
    return out;
}

std::string DoubleEveryBackslash(std::string_view s) {
    std::string out;
    out.reserve(s.size() + static_cast<std::size_t>(std::count(s.begin(), s.end(), '\\')));
    for (char c : s) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

// A whole number: an optional sign and at least one decimal digit.
bool IsWholeNumber(std::string_view s) noexcept {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Characters that continue a word of SQL text: the keyword test needs a
// character outside these after the word.
bool IsWordByte(unsigned char c) noexcept {
    return IsAsciiLetter(static_cast<char>(c)) || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 128;
}

// Characters that may stand right before a keyword for it to count: any
// but a letter, '_', '$', a byte of 128 or above (all of which make it the
// end of a longer name) and the openers of a quoted name, '[' and '`'.
bool MayPrecedeKeyword(unsigned char c) noexcept {
    return !(IsAsciiLetter(static_cast<char>(c)) || c == '_' || c == '$' || c >= 128 || c == '[' ||
             c == '`');
}

bool KeywordAt(std::string_view s, std::size_t i, std::string_view word) noexcept {
    if (s.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (LowerCaseChar(s[i + k]) != word[k]) return false;
    if (i > 0 && !MayPrecedeKeyword(static_cast<unsigned char>(s[i - 1]))) return false;
    const std::size_t after = i + word.size();
    return after == s.size() || !IsWordByte(static_cast<unsigned char>(s[after]));
}

}  // namespace

void InitDBDetails(TDBDetails& details) {
    details.BackslashEscapes = false;
    details.SecondFlag = true;
}

void GetDBDetails(TDBType dbType, TDBDetails& details) {
    if (dbType == dbtMySQL) {
        details.BackslashEscapes = true;
        details.SecondFlag = false;
    } else {
        InitDBDetails(details);
    }
}

TDBDetails DBDetailsOf(TDBType dbType) {
    TDBDetails d;
    GetDBDetails(dbType, d);
    return d;
}

std::string DoubleSQLQuotes(std::string_view s) {
    return EscapeInto(s, false, false);
}

std::string EscapeSQLString(std::string_view s, const TDBDetails& details) {
    return EscapeInto(s, details.BackslashEscapes, false);
}

std::string FormatSQLValue(std::string_view value, TDBFieldType fieldType,
                           const TDBDetails& details) {
    switch (fieldType) {
        case ftString: {
            std::string v(value);
            if (!v.empty() && static_cast<unsigned char>(v.back()) <= 32) v = Trim(v);
            return EscapeInto(v, details.BackslashEscapes, false, "'", "'");
        }
        case ftNumber:
            // Only a whole number goes in bare: a text of signs alone such as
            // "--" would begin a comment that swallows the rest of the
            // statement.
            return IsWholeNumber(value) ? std::string(value) : std::string("null");
        default:
            return std::string();
    }
}

std::string QuoteSQLString(const TDBDetails& details, std::string_view s) {
    // Escaping adds no byte of code 32 or below and a NUL is one of them, so
    // trimming before escaping gives what trimming the escaped text would.
    return EscapeInto(TrimView(s), details.BackslashEscapes, true, "'", "'");
}

std::string QuoteSQLString(const TDBQuery& query, std::string_view s) {
    TDBDetails details;  // no connection: nothing escapes with backslashes
    if (const TDBConnection* c = query.Connection()) details = c->Details();
    return QuoteSQLString(details, s);
}

void DoubleBackslashes(const TDBQuery& query, std::string& s) {
    const TDBConnection* c = query.Connection();
    if (c && c->Details().BackslashEscapes) s = DoubleEveryBackslash(s);
}

bool IsSafeSQLCondition(std::string& condition, const TDBDetails& details, bool doubleBackslash) {
    if (condition.empty()) return true;
    if (doubleBackslash && details.BackslashEscapes && condition.find('\\') != std::string::npos)
        condition = DoubleEveryBackslash(condition);

    const std::string_view s = condition;
    const std::size_t n = s.size();
    const bool backslashEscapes = details.BackslashEscapes;
    bool inString = false;
    char quote = 0;
    bool bracketOpen = false;
    std::int32_t depth = 0;
    std::int32_t semicolons = 0;
    std::int32_t quoteEvents = 0;
    bool unsafe = false;

    for (std::size_t i = 0; i < n && !unsafe; ++i) {
        const char c = s[i];
        if (inString) {
            if (backslashEscapes && c == '\\') {
                ++i;  // the escaped character is part of the literal
            } else if (c == quote) {
                if (i + 1 < n && s[i + 1] == quote)
                    ++i;  // a doubled quote stands for one
                else {
                    inString = false;
                    ++quoteEvents;
                }
            }
            continue;
        }
        switch (c) {
            case '\'':
            case '"':
                inString = true;
                quote = c;
                ++quoteEvents;
                continue;
            case '[':
                bracketOpen = true;
                continue;
            case ']':
                bracketOpen = false;
                continue;
            default:
                break;
        }
        if (!bracketOpen) {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth < 0) break;
            } else if (c == ';') {
                ++semicolons;
            } else if ((c == '-' && i + 1 < n && s[i + 1] == '-') ||
                       (c == '/' && i + 1 < n && s[i + 1] == '*') ||
                       (c == '#' && backslashEscapes)) {
                unsafe = true;  // a comment would swallow what follows the condition
            }
        }
        if ((c == 'i' || c == 'I') && KeywordAt(s, i, "into")) unsafe = true;
        if ((c == 'u' || c == 'U') && KeywordAt(s, i, "union")) unsafe = true;
    }

    if (unsafe || depth != 0 || bracketOpen || semicolons > 0 || (quoteEvents & 1) || inString) {
        condition.clear();
        return false;
    }
    return true;
}

TDBFieldType GetColumnFieldType(std::string_view columnName, std::string_view createTableSQL,
                                bool& found) {
    found = false;
    if (columnName.empty()) return ftUnknown;
    const std::string text = LowerCase(createTableSQL);
    const std::string pattern = LowerCase(columnName) + " ";
    std::size_t from = 0;
    while (true) {
        const std::size_t hit = text.find(pattern, from);
        if (hit == std::string::npos) return ftUnknown;
        const char before = hit > 0 ? text[hit - 1] : '\0';
        if (before == '\n' || before == ' ' || before == '(' || before == ',') {
            const std::string piece = text.substr(hit, 32);
            std::size_t p = piece.find(' ');
            while (p < piece.size() && static_cast<unsigned char>(piece[p]) <= 32) ++p;
            std::size_t e = p;
            while (e < piece.size() && static_cast<unsigned char>(piece[e]) > 32 &&
                   piece[e] != '(' && piece[e] != ')' && piece[e] != ',')
                ++e;
            const std::string word = p < piece.size() ? piece.substr(p, e - p) : std::string();
            found = true;
            return (word == "int" || word == "integer") ? ftNumber : ftString;
        }
        from = hit + 1;
    }
}

TDBType GetConnectionDBType(std::string_view connectionString) {
    const std::string primary = Trim(connectionString.substr(0, connectionString.find('|')));
    return static_cast<TDBType>(StrToNum(GetField(primary, 4, ';'), false));
}

std::string ConvertDSNToConnectionString(std::string_view dsn, std::string_view user,
                                         std::string_view password) {
    const std::size_t colon = dsn.find(':');
    const std::string scheme =
        colon == std::string_view::npos ? std::string() : LowerCase(dsn.substr(0, colon));
    const std::string_view rest = colon == std::string_view::npos ? dsn : dsn.substr(colon + 1);
    std::string database;
    std::string host;
    std::string tail;
    if (scheme == "mysql") {
        database = GetOrSetUrlParam("dbname", rest, ';', false, "", true);
        host = GetOrSetUrlParam("host", rest, ';', false, "", true);
        tail = "3;2";
    } else if (scheme == "odbc") {
        database = std::string(rest);
        tail = "2;1";
    } else {
        database = std::string(rest);
        tail = "7;3";
    }
    std::string out = database;
    out += ';';
    out += user;
    out += ';';
    out += password;
    out += ';';
    out += host;
    out += ';';
    out += tail;
    return out;
}

void TrimListSemicolons(std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && s[b] == ';') ++b;
    while (e > b && s[e - 1] == ';') --e;
    s = s.substr(b, e - b);
}

}  // namespace corvane
