// The relay of a secondary node of a cluster: an accepted XMPP connection
// (any IM port, TLS on connect included, which stays end to end) carried
// to the primary node as it stands, byte for byte, both ways. No XML is
// read and nothing is logged on this path.
//
// Safety: the relay forwards only what each side sent, in order, in
// blocks of at most 2,048 bytes, holding nothing back between blocks; it
// ends, closing both connections, when either side ends or fails, when
// neither sends anything for the wait limit, or when the thread is told
// to stop. The IM access list is applied to the client before anything is
// relayed, since the primary node sees only this node's address. A
// primary node that is this very listener is refused, so a misconfigured
// node cannot relay to itself without end.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "net/socket/SocketsUnit.h"

namespace corvane {

// The largest block moved in one read.
inline constexpr std::int32_t kIMRelayBlock = 2048;

// Relays Client to Primary ("host" or "host:port"; without a port the
// client's local port, the port it reached this node on). WaitMs bounds
// each wait for input, the connect and each send; Stopped, asked between
// blocks, ends the relay early. Client is closed at the end, whatever
// happened. False when the relay could not start (the access list refused
// the client, the primary node is unset, unreachable or this listener).
bool RelayToPrimaryNode(TCustomWinSocket& client, std::string_view primary, std::int32_t waitMs,
                        const std::function<bool()>& stopped);

}  // namespace corvane
