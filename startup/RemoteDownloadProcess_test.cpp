// The remote-account downloads of the POP3 and IMAP service as a process:
// corvane-imapd on an installation that mailadm made, with a remote
// account whose schedule never comes due, fetching from a private dovecot
// on loopback once it is asked to with service message 1280 WParam 1; the
// messages reach the local mailbox byte for byte through the real
// incoming processing and delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "core/ServiceControl.h"
#include "core/ServiceProcess.h"
#include "mail/delivery/StoredMessage.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ReadRaw;

// The same two constants create the user on dovecot and fill in the remote account, so both ends
// agree on the login.
constexpr const char* kRemoteUser = "collect@remote.test";
constexpr const char* kRemotePassword = "Remote-Pw1";

// The body starts with a dot, which POP3 doubles in transit, so a download that failed to undo
// this would show. The number appears in the subject and in the last line and keeps the messages
// apart.
std::string Message(int i) {
    return "From: s@remote.test\r\nTo: x@remote.test\r\nSubject: collected " + std::to_string(i) +
           "\r\n\r\n.dotted line\r\nline " + std::to_string(i) + "\r\n";
}

// One dovecot, one installation and one daemon serve the whole suite. Without a usable dovecot the
// setup returns before it makes the other two, their pointers stay null, and SetUp skips each
// test.
class RemoteDownloadProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dovecot_ = new testing::DovecotInstance();
        if (!dovecot_->Ready()) return;
        dovecot_->AddUser(kRemoteUser, kRemotePassword);
        inst_ = new testing::MailAdmInstallation("mail.local.test");
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMAPD, "var/pop3.pid");
        port_ = testing::FreeLoopbackPort();
        // The order is needed: the account lies in the domain, and the remote account names the
        // domain and forwards to ann. The POP3 port is picked beforehand because the readiness
        // check needs it again, while the other three listeners just need free ports.
        const std::vector<std::vector<std::string>> runs = {
            {"create", "domain", "local.test"},
            {"create", "account", "ann@local.test", "u_password", "Local-Pw1", "u_accounttype",
             "0"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_pop3_port", std::to_string(port_), "c_system_services_pop3_sslport",
             std::to_string(testing::FreeLoopbackPort()), "c_system_services_imap_port",
             std::to_string(testing::FreeLoopbackPort()), "c_system_services_imap_sslport",
             std::to_string(testing::FreeLoopbackPort()), "c_system_log_services_pop3", "1"},
            // APOP without TLS: the peer's certificate is nobody's.
            {"create", "remoteaccount", "", "RA_Name", "collect", "RA_DomainString", "local.test",
             "RA_Server", "127.0.0.1:" + std::to_string(dovecot_->POP3Port()), "RA_UserName",
             kRemoteUser, "RA_Password", kRemotePassword, "RA_APOP", "1", "RA_TLSSSL", "2",
             "RA_ForwardTo", "ann@local.test"},
        };
        for (const std::vector<std::string>& words : runs) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[1] << run.output << run.errors;
        }
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        // Start returning 0 is not taken as ready: both the pid and an open POP3 port are awaited,
        // and on a timeout the daemon's start output is shown.
        ASSERT_TRUE(Eventually(
            [] { return daemon_->Pid() > 1 && testing::LoopbackPortOpen(port_); }, 30000))
            << out;
    }
    // The daemon is stopped before the installation it runs on is deleted, and dovecot goes last.
    // daemon_ is null when the setup returned early, hence the test before Stop.
    static void TearDownTestSuite() {
        if (daemon_) daemon_->Stop();
        delete daemon_;
        delete inst_;
        delete dovecot_;
        daemon_ = nullptr;
        inst_ = nullptr;
        dovecot_ = nullptr;
    }
    void SetUp() override {
        if (!dovecot_->Ready()) GTEST_SKIP() << "dovecot: " << dovecot_->Error();
    }

    // Used as failure text only. With the error_code a missing log folder gives an empty string
    // and not an exception that would hide the real failure.
    static std::string Logs() {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(inst_->File("logs"), ec))
            if (e.is_regular_file()) text += e.path().string() + ":\n" + ReadRaw(e.path());
        return text;
    }
    static std::vector<std::string> Mailbox() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_->File("mail/local.test/ann"), ec))
            if (e.path().extension() == ".tmp") out.push_back(ReadRaw(e.path()));
        // Directory order is unspecified, so the messages are sorted by content. They first differ
        // at the number in the subject, which puts message 1 before message 2; from ten messages
        // on, 10 would come before 2.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A Maildir keeps unseen messages in new and moves them to cur once a client has opened the
    // mailbox, so counting one folder alone could miss some. A folder that cannot be opened counts
    // as empty.
    static std::size_t OnServer() {
        std::size_t n = 0;
        std::error_code ec;
        for (const char* sub : {"new", "cur"})
            for (const auto& e : fs::directory_iterator(dovecot_->Maildir(kRemoteUser) + sub, ec))
                n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    static inline testing::DovecotInstance* dovecot_ = nullptr;
    static inline testing::MailAdmInstallation* inst_ = nullptr;
    static inline testing::ServiceDaemon* daemon_ = nullptr;
    static inline int port_ = 0;
};

TEST_F(RemoteDownloadProcessTest, ARunNowRequestDownloadsTheAccountAtOnce) {
    dovecot_->AddMessage(kRemoteUser, Message(1));
    dovecot_->AddMessage(kRemoteUser, Message(2));
    // Its schedule is empty: nothing happens until it is asked for.
    EXPECT_TRUE(Mailbox().empty());
    // This is the starting point for the wait below: the count has to fall from 2 to 0, which
    // shows that the download also removed what it fetched.
    EXPECT_EQ(OnServer(), 2u);

    {
        testing::ServicePipeWiring wiring(*inst_);
        // The pipe server comes up after the listeners.
        ASSERT_TRUE(Eventually([] { return IsServiceRunning(stPOP3); }, 30000)) << Logs();
        bool ok = false;
        // ok only tells that the call went through. The download is awaited separately, outside
        // this block, when the pipe wiring is no longer needed.
        PipeSendCall(stPOP3, WM_ServiceReload, SR_ETRNOrRemoteAccounts, 0, true, 20000, &ok);
        ASSERT_TRUE(ok) << Logs();
    }
    // Both conditions are awaited together because POP3 removes messages only when the session
    // ends with QUIT, so the mailbox can be complete while the server still holds both.
    ASSERT_TRUE(Eventually([] { return Mailbox().size() == 2 && OnServer() == 0; }, 30000))
        << Mailbox().size() << " delivered, " << OnServer() << " left on the server";
    const std::vector<std::string> box = Mailbox();
    // The stored form of each message, as the SMTP service would store it.
    EXPECT_EQ(box[0], StoredFormOfPlainText(Message(1)));
    EXPECT_EQ(box[1], StoredFormOfPlainText(Message(2)));
}

}  // namespace
}  // namespace corvane
