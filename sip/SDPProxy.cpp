#include "sip/SDPProxy.h"

#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "net/socket/SocketUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "sip/RTPRelay.h"
#include "sip/SIPCalls.h"
#include "sip/SIPHosts.h"
#include "sip/SIPMessage.h"
#include "sip/SIPServer.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// The blank-separated words of Text.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t i = 0;; ++i) {
        const std::string_view w = WordAt(text, i);
        if (w.empty()) break;
        words.push_back(w);
    }
    return words;
}

std::string JoinFrom(const std::vector<std::string_view>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        out += ' ';
        out += words[i];
    }
    return out;
}

// The SDP split into lines (their ends kept apart).
struct TSDPLine {
    std::string Text;
    std::string End;
};

std::vector<TSDPLine> SplitLines(std::string_view sdp) {
    std::vector<TSDPLine> lines;
    std::size_t at = 0;
    while (at < sdp.size()) {
        std::size_t lf = sdp.find('\n', at);
        const std::size_t next = lf == std::string_view::npos ? sdp.size() : lf + 1;
        std::string_view line = sdp.substr(at, next - at);
        std::size_t endLength = 0;
        if (line.ends_with('\n')) endLength = line.ends_with("\r\n") ? 2 : 1;
        TSDPLine l;
        l.End = std::string(line.substr(line.size() - endLength));
        line.remove_suffix(endLength);
        l.Text = std::string(line);
        lines.push_back(std::move(l));
        at = next;
    }
    return lines;
}

// The start line of Msg is a response's: its status code, else 0.
std::int32_t ResponseCode(std::string_view msg) {
    const std::string_view first = msg.substr(0, msg.find("\r\n"));
    if (WordAt(first, 0).find('/') == std::string_view::npos) return 0;
    std::int32_t code = 0;
    return TryStrToNum(WordAt(first, 1), code) ? code : -1;
}

// Whether the response Msg answers the INVITE that opened the call
// CallID. A failed re-INVITE or a refused request inside a running call
// leaves its media alone; a call no longer listed counts as opened by it.
bool AnswersFirstInvite(std::string_view msg, const std::string& callID) {
    const std::string cseq = GetSIPHeader(msg, "CSeq: ", true, false);
    if (WordAt(cseq, 1) != "INVITE") return false;
    std::int32_t number = 0;
    if (!TryStrToNum(WordAt(cseq, 0), number)) return true;
    TGlobalLockGuard lock(tlStandard);
    const TSIPCall* call = SIPCallList().FindCall(Trim(callID));
    return call == nullptr || call->InviteCSeq == 0 || call->InviteCSeq == number;
}

void ReleaseOnEnd(std::string_view msg, const TSDPRelay& relay) {
    const std::string callID = GetSIPHeader(msg, "Call-ID: ", true, false);
    if (callID.empty()) return;
    const std::int32_t code = ResponseCode(msg);
    bool release = false;
    if (code != 0) {
        release = code >= 400 && code <= 599 && AnswersFirstInvite(msg, callID);
    } else {
        const std::string_view method = WordAt(msg.substr(0, msg.find("\r\n")), 0);
        release = (method == "BYE" || method == "CANCEL") &&
                  Trim(GetSIPHeader(msg, kSIPCallStatusHeader, true, false)) != kSIPCancelMultiCall;
    }
    if (release && relay.Release) relay.Release(callID);
}

// Drops the body of Msg from BodyStart on (and its type); the length
// becomes 0.
void StripBody(std::string& msg, std::size_t bodyStart) {
    msg.resize(bodyStart);
    RemoveSIPHeader(msg, "Content-Type: ", false, false);
    SetSIPHeader(msg, "Content-Length: ", "0", false, false);
}

