// Server-to-server links of corvane-imd with prosody and ejabberd as the
// other domains, all on loopback and started once for the suite. Both
// require TLS on their server streams; we find them through imhosts.dat,
// and they find us through the SRV record of the test DNS server on
// loopback, the one name server their resolvers ask (no system resolver, no
// hosts file).
// Messages and presence cross both ways once dialback verified both
// directions. A stream that claims prosody's domain without dialback, or
// with a key that prosody (the domain's own server, asked over our TLS
// link) does not confirm, delivers nothing; a peer that answers our
// dialback "invalid" gets nothing more and the sender an error; an
// unreachable domain bounces the message with remote-server-not-found.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"
#include "testsupport/ZoneServer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

constexpr const char* kPassword = "Jabber-Pass1";

// A slixmpp client: argv port, CA file, JID, password. Prints "ready" once
// bound (after its available presence), then "msg from|type|body|error"
// per message and "pres from|type" per presence. Standard input: "raw
// <xml>" sends the text ("sent"), "quit".
constexpr const char* kAgent = R"PY(
import os, sys, slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import StanzaPath
port, ca, jid, password = sys.argv[1:5]
class Agent(slixmpp.ClientXMPP):
    def __init__(s):
        super().__init__(jid, password)
        s.buffer = b''
        s.add_event_handler('session_start', s.started)
        s.add_event_handler('failed_auth', lambda e: (print('failed', flush=True), s.disconnect()))
        s.register_handler(Callback('m', StanzaPath('message'), s.got))
        s.register_handler(Callback('p', StanzaPath('presence'), s.pres))
        s.auto_authorize = None
        s.auto_subscribe = False
    async def started(s, e):
        s.send_presence()
        print('ready', flush=True)
        s.loop.add_reader(0, s.command)
    def command(s):
        data = os.read(0, 65536) or b'quit\n'
        s.buffer += data
        while b'\n' in s.buffer:
            line, s.buffer = s.buffer.split(b'\n', 1)
            line = line.decode()
            if line.startswith('raw '):
                s.send_raw(line[4:])
                print('sent', flush=True)
            elif line == 'quit':
                s.loop.remove_reader(0)
                s.disconnect()
    def got(s, m):
        x = m.xml
        body = x.find('{jabber:client}body')
        error = x.find('{jabber:client}error')
        print('msg ' + '|'.join([x.get('from', ''), x.get('type', ''),
                                 body.text or '' if body is not None else '',
                                 ','.join(c.tag.split('}')[-1] for c in error)
                                 if error is not None else '']), flush=True)
    def pres(s, p):
        print('pres ' + p.xml.get('from', '') + '|' + p.xml.get('type', ''), flush=True)
c = Agent()
c.ca_certs = ca
c.ssl_context.load_verify_locations(ca)
c.connect(('127.0.0.1', int(port)), force_starttls=True)
c.process(forever=False)
)PY";

// A server for liar.example that answers every db:result "invalid": argv
// nothing. Prints "port N", then per connection "after <n>" with the
// number of bytes that came after its answer.
constexpr const char* kLiar = R"PY(
import re, socket, sys
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(5)
print('port', srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    c.settimeout(10)
    got = b''
    try:
        while b'<stream:stream' not in got or b'>' not in got[got.find(b'<stream:stream'):]:
            b = c.recv(4096)
            if not b: break
            got += b
        c.sendall(b"<stream:stream xmlns='jabber:server' xmlns:db='jabber:server:dialback' "
                  b"xmlns:stream='http://etherx.jabber.org/streams' id='liar1' "
                  b"from='liar.example' version='1.0'><stream:features/>")
        while b'</db:result>' not in got:
            b = c.recv(4096)
            if not b: break
            got += b
        c.sendall(b"<db:result from='liar.example' to='im.example' type='invalid'/>")
        after = got[got.find(b'</db:result>') + len(b'</db:result>'):]
        c.settimeout(3)
        while True:
            b = c.recv(4096)
            if not b: break
            after += b
    except OSError:
        pass
    print('after', len(after.strip()), flush=True)
    c.close()
)PY";

// A raw server stream to argv port claiming argv domain, argv case:
// "no-dialback" sends a message at once, "bad-key" a db:result with a
// wrong key first. Prints the db:result answer type ('none' without one)
// and the stream error condition ('' when none).
constexpr const char* kClaim = R"PY(
import re, socket, sys
port, domain, case = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.create_connection(('127.0.0.1', port), timeout=30)
s.sendall(("<?xml version='1.0'?><stream:stream xmlns='jabber:server' "
           "xmlns:db='jabber:server:dialback' xmlns:stream='http://etherx.jabber.org/streams' "
           "from='%s' to='im.example' version='1.0'>" % domain).encode())
