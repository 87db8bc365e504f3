// The IMAP session against real clients on loopback: the greeting, the
// capability line and the replies byte for byte, the argument reader, the
// literal limits, the unknown-command limit, the inactivity BYE, STARTTLS
// (python3 imaplib, openssl s_client and the one-packet plaintext
// injection), the log-ins of imaplib and curl with every mechanism, the
// log without secrets, and 500 sessions at once.
#include "imap/IMAPServerThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <filesystem>
#include "core/ServerPaths.h"
#include "imap/IMAPClientThread.h"
#include "imap/IMAPFolderCommands.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/testing/IMAPTestSite.h"
#include "platform/codec/Base64.h"
#include "store/AccountUnit.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::IMAPLogTap;
using testing::IMAPTestClient;
using testing::IMAPTestSite;
using testing::LogKindTap;

// ---------------------------------------------------------------------------
// The argument reader (no connection needed)

TEST(IMAPArgumentReader, ReadsArgumentsAsTheSessionDoes) {
    // The index counts from the tag, so 0 is the tag, 1 the command word and 2 the command's first
    // argument. An index past the last argument is no error; the expected value is then the empty
    // string.
    struct Case {
        const char* line;
        std::int32_t index;
        const char* expected;
    };
    // In the two-literal rows, "{3}" takes "joe" from the bytes after its LF, and reading goes on
    // behind them, so the blank and "{2}" follow and give "pw". A run of blanks separates like one
    // blank. A quoted string or list that never closes yields what was read up to the end of the
    // line. "{0}", "{x}" and a "{3}" with no data behind it all yield an empty argument.
    const Case cases[] = {
        {"a1 LOGIN joe secret", 0, "a1"},
        {"a1 LOGIN joe secret", 3, "secret"},
        {"a1 LOGIN joe secret", 4, ""},
        {"a1   LOGIN    joe", 2, "joe"},
        // A backslash escapes '"' and itself; before any other character it
        // stays. The character after the closing quote goes.
        {"a1 SELECT \"a\\\"b\"", 2, "a\"b"},
        {"a1 LOGIN joe \"p\\\\w\\\"d\" x", 3, "p\\w\"d"},
        {"a1 LOGIN joe \"p\\\\w\\\"d\" x", 4, "x"},
        {"a1 SELECT \"a\\b\"", 2, "a\\b"},
        {"a1 SELECT \"a\\\\\" x", 3, "x"},
        {"a1 SELECT \"open\\\"", 2, "open\""},
        {"a1 LOGIN \"joe smith\" pw", 2, "joe smith"},
        {"a1 LOGIN \"joe smith\" pw", 3, "pw"},
        {"a1 FETCH 1 (FLAGS UID) x", 3, "(FLAGS UID)"},
        {"a1 FETCH 1 (BODY[HEADER.FIELDS (A B)]) x", 3, "(BODY[HEADER.FIELDS (A B)])"},
        {"a1 FETCH 1 BODY[HEADER.FIELDS (FROM TO)] x", 3, "BODY[HEADER.FIELDS (FROM TO)]"},
        {"a1 FETCH 1 BODY[HEADER.FIELDS (FROM TO)] x", 4, "x"},
        {"a1 LOGIN {3}\r\njoe {2}\r\npw", 2, "joe"},
        {"a1 LOGIN {3}\r\njoe {2}\r\npw", 3, "pw"},
        // A literal that keeps blanks and line breaks.
        {"a1 LOGIN joe {5}\r\n a\r\nb", 3, " a\r\nb"},
        {"a1 LOGIN {0} x", 2, ""},
        {"a1 LOGIN {x} y", 2, ""},
        {"a1 LOGIN {3}", 2, ""},
        {"a1 LOGIN (unclosed", 2, "(unclosed"},
        {"", 0, ""},
    };
    // The line and index are streamed into the failure text because all rows share this one check,
    // and the values alone would not tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(GetLineArgument(c.line, c.index), c.expected) << c.line << " #" << c.index;
    // NoLiteral takes "{3}" as an atom.
    EXPECT_EQ(GetLineArgument("a1 LOGIN {3} joe", 2, true), "{3}");
}

TEST(IMAPArgumentReader, MailboxNameSanitising) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // The order of the two steps shows in "../other/inbox": removing ".." leaves "/other/inbox",
    // and then the leading "/" goes. The other way round, a leading "/" would survive. One slash
    // is taken, so "//x" becomes "/x". Dots are removed in pairs from the left, so "...." becomes
    // empty and ".../x" keeps one dot.
    const Case cases[] = {
        {"INBOX", "INBOX"}, {"../other/inbox", "other/inbox"},
        {"a..b", "ab"},     {"/Sent", "Sent"},
        {"//x", "/x"},      {"....", ""},
        {".../x", "./x"},   {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeMailboxName(c.name), c.expected) << c.name;
    std::string name = "Sent/";
    StripTrailingSlash(name);
    EXPECT_EQ(name, "Sent");
    // The second call gets a name that no longer ends in "/" and must leave it alone; the last
    // letter is not cut.
    StripTrailingSlash(name);
    EXPECT_EQ(name, "Sent");
}

// ---------------------------------------------------------------------------
// The session

class IMAPSessionTest : public ::testing::Test {
  protected:
    // One site, with its server and accounts, is shared by every test of the suite. What a test
    // changes in accounts, policy or settings is therefore visible to later tests unless SetUp or
    // the test itself puts it back.
    static void SetUpTestSuite() { site_ = new IMAPTestSite; }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    // Runs before each test and writes the default policy: all five mechanisms, and no plain text
    // in the clear. A test that needs another policy writes its own afterwards, before the command
    // that depends on it.
    void SetUp() override {
        IMAPTestSite::Settings();
        site_->Policy("AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\n");
        // The paths are read, changed in one field and stored again, so the other paths stay as
        // they were. The greeting test matches this title.
        TServerPaths paths = GetServerPaths();
        paths.ServerTitle = "Corvane Test";
        SetServerPaths(paths);
    }
    // A test's local clients are already destroyed when this runs. Waiting until the server is
    // idle comes before Reset, so that no session is still running a handler while the handlers
    // are being removed.
    void TearDown() override {
        EXPECT_TRUE(site_->Server().WaitIdle());
        IMAPCommandHandlers().Reset();
    }

