/*
 * Checks the SQL text helpers mostly with tables of inputs and expected results. Quoting and the
 * condition check also face outside judges: a small reader of MySQL literals, and an in-memory
 * SQLite database that runs or prepares the resulting text. For conditions, ConditionCorpus
 * produces random texts, IsSafeSQLCondition sorts them, and SQLite prepares the accepted ones
 * while RecordReading notes in a SQLiteReading which columns, functions and actions they involve.
 * That record is shared through a pointer registered with the database, so it is cleared before
 * each prepare and read right after it.
 */
#include "db/SQLText.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/DBInterface.h"

namespace corvane {
namespace {

using namespace std::string_literals;

// A query on a connection of the given connection string; nothing connects.
struct QueryOn {
    // The constructor arguments are only placeholders; the dialect a test sees comes from the
    // connection string set in the body.
    explicit QueryOn(const std::string& connectionString) : connection("", dbtDefault, "", 0, "") {
        connection.SetConnectionString(connectionString);
        query.SetConnection(&connection);
    }
    // Members are destroyed in reverse order, so the connection, declared first, outlives the
    // query that was given its address.
    TDBConnection connection;
    TDBQuery query;
};

// Reads a MySQL string literal the way the MySQL lexer does ('' and \x
// escapes); Ok is false when the literal does not end exactly at the end.
std::string ReadMySQLLiteral(const std::string& text, bool& ok) {
    // Failure is the default: the early returns below leave it in place, and only the branch that
    // meets a closing quote can set it to true.
    ok = false;
    // The shortest literal is the two quotes of an empty value, so a lone quote fails here.
    if (text.size() < 2 || text[0] != '\'') return {};
    std::string value;
    std::size_t i = 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            // A backslash as the last character has nothing to escape, so the literal never
            // closes.
            if (i + 1 >= text.size()) return {};
            // The escaped character is taken as itself. MySQL reads a few letters such as \n
            // differently, which makes no difference while each backslash of the quoted text is
            // followed by a second one.
            value += text[i + 1];
            i += 2;
        } else if (c == '\'') {
            // Two quotes in a row stand for one quote of the value; a single one closes the
            // literal. In 'a''b' the quote at index 2 is followed by another, so reading goes on
            // at index 4 and gives a'b.
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                value += '\'';
                i += 2;
            } else {
                // Text after the closing quote would be read as SQL, so the closing quote must be
                // the last character. For 'a'b' the literal closes at index 2, and 3 is not the
                // size 5: ok stays false.
                ok = i + 1 == text.size();
                return value;
            }
        } else {
            value += c;
            ++i;
        }
    }
    // The text ended without a closing quote.
    return {};
}

// The loop counts through the enum values, so it covers a new dialect only if that stands between
// dbtDefault and dbtSQLite.
TEST(SQLDetailsTest, OnlyMySQLEscapesWithBackslashes) {
    for (int t = dbtDefault; t <= dbtSQLite; ++t) {
        // Both flags start true, and every expected result has one of them false, so a call that
        // leaves the details untouched fails for each dialect.
        TDBDetails d{true, true};
        GetDBDetails(static_cast<TDBType>(t), d);
        const bool mysql = t == dbtMySQL;
        EXPECT_EQ(d.BackslashEscapes, mysql) << t;
        EXPECT_EQ(d.SecondFlag, !mysql) << t;
    }
    // Starts as the exact opposite of the expected details, so both fields must be written.
    TDBDetails d{true, false};
    InitDBDetails(d);
    EXPECT_EQ(d, (TDBDetails{false, true}));
}

// The connection strings set the dialect in two ways: "dsn;;;;3;1" names dialect 3 outright, while
// "db;;;;;2" leaves that field empty and must still quote as MySQL because of its driver number.
TEST(QuoteSQLStringTest, QuotesForTheConnectionsDialect) {
    struct Case {
        const char* connection;
        // A std::string rather than a char pointer, because one case holds a NUL byte in the
        // middle and would otherwise be cut there.
        std::string value;
        std::string quoted;
    };
    const Case cases[] = {
        {"db;;;;;2", "a\\b'c", "'a\\\\b''c'"},  // MySQL doubles the backslash
        {"dsn;;;;2;1", "a\\b'c", "'a\\b''c'"},  // MSSQL keeps it
        {"f.db;;;;;3", "a\\b'c", "'a\\b''c'"},  // SQLite keeps it
        {"dsn;;;;3;1", "a\\b", "'a\\\\b'"},     // ODBC in the MySQL dialect
        {"db;;;;;2", "  x  ", "'x'"},           // blanks at both ends are lost
        {"db;;;;;2", "a\0b"s, "'ab'"},          // NUL bytes removed
        {"db;;;;;2", "", "''"},
        {"db;;;;;2", "'", "''''"},
        {"f.db;;;;;3", "O'Brien", "'O''Brien'"},
    };
    for (const auto& c : cases) {
        QueryOn q(c.connection);
        EXPECT_EQ(QuoteSQLString(q.query, c.value), c.quoted) << c.connection << " " << c.value;
    }
    TDBQuery unconnected;
    EXPECT_EQ(QuoteSQLString(unconnected, "a\\b"), "'a\\b'");
}

