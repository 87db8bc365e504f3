// The delivery client against independent receivers on loopback: python3
// aiosmtpd (DATA, per-recipient replies) and a small python3 BDAT receiver
// (aiosmtpd has no CHUNKING). Each peer starts once per test program and
// writes every message it receives, with its envelope, into a folder.
//
// The message a peer receives must be the queued message without its
// dot-stuffing, by DATA and by BDAT alike; refused recipients produce a
// failure report that python3's email package reads as
// multipart/report; temporary refusals move the file to the retry folder.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RetrySchedule.h"
#include "mail/senderauth/SRSAddress.h"
#include "net/dns/DNSQueryCache.h"
#include "platform/mime/Addresses.h"
#include "platform/os/WholeFile.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/SMTPServerThread.h"
#include "smtp/client/DeliveryUtils.h"
#include "smtp/client/IdleRelayConnections.h"
#include "smtp/client/SMTPClientTLS.h"
#include "smtp/client/SMTPClientThread.h"
#include "smtp/testing/SMTPTestSite.h"
#include "store/AccountStorage.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PostfixInstance.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"
#include "testsupport/ZoneServer.h"

namespace corvane {
namespace {

using testing::PeerProcess;
using testing::ReadRaw;
using testing::TempDir;
using testing::WriteRaw;

// aiosmtpd: recipients containing "reject" get 550, "later" 450.
constexpr const char* kAiosmtpdPeer = R"PY(
import os, sys, json, socket, ssl, threading
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult
out = sys.argv[1]
lock = threading.Lock()
class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if 'reject' in address:
            return '550 5.1.1 User unknown'
        if 'later' in address:
            return '450 4.2.0 Try again later'
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        with lock:
            n = len([f for f in os.listdir(out) if f.endswith('.json')])
            with open(os.path.join(out, '%d.eml' % n), 'wb') as f:
                f.write(envelope.original_content)
            with open(os.path.join(out, '%d.json' % n), 'w') as f:
                json.dump({'from': envelope.mail_from, 'to': envelope.rcpt_tos,
                           'tls': session.ssl is not None,
                           'mail_options': envelope.mail_options,
                           'rcpt_options': envelope.rcpt_options}, f)
        return '250 2.0.0 Accepted'
def authenticator(server, session, envelope, mechanism, auth_data):
    with lock:
        with open(os.path.join(out, 'auth.txt'), 'a') as f:
            f.write('%s %s %s %s\n' % (mechanism, auth_data.login.decode(), auth_data.password.decode(),
                                        'tls' if session.ssl is not None else 'clear'))
    return AuthResult(success=True)
kwargs = {}
if len(sys.argv) > 2 and sys.argv[2]:
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(sys.argv[2])
    kwargs['tls_context'] = ctx
if len(sys.argv) > 3 and sys.argv[3] == 'auth':
    kwargs['authenticator'] = authenticator
    kwargs['auth_require_tls'] = False
    kwargs['auth_exclude_mechanism'] = ['CRAM-MD5']
s = socket.socket(); s.bind(('127.0.0.1', 0)); port = s.getsockname()[1]; s.close()
c = Controller(Handler(), hostname='127.0.0.1', port=port, **kwargs)
c.start()
print('PORT %d' % port, flush=True)
sys.stdin.read()
c.stop()
)PY";

// A receiver that offers CHUNKING and takes BDAT only. Every command line
// it reads goes to commands.txt, and a "CONNECT" line for every connection.
constexpr const char* kBdatPeer = R"PY(
import os, sys, socket, threading, json, time
out = sys.argv[1]
mode = sys.argv[2] if len(sys.argv) > 2 else ''
lock = threading.Lock()
def serve(conn):
    with lock:
        with open(os.path.join(out, 'commands.txt'), 'a') as log:
            log.write('CONNECT\n')
    f = conn.makefile('rb')
    def send(t): conn.sendall(t.encode() + b'\r\n')
    send('220 bdat.test ESMTP')
    data = b''; mail = ''; rcpts = []
    while True:
        line = f.readline()
        if not line: break
        cmd = line.decode('latin-1').strip()
        up = cmd.upper()
        with lock:
            with open(os.path.join(out, 'commands.txt'), 'a') as log:
                log.write(cmd + '\n')
        if up.startswith('ETRN'):
            send('250 Queuing started')
        elif up.startswith('EHLO') and mode == 'noehlo':
            send('502 5.5.1 EHLO not here')
        elif up.startswith('HELO'):
            send('250 bdat.test')
        elif up.startswith('EHLO') and mode == 'split':
            # The last line of the reply comes in a later packet.
            conn.sendall(b'250-bdat.test\r\n250-SIZE 100000000\r\n')
            time.sleep(0.2)
            conn.sendall(b'250 CHUNKING\r\n')
        elif up.startswith('EHLO') and mode == 'dsn':
            conn.sendall(b'250-bdat.test\r\n250-DSN\r\n250 CHUNKING\r\n')
        elif up.startswith('EHLO'):
            conn.sendall(b'250-bdat.test\r\n250-SIZE 100000000\r\n250 CHUNKING\r\n')
        elif up.startswith('MAIL'):
            mail = cmd; send('250 OK')
        elif up.startswith('RCPT') and mode == 'dsn' and 'reject' in cmd:
            send('550 5.1.1 User unknown')
        elif up.startswith('RCPT'):
            rcpts.append(cmd); send('250 OK')
        elif up.startswith('DATA') and mode == 'noehlo':
            send('354 go ahead')
            body = b''
            while True:
                l = f.readline()
                if not l or l == b'.\r\n': break
                body += l[1:] if l.startswith(b'.') else l
            with lock:
                k = len([x for x in os.listdir(out) if x.endswith('.json')])
                open(os.path.join(out, '%d.eml' % k), 'wb').write(body)
                json.dump({'mail': mail, 'rcpt': rcpts, 'data': True}, open(os.path.join(out, '%d.json' % k), 'w'))
            rcpts = []
            send('250 2.0.0 OK')
        elif up.startswith('DATA'):
            send('502 5.5.1 use BDAT')
        elif up.startswith('BDAT'):
            parts = cmd.split()
            n = int(parts[1])
            data += f.read(n)
            if len(parts) > 2 and parts[2].upper() == 'LAST':
                with lock:
                    k = len([x for x in os.listdir(out) if x.endswith('.json')])
                    open(os.path.join(out, '%d.eml' % k), 'wb').write(data)
                    json.dump({'mail': mail, 'rcpt': rcpts, 'bdat': cmd}, open(os.path.join(out, '%d.json' % k), 'w'))
                data = b''; rcpts = []
            send('250 2.0.0 OK')
        elif up.startswith('RSET'):
            data = b''; rcpts = []; send('250 OK')
        elif up.startswith('QUIT'):
            send('221 bye'); break
        else:
            send('500 what')
    conn.close()
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0)); s.listen(16)
print('PORT %d' % s.getsockname()[1], flush=True)
def accept():
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()
threading.Thread(target=accept, daemon=True).start()
sys.stdin.read()
)PY";

