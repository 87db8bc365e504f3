// The account migration as processes: corvane-imapd and corvane-rpcd on an
// installation that mailadm made, a private dovecot on loopback as the old
// server. The accounts are queued through the server object over XML-RPC
// (python3's xmlrpc.client), the service migrates them over IMAP with
// STARTTLS, and python3's imaplib judges the result at corvane-imapd: the
// local accounts with their folders and messages, and a log-in that only
// the old server knows, let into the information account.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::PeerProcess;
using testing::ReadRaw;

// Also goes unescaped into the user part of the XML-RPC URL in CallServer, so it may hold only
// characters that are legal there.
constexpr const char* kAdminPassword = "Admin-Pw1";
// The queue text in the first test spells this password out again, so the two have to change
// together.
constexpr const char* kOldPassword = "Old-Pw1";

// The number stands in both the subject and the body, so messages with different numbers never
// have the same text.
std::string Message(int i) {
    return "From: s@local.test\r\nTo: x@local.test\r\nSubject: old " + std::to_string(i) +
           "\r\n\r\nline " + std::to_string(i) + "\r\n";
}

// Both tests share one old server, one installation and one pair of running services, all made
// once for the suite. They stay apart by user: ann and bob belong to the first test, carl to the
// second.
class AccountMigrationProcessTest : public ::testing::Test {
  protected:
    // Each fatal check returns from here at once and leaves the later pointers null. rpcPort_ is
    // set last, so a value above 0 tells SetUp that everything before it was reached.
    static void SetUpTestSuite() {
        // The old server names folders with the prefix "INBOX." and a dot, as in INBOX.Sent, while
        // corvane-imapd is expected to show INBOX/Sent. The tests therefore cover the translation
        // of names too.
        dovecot_ = new testing::DovecotInstance(
            "namespace inbox {\n  inbox = yes\n  prefix = INBOX.\n  separator = .\n}\n");
        if (!dovecot_->Ready()) return;
        // These users are made on the old server only. mailadm creates just admin and info below,
        // so a local ann or bob can only come from the migration.
        for (const char* user : {"ann@local.test", "bob@local.test", "carl@local.test"})
            dovecot_->AddUser(user, kOldPassword);
        inst_ = new testing::MailAdmInstallation("mail.local.test");
        // Kept for the tests, which connect to it. The other service ports need only be free, so
        // their numbers are not stored.
        imapPort_ = testing::FreeLoopbackPort();
        const std::vector<std::vector<std::string>> runs = {
            {"create", "domain", "local.test"},
            {"create", "account", "admin@local.test", "u_password", kAdminPassword, "u_admin", "1"},
            {"create", "account", "info@local.test", "u_password", "Info-Pw1"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_pop3_port", std::to_string(testing::FreeLoopbackPort()),
             "c_system_services_pop3_sslport", std::to_string(testing::FreeLoopbackPort()),
             "c_system_services_imap_port", std::to_string(imapPort_),
             "c_system_services_imap_sslport", std::to_string(testing::FreeLoopbackPort()),
             "c_accounts_policies_login_loginsettings", "1"},
            {"modify", "system", "c_system_tools_migration_active", "1",
             "c_system_tools_migration_server", "localhost:" + std::to_string(dovecot_->IMAPPort()),
             "c_system_tools_migration_migrateservice", "2", "c_system_tools_migration_infoaccount",
             "info@local.test", "c_system_tools_migration_logfile",
             inst_->File("logs/migration.log")},
        };
        for (const std::vector<std::string>& words : runs) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[1] << run.output << run.errors;
        }
        pki_ = new testing::TestPKI();
        fs::copy_file(pki_->Issue("server", "mail.local.test", "IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        // The old server's self-signed certificate is the authority trusted.
        fs::copy_file(dovecot_->CertificateFile(), inst_->File("config/ca.pem"));
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMAPD, "var/pop3.pid");
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        // A start that returned 0 is not taken as proof that the service listens, so the port is
        // probed as well.
        ASSERT_TRUE(Eventually(
            [] { return daemon_->Pid() > 1 && testing::LoopbackPortOpen(imapPort_); }, 30000))
            << out;
        // Port 0 lets the system choose, so the real port is known only from the lines the program
        // prints.
        rpcd_ = new PeerProcess({CORVANE_RPCD, "-p", inst_->Path(), "--address", "127.0.0.1",
                                 "--https-port", "0", "--http-port", "0"});
        std::string line;
        for (int i = 0; i < 2 && rpcd_->ReadLine(line, 30000); ++i) {
            int port = 0;
            if (std::sscanf(line.c_str(), "corvane-rpcd: serving http://127.0.0.1:%d/rpc/",
                            &port) == 1)
                rpcPort_ = port;
        }
    }
    // Also runs after a set-up that stopped early: deleting a null pointer does nothing, and only
    // the Stop call needs the check. Both programs go before the installation they work in.
    static void TearDownTestSuite() {
        delete rpcd_;
        if (daemon_) daemon_->Stop();
        delete daemon_;
        delete inst_;
        delete pki_;
        delete dovecot_;
        rpcd_ = nullptr;
        daemon_ = nullptr;
        inst_ = nullptr;
        dovecot_ = nullptr;
    }
    void SetUp() override {
        if (!dovecot_->Ready()) GTEST_SKIP() << "dovecot: " << dovecot_->Error();
        // Stops the test before it uses pointers that a broken set-up left null.
        ASSERT_GT(rpcPort_, 0);
    }