    // A client that has read the greeting.
    static std::unique_ptr<IMAPTestClient> Greeted(std::uint16_t port = 0) {
        // Port 0 stands for the plain listener. The greeting is consumed here, so the next line a
        // test reads is the answer to its own first command. The checks are EXPECT because ASSERT
        // needs a function that returns void.
        auto c = std::make_unique<IMAPTestClient>();
        EXPECT_TRUE(c->Connect(port ? port : site_->Port()));
        EXPECT_EQ(c->ReadLine().substr(0, 5), "* OK ");
        return c;
    }

    // Runs a script and returns the lines it printed. The scripts find the plain port in argv[1],
    // the CA file in argv[2] and the implicit-TLS port in argv[3]. The exit code starts at -1, so
    // a run that never sets it fails too.
    static std::vector<std::string> Python(const std::string& script) {
        int rc = -1;
        testing::ClientLines lines = site_->RunPythonClient(script, &rc);
        EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
        return lines;
    }

    static IMAPTestSite* site_;
};
IMAPTestSite* IMAPSessionTest::site_ = nullptr;

// The part of the capability line that does not depend on policy or TLS. It starts with a blank so
// that it can follow the AUTH entries directly. STARTTLS is left out because it is offered in the
// clear but not inside TLS. Being a std::string, it lets the tests join it to literals with "+".
const std::string kCapabilityTail =
    " SORT THREAD=ORDEREDSUBJECT UIDPLUS QUOTA ACL NAMESPACE CHILDREN IDLE ID UNSELECT "
    "METADATA X-CORVANE-SERVER X-MOVE";

TEST_F(IMAPSessionTest, GreetingAndCapability) {
    IMAPTestClient c;
    ASSERT_TRUE(c.Connect(site_->Port()));
    const std::string greeting = c.ReadLine();
    // The time changes from run to run, so its shape is matched instead of its value. Day, hour,
    // minute and second must have two digits and the zone a sign with four, so a one-digit day has
    // to be padded with a zero.
    EXPECT_TRUE(
        testing::MatchesPattern(greeting,
                                "\\* OK Corvane Test IMAP4rev1 [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} "
                                "\\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}\r\n"))
        << greeting;

    struct Case {
        const char* name;
        const char* policy;
        std::string expected;
    };
    // The AUTH entries appear in the order of the policy's list. In the first row PLAIN and LOGIN
    // drop out and LOGINDISABLED takes its place behind the remaining entries. With an empty list
    // and plain text allowed, neither an AUTH entry nor LOGINDISABLED is expected.
    const Case cases[] = {
        {"the clear leaves out PLAIN and LOGIN", "AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5\r\n",
         "* CAPABILITY IMAP4rev1 AUTH=CRAM-MD5 AUTH=DIGEST-MD5 LOGINDISABLED" + kCapabilityTail +
             " STARTTLS\r\na1 OK CAPABILITY Completed\r\n"},
        {"policy allows plain text",
         "AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5\r\nAllowPlainTextAuth=1\r\n",
         "* CAPABILITY IMAP4rev1 AUTH=CRAM-MD5 AUTH=PLAIN AUTH=LOGIN AUTH=DIGEST-MD5" +
             kCapabilityTail + " STARTTLS\r\na1 OK CAPABILITY Completed\r\n"},
        {"an empty AUTH list", "AUTH=\r\nAllowPlainTextAuth=1\r\n",
         "* CAPABILITY IMAP4rev1" + kCapabilityTail +
             " STARTTLS\r\na1 OK CAPABILITY Completed\r\n"},
    };
    // The same connection serves all three policies, so each CAPABILITY must be answered from the
    // policy in force at that moment, not from one noted at the greeting. The last policy stays in
    // force after the loop, which is why the lower-case command below expects no AUTH entries.
    for (const Case& k : cases) {
        site_->Policy(k.policy);
        EXPECT_EQ(c.Command("a1 CAPABILITY"), k.expected) << k.name;
    }
    // Lower case words are served; the echoed word is the upper-cased one.
    EXPECT_EQ(c.Command("a2 capability"), "* CAPABILITY IMAP4rev1" + kCapabilityTail +
                                              " STARTTLS\r\na2 OK CAPABILITY Completed\r\n");
    // The untagged BYE must come before the tagged completion, and the connection closes after
    // both.
    EXPECT_EQ(c.Command("a3 LOGOUT"),
              "* BYE IMAP4rev1 Server terminating connection\r\na3 OK LOGOUT Completed\r\n");
    EXPECT_TRUE(c.ClosedByServer());

    // The empty AUTH list of the loop would still apply to the TLS session, so the full list is
    // written again. It names NTLM, which the line expected below contains.
    site_->Policy("AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\n");
    // Over implicit TLS the line offers PLAIN and LOGIN and no STARTTLS.
    const std::vector<std::string> lines = Python(R"(
import imaplib, ssl, sys
ctx = ssl.create_default_context(cafile=sys.argv[2])
m = imaplib.IMAP4_SSL('127.0.0.1', int(sys.argv[3]), ssl_context=ctx)
print(' '.join(m.capabilities))
m.logout()
)");
    // An ASSERT, since the next check reads lines[0] and must not do so on an empty vector.
    ASSERT_EQ(lines.size(), 1u);
    // imaplib upper-cases the capabilities it receives, hence "IMAP4REV1" here and "IMAP4rev1" in
    // the checks on the raw line.
    EXPECT_EQ(lines[0],
              "IMAP4REV1 AUTH=CRAM-MD5 AUTH=PLAIN AUTH=LOGIN AUTH=DIGEST-MD5 AUTH=NTLM SORT "
              "THREAD=ORDEREDSUBJECT UIDPLUS QUOTA ACL NAMESPACE CHILDREN IDLE ID UNSELECT "
              "METADATA X-CORVANE-SERVER X-MOVE");
}

