/*
 * Reads table names out of the CREATE TABLE statements and looks each one up in the groupware
 * database by running a select on it. Missing tables can be made from the same statements,
 * together with their indexes. The check keeps its last text in one process-wide record behind a
 * mutex: an empty text ends the looking until the record is reset, while any other text makes the
 * next call look again.
 */
#include "groupware/database/GWSchema.h"

#include <exception>
#include <mutex>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The name after "CREATE TABLE" (and an optional "IF NOT EXISTS").
std::string CreatedTable(std::string_view statement) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : statement) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            // A bracket ends the name even without a blank before it, and six words are enough for
            // the longest form: CREATE TABLE IF NOT EXISTS Name.
            if (c == '(' || words.size() >= 6) break;
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(word);
    if (words.size() < 3 || !SameText(words[0], "create") || !SameText(words[1], "table"))
        return {};
    std::size_t at = 2;
    if (words.size() >= 6 && SameText(words[2], "if") && SameText(words[3], "not") &&
        SameText(words[4], "exists"))
        at = 5;
    return at < words.size() ? words[at] : std::string();
}

// The table a CREATEINDEX statement is on: the word after " ON ".
std::string IndexedTable(std::string_view statement) {
    const std::string lower = LowerCase(statement);
    const std::size_t on = lower.find(" on ");
    if (on == std::string::npos) return {};
    std::string rest = Trim(std::string_view(statement).substr(on + 4));
    const std::size_t end = rest.find_first_of(" \t\r\n(");
    return rest.substr(0, end);
}

// Table names go into SQL text without quotes, so only ASCII letters, digits and underscores pass;
// an empty or quoted name fails.
bool IsPlainName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

std::string Expanded(const std::string& statement) {
    return statement.find("%%") != std::string::npos ? ExpandTextVariable(statement) : statement;
}

}  // namespace

std::vector<std::string> GWSchemaTables() {
    std::vector<std::string> names;
    for (const std::string& statement : GWStatementList(kGWCreateTable)) {
        const std::string name = CreatedTable(TrimView(statement));
        if (IsPlainName(name)) names.push_back(name);
    }
    return names;
}

bool GWTableExists(std::string_view table) {
    if (!IsPlainName(table)) return false;
    TDBQuery* q = GetDefaultGWQuery();
    if (!q) return false;
    bool exists = false;
    {
        TDBAccessGuard gate;
        try {
            q->SQL().SetText("SELECT 1 FROM " + std::string(table) + " WHERE 1 = 0");
            q->Execute(true);
            // Reached only when the select ran; a standard exception leaves the answer at false.
            exists = true;
        } catch (const std::exception&) {
        }
    }
    ReleaseGWQuery(q);
    return exists;
}

std::vector<std::string> MissingGWTables() {
    std::vector<std::string> missing;
    // A database that cannot be reached says nothing about its tables.
    TDBQuery* q = GetDefaultGWQuery();
    if (!q) return missing;
    ReleaseGWQuery(q);
    for (const std::string& table : GWSchemaTables())
        if (!GWTableExists(table)) missing.push_back(table);
    return missing;
}

bool MakeMissingGWTables(std::vector<std::string>& made) {
    made.clear();
    const std::vector<std::string> creates = GWStatementList(kGWCreateTable);
    if (creates.empty()) return false;
    const std::vector<std::string> indexes = GWStatementList(kGWCreateIndex);
    bool ok = true;
    for (const std::string& statement : creates) {
        const std::string table = CreatedTable(TrimView(statement));
        // A statement whose table name is not a plain one is run and not skipped, as its table
        // cannot be looked up.
        if (IsPlainName(table) && GWTableExists(table)) continue;
        if (!GWExecSQL(Expanded(statement))) {
            ok = false;
            continue;
        }
        // The table counts as made even when one of its indexes fails below; that failure shows in
        // the return value alone.
        made.push_back(table);
        // Only a table made just now gets its indexes. GWExecSQL stands left of ok, so the
        // remaining indexes still run after one has failed.
        for (const std::string& index : indexes)
            if (SameText(IndexedTable(index), table)) ok = GWExecSQL(Expanded(index)) && ok;
    }
    return ok;
}

std::string MissingGWTablesText(const std::vector<std::string>& missing) {
    if (missing.empty()) return {};
    std::string names;
    for (const std::string& table : missing) names += (names.empty() ? "" : ", ") + table;
    return "the groupware database has no table " + names +
           ": make the tables with \"mailadm create tables 2 <connection>\"";
}

namespace {

struct TTablesCheck {
    std::mutex Lock;
    bool Checked = false;
    std::string Known;  // the text of the last check
};

TTablesCheck& TablesCheck() {
    // Allocated once and not destroyed, so the record stays usable while static objects are torn
    // down at exit.
    static TTablesCheck* check = new TTablesCheck();
    return *check;
}

}  // namespace

std::string CheckGWTables() {
    TTablesCheck& c = TablesCheck();
    {
        std::lock_guard<std::mutex> guard(c.Lock);
        if (c.Checked && c.Known.empty()) return {};
    }
    // The lock is not held while the database is asked, so a slow lookup does not block other
    // callers; several threads may look at the same time.
    const std::string text = MissingGWTablesText(MissingGWTables());
    std::lock_guard<std::mutex> guard(c.Lock);
    // An unchanged text is not logged again, so repeated calls do not fill the log.
    if (text != c.Known && !text.empty())
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", "GroupWare Server " + text, 1);
    c.Checked = true;
    c.Known = text;
    return text;
}

void ForgetGWTablesCheck() {
    TTablesCheck& c = TablesCheck();
    std::lock_guard<std::mutex> guard(c.Lock);
    c.Checked = false;
    // With the text gone, the same missing tables are logged once more at the next check.
    c.Known.clear();
}

}  // namespace corvane
