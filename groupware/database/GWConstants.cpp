/*
 * Supplies the codes, SQL statements and texts of the groupware store, read from calendar.xml for
 * the dialect in use, with texts optionally replaced from calendar-custom.xml. A load fills a copy
 * of the current table and then swaps it in; readers take a shared pointer under the mutex and
 * read without it, so a table in use is never changed. The dialect is the one the settings derived
 * last, so LoadCalendarConfig has to run before LoadCalendarConstants. Statements are looked up by
 * name and filled in by FormatGWStatement, which checks the placeholders but does not escape
 * values.
 */
#include "groupware/database/GWConstants.h"

#include <memory>
#include <mutex>

#include "groupware/database/GWConfig.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "net/xml/XMLText.h"
#include "net/xml/XMLUnit.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// clang-format off
const TGWCodeDefault kGWCodes[] = {
    {"EVENTPRIVATE", "P"},
    {"EVENTPUBLIC", "U"},
    {"EVENTCONFIDENTIAL", "C"},
    {"EVENTCLASSEVENT", "E"},
    {"EVENTCLASSTASK", "T"},
    {"EVENTCLASSNOTE", "N"},
    {"EVENTCLASSJOURNAL", "J"},
    {"EVENTCLASSFILE", "F"},
    {"EVENTCLASSOCCURRENCE", "O"},
    {"EVENTCLASSHOLIDAY", "H"},
    {"CONTACTCLASSCONTACT", "C"},
    {"CONTACTCLASSLIST", "L"},
    {"MAILFOLDERCLASS", "M"},
    {"SHAREDFOLDERCLASS", "S"},
    {"PUBLICFOLDERCLASS", "P"},
    {"ATTACHMENTFILE", "F"},
    {"ATTACHMENTURL", "U"},
    {"ATTACHMENTID", "I"},
    {"ATTACHMENTPHOTO", "P"},
    {"ROLEREQUIRED", "Q"},
    {"ROLERRESOURCE", "S"},
    {"ROLEOPTIONAL", "T"},
    {"ROLEORGANIZER", "G"},
    {"EVENTSTATUSCOMPLETED", "M"},
    {"EVENTSTATUSNEEDSACTION", "B"},
    {"EVENTSTATUSTENTATIVE", "T"},
    {"EVENTSTATUSCONFIRMED", "C"},
    {"EVENTSTATUSCANCELLED", "Q"},
    {"EVENTSTATUSINPROCESS", "I"},
    {"EVENTSTATUSDRAFT", "F"},
    {"EVENTSTATUSFINAL", "L"},
    {"EVENTSTATUSCCEPTED", "A"},
    {"EVENTSTATUSDECLINED", "D"},
    {"EVENTSTATUSDELEGATED", "E"},
    {"EVENTSTATUSNONE", "N"},
    {"EVENTTIMEFORMATLOCAL", "L"},
    {"EVENTTIMEFORMATTZ", "Z"},
    {"EVENTTIMEFORMATFLOATING", "F"},
    {"REMINDEREMAIL", "E"},
    {"REMINDERIM", "I"},
    {"REMINDERAUDIO", "A"},
    {"REMINDERPOPUP", "P"},
    {"REMINDERNOACTION", "N"},
    {"LOCATIONHOME", "H"},
    {"LOCATIONOFFICE", "B"},
    {"LOCATIONOTHER", "O"},
    {"LOCATIONMAILING", "M"},
    {"LOCATIONLIST", "L"},
    {"PHONEHOME1", "A"},
    {"PHONEHOME2", "B"},
    {"PHONEASSISTANT", "C"},
    {"PHONEWORK1", "D"},
    {"PHONEWORK2", "E"},
    {"PHONEFAXHOME", "F"},
    {"PHONEFAXWORK", "G"},
    {"PHONECALLBACK", "H"},
    {"PHONECOMPANY", "I"},
    {"PHONECAR", "J"},
    {"PHONEISDN", "K"},
    {"PHONEMOBILE", "L"},
    {"PHONEOTHER", "M"},
    {"PHONEOTHERFAX", "N"},
    {"PHONEPAGER", "O"},
    {"PHONEPRIMARY", "P"},
    {"PHONERADIO", "Q"},
    {"PHONETELEX", "R"},
    {"PHONEHEARING", "S"},
    {"GENDERUNSPECIFIED", "0"},
    {"GENDERMALE", "1"},
    {"GENDERFEMALE", "2"},
};
// These names have no compiled-in text: each statement is empty until calendar.xml has been
// loaded, and formatting an empty one is logged as an error.
const std::string_view kGWStatementNames[] = {
    "TEXTVARIABLE", "BIGINTVARIABLE", "LOGINCREATEOWNER", "LOGINCREATEGROUP", "GROUPOWNER", "OWNERID", "GROUPUSER",
    "GROUPUSERROOT", "GROUPLIST", "GROUPPUBLICNAME", "GROUPLISTPUBLIC", "GLOBALGROUPLIST",
    "GROUPUSERLIST", "EVENTLIST", "EVENTLISTCOUNT", "EVENTLASTMODIFIED", "CONTACTLASTMODIFIED",
    "EVENTRECURRENCELIST", "EVENTINFO", "EVENTRECURRENCE", "EVENTEXCEPTION", "EVENTCONTACTS",
    "EVENTREMINDERS", "USERLIST", "DELETEGROUP", "DELETEEVENT", "DELETEUSER", "DELETEUSERS",
    "DELETEREMINDER", "DELETEREMINDERS", "DELETECONTACT", "DELETECONTACTS",
    "DELETESUBSCRIBEDGROUP", "DELETESUBSCRIBEDGROUPOWNER", "EVENTRECURRENCEID",
    "DELETERECURRENCEEVENTID", "DELETEEXCEPTION", "MOVEEXCEPTION", "DELETEEXCEPTIONEVENTID",
    "DELETEOCCURRENCESEVENTID", "UPDATEEVENTRECURRENCEID", "EVENTLISTSHORT", "OWNERINFO",
    "ALLEVENTNONRECURRENT", "INTERVALEVENTRECURRENCELIST", "INTERVALEVENTEXCEPTION",
    "GROUPDAILYEVENTS", "GROUPOWNEREMAIL", "REMINDERGROUPLIST", "REMINDERGROUPEVENTS",
    "SORTEDBINARY", "SORTEDBINARYDATA", "CLEARBINARY", "CLEARBINARYDATA", "INSERTBINARY",
    "INSERTBINARYDATA", "EXPORTFOLDERS", "EXPORTFOLDERRIGHTS", "EXPORTEVENTS", "EXPORTREMINDERS",
    "EXPORTCONTACTS", "EXPORTRECURRENCES", "EXPORTEXCEPTIONS", "VERIFYIMPORT", "VERIFYNOTE",
    "GETRENAMEDOMAIN", "UPDATERENAMEDOMAIN", "FOLDERRIGHTCOUNT", "GETUIDITEM", "FOLDERLIST",
    "FOLDERLISTRIGHT", "FOLDERPARENTLIST", "FOLDERDELETE", "FOLDERRIGHTSDELETE", "FOLDERRENAME",
    "FOLDERRENAMEPARENT", "FOLDERPARENTRENAME", "FOLDERRIGHTSRENAME", "FOLDEREXISTS",
    "FOLDERDEFAULT", "FOLDERDEFAULTEX", "FOLDERCLEARDEFAULT", "FOLDERRIGHTACCOUNTS",
    "ITEMGROUPFOLDER", "FOLDERRIGHTLIST", "FOLDERRIGHTLISTANYONE", "FOLDERRIGHTDELETE",
    "FOLDERRIGHTINHERIT", "FOLDERRIGHTADD", "FOLDERRIGHTGET", "FOLDERRIGHTUPDATE",
    "FOLDERRIGHTACCESS", "FOLDEREVENTSRENAME", "FOLDERCONTACTSRENAME", "FOLDEREVENTSDELETE",
    "FOLDERCONTACTSDELETE", "EXPORTCONTACTITEMS", "EXPORTCONTACTLOCATIONS", "EXPORTCONTACTPHONES",
    "EXPORTITEMATTR", "EXPORTITEMATTRDATA", "DELETEALLEVENTS", "DELETEALLREMINDERS",
    "DELETEALLCONTACTS", "DELETEALLRECURRENCES", "DELETEALLEXCEPTIONS", "DELETEALLFOLDERS",
    "DELETEALLFOLDERRIGHTS", "DELETEALLCONTACTITEMS", "DELETEALLCONTACTLOCATIONS",
    "DELETEALLCONTACTPHONES", "DELETEALLHOLIDAYS", "DELETEOWNER", "GROUPIDOWNEREMAIL",
    "EVENTDETAILLIST", "EVENTDETAILCOUNT", "DELETEHOLIDAY", "HOLIDAYLIST", "DELETEALLITEMATTR",
    "DELETEALLITEMATTRDATA", "CONTACTITEMS", "CONTACTITEMSCOUNT", "CONTACTINFO",
    "CONTACTLOCATIONS", "CONTACTPHONES", "DELETECONTACTITEM", "DELETECONTACTLOCATION",
    "DELETECONTACTPHONE", "DELETECONTACTPHONES", "CONTACTDETAILLIST", "CONTACTDETAILCOUNT",
    "CONTACTDETAILEXLIST", "CONTACTDETAILEXCOUNT", "ISADDRESSBOOK", "ISADDRESSBOOKGLOBAL",
    "OWNERLIST", "EXPIREDEVENTS",
};
// An empty default means that there is no text unless one of the files gives it.
const TGWCodeDefault kGWTexts[] = {
    {"DEFAULT_CONTACTS", "Contacts"}, {"DEFAULT_FILES", "Files"},
    {"DEFAULT_NOTES", "Notes"}, {"DEFAULT_EVENTS", "Events"},
    {"DEFAULT_TASKS", "Tasks"}, {"DEFAULT_JOURNAL", "Journal"},
    {"NOTIFICATIONDATEFORMAT", ""}, {"NOTIFICATIONALLDAY", ""},
    {"DAILYEVENTSUBJECT", ""}, {"DAILYEVENTRECORD", ""},
    {"DAILYREMINDERSUBJECT", ""}, {"DAILYREMINDERRECORD", ""},
    {"PUBLICHOLIDAY", "Public Holiday"}, {"HOLIDAYTITLE", ""},
    {"ACLSUBJECT", ""}, {"ACLBODY", ""}, {"ACL_READ", ""}, {"ACL_WRITE", ""},
    {"ACL_MODIFY", ""}, {"ACL_DELETE", ""}, {"ACL_ADMIN", ""}, {"IMIPSUBJECT", ""},
};
// clang-format on