bool RewriteSDP(TSIPServer& server, std::string& msg, std::size_t bodyStart, std::string_view sdp,
                std::string_view destHost, const TSDPRelay& relay) {
    std::vector<TSDPLine> lines = SplitLines(sdp);
    std::string offered;
    for (const TSDPLine& l : lines)
        if (l.Text.starts_with("c=")) {
            offered = std::string(WordAt(TrimView(std::string_view(l.Text).substr(2)), 2));
            break;
        }
    bool relayed = false;
    const std::string advertised =
        GetSIPLocalHost(&server.Info, destHost, siphtSDP, offered, &relayed, false);
    if (!relayed || advertised.empty()) return false;
    const bool media = MailServer().C_System_Services_SIP_RTPProxy != rtpNone;
    const std::string callID = GetSIPHeader(msg, "Call-ID: ", true, false);
    const std::string contact = GetSIPHeader(msg, "Contact: ", true, true);
    int mediaIndex = 0;
    for (TSDPLine& l : lines) {
        if (l.Text.starts_with("c=")) {
            const auto w = Words(TrimView(std::string_view(l.Text).substr(2)));
            if (w.size() < 3) continue;
            l.Text = "c=" + std::string(w[0]) + " " + std::string(w[1]) + " " + advertised +
                     JoinFrom(w, 3);
        } else if (media && l.Text.starts_with("m=")) {
            const int index = mediaIndex++;
            if (callID.empty() || contact.empty() || !relay.Allocate) continue;
            const auto w = Words(TrimView(std::string_view(l.Text).substr(2)));
            if (w.size() < 2) continue;
            std::int32_t port = 0;
            if (!TryStrToNum(w[1].substr(0, w[1].find('/')), port, true) || port < 0 ||
                port > 65535)
                continue;
            std::uint16_t local = 0;
            if (!relay.Allocate(callID, contact, index, offered, static_cast<std::uint16_t>(port),
                                advertised, local))
                continue;
            l.Text = "m=" + std::string(w[0]) + " " + std::to_string(local) + JoinFrom(w, 2);
        }
    }
    std::string rewritten;
    for (const TSDPLine& l : lines) rewritten += l.Text + l.End;
    msg.resize(bodyStart);
    msg += rewritten;
    SetSIPHeader(msg, "Content-Length: ", std::to_string(rewritten.size()), false, false);
    return true;
}

}  // namespace

std::string ExtractSDPBody(std::string_view msg, std::size_t& bodyStart) {
    bodyStart = 0;
    if (LowerCase(Trim(GetSIPHeader(msg, "Content-Type: ", true, false))) != "application/sdp")
        return "";
    const std::size_t at = SIPBodyOffset(msg);
    if (at >= msg.size()) return "";
    bodyStart = at;
    return std::string(msg.substr(at));
}

bool ProcessSDPMessage(TSIPServer& server, std::string& msg, std::string_view dest,
                       const TSDPRelay& relay) {
    const TMailServer& s = MailServer();
    if (s.C_System_Services_SIP_RTPProxy != rtpNone) ReleaseOnEnd(msg, relay);
    const std::int32_t code = ResponseCode(msg);
    if (code != 0) {
        // An answer the server built itself to a request: an error
        // answer leaves without the request's body, and no answer of the
        // server's own takes relay entries.
        if (!server.Info.IsResponse) {
            std::size_t bodyStart = 0;
            if (code >= 300 && !ExtractSDPBody(msg, bodyStart).empty()) StripBody(msg, bodyStart);
            return false;
        }
        if (!((code >= 200 && code <= 299) || code == 183)) return false;
    }
    std::uint16_t port = 0;
    std::string host;
    SplitHostPort(dest, &port, host);
    if (port == 0) port = static_cast<std::uint16_t>(s.C_System_Services_SIP_Port);
    if (IsLocalDomain(host, true) &&
        (port == s.C_System_Services_SIP_Port ||
         static_cast<std::int32_t>(port) == s.C_System_Services_SIP_SSLPort))
        return false;
    std::size_t bodyStart = 0;
    const std::string sdp = ExtractSDPBody(msg, bodyStart);
    if (sdp.empty()) return false;
    return RewriteSDP(server, msg, bodyStart, sdp, host, relay);
}

bool ProcessSDPMessage(TSIPServer& server, std::string& msg, std::string_view dest) {
    static const TSDPRelay relay{&AllocateRTPRelay, &DeleteRTPRelay};
    return ProcessSDPMessage(server, msg, dest, relay);
}

}  // namespace corvane
