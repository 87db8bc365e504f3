/*
 * Reads, creates, repairs, renames and deletes the folder rows of a group, along with the rights
 * rows and items that refer to a folder. Folder ids are paths cut at backslashes, and each row
 * also stores the id of its parent, which the tree operations follow downwards. Reads return
 * result text, in which an empty string means failure and a header without rows means nothing
 * found. Writes go through a TGWFolderWriter, whose optional callbacks can put them into a
 * session's transaction. Wherever both are needed, the session's lock is taken before the database
 * gate.
 */
#include "groupware/store/GWFolders.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/AccessGate.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {

// The second and third columns are names of constants, resolved through GWConstant when needed,
// not the letters and ids themselves. kRepairOrder refers to these rows by position, so a change
// of order here has to be followed there.
const TGWFolderType kGWFolderTypes[6] = {
    {"Events", "EVENTCLASSEVENT", "DEFAULT_EVENTS", true},
    {"Tasks", "EVENTCLASSTASK", "DEFAULT_TASKS", true},
    {"Journal", "EVENTCLASSJOURNAL", "DEFAULT_JOURNAL", true},
    {"Notes", "EVENTCLASSNOTE", "DEFAULT_NOTES", true},
    {"Contacts", "CONTACTCLASSCONTACT", "DEFAULT_CONTACTS", false},
    {"Files", "EVENTCLASSFILE", "DEFAULT_FILES", true},
};

namespace {

// The order in which a repair of the default folders looks at the types.
constexpr std::size_t kRepairOrder[6] = {0, 4, 1, 3, 2, 5};

// The items of Text cut at Delim, empty ones counted.
std::vector<std::string_view> Items(std::string_view text, char delim) {
    // The views point into the caller's text and must not outlive it. "a&b&" gives three items,
    // the last one empty, and an empty text gives one empty item, so the result is never empty.
    std::vector<std::string_view> items;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = text.find(delim, pos);
        items.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) return items;
        pos = end + 1;
    }
}

// Whether Fields is a comma list of plain column names of the dictionary
// ("" is one).
bool IsColumnList(std::string_view fields) {
    if (TrimView(fields).empty()) return true;
    // The list goes into the statement as it is, without escaping, so only known column names made
    // of letters, digits and underscores may pass. "FdrType, FdrParam" is accepted; a leading or
    // doubled comma gives an empty item and is refused.
    for (const std::string_view item : Items(fields, ',')) {
        const std::string_view column = TrimView(item);
        if (column.empty() || !IsGWColumn(column)) return false;
        for (const char c : column)
            if (!IsAsciiAlnum(c) && c != '_') return false;
    }
    return true;
}

// The result text of a folder statement under the database gate; '' when
// it could not be built or did not run.
std::string SelectFolderStatement(std::string_view name,
                                  std::initializer_list<std::string_view> args) {
    const std::string sql = FormatGWStatement(name, args);
    if (sql.empty()) return {};
    return GWSelectToText(sql);
}

// The sub-folder ids of FolderID, trimmed, in the order of the statement.
std::vector<std::string> ChildFolderIDs(std::string_view groupID, std::string_view folderID) {
    std::string text =
        SelectFolderStatement("FOLDERPARENTLIST", {EscapeGWText(groupID), EscapeGWText(folderID)});
    std::vector<std::string> columns;
    std::vector<std::string> ids;
    if (!ReadResultHeader(text, columns)) return ids;
    for (const std::string& row : SplitResultRows(text)) {
        std::string id = Trim(GetResultField(row, "fdr_id", columns));
        if (!id.empty()) ids.push_back(std::move(id));
    }
    return ids;
}

// The arguments go into the statement as given, so text values must be escaped by the caller. A
// statement that cannot be built counts as a failed write.
bool QueueFolderStatement(const TGWFolderWriter& writer, std::string_view name,
                          std::initializer_list<std::string_view> args) {
    const std::string sql = FormatGWStatement(name, args);
    return !sql.empty() && writer.Run(sql);
}

