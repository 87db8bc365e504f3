// Loopback request/response throughput of the socket layer: a listener
// whose cached connection threads echo what they receive, and a client
// socket that sends a request and reads the whole reply back.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchEcho.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"

namespace corvane {
namespace {

using bench::RoundTrip;

class EchoSession : public TThreadServerSocket {
  public:
    void ClientExecute() override { bench::EchoUntilClosed(*ClientSocket()); }
};

std::unique_ptr<TServerSocket> StartEchoServer() {
    return bench::StartLoopbackListener([]() -> TServerClientThread* { return new EchoSession; });
}

// One connection, many requests of the given size.
void BM_RequestResponse(benchmark::State& state) {
    auto server = StartEchoServer();
    TCustomWinSocket client;
    if (client.Open("", "127.0.0.1", static_cast<std::uint16_t>(server->GetLocalPort())) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    bench::TimeRoundTrips(state, client);
    client.Close();
}
BENCHMARK(BM_RequestResponse)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144)->UseRealTime();

// The baseline: the same round trips over plain blocking sockets, a thread
// that echoes with recv and send, and a client that sends and recv's the
// whole reply (four system calls per round trip at small sizes).
void BM_RequestResponse_PlainEcho(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        state.SkipWithError("listen failed");
        return;
    }
    std::thread echo([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        std::vector<char> buf(1 << 16);
        for (;;) {
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                const ssize_t w =
                    ::send(c, buf.data() + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                if (w <= 0) break;
                off += w;
            }
        }
        ::close(c);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("connect failed");
    } else {
        const std::string request(static_cast<std::size_t>(state.range(0)), 'r');
        std::string reply(request.size(), '\0');
        for (auto _ : state) {
            for (std::size_t off = 0; off < request.size();) {
                const ssize_t w =
                    ::send(client, request.data() + off, request.size() - off, MSG_NOSIGNAL);
                if (w <= 0) break;
                off += static_cast<std::size_t>(w);
            }
            for (std::size_t got = 0; got < reply.size();) {
                const ssize_t r = ::recv(client, reply.data() + got, reply.size() - got, 0);
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
        }
    }
    ::close(client);
    echo.join();
    ::close(listener);
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestResponse_PlainEcho)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144)->UseRealTime();

// A new connection for each request: accept, thread hand-over from the
// cache, one round trip, close.
void BM_ConnectionPerRequest(benchmark::State& state) {
    auto server = StartEchoServer();
    const auto port = static_cast<std::uint16_t>(server->GetLocalPort());
    const std::string request(64, 'r');
    std::string reply(request.size(), '\0');
    for (auto _ : state) {
        TCustomWinSocket client;
        if (client.Open("", "127.0.0.1", port) != 0 || !RoundTrip(client, request, reply)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionPerRequest)->UseRealTime();

// Length-prefixed texts (the framing of the local pipe calls).
void BM_LengthPrefixedText(benchmark::State& state) {
    auto server = StartEchoServer();
    TCustomWinSocket client;
    if (client.Open("", "127.0.0.1", static_cast<std::uint16_t>(server->GetLocalPort())) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::string text(static_cast<std::size_t>(state.range(0)), 't');
    std::string back;
    for (auto _ : state) {
        if (!SendString(text, client) || !ReceiveString(back, client)) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_LengthPrefixedText)->Arg(128)->Arg(65536)->UseRealTime();

}  // namespace
}  // namespace corvane
