// corvane-imd as XMPP clients expect it of a server, started once for the
// suite on free loopback ports: python3-slixmpp clients log in with each
// SASL mechanism after STARTTLS, see what an ended session leaves for the
// next one, move subscriptions through rosters that start empty, get
// answers for requests nobody can take and for malformed addresses, and
// raw streams from other loopback addresses hold connections that never
// log in, against the per-address cap, the share of the slots and the
// login deadline (set short for the suite).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace im_client_rules {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

constexpr const char* kPassword = "Rules-Pass1";
constexpr int kLoginDeadline = 5;  // seconds, for this suite
constexpr int kPerAddress = 3;
constexpr int kMaxConnections = 16;  // so half of them, 8, may be unauthenticated

// A slixmpp client: argv port, CA file, JID, password, SASL mechanism
// ("any": slixmpp's choice), priority ("none": no presence is sent). It
// prints "ready <full JID>" once bound (or "failed" when the login is
// refused), "in <stanza>" for every stanza it receives (on one line),
// "streamerror <condition>" and "gone" when the stream ends. Commands on
// its standard input: "raw <xml>" sends the text ("sent" when done),
// "quit".
constexpr const char* kAgent = R"PY(
import os, sys, slixmpp
port, ca, jid, password, mech, priority = sys.argv[1:7]
class Agent(slixmpp.ClientXMPP):
    def __init__(s):
        kw = {} if mech == 'any' else {'sasl_mech': mech}
        super().__init__(jid, password, **kw)
        s.buffer = b''
        s.add_event_handler('session_start', s.started)
        s.add_event_handler('failed_auth', s.failed)
        s.add_event_handler('stream_error', s.stream_error)
        s.add_event_handler('disconnected', s.gone)
        s.add_filter('in', s.seen)
        s.auto_authorize = None
        s.auto_subscribe = False
    def seen(s, stanza):
        print('in', str(stanza).replace('\n', ' '), flush=True)
        return stanza
    def stream_error(s, e):
        print('streamerror', e['condition'], flush=True)
    def gone(s, e):
        print('gone', flush=True)
    def failed(s, e):
        print('failed', flush=True)
        s.disconnect()
    async def started(s, e):
        if priority != 'none':
            s.send_presence(ppriority=int(priority))
        print('ready', s.boundjid.full, flush=True)
        s.loop.add_reader(0, s.command)
    def command(s):
        data = os.read(0, 1 << 20)
        if not data:
            data = b'quit\n'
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
c = Agent()
c.ca_certs = ca
c.ssl_context.load_verify_locations(ca)
c.connect(('127.0.0.1', int(port)), force_starttls=True)
c.process(forever=False)
print('end', flush=True)
)PY";

// Raw streams that never log in: argv port, then address:count pairs.
// Opens the connections in order, each from its address, sends a stream
// header and prints "open <address>" when the features came or "refused
// <address> <condition>" when the stream ended at once; then "held",
// and, once each has ended, "closed <address> <condition> <seconds>".
constexpr const char* kHolder = R"PY(
import re, select, socket, sys, time
port = int(sys.argv[1])
header = ("<?xml version='1.0'?><stream:stream to='im.test' xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>").encode()
def condition(text):
    m = re.search(r'<stream:error><([a-z-]+)', text)
    return m.group(1) if m else '-'
held = []
for entry in sys.argv[2:]:
    address, count = entry.split(':')
    for i in range(int(count)):
        s = socket.socket()
        s.bind((address, 0))
        s.connect(('127.0.0.1', port))
        s.sendall(header)
        text, start = '', time.time()
        while '</stream:features>' not in text and '</stream:stream>' not in text:
            data = s.recv(65536)
            if not data:
                break
            text += data.decode()
        if '</stream:features>' in text:
            print('open', address, flush=True)
            held.append([s, address, '', time.time()])
        else:
            print('refused', address, condition(text), flush=True)
            s.close()