// Deletion step: the children first, so the deepest folders go first.
bool DeleteFolderStep(const TGWFolderWriter& writer, std::string_view groupID,
                      std::string_view folderID, std::int32_t depth) {
    if (folderID.empty()) return true;
    // Ids are at most 64 characters; a cycle of parent references must
    // not recurse without end.
    if (depth > 64) return false;
    // The call stands before "&& ok" so that one failure does not stop the remaining steps, while
    // the result still stays false. A child equal to the folder itself, as in a row that names
    // itself as parent, is passed over.
    bool ok = true;
    for (const std::string& child : ChildFolderIDs(groupID, folderID))
        if (child != folderID) ok = DeleteFolderStep(writer, groupID, child, depth + 1) && ok;
    const std::string group = EscapeGWText(groupID);
    const std::string id = EscapeGWText(folderID);
    // The four statements share one argument list, so each must take the group first and the
    // folder id second.
    for (const std::string_view name :
         {"FOLDERRIGHTSDELETE", "FOLDERDELETE", "FOLDEREVENTSDELETE", "FOLDERCONTACTSDELETE"})
        ok = QueueFolderStatement(writer, name, {group, id}) && ok;
    return ok;
}

bool RenameFolderStep(const TGWFolderWriter& writer, std::string_view groupID,
                      std::string_view oldID, std::string_view newID, bool renameParent,
                      std::int32_t depth) {
    if (oldID.empty() || newID.empty()) return false;
    if (depth > 64) return false;
    bool ok = true;
    for (const std::string& child : ChildFolderIDs(groupID, oldID)) {
        // A child whose id has no backslash is not named after its parent's path, so its id stays
        // as it is. A row that is its own parent is skipped to avoid renaming it within itself.
        if (child.find('\\') == std::string::npos || child == oldID) continue;
        // Only the last part of the child's id is kept: renaming Events to Plans turns Events\Work
        // into Plans\Work, and the recursion then does the same with the folders below Work.
        const std::string target = std::string(newID) + "\\" + GetFolderName(child);
        ok = RenameFolderStep(writer, groupID, child, target, false, depth + 1) && ok;
    }
    const std::string group = EscapeGWText(groupID);
    const std::string from = EscapeGWText(oldID);
    const std::string to = EscapeGWText(newID);
    ok = QueueFolderStatement(writer, "FOLDERRENAME", {to, group, from}) && ok;
    // Only the top folder of the tree can move under another parent. Moving Events\Work to
    // Notes\Work stores Notes as its parent, and the row is already found by its new id because
    // FOLDERRENAME ran before.
    if (renameParent)
        ok = QueueFolderStatement(writer, "FOLDERRENAMEPARENT",
                                  {EscapeGWText(GetParentFolderID(newID)), group, to}) &&
             ok;
    for (const std::string_view name :
         {"FOLDERPARENTRENAME", "FOLDERRIGHTSRENAME", "FOLDEREVENTSRENAME", "FOLDERCONTACTSRENAME"})
        ok = QueueFolderStatement(writer, name, {to, group, from}) && ok;
    return ok;
}

// Runs Work inside one level of the writer's transaction, the queries
// under the database gate; false when the work or the closing of the
// level failed. The level is opened before the gate is taken: a session's
// lock comes before the gate.
template <class Work>
bool InFolderTransaction(const TGWFolderWriter& writer, Work&& work) {
    if (writer.Begin) writer.Begin();
    bool ok;
    {
        // The inner block releases the gate before End is called, so closing the transaction level
        // does not happen while the gate is held.
        TDBAccessGuard gate;
        ok = work();
    }
    // End runs even when the work failed, since every opened level has to be closed. Without
    // callbacks the statements run with no transaction of their own.
    const bool closed = writer.End ? writer.End() : true;
    return ok && closed;
}

}  // namespace

