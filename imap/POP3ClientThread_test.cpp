/*
 * Runs whole POP3 download sessions against dovecot peers and scripted Python servers and judges
 * them from outside: by the files in ann's mailbox, the messages left in the peer's Maildir, the
 * thread's outcome and the POP3 log. The fixture gives a test its own installation, remote user
 * and account configuration; a test alters the configuration and then runs sessions one after the
 * other, so state such as the download memory carries over between the runs of one test. The
 * scripted servers play what a well-behaved peer would not: a broken handshake, a flood, silence,
 * and ids that hold separators.
 */
#include "imap/POP3ClientThread.h"

#include "imap/DownloadScheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "imap/testing/DovecotPeer.h"
#include "imap/testing/FakeServer.h"
#include "mail/MailHooks.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/testing/DownloadTestSupport.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountSave.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadRaw;
using corvane::testing::WriteRaw;

constexpr const char* kPassword = corvane::testing::kDovecotPeerPassword;
// OnServer and the mailbox checks count everything they find, so a test needs a remote user that
// no other test delivers to.
std::string NewRemoteUser() {
    return corvane::testing::DovecotPeerEnvironment::NextUser();
}

corvane::testing::DovecotInstance& Dovecot() {
    return corvane::testing::DovecotPeer();
}

// A local installation with ann@example.com, and the remote mailbox
// Remote on the dovecot peer.
class POP3ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run. This holds for the
        // tests with a scripted server too, because they use the same fixture.
        if (!Dovecot().Ready()) GTEST_SKIP() << "dovecot: " << Dovecot().Error();
        ASSERT_TRUE(corvane::testing::PrepareDownloadInstallation(inst_));
        remote_ = NewRemoteUser();
        // Zero means off for the options the tests switch on one by one (LeaveOnServer, APOP,
        // DeleteCount, DeleteOlderDays). The clearing has to come before the assignments below,
        // which it would wipe out.
        std::memset(static_cast<void*>(&config_), 0, sizeof config_);
        config_.Name = "acct";
        config_.AccountDomain = "example.com";
        config_.ForwardTo = "ann@example.com";
        config_.UserName = remote_;
        config_.Password = password_;
        config_.DataFile = "remote/" + remote_ + ".uidl";
    }
    // The TLS context outlives the client threads and was made from this installation's files. The
    // next test has an installation of its own and must not meet the old context.
    void TearDown() override { ResetPOP3ClientTLSContext(); }

    // Runs one session to the end; its outcome.
    std::uint8_t Run(std::uint16_t port, TRemoteSSL tls = rsDetect) {
        // Connects by name, since the secure-destination row in the certificate test names
        // localhost; the tests with a scripted server pass an address instead. The outcome is read
        // only after WaitFor, when the session can no longer change it.
        TPOP3ClientThread thread("localhost", nullptr, mcNone, tls, config_, port, "");
        thread.Start();
        thread.WaitFor();
        return thread.Outcome();
    }
    // Reads the stored messages whole and sorts them by content, because a directory has no fixed
    // order. The texts of Message first differ in the subject's number, so messages 1 to 3 come
    // back as box[0] to box[2]. With the error code a missing folder gives an empty list instead
    // of an exception.
    std::vector<std::string> Mailbox() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_.Mail("example.com/ann"), ec))
            if (e.path().extension() == ".tmp") out.push_back(ReadRaw(e.path()));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Looks in both folders because a Maildir server moves a message from new to cur once a
    // session has seen it; counting one of them would take such a move for a deletion.
    std::size_t OnServer(const corvane::testing::DovecotInstance& peer = Dovecot()) const {
        std::size_t n = 0;
        for (const char* sub : {"new", "cur"})
            for (const auto& e : fs::directory_iterator(peer.Maildir(remote_) + sub))
                n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    // The dotted body line travels as "..a line" in POP3, where a leading dot is doubled. The
    // number in subject and body keeps the messages apart in Mailbox.
    static std::string Message(int i) {
        return "From: s@remote.test\r\nTo: x@remote.test\r\nSubject: m" + std::to_string(i) +
               "\r\n\r\n.a line that begins with a dot\r\nline " + std::to_string(i) + "\r\n";
    }

    corvane::testing::TestInstallation inst_;
    TRemoteConfig config_{};
    std::string remote_;
    const std::string password_ = kPassword;
};