print('held', flush=True)
deadline = time.time() + 60
while held and time.time() < deadline:
    ready, _, _ = select.select([h[0] for h in held], [], [], 1)
    for h in [h for h in held if h[0] in ready]:
        data = h[0].recv(65536)
        h[2] += data.decode()
        if not data:
            print('closed', h[1], condition(h[2]), round(time.time() - h[3]), flush=True)
            h[0].close()
            held.remove(h)
)PY";

// One logged-in slixmpp client.
class Client {
  public:
    Client(const testing::TempDir& dir, int port, const std::string& ca, const std::string& jid,
           const std::string& priority = "0", const std::string& mech = "any",
           const std::string& password = kPassword)
        : peer_({testing::kPython, testing::WriteTestFile(dir, "agent.py", kAgent),
                 std::to_string(port), ca, jid, password, mech, priority}) {
        std::string line;
        while (peer_.ReadLine(line, 30000)) {
            if (line.starts_with("ready ") || line == "failed" || line == "end") break;
            if (line.starts_with("in ")) seen_.push_back(line.substr(3));
        }
        outcome_ = line;
    }
    ~Client() { peer_.WriteLine("quit"); }

    // "ready <full JID>" or "failed".
    const std::string& Outcome() const { return outcome_; }
    bool Ready() const { return outcome_.starts_with("ready "); }
    std::string FullJID() const { return Ready() ? outcome_.substr(6) : std::string(); }

    void Send(const std::string& xml) {
        ASSERT_TRUE(peer_.WriteLine("raw " + xml));
        std::string line;
        while (NextLine(line) && line != "sent") {
        }
        ASSERT_EQ(line, "sent");
    }
    // Waits for a received stanza holding every one of Parts; '' when none
    // came in time. Stanzas seen meanwhile stay for later calls.
    std::string Wait(const std::vector<std::string>& parts, int timeoutMs = 20000) {
        const auto matches = [&parts](const std::string& stanza) {
            for (const std::string& p : parts)
                if (stanza.find(p) == std::string::npos) return false;
            return true;
        };
        for (auto it = seen_.begin(); it != seen_.end(); ++it)
            if (matches(*it)) {
                std::string found = *it;
                seen_.erase(it);
                return found;
            }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (!NextLine(line, static_cast<int>(std::max<long long>(1, left.count())))) break;
            if (!line.starts_with("in ")) continue;
            if (matches(line.substr(3))) return line.substr(3);
            seen_.push_back(line.substr(3));
        }
        return {};
    }
    // Whether a stanza holding Part was received so far (or waits unread).
    bool Saw(const std::string& part) {
        std::string line;
        while (NextLine(line, 200))
            if (line.starts_with("in ")) seen_.push_back(line.substr(3));
        for (const std::string& s : seen_)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
    // The stream error that ended the stream ('' when the stream did not
    // end with one in time).
    std::string StreamError(int timeoutMs = 20000) {
        std::string line;
        while (NextLine(line, timeoutMs)) {
            if (line.starts_with("streamerror ")) return line.substr(12);
            if (line.starts_with("in ")) seen_.push_back(line.substr(3));
            if (line == "end") break;
        }
        return {};
    }
    // Ends the stream and waits for the client to finish; true when it did.
    bool Quit() {
        if (!peer_.WriteLine("quit")) return false;
        std::string line;
        while (NextLine(line, 20000))
            if (line == "end") return true;
        return false;
    }
    // Whether the stream ends by itself within TimeoutMs.
    bool Ends(int timeoutMs) {
        std::string line;
        while (NextLine(line, timeoutMs))
            if (line == "gone" || line == "end") return true;
        return false;
    }

  private:
    bool NextLine(std::string& line, int timeoutMs = 20000) {
        return peer_.ReadLine(line, timeoutMs);
    }

    testing::PeerProcess peer_;
    std::string outcome_;
    std::vector<std::string> seen_;
};

class IMClientRulesProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("CORVANE_IM_LOGIN_DEADLINE", std::to_string(kLoginDeadline).c_str(), 1);
        ::setenv("CORVANE_IM_UNAUTHENTICATED_PER_ADDRESS", std::to_string(kPerAddress).c_str(), 1);
        inst_ = new testing::MailAdmInstallation("mail.im.test");
        pki_ = new testing::TestPKI();
        port_ = testing::FreeLoopbackPort();
        const auto free = [] { return std::to_string(testing::FreeLoopbackPort()); };
        std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "im.test"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_im_port", std::to_string(port_), "c_system_services_im_sslport",
             free(), "c_system_services_im_altport", free(), "c_system_services_sip_port", free(),
             "c_system_services_sip_sslport", free(), "c_system_services_im_maxinconn",
             std::to_string(kMaxConnections), "c_system_log_services_im", "1"},
        };
        for (const char* user : {"john", "jane", "ann", "ben", "carl", "dora", "fred", "gina",
                                 "hank", "ivy", "kim", "lee", "mia"})
            steps.push_back(
                {"create", "account", std::string(user) + "@im.test", "u_password", kPassword});
        for (const std::vector<std::string>& words : steps) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "im.test", "DNS:im.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        std::string out;
        ASSERT_TRUE(daemon_->StartListening(port_, out)) << out;
        ::unsetenv("CORVANE_IM_LOGIN_DEADLINE");
        ::unsetenv("CORVANE_IM_UNAUTHENTICATED_PER_ADDRESS");
    }
    static void TearDownTestSuite() {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop());
        }
        delete daemon_;
        delete pki_;
        delete inst_;
    }

    std::unique_ptr<Client> Login(const std::string& jid, const std::string& priority = "0",
                                  const std::string& mech = "any",
                                  const std::string& password = kPassword) {
        return std::make_unique<Client>(dir_, port_, pki_->CAFile(), jid, priority, mech, password);
    }
    static std::string Queue(const std::string& user) {
        return inst_->File("mail/im.test/" + user + "/~im/pending.dat");
    }

    testing::TempDir dir_;
    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static int port_;
};

testing::MailAdmInstallation* IMClientRulesProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMClientRulesProcessTest::daemon_ = nullptr;
testing::TestPKI* IMClientRulesProcessTest::pki_ = nullptr;
int IMClientRulesProcessTest::port_ = 0;

// Each mechanism the server offers after TLS logs slixmpp in with the
// account's password; a wrong password fails.
TEST_F(IMClientRulesProcessTest, EveryOfferedMechanismLogsIn) {
    for (const std::string mech : {"SCRAM-SHA-1", "SCRAM-SHA-256", "PLAIN", "DIGEST-MD5"}) {
        auto good = Login("kim@im.test/" + mech, "0", mech);
        EXPECT_EQ(good->Outcome(), "ready kim@im.test/" + mech) << mech;
        // (A failed login waits 3 seconds: DIGEST-MD5's refusal is tested
        // with the other services.)
        if (mech == "DIGEST-MD5") continue;
        auto bad = Login("kim@im.test/bad", "0", mech, "Wrong-Pass1");
        EXPECT_EQ(bad->Outcome(), "failed") << mech;
    }
}

// Of what was held for a session that ended (it never sent presence),
// only the message for the bare JID reaches the user's next session: not
// the message, presence or roster push for the old full JID.
TEST_F(IMClientRulesProcessTest, NothingOfAnEndedSessionReachesTheNext) {
    auto jane = Login("jane@im.test/desk");
    ASSERT_TRUE(jane->Ready());
    {
        auto old = Login("john@im.test/old", "none");
        ASSERT_TRUE(old->Ready());
        jane->Send("<message to='john@im.test' id='for-user' type='chat'><body>u</body></message>");
        jane->Send(
            "<message to='john@im.test/old' id='for-old' type='chat'><body>o</body></message>");
        jane->Send("<presence to='john@im.test/old' id='seen-old'/>");
        // The ping's answer shows that the server took what jane sent
        // before it: the old session holds it, nothing is stored.
        jane->Send("<iq type='get' id='taken'><ping xmlns='urn:xmpp:ping'/></iq>");
        ASSERT_NE(jane->Wait({"id=\"taken\"", "type=\"result\""}), "");
        ASSERT_FALSE(fs::exists(Queue("john")));
        EXPECT_TRUE(old->Quit());
    }
    // The old session's end left the message for the user offline.
    ASSERT_TRUE(Eventually([this] { return fs::exists(Queue("john")); }, 10000));
    auto next = Login("john@im.test/new");
    ASSERT_TRUE(next->Ready());
    EXPECT_NE(next->Wait({"id=\"for-user\""}), "");
    jane->Send("<message to='john@im.test/new' id='marker'><body>m</body></message>");
    ASSERT_NE(next->Wait({"id=\"marker\""}), "");
    EXPECT_FALSE(next->Saw("for-old"));
    EXPECT_FALSE(next->Saw("seen-old"));
}

