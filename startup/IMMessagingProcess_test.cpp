// Messages between local XMPP users through corvane-imd, started once for
// the suite on free loopback ports: python3-slixmpp clients log in with
// DIGEST-MD5 after STARTTLS and exchange messages by full and bare JID and
// priority, find messages stored while they were away (with their delay
// stamp) at their next login, and get the error answers of refused
// messages, among them those an offline queue could not store; and move
// presence subscriptions through both rosters, with the pushes, the
// presences after a grant and the stamped answers of probes. The test
// process also acts as an administration program: its mail delivery to
// "xmpp:" addresses and its IM message objects reach the daemon through
// pipe call 4111.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/AutoObject.h"
#include "admin/ObjectVariant.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "config/APIConfiguration.h"
#include "mail/queue/DeliverySeams.h"
#include "net/testing/TLSTestSupport.h"
#include "startup/ServerStartup.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

constexpr const char* kPassword = "Jabber-Pass1";

// A slixmpp client: argv port, CA file, JID, password, priority ("none":
// no presence is sent; "unbound": after the login a message is sent in
// place of the resource binding). It prints "ready <full JID>" once bound,
// then for every message it receives one line "msg" followed by the
// fields from|type|id|body|error|delay|delayfrom|event, for every iq
// answer "iq <id> <type>", for every presence "pres from|type|show|status|
// delay" and for every roster push "push jid|subscription|ask". It neither
// grants nor asks subscriptions by itself. Commands on its standard input: "raw <xml>"
// sends the text ("sent" when done), "quit".
constexpr const char* kAgent = R"PY(
import os, sys, slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import StanzaPath
port, ca, jid, password, priority = sys.argv[1:6]
def local(tag):
    return tag.split('}')[-1]
class Agent(slixmpp.ClientXMPP):
    def __init__(s):
        super().__init__(jid, password)
        s.buffer = b''
        s.add_event_handler('session_start', s.started)
        s.add_event_handler('failed_auth', s.failed)
        s.register_handler(Callback('every message', StanzaPath('message'), s.got))
        s.register_handler(Callback('answers', StanzaPath('iq'), s.answer))
        s.register_handler(Callback('every presence', StanzaPath('presence'), s.presence))
        s.auto_authorize = None
        s.auto_subscribe = False
    def failed(s, e):
        print('failed', flush=True)
        s.disconnect()
    async def started(s, e):
        if priority != 'none':
            s.send_presence(ppriority=int(priority))
        print('ready', s.boundjid.full, flush=True)
        s.loop.add_reader(0, s.command)
    def command(s):
        data = os.read(0, 65536)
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
    def answer(s, iq):
        if iq.xml.get('type') in ('result', 'error'):
            print('iq', iq.xml.get('id', ''), iq.xml.get('type'), flush=True)
        query = iq.xml.find('{jabber:iq:roster}query')
        if iq.xml.get('type') == 'set' and query is not None:
            for item in query:
                print('push ' + '|'.join([item.get('jid', ''), item.get('subscription', ''),
                                          item.get('ask', '')]), flush=True)
    def presence(s, p):
        x = p.xml
        show = x.find('{jabber:client}show')
        status = x.find('{jabber:client}status')
        delay = x.find('{jabber:x:delay}x')
        print('pres ' + '|'.join([x.get('from', ''), x.get('type', ''),
                                  show.text or '' if show is not None else '',
                                  status.text or '' if status is not None else '',
                                  delay.get('stamp', '') if delay is not None else '']),
              flush=True)
    def got(s, msg):
        x = msg.xml
        body = x.find('{jabber:client}body')
        error = x.find('{jabber:client}error')
        delay = x.find('{jabber:x:delay}x')
        event = x.find('{jabber:x:event}x')
        fields = [x.get('from', ''), x.get('type', ''), x.get('id', ''),
                  (body.text or '').replace('\n', '\\n') if body is not None else '',
                  ','.join(local(c.tag) for c in error) if error is not None else '',
                  delay.get('stamp', '') if delay is not None else '',
                  delay.get('from', '') if delay is not None else '',
                  ','.join(local(c.tag) for c in event if local(c.tag) != 'id')
                  if event is not None else '']
        print('msg ' + '|'.join(fields), flush=True)