TEST_F(POP3ClientTest, DownloadsOverSTLSDeliversAndDeletesWithoutLoggingThePassword) {
    for (int i = 1; i <= 3; ++i) Dovecot().AddMessage(remote_, Message(i));
    // The tap has to exist before the session starts, or the first commands would be missing from
    // the text searched below.
    corvane::testing::LogKindTap<ltPOP3> log;
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoggedIn) << log.Text();
    const std::vector<std::string> box = Mailbox();
    ASSERT_EQ(box.size(), 3u) << log.Text();
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(box[i - 1], StoredFormOfPlainText(Message(i)))
            << "byte for byte as sent, in the stored form";
    // LeaveOnServer is 0 here, so the client sends DELE for each delivered message and the peer
    // drops the files at QUIT.
    EXPECT_EQ(OnServer(), 0u);
    const std::string text = log.Text();
    EXPECT_NE(text.find(">>> STLS"), std::string::npos) << text;
    // The same mask whatever the password: not even its length shows.
    EXPECT_NE(text.find(">>> PASS ****\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(password_), std::string::npos) << text;
}

// Three sessions share one memory file. The first goes over direct TLS, the later two start on the
// plain port, and the memory written by the first must serve them all the same.
TEST_F(POP3ClientTest, LeaveOnServerRemembersAndDeleteByCountDeletes) {
    config_.LeaveOnServer = 1;
    Dovecot().AddMessage(remote_, Message(1));
    Dovecot().AddMessage(remote_, Message(2));
    EXPECT_EQ(Run(Dovecot().POP3SPort(), rsDirect), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(Mailbox().size(), 2u);
    EXPECT_EQ(OnServer(), 2u);
    // One entry per delivered message. These entries let the second session tell messages 1 and 2,
    // which are still on the server, from the new message 3.
    EXPECT_EQ(ParseUIDLList(inst_.Root() + config_.DataFile.str(), true).size(), 2u);

    // Known messages are not fetched again; a new one is.
    Dovecot().AddMessage(remote_, Message(3));
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(Mailbox().size(), 3u);
    EXPECT_EQ(OnServer(), 3u);

    // Three on the server and a delete count of 3: every one goes.
    config_.DeleteCount = 3;
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoggedIn);
    // Still 3: the last session deletes messages it already knows and does not fetch them a second
    // time.
    EXPECT_EQ(Mailbox().size(), 3u);
    EXPECT_EQ(OnServer(), 0u);
}

TEST_F(POP3ClientTest, APOPWithoutTLSAndARefusedLogIn) {
    Dovecot().AddMessage(remote_, Message(1));
    config_.APOP = 1;
    corvane::testing::LogKindTap<ltPOP3> log;
    EXPECT_EQ(Run(Dovecot().POP3Port(), rsDisable), kRemoteOutcomeLoggedIn) << log.Text();
    EXPECT_EQ(Mailbox().size(), 1u);
    // APOP sends an MD5 digest of the greeting's stamp and the password, so the password must be
    // absent from the log even in a session without TLS.
    EXPECT_EQ(log.Text().find(password_), std::string::npos);

    config_.APOP = 0;
    config_.Password = "wrong";
    auto& refusing = corvane::testing::RefusingDovecotPeer();
    ASSERT_TRUE(refusing.Ready()) << refusing.Error();
    refusing.AddMessage(remote_, Message(2));
    // A refused log-in has an outcome of its own, apart from the kRemoteOutcomeFailed of a broken
    // session.
    EXPECT_EQ(Run(refusing.POP3Port()), kRemoteOutcomeLoginRefused);
    // The peer is named here because the default argument would count the Maildir of the first
    // dovecot, which this session never touched.
    EXPECT_EQ(OnServer(refusing), 1u);
}

TEST_F(POP3ClientTest, AnUntrustedCertificateEndsTheSessionBeforeThePassword) {
    struct Case {
        const char* name;
        bool trustAuthority;
        const char* secureList;
    };
    // The first case removes ca.pem, so nothing vouches for the certificate. The second keeps
    // ca.pem but adds a localhost row with another fingerprint: the row has to win over the
    // trusted authority, otherwise the session would succeed.
    const Case cases[] = {
        {"a self-signed certificate nobody named", false, ""},
        {"a secure-destination row whose fingerprint differs", true, "localhost|||00:11:22:33\r\n"},
    };
    Dovecot().AddMessage(remote_, Message(1));
    for (const Case& c : cases) {
        if (!c.trustAuthority) fs::remove(inst_.Config("ca.pem"));
        WriteRaw(inst_.Config("secure.dat"), c.secureList);
        // Both files above have just changed; a context built from the earlier ones would carry
        // their trust into this case.
        ResetPOP3ClientTLSContext();
        corvane::testing::LogKindTap<ltPOP3> log;
        EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeFailed) << c.name;
        EXPECT_EQ(log.Text().find("PASS"), std::string::npos) << c.name << log.Text();
        EXPECT_EQ(OnServer(), 1u) << c.name;
        EXPECT_TRUE(Mailbox().empty()) << c.name;
        // Puts back the authority the first case removed, as the second case relies on it being
        // there.
        fs::copy_file(Dovecot().CertificateFile(), inst_.Config("ca.pem"),
                      fs::copy_options::overwrite_existing);
    }
}

