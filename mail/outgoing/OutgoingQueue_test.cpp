#include "mail/outgoing/OutgoingQueue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "crypto/hash/StringDigests.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/senderauth/SRSAddress.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "mail/testing/UniqueNameStamps.h"
#include "platform/os/FileNames.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SyncRecorder.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

const std::string kMessage =
    "Received: from a.example ([192.0.2.7])\r\n"
    "Received: from b.example ([192.0.2.8])\r\n"
    "received: from c.example ([192.0.2.9])\r\n"
    "From: John <john@example.org>\r\nSubject: Report\r\n\r\n"
    "Received: in the body, not a hop\r\n"
    "..a stuffed line stays stuffed\r\nbody\r\n";

class OutgoingQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        MailServer().C_Mail_SMTP_Other_MaxMTARecipients = 100;
        MailServer().Config.C_Mail_SMTP_General_DeliveryMode = 1;
        installation_.AddDomains({"example.com"});
        message_ = installation_.Root() + "message.tmp";
        WriteRaw(message_, kMessage);
    }
    void TearDown() override { ResetSpamSettings(); }

    TSMTPConnection Record() const {
        TSMTPConnection conn;
        conn.FileName = message_;
        conn.MailFrom = "<john@example.org>";
        conn.MessageSize = static_cast<std::int32_t>(kMessage.size());
        conn.State = TSMTPState::stDataDone;
        return conn;
    }
    // The independent reader's view of every queue file of Folder.
    std::string Peer(const std::string& folder) const {
        return testing::RunPython(
            dir_, ReadRaw(testing::FixturePath("mail/outgoing", "queuefile.py")), {folder});
    }
    // The recipient groups of the queue files in Folder, one set per file.
    std::multiset<std::string> Groups(const std::string& peer) const {
        std::multiset<std::string> groups;
        std::istringstream in(peer);
        std::string line, group;
        while (std::getline(in, line)) {
            if (line.rfind("FILE ", 0) == 0) {
                if (!group.empty()) groups.insert(group);
                group.clear();
            } else if (line.rfind("TO ", 0) == 0) {
                group += line.substr(3) + ";";
            }
        }
        if (!group.empty()) groups.insert(group);
        return groups;
    }
    std::vector<std::string> Files(const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file()) names.push_back(e.path().filename());
        return names;
    }

    testing::TestInstallation installation_;
    testing::FakeDeliverySeams seams_;
    testing::TempDir dir_;
    std::string message_;
};

TEST_F(OutgoingQueueTest, RecipientsAreGroupedByDomainOrOrderAndLimit) {
    struct Case {
        const char* name;
        bool byDomain;
        std::int32_t limit;
        const char* exceptions;  // smtplimitsexceptions.dat, '' none
        const char* recipients;
        std::multiset<std::string> groups;
    };
    const Case cases[] = {
        {"by domain",
         true,
         100,
         "",
         "<a@x.test>;<b@y.test>;<c@x.test>;",
         {"<a@x.test>;<c@x.test>;", "<b@y.test>;"}},
        {"in order, two a file",
         false,
         2,
         "",
         "<a@x.test>;<b@y.test>;<c@x.test>;",
         {"<a@x.test>;<b@y.test>;", "<c@x.test>;"}},
        {"one a file",
         true,
         1,
         "",
         "<a@x.test>;<b@x.test>;<c@x.test>;",
         {"<a@x.test>;", "<b@x.test>;", "<c@x.test>;"}},
        {"exception for one domain",
         true,
         100,
         "x.test:1\r\n",
         "<a@x.test>;<b@x.test>;<c@y.test>;<d@y.test>;",
         {"<a@x.test>;", "<b@x.test>;", "<c@y.test>;<d@y.test>;"}},
        {"exception 0 keeps the limit",
         true,
         100,
         "x.test:0\r\ny.test:abc\r\n",
         "<a@x.test>;<b@x.test>;",
         {"<a@x.test>;<b@x.test>;"}},
        {"a longer domain is another domain",
         true,
         100,
         "",
         "<a@x.test>;<b@x.test.au>;<c@x.test>;",
         {"<a@x.test>;<c@x.test>;", "<b@x.test.au>;"}},
        {"NOTIFY stays with its address",
         true,
         100,
         "",
         "<a@x.test> NOTIFY=SUCCESS,FAILURE;<b@x.test>;",
         {"<a@x.test> NOTIFY=SUCCESS,FAILURE;<b@x.test>;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(OutgoingQueuePath());
        const std::string exceptions = installation_.Config("smtplimitsexceptions.dat");
        fs::remove(exceptions);
        if (*c.exceptions) WriteRaw(exceptions, c.exceptions);
        MailServer().Config.C_Mail_SMTP_General_DeliveryMode = c.byDomain;
        MailServer().C_Mail_SMTP_Other_MaxMTARecipients = c.limit;
        TSMTPConnection conn = Record();
        ASSERT_TRUE(PutIntoOutgoingQueue(conn, c.recipients, "", false));
        const std::string peer = Peer(OutgoingQueuePath());
        EXPECT_EQ(Groups(peer), c.groups) << peer;
        // Every file holds the whole message, byte for byte, after its block.
        std::istringstream in(peer);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("MESSAGE ", 0) == 0) {
                EXPECT_EQ(line.substr(8), GetSHA256Digest(kMessage, true));
            }
            EXPECT_NE(line, "BARELF");
            EXPECT_NE(line, "LONG");
        }
        for (const std::string& name : Files(OutgoingQueuePath()))
            EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << "only finished files remain";
        EXPECT_EQ(ReadRaw(message_), kMessage) << "the source stays";
    }
}

