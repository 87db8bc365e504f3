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

// The limits on connections that have not logged in yet (clients) or not
// passed dialback (servers): the seconds they have for it (30; the
// environment variable CORVANE_IM_LOGIN_DEADLINE, read at start, may name
// another number of seconds), how many of them one address may hold at
// once (8; CORVANE_IM_UNAUTHENTICATED_PER_ADDRESS), and the part of the
// listener's slots (c_system_services_im_maxinconn) they may take
// together: half of them, at least one.
struct TXMPPLoginLimits {
    std::int32_t DeadlineSeconds = 30;
    std::int32_t PerAddress = 16;
};
const TXMPPLoginLimits& XMPPLoginLimits();
// Takes a slot for a connection from Address that has not logged in;
// false when the address or all such connections hold their most.
bool AcquireUnauthenticatedSlot(const std::string& address, std::int32_t maxConnections);
void ReleaseUnauthenticatedSlot(const std::string& address);

// A copy of Text for the IM log: the character data of SASL elements
// (auth, response, challenge, success) and of password and digest
// elements replaced by "***".
std::string MaskXMPPLogText(std::string_view text);

// 32 random hexadecimal digits from the secure source.
std::string NewXMPPStreamID();

// What of a session's unsent output Queued goes to the user's offline
// queue when the session ends: the messages (not groupchat, not errors)
// addressed to the bare JID, to no one or to a full JID other than the
// session's own SessionJID, in their order. Presence, iq and what names
// the session itself end with it.
std::string OfflineRemainder(std::string_view queued, std::string_view sessionJID);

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
