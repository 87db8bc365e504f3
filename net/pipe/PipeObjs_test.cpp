#include "net/pipe/PipeObjs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/LogCapture.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;
using testing::TempDir;

std::string Counted(const std::string& text) {
    std::string out(4, '\0');
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    std::memcpy(out.data(), &n, 4);
    return out + text;
}

// Answers every counted text with the same counted text.
class EchoThread : public TPipeServerThread {
  public:
    using TPipeServerThread::TPipeServerThread;
    ~EchoThread() override {
        Stop();
        TerminateAndWait();
    }

  protected:
    void Execute() override {
        std::string text;
        while (!Terminated() && Pipe().ReadCounted(text))
            if (!Pipe().WriteString(Counted(text))) break;
    }
};

// Answers like EchoThread, each text after a few milliseconds of work.
class SlowEchoThread : public TPipeServerThread {
  public:
    using TPipeServerThread::TPipeServerThread;
    ~SlowEchoThread() override {
        Stop();
        TerminateAndWait();
    }

  protected:
    void Execute() override {
        std::string text;
        while (!Terminated() && Pipe().ReadCounted(text)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!Pipe().WriteString(Counted(text))) break;
        }
    }
};

// Reads nothing and answers nothing until it is stopped.
class SilentThread : public TPipeServerThread {
  public:
    using TPipeServerThread::TPipeServerThread;
    ~SilentThread() override {
        Stop();
        TerminateAndWait();
    }

  protected:
    void Execute() override {
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// Announces a text longer than any pipe takes.
class HugeThread : public SilentThread {
  public:
    using SilentThread::SilentThread;

  protected:
    void Execute() override {
        const std::uint32_t n = kMaxPipeCountedLength + 1;
        std::string head(4, '\0');
        std::memcpy(head.data(), &n, 4);
        Pipe().WriteString(head + std::string(64, 'x'));
        SilentThread::Execute();
    }
};

// Reads one text of the largest length a pipe takes and keeps how much
// memory the buffer held afterwards.
class DeclaredThread : public SilentThread {
  public:
    using SilentThread::SilentThread;
    static inline std::atomic<std::size_t> capacity{0};
    static inline std::atomic<bool> done{false};

  protected:
    void Execute() override {
        std::string text;
        Pipe().ReadExact(text, static_cast<std::int32_t>(kMaxPipeCountedLength));
        capacity = text.capacity();
        done = true;
        SilentThread::Execute();
    }
};

enum class Mode { Echo, SlowEcho, Silent, Huge, Declared };

class PipeObjsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::chmod(dir_.Path().c_str(), 0755);
        SetPipePrefix(dir_.Folder() + "var/.pipe.");
    }
    void TearDown() override {
        server_.reset();
        SetPipePrefix("");
    }
    void Serve(Mode mode) {
        server_ = std::make_unique<TPipeServerWaitThread>(
            "Test",
            [mode](std::unique_ptr<TPipeServerThread>& thread, std::unique_ptr<TPipeServer>& pipe) {
                switch (mode) {
                    case Mode::Echo:
                        thread = std::make_unique<EchoThread>(std::move(pipe));
                        break;
                    case Mode::SlowEcho:
                        thread = std::make_unique<SlowEchoThread>(std::move(pipe));
                        break;
                    case Mode::Silent:
                        thread = std::make_unique<SilentThread>(std::move(pipe));
                        break;
                    case Mode::Huge:
                        thread = std::make_unique<HugeThread>(std::move(pipe));
                        break;
                    case Mode::Declared:
                        thread = std::make_unique<DeclaredThread>(std::move(pipe));
                        break;
                }
            });
        ASSERT_TRUE(server_->Start());
        ASSERT_TRUE(Eventually([&] { return server_->Listening(); }));
    }
    std::string PipeFile() const { return dir_.Folder() + "var/.pipe.Test"; }

    TempDir dir_;
    std::unique_ptr<TPipeServerWaitThread> server_;
};

