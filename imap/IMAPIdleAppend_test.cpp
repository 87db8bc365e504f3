// IDLE and APPEND against real clients on loopback: the exchanges byte for
// byte on a raw connection (continuations, APPENDUID, every refusal before
// the literal is asked for, a literal with a zero byte, a mailbox name
// sent as a literal, EXISTS for the selected folder), the message file as
// it came with its internal date as the file time, a literal trickled one
// byte at a time cut off at the deadline without leaving a file, IDLE's
// change report, its bad-line limit and its deadline, and python3 imaplib
// and curl appending.
#include "imap/IMAPIdleAppend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "imap/IMAPSearchCommands.h"
#include "imap/testing/IMAPMailboxFixture.h"
#include "imap/testing/IMAPTestSite.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/MessageFiles.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// A message of Size bytes with CR LF line ends.
std::string MessageOfSize(std::size_t size) {
    std::string m = "From: a@example.com\r\nSubject: appended\r\n\r\n";
    while (m.size() + 7 <= size) m += "line.\r\n";
    m.append(size - m.size(), 'x');
    return m;
}

class IMAPIdleAppendTest : public testing::IMAPMailboxFixture {
  protected:
    void SetUp() override {
        IMAPMailboxFixture::SetUp();
        InstallIMAPIdleAppend();
        InstallIMAPSearchCommands();
        MailServer().Config.C_Mail_SMTP_Delivery_LimitMsgSize = 0;
        MailServer().Config.C_Mail_SMTP_Delivery_MaxMsgSize = 0;
    }
    // The ".imap" files left in the temporary folder of this process.
    static std::vector<std::string> TempMessages() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(GetServiceTempFolder(), ec))
            if (e.path().extension() == ".imap") names.push_back(e.path().string());
        return names;
    }
};

