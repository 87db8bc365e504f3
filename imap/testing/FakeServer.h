// A python3 fake mail server on a free loopback port for the download
// client tests: faults dovecot will not produce.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "testsupport/LoopbackPorts.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// A python3 fake server (POP3 or IMAP) on a free loopback port, for faults dovecot
// will not produce: Body runs with the listening socket `srv` made (its
// accept waits at most 20 seconds) and Args as sys.argv[2:]; what it
// prints is its output. The probe that waits for it to listen is one
// connection it accepts and sees closed at once.
class FakeServer {
  public:
    explicit FakeServer(const std::string& body, const std::vector<std::string>& args = {})
        : port_(FreeLoopbackPort()) {
        std::vector<std::string> all{std::to_string(port_)};
        all.insert(all.end(), args.begin(), args.end());
        const std::string script = std::string(R"(
import socket, sys
port = int(sys.argv[1])
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(2)
srv.settimeout(20)
)") + body;
        peer_ = std::thread([this, script, all] { out_ = RunPython(dir_, script, all); });
    }
    ~FakeServer() {
        if (peer_.joinable()) peer_.join();
    }
    int Port() const { return port_; }
    bool Listening() const {
        return Eventually([this] { return LoopbackPortOpen(port_); }, 10000);
    }
    // Waits for the script to end; its output.
    std::string Output() {
        if (peer_.joinable()) peer_.join();
        return out_;
    }

  private:
    int port_;
    TempDir dir_;
    std::string out_;
    std::thread peer_;
};

}  // namespace corvane::testing
