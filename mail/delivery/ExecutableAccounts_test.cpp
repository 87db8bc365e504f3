#include "mail/delivery/ExecutableAccounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServiceNotices.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "store/AccountRecord.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/LoopbackHTTPServer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// The message, the accounts and the recording seams; a loopback HTTP
// server, started once, answers URL accounts.
class ExecutableAccountTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { http_ = new testing::LoopbackHTTPServer(); }
    static void TearDownTestSuite() {
        delete http_;
        http_ = nullptr;
    }

    void SetUp() override {
        ApplySettingsDefaults(false);
        MailServer().Config.C_System_Log_Services_SMTP = ltDebug;
        message_ = installation_.Root() + "incoming.tmp";
        PutIntoOutgoingQueueHook().Set(
            [this](TSMTPConnection& conn, std::string_view list, std::string_view, bool) {
                forwards_.push_back(std::string(list) + "|" + conn.MailFrom.str());
                return true;
            });
        MakeNoReplyAddressHook().Set([](std::string_view address) {
            return "<noreply-" + ExtractAddress(address, true) + ">";
        });
    }
    void TearDown() override { ResetDeliverySeams(); }

    TSMTPConnection Message(const std::string& subject, const std::string& body = "body\r\n",
                            const std::string& sender = "<a@remote.test>") {
        WriteRaw(message_, "From: Someone <a@remote.test>\r\nTo: run@example.com\r\nSubject: " +
                               subject + "\r\n\r\n" + body);
        TSMTPConnection conn;
        conn.FileName = message_;
        conn.MailFrom = sender;
        conn.MessageID = "MID1";
        conn.NestingLevel = 1;
        // A sender that may run an account without a password; who may is
        // the business of AllowedSenders.
        conn.Authenticated = true;
        LoadRecipientList(conn, "<run@example.com>;");
        conn.RecipientIndex = 0;
        return conn;
    }
    // Every SMTP log line written so far.
    std::string Logs() const {
        std::string logs;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(installation_.Root() + "logs", ec))
            if (e.is_regular_file()) logs += ReadRaw(e.path());
        return logs;
    }
    // A script in a folder whose name holds blanks and shell characters that
    // writes one "[arg]" line per argument to args.txt, copies its standard
    // input to stdin.txt and exits with Code.
    std::string Script(int code = 0) {
        const std::string folder = installation_.Root() + "dir with $(x) ; & 'q'";
        fs::create_directories(folder);
        const std::string script = folder + "/dump args.sh";
        WriteRaw(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" +
                             Args() + "\"\ncat > \"" + installation_.Root() + "stdin.txt\"\nexit " +
                             std::to_string(code) + "\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    std::string Args() const { return installation_.Root() + "args.txt"; }
    TUserSetting Executable(const std::string& application, const std::string& parameters,
                            TExecutableType type = etExecutable) {
        TUserSetting account;
        account.Kind = aaExecutable;
        account.Aliases = "run";
        account.Variant.Executable.Application = application;
        account.Variant.Executable.Parameters = parameters;
        account.Variant.Executable.ExecType = type;
        account.Variant.Executable.ExecForwardCopy = "copy@remote.test  ";
        return account;
    }

    static testing::LoopbackHTTPServer* http_;
    testing::TestInstallation installation_;
    testing::GeneratedMessageCapture capture_;
    std::string message_;
    std::vector<std::string> forwards_;
};
testing::LoopbackHTTPServer* ExecutableAccountTest::http_ = nullptr;

TEST_F(ExecutableAccountTest, ProgramGetsMessageValuesAsLiteralArguments) {
    const std::string script = Script(0);
    const TUserSetting account =
        Executable(script, "--subject=%%subject%% \"two words\" %%sender%%");
    TSMTPConnection conn = Message("$(touch pwned); rm -rf x 'a b' \"c\" `id`");
    const std::string original = ReadRaw(message_);
    EXPECT_TRUE(DeliverToExecutable(conn, account, "run@example.com"));
    EXPECT_EQ(ReadRaw(Args()),
              "[--subject=$(touch pwned); rm -rf x 'a b' \"c\" `id`]\n[two words]\n"
              "[<a@remote.test>]\n");
    EXPECT_EQ(ReadRaw(installation_.Root() + "stdin.txt"), original) << "the message on stdin";
    EXPECT_FALSE(fs::exists(installation_.Root() + "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_NE(Logs().find("Executable " + script + " --subject="), std::string::npos) << Logs();
    EXPECT_NE(Logs().find("Success [0]"), std::string::npos);
    EXPECT_EQ(forwards_, (std::vector<std::string>{"copy@remote.test|<noreply-a@remote.test>"}));

    // A failing program is logged as a failure; the account still counts
    // as served, and a null sender gets no forwarded copy.
    const TUserSetting failing = Executable(Script(3), "x");
    forwards_.clear();
    TSMTPConnection bounce = Message("s", "body\r\n", "<>");
    EXPECT_TRUE(DeliverToExecutable(bounce, failing, "run@example.com"));
    EXPECT_NE(Logs().find(" x Failure"), std::string::npos) << Logs();
    EXPECT_TRUE(forwards_.empty());
}

// Without a subject password a program runs only for a sender that proves
// itself (an authenticated session, a trusted client) or one the
// administrator's list admits; a local envelope sender alone does not.
TEST_F(ExecutableAccountTest, AllowedSenders) {
    const std::string list = ConfigFolder() + kExecutableSendersFile;
    struct Case {
        const char* name;
        const char* sender;
        bool authenticated, localClient;
        const char* listed;    // the list file, nullptr for none
        const char* password;  // the account's, put first in the subject
        bool runs;
    } const cases[] = {
        {"outside sender", "<a@remote.test>", false, false, nullptr, "", false},
        {"forged local sender", "<boss@example.com>", false, false, nullptr, "", false},
        {"authenticated", "<a@remote.test>", true, false, nullptr, "", true},
        {"trusted client", "<a@remote.test>", false, true, nullptr, "", true},
        {"listed sender", "<a@remote.test>", false, false, "s:*@remote.test\r\n", "", true},
        {"another sender listed", "<a@remote.test>", false, false, "s:b@remote.test\r\n", "",
         false},
        {"account open to all", "<a@remote.test>", false, false, "# open\r\nrun@example.com\r\n",
         "", true},
        {"password instead", "<a@remote.test>", false, false, nullptr, "Secret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(list);
        if (c.listed) WriteRaw(list, c.listed);
        std::filesystem::remove(Args());
        forwards_.clear();
        TUserSetting account = Executable(Script(0), "x");
        account.Variant.Executable.ExecPass = c.password;
        TSMTPConnection conn = Message(std::string(c.password) + " hello", "body\r\n", c.sender);
        conn.Authenticated = c.authenticated;
        conn.LocalClient = c.localClient;
        conn.SenderIsLocal = true;  // what a local domain in MAIL FROM gives
        EXPECT_TRUE(DeliverToExecutable(conn, account, "run@example.com"));
        EXPECT_EQ(fs::exists(Args()), c.runs);
        EXPECT_EQ(forwards_.size(), c.runs ? 1u : 0u) << "a refused message is not forwarded";
    }
    EXPECT_NE(Logs().find("not run for boss@example.com: the sender may not run it"),
              std::string::npos)
        << Logs();
    std::filesystem::remove(list);
}

TEST_F(ExecutableAccountTest, SubjectPassword) {
    const struct {
        std::string password, subject;
        bool runs;
        std::string seen;  // the subject the program sees
    } cases[] = {
        {"secret", "secret hello", true, "hello"},
        {"secret  ", "secret hello", true, "hello"},
        {"secret", "secrethello", true, "hello"},
        {"secret", "hello secret", false, ""},
        {"secret", "Secret hello", false, ""},
        {"secret", "=?utf-8?B?" + std::string("c2VjcmV0IGdyw7zDnw==") + "?=", true,
         "=?utf-8?B?Z3LDvMOf?="},
        {"", "anything", true, "anything"},
    };
    const std::string script = Script(0);
    for (const auto& c : cases) {
        fs::remove(Args());
        forwards_.clear();
        TUserSetting account = Executable(script, "%%subject%%");
        account.Variant.Executable.ExecPass = c.password;
        TSMTPConnection conn = Message(c.subject);
        EXPECT_TRUE(DeliverToExecutable(conn, account, "run@example.com"));
        EXPECT_EQ(conn.FileName.str(), message_) << "the entry file is back";
        EXPECT_EQ(fs::exists(Args()), c.runs) << c.subject;
        EXPECT_EQ(forwards_.size(), c.runs ? 1u : 0u) << c.subject;
        if (c.runs) {
            EXPECT_EQ(ReadRaw(Args()), "[" + DecodeMimeWords(c.seen) + "]\n") << c.subject;
        }
    }
    EXPECT_EQ(Logs().find("secret"), std::string::npos) << "the password is never logged";
}

TEST_F(ExecutableAccountTest, URLAccount) {
    ASSERT_FALSE(http_->Port().empty());
    const TUserSetting account = Executable(http_->Base() + "/run?s=", "%%subject%%&x=1", etURL);
    TSMTPConnection conn = Message("a b&c");
    EXPECT_TRUE(DeliverToExecutable(conn, account, "run@example.com"));
    std::string path;
    ASSERT_TRUE(http_->NextPath(path));
    EXPECT_EQ(path, "/run?s=a%20b%26c&x=1");
    EXPECT_NE(Logs().find("Executable  Success [0]"), std::string::npos) << Logs();
}

TUserSetting Notification() {
    TUserSetting account;
    account.Kind = aaNotification;
    account.Aliases = "pager";
    TNotificationAccount& n = account.Variant.Notification;
    n.NotifyTo = "phone@pager.test";
    n.SendFrom = 1;
    n.SendSubject = 1;
    n.SendBody = 1;
    n.Size = 128;
    n.Count = 3;
    return account;
}

TEST_F(ExecutableAccountTest, NoticesSplitIntoLabelledParts) {
    const struct {
        std::uint8_t count;
        std::size_t bodyLength;
        std::vector<std::string> subjects;
    } cases[] = {
        {3, 300, {"hello 1/3", "hello 2/3", "hello 3/3"}},
        {3, 100, {"hello"}},
        {2, 300, {"hello 1/2", "hello 2/2"}},
        {0, 300, {"hello"}},
    };
    for (const auto& c : cases) {
        capture_.Clear();
        TUserSetting account = Notification();
        account.Variant.Notification.Count = c.count;
        TSMTPConnection conn = Message("hello", std::string(c.bodyLength, 'x') + "\r\n");
        EXPECT_TRUE(DeliverToNotification(conn, account, "pager@example.com"));
        const auto notices = capture_.Messages();
        ASSERT_EQ(notices.size(), c.subjects.size()) << c.bodyLength;
        std::string body;
        for (std::size_t i = 0; i < notices.size(); ++i) {
            const std::string parsed =
                testing::ParseWithPythonEmail(notices[i].Text, {"Subject", "To"});
            EXPECT_EQ(parsed.rfind("Subject: " + c.subjects[i] +
                                       "\nTo: pager@example.com\nBODY\n"
                                       "F: <a@remote.test> S: hello ",
                                   0),
                      0u)
                << parsed;
            EXPECT_EQ(notices[i].Recipients, "phone@pager.test");
            EXPECT_EQ(notices[i].MailFrom, "<>");
            const std::size_t start = notices[i].Text.find("S: hello ") + 9;
            body += notices[i].Text.substr(start, notices[i].Text.size() - start - 2);
        }
        if (c.count >= 3 || c.bodyLength < 128) {
            EXPECT_EQ(body, std::string(c.bodyLength, 'x') + "\r\n") << "the pieces make the text";
        }
    }
}

TEST_F(ExecutableAccountTest, NoticeFilterAndForward) {
    std::int32_t fileAnswer = 1;
    MatchContentFilterFileHook().Set(
        [&](TSMTPConnection&, std::string_view) { return fileAnswer; });
    const std::string filterFile = installation_.Root() + "notify.xml";
    WriteRaw(filterFile, "<filters/>");
    const struct {
        std::uint8_t type, send;
        std::int32_t fileAnswer;
        bool notified;
    } cases[] = {
        {0, 0, 0, true},  {1, 1, 1, false}, {2, 1, 1, true},  {2, 1, 0, false},
        {2, 0, 1, false}, {2, 0, 0, true},  {2, 0, -1, true}, {3, 1, 1, false},
    };
    for (const auto& c : cases) {
        capture_.Clear();
        forwards_.clear();
        fileAnswer = c.fileAnswer;
        TUserSetting account = Notification();
        account.Variant.Notification.FilterType = c.type;
        account.Variant.Notification.Send = c.send;
        account.Variant.Notification.FilterFile = filterFile;
        account.Variant.Notification.ForwardCopy = "keep@remote.test";
        TSMTPConnection conn = Message("hello");
        EXPECT_TRUE(DeliverToNotification(conn, account, "pager@example.com"));
        EXPECT_EQ(!capture_.Messages().empty(), c.notified)
            << int(c.type) << " " << int(c.send) << " " << c.fileAnswer;
        EXPECT_EQ(forwards_.size(), 1u) << "the copy is forwarded whatever the filter says";
    }
    forwards_.clear();
    TSMTPConnection bounce = Message("hello", "body\r\n", "<>");
    TUserSetting account = Notification();
    account.Variant.Notification.ForwardCopy = "keep@remote.test";
    DeliverToNotification(bounce, account, "pager@example.com");
    EXPECT_TRUE(forwards_.empty());
}

TEST_F(ExecutableAccountTest, NoticeIntoSubjectWithTextsAndSender) {
    TUserSetting account = Notification();
    TNotificationAccount& n = account.Variant.Notification;
    n.IntoSubject = 1;
    n.Count = 1;
    n.Sender = lsOwner;
    n.From = "Pager <pager@example.com>";
    n.Body = "New mail: %%subject%%";
    TSMTPConnection conn = Message("hello", "short text\r\n");
    DeliverToNotification(conn, account, "pager@example.com");
    const auto notices = capture_.Messages();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].MailFrom, "<pager@example.com>");
    EXPECT_EQ(testing::ParseWithPythonEmail(notices[0].Text, {"Subject", "From"}),
              "Subject: New mail: hello  F: <a@remote.test> S: hello short text\n"
              "From: Pager <pager@example.com>\nBODY\nNew mail: hello\n\n"
              "F: <a@remote.test> S: hello short text\n\n");
}

TEST_F(ExecutableAccountTest, InstantMessages) {
    struct Sent {
        std::string from, to, body;
    };
    std::vector<Sent> sent;
    SendIMMessageHook().Set(
        [&](std::string_view from, std::string_view to, std::string_view, std::string_view body) {
            sent.push_back({std::string(from), std::string(to), std::string(body)});
            return true;
        });
    Message("hi there", "line\r\n");
    const struct {
        std::string node, sender, from;
    } cases[] = {
        {"", "", "a@remote.test"},
        {"mailnode", "", "a%remote.test@mailnode"},
        {"mailnode", "Boss <boss@corp.test>", "Boss <boss%corp.test@mailnode>"},
    };
    for (const auto& c : cases) {
        sent.clear();
        MailServer().C_IM_EmailTransportNode = c.node;
        WriteRaw(message_, "From: a@remote.test\r\nSubject: hi there\r\n\r\nline\r\n");
        EXPECT_TRUE(SendMessageAsIM(message_, "xmpp:bob@im.test;other", c.sender, false));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].from, c.from);
        EXPECT_EQ(sent[0].to, "xmpp:bob@im.test");
        EXPECT_EQ(sent[0].body, "\r\nSubject: hi there\r\nFrom: " +
                                    (c.sender.empty() ? std::string("a@remote.test") : c.sender) +
                                    "\r\n\r\nline\r\n");
    }
    MailServer().C_IM_General_Disable = 1;
    EXPECT_FALSE(SendMessageAsIM(message_, "xmpp:bob@im.test", "", true));
    EXPECT_FALSE(fs::exists(message_)) << "the file asked to go is deleted";
}