TEST_F(POP3ClientTest, RememberedMessagesOlderThanTheLimitAreDeletedWithoutADownload) {
    config_.LeaveOnServer = 1;
    Dovecot().AddMessage(remote_, Message(1));
    Dovecot().AddMessage(remote_, Message(2));
    ASSERT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoggedIn);
    ASSERT_EQ(Mailbox().size(), 2u);
    // The first one was fetched eight days ago.
    const std::string memory = inst_.Root() + config_.DataFile.str();
    TUIDLList known = ParseUIDLList(memory, true);
    ASSERT_EQ(known.size(), 2u);
    // 8 * 86400 is 691200 seconds, one day beyond the limit of 7 set below. The second entry keeps
    // its true time of a moment ago and so stays under the limit.
    const std::uint32_t old = static_cast<std::uint32_t>(std::time(nullptr)) - 8 * 86400;
    // A line of the memory holds the id, the time of the fetch in Unix seconds and a third field,
    // with '|' between them. The ids are written back as they were read, so the server's messages
    // are still recognised.
    WriteRaw(memory, known[0].UID + "|" + std::to_string(old) + "|1\r\n" + known[1].UID + "|" +
                         std::to_string(known[1].FileTime) + "|1\r\n");
    config_.DeleteOlderDays = 7;
    EXPECT_EQ(Run(Dovecot().POP3Port()), kRemoteOutcomeLoggedIn);
    EXPECT_EQ(OnServer(), 1u);
    EXPECT_EQ(Mailbox().size(), 2u) << "nothing fetched again";
}

TEST_F(POP3ClientTest, TheSchedulerStartsDueAccountsWithinTheFreeSlots) {
    TMailServer& s = MailServer();
    // One outgoing POP3 connection and one IMAP connection add up to the two slots this test
    // counts on.
    s.Config.C_System_Services_POP3_MaxOutConn = 1;
    s.C_System_Services_IMAP_MaxOutConn = 1;
    s.Config.C_System_Conn_Type = 0;
    TRemoteAccountList list;
    const TDateTime longAgo = Now() - 1;
    for (int i = 0; i < 3; ++i) {
        auto a = std::make_unique<TRemoteAccount>();
        a->Config = config_;
        // The accounts differ in the remote user but share config_, the forward address included,
        // so the messages of all three end up in ann's mailbox and are counted together.
        a->Config.UserName = i == 0 ? remote_ : NewRemoteUser();
        a->Config.Server = "localhost:" + std::to_string(Dovecot().POP3Port());
        a->Config.Schedule = corvane::testing::EveryMinuteSchedule();
        a->LastRun = longAgo - i;  // the last one waited longest
        Dovecot().AddMessage(a->Config.UserName.str(), Message(i));
        list.push_back(std::move(a));
    }
    RunDownloadPass(list);
    // Two slots: the two longest waiters start, the first waits.
    EXPECT_EQ(list[0]->LastRun, longAgo);
    EXPECT_NE(list[1]->LastRun, longAgo - 1);
    EXPECT_NE(list[2]->LastRun, longAgo - 2);
    // RunDownloadPass only starts the threads. The Running flags and the mailbox are settled once
    // the last thread has ended, and the accounts, which the list owns, must live until then.
    ASSERT_TRUE(corvane::testing::Eventually([] { return RunningDownloadThreads() == 0; }, 60000));
    EXPECT_FALSE(list[1]->Running || list[2]->Running);
    EXPECT_EQ(Mailbox().size(), 2u);

    // The next pass takes the one left; a run-now request is taken though
    // its schedule is not due.
    list[1]->RunNow = true;
    Dovecot().AddMessage(list[1]->Config.UserName.str(), Message(7));
    RunDownloadPass(list);
    EXPECT_NE(list[0]->LastRun, longAgo);
    EXPECT_FALSE(list[1]->RunNow);
    ASSERT_TRUE(corvane::testing::Eventually([] { return RunningDownloadThreads() == 0; }, 60000));
    // Two from the first pass, one from the account that had waited, and Message(7) of the run-now
    // account.
    EXPECT_EQ(Mailbox().size(), 4u);
    StopDownloadThreads();
}

