#include "mail/outgoing/GeneratedMessages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/outgoing/MemberLines.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "store/AccountRecord.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

class GeneratedMessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        installation_.AddDomains({"example.com"});
    }
    testing::TestInstallation installation_;
    testing::FakeDeliverySeams seams_;
    testing::TempDir dir_;
};

TEST_F(GeneratedMessagesTest, RecipientListIsLoadedWithDiversions) {
    TSMTPConnection conn;
    conn.MailFrom = "<>";
    conn.EnvID = "E";
    conn.DSNRet = "FULL";
    SetConnectionRecipients(conn, "jane@example.com;<>;xmpp:bob@example.com;<joe@example.com>;",
                            true, "");
    EXPECT_EQ(conn.Recipients, "<jane@example.com>;<joe@example.com>;");
    EXPECT_EQ(conn.RecipientCount, 2);
    EXPECT_EQ(conn.State, TSMTPState::stDataDone);
    EXPECT_TRUE(conn.EnvID.empty());
    EXPECT_TRUE(conn.DSNRet.empty());
    EXPECT_EQ(seams_.Calls("SendMessageAsIM"), 1);
    EXPECT_EQ(conn.MailFrom.str(), "<>") << "only local recipients: the sender stays";

    SetConnectionRecipients(conn, "a@example.com;b@elsewhere.test;sms:+4912345@example.com", true,
                            "<list@example.com>");
    EXPECT_EQ(conn.MailFrom.str(), "<list@example.com>");
    EXPECT_EQ(conn.RecipientCount, 2);
    EXPECT_EQ(seams_.Calls("SendMessageAsSMS"), 1);

    // Without Divert the special addresses are plain recipients.
    SetConnectionRecipients(conn, "xmpp:bob@example.com", false, "");
    EXPECT_EQ(conn.RecipientCount, 1);
}

TEST_F(GeneratedMessagesTest, SystemMessageHeaderReadsBackInPythonEmail) {
    std::string first, second;
    WriteSystemMessageHeader(first, "Jürgen <postmaster@example.com>", "jane@example.com",
                             "Grüße\r\nBcc: injected@evil.test", nullptr, false, false, true);
    WriteSystemMessageHeader(second, "MAILER-DAEMON@example.com", "jane@example.com", "Plain",
                             nullptr, false, false, false);
    const std::string file =
        testing::WriteTestFile(dir_, "m.eml", first + "\r\n" + StuffMessageText("Body\r\n"));
    const std::string out = testing::RunPython(dir_, R"(
import email, email.header, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print("FROM", m["From"].addresses[0].display_name, m["From"].addresses[0].addr_spec)
print("SUBJECT", m["Subject"])
print("BCC", m["Bcc"])
print("TYPE", m.get_content_type(), m.get_content_charset())
print("ID", m["Message-Id"])
print("DATE", m["Date"].datetime is not None)
)",
                                               {file});
    EXPECT_NE(out.find("FROM Jürgen postmaster@example.com"), std::string::npos) << out;
    EXPECT_NE(out.find("SUBJECT Grüße  Bcc: injected@evil.test"), std::string::npos) << out;
    EXPECT_NE(out.find("BCC None"), std::string::npos) << out;
    EXPECT_NE(out.find("TYPE text/plain utf-8"), std::string::npos) << out;
    EXPECT_NE(out.find("DATE True"), std::string::npos) << out;
    EXPECT_NE(first.find("Received: "), std::string::npos);
    EXPECT_NE(second.find("Subject: Plain\r\n"), std::string::npos);
    EXPECT_EQ(second.find("Content-Type"), std::string::npos);
    // Two messages of one second have different ids.
    const auto id = [](const std::string& h) {
        const std::size_t at = h.find("Message-Id: ");
        return h.substr(at, h.find("\r\n", at) - at);
    };
    EXPECT_NE(id(first), id(second));
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) ids.insert(MakeUniqueMessageId());
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_NE(MakeUniqueMessageId().find("@mail.example.com>"), std::string::npos);
}