namespace {

// Indexed by TDBType, so the order must follow the enumeration and end with dbtSQLite. The words
// are also what DB attributes are compared with.
constexpr std::string_view kDialectNames[] = {"default",   "msaccess", "mssql",    "mysql",
                                              "interbase", "oracle",   "firebird", "sqlite"};

// The start tag of an element text.
std::string_view StartTag(std::string_view element) {
    // Cutting here keeps the attribute lookup from finding a DB attribute of a child element. Text
    // without ">" is returned whole.
    const std::size_t end = element.find('>');
    return end == std::string_view::npos ? element : element.substr(0, end + 1);
}

bool ElementFits(const TXMLObject& node, TDBType dialect) {
    return MatchesDialectList(node.GetAttribute("DB", xetXML), dialect);
}

// Calls F with the whole text of every element named Name, in order, until
// F returns false.
template <typename F>
void ForEachElement(std::string_view xml, std::string_view name, F&& f) {
    TXMLType cursor;
    XMLTypeInit(cursor, xml, name);
    std::string element;
    // The element comes with its tags, because the callers look for DB in the start tag and parse
    // the text again; the entities are left for GetValue to decode.
    while (XMLTypeNextElement(cursor, element, true, xetNone))
        if (!f(element)) break;
}

// A text that is missing or empty leaves the table's value alone. That lets it run twice, first
// with the main file and then with the custom one, which replaces only what it gives.
void LoadTexts(TGWConstantTable& table, std::string_view xml, TDBType dialect) {
    for (const TGWCodeDefault& t : kGWTexts) {
        std::string value = GetConstantText(xml, t.Name, dialect);
        if (!value.empty()) table.Values[std::string(t.Name)] = std::move(value);
    }
}

// Guards the pointer, not the table behind it, which no one changes once it is published.
std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

// Begins with a table of compiled-in defaults, so lookups work before any load. Callers must hold
// TableLock.
std::shared_ptr<const TGWConstantTable>& ProcessTable() {
    static std::shared_ptr<const TGWConstantTable> table =
        std::make_shared<const TGWConstantTable>();
    return table;
}

// The returned copy keeps its table alive even if another thread swaps in a new one meanwhile.
std::shared_ptr<const TGWConstantTable> CurrentTable() {
    std::lock_guard<std::mutex> guard(TableLock());
    return ProcessTable();
}

// List returns a reference, so an unknown name needs an empty list that outlives the call.
const std::vector<std::string>& EmptyList() {
    static const std::vector<std::string> empty;
    return empty;
}

}  // namespace

