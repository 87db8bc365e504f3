/*
 * Works out what a login may do in the folders of a group and applies the answer to single
 * folders, folder lists and item queries. Right rows name a grantee; GranteeMatchLevel ranks how
 * closely it fits the login, and the best rank within a folder wins. A folder without a fitting
 * row takes the right of its nearest ancestor that has one. GetFolderRights climbs from one folder
 * upwards, while WalkFolderRights settles a whole list from the root downwards and hands each
 * result to FilterFolderRowsByRights or GroupEntryCondition.
 */
#include "groupware/store/GWFolderRights.h"

#include <functional>
#include <unordered_map>
#include <vector>

#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWFolders.h"
#include "groupware/store/GWSessionFolders.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The effective right of one folder while a list is walked.
struct TRightObject {
    std::uint32_t Rights = 0x80000000u;
    bool Decided = false;
    std::size_t RowIndex = 0;
    std::int32_t Level = 0;
};

std::uint32_t RowRight(const std::string& row, const std::vector<std::string>& columns) {
    // Keeps the low 32 bits, so a right stored as a negative number returns to its bit pattern: -1
    // reads as 0xFFFFFFFF.
    return static_cast<std::uint32_t>(StrToNum64(Trim(GetResultField(row, "frtright", columns))));
}

std::string RowGrantee(const std::string& row, const std::vector<std::string>& columns) {
    return ExtractAddress(Trim(GetResultField(row, "frtemail", columns)), true);
}

// Walks the data rows of a FOLDERLISTRIGHT result (a folder's rows
// together, a parent before its children) and calls Decided once per
// folder with its id, the row that carries its right and that right
// (unconverted). A folder's right starts as its parent's (the root:
// RootRights) and is replaced by each better matching row; a row of the
// login itself settles it at once.
void WalkFolderRights(
    std::string_view login, std::uint32_t rootRights, const std::vector<std::string>& columns,
    const std::vector<std::string>& data,
    const std::function<void(const std::string&, std::size_t, std::uint32_t)>& decided) {
    std::unordered_map<std::string, TRightObject> objects;
    std::unordered_map<std::string, std::int32_t> levels;
    // The empty id stands for the root, so folders whose parent id is empty inherit rootRights.
    // Being decided from the start, it is never reported to the callback.
    objects[std::string()].Rights = rootRights;
    objects[std::string()].Decided = true;
    const auto settle = [&](const std::string& id, TRightObject& object, std::size_t row) {
        if (object.Decided) return;
        object.Decided = true;
        decided(id, row, object.Rights);
    };
    std::string previous;
    bool havePrevious = false;
    for (std::size_t i = 0; i <= data.size(); ++i) {
        const std::string current =
            i < data.size() ? GetResultField(data[i], "fdr_id", columns) : std::string();
        if (havePrevious && (i == data.size() || current != previous)) {
            TRightObject& done = objects[previous];
            settle(previous, done, done.RowIndex);
        }
        if (i == data.size()) break;
        auto found = objects.find(current);
        if (found == objects.end()) {
            TRightObject object;
            object.RowIndex = i;
            // Copies the right the parent holds at this moment, which is final only because the
            // parent's rows came earlier. A child listed before its parent would start from the
            // default right instead.
            const auto parent = objects.find(GetParentFolderID(current));
            if (parent != objects.end()) object.Rights = parent->second.Rights;
            found = objects.emplace(current, object).first;
        }
        previous = current;
        havePrevious = true;
        TRightObject& object = found->second;
        if (object.Decided) continue;
        const std::string grantee = RowGrantee(data[i], columns);
        // A row without a grantee grants nothing, so the folder is settled with the right it holds
        // so far, which is the inherited one if no row has matched.
        if (grantee.empty()) {
            settle(current, object, i);
            continue;
        }
        // A group's members are read once per walk, not once per row.
        auto known = levels.find(grantee);
        if (known == levels.end())
            known = levels.emplace(grantee, GranteeMatchLevel(grantee, login)).first;
        const std::int32_t level = known->second;
        // Level starts at 0 for each folder, so any match replaces the inherited right: an anyone
        // row on a child replaces what the login's own row gave the parent. Rights are replaced,
        // not merged, and of two rows at the same level the first stays.
        if (level <= object.Level) continue;
        object.Rights = RowRight(data[i], columns);
        object.RowIndex = i;
        object.Level = level;
        if (level == 3) settle(current, object, i);
    }
}

