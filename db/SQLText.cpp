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
// An optional sign and decimal digits whose value fits a signed 64-bit
// integer: a longer number makes the statement fail (MySQL) or turns into
// an inexact real (SQLite).
bool IsWholeNumber(std::string_view s) noexcept {
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size()) return false;
    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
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

namespace {

// The tokens of a condition.
enum class CondToken : std::uint8_t {
    End,
    Name,
    Literal,
    DoubleQuoted,  // "...": a name or a string, by dialect
    Word,
    Operator,
    Open,
    Close,
    Comma,
    Bad
};

// Words that may not stand as a bare column name: the keywords of the SQL
// dialects (a keyword changes how the database reads what follows, or is
// taken as a name by one and as syntax by another) and the functions that
// are called without parentheses (CURRENT_TIME, USER, SYSDATE, ...), which
// a database runs where a column was meant. Lower case.
constexpr std::string_view kReservedConditionWords[] = {
    // The keywords of SQLite.
    "abort", "action", "add", "after", "all", "alter", "always", "analyze", "and", "as", "asc",
    "attach", "autoincrement", "before", "begin", "between", "by", "cascade", "case", "cast",
    "check", "collate", "column", "commit", "conflict", "constraint", "create", "cross", "current",
    "current_date", "current_time", "current_timestamp", "database", "default", "deferrable",
    "deferred", "delete", "desc", "detach", "distinct", "do", "drop", "each", "else", "end",
    "escape", "except", "exclude", "exclusive", "exists", "explain", "fail", "filter", "first",
    "following", "for", "foreign", "from", "full", "generated", "glob", "group", "groups", "having",
    "if", "ignore", "immediate", "in", "index", "indexed", "initially", "inner", "insert",
    "instead", "intersect", "into", "is", "isnull", "join", "key", "last", "left", "like", "limit",
    "match", "materialized", "natural", "no", "not", "nothing", "notnull", "null", "nulls", "of",
    "offset", "on", "or", "order", "others", "outer", "over", "partition", "plan", "pragma",
    "preceding", "primary", "query", "raise", "range", "recursive", "references", "regexp",
    "reindex", "release", "rename", "replace", "restrict", "returning", "right", "rollback", "row",
    "rows", "savepoint", "select", "set", "table", "temp", "temporary", "then", "ties", "to",
    "transaction", "trigger", "unbounded", "union", "unique", "update", "using", "vacuum", "values",
    "view", "virtual", "when", "where", "window", "with", "without",
    // Literals spelt as words.
    "true", "false", "unknown",
    // Words of the other dialects that read as an operator, a quantifier,
    // a literal or a pseudo-column where a column was meant.
    "any", "some", "interval", "binary", "div", "mod", "xor", "rlike", "sounds", "similar",
    "overlaps", "convert", "extract", "prior", "connect", "level", "rownum", "sysdate",
    "systimestamp", "uid",
    // Functions called without parentheses.
    "current_user", "current_role", "current_schema", "current_catalog", "current_path",
    "current_connection", "current_transaction", "current_server", "current_timezone",
    "current_sqlid", "current_degree", "session_user", "system_user", "user", "localtime",
    "localtimestamp", "utc_date", "utc_time", "utc_timestamp", "now"};

bool IsReservedConditionWord(std::string_view lower) {
    for (std::string_view w : kReservedConditionWords)
        if (w == lower) return true;
    return false;
}

// A recursive-descent reader of the condition grammar:
//   or      := and { OR and }
//   and     := not { AND not }
//   not     := NOT not | '(' or ')' | test
//   test    := operand ( compare operand
//                      | [NOT] LIKE operand [ESCAPE literal]
//                      | [NOT] BETWEEN operand AND operand
//                      | [NOT] IN '(' literal { ',' literal } ')'
//                      | IS [NOT] NULL )
//   operand := column | literal
// A column is a plain name (letters, digits, '_', '$', parts joined by '.',
// not beginning with '$' or a digit, and neither a keyword nor the name of
// a function that takes no parentheses) or one in [...], `...` holding only
// such characters, and must be one of the caller's columns when a list is
// given. A "..." text is a column name in most dialects and a string in
// others: with a list it must name a listed column (and is no literal),
// without one it stands wherever an operand or a literal may. Literals are
// '...' strings (a doubled quote stands for one; in a dialect that escapes
// with backslashes '\' escapes the next byte) and decimal numbers.
class ConditionReader {
  public:
    ConditionReader(std::string_view text, bool backslashEscapes,
                    const std::vector<std::string>& columns)
        : s_(text), backslash_(backslashEscapes), columns_(columns) {
        Next();
    }

