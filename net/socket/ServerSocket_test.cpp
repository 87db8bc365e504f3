/*
 * Runs TServerSocket and TThreadClientSocket over real loopback sockets and checks what peers
 * receive, how many session threads exist and what is left after a stop. A test opens a listener,
 * often through EchoServer, whose handler makes an EchoThread when a connection needs a new
 * thread; the peers are Python scripts run by StartPeer, which report line by line. Sessions
 * record what they see in a SessionLog that they share with the test, so the log is declared
 * before the listener and outlives its threads. A line read from a peer puts the steps in order,
 * and counts that change later on other threads are polled with WaitUntil.
 */
#include "net/socket/ServerSocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/socket/CommandUnit.h"
#include "net/socket/SocketUtils.h"
#include "net/testing/SocketTestSupport.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

using testing::NextLine;
using testing::ReadPort;
using testing::StartPeer;
using testing::TempDir;
using testing::WaitUntil;

// What the sessions of a test saw: one entry per connection served.
struct SessionLog {
    // Guards entries only; the counters below are atomics and are read without it.
    std::mutex m;
    struct Entry {
        // Serial of the thread object, so two entries with the same number were served by the same
        // thread.
        int thread;
        // KeepInCache as it stood when the first text of the connection arrived.
        bool cached;
        std::string first;
    };
    std::vector<Entry> entries;
    // Also the source of the serials: EchoThread takes the value after its own increment, so the
    // first thread is 1.
    std::atomic<int> threadsMade{0};
    // Raised in the thread object's destructor. Equality with threadsMade therefore means that the
    // objects have reached destruction, not merely that their sessions are over.
    std::atomic<int> threadsEnded{0};
    std::atomic<std::size_t> stackSize{0};

    void Add(int thread, bool cached, const std::string& first) {
        std::lock_guard<std::mutex> g(m);
        entries.push_back({thread, cached, first});
    }
    // Hands out a copy made under the lock, so a test can walk it while sessions go on adding.
    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> g(m);
        return entries;
    }
};

// Reads the attributes of the calling thread, so it has to run on the thread being measured. A
// failed query gives 0, which cannot pass for a real stack size. The attribute object is destroyed
// only after a successful query, because only then has it been filled.
std::size_t CurrentStackSize() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &size);
        ::pthread_attr_destroy(&attr);
    }
    return size;
}

// Echoes each piece of text back until the peer closes or sends QUIT; BOOM
// makes the session throw.
class EchoThread : public TThreadServerSocket {
  public:
    // The increment and the read of its result are one atomic step, so no two threads get the same
    // serial.
    explicit EchoThread(SessionLog& log) : log_(log), serial_(++log.threadsMade) {}
    ~EchoThread() override { ++log_.threadsEnded; }

    // One call serves one connection. A cached thread enters again with its next client, which is
    // why the text and the first line are locals and not members.
    void ClientExecute() override {
        log_.stackSize = CurrentStackSize();
        TServerClientWinSocket& s = *ClientSocket();
        std::string text, first;
        while (s.Connected && s.ReceiveText(text) && !text.empty()) {
            // Logged once per connection and before the echo is sent: a peer that has its echo can
            // rely on the entry being there, and the tests read the log on that basis.
            if (first.empty()) {
                first = text;
                log_.Add(serial_, KeepInCache, Trim(first));
            }
            // Thrown ahead of the echo, so the peer sees the connection end without having
            // received a byte.
            if (text.find("BOOM") != std::string::npos) throw std::runtime_error("session fault");
            // The echo leaves before QUIT or STOP is acted on, so the peer first gets its answer
            // and then the end of the connection.
            SendBufAll(s, text.data(), static_cast<std::uint32_t>(text.size()));
            if (text.find("QUIT") != std::string::npos) break;
            if (text.find("STOP") != std::string::npos) {
                // Close runs on a session thread here, so the listener has to stop while one of
                // its own sessions is the caller.
                ServerSocket->Close();
                break;
            }
        }
        // A session may ask its listener for its address while the listener
        // stops and waits for the session to end.
        if (ServerSocket != nullptr) ServerSocket->GetLocalAddress();
    }

  private:
    // A reference, since the destructor still counts in the log; the log must live longer than the
    // thread object.
    SessionLog& log_;
    int serial_;
};

