// The IMAP side of the POP3 and IMAP service as a process: corvane-imapd
// started as a daemon on an installation that mailadm made, listening on
// loopback ports. python3's imaplib logs in after STARTTLS and over
// implicit TLS and is refused a log-in in the clear, curl logs in with
// CRAM-MD5 on the plain port, and mutt, run under script(1), logs in over
// STARTTLS; the log-in makes the account's inbox folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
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
using testing::ToolOutput;

// The Python scripts and the muttrc below spell this password out, so a change here has to be made
// there too.
constexpr const char* kPassword = "John-Pass1";

// One daemon and one account serve all the tests. None of them may leave mail in john's inbox,
// since MuttLogsInOverStartTLS waits for a screen that shows 0 messages.
class IMAPServiceProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.imap.test");
        pki_ = new testing::TestPKI();
        port_ = testing::UnusedPort();
        sslPort_ = testing::UnusedPort();
        // The daemon serves POP3 as well, so its two POP3 ports are also moved to unused ones; no
        // test connects to them, so their numbers are not kept.
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "imap.test"},
                 {"create", "account", "john@imap.test", "u_name", "John", "u_password", kPassword},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
                  "c_system_services_imap_port", std::to_string(port_),
                  "c_system_services_imap_sslport", std::to_string(sslPort_),
                  "c_system_services_pop3_port", std::to_string(testing::UnusedPort()),
                  "c_system_services_pop3_sslport", std::to_string(testing::UnusedPort()),
                  "c_accounts_policies_login_loginsettings", "1"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        const std::string pem = pki_->Issue("server", "mail.imap.test", "IP:127.0.0.1");
        fs::copy_file(pem, inst_->File("config/cert.pem"));
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMAPD, "var/pop3.pid");
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        // A zero exit code from the start is not taken as enough: the tests begin only when the
        // daemon has a pid and the plain port accepts a connection.
        ASSERT_TRUE(Eventually([] { return daemon_->Pid() > 1 && CanConnect(port_); }, 30000))
            << out;
    }
    // Also runs after a set-up that stopped early, when daemon_ may still be null. The daemon is
    // stopped before the installation it runs on is deleted.
    static void TearDownTestSuite() {
        if (daemon_) daemon_->Stop();
        delete daemon_;
        delete pki_;
        delete inst_;
    }
    // The script finds the plain port in sys.argv[1], the CA file in sys.argv[2] and the implicit
    // TLS port in sys.argv[3]. A failed exit is reported without ending the test, so the caller
    // still compares the lines that were printed.
    static std::vector<std::string> Python(const std::string& script) {
        testing::TempDir dir;
        int rc = -1;
        testing::ClientLines lines = testing::RunPythonLines(
            dir, script, {std::to_string(port_), pki_->CAFile(), std::to_string(sslPort_)}, &rc);
        EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
        return lines;
    }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static int port_, sslPort_;
};

testing::MailAdmInstallation* IMAPServiceProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMAPServiceProcessTest::daemon_ = nullptr;
testing::TestPKI* IMAPServiceProcessTest::pki_ = nullptr;
int IMAPServiceProcessTest::port_ = 0;
int IMAPServiceProcessTest::sslPort_ = 0;

