// A python3 http.server on 127.0.0.1 for tests of code that fetches
// addresses: it answers every GET with 200 and "ok" (404 for a path under
// /missing), or, made with a folder, serves the files of that folder (404
// for those it lacks); either way it reports each request path it got, one
// line at a time. A test program starts it once (a shared fixture); every
// wait is bounded.
#pragma once

#include <string>

#include "testsupport/PeerProcess.h"

namespace corvane::testing {

class LoopbackHTTPServer {
  public:
    LoopbackHTTPServer()
        : peer_({"/usr/bin/python3", "-c",
                 "import http.server, sys, threading\n"
                 "class H(http.server.BaseHTTPRequestHandler):\n"
                 "    def do_GET(self):\n"
                 "        print('PATH ' + self.path, flush=True)\n"
                 "        self.send_response(404 if self.path.startswith('/missing') else 200)\n"
                 "        self.send_header('Content-Length', '2')\n"
                 "        self.end_headers()\n"
                 "        self.wfile.write(b'ok')\n"
                 "    def log_message(self, *a):\n"
                 "        pass\n"
                 "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
                 "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
                 "print('PORT', s.server_address[1], flush=True)\n"
                 "sys.stdin.read()\n"}) {
        ReadPort();
    }

    // Serves the files below Folder (read at each request, so a test may
    // change them between requests).
    explicit LoopbackHTTPServer(const std::string& folder)
        : peer_({"/usr/bin/python3", "-c",
                 "import functools, http.server, sys, threading\n"
                 "class H(http.server.SimpleHTTPRequestHandler):\n"
                 "    def do_GET(self):\n"
                 "        print('PATH ' + self.path, flush=True)\n"
                 "        super().do_GET()\n"
                 "    def log_message(self, *a):\n"
                 "        pass\n"
                 "h = functools.partial(H, directory=sys.argv[1])\n"
                 "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                 "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
                 "print('PORT', s.server_address[1], flush=True)\n"
                 "sys.stdin.read()\n",
                 folder}) {
        ReadPort();
    }

    // The port it listens on; '' when it did not start.
    const std::string& Port() const { return port_; }
    // "http://127.0.0.1:port".
    std::string Base() const { return "http://127.0.0.1:" + port_; }
    // The path and query of the next request it got; false when none came
    // within TimeoutMs.
    bool NextPath(std::string& path, int timeoutMs = 20000) {
        std::string line;
        if (!peer_.ReadLine(line, timeoutMs) || line.rfind("PATH ", 0) != 0) return false;
        path = line.substr(5);
        return true;
    }

  private:
    void ReadPort() {
        std::string line;
        if (peer_.ReadLine(line, 20000) && line.rfind("PORT ", 0) == 0) port_ = line.substr(5);
    }

    PeerProcess peer_;
    std::string port_;
};

}  // namespace corvane::testing
