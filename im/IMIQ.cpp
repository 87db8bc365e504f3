#include "im/IMIQ.h"

#include <sys/utsname.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerPaths.h"
#include "im/IMArchive.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMMessages.h"
#include "im/IMPresence.h"
#include "im/IMPrivacy.h"
#include "im/IMRoster.h"
#include "im/IMRouting.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountNameRules.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/AuthUnit.h"
#include "store/DomainUnit.h"
#include "store/PasswordUnit.h"

namespace corvane {

namespace {

const auto kServiceStart = std::chrono::steady_clock::now();

constexpr std::string_view kAuthNS = "jabber:iq:auth";
constexpr std::string_view kPingNS = "urn:xmpp:ping";
constexpr std::string_view kRegisterNS = "jabber:iq:register";
constexpr std::string_view kRosterNS = "jabber:iq:roster";
constexpr std::string_view kPrivateNS = "jabber:iq:private";
constexpr std::string_view kPrivacyNS = "jabber:iq:privacy";
constexpr std::string_view kVCardNS = "vcard-temp";
constexpr std::string_view kLastNS = "jabber:iq:last";
constexpr std::string_view kTimeNS = "jabber:iq:time";
constexpr std::string_view kVersionNS = "jabber:iq:version";
constexpr std::string_view kOOBNS = "jabber:iq:oob";
constexpr std::string_view kBytestreamsNS = "http://jabber.org/protocol/bytestreams";
constexpr std::string_view kRegistrationSource = "System/IMRegistration";

// The request being handled.
struct TIQ {
    TIMConnection& C;
    TXMPPNode Root;
    const TXMPPNode* Child = nullptr;  // the first child element
    std::string NS, Type, ID, To, Sender, Inner;

    explicit TIQ(TIMConnection& c) : C(c) {}

    // An answer of Type with Id, From and To (each when not empty)
    // holding Content.
    void Answer(std::string_view type, std::string_view from, std::string_view to,
                const TXMPPNode* content = nullptr) const {
        TXMPPNode iq;
        iq.Name = "iq";
        iq.SetAttribute("type", type);
        if (!ID.empty()) iq.SetAttribute("id", ID);
        if (!from.empty()) iq.SetAttribute("from", from);
        if (!to.empty()) iq.SetAttribute("to", to);
        if (content != nullptr) iq.Children.push_back(*content);
        C.Reply += iq.XML();
    }
    void Result(std::string_view from, std::string_view to,
                const TXMPPNode* content = nullptr) const {
        Answer("result", from, to, content);
    }
    // An error answer from To to Sender with the request's content.
    void Error(std::string_view condition, std::string_view from, std::string_view to) const {
        AppendStanzaError(C.Reply, "iq", ID, from, to, condition, Inner);
    }
    void Error(std::string_view condition) const { Error(condition, To, Sender); }

    // A query element of the request's namespace.
    TXMPPNode Query(std::string_view name = "query") const {
        TXMPPNode q;
        q.Name = std::string(name);
        q.SetAttribute("xmlns", NS);
        return q;
    }
    std::string ChildText(std::string_view name) const {
        if (Child == nullptr) return {};
        const TXMPPNode* n = Child->Child(name);
        return n == nullptr ? std::string() : n->InnerText();
    }

