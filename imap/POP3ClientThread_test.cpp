#include "imap/POP3ClientThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/MailHooks.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/StoredMessage.h"
#include "store/AccountSave.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadRaw;
using corvane::testing::WriteRaw;

// One dovecot for every case of the program, started on first use and
// stopped when the program's tests end.
constexpr int kUsers = 8;
constexpr const char* kPassword = "s3cret-Pw";
std::string User(int i) {
    return "user" + std::to_string(i) + "@remote.test";
}

class DovecotEnvironment : public ::testing::Environment {
  public:
    static corvane::testing::DovecotInstance& Get() {
        if (!instance_) {
            instance_ = std::make_unique<corvane::testing::DovecotInstance>();
            // All users before the first log-in: the peer may not see a
            // passwd-file changed twice within one second.
            if (instance_->Ready())
                for (int i = 1; i <= kUsers; ++i) instance_->AddUser(User(i), kPassword);
        }
        return *instance_;
    }
    void TearDown() override { instance_.reset(); }

  private:
    static inline std::unique_ptr<corvane::testing::DovecotInstance> instance_;
};
[[maybe_unused]] ::testing::Environment* const kDovecotEnvironment =
    ::testing::AddGlobalTestEnvironment(new DovecotEnvironment);

corvane::testing::DovecotInstance& Dovecot() {
    return DovecotEnvironment::Get();
}

// A local installation with ann@example.com, and the remote mailbox
// Remote on the dovecot peer.
class POP3ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Dovecot().Ready()) GTEST_SKIP() << "dovecot: " << Dovecot().Error();
        InstallMailHooks();
        InstallDeliveryHooks();
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_Delivery_MDAInternal = 0;
        s.C_Mail_SMTP_Other_Dedupe = 0;
        s.C_Mail_SMTP_Delivery_UseIncomingQueue = 0;
        s.Config.C_Accounts_Global_Accounts_UserStat = 0;
        s.Config.C_System_Tools_AutoArchive_Enable = 0;
        s.Config.C_Mail_SMTP_Delivery_UseTLSSSL = 1;
        corvane::testing::AddDomainWithConfig(inst_, "example.com",
                                              corvane::testing::MakeDomainConfig());
        TUserSetting ann = corvane::testing::MakeUser("ann", "ann", "pw");
        ann.Variant.User.Protocols = atPOP3;
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("example.com", ann, no, "admin"));
        // The peer's self-signed certificate is the authority we trust.
        fs::copy_file(Dovecot().CertificateFile(), inst_.Config("ca.pem"),
                      fs::copy_options::overwrite_existing);
        ResetPOP3ClientTLSContext();
        ASSERT_LT(users_, kUsers);
        remote_ = User(++users_);
        std::memset(static_cast<void*>(&config_), 0, sizeof config_);
        config_.Name = "acct";
        config_.AccountDomain = "example.com";
        config_.ForwardTo = "ann@example.com";
        config_.UserName = remote_;
        config_.Password = password_;
        config_.DataFile = "remote/" + remote_ + ".uidl";
    }
    void TearDown() override { ResetPOP3ClientTLSContext(); }

    // Runs one session to the end; its outcome.
    std::uint8_t Run(std::uint16_t port, TRemoteSSL tls = rsDetect) {
        TPOP3ClientThread thread("localhost", nullptr, mcNone, tls, config_, port, "");
        thread.Start();
        thread.WaitFor();
        return thread.Outcome();
    }
    std::vector<std::string> Mailbox() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_.Mail("example.com/ann"), ec))
            if (e.path().extension() == ".tmp") out.push_back(ReadRaw(e.path()));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::size_t OnServer() const {
        std::size_t n = 0;
        for (const char* sub : {"new", "cur"})
            for (const auto& e : fs::directory_iterator(Dovecot().Maildir(remote_) + sub))
                n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    static std::string Message(int i) {
        return "From: s@remote.test\r\nTo: x@remote.test\r\nSubject: m" + std::to_string(i) +
               "\r\n\r\n.a line that begins with a dot\r\nline " + std::to_string(i) + "\r\n";
    }

    corvane::testing::TestInstallation inst_;
    TRemoteConfig config_{};
    std::string remote_;
    const std::string password_ = kPassword;
    static inline int users_ = 0;
};

TEST_F(POP3ClientTest, DownloadsOverSTLSDeliversAndDeletesWithoutLoggingThePassword) {
    for (int i = 1; i <= 3; ++i) Dovecot().AddMessage(remote_, Message(i));
    corvane::testing::LogKindTap<ltPOP3> log;
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoggedIn) << log.Text();
    const std::vector<std::string> box = Mailbox();
    ASSERT_EQ(box.size(), 3u) << log.Text();
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(box[i - 1].ends_with(StuffMessageText(Message(i)))) << box[i - 1];
    EXPECT_EQ(OnServer(), 0u);
    const std::string text = log.Text();
    EXPECT_NE(text.find(">>> STLS"), std::string::npos) << text;
    EXPECT_NE(text.find(">>> PASS *********"), std::string::npos) << text;
    EXPECT_EQ(text.find(password_), std::string::npos) << text;
}

TEST_F(POP3ClientTest, LeaveOnServerRemembersAndDeleteByCountDeletes) {
    config_.LeaveOnServer = 1;
    Dovecot().AddMessage(remote_, Message(1));
    Dovecot().AddMessage(remote_, Message(2));
    EXPECT_EQ(Run(Dovecot().POP3SPort(), rsDirect), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(Mailbox().size(), 2u);
    EXPECT_EQ(OnServer(), 2u);
    EXPECT_EQ(ParseUIDLList(inst_.Root() + config_.DataFile.str(), true).size(), 2u);

    // Known messages are not fetched again; a new one is.
    Dovecot().AddMessage(remote_, Message(3));
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(Mailbox().size(), 3u);
    EXPECT_EQ(OnServer(), 3u);

    // Three on the server and a delete count of 3: every one goes.
    config_.DeleteCount = 3;
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(Mailbox().size(), 3u);
    EXPECT_EQ(OnServer(), 0u);
}

TEST_F(POP3ClientTest, APOPWithoutTLSAndARefusedLogIn) {
    Dovecot().AddMessage(remote_, Message(1));
    config_.APOP = 1;
    corvane::testing::LogKindTap<ltPOP3> log;
    EXPECT_EQ(Run(Dovecot().POP3Port(), rsDisable), kRemoteOutcomeLoggedIn) << log.Text();
    EXPECT_EQ(Mailbox().size(), 1u);
    EXPECT_EQ(log.Text().find(password_), std::string::npos);

    config_.APOP = 0;
    config_.Password = "wrong";
    Dovecot().AddMessage(remote_, Message(2));
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoginRefused);
    EXPECT_EQ(OnServer(), 1u);
}

TEST_F(POP3ClientTest, AnUntrustedCertificateEndsTheSessionBeforeThePassword) {
    fs::remove(inst_.Config("ca.pem"));
    ResetPOP3ClientTLSContext();
    Dovecot().AddMessage(remote_, Message(1));
    corvane::testing::LogKindTap<ltPOP3> log;
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeFailed);
    EXPECT_EQ(log.Text().find("PASS"), std::string::npos) << log.Text();
    EXPECT_EQ(OnServer(), 1u);
    EXPECT_TRUE(Mailbox().empty());
}

}  // namespace
}  // namespace corvane
