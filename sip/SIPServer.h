// The processing of one received SIP message: parse it into its record,
// count and log it, show it to the call tracker, then either relay a
// response back along its Via headers or run a request through the
// request pipeline; and the responses the server builds itself (the
// request's own text with a new status line).
//
// The request pipeline, in order: Via stamping, the request-line,
// Max-Forwards and Proxy-Require checks, route preprocessing, SIP rules,
// ENUM, gateway routing, target location (requests for the server's own
// domain are answered here, a registered user is reached at the device
// that registered), the caller check (a caller claiming a local address
// must call from one of its registered devices or answer a proxy
// challenge), the relay check (another domain's caller reaches another
// domain only from the local network), the anonymous-access check, the
// call limit and the forwarding to each target (sip/SIPProxy.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sip/SIPMessage.h"

namespace corvane {

// The statuses the server answers with.
inline constexpr std::string_view kSIPTrying = "100 Trying";
inline constexpr std::string_view kSIPOK = "200 OK";
inline constexpr std::string_view kSIPBadRequest = "400 Bad Request";
inline constexpr std::string_view kSIPUnauthorized = "401 Unauthorized";
inline constexpr std::string_view kSIPForbidden = "403 Forbidden";
inline constexpr std::string_view kSIPNotFound = "404 Not Found";
inline constexpr std::string_view kSIPProxyAuthRequired = "407 Proxy Authentication Required";
inline constexpr std::string_view kSIPUnsupportedURIScheme = "416 Unsupported URI Scheme";
inline constexpr std::string_view kSIPBadExtension = "420 Bad Extension";
inline constexpr std::string_view kSIPTemporarilyUnavailable = "480 Temporarily Unavailable";
inline constexpr std::string_view kSIPTooManyHops = "483 Too Many Hops";
inline constexpr std::string_view kSIPBusyHere = "486 Busy Here";
inline constexpr std::string_view kSIPBadEvent = "489 Bad Event";
inline constexpr std::string_view kSIPRequestTimeout = "408 Request Timeout";
inline constexpr std::string_view kSIPMessageTooLarge = "513 Message Too Large";
inline constexpr std::string_view kSIPServiceUnavailable = "503 Service Unavailable";
// The Max-Forwards a forwarded request gets when it has none.
inline constexpr std::int32_t kSIPDefaultMaxForwards = 20;
// The Allow header of the OPTIONS answer.
inline constexpr std::string_view kSIPAllowHeader =
    "Allow: REGISTER, INVITE, ACK, CANCEL, OPTIONS, SUBSCRIBE, NOTIFY, PUBLISH, REFER, MESSAGE, "
    "BYE";

// The fault of a message that no step may act on, as the status of the
// answer to it ("400 Missing Call-ID"); '' for a well-formed message. A
// request must have one From, To, Call-ID and CSeq (whose method is the
// request's), a Via, at most one Content-Length (a number of at most the
// body's length when the message came in one datagram) and a Max-Forwards
// of 0 to 255 when it has one; no control character may stand in its
// start line or header block. A response is judged by the same rules
// except for the method and Max-Forwards.
std::string SIPMessageFault(std::string_view msg, bool isResponse, bool datagram);
// The Content-Length of Msg when it has exactly one that is a number; -1
// otherwise.
std::int64_t SIPContentLength(std::string_view msg);

// The processing context of one message.
class TSIPServer {
  public:
    TSIPServer() = default;
    TSIPServer(const TSIPServer&) = delete;
    TSIPServer& operator=(const TSIPServer&) = delete;

    // Counts, parses, logs and dispatches Text that came on Socket.
    void ProcessSIPMessage(std::string_view text, TCustomWinSocket* socket);
    // Clears the record and fills it from Text and Socket.
    void ParseSIPInfo(std::string_view text, TCustomWinSocket* socket);
    // Builds the response Status from the current message and sends it
    // back along the top Via (never for an ACK). Headers (when not empty)
    // are inserted at the top or at the end of the header block; StripBody
    // drops the body with its Content-Length and Content-Type.
    void SendSIPResponse(std::string_view status, std::string_view headers, bool headersAtTop,
                         bool stripBody);
    // Answers the forwarded INVITE Request, for which no response came
    // within Timer B, with "408 Request Timeout" (the call ends).
    void AnswerTimedOutInvite(std::string_view request);
    // The response SendSIPResponse would send, without sending it: the
    // status line, the request's Via, From, To (with a tag of the
    // server's own on a final answer), Call-ID, CSeq and Timestamp lines,
    // a REGISTER's Contact lines (its bindings), Headers, and unless
    // StripBody the body with its Content-Type and Content-Length. Nothing
    // else of the request (its credentials, its routes) is sent back.
    std::string BuildSIPResponse(std::string_view status, std::string_view headers,
                                 bool headersAtTop, bool stripBody) const;

