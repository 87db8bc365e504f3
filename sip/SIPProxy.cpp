// The proxy half of the request pipeline: route preprocessing, the rules,
// ENUM and gateway steps, target location, the call limit and the
// forwarding of a request to each of its targets; and the Record-Route
// entries of responses on their way back.
#include <algorithm>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "net/socket/SocketUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPDialer.h"
#include "sip/SIPHosts.h"
#include "sip/SIPLocation.h"
#include "sip/SIPRegistrar.h"
#include "sip/SIPServer.h"
#include "sip/SIPTargets.h"
#include "sip/SIPTransport.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

std::string_view StartLine(std::string_view msg) {
    return TrimView(msg.substr(0, msg.find('\n')));
}

std::string RequestURIOf(std::string_view msg) {
    return std::string(WordAt(StartLine(msg), 1));
}

// The host and port of a URI or a Route value: inside the angle brackets,
// without scheme, user and parameters.
std::string URIHostPort(std::string_view value) {
    std::string address = ExtractSIPURI(value, true, true);
    address = address.substr(0, address.find(';'));
    const std::size_t at = address.find('@');
    return at == std::string::npos ? address : address.substr(at + 1);
}

// Whether HostPort names this proxy: one of its domains or own hosts
// without a port, or one of its own hosts with its SIP port. Another
// server on this machine (another port) is not the proxy.
bool IsProxyHostPort(std::string_view hostPort) {
    std::uint16_t port = 0;
    std::string host;
    SplitHostPort(hostPort, &port, host);
    host = LowerCase(host);
    if (host.empty()) return false;
    const TMailServer& s = MailServer();
    if (port == 0 && IsLocalDomain(host, true)) return true;
    if (!IsLocalSIPHost(host)) return false;
    if (port == 0) return true;
    return port == s.C_System_Services_SIP_Port ||
           static_cast<std::int32_t>(port) == s.C_System_Services_SIP_SSLPort;
}

// Removes every Route line and writes Values back, one line each, at the
// end of the header block.
void RewriteRoutes(std::string& msg, const std::vector<std::string>& values) {
    RemoveSIPHeader(msg, "Route: ", false, false);
    for (const std::string& value : values) AddSIPHeader(msg, "Route: ", value, false);
}

bool HasLooseRouting(std::string_view value) {
    return LowerCase(value).find(";lr") != std::string::npos;
}

// The proxy's own Record-Route entry towards Host.
std::string ProxyRecordRoute(const TSIPInfo& info, std::string_view host, bool invert) {
    return "<" + info.Scheme + SIPProxyAddress(info, host, invert) + ":" +
           std::to_string(MailServer().C_System_Services_SIP_Port) + ";lr>";
}

}  // namespace

std::string SIPProxyAddress(const TSIPInfo& info, std::string_view host, bool invert) {
    std::string bare;
    SplitHostPort(host, nullptr, bare);
    std::string address = GetSIPLocalHost(&info, bare, siphtDestination, "", nullptr, invert);
    // With one access host set the other side sees it too; with none, the
    // address the listener is bound to.
    if (address.empty())
        address = GetSIPLocalHost(&info, bare, siphtDestination, "", nullptr, !invert);
    if (address.empty() && info.Socket != nullptr) address = info.Socket->GetLocalAddress();
    if (address.empty() && SIPUDPSocket() != nullptr) address = SIPUDPSocket()->GetLocalAddress();
    return address;
}

std::string SIPPrimaryNodeHost() {
    return SIPProxySeams().PrimaryNodeHost.CallOr(std::string());
}

bool TSIPServer::TrackSIPMessage(std::string_view msg) {
    return SIPCallList().TrackSIPMessage(msg, this);
}

void TSIPServer::HandleOwnResponse() {
    SIPProxySeams().OwnResponse.CallIfSet(*this);
}

// ---------------------------------------------------------------------------
// Route preprocessing