TEST_F(OutgoingQueueTest, HeaderBlockLinesComeInTheirOrderAndAreCut) {
    TSMTPConnection conn = Record();
    conn.IsListMessage = true;
    conn.ListFile = "lists/members.txt";
    conn.EnvID = "ENV1";
    conn.DSNRet = "HDRS";
    conn.MessageID = "MIK89007";
    conn.OrigMsgID = "ABC12345";
    conn.HostSet = true;
    conn.Host = "relay.example";
    conn.Flags = -5;
    const std::string longAddress = "<" + std::string(240, 'a') + "@x.test>";
    ASSERT_TRUE(PutIntoOutgoingQueue(conn, longAddress + ";", "", false));
    const std::vector<std::string> files = Files(OutgoingQueuePath());
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadRaw(OutgoingQueuePath() + files[0]);
    const std::string block =
        "ListFile: lists/members.txt\r\nEnvID: ENV1\r\nRet: HDRS\r\nMsgID: MIK89007\r\n"
        "OrigMsgID: ABC12345\r\nHost: relay.example\r\nFlags: -5\r\n"
        "From: <john@example.org>\r\n" +
        ("To: " + longAddress).substr(0, 255) + "\r\n";
    EXPECT_EQ(text, block + kMessage);

    TSMTPConnection read;
    ASSERT_TRUE(ReadQueueHeader(read, OutgoingQueuePath() + files[0]));
    EXPECT_TRUE(read.IsListMessage);
    EXPECT_EQ(read.ListFile.str(), "lists/members.txt");
    EXPECT_EQ(read.EnvID.str(), "ENV1");
    EXPECT_EQ(read.DSNRet.str(), "HDRS");
    EXPECT_EQ(read.MessageID.str(), "MIK89007");
    EXPECT_EQ(read.OrigMsgID.str(), "ABC12345");
    EXPECT_TRUE(read.HostSet);
    EXPECT_EQ(read.Host.str(), "relay.example");
    EXPECT_EQ(read.Flags, -5);
    EXPECT_EQ(read.DataOffset, static_cast<std::int32_t>(block.size()));
    EXPECT_EQ(read.MessageSize, static_cast<std::int32_t>(kMessage.size()));
    EXPECT_EQ(read.ReceivedCount, 3) << "the body's Received line is no hop";
    EXPECT_EQ(read.RecipientCount, 1);
}

