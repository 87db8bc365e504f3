/*
 * Translates between the texts of the groupware calls and SQL: result texts with a header line,
 * field lists of Name=value joined by &, query options, intervals and ids. Column names and types
 * are looked up in a dictionary taken from the CREATE TABLE statements, so SetGWTableDefinitions
 * has to run before those lookups; an empty dictionary finds nothing. The dictionary is replaced
 * as a whole under a lock, and readers keep the one they took. Ids come from blocks that processes
 * share out through a locked record file.
 */
#include "groupware/database/GWTextFormats.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/versit/VersitDates.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/OSLayer.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Definitions keeps the full statements for looking up column types; Columns keeps each column
// name once, whichever table it came from. A published dictionary is not changed any more.
struct TColumnDictionary {
    std::vector<std::string> Definitions;
    std::vector<std::string> Columns;
};

std::mutex& DictionaryLock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const TColumnDictionary>& DictionarySlot() {
    // The slot starts with an empty dictionary, so readers do not meet a null pointer; touch it
    // only under DictionaryLock.
    static auto* slot =
        new std::shared_ptr<const TColumnDictionary>(std::make_shared<const TColumnDictionary>());
    return *slot;
}

// Copies the shared pointer under the lock. The caller then reads without one, and its dictionary
// lives on even if SetGWTableDefinitions publishes another meanwhile.
std::shared_ptr<const TColumnDictionary> Dictionary() {
    std::lock_guard<std::mutex> g(DictionaryLock());
    return DictionarySlot();
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsPlainColumnName(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!IsNameChar(c)) return false;
    return true;
}

// The column names of one CREATE TABLE text: the first word of every item
// between the outer parentheses, table constraints left out.
void AddColumnsOf(std::string_view definition, std::vector<std::string>& columns) {
    const std::size_t open = definition.find('(');
    const std::size_t close = definition.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return;
    const std::string_view body = definition.substr(open + 1, close - open - 1);
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= body.size(); ++i) {
        // A comma is supplied after the last character so that the last item ends like the others.
        // Only commas at depth 0 split: "a INT, b DECIMAL(5,2), PRIMARY KEY (a)" gives three
        // items, of which a and b are added.
        const char c = i < body.size() ? body[i] : ',';
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c != ',' || depth != 0) continue;
        std::string_view item = TrimView(body.substr(start, i - start));
        start = i + 1;
        std::size_t end = 0;
        while (end < item.size() && !(static_cast<unsigned char>(item[end]) <= 32)) ++end;
        std::string word(item.substr(0, end));
        if (word.size() >= 2 && (word[0] == '"' || word[0] == '`' || word[0] == '['))
            word = word.substr(1, word.size() - 2);
        static const char* const kConstraints[] = {"primary",    "unique",  "key",  "index",
                                                   "constraint", "foreign", "check"};
        bool constraint = false;
        for (const char* k : kConstraints) constraint = constraint || SameText(word, k);
        // UNIQUE(a), written without a blank, does not equal a constraint word but fails as a
        // column name because of its brackets.
        if (constraint || !IsPlainColumnName(word)) continue;
        bool known = false;
        for (const std::string& c2 : columns) known = known || SameText(c2, word);
        if (!known) columns.push_back(word);
    }
}

// Returns the item at pos and moves pos behind its delimiter. After the last item pos is size + 1,
// which ends the callers' loops: "a&b" moves it from 0 to 2 to 4. An empty text, or a delimiter at
// the end, still gives an empty item. On entry pos must not exceed the size, or substr throws.
std::string ItemAt(std::string_view text, std::size_t& pos, char delim) {
    const std::size_t end = text.find(delim, pos);
    std::string item(
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    return item;
}

std::int32_t FractionMinutes(std::string_view fraction) {
    const double part = ParseDecimal("0." + std::string(fraction));
    return static_cast<std::int32_t>(std::lround(part * 1440.0));
}

// Julian day and minutes of one end of an interval range ("day.fraction").
void ReadRangeEnd(std::string_view text, std::int32_t& day, std::int32_t& minutes) {
    // Without a fraction minutes keeps its old value, so the caller presets what stands for no
    // time. A fraction of 5 means half a day, 720 minutes.
    const std::size_t dot = text.find('.');
    day = StrToNum(Trim(text.substr(0, dot)));
    if (dot != std::string_view::npos && dot + 1 < text.size())
        minutes = FractionMinutes(Trim(text.substr(dot + 1)));
}

}  // namespace

