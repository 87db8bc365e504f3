// The SMTP service as a process: corvane-smtpd started as a daemon on an
// installation that mailadm made, listening on loopback ports. swaks and
// python3's smtplib deliver into the accounts' mailbox folders, openssl
// s_client sees the installation's certificate on the TLS port and after
// STARTTLS, sub-addresses file into a shared folder only with the insert
// right, a second instance is refused, the pid file goes with the
// stop, and after kill -9 a restart gives every claimed queue file back
// and keeps every message that was accepted. fetchmail collects a held
// domain's mail with ATRN and hands it to an aiosmtpd sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "core/SessionRegistry.h"
#include "net/pipe/PipeObjs.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PostfixInstance.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::CanConnect;
using testing::Eventually;
using testing::ReadRaw;
using testing::ToolOutput;
using testing::WriteRaw;

std::vector<std::string> FilesIn(const std::string& folder, const std::string& ext = "") {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && (ext.empty() || e.path().extension() == ext))
            names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SMTPServiceProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.proc.test");
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_SMTPD, "var/smtp.pid");
        pki_ = new testing::TestPKI();
        port_ = testing::UnusedPort();
        altPort_ = testing::UnusedPort();
        sslPort_ = testing::UnusedPort();
        // postfix takes the mail relayed to pf.test into its maildir.
        postfix_ = new testing::PostfixInstance(&testing::GreetsWith220,
                                                testing::PostfixInstance::Options{"pf.test"});
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "proc.test"},
                 {"create", "account", "john@proc.test", "u_name", "John"},
                 {"create", "account", "jane@proc.test", "u_name", "Jane"},
                 // boss publishes his folder Team; his acl.dat lets jane
                 // file mail into it and john only read it.
                 {"create", "account", "boss@proc.test", "u_name", "Boss"},
                 // held.test keeps its mail, with the envelope, in its
                 // first account until a client collects it with ATRN.
                 {"create", "domain", "held.test"},
                 {"modify", "domain", "held.test", "D_Type", "1"},
                 {"create", "account", "queue@held.test", "u_password", kQueuePassword, "u_etrn",
                  "1"},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
                  "c_system_services_smtp_port", std::to_string(port_),
                  "c_system_services_smtp_altport", std::to_string(altPort_),
                  "c_system_services_smtp_sslport", std::to_string(sslPort_),
                  "c_mail_smtp_delivery_usetlsssl", "1",
                  // SMTP AUTH, which ATRN needs.
                  "c_mail_security_protocols_allowsmtpauth", "1",
                  // Sub-addresses name a target folder: john+%%Team%%@proc.test.
                  "c_mail_smtp_other_mailboxseparator", "+"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        const std::string pem = pki_->Issue("server", "mail.proc.test", "IP:127.0.0.1");
        fs::copy_file(pem, inst_->File("config/cert.pem"));
        fs::create_directories(inst_->File("mail/proc.test/boss/Team"));
        WriteRaw(inst_->File("config/sharedimap.dat"), "boss@proc.test/Team;Team;*;0\r\n");
        WriteRaw(inst_->File("mail/proc.test/boss/acl.dat"),
                 "jane@proc.test,Team=lri\r\njohn@proc.test,Team=lr\r\n");
        StartSink();
        StartService();
    }
    static void TearDownTestSuite() {
        if (daemon_ != nullptr) StopService();
        // Cleared as well, so that a repeated run whose set-up fails
        // early never frees them twice.
        delete std::exchange(daemon_, nullptr);
        delete std::exchange(pki_, nullptr);
        delete std::exchange(inst_, nullptr);
        delete std::exchange(postfix_, nullptr);
        delete std::exchange(sink_, nullptr);
        delete std::exchange(sinkDir_, nullptr);
    }

    // An aiosmtpd server on loopback that writes every message it takes,
    // as the client sent it (dots unstuffed), into a file of its folder:
    // the envelope sender and recipients on the first two lines, then the
    // message.
    static void StartSink() {
        sinkDir_ = new testing::TempDir();
        sinkPort_ = testing::UnusedPort();
        const std::string script = testing::WriteTestFile(*sinkDir_, "sink.py", R"(
import os, sys, threading
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP
folder, port = sys.argv[1], int(sys.argv[2])
# Open sessions, so that a test can wait until everything a killed client
# had sent is either written or dropped: a session's handler is done or
# cancelled once its connection is lost.
sessions, lock = [0], threading.Lock()
class CountingSMTP(SMTP):
    def connection_made(self, transport):
        with lock:
            sessions[0] += 1
        super().connection_made(transport)
    def connection_lost(self, error):
        super().connection_lost(error)
        with lock:
            sessions[0] -= 1
class CountingController(Controller):
    def factory(self):
        return CountingSMTP(self.handler, **self.SMTP_kwargs)
class Sink:
    count = 0
    async def handle_DATA(self, server, session, envelope):
        Sink.count += 1
        name = os.path.join(folder, 'mail', str(Sink.count))
        with open(name + '.tmp', 'wb') as f:
            f.write((envelope.mail_from + '\n' + ' '.join(envelope.rcpt_tos) + '\n').encode())
            f.write(envelope.original_content)
        os.rename(name + '.tmp', name + '.eml')
        return '250 OK'
os.makedirs(os.path.join(folder, 'mail'))
controller = CountingController(Sink(), hostname='127.0.0.1', port=port)
controller.start()
print('ready', flush=True)
for line in sys.stdin:
    if line.strip() == 'sessions':
        with lock:
            print('sessions', sessions[0], flush=True)
controller.stop()
)");
        sink_ = new testing::PeerProcess(
            {testing::kPython, script, sinkDir_->Path(), std::to_string(sinkPort_)});
        std::string line;
        ASSERT_TRUE(sink_->ReadLine(line, 30000));
        ASSERT_EQ(line, "ready");
    }

    // Waits until the sink holds no session: after a killed service's
    // connections are gone, what it had sent in full is written and the
    // rest dropped, so the sink's files stop changing.
    static void WaitForSinkSessionsToEnd() {
        EXPECT_TRUE(Eventually(
            [] {
                std::string line;
                return sink_->WriteLine("sessions") && sink_->ReadLine(line, 10000) &&
                       line == "sessions 0";
            },
            30000))
            << "the sink still holds sessions of the killed service";
    }

    // Starts the daemon and waits until it accepts connections.
    static void StartService() {
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually([] { return Pid() > 1 && CanConnect(port_); }, 30000)) << out;
    }
    static int Pid() { return daemon_->Pid(); }
    // Ends the daemon with Signal and waits until the process is gone.
    static bool StopService(int signal = SIGTERM) { return daemon_->Stop(signal); }

    // Restarts the service with the system variables Words changed.
    static void RestartWith(const std::vector<std::string>& words) {
        ASSERT_TRUE(StopService());
        std::vector<std::string> all{"modify", "system"};
        all.insert(all.end(), words.begin(), words.end());
        const testing::MailAdmRun run = inst_->Run(all);
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        StartService();
    }

    // Changes the system variables Words and has the running service
    // reload its settings (service message 1280, WParam 0), which it has
    // done when the call returns; for what the service reads as it works,
    // such as the relay server and the trusted addresses.
    static void ReconfigureWith(const std::vector<std::string>& words) {
        std::vector<std::string> all{"modify", "system"};
        all.insert(all.end(), words.begin(), words.end());
        const testing::MailAdmRun run = inst_->Run(all);
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        testing::ServicePipeWiring wiring(*inst_);
        bool ok = false;
        PipeSendCall(stSMTP, WM_ServiceReload, SR_Reload, 0, true, 20000, &ok);
        ASSERT_TRUE(ok) << "the service took the reload call";
    }

    // Every message file of the account's mailbox.
    static std::vector<std::string> Mailbox(const std::string& name) {
        return FilesIn(inst_->File("mail/proc.test/" + name), ".imap");
    }
    // Waits until the mailbox holds Count files.
    static bool WaitForMail(const std::string& name, std::size_t count) {
        return Eventually([&] { return Mailbox(name).size() >= count; }, 20000);
    }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static testing::PostfixInstance* postfix_;
    static int port_, altPort_, sslPort_;
    static testing::PeerProcess* sink_;
    static testing::TempDir* sinkDir_;
    static int sinkPort_;
    static constexpr const char* kQueuePassword = "Queue-Pass1";
};

