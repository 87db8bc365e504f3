// IDLE across the services as processes: corvane-imapd and corvane-smtpd
// run as daemons on one installation that mailadm made. A python3 client
// logs in over implicit TLS, selects the inbox and idles; a message that
// swaks hands to corvane-smtpd meanwhile reaches the idling client as
// "* n EXISTS", and DONE ends the IDLE. A large APPEND over TLS is stored
// as it was sent.
#include <gtest/gtest.h>

#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "startup/testing/ServiceDaemons.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::CanConnect;
using testing::Eventually;

// Both tests share one installation, one pair of daemons and kim's inbox.
// SwaksDeliveryReachesAnIdlingClient expects that inbox to be empty at first, so it stands before
// the test that appends to it; a new test that stores mail for kim belongs after it too.
class IMAPIdleDeliveryProcessTest : public ::testing::Test {
  protected:
    // Ports are picked first, because the settings, the daemons and the clients must agree on
    // them. The domain comes before its account, and the settings and certificate are in place
    // before either daemon starts. A failing ASSERT leaves this function at once, with the
    // pointers not yet reached still null.
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.idle.test");
        pki_ = new testing::TestPKI();
        imapPort_ = testing::UnusedPort();
        imapSSLPort_ = testing::UnusedPort();
        smtpPort_ = testing::UnusedPort();
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "idle.test"},
                 {"create", "account", "kim@idle.test", "u_name", "Kim", "u_password", "Kim-Pass1"},
                 testing::LoopbackServiceSettings(imapPort_, imapSSLPort_, 0, smtpPort_),
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        const std::string pem = pki_->Issue("server", "mail.idle.test", "IP:127.0.0.1");
        fs::copy_file(pem, inst_->File("config/cert.pem"));
        imapd_ = new testing::ServiceDaemon(*inst_, CORVANE_IMAPD, "var/pop3.pid");
        smtpd_ = new testing::ServiceDaemon(*inst_, CORVANE_SMTPD, "var/smtp.pid");
        // A fatal failure inside a called function returns from that function only; the macro
        // makes the set-up stop here as well.
        ASSERT_NO_FATAL_FAILURE(
            testing::StartDaemons({{imapd_, imapSSLPort_}, {smtpd_, smtpPort_}}));
    }
    // gtest calls this even when SetUpTestSuite stopped at an ASSERT, so either daemon may be
    // null. Both are stopped before anything is deleted, and the installation they were built on
    // goes last.
    static void TearDownTestSuite() {
        for (testing::ServiceDaemon* d : {imapd_, smtpd_})
            if (d) d->Stop();
        delete imapd_;
        delete smtpd_;
        delete pki_;
        delete inst_;
        // Cleared so that a repeated run in the same process (--gtest_repeat) whose set-up stops
        // early does not delete these objects a second time.
        imapd_ = smtpd_ = nullptr;
        pki_ = nullptr;
        inst_ = nullptr;
    }

    static inline testing::MailAdmInstallation* inst_ = nullptr;
    static inline testing::ServiceDaemon* imapd_ = nullptr;
    static inline testing::ServiceDaemon* smtpd_ = nullptr;
    static inline testing::TestPKI* pki_ = nullptr;
    static inline int imapPort_ = 0, imapSSLPort_ = 0, smtpPort_ = 0;
};

