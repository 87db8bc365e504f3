/*
 * Exercises the IMAP download client from its line parsers up to whole sessions. The syntax tests
 * call the parsing and folder-name functions directly with tables of input and expected result.
 * The session tests share a fixture with a local installation and one remote account: they fill
 * the remote mailbox through Python's imaplib, run a TIMAPClientThread to its end, then compare
 * the outcome, the stored files, the UID memory file, the log and what is left on the server.
 * Folder names that climb out and a message that vanishes in mid-session come from a scripted fake
 * server, which prints the commands it received.
 */
#include "imap/IMAPClientThread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "imap/DownloadScheduler.h"
#include "imap/POP3ServiceValues.h"
#include "imap/testing/DovecotPeer.h"
#include "imap/testing/FakeServer.h"
#include "mail/MailHooks.h"
#include "mail/imap/SubscriptionFile.h"
#include "mail/remote/AccountMigration.h"
#include "mail/testing/DownloadTestSupport.h"
#include "net/pipe/StatisticsCounters.h"
#include "platform/codec/Base64.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::DovecotPeer;
using corvane::testing::FakeServer;
using corvane::testing::ReadRaw;
using corvane::testing::WriteRaw;

// A quoted string loses its quotes and escapes, so "\\" becomes one backslash. A literal such as
// {5} takes exactly five octets after its CRLF, blank included, and gives "ab cd". A parenthesised
// list stays one token with its parentheses, and brackets or a literal inside it are left as they
// came.
TEST(IMAPClientSyntaxTest, TokensOfResponseLines) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {R"(* LIST (\HasNoChildren) "." INBOX.Sent)",
         {"*", "LIST", R"((\HasNoChildren))", ".", "INBOX.Sent"}},
        {R"(* LIST () "\\" "a \"b\"")", {"*", "LIST", "()", "\\", "a \"b\""}},
        {"* LIST () NIL {5}\r\nab cd", {"*", "LIST", "()", "NIL", "ab cd"}},
        {"* 3 FETCH (UID 7 BODY[HEADER.FIELDS (A B)] {2}\r\nxy)",
         {"*", "3", "FETCH", "(UID 7 BODY[HEADER.FIELDS (A B)] {2}\r\nxy)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitIMAPTokens(c.line), c.tokens) << c.line;

    const std::string items =
        R"((UID 4711 INTERNALDATE " 7-Jul-2020 02:44:25 +0200" FLAGS (\Seen \Flagged)))";
    // Item names match without regard to case. A quoted value comes back without its quotes but
    // with the blank that pads a one-digit day, a list keeps its parentheses, and an absent item
    // gives an empty string.
    EXPECT_EQ(GetIMAPFetchItem(items, "uid"), "4711");
    EXPECT_EQ(GetIMAPFetchItem(items, "INTERNALDATE"), " 7-Jul-2020 02:44:25 +0200");
    EXPECT_EQ(GetIMAPFetchItem(items, "FLAGS"), R"((\Seen \Flagged))");
    EXPECT_EQ(GetIMAPFetchItem(items, "RFC822.SIZE"), "");
}

TEST(IMAPClientSyntaxTest, InternalDatesWithTheirZone) {
    struct Case {
        const char* text;
        std::int64_t unix;
    };
    // The zone is subtracted to reach UTC: 02:44:25 +0200 is 00:44:25 UTC, and 00:44:25 -0200 is
    // 02:44:25 UTC, the same instant as the second case. The case of the month and a blank or zero
    // before a one-digit day make no difference. A missing zone, an unknown month and an empty
    // text all give 0.
    const Case cases[] = {
        {"17-Jul-2020 02:44:25 +0200", 1594946665}, {" 7-Jul-2020 02:44:25 +0000", 1594089865},
        {"07-jul-2020 00:44:25 -0200", 1594089865}, {"17-Jul-2020 02:44:25", 0},
        {"17-Foo-2020 02:44:25 +0200", 0},          {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseIMAPInternalDate(c.text), c.unix) << c.text;
}

TEST(IMAPClientSyntaxTest, RemoteFolderNamesThatMayBecomeLocalFolders) {
    struct Case {
        const char* remote;
        char delimiter;
        const char* local;
    };
    // An empty result means the folder is refused. The delimiter becomes '/', a leading INBOX
    // becomes lower case, and the delimiter '\0' means there is no hierarchy, so the dot in
    // "No.Delimiter" stays. Modified UTF-7 is kept encoded, whereas raw 8-bit bytes are refused.
    // With '.' as delimiter, "INBOX....other" has empty levels between its dots and is refused
    // too. Two literals are split because a hex escape would swallow the following b or e as
    // another digit.
    const Case cases[] = {
        {"INBOX", '.', "inbox"},
        {"INBOX.Sent", '.', "inbox/Sent"},
        {"Archive/2020", '/', "Archive/2020"},
        {"a\\b", '\\', "a/b"},
        {"No.Delimiter", '\0', "No.Delimiter"},
        {"Entw&APw-rfe", '/', "Entw&APw-rfe"},
        {"../../other@example.com/inbox", '/', ""},
        {"INBOX....other", '.', ""},
        {"/etc", '/', ""},
        {"~bob@example.com/x", '/', ""},
        {"a\x01"
         "b",
         '/', ""},
        {"x/dir.lock", '/', ""},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         '/', ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalIMAPFolderName(c.remote, c.delimiter), c.local) << c.remote;
}

// The remote mailboxes are filled and read by python3's imaplib over
// dovecot's plain IMAP port: Commands are "append:FOLDER|FLAGS|DATE|TEXT",
// "create:FOLDER", "subscribe:FOLDER", "count:FOLDER" (prints "FOLDER N").
std::string RemoteIMAP(const std::string& user, const std::vector<std::string>& commands) {
    // Each command is cut at its first colon, and an append at its first three bars only, so the
    // message text may hold further bars. Empty flags or an empty date become None. A date has to
    // bring its own double quotes, since imaplib passes on only a quoted string as it is. A folder
    // that cannot be selected counts as -1, which tells it from an empty one.
    const char* script = R"(
import imaplib, sys
m = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
for cmd in sys.argv[4:]:
    kind, _, rest = cmd.partition(":")
    if kind == "create":
        m.create(rest)
    elif kind == "append":
        folder, flags, date, text = rest.split("|", 3)
        typ, data = m.append(folder, flags or None, date or None, text.encode("latin-1"))
        assert typ == "OK", data
    elif kind == "subscribe":
        assert m.subscribe(rest)[0] == "OK"
    elif kind == "count":
        typ, data = m.select(rest)
        print(rest, int(data[0]) if typ == "OK" else -1)
m.logout()
)";
    // The script reads port, user and password from argv[1] to argv[3] and takes everything from
    // argv[4] on as commands, so these three come first. The commands then run in the given order
    // within one session.
    std::vector<std::string> args{std::to_string(DovecotPeer().IMAPPort()), user,
                                  corvane::testing::kDovecotPeerPassword};
    args.insert(args.end(), commands.begin(), commands.end());
    return corvane::testing::RunPython(script, args);
}

std::string Message(int i, const std::string& subject = "m") {
    return "From: s@remote.test\r\nTo: x@remote.test\r\nSubject: " + subject + std::to_string(i) +
           "\r\n\r\n.a line that begins with a dot\r\nline " + std::to_string(i) + "\r\n";
}

// A local installation with ann@example.com, and the remote mailbox
// Remote on the dovecot peer.
class IMAPClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, so a machine without a
        // working dovecot reports skipped tests and not failures.
        if (!DovecotPeer().Ready()) GTEST_SKIP() << "dovecot: " << DovecotPeer().Error();
        ASSERT_TRUE(corvane::testing::PrepareDownloadInstallation(inst_));
        remote_ = corvane::testing::DovecotPeerEnvironment::NextUser();
        // Members not set below stay zero until a test sets them, LeaveOnServer, DeleteOlderDays
        // and TargetFolder among them. By default a session therefore deletes on the server what
        // it has downloaded. The cast to void* tells the compiler that clearing a class object
        // bytewise is intended.
        std::memset(static_cast<void*>(&config_), 0, sizeof config_);
        config_.Name = "acct";
        config_.AccountDomain = "example.com";
        config_.UseIMAP = 1;
        config_.UserName = remote_;
        config_.Password = corvane::testing::kDovecotPeerPassword;
        config_.DataFile = "remote/" + remote_ + ".uidl";
    }
    // The TLS context outlives a single client thread. Without this reset, the context built while
    // ca.pem was missing would carry over from the certificate test into the next one.
    void TearDown() override { ResetPOP3ClientTLSContext(); }

    // Port 0 stands for dovecot's IMAP port. The outcome is read only after WaitFor, when the
    // session has ended. A test that needs another mode or peer builds its own thread, because
    // this helper fixes mcNone and the host.
    std::uint8_t Run(std::uint16_t port = 0, TRemoteSSL tls = rsDetect) {
        TIMAPClientThread thread("localhost", nullptr, mcNone, tls, config_,
                                 port ? port : DovecotPeer().IMAPPort(), "");
        thread.Start();
        thread.WaitFor();
        return thread.Outcome();
    }
    // The files below the mail folder's Sub, by path relative to it.
    std::map<std::string, std::string> Files(const std::string& sub) const {
        std::map<std::string, std::string> out;
        // With an error code the iterator of a missing directory equals the end iterator, so a
        // download that stored nothing gives an empty map and no exception. Only .imap files are
        // collected; a subscribed.dat beside them does not change the count.
        std::error_code ec;
        const fs::path root = inst_.Mail(sub);
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
            if (e.is_regular_file() && e.path().extension() == ".imap")
                out[fs::relative(e.path(), root).string()] = ReadRaw(e.path());
        return out;
    }
    // Reads what was delivered to ann's own mailbox, without descending into subfolders. Directory
    // order is unspecified, hence the sort, and a mailbox directory that does not exist counts as
    // empty.
    std::vector<std::string> Mailbox() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_.Mail("example.com/ann"), ec))
            if (e.path().extension() == ".tmp") out.push_back(ReadRaw(e.path()));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Opens a session of its own on the server, apart from the client's. The answer has one line
    // per folder in the order asked: {"INBOX", "INBOX.Sent"} gives, for example, "INBOX
    // 1\nINBOX.Sent 1\n".
    std::string Count(const std::vector<std::string>& folders) const {
        std::vector<std::string> commands;
        for (const std::string& f : folders) commands.push_back("count:" + f);
        return RemoteIMAP(remote_, commands);
    }
    // Holds for the DataFile that SetUp assigns, a path below the installation root. It is the
    // file in which the client remembers the UIDs it has fetched.
    std::string Memory() const { return inst_.Root() + config_.DataFile.str(); }

    corvane::testing::TestInstallation inst_;
    TRemoteConfig config_{};
    std::string remote_;
};