TEST_F(OutgoingQueueTest, ReadsTheDocumentedSixtyFiveByteBlock) {
    const std::string from = "From: <a@ex.com>";  // padded to 19 below
    const std::string fromLine = from + std::string(19 - from.size(), ' ');
    const std::string to = "To: <jane@ex.com> NOTIFY=SUCCESS";
    ASSERT_EQ(fromLine.size(), 19u);
    ASSERT_EQ(to.size(), 32u);
    const std::string file = installation_.Root() + "q.tmp";
    WriteRaw(file, "EnvID: x\r\n" + fromLine + "\r\n" + to + "\r\nSubject: s\r\n\r\nbody\r\n");
    TSMTPConnection conn;
    ASSERT_TRUE(ReadQueueHeader(conn, file));
    EXPECT_EQ(conn.EnvID.str(), "x");
    EXPECT_EQ(conn.DataOffset, 65);
    EXPECT_EQ(conn.MailFrom.str(), "<a@ex.com>");
    EXPECT_EQ(conn.Recipients, "<jane@ex.com>;");
    ASSERT_EQ(conn.RecipientCount, 1);
    std::string notify;
    GetRecipientAttr(conn, 0, saNotify, notify);
    EXPECT_EQ(notify, "SUCCESS");
    EXPECT_EQ(conn.State, TSMTPState::stEhlo);

    TSMTPConnection missing;
    EXPECT_FALSE(ReadQueueHeader(missing, installation_.Root() + "none.tmp"));
    EXPECT_EQ(missing.FileName.str(), installation_.Root() + "none.tmp");
}

TEST_F(OutgoingQueueTest, RemoveQueueRecipientsDropsOnlyTheDoneLines) {
    const std::string source = installation_.Root() + "src.tmp";
    const std::string head = "MsgID: A\r\nFrom: <s@x.test>\r\n";
    const std::string tail = "To: not a recipient line\r\nSubject: s\r\n\r\nTo: <b@x.test>\r\n";
    WriteRaw(source,
             head + "To: <a@x.test>\r\nTo: <b@x.test> NOTIFY=FAILURE\r\nTo: <c@x.test>\r\n" + tail);
    const std::string dest = installation_.Root() + "dest.tmp";
    ASSERT_TRUE(RemoveQueueRecipients(source, dest, "<b@x.test>;"));
    EXPECT_EQ(ReadRaw(dest), head + "To: <a@x.test>\r\nTo: <c@x.test>\r\n" + tail);
    EXPECT_FALSE(RemoveQueueRecipients(installation_.Root() + "gone.tmp", dest, ""));
}

// Every queue file of an accepted message is on disk when the queueing
// returns (the message is accepted right after): its data before its
// name, and the folder that holds the name. The same for the file that
// keeps the recipients left after a partial delivery.
TEST_F(OutgoingQueueTest, QueueFilesAndTheirFolderReachTheDiskBeforeTheCallReturns) {
    fs::remove_all(OutgoingQueuePath());
    testing::SyncRecorder synced;
    TSMTPConnection conn = Record();
    ASSERT_TRUE(PutIntoOutgoingQueue(conn, "<a@x.test>;<b@y.test>;", "", false));
    const std::vector<std::string> files = Files(OutgoingQueuePath());
    ASSERT_EQ(files.size(), 2u);
    const int folder = synced.SyncedAt(OutgoingQueuePath());
    EXPECT_GE(folder, 0) << "the new names may be lost";
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const int data = synced.SyncedAt(OutgoingQueuePath() + name);
        EXPECT_GE(data, 0) << "the data may be lost";
        EXPECT_LT(data, folder);
    }

    synced.Clear();
    const std::string dest = installation_.Root() + "rest/left.tmp";
    fs::create_directories(installation_.Root() + "rest");
    ASSERT_TRUE(RemoveQueueRecipients(OutgoingQueuePath() + files[0], dest, "<a@x.test>;"));
    const int data = synced.SyncedAt(dest);
    EXPECT_GE(data, 0);
    EXPECT_GT(synced.SyncedAt(installation_.Root() + "rest"), data);
}

