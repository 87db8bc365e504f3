// Connection admission and intrusion prevention of the SMTP session: the
// service access list, the connections-per-minute limit, the greeting
// delay, the NOOP/RSET limit and offence counting within a session and
// across sessions, each against an in-memory tarpit behind the tarpit seams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/SMTPServerThread.h"
#include "smtp/testing/SMTPTestSite.h"

namespace corvane {
namespace {

using testing::FakeTarpit;
using testing::SMTPTestClient;
using testing::SMTPTestSite;

const std::string kIntrusion = "421 4.7.1 Intrusion prevention active for [127.0.0.1]\r\n";

class SMTPAdmissionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { site_ = new SMTPTestSite; }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        SMTPTestSite::Settings();
        MailServer().Config.C_Mail_Security_Tarpit_Enable = 1;
    }
    void TearDown() override {
        EXPECT_TRUE(site_->Server().WaitIdle());
        SMTPSessionCommands().Reset();
    }
    // The first reply of a new connection.
    static std::string FirstReply(SMTPTestClient& c) {
        EXPECT_TRUE(c.Connect(site_->Port()));
        return c.ReadReply();
    }
    static bool Greeted(const std::string& reply) { return reply.rfind("220 ", 0) == 0; }

    // A MAIL handler that counts an offence of reason 'P' (not forced) and
    // refuses, and tells whether the session is blocked.
    static void InstallOffendingMail() {
        SMTPSessionCommands().Mail.Set([](TSMTPServerThread& s) {
            s.RegisterOffence('P', "", false, false);
            if (!s.Frame().ReplySent)
                s.Frame().Reply = std::string("550 5.1.1 Unknown user, blocked=") +
                                  (s.Frame().Blocked ? "1" : "0");
        });
    }

    FakeTarpit tarpit_;
    static SMTPTestSite* site_;
};
SMTPTestSite* SMTPAdmissionTest::site_ = nullptr;

