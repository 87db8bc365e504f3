// The service commands of the SMTP session over a real connection: the
// HELP texts byte for byte, EXPN and VRFY with their refusals, ETRN for
// held and unknown nodes, and ATRN turning the connection round to a
// delivery thread (a recorder that writes on the connection it adopted).
#include "smtp/SMTPServiceCommands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ServiceProcess.h"
#include "platform/codec/Base64.h"
#include "platform/os/WholeFile.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/SMTPServerThread.h"
#include "smtp/SMTPSessionCommands.h"
#include "smtp/testing/SMTPTestSite.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainSideFiles.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::SMTPTestClient;
using testing::SMTPTestSite;

constexpr const char* kQueuePassword = "Queue-Pass1";

class SMTPServiceCommandsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        site_ = new SMTPTestSite();
        const auto& inst = site_->Installation();
        testing::AddDomainWithConfig(inst, "held.test", testing::MakeDomainConfig(dtETRNQue));
        testing::AddDomainWithConfig(inst, "held2.test", testing::MakeDomainConfig(dtETRNQue));
        TUserSetting queue = testing::MakeUser("queue", "queue", kQueuePassword);
        queue.Variant.User.MailboxPath = "held.test/queue/";
        testing::WriteAccounts("held.test", {queue});
        TUserSetting queue2 = testing::MakeUser("queue", "queue", kQueuePassword);
        queue2.Variant.User.MailboxPath = "held2.test/queue/";
        testing::WriteAccounts("held2.test", {queue2});

        TUserSetting joe = testing::MakeUser("joe;joseph", "joe", testing::kJoePassword);
        joe.NameComment = "Joe Bloggs;a comment";
        joe.Variant.User.MailboxPath = "example.com/joe/";
        joe.Variant.User.DomainAdmin = true;
        TUserSetting team = testing::MakeAccount(aaMailingList, "team;crew");
        team.NameComment = "The Team";
        TUserSetting hidden = testing::MakeAccount(aaMailingList, "hidden");
        hidden.Variant.List.DenyEXPN = true;
        TUserSetting server = testing::MakeAccount(aaMailingList, "server");
        server.Variant.List.ListServer = true;
        TUserSetting members = testing::MakeAccount(aaMailingList, "members");
        members.NameComment = "Members";
        members.Variant.List.SendAllLists = alListFile;
        members.Variant.List.ListFile = "members.txt";
        testing::WriteAccounts("example.com", {joe, team, hidden, server, members});
        // Receive right (bit 0) given, the list default (0 and empty
        // count as 3), post only, and a line with spaces and brackets.
        testing::WriteRaw(inst.Config("members.txt"),
                          "ann@example.org;1\r\nbob@example.net\r\ncarl@example.net;2\r\n"
                          "dora@example.net;0\r\n  <eve@example.net> ;5;Eve\r\n");
        testing::WriteRaw(inst.Config("policy.dat"),
                          "AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\nAllowPlainTextAuth=1\r\n");
        LoadSMTPPolicy();
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        SMTPTestSite::Settings();
        TSMTPSessionCommands& c = SMTPSessionCommands();
        c.Help.Set(&HandleHelpCommand);
        c.Expn.Set(&HandleExpnCommand);
        c.Vrfy.Set(&HandleVrfyCommand);
        c.Etrn.Set(&HandleEtrnCommand);
        c.Atrn.Set(&HandleAtrnCommand);
        StartSMTPClientThreadHook().Set([this](const TSMTPClientStart& s) {
            std::lock_guard<std::mutex> g(mutex_);
            starts_.push_back(s);
            if (s.Handoff != 0 && accept_) {
                // The adopting side owns the connection: it speaks on it
                // and closes it.
                std::unique_ptr<TConnectionHandoff> h(
                    reinterpret_cast<TConnectionHandoff*>(s.Handoff));
                const std::string hello = "220 reversed\r\n";
                EXPECT_EQ(::write(h->Handle, hello.data(), hello.size()),
                          static_cast<ssize_t>(hello.size()));
                ::close(h->Handle);
            }
            return accept_;
        });
        SMTPServiceCommandSeams().IsDomainAdministeredBy.Reset();
        SMTPServiceCommandSeams().AppendListMembersForEXPN.Reset();
    }
    void TearDown() override {
        EXPECT_TRUE(site_->Server().WaitIdle());
        StartSMTPClientThreadHook().Reset();
        SMTPServiceCommandSeams().IsDomainAdministeredBy.Reset();
        SMTPServiceCommandSeams().AppendListMembersForEXPN.Reset();
        SMTPSessionCommands().Reset();
        std::filesystem::remove_all(HeldFolder());
    }

    std::unique_ptr<SMTPTestClient> Greeted(bool authenticated = false) {
        auto c = std::make_unique<SMTPTestClient>();
        EXPECT_TRUE(c->Connect(site_->Port()));
        EXPECT_EQ(c->ReadReply().substr(0, 4), "220 ");
        EXPECT_EQ(c->Command("EHLO client.example").substr(0, 4), "250-");
        if (authenticated) {
            const std::string plain = Base64Encode(std::string("\0", 1) + testing::kJoe +
                                                   std::string("\0", 1) + testing::kJoePassword);
            EXPECT_EQ(c->Command("AUTH PLAIN " + plain).substr(0, 4), "235 ");
        }
        return c;
    }
    std::vector<TSMTPClientStart> Starts() {
        std::lock_guard<std::mutex> g(mutex_);
        return starts_;
    }
    // The mail folder of held.test's queue account.
    static std::string HeldFolder() {
        std::string folder;
        GetAccountMailboxPath("held.test/queue/", false, "", folder);
        return folder;
    }
    void PutHeldMail() {
        std::filesystem::create_directories(HeldFolder() + "inbox");
        testing::WriteRaw(HeldFolder() + "inbox/1.imap", "x\r\n");
    }

    static SMTPTestSite* site_;
    std::mutex mutex_;
    std::vector<TSMTPClientStart> starts_;
    bool accept_ = true;
};
SMTPTestSite* SMTPServiceCommandsTest::site_ = nullptr;

