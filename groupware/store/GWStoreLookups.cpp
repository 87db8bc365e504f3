/*
 * Answers small questions about groups, owners, rights, items and attributes with named SQL
 * statements, and writes item attributes and whole-group deletions. Reads mostly go through
 * GWSelectRows, which splits a result text into columns and rows, or GWLookupValue, which takes
 * one field of the first row. Writes go through ExecOrQueueSQL, and the attribute writers put
 * theirs in one transaction level. Two item checks keep their last answer in the session's entry,
 * so asking again about the same item needs no second query.
 */
#include "groupware/store/GWStoreLookups.h"

#include <atomic>
#include <vector>

#include "core/ServerURLs.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWFolders.h"
#include "groupware/store/GWLogin.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The longest piece of an attribute value stored in one data row. It counts characters after URL
// encoding, so an escape such as "%20" may be split over two rows, and only the joined text can be
// decoded.
constexpr std::size_t kAttributeChunk = 255;

// Atomic, so that one thread may set the lookup while another loads holidays. It is null until
// SetGWHolidaySetLookup is called.
std::atomic<TGWHolidaySetLookup> gHolidayLookup{nullptr};

// The rank of a group user row for Email: 3 the address, 2 a group it is
// a member of, 1 "anyone", 0 none.
std::int32_t GroupUserRank(const std::string& row, const std::vector<std::string>& columns,
                           std::string_view email) {
    const std::string grantee =
        ExtractAddress(Trim(GetResultField(row, "frtemail", columns)), true);
    if (grantee.empty()) return 0;
    // A bracketed name stands for a group, so membership alone decides and it is never compared as
    // an address.
    if (IsBracketed(grantee)) return IsGroupMember(email, grantee, true) ? 2 : 0;
    if (grantee == email) return 3;
    if (grantee == "anyone") return 1;
    return 0;
}

}  // namespace

// False means that there was no statement or no readable header. A query that simply finds nothing
// returns true with empty rows, so callers test both. An empty sql is accepted, which lets them
// pass the result of FormatGWStatement straight in.
bool GWSelectRows(std::string_view sql, std::vector<std::string>& columns,
                  std::vector<std::string>& rows) {
    if (sql.empty()) return false;
    std::string text = GWSelectToText(sql);
    // Reading the header also takes it off text, so the split that follows yields data rows only.
    if (!ReadResultHeader(text, columns)) return false;
    rows = SplitResultRows(text);
    return true;
}

// Returns the trimmed field of the first row. A failed query, no row and an empty field all give
// an empty string, and the caller can't tell them apart.
std::string GWLookupValue(std::string_view sql, std::string_view column) {
    std::vector<std::string> columns, rows;
    if (!GWSelectRows(sql, columns, rows) || rows.empty()) return {};
    return Trim(GetResultField(rows[0], column, columns));
}

std::string GetGroupOwnerID(std::string_view groupID) {
    return GWLookupValue(FormatGWStatement("GROUPOWNER", {EscapeGWText(groupID)}), "grpown_id");
}

std::string LookupOwnerEmail(std::string_view ownerID) {
    return GWLookupValue(FormatGWStatement("GROUPOWNEREMAIL", {EscapeGWText(ownerID)}),
                         "own_email");
}

std::string LookupGroupOwnerEmail(std::string_view groupID) {
    if (groupID.empty()) return {};
    return GWLookupValue(FormatGWStatement("GROUPIDOWNEREMAIL", {EscapeGWText(groupID)}),
                         "own_email");
}

// Works in two steps, from address to owner id and from owner id to the owner's groups. The first
// row of GROUPLIST is the one that counts, so the order of that statement decides which group is
// the default.
std::string GetDefaultGroupID(std::string_view email) {
    const std::string owner = GetOwnerID(email, true);
    if (owner.empty()) return {};
    return GWLookupValue(FormatGWStatement("GROUPLIST", {EscapeGWText(owner)}), "grp_id");
}

std::string GetEventRecurrenceID(std::string_view eventID) {
    return GWLookupValue(FormatGWStatement("EVENTRECURRENCEID", {EscapeGWText(eventID)}),
                         "evnrcr_id");
}