// A listener on 127.0.0.1 whose threads are EchoThreads.
struct EchoServer {
    // Makes the settings before Open, as a later change of MaxConnections would wait for the next
    // opening. With the default of 0 the tests below have eleven connections served at the same
    // time.
    explicit EchoServer(SessionLog& log, int maxConnections = 0) {
        server.SetAddress("127.0.0.1");
        server.BackLog = 16;
        server.MaxConnections = maxConnections;
        // Called when no cached thread can take the connection, which makes threadsMade a count of
        // the times the cache could not help.
        server.OnGetThread = [&log](TObject*, TServerClientWinSocket*,
                                    TServerClientThread*& thread) { thread = new EchoThread(log); };
        server.Open();
    }
    // Asks the bound listener for its port, so it is useful only after Open and no test depends on
    // a fixed number.
    std::string PortText() { return std::to_string(server.GetLocalPort()); }
    TServerSocket server;
};

// Opens connections on command: "open N" opens N more and sends each its
// index; "ask I" sends I again and waits (up to W seconds, default 10) for
// the echo, printing it or "none"; "close I" closes one; "closeall".
const char* kClientDriver =
    "port = int(sys.argv[1]); conns = []\n"
    "for line in sys.stdin:\n"
    "    cmd = line.split()\n"
    "    if cmd[0] == 'open':\n"
    "        for _ in range(int(cmd[1])):\n"
    "            c = socket.create_connection(('127.0.0.1', port)); conns.append(c)\n"
    "            c.sendall(('c%d\\n' % (len(conns) - 1)).encode())\n"
    "        say('OPENED', len(conns))\n"
    "    elif cmd[0] == 'ask':\n"
    "        c = conns[int(cmd[1])]; c.settimeout(float(cmd[2]) if len(cmd) > 2 else 10)\n"
    "        try:\n"
    "            d = c.recv(100); say('ECHO', d.decode().strip() if d else 'closed')\n"
    "        except socket.timeout:\n"
    "            say('ECHO none')\n"
    "    elif cmd[0] == 'close':\n"
    "        conns[int(cmd[1])].close(); say('CLOSED')\n"
    "    elif cmd[0] == 'closeall':\n"
    "        for c in conns: c.close()\n"
    "        conns = []; say('CLOSED')\n";

// Runs Count connections one after the other, each sending its index and
// reading the echo; prints the echoes.
const char* kSequentialClient =
    "port = int(sys.argv[1]); out = []\n"
    "for i in range(int(sys.argv[2])):\n"
    "    c = socket.create_connection(('127.0.0.1', port)); c.settimeout(10)\n"
    "    c.sendall(('s%d QUIT\\n' % i).encode()); d = b''\n"
    "    while True:\n"
    "        x = c.recv(100)\n"
    "        if not x: break\n"
    "        d += x\n"
    "    out.append(d.decode().split()[0] if d else 'closed'); c.close()\n"
    "say(' '.join(out))\n";

// The client reads each connection to its end before it opens the next. That order matters: two
// connections at once would need two threads, and the check for a single serial would fail.
TEST(ServerSocketTest, ServesConnectionsAndReusesCachedThreads) {
    SessionLog log;
    TempDir dir;
    {
        // The inner scope destroys the listener ahead of the final check, while the log is still
        // alive to be compared.
        EchoServer echo(log);
        EXPECT_TRUE(echo.server.GetActive());
        EXPECT_EQ(echo.server.Socket(), &echo.server);
        auto client = StartPeer(dir, "seq.py", kSequentialClient, {echo.PortText(), "6"});
        // The client prints only the first word of each echo, so "s0 QUIT" is reported as "s0".
        EXPECT_EQ(NextLine(*client), "s0 s1 s2 s3 s4 s5");
        const auto entries = log.Entries();
        ASSERT_EQ(entries.size(), 6u);
        // One cached thread serves connection after connection.
        for (const auto& e : entries) {
            EXPECT_EQ(e.thread, entries[0].thread);
            EXPECT_TRUE(e.cached);
        }
        EXPECT_EQ(log.threadsMade, 1);
        EXPECT_EQ(log.stackSize, TThread::kSocketThreadStackSize);
        // The client can see the end of its connection before the server has counted it out, so
        // this number is awaited.
        EXPECT_TRUE(WaitUntil([&] { return echo.server.GetActiveConnections() == 0; }));
        EXPECT_EQ(echo.server.GetThreadCount(), 1);
        // Active threads are those serving a connection, while the thread count includes those
        // idle in the cache: 0 against 1 here.
        EXPECT_EQ(echo.server.GetActiveThreads(), 0);
    }
    // Closing the listener joined and freed the cached thread.
    EXPECT_EQ(log.threadsEnded, log.threadsMade);
}

