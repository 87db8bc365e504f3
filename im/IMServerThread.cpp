/*
 * Runs one XMPP connection per thread, from accept to disconnect. ClientExecute sets up a
 * TIMConnection, then loops: ReadInput turns socket bytes into pending elements, each is
 * dispatched to a handler, and FlushOutput sends what other threads queued for the session.
 * Negotiation goes through HandleStreamHeader, the TLS, compression and SASL handlers and
 * BindResource; most successful steps restart the stream, and the next header offers what the new
 * state allows. The session's queue and flags are shared under tlStandard, the offline file under
 * tlFile. Once the loop ends, the session is unregistered and its unsent messages are stored.
 */
#include "im/IMServerThread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "core/AccessGate.h"
#include "core/AccessLists.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "core/SessionRegistry.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/auth/Scram.h"
#include "crypto/hash/Hash.h"
#include "im/IMClusterRelay.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMDispatch.h"
#include "im/IMIQ.h"
#include "im/IMPresence.h"
#include "im/IMRouting.h"
#include "im/IMService.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPFramer.h"
#include "im/XMPPTree.h"
#include "net/pipe/StatisticsCounters.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLContexts.h"
#include "net/xml/XMLText.h"
#include "net/xml/XMLUnit.h"
#include "platform/codec/Base64.h"
#include "platform/codec/Zlibex.h"
#include "platform/os/OSLayer.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountRecord.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"
#include "store/SASLExchange.h"

namespace corvane {

namespace {

constexpr std::string_view kStreamsNS = "http://etherx.jabber.org/streams";
constexpr std::string_view kStreamErrorNS = "urn:ietf:params:xml:ns:xmpp-streams";
constexpr std::string_view kStanzasNS = "urn:ietf:params:xml:ns:xmpp-stanzas";
constexpr std::string_view kTLSNS = "urn:ietf:params:xml:ns:xmpp-tls";
constexpr std::string_view kSASLNS = "urn:ietf:params:xml:ns:xmpp-sasl";
constexpr std::string_view kBindNS = "urn:ietf:params:xml:ns:xmpp-bind";
constexpr std::string_view kSessionNS = "urn:ietf:params:xml:ns:xmpp-session";
constexpr std::string_view kCompressFeatureNS = "http://jabber.org/features/compress";
constexpr std::string_view kIQAuthFeatureNS = "http://jabber.org/features/iq-auth";
constexpr std::string_view kIQRegisterFeatureNS = "http://jabber.org/features/iq-register";
constexpr std::string_view kCompressNS = "http://jabber.org/protocol/compress";
constexpr std::size_t kReadBlock = 2048;
constexpr std::uint32_t kSendPiece = 65536;

// Used for values that come from the peer, such as the id and to of a request, before they are
// echoed in an attribute; the encoding keeps them from ending the attribute early.
std::string Quote(std::string_view value) {
    return "'" + XMLEncode(value, xetXML) + "'";
}

}  // namespace

// Works on a copy, so callers can log a stanza and still use the real text. Tags and attributes
// stay readable and only the secret content becomes "***".
std::string MaskXMPPLogText(std::string_view text) {
    std::string out(text);
    // Character data of the SASL elements, the whole stanza being one.
    const std::string name = GetFirstTagName(out);
    // "<auth mechanism='PLAIN'>AGEAYg==</auth>" becomes "<auth mechanism='PLAIN'>***</auth>". The
    // first '>' and the last '<' bound the content; an empty or self-closed element has nothing to
    // mask and is left alone.
    if (name == "auth" || name == "response" || name == "challenge" || name == "success") {
        const std::size_t open = out.find('>');
        const std::size_t close = out.rfind('<');
        if (open != std::string::npos && close != std::string::npos && close > open + 1 &&
            out[open - 1] != '/')
            out.replace(open + 1, close - open - 1, "***");
    }
    // Password and digest elements anywhere inside.
    for (const std::string_view tag : {"password", "digest"}) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t start = out.find("<" + std::string(tag), from);
            if (start == std::string::npos) break;
            const std::size_t open = out.find('>', start);
            if (open == std::string::npos) break;
            // A self-closed element has no content. Without this step the search for a closing tag
            // would run on into a later element.
            if (out[open - 1] == '/') {
                from = open;
                continue;
            }
            const std::size_t close = out.find("</" + std::string(tag), open);
            if (close == std::string::npos) break;
            out.replace(open + 1, close - open - 1, "***");
            // open + 4 is the first character after the three stars, so the search goes on behind
            // the replaced text.
            from = open + 4;
        }
    }
    // The values of a room password field of a room configuration form.
    for (std::size_t from = 0;;) {
        // The field is found by its name anywhere in the text, and the search for a value is
        // confined to the part before that field's closing tag.
        const std::size_t field = out.find("roomsecret", from);
        if (field == std::string::npos) break;
        const std::size_t end = out.find("</field", field);
        if (end == std::string::npos) break;
        std::size_t at = field;
        for (;;) {
            const std::size_t value = out.find("<value", at);
            if (value == std::string::npos || value > end) break;
            const std::size_t open = out.find('>', value);
            const std::size_t close = out.find("</value", open);
            if (open == std::string::npos || close == std::string::npos || close > end ||
                out[open - 1] == '/') {
                // An empty or self-closed value is passed over and the next one in the same field
                // is tried.
                at = value + 1;
                continue;
            }
            out.replace(open + 1, close - open - 1, "***");
            at = open + 4;
            break;
        }
        // Moves past this occurrence of the name, so that a text with several such fields gets to
        // each of them and the loop ends.
        from = field + 1;
    }
    return out;
}

