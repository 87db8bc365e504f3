// Challenge-response through the SMTP service in an installation that the
// mailadm program made: a message that the anti-spam stage quarantines is
// parked in its owner's challenge folder with a pending Senders row, the
// sender gets a challenge mail (parsed by python3's email package) that
// names the folder, and typing the word in another case with blanks
// delivers the message, whitelists the sender and removes the folder. The
// daily expiry removes a folder whose row is old and keeps a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/Quarantine.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/os/LoggingHook.h"
#include "smtp/testing/SMTPTestSite.h"
#include "startup/ServerStartup.h"
#include "startup/testing/ServerInstallation.h"
#include "store/DBRoutineTable.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FilesEndingIn;
using testing::ReadRaw;
using testing::ToolOutput;

// The suite shares one installation, one SMTP server and one challenge database, all built once.
// What a test leaves in john's mailbox or in the Senders table is therefore visible to the test
// that runs after it.
class QuarantineInstallationTest : public ::testing::Test {
  protected:
    // The order matters: the installation gives the folders, the settings file must exist before
    // it is loaded, the connection string comes out of the loaded settings, and the server starts
    // last, when all it uses is in place. A failed ASSERT leaves this function at once, so server_
    // can still be null in both teardown functions.
    static void SetUpTestSuite() {
        server_installation_ = new testing::ServerInstallation;
        // A fatal failure inside Start only returns from Start. The wrapper turns it into a return
        // from here as well, so nothing below works on a half-made installation.
        ASSERT_NO_FATAL_FAILURE(server_installation_->Start(
            "mail.one.test", {
                                 {"create", "domain", "one.test"},
                                 {"create", "account", "john@one.test", "u_name", "John"},
                                 {"create", "account", "jane@one.test", "u_name", "Jane"},
                             }));
        inst_ = &server_installation_->Installation();
        TMailServer& m = MailServer();
        m.C_AS_General_Enable = 1;
        m.C_AS_General_ProcessingMode = 0;
        m.C_AS_Challenge_ProcessingMode = 0;

        // Every message is quarantined: the quarantine threshold is below
        // any score, and nothing lets a message by.
        TSpamSettings s;
        s.SpamChallenge = true;
        s.SpamChallengeManual = false;
        s.SpamChallengeLocalDomains = 1;
        s.SpamChallengeSeparateUsers = 1;
        s.SpamChallengeURL = "https://mail.one.test/challenge";
        s.SAQuarantine = true;
        s.SAQuarantineScore = -1000;
        s.SAScore = false;
        s.SADelete = false;
        s.BypassLocalIPs = false;
        s.BypassLocalDomains = false;
        fs::create_directories(SpamFolderPath());
        // The settings are written as text and read back, so SpamSettings() below holds what the
        // file says and not this local copy.
        testing::WriteRaw(SpamSettingsFileName(), SpamSettingsText(s));
        ASSERT_TRUE(LoadSaveSpamConfig(SpamSettingsFileName(), false));

        ASSERT_TRUE(EnsureDatabaseLoaded(false));
        connection_ = SpamSettings()->SpamChallengeConnection;
        ASSERT_TRUE(DBRoutines().DBCreateSenderTables(connection_));

        // Both delivery hooks are set before the server exists, so no session can finish a message
        // while they are still unset.
        DeliverToAccountHook().Set(&DeliverToAccount);
        DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);
        server_ = new testing::SMTPTestServer();
    }
    // The server goes first, once it is idle, because its work uses the installation's folders.
    // Deleting a null pointer does nothing, which covers a setup that stopped early.
    static void TearDownTestSuite() {
        if (server_ != nullptr) server_->WaitIdle();
        delete server_;
        server_ = nullptr;
        delete server_installation_;
        server_installation_ = nullptr;
        // inst_ points at the object that Installation() returned by reference and owns nothing,
        // so it is cleared and not deleted.
        inst_ = nullptr;
        ResetSpamSettings();
    }
    // Waiting here keeps work that one test started from running on into the next one.
    void TearDown() override {
        if (server_ != nullptr) server_->WaitIdle();
    }

    // The result has no separator at its end: "john" gives the installation's mail/one.test/john.
    // That lets the round trip also use it as a prefix to check where a challenge folder lies.
    static std::string Mailbox(const std::string& name) {
        return inst_->File("mail/one.test/") + name;
    }
    // The Senders rows as the sqlite3 shell shows them.
    static std::string Rows() {
        int rc = -1;
        // The shell separates columns with '|' and ends each row with a line feed, and
        // ChallengeRoundTrip cuts the text up by position. Adding or reordering columns here
        // shifts its offsets. Error output is merged in so that a failure shows its cause.
        const std::string out =
            ToolOutput("sqlite3 '" + inst_->File("spam/antispam.db") +
                           "' 'SELECT SndEmail, SndOwner, SndAuthorized, SndFolder, SndWord "
                           "FROM Senders ORDER BY SndFolder' 2>&1",
                       &rc);
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
    // The statement stands in double quotes on the shell's command line. It may hold SQL literals
    // in single quotes, but no double quote, dollar sign or backtick.
    static std::string Sqlite(const std::string& sql) {
        int rc = -1;
        const std::string out = ToolOutput(
            "sqlite3 '" + inst_->File("spam/antispam.db") + "' \"" + sql + "\" 2>&1", &rc);
        EXPECT_EQ(rc, 0) << out;
        return out;
    }

    static testing::ServerInstallation* server_installation_;
    static const testing::MailAdmInstallation* inst_;
    static testing::SMTPTestServer* server_;
    static std::string connection_;
};

