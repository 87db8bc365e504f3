// The POP3 service as a process: corvane-imapd started as a daemon on an
// installation that mailadm made, listening on loopback ports, and judged
// by independent clients: python3's poplib and raw sockets, curl with every
// SASL mechanism, fetchmail, getmail6 and openssl s_client. The maildrops
// are written as local delivery writes them: dot-stuffed "*.tmp" files for
// an account of the POP3 layout, plain "inbox/*.imap" files otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "core/SessionRegistry.h"
#include "mail/delivery/StoredMessage.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/codec/Base64.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ReadRaw;
using testing::ToolOutput;
using testing::WriteRaw;

// A message with the lines that dot-stuffing must carry: a line that
// begins with ".", one with "..", and a lone ".".
const std::string kDottedMessage =
    "From: ann@example.org\r\nTo: x@pop.test\r\nSubject: dotted\r\n\r\n"
    ".leading dot\r\n..two dots\r\nmiddle\r\n.\r\nlast line";

// The python3 helpers every client script starts with: Connect gives a
// poplib client on the plain (or implicit-TLS) port; Raw a line-level
// client for byte-exact replies.
const char* kPrelude = R"PY(
import poplib, socket, ssl, sys, hashlib, base64, time
PORT, SSLPORT, CA = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def context():
    c = ssl.create_default_context(cafile=CA)
    c.check_hostname = False
    return c
def connect(tls=False):
    if tls:
        return poplib.POP3_SSL('127.0.0.1', SSLPORT, timeout=30, context=context())
    return poplib.POP3('127.0.0.1', PORT, timeout=30)
class Raw:
    def __init__(self):
        self.s = socket.create_connection(('127.0.0.1', PORT), timeout=30)
        self.f = self.s.makefile('rb')
        self.greeting = self.line()
    def line(self):
        return self.f.readline().decode('latin-1').rstrip('\r\n')
    def close(self):
        self.f.close()
        self.s.close()
    def send(self, text):
        self.s.sendall(text.encode('latin-1') + b'\r\n')
    def cmd(self, text):
        self.send(text)
        return self.line()
    def multi(self, text):
        first = self.cmd(text)
        lines = [first]
        if first.startswith('+OK'):
            while True:
                l = self.line()
                lines.append(l)
                if l == '.':
                    break
        return lines
    def apop(self, user, password):
        stamp = self.greeting[self.greeting.index('<'):self.greeting.index('>') + 1]
        digest = hashlib.md5((stamp + password).encode()).hexdigest()
        return self.cmd('APOP %s %s' % (user, digest))
)PY";

class POP3ServiceProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.pop.test");
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMAPD, "var/pop3.pid");
        pki_ = new testing::TestPKI();
        listener_ = new testing::UdpReceiver();
        port_ = testing::FreeLoopbackPort();
        do sslPort_ = testing::FreeLoopbackPort();
        while (sslPort_ == port_);
        std::vector<std::vector<std::string>> runs = {
            {"create", "domain", "pop.test"},
            // The POP3 layout (stuffed *.tmp files) and the IMAP layout.
            {"create", "account", "pop@pop.test", "u_password", kPassword, "u_accounttype", "0"},
            {"create", "account", "imap@pop.test", "u_password", kPassword, "u_accounttype", "1"},
            {"create", "account", "lock@pop.test", "u_password", kPassword, "u_accounttype", "0"},
            {"create", "account", "drop@pop.test", "u_password", kPassword, "u_accounttype", "1"},
            {"create", "account", "fetch@pop.test", "u_password", kPassword, "u_accounttype", "0"},
            {"create", "account", "curl@pop.test", "u_password", kPassword, "u_accounttype", "1"},
            {"create", "account", "newpass@pop.test", "u_password", kPassword},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_pop3_port", std::to_string(port_), "c_system_services_pop3_sslport",
             std::to_string(sslPort_),
             // Log-in names are full addresses; one session per account.
             "c_accounts_policies_login_loginsettings", "1", "c_system_pop3_locking", "1",
             "c_system_log_services_pop3", "1", "c_system_adv_ext_changepassserver", "1",
             // Deletions are announced to the test's listener.
             "c_system_adv_notification_active", "1", "c_system_adv_notification_host",
             "127.0.0.1:" + std::to_string(listener_->Port())},
        };
        for (int i = 0; i < kConcurrentAccounts; ++i)
            runs.push_back({"create", "account", "c" + std::to_string(i) + "@pop.test",
                            "u_password", kPassword, "u_accounttype", "0"});
        for (const std::vector<std::string>& words : runs) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "mail.pop.test", "IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        WriteRaw(inst_->File("config/policy.dat"), "AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\n");
        StartService();
    }
    static void TearDownTestSuite() {
        StopService();
        delete daemon_;
        delete pki_;
        delete inst_;
        delete listener_;
    }

    static void StartService() {
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually(
            [] {
                return daemon_->Pid() > 1 && testing::LoopbackPortOpen(port_) &&
                       testing::LoopbackPortOpen(sslPort_);
            },
            30000))
            << out;
    }
    static bool StopService() { return daemon_->Stop(); }

    // The mailbox folder of Account and its maildrop folder.
    static std::string MailboxFolder(const std::string& account) {
        return inst_->File("mail/pop.test/" + account + "/");
    }
    static bool IMAPLayout(const std::string& account) {
        return account == "imap" || account == "drop" || account == "curl";
    }
    static std::string Maildrop(const std::string& account) {
        return MailboxFolder(account) + (IMAPLayout(account) ? "inbox/" : "");
    }
    // Stores Plain (without its last line end) as message Name of Account,
    // as delivery stores it (an IMAP file with the last line end, a stored
    // file without it), and returns the file's path.
    static std::string Put(const std::string& account, const std::string& name,
                           const std::string& plain) {
        fs::create_directories(Maildrop(account));
        const std::string file =
            Maildrop(account) + name + (IMAPLayout(account) ? ".imap" : ".tmp");
        WriteRaw(file, IMAPLayout(account) ? plain + "\r\n" : StuffMessageText(plain));
        return file;
    }
    static std::vector<std::string> Files(const std::string& account) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Maildrop(account), ec))
            if (e.is_regular_file() &&
                (e.path().extension() == ".tmp" || e.path().extension() == ".imap"))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The POP3 logs of the installation so far.
    static std::string POP3Log() {
        std::string log;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_->File("logs"), ec))
            if (e.path().filename().string().starts_with("p")) log += ReadRaw(e.path());
        return log;
    }
    static void Clear(const std::string& account) {
        std::error_code ec;
        fs::remove_all(MailboxFolder(account), ec);
    }

    // Runs Body after the helpers with the ports and the CA as arguments.
    static std::string Python(const std::string& body, const std::vector<std::string>& more = {},
                              int* rc = nullptr) {
        std::vector<std::string> args{std::to_string(port_), std::to_string(sslPort_),
                                      pki_->CAFile()};
        args.insert(args.end(), more.begin(), more.end());
        return testing::RunPython(std::string(kPrelude) + body, args, rc);
    }

    // The pipe calls of this process, wired to the installation.
    struct PipeWiring : testing::ServicePipeWiring {
        PipeWiring() : ServicePipeWiring(*inst_) {}
    };

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static testing::UdpReceiver* listener_;
    static int port_, sslPort_;
    static constexpr const char* kPassword = "Pop-Pass1";
    static constexpr int kConcurrentAccounts = 10;
};