c = Agent()
if priority == 'unbound':
    # A message in place of the resource binding.
    def early(features):
        c.send_raw("<message to='jane@im.test' id='early'><body>too early</body></message>")
        return True
    c.register_feature('bind', early, restart=False, order=10000)
c.ca_certs = ca
c.ssl_context.load_verify_locations(ca)
c.connect(('127.0.0.1', int(port)), force_starttls=True)
c.process(forever=False)
)PY";

struct TReceived {
    std::string From, Type, ID, Body, Error, Delay, DelayFrom, Event;
};

// One logged-in slixmpp client.
class Agent {
  public:
    Agent(const testing::TempDir& dir, int port, const std::string& ca, const std::string& jid,
          const std::string& priority)
        : peer_({testing::kPython, testing::WriteTestFile(dir, "agent.py", kAgent),
                 std::to_string(port), ca, jid, kPassword, priority}) {
        // The answers of the login's own requests come first.
        std::string line;
        while (peer_.ReadLine(line, 30000) && line.starts_with("iq ")) {
        }
        ready_ = line == "ready " + jid;
        if (!ready_) ADD_FAILURE() << jid << ": " << line;
    }
    ~Agent() { peer_.WriteLine("quit"); }

    bool Ready() const { return ready_; }

    void Send(const std::string& xml) {
        ASSERT_TRUE(peer_.WriteLine("raw " + xml));
        std::string line;
        while (NextLine(line) && line != "sent")
            if (line.starts_with("msg ")) early_.push_back(line);
        ASSERT_EQ(line, "sent");
    }

    // Waits for the answer to the iq ID; its type ('' when none came).
    std::string Answer(const std::string& id) {
        std::string line;
        while (NextLine(line))
            if (line.starts_with("iq " + id + " ")) return line.substr(4 + id.size());
        return {};
    }