// One peer process with its message folder.
class Peer {
  public:
    explicit Peer(const char* script, const std::vector<std::string>& extra = {}) {
        out_ = dir_.File("out");
        ::mkdir(out_.c_str(), 0700);
        const std::string path = testing::WriteTestFile(dir_, "peer.py", script);
        process_ = std::make_unique<PeerProcess>([&] {
            std::vector<std::string> argv{testing::kPython, path, out_};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return argv;
        }());
        std::string line;
        if (!process_->Started() || !process_->ReadLine(line, 20000) || line.rfind("PORT ", 0) != 0)
            throw std::runtime_error("peer did not start: " + line);
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }
    std::uint16_t Port() const { return port_; }
    // The messages received so far: N.eml and N.json for N from 0.
    std::string Message(int n) const { return ReadRaw(out_ + "/" + std::to_string(n) + ".eml"); }
    std::string Envelope(int n) const { return ReadRaw(out_ + "/" + std::to_string(n) + ".json"); }
    // The AUTH exchanges the peer accepted: "mechanism login password tls|clear".
    std::string Auths() const { return ReadRaw(out_ + "/auth.txt"); }
    // Every command line the raw peer read, one per line.
    std::string Commands() const { return ReadRaw(out_ + "/commands.txt"); }
    int Count() const {
        int n = 0;
        while (FileExists(out_ + "/" + std::to_string(n) + ".json")) ++n;
        return n;
    }

  private:
    TempDir dir_;
    std::string out_;
    std::unique_ptr<PeerProcess> process_;
    std::uint16_t port_ = 0;
};

Peer& DataPeer() {
    static Peer peer(kAiosmtpdPeer);
    return peer;
}
Peer& BdatPeer() {
    static Peer peer(kBdatPeer);
    return peer;
}

// The raw peer refusing EHLO (HELO and DATA only).
Peer& HeloOnlyPeer() {
    static Peer peer(kBdatPeer, {"noehlo"});
    return peer;
}
// The raw peer announcing DSN; recipients containing "reject" get 550.
Peer& DSNPeer() {
    static Peer peer(kBdatPeer, {"dsn"});
    return peer;
}
// The raw peer sending the last line of its EHLO reply late.
Peer& SplitReplyPeer() {
    static Peer peer(kBdatPeer, {"split"});
    return peer;
}

// postfix as the receiving MTA, delivering pf.test into its maildir.
testing::PostfixInstance& PostfixPeer() {
    static testing::PostfixInstance peer(&testing::GreetsWith220,
                                         testing::PostfixInstance::Options{"pf.test"});
    return peer;
}

// The authority of the TLS peers, and its certificate for 127.0.0.1.
testing::TestPKI& PeerPKI() {
    static testing::TestPKI pki;
    return pki;
}
// STARTTLS with a certificate the authority issued for 127.0.0.1, and AUTH.
Peer& TrustedTLSPeer() {
    static Peer peer(
        kAiosmtpdPeer,
        {PeerPKI().Issue("trusted", "localhost", "DNS:localhost,IP:127.0.0.1"), "auth"});
    return peer;
}
// STARTTLS with a self-signed certificate, and AUTH.
Peer& UntrustedTLSPeer() {
    static Peer peer(
        kAiosmtpdPeer,
        {PeerPKI().Issue("selfsigned", "localhost", "DNS:localhost,IP:127.0.0.1", false), "auth"});
    return peer;
}
// AUTH PLAIN and LOGIN offered without TLS.
Peer& ClearAuthPeer() {
    static Peer peer(kAiosmtpdPeer, {"", "auth"});
    return peer;
}

class SMTPClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        site_ = std::make_unique<testing::SMTPTestSite>();
        // The queue folders of the site's installation.
        ApplySettingsDefaults(false);
        testing::SMTPTestSite::Settings();
        ASSERT_FALSE(RetryQueuePath().empty());
        TMailServer& s = MailServer();
        s.Config.C_Mail_SMTP_General_DeliveryMode = 0;  // everything to the relay
        s.Config.C_Mail_SMTP_Delivery_UseTLSSSL = 0;
        s.Config.C_Mail_SMTP_Delivery_RetrySMTP = 0;
        s.C_Mail_SMTP_Delivery_MXReconnectFailure = 0;
        s.C_Mail_SMTP_Other_NoRetryQueue = 0;
        s.Config.C_Mail_SMTP_Delivery_UndelivAfter = 2880;
        s.Config.C_Mail_SMTP_Other_MaxHopCount = 20;
        s.C_Mail_SMTP_Other_BounceBackMode = bbmAll;
        s.Config.C_Mail_SMTP_Delivery_BadMail = "";
        WriteRaw(site_->Installation().Config("policy.dat"),
                 "AUTH=CRAM-MD5 PLAIN LOGIN\r\nCHUNKING\r\n");
        ResetSMTPPolicy();
        LoadSMTPPolicy();
        InstallDeliveryUtilityHooks();
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection& conn, std::string_view recipients, bool, bool, bool) {
                std::lock_guard<std::mutex> g(mutex_);
                reports_.push_back(
                    {ReadRaw(conn.FileName.str()), std::string(recipients), conn.MailFrom.str()});
                std::remove(conn.FileName.str().c_str());
                return true;
            });
        queue_ = queueDir_.File("");
        // After a delivery to the relay the thread keeps its connection for
        // this long in case another message turns up; the cases that test
        // that wait set a longer time of their own.
        idleBefore_ = RelayIdleTime();
        SetRelayIdleTime(std::chrono::milliseconds(50));
    }
    void TearDown() override {
        SetRelayIdleTime(idleBefore_);
        ResetSMTPClientTLSContexts();
        DeliverMessageFileHook().Reset();
        ResetDeliverySeams();
        site_.reset();
    }

    // Writes a claimed queue file for the stored Message and returns its
    // path.
    std::string Queue(const std::string& stored, const std::vector<std::string>& rcpts,
                      const std::string& name = "msg1.tm$") {
        std::string header = "From: <sender@example.com>\r\n";
        for (const std::string& r : rcpts) header += "To: <" + r + ">\r\n";
        const std::string path = queueDir_.File(name);
        WriteRaw(path, header + stored);
        return path;
    }

    void Deliver(const std::string& file, std::uint16_t port) {
        MailServer().Config.C_Mail_SMTP_General_RelayMailServer =
            "127.0.0.1:" + std::to_string(port);
        TSMTPClientStart start;
        start.QueueItem = file;
        TSMTPClientThread thread(start);
        thread.RunSession();
    }

    // The names of the retry folder's files that begin with Prefix; they
    // are removed.
    static std::vector<std::string> TakeRetryFiles(const std::string& prefix) {
        std::vector<std::string> names;
        DIR* d = ::opendir(RetryQueuePath().c_str());
        if (d == nullptr) return names;
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind(prefix, 0) == 0) names.push_back(n);
        }
        ::closedir(d);
        for (const std::string& n : names) std::remove((RetryQueuePath() + n).c_str());
        return names;
    }

    struct Report {
        std::string Text, Recipients, Sender;
    };
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> g(mutex_);
        return reports_;
    }

    std::unique_ptr<testing::SMTPTestSite> site_;
    std::chrono::milliseconds idleBefore_{};
    TempDir queueDir_;
    std::string queue_;
    std::mutex mutex_;
    std::vector<Report> reports_;
};