got = b''
def read_until(pattern):
    global got
    while not re.search(pattern, got):
        b = s.recv(65536)
        if not b: return False
        got += b
    return True
read_until(rb'</stream:features>|<stream:features/>')
answer = 'none'
if case == 'bad-key':
    s.sendall(("<db:result from='%s' to='im.example'>%s</db:result>" % (domain, '0' * 64)).encode())
    if read_until(rb"<db:result[^>]*type='(\w+)'"):
        answer = re.search(rb"<db:result[^>]*type='(\w+)'", got).group(1).decode()
s.sendall(("<message from='eve@%s' to='john@im.example' id='f1'><body>forged</body></message>"
           % domain).encode())
try:
    while b'</stream:stream>' not in got:
        b = s.recv(65536)
        if not b: break
        got += b
except OSError:
    pass
m = re.search(rb'<stream:error><([a-z-]+)', got)
print(answer, m.group(1).decode() if m else '', flush=True)
)PY";

// One logged-in client.
class Agent {
  public:
    Agent(const testing::TempDir& dir, int port, const std::string& ca, const std::string& jid,
          const std::string& password)
        : peer_({testing::kPython, testing::WriteTestFile(dir, "agent.py", kAgent),
                 std::to_string(port), ca, jid, password}) {
        std::string line;
        ready_ = peer_.ReadLine(line, 30000) && line == "ready";
        if (!ready_) ADD_FAILURE() << jid << ": " << line;
    }
    ~Agent() { peer_.WriteLine("quit"); }
    bool Ready() const { return ready_; }
    void Send(const std::string& xml) {
        ASSERT_TRUE(peer_.WriteLine("raw " + xml));
        std::string line;
        while (peer_.ReadLine(line, 20000) && line != "sent") lines_.push_back(line);
        ASSERT_EQ(line, "sent");
    }
    // The next line that starts with Prefix ('' when none came in time).
    std::string Next(const std::string& prefix, int timeoutMs = 30000) {
        for (auto it = lines_.begin(); it != lines_.end(); ++it)
            if (it->starts_with(prefix)) {
                std::string found = *it;
                lines_.erase(it);
                return found;
            }
        std::string line;
        while (peer_.ReadLine(line, timeoutMs)) {
            if (line.starts_with(prefix)) return line;
            lines_.push_back(line);
        }
        return {};
    }

  private:
    testing::PeerProcess peer_;
    std::vector<std::string> lines_;
    bool ready_ = false;
};

class IMFederationProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.im.example");
        pki_ = new testing::TestPKI();
        dir_ = new testing::TempDir();
        std::vector<int> ports;
        while (ports.size() < 9) {
            const int p = testing::FreeLoopbackPort();
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        }
        port_ = ports[0];
        const int sslPort = ports[1], s2sPort = ports[2], sipPort = ports[3], sipTLSPort = ports[4];
        prosodyC2S_ = ports[5];
        prosodyS2S_ = ports[6];
        ejabberdC2S_ = ports[7];
        ejabberdS2S_ = ports[8];
        // The liar's port, and a port where nothing listens.
        liar_ = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
            testing::kPython, testing::WriteTestFile(*dir_, "liar.py", kLiar)});
        std::string line;
        ASSERT_TRUE(liar_->ReadLine(line, 10000) && line.starts_with("port ")) << line;
        const std::string liarPort = line.substr(5);
        const int closed = testing::FreeLoopbackPort();

        // The name server prosody and ejabberd ask: im.example's server
        // streams on our s2s port, every other name unknown. The record's
        // target is the address itself, so that no peer needs an address
        // lookup, which ejabberd would make through the system's resolver.
        testing::ZoneServer& zone = testing::ZoneServer::Shared();
        zone.Add("_xmpp-server._tcp.im.example. 60 IN SRV 0 5 " + std::to_string(s2sPort) +
                 " 127.0.0.1.\n");
        dnsPort_ = zone.Port();
        const int dnsPort = dnsPort_;

        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "im.example"},
                 {"create", "account", "john@im.example", "u_name", "John", "u_password",
                  kPassword},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
                  "c_system_services_im_port", std::to_string(port_),
                  "c_system_services_im_sslport", std::to_string(sslPort),
                  "c_system_services_im_altport", std::to_string(s2sPort),
                  "c_system_services_sip_port", std::to_string(sipPort),
                  "c_system_services_sip_sslport", std::to_string(sipTLSPort),
                  "c_system_log_services_im", "1"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "im.example", "DNS:im.example,DNS:s2s.im.example"),
                      inst_->File("config/cert.pem"));
        testing::WriteRaw(inst_->File("config/imhosts.dat"),
                          "prosody.example=127.0.0.1:" + std::to_string(prosodyS2S_) +
                              "\nejabberd.example=127.0.0.1:" + std::to_string(ejabberdS2S_) +
                              "\nliar.example=127.0.0.1:" + liarPort +
                              "\ngone.example=127.0.0.1:" + std::to_string(closed) + "\n");

        // Prosody as prosody.example.
        const std::string pem = pki_->Issue("prosody", "prosody.example", "DNS:prosody.example");
        fs::create_directories(dir_->File("data"));
        const std::string cfg = dir_->File("prosody.cfg.lua");
        testing::WriteRaw(
            cfg,
            "run_as_root = true\n"
            "daemonize = false\n"
            "pidfile = '" +
                dir_->File("prosody.pid") +
                "'\n"
                "data_path = '" +
                dir_->File("data") +
                "'\n"
                "log = { debug = '" +
                dir_->File("prosody.log") +
                "' }\n"
                "interfaces = { '127.0.0.1' }\n"
                "c2s_ports = { " +
                std::to_string(prosodyC2S_) +
                " }\n"
                "s2s_ports = { " +
                std::to_string(prosodyS2S_) +
                " }\n"
                "http_ports = { }\nhttps_ports = { }\nc2s_direct_tls_ports = { }\n"
                "s2s_direct_tls_ports = { }\n"
                "modules_enabled = { 'roster', 'saslauth', 'tls', 'dialback', 'disco', "
                "'ping' }\n"
                "modules_disabled = { 's2s_bidi', 'offline', 'c2s_timeout', 's2s_auth_certs' }\n"
                "s2s_require_encryption = true\n"
                "s2s_secure_auth = false\n"
                "c2s_require_encryption = true\n"
                "authentication = 'internal_plain'\n"
                // Its resolver (libunbound) asks the test DNS server alone.
                "unbound = { resolvconf = false; hoststxt = false; forward = '127.0.0.1@" +
                std::to_string(dnsPort) +
                "' }\n"
                "ssl = { key = '" +
                pki_->File("prosody.key") + "', certificate = '" + pki_->File("prosody.crt") +
                "' }\n"
                "VirtualHost 'prosody.example'\n");
        (void)pem;
        ASSERT_EQ(std::system(("prosodyctl --config " + cfg + " register alice prosody.example " +
                               kPassword + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        prosody_ = std::make_unique<testing::PeerProcess>(
            std::vector<std::string>{"prosody", "--config", cfg, "-F"});
        ASSERT_TRUE(Eventually([] { return testing::LoopbackPortOpen(prosodyS2S_); }, 30000))
            << testing::ReadRaw(dir_->File("prosody.log"));

        StartEjabberd();

        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually(
            [s2sPort] {
                return daemon_->Pid() > 1 && testing::LoopbackPortOpen(port_) &&
                       testing::LoopbackPortOpen(s2sPort);
            },
            30000))
            << out;
        s2sPort_ = s2sPort;
    }
    // Ejabberd as ejabberd.example with the user alice, run by the Erlang
    // runtime itself as our user (no control script, no Erlang
    // distribution), its database in a spool folder of its own and its
    // resolver asking the test DNS server alone.
    static void StartEjabberd() {
        ASSERT_TRUE(fs::exists("/usr/bin/erl") && fs::exists("/usr/sbin/ejabberdctl"))
            << "ejabberd is not installed (scripts/install-deps.sh --test)";
        const std::string pem = pki_->Issue("ejabberd", "ejabberd.example", "DNS:ejabberd.example");
        fs::create_directories(dir_->File("ejabberd-spool"));
        // Neither the system's resolv.conf nor its hosts file: the test DNS
        // server alone.
        testing::WriteRaw(dir_->File("inetrc"),
                          "{resolv_conf, \"\"}.\n{hosts_file, \"\"}.\n"
                          "{lookup, [dns]}.\n{nameserver, {127,0,0,1}, " +
                              std::to_string(dnsPort_) + "}.\n");
        testing::WriteRaw(dir_->File("ejabberd.yml"),
                          "loglevel: info\n"
                          "log_rotate_count: 0\n"
                          "hosts: ['ejabberd.example']\n"
                          "certfiles: ['" +
                              pem +
                              "']\n"
                              "listen:\n"
                              "  - {port: " +
                              std::to_string(ejabberdC2S_) +
                              ", ip: '127.0.0.1', module: ejabberd_c2s, starttls_required: true}\n"
                              "  - {port: " +
                              std::to_string(ejabberdS2S_) +
                              ", ip: '127.0.0.1', module: ejabberd_s2s_in}\n"
                              "s2s_use_starttls: required\n"
                              "auth_method: internal\n"
                              "auth_password_format: scram\n"
                              "acl: {local: {user_regexp: ''}}\n"
                              "access_rules: {local: {allow: local}, c2s: {allow: all}}\n"
                              "modules: {mod_roster: {}, mod_disco: {}, mod_ping: {}, "
                              "mod_s2s_dialback: {}}\n");
        const std::string start =
            "case application:ensure_all_started(ejabberd) of {ok, _} -> io:format(\"registered "
            "~p~n\", "
            "[ejabberd_auth:try_register(<<\"alice\">>, <<\"ejabberd.example\">>, <<\"" +
            std::string(kPassword) + "\">>)]); E -> io:format(\"failed ~p~n\", [E]) end.";
        ejabberd_ = std::make_unique<testing::PeerProcess>(std::vector<std::string>{
            "/usr/bin/env", "ERL_LIBS=/usr/lib/x86_64-linux-gnu",
            "EJABBERD_CONFIG_PATH=" + dir_->File("ejabberd.yml"),
            "EJABBERD_LOG_PATH=" + dir_->File("ejabberd.log"), "ERL_INETRC=" + dir_->File("inetrc"),
            "HOME=" + dir_->Path(), "/usr/bin/erl", "-noinput", "-noshell", "-mnesia", "dir",
            "\"" + dir_->File("ejabberd-spool") + "\"", "-eval", start});
        // Its log goes to standard output too; the answer of the start is
        // the line that counts.
        std::string line;
        while (ejabberd_->ReadLine(line, 60000) && !line.starts_with("registered ") &&
               !line.starts_with("failed ")) {
        }
        ASSERT_EQ(line, "registered ok") << testing::ReadRaw(dir_->File("ejabberd.log"));
        ASSERT_TRUE(Eventually([] { return testing::LoopbackPortOpen(ejabberdS2S_); }, 30000));
    }

    static void TearDownTestSuite() {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop());
        }
        delete daemon_;
        if (ejabberd_) {
            ejabberd_->Signal(SIGTERM);
            ejabberd_->Wait(20000);
        }
        ejabberd_.reset();
        prosody_.reset();
        liar_.reset();
        delete dir_;
        delete pki_;
        delete inst_;
    }

    static std::string Tail(const std::string& text) {
        return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    }
    static std::string Logs() {
        std::string log;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_->File("logs"), ec))
            if (e.path().filename().string().starts_with("i")) log += testing::ReadRaw(e.path());
        return Tail(log) + "\n--- prosody\n" + Tail(testing::ReadRaw(dir_->File("prosody.log"))) +
               "\n--- ejabberd\n" + Tail(testing::ReadRaw(dir_->File("ejabberd.log")));
    }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static testing::TempDir* dir_;
    static std::unique_ptr<testing::PeerProcess> prosody_, liar_, ejabberd_;
    static int port_, s2sPort_, prosodyC2S_, prosodyS2S_, ejabberdC2S_, ejabberdS2S_, dnsPort_;
};

testing::MailAdmInstallation* IMFederationProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMFederationProcessTest::daemon_ = nullptr;
testing::TestPKI* IMFederationProcessTest::pki_ = nullptr;
testing::TempDir* IMFederationProcessTest::dir_ = nullptr;
std::unique_ptr<testing::PeerProcess> IMFederationProcessTest::prosody_;
std::unique_ptr<testing::PeerProcess> IMFederationProcessTest::liar_;
std::unique_ptr<testing::PeerProcess> IMFederationProcessTest::ejabberd_;
int IMFederationProcessTest::port_ = 0;
int IMFederationProcessTest::s2sPort_ = 0;
int IMFederationProcessTest::prosodyC2S_ = 0;
int IMFederationProcessTest::prosodyS2S_ = 0;
int IMFederationProcessTest::ejabberdC2S_ = 0;
int IMFederationProcessTest::ejabberdS2S_ = 0;
int IMFederationProcessTest::dnsPort_ = 0;

TEST_F(IMFederationProcessTest, ClaimedDomainsWithoutVerificationDeliverNothing) {
    testing::TempDir dir;
    Agent john(dir, port_, pki_->CAFile(), "john@im.example/claims", kPassword);
    ASSERT_TRUE(john.Ready());
    struct Case {
        const char* Name;
        const char* Answer;
    };
    // Without dialback the stanza ends the stream; a key that prosody (the
    // claimed domain's server) does not confirm is answered "invalid".
    for (const Case& c : {Case{"no-dialback", "none"}, Case{"bad-key", "invalid"}}) {
        const std::string out =
            testing::RunPython(dir, kClaim, {std::to_string(s2sPort_), "prosody.example", c.Name});
        EXPECT_EQ(out, std::string(c.Answer) + " not-authorized\n") << c.Name << Logs();
    }
    // A claimed message would have been routed to john before its stream
    // was refused, so before a message he sends himself now.
    john.Send(
        "<message to='john@im.example/claims' type='chat' id='p1'><body>probe</body>"
        "</message>");
    EXPECT_EQ(john.Next("msg "), "msg john@im.example/claims|chat|probe|") << Logs();
}

