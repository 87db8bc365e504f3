// The SMTP session frame against real clients on loopback: the greeting and
// the replies byte for byte, the EHLO capability text (judged by python3
// smtplib too), the line reader (pipelining, bare LF, over-long lines, the
// single-byte quirk), the unknown-command limit, the state rules,
// STARTTLS (openssl s_client, swaks, and the one-packet plaintext
// injection), implicit TLS, the session time-out, the log, and 500
// sessions at once.
#include "smtp/SMTPServerThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "core/ServerPaths.h"
#include "core/SessionRegistry.h"
#include "smtp/testing/SMTPTestSite.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::SMTPLogTap;
using testing::SMTPTestClient;
using testing::SMTPTestSite;
using testing::StandInMessageCommands;

// The tests share one running server and its process-wide settings, so each one starts from fresh
// settings and ends only when no session is left. A test that changes something SetUp does not put
// back, such as the TLS context or policy.dat, has to restore it itself.
class SMTPSessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { site_ = new SMTPTestSite; }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    // The paths are read, changed and written back, so only the title differs; the greeting
    // patterns below expect exactly this title.
    void SetUp() override {
        SMTPTestSite::Settings();
        TServerPaths paths = GetServerPaths();
        paths.ServerTitle = "Corvane Test";
        SetServerPaths(paths);
        SetSMTPGreetingText("");
    }
    void TearDown() override {
        // The wait comes before the reset: a session still running could otherwise call a command
        // handler while the handlers are being taken out.
        EXPECT_TRUE(site_->Server().WaitIdle());
        SMTPSessionCommands().Reset();
    }

    // A client that has read the greeting.
    static std::unique_ptr<SMTPTestClient> Greeted(std::uint16_t port = 0) {
        // Port 0 stands for the site's plain port. The checks are EXPECTs because an ASSERT cannot
        // be used in a function that returns a value, so a failed connect is reported but the
        // caller still gets a client and goes on.
        auto c = std::make_unique<SMTPTestClient>();
        EXPECT_TRUE(c->Connect(port ? port : site_->Port()));
        EXPECT_EQ(c->ReadReply().substr(0, 4), "220 ");
        return c;
    }

    // The caller's arguments come last, so an option repeated there overrides the one given here;
    // the implicit TLS case relies on this to replace --port.
    static std::string Swaks(const std::string& args) {
        return testing::RunTool("swaks --server 127.0.0.1 --port " + std::to_string(site_->Port()) +
                                    " --helo client.example " + args,
                                60)
            .output;
    }

    static SMTPTestSite* site_;
};
SMTPTestSite* SMTPSessionTest::site_ = nullptr;

// Follows the host name directly, hence the leading space. It fits only clients that introduce
// themselves as client.example, the name the commands and Swaks() use.
const char* kHello = " Hello client.example [127.0.0.1], pleased to meet you.";

// ---------------------------------------------------------------------------
// Texts