// Messages whose stored (dot-stuffed) lines include ".", ".x" and "..".
struct StuffingCase {
    const char* Name;
    const char* Plain;  // the message as the author wrote it
};
const StuffingCase kStuffingCases[] = {
    {"plain", "Subject: a\r\n\r\nhello\r\nworld"},
    {"lone dot line", "Subject: b\r\n\r\nbefore\r\n.\r\nafter"},
    {"dot text lines", "Subject: c\r\n\r\n.x\r\n..\r\n...y\r\n."},
    {"dot first in body", "Subject: d\r\n\r\n.starts\r\nend."},
};

TEST_F(SMTPClientTest, DataAndBdatDeliverTheUnstuffedMessage) {
    for (const StuffingCase& c : kStuffingCases) {
        SCOPED_TRACE(c.Name);
        const std::string stored = StuffMessageText(c.Plain);
        const std::string expected = std::string(c.Plain) + "\r\n";
        for (Peer* peer : {&DataPeer(), &BdatPeer()}) {
            const int before = peer->Count();
            const std::string file = Queue(stored, {"rcpt@remote.test"});
            Deliver(file, peer->Port());
            ASSERT_EQ(peer->Count(), before + 1) << (peer == &DataPeer() ? "DATA" : "BDAT");
            EXPECT_EQ(peer->Message(before), expected) << (peer == &DataPeer() ? "DATA" : "BDAT");
            EXPECT_FALSE(FileExists(file));
            if (peer == &BdatPeer()) {
                EXPECT_NE(peer->Envelope(before).find("\"BDAT " + std::to_string(expected.size()) +
                                                      " LAST\""),
                          std::string::npos)
                    << peer->Envelope(before);
            } else {
                const std::string env = peer->Envelope(before);
                EXPECT_NE(env.find("SIZE=" + std::to_string(stored.size())), std::string::npos)
                    << env;
                EXPECT_NE(env.find("rcpt@remote.test"), std::string::npos) << env;
            }
        }
    }
}

// With no message due, the connection to the relay stays open: a file the
// scheduler hands over and a file that turns up in the folder go over it
// (RSET between them), and only stopping the thread sends QUIT.
TEST_F(SMTPClientTest, AnIdleRelayConnectionCarriesTheNextMessages) {
    Peer& peer = BdatPeer();
    const int before = peer.Count();
    const std::size_t seen = peer.Commands().size();
    const std::chrono::milliseconds idle = RelayIdleTime();
    SetRelayIdleTime(std::chrono::seconds(60));
    MailServer().Config.C_Mail_SMTP_General_RelayMailServer =
        "127.0.0.1:" + std::to_string(peer.Port());
    const std::string stored = StuffMessageText("Subject: idle\r\n\r\nbody");
    TSMTPClientStart start;
    start.QueueItem = Queue(stored, {"a@remote.test"}, "idle1.tm$");
    TSMTPClientThread thread(start);
    std::thread runner([&] { thread.RunSession(); });
    const auto waiting = [&] { return IdleRelayConnectionCount(queue_) == 1; };

    EXPECT_TRUE(testing::Eventually(waiting, 20000));
    EXPECT_TRUE(OfferToIdleRelayConnection(queue_, Queue(stored, {"b@remote.test"}, "idle2.tm$")));
    EXPECT_TRUE(
        testing::Eventually([&] { return peer.Count() == before + 2 && waiting(); }, 20000));
    Queue(stored, {"c@remote.test"}, "idle3.tmp");
    // The peer writes an envelope after it made its file: wait for the text.
    EXPECT_TRUE(testing::Eventually(
        [&] {
            return peer.Envelope(before + 2).find("c@remote.test") != std::string::npos &&
                   waiting();
        },
        20000));
    thread.Terminate();
    runner.join();
    SetRelayIdleTime(idle);

    EXPECT_EQ(IdleRelayConnectionCount(queue_), 0);
    EXPECT_FALSE(OfferToIdleRelayConnection(queue_, queue_ + "idle4.tm$"));
    EXPECT_TRUE(std::filesystem::is_empty(queue_)) << "every file delivered";
    // A stopped thread does not wait for the answer to its QUIT.
    EXPECT_TRUE(testing::Eventually(
        [&] { return peer.Commands().find("QUIT", seen) != std::string::npos; }, 20000));
    const std::string commands = peer.Commands().substr(seen);
    std::vector<std::string> verbs;
    for (std::size_t at = 0; at < commands.size(); at = commands.find('\n', at) + 1)
        if (const std::string verb = commands.substr(at, 4);
            verb == "EHLO" || verb == "RSET" || verb == "QUIT")
            verbs.push_back(verb);
    EXPECT_EQ(verbs, (std::vector<std::string>{"EHLO", "RSET", "RSET", "QUIT"})) << commands;
}

// The number of lines of Text (one per line) that begin with Word.
int CountLines(const std::string& text, std::string_view word) {
    int n = 0;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, word.size(), word) == 0) ++n;
        if (text.find('\n', at) == std::string::npos) break;
    }
    return n;
}

// While everything goes to the relay, the thread that took a folder's
// first file carries every further due file of the folder over its one
// connection, an RSET before each; a file not due yet is left for later.
TEST_F(SMTPClientTest, TheDueFilesOfTheFolderGoOverOneRelayConnection) {
    Peer& peer = BdatPeer();
    const int before = peer.Count();
    const std::size_t seen = peer.Commands().size();
    const std::string stored = StuffMessageText("Subject: reuse\r\n\r\nbody");
    const std::string first = Queue(stored, {"a0@remote.test"}, "reuse0.tm$");
    constexpr int kFurther = 3;
    for (int i = 1; i <= kFurther; ++i)
        Queue(stored, {"a" + std::to_string(i) + "@remote.test"},
              "reuse" + std::to_string(i) + ".tmp");
    // Its first retry is an hour away.
    const std::string notDue =
        "later-" + std::to_string(static_cast<long long>(std::time(nullptr)) + 3600) + "_1.tmp";
    Queue(stored, {"later-not-due@remote.test"}, notDue);

    Deliver(first, peer.Port());

    EXPECT_EQ(peer.Count(), before + 1 + kFurther);
    const std::string commands = peer.Commands().substr(seen);
    EXPECT_EQ(CountLines(commands, "CONNECT"), 1) << commands;
    EXPECT_EQ(CountLines(commands, "EHLO"), 1) << commands;
    EXPECT_EQ(CountLines(commands, "RSET"), kFurther) << commands;
    EXPECT_EQ(CountLines(commands, "QUIT"), 1) << commands;
    EXPECT_EQ(commands.find("not-due"), std::string::npos) << commands;
    EXPECT_TRUE(FileExists(queue_ + notDue));
    std::remove((queue_ + notDue).c_str());
}