// The cache holds ten threads by default. Of eleven sessions held open together, one therefore
// runs with KeepInCache false, and that is the thread that ends when its client leaves.
TEST(ServerSocketTest, ThreadsBeyondTheCacheEndWithTheirConnection) {
    SessionLog log;
    TempDir dir;
    EchoServer echo(log);
    auto driver = StartPeer(dir, "driver.py", kClientDriver, {echo.PortText()});
    driver->WriteLine("open 11");
    ASSERT_EQ(NextLine(*driver), "OPENED 11");
    // Each echo proves that its session is running and has logged itself, so the counts below are
    // settled when they are read.
    for (int i = 0; i < 11; ++i) {
        driver->WriteLine("ask " + std::to_string(i));
        EXPECT_EQ(NextLine(*driver), "ECHO c" + std::to_string(i));
    }
    EXPECT_EQ(echo.server.GetActiveThreads(), 11);
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 11u);
    int cached = 0;
    std::set<int> threads;
    for (const auto& e : entries) {
        cached += e.cached ? 1 : 0;
        threads.insert(e.thread);
    }
    // Eleven different serials: no thread served two of the connections that were open together.
    EXPECT_EQ(threads.size(), 11u);
    EXPECT_EQ(cached, 10);

    driver->WriteLine("closeall");
    ASSERT_EQ(NextLine(*driver), "CLOSED");
    // The 11 threads less the 1 outside the cache leave 10.
    EXPECT_TRUE(WaitUntil([&] { return echo.server.GetThreadCount() == 10; }));
    EXPECT_TRUE(WaitUntil([&] { return echo.server.GetActiveConnections() == 0; }));

    // The cached ten serve what comes next; no thread is made for it.
    auto seq = StartPeer(dir, "seq.py", kSequentialClient, {echo.PortText(), "3"});
    EXPECT_EQ(NextLine(*seq), "s0 s1 s2");
    EXPECT_EQ(log.threadsMade, 11);
}

TEST(ServerSocketTest, CacheSizeZeroEndsEveryThread) {
    SessionLog log;
    TempDir dir;
    EchoServer echo(log);
    auto driver = StartPeer(dir, "driver.py", kClientDriver, {echo.PortText()});
    driver->WriteLine("open 3");
    ASSERT_EQ(NextLine(*driver), "OPENED 3");
    for (int i = 0; i < 3; ++i) {
        driver->WriteLine("ask " + std::to_string(i));
        EXPECT_EQ(NextLine(*driver), "ECHO c" + std::to_string(i));
    }
    // Set while the three sessions still hold their connections, so the check covers threads that
    // entered the cache under the old size and not just new ones.
    echo.server.SetThreadCacheSize(0);
    echo.server.SetThreadCacheSize(0);  // the same value changes nothing
    EXPECT_EQ(echo.server.GetThreadCacheSize(), 0);
    driver->WriteLine("closeall");
    ASSERT_EQ(NextLine(*driver), "CLOSED");
    EXPECT_TRUE(WaitUntil([&] { return echo.server.GetThreadCount() == 0; }));

    // A larger size again: new threads register into the cache.
    echo.server.SetThreadCacheSize(2);
    auto seq = StartPeer(dir, "seq.py", kSequentialClient, {echo.PortText(), "2"});
    EXPECT_EQ(NextLine(*seq), "s0 s1");
    // Three threads from the first round and one that served both sequential connections make 4.
    EXPECT_EQ(log.threadsMade, 4);
    EXPECT_TRUE(WaitUntil([&] { return echo.server.GetThreadCount() == 1; }));
}

