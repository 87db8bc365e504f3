// AUTH of the SMTP session against independent SASL clients: python3
// smtplib (CRAM-MD5, PLAIN, LOGIN), swaks with every mechanism (Authen::SASL
// and Authen::NTLM), msmtp (GNU SASL: DIGEST-MD5 and NTLM); and the
// exchange's own replies: encryption required for PLAIN and LOGIN in the
// clear, cancellation, unknown mechanisms, initial responses, fresh
// CRAM-MD5 challenges, the bound on failed attempts and the account lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/codec/Base64.h"
#include "smtp/SMTPServerThread.h"
#include "smtp/testing/SMTPTestSite.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::FakeTarpit;
using testing::kJoe;
using testing::kJoePassword;
using testing::SMTPTestClient;
using testing::SMTPTestSite;
using testing::StandInMessageCommands;

// Tests SMTP log-in from outside, over real connections to one server shared by the whole suite.
// The first half drives independent mail clients and looks for the server's replies in their
// output; the second half speaks the protocol line by line and compares replies exactly. The
// fixture applies the settings before each test and rewrites the policy file after it. Tests that
// need PLAIN or LOGIN without TLS write a policy allowing it first, then open a new session with
// Greeted.
const std::string kSuccess = "235 2.0.0 Authentication successful\r\n";
const std::string kFailed = "501 5.7.0 Authentication failed\r\n";

class SMTPAuthTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { site_ = new SMTPTestSite; }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override { SMTPTestSite::Settings(); }
    // Sessions must have ended before the policy is reloaded beneath them. Writing it without
    // extra lines stops AllowPlainTextAuth=1 from one test reaching the next, where it would
    // defeat the encryption checks.
    void TearDown() override {
        EXPECT_TRUE(site_->Server().WaitIdle());
        WritePolicy("");
    }
    // Replaces the whole file, so settings from an earlier call do not add up, and reloads it at
    // once because writing alone would not change the loaded policy.
    static void WritePolicy(const std::string& extra) {
        testing::WriteRaw(site_->Installation().Config("policy.dat"),
                          "AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\n" + extra);
        LoadSMTPPolicy();
    }
    // Returns a session that is ready for AUTH, past the greeting and EHLO. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value; a failed connection is
    // therefore reported, but the caller still gets the client.
    static std::unique_ptr<SMTPTestClient> Greeted() {
        auto c = std::make_unique<SMTPTestClient>();
        EXPECT_TRUE(c->Connect(site_->Port()));
        EXPECT_EQ(c->ReadReply().substr(0, 4), "220 ");
        EXPECT_EQ(c->Command("EHLO client.example").substr(0, 4), "250-");
        return c;
    }
    // Builds the PLAIN message: an empty authorisation identity, a zero byte, the user, a zero
    // byte, the password. The explicit length of 1 is needed, since a string built from "\0" alone
    // would be empty. For joe and nope that is 1 + 3 + 1 + 4 = 9 bytes, or 12 Base64 characters.
    static std::string Plain(const std::string& user, const std::string& password) {
        return Base64Encode(std::string("\0", 1) + user + std::string("\0", 1) + password);
    }
    // Returns the printed conversation and drops the exit code, so callers judge a run by the
    // replies they find in the text. The arguments are pasted into a command line as they are; a
    // caller must quote special characters itself.
    static std::string Swaks(const std::string& args) {
        return testing::RunTool("swaks --server 127.0.0.1 --port " + std::to_string(site_->Port()) +
                                    " --helo client.example --from a@example.org --to " + kJoe +
                                    " " + args,
                                60)
            .output;
    }

    static SMTPTestSite* site_;
};
SMTPTestSite* SMTPAuthTest::site_ = nullptr;

// ---------------------------------------------------------------------------
// Independent clients