testing::MailAdmInstallation* POP3ServiceProcessTest::inst_ = nullptr;
testing::ServiceDaemon* POP3ServiceProcessTest::daemon_ = nullptr;
testing::TestPKI* POP3ServiceProcessTest::pki_ = nullptr;
testing::UdpReceiver* POP3ServiceProcessTest::listener_ = nullptr;
int POP3ServiceProcessTest::port_ = 0;
int POP3ServiceProcessTest::sslPort_ = 0;

// Every reply of the session, byte for byte, from the greeting through the
// authorization and transaction states to QUIT.
TEST_F(POP3ServiceProcessTest, RepliesByteForByte) {
    Clear("pop");
    Put("pop", "A0001", "Subject: a\r\n\r\nfirst");
    Put("pop", "A0002", "Subject: b\r\n\r\nsecond message");
    // A stored file and the line end it leaves out.
    const std::int32_t size1 =
        static_cast<std::int32_t>(fs::file_size(Maildrop("pop") + "A0001.tmp")) + 2;
    const std::int32_t size2 =
        static_cast<std::int32_t>(fs::file_size(Maildrop("pop") + "A0002.tmp")) + 2;
    const std::string out = Python(R"PY(
r = Raw()
print(r.greeting)
for c in ['STAT', 'USER pop@pop.test', 'PASS x', 'APOP', 'APOP pop@pop.test', 'AUTH XYZ',
          'AUTH PLAIN', 'AUTH LOGIN', 'AUTH CRAM-MD5 aW5pdGlhbA==', 'STLS']:
    print(c, '|', r.cmd(c))
)PY");
    const std::vector<std::string> lines = testing::OutputLines(out);
    ASSERT_FALSE(lines.empty()) << out;
    // "+OK <host> <banner> POP3 <RFC 822 date> <random.time@host>"
    EXPECT_TRUE(lines[0].starts_with("+OK mail.pop.test ")) << lines[0];
    EXPECT_NE(lines[0].find(" POP3 "), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("@mail.pop.test>")) << lines[0];
    const std::string total = std::to_string(size1 + size2);
    const std::string expected[] = {
        "STAT | -ERR Incorrect command sequence",
        "USER pop@pop.test | -ERR Plain text log-in needs STLS",
        "PASS x | -ERR Incorrect command sequence",
        "APOP | -ERR Parameters required",
        "APOP pop@pop.test | -ERR Parameters required",
        "AUTH XYZ | -ERR Not supported mechanism",
        "AUTH PLAIN | -ERR Plain text log-in needs STLS",
        "AUTH LOGIN | -ERR Plain text log-in needs STLS",
        "AUTH CRAM-MD5 aW5pdGlhbA== | -ERR Not supported mechanism",
        "STLS | +OK Ready to start TLS",
    };
    ASSERT_EQ(lines.size(), std::size(expected) + 1) << out;
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(lines[i + 1], expected[i]);

    const std::string out2 = Python(R"PY(
r = Raw()
for c in ['STAT', 'FOO bar', 'RETR 1', 'NOOP', 'LAST']:
    print(c, '|', r.cmd(c))
print('CAPA |', ' / '.join(r.multi('CAPA')))
print('AUTH |', ' / '.join(r.multi('AUTH')))
print('APOP wrong |', r.cmd('APOP pop@pop.test 0123456789abcdef0123456789abcdef'))
print('APOP |', r.apop('pop@pop.test', 'Pop-Pass1'))
for c in ['USER x', 'APOP x y', 'LIST 0', 'LIST abc', 'LIST 3', 'LIST 2', 'UIDL 1', 'RETR', 'DELE',
          'TOP 1', 'TOP 9 0', 'DELE 9', 'DELE 2', 'DELE 2', 'LAST', 'STAT', 'LIST 2', 'NOOP',
          'RSET', 'LAST', 'STAT', 'STLS', 'NEWPASS']:
    print(c, '|', r.cmd(c))
print('LIST |', ' / '.join(r.multi('LIST   ')))
print('UIDL |', ' / '.join(r.multi('UIDL')))
print('TOP |', ' / '.join(r.multi('TOP 2 0')))
print('QUIT |', r.cmd('QUIT'))
print('after |', repr(r.f.read()))
)PY");
    const std::string expected2[] = {
        "STAT | -ERR Incorrect command sequence",
        "FOO bar | -ERR Command unrecognized: \"FOO bar\"",
        "RETR 1 | -ERR Incorrect command sequence",
        "NOOP | -ERR Incorrect command sequence",
        "LAST | -ERR Incorrect command sequence",
        "CAPA | +OK Capability list follows / TOP / APOP / EXPIRE NEVER / UIDL / SASL CRAM-MD5 "
        "DIGEST-MD5 NTLM / STLS / .",
        "AUTH | +OK List of supported mechanisms follows / CRAM-MD5 / DIGEST-MD5 / NTLM / .",
        "APOP wrong | -ERR Unknown user or incorrect password",
        "APOP | +OK 2 messages (" + total + ") octets",
        "USER x | -ERR Incorrect command sequence",
        "APOP x y | -ERR Incorrect command sequence",
        "LIST 0 | -ERR No such message",
        "LIST abc | -ERR No such message",
        "LIST 3 | -ERR No such message",
        "LIST 2 | +OK 2 " + std::to_string(size2),
        "UIDL 1 | +OK 1 A0001@mail.pop.test",
        "RETR | -ERR Parameters required",
        "DELE | -ERR Parameters required",
        "TOP 1 | -ERR Parameters required",
        "TOP 9 0 | -ERR No such message",
        "DELE 9 | -ERR No such message",
        "DELE 2 | +OK Message deleted",
        "DELE 2 | -ERR No such message",
        "LAST | +OK 2",
        "STAT | +OK 1 " + std::to_string(size1),
        "LIST 2 | -ERR No such message",
        "NOOP | +OK",
        "RSET | +OK",
        "LAST | +OK 0",
        "STAT | +OK 2 " + total,
        "STLS | -ERR Incorrect command sequence",
        "NEWPASS | -ERR Password could not be changed",
        "LIST | +OK 2 messages (" + total + ") octets / 1 " + std::to_string(size1) + " / 2 " +
            std::to_string(size2) + " / .",
        "UIDL | +OK 2 messages (" + total +
            ") octets / 1 A0001@mail.pop.test / 2 A0002@mail.pop.test / .",
        "TOP | +OK / Subject: b /  / .",
        "QUIT | +OK mail.pop.test closing connection",
        "after | b''",
    };
    const std::vector<std::string> lines2 = testing::OutputLines(out2);
    ASSERT_EQ(lines2.size(), std::size(expected2)) << out2;
    for (std::size_t i = 0; i < std::size(expected2); ++i) EXPECT_EQ(lines2[i], expected2[i]);
    EXPECT_EQ(Files("pop").size(), 2u) << "RSET took the mark back";
    // Each connection gets its own APOP time stamp.
    const std::string out3 = Python(R"PY(
a, b = Raw().greeting.split()[-1], Raw().greeting.split()[-1]
print(a != b)
)PY");
    EXPECT_EQ(out3, "True\n");
}