// The dispatcher's own replies and its state rules, byte for byte.
TEST_F(IMAPSessionTest, ReplyTexts) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // sent first, replies not checked
        std::string command;
        std::string reply;
    };
    // Begins with a blank because it follows the command word directly. For "UID FETCH" that word
    // is "UID", as the state is refused before the inner command is looked at.
    const std::string invalid = " Invalid command in this state\r\n";
    // A known command is echoed in upper case, an unknown one as it was received. A CR that is not
    // followed by LF does not end the line; it stays in the word and is echoed as "?".
    // X-CORVANE-SERVER passes its state check even before log-in, so it reaches its unset handler
    // and gets "NO" where SELECT gets "BAD". The literal of 100,000,000 bytes is over the 4,096
    // allowed before log-in and is refused without a "+ Go ahead".
    const Case cases[] = {
        {"NOOP", {}, "a1 NOOP", "a1 OK NOOP Completed\r\n"},
        {"noop", {}, "a1 noop", "a1 OK NOOP Completed\r\n"},
        {"ID", {}, "a1 ID (\"name\" \"x\")", "* ID NIL\r\na1 OK ID Completed\r\n"},
        {"unknown", {}, "a1 FOO bar", "a1 BAD No such command as \"FOO\"\r\n"},
        {"unknown, as received", {}, "a1 fOo", "a1 BAD No such command as \"fOo\"\r\n"},
        {"control characters are not echoed",
         {},
         "a1 F\rO\x01x",
         "a1 BAD No such command as \"F?O?x\"\r\n"},
        {"UID before SELECT", {}, "a1 UID FETCH 1:* FLAGS", "a1 BAD UID" + invalid},
        {"SELECT before log-in", {}, "a1 SELECT INBOX", "a1 BAD SELECT" + invalid},
        {"FETCH before log-in", {}, "a1 FETCH 1 FLAGS", "a1 BAD FETCH" + invalid},
        {"CREATE before log-in", {}, "a1 CREATE x", "a1 BAD CREATE" + invalid},
        {"groupware mode waits for its handler",
         {},
         "a1 X-CORVANE-SERVER",
         "a1 NO X-CORVANE-SERVER Not available\r\n"},
        // Replies grow with what they echo (the word is kept to 255 bytes).
        {"a long word",
         {},
         "a1 " + std::string(300, 'w'),
         "a1 BAD No such command as \"" + std::string(255, 'w') + "\"\r\n"},
        {"LOGIN in the clear",
         {},
         "a1 LOGIN joe@example.com Secret1",
         "a1 NO [PRIVACYREQUIRED] LOGIN Plain text log-in needs STARTTLS\r\n"},
        {"PLAIN in the clear",
         {},
         "a1 AUTHENTICATE PLAIN",
         "a1 NO [PRIVACYREQUIRED] AUTHENTICATE Plain text log-in needs STARTTLS\r\n"},
        {"unknown mechanism",
         {},
         "a1 AUTHENTICATE GSSAPI",
         "a1 NO Unsupported authentification\r\n"},
        {"cancelled", {}, "a1 AUTHENTICATE CRAM-MD5 *", "a1 BAD Authentication cancelled\r\n"},
        // CRAM-MD5 has no initial response: its challenge is new for each
        // attempt.
        {"CRAM-MD5 with an initial response",
         {},
         "a1 AUTHENTICATE CRAM-MD5 " + Base64Encode("joe@example.com 0123456789abcdef"),
         "a1 NO Unsupported authentification\r\n"},
        {"literal too large before log-in",
         {},
         "a1 LOGIN {100000000}",
         "a1 BAD LOGIN Literal too large\r\n"},
    };
    for (const Case& c : cases) {
        // Each row has its own session. Many rows are bad commands, and on one shared connection
        // they would add up to the session's limit and end it with a BYE.
        auto client = Greeted();
        for (const std::string& line : c.before) client->Command(line);
        EXPECT_EQ(client->Command(c.command), c.reply) << c.name;
        // Shows that the refusal left the session in step: the connection is still open, and the
        // next line is read as a fresh command.
        EXPECT_EQ(client->Command("z9 NOOP"), "z9 OK NOOP Completed\r\n") << c.name;
        client->Command("z9 LOGOUT");
    }
    // A line without a blank has no tag: answered untagged, also when it
    // is too long.
    auto client = Greeted();
    // Without a blank the line yields no command word, so even a known word like NOOP is not run.
    ASSERT_TRUE(client->Send("NOOP\r\n"));
    EXPECT_EQ(client->ReadLine(), "BAD Command unknown\r\n");
    // 70,000 bytes pass the limit of 65,536. As the line holds no blank, there is no tag to answer
    // with, and the reply starts with "*".
    ASSERT_TRUE(client->Send(std::string(70000, 'x') + "\r\n"));
    EXPECT_EQ(client->ReadLine(), "* BAD Command line too long\r\n");
    EXPECT_EQ(client->Command("z8 NOOP"), "z8 OK NOOP Completed\r\n");
    // An over-long answer inside a log-in exchange ends the exchange under
    // its own tag; nothing of the answer is taken for a tag.
    ASSERT_TRUE(client->Send("s1 AUTHENTICATE CRAM-MD5\r\n"));
    EXPECT_EQ(client->ReadLine().substr(0, 2), "+ ");
    // The blank after the first word matters: read as a command line, this answer would have
    // "secret" as its tag, and the refusal would echo it. The two checks on the reply rule that
    // out.
    ASSERT_TRUE(client->Send("secret " + std::string(70000, 'z') + "\r\n"));
    const std::string refused = client->ReadLine();
    // rfind with position 0 tests for a prefix: the reply must begin with the tag of the
    // AUTHENTICATE command.
    EXPECT_EQ(refused.rfind("s1 ", 0), 0u) << refused;
    EXPECT_EQ(refused.find("secret"), std::string::npos) << refused;
}