TEST_F(SMTPAuthTest, SmtplibLogsInWithCramMD5PlainAndLogin) {
    // The script calls auth() directly instead of login(), which would choose the mechanism
    // itself, so it has to set s.user and s.password by hand. PLAIN and LOGIN run under TLS, with
    // a second EHLO after STARTTLS, because the server refuses them in the clear. Only PLAIN sends
    // an initial response; LOGIN waits for the prompts. A refusal raises an exception, whose code
    // and text are printed in the same form as a success.
    const char* script = R"(
import smtplib, ssl, sys
port, ca = int(sys.argv[1]), sys.argv[2]
for mech, tls, password in [('CRAM-MD5', False, 'Secret1'), ('PLAIN', True, 'Secret1'),
                            ('LOGIN', True, 'Secret1'), ('CRAM-MD5', False, 'wrong')]:
    s = smtplib.SMTP('127.0.0.1', port, local_hostname='client.example', timeout=20)
    s.ehlo()
    if tls:
        s.starttls(context=ssl.create_default_context(cafile=ca))
        s.ehlo()
    s.user, s.password = 'joe@example.com', password
    auth = {'CRAM-MD5': s.auth_cram_md5, 'PLAIN': s.auth_plain, 'LOGIN': s.auth_login}[mech]
    try:
        code, text = s.auth(mech, auth, initial_response_ok=(mech == 'PLAIN'))
    except smtplib.SMTPAuthenticationError as e:
        code, text = e.smtp_code, e.smtp_error
    print(mech, code, text.decode())
    s.quit()
)";
    // Starts at a failing value, so a run that never sets it cannot pass for a success.
    int rc = -1;
    const testing::ClientLines lines = site_->RunPythonClient(script, &rc);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(lines);
    const std::vector<std::string> want = {
        "CRAM-MD5 235 2.0.0 Authentication successful",
        "PLAIN 235 2.0.0 Authentication successful",
        "LOGIN 235 2.0.0 Authentication successful",
        "CRAM-MD5 501 5.7.0 Authentication failed",
    };
    // Compares the whole list, so a missing, extra or reordered line fails as well.
    EXPECT_EQ(lines, want);
}