TEST(ServerSocketTest, ConnectionLimitHoldsTheNextClientInTheBacklog) {
    SessionLog log;
    TempDir dir;
    EchoServer echo(log, 2);
    auto driver = StartPeer(dir, "driver.py", kClientDriver, {echo.PortText()});
    driver->WriteLine("open 3");
    // The third connect succeeds even though the listener does not accept it, because the kernel
    // completes the handshake into the backlog. Only the missing echo shows the limit.
    ASSERT_EQ(NextLine(*driver), "OPENED 3");
    driver->WriteLine("ask 0");
    EXPECT_EQ(NextLine(*driver), "ECHO c0");
    driver->WriteLine("ask 1");
    EXPECT_EQ(NextLine(*driver), "ECHO c1");
    // The text "c2" went out with the open and waits in the socket buffer. Half a second without
    // an echo is taken to mean that no session has the connection.
    driver->WriteLine("ask 2 0.5");
    EXPECT_EQ(NextLine(*driver), "ECHO none");
    EXPECT_EQ(echo.server.GetActiveConnections(), 2);
    // A change while listening has no effect until the listener reopens.
    echo.server.MaxConnections = 0;
    driver->WriteLine("ask 2 0.3");
    EXPECT_EQ(NextLine(*driver), "ECHO none");

    // The count falls from 2 to 1, below the limit the listener was opened with, which frees the
    // place for the waiting client.
    driver->WriteLine("close 0");
    ASSERT_EQ(NextLine(*driver), "CLOSED");
    driver->WriteLine("ask 2");
    EXPECT_EQ(NextLine(*driver), "ECHO c2");
}

// A pause does not interrupt an accept in progress. Of the two connections opened after it, the
// first is therefore served and the second waits for the resume.
TEST(ServerSocketTest, PauseHoldsAcceptsAfterTheOneUnderWay) {
    SessionLog log;
    TempDir dir;
    EchoServer echo(log);
    auto driver = StartPeer(dir, "driver.py", kClientDriver, {echo.PortText()});
    driver->WriteLine("open 1");
    ASSERT_EQ(NextLine(*driver), "OPENED 1");
    driver->WriteLine("ask 0");
    EXPECT_EQ(NextLine(*driver), "ECHO c0");
    // Give the accept thread the moment it needs to wait in its next accept.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    echo.server.SetPaused(true);
    EXPECT_TRUE(echo.server.GetPaused());
    driver->WriteLine("open 2");
    ASSERT_EQ(NextLine(*driver), "OPENED 3");
    // The accept already waiting when the pause came still completes.
    driver->WriteLine("ask 1");
    EXPECT_EQ(NextLine(*driver), "ECHO c1");
    driver->WriteLine("ask 2 0.5");
    EXPECT_EQ(NextLine(*driver), "ECHO none");
    // No further connection arrives after this, so the resume alone has to bring the accept thread
    // back to the client already waiting.
    echo.server.SetPaused(false);
    driver->WriteLine("ask 2");
    EXPECT_EQ(NextLine(*driver), "ECHO c2");
}

// With OnGetThread unset nobody supplies a thread, so the listener closes what it accepted and
// goes on. The client reads no data and prints "closed" once for each of its two connections.
TEST(ServerSocketTest, WithoutAThreadHandlerEveryConnectionIsClosed) {
    TempDir dir;
    TServerSocket server;
    server.SetAddress("127.0.0.1");
    server.Open();
    auto seq =
        StartPeer(dir, "seq.py", kSequentialClient, {std::to_string(server.GetLocalPort()), "2"});
    EXPECT_EQ(NextLine(*seq), "closed closed");
    EXPECT_TRUE(server.GetActive());
    EXPECT_TRUE(WaitUntil([&] { return server.GetActiveConnections() == 0; }));
}

TEST(ServerSocketTest, ASessionThatThrowsEndsItsThread) {
    SessionLog log;
    TempDir dir;
    EchoServer echo(log);
    auto driver = StartPeer(dir, "driver.py", kClientDriver, {echo.PortText()});
    driver->WriteLine("open 1");
    ASSERT_EQ(NextLine(*driver), "OPENED 1");
    driver->WriteLine("ask 0");
    EXPECT_EQ(NextLine(*driver), "ECHO c0");
    // A second client beside the first, so the exception strikes in a thread of its own while
    // another session is still open.
    auto boom = StartPeer(dir, "boom.py",
                          "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                          "c.settimeout(10); c.sendall(b'BOOM\\n')\n"
                          "say('BOOM', 'closed' if c.recv(10) == b'' else 'open')\n",
                          {echo.PortText()});
    EXPECT_EQ(NextLine(*boom), "BOOM closed");
    // Two threads were made; the one that threw is gone, and the 1 left is still serving the first
    // client.
    EXPECT_TRUE(WaitUntil([&] { return echo.server.GetThreadCount() == 1; }));
    EXPECT_EQ(log.threadsMade, 2);
    // The listener goes on serving.
    auto seq = StartPeer(dir, "seq.py", kSequentialClient, {echo.PortText(), "1"});
    EXPECT_EQ(NextLine(*seq), "s0");
    EXPECT_EQ(log.threadsMade, 3);  // the thread that failed was not reused
}