// The statement's text for a folder-id comparison: exact bytes also on
// MySQL, whose collations ignore letter case and trailing blanks.
std::string FolderColumnTest(std::string_view column, std::string_view folderID) {
    std::string out = GWDialect() == dbtMySQL ? "BINARY " : "";
    out += column;
    out += "='";
    out += EscapeGWText(folderID);
    out += "'";
    return out;
}

// The visibility clause of one folder: nothing without limit for the
// manage bit; else the login's own items, with the read bit also the
// items of others that are not private.
std::string OwnItemsClause(const TGWSessionObject& session, std::string_view prefix,
                           std::uint32_t mask) {
    // A session without an owner (the anonymous login) owns no item.
    std::string own = session.OwnerID.empty() ? std::string("1=0")
                                              : std::string(prefix) + "OWN_ID = '" +
                                                    EscapeGWText(session.OwnerID) + "'";
    // The result then holds a bare Or, so callers put it in parentheses before joining it with
    // And.
    if ((mask & 0x40u) != 0)
        own = std::string(prefix) + "ShareType <> '" + EscapeGWText(GWConstant("EVENTPRIVATE")) +
              "' Or " + own;
    return own;
}

// The condition of one folder-session entry.
std::string FolderEntryCondition(const TGWSessionObject& session, const TGroupSession& entry,
                                 std::string_view prefix) {
    std::string base = FolderColumnTest(std::string(prefix) + "Folder", entry.FolderID);
    if (IsDefaultFolderName(entry.FolderID)) {
        const std::string extra =
            IsNotContactClass(entry.FolderType)
                ? FormatGWStatement("FOLDERDEFAULT", {prefix, EscapeGWText(entry.FolderType)})
                : FormatGWStatement("FOLDERDEFAULTEX",
                                    {prefix, EscapeGWText(GWConstant("CONTACTCLASSCONTACT")),
                                     EscapeGWText(GWConstant("CONTACTCLASSLIST"))});
        if (!extra.empty()) base += " " + extra;
    }
    const std::uint32_t mask = FriendRightsToMask(entry.Rights.Mask);
    if ((mask & 0x4u) != 0) return base;
    return "(" + base + ") And (" + OwnItemsClause(session, prefix, mask) + ")";
}

