#include "mail/antispam/Razor2Client.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mail/antispam/rules/RuleSet.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::PeerProcess;
using testing::TempDir;
using testing::WriteTestFile;

// A discovery server (listener 0) and three catalogue servers (1 to 3) on
// loopback, steered over standard input: "mode N M" gives listener N the
// behaviour M, "catalogs A B ..." the listeners discovery lists ("many"
// lists 100), "listed SIG CF" lists a signature, "stats" prints the
// connections per listener, "last" the query lines of the last batch, and
// "reset" returns to the start. Every command is answered with a line.
constexpr const char* kFakeServer = R"PY(
import socket, socketserver, sys, threading

lock = threading.Lock()
state = {}

def reset():
    state.update(modes=['normal'] * 4, catalogs=[1], listed={}, conns=[0] * 4, last=[])

reset()

def read_block(f):
    lines = []
    while True:
        line = f.readline()
        if not line:
            return None
        line = line.rstrip(b'\r\n').decode('latin-1')
        if line == '.':
            return lines
        lines.append(line[1:] if not lines and line.startswith('-') else line)

class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        index = self.server.index
        with lock:
            state['conns'][index] += 1
            mode = state['modes'][index]
            first = state['conns'][index] == 1
        if mode == 'silent':
            self.rfile.read()
            return
        if mode == 'nogreeting':
            return
        greeting = 'sn=C&srl=12&a=l' if mode == 'noep4' else 'sn=C&srl=12&ep4=7542-10&a=l'
        self.wfile.write((greeting + '\r\n').encode())
        while True:
            block = read_block(self.rfile)
            if block is None:
                return
            if mode == 'stall':
                self.rfile.read()
                return
            if mode == 'close' or (mode == 'closeonce' and first):
                return
            if mode == 'flood':
                try:
                    while True:
                        self.wfile.write(b'x' * 65536)
                except OSError:
                    return
            reply = []
            if block and block[0].startswith('a=g'):
                with lock:
                    wanted = state['catalogs']
                if wanted == ['many']:
                    hosts = ['127.0.0.1:%d' % self.server.ports[1]] * 100
                else:
                    hosts = ['127.0.0.1:%d' % self.server.ports[i] for i in wanted]
                reply = ['a=g'] + ['x'] + hosts
            elif block and block[0].startswith('a=q'):
                reply = ['bye']
            else:
                with lock:
                    state['last'] = list(block)
                for q in block:
                    sig = q.split('s=', 1)[-1]
                    with lock:
                        cf = state['listed'].get(sig)
                    reply.append('p=0' if cf is None else 'p=1&cf=%s' % cf)
                # A line more than was asked for.
                reply.append('p=1&cf=99')
            self.wfile.write(('-' + '\r\n'.join(reply) + '\r\n.\r\n').encode())

servers = []
for i in range(4):
    s = socketserver.ThreadingTCPServer(('127.0.0.1', 0), Handler)
    s.daemon_threads = True
    s.index = i
    servers.append(s)
ports = [s.server_address[1] for s in servers]
for s in servers:
    s.ports = ports
    threading.Thread(target=s.serve_forever, daemon=True).start()
print('ready ' + ' '.join(str(p) for p in ports), flush=True)

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    with lock:
        if words[0] == 'mode':
            state['modes'][int(words[1])] = words[2]
        elif words[0] == 'catalogs':
            state['catalogs'] = ['many'] if words[1:] == ['many'] else [int(w) for w in words[1:]]
        elif words[0] == 'listed':
            state['listed'][words[1]] = words[2]
        elif words[0] == 'reset':
            reset()
        if words[0] == 'stats':
            print(' '.join(str(c) for c in state['conns']), flush=True)
        elif words[0] == 'last':
            print(' '.join(state['last']), flush=True)
        else:
            print('ok', flush=True)
)PY";

// The fake servers, started once for the whole test program.
class FakeRazorServers {
  public:
    FakeRazorServers() {
        script_ = WriteTestFile(dir_, "razor_fake.py", kFakeServer);
        peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{testing::kPython, script_});
        std::string line;
        if (peer_->ReadLine(line, 20000) && line.starts_with("ready ")) {
            std::istringstream in(line.substr(6));
            for (int& p : ports_) in >> p;
        }
    }
    bool Ready() const { return ports_[0] > 0; }
    std::string Host(int index) const { return "127.0.0.1:" + std::to_string(ports_[index]); }
    // Sends a command and returns the server's answer line.
    std::string Command(const std::string& command) {
        std::string line;
        if (!peer_->WriteLine(command) || !peer_->ReadLine(line)) return "<no answer>";
        return line;
    }
    std::vector<int> Connections() {
        std::istringstream in(Command("stats"));
        std::vector<int> counts(4, -1);
        for (int& c : counts) in >> c;
        return counts;
    }

  private:
    TempDir dir_;
    std::string script_;
    std::unique_ptr<PeerProcess> peer_;
    int ports_[4] = {0, 0, 0, 0};
};

