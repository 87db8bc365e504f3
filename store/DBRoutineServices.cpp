/*
 * Runs the SQL jobs that stand beside the account rows: connection tests, log rows, one-off
 * statements and mailing lists whose members come from a table. A statement job acquires a private
 * or pooled query, sets its SQL text, executes or opens it and turns errors into false. List jobs
 * first get their statement from GetListStatement. Outside values travel as marked pieces to
 * BindSQLPieces, which makes them parameters; log rows quote their texts instead.
 */
#include "store/DBRoutineServices.h"

#include <exception>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/ServerPaths.h"
#include "db/DBInterface.h"
#include "db/DBLibLog.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// Value cut to the width of Logs.Column (characters of UTF-8 text).
std::string FitLogColumn(std::string_view column, std::string_view value) {
    const std::string_view trimmed = TrimView(value);
    const std::int32_t width = SQLColumnWidth("Logs", column);
    if (width < 0 || SQLTextLength(trimmed) <= width) return std::string(trimmed);
    // This byte cut stands when the text counts one character per byte. With multi-byte characters
    // it could end inside one, so the loop below replaces it.
    std::string cut(trimmed.substr(0, static_cast<std::size_t>(width)));
    if (SQLTextLength(trimmed) != static_cast<std::int32_t>(trimmed.size())) {
        // Valid UTF-8: keep Width characters.
        std::size_t bytes = 0;
        // Each turn takes a lead byte and then its continuation bytes (10xxxxxx). With a width of
        // 3, "Köln" gives K, the two bytes of ö and l: 4 bytes, 3 characters.
        for (std::int32_t chars = 0; bytes < trimmed.size() && chars < width; ++chars) {
            ++bytes;
            while (bytes < trimmed.size() &&
                   (static_cast<unsigned char>(trimmed[bytes]) & 0xC0) == 0x80)
                ++bytes;
        }
        cut = std::string(trimmed.substr(0, bytes));
    }
    return cut;
}

std::string SQLOnOneLine(std::string_view sql) {
    return StrReplace(Trim(sql), "\r\n", " ", ReplaceAll);
}

// The pieces of a list statement: the configured text with Value at each
// "%s".
std::vector<TSQLPiece> ListStatementPieces(std::string_view sql, std::string_view value) {
    // n placeholders give 2n + 1 pieces, text and value by turns. "a = '%s'" becomes the text "a =
    // '", the value and the text "'"; the quotes stay in the configured text, which tells
    // BindSQLPieces that the value lies inside a literal.
    std::vector<TSQLPiece> pieces;
    std::size_t start = 0;
    for (std::size_t p = sql.find("%s"); p != std::string_view::npos; p = sql.find("%s", start)) {
        pieces.push_back({std::string(sql.substr(start, p - start)), false});
        pieces.push_back({std::string(value), true});
        // The search goes on behind the placeholder in the configured text, so a "%s" inside the
        // value is never taken for another one.
        start = p + 2;
    }
    pieces.push_back({std::string(sql.substr(start)), false});
    return pieces;
}

}  // namespace

bool DBTestConnection(std::string_view connectionString) {
    TDBQuery* query = AcquireDBQuery(true, connectionString, dbqkAccount);
    bool connected = false;
    try {
        connected = query && query->Connection() && query->Connection()->Connected();
    } catch (...) {
    }
    // The query is a bare pointer here, so the release stands after the catch, where the normal
    // and the throwing path both reach it.
    ReleaseDBQuery(query);
    return connected;
}

void DBGetLastError(std::string& text) {
    text = DBGetLastError().substr(0, 255);
}

void DBSetInstallPath(std::string_view path) {
    try {
        TGlobalLockGuard guard(tlStandard);
        DBSetInstallFolder(path);
    } catch (...) {
    }
}

std::string LogTypeWord(TLogType kind) {
    switch (kind) {
        case ltSMTP:
            return "SMTP";
        case ltPOP3:
            return "POP3";
        case ltIMAP:
            return "IMAP";
        case ltControl:
            return "CONTROL";
        case ltIM:
            return "IM";
        case ltCalendar:
            return "GW";
        case ltFTP:
            return "FTP";
        default:
            return "ERROR";
    }
}