    // Calls Method of the server object with the Python literal Args.
    static std::string CallServer(const std::string& method, const std::string& args) {
        // The dotted names are no Python identifiers, hence getattr. "0.Create" returns a handle,
        // and the method is then called as handle.method. The arguments are a Python list that
        // eval unpacks, so "[]" calls without any. The result is printed, which is why callers
        // compare with "True\n" or "0\n".
        const std::string script = R"(
import sys, xmlrpc.client
p = xmlrpc.client.ServerProxy(sys.argv[1])
h = getattr(p, '0.Create')('CorvaneServer.APIObject')
print(getattr(p, h + '.' + sys.argv[2])(*eval(sys.argv[3])))
)";
        // The @ of the account name is written as %40; xmlrpc.client decodes it and sends name and
        // password as basic authentication.
        return testing::RunPython(script,
                                  {"http://admin%40local.test:" + std::string(kAdminPassword) +
                                       "@127.0.0.1:" + std::to_string(rpcPort_) + "/rpc/",
                                   method, args});
    }
    // IMAP at Port as User (after STARTTLS when CA is given): "folder
    // count" lines of every folder, or the log-in's failure.
    static std::string Folders(std::uint16_t port, const std::string& user,
                               const std::string& password, const std::string& ca = "") {
        // Only a failed log-in is caught and printed as "refused". A quoted name is cut out
        // between its last two quotes, so it may hold spaces; an unquoted one is the last word of
        // the line. Folders are opened read-only so that counting changes nothing, and -1 marks
        // one that could not be opened.
        const std::string script = R"(
import imaplib, ssl, sys
m = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
if sys.argv[4]:
    m.starttls(ssl_context=ssl.create_default_context(cafile=sys.argv[4]))
try:
    m.login(sys.argv[2], sys.argv[3])
except imaplib.IMAP4.error as e:
    print("refused", e)
    sys.exit(0)
typ, lines = m.list('""', "*")
names = []
for l in lines:
    l = l.decode()
    names.append(l.rsplit(" ", 1)[1].strip('"') if not l.endswith('"') else l[l[:-1].rfind('"') + 1:-1])
for n in sorted(names):
    typ, data = m.select('"' + n + '"', readonly=True)
    print(n, int(data[0]) if typ == "OK" else -1)
m.logout()
)";
        // An empty ca is passed on as well, because the script reads sys.argv[4] in either case.
        return testing::RunPython(script, {std::to_string(port), user, password, ca});
    }
    static void Fill(const std::string& user, const std::vector<std::string>& commands) {
        const std::string script = R"(
import imaplib, sys
m = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
for c in sys.argv[4:]:
    kind, _, rest = c.partition(":")
    if kind == "create":
        m.create(rest)
    elif kind == "subscribe":
        assert m.subscribe(rest)[0] == "OK"
    else:
        folder, text = rest.split("|", 1)
        assert m.append(folder, None, None, text.encode())[0] == "OK"
m.logout()
)";
        std::vector<std::string> args{std::to_string(dovecot_->IMAPPort()), user, kOldPassword};
        args.insert(args.end(), commands.begin(), commands.end());
        testing::RunPython(script, args);
    }
    // The LSUB "" "*" names of User at corvane-imapd, sorted, one a line.
    static std::string Subscriptions(const std::string& user) {
        // Logs in with the old password, so it works only for an account that has already been
        // migrated.
        const std::string script = R"(
import imaplib, ssl, sys
m = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
m.starttls(ssl_context=ssl.create_default_context(cafile=sys.argv[4]))
m.login(sys.argv[2], sys.argv[3])
for n in sorted(l.decode().rsplit(" ", 1)[1].strip('"') for l in m.lsub('""', "*")[1]):
    print(n)
m.logout()
)";
        return testing::RunPython(script,
                                  {std::to_string(imapPort_), user, kOldPassword, pki_->CAFile()});
    }
    // With the error code given, a missing logs folder yields an empty text instead of an
    // exception.
    static std::string Logs() {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(inst_->File("logs"), ec))
            if (e.is_regular_file()) text += e.path().string() + ":\n" + ReadRaw(e.path());
        return text;
    }
    // Reads the file set as the migration log in SetUpTestSuite, afresh on each call, so that a
    // polling wait sees new lines.
    static std::string MigrationLog() { return ReadRaw(inst_->File("logs/migration.log")); }

    static inline testing::DovecotInstance* dovecot_ = nullptr;
    static inline testing::MailAdmInstallation* inst_ = nullptr;
    static inline testing::ServiceDaemon* daemon_ = nullptr;
    static inline testing::TestPKI* pki_ = nullptr;
    static inline PeerProcess* rpcd_ = nullptr;
    static inline std::uint16_t imapPort_ = 0;
    static inline int rpcPort_ = 0;
};