    bool Read() {
        if (!Or(0)) return false;
        return kind_ == CondToken::End;
    }

  private:
    static constexpr int kMaxDepth = 64;

    static bool NameByte(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$';
    }
    static bool Digit(char c) { return c >= '0' && c <= '9'; }

    bool IsWord(std::string_view w) const { return kind_ == CondToken::Word && word_ == w; }

    void Next() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
        text_.clear();
        word_.clear();
        if (pos_ >= s_.size()) {
            kind_ = CondToken::End;
            return;
        }
        const char c = s_[pos_];
        if (c == '(' || c == ')' || c == ',') {
            kind_ = c == '(' ? CondToken::Open : c == ')' ? CondToken::Close : CondToken::Comma;
            ++pos_;
        } else if (c == '\'' || c == '"') {
            ReadString(c);
            if (kind_ == CondToken::Literal && c == '"') kind_ = CondToken::DoubleQuoted;
        } else if (c == '[' || c == '`') {
            ReadQuotedName(c == '[' ? ']' : '`');
        } else if (Digit(c) || ((c == '-' || c == '+' || c == '.') && pos_ + 1 < s_.size() &&
                                (Digit(s_[pos_ + 1]) || s_[pos_ + 1] == '.'))) {
            ReadNumber();
        } else if (NameByte(c)) {
            ReadName();
        } else {
            ReadOperator();
        }
    }

