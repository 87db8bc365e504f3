// Test helpers of the socket layer: python3 peers started from a script
// text and spoken to line by line, bounded waits for a condition, and a
// port on loopback that nothing listens on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// Every peer script starts with this: it ends itself after 60 seconds, so
// no test can leave a peer behind or wait on one for ever.
inline const char* kPeerPrelude =
    "import os, socket, struct, sys, signal, time, threading, hashlib, zlib\n"
    "signal.alarm(60)\n"
    "def say(*a):\n"
    "    print(*a, flush=True)\n";

// Starts python3 on Script (prelude added) with Args; its lines are read
// with ReadLine.
inline std::unique_ptr<PeerProcess> StartPeer(const TempDir& dir, const std::string& name,
                                              const std::string& script,
                                              const std::vector<std::string>& args = {}) {
    const std::string path = WriteTestFile(dir, name, std::string(kPeerPrelude) + script);
    std::vector<std::string> argv = {kPython, path};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<PeerProcess>(argv);
}

// Reads the next line of Peer, '' when none came within TimeoutMs.
inline std::string NextLine(PeerProcess& peer, int timeoutMs = 15000) {
    std::string line;
    if (!peer.ReadLine(line, timeoutMs)) return "<no line>";
    return line;
}

// Bounded waits of the socket tests.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    return Eventually(pred, timeoutMs);
}

// Whether something on 127.0.0.1 accepts a connection on Port now.
inline bool CanConnect(int port) {
    return LoopbackPortOpen(port);
}

// A loopback TCP port that was free a moment ago (nothing listens on it),
// below the ephemeral range like every test server's port.
inline int UnusedPort() {
    return FreeLoopbackPort();
}

// A TCP echo server on loopback (family "4" or "6"): prints "PORT n", then
// echoes every connection (each on its own thread) until the peer closes.
inline const char* kEchoServer =
    "fam = socket.AF_INET6 if sys.argv[1] == '6' else socket.AF_INET\n"
    "s = socket.socket(fam, socket.SOCK_STREAM)\n"
    "s.bind((sys.argv[2], 0)); s.listen(16)\n"
    "say('PORT', s.getsockname()[1])\n"
    "def serve(c):\n"
    "    while True:\n"
    "        d = c.recv(65536)\n"
    "        if not d: break\n"
    "        c.sendall(d)\n"
    "    c.close()\n"
    "while True:\n"
    "    c, _ = s.accept()\n"
    "    threading.Thread(target=serve, args=(c,), daemon=True).start()\n";

// The number after "PORT " in a peer's first line; 0 when absent.
inline int ReadPort(PeerProcess& peer) {
    const std::string line = NextLine(peer);
    if (line.rfind("PORT ", 0) != 0) return 0;
    return std::atoi(line.c_str() + 5);
}

}  // namespace corvane::testing