// The refused log-in and the accepted one use the same connection, with STARTTLS between them, so
// the refusal must not close it. The second connection uses TLS from the start and sends PLAIN as
// an empty authorization identity, the user and the password, separated by NUL bytes. The raw
// string hands each \0 to Python as an escape, so the C++ text holds no NUL itself.
TEST_F(IMAPServiceProcessTest, ImaplibLogsInOverTLSOnly) {
    // Removed first, so that the check at the end of the test shows that logging in made the
    // folder.
    fs::remove_all(inst_->File("mail/imap.test/john/inbox"));
    const std::vector<std::string> lines = Python(R"(
import imaplib, ssl, sys
port, ca, sslport = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
ctx = ssl.create_default_context(cafile=ca)
m = imaplib.IMAP4('127.0.0.1', port)
w = m.welcome.decode()
print(w.startswith('* OK '), ' IMAP4rev1 ' in w)
try:
    m.login('john@imap.test', 'John-Pass1')
except m.error as e:
    print(e.args[0].decode() if isinstance(e.args[0], bytes) else e)
m.starttls(ssl_context=ctx)
print(m.capability()[1][0].decode())
print(m.login('john@imap.test', 'John-Pass1')[0])
print(m.logout()[0])
m = imaplib.IMAP4_SSL('127.0.0.1', sslport, ssl_context=ctx)
print(m.authenticate('PLAIN', lambda c: b'\0john@imap.test\0John-Pass1')[0])
m.logout()
)");
    // The lines are compared exactly, capabilities and their order included, so a capability added
    // to the server's list after STARTTLS must be added here.
    const std::vector<std::string> expected = {
        "True True",
        "[PRIVACYREQUIRED] LOGIN Plain text log-in needs STARTTLS",
        "IMAP4rev1 AUTH=CRAM-MD5 AUTH=PLAIN AUTH=LOGIN AUTH=DIGEST-MD5 SORT THREAD=ORDEREDSUBJECT "
        "UIDPLUS QUOTA ACL NAMESPACE CHILDREN IDLE ID UNSELECT METADATA X-CORVANE-SERVER X-MOVE",
        "OK",
        "BYE",
        "OK",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(fs::is_directory(inst_->File("mail/imap.test/john/inbox")));
}

// CRAM-MD5 answers a challenge with a digest and never sends the password itself, which is why it
// can work on the plain port where LOGIN is refused.
TEST_F(IMAPServiceProcessTest, CurlLogsInWithCramMD5InTheClear) {
    // Ends with the colon after the user name, so each call below only appends the password to
    // try.
    const std::string base = "curl -sS --max-time 30 imap://127.0.0.1:" + std::to_string(port_) +
                             "/ --login-options AUTH=CRAM-MD5 -X NOOP -u john@imap.test:";
    const testing::ToolResult good = testing::RunTool(base + kPassword, 60);
    EXPECT_EQ(good.exitCode, 0) << good.output;
    // The same command with a wrong password has to fail; otherwise the first result would not
    // show that the password was checked.
    const testing::ToolResult bad = testing::RunTool(base + "wrong", 60);
    EXPECT_NE(bad.exitCode, 0) << bad.output;
}

// The time limits are nested: "q" is typed after 30 seconds at the latest, timeout ends script and
// mutt after 40, and the tool run is given 60, so a stuck mutt ends before the outer limit.
TEST_F(IMAPServiceProcessTest, MuttLogsInOverStartTLS) {
    testing::TempDir dir;
    // The path of the muttrc, not an exit code. With -n and HOME set to the temporary folder, mutt
    // reads neither the system-wide settings nor those of the user running the test. Allowing only
    // the login authenticator fixes the method named in the status line checked below.
    const std::string rc = testing::WriteTestFile(
        dir, "muttrc",
        "set ssl_starttls=yes\nset ssl_force_tls=yes\nset ssl_ca_certificates_file=\"" +
            pki_->CAFile() +
            "\"\nset imap_user=\"john@imap.test\"\nset imap_pass=\"John-Pass1\"\n"
            "set imap_authenticators=\"login\"\nset header_cache=\"\"\nset quit=yes\n"
            // No pause of its own after its informational messages.
            "set sleep_time=0\n"
            "set folder=\"imap://127.0.0.1:" +
            std::to_string(port_) + "/\"\nset spoolfile=\"+INBOX\"\n");
    // mutt shows its steps on the status line: the TLS it negotiated after
    // STARTTLS, the log-in, and the selected (empty) INBOX; the "q" it
    // reads once its screen shows that INBOX (after 30 seconds at the
    // latest) ends it.
    const testing::ToolResult r = testing::RunTool(
        "sh -c " +
            testing::ShellQuote(testing::TypedCommand(
                "HOME=" + dir.Path() + " TERM=xterm timeout 40 script -qec 'mutt -n -F " + rc +
                    " -f imap://127.0.0.1:" + std::to_string(port_) + "/INBOX' /dev/null",
                {{"Mutt: =INBOX [Msgs:0]", "q"}}, dir.Path() + "/screen")),
        60);
    // These are mutt's own messages as captured from its terminal, so they depend on its wording.
    // Each is searched for separately; their order is not checked.
    for (const char* step : {"SSL/TLS connection using TLS", "Authenticating (LOGIN)...",
                             "Selecting INBOX...", "Mutt: =INBOX [Msgs:0]"})
        EXPECT_NE(r.output.find(step), std::string::npos) << step << "\n" << r.output;
    EXPECT_EQ(r.output.find("failed"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace corvane