void ParseResultColumns(std::string_view text, THeaderIndexList& header) {
    header.clear();
    std::int32_t index = 0;
    for (std::string& name : ParseResultColumnNames(text))
        header.push_back(THeaderIndex{std::move(name), index++});
}

bool ReadResultHeader(std::string& text, THeaderIndexList& header) {
    // The names must be read before the header line is cut off, as fields are later found by their
    // position in it.
    ParseResultColumns(text, header);
    RemoveFirstLine(text, true);
    return !header.empty();
}

std::string GetResultField(std::string_view row, std::string_view columnName,
                           const THeaderIndexList& header) {
    for (const THeaderIndex& h : header)
        if (SameText(h.Name, columnName))
            return GetResultFieldAt(row, static_cast<std::size_t>(h.Index));
    return {};
}

bool IsEmptyResult(std::string_view text) {
    const std::size_t lf = text.find('\n');
    // True when the first line end is also the last character: a header without rows. A non-empty
    // text with no line end at all counts as not empty.
    return text.empty() || lf == text.size() - 1;
}

void SetGWTableDefinitions(std::vector<std::string> createTableStatements) {
    auto dictionary = std::make_shared<TColumnDictionary>();
    // The columns are read before the statements are moved away; the lock below covers only the
    // exchange.
    for (const std::string& d : createTableStatements) AddColumnsOf(d, dictionary->Columns);
    dictionary->Definitions = std::move(createTableStatements);
    std::lock_guard<std::mutex> g(DictionaryLock());
    DictionarySlot() = std::move(dictionary);
}

std::vector<std::string> GWTableDefinitions() {
    return Dictionary()->Definitions;
}

TDBFieldType GetColumnType(std::string_view name) {
    const auto dictionary = Dictionary();
    // The first table that has the column decides, so columns of the same name need the same type
    // in all tables.
    for (const std::string& d : dictionary->Definitions) {
        bool found = false;
        const TDBFieldType type = GetColumnFieldType(name, d, found);
        if (found) return type;
    }
    return ftUnknown;
}

std::vector<std::string> GWColumnNames() {
    return Dictionary()->Columns;
}

bool IsGWColumn(std::string_view name) {
    const auto dictionary = Dictionary();
    for (const std::string& c : dictionary->Columns)
        if (SameText(c, name)) return true;
    return false;
}

bool CheckGWCallerCondition(std::string& condition) {
    if (TrimView(condition).empty()) {
        condition.clear();
        return true;
    }
    const std::vector<std::string> columns = GWColumnNames();
    // Without a dictionary no column can be recognised, so a condition is refused; a blank one has
    // already passed above.
    if (columns.empty()) {
        condition.clear();
        return false;
    }
    return IsSafeSQLCondition(condition, GWDBDetails(), true, columns);
}

bool CheckGWOrderList(std::string& order) {
    std::size_t pos = 0;
    bool any = false;
    while (pos <= order.size()) {
        // An empty item is refused as well, so neither an empty list nor a comma at the end
        // passes. One bad item clears the whole order.
        const std::string item = Trim(ItemAt(order, pos, ','));
        const std::size_t blank = item.find(' ');
        const std::string column = item.substr(0, blank);
        const std::string direction =
            blank == std::string::npos ? std::string() : Trim(item.substr(blank + 1));
        const bool ok =
            IsPlainColumnName(column) && IsGWColumn(column) &&
            (direction.empty() || SameText(direction, "asc") || SameText(direction, "desc"));
        if (!ok) {
            order.clear();
            return false;
        }
        any = true;
    }
    if (!any) order.clear();
    return any;
}