    // The received element, with "from" = Sender, to the sessions of To;
    // answered "service-unavailable" when no session took it.
    void Forward(bool rebuild) const {
        std::string text;
        if (rebuild) {
            TXMPPNode iq;
            iq.Name = "iq";
            if (!ID.empty()) iq.SetAttribute("id", ID);
            iq.SetAttribute("to", To);
            if (!Type.empty()) iq.SetAttribute("type", Type);
            iq.Children = Root.Children;
            text = iq.XML();
        } else {
            text = Root.XML();
        }
        // A request for a full JID goes to that session alone.
        if (DeliverToLocalSessions(To, text, Sender, To.find('/') != std::string::npos)) return;
        if (Type == "get" || Type == "set") Error("service-unavailable");
    }
    // The received element as it is to the sessions of To.
    void DeliverUnchanged() const {
        std::string text = Root.XML();
        DeliverToLocalSessions(To, text, "");
    }
};

bool HasAt(std::string_view jid) {
    return BareJID(jid).find('@') != std::string::npos;
}

// The bare "to" reduced to its domain when it has a user part.
std::string TargetDomain(std::string_view to) {
    const std::string bare = BareJID(to);
    const std::size_t at = bare.find('@');
    return LowerCase(at == std::string::npos ? bare : bare.substr(at + 1));
}

TXMPPNode TextElement(std::string_view name, std::string_view text) {
    TXMPPNode n;
    n.Name = std::string(name);
    if (!text.empty()) {
        n.Children.emplace_back();
        n.Children.back().Text = std::string(text);
    }
    return n;
}

// Appends to Parent the elements of stored XML Text (our own
// serialisation, one or more elements); false when it does not read.
bool AppendStoredXML(TXMPPNode& parent, std::string_view text) {
    if (text.empty()) return true;
    TXMPPNode wrapper;
    if (!ParseXMPPTree("<x>" + std::string(text) + "</x>", wrapper)) return false;
    for (TXMPPNode& child : wrapper.Children) parent.Children.push_back(std::move(child));
    return true;
}

// ---------------------------------------------------------------
// Log-in and registration

bool PlainPasswordAllowed(const TIMConnection& c) {
    return c.TLSActive || PlainTextAuthAllowed();
}

void HandleAuth(TIQ& q) {
    TIMConnection& c = q.C;
    if (q.Type == "get") {
        // The same form for every user name: nothing tells whether an
        // account exists.
        TXMPPNode query = q.Query();
        query.Children.push_back(TextElement("username", q.ChildText("username")));
        if (PlainPasswordAllowed(c)) query.AddChild("password");
        query.AddChild("digest");
        query.AddChild("resource");
        q.Result(q.To, "", &query);
        return;
    }
    if (q.Type != "set") return;
    // A refusal does not echo the credentials.
    q.Inner.clear();
    // One log-in per stream.
    if (c.SASLDone || c.ServerStream) {
        q.Error("not-authorized", q.To, "");
        return;
    }
    const std::string user = q.ChildText("username");
    const std::string login = LowerCase(user.substr(0, user.find('@')) + "@" + c.StreamTo);
    const std::string digest = LowerCase(Trim(q.ChildText("digest")));
    const std::string password = q.ChildText("password");
    const std::string resource = Trim(q.ChildText("resource"));
    bool ok = false;
    TUserSetting account{};
    std::string domain;
    if (!user.empty() && (!digest.empty() || PlainPasswordAllowed(c))) {
        const std::string local = c.Socket != nullptr ? c.Socket->GetLocalAddress() : "";
        ok = digest.empty()
                 ? AuthenticateAccount(gmPASS, login, password, "", account, domain, local, false,
                                       false, true, nullptr, c.Peer)
                 : AuthenticateAccount(gmSHA1, login, digest, c.StreamID, account, domain, local,
                                       false, false, true, nullptr, c.Peer);
        if (ok && domain.empty()) domain = login.substr(login.find('@') + 1);
        ok = ok && ValidateAccountAccess(account, catIM, domain, c.Peer);
    }
    if (!ok) {
        q.Error("not-authorized", q.To, "");
        return;
    }
    c.JID = LowerCase(user.substr(0, user.find('@'))) + "@" + LowerCase(domain);
    c.Account = account;
    c.BindResource(resource);
    q.Result(q.To, "");
}

// Registrations per client address in the last hour.
bool RegistrationAllowedFrom(const std::string& address) {
    static std::mutex lock;
    static std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> seen;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(lock);
    // Forget what is older than an hour, for every address.
    for (auto it = seen.begin(); it != seen.end();) {
        while (!it->second.empty() && now - it->second.front() > std::chrono::hours(1))
            it->second.pop_front();
        it = it->second.empty() ? seen.erase(it) : std::next(it);
    }
    auto& times = seen[address];
    if (times.size() >= static_cast<std::size_t>(kIMRegistrationsPerHour)) return false;
    times.push_back(now);
    return true;
}

void HandleRegister(TIQ& q) {
    TIMConnection& c = q.C;
    const TMailServer& s = MailServer();
    if (q.Type == "get") {
        TXMPPNode query = q.Query();
        query.Children.push_back(TextElement("instructions",
                                             "Choose a username and password to register with this "
                                             "service"));
        query.AddChild("username");
        query.AddChild("password");
        q.Result(c.StreamTo, c.JID, &query);
        return;
    }
    if (q.Type != "set") return;
    const std::string password = q.ChildText("password");
    if (c.SASLDone) {
        if (password.empty() ||
            !SetAccountPassword(BareJID(c.JID), password, nullptr, kRegistrationSource)) {
            q.Error("not-acceptable", c.StreamTo, c.JID);
            return;
        }
        q.Result(c.StreamTo, c.JID);
        return;
    }
    const std::string user = Trim(q.ChildText("username"));
    const std::string name = LowerCase(user.substr(0, user.find('@')));
    const std::string domain = LowerCase(c.StreamTo);
    // C_IM_General_AccountRegistration (offset 212) enables it.
    if (!s.C_IM_General_AccountRegistration || !c.TLSActive || c.ServerStream) {
        q.Error("forbidden", c.StreamTo, "");
        return;
    }
    if (!IsRegistrableUserName(user) || password.empty() || !IsPrintableText(password) ||
        !IsPasswordLengthAllowed(password) ||
        (s.Config.C_Accounts_Policies_Pass_Enable && !CheckPasswordPolicy(password, name, name))) {
        q.Error("not-acceptable", c.StreamTo, "");
        return;
    }
    TUserSetting existing;
    if (!IsLocalDomain(domain, false) || FindAccountOfType(name + "@" + domain, existing, aaUser) ||
        !CheckNewAliasesFree(domain, "", name)) {
        q.Error("forbidden", c.StreamTo, "");
        return;
    }
    if (!RegistrationAllowedFrom(c.Peer)) {
        q.Error("resource-constraint", c.StreamTo, "");
        return;
    }
    TUserSetting account{};
    account.Kind = aaUser;
    account.Aliases = name;
    account.NameComment = name;
    account.Variant.User.Mailbox = name;
    account.Variant.User.Password = password;
    std::int32_t recordNo = -1;
    if (!SaveAccount(domain, account, recordNo, kRegistrationSource)) {
        q.Error("internal-server-error", c.StreamTo, "");
        return;
    }
    q.Result(c.StreamTo, "");
}

// ---------------------------------------------------------------
// Roster

void AddRosterItems(TXMPPNode& query, const TRoster& roster) {
    for (const TRosterItem& item : roster) {
        TXMPPNode& n = query.AddChild(item.Kind == "conference" ? "conference" : "item");
        n.SetAttribute("jid", item.JID);
        if (!item.Name.empty()) n.SetAttribute("name", item.Name);
        for (std::size_t at = 0; at < item.Groups.size();) {
            const std::size_t end = item.Groups.find(";;", at);
            const std::string group =
                item.Groups.substr(at, end == std::string::npos ? end : end - at);
            if (!group.empty()) n.Children.push_back(TextElement("group", group));
            if (end == std::string::npos) break;
            at = end + 2;
        }
        if (item.Kind == "conference") n.SetAttribute("type", item.Kind);
        bool fromFlag = false, toFlag = false;
        n.SetAttribute("subscription", GetSubscriptionName(item.Subscription, fromFlag, toFlag));
        // An ask the file does not hold is no request the user sent.
        if (!item.Ask.empty() && !item.AskImplied) n.SetAttribute("ask", item.Ask);
        AppendStoredXML(n, item.Extra);
    }
}

// One run over the query's children named Name; false when the roster
// could not be stored.
bool RosterSetItems(TIQ& q, std::string_view name) {
    TIMConnection& c = q.C;
    TRoster changes;
    for (const TXMPPNode& child : q.Child->Children) {
        if (child.Name != name) continue;
        TRosterItem item = RosterItemFromNode(child);
        for (const TXMPPNode& x : child.Children)
            if (x.Name == "x") item.Extra += x.XML();
        if (item.JID.empty()) continue;
        const std::string domain = TargetDomain(item.JID);
        if (item.JID.find('@') != std::string::npos && !IsLocalDomain(domain, false)) {
            if (item.Remove)
                SendToGatewayModule(domain,
                                    "<presence type='unsubscribe' from='" + BareJID(c.JID) +
                                        "' to='" + item.JID + "'/>",
                                    c.JID, &c);
            else
                SendToGatewayModule(domain, q.Root.XML(), c.JID, &c);
        }
        changes.push_back(std::move(item));
    }
    if (changes.empty() || c.UserFolder.empty()) return true;
    return UpdateRoster(c.JID, c.UserFolder, changes, false, true, "", false);
}

void HandleRoster(TIQ& q) {
    TIMConnection& c = q.C;
    if (q.Type == "get") {
        TXMPPNode query = q.Query();
        if (!c.UserFolder.empty()) {
            TRoster roster;
            LoadRoster(c.UserFolder, roster, "", "", false, false, nullptr);
            const std::string shared = GetDomainRosterFolder(c.JID);
            if (!shared.empty()) LoadRoster(shared, roster, "", "", true, false, nullptr);
            AddRosterItems(query, roster);
        }
        q.Result(BareJID(c.JID), c.JID, &query);
        return;
    }
    if (q.Type != "set") return;
    // Stored first, answered after.
    const bool ok = RosterSetItems(q, "conference") && RosterSetItems(q, "item");
    if (ok)
        q.Result(BareJID(c.JID), c.JID);
    else
        q.Error("internal-server-error", BareJID(c.JID), c.JID);
}

// ---------------------------------------------------------------
// Private storage and privacy lists

// Answers given for the account itself come from its bare JID (a client
// takes no answer to its own request from its full JID).
std::string Own(const TIQ& q) {
    return BareJID(q.C.JID);
}

// The owner check of both: "to" empty or the user's own bare JID.
bool OwnStorage(const TIQ& q) {
    const std::string to = q.To.empty() ? q.C.JID : q.To;
    return LowerCase(BareJID(to)) == LowerCase(BareJID(q.C.JID)) && !q.C.UserFolder.empty();
}

std::string KeyedWriteCondition(TKeyedWrite result) {
    return result == TKeyedWrite::TooLarge ? "resource-constraint" : "internal-server-error";
}

void HandlePrivate(TIQ& q) {
    TIMConnection& c = q.C;
    if (!OwnStorage(q)) {
        q.Error("not-allowed", Own(q), "");
        return;
    }
    const TXMPPNode* element = nullptr;
    for (const TXMPPNode& n : q.Child->Children)
        if (!n.IsText()) {
            element = &n;
            break;
        }
    const std::string key = element == nullptr ? "" : element->Attribute("xmlns");
    if ((q.Type != "get" && q.Type != "set") || key.empty()) {
        if (q.Type == "get" || q.Type == "set") q.Error("not-acceptable", Own(q), "");
        return;
    }
    if (q.Type == "get") {
        TXMPPNode query = q.Query();
        const std::string stored = ReadKeyedValue(c.UserFolder, "private.dat", key, nullptr);
        if (stored.empty() || !AppendStoredXML(query, stored)) {
            TXMPPNode& empty = query.AddChild(element->Name);
            empty.SetAttribute("xmlns", key);
        }
        q.Result(Own(q), "", &query);
        return;
    }
    const std::string value = element->Children.empty() ? "" : q.Child->InnerXML();
    const TKeyedWrite written = WriteKeyedValue(c.UserFolder, "private.dat", key, value, nullptr);
    if (written != TKeyedWrite::Written) {
        q.Error(KeyedWriteCondition(written), Own(q), "");
        return;
    }
    q.Result(Own(q), "");
}

void HandlePrivacy(TIQ& q) {
    TIMConnection& c = q.C;
    if (!OwnStorage(q)) {
        q.Error("not-allowed", Own(q), c.JID);
        return;
    }
    const std::string& folder = c.UserFolder;
    TPrivacy privacy;
    {
        TGlobalLockGuard standardLock(tlStandard);
        privacy = c.Session.Data.Privacy;
    }
    const auto store = [&] {
        TGlobalLockGuard standardLock(tlStandard);
        c.Session.Data.Privacy = privacy;
    };
    if (q.Type == "get") {
        std::string requested;
        if (const TXMPPNode* list = q.Child->Child("list")) requested = list->Attribute("name");
        TXMPPNode query = q.Query();
        const bool found = LoadPrivacy(folder, privacy, &query, requested, false, false);
        store();
        if (!requested.empty() && !found) {
            q.Error("item-not-found", Own(q), c.JID);
            return;
        }
        q.Result(Own(q), c.JID, &query);
        return;
    }
    if (q.Type != "set") return;
    std::string condition;
    const auto write = [&](std::string_view key, std::string_view value,
                           const std::string* header) {
        if (!condition.empty()) return;
        const TKeyedWrite result = WriteKeyedValue(folder, "privacy.dat", key, value, header);
        if (result != TKeyedWrite::Written) condition = KeyedWriteCondition(result);
    };
    const auto listExists = [&](const std::string& name) {
        TPrivacy probe;
        return LoadPrivacy(folder, probe, nullptr, name, false, false);
    };
    if (const TXMPPNode* active = q.Child->Child("active")) {
        const std::string name = active->Attribute("name");
        if (!name.empty() && !listExists(name))
            condition = "item-not-found";
        else
            privacy.ActiveList = name;
    }
    if (const TXMPPNode* def = q.Child->Child("default"); def != nullptr && condition.empty()) {
        const std::string name = def->Attribute("name");
        if (!name.empty() && !listExists(name)) {
            condition = "item-not-found";
        } else {
            write("", "", &name);
            if (condition.empty()) privacy.DefaultList = name;
        }
    }
    for (const TXMPPNode& list : q.Child->Children) {
        if (list.Name != "list" || !condition.empty()) continue;
        const std::string name = list.Attribute("name");
        if (name.empty()) {
            condition = "bad-request";
            break;
        }
        bool content = false;
        for (const TXMPPNode& n : list.Children)
            if (!n.IsText()) content = true;
        if (!content) {
            if (name == privacy.DefaultList) {
                const std::string none;
                write("", "", &none);
                if (condition.empty()) privacy.DefaultList.clear();
            }
            if (name == privacy.ActiveList) privacy.ActiveList.clear();
            write(name, "", nullptr);
        } else {
            write(name, list.XML(), nullptr);
        }
    }
    LoadPrivacy(folder, privacy, nullptr, "", true, false);
    if (privacy.ActiveList.empty()) privacy.Items.clear();
    store();
    if (!condition.empty()) {
        q.Error(condition, Own(q), c.JID);
        return;
    }
    q.Result(Own(q), c.JID);
    PushPrivacyLists(BareJID(c.JID), folder);
}

// ---------------------------------------------------------------
// Discovery, bytestreams, rooms

bool ServesDomain(const std::string& domain) {
    TServiceNode node;
    return IsLocalDomain(domain, false) || FindServiceNode(domain, "", "", node);
}

void HandleDiscovery(TIQ& q) {
    const std::string domain = TargetDomain(q.To);
    if (!ServesDomain(domain)) {
        SendToRemoteServer(&q.C, q.C.ElementText, domain, "", false);
        return;
    }
    TServiceNode node;
    const bool service = !IsLocalDomain(domain, false) && FindServiceNode(domain, "", "", node);
    if (!HasAt(q.To) || service) {
        TXMPPNode query = q.Query();
        Discover(q.C, q.To, q.NS, query);
        q.Result(q.To, q.Sender, &query);
        return;
    }
    q.Forward(false);
}

void HandleBytestreams(TIQ& q) {
    const TMailServer& s = MailServer();
    const std::string domain = TargetDomain(q.To);
    if (!ServesDomain(domain)) {
        SendToRemoteServer(&q.C, q.C.ElementText, domain, "", false);
        return;
    }
    if (HasAt(q.To)) {
        q.Forward(false);
        return;
    }
    TXMPPNode query = q.Query();
    TServiceNode node;
    if ((q.Type == "get" || q.Type.empty()) && FindServiceNode(domain, "", "", node)) {
        TXMPPNode& host = query.AddChild("streamhost");
        host.SetAttribute("jid", domain);
        std::string address = s.C_IM_SocksServerIP.str();
        if (address.empty() && q.C.Socket != nullptr) address = q.C.Socket->GetLocalAddress();
        host.SetAttribute("host", address);
        host.SetAttribute("port", std::to_string(s.C_System_Services_Socks_Port));
    }
    q.Result(q.To, q.Sender, &query);
}

void HandleRoomAdmin(TIQ& q) {
    const std::string domain = TargetDomain(q.To);
    if (!ServesDomain(domain)) {
        SendToRemoteServer(&q.C, q.C.ElementText, domain, "", false);
        return;
    }
    if (!RoomAdminRequest(q.C) && q.C.Reply.empty() && (q.Type == "get" || q.Type == "set"))
        q.Error("feature-not-implemented");
}

// ---------------------------------------------------------------
// vCards and avatars: a file of the user's IM folder

// The file's elements, or none when it is missing or does not read.
void AppendIMFile(TXMPPNode& parent, const std::string& folder, std::string_view name) {
    std::string text;
    {
        TGlobalLockGuard fileLock(tlFile);
        text = LoadFileToString(folder + std::string(name));
    }
    AppendStoredXML(parent, text);
}

void HandleStoredFile(TIQ& q, std::string_view fileName, std::string_view element) {
    TIMConnection& c = q.C;
    const std::string target = q.To.empty() ? BareJID(c.JID) : q.To;
    if (q.Type == "get") {
        TXMPPNode answer = q.Query(element);
        if (HasAt(target)) {
            TUserSetting account;
            if (!FindAccountOfType(BareJID(target), account, aaUser)) {
                q.Error("item-not-found", target, q.Sender);
                return;
            }
            const std::string folder = GetIMFolder(account);
            if (!folder.empty()) AppendIMFile(answer, folder, fileName);
        } else if (element == "vCard") {
            answer.Children.push_back(TextElement("FN", "Instant Messaging"));
            answer.Children.push_back(TextElement("DESC", "Instant Messaging"));
            answer.Children.push_back(TextElement("URL", MailServer().C_Webmail_URL.str()));
        } else {
            q.Error("item-not-found", target, q.Sender);
            return;
        }
        q.Result(target, q.Sender, &answer);
        return;
    }
    if (q.Type == "set") {
        TUserSetting account;
        if (LowerCase(BareJID(target)) != LowerCase(BareJID(c.JID)) ||
            !FindAccountOfType(BareJID(c.JID), account, aaUser) || c.UserFolder.empty()) {
            q.Error("forbidden", target, c.JID);
            return;
        }
        const std::string content = q.Child->InnerXML();
        bool ok = false;
        {
            std::lock_guard<std::mutex> folderLock(IMFolderLock(c.UserFolder));
            TGlobalLockGuard fileLock(tlFile);
            ok = content.size() <= kIMKeyedFileMaxBytes &&
                 ReplaceFileAtomic(c.UserFolder + std::string(fileName), content, true);
        }
        if (!ok) {
            q.Error("internal-server-error", target, c.JID);
            return;
        }
        q.Result(target, c.JID);
        return;
    }
    q.DeliverUnchanged();
}

// ---------------------------------------------------------------
// Last activity, time and version

// Whether the user of To lets Sender see its activity.
bool ActivityVisible(TIQ& q) {
    const std::string bareTo = LowerCase(BareJID(q.To));
    return LowerCase(BareJID(q.C.JID)) == bareTo ||
           GetContactPresence(&q.C, nullptr, bareTo, q.Sender, rsTo, false);
}

void HandleLast(TIQ& q) {
    if (q.Type != "get") {
        q.DeliverUnchanged();
        return;
    }
    const std::string bareTo = BareJID(q.To);
    const bool user = HasAt(q.To);
    const bool allowed = user && ActivityVisible(q);
    if (user && !allowed) {
        q.Error("forbidden", bareTo, q.Sender);
        return;
    }
    TXMPPNode query = q.Query();
    const std::int64_t seconds = user ? LastActivity(bareTo, "", false, 0) : IMServiceUptime();
    query.SetAttribute("seconds", std::to_string(seconds));
    q.Result(bareTo, q.Sender, &query);
}

std::string OperatingSystemName() {
    struct utsname u {};
    if (::uname(&u) != 0) return "Linux";
    return std::string(u.sysname) + " " + u.release;
}

void HandleTimeVersion(TIQ& q) {
    TIMConnection& c = q.C;
    if (c.ServerStream || q.Type == "result" || q.Type == "error") {
        q.DeliverUnchanged();
        return;
    }
    if (HasAt(q.To)) {
        std::vector<TIMSessionObject*> sessions;
        TUserSetting account;
        if (FindAccountOfType(BareJID(q.To), account, aaUser) &&
            FindSessions(q.To, sessions, true, false) && ActivityVisible(q))
            q.Forward(true);
        else
            q.Error("service-unavailable");
        return;
    }
    if (q.Type != "get") {
        q.Error("bad-request", c.StreamTo, q.Sender);
        return;
    }
    TXMPPNode query = q.Query();
    if (q.NS == kVersionNS) {
        query.Children.push_back(TextElement("name", "Corvane IM / VoIP"));
        query.Children.push_back(TextElement("version", "10.0.3 RHEL5.4"));
        // C_IM_General_ServerOSReport (offset 213) hides the system.
        if (!MailServer().C_IM_General_ServerOSReport)
            query.Children.push_back(TextElement("os", OperatingSystemName()));
    } else {
        query.Children.push_back(TextElement("utc", XMPPLegacyStamp(std::time(nullptr))));
        query.Children.push_back(TextElement("tz", ZoneOffsetText()));
        const TDateTime local = Now();
        query.Children.push_back(TextElement("display", DateToStr(local) + " " + TimeToStr(local)));
    }
    q.Result(c.StreamTo, q.Sender, &query);
}

void HandleArchive(TIQ& q) {
    TIMConnection& c = q.C;
    const std::string bareTo = BareJID(q.To);
    if (q.Type != "get" || q.Child->Name != "retrieve") {
        q.Error("feature-not-implemented", bareTo, q.Sender);
        return;
    }
    const TXMPPNode* set = q.Child->Child("set");
    const std::string chat =
        RetrieveArchive(c.UserFolder, q.Child->Attribute("with"), q.Child->Attribute("start"),
                        q.ChildText("body"), set == nullptr ? "" : set->XML(), Now());
    TXMPPNode answer;
    if (!ParseXMPPTree(chat, answer)) {
        q.Error("internal-server-error", bareTo, q.Sender);
        return;
    }
    q.Result(bareTo, q.Sender, &answer);
}

}  // namespace

bool IsIQBeforeLogin(std::string_view ns) {
    return ns == kAuthNS || ns == kRegisterNS || ns == kPingNS;
}

bool IsRegistrableUserName(std::string_view user) {
    if (user.empty() || user.size() > 63 || user.front() == '.' ||
        user.find("..") != std::string_view::npos)
        return false;
    for (const char ch : user)
        if (ch == '@' || ch == '/' || ch == '\\' || ch == ';' ||
            static_cast<unsigned char>(ch) <= 0x20)
            return false;
    return HasValidNameChars(user, true) && HasValidNameChars(user, false);
}

std::int64_t IMServiceUptime() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            kServiceStart)
        .count();
}