testing::MailAdmInstallation* SMTPServiceProcessTest::inst_ = nullptr;
testing::ServiceDaemon* SMTPServiceProcessTest::daemon_ = nullptr;
testing::TestPKI* SMTPServiceProcessTest::pki_ = nullptr;
testing::PostfixInstance* SMTPServiceProcessTest::postfix_ = nullptr;
int SMTPServiceProcessTest::port_ = 0;
int SMTPServiceProcessTest::altPort_ = 0;
int SMTPServiceProcessTest::sslPort_ = 0;
testing::PeerProcess* SMTPServiceProcessTest::sink_ = nullptr;
testing::TempDir* SMTPServiceProcessTest::sinkDir_ = nullptr;
int SMTPServiceProcessTest::sinkPort_ = 0;

TEST_F(SMTPServiceProcessTest, SwaksDeliversOnBothPlainPortsAndOverTLS) {
    struct Case {
        std::string what;
        std::string options;
    };
    const Case cases[] = {
        {"plain", "--port " + std::to_string(port_)},
        {"second port", "--port " + std::to_string(altPort_)},
        {"STARTTLS", "--port " + std::to_string(port_) + " --tls"},
        {"implicit TLS", "--port " + std::to_string(sslPort_) + " --tlsc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = Mailbox("john").size();
        int rc = -1;
        const std::string out =
            ToolOutput("swaks --server 127.0.0.1 " + c.options +
                           " --from ann@example.org --to john@proc.test --helo client.test"
                           " --header 'Subject: " +
                           c.what + "' --body 'line one\n.\n..x' 2>&1",
                       &rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(WaitForMail("john", before + 1)) << out;
        const std::string mail = ReadRaw(Mailbox("john").back());
        EXPECT_NE(mail.find("Subject: " + c.what + "\r\n"), std::string::npos) << mail;
    }
}

// A sub-address that names another account's published folder files the
// message there only for a recipient who holds the insert right on it;
// anyone else gets it in his inbox.
TEST_F(SMTPServiceProcessTest, SubAddressesFileIntoASharedFolderOnlyWithTheInsertRight) {
    const std::string team = inst_->File("mail/proc.test/boss/Team");
    const struct {
        const char* to;
        const char* landsIn;  // below mail/proc.test/
    } cases[] = {
        {"jane+%%Team%%@proc.test", "boss/Team/"},
        {"john+%%Team%%@proc.test", "john/inbox/"},
        {"jane+%%team/../../john%%@proc.test", "jane/inbox/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string folder = inst_->File(std::string("mail/proc.test/") + c.landsIn);
        const std::size_t before = FilesIn(folder, ".imap").size();
        const std::size_t inTeam = FilesIn(team, ".imap").size();
        int rc = -1;
        const std::string subject = std::string("Shared ") + c.to;
        const std::string out =
            ToolOutput("swaks --server 127.0.0.1 --port " + std::to_string(port_) +
                           " --from ann@example.org --to '" + c.to +
                           "' --helo client.test --header 'Subject: " + subject +
                           "' --body 'for the team' 2>&1",
                       &rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually([&] { return FilesIn(folder, ".imap").size() > before; }, 20000))
            << out;
        const std::string mail = ReadRaw(FilesIn(folder, ".imap").back());
        EXPECT_NE(mail.find("Subject: " + subject + "\r\n"), std::string::npos) << mail;
        if (std::string(c.landsIn) != "boss/Team/") {
            EXPECT_EQ(FilesIn(team, ".imap").size(), inTeam);
        }
    }
}

TEST_F(SMTPServiceProcessTest, SmtplibDeliversToTwoAccountsAndTheRelayProbeIsRefused) {
    const std::size_t john = Mailbox("john").size(), jane = Mailbox("jane").size();
    const std::string script = R"(
import smtplib, sys
with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20) as s:
    s.ehlo('client.test')
    s.sendmail('ann@example.org', ['john@proc.test', 'jane@proc.test'],
               'Subject: two\r\n\r\nbody\r\n')
    try:
        s.sendmail('ann@example.org', ['victim@remote.test'], 'Subject: x\r\n\r\nx\r\n')
        print('relayed')
    except smtplib.SMTPRecipientsRefused as e:
        print('refused', e.recipients['victim@remote.test'][0])
)";
    int rc = -1;
    const std::string out = testing::RunPython(script, {std::to_string(port_)}, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "refused 550\n");
    EXPECT_TRUE(WaitForMail("john", john + 1));
    EXPECT_TRUE(WaitForMail("jane", jane + 1));
}

TEST_F(SMTPServiceProcessTest, TLSShowsTheInstallationsCertificate) {
    const std::string cases[] = {
        std::to_string(sslPort_) + " -ign_eof",              // implicit TLS
        std::to_string(port_) + " -starttls smtp -ign_eof",  // STARTTLS
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        int rc = -1;
        const std::string out = ToolOutput(
            "echo QUIT | timeout 20 openssl s_client -connect 127.0.0.1:" + c + " -CAfile " +
                pki_->CAFile() + " -verify_return_error -verify_ip 127.0.0.1 2>&1",
            &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("subject=CN = mail.proc.test"), std::string::npos) << out;
        EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
        EXPECT_NE(out.find("221 2.0.0"), std::string::npos) << out;
    }
}

// The pipe calls of the service, from a process of the same user: the
// statistics as the 152-byte record (read, then taken over by a Set), and
// message 1285 answered with whether the service is busy.
TEST_F(SMTPServiceProcessTest, ThePipeServesStatisticsAndServiceMessages) {
    testing::ServicePipeWiring wiring(*inst_);
    TStatistics stats{};
    ASSERT_TRUE(PipeGetStatistics(stSMTP, stats, true, 20000));
    EXPECT_GT(stats.Time, 0.0) << "the start time of the statistics";
    EXPECT_GE(stats.ServerConns, 1u) << "the connections so far (the start-up probe counts)";
    stats.MessageFailed = 4242;
    ASSERT_TRUE(PipeSetStatistics(stSMTP, stats, true, 20000));
    TStatistics again{};
    ASSERT_TRUE(PipeGetStatistics(stSMTP, again, true, 20000));
    EXPECT_EQ(again.MessageFailed, 4242u);
    bool ok = false;
    EXPECT_EQ(PipeSendCall(stSMTP, 1285, 1, 0, true, 20000, &ok), 0);
    EXPECT_TRUE(ok);

    // A configuration update (1280, WParam 0) reloads policy.txt: the
    // greeting gets its lines.
    WriteRaw(inst_->File("config/policy.txt"), "  one \r\ntwo\r\n");
    PipeSendCall(stSMTP, 1280, 0, 0, true, 20000, &ok);
    EXPECT_TRUE(ok);
    const std::string greeting =
        ToolOutput("timeout 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port_) +
                   "; printf \"QUIT\\r\\n\" >&3; cat <&3'");
    EXPECT_NE(greeting.find("\r\n220-one\r\n220 two\r\n221 "), std::string::npos) << greeting;
    EXPECT_EQ(greeting.substr(0, 4), "220-") << greeting;
    std::filesystem::remove(inst_->File("config/policy.txt"));
}

// Message 1441 shuts down only the session that holds the handle. A handle
// whose session has ended is stale: its descriptor number may meanwhile
// belong to another connection (here one of several pipe connections that
// fill the freed numbers), which must go on; the live session's own handle
// ends just that session.
TEST_F(SMTPServiceProcessTest, CloseSocketMessageLeavesOtherConnectionsAlone) {
    testing::ServicePipeWiring wiring(*inst_);
    ASSERT_TRUE(GetPipePath());
    const std::string pipe = PipePrefix() + GetServiceName(stSMTP, false, false);
    const auto handles = [] {
        std::set<std::int32_t> found;
        const std::string list = PipeGetSessions(stSMTP, 0, 20000);
        for (std::size_t at = 0; at + sizeof(TSession) <= list.size(); at += sizeof(TSession)) {
            TSession s{};
            std::memcpy(&s, list.data() + at, sizeof s);
            found.insert(static_cast<std::int32_t>(s.Handle));
        }
        return found;
    };
    // What the service's descriptor Fd is open on; empty when it is free.
    const auto fdTarget = [](std::int32_t fd) {
        std::error_code ec;
        const fs::path link = "/proc/" + std::to_string(Pid()) + "/fd/" + std::to_string(fd);
        return fs::read_symlink(link, ec).string();
    };
    testing::TempDir dir;
    testing::PeerProcess client({testing::kPython, testing::WriteTestFile(dir, "hold.py", R"PY(
import socket, struct, sys
port, pipe = int(sys.argv[1]), sys.argv[2]
def connect():
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    f = s.makefile('rb')
    while f.readline()[3:4] == b'-':
        pass
    return s, f
def call(s):
    # A send call of message 1285: is a client connected?
    try:
        s.sendall(struct.pack('<iiiii', 4099, 1285, 1, 0, 0))
        data = b''
        while len(data) < 4:
            chunk = s.recv(4 - len(data))
            if not chunk:
                return 'lost'
            data += chunk
        return str(struct.unpack('<i', data)[0])
    except OSError:
        return 'lost'
keep, keepf = connect()
held = []
print('kept', flush=True)
for line in sys.stdin:
    word = line.split()
    if word[0] == 'open':
        gone, gonef = connect()
        print('opened', flush=True)
    elif word[0] == 'close':
        gonef.close(); gone.close()
        print('closed', flush=True)
    elif word[0] == 'hold':
        for i in range(int(word[1])):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(20)
            s.connect(pipe)
            held.append(s)
        print(' '.join(call(s) for s in held), flush=True)
    elif word[0] == 'ask':
        print(' '.join(call(s) for s in held), flush=True)
    elif word[0] == 'noop':
        keep.sendall(b'NOOP\r\n')
        print(keepf.readline().decode().strip(), flush=True)
    elif word[0] == 'read':
        print(repr(keepf.read()), flush=True)
)PY"),
                                 std::to_string(port_), pipe});
    std::string line;
    ASSERT_TRUE(client.ReadLine(line, 20000));
    ASSERT_EQ(line, "kept");
    std::set<std::int32_t> before;
    ASSERT_TRUE(Eventually([&] { return !(before = handles()).empty(); }, 10000));
    ASSERT_TRUE(client.WriteLine("open"));
    ASSERT_TRUE(client.ReadLine(line, 20000));
    ASSERT_EQ(line, "opened");
    std::int32_t stale = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            for (std::int32_t h : handles())
                if (!before.count(h)) stale = h;
            return stale != 0;
        },
        10000));
    ASSERT_TRUE(client.WriteLine("close"));
    ASSERT_TRUE(client.ReadLine(line, 20000));
    ASSERT_EQ(line, "closed");
    ASSERT_TRUE(Eventually([&] { return !handles().count(stale); }, 20000));
    // No pipe call from here on until the held connections stand: the
    // session's descriptor is free once the last listing's connection ends.
    ASSERT_TRUE(Eventually([&] { return fdTarget(stale).empty(); }, 20000));
    constexpr int kHeld = 12;
    const std::string answers = "1" + [] {
        std::string more;
        for (int i = 1; i < kHeld; ++i) more += " 1";
        return more;
    }();
    ASSERT_TRUE(client.WriteLine("hold " + std::to_string(kHeld)));
    ASSERT_TRUE(client.ReadLine(line, 20000));
    ASSERT_EQ(line, answers);
    ASSERT_NE(fdTarget(stale), "") << "a pipe connection took the freed descriptor";

    bool ok = false;
    PipeSendCall(stSMTP, 1441, 0, stale, true, 20000, &ok);
    EXPECT_TRUE(ok) << "the call for a stale handle is answered";
    ASSERT_TRUE(client.WriteLine("ask"));
    ASSERT_TRUE(client.ReadLine(line, 20000));
    EXPECT_EQ(line, answers) << "every pipe connection is served";
    ASSERT_TRUE(client.WriteLine("noop"));
    ASSERT_TRUE(client.ReadLine(line, 20000));
    EXPECT_EQ(line.substr(0, 4), "250 ") << line;

    // The kept session's own handle ends that session.
    const std::set<std::int32_t> live = handles();
    ASSERT_EQ(live.size(), 1u);
    PipeSendCall(stSMTP, 1441, 0, *live.begin(), true, 20000, &ok);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(client.WriteLine("read"));
    ASSERT_TRUE(client.ReadLine(line, 20000));
    EXPECT_EQ(line, "b''") << "1441 closed the connection";
}