TEST_F(SMTPAdmissionTest, ServiceAccessList) {
    struct Case {
        const char* name;
        bool firewall;
        bool allowList;
        const char* list;
        bool admitted;
    };
    const Case cases[] = {
        {"denied by a deny list", true, false, "10.0.0.1;127.0.0.1", false},
        {"not on an allow list", true, true, "10.0.0.0/8", false},
        {"on an allow list", true, true, "127.0.0.0/8", true},
        {"lists not in force", false, false, "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        TMailServer& s = MailServer();
        s.Config.C_System_Services_Firewall = c.firewall;
        s.Config.C_System_Services_SMTP_AccessMode = c.allowList;
        s.Config.C_System_Services_SMTP_IPList = c.list;
        SMTPTestClient client;
        const std::string reply = FirstReply(client);
        if (c.admitted) {
            EXPECT_TRUE(Greeted(reply)) << c.name << ": " << reply;
            client.Command("QUIT");
        } else {
            EXPECT_EQ(reply, "554 5.7.1 Permission denied\r\n") << c.name;
            EXPECT_TRUE(client.ClosedByServer()) << c.name;
        }
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
}

// With 3 connections a minute, the fourth is refused and the address
// tarpitted; a tarpitted address is refused at once after that.
TEST_F(SMTPAdmissionTest, ConnectionRateLimit) {
    MailServer().C_Mail_Security_Tarpit_BlockIP = 1;
    MailServer().C_Mail_Security_Tarpit_BlockIPValue = 3;
    const std::uint32_t refusedBefore = SMTPStatistics().FailedTarpit;
    for (int i = 0; i < 3; ++i) {
        SMTPTestClient client;
        ASSERT_TRUE(Greeted(FirstReply(client))) << i;
        client.Command("QUIT");
    }
    EXPECT_EQ(tarpit_.Reason("127.0.0.1"), '\0');
    SMTPTestClient fourth;
    EXPECT_EQ(FirstReply(fourth), kIntrusion);
    EXPECT_TRUE(fourth.ClosedByServer());
    EXPECT_EQ(tarpit_.Reason("127.0.0.1"), 'I');
    // Tarpitted: refused before it is counted again.
    MailServer().C_Mail_Security_Tarpit_BlockIP = 0;
    SMTPTestClient fifth;
    EXPECT_EQ(FirstReply(fifth), kIntrusion);
    ASSERT_TRUE(site_->Server().WaitIdle());
    EXPECT_EQ(SMTPStatistics().FailedTarpit - refusedBefore, 2u);
    EXPECT_EQ(tarpit_.Counter("127.0.0.1", 1), 4);
}

// A trusted client is never refused by the rate limit, and its sessions
// give their connection back to the allowance when they end.
TEST_F(SMTPAdmissionTest, TrustedClientsAreNotLimited) {
    MailServer().C_Mail_Security_Tarpit_BlockIP = 1;
    MailServer().C_Mail_Security_Tarpit_BlockIPValue = 2;
    MailServer().Config.C_Mail_Security_Relay_IPList = "10.1.1.1;127.0.0.1";
    for (int i = 0; i < 5; ++i) {
        SMTPTestClient client;
        ASSERT_TRUE(Greeted(FirstReply(client))) << i;
        client.Command("QUIT");
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
    EXPECT_EQ(tarpit_.Reason("127.0.0.1"), '\0');
    EXPECT_EQ(tarpit_.Counter("127.0.0.1", 1), 0);
    // The same address listed in relay.dat instead.
    MailServer().Config.C_Mail_Security_Relay_IPList = "";
    testing::WriteRaw(site_->Installation().Config("relay.dat"), "192.168.0.0/16;127.0.0.1\r\n");
    SMTPTestClient again;
    EXPECT_TRUE(Greeted(FirstReply(again)));
    again.Command("QUIT");
    ASSERT_TRUE(site_->Server().WaitIdle());
    ::unlink(site_->Installation().Config("relay.dat").c_str());
}

// A client that speaks before the greeting delay has passed is refused; a
// patient one is greeted.
TEST_F(SMTPAdmissionTest, GreetingDelay) {
    MailServer().C_Mail_Security_Protection_SMTPWait = 1;
    SMTPTestClient eager;
    ASSERT_TRUE(eager.Connect(site_->Port()));
    ASSERT_TRUE(eager.Send("EHLO eager.example\r\n"));
    EXPECT_EQ(eager.ReadReply(), "554 5.7.1 Permission denied\r\n");
    EXPECT_TRUE(eager.ClosedByServer());

    SMTPTestClient patient;
    EXPECT_TRUE(Greeted(FirstReply(patient)));
    EXPECT_EQ(patient.Command("NOOP"), "250 2.0.0 OK\r\n");
    patient.Command("QUIT");

    // A trusted client is not held back: it may even speak first.
    MailServer().Config.C_Mail_Security_Relay_IPList = "127.0.0.1";
    SMTPTestClient trusted;
    ASSERT_TRUE(trusted.Connect(site_->Port()));
    ASSERT_TRUE(trusted.Send("NOOP\r\n"));
    EXPECT_TRUE(Greeted(trusted.ReadReply()));
    EXPECT_EQ(trusted.ReadReply(), "250 2.0.0 OK\r\n");
    trusted.Command("QUIT");
}

TEST_F(SMTPAdmissionTest, NoopAndRsetLimit) {
    TMailServer& s = MailServer();
    s.C_Mail_Security_Tarpit_RSET = 1;
    s.C_Mail_Security_Tarpit_RSETCount = 3;
    {
        SMTPTestClient client;
        ASSERT_TRUE(Greeted(FirstReply(client)));
        EXPECT_EQ(client.Command("NOOP"), "250 2.0.0 OK\r\n");
        EXPECT_EQ(client.Command("RSET"), "250 2.0.0 Reset state\r\n");
        EXPECT_EQ(client.Command("NOOP"), kIntrusion);
        EXPECT_TRUE(client.ClosedByServer());
        EXPECT_EQ(tarpit_.Reason("127.0.0.1"), 'R');
    }
    ASSERT_TRUE(site_->Server().WaitIdle());
    tarpit_.Clear();
    // Without closing: the session goes on and its next commands are
    // handled as usual.
    s.Config.C_Mail_Security_Tarpit_CloseConnection = 0;
    {
        SMTPTestClient client;
        ASSERT_TRUE(Greeted(FirstReply(client)));
        client.Command("NOOP");
        client.Command("NOOP");
        EXPECT_EQ(client.Command("RSET"), kIntrusion);
        EXPECT_EQ(client.Command("HELO client.example").substr(0, 4), "250 ");
        EXPECT_EQ(client.Command("QUIT"), "221 2.0.0 mail.example.test closing connection\r\n");
    }
    ASSERT_TRUE(site_->Server().WaitIdle());
    tarpit_.Clear();
    // A trusted client is never tarpitted.
    s.Config.C_Mail_Security_Relay_IPList = "127.0.0.1";
    {
        SMTPTestClient client;
        ASSERT_TRUE(Greeted(FirstReply(client)));
        for (int i = 0; i < 6; ++i) EXPECT_EQ(client.Command("NOOP"), "250 2.0.0 OK\r\n");
        client.Command("QUIT");
    }
    EXPECT_EQ(tarpit_.Reason("127.0.0.1"), '\0');
}

// Offences that are not forced tarpit at the limit; RSET clears the blocked
// flag of the session.
TEST_F(SMTPAdmissionTest, OffencesWithinOneSession) {
    InstallOffendingMail();
    TMailServer& s = MailServer();
    s.Config.C_Mail_Security_Tarpit_Count = 3;
    s.Config.C_Mail_Security_Tarpit_CloseConnection = 0;
    SMTPTestClient client;
    ASSERT_TRUE(Greeted(FirstReply(client)));
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.org>"), "550 5.1.1 Unknown user, blocked=0\r\n");
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.org>"), "550 5.1.1 Unknown user, blocked=0\r\n");
    EXPECT_EQ(tarpit_.Reason("127.0.0.1"), '\0');
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.org>"), kIntrusion);
    EXPECT_EQ(tarpit_.Reason("127.0.0.1"), 'P');
    // Still at the limit: every further offence is answered the same way.
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.org>"), kIntrusion);
    client.Command("RSET");
    s.Config.C_Mail_Security_Tarpit_Count = 100;
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.org>"), "550 5.1.1 Unknown user, blocked=0\r\n");
    client.Command("QUIT");
}

// Across sessions the address's own count decides: it is the number of
// offences counted before the current one, in any session of the address.
TEST_F(SMTPAdmissionTest, OffencesAcrossSessions) {
    InstallOffendingMail();
    TMailServer& s = MailServer();
    s.Config.C_Mail_Security_Tarpit_Count = 3;
    s.Config.C_Mail_Security_Tarpit_CrossSession = 1;
    {
        SMTPTestClient first;
        ASSERT_TRUE(Greeted(FirstReply(first)));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(first.Command("MAIL FROM:<a@example.org>"),
                      "550 5.1.1 Unknown user, blocked=0\r\n");
        first.Command("QUIT");
    }
    ASSERT_TRUE(site_->Server().WaitIdle());
    SMTPTestClient second;
    ASSERT_TRUE(Greeted(FirstReply(second)));
    EXPECT_EQ(second.Command("MAIL FROM:<a@example.org>"), "550 5.1.1 Unknown user, blocked=0\r\n");
    EXPECT_EQ(second.Command("MAIL FROM:<a@example.org>"), kIntrusion);
    EXPECT_TRUE(second.ClosedByServer());
    EXPECT_EQ(tarpit_.Reason("127.0.0.1"), 'P');
    EXPECT_EQ(tarpit_.Counter("127.0.0.1", 0), 4);
}

}  // namespace
}  // namespace corvane