TEST(QuoteSQLStringTest, MySQLLiteralAlwaysReadsBackAsTheValue) {
    // Random texts of quotes, backslashes, blanks and letters: the MySQL
    // literal must end exactly at its end and hold the value (its NULs
    // removed, trimmed).
    std::mt19937 gen(7);
    // The s suffix keeps the final NUL in the alphabet, which gives eight characters; a plain
    // literal would lose it. With the fixed seed above, a failing round can be repeated.
    const std::string alphabet = "'\\\" ;-a\0"s;
    QueryOn q("db;;;;;2");
    for (int round = 0; round < 2000; ++round) {
        std::string value;
        // Lengths run from 0 to 11, so the empty value is among the rounds.
        const int len = static_cast<int>(gen() % 12);
        for (int i = 0; i < len; ++i) value += alphabet[gen() % alphabet.size()];
        // Only the value goes through the code under test; the expected text is built separately
        // below, so an error in the quoting cannot hide in both.
        const std::string quoted = QuoteSQLString(q.query, value);
        bool ok = false;
        const std::string back = ReadMySQLLiteral(quoted, ok);
        std::string expected;
        // NULs go before the blanks are trimmed. In a value of NUL, blank, a, the blank becomes
        // the leading character only once the NUL is gone, and it must then be lost too.
        for (char c : value)
            if (c != '\0') expected += c;
        // Trimming happens after escaping; it can only remove blanks.
        while (!expected.empty() && expected.front() == ' ') expected.erase(0, 1);
        while (!expected.empty() && expected.back() == ' ') expected.pop_back();
        // Fatal, because the value read back means nothing when the literal did not end where the
        // text does.
        ASSERT_TRUE(ok) << quoted;
        EXPECT_EQ(back, expected) << quoted;
    }
}

// Hostile values quoted for SQLite find exactly the rows that hold them and
// leave the table in place.
TEST(QuoteSQLStringTest, InjectionAttemptsStayInsideTheLiteral) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('alice');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Serves only to select the SQLite dialect for quoting; the statements run on the in-memory
    // database above.
    QueryOn q("f.db;;;;;3");
    // The texts differ from each other and from 'alice', so each must match exactly one row once
    // it is inserted.
    const std::string attempts[] = {
        "x' OR '1'='1",   "'; DROP TABLE t; --",           "alice' --",
        "a\\' OR 1=1 --", "' UNION SELECT name FROM t --", "x'); DELETE FROM t; --",
    };
    for (const auto& a : attempts) {
        const std::string insert = "INSERT INTO t VALUES (" + QuoteSQLString(q.query, a) + ")";
        // sqlite3_exec runs every statement in its text, so a value that broke out of its literal
        // could really drop or empty the table here.
        ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << a;
        const std::string count =
            "SELECT count(*) FROM t WHERE name = " + QuoteSQLString(q.query, a);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, count.c_str(), -1, &st, nullptr), SQLITE_OK) << a;
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        // More than one row would mean that part of the value acted as SQL: unquoted, x' OR '1'='1
        // makes the condition true for alice as well. No row would mean that the stored and the
        // compared value differ.
        EXPECT_EQ(sqlite3_column_int(st, 0), 1) << a;
        sqlite3_finalize(st);
    }
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The row of alice plus the six inserted texts gives 7; a DELETE or DROP that ran along the
    // way would show here.
    EXPECT_EQ(sqlite3_column_int(st, 0), 1 + static_cast<int>(std::size(attempts)));
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Both dialects get the same inputs, so the table shows that backslashes are the only difference.
// The value \' becomes \\'' for MySQL and \'' for the others.
TEST(EscapeSQLStringTest, BackslashesThenQuotes) {
    const TDBDetails mysql = DBDetailsOf(dbtMySQL);
    const TDBDetails other = DBDetailsOf(dbtMSSQL);
    struct Case {
        std::string in;
        std::string mysql;
        std::string other;
    };
    const Case cases[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"it's", "it''s", "it''s"},
        {"a\\b", "a\\\\b", "a\\b"},
        {"\\'", "\\\\''", "\\''"},
        {" keep ", " keep ", " keep "},  // no trimming here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeSQLString(c.in, mysql), c.mysql) << c.in;
        EXPECT_EQ(EscapeSQLString(c.in, other), c.other) << c.in;
    }
    // Each quote is doubled by itself, even one that already looks doubled, so three quotes become
    // six. Escaping a text twice therefore changes its value.
    EXPECT_EQ(DoubleSQLQuotes("''a'"), "''''a''");
}