    // The next message received; false when none came in time.
    bool Next(TReceived& m, int timeoutMs = 20000) {
        std::string line;
        if (!early_.empty()) {
            line = early_.front();
            early_.erase(early_.begin());
        } else {
            do {
                if (!NextLine(line, timeoutMs)) return false;
            } while (!line.starts_with("msg "));
        }
        if (!line.starts_with("msg ")) return false;
        std::vector<std::string> f;
        std::size_t from = 4;
        for (;;) {
            const std::size_t bar = line.find('|', from);
            f.push_back(line.substr(from, bar == std::string::npos ? bar : bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
        f.resize(8);
        m = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
        return true;
    }

  private:
    // Presences and roster pushes are kept for NextEvent (and returned
    // too); other lines (none are expected) are skipped.
    bool NextLine(std::string& line, int timeoutMs = 20000) {
        for (;;) {
            if (!peer_.ReadLine(line, timeoutMs)) return false;
            if (line == "sent" || line.starts_with("msg ") || line.starts_with("iq ")) return true;
            if (line.starts_with("pres ") || line.starts_with("push ")) {
                events_.push_back(line);
                return true;
            }
        }
    }

  public:
    // The next presence or roster push line ("pres ..." or "push ..."),
    // '' when none came in time. Messages that come meanwhile are kept.
    std::string NextEvent(int timeoutMs = 20000) {
        for (;;) {
            if (!events_.empty()) {
                std::string line = events_.front();
                events_.erase(events_.begin());
                return line;
            }
            std::string line;
            if (!NextLine(line, timeoutMs)) return {};
            if (line.starts_with("msg ")) early_.push_back(line);
        }
    }
    // Events until every one of Wanted came (in any order: a session's
    // output and its offline queue are two channels); '' at the end when
    // one did not come.
    std::vector<std::string> EventsUntilAll(const std::vector<std::string>& wanted) {
        std::vector<std::string> seen, missing = wanted;
        while (!missing.empty()) {
            seen.push_back(NextEvent());
            if (seen.back().empty()) break;
            std::erase(missing, seen.back());
        }
        return seen;
    }
    // Events up to and including the first that starts with Prefix; '' at
    // the end when it did not come.
    std::vector<std::string> EventsUntil(const std::string& prefix) {
        std::vector<std::string> seen;
        for (;;) {
            seen.push_back(NextEvent());
            if (seen.back().empty() || seen.back().starts_with(prefix)) return seen;
        }
    }

  private:
    testing::PeerProcess peer_;
    bool ready_ = false;
    std::vector<std::string> early_;   // messages that came while a send waited
    std::vector<std::string> events_;  // presences and pushes not yet taken
};

std::string Message(const std::string& to, const std::string& id, const std::string& body,
                    const std::string& attributes = "", const std::string& extra = "") {
    return "<message to='" + to + "' id='" + id + "'" + attributes + "><body>" + body + "</body>" +
           extra + "</message>";
}

class IMMessagingProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.im.test");
        pki_ = new testing::TestPKI();
        port_ = testing::FreeLoopbackPort();
        const auto free = [] { return std::to_string(testing::FreeLoopbackPort()); };
        std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "im.test"},
            {"create", "domain", "quiet.test"},
            {"modify", "domain", "im.test", "D_AdminEmail", "boss@im.test;deputy@im.test"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_im_port", std::to_string(port_), "c_system_services_im_sslport",
             free(), "c_system_services_im_altport", free(), "c_system_services_sip_port", free(),
             "c_system_services_sip_sslport", free(), "c_system_log_services_im", "1"},
        };
        for (const char* user : {"john", "jane", "bob", "boss", "carol", "dave", "pat", "quinn",
                                 "rita", "sam", "tess"})
            steps.push_back(
                {"create", "account", std::string(user) + "@im.test", "u_password", kPassword});
        for (const std::vector<std::string>& words : steps) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "im.test", "DNS:im.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        // A listed remote domain whose server cannot be reached.
        std::ofstream(inst_->File("config/imhosts.dat"))
            << "remote.example=127.0.0.1:" << testing::FreeLoopbackPort() << "\n";
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually(
            [] { return daemon_->Pid() > 1 && testing::LoopbackPortOpen(port_); }, 30000))
            << out;
    }
    static void TearDownTestSuite() {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop());
        }
        delete daemon_;
        delete pki_;
        delete inst_;
    }

    // The offline queue file of a user of im.test.
    static std::string Queue(const std::string& user) {
        return inst_->File("mail/im.test/" + user + "/~im/pending.dat");
    }

    static std::string IMLog() {
        std::string log;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_->File("logs"), ec))
            if (e.path().filename().string().starts_with("i")) log += testing::ReadRaw(e.path());
        return log;
    }

    // This test process becomes an administration program on the
    // installation (as mailadm and the SMTP process are): its instant
    // messages go to the daemon through its pipe.
    static void ActAsAdministrationProgram() {
        static const bool started = [] {
            InitAdministrationProcess();
            return InitAPIConfiguration(inst_->Path()) == 0;
        }();
        ASSERT_TRUE(started);
    }

    std::unique_ptr<Agent> Login(const std::string& jid, const std::string& priority = "0") {
        return std::make_unique<Agent>(dir_, port_, pki_->CAFile(), jid, priority);
    }

    testing::TempDir dir_;
    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static int port_;
};

testing::MailAdmInstallation* IMMessagingProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMMessagingProcessTest::daemon_ = nullptr;
testing::TestPKI* IMMessagingProcessTest::pki_ = nullptr;
int IMMessagingProcessTest::port_ = 0;