// The condition of an entry of another owner's group: folder by folder
// with each folder's effective right; items outside the group's folders
// by the entry's own right.
std::string GroupEntryCondition(const TGWSessionObject& session, const TGroupSession& entry,
                                std::string_view prefix) {
    const std::string sql =
        FormatGWStatement("FOLDERLISTRIGHT", {EscapeGWText(entry.GroupID), std::string_view()});
    std::string text = sql.empty() ? std::string() : GWSelectToText(sql);
    std::vector<std::string> columns;
    std::vector<std::string> full, readable, all;
    // If the list cannot be read, the three id lists stay empty and the condition shrinks to the
    // login's own items plus, where the entry's right allows it, items whose folder is null.
    if (ReadResultHeader(text, columns)) {
        WalkFolderRights(session.Email, entry.Rights.Mask, columns, SplitResultRows(text),
                         [&](const std::string& id, std::size_t, std::uint32_t right) {
                             const std::uint32_t mask = FriendRightsToMask(right);
                             const std::string literal = "'" + EscapeGWText(id) + "'";
                             // Every folder goes in, also one with neither bit. Left out, its
                             // items would count as outside the known folders and could be shown
                             // by the entry's own right.
                             all.push_back(literal);
                             if (mask & 0x4u)
                                 full.push_back(literal);
                             else if (mask & 0x40u)
                                 readable.push_back(literal);
                         });
    }
    const std::string column =
        (GWDialect() == dbtMySQL ? "BINARY " : "") + std::string(prefix) + "Folder";
    const auto in = [&](const std::vector<std::string>& ids) {
        std::string out = column + " In (";
        for (std::size_t k = 0; k < ids.size(); ++k) out += (k ? "," : "") + ids[k];
        return out + ")";
    };
    std::vector<std::string> parts;
    if (!full.empty()) parts.push_back("(" + in(full) + ")");
    if (!readable.empty())
        parts.push_back("(" + in(readable) + " And (" + OwnItemsClause(session, prefix, 0x40u) +
                        "))");
    // Items of no known folder (none, or one that is gone) follow the
    // entry's own right.
    const std::uint32_t rootMask = FriendRightsToMask(entry.Rights.Mask);
    // Null is tested by itself because Not In yields unknown, not true, for a null folder.
    std::string outside = "(" + std::string(prefix) + "Folder Is Null";
    if (!all.empty()) outside += " Or Not (" + in(all) + ")";
    outside += ")";
    if ((rootMask & 0x4u) != 0)
        parts.push_back("(" + outside + ")");
    else if ((rootMask & 0x40u) != 0)
        parts.push_back("(" + outside + " And (" + OwnItemsClause(session, prefix, 0x40u) + "))");
    // Added whatever the rights are, so the list of parts is never empty. With folder A managed, B
    // readable, C neither, and an entry right without both bits, the parts are: all of A, the
    // items of B that are not private or are the login's own, and own items anywhere. An item in C
    // is then seen only by its owner.
    parts.push_back("(" + OwnItemsClause(session, prefix, 0) + ")");
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? " Or " : "") + parts[k];
    return out;
}

}  // namespace

// Ranks a grantee against the login: 3 for the login itself, 2 for a bracketed group it belongs
// to, 1 for anyone, 0 for no match. Callers keep the highest rank within a folder. The first test
// keeps an empty grantee from equalling an empty login and ranking 3.
std::int32_t GranteeMatchLevel(std::string_view grantee, std::string_view login) {
    if (grantee.empty()) return 0;
    if (IsBracketed(grantee)) return IsGroupMember(login, grantee, true) ? 2 : 0;
    if (SameText(grantee, login)) return 3;
    if (grantee == "anyone") return 1;
    return 0;
}

// Builds the test for a folder and all its ancestors by climbing until the parent id is empty. For
// B inside A it names the root, B and A, in that order. The text has no parentheses of its own
// around the Or terms.
std::string BuildFolderRightsIDCondition(std::string_view folderID) {
    std::string out = "FRTFDR_ID=''";
    std::string id(folderID);
    while (!id.empty()) {
        out += " OR FRTFDR_ID='" + EscapeGWText(id) + "'";
        id = GetParentFolderID(id);
    }
    return out;
}