TEST_F(SMTPServiceCommandsTest, HelpTopics) {
    auto c = Greeted();
    const std::string overview = c->Command("HELP");
    const std::string tail =
        "214-2.0.0 Topics:\r\n"
        "214-2.0.0     HELO     EHLO     MAIL     RCPT     DATA\r\n"
        "214-2.0.0     RSET     NOOP     QUIT     HELP     VRFY\r\n"
        "214-2.0.0     EXPN     ETRN     DSN      AUTH     STARTTLS\r\n"
        "214-2.0.0 For more info use \"HELP <topic>\".\r\n"
        "214 2.0.0 End of Help info\r\n";
    ASSERT_GT(overview.size(), tail.size());
    EXPECT_EQ(overview.substr(0, 18), "214-2.0.0 This is ");
    EXPECT_EQ(overview.substr(overview.size() - tail.size()), tail);
    EXPECT_EQ(std::count(overview.begin(), overview.end(), '\n'), 7);

    struct Case {
        const char* command;
        std::string reply;
    };
    const Case cases[] = {
        {"help vrfy",
         "214-2.0.0 VRFY <recipient>\r\n"
         "214-2.0.0     Verify an addres. If you want to see aliases to,\r\n"
         "214-2.0.0     use EXPN instead.\r\n"
         "214 2.0.0 End of Help info\r\n"},
        {"HELP  RCPT ",
         "214-2.0.0 RCPT TO: <receipt>\r\n"
         "214-2.0.0     Specifies the recipient. Can be use any number of times.\r\n"
         "214 2.0.0 End of Help info\r\n"},
        {"HELP DSN",
         "214-2.0.0 MAIL FROM: <sender> [ RET={ FULL | HDRS} ] [ ENVID=<envid> ]\r\n"
         "214-2.0.0 RCPT TO: <recipient> [ NOTIFY={NEVER,SUCCESS,FAILURE,DELAY} ]\r\n"
         "214-2.0.0                      [ ORCPT=<recipient> ]\r\n"
         "214-2.0.0     SMTP Delivery Status Notifications.\r\n"
         "214-2.0.0 Description:\r\n"
         "214-2.0.0     RET     Return either the full message or only headers.\r\n"
         "214-2.0.0     ENVID   Sender's \"envelope identifier\" for tracking.\r\n"
         "214-2.0.0     NOTIFY  When to send a DSN. Multiple options are OK, comma-\r\n"
         "214-2.0.0             delimited. NEVER must appear by itself.\r\n"
         "214-2.0.0     ORCPT   Original recipient.\r\n"
         "214 2.0.0 End of Help info\r\n"},
        {"HELP version", "214-2.0.0 " + DaemonVersionLine() + "\r\n214 2.0.0 End of Help info\r\n"},
        {"HELP BOGUS", "214 2.0.0 Unrecognized HELP parameter.\r\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(c->Command(k.command), k.reply) << k.command;
    // EHLO's topic lists every extension line.
    EXPECT_EQ(HelpLines("EHLO", "").size(), 15u);
    c->Command("QUIT");
}

// EXPN through the installed member expansion: the list's member file in
// its order, only the members with the receive right.
TEST_F(SMTPServiceCommandsTest, ExpnListsTheMembersWithTheReceiveRight) {
    SMTPServiceCommandSeams().AppendListMembersForEXPN.Set(&AppendExpandedListMembers);
    auto c = Greeted();
    EXPECT_EQ(c->Command("EXPN <members@example.com>"),
              "250-2.1.0 Members <members@example.com>\r\n"
              "250-2.1.0 ann@example.org\r\n250-2.1.0 bob@example.net\r\n"
              "250-2.1.0 dora@example.net\r\n250-2.1.0 eve@example.net\r\n250 2.1.0\r\n");
    c->Command("QUIT");
}

TEST_F(SMTPServiceCommandsTest, VrfyAndExpn) {
    SMTPServiceCommandSeams().AppendListMembersForEXPN.Set(
        [](const TUserSetting& list, std::string_view, std::string& text) {
            if (list.Aliases.str() == "team;crew")
                text += "250-2.1.0 ann@example.org\r\n250-2.1.0 bob@example.net\r\n";
        });
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"VRFY joe@example.com", "250 2.1.0 Joe Bloggs <joe@example.com>\r\n"},
        {"VRFY <joseph@example.com>", "250 2.1.0 Joe Bloggs <joe@example.com>\r\n"},
        {"VRFY nobody@example.com", "551 5.1.1 No such user found\r\n"},
        {"VRFY joe@remote.test", "551 5.1.1 No such user found\r\n"},
        {"VRFY", "501 5.5.4 Syntax error in parameters scanning\r\n"},
        {"EXPN team@example.com",
         "250-2.1.0 The Team <team@example.com>\r\n250-2.1.0 ann@example.org\r\n"
         "250-2.1.0 bob@example.net\r\n250 2.1.0\r\n"},
        {"EXPN hidden@example.com", "551 5.1.1 No such mailing list found\r\n"},
        {"EXPN server@example.com", "551 5.1.1 No such mailing list found\r\n"},
        {"EXPN joe@example.com", "551 5.1.1 No such mailing list found\r\n"},
        {"EXPN", "501 5.5.4 Syntax error in parameters scanning\r\n"},
    };
    {
        auto c = Greeted();
        for (const Case& k : cases) EXPECT_EQ(c->Command(k.command), k.reply) << k.command;
        c->Command("QUIT");
    }
    MailServer().Config.C_Mail_Security_Protocols_DenyEXPN = 1;
    MailServer().Config.C_Mail_Security_Protocols_DenyVRFY = 1;
    auto c = Greeted();
    const std::string refused = "502 5.5.1 Sorry, we do not support this operation\r\n";
    EXPECT_EQ(c->Command("VRFY joe@example.com"), refused);
    EXPECT_EQ(c->Command("EXPN team@example.com"), refused);
    c->Command("QUIT");
}