void ParseFieldList(std::string_view text, TDBParamList& list, bool reset, bool allowUnderscore,
                    bool allAsString) {
    if (reset) list.clear();
    std::size_t pos = 0;
    while (pos <= text.size()) {
        // Pieces are split before values are decoded, so an encoded & or = inside a value does not
        // split it. A second plain = ends the value: "Name=a=b" gives a.
        const std::string piece = ItemAt(text, pos, '&');
        const std::size_t eq = piece.find('=');
        if (eq == std::string::npos) continue;
        std::string name = Trim(std::string_view(piece).substr(0, eq));
        const std::size_t eq2 = piece.find('=', eq + 1);
        const std::string_view raw = std::string_view(piece).substr(
            eq + 1, eq2 == std::string::npos ? std::string_view::npos : eq2 - eq - 1);
        if (name.empty()) continue;
        // Keys and stamps such as GRP_ID or those ending in _EditCounter have underscores; with
        // allowUnderscore false a list cannot set them.
        if (!allowUnderscore && name.find('_') != std::string::npos) continue;
        if (name.size() > 255) name.resize(255);
        if (!IsPlainColumnName(name)) continue;
        const TDBFieldType type = allAsString ? ftString : GetColumnType(name);
        if (type == ftUnknown) continue;
        std::string value = URLDecode(TrimView(raw), false);
        if (type == ftNumber) {
            std::int32_t n = 0;
            if (TryStrToNum(value, n) && n < 0) value = std::to_string(n);
        }
        list.push_back(TDBParamEntry{std::move(name), std::move(value), type});
    }
}

std::string RemoveFieldListItems(std::string_view text, std::string_view name, bool* removed) {
    if (removed) *removed = false;
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::string piece = ItemAt(text, pos, '&');
        const std::size_t eq = piece.find('=');
        // The name is decoded and trimmed for the comparison only; kept pieces go out unchanged,
        // each ended by &. Removing a from "a=1&b=2" gives "b=2&".
        if (eq != std::string::npos &&
            SameText(Trim(URLDecode(Trim(std::string_view(piece).substr(0, eq)), false)), name)) {
            if (removed) *removed = true;
            continue;
        }
        if (piece.empty()) continue;
        out += piece;
        out += '&';
    }
    return out;
}

std::string GetFieldListValue(const TDBParamList& list, std::string_view name) {
    for (const TDBParamEntry& e : list)
        if (SameText(e.Name, name)) return e.Value;
    return {};
}

std::string BuildUpdateSetList(const TDBParamList& list) {
    const TDBDetails details = GWDBDetails();
    std::string out;
    for (const TDBParamEntry& e : list) {
        if (!out.empty()) out += ',';
        out += e.Name + "=" + FormatSQLValue(e.Value, e.FieldType, details);
    }
    return out;
}

std::string BuildInsertValues(const TDBParamList& list) {
    const TDBDetails details = GWDBDetails();
    std::string names;
    std::string values;
    // Both lists grow in step, so that each value stands at the place of its name.
    for (const TDBParamEntry& e : list) {
        if (!names.empty()) {
            names += ',';
            values += ',';
        }
        names += e.Name;
        values += FormatSQLValue(e.Value, e.FieldType, details);
    }
    return "(" + names + ") VALUES (" + values + ")";
}