TEST_F(GeneratedMessagesTest, HeaderHelpersRewriteIntoNewFiles) {
    const std::string original = "From: a@old.test\r\nTo: b@x.test\r\n\r\nbody\r\n";
    const std::string source = dir_.File("msg.tmp");
    WriteRaw(source, original);

    std::string file = source;
    SetMessageHeader(file, "Subject: ", "new", false, false);
    EXPECT_NE(file, source) << "an unchanged copy under a new name";
    EXPECT_EQ(ReadRaw(file), original);

    std::string added = source;
    SetMessageHeaderEx(added, "Subject: ", "  hello  ", false, true);
    EXPECT_EQ(ReadRaw(added), "From: a@old.test\r\nTo: b@x.test\r\nSubject: hello\r\n\r\nbody\r\n");

    std::string replaced = source;
    EXPECT_TRUE(RemoveMessageHeader(replaced, "From: ", "a@new.test", false, false));
    EXPECT_EQ(ReadRaw(replaced), "From: a@new.test\r\nTo: b@x.test\r\n\r\nbody\r\n");

    std::string stripped = source;
    StripMessageHeader(stripped, "To: ", true, false);
    EXPECT_EQ(ReadRaw(stripped), "From: a@old.test\r\n\r\nbody\r\n");
    EXPECT_FALSE(testing::ReadRaw(source).size()) << "DeleteOld removed the source";

    std::string missing = dir_.File("none.tmp");
    AddMessageHeader(missing, "X-A: ", "1", false);
    EXPECT_EQ(missing, dir_.File("none.tmp")) << "no rewrite, no change";
}

TEST_F(GeneratedMessagesTest, ExpandReplyListsMembersWithTheReceiveRight) {
    const std::string members = installation_.Config("members.txt");
    WriteRaw(members, "<jane@example.com>;1\r\njoe@example.com;2\r\nann@example.com\r\n");
    TUserSetting group;
    group.Kind = aaGroup;
    group.Variant.List.ListFile = members;
    group.Variant.List.DefaultRights = 2;
    std::string reply;
    BuildExpandReply(group, reply);
    EXPECT_EQ(reply, "250-2.1.0 <jane@example.com>\r\n250 2.1.0\r\n");
    group.Variant.List.DefaultRights = 0;  // 3: the member without rights receives
    reply.clear();
    BuildExpandReply(group, reply);
    EXPECT_EQ(reply,
              "250-2.1.0 <jane@example.com>\r\n250-2.1.0 <ann@example.com>\r\n250 2.1.0\r\n");
}

TEST(MemberLines, SplitAndRights) {
    std::string line = " <Jane@Example.com> ;5;name=Jane";
    std::string rights;
    SplitMemberLine(line, rights, true);
    EXPECT_EQ(line, "Jane@Example.com");
    EXPECT_EQ(rights, "5");
    line = "<a@b.c>;;x";
    SplitMemberLine(line, rights, false);
    EXPECT_EQ(line, "<a@b.c>");
    EXPECT_EQ(rights, "");
    EXPECT_EQ(GetMemberRights("6", 1), 6);
    EXPECT_EQ(GetMemberRights("", 4), 4);
    EXPECT_EQ(GetMemberRights(" ", 0), 3);
    EXPECT_EQ(GetMemberRights("x", 1), 0);
    EXPECT_TRUE(HasMemberRight("", 2, 0));
    EXPECT_FALSE(HasMemberRight("4", 1, 3));
    EXPECT_EQ(RightsToText(3, 0), "");
    EXPECT_EQ(RightsToText(5, 3), "5");
}

TEST(StoredMessage, StuffAndUnstuffAcrossBlocks) {
    const std::string plain = ".leading\r\nmiddle . dot\r\n..two\r\n.\r\nend";
    const std::string stored = StuffMessageText(plain);
    EXPECT_EQ(stored, "..leading\r\nmiddle . dot\r\n...two\r\n..\r\nend");
    EXPECT_EQ(UnstuffMessageText(stored), plain);
    // Fed one byte at a time, the result is the same.
    TDotUnstuffer unstuffer;
    std::string pieces;
    for (const char c : stored) pieces += unstuffer.Feed(std::string(1, c));
    EXPECT_EQ(pieces, plain);
}

}  // namespace
}  // namespace corvane