// A refused recipient is reported to the sender, the others delivered; a
// message whose every recipient is refused is reported whole. python3's
// email package reads the report as RFC 3464 lays it out: a MIME
// multipart/report whose delivery-status part names this host, the
// remote host (without port) and, per refused recipient, the peer's own
// enhanced status and reply. The session's summary line keeps the failed
// message's sender and recipient.
// The service's stop ends a delivery thread that waits with its relay
// connection open for the next message, starts no new one, and a service
// start lets them run again.
TEST_F(SMTPClientTest, StoppingTheDeliveryThreadsEndsAnIdleRelayWait) {
    Peer& peer = BdatPeer();
    const std::chrono::milliseconds idle = RelayIdleTime();
    SetRelayIdleTime(std::chrono::seconds(120));
    MailServer().Config.C_Mail_SMTP_General_RelayMailServer =
        "127.0.0.1:" + std::to_string(peer.Port());
    TSMTPClientStart start;
    start.QueueItem =
        Queue(StuffMessageText("Subject: stop\r\n\r\nbody"), {"a@remote.test"}, "stop1.tm$");
    TSMTPClientThread thread(start);
    std::thread runner([&] { thread.RunSession(); });
    EXPECT_TRUE(testing::Eventually([&] { return IdleRelayConnectionCount(queue_) == 1; }, 20000));

    EXPECT_TRUE(StopDeliveryThreads(std::chrono::seconds(60))) << "well before the idle time";
    runner.join();
    EXPECT_EQ(IdleRelayConnectionCount(queue_), 0);
    TSMTPClientStart another;
    another.QueueItem = queue_ + "stop2.tm$";
    EXPECT_FALSE(StartSMTPClientThread(another)) << "no thread starts while stopping";
    ResumeDeliveryThreads();
    EXPECT_FALSE(DeliveryThreadsStopping());
    SetRelayIdleTime(idle);
}

TEST_F(SMTPClientTest, RefusedRecipientsAreReportedWithThePeersStatus) {
    struct Case {
        const char* Name;
        std::vector<std::string> To;
        std::vector<std::string> Delivered;
        const char* Summary;  // a line of the SMTP log
    };
    const Case cases[] = {
        {"one of three refused",
         {"one@remote.test", "reject@remote.test", "two@remote.test"},
         {"one@remote.test", "two@remote.test"},
         "*** <sender@example.com> <one@remote.test> 3 "},
        {"all refused",
         {"reject@remote.test", "reject2@remote.test"},
         {},
         "*** <sender@example.com> <reject@remote.test> 2 "},
    };
    testing::SMTPLogTap log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        reports_.clear();
        log.Clear();
        const int before = DataPeer().Count();
        // The stored form of a message that ends "end" CR LF.
        const std::string file = Queue("Subject: r\r\n\r\nline one\r\nend", c.To);
        Deliver(file, DataPeer().Port());
        EXPECT_FALSE(FileExists(file));
        if (c.Delivered.empty()) {
            EXPECT_EQ(DataPeer().Count(), before);
        } else {
            ASSERT_EQ(DataPeer().Count(), before + 1);
            for (const std::string& to : c.Delivered)
                EXPECT_NE(DataPeer().Envelope(before).find(to), std::string::npos) << to;
            EXPECT_EQ(DataPeer().Envelope(before).find("reject"), std::string::npos);
        }
        EXPECT_NE(log.Text().find(c.Summary), std::string::npos) << log.Text();
        const std::vector<Report> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Recipients, "sender@example.com");
        EXPECT_EQ(reports[0].Sender, "<>");
        TempDir dir;
        const std::string path = testing::WriteTestFile(dir, "report.eml", reports[0].Text);
        const std::string out = testing::RunPython(dir, R"PY(
import sys, email
m = email.message_from_binary_file(open(sys.argv[1], 'rb'))
print(m['MIME-Version'], m.get_content_type(), m.get_param('report-type'))
print(m['Subject'])
print(' '.join(p.get_content_type() for p in m.get_payload()))
text = m.get_payload(0).get_payload(decode=True).decode()
print('>>> RCPT To:<reject' in text, '<<< 550 5.1.1 User unknown' in text)
status = m.get_payload(1)
blocks = status.get_payload()
print(blocks[0]['Reporting-MTA'])
for b in blocks[1:]:
    print('|'.join(b[f] or '-' for f in ('Final-Recipient', 'Action', 'Status', 'Remote-MTA',
                                         'Diagnostic-Code')))
returned = m.get_payload(2).get_payload(0)
print(returned['Subject'], repr(returned.get_payload()))
)PY",
                                                   {path});
        std::vector<std::string> want = {"1.0 multipart/report delivery-status",
                                         "Returned mail: response error",
                                         "text/plain message/delivery-status message/rfc822",
                                         "True True", "dns; mail.example.test"};
        for (const std::string& to : c.To) {
            if (to.find("reject") == std::string::npos) continue;
            want.push_back("rfc822; " + to +
                           "|failed|5.1.1|dns; 127.0.0.1|smtp; 550 5.1.1 User unknown");
        }
        // The returned message as it came, without added lines.
        want.push_back("r 'line one\\nend\\n'");
        EXPECT_EQ(testing::OutputLines(out), want) << out;
    }
}