// A number enters the statement without quotes, which is why the accepted form is so narrow and
// everything else turns into null. Accepted text is passed on as written: "+7" keeps its sign and
// "007" its zeros.
TEST(FormatSQLValueTest, LiteralsByFieldType) {
    const TDBDetails mysql = DBDetailsOf(dbtMySQL);
    struct Case {
        std::string value;
        TDBFieldType type;
        std::string literal;
    };
    const Case cases[] = {
        {"12", ftNumber, "12"},
        {"-12", ftNumber, "-12"},
        {"+7", ftNumber, "+7"},
        {"1e5", ftNumber, "null"},
        {"", ftNumber, "null"},
        {"0x10", ftNumber, "null"},
        {"1.5", ftNumber, "null"},
        // Signs alone or inside would begin a comment or an expression.
        {"--", ftNumber, "null"},
        {"1--", ftNumber, "null"},
        {"1-1", ftNumber, "null"},
        {"-", ftNumber, "null"},
        {"+-1", ftNumber, "null"},
        // The digits must fit 64 bits.
        {"9223372036854775807", ftNumber, "9223372036854775807"},
        {"-9223372036854775808", ftNumber, "-9223372036854775808"},
        {"9223372036854775808", ftNumber, "null"},
        {"-9223372036854775809", ftNumber, "null"},
        {"99999999999999999999", ftNumber, "null"},
        {"007", ftNumber, "007"},
        {"abc ", ftString, "'abc'"},
        {" abc", ftString, "' abc'"},  // trimmed only when it ends in a blank
        {" abc\t", ftString, "'abc'"},
        {"a\\'b", ftString, "'a\\\\''b'"},
        {"x", ftUnknown, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSQLValue(c.value, c.type, mysql), c.literal) << c.value;
    // The same kind of value without backslash escapes: the backslash stays single.
    EXPECT_EQ(FormatSQLValue("a\\b", ftString, DBDetailsOf(dbtSQLite)), "'a\\b'");
}

TEST(IsSafeSQLConditionTest, AcceptsTheConditionGrammarOnly) {
    struct Case {
        // Holds a std::string because the last case contains a NUL; its length 15 counts the five
        // characters before the NUL, the NUL itself and the nine after it.
        std::string condition;
        bool safe;
    };
    const Case cases[] = {
        {"", true},
        {"a = 'x;y'", true},
        {"a = 1; DROP TABLE t", false},
        {"name = 'O''Brien'", true},
        {"(a = 1", false},
        {"a = 1)", false},
        {"a = 1) OR (1 = 1", false},
        {"(a = 1) OR (b <> 'x' AND NOT c >= -2.5)", true},
        {"a LIKE 'x%' ESCAPE '!' OR b NOT LIKE '%y'", true},
        {"a IS NULL OR b IS NOT NULL", true},
        {"a IN (1, 2, 'three') AND b NOT BETWEEN 1 AND 9", true},
        {"t.a != 1e3", true},
        {"[into] = 1", true},
        {"`from` = 1", true},
        {"printout = 1", true},
        {"x = 'a union b'", true},  // inside a literal
        {"x = \"it's\"", true},     // the other quote is plain text
        // Sub-queries, other statements and whatever the grammar lacks.
        {"a IN (SELECT b FROM c)", false},
        {"a IN (SELECT b FROM c) UNION SELECT 1", false},
        {"a IN (SELECT 1 AS [x']); DROP TABLE victim; SELECT 1 AS [']`)`", false},
        {"a IN (SELECT 1 AS `x'`); DROP TABLE victim; SELECT 1 AS `'`", false},
        {"[x'] = 1", false},
        {"`x'` = 1", false},
        {"[a;b] = 1", false},
        {"[a = 1", false},
        {"x = 1 INTO OUTFILE '/tmp/x'", false},
        {"x = 'open", false},
        {"a = 1 union\tselect 2", false},
        {"a = 'x'UNION SELECT 2", false},
        {"a = 1 UNION", false},
        {"a = 1union select 2", false},
        {"a = 1 -- AND owner = 'me'", false},
        {"a = 1 /* x */", false},
        {"a = '--'", true},
        {"a = 5 - 3", false},
        {"a = 1 # x", false},
        {"lower(a) = 'x'", false},
        {"a = b = c", false},
        {"a", false},
        {"NOT", false},
        {"a = 1 AND", false},
        {std::string("a = 1\0 OR 1 = 1", 15), false},
    };
    const TDBDetails mssql = DBDetailsOf(dbtMSSQL);
    for (const auto& c : cases) {
        // The check edits its argument, so it works on a copy and the table entry stays available
        // for the comparison and the message.
        std::string cond = c.condition;
        EXPECT_EQ(IsSafeSQLCondition(cond, mssql, false), c.safe) << c.condition;
        // A refused condition must come back empty, so that a caller who overlooks the result does
        // not embed the refused text.
        EXPECT_EQ(cond, c.safe ? c.condition : "") << c.condition;
    }
    // Deep nesting is refused, not followed to the end of the stack.
    std::string deep = std::string(100000, '(') + "a = 1" + std::string(100000, ')');
    // The parentheses balance and the inner test is valid, so the nesting limit of 64 is the only
    // ground for refusing this text.
    EXPECT_FALSE(IsSafeSQLCondition(deep, mssql, false));
}

// Names are compared without their quoting and case: owner, [Subject] and "Owner" all match the
// list. Double-quoted texts are tried in each place an operand or literal may stand, including the
// IN list and after ESCAPE, since SQLite could read a column there. The rowid cases matter because
// SQLite offers that column on ordinary tables that do not declare it.
TEST(IsSafeSQLConditionTest, ColumnsComeFromTheCallersList) {
    const std::vector<std::string> columns = {"Owner", "Subject"};
    const TDBDetails sqlite = DBDetailsOf(dbtSQLite);
    struct Case {
        std::string condition;
        bool safe;
    };
    const Case cases[] = {
        {"owner = 'me' AND [Subject] LIKE '%x%'", true},
        {"password = 'x'", false},
        {"'a' = owner", true},
        {"1 = 1", true},
        // A double-quoted text is a column to SQLite and must be listed.
        {"owner = \"password\"", false},
        {"3 > \"rowid\"", false},
        {"\"Owner\" = 'me'", true},
        {"\"subject\" LIKE '%x%'", true},
        {"owner IN ('a', \"password\")", false},
        {"owner LIKE 'a!%' ESCAPE \"password\"", false},
        {"rowid = 1", false},
        {"[password] = 'x'", false},
    };
    for (const auto& c : cases) {
        std::string cond = c.condition;
        EXPECT_EQ(IsSafeSQLCondition(cond, sqlite, false, columns), c.safe) << c.condition;
    }
}

// A bare word such as CURRENT_TIME looks like a column name, but a database evaluates it as a
// function. Whole words count: username and userid pass although they begin with user.
TEST(IsSafeSQLConditionTest, KeywordsAndNiladicFunctionsAreNoColumns) {
    struct Case {
        std::string condition;
        bool safe;
    };
    const Case cases[] = {
        {"current_time = '10:00'", false},
        {"a = CURRENT_DATE", false},
        {"a < current_timestamp", false},
        {"CURRENT_USER = 'sa'", false},
        {"USER = 'sa'", false},
        {"SYSTEM_USER LIKE 'sa%'", false},
        {"session_user = 'x'", false},
        {"a = localtimestamp", false},
        {"a = sysdate", false},
        {"a = true", false},
        {"select = 1", false},
        {"a = t.current_time", false},
        {"$a = 1", false},
        {"a$b = 1", true},
        // Quoted, a keyword is a name like any other.
        {"[user] = 'x'", true},
        {"`current_time` = 1", true},
        {"username = 'x' AND userid = 2", true},
    };
    // No caller's list is given here, so the refusals must come from the check's own knowledge of
    // words, and must be the same with and without backslash escapes.
    for (const TDBType type : {dbtSQLite, dbtMSSQL, dbtMySQL}) {
        for (const auto& c : cases) {
            std::string cond = c.condition;
            EXPECT_EQ(IsSafeSQLCondition(cond, DBDetailsOf(type), false), c.safe)
                << c.condition << " " << static_cast<int>(type);
        }
    }
    // Every keyword SQLite knows.
    for (int i = 0; i < sqlite3_keyword_count(); ++i) {
        // SQLite hands out the keyword as a pointer and a length without promising a terminating
        // NUL, so the string is built from both. The words come from the linked library, so one
        // with more keywords also tests more.
        const char* name = nullptr;
        int length = 0;
        ASSERT_EQ(sqlite3_keyword_name(i, &name, &length), SQLITE_OK);
        std::string cond = std::string(name, static_cast<std::size_t>(length)) + " = 1";
        EXPECT_FALSE(IsSafeSQLCondition(cond, DBDetailsOf(dbtSQLite), false)) << cond;
    }
}

// What SQLite reads to prepare a statement: every column and function, and
// any other action than the one SELECT.
struct SQLiteReading {
    // Entries have the form table.column in lower case, for example t.owner.
    std::set<std::string> columns;
    std::set<std::string> functions;
    // SQLite action codes other than reading a column, calling a function or SELECT; expected to
    // stay empty for an accepted condition.
    std::set<int> otherActions;
};

// Authorizer callback that SQLite calls while it compiles a statement; user is the pointer given
// at registration. For SQLITE_READ the two texts are table and column, for SQLITE_FUNCTION the
// second one is the function name.
int RecordReading(void* user, int action, const char* a, const char* b, const char*, const char*) {
    auto* reading = static_cast<SQLiteReading*>(user);
    auto lower = [](const char* text) {
        // SQLite passes null for texts that an action does not use, and a std::string must not be
        // built from null.
        std::string out = text ? text : "";
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values.
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    if (action == SQLITE_READ)
        reading->columns.insert(lower(a) + "." + lower(b));
    else if (action == SQLITE_FUNCTION)
        reading->functions.insert(lower(b));
    else if (action != SQLITE_SELECT)
        reading->otherActions.insert(action);
    // Permits everything: a denial would make the prepare fail, and the test could no longer tell
    // what the statement reads.
    return SQLITE_OK;
}

// A generated condition: grammatical shapes over operands that include the
// listed columns in every quoting, other columns, keywords, functions
// without parentheses and literals, and loose token sequences.
class ConditionCorpus {
  public:
    // Collects the keywords of the linked SQLite once; Operand draws from them and needs at least
    // one.
    explicit ConditionCorpus(unsigned seed) : random_(seed) {
        for (int i = 0; i < sqlite3_keyword_count(); ++i) {
            const char* name = nullptr;
            int length = 0;
            if (sqlite3_keyword_name(i, &name, &length) == SQLITE_OK)
                words_.emplace_back(name, static_cast<std::size_t>(length));
        }
    }

    // Half the texts are loose tokens that are mostly refused, half follow the grammar's shapes
    // and so have a real chance of acceptance.
    std::string Next() { return Pick(2) == 0 ? Loose() : Or(0); }

  private:
    // Returns an index from 0 to n - 1. n must be at least 1, since n - 1 wraps around for 0. The
    // standard does not fix how the distribution maps random numbers, so the same seed can give
    // other texts with another library.
    std::size_t Pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    // Takes the array's length from its type, so entries can be added to the tables below without
    // changing a count.
    template <std::size_t N>
    std::string From(const char* const (&items)[N]) {
        return items[Pick(N)];
    }

    // Draws a column half of the time, a literal a quarter of the time, and otherwise, in equal
    // parts, a function-like word or an SQLite keyword.
    std::string Operand() {
        // Mixes the two listed columns in several quotings with unlisted ones, SQLite's names for
        // the row id, a name with a doubled quote inside and a three-part name.
        static const char* const columns[] = {
            "owner",       "Subject",    "[owner]",  "`subject`",     "\"owner\"",
            "\"SUBJECT\"", "t.owner",    "password", "secret",        "\"password\"",
            "\"secret\"",  "[password]", "`secret`", "rowid",         "\"rowid\"",
            "oid",         "_rowid_",    "$owner",   "\"own\"\"er\"", "main.t.owner"};
        static const char* const niladic[] = {"current_time", "CURRENT_DATE",   "current_timestamp",
                                              "CURRENT_USER", "USER",           "SYSTEM_USER",
                                              "session_user", "localtime",      "true",
                                              "false",        "sqlite_version", "random",
                                              "changes"};
        static const char* const literals[] = {"'x'",   "'it''s'", "1",    "-2.5", "1e3",
                                               "\"x\"", "''",      "0x10", ".5",   "'\"'"};
        switch (Pick(4)) {
            case 0:
            case 1:
                return From(columns);
            case 2:
                return Pick(2) ? From(niladic) : words_[Pick(words_.size())];
            default:
                return From(literals);
        }
    }

    // Builds one test. Cases 4 and 5 both fall to the default, so plain comparisons are twice as
    // frequent as each other shape. Operands are drawn without regard to their place, so LIKE may
    // get a column or a keyword after ESCAPE.
    std::string Test() {
        // The last entry, ==, is understood by SQLite but is not part of the accepted grammar.
        static const char* const compare[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "=="};
        switch (Pick(6)) {
            case 0:
                return Operand() + (Pick(2) ? " NOT" : "") + " LIKE " + Operand() +
                       (Pick(3) == 0 ? " ESCAPE " + Operand() : "");
            case 1:
                return Operand() + " IS" + (Pick(2) ? " NOT" : "") + " NULL";
            case 2:
                return Operand() + (Pick(2) ? " NOT" : "") + " BETWEEN " + Operand() + " AND " +
                       Operand();
            case 3:
                return Operand() + " IN (" + Operand() + (Pick(2) ? ", " + Operand() : "") + ")";
            default:
                return Operand() + " " + From(compare) + " " + Operand();
        }
    }

    // Every recursive call raises depth, and at depth 3 only a single test, perhaps with NOT, is
    // produced, so the recursion ends.
    std::string Or(int depth) {
        std::string text = depth < 3 && Pick(4) == 0 ? "(" + Or(depth + 1) + ")" : Test();
        // Added before the AND or OR tail, so the NOT applies to the first term alone.
        if (Pick(3) == 0) text = "NOT " + text;
        if (depth < 3 && Pick(3) == 0) text += (Pick(2) ? " AND " : " OR ") + Or(depth + 1);
        return text;
    }

    // Strings one to seven tokens together with no regard to grammar; the separators include ';'
    // and operators that the grammar lacks.
    std::string Loose() {
        static const char* const glue[] = {"(",  ")",   ",",  "=",    "<",    "AND",
                                           "OR", "NOT", "IS", "NULL", "LIKE", "IN",
                                           "||", "-",   "+",  "*",    ";"};
        std::string text;
        const std::size_t n = 1 + Pick(7);
        for (std::size_t i = 0; i < n; ++i) {
            if (!text.empty()) text += ' ';
            text += Pick(2) ? Operand() : From(glue);
        }
        return text;
    }

    std::mt19937 random_;
    std::vector<std::string> words_;
};

// Every condition the check takes must be, to SQLite, one read-only
// expression that reads only the listed columns and calls nothing but the
// comparison functions behind LIKE.
TEST(IsSafeSQLConditionTest, SQLiteReadsWhatTheCheckAccepted) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE t (owner TEXT, subject TEXT, password TEXT, secret TEXT)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    SQLiteReading reading;
    // Registered after CREATE TABLE, so the actions of creating the table are not recorded. SQLite
    // keeps the address of reading, which therefore has to stay valid while statements are
    // prepared.
    ASSERT_EQ(sqlite3_set_authorizer(db, RecordReading, &reading), SQLITE_OK);
    const std::vector<std::string> columns = {"Owner", "Subject"};
    // "t." is the table read without a column (SQLite reports that too).
    const std::set<std::string> listed = {"t.owner", "t.subject", "t."};
    // SQLite carries out the LIKE operator by calling its function like, so that name appears for
    // harmless conditions.
    const std::set<std::string> allowedFunctions = {"like"};
    const TDBDetails sqlite = DBDetailsOf(dbtSQLite);

    // Prepares Statement; false when SQLite refuses it.
    auto prepare = [&](const std::string& statement, bool& oneReadOnly) {
        // Clears the record in place: the authorizer holds the address of this very object, and
        // the entries of the previous statement must not count for this one.
        reading = SQLiteReading();
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        // Compiles only the first statement of the text and points tail at whatever follows it.
        const int rc = sqlite3_prepare_v2(db, statement.c_str(), -1, &st, &tail);
        // True only if a statement was compiled, it writes nothing, and nothing but white space
        // follows. A second statement after ';' would be left in tail and make this false.
        oneReadOnly = st && sqlite3_stmt_readonly(st) && tail &&
                      std::string(tail).find_first_not_of(" \t\r\n") == std::string::npos;
        // Has to come after the read-only query above, which needs the statement; finalizing null
        // after a failed prepare does nothing.
        sqlite3_finalize(st);
        return rc == SQLITE_OK;
    };

    ConditionCorpus corpus(47);
    int accepted = 0, acceptedWithout = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string condition = corpus.Next();
        std::string checked = condition;
        if (IsSafeSQLCondition(checked, sqlite, false, columns)) {
            ++accepted;
            // Each condition is embedded bare and in parentheses, because some texts fit only one
            // form: a = 1) OR (1 = 1 is a syntax error bare but valid inside parentheses, where it
            // would change the meaning of the clause.
            for (const std::string& statement :
                 {"SELECT 1 FROM t WHERE " + checked, "SELECT 1 FROM t WHERE (" + checked + ")"}) {
                bool oneReadOnly = false;
                // With the list, every accepted name exists in t, so a refusal by SQLite means the
                // check let through something that is not a condition. It also has to stop here,
                // since the record of a failed prepare is incomplete.
                ASSERT_TRUE(prepare(statement, oneReadOnly))
                    << statement << ": " << sqlite3_errmsg(db);
                EXPECT_TRUE(oneReadOnly) << statement;
                for (const std::string& column : reading.columns)
                    EXPECT_TRUE(listed.count(column)) << statement << " reads " << column;
                for (const std::string& function : reading.functions)
                    EXPECT_TRUE(allowedFunctions.count(function))
                        << statement << " calls " << function;
                EXPECT_TRUE(reading.otherActions.empty()) << statement;
            }
        }
        // Without a list any column may be read, but nothing may run.
        checked = condition;
        if (IsSafeSQLCondition(checked, sqlite, false)) {
            ++acceptedWithout;
            bool oneReadOnly = false;
            // A failed prepare is no error here: without a list the check cannot know which
            // columns t has, and SQLite refuses a name that does not exist.
            if (prepare("SELECT 1 FROM t WHERE " + checked, oneReadOnly)) {
                EXPECT_TRUE(oneReadOnly) << checked;
                for (const std::string& function : reading.functions)
                    EXPECT_TRUE(allowedFunctions.count(function))
                        << checked << " calls " << function;
                EXPECT_TRUE(reading.otherActions.empty()) << checked;
            }
        }
        // The EXPECT checks do not end the test, so the loop stops itself after the first bad
        // condition instead of repeating the failure thousands of times.
        if (HasFailure()) break;
    }
    // The corpus reaches the accepted side, not only the refused one.
    EXPECT_GT(accepted, 500);
    // Without a list, names such as password are accepted as well, so this count has to be the
    // larger one.
    EXPECT_GT(acceptedWithout, accepted);
    sqlite3_close(db);
}