bool DBWriteLogRow(std::string_view connectionString, TLogType kind, std::uint8_t level,
                   std::string_view serverID, std::string_view who, std::string_view threadID,
                   std::string_view timeString, std::string_view value) {
    TPooledDBQuery query(AcquireDBQuery(false, connectionString, dbqkLog));
    if (!query) return false;
    try {
        const TDBQuery& q = *query;
        std::string sql =
            "INSERT INTO Logs (L_Type, L_Level, L_ServerID, L_Who, L_ThreadID, L_TimeString, "
            "L_Value) VALUES (";
        sql += QuoteSQLString(q, LogTypeWord(kind)) + "," + IntToStr(level) + ",";
        // Each text is cut first and quoted second. The other way round, the cut could take off
        // the closing quote or half of a doubled one.
        sql += QuoteSQLString(q, FitLogColumn("L_ServerID", serverID)) + ",";
        sql += QuoteSQLString(q, FitLogColumn("L_Who", who)) + ",";
        sql += QuoteSQLString(q, FitLogColumn("L_ThreadID", threadID)) + ",";
        sql += QuoteSQLString(q, FitLogColumn("L_TimeString", timeString)) + ",";
        sql += QuoteSQLString(q, FitLogColumn("L_Value", value)) + ")";
        query->SQL().Clear();
        query->SQL().Add(sql);
        query->Execute(false);
        return true;
    } catch (...) {
        // A refused log row is dropped without a log line of its own.
    }
    return false;
}

std::string GetListStatement(std::string_view source, bool first) {
    std::string text(source);
    // A dot only makes the source a candidate for a file name. SQL such as "SELECT m.a FROM m" has
    // one too, so the text is kept unless a file exists at that path.
    if (source.find('.') != std::string_view::npos) {
        const std::string file = JoinPathIfRelative(InstallFolder(), source);
        if (PathExists(file)) text = LoadFileToString(file);
    }
    // Leaves one separator to search for. It reaches bars inside the statements as well: "a | b"
    // becomes "a ; b".
    for (char& c : text)
        if (c == '|') c = ';';
    std::size_t split = text.find("\r\n;\r\n");
    std::size_t secondStart = std::string::npos;
    if (split != std::string::npos) {
        secondStart = split + 4;
    } else {
        // Tried only without a separator line. The search runs on an upper-case copy, so "delete
        // from" matches too; the position found is used in text, which needs both to have the same
        // length.
        split = UpperCase(text).find("\nDELETE FROM ");
        secondStart = split;
    }
    if (split == std::string::npos) return first ? text : std::string();
    return first ? Trim(text.substr(0, split + 1)) : Trim(text.substr(secondStart));
}

bool DBWriteQueryFile(std::string_view connectionString, std::string_view source,
                      std::string_view fileName, std::string_view fieldNames) {
    const std::string sql = GetListStatement(source, true);
    std::vector<std::string> names;
    // Only an empty field ends this loop, so "city;;zip" gives just city.
    for (std::int32_t i = 0;; ++i) {
        std::string name = GetField(fieldNames, i, ';');
        if (name.empty()) break;
        names.push_back(std::move(name));
    }
    TPooledDBQuery query(AcquireDBQuery(true, connectionString, dbqkAccount));
    if (!query) return false;
    try {
        query->SQL().Clear();
        query->SQL().Add(SQLOnOneLine(sql));
        query->Open();
        std::string content;
        while (!query->GetEOF()) {
            TFields& fields = query->Fields();
            std::string line = fields.Count() > 0 ? fields[0].AsString() : std::string();
            line += ';';
            if (fields.Count() > 1) {
                const std::int32_t n = StrToNum(Trim(fields[1].AsString()), false);
                if (n > 0) line += IntToStr(n);
            }
            if (!names.empty()) {
                line += ";&";
                for (const std::string& name : names) {
                    if (TField* f = fields.FindField(name))
                        line += name + "=" + URLEncode(f->AsString()) + "&";
                }
            }
            content += line;
            content += "\r\n";
            query->Next();
        }
        query->Close();
        // The rows were gathered in memory, so the file is touched only after the whole result was
        // read. A query that fails midway leaves the former member file in place.
        if (!ReplaceFileAtomic(fileName, content)) {
            WriteDBLibLine("Cannot write the member file " + std::string(fileName));
            return false;
        }
        return true;
    } catch (...) {
        LogHandledDBError();
    }
    return false;
}

bool DBExecListStatement(std::string_view connectionString, std::string_view source,
                         std::string_view value) {
    const std::string sql = GetListStatement(source, false);
    // A statement without a placeholder would hit the same rows whatever the member: "DELETE FROM
    // m" would empty the table. It is refused before a connection is taken.
    if (sql.empty() || sql.find("%s") == std::string::npos) return false;
    TPooledDBQuery query(AcquireDBQuery(true, connectionString, dbqkAccount));
    if (!query) return false;
    try {
        // Binding waits for the query, as the connection's details decide how backslashes inside
        // literals are read.
        const TBoundSQL bound =
            BindSQLPieces(ListStatementPieces(sql, value), query->Connection()->Details());
        query->SQL().Clear();
        query->SQL().Add(SQLOnOneLine(bound.SQL));
        query->Execute(false, bound.Params);
        query->Close();
        // True means that the statement ran, not that it matched a member.
        return true;
    } catch (...) {
        LogHandledDBError();
    }
    return false;
}