// Pipe request 4107, written by a python3 client: the service's own user
// gets a challenge text and a folder state; any other user is refused.
TEST_F(SMTPServiceProcessTest, ChallengeCallsAreServedOnlyToTheServicesUser) {
    std::string pipe;
    {
        testing::ServicePipeWiring wiring(*inst_);
        ASSERT_TRUE(GetPipePath());
        pipe = PipePrefix() + GetServiceName(stSMTP, false, false);
    }
    testing::TempDir dir;
    const std::string python = testing::PipeTextCallerCommand(
        dir, pipe, 4107, {"getrandomword", "Folder|no-such-folder", "NoSuchFunction"});
    const std::string own = ToolOutput(python);
    ASSERT_EQ(own.substr(0, 6), "reply ") << own;
    const std::string word = own.substr(6, own.find('\n') - 6);
    EXPECT_EQ(word.size(), 9u) << own;
    EXPECT_EQ(word[4], ' ') << own;
    EXPECT_NE(own.find("\nreply 0\nreply \n"), std::string::npos) << own;
    if (::geteuid() == 0) {
        EXPECT_EQ(ToolOutput("setpriv --reuid=nobody --regid=nogroup --clear-groups " + python),
                  "refused\nrefused\nrefused\n");
    }
}

TEST_F(SMTPServiceProcessTest, ASecondInstanceIsRefused) {
    int rc = -1;
    const std::string out =
        ToolOutput(std::string(CORVANE_SMTPD) + " --installdir=" + inst_->Path() + " 2>&1", &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("already running"), std::string::npos) << out;
    EXPECT_TRUE(CanConnect(port_));
}