TEST(IsSafeSQLConditionTest, BackslashesInTheMySQLDialect) {
    const TDBDetails mysql = DBDetailsOf(dbtMySQL);
    struct Case {
        std::string condition;
        bool doubleBackslash;
        bool safe;
        // What the condition must hold afterwards. Doubling lengthens the text, so a caller has to
        // embed the changed string, not the one it started with.
        std::string result;
    };
    const Case cases[] = {
        {"a = 'x\\y'", true, true, "a = 'x\\\\y'"},
        {"a = 'x\\y'", false, true, "a = 'x\\y'"},
        // MySQL reads \' as a quote inside the literal, so the literal ends
        // at the next quote and what a scan without escapes takes for its
        // inside is SQL.
        {"a = 'x\\'' ; DROP TABLE t; -- '", false, false, ""},
        // A backslash before a quote reads two ways, by the server's SQL
        // mode: refused.
        {"a = 'x\\'' OR b = 'y'", false, false, ""},
        {"a = \"x\\\"\"", false, false, ""},
        // Doubled first, the backslash is a plain character and the literal
        // ends where it appears to.
        {"a = 'x\\' OR 'y' = 'y'", true, true, "a = 'x\\\\' OR 'y' = 'y'"},
        {"a = 1 # comment", false, false, ""},
        {"a = '#'", false, true, "a = '#'"},
    };
    for (const auto& c : cases) {
        std::string cond = c.condition;
        EXPECT_EQ(IsSafeSQLCondition(cond, mysql, c.doubleBackslash), c.safe) << c.condition;
        EXPECT_EQ(cond, c.result) << c.condition;
    }
    // Other dialects never double.
    std::string cond = "a = 'x\\y'";
    // Asking for doubling has no effect unless the dialect's details say that backslashes escape.
    EXPECT_TRUE(IsSafeSQLCondition(cond, DBDetailsOf(dbtSQLite), true));
    EXPECT_EQ(cond, "a = 'x\\y'");
}