TEST_F(SMTPSessionTest, GreetingTexts) {
    // Only the shape of the date is matched, since the clock moves on between the greeting and the
    // check.
    const std::string date =
        "[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}";
    struct Case {
        const char* name;
        bool denyESMTP;
        const char* policyText;  // nullptr: no policy.txt
        std::string pattern;
    };
    // In the policy.txt case the blanks around "First line" have to go, and the ESMTP line changes
    // from "220 " to "220-" because more lines follow; only the last line keeps the space that
    // ends an SMTP reply.
    const Case cases[] = {
        {"ESMTP", false, nullptr, "220 mail\\.example\\.test ESMTP Corvane Test; " + date + "\r\n"},
        {"SMTP when ESMTP is denied", true, nullptr,
         "220 mail\\.example\\.test SMTP Corvane Test; " + date + "\r\n"},
        {"policy.txt lines follow", false, "  First line \r\nSecond line\r\n",
         "220-mail\\.example\\.test ESMTP Corvane Test; " + date +
             "\r\n220-First line\r\n220 Second line\r\n"},
    };
    for (const Case& c : cases) {
        MailServer().Config.C_Mail_Security_Protocols_DenyESMTP = c.denyESMTP;
        // The file of an earlier case is removed first, so a case with a null policyText really
        // runs without one.
        const std::string file = site_->Installation().Config("policy.txt");
        ::unlink(file.c_str());
        if (c.policyText) testing::WriteRaw(file, c.policyText);
        // The server answers from the loaded text, so the file has to be loaded again after each
        // change and before the client connects.
        LoadGreetingText();
        SMTPTestClient client;
        ASSERT_TRUE(client.Connect(site_->Port()));
        const std::string greeting = client.ReadReply();
        EXPECT_TRUE(testing::MatchesPattern(greeting, c.pattern)) << c.name << ": " << greeting;
        EXPECT_EQ(client.Command("QUIT"), "221 2.0.0 mail.example.test closing connection\r\n");
        EXPECT_TRUE(client.ClosedByServer());
        // The next case changes the settings, which are shared with the session threads, so this
        // session has to be over first.
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
    // The last case loaded two extra greeting lines for the whole process; they are replaced here
    // so that they do not outlive the test.
    SetSMTPGreetingText("");
}

// Replies of the frame's own commands and of its state rules, byte for byte.
TEST_F(SMTPSessionTest, ReplyTexts) {
    // The setup member is a plain function pointer, so the lambdas assigned to it cannot capture
    // anything and reach the settings through MailServer().
    struct Case {
        const char* name;
        void (*setup)();
        std::vector<std::string> before;  // sent first, replies not checked
        std::string command;
        std::string reply;
    };
    const auto none = [] {};
    const std::string seq = "503 5.5.1 Incorrect command sequence\r\n";
    const std::string unsupported = "502 5.5.1 Sorry, we do not support this operation\r\n";
    const Case cases[] = {
        {"NOOP", none, {}, "NOOP", "250 2.0.0 OK\r\n"},
        {"lower case is accepted", none, {}, "noop", "250 2.0.0 OK\r\n"},
        {"RSET", none, {}, "RSET", "250 2.0.0 Reset state\r\n"},
        {"HELO",
         none,
         {},
         "HELO client.example",
         std::string("250 mail.example.test") + kHello + "\r\n"},
        {"HELO without a name",
         none,
         {},
         "HELO",
         "501 5.5.1 HELO/EHLO requires domain address\r\n"},
        {"EHLO without a name",
         none,
         {},
         "EHLO  ",
         "501 5.5.1 HELO/EHLO requires domain address\r\n"},
        {"a blank HELO name may be ignored",
         [] { MailServer().C_Mail_Security_Protection_IgnoreBlankHeloHost = 1; },
         {},
         "HELO",
         "250 mail.example.test Hello  [127.0.0.1], pleased to meet you.\r\n"},
        {"EHLO when ESMTP is denied",
         [] { MailServer().Config.C_Mail_Security_Protocols_DenyESMTP = 1; },
         {},
         "EHLO client.example",
         unsupported},
        {"a word that only begins with a command",
         none,
         {},
         "MAILX FROM:<a@example.org>",
         "500 5.5.1 Command unrecognized: \"MAILX FROM:<a@example.org>\"\r\n"},
        {"an empty line", none, {}, "", "500 5.5.1 Command unrecognized: \"\"\r\n"},
        {"control characters are not echoed",
         none,
         {},
         "FOO\rBAR\x01",
         "500 5.5.1 Command unrecognized: \"FOO?BAR\"\r\n"},
        {"RCPT before MAIL", none, {}, "RCPT TO:<a@example.org>", seq},
        {"DATA before RCPT", none, {}, "DATA", seq},
        {"BDAT before RCPT", none, {}, "BDAT 10 LAST", seq},
        {"MAIL waits for its handler",
         none,
         {},
         "MAIL FROM:<a@example.org>",
         "451 4.3.2 System not accepting network messages\r\n"},
        {"MAIL needs HELO when the setting asks",
         [] { MailServer().Config.C_Mail_Security_Protection_HELOEHLO = 1; },
         {},
         "MAIL FROM:<a@example.org>",
         "503 5.5.1 HELO/EHLO command required\r\n"},
        {"ETRN needs HELO when the setting asks",
         [] { MailServer().Config.C_Mail_Security_Protection_HELOEHLO = 1; },
         {},
         "ETRN example.org",
         "503 5.5.1 HELO/EHLO command required\r\n"},
        {"ATRN needs AUTH",
         none,
         {"HELO client.example"},
         "ATRN example.org",
         "530 5.7.1 Authentication required [AUTH]\r\n"},
        {"AUTH when it is not allowed",
         [] { MailServer().Config.C_Mail_Security_Protocols_AllowSMTPAuth = 0; },
         {},
         "AUTH CRAM-MD5",
         unsupported},
        {"VRFY waits for its handler", none, {}, "VRFY joe", unsupported},
        {"HELP waits for its handler", none, {}, "HELP", unsupported},
        {"a long line is echoed cut, with its closing quote",
         none,
         {},
         std::string(300, 'x'),
         "500 5.5.1 Command unrecognized: \"" + std::string(kSMTPReplyLength - 34, 'x') + "\"\r\n"},
    };
    for (const Case& c : cases) {
        // The setups change process-wide settings, so each case starts from the defaults again;
        // the order is defaults, then setup, then connect.
        SMTPTestSite::Settings();
        c.setup();
        auto client = Greeted();
        // The replies are read though not checked, otherwise the next comparison would see the
        // answer to an earlier command.
        for (const std::string& b : c.before) client->Command(b);
        EXPECT_EQ(client->Command(c.command), c.reply) << c.name;
        client->Command("QUIT");
        client->Close();
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
}

TEST_F(SMTPSessionTest, StartTLSIsASequenceErrorWithoutAContext) {
    // The context belongs to the whole suite and is kept here to be put back at the end.
    SSL_CTX* context = SMTPServerSSLContext();
    SetSMTPServerSSLContext(nullptr);
    auto client = Greeted();
    // The capability list and the command have to agree: what STARTTLS refuses must not be offered
    // in EHLO.
    EXPECT_EQ(client->Command("EHLO client.example").find("STARTTLS"), std::string::npos);
    EXPECT_EQ(client->Command("STARTTLS"), "503 5.5.1 Incorrect command sequence\r\n");
    client->Command("QUIT");
    // The checks above are EXPECTs, so this line is reached even when one fails; an early return
    // would leave the later TLS tests without a context.
    SetSMTPServerSSLContext(context);
}

// ---------------------------------------------------------------------------
// EHLO

TEST_F(SMTPSessionTest, EHLOCapabilityTexts) {
    const std::string head = std::string("250-mail.example.test") + kHello + "\r\n";
    // The text stops before the CR LF of its last line, so each case appends its own optional
    // lines and the closing "250 HELP", the one line with a space after the code.
    const std::string base =
        "250-ENHANCEDSTATUSCODES\r\n250-SIZE%s\r\n250-EXPN\r\n250-ETRN\r\n250-ATRN\r\n"
        "250-DSN\r\n250-CHECKPOINT\r\n250-8BITMIME";
    // The size brings its own leading space: " 10485760" gives "250-SIZE 10485760", and an empty
    // text leaves the bare keyword "250-SIZE".
    const auto withSize = [&](const std::string& size) {
        std::string t = base;
        t.replace(t.find("%s"), 2, size);
        return t;
    };
    struct Case {
        const char* name;
        void (*setup)();
        std::string reply;
    };
    // Whole replies are compared, so the order of the capability lines is tested as well. The
    // first case runs in the clear, which is why its AUTH line leaves out PLAIN and LOGIN.
    const Case cases[] = {
        {"everything on: PLAIN and LOGIN wait for TLS", [] {},
         head + withSize("") +
             "\r\n250-PIPELINING\r\n250-AUTH CRAM-MD5 DIGEST-MD5 NTLM\r\n250-STARTTLS\r\n250 "
             "HELP\r\n"},
        {"nothing optional",
         [] {
             // Each of the three settings removes one line of the first case: PIPELINING, AUTH and
             // STARTTLS.
             TMailServer& s = MailServer();
             s.C_Mail_SMTP_Other_SMTPPipelining = 0;
             s.Config.C_Mail_Security_Protocols_AllowSMTPAuth = 0;
             s.Config.C_Mail_SMTP_Delivery_UseTLSSSL = 0;
         },
         head + withSize("") + "\r\n250 HELP\r\n"},
        {"a size limit",
         [] {
             TMailServer& s = MailServer();
             s.C_Mail_SMTP_Other_SMTPPipelining = 0;
             s.Config.C_Mail_Security_Protocols_AllowSMTPAuth = 0;
             s.Config.C_Mail_SMTP_Delivery_UseTLSSSL = 0;
             // The limit needs both settings: the switch turns it on and the maximum supplies the
             // number shown after SIZE.
             s.Config.C_Mail_SMTP_Delivery_LimitMsgSize = 1;
             s.Config.C_Mail_SMTP_Delivery_MaxMsgSize = 10485760;
         },
         head + withSize(" 10485760") + "\r\n250 HELP\r\n"},
        {"a size limit of 0 is none",
         [] {
             TMailServer& s = MailServer();
             s.C_Mail_SMTP_Other_SMTPPipelining = 0;
             s.Config.C_Mail_Security_Protocols_AllowSMTPAuth = 0;
             s.Config.C_Mail_SMTP_Delivery_UseTLSSSL = 0;
             // The switch is on but the maximum stays as Settings() left it, 0 by the name of the
             // case, so SIZE is announced without a number.
             s.Config.C_Mail_SMTP_Delivery_LimitMsgSize = 1;
         },
         head + withSize("") + "\r\n250 HELP\r\n"},
    };
    for (const Case& c : cases) {
        SMTPTestSite::Settings();
        c.setup();
        auto client = Greeted();
        EXPECT_EQ(client->Command("EHLO client.example"), c.reply) << c.name;
        client->Command("QUIT");
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
}

TEST_F(SMTPSessionTest, PolicyFileAddsChunkingAndPlainTextAuth) {
    const std::string policy = site_->Installation().Config("policy.dat");
    testing::WriteRaw(policy,
                      "AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\nCHUNKING\r\n"
                      "AllowPlainTextAuth=1\r\n");
    // Writing policy.dat changes nothing by itself; sessions see the new policy only once it is
    // loaded.
    LoadSMTPPolicy();
    auto client = Greeted();
    const std::string reply = client->Command("EHLO client.example");
    // Looks at the line right after the greeting line: "250-CHUNKING" is 12 characters, its CR LF
    // 2 more, and "25" begins the next line, 16 in all. This pins both the place of CHUNKING and
    // that it carries no argument.
    EXPECT_EQ(reply.substr(reply.find("\r\n") + 2, 16), "250-CHUNKING\r\n25");
    EXPECT_NE(reply.find("\r\n250-AUTH CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\n"),
              std::string::npos);
    client->Command("QUIT");
    // The policy is shared by the whole suite, and other tests compare the EHLO text exactly, so
    // CHUNKING and plain-text AUTH are switched off again and the file is loaded once more.
    testing::WriteRaw(policy, "AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\n!CHUNKING\r\n");
    LoadSMTPPolicy();
}

// python3's smtplib reads our capability list.
TEST_F(SMTPSessionTest, SmtplibParsesTheCapabilities) {
    // Splitting and joining each entry evens out the blanks, since smtplib keeps a leading space
    // in the auth value and an empty value would leave a trailing one. Sorting makes the output
    // independent of the order in the reply.
    const char* script = R"(
import smtplib, sys
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='client.example', timeout=20)
code, _ = s.ehlo()
print(code)
for k in sorted(s.esmtp_features):
    print(' '.join((k + ' ' + s.esmtp_features[k]).split()))
s.quit()
)";
    MailServer().Config.C_Mail_SMTP_Delivery_LimitMsgSize = 1;
    MailServer().Config.C_Mail_SMTP_Delivery_MaxMsgSize = 2048000;
    // Starts as a failure value, so the check below cannot pass unless the script's exit code was
    // really stored.
    int rc = -1;
    const testing::ClientLines lines = site_->RunPythonClient(script, &rc);
    ASSERT_EQ(rc, 0);
    // The reply code is printed first, then the keywords as smtplib stores them, in lower case and
    // sorted by character code, which puts "8bitmime" before the letters.
    const std::vector<std::string> want = {"250",
                                           "8bitmime",
                                           "atrn",
                                           "auth CRAM-MD5 DIGEST-MD5 NTLM",
                                           "checkpoint",
                                           "dsn",
                                           "enhancedstatuscodes",
                                           "etrn",
                                           "expn",
                                           "help",
                                           "pipelining",
                                           "size 2048000",
                                           "starttls"};
    EXPECT_EQ(lines, want);
}

// A greeting line echoes the client's name: HELO and EHLO cut it alike,
// so no reply line exceeds SMTP's 512 octets. python3's smtplib, which
// gives up on a reply line of more than 8,192 bytes, still reads the
// capabilities after a 9,000-byte EHLO name.
TEST_F(SMTPSessionTest, GreetingLinesOfLongNamesAreCut) {
    // Both names are far longer than a reply may be but stay under the 65,535-byte line limit, so
    // the commands are carried out and only their answers are cut.
    for (const std::size_t length : {600u, 9000u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'h');
        auto client = Greeted();
        const std::string helo = client->Command("HELO " + name);
        const std::string ehlo = client->Command("EHLO " + name);
        client->Command("QUIT");
        client->Close();
        ASSERT_TRUE(site_->Server().WaitIdle());
        // Takes the first line with its CR LF, because the 512 octets SMTP allows include the line
        // end.
        const std::string first = ehlo.substr(0, ehlo.find("\r\n") + 2);
        EXPECT_LE(first.size(), 512u);
        // HELO answers with a single line and EHLO with the first of several, so the two may
        // differ only in the fourth character, a space against a hyphen. Equal sizes and equal
        // text from there on show that both are cut at the same point.
        EXPECT_EQ(first.size(), helo.size()) << first;
        EXPECT_EQ(first.substr(0, 4), "250-");
        EXPECT_EQ(first.substr(4), helo.substr(4));
        // Only the greeting line may be shortened: the rest of the list, down to its closing line,
        // still has to arrive.
        EXPECT_NE(ehlo.find("\r\n250 HELP\r\n"), std::string::npos) << ehlo.substr(0, 600);
    }
    // smtplib strips the line ends, so the bound is 510, which is 512 less CR LF. Finding 'size'
    // and 'help' shows that the parser got through the list from beginning to end.
    const char* script = R"(
import smtplib, sys
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='client.example', timeout=20)
code, text = s.ehlo('h' * 9000)
print(code, len(text.split(b'\n')[0]) <= 510, 'size' in s.esmtp_features, 'help' in s.esmtp_features)
s.quit()
)";
    int rc = -1;
    const testing::ClientLines lines = site_->RunPythonClient(script, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(lines, std::vector<std::string>{"250 True True True"});
}

// ---------------------------------------------------------------------------
// The line reader and the unknown-command limit

TEST_F(SMTPSessionTest, PipelinedCommandsInOnePacketAndBareLineFeeds) {
    auto client = Greeted();
    // One send carries four commands, one of them ended by a bare LF and one in lower case. The
    // replies have to come one per command and in the same order, which fails if the reader drops
    // what follows the first line.
    ASSERT_TRUE(client->Send("NOOP\r\nRSET\nHELO client.example\r\nnoop\r\n"));
    EXPECT_EQ(client->ReadReply(), "250 2.0.0 OK\r\n");
    EXPECT_EQ(client->ReadReply(), "250 2.0.0 Reset state\r\n");
    EXPECT_EQ(client->ReadReply(), std::string("250 mail.example.test") + kHello + "\r\n");
    EXPECT_EQ(client->ReadReply(), "250 2.0.0 OK\r\n");
    client->Command("QUIT");
}

// A line beyond 65,535 bytes is dropped whole and answered once; the
// session goes on with the next line, however many such lines come.
TEST_F(SMTPSessionTest, OverlongLinesAreDiscardedAndAnsweredOnce) {
    // Every dropped line is answered as an unknown command, so the limit is set far above the five
    // this test provokes.
    MailServer().Config.C_System_Adv_Protocols_MaxBadCommands = 100;
    auto client = Greeted();
    // 70,000 letters and " tail" make 70,005 bytes, beyond the 65,535 limit. The tail stands at
    // the far end to show that the rest of a dropped line is not taken for a command of its own.
    const std::string longLine = std::string(70000, 'A') + " tail\r\n";
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(client->Send(longLine + "NOOP\r\n"));
        // The quotes are empty because nothing of a dropped line is kept to be echoed.
        EXPECT_EQ(client->ReadReply(), "500 5.5.1 Command unrecognized: \"\"\r\n") << i;
        // This NOOP was sent together with the long line, so skipping has to stop exactly at the
        // line end and leave the bytes behind it.
        EXPECT_EQ(client->ReadReply(), "250 2.0.0 OK\r\n") << i;
    }
    // A line just within the limit is a command line like any other.
    ASSERT_TRUE(client->Send("NOOP" + std::string(65000, ' ') + "x\r\n"));
    // That line has 4 + 65,000 + 1 = 65,005 bytes, under the limit, so it is read whole and its
    // first word, NOOP, is carried out despite the text after it.
    EXPECT_EQ(client->ReadReply().substr(0, 4), "250 ");
    client->Command("QUIT");
}

