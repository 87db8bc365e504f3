// The IM and SIP service as a process: corvane-imd started as a daemon on
// an installation that mailadm made, listening on free loopback ports.
// python3-slixmpp logs in with DIGEST-MD5 after STARTTLS and over TLS from
// the start and binds a resource, openssl s_client completes STARTTLS,
// a raw client sends the streams a server must refuse, and the landed pipe
// client reads the session list and closes a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "core/SessionRegistry.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

constexpr const char* kPassword = "Jabber-Pass1";

// A slixmpp client: argv port, TLS port, CA file, JID, password, mode
// ("starttls" or "tls"; with "hold" it stays until the server ends it).
constexpr const char* kClient = R"PY(
import sys, ssl, slixmpp
port, sslport, ca, jid, password, mode = sys.argv[1:7]
hold = len(sys.argv) > 7
class Client(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__(jid, password)
        self.add_event_handler('session_start', self.started)
        self.add_event_handler('failed_auth', self.failed)
        self.add_event_handler('disconnected', self.gone)
    async def started(self, event):
        print('bound', self.boundjid.full, flush=True)
        self.send_presence()
        if not hold:
            self.disconnect()
    def failed(self, event):
        print('failed', flush=True)
        self.disconnect()
    def gone(self, event):
        if hold:
            print('closed', flush=True)
c = Client()
c.ca_certs = ca
c.ssl_context.load_verify_locations(ca)
if mode == 'tls':
    c.connect(('127.0.0.1', int(sslport)), use_ssl=True)
else:
    c.connect(('127.0.0.1', int(port)), force_starttls=True)
c.process(forever=False)
)PY";

// A raw client: argv port, then the case name; prints the stream error
// condition the server ended the stream with ('' when none).
constexpr const char* kRaw = R"PY(
import re, socket, sys, zlib
port, case = int(sys.argv[1]), sys.argv[2]
head = ("<?xml version='1.0'?><stream:stream to='im.test' xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>")
s = socket.create_connection(('127.0.0.1', port), timeout=20)
got = b''
def read_until(pattern):
    global got
    while not re.search(pattern, got):
        b = s.recv(65536)
        if not b:
            break
        got += b
def send(data):
    try:
        s.sendall(data.encode() if isinstance(data, str) else data)
    except OSError:
        pass
inflate = None
if case == 'features-in-the-clear':
    send(head)
    read_until(b'</stream:features>')
    print('starttls' if b'<starttls' in got and b'<mechanisms' not in got else got.decode())
    sys.exit(0)
if case == 'bomb':
    send(head)
    read_until(b'</stream:features>')
    send("<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>")
    read_until(b'<compressed')
    got = b''
    inflate = zlib.decompressobj()
    deflate = zlib.compressobj()
    send(deflate.compress(head.encode()) + deflate.flush(zlib.Z_SYNC_FLUSH))
    bomb = deflate.compress(b'<message><body>' + b' ' * (64 << 20)) + deflate.flush(zlib.Z_SYNC_FLUSH)
    send(bomb)
elif case == 'big':
    send(head + '<message><body>')
    for i in range(5 * 1024):
        send('a' * 2048)
else:
    send({
        'message-before-login': head + "<message to='x@im.test'><body>hi</body></message>",
        'doctype': "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaa'>]>" + head,
        'comment': head + '<!-- hidden -->',
        'not-well-formed': head + '<message></iq>',
        'wrong-namespace': head.replace('jabber:client', 'jabber:other'),
        'iq-before-login': head + "<iq type='get' id='1'><query xmlns='jabber:iq:roster'/></iq>",
    }[case])
raw = b''
try:
    while True:
        b = s.recv(65536)
        if not b:
            break
        raw += b
except OSError:
    pass
text = (got + raw) if inflate is None else inflate.decompress(got + raw)
m = re.search(rb'<stream:error><([a-z-]+)', text)
print(m.group(1).decode() if m else '', flush=True)
)PY";

class IMServiceProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.im.test");
        pki_ = new testing::TestPKI();
        std::vector<int> ports;
        while (ports.size() < 7) {
            const int p = testing::FreeLoopbackPort();
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        }
        port_ = ports[0];
        sslPort_ = ports[1];
        s2sPort_ = ports[2];
        sipPort_ = ports[3];
        sipTLSPort_ = ports[4];
        spare_ = ports[5];
        spare2_ = ports[6];
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "im.test"},
                 {"create", "account", "john@im.test", "u_name", "John", "u_password", kPassword},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
                  "c_system_services_im_port", std::to_string(port_),
                  "c_system_services_im_sslport", std::to_string(sslPort_),
                  "c_system_services_im_altport", std::to_string(s2sPort_),
                  "c_system_services_sip_port", std::to_string(sipPort_),
                  "c_system_services_sip_sslport", std::to_string(sipTLSPort_),
                  "c_system_services_sip_enable", "1", "c_system_log_services_im", "1"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "im.test", "DNS:im.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually(
            [] { return daemon_->Pid() > 1 && testing::LoopbackPortOpen(port_); }, 30000))
            << out;
        // The listeners open before the pipe server starts: a test that
        // asks the pipe first must find it answering.
        testing::ServicePipeWiring wiring(*inst_);
        ASSERT_TRUE(Eventually([] { return PipeAliveCheck(stIM, 2000); }, 30000)) << out;
    }
    static void TearDownTestSuite() {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop());
            EXPECT_TRUE(Eventually(
                [] { return IMLog().find("IM Service stopped") != std::string::npos; }, 10000));
        }
        delete daemon_;
        delete pki_;
        delete inst_;
    }

    static std::string IMLog() {
        std::string log;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_->File("logs"), ec))
            if (e.path().filename().string().starts_with("i")) log += testing::ReadRaw(e.path());
        return log;
    }

    static testing::ClientLines Client(const std::string& jid, const std::string& password,
                                       const std::string& mode) {
        testing::TempDir dir;
        return testing::RunPythonLines(
            dir, kClient,
            {std::to_string(port_), std::to_string(sslPort_), pki_->CAFile(), jid, password, mode});
    }

    struct PipeWiring : testing::ServicePipeWiring {
        PipeWiring() : ServicePipeWiring(*inst_) {}
    };

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static int port_, sslPort_, s2sPort_, sipPort_, sipTLSPort_, spare_, spare2_;
};

testing::MailAdmInstallation* IMServiceProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMServiceProcessTest::daemon_ = nullptr;
testing::TestPKI* IMServiceProcessTest::pki_ = nullptr;
int IMServiceProcessTest::port_ = 0;
int IMServiceProcessTest::sslPort_ = 0;
int IMServiceProcessTest::s2sPort_ = 0;
int IMServiceProcessTest::sipPort_ = 0;
int IMServiceProcessTest::sipTLSPort_ = 0;
int IMServiceProcessTest::spare_ = 0;
int IMServiceProcessTest::spare2_ = 0;

TEST_F(IMServiceProcessTest, ListensOnEveryPortAndRefusesASecondInstance) {
    // The listeners open one after the other.
    for (const int p : {port_, sslPort_, s2sPort_, sipPort_, sipTLSPort_})
        EXPECT_TRUE(Eventually([p] { return testing::LoopbackPortOpen(p); }, 20000)) << p;
    int rc = 0;
    const std::string out = daemon_->Start(&rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("daemon already running."), std::string::npos) << out;
    EXPECT_NE(IMLog().find("IM Service started"), std::string::npos);
}

