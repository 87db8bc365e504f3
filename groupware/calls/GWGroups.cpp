// Groups and sharing: the group entries a session opens and closes, the
// rights they carry, the group lists a session may see, the adding,
// deleting and subscribing of groups and the users of a group (the root
// rights rows of its folders).
//
// Another owner's group opens only when one of its rights rows names the
// session (its address, a group it belongs to, or "anyone"); the super
// user opens every group. An anonymous session is "anyone" and so sees
// only what "anyone" rows grant.
#include <algorithm>
#include <exception>
#include <map>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWLogin.h"
#include "groupware/store/GWSessionFolders.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/AccountUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The nine low bits, which the checks below test with 0x1FFu, together with the high bit.
// GWGetGroupAccess gives this to the owner's own group and to the super user.
constexpr std::uint32_t kFullRights = 0x800001FFu;

// One EventGroup row as an open reads it.
struct TGroupRow {
    std::string ID;
    // The id of another group when this row is a subscription to it; empty for a group with data
    // of its own.
    std::string Link;
    std::string Reminder;
    std::string Title;
    std::string OwnerID;
    bool Global = false;
};

TGroupRow ReadGroupRow(const std::string& row, const std::vector<std::string>& columns) {
    TGroupRow r;
    r.ID = Trim(GetResultField(row, "grp_id", columns));
    r.Link = Trim(GetResultField(row, "grplink", columns));
    r.Reminder = Trim(GetResultField(row, "grpreminderemail", columns));
    r.Title = Trim(GetResultField(row, "grptitle", columns));
    r.OwnerID = Trim(GetResultField(row, "grpown_id", columns));
    // Any number other than zero makes the group global. The open later copies this into the
    // entry's PublicGroup.
    r.Global = StrToNum(Trim(GetResultField(row, "grpglobal", columns))) != 0;
    return r;
}

bool IsOwnEntry(const TGWSessionObject& session, const TGroupSession& entry) {
    // Without the test for an empty id, a session that has no owner would count as owner of an
    // entry whose owner id is empty too.
    return !session.OwnerID.empty() && entry.GroupOwnerID == session.OwnerID;
}

// Whether a stored rights value grants anything at all (the value 0x80000000
// that a folder keeps after its last grantee went grants nothing).
bool GrantsSomething(std::string_view value) {
    // Read as 64 bits because the high bit puts stored values beyond a signed 32-bit number:
    // 0x80000060 is 2147483744. The cast keeps the low 32 bits, so the same value stored as
    // -2147483552 gives the same rights.
    const auto stored = static_cast<std::uint32_t>(StrToNum64(Trim(value)));
    return (FriendRightsToMask(stored) & 0x1FFu) != 0;
}

// Whether a rights row of the group, on any of its folders, grants Email
// something: on each folder the row that names it most closely (its address
// over a group it is a member of over "anyone") decides.
bool HasMatchingRightsRow(std::string_view groupID, std::string_view email) {
    std::vector<std::string> columns, rows;
    // The condition "1=1" holds for every row, so the statement is not narrowed to one folder or
    // grantee; the matching is done below.
    if (!GWSelectRows(FormatGWStatement("FOLDERRIGHTACCESS", {EscapeGWText(groupID), "1=1"}),
                      columns, rows))
        return false;
    std::map<std::string, std::pair<std::int32_t, bool>> best;  // folder: level, grants
    for (const std::string& row : rows) {
        const std::int32_t level =
            GranteeMatchLevel(Trim(GetResultField(row, "frtemail", columns)), email);
        if (level <= 0) continue;
        // A folder seen for the first time starts at level 0 without a grant, so its first
        // matching row is taken.
        auto& [have, grants] = best[GetResultField(row, "frtfdr_id", columns)];
        // Only a closer match replaces an earlier one, whatever it grants. If "anyone" may read a
        // folder but the row with the user's own address grants nothing, the folder counts as
        // closed to that user, in either row order.
        if (level <= have) continue;
        have = level;
        grants = GrantsSomething(GetResultField(row, "frtright", columns));
    }
    // One folder that grants something is enough to let the group open.
    for (const auto& [folder, match] : best)
        if (match.second) return true;
    return false;
}