// A trusted client's message to a remote domain goes through the outgoing
// queue to the relay server, postfix, which stores the body as swaks sent
// it; nothing stays queued.
TEST_F(SMTPServiceProcessTest, RelayedMailReachesPostfix) {
    if (postfix_->Error() == "postfix or root missing") GTEST_SKIP() << postfix_->Error();
    ASSERT_TRUE(postfix_->Ready()) << postfix_->Error();
    postfix_->ClearDelivered();
    // Only for this test: postfix is the relay server, and clients from
    // 127.0.0.2 may relay.
    ReconfigureWith({"c_mail_smtp_general_relaymailserver",
                     "127.0.0.1:" + std::to_string(postfix_->Port()),
                     "c_mail_security_relay_iplist", "127.0.0.2"});
    struct Restore {
        ~Restore() {
            ReconfigureWith(
                {"c_mail_smtp_general_relaymailserver", "", "c_mail_security_relay_iplist", ""});
        }
    } restore;
    int rc = -1;
    const std::string out = ToolOutput(
        "swaks --server 127.0.0.1 --port " + std::to_string(port_) +
            " --local-interface 127.0.0.2 --from john@proc.test --to ann@pf.test --helo c.test"
            " --header 'Subject: relayed' --body 'line one\n.\n..x\nlast' 2>&1",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(Eventually([] { return !postfix_->Delivered().empty(); }, 60000))
        << postfix_->Log();
    const std::string mail = ReadRaw(postfix_->Delivered().front());
    EXPECT_NE(mail.find("\nSubject: relayed\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Delivered-To: ann@pf.test\n"), std::string::npos) << mail;
    // The body as swaks wrote it, unstuffed; swaks ends it with an empty
    // line of its own.
    const std::string body = mail.substr(mail.find("\n\n") + 2);
    EXPECT_EQ(body.substr(0, 20), "line one\n.\n..x\nlast\n") << mail;
    EXPECT_EQ(body.find_first_not_of('\n', 20), std::string::npos) << mail;
    EXPECT_TRUE(Eventually([&] { return FilesIn(inst_->File("mail/_outgoing/")).empty(); }, 20000));
    postfix_->ClearDelivered();
}

// On-demand relay: mail for held.test waits in its queue account; fetchmail
// in ODMR mode logs in with CRAM-MD5 as that account, asks with ATRN, and
// the service turns the connection round and delivers every held message,
// which fetchmail passes on to the sink with its body unchanged. A wrong
// password collects nothing, and a second collection finds no mail.
TEST_F(SMTPServiceProcessTest, FetchmailCollectsAHeldDomainWithATRN) {
    struct Held {
        std::string to, subject, swaksBody, body;
    };
    const Held held[] = {
        {"bob@held.test", "held one", "line one\n.\n..x\n.y\nlast",
         "line one\r\n.\r\n..x\r\n.y\r\nlast\r\n"},
        {"carol@held.test", "held two", "second\n\n  spaced  \n", "second\r\n\r\n  spaced  \r\n"},
    };
    const auto queued = [] { return FilesIn(inst_->File("mail/held.test/queue"), ".tmp"); };
    const auto collected = [] { return FilesIn(sinkDir_->Path() + "/mail", ".eml"); };
    for (const Held& h : held) {
        int rc = -1;
        const std::string out =
            ToolOutput("swaks --server 127.0.0.1 --port " + std::to_string(port_) +
                           " --from ann@example.org --to " + h.to +
                           " --helo c.test --header 'Subject: " + h.subject + "' --body '" +
                           h.swaksBody + "' 2>&1",
                       &rc);
        ASSERT_EQ(rc, 0) << out;
    }
    ASSERT_TRUE(Eventually([&] { return queued().size() == 2; }, 20000));

    testing::TempDir home;
    // One fetchmail run with Password; its exit status goes to Rc.
    const auto fetch = [&](const std::string& password, int* rc) {
        const std::string rcFile = home.Path() + "/fetchmailrc";
        WriteRaw(rcFile, "poll 127.0.0.1 protocol ODMR service " + std::to_string(port_) +
                             " auth cram-md5\n  user \"queue\" password \"" + password +
                             "\"\n  fetchdomains held.test\n");
        fs::permissions(rcFile, fs::perms::owner_read | fs::perms::owner_write);
        // The lock file of its own: run as root, fetchmail would otherwise
        // share one with every other fetchmail of the machine.
        return ToolOutput("HOME=" + home.Path() + " FETCHMAILHOME=" + home.Path() +
                              " timeout 60 fetchmail --nodetach --nosyslog -v --pidfile " +
                              home.Path() + "/fetchmail.pid -f " + rcFile +
                              " --smtphost 127.0.0.1/" + std::to_string(sinkPort_) + " 2>&1",
                          rc);
    };

    int rc = -1;
    std::string out = fetch("wrong-Pass1", &rc);
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(out.find("< 501 5.7.0 Authentication failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("ATRN held.test"), std::string::npos) << out;
    EXPECT_EQ(queued().size(), 2u);

    out = fetch(kQueuePassword, &rc);
    EXPECT_EQ(rc, 0) << out;
    ASSERT_TRUE(Eventually([&] { return collected().size() == 2; }, 30000)) << out;
    std::vector<std::string> mails;
    for (const std::string& f : collected()) mails.push_back(ReadRaw(f));
    for (const Held& h : held) {
        SCOPED_TRACE(h.subject);
        const auto it = std::find_if(mails.begin(), mails.end(), [&](const std::string& m) {
            return m.find("\r\nSubject: " + h.subject + "\r\n") != std::string::npos;
        });
        ASSERT_NE(it, mails.end()) << out;
        const std::string& mail = *it;
        EXPECT_EQ(mail.substr(0, mail.find('\n', mail.find('\n') + 1) + 1),
                  "ann@example.org\n" + h.to + "\n")
            << mail;
        const std::size_t start = mail.find("\r\n\r\n");
        ASSERT_NE(start, std::string::npos) << mail;
        EXPECT_EQ(mail.substr(start + 4, h.body.size()), h.body) << mail;
    }
    // The delivered messages leave the queue account.
    EXPECT_TRUE(Eventually([&] { return queued().empty(); }, 20000));

    out = fetch(kQueuePassword, &rc);
    EXPECT_NE(out.find("453 4.0.0 You have no mail"), std::string::npos) << out;
    EXPECT_EQ(collected().size(), 2u);
}

// The bytes that leave are the bytes that came in: a message that python3's
// smtplib relays through the service (dot lines and a last line end
// included) reaches the aiosmtpd sink with the service's Received field
// before it and nothing else changed or added.
TEST_F(SMTPServiceProcessTest, RelayedMessageKeepsItsBytes) {
    ReconfigureWith({"c_mail_smtp_general_relaymailserver",
                     "127.0.0.1:" + std::to_string(sinkPort_), "c_mail_security_relay_iplist",
                     "127.0.0.2"});
    struct Restore {
        ~Restore() {
            ReconfigureWith(
                {"c_mail_smtp_general_relaymailserver", "", "c_mail_security_relay_iplist", ""});
        }
    } restore;
    const auto collected = [] { return FilesIn(sinkDir_->Path() + "/mail", ".eml"); };
    const std::size_t before = collected().size();
    const std::string message =
        "Subject: relayed bytes\r\nX-Test: 1\r\n\r\nline one\r\n.\r\n..x\r\n.y\r\n\r\nend\r\n";
    testing::TempDir dir;
    const std::string file = testing::WriteTestFile(dir, "message.eml", message);
    int rc = -1;
    const std::string out =
        ToolOutput(std::string(testing::kPython) +
                       " -c \"import smtplib, sys; s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), "
                       "local_hostname='c.test', source_address=('127.0.0.2', 0), timeout=30); "
                       "print(s.sendmail('john@proc.test', ['ann@remote.test'], open(sys.argv[2], "
                       "'rb').read())); s.quit()\" " +
                       std::to_string(port_) + " " + file + " 2>&1",
                   &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(Eventually([&] { return collected().size() == before + 1; }, 60000)) << out;
    const std::string mail = ReadRaw(collected().back());
    ASSERT_EQ(mail.rfind("john@proc.test\nann@remote.test\n", 0), 0u) << mail;
    const std::string sent = mail.substr(mail.find('\n', mail.find('\n') + 1) + 1);
    ASSERT_EQ(sent.rfind("Received: ", 0), 0u) << sent;
    const std::size_t subject = sent.find("\r\nSubject: relayed bytes\r\n");
    ASSERT_NE(subject, std::string::npos) << sent;
    EXPECT_EQ(sent.substr(subject + 2), message);
    EXPECT_TRUE(Eventually([&] { return FilesIn(inst_->File("mail/_outgoing/")).empty(); }, 20000));
}

// The service's first housekeeping pass runs the system monitor: with a
// free-memory limit no machine reaches, the report reaches the account
// named as its recipient, as python3's email parser reads it.
TEST_F(SMTPServiceProcessTest, TheStartsHousekeepingPassMailsTheSystemReport) {
    const testing::MailAdmRun created = inst_->Run({"create", "account", "monitor@proc.test"});
    ASSERT_EQ(created.exitCode, 0) << created.output << created.errors;
    RestartWith({"c_system_tools_monitor_enable", "1", "c_system_tools_monitor_freemem",
                 "2000000000", "c_system_tools_monitor_reportaddress",
                 "cpu=john@proc.test;memory=monitor@proc.test"});
    const bool mailed = WaitForMail("monitor", 1);
    ReconfigureWith({"c_system_tools_monitor_enable", "0"});
    ASSERT_TRUE(mailed);
    ASSERT_EQ(Mailbox("monitor").size(), 1u) << "one report per day";
    int rc = -1;
    const std::string out = testing::RunPython(R"(
import sys, email, email.policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print(msg['Subject'])
print(msg.get_content().replace('\r', ''))
)",
                                               {Mailbox("monitor")[0]}, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out.rfind("Warning: system report\nWarning: system report\n\n", 0), 0u) << out;
    EXPECT_NE(out.find("System Monitor has detected low physical available memory on "
                       "mail.proc.test"),
              std::string::npos)
        << out;
}

// mailadm makes no anti-spam tables. With anti-spam on, the service makes
// them in the installation's SQLite file at its start, and greylisting
// then refuses a new sender once and takes the retry (without the tables
// it refused every attempt for ever).
TEST_F(SMTPServiceProcessTest, TheStartMakesTheAntiSpamTablesAndGreylistingWorks) {
    const std::size_t jane = Mailbox("jane").size();
    const std::string database = inst_->File("spam/antispam.db");
    fs::create_directories(inst_->File("spam"));
    // A retry is let through at once (no minimum wait): the first attempt
    // of the pair is still refused, and without the tables every one is.
    WriteRaw(inst_->File("spam/spam.dat"), "SpamGLActive=1\r\nSpamGLAllow=0\r\n");
    RestartWith({"c_as_general_enable", "1"});
    const std::string tables = "sqlite3 " + testing::ShellQuote(database) +
                               " 'SELECT name FROM sqlite_master WHERE type = \"table\" ORDER "
                               "BY name;' 2>&1";
    const bool made = Eventually([&] { return ToolOutput(tables) == "IPs\nSenders\n"; }, 20000);
    const std::string script = R"(
import smtplib, sys, time
def attempt():
    with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20) as s:
        s.ehlo('client.remote.test')
        s.mail('grey@remote.test')
        code, text = s.rcpt('jane@proc.test')
        if code == 250:
            s.data(b'Subject: grey\r\n\r\nbody\r\n')
        return code, text.decode()
print(*attempt())
deadline = time.time() + 20
while time.time() < deadline:
    time.sleep(0.05)
    code, text = attempt()
    if code == 250:
        print('retry accepted')
        break
else:
    print('retry refused', code, text)
)";
    int rc = -1;
    const std::string out = testing::RunPython(script, {std::to_string(port_)}, &rc);
    std::remove(inst_->File("spam/spam.dat").c_str());
    ReconfigureWith({"c_as_general_enable", "0"});
    EXPECT_TRUE(made) << ToolOutput(tables);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "451 4.7.1 Please try again later\nretry accepted\n");
    EXPECT_TRUE(WaitForMail("jane", jane + 1));
}