// A value past the last dialect gives an empty name, not a read beyond the array.
std::string_view GWDialectName(TDBType dialect) {
    return dialect <= dbtSQLite ? kDialectNames[dialect] : std::string_view();
}

// Enters each name of the three arrays, so before a load the codes and texts have their defaults
// and the statements exist but are empty.
TGWConstantTable::TGWConstantTable() {
    for (const TGWCodeDefault& c : kGWCodes) Values.emplace(c.Name, c.Default);
    for (const TGWCodeDefault& t : kGWTexts) Values.emplace(t.Name, t.Default);
    for (std::string_view s : kGWStatementNames) Values.emplace(s, std::string());
}

// An unknown name and a statement that is not loaded both give an empty string; the caller cannot
// tell them apart.
std::string TGWConstantTable::Get(std::string_view name) const {
    const auto it = Values.find(name);
    return it == Values.end() ? std::string() : it->second;
}

const std::vector<std::string>& TGWConstantTable::List(std::string_view name) const {
    if (name == kGWCreateTable) return CreateTable;
    if (name == kGWDropTable) return DropTable;
    if (name == kGWCreateIndex) return CreateIndex;
    if (name == kGWUpdateTable) return UpdateTable;
    return EmptyList();
}

// The first item naming the dialect decides; if none does, the last item decides, and only a
// negated one lets the dialect through. For "mysql,mssql", SQLite does not fit. For
// "!mysql,!mssql", Oracle fits and MySQL does not. For "!mysql,mssql", Oracle does not fit, since
// the last item is not negated. A blank list fits all dialects, and the comparison is
// case-sensitive.
bool MatchesDialectList(std::string_view list, TDBType dialect) {
    if (TrimView(list).empty()) return true;
    const std::string_view word = GWDialectName(dialect);
    TStringArray items;
    SplitToArray(list, ',', items, false);
    // A trailing comma ends the list with an empty item.
    if (list.back() == ',') items.emplace_back();
    // The empty item added after a trailing comma counts as not negated: "!mssql," no longer lets
    // Oracle through, while "!mssql" does.
    bool lastNegated = false;
    for (const std::string& raw : items) {
        std::string_view item = TrimView(raw);
        const bool negated = !item.empty() && item.front() == '!';
        if (negated) item = TrimView(item.substr(1));
        if (item == word) return !negated;
        lastNegated = negated;
    }
    return lastNegated;
}