// A subscription between two users whose rosters start empty: the request
// makes the asker's item (ask subscribe), each answer updates both sides
// with pushes, and the two end with subscription both.
TEST_F(IMClientRulesProcessTest, SubscriptionsMakeRosterItemsUpToBoth) {
    auto ann = Login("ann@im.test/a");
    auto ben = Login("ben@im.test/b");
    ASSERT_TRUE(ann->Ready() && ben->Ready());
    ann->Send("<presence to='ben@im.test' type='subscribe'/>");
    EXPECT_NE(ann->Wait({"jabber:iq:roster", "jid=\"ben@im.test\"", "ask=\"subscribe\"",
                         "subscription=\"none\""}),
              "");
    ASSERT_NE(ben->Wait({"type=\"subscribe\"", "from=\"ann@im.test\""}), "");
    ben->Send("<presence to='ann@im.test' type='subscribed'/>");
    EXPECT_NE(ben->Wait({"jabber:iq:roster", "jid=\"ann@im.test\"", "subscription=\"from\""}), "");
    EXPECT_NE(ann->Wait({"jabber:iq:roster", "jid=\"ben@im.test\"", "subscription=\"to\""}), "");
    ben->Send("<presence to='ann@im.test' type='subscribe'/>");
    ASSERT_NE(ann->Wait({"type=\"subscribe\"", "from=\"ben@im.test\""}), "");
    ann->Send("<presence to='ben@im.test' type='subscribed'/>");
    EXPECT_NE(ann->Wait({"jabber:iq:roster", "jid=\"ben@im.test\"", "subscription=\"both\""}), "");
    EXPECT_NE(ben->Wait({"jabber:iq:roster", "jid=\"ann@im.test\"", "subscription=\"both\""}), "");
    ann->Send("<iq type='get' id='ra'><query xmlns='jabber:iq:roster'/></iq>");
    EXPECT_NE(ann->Wait({"id=\"ra\"", "jid=\"ben@im.test\"", "subscription=\"both\""}), "");
    ben->Send("<iq type='get' id='rb'><query xmlns='jabber:iq:roster'/></iq>");
    EXPECT_NE(ben->Wait({"id=\"rb\"", "jid=\"ann@im.test\"", "subscription=\"both\""}), "");
}

// Before its initial presence a session gets roster pushes and iq answers
// at once; messages wait for the presence.
TEST_F(IMClientRulesProcessTest, AnswersAndPushesDoNotWaitForPresence) {
    auto dora = Login("dora@im.test/d");
    auto carl = Login("carl@im.test/c", "none");
    ASSERT_TRUE(dora->Ready() && carl->Ready());
    carl->Send(
        "<iq type='set' id='add'><query xmlns='jabber:iq:roster'><item jid='dora@im.test' "
        "name='Dora'/></query></iq>");
    EXPECT_NE(carl->Wait({"id=\"add\"", "type=\"result\""}), "");
    EXPECT_NE(carl->Wait({"jabber:iq:roster", "type=\"set\"", "name=\"Dora\""}), "");
    // An iq from another user is passed on (slixmpp answers it, the
    // answer is routed back to dora).
    dora->Send(
        "<iq type='get' id='ping-carl' to='carl@im.test/c'><ping xmlns='urn:xmpp:ping'/></iq>");
    EXPECT_NE(carl->Wait({"id=\"ping-carl\"", "type=\"get\""}), "");
    dora->Send("<message to='carl@im.test/c' id='held'><body>h</body></message>");
    EXPECT_FALSE(carl->Saw("id=\"held\""));
    carl->Send("<presence/>");
    EXPECT_NE(carl->Wait({"id=\"held\""}), "");
}