std::string GWFolderTypeLetter(const TGWFolderType& type) {
    return GWConstant(type.LetterConstant);
}

std::string GWDefaultFolderID(const TGWFolderType& type) {
    return GWConstant(type.DefaultFolderConstant);
}

bool IsDefaultFolderName(std::string_view name) {
    // Compares with exact case against five of the six default ids; the default files folder is
    // not among them.
    for (const std::string_view constant : {"DEFAULT_EVENTS", "DEFAULT_CONTACTS", "DEFAULT_JOURNAL",
                                            "DEFAULT_TASKS", "DEFAULT_NOTES"})
        if (name == GWConstant(constant)) return true;
    return false;
}

bool IsNotContactClass(std::string_view folderType) {
    return folderType != GWConstant("CONTACTCLASSCONTACT");
}

std::string GetItemColumnPrefix(bool isEvent) {
    return isEvent ? "Evn" : "Itm";
}

std::string GetParentFolderID(std::string_view folderID) {
    // Events\Work\Deep gives Events\Work, and a top folder such as Events gives an empty string,
    // which callers take as "no parent".
    const std::size_t slash = folderID.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(folderID.substr(0, slash));
}

std::string GetFolderName(std::string_view folderID) {
    const std::size_t slash = folderID.rfind('\\');
    return std::string(slash == std::string_view::npos ? folderID : folderID.substr(slash + 1));
}

bool ParseForeignFolderID(std::string_view folderID, std::string& rest) {
    if (folderID.empty() || folderID[0] != '~') return false;
    rest = std::string(folderID.substr(1));
    return true;
}

bool TGWFolderWriter::Run(const std::string& sql) const {
    return Exec ? Exec(sql) : GWExecSQL(sql);
}

// False covers a refused column list, a failed read and a missing row alike, so a caller cannot
// tell them apart. The row text is written only when a row was found and columns were asked for.
bool FolderRowExists(std::string_view groupID, std::string_view folderID, std::string_view fields,
                     std::string* row) {
    if (!IsColumnList(fields)) return false;
    const std::string columns =
        TrimView(fields).empty() ? std::string() : std::string(fields) + ",";
    std::string text = SelectFolderStatement(
        "FOLDEREXISTS", {columns, EscapeGWText(groupID), EscapeGWText(folderID)});
    std::vector<std::string> header;
    if (!ReadResultHeader(text, header)) return false;
    const std::vector<std::string> rows = SplitResultRows(text);
    if (rows.empty()) return false;
    if (row && !columns.empty()) {
        // The requested columns come first; the id the statement adds is
        // left out.
        const std::size_t wanted = Items(fields, ',').size();
        // Moves behind one separator for each requested column. With two columns and the row
        // "E&x&Events" the cut comes after the second "&", so the caller gets "E&x&" with the
        // closing separator kept.
        std::size_t end = 0;
        for (std::size_t k = 0; k < wanted && end != std::string::npos; ++k) {
            end = rows[0].find('&', end);
            if (end != std::string::npos) ++end;
        }
        *row = rows[0].substr(0, end == std::string::npos ? rows[0].size() : end);
    }
    return true;
}

