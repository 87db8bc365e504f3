// The gateway list, its file and the registration user agent.
#include "sip/SIPGateways.h"

#include <sys/stat.h>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/auth/HttpDigest.h"
#include "net/xml/XMLUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPGatewayRouting.h"
#include "sip/SIPRegistrar.h"
#include "sip/SIPServer.h"
#include "sip/SIPTransport.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// Accepts "1" or "true" in any letter case, so a hand-written TRUE counts. Any other text, "yes"
// for instance, reads as false.
bool XMLBool(const TXMLObject& node, std::string_view name) {
    const std::string value = node.GetChildValue(name);
    return value == "1" || SameText(value, "true");
}

// Text that is not a number reads as 0, which for MAXCALLS means no limit and for EXPIRE leads to
// the default in ReadSettings.
std::int32_t XMLNumber(const TXMLObject& node, std::string_view name) {
    return StrToNum(node.GetChildValue(name));
}

// Overwrites the settings of g but leaves Contact and the runtime state (Registered,
// RegisterCallID, CSeq, the stored challenge) alone. LoadGateways depends on that when it refills
// an object kept from the previous load, and sets Contact itself because it is the key for
// matching old and new entries.
void ReadSettings(const TXMLObject& node, TSIPGatewayStruct& g) {
    g.Active = XMLBool(node, "ACTIVE");
    g.NoRegister = XMLBool(node, "NOREGISTER");
    g.Title = node.GetChildValue("TITLE");
    g.Server = node.GetChildValue("SERVER");
    g.User = node.GetChildValue("USER");
    g.Password = node.GetChildValue("PASS");
    g.Proxy = node.GetChildValue("PROXY");
    g.Expire = XMLNumber(node, "EXPIRE");
    // A zero or negative lifetime becomes 600, because Expire is both sent in the REGISTER and
    // used to work out the renewal time.
    if (g.Expire <= 0) g.Expire = kSIPGatewayDefaultExpire;
    g.KeepURI = XMLBool(node, "KEEPURI");
    g.ReplaceFrom = XMLBool(node, "REPLACEFROM");
    g.ReplaceTo = XMLBool(node, "REPLACETO");
    g.MaxCalls = XMLNumber(node, "MAXCALLS");
    g.IgnorePlusRewrite = XMLBool(node, "IGNOREPLUSREWRITE");
    // A reused gateway still holds the rules of the previous load; without the clear each reload
    // would append the same rules again.
    g.Rules.clear();
    if (const TXMLObject* rules = node.FindChild("RULES")) {
        for (const auto& item : rules->Children) {
            if (item->Name != "ITEM") continue;
            g.Rules.push_back({item->GetChildValue("CONDITION"), item->GetChildValue("REWRITE")});
        }
    }
    g.Restrict = XMLBool(node, "RESTRICT");
    g.RestrictedUsers = node.GetChildValue("RESTRICTEDUSERS");
    g.BypassLocal = XMLBool(node, "BYPASSLOCAL");
    g.TargetUsers = node.GetChildValue("TARGETUSERS");
    // The flag from the file goes to SavedRegistered, not Registered. A gateway that is new in
    // this process therefore starts unregistered even when the file says 1, and has to register
    // again.
    g.SavedRegistered = XMLBool(node, "_REGISTERED");
    g.RemoteAddr = node.GetChildValue("_REMOTEADDR");
    g.RemotePort = XMLNumber(node, "_REMOTEPORT");
}

// An empty value writes no element at all, whereas AddBool and AddNumber write theirs even for
// false and 0.
void AddText(TXMLObject& node, std::string_view name, std::string_view value) {
    node.AddChildIfValue(name, value);
}

void AddBool(TXMLObject& node, std::string_view name, bool value) {
    node.AddChild(name, value ? "1" : "0");
}

void AddNumber(TXMLObject& node, std::string_view name, std::int32_t value) {
    node.AddChild(name, std::to_string(value));
}