TEST_F(SMTPServiceCommandsTest, EtrnStartsOnlyAHeldNodeWithItsExactPassword) {
    struct Case {
        std::string command;
        std::string reply;
        bool starts;
    };
    const Case cases[] = {
        {"ETRN unknown.test", "250 2.0.0 Query for node unknown.test started\r\n", false},
        {"ETRN example.com x", "250 2.0.0 Query for node example.com started\r\n", false},
        {"ETRN held.test", "250 2.0.0 Query for node held.test started\r\n", false},
        {"ETRN held.test queue-pass1", "250 2.0.0 Query for node held.test started\r\n", false},
        {std::string("ETRN @held.test ") + kQueuePassword,
         "250 2.0.0 Query for node held.test started\r\n", true},
        {"ETRN", "501 5.5.4 Syntax error in parameters scanning\r\n", false},
    };
    auto c = Greeted();
    for (const Case& k : cases) {
        const std::size_t before = Starts().size();
        EXPECT_EQ(c->Command(k.command), k.reply) << k.command;
        EXPECT_EQ(Starts().size(), before + (k.starts ? 1 : 0)) << k.command;
    }
    const TSMTPClientStart s = Starts().back();
    EXPECT_EQ(s.Kind, TETRNType::etServer);
    EXPECT_EQ(s.QueueItem, "held.test");
    EXPECT_EQ(s.Address, "127.0.0.1");
    // A held node whose delivery cannot start is told so.
    accept_ = false;
    EXPECT_EQ(c->Command(std::string("ETRN held.test ") + kQueuePassword),
              "458 4.3.0 Unable to queue messages for node held.test\r\n");
    c->Command("QUIT");
}

