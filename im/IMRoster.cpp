/*
 * Reads, edits and rewrites roster.dat files and tells the people concerned. LoadRoster turns
 * lines into items through AddRosterLine, which filters them, drops duplicates and normalises ask
 * and subscription; RosterLine is the way back. UpdateRoster loads a roster, merges the changes,
 * replaces the file and queues one push for the sessions, then calls UnsubscribeContact for the
 * contacts it removed, which may in turn update the contact's own roster. The folder lock is the
 * outer one and tlFile is taken inside it; tlStandard is taken after both are released.
 * GetRosterContacts goes over the raw lines itself, without that normalisation.
 */
#include "im/IMRoster.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "im/IMDelivery.h"
#include "im/IMRouting.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

constexpr std::size_t kRosterTextMax = 255;

std::string Cut(std::string_view s) {
    return std::string(s.substr(0, kRosterTextMax));
}

// Reads File whole; false when it exists but cannot be read. A missing
// file reads as empty with Missing set.
bool ReadRosterFile(const std::string& file, std::string& text, bool& missing) {
    text.clear();
    missing = false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a part of the path is no folder, so the file cannot exist either.
        // Both cases return true with empty text; another open error, such as missing permission,
        // returns false.
        missing = errno == ENOENT || errno == ENOTDIR;
        return missing;
    }
    char buffer[16384];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // A directory named roster.dat ends up here: opening it read-only works on Linux and
            // the read then fails. Text read before an error stays in the buffer, so callers must
            // look at the result first.
            ok = false;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// Calls Line for every line of Text (a CR before the LF dropped).
template <typename F>
void ForEachLine(std::string_view text, F&& line) {
    while (!text.empty()) {
        // Without a further LF the end is npos, which makes substr take the rest as the last line.
        // A text ending in LF gives no extra empty line: "a\n" calls back once, "a\n\n" twice.
        std::size_t end = text.find('\n');
        std::string_view l = text.substr(0, end);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line(l);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The field is cut out before it is decoded, so an encoded ';' inside a value does not split it:
// "Friends%3B%3B" is one field and reads as "Friends;;".
std::string FieldOf(std::string_view line, int index) {
    return URLDecode(GetField(line, index, ';'));
}

std::string LineJID(std::string_view line) {
    return BareJID(FieldOf(line, 0));
}

// The bare addresses of the members of a "[group]" line's group.
std::vector<std::string> GroupMemberAddresses(std::string_view group) {
    std::vector<std::string> members, addresses;
    ScanGroupMembers(group, &members, "", false, true, nullptr, 0, "", false);
    for (const std::string& entry : members) {
        const std::string address = ExtractAddress(GetField(entry, 0, ';'), true);
        if (!address.empty()) addresses.push_back(address);
    }
    return addresses;
}

// An empty JID or Group means no such filter, and Exclude matters only together with JID. JID must
// already be bare and in lower case, because AddRosterLine lowers just the line's side of the
// comparison.
struct TRosterFilter {
    std::string JID, Group;
    bool Shared = false, Exclude = false;
};

bool AddRosterLine(TRoster& roster, const std::string& jid, std::string_view line,
                   const TRosterFilter& filter) {
    if (!filter.JID.empty() && (LowerCase(jid) == filter.JID) == filter.Exclude) return false;
    const std::string groups = FieldOf(line, 2);
    if (!filter.Group.empty() && !MatchItemLists(Cut(groups), filter.Group, false)) return false;
    // The roster may already hold items of an earlier load, so an account's own item wins over a
    // shared one with the same JID. This comparison is case-sensitive.
    for (const TRosterItem& item : roster)
        if (item.JID == jid) return false;
    TRosterItem item;
    item.JID = jid;
    item.Name = FieldOf(line, 1);
    item.Groups = groups;
    item.Ask = FieldOf(line, 3);
    item.Subscription = static_cast<std::int32_t>(StrToNum(GetField(line, 4, ';'), false));
    item.Kind = FieldOf(line, 5);
    item.Extra = FieldOf(line, 6);
    // Must come before the ask rules below: a shared line with 0 bits becomes 3 here and so never
    // gets an implied ask.
    if (filter.Shared) item.Subscription = rsTo | rsFrom;
    if ((item.Subscription & 3) == 3 && LowerCase(item.Ask) == "subscribe")
        item.Ask.clear();
    else if (item.Subscription == 0 && item.Ask.empty()) {
        item.Ask = "subscribe";
        item.AskImplied = true;
    }
    roster.push_back(std::move(item));
    return true;
}

}  // namespace

std::string GetDomainRosterFolder(std::string_view jid) {
    const std::string domain = LowerCase(GetAddressDomain(BareJID(jid)));
    // The domain becomes a folder name: nothing that leaves the config
    // folder or names another file.
    if (domain.empty() || domain == "." || domain.find("..") != std::string::npos ||
        domain.size() > kRosterTextMax)
        return "";
    // The cast to unsigned char matters: where char is signed, bytes from 0x80 up would be
    // negative and count as control characters.
    for (const char ch : domain)
        if (ch == '/' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            return "";
    return ConfigFolder() + domain + "/";
}

std::mutex& IMFolderLock(std::string_view folder) {
    // Folders are spread over 64 mutexes, so two different folders can share one. A thread must
    // therefore not hold the locks of two folders at once, as it could block on itself. The hash
    // is of the text, so users of one folder must spell it alike.
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::string_view>{}(folder) % locks.size()];
}

std::string GetSubscriptionName(std::int32_t bits, bool& fromFlag, bool& toFlag) {
    fromFlag = (bits & rsFrom) != 0;
    toFlag = (bits & rsTo) != 0;
    // Both flags are already set by now, so bits 7 give "remove" with FromFlag and ToFlag true.
    if ((bits & rsRemove) != 0) return "remove";
    if (fromFlag && toFlag) return "both";
    if (fromFlag) return "from";
    if (toFlag) return "to";
    return "none";
}

std::string RosterLine(const TRosterItem& item) {
    // The field order must match the indexes 0 to 6 that AddRosterLine reads. Encoding keeps a ';'
    // within a value, as in the groups, from ending its field.
    return URLEncode(item.JID) + ';' + URLEncode(item.Name) + ';' + URLEncode(item.Groups) + ';' +
           URLEncode(item.AskImplied ? std::string() : item.Ask) + ';' +
           std::to_string(item.Subscription) + ';' + URLEncode(item.Kind) + ';' +
           URLEncode(item.Extra);
}

bool LoadRoster(std::string_view folder, TRoster& roster, std::string_view jidFilter,
                std::string_view groupFilter, bool shared, bool exclude, bool* errorFlag) {
    bool error = false, added = false;
    const std::string dir = Cut(folder);
    // An empty folder is reported as no error and leaves the roster untouched, even when not
    // shared; UpdateRoster therefore tests for it separately.
    if (dir.empty()) {
        if (errorFlag != nullptr) *errorFlag = false;
        return false;
    }
    if (!shared) roster.clear();
    TRosterFilter filter;
    filter.JID = LowerCase(BareJID(Cut(jidFilter)));
    filter.Group = Cut(groupFilter);
    filter.Shared = shared;
    filter.Exclude = exclude;
    std::string text;
    bool missing = false;
    {
        // tlFile covers the read alone; parsing, with its group and account lookups, works on the
        // copy in memory.
        TGlobalLockGuard fileLock(tlFile);
        error = !ReadRosterFile(dir + "roster.dat", text, missing);
    }
    if (!error) {
        try {
            ForEachLine(text, [&](std::string_view line) {
                const std::string jid = LineJID(line);
                if (jid.empty()) return;
                if (!IsBracketed(jid)) {
                    // The call stands left of the || on purpose: the other way round, no line
                    // after the first added one would be processed.
                    added = AddRosterLine(roster, jid, line, filter) || added;
                    return;
                }
                // Group lines in an account's own roster are skipped. As UpdateRoster loads this
                // way and writes back what it loaded, such lines disappear from the file at the
                // next update.
                if (!shared) return;
                // The tail starts at the second ';' and replaces nothing but JID and name.
                // "%5Bstaff%40im.test%5D;ignored;Team%3B%3B;;0;;" leaves ";Team%3B%3B;;0;;", so
                // ann's line becomes "ann%40im.test;Full%20ann;Team%3B%3B;;0;;". With no ';' at
                // all, npos + 1 wraps to 0 and the second search finds nothing either.
                const std::size_t rest = line.find(';', line.find(';') + 1);
                const std::string_view tail =
                    rest == std::string_view::npos ? std::string_view() : line.substr(rest);
                for (const std::string& member : GroupMemberAddresses(jid)) {
                    TUserSetting account;
                    if (!FindAccountOfType(member, account, aaUser)) continue;
                    const std::string name = GetField(AccountFullName(account), 0, ';');
                    const std::string memberLine =
                        URLEncode(member) + ';' + URLEncode(name) + std::string(tail);
                    added = AddRosterLine(roster, member, memberLine, filter) || added;
                }
            });
        } catch (const std::exception&) {
            // Items added before the exception stay in the roster, so the flag is what tells a
            // caller that the list may be incomplete.
            error = true;
        }
    }
    if (errorFlag != nullptr) *errorFlag = error;
    return added;
}

bool UpdateRoster(std::string_view owner, std::string_view folder, TRoster& changes, bool merge,
                  bool keepAsk, std::string_view pushTo, bool keepOwnSubscription) {
    const std::string pushJID(pushTo.empty() ? owner : pushTo);
    const std::string dir = Cut(folder);
    TXMPPNode push;
    push.Name = "iq";
    push.SetAttribute("type", "set");
    TXMPPNode& query = push.AddChild("query");
    query.SetAttribute("xmlns", "jabber:iq:roster");
    std::vector<std::string> removed;
    bool written = false;
    {
        // Held from the load to the replacement of the file, so no other update through this lock
        // can slip in between and be overwritten.
        std::lock_guard<std::mutex> rosterLock(IMFolderLock(dir));
        TRoster current;
        bool error = false;
        LoadRoster(dir, current, "", "", false, false, &error);
        // Stopping here keeps an unreadable roster from being replaced by one holding just the
        // changes. A missing file is no error, so the first contact creates it.
        if (error || dir.empty()) {
            WriteLog(0, ltError, "SYSTEM", "im: error loading roster from " + dir, 1);
            return false;
        }
        for (TRosterItem& change : changes) {
            TXMPPNode& element =
                query.AddChild(change.Kind == "conference" ? "conference" : "item");
            element.SetAttribute("jid", change.JID);
            const std::string key = LowerCase(change.JID);
            auto stored = current.end();
            for (auto it = current.begin(); it != current.end(); ++it)
                if (LowerCase(it->JID) == key) {
                    stored = it;
                    break;
                }
            const bool found = stored != current.end();
            if (merge && found) {
                if (change.Groups.empty()) change.Groups = stored->Groups;
                if (change.Name.empty()) change.Name = stored->Name;
            }
            if (!change.Name.empty()) element.SetAttribute("name", change.Name);
            // With stored bits 1, a change carrying 3 ends as 1 without Merge, and one carrying 2
            // ends as 3 with it. An item not stored yet keeps the bits it came with.
            if (!keepOwnSubscription && found) {
                change.Subscription =
                    merge ? (change.Subscription | stored->Subscription) : stored->Subscription;
                if (keepAsk) {
                    // Ask and AskImplied travel together; a copied ask without its mark would be
                    // written to the file as a real request.
                    change.Ask = stored->Ask;
                    change.AskImplied = stored->AskImplied;
                }
            }
            if (change.AskImplied && change.Subscription != 0) {
                // The item has a subscription now: no ask reads from it.
                change.Ask.clear();
                change.AskImplied = false;
            }
            if (change.Kind == "conference") element.SetAttribute("type", change.Kind);
            if (!change.Ask.empty()) element.SetAttribute("ask", change.Ask);
            bool fromFlag = false, toFlag = false;
            // Remove is asked first because the stored bits may have replaced the change's
            // rsRemove bit above.
            element.SetAttribute("subscription",
                                 change.Remove
                                     ? std::string("remove")
                                     : GetSubscriptionName(change.Subscription, fromFlag, toFlag));
            // Splits at ";;": "a;;b;;" gives a and b, and the empty piece after the last separator
            // is skipped. When no separator is left, substr clamps the oversized length to the end
            // of the string.
            std::size_t at = 0;
            for (;;) {
                const std::size_t end = change.Groups.find(";;", at);
                const std::string group = Trim(change.Groups.substr(at, end - at));
                if (!group.empty()) {
                    TXMPPNode& g = element.AddChild("group");
                    g.Children.emplace_back();
                    g.Children.back().Text = group;
                }
                if (end == std::string::npos) break;
                at = end + 2;
            }
            if (!change.Extra.empty()) {
                // Kept child elements go back into the item as elements of
                // our own writing; text that is no element is left out.
                TXMPPNode extra;
                // Extra may hold several sibling elements, so it is wrapped in one root for
                // parsing. If that fails, the push goes out without it, while the stored item
                // keeps the text.
                if (ParseXMPPTree("<x>" + change.Extra + "</x>", extra))
                    for (TXMPPNode& child : extra.Children)
                        if (!child.IsText()) element.Children.push_back(std::move(child));
            }
            if (!change.Remove) {
                if (found)
                    *stored = change;
                else
                    current.push_back(change);
            } else if (found) {
                // The JID is noted before the last item is moved into the gap. Removal thus
                // changes the order: taking a from a, b, c leaves c, b. An unknown item is not
                // noted, so nobody is unsubscribed for it.
                removed.push_back(stored->JID);
                if (stored + 1 != current.end()) *stored = std::move(current.back());
                current.pop_back();
            }
        }
        std::string text;
        for (const TRosterItem& item : current) text += RosterLine(item) + '\n';
        TGlobalLockGuard fileLock(tlFile);
        written = ReplaceFileAtomic(dir + "roster.dat", text, true);
    }
    // The contacts' rosters are their own locks' business: told after ours
    // is released, so two owners removing each other never wait in turn.
    if (written)
        for (const std::string& contact : removed) UnsubscribeContact(owner, contact);
    // With no changes the file is still rewritten, but an empty query is not pushed.
    if (!written || changes.empty()) return written;
    const std::string pushText = push.XML();
    // Held over both the search and the queueing, because the session pointers found are used in
    // between.
    TGlobalLockGuard standardLock(tlStandard);
    std::vector<TIMSessionObject*> sessions;
    if (FindSessions(pushJID, sessions, true, false))
        for (TIMSessionObject* session : sessions) QueueSessionOutput(*session, pushText);
    return written;
}

bool UnsubscribeContact(std::string_view owner, std::string_view contact) {
    const std::string o = BareJID(owner), c = BareJID(contact);
    std::string text;
    for (const char* type : {"unsubscribe", "unsubscribed"}) {
        TXMPPNode p;
        p.Name = "presence";
        p.SetAttribute("from", o);
        p.SetAttribute("to", c);
        p.SetAttribute("type", type);
        text += p.XML();
    }
    const std::string domain = LowerCase(GetAddressDomain(c));
    if (IsLocalDomain(domain, false)) {
        // Queued before the account lookup, so it does not depend on the account being found or on
        // the contact having the owner in its roster.
        AppendPendingStanza(c, text);
        TUserSetting account;
        if (FindAccountOfType(c, account, aaUser)) {
            const std::string folder = GetIMFolder(account);
            TRoster r;
            LoadRoster(folder, r, o, "", false, false, nullptr);
            if (!r.empty()) {
                r.front().Subscription &= ~rsFrom;
                // The item was loaded whole, so updating without Merge loses nothing.
                // KeepOwnSubscription has to be true, or the stored bits would undo the change: 3
                // becomes 1 and is pushed as "to". Remove is false in a loaded item, so this call
                // does not lead back here.
                UpdateRoster(c, folder, r, false, false, "", true);
            }
        }
        return true;
    }
    std::string host;
    bool useSSL = false;
    // When no host is found for the domain nothing is sent, and the result is still true.
    if (LookupIMHost(domain, host, useSSL)) SendToRemoteServer(nullptr, text, domain, "", false);
    return true;
}

bool GetRosterContacts(std::string_view folder, std::vector<std::string>& list, std::int32_t mask,
                       std::string_view jid) {
    list.clear();
    bool opened = false;
    const auto read = [&](const std::string& dir, bool shared) {
        if (dir.empty()) return;
        std::string text;
        bool missing = false;
        {
            TGlobalLockGuard fileLock(tlFile);
            // A missing file does not count as opened, so an account without a roster file gives
            // false unless the shared one can be read.
            if (!ReadRosterFile(dir + "roster.dat", text, missing) || missing) return;
        }
        opened = true;
        ForEachLine(text, [&](std::string_view line) {
            const std::string contact = LineJID(line);
            if (contact.empty()) return;
            if (IsBracketed(contact)) {
                // A group line's own bits are not looked at: its members count as both, so a mask
                // with bit 1 or 2 lists them. Unlike in LoadRoster, they need no user account.
                if (!shared || (mask & 3) == 0) return;
                for (const std::string& member : GroupMemberAddresses(contact))
                    list.push_back(member);
                return;
            }
            // A plain line goes by its own field even in the shared roster, where LoadRoster would
            // read it as 3: one with 0 bits is not listed.
            if ((mask & StrToNum(GetField(line, 4, ';'), false)) != 0) list.push_back(contact);
        });
    };
    read(Cut(folder), false);
    // For a refused domain the folder is empty and the read returns at once.
    if (!jid.empty()) read(GetDomainRosterFolder(jid), true);
    return opened;
}

TRosterItem RosterItemFromNode(const TXMPPNode& node) {
    TRosterItem item;
    item.JID = node.Attribute("jid");
    // A JID without '@', such as a bare domain with a resource, is kept whole.
    if (item.JID.find('@') != std::string::npos) item.JID = BareJID(item.JID);
    item.Name = node.Attribute("name");
    for (const TXMPPNode& g : node.Children)
        if (g.Name == "group") item.Groups += g.InnerText() + ";;";
    // Other subscription values are ignored and the bits stay 0, so a client cannot grant itself a
    // subscription through its roster item; UpdateRoster takes the stored bits unless told to keep
    // the change's own.
    if (node.Attribute("subscription") == "remove") {
        item.Subscription = rsRemove;
        item.Remove = true;
    }
    item.Kind = node.Attribute("type");
    return item;
}

}  // namespace corvane