TEST_F(SMTPSessionTest, UnknownCommandLimit) {
    struct Case {
        std::int32_t setting;
        int refusals;  // 500 replies before the 421
    };
    // The unknown command that reaches the limit gets the 421 instead of a 500, so a limit of 3
    // leaves 2 refusals and a limit of 1 leaves none. A setting of 0 does not mean unlimited: it
    // behaves like 8.
    for (const Case& c : {Case{8, 7}, Case{0, 7}, Case{1, 0}, Case{3, 2}}) {
        MailServer().Config.C_System_Adv_Protocols_MaxBadCommands = c.setting;
        auto client = Greeted();
        // Each command carries its own number, so a reply that belongs to an earlier line would be
        // noticed.
        for (int i = 0; i < c.refusals; ++i)
            EXPECT_EQ(client->Command("BOGUS " + std::to_string(i)),
                      "500 5.5.1 Command unrecognized: \"BOGUS " + std::to_string(i) + "\"\r\n");
        EXPECT_EQ(client->Command("BOGUS"), "421 4.0.0  Too many bad commands from [127.0.0.1]\r\n")
            << c.setting;
        EXPECT_TRUE(client->ClosedByServer());
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
}

// With DenyTelnet a read of one byte that ends no line is taken as a
// command word of its own (a person typing gets no session).
TEST_F(SMTPSessionTest, DenyTelnetTakesSingleBytesAsCommands) {
    MailServer().Config.C_Mail_Security_Protocols_DenyTelnet = 1;
    auto client = Greeted();
    // No line end is sent, so an answer can come only if the single byte is taken as a command by
    // itself.
    ASSERT_TRUE(client->Send("N"));
    // The byte is returned as the command word and not stored as the command line, so the quotes
    // of the echo are empty.
    EXPECT_EQ(client->ReadReply(), "500 5.5.1 Command unrecognized: \"\"\r\n");
    // The byte is gone: the next line stands alone.
    EXPECT_EQ(client->Command("NOOP"), "250 2.0.0 OK\r\n");
    client->Command("QUIT");

    MailServer().Config.C_Mail_Security_Protocols_DenyTelnet = 0;
    auto patient = Greeted();
    ASSERT_TRUE(patient->Send("N"));
    // With the setting off, the reader keeps the byte and waits for the rest of the line, so
    // nothing may arrive during this short wait.
    EXPECT_EQ(patient->ReadReply(300), "");
    // The kept "N" and this "OOP" join into one line, NOOP, which shows that a partial line
    // survives between two reads.
    EXPECT_EQ(patient->Command("OOP"), "250 2.0.0 OK\r\n");
    patient->Command("QUIT");
}

TEST_F(SMTPSessionTest, HELODoesNotChangeTheTransaction) {
    StandInMessageCommands commands;
    auto client = Greeted();
    EXPECT_EQ(client->Command("MAIL FROM:<a@example.org>"), "250 2.1.0 Sender ok\r\n");
    EXPECT_EQ(client->Command("HELO other.example").substr(0, 4), "250 ");
    // Accepted only because the sender given before HELO is still known, so HELO did not reset the
    // transaction.
    EXPECT_EQ(client->Command("RCPT TO:<joe@example.com>"), "250 2.1.5 Recipient ok\r\n");
    EXPECT_EQ(client->Command("MAIL FROM:<b@example.org>"),
              "503 5.5.1 Incorrect command sequence\r\n");
    // AUTH is refused for the open transaction, although the client has given its HELO.
    EXPECT_EQ(client->Command("AUTH CRAM-MD5"), "503 5.5.1 Incorrect command sequence\r\n");
    EXPECT_EQ(client->Command("RSET"), "250 2.0.0 Reset state\r\n");
    // The same command was accepted above; after RSET the sender is gone, so it is out of sequence
    // again.
    EXPECT_EQ(client->Command("RCPT TO:<joe@example.com>"),
              "503 5.5.1 Incorrect command sequence\r\n");
    client->Command("QUIT");
}

// A client that says nothing is closed after the session time-out, and its
// session ends as timed out.
TEST_F(SMTPSessionTest, SilentClientTimesOut) {
    MailServer().C_System_Adv_Protocols_SessionTimeOut = 1;
    auto client = Greeted();
    // The wait is much longer than the one-second time-out, so a busy machine does not make the
    // test fail.
    EXPECT_TRUE(client->ClosedByServer(15000));
    // The end status is settled only when the session finishes, so the registry is read after the
    // server is idle.
    ASSERT_TRUE(site_->Server().WaitIdle());
    std::string block;
    CollectSessions(stSMTP, true, block);
    // An ASSERT, because the copy below would read past the end of a shorter block.
    ASSERT_GE(block.size(), sizeof(TSession));
    TSession newest;
    // The block is a string of raw bytes with no alignment promised for a TSession, so the first
    // record is copied out instead of being read through a cast pointer.
    std::memcpy(&newest, block.data(), sizeof newest);
    EXPECT_EQ(newest.Status, ssTimeout);
    EXPECT_EQ(newest.IP.view(), "127.0.0.1");
}

// A client that sends a line one byte at a time, each within the read
// time-out, still has only one time-out for the whole line.
TEST_F(SMTPSessionTest, SlowLineHasOneDeadline) {
    MailServer().C_System_Adv_Protocols_SessionTimeOut = 1;
    auto client = Greeted();
    bool closed = false;
    // Ten seconds of one byte every 100 ms: the one-second line deadline
    // ends the session long before.
    for (int i = 0; i < 100 && !closed; ++i) {
        // Waiting 100 ms for the close also sets the pace of the bytes. Each one arrives well
        // within the one-second read time-out, so only a deadline for the whole line can end the
        // session; a failed send counts as closed too.
        closed = !client->Send("N") || client->ClosedByServer(100);
    }
    EXPECT_TRUE(closed);
}

// ---------------------------------------------------------------------------
// The log

TEST_F(SMTPSessionTest, LogHidesAuthDataAndTheETRNPassword) {
    // The tap is set before the client connects, so that it catches the "Connected" line checked
    // at the end.
    SMTPLogTap tap;
    auto client = Greeted();
    client->Command("EHLO client.example");
    // PLAIN in the clear is refused, but the line is logged without its data.
    EXPECT_EQ(client->Command("AUTH PLAIN AGpvZUBleGFtcGxlLmNvbQBTZWNyZXQx"),
              "538 5.7.11 Encryption required for requested authentication mechanism\r\n");
    EXPECT_EQ(client->Command("AUTH CRAM-MD5").substr(0, 4), "334 ");
    // This line is an answer inside the AUTH exchange and not a command, so it must not show up in
    // the log at all.
    EXPECT_EQ(client->Command("am5lPAA7KS2toGYhR55wIGJhZGRpZ2VzdA=="),
              "501 5.7.0 Authentication failed\r\n");
    client->Command("ETRN @example.org hunter2");
    client->Command("QUIT");
    // "Disconnected" is written at the end of the session, so the log is read only after that.
    ASSERT_TRUE(site_->Server().WaitIdle());
    const std::string log = tap.Text();
    // The line break directly after the mechanism is part of the search, which proves that nothing
    // follows it in the log line.
    EXPECT_NE(log.find("<<< AUTH PLAIN\n"), std::string::npos) << log;
    EXPECT_NE(log.find("<<< AUTH CRAM-MD5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("<<< ETRN @example.org\n"), std::string::npos) << log;
    // The whole log is searched, not only the lines of received commands, so a copy in a reply or
    // a detail line fails the test as well.
    for (const char* secret : {"AGpvZUBleGFtcGxlLmNvbQBTZWNyZXQx", "am5lPAA7KS2toGYhR55w",
                               "baddigest", "hunter2", "Secret1"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_NE(log.find("Connected"), std::string::npos);
    EXPECT_NE(log.find("Disconnected"), std::string::npos);
}

// ---------------------------------------------------------------------------
// TLS

// s_client sends what it read only once the handshake is done, and with
// -ign_eof waits for the server to close after QUIT; EHLO ends its group,
// so QUIT follows once the answer to it came.
TEST_F(SMTPSessionTest, OpenSSLClientStartsTLSAndVerifiesTheServer) {
    testing::TempDir dir;
    // The whole command line is quoted into one argument for sh. Each pair names the output to
    // wait for and the text to type then; the first waits for nothing. With -verify_return_error a
    // certificate that does not verify ends the connection, and -verify_ip also requires it to be
    // issued for 127.0.0.1.
    const testing::ToolResult r = testing::RunTool(
        "sh -c " + testing::ShellQuote(testing::TypedCommand(
                       "openssl s_client -connect 127.0.0.1:" + std::to_string(site_->Port()) +
                           " -starttls smtp -crlf -ign_eof -CAfile " + site_->CAFile() +
                           " -verify_return_error -verify_ip 127.0.0.1",
                       {{"", "EHLO client.example\r\n"},
                        {"250-AUTH CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM", "QUIT\r\n"}},
                       dir.File("session.txt"))),
        60);
    EXPECT_NE(r.output.find("Verify return code: 0 (ok)"), std::string::npos) << r.output;
    // Inside TLS: a new EHLO answer that offers PLAIN and LOGIN and no STARTTLS.
    EXPECT_NE(r.output.find("250-AUTH CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("221 2.0.0 mail.example.test closing connection"), std::string::npos);
    // The part before the handshake may well mention STARTTLS, so the search starts at the verify
    // line. Were that line not found, the search would start at npos and find nothing, but the
    // first check of the output would already have failed.
    const std::size_t tlsPart = r.output.find("Verify return code");
    EXPECT_EQ(r.output.find("250-STARTTLS", tlsPart), std::string::npos);
}

// "STARTTLS\r\nNOOP\r\n" in one packet: the NOOP sent in the clear is never
// answered inside TLS.
TEST_F(SMTPSessionTest, PlaintextInjectedAfterStartTLSIsDropped) {
    // The script sends STARTTLS and NOOP with a single sendall, so both can reach the server in
    // one read. After the handshake it sends only QUIT and prints what comes first: a NOOP that
    // had been kept would put "250 2.0.0 OK" there in place of the 221. Its reply() reads on until
    // a line has a space after the code.
    const char* script = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
def reply():
    lines = []
    while True:
        l = f.readline().decode()
        lines.append(l)
        if len(l) < 4 or l[3] == ' ':
            return ''.join(lines)
reply()
s.sendall(b'EHLO client.example\r\n'); reply()
s.sendall(b'STARTTLS\r\nNOOP\r\n')
print(reply().strip())
ctx = ssl.create_default_context(cafile=sys.argv[2])
t = ctx.wrap_socket(s, server_hostname='localhost')
t.sendall(b'QUIT\r\n')
print(t.recv(4096).decode().strip())
)";
    SMTPLogTap tap;
    int rc = -1;
    const testing::ClientLines lines = site_->RunPythonClient(script, &rc);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(lines);
    // An ASSERT, because the two lines are accessed by index next.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "220 2.0.0 Ready to start TLS");
    EXPECT_EQ(lines[1], "221 2.0.0 mail.example.test closing connection");
    ASSERT_TRUE(site_->Server().WaitIdle());
    // The six bytes are the four letters of NOOP and its CR LF; the count shows that the STARTTLS
    // line itself is not included.
    EXPECT_NE(tap.Text().find("STARTTLS: 6 bytes sent before the TLS handshake were discarded"),
              std::string::npos);
}

// After STARTTLS the client starts over: a new EHLO, no second STARTTLS.
TEST_F(SMTPSessionTest, StartTLSForgetsHeloAndRefusesASecondOne) {
    // Raw docmd calls are used because smtplib's own methods would get in the way: starttls()
    // raises without sending anything when the extension is not offered, so the server's refusal
    // would not be seen.
    const char* script = R"(
import smtplib, sys, ssl
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='client.example', timeout=20)
s.ehlo()
print(s.starttls(context=ssl.create_default_context(cafile=sys.argv[2]))[0])
print(*s.docmd('MAIL', 'FROM:<a@example.org>'))
print(*s.docmd('AUTH', 'CRAM-MD5'))
s.ehlo()
print('starttls' in s.esmtp_features, s.esmtp_features['auth'].strip())
print(*s.docmd('STARTTLS'))
s.quit()
)";
    int rc = -1;
    const testing::ClientLines lines = site_->RunPythonClient(script, &rc);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(lines);
    // docmd returns the code and the text as bytes, which Python prints in the b'...' form. MAIL
    // and AUTH are both refused until the new EHLO, although one was given before the handshake.
    const std::vector<std::string> want = {
        "220",
        "503 b'5.5.1 HELO/EHLO command required'",
        "503 b'5.5.1 HELO/EHLO command required'",
        "False CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM",
        "503 b'5.5.1 Incorrect command sequence'",
    };
    EXPECT_EQ(lines, want);
}

TEST_F(SMTPSessionTest, SwaksPlainStartTLSImplicitTLSAndPipelining) {
    StandInMessageCommands commands;
    struct Case {
        const char* name;
        std::string args;
        // swaks marks a received line with "<-" in the clear and with "<~" under TLS, so a TLS
        // case that fell back to plain text would not match.
        std::string expect;  // a line of the transcript
    };
    const std::string tlsPort = std::to_string(site_->TLSPort());
    const Case cases[] = {
        {"plain", "--to joe@example.com --from a@example.org", "<-  250 2.6.0 Message accepted"},
        {"STARTTLS", "--tls --to joe@example.com --from a@example.org",
         "<~  250 2.6.0 Message accepted"},
        {"implicit TLS", "--tlsc --port " + tlsPort + " --to joe@example.com --from a@example.org",
         "<~  250 2.6.0 Message accepted"},
        {"pipelining", "--pipeline --to joe@example.com --from a@example.org",
         "<-  250 2.6.0 Message accepted"},
        {"pipelining over TLS", "--tls --pipeline --to joe@example.com --from a@example.org",
         "<~  250 2.6.0 Message accepted"},
    };
    for (const Case& c : cases) {
        const std::string out = Swaks(c.args);
        EXPECT_NE(out.find(c.expect), std::string::npos) << c.name << "\n" << out;
        // The answer to QUIT has to come too, so the session ended in order and was not cut off
        // after the message.
        EXPECT_NE(out.find("221 2.0.0 mail.example.test closing connection"), std::string::npos)
            << c.name;
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
    // One message per case: a delivery that was lost or handed over twice changes the count.
    EXPECT_EQ(commands.Messages().size(), std::size(cases));
}

TEST_F(SMTPSessionTest, ImplicitTLSGreetsOnlyAfterTheHandshake) {
    testing::TempDir dir;
    // The commands are typed only once the greeting has appeared, which under implicit TLS can be
    // only after the handshake.
    const testing::ToolResult r = testing::RunTool(
        "sh -c " +
            testing::ShellQuote(testing::TypedCommand(
                "openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(site_->TLSPort()) +
                    " -crlf -CAfile " + site_->CAFile() + " -verify_return_error",
                {{"220 mail.example.test ESMTP", "NOOP\r\nQUIT\r\n"}}, dir.File("session.txt"))),
        60);
    EXPECT_NE(r.output.find("220 mail.example.test ESMTP"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("250 2.0.0 OK"), std::string::npos) << r.output;
    // A plain client on the TLS port gets no greeting.
    SMTPTestClient plain;
    ASSERT_TRUE(plain.Connect(site_->TLSPort()));
    // The text of a command is no TLS handshake, so the server's handshake fails and the
    // connection is closed.
    ASSERT_TRUE(plain.Send("EHLO client.example\r\n"));
    EXPECT_TRUE(plain.ClosedByServer());
    // Whatever the server sent before closing, a greeting in the clear must not be among it.
    EXPECT_EQ(plain.Pending().find("220 "), std::string::npos);
}

// ---------------------------------------------------------------------------
// Many sessions

TEST_F(SMTPSessionTest, FiveHundredSessionsAtOnce) {
    // Clients and server run in the same process, so 500 sessions need at least 1,000 descriptors
    // for their sockets alone. The soft limit is raised only when it is low and the hard limit
    // leaves room; otherwise the test runs with what it has.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2200 && limit.rlim_max >= 2200) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // The counter covers the whole process, so the test compares the growth and not the value.
    const std::uint32_t connsBefore = SMTPStatistics().ServerConns;
    constexpr int kSessions = 500;
    std::vector<std::unique_ptr<SMTPTestClient>> clients;
    for (int i = 0; i < kSessions; ++i) {
        clients.push_back(std::make_unique<SMTPTestClient>());
        ASSERT_TRUE(clients.back()->Connect(site_->Port())) << i;
    }
    // All greetings are read before any client goes on, which keeps the 500 sessions open
    // together; the check of Active() below relies on that.
    for (auto& c : clients) ASSERT_EQ(c->ReadReply(30000).substr(0, 4), "220 ");
    EXPECT_TRUE(testing::Eventually([&] { return site_->Server().Active() == kSessions; }, 30000));
    // Every client sends before the first answer is read, so the server has to serve the sessions
    // side by side.
    for (int i = 0; i < kSessions; ++i)
        ASSERT_TRUE(clients[i]->Send("EHLO c" + std::to_string(i) + ".example\r\n"));
    for (int i = 0; i < kSessions; ++i) {
        const std::string reply = clients[i]->ReadReply(30000);
        ASSERT_EQ(reply.substr(0, 4), "250-") << i;
        // Each client has its own name, so a reply mixed up between sessions is noticed. The text
        // up to the blank after ".example" keeps c1 from matching c10.
        EXPECT_NE(reply.find("Hello c" + std::to_string(i) + ".example "), std::string::npos);
    }
    for (auto& c : clients)
        EXPECT_EQ(c->Command("QUIT", 30000), "221 2.0.0 mail.example.test closing connection\r\n");
    clients.clear();
    EXPECT_TRUE(site_->Server().WaitIdle(60000));
    // Exactly 500 more: each connection is counted once, and none is left out under load.
    EXPECT_EQ(SMTPStatistics().ServerConns - connsBefore, static_cast<std::uint32_t>(kSessions));
}

}  // namespace
}  // namespace corvane