// slixmpp logs in with DIGEST-MD5 (our rspauth judged by its own code)
// after STARTTLS and over TLS from the start, and binds its resource; a
// wrong password is refused. The IM log shows none of the SASL data.
TEST_F(IMServiceProcessTest, SlixmppLogsInWithDigestMD5) {
    struct TCase {
        const char* Mode;
        const char* Password;
        const char* Expected;
    };
    const TCase cases[] = {
        {"starttls", kPassword, "bound john@im.test/phone"},
        {"tls", kPassword, "bound john@im.test/phone"},
    };
    // The wrong password waits out the pause that follows it while the
    // right one logs in both ways.
    std::future<testing::ClientLines> refused = std::async(
        std::launch::async, [] { return Client("john@im.test/phone", "Wrong-Pass1", "starttls"); });
    for (const TCase& c : cases) {
        const testing::ClientLines lines = Client("john@im.test/phone", c.Password, c.Mode);
        ASSERT_FALSE(lines.empty()) << c.Mode;
        EXPECT_EQ(lines[0], c.Expected) << c.Mode << ::testing::PrintToString(lines);
    }
    const testing::ClientLines wrong = refused.get();
    ASSERT_FALSE(wrong.empty());
    EXPECT_EQ(wrong[0], "failed") << ::testing::PrintToString(wrong);
    const std::string log = IMLog();
    EXPECT_NE(log.find("<<< <response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">***</response>"),
              std::string::npos)
        << log.substr(0, 4000);
    EXPECT_EQ(log.find("username="), std::string::npos);
}

TEST_F(IMServiceProcessTest, OpensslCompletesSTARTTLS) {
    int rc = -1;
    const std::string out = testing::ToolOutput(
        "echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
            " -starttls xmpp -xmpphost im.test -CAfile " + pki_->CAFile() +
            " -verify_return_error 2>&1",
        &rc);
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
}

// aioxmpp, a second client with its own stream code, reads our stream
// headers and features, completes STARTTLS and then finds no SASL
// mechanism it shares with us (it has no DIGEST-MD5): it stops there.
// aioxmpp, which knows no DIGEST-MD5, logs in with a mechanism of the
// ones offered after STARTTLS (SCRAM or PLAIN), and a wrong password is
// refused.
TEST_F(IMServiceProcessTest, AioxmppLogsInWithAMechanismOffered) {
    testing::TempDir dir;
    const testing::ClientLines lines = testing::RunPythonLines(dir, R"PY(
import asyncio, sys, aioxmpp
async def main(password):
    layer = aioxmpp.make_security_layer(password, no_verify=True)
    peer = [('127.0.0.1', int(sys.argv[1]), aioxmpp.connector.STARTTLSConnector())]
    try:
        transport, stream, features = await aioxmpp.node.connect_xmlstream(
            aioxmpp.JID.fromstr('john@im.test'), layer, override_peer=peer)
        print('connected')
        stream.close()
    except Exception as e:
        print('refused')
asyncio.run(main(sys.argv[2]))
asyncio.run(main('wrong-' + sys.argv[2]))
)PY",
                                                               {std::to_string(port_), kPassword});
    EXPECT_EQ(lines, (std::vector<std::string>{"connected", "refused"}))
        << ::testing::PrintToString(lines);
}

// Streams a server must refuse end with their stream error and a closed
// connection, the deflate bomb included. In the clear the features offer
// STARTTLS and no SASL mechanism.
TEST_F(IMServiceProcessTest, HostileStreamsEndWithTheirError) {
    struct TCase {
        const char* Name;
        const char* Condition;
    };
    const TCase cases[] = {
        {"features-in-the-clear", "starttls"},
        {"message-before-login", "not-authorized"},
        {"iq-before-login", "not-authorized"},
        {"doctype", "restricted-xml"},
        {"comment", "restricted-xml"},
        {"not-well-formed", "xml-not-well-formed"},
        {"wrong-namespace", "internal-server-error"},
        {"big", "policy-violation"},
        {"bomb", "policy-violation"},
    };
    for (const TCase& c : cases) {
        testing::TempDir dir;
        int rc = -1;
        const testing::ClientLines lines =
            testing::RunPythonLines(dir, kRaw, {std::to_string(port_), c.Name}, &rc);
        ASSERT_EQ(lines.size(), 1u) << c.Name << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], c.Condition) << c.Name;
    }
}