// An element without children gives its own text. Otherwise the texts of the children that fit the
// dialect are joined in order, without separators. With the children "a" for mysql, "b" for any
// dialect and "c" for !mysql, MySQL gets "ab" and SQLite gets "bc".
std::string GetConstantValue(std::string_view element, TDBType dialect) {
    TXMLObject root;
    root.ParseXML(element);
    if (root.Children.empty()) return std::string();
    const TXMLObject& node = *root.Children.front();
    if (node.Children.empty()) return node.GetValue(xetXML);
    std::string value;
    for (const auto& child : node.Children)
        if (ElementFits(*child, dialect)) value += child->GetValue(xetXML);
    return value;
}

// The first element of that name whose DB list fits supplies the value, and later ones are not
// looked at, even when that value is empty. The callback returns true to go on and false to stop.
std::string GetConstantText(std::string_view xml, std::string_view name, TDBType dialect) {
    std::string value;
    ForEachElement(xml, name, [&](const std::string& element) {
        if (!MatchesDialectList(GetTagAttribute(StartTag(element), "DB", xetXML), dialect))
            return true;
        value = GetConstantValue(element, dialect);
        return false;
    });
    return value;
}

// Takes the inner text of each element of that name, without looking at a DB attribute, and drops
// blank ones. The list is emptied first, so a file without such elements leaves it empty.
void ReadStatementList(std::string_view xml, std::string_view name,
                       std::vector<std::string>& list) {
    list.clear();
    TXMLType cursor;
    XMLTypeInit(cursor, xml, name);
    std::string inner;
    while (XMLTypeNextElement(cursor, inner, false, xetXML)) {
        std::string statement = Trim(inner);
        if (!statement.empty()) list.push_back(std::move(statement));
    }
}

