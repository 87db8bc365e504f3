// The account settings that groupware clients change, applied in this
// process to an installation that mailadm made while corvane-smtpd runs on
// it: mailadm reads the account record and its files back, and the white
// and black list entries reach the running SMTP service over its pipe
// (request 4107), as python3's sqlite3 finds them in the service's sender
// table.
#include <gtest/gtest.h>

#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "groupware/store/GWAccountSettings.h"
#include "startup/testing/ServerInstallation.h"
#include "startup/testing/ServiceDaemons.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAddress = "john@one.test";

class GroupwareAccountSettingsProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        smtpPort_ = testing::UnusedPort();
        server_ = new testing::ServerInstallation;
        ASSERT_NO_FATAL_FAILURE(server_->Start(
            "mail.one.test",
            {
                {"create", "domain", "one.test"},
                {"create", "account", kAddress, "u_name", "John", "u_password", "John-Pass1"},
                {"create", "tables", "3", "spam/antispam.db;;;;7;3"},
                testing::LoopbackServiceSettings(0, 0, 0, smtpPort_),
            }));
        inst_ = &server_->Installation();
        smtpd_ = new testing::ServiceDaemon(*inst_, CORVANE_SMTPD, "var/smtp.pid");
        ASSERT_NO_FATAL_FAILURE(testing::StartDaemons({{smtpd_, smtpPort_}}));
        wiring_ = new testing::ServicePipeWiring(*inst_);
    }
    static void TearDownTestSuite() {
        delete wiring_;
        wiring_ = nullptr;
        if (smtpd_) smtpd_->Stop();
        delete smtpd_;
        smtpd_ = nullptr;
        delete server_;
        server_ = nullptr;
        inst_ = nullptr;
    }
    void SetUp() override {
        if (!smtpd_ || smtpd_->Pid() <= 1) GTEST_SKIP() << "corvane-smtpd did not start";
    }

    // The values mailadm shows for the account's Fields, one line each.
    static std::string Shown(const std::vector<std::string>& fields) {
        std::vector<std::string> words{"display", "account", kAddress};
        words.insert(words.end(), fields.begin(), fields.end());
        const testing::MailAdmRun run = inst_->Run(words);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        return run.output;
    }
    // The account file Name below the installation's mailboxes ('' when
    // there is none).
    static std::string AccountFile(const std::string& name) {
        for (const auto& entry : fs::recursive_directory_iterator(inst_->Path()))
            if (entry.path().filename() == name &&
                entry.path().string().find("/john/") != std::string::npos)
                return testing::ReadRaw(entry.path().string());
        return {};
    }
    // The service's sender rows of the account, "email|authorized" each.
    static std::string SenderRows() {
        return testing::RunPython(
            "import sqlite3, sys\n"
            "db = sqlite3.connect(sys.argv[1])\n"
            "for e, a in db.execute('SELECT SndEmail, SndAuthorized FROM Senders WHERE SndOwner = "
            "? ORDER BY SndEmail', (sys.argv[2],)):\n"
            "    print(e + '|' + a)\n",
            {inst_->File("spam/antispam.db"), kAddress});
    }
    static bool Apply(std::string document) {
        return LoadSaveAccountSettings(kAddress, document, true);
    }

    static inline testing::ServerInstallation* server_ = nullptr;
    static inline const testing::MailAdmInstallation* inst_ = nullptr;
    static inline testing::ServiceDaemon* smtpd_ = nullptr;
    static inline testing::ServicePipeWiring* wiring_ = nullptr;
    static inline int smtpPort_ = 0;
};

TEST_F(GroupwareAccountSettingsProcessTest, MailadmReadsBackWhatTheSettingsWrote) {
    ASSERT_TRUE(Apply(
        "<settings><forwarder><forwardto>other@example.org</forwardto><null>1</null>"
        "</forwarder><responder><mode>2</mode><after>5</after>"
        "<message>Away until Monday</message><between>2024/01/01-2024/02/01</between></responder>"
        "<rules><content>0\r\n1:friend@example.org\r\n</content></rules></settings>"));
    // The responder byte holds the mode and the period, the responder
    // field the file and the date range: mailadm shows each part.
    const std::string shown =
        Shown({"u_respond", "u_respondperiod", "u_respondbetweenfrom", "u_respondbetweento",
               "u_respondwith", "u_forwardto", "u_null", "u_respondercontent"});
    for (const char* line :
         {"u_respond: 2\n", "u_respondperiod: 5\n", "u_respondbetweenfrom: 2024/01/01\n",
          "u_respondbetweento: 2024/02/01\n", "u_respondwith: \n",
          "u_forwardto: other@example.org\n", "u_null: 1\n",
          "u_respondercontent: Away until Monday"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
    EXPECT_EQ(AccountFile("responder.dat"), "Away until Monday");
    EXPECT_EQ(AccountFile("filter.dat"), "0\r\n1:friend@example.org\r\n");

    // Switched off again: the flags go back and the files are gone.
    ASSERT_TRUE(
        Apply("<settings><forwarder><forwardto></forwardto><null>1</null></forwarder>"
              "<responder><mode>0</mode></responder><rules><content></content></rules>"
              "</settings>"));
    const std::string cleared = Shown({"u_respond", "u_respondperiod", "u_forwardto", "u_null"});
    for (const char* line :
         {"u_respond: 0\n", "u_respondperiod: 0\n", "u_forwardto: \n", "u_null: 0\n"})
        EXPECT_NE(cleared.find(line), std::string::npos) << line << cleared;
    EXPECT_EQ(AccountFile("responder.dat"), "");
    EXPECT_EQ(AccountFile("filter.dat"), "");
}

TEST_F(GroupwareAccountSettingsProcessTest, SenderListsReachTheRunningSMTPService) {
    ASSERT_TRUE(
        Apply("<settings><bwlist><white>friend@example.org</white>"
              "<black>spam@example.org</black></bwlist></settings>"));
    EXPECT_EQ(SenderRows(), "friend@example.org|1\nspam@example.org|0\n");
    // A sender moved to the other list keeps one row.
    ASSERT_TRUE(Apply("<settings><bwlist><black>friend@example.org</black></bwlist></settings>"));
    EXPECT_EQ(SenderRows(), "friend@example.org|0\nspam@example.org|0\n");
}

}  // namespace
}  // namespace corvane
