/*
 * Decides for a request to a local domain whether a gateway takes it, and reshapes the message for
 * the provider when it does. RouteRequestToGateway walks the gateways under the tlStandard lock: a
 * request to a gateway's contact gets that gateway's target users, otherwise the first matching
 * search rule decides. On a match MayCallOut gives a verdict from the caller's From address, and
 * SendVia has PrepareRequest edit the message before it marks the request and, for an INVITE, the
 * call. The steps share the TSIPInfo, whose message text is edited in place, so their order
 * matters.
 */
#include "sip/SIPGatewayRouting.h"

#include "core/AccessGate.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPGateways.h"
#include "sip/SIPHosts.h"
#include "sip/SIPRegistrar.h"
#include "sip/SIPServer.h"
#include "sip/SIPTargets.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// Gives an empty string for an address without '@', and lower case otherwise, so results can be
// compared directly.
std::string DomainOf(std::string_view address) {
    const std::size_t at = address.find('@');
    return at == std::string::npos ? std::string() : LowerCase(address.substr(at + 1));
}

// A transfer the provider asks for within its own domain lands at a
// local user: the Refer-To gets the domain of the call's first target.
void FixRefer(TSIPInfo& info) {
    if (info.FirstWord != "REFER") return;
    const std::string from = SIPHeaderAddress(GetSIPHeader(info.Msg, "From: ", true, false));
    const std::string referTo = SIPHeaderAddress(GetSIPHeader(info.Msg, "Refer-To: ", true, false));
    if (referTo.empty() || DomainOf(from) != DomainOf(referTo)) return;
    std::string domain =
        info.Targets.empty() ? std::string() : DomainOf(SIPHeaderAddress(info.Targets.front()));
    if (domain.empty()) domain = GetDomainName(0);
    SetSIPHeader(info.Msg, "Refer-To: ",
                 MakeSIPURI(referTo.substr(0, referTo.find('@')) + "@" + domain, true), true,
                 false);
}

enum class TCallOut : std::uint8_t { Go, GoWithoutCredentials, StayLocal, Answered };

// Whether the caller of Server's request may call out through Gateway.
// Only a local caller the proxy has authenticated goes (one claiming a
// local address without proof is challenged: Answered), with RESTRICT
// only the listed users. ACK and CANCEL cannot be challenged: they go
// (without credentials) from a registered device of the caller.
TCallOut MayCallOut(TSIPServer& server, const TSIPGateway& gateway) {
    const TSIPInfo& info = server.Info;
    const std::string caller = SIPHeaderAddress(GetSIPHeader(info.Msg, "From: ", true, false));
    if (!IsLocalDomain(DomainOf(caller), true)) return TCallOut::StayLocal;
    if (info.FirstWord == "ACK" || info.FirstWord == "CANCEL")
        return IsOwnSIPHost(info.RemoteAddress, info.RemotePort) ||
                       IsRegisteredFromSource(info, caller)
                   ? TCallOut::GoWithoutCredentials
                   : TCallOut::StayLocal;
    // False means the request has already been answered, so the routing must stop there.
    if (!server.CheckLocalCaller()) return TCallOut::Answered;
    // The list is compared with the From address, which is only a claim until the check above has
    // passed.
    if (gateway.Restrict && !IsInMemberText(caller, gateway.RestrictedUsers))
        return TCallOut::StayLocal;
    return TCallOut::Go;
}

void PrepareRequest(TSIPGateway& gateway, TSIPInfo& info, bool withCredentials) {
    const std::string uri(
        WordAt(TrimView(std::string_view(info.Msg).substr(0, info.Msg.find('\n'))), 1));
    std::string_view target(uri);
    target = target.substr(uri.find(':') == std::string::npos ? uri.size() : uri.find(':') + 1);
    target = target.substr(0, target.find(':'));
    target = target.substr(0, target.find(';'));
    std::string address(target);
    if (!gateway.KeepURI) {
        const std::size_t at = address.find('@');
        address =
            at == std::string::npos ? gateway.Server : address.substr(0, at) + "@" + gateway.Server;
    }
    AddSIPTarget(info, SIPGatewayURI(address, false));
    if (!gateway.Proxy.empty())
        AddSIPHeader(info.Msg, "Route: ", "<" + info.Scheme + gateway.Proxy + ";lr>", true);
    // The caller's credentials are for this proxy's realm and never go to
    // the provider; an answer to the provider's challenge gets the gateway
    // account's credentials instead.
    const std::string_view answer =
        gateway.ProxyChallenge ? "Proxy-Authorization: " : "Authorization: ";
    const std::string_view other =
        gateway.ProxyChallenge ? "Authorization: " : "Proxy-Authorization: ";
    RemoveSIPHeader(info.Msg, other, false, false);
    // Credentials are added only where the request already carries the answering header, so a
    // first, unchallenged request leaves without them. The digest covers the method and the same
    // address that was added as target. The old header goes even when no new value is built.
    if (!GetSIPHeader(info.Msg, answer, true, false).empty()) {
        const std::string credentials =
            withCredentials
                ? BuildDigestAuthorization(gateway, SIPGatewayURI(address, false), info.FirstWord)
                : std::string();
        RemoveSIPHeader(info.Msg, answer, false, false);
        if (!credentials.empty()) AddSIPHeader(info.Msg, answer, credentials, true);
    }
    if (!IsOwnSIPHost(info.RemoteAddress, info.RemotePort)) RewriteSIPContact(&info, "");
    // The parameters must survive the new address, because the From tag is part of what identifies
    // the dialog.
    if (gateway.ReplaceFrom)
        SetSIPHeaderKeepParams(info.Msg, "From: ", SIPGatewayURI(SIPGatewayAccount(gateway), true));
    if (gateway.ReplaceTo) SetSIPHeaderKeepParams(info.Msg, "To: ", SIPGatewayURI(address, true));
}

