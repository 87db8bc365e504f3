// Mail received by the SMTP service in an installation that the mailadm
// program made: swaks and python3's smtplib deliver through a session on
// loopback into the accounts' mailboxes (DATA, and BDAT with a raw
// client) through the real account delivery, the IMAP inbox holds what
// they sent without the dot-stuffing of DATA, and an
// open-relay probe by swaks is refused and leaves nothing queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/imap/MessageStore.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/senderauth/SRSAddress.h"
#include "net/dns/DNSQueryCache.h"
#include "platform/os/LoggingHook.h"
#include "smtp/testing/SMTPTestSite.h"
#include "startup/ServerStartup.h"
#include "startup/testing/ServerInstallation.h"
#include "store/AccountStateFiles.h"
#include "store/AccountUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"
#include "testsupport/ZoneServer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::ToolOutput;

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) names.push_back(e.path().string());
    return names;
}

// The message files of a mailbox (its IMAP inbox), side files left out.
std::vector<std::string> MailIn(const std::string& mailbox) {
    return testing::FilesEndingIn(mailbox, ".imap", true);
}

class SMTPReceiveInstallationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_installation_ = new testing::ServerInstallation;
        ASSERT_NO_FATAL_FAILURE(server_installation_->Start(
            "mail.one.test",
            {
                {"create", "domain", "one.test"},
                {"create", "account", "john@one.test", "u_name", "John"},
                {"create", "account", "jane@one.test", "u_name", "Jane"},
                {"create", "account", "sam@one.test", "u_name", "Sam", "u_numbersendlimit", "1"},
            }));
        inst_ = &server_installation_->Installation();
        // The real account delivery, whatever an earlier test of this
        // program installed.
        DeliverToAccountHook().Set(&DeliverToAccount);
        DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);
        server_ = new testing::SMTPTestServer();
    }
    static void TearDownTestSuite() {
        server_->WaitIdle();
        delete server_;
        delete server_installation_;
        server_installation_ = nullptr;
        inst_ = nullptr;
    }
    void TearDown() override { server_->WaitIdle(); }

    // The file of the account's mailbox that no earlier call returned,
    // from the field after the Received field on. A file that is still
    // being written (it changes between two reads) is left for a later
    // call.
    static std::string NewMail(const std::string& mailbox) {
        static std::vector<std::string> seen;
        std::string found;
        for (const std::string& f : MailIn(inst_->File("mail/one.test/") + mailbox)) {
            if (std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
            const std::string first = ReadRaw(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::string again = ReadRaw(f);
            if (first.empty() || first != again) continue;
            seen.push_back(f);
            found = again;
        }
        const std::size_t body = found.find("\r\n", found.find("Received:"));
        std::size_t start = 0;
        // Skip the Received field with its continuation lines.
        for (start = body + 2;
             start < found.size() && (found[start] == ' ' || found[start] == '\t');
             start = found.find("\r\n", start) + 2) {
        }
        return found.substr(std::min(start, found.size()));
    }

    static testing::ServerInstallation* server_installation_;
    static const testing::MailAdmInstallation* inst_;
    static testing::SMTPTestServer* server_;
};

testing::ServerInstallation* SMTPReceiveInstallationTest::server_installation_ = nullptr;
const testing::MailAdmInstallation* SMTPReceiveInstallationTest::inst_ = nullptr;
testing::SMTPTestServer* SMTPReceiveInstallationTest::server_ = nullptr;

TEST_F(SMTPReceiveInstallationTest, SwaksDeliversIntoTheMailbox) {
    int rc = -1;
    const std::string out = ToolOutput(
        "swaks --server 127.0.0.1 --port " + std::to_string(server_->Port()) +
            " --from ann@example.org --to john@one.test --helo client.test"
            " --header 'Subject: from swaks' --body 'first line\n.\n.x\n..\nlast line' 2>&1",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Message id"), std::string::npos) << out;
    // The IMAP mailbox holds the text as swaks meant it, unstuffed.
    const std::string mail = NewMail("john");
    EXPECT_NE(mail.find("Subject: from swaks\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\n\r\nfirst line\r\n.\r\n.x\r\n..\r\nlast line"), std::string::npos)
        << mail;
}

TEST_F(SMTPReceiveInstallationTest, SmtplibDeliversAndTheOpenRelayProbeIsRefused) {
    const std::string script = R"(
import smtplib, sys
port = int(sys.argv[1])
body = 'Subject: from smtplib\r\n\r\n.\r\n.x\r\n..\r\nend\r\n'
with smtplib.SMTP('127.0.0.1', port, timeout=20) as s:
    s.ehlo('client.test')
    s.sendmail('ann@example.org', ['jane@one.test', 'john@one.test'], body)
    try:
        s.sendmail('ann@example.org', ['victim@remote.test'], body)
        print('relayed')
    except smtplib.SMTPRecipientsRefused as e:
        code, text = e.recipients['victim@remote.test']
        print('refused', code, text.decode())
)";
    int rc = -1;
    const std::string out = testing::RunPython(script, {std::to_string(server_->Port())}, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "refused 550 5.7.1 <victim@remote.test>... we do not relay <ann@example.org>\n");
    // The whole message as smtplib sent it, its last line end included.
    const std::string expected = "Subject: from smtplib\r\n\r\n.\r\n.x\r\n..\r\nend\r\n";
    EXPECT_EQ(NewMail("jane"), expected);
    EXPECT_EQ(NewMail("john"), expected);
    // Nothing went to the outgoing queue.
    EXPECT_TRUE(FilesIn(OutgoingQueuePath()).empty());
}

TEST_F(SMTPReceiveInstallationTest, SwaksOpenRelayProbesAreRefused) {
    for (const std::string& to :
         {std::string("victim@remote.test"), std::string("victim%remote.test@one.test"),
          std::string("@one.test:victim@remote.test")}) {
        int rc = -1;
        const std::string out = ToolOutput(
            "swaks --server 127.0.0.1 --port " + std::to_string(server_->Port()) +
                " --from john@one.test --to '" + to + "' --helo client.test --body x 2>&1",
            &rc);
        EXPECT_NE(rc, 0) << to << out;
        EXPECT_NE(out.find("<** 5"), std::string::npos) << to << out;
    }
    EXPECT_TRUE(FilesIn(OutgoingQueuePath()).empty());
}

// postfix's smtp-source as the client: several sessions, each with several
// pipelined transactions, every message arrives once.
TEST_F(SMTPReceiveInstallationTest, SmtpSourceSessionsDeliverEveryMessage) {
    const std::size_t before = MailIn(inst_->File("mail/one.test/jane")).size();
    int rc = -1;
    const std::string out = ToolOutput(
        "timeout 60 smtp-source -c -s 3 -m 12 -l 4096 -f ann@example.org"
        " -t jane@one.test -M client.test 127.0.0.1:" +
            std::to_string(server_->Port()) + " 2>&1",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    server_->WaitIdle();
    const std::vector<std::string> files = MailIn(inst_->File("mail/one.test/jane"));
    ASSERT_EQ(files.size(), before + 12) << out;
}

// One transaction's replies: MAIL with Sender, then RCPT with Recipient;
// the session ends with QUIT.
std::pair<std::string, std::string> MailAndRcpt(std::uint16_t port, const std::string& sender,
                                                const std::string& recipient) {
    testing::SMTPTestClient c;
    if (!c.Connect(port)) return {"no connection", ""};
    c.ReadReply();
    c.Command("EHLO client.test");
    const std::string mail = c.Command("MAIL FROM:" + sender);
    const std::string rcpt = c.Command("RCPT TO:" + recipient);
    c.Command("QUIT");
    return {mail, rcpt};
}

// The sender checks of MAIL act at RCPT through the server's DNS tests: a
// sender domain that does not exist is refused (a server failure proves
// nothing), and a client listed by a zone of rbl.dat is refused with the
// zone's text.
TEST_F(SMTPReceiveInstallationTest, SenderChecksUseTheDNSAndTheBlockListFile) {
    testing::ZoneServer& zone = testing::ZoneServer::Shared();
    zone.Add(
        "exists.test. 60 IN MX 10 mx.exists.test.\n"
        "1.0.0.127.listed.test. 60 IN A 127.0.0.2\n");
    SetDnsQuerySettings(zone.Address(), 2, 1, false);
    TMailServer& s = MailServer();
    struct Case {
        const char* Name;
        bool RejectMX, DNSBL;
        const char* RBLFile;
        const char* Sender;
        const char* RcptReply;  // its start
    };
    const Case cases[] = {
        {"domain with MX", true, false, "", "<ann@exists.test>", "250 "},
        {"domain that does not exist", true, false, "", "<ann@nosuch.test>",
         "501 5.7.1 <ann@nosuch.test>... Sender domain must exist"},
        {"DNS server failure", true, false, "", "<ann@x.servfail.test>", "250 "},
        {"check off", false, false, "", "<ann@nosuch.test>", "250 "},
        {"client not listed", false, true, "clean.test;Listed by clean\r\n", "<ann@exists.test>",
         "250 "},
        {"client listed", false, true, "clean.test\r\nlisted.test;Listed by the test zone\r\n",
         "<ann@exists.test>", "Listed by the test zone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        s.Config.C_Mail_Security_Protection_RejectMX = c.RejectMX;
        s.Config.C_Mail_Security_Protection_DNSBL = c.DNSBL;
        testing::WriteRaw(inst_->File("config/rbl.dat"), c.RBLFile);
        const auto [mail, rcpt] = MailAndRcpt(server_->Port(), c.Sender, "<john@one.test>");
        EXPECT_EQ(mail.substr(0, 4), "250 ") << mail;
        if (std::string_view(c.RcptReply).starts_with("250 ") ||
            std::string_view(c.RcptReply).starts_with("501 ")) {
            EXPECT_EQ(rcpt.substr(0, std::strlen(c.RcptReply)), c.RcptReply) << rcpt;
        } else {
            EXPECT_NE(rcpt[0], '2') << rcpt;
            EXPECT_NE(rcpt.find(c.RcptReply), std::string::npos) << rcpt;
        }
    }
    s.Config.C_Mail_Security_Protection_RejectMX = 0;
    s.Config.C_Mail_Security_Protection_DNSBL = 0;
    std::remove(inst_->File("config/rbl.dat").c_str());
}

// redirect.dat rewrites a recipient at RCPT: a domain of elsewhere becomes
// a local one (so no relaying is asked for) and the message reaches the
// local mailbox; a conditional line is for authenticated or trusted
// clients only.
TEST_F(SMTPReceiveInstallationTest, RedirectFileRewritesTheRecipient) {
    const std::string file = inst_->File("config/redirect.dat");
    struct Case {
        const char* Name;
        const char* Lines;
        bool Accepted;
    };
    const Case cases[] = {
        {"no redirect file", nullptr, false},
        {"line of the domain", "# moved\r\n@moved.test=one.test\r\n", true},
        {"line of the address", "john@moved.test=jane@one.test\r\n", true},
        {"conditional line, untrusted client", "@moved.test=one.test;4\r\n", false},
        {"line of another domain", "@else.test=one.test\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::remove(file.c_str());
        if (c.Lines != nullptr) testing::WriteRaw(file, c.Lines);
        const std::string rcpt =
            MailAndRcpt(server_->Port(), "<ann@example.org>", "<john@moved.test>").second;
        EXPECT_EQ(rcpt.substr(0, 4) == "250 ", c.Accepted) << rcpt;
    }
    // A line with flag 2 lifts the refusal of a local sender from outside.
    MailServer().C_Mail_Security_Relay_RejectLocalUnauth = 1;
    std::remove(file.c_str());
    const std::string refused =
        MailAndRcpt(server_->Port(), "<jane@one.test>", "<john@one.test>").second;
    EXPECT_EQ(refused.substr(0, 10), "550 5.7.1 ") << refused;
    testing::WriteRaw(file, "john@one.test=john@one.test;2\r\n");
    const std::string lifted =
        MailAndRcpt(server_->Port(), "<jane@one.test>", "<john@one.test>").second;
    EXPECT_EQ(lifted.substr(0, 4), "250 ") << lifted;
    MailServer().C_Mail_Security_Relay_RejectLocalUnauth = 0;

    testing::WriteRaw(file, "@moved.test=one.test\r\n");
    int rc = -1;
    const std::string out =
        ToolOutput("swaks --server 127.0.0.1 --port " + std::to_string(server_->Port()) +
                       " --from ann@example.org --to john@moved.test --helo client.test"
                       " --header 'Subject: redirected' --body 'moved here' 2>&1",
                   &rc);
    std::remove(file.c_str());
    ASSERT_EQ(rc, 0) << out;
    const std::string mail = NewMail("john");
    EXPECT_NE(mail.find("Subject: redirected\r\n"), std::string::npos) << mail;
}

// A local user who logged in by POP3 or IMAP from the client's address
// may relay for the POP-before-SMTP interval, until the account's daily
// message limit is used up; a user without such a log-in may not.
TEST_F(SMTPReceiveInstallationTest, POPBeforeSMTPRelaysUntilTheSendLimit) {
    TMailServer& s = MailServer();
    s.Config.C_Mail_Security_Relay_POPSMTP = 1;
    s.Config.C_Mail_Security_Relay_POPSMTPInt = 45;
    s.C_Mail_Security_Relay_POPSMTPGlobal = 0;
    for (const char* who : {"john@one.test", "sam@one.test"}) {
        TUserSetting account{};
        ASSERT_TRUE(FindAccount(who, account)) << who;
        // A log-in finds the mailbox folder there.
        fs::create_directories(AccountStateFolder(account));
        WriteUserAccess(account, atLastPOPIMAPLogin, "127.0.0.1");
    }
    const std::uint16_t port = server_->Port();
    EXPECT_EQ(MailAndRcpt(port, "<john@one.test>", "<friend@remote.test>").second,
              "250 2.1.5 <friend@remote.test>... Recipient ok; will forward\r\n");
    EXPECT_EQ(MailAndRcpt(port, "<jane@one.test>", "<friend@remote.test>").second,
              "550 5.7.1 <friend@remote.test>... we do not relay <jane@one.test>\r\n");
    // Sam may send one message a day: before and after it.
    EXPECT_EQ(MailAndRcpt(port, "<sam@one.test>", "<friend@remote.test>").second.substr(0, 4),
              "250 ");
    TUserSetting sam{};
    ASSERT_TRUE(FindAccount("sam@one.test", sam));
    AddToUserLimits(sam, "one.test", 1, 1000);
    EXPECT_EQ(MailAndRcpt(port, "<sam@one.test>", "<friend@remote.test>").second,
              "550 5.7.1 <friend@remote.test>... we do not relay <sam@one.test>, account limits "
              "apply\r\n");
    s.Config.C_Mail_Security_Relay_POPSMTP = 0;
    EXPECT_NE(MailAndRcpt(port, "<john@one.test>", "<friend@remote.test>").second.substr(0, 4),
              "250 ");
}

// With SRS on, a bounce to an SRS address of a local domain is taken only
// when its hash verifies, and goes on to the address it stands for.
TEST_F(SMTPReceiveInstallationTest, SRSBouncesAreVerifiedAndDecoded) {
    TMailServer& s = MailServer();
    s.C_Mail_SMTP_Other_SPFSRS = 1;
    s.C_Mail_SMTP_Other_SPFSRSKey = "srs-test-key";
    s.C_Mail_SMTP_Other_SPFSRSNDRVerify = 1;
    const std::string srs = BuildSRSAddress("srs-test-key", "<ann@example.org>", "one.test");
    ASSERT_TRUE(IsSRSAddress(srs)) << srs;
    std::string forged = srs;
    // One hash character changed.
    const std::size_t hash = forged.find('+') + 1;
    forged[hash] = forged[hash] == 'a' ? 'b' : 'a';
    const std::uint16_t port = server_->Port();
    EXPECT_EQ(MailAndRcpt(port, "<>", srs).second,
              "250 2.1.5 <ann@example.org>... Recipient ok; will forward\r\n");
    EXPECT_EQ(MailAndRcpt(port, "<>", forged).second,
              "550 5.7.1 <> Access to " + forged + " not allowed [SPF-SRS]\r\n");
    s.C_Mail_SMTP_Other_SPFSRS = 0;
    s.C_Mail_SMTP_Other_SPFSRSNDRVerify = 0;
}

// A private postfix instance as the sending MTA: it relays to the service
// under test, which offers PIPELINING, DSN and SIZE (and CHUNKING, which
// postfix's SMTP client does not use: it sends DATA).
class PostfixSender {
  public:
    explicit PostfixSender(std::uint16_t port) {
        const std::string d = dir_.Path();
        std::filesystem::create_directories(d + "/conf");
        std::filesystem::create_directories(d + "/queue");
        std::filesystem::create_directories(d + "/data");
        std::filesystem::copy_file("/etc/postfix/master.cf", d + "/conf/master.cf");
        testing::WriteRaw(
            d + "/conf/main.cf",
            "compatibility_level = 3.6\nqueue_directory = " + d + "/queue\ndata_directory = " + d +
                "/data\nmail_owner = postfix\nsetgid_group = postdrop\n"
                "myhostname = sender.test\nmydestination =\n"
                "inet_interfaces = loopback-only\ninet_protocols = ipv4\n"
                "relayhost = [127.0.0.1]:" +
                std::to_string(port) + "\nsmtp_tls_security_level = none\nmaillog_file = " + d +
                "/maillog\nmaillog_file_prefixes = " + d + "\nmaster_service_disable = inet\n");
        ToolOutput("chmod -R 755 " + testing::ShellQuote(d) + " && chown postfix " +
                   testing::ShellQuote(d + "/data"));
        int rc = -1;
        const std::string out =
            ToolOutput("umask 022; timeout 60 postfix -c " + Conf() + " start 2>&1", &rc);
        started_ = rc == 0;
        if (!started_) std::fprintf(stderr, "postfix: %s\n", out.c_str());
    }
    ~PostfixSender() {
        if (started_) ToolOutput("timeout 60 postfix -c " + Conf() + " stop 2>&1");
    }
    PostfixSender(const PostfixSender&) = delete;
    PostfixSender& operator=(const PostfixSender&) = delete;

    bool Started() const { return started_; }
    // Hands Message to postfix's sendmail (NOTIFY=SUCCESS,FAILURE) and
    // asks for the queue to be sent at once; the exit status.
    int Send(const std::string& from, const std::string& to, const std::string& message) {
        const std::string file = dir_.File("message.txt");
        testing::WriteRaw(file, message);
        int rc = -1;
        ToolOutput("timeout 60 sendmail -i -C " + Conf() + " -N success,failure -f " + from + " " +
                       to + " < " + testing::ShellQuote(file),
                   &rc);
        ToolOutput("timeout 60 postqueue -c " + Conf() + " -f 2>&1");
        return rc;
    }
    std::string Log() const { return ReadRaw(dir_.File("maillog")); }

  private:
    std::string Conf() const { return testing::ShellQuote(dir_.Path() + "/conf"); }
    testing::TempDir dir_;
    bool started_ = false;
};

TEST_F(SMTPReceiveInstallationTest, PostfixRelaysWithDsnAndSize) {
    PostfixSender postfix(server_->Port());
    ASSERT_TRUE(postfix.Started());
    testing::SMTPLogTap log;
    const std::string message = "Subject: from postfix\n\n.\n.x\n..\nend\n";
    ASSERT_EQ(postfix.Send("ann@sender.test", "john@one.test", message), 0);
    std::string mail;
    ASSERT_TRUE(testing::Eventually(
        [&] {
            mail = NewMail("john");
            return !mail.empty();
        },
        60000))
        << postfix.Log();
    EXPECT_NE(mail.find("Subject: from postfix\r\n"), std::string::npos) << mail;
    // The IMAP mailbox holds the dot lines as postfix was given them.
    EXPECT_NE(mail.find("\r\n\r\n.\r\n.x\r\n..\r\nend"), std::string::npos) << mail;
    const std::string lines = log.Text();
    EXPECT_NE(lines.find("<<< DATA"), std::string::npos) << lines;
    EXPECT_NE(lines.find("NOTIFY=SUCCESS,FAILURE"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" SIZE="), std::string::npos) << lines;
    EXPECT_TRUE(testing::Eventually(
        [&] { return postfix.Log().find("status=sent") != std::string::npos; }, 30000))
        << postfix.Log();
}

// Messages that swaks sends while an IMAP session refreshes the inbox over
// and over: each arrives once, none is indexed while its file is still
// empty, and none is expunged on the way.
TEST_F(SMTPReceiveInstallationTest, SwaksDeliveriesWhileAnIMAPSessionRefreshesLoseNothing) {
    const std::string inbox = inst_->File("mail/one.test/john/inbox/");
    fs::create_directories(inbox);
    TMailboxInfo info;
    info.Specific.FolderDir = inbox;
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    const std::int32_t before = store.Count();
    constexpr int kMessages = 6;
    std::atomic<bool> sending{true};
    std::atomic<int> failed{0};
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i) {
            int rc = -1;
            ToolOutput("timeout 60 swaks --server 127.0.0.1 --port " +
                           std::to_string(server_->Port()) +
                           " --from ann@example.org --to john@one.test --helo client.test"
                           " --header 'Subject: parallel " +
                           std::to_string(i) + "' --body 'text' 2>&1",
                       &rc);
            if (rc != 0) ++failed;
        }
        sending = false;
    });
    std::vector<std::string> pending;
    int emptySeen = 0;
    // Bounded: every swaks run has its time-out.
    while (sending.load()) {
        store.Open(info, true, nullptr, nullptr, false);
        pending.insert(pending.end(), store.Pending.begin(), store.Pending.end());
        for (const auto& item : store.Items) emptySeen += item->FileSize == 0;
    }
    sender.join();
    server_->WaitIdle();
    ASSERT_TRUE(store.Open(info, true, nullptr, nullptr, false));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(emptySeen, 0);
    EXPECT_TRUE(pending.empty()) << pending.front();
    ASSERT_EQ(store.Count(), before + kMessages);
    std::vector<int> seen(kMessages, 0);
    for (std::int32_t n = before + 1; n <= store.Count(); ++n) {
        const std::string mail = ReadRaw(inbox + store.Item(n).FileName);
        for (int i = 0; i < kMessages; ++i)
            if (mail.find("Subject: parallel " + std::to_string(i) + "\r\n") != std::string::npos)
                ++seen[i];
    }
    EXPECT_EQ(seen, std::vector<int>(kMessages, 1));
}

}  // namespace
}  // namespace corvane