// A request for a full JID that has no session, or for a user with no
// session, is answered service-unavailable: none waits for ever.
TEST_F(IMClientRulesProcessTest, RequestsNobodyTakesAreAnswered) {
    auto gina = Login("gina@im.test/g");
    auto ivy = Login("ivy@im.test/here");
    ASSERT_TRUE(gina->Ready() && ivy->Ready());
    const struct {
        const char* To;
        const char* Query;
    } cases[] = {
        {"ivy@im.test/nosuch", "<query xmlns='jabber:iq:version'/>"},
        {"hank@im.test", "<query xmlns='jabber:iq:version'/>"},
        {"hank@im.test/any", "<query xmlns='jabber:iq:version'/>"},
        {"ivy@im.test/nosuch", "<query xmlns='urn:example:unknown'/>"},
        {"ivy@im.test/nosuch", "<ping xmlns='urn:xmpp:ping'/>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "q" + std::to_string(++n);
        gina->Send("<iq type='get' id='" + id + "' to='" + c.To + "'>" + c.Query + "</iq>");
        EXPECT_NE(gina->Wait({"id=\"" + id + "\"", "type=\"error\"", "service-unavailable"}), "")
            << c.To << " " << c.Query;
    }
    // The existing resource got none of them.
    EXPECT_FALSE(ivy->Saw("id=\"q"));
}

// A message for the bare JID of a user whose only session has negative
// priority waits offline, and comes to the next session.
TEST_F(IMClientRulesProcessTest, NegativePrioritySessionsGetNoBareJIDMessages) {
    auto gina = Login("gina@im.test/g2");
    auto away = Login("fred@im.test/away", "-1");
    ASSERT_TRUE(gina->Ready() && away->Ready());
    // The ping's answer shows that the presence before it was handled.
    away->Send("<iq type='get' id='p'><ping xmlns='urn:xmpp:ping'/></iq>");
    ASSERT_NE(away->Wait({"id=\"p\"", "type=\"result\""}), "");
    gina->Send("<message to='fred@im.test' id='bare' type='chat'><body>b</body></message>");
    gina->Send("<message to='fred@im.test/away' id='full' type='chat'><body>f</body></message>");
    ASSERT_NE(away->Wait({"id=\"full\""}), "");
    EXPECT_FALSE(away->Saw("id=\"bare\""));
    EXPECT_TRUE(Eventually([this] { return fs::exists(Queue("fred")); }, 10000));
    auto desk = Login("fred@im.test/desk", "1");
    ASSERT_TRUE(desk->Ready());
    EXPECT_NE(desk->Wait({"id=\"bare\""}), "");
}

// A login without a resource gets one of the server's making, unique, so
// a second such login leaves the first alone; a second login with the
// same resource ends the first with a conflict stream error.
TEST_F(IMClientRulesProcessTest, ResourcesAreUniqueAndConflictsAreSaid) {
    auto first = Login("hank@im.test");
    auto second = Login("hank@im.test");
    ASSERT_TRUE(first->Ready() && second->Ready());
    EXPECT_TRUE(first->FullJID().starts_with("hank@im.test/")) << first->FullJID();
    EXPECT_TRUE(second->FullJID().starts_with("hank@im.test/")) << second->FullJID();
    EXPECT_NE(first->FullJID(), second->FullJID());
    EXPECT_FALSE(first->Ends(1000));
    auto one = Login("hank@im.test/dup");
    ASSERT_TRUE(one->Ready());
    auto two = Login("hank@im.test/dup");
    ASSERT_TRUE(two->Ready());
    EXPECT_EQ(one->StreamError(), "conflict");
    // The newer session keeps the full JID.
    auto ivy = Login("ivy@im.test/v");
    ASSERT_TRUE(ivy->Ready());
    ivy->Send("<message to='hank@im.test/dup' id='to-dup'><body>x</body></message>");
    EXPECT_NE(two->Wait({"id=\"to-dup\""}), "");
}

// Malformed addresses are answered jid-malformed; a request nested too
// deep is answered policy-violation, and the stream goes on.
TEST_F(IMClientRulesProcessTest, MalformedAddressesAndDeepRequestsAreAnswered) {
    auto lee = Login("lee@im.test/l");
    ASSERT_TRUE(lee->Ready());
    const std::vector<std::string> addresses = {
        "mia@im.test/",      "mia@im.test/" + std::string(1100, 'r'),
        "mia@exa mple.test", "a@b@im.test",
        "@im.test",          "mia@im..test",
    };
    int n = 0;
    for (const std::string& to : addresses) {
        const std::string id = "j" + std::to_string(++n);
        lee->Send("<message to='" + to + "' id='" + id + "' type='chat'><body>x</body></message>");
        EXPECT_NE(lee->Wait({"id=\"" + id + "\"", "type=\"error\"", "jid-malformed"}), "") << to;
    }
    lee->Send("<iq type='get' id='jv' to='mia@im.test/'><query xmlns='jabber:iq:version'/></iq>");
    EXPECT_NE(lee->Wait({"id=\"jv\"", "type=\"error\"", "jid-malformed"}), "");
    std::string deep = "<iq type='get' id='deep'><query xmlns='urn:example:deep'>";
    for (int i = 0; i < 20000; ++i) deep += "<a>";
    for (int i = 0; i < 20000; ++i) deep += "</a>";
    deep += "</query></iq>";
    lee->Send(deep);
    EXPECT_NE(lee->Wait({"id=\"deep\"", "type=\"error\"", "policy-violation"}), "");
    lee->Send("<iq type='get' id='after'><ping xmlns='urn:xmpp:ping'/></iq>");
    EXPECT_NE(lee->Wait({"id=\"after\"", "type=\"result\""}), "");
}

// Connections that never log in: each address holds at most its cap, all
// together half of the slots; a logged-in session meanwhile keeps working;
// at the deadline every one of them is closed with connection-timeout,
// and logins succeed again.
TEST_F(IMClientRulesProcessTest, UnfinishedLoginsAreCappedAndTimedOut) {
    auto mia = Login("mia@im.test/m");
    ASSERT_TRUE(mia->Ready());
    testing::PeerProcess holder({testing::kPython, testing::WriteTestFile(dir_, "hold.py", kHolder),
                                 std::to_string(port_), "127.0.0.2:4", "127.0.0.3:3",
                                 "127.0.0.4:3"});
    std::vector<std::string> opened;
    std::string line;
    while (holder.ReadLine(line, 30000) && line != "held") opened.push_back(line);
    ASSERT_EQ(line, "held");
    EXPECT_EQ(opened,
              (std::vector<std::string>{"open 127.0.0.2", "open 127.0.0.2", "open 127.0.0.2",
                                        "refused 127.0.0.2 policy-violation", "open 127.0.0.3",
                                        "open 127.0.0.3", "open 127.0.0.3", "open 127.0.0.4",
                                        "open 127.0.0.4", "refused 127.0.0.4 policy-violation"}));
    // The logged-in session is served meanwhile.
    mia->Send("<iq type='get' id='alive'><ping xmlns='urn:xmpp:ping'/></iq>");
    EXPECT_NE(mia->Wait({"id=\"alive\"", "type=\"result\""}), "");
    std::vector<std::string> closed;
    for (int i = 0; i < 8 && holder.ReadLine(line, 30000); ++i) closed.push_back(line);
    ASSERT_EQ(closed.size(), 8u);
    for (const std::string& c : closed) {
        EXPECT_NE(c.find(" connection-timeout "), std::string::npos) << c;
        const int seconds = std::atoi(c.substr(c.rfind(' ') + 1).c_str());
        EXPECT_GE(seconds, kLoginDeadline - 1) << c;
        EXPECT_LE(seconds, kLoginDeadline + 10) << c;
    }
    auto after = Login("mia@im.test/after");
    EXPECT_TRUE(after->Ready()) << after->Outcome();
}

}  // namespace
}  // namespace im_client_rules
}  // namespace corvane
