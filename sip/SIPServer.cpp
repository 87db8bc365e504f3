#include "sip/SIPServer.h"

#include "core/MailServerRecord.h"
#include "crypto/hash/StringDigests.h"
#include "net/pipe/StatisticsCounters.h"
#include "net/socket/SocketUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPDialer.h"
#include "sip/SIPHosts.h"
#include "sip/SIPServices.h"
#include "sip/SIPTransport.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kBranchCookie = "z9hG4bK";

// The start line of Msg without its line end.
std::string_view StartLine(std::string_view msg) {
    return TrimView(msg.substr(0, msg.find('\n')));
}

// Removes every ";Name" parameter (with or without a value, name without
// regard to case) from a Via value.
void RemoveViaParam(std::string& via, std::string_view name) {
    const std::string key = ";" + std::string(name);
    std::size_t at = 0;
    while (at < via.size()) {
        const std::size_t semi = via.find(';', at);
        if (semi == std::string::npos) break;
        const std::string_view rest = std::string_view(via).substr(semi);
        const std::size_t after = semi + key.size();
        if (StartsText(rest, key) &&
            (after == via.size() || via[after] == '=' || via[after] == ';' || via[after] == ' ')) {
            const std::size_t next = via.find(';', after);
            via.erase(semi, next == std::string::npos ? std::string::npos : next - semi);
            at = semi;
        } else {
            at = semi + 1;
        }
    }
}

// Inserts each "Name: value" line of Headers into Msg.
void InsertHeaderLines(std::string& msg, std::string_view headers, bool atTop) {
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string_view::npos) end = headers.size();
        const std::string line = Trim(headers.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            AddSIPHeader(msg, line, "", atTop);
        } else {
            AddSIPHeader(msg, line.substr(0, colon) + ": ", line.substr(colon + 1), atTop);
        }
    }
}

// The tag the server gives the To of its own final responses: the same
// for every retransmission of a request.
std::string LocalToTag(std::string_view request) {
    const std::string seed = GetSIPHeader(request, "Call-ID: ", true, false) + "|" +
                             GetSIPParam(GetSIPHeader(request, "From: ", true, false), "tag") +
                             "|" + GetSIPBranch(request);
    return GetMD5Digest(seed, true).substr(0, 16);
}

}  // namespace

bool IsOwnSIPDomain(std::string_view host) {
    if (host.empty()) return false;
    return IsLocalDomain(host, true) || IsOwnSIPHost(host, 0);
}

// ---------------------------------------------------------------------------
// Parsing and dispatch

void TSIPServer::ParseSIPInfo(std::string_view text, TCustomWinSocket* socket) {
    Info = TSIPInfo{};
    Info.Socket = socket;
    if (socket != nullptr) {
        SetSIPText(Info.RemoteAddress, socket->GetRemoteAddress(), kSIPText63);
        Info.RemotePort = static_cast<std::uint16_t>(socket->GetRemotePort());
        if (socket->SocketType == stUDP)
            Info.Transport = "UDP";
        else
            Info.Transport = socket->SSL != nullptr ? "TLS" : "TCP";
    }
    Info.Msg.assign(text);
    const std::string_view line = StartLine(text);
    const std::string_view first = WordAt(line, 0);
    const std::string_view second = WordAt(line, 1);
    SetSIPText(Info.RequestScheme, std::string(second.substr(0, second.find(':'))) + ":",
               kSIPText127);
    SetSIPText(Info.FirstWord, first, kSIPText255);
    Info.Scheme = "sip:";
    Info.IsResponse = first.find('/') != std::string_view::npos;
    if (Info.IsResponse) {
        Info.StatusCode = StrToNum(second);
        return;
    }
    const std::size_t colon = second.find(':');
    std::string user;
    if (colon != std::string_view::npos) {
        const std::size_t next = second.find(':', colon + 1);
        user = std::string(second.substr(
            colon + 1, next == std::string_view::npos ? std::string_view::npos : next - colon - 1));
        user = user.substr(0, user.find(';'));
    }
    SetSIPText(Info.RequestUser, user, kSIPText255);
    UpdateRequestHost(&Info);
}