// Each recipient's NOTIFY decides for that recipient alone: a failure
// report to a DSN peer's refusals lists the refused recipients that want
// failure notices (or gave no NOTIFY), and none is sent when no refused
// one does; the relayed notice after a peer without DSN names only the
// accepted recipients that asked for success notices.
TEST_F(SMTPClientTest, NotifyIsDecidedPerRecipient) {
    auto queueWithNotify = [&](const std::vector<std::string>& toValues, const std::string& name) {
        std::string header = "From: <sender@example.com>\r\n";
        for (const std::string& v : toValues) header += "To: " + v + "\r\n";
        const std::string path = queueDir_.File(name);
        WriteRaw(path, header + StuffMessageText("Subject: n\r\n\r\nbody"));
        return path;
    };
    struct Case {
        const char* Name;
        std::vector<std::string> To;
        std::vector<std::string> Reported;  // empty: no report
        std::vector<std::string> NotReported;
    };
    const Case cases[] = {
        {"never on one refused recipient",
         {"<ok@remote.test>", "<reject1@remote.test> NOTIFY=NEVER", "<reject2@remote.test>"},
         {"<reject2@remote.test>"},
         {"<reject1@remote.test>"}},
        {"first recipient says never",
         {"<ok@remote.test> NOTIFY=NEVER", "<reject1@remote.test> NOTIFY=FAILURE"},
         {"<reject1@remote.test>"},
         {"<ok@remote.test>"}},
        {"no refused recipient wants failures",
         {"<ok@remote.test> NOTIFY=FAILURE", "<reject1@remote.test> NOTIFY=SUCCESS",
          "<reject2@remote.test> NOTIFY=DELAY"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        reports_.clear();
        const int before = DSNPeer().Count();
        const std::string file = queueWithNotify(c.To, "dsn1.tm$");
        Deliver(file, DSNPeer().Port());
        ASSERT_EQ(DSNPeer().Count(), before + 1);
        EXPECT_FALSE(FileExists(file));
        // The peer got each recipient's own NOTIFY.
        const std::string commands = DSNPeer().Commands();
        for (const std::string& to : c.To)
            EXPECT_NE(commands.find("RCPT To:" + to), std::string::npos) << to;
        const std::vector<Report> reports = Reports();
        if (c.Reported.empty()) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        const std::string& text = reports[0].Text;
        const std::size_t list = text.find("permanent fatal errors");
        ASSERT_NE(list, std::string::npos) << text.substr(0, 800);
        const std::string listed = text.substr(list, text.find("Transcript", list) - list);
        for (const std::string& a : c.Reported) EXPECT_NE(listed.find(a), std::string::npos) << a;
        for (const std::string& a : c.NotReported) {
            EXPECT_EQ(listed.find(a), std::string::npos) << a;
            // Nor in the delivery-status part.
            EXPECT_EQ(text.find("Final-Recipient: rfc822; " + a.substr(1, a.size() - 2)),
                      std::string::npos)
                << a;
        }
    }

    // A peer without DSN: the relayed notice.
    std::vector<std::string> relayed;
    SendDSNHook().Set(
        [&](TSMTPConnection&, TDSNType kind, std::string_view recipients, std::string_view) {
            if (kind == dsntRelayed) relayed.emplace_back(recipients);
        });
    const std::string file =
        queueWithNotify({"<reject@remote.test> NOTIFY=SUCCESS", "<b@remote.test>",
                         "<a@remote.test> NOTIFY=SUCCESS,FAILURE"},
                        "dsn2.tm$");
    Deliver(file, DataPeer().Port());
    SendDSNHook().Reset();
    EXPECT_EQ(relayed, std::vector<std::string>{"<a@remote.test>;"});
}

// postfix's smtpd takes our delivery (PIPELINING, DSN and SIZE offered)
// and its virtual agent stores one copy per recipient whose body is the
// message as its author wrote it, dot lines included.
TEST_F(SMTPClientTest, PostfixReceivesTheMessageByteForByte) {
    testing::PostfixInstance& postfix = PostfixPeer();
    if (postfix.Error() == "postfix or root missing") GTEST_SKIP() << postfix.Error();
    ASSERT_TRUE(postfix.Ready()) << postfix.Error();
    postfix.ClearDelivered();
    const std::string body =
        "first line\r\n.\r\n.x\r\n..\r\n" + std::string(900, 'w') + "\r\n\tindented\r\nlast line";
    const std::string plain = "Subject: to postfix\r\nX-Test: 1\r\n\r\n" + body;
    const std::string file = Queue(StuffMessageText(plain), {"ann@pf.test", "bob@pf.test"});
    Deliver(file, postfix.Port());
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(Reports().empty());
    ASSERT_TRUE(testing::Eventually([&] { return postfix.Delivered().size() >= 2; }, 30000))
        << postfix.Log();
    // postfix stores lines with LF ends.
    std::string expected;
    for (char ch : body + "\r\n")
        if (ch != '\r') expected += ch;
    std::string deliveredTo;
    for (const std::string& f : postfix.Delivered()) {
        const std::string text = ReadRaw(f);
        const std::size_t split = text.find("\n\n");
        ASSERT_NE(split, std::string::npos) << text;
        EXPECT_EQ(text.substr(split + 2), expected) << f;
        EXPECT_NE(text.find("\nSubject: to postfix\n"), std::string::npos) << text;
        deliveredTo += text.substr(0, text.find('\n', text.find("Delivered-To:"))) + ";";
    }
    EXPECT_NE(deliveredTo.find("ann@pf.test"), std::string::npos) << deliveredTo;
    EXPECT_NE(deliveredTo.find("bob@pf.test"), std::string::npos) << deliveredTo;
    postfix.ClearDelivered();
}

TEST_F(SMTPClientTest, TemporaryRefusalMovesTheFileToTheRetryFolder) {
    const std::string file =
        Queue(StuffMessageText("Subject: t\r\n\r\nbody"), {"later@remote.test"}, "tmp1.tm$");
    Deliver(file, DataPeer().Port());
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(Reports().empty());
    std::vector<std::string> due;
    std::string found;
    DIR* d = ::opendir(RetryQueuePath().c_str());
    ASSERT_NE(d, nullptr) << RetryQueuePath();
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind("tmp1-", 0) == 0) found = n;
    }
    ::closedir(d);
    ASSERT_FALSE(found.empty());
    TDateTime last = 0;
    std::int32_t count = -1;
    ParseRetryFileName(found, last, count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(found.ends_with(".tmp")) << found;
    std::remove((RetryQueuePath() + found).c_str());
}

// A partly delivered message whose retry count is at its cap, tried again
// within the second of its last attempt, keeps the name it had: the file
// rewritten without the served recipient is the one that stays queued.
TEST_F(SMTPClientTest, ARetryAtTheCapWithinTheSecondKeepsTheRewrittenFile) {
    const std::string queued = Queue(StuffMessageText("Subject: cap\r\n\r\nbody"),
                                     {"one@remote.test", "later@remote.test"}, "cap1.tm$");
    std::string file = RetryQueuePath() + "cap1.tm$";
    MakeRetryFileName(file, static_cast<std::int32_t>(RetryIntervalMinutes().size()), true, Now());
    std::filesystem::create_directories(RetryQueuePath());
    std::filesystem::rename(queued, file);
    const int before = DataPeer().Count();
    Deliver(file, DataPeer().Port());
    ASSERT_EQ(DataPeer().Count(), before + 1);
    EXPECT_NE(DataPeer().Envelope(before).find("one@remote.test"), std::string::npos);
    std::vector<std::string> texts;
    for (const auto& e : std::filesystem::directory_iterator(RetryQueuePath()))
        if (e.path().filename().string().rfind("cap1-", 0) == 0)
            texts.push_back(ReadRaw(e.path().string()));
    TakeRetryFiles("cap1-");
    ASSERT_EQ(texts.size(), 1u) << "the message waits for its deferred recipient";
    EXPECT_NE(texts[0].find("later@remote.test"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[0].find("one@remote.test"), std::string::npos) << texts[0];
}

TEST_F(SMTPClientTest, UnreachableRelayIsRetriedNotBounced) {
    // A port nobody listens on.
    const std::string file =
        Queue(StuffMessageText("Subject: u\r\n\r\nbody"), {"rcpt@remote.test"}, "unreach.tm$");
    MailServer().Config.C_Mail_SMTP_General_RelayMailServer = "127.0.0.1:1";
    TSMTPClientStart start;
    start.QueueItem = file;
    {
        TSMTPClientThread thread(start);
        thread.RunSession();
    }
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SMTPClientTest, RelayCredentialsNeverReachTheLog) {
    testing::SMTPLogTap log;
    const std::string file =
        Queue(StuffMessageText("Subject: p\r\n\r\nbody"), {"rcpt@remote.test"}, "cred.tm$");
    MailServer().Config.C_Mail_SMTP_General_RelayMailServer =
        "user:TopSecret9@127.0.0.1:" + std::to_string(DataPeer().Port());
    TSMTPClientStart start;
    start.QueueItem = file;
    {
        TSMTPClientThread thread(start);
        thread.RunSession();
    }
    const std::string text = log.Text();
    EXPECT_EQ(text.find("TopSecret9"), std::string::npos) << text;
    EXPECT_NE(text.find("Connecting to '127.0.0.1:"), std::string::npos) << text;
}

// A relay off the secure-destination list gets TLS whatever its
// certificate, but its credentials go only over a session whose
// certificate verified (issued by the authority of ca.pem for the address
// connected to). A self-signed relay without credentials takes the message
// unverified; one with credentials gets none: the message waits in the
// retry folder, the reason in the log. On the list, the self-signed relay
// fails the delivery (reported, never retried in clear).
TEST_F(SMTPClientTest, RelayCredentialsGoOnlyOverVerifiedTLS) {
    WriteRaw(site_->Installation().Config("ca.pem"), ReadRaw(PeerPKI().CAFile()));
    ResetSMTPClientTLSContexts();
    MailServer().Config.C_Mail_SMTP_Delivery_UseTLSSSL = 1;
    MailServer().Config.C_Mail_SMTP_Delivery_RetrySMTP = 1;
    testing::SMTPLogTap log;
    enum TOutcome { Delivered, Waits, Reported };
    struct Case {
        const char* Name;
        Peer* Server;
        bool Credentials;
        bool Listed;  // on the secure-destination list
        TOutcome Outcome;
        const char* Logged;  // %d: the peer's port
    };
    const Case cases[] = {
        {"trusted", &TrustedTLSPeer(), true, false, Delivered, "SSL: Verified (0)"},
        {"self-signed with credentials", &UntrustedTLSPeer(), true, false, Waits,
         "relay credentials not sent to 127.0.0.1:%d: its TLS certificate is not verified "
         "(self-signed certificate)"},
        {"self-signed without credentials", &UntrustedTLSPeer(), false, false, Delivered,
         "SSL: Not verified (18) - proceed anyway"},
        {"self-signed on the list", &UntrustedTLSPeer(), true, true, Reported,
         "TLS connection could not be established"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Listed) {
            WriteRaw(site_->Installation().Config("secure.dat"), "127.0.0.1\r\n");
            ResetSMTPClientTLSContexts();
        }
        reports_.clear();
        log.Clear();
        const int before = c.Server->Count();
        const std::string auths = c.Server->Auths();
        const std::string name = "tls" + std::to_string(&c - cases);
        const std::string file = Queue(StuffMessageText("Subject: tls\r\n\r\nsecret body"),
                                       {"rcpt@remote.test"}, name + ".tm$");
        const std::string port = std::to_string(c.Server->Port());
        MailServer().Config.C_Mail_SMTP_General_RelayMailServer =
            (c.Credentials ? "relayuser:RelayPass1@127.0.0.1:" : "127.0.0.1:") + port;
        TSMTPClientStart start;
        start.QueueItem = file;
        {
            TSMTPClientThread thread(start);
            thread.RunSession();
        }
        EXPECT_FALSE(FileExists(file));
        std::string logged = c.Logged;
        if (const std::size_t at = logged.find("%d"); at != std::string::npos)
            logged.replace(at, 2, port);
        EXPECT_NE(log.Text().find(logged), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("RelayPass1"), std::string::npos);
        const std::string newAuths = c.Server->Auths().substr(auths.size());
        const std::vector<std::string> waiting = TakeRetryFiles(name + "-");
        const std::vector<Report> reports = Reports();
        switch (c.Outcome) {
            case Delivered:
                ASSERT_EQ(c.Server->Count(), before + 1) << log.Text();
                EXPECT_NE(c.Server->Envelope(before).find("\"tls\": true"), std::string::npos);
                EXPECT_EQ(newAuths, c.Credentials ? "LOGIN relayuser RelayPass1 tls\n" : "");
                EXPECT_TRUE(reports.empty());
                EXPECT_TRUE(waiting.empty());
                break;
            case Waits:
                EXPECT_EQ(c.Server->Count(), before);
                EXPECT_EQ(newAuths, "");
                EXPECT_TRUE(reports.empty());
                EXPECT_EQ(waiting.size(), 1u);
                break;
            case Reported:
                EXPECT_EQ(c.Server->Count(), before) << "no downgrade to plain text";
                EXPECT_EQ(newAuths, "");
                EXPECT_TRUE(waiting.empty());
                ASSERT_EQ(reports.size(), 1u) << log.Text();
                EXPECT_NE(reports[0].Text.find(
                              "Subject: Returned mail: could not verify SSL connection to "
                              "127.0.0.1:" +
                              port + " (self-signed certificate)"),
                          std::string::npos)
                    << reports[0].Text.substr(0, 800);
                break;
        }
    }
    std::remove(site_->Installation().Config("secure.dat").c_str());
}

// A relay that offers AUTH without STARTTLS gets no credentials: each
// attempt is a temporary failure with its reason in the log, and the
// report when the message expires gives the reason too.
TEST_F(SMTPClientTest, RelayWithoutTLSGetsNoCredentialsAndTheMessageWaits) {
    Peer& peer = ClearAuthPeer();
    const std::string port = std::to_string(peer.Port());
    const std::string reason =
        "relay credentials not sent to 127.0.0.1:" + port + ": the server offers no STARTTLS";
    MailServer().Config.C_Mail_SMTP_General_RelayMailServer =
        "relayuser:RelayPass1@127.0.0.1:" + port;
    testing::SMTPLogTap log;
    struct Case {
        const char* Name;
        bool Expired;
    };
    for (const Case& c : {Case{"fresh", false}, Case{"expired", true}}) {
        SCOPED_TRACE(c.Name);
        reports_.clear();
        log.Clear();
        const int before = peer.Count();
        const std::string name = std::string("clear") + c.Name;
        const std::string file = Queue(StuffMessageText("Subject: a\r\n\r\nbody"),
                                       {"rcpt@remote.test"}, name + "-1700000000_2.tm$");
        if (c.Expired) {
            const std::time_t old = std::time(nullptr) - 3 * 86400;
            utimbuf times{old, old};
            ASSERT_EQ(::utime(file.c_str(), &times), 0);
        }
        TSMTPClientStart start;
        start.QueueItem = file;
        {
            TSMTPClientThread thread(start);
            thread.RunSession();
        }
        EXPECT_EQ(peer.Count(), before);
        EXPECT_EQ(peer.Auths().find("relayuser"), std::string::npos) << peer.Auths();
        EXPECT_NE(log.Text().find(reason), std::string::npos) << log.Text();
        EXPECT_FALSE(FileExists(file));
        const std::vector<std::string> waiting = TakeRetryFiles(name + "-");
        const std::vector<Report> reports = Reports();
        if (!c.Expired) {
            ASSERT_EQ(waiting.size(), 1u);
            TDateTime last = 0;
            std::int32_t count = -1;
            ParseRetryFileName(waiting[0], last, count);
            EXPECT_EQ(count, 3);
            EXPECT_TRUE(reports.empty());
        } else {
            EXPECT_TRUE(waiting.empty());
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].Text.find("Subject: Returned mail: " + reason + "\r\n"),
                      std::string::npos)
                << reports[0].Text.substr(0, 800);
            EXPECT_NE(reports[0].Text.find("554 " + reason + "\r\n"), std::string::npos);
        }
    }
}