// Unknown commands are answered with the line until the limit (8 by
// default); the eighth closes the connection.
TEST_F(POP3ServiceProcessTest, TooManyBadCommandsCloseTheConnection) {
    const std::string out = Python(R"PY(
r = Raw()
for i in range(8):
    print(r.cmd('XYZ%d "q"' % i))
print(repr(r.f.read()))
)PY");
    std::string expected;
    for (int i = 0; i < 7; ++i)
        expected += "-ERR Command unrecognized: \"XYZ" + std::to_string(i) + " \"q\"\"\n";
    expected += "-ERR Too many bad commands from [127.0.0.1]\nb''\n";
    EXPECT_EQ(out, expected);
}

// A line longer than 65,535 bytes is discarded whole (answered once as an
// unknown command), and the commands after it are read as usual.
TEST_F(POP3ServiceProcessTest, ALongLineIsDiscardedAndTheSessionGoesOn) {
    const std::string out = Python(R"PY(
r = Raw()
r.s.sendall(b'NOOP ' + b'x' * 70000 + b'\r\nSTAT\r\n')
print(r.line())
print(r.line())
print(r.cmd('CAPA'))
)PY");
    EXPECT_EQ(out,
              "-ERR Command unrecognized: \"\"\n-ERR Incorrect command sequence\n"
              "+OK Capability list follows\n");
}

