// The processing of one received SIP message: parse it into its record,
// count and log it, show it to the call tracker, then either relay a
// response back along its Via headers or run a request through the
// request pipeline; and the responses the server builds itself (the
// request's own text with a new status line).
//
// The request pipeline, in order: Via stamping, the request-line,
// Max-Forwards and Proxy-Require checks, route preprocessing, SIP rules,
// ENUM, gateway routing, target location (requests for the server's own
// domain are answered here), the anonymous-access check, the call limit
// and forwarding. The steps whose objects do not exist yet let every
// request pass. Target location answers requests for the server's own
// domain (a user of it is not found: nobody registers yet) and takes the
// request-URI as the target of any other; forwarding does not exist yet
// and answers "480 Temporarily Unavailable".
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
inline constexpr std::string_view kSIPUnsupportedURIScheme = "416 Unsupported URI Scheme";
inline constexpr std::string_view kSIPBadExtension = "420 Bad Extension";
inline constexpr std::string_view kSIPTemporarilyUnavailable = "480 Temporarily Unavailable";
inline constexpr std::string_view kSIPTooManyHops = "483 Too Many Hops";
inline constexpr std::string_view kSIPBusyHere = "486 Busy Here";
inline constexpr std::string_view kSIPBadEvent = "489 Bad Event";
inline constexpr std::string_view kSIPMessageTooLarge = "513 Message Too Large";
// The Allow header of the OPTIONS answer.
inline constexpr std::string_view kSIPAllowHeader =
    "Allow: REGISTER, INVITE, ACK, CANCEL, OPTIONS, SUBSCRIBE, NOTIFY, PUBLISH, REFER, MESSAGE, "
    "BYE";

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
    // The response SendSIPResponse would send, without sending it.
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
    // Whether the top Via of a response names this proxy: sent-by one of
    // its hosts and SIP ports, a branch of the RFC 3261 form.
    bool IsOwnTopVia() const;

    TSIPInfo Info;

  private:
    // The pipeline steps that the later parts of the proxy fill; true
    // lets the request go on.
    bool PreprocessRoute();
    bool ApplySIPRules();
    bool ApplyENUM();
    bool RouteToGateways();
    bool LocateTargets();
    bool CheckAnonymousAccess();
    bool CheckCallLimit();
    void ForwardRequest();
    void HandleOwnResponse();
    void RunResponseHooks();
    // The call tracker's view of a message; true lets it pass.
    bool TrackSIPMessage(std::string_view msg);
};

// Whether Host is one of the server's SIP domains or the proxy itself.
bool IsOwnSIPDomain(std::string_view host);

}  // namespace corvane