TEST_F(IMFederationProcessTest, RefusedAndUnreachableLinksBounceToTheSender) {
    testing::TempDir dir;
    Agent john(dir, port_, pki_->CAFile(), "john@im.example/bounce", kPassword);
    ASSERT_TRUE(john.Ready());
    struct Case {
        const char* To;
        const char* Want;
    };
    for (const Case& c :
         {Case{"bob@liar.example", "msg bob@liar.example|error|x|remote-server-not-found"},
          Case{"bob@gone.example", "msg bob@gone.example|error|x|remote-server-not-found"}}) {
        john.Send(std::string("<message to='") + c.To +
                  "' type='chat' id='b1'><body>x</body></message>");
        EXPECT_EQ(john.Next("msg "), c.Want) << c.To << Logs();
    }
    // The liar got nothing after its "invalid".
    std::string line;
    ASSERT_TRUE(liar_->ReadLine(line, 20000));
    EXPECT_EQ(line, "after 0");
}

// Both directions after dialback, with prosody and with ejabberd: our link
// to the peer (dialback verified by the peer's call back to us, found by
// SRV) and the peer's link to us (verified by our call to the peer).
// Messages and directed presence go each way, each with its sender's full
// JID.
TEST_F(IMFederationProcessTest, MessagesAndPresenceCrossBothWays) {
    struct Peer {
        const char* Domain;
        int C2S;
    };
    for (const Peer& peer :
         {Peer{"prosody.example", prosodyC2S_}, Peer{"ejabberd.example", ejabberdC2S_}}) {
        SCOPED_TRACE(peer.Domain);
        const std::string alice = std::string("alice@") + peer.Domain + "/fed";
        const std::string resource = std::string("/") + peer.Domain;
        testing::TempDir dir;
        Agent john(dir, port_, pki_->CAFile(), "john@im.example" + resource, kPassword);
        Agent remote(dir, peer.C2S, pki_->CAFile(), alice, kPassword);
        ASSERT_TRUE(john.Ready() && remote.Ready());
        john.Send("<message to='" + alice + "' type='chat' id='j1'><body>hello " + peer.Domain +
                  "</body></message>");
        EXPECT_EQ(remote.Next("msg ", 60000),
                  "msg john@im.example" + resource + "|chat|hello " + peer.Domain + "|")
            << Logs();
        remote.Send("<message to='john@im.example" + resource +
                    "' type='chat' id='a1'><body>hello corvane</body></message>");
        EXPECT_EQ(john.Next("msg ", 60000), "msg " + alice + "|chat|hello corvane|") << Logs();
        john.Send("<presence to='" + alice + "'><show>away</show></presence>");
        EXPECT_EQ(remote.Next("pres john@im.example" + resource),
                  "pres john@im.example" + resource + "|")
            << Logs();
        remote.Send("<presence to='john@im.example" + resource + "'><show>chat</show></presence>");
        EXPECT_EQ(john.Next("pres " + alice), "pres " + alice + "|") << Logs();
        john.Send("<presence to='" + alice + "' type='unavailable'/>");
        EXPECT_EQ(remote.Next("pres john@im.example" + resource),
                  "pres john@im.example" + resource + "|unavailable")
            << Logs();
        // Nothing came back as an error: the peer's server sends what it
        // bounces over its link to us, so before a message alice sends
        // after she saw the last presence.
        remote.Send("<message to='john@im.example" + resource +
                    "' type='chat' id='a2'><body>last</body></message>");
        EXPECT_EQ(john.Next("msg ", 60000), "msg " + alice + "|chat|last|") << Logs();
    }
}

}  // namespace
}  // namespace corvane