// A logged-in session is in the session list of request 4110 with its full
// JID; service message 1441 with its handle ends it. Message 1285 answers
// whether the IM listener has a connection.
TEST_F(IMServiceProcessTest, SessionListAndCloseThroughThePipe) {
    PipeWiring wiring;
    bool ok = false;
    ASSERT_TRUE(
        Eventually([&] { return PipeSendCall(stIM, 1285, 1, 0, true, 20000, &ok) == 0; }, 20000))
        << "no client connected";
    testing::TempDir dir;
    testing::PeerProcess client({testing::kPython, testing::WriteTestFile(dir, "c.py", kClient),
                                 std::to_string(port_), std::to_string(sslPort_), pki_->CAFile(),
                                 "john@im.test/desk", kPassword, "starttls", "hold"});
    std::string line;
    ASSERT_TRUE(client.ReadLine(line, 30000));
    ASSERT_EQ(line, "bound john@im.test/desk");
    TSession found{};
    ASSERT_TRUE(Eventually(
        [&] {
            const std::string list = PipeGetSessions(stIM, 0, 20000);
            for (std::size_t at = 0; at + sizeof(TSession) <= list.size(); at += sizeof(TSession)) {
                TSession s{};
                std::memcpy(&s, list.data() + at, sizeof s);
                if (s.Info.str() == "john@im.test/desk") {
                    found = s;
                    return true;
                }
            }
            return false;
        },
        10000));
    EXPECT_EQ(found.Service, stIM);
    EXPECT_EQ(found.IP.str(), "127.0.0.1");
    TStatistics stats{};
    ASSERT_TRUE(PipeGetStatistics(stIM, stats, true, 20000));
    EXPECT_GE(stats.Server, 1u);
    EXPECT_GT(stats.ServerIn, 0);
    EXPECT_EQ(PipeSendCall(stIM, 1285, 1, 0, true, 20000, &ok), 1) << "a client is connected";
    EXPECT_TRUE(ok);
    PipeSendCall(stIM, 1441, stIM, static_cast<std::int32_t>(found.Handle), true, 20000, &ok);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(client.ReadLine(line, 30000));
    EXPECT_EQ(line, "closed");
    EXPECT_TRUE(
        Eventually([&] { return PipeSendCall(stIM, 1285, 1, 0, true, 20000, &ok) == 0; }, 20000));
}

// With the access lists in force, an address the IM allow list does not
// name is disconnected before its stream is answered; once the list names
// it, it is served again.
TEST_F(IMServiceProcessTest, AccessListRefusesAnUnlistedAddress) {
    // Prints what the server sent in answer to a stream header before it
    // closed the connection ('' for nothing), or 'open' when it kept it.
    constexpr const char* kProbe = R"PY(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
s.sendall(b"<?xml version='1.0'?><stream:stream to='im.test' xmlns='jabber:client' "
          b"xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>")
got = b''
try:
    while b'</stream:features>' not in got:
        b = s.recv(65536)
        if not b:
            break
        got += b
    else:
        got = b'open'
except OSError:
    pass
print(got.decode(errors='replace')[:4] or 'closed', flush=True)
)PY";
    const auto probe = [] {
        testing::TempDir dir;
        const testing::ClientLines lines =
            testing::RunPythonLines(dir, kProbe, {std::to_string(port_)});
        return lines.empty() ? std::string() : lines[0];
    };
    const auto modify = [](const std::string& list) {
        return inst_
            ->Run({"modify", "system", "c_system_services_firewall", "1",
                   "c_system_services_im_accessmode", "1", "c_system_services_im_iplist", list})
            .exitCode;
    };
    ASSERT_EQ(probe(), "open");
    ASSERT_EQ(modify("10.9.9.9"), 0);
    EXPECT_TRUE(Eventually([&] { return probe() == "closed"; }, 20000));
    ASSERT_EQ(modify("10.9.9.9;127.0.0.0/8"), 0);
    EXPECT_TRUE(Eventually([&] { return probe() == "open"; }, 20000));
    ASSERT_EQ(inst_->Run({"modify", "system", "c_system_services_firewall", "0"}).exitCode, 0);
}

// The SIP listeners answer over UDP and TCP, and the SIP statistics record
// (read through the pipe) counts the messages both ways.
TEST_F(IMServiceProcessTest, SIPListenersAnswerAndCount) {
    PipeWiring wiring;
    TStatistics before{};
    ASSERT_TRUE(PipeGetStatistics(stSIP, before, true, 20000));
    EXPECT_GT(before.Time, 0.0);
    testing::TempDir dir;
    const testing::ClientLines lines = testing::RunPythonLines(dir, R"PY(
import socket, sys
port = int(sys.argv[1])
def options(transport):
    return ('OPTIONS sip:im.test SIP/2.0\r\nVia: SIP/2.0/%s 127.0.0.1:9;branch=z9hG4bK%s\r\n'
            'From: <sip:probe@client.test>;tag=1\r\nTo: <sip:im.test>\r\n'
            'Call-ID: %s\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n'
            % (transport, transport, transport)).encode()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.settimeout(20)
u.sendto(options('UDP'), ('127.0.0.1', port))
print(u.recv(65536).split(b'\r\n')[0].decode())
t = socket.create_connection(('127.0.0.1', port), timeout=20)
t.sendall(options('TCP'))
print(t.recv(65536).split(b'\r\n')[0].decode())
)PY",
                                                               {std::to_string(sipPort_)});
    EXPECT_EQ(lines, (std::vector<std::string>{"SIP/2.0 200 OK", "SIP/2.0 200 OK"}));
    EXPECT_TRUE(Eventually(
        [&] {
            TStatistics now{};
            return PipeGetStatistics(stSIP, now, true, 20000) &&
                   now.MessageOut == before.MessageOut + 2 && now.MessageIn == before.MessageIn + 2;
        },
        10000));
}

// A saved change of the IM port reopens the listeners there; a change of
// the SIP TLS port alone does not reopen them.
TEST_F(IMServiceProcessTest, ReloadReopensOnlyForTheRememberedValues) {
    ASSERT_EQ(
        inst_->Run({"modify", "system", "c_system_services_sip_sslport", std::to_string(spare2_)})
            .exitCode,
        0);
    EXPECT_TRUE(Eventually(
        [] { return IMLog().find("Configuration updated") != std::string::npos; }, 20000));
    EXPECT_TRUE(testing::LoopbackPortOpen(sipTLSPort_));
    EXPECT_FALSE(testing::LoopbackPortOpen(spare2_));
    ASSERT_EQ(inst_->Run({"modify", "system", "c_system_services_im_port", std::to_string(spare_)})
                  .exitCode,
              0);
    EXPECT_TRUE(Eventually([] { return testing::LoopbackPortOpen(spare_); }, 20000));
    EXPECT_TRUE(Eventually([] { return !testing::LoopbackPortOpen(port_); }, 20000));
    // The listeners reopen one after the other.
    EXPECT_TRUE(Eventually([] { return testing::LoopbackPortOpen(sslPort_); }, 20000));
    EXPECT_TRUE(Eventually([] { return testing::LoopbackPortOpen(spare2_); }, 20000))
        << "the reopen takes the SIP TLS port too";
    ASSERT_EQ(inst_
                  ->Run({"modify", "system", "c_system_services_im_port", std::to_string(port_),
                         "c_system_services_sip_sslport", std::to_string(sipTLSPort_)})
                  .exitCode,
              0);
    EXPECT_TRUE(Eventually([] { return testing::LoopbackPortOpen(port_); }, 20000));
}

}  // namespace
}  // namespace corvane