// B (priority 10) logs in before A (priority 5): the bare JID reaches
// both, a full JID its resource, an unknown resource the last session (A).
// The sender's own "from" is replaced by its full JID.
TEST_F(IMMessagingProcessTest, MessagesReachResourcesByJIDAndPriority) {
    auto b = Login("john@im.test/B", "10");
    auto a = Login("john@im.test/A", "5");
    auto jane = Login("jane@im.test/w");
    ASSERT_TRUE(a->Ready() && b->Ready() && jane->Ready());
    struct TCase {
        const char* To;
        std::vector<Agent*> Receivers;
    };
    const TCase cases[] = {
        {"john@im.test", {b.get(), a.get()}},
        {"john@im.test/A", {a.get()}},
        {"John@IM.test/B", {b.get()}},
        {"john@im.test/C", {a.get()}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const std::string id = "m" + std::to_string(++n);
        jane->Send(Message(c.To, id, "hello &lt;" + id + "&gt; &amp; more",
                           " type='chat' from='x@forged'"));
        for (Agent* receiver : c.Receivers) {
            TReceived m;
            ASSERT_TRUE(receiver->Next(m)) << c.To;
            EXPECT_EQ(m.ID, id) << c.To;
            EXPECT_EQ(m.From, "jane@im.test/w") << c.To;
            EXPECT_EQ(m.Type, "chat") << c.To;
            EXPECT_EQ(m.Body, "hello <" + id + "> & more") << c.To;
            EXPECT_EQ(m.Delay, "") << c.To;
        }
    }
    // Nothing else went to either resource: their next messages are these.
    for (Agent* receiver : {a.get(), b.get()}) {
        const std::string to = receiver == a.get() ? "john@im.test/A" : "john@im.test/B";
        jane->Send(Message(to, "last", "x"));
        TReceived m;
        ASSERT_TRUE(receiver->Next(m));
        EXPECT_EQ(m.ID, "last") << to;
    }
}

// Messages for a user who is away wait in the offline queue; the sender
// asked for an offline event and gets it; after the next login's first
// available presence they come in order, with the delay stamp (UTC,
// yyyymmddThh:nn:ss) and its sender.
TEST_F(IMMessagingProcessTest, OfflineMessagesWaitForTheNextLoginWithADelayStamp) {
    auto jane = Login("jane@im.test/w");
    ASSERT_TRUE(jane->Ready());
    jane->Send(Message("bob@im.test", "o1", "first", "",
                       "<x xmlns='jabber:x:event'><offline/><composing/></x>"));
    TReceived event;
    ASSERT_TRUE(jane->Next(event));
    EXPECT_EQ(event.From, "bob@im.test");
    EXPECT_EQ(event.Event, "offline");
    EXPECT_EQ(event.Error, "");
    jane->Send(Message("bob@im.test/any", "o2", "second", " type='chat'"));
    ASSERT_TRUE(Eventually([] { return fs::exists(Queue("bob")); }, 10000));
    const std::time_t now = std::time(nullptr);
    // Logged in, but the queue waits for available presence: unavailable
    // presence does not release it. The ping's answer shows that the
    // presence before it was handled.
    auto bob = Login("bob@im.test/home", "none");
    ASSERT_TRUE(bob->Ready());
    bob->Send("<presence type='unavailable'/>");
    bob->Send("<iq type='get' id='sync' to='im.test'><ping xmlns='urn:xmpp:ping'/></iq>");
    EXPECT_EQ(bob->Answer("sync"), "result");
    EXPECT_TRUE(fs::exists(Queue("bob")));
    bob->Send("<presence><priority>1</priority></presence>");
    for (const char* id : {"o1", "o2"}) {
        TReceived m;
        ASSERT_TRUE(bob->Next(m)) << id;
        EXPECT_EQ(m.ID, id);
        EXPECT_EQ(m.From, "jane@im.test/w");
        EXPECT_EQ(m.DelayFrom, "jane@im.test/w");
        std::tm tm{};
        ASSERT_NE(strptime(m.Delay.c_str(), "%Y%m%dT%H:%M:%S", &tm), nullptr) << m.Delay;
        ASSERT_EQ(m.Delay.size(), 17u) << m.Delay;
        EXPECT_LT(std::abs(static_cast<long>(timegm(&tm) - now)), 300) << m.Delay;
    }
    EXPECT_TRUE(Eventually([] { return !fs::exists(Queue("bob")); }, 10000));
}

// Refused messages are answered with an error message that carries the
// content back; some are dropped without an answer. The answers come in
// the order of the messages, so each case's answer (or its absence) shows
// before the next case's.
TEST_F(IMMessagingProcessTest, RefusedMessagesAreAnsweredWithTheirError) {
    auto jane = Login("jane@im.test/w");
    auto john = Login("john@im.test/desk");
    auto boss = Login("boss@im.test/office");
    ASSERT_TRUE(jane->Ready() && john->Ready() && boss->Ready());
    struct TCase {
        const char* Name;
        const char* To;
        const char* Type;
        const char* Error;  // '' no answer
    };
    const TCase cases[] = {
        {"normal", "john@im.test", "normal", ""},
        {"groupchat", "john@im.test", "groupchat", "bad-request"},
        {"unknown", "nobody@im.test", "chat", "item-not-found"},
        {"headline", "john@im.test", "headline", ""},
        {"domain without admin", "quiet.test", "", "item-not-found"},
        {"domain", "im.test", "", ""},
        {"unlisted remote", "x@nowhere.example", "chat", ""},
        {"remote unreachable", "x@remote.example", "chat", "remote-server-not-found"},
        {"error", "nobody@im.test", "error", ""},
    };
    for (const TCase& c : cases) {
        const std::string type = *c.Type ? std::string(" type='") + c.Type + "'" : "";
        jane->Send(Message(c.To, c.Name, std::string("text of ") + c.Name, type));
    }
    jane->Send(Message("nobody@im.test", "end", "text of end"));
    std::vector<std::string> expected, got;
    for (const TCase& c : cases)
        if (*c.Error) expected.push_back(std::string(c.Name) + ": " + c.Error);
    expected.push_back("end: item-not-found");
    for (;;) {
        TReceived m;
        ASSERT_TRUE(jane->Next(m)) << ::testing::PrintToString(got);
        EXPECT_EQ(m.Type, "error") << m.ID;
        EXPECT_EQ(m.Body, "text of " + m.ID) << m.ID;
        got.push_back(m.ID + ": " + m.Error);
        if (got.size() == expected.size()) break;
    }
    // The server link answers on its own thread: in any order.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // John got the headline, not the normal message.
    TReceived m;
    ASSERT_TRUE(john->Next(m));
    EXPECT_EQ(m.ID, "headline");
    // The bare domain went to the first address of its administrators.
    ASSERT_TRUE(boss->Next(m));
    EXPECT_EQ(m.ID, "domain");
    EXPECT_EQ(m.From, "jane@im.test/w");
}

// A client that has logged in but not bound a resource may not send
// stanzas yet: its session answers the message with the stream error
// "not-authorized" and ends (as the IM log shows; the client may see the
// connection go before it reads the error).
TEST_F(IMMessagingProcessTest, AMessageBeforeBindingEndsTheStream) {
    testing::PeerProcess client({testing::kPython, testing::WriteTestFile(dir_, "agent.py", kAgent),
                                 std::to_string(port_), pki_->CAFile(), "jane@im.test/w", kPassword,
                                 "unbound"});
    std::string line;
    while (client.ReadLine(line, 30000)) EXPECT_FALSE(line.starts_with("ready")) << line;
    // The session's lines carry its tag: "<address>\t[tag] time text".
    const auto sessionLines = [](const std::string& marker) {
        const std::string log = IMLog();
        const std::size_t at = log.find(marker);
        if (at == std::string::npos) return std::vector<std::string>{};
        const std::size_t open = log.rfind('[', at), close = log.find(']', open);
        const std::string tag = log.substr(open, close - open + 1);
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);)
            if (l.find(tag) != std::string::npos) lines.push_back(l);
        return lines;
    };
    std::vector<std::string> lines;
    ASSERT_TRUE(Eventually(
        [&] {
            lines = sessionLines("id='early'");
            return !lines.empty() && lines.back().find("Disconnected") != std::string::npos;
        },
        20000))
        << ::testing::PrintToString(lines);
    const auto early = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("<<< <message to='jane@im.test' id='early'>") != std::string::npos;
    });
    ASSERT_NE(early, lines.end());
    ASSERT_NE(early + 1, lines.end());
    EXPECT_NE(early[1].find(">>> <stream:error><not-authorized "), std::string::npos) << early[1];
}