bool DBExecOnConnection(std::string_view connectionString, std::string_view sql, bool openResult) {
    TPooledDBQuery query(AcquireDBQuery(false, connectionString, dbqkAccount));
    if (!query) return false;
    try {
        query->SQL().Clear();
        query->SQL().Add(std::string(sql));
        if (!openResult) {
            query->Execute(false);
            return true;
        }
        query->Open();
        // False also stands for a result without rows; the caller cannot tell that from an error.
        return !query->GetEOF();
    } catch (...) {
        LogHandledDBError();
    }
    return false;
}

}  // namespace corvane

namespace corvane {

namespace {

// Ch of a backslash escape as the dialect reads it; '\%' and '\_' keep
// their backslash (they are LIKE patterns), NUL is dropped.
std::string UnescapeBackslash(char ch) {
    switch (ch) {
        case '0':
            return std::string();
        case 'b':
            return "\b";
        case 'n':
            return "\n";
        case 'r':
            return "\r";
        case 't':
            return "\t";
        case 'Z':
            return "\x1A";
        case '%':
        case '_':
            return std::string(1, '\\') + ch;
        default:
            return std::string(1, ch);
    }
}

std::string WithoutNul(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != '\0') clean += c;
    return clean;
}

}  // namespace

TBoundSQL BindSQLPieces(const std::vector<TSQLPiece>& pieces, const TDBDetails& details) {
    // Adjacent configured pieces are one text, so a doubled quote that
    // spans two of them reads as one.
    std::vector<TSQLPiece> merged;
    for (const TSQLPiece& piece : pieces) {
        if (!piece.IsValue && !merged.empty() && !merged.back().IsValue)
            merged.back().Text += piece.Text;
        else
            merged.push_back(piece);
    }
    TBoundSQL out;
    // This state lives across pieces: a literal can open in one text, take in values and close in
    // a later text. Until it closes, written holds the opening quote but no closing one.
    bool inString = false;
    bool hasValue = false;
    std::string written;  // the open quoted string as written, values escaped
    std::string value;    // the open quoted string's text
    for (const TSQLPiece& piece : merged) {
        if (piece.IsValue) {
            const std::string clean = WithoutNul(piece.Text);
            if (inString) {
                // Both forms grow side by side, because it is not known yet whether the literal
                // will be closed: value is what gets bound then, written is the fallback for one
                // left open.
                written += EscapeSQLString(clean, details);
                value += clean;
                hasValue = true;
            } else {
                out.SQL += '?';
                out.Params.emplace_back(clean);
            }
            continue;
        }
        const std::string_view sql = piece.Text;
        for (std::size_t i = 0; i < sql.size(); ++i) {
            const char c = sql[i];
            if (!inString) {
                if (c == '\'') {
                    inString = true;
                    hasValue = false;
                    written.assign(1, c);
                    value.clear();
                } else {
                    out.SQL += c;
                }
                continue;
            }
            // Must come before the quote tests: in a dialect with backslash escapes, \' is part of
            // the literal and would otherwise end it.
            if (details.BackslashEscapes && c == '\\' && i + 1 < sql.size()) {
                written += c;
                written += sql[i + 1];
                value += UnescapeBackslash(sql[++i]);
                continue;
            }
            // The test looks ahead within one piece only, which is why adjacent texts had to be
            // merged first.
            if (c == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
                written += "''";
                value += '\'';
                ++i;
                continue;
            }
            if (c == '\'') {
                inString = false;
                // The whole literal, quotes included, gives way to one '?': the text '%< with the
                // value v and the text >%' becomes ? bound to %<v>%.
                if (hasValue) {
                    out.SQL += '?';
                    out.Params.emplace_back(std::move(value));
                    value.clear();
                } else {
                    out.SQL += written;
                    out.SQL += c;
                }
                continue;
            }
            written += c;
            value += c;
        }
    }
    // For "a = 'x" and the value o'k this gives a = 'xo''k with no parameter; no closing quote is
    // added.
    if (inString) out.SQL += written;
    return out;
}

bool DBExecPiecesOnConnection(std::string_view connectionString,
                              const std::vector<TSQLPiece>& pieces, bool openResult) {
    TPooledDBQuery query(AcquireDBQuery(false, connectionString, dbqkAccount));
    if (!query) return false;
    try {
        // Needs the query first, for its connection's details. An error in this block ends in a
        // bare false, without the LogHandledDBError call that DBExecOnConnection makes.
        const TBoundSQL bound = BindSQLPieces(pieces, query->Connection()->Details());
        query->SQL().Clear();
        query->SQL().Add(bound.SQL);
        if (!openResult) {
            query->Execute(false, bound.Params);
            return true;
        }
        query->Open(bound.Params);
        return !query->GetEOF();
    } catch (...) {
    }
    return false;
}

}  // namespace corvane