    void ProcessSIPRequest();
    void ProcessSIPResponse();

    // Steps 1 to 4 of the pipeline; false when the request was refused
    // (the answer is sent).
    bool ValidateSIPRequest();
    // Stamps the top Via with the real source: received, rport and
    // transport (client-supplied ones are replaced).
    void StampTopVia();
    // Answers a request for the server's own domain.
    void AnswerLocalRequest();
    // The registrar: challenges the REGISTER, checks the answer against
    // the account of its To address and records the bindings
    // (sip/SIPRegistrar.cpp).
    void ProcessRegister();
    // With anonymous callers refused: whether the caller is registered
    // from this source or listed in the bypass file; false after the
    // "401 Unauthorized" went (sip/SIPRegistrar.cpp).
    bool CheckAnonymousAccess();
    // A request whose From claims an address of the server's domains
    // comes from one of that account's registered devices, from the proxy
    // itself, or carries a valid Proxy-Authorization; otherwise "407 Proxy
    // Authentication Required" went and the result is false
    // (sip/SIPRegistrar.cpp). ACK and CANCEL are not challenged, nor a
    // request inside a tracked call, nor a retransmission of the BYE that
    // ended one.
    bool CheckLocalCaller();
    // Whether the top Via of a response names this proxy: sent-by one of
    // its hosts and SIP ports, a branch of the RFC 3261 form.
    bool IsOwnTopVia() const;

    TSIPInfo Info;

  private:
    // The pipeline steps (sip/SIPProxy.cpp); true lets the request go on.
    bool PreprocessRoute();
    bool ApplySIPRules();
    bool ApplyENUM();
    bool RouteToGateways();
    bool LocateTargets();
    bool CheckRelay();
    bool CheckCallLimit();
    void ForwardRequest();
    // Forwarding one target: Max-Forwards, the route set (true when the
    // next hop is a strict router, now in the request-URI) and the Contact,
    // the next hop's destination and transport, the answer to an empty
    // target.
    void UpdateMaxForwards();
    bool PrepareRouteSet();
    void SelectNextHop(bool strict, std::string& dest, std::string& transport);
    void RejectEmptyTarget();
    void HandleOwnResponse();
    void RunResponseHooks();
    // The call tracker's view of a message; true lets it pass.
    bool TrackSIPMessage(std::string_view msg);

    // Whether the request is inside a call (To tagged, the call tracked
    // before the request was shown to the tracker: its BYE ends it), or
    // repeats the BYE that ended the call a moment ago.
    bool IsInTrackedCall() const;

    // Whether the request passed the caller checks (the caller check and
    // the anonymous-access check); a call refused before that is no call
    // of an account, and only the system call log has it.
    bool CallerVerified() const;
    // Refuses a message that SIPMessageFault finds at fault; true when it
    // was (a request answered with the fault, a response dropped).
    bool RefuseMalformed();

    // Target location found a registered device of a local user.
    bool localTarget_ = false;
    bool inTrackedCall_ = false;
    bool callerAccepted_ = false;
};

// Whether Host is one of the server's SIP domains or the proxy itself.
bool IsOwnSIPDomain(std::string_view host);
// The host of the cluster's primary node while this server is a secondary
// node (requests are relayed there); '' otherwise.
std::string SIPPrimaryNodeHost();
// The proxy's own address as Host (a name or address, perhaps with a
// port) reaches it: the access host for Host's side of the network (with
// Invert the other side's), the other one when that is not set, or the
// address the listener is bound to.
std::string SIPProxyAddress(const TSIPInfo& info, std::string_view host, bool invert);
// Turns the proxy's Record-Route entries of a message routed by its Via
// towards Dest: an entry written for the other side of the proxy becomes
// the one for Dest's side.
void AdjustRecordRouteForResponse(TSIPServer& server, std::string& msg, std::string_view dest);

}  // namespace corvane