bool IsGroupOwnerSession(std::string_view sessionID, std::string_view groupID) {
    if (groupID.empty()) return true;
    const TGWSessionRef session = GetGWSessionObject(sessionID);
    if (!session) return false;
    if (session->SuperUser) return true;
    // The test for an empty owner id matters: the lookup of an unknown group gives an empty
    // string, which would otherwise equal the id of a session without an owner.
    return !session->OwnerID.empty() && GetGroupOwnerID(groupID) == session->OwnerID;
}

// Tells only whether some row applies to the address, a row for "anyone" included. The rights in
// the row are not looked at, so a row that grants nothing counts too.
bool IsGroupUser(std::string_view groupID, std::string_view email) {
    std::vector<std::string> columns, rows;
    if (!GWSelectRows(FormatGWStatement("GROUPUSER", {EscapeGWText(groupID)}), columns, rows))
        return false;
    for (const std::string& row : rows)
        if (GroupUserRank(row, columns, email) > 0) return true;
    return false;
}

// The most specific row decides alone; rights are not added up. With "anyone" at 0 and the user's
// own address at 5, the result is 5 in whichever order the rows come.
bool GetGroupUserRights(std::string_view groupID, std::string_view email, TGroupRights& rights) {
    // Cleared before the first return, so a caller that gets false never sees the rights of an
    // earlier call.
    ClearGroupRights(rights);
    if (email.empty()) return false;
    const std::string address = LowerCase(email);
    std::vector<std::string> columns, rows;
    if (!GWSelectRows(FormatGWStatement("GROUPUSER", {EscapeGWText(groupID)}), columns, rows))
        return false;
    std::int32_t best = 0;
    for (const std::string& row : rows) {
        const std::int32_t rank = GroupUserRank(row, columns, address);
        // On equal rank the earlier row stays: of two groups that both contain the address, the
        // first one listed gives the rights.
        if (rank <= best) continue;
        // Read as 64 bits and then cut to 32, because a mask with its top bit set, such as
        // 2147483744 (0x80000060), does not fit a signed 32-bit number.
        SetGroupRights(
            rights,
            static_cast<std::uint32_t>(StrToNum64(Trim(GetResultField(row, "frtright", columns)))),
            false);
        best = rank;
        // No rank is higher than 3, so the remaining rows can't change the result.
        if (rank == 3) break;
    }
    return best > 0;
}

// For a joined entry, finds the entry of the folder that really holds the item and puts its index
// into entryIndex. On false entryIndex is unchanged.
bool ResolveVirtualFolderItem(TGWSessionObject& session, std::int32_t& entryIndex,
                              const std::string& itemID) {
    if (!IsValidEntryIndex(session, entryIndex) || itemID.empty()) return false;
    TGroupSession& entry = session.GroupSessions[entryIndex];
    if (!entry.Joined) return false;
    // The last item and its target are kept in the entry, so several calls for one item run one
    // query. The target is kept as a session id and not as an index, and its place is searched
    // anew each time.
    if (entry.ResolvedItemID != itemID || entry.ResolvedSessionID.empty()) {
        const bool isEvent = IsNotContactClass(entry.FolderType);
        // The prefix builds the column names: events are read from Evngrp_id and Evnfolder,
        // contact items from Itmgrp_id and Itmfolder.
        const std::string prefix = isEvent ? "Evn" : "Itm";
        std::vector<std::string> columns, rows;
        if (!GWSelectRows(
                FormatGWStatement("ITEMGROUPFOLDER", {prefix, isEvent ? "Event" : "ContactItem",
                                                      EscapeGWText(itemID)}),
                columns, rows) ||
            rows.empty())
            return false;
        const std::string group = Trim(GetResultField(rows[0], prefix + "grp_id", columns));
        const std::string folder = GetResultField(rows[0], prefix + "folder", columns);
        const TVirtualFolder* match = nullptr;
        // Group and folder must both match, since two groups may each have a folder with the same
        // id.
        for (const TVirtualFolder& v : entry.VirtualFolders)
            if (v.GroupID == group && v.FolderID == folder) {
                match = &v;
                break;
            }
        if (!match) return false;
        // Stored only after a match, so a failed search leaves the previous pair intact. Both
        // fields must change together, or a later call would pair this item with another one's
        // target.
        entry.ResolvedItemID = itemID;
        entry.ResolvedSessionID = match->EntryID;
    }
    const std::string target = entry.ResolvedSessionID;
    for (std::size_t k = 0; k < session.GroupSessions.size(); ++k)
        if (session.GroupSessions[k].EntrySessionID == target) {
            entryIndex = static_cast<std::int32_t>(k);
            return true;
        }
    // The target is known but no open entry has that session id.
    return false;
}