// For a gateway that is neither active nor unregistering the message stays as it is, but the
// request is still marked for it. Info keeps a plain pointer to the gateway and does not own it.
void SendVia(TSIPGateway& gateway, TSIPInfo& info, bool withCredentials) {
    if (gateway.Active || gateway.Unregistering) PrepareRequest(gateway, info, withCredentials);
    info.ToGateway = true;
    SetSIPText(info.GatewayName, gateway.Contact, kSIPText127);
    info.Gateway = &gateway;
    if (info.FirstWord == "INVITE")
        SIPCallList().SetCallGateway(Trim(GetSIPHeader(info.Msg, "Call-ID: ", true, false)),
                                     info.GatewayName, &gateway);
}

}  // namespace

void PrepareGatewayRequest(TSIPGateway& gateway, TSIPInfo& info) {
    PrepareRequest(gateway, info, true);
}

// Makes no check of the caller and always permits credentials; that decision belongs to whoever
// calls it.
void SendViaGateway(TSIPGateways& /*list*/, TSIPGateway& gateway, TSIPInfo& info) {
    SendVia(gateway, info, true);
}

bool IsFromGatewayPeer(const TSIPInfo& info, const TSIPGateway* gateway) {
    if (gateway == nullptr) return false;
    // Address and port are read under one lock so that they belong together. An empty address
    // matches no sender.
    TGlobalLockGuard lock(tlStandard);
    return !gateway->RemoteAddr.empty() && info.RemoteAddress == gateway->RemoteAddr &&
           static_cast<std::int32_t>(info.RemotePort) == gateway->RemotePort;
}

// Returns false only when MayCallOut reports the request as answered; true lets the pipeline go
// on, whether or not a gateway took the request.
bool RouteRequestToGateway(TSIPGateways& list, TSIPServer& server) {
    TSIPInfo& info = server.Info;
    if (info.IsResponse || !IsLocalDomain(DomainOf(info.RequestUser), true)) return true;
    TGlobalLockGuard lock(tlStandard);
    // Becomes 0 or 1 at the first gateway with BypassLocal and is reused for later ones. That
    // holds because the request is rewritten only after a rule matches, and every match ends in a
    // return.
    std::int32_t localAccount = -1;  // not looked up yet
    for (const auto& entry : list.Gateways) {
        TSIPGateway& gateway = *entry;
        if (!gateway.Active || !gateway.Registered) continue;
        // Tested before BypassLocal and the rules, so a call to the contact goes to the target
        // users without passing MayCallOut.
        if (info.RequestUser == gateway.Contact) {
            AddSIPTargetsForCall(info, gateway.TargetUsers);
            FixRefer(info);
            return true;
        }
        if (gateway.BypassLocal) {
            if (localAccount < 0)
                localAccount = AccountExists(URLDecode(info.RequestUser, false)) ? 1 : 0;
            if (localAccount == 1) continue;
        }
        for (const TSIPSearchRule& rule : gateway.Rules) {
            if (!MatchesPattern(info.RequestUser, rule.Condition)) continue;
            if (!rule.Rewrite.empty()) {
                std::uint32_t flags = 0;
                const std::string address =
                    ApplySIPTarget(info, rule.Rewrite, rule.Condition, flags);
                // The flag tells that the request URI has been replaced already; only otherwise is
                // the returned address put in here.
                if ((flags & kSIPTargetRewroteURI) == 0)
                    SetSIPRequestURI(info.Msg, info.Scheme + address, true, &info);
                UpdateRequestHost(&info);
            }
            const TCallOut verdict = MayCallOut(server, gateway);
            if (verdict == TCallOut::Answered) return false;
            // A refusal ends the search: no later rule or gateway is tried.
            if (verdict == TCallOut::StayLocal) return true;
            if (!gateway.IgnorePlusRewrite && info.RequestUser.starts_with('+')) {
                SetSIPRequestURI(info.Msg, info.Scheme + "00" + info.RequestUser.substr(1), true,
                                 &info);
                UpdateRequestHost(&info);
                if (gateway.ReplaceTo)
                    SetSIPHeaderKeepParams(info.Msg, "To: ", MakeSIPURI(info.RequestUser, true));
            }
            SendVia(gateway, info, verdict == TCallOut::Go);
            return true;
        }
    }
    return true;
}

}  // namespace corvane
