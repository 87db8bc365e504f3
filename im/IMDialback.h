// Server-to-server streams: the outgoing stream of a server link (connect,
// "jabber:server" header, STARTTLS, dialback) and the dialback elements of
// incoming server streams.
//
// An incoming stream carries stanzas only for the (from, to) domain pairs
// that a dialback verification with the originating domain's own server
// confirmed. A link that could not be opened, on which TLS was required
// but failed, or whose dialback the peer answered "invalid", sends nothing
// and returns its queued stanzas to their senders.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "im/XMPPFramer.h"
#include "net/socket/SocketsUnit.h"
#include "platform/rtl/Thread.h"

namespace corvane {

struct TIMConnection;
struct TServerNode;

inline constexpr std::int32_t kServerLinkKeepAliveMs = 50000;

// The dialback key of (Receiving, Originating, StreamID): lower-case hex
// HMAC-SHA-256 keyed by the hex SHA-256 of the service's secret, over
// "receiving originating streamid".
std::string DialbackKey(std::string_view receiving, std::string_view originating,
                        std::string_view streamID);

// One outgoing server stream from Own to Target.
class TServerStreamClient {
  public:
    TServerStreamClient(std::string_view own, std::string_view target);
    ~TServerStreamClient();
    // Connects, opens the stream and negotiates TLS. False with Condition
    // set ("remote-server-not-found", "remote-server-timeout" or
    // "policy-violation" when TLS was required and failed).
    bool Open(std::string& condition);
    // Sends the db:result of the link and waits for its answer: true only
    // for type "valid".
    bool Authenticate(std::string& condition);
    // Asks the peer to verify Key for the stream StreamID that it opened
    // towards Own; true only for a "valid" answer.
    bool Verify(std::string_view streamID, std::string_view key);
    bool Send(std::string_view text);
    // The next element named Name (the stream header for "stream:stream"),
    // skipping others and waiting up to TimeoutMs; false when none came in
    // time or the peer ended the stream.
    bool ReadUntil(std::string_view name, std::int32_t timeoutMs, TXMPPElement& found);
    // Reads and drops what the peer sent; false when it ended the stream.
    bool Drain();
    void Close();
    bool Connected() const { return socket_.Connected; }
    TClientWinSocket& Socket() { return socket_; }
    const std::string& PeerStreamID() const { return peerID_; }

  private:
    bool Connect(bool tlsAtOnce);
    bool OpenStream();
    // One read into the framer; false (and closed) at the end of the stream.
    bool ReadMore();
    void Log(std::string_view text);

    std::string own_, target_, host_;
    bool tlsAtOnce_ = false;
    TClientWinSocket socket_;
    TXMPPFramer framer_;
    std::deque<TXMPPElement> pending_;
    std::string peerID_;
    bool peerDialback_ = false;
    bool resolved_ = false;
};

// The thread that serves Node's queue. Each one counts in the IM
// statistics while it lives: the number of link threads (Client, offset
// 56), their peak (ClientPeak, 60) and one connection more (ServerConns,
// 72).
std::unique_ptr<TThread> StartServerLinkThread(TServerNode& node);
// The number of link threads alive.
std::uint32_t ServerLinkThreadCount();

// A db:verify or db:result element on the incoming stream C.
void HandleDialback(TIMConnection& c, const TXMPPElement& e);
// Whether stanzas from the domain of From to the domain of To may pass on
// the incoming server stream C.
bool ServerPairVerified(const TIMConnection& c, std::string_view from, std::string_view to);

}  // namespace corvane
