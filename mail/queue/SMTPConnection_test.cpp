#include "mail/queue/SMTPConnection.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/queue/PendingRecipients.h"
#include "mail/queue/RecipientAttributes.h"
#include "platform/os/WholeFile.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::TempDir;
using testing::WriteRaw;

// A record with every kind of field set, as a session leaves it after a
// message.
TSMTPConnection BusyRecord(const std::string& file) {
    TSMTPConnection conn;
    conn.FileName = file;
    conn.State = TSMTPState::stDataDone;
    conn.ClientIP = "192.0.2.7";
    conn.Host = "client.example.org";
    conn.Authenticated = true;
    conn.LocalClient = true;
    conn.SessionFlag = true;
    conn.SenderAccount.Aliases = "john";
    conn.Socket = reinterpret_cast<TCustomWinSocket*>(0x1000);
    conn.SSL = true;
    conn.ESMTP = true;
    conn.MailFrom = "<john@example.com>";
    conn.MessageID = "MIK89007";
    conn.NestingLevel = 3;
    conn.CommandLine = "RCPT TO:<a@example.org>";
    conn.QuarantineCache = "cache";
    conn.ParentRecipients = "p@example.org;";
    LoadRecipientList(conn, "a@example.org;b@example.org;");
    MarkRecipientSpam(conn, 1, srBayes, 0);
    conn.ResultFlags = rfSpam;
    conn.FilterTitle = "filter";
    return conn;
}

TEST(SMTPConnection, ListsOnlyResetKeepsTheMessageAndItsVerdicts) {
    TSMTPConnection conn = BusyRecord("/nonexistent/m.tmp");
    ResetSMTPConnection(conn, true);
    EXPECT_EQ(conn.Recipients, "");
    EXPECT_EQ(conn.ParentRecipients, "");
    EXPECT_EQ(conn.CommandLine, "");
    EXPECT_TRUE(conn.QuarantineCache.empty());
    EXPECT_TRUE(conn.Attributes.empty());
    EXPECT_EQ(conn.MailFrom, "<john@example.com>");
    EXPECT_EQ(conn.FileName, "/nonexistent/m.tmp");
    EXPECT_TRUE(conn.IsSpamDiverged);
    EXPECT_EQ(conn.MessageID, "MIK89007");
    EXPECT_EQ(conn.RecipientCount, 2);
}

TEST(SMTPConnection, MessageResetKeepsTheSessionFields) {
    TSMTPConnection conn = BusyRecord("/nonexistent/m.tmp");
    ResetSMTPConnection(conn, false);
    // Kept for the session's next message.
    EXPECT_EQ(conn.ClientIP, "192.0.2.7");
    EXPECT_EQ(conn.Host, "client.example.org");
    EXPECT_TRUE(conn.Authenticated);
    EXPECT_TRUE(conn.LocalClient);
    EXPECT_TRUE(conn.SessionFlag);
    EXPECT_EQ(conn.SenderAccount.Aliases, "john");
    EXPECT_EQ(conn.Socket, reinterpret_cast<TCustomWinSocket*>(0x1000));
    EXPECT_EQ(conn.ResultFlags, rfSpam);
    EXPECT_EQ(conn.FilterTitle, "filter");
    // Cleared with the message.
    EXPECT_FALSE(conn.SSL);
    EXPECT_FALSE(conn.ESMTP);
    EXPECT_TRUE(conn.MailFrom.empty());
    EXPECT_TRUE(conn.FileName.empty());
    EXPECT_TRUE(conn.MessageID.empty());
    EXPECT_EQ(conn.NestingLevel, 0);
    EXPECT_EQ(conn.RecipientCount, 0);
    EXPECT_FALSE(conn.IsSpamDiverged);
    EXPECT_EQ(conn.State, TSMTPState::stNone);
    EXPECT_EQ(conn.Dedupe, nullptr);
}

TEST(SMTPConnection, ResetDuringDataDeletesOrKeepsThePartialFile) {
    TempDir dir;
    // Without a checkpoint the partial file goes.
    const std::string plain = dir.File("plain.tmp");
    WriteRaw(plain, "Received: partial");
    TSMTPConnection conn = BusyRecord(plain);
    conn.State = TSMTPState::stData;
    ResetSMTPConnection(conn, false);
    EXPECT_FALSE(FileExists(plain));

    // With one the file stays and the recipients are kept beside it, taken
    // before the lists are emptied.
    const std::string partial = dir.File("checkpoint.tmp");
    WriteRaw(partial, "Received: partial");
    conn = BusyRecord(partial);
    conn.State = TSMTPState::stData;
    conn.CheckpointID = "tx-1";
    ResetSMTPConnection(conn, false);
    EXPECT_TRUE(FileExists(partial));
    EXPECT_EQ(ReadRaw(partial + ".dat"), "2\r\na@example.org;b@example.org;\r\n");

    TSMTPConnection resumed;
    EXPECT_TRUE(ReadPendingRecipientsFile(resumed, partial));
    EXPECT_EQ(resumed.RecipientCount, 2);
    EXPECT_EQ(resumed.Recipients, "a@example.org;b@example.org;");
    EXPECT_FALSE(FileExists(partial + ".dat"));
    EXPECT_FALSE(ReadPendingRecipientsFile(resumed, partial));
}

TEST(SMTPConnection, PendingRecipientsFileFromOtherHands) {
    struct Case {
        const char* content;
        std::uint16_t count;
        const char* recipients;
    };
    const Case cases[] = {
        {"3\na;b;c;\n", 3, "a;b;c;"},    {"  7  \r\nx;\r\nignored\r\n", 7, "x;"},
        {"many\r\nx;\r\n", 0, "x;"},     {"-4\r\n", 0, ""},
        {"99999999\r\ny;", 65535, "y;"}, {"", 0, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.File("m.tmp");
        WriteRaw(file + ".dat", c.content);
        TSMTPConnection conn;
        conn.Recipients = "old;";
        EXPECT_TRUE(ReadPendingRecipientsFile(conn, file));
        EXPECT_EQ(conn.RecipientCount, c.count) << c.content;
        EXPECT_EQ(conn.Recipients, c.recipients) << c.content;
        EXPECT_FALSE(FileExists(file + ".dat"));
    }
}

TEST(SMTPConnection, LoadRecipientListAndRemoteAddress) {
    TSMTPConnection conn;
    SetRecipientAttr(conn, 3, saFolder, "x");
    LoadRecipientList(conn, " a@x ;; b@y;c@z");
    EXPECT_EQ(conn.Recipients, "a@x;b@y;c@z;");
    EXPECT_EQ(conn.RecipientCount, 3);
    EXPECT_TRUE(conn.Attributes.empty());
    conn.ClientIP = "198.51.100.4";
    EXPECT_EQ(GetConnectionRemoteIP(conn), "198.51.100.4");
}

}  // namespace
}  // namespace corvane