// poplib after stls() with USER/PASS, and APOP on the plain port: RETR
// gives the stored message back for both maildrop forms (a .tmp file as
// stored, an .imap file stuffed on the way), lines that begin with "."
// included; a reserved empty file is no message; DELE and QUIT delete on
// the server, and only then.
TEST_F(POP3ServiceProcessTest, PoplibReadsBothMaildropForms) {
    for (const std::string account : {"pop", "imap"}) {
        SCOPED_TRACE(account);
        Clear(account);
        const std::string first = Put(account, "B0001", kDottedMessage);
        const std::string second = Put(account, "B0002", "Subject: two\r\n\r\nbody");
        WriteRaw(Maildrop(account) + (IMAPLayout(account) ? "B0003.imap" : "B0003.tmp"), "");
        // A stored file leaves out its last line end, which RETR sends.
        const std::int64_t more = IMAPLayout(account) ? 0 : 2;
        const std::int64_t size1 = static_cast<std::int64_t>(fs::file_size(first)) + more;
        const std::int64_t size2 = static_cast<std::int64_t>(fs::file_size(second)) + more;
        const std::string out = Python(R"PY(
account = sys.argv[4]
p = connect()
print('plain', sorted(p.capa()))
p.stls(context())
print('tls', sorted(p.capa()))
p.user(account + '@pop.test')
print(p.pass_('Pop-Pass1').decode())
print(p.stat())
print(repr(b'\r\n'.join(p.retr(1)[1]).decode()))
print(repr(b'\r\n'.join(p.top(1, 1)[1]).decode()))
print(p.uidl()[1])
print(p.dele(2).decode())
print(p.quit().decode())
p = connect()
p.apop(account + '@pop.test', 'Pop-Pass1')
print(p.stat())
p.quit()
)PY",
                                       {account});
        const std::vector<std::string> lines = testing::OutputLines(out);
        ASSERT_EQ(lines.size(), 10u) << out;
        EXPECT_EQ(lines[0], "plain ['APOP', 'EXPIRE', 'SASL', 'STLS', 'TOP', 'UIDL']");
        EXPECT_EQ(lines[1], "tls ['APOP', 'EXPIRE', 'SASL', 'TOP', 'UIDL', 'USER']");
        EXPECT_EQ(lines[2], "+OK 2 messages (" + std::to_string(size1 + size2) + ") octets");
        EXPECT_EQ(lines[3], "(2, " + std::to_string(size1 + size2) + ")");
        // poplib takes the stuffing dots off again: the message as written.
        std::string shown;
        for (char c : kDottedMessage)
            shown += c == '\r'   ? std::string("\\r")
                     : c == '\n' ? std::string("\\n")
                                 : std::string(1, c);
        EXPECT_EQ(lines[4], "'" + shown + "'");
        EXPECT_EQ(lines[5],
                  "'From: ann@example.org\\r\\nTo: x@pop.test\\r\\nSubject: dotted\\r\\n\\r\\n"
                  ".leading dot'");
        EXPECT_EQ(lines[6], "[b'1 B0001@mail.pop.test', b'2 B0002@mail.pop.test']");
        EXPECT_EQ(lines[7], "+OK Message deleted");
        EXPECT_EQ(lines[8].substr(0, 3), "+OK");
        // Only the marked message went.
        EXPECT_TRUE(fs::exists(first));
        EXPECT_FALSE(fs::exists(second));
        EXPECT_EQ(lines[9], "(1, " + std::to_string(size1) + ")");
        if (IMAPLayout(account)) {
            EXPECT_TRUE(fs::exists(Maildrop(account) + "flagsext.dat"))
                << "IMAP sessions are told about the deletion";
        }
    }
}

// RETR sends exactly the bytes LIST counts (lines that begin with "." aside:
// those are checked with poplib above), for both maildrop forms and
// for files written before IMAP files kept their last line end: a stored
// (*.tmp) file is the message less its last CR LF (a file that still holds
// CR LF "." CR LF is sent as it is); an IMAP file holds the whole message
// as APPEND or delivery wrote it (one without its last line end gets it).
TEST_F(POP3ServiceProcessTest, RetrSendsExactlyTheBytesListCounts) {
    struct Case {
        const char* name;
        const char* account;
        std::string file;  // the maildrop file's bytes
        std::string sent;  // what RETR sends after its first line
    };
    const Case cases[] = {
        {"stored message", "pop", "Subject: t\r\n\r\nend", "Subject: t\r\n\r\nend\r\n.\r\n"},
        {"stored message ending with an empty line", "pop", "Subject: t\r\n\r\nbody\r\n",
         "Subject: t\r\n\r\nbody\r\n\r\n.\r\n"},
        {"stored file holding its terminator", "pop", "Subject: t\r\n\r\nend\r\n.\r\n",
         "Subject: t\r\n\r\nend\r\n.\r\n"},
        {"IMAP file as APPEND and delivery write it", "imap", "Subject: t\r\n\r\nend\r\n",
         "Subject: t\r\n\r\nend\r\n.\r\n"},
        {"IMAP file ending with an empty line", "imap", "Subject: t\r\n\r\nbody\r\n\r\n",
         "Subject: t\r\n\r\nbody\r\n\r\n.\r\n"},
        {"older IMAP file without its last line end", "imap", "Subject: t\r\n\r\nend",
         "Subject: t\r\n\r\nend\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear(c.account);
        fs::create_directories(Maildrop(c.account));
        WriteRaw(Maildrop(c.account) + "E0001" + (IMAPLayout(c.account) ? ".imap" : ".tmp"),
                 c.file);
        const std::string out = Python(R"PY(
r = Raw()
r.apop(sys.argv[4] + '@pop.test', 'Pop-Pass1')
print(r.cmd('LIST 1'))
r.send('RETR 1')
r.send('NOOP')
r.s.shutdown(socket.SHUT_WR)
print(repr(r.f.read().decode()))
)PY",
                                       {c.account});
        const std::vector<std::string> lines = testing::OutputLines(out);
        ASSERT_EQ(lines.size(), 2u) << out;
        // The size counts the bytes before the final "." CR LF.
        const std::size_t size = c.sent.size() - 3;
        EXPECT_EQ(lines[0], "+OK 1 " + std::to_string(size));
        std::string shown;
        for (char ch : "+OK " + std::to_string(size) + " octets\r\n" + c.sent + "+OK\r\n")
            shown += ch == '\r'   ? std::string("\\r")
                     : ch == '\n' ? std::string("\\n")
                                  : std::string(1, ch);
        EXPECT_EQ(lines[1], "'" + shown + "'");
    }
}

// NEWPASS changes the account's password (an empty one is refused); the
// next log-in needs the new one.
TEST_F(POP3ServiceProcessTest, NewPassChangesThePassword) {
    const std::string out = Python(R"PY(
r = Raw()
print(r.apop('newpass@pop.test', 'Pop-Pass1'))
print(r.cmd('NEWPASS'))
print(r.cmd('NEWPASS New-Pass2'))
r.cmd('QUIT')
print(Raw().apop('newpass@pop.test', 'Pop-Pass1'))
print(Raw().apop('newpass@pop.test', 'New-Pass2'))
)PY");
    EXPECT_EQ(out,
              "+OK 0 messages (0) octets\n-ERR Password could not be changed\n+OK\n"
              "-ERR Unknown user or incorrect password\n+OK 0 messages (0) octets\n");
}

// One session per account: a second log-in while the first holds the
// maildrop is refused, and the first one's end (QUIT or a dropped
// connection) gives it free again.
TEST_F(POP3ServiceProcessTest, ASecondLogInWhileLockedIsRefused) {
    Clear("lock");
    Put("lock", "D0001", "Subject: l\r\n\r\nx");
    const std::string out = Python(R"PY(
a = Raw()
print(a.apop('lock@pop.test', 'Pop-Pass1'))
b = Raw()
print(b.apop('lock@pop.test', 'Pop-Pass1'))
print(a.cmd('QUIT'))
print(b.apop('lock@pop.test', 'Pop-Pass1'))
b.close()
# The lock goes once the service has seen the connection end.
for i in range(500):
    c = Raw()
    reply = c.apop('lock@pop.test', 'Pop-Pass1')
    if not reply.endswith('locked'):
        break
    c.close()
    time.sleep(0.02)
print(reply)
)PY");
    // 15 bytes stored and the line end they leave out.
    const std::string opened = "+OK 1 messages (17) octets\n";
    EXPECT_EQ(out, opened + "-ERR maildrop already locked\n+OK mail.pop.test closing connection\n" +
                       opened + opened);
}

// Every message a session deletes at QUIT is announced to the change
// listeners, for both maildrop forms; a message kept is not.
TEST_F(POP3ServiceProcessTest, DeletionsAreAnnouncedToTheListeners) {
    for (const std::string account : {"pop", "imap"}) {
        SCOPED_TRACE(account);
        Clear(account);
        const std::string gone = Put(account, "N0001", "Subject: n\r\n\r\ngoes");
        Put(account, "N0002", "Subject: n\r\n\r\nstays");
        while (!listener_->Receive(0).empty()) {
        }
        const std::string out = Python(R"PY(
r = Raw()
r.apop(sys.argv[4] + '@pop.test', 'Pop-Pass1')
print(r.cmd('DELE 1'))
print(r.cmd('QUIT'))
)PY",
                                       {account});
        EXPECT_EQ(testing::OutputLines(out).size(), 2u) << out;
        EXPECT_EQ(listener_->Receive(10000),
                  "POP3;" + account + "@pop.test;delete;item;" + gone + "\r\n");
        EXPECT_EQ(listener_->Receive(200), "") << "one deletion, one notice";
    }
}

// Deletions happen only after QUIT: a connection that drops after DELE
// deletes nothing, whichever maildrop form.
TEST_F(POP3ServiceProcessTest, ADroppedConnectionDeletesNothing) {
    Clear("drop");
    Put("drop", "E0001", "Subject: d\r\n\r\nkeep me");
    Put("drop", "E0002", "Subject: e\r\n\r\nkeep me too");
    const std::string out = Python(R"PY(
r = Raw()
print(r.apop('drop@pop.test', 'Pop-Pass1'))
print(r.cmd('DELE 1'))
print(r.cmd('DELE 2'))
r.close()
for i in range(100):
    c = Raw()
    reply = c.apop('drop@pop.test', 'Pop-Pass1')
    if not reply.endswith('locked'):
        break
    c.close()
    time.sleep(0.1)
print(reply)
)PY");
    const std::vector<std::string> lines = testing::OutputLines(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[1], "+OK Message deleted");
    EXPECT_EQ(lines[3], lines[0]) << "both messages are still there";
    EXPECT_EQ(Files("drop"), (std::vector<std::string>{"E0001.imap", "E0002.imap"}));
}

// STLS and CAPA in one packet: nothing of what came with STLS is answered,
// inside TLS or outside; after the handshake the session is back in the
// authorization state and USER is offered.
TEST_F(POP3ServiceProcessTest, STLSDropsWhatCameWithIt) {
    const std::string out = Python(R"PY(
r = Raw()
r.s.sendall(b'STLS\r\nCAPA\r\n')
print(r.line())
t = context().wrap_socket(r.s, server_hostname='mail.pop.test')
f = t.makefile('rb')
# The session answers in order: had it kept the CAPA that came with STLS,
# its reply would come before the one to this probe.
t.sendall(b'FOO\r\n')
first = f.readline().decode().rstrip('\r\n')
print('nothing unasked' if first == '-ERR Command unrecognized: "FOO"' else 'unasked ' + first)
t.sendall(b'CAPA\r\n')
capa = []
while True:
    l = f.readline().decode().rstrip('\r\n')
    capa.append(l)
    if l == '.':
        break
print(' / '.join(capa))
t.sendall(b'STLS\r\n')
print(f.readline().decode().rstrip('\r\n'))
)PY");
    EXPECT_EQ(out,
              "+OK Ready to start TLS\nnothing unasked\n"
              "+OK Capability list follows / TOP / USER / APOP / EXPIRE NEVER / UIDL / SASL "
              "CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM / .\n"
              "-ERR Incorrect command sequence\n");
    // openssl's own STLS client sees the installation's certificate.
    int rc = -1;
    const std::string tls = ToolOutput(
        "printf 'CAPA\\r\\nQUIT\\r\\n' | timeout 20 openssl s_client -connect 127.0.0.1:" +
            std::to_string(port_) + " -starttls pop3 -ign_eof -CAfile " + pki_->CAFile() +
            " -verify_return_error -verify_ip 127.0.0.1 2>&1",
        &rc);
    EXPECT_EQ(rc, 0) << tls;
    EXPECT_NE(tls.find("subject=CN = mail.pop.test"), std::string::npos) << tls;
    EXPECT_NE(tls.find("USER\r\n"), std::string::npos) << tls;
    EXPECT_NE(tls.find("+OK mail.pop.test closing connection"), std::string::npos) << tls;
}