TEST(ServerSocketTest, StoppingWithConnectionsOpenJoinsEverything) {
    SessionLog log;
    TempDir dir;
    // Held by pointer, so that reset can destroy the server at the end while the log remains for
    // the last comparison.
    auto echo = std::make_unique<EchoServer>(log);
    auto driver = StartPeer(dir, "driver.py", kClientDriver, {echo->PortText()});
    driver->WriteLine("open 4");
    ASSERT_EQ(NextLine(*driver), "OPENED 4");
    for (int i = 0; i < 4; ++i) {
        driver->WriteLine("ask " + std::to_string(i));
        EXPECT_EQ(NextLine(*driver), "ECHO c" + std::to_string(i));
    }
    // A half-open client that has not said anything yet, too.
    auto silent = StartPeer(dir, "silent.py",
                            "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                            "say('IN'); c.settimeout(20)\n"
                            "say('END', 'closed' if c.recv(10) == b'' else 'data')\n",
                            {echo->PortText()});
    ASSERT_EQ(NextLine(*silent), "IN");
    // Four connections of the driver and the silent one make 5. Waiting for that number makes sure
    // the silent client was accepted and is not just sitting in the backlog when Close is called.
    ASSERT_TRUE(WaitUntil([&] { return echo->server.GetActiveConnections() == 5; }));

    // Every session is blocked in a read with the default time-out of a
    // minute; stopping wakes them.
    echo->server.Close();
    EXPECT_FALSE(echo->server.GetActive());
    EXPECT_EQ(echo->server.Handle, -1);
    // Read at once and not through WaitUntil: Close returns after the sessions have been joined,
    // so these values have to be final already.
    EXPECT_EQ(echo->server.GetThreadCount(), 0);
    EXPECT_EQ(echo->server.GetActiveConnections(), 0);
    EXPECT_EQ(log.threadsEnded, log.threadsMade);
    EXPECT_EQ(NextLine(*silent), "END closed");
    // The driver still holds its own ends of the connections; the empty read it gets from them is
    // what it prints as "closed".
    for (int i = 0; i < 4; ++i) {
        driver->WriteLine("ask " + std::to_string(i));
        EXPECT_EQ(NextLine(*driver), "ECHO closed");
    }
    // Closed twice is nothing; the listener opens again on a new port.
    echo->server.Close();
    // Port 0 lets the system choose, so the second bind does not depend on the old port being free
    // again.
    echo->server.Port = 0;
    echo->server.Open();
    EXPECT_TRUE(echo->server.GetActive());
    auto seq = StartPeer(dir, "seq.py", kSequentialClient, {echo->PortText(), "1"});
    EXPECT_EQ(NextLine(*seq), "s0");
    echo.reset();
    EXPECT_EQ(log.threadsEnded, log.threadsMade);
}

// A thread cannot join itself, so a Close called from a session cannot wait for that session's own
// end. The other two sessions are there to show that they are still stopped by it.
TEST(ServerSocketTest, ASessionMayStopItsOwnListener) {
    SessionLog log;
    TempDir dir;
    EchoServer echo(log);
    auto driver = StartPeer(dir, "driver.py", kClientDriver, {echo.PortText()});
    driver->WriteLine("open 2");
    ASSERT_EQ(NextLine(*driver), "OPENED 2");
    driver->WriteLine("ask 0");
    EXPECT_EQ(NextLine(*driver), "ECHO c0");
    driver->WriteLine("ask 1");
    EXPECT_EQ(NextLine(*driver), "ECHO c1");
    auto stopper = StartPeer(dir, "stop.py",
                             "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                             "c.settimeout(10); c.sendall(b'STOP\\n'); d = b''\n"
                             "while True:\n"
                             "    x = c.recv(100)\n"
                             "    if not x: break\n"
                             "    d += x\n"
                             "say('GOT', d.decode().strip())\n",
                             {echo.PortText()});
    // The stopping session answers, and its connection ends with it.
    EXPECT_EQ(NextLine(*stopper), "GOT STOP");
    // The stopper's connection can end while Close is still at work on the session thread, so the
    // inactive state is awaited.
    EXPECT_TRUE(WaitUntil([&] { return !echo.server.GetActive(); }));
    driver->WriteLine("ask 0");
    EXPECT_EQ(NextLine(*driver), "ECHO closed");
    EXPECT_EQ(echo.server.GetThreadCount(), 0);
    EXPECT_EQ(echo.server.GetActiveConnections(), 0);
    // ReapFinishedThreads is called in each round, because the thread that called Close is freed
    // only after it has finished.
    EXPECT_TRUE(WaitUntil([&] {
        ReapFinishedThreads();
        return log.threadsEnded == log.threadsMade;
    }));
}

