// Delivery by account kind in an installation that the mailadm program
// made: one account of each kind, one message to all of them, and where
// each copy lands checked file by file (the POP3 mailbox in the stored
// form, the IMAP inbox without dot-stuffing as python3 computes it across
// the 64 KiB copy blocks, the ETRN queue file with its envelope lines, the
// outgoing queue for a remote mailbox and a static route to a host, the
// static route to another account, and the kinds whose delivery is built
// on its own reached through their seams). A sub-address naming a folder
// outside the mailbox lands in the inbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/lists/ListServer.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/os/LoggingHook.h"
#include "startup/ServerStartup.h"
#include "startup/testing/DeliveryInstallation.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FilesEndingIn;
using testing::ReadRaw;
using testing::WriteRaw;

// A stored (dot-stuffed) message of about 70 KB whose dot lines sit on
// both sides of the 65,536-byte block edge of the IMAP form copy, one of
// them starting exactly at it.
std::string BigStoredMessage() {
    std::string m =
        "From: Ann <ann@example.org>\r\nTo: Many <many@one.test>\r\nSubject: kinds\r\n\r\n"
        "..first\r\n";
    const std::string before = "..before\r\n";
    while (m.size() + 100 + before.size() + 3 <= 65536) m += std::string(98, 'x') + "\r\n";
    m += std::string(65536 - before.size() - 2 - m.size(), 'y') + "\r\n" + before;
    m += "..at the edge\r\n..\r\n...\r\nlast\r\n";
    return m;
}

class AccountKindsInstallationTest : public testing::DeliveryInstallationTest {
  protected:
    void SetUp() override {
        MakeInstallation({
            {"create", "domain", "one.test"},
            {"create", "account", "pop@one.test", "u_accounttype", "0"},
            {"create", "account", "imap@one.test", "u_accounttype", "2"},
            {"create", "account", "queue@one.test", "u_etrn", "1"},
            {"create", "account", "away@one.test", "u_useremoteaddress", "1", "u_remoteaddress",
             "far@remote.test"},
            {"create", "account", "route@one.test", "u_type", "4", "r_activity", "0",
             "r_activityvalue", "imap@one.test", "r_externalfilter", "2"},
            {"create", "account", "relay@one.test", "u_type", "4", "r_activity", "2",
             "r_activityvalue", "smtp.relay.test", "r_externalfilter", "2"},
            {"create", "account", "exec@one.test", "u_type", "2"},
            {"create", "account", "notify@one.test", "u_type", "3"},
            {"create", "account", "catalog@one.test", "u_type", "5"},
            {"create", "account", "lists@one.test", "u_type", "6", "m_listserver", "1"},
            {"create", "account", "team@one.test", "u_type", "7", "m_listserver", "1"},
        });
        if (HasFatalFailure()) return;
        MailServer().C_Mail_SMTP_Delivery_MDAInternal = 0;
        // Every recipient is served, also the same account a second time.
        MailServer().C_Mail_SMTP_Other_Dedupe = 0;
        MailServer().C_Mail_SMTP_Other_MailboxSeparator = '+';
        MailServer().Config.C_Mail_SMTP_General_DeliveryMode = 1;
        // The real deliveries, whatever an earlier test of this program set.
        DeliverToAccountHook().Set(&DeliverToAccount);
        DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);

        // The kinds whose delivery is built on its own: what reaches them.
        const auto record = [this](const char* kind) {
            return [this, kind](TSMTPConnection&, const TUserSetting& account,
                                std::string_view address) {
                reached_[kind] = std::to_string(static_cast<int>(account.Kind)) + " " +
                                 ExtractAddress(address, true);
                return true;
            };
        };
        // What the start-up installed, put back afterwards for later tests.
        saved_ = {DeliverToExecutableHook().Get(), DeliverToNotificationHook().Get(),
                  DeliverToCatalogHook().Get(), DeliverToListServerHook().Get()};
        DeliverToExecutableHook().Set(record("executable"));
        DeliverToNotificationHook().Set(record("notification"));
        DeliverToCatalogHook().Set(record("catalog"));
        DeliverToListServerHook().Set(
            [this](TSMTPConnection&, const TUserSetting& account, std::string_view address) {
                listServer_.push_back(std::to_string(static_cast<int>(account.Kind)) + " " +
                                      ExtractAddress(address, true));
                return true;
            });
    }
    void TearDown() override {
        DeliverToExecutableHook().Set(saved_[0]);
        DeliverToNotificationHook().Set(saved_[1]);
        DeliverToCatalogHook().Set(saved_[2]);
        DeliverToListServerHook().Set(saved_[3]);
        DeliveryInstallationTest::TearDown();
    }

    std::string Box(const std::string& name) { return inst_.File("mail/one.test/" + name + "/"); }

    std::array<TDeliverToCatalogHook::Function, 4> saved_;
    std::map<std::string, std::string> reached_;
    std::vector<std::string> listServer_;
};

