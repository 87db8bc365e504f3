/*
 * Keeps the Senders and IPs tables of the challenge-response store: a function builds a TStatement
 * and runs it through WithQuery on a pooled query. Text values from callers are bound as
 * parameters, and column names in a listing filter are replaced by the table's own spelling.
 * Sender addresses are lower-cased and cut to their last 127 bytes on writing and on lookup alike,
 * so both meet the same rows. A true result from a write means that the statement ran, not that a
 * row matched. The hooks at the end connect account and domain changes to these functions.
 */
#include "store/SenderTables.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLText.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "store/DomainRename.h"

namespace corvane {
namespace {

// Equals the width of SndEmail and ipAddress, VARCHAR(127), the two columns whose values go
// through LastKeyChars.
constexpr std::size_t kKeyLength = 127;

// A statement with '?' for each value and the values in their order.
struct TStatement {
    // Each '?' in here needs its entry in Params at the same position, so a '?' is added by Value
    // and not through Text.
    std::string SQL;
    TDBParams Params;
    // The offsets in SQL of the '?' of values compared with a column.
    std::vector<std::size_t> Matches;

    TStatement& Text(std::string_view text) {
        SQL += text;
        return *this;
    }
    // A value stored into a column, as QuoteSQLString would write it, bound
    // instead of quoted.
    TStatement& Value(std::string_view value) {
        // Trims the ends, drops NUL bytes and keeps its own copy. A view of a temporary, as in
        // LastKeyChars(LowerCase(x)), may therefore be passed: the temporary lives until the end
        // of the full expression.
        const std::string_view trimmed = TrimView(value);
        std::string clean;
        clean.reserve(trimmed.size());
        for (char c : trimmed)
            if (c != '\0') clean += c;
        SQL += '?';
        Params.emplace_back(std::move(clean));
        return *this;
    }
    // A value compared with a column: bound as Value, its placeholder
    // written for the dialect when the statement runs (BoundTextOperand).
    TStatement& Match(std::string_view value) {
        // Taken before Value appends, so it is the index of the '?' itself: after "SndFolder = "
        // the offset is 12.
        Matches.push_back(SQL.size());
        return Value(value);
    }
    TStatement& Number(std::int64_t value) {
        // An integer's digits need no quoting, so they go straight into the text and take no entry
        // in Params.
        SQL += std::to_string(value);
        return *this;
    }
    // Appends the text, values and compared values of Other.
    TStatement& Append(const TStatement& other) {
        // The offsets are shifted before SQL grows, as they count from its current end. With 20
        // characters here and a match at 11 in other, the new offset is 31.
        for (std::size_t at : other.Matches) Matches.push_back(SQL.size() + at);
        SQL += other.SQL;
        Params.insert(Params.end(), other.Params.begin(), other.Params.end());
        return *this;
    }
    // The SQL text for Dialect.
    std::string TextFor(TDBType dialect) const {
        const std::string_view operand = BoundTextOperand(dialect);
        if (Matches.empty() || operand == "?") return SQL;
        std::string text;
        std::size_t from = 0;
        // Matches is in ascending order because SQL grows only at its end, so one pass is enough.
        // In "A = ? OR B = ?" the offsets are 4 and 13: characters 0 to 3 are copied, the operand
        // replaces the '?', and copying goes on from 5. A '?' written by Value alone is not in
        // Matches and stays as it is.
        for (std::size_t at : Matches) {
            text.append(SQL, from, at - from);
            text += operand;
            from = at + 1;
        }
        text.append(SQL, from, std::string::npos);
        return text;
    }
};

// The last 127 characters of S.
std::string_view LastKeyChars(std::string_view s) {
    // Cutting from the left keeps the domain end of a long address: 130 characters lose their
    // first 3. The result is a view into s and is valid only as long as s is.
    return s.size() > kKeyLength ? s.substr(s.size() - kKeyLength) : s;
}

// The domain of an owner: the owner itself when it holds no '@'.
std::string OwnerDomain(std::string_view owner) {
    return owner.find('@') == std::string_view::npos ? std::string(owner) : GetAddressDomain(owner);
}

// Seconds after midnight of Time, truncated.
std::int32_t SecondsOfDay(TDateTime time) {
    // A TDateTime holds whole days before the point and the time of day after it, so 0.75 gives
    // 64800. For a negative date modf returns a negative fraction, which fabs turns into a time of
    // day.
    double whole = 0;
    const double frac = std::modf(time, &whole);
    return static_cast<std::int32_t>(std::trunc(std::fabs(frac) * 86400.0));
}

// The dialect of Q's connection; dbtDefault without one.
TDBType DialectOf(const TDBQuery& q) {
    return q.Connection() ? q.Connection()->Syntax() : dbtDefault;
}

// The text is made only here because the dialect belongs to the connection, which is known once a
// query has been had; that is why TStatement keeps offsets and not a finished text. Open is true
// for a SELECT and false for the other statements.
void RunOn(TDBQuery& q, const TStatement& st, bool open) {
    q.Close();
    q.SQL().Clear();
    q.SQL().Add(st.TextFor(DialectOf(q)));
    q.Execute(open, st.Params);
}

// A null e stands for something thrown that is not a std::exception and so has no text to log.
void LogFailure(const std::exception* e) {
    LogDBError(e ? e->what() : "Unknown error");
}

// Runs Fn(query) on a pooled sender query of Connection: NoQuery when no
// query can be had, Fn's result otherwise, and Failure (logged) when Fn
// raises.
template <class R, class Fn>
R WithQuery(std::string_view connection, R noQuery, R failure, Fn&& fn) {
    // The query is held for the length of this call, so fn must not keep the reference it gets.
    // Callers pass different noQuery and failure values where an unreachable database must be told
    // from a failed statement, as DBFindSender does with -1 and 0.
    TPooledDBQuery query(AcquireDBQuery(false, connection, dbqkSender));
    if (!query) return noQuery;
    try {
        return fn(*query);
    } catch (const std::exception& e) {
        LogFailure(&e);
    } catch (...) {
        LogFailure(nullptr);
    }
    return failure;
}

// Runs one statement without result; true when it ran.
bool ExecStatement(std::string_view connection, const TStatement& st) {
    return WithQuery(connection, false, false, [&](TDBQuery& q) {
        RunOn(q, st, false);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Listing

struct TListTable {
    const char* Name;
    const char* CountColumn;
    // Starts with a space and ends in "FROM ", because ListRows puts it between the row limit and
    // Name without adding spaces.
    const char* SelectColumns;
    // Compared with the owner argument of ListRows when that is not empty.
    const char* OwnerColumn;
    // The names a filter may use. The list refers to an array that lives as long as the table it
    // initialises, which is the whole program for a table at namespace scope.
    std::initializer_list<const char*> Columns;
    bool CleanText;  // cut back to whole UTF-8 sequences, CR and LF removed
};

// The select list fixes the order of the values in each line of output, so a change there changes
// what callers read. SndIP and SndWord can be used to filter and sort although they are not
// selected.
const TListTable kSendersList{
    "Senders",
    "SndEmail",
    " SndEmail, SndCreatedOn, SndFolder, SndAuthorized, SndOwner, SndCreatedAt, SndDomain, "
    "SndSubject FROM ",
    "SndOwner",
    {"SndEmail", "SndAuthorized", "SndCreatedOn", "SndCreatedAt", "SndFolder", "SndOwner",
     "SndDomain", "SndSubject", "SndIP", "SndWord"},
    true};

// ipEmail plays the owner's part for this table. With CleanText false the values are written out
// as they were read.
const TListTable kIPsList{
    "IPs",
    "ipEmail",
    " ipAddress, ipEmail, ipAuthorized, ipCreationDate, ipCreationTime FROM ",
    "ipEmail",
    {"ipAddress", "ipEmail", "ipAuthorized", "ipCreationDate", "ipCreationTime"},
    false};

// The table's spelling of column Name (ASCII case ignored); '' when Name is
// not one of its columns.
std::string KnownColumn(const TListTable& table, std::string_view name) {
    // Column names cannot be bound as parameters, so the table's own spelling is returned and the
    // caller's text stays out of the SQL: " sndip " gives "SndIP".
    const std::string lower = LowerCase(TrimView(name));
    for (const char* column : table.Columns)
        if (LowerCase(column) == lower) return column;
    return std::string();
}

// The parts of a listing filter.
struct TListFilter {
    std::string Order;
    bool Count = false;
    // Tests of the form name=value joined by '&', with the values still URL-encoded.
    std::string Pairs;
};

// Splits "order|count|pairs". Without a bar the text is the ordering alone. With one bar the rows
// are counted, whatever follows it. With two, the middle part must be exactly "1" to count, so
// "ORDER BY SndEmail|0|SndWord=x" lists rows with one test. Further bars stay part of the pairs.
TListFilter ParseListFilter(std::string_view filter) {
    TListFilter parsed;
    const std::size_t bar = filter.find('|');
    if (bar == std::string_view::npos) {
        parsed.Order = std::string(filter);
        return parsed;
    }
    parsed.Order = std::string(filter.substr(0, bar));
    const std::string_view rest = filter.substr(bar + 1);
    const std::size_t second = rest.find('|');
    if (second == std::string_view::npos) {
        parsed.Count = true;
        return parsed;
    }
    parsed.Count = rest.substr(0, second) == "1";
    parsed.Pairs = std::string(rest.substr(second + 1));
    return parsed;
}

// The ordering of Text as "ORDER BY col [ASC|DESC], ..." over the table's
// columns; '' for an empty text and for any other text.
std::string OrderClause(const TListTable& table, std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is emptied before the next word is
        // gathered.
        word.clear();
    };
    // A comma becomes a word of its own, so "a,b" and "a , b" are read alike.
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ') {
            flush();
        } else if (c == ',') {
            flush();
            words.emplace_back(",");
        } else {
            word += c;
        }
    }
    flush();
    if (words.size() < 3 || UpperCase(words[0]) != "ORDER" || UpperCase(words[1]) != "BY")
        return std::string();
    std::string clause = "ORDER BY ";
    std::size_t i = 2;
    // Each round takes a column, an optional direction, and then the end or a comma: "order by
    // sndip desc,SndEmail" gives "ORDER BY SndIP DESC, SndEmail". Text that does not fit drops the
    // whole clause and not just a part of it.
    while (true) {
        // Reached after a trailing comma, when no column follows.
        if (i >= words.size()) return std::string();
        const std::string column = KnownColumn(table, words[i]);
        if (column.empty()) return std::string();
        clause += column;
        ++i;
        if (i < words.size()) {
            const std::string direction = UpperCase(words[i]);
            if (direction == "ASC" || direction == "DESC") {
                clause += ' ' + direction;
                ++i;
            }
        }
        if (i == words.size()) return clause;
        if (words[i] != ",") return std::string();
        clause += ", ";
        ++i;
    }
}

// Adds the " name= ?" tests of Pairs joined by " AND " to Condition; false
// when a name is not a column of the table.
bool AddPairConditions(const TListTable& table, std::string_view pairs, TStatement& condition) {
    std::size_t from = 0;
    bool first = true;
    // An empty text makes one round: its single empty piece has no '=' and is skipped, so the
    // condition stays empty and the result is true. The last piece sets from to size + 1, which
    // ends the loop.
    while (from <= pairs.size()) {
        std::size_t amp = pairs.find('&', from);
        if (amp == std::string_view::npos) amp = pairs.size();
        const std::string_view pair = pairs.substr(from, amp - from);
        from = amp + 1;
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string column = KnownColumn(table, pair.substr(0, eq));
        // An unknown name refuses the whole filter; leaving the test out would list more rows than
        // were asked for.
        if (column.empty()) return false;
        if (!first) condition.Text(" AND ");
        first = false;
        // The first '=' ends the name, and decoding comes after the split, so an encoded '&' or
        // '=' stays in the value: "sndword=a%26b" gives " SndWord= ?" bound to "a&b".
        condition.Text(" " + column + "= ").Match(URLDecode(pair.substr(eq + 1)));
    }
    return true;
}

// Strips every CR and LF of S.
void StripLineBreaks(std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    s.swap(out);
}

// Builds one SELECT and writes each row as its values, each followed by ';', and a closing CR LF.
// Buffer is replaced only when at least one row was kept; on false it still has its old content.
bool ListRows(const TListTable& table, std::string_view connection, std::string_view owner,
              std::string_view filter, std::string& buffer, std::int32_t count,
              std::int32_t start) {
    if (count < 1) count = 1000;
    if (start < 0) start = 0;
    // Wide enough for the last start with any count.
    const std::int64_t end = start >= 1 ? std::int64_t{start} + count : count;
    const TListFilter parsed = ParseListFilter(filter);
    TStatement condition;
    // Checked before a query is taken, so a wrong column name needs no connection. A wrong
    // ordering is only dropped later, and the rows still come.
    if (!AddPairConditions(table, parsed.Pairs, condition)) return false;

    return WithQuery(connection, false, false, [&](TDBQuery& q) {
        const TDBType dialect = DialectOf(q);
        std::string top;
        std::string limit;
        // Whether the database itself leaves out the rows before Start.
        bool pagedByDatabase = true;
        // With start 20 and count 10, end is 30: this branch gives "LIMIT 20,10", the next "FIRST
        // 10 SKIP 20", and the last "TOP 30", where the read loop passes over the first 20 rows.
        if (dialect == dbtMySQL || dialect == dbtSQLite) {
            limit = "LIMIT " + std::to_string(start) + "," + std::to_string(end - start);
        } else if (dialect == dbtFireBird || dialect == dbtInterBase) {
            // FIRST and SKIP take 32-bit numbers: Start + Count may not fit.
            top = "FIRST " + std::to_string(count);
            if (start >= 1) top += " SKIP " + std::to_string(start);
        } else {
            // Oracle has no TOP, so its text carries no limit and the read loop stops by itself
            // after count rows.
            if (dialect != dbtOracle) top = "TOP " + std::to_string(end);
            pagedByDatabase = false;
        }

        TStatement st;
        if (parsed.Count)
            st.Text(std::string("SELECT Count(") + table.CountColumn + ") As SingleValue FROM " +
                    table.Name);
        else
            st.Text("SELECT " + top + table.SelectColumns + table.Name);
        if (!owner.empty())
            st.Text(std::string(" WHERE ") + table.OwnerColumn + " = ").Match(owner);
        // The condition already begins with a space, so none is written after WHERE or AND.
        if (!condition.SQL.empty()) st.Text(owner.empty() ? " WHERE" : " AND").Append(condition);
        // A count is a single row. A limit with a start of 1 or more would leave that row out, so
        // a count gets neither ordering nor limit.
        if (!parsed.Count) {
            const std::string order = OrderClause(table, parsed.Order);
            if (!order.empty()) st.Text(" " + order);
            if (!limit.empty()) st.Text(" " + limit);
        }
        RunOn(q, st, true);

        // Without paging by the database the rows come from the first on.
        std::int32_t skip = (!pagedByDatabase && !parsed.Count) ? start : 0;
        // Count() returns its one row even when nothing matches, so a count gives "0;" and true
        // where a listing gives false.
        const std::int32_t keep = parsed.Count ? 1 : count;
        std::string text;
        std::int32_t kept = 0;
        for (; !q.Eof() && kept < keep; q.Next()) {
            if (skip > 0) {
                --skip;
                continue;
            }
            TFields& fields = q.Fields();
            for (std::int32_t i = 0; i < fields.Count(); ++i) {
                std::string value = fields[i].AsString();
                if (table.CleanText) {
                    // Drops a character cut in half at the end of the value. A CR or LF left
                    // inside would look like the end of a row in the buffer.
                    TrimPartialUTF8InPlace(value);
                    StripLineBreaks(value);
                }
                text += value;
                text += ';';
            }
            text += "\r\n";
            ++kept;
        }
        q.Close();
        if (kept == 0) return false;
        buffer = std::move(text);
        return true;
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Senders

std::int32_t DBFindSender(std::string_view connection, std::string_view sender,
                          std::string_view owner, std::int32_t separateUsers,
                          std::string& authorized, std::string& folder, std::string* foundOwner) {
    // The same form that DBAddSender stores. The cut takes the front, so the domain at the end is
    // still there for the second test, which lets an entry for a whole domain answer for an
    // address in it.
    const std::string key(LastKeyChars(LowerCase(sender)));
    const std::string lowOwner = LowerCase(owner);
    const std::string ownerDomain = OwnerDomain(lowOwner);
    TStatement st;
    st.Text("SELECT SndAuthorized, SndFolder, SndOwner FROM Senders WHERE (SndEmail = ")
        .Match(key)
        .Text(" Or SndEmail = ")
        .Match(GetAddressDomain(key))
        .Text(")");
    // Below 1 the owner plays no part. From 1 on, a row counts when it belongs to this owner, to
    // the owner's domain or to "*"; with 2, rows of other owners in that domain count as well.
    if (separateUsers >= 1) {
        st.Text(" AND (")
            .Text("SndOwner = ")
            .Match(lowOwner)
            .Text(" Or SndOwner = ")
            .Match(ownerDomain)
            .Text(" Or SndOwner = ")
            .Match("*");
        if (separateUsers == 2) st.Text(" Or SndDomain = ").Match(ownerDomain);
        st.Text(")");
    }
    std::int32_t result = -1;
    // Gives -1 when no query could be had, 0 for no row or a logged failure, and 1 for a row. The
    // output strings are written only when there is a row.
    return WithQuery(connection, -1, 0, [&](TDBQuery& q) {
        result = 0;
        RunOn(q, st, true);
        if (!q.Eof()) {
            authorized = q.Fields()[0].AsString();
            folder = q.Fields()[1].AsString();
            if (foundOwner) *foundOwner = q.Fields()[2].AsString();
            result = 1;
        }
        q.Close();
        return result;
    });
}

bool DBAddSender(std::string_view connection, const TSenderRow& row) {
    if (row.Email.empty() || row.Owner.empty()) return false;
    const std::string owner = LowerCase(row.Owner);
    // The column holds text: a subject that is not UTF-8 (an unencoded
    // 8-bit header) is read as ISO-8859-1, which every byte is, so that no
    // database refuses the row.
    std::string subject = IsWellFormedUtf8(row.Subject) ? row.Subject : Latin1ToUtf8(row.Subject);
    // The cut follows the conversion, which can lengthen the text: 127 bytes of 0xE9 become 254,
    // are cut to 127, and lose the half character at the end in the trim below, which leaves 126.
    subject.resize(std::min<std::size_t>(subject.size(), 127));
    // ListRows separates values with ';', so one inside a subject would shift the fields after it.
    for (char& c : subject)
        if (c == ';') c = ' ';
    TrimPartialUTF8InPlace(subject);
    // Read once, so that the stored day and seconds belong to the same moment even around
    // midnight.
    const TDateTime now = Now();
    // The calls that follow keep to the order of the column list, so a new column needs its value
    // at the same position.
    TStatement st;
    st.Text(
          "INSERT INTO Senders (SndEmail, SndAuthorized, SndCreatedOn, SndCreatedAt, SndFolder, "
          "SndOwner, SndDomain, SndIP, SndWord, SndSubject) VALUES (")
        .Value(LastKeyChars(LowerCase(row.Email)))
        .Text(",")
        .Value(row.Authorized)
        .Text(",")
        .Number(DateToJulianDay(now))
        .Text(",")
        .Number(SecondsOfDay(now))
        .Text(",")
        .Value(row.Folder)
        .Text(",")
        .Value(owner)
        .Text(",")
        .Value(LowerCase(OwnerDomain(owner)))
        .Text(",")
        .Value(row.IP)
        .Text(",")
        .Value(row.Word)
        .Text(",")
        .Value(subject)
        .Text(")");
    return ExecStatement(connection, st);
}

bool DBAuthorizeSender(std::string_view connection, std::string_view email, std::string_view owner,
                       std::string_view authorized, std::int32_t separateUsers) {
    // The new state is stored and so goes through Value, while the tests in the WHERE part go
    // through Match for the dialect's operand. With separateUsers below 1 the change reaches this
    // sender's rows under every owner.
    TStatement st;
    st.Text("UPDATE Senders SET SndAuthorized = ")
        .Value(authorized)
        .Text(" Where SndEmail = ")
        .Match(LastKeyChars(LowerCase(email)));
    if (separateUsers >= 1) st.Text(" AND SndOwner = ").Match(LowerCase(owner));
    return ExecStatement(connection, st);
}

std::vector<TExpiredSender> DBGetExpiredSenders(std::string_view connection, TDateTime date) {
    TStatement st;
    // The day is included: a row made on the day of date counts as expired. A NULL in
    // SndAuthorized does not satisfy <> in SQL, so such a row is not returned.
    st.Text("SELECT SndFolder, SndOwner FROM Senders WHERE SndAuthorized <> ")
        .Match("1")
        .Text(" And SndCreatedOn <= ")
        .Number(DateToJulianDay(date));
    std::vector<TExpiredSender> rows;
    // An empty list stands for no rows, no query and a failure alike; rows read before a failure
    // are not handed out.
    return WithQuery(connection, std::vector<TExpiredSender>(), std::vector<TExpiredSender>(),
                     [&](TDBQuery& q) {
                         RunOn(q, st, true);
                         for (; !q.Eof(); q.Next())
                             rows.push_back({q.Fields()[0].AsString(), q.Fields()[1].AsString()});
                         q.Close();
                         return std::move(rows);
                     });
}

bool DBDeleteSendersByFolder(std::string_view connection, std::string_view folder) {
    TStatement st;
    // The folder is compared without lower-casing, since DBAddSender stores it in the case it was
    // given.
    st.Text("DELETE FROM Senders Where SndFolder = ").Match(folder);
    return ExecStatement(connection, st);
}

bool DBGetSendersByFolder(std::string_view connection, std::string_view folder,
                          std::string& authorized, std::string& owner) {
    TStatement st;
    // The fields come as owner, then authorized, the reverse of the output parameters; the indexes
    // below follow the SELECT.
    st.Text("SELECT SndOwner, SndAuthorized FROM Senders WHERE SndFolder = ").Match(folder);
    return WithQuery(connection, false, false, [&](TDBQuery& q) {
        RunOn(q, st, true);
        const bool found = !q.Eof();
        if (found) {
            owner = q.Fields()[0].AsString();
            authorized = q.Fields()[1].AsString();
        }
        q.Close();
        return found;
    });
}

bool DBDeleteSender(std::string_view connection, std::string_view owner, std::string_view email) {
    TStatement st;
    st.Text("DELETE FROM Senders Where ");
    // In SQL a comparison with = is never true for NULL, so rows without an owner need their own
    // test.
    if (owner.empty())
        st.Text("SndOwner Is NULL");
    else
        st.Text("SndOwner = ").Match(LowerCase(owner));
    st.Text(" AND SndEmail = ").Match(LastKeyChars(LowerCase(email)));
    return ExecStatement(connection, st);
}

bool DBReassignSenderOwner(std::string_view connection, std::string_view oldOwner,
                           std::string_view newOwner, bool remove) {
    if (oldOwner.empty()) return false;
    TStatement st;
    // With remove set, newOwner is not used. Owner names are lower-cased in both branches, which
    // matches what DBAddSender stores.
    if (remove)
        st.Text("DELETE FROM Senders Where SndOwner = ").Match(LowerCase(oldOwner));
    else
        st.Text("UPDATE Senders SET SndOwner = ")
            .Value(LowerCase(newOwner))
            .Text(" Where SndOwner = ")
            .Match(LowerCase(oldOwner));
    return ExecStatement(connection, st);
}

bool DBDeleteSendersByDomain(std::string_view connection, std::string_view domain) {
    if (domain.empty()) return false;
    TStatement st;
    // SndDomain holds the domain of the row's owner, as DBAddSender fills it, so this removes the
    // entries kept for users of the domain and not those about senders from it.
    st.Text("DELETE FROM Senders Where SndDOmain = ").Match(LowerCase(domain));
    return ExecStatement(connection, st);
}

bool DBListSenders(std::string_view connection, std::string_view owner, std::string_view filter,
                   std::string& buffer, std::int32_t count, std::int32_t start) {
    // An empty owner adds no owner test and lists the rows of all owners.
    return ListRows(kSendersList, connection, LowerCase(owner), filter, buffer, count, start);
}

// ---------------------------------------------------------------------------
// IPs

bool DBDeleteExpiredIPs(std::string_view connection, std::string_view authorized,
                        std::int32_t days) {
    TStatement st;
    // Works in whole days: with days 30, a row from 30 days ago stays and one from 31 days ago
    // goes.
    st.Text("DELETE FROM IPs Where ipAuthorized = ")
        .Match(authorized)
        .Text(" AND ipCreationDate < ")
        .Number(DateToJulianDay(Date() - days));
    return ExecStatement(connection, st);
}

std::int32_t DBGetIPRecord(std::string_view connection, std::string_view address,
                           std::string_view email, std::string& authorized, TDateTime& time) {
    TStatement st;
    // The address is cut as in DBSetIPRecord, so a long one still finds its row; the email is
    // compared as it was given.
    st.Text("SELECT ipAuthorized, ipCreationDate, ipCreationTime FROM IPs WHERE ipAddress = ")
        .Match(LastKeyChars(address))
        .Text(" AND ipEmail = ")
        .Match(email);
    std::int32_t result = -1;
    // The result codes are those of DBFindSender: -1 without a query, 0 for no row or a failure, 1
    // for a row.
    return WithQuery(connection, -1, 0, [&](TDBQuery& q) {
        result = 0;
        RunOn(q, st, true);
        if (!q.Eof()) {
            authorized = q.Fields()[0].AsString();
            // Puts together what DBSetIPRecord stores apart: 21600 seconds add 0.25 to the day.
            // The divisor is a double because integer division would give 0 for every time below
            // 86400.
            time = JulianDayToDate(q.Fields()[1].AsInteger()) + q.Fields()[2].AsInteger() / 86400.0;
            result = 1;
        }
        q.Close();
        return result;
    });
}

bool DBSetIPRecord(std::string_view connection, std::string_view address, std::string_view email,
                   std::string_view authorized, TDateTime time, bool update, bool remove) {
    const std::string_view key = LastKeyChars(address);
    const std::int32_t day = DateToJulianDay(time);
    const std::int32_t seconds = SecondsOfDay(time);
    TStatement st;
    // Remove wins over update, and with neither a row is inserted. Nothing here looks for an
    // existing row: an update that matches none still gives true, and an insert does not replace a
    // row already there. The caller has to know which case applies, for instance from
    // DBGetIPRecord.
    if (remove)
        st.Text("DELETE FROM IPs WHERE (ipAddress = ")
            .Match(key)
            .Text(") And (ipEmail = ")
            .Match(email)
            .Text(")");
    else if (update)
        st.Text("UPDATE IPs SET ipAuthorized = ")
            .Value(authorized)
            .Text(", ipCreationDate = ")
            .Number(day)
            .Text(", ipCreationTime = ")
            .Number(seconds)
            .Text(" Where ipAddress = ")
            .Match(key)
            .Text(" AND ipEmail = ")
            .Match(email);
    else
        st.Text(
              "INSERT INTO IPs (ipAddress, ipEmail, ipAuthorized, ipCreationDate, "
              "ipCreationTime) VALUES (")
            .Value(key)
            .Text(",")
            .Value(email)
            .Text(",")
            .Value(authorized)
            .Text(",")
            .Number(day)
            .Text(",")
            .Number(seconds)
            .Text(")");
    return ExecStatement(connection, st);
}

bool DBListIPs(std::string_view connection, std::string_view email, std::string_view filter,
               std::string& buffer, std::int32_t count, std::int32_t start) {
    // The email takes the place of the owner in ListRows; an empty one lists the rows of all
    // emails.
    return ListRows(kIPsList, connection, LowerCase(email), filter, buffer, count, start);
}

void DBFreeResultBuffer(std::string& buffer) {
    // Swapping with a fresh string gives the memory back, whereas clear() may keep the capacity.
    std::string().swap(buffer);
}

// ---------------------------------------------------------------------------
// The stores' hooks

TSenderConnectionHook& SenderConnectionHook() {
    // Made on the first call, so it can be used during static initialisation too, and the one
    // object is shared by all callers.
    static TSenderConnectionHook hook;
    return hook;
}

std::string SenderDatabaseConnection() {
    std::string connection = SenderConnectionHook().CallOr(std::string());
    // An empty answer from the hook gives way to the built-in connection.
    if (connection.empty()) connection = std::string(kSenderDatabaseConnection);
    return connection;
}

namespace {

// Whether the sender store is in use and reachable.
bool SenderStoreReady() {
    // The setting is tested first, so the database is not loaded while the feature is switched
    // off.
    return MailServer().C_AS_General_Enable && EnsureDatabaseLoaded(false);
}

}  // namespace

void InstallSenderStoreHooks() {
    AccountStoreServices().ChangeSenderDBOwner.Set(
        [](std::string_view oldOwner, std::string_view newOwner, std::int32_t) {
            // Tested before the guard is taken. The guard then lasts until the lambda returns and
            // so covers the whole database call.
            if (!SenderStoreReady()) return;
            TDBAccessGuard gate;
            // An empty new owner sets the remove flag, so the old owner's rows are deleted and not
            // given an empty name.
            DBRoutines().DBReassignSenderOwner(SenderDatabaseConnection(), oldOwner, newOwner,
                                               newOwner.empty());
        });
    TDomainStorageServices& storage = DomainStorageServices();
    storage.RenameSenderDomain.Set(
        [](std::string_view connection, std::string_view oldName, std::string_view newName) {
            // Reports success, so a sender store that is off or cannot be loaded does not make the
            // rename fail for the caller.
            if (!SenderStoreReady()) return true;
            TDBAccessGuard gate;
            // Uses the connection handed in by the caller, unlike the other two hooks, which ask
            // SenderDatabaseConnection.
            return DBRoutines().DBRenameSenderDomain(connection, oldName, newName);
        });
    storage.DeleteSenderDomain.Set([](std::string_view name) {
        if (!SenderStoreReady()) return;
        TDBAccessGuard gate;
        DBRoutines().DBDeleteSendersByDomain(SenderDatabaseConnection(), name);
    });
}

void RemoveSenderStoreHooks() {
    // Takes back the three hooks that InstallSenderStoreHooks sets; the hook that supplies the
    // connection is left alone.
    AccountStoreServices().ChangeSenderDBOwner.Reset();
    DomainStorageServices().RenameSenderDomain.Reset();
    DomainStorageServices().DeleteSenderDomain.Reset();
}

}  // namespace corvane