void TSIPServer::ProcessSIPMessage(std::string_view text, TCustomWinSocket* socket) {
    if (TStatistics* stats = SIPServiceSeams().Statistics.CallOr(nullptr)) {
        AddServerIn(*stats, static_cast<std::int64_t>(text.size()));
        AddStatisticsCounter(stats->MessageOut, 1);
    }
    ParseSIPInfo(text, socket);
    if (SIPDebugLogging())
        LogSIPTraffic("<<< Received from %s %s %s",
                      Info.RemoteAddress + ":" + std::to_string(Info.RemotePort), Info.Transport,
                      text);
    if (!Info.IsResponse) inTrackedCall_ = IsInTrackedCall();
    if (!TrackSIPMessage(Info.Msg)) return;
    if (Info.IsResponse)
        ProcessSIPResponse();
    else
        ProcessSIPRequest();
}

// ---------------------------------------------------------------------------
// Responses

bool TSIPServer::IsOwnTopVia() const {
    const std::string via = GetSIPHeader(Info.Msg, "Via: ", true, true);
    if (via.empty()) return false;
    if (!GetSIPParam(via, "branch").starts_with(kBranchCookie)) return false;
    const std::string_view protocol = WordAt(via, 0);
    const std::string_view sentBy = WordAt(via, 1);
    std::string address;
    std::string host;
    std::uint16_t port = 0;
    const bool tls = SameText(GetField(protocol, 2, '/'), "TLS");
    ParseHostPort(sentBy.substr(0, sentBy.find(';')), tls ? 5061 : 5060, address, port, host);
    const TMailServer& s = MailServer();
    if (port != s.C_System_Services_SIP_Port &&
        static_cast<std::int32_t>(port) != s.C_System_Services_SIP_SSLPort)
        return false;
    const std::string name = host.empty() ? address : host;
    if (name.empty()) return false;
    if (Info.Socket != nullptr && name == Info.Socket->GetLocalAddress()) return true;
    return IsLocalSIPHost(name);
}

void TSIPServer::ProcessSIPResponse() {
    // A response whose top Via is not this proxy's was not sent through
    // it: relaying it would make the proxy a reflector.
    if (!IsOwnTopVia()) return;
    RemoveSIPHeader(Info.Msg, "Via: ", true, true);
    if (GetSIPHeader(Info.Msg, "Via: ", true, true).empty()) {
        HandleOwnResponse();
        return;
    }
    RunResponseHooks();
    SendSIPMessage(*this, Info.Msg, "", "", false);
}

void TSIPServer::RunResponseHooks() {
    const bool fromGateway = SIPProxySeams().GatewayResponse.CallOr(false, *this);
    if (Info.StatusCode == 401 || Info.StatusCode == 407 || fromGateway) return;
    // The Contact lines of a registrar's answer are the user's bindings.
    if (WordAt(GetSIPHeader(Info.Msg, "CSeq: ", true, false), 1) == "REGISTER") return;
    try {
        if (!IsOwnSIPHost(Info.RemoteAddress, Info.RemotePort)) RewriteSIPContact(&Info, "");
    } catch (...) {
        // The response is relayed as it is.
    }
}

std::string TSIPServer::BuildSIPResponse(std::string_view status, std::string_view headers,
                                         bool headersAtTop, bool stripBody) const {
    std::string response = Info.Msg;
    SetSIPFirstLine(response, "SIP/2.0 " + std::string(status));
    if (!headers.empty()) InsertHeaderLines(response, headers, headersAtTop);
    if (stripBody) {
        const std::size_t end = response.find("\r\n\r\n");
        if (end != std::string::npos) response.resize(end + 4);
        RemoveSIPHeader(response, "Content-Type: ", true, false);
        // A stream peer needs the length even of an empty body.
        SetSIPHeader(response, "Content-Length: ", "0", true, false);
    }
    // A final answer of the server itself carries a To tag of its own.
    if (StrToNum(WordAt(status, 0)) >= 200) {
        const std::string to = GetSIPHeader(response, "To: ", true, false);
        if (!to.empty() && GetSIPParam(to, "tag").empty())
            SetSIPHeader(response, "To: ", to + ";tag=" + LocalToTag(Info.Msg), true, false);
    }
    return response;
}