// Accounts and addresses are trimmed only on the way out; the gateway in memory keeps its text as
// read. Contact is written even when LoadGateways made it up, so a later edit of USER or SERVER no
// longer changes the contact and the entry still matches its old object.
void WriteSettings(TXMLObject& node, const TSIPGateway& g) {
    AddBool(node, "ACTIVE", g.Active);
    AddBool(node, "NOREGISTER", g.NoRegister);
    AddText(node, "TITLE", g.Title);
    AddText(node, "SERVER", Trim(g.Server));
    AddText(node, "PROXY", Trim(g.Proxy));
    AddText(node, "USER", Trim(g.User));
    AddText(node, "PASS", Trim(g.Password));
    AddText(node, "CONTACT", Trim(g.Contact));
    AddNumber(node, "EXPIRE", g.Expire);
    AddBool(node, "KEEPURI", g.KeepURI);
    AddBool(node, "REPLACEFROM", g.ReplaceFrom);
    AddBool(node, "REPLACETO", g.ReplaceTo);
    AddNumber(node, "MAXCALLS", g.MaxCalls);
    AddBool(node, "IGNOREPLUSREWRITE", g.IgnorePlusRewrite);
    if (!g.Rules.empty()) {
        TXMLObject* rules = node.AddChild("RULES");
        for (const TSIPSearchRule& rule : g.Rules) {
            TXMLObject* item = rules->AddChild("ITEM");
            AddText(*item, "CONDITION", rule.Condition);
            AddText(*item, "REWRITE", rule.Rewrite);
        }
    }
    AddBool(node, "RESTRICT", g.Restrict);
    AddBool(node, "BYPASSLOCAL", g.BypassLocal);
    AddText(node, "RESTRICTEDUSERS", g.RestrictedUsers);
    AddText(node, "TARGETUSERS", g.TargetUsers);
    // Writes the live state, not SavedRegistered, so the file follows each registration gained or
    // lost.
    AddBool(node, "_REGISTERED", g.Registered);
    AddText(node, "_REMOTEADDR", g.RemoteAddr);
    AddNumber(node, "_REMOTEPORT", g.RemotePort);
}

// The modification time in nanoseconds and the size of FileName, so that
// an edit within the second of the server's own write is still seen; ''
// when the file cannot be read.
std::string FileStamp(std::string_view fileName) {
    struct stat st {};
    if (stat(std::string(fileName).c_str(), &st) != 0) return "";
    // Seconds, nanoseconds and size joined as text, such as "100.5/42". The nanoseconds are not
    // padded, which is fine because the stamp is only compared for equality.
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "/" +
           std::to_string(st.st_size);
}

// The lower-cased domain of a From or To value.
std::string HeaderDomain(std::string_view value) {
    const std::string address = SIPHeaderAddress(value);
    const std::size_t at = address.find('@');
    return at == std::string::npos ? std::string() : LowerCase(address.substr(at + 1));
}

}  // namespace

std::string SIPGatewayURI(std::string_view address, bool angle) {
    const std::string lower = LowerCase(address.substr(0, 5));
    if (lower.starts_with("sip:") || lower.starts_with("sips:") || address.starts_with('<'))
        return MakeSIPURI(address, angle);
    return MakeSIPURI("sip:" + std::string(address), angle);
}

TSIPGateways& SIPGateways() {
    static TSIPGateways list;
    return list;
}

std::string SIPGatewayAccount(const TSIPGateway& gateway) {
    return gateway.User + "@" + gateway.Server;
}

// The time that renewals and expiry are measured by, in days; seconds are therefore divided by
// 86400 wherever they are added to it.
TDateTime TSIPGateways::Current() const {
    return Clock ? Clock() : Now();
}

// ---------------------------------------------------------------------------
// The file