bool IsOwnItem(TGWSessionObject& session, std::string_view sessionID, std::int32_t entryIndex,
               std::string_view itemID) {
    if (!IsValidEntryIndex(session, entryIndex)) return false;
    TGroupSession& entry = session.GroupSessions[entryIndex];
    // The last answer is kept per entry. An empty item id asks for that answer again and never
    // runs a query.
    if (itemID.empty() || itemID == entry.OwnItemID) return entry.OwnItemResult;
    const bool isEvent = IsNotContactClass(entry.FolderType);
    const std::string prefix = isEvent ? "EVN" : "ITM";
    // The condition goes into the statement as SQL text, so both values are escaped here. For an
    // event it reads EVNOWN_ID='...' And EVN_ID='...'.
    const std::string condition = prefix + "OWN_ID='" + EscapeGWText(session.OwnerID) + "' And " +
                                  prefix + "_ID='" + EscapeGWText(itemID) + "'";
    // The query also passes through the folder rights filter, so the answer depends on that filter
    // as well as on the owner id.
    const std::string rows = QueryFolderItems(
        sessionID, condition, {}, isEvent ? "EVENTLIST" : "CONTACTITEMS", {}, false, isEvent);
    // The entry may have moved while the query ran (it does not here, but
    // the index is the caller's): find it again.
    if (!IsValidEntryIndex(session, entryIndex)) return false;
    TGroupSession& same = session.GroupSessions[entryIndex];
    same.OwnItemID = std::string(itemID);
    same.OwnItemResult = !IsEmptyResult(rows);
    return same.OwnItemResult;
}

std::string FindNoteByText(std::string_view text, std::string_view sessionID) {
    TGWSessionRef session;
    std::int32_t index = 0;
    if (!FindGroupSession(sessionID, session, index)) return {};
    // The key is cut after encoding, to 255 characters. Two notes whose encoded texts agree that
    // far therefore have the same key, and the first row found is returned.
    const std::string key = URLEncode(Trim(text)).substr(0, 255);
    return GWLookupValue(
        FormatGWStatement("VERIFYNOTE",
                          {EscapeGWText(session->GroupSessions[index].GroupID), EscapeGWText(key)}),
        "evn_id");
}

// Runs a named list or count statement on the group of the session's entry. condition is SQL text
// that the caller has already escaped. The result is the raw result text, or an empty string when
// the session, the entry or the column list is not accepted.
std::string QueryFolderItems(std::string_view sessionID, std::string_view condition,
                             std::string_view extraColumns, std::string_view statement,
                             std::string_view options, bool countOnly, bool isEvent) {
    TGWSessionCall call(sessionID);
    if (!call) return {};
    const std::int32_t index = call.FindEntry(sessionID);
    if (index < 0) return {};
    call->LastError = 2;
    call->LastError = 4;
    std::string where(condition);
    // The order counts: the options are worked into a text that already holds the rights filter,
    // and the paging they yield is applied by the select at the end.
    AddFolderRightsFilter(*call, index, isEvent, where);
    TGWPaging paging;
    PrepareQueryOptions(where, options, paging);
    const std::string group = EscapeGWText(call->GroupSessions[index].GroupID);
    std::string sql;
    if (countOnly) {
        // A count statement has two slots, group and condition, while a list statement has the
        // extra columns in front of them. The statement named by the caller must fit countOnly, or
        // the values land in the wrong slots.
        sql = FormatGWStatement(statement, {group, where});
    } else {
        std::string_view list = TrimView(extraColumns);
        if (!list.empty() && list[0] == ',') list.remove_prefix(1);
        bool refused = false;
        const std::string extra = AdaptSelectFields(list, GWConstant(statement), &refused);
        if (refused) return {};
        sql = FormatGWStatement(statement, {extra, group, where});
    }
    if (sql.empty()) return {};
    return GWSelectToText(sql, &paging);
}