std::string BuildInsertOrUpdateSQL(std::string_view fields, std::string& keyValue,
                                   std::string_view table, std::string_view keyName,
                                   std::string_view extra, bool forceInsert,
                                   std::string_view suffix) {
    TDBParamList list;
    // The fields argument is read without underscore names, extra and the key with them. The later
    // calls pass reset as false and so add to the same list.
    ParseFieldList(fields, list, true, false, false);
    if (keyValue.empty() || forceInsert) {
        std::string own(extra);
        if (!keyName.empty()) {
            // keyValue is also an output: the caller gets the new id back through it.
            if (keyValue.empty()) keyValue = NewUniqueID();
            // The key is encoded because ParseFieldList decodes it again. With an empty extra the
            // list starts with &, and the empty piece before it is skipped.
            own.append("&").append(keyName).append("=").append(URLEncode(keyValue));
        }
        ParseFieldList(own, list, false, true, false);
        return "Insert Into " + std::string(table) + " " + BuildInsertValues(list);
    }
    ParseFieldList(extra, list, false, true, false);
    // An update without any known field has nothing to set and gives '', which the caller has to
    // expect.
    if (list.empty()) return {};
    return "Update " + std::string(table) + " Set " + BuildUpdateSetList(list) + " Where " +
           std::string(keyName) + " = '" + EscapeSQLString(keyValue, GWDBDetails()) + "'" +
           std::string(suffix);
}

std::string BuildRecordStamps(const TGWStampEntry& entry, std::string_view keyPrefix,
                              std::int64_t stamp, bool insert, std::string_view columnPrefix) {
    const std::string prefix(columnPrefix);
    const std::string when = std::to_string(stamp);
    std::string out;
    // The insert form is a field list, whose values are decoded and formatted later. The update
    // form is finished SQL, because raising the counter by 1 is an expression that a field list
    // would treat as a value; MergeUpdateSet can insert it.
    if (insert) {
        out = std::string(keyPrefix) + "GRP_ID=" + entry.GroupID + "&" + std::string(keyPrefix) +
              "OWN_ID=" + entry.OwnerID + "&" + prefix + "_EditCounter=0&" + prefix +
              "_Created=" + when + "&" + prefix + "_Modified=" + when;
        if (entry.IsFolderSession) out += "&" + prefix + "Folder=" + URLEncode(entry.FolderID);
        if (out.size() > 255) out.resize(255);
        return out;
    }
    out = prefix + "_EditCounter=" + prefix + "_EditCounter+1," + prefix + "_Modified=" + when;
    if (entry.IsFolderSession)
        out += "," + prefix + "Folder=" + FormatSQLValue(entry.FolderID, ftString, GWDBDetails());
    return out;
}

std::string MergeUpdateSet(std::string_view sql, std::string_view extra) {
    const std::string_view trimmed = TrimView(sql);
    const std::size_t wordEnd = trimmed.find_first_of(" \t\r\n");
    if (!SameText(trimmed.substr(0, wordEnd), "update")) return std::string(sql);
    const std::string lower = LowerCase(sql);
    const std::size_t set = lower.find(" set ");
    if (set == std::string::npos) return std::string(sql);
    std::string out(sql);
    // "Update T Set a=1" with b=2 becomes "Update T Set b=2,a=1". Inserting in front avoids
    // searching for the end of the set list; extra must not be empty, as a comma follows it.
    out.insert(set + 5, std::string(extra) + ",");
    return out;
}

bool IsNewItemID(std::string& itemID) {
    // Only the part before the first semicolon is the id: " abc;x" becomes abc. When nothing is
    // left, the item is new.
    itemID = Trim(std::string_view(itemID).substr(0, itemID.find(';')));
    return itemID.empty();
}