// imaplib only logs in and selects here; IDLE goes out as raw lines under the script's own tag i1.
// swaks starts after the "+ idling" line has been read, so the EXISTS can only be news sent during
// the IDLE. The 30-second socket timeout turns a missing notice into the line "no EXISTS", and an
// empty read ends either loop.
TEST_F(IMAPIdleDeliveryProcessTest, SwaksDeliveryReachesAnIdlingClient) {
    testing::TempDir dir;
    int rc = -1;
    const testing::ClientLines lines = testing::RunPythonLines(
        dir, R"(
import imaplib, socket, ssl, subprocess, sys
sslport, ca, smtpport = int(sys.argv[1]), sys.argv[2], sys.argv[3]
c = imaplib.IMAP4_SSL('127.0.0.1', sslport, ssl_context=ssl.create_default_context(cafile=ca))
c.login('kim@idle.test', 'Kim-Pass1')
typ, data = c.select('INBOX')
print('selected', data[0].decode())
c.sock.settimeout(30)
c.send(b'i1 IDLE\r\n')
print(c.readline().decode().strip())
swaks = subprocess.run(['swaks', '--server', '127.0.0.1', '--port', smtpport,
                        '--from', 'ann@example.org', '--to', 'kim@idle.test',
                        '--helo', 'client.test', '--header', 'Subject: while idling',
                        '--body', 'hello'], capture_output=True, text=True)
print('swaks', swaks.returncode)
try:
    while True:
        line = c.readline().decode().strip()
        if line.endswith('EXISTS') or not line:
            print(line)
            break
except socket.timeout:
    print('no EXISTS')
c.send(b'DONE\r\n')
while True:
    line = c.readline().decode().strip()
    if line.startswith('i1 ') or not line:
        print(line)
        break
c.logout()
)",
        {std::to_string(imapSSLPort_), pki_->CAFile(), std::to_string(smtpPort_)}, &rc);
    EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
    // The inbox holds 0 messages when selected, so the one delivery must be announced as "* 1
    // EXISTS". Other untagged lines are read but not printed, so they do not disturb the
    // comparison.
    const std::vector<std::string> expected = {"selected 0", "+ idling", "swaks 0", "* 1 EXISTS",
                                               "i1 OK IDLE terminated"};
    EXPECT_EQ(lines, expected);
}

// A large APPEND over implicit TLS (the literal comes in TLS records larger
// than one read) is stored as it was sent, in the daemon's own folders.
TEST_F(IMAPIdleDeliveryProcessTest, ImaplibAppendsOverTLS) {
    // Must live to the end of the test: the script writes sent.eml here and the comparison below
    // reads it back.
    testing::TempDir dir;
    int rc = -1;
    const testing::ClientLines lines = testing::RunPythonLines(
        dir, R"(
import imaplib, ssl, sys
c = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[1]),
                      ssl_context=ssl.create_default_context(cafile=sys.argv[2]))
c.login('kim@idle.test', 'Kim-Pass1')
body = b''.join(b'line %06d of the appended message\r\n' % i for i in range(6000))
message = b'From: kim@idle.test\r\nSubject: large\r\n\r\n' + body
open(sys.argv[3], 'wb').write(message)
typ, data = c.append('INBOX', None, None, message)
print(typ, data[0].decode().split(']')[1])
c.logout()
)",
        {std::to_string(imapSSLPort_), pki_->CAFile(), dir.File("sent.eml")}, &rc);
    EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
    // The reply's text has a bracketed response code whose numbers may vary; the script keeps what
    // follows the "]". That part begins with a space and print adds another, hence two after OK.
    EXPECT_EQ(lines, std::vector<std::string>{"OK  APPEND Completed"});
    // The message of the other test may lie in the same folder, so one file equal to sent.eml is
    // enough. The message is 6000 lines of 37 bytes plus 39 bytes of header, 222039 in all, which
    // takes at least 14 TLS records of at most 16384 bytes. Its lines already end in CRLF, so
    // imaplib sends them unchanged.
    std::vector<std::string> stored;
    for (const auto& e : fs::directory_iterator(inst_->File("mail/idle.test/kim/inbox")))
        if (e.path().extension() == ".imap") stored.push_back(e.path().string());
    const std::string sent = testing::ReadRaw(dir.File("sent.eml"));
    bool found = false;
    for (const std::string& file : stored) found = found || testing::ReadRaw(file) == sent;
    EXPECT_TRUE(found) << stored.size() << " files";
}

}  // namespace
}  // namespace corvane
