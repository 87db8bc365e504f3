// Local delivery in an installation that the mailadm program made: the
// domain and its accounts are created by the real program, the server
// process starts on that installation, and a message for local and remote
// recipients is checked file by file afterwards (the mailbox files, the
// outgoing queue files read back, nothing left behind).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/os/LoggingHook.h"
#include "startup/ServerStartup.h"
#include "startup/testing/DeliveryInstallation.h"
#include "store/AccountRecord.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

const std::string kMessage =
    "From: Ann <ann@example.org>\r\nTo: many\r\nSubject: Report\r\n\r\n"
    "..a stuffed line\r\nbody\r\n";

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) names.push_back(e.path().string());
    return names;
}

class LocalDeliveryInstallationTest : public testing::DeliveryInstallationTest {
  protected:
    void SetUp() override {
        MakeInstallation({
            {"create", "domain", "one.test"},
            {"create", "account", "john@one.test", "u_name", "John"},
            {"create", "account", "jane@one.test", "u_name", "Jane"},
        });
        if (HasFatalFailure()) return;
        MailServer().C_Mail_SMTP_Other_Dedupe = 1;
        MailServer().Config.C_Mail_SMTP_General_DeliveryMode = 1;

        // The real account delivery, whatever an earlier test of this
        // program installed; unknown recipients are only recorded here.
        DeliverToAccountHook().Set(&DeliverToAccount);
        DeliverToUnknownRecipientHook().Set(
            [this](TSMTPConnection&, std::string_view mailbox, std::string_view domain) {
                unknown_.push_back(std::string(mailbox) + "@" + std::string(domain));
                return true;
            });
    }
    void TearDown() override {
        // The real deliveries again, for the tests that run after this one.
        DeliverToAccountHook().Set(&DeliverToAccount);
        DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);
        DeliveryInstallationTest::TearDown();
    }

    std::vector<std::string> unknown_;
};

TEST_F(LocalDeliveryInstallationTest, EveryRecipientGetsItsFile) {
    const std::string file = inst_.File("incoming.tmp");
    WriteRaw(file, kMessage);
    TSMTPConnection conn;
    conn.FileName = file;
    conn.MailFrom = "<ann@example.org>";
    conn.MessageID = "MIK89007";
    conn.MessageSize = static_cast<std::int32_t>(kMessage.size());
    conn.State = TSMTPState::stDataDone;
    LoadRecipientList(conn,
                      "<john@one.test>;<r1@example.net>;<JANE@one.test>;<nobody@one.test>;"
                      "<r2@other.example>;<r3@example.net>;<john@one.test>;<r1@example.net>;");
    SetRecipientAttr(conn, 1, saNotify, "success,failure");
    ASSERT_TRUE(DeliverLocal(conn, true, true, "", true, true));

    // One file in each account's IMAP inbox, the whole message without the
    // dot-stuffing; the repeated recipients are served once.
    for (const char* mailbox : {"john", "jane"}) {
        std::vector<std::string> files;
        for (const std::string& f : FilesIn(inst_.File("mail/one.test/") + mailbox))
            if (fs::path(f).extension() == ".imap") files.push_back(f);
        ASSERT_EQ(files.size(), 1u) << mailbox;
        EXPECT_EQ(fs::path(files[0]).parent_path().filename(), "inbox") << files[0];
        EXPECT_EQ(ReadRaw(files[0]), PlainFormOfStoredText(kMessage)) << mailbox;
    }
    EXPECT_EQ(unknown_, (std::vector<std::string>{"nobody@one.test"}));

    // One queue file per remote domain, each the header block and then the
    // message as it was.
    std::map<std::string, std::string> groups;
    for (const std::string& q : FilesIn(OutgoingQueuePath())) {
        ASSERT_EQ(fs::path(q).extension(), ".tmp") << q;
        TSMTPConnection read;
        ASSERT_TRUE(ReadQueueHeader(read, q));
        EXPECT_EQ(read.MailFrom.str(), "<ann@example.org>");
        EXPECT_EQ(read.MessageID.str(), "MIK89007");
        EXPECT_EQ(ReadRaw(q).substr(static_cast<std::size_t>(read.DataOffset)), kMessage);
        std::string notify;
        GetRecipientAttr(read, 0, saNotify, notify);
        groups[read.Recipients] = notify;
    }
    EXPECT_EQ(groups, (std::map<std::string, std::string>{
                          {"<r1@example.net>;<r3@example.net>;", "SUCCESS,FAILURE"},
                          {"<r2@other.example>;", ""}}));

    // The message file is gone, and no working copy is left.
    EXPECT_FALSE(fs::exists(file));
    for (const std::string& f : FilesIn(inst_.Path()))
        EXPECT_TRUE(f.find("/mail/") != std::string::npos ||
                    f.find("/config/") != std::string::npos ||
                    f.find("/logs/") != std::string::npos)
            << "left behind: " << f;
}

}  // namespace
}  // namespace corvane