TEST(ServerSocketTest, HostilePeersCostOnlyTheirOwnTimeOut) {
    // Shortened before the listener opens, so that silent sessions end within the test. The
    // setting is not tied to one socket, which is why the last line puts 60000 back for the tests
    // that follow.
    SetDefaultSocketTimeout(400);
    SessionLog log;
    TempDir dir;
    // In the script below, linger switched on with zero seconds makes the first close send a
    // reset. The slow client pauses 0.6 s after each byte against a time-out of 0.4 s, so its
    // session runs into the time-out between two bytes.
    EchoServer echo(log);
    // Resets before the accept, connects and says nothing, and trickles a
    // byte at a time slower than the time-out: each session ends on its own.
    auto hostile =
        StartPeer(dir, "hostile.py",
                  "port = int(sys.argv[1])\n"
                  "r = socket.create_connection(('127.0.0.1', port))\n"
                  "r.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
                  "r.close()\n"
                  "idle = socket.create_connection(('127.0.0.1', port)); idle.settimeout(20)\n"
                  "slow = socket.create_connection(('127.0.0.1', port)); slow.settimeout(20)\n"
                  "ended = False\n"
                  "for ch in b'slowloris':\n"
                  "    try:\n"
                  "        slow.send(bytes([ch]))\n"
                  "    except OSError:\n"
                  "        break\n"
                  "    time.sleep(0.6)\n"
                  "say('IDLE', 'closed' if idle.recv(10) == b'' else 'data')\n"
                  "try:\n"
                  "    while slow.recv(100): pass\n"
                  "    say('SLOW closed')\n"
                  "except OSError:\n"
                  "    say('SLOW closed')\n",
                  {echo.PortText()});
    // The script can sleep nine times 0.6 s, which is 5.4 s, before it prints its first line,
    // hence the long wait.
    EXPECT_EQ(NextLine(*hostile, 30000), "IDLE closed");
    EXPECT_EQ(NextLine(*hostile, 30000), "SLOW closed");
    auto seq = StartPeer(dir, "seq.py", kSequentialClient, {echo.PortText(), "2"});
    EXPECT_EQ(NextLine(*seq), "s0 s1");
    EXPECT_TRUE(echo.server.GetActive());
    SetDefaultSocketTimeout(60000);
}

TEST(ServerSocketTest, RunningOutOfDescriptorsIsWaitedOut) {
    SessionLog log;
    TempDir dir;
    EchoServer echo(log);
    auto first = StartPeer(dir, "seq.py", kSequentialClient, {echo.PortText(), "1"});
    ASSERT_EQ(NextLine(*first), "s0");  // the cached thread exists already

    // The client waits for the word, so it connects while no descriptor is
    // left for the accept.
    auto late = StartPeer(dir, "late.py",
                          "sys.stdin.readline()\n"
                          "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                          "c.settimeout(20); say('IN'); c.sendall(b'late\\n')\n"
                          "say('GOT', c.recv(100).decode().strip())\n",
                          {echo.PortText()});
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    // Only the soft limit is lowered, since a process may raise that again up to the hard one. A
    // low number also keeps the loop below short.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hogs;
    // Takes descriptors until none is left under the limit. The errno check after the loop
    // confirms that the limit ended it and not some other failure of open.
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        hogs.push_back(fd);
    }
    EXPECT_EQ(errno, EMFILE);
    // The client was started before the limit fell, and its connect needs no more than the
    // kernel's backlog, so "IN" can arrive while accepts fail here.
    late->WriteLine("go");
    // Kept in a variable and checked only after the clean-up. A failing ASSERT returns from the
    // test at once and would leave the limit low and the descriptors open for later tests.
    const std::string in = NextLine(*late);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // accepts fail meanwhile
    for (int fd : hogs) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(in, "IN");
    EXPECT_EQ(NextLine(*late), "GOT late");
    EXPECT_TRUE(echo.server.GetActive());
}

// A signal handler gets no context of its own, so the count is global; it is atomic because the
// signal may be delivered on a thread other than the polling one.
std::atomic<int> gSigints{0};
void CountSigint(int) {
    ++gSigints;
}