// The address callout asks with MAIL and RCPT (Mode 1): a 550 refuses, a
// 450 is "unknown", which a strict check (Kind 4) keeps and a lenient one
// (Kind 3) accepts.
TEST_F(SMTPClientTest, CalloutAnswersByTheReplyClass) {
    struct Case {
        const char* Address;
        std::uint8_t Kind;
        std::int32_t Expected;
    };
    const Case cases[] = {
        {"<known@remote.test>", 4, 2},  {"<reject@remote.test>", 4, 0},
        {"<later@remote.test>", 4, 1},  {"<later@remote.test>", 3, 2},
        {"<reject@remote.test>", 3, 0},
    };
    TSMTPConnection conn;
    conn.MailFrom = "<checker@example.com>";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Address) + " kind " + std::to_string(c.Kind));
        TCalloutSettings settings;
        settings.Kind = c.Kind;
        settings.Mode = 1;
        settings.Hosts = "127.0.0.1:" + std::to_string(DataPeer().Port());
        std::string address = c.Address;
        EXPECT_EQ(VerifyAddressByCallout(conn, address, settings, "remote.test", nullptr),
                  c.Expected);
    }
    TCalloutSettings nobody;
    nobody.Kind = 4;
    nobody.Mode = 1;
    nobody.Hosts = "127.0.0.1:1";
    std::string address = "<x@remote.test>";
    EXPECT_EQ(VerifyAddressByCallout(conn, address, nobody, "remote.test", nullptr), 1)
        << "no answer is unknown";
    TCalloutSettings lenient;
    lenient.Kind = 3;
    EXPECT_EQ(VerifyAddressByCallout(conn, address, lenient, "remote.test", nullptr), 2);
}