// kill -9 leaves the claims of the queue folders and the pid file behind;
// the next start gives every claimed file back, removes records without a
// message, and every message accepted before the kill is in its mailbox.
TEST_F(SMTPServiceProcessTest, AfterKillNineARestartRepairsTheQueuesAndLosesNothing) {
    const std::size_t before = Mailbox("jane").size();
    int rc = -1;
    const std::string out =
        ToolOutput("swaks --server 127.0.0.1 --port " + std::to_string(port_) +
                       " --from ann@example.org --to jane@proc.test --helo c.test --body kept 2>&1",
                   &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(StopService(SIGKILL));
    ASSERT_TRUE(fs::exists(inst_->File("var/smtp.pid")));

    const std::string outgoing = inst_->File("mail/_outgoing/");
    const std::string retry = outgoing + "retry/";
    const std::string incoming = inst_->File("mail/_incoming/");
    for (const std::string& folder : {outgoing, retry, incoming}) fs::create_directories(folder);
    WriteRaw(outgoing + "a.tm$", "claimed outgoing");
    WriteRaw(retry + "b-1700000000_1.tm$", "claimed retry");
    WriteRaw(incoming + "c.tm$", "claimed incoming");
    WriteRaw(incoming + "c.dat", "record");
    WriteRaw(incoming + "d.dat", "record without message");

    StartService();
    // The repair runs in the start-up worker: wait for its last change.
    EXPECT_TRUE(Eventually(
        [&] {
            return !fs::exists(incoming + "d.dat") && !fs::exists(retry + "b-1700000000_1.tm$");
        },
        20000));
    EXPECT_TRUE(fs::exists(retry + "b-1700000000_1.tmp"));
    EXPECT_FALSE(fs::exists(retry + "b-1700000000_1.tm$"));
    EXPECT_TRUE(fs::exists(outgoing + "a.tmp"));
    EXPECT_FALSE(fs::exists(outgoing + "a.tm$"));
    EXPECT_TRUE(fs::exists(incoming + "c.tmp") || !fs::exists(incoming + "c.tm$"));
    EXPECT_EQ(Mailbox("jane").size(), before + 1);
    for (const std::string& folder : {outgoing, incoming})
        for (const std::string& f : FilesIn(folder)) fs::remove(f);
    // An orderly stop removes the pid file.
    ASSERT_TRUE(StopService(SIGTERM));
    EXPECT_FALSE(fs::exists(inst_->File("var/smtp.pid")));
    StartService();
}

// How often each "kill-..." subject lies in the files of Folder whose
// extension is one of Exts; with NeedRecord only in those beside a ".dat"
// (an incoming queue item).
std::map<std::string, int> Subjects(const std::string& folder, const std::vector<std::string>& exts,
                                    bool needRecord = false) {
    std::map<std::string, int> found;
    for (const std::string& file : FilesIn(folder)) {
        const std::string e = fs::path(file).extension().string();
        if (std::find(exts.begin(), exts.end(), e) == exts.end()) continue;
        if (needRecord && !fs::exists(file.substr(0, file.size() - 4) + ".dat")) continue;
        const std::string text = ReadRaw(file);
        const std::size_t at = text.find("\nSubject: kill-");
        if (at == std::string::npos) continue;
        const std::size_t end = text.find_first_of("\r\n", at + 1);
        ++found[text.substr(at + 10, end - at - 10)];
    }
    return found;
}

// One round of a kill test: a client sends 100 messages "kill-<Tag>-<i>"
// to To (from Source when not empty) while the service delivers them; the
// service is killed once Delivered() holds Want of them, and started again
// after the counts at the kill are taken; Queues must then empty. What
// the queues promise: every message whose 250 the client read is
// delivered; one that was delivered while nothing of it was queued any
// more is not delivered again; one still queued (in flight) is delivered
// once more; nothing is left in the queue folders.
void KillRound(int port, const std::string& script, const std::string& tag, const std::string& to,
               const std::string& source, std::size_t want,
               const std::function<std::map<std::string, int>()>& delivered,
               const std::function<std::map<std::string, int>()>& queued,
               const std::vector<std::string>& queues, const std::function<bool()>& stop,
               const std::function<void()>& start, const std::function<void()>& settle,
               bool exactlyOnce = false) {
    testing::PeerProcess client({testing::kPython, script, std::to_string(port), tag, to, source});
    const auto ours = [&] {
        std::size_t n = 0;
        for (const auto& [subject, count] : delivered()) n += subject.rfind(tag + "-", 5) == 5;
        return n;
    };
    Eventually([&] { return ours() >= want; }, 60000);
    ASSERT_TRUE(stop());
    std::set<std::string> accepted;
    std::string others;  // what the client said besides its acceptances
    for (std::string line; client.ReadLine(line, 20000) && line != "done";) {
        if (line.rfind("accepted ", 0) == 0)
            accepted.insert(line.substr(9));
        else
            others += line + "\n";
    }
    client.Wait(20000);
    settle();
    const std::map<std::string, int> atKill = delivered();
    const std::map<std::string, int> inFlight = queued();

    start();
    const auto empty = [&] {
        for (const std::string& q : queues)
            if (!FilesIn(q).empty()) return false;
        return true;
    };
    if (!Eventually(empty, 60000)) {
        for (const std::string& q : queues)
            for (const std::string& f : FilesIn(q)) ADD_FAILURE() << "left in a queue: " << f;
        return;
    }
    const std::map<std::string, int> after = delivered();
    EXPECT_GT(accepted.size(), 0u) << others;
    for (int i = 0; i < 100; ++i) {
        const std::string s = "kill-" + tag + "-" + std::to_string(i);
        const auto count = [&](const std::map<std::string, int>& m) {
            const auto it = m.find(s);
            return it == m.end() ? 0 : it->second;
        };
        const int killed = count(atKill), now = count(after);
        if (accepted.count(s)) {
            EXPECT_GE(now, 1) << s << " accepted, then lost";
        }
        if (inFlight.count(s) && exactlyOnce) {
            // A mailbox holds a message once, whether its delivery had
            // finished before the kill or is done after the restart.
            EXPECT_EQ(now, 1) << s << " was queued: delivered once in all";
        } else if (inFlight.count(s)) {
            EXPECT_EQ(now, killed + 1) << s << " was queued: delivered once more";
        } else {
            EXPECT_EQ(now, killed) << s << " delivered again after it was done";
        }
    }
}

// The sender of the kill tests: port, tag, recipient, source address.
constexpr const char* kKillSender = R"(
import smtplib, sys
port, tag, to, source = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
try:
    with smtplib.SMTP('127.0.0.1', port, timeout=60,
                      source_address=(source, 0) if source else None) as s:
        s.ehlo('client.test')
        for i in range(100):
            s.sendmail('ann@example.org', [to],
                       'Subject: kill-%s-%d\r\n\r\n%s\r\n' % (tag, i, 'body line\r\n' * 40))
            print('accepted kill-%s-%d' % (tag, i), flush=True)
except Exception as e:
    print('ended', type(e).__name__, e, flush=True)
print('done', flush=True)
)";