TEST(ServerSocketTest, AFailingListenerSignalsTheProcess) {
    struct sigaction sa {
    }, old{};
    // Installed before the listener starts, as the default action of SIGINT would end the test
    // process.
    sa.sa_handler = &CountSigint;
    ::sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &sa, &old), 0);
    gSigints = 0;
    {
        TServerSocket server;
        server.SetAddress("127.0.0.1");
        server.Open();
        // The descriptor fails under the accept thread (not through Close).
        ::shutdown(server.Handle, SHUT_RDWR);
        // The shutdown makes the waiting accept fail although nobody called Close, and the
        // listener answers that with one SIGINT.
        EXPECT_TRUE(WaitUntil([] { return gSigints.load() == 1; }));
        server.Close();
        EXPECT_FALSE(server.GetActive());
    }
    // A listener closed the normal way sends nothing.
    {
        TServerSocket server;
        server.SetAddress("127.0.0.1");
        server.Open();
        server.Close();
    }
    // Still the 1 from the first listener; the second added nothing.
    EXPECT_EQ(gSigints, 1);
    ::sigaction(SIGINT, &old, nullptr);
}

TEST(ServerSocketTest, IPv6ListenerAndActiveState) {
    SessionLog log;
    TempDir dir;
    TServerSocket server;
    server.SetAddress("::1");
    EXPECT_TRUE(server.IPv6);
    server.SetAddress("127.0.0.1");
    EXPECT_TRUE(server.IPv6);  // never cleared by an IPv4 address
    server.SetAddress("::1");
    // The client object is handed to this handler, so its checks are made here, while it serves
    // the connection.
    server.OnGetThread = [&log](TObject* sender, TServerClientWinSocket* client,
                                TServerClientThread*& thread) {
        EXPECT_NE(sender, nullptr);
        EXPECT_TRUE(client->IPv6);
        thread = new EchoThread(log);
    };
    server.SetActive(false);  // inactive: nothing
    server.Open();
    const int handle = server.Handle;
    server.Open();  // once bound, twice is nothing
    EXPECT_EQ(server.Handle, handle);
    auto client = StartPeer(dir, "v6.py",
                            "c = socket.create_connection(('::1', int(sys.argv[1])))\n"
                            "c.settimeout(10); c.sendall(b'six QUIT\\n')\n"
                            "say(c.recv(100).decode().strip())\n",
                            {std::to_string(server.GetLocalPort())});
    EXPECT_EQ(NextLine(*client), "six QUIT");
    const auto entries = log.Entries();
    // The entry proves that a session ran and so that the checks inside the handler were reached.
    ASSERT_EQ(entries.size(), 1u);
}

TEST(ServerSocketTest, DatagramListenerOffersEachDatagram) {
    TempDir dir;
    TServerSocket server;
    server.SetAddress("127.0.0.1");
    server.SocketType = stUDP;
    // seen is filled on the accept thread and compared on the test's thread.
    std::mutex m;
    std::vector<std::string> seen;
    server.OnGetThread = [&](TObject*, TServerClientWinSocket* client, TServerClientThread*&) {
        // Handled on the accept thread: read, answer the sender, no thread.
        std::string text;
        if (!client->ReceiveText(text)) return;
        {
            // Recorded before the reply is sent, so once the peer has reported both replies both
            // entries are in place.
            std::lock_guard<std::mutex> g(m);
            seen.push_back(text);
        }
        const std::string reply = "re:" + text;
        client->SendBuf(reply.data(), static_cast<std::int32_t>(reply.size()));
    };
    server.Open();
    const int handle = server.Handle;
    auto peer = StartPeer(dir, "udp.py",
                          "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(10)\n"
                          "for m in (b'INVITE', b'BYE'):\n"
                          "    s.sendto(m, ('127.0.0.1', int(sys.argv[1])))\n"
                          "    say(s.recv(100).decode())\n",
                          {std::to_string(server.GetLocalPort())});
    EXPECT_EQ(NextLine(*peer), "re:INVITE");
    EXPECT_EQ(NextLine(*peer), "re:BYE");
    // Discarding the client objects left the shared descriptor open, and
    // with the options of a datagram socket: no address reuse (two
    // sockets would share the port) and no stream time-outs.
    EXPECT_TRUE(server.GetActive());
    EXPECT_EQ(server.Handle, handle);
    // F_GETFD fails with -1 on a closed descriptor, so this tests that it is open without touching
    // the socket's data.
    EXPECT_NE(::fcntl(handle, F_GETFD), -1);
    // Starts at -1, so the 0 expected below can only have come from getsockopt.
    int reuse = -1;
    socklen_t size = sizeof reuse;
    ASSERT_EQ(::getsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, &size), 0);
    EXPECT_EQ(reuse, 0);
    timeval wait{};
    // getsockopt takes the buffer size in and writes the used size back, so it is set anew for the
    // larger type.
    size = sizeof wait;
    ASSERT_EQ(::getsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &wait, &size), 0);
    // Zero in both fields is how the system reports that no receive time-out is set.
    EXPECT_EQ(wait.tv_sec, 0);
    EXPECT_EQ(wait.tv_usec, 0);
    EXPECT_TRUE(WaitUntil([&] { return server.GetActiveConnections() == 0; }));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(seen, (std::vector<std::string>{"INVITE", "BYE"}));
    }
    server.Close();
}

