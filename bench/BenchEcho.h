// The loopback echo of the socket and TLS benchmarks: the listener, the
// server side that sends back whatever text it receives, and the client's
// timed loop of request/response round trips on one established
// connection.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"

namespace corvane::bench {

// A listener on 127.0.0.1 (a port of its own, 64 waiting connections)
// whose connection threads MakeThread makes; open when returned (its port
// 0 when it could not listen).
inline std::unique_ptr<TServerSocket> StartLoopbackListener(
    std::function<TServerClientThread*()> makeThread) {
    auto server = std::make_unique<TServerSocket>();
    server->SetAddress("127.0.0.1");
    server->BackLog = 64;
    server->OnGetThread = [makeThread](TObject*, TServerClientWinSocket*,
                                       TServerClientThread*& thread) { thread = makeThread(); };
    server->Open();
    return server;
}

// Sends back on S every text it receives, until the peer closes, a read
// fails or a send does.
inline void EchoUntilClosed(TServerClientWinSocket& s) {
    std::string text;
    while (s.Connected && s.ReceiveText(text) && !text.empty())
        if (!SendBufAll(s, text.data(), static_cast<std::uint32_t>(text.size()))) break;
}

// Sends Request on Client and reads Reply.size() bytes back into Reply (10
// seconds at the most); whether both went through.
inline bool RoundTrip(TCustomWinSocket& client, const std::string& request, std::string& reply) {
    if (!SendBufAll(client, request.data(), static_cast<std::uint32_t>(request.size())))
        return false;
    return ReceiveExact(reply.data(), static_cast<std::uint32_t>(reply.size()), client, 10000);
}

// The timed loop: one round trip of State.range(0) bytes each way per
// iteration on Client, an echoing connection; the bytes (both ways) and
// round trips per second as State's figures. A failed round trip ends the
// loop with an error.
inline void TimeRoundTrips(benchmark::State& state, TCustomWinSocket& client) {
    const std::string request(static_cast<std::size_t>(state.range(0)), 'r');
    std::string reply(request.size(), '\0');
    for (auto _ : state) {
        if (!RoundTrip(client, request, reply)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace corvane::bench
