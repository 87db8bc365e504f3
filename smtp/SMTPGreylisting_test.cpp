// Greylisting in the SMTP session with real clients on loopback and the
// anti-spam database on SQLite: swaks is refused with "451 4.7.1 Please
// try again later", refused again inside the waiting time and accepted
// once the stored row is older than the wait; postfix, as a sender that
// retries on its own, gets its message through on a later attempt. The
// IPs rows are read with the sqlite3 shell.
#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <mutex>
#include <string>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "mail/antispam/Greylisting.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "smtp/SMTPHooks.h"
#include "smtp/testing/SMTPTestSite.h"
#include "store/DBRoutineTable.h"
#include "testsupport/PostfixInstance.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::FakeDeliverySeams;
using testing::ShellQuote;
using testing::SMTPTestSite;

class SMTPGreylistingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        site_ = new SMTPTestSite();
        InstallSMTPHooks();
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        SMTPTestSite::Settings();
        fakes_ = std::make_unique<FakeDeliverySeams>();
        InstallSMTPHooks();
        InstallGreylistHooks();
        DeliverLocalHook().Set(
            [this](TSMTPConnection& conn, bool, bool, std::string_view, bool, bool) {
                std::filesystem::remove(conn.FileName.str());
                std::lock_guard<std::mutex> g(mutex_);
                ++delivered_;
                return true;
            });

        const std::string root = site_->Installation().Root();
        TServerPaths paths = GetServerPaths();
        paths.SpamFolder = root + "spam/";
        SetServerPaths(paths);
        std::filesystem::create_directories(paths.SpamFolder);
        TMailServer& m = MailServer();
        m.C_AS_General_Enable = 1;
        m.C_AS_General_ProcessingMode = 0;
        m.AccountDBType = dbtDefault;
        // The table's hooks again: an earlier installation's end took them out.
        RemoveDBRoutineTable();
        InstallDBRoutineTable();
        ASSERT_TRUE(EnsureDatabaseLoaded(false));
        DBSetInstallFolder(root);
        Spam(120);
        std::filesystem::remove(Database());
        ASSERT_TRUE(DBRoutines().DBCreateSenderTables(kConnection));
    }
    void TearDown() override {
        EXPECT_TRUE(site_->Server().WaitIdle());
        fakes_.reset();
        DeliverLocalHook().Reset();
        DBCloseAllConnections();
        RemoveDBRoutineTable();
        MailServer().C_AS_General_Enable = 0;
        ResetSpamSettings();
    }

    // Greylisting on with a wait of Allow seconds.
    static void Spam(std::int32_t allow) {
        TSpamSettings s;
        s.SpamGLActive = true;
        s.SpamGLAllow = allow;
        s.SpamWList = false;
        s.SpamChallengeConnection = kConnection;
        testing::WriteRaw(SpamSettingsFileName(), SpamSettingsText(s));
        ASSERT_TRUE(LoadSaveSpamConfig("", false));
    }
    static std::string Database() { return site_->Installation().Root() + "spam/antispam.db"; }
    static std::string Shell(const std::string& sql) {
        return testing::ToolOutput("sqlite3 " + ShellQuote(Database()) + " " + ShellQuote(sql) +
                                   " 2>&1");
    }
    static std::string Swaks(std::uint16_t port) {
        return testing::RunTool("swaks --server 127.0.0.1 --port " + std::to_string(port) +
                                    " --helo client.example --from ann@remote.test"
                                    " --to joe@example.com",
                                60)
            .output;
    }
    int Delivered() {
        std::lock_guard<std::mutex> g(mutex_);
        return delivered_;
    }

    static constexpr const char* kConnection = "spam/antispam.db;;;;7;3";
    static SMTPTestSite* site_;
    std::unique_ptr<FakeDeliverySeams> fakes_;
    std::mutex mutex_;
    int delivered_ = 0;
};

SMTPTestSite* SMTPGreylistingTest::site_ = nullptr;

TEST_F(SMTPGreylistingTest, SwaksIsRefusedUntilTheWaitHasPassed) {
    const std::string refused = "<** 451 4.7.1 Please try again later";
    std::string out = Swaks(site_->Port());
    EXPECT_NE(out.find(refused), std::string::npos) << out;
    EXPECT_EQ(Shell("SELECT ipAddress, ipEmail, ipAuthorized FROM IPs;"),
              "ann@remote.test|joe@example.com|0\n");
    const std::string first = Shell("SELECT ipCreationDate, ipCreationTime FROM IPs;");

    // Inside the 120 seconds: refused again, the first attempt's time kept.
    out = Swaks(site_->Port());
    EXPECT_NE(out.find(refused), std::string::npos) << out;
    EXPECT_EQ(Shell("SELECT ipCreationDate, ipCreationTime FROM IPs;"), first);
    EXPECT_EQ(Delivered(), 0);

    // The first attempt moved 200 seconds back: the retry passes.
    Shell(
        "UPDATE IPs SET ipCreationDate = (ipCreationDate * 86400 + ipCreationTime - 200) / 86400, "
        "ipCreationTime = (ipCreationDate * 86400 + ipCreationTime - 200) % 86400;");
    out = Swaks(site_->Port());
    EXPECT_EQ(out.find("<** 451"), std::string::npos) << out;
    EXPECT_NE(out.find("<-  250 2.1.5"), std::string::npos) << out;
    EXPECT_TRUE(testing::Eventually([&] { return Delivered() == 1; }));
    EXPECT_EQ(Shell("SELECT ipAddress, ipAuthorized FROM IPs;"), "ann@remote.test|1\n");
}

TEST_F(SMTPGreylistingTest, PostfixRetriesAndGetsThrough) {
    Spam(1);
    testing::PostfixInstance postfix(&testing::GreetsWith220,
                                     testing::PostfixInstance::Options("", site_->Port()));
    if (!postfix.Ready()) GTEST_SKIP() << postfix.Error();
    const std::string out = Swaks(postfix.Port());
    ASSERT_NE(out.find("<-  250 2.0.0 Ok: queued"), std::string::npos) << out;
    // Postfix retries on its own timers; a flush every two seconds makes
    // the retry come however busy the machine is.
    auto lastFlush = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::Eventually(
        [&] {
            if (Delivered() == 1) return true;
            if (std::chrono::steady_clock::now() - lastFlush > std::chrono::seconds(2)) {
                postfix.FlushQueue();
                lastFlush = std::chrono::steady_clock::now();
            }
            return false;
        },
        120000))
        << postfix.Log();
    EXPECT_NE(postfix.Log().find("451 4.7.1 Please try again later"), std::string::npos)
        << postfix.Log();
    EXPECT_EQ(Shell("SELECT ipAddress, ipEmail, ipAuthorized FROM IPs;"),
              "ann@remote.test|joe@example.com|1\n");
}

}  // namespace
}  // namespace corvane