TEST(ServerSocketTest, DatagramListenerWithoutHandlerDropsDatagrams) {
    TempDir dir;
    TServerSocket server;
    server.SetAddress("127.0.0.1");
    server.SocketType = stUDP;
    server.Open();
    auto peer = StartPeer(dir, "udp.py",
                          "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                          "for i in range(20): s.sendto(b'x', ('127.0.0.1', int(sys.argv[1])))\n"
                          "say('SENT')\n",
                          {std::to_string(server.GetLocalPort())});
    ASSERT_EQ(NextLine(*peer), "SENT");
    // An unread datagram keeps the descriptor readable, so 0 means that the queue has been
    // emptied. If the listener left datagrams in place, it would find the same one again and
    // again.
    EXPECT_TRUE(WaitUntil([&] { return server.IsReadable(0) == 0; }));
    server.Close();
}

// A client thread that talks to an echo server on its own socket.
class EchoClientThread : public TThreadClientSocket {
  public:
    EchoClientThread(int port, std::string text) : port_(port), text_(std::move(text)) {}
    // The thread has to be stopped here and not in a base destructor: Execute uses text_ and
    // reply, and those members are destroyed before a base destructor runs.
    ~EchoClientThread() override { StopThread(); }
    // A plain string written by the thread, so it may be read only after WaitFor has returned.
    std::string reply;
    std::atomic<std::size_t> stack{0};
    // Set once the connection is up and the text is sent, just before the first read.
    std::atomic<bool> blocked{false};

  protected:
    void Execute() override {
        stack = CurrentStackSize();
        // Any result but 0 ends the thread, with reply empty and blocked still false.
        if (Socket->Open("", "127.0.0.1", static_cast<std::uint16_t>(port_)) != 0) return;
        if (!text_.empty())
            SendBufAll(*Socket, text_.data(), static_cast<std::uint32_t>(text_.size()));
        blocked = true;
        std::string got;
        while (!Terminated() && Socket->ReceiveText(got) && !got.empty()) {
            reply += got;
            // The echo may come back in pieces, so the bytes are added up: "outgoing" is complete
            // at 8. With an empty text this exit is never taken, and the thread stays in its read
            // until the peer closes or it is stopped.
            if (reply.size() >= text_.size() && !text_.empty()) break;
        }
    }

  private:
    int port_;
    std::string text_;
};

TEST(ClientThreadTest, RunsOnItsOwnSocketAndStopsWhenDestroyed) {
    TempDir dir;
    auto peer = StartPeer(dir, "echo.py", testing::kEchoServer, {"4", "127.0.0.1"});
    const int port = ReadPort(*peer);
    {
        EchoClientThread t(port, "outgoing");
        EXPECT_FALSE(t.Socket->Connected);
        ASSERT_TRUE(t.Start());
        t.WaitFor();
        EXPECT_EQ(t.reply, "outgoing");
        EXPECT_EQ(t.stack, TThread::kSocketThreadStackSize);
    }
    // Destroyed while blocked in a read with a minute's time-out: the read
    // is woken and the thread joined.
    auto t = std::make_unique<EchoClientThread>(port, "");
    ASSERT_TRUE(t->Start());
    // Makes sure the thread is past its connect and in the read or about to enter it, which is the
    // state the destructor has to break.
    ASSERT_TRUE(WaitUntil([&] { return t->blocked.load(); }));
    t.reset();
}

}  // namespace
}  // namespace corvane
