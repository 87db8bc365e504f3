// The groupware data export and import calls: exportgroup, importgroup,
// exportdata, importdata and deletegroupobjects.
#include "groupware/calls/GWDataExport.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "crypto/hash/StringDigests.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWLogin.h"
#include "groupware/store/GWStoreLookups.h"
#include "net/xml/XMLText.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/StringUnit.h"
#include "store/GroupLists.h"

namespace corvane {

// Each entry pairs a table name, which is also its element name in the document, with the name of
// the statement that selects a group's rows. Export writes the elements in this order and import
// queues them in this order, whatever order the document has. kImportKeys is matched to this list
// by index, so an entry added or moved here needs the same change there.
const TGWExportTable kGWExportTables[12] = {
    {"Folders", "EXPORTFOLDERS"},
    {"FolderRights", "EXPORTFOLDERRIGHTS"},
    {"Event", "EXPORTEVENTS"},
    {"EventReminder", "EXPORTREMINDERS"},
    {"EventContact", "EXPORTCONTACTS"},
    {"EventRecurrence", "EXPORTRECURRENCES"},
    {"EventException", "EXPORTEXCEPTIONS"},
    {"ContactItem", "EXPORTCONTACTITEMS"},
    {"ContactLocation", "EXPORTCONTACTLOCATIONS"},
    {"ContactPhone", "EXPORTCONTACTPHONES"},
    {"ItemAttr", "EXPORTITEMATTR"},
    {"ItemAttrData", "EXPORTITEMATTRDATA"},
};

namespace {

// AppendEmptyOrText writes this mark and ElementTexts compares it exactly, so changing it would
// make documents exported earlier decode wrongly.
constexpr std::string_view kURLEncoding = "url";

// How an import recognises a row that is there already: its key column,
// a second column for tables whose rows share a key, and the group column
// that limits the test to the target group; and the column that ties a
// row to its group, set on every row.
struct TImportKey {
    std::string_view Key;
    std::string_view Second;
    // Where this is set, a row with an empty key value is still imported; where it is empty, such
    // a row is skipped.
    std::string_view Group;
    std::string_view GroupColumn;
};
// Entry i belongs to kGWExportTables[i]. The two folder tables limit the test to the group because
// their folder keys are not in kRecordColumns and are imported unchanged, so several groups can
// hold the same key. The other keys are rewritten with the group ID mixed in and need no such
// limit.
constexpr TImportKey kImportKeys[12] = {
    {"FDR_ID", "", "FDRGRP_ID", "FDRGRP_ID"},
    {"FRTFDR_ID", "FrtEmail", "FRTGRP_ID", "FRTGRP_ID"},
    {"EVN_ID", "", "", "EVNGRP_ID"},
    {"RMN_ID", "", "", ""},
    {"CNT_ID", "", "", ""},
    {"RCR_ID", "", "", ""},
    {"EXP_ID", "", "", ""},
    {"ITM_ID", "", "", "ITMGRP_ID"},
    {"LCT_ID", "", "", ""},
    {"PHN_ID", "", "", ""},
    {"ATR_ID", "", "", ""},
    {"DATATR_ID", "DataChunk", "", ""},
};

// Record ids and the columns that refer to them: every one gets the
// target group's key.
constexpr std::string_view kRecordColumns[] = {
    "EVN_ID",    "EVNRCR_ID", "RMN_ID",    "RMNEVN_ID", "CNT_ID",    "CNTEVN_ID",
    "RCR_ID",    "EXP_ID",    "EXPRCR_ID", "ExpEvnID",  "ITM_ID",    "LCT_ID",
    "LCTITM_ID", "PHN_ID",    "PHNLCT_ID", "ATR_ID",    "ATRITM_ID", "DATATR_ID"};
// The columns that name a group, and those that name an owner.
constexpr std::string_view kGroupColumns[] = {"GRP_ID", "FDRGRP_ID", "FRTGRP_ID", "EVNGRP_ID",
                                              "ITMGRP_ID"};
// Group and owner columns are overwritten even when the document's value is empty, while an empty
// value in a record column stays empty.
constexpr std::string_view kOwnerColumns[] = {"GRPOWN_ID", "EVNOWN_ID", "ITMOWN_ID"};

template <std::size_t N>
bool IsOneOf(std::string_view name, const std::string_view (&list)[N]) {
    for (std::string_view item : list)
        if (SameText(item, name)) return true;
    return false;
}

// Whether an XML 1.0 document can carry Value as escaped text.
bool IsXMLText(std::string_view value) {
    // XML 1.0 forbids these control characters even as character references, so escaping cannot
    // carry them and the value has to be URL-encoded.
    for (unsigned char c : value)
        if (c < 32 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF are no XML characters either.
    if (value.find("\xEF\xBF\xBE") != std::string_view::npos ||
        value.find("\xEF\xBF\xBF") != std::string_view::npos)
        return false;
    return IsWellFormedUtf8(value);
}

// An empty value becomes a self-closing element rather than nothing. ElementTexts reads it back as
// one empty text, so the values after it still line up with their columns.
void AppendEmptyOrText(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    if (value.empty()) {
        out += "/>";
        return;
    }
    if (IsXMLText(value)) {
        out += '>';
        out += XMLEncode(value, xetXML);
    } else {
        out += " Encoding=\"";
        out += kURLEncoding;
        out += "\">";
        AppendURLEncoded(out, value);
    }
    out += "</";
    out += name;
    out += '>';
}

// Appends the element of one table with the rows its statement selects
// for the group; false when they could not be read.
bool AppendTableElement(std::string& out, const TGWExportTable& table, std::string_view groupID) {
    const std::string sql = FormatGWStatement(table.Statement, {EscapeGWText(groupID)});
    // Nothing has been appended at this point, so a missing statement or query leaves the output
    // as it was.
    if (sql.empty()) return false;
    TDBQuery* query = GetDefaultGWQuery();
    if (!query) return false;
    bool ok = true;
    bool rows = false;
    {
        // The gate is held from the execution to the last row, because the rows are read from the
        // live query. The block ends before the query is released.
        TDBAccessGuard gate;
        try {
            query->SQL().SetText(sql);
            query->Execute(true);
            TFields& fields = query->Fields();
            const std::int32_t count = fields.Count();
            while (!query->GetEOF()) {
                // The column list is written with the first row only. A table without rows
                // therefore becomes a self-closing element, which the import accepts as having
                // nothing to queue.
                if (!rows) {
                    rows = true;
                    out += '<';
                    out += table.Name;
                    out += "><COLUMNS>";
                    for (std::int32_t i = 0; i < count; ++i)
                        AppendEmptyOrText(out, "COLUMNVALUE", fields[i].FieldName());
                    out += "</COLUMNS>";
                }
                out += "<FIELDS>";
                for (std::int32_t i = 0; i < count; ++i)
                    AppendEmptyOrText(out, "FIELDVALUE", fields[i].AsString());
                out += "</FIELDS>";
                query->Next();
            }
        } catch (const std::exception& e) {
            LogGWDBError(e.what());
            // What was appended before the error stays in the output; the false result makes the
            // export calls return an empty string instead of that text.
            ok = false;
        }
    }
    ReleaseGWQuery(query);
    if (rows) {
        out += "</";
        out += table.Name;
        out += '>';
    } else {
        out += '<';
        out += table.Name;
        out += "/>";
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Reading a document where it stands

// One element of a text: the start tag and the content (empty for a
// self-closing element), and the position behind it.
struct TElementSpan {
    // Both views point into the searched text, which must outlive the span. GWImportData also
    // relies on this to work out where a tag starts.
    std::string_view Tag;
    std::string_view Content;
    // An offset into the text given to NextElement, ready to be passed as the next start position.
    std::size_t End = 0;
};

// The next element named Name at or after Pos: "<" + Name followed by a
// blank, tab, CR, LF, "/" or ">", running to its first end tag. False
// when there is none or it is not closed.
bool NextElement(std::string_view text, std::string_view name, std::size_t pos,
                 TElementSpan& span) {
    while (pos < text.size()) {
        const std::size_t open = text.find('<', pos);
        if (open == std::string_view::npos || open + 1 + name.size() > text.size()) return false;
        // Moving just past this bracket first lets each mismatch below go on with the next one and
        // guarantees progress.
        pos = open + 1;
        if (text.compare(open + 1, name.size(), name) != 0) continue;
        const std::size_t after = open + 1 + name.size();
        if (after >= text.size()) return false;
        const char c = text[after];
        // The character after the name tells a whole name from a prefix. When Event is sought, the
        // tag EventReminder matches in its first five letters but goes on with R, so it is passed
        // over.
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>') continue;
        const std::size_t close = text.find('>', after);
        if (close == std::string_view::npos) return false;
        span.Tag = text.substr(open, close + 1 - open);
        if (text[close - 1] == '/') {
            span.Content = {};
            span.End = close + 1;
            return true;
        }
        const std::string endTag = "</" + std::string(name) + ">";
        // Nesting is not counted, so an element must not contain another of its own name. Escaped
        // or URL-encoded values hold no raw opening bracket and cannot be taken for an end tag.
        const std::size_t end = text.find(endTag, close + 1);
        if (end == std::string_view::npos) return false;
        span.Content = text.substr(close + 1, end - close - 1);
        span.End = end + endTag.size();
        return true;
    }
    return false;
}

// The decoded texts of every element Name in Text, in order.
std::vector<std::string> ElementTexts(std::string_view text, std::string_view name) {
    std::vector<std::string> out;
    TElementSpan span;
    for (std::size_t pos = 0; NextElement(text, name, pos, span); pos = span.End) {
        // Reverses the choice made by AppendEmptyOrText, element by element, so one row can mix
        // both encodings.
        if (GetTagAttribute(span.Tag, "Encoding", xetXML) == kURLEncoding)
            out.push_back(URLDecode(span.Content));
        else
            out.push_back(XMLDecode(span.Content, xetXML));
    }
    return out;
}

// The definition of Table among the groupware tables; '' when it has none.
std::string TableDefinition(std::string_view table) {
    for (const std::string& d : GWTableDefinitions()) {
        // The table's name is what stands between the word TABLE and the first opening
        // parenthesis; the 5 added below skips the letters of TABLE itself.
        const std::size_t at = d.find("TABLE");
        if (at == std::string::npos) continue;
        const std::size_t open = d.find('(', at);
        if (open != std::string::npos && SameText(Trim(d.substr(at + 5, open - at - 5)), table))
            return d;
    }
    return {};
}

// One column of a table element: its name and kind, or skipped (a column
// the target table does not have).
struct TImportColumn {
    std::string Name;
    TDBFieldType Kind = ftUnknown;
    // A skipped column keeps its place in the list, because value i of a row belongs to column i;
    // dropping it would shift the values after it.
    bool Skipped = true;
    enum { kPlain, kRecord, kGroup, kOwner } Role = kPlain;
};

// The rows of one table element waiting for their existence test, which
// runs for up to kExistenceBatch rows at once.
constexpr std::size_t kExistenceBatch = 200;

// The key values are those after the record ids were rewritten, since they are compared with what
// the database would hold.
struct TPendingRow {
    std::string Key;     // the key value
    std::string Second;  // the second key value, for tables whose rows share keys
    TDBParamList Values;
};

// What identifies a row: its key values, ASCII case ignored (as the
// engines that compare without case find them).
std::string RowIdentity(std::string_view key, std::string_view second) {
    // The separator keeps different pairs apart: without it the pairs "ab", "c" and "a", "bc"
    // would both give "abc".
    return LowerCase(key) + '\x1f' + LowerCase(second);
}

// Runs the existence test of Rows at once on Query and queues the insert
// of every row that is not there. Raises what the database raises.
void FlushPendingRows(TGWSessionObject& session, TDBQuery& query, std::string_view table,
                      const TImportKey& keys, const std::string& groupCondition,
                      std::vector<TPendingRow>& rows) {
    if (rows.empty()) return;
    std::string condition;
    for (const TPendingRow& r : rows) {
        // With a single key column the rows form one list, as in EVN_ID In ('a', 'b'). With two
        // columns both values must match in the same row, so each row gives its own parenthesised
        // pair, joined by Or.
        if (!condition.empty()) condition += keys.Second.empty() ? ", " : " Or ";
        if (keys.Second.empty()) {
            condition += "'" + EscapeGWText(r.Key) + "'";
        } else {
            condition += "(" + std::string(keys.Key) + "='" + EscapeGWText(r.Key) + "' And " +
                         std::string(keys.Second) + "='" + EscapeGWText(r.Second) + "')";
        }
    }
    // The parentheses around the Or chain matter: And binds tighter than Or, so without them the
    // group condition appended next would limit only the last pair.
    condition = keys.Second.empty() ? std::string(keys.Key) + " In (" + condition + ")"
                                    : "(" + condition + ")";
    condition += groupCondition;
    const std::string select = keys.Second.empty()
                                   ? std::string(keys.Key)
                                   : std::string(keys.Key) + ", " + std::string(keys.Second);
    const std::string sql = FormatGWStatement("VERIFYIMPORT", {select, table, condition});
    if (sql.empty()) throw Exception("no existence test for " + std::string(table));
    // The keys found are copied here so that the result can be closed and the gate released before
    // any insert is handed on.
    std::set<std::string> present;
    {
        TDBAccessGuard gate;
        query.SQL().SetText(sql);
        query.Execute(true);
        while (!query.GetEOF()) {
            TFields& fields = query.Fields();
            present.insert(RowIdentity(fields[0].AsString(),
                                       keys.Second.empty() ? std::string() : fields[1].AsString()));
            query.Next();
        }
        query.CloseQuietly();
    }
    // Rows already present are left as they are; an import adds rows and does not update them.
    for (const TPendingRow& r : rows) {
        if (present.count(RowIdentity(r.Key, r.Second))) continue;
        ExecOrQueueSQL(session,
                       "Insert Into " + std::string(table) + " " + BuildInsertValues(r.Values),
                       false);
    }
    // The caller goes on filling the same vector, so it has to be empty for the next batch.
    rows.clear();
}

// Queues the rows of one table element; false when a test could not run.
bool QueueTableRows(TGWSessionObject& session, std::string_view element, std::string_view table,
                    const TImportKey& keys, const TGWImportTarget& target) {
    TElementSpan columnsSpan;
    // An element without a column list is what a table without rows exports to, so it counts as
    // success.
    if (!NextElement(element, "COLUMNS", 0, columnsSpan)) return true;
    const std::string definition = TableDefinition(table);
    std::vector<TImportColumn> columns;
    std::int32_t keyIndex = -1, secondIndex = -1;
    for (std::string& name : ElementTexts(columnsSpan.Content, "COLUMNVALUE")) {
        TImportColumn c;
        c.Name = Trim(name);
        bool found = false;
        // Without a definition for the table, found stays false, every column is skipped and the
        // function ends at the key test without queuing anything.
        if (!definition.empty()) c.Kind = GetColumnFieldType(c.Name, definition, found);
        // Only plain names reach the statement.
        c.Skipped = !found || c.Name.empty() ||
                    c.Name.find_first_not_of(
                        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                        "0123456789_") != std::string::npos;
        if (IsOneOf(c.Name, kRecordColumns))
            c.Role = TImportColumn::kRecord;
        else if (IsOneOf(c.Name, kGroupColumns))
            c.Role = TImportColumn::kGroup;
        else if (IsOneOf(c.Name, kOwnerColumns))
            c.Role = TImportColumn::kOwner;
        const auto index = static_cast<std::int32_t>(columns.size());
        if (!c.Skipped && keyIndex < 0 && SameText(c.Name, keys.Key)) keyIndex = index;
        if (!c.Skipped && secondIndex < 0 && !keys.Second.empty() && SameText(c.Name, keys.Second))
            secondIndex = index;
        columns.push_back(std::move(c));
    }
    // Without its key a row cannot be told from the rows there already.
    if (keyIndex < 0) return true;
    // Starts with And because it is appended to the finished key condition. It names the target
    // group, not the group the document came from.
    const std::string groupCondition =
        keys.Group.empty()
            ? std::string()
            : " And " + std::string(keys.Group) + " = '" + EscapeGWText(target.GroupID) + "'";

    TDBQuery* query = GetDefaultGWQuery();
    if (!query) return false;
    bool ok = true;
    std::vector<TPendingRow> batch;
    try {
        TElementSpan row;
        // The search starts behind the column list, and both positions are offsets into the same
        // element text.
        for (std::size_t pos = columnsSpan.End; NextElement(element, "FIELDS", pos, row);
             pos = row.End) {
            std::vector<std::string> values = ElementTexts(row.Content, "FIELDVALUE");
            // Surplus values are cut off so that columns[i] stays in range; a row with too few
            // values is imported with the columns it has.
            values.resize(std::min(values.size(), columns.size()));
            TDBParamList list;
            for (std::size_t i = 0; i < values.size(); ++i) {
                const TImportColumn& c = columns[i];
                if (c.Skipped) continue;
                std::string value = std::move(values[i]);
                // Group and owner values from the document are never used, so a document cannot
                // place rows in another group. Record ids and the references to them go through
                // the same mapping and still match each other afterwards.
                if (c.Role == TImportColumn::kGroup)
                    value = target.GroupID;
                else if (c.Role == TImportColumn::kOwner)
                    value = target.OwnerID;
                else if (c.Role == TImportColumn::kRecord && !value.empty())
                    value = ImportedRecordKey(target.GroupID, value);
                list.push_back(TDBParamEntry{c.Name, std::move(value), c.Kind});
            }
            if (list.empty()) continue;
            // A row without its group column would belong to no group.
            if (!keys.GroupColumn.empty() &&
                std::none_of(list.begin(), list.end(), [&](const TDBParamEntry& e) {
                    return SameText(e.Name, keys.GroupColumn);
                }))
                list.push_back(
                    TDBParamEntry{std::string(keys.GroupColumn), target.GroupID, ftString});
            // Looks the value up by name because the list leaves out skipped columns, so its
            // positions can differ: if column 0 is skipped, the value of column 1 is entry 0.
            // Names were copied from the columns, so an exact comparison is enough.
            const auto kept = [&](std::int32_t index) -> std::string {
                for (const TDBParamEntry& e : list)
                    if (e.Name == columns[static_cast<std::size_t>(index)].Name) return e.Value;
                return {};
            };
            TPendingRow pending;
            pending.Key = kept(keyIndex);
            // In a table tested by key alone, an empty key identifies no row. Tables with a group
            // condition go on, as their test is confined to the target group.
            if (pending.Key.empty() && keys.Group.empty()) continue;
            if (secondIndex >= 0) pending.Second = kept(secondIndex);
            pending.Values = std::move(list);
            batch.push_back(std::move(pending));
            // Limits the size of one test statement. With 450 rows, two tests of 200 run inside
            // the loop and the call after it handles the remaining 50.
            if (batch.size() >= kExistenceBatch)
                FlushPendingRows(session, *query, table, keys, groupCondition, batch);
        }
        FlushPendingRows(session, *query, table, keys, groupCondition, batch);
    } catch (const std::exception& e) {
        LogGWDBError(e.what());
        // Inserts from earlier batches may already be queued, so the callers answer a false result
        // by abandoning the transaction.
        ok = false;
    }
    ReleaseGWQuery(query);
    return ok;
}

// The group of Email and its owner, made (queued) when the address has
// none; Made remembers the groups made by this import.
bool AccountTarget(TGWSessionObject& session, std::string_view email, TGWImportTargets& made,
                   TGWImportTarget& target) {
    // The lower-case, trimmed form is the map key, so one address in different spellings leads to
    // one group.
    const std::string address = LowerCase(Trim(email));
    if (address.empty()) return false;
    // A group made earlier in this import may still be waiting in the queue where a lookup would
    // not find it. Without this map a second element for the same address could create a second
    // group.
    const auto it = made.find(address);
    if (it != made.end()) {
        target = it->second;
        return true;
    }
    target.GroupID = GetDefaultGroupID(address);
    if (!target.GroupID.empty()) {
        target.OwnerID = GetGroupOwnerID(target.GroupID);
        made[address] = target;
        return true;
    }
    // An address can have an owner but no default group, so an existing owner is reused and a new
    // one is made only when there is none.
    target.OwnerID = GetOwnerID(address, false);
    const std::string escaped = EscapeGWText(address);
    if (target.OwnerID.empty()) {
        target.OwnerID = NewUniqueID();
        const std::string owner = FormatGWStatement(
            "LOGINCREATEOWNER", {EscapeGWText(target.OwnerID), escaped, "8", "16"});
        if (owner.empty() || !ExecOrQueueSQL(session, owner, false)) return false;
    }
    target.GroupID = NewUniqueID();
    const std::string group = FormatGWStatement(
        "LOGINCREATEGROUP",
        {EscapeGWText(target.GroupID), EscapeGWText(target.OwnerID), escaped, escaped});
    if (group.empty() || !ExecOrQueueSQL(session, group, false)) return false;
    // Recorded only after the statements were accepted, so a failed attempt leaves no entry
    // pointing to a group that was not made.
    made[address] = target;
    return true;
}

// Queues the statements that follow an import of a group.
void QueueUpdateTables(TGWSessionObject& session) {
    const std::vector<std::string> statements = GWStatementList(kGWUpdateTable);
    if (!statements.empty()) RunStatementList(statements, &session.Transactions);
}

// Guards the export of several accounts as well as the imports, since neither is tied to a single
// group's owner right.
bool MayImport(const TGWSessionObject& session) {
    return session.SuperUser || session.Administrator;
}

// The index of entry ID of the call's session when the entry holds the
// owner right (and, for an import, the session may import); -1 otherwise,
// with LastError 6 or 2. LastError is 4 for the work that follows.
std::int32_t OwnedEntry(const TGWSessionCall& call, const std::string& id, bool import) {
    const std::int32_t index = call ? call.FindEntry(id) : -1;
    if (index < 0) return -1;
    call->LastError = 2;
    if (!call->GroupSessions[index].Rights.Has(grOwner) || (import && !MayImport(*call))) return -1;
    call->LastError = 4;
    return index;
}

}  // namespace

bool AppendGroupDocument(std::string& out, std::string_view groupID, std::string_view id) {
    out += "<Calendar";
    // GWImportData finds the account by this attribute and skips an element without it;
    // GWImportGroup ignores it, as its session entry sets the target.
    if (!id.empty()) {
        out += " ID=\"";
        out += XMLEncode(id, xetXML);
        out += '"';
    }
    out += '>';
    // A failed table does not stop the others and the element is still closed; only the result
    // tells that the document is incomplete.
    bool ok = true;
    for (const TGWExportTable& table : kGWExportTables)
        if (!AppendTableElement(out, table, groupID)) ok = false;
    out += "</Calendar>";
    return ok;
}

// The key depends only on the group and the old key. Importing the same document into the same
// group again therefore finds the rows already there, references such as EVNRCR_ID still meet
// their RCR_ID, and two groups importing one document get different keys.
std::string ImportedRecordKey(std::string_view groupID, std::string_view key) {
    std::string text(groupID);
    text += '\n';
    text += key;
    // Keeps the first 24 characters of the digest. Changing the length or the text hashed would
    // make a repeated import insert its rows again under new keys.
    return GetSHA256Digest(text, true).substr(0, 24);
}

bool QueueGroupDocument(TGWSessionObject& session, std::string_view xml, std::string_view groupID,
                        std::string_view ownerID, int& found) {
    found = 0;
    const TGWImportTarget target{std::string(groupID), std::string(ownerID)};
    for (std::size_t t = 0; t < std::size(kGWExportTables); ++t) {
        TElementSpan element;
        // Each search starts at the beginning, so element order does not matter, and only the
        // first element of each name is used.
        if (!NextElement(xml, kGWExportTables[t].Name, 0, element)) continue;
        // An empty table element counts too. GWImportGroup can thus accept the export of a group
        // without rows yet refuse a text that holds no known table.
        ++found;
        if (!QueueTableRows(session, element.Content, kGWExportTables[t].Name, kImportKeys[t],
                            target))
            return false;
    }
    return true;
}

bool ExportAccountGroup(TGWSessionObject& session, std::string_view email, std::string& out) {
    const std::string group = GetDefaultGroupID(email);
    // An address without a group is no failure: the output stays unchanged, which GWExportData
    // notices by comparing sizes.
    if (group.empty() || AppendGroupDocument(out, group, email)) return true;
    session.LastError = 4;
    return false;
}

bool ImportAccountGroup(TGWSessionObject& session, std::string_view email, std::string_view xml,
                        TGWImportTargets& made) {
    // Opened before the target is looked up, so that a new owner and group belong to the same
    // transaction as the rows.
    TGWTransaction tx(session);
    TGWImportTarget target;
    int found = 0;
    const bool queued = AccountTarget(session, email, made, target) &&
                        QueueGroupDocument(session, xml, target.GroupID, target.OwnerID, found);
    if (queued)
        QueueUpdateTables(session);
    else
        AbandonTransaction(session);
    // End stands first so that it runs even when queuing failed; the other way round, the short
    // circuit would skip it.
    return tx.End() && queued;
}

// ---------------------------------------------------------------------------
// The calls

std::string GWExportGroup(const std::string& arg1, const std::string& reserved) {
    try {
        TGWSessionCall call(arg1);
        const std::int32_t index = OwnedEntry(call, arg1, false);
        if (index < 0) return {};
        TGWSessionObject& s = *call;
        std::string out;
        // The second argument only becomes the ID attribute of the document; the group exported is
        // that of the session entry.
        if (!AppendGroupDocument(out, s.GroupSessions[index].GroupID, reserved)) return {};
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWImportGroup(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        const std::int32_t index = OwnedEntry(call, arg1, true);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        const TGroupSession& entry = s.GroupSessions[index];
        std::string owner = entry.GroupOwnerID;
        // The session entry may lack the owner's ID, which is needed for the owner columns of the
        // imported rows.
        if (owner.empty()) owner = GetGroupOwnerID(entry.GroupID);
        int found = 0;
        TGWTransaction tx(s);
        const bool queued = QueueGroupDocument(s, arg2, entry.GroupID, owner, found);
        if (queued) QueueUpdateTables(s);
        if (!queued) AbandonTransaction(s);
        // A document without any known table element fails here although nothing went wrong while
        // queuing.
        return tx.End() && queued && found > 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWExportData(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (!MayImport(s)) return {};
        s.LastError = 4;
        std::vector<std::string> lines;
        ScanMemberText(arg2, &lines, {}, false);
        std::string out = "<Users>";
        bool any = false;
        for (const std::string& line : lines) {
            // Only the part before the first semicolon is read as the address. Without a
            // semicolon, find returns npos and substr takes the whole line.
            const std::string address =
                LowerCase(ExtractAddress(Trim(line.substr(0, line.find(';'))), true));
            if (address.empty()) continue;
            const std::size_t before = out.size();
            // One account that cannot be read ends the whole export with an empty result, so a
            // partial list is not returned as complete.
            if (!ExportAccountGroup(s, address, out)) return {};
            any = any || out.size() != before;
        }
        if (!any) return "<Users/>";
        out += "</Users>";
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWImportData(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (!MayImport(s)) return false;
        s.LastError = 4;
        const std::string root = GetFirstTagName(arg2);
        // The root may have any element name, but a name starting with one of these marks belongs
        // to a declaration or comment and has no content to import.
        if (root.empty() || root[0] == '?' || root[0] == '!') return false;
        TElementSpan rootSpan;
        if (!NextElement(arg2, root, 0, rootSpan)) return false;
        TGWImportTargets made;
        // Spans all accounts, while ImportAccountGroup opens a further transaction on the same
        // session for each one. The loop stops at the first account that fails.
        TGWTransaction tx(s);
        bool queued = true;
        TElementSpan child;
        for (std::size_t pos = 0; queued && NextElement(rootSpan.Content, "Calendar", pos, child);
             pos = child.End) {
            const std::string email = GetTagAttribute(child.Tag, "ID", xetXML);
            // Without an ID there is no account to import into, so the element is passed over
            // without failing the call.
            if (Trim(email).empty()) continue;
            // The tag is a view into the root's content, so the pointer difference is its offset
            // there. With it the whole element, start tag included, is passed on.
            const auto start = static_cast<std::size_t>(child.Tag.data() - rootSpan.Content.data());
            queued = ImportAccountGroup(s, email, rootSpan.Content.substr(start, child.End - start),
                                        made);
        }
        if (!queued) AbandonTransaction(s);
        return tx.End() && queued;
    } catch (const std::exception&) {
        return false;
    }
}

bool GWDeleteGroupObjects(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        // Deleting needs the owner right on the group but not the import right, hence the false.
        const std::int32_t index = OwnedEntry(call, arg1, false);
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        TGWTransaction tx(s);
        const bool deleted = DeleteGroupData(s, s.GroupSessions[index].GroupID);
        // A deletion that fails partway is abandoned as a whole, and End still runs to close the
        // transaction.
        if (!deleted) AbandonTransaction(s);
        return tx.End() && deleted;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