void HandleIQRequest(TIMConnection& c) {
    if (!CheckStanzaRoute(c)) return;
    TIQ q(c);
    if (!ParseXMPPTree(c.ElementText, q.Root)) {
        // Nested too deep (or unreadable for another reason): the sender
        // is told, the stanza goes nowhere.
        if (c.StanzaType == "get" || c.StanzaType == "set")
            AppendStanzaError(c.Reply, "iq", c.StanzaID, c.StanzaTo, GetStanzaSender(c),
                              "policy-violation");
        return;
    }
    q.Type = c.StanzaType;
    q.ID = c.StanzaID;
    q.To = c.StanzaTo;
    q.Sender = GetStanzaSender(c);
    q.Inner = q.Root.InnerXML();
    for (const TXMPPNode& n : q.Root.Children)
        if (!n.IsText()) {
            q.Child = &n;
            break;
        }
    if (q.Child != nullptr) q.NS = q.Child->Attribute("xmlns");
    // The recipient's privacy rules for iq (a user only: a domain has none).
    if (HasAt(q.To) && IsPrivacyBlocked(pcIQ, c.JID.empty() ? c.StanzaFrom : c.JID, q.To)) {
        if (q.Type == "get" || q.Type == "set") q.Error("service-unavailable");
        return;
    }
    const std::string& ns = q.NS;
    if (ns == kAuthNS) {
        HandleAuth(q);
        return;
    }
    if (ns == kPingNS) {
        if (!HasAt(q.To))
            q.Result(c.StreamTo, c.JID);
        else
            q.Forward(false);
        return;
    }
    if (ns == kRegisterNS) {
        HandleRegister(q);
        return;
    }
    // The other rows need a signed-in stream.
    if (!c.SASLDone) {
        if (q.Type == "get" || q.Type == "set") q.Error("registation-required");
        return;
    }
    if (ns == kRosterNS) {
        HandleRoster(q);
    } else if (ns == kPrivateNS) {
        HandlePrivate(q);
    } else if (ns == kPrivacyNS) {
        HandlePrivacy(q);
    } else if (ns == "jabber:iq:browse" || ns == "http://jabber.org/protocol/disco#info" ||
               ns == "http://jabber.org/protocol/disco#items" || ns == "jabber:iq:agents") {
        HandleDiscovery(q);
    } else if (ns == kBytestreamsNS) {
        HandleBytestreams(q);
    } else if (ns == "http://jabber.org/protocol/muc#admin" ||
               ns == "http://jabber.org/protocol/muc#owner" ||
               ns == "http://jabber.org/protocol/muc#user") {
        HandleRoomAdmin(q);
    } else if (ns == kVCardNS) {
        HandleStoredFile(q, "vcard.xml", "vCard");
    } else if (ns == kLastNS) {
        HandleLast(q);
    } else if (ns == kArchiveNS) {
        HandleArchive(q);
    } else if (ns == kTimeNS || ns == kVersionNS) {
        HandleTimeVersion(q);
    } else if (ns == kOOBNS) {
        if (c.ServerStream)
            q.DeliverUnchanged();
        else
            q.Forward(true);
    } else if (ns == "jabber:iq:avatar" || ns == "storage:client:avatar") {
        HandleStoredFile(q, "avatar.xml", "query");
    } else if (HasAt(q.To)) {
        q.Forward(true);
    } else if (q.Type == "get" || q.Type == "set") {
        // Answers (result, error) to the server are never answered.
        q.Error("feature-not-implemented");
    }
}

}  // namespace corvane