// curl as an independent SASL client: every mechanism of the policy over
// pop3s://, the password mechanisms over pop3:// only with STLS, the
// others on the plain port too; UIDL and TOP through -X.
TEST_F(POP3ServiceProcessTest, CurlLogsInWithEveryMechanism) {
    Clear("curl");
    Put("curl", "F0001", "Subject: curl\r\n\r\n.dotted\r\nbody");
    const std::string base = "timeout 30 curl -s -S --cacert " + pki_->CAFile() +
                             " --user 'curl@pop.test:" + kPassword + "' ";
    const std::string plain = "pop3://127.0.0.1:" + std::to_string(port_) + "/";
    const std::string tls = "pop3s://127.0.0.1:" + std::to_string(sslPort_) + "/";
    struct Case {
        std::string mechanism, url, options;
        bool works;
    };
    const Case cases[] = {
        {"PLAIN", tls, "", true},
        {"LOGIN", tls, "", true},
        {"CRAM-MD5", tls, "", true},
        {"DIGEST-MD5", tls, "", true},
        {"NTLM", tls, "", true},
        {"PLAIN", plain, "--ssl-reqd", true},
        {"LOGIN", plain, "--ssl-reqd", true},
        {"CRAM-MD5", plain, "", true},
        {"DIGEST-MD5", plain, "", true},
        {"NTLM", plain, "", true},
        {"PLAIN", plain, "", false},
        {"LOGIN", plain, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mechanism + " " + c.url + " " + c.options);
        int rc = -1;
        const std::string out = ToolOutput(
            base + c.options + " --login-options AUTH=" + c.mechanism + " '" + c.url + "1' 2>&1",
            &rc);
        if (c.works) {
            EXPECT_EQ(rc, 0) << out;
            EXPECT_EQ(out, "Subject: curl\r\n\r\n.dotted\r\nbody\r\n");
        } else {
            EXPECT_NE(rc, 0) << out;
        }
    }
    int rc = -1;
    std::string out = ToolOutput(base + "-X UIDL '" + tls + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "1 F0001@mail.pop.test\r\n");
    out = ToolOutput(base + "-X 'TOP 1 0' '" + tls + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "Subject: curl\r\n\r\n");
    EXPECT_EQ(Files("curl").size(), 1u);
}

// getmail6 as it is installed, but waiting for each delivery child with
// waitpid(). Its own wait sets the SIGCHLD handler only after fork() and
// waits on a condition without a predicate, so a child that ends before the
// parent gets that far (a loaded machine may not run the parent for a
// while) is never seen: the delivery then waits its whole time-out (60 s)
// and fails. The POP3 side, which is what this judges, is the same.
constexpr const char* kGetmailReapingChildren = R"PY(
import os, runpy, sys
from getmailcore import baseclasses

class Reaped:
    """What _wait_for_child waits on: the child's exit, read by waitpid()."""
    def __init__(self, owner):
        self.owner = owner
    def acquire(self):
        pass
    def release(self):
        pass
    def wait(self, timeout=None):
        pid, status = os.waitpid(self.owner.child.childpid, 0)
        self.owner._ForkingBase__child_pid = pid
        self.owner._ForkingBase__child_status = status
        return True

def prepare_child(self):
    self._ForkingBase__child_exited = Reaped(self)
    self._ForkingBase__child_pid = 0
    self._ForkingBase__child_status = None

baseclasses.ForkingBase._prepare_child = prepare_child
sys.argv = ['/usr/bin/getmail'] + sys.argv[1:]
runpy.run_path('/usr/bin/getmail', run_name='__main__')
)PY";