bool SharedGroupOwnerAllowed(std::string_view ownerID) {
    // Without this mode bit the owner of a shared group is not checked. With it, the owner must be
    // allowed groupware too, not just the session that opens the group.
    if ((MailServer().C_GW_ProcessingMode & 1) == 0) return true;
    return IsGroupwareAllowed(LookupOwnerEmail(ownerID));
}

// Whether the display name falls under an open entry's virtual folder.
bool UnderOpenEntry(const TGWSessionObject& session, std::string_view name) {
    // The lookup gets a copy, so the caller's display name stays as it is whatever the lookup does
    // with its argument.
    std::string copy(name);
    return FindVirtualFolderEntry(session, copy) >= 0;
}

// The header line (with its CR LF) of a result text; '' for none.
std::string HeaderLine(const std::string& text) {
    const std::size_t lf = text.find('\n');
    // A text without a line feed is a header alone and gets its line end here, so callers can
    // append rows straight after it.
    if (lf == std::string::npos) return text.empty() ? std::string() : text + "\r\n";
    return text.substr(0, lf + 1);
}

// The value of Name (compared exactly) in a "name=value&" list,
// percent-decoded; '' when it is missing.
std::string FieldListValue(std::string_view fields, std::string_view name) {
    TStringArray items;
    // The list is split before values are decoded, so an encoded "&" stays inside its value:
    // "UsrEmail=a%26b&" gives "a&b". Items without "=" are passed over, and the first item with
    // the name wins.
    SplitToArray(fields, '&', items, false);
    for (const std::string& item : items) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        if (Trim(item.substr(0, eq)) == name) return URLDecode(item.substr(eq + 1));
    }
    return {};
}

// "&" after the percent-encoded full name of Address's account, or "&"
// alone without an account.
std::string NameColumn(std::string_view address) {
    TUserSetting account;
    if (!FindAccount(address, account, false)) return "&";
    // The name is encoded because a bare "&" in it would read as the end of the column.
    return URLEncode(AccountFullName(account)) + "&";
}

bool IsPublicDefaultEntry(const TGWSessionObject& session, std::string_view groupID) {
    // The entry that an open of "*" returns never matches: it has been turned into type gtAll with
    // PublicGroup cleared.
    for (const TGroupSession& e : session.GroupSessions)
        if (e.GroupID == groupID && e.GroupType == gtDefault && e.PublicGroup) return true;
    return false;
}

// Removes the entry at Index by moving the last entry into its place.
void RemoveEntryAt(TGWSessionObject& session, std::size_t index) {
    // This does not keep the order of the entries. An index, iterator or reference into
    // GroupSessions taken before the call must not be used after it.
    auto& entries = session.GroupSessions;
    if (index >= entries.size()) return;
    if (index + 1 != entries.size()) entries[index] = std::move(entries.back());
    entries.pop_back();
}

// Closes the entry with this id and, for a joined entry, the entries its virtual folders point to.
// An id that is not open is ignored, so an entry that was closed on the way does no harm.
void CloseEntry(TGWSessionObject& session, const std::string& entryID) {
    auto& entries = session.GroupSessions;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const TGroupSession& e) {
        return e.EntrySessionID == entryID;
    });
    if (it == entries.end()) return;
    // The gtAll entry stands for everything an open of "*" returned, so closing it closes all
    // entries of the session, including those opened later one by one.
    if (it->GroupType == gtAll) {
        entries.clear();
        return;
    }
    // The ids are copied before the removal, because that destroys the entry and its folder list
    // and leaves the iterator unusable. Removing the entry before the recursion also ends it when
    // joined entries point back at each other.
    std::vector<std::string> joined;
    if (it->Joined)
        for (const TVirtualFolder& f : it->VirtualFolders)
            if (!f.EntryID.empty() && f.EntryID != entryID) joined.push_back(f.EntryID);
    RemoveEntryAt(session, static_cast<std::size_t>(it - entries.begin()));
    for (const std::string& id : joined) CloseEntry(session, id);
}