FakeRazorServers& Servers() {
    static FakeRazorServers servers;
    return servers;
}

constexpr const char* kMessage =
    "From: a@example.org\r\nSubject: offer\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\n"
    "Cheap offer at http://www.example.com/buy and http://www.example.net/go\r\n"
    "--b1\r\nContent-Type: text/html\r\n\r\n"
    "<p>Cheap &amp; good</p>\r\n"
    "--b1--\r\n";

class Razor2ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Servers().Ready());
        ASSERT_EQ(Servers().Command("reset"), "ok");
        Fresh();
        message_ = WriteTestFile(dir_, "m.eml", kMessage);
        ASSERT_TRUE(CollectMessageParts(message_, parts_, 7542, kRazor2AllMethods, 10));
    }
    void TearDown() override { FreeRazor2Session(session_); }

    // A new session towards the fake discovery server. Short waits keep
    // the stalling cases quick.
    void Fresh() {
        InitRazor2Session(session_);
        session_.DiscoveryHost = Servers().Host(0);
        session_.ReadWaitMs = 400;
        session_.ConnectWaitMs = 2000;
        session_.CheckBudgetMs = 5000;
    }

    void Set(const std::string& command) { ASSERT_EQ(Servers().Command(command), "ok"); }

    TempDir dir_;
    std::string message_;
    TRazor2_MessageParts parts_;  // the signatures under the fake's seed
    TRazor2_Session session_;
    TRazor2_Results results_;
};

TEST_F(Razor2ClientTest, ListedSignaturesAreReportedPerEngine) {
    ASSERT_EQ(parts_.size(), 2u);
    ASSERT_EQ(parts_[0].E8Signatures.size(), 2u);
    Set("listed " + parts_[1].E4Signature + " 30");
    Set("listed " + parts_[0].E8Signatures[0] + " 80");
    Set("listed " + parts_[0].E8Signatures[1] + " 40");
    ASSERT_TRUE(CheckRazor2(session_, message_, results_));
    EXPECT_TRUE(results_[0].Listed);
    EXPECT_EQ(results_[0].Confidence, 30);
    EXPECT_TRUE(results_[1].Listed);
    // The highest confidence of the engine counts; the extra reply line
    // (confidence 99) answers no query and is ignored.
    EXPECT_EQ(results_[1].Confidence, 80);

    // The batch asks for every signature in part order, engine 4 first.
    EXPECT_EQ(Servers().Command("last"), "a=c&e=4&s=" + parts_[0].E4Signature +
                                             " a=c&e=8&s=" + parts_[0].E8Signatures[0] +
                                             " a=c&e=8&s=" + parts_[0].E8Signatures[1] +
                                             " a=c&e=4&s=" + parts_[1].E4Signature);
    EXPECT_EQ(session_.Catalogs.size(), 1u);
    EXPECT_EQ(session_.Catalogs[0].Seed, 7542);
    EXPECT_EQ(session_.Catalogs[0].Separator, 10);
}

TEST_F(Razor2ClientTest, UnlistedMessageAnswersWithoutListing) {
    results_[0] = {55, true};
    ASSERT_TRUE(CheckRazor2(session_, message_, results_));
    EXPECT_FALSE(results_[0].Listed);
    EXPECT_EQ(results_[0].Confidence, 0);
    EXPECT_FALSE(results_[1].Listed);
}