// fetchmail keeps the messages with --keep and, with --uidl, fetches none
// twice; getmail6 fetches the same maildrop over POP3S into a Maildir.
TEST_F(POP3ServiceProcessTest, FetchmailAndGetmailFetchEndToEnd) {
    Clear("fetch");
    Put("fetch", "G0001", kDottedMessage);
    Put("fetch", "G0002", "Subject: second\r\n\r\nbody");
    testing::TempDir home;
    const std::string rcFile = home.Path() + "/fetchmailrc";
    const std::string mbox = home.Path() + "/fetched.mbox";
    WriteRaw(rcFile,
             "poll 127.0.0.1 service " + std::to_string(port_) +
                 " protocol pop3 uidl auth password\n  user \"fetch@pop.test\" password \"" +
                 kPassword +
                 "\" sslproto tls1.2+ sslcertck sslcommonname mail.pop.test sslcertfile \"" +
                 pki_->CAFile() + "\" keep\n  mda \"/bin/sh -c 'cat >> " + mbox + "'\"\n");
    fs::permissions(rcFile, fs::perms::owner_read | fs::perms::owner_write);
    const auto fetch = [&](int* rc) {
        return ToolOutput("HOME=" + home.Path() + " FETCHMAILHOME=" + home.Path() +
                              " timeout 60 fetchmail --nodetach --nosyslog -v --keep --uidl"
                              " --pidfile " +
                              home.Path() + "/fetchmail.pid -f " + rcFile + " 2>&1",
                          rc);
    };
    int rc = -1;
    std::string out = fetch(&rc);
    EXPECT_EQ(rc, 0) << out;
    const std::string fetched = ReadRaw(mbox);
    EXPECT_NE(fetched.find("\n.leading dot\n..two dots\nmiddle\n.\nlast line\n"), std::string::npos)
        << fetched;
    EXPECT_NE(fetched.find("Subject: second"), std::string::npos) << fetched;
    out = fetch(&rc);
    EXPECT_EQ(rc, 1) << "nothing new the second time\n" << out;
    EXPECT_EQ(ReadRaw(mbox), fetched);
    EXPECT_EQ(Files("fetch").size(), 2u) << "--keep left them on the server";

    const std::string maildir = home.Path() + "/Maildir/";
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir + sub);
    WriteRaw(home.Path() + "/getmailrc",
             "[retriever]\ntype = SimplePOP3SSLRetriever\nserver = 127.0.0.1\nport = " +
                 std::to_string(sslPort_) + "\nusername = fetch@pop.test\npassword = " + kPassword +
                 "\nca_certs = " + pki_->CAFile() +
                 "\n[destination]\ntype = MDA_external\npath = /bin/sh\n"
                 "arguments = (\"-c\", \"cat > $(mktemp -p " +
                 maildir +
                 "new)\")\n"
                 "allow_root_commands = true\n[options]\nread_all = true\ndelete = true\n");
    const std::string getmail = testing::WriteTestFile(home, "getmail.py", kGetmailReapingChildren);
    out = ToolOutput("timeout 60 " + std::string(testing::kPython) + " " + getmail +
                         " --getmaildir=" + home.Path() + " --rcfile=getmailrc 2>&1",
                     &rc);
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(maildir + "new")) got.push_back(ReadRaw(e.path()));
    ASSERT_EQ(got.size(), 2u) << out;
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const std::string& m) {
        return m.find("\n.leading dot\n..two dots\nmiddle\n.\nlast line") != std::string::npos;
    })) << out;
    EXPECT_TRUE(Files("fetch").empty()) << "getmail deleted them after QUIT";
}

// The log shows every command, but never a password or a SASL answer: not
// PASS's argument, not the AUTH initial response, not the lines read
// inside an exchange.
TEST_F(POP3ServiceProcessTest, TheLogNeverShowsCredentials) {
    const std::string secret = "Log-Secret-77";
    ASSERT_EQ(inst_->Run({"create", "account", "logged@pop.test", "u_password", secret}).exitCode,
              0);
    const std::string out = Python(R"PY(
secret = sys.argv[4]
p = connect(tls=True)
p.user('logged@pop.test'); p.pass_(secret); p.quit()
for initial in (True, False):
    r = Raw()
    r.cmd('STLS')
    t = context().wrap_socket(r.s, server_hostname='x'); f = t.makefile('rb')
    def cmd(line):
        t.sendall(line.encode() + b'\r\n'); return f.readline().decode().strip()
    token = base64.b64encode(b'\0logged@pop.test\0' + secret.encode()).decode()
    if initial:
        print(cmd('AUTH PLAIN ' + token))
    else:
        cmd('AUTH LOGIN'); cmd(base64.b64encode(b'logged@pop.test').decode())
        print(cmd(base64.b64encode(secret.encode()).decode()))
    cmd('QUIT')
)PY",
                                   {secret});
    EXPECT_EQ(out, "+OK 0 messages (0) octets\n+OK 0 messages (0) octets\n");
    std::string log;
    ASSERT_TRUE(Eventually(
        [&] {
            log = POP3Log();
            return log.find("<<< PASS ****") != std::string::npos;
        },
        10000))
        << log;
    // One fixed mask: no line tells the secret's length.
    EXPECT_EQ(log.find("*****"), std::string::npos) << log;
    for (const std::string& form : {secret, Base64Encode(secret),
                                    Base64Encode(std::string("\0logged@pop.test\0", 17) + secret)})
        EXPECT_EQ(log.find(form), std::string::npos) << form;
    EXPECT_NE(log.find("<<< AUTH PLAIN ****"), std::string::npos) << log;
}

