/*
 * Takes one SIP message at a time, checks it, and then answers it, relays it or drops it.
 * ProcessSIPMessage is the entry for received text: it fills Info from the start line, refuses
 * malformed messages, shows the rest to the call tracker and branches into the response or the
 * request path. The steps share Info and edit Info.Msg in place, so each one sees the message as
 * the steps before it left it. A request runs through a chain of steps, and the first that returns
 * false ends it. Answers are built from the headers of Info.Msg, which is why the top Via is
 * stamped with the real source before a request is refused or forwarded.
 */
#include "sip/SIPServer.h"

#include <algorithm>
#include <iterator>
#include <vector>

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

// RFC 3261 branches begin with this text. IsOwnTopVia takes a Via whose branch lacks it as not
// written by this proxy.
constexpr std::string_view kBranchCookie = "z9hG4bK";

// The start line of Msg without its line end.
std::string_view StartLine(std::string_view msg) {
    // Without a line feed, find gives npos and substr takes the whole text. The trim drops the
    // carriage return.
    return TrimView(msg.substr(0, msg.find('\n')));
}

// Removes every ";Name" parameter (with or without a value, name without
// regard to case) from a Via value.
void RemoveViaParam(std::string& via, std::string_view name) {
    // The semicolon is part of the key, so only a parameter can match, not the same word inside a
    // host name.
    const std::string key = ";" + std::string(name);
    std::size_t at = 0;
    while (at < via.size()) {
        const std::size_t semi = via.find(';', at);
        if (semi == std::string::npos) break;
        const std::string_view rest = std::string_view(via).substr(semi);
        const std::size_t after = semi + key.size();
        // The name must end where the key ends: removing "rport" leaves a parameter such as
        // ";rportx=1" alone.
        if (StartsText(rest, key) &&
            (after == via.size() || via[after] == '=' || via[after] == ';' || via[after] == ' ')) {
            const std::size_t next = via.find(';', after);
            via.erase(semi, next == std::string::npos ? std::string::npos : next - semi);
            // The next parameter has moved up to this position, so the search resumes here and not
            // one further on. In ";rport;received=h" the erase leaves ";received=h" starting at
            // the same index, and a repeated parameter right behind the first is found too.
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
        // The last line may come without a line feed; it then runs to the end of the text.
        if (end == std::string_view::npos) end = headers.size();
        const std::string line = Trim(headers.substr(start, end - start));
        start = end + 1;
        // Blank lines are left out, because an empty line inside the message would end its header
        // block early.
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
    // A retransmission repeats all three values, and so does the ACK of a non-2xx answer, which
    // carries the branch of its INVITE. ProcessSIPRequest relies on this to recognise such an ACK
    // without storing any tag. A change to the seed must therefore keep to values that are equal
    // in both messages.
    const std::string seed = GetSIPHeader(request, "Call-ID: ", true, false) + "|" +
                             GetSIPParam(GetSIPHeader(request, "From: ", true, false), "tag") +
                             "|" + GetSIPBranch(request);
    return GetMD5Digest(seed, true).substr(0, 16);
}

// How many addresses a From or To value holds: commas outside quotes and
// angle brackets part them.
std::size_t AddressCount(std::string_view value) {
    // A value with text holds one address plus one for each parting comma. In "Doe, Ann"
    // <sip:a@h>, <sip:b@h> the first comma is quoted and the second is not, which gives 2.
    std::size_t count = TrimView(value).empty() ? 0 : 1;
    bool quoted = false;
    bool angled = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char ch = value[i];
        if (quoted) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // quoted text.
            if (ch == '\\')
                ++i;
            else if (ch == '"')
                quoted = false;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == '<') {
            angled = true;
        } else if (ch == '>') {
            angled = false;
        } else if (ch == ',' && !angled) {
            ++count;
        }
    }
    return count;
}

