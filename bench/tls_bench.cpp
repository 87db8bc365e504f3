// TLS over loopback through the socket layer: the cost of a full handshake
// per connection (the session cache is off on every context, so each
// connection pays it), and request/response throughput on one established
// session. The server is a listener whose connection threads handshake and
// echo; the certificate is a self-signed one made at start.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchEcho.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLCertificates.h"
#include "net/tls/SSLUseUnit.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

struct TLSBench {
    testing::TempDir Folder;
    SSL_CTX* Server = nullptr;
    SSL_CTX* Client = nullptr;
    std::unique_ptr<TServerSocket> Listener;
    bool Ready = false;

    TLSBench() {
        const std::string pem = Folder.File("server.pem");
        if (!CreateSelfSignedCertificate(pem, 2048, 2, "", "", "", "", "", "localhost", "", false))
            return;
        if (!CreateSSLServerContext(smSSLv23_method, pem, Server)) return;
        if (!CreateSSLClientContext(smSSLv23_method, Client, "")) return;
        SSL_CTX* ctx = Server;
        Listener = bench::StartLoopbackListener(
            [ctx]() -> TServerClientThread* { return new Session(ctx); });
        Ready = true;
    }
    ~TLSBench() {
        Listener.reset();
        FreeSSLContext(Server);
        FreeSSLContext(Client);
    }

    class Session : public TThreadServerSocket {
      public:
        explicit Session(SSL_CTX* ctx) : ctx_(ctx) {}
        void ClientExecute() override {
            TServerClientWinSocket& s = *ClientSocket();
            if (s.AcceptSSL(ctx_) > 0) bench::EchoUntilClosed(s);
        }

      private:
        SSL_CTX* ctx_;
    };

    std::uint16_t Port() const { return static_cast<std::uint16_t>(Listener->GetLocalPort()); }
};

TLSBench& Bench() {
    static TLSBench bench;
    return bench;
}

using bench::RoundTrip;

// A new connection, its handshake and one small exchange per iteration.
void BM_HandshakePerConnection(benchmark::State& state) {
    TLSBench& b = Bench();
    if (!b.Ready) {
        state.SkipWithError("TLS set-up failed");
        return;
    }
    const std::string request = "x";
    std::string reply(1, '\0');
    for (auto _ : state) {
        TCustomWinSocket client;
        if (client.Open("", "127.0.0.1", b.Port()) != 0 || client.ConnectSSL(b.Client) <= 0 ||
            !RoundTrip(client, request, reply)) {
            state.SkipWithError("connection failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakePerConnection)->UseRealTime();

// Many requests of the given size on one session.
void BM_RequestResponse(benchmark::State& state) {
    TLSBench& b = Bench();
    if (!b.Ready) {
        state.SkipWithError("TLS set-up failed");
        return;
    }
    TCustomWinSocket client;
    if (client.Open("", "127.0.0.1", b.Port()) != 0 || client.ConnectSSL(b.Client) <= 0) {
        state.SkipWithError("connect failed");
        return;
    }
    bench::TimeRoundTrips(state, client);
}
BENCHMARK(BM_RequestResponse)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace
}  // namespace corvane