TEST(GetColumnFieldTypeTest, FindsTheTypeWordOfTheColumn) {
    // The column XU_ID contains the name U_ID, and U_Count follows a line feed rather than a
    // blank. The lengths in tinyint(1) and decimal(10,2) must be cut off before the type word is
    // compared.
    const std::string sql =
        "CREATE TABLE Users (U_ID integer, U_Name varchar(255),\n"
        "U_Count INT NOT NULL, U_Big bigint, U_Small SMALLINT, U_Tiny tinyint(1),\n"
        "U_Decimal decimal(10,2), XU_ID text, U_Note text)";
    struct Case {
        const char* column;
        TDBFieldType type;
        bool found;
    };
    // The empty name needs its own refusal: between a comma and the blank after it, an empty text
    // would satisfy the rule about neighbouring characters.
    const Case cases[] = {
        {"U_ID", ftNumber, true},  // not the XU_ID further on
        {"u_name", ftString, true},
        {"U_Count", ftNumber, true},  // after a line feed; words after
                                      // the type
        {"U_Big", ftNumber, true},
        {"U_Small", ftNumber, true},
        {"U_Tiny", ftNumber, true},
        {"U_Decimal", ftString, true},
        {"U_Note", ftString, true},
        {"U_Other", ftUnknown, false},
        {"", ftUnknown, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so the function has to write it in both
        // outcomes.
        bool found = !c.found;
        EXPECT_EQ(GetColumnFieldType(c.column, sql, found), c.type) << c.column;
        EXPECT_EQ(found, c.found) << c.column;
    }
    bool found = false;
    // The id inside xid is passed over because an x stands before it; the later column matches
    // despite its case, and its type is cut at the closing parenthesis.
    EXPECT_EQ(GetColumnFieldType("ID", "create table t (xid integer, id int)", found), ftNumber);
    EXPECT_EQ(GetColumnFieldType("a", "create table t (a integer)", found), ftNumber);
}

// Only the dialect field counts: "a;;;;;3" gives dbtDefault although its driver is SQLite. Of two
// parts separated by '|' the first decides, so the second string gives 2 and not 5, and blanks
// around the number are allowed.
TEST(ConnectionStringTextTest, DialectOfAConnectionString) {
    struct Case {
        const char* connection;
        TDBType type;
    };
    const Case cases[] = {
        {"mail;admin;;localhost:3307;3;2", dbtMySQL},
        {"MAILDSN;sa;;;2;1|BACKUPDSN;sa;;;5", dbtMSSQL},
        {"a;;;;;3", dbtDefault},
        {"a;;;;x;3", dbtDefault},
        {"", dbtDefault},
        {"a;;;; 7 ;3", dbtSQLite},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetConnectionDBType(c.connection), c.type) << c.connection;
}

// The second case gives its items in the other order and in mixed case; %20 becomes a blank, and
// the port stays part of the host. A missing host leaves its field empty, so the dialect and
// driver keep their positions.
TEST(ConnectionStringTextTest, DataSourceTextsBecomeConnectionStrings) {
    struct Case {
        const char* dsn;
        const char* user;
        const char* password;
        const char* connection;
    };
    const Case cases[] = {
        {"mysql:host=db;dbname=mail", "u", "", "mail;u;;db;3;2"},
        {"MySQL:DBName=mail%20box;HOST=db:3307", "u", "p", "mail box;u;p;db:3307;3;2"},
        {"mysql:dbname=mail", "", "", "mail;;;;3;2"},
        {"sqlite:/var/a.db", "", "", "/var/a.db;;;;7;3"},
        {"odbc:MAILDSN", "sa", "pw", "MAILDSN;sa;pw;;2;1"},
        {"plainfile.db", "", "", "plainfile.db;;;;7;3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertDSNToConnectionString(c.dsn, c.user, c.password), c.connection) << c.dsn;
}

TEST(ConnectionStringTextTest, TrimListSemicolons) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Semicolons between entries stay, even doubled ones, and a text of nothing but semicolons
    // must end up empty.
    const Case cases[] = {{";;a;b;", "a;b"}, {"a", "a"}, {";;;", ""}, {"", ""}, {"a;;b", "a;;b"}};
    for (const auto& c : cases) {
        std::string s = c.in;
        TrimListSemicolons(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

}  // namespace
}  // namespace corvane