TEST_F(IMAPIdleAppendTest, AppendStoresTheLiteralAsItCame) {
    const std::string dir = Fill("inbox", {"m1,7,2"}, 7, 5);
    const std::string message = MessageOfSize(310);
    auto c = LoggedIn();
    ASSERT_TRUE(
        c->Send("a1 APPEND INBOX (\\Seen \\Flagged) \"17-Jul-1996 02:44:25 -0700\" {310}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Ready for argument\r\n");
    EXPECT_EQ(c->Continue(message, "a1"), "a1 OK [APPENDUID 5 8] APPEND Completed\r\n");

    // A mailbox name as a literal: its own continuation, then the message's.
    ASSERT_TRUE(c->Send("a2 APPEND {5}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Go ahead\r\n");
    ASSERT_TRUE(c->Send("INBOX {4}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Ready for argument\r\n");
    EXPECT_EQ(c->Continue("abcd", "a2"), "a2 OK [APPENDUID 5 9] APPEND Completed\r\n");
    c->Command("a9 LOGOUT");
    ASSERT_TRUE(site_->Server().WaitIdle());

    // Two new unique names (in the order they were made) beside m1.imap.
    const std::vector<std::string> files = MessageFiles(dir);
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(files[2], "m1.imap");
    const std::string index = ReadRaw(dir + "imapindex.dat");
    // The new messages follow the old one, with \Recent and the flags given.
    const std::string first = TMessageStoreObject::GetMessageKey(files[0]);
    const std::string second = TMessageStoreObject::GetMessageKey(files[1]);
    EXPECT_EQ(index, "m1,7,2\r\n" + first + ",8,11\r\n" + second + ",9,1\r\n");
    EXPECT_EQ(ReadRaw(dir + files[0]), message);
    EXPECT_EQ(ReadRaw(dir + files[1]), "abcd");
    // The internal date is the file's time, read in local time.
    EXPECT_EQ(GetFileModTime(dir + files[0]),
              LocalDateTimeToUnixTime(EncodeDateTime(1996, 7, 17, 2, 44, 25, 0)));
    EXPECT_TRUE(TempMessages().empty());
    // No work file stays in the folder.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Every refusal comes before "+ Ready for argument", so the client never
// sends a message that cannot be stored.
TEST_F(IMAPIdleAppendTest, RefusalsComeBeforeTheLiteral) {
    struct Case {
        const char* name;
        std::string command;
        std::string reply;
    };
    const Case cases[] = {
        {"no size", "a1 APPEND INBOX (\\Seen)", "a1 BAD APPEND Arguments invalid\r\n"},
        {"size 0", "a1 APPEND INBOX {0}", "a1 BAD APPEND Arguments invalid\r\n"},
        {"no mailbox", "a1 APPEND \"\" {5}", "a1 BAD APPEND Arguments invalid\r\n"},
        {"unknown mailbox", "a1 APPEND Nowhere {5}",
         "a1 NO [TRYCREATE] APPEND Invalid mailbox name\r\n"},
        {"no insert right", "a1 APPEND ~ann@example.com/inbox {5}",
         "a1 NO APPEND Insufficient rights\r\n"},
        {"owner's quota", "a1 APPEND ~ann@example.com/Sent {5000}",
         "a1 NO APPEND Could not append the file: Mailbox limit\r\n"},
        {"message size limit", "a1 APPEND INBOX {2001}",
         "a1 NO APPEND Could not append the file: Message size\r\n"},
    };
    Fill("inbox", {}, 0, 5);
    const std::string ann = Fill("inbox", {}, 0, 5, "ann@example.com");
    const std::string annSent = Fill("Sent", {}, 0, 5, "ann@example.com");
    WriteRaw(ann + "../acl.dat", "joe@example.com,Sent=lrswipkxtea\r\n");
    MailServer().Config.C_Mail_SMTP_Delivery_LimitMsgSize = 1;
    MailServer().Config.C_Mail_SMTP_Delivery_MaxMsgSize = 2000;
    auto c = LoggedIn();
    for (const Case& k : cases) EXPECT_EQ(c->Command(k.command), k.reply) << k.name;
    // Within every limit the same folder takes the message.
    ASSERT_TRUE(c->Send("a2 APPEND ~ann@example.com/Sent {5}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Ready for argument\r\n");
    EXPECT_EQ(c->Continue("hello", "a2"), "a2 OK [APPENDUID 5 1] APPEND Completed\r\n");
    c->Command("a9 LOGOUT");
    ASSERT_TRUE(site_->Server().WaitIdle());
    EXPECT_TRUE(MessageFiles(Folder("inbox")).empty());
    EXPECT_EQ(MessageFiles(annSent).size(), 1u);
}

TEST_F(IMAPIdleAppendTest, ZeroByteAndSelectedFolder) {
    const std::string dir = Fill("inbox", {"m1,1,2"}, 1, 5);
    auto c = LoggedIn();
    // A zero byte: the literal is read to its end, nothing is stored.
    ASSERT_TRUE(c->Send("a1 APPEND INBOX {5}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Ready for argument\r\n");
    EXPECT_EQ(c->Continue(std::string("ab\0cd", 5), "a1"),
              "a1 NO APPEND Could not append the file\r\n");
    EXPECT_EQ(MessageFiles(dir).size(), 1u);
    EXPECT_TRUE(TempMessages().empty());
    // Into the selected folder: the session hears of it before the OK. A
    // date that does not read gives the message the current time.
    ASSERT_NE(c->Command("a2 SELECT INBOX").find("a2 OK"), std::string::npos);
    const std::int64_t before = std::time(nullptr);
    ASSERT_TRUE(c->Send("a3 APPEND INBOX \"31-Foo-2009 99:00:00 +0000\" {3}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Ready for argument\r\n");
    EXPECT_EQ(c->Continue("abc", "a3"),
              "* 2 EXISTS\r\n* 1 RECENT\r\na3 OK [APPENDUID 5 2] APPEND Completed\r\n");
    EXPECT_EQ(c->Command("a4 NOOP"), "a4 OK NOOP Completed\r\n");
    c->Command("a9 LOGOUT");
    const std::vector<std::string> files = MessageFiles(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_GE(GetFileModTime(dir + files[0]), before);
}

// APPEND into a folder of many messages, from a session that has another
// folder selected and from one that has this folder selected, appends its
// index line: imapindex.dat stays the same file with the earlier lines as
// they were, and a second session of the folder hears of both messages.
TEST_F(IMAPIdleAppendTest, AppendAddsItsLineToTheIndexWithoutRewritingIt) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 200; ++i)
        lines.push_back("m" + std::to_string(i) + "," + std::to_string(i) + ",2");
    const std::string dir = Fill("inbox", lines, 200, 5);
    const std::string before = ReadRaw(dir + "imapindex.dat");
    const std::string flags = ReadRaw(dir + "flags.dat");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "imapindex.dat").c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    auto other = LoggedIn();
    ASSERT_NE(other->Command("b1 SELECT INBOX").find("b1 OK"), std::string::npos);
    auto c = LoggedIn();
    ASSERT_TRUE(c->Send("a1 APPEND INBOX {4}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Ready for argument\r\n");
    EXPECT_EQ(c->Continue("abcd", "a1"), "a1 OK [APPENDUID 5 201] APPEND Completed\r\n");
    ASSERT_NE(c->Command("a2 SELECT INBOX").find("a2 OK"), std::string::npos);
    ASSERT_TRUE(c->Send("a3 APPEND INBOX {3}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Ready for argument\r\n");
    EXPECT_EQ(c->Continue("efg", "a3"),
              "* 202 EXISTS\r\n* 2 RECENT\r\na3 OK [APPENDUID 5 202] APPEND Completed\r\n");
    EXPECT_EQ(other->Command("b2 NOOP"), "* 202 EXISTS\r\n* 2 RECENT\r\nb2 OK NOOP Completed\r\n");

    // (Leaving the folder clears \Recent, which writes the index anew.)
    ASSERT_EQ(::stat((dir + "imapindex.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    const std::string index = ReadRaw(dir + "imapindex.dat");
    ASSERT_GT(index.size(), before.size());
    EXPECT_EQ(index.substr(0, before.size()), before);
    std::vector<std::string> added;
    std::istringstream rest(index.substr(before.size()));
    for (std::string line; std::getline(rest, line);) added.push_back(line);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0].find(",201,1\r"), std::string::npos) << added[0];
    EXPECT_NE(added[1].find(",202,1\r"), std::string::npos) << added[1];
    // The lines carry the new UIDs; flags.dat is not written for them.
    EXPECT_EQ(ReadRaw(dir + "flags.dat"), flags);

    // Expunging the message with the highest UID (here by CLOSE) never
    // frees that UID, also for a session that comes later.
    ASSERT_NE(c->Command("a4 UID STORE 202 +FLAGS.SILENT (\\Deleted)").find("a4 OK"),
              std::string::npos);
    ASSERT_NE(c->Command("a5 CLOSE").find("a5 OK"), std::string::npos);
    c->Command("a9 LOGOUT");
    other->Command("b9 LOGOUT");
    ASSERT_TRUE(site_->Server().WaitIdle());
    auto later = LoggedIn();
    ASSERT_TRUE(later->Send("d1 APPEND INBOX {2}\r\n"));
    EXPECT_EQ(later->ReadLine(), "+ Ready for argument\r\n");
    EXPECT_EQ(later->Continue("hi", "d1"), "d1 OK [APPENDUID 5 203] APPEND Completed\r\n");
    later->Command("d9 LOGOUT");
    ASSERT_TRUE(site_->Server().WaitIdle());
}

// A session on the folder sees the message only once all of it is there:
// no EXISTS while the literal is coming, then the whole message.
TEST_F(IMAPIdleAppendTest, OtherSessionsSeeOnlyTheCompleteMessage) {
    const std::string dir = Fill("inbox", {}, 0, 5);
    const std::string message = MessageOfSize(100000);
    auto reader = LoggedIn();
    ASSERT_NE(reader->Command("r1 SELECT INBOX").find("r1 OK"), std::string::npos);
    auto writer = LoggedIn();
    ASSERT_TRUE(writer->Send("w1 APPEND INBOX {100000}\r\n"));
    EXPECT_EQ(writer->ReadLine(), "+ Ready for argument\r\n");
    for (std::size_t at = 0; at < message.size(); at += 10000) {
        ASSERT_TRUE(writer->Send(message.substr(at, 10000)));
        EXPECT_EQ(reader->Command("r2 NOOP"), "r2 OK NOOP Completed\r\n") << at;
        EXPECT_TRUE(MessageFiles(dir).empty()) << at;
    }
    EXPECT_EQ(writer->Continue("", "w1"), "w1 OK [APPENDUID 5 1] APPEND Completed\r\n");
    EXPECT_EQ(reader->Command("r3 NOOP"), "* 1 EXISTS\r\n* 1 RECENT\r\nr3 OK NOOP Completed\r\n");
    const std::vector<std::string> files = MessageFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadRaw(dir + files[0]), message);
    reader->Command("r9 LOGOUT");
    writer->Command("w9 LOGOUT");
}

// Two sessions appending to one folder at once, one of them with the folder
// selected: every message gets its own UID, the one its APPENDUID named.
TEST_F(IMAPIdleAppendTest, ConcurrentAppendsGetTheirOwnUIDs) {
    const std::string dir = Fill("inbox", {}, 0, 5);
    constexpr int kEach = 15;
    const auto append = [](testing::IMAPTestClient& c, const std::string& tag,
                           std::set<std::string>& uids) {
        for (int i = 0; i < kEach; ++i) {
            ASSERT_TRUE(c.Send(tag + " APPEND INBOX {4}\r\n"));
            // The selected session may hear of the other's messages first.
            std::string line = c.ReadLine();
            while (line.rfind("* ", 0) == 0) line = c.ReadLine();
            ASSERT_EQ(line, "+ Ready for argument\r\n");
            const std::string reply = c.Continue(tag.substr(0, 1) + "msg", tag);
            const std::size_t at = reply.find("[APPENDUID 5 ");
            ASSERT_NE(at, std::string::npos) << reply;
            uids.insert(reply.substr(at + 13, reply.find(']', at) - at - 13));
        }
    };
    auto a = LoggedIn();
    auto b = LoggedIn();
    ASSERT_NE(b->Command("b0 SELECT INBOX").find("b0 OK"), std::string::npos);
    std::set<std::string> uidsA, uidsB;
    std::thread other([&] { append(*b, "b1", uidsB); });
    append(*a, "a1", uidsA);
    other.join();
    a->Command("a9 LOGOUT");
    b->Command("b9 LOGOUT");
    ASSERT_TRUE(site_->Server().WaitIdle());
    std::set<std::string> all = uidsA;
    all.insert(uidsB.begin(), uidsB.end());
    EXPECT_EQ(all.size(), 2u * kEach);
    EXPECT_EQ(MessageFiles(dir).size(), 2u * kEach);
    std::set<std::string> indexed;
    std::istringstream index(ReadRaw(dir + "imapindex.dat"));
    for (std::string line; std::getline(index, line);) {
        const std::size_t comma = line.find(',');
        indexed.insert(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
    }
    EXPECT_EQ(indexed, all);
}

// A literal that comes one byte at a time is cut off at the literal's
// deadline (one IMAP time-out, here the shortest: one second), though every byte comes
// well within the wait for each read; no file is left.
TEST_F(IMAPIdleAppendTest, TrickledLiteralIsCutOffAtTheDeadline) {
    const std::string dir = Fill("inbox", {}, 0, 5);
    MailServer().C_System_Adv_Protocols_IMAPTimeout = 1;
    MailServer().C_System_Adv_Protocols_SessionTimeOut = 30;
    auto c = LoggedIn();
    ASSERT_TRUE(c->Send("a1 APPEND INBOX {200}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Ready for argument\r\n");
    int sent = 0;
    bool closed = false;
    while (sent < 200 && !closed) {
        if (!c->Send("x")) break;
        ++sent;
        closed = c->ClosedByServer(100);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(sent, 200);
    ASSERT_TRUE(site_->Server().WaitIdle());
    EXPECT_TRUE(MessageFiles(dir).empty());
    EXPECT_TRUE(TempMessages().empty());
}

// IDLE: a message delivered meanwhile is reported; DONE in any case ends it.
TEST_F(IMAPIdleAppendTest, IdleReportsDeliveries) {
    const std::string dir = Fill("inbox", {"m1,1,2"}, 1, 5);
    WriteRaw(dir + "../source.eml", testing::kMessage);
    auto c = LoggedIn();
    ASSERT_NE(c->Command("a1 SELECT INBOX").find("a1 OK"), std::string::npos);
    ASSERT_TRUE(c->Send("a2 IDLE\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ idling\r\n");
    std::string name;
    GetIMAPMessageFileName(dir, false, 0, name, false);
    ASSERT_TRUE(CopyMessageIMAPForm(name, dir + "../source.eml"));
    ASSERT_TRUE(TouchFlagsExtFile(dir));
    // One poll of the change check later.
    EXPECT_EQ(c->ReadLine(3 * kIdlePollMs), "* 2 EXISTS\r\n");
    EXPECT_EQ(c->ReadLine(), "* 1 RECENT\r\n");
    EXPECT_EQ(c->Continue("done", "a2"), "a2 OK IDLE terminated\r\n");
    // Outside a folder too.
    EXPECT_EQ(c->Command("a3 UNSELECT"), "a3 OK UNSELECT Completed\r\n");
    ASSERT_TRUE(c->Send("a4 IDLE\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ idling\r\n");
    EXPECT_EQ(c->Continue("DONE", "a4"), "a4 OK IDLE terminated\r\n");
    c->Command("a9 LOGOUT");
}

// Lines other than DONE count as bad commands, an over-long line too, and
// the session ends at the limit.
TEST_F(IMAPIdleAppendTest, IdleCountsOtherLinesAsBadCommands) {
    Fill("inbox", {}, 0, 5);
    MailServer().Config.C_System_Adv_Protocols_MaxBadCommands = 3;
    auto c = LoggedIn();
    ASSERT_TRUE(c->Send("a1 IDLE\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ idling\r\n");
    ASSERT_TRUE(c->Send("a2 NOOP\r\n" + std::string(70000, 'y') + "\r\nz\r\n"));
    EXPECT_EQ(c->ReadLine(), "* BYE Too many bad commands\r\n");
    EXPECT_TRUE(c->ClosedByServer());
}

// IDLE ends at one IMAP time-out even while the client keeps sending bytes
// (here a line that never ends).
TEST_F(IMAPIdleAppendTest, IdleEndsAtItsDeadline) {
    Fill("inbox", {}, 0, 5);
    MailServer().C_System_Adv_Protocols_IMAPTimeout = 1;
    auto c = LoggedIn();
    ASSERT_TRUE(c->Send("a1 IDLE\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ idling\r\n");
    std::string line;
    for (int i = 0; i < 100 && line.empty(); ++i) {
        c->Send("x");
        line = c->ReadLine(200);
    }
    EXPECT_EQ(line,
              "* BYE IMAP4rev1 Server terminating connection due to the inactivity timer\r\n");
    EXPECT_TRUE(c->ClosedByServer());
}

// imaplib appends with flags and an internal date, curl uploads a file;
// both messages are found by SEARCH as they were given.
TEST_F(IMAPIdleAppendTest, ImaplibAndCurlAppend) {
    const std::string dir = Fill("inbox", {}, 0, 5);
    const std::vector<std::string> lines = Python(R"(
import imaplib, sys, time
c = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
c.login('joe@example.com', 'Secret1')
when = time.mktime((2009, 1, 5, 14, 30, 0, 0, 0, -1))
typ, data = c.append('INBOX', r'(\Seen \Answered)', imaplib.Time2Internaldate(when),
                     b'From: py@example.com\nSubject: from imaplib\n\nline one\n')
print(typ, data[0].decode())
c.select('INBOX')
print(c.search(None, 'SEEN ANSWERED ON 5-Jan-2009 FROM py SUBJECT imaplib')[1][0].decode())
c.logout()
)");
    EXPECT_EQ(lines, (std::vector<std::string>{"OK [APPENDUID 5 1] APPEND Completed", "1"}));
    const std::vector<std::string> after = MessageFiles(dir);
    ASSERT_EQ(after.size(), 1u);
    // imaplib sends the message with CR LF line ends, and it is kept so.
    EXPECT_EQ(ReadRaw(dir + after[0]),
              "From: py@example.com\r\nSubject: from imaplib\r\n\r\nline one\r\n");

    const std::string upload = dir + "../upload.eml";
    WriteRaw(upload, "From: curl@example.com\r\nSubject: by curl\r\n\r\n.leading dot\r\n");
    const testing::ToolResult r =
        testing::RunTool("curl -sS --max-time 30 -T " + upload + " imap://127.0.0.1:" +
                             std::to_string(site_->Port()) + "/INBOX -u joe@example.com:Secret1",
                         60);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(site_->Server().WaitIdle());
    const std::vector<std::string> both = MessageFiles(dir);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(ReadRaw(dir + both[1]), ReadRaw(upload));
}

}  // namespace
}  // namespace corvane