    // Text_ := the inside, a doubled quote taken as one.
    void ReadString(char quote) {
        ++pos_;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (backslash_ && c == '\\') {
                if (pos_ >= s_.size()) break;
                // A backslash before a quote ends the literal or not
                // depending on the server's SQL mode (NO_BACKSLASH_ESCAPES,
                // ANSI_QUOTES): such a literal is not taken.
                if (s_[pos_] == '\'' || s_[pos_] == '"') break;
                text_ += c;
                text_ += s_[pos_++];
            } else if (c == quote) {
                if (pos_ < s_.size() && s_[pos_] == quote) {
                    text_ += c;
                    ++pos_;
                } else {
                    kind_ = CondToken::Literal;
                    return;
                }
            } else {
                text_ += c;
            }
        }
        kind_ = CondToken::Bad;  // the literal stays open
    }

    void ReadQuotedName(char close) {
        const std::size_t start = ++pos_;
        while (pos_ < s_.size() && s_[pos_] != close) {
            const char c = s_[pos_];
            if (!NameByte(c) && c != ' ') {
                kind_ = CondToken::Bad;  // quotes, brackets, ';' ... never inside a name
                return;
            }
            ++pos_;
        }
        if (pos_ >= s_.size() || pos_ == start) {
            kind_ = CondToken::Bad;
            return;
        }
        text_ = std::string(s_.substr(start, pos_ - start));
        ++pos_;
        kind_ = CondToken::Name;
    }

    void ReadNumber() {
        const std::size_t start = pos_;
        if (s_[pos_] == '-' || s_[pos_] == '+') ++pos_;
        bool digits = false;
        while (pos_ < s_.size() && Digit(s_[pos_])) ++pos_, digits = true;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            while (pos_ < s_.size() && Digit(s_[pos_])) ++pos_, digits = true;
        }
        if (digits && pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            std::size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) ++p;
            if (p < s_.size() && Digit(s_[p])) {
                pos_ = p;
                while (pos_ < s_.size() && Digit(s_[pos_])) ++pos_;
            }
        }
        // A number runs straight into a name ("1union") only in a text that
        // tries to hide a word.
        if (!digits || (pos_ < s_.size() && (NameByte(s_[pos_]) || s_[pos_] == '.'))) {
            kind_ = CondToken::Bad;
            return;
        }
        text_ = std::string(s_.substr(start, pos_ - start));
        kind_ = CondToken::Literal;
    }

    void ReadName() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && (NameByte(s_[pos_]) || s_[pos_] == '.')) ++pos_;
        text_ = std::string(s_.substr(start, pos_ - start));
        const std::string lower = LowerCase(text_);
        for (const char* w :
             {"and", "or", "not", "like", "escape", "between", "in", "is", "null"}) {
            if (lower == w) {
                word_ = lower;
                kind_ = CondToken::Word;
                return;
            }
        }
        if (text_.front() == '.' || text_.back() == '.' || text_.find("..") != std::string::npos ||
            Digit(text_.front())) {
            kind_ = CondToken::Bad;
            return;
        }
        // Each part of a dotted name on its own: "$x" is a parameter in
        // SQLite, a keyword or a function without parentheses is no column.
        std::size_t from = 0;
        while (from <= lower.size()) {
            const std::size_t dot = std::min(lower.find('.', from), lower.size());
            const std::string_view part = std::string_view(lower).substr(from, dot - from);
            if (part.front() == '$' || Digit(part.front()) || IsReservedConditionWord(part)) {
                kind_ = CondToken::Bad;
                return;
            }
            from = dot + 1;
        }
        kind_ = CondToken::Name;
    }

    void ReadOperator() {
        for (const char* op : {"<=", ">=", "<>", "!=", "=", "<", ">"}) {
            const std::string_view o(op);
            if (s_.substr(pos_, o.size()) == o) {
                pos_ += o.size();
                text_ = std::string(o);
                kind_ = CondToken::Operator;
                return;
            }
        }
        kind_ = CondToken::Bad;
    }

    bool KnownColumn(const std::string& name) const {
        if (columns_.empty()) return true;
        for (const std::string& c : columns_)
            if (SameText(c, name)) return true;
        return false;
    }

    bool Operand() {
        if (kind_ == CondToken::Literal) {
            Next();
            return true;
        }
        if (kind_ == CondToken::Name && KnownColumn(text_)) {
            Next();
            return true;
        }
        // With a list a "..." text is read as the database that takes it
        // for a name would: a column, which must be listed.
        if (kind_ == CondToken::DoubleQuoted && KnownColumn(text_)) {
            Next();
            return true;
        }
        return false;
    }

    // A literal; a "..." text only while no list limits the columns (some
    // databases read it as a column).
    bool Literal() {
        if (kind_ != CondToken::Literal && (kind_ != CondToken::DoubleQuoted || !columns_.empty()))
            return false;
        Next();
        return true;
    }

    bool Test() {
        if (!Operand()) return false;
        if (kind_ == CondToken::Operator) {
            Next();
            return Operand();
        }
        if (IsWord("is")) {
            Next();
            if (IsWord("not")) Next();
            if (!IsWord("null")) return false;
            Next();
            return true;
        }
        if (IsWord("not")) Next();
        if (IsWord("like")) {
            Next();
            if (!Operand()) return false;
            if (IsWord("escape")) {
                Next();
                return Literal();
            }
            return true;
        }
        if (IsWord("between")) {
            Next();
            if (!Operand() || !IsWord("and")) return false;
            Next();
            return Operand();
        }
        if (IsWord("in")) {
            Next();
            if (kind_ != CondToken::Open) return false;
            Next();
            if (!Literal()) return false;
            while (kind_ == CondToken::Comma) {
                Next();
                if (!Literal()) return false;
            }
            if (kind_ != CondToken::Close) return false;
            Next();
            return true;
        }
        return false;
    }

    bool Not(int depth) {
        if (depth > kMaxDepth) return false;
        if (IsWord("not")) {
            Next();
            return Not(depth + 1);
        }
        if (kind_ == CondToken::Open) {
            Next();
            if (!Or(depth + 1) || kind_ != CondToken::Close) return false;
            Next();
            return true;
        }
        return Test();
    }

    bool And(int depth) {
        if (!Not(depth)) return false;
        while (IsWord("and")) {
            Next();
            if (!Not(depth)) return false;
        }
        return true;
    }

    bool Or(int depth) {
        if (!And(depth)) return false;
        while (IsWord("or")) {
            Next();
            if (!And(depth)) return false;
        }
        return true;
    }

    std::string_view s_;
    bool backslash_;
    const std::vector<std::string>& columns_;
    std::size_t pos_ = 0;
    CondToken kind_ = CondToken::End;
    std::string text_;
    std::string word_;
};

}  // namespace

bool IsSafeSQLCondition(std::string& condition, const TDBDetails& details, bool doubleBackslash,
                        const std::vector<std::string>& columns) {
    if (condition.empty()) return true;
    if (doubleBackslash && details.BackslashEscapes && condition.find('\\') != std::string::npos)
        condition = DoubleEveryBackslash(condition);
    // Only the grammar above is taken: a test for what may not appear
    // (';', comments, UNION ...) misses whatever the database reads
    // differently from the test, such as a quote inside a bracketed name.
    if (condition.find('\0') != std::string::npos ||
        !ConditionReader(condition, details.BackslashEscapes, columns).Read()) {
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
            return (word == "int" || word == "integer" || word == "bigint" || word == "smallint" ||
                    word == "tinyint")
                       ? ftNumber
                       : ftString;
        }
        from = hit + 1;
    }
}

std::string_view BoundTextOperand(TDBType dialect) {
    // 8191 characters of four bytes fit the 32765 bytes of a Firebird
    // VARCHAR in every character set.
    if (dialect == dbtFireBird || dialect == dbtInterBase) return "CAST(? AS VARCHAR(8191))";
    return "?";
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