TEST_F(OutgoingQueueTest, SourceRouteGivesTheHostLine) {
    struct Case {
        const char* entry;
        const char* host;
        const char* to;
    } const cases[] = {
        {"<@hop.example:user@dest.test>", "hop.example", "<user@dest.test>"},
        {"<@[192.0.2.1]:user@dest.test>", "192.0.2.1", "<user@dest.test>"},
        {"<@one.example,@two.example:user@dest.test>", "one.example",
         "<@two.example:user@dest.test>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        fs::remove_all(OutgoingQueuePath());
        TSMTPConnection conn = Record();
        ASSERT_TRUE(PutIntoOutgoingQueue(conn, std::string(c.entry) + ";", "", false));
        const std::string peer = Peer(OutgoingQueuePath());
        EXPECT_NE(peer.find(std::string("BLOCK Host=") + c.host + "\n"), std::string::npos) << peer;
        EXPECT_NE(peer.find(std::string("TO ") + c.to + "\n"), std::string::npos) << peer;
    }
}

TEST_F(OutgoingQueueTest, DeferredDeliveryGoesToTheRetryFolder) {
    MailServer().Config.C_Mail_SMTP_Other_HeaderFunctions = 1;
    WriteRaw(message_, "Deferred-Delivery: Thu, 4 Mar 2027 05:06:07 +0100\r\n" + kMessage);
    TSMTPConnection conn = Record();
    EXPECT_EQ(GetDeferredDeliveryTime(conn), EncodeDateTime(2027, 3, 4, 5, 6, 7, 0));
    ASSERT_TRUE(PutIntoOutgoingQueue(conn, "<a@x.test>;", "", false));
    const std::vector<std::string> retry = Files(RetryQueuePath());
    ASSERT_EQ(retry.size(), 1u);
    // The moment as local time, counted in seconds without a zone shift.
    const std::string expected = "-1804136767_1.tmp";
    EXPECT_EQ(retry[0].substr(retry[0].size() - expected.size()), expected);
    for (const std::string& name : Files(OutgoingQueuePath()))
        ADD_FAILURE() << "left in the outgoing folder: " << name;

    // A field that is no date is ignored.
    for (const char* bad : {"Thu, 4 Foo 2027 05:06:07", "soon", "Thu, 31 Feb 2027 05:06:07"}) {
        WriteRaw(message_, std::string("Deferred-Delivery: ") + bad + "\r\n" + kMessage);
        EXPECT_EQ(GetDeferredDeliveryTime(Record()), 0) << bad;
    }
}

TEST_F(OutgoingQueueTest, SpamWithRejectRulesIsNotQueued) {
    WriteRaw(dir_.File("spam.dat"), "OutgoingRules=2\r\n");
    ASSERT_TRUE(LoadSaveSpamConfig(dir_.File("spam.dat"), false));
    TSMTPConnection conn = Record();
    MarkMessageSpam(conn, 0, 0);
    EXPECT_TRUE(PutIntoOutgoingQueue(conn, "<a@x.test>;", "", false));
    EXPECT_TRUE(Files(OutgoingQueuePath()).empty());
}

TEST_F(OutgoingQueueTest, SenderRewritingLeavesTheNullAndNoReplySendersAlone) {
    MailServer().C_Mail_SMTP_Other_SPFSRS = true;
    MailServer().C_Mail_SMTP_Other_SPFSRSKey = "queue-key";
    InstallSRSHooks();
    IsNoReplyAddressHook().Set(
        [](std::string_view address) { return address.starts_with("no-reply="); });
    const std::string stamp = EncodeSRSDay(SRSToday());
    struct Case {
        const char* sender;
        bool noSRS;
        std::string queued;  // the envelope sender the queue file carries
    } const cases[] = {
        {"<john@example.org>", false,
         "<SRS0+" + SRSHash("queue-key", stamp, "example.org", "john@example.com") + "=" + stamp +
             "=example.org=john@example.com>"},
        {"<john@example.org>", true, "<john@example.org>"},
        // Answers to these must not reach a mailbox: no SRS form for them.
        {"<>", false, "<>"},
        {"<no-reply=15=joe@example.com>", false, "<no-reply=15=joe@example.com>"},
    };
    for (const Case& c : cases) {
        TSMTPConnection conn = Record();
        conn.MailFrom = c.sender;
        ASSERT_TRUE(PutIntoOutgoingQueue(conn, "<a@x.test>;", "", c.noSRS));
        const std::vector<std::string> files = Files(OutgoingQueuePath());
        ASSERT_EQ(files.size(), 1u) << c.sender;
        TSMTPConnection read;
        ASSERT_TRUE(ReadQueueHeader(read, OutgoingQueuePath() + files[0]));
        EXPECT_EQ(read.MailFrom.str(), c.queued) << c.sender << (c.noSRS ? " (no SRS)" : "");
        fs::remove(OutgoingQueuePath() + files[0]);
    }
    MailServer().C_Mail_SMTP_Other_SPFSRS = false;
}

TEST_F(OutgoingQueueTest, AFailedCopyIsAFailureAndLeavesNoFile) {
    TSMTPConnection conn = Record();
    conn.FileName = installation_.Root() + "vanished.tmp";
    EXPECT_FALSE(PutIntoOutgoingQueue(conn, "<a@x.test>;<b@y.test>;", "", false));
    EXPECT_TRUE(Files(OutgoingQueuePath()).empty());
}

TEST_F(OutgoingQueueTest, NamesAnEarlierProcessFinishedOrClaimedAreNotUsed) {
    // A process that ran in the same second before a restart finished or
    // claimed files under the names this one is about to give.
    fs::create_directories(OutgoingQueuePath());
    SetUniqueNameCounter(0);
    std::set<std::string> earlier;
    int n = 0;
    for (const std::string& stamp : testing::NextUniqueStamps(2, 3)) {
        const std::string name = stamp + (++n % 3 == 2 ? ".tm$" : ".tmp");
        WriteRaw(OutgoingQueuePath() + name, "earlier");
        earlier.insert(name);
    }
    TSMTPConnection conn = Record();
    ASSERT_TRUE(PutIntoOutgoingQueue(conn, "<a@x.test>;", "", false));
    std::vector<std::string> added;
    for (const std::string& name : Files(OutgoingQueuePath()))
        if (!earlier.count(name)) added.push_back(name);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(fs::path(added[0]).extension(), ".tmp");
    for (const std::string& name : earlier)
        EXPECT_EQ(ReadRaw(OutgoingQueuePath() + name), "earlier") << name;
}

TEST_F(OutgoingQueueTest, TurnSessionsTakeTheAccountQueueOfTheFirstDomain) {
    TSMTPConnection conn = Record();
    InitTurnConnection(conn, "/q/x.tm$");
    EXPECT_EQ(conn.FileName.str(), "/q/x.tm$");
    EXPECT_EQ(conn.State, TSMTPState::stEhlo);
    EXPECT_EQ(conn.MailFrom.str(), "<>");
    EXPECT_EQ(conn.RecipientCount, 0);

    installation_.AddDomains({"turn.test"});
    TUserSetting user = testing::MakeUser("relay", "relay", "pw");
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("turn.test", user, no, "admin"));
    const std::string mailbox = installation_.Mail("turn.test/relay/");
    fs::create_directories(mailbox);
    WriteRaw(mailbox + "held.tmp", "x");

    std::string folder, rest;
    std::string domains = " turn.test , other.test";
    ASSERT_TRUE(PrepareTurnAccountQueue(conn, folder, domains, rest));
    EXPECT_EQ(folder, mailbox);
    EXPECT_EQ(domains, mailbox + "held.tm$") << "the claimed file";
    EXPECT_EQ(rest, " other.test");
    EXPECT_TRUE(fs::exists(mailbox + "held.tm$"));

    std::string none = "nobody.test";
    EXPECT_FALSE(PrepareTurnAccountQueue(conn, folder, none, rest));
    std::string empty = "  ";
    EXPECT_FALSE(PrepareTurnAccountQueue(conn, folder, empty, rest));
}

