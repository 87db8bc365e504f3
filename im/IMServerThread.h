// The session of one XMPP connection (client-to-server and incoming
// server-to-server alike): the thread that owns the connection's state,
// reads the byte stream (through TLS and zlib when they are on), frames it
// into elements (im/XMPPFramer.h), answers the stream negotiation (the
// stream header with its features, STARTTLS, compression, SASL
// DIGEST-MD5) and the resource binding and session requests, and sends
// what other threads queue for the session once it has sent available
// presence, with the user's pending.dat after it. On a secondary node of a
// cluster the thread relays the connection to the primary node instead
// (im/IMClusterRelay.h).
//
// Safety: before a log-in and a bound resource a client stream carries
// nothing but negotiation; any other stanza ends it with "not-authorized".
// A server stream is never verified here (there is no dialback yet), so
// its stanzas end it the same way. DIGEST-MD5 is offered and accepted only
// under TLS unless policy.dat allows plain-text log-ins. Stream ids are
// 128 random bits. Inflated input is capped per read and per element
// ("policy-violation"). The IM log never shows a password, a digest or
// SASL data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/socket/ServerSocket.h"

namespace corvane {

// The largest number of bytes one read of 2,048 compressed bytes may
// inflate to.
inline constexpr std::size_t kXMPPMaxInflatePerRead = 256 * 1024;
// The wait for input, in socket time-outs.
inline constexpr std::int32_t kXMPPIdleTimeouts = 30;

// A copy of Text for the IM log: the character data of SASL elements
// (auth, response, challenge, success) and of password and digest
// elements replaced by "***".
std::string MaskXMPPLogText(std::string_view text);

// 32 random hexadecimal digits from the secure source.
std::string NewXMPPStreamID();

struct TIMConnection;
class TIMSessionObject;

// The socket descriptor of Session's connection (-1 when it has none).
// The caller holds tlStandard.
std::int32_t IMSessionSocketHandle(const TIMSessionObject& session);

class TIMServerThread : public TServerClientThread {
  public:
    TIMServerThread(bool createSuspended, bool tlsOnConnect, TServerClientWinSocket* clientSocket);
    ~TIMServerThread() override;

    void ClientExecute() override;

  private:
    bool tlsOnConnect_;
};

}  // namespace corvane