using corvane::testing::FakeServer;

// A server that offers STLS and then breaks the handshake (it answers the
// ClientHello with plain text): the session ends, and neither USER nor
// PASS is sent, on this connection or on a new plain one.
TEST_F(POP3ClientTest, ABrokenSTLSHandshakeEndsTheSessionWithoutCredentials) {
    // The script collects the bytes of each connection and prints the lines that begin with four
    // letters, which leaves out the binary TLS records (they begin with 0x16 0x03) but would show
    // a USER or PASS. It goes on accepting after the broken handshake, so that a second, plain
    // attempt would be recorded. Once STLS has been seen, a connection that sends nothing ends it.
    const char* script = R"(
seen = []
stls = False
try:
    while True:
        c, _ = srv.accept()
        c.settimeout(5)
        buf = b""
        try:
            c.sendall(b"+OK fake ready <1.2@fake>\r\n")
            while True:
                data = c.recv(4096)
                if not data:
                    break
                buf += data
                if buf.endswith(b"CAPA\r\n"):
                    c.sendall(b"+OK\r\nUSER\r\nSTLS\r\n.\r\n")
                elif buf.endswith(b"STLS\r\n"):
                    c.sendall(b"+OK begin TLS\r\n")
                elif b"\x16\x03" in buf[-600:]:
                    c.sendall(b"-ERR this is no TLS\r\n")
                    c.close()
                    break
        except OSError:
            pass  # a time-out, or a peer that closed first (the probes do)
        if stls and not buf:
            break  # the test's probe: the client has ended, any retry came before
        seen.append(buf)
        stls = stls or b"STLS" in buf
except socket.timeout:
    pass
for b in seen:
    for line in b.split(b"\r\n"):
        if line[:4].isalpha():
            print(line.decode("latin-1"))
)";
    FakeServer fake(script);
    ASSERT_TRUE(fake.Listening());
    const int port = fake.Port();
    corvane::testing::LogKindTap<ltPOP3> log;
    TPOP3ClientThread thread("", nullptr, mcNone, rsDetect, config_,
                             static_cast<std::uint16_t>(port), "127.0.0.1");
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.Outcome(), kRemoteOutcomeFailed);
    // A plain retry would have connected before the session ended: the
    // connection after it closes the list.
    EXPECT_TRUE(corvane::testing::LoopbackPortOpen(port));
    const std::string out = fake.Output();
    EXPECT_NE(out.find("STLS"), std::string::npos) << out;
    EXPECT_EQ(out.find("USER"), std::string::npos) << out;
    EXPECT_EQ(out.find("PASS"), std::string::npos) << out;
    EXPECT_EQ(log.Text().find(password_), std::string::npos);
}

// A server that floods a message without its end, or stops answering,
// costs a bounded time and memory: the session ends, nothing is delivered
// and nothing deleted.
TEST_F(POP3ClientTest, AFloodingOrSilentServerEndsTheSession) {
    // Accepts two connections because the check for a listening server may use up one; the first
    // that sent something ends the loop. In flood mode RETR is answered with endless lines and no
    // final ".", in silent mode it gets no answer at all.
    const char* script = R"(
mode = sys.argv[2]
buf = b""
for _ in range(2):
    c, _ = srv.accept()
    c.settimeout(20)
    c.sendall(b"+OK fake <1.2@fake>\r\n")
    buf = b""
    try:
        while True:
            data = c.recv(4096)
            if not data:
                break
            buf += data
            if not buf.endswith(b"\r\n"):
                continue
            cmd = buf.split(b"\r\n")[-2].split(b" ")[0].upper()
            if cmd in (b"APOP", b"DELE", b"QUIT"):
                c.sendall(b"+OK\r\n")
            elif cmd == b"STAT":
                c.sendall(b"+OK 1 100\r\n")
            elif cmd == b"RETR" and mode == "flood":
                c.sendall(b"+OK\r\n")
                try:
                    while True:
                        c.sendall(b"x" * 8190 + b"\r\n")
                except OSError:
                    break
    except OSError:
        pass
    if buf:
        break
for line in buf.split(b"\r\n"):
    if line:
        print(line.split(b" ")[0].decode("latin-1"))
)";
    struct Case {
        const char* mode;
        std::int64_t maxMessage;
        std::int32_t readTimeoutMs;
    };
    // Each case leaves one limit to do the work. The flood comes in lines of 8192 bytes and passes
    // 64 KB after eight of them, long before 20 seconds are over; the silent server sends nothing
    // that could reach 256 MB, so the 500 ms decide.
    const Case cases[] = {{"flood", 64 * 1024, 20000}, {"silent", 256LL << 20, 500}};
    // The script has no answer for USER, CAPA or UIDL. APOP, rsDisable and the absence of both
    // leave-on-server and a memory file keep the client from sending them.
    config_.APOP = 1;
    for (const Case& c : cases) {
        FakeServer fake(script, {c.mode});
        ASSERT_TRUE(fake.Listening());
        const int port = fake.Port();
        TPOP3ClientThread thread("", nullptr, mcNone, rsDisable, config_,
                                 static_cast<std::uint16_t>(port), "127.0.0.1");
        thread.Limits.MaxMessageBytes = c.maxMessage;
        thread.Limits.ReadTimeoutMs = c.readTimeoutMs;
        thread.Start();
        thread.WaitFor();
        const std::string out = fake.Output();
        EXPECT_EQ(thread.Outcome(), kRemoteOutcomeFailed) << c.mode;
        EXPECT_NE(out.find("RETR"), std::string::npos) << c.mode << out;
        // The missing DELE matters most: a message that was cut off must stay on the server for a
        // later session.
        EXPECT_EQ(out.find("DELE"), std::string::npos) << c.mode << out;
        EXPECT_TRUE(Mailbox().empty()) << c.mode;
    }
}