TEST_F(IMAPSessionTest, LoggedInStateAndLaterCommandsThroughTheirSeams) {
    // The connection stays in the clear, so LOGIN and PLAIN need AllowPlainTextAuth here.
    site_->Policy("AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5\r\nAllowPlainTextAuth=1\r\n");
    auto c = Greeted();
    // Five refused log-ins come before the one that succeeds, all in one session. After
    // kIMAPMaxFailedLogins (3) counted failures the next LOGIN or AUTHENTICATE ends the session,
    // so at most two of these five may count. Adding another wrong password here can make the
    // later log-in fail.
    EXPECT_EQ(c->Command("a0 LOGIN joe@example.com wrong"),
              "a0 NO LOGIN Unknown user or incorrect password\r\n");
    EXPECT_EQ(c->Command("a0 LOGIN \"\" x"), "a0 NO LOGIN Arguments invalid\r\n");
    EXPECT_EQ(c->Command("a0 LOGIN pop@example.com Secret2"),
              "a0 NO LOGIN Unknown user or incorrect password\r\n");
    EXPECT_EQ(c->Command("a0 LOGIN old@example.com Secret3"), "a0 NO LOGIN Account disabled\r\n");
    // The length is given because the text holds NUL bytes and would otherwise end at the first: 1
    // + 15 + 1 + 7 = 24. Unlike the LOGIN reply, this one does not repeat the command word.
    EXPECT_EQ(c->Command("a0 AUTHENTICATE PLAIN " +
                         Base64Encode(std::string("\0old@example.com\0Secret3", 24))),
              "a0 NO Account disabled\r\n");
    EXPECT_EQ(c->Command("a1 LOGIN \"joe@example.com\" Secret1"), "a1 OK LOGIN Completed\r\n");
    // From here on the session is logged in. LOGIN, AUTHENTICATE and STARTTLS are now refused by
    // their state check, even with a correct password.
    EXPECT_EQ(c->Command("a2 LOGIN joe@example.com Secret1"),
              "a2 BAD LOGIN Invalid command in this state\r\n");
    EXPECT_EQ(c->Command("a3 AUTHENTICATE PLAIN"),
              "a3 BAD AUTHENTICATE Invalid command in this state\r\n");
    EXPECT_EQ(c->Command("a4 STARTTLS"), "a4 BAD STARTTLS Invalid command in this state\r\n");
    // SELECT passes its state check now and finds no handler, hence "NO". The state does not
    // change, so the UID command after it, which needs a selected mailbox, still gets "BAD".
    EXPECT_EQ(c->Command("a5 SELECT INBOX"), "a5 NO SELECT Not available\r\n");
    EXPECT_EQ(c->Command("a6 UID FETCH 1 FLAGS"), "a6 BAD UID Invalid command in this state\r\n");
    // A handler that lands gets the command after the state check, with its
    // literals read.
    IMAPCommandHandlers().Select.Set([](TIMAPServerThread& s) {
        // The handler itself has to move the session to the selected state. Without this line the
        // FETCH and UID commands below would be refused by their state check.
        s.Frame().Conn.State = istSelect;
        // Reply is filled without CR LF, and the command loop sends it. Argument 2 is the mailbox,
        // after the tag and the command word.
        s.Frame().Reply =
            s.TaggedReply(" OK", " [READ-WRITE] " + s.GetMailboxArgument(s.Frame().Conn.Line, 2));
    });
    IMAPCommandHandlers().Fetch.Set([](TIMAPServerThread& s) {
        // The text shows which form reached the handler: both "UID FETCH" and "FETCH" end up here
        // and differ in SequenceMode.
        s.Frame().Reply = s.TaggedReply(" OK", s.Frame().SequenceMode ? " seq" : " uid");
    });
    // The literal "../Sent/" is 8 bytes long. Sanitising turns it into "/Sent/" and then "Sent/",
    // and the trailing slash goes last, so the handler gets "Sent".
    ASSERT_TRUE(c->Send("a7 SELECT {8}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Go ahead\r\n");
    EXPECT_EQ(c->Continue("../Sent/", "a7"), "a7 OK SELECT [READ-WRITE] Sent\r\n");
    // UID passes the state check now, so the unknown inner word is answered under its own name and
    // with "NO", not as an unknown command.
    EXPECT_EQ(c->Command("a8 UID BOGUS 1"), "a8 NO BOGUS Arguments invalid\r\n");
    EXPECT_EQ(c->Command("a9 uid fetch 1:* FLAGS"), "a9 OK FETCH uid\r\n");
    EXPECT_EQ(c->Command("b1 FETCH 1 FLAGS"), "b1 OK FETCH seq\r\n");
    // After log-in a literal above 64 KB is refused too.
    EXPECT_EQ(c->Command("b2 SEARCH TEXT {70000}"), "b2 BAD SEARCH Literal too large\r\n");
    EXPECT_EQ(c->Command("b3 LOGOUT").substr(0, 6), "* BYE ");
    ASSERT_TRUE(site_->Server().WaitIdle());
    // The log-in made the inbox.
    EXPECT_TRUE(std::filesystem::is_directory(
        std::string(MailServer().C_System_Storage_Dir_MailPath.view()) + "example.com/joe/inbox"));
}

TEST_F(IMAPSessionTest, UnknownCommandLimitAndLongLines) {
    auto c = Greeted();
    // The limit that ends this session is eight bad commands. These six count, the over-long a7
    // line is the seventh, the refused a9 command does not count, and a8 is the eighth and gets
    // the BYE. An extra unknown command anywhere in this test would end the session too early.
    for (int i = 1; i < 7; ++i)
        EXPECT_EQ(c->Command("a" + std::to_string(i) + " BOGUS"),
                  "a" + std::to_string(i) + " BAD No such command as \"BOGUS\"\r\n");
    // A line past 65,536 bytes is dropped, answered with its tag once all
    // of it came (in pieces, the next command behind it), and counts once.
    std::string set = "1";
    // Builds "1,2,3,..." without a blank, as one argument of at least 100,000 bytes.
    for (int i = 2; set.size() < 100000; ++i) set += "," + std::to_string(i);
    // The second command sits right behind the LF of the long line. Its answer proves that
    // skipping stops at that LF and that the bytes after it are kept.
    const std::string longLine = "a7 SEARCH UID " + set + "\r\nz1 NOOP\r\n";
    // Four sends. The limit of 65,536 is passed within the third, while the LF and the z1 command
    // arrive with the fourth, so the server has to keep skipping over several reads.
    for (std::size_t at = 0; at < longLine.size(); at += 30000)
        ASSERT_TRUE(c->Send(longLine.substr(at, 30000)));
    // The line is dropped, yet its tag and command word are still echoed.
    EXPECT_EQ(c->ReadLine(), "a7 BAD SEARCH Command line too long\r\n");
    EXPECT_EQ(c->ReadLine(), "z1 OK NOOP Completed\r\n");
    // The rest of a line after a literal is bounded too: its command is
    // refused (and counts as no unknown command).
    ASSERT_TRUE(c->Send("a9 SEARCH TEXT {3}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Go ahead\r\n");
    // The first three bytes are the literal that was asked for; the 70,000 behind them belong to
    // the rest of the command line and exceed its limit.
    ASSERT_TRUE(c->Send("abc" + std::string(70000, 'y') + "\r\n"));
    EXPECT_EQ(c->ReadLine(), "a9 BAD SEARCH Command line too long\r\n");
    // The BYE is sent when the bad command is counted, before its tagged reply. Both must still
    // arrive before the close.
    EXPECT_EQ(c->Command("a8 BOGUS"),
              "* BYE Too many bad commands\r\na8 BAD No such command as \"BOGUS\"\r\n");
    EXPECT_TRUE(c->ClosedByServer());
}

TEST_F(IMAPSessionTest, DenyTelnetTakesSingleBytesAsCommands) {
    MailServer().Config.C_Mail_Security_Protocols_DenyTelnet = 1;
    auto c = Greeted();
    // One byte without a line end. It is taken as the command word with an empty tag, so the reply
    // starts with the blank that normally follows the tag.
    ASSERT_TRUE(c->Send("x"));
    EXPECT_EQ(c->ReadLine(), " BAD No such command as \"x\"\r\n");
    // Whole lines are served as ever.
    EXPECT_EQ(c->Command("a1 NOOP"), "a1 OK NOOP Completed\r\n");
}

TEST_F(IMAPSessionTest, FailedImplicitTLSHandshakeCloses) {
    IMAPTestClient c;
    ASSERT_TRUE(c.Connect(site_->TLSPort()));
    // Clear text on the implicit-TLS port is no valid start of a handshake, so the handshake fails
    // and no command may be served.
    ASSERT_TRUE(c.Send("a1 NOOP\r\n"));
    EXPECT_TRUE(c.ClosedByServer());
    // A TLS alert may have been received before the close, so the check looks for an answer to the
    // command and does not demand that nothing came.
    EXPECT_EQ(c.Pending().find("a1 OK"), std::string::npos);
}

TEST_F(IMAPSessionTest, FailedLogInsPerSessionAreBounded) {
    site_->Policy("AUTH=CRAM-MD5\r\nAllowPlainTextAuth=1\r\n");
    auto c = Greeted();
    // NTLM is outside this AUTH list.
    EXPECT_EQ(c->Command("a2 AUTHENTICATE NTLM"), "a2 NO Unsupported authentification\r\n");
    for (int i = 0; i < kIMAPMaxFailedLogins; ++i)
        EXPECT_EQ(c->Command("a1 LOGIN joe@example.com bad"),
                  "a1 NO LOGIN Unknown user or incorrect password\r\n");
    // The password is correct this time. The session ends nevertheless, since the limit is checked
    // before the log-in is tried.
    ASSERT_TRUE(c->Send("a3 LOGIN joe@example.com Secret1\r\n"));
    EXPECT_EQ(c->ReadLine(), "* BYE Too many failed log-in attempts\r\n");
    EXPECT_TRUE(c->ClosedByServer());
}

TEST_F(IMAPSessionTest, SilentClientGetsTheInactivityBye) {
    // Set before the client connects, so that it applies from the first wait of the session. The
    // client then sends nothing at all.
    MailServer().C_System_Adv_Protocols_IMAPTimeout = 1;
    auto c = Greeted();
    EXPECT_EQ(c->ReadLine(5000),
              "* BYE IMAP4rev1 Server terminating connection due to the inactivity timer\r\n");
    EXPECT_TRUE(c->ClosedByServer());
}

// A trickle of bytes without a line end gets no more than one time-out.
TEST_F(IMAPSessionTest, SlowLineHasOneDeadline) {
    MailServer().C_System_Adv_Protocols_IMAPTimeout = 2;
    auto c = Greeted();
    // Each byte comes well within the time-out of one read; only the
    // deadline of the whole line ends it, before the 40 bytes are sent.
    std::string line;
    // Sends one byte per round and looks for a line in between. The loop ends as soon as a line
    // arrives. If every byte restarted the time-out, all 40 would be sent and the line would still
    // be empty.
    for (int i = 0; i < 40 && line.empty(); ++i) {
        if (!c->Send("x")) break;
        line = c->ReadLine(250);
    }
    EXPECT_EQ(line,
              "* BYE IMAP4rev1 Server terminating connection due to the inactivity timer\r\n");
}

TEST_F(IMAPSessionTest, HandlerExceptionIsLoggedAndClosesTheConnection) {
    // Created before the session starts, so that it sees the error line whenever the session
    // writes it.
    LogKindTap<ltError> errors;
    IMAPCommandHandlers().Namespace.Set(
        [](TIMAPServerThread&) { throw std::runtime_error("namespace broke"); });
    site_->Policy("AUTH=CRAM-MD5\r\nAllowPlainTextAuth=1\r\n");
    auto c = Greeted();
    EXPECT_EQ(c->Command("a1 LOGIN joe@example.com Secret1"), "a1 OK LOGIN Completed\r\n");
    // Sent without waiting for a tagged reply, because none comes: the exception ends the session,
    // and nothing may be left to read after the close.
    ASSERT_TRUE(c->Send("a2 NAMESPACE\r\n"));
    EXPECT_TRUE(c->ClosedByServer());
    EXPECT_EQ(c->Pending(), "");
    // The session runs in its own thread, so the log is read once that thread is done. The logged
    // line must carry the text of the exception.
    ASSERT_TRUE(site_->Server().WaitIdle());
    EXPECT_NE(errors.Text().find("IMAP Server namespace broke"), std::string::npos)
        << errors.Text();
}

TEST_F(IMAPSessionTest, RefusedClientGetsPermissionDenied) {
    // The list holds an address other than the client's, and with this access mode a client that
    // is not on the list is refused.
    MailServer().Config.C_System_Services_Firewall = 1;
    MailServer().C_System_Services_IMAP_IPList = "10.9.9.9";
    MailServer().C_System_Services_IMAP_Accessmode = 1;
    // Connects by hand, since Greeted expects "* OK " and a refused client gets its refusal in
    // place of the greeting.
    IMAPTestClient c;
    ASSERT_TRUE(c.Connect(site_->Port()));
    const std::string line = c.ReadLine();
    // Put back after the refusal was read and before the checks. Doing it sooner could let the
    // client in.
    MailServer().C_System_Services_IMAP_IPList = "";
    MailServer().C_System_Services_IMAP_Accessmode = 0;
    EXPECT_EQ(line, "* NO Permission denied\r\n");
    EXPECT_TRUE(c.ClosedByServer());
}

// ---------------------------------------------------------------------------
// TLS and log-ins with real clients

TEST_F(IMAPSessionTest, ImaplibLogsInEveryWay) {
    // Each print gives one line of the expected list, in order, so the two must be changed
    // together. After starttls imaplib asks for the capabilities again, which is why the second
    // pair of answers differs from the first. The raw string leaves "\0" for Python to read.
    const std::vector<std::string> lines = Python(R"(
import imaplib, ssl, sys, base64
port, ca = int(sys.argv[1]), sys.argv[2]
ctx = ssl.create_default_context(cafile=ca)
m = imaplib.IMAP4('127.0.0.1', port)
print('LOGINDISABLED' in m.capabilities, 'STARTTLS' in m.capabilities)
print(m.starttls(ssl_context=ctx)[0])
print('STARTTLS' in m.capabilities, 'AUTH=PLAIN' in m.capabilities)
print(m.login('joe@example.com', 'Secret1')[0])
try:
    m.login('joe@example.com', 'Secret1')
except m.error as e:
    print('second', e)
print(m.logout()[0])
m = imaplib.IMAP4('127.0.0.1', port)
m.starttls(ssl_context=ctx)
print(m.authenticate('PLAIN', lambda c: b'\0joe@example.com\0Secret1')[0])
m.logout()
m = imaplib.IMAP4('127.0.0.1', port)
m.starttls(ssl_context=ctx)
answers = iter([b'joe@example.com', b'Secret1'])
print(m.authenticate('LOGIN', lambda c: next(answers))[0])
m.logout()
m = imaplib.IMAP4('127.0.0.1', port)
print(m.login_cram_md5('joe@example.com', 'Secret1')[0])
m.logout()
m = imaplib.IMAP4('127.0.0.1', port)
try:
    m.login_cram_md5('joe@example.com', 'wrong')
except m.error as e:
    print('cram', e)
m.logout()
)");
    // The "second" line comes from imaplib, which checks the state itself and never sends the
    // second LOGIN. "BYE" is what its logout returns once the untagged BYE has been read.
    const std::vector<std::string> expected = {
        "True True",
        "OK",
        "False True",
        "OK",
        "second command LOGIN illegal in state AUTH, only allowed in states NONAUTH",
        "BYE",
        "OK",
        "OK",
        "OK",
        "cram AUTHENTICATE Unknown user or incorrect password",
    };
    EXPECT_EQ(lines, expected);
}

// Passwords holding '"' and '\\': imaplib quotes them with backslashes,
// and a literal carries them as they are.
TEST_F(IMAPSessionTest, QuotedPasswordsWithEscapes) {
    // The existing accounts are read first because the list is written as a whole: the new account
    // is added to them and all four go to WriteAccounts.
    std::vector<TUserSetting> accounts;
    for (const char* address : {"joe@example.com", "pop@example.com", "old@example.com"}) {
        TUserSetting one;
        ASSERT_TRUE(FindAccount(address, one)) << address;
        accounts.push_back(one);
    }
    // Holds a quote, a blank, a backslash in the middle and another at the end. Quoted, the last
    // one must travel as two, or it would escape the closing quote.
    const std::string password = "pa\"ss\\wo rd\\";
    TUserSetting quote = testing::MakeUser("quote", "quote", password);
    quote.Variant.User.MailboxPath = "example.com/quote/";
    quote.Variant.User.Protocols = atIMAPPOP3;
    accounts.push_back(quote);
    testing::WriteAccounts("example.com", accounts);
    site_->Policy("AUTH=PLAIN LOGIN\r\nAllowPlainTextAuth=1\r\n");
    // The second password lacks the final backslash and must be refused, which shows that the
    // reader does not lose it. Setting m.literal makes imaplib send the password as a literal
    // after the server's continuation, without any quoting.
    const std::vector<std::string> lines = Python(R"(
import imaplib, sys
port = int(sys.argv[1])
for password in ('pa"ss\\wo rd\\', 'pa"ss\\wo rd'):
    m = imaplib.IMAP4('127.0.0.1', port)
    try:
        print(m.login('quote@example.com', password)[0])
        m.logout()
    except m.error as e:
        print('refused', e)
m = imaplib.IMAP4('127.0.0.1', port)
m.literal = 'pa"ss\\wo rd\\'.encode()
print(m._simple_command('LOGIN', 'quote@example.com')[0])
m.logout()
)");
    // The refusal shows as b'...' because imaplib's login raises its error with the server's reply
    // as bytes.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "OK", "refused b'LOGIN Unknown user or incorrect password'", "OK"}));
    // The server's own download client quotes the password the same way
    // and downloads the (empty) account.
    InstallIMAPFolderCommands();
    // The download client needs more than a log-in, so the real folder and mailbox handlers are
    // installed. TearDown removes them again.
    InstallIMAPMailboxCommands();
    TRemoteConfig config{};
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    config.Name = "quote";
    config.AccountDomain = "example.com";
    config.UseIMAP = 1;
    config.UserName = "quote@example.com";
    config.Password = password;
    config.DataFile = "remote/quote.uidl";
    IMAPLogTap log;
    TIMAPClientThread client("", nullptr, mcNone, rsDisable, config, site_->Port(), "127.0.0.1");
    client.Start();
    // Outcome is read after the client's thread has ended, so it is the final result.
    client.WaitFor();
    EXPECT_EQ(client.Outcome(), kRemoteOutcomeLoggedIn) << log.Text();
    // Takes the added account out again, because later tests share this site. The checks since the
    // accounts were written are EXPECT, which lets the test run on to this point; a failing ASSERT
    // in between would leave the account behind.
    accounts.pop_back();
    testing::WriteAccounts("example.com", accounts);
}

TEST_F(IMAPSessionTest, CurlLogsInWithCramDigestAndNTLM) {
    struct Case {
        const char* mechanism;
        bool tls;
    };
    // PLAIN is tried under TLS alone, as the default policy refuses it in the clear. The other
    // three send no readable password and are tried both ways.
    const Case cases[] = {{"CRAM-MD5", false}, {"DIGEST-MD5", false}, {"NTLM", false},
                          {"CRAM-MD5", true},  {"DIGEST-MD5", true},  {"NTLM", true},
                          {"PLAIN", true}};
    for (const Case& c : cases) {
        const std::string url = std::string(c.tls ? "imaps" : "imap") + "://127.0.0.1:" +
                                std::to_string(c.tls ? site_->TLSPort() : site_->Port()) + "/";
        // The login option pins curl to one mechanism; otherwise it would choose among those
        // offered. Its default request without a mailbox is LIST, which has no handler here, so a
        // NOOP is sent instead and the exit code depends on the log-in.
        const std::string base = "curl -sS --max-time 30 " + url + " --cacert " + site_->CAFile() +
                                 " --login-options AUTH=" + c.mechanism + " -X NOOP ";
        const testing::ToolResult good = testing::RunTool(base + "-u joe@example.com:Secret1", 60);
        EXPECT_EQ(good.exitCode, 0) << c.mechanism << ": " << good.output;
        // The wrong password proves that the success above came from the check of the password.
        const testing::ToolResult bad = testing::RunTool(base + "-u joe@example.com:wrong", 60);
        EXPECT_NE(bad.exitCode, 0) << c.mechanism << ": " << bad.output;
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
}

// s_client sends what it read only once the handshake is done, and with
// -ign_eof waits for the server to close after LOGOUT.
TEST_F(IMAPSessionTest, OpenSSLStartsTLS) {
    // The command holds a pipe, so it needs a shell, and it is quoted as one argument. A
    // certificate that does not verify ends the connection, and the address is checked against the
    // certificate too.
    const testing::ToolResult r = testing::RunTool(
        "sh -c " +
            testing::ShellQuote(
                "printf 'a1 NOOP\\r\\na2 LOGOUT\\r\\n' | openssl s_client -connect 127.0.0.1:" +
                std::to_string(site_->Port()) + " -starttls imap -crlf -ign_eof -CAfile " +
                site_->CAFile() + " -verify_return_error -verify_ip 127.0.0.1"),
        60);
    EXPECT_NE(r.output.find("Verify return code: 0 (ok)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("a1 OK NOOP Completed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("a2 OK LOGOUT Completed"), std::string::npos) << r.output;
}

// "a1 STARTTLS\r\na2 NOOP\r\n" in one packet: the NOOP sent in the clear is
// never answered inside TLS.
TEST_F(IMAPSessionTest, PlaintextInjectedAfterStartTLSIsDropped) {
    IMAPLogTap tap;
    // Both commands go out in one sendall, so the NOOP can be in the server's buffer before the
    // handshake starts. Had it been kept, the first line read inside TLS would be the answer to a2
    // and not to a3.
    const std::vector<std::string> lines = Python(R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
f.readline()
s.sendall(b'a1 STARTTLS\r\na2 NOOP\r\n')
print(f.readline().decode().strip())
ctx = ssl.create_default_context(cafile=sys.argv[2])
t = ctx.wrap_socket(s, server_hostname='localhost')
t.sendall(b'a3 NOOP\r\n')
print(t.recv(4096).decode().strip())
)");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "a1 OK STARTTLS Ready to start TLS");
    EXPECT_EQ(lines[1], "a3 OK NOOP Completed");
    ASSERT_TRUE(site_->Server().WaitIdle());
    // "a2 NOOP" and its CR LF are 7 + 2 = 9 bytes, so exactly the command sent in the clear is
    // reported as dropped.
    EXPECT_NE(tap.Text().find("STARTTLS: 9 bytes sent before the TLS handshake were discarded"),
              std::string::npos)
        << tap.Text();
}

TEST_F(IMAPSessionTest, LogHoldsNoPasswordInAnyForm) {
    site_->Policy("AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5\r\nAllowPlainTextAuth=1\r\n");
    IMAPLogTap tap;
    // The client's whole PLAIN answer. It is kept in a variable because the log is searched for it
    // at the end as well.
    const std::string plain = Base64Encode(std::string("\0joe@example.com\0Secret1", 24));
    {
        auto c = Greeted();
        EXPECT_EQ(c->Command("a1 LOGIN joe@example.com \"Secret1\""), "a1 OK LOGIN Completed\r\n");
        c->Command("a2 LOGOUT");
    }
    {
        auto c = Greeted();
        // Here the password arrives as a literal of 7 bytes, apart from the command line, and must
        // be kept out of the log just the same.
        ASSERT_TRUE(c->Send("a1 LOGIN joe@example.com {7}\r\n"));
        EXPECT_EQ(c->ReadLine(), "+ Go ahead\r\n");
        EXPECT_EQ(c->Continue("Secret1", "a1"), "a1 OK LOGIN Completed\r\n");
        c->Command("a2 LOGOUT");
    }
    {
        auto c = Greeted();
        EXPECT_EQ(c->Command("a1 AUTHENTICATE PLAIN " + plain), "a1 OK AUTHENTICATE Completed\r\n");
        c->Command("a2 LOGOUT");
    }
    {
        auto c = Greeted();
        // The name and the password come on lines of their own, which look like any other input;
        // the session has to know that they belong to a log-in.
        ASSERT_TRUE(c->Send("a1 AUTHENTICATE LOGIN\r\n"));
        EXPECT_EQ(c->ReadLine(), "+ " + Base64Encode("Username:") + "\r\n");
        ASSERT_TRUE(c->Send(Base64Encode("joe@example.com") + "\r\n"));
        EXPECT_EQ(c->ReadLine(), "+ " + Base64Encode("Password:") + "\r\n");
        EXPECT_EQ(c->Continue(Base64Encode("Secret1"), "a1"), "a1 OK AUTHENTICATE Completed\r\n");
        c->Command("a2 LOGOUT");
    }
    ASSERT_TRUE(site_->Server().WaitIdle());
    const std::string log = tap.Text();
    // One fixed mask, which tells nothing of the secret's length.
    EXPECT_NE(log.find("<<< a1 LOGIN joe@example.com ****\n"), std::string::npos) << log;
    EXPECT_NE(log.find("<<< a1 AUTHENTICATE PLAIN ****\n"), std::string::npos) << log;
    // Five asterisks must not occur, so the mask is exactly four, whatever the length of the
    // password.
    EXPECT_EQ(log.find("*****"), std::string::npos) << log;
    // The last entry finds a password logged in part: the first 8 Base64 characters stand for its
    // first 6 bytes.
    for (const std::string& secret : {std::string("Secret1"), Base64Encode("Secret1"), plain,
                                      Base64Encode("Secret1").substr(0, 8)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

TEST_F(IMAPSessionTest, CramChallengeIsFreshForEveryAttempt) {
    auto c = Greeted();
    std::vector<std::string> challenges;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c->Send("a1 AUTHENTICATE CRAM-MD5\r\n"));
        const std::string line = c->ReadLine();
        ASSERT_EQ(line.substr(0, 2), "+ ");
        // Cuts "+ " from the front and CR LF from the end, 4 bytes together, and leaves the Base64
        // text.
        challenges.push_back(Base64Decode(line.substr(2, line.size() - 4)));
        // Cancelling ends the exchange but not the session, so the second challenge comes from the
        // same connection.
        EXPECT_EQ(c->Continue("*", "a1"), "a1 BAD Authentication cancelled\r\n");
    }
    EXPECT_NE(challenges[0], challenges[1]);
    for (const std::string& ch : challenges)
        EXPECT_TRUE(testing::MatchesPattern(ch, "<\\d+\\.\\d+@mail\\.example\\.test>")) << ch;
}

TEST_F(IMAPSessionTest, FiveHundredSessionsAtOnce) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Client and server ends live in this process, so 500 sessions need at least 1,000
    // descriptors. The soft limit is raised when it is below 2,200 and the hard limit allows that
    // much, and then to at most 4,096.
    if (limit.rlim_cur < 2200 && limit.rlim_max >= 2200) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // The counter also holds the connections of earlier tests, so the difference is checked at the
    // end.
    const std::uint32_t connsBefore = IMAPStatistics().ServerConns;
    constexpr int kSessions = 500;
    std::vector<std::unique_ptr<IMAPTestClient>> clients;
    // All connections are made before the first greeting is read, so the sessions are really open
    // at the same time.
    for (int i = 0; i < kSessions; ++i) {
        clients.push_back(std::make_unique<IMAPTestClient>());
        ASSERT_TRUE(clients.back()->Connect(site_->Port())) << i;
    }
    for (auto& c : clients) ASSERT_EQ(c->ReadLine(30000).substr(0, 5), "* OK ");
    // Every command is sent before a reply is read, and each session has its own tag. A reply that
    // went to the wrong connection would show.
    for (int i = 0; i < kSessions; ++i)
        ASSERT_TRUE(clients[i]->Send("t" + std::to_string(i) + " NOOP\r\n"));
    for (int i = 0; i < kSessions; ++i)
        ASSERT_EQ(clients[i]->ReadLine(30000), "t" + std::to_string(i) + " OK NOOP Completed\r\n");
    for (auto& c : clients) EXPECT_EQ(c->Command("z LOGOUT", 30000).substr(0, 6), "* BYE ");
    clients.clear();
    EXPECT_TRUE(site_->Server().WaitIdle(60000));
    // The server is idle by now, so each session has been counted. The subtraction is unsigned and
    // stays right even if the counter wraps.
    EXPECT_EQ(IMAPStatistics().ServerConns - connsBefore, static_cast<std::uint32_t>(kSessions));
}

}  // namespace
}  // namespace corvane