std::string AdaptSelectFields(std::string_view fields, std::string_view statement, bool* refused) {
    if (refused) *refused = false;
    if (TrimView(fields).empty()) return {};
    // Line breaks read as blanks first, so that a " From" at the start of
    // a line ends the select list too.
    std::string select = LowerCase(statement);
    for (char& c : select)
        if (c == '\r' || c == '\n') c = ' ';
    const std::size_t from = select.find(" from ");
    if (from != std::string::npos) select.resize(from + 1);
    std::string cleaned;
    for (std::size_t i = 0; i < select.size(); ++i) {
        if (select.compare(i, 2, "%s") == 0) {
            cleaned += ' ';
            ++i;
        } else {
            cleaned += select[i];
        }
    }
    const std::size_t sel = cleaned.find("select");
    if (sel != std::string::npos) cleaned.erase(0, sel + 6);
    // The columns stand between commas, so a name matches only as a whole: "Select A_ID, ANote
    // From T" becomes ",a_id,anote,", where ",note," is not found.
    std::string list = ",";
    for (char c : cleaned)
        if (c != ' ') list += c;
    list += ',';

    std::string out;
    std::size_t pos = 0;
    while (pos <= fields.size()) {
        const std::string item = Trim(ItemAt(fields, pos, ','));
        if (item.empty()) continue;
        if (!IsPlainColumnName(item) || !IsGWColumn(item)) {
            if (refused) *refused = true;
            return {};
        }
        std::string quoted = LowerCase(item);
        quoted.insert(0, 1, ',').push_back(',');
        // Each added field starts with a comma, so the result can follow the existing select list
        // directly.
        if (list.find(quoted) == std::string::npos) out.append(", ").append(item);
    }
    return out;
}

namespace {

// Ids are numbers of 48 bits: the Unix second times 65,536 plus a counter,
// written as 12 lower-case hexadecimal digits. Each process takes blocks of
// them from a record kept in the groupware folder's id lock file, under
// that lock: a block begins after every block given out before (by any
// process of the installation) and no earlier than the current second, so
// ids never repeat, and more than 65,536 ids in one second move on to the
// seconds after it.
constexpr std::uint64_t kIDBlock = 256;
constexpr std::string_view kIDLockName = "uniqueid.lock";

// Next is the id to give out, End the first one outside the block. Both start at 0, so the first
// call reserves a block.
struct TIDBlock {
    std::mutex Lock;
    std::uint64_t Next = 0;
    std::uint64_t End = 0;
    // The groupware folder whose record gave the block.
    std::string Folder;
};

TIDBlock& IDBlock() {
    // The child's handler places a fresh object over the old one without destroying it: another
    // thread of the parent may have held the mutex at the fork, and it would stay locked in the
    // child.
    static TIDBlock* block = [] {
        // A forked child must not hand out its parent's ids.
        pthread_atfork(nullptr, nullptr, [] { new (&IDBlock()) TIDBlock(); });
        return new TIDBlock();
    }();
    return *block;
}

std::uint64_t ReadIDRecord(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::uint64_t value = 0;
    // Reading stops at the first character that is no lower-case hexadecimal digit, such as the
    // line end. An empty file or a failed read gives 0, and the caller's floor decides.
    for (ssize_t k = 0; k < n; ++k) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::string IDHex(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int k = digits - 1; k >= 0; --k, value >>= 4) out[k] = kDigits[value & 0xF];
    return out;
}

// The groupware folder that keeps the id record ('' before the groupware
// settings were loaded).
std::string IDRecordFolder() {
    return GWCalendarPath();
}

// The first id of a new block for this process from the record of Folder,
// at the earliest Floor.
std::uint64_t ReserveIDBlock(const std::string& folder, std::uint64_t floor) {
    // Without the groupware folder the ids are unique within the process.
    if (folder.empty() || !FolderExists(folder)) return floor;
    TInterProcessLock lock(folder + std::string(kIDLockName));
    if (!lock.Locked()) return floor;
    // Reading and writing happen under the same lock, or two processes could start from the same
    // record.
    const std::uint64_t start = std::max(floor, ReadIDRecord(lock.Handle()));
    // The record holds the end of the block, where the next one may start. Its length is fixed, so
    // it overwrites the previous record completely.
    const std::string record = IDHex(start + kIDBlock, 12) + "\n";
    if (::pwrite(lock.Handle(), record.data(), record.size(), 0) !=
        static_cast<ssize_t>(record.size()))
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 "GroupWare Server the id record of " + folder + " cannot be written", 1);
    return start;
}

}  // namespace