// Runs all twelve statements even if one fails, and returns false if at least one did. It opens no
// transaction level itself, so a caller that needs all or nothing has to open one around the call.
bool DeleteGroupData(TGWSessionObject& session, std::string_view groupID) {
    static constexpr std::string_view kStatements[] = {
        "DELETEALLITEMATTRDATA",  "DELETEALLITEMATTR",         "DELETEALLREMINDERS",
        "DELETEALLCONTACTS",      "DELETEALLRECURRENCES",      "DELETEALLEXCEPTIONS",
        "DELETEALLEVENTS",        "DELETEALLFOLDERS",          "DELETEALLFOLDERRIGHTS",
        "DELETEALLCONTACTPHONES", "DELETEALLCONTACTLOCATIONS", "DELETEALLCONTACTITEMS",
    };
    const std::string group = EscapeGWText(groupID);
    bool all = true;
    for (const std::string_view name : kStatements) {
        const std::string sql = FormatGWStatement(name, {group});
        if (sql.empty() || !ExecOrQueueSQL(session, sql, false)) all = false;
    }
    return all;
}

void SetGWHolidaySetLookup(TGWHolidaySetLookup lookup) {
    gHolidayLookup.store(lookup);
}

void LoadSessionHolidays(TGWSessionObject& session) {
    // Emptied first, so a failed query leaves the session without holidays and not with old ones.
    session.Holidays.clear();
    // Read once, so all rows of this run use the same lookup even if it is replaced meanwhile.
    // Without a lookup no row gives a set and the list stays empty.
    const TGWHolidaySetLookup lookup = gHolidayLookup.load();
    std::vector<std::string> columns, rows;
    if (!GWSelectRows(FormatGWStatement("HOLIDAYLIST", {EscapeGWText(session.OwnerID)}), columns,
                      rows))
        return;
    for (const std::string& row : rows) {
        if (StrToNum(Trim(GetResultField(row, "holselected", columns))) != 1) continue;
        const THoliday* set =
            lookup ? lookup(Trim(GetResultField(row, "holholidayid", columns))) : nullptr;
        // Ids that the lookup doesn't know are skipped. The session stores plain pointers, so the
        // sets must live as long as the session uses them.
        if (set) session.Holidays.push_back(set);
    }
}

std::string GetFreeBusyURL(std::string_view email) {
    const TGWConfig config = GWConfig();
    // url refers into the local config, which therefore has to live until the return. The WebDAV
    // address stands in when no free/busy address is set.
    const std::string& url =
        config.CalendarFreeBusyURL.empty() ? config.CalendarWebDAVURL : config.CalendarFreeBusyURL;
    return GetUrlRoot(url) + "/freebusy/?" + URLEncode(email);
}

