/*
 * Answers service discovery queries by filling the caller's query node, and keeps the access lists
 * that go with the service list. Discover sorts a request by namespace and by target address, then
 * hands it to one of three builders: for the server's own domains, for their users, or for a
 * service and its rooms. The service builder picks its entry through FindServiceNode, the same
 * matching that IsServiceDomain uses. LoadIMServices loads the service list first, derives the
 * access lists from it and then, unless told otherwise, starts the entries. The access lists are
 * shared between threads under tlStandard, which is also held while rooms are walked, looked up or
 * created here.
 */
#include "im/IMServiceDiscovery.h"

#include <map>
#include <string>

#include "core/AccessGate.h"
#include "core/IMServices.h"
#include "core/ServerPaths.h"
#include "im/IMConnection.h"
#include "im/IMPrivacy.h"
#include "im/IMRooms.h"
#include "im/IMRouting.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// The access lists of the services by their Access path; guarded by
// tlStandard and replaced by every load.
std::map<std::string, TPrivacy, std::less<>>& AccessLists() {
    // Allocated once and never deleted, so a thread still running at process exit cannot meet a
    // destroyed map.
    static auto* const lists = new std::map<std::string, TPrivacy, std::less<>>;
    return *lists;
}

// The features the server names for its own domains, in this order.
constexpr std::string_view kServerFeatures[] = {
    "jabber:iq:browse", "jabber:iq:agents",  "jabber:iq:register", "jabber:iq:time",
    "jabber:iq:last",   "jabber:iq:version", "jabber:iq:roster",   "jabber:iq:private",
};

// The four dialects the builders branch on. Other stops a request in Discover, so no builder has
// to handle it.
enum class TKind { Browse, Agents, Items, Info, Other };

TKind KindOf(std::string_view ns) {
    if (ns == kBrowseNS) return TKind::Browse;
    if (ns == kAgentsNS) return TKind::Agents;
    if (ns == kDiscoItemsNS) return TKind::Items;
    if (ns == kDiscoInfoNS) return TKind::Info;
    return TKind::Other;
}

// An attribute that is left out when its value is empty.
void Put(TXMPPNode& node, std::string_view name, std::string_view value) {
    if (!value.empty()) node.SetAttribute(name, value);
}

// The text becomes a nameless child node of the new element, and empty text leaves the element
// without children. The reference returned is the new element, not the parent.
TXMPPNode& AddText(TXMPPNode& parent, std::string_view name, std::string_view text) {
    TXMPPNode& child = parent.AddChild(name);
    if (!text.empty()) {
        TXMPPNode t;
        t.Text = std::string(text);
        child.Children.push_back(std::move(t));
    }
    return child;
}

void AddFeature(TXMPPNode& query, std::string_view var) {
    query.AddChild("feature").SetAttribute("var", var);
}

// category, type and name of Entry on Node.
void PutIdentity(TXMPPNode& node, const TServiceNode& entry) {
    Put(node, "category", entry.Category);
    Put(node, "type", entry.Type);
    Put(node, "name", entry.Name);
}

std::string RoomNodeOf(std::string_view jid) {
    const std::size_t at = jid.find('@');
    return at == std::string_view::npos ? std::string() : std::string(jid.substr(0, at));
}
std::string RoomDomainOf(std::string_view jid) {
    const std::size_t at = jid.find('@');
    return at == std::string_view::npos ? std::string() : std::string(jid.substr(at + 1));
}

// The server itself: one of its domains without a node.
void DiscoverServer(TKind kind, const std::string& domain, std::string_view to, TXMPPNode& query) {
    // A domain whose configuration cannot be loaded is still answered, with the name attribute
    // left out.
    TDomainConfig config{};
    const std::string name = LoadDomainConfig(domain, config) ? config.D_Description.str() : "";
    if (kind == TKind::Info) {
        TXMPPNode& identity = query.AddChild("identity");
        identity.SetAttribute("category", "server");
        Put(identity, "name", name);
        identity.SetAttribute("type", "im");
        for (const std::string_view feature : kServerFeatures) AddFeature(query, feature);
        return;
    }
    if (kind == TKind::Browse) {
        Put(query, "name", name);
        Put(query, "jid", to);
        query.SetAttribute("type", "jabber");
    }
    // Reached by browse, agents and items; info has already returned. The items dialect gets the
    // same item elements as browse, without the ns children.
    for (const TServiceNode& entry : GetIMServiceNodes()) {
        if (entry.Browse == "private") continue;
        if (kind == TKind::Agents) {
            TXMPPNode& agent = query.AddChild("agent");
            agent.SetAttribute("jid", entry.SectionName());
            AddText(agent, "name", entry.SectionName());
            AddText(agent, "service", entry.Type);
            // An entry that lists no namespaces counts as a conference service here, in line with
            // DiscoverService, which then announces kMUCNS for it.
            if (entry.Namespaces.empty()) agent.AddChild("groupchat");
            for (const std::string& ns : entry.Namespaces) {
                if (ns == "jabber:iq:gateway") agent.AddChild("transport");
                if (ns == "jabber:iq:register") agent.AddChild("register");
            }
            continue;
        }
        TXMPPNode& item = query.AddChild("item");
        item.SetAttribute("jid", entry.SectionName());
        PutIdentity(item, entry);
        if (kind == TKind::Browse)
            for (const std::string& ns : entry.Namespaces) AddText(item, "ns", ns);
    }
}

// A user of one of the server's domains.
void DiscoverUser(TKind kind, std::string_view bare, std::string_view to, TXMPPNode& query) {
    // Info and items requests for a user leave the query empty. For browse, the jid and category
    // are set before the account lookup, so an address without a matching account differs just by
    // the missing name.
    if (kind != TKind::Browse) return;
    query.SetAttribute("jid", to);
    query.SetAttribute("category", "user");
    TUserSetting account;
    if (FindAccountOfType(bare, account, aaUser)) Put(query, "name", MainAlias(account));
}

// "Name (count)" of a room in the service's listings.
std::string RoomLabel(const TRoomData& room) {
    // Counts all participants, including those without a nick, which the occupant listing skips.
    // "Lobby (3)" can therefore go with two listed occupants.
    return room.Name + " (" + std::to_string(room.Participants.size()) + ")";
}

// A conference or gateway service, or a room of one.
void DiscoverService(TKind kind, const std::string& node, const std::string& domain,
                     std::string_view bare, std::string_view to, TXMPPNode& query) {
    // Held to the end of the function, because the room list and the participants are read in
    // place rather than copied.
    TGlobalLockGuard standardLock(tlStandard);
    TServiceNode entry;
    // The entry may be one for exactly this node or the general entry of the service, so the
    // identity describes the service entry and does not prove that the room exists.
    if (!FindServiceNode(domain, "", node, entry)) return;
    if (kind == TKind::Browse) {
        PutIdentity(query, entry);
        query.SetAttribute("jid", to);
    } else if (kind == TKind::Info) {
        // A disco identity always has its category and type, even when
        // the entry names no type.
        TXMPPNode& identity = query.AddChild("identity");
        identity.SetAttribute("category", entry.Category);
        identity.SetAttribute("type", entry.Type);
        Put(identity, "name", entry.Name);
    }
    if (node.empty()) {
        if (kind == TKind::Info) {
            for (const std::string& ns : entry.Namespaces) AddFeature(query, ns);
            if (entry.Namespaces.empty()) AddFeature(query, kMUCNS);
            return;
        }
        // The rooms of the service: browse items with the room's features,
        // disco items with the room's address and label.
        for (const auto& room : Rooms().All()) {
            const TRoomData& r = room->Data;
            if (!SameText(RoomDomainOf(r.JID), entry.JID)) continue;
            TXMPPNode& item = query.AddChild("item");
            // The address is rebuilt with the domain as the entry spells it, whatever spelling the
            // room's own JID has.
            item.SetAttribute("jid", RoomNodeOf(r.JID) + "@" + entry.JID);
            if (kind == TKind::Browse) {
                Put(item, "category", entry.Category);
                Put(item, "type", entry.Type);
            }
            item.SetAttribute("name", RoomLabel(r));
            // These namespaces come from the entry stored with the room, which need not be the
            // entry found above for the whole service.
            if (kind == TKind::Browse)
                for (const std::string& ns : r.ServiceNode.Namespaces) AddText(item, "ns", ns);
        }
        return;
    }
    // From here on the address has a node. Unlike the service itself, a room announces kMUCNS even
    // when its entry lists namespaces.
    if (kind == TKind::Info) {
        for (const std::string& ns : entry.Namespaces) AddFeature(query, ns);
        AddFeature(query, kMUCNS);
        return;
    }
    // A room's occupants are listed by browse only, and only for the room
    // itself (not for an occupant's address).
    if (kind != TKind::Browse || to.find('/') != std::string_view::npos) return;
    for (const auto& room : Rooms().All()) {
        if (!SameText(room->Data.JID, bare)) continue;
        for (const auto& p : room->Data.Participants) {
            // Without a nick the address would end in a bare '/', so such a participant is left
            // out.
            if (p->Nick.empty()) continue;
            TXMPPNode& item = query.AddChild("item");
            item.SetAttribute("category", "user");
            item.SetAttribute("jid", room->Data.JID + "/" + p->Nick);
            item.SetAttribute("name", p->Nick);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------
// Lookups

bool FindServiceNode(std::string_view domain, std::string_view category, std::string_view node,
                     TServiceNode& found) {
    try {
        if (domain.empty()) return false;
        // A local copy, since best points into it until the result is copied out. The output
        // parameter is not written when nothing matches, and an exception is reported as not
        // found.
        const TServiceNodes nodes = GetIMServiceNodes();
        const TServiceNode* best = nullptr;
        for (const TServiceNode& n : nodes) {
            if (!SameText(n.JID, domain)) continue;
            if (!category.empty() && n.Category != category) continue;
            // An entry for exactly this node (or, for none, the service's
            // own entry) comes before an entry that merely admits it.
            if (SameText(n.Node, node)) {
                best = &n;
                break;
            }
            // Keeps the first fallback while the search for an exact match goes on. With entries
            // for node "" and node "lobby", a request for "lobby" takes the second and one for
            // "other" the first. With the "lobby" entry alone, "other" finds nothing, yet an empty
            // node still accepts that entry.
            if (best == nullptr && (node.empty() || n.Node.empty())) best = &n;
        }
        if (best == nullptr) return false;
        found = *best;
        return true;
    } catch (...) {
        return false;
    }
}

// The empty node makes any entry of the domain sufficient, even one written for a single room.
bool IsServiceDomain(std::string_view domain, std::string_view category) {
    TServiceNode found;
    return FindServiceNode(domain, category, "", found);
}

bool ServiceAccessAllowed(TPrivacyCheck check, const TIMConnection& connection,
                          const TServiceNode& node) {
    if (node.Access.empty()) return true;
    TPrivacy list;
    {
        // The list is copied under the lock and evaluated after its release, so a reload that
        // replaces the map meanwhile cannot invalidate it. A path with no list, or with an empty
        // one, means no restriction.
        TGlobalLockGuard standardLock(tlStandard);
        const auto it = AccessLists().find(node.Access);
        if (it == AccessLists().end() || it->second.Items.empty()) return true;
        list = it->second;
    }
    return !IsPrivacyBlocked(check, GetStanzaSender(connection), connection.StanzaTo, &list);
}

// ---------------------------------------------------------------
// Loading

bool LoadIMServices(std::string_view fileName, bool loadOnly) {
    // The result is kept for the return value alone. The steps below run after a failed read too,
    // so the access lists follow whatever the service list now holds.
    const bool read = LoadIMServices(fileName);
    // The access files are read outside the global lock.
    std::map<std::string, TPrivacy, std::less<>> lists;
    for (const TServiceNode& entry : GetIMServiceNodes()) {
        // Entries that share an access path share one list, and the file is read once.
        if (entry.Access.empty() || lists.contains(entry.Access)) continue;
        TPrivacy privacy;
        const std::string file = ResolvePath(entry.Access, "", false);
        if (!file.empty() && FileExists(file)) ParsePrivacyList(privacy, LoadFileToString(file));
        // Stored even when the file was missing; the empty list then stands for no restriction.
        lists.emplace(entry.Access, std::move(privacy));
    }
    {
        TGlobalLockGuard standardLock(tlStandard);
        // Replaced in one step under the lock, so a reader sees the old set or the new one, never
        // a mixture.
        AccessLists() = std::move(lists);
    }
    if (!loadOnly) StartIMServiceEntries();
    return read;
}

void StartIMServiceEntries() {
    for (const TServiceNode& entry : GetIMServiceNodes()) {
        if (!entry.Node.empty() && entry.Type == "public") {
            // Lookup and creation share one lock, so no other holder of it can create the same
            // room in between. The lock ends with this block, before the module is loaded.
            TGlobalLockGuard standardLock(tlStandard);
            if (FindRoom(entry.SectionName()) == nullptr)
                CreateRoom(entry.SectionName(), entry.Name);
        }
        if (!entry.Module.empty())
            LoadIMModule(entry.SectionName(), entry.Module, entry.Params, entry.Name);
    }
}

// ---------------------------------------------------------------
// Discovery

void Discover(const TIMConnection& connection, std::string_view to, std::string_view ns,
              TXMPPNode& query) {
    (void)connection;
    // An unknown namespace returns with the query untouched.
    const TKind kind = KindOf(ns);
    if (kind == TKind::Other) return;
    const std::string bare = BareJID(to);
    const std::string node = RoomNodeOf(bare);
    // The part after the '@' or, without one, the whole address. The lower-casing applies to the
    // domain; the node is passed on as it was split off.
    const std::string domain =
        LowerCase(bare.find('@') == std::string::npos ? bare : RoomDomainOf(bare));
    // Tested before the service list, so a domain that is both local and a service is answered as
    // the server's own.
    if (IsLocalDomain(domain, false)) {
        if (node.empty())
            DiscoverServer(kind, domain, to, query);
        else
            DiscoverUser(kind, bare, to, query);
        return;
    }
    // Agents requests to a service domain get no content, and DiscoverService relies on not seeing
    // that kind: its room listing would treat it like items. The lookup there is repeated with the
    // node, so a domain accepted here can still yield nothing for a node that no entry admits.
    if (kind != TKind::Agents && IsServiceDomain(domain, ""))
        DiscoverService(kind, node, domain, bare, to, query);
}

}  // namespace corvane
