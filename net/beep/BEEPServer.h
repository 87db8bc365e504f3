// The listening end of a BEEP session (TCP mapping, with the TLS profile)
// on a connection that a listener accepted: the greetings, the TLS profile
// on channel 0, and one reply for each message, as the client of
// BEEPClient.h speaks it.
//
// Every message is one complete frame on channel 0. A "MSG" whose content
// type is the channel-management type starts the TLS profile or closes the
// session; any other "MSG" goes to the session's handler, whose answer goes
// back as an "RPY" with the message's number, or, when the handler refuses
// it, as an "ERR" with an <error> element. A frame that is not a message,
// belongs to another channel, is split over several frames or carries no
// content the handler takes also gets an "ERR", and the session goes on. A
// message over the frame cap gets an "ERR" (550) that names the cap, and
// then the session ends. A frame that cannot be read (no BEEP header, no "END"
// trailer, a sequence number that does not follow the previous frame) or a
// peer that stays silent for the read wait ends the session: after such a
// frame nothing on the connection can be trusted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/beep/BEEPClient.h"

namespace corvane {

// Reply codes of the <error> element (RFC 3080).
enum : std::int32_t {
    kBEEPErrorSyntax = 500,      // the frame is not a message this session takes
    kBEEPErrorParameters = 501,  // the message's content cannot be read
    kBEEPErrorNeedsTLS = 538,    // the message needs the TLS profile first
    kBEEPErrorNotTaken = 550,    // the profile or request is not offered
};

struct TBEEPServerSession;

// Serves one message. ContentType is the message's, Body its content
// without the MIME headers and the closing CR LF. True: Reply is the
// content of the "RPY" (sent with ContentType). False: the message is
// refused with an "ERR" of ErrorCode and the text Reply.
using TBEEPMessageHandler =
    std::function<bool(TBEEPServerSession& session, std::string_view contentType, std::string& body,
                       std::string& reply, std::int32_t& errorCode)>;

struct TBEEPServerSession {
    // The accepted connection; not owned.
    TCustomWinSocket* Socket = nullptr;
    // The address of the peer, as the handler may judge it.
    std::string PeerAddress;
    // The TLS server context: when set the greeting offers the TLS profile;
    // not owned.
    SSL_CTX* TLSContext = nullptr;
    // The handshake limit of the TLS profile, in milliseconds (0: the
    // process's default).
    std::int32_t TLSHandshakeMs = 0;
    // The waits and the frame cap.
    TBEEPOptions Options;
    // Received bytes not yet taken as frames.
    std::string Buffer;
    // The sequence number of the next octet this end sends, and of the
    // next one expected from the peer.
    std::int32_t SeqNo = 0;
    std::int32_t PeerSeqNo = 0;
    // Set once the TLS profile was started.
    bool Secure = false;
    // The number of messages handed to the handler.
    std::int64_t Messages = 0;
};

// The <error> element of Code with Text (escaped) as content.
std::string BEEPErrorElement(std::int32_t code, std::string_view text);

// Serves the whole session: sends the greeting, takes the peer's and then
// answers message after message until the peer closes the session (a
// channel-0 <close>), the connection ends or a frame cannot be read. True
// only when the session ended with a <close>. Never raises.
bool BEEPServeSession(TBEEPServerSession& session, const TBEEPMessageHandler& handler);

}  // namespace corvane
