// A small BEEP client (TCP mapping, with the TLS profile): the session
// record, the connect procedure (TCP, optionally through an HTTP CONNECT
// proxy, the greeting exchange, optional TLS), frame building and parsing,
// and whole messages sent and received on channel 0.
//
// The client never opens a channel: every message goes out on channel 0
// with message number 0 as one complete frame, and frames are read one at a
// time. Frames larger than the session's frame cap, frame headers that are
// no BEEP, and proxy answers that are not 2xx fail cleanly: the socket is
// closed and the call answers false. Nothing here raises; a session is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/socket/SocketsUnit.h"
#include "net/tls/OpenSSLBinding.h"
#include "net/tls/ServerTrust.h"

namespace corvane {

// The wait for data of each read, in milliseconds.
constexpr std::int32_t kBEEPReadWaitMs = 300000;
// The most bytes one read takes (255 while the proxy's answer is read).
constexpr std::int32_t kBEEPReadSize = 2048;
constexpr std::int32_t kBEEPProxyReadSize = 255;
// The largest frame accepted (header line, payload and trailer).
constexpr std::size_t kBEEPMaxFrameBytes = 1 << 20;
// The largest proxy answer accepted.
constexpr std::size_t kBEEPMaxProxyAnswer = 65536;
// The content type of channel-0 messages.
inline constexpr std::string_view kBEEPChannelZeroType = "application/beep+xml";
// The URI of the TLS profile.
inline constexpr std::string_view kBEEPTLSProfile = "http://iana.org/beep/TLS";

// What a caller may choose beyond the connection itself.
struct TBEEPOptions {
    // The wait for each piece of a frame.
    std::int32_t ReadWaitMs = kBEEPReadWaitMs;
    // The largest frame accepted.
    std::size_t MaxFrameBytes = kBEEPMaxFrameBytes;
    // With TLS, whom the session trusts: by default a server whose chain
    // verifies against the system's trust store, with a certificate issued
    // for the host.
    TTLSServerTrust Trust;
};

struct TBEEPSession {
    // The session's socket, or null.
    std::unique_ptr<TCustomWinSocket> Socket;
    // The TLS client context once TLS was started, or null.
    SSL_CTX* SSLContext = nullptr;
    // Received bytes not yet returned as a frame.
    std::string Buffer;
    // The sequence number of the next octet sent on channel 0.
    std::int32_t SeqNo = 0;
    // Set when BEEPConnect succeeded.
    bool Connected = false;
    // The host as connected to (at most 255 characters) and the port.
    std::string Host;
    std::uint16_t Port = 0;
    // TLS was asked for.
    bool UseTLS = false;
    // The waits and caps of the session.
    TBEEPOptions Options;
    // Why the latest BEEPConnect failed, when it can tell (a TLS failure
    // names the server and the reason); '' after a success.
    std::string LastError;

    TBEEPSession() = default;
    ~TBEEPSession();
    TBEEPSession(const TBEEPSession&) = delete;
    TBEEPSession& operator=(const TBEEPSession&) = delete;
};

// Opens and greets a session to Host:Port (a ':' and a port in Host take
// the place of Port), through the HTTP proxy ProxyHost[:port] (default
// ProxyPort) with a CONNECT when UseProxy, and starts TLS when UseTLS (the
// server must offer the TLS profile). On failure the session is released
// and the result is false.
bool BEEPConnect(std::string_view host, std::uint16_t port, TBEEPSession& session, bool useTLS,
                 bool useProxy, std::string_view proxyHost, std::uint16_t proxyPort,
                 std::string_view proxyUser, std::string_view proxyPassword,
                 const TBEEPOptions* options = nullptr);

// Closes and frees the socket and the TLS context and resets the whole
// record; always true.
bool BEEPDisconnect(TBEEPSession& session);

// One frame: Keyword, Channel, MsgNo, '.' (Final) or '*', SeqNo and the
// payload size, CR LF, the payload (after a Content-Type header and an
// empty line when ContentType is not empty), "END" CR LF. SeqNo grows by
// the payload size.
std::string BEEPBuildFrame(std::string_view keyword, std::string_view payload,
                           std::string_view contentType, std::int32_t channel, std::int32_t msgNo,
                           std::int32_t& seqNo, bool final);

// Sends Count bytes of Buffer while the socket is connected; a send of
// nothing closes the socket. True when all went out; false without socket.
bool BEEPSendFrame(TBEEPSession& session, const void* buffer, std::int32_t count);

// Sends Payload + CR LF as one final frame on channel 0, message number 0,
// with the session's sequence number.
bool BEEPSendMessage(std::string_view payload, std::string_view keyword,
                     std::string_view contentType, TBEEPSession& session);

// The next complete frame without its 5-octet trailer; bytes after it stay
// buffered. False (the socket closed) when no data comes in time, the peer
// closes, the frame header is no BEEP or announces a frame over the cap,
// or the frame does not end with "END" CR LF.
bool BEEPReceiveFrame(TBEEPSession& session, std::string& frame);

// A number of a frame header (channel, message number, sequence number,
// size): decimal digits only, at most ten; -1 for anything else.
std::int64_t BEEPHeaderNumber(std::string_view text);

// The frame reader and writer behind the session calls, for either end of
// a connection: Buffer holds what was received and not yet returned, the
// waits and the cap come from Options. The same rules as BEEPReceiveFrame
// and BEEPSendFrame. With OverCap given, a frame whose header declares more
// than the cap is not read: OverCap gets its whole length, the header stays
// in Buffer, the connection stays open (for an answer) and the result is
// false.
bool BEEPReadFrame(TCustomWinSocket& socket, std::string& buffer, const TBEEPOptions& options,
                   std::string& frame, std::int64_t* overCap = nullptr);
bool BEEPWriteBytes(TCustomWinSocket& socket, std::string_view bytes);

// Splits a received frame: Keyword is its first word, ContentType the
// trimmed Content-Type value of its MIME headers ('' when absent), and
// Frame becomes the body after the first empty line without its last two
// octets.
void BEEPParseMessage(std::string& frame, std::string& keyword, std::string& contentType);

}  // namespace corvane
