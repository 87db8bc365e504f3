// Round trips of the numbered pipe calls: a send call (request 4099 with its
// synchronous 4-byte answer) to this process's own pipe server, once with a
// new connection per call as PipeSendCall makes it, once over one held
// connection; beside them the same 20-byte request and 4-byte answer over a
// plain socketpair with an echo thread, the floor of any local channel.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/os/MessageQueue.h"

namespace corvane {
namespace {

class Handler : public TMessageHandler {
  public:
    Handler() {
        SetMessageMethod(1280, [](TMessage& m) { m.Result = m.WParam + 1; });
    }
};

// The pipe server of a stand-in SMTP process in a folder of its own.
struct PipeServerFixture {
    PipeServerFixture() {
        char tmpl[] = "/tmp/corvane-bench-XXXXXX";
        folder = ::mkdtemp(tmpl);
        PipeFolderHook().Set([f = folder] { return f + "/"; });
        ResetPipePath();
        SetRunningServiceType(stSMTP);
        CreateMessageQueue(&handler);
        StartPipeServer();
        while (!PipeServerListening()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PipeServerFixture() {
        StopPipeServer();
        FreeMessageQueue();
        SetRunningServiceType(stNone);
        PipeFolderHook().Reset();
        ResetPipePath();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    Handler handler;
    std::string folder;
};

PipeServerFixture& Fixture() {
    static PipeServerFixture f;
    return f;
}

void BM_PipeSendCallNewConnection(benchmark::State& state) {
    Fixture();
    std::int32_t i = 0;
    for (auto _ : state) {
        bool ok = false;
        const std::int32_t r = PipeSendCall(stSMTP, 1280, i, 0, true, 0, &ok);
        if (!ok || r != i + 1) state.SkipWithError("wrong answer");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipeSendCallNewConnection);

void BM_PipeSendCallHeldConnection(benchmark::State& state) {
    Fixture();
    GetPipePath();
    TPipeClient client(GetServiceName(stSMTP, false, false), 0);
    if (!client.Connected()) {
        state.SkipWithError("no pipe");
        return;
    }
    std::int32_t i = 0;
    std::string reply;
    for (auto _ : state) {
        client.WriteString(BuildPipeMessageRequest(kPipeSendCall, 1280, i, 0));
        client.ReadExact(reply, 4);
        std::int32_t r = 0;
        std::memcpy(&r, reply.data(), reply.size() < 4 ? reply.size() : 4);
        if (r != i + 1) state.SkipWithError("wrong answer");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipeSendCallHeldConnection);

void BM_SocketpairEcho(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    std::thread echo([fd = fds[1]] {
        char buf[20];
        for (;;) {
            std::size_t got = 0;
            while (got < sizeof buf) {
                const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
                if (n <= 0) return;
                got += static_cast<std::size_t>(n);
            }
            std::int32_t v = 0;
            std::memcpy(&v, buf + 8, 4);
            ++v;
            if (::write(fd, &v, 4) != 4) return;
        }
    });
    std::int32_t i = 0;
    for (auto _ : state) {
        const std::string request = BuildPipeMessageRequest(kPipeSendCall, 1280, i, 0);
        if (::write(fds[0], request.data(), request.size()) != 20) break;
        std::int32_t r = 0;
        if (::read(fds[0], &r, 4) != 4 || r != i + 1) state.SkipWithError("wrong answer");
        ++i;
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SocketpairEcho);

}  // namespace
}  // namespace corvane