// Uses the first element that fits the dialect and turns each of its children into a name and a
// value; the children's own DB lists are not examined. The result is true even when nothing was
// found, so check whether pairs is empty.
bool ReadConstantPairs(std::string_view xml, std::string_view name, TDBType dialect,
                       std::vector<std::pair<std::string, std::string>>& pairs) {
    pairs.clear();
    ForEachElement(xml, name, [&](const std::string& element) {
        if (!MatchesDialectList(GetTagAttribute(StartTag(element), "DB", xetXML), dialect))
            return true;
        TXMLObject root;
        root.ParseXML(element);
        if (!root.Children.empty())
            for (const auto& child : root.Children.front()->Children)
                pairs.emplace_back(child->Name, child->GetValue(xetXML));
        return false;
    });
    return true;
}

// Changes the table in place and reports only whether the main file loaded. If it did not, the
// codes, statements and lists stay as they were, but the custom texts are still applied.
bool LoadConstantTable(TGWConstantTable& table, TDBType dialect, std::string_view mainFile,
                       std::string_view customFile) {
    TXMLType main;
    const bool loaded = XMLTypeLoadFromFile(main, mainFile);
    if (loaded) {
        // Codes and statements are assigned as found: a name that the file lacks becomes empty,
        // unlike the texts, which keep their earlier value.
        for (const TGWCodeDefault& c : kGWCodes)
            table.Values[std::string(c.Name)] = GetConstantText(main.Text, c.Name, dialect);
        for (std::string_view s : kGWStatementNames)
            table.Values[std::string(s)] = GetConstantText(main.Text, s, dialect);
        ReadStatementList(main.Text, kGWCreateTable, table.CreateTable);
        ReadStatementList(main.Text, kGWDropTable, table.DropTable);
        ReadStatementList(main.Text, kGWCreateIndex, table.CreateIndex);
        ReadStatementList(main.Text, kGWUpdateTable, table.UpdateTable);
        LoadTexts(table, main.Text, dialect);
    }
    XMLTypeFree(main);
    TXMLType custom;
    // Comes after the main file so that its texts win; nothing but texts is taken from it.
    if (XMLTypeLoadFromFile(custom, customFile)) LoadTexts(table, custom.Text, dialect);
    XMLTypeFree(custom);
    return loaded;
}

void LoadCalendarConstants(std::string_view mainFile, std::string_view customFile) {
    std::string folder;
    // The folder is looked up only when at least one name has to be built from it.
    if (mainFile.empty() || customFile.empty()) {
        UpdateCalendarPath();
        folder = GWCalendarPath();
    }
    const std::string main = mainFile.empty() ? folder + "calendar.xml" : std::string(mainFile);
    const std::string custom =
        customFile.empty() ? folder + "calendar-custom.xml" : std::string(customFile);
    // Works on a copy, so readers keep the old table during the load, and a main file that cannot
    // be read leaves its values in place.
    auto table = std::make_shared<TGWConstantTable>(*CurrentTable());
    if (LoadConstantTable(*table, GWDialect(), main, custom)) {
        // The column types come from the new table. The one-argument ExpandTextVariable would read
        // the table still in effect, which may belong to another dialect.
        std::vector<std::string> definitions;
        for (const std::string& d : table->CreateTable)
            definitions.push_back(
                ExpandTextVariable(d, table->Get("TEXTVARIABLE"), table->Get("BIGINTVARIABLE")));
        SetGWTableDefinitions(std::move(definitions));
    }
    // Locked only for the swap, so reading the files never holds up a lookup.
    std::lock_guard<std::mutex> guard(TableLock());
    ProcessTable() = std::move(table);
}

std::string GWConstant(std::string_view name) {
    return CurrentTable()->Get(name);
}

std::vector<std::string> GWStatementList(std::string_view name) {
    // The list is copied into the result before the temporary pointer lets go of its table.
    return CurrentTable()->List(name);
}