// Takes the right from the nearest folder that has a matching row and names that folder in
// rightsFolderID, which may be null. On false, rights is cleared and rightsFolderID holds folderID
// itself; unlike WalkFolderRights, it does not fall back to the entry's own right.
bool GetFolderRights(const TGWSessionObject& session, std::int32_t index, std::string_view folderID,
                     std::string* rightsFolderID, TGroupRights& rights) {
    ClearGroupRights(rights);
    if (rightsFolderID) *rightsFolderID = std::string(folderID);
    if (!IsValidEntryIndex(session, index)) return false;
    const TGroupSession& entry = session.GroupSessions[index];
    // The folders whose rows count, nearest first; the rows are taken in
    // this order whatever order the database returns them in, and a row
    // of any other folder (a collation that ignores case) is left out.
    std::vector<std::string> chain;
    for (std::string id(folderID); !id.empty(); id = GetParentFolderID(id)) chain.push_back(id);
    chain.emplace_back();
    const std::string sql = FormatGWStatement(
        "FOLDERRIGHTACCESS", {EscapeGWText(entry.GroupID), BuildFolderRightsIDCondition(folderID)});
    if (sql.empty()) return false;
    std::string text = GWSelectToText(sql);
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return false;
    std::vector<std::vector<std::string>> buckets(chain.size());
    for (std::string& row : SplitResultRows(text)) {
        const std::string id = GetResultField(row, "frtfdr_id", columns);
        for (std::size_t k = 0; k < chain.size(); ++k)
            if (chain[k] == id) {
                buckets[k].push_back(std::move(row));
                break;
            }
    }
    const bool owner = entry.Rights.Has(grOwner);
    std::int32_t best = 0;
    // Stops at the first folder with any match, whatever its level: an anyone row on the folder
    // itself beats the login's own row on the parent. Levels are compared only between rows of one
    // folder.
    for (std::size_t k = 0; k < chain.size() && best == 0; ++k) {
        for (const std::string& row : buckets[k]) {
            const std::string grantee = RowGrantee(row, columns);
            std::int32_t level = 0;
            if (IsBracketed(grantee))
                level = IsGroupMember(session.Email, grantee, true) ? 2 : 0;
            else if (owner)
                level = 3;
            else
                level = GranteeMatchLevel(grantee, session.Email);
            if (level <= best) continue;
            SetGroupRights(rights, RowRight(row, columns), false);
            best = level;
            if (rightsFolderID) *rightsFolderID = chain[k];
            if (level == 3) break;
        }
    }
    return best > 0;
}

// Gives a folder without right rows of its own a copy of the rows it has been inheriting. False
// means the folder already has rows or could not be checked; true is returned also when there was
// nothing to copy.
bool CopyInheritedFolderRights(TGWSessionObject& session, std::int32_t index,
                               std::string_view folderID) {
    if (folderID.empty() || !IsValidEntryIndex(session, index)) return false;
    const std::string group = session.GroupSessions[index].GroupID;
    const std::string countSQL =
        FormatGWStatement("FOLDERRIGHTCOUNT", {EscapeGWText(group), EscapeGWText(folderID)});
    if (countSQL.empty()) return false;
    std::string text = GWSelectToText(countSQL);
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return false;
    const std::vector<std::string> counted = SplitResultRows(text);
    if (counted.empty() || Trim(GetResultFieldAt(counted[0], 0)) != "0") return false;
    std::string from;
    TGroupRights rights;
    if (!GetFolderRights(session, index, folderID, &from, rights)) return true;
    const std::string listSQL = FormatGWStatement(
        "FOLDERRIGHTLIST", {EscapeGWText(group), EscapeGWText(from),
                            EscapeGWText(GetSessionFolderPath(session, index, from))});
    if (listSQL.empty()) return true;
    std::string list = GWSelectToText(listSQL);
    if (!ReadResultHeader(list, columns)) return true;
    // All rows of the source folder are copied, not just the one that matched this login, so its
    // other grantees are carried over. The right is written as a signed number, 0xFFFFFFFF as -1,
    // and RowRight turns it back.
    for (const std::string& row : SplitResultRows(list)) {
        const std::string add = FormatGWStatement(
            "FOLDERRIGHTADD", {EscapeGWText(group), EscapeGWText(folderID),
                               EscapeGWText(Trim(GetResultField(row, "frtemail", columns))),
                               IntToStr(static_cast<std::int64_t>(
                                   static_cast<std::int32_t>(RowRight(row, columns))))});
        if (!add.empty()) ExecOrQueueSQL(session, add, false);
    }
    return true;
}