// Whether Session may see a group listed for another owner: a user row
// that names it, or the group's owner is the session's owner.
bool MayListUserRow(const TGWSessionObject& session, std::string_view user,
                    std::string_view ownerID) {
    if (session.SuperUser) return true;
    if (!session.OwnerID.empty() && ownerID == session.OwnerID) return true;
    // The address is lower-cased and then compared with the session's address as it stands, so a
    // match relies on session.Email being in lower case.
    const std::string grantee = LowerCase(ExtractAddress(Trim(user), true));
    if (grantee.empty()) return false;
    if (IsBracketed(grantee)) return IsGroupMember(session.Email, grantee, true);
    return grantee == session.Email || grantee == "anyone";
}

}  // namespace

// Opens one group by id, or with "*" all groups the session may see, and returns the id of an
// entry, '' when nothing opened. Each row found goes through the same steps: follow a subscription
// link, settle the rights, then add an entry. The third argument is a title for a row that has
// none.
std::string GWGetGroupAccess(const std::string& arg1, const std::string& arg2,
                             const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        TGWSessionObject& s = *call;
        // LastError is set ahead of the step it stands for, so each early return leaves the
        // matching code behind.
        s.LastError = 5;
        if (arg2.empty()) return {};
        const bool all = arg2 == "*";
        if (all) {
            // An open of all groups starts afresh. Entry ids handed out earlier are no longer
            // found afterwards.
            s.GroupSessions.clear();
        } else {
            // A group that is already open gives back its present entry instead of a second one.
            // Entries of type gtFolder do not count, as they do not stand for the whole group.
            for (const TGroupSession& e : s.GroupSessions)
                if (e.GroupID == arg2 && e.GroupType != gtFolder) return e.EntrySessionID;
        }
        s.LastError = 4;
        std::vector<std::string> columns, rows;
        if (all) {
            const std::string sql = FormatGWStatement("GROUPLISTPUBLIC", {EscapeGWText(s.OwnerID)});
            if (!GWSelectRows(sql, columns, rows)) return {};
            // An owner without any group gets one now, and the same query is run again to pick it
            // up.
            if (rows.empty() && !s.OwnerID.empty()) {
                CreateOwnerGroup(SessionFolderWriter(s), s.OwnerID, s.Email);
                if (!GWSelectRows(sql, columns, rows)) return {};
            }
        } else {
            if (!GWSelectRows(FormatGWStatement("GROUPOWNER", {EscapeGWText(arg2)}), columns, rows))
                return {};
            if (rows.size() > 1) rows.resize(1);
        }
        bool ownSeen = false;
        std::string result;
        for (const std::string& row : rows) {
            TGroupRow r = ReadGroupRow(row, columns);
            if (r.Title.empty()) r.Title = Trim(arg3);
            // In an open of "*" a row that is not global is taken as the session's own, whatever
            // its owner column says. For global rows and for a group opened by id the column
            // decides.
            std::string owner = (r.Global || !all) ? r.OwnerID : s.OwnerID;
            std::string display = r.Title;
            bool linked = false;
            // A subscription row only carries a title and a link. The linked group's row takes its
            // place, so rights and GroupID come from the target, while the subscriber's title is
            // kept and the target's is used only if it is empty. A link that leads nowhere is
            // skipped.
            if (!r.Link.empty()) {
                std::vector<std::string> linkColumns, linkRows;
                if (!GWSelectRows(FormatGWStatement("GROUPOWNER", {EscapeGWText(r.Link)}),
                                  linkColumns, linkRows) ||
                    linkRows.empty())
                    continue;
                // Saved because the next line overwrites r, and the delete statement below needs
                // the link of the subscription row.
                const std::string link = r.Link;
                r = ReadGroupRow(linkRows[0], linkColumns);
                owner = r.OwnerID;
                if (display.empty()) display = r.Title;
                linked = true;
                // With no title on either row there is no name to show the group under, so the
                // session owner's subscription is deleted and the row is skipped.
                if (display.empty()) {
                    const std::string drop =
                        FormatGWStatement("DELETESUBSCRIBEDGROUPOWNER",
                                          {EscapeGWText(link), EscapeGWText(s.OwnerID)});
                    if (!drop.empty()) {
                        TGWTransaction tx(s);
                        ExecOrQueueSQL(s, drop, true);
                    }
                    continue;
                }
            }
            TGroupRights rights;
            ClearGroupRights(rights);
            bool accepted = false;
            if (!s.OwnerID.empty() && owner == s.OwnerID) {
                SetGroupRights(rights, kFullRights, true);
                // Only the first of the owner's own groups is opened. With own rows A and B, a
                // normal session gets an entry for A and none for B; the super user gets both.
                accepted = !ownSeen;
                ownSeen = true;
            } else if (s.GroupwareAccess) {
                // A row that matches but grants none of the nine rights does not count as access.
                const bool user =
                    GetGroupUserRights(r.ID, s.Email, rights) && (rights.Mask & 0x1FFu) != 0;
                // A shared group needs a row that grants the session
                // something: its root rows (a global group) or a row of any
                // of its folders.
                accepted = r.Global ? user : user || HasMatchingRightsRow(r.ID, s.Email);
                if (accepted && !r.Global) accepted = SharedGroupOwnerAllowed(owner);
                // Checked last, against the entries opened so far: a group whose display name
                // falls under an existing virtual folder would clash with it and is left out.
                if (accepted) accepted = !UnderOpenEntry(s, display);
            }
            // The super user gets past every refusal above, the name clash included, and then
            // receives full rights in place of those that were looked up.
            if (!accepted && !s.SuperUser) continue;
            if (s.SuperUser) SetGroupRights(rights, kFullRights, true);
            TGroupSession entry;
            // The entry id begins with the session id. Callers hand it back as the only handle,
            // for example to GWCloseGroup, which finds both the session and the entry by it.
            entry.EntrySessionID = s.SessionID + "-" + NewSessionKey();
            entry.GroupID = r.ID;
            entry.GroupOwnerID = owner;
            entry.ReminderEmail = r.Reminder;
            entry.Rights = rights;
            entry.GroupType = gtDefault;
            entry.PublicGroup = r.Global;
            entry.Subscribed = linked;
            entry.VirtualFolderID = display;
            s.GroupSessions.push_back(std::move(entry));
            if (result.empty()) result = s.GroupSessions.back().EntrySessionID;
        }
        if (all && !s.GroupSessions.empty()) {
            auto& entries = s.GroupSessions;
            // The session's own group is brought to the front if there is one: shared, own, global
            // becomes own, shared, global. Otherwise the first entry stays where it is.
            if (!IsOwnEntry(s, entries[0]))
                for (std::size_t i = 1; i < entries.size(); ++i)
                    if (IsOwnEntry(s, entries[i])) {
                        std::swap(entries[0], entries[i]);
                        break;
                    }
            // The front entry now stands for the whole set. Its id is the one returned, and
            // closing it closes the rest.
            entries[0].GroupType = gtAll;
            entries[0].PublicGroup = false;
            result = entries[0].EntrySessionID;
        }
        return result;
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWOpenGroup(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    return GWGetGroupAccess(arg1, arg2, arg3);
}

bool GWCloseGroup(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        if (!call || call.FindEntry(arg1) < 0) return false;
        CloseEntry(*call, arg1);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWGetGroupAccessRights(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        // The session is tested first because FindEntry may only be asked on a call that
        // succeeded. Both failures end up as index -1.
        const std::int32_t index = call ? call.FindEntry(arg1) : -1;
        if (index < 0) return {};
        return std::to_string(call->GroupSessions[index].Rights.Mask);
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetGroupAccessRightsList(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        std::string out = "GRP_ID&GrpRights&\r\n";
        // Folder entries are left out, as they are not opens of a group. A session with no entries
        // still gets the header line.
        for (const TGroupSession& e : call->GroupSessions)
            if (e.GroupType != gtFolder)
                out += e.GroupID + "&" + std::to_string(e.Rights.Mask) + "&\r\n";
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// Lists the session's own groups, or with an address those of another owner as far as this session
// may see them. For the super user the address instead selects whose groups are listed, or whom
// the session becomes.
std::string GWGetGroupList(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        TGWSessionObject& s = *call;
        s.LastError = 4;
        std::string email = arg2;
        bool other = true;
        if (email.empty() || s.SuperUser) {
            other = false;
            if (s.SuperUser && !email.empty()) {
                const std::size_t colon = email.find(':');
                if (colon != std::string::npos) {
                    const std::string who = LowerCase(Trim(email.substr(colon + 1)));
                    s.Email = who;
                    s.OwnerID = GetOwnerID(who, true);
                    s.SuperUser = false;
                    email = Trim(email.substr(0, colon));
                    other = !email.empty();
                } else {
                    // Without a colon the super user keeps that standing and only takes on the
                    // owner id, so the plain list below shows that owner's groups.
                    s.OwnerID = GetOwnerID(email, true);
                }
            }
        }
        if (!other) {
            const std::string sql = FormatGWStatement("GROUPLIST", {EscapeGWText(s.OwnerID)});
            if (sql.empty()) return {};
            const std::string text = GWSelectToText(sql);
            if (s.SuperUser && !s.OwnerID.empty() && IsEmptyResult(text))
                CreateOwnerGroup(SessionFolderWriter(s), s.OwnerID, LookupOwnerEmail(s.OwnerID));
            return text;
        }
        s.LastError = 1;
        if (!s.GroupwareAccess) return {};
        s.LastError = 4;
        const std::string owner = GetOwnerID(email, true);
        const std::string sql = FormatGWStatement("GROUPUSERLIST", {EscapeGWText(owner)});
        if (sql.empty() || owner.empty()) return {};
        const std::string text = GWSelectToText(sql);
        if (text.empty()) return {};
        // Reading the header works on a copy, since the complete text is still needed for the
        // header line of the answer.
        std::string body = text;
        std::vector<std::string> columns;
        if (!ReadResultHeader(body, columns)) return {};
        std::string out = HeaderLine(text);
        for (const std::string& row : SplitResultRows(body))
            if (MayListUserRow(s, GetResultField(row, "usremail", columns),
                               Trim(GetResultField(row, "grpown_id", columns))))
                out += row + "\r\n";
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWGetGlobalGroupList(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        TGWSessionObject& s = *call;
        s.LastError = 1;
        if (!s.GroupwareAccess) return {};
        s.LastError = 4;
        const std::string text = GWSelectToText(FormatGWStatement("GLOBALGROUPLIST", {}));
        if (text.empty()) return {};
        std::string body = text;
        std::vector<std::string> columns;
        if (!ReadResultHeader(body, columns)) return {};
        std::string out = HeaderLine(text);
        for (const std::string& row : SplitResultRows(body))
            if (s.SuperUser || IsGroupUser(Trim(GetResultField(row, "grp_id", columns)), s.Email))
                out += row + "\r\n";
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWSubscribeUser(const std::string& arg1, const std::string& arg2,
                            const std::string& arg3) {
    try {
        std::string link, title;
        {
            // The checks have a block of their own, so this call object is gone before GWAddGroup
            // and GWGetGroupAccess look the session up again.
            TGWSessionCall call(arg1);
            if (!call) return {};
            TGWSessionObject& s = *call;
            s.LastError = 1;
            if (!s.GroupwareAccess) return {};
            s.LastError = 4;
            title = arg3.empty() ? SharedFolderName(arg2) : arg3;
            // Refused here because an open would skip a group whose name is already taken, leaving
            // a subscription row of no use.
            if (UnderOpenEntry(s, title)) return {};
            if ((MailServer().C_GW_ProcessingMode & 1) != 0 && !IsGroupwareAllowed(arg2)) return {};
            link = GetDefaultGroupID(arg2);
            if (link.empty()) return {};
            // A subscription is only worth a row when the group would open.
            if (!s.SuperUser && !HasMatchingRightsRow(link, s.Email)) return {};
        }
        // Link and title are encoded, since a title such as "Ann & Bob" would otherwise be cut at
        // the "&". The id returned belongs to the new subscription row, not to the group it links
        // to.
        const std::string id = GWAddGroup(
            arg1, "GrpLink=" + URLEncode(link) + "&GrpTitle=" + URLEncode(title) + "&", {});
        if (!id.empty()) GWGetGroupAccess(arg1, id, {});
        return id;
    } catch (const std::exception&) {
        return {};
    }
}

// Adds a group when the third argument is empty, otherwise changes the group with that id. Returns
// the id of the row, '' when the session may not do it or the statement fails.
std::string GWAddGroup(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous || !IsGroupOwnerSession(arg1, arg3)) return {};
        s.LastError = 4;
        TDBParamList fields;
        ParseFieldList(arg2, fields, true, false, false);
        const std::string title = Trim(GetFieldListValue(fields, "grptitle"));
        // Titles of global groups have to be unique. On a change the group's own row is excluded
        // from the search, or saving it under its present title would be refused. A query that
        // fails is treated like a title already taken.
        if (Trim(GetFieldListValue(fields, "grpglobal")) == "1" && !title.empty()) {
            std::string condition = "And (GrpTitle='" + EscapeGWText(title) + "'";
            if (!arg3.empty()) condition += " And GRP_ID<>'" + EscapeGWText(arg3) + "'";
            condition += ")";
            std::vector<std::string> columns, rows;
            if (!GWSelectRows(FormatGWStatement("GROUPPUBLICNAME", {condition}), columns, rows) ||
                !rows.empty())
                return {};
        }
        const std::string extra =
            s.OwnerID.empty() ? std::string() : "GRPOWN_ID=" + URLEncode(s.OwnerID) + "&";
        // A copy that BuildInsertOrUpdateSQL can fill in. It is what the caller gets back, so it
        // must hold the id of a new group as well.
        std::string key = arg3;
        const std::string sql =
            BuildInsertOrUpdateSQL(arg2, key, "EventGroup", "GRP_ID", extra, false, {});
        if (sql.empty() || !ExecOrQueueSQL(s, sql, true)) return {};
        return key;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWDeleteGroup(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (arg2.empty() || s.Anonymous || !IsGroupOwnerSession(arg1, arg2)) return false;
        s.LastError = 4;
        const std::string group = EscapeGWText(arg2);
        const std::string subscriptions = FormatGWStatement("DELETESUBSCRIBEDGROUP", {group});
        const std::string row = FormatGWStatement("DELETEGROUP", {group});
        // Both statements are built before the transaction starts, so if one cannot be built
        // nothing has been deleted yet.
        if (subscriptions.empty() || row.empty()) return false;
        TGWTransaction tx(s);
        // The subscriptions that link to the group go first, then its contents, and its own row
        // last. The transaction holds the three together, and its end decides the result.
        ExecOrQueueSQL(s, subscriptions, false);
        DeleteGroupData(s, arg2);
        ExecOrQueueSQL(s, row, false);
        return tx.End();
    } catch (const std::exception&) {
        return false;
    }
}

std::string GWGetGroupUsers(const std::string& arg1) {
    try {
        TGWSessionCall call(arg1);
        const std::int32_t index = call ? call.FindEntry(arg1) : -1;
        if (index < 0) return {};
        call->LastError = 2;
        const TGroupSession& entry = call->GroupSessions[index];
        // Seeing who has access needs the right to manage the group, the same right that
        // GWDeleteGroupUsers asks for.
        if (!entry.Rights.Has(grManage)) return {};
        call->LastError = 4;
        return GWSelectToText(FormatGWStatement("USERLIST", {EscapeGWText(entry.GroupID)}));
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWAddGroupUser(const std::string& arg1, const std::string& arg2,
                           const std::string& arg3) {
    try {
        // The third argument names a grantee to be replaced, whose row is taken out before the new
        // one is added. The empty folder id in both calls stands for the root rows, which are the
        // users of the group.
        if (!arg3.empty()) GWDeleteFolderRight(arg1, {}, arg3);
        const std::string address = Trim(FieldListValue(arg2, "UsrEmail"));
        const std::int32_t right = StrToNum(Trim(FieldListValue(arg2, "UsrFriend")));
        if (address.empty()) return {};
        if (!GWAddFolderRight(arg1, {}, address, right)) return {};
        return address;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWDeleteGroupUsers(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        const std::int32_t index = call ? call.FindEntry(arg1) : -1;
        if (index < 0) return false;
        TGWSessionObject& s = *call;
        s.LastError = 2;
        if (s.Anonymous || !s.GroupSessions[index].Rights.Has(grManage)) return false;
        s.LastError = 4;
        const std::string sql =
            FormatGWStatement(arg2.empty() ? "DELETEUSERS" : "DELETEUSER",
                              {EscapeGWText(s.GroupSessions[index].GroupID), EscapeGWText(arg2)});
        return !sql.empty() && ExecOrQueueSQL(s, sql, false);
    } catch (const std::exception&) {
        return false;
    }
}

// Builds a list of accounts and groups for the session's user, put together from the bits of the
// second argument: 1 for owners who share with the user, 2 for the user's groups and domain, 4 for
// the members of those groups. Bit 8 adds a name column, and 0x10 leaves out owners whose public
// group is already open.
std::string GWGetShareAccountList(const std::string& arg1, std::int32_t arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call || !call->GroupwareAccess) return {};
        TGWSessionObject& s = *call;
        // Zero means the plain list of sharing owners. A value of 9 gives the same list with
        // names.
        const std::int32_t flags = arg2 == 0 ? 1 : arg2;
        const bool names = (flags & 8) != 0;
        std::vector<std::string> lines;
        lines.push_back(names ? "FrtEmail&Flags&OwnerName&" : "FrtEmail&Flags&");
        if (flags & 1) {
            s.LastError = 4;
            std::vector<std::string> columns, rows;
            if (GWSelectRows(FormatGWStatement("FOLDERRIGHTACCOUNTS", {}), columns, rows))
                for (const std::string& row : rows) {
                    const std::string grantee = Trim(GetResultField(row, "frtemail", columns));
                    const std::string group = Trim(GetResultField(row, "frtgrp_id", columns));
                    // Rows for other grantees are dropped here, because the statement takes no
                    // parameters and so is not limited to this user.
                    if (GranteeMatchLevel(grantee, s.Email) == 0) continue;
                    const bool open = IsPublicDefaultEntry(s, group);
                    if ((flags & 0x10) && open) continue;
                    const std::string owner = LookupGroupOwnerEmail(group);
                    if (owner.empty() || owner == s.Email) continue;
                    // The flags column holds 1 for a sharing owner and 33, which is 1 + 32, when
                    // that owner's group is open as a public default entry.
                    lines.push_back(URLEncode(owner) + (open ? "&33&" : "&1&") +
                                    (names ? NameColumn(owner) : std::string()));
                }
        }
        std::vector<std::string> groups;
        TStringArray groupLines;
        // The groups are fetched once for both parts below, and not at all when neither bit is
        // set.
        if (flags & (2 | 4)) SplitToArray(GetAccountGroups(s.Email, false), '\n', groupLines, true);
        for (const std::string& line : groupLines) {
            const std::string group = Trim(line.substr(0, line.find(';')));
            if (!group.empty()) groups.push_back(group);
        }
        if (flags & 2) {
            const std::string domain = GetAddressDomain(s.Email);
            for (const std::string& name : groups)
                lines.push_back("[" + URLEncode(name) + "]&2&" +
                                (names ? NameColumn(name) : std::string()));
            // The whole domain is listed like a group, in brackets. It has no account to take a
            // name from, so its name column stays empty.
            if (!domain.empty())
                lines.push_back("[" + URLEncode(domain) + "]&2&" + (names ? "&" : ""));
        }
        if (flags & 4) {
            for (const std::string& group : groups) {
                std::vector<std::string> members;
                ScanGroupMembers(AddBrackets(group), &members, {}, false, true, nullptr, 0, {},
                                 false);
                for (const std::string& member : members) {
                    const std::string address =
                        LowerCase(ExtractAddress(Trim(member.substr(0, member.find(';'))), true));
                    if (address.empty()) continue;
                    const std::string line =
                        URLEncode(address) + "&4&" + (names ? NameColumn(address) : std::string());
                    // Somebody in two of the groups is listed once. Whole lines are compared, so
                    // an owner already listed with flag 1 still gets a second line with flag 4.
                    if (std::find(lines.begin(), lines.end(), line) == lines.end())
                        lines.push_back(line);
                }
            }
        }
        std::string out;
        for (const std::string& line : lines) out += line + "\r\n";
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace corvane