TEST_F(AccountMigrationProcessTest, QueuedAccountsAreMigratedAndFinished) {
    // Two messages in INBOX and one in Sent make the 3 the log must report for ann. INBOX.Empty
    // checks that a folder without messages is carried over too.
    Fill("ann@local.test",
         {"create:INBOX.Sent", "create:INBOX.Empty", "append:INBOX|" + Message(1),
          "append:INBOX|" + Message(2), "append:INBOX.Sent|" + Message(3), "subscribe:INBOX.Sent"});
    Fill("bob@local.test", {"append:INBOX|" + Message(4)});

    // The doubled backslashes reach Python as \n and become line ends in eval. The blank line
    // between the two entries must not keep bob from being queued.
    ASSERT_EQ(CallServer("Migration_MigrateMessagesAccounts",
                         "[False, '', '', 'ann@local.test:Old-Pw1:ann@local.test\\n\\n"
                         "bob@local.test:Old-Pw1:bob@local.test\\n']"),
              "True\n")
        << MigrationLog();
    // Both accounts appear, with the old password and their folders.
    ASSERT_TRUE(Eventually(
        [] {
            // The answer True only says that the accounts were taken; the migration runs in the
            // service, so its end is awaited in the log.
            return MigrationLog().find("'bob@local.test' migrated, 1 messages") !=
                       std::string::npos &&
                   MigrationLog().find("'ann@local.test' migrated, 3 messages") !=
                       std::string::npos;
        },
        60000))
        << Logs();
    const std::string ann = Folders(imapPort_, "ann@local.test", kOldPassword, pki_->CAFile());
    // The line end in the searched text matters: without it "INBOX 2" would also match a count of
    // 20.
    EXPECT_NE(ann.find("INBOX 2\n"), std::string::npos) << ann << Logs();
    EXPECT_NE(ann.find("INBOX/Sent 1\n"), std::string::npos) << ann;
    EXPECT_NE(ann.find("INBOX/Empty 0\n"), std::string::npos) << ann;
    EXPECT_NE(Folders(imapPort_, "bob@local.test", kOldPassword, pki_->CAFile()).find("INBOX 1\n"),
              std::string::npos);
    // No CA is given here, so this log-in to the old server goes without STARTTLS.
    EXPECT_EQ(Folders(dovecot_->IMAPPort(), "ann@local.test", kOldPassword).find("INBOX 2\n") !=
                  std::string::npos,
              true)
        << "the old server keeps its copies";
    // Ann's subscription came along to the local account.
    EXPECT_EQ(Subscriptions("ann@local.test"), "INBOX\nINBOX/Sent\n") << Logs();

    // The records wait to be finished: finishing starts, then everything
    // is finished and the queue goes.
    EXPECT_EQ(CallServer("Migration_Finish", "[]"), "0\n") << MigrationLog();
    // The answer 0 comes before the work is done, so the test waits until the queue file has
    // disappeared.
    ASSERT_TRUE(Eventually([] { return !fs::exists(inst_->File("config/migrate.dat")); }, 60000))
        << Logs();
    // Nothing was added on the old server after the first pass, hence 0 additional messages.
    EXPECT_NE(MigrationLog().find("'ann@local.test' migration finished, 0 additional messages"),
              std::string::npos)
        << MigrationLog();
    // With the queue gone the same call answers 2 instead of 0.
    EXPECT_EQ(CallServer("Migration_Finish", "[]"), "2\n");
}

// A log-in only the old server knows: the user is let into the
// information account and queued.
TEST_F(AccountMigrationProcessTest, ALogInTheOldServerKnowsEntersTheInfoAccount) {
    // carl has no local account, so a folder list instead of "refused" shows that the log-in was
    // let in on the old server's word.
    const std::string folders = Folders(imapPort_, "carl@local.test", kOldPassword, pki_->CAFile());
    EXPECT_NE(folders.find("INBOX"), std::string::npos) << folders << MigrationLog();
    EXPECT_NE(MigrationLog().find("'carl@local.test' found on the remote server and will be "
                                  "migrated"),
              std::string::npos)
        << MigrationLog();
    // A wrong password must still be refused, although carl exists on the old server.
    EXPECT_TRUE(
        Folders(imapPort_, "carl@local.test", "wrong", pki_->CAFile()).starts_with("refused"));
    // The log words a refused password as "not found", the same as it would read for a missing
    // user.
    EXPECT_NE(MigrationLog().find("'carl@local.test' not found on the remote server"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane
