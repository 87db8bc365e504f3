// Tests of the envelope and message-transfer commands through a real
// session on loopback: MAIL and its parameters, the RCPT checks and the
// relay decision in every form an open-relay probe tries, DATA and BDAT
// with the stored form of the message, SMTP smuggling sequences, the
// pipelined bytes after the data, and the CHECKPOINT restart with its
// binding and expiry. The processing stages run on the delivery seam
// fakes; local delivery is replaced by a capture of the message file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/SMTPPolicy.h"
#include "core/ServerRoutines.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/queue/ReceivedHeader.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "platform/os/FileNames.h"
#include "smtp/SMTPHooks.h"
#include "smtp/SMTPMessageTransfer.h"
#include "smtp/testing/SMTPTestSite.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeDeliverySeams;
using testing::SMTPTestClient;
using testing::SMTPTestSite;

// The names of the files in Folder (not recursive).
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One message as local delivery received it.
struct TDelivered {
    std::string From;
    std::string Recipients;
    std::string Body;  // the file after its Received header
};

class SMTPTransactionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        site_ = new SMTPTestSite();
        testing::WriteRaw(site_->Installation().Config("policy.dat"),
                          "AUTH=CRAM-MD5 PLAIN LOGIN\r\nAllowPlainTextAuth=1\r\n");
        ResetSMTPPolicy();
        LoadSMTPPolicy();
        InstallSMTPHooks();
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        SMTPTestSite::Settings();
        fakes_ = std::make_unique<FakeDeliverySeams>();
        InstallSMTPHooks();
        DeliverLocalHook().Set([this](TSMTPConnection& conn, bool, bool, std::string_view, bool,
                                      bool) {
            const std::string file = conn.FileName.str();
            const std::string all = testing::ReadRaw(file);
            const std::size_t header = static_cast<std::size_t>(GetFirstHeaderFieldLength(file));
            std::lock_guard<std::mutex> g(mutex_);
            delivered_.push_back(
                {conn.MailFrom.str(), conn.Recipients, all.substr(std::min(header, all.size()))});
            fs::remove(file);
            return true;
        });
    }
    void TearDown() override {
        site_->Server().WaitIdle();
        fakes_.reset();
    }

    std::vector<TDelivered> Delivered() {
        std::lock_guard<std::mutex> g(mutex_);
        return delivered_;
    }
    // A connected client that has said EHLO.
    void Open(SMTPTestClient& c) {
        ASSERT_TRUE(c.Connect(site_->Port()));
        ASSERT_EQ(c.ReadReply().substr(0, 3), "220");
        ASSERT_EQ(c.Command("EHLO client.test").substr(0, 3), "250");
    }
    // MAIL and the given RCPTs, each expected to be answered 250.
    void Envelope(SMTPTestClient& c, const std::string& from, const std::vector<std::string>& to) {
        ASSERT_EQ(c.Command("MAIL FROM:<" + from + ">").substr(0, 3), "250");
        for (const std::string& r : to)
            ASSERT_EQ(c.Command("RCPT TO:<" + r + ">").substr(0, 3), "250") << r;
    }

    // One BDAT chunk with its data, and the reply.
    static std::string Chunk(SMTPTestClient& c, const std::string& data, bool last,
                             int timeoutMs = 10000) {
        if (!c.Send("BDAT " + std::to_string(data.size()) + (last ? " LAST" : "") + "\r\n" + data))
            return {};
        return c.ReadReply(timeoutMs);
    }

    static SMTPTestSite* site_;
    std::unique_ptr<FakeDeliverySeams> fakes_;
    std::mutex mutex_;
    std::vector<TDelivered> delivered_;
};

SMTPTestSite* SMTPTransactionTest::site_ = nullptr;

// ---------------------------------------------------------------------------
// MAIL

TEST_F(SMTPTransactionTest, MailParametersAndSizeLimit) {
    MailServer().Config.C_Mail_SMTP_Delivery_LimitMsgSize = 1;
    MailServer().Config.C_Mail_SMTP_Delivery_MaxMsgSize = 1000;
    struct Case {
        std::string line, reply;
    };
    const std::vector<Case> cases = {
        {"MAIL FROM:<ann@example.org>", "250 2.1.0 <ann@example.org>... Sender ok"},
        {"MAIL FROM: <ann@example.org>", "250 2.1.0 <ann@example.org>... Sender ok"},
        {"MAIL FROM:<> SIZE=5", "250 2.1.0 <>... Sender ok"},
        {"MAIL FROM:<ann@example.org> SIZE=2000 SIZE=1000", "554 5.3.4"},
        {"MAIL FROM:<ann@example.org> SIZE=1000", "250 2.1.0"},
        {"MAIL FROM:<ann@example.org> SIZE=1001", "554 5.3.4 Message size exceeds fixed maximum"},
        {"MAIL FROM:<ann@example.org> RET=FULL RET=HDRS", "501 5.5.4 Syntax error in parameters"},
        {"MAIL FROM:<ann@example.org> ENVID=a ENVID=b", "501 5.5.4 Syntax error in parameters"},
        {"MAIL FROM:<ann@example.org> TRANSID=<a> TRANSID=<b>", "501 5.5.4 Syntax error"},
        {"MAIL SIZE=10", "501 5.5.4 Syntax error in parameters scanning"},
        {"MAIL FROM:<ann@>", "501"},
    };
    SMTPTestClient c;
    Open(c);
    for (const Case& t : cases) {
        const std::string reply = c.Command(t.line);
        EXPECT_EQ(reply.substr(0, t.reply.size()), t.reply) << t.line << " -> " << reply;
        ASSERT_EQ(c.Command("RSET").substr(0, 3), "250");
    }
    // A second MAIL in one transaction is out of sequence.
    ASSERT_EQ(c.Command("MAIL FROM:<ann@example.org>").substr(0, 3), "250");
    EXPECT_EQ(c.Command("MAIL FROM:<ann@example.org>").substr(0, 3), "503");
}

// ---------------------------------------------------------------------------
// RCPT

TEST_F(SMTPTransactionTest, RecipientsOfLocalDomainsAndDuplicates) {
    SMTPTestClient c;
    Open(c);
    ASSERT_EQ(c.Command("MAIL FROM:<ann@example.org>").substr(0, 3), "250");
    EXPECT_EQ(c.Command("RCPT TO:<joe@example.com>"),
              "250 2.1.5 <joe@example.com>... Recipient ok\r\n");
    EXPECT_EQ(c.Command("RCPT TO:<Joseph@Example.com> NOTIFY=SUCCESS ORCPT=rfc822;x@y"),
              "250 2.1.5 <Joseph@Example.com>... Recipient ok\r\n");
    EXPECT_EQ(c.Command("RCPT TO:<joe@example.com>").substr(0, 3), "250");
    EXPECT_EQ(c.Command("RCPT TO:<nobody@example.com>"),
              "550 5.1.1 <nobody@example.com> User unknown; rejecting\r\n");
    EXPECT_EQ(c.Command("RCPT TO:<joe@example.com> NOTIFY=NEVER NOTIFY=SUCCESS"),
              "501 5.5.4 Syntax error in parameters scanning\r\n");
    EXPECT_EQ(c.Command("RCPT joe@example.com"),
              "501 5.5.4 Syntax error in parameters scanning\r\n");
    ASSERT_EQ(c.Command("DATA").substr(0, 3), "354");
    ASSERT_EQ(c.Command("Subject: t\r\n\r\nhi\r\n.").substr(0, 3), "250");
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 1u);
    // The repeated recipient is listed once.
    EXPECT_EQ(d[0].Recipients, "<joe@example.com>;<Joseph@Example.com>;");
    EXPECT_EQ(d[0].From, "<ann@example.org>");
}

TEST_F(SMTPTransactionTest, TooManyRecipients) {
    MailServer().Config.C_Mail_SMTP_Other_MaxRecipients = 2;
    SMTPTestClient c;
    Open(c);
    Envelope(c, "ann@example.org", {"joe@example.com", "joseph@example.com"});
    EXPECT_EQ(c.Command("RCPT TO:<joe@example.com>"), "452 4.5.3 Too many recipients\r\n");
}

// No form of a remote recipient is relayed for an unauthenticated client
// from an untrusted address, whatever the sender claims.
TEST_F(SMTPTransactionTest, OpenRelayProbesAreRefused) {
    struct Case {
        std::string from, to;
    };
    const std::vector<Case> cases = {
        {"ann@example.org", "victim@remote.test"},
        {"joe@example.com", "victim@remote.test"},  // a forged local sender
        {"<>", "victim@remote.test"},
        {"ann@example.org", "victim%remote.test@example.com"},
        {"ann@example.org", "@example.com:victim@remote.test"},
        {"ann@example.org", "@example.com,@example.org:victim@remote.test"},
        {"ann@example.org", "\"victim@remote.test\"@example.com"},
        {"ann@example.org", "victim@remote.test@example.com"},
        {"ann@example.org", "victim@remote.test."},
        {"ann@example.org", "victim@[10.1.2.3]"},
        {"ann@example.org", "example.com!victim@remote.test"},
    };
    for (const bool localDomainCheck : {false, true}) {
        MailServer().Config.C_Mail_Security_Protection_LocalDomain = localDomainCheck;
        for (const Case& t : cases) {
            SMTPTestClient c;
            Open(c);
            const std::string from = t.from == "<>" ? "<>" : "<" + t.from + ">";
            ASSERT_EQ(c.Command("MAIL FROM:" + from).substr(0, 3), "250") << t.from;
            const std::string reply = c.Command("RCPT TO:<" + t.to + ">");
            EXPECT_EQ(reply.substr(0, 1), "5") << t.to << " -> " << reply;
            // Nothing was recorded: DATA is out of sequence.
            EXPECT_EQ(c.Command("DATA").substr(0, 3), "503") << t.to;
            c.Command("QUIT");
        }
    }
    SMTPTestClient c;
    Open(c);
    ASSERT_EQ(c.Command("MAIL FROM:<ann@example.org>").substr(0, 3), "250");
    EXPECT_EQ(c.Command("RCPT TO:<victim@remote.test>"),
              "550 5.7.1 <victim@remote.test>... we do not relay <ann@example.org>\r\n");
}

TEST_F(SMTPTransactionTest, TrustedAndAuthenticatedClientsRelay) {
    {
        MailServer().Config.C_Mail_Security_Relay_IPList = "127.0.0.1";
        SMTPTestClient c;
        Open(c);
        ASSERT_EQ(c.Command("MAIL FROM:<ann@example.org>").substr(0, 3), "250");
        EXPECT_EQ(c.Command("RCPT TO:<friend@remote.test>"),
                  "250 2.1.5 <friend@remote.test>... Recipient ok; will forward\r\n");
        MailServer().Config.C_Mail_Security_Relay_IPList = "";
    }
    {
        SMTPTestClient c;
        Open(c);
        const std::string plain = "AGpvZUBleGFtcGxlLmNvbQBTZWNyZXQx";  // \0joe@example.com\0Secret1
        ASSERT_EQ(c.Command("AUTH PLAIN " + plain).substr(0, 3), "235");
        ASSERT_EQ(c.Command("MAIL FROM:<joe@example.com>").substr(0, 3), "250");
        EXPECT_EQ(c.Command("RCPT TO:<friend@remote.test>"),
                  "250 2.1.5 <friend@remote.test>... Recipient ok; will forward\r\n");
    }
}

// A block-list text is outside input: one clean reply line, never
// expanded; a 421 reply closes the connection.
TEST_F(SMTPTransactionTest, BlockListTextIsCleanedAnd421Closes) {
    MailServer().Config.C_Mail_Security_Protection_DNSBL = 1;
    std::string text;
    CheckDNSBLHook().Set([&text](std::string_view, std::string& out) {
        out = text;
        return true;
    });
    ExpandMessageVariablesHook().Set(
        [](TSMTPConnection&, std::string_view, bool, bool) { return std::string("EXPANDED"); });
    {
        text = "554 5.7.1 listed\r\n250 fake %SENDER%";
        SMTPTestClient c;
        Open(c);
        ASSERT_EQ(c.Command("MAIL FROM:<ann@example.org>").substr(0, 3), "250");
        EXPECT_EQ(c.Command("RCPT TO:<joe@example.com>"), "554 5.7.1 listed250 fake %SENDER%\r\n");
        EXPECT_EQ(c.Command("NOOP").substr(0, 3), "250");  // still open
    }
    {
        text = "zone.test";
        SMTPTestClient c;
        Open(c);
        ASSERT_EQ(c.Command("MAIL FROM:<ann@example.org>").substr(0, 3), "250");
        EXPECT_EQ(c.Command("RCPT TO:<joe@example.com>"),
                  "421 4.7.1 <ann@example.org>... Sender refused by the DNSBL zone.test\r\n");
        EXPECT_TRUE(c.ClosedByServer());
    }
    MailServer().Config.C_Mail_Security_Protection_DNSBL = 0;
}

// ---------------------------------------------------------------------------
// DATA and BDAT

const std::string kDotLines = "Subject: dots\r\n\r\n.\r\n.x\r\n..\r\nend\r\n";

std::string Stuffed(const std::string& text) {
    std::string out;
    bool start = true;
    for (char c : text) {
        if (start && c == '.') out += '.';
        out += c;
        start = c == '\n';
    }
    return out;
}

// The stored form: stuffed, without the last line end.
std::string StoredForm(const std::string& text) {
    std::string s = Stuffed(text);
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
    return s;
}

TEST_F(SMTPTransactionTest, DataAndBdatStoreTheSameBytes) {
    {
        SMTPTestClient c;
        Open(c);
        Envelope(c, "ann@example.org", {"joe@example.com"});
        ASSERT_EQ(c.Command("DATA"), "354 Enter mail, end with \".\" on a line by itself\r\n");
        const std::string reply = c.Command(Stuffed(kDotLines) + ".");
        // The count is the message's size: its bytes as written, the last
        // CR LF included, the dots added for transparency not.
        const std::string head =
            "250 2.6.0 " + std::to_string(kDotLines.size()) + " bytes received in 00:";
        EXPECT_EQ(reply.substr(0, head.size()), head);
        EXPECT_NE(reply.find("accepted for delivery"), std::string::npos) << reply;
    }
    // BDAT, cut into chunks at every place inside the dot lines.
    const std::size_t from = kDotLines.find("\r\n\r\n") + 2;
    for (std::size_t cut = from; cut < kDotLines.size() - 4; ++cut) {
        SMTPTestClient c;
        Open(c);
        Envelope(c, "ann@example.org", {"joe@example.com"});
        const std::string a = kDotLines.substr(0, cut), b = kDotLines.substr(cut);
        const std::string head = "250 2.6.0 " + std::to_string(a.size()) + " bytes received in ";
        EXPECT_EQ(Chunk(c, a, false).substr(0, head.size()), head);
        EXPECT_EQ(Chunk(c, b, true).substr(0, 10 + std::to_string(kDotLines.size()).size()),
                  "250 2.6.0 " + std::to_string(kDotLines.size()));
    }
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 1 + (kDotLines.size() - 4 - from));
    for (const TDelivered& m : d) EXPECT_EQ(m.Body, StoredForm(kDotLines));
}

// Bytes after the terminator and after a chunk are the next commands.
TEST_F(SMTPTransactionTest, PipelinedCommandsAfterTheData) {
    testing::SMTPLogTap log;
    SMTPTestClient c;
    Open(c);
    ASSERT_TRUE(
        c.Send("MAIL FROM:<ann@example.org>\r\nRCPT TO:<joe@example.com>\r\nDATA\r\n"
               "Subject: a\r\n\r\none\r\n.\r\nMAIL FROM:<ann@example.org>\r\n"
               "RCPT TO:<joe@example.com>\r\nBDAT 5 LAST\r\ntwo\r\nNOOP\r\nQUIT\r\n"));
    for (const char* code : {"250", "250", "354", "250", "250", "250", "250", "250", "221"})
        EXPECT_EQ(c.ReadReply().substr(0, 3), code);
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NE(log.Text().find(" bytes (overall data transfer speed="), std::string::npos);
    EXPECT_EQ(d[0].Body, "Subject: a\r\n\r\none");
    EXPECT_EQ(d[1].Body, "two");
}

// The size limit holds to the byte. A message's size is its bytes as its
// author wrote them: for DATA everything up to and including the CR LF
// before the final ".", without the dots added for transparency (what
// RFC 1870's SIZE= declares); for BDAT the bytes of its chunks. python3's
// smtplib sends by DATA (without SIZE=, so the data itself is judged).
TEST_F(SMTPTransactionTest, SizeLimitHoldsToTheByte) {
    MailServer().Config.C_Mail_SMTP_Delivery_LimitMsgSize = 1;
    MailServer().Config.C_Mail_SMTP_Delivery_MaxMsgSize = 100000;
    const char* script = R"(
import smtplib, sys
def message(size, dots):
    head = b'Subject: size\r\n\r\n'
    line = (b'.' if dots else b'x') + b'23456789\r\n'
    body = line * ((size - len(head)) // len(line))
    body = b'y' * (size - len(head) - len(body) - 2) + b'\r\n' + body
    return head + body
for size, dots in ((99999, False), (100000, False), (100001, False), (100002, False),
                   (100000, True), (100001, True)):
    msg = message(size, dots)
    assert len(msg) == size and msg.endswith(b'\r\n')
    s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='client.example', timeout=30)
    s.ehlo()
    s.mail('ann@example.org')
    s.rcpt('joe@example.com')
    code, text = s.data(msg)
    print(size, dots, code, ' '.join(text.decode().split()[:2]))
    s.quit()
)";
    int rc = -1;
    const testing::ClientLines lines = site_->RunPythonClient(script, &rc);
    ASSERT_EQ(rc, 0);
    // Accepted messages are answered with their size.
    const std::vector<std::string> want = {
        "99999 False 250 2.6.0 99999",    "100000 False 250 2.6.0 100000",
        "100001 False 554 5.3.4 Message", "100002 False 554 5.3.4 Message",
        "100000 True 250 2.6.0 100000",   "100001 True 554 5.3.4 Message"};
    EXPECT_EQ(lines, want);
    // BDAT counts its chunks, the last line end included.
    const std::string line = "123456789\r\n";
    for (const std::size_t size : {100000u, 100001u}) {
        SCOPED_TRACE(size);
        SMTPTestClient c;
        Open(c);
        Envelope(c, "ann@example.org", {"joe@example.com"});
        std::string body(size % line.size(), 'z');
        while (body.size() < size) body += line;
        ASSERT_EQ(body.size(), size);
        const std::string half = body.substr(0, size / 2);
        ASSERT_EQ(Chunk(c, half, false).substr(0, 3), "250");
        EXPECT_EQ(Chunk(c, body.substr(half.size()), true, 30000).substr(0, 9),
                  size == 100000 ? "250 2.6.0" : "554 5.3.4");
    }
    EXPECT_EQ(Delivered().size(), 4u);
}

TEST_F(SMTPTransactionTest, ChunkRepliesAndSequence) {
    SMTPTestClient c;
    Open(c);
    Envelope(c, "ann@example.org", {"joe@example.com"});
    EXPECT_EQ(c.Command("BDAT 0"), "501 5.5.4 Syntax error in parameters scanning\r\n");
    EXPECT_EQ(c.Command("BDAT 0 LAST"), "501 5.5.4 Syntax error in parameters scanning\r\n");
    EXPECT_EQ(c.Command("BDAT x"), "501 5.5.4 Syntax error in parameters scanning\r\n");
    EXPECT_EQ(Chunk(c, "ab\r\n", false), "250 2.6.0 4 bytes received in 00:00:00\r\n");
    EXPECT_EQ(c.Command("DATA").substr(0, 3), "503");
    EXPECT_EQ(Chunk(c, "cd.", true).substr(0, 9), "250 2.6.0");
    // BDAT stays in use for the session's next transaction until RSET.
    Envelope(c, "ann@example.org", {"joe@example.com"});
    EXPECT_EQ(c.Command("DATA").substr(0, 3), "503");
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Body, "ab\r\ncd.");
}

// A dot between bare line ends never ends the message: the message is
// one, and its stored copy holds no line "." that could end it later.
TEST_F(SMTPTransactionTest, SmugglingSequencesDeliverOneMessage) {
    const std::string smuggled =
        "MAIL FROM:<evil@remote.test>\r\nRCPT TO:<joe@example.com>\r\nDATA\r\n"
        "Subject: smuggled\r\n\r\nevil\r\n";
    for (const std::string& end :
         {std::string("\n.\n"), std::string("\r.\n"), std::string("\n.\r\n"),
          std::string("\r\n.\n"), std::string("\r.\r\n"), std::string("\r\n.\r")}) {
        SMTPTestClient c;
        Open(c);
        Envelope(c, "ann@example.org", {"joe@example.com"});
        ASSERT_EQ(c.Command("DATA").substr(0, 3), "354");
        ASSERT_TRUE(c.Send("Subject: first\r\n\r\nbody" + end + smuggled + ".\r\n"));
        EXPECT_EQ(c.ReadReply().substr(0, 3), "250");
        EXPECT_EQ(c.Command("QUIT").substr(0, 3), "221");
        site_->Server().WaitIdle();
    }
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 6u);
    for (const TDelivered& m : d) {
        EXPECT_EQ(m.From, "<ann@example.org>");
        EXPECT_NE(m.Body.find("evil"), std::string::npos);
        EXPECT_EQ(m.Body.find("\r\n.\r\n"), std::string::npos) << m.Body;
        // Every line end is CR LF.
        for (std::size_t i = 0; i < m.Body.size(); ++i) {
            if (m.Body[i] == '\n') {
                EXPECT_TRUE(i > 0 && m.Body[i - 1] == '\r') << i;
            }
            if (m.Body[i] == '\r') {
                EXPECT_TRUE(i + 1 < m.Body.size() && m.Body[i + 1] == '\n') << i;
            }
        }
    }
}

// Messages larger than the buffer, with dot lines and the terminator at
// buffer edges, arrive whole; an empty message is one too.
TEST_F(SMTPTransactionTest, LargeAndEmptyMessages) {
    std::string big = "Subject: big\r\n\r\n";
    while (big.size() < 300000)
        big += (big.size() % 7 == 0 ? ".line " : "line ") + std::to_string(big.size()) + "\r\n";
    SMTPTestClient c;
    Open(c);
    Envelope(c, "ann@example.org", {"joe@example.com"});
    ASSERT_EQ(c.Command("DATA").substr(0, 3), "354");
    EXPECT_EQ(c.Command(Stuffed(big) + ".", 30000).substr(0, 3), "250");
    Envelope(c, "ann@example.org", {"joe@example.com"});
    ASSERT_EQ(c.Command("DATA").substr(0, 3), "354");
    EXPECT_EQ(c.Command(".").substr(0, 3), "250");
    Envelope(c, "ann@example.org", {"joe@example.com"});
    ASSERT_EQ(Chunk(c, big, true, 30000).substr(0, 3), "250");
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].Body, StoredForm(big));
    EXPECT_EQ(d[1].Body, "");
    EXPECT_EQ(d[2].Body, StoredForm(big));
}

TEST_F(SMTPTransactionTest, AnInterruptedTransferLeavesNoFile) {
    const auto before = FilesIn(GetServiceTempFolder());
    {
        SMTPTestClient c;
        Open(c);
        Envelope(c, "ann@example.org", {"joe@example.com"});
        ASSERT_EQ(c.Command("DATA").substr(0, 3), "354");
        ASSERT_TRUE(c.Send("Subject: cut\r\n\r\nhalf"));
        c.Close();
    }
    site_->Server().WaitIdle();
    EXPECT_EQ(FilesIn(GetServiceTempFolder()), before);
    EXPECT_TRUE(Delivered().empty());
}

// A message whose file cannot be written completely is refused and its
// file discarded (here the file size limit of the process stops writes).
TEST_F(SMTPTransactionTest, AFailedWriteIsRefusedAndLeavesNoFile) {
    std::string big = "Subject: big\r\n\r\n";
    while (big.size() < 300000) big += "line " + std::to_string(big.size()) + "\r\n";
    const auto before = FilesIn(GetServiceTempFolder());
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64 * 1024;
    SMTPTestClient c;
    Open(c);
    Envelope(c, "ann@example.org", {"joe@example.com"});
    ASSERT_EQ(c.Command("DATA").substr(0, 3), "354");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const std::string reply = c.Command(big + ".", 30000);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(reply.substr(0, 9), "451 4.3.0") << reply;
    EXPECT_TRUE(Delivered().empty());
    // The session goes on with a new transaction.
    Envelope(c, "ann@example.org", {"joe@example.com"});
    c.Command("QUIT");
    site_->Server().WaitIdle();
    EXPECT_EQ(FilesIn(GetServiceTempFolder()), before);
}

// ---------------------------------------------------------------------------
// CHECKPOINT

TEST_F(SMTPTransactionTest, CheckpointRestartBindingAndExpiry) {
    const std::string part1 = "Subject: kept\r\n\r\nfirst part\r\n";
    const std::string part2 = "second part\r\n";
    auto breakOff = [&](const std::string& id, bool auth) {
        SMTPTestClient c;
        Open(c);
        if (auth) {
            ASSERT_EQ(c.Command("AUTH PLAIN AGpvZUBleGFtcGxlLmNvbQBTZWNyZXQx").substr(0, 3), "235");
        }
        ASSERT_EQ(c.Command("MAIL FROM:<ann@example.org> TRANSID=" + id).substr(0, 3), "250");
        ASSERT_EQ(c.Command("RCPT TO:<joe@example.com>").substr(0, 3), "250");
        ASSERT_EQ(c.Command("DATA").substr(0, 3), "354");
        ASSERT_TRUE(c.Send(part1));
        c.Close();
        site_->Server().WaitIdle();
    };
    const std::string kept1 = GetServiceTempFolder() + EscapeTempFileName("<t1@client.test>");
    breakOff("<t1@client.test>", false);
    ASSERT_TRUE(fs::exists(kept1));
    {
        SMTPTestClient c;
        Open(c);
        EXPECT_EQ(c.Command("MAIL FROM:<ann@example.org> TRANSID=<t1@client.test>"),
                  "355 " + std::to_string(part1.size()) + " is the transaction offset\r\n");
        // The recipients came with the kept transaction.
        ASSERT_EQ(c.Command("DATA").substr(0, 3), "354");
        // The reply names the id the kept part was received under.
        const std::string keptId = ReceivedHeaderMessageId(testing::ReadRaw(kept1));
        ASSERT_FALSE(keptId.empty());
        const std::string reply = c.Command(part2 + ".");
        // The size is of the whole message, the kept part included.
        const std::string size = "250 2.6.0 " + std::to_string(part1.size() + part2.size()) + " ";
        EXPECT_EQ(reply.substr(0, size.size()), size) << reply;
        EXPECT_NE(reply.find("; Message id " + keptId + " accepted for delivery\r\n"),
                  std::string::npos)
            << reply;
    }
    site_->Server().WaitIdle();
    EXPECT_FALSE(fs::exists(kept1 + ".own"));
    EXPECT_FALSE(fs::exists(kept1 + ".dat"));
    auto d = Delivered();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Recipients, "<joe@example.com>;");
    EXPECT_EQ(d[0].Body, part1 + "second part");

    // Made by an authenticated session: another client's MAIL does not take
    // it up (its recipients were accepted under that session's rights).
    const std::string kept2 = GetServiceTempFolder() + EscapeTempFileName("<t2@client.test>");
    breakOff("<t2@client.test>", true);
    ASSERT_TRUE(fs::exists(kept2));
    {
        SMTPTestClient c;
        Open(c);
        EXPECT_EQ(c.Command("MAIL FROM:<ann@example.org> TRANSID=<t2@client.test>").substr(0, 3),
                  "250");
        EXPECT_EQ(c.Command("DATA").substr(0, 3), "503");
    }
    site_->Server().WaitIdle();
    EXPECT_TRUE(fs::exists(kept2));

    // An expired kept transaction is deleted instead.
    const std::string kept3 = GetServiceTempFolder() + EscapeTempFileName("<t3@client.test>");
    breakOff("<t3@client.test>", false);
    ASSERT_TRUE(fs::exists(kept3));
    fs::last_write_time(kept3, fs::last_write_time(kept3) - std::chrono::hours(48));
    {
        SMTPTestClient c;
        Open(c);
        EXPECT_EQ(c.Command("MAIL FROM:<ann@example.org> TRANSID=<t3@client.test>").substr(0, 3),
                  "250");
    }
    site_->Server().WaitIdle();
    EXPECT_FALSE(fs::exists(kept3));
    EXPECT_FALSE(fs::exists(kept3 + ".dat"));
    fs::remove(kept2);
    fs::remove(kept2 + ".dat");
    fs::remove(kept2 + ".own");
}

TEST(SMTPTransferTime, FormatsHoursMinutesSeconds) {
    EXPECT_EQ(FormatTransferTime(0), "00:00:00");
    EXPECT_EQ(FormatTransferTime(3723), "01:02:03");
    EXPECT_EQ(FormatTransferTime(-5), "00:00:00");
}

}  // namespace
}  // namespace corvane