const TXMPPLoginLimits& XMPPLoginLimits() {
    // The environment is read once, on the first call, and the result is kept for the life of the
    // process; later changes to the variables have no effect.
    static const TXMPPLoginLimits limits = [] {
        TXMPPLoginLimits l;
        const auto read = [](const char* name, std::int32_t& value) {
            if (const char* text = std::getenv(name)) {
                const long n = std::strtol(text, nullptr, 10);
                // Values from 1 to 86400 replace the default. Text that does not start with a
                // number reads as 0 and leaves the default, while "30s" reads as 30.
                if (n > 0 && n <= 86400) value = static_cast<std::int32_t>(n);
            }
        };
        read("CORVANE_IM_LOGIN_DEADLINE", l.DeadlineSeconds);
        read("CORVANE_IM_UNAUTHENTICATED_PER_ADDRESS", l.PerAddress);
        return l;
    }();
    return limits;
}

namespace {

// Total is the sum of the counts in ByAddress, and an address with no open slot has no entry. Lock
// guards both, and Acquire and Release change them together.
struct TUnauthenticatedSlots {
    std::mutex Lock;
    std::int32_t Total = 0;
    std::map<std::string, std::int32_t, std::less<>> ByAddress;
};

TUnauthenticatedSlots& UnauthenticatedSlots() {
    static TUnauthenticatedSlots slots;
    return slots;
}

}  // namespace

// On true the caller owes exactly one ReleaseUnauthenticatedSlot with the same address; on false
// it owes nothing.
bool AcquireUnauthenticatedSlot(const std::string& address, std::int32_t maxConnections) {
    TUnauthenticatedSlots& slots = UnauthenticatedSlots();
    // Connections that have not logged in may take half of the maximum, but at least one: 100
    // gives 50, and 1 gives 1. A maximum of 0 or less means no configured limit, and 1 << 30 is
    // then out of practical reach.
    const std::int32_t share = maxConnections > 0 ? std::max(1, maxConnections / 2) : 1 << 30;
    std::lock_guard<std::mutex> guard(slots.Lock);
    // Looking up the address creates an entry with count 0, which a refusal has to remove again
    // below; otherwise the map would grow with each new address turned away.
    std::int32_t& mine = slots.ByAddress[address];
    if (slots.Total >= share || mine >= XMPPLoginLimits().PerAddress) {
        if (mine == 0) slots.ByAddress.erase(address);
        return false;
    }
    ++mine;
    ++slots.Total;
    return true;
}

void ReleaseUnauthenticatedSlot(const std::string& address) {
    TUnauthenticatedSlots& slots = UnauthenticatedSlots();
    std::lock_guard<std::mutex> guard(slots.Lock);
    const auto it = slots.ByAddress.find(address);
    // An address without an entry changes nothing, so Total cannot drift away from the counts.
    if (it == slots.ByAddress.end()) return;
    if (--it->second <= 0) slots.ByAddress.erase(it);
    --slots.Total;
}

