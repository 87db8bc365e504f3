// A DNS server on 127.0.0.1 for tests, written with python3-dnslib, that
// answers over UDP and TCP on one port from a zone file in standard
// master-file syntax ("name TTL IN TYPE data", TXT data as one or more
// quoted character-strings). The file is read again whenever it changes,
// so a test can add the records it needs; names under "servfail.test"
// answer SERVFAIL. Independent resolvers (python3-dnspython, Perl's
// Net::DNS) can be pointed at it as well as the server's own client, so
// peers and our code see the same records.
//
// One server per test program (Shared()); it stops when the program ends.
// Every wait is bounded.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

inline constexpr const char* kZoneServerScript = R"PY(
import os, socketserver, sys, threading, time
from dnslib import RR, QTYPE, RCODE
from dnslib.server import DNSServer, BaseResolver, DNSLogger

# dnslib's own UDP server sets SO_REUSEADDR, with which the kernel may give
# this port to another program's socket too (a client's, or another test
# program's zone server), and the datagrams of one go to the other.
class UDPServer(socketserver.ThreadingMixIn, socketserver.UDPServer):
    daemon_threads = True

class ZoneResolver(BaseResolver):
    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.records = []
        self.lock = threading.Lock()

    def current(self):
        with self.lock:
            try:
                st = os.stat(self.path)
            except OSError:
                return self.records
            stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
            if stamp != self.stamp:
                with open(self.path) as f:
                    text = f.read()
                self.records = RR.fromZone(text) if text.strip() else []
                self.stamp = stamp
            return self.records

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).lower()
        if name.rstrip('.').endswith('servfail.test'):
            reply.header.rcode = RCODE.SERVFAIL
            return reply
        qtype = request.q.qtype
        known = False
        for rr in self.current():
            if str(rr.rname).lower() != name:
                continue
            known = True
            if qtype == QTYPE.ANY or rr.rtype == qtype:
                reply.add_answer(rr)
        if not known:
            reply.header.rcode = RCODE.NXDOMAIN
        return reply

resolver = ZoneResolver(sys.argv[1])
logger = DNSLogger(log='-request,-reply,-truncated,-error,-recv,-send,-data', prefix=False)
for attempt in range(50):
    udp = DNSServer(resolver, port=0, address='127.0.0.1', logger=logger, server=UDPServer)
    port = udp.server.server_address[1]
    try:
        tcp = DNSServer(resolver, port=port, address='127.0.0.1', tcp=True, logger=logger)
    except OSError:
        udp.server.server_close()
        continue
    break
udp.start_thread()
tcp.start_thread()
print('PORT %d' % port, flush=True)
sys.stdin.read()
)PY";

class ZoneServer {
  public:
    ZoneServer() {
        zoneFile_ = dir_.File("zone.txt");
        WriteRaw(zoneFile_, "");
        const std::string script = WriteTestFile(dir_, "zoneserver.py", kZoneServerScript);
        process_ =
            std::make_unique<PeerProcess>(std::vector<std::string>{kPython, script, zoneFile_});
        std::string line;
        if (!process_->Started() || !process_->ReadLine(line, 20000) || line.rfind("PORT ", 0) != 0)
            throw std::runtime_error("the DNS zone server did not start");
        port_ = std::stoi(line.substr(5));
    }
    ZoneServer(const ZoneServer&) = delete;
    ZoneServer& operator=(const ZoneServer&) = delete;

    // The server of the test program, started on first use.
    static ZoneServer& Shared() {
        static ZoneServer server;
        return server;
    }

    int Port() const { return port_; }
    // "127.0.0.1:port", as the server's DNS settings take it.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& ZoneFile() const { return zoneFile_; }

    // Appends zone lines (each ended by a line break) to the records
    // served.
    void Add(const std::string& lines) {
        std::lock_guard<std::mutex> lock(mutex_);
        zone_ += lines;
        if (!zone_.empty() && zone_.back() != '\n') zone_ += '\n';
        // Written aside and renamed, so the server never reads half a file.
        const std::string temp = zoneFile_ + ".new";
        WriteRaw(temp, zone_);
        ::rename(temp.c_str(), zoneFile_.c_str());
    }

    // The environment that points Perl's Net::DNS resolver here.
    std::string PerlResolverEnvironment() const {
        return "env RES_NAMESERVERS=127.0.0.1 RES_OPTIONS='port:" + std::to_string(port_) + "'";
    }

    // Python lines that make dnspython's default resolver ask this server.
    std::string PythonResolverSetup() const {
        return "import dns.resolver\n"
               "_r = dns.resolver.Resolver(configure=False)\n"
               "_r.nameservers = ['127.0.0.1']\n"
               "_r.port = " +
               std::to_string(port_) +
               "\n"
               "dns.resolver.default_resolver = _r\n";
    }

  private:
    TempDir dir_;
    std::string zoneFile_;
    std::string zone_;
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
    std::mutex mutex_;
};

}  // namespace corvane::testing