TEST_F(ExecutableAccountTest, SMSThroughTheGateway) {
    std::vector<std::string> calls;
    ControlTextCallHook().Set([&](std::string& reply, std::string_view f, std::string_view a) {
        calls.push_back(std::string(f) + " " + std::string(a));
        reply = "OK";
        return true;
    });
    MailServer().C_SMSService_Active = 1;
    TSMTPConnection conn = Message("Alert", std::string(3000, 'y') + "   \r\n");
    EXPECT_EQ(BuildSMSText(conn), "Alert\r\n" + std::string(2041, 'y'));
    SendMessageAsSMS(conn, "<sms:+420123@sms.test>");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("&number=%2B420123&"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("sender=a%40remote.test"), std::string::npos) << calls[0];

    conn = Message("Short", "hello  \r\n");
    EXPECT_EQ(BuildSMSText(conn), "Short\r\nhello");
    MailServer().C_SMSService_Active = 0;
    SendMessageAsSMS(conn, "sms:1@sms.test");
    EXPECT_EQ(calls.size(), 1u) << "nothing sent with the service off";
    ControlTextCallHook().Reset();
}

TEST_F(ExecutableAccountTest, AppendTextFile) {
    const std::string text = installation_.Root() + "footer.txt";
    WriteRaw(text, "Subject was %%subject%%\r\n.dot\r\n");
    const std::string out = installation_.Root() + "out.txt";
    TSMTPConnection conn = Message("hello");
    {
        TTextFile f;
        AssignTextFileName(f, out);
        ASSERT_TRUE(f.Rewrite());
        AppendTextFileToMessage(text, f, &conn, me7bit, "");
        AppendTextFileToMessage(text, f, nullptr, meBase64, "");
        AppendTextFileToMessage(installation_.Root() + "missing.txt", f, &conn, me7bit, "");
        AppendTextFileToMessage("", f, &conn, me7bit, "");
        f.Close();
    }
    EXPECT_EQ(ReadRaw(out),
              "Subject was hello\r\n..dot\r\nU3ViamVjdCB3YXMgJSVzdWJqZWN0JSUg\r\n"
              "LmRvdCAg\r\n");
}

}  // namespace
}  // namespace corvane