TEST_F(IMAPClientTest, DownloadsEveryFolderWithFlagsAndDatesAndExpungesIt) {
    RemoteIMAP(remote_,
               {"create:INBOX.Sent", "create:INBOX.Empty",
                "append:INBOX|(\\Seen \\Flagged)|\"17-Jul-2020 02:44:25 +0200\"|" + Message(1),
                "append:INBOX|||" + Message(2), "append:INBOX.Sent|(\\Answered)||" + Message(3)});
    // With a target folder the messages become .imap files in a copy of the remote folder tree,
    // which Files reads. The tests that set ForwardTo look into ann's mailbox instead.
    config_.TargetFolder = "imapcopy/ann";
    corvane::testing::LogKindTap<ltIMAP> log;
    ASSERT_EQ(Run(), kRemoteOutcomeLoggedIn) << log.Text();

    const std::map<std::string, std::string> files = Files("imapcopy/ann");
    ASSERT_EQ(files.size(), 3u) << log.Text();
    int flagged = 0, plain = 0, sent = 0;
    // The full file names are not known beforehand, so each file is told by its folder and its
    // suffix. Sent is tested first because its path begins with "inbox/" as well. The suffix is a
    // hexadecimal flag mask: A is 8 + 2, one bit for each of \Seen and \Flagged, and 4 is the bit
    // of \Answered.
    for (const auto& [path, body] : files) {
        if (path.starts_with("inbox/Sent/")) {
            ++sent;
            EXPECT_TRUE(path.ends_with("-00000004.imap")) << path;
            EXPECT_EQ(body, Message(3));
        } else if (path.ends_with("-0000000A.imap")) {
            ++flagged;
            EXPECT_EQ(body, Message(1)) << "byte for byte as sent";
            struct stat st {};
            // The server's internal date is kept as the modification time of the file. 02:44:25 at
            // +0200 is 00:44:25 UTC, which is the number expected here.
            ASSERT_EQ(::stat(inst_.Mail("imapcopy/ann/" + path).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 1594946665) << "the internal date, zone applied";
        } else {
            ++plain;
            EXPECT_TRUE(path.starts_with("inbox/")) << path;
            EXPECT_EQ(path.find('-'), std::string::npos) << "no flags, no mask: " << path;
            EXPECT_EQ(body, Message(2));
        }
    }
    EXPECT_EQ(flagged + plain + sent, 3);
    // LeaveOnServer is zero here, so every downloaded message has to be gone from its folder,
    // while the folders themselves remain and can still be selected.
    EXPECT_EQ(Count({"INBOX", "INBOX.Sent", "INBOX.Empty"}),
              "INBOX 0\nINBOX.Sent 0\nINBOX.Empty 0\n");

    // STARTTLS, CRAM-MD5 and never LOGIN; the password is not logged.
    const std::string text = log.Text();
    EXPECT_NE(text.find(" STARTTLS"), std::string::npos) << text;
    EXPECT_NE(text.find("AUTHENTICATE CRAM-MD5"), std::string::npos) << text;
    EXPECT_NE(text.find(">>> ****"), std::string::npos) << text;
    EXPECT_EQ(text.find(" LOGIN "), std::string::npos) << text;
    EXPECT_EQ(text.find(corvane::testing::kDovecotPeerPassword), std::string::npos) << text;
    // A tag is "a00" followed by the plain number, so its width grows: a009 is followed by a0010,
    // not by a010.
    EXPECT_NE(text.find(">>> a0010 "), std::string::npos) << "tags go on past a009: " << text;
    EXPECT_NE(text.find("UID EXPUNGE"), std::string::npos) << text;
}

TEST_F(IMAPClientTest, LeftOnTheServerIsFetchedOnceAndDeletedWhenOlderThanTheLimit) {
    // A local address as the forwarding target puts the messages into ann's mailbox, where Mailbox
    // counts them.
    config_.ForwardTo = "ann@example.com";
    config_.LeaveOnServer = 1;
    RemoteIMAP(remote_, {"create:INBOX.Sent", "append:INBOX|||" + Message(1),
                         "append:INBOX.Sent|||" + Message(2)});
    ASSERT_EQ(Run(), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(Mailbox().size(), 2u);
    EXPECT_EQ(Count({"INBOX", "INBOX.Sent"}), "INBOX 1\nINBOX.Sent 1\n");
    TUIDLList known = ParseUIDLList(Memory(), true);
    ASSERT_EQ(known.size(), 2u);
    // The remembered UID begins with the local folder name. UIDs are unique only within one
    // folder, so without that prefix the first message of INBOX and the first one of INBOX.Sent
    // could pass for the same.
    EXPECT_TRUE(known[0].UID.starts_with("inbox/")) << known[0].UID;
    EXPECT_TRUE(known[1].UID.starts_with("inbox/Sent/")) << known[1].UID;

    // Known messages are not fetched again; a new one is.
    RemoteIMAP(remote_, {"append:INBOX|||" + Message(3)});
    ASSERT_EQ(Run(), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(Mailbox().size(), 3u);
    EXPECT_EQ(Count({"INBOX", "INBOX.Sent"}), "INBOX 2\nINBOX.Sent 1\n");

    // The Sent message was fetched eight days ago: with a limit of 7 it is
    // deleted on the server, without a second download.
    known = ParseUIDLList(Memory(), true);
    ASSERT_EQ(known.size(), 3u);
    std::string rewritten;
    // Eight days are 691200 seconds, one day past the limit of 7 set below. Only the Sent record
    // gets this time; the INBOX records keep their own FileTime, so exactly one message is due for
    // deletion.
    const std::uint32_t old = static_cast<std::uint32_t>(std::time(nullptr)) - 8 * 86400;
    for (const TUIDLRecord& r : known)
        rewritten += r.UID + "|" +
                     std::to_string(r.UID.starts_with("inbox/Sent/") ? old : r.FileTime) + "|1\r\n";
    // Each record is written as UID|time|1 and a CRLF. The file has to be replaced between two
    // runs, since the next session reads its memory from it.
    WriteRaw(Memory(), rewritten);
    config_.DeleteOlderDays = 7;
    ASSERT_EQ(Run(), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(Count({"INBOX", "INBOX.Sent"}), "INBOX 2\nINBOX.Sent 0\n");
    EXPECT_EQ(Mailbox().size(), 3u) << "nothing fetched again";
}

// A folder whose UIDs were renumbered (a new UIDVALIDITY) holds messages
// whose UIDs the memory knows from before: they are new, so they are
// downloaded and not deleted as old.
TEST_F(IMAPClientTest, ANewUIDValidityDownloadsTheRenumberedMessages) {
    config_.ForwardTo = "ann@example.com";
    config_.LeaveOnServer = 1;
    config_.DeleteOlderDays = 7;
    RemoteIMAP(remote_, {"append:INBOX|||" + Message(1), "append:INBOX|||" + Message(2)});
    ASSERT_EQ(Run(), kRemoteOutcomeLoggedIn);
    ASSERT_EQ(Mailbox().size(), 2u);
    // Remembered eight days ago.
    std::string aged;
    // Both records are put past the limit of 7 days. A client that matched by UID alone would take
    // the new messages for these old ones and delete them on the server without a download.
    const std::uint32_t old = static_cast<std::uint32_t>(std::time(nullptr)) - 8 * 86400;
    for (const TUIDLRecord& r : ParseUIDLList(Memory(), true))
        aged += r.UID + "|" + std::to_string(old) + "|1\r\n";
    WriteRaw(Memory(), aged);

    // The server loses its uid list: the two messages are replaced by two
    // others that get the UIDs 1 and 2 again under a new UIDVALIDITY.
    const std::string maildir = DovecotPeer().Maildir(remote_);
    // The mail files go first and the uid list and index files after them. If dovecot kept either
    // of the latter, it would go on with the old UIDVALIDITY and hand out 3 and 4, and the UIDs
    // would not collide.
    for (const char* sub : {"cur", "new"})
        for (const auto& e : fs::directory_iterator(maildir + sub)) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(maildir))
        if (const std::string name = e.path().filename().string();
            name == "dovecot-uidlist" || name.starts_with("dovecot.index"))
            fs::remove(e.path());
    RemoteIMAP(remote_,
               {"append:INBOX|||" + Message(3, "new"), "append:INBOX|||" + Message(4, "new")});
    ASSERT_EQ(Run(), kRemoteOutcomeLoggedIn);
    const std::vector<std::string> box = Mailbox();
    // Two messages from the first run and two from this one. Had the new ones been taken for
    // known, the mailbox would still hold 2 and the server 0.
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(Count({"INBOX"}), "INBOX 2\n") << "nothing deleted unseen";
}

// A migration takes the remote account's subscriptions along, in the
// local names, into the subscribed.dat at the root of the download (added
// to what is there); the remote subscriptions stay as they were.
TEST_F(IMAPClientTest, AMigrationRecordsTheRemoteSubscriptionsLocally) {
    RemoteIMAP(remote_,
               {"create:INBOX.Sent", "create:INBOX.Work", "create:INBOX.Work.Deep",
                "create:INBOX.Unsubscribed", "subscribe:INBOX.Sent", "subscribe:INBOX.Work.Deep",
                "subscribe:INBOX", "append:INBOX.Sent|||" + Message(1)});
    config_.TargetFolder = "imapcopy/ann";
    fs::create_directories(inst_.Mail("imapcopy/ann"));
    // The existing list already names the remote INBOX.Sent in other letter case. INBOX itself is
    // subscribed too but gets no line, so INBOX.Work.Deep is the one addition expected.
    WriteRaw(inst_.Mail("imapcopy/ann/subscribed.dat"), "Local\ninbox/sent\n");
    TIMAPClientThread thread("localhost", nullptr, mcMigrate, rsDetect, config_,
                             DovecotPeer().IMAPPort(), "");
    thread.Start();
    thread.WaitFor();
    ASSERT_EQ(thread.Outcome(), kRemoteOutcomeLoggedIn);
    std::vector<std::string> lines =
        SubscriptionLines(ReadRaw(inst_.Mail("imapcopy/ann/subscribed.dat")));
    // The size has to be certain before begin() + 2 is formed below. The first two lines must keep
    // their place, while the added ones are sorted because their order does not matter here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Local");
    EXPECT_EQ(lines[1], "inbox/sent") << "a name differing in case only is not added";
    std::sort(lines.begin() + 2, lines.end());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              std::vector<std::string>{"INBOX/Work/Deep"});
    EXPECT_EQ(Files("imapcopy/ann").size(), 1u);

    // An LSUB line ends with the delimiter and the folder name. Cutting at the last blank and
    // stripping quotes leaves the name, which works because no folder here has a blank in it.
    const std::string script = R"(
import imaplib, sys
m = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
print(sorted(l.decode().rsplit(" ", 1)[1].strip('"') for l in m.lsub('""', "*")[1]))
m.logout()
)";
    EXPECT_EQ(
        corvane::testing::RunPython(script, {std::to_string(DovecotPeer().IMAPPort()), remote_,
                                             corvane::testing::kDovecotPeerPassword}),
        "['INBOX', 'INBOX.Sent', 'INBOX.Work.Deep']\n")
        << "nothing subscribed or unsubscribed on the old server";
}

TEST_F(IMAPClientTest, AnUntrustedCertificateEndsTheSessionBeforeTheLogIn) {
    RemoteIMAP(remote_, {"append:INBOX|||" + Message(1)});
    config_.ForwardTo = "ann@example.com";
    // The file has to be gone before the reset: the next session then builds its context anew and
    // finds no authority to check dovecot's certificate against. In the other order a context
    // could be built with the file still there.
    fs::remove(inst_.Config("ca.pem"));
    ResetPOP3ClientTLSContext();
    corvane::testing::LogKindTap<ltIMAP> log;
    EXPECT_EQ(Run(), kRemoteOutcomeFailed);
    EXPECT_EQ(log.Text().find("AUTHENTICATE "), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(" LOGIN "), std::string::npos) << log.Text();
    // The message is still on the server and nothing was delivered, so the failed session had no
    // effect on either side.
    EXPECT_EQ(Count({"INBOX"}), "INBOX 1\n");
    EXPECT_TRUE(Mailbox().empty());
}

TEST_F(IMAPClientTest, TheCredentialTestLogsInAndOut) {
    for (const bool imap : {true, false}) {
        // A fresh copy for each protocol keeps the wrong password of the first round out of the
        // second. The accepted login and the refused one go to two different dovecot peers, each
        // with its IMAP or POP3 port to match UseIMAP.
        TRemoteConfig config = config_;
        config.UseIMAP = imap;
        const std::uint16_t port = imap ? DovecotPeer().IMAPPort() : DovecotPeer().POP3Port();
        EXPECT_TRUE(TestMigrationLogin(config, "localhost", "", port)) << imap;
        config.Password = "wrong";
        auto& refusing = corvane::testing::RefusingDovecotPeer();
        ASSERT_TRUE(refusing.Ready()) << refusing.Error();
        EXPECT_FALSE(TestMigrationLogin(config, "localhost", "",
                                        imap ? refusing.IMAPPort() : refusing.POP3Port()))
            << imap;
    }
}

// The fake IMAP server's dialogue: the commands it got are printed.
constexpr const char* kFakeIMAP = R"(
mode = sys.argv[2]
seen = []
def serve(c):
    c.settimeout(10)
    c.sendall(b"* OK fake ready\r\n")
    buf = b""
    while True:
        data = c.recv(65536)
        if not data:
            return
        buf += data
        while b"\r\n" in buf:
            line, buf = buf.split(b"\r\n", 1)
            seen.append(line)
            parts = line.split(b" ")
            tag = parts[0]
            cmd = b" ".join(parts[1:3]).upper() if parts[1].upper() == b"UID" else parts[1].upper()
            def ok(text=b"done"):
                c.sendall(tag + b" OK " + text + b"\r\n")
            if cmd == b"CAPABILITY":
                c.sendall(b"* CAPABILITY IMAP4rev1 UIDPLUS\r\n"); ok()
            elif cmd == b"LOGIN":
                ok(); 
            elif cmd == b"LIST":
                c.sendall(b'* LIST () "/" "../../other@example.com/inbox"\r\n'
                          b'* LIST () "/" "/etc"\r\n'
                          b'* LIST () "/" {5}\r\n~root\r\n'
                          b'* LIST () "/" "INBOX"\r\n')
                ok()
            elif cmd == b"LSUB":
                c.sendall(b'* LSUB () "/" "../../other@example.com/inbox"\r\n'
                          b'* LSUB () "/" "/etc"\r\n'
                          b'* LSUB () "/" "bad\x01name"\r\n'
                          b'* LSUB () "/" {5}\r\n~root\r\n'
                          b'* LSUB (\\Noselect) "/" "Parent"\r\n'
                          b'* LSUB () "/" "Parent/Kept"\r\n'
                          b'* LSUB () "/" "INBOX"\r\n')
                ok()
            elif cmd == b"SELECT":
                c.sendall(b"* 2 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n"); ok(b"[READ-WRITE] done")
            elif cmd == b"FETCH":
                c.sendall(b'* 1 FETCH (UID 11 INTERNALDATE "01-Jan-2021 00:00:00 +0000" FLAGS ())\r\n'
                          b'* 2 FETCH (UID 12 INTERNALDATE "01-Jan-2021 00:00:00 +0000" FLAGS ())\r\n')
                ok()
            elif cmd == b"UID FETCH":
                uid = parts[3]
                if uid == b"11":
                    body = b"Subject: eleven\r\n\r\nbody\r\n"
                    c.sendall(b"* 1 FETCH (UID 11 BODY[] {%d}\r\n" % len(body) + body + b")\r\n")
                else:
                    # Expunged by another session between FETCH and here.
                    c.sendall(b"* 2 EXPUNGE\r\n")
                ok()
            elif cmd in (b"UID STORE", b"UID EXPUNGE", b"EXPUNGE", b"LOGOUT"):
                if cmd == b"LOGOUT":
                    c.sendall(b"* BYE\r\n")
                ok()
                if cmd == b"LOGOUT":
                    c.close()
                    return
            else:
                c.sendall(tag + b" BAD what\r\n")
try:
    for _ in range(3):
        c, _ = srv.accept()
        try:
            serve(c)
        except OSError:
            pass
        if seen:
            break
except socket.timeout:
    pass
for line in seen:
    print(line.decode("latin-1"))
)";