// Ids holding '|' (the memory's field separator) or '%' (its escape) are
// remembered: with leave-on-server a second poll fetches nothing again.
TEST_F(POP3ClientTest, IdsWithTheMemorySeparatorAreRemembered) {
    // Serves a probe and two sessions and prints the command words in order, with END after each
    // connection. The two ids contain exactly the characters that have a meaning in the memory
    // file.
    const char* script = R"(
msg = b"From: a@remote.test\r\nSubject: s\r\n\r\nbody\r\n"
seen = []
for _ in range(3):  # the probe and two sessions
    c, _ = srv.accept()
    c.settimeout(20)
    c.sendall(b"+OK fake <1.2@fake>\r\n")
    buf = b""
    try:
        while True:
            data = c.recv(4096)
            if not data:
                break
            buf += data
            while b"\r\n" in buf:
                line, buf = buf.split(b"\r\n", 1)
                cmd = line.split(b" ")[0].upper()
                seen.append(cmd.decode("latin-1"))
                if cmd == b"STAT":
                    c.sendall(b"+OK 2 80\r\n")
                elif cmd == b"UIDL":
                    c.sendall(b"+OK\r\n1 a|b\r\n2 50%off\r\n.\r\n")
                elif cmd == b"RETR":
                    c.sendall(b"+OK\r\n" + msg + b".\r\n")
                elif cmd == b"CAPA":
                    c.sendall(b"-ERR\r\n")
                else:
                    c.sendall(b"+OK\r\n")
                if cmd == b"QUIT":
                    c.close()
                    raise OSError
    except OSError:
        pass
    seen.append("END")
print(" ".join(seen))
)";
    FakeServer fake(script);
    ASSERT_TRUE(fake.Listening());
    config_.LeaveOnServer = 1;
    config_.APOP = 1;
    for (int run = 0; run < 2; ++run) {
        TPOP3ClientThread thread("", nullptr, mcNone, rsDisable, config_,
                                 static_cast<std::uint16_t>(fake.Port()), "127.0.0.1");
        thread.Start();
        thread.WaitFor();
        EXPECT_EQ(thread.Outcome(), kRemoteOutcomeLoggedIn) << run;
    }
    const std::string out = fake.Output();
    // The probe's empty connection, the first session, the second one.
    const std::size_t firstEnd = out.find("END", out.find("APOP"));
    // The output begins with the END of the probe, so the search starts at the first APOP; the END
    // found from there closes the first session, and what follows belongs to the second.
    ASSERT_NE(firstEnd, std::string::npos) << out;
    EXPECT_NE(out.find("RETR"), std::string::npos) << out;
    EXPECT_EQ(out.find("RETR", firstEnd), std::string::npos) << out;
    EXPECT_EQ(Mailbox().size(), 2u) << out;
    const TUIDLList known = ParseUIDLList(inst_.Root() + config_.DataFile.str(), true);
    ASSERT_EQ(known.size(), 2u);
    // '|' is 0x7C and '%' is 0x25. Escaping '%' as well keeps the form reversible: an id that
    // really contains "%7C" cannot be mistaken for one with a '|'.
    EXPECT_EQ(known[0].UID, "a%7Cb");
    EXPECT_EQ(known[1].UID, "50%25off");
}

}  // namespace
}  // namespace corvane
