/*
 * Answers who belongs to a group or mailing list whose members are kept in a text file, and edits
 * those files. Testing and collecting share one recursive scan: a non-empty address asks whether
 * it is a member, an empty one gathers the member lines. A name is first resolved to its account's
 * member file; a name without one is taken as a domain. The reverse question, which groups hold an
 * address, walks the accounts of the domains and passes over files that cannot name the address's
 * domain. Renames and removals start from that answer and rewrite the files it leads to.
 */
#include "store/GroupLists.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/AtomicFile.h"
#include "core/ConfigLines.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileStamp.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/internal/AccountIndex.h"
#include "store/internal/AccountStoreCalls.h"

namespace corvane {
namespace {

using accountstore::Storage;
using accountstore::TStorage;

void LogGroupError(std::string_view routine, std::string_view subject, std::string_view what) {
    WriteLog(0, ltError, "SYSTEM",
             std::string(routine) + " " + std::string(subject) + ": " + std::string(what), 1);
}

// The lines of a text file without their line ends; a missing file has
// none.
std::vector<std::string> ReadLines(const std::string& fileName) {
    std::vector<std::string> lines;
    SplitStringEx(LoadFileToString(fileName), '\n', lines, false);
    // The carriage return must go because ReplaceGroupMember ends each line with its own "\r\n";
    // left in place, another one would pile up at every rewrite.
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return lines;
}

// The text of Line between its first and second ';'.
std::string SecondField(std::string_view line) {
    const std::size_t first = line.find(';');
    if (first == std::string_view::npos) return {};
    line.remove_prefix(first + 1);
    return std::string(line.substr(0, line.find(';')));
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// One scan of ScanGroupMembers; Stack holds the lower-cased groups being
// scanned further up.
struct TGroupScan {
    // May be null when only a test is wanted; a collecting scan then gathers nothing.
    std::vector<std::string>* Members;
    std::string Address;  // '' in collect mode
    // Set when Address contains '*'. Address is then the pattern, and referenced groups are
    // compared by their own address instead of being opened.
    bool Mask;
    std::string AddressDomain;
    bool AllowNesting;
    // Matters only when a domain reference is expanded into its users; lines read from member
    // files are not filtered by it.
    bool UsersOnly;
    std::vector<std::string> Stack;

    bool Test() const { return !Address.empty(); }

    // In test mode a domain reference holds every address of that domain, so comparing the domain
    // is enough and no account is read. In collect mode the domain's users are appended and the
    // answer is false, because collecting has no match to report.
    bool DomainReference(std::string_view name, std::string_view suffix) {
        if (Test()) return LowerCase(name) == AddressDomain;
        if (Members) ListDomainUsers(name, *Members, dlDomain, suffix, UsersOnly);
        return false;
    }

    bool Scan(std::string_view group, bool isFile, std::string* matchInfo, std::int32_t options,
              std::string_view suffix);
};

bool TGroupScan::Scan(std::string_view group, bool isFile, std::string* matchInfo,
                      std::int32_t options, std::string_view suffix) {
    std::string file;
    if (isFile) {
        file = std::string(group);
    } else {
        TUserSetting setting;
        file = GetGroupMemberFile(group, setting);
        // No member file means the name is handled as a domain reference. This return comes before
        // anything is pushed on Stack, so there is nothing to pop.
        if (file.empty()) {
            if (group.empty()) return false;
            const bool match = DomainReference(StripBrackets(group), suffix);
            if (match && matchInfo) *matchInfo = std::string(suffix);
            return match;
        }
        // Together with gsoItemsOnly this cuts collected lines down to their first item. The flag
        // follows the account kind of the file being read, which is why the nested call clears it
        // and lets the nested group set it again.
        if (setting.Kind == aaGroup) options |= gsoUserGroup;
    }
    // A scan started from a file name has no address of its own: self stays empty, nothing is
    // pushed, and the pop at the end tests the same condition.
    const std::string self = isFile ? std::string() : LowerCase(StripBrackets(group));
    if (!self.empty()) Stack.push_back(self);

    bool found = false;
    for (const std::string& line : ReadConfigLines(file)) {
        std::string item = Trim(GetFirstListItem(line));
        if (item.empty()) continue;
        // In "Name <address>" only the address counts as the item. Such a line is never taken for
        // a group or domain reference, whatever brackets it holds.
        const bool angled = item.find('<') != std::string::npos;
        if (angled) item = ExtractAddress(item, true);

        if (!angled && IsBracketed(item)) {
            const std::string inner = StripBrackets(item);
            if (inner.find('@') == std::string::npos) {
                if (DomainReference(inner, suffix)) {
                    found = true;
                    if (matchInfo) *matchInfo = suffix.empty() ? SecondField(line) : suffix;
                    break;
                }
                continue;
            }
            const std::string nested = LowerCase(inner);
            if (nested == self) continue;
            // Stack holds only the groups between the start and here, so this stops cycles but not
            // repeats: a group reached through two separate branches is scanned twice, and its
            // members are collected twice.
            const bool onStack = std::find(Stack.begin(), Stack.end(), nested) != Stack.end();
            if (AllowNesting && !Mask) {
                // A reference that closes a cycle or lies too deep is skipped quietly, and the
                // scan goes on with the next line.
                if (onStack || static_cast<int>(Stack.size()) >= kMaxGroupNesting) continue;
                const std::string nestedSuffix =
                    suffix.empty() ? SecondField(line) : std::string(suffix);
                // The nested scan gets no matchInfo, since the text reported belongs to the
                // reference on this line and is filled in below once the nested scan has matched.
                if (Scan(item, false, nullptr, options & ~gsoUserGroup, nestedSuffix)) {
                    found = true;
                    if (matchInfo) *matchInfo = suffix.empty() ? SecondField(line) : suffix;
                    break;
                }
            } else if (Test() && MatchWildcard(nested, Address)) {
                found = true;
                if (matchInfo) *matchInfo = suffix.empty() ? SecondField(line) : suffix;
                break;
            }
            // Reached by a reference that gave no match. When collecting without nesting, group
            // references therefore add nothing to Members.
            continue;
        }

        if (!Test()) {
            if (!Members) continue;
            std::string entry = line;
            if ((options & (gsoItemsOnly | gsoUserGroup)) == (gsoItemsOnly | gsoUserGroup) ||
                !suffix.empty()) {
                entry = Trim(GetFirstListItem(line));
                if (!suffix.empty()) entry += ';' + std::string(suffix);
            }
            Members->push_back(std::move(entry));
            continue;
        }
        // Only the member is lower-cased here. Address must already be in lower case, or the plain
        // comparison below cannot succeed.
        const std::string lowered = LowerCase(item);
        bool match;
        if (Mask)
            match = MatchWildcard(lowered, Address);
        else if (HasWildcard(lowered))
            // A member written with wildcards stands for every address it
            // matches.
            match = MatchWildcard(Address, lowered);
        else
            match = lowered == Address;
        if (match) {
            found = true;
            if (matchInfo) *matchInfo = suffix.empty() ? SecondField(line) : suffix;
            break;
        }
    }
    // A match leaves the loop with break, not return, so that this pop still runs. An exception
    // skips it, which does no harm because ScanGroupMembers then drops the whole scan object.
    if (!self.empty()) Stack.pop_back();
    return found;
}

// The account's line in a list of users.
std::string UserLine(const TUserSetting& setting, std::string_view domain,
                     std::string_view suffix) {
    std::string line = MainAlias(setting) + "@" + std::string(domain);
    if (setting.Kind == aaUser) {
        const std::string name = AccountFullName(setting);
        if (!name.empty()) line = name + " <" + line + ">";
    }
    if (!suffix.empty()) line += ';' + std::string(suffix);
    return line;
}

void ListUsersOfDomain(std::string_view domain, std::vector<std::string>& members,
                       TDomainListUsers mode, std::string_view suffix, bool usersOnly) {
    TUserInfo info;
    try {
        // The filter narrows the walk at the source, yet the kind is tested again below before any
        // user field is read. When the walk does not start, the function leaves without closing
        // it.
        if (!FindFirstAccount(domain, info, usersOnly ? "U_Type = 0" : "")) return;
        while (!FindNextAccount(info)) {
            const TUserSetting& s = info.Setting;
            const bool user = s.Kind == aaUser;
            // With usersOnly, accounts that opted out of mailing lists and those whose State is
            // not 0 are left out as well.
            if (usersOnly && (!user || s.Variant.User.NoMailingLists || s.Variant.User.State != 0))
                continue;
            // Administrators are user accounts: a list of administrators
            // never reaches other lists or groups.
            if (mode == dlDomainAdmins && !(user && s.Variant.User.DomainAdmin)) continue;
            if (mode == dlAdmins && !(user && s.Variant.User.Admin)) continue;
            members.push_back(UserLine(s, domain, suffix));
        }
    } catch (const std::exception& e) {
        // A failure is logged and ends this domain only. Lines already appended stay in members,
        // so the caller may hold a partial list.
        LogGroupError("ListDomainUsers", domain, e.what());
    }
    FindCloseAccount(info);
}

// What one member file can name when it is read without nesting (the
// test of TGroupScan::Scan with AllowNesting off): the lower-cased domains
// of its plain and bracketed addresses and of its domain references, and
// whether a wildcard member can stand for an address of any domain.
struct TMemberDomains {
    TFileStamp Stamp;
    std::vector<std::string> Domains;
    bool AnyDomain = false;

    bool Names(const std::string& domain) const {
        return AnyDomain || std::find(Domains.begin(), Domains.end(), domain) != Domains.end();
    }
};

// Items must be taken apart here just as TGroupScan::Scan does it. If Scan accepted a form of
// member that this function overlooks, GetAccountGroups would pass over groups that do hold the
// address.
TMemberDomains ReadMemberDomains(const std::string& file) {
    TMemberDomains d;
    auto add = [&](std::string domain) {
        if (std::find(d.Domains.begin(), d.Domains.end(), domain) == d.Domains.end())
            d.Domains.push_back(std::move(domain));
    };
    for (const std::string& line : ReadConfigLines(file)) {
        std::string item = Trim(GetFirstListItem(line));
        if (item.empty()) continue;
        const bool angled = item.find('<') != std::string::npos;
        if (angled) item = ExtractAddress(item, true);
        const std::string lowered =
            LowerCase(!angled && IsBracketed(item) ? StripBrackets(item) : item);
        // A domain reference is compared literally by Scan, so a '*' inside one is no wildcard and
        // this test has to come before HasWildcard.
        if (!angled && IsBracketed(item) && lowered.find('@') == std::string::npos)
            add(lowered);  // a domain reference
        else if (HasWildcard(lowered))
            d.AnyDomain = true;
        else
            add(LowerCase(GetAddressDomain(lowered)));
    }
    return d;
}

// Whether the member file File can name an address of Domain (lower-cased)
// as a direct member; false only when reading it could not find one. What
// each member file names is kept for the life of the process (one entry per
// member file) and read again when the file's stamp changes.
bool MemberFileCanName(const std::string& file, const std::string& domain) {
    static std::mutex mutex;
    static std::unordered_map<std::string, TMemberDomains> known;
    const TFileStamp now = FileStampOf(file);
    {
        // The lock covers only the lookup, and the file is read without it so that a slow read
        // does not hold up other callers. Two threads may then read the same file at once; the
        // later one simply replaces the entry.
        std::lock_guard<std::mutex> g(mutex);
        const auto it = known.find(file);
        if (it != known.end() && it->second.Stamp.StillCurrent(now))
            return it->second.Names(domain);
    }
    // The stamp is taken before the read: a change during the read makes
    // the next call read the file again.
    TMemberDomains read = ReadMemberDomains(file);
    read.Stamp = now;
    // Asked before the move below, which leaves read without its domains.
    const bool names = read.Names(domain);
    std::lock_guard<std::mutex> g(mutex);
    known[file] = std::move(read);
    return names;
}

// The first ';'-field of each line of a GetAccountGroups answer.
std::vector<std::string> GroupAddresses(const std::string& lines) {
    std::vector<std::string> rows;
    SplitStringEx(lines, '\n', rows, true);
    std::vector<std::string> out;
    for (const std::string& row : rows) {
        std::string address = Trim(GetFirstListItem(row));
        if (!address.empty()) out.push_back(std::move(address));
    }
    return out;
}

}  // namespace

std::string StripBrackets(std::string_view text) {
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos) return std::string(text);
    const std::size_t close = text.find(']', open + 1);
    return std::string(text.substr(
        open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

bool IsBracketed(std::string_view text) {
    // The size test comes first because front and back may not be called on an empty view. "[]"
    // counts as bracketed.
    return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

std::string AddBrackets(std::string_view text) {
    return '[' + std::string(text) + ']';
}

// Accepts the address with or without brackets. An empty answer covers an unknown account, an
// account whose members do not come from a file, an empty file name and a refused path; setting
// may have been filled in even then.
std::string GetGroupMemberFile(std::string_view group, TUserSetting& setting) {
    const std::string address = Trim(StripBrackets(group));
    if (address.empty() || !FindAccount(address, setting)) return {};
    // A group keeps its file name in the same List part of the record as a mailing list, but a
    // list uses it only in the alListFile mode.
    const bool fromFile =
        setting.Kind == aaGroup ||
        (setting.Kind == aaMailingList && setting.Variant.List.SendAllLists == alListFile);
    if (!fromFile) return {};
    const std::string name = Trim(GetFirstListItem(setting.Variant.List.ListFile.view()));
    if (name.empty()) return {};
    // The account store refuses such paths when it saves a record; one that
    // reached users.cfg another way is neither read nor rewritten here.
    if (!IsConfinedAccountPath(name)) {
        LogGroupError("GetGroupMemberFile", name, "the member file leaves the installation");
        return {};
    }
    return JoinPathIfRelative(InstallFolder(), NormalizePathSeparators(name));
}

bool IsAccountGroupReference(const TUserSetting& setting, std::string_view domain,
                             std::string_view group) {
    return SameText(group, AddBrackets(MainAlias(setting) + "@" + std::string(domain)));
}

// An empty address collects into members; otherwise the address is tested and must be in lower
// case. An exception is logged and answered with false, so false can also mean that the file could
// not be read to its end, and members keeps what was gathered before.
bool ScanGroupMembers(std::string_view group, std::vector<std::string>* members,
                      std::string_view address, bool isFile, bool allowNesting,
                      std::string* matchInfo, std::int32_t options, std::string_view suffix,
                      bool usersOnly) {
    TGroupScan scan;
    scan.Members = members;
    scan.Address = std::string(address);
    // Only '*' turns the address into a pattern; one with just '?' is compared as it stands.
    scan.Mask = address.find('*') != std::string_view::npos;
    scan.AddressDomain = scan.Test() ? LowerCase(GetAddressDomain(address)) : std::string();
    scan.AllowNesting = allowNesting;
    scan.UsersOnly = usersOnly;
    try {
        return scan.Scan(group, isFile, matchInfo, options, suffix);
    } catch (const std::exception& e) {
        LogGroupError("ScanGroupMembers", group, e.what());
        return false;
    }
}

bool IsGroupMember(std::string_view address, std::string_view group, bool allowNesting,
                   std::string* matchInfo) {
    // Takes "Name <address>" or a bare address and lower-cases it as the scan requires.
    const std::string bare = LowerCase(
        address.find('<') != std::string_view::npos ? ExtractAddress(address, true) : address);
    // An empty address would switch the scan into collect mode, so it is answered here.
    if (bare.empty()) return false;
    return ScanGroupMembers(group, nullptr, bare, false, allowNesting, matchInfo, 0, {}, false);
}

// Reads members from a text instead of a file. Each group or domain named there is scanned with
// nesting allowed. In collect mode the result stays false, so callers look at members instead.
bool ScanMemberText(std::string_view text, std::vector<std::string>* members,
                    std::string_view address, bool usersOnly) {
    const bool test = !address.empty();
    bool result = false;
    for (std::string item : SplitListItems(text)) {
        // An item with neither brackets nor '@' is a domain: "x.org" becomes "[x.org]".
        if (!IsBracketed(item) && item.find('@') == std::string::npos) item = AddBrackets(item);
        if (IsBracketed(item)) {
            if (ScanGroupMembers(item, members, address, false, true, nullptr, 0, {}, usersOnly))
                result = true;
        } else if (test) {
            // Compared exactly, so both the text and the address must come in the same case;
            // IsInMemberText lower-cases the two for that reason.
            if (item == address) result = true;
        } else if (members) {
            members->push_back(item);
        }
        // One hit settles a test, while collecting has to go through all items.
        if (test && result) break;
    }
    return result;
}

bool IsInMemberText(std::string_view address, std::string_view text) {
    const std::string bare = LowerCase(ExtractAddress(address, true));
    if (bare.empty()) return false;
    return ScanMemberText(LowerCase(text), nullptr, bare, true);
}

// Only dlDomain uses the domain argument; the other modes walk all domains. The result is true
// even when reading a domain failed, as that is only logged.
bool ListDomainUsers(std::string_view domain, std::vector<std::string>& members,
                     TDomainListUsers mode, std::string_view suffix, bool usersOnly) {
    if (mode == dlDomain) {
        ListUsersOfDomain(domain, members, mode, suffix, usersOnly);
        return true;
    }
    const std::int32_t count = GetDomainCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string name = GetDomainName(i);
        if (!name.empty()) ListUsersOfDomain(name, members, mode, suffix, usersOnly);
    }
    return true;
}

// Gives one line "group;extra" for each group, or each list when lists is set, that holds the
// address directly. Nesting is off, so a group that contains it only through another group is not
// reported.
std::string GetAccountGroups(std::string_view address, bool lists) {
    const TAliasAttribute wanted = lists ? aaMailingList : aaGroup;
    const std::string filter = "U_Type = " + std::to_string(static_cast<int>(wanted));
    std::string result;
    // A group is asked only when its member file can name the address: one
    // that names neither the address's domain nor a wildcard member cannot
    // hold it (an address with wildcards of its own is always asked).
    const std::string bare = LowerCase(
        address.find('<') != std::string_view::npos ? ExtractAddress(address, true) : address);
    // Stays empty for an address with wildcards, which turns the check of the member file's
    // domains off.
    const std::string addressDomain =
        bare.find_first_of("*?") == std::string::npos ? LowerCase(GetAddressDomain(bare)) : "";
    // SQL storage answers in U_ID order across the domains, as one walk of
    // the table would: each domain's rows come through the (U_Domain,
    // U_Type) index and the lines are put in order at the end.
    const bool sql = Storage() == TStorage::SQL;
    std::vector<std::pair<std::int32_t, std::string>> rows;
    auto pass = [&](std::string_view domain) {
        std::int32_t rowId = 0;
        const auto consider = [&](const TUserSetting& s) {
            // Lists that do not take their members from a file are left out.
            if (lists && s.Variant.List.SendAllLists != alListFile) return;
            const std::string group = MainAlias(s) + "@" + std::string(domain);
            if (!addressDomain.empty()) {
                TUserSetting found;
                const std::string file = GetGroupMemberFile(group, found);
                // Only a file that was found can rule a group out; without one the decision is
                // left to IsGroupMember.
                if (!file.empty() && !MemberFileCanName(file, addressDomain)) return;
            }
            std::string extra;
            if (!IsGroupMember(address, group, false, &extra)) return;
            std::string line = group + ";" + extra + "\n";
            if (sql)
                rows.emplace_back(rowId, std::move(line));
            else
                result += line;
        };
        TUserInfo info;
        try {
            // The groups and lists of a users.cfg come from its index: the
            // other accounts are never read (the filter "U_Type = N" passes
            // exactly the records of kind N).
            if (!sql && ForEachIndexedAccount(domain, wanted, consider)) return;
            if (FindFirstAccount(domain, info, filter)) {
                while (!FindNextAccountOfKind(info, wanted)) {
                    // Must be set before consider runs, which stores it as the sort key. The index
                    // path leaves it at 0, but that path is not used with SQL, the one case that
                    // sorts.
                    rowId = info.RecordNo;
                    consider(info.Setting);
                }
            }
        } catch (const std::exception& e) {
            LogGroupError("GetAccountGroups", domain, e.what());
        }
        FindCloseAccount(info);
    };
    const std::int32_t count = GetDomainCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string name = GetDomainName(i);
        if (!name.empty()) pass(name);
    }
    if (sql) {
        // The sort is stable, so rows with equal numbers keep the order in which the domains were
        // walked.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& row : rows) result += row.second;
    }
    return result;
}

// Works in three ways: removeOnly deletes every line that matches; a newMember takes the place of
// a match; with neither, pattern itself is the member to add, and is appended if no line matched.
// True means that a member line was written, so a pure removal gives false.
bool ReplaceGroupMember(std::string_view pattern, std::string_view group, bool removeOnly,
                        std::string_view newMember) {
    TUserSetting setting;
    const std::string file = GetGroupMemberFile(group, setting);
    if (file.empty()) return false;
    const bool newGiven = !newMember.empty();
    const std::string replacement(newGiven ? newMember : pattern);
    const bool mapped = replacement.find('*') != std::string::npos;
    const std::string mask = LowerCase(pattern);

    std::vector<std::string> lines = ReadLines(file);
    bool added = false;
    bool changed = false;
    // Walked from the end, so that erasing a line shifts only lines already visited and i stays
    // valid for the rest.
    for (std::size_t i = lines.size(); i-- > 0;) {
        // The comment is cut from a copy used for matching. Lines that do not match keep theirs in
        // the file, but a replaced line is rebuilt from this copy and loses it.
        const std::string line = Trim(StripComment(lines[i]));
        const std::size_t semicolon = line.find(';');
        const std::string item = Trim(line.substr(0, semicolon));
        if (item.empty()) continue;
        const bool bracketed = IsBracketed(item);
        const std::string bare = bracketed ? StripBrackets(item) : item;
        // "Name <address>": the address is what is matched and replaced.
        const std::size_t angle = bare.rfind('<');
        const std::string matched = angle == std::string::npos ? bare : ExtractAddress(bare, true);
        if (!MatchWildcard(LowerCase(matched), mask)) continue;

        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        if (removeOnly) continue;
        std::string member =
            mapped ? GetAddressMailbox(matched) + "@" + GetAddressDomain(replacement) : replacement;
        if (angle != std::string::npos) member = bare.substr(0, angle) + "<" + member + ">";
        if (bracketed) member = AddBrackets(member);
        if (semicolon != std::string::npos) {
            const std::string extra = Trim(line.substr(semicolon + 1));
            if (!extra.empty()) member += ";" + extra;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), std::move(member));
        added = true;
        // A fixed replacement is written once, for the match nearest the end of the file. A mapped
        // one goes on, as each match yields its own address.
        if (!mapped) break;
    }
    // When newMember is given nothing is appended, so a rename does not add the address to a group
    // that holds it only through a wildcard or a domain reference.
    if (!added && !removeOnly && !newGiven) {
        lines.emplace_back(pattern);
        added = true;
        changed = true;
    }
    if (!changed) return false;

    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    if (!ReplaceFileAtomic(file, text, true)) {
        LogGroupError("ReplaceGroupMember", file, "the member file cannot be written");
        return false;
    }
    // Done only after the file was written, since a failed write returns above. Mailing lists are
    // not synchronized.
    if (setting.Kind == aaGroup) {
        std::string domain = GetAddressDomain(StripBrackets(group));
        if (domain.empty()) domain = GetDomainName(0);
        SyncGroupwareGroup(domain, setting);
    }
    return added;
}

bool RemoveGroupMember(std::string_view pattern, std::string_view group) {
    return ReplaceGroupMember(pattern, group, true, {});
}

void RenameInGroupLists(std::string_view oldAddress, std::string_view newAddress) {
    // An empty new address would count as not given, and ReplaceGroupMember would then write the
    // old address back or append it.
    if (oldAddress.empty() || newAddress.empty()) return;
    // The first round covers groups, the second mailing lists. Each round has its full answer
    // before the first file is rewritten, so the edits cannot disturb the search.
    for (const bool lists : {false, true})
        for (const std::string& group : GroupAddresses(GetAccountGroups(oldAddress, lists)))
            ReplaceGroupMember(oldAddress, group, false, newAddress);
}

// Removes the lines that name the address itself; a group that holds it by wildcard or domain
// reference still holds it afterwards.
void RemoveFromGroupLists(std::string_view address) {
    if (address.empty()) return;
    for (const bool lists : {false, true})
        for (const std::string& group : GroupAddresses(GetAccountGroups(address, lists)))
            RemoveGroupMember(address, group);
}

}  // namespace corvane