// A hostile or broken server: folder names that climb out of the account
// are refused, and a message expunged between the metadata FETCH and its
// download is neither lost nor taken for another one.
TEST_F(IMAPClientTest, HostileFolderNamesAndAConcurrentExpungeLoseNothing) {
    // The script serves one connection after another until one has sent a command, then prints
    // every line it received; that is the text checked below. Its CAPABILITY names neither
    // STARTTLS nor an AUTH mechanism, so LOGIN is the one way in.
    FakeServer fake(kFakeIMAP, {"plain"});
    ASSERT_TRUE(fake.Listening());
    config_.TargetFolder = "imapcopy/ann";
    // The quote and the backslash have to be escaped inside IMAP quoted strings: us"er is sent as
    // "us\"er". Left bare, the quote would end the string early and the rest would be read as
    // further arguments.
    config_.UserName = "us\"er";
    config_.Password = "pa\\ss";
    corvane::testing::LogKindTap<ltIMAP> log;
    // The statistics are shared by all clients of the process. The peak is set to zero and the
    // failure count remembered, so the checks below see this session and not the tests before it.
    StoreStatisticsCounter(IMAPStatistics().ClientPeak, 0);
    const std::uint32_t failedBefore = SnapshotStatistics(IMAPStatistics()).MessageFailed;
    TIMAPClientThread thread("", nullptr, mcNone, rsDisable, config_,
                             static_cast<std::uint16_t>(fake.Port()), "127.0.0.1");
    // A client counts as running from its construction on, before Start. The count is back to 0
    // after WaitFor although the thread object still exists, so it is the end of the run that
    // lowers it.
    EXPECT_EQ(RunningDownloadClients(stIMAP), 1);
    thread.Start();
    thread.WaitFor();
    const std::string out = fake.Output();
    EXPECT_EQ(thread.Outcome(), kRemoteOutcomeLoggedIn) << out << log.Text();
    // The message that could not be fetched counts as a failed download;
    // the peak of running download threads saw this one.
    const TStatistics stats = SnapshotStatistics(IMAPStatistics());
    // The server answers the fetch of UID 12 with an EXPUNGE line and OK but no body. The client
    // must not take that OK for a download: the message counts as failed and the session goes on
    // to a normal end.
    EXPECT_EQ(stats.MessageFailed, failedBefore + 1);
    EXPECT_EQ(stats.ClientPeak, 1u);
    EXPECT_EQ(RunningDownloadClients(stIMAP), 0);

    // LOGIN with quoted strings, masked in the log.
    EXPECT_NE(out.find("LOGIN \"us\\\"er\" \"pa\\\\ss\""), std::string::npos) << out;
    EXPECT_NE(log.Text().find("LOGIN us\"er ****\n"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("pa\\ss"), std::string::npos);
    // Only the safe folder was selected.
    EXPECT_EQ(out.find("SELECT \"../"), std::string::npos) << out;
    EXPECT_EQ(out.find("SELECT \"/etc"), std::string::npos) << out;
    EXPECT_EQ(out.find("~root"), std::string::npos) << out;
    // This is the positive counterpart: without it the three checks above would also pass if the
    // client selected no folder at all.
    EXPECT_NE(out.find("SELECT \"INBOX\""), std::string::npos) << out;
    // Message 11 stored and deleted by its UID; 12 (gone) never touched.
    EXPECT_NE(out.find("UID STORE 11 +FLAGS.SILENT (\\Deleted)"), std::string::npos) << out;
    EXPECT_EQ(out.find("STORE 12"), std::string::npos) << out;
    EXPECT_NE(out.find("UID EXPUNGE 11"), std::string::npos) << out;
    // The search starts at the root of all mail, so a file written into another account would be
    // counted as well.
    const std::map<std::string, std::string> files = Files("");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.begin()->first.starts_with("imapcopy/ann/inbox/")) << files.begin()->first;
    // Seen from imapcopy/ann, "../../" leads to the mail root and a single step up to imapcopy.
    // Neither place may have got a directory for the other account.
    EXPECT_FALSE(fs::exists(inst_.Mail("other@example.com")));
    EXPECT_FALSE(fs::exists(inst_.Mail("imapcopy/other@example.com")));
    // A plain download leaves the subscriptions alone.
    EXPECT_EQ(out.find("LSUB"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(inst_.Mail("imapcopy/ann/subscribed.dat")));
}

// The later phases download into the local account's mailbox. An account
// without subscribed.dat counts its folders marked subscribed as its
// subscriptions: those are written first, and the remote ones join them.
// A list that exists is the list, marks or not.
TEST_F(IMAPClientTest, ALaterPhaseKeepsTheLocalSubscriptionsOfAMissingList) {
    RemoteIMAP(remote_, {"create:INBOX.Work", "subscribe:INBOX.Work"});
    TMigrateRecord rec{};
    rec.Name = remote_;
    rec.Password = corvane::testing::kDovecotPeerPassword;
    rec.IMAP = 1;
    rec.Status = msCreated;
    rec.LocalAddress = "ann@example.com";
    ASSERT_TRUE(UpdateMigrationQueue(1, rec));
    const std::string box = inst_.Mail("example.com/ann/");
    for (const char* folder : {"Local", "Plain"}) fs::create_directories(box + folder);
    // The folder attributes lead flags.dat; 0x200 is the subscription mark.
    WriteRaw(box + "Local/flags.dat", "00000200\n");
    WriteRaw(box + "Plain/flags.dat", "00000000\n");
    config_.TargetFolder = box;
    config_.DataFile = box + "migrateuidl.dat";
    // The missing list is first filled with Local, which carries the mark, and not with Plain. The
    // existing list keeps Plain and does not gain Local in spite of its mark. INBOX/Work from the
    // server is appended in both cases.
    const struct {
        const char* label;
        const char* before;  // nullptr: no list
        const char* after;
    } cases[] = {
        {"missing list", nullptr, "Local\nINBOX/Work\n"},
        {"existing list", "Plain\n", "Plain\nINBOX/Work\n"},
    };
    for (const auto& c : cases) {
        // Both cases use the same mailbox, so the list written by the first is removed before the
        // second. Removing a file that is not there is no error.
        fs::remove(box + "subscribed.dat");
        if (c.before != nullptr) WriteRaw(box + "subscribed.dat", c.before);
        TIMAPClientThread thread("localhost", nullptr, mcMigrateMessages, rsDetect, config_,
                                 DovecotPeer().IMAPPort(), "");
        thread.Start();
        thread.WaitFor();
        ASSERT_EQ(thread.Outcome(), kRemoteOutcomeLoggedIn) << c.label;
        EXPECT_EQ(ReadRaw(box + "subscribed.dat"), c.after) << c.label;
    }
}

// In a migration the subscriptions come along, with the same refusals as
// folders: nothing that climbs out, starts with '/' or '~' or holds a
// control character, no parent listed only for a folder below it, and no
// INBOX (always subscribed).
TEST_F(IMAPClientTest, AMigrationRecordsOnlySafeSubscriptions) {
    FakeServer fake(kFakeIMAP, {"plain"});
    ASSERT_TRUE(fake.Listening());
    config_.TargetFolder = "imapcopy/ann";
    corvane::testing::LogKindTap<ltIMAP> log;
    TIMAPClientThread thread("", nullptr, mcMigrate, rsDisable, config_,
                             static_cast<std::uint16_t>(fake.Port()), "127.0.0.1");
    thread.Start();
    thread.WaitFor();
    const std::string out = fake.Output();
    EXPECT_EQ(thread.Outcome(), kRemoteOutcomeLoggedIn) << out << log.Text();
    EXPECT_NE(out.find("LSUB \"\" \"*\""), std::string::npos) << out;
    EXPECT_EQ(out.find("SUBSCRIBE"), std::string::npos) << "nothing goes back to the old server";
    // The server lists seven subscriptions: one climbs out, one begins with '/', one with '~', one
    // holds a control character, Parent is marked \Noselect, and INBOX needs no entry. Parent/Kept
    // is what remains.
    EXPECT_EQ(ReadRaw(inst_.Mail("imapcopy/ann/subscribed.dat")), "Parent/Kept\n") << log.Text();
    EXPECT_NE(log.Text().find("Remote subscription '/etc' not taken over: it cannot be a local "
                              "folder"),
              std::string::npos)
        << log.Text();
}

// Without TLS on offer a LOGIN would carry the password in the clear: the
// session ends before it unless the account disables TLS.
TEST_F(IMAPClientTest, NoPlainTextLogInWhenTLSIsExpected) {
    FakeServer fake(kFakeIMAP, {"plain"});
    ASSERT_TRUE(fake.Listening());
    // rsDetect is what sets this session apart from the other two with the fake server, which pass
    // rsDisable and do log in.
    TIMAPClientThread thread("", nullptr, mcNone, rsDetect, config_,
                             static_cast<std::uint16_t>(fake.Port()), "127.0.0.1");
    thread.Start();
    thread.WaitFor();
    const std::string out = fake.Output();
    EXPECT_EQ(thread.Outcome(), kRemoteOutcomeFailed);
    // Searching for the bare word finds a LOGIN command as well as an AUTHENTICATE LOGIN. The
    // LOGOUT shows that the client ended the session in good order and did not just drop the
    // connection.
    EXPECT_EQ(out.find("LOGIN"), std::string::npos) << out;
    EXPECT_NE(out.find("LOGOUT"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane
