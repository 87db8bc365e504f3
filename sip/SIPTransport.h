// The SIP transport: datagrams of the UDP listener, the session threads of
// TCP and TLS connections with their message framing, and SendSIPMessage,
// through which every message the server sends leaves (with its debug log
// line and the traffic counters).
//
// A message (header block and body) is at most kSIPMaxMessage bytes: a
// larger datagram is dropped, a larger message on a stream is answered
// "513 Message Too Large" (when its header block could be read) and the
// connection is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/StatementLog.h"
#include "net/socket/ServerSocket.h"
#include "sip/SIPHosts.h"

namespace corvane {

class TSIPServer;

inline constexpr std::size_t kSIPMaxMessage = 65536;
// The read size and the wait for data on a SIP connection.
inline constexpr std::int32_t kSIPReadChunk = 1024;
inline constexpr std::int32_t kSIPStreamWait = 300000;
// The receive buffer asked for the SIP UDP listeners.
inline constexpr int kSIPReceiveBuffer = 1 << 20;
// The TLS context name of the SIP TLS listener.
inline constexpr std::string_view kSIPTLSContextName = "SIPSSL";

// Cuts a SIP byte stream into messages by their Content-Length.
class TSIPStreamFramer {
  public:
    enum TResult : std::uint8_t {
        sfMore,      // no whole message yet
        sfMessage,   // one message taken
        sfTooLarge,  // over kSIPMaxMessage (Message holds the header block when it was read)
        sfBad,       // a Content-Length that is no length
    };

    void Append(std::string_view bytes) { buffer_.append(bytes); }
    // Takes the next whole message out of the buffer; bytes after it stay
    // for the next call.
    TResult Take(std::string& message);
    bool Buffered() const noexcept { return !buffer_.empty(); }

  private:
    std::string buffer_;
    std::string header_;
    std::int64_t bodyLength_ = -1;  // -1 while no header block is taken
};

// The threads that process the UDP listeners' datagrams, and the most
// datagrams each holds queued.
inline constexpr std::size_t kSIPDatagramWorkers = 4;
inline constexpr std::size_t kSIPDatagramQueueLimit = 4096;
// The most datagrams the listener takes from its socket at one wake-up.
inline constexpr std::size_t kSIPDatagramBatch = 64;

// The UDP listener's datagram: read, and processed as one message.
struct TSIPUDPServer {
    // Reads and processes it on the calling thread.
    static void ReceiveDatagram(TCustomWinSocket* socket);
    // Reads it, and those waiting behind it (up to kSIPDatagramBatch), on
    // the calling thread (the listener's) and hands each to the datagram
    // worker of its Call-ID: the listener goes on reading while the
    // workers process. A worker's queue that is full drops it.
    static void QueueDatagram(TCustomWinSocket* socket);
    // Lets the workers finish the datagrams queued and ends them (the
    // next datagram starts them again); after a listener closed, so that
    // no descriptor of its socket stays open.
    static void StopWorkers();
};

// The session thread of one SIP connection over TCP or TLS.
class TSIPTCPServerThread : public TServerClientThread {
  public:
    TSIPTCPServerThread(TServerClientWinSocket* clientSocket, bool useTLS)
        : TServerClientThread(false, clientSocket), UseTLS(useTLS) {}

    bool UseTLS;

  protected:
    void ClientExecute() override;

  private:
    // One whole message of the connection into Message; false when the
    // connection ends (or was refused).
    TSIPStreamFramer::TResult ReadSIPStreamMessage(TSIPConnection& connection,
                                                   TSIPStreamFramer& framer, std::string& message);
    void CloseSIPConnection();
};

// Sends Msg for Server's message to Dest ("host[:port]", '' for the top
// Via's received/rport or sent-by) over Transport ("UDP", "TCP", "TLS",
// '' for the Via's). Over TCP and TLS only an open connection of the peer
// carries it. Every message leaves with one Content-Length, that of its
// body. True when it was sent; a failure shows in the debug log.
bool SendSIPMessage(TSIPServer& server, std::string msg, std::string_view dest,
                    std::string_view transport, bool skipSDPProxy);
// Gives Msg exactly one Content-Length line, the length of its body
// (only the lines that are not already so change).
void SetSIPContentLength(std::string& msg);
// Where a message without a destination goes: from its top Via.
void GetResponseDestination(std::string_view msg, std::string& dest, std::string& transport);

// The socket that messages the server originates leave from (the SIP UDP
// listener); nullptr while there is none.
void SetSIPUDPSocket(TCustomWinSocket* socket);
TCustomWinSocket* SIPUDPSocket();

// The SIP debug log and whether the SIP logging level writes to it.
TDebugStruct& SIPDebugLog();
bool SIPDebugLogging();
// Msg with the digest response of every Authorization and
// Proxy-Authorization header replaced by "***", for the debug log.
std::string MaskSIPCredentials(std::string_view msg);
// Writes "<<< Received from" / ">>> Sent to" / "Could not send to" lines
// (credentials masked).
void LogSIPTraffic(std::string_view format, std::string_view peer, std::string_view transport,
                   std::string_view msg);

}  // namespace corvane