void TSIPServer::SendSIPResponse(std::string_view status, std::string_view headers,
                                 bool headersAtTop, bool stripBody) {
    std::string response = BuildSIPResponse(status, headers, headersAtTop, stripBody);
    if (!TrackSIPMessage(response) || Info.FirstWord == "ACK") return;
    SendSIPMessage(*this, std::move(response), "", "", false);
}

// ---------------------------------------------------------------------------
// Requests

void TSIPServer::StampTopVia() {
    std::string via = GetSIPHeader(Info.Msg, "Via: ", true, true);
    if (via.empty()) return;
    // Only what the proxy saw counts: the client's own received, rport and
    // transport go.
    for (const std::string_view name : {"rport", "received", "transport"})
        RemoveViaParam(via, name);
    via += ";received=" + Info.RemoteAddress + ";rport=" + std::to_string(Info.RemotePort) +
           ";transport=" + Info.Transport;
    SetSIPHeader(Info.Msg, "Via: ", via, true, true);
}

bool TSIPServer::ValidateSIPRequest() {
    StampTopVia();
    const std::string_view line = StartLine(Info.Msg);
    if (LowerCase(WordAt(line, 1)).find("sip:") == std::string::npos) {
        SendSIPResponse(kSIPUnsupportedURIScheme, "", true, false);
        return false;
    }
    if (UpperCase(WordAt(line, 2)).find("SIP") == std::string::npos) {
        SendSIPResponse(kSIPBadRequest, "", true, false);
        return false;
    }
    const std::string maxForwards = GetSIPHeader(Info.Msg, "Max-Forwards: ", true, false);
    if (!maxForwards.empty() && StrToNum(maxForwards) == 0) {
        SendSIPResponse(kSIPTooManyHops, "", true, false);
        return false;
    }
    if (!GetSIPHeader(Info.Msg, "Proxy-Require: ", true, false).empty()) {
        SendSIPResponse(kSIPBadExtension, "", true, false);
        return false;
    }
    return true;
}

void TSIPServer::ProcessSIPRequest() {
    // The ACK of a final answer the server gave itself (its To tag is
    // ours) ends there.
    if (Info.FirstWord == "ACK" &&
        GetSIPParam(GetSIPHeader(Info.Msg, "To: ", true, false), "tag") == LocalToTag(Info.Msg))
        return;
    if (!ValidateSIPRequest()) return;
    if (!PreprocessRoute()) return;
    if (!ApplySIPRules()) return;
    if (MailServer().C_System_Services_SIP_ENUM && !ApplyENUM()) return;
    if (!RouteToGateways()) return;
    if (!LocateTargets()) return;
    if (!CheckLocalCaller()) return;
    if (!CheckRelay()) return;
    if (!CheckAnonymousAccess()) return;
    if (!CheckCallLimit()) return;
    ForwardRequest();
}

void TSIPServer::AnswerLocalRequest() {
    const std::string& method = Info.FirstWord;
    if (method == "REGISTER") {
        ProcessRegister();
    } else if (method == "OPTIONS") {
        SendSIPResponse(kSIPOK, kSIPAllowHeader, false, false);
    } else if (method == "NOTIFY") {
        // The progress of a dialer call's transfer goes to the dialer
        // (phones commonly add ";version=2.0" to the media type).
        const std::string type = GetSIPHeader(Info.Msg, "Content-Type: ", true, false);
        if (SameText(Trim(type.substr(0, type.find(';'))), "message/sipfrag") &&
            SIPReferCalls().HandleNotify(*this))
            return;
        SendSIPResponse(kSIPOK, "", true, false);
    } else if (method == "PUBLISH" || method == "BYE") {
        SendSIPResponse(kSIPOK, "", true, false);
    } else if (method == "SUBSCRIBE") {
        SendSIPResponse(kSIPBadEvent, "", true, false);
    } else {
        SendSIPResponse(kSIPBadRequest, "", true, false);
    }
}

}  // namespace corvane