TEST_F(SMTPServiceCommandsTest, AtrnRefusesHasNoMailOrTurnsTheConnectionRound) {
    SMTPServiceCommandSeams().IsDomainAdministeredBy.Set(
        [](const TUserSetting&, std::string_view domain, std::string_view) {
            return domain == "held.test" || domain == "held2.test";
        });
    {
        auto c = Greeted(true);
        EXPECT_EQ(c->Command("ATRN held.test"), "453 4.0.0 You have no mail\r\n");
        EXPECT_EQ(c->Command("ATRN held.test,example.org"), "450 4.0.0 ATRN request refused\r\n");
        EXPECT_EQ(c->Command("ATRN"), "501 5.5.4 Syntax error in parameters scanning\r\n");
        c->Command("QUIT");
    }
    {
        // Not an administrator of the domain.
        SMTPServiceCommandSeams().IsDomainAdministeredBy.Reset();
        PutHeldMail();
        auto c = Greeted(true);
        EXPECT_EQ(c->Command("ATRN held.test"), "450 4.0.0 ATRN request refused\r\n");
        c->Command("QUIT");
    }
    SMTPServiceCommandSeams().IsDomainAdministeredBy.Set(
        [](const TUserSetting&, std::string_view domain, std::string_view) {
            return domain == "held.test" || domain == "held2.test";
        });
    auto c = Greeted(true);
    EXPECT_EQ(c->Command("ATRN held.test,held2.test"), "250 2.0.0 OK now reversing connection\r\n");
    // The delivery thread's first words come over the same connection.
    EXPECT_EQ(c->ReadReply(), "220 reversed\r\n");
    EXPECT_TRUE(c->ClosedByServer());
    const std::vector<TSMTPClientStart> s = Starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].Kind, TETRNType::etServer);
    EXPECT_EQ(s[0].QueueItem, "held.test,") << "only the domain that holds mail";
    EXPECT_NE(s[0].Handoff, 0);
}

// The start-up's domain list of a domain administrator: the domains in
// domain.dat of the administrator's mailbox, no others.
TEST_F(SMTPServiceCommandsTest, AtrnTakesTheDomainsOfTheAdministratorsDomainFile) {
    SMTPServiceCommandSeams().IsDomainAdministeredBy.Set(&IsDomainAllowedForAccount);
    InstallAccountFolderHook();
    TUserSetting joe{};
    ASSERT_TRUE(FindAccount(testing::kJoe, joe));
    std::string mailbox;
    GetAccountMailboxPath(joe.Variant.User.MailboxPath.view(), false, "", mailbox);
    ASSERT_FALSE(mailbox.empty());
    std::filesystem::create_directories(mailbox);
    const std::string domainFile = SetTrailingSlash(mailbox, true) + "domain.dat";
    PutHeldMail();
    struct Case {
        const char* Name;
        const char* Lines;  // nullptr: no domain.dat
        const char* Reply;
    };
    const Case cases[] = {
        {"no domain file", nullptr, "450 4.0.0 ATRN request refused\r\n"},
        {"another domain listed", "held2.test\r\n", "450 4.0.0 ATRN request refused\r\n"},
        {"the domain listed", "# managed\r\nHELD.test\r\n",
         "250 2.0.0 OK now reversing connection\r\n"},
        {"every domain", "*\r\n", "250 2.0.0 OK now reversing connection\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(domainFile);
        if (c.Lines != nullptr) testing::WriteRaw(domainFile, c.Lines);
        auto client = Greeted(true);
        EXPECT_EQ(client->Command("ATRN held.test"), c.Reply);
        if (std::string_view(c.Reply).starts_with("250"))
            EXPECT_TRUE(client->ClosedByServer());
        else
            client->Command("QUIT");
    }
    std::filesystem::remove(domainFile);
    AccountFolderHook().Reset();
}

TEST_F(SMTPServiceCommandsTest, AtrnWithoutADeliveryThreadClosesTheConnection) {
    SMTPServiceCommandSeams().IsDomainAdministeredBy.Set(
        [](const TUserSetting&, std::string_view, std::string_view) { return true; });
    PutHeldMail();
    accept_ = false;
    auto c = Greeted(true);
    EXPECT_EQ(c->Command("ATRN held.test"), "250 2.0.0 OK now reversing connection\r\n");
    EXPECT_TRUE(c->ClosedByServer());
    EXPECT_EQ(Starts().size(), 1u);
}

}  // namespace
}  // namespace corvane