std::string NewUniqueID() {
    const auto seconds = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
    // Second 1000 gives 65,536,000, written as 000003e80000. The mask keeps the id within 48 bits.
    const std::uint64_t now = (seconds & 0xFFFFFFFFu) << 16;
    const std::string folder = IDRecordFolder();
    TIDBlock& block = IDBlock();
    std::lock_guard<std::mutex> guard(block.Lock);
    // A new block when this one is used up, when it lies in a second gone
    // by (ids keep to the clock while they are few), or when the groupware
    // folder changed.
    if (block.Next >= block.End || block.Next < now || block.Folder != folder) {
        // block.End in the floor keeps the ids of this process rising when the clock is set back
        // or no record can be used. After a block from 65,536,000, the 257th id of the same second
        // takes a new block from 65,536,256 at the earliest.
        block.Next = ReserveIDBlock(folder, std::max(now, block.End));
        block.End = block.Next + kIDBlock;
        block.Folder = folder;
    }
    return IDHex(block.Next++, 12);
}

std::string AndCondition(std::string_view condition, bool bare) {
    if (condition.empty()) return {};
    if (bare) return "And " + std::string(condition);
    // Without the brackets an Or in the condition would escape the And: "a=1 or b=2" has to become
    // "And (a=1 or b=2)".
    return "And (" + std::string(condition) + ")";
}

void PrepareQueryOptions(std::string& condition, std::string_view options, TGWPaging& paging) {
    // The brackets are put on before the options are read, since these may append Order By, which
    // has to stand outside them.
    if (!condition.empty()) condition = AndCondition(condition, false);
    paging = TGWPaging{};
    ParseQueryOptions(options, condition, paging);
}

void ParseQueryOptions(std::string_view options, std::string& condition, TGWPaging& paging) {
    std::size_t pos = 0;
    while (pos <= options.size()) {
        const std::string item = Trim(ItemAt(options, pos, ';'));
        const std::size_t eq = item.find('=');
        const std::string name = Trim(std::string_view(item).substr(0, eq));
        // An item without a name ends the reading, so options after an empty item have no effect.
        if (name.empty()) break;
        std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (SameText(name, "order")) {
            if (CheckGWOrderList(value)) condition += " Order By " + value;
        } else if (SameText(name, "limit")) {
            paging.Limit = StrToNum(value);
        } else if (SameText(name, "position")) {
            paging.Position = StrToNum(value);
        }
    }
}

void ParseInterval(std::string_view text, std::int32_t& fromDay, std::int32_t& toDay,
                   std::int32_t& fromTime, std::int32_t& toTime, std::string* zoneText) {
    fromTime = -1;
    toTime = -1;
    // The fields are range, UTC mark, zone and extra days. "2460000.5-2460001.25;;;1" gives day
    // 2460000 at minute 720 to day 2460002 at minute 360.
    const std::int32_t days = StrToNum(GetField(text, 3, ';'));
    if (zoneText) *zoneText = URLDecode(GetField(text, 2, ';'), false);
    const bool utc = !GetField(text, 1, ';').empty();
    const std::string range = GetField(text, 0, ';');
    const std::size_t dash = range.find('-');
    const std::string from = range.substr(0, dash);
    const std::string to = dash == std::string::npos ? std::string() : range.substr(dash + 1);
    ReadRangeEnd(from, fromDay, fromTime);
    if (fromDay == 0) fromDay = DateToJulianDay(Now());
    ReadRangeEnd(to, toDay, toTime);
    // A missing end is the start day, set before the extra days are added so that they count from
    // there.
    if (toDay == 0) toDay = fromDay;
    if (fromTime >= 0 && toTime < 0) toTime = fromTime;
    toDay += days;
    // Converted last, because the shift can move a time into the day before or after.
    if (utc) {
        UTCToServerTime(fromDay, fromTime);
        UTCToServerTime(toDay, toTime);
    }
}

bool IsInInterval(std::int32_t fromDay, std::int32_t toDay, std::int32_t fromTime,
                  std::int32_t toTime, std::int32_t startDay, std::int32_t endDay,
                  std::int32_t startTime, std::int32_t endTime) {
    return IsInInterval(fromDay, toDay, fromTime, toTime, startDay, endDay, startTime, endTime, {},
                        nullptr);
}