TEST_F(Razor2ClientTest, ConnectionIsKeptBetweenChecks) {
    ASSERT_TRUE(CheckRazor2(session_, message_, results_));
    ASSERT_TRUE(CheckRazor2(session_, message_, results_));
    ASSERT_TRUE(CheckRazor2(session_, message_, results_));
    EXPECT_EQ(Servers().Connections(), (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(Razor2ClientTest, ClosedConnectionIsQueriedAgainOnce) {
    Set("mode 1 closeonce");
    EXPECT_TRUE(CheckRazor2(session_, message_, results_));
    EXPECT_EQ(Servers().Connections()[1], 2);

    // A server that always closes fails the check after one repeat.
    Set("reset");
    Set("mode 1 close");
    Fresh();
    EXPECT_FALSE(CheckRazor2(session_, message_, results_));
    EXPECT_EQ(Servers().Connections()[1], 2);
}

TEST_F(Razor2ClientTest, FailingServersAreForgotten) {
    struct Case {
        const char* mode;
        int connections;  // to the catalogue server in one check
    } const cases[] = {
        {"noep4", 3},       // three attempts, then the list is dropped
        {"nogreeting", 3},  // closed before greeting
        {"silent", 1},      // a greeting that never comes: the server is dropped at once
        {"stall", 1},       // a reply that never comes: dropped, no second attempt
        {"flood", 1},       // a reply beyond the size limit
    };
    for (const Case& c : cases) {
        Set("reset");
        Set(std::string("mode 1 ") + c.mode);
        Fresh();
        EXPECT_FALSE(CheckRazor2(session_, message_, results_)) << c.mode;
        EXPECT_FALSE(results_[0].Listed || results_[1].Listed) << c.mode;
        EXPECT_TRUE(session_.Catalogs.empty()) << c.mode;
        EXPECT_EQ(Servers().Connections(), (std::vector<int>{1, c.connections, 0, 0})) << c.mode;
        // The next check within ten minutes neither discovers nor connects.
        EXPECT_FALSE(CheckRazor2(session_, message_, results_)) << c.mode;
        EXPECT_EQ(Servers().Connections(), (std::vector<int>{1, c.connections, 0, 0})) << c.mode;
    }
}

TEST_F(Razor2ClientTest, StalledServerIsDroppedForAnother) {
    // Whichever of the two is drawn first, the check ends at the one that
    // answers, and a stalled server that was tried does not stay listed.
    for (int round = 0; round < 6; ++round) {
        Set("reset");
        Set("catalogs 1 2");
        Set("mode 1 stall");
        Set("listed " + parts_[0].E4Signature + " 10");
        Fresh();
        EXPECT_TRUE(CheckRazor2(session_, message_, results_)) << round;
        EXPECT_TRUE(results_[0].Listed) << round;
        const std::vector<int> connections = Servers().Connections();
        EXPECT_EQ(connections[2], 1) << round;
        if (connections[1] > 0) {
            ASSERT_EQ(session_.Catalogs.size(), 1u) << round;
            EXPECT_EQ(session_.Catalogs[0].Host, Servers().Host(2)) << round;
        }
    }
}

TEST_F(Razor2ClientTest, FailedDiscoveryWaitsTenMinutes) {
    Set("mode 0 nogreeting");
    EXPECT_FALSE(CheckRazor2(session_, message_, results_));
    EXPECT_FALSE(CheckRazor2(session_, message_, results_));
    EXPECT_EQ(Servers().Connections()[0], 1);

    // Ten minutes later discovery is tried again and now succeeds.
    Set("mode 0 normal");
    session_.LastDiscovery -= 11.0 / (24 * 60);
    EXPECT_TRUE(CheckRazor2(session_, message_, results_));
    EXPECT_EQ(Servers().Connections(), (std::vector<int>{2, 1, 0, 0}));
}

TEST_F(Razor2ClientTest, EveryListedServerCanBeDrawn) {
    Set("catalogs 1 2 3");
    session_.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    DiscoverCatalogs(session_, session_.DiscoveryHost);
    ASSERT_EQ(session_.Catalogs.size(), 3u);
    std::set<std::int32_t> drawn;
    for (int i = 0; i < 60 && drawn.size() < 3; ++i) {
        session_.Socket->Close();
        ASSERT_TRUE(ConnectCatalog(session_));
        drawn.insert(session_.CurrentIndex);
    }
    // The last listed server is drawn as well as the others.
    EXPECT_EQ(drawn, (std::set<std::int32_t>{0, 1, 2}));

    // A single server is always the one drawn.
    session_.Catalogs.resize(1);
    session_.Socket->Close();
    ASSERT_TRUE(ConnectCatalog(session_));
    EXPECT_EQ(session_.CurrentIndex, 0);
}

TEST_F(Razor2ClientTest, DiscoveryKeepsABoundedList) {
    Set("catalogs many");
    session_.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    DiscoverCatalogs(session_, session_.DiscoveryHost);
    EXPECT_EQ(session_.Catalogs.size(), kRazor2MaxCatalogs);
}

TEST_F(Razor2ClientTest, BusySessionIsNotWaitedForLong) {
    session_.LockWaitMs = 50;
    std::unique_lock<std::timed_mutex> held(session_.Lock);
    bool answered = true;
    std::thread other([&] { answered = CheckRazor2(session_, message_, results_); });
    other.join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(Servers().Connections()[0], 0);
}

TEST_F(Razor2ClientTest, MessageWithoutContentSendsNoBatch) {
    const std::string zip = WriteTestFile(
        dir_, "z.eml",
        "Subject: x\r\nContent-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nUEsDBA==\r\n");
    EXPECT_FALSE(CheckRazor2(session_, zip, results_));
    // The connection is still made first.
    EXPECT_EQ(Servers().Connections()[1], 1);
    EXPECT_EQ(Servers().Command("last"), "");
}

TEST_F(Razor2ClientTest, RuleEngineHookChecksTheProcessSession) {
    const bool wasSet = SpamRazor2CheckHook().IsSet();
    InstallRazor2Hooks();
    SpamRazor2ReadyHook().CallIfSet();
    Razor2Session().DiscoveryHost = Servers().Host(0);
    Razor2Session().ReadWaitMs = 400;
    Set("listed " + parts_[0].E4Signature + " 7");
    TRazor2_Results results;
    EXPECT_TRUE(SpamRazor2CheckHook().CallOr(false, message_, results));
    EXPECT_TRUE(results[0].Listed);
    EXPECT_EQ(results[0].Confidence, 7);
    ReleaseRazor2Session();
    if (!wasSet) {
        SpamRazor2ReadyHook().Reset();
        SpamRazor2CheckHook().Reset();
    }
}

}  // namespace
}  // namespace corvane