// Signs, blanks and an empty text do not pass. Callers also bound the length before they convert,
// so std::stoll and its relatives can neither throw nor overflow.
bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether Text holds a control character other than a tab (line ends
// included, as they end the text they are checked in).
bool HasControl(std::string_view text) {
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20. The
        // cast lets UTF-8 text pass.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    }
    return false;
}

// The headers a message must have once (or, the last two, may have once),
// in the order their faults are told.
constexpr std::string_view kCheckedHeaders[] = {"Via",  "From",           "To",          "Call-ID",
                                                "CSeq", "Content-Length", "Max-Forwards"};
// SIPMessageFault uses fixed positions in the array: 0 is Via, 1 to 4 must occur exactly once, 5
// is Content-Length and 6 is Max-Forwards. A new or moved entry needs those indexes changed with
// it.
constexpr std::size_t kChecked = std::size(kCheckedHeaders);

// The fault of the single header Name ("From") whose lines are Fields:
// missing, or more than one line or address.
std::string SingleHeaderFault(std::string_view msg, std::string_view name,
                              const std::vector<const TSIPHeaderField*>& fields, bool addresses) {
    const std::string n(name);
    if (fields.empty()) return "400 Missing " + n;
    if (fields.size() > 1) return "400 Multiple " + n + " Headers";
    const std::string value = SIPHeaderFieldValue(msg, *fields.front());
    // A header that is there but has no value is told as missing, the same as one that is absent.
    if (value.empty()) return "400 Missing " + n;
    if (addresses && AddressCount(value) > 1) return "400 Multiple " + n + " Headers";
    return "";
}

// The status of a response or the start of a request, without the line
// end.
std::string_view FirstLine(std::string_view msg) {
    std::string_view line = msg.substr(0, msg.find('\n'));
    // Only the carriage return of the line end is removed. A second one before it stays in the
    // line, where HasControl finds it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

// Returns -1 when the header is absent, repeated, not a plain number or longer than nine digits,
// so that 0 can stand for a body that is declared empty.
std::int64_t SIPContentLength(std::string_view msg) {
    const std::vector<TSIPHeaderField> fields = SIPHeaderFields(msg, "Content-Length");
    if (fields.size() != 1) return -1;
    const std::string value = SIPHeaderFieldValue(msg, fields.front());
    if (!IsDigits(value) || value.size() > 9) return -1;
    return std::stoll(value);
}

// Returns an empty string for a well-formed message, otherwise the first fault found as a complete
// status such as "400 Missing Via", ready to be sent as an answer. With datagram set, the declared
// length is also held against the bytes present.
std::string SIPMessageFault(std::string_view msg, bool isResponse, bool datagram) {
    const std::string_view line = FirstLine(msg);
    if (HasControl(line)) return isResponse ? "400 Bad Status Line" : "400 Bad Request Line";
    // In a text without a line feed, npos + 1 wraps round to 0, so the scan starts at the
    // beginning.
    const std::size_t blockStart = std::min(msg.size(), msg.find('\n') + 1);
    const std::size_t blockEnd = SIPHeaderBlockLength(msg);
    for (std::size_t at = blockStart; at < blockEnd;) {
        std::size_t lf = msg.find('\n', at);
        // The last header line may lack a line feed or meet the end of the block; it is cut there
        // so that the body is not read as a header.
        if (lf == std::string_view::npos || lf > blockEnd) lf = blockEnd;
        std::string_view header = msg.substr(at, lf - at);
        if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
        if (HasControl(header)) return "400 Bad Header Line";
        at = lf + 1;
    }
    // One reading of the header block serves every check.
    const std::vector<TSIPHeaderField> all = SIPHeaderFields(msg);
    // Each list holds pointers into the vector above, so that vector must stay unchanged until the
    // function returns.
    std::vector<const TSIPHeaderField*> fields[kChecked];
    for (const TSIPHeaderField& field : all)
        for (std::size_t i = 0; i < kChecked; ++i)
            if (SameSIPHeaderName(field.Name, kCheckedHeaders[i])) fields[i].push_back(&field);
    // Each hop adds a Via of its own, so any number above zero is in order.
    if (fields[0].empty()) return "400 Missing Via";
    // Only From and To, at indexes 1 and 2, have their addresses counted.
    for (std::size_t i = 1; i <= 4; ++i)
        if (std::string fault = SingleHeaderFault(msg, kCheckedHeaders[i], fields[i], i <= 2);
            !fault.empty())
            return fault;
    const std::string callID = SIPHeaderFieldValue(msg, *fields[3].front());
    // A Call-ID is a single word, so a value such as "a1, b2" is taken for two.
    if (callID.find_first_of(" \t,") != std::string::npos) return "400 Multiple Call-ID Values";
    const std::string cseq = SIPHeaderFieldValue(msg, *fields[4].front());
    const std::string_view number = WordAt(cseq, 0);
    const std::string_view method = WordAt(cseq, 1);
    // The tests run from left to right: std::stoll gets at most ten digits, which 64 bits hold,
    // and only then is the limit of 2147483647 applied. "4000000000 INVITE" passes the length test
    // and fails on the value, and "1 INVITE x" fails on its third word.
    if (!IsDigits(number) || number.size() > 10 || std::stoll(std::string(number)) > 0x7fffffff ||
        method.empty() || !WordAt(cseq, 2).empty())
        return "400 Bad CSeq";
    // The comparison regards case. A response has no method in its first line, so there is nothing
    // to compare.
    if (!isResponse && method != WordAt(line, 0)) return "400 CSeq Method Does Not Match";
    const std::vector<const TSIPHeaderField*>& lengths = fields[5];
    if (lengths.size() > 1) return "400 Multiple Content-Length Headers";
    if (lengths.size() == 1) {
        const std::string value = SIPHeaderFieldValue(msg, *lengths.front());
        if (!IsDigits(value) || value.size() > 9) return "400 Bad Content-Length";
        // A datagram is complete when it arrives: 100 declared with 40 bytes after the headers is
        // refused. Fewer declared than present is no fault here, as RefuseMalformed cuts off the
        // surplus.
        if (datagram && std::stoull(value) > msg.size() - SIPBodyOffset(msg))
            return "400 Content-Length Larger Than Body";
    }
    if (!isResponse) {
        const std::vector<const TSIPHeaderField*>& hops = fields[6];
        if (hops.size() > 1) return "400 Bad Max-Forwards";
        if (hops.size() == 1) {
            const std::string value = SIPHeaderFieldValue(msg, *hops.front());
            if (!IsDigits(value) || value.size() > 3 || std::stoi(value) > 255)
                return "400 Bad Max-Forwards";
        }
    }
    return "";
}

bool IsOwnSIPDomain(std::string_view host) {
    if (host.empty()) return false;
    return IsLocalDomain(host, true) || IsOwnSIPHost(host, 0);
}

// ---------------------------------------------------------------------------
// Parsing and dispatch

void TSIPServer::ParseSIPInfo(std::string_view text, TCustomWinSocket* socket) {
    // Info starts afresh, so nothing of the previous message is left in it. With a null socket the
    // peer's address, port and transport keep their defaults, and a caller that needs them sets
    // them afterwards.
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
    // A response begins with a version such as "SIP/2.0", whose slash no method name contains.
    Info.IsResponse = first.find('/') != std::string_view::npos;
    if (Info.IsResponse) {
        Info.StatusCode = StrToNum(second);
        // The request fields below stay at their defaults for a response.
        return;
    }
    Info.RequestURI.assign(second);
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
    // Without a statistics provider the pointer is null and nothing is counted.
    if (TStatistics* stats = SIPServiceSeams().Statistics.CallOr(nullptr)) {
        AddServerIn(*stats, static_cast<std::int64_t>(text.size()));
        AddStatisticsCounter(stats->MessageOut, 1);
    }
    ParseSIPInfo(text, socket);
    if (SIPDebugLogging())
        LogSIPTraffic("<<< Received from %s %s %s",
                      Info.RemoteAddress + ":" + std::to_string(Info.RemotePort), Info.Transport,
                      text);
    // Nothing acts on a malformed message, not even the call tracker.
    if (RefuseMalformed()) return;
    // Asked before TrackSIPMessage gets the request, so the result tells about the call as it
    // stood without this message.
    if (!Info.IsResponse) inTrackedCall_ = IsInTrackedCall();
    // Any response of the next hop ends the wait for one (Timer B).
    if (Info.IsResponse && IsOwnTopVia())
        SIPCallList().NoteResponse(Trim(GetSIPHeader(Info.Msg, "Call-ID: ", true, false)),
                                   Info.Msg);
    // A false from the tracker ends the message here; it is then neither relayed nor answered by
    // the code below.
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
    // The port may be left out of a Via: 5061 is then assumed for TLS and 5060 otherwise.
    // Parameters are cut off first, so "sip.d.test;branch=x" is parsed as "sip.d.test".
    ParseHostPort(sentBy.substr(0, sentBy.find(';')), tls ? 5061 : 5060, address, port, host);
    const TMailServer& s = MailServer();
    if (port != s.C_System_Services_SIP_Port &&
        static_cast<std::int32_t>(port) != s.C_System_Services_SIP_SSLPort)
        return false;
    const std::string name = host.empty() ? address : host;
    if (name.empty()) return false;
    // The address the message arrived on counts as the proxy's own. Without a socket only
    // IsLocalSIPHost decides.
    if (Info.Socket != nullptr && name == Info.Socket->GetLocalAddress()) return true;
    return IsLocalSIPHost(name);
}

void TSIPServer::ProcessSIPResponse() {
    // A response whose top Via is not this proxy's was not sent through
    // it: relaying it would make the proxy a reflector.
    if (!IsOwnTopVia()) return;
    // The proxy's own Via has to go before the next one can be read. If none is left, no earlier
    // hop waits for the response, so the server handles it itself.
    RemoveSIPHeader(Info.Msg, "Via: ", true, true);
    if (GetSIPHeader(Info.Msg, "Via: ", true, true).empty()) {
        HandleOwnResponse();
        return;
    }
    RunResponseHooks();
    SendSIPMessage(*this, Info.Msg, "", "", false);
}

void TSIPServer::RunResponseHooks() {
    // The gateway hook is called before the status is looked at, so it also sees the 401 and 407
    // responses that leave on the next line.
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

// Returns true when the message is finished with, whether it was answered or dropped.
bool TSIPServer::RefuseMalformed() {
    const bool datagram = Info.Transport == "UDP";
    const std::string fault = SIPMessageFault(Info.Msg, Info.IsResponse, datagram);
    if (fault.empty()) {
        // A datagram's bytes beyond its Content-Length are no part of it.
        const std::int64_t length = SIPContentLength(Info.Msg);
        const std::size_t body = SIPBodyOffset(Info.Msg);
        // With headers of 300 bytes and a length of 10, a datagram of 320 bytes is cut to 310.
        // Without a usable Content-Length, which is -1, nothing is cut.
        if (datagram && length >= 0 && body + static_cast<std::size_t>(length) < Info.Msg.size())
            Info.Msg.resize(body + static_cast<std::size_t>(length));
        return false;
    }
    // A malformed response is dropped in silence, because SIP does not answer responses.
    if (Info.IsResponse) return true;
    if (SIPHeaderCount(Info.Msg, "Via") == 0) {
        // Nothing tells where an answer goes but the source itself.
        if (Info.FirstWord != "ACK")
            SendSIPMessage(*this, BuildSIPResponse(fault, "", true, true),
                           Info.RemoteAddress + ":" + std::to_string(Info.RemotePort),
                           Info.Transport, true);
        return true;
    }
    // ValidateSIPRequest, which otherwise stamps the Via, has not run yet at this point.
    StampTopVia();
    SendSIPResponse(fault, "", true, true);
    return true;
}

std::string TSIPServer::BuildSIPResponse(std::string_view status, std::string_view headers,
                                         bool headersAtTop, bool stripBody) const {
    const std::string& msg = Info.Msg;
    // A 2xx answer to REGISTER lists the bindings, so only there are the Contact lines copied.
    const bool bindings = Info.FirstWord == "REGISTER" && StrToNum(WordAt(status, 0)) / 100 == 2;
    std::string response = "SIP/2.0 " + Trim(status) + "\r\n";
    const std::size_t body = SIPBodyOffset(msg);
    const bool keepBody = !stripBody && body < msg.size();
    for (const TSIPHeaderField& field : SIPHeaderFields(msg)) {
        const std::string_view name = field.Name;
        const bool copied = SameSIPHeaderName(name, "Via") || SameSIPHeaderName(name, "From") ||
                            SameSIPHeaderName(name, "To") || SameSIPHeaderName(name, "Call-ID") ||
                            SameSIPHeaderName(name, "CSeq") ||
                            SameSIPHeaderName(name, "Timestamp") ||
                            (bindings && SameSIPHeaderName(name, "Contact")) ||
                            (keepBody && SameSIPHeaderName(name, "Content-Type"));
        if (!copied) continue;
        // The field is copied as it stands and in the request's order, which keeps several Via
        // lines in the sequence the way back needs.
        response.append(msg, field.Start, field.End - field.Start);
        if (response.back() != '\n') response += "\r\n";
    }
    // The length of what follows, also of an empty body (a stream peer
    // needs it).
    const std::string_view content =
        keepBody ? std::string_view(msg).substr(body) : std::string_view();
    response += "Content-Length: " + std::to_string(content.size()) + "\r\n";
    // The extra lines go in before the blank line that closes the header block is appended.
    if (!headers.empty()) InsertHeaderLines(response, headers, headersAtTop);
    response += "\r\n";
    response.append(content);
    // A final answer of the server itself carries a To tag of its own.
    if (StrToNum(WordAt(status, 0)) >= 200) {
        // A To that already has a tag belongs to an existing dialog and is kept. A new tag is
        // worked out from the request, so that its ACK can be matched later.
        const std::string to = GetSIPHeader(response, "To: ", true, false);
        if (!to.empty() && GetSIPParam(to, "tag").empty())
            SetSIPHeader(response, "To: ", to + ";tag=" + LocalToTag(Info.Msg), true, false);
    }
    return response;
}

void TSIPServer::AnswerTimedOutInvite(std::string_view request) {
    // The request comes as stored text with no socket, so the answer has only the headers of that
    // text to go by.
    ParseSIPInfo(request, nullptr);
    // The INVITE went on: its caller was judged then.
    callerAccepted_ = true;
    SendSIPResponse(kSIPRequestTimeout, "", true, true);
}

void TSIPServer::SendSIPResponse(std::string_view status, std::string_view headers,
                                 bool headersAtTop, bool stripBody) {
    // The answer is built first, but the call is marked before the tracker is shown that answer.
    std::string response = BuildSIPResponse(status, headers, headersAtTop, stripBody);
    // A call refused before its caller was verified is no call of the
    // accounts it names.
    if (Info.FirstWord == "INVITE" && StrToNum(WordAt(status, 0)) >= 300 && !CallerVerified())
        SIPCallList().MarkUnverified(Trim(GetSIPHeader(Info.Msg, "Call-ID: ", true, false)));
    // The tracker is called first and so sees the answer even for an ACK. The ACK itself gets
    // nothing sent back, as SIP has no response to it.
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
    // Comes first because the refusals below are sent with this Via.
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
    // Only 0 to 255 is a Max-Forwards (a malformed one was refused with
    // 400 before); 0 ends a loop.
    const std::vector<TSIPHeaderField> hops = SIPHeaderFields(Info.Msg, "Max-Forwards: ");
    if (!hops.empty()) {
        const std::string value = SIPHeaderFieldValue(Info.Msg, hops.front());
        // The order of the tests matters: std::stoi is reached only with one to three digits, so
        // it cannot throw.
        if (hops.size() > 1 || value.empty() ||
            value.find_first_not_of("0123456789") != std::string::npos || value.size() > 3 ||
            std::stoi(value) > 255) {
            SendSIPResponse("400 Bad Max-Forwards", "", true, true);
            return false;
        }
        if (std::stoi(value) == 0) {
            SendSIPResponse(kSIPTooManyHops, "", true, false);
            return false;
        }
    }
    // No extension is supported here, so a Proxy-Require with any value is refused.
    if (!GetSIPHeader(Info.Msg, "Proxy-Require: ", true, false).empty()) {
        SendSIPResponse(kSIPBadExtension, "", true, false);
        return false;
    }
    return true;
}

// The order of the steps matters. Rules, ENUM, gateways and the location lookup come first, so the
// caller, relay and anonymous checks work on the request as those steps left it. Nothing is
// forwarded until they have all returned true.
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
    // Set after the access checks and before the call limit, so a call turned away by the limit
    // already has an accepted caller.
    callerAccepted_ = true;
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
        // Parameters are cut off before the comparison, so "message/sipfrag;version=2.0" matches.
        // If HandleNotify returns false, the NOTIFY gets the plain OK below.
        if (SameText(Trim(type.substr(0, type.find(';'))), "message/sipfrag") &&
            SIPReferCalls().HandleNotify(*this))
            return;
        SendSIPResponse(kSIPOK, "", true, false);
    } else if (method == "PUBLISH" || method == "BYE") {
        // These are only acknowledged; nothing is stored or ended at this point.
        SendSIPResponse(kSIPOK, "", true, false);
    } else if (method == "SUBSCRIBE") {
        SendSIPResponse(kSIPBadEvent, "", true, false);
    } else {
        // Any other method, INVITE and MESSAGE included, ends here as a bad request. An ACK gets
        // no answer even so, since SendSIPResponse holds it back.
        SendSIPResponse(kSIPBadRequest, "", true, false);
    }
}

}  // namespace corvane
