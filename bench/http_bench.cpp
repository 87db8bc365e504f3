// The HTTP client over loopback against an in-process server: requests per
// second over one kept connection through DownloadURL, beside the same
// request and answer written and read by hand on a plain socket (the
// floor the client's own work adds to), and the throughput of a large
// chunked body. The server is a listener whose connection threads answer
// every request of a connection with a fixed response.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "net/http/DownloadURL.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"

namespace corvane {
namespace {

const std::string kBody = "The quick brown fox jumps over the lazy dog.\n";
const std::string kSmall =
    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

// One chunked answer of 1 MiB in chunks of 16 KiB.
std::string ChunkedAnswer() {
    std::string s = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk(16384, 'c');
    for (int i = 0; i < 64; ++i) s += "4000\r\n" + chunk + "\r\n";
    return s + "0\r\n\r\n";
}

struct HTTPBench {
    std::unique_ptr<TServerSocket> Listener;
    std::string Chunked = ChunkedAnswer();

    HTTPBench() {
        Listener = std::make_unique<TServerSocket>();
        Listener->SetAddress("127.0.0.1");
        Listener->BackLog = 64;
        const std::string* chunked = &Chunked;
        Listener->OnGetThread = [chunked](TObject*, TServerClientWinSocket*,
                                          TServerClientThread*& thread) {
            thread = new Session(chunked);
        };
        Listener->Open();
    }

    // Answers each request (a header block without body) of its connection:
    // "/big" with the chunked answer, anything else with the small one.
    class Session : public TThreadServerSocket {
      public:
        explicit Session(const std::string* chunked) : chunked_(chunked) {}
        void ClientExecute() override {
            TServerClientWinSocket& s = *ClientSocket();
            std::string pending, text;
            while (s.Connected && s.ReceiveText(text) && !text.empty()) {
                pending += text;
                std::size_t end;
                while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                    const bool big = pending.compare(0, 9, "GET /big ") == 0;
                    pending.erase(0, end + 4);
                    const std::string& answer = big ? *chunked_ : kSmall;
                    if (!SendBufAll(s, answer.data(), static_cast<std::uint32_t>(answer.size())))
                        return;
                }
            }
        }

      private:
        const std::string* chunked_;
    };

    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Listener->GetLocalPort()) + path;
    }
};

HTTPBench& Bench() {
    static HTTPBench bench;
    return bench;
}

// GET requests over one kept connection through the client.
void BM_DownloadURLKeptConnection(benchmark::State& state) {
    HTTPBench& b = Bench();
    TDownloadURLInfo info;
    const std::string url = b.URL("/small");
    for (auto _ : state) {
        if (DownloadURL(url, false, "", "", 0, "", &info, true, nullptr) != kBody) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DownloadURLKeptConnection)->UseRealTime();

// The same exchange by hand: the request sent whole, the known answer read
// with exact reads.
void BM_PlainSocketRoundTrip(benchmark::State& state) {
    HTTPBench& b = Bench();
    TCustomWinSocket client;
    if (client.Open("", "127.0.0.1", static_cast<std::uint16_t>(b.Listener->GetLocalPort())) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::string request = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string reply(kSmall.size(), '\0');
    for (auto _ : state) {
        if (!SendBufAll(client, request.data(), static_cast<std::uint32_t>(request.size())) ||
            !ReceiveExact(reply.data(), static_cast<std::uint32_t>(reply.size()), client, 10000)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSocketRoundTrip)->UseRealTime();

// A chunked body of 1 MiB per request over a kept connection, into memory
// or into a temporary file.
void BM_DownloadURLChunkedBody(benchmark::State& state) {
    HTTPBench& b = Bench();
    TDownloadURLInfo info;
    const bool inMemory = state.range(0) != 0;
    const std::string url = b.URL("/big");
    for (auto _ : state) {
        const std::string r = DownloadURLToString(url, false, "", "", 0, "", &info, inMemory);
        if (r.size() != 1u << 20) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_DownloadURLChunkedBody)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace
}  // namespace corvane