// Empties the statement lists too, which makes the table names hook load the constants again at
// its next call. The definitions already given to SetGWTableDefinitions are not touched.
void ResetCalendarConstants() {
    auto table = std::make_shared<const TGWConstantTable>();
    std::lock_guard<std::mutex> guard(TableLock());
    ProcessTable() = std::move(table);
}

// Has to run before FormatGWStatementText, which would turn "%%text%%" into "%text%" and leave
// nothing to replace. With the types "LONGTEXT" and blank, "A %%text%%, B %%bigint%%" becomes "A
// LONGTEXT, B INTEGER".
std::string ExpandTextVariable(std::string_view sql, std::string_view textVariable,
                               std::string_view bigintVariable) {
    if (sql.find("%%") == std::string_view::npos) return std::string(sql);
    // A table without the constant (an older calendar.xml) still gets a
    // column type the statement can run with.
    if (TrimView(bigintVariable).empty()) bigintVariable = "INTEGER";
    return StrReplace(StrReplace(sql, "%%text%%", textVariable, ReplaceAll), "%%bigint%%",
                      bigintVariable, ReplaceAll);
}

std::string ExpandTextVariable(std::string_view sql) {
    return ExpandTextVariable(sql, GWConstant("TEXTVARIABLE"), GWConstant("BIGINTVARIABLE"));
}

// Text values need this before they go to FormatGWStatement, which inserts a %s value exactly as
// it gets it.
std::string EscapeGWText(std::string_view value) {
    return EscapeSQLString(value, GWDBDetails());
}

std::string FormatGWStatement(std::string_view name, std::initializer_list<std::string_view> args) {
    return FormatGWStatementText(name, GWConstant(name), args);
}

// Replaces %s and %d by the values in turn, an indexed form such as %1:s by the value of that
// zero-based index, and %% by a single percent sign. A failure gives an empty string, so callers
// must not run an empty result. Values beyond those used are ignored.
std::string FormatGWStatementText(std::string_view name, std::string_view text,
                                  std::initializer_list<std::string_view> args) {
    // Logs the statement's name and the reason but not the values, which may hold users' data.
    const auto fail = [&](std::string_view why) {
        LogGWDBError("statement " + std::string(name) + ": " + std::string(why));
        return std::string();
    };
    if (TrimView(text).empty()) return fail("not defined");
    const std::vector<std::string_view> values(args);
    std::string out;
    out.reserve(text.size() + 64);
    // Index of the value for the next placeholder without a number. An indexed one moves it along:
    // "%1:s %s" takes the values 1 and 2.
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        std::size_t p = i + 1;
        if (p < text.size() && text[p] == '%') {
            out += '%';
            i = p;
            continue;
        }
        std::size_t index = next;
        // Digits count as an index only when a colon follows. Field widths are not supported:
        // "%5d" fails as a bad placeholder because p still points at the 5.
        std::size_t digits = p;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits > p && digits < text.size() && text[digits] == ':') {
            // At most three digits, so the conversion below cannot overflow.
            if (digits - p > 3) return fail("bad placeholder");
            index = static_cast<std::size_t>(std::stoi(std::string(text.substr(p, digits - p))));
            p = digits + 1;
        }
        // Also catches a lone percent sign at the end of the text.
        if (p >= text.size() || (text[p] != 's' && text[p] != 'd')) return fail("bad placeholder");
        if (index >= values.size()) return fail("too few values");
        const std::string_view value = values[index];
        if (text[p] == 'd') {
            // A %d value is an optional minus and 1 to 19 digits, the length of the largest signed
            // 64-bit number; the length is checked, not the range. An empty value and a single "-"
            // both fail.
            std::size_t k = (!value.empty() && value[0] == '-') ? 1 : 0;
            if (k >= value.size() || value.size() - k > 19) return fail("value is not a number");
            for (; k < value.size(); ++k)
                if (value[k] < '0' || value[k] > '9') return fail("value is not a number");
        }
        // The value is appended without being scanned, so a percent sign inside it is not taken
        // for a placeholder.
        out.append(value);
        next = index + 1;
        // Stops on the type letter; the loop's increment then steps past it.
        i = p;
    }
    return out;
}

}  // namespace corvane