// Lists the attributes of an item, with their values if withData is set; valueOnly has an effect
// only then. The data statement yields one row per stored chunk, and the loop joins these into one
// line per attribute. It compares a row only with the one before, so the chunks of an attribute
// must come next to each other and in order.
std::string GetItemAttributesText(std::string_view itemID, std::string_view condition,
                                  bool withData, bool valueOnly) {
    // The brackets keep an "Or" inside condition from reaching past it and undoing the limit to
    // this item.
    const std::string where =
        condition.empty() ? std::string() : "And (" + std::string(condition) + ")";
    if (!withData)
        return GWSelectToText(FormatGWStatement("SORTEDBINARY", {EscapeGWText(itemID), where}));
    const std::string sql = FormatGWStatement("SORTEDBINARYDATA", {EscapeGWText(itemID), where});
    if (sql.empty()) return {};
    std::string text = GWSelectToText(sql);
    const std::size_t lf = text.find('\n');
    // Copied before ReadResultHeader takes the line off text, because the output starts with the
    // same header.
    const std::string header = lf == std::string::npos ? text + "\r\n" : text.substr(0, lf + 1);
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return {};
    std::string out = header;
    std::string previous, data;
    bool haveLine = false;
    // Finishes the open line with the joined data, or does nothing if none is open, so the call
    // after the loop is harmless for a result without rows. It leaves data as it is; clearing it
    // is up to the loop.
    const auto closeLine = [&] {
        if (!haveLine) return;
        out += data;
        out += "&\r\n";
        haveLine = false;
    };
    for (const std::string& row : SplitResultRows(text)) {
        const std::string id = GetResultField(row, "atr_id", columns);
        // A new id ends the attribute before it. Rows "7&a&abc&", "7&a&def&" and "8&b&x&" come out
        // as "7&a&abcdef&" and "8&b&x&".
        if (haveLine && id != previous) {
            closeLine();
            data.clear();
        }
        previous = id;
        const std::string chunk = Trim(GetResultFieldAt(row, columns.size() - 1));
        if (!haveLine) {
            // The row's fields but the last, as the row carries them.
            std::size_t cut = 0;
            // Steps over one "&" per column except the last. With three columns, "7&a&abc&" is cut
            // after the second "&", leaving "7&a&" for the joined data to follow.
            for (std::size_t k = 0; k + 1 < columns.size(); ++k) {
                const std::size_t amp = row.find('&', cut);
                if (amp == std::string::npos) break;
                cut = amp + 1;
            }
            out += row.substr(0, cut);
            haveLine = true;
            data.clear();
        }
        data += chunk;
    }
    const std::string last = data;
    closeLine();
    // This is the value of the last attribute in the result; the ones before it are dropped.
    // Decoding has to wait until here, as a chunk may end in the middle of an escape.
    if (valueOnly) return URLDecode(last, true);
    return out;
}

// Returns the id of the new attribute, or an empty string if a statement or the end of the
// transaction failed.
std::string AddItemAttribute(TGWSessionObject& session, std::string_view itemID,
                             std::string_view atrType, std::string_view value,
                             std::string_view atrParam) {
    GWBeginTransaction(session);
    const std::string id = NewUniqueID();
    const std::string escapedID = EscapeGWText(id);
    bool ok = ExecOrQueueSQL(
        session,
        FormatGWStatement("INSERTBINARY", {escapedID, EscapeGWText(itemID), EscapeGWText(atrType),
                                           EscapeGWText(atrParam)}),
        false);
    // An empty value keeps one empty chunk, so that the attribute is
    // listed with its data like any other.
    const std::string encoded = URLEncode(value);
    std::int32_t number = 1;
    // Chunks are numbered from 1: 600 encoded characters give rows of 255, 255 and 90. The test
    // for number 1 lets an empty value through once, and a failed insert ends the loop.
    for (std::size_t at = 0; ok && (at < encoded.size() || number == 1); at += kAttributeChunk) {
        const std::string sql = FormatGWStatement(
            "INSERTBINARYDATA",
            {escapedID, IntToStr(number),
             EscapeGWText(encoded.substr(std::min(at, encoded.size()), kAttributeChunk))});
        ok = !sql.empty() && ExecOrQueueSQL(session, sql, false);
        ++number;
    }
    // Called even after a failure, so that the level opened at the top is closed on every path.
    const bool ended = GWEndTransaction(session, false);
    return ok && ended ? id : std::string();
}

bool GWDeleteItemAttributes(TGWSessionObject& session, std::string_view itemID,
                            std::string_view attributeID, std::string_view atrType) {
    std::string limit;
    // Each limit is added only if given. With both ids empty the limit is empty too, and all
    // attributes of the item are deleted.
    if (!attributeID.empty()) limit += " And ATR_ID = '" + EscapeGWText(attributeID) + "'";
    if (!atrType.empty()) limit += " And AtrType = '" + EscapeGWText(atrType) + "'";
    const std::string item = EscapeGWText(itemID);
    GWBeginTransaction(session);
    // The limit names attribute columns and is given to the data statement as well, which runs
    // first, while the attribute rows still exist.
    const std::string data = FormatGWStatement("CLEARBINARYDATA", {item, limit});
    if (!data.empty()) ExecOrQueueSQL(session, data, false);
    const std::string rows = FormatGWStatement("CLEARBINARY", {item, limit});
    const bool ok = !rows.empty() && ExecOrQueueSQL(session, rows, false);
    const bool ended = GWEndTransaction(session, false);
    return ok && ended;
}

}  // namespace corvane