// The service is killed while a client sends 100 messages through the
// incoming queue and the queue threads put them into the mailbox.
TEST_F(SMTPServiceProcessTest, KilledWhileTheIncomingQueueDeliversLosesNoneAndRepeatsNoneDone) {
    // The reload starts the queue threads; every round's restart then
    // starts them from the saved settings.
    ReconfigureWith({"c_mail_smtp_delivery_useincomingqueue", "1",
                     "c_mail_smtp_delivery_incomingqueuesize", "2"});
    struct Restore {
        ~Restore() { RestartWith({"c_mail_smtp_delivery_useincomingqueue", "0"}); }
    } restore;
    const std::string mailbox = inst_->File("mail/proc.test/john/");
    const std::string incoming = inst_->File("mail/_incoming/");
    for (const std::string& f : FilesIn(incoming)) fs::remove(f);
    const std::string sender = testing::WriteTestFile(*sinkDir_, "sender.py", kKillSender);
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        KillRound(
            port_, sender, "q" + std::to_string(round), "john@proc.test", "", 20 + 30 * round,
            [&] { return Subjects(mailbox, {".imap"}); },
            [&] {
                return Subjects(incoming, {".tmp", ".tm$"}, true);
            },
            {incoming, inst_->File("mail/_outgoing/")}, [] { return StopService(SIGKILL); },
            [] { StartService(); }, [] {}, true);
    }
    for (const std::string& f : FilesIn(mailbox)) fs::remove(f);
}