testing::ServerInstallation* QuarantineInstallationTest::server_installation_ = nullptr;
const testing::MailAdmInstallation* QuarantineInstallationTest::inst_ = nullptr;
testing::SMTPTestServer* QuarantineInstallationTest::server_ = nullptr;
std::string QuarantineInstallationTest::connection_;

TEST_F(QuarantineInstallationTest, ChallengeRoundTrip) {
    // The raw string passes \r\n on as Python escapes. The body starts with a dot on purpose:
    // smtplib doubles it on the wire, so the test can tell whether the delivered copy has lost the
    // extra one.
    const std::string script = R"(
import smtplib, sys
body = 'From: Jane <jane@one.test>\r\nTo: john@one.test\r\nSubject: Lunch\r\n\r\n.dot line\r\nsee you\r\n'
with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20) as s:
    s.sendmail('jane@one.test', ['john@one.test'], body)
print('sent')
)";
    int rc = -1;
    const std::string sent = testing::RunPython(script, {std::to_string(server_->Port())}, &rc);
    ASSERT_EQ(rc, 0) << sent;
    server_->WaitIdle();

    // Parked: a pending row for the sender and john, nothing delivered.
    const std::string rows = Rows();
    // This prefix is 30 characters long: 13 for each address, 1 for the state and 3 separators.
    // The folder thus starts at index 30 and the word one past the separator behind it, at 31 plus
    // the folder's length. With a folder of 22 characters the word starts at 53. It takes 9
    // characters, as "ABCD EFGH" does.
    ASSERT_EQ(rows.rfind("jane@one.test|john@one.test|2|", 0), 0u) << rows;
    const std::string folder = rows.substr(30, rows.find('|', 30) - 30);
    const std::string word = rows.substr(31 + folder.size(), 9);
    EXPECT_TRUE(FilesEndingIn(Mailbox("john"), ".imap", true).empty());
    const std::string path = GetChallengeFolderPath(folder, "john@one.test", false);
    ASSERT_EQ(path.find(Mailbox("john")), 0u) << path;
    EXPECT_TRUE(fs::exists(path + "challenge.dat"));
    ASSERT_EQ(FilesEndingIn(path, ".tmp", true).size(), 1u);
    // The parked message is a pair of files with one base name, so the .dat file is found by
    // swapping the extension of the single .tmp file.
    EXPECT_EQ(
        ReadRaw(
            fs::path(FilesEndingIn(path, ".tmp", true).front()).replace_extension(".dat").string()),
        "jane@one.test\r\n<john@one.test>;\r\n1\r\n");

    // The challenge mail reached the sender; python3's email package reads
    // it and finds the page of the folder.
    std::vector<std::string> challenges;
    // The predicate stores the list it has just read, so challenges holds the files found once the
    // wait succeeds. The sender is a local account, which is why the challenge can be read from
    // jane's mailbox.
    ASSERT_TRUE(testing::Eventually(
        [&] { return !(challenges = FilesEndingIn(Mailbox("jane"), ".imap", true)).empty(); },
        15000));
    // The default policy unfolds the headers and get_content decodes the body, so a long link is
    // compared whole however the mail wrapped it.
    const std::string parse = R"(