bool SaveFolderRow(const TGWFolderWriter& writer, std::string_view groupID,
                   std::string_view folderID, std::string_view folderType, std::string_view fields,
                   bool setDefault) {
    if (groupID.empty() || folderID.empty()) return false;
    std::string callerFields(fields);
    // Only administrators choose folder parameters (they name disk folders):
    // every item of that name goes, whatever its case, place or encoding.
    // A caller that names none writes the empty parameter text.
    if (!writer.Administrator) {
        bool named = false;
        callerFields = RemoveFieldListItems(callerFields, "FdrParam", &named);
        if (!named) callerFields += "FdrParam=";
    }
    // A sub-folder can be saved only when its parent exists in the same group, so a tree must be
    // created from the top down: A first, then A\B.
    const std::string parent = GetParentFolderID(folderID);
    std::string sql;
    {
        // The gate covers the lookups and the building of the statement, but is released before
        // the writer runs it, because a writer may take a session's lock and that lock comes
        // before the gate.
        TDBAccessGuard gate;
        const bool isNew = !FolderRowExists(groupID, folderID);
        if (!parent.empty() && !FolderRowExists(groupID, parent)) return false;
        // Group, parent, creation time and type are written only for a new row. For an existing
        // folder folderType is therefore ignored, and without setDefault its default flag stays as
        // it was.
        std::string own;
        if (isNew)
            own = "FDRGRP_ID=" + URLEncode(groupID) + "&FDR_PARENT=" + URLEncode(parent) +
                  "&Fdr_Created=" + std::to_string(static_cast<std::int64_t>(std::time(nullptr))) +
                  "&FdrType=" + URLEncode(folderType) + "&";
        // A new row always says whether it is the default: a column left
        // out is NULL, which one engine reads back as 0 and another as ''.
        if (setDefault)
            own += "Fdr_Default=1&";
        else if (isNew)
            own += "Fdr_Default=0&";
        std::string key(folderID);
        // Folder ids such as Events occur in many groups, so the update is narrowed to this group
        // by the added condition.
        sql = BuildInsertOrUpdateSQL(callerFields, key, "Folders", "FDR_ID", own, isNew,
                                     " And FDRGRP_ID='" + EscapeGWText(groupID) + "'");
    }
    return !sql.empty() && writer.Run(sql);
}

bool CreateDefaultFolders(const TGWFolderWriter& writer, std::string_view groupID) {
    // Every type is tried even after one has failed; the result is true only if all six rows were
    // saved.
    bool ok = true;
    for (const TGWFolderType& type : kGWFolderTypes)
        ok = SaveFolderRow(writer, groupID, GWDefaultFolderID(type), GWFolderTypeLetter(type), {},
                           true) &&
             ok;
    return ok;
}

bool FixDefaultFolders(const TGWFolderWriter& writer, std::string_view groupID,
                       std::string_view folderList) {
    std::string text(folderList);
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return false;
    const std::vector<std::string> rows = SplitResultRows(text);
    bool changed = false;
    // Goes through events, contacts, tasks, notes, journal and files. A type is left alone when
    // one of its rows is already the default, or when it has no row that could become one.
    for (const std::size_t t : kRepairOrder) {
        const TGWFolderType& type = kGWFolderTypes[t];
        const std::string letter = GWFolderTypeLetter(type);
        const std::string defaultID = GWDefaultFolderID(type);
        bool hasDefault = false;
        std::string named, firstTop;
        for (const std::string& row : rows) {
            if (GetResultField(row, "fdrtype", columns) != letter) continue;
            const std::string id = GetResultField(row, "fdr_id", columns);
            if (Trim(GetResultField(row, "fdr_default", columns)) == "1") {
                hasDefault = true;
                break;
            }
            if (named.empty() && id == defaultID) named = id;
            if (firstTop.empty() && !id.empty() && id.find('\\') == std::string::npos)
                firstTop = id;
        }
        // The folder with the standard id is preferred wherever it stands in the list, else the
        // first top folder of the type is taken. With Work and Events both of the event type and
        // neither flagged, Events is picked; with Work alone, Work is.
        const std::string& picked = named.empty() ? firstTop : named;
        if (hasDefault || picked.empty()) continue;
        if (writer.SetLastError) writer.SetLastError(4);
        // The flag is cleared for the whole type before it is set on the picked folder, so that
        // the type ends up with one default. The reverse order would clear the new flag as well.
        QueueFolderStatement(writer, "FOLDERCLEARDEFAULT",
                             {EscapeGWText(groupID), EscapeGWText(letter)});
        SaveFolderRow(writer, groupID, picked, letter, {}, true);
        changed = true;
    }
    return changed;
}

std::string GetOwnFolderRows(const TGWFolderWriter& writer, std::string_view groupID,
                             std::string_view fields, bool* defaultsChecked, bool mayRepair) {
    std::string extra;
    if (!TrimView(fields).empty()) {
        bool refused = false;
        std::string_view list = TrimView(fields);
        if (!list.empty() && list[0] == ',') list.remove_prefix(1);
        extra = AdaptSelectFields(
            list, StrReplace(GWConstant("FOLDERLIST"), "%1:s", "", ReplaceAll), &refused);
        if (refused) return {};
    }
    const auto list = [&] {
        return SelectFolderStatement("FOLDERLIST", {EscapeGWText(groupID), extra});
    };
    std::string rows = list();
    // An empty text means the query failed. Going on would mistake the failure for a group without
    // folders and create the default ones.
    if (rows.empty()) return rows;
    // The caller keeps the flag between calls, so the check runs once for as long as it stays set;
    // a null pointer leaves the check out. The flag is set before the repair and even when
    // mayRepair is false.
    if (defaultsChecked && !*defaultsChecked) {
        *defaultsChecked = true;
        if (mayRepair && FixDefaultFolders(writer, groupID, rows)) rows = list();
    }
    // A header without rows is a group that has no folders yet. The default folders are created
    // and the list is read again, so the caller sees the new rows.
    if (!rows.empty() && IsEmptyResult(rows)) {
        CreateDefaultFolders(writer, groupID);
        rows = list();
    }
    return rows;
}

bool DeleteFolderTree(const TGWFolderWriter& writer, std::string_view groupID,
                      std::string_view folderID) {
    if (groupID.empty() || folderID.empty()) return false;
    return InFolderTransaction(writer,
                               [&] { return DeleteFolderStep(writer, groupID, folderID, 0); });
}

// The prefix test looks at the character after the old id: Events to Events\Old is refused, while
// Events to Events2 passes because no backslash follows.
bool RenameFolderTree(const TGWFolderWriter& writer, std::string_view groupID,
                      std::string_view oldID, std::string_view newID) {
    if (groupID.empty() || oldID.empty() || newID.empty()) return false;
    // This has to come before the test for an existing target, which would find the folder itself
    // and report a failure.
    if (oldID == newID) return true;
    // A folder cannot become its own descendant.
    if (newID.size() > oldID.size() && newID.substr(0, oldID.size()) == oldID &&
        newID[oldID.size()] == '\\')
        return false;
    if (FolderRowExists(groupID, newID)) return false;
    return InFolderTransaction(
        writer, [&] { return RenameFolderStep(writer, groupID, oldID, newID, true, 0); });
}

TGWFolderInfo ParseFolderInfo(std::string_view row) {
    TGWFolderInfo info;
    std::vector<std::string_view> fields = Items(row, '&');
    // Missing fields become empty ones, so the fixed indexes below are valid for a short or empty
    // row: "12&1&E" gives a creation time of 12, a default folder of type E and empty parameters.
    // Fields beyond the fourth are ignored.
    fields.resize(std::max<std::size_t>(fields.size(), 4));
    info.Created = StrToNum64(TrimView(fields[0]));
    info.IsDefault = StrToNum(TrimView(fields[1])) == 1;
    info.FolderType = std::string(fields[2].substr(0, 31));
    // Decoded only after the row was split, so an encoded "&" inside the parameters does not count
    // as a field separator.
    info.Params = URLDecode(fields[3]);
    // A path parameter has this effect only on a folder of the file type; on other types, or when
    // it is empty, DiskSync stays false.
    info.DiskSync = info.FolderType == GWConstant("EVENTCLASSFILE") &&
                    !GetOrSetUrlParam("path", info.Params, '&', false, "", true).empty();
    return info;
}

}  // namespace corvane