// An offline queue that cannot be written (a folder in the file's place;
// a link to a full device) loses nothing silently: the sender is told.
TEST_F(IMMessagingProcessTest, AnUnwritableOfflineQueueIsAnswered) {
    fs::create_directories(Queue("carol"));
    fs::create_directories(fs::path(Queue("dave")).parent_path());
    fs::create_symlink("/dev/full", Queue("dave"));
    auto jane = Login("jane@im.test/w");
    ASSERT_TRUE(jane->Ready());
    for (const char* to : {"carol@im.test", "dave@im.test"}) {
        jane->Send(Message(to, "q", "kept?", " type='chat'"));
        TReceived m;
        ASSERT_TRUE(jane->Next(m)) << to;
        EXPECT_EQ(m.Type, "error") << to;
        EXPECT_EQ(m.Error, "internal-server-error") << to;
        EXPECT_EQ(m.From, to);
        EXPECT_EQ(m.Body, "kept?") << to;
    }
    EXPECT_TRUE(fs::is_directory(Queue("carol")));
    EXPECT_TRUE(fs::is_symlink(Queue("dave")));
}

// Mail for an "xmpp:" recipient (as mail delivery hands it on) and the
// administration's IM message object reach a signed-in user at once,
// without a delay stamp; for a user who is away they wait in the offline
// queue with the stamp, except a message meant only for an online user,
// and come at the next login.
TEST_F(IMMessagingProcessTest, MailAndTheIMMessageObjectReachXMPPUsers) {
    ActAsAdministrationProgram();
    const std::string mail = testing::WriteTestFile(
        dir_, "mail.eml",
        "From: Ann Mail <ann@far.test>\r\nTo: sam@im.test\r\nSubject: Lunch\r\n\r\n"
        "At noon.\r\n");
    const auto viaMail = [&](const std::string& to) {
        return SendMessageAsIMHook().CallOr(false, mail, to, std::string_view(), false);
    };
    const std::unique_ptr<TAutoObject> object = CreateObjectByProgID("CorvaneServer.IMMessage");
    ASSERT_NE(object, nullptr);
    const auto call = [&](std::string_view method, std::vector<TVariant> args = {}) {
        TVariant result;
        object->Dispatch(method, args, result);
        return VarToStr(result);
    };
    const auto viaObject = [&](const std::string& to, const std::string& id) {
        call("Reset");
        call("set_MessageFrom", {"\"Front Desk\" <desk@im.test>"});
        call("set_MessageTo", {to});
        call("set_MessageBody", {"ping " + id});
        call("set_MessageType", {"chat"});
        call("AddAttribute", {"id", id});
        return call("SendMessage");
    };
    const auto online = [&] { return call("IsOnline", {"sam@im.test"}) == "True"; };

    auto sam = Login("sam@im.test/desk", "1");
    ASSERT_TRUE(sam->Ready());
    ASSERT_TRUE(Eventually(online, 10000));
    ASSERT_TRUE(viaMail("xmpp:sam@im.test"));
    TReceived m;
    ASSERT_TRUE(sam->Next(m));
    EXPECT_EQ(m.From, "ann@far.test");
    EXPECT_NE(m.Body.find("Subject: Lunch"), std::string::npos) << m.Body;
    EXPECT_NE(m.Body.find("At noon."), std::string::npos) << m.Body;
    EXPECT_EQ(m.Delay, "");
    ASSERT_EQ(viaObject("xmpp:sam@im.test?online", "a1"), "True");
    ASSERT_TRUE(sam->Next(m));
    EXPECT_EQ(m.ID, "a1");
    EXPECT_EQ(m.From, "desk@im.test");
    EXPECT_EQ(m.Type, "chat");
    EXPECT_EQ(m.Body, "ping a1");
    EXPECT_EQ(m.Delay, "");

    sam.reset();
    ASSERT_TRUE(Eventually([&] { return !online(); }, 10000));
    ASSERT_TRUE(viaMail("xmpp:sam@im.test"));
    EXPECT_EQ(viaObject("xmpp:sam@im.test?online", "a2"), "False");
    EXPECT_EQ(viaObject("sam@im.test", "a3"), "True");
    const std::string queue = testing::ReadRaw(Queue("sam"));
    EXPECT_EQ(queue.find("a2"), std::string::npos) << queue;
    EXPECT_NE(queue.find("id='a3'"), std::string::npos) << queue;
    EXPECT_NE(queue.find("<nick xmlns='http://jabber.org/protocol/nick'>Front Desk</nick>"),
              std::string::npos)
        << queue;

    auto back = Login("sam@im.test/home", "1");
    ASSERT_TRUE(back->Ready());
    for (const char* from : {"ann@far.test", "desk@im.test"}) {
        ASSERT_TRUE(back->Next(m)) << from;
        EXPECT_EQ(m.From, from);
        EXPECT_EQ(m.DelayFrom, from);
        EXPECT_EQ(m.Delay.size(), 17u) << m.Delay;
    }
    EXPECT_TRUE(Eventually([] { return !fs::exists(Queue("sam")); }, 10000));
}

