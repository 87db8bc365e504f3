#include "im/IMClusterRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "net/socket/SocketUtils.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A listener on a free loopback port.
struct Listener {
    Listener() { EXPECT_EQ(socket.BindAndListen("", "127.0.0.1", 8, 0), 0); }
    int Port() { return socket.GetLocalPort(); }
    // The next connection, or nullptr when none comes within WaitMs.
    std::unique_ptr<TCustomWinSocket> Next(int waitMs = 5000) {
        if (WaitForReadable(socket.Handle, waitMs) <= 0) return nullptr;
        const std::int32_t handle = socket.Accept(socket.Handle);
        if (handle < 0) return nullptr;
        return std::make_unique<TCustomWinSocket>(handle);
    }
    TCustomWinSocket socket;
};

// Reads from Socket until Count bytes came or nothing more comes in time.
std::string ReadBytes(TCustomWinSocket& socket, std::size_t count, int waitMs = 5000) {
    std::string out;
    char block[4096];
    while (out.size() < count && socket.WaitForData(waitMs)) {
        const std::int32_t n = socket.ReceiveBuf(block, sizeof block);
        if (n <= 0) break;
        out.append(block, static_cast<std::size_t>(n));
    }
    return out;
}

// True when the peer of Socket closed its end within WaitMs (what came
// before the end is read away).
bool SeesEnd(TCustomWinSocket& socket, int waitMs = 5000) {
    char block[256];
    while (socket.WaitForData(waitMs)) {
        if (socket.ReceiveBuf(block, sizeof block) <= 0) return true;
    }
    return false;
}

std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(count, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// A client connected to this node's listener, the connection the node
// accepted (what the session thread relays) and the primary node's
// listener.
class IMClusterRelayTest : public ::testing::Test {
  protected:
    void SetUp() override { Connect(); }
    // A new client connection, and the node's end of it.
    void Connect() {
        client_.Close();
        ASSERT_EQ(client_.Open("", "127.0.0.1", static_cast<std::uint16_t>(node_.Port())), 0);
        accepted_ = node_.Next();
        ASSERT_NE(accepted_, nullptr);
    }
    // Runs the relay of the accepted connection to Primary in a thread.
    std::future<bool> Relay(const std::string& primary, std::int32_t waitMs = 5000) {
        return std::async(std::launch::async, [this, primary, waitMs] {
            return RelayToPrimaryNode(*accepted_, primary, waitMs, [this] { return stop_.load(); });
        });
    }
    std::string PrimaryAddress() { return "127.0.0.1:" + std::to_string(primary_.Port()); }

    Listener node_;
    Listener primary_;
    TClientWinSocket client_;
    std::unique_ptr<TCustomWinSocket> accepted_;
    std::atomic<bool> stop_{false};
};

// Binary data larger than a block goes through both ways unchanged, and
// bytes sent in turn keep their order; when the client leaves, the
// primary sees the end.
TEST_F(IMClusterRelayTest, CopiesBothWaysByteForByteAndEndsWithTheClient) {
    std::future<bool> relay = Relay(PrimaryAddress());
    std::unique_ptr<TCustomWinSocket> upstream = primary_.Next();
    ASSERT_NE(upstream, nullptr);
    const std::string up = RandomBytes(100000, 1);
    const std::string down = RandomBytes(70001, 2);
    std::thread sender([&] { EXPECT_TRUE(SendBufAll(client_, up.data(), up.size())); });
    EXPECT_TRUE(SendBufAll(*upstream, down.data(), down.size()));
    EXPECT_EQ(ReadBytes(*upstream, up.size()), up);
    EXPECT_EQ(ReadBytes(client_, down.size()), down);
    sender.join();
    for (const char* turn : {"<stream:stream to='a.test'>", "<message/>", "</stream:stream>"}) {
        ASSERT_EQ(client_.SendText(turn), static_cast<std::int32_t>(std::strlen(turn)));
        EXPECT_EQ(ReadBytes(*upstream, std::strlen(turn)), turn);
        ASSERT_EQ(upstream->SendText(turn), static_cast<std::int32_t>(std::strlen(turn)));
        EXPECT_EQ(ReadBytes(client_, std::strlen(turn)), turn);
    }
    client_.Close();
    EXPECT_TRUE(SeesEnd(*upstream));
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(relay.get());
}

// Every way the relay ends closes both connections: the primary leaving,
// nothing sent within the wait limit, the thread told to stop.
TEST_F(IMClusterRelayTest, EveryEndClosesBothSides) {
    struct Case {
        const char* name;
        std::int32_t waitMs;
        bool primaryCloses;
        bool stop;
    };
    const Case cases[] = {
        {"the primary closes", 5000, true, false},
        {"both idle past the wait limit", 300, false, false},
        {"the thread stops", 200, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (accepted_ == nullptr) {
            ASSERT_NO_FATAL_FAILURE(Connect());
        }
        stop_ = false;
        const auto started = std::chrono::steady_clock::now();
        std::future<bool> relay = Relay(PrimaryAddress(), c.stop ? 60000 : c.waitMs);
        std::unique_ptr<TCustomWinSocket> upstream = primary_.Next();
        ASSERT_NE(upstream, nullptr);
        if (c.primaryCloses) upstream->Close();
        if (c.stop) {
            // Once the relay runs, the flag is asked between blocks: one
            // more block wakes it.
            ASSERT_EQ(client_.SendText("x"), 1);
            EXPECT_EQ(ReadBytes(*upstream, 1), "x");
            stop_ = true;
            ASSERT_EQ(client_.SendText("y"), 1);
        }
        ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(relay.get());
        EXPECT_TRUE(SeesEnd(client_));
        if (!c.primaryCloses) {
            EXPECT_TRUE(SeesEnd(*upstream));
        }
        if (c.waitMs == 300) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << "waited its limit";
        }
        accepted_.reset();
    }
}

// A relay that cannot start closes the client and says so: no primary
// node, one that does not answer, or one that is this node's own
// listener (which would relay to itself without end).
TEST_F(IMClusterRelayTest, RefusedRelaysCloseTheClient) {
    int closedPort = 0;
    {
        Listener gone;
        closedPort = gone.Port();
    }
    struct Case {
        const char* name;
        std::string primary;
    };
    const Case cases[] = {
        {"no primary node", ""},
        {"nobody listens", "127.0.0.1:" + std::to_string(closedPort)},
        {"this very listener", "127.0.0.1:" + std::to_string(node_.Port())},
        {"this listener by its default port", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (accepted_ == nullptr) {
            ASSERT_NO_FATAL_FAILURE(Connect());
        }
        std::future<bool> relay = Relay(c.primary);
        ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(relay.get());
        EXPECT_TRUE(SeesEnd(client_));
        accepted_.reset();
        // The connection the relay made to this node is accepted and ends.
        if (std::unique_ptr<TCustomWinSocket> loop = node_.Next(200)) {
            EXPECT_TRUE(SeesEnd(*loop));
        }
    }
}

}  // namespace
}  // namespace corvane