TEST_F(SMTPAuthTest, SwaksEveryMechanism) {
    // swaks goes on to send a message once it is logged in, and the first loop expects that
    // message to be accepted too.
    StandInMessageCommands commands;
    struct Case {
        const char* mechanism;
        const char* tls;  // swaks option
    };
    // PLAIN and LOGIN appear only with TLS, as the policy refuses them otherwise. CRAM-MD5 is run
    // both ways, to show that encryption does not disturb a mechanism that does not need it.
    const Case cases[] = {
        {"CRAM-MD5", ""},   {"DIGEST-MD5", ""}, {"NTLM", ""},
        {"PLAIN", "--tls"}, {"LOGIN", "--tls"}, {"CRAM-MD5", "--tls"},
    };
    for (const Case& c : cases) {
        const std::string out = Swaks(std::string(c.tls) + " --auth " + c.mechanism +
                                      " --auth-user " + kJoe + " --auth-password " + kJoePassword);
        EXPECT_NE(out.find("235 2.0.0 Authentication successful"), std::string::npos)
            << c.mechanism << " " << c.tls << "\n"
            << out;
        EXPECT_NE(out.find("250 2.6.0 Message accepted"), std::string::npos) << c.mechanism;
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
    // A wrong password is refused for each of them.
    for (const Case& c : cases) {
        const std::string out = Swaks(std::string(c.tls) + " --auth " + c.mechanism +
                                      " --auth-user " + kJoe + " --auth-password Wrong9");
        EXPECT_NE(out.find("501 5.7.0 Authentication failed"), std::string::npos)
            << c.mechanism << "\n"
            << out;
        // Searches the whole conversation, so a success at any point after the refusal would be
        // caught as well.
        EXPECT_EQ(out.find("235 "), std::string::npos) << c.mechanism;
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
}

// With full-address log-ins (and two domains, so a bare name names no
// account), a DIGEST-MD5 user name without a domain is completed with the
// realm of the answer (a name with '%' only when the conversion of such names
// is off); a bare PLAIN name is not completed.
TEST_F(SMTPAuthTest, DigestUserNameIsCompletedWithTheRealm) {
    StandInMessageCommands commands;
    // The password is right in both runs, so the outcome depends only on how the bare name joe is
    // completed: DIGEST-MD5 carries a realm to supply the domain, while PLAIN has none.
    const std::string digest =
        Swaks("--auth DIGEST-MD5 --auth-user joe --auth-password " + std::string(kJoePassword));
    EXPECT_NE(digest.find("235 2.0.0 Authentication successful"), std::string::npos) << digest;
    ASSERT_TRUE(site_->Server().WaitIdle());
    const std::string plain =
        Swaks("--tls --auth PLAIN --auth-user joe --auth-password " + std::string(kJoePassword));
    EXPECT_NE(plain.find("501 5.7.0 Authentication failed"), std::string::npos) << plain;
    ASSERT_TRUE(site_->Server().WaitIdle());
    // A name with '%' is left to the log-in check's conversion when that
    // is on; otherwise it is completed like any bare name and names no one.
    for (const bool convert : {true, false}) {
        MailServer().Config.C_Accounts_Policies_Login_ConvertChars = convert;
        const std::string percent = Swaks(
            "--auth DIGEST-MD5 --auth-user 'joe%example.com' "
            "--auth-password " +
            std::string(kJoePassword));
        EXPECT_NE(percent.find(convert ? "235 2.0.0 Authentication successful"
                                       : "501 5.7.0 Authentication failed"),
                  std::string::npos)
            << convert << "\n"
            << percent;
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
}

// GNU SASL sends the part after '@' of an NTLM user name as the NTLM
// domain and only the rest as the user, so NTLM logs in by mailbox name
// (the log-in mode without full addresses).
TEST_F(SMTPAuthTest, MsmtpDigestMD5AndNTLM) {
    StandInMessageCommands commands;
    const testing::TempDir dir;
    struct Case {
        const char* mechanism;
        const char* user;
        bool fullAddress;
    };
    for (const Case& c : {Case{"digest-md5", kJoe, true}, Case{"ntlm", "joe", false},
                          Case{"cram-md5", kJoe, true}}) {
        const char* mechanism = c.mechanism;
        // Switched for each case, because the NTLM run logs in as plain joe while the other two
        // send the full address.
        MailServer().Config.C_Accounts_Policies_Login_LoginSettings = c.fullAddress;
        const std::string rc = dir.File(std::string(mechanism) + ".rc");
        // Each mechanism gets its own file, named after it. TLS is off, so all three mechanisms
        // are tested in the clear. The file holds the password, hence the owner-only mode set on
        // it next.
        testing::WriteRaw(
            rc, "account test\nhost 127.0.0.1\nport " + std::to_string(site_->Port()) +
                    "\nfrom a@example.org\ndomain client.example\nauth " + mechanism + "\nuser " +
                    c.user + "\npassword " + kJoePassword + "\ntls off\n");
        ::chmod(rc.c_str(), 0600);
        const std::string message = dir.File("message.txt");
        testing::WriteRaw(message, "Subject: msmtp test\r\n\r\nHello.\r\n");
        // The --debug option makes msmtp print the SMTP conversation, which the search for the 235
        // reply relies on. The message is fed in by shell redirection, so both paths are quoted.
        const testing::ToolResult r =
            testing::RunTool("msmtp --debug -C " + testing::ShellQuote(rc) + " -a test " + kJoe +
                                 " < " + testing::ShellQuote(message),
                             60);
        EXPECT_EQ(r.exitCode, 0) << mechanism << "\n" << r.output;
        EXPECT_NE(r.output.find("235 2.0.0 Authentication successful"), std::string::npos)
            << mechanism << "\n"
            << r.output;
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
    // One message for each of the three cases, which shows that every log-in was followed by a
    // delivery.
    EXPECT_EQ(commands.Messages().size(), 3u);
}

// ---------------------------------------------------------------------------
// The exchange

TEST_F(SMTPAuthTest, PlainAndLoginNeedTLSUnlessAllowed) {
    const std::string required =
        "538 5.7.11 Encryption required for requested authentication mechanism\r\n";
    {
        // The first attempt carries the correct password and is still refused, so the refusal does
        // not depend on the credentials. The lower-case form shows that letter case does not get
        // round the rule. These refusals return before any log-in check and do not count as failed
        // attempts.
        auto c = Greeted();
        EXPECT_EQ(c->Command("AUTH PLAIN " + Plain(kJoe, kJoePassword)), required);
        EXPECT_EQ(c->Command("AUTH LOGIN"), required);
        EXPECT_EQ(c->Command("auth plain"), required);
        c->Command("QUIT");
    }
    // The same command with the same credentials now succeeds in a new session, so the policy line
    // alone makes the difference.
    WritePolicy("AllowPlainTextAuth=1\r\n");
    auto c = Greeted();
    EXPECT_EQ(c->Command("AUTH PLAIN " + Plain(kJoe, kJoePassword)), kSuccess);
    c->Command("QUIT");
}

// Table test of whole exchanges: line i of a case is sent and must bring reply i, so both lists
// need the same length. Plain text log-in is allowed so that PLAIN and LOGIN can run without TLS.
TEST_F(SMTPAuthTest, ExchangeReplies) {
    WritePolicy("AllowPlainTextAuth=1\r\n");
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // the AUTH line, then the answers
        std::vector<std::string> replies;
    };
    // LOGIN prompts are Base64 text inside a 334 reply; Username: travels as VXNlcm5hbWU6 and
    // Password: as UGFzc3dvcmQ6.
    const std::string username = "334 " + Base64Encode("Username:") + "\r\n";
    const std::string password = "334 " + Base64Encode("Password:") + "\r\n";
    // The cases separate outcomes that are easily confused. A PLAIN answer without separators is a
    // failed log-in, not an unknown mechanism. An initial response to CRAM-MD5, where the server
    // has to speak first, ends as 504. The 70000-character answer must get the line-length reply,
    // not the 504 that an unfinished exchange would otherwise bring.
    const Case cases[] = {
        {"PLAIN with its answer on the next line",
         {"AUTH PLAIN", Plain(kJoe, kJoePassword)},
         {"334 \r\n", kSuccess}},
        {"PLAIN cancelled",
         {"AUTH PLAIN", "*"},
         {"334 \r\n", "501 5.0.0 Authentication cancelled\r\n"}},
        {"PLAIN with a wrong password", {"AUTH PLAIN " + Plain(kJoe, "nope")}, {kFailed}},
        {"PLAIN without its separators", {"AUTH PLAIN " + Base64Encode(kJoe)}, {kFailed}},
        {"PLAIN with an authorisation identity",
         {"AUTH PLAIN " + Base64Encode("someone" + std::string("\0", 1) + kJoe +
                                       std::string("\0", 1) + kJoePassword)},
         {kSuccess}},
        {"LOGIN asks for both",
         {"AUTH LOGIN", Base64Encode(kJoe), Base64Encode(kJoePassword)},
         {username, password, kSuccess}},
        {"LOGIN with the user on the AUTH line asks only for the password",
         {"AUTH LOGIN " + Base64Encode(kJoe), Base64Encode(kJoePassword)},
         {password, kSuccess}},
        {"LOGIN cancelled at the password",
         {"AUTH LOGIN", Base64Encode(kJoe), "*"},
         {username, password, "501 5.0.0 Authentication cancelled\r\n"}},
        {"CRAM-MD5 with an initial response",
         {"AUTH CRAM-MD5 " + Base64Encode("joe digest")},
         {"504 5.7.6 Unrecognized authentication type\r\n"}},
        {"CRAM-MD5 cancelled",
         {"AUTH CRAM-MD5", "*"},
         {"", "501 5.0.0 Authentication cancelled\r\n"}},
        {"an unknown mechanism",
         {"AUTH GSSAPI"},
         {"504 5.7.6 Unrecognized authentication type\r\n"}},
        {"no mechanism", {"AUTH"}, {"504 5.7.6 Unrecognized authentication type\r\n"}},
        {"NTLM starts with an empty challenge",
         {"AUTH NTLM", "*"},
         {"334 \r\n", "501 5.0.0 Authentication cancelled\r\n"}},
        {"an answer beyond the line limit",
         {"AUTH CRAM-MD5", std::string(70000, 'Q')},
         {"", "500 5.5.6 Authentication Exchange line is too long\r\n"}},
    };
    for (const Case& c : cases) {
        // A new session for each case keeps failed-attempt counts and a completed log-in from
        // affecting the next one.
        auto client = Greeted();
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const std::string reply = client->Command(c.lines[i]);
            // An expected reply left empty marks a CRAM-MD5 challenge, whose text changes every
            // time, so only its 334 code is compared.
            if (c.replies[i].empty())
                EXPECT_EQ(reply.substr(0, 4), "334 ") << c.name << " " << i;
            else
                EXPECT_EQ(reply, c.replies[i]) << c.name << " " << i;
        }
        // The session goes on (or, after a success, refuses a second AUTH).
        const bool succeeded = c.replies.back() == kSuccess;
        // This probe is answered with a single line in either state and opens no exchange: 503
        // once logged in, 504 otherwise. After the overlong answer it also shows that the rest of
        // that line is not taken for a new command.
        EXPECT_EQ(client->Command("AUTH CRAM-MD5 x"),
                  succeeded ? "503 5.5.1 Authentication already done\r\n"
                            : "504 5.7.6 Unrecognized authentication type\r\n")
            << c.name;
        client->Command("QUIT");
        ASSERT_TRUE(site_->Server().WaitIdle());
    }
}

// Every CRAM-MD5 exchange gets a challenge of its own, also within one
// session.
TEST_F(SMTPAuthTest, CramMD5ChallengesAreFresh) {
    // Collects challenges across both sessions. Two sessions of two exchanges give four, and each
    // is compared with all earlier ones, so a repeat within a session or between sessions is
    // found.
    std::vector<std::string> seen;
    for (int session = 0; session < 2; ++session) {
        auto c = Greeted();
        for (int i = 0; i < 2; ++i) {
            const std::string reply = c->Command("AUTH CRAM-MD5");
            ASSERT_EQ(reply.substr(0, 4), "334 ");
            // Cuts off the four characters of "334 " and the final CR LF, six in all: a reply of
            // 30 characters leaves 24 of Base64.
            const std::string challenge = Base64Decode(reply.substr(4, reply.size() - 6));
            EXPECT_TRUE(testing::MatchesPattern(challenge, "<\\d+\\.\\d+@mail\\.example\\.test>"))
                << challenge;
            for (const std::string& s : seen) EXPECT_NE(challenge, s);
            seen.push_back(challenge);
            // Cancelling ends the exchange, so the same session can ask for another challenge, and
            // it does not count towards the failed-attempt limit.
            EXPECT_EQ(c->Command("*"), "501 5.0.0 Authentication cancelled\r\n");
        }
        c->Command("QUIT");
    }
}

// Uses up exactly kSMTPMaxFailedAuth failures in one session. Each of those attempts must still
// get a challenge and the ordinary failure reply, so a limit that strikes one attempt early fails
// inside the loop.
TEST_F(SMTPAuthTest, FailedAttemptsAreBounded) {
    auto c = Greeted();
    for (int i = 0; i < kSMTPMaxFailedAuth; ++i) {
        ASSERT_EQ(c->Command("AUTH CRAM-MD5").substr(0, 4), "334 ");
        // The answer has the form of a CRAM-MD5 response, a name, a space and 32 hex digits, but
        // the digest is not computed from the challenge. It therefore reaches the log-in check and
        // is counted there.
        EXPECT_EQ(c->Command(Base64Encode(std::string(kJoe) + " 00000000000000000000000000000000")),
                  kFailed)
            << i;
    }
    // The count has now reached the limit, which HandleAuth tests before it looks at the
    // mechanism, so the reply is 421 instead of a challenge and the connection closes.
    EXPECT_EQ(c->Command("AUTH CRAM-MD5"), "421 4.7.0 Too many failed authentication attempts\r\n");
    EXPECT_TRUE(c->ClosedByServer());
}

// AUTH belongs before the transaction and after a new EHLO following
// STARTTLS; a log-in made survives RSET.
TEST_F(SMTPAuthTest, AuthStateRules) {
    StandInMessageCommands commands;
    WritePolicy("AllowPlainTextAuth=1\r\n");
    auto c = Greeted();
    // Opens a transaction, so the AUTH that follows is refused for its position although its
    // credentials are correct. The same line succeeds after RSET.
    EXPECT_EQ(c->Command("MAIL FROM:<a@example.org>").substr(0, 4), "250 ");
    EXPECT_EQ(c->Command("AUTH PLAIN " + Plain(kJoe, kJoePassword)),
              "503 5.5.1 Incorrect command sequence\r\n");
    EXPECT_EQ(c->Command("RSET"), "250 2.0.0 Reset state\r\n");
    EXPECT_EQ(c->Command("AUTH PLAIN " + Plain(kJoe, kJoePassword)), kSuccess);
    EXPECT_EQ(c->Command("RSET"), "250 2.0.0 Reset state\r\n");
    // The 503 for a second log-in is the proof that RSET cleared the transaction but kept the
    // authenticated state.
    EXPECT_EQ(c->Command("AUTH PLAIN " + Plain(kJoe, kJoePassword)),
              "503 5.5.1 Authentication already done\r\n");
    c->Command("QUIT");
}

// A failed log-in that locks the account tarpits the client when the
// settings ask for it; the failure reply is the only answer.
TEST_F(SMTPAuthTest, LockingFailureTarpitsTheClient) {
    FakeTarpit tarpit;
    TMailServer& s = MailServer();
    // The tarpit entry needs the log-in policy and the tarpit setting both switched on, and an
    // account that the check reports as locked. With Attempts at 2, bad1 is a plain failure that
    // leaves no entry, and bad2 locks the account and brings the entry with reason L.
    s.C_Accounts_Policies_Login_Enable = 1;
    s.C_Accounts_Policies_Login_Attempts = 2;
    s.C_Accounts_Policies_Login_BlockPeriod = 10;
    s.C_Accounts_Policies_Login_Block = 1;
    s.C_Mail_Security_Tarpit_Login = 1;
    WritePolicy("AllowPlainTextAuth=1\r\n");
    auto c = Greeted();
    EXPECT_EQ(c->Command("AUTH PLAIN " + Plain(kJoe, "bad1")), kFailed);
    EXPECT_EQ(tarpit.Reason("127.0.0.1"), '\0');
    EXPECT_EQ(c->Command("AUTH PLAIN " + Plain(kJoe, "bad2")), kFailed);
    EXPECT_TRUE(c->ClosedByServer());
    // Nothing may follow the failure reply before the close; a second copy of it would show up
    // here.
    EXPECT_EQ(c->Pending(), "");
    EXPECT_EQ(tarpit.Reason("127.0.0.1"), 'L');
    ASSERT_TRUE(site_->Server().WaitIdle());
    // The account's failures are forgotten for the next tests.
    ::unlink(site_->Installation().Mail("example.com/joe/login.dat").c_str());
}

}  // namespace
}  // namespace corvane