// The service is killed while it relays 100 messages through a smart host
// (the sink): no message is lost, none whose 250 it had read (and so
// removed from its queue) is sent again, and no unfinished ".tmw" stays.
TEST_F(SMTPServiceProcessTest, KilledWhileItRelaysLosesNoneAndSendsNoneTwiceThatWasDone) {
    ReconfigureWith({"c_mail_smtp_general_relaymailserver",
                     "127.0.0.1:" + std::to_string(sinkPort_), "c_mail_security_relay_iplist",
                     "127.0.0.2"});
    struct Restore {
        ~Restore() {
            ReconfigureWith(
                {"c_mail_smtp_general_relaymailserver", "", "c_mail_security_relay_iplist", ""});
        }
    } restore;
    const std::string outgoing = inst_->File("mail/_outgoing/");
    for (const std::string& f : FilesIn(outgoing)) fs::remove(f);
    const std::string sender = testing::WriteTestFile(*sinkDir_, "sender.py", kKillSender);
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        KillRound(
            port_, sender, "r" + std::to_string(round), "ann@relay.test", "127.0.0.2",
            20 + 30 * round, [&] { return Subjects(sinkDir_->Path(), {".eml"}); },
            [&] {
                return Subjects(outgoing, {".tmp", ".tm$"});
            },
            {outgoing, inst_->File("mail/_incoming/")}, [] { return StopService(SIGKILL); },
            [] { StartService(); }, [] { WaitForSinkSessionsToEnd(); });
    }
}

}  // namespace
}  // namespace corvane