bool TSIPServer::PreprocessRoute() {
    if (!SIPPrimaryNodeHost().empty()) return true;
    // A strict router sent the request back to us: the last Route value
    // is where it was going.
    {
        const std::string uri = RequestURIOf(Info.Msg);
        const std::string afterScheme = uri.substr(uri.find(':') + 1);
        std::vector<std::string> routes;
        if (afterScheme.find('@') == std::string::npos &&
            IsProxyHostPort(afterScheme.substr(0, afterScheme.find(';'))) &&
            GetSIPHeaderValues(Info.Msg, "Route: ", routes) && !HasLooseRouting(routes.back())) {
            SetSIPRequestURI(Info.Msg, ExtractSIPURI(routes.back(), false, true), false, &Info);
            UpdateRequestHost(&Info);
            routes.pop_back();
            RewriteRoutes(Info.Msg, routes);
        }
    }
    // A maddr naming us is used up.
    {
        const std::string uri = RequestURIOf(Info.Msg);
        std::string maddr = LowerCase(GetSIPParam(uri, "maddr"));
        maddr = maddr.substr(0, maddr.find(':'));
        if (!maddr.empty() && (IsLocalDomain(maddr, true) || IsLocalSIPHost(maddr))) {
            std::string cleaned = uri;
            const std::size_t at = LowerCase(cleaned).find(";maddr=");
            if (at != std::string::npos) {
                const std::size_t next = cleaned.find(';', at + 1);
                cleaned.erase(at, next == std::string::npos ? std::string::npos : next - at);
                SetSIPRequestURI(Info.Msg, cleaned, false, &Info);
                UpdateRequestHost(&Info);
            }
        }
    }
    // Our own entry on top of the route set.
    std::vector<std::string> routes;
    if (GetSIPHeaderValues(Info.Msg, "Route: ", routes) &&
        IsProxyHostPort(URIHostPort(routes[0]))) {
        routes.erase(routes.begin());
        RewriteRoutes(Info.Msg, routes);
    }
    return true;
}

bool TSIPServer::ApplySIPRules() {
    if (!SIPPrimaryNodeHost().empty()) return true;
    return SIPProxySeams().ApplySIPRules.CallOr(true, *this);
}

bool TSIPServer::ApplyENUM() {
    if (SIPPrimaryNodeHost().empty()) LookupENUM(Info);
    return true;
}

bool TSIPServer::RouteToGateways() {
    if (!SIPPrimaryNodeHost().empty()) return true;
    return SIPProxySeams().RouteToGateway.CallOr(true, *this);
}

// ---------------------------------------------------------------------------
// Target location

bool TSIPServer::LocateTargets() {
    const bool invite = Info.FirstWord == "INVITE";
    localTarget_ = false;
    if (!Info.Targets.empty()) {
        if (invite) SendSIPResponse(kSIPTrying, "", true, true);
        return true;
    }
    const std::string uri = RequestURIOf(Info.Msg);
    bool local = GetSIPParam(uri, "maddr").empty();
    const std::string address = ExtractSIPURI(uri.substr(0, uri.find(';')), true, false);
    const std::size_t at = address.find('@');
    const std::string user = at == std::string::npos ? std::string() : address.substr(0, at);
    if (at == std::string::npos && !GetSIPHeader(Info.Msg, "Route: ", true, false).empty())
        local = false;
    if (local && SIPPrimaryNodeHost().empty() && IsOwnSIPDomain(Info.RequestHost)) {
        if (user.empty() || user == SIPDialerAlias()) {
            AnswerLocalRequest();
            return false;
        }
        std::string contact;
        std::string received;
        {
            TGlobalLockGuard lock(tlStandard);
            TSIPLocation* location = SIPLocationService().FindLocation(address, 0, "");
            if (location != nullptr && !location->Bindings.empty()) {
                contact = location->Bindings.front().URI;
                received = location->Bindings.front().ReceivedURI;
            }
        }
        if (contact.empty()) {
            SendSIPResponse(kSIPNotFound, "", true, false);
            return false;
        }
        localTarget_ = true;
        AddSIPTarget(Info, contact);
        // The request travels to where the registration came from.
        if (!received.empty()) AddSIPHeader(Info.Msg, "Route: ", "<" + received + ">", true);
        return true;
    }
    if (invite) SendSIPResponse(kSIPTrying, "", true, true);
    AddSIPTarget(Info, uri);
    return true;
}

bool TSIPServer::CheckRelay() {
    if (localTarget_ || !SIPPrimaryNodeHost().empty() || Info.FirstWord == "ACK" ||
        Info.FirstWord == "CANCEL")
        return true;
    // A request between two other domains goes on only from the local
    // network (the setting of the addresses the proxy serves) or from a
    // local user (whose claim the caller check has judged).
    if (IsOwnSIPHost(Info.RemoteAddress, Info.RemotePort) || IsInLocalNet(Info.RemoteAddress))
        return true;
    // The gateway step let the caller out (it judged the caller itself),
    // or the request reaches only the server's own domains.
    if (Info.ToGateway) return true;
    if (!Info.Targets.empty() &&
        std::all_of(Info.Targets.begin(), Info.Targets.end(), [](const std::string& target) {
            return IsOwnSIPDomain(URIHostPort(target).substr(0, URIHostPort(target).find(':')));
        }))
        return true;
    const std::string caller = SIPHeaderAddress(GetSIPHeader(Info.Msg, "From: ", true, false));
    const std::size_t at = caller.find('@');
    if (at != std::string::npos && IsLocalDomain(caller.substr(at + 1), true)) return true;
    SendSIPResponse(kSIPForbidden, "", true, false);
    return false;
}

bool TSIPServer::CheckCallLimit() {
    if (!SIPPrimaryNodeHost().empty()) return true;
    if (SIPCallList().CanPlaceCall(Info)) return true;
    SendSIPResponse(kSIPBusyHere, "", true, false);
    return false;
}

// ---------------------------------------------------------------------------
// Forwarding

void TSIPServer::UpdateMaxForwards() {
    const std::string current = GetSIPHeader(Info.Msg, "Max-Forwards: ", true, false);
    const std::int32_t value = current.empty() ? kSIPDefaultMaxForwards : StrToNum(current) - 1;
    RemoveSIPHeader(Info.Msg, "Max-Forwards: ", false, false);
    AddSIPHeader(Info.Msg, "Max-Forwards: ", std::to_string(value), false);
}

bool TSIPServer::PrepareRouteSet() {
    bool strict = false;
    std::vector<std::string> routes;
    if (GetSIPHeaderValues(Info.Msg, "Route: ", routes) && !HasLooseRouting(routes.front())) {
        // The next hop is a strict router: it gets the request-URI, the
        // old one goes to the end of the route set.
        const std::string old = RequestURIOf(Info.Msg);
        SetSIPRequestURI(Info.Msg, ExtractSIPURI(routes.front(), false, true), false, &Info);
        UpdateRequestHost(&Info);
        routes.erase(routes.begin());
        routes.push_back("<" + old + ">");
        RewriteRoutes(Info.Msg, routes);
        strict = true;
    }
    // A REGISTER's Contact is the binding it asks for: the registrar it
    // goes to (a cluster's primary node, another domain's) must get it as
    // the user agent wrote it.
    if (Info.FirstWord == "REGISTER") return strict;
    try {
        const std::string callID = Trim(GetSIPHeader(Info.Msg, "Call-ID: ", true, false));
        bool gatewayCall = false;
        {
            TGlobalLockGuard lock(tlStandard);
            if (TSIPCall* call = SIPCallList().FindCall(callID)) gatewayCall = call->ViaGateway;
        }
        if (!Info.ToGateway && !gatewayCall && !IsOwnSIPHost(Info.RemoteAddress, Info.RemotePort))
            RewriteSIPContact(&Info, "");
    } catch (...) {
        // The Contact stays as the caller wrote it.
    }
    return strict;
}

void TSIPServer::SelectNextHop(bool strict, std::string& dest, std::string& transport) {
    dest.clear();
    transport.clear();
    const std::string primary = SIPPrimaryNodeHost();
    if (!primary.empty()) {
        dest = primary;
        transport = "UDP";
        return;
    }
    const TMailServer& s = MailServer();
    if (s.C_System_Services_SIP_UseOtherProxy) {
        const std::string other = s.C_System_Services_SIP_OtherProxy.str();
        const std::size_t slash = other.find('/');
        dest = other.substr(0, slash);
        if (slash != std::string::npos) transport = other.substr(slash + 1);
    }
    std::vector<std::string> routes;
    // After a strict router's rewrite the request-URI names that router.
    if (dest.empty() && !strict && GetSIPHeaderValues(Info.Msg, "Route: ", routes)) {
        std::string inner = ExtractSIPURI(routes.front(), true, true);
        transport = UpperCase(GetSIPParam(inner, "transport"));
        dest = inner.substr(0, inner.find(';'));
        RemoveSIPHeader(Info.Msg, "Route: ", true, false);
    }
    if (dest.empty()) {
        const std::string uri = RequestURIOf(Info.Msg);
        const std::string inner = ExtractSIPURI(uri, true, true);
        dest = inner.substr(0, inner.find(';'));
        transport = UpperCase(GetSIPParam(uri, "transport"));
    }
    if (const std::size_t at = dest.find('@'); at != std::string::npos) dest = dest.substr(at + 1);
    if (transport.empty()) transport = "UDP";
}

void TSIPServer::ForwardRequest() {
    const std::string kept = Info.Msg;
    const std::string keptUser = Info.RequestUser;
    const std::string keptHost = Info.RequestHost;
    const std::string branch = GetSIPBranch(kept);
    const std::vector<std::string> targets = Info.Targets;
    const TMailServer& s = MailServer();
    const std::string port = std::to_string(s.C_System_Services_SIP_Port);
    const std::string callID = Trim(GetSIPHeader(kept, "Call-ID: ", true, false));
    std::size_t tried = 0;
    std::size_t sent = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Info.Msg = kept;
        Info.RequestUser = keptUser;
        Info.RequestHost = keptHost;
        if (targets[i].empty()) {
            RejectEmptyTarget();
            continue;
        }
        ++tried;
        SetSIPRequestURI(Info.Msg, targets[i], true, &Info);
        UpdateRequestHost(&Info);
        UpdateMaxForwards();
        const bool strict = PrepareRouteSet();
        std::string dest;
        std::string transport;
        SelectNextHop(strict, dest, transport);
        std::string destHost;
        SplitHostPort(dest, nullptr, destHost);
        if (!s.C_System_Services_SIP_NoRecordRoute)
            AddSIPHeader(Info.Msg, "Record-Route: ", ProxyRecordRoute(Info, dest, false), true);
        AddSIPHeader(Info.Msg, "Via: ",
                     "SIP/2.0/" + Info.Transport + " " + SIPProxyAddress(Info, destHost, false) +
                         ":" + port + ";rport;branch=" + SIPForkBranch(branch, i),
                     true);
        if (SendSIPMessage(*this, Info.Msg, dest, transport, false)) {
            ++sent;
        } else if (Info.FirstWord == "INVITE" && targets.size() > 1) {
            // A fork that could not be reached has failed as if it said so.
            SIPCallList().MarkForkFailed(callID, i, targets.size(), 503);
        }
    }
    Info.Msg = kept;
    Info.RequestUser = keptUser;
    Info.RequestHost = keptHost;
    if (tried == 0 || Info.FirstWord == "ACK") return;
    if (sent == 0) {
        // Nowhere to go (no address for the host, no connection for a
        // stream): the caller hears it at once, and the call ends.
        SendSIPResponse(kSIPServiceUnavailable, "", true, true);
        return;
    }
    if (Info.FirstWord == "INVITE") SIPCallList().ArmTimerB(callID, kept);
}

void TSIPServer::RejectEmptyTarget() {
    // Nobody to reach: the caller hears it at once.
    SendSIPResponse(kSIPTemporarilyUnavailable, "", true, false);
}

void AdjustRecordRouteForResponse(TSIPServer& server, std::string& msg, std::string_view dest) {
    std::vector<std::string> values;
    if (!GetSIPHeaderValues(msg, "Record-Route: ", values)) return;
    std::string host;
    SplitHostPort(dest, nullptr, host);
    const std::string mine = ProxyRecordRoute(server.Info, host, false);
    const std::string other = ProxyRecordRoute(server.Info, host, true);
    if (mine == other) return;
    RemoveSIPHeader(msg, "Record-Route: ", false, false);
    for (const std::string& value : values)
        AddSIPHeader(msg, "Record-Route: ", value == other ? mine : value, false);
}

}  // namespace corvane