// The retry schedule: a temporary refusal at the warning step sends the one
// delay warning and keeps the message queued; a message older than
// UndelivAfter gets the final report instead of another retry.
TEST_F(SMTPClientTest, DelayWarningAtItsStepAndFinalReportWhenExpired) {
    LoadRetryIntervals(site_->Installation().Config("none.dat"));
    MailServer().Config.C_Mail_SMTP_Delivery_UndelivWarning = 240;
    ASSERT_EQ(GetWarningRetryCount(), 5);
    struct Case {
        const char* Name;
        int Retry;
        bool Old;
        const char* Subject;  // '' for no report
        int NextRetry;        // -1: the file is gone
    };
    const Case cases[] = {
        {"step3", 3, false, "", 4},
        {"step5", 5, false, "Subject: Warning: could not send message for past 4 hours", 6},
        {"expired", 2, true, "Subject: Returned mail: permanent problems with the remote server",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        reports_.clear();
        const std::string name =
            std::string(c.Name) + "-1700000000_" + std::to_string(c.Retry) + ".tm$";
        const std::string file =
            Queue(StuffMessageText("Subject: w\r\n\r\nbody"), {"later@remote.test"}, name);
        if (c.Old) {
            const std::time_t old = std::time(nullptr) - 3 * 86400;
            utimbuf times{old, old};
            ASSERT_EQ(::utime(file.c_str(), &times), 0);
        }
        Deliver(file, DataPeer().Port());
        EXPECT_FALSE(FileExists(file));
        const std::vector<Report> reports = Reports();
        if (*c.Subject) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].Text.find(c.Subject), std::string::npos)
                << reports[0].Text.substr(0, 600);
            EXPECT_EQ(reports[0].Recipients, "sender@example.com");
        } else {
            EXPECT_TRUE(reports.empty());
        }
        const std::string next = RetryQueuePath() + c.Name + "-";
        bool found = false;
        DIR* d = ::opendir(RetryQueuePath().c_str());
        ASSERT_NE(d, nullptr);
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind(std::string(c.Name) + "-", 0) != 0) continue;
            found = true;
            TDateTime last = 0;
            std::int32_t count = -1;
            ParseRetryFileName(n, last, count);
            EXPECT_EQ(count, c.NextRetry) << n;
            std::remove((RetryQueuePath() + n).c_str());
        }
        ::closedir(d);
        EXPECT_EQ(found, c.NextRetry >= 0);
    }
}

// Direct delivery by MX: the hosts are tried lowest preference first, in
// answer order within a preference (65535 included); a domain without MX
// is tried itself; a name error is a permanent failure, a server failure
// a retry.
TEST_F(SMTPClientTest, MXWalkAndDNSFailures) {
    testing::ZoneServer& zone = testing::ZoneServer::Shared();
    zone.Add(
        "walk.test. 60 IN MX 20 c.walk.test.\n"
        "walk.test. 60 IN MX 10 a.walk.test.\n"
        "walk.test. 60 IN MX 10 b.walk.test.\n"
        "a.walk.test. 60 IN A 127.0.0.1\n"
        "b.walk.test. 60 IN A 127.0.0.1\n"
        "c.walk.test. 60 IN A 127.0.0.1\n"
        "last.test. 60 IN MX 65535 h.last.test.\n"
        "h.last.test. 60 IN A 127.0.0.1\n"
        "nomx.test. 60 IN A 127.0.0.1\n");
    SetDnsQuerySettings(zone.Address(), 2, 1, false);
    TMailServer& s = MailServer();
    s.Config.C_Mail_SMTP_General_DeliveryMode = 1;
    s.C_Mail_SMTP_Other_LocalDelivery = 1;
    struct Case {
        const char* Domain;
        std::vector<std::string> Tried;  // "Connecting to" in this order
        const char* Subject;             // report, '' for a retry
    };
    const Case cases[] = {
        {"walk.test", {"a.walk.test", "b.walk.test", "c.walk.test"}, ""},
        {"last.test", {"h.last.test"}, ""},
        {"nomx.test", {"nomx.test"}, ""},
        {"missing.test", {}, "Subject: Returned mail: Domain not found"},
        {"x.servfail.test", {}, ""},
    };
    testing::SMTPLogTap log;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Domain);
        reports_.clear();
        log.Clear();
        const std::string file =
            Queue(StuffMessageText("Subject: mx\r\n\r\nbody"), {std::string("rcpt@") + c.Domain},
                  "mx" + std::to_string(n++) + ".tm$");
        TSMTPClientStart start;
        start.QueueItem = file;
        {
            TSMTPClientThread thread(start);
            thread.RunSession();
        }
        EXPECT_FALSE(FileExists(file));
        std::vector<std::string> tried;
        for (const std::string& line : log.Lines()) {
            const std::size_t at = line.find("Connecting to '");
            if (at == std::string::npos) continue;
            const std::size_t start = at + 15;
            tried.push_back(line.substr(start, line.find('\'', start) - start));
        }
        EXPECT_EQ(tried, c.Tried) << log.Text();
        const std::vector<Report> reports = Reports();
        if (*c.Subject) {
            ASSERT_EQ(reports.size(), 1u) << log.Text();
            EXPECT_NE(reports[0].Text.find(c.Subject), std::string::npos);
        } else {
            EXPECT_TRUE(reports.empty()) << log.Text();
        }
    }
    EXPECT_NE(log.Text().find("DNS query 'x.servfail.test' failed"), std::string::npos)
        << log.Text();
    SetDnsQuerySettings("", 2, 1, false);
}

// An ETRN work item of two domains asks for each in list order, then QUIT.
TEST_F(SMTPClientTest, ETRNClientAsksForEachDomain) {
    Peer& peer = BdatPeer();
    const std::size_t before = peer.Commands().size();
    TSMTPClientStart start;
    start.Kind = TETRNType::etClient;
    start.Host = "";
    start.Address = "127.0.0.1:" + std::to_string(peer.Port());
    start.QueueItem = "one.test;two.test";
    {
        TSMTPClientThread thread(start);
        thread.RunSession();
    }
    const std::string seen = peer.Commands().substr(before);
    const std::size_t ehlo = seen.find("EHLO ");
    const std::size_t first = seen.find("ETRN one.test\n");
    const std::size_t second = seen.find("ETRN two.test\n");
    const std::size_t quit = seen.find("QUIT\n");
    ASSERT_NE(ehlo, std::string::npos) << seen;
    ASSERT_NE(first, std::string::npos) << seen;
    ASSERT_NE(second, std::string::npos) << seen;
    ASSERT_NE(quit, std::string::npos) << seen;
    EXPECT_LT(ehlo, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, quit);
    EXPECT_TRUE(Reports().empty());
}