// The pipe calls from a process of the same user: the statistics record
// of stPOP3 (read, and taken over by a Set), 1285 answering whether a
// client is connected, 1441 closing one session's socket by the handle
// the session list shows, and 1280 reloading without closing the
// listener.
TEST_F(POP3ServiceProcessTest, ThePipeServesStatisticsSessionsAndServiceMessages) {
    PipeWiring wiring;
    TStatistics stats{};
    ASSERT_TRUE(PipeGetStatistics(stPOP3, stats, true, 20000));
    EXPECT_GT(stats.Time, 0.0);
    EXPECT_GE(stats.ServerConns, 1u);
    stats.MessageFailed = 4242;
    ASSERT_TRUE(PipeSetStatistics(stPOP3, stats, true, 20000));
    TStatistics again{};
    ASSERT_TRUE(PipeGetStatistics(stPOP3, again, true, 20000));
    EXPECT_EQ(again.MessageFailed, 4242u);
    TStatistics imap{};
    ASSERT_TRUE(PipeGetStatistics(stIMAP, imap, true, 20000));
    EXPECT_GT(imap.Time, 0.0) << "the IMAP record has its own start";

    bool ok = false;
    EXPECT_EQ(PipeSendCall(stPOP3, 1285, 1, 0, true, 20000, &ok), 0) << "no client connected";
    EXPECT_TRUE(ok);

    // A client that waits; the session list names its socket.
    testing::TempDir dir;
    testing::PeerProcess client(
        {testing::kPython, testing::WriteTestFile(dir, "wait.py", std::string(kPrelude) + R"PY(
r = Raw()
print('ready', flush=True)
print(repr(r.f.read()), flush=True)
)PY"),
         std::to_string(port_), std::to_string(sslPort_), pki_->CAFile()});
    std::string line;
    ASSERT_TRUE(client.ReadLine(line, 20000));
    ASSERT_EQ(line, "ready");
    EXPECT_EQ(PipeSendCall(stPOP3, 1285, 1, 0, true, 20000, &ok), 1) << "a client is connected";
    ASSERT_TRUE(PipeGetStatistics(stPOP3, again, true, 20000));
    EXPECT_EQ(again.Server, 1u);
    const std::string sessions = PipeGetSessions(stPOP3, 0, 20000);
    ASSERT_EQ(sessions.size(), sizeof(TSession)) << "one live session";
    TSession session{};
    std::memcpy(&session, sessions.data(), sizeof session);
    EXPECT_EQ(session.Service, stPOP3);
    EXPECT_EQ(session.IP.str(), "127.0.0.1");
    PipeSendCall(stPOP3, 1441, 0, static_cast<std::int32_t>(session.Handle), true, 20000, &ok);
    ASSERT_TRUE(client.ReadLine(line, 20000));
    EXPECT_EQ(line, "b''") << "1441 closed the connection";

    PipeSendCall(stPOP3, 1280, 0, 0, true, 20000, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(testing::LoopbackPortOpen(port_)) << "no port changed: the listener stays";
    EXPECT_TRUE(Eventually(
        [] { return POP3Log().find("Configuration updated") != std::string::npos; }, 10000));
}

// A saved change of the POP3 port reaches the running service, which
// reopens its listener there; a reload without a port change keeps it.
TEST_F(POP3ServiceProcessTest, APortChangeReopensTheListener) {
    const int moved = testing::FreeLoopbackPort();
    ASSERT_NE(moved, port_);
    ASSERT_EQ(inst_->Run({"modify", "system", "c_system_services_pop3_port", std::to_string(moved)})
                  .exitCode,
              0);
    EXPECT_TRUE(Eventually([&] { return testing::LoopbackPortOpen(moved); }, 20000));
    EXPECT_TRUE(Eventually([&] { return !testing::LoopbackPortOpen(port_); }, 20000));
    // The listeners are opened again together: the POP3S one is back once
    // the reload is through.
    EXPECT_TRUE(Eventually([&] { return testing::LoopbackPortOpen(sslPort_); }, 20000));
    ASSERT_EQ(inst_->Run({"modify", "system", "c_system_services_pop3_port", std::to_string(port_)})
                  .exitCode,
              0);
    EXPECT_TRUE(Eventually([&] { return testing::LoopbackPortOpen(port_); }, 20000));
    EXPECT_TRUE(Eventually([&] { return !testing::LoopbackPortOpen(moved); }, 20000));
}

// 200 sessions at once on ten accounts: every connection is counted, every
// retrieved message is counted, a log-in either gets its maildrop or is
// told it is locked, and no lock stays behind.
TEST_F(POP3ServiceProcessTest, TwoHundredConcurrentSessions) {
    for (int i = 0; i < kConcurrentAccounts; ++i) {
        Clear("c" + std::to_string(i));
        Put("c" + std::to_string(i), "H0001", kDottedMessage);
    }
    PipeWiring wiring;
    // The connections of the tests before (a port probe, say) are counted
    // first: a session counts its connection when its thread starts, which
    // a loaded machine may put off. One that gets its greeting was accepted
    // after every earlier one, and once no session is live, all of them
    // have started and ended.
    ASSERT_EQ(Python("print(Raw().cmd('QUIT'))\n"), "+OK mail.pop.test closing connection\n");
    TStatistics before{};
    ASSERT_TRUE(Eventually(
        [&] { return PipeGetStatistics(stPOP3, before, true, 20000) && before.Server == 0; },
        20000));
    const std::string out = Python(R"PY(
import threading
count = 200
barrier = threading.Barrier(count)
results = [None] * count
def session(i):
    try:
        r = Raw()
        barrier.wait(60)
        reply = r.apop('c%d@pop.test' % (i % 10), 'Pop-Pass1')
        if reply.startswith('+OK'):
            lines = r.multi('RETR 1')
            results[i] = 'retrieved' if lines[-1] == '.' and len(lines) > 5 else 'short'
        elif reply == '-ERR maildrop already locked':
            results[i] = 'locked'
        else:
            results[i] = reply
        r.cmd('QUIT')
    except Exception as e:
        results[i] = 'error ' + repr(e)
threads = [threading.Thread(target=session, args=(i,)) for i in range(count)]
for t in threads: t.start()
for t in threads: t.join()
print(results.count('retrieved'), results.count('locked'))
print(sorted(set(x for x in results if x not in ('retrieved', 'locked'))))
after = 0
for i in range(10):
    r = Raw()
    if r.apop('c%d@pop.test' % i, 'Pop-Pass1').startswith('+OK'):
        after += 1
    r.cmd('QUIT')
print(after)
)PY");
    const std::vector<std::string> lines = testing::OutputLines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    const int retrieved = std::atoi(lines[0].c_str());
    EXPECT_GE(retrieved, kConcurrentAccounts) << out;
    EXPECT_EQ(retrieved + std::atoi(lines[0].substr(lines[0].find(' ') + 1).c_str()), 200) << out;
    EXPECT_EQ(lines[1], "[]");
    EXPECT_EQ(lines[2], "10") << "no lock left behind";
    TStatistics after{};
    ASSERT_TRUE(Eventually(
        [&] { return PipeGetStatistics(stPOP3, after, true, 20000) && after.Server == 0; }, 20000));
    EXPECT_EQ(after.ServerConns - before.ServerConns, 210u);
    EXPECT_EQ(after.MessageOut - before.MessageOut, static_cast<std::uint32_t>(retrieved));
}

}  // namespace
}  // namespace corvane