bool TSIPGateways::LoadGateways(std::string_view fileName, bool force) {
    TGlobalLockGuard lock(tlStandard);
    const std::int32_t time = GetFileModTime(fileName);
    const std::string stamp = FileStamp(fileName);
    if (time == FileTime && stamp == fileStamp_ && !force) return false;
    FileName = std::string(fileName);
    FileTime = time;
    fileStamp_ = stamp;
    // The old objects are set aside so that entries with the same contact can take theirs back.
    // Those left over are destroyed on return, which is why a pointer from FindGateway must not be
    // kept beyond the lock.
    std::vector<std::unique_ptr<TSIPGateway>> old = std::move(Gateways);
    Gateways.clear();
    bool result = false;
    TXMLObject doc;
    doc.LoadFromFile(fileName);
    const TXMLObject* root = doc.FindChild("GATEWAYS");
    // A file that is missing or has no GATEWAYS element leaves the list empty. Its time and stamp
    // are already recorded, so an unforced load does not try again until the file changes.
    if (root == nullptr) return false;
    const std::string primary = GetDomainName(0);
    for (const auto& node : root->Children) {
        if (node->ObjectType == xtXMLDeclaration) continue;
        const std::string user = node->GetChildValue("USER");
        const std::string server = node->GetChildValue("SERVER");
        std::string contact = node->GetChildValue("CONTACT");
        if (contact.empty()) contact = user + "." + server + "@" + primary;
        std::unique_ptr<TSIPGateway> gateway;
        bool reused = false;
        for (auto it = old.begin(); it != old.end(); ++it) {
            if ((*it)->Contact == contact) {
                gateway = std::move(*it);
                // Taking the object out of the old list keeps two entries with the same contact
                // from claiming it twice: the first entry gets the first old object, the second
                // entry the next one.
                old.erase(it);
                reused = true;
                break;
            }
        }
        if (!gateway) gateway = std::make_unique<TSIPGateway>();
        ReadSettings(*node, *gateway);
        gateway->Contact = contact;
        // A gateway switched on again before its withdrawal was answered must send its real
        // lifetime in the next REGISTER, not 0.
        if (gateway->Active) gateway->Unregistering = false;
        // The reference is taken before the move: the object stays where it is on the heap, while
        // the pointer variable is empty after push_back.
        TSIPGateway& g = *gateway;
        Gateways.push_back(std::move(gateway));
        // Only a gateway that was registered in this process and is now switched off has something
        // to withdraw. Registered stays true until the provider answers; HandleRegisterAnswer then
        // clears it and saves.
        if (reused && g.Registered && !g.Active && !g.NoRegister) {
            g.Unregistering = true;
            SendGatewayRegister(g, nullptr);
        }
        result = true;
    }
    return result;
}

// Also called from DropRegistration and HandleRegisterAnswer, which run with tlStandard already
// held, so the lock must allow the same thread to take it again.
bool TSIPGateways::SaveGateways(std::string_view fileName) {
    TGlobalLockGuard lock(tlStandard);
    const std::string name = fileName.empty() ? FileName : std::string(fileName);
    if (name.empty()) return false;
    TXMLObject root("GATEWAYS");
    for (const auto& gateway : Gateways) WriteSettings(*root.AddChild("GATEWAY"), *gateway);
    // The provider passwords: readable by the service's user only.
    if (!ReplaceSecretFileAtomic(name, root.GetXML(true, false))) return false;
    // Recording time and stamp after the write makes the next unforced LoadGateways treat the file
    // as unchanged instead of reading back the server's own output.
    FileTime = GetFileModTime(name);
    fileStamp_ = FileStamp(name);
    return true;
}

TSIPGateway* TSIPGateways::FindGateway(std::string_view value, TSIPGatewayFind kind) {
    TGlobalLockGuard lock(tlStandard);
    for (const auto& gateway : Gateways) {
        switch (kind) {
            case sgfContact:
                if (gateway->Contact == value) return gateway.get();
                break;
            case sgfCall:
                // A gateway that has not sent a REGISTER has no Call-ID. Without the empty check,
                // a message lacking a Call-ID would match the first such gateway.
                if (!gateway->RegisterCallID.empty() && gateway->RegisterCallID == value)
                    return gateway.get();
                break;
            case sgfAccount:
                if (SIPGatewayAccount(*gateway) == value) return gateway.get();
                break;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Registration

void TSIPGateways::RefreshGatewayRegistrations(bool force) {
    TGlobalLockGuard lock(tlStandard);
    try {
        for (const auto& gateway : Gateways) RefreshRegistration(*gateway, force);
    } catch (...) {
        // The next housekeeping pass tries again.
    }
}

void TSIPGateways::DropRegistration(TSIPGateway& gateway) {
    // Returning early when nothing would change avoids needless file writes. A NOREGISTER gateway
    // has no registration at the provider to lose, so it stays usable.
    if (!gateway.Registered || gateway.NoRegister) return;
    gateway.Registered = false;
    SaveGateways();
}

void TSIPGateways::RefreshRegistration(TSIPGateway& gateway, bool force) {
    if (!gateway.Active) return;
    const TDateTime now = Current();
    // A registration whose lifetime passed without a renewal is gone at
    // the provider as well.
    if (gateway.Registered && !gateway.NoRegister && gateway.RegisteredUntil > 0 &&
        now >= gateway.RegisteredUntil)
        DropRegistration(gateway);
    // With Expire 600 the renewal falls due 360 seconds after LastRegister, leaving 240 seconds
    // for the provider to accept it.
    const TDateTime renewAt =
        gateway.LastRegister + (gateway.Expire - kSIPGatewayRefreshMargin) / 86400.0;
    // The renewal time holds back only a registered gateway. One that is not registered, including
    // one dropped a few lines above, sends on each pass.
    if (gateway.Registered && now <= renewAt) return;
    if (!force) gateway.LastRegister = now;
    // Each refresh starts with a new allowance of retries, so a gateway that gave up earlier gets
    // another round.
    gateway.Retries = 0;
    SendGatewayRegister(gateway, nullptr);
}

void TSIPGateways::SendGatewayRegister(TSIPGateway& gateway, TSIPInfo* challenge) {
    // Such a gateway counts as registered without any traffic, and so never gets a RegisterCallID
    // here.
    if (gateway.NoRegister) {
        gateway.Registered = true;
        return;
    }
    // The first REGISTER goes out with CSeq 1. After that HandleRegisterAnswer raises the number
    // with each answer, while the Call-ID stays the same so that FindGateway can match answers to
    // this gateway.
    if (gateway.RegisterCallID.empty()) {
        // A name stamp: a unique file name would leave an empty file in
        // the working folder.
        gateway.RegisterCallID = UniqueNameStamp() + "@" + gateway.Server;
        ++gateway.CSeq;
    }
    const std::string serverURI = SIPGatewayURI(gateway.Server, false);
    const std::string account = SIPGatewayURI(SIPGatewayAccount(gateway), true);
    std::string msg = "REGISTER " + serverURI + " SIP/2.0\r\n\r\n";
    AddSIPHeader(msg, "From: ", account + ";tag=" + GetUnixTimeText(), false);
    AddSIPHeader(msg, "To: ", account, false);
    AddSIPHeader(msg, "Contact: ", SIPGatewayURI(gateway.Contact, true), false);
    AddSIPHeader(msg, "Call-ID: ", gateway.RegisterCallID, false);
    AddSIPHeader(msg, "CSeq: ", std::to_string(gateway.CSeq) + " REGISTER", false);
    // In SIP a lifetime of 0 asks the registrar to remove the binding.
    AddSIPHeader(msg, "Expires: ", std::to_string(gateway.Unregistering ? 0 : gateway.Expire),
                 false);
    AddSIPHeader(msg, "Content-Length: ", "0", false);
    AddSIPHeader(msg, "User-Agent: ", kSIPGatewayUserAgent, false);
    // Must come before the credentials are built, or the retry would answer the previous nonce.
    // For a failure other than 401 or 407 the stored challenge stays, and a renewal likewise
    // reuses it without waiting to be asked.
    if (challenge != nullptr) StoreGatewayChallenge(gateway, *challenge);
    const std::string credentials = BuildDigestAuthorization(gateway, serverURI, "REGISTER");
    if (!credentials.empty())
        AddSIPHeader(msg, gateway.ProxyChallenge ? "Proxy-Authorization: " : "Authorization: ",
                     credentials, false);
    // The proxy changes only where the datagram goes; the request line and the digest still name
    // the provider's server.
    const std::string dest = gateway.Proxy.empty() ? gateway.Server : gateway.Proxy;
    TSIPServer scratch;
    scratch.Info.Socket = Socket != nullptr ? Socket : SIPUDPSocket();
    const std::string host = dest.substr(0, dest.find(':'));
    // Via is added last because the branch is computed from the message as it stands, without a
    // Via. The port is the server's configured SIP port.
    const std::string via = "SIP/2.0/UDP " + SIPProxyAddress(scratch.Info, host, false) + ":" +
                            std::to_string(MailServer().C_System_Services_SIP_Port) +
                            ";rport;branch=" + GetSIPBranch(msg);
    AddSIPHeader(msg, "Via: ", via, true);
    SendSIPMessage(scratch, std::move(msg), dest, "", false);
    gateway.RemoteAddr = scratch.Info.DestAddress;
    gateway.RemotePort = scratch.Info.DestPort;
}

void StoreGatewayChallenge(TSIPGateway& gateway, TSIPInfo& info) {
    std::string_view name;
    // The status selects the header to read and, through ProxyChallenge, the header the
    // credentials are sent in later. Any other status leaves the stored challenge untouched.
    if (info.StatusCode == 401) {
        name = "WWW-Authenticate: ";
        gateway.ProxyChallenge = false;
    } else if (info.StatusCode == 407) {
        name = "Proxy-Authenticate: ";
        gateway.ProxyChallenge = true;
    } else {
        return;
    }
    std::string value = GetSIPHeader(info.Msg, name, true, false);
    if (value.empty()) return;
    // These are read before the realm in value is replaced, since the digest must be computed with
    // the provider's own realm.
    gateway.Nonce = GetDigestParam("nonce", value);
    gateway.Opaque = GetDigestParam("opaque", value);
    gateway.Realm = GetDigestParam("realm", value);
    const std::string domain = HeaderDomain(GetSIPHeader(info.Msg, "To: ", true, false));
    if (domain.empty() || domain == gateway.Realm) return;
    const std::size_t at = value.find("realm=");
    if (at == std::string::npos) return;
    // Replaces the text from "realm=" up to the next comma, or to the end if realm is the last
    // parameter. With To at sip.test, realm="p.test", nonce="n1" becomes realm="sip.test",
    // nonce="n1".
    const std::size_t end = value.find(',', at);
    value.replace(at, end == std::string::npos ? std::string::npos : end - at,
                  "realm=\"" + domain + "\"");
    SetSIPHeader(info.Msg, name, value, false, false);
}

std::string BuildDigestAuthorization(const TSIPGateway& gateway, std::string_view uri,
                                     std::string_view method) {
    if (gateway.Nonce.empty()) return "";
    // The digest covers method and URI, so callers must pass the very URI they put in the request
    // line; SendGatewayRegister uses serverURI for both.
    const std::string response = CalcDigestResponse(gateway.Password, gateway.User, gateway.Realm,
                                                    gateway.Nonce, "", "", "", uri, "", method);
    return "Digest username=\"" + gateway.User + "\",realm=\"" + gateway.Realm + "\",nonce=\"" +
           gateway.Nonce + "\",uri=\"" + std::string(uri) + "\",response=\"" + response +
           "\",opaque=\"" + gateway.Opaque + "\",algorithm=MD5";
}

void TSIPGateways::ProcessGatewayMessage(TSIPGateway& gateway, TSIPInfo& info) {
    // A gateway already switched off still has to hear the answer to its withdrawal, otherwise
    // Registered would stay true.
    if (!gateway.Active && !gateway.Unregistering) return;
    if (info.IsResponse)
        HandleRegisterAnswer(gateway, info);
    else
        PrepareGatewayRequest(gateway, info);
}

void TSIPGateways::HandleRegisterAnswer(TSIPGateway& gateway, TSIPInfo& info) {
    TGlobalLockGuard lock(tlStandard);
    // Each answer raises the number, so the next REGISTER under the same Call-ID carries a higher
    // one: 1 is sent, a 401 makes it 2 for the retry, and the 200 leaves 3 for the renewal.
    ++gateway.CSeq;
    const std::int32_t status = info.StatusCode;
    if (status == gateway.LastFailure) {
        // Starting from zero counters, three 403 answers in a row run like this: the first sets
        // LastFailure and is retried, the second makes FailureRepeats 1 and is retried, the third
        // makes it 2 and stops.
        if (++gateway.FailureRepeats >= kSIPGatewayMaxFailureRepeats) {
            gateway.LastFailure = 0;
            // The renewal failed: the provider no longer holds the
            // registration.
            DropRegistration(gateway);
            return;
        }
    }
    const std::string cseq = GetSIPHeader(info.Msg, "CSeq: ", true, false);
    if (WordAt(cseq, 1) != "REGISTER") return;
    if (status < 200) return;
    if (status >= 300) {
        gateway.LastFailure = status;
        // Catches failures whose status keeps changing and so never counts as a repeat. Six
        // failing answers are retried, the seventh drops the registration.
        if (++gateway.Retries > kSIPGatewayMaxRetries) {
            DropRegistration(gateway);
            return;
        }
        SendGatewayRegister(gateway, &info);
        return;
    }
    const bool wasRegistered = gateway.Registered;
    gateway.LastFailure = 0;
    gateway.FailureRepeats = 0;
    gateway.Retries = 0;
    gateway.Registered = !gateway.Unregistering;
    gateway.RegisteredUntil = gateway.Registered ? Current() + gateway.Expire / 86400.0 : 0;
    // Saves only when the state changes, so a routine renewal does not rewrite the file.
    // Unregistering is cleared afterwards because the lines above still need it.
    if (!wasRegistered || gateway.Unregistering) SaveGateways();
    gateway.Unregistering = false;
}

}  // namespace corvane

namespace corvane {

// Each handler takes tlStandard itself or calls a method that does, except the routing step, which
// passes the list straight on to RouteRequestToGateway.
void InstallSIPGatewaySeams() {
    TSIPProxySeams& seams = SIPProxySeams();
    seams.LoadGateways.Set([](bool registerByForce) {
        TSIPGateways& list = SIPGateways();
        TGlobalLockGuard lock(tlStandard);
        list.Socket = SIPUDPSocket();
        // Saving right after a load writes the completed contacts and defaults into the file and
        // records its new stamp, so the next unforced call finds nothing to read.
        if (list.LoadGateways(ConfigFolder() + std::string(kSIPGatewaysFile), false))
            list.SaveGateways();
        list.RefreshGatewayRegistrations(registerByForce);
    });
    seams.RefreshGatewayRegistrations.Set([] { SIPGateways().RefreshGatewayRegistrations(false); });
    seams.FindGateway.Set([](std::string_view contact, std::int32_t& maxCalls,
                             std::string& firstTargetUser, void*& gateway) {
        TGlobalLockGuard lock(tlStandard);
        TSIPGateway* found = SIPGateways().FindGateway(contact, sgfContact);
        if (found == nullptr) return false;
        maxCalls = found->MaxCalls;
        // Hands over the whole ';'-separated text, not just its first user. The output parameters
        // are left alone when no gateway matches.
        firstTargetUser = found->TargetUsers;
        gateway = found;
        return true;
    });
    seams.RouteToGateway.Set(
        [](TSIPServer& server) { return RouteRequestToGateway(SIPGateways(), server); });
    seams.GatewayResponse.Set([](TSIPServer& server) {
        TSIPInfo& info = server.Info;
        TGlobalLockGuard lock(tlStandard);
        TSIPGateways& list = SIPGateways();
        if (info.StatusCode == 401 || info.StatusCode == 407) {
            // The account's server may carry a port.
            std::string from =
                ExtractSIPURI(GetSIPHeader(info.Msg, "From: ", true, false), true, true);
            // Cuts off URI parameters after the first ';', which would spoil the exact comparison
            // with User@Server.
            from = from.substr(0, from.find(';'));
            if (TSIPGateway* gateway = list.FindGateway(from, sgfAccount))
                StoreGatewayChallenge(*gateway, info);
            // False whether or not a gateway was found: the challenge is only recorded and
            // rewritten here, for a later request to be sent with credentials.
            return false;
        }
        const TSIPCall* call =
            SIPCallList().FindCall(Trim(GetSIPHeader(info.Msg, "Call-ID: ", true, false)));
        if (call == nullptr || !call->ViaGateway) return false;
        // By contact: the call's gateway may have gone with a reload.
        return IsFromGatewayPeer(info, list.FindGateway(call->GatewayName, sgfContact));
    });
    // Answers to the gateways' REGISTERs are handled here; the server's
    // other requests have their own handler, installed before.
    seams.OwnResponse.Set([previous = seams.OwnResponse.Get()](TSIPServer& server) {
        const std::string callID = Trim(GetSIPHeader(server.Info.Msg, "Call-ID: ", true, false));
        {
            TGlobalLockGuard lock(tlStandard);
            TSIPGateways& list = SIPGateways();
            if (TSIPGateway* gateway = list.FindGateway(callID, sgfCall)) {
                list.ProcessGatewayMessage(*gateway, server.Info);
                return;
            }
        }
        if (previous) previous(server);
    });
}

}  // namespace corvane