// A connection turned round by ATRN for several domains carries the held
// mail of every one of them in the order asked for, an empty domain in
// between included, and leaves nothing held.
TEST_F(SMTPClientTest, ReverseDeliveryServesEveryAskedDomain) {
    const auto& inst = site_->Installation();
    const std::vector<std::string> domains{"held1.test", "empty.test", "held2.test"};
    std::vector<std::string> folders;
    for (const std::string& d : domains) {
        testing::AddDomainWithConfig(inst, d, testing::MakeDomainConfig(dtETRNQue));
        TUserSetting queue = testing::MakeUser("queue", "queue", "Queue-Pass1");
        queue.Variant.User.MailboxPath = d + "/queue/";
        testing::WriteAccounts(d, {queue});
        std::string folder;
        GetAccountMailboxPath(queue.Variant.User.MailboxPath.str(), false, "", folder);
        std::filesystem::create_directories(folder);
        folders.push_back(folder);
    }
    // Two held messages in the first domain, one in the last.
    const struct {
        std::size_t Domain;
        const char* Name;
        const char* Rcpt;
    } held[] = {{0, "a1.tmp", "bob@held1.test"},
                {0, "a2.tmp", "carol@held1.test"},
                {2, "b1.tmp", "dave@held2.test"}};
    for (const auto& h : held)
        WriteRaw(folders[h.Domain] + h.Name, std::string("From: <ann@example.org>\r\nTo: <") +
                                                 h.Rcpt + ">\r\nSubject: " + h.Name +
                                                 "\r\n\r\nheld\r\n");

    Peer& peer = DataPeer();
    const int before = peer.Count();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(peer.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto* handoff = new TConnectionHandoff;
    handoff->Handle = fd;
    TSMTPClientStart start;
    start.Kind = TETRNType::etServer;
    start.QueueItem = "held1.test,empty.test,held2.test,";
    start.Handoff = reinterpret_cast<std::intptr_t>(handoff);
    {
        TSMTPClientThread thread(start);
        thread.RunSession();
    }
    ASSERT_EQ(peer.Count(), before + 3);
    std::string rcpts;
    for (int n = before; n < before + 3; ++n) rcpts += peer.Envelope(n);
    for (const auto& h : held) EXPECT_NE(rcpts.find(h.Rcpt), std::string::npos) << rcpts;
    EXPECT_LT(rcpts.find("held1.test"), rcpts.find("held2.test")) << "the asked order";
    for (const std::string& folder : folders)
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
}

// A refused EHLO falls back to HELO on the same connection, and MAIL then
// carries no extension parameters; an EHLO reply whose last line arrives
// in a later packet is read whole (its CHUNKING line still counts).
TEST_F(SMTPClientTest, HeloFallbackAndSplitEhloReply) {
    const std::string plain = "Subject: h\r\n\r\n.dot\r\nend";
    {
        Peer& peer = HeloOnlyPeer();
        const int before = peer.Count();
        const std::size_t seen = peer.Commands().size();
        Deliver(Queue(StuffMessageText(plain), {"rcpt@remote.test"}, "helo.tm$"), peer.Port());
        ASSERT_EQ(peer.Count(), before + 1) << peer.Commands().substr(seen);
        EXPECT_EQ(peer.Message(before), plain + "\r\n");
        const std::string commands = peer.Commands().substr(seen);
        EXPECT_NE(commands.find("HELO "), std::string::npos) << commands;
        EXPECT_NE(commands.find("MAIL From:<sender@example.com>\n"), std::string::npos) << commands;
        EXPECT_EQ(commands.find("SIZE="), std::string::npos) << commands;
    }
    {
        Peer& peer = SplitReplyPeer();
        const int before = peer.Count();
        Deliver(Queue(StuffMessageText(plain), {"rcpt@remote.test"}, "split.tm$"), peer.Port());
        ASSERT_EQ(peer.Count(), before + 1) << peer.Commands();
        EXPECT_EQ(peer.Message(before), plain + "\r\n");
        EXPECT_NE(peer.Envelope(before).find("BDAT"), std::string::npos) << peer.Envelope(before);
    }
}

// A message whose recipient has no domain cannot be routed: it is reported
// to its sender, never deleted unseen.
// A failure report of a message whose sender this server rewrote goes to
// the true sender (SRS0, or SRS1 over its own SRS0); an SRS sender it did
// not sign, forged or of another key, is answered as written.
TEST_F(SMTPClientTest, FailureReportsDecodeOnlySRSSendersThisServerSigned) {
    TMailServer& s = MailServer();
    s.C_Mail_SMTP_Other_SPFSRS = true;
    s.C_Mail_SMTP_Other_SPFSRSKey = "client-key";
    const std::string ours =
        ExtractAddress(BuildSRSAddress("client-key", "joe@orig.test", "example.com"), true);
    const std::string forged =
        "SRS0+0123456789abcdef=" + EncodeSRSDay(SRSToday()) + "=orig.test=joe@example.com";
    const std::string otherKey =
        ExtractAddress(BuildSRSAddress("their-key", "joe@orig.test", "example.com"), true);
    struct Case {
        std::string sender, reportedTo;
    } const cases[] = {
        {ours, "joe@orig.test"},
        {ExtractAddress(BuildSRSAddress("client-key", ours, "example.com"), true), "joe@orig.test"},
        {forged, forged},
        {otherKey, otherKey},
    };
    for (const Case& c : cases) {
        const std::string file = queueDir_.File("srs.tm$");
        WriteRaw(file, "From: <" + c.sender + ">\r\nTo: <reject@remote.test>\r\n" +
                           StuffMessageText("Subject: srs\r\n\r\nbody"));
        const std::size_t before = Reports().size();
        Deliver(file, DataPeer().Port());
        const std::vector<Report> reports = Reports();
        ASSERT_EQ(reports.size(), before + 1) << c.sender;
        EXPECT_EQ(reports.back().Recipients, c.reportedTo) << c.sender;
    }
    s.C_Mail_SMTP_Other_SPFSRS = false;
    s.C_Mail_SMTP_Other_SPFSRSKey = "";
}

TEST_F(SMTPClientTest, MessageWithoutRecipientDomainIsReported) {
    MailServer().Config.C_Mail_SMTP_General_DeliveryMode = 1;
    const std::string file =
        Queue(StuffMessageText("Subject: nd\r\n\r\nbody"), {"nodomain"}, "nodomain.tm$");
    TSMTPClientStart start;
    start.QueueItem = file;
    {
        TSMTPClientThread thread(start);
        thread.RunSession();
    }
    EXPECT_FALSE(FileExists(file));
    const std::vector<Report> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].Text.find("Subject: Returned mail: Recipient address has no domain"),
              std::string::npos)
        << reports[0].Text.substr(0, 600);
}

}  // namespace
}  // namespace corvane