import email, email.policy, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print(msg['Subject']); print(msg['Auto-Submitted']); print(msg.get_content_type())
body = msg.get_content()
print('Subject: Lunch' in body, sys.argv[2] in body)
)";
    const std::string url = "https://mail.one.test/challenge/?folder=" + folder;
    const std::string parsed = testing::RunPython(parse, {challenges.front(), url}, &rc);
    ASSERT_EQ(rc, 0) << parsed;
    EXPECT_EQ(parsed, "[Challenge Response] Confirm your email by visiting " + url +
                          "\nauto-replied\ntext/plain\nTrue True\n");

    // A wrong word changes nothing.
    EXPECT_FALSE(AuthorizeChallenge(folder, "AAAA AAAA", false, false, false));
    EXPECT_TRUE(fs::exists(path + "challenge.dat"));

    // The word in lower case with blanks between its characters.
    std::string typed;
    // "ABCD EFGH" becomes "a b c d e f g h " with a blank at the end too; the word's own blank is
    // dropped first.
    for (char c : word)
        if (c != ' ') typed += std::string(1, static_cast<char>(std::tolower(c))) + ' ';
    ASSERT_TRUE(AuthorizeChallenge(folder, typed, false, false, false)) << word;
    std::vector<std::string> delivered;
    ASSERT_TRUE(testing::Eventually(
        [&] { return !(delivered = FilesEndingIn(Mailbox("john"), ".imap", true)).empty(); },
        15000));
    const std::string mail = ReadRaw(delivered.front());
    EXPECT_NE(mail.find("Subject: Lunch\r\n"), std::string::npos) << mail;
    // Stored for IMAP without the dot-stuffing of the parked copy.
    EXPECT_NE(mail.find("\r\n\r\n.dot line\r\nsee you"), std::string::npos) << mail;
    // The whole output is compared, so this also proves that the sender has a single row: it went
    // from 2 to 1 and kept its folder and word.
    EXPECT_EQ(Rows(), "jane@one.test|john@one.test|1|" + folder + "|" + word + "\n");
    EXPECT_FALSE(fs::exists(path));
    // A folder that is gone cannot be authorised again.
    EXPECT_FALSE(AuthorizeChallenge(folder, typed, true, false, false));
}

TEST_F(QuarantineInstallationTest, ExpiryRemovesOldFoldersAndKeepsNewOnes) {
    const std::string oldPath =
        GetChallengeFolderPath("2001010100000000011111", "john@one.test", false);
    const std::string newPath =
        GetChallengeFolderPath("2099010100000000012222", "john@one.test", false);
    for (const std::string& p : {oldPath, newPath}) {
        TChallengeRecord record{};
        record.Sender = "spammer@far.test";
        record.Owner = "john@one.test";
        record.Word = "ABCD EFGH";
        ASSERT_TRUE(WriteChallengeRecord(p, record));
        testing::WriteRaw(p + "x.tmp", "Subject: x\r\n\r\nx\r\n");
        testing::WriteRaw(p + "x.dat", "spammer@far.test\r\n<john@one.test>;\r\n1\r\n");
    }
    // The rows differ in SndCreatedOn, 2451910 against 2500000, while the state is the pending 2
    // in both. Each SndFolder repeats the name of a folder made above, which ties row and folder
    // together.
    Sqlite(
        "INSERT INTO Senders (SndEmail, SndAuthorized, SndCreatedOn, SndCreatedAt, SndFolder, "
        "SndOwner, SndDomain, SndIP, SndWord, SndSubject) VALUES "
        "('spammer@far.test', '2', 2451910, 0, '2001010100000000011111', 'john@one.test', "
        "'one.test', '192.0.2.1', 'ABCD EFGH', 'old'), "
        "('spammer@far.test', '2', 2500000, 0, '2099010100000000012222', 'john@one.test', "
        "'one.test', '192.0.2.1', 'ABCD EFGH', 'new')");
    // john's mailbox may already hold the message of the round trip, so the count is compared and
    // not checked for zero.
    const std::size_t before = FilesEndingIn(Mailbox("john"), ".imap", true).size();
    ASSERT_TRUE(ExpireChallengeData());
    EXPECT_FALSE(fs::exists(oldPath));
    EXPECT_TRUE(fs::exists(newPath + "x.tmp"));
    EXPECT_EQ(Sqlite("SELECT SndFolder FROM Senders WHERE SndEmail = 'spammer@far.test'"),
              "2099010100000000012222\n");
    // Nothing was delivered from the expired folder.
    EXPECT_EQ(FilesEndingIn(Mailbox("john"), ".imap", true).size(), before);
    // Rows() prints the whole table and the round trip compares it exactly, so a row left here
    // would break that test if it ran afterwards.
    Sqlite("DELETE FROM Senders WHERE SndEmail = 'spammer@far.test'");
}

}  // namespace
}  // namespace corvane