TEST_F(AccountKindsInstallationTest, EachKindGetsItsCopyWhereItBelongs) {
    const std::string message = BigStoredMessage();
    ASSERT_EQ(message.substr(65536, 4), "..at");
    const std::string file = inst_.File("incoming.tmp");
    WriteRaw(file, message);
    TSMTPConnection conn;
    conn.FileName = file;
    conn.MailFrom = "<ann@example.org>";
    conn.MessageID = "MIK89007";
    conn.MessageSize = static_cast<std::int32_t>(message.size());
    conn.State = TSMTPState::stDataDone;
    LoadRecipientList(conn,
                      "<pop@one.test>;<imap@one.test>;<queue@one.test>;<away@one.test>;"
                      "<route@one.test>;<relay@one.test>;<exec@one.test>;<notify@one.test>;"
                      "<catalog@one.test>;<lists@one.test>;<team@one.test>;"
                      "<imap+%%../../x%%@one.test>;");
    ASSERT_TRUE(DeliverLocal(conn, true, true, "", true, true));

    // POP3: the stored form, byte for byte.
    const auto pop = FilesEndingIn(Box("pop"), ".tmp");
    ASSERT_EQ(pop.size(), 1u);
    EXPECT_EQ(ReadRaw(pop[0]), message);

    // IMAP: its own copy, the static route's copy and the sub-addressed
    // one, all in the inbox, each the source without one leading dot per
    // line as python3 computes it, and with the last line end the stored
    // form leaves out.
    const auto imap = FilesEndingIn(Box("imap") + "inbox/", ".imap");
    ASSERT_EQ(imap.size(), 3u);
    EXPECT_EQ(FilesEndingIn(Box("imap"), ".imap", true).size(), 3u) << "no other folder got one";
    EXPECT_FALSE(fs::exists(inst_.File("mail/x")));
    EXPECT_FALSE(fs::exists(inst_.File("mail/one.test/x")));
    EXPECT_FALSE(fs::exists(inst_.File("x")));
    const std::string check = R"(
import re, sys
source = open(sys.argv[1], 'rb').read()
plain = re.sub(rb'(?m)^\.', b'', source) + b'\r\n'  # and the last line end
for name in sys.argv[2:]:
    print('same' if open(name, 'rb').read() == plain else 'differs', len(plain))
)";
    WriteRaw(inst_.File("source.eml"), message);
    int rc = -1;
    const std::string verdict =
        testing::RunPython(check, {inst_.File("source.eml"), imap[0], imap[1], imap[2]}, &rc);
    ASSERT_EQ(rc, 0) << verdict;
    const std::string plainSize = std::to_string(message.size() - 5 + 2);
    EXPECT_EQ(verdict, "same " + plainSize + "\nsame " + plainSize + "\nsame " + plainSize + "\n");

    // ETRN queue account: the envelope lines, then the message.
    const auto etrn = FilesEndingIn(Box("queue"), ".tmp");
    ASSERT_EQ(etrn.size(), 1u);
    EXPECT_EQ(ReadRaw(etrn[0]), "From: <ann@example.org>\r\nTo: <queue@one.test>\r\n" + message);

    // The remote mailbox and the route to a host: one queue file each.
    std::map<std::string, std::string> queued;
    for (const std::string& q : FilesEndingIn(OutgoingQueuePath(), ".tmp", true)) {
        TSMTPConnection read;
        ASSERT_TRUE(ReadQueueHeader(read, q));
        EXPECT_EQ(ReadRaw(q).substr(static_cast<std::size_t>(read.DataOffset)), message);
        queued[read.Recipients] = read.HostSet ? read.Host.str() : std::string("-");
    }
    EXPECT_EQ(queued, (std::map<std::string, std::string>{
                          {"<far@remote.test>;", "-"}, {"<relay@one.test>;", "smtp.relay.test"}}));

    // The kinds of their own, each with its account and address; list
    // servers and groups with the list-server flag go to the list server.
    EXPECT_EQ(reached_,
              (std::map<std::string, std::string>{{"catalog", "5 catalog@one.test"},
                                                  {"executable", "2 exec@one.test"},
                                                  {"notification", "3 notify@one.test"}}));
    std::sort(listServer_.begin(), listServer_.end());
    EXPECT_EQ(listServer_, (std::vector<std::string>{"6 lists@one.test", "7 team@one.test"}));

    // The message file is gone.
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace corvane