// A message whose offline queue cannot be written is reported as not sent
// to mail delivery and to the IM message object.
TEST_F(IMMessagingProcessTest, AnUnwritableQueueFailsMessagesFromOutside) {
    ActAsAdministrationProgram();
    const std::string mail =
        testing::WriteTestFile(dir_, "mail.eml", "From: ann@far.test\r\nSubject: x\r\n\r\nx\r\n");
    const std::unique_ptr<TAutoObject> object = CreateObjectByProgID("CorvaneServer.IMMessage");
    ASSERT_NE(object, nullptr);
    TVariant result;
    for (const auto& [method, value] :
         {std::pair{"set_MessageTo", "tess@im.test"}, std::pair{"set_MessageBody", "x"}})
        object->Dispatch(method, std::vector<TVariant>{value}, result);
    const auto sent = [&] {
        const bool byMail = SendMessageAsIMHook().CallOr(false, mail, "xmpp:tess@im.test",
                                                         std::string_view(), false);
        object->Dispatch("SendMessage", {}, result);
        return std::pair{byMail, VarToStr(result)};
    };
    // Both are stored while the queue can be written, and refused once a
    // folder stands in its place.
    EXPECT_EQ(sent(), std::pair(true, std::string("True")));
    fs::remove(Queue("tess"));
    fs::create_directories(Queue("tess"));
    EXPECT_EQ(sent(), std::pair(false, std::string("False")));
    EXPECT_TRUE(fs::is_directory(Queue("tess")));
}

