// Host resolution and the proxy's own addresses: whether a host is the
// proxy itself or inside the local network, the NAPTR and SRV resolution
// of a SIP host, the proxy address to write for a given peer, and the
// delivery of a message over a connection a client opened to the proxy.
//
// The open SIP connections over TCP and TLS are registered here by their
// session threads (RegisterSIPConnection), so that a message for a client
// behind a NAT goes out on the connection that client made. Every write
// on a registered connection, and its session thread's reads, go through
// the entry's lock, so a TLS session is never used by two threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sip/SIPMessage.h"

namespace corvane {

// Which side an address of the proxy is written for.
enum TSIPHostType : std::uint8_t { siphtDestination, siphtSource, siphtSDP };

// Host equals the local- or remote-access host setting (exact text); with
// a Port other than 0 it must also be the SIP port or the SIP TLS port.
bool IsOwnSIPHost(std::string_view host, std::uint16_t port);
// IsOwnSIPHost(Host, 0), or one of the machine's own addresses.
bool IsLocalSIPHost(std::string_view host);
// Address (a host name is resolved first) matches an item of the
// local-network setting; '' counts as local.
bool IsInLocalNet(std::string_view address);
// The machine's addresses, ';'-separated.
std::string GetLocalIPList();

// The SRV target and port ("target:port") of Host for Transport ("UDP",
// "TCP", "TLS") through NAPTR and SRV, or Host unchanged.
std::string ResolveSIPHost(std::string_view host, std::string_view transport);
// With DNS resolution on, the host part of ResolveSIPHost(Host, "UDP");
// otherwise the first IPv4 address of Host ('' when none).
std::string ResolveSIPHostName(std::string_view host);

// The proxy's address to write for a message to or from Host (SourceIP
// the peer it came from, Info's RemoteAddress when empty). For siphtSDP,
// IsRelayed (when given) tells whether the media go through the relay.
std::string GetSIPLocalHost(const TSIPInfo* info, std::string_view host, TSIPHostType kind,
                            std::string_view sourceIP, bool* isRelayed, bool invert);

// How long a message for a connection waits while its session thread
// reads from it, in milliseconds.
inline constexpr int kSIPConnectionWriteWait = 5000;

// One open SIP connection over TCP or TLS.
struct TSIPConnection {
    TCustomWinSocket* Socket = nullptr;
    std::string Address;
    std::uint16_t Port = 0;
    bool UseTLS = false;
    // Held around every read and write on Socket; a writer waits for it
    // at most kSIPConnectionWriteWait.
    std::timed_mutex IOLock;
    // False once the session thread let go of the socket.
    bool Open = true;
};

// Registers the connection Socket (its peer address and port) and returns
// its entry; Unregister marks it closed (under its IO lock) and removes it.
std::shared_ptr<TSIPConnection> RegisterSIPConnection(TCustomWinSocket* socket, bool useTLS);
void UnregisterSIPConnection(const std::shared_ptr<TSIPConnection>& connection);

// Writes Msg on the open connection (TLS or TCP by UseTLS) whose peer is
// Host (an address) and Port; false when there is none or the write failed.
bool SendOnSIPConnection(std::string_view msg, std::string_view host, std::uint16_t port,
                         bool useTLS);
// Writes all of Msg on Connection under its IO lock; false when it is
// closed, the lock did not come in time or the write failed.
bool WriteSIPConnection(TSIPConnection& connection, std::string_view msg);

}  // namespace corvane