TEST_F(PipeObjsTest, NoPrefixNoPipe) {
    SetPipePrefix("");
    testing::LogCapture log;
    TPipeClient client("Test", 200);
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.ConnectResult);
    TPipeServer listener("Test", 0, false);
    EXPECT_FALSE(listener.Listening());
    EXPECT_FALSE(log.With("Pipe Test: no pipe folder known").empty());
    // Nothing was made in the shared temporary folder either.
    EXPECT_FALSE(std::filesystem::exists("/tmp/Test"));
}

TEST_F(PipeObjsTest, RoundTripsAFileOfItsOwnAndCleansUp) {
    // A stale file left by a crashed process is replaced.
    std::filesystem::create_directories(dir_.File("var"));
    testing::WriteRaw(PipeFile(), "stale");
    Serve(Mode::Echo);
    struct stat st {};
    ASSERT_EQ(::stat(PipeFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TPipeClient client("Test", 5000);
    ASSERT_TRUE(client.ConnectResult);
    EXPECT_EQ(client.PeerPid, ::getpid());
    EXPECT_EQ(client.Path(), PipeFile());
    struct Case {
        std::string text;
    };
    const Case cases[] = {{""}, {"one"}, {std::string(300000, 'z')}, {std::string("\0\1\2", 3)}};
    for (const Case& c : cases) {
        ASSERT_TRUE(client.WriteString(Counted(c.text)));
        std::string back = "junk";
        ASSERT_TRUE(client.ReadCounted(back)) << c.text.size();
        EXPECT_EQ(back, c.text);
    }
    // Several clients are served at once.
    TPipeClient second("Test", 5000);
    ASSERT_TRUE(second.Connected());
    ASSERT_TRUE(second.WriteString(Counted("two")));
    std::string back;
    ASSERT_TRUE(second.ReadCounted(back));
    EXPECT_EQ(back, "two");
    EXPECT_TRUE(Eventually([&] { return server_->ActiveConnections() == 2; }));

    // Stopping ends the connections too and removes the file.
    server_.reset();
    EXPECT_FALSE(std::filesystem::exists(PipeFile()));
    EXPECT_FALSE(client.ReadCounted(back));
    EXPECT_FALSE(TPipeClient("Test", 200).Connected());
}

TEST_F(PipeObjsTest, ASilentPeerCostsOneTimeOut) {
    Serve(Mode::Silent);
    TPipeClient client("Test", 200);
    ASSERT_TRUE(client.Connected());
    std::string text;
    EXPECT_FALSE(client.ReadString(text, 16));
    EXPECT_FALSE(client.ReadCounted(text));
    // A peer that does not read: the write stops when the buffers are full.
    std::int32_t written = 0;
    const std::string big(64 * 1024 * 1024, 'w');
    EXPECT_FALSE(client.Write(big.data(), static_cast<std::int32_t>(big.size()), written));
    EXPECT_LT(written, static_cast<std::int32_t>(big.size()));
}

TEST_F(PipeObjsTest, ALengthAboveTheCapClosesThePipe) {
    Serve(Mode::Huge);
    TPipeClient client("Test", 5000);
    ASSERT_TRUE(client.Connected());
    testing::LogCapture log;
    std::string text = "x";
    EXPECT_FALSE(client.ReadCounted(text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(log.With("Pipe Test: counted length 16777217 exceeds the limit").empty());
}

TEST_F(PipeObjsTest, ALengthAloneCostsNoMemory) {
    DeclaredThread::done = false;
    Serve(Mode::Declared);
    {
        TPipeClient client("Test", 5000);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.WriteString("ten bytes!"));
    }
    ASSERT_TRUE(Eventually([] { return DeclaredThread::done.load(); }));
    // What the peer sent, not what the reader asked for.
    EXPECT_LT(DeclaredThread::capacity.load(), 1024u * 1024u);
}

TEST_F(PipeObjsTest, ConnectionsBeyondTheCapWaitForAPlace) {
    Serve(Mode::Echo);
    testing::LogCapture log;
    std::vector<std::unique_ptr<TPipeClient>> clients;
    for (std::size_t i = 0; i < kMaxPipeConnections + 8; ++i) {
        clients.push_back(std::make_unique<TPipeClient>("Test", 20000));
        ASSERT_TRUE(clients.back()->Connected()) << i;
        ASSERT_TRUE(clients.back()->WriteString(Counted("hi " + std::to_string(i))));
    }
    EXPECT_TRUE(Eventually([&] {
        return !log.With("Pipe Test: 32 connections served at once, further connections wait")
                    .empty();
    }));
    EXPECT_EQ(server_->ActiveConnections(), kMaxPipeConnections);
    // The first ones are served; the others are not, and not closed either.
    for (std::size_t i = 0; i < kMaxPipeConnections; ++i) {
        std::string back;
        EXPECT_TRUE(clients[i]->ReadCounted(back)) << i;
        EXPECT_EQ(back, "hi " + std::to_string(i));
    }
    for (std::size_t i = kMaxPipeConnections; i < clients.size(); ++i) {
        pollfd p{clients[i]->Handle(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << i;
    }
    EXPECT_EQ(server_->ActiveConnections(), kMaxPipeConnections);
    // Places that free up serve the waiting ones, with what they sent.
    for (std::size_t i = 0; i < kMaxPipeConnections; ++i) clients[i].reset();
    for (std::size_t i = kMaxPipeConnections; i < clients.size(); ++i) {
        std::string back;
        EXPECT_TRUE(clients[i]->ReadCounted(back)) << i;
        EXPECT_EQ(back, "hi " + std::to_string(i));
    }
    clients.clear();
    EXPECT_TRUE(Eventually([&] { return server_->ActiveConnections() == 0; }));
}

TEST_F(PipeObjsTest, ManyConcurrentCallersAreAllAnswered) {
    // More callers than the server serves at once, each opening a new
    // connection per call as the pipe calls do, against calls that take a
    // little time: every call is answered.
    Serve(Mode::SlowEcho);
    constexpr int kCallers = 50;
    constexpr int kCalls = 20;
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const std::string text = std::to_string(t) + "/" + std::to_string(i);
                TPipeClient client("Test", 30000);
                std::string back;
                if (!client.Connected() || !client.WriteString(Counted(text)) ||
                    !client.ReadCounted(back) || back != text)
                    ++failed;
            }
        });
    }
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(PipeObjsTest, AFailedAcceptIsRetried) {
    Serve(Mode::Echo);
    testing::LogCapture log;
    // The client's socket is made first; then no descriptor is left, so
    // the accept of its connection fails.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, PipeFile().c_str());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    int lowest = 0;
    while (::fcntl(lowest, F_GETFD) != -1) ++lowest;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    const bool logged =
        connected && Eventually([&] { return !log.With("Pipe Test: accept failed").empty(); });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(logged);
    // The pipe service goes on and serves the waiting connection.
    const std::string request = Counted("after");
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string back;
    char buf[64];
    while (back.size() < request.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        back.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(back, request);
}

TEST_F(PipeObjsTest, AnotherUserIsClosedAndLogged) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as nobody needs root";
    Serve(Mode::Echo);
    // Opened up, so that only the peer check stands in the way.
    ASSERT_EQ(::chmod(dir_.File("var").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(PipeFile().c_str(), 0666), 0);
    testing::LogCapture log;
    const std::string script = testing::WriteTestFile(dir_, "peer.py", R"PY(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(sys.argv[1])
try:
    s.sendall(struct.pack("<i", 2) + b"hi")
    print("closed" if s.recv(16) == b"" else "answered")
except (ConnectionResetError, BrokenPipeError):
    print("closed")
)PY");
    ::chmod(script.c_str(), 0644);
    const std::string python = std::string(testing::kPython) + " " + testing::ShellQuote(script) +
                               " " + testing::ShellQuote(PipeFile());
    const testing::ToolResult stranger =
        testing::RunClient("setpriv --reuid=nobody --regid=nogroup --clear-groups " + python);
    EXPECT_EQ(stranger.output, "closed\n") << stranger;
    EXPECT_TRUE(Eventually(
        [&] { return !log.With("Pipe Test: connection of user id 65534 (pid ").empty(); }));
    // The server's own user is served.
    const testing::ToolResult own = testing::RunClient(python);
    EXPECT_EQ(own.output, "answered\n") << own;
}

}  // namespace
}  // namespace corvane