// The subscription exchange between two clients, with what each roster
// holds after every step, the pushes and presences each client sees; an
// unsolicited grant changes nothing; a new resource's probes bring the
// contact's presence back with its delay stamp.
TEST_F(IMMessagingProcessTest, SubscriptionExchangeMovesBothRosters) {
    const auto roster = [](const std::string& user) {
        return testing::ReadRaw(inst_->File("mail/im.test/" + user + "/~im/roster.dat"));
    };
    // Pat has added Quinn (as a roster set does), without subscribing yet.
    fs::create_directories(inst_->File("mail/im.test/pat/~im"));
    std::ofstream(inst_->File("mail/im.test/pat/~im/roster.dat"))
        << "quinn%40im.test;Quinn;;;0;;\n";
    auto pat = Login("pat@im.test/one");
    auto quinn = Login("quinn@im.test/q");
    ASSERT_TRUE(pat->Ready() && quinn->Ready());
    const auto has = [](const std::vector<std::string>& events, const std::string& line) {
        return std::find(events.begin(), events.end(), line) != events.end();
    };

    struct TStep {
        const char* Label;
        Agent* Sender;
        std::string Stanza;
        std::string PatRoster, QuinnRoster;  // after the step
        std::vector<std::string> PatSees, QuinnSees;
    };
    const TStep steps[] = {
        {"subscribe",
         pat.get(),
         "<presence to='quinn@im.test' type='subscribe'><status>hi</status></presence>",
         "quinn%40im.test;Quinn;;subscribe;0;;\n",
         "",
         {"push quinn@im.test|none|subscribe"},
         {"pres pat@im.test|subscribe||hi|"}},
        {"subscribed",
         quinn.get(),
         "<presence to='pat@im.test' type='subscribed'/>",
         "quinn%40im.test;Quinn;;;1;;\n",
         "pat%40im.test;;;;2;;\n",
         {"push quinn@im.test|to|", "pres quinn@im.test|subscribed|||", "pres quinn@im.test/q||||"},
         {"push pat@im.test|from|"}},
    };
    for (const TStep& step : steps) {
        step.Sender->Send(step.Stanza);
        for (const auto& [agent, wanted] :
             {std::pair{pat.get(), &step.PatSees}, std::pair{quinn.get(), &step.QuinnSees}}) {
            const std::vector<std::string> seen = agent->EventsUntilAll(*wanted);
            for (const std::string& line : *wanted)
                EXPECT_TRUE(has(seen, line))
                    << step.Label << ": " << line << " in " << ::testing::PrintToString(seen);
        }
        EXPECT_EQ(roster("pat"), step.PatRoster) << step.Label;
        EXPECT_EQ(roster("quinn"), step.QuinnRoster) << step.Label;
    }

    // Rita grants what Pat never asked for: nothing changes, and Pat's next
    // presence is Quinn's new one.
    auto rita = Login("rita@im.test/r");
    ASSERT_TRUE(rita->Ready());
    rita->Send("<presence to='pat@im.test' type='subscribed'/>");
    rita->Send("<iq type='get' id='sync' to='im.test'><ping xmlns='urn:xmpp:ping'/></iq>");
    EXPECT_EQ(rita->Answer("sync"), "result");
    quinn->Send("<presence><show>away</show></presence>");
    EXPECT_EQ(pat->NextEvent(), "pres quinn@im.test/q||away||");
    EXPECT_EQ(roster("pat"), "quinn%40im.test;Quinn;;;1;;\n");
    EXPECT_FALSE(fs::exists(inst_->File("mail/im.test/rita/~im/roster.dat")));

    // A second resource of Pat probes: Quinn's presence comes stamped with
    // Quinn's last activity (UTC, yyyymmddThh:nn:ss).
    const std::time_t now = std::time(nullptr);
    auto two = Login("pat@im.test/two");
    ASSERT_TRUE(two->Ready());
    const std::vector<std::string> probed = two->EventsUntil("pres quinn@im.test/q|");
    const std::string answer = probed.back();
    ASSERT_EQ(answer.substr(0, 27), "pres quinn@im.test/q||away|") << answer;
    const std::string stamp = answer.substr(answer.rfind('|') + 1);
    std::tm tm{};
    ASSERT_EQ(stamp.size(), 17u) << answer;
    ASSERT_NE(strptime(stamp.c_str(), "%Y%m%dT%H:%M:%S", &tm), nullptr) << answer;
    EXPECT_LT(std::abs(static_cast<long>(timegm(&tm) - now)), 300) << answer;
    // Pat's first resource sees the second one arrive; Quinn, who does not
    // receive Pat's presence, does not.
    EXPECT_EQ(pat->EventsUntil("pres pat@im.test/two|").back(), "pres pat@im.test/two||||");

    // Pat gives Quinn's presence up: Quinn's server answers in Quinn's
    // name at once; Quinn is sent nothing but its roster's push.
    pat->Send("<presence to='quinn@im.test' type='unsubscribe'/>");
    const std::vector<std::string> patSees = pat->EventsUntil("pres quinn@im.test|unsubscribed");
    EXPECT_TRUE(has(patSees, "push quinn@im.test|none|")) << ::testing::PrintToString(patSees);
    const std::vector<std::string> quinnSees = quinn->EventsUntil("push pat@im.test|");
    EXPECT_FALSE(has(quinnSees, "pres pat@im.test/two||||"));
    EXPECT_EQ(quinnSees.back(), "push pat@im.test|none|");
    for (const std::string& line : quinnSees) EXPECT_FALSE(line.starts_with("pres pat@im.test|un"));
    EXPECT_EQ(roster("pat"), "quinn%40im.test;Quinn;;;0;;\n");
    EXPECT_EQ(roster("quinn"), "pat%40im.test;;;;0;;\n");

    // Pat's item for Quinn is back to none, which reads as asking but is
    // no request: a grant from Quinn now changes neither roster.
    quinn->Send("<presence to='pat@im.test' type='subscribed'/>");
    quinn->Send("<iq type='get' id='sync2' to='im.test'><ping xmlns='urn:xmpp:ping'/></iq>");
    EXPECT_EQ(quinn->Answer("sync2"), "result");
    EXPECT_EQ(roster("pat"), "quinn%40im.test;Quinn;;;0;;\n");
    EXPECT_EQ(roster("quinn"), "pat%40im.test;;;;0;;\n");
}

}  // namespace
}  // namespace corvane