// 16 random bytes written as 32 lower-case hex digits, high half first: the byte 0xA7 becomes
// "a7".
std::string NewXMPPStreamID() {
    std::array<std::uint8_t, 16> bytes{};
    SecureRandomFill(bytes.data(), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const std::uint8_t b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

// ---------------------------------------------------------------
// Output

void TIMConnection::Log(std::string_view text) const {
    WriteLog(ThreadNumber, ltIM, Peer, text, 1);
}

// Logs the text masked and uncompressed, then sends it, compressed if that was negotiated. False
// means that it was not sent in full; the session is not closed here, that is left to the caller.
bool TIMConnection::SendText(std::string_view text) {
    Log(">>> " + MaskXMPPLogText(text));
    std::string_view wire = text;
    std::string packed;
    if (Compressed && Compressor) {
        Compressor->Compress(text.data(), static_cast<std::int32_t>(text.size()), false);
        // The flush pushes out what the compressor still holds, so the peer can read this text
        // without waiting for the next one. The output is then cleared so that the next call
        // starts with only its own bytes.
        Compressor->Flush();
        packed.assign(Compressor->Output, Compressor->Count);
        Compressor->ClearOutput();
        wire = packed;
    }
    if (Socket == nullptr || !Socket->Connected) return false;
    const bool sent =
        SendBufAll(*Socket, wire.data(), static_cast<std::uint32_t>(wire.size()), kSendPiece);
    if (sent) {
        // Counted after success and in bytes on the wire, so a compressed text counts with its
        // compressed size.
        AddServerOut(IMStatistics(), static_cast<std::int64_t>(wire.size()));
        AddSessionVolume(Record, static_cast<std::int32_t>(wire.size()));
    }
    return sent;
}

void TIMConnection::SendReply() {
    if (Reply.empty()) return;
    std::string text;
    // Reply is emptied before sending, so nothing that runs during the send finds the same text
    // there and sends it twice.
    text.swap(Reply);
    // A server stream's answers belong on the link to its peer.
    if (ServerStream)
        SendToRemoteServer(this, text, LowerCase(StreamFrom), "", false);
    else
        SendText(text);
}

// Only marks the session and interrupts the socket; the cleanup is done by ClientExecute once its
// loop sees Closing. It may therefore be called from deep inside a handler, and more than once.
void TIMConnection::CloseSession() {
    Closing = true;
    if (Socket != nullptr && Socket->Connected) Socket->Interrupt();
}

// A stream header of our own when none went out yet, then the stream
// error with Condition (in the streams namespace), the closing tag and
// the end of the session.
void TIMConnection::StreamError(std::string_view condition) {
    std::string text;
    // The error can come before any header was read, for example when no login slot is left. It
    // needs an opening tag then, or the closing tag at the end would match nothing.
    if (!HeaderSent)
        text = "<stream:stream xmlns='jabber:client' xmlns:stream='" + std::string(kStreamsNS) +
               "' id='" + StreamID + "' version='1.0'>";
    HeaderSent = true;
    text += "<stream:error><" + std::string(condition) + " xmlns='" + std::string(kStreamErrorNS) +
            "'/></stream:error></stream:stream>";
    SendText(text);
    CloseSession();
}

// ---------------------------------------------------------------
// Input

// Waits for input or a wake-up and reads what is there into the
// pending elements; false when the session is to end.
bool TIMConnection::ReadInput() {
    // The reset has to come before the look at OutputPending below. Done after it, a wake-up
    // arriving in between would be wiped out and its output would sit until the idle time ran out.
    WakeEvent.ResetEvent();
    std::int32_t wait = kXMPPIdleTimeouts * kIMSocketTimeout;
    if (!Authenticated()) {
        // Out of time for the log-in: the stream ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              LoginDeadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            StreamError("connection-timeout");
            return false;
        }
        // The wait is the shorter of the idle time and the time left to log in: with 12000 ms left
        // and a longer idle time it is 12000 ms, so a silent peer cannot outstay the deadline.
        wait = static_cast<std::int32_t>(std::min<long long>(wait, left));
    }
    if (!Socket->WaitForData(0)) {
        // Output queued after the caller last looked, whose wake-up the
        // reset above took back, is sent now, not after the idle time.
        {
            TGlobalLockGuard standardLock(tlStandard);
            // True with nothing added to Pending is a normal result: it sends the caller's loop on
            // to look at the output.
            if (Session.Data.OutputPending) return true;
        }
        const std::int32_t ready =
            WaitForSockets({Socket->Handle.load(), WakeEvent.ReadHandle.load()}, wait);
        if (ready <= 0) {
            // Before log-in a timeout gets a stream error that says why. After log-in, or when the
            // wait itself fails, the session just ends.
            if (ready == 0 && !Authenticated()) {
                StreamError("connection-timeout");
                return false;
            }
            CloseSession();
            return false;
        }
        if (!Socket->WaitForData(0)) return true;  // woken for output
    }
    std::array<char, kReadBlock> block;
    const std::int32_t count = Socket->ReceiveBuf(block.data(), kReadBlock);
    if (count <= 0) {
        CloseSession();
        return false;
    }
    AddServerIn(IMStatistics(), count);
    AddSessionVolume(Record, count);
    std::string_view text(block.data(), static_cast<std::size_t>(count));
    std::string inflated;
    if (Compressed && Decompressor) {
        // A failed call that still produced output is not refused here: what could be inflated is
        // passed on to the framer.
        if (!Decompressor->Decompress(block.data(), count, false) && Decompressor->Count == 0) {
            StreamError("bad-format");
            return false;
        }
        Decompressor->Flush();
        // Deflate can expand data about a thousandfold, so one 2048-byte block may grow to some 2
        // MB. The cap keeps a small read from feeding that much to the framer.
        if (Decompressor->Count > kXMPPMaxInflatePerRead) {
            Decompressor->ClearOutput();
            StreamError("policy-violation");
            return false;
        }
        inflated.assign(Decompressor->Output, Decompressor->Count);
        Decompressor->ClearOutput();
        // A block may carry only part of a compressed unit and yield no text yet; the next read
        // goes on from there.
        if (inflated.empty()) return true;
        text = inflated;
    }
    std::vector<TXMPPElement> elements;
    const bool ok = Framer.Feed(text, elements);
    for (TXMPPElement& e : elements) Pending.push_back(std::move(e));
    if (!ok) {
        // The elements before the fault still count.
        Pending.push_back({-1, std::string(XMPPFrameErrorCondition(Framer.Error())), {}, {}, {}});
    }
    return true;
}

// The next element, reading as needed; false when the session ends.
bool TIMConnection::NextElement(TXMPPElement& element) {
    // Handlers in the middle of an exchange call this to wait for the peer's next element.
    // Elements that have already arrived are handed out before the socket is read again.
    while (Pending.empty()) {
        if (Closing || !Socket->Connected || !ReadInput()) return false;
    }
    element = std::move(Pending.front());
    Pending.pop_front();
    return true;
}

// A new stream on the same connection: nothing received so far counts.
void TIMConnection::RestartStream() {
    // After STARTTLS this also drops plain text that the peer sent ahead of the handshake, which
    // must not be taken as if it had come over TLS. TLSActive, Compressed and SASLDone are left as
    // they are, since the next header is answered according to them.
    Framer.Reset();
    Pending.clear();
    HeaderAccepted = false;
}

// ---------------------------------------------------------------
// Negotiation

bool TIMConnection::MayUseDigest() const {
    // Decides on more than digests: HandleStreamHeader offers the SASL mechanisms and
    // HandleSASLAuth accepts one only when this is true. Without TLS it depends on the plain-text
    // setting.
    return TLSActive || PlainTextAuthAllowed();
}

// Answers each header of the connection according to the state reached. Where log-in needs TLS,
// the first answer offers starttls and compression, the one after the handshake adds the
// mechanisms, and the one after log-in offers bind and session instead of them.
void TIMConnection::HandleStreamHeader(const TXMPPElement& e) {
    const TMailServer& s = MailServer();
    if (e.TagKind != 0) {
        SendText("</stream:stream>");
        CloseSession();
        return;
    }
    const std::string xmlns = e.Attribute("xmlns");
    const std::string streamNS = e.Attribute("xmlns:stream");
    std::string to = e.Attribute("to");
    const std::string from = e.Attribute("from");
    const bool server = xmlns == "jabber:server";
    // A missing host is accepted from a server stream but not from a client; a host that is given
    // has to be a local domain for both.
    bool hostOk = to.empty() ? server : IsLocalDomain(to, false);
    // C_IM_General_Redirectunknown (offset 208) is the strict-host
    // switch: off, an unknown or missing host of a client stream
    // becomes the primary domain.
    if (!hostOk && !s.C_IM_General_Redirectunknown && xmlns == "jabber:client") {
        to = GetDomainName(0);
        hostOk = !to.empty();
    }
    // Each header gets a fresh id, which replaces the one made when the connection started.
    StreamID = NewXMPPStreamID();
    // Four reasons to refuse: no usable host, a stream that is neither client nor server, a wrong
    // streams namespace, or the service being switched off.
    const bool refuse = !hostOk || (xmlns != "jabber:client" && !server) ||
                        streamNS != kStreamsNS || s.C_IM_General_Disable;
    std::string answer = "<stream:stream xmlns=" + Quote(server ? xmlns : "jabber:client");
    // The from attribute names the domain served, so a refused stream goes without it.
    if (!refuse) answer += " from=" + Quote(to);
    answer += " id='" + StreamID + "' xmlns:stream='" + std::string(kStreamsNS) + "'";
    if (refuse) {
        HeaderSent = true;
        SendText(answer + "><stream:error><internal-server-error xmlns='" +
                 std::string(kStanzasNS) + "'/></stream:error></stream:stream>");
        CloseSession();
        return;
    }
    StreamXmlns = xmlns;
    StreamTo = to;
    StreamFrom = from;
    ServerStream = server;
    // A server stream is trusted only for the domain pairs dialback
    // verifies (im/IMDialback.cpp).
    if (server) SASLDone = false;
    HeaderAccepted = true;
    if (e.Attribute("xmlns:db") == "jabber:server:dialback")
        answer += " xmlns:db='jabber:server:dialback'";
    // Features are sent only to a peer that announces version 1.0; any other gets a bare header
    // and goes on from there.
    if (e.Attribute("version") == "1.0") {
        answer += " version='1.0'><stream:features>";
        if (IMServerTLSContext() != nullptr && !TLSActive)
            answer += "<starttls xmlns='" + std::string(kTLSNS) + "'/>";
        if (!Compressed)
            answer += "<compression xmlns='" + std::string(kCompressFeatureNS) +
                      "'><method>zlib</method></compression>";
        // A server stream gets no mechanisms, and neither does a client that is already logged in;
        // HandleSASLAuth refuses both as well.
        if (!SASLDone && !ServerStream && MayUseDigest()) {
            answer += "<mechanisms xmlns='" + std::string(kSASLNS) +
                      "'><mechanism>SCRAM-SHA-256</mechanism><mechanism>SCRAM-SHA-1</mechanism>"
                      "<mechanism>DIGEST-MD5</mechanism><mechanism>PLAIN</mechanism>"
                      "</mechanisms>";
            answer += "<auth xmlns='" + std::string(kIQAuthFeatureNS) + "'/>";
            // C_IM_General_AccountRegistration (offset 212), under TLS only.
            if (s.C_IM_General_AccountRegistration && TLSActive)
                answer += "<register xmlns='" + std::string(kIQRegisterFeatureNS) + "'/>";
        }
        if (SASLDone && !ServerStream) {
            answer += "<bind xmlns='" + std::string(kBindNS) + "'/>";
            answer += "<session xmlns='" + std::string(kSessionNS) + "'/>";
        }
        answer += "</stream:features>";
    } else {
        answer += ">";
    }
    HeaderSent = true;
    SendText(answer);
}

void TIMConnection::HandleStartTLS() {
    // Has to go out before the handshake, because the peer starts TLS only after reading it.
    SendText("<proceed xmlns='" + std::string(kTLSNS) + "'/>");
    TLSActive = true;
    // A context for the address and port the client connected to comes first; the general one of
    // the service is the fallback.
    SSL_CTX* context = GetSSLContextForAddress(
        Socket->GetLocalAddress(), static_cast<std::uint16_t>(Socket->GetLocalPort()), "IMSSL");
    if (context == nullptr) context = IMServerTLSContext();
    if (context == nullptr || Socket->AcceptSSL(context) < 1) {
        CloseSession();
        return;
    }
    RestartStream();
}

void TIMConnection::HandleCompress() {
    // Sent before Compressed is set, because SendText compresses as soon as it is, and the peer
    // expects this answer in plain form.
    SendText("<compressed xmlns='" + std::string(kCompressNS) + "'/>");
    Compressed = true;
    Compressor = std::make_unique<TZStreamCompressor>(zcDefault);
    Decompressor = std::make_unique<TZStreamDecompressor>();
    // Both directions start with fresh zlib state, and the peer opens its new stream compressed.
    RestartStream();
}

// Reports the failure without closing the session, so the client may try again, also with another
// mechanism, while its login time lasts.
void TIMConnection::SASLFailure(std::string_view condition) {
    SendText("<failure xmlns='" + std::string(kSASLNS) + "'><" + std::string(condition) +
             "/></failure>");
}

void TIMConnection::HandleSASLAuth(const TXMPPElement& e) {
    // Upper-cased so that the comparisons below accept the name in any case.
    const std::string mechanism = UpperCase(e.Attribute("mechanism"));
    if (SASLDone || ServerStream || !MayUseDigest()) {
        SASLFailure();
        return;
    }
    if (mechanism == "DIGEST-MD5")
        HandleDigestAuth();
    else if (mechanism == "SCRAM-SHA-1" || mechanism == "SCRAM-SHA-256")
        HandleScramAuth(e, mechanism == "SCRAM-SHA-256");
    else if (mechanism == "PLAIN")
        HandlePlainAuth(e);
    else
        SASLFailure("invalid-mechanism");
}

// The log-in shared by SCRAM and PLAIN: the account must authenticate and also be allowed to use
// this service from this peer. Only when both hold does the connection change. A caller with a
// further check of its own has to reset SASLDone and JID when that check fails.
bool TIMConnection::SASLLogin(std::uint8_t method, std::string login, std::string_view response,
                              std::string_view challenge) {
    TUserSetting account{};
    std::string domain;
    const bool ok = AuthenticateAccount(static_cast<TAuthenticationType>(method), login, response,
                                        challenge, account, domain, Socket->GetLocalAddress(),
                                        false, false, true, nullptr, Peer) &&
                    ValidateAccountAccess(account, catIM, domain, Peer);
    if (!ok) return false;
    SASLDone = true;
    JID = LowerCase(login.substr(0, login.find('@'))) + "@" + LowerCase(domain);
    Account = account;
    UserFolder = GetIMFolder(account);
    return true;
}

// False covers two cases: the session ended, or the peer sent something other than a response and
// was already told of the failure. Callers therefore just return and send nothing more.
bool TIMConnection::NextSASLResponse(std::string& data) {
    TXMPPElement next;
    if (!NextElement(next)) return false;
    Log("<<< " + MaskXMPPLogText(Trim(next.Text)));
    if (next.Name != "response") {
        SASLFailure(next.Name == "abort" ? "aborted" : "not-authorized");
        return false;
    }
    data = Base64Decode(Trim(next.Data));
    return true;
}

namespace {

// The initial response of an auth element: '' when none came, or "="
// (an empty one).
std::string InitialResponse(const TXMPPElement& e) {
    const std::string data = Trim(e.Data);
    return data == "=" ? std::string() : Base64Decode(data);
}

}  // namespace

// Takes the client's first message, answers with the server's first, checks the client's final
// message through SASLLogin and returns the server's final message inside the success element.
void TIMConnection::HandleScramAuth(const TXMPPElement& e, bool sha256) {
    const auto challenge = [this](std::string_view data) {
        SendText("<challenge xmlns='" + std::string(kSASLNS) + "'>" + Base64Encode(data) +
                 "</challenge>");
    };
    std::string clientFirst = InitialResponse(e);
    // The client did not send its first message along with the auth element, so an empty challenge
    // asks for it.
    if (clientFirst.empty()) {
        challenge("");
        if (!NextSASLResponse(clientFirst)) return;
    }
    TScramClientFirst first;
    if (!ParseScramClientFirst(clientFirst, first)) {
        SASLFailure("malformed-request");
        return;
    }
    const std::string serverFirst = BuildScramServerFirst(first);
    challenge(serverFirst);
    std::string clientFinal;
    if (!NextSASLResponse(clientFinal)) return;
    // The client's proof covers both first messages, so they are kept exactly as exchanged and
    // joined for the check.
    const std::string joined = ScramChallenge(clientFirst, serverFirst);
    if (!SASLLogin(sha256 ? gmSCRAMSHA256 : gmSCRAMSHA1, first.User, clientFinal, joined) ||
        (!first.AuthzID.empty() && LowerCase(first.AuthzID) != JID)) {
        // Undoes what SASLLogin set when the identity did not match; otherwise the connection
        // would count as logged in despite the failure sent below.
        SASLDone = false;
        JID.clear();
        SASLFailure("not-authorized");
        return;
    }
    // Computed from the account's password, so the client can check in turn that the server knows
    // it.
    const std::string final =
        ScramServerFinal(sha256 ? TScramHash::SHA256 : TScramHash::SHA1, clientFinal, joined,
                         Account.Variant.User.Password.str());
    SendText("<success xmlns='" + std::string(kSASLNS) + "'>" + Base64Encode(final) + "</success>");
    // The client opens a new stream after success, and the answer to that header offers bind.
    RestartStream();
}

void TIMConnection::HandlePlainAuth(const TXMPPElement& e) {
    std::string message = InitialResponse(e);
    if (message.empty()) {
        SendText("<challenge xmlns='" + std::string(kSASLNS) + "'/>");
        if (!NextSASLResponse(message)) return;
    }
    // authzid NUL authcid NUL password
    const std::size_t n1 = message.find('\0');
    // If the first NUL is missing, n2 is npos too, so the one check below covers both. For NUL
    // "jane" NUL "secret", n1 is 0 and n2 is 5: the authzid is empty, the login is the 4
    // characters from 1, and the password starts at 6.
    const std::size_t n2 = n1 == std::string::npos ? n1 : message.find('\0', n1 + 1);
    if (n2 == std::string::npos) {
        SASLFailure("malformed-request");
        return;
    }
    const std::string authzid = message.substr(0, n1);
    const std::string login = message.substr(n1 + 1, n2 - n1 - 1);
    const std::string password = message.substr(n2 + 1);
    // Only now, with the three parts copied out, can the decoded message be wiped.
    WipeBytes(message.data(), message.size());
    if (login.empty() || !SASLLogin(gmPASS, login, password, "") ||
        (!authzid.empty() && LowerCase(authzid) != JID)) {
        SASLDone = false;
        JID.clear();
        SASLFailure("not-authorized");
        return;
    }
    SendText("<success xmlns='" + std::string(kSASLNS) + "'/>");
    RestartStream();
}

// RunSASLExchange drives the challenge and response rounds through the two callbacks of channel.
// The account is checked here and not through SASLLogin, because one more round has to succeed
// before the connection may count as logged in.
void TIMConnection::HandleDigestAuth() {
    bool lostStream = false;
    TSASLChannel channel;
    channel.Challenge = [this](std::string_view data) {
        // Data passes through as it is in both callbacks, without the Base64 step that
        // HandleScramAuth does itself.
        SendText("<challenge xmlns='" + std::string(kSASLNS) + "'>" + std::string(data) +
                 "</challenge>");
    };
    channel.Answer = [this, &lostStream](std::string& answer) {
        TXMPPElement next;
        if (!NextElement(next)) {
            // Tells a stream that ended from an answer that was refused: the first returns
            // silently below, the second gets a failure element.
            lostStream = true;
            return false;
        }
        Log("<<< " + MaskXMPPLogText(Trim(next.Text)));
        if (next.Name != "response") return false;
        answer = next.Data;
        return true;
    };
    TSASLExchangeResult result;
    RunSASLExchange("DIGEST-MD5", "", GetServerHostName(), StreamTo, channel, result);
    if (lostStream) return;
    if (!result.Ready) {
        SASLFailure();
        return;
    }
    TUserSetting account{};
    std::string domain;
    const bool ok =
        AuthenticateAccount(gmDIGESTMD5, result.Login, result.Response, result.Challenge, account,
                            domain, Socket->GetLocalAddress(), false, false, true, nullptr, Peer) &&
        ValidateAccountAccess(account, catIM, domain, Peer);
    if (!ok) {
        SASLFailure();
        return;
    }
    // The last challenge proves to the client that the server knows the password. The client has
    // to acknowledge it with one more response before success is sent.
    channel.Challenge(DigestMD5FinalChallenge(account.Variant.User.Password.str(), result));
    TXMPPElement final;
    if (!NextElement(final)) return;
    Log("<<< " + MaskXMPPLogText(Trim(final.Text)));
    if (final.Name != "response") {
        SASLFailure();
        return;
    }
    SASLDone = true;
    // The bare JID: the digest's user name (its local part when it is
    // a full address) at the account's domain.
    const std::string user = GetDigestParam("username", result.Response);
    JID = LowerCase(user.substr(0, user.find('@'))) + "@" + LowerCase(domain);
    Account = account;
    UserFolder = GetIMFolder(account);
    SendText("<success xmlns='" + std::string(kSASLNS) + "'/>");
    RestartStream();
}

// ---------------------------------------------------------------
// Binding and the session request; every other iq goes to the iq
// handler

void TIMConnection::HandleIQ(const TXMPPElement& e) {
    const std::string ns = FirstChildNamespace(e.Text);
    const std::string type = e.Attribute("type");
    const std::string id = e.Attribute("id");
    // The answer comes from whatever address the request was sent to, so the request's to becomes
    // the answer's from; it is left out when there was none.
    const std::string from = e.Attribute("to");
    const auto answer = [&](std::string_view content) {
        std::string text = "<iq type='result' id=" + Quote(id);
        if (!from.empty()) text += " from=" + Quote(from);
        text += content.empty() ? "/>" : ">" + std::string(content) + "</iq>";
        SendText(text);
    };
    if (ns == kBindNS && type == "set") {
        // A stream binds one resource. A second request gets an error and the first binding stays.
        if (Bound) {
            SendText("<iq type='error' id=" + Quote(id) + "><bind xmlns='" + std::string(kBindNS) +
                     "'/></iq>");
            return;
        }
        const std::string resource = GetXMLValue(e.Text, "resource", false, xetXML);
        // The resource is checked as part of a full JID. An empty one passes, because BindResource
        // makes one up.
        if (!resource.empty() && !IsValidJID(BareJID(JID) + "/" + resource)) {
            SendText("<iq type='error' id=" + Quote(id) + "><bind xmlns='" + std::string(kBindNS) +
                     "'/><error type='modify'><bad-request xmlns='" + std::string(kStanzasNS) +
                     "'/></error></iq>");
            return;
        }
        BindResource(resource);
        // Built after BindResource so that it reports the JID the connection holds once bound.
        answer("<bind xmlns='" + std::string(kBindNS) + "'><jid>" + XMLEncode(JID, xetXML) +
               "</jid></bind>");
        return;
    }
    if (ns == kSessionNS) {
        // A client that asks for a session without binding first gets a resource made by the
        // server.
        if (!Bound) BindResource("");
        answer("<session xmlns='" + std::string(kSessionNS) + "'/>");
        return;
    }
    // Anything else needs a bound resource, and asking too early ends the stream, not just the
    // request.
    if (!Bound) {
        StreamError("not-authorized");
        return;
    }
    HandleIQRequest(*this);
}

void TIMConnection::BindResource(std::string_view resource) {
    std::string full = BareJID(JID);
    // No resource asked for: one of the server's making, which no other
    // session has.
    const std::string made = resource.empty() ? "c" + NewXMPPStreamID().substr(0, 16) : "";
    // A made name is "c" and 16 random hex digits, 17 characters in all. It lives in a variable of
    // its own because the view passed on points into it.
    BindSessionResource(*this, resource.empty() ? std::string_view(made) : resource, full, Account);
    Bound = true;
    SetSessionInfo(Record, full);
}

// ---------------------------------------------------------------
// Output of other threads and the offline queue

std::string TIMConnection::PendingFile() const {
    // Empty until a log-in sets the folder, which StoreUnsent and FlushOutput take as having no
    // offline queue. The name is appended directly, so UserFolder has to end with a separator.
    return UserFolder.empty() ? std::string() : UserFolder + "pending.dat";
}

void TIMConnection::StoreUnsent(const std::string& text, bool before) {
    const std::string file = PendingFile();
    if (file.empty() || text.empty()) return;
    // Held over both the read and the replacement, so that no other holder of the lock can add
    // text in between and have it lost.
    TGlobalLockGuard fileLock(tlFile);
    const std::string now = LoadFileToString(file);
    // Placed before for messages that came out of the file and could not be sent, which keeps the
    // oldest first; placed after for newer ones from the session's queue.
    ReplaceFileAtomic(file, before ? text + now : now + text, true);
}

namespace {

// The stanzas of an output queue text, each as it was queued.
std::vector<TXMPPElement> QueuedStanzas(std::string_view text) {
    TXMPPFramer framer(4 * kXMPPMaxStanzaBytes);
    std::vector<TXMPPElement> out;
    // The framer expects stanzas inside an open stream, so a made-up opening tag goes in first and
    // the element it yields is thrown away.
    framer.Feed("<q>", out);
    out.clear();
    framer.Feed(text, out);
    return out;
}

}  // namespace

std::string OfflineRemainder(std::string_view queued, std::string_view sessionJID) {
    std::string kept;
    if (queued.empty()) return kept;
    const std::string own = LowerCase(sessionJID);
    for (const TXMPPElement& e : QueuedStanzas(queued)) {
        if (e.TagKind != 0 || e.Name != "message") continue;
        const std::string type = e.Attribute("type");
        if (type == "groupchat" || type == "error") continue;
        const std::string to = e.Attribute("to");
        // Only what the session's own full JID names is the session's.
        if (to.find('/') != std::string::npos && LowerCase(to) == own) continue;
        kept += e.Text;
    }
    return kept;
}

// Sends the session's queue first and then, for an available session of sufficient priority, the
// messages stored while the user was away.
void TIMConnection::FlushOutput() {
    if (Closing) return;
    std::string queued;
    bool available = false;
    bool takesOffline = false;
    {
        TGlobalLockGuard standardLock(tlStandard);
        // Cleared under the same lock that takes the queue, so output added later sets the flag
        // anew and is not missed.
        Session.Data.OutputPending = false;
        available = Session.Data.Presence.Available;
        // The offline queue is for a session of priority 0 or more.
        takesOffline = available && Session.Data.Presence.Priority >= 0;
        if (available) {
            // The text is swapped out and sent after the lock is released, so a slow peer does not
            // hold up the other threads.
            queued.swap(Session.Data.OutputQueue);
        } else {
            // Answers and roster pushes never wait for initial presence;
            // messages and presence do.
            std::string& queue = Session.Data.OutputQueue;
            // A quick look saves framing the whole queue when it holds no iq at all.
            if (queue.find("<iq") == std::string::npos) return;
            std::string held;
            // Splits the queue and keeps the order within each part: a message, an iq and a
            // presence leave the iq to send now and the message and presence in the queue.
            for (const TXMPPElement& e : QueuedStanzas(queue))
                (e.Name == "iq" ? queued : held) += e.Text;
            queue.swap(held);
        }
    }
    if (!queued.empty() && !SendText(queued)) {
        Log(">>>  Error during sending data to the remote host");
        // Only what is meant for the user is stored, behind the older messages already in the
        // file.
        StoreUnsent(OfflineRemainder(queued, JID), false);
        return;
    }
    if (!takesOffline) return;
    const std::string file = PendingFile();
    if (file.empty() || !FileExists(file)) return;
    std::string stored;
    {
        TGlobalLockGuard fileLock(tlFile);
        stored = LoadFileToString(file, true);
    }
    // Another session of the user may have taken the file since the check above; the text is empty
    // then and there is nothing to send.
    if (!stored.empty() && !SendText(stored)) {
        Log(">>>  Error during sending data to the remote host");
        StoreUnsent(stored, true);
    }
}

std::int32_t IMSessionSocketHandle(const TIMSessionObject& session) {
    if (session.Connection == nullptr || session.Connection->Socket == nullptr) return -1;
    return session.Connection->Socket->Handle.load();
}

TIMServerThread::TIMServerThread(bool createSuspended, bool tlsOnConnect,
                                 TServerClientWinSocket* clientSocket)
    : TServerClientThread(createSuspended, clientSocket), tlsOnConnect_(tlsOnConnect) {}

TIMServerThread::~TIMServerThread() = default;

// Everything set up here is owned by this one call: the connection object lives until the end, and
// the pointers to it that others can reach are cleared before it goes.
void TIMServerThread::ClientExecute() {
    TServerClientWinSocket* socket = ClientSocket();
    if (socket == nullptr) return;
    // A secondary node of a cluster carries the connection to the primary.
    if (const std::string primary = IMPrimaryNode(); !primary.empty()) {
        // The relay carries the connection to its end, so no session is ever made for it on this
        // node.
        RelayToPrimaryNode(*socket, primary, kIMSocketTimeout, [this] { return Terminated(); });
        return;
    }
    auto c = std::make_unique<TIMConnection>();
    c->Socket = socket;
    c->ThreadNumber = GetThreadNumber();
    c->Peer = socket->GetRemoteAddress();
    const TMailServer& s = MailServer();
    // Connect.
    CountServerConnection(IMStatistics());
    // A negative setting is raised to 0 before the cast, where -1 would turn into 4294967295.
    socket->SetBandwidthLimit(static_cast<std::int32_t>(GetPeerBandwidthLimit(
        static_cast<std::uint32_t>(std::max(0, s.C_System_Services_IM_Bandwidth)), c->Peer)));
    // Needed this early because StreamError may have to send a header of its own before the peer's
    // has been read.
    c->StreamID = NewXMPPStreamID();
    if (tlsOnConnect_) {
        c->TLSActive = true;
        SSL_CTX* context = GetSSLContextForAddress(
            socket->GetLocalAddress(), static_cast<std::uint16_t>(socket->GetLocalPort()), "IMSSL");
        if (context == nullptr) context = IMServerTLSContext();
        // Done before the session is registered, so a failed handshake leaves nothing to
        // unregister.
        if (context == nullptr || socket->AcceptSSL(context) < 1) {
            socket->Close();
            return;
        }
    }
    SessionStart(c->Record, stIM, c->Peer, true,
                 static_cast<std::uint32_t>(std::max(0, socket->Handle.load())));
    if (ServerSocket) {
        ServerSocket->Lock();
        // Others reach the session record through the socket, so the pointer is set and later
        // cleared under the server socket's lock.
        socket->Data = &c->Record;
        ServerSocket->Unlock();
    } else {
        socket->Data = &c->Record;
    }
    c->Session.Connection = c.get();
    // Lets threads that queue output for this session wake it out of the wait in ReadInput.
    c->Session.Data.Event = &c->WakeEvent;
    {
        TGlobalLockGuard standardLock(tlStandard);
        Sessions().AddSession(&c->Session);
    }
    c->Log("Connected");
    if (s.Config.C_System_Services_Firewall && !CheckServiceAccess(c->Peer, stIM))
        c->CloseSession();
    // A connection that has not logged in holds one of the slots such
    // connections may take, for a limited time.
    bool unauthenticated = false;
    if (!c->Closing) {
        unauthenticated = AcquireUnauthenticatedSlot(c->Peer, s.C_System_Services_IM_MaxInConn);
        if (unauthenticated) {
            c->LoginDeadline = std::chrono::steady_clock::now() +
                               std::chrono::seconds(XMPPLoginLimits().DeadlineSeconds);
        } else {
            c->Log("Too many connections that have not logged in");
            c->StreamError("policy-violation");
        }
    }
    // Gives the slot back as soon as the log-in is done. Clearing the flag makes sure it is
    // released once, here or after the loop.
    const auto loggedIn = [&] {
        if (unauthenticated && c->Authenticated()) {
            ReleaseUnauthenticatedSlot(c->Peer);
            unauthenticated = false;
        }
    };
    // The session.
    std::string replacedJID;
    while (!Terminated() && socket->Connected && !c->Closing) {
        try {
            if (c->Pending.empty()) c->ReadInput();
            while (!c->Closing && !c->Pending.empty()) {
                // Moved out and removed before the dispatch, because the handlers may take further
                // elements from the same queue or clear it through RestartStream.
                TXMPPElement element = std::move(c->Pending.front());
                c->Pending.pop_front();
                DispatchElement(*c, element);
            }
            bool pending = false;
            bool replaced = false;
            {
                TGlobalLockGuard standardLock(tlStandard);
                // Both flags are copied under the lock and acted on after it, as sending may
                // block.
                pending = c->Session.Data.OutputPending;
                replaced = c->Session.Data.Replaced;
            }
            if (replaced) {
                // The newer session speaks for this full JID now: nothing
                // goes out in its name from here.
                replacedJID = c->JID;
                // With JID empty, the cleanup does not end the presence of an address that now
                // belongs to the newer session; replacedJID keeps the name for storing the
                // messages.
                c->JID.clear();
                c->StreamError("conflict");
                break;
            }
            if (pending) c->FlushOutput();
            loggedIn();
        } catch (const std::exception& e) {
            // An exception ends this session only; the cleanup after the loop still runs.
            WriteLog(0, ltError, "SYSTEM", std::string("Instant Messaging Server ") + e.what(), 1);
            c->CloseSession();
        } catch (...) {
            c->CloseSession();
        }
    }
    // Disconnect. Of what other sessions queued for this one and it could
    // not send, only messages for the user (not for this session) wait in
    // the offline queue; the rest ends with the session.
    c->CloseSession();
    if (unauthenticated) ReleaseUnauthenticatedSlot(c->Peer);
    // Comes before the session is removed, and only for one that still holds an address.
    if (!c->JID.empty()) EndSessionPresence(*c);
    std::string unsent;
    {
        TGlobalLockGuard standardLock(tlStandard);
        // Removal, clearing the event and taking the queue share one lock: afterwards no thread
        // can find the session, add to its queue or touch an event about to be destroyed.
        Sessions().RemoveSession(&c->Session);
        c->Session.Data.Event = nullptr;
        unsent.swap(c->Session.Data.OutputQueue);
    }
    // Stored as any offline message is, waking the user's other sessions.
    const std::string user = c->JID.empty() ? replacedJID : c->JID;
    if (const std::string kept = OfflineRemainder(unsent, user); !kept.empty())
        StorePendingStanza(BareJID(user), kept);
    SessionEnd(c->Record);
    if (ServerSocket) {
        ServerSocket->Lock();
        // The record belongs to the connection object, which is freed on return, so the pointer
        // has to go first.
        socket->Data = nullptr;
        ServerSocket->Unlock();
    } else {
        socket->Data = nullptr;
    }
    socket->Close();
    WriteLog(c->ThreadNumber, ltIM, "SYSTEM", "Disconnected", 1);
}

}  // namespace corvane