// The delivery client is woken up and the dial-up connection asked for
// with the last finished file, unless outgoing traffic must wait.
TEST_F(OutgoingQueueTest, DialUpIsAskedForUnlessTrafficMustWait) {
    std::vector<std::string> dialled;
    CheckDialupTriggerHook().Set([&](std::string_view last, bool) {
        dialled.push_back(std::string(last));
        return false;
    });
    bool delay = false;
    SMTPServiceStateHook().Set([&] {
        TSMTPServiceState state;
        state.TrafficDelay = delay;
        return state;
    });
    MailServer().Config.C_System_Conn_Type = 1;
    TSMTPConnection conn = Record();
    ASSERT_TRUE(PutIntoOutgoingQueue(conn, "<a@x.test>;<b@y.test>;", "", false));
    ASSERT_EQ(dialled.size(), 1u);
    EXPECT_EQ(fs::path(dialled[0]).extension(), ".tmp");
    EXPECT_TRUE(fs::exists(dialled[0]));

    delay = true;
    ASSERT_TRUE(PutIntoOutgoingQueue(conn, "<c@x.test>;", "", false));
    EXPECT_EQ(dialled.size(), 1u) << "traffic delay: no dial-up";
    MailServer().Config.C_System_Conn_Type = 0;
}

TEST(XText, RoundTrip) {
    EXPECT_EQ(XTextEncode("a+b=c d\x7f"), "a+2Bb+3Dc+20d+7F");
    EXPECT_EQ(XTextDecode("a+2Bb+3Dc+20d+7F"), "a+b=c d\x7f");
    EXPECT_EQ(XTextDecode("100+"), "100+");
}

}  // namespace
}  // namespace corvane