bool IsInInterval(std::int32_t fromDay, std::int32_t toDay, std::int32_t fromTime,
                  std::int32_t toTime, std::int32_t startDay, std::int32_t endDay,
                  std::int32_t startTime, std::int32_t endTime, std::string_view timeFormat,
                  TvTimeZone* zone) {
    if (fromTime < 0) {
        if (fromDay <= startDay && startDay <= toDay) return true;
        // An item that began earlier counts if it reaches into the first day; one that ended there
        // at minute 0 was over at midnight and does not.
        return startDay <= fromDay && (endDay > fromDay || (endDay == fromDay && endTime > 0));
    }
    const TDateTime intStart = JulianDayMinutesToDateTime(fromDay, fromTime);
    const TDateTime intEnd = JulianDayMinutesToDateTime(toDay, toTime);
    TDateTime start = JulianDayMinutesToDateTime(startDay, startTime);
    TDateTime end = JulianDayMinutesToDateTime(endDay, endTime);
    // Only times in the floating format are shifted by the zone's offset. Start and end each get
    // their own offset, as the clock may change between them.
    if (zone && !zone->ZoneID.empty() && !timeFormat.empty() &&
        timeFormat == GWConstant("EVENTTIMEFORMATFLOATING")) {
        start -= GetZoneOffset(start, zone);
        end -= GetZoneOffset(end, zone);
    }
    // An item that ends just when the interval starts is out, as is one that starts when a longer
    // interval ends. The second half also finds items that run across an interval of a single
    // moment.
    return (start >= intStart && start < intEnd) || (start <= intStart && end > intStart);
}

TDateTime JulianDayMinutesToDateTime(std::int32_t day, std::int32_t minutes) {
    // Day 0 gives 0.0, the value for no date, whatever the minutes are. Negative minutes mean no
    // time and add nothing.
    TDateTime value = day == 0 ? 0.0 : JulianDayToDate(day);
    if (value != 0.0 && minutes >= 0) value += minutes / 1440.0;
    return value;
}

void DateTimeToJulianDayMinutes(TDateTime value, std::int32_t& day, std::int32_t& minutes) {
    const double whole = std::floor(value);
    day = DateToJulianDay(whole);
    // Rounding absorbs the error of the binary fraction, which truncation could turn into a minute
    // too few; 0.25 gives 360.
    minutes = static_cast<std::int32_t>(std::lround((value - whole) * 1440.0));
}

void UTCToServerTime(std::int32_t& day, std::int32_t& minutes) {
    const bool noTime = minutes < 0;
    TDateTime value = JulianDayMinutesToDateTime(day, noTime ? 0 : minutes);
    if (value == 0.0) return;
    value -= GetTimeZoneBiasDays(DateTimeToUnixTime(value));
    DateTimeToJulianDayMinutes(value, day, minutes);
}

bool IsValidMinutes(std::int32_t minutes) {
    return minutes >= 0;
}

TDateTime MinutesToTime(std::int32_t minutes) {
    if (minutes < 0) return 0.0;
    TDateTime time = 0.0;
    if (!TryEncodeTime(minutes / 60, minutes % 60, 0, 0, time)) return 0.0;
    return time;
}

std::string DigitToChar(std::int32_t value) {
    if (value < 10) return std::to_string(value);
    // Meant for values up to 35: 10 + 55 is 65, the code of A, and 35 gives Z.
    return std::string(1, static_cast<char>(value + 55));
}

std::int32_t CharToDigit(std::string_view text) {
    if (text.empty()) return 0;
    // A capital letter in front decides alone and the rest is ignored: B gives 66 - 55 = 11. Other
    // texts, lower-case letters included, are read as a number.
    if (text[0] >= 'A' && text[0] <= 'Z') return text[0] - 55;
    return StrToNum(text);
}

}  // namespace corvane
