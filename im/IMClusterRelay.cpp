#include "im/IMClusterRelay.h"

#include <array>
#include <string>

#include "core/AccessLists.h"
#include "core/MailServerRecord.h"
#include "net/service/ServiceTable.h"
#include "net/socket/SocketUtils.h"

namespace corvane {

namespace {

// Blocks moved from one side before the other gets its turn, so that a
// side that never pauses cannot starve the other direction.
constexpr int kBlocksPerTurn = 16;

// Moves what From has waiting to To; false when From ended or a transfer
// failed.
bool MoveWaiting(TCustomWinSocket& from, TCustomWinSocket& to) {
    std::array<char, kIMRelayBlock> block;
    for (int n = 0; n < kBlocksPerTurn && from.WaitForData(0); ++n) {
        const std::int32_t count = from.ReceiveBuf(block.data(), kIMRelayBlock);
        if (count <= 0) return false;
        if (!to.Connected || !SendBufAll(to, block.data(), static_cast<std::uint32_t>(count)))
            return false;
    }
    return true;
}

}  // namespace

bool RelayToPrimaryNode(TCustomWinSocket& client, std::string_view primary, std::int32_t waitMs,
                        const std::function<bool()>& stopped) {
    const std::string peer = client.GetRemoteAddress();
    const std::string localAddress = client.GetLocalAddress();
    const std::int32_t localPort = client.GetLocalPort();
    bool started = false;
    if (!primary.empty() && localPort > 0 &&
        (!MailServer().Config.C_System_Services_Firewall || CheckServiceAccess(peer, stIM))) {
        TClientWinSocket relay;
        relay.Timeout = waitMs;
        if (relay.OpenHostPort(primary, static_cast<std::uint16_t>(localPort)) == 0 &&
            !(relay.GetRemoteAddress() == localAddress && relay.GetRemotePort() == localPort)) {
            started = true;
            while (!stopped() && client.Connected && relay.Connected) {
                if (WaitForSockets({client.Handle.load(), relay.Handle.load()}, waitMs) <= 0) break;
                if (!MoveWaiting(client, relay) || !MoveWaiting(relay, client)) break;
            }
        }
        relay.Close();
    }
    client.Close();
    return started;
}

}  // namespace corvane