void FilterFolderRowsByRights(const TGWSessionObject& session, std::int32_t index,
                              std::string_view virtualFolderID, std::string& rows) {
    if (!IsValidEntryIndex(session, index)) {
        rows.clear();
        return;
    }
    const TGroupSession& entry = session.GroupSessions[index];
    std::string text = rows;
    std::vector<std::string> columns;
    const std::size_t lf = text.find('\n');
    const std::string header = lf == std::string::npos ? text + "\r\n" : text.substr(0, lf + 1);
    if (!ReadResultHeader(text, columns)) {
        rows.clear();
        return;
    }
    const std::vector<std::string> data = SplitResultRows(text);

    std::string out = header;
    // Builds a row for the virtual folder itself, one value per column in header order. Columns
    // not named here stay empty but keep their &, or later values would shift.
    for (const std::string& column : columns) {
        if (column == "fdr_id")
            out += URLEncode(virtualFolderID);
        else if (column == "fdrgrp_id")
            out += URLEncode(entry.GroupID);
        else if (column == "fdrtype")
            out += URLEncode(
                GWConstant(entry.PublicGroup ? "PUBLICFOLDERCLASS" : "SHAREDFOLDERCLASS"));
        out += '&';
    }
    out += "\r\n";

    const std::string prefix = URLEncode(std::string(virtualFolderID) + "\\");
    WalkFolderRights(session.Email, entry.Rights.Mask, columns, data,
                     [&](const std::string&, std::size_t row, std::uint32_t right) {
                         // Only this folder is left out. Its subfolders are judged by their own
                         // right, since the walk reports each one separately.
                         if ((FriendRightsToMask(right) & 0x20u) == 0) return;
                         // The prefix goes before the raw row text, which works only while fdr_id
                         // is the first column: a row starting with Disk under the virtual folder
                         // Shared then starts with Shared%5CDisk. Taking just the row that carries
                         // the right gives one line per folder, however many right rows it had.
                         out += prefix;
                         out += data[row];
                         out += "\r\n";
                     });
    rows = std::move(out);
}

// Narrows condition to the items the login may see. False leaves condition as it was: for an
// invalid index, and for a group entry of the owner or the super user.
bool AddFolderRightsFilter(const TGWSessionObject& session, std::int32_t index, bool isEvent,
                           std::string& condition) {
    if (!IsValidEntryIndex(session, index)) return false;
    const TGroupSession& entry = session.GroupSessions[index];
    const std::string prefix = GetItemColumnPrefix(isEvent);
    std::string filter;
    if (entry.GroupType == gtFolder) {
        if (entry.Joined) {
            for (const TVirtualFolder& folder : entry.VirtualFolders) {
                const TGroupSession* joined = nullptr;
                for (const TGroupSession& e : session.GroupSessions)
                    if (e.EntrySessionID == folder.EntryID) {
                        joined = &e;
                        break;
                    }
                if (!joined) continue;
                if (!filter.empty()) filter += " Or ";
                filter += "(" + prefix + "GRP_ID = '" + EscapeGWText(folder.GroupID) + "' And (" +
                          FolderEntryCondition(session, *joined, prefix) + "))";
            }
            // Reached when no joined folder has a session entry. A test that matches nothing takes
            // the place of empty parentheses, which SQL would reject.
            if (filter.empty()) filter = "1=0";
        } else {
            filter = FolderEntryCondition(session, entry, prefix);
        }
    } else {
        // The login's own group and the super user see everything of it.
        if (entry.Rights.Has(grOwner) || session.SuperUser) return false;
        filter = GroupEntryCondition(session, entry, prefix);
    }
    // The parentheses are needed because And binds tighter than Or: without them, a filter "a Or
    // b" joined to condition c would let every item matching a through without testing c.
    condition = condition.empty() ? "(" + filter + ")" : "(" + filter + ") And (" + condition + ")";
    if (entry.GroupType == gtFolder && entry.Joined) condition = "(1=0) Or (" + condition + ")";
    return true;
}

}  // namespace corvane
