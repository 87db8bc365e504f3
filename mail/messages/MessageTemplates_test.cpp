#include "mail/messages/MessageTemplates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "store/AccountRecord.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

constexpr const char* kMessage =
    "From: \"Jane Doe\" <jane@sender.example>\r\n"
    "To: Bob <bob@example.com>\r\n"
    "Cc: carol@example.com\r\n"
    "Subject: Re: hello =?utf-8?B?R3LDvMOfZQ==?=\r\n"
    "Message-Id: <abc@sender.example>\r\n"
    "\r\n"
    "First line\r\n"
    "Second line\r\n";

class MessageTemplatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        MailServer().C_Mail_SMTP_Other_MailboxSeparator = '+';
        installation_.AddDomains({"example.com"});
        conn_.FileName = testing::WriteTestFile(dir_, "msg.tmp", kMessage);
        conn_.MailFrom = "<bounce@sender.example>";
        conn_.Recipients = "<bob+news@example.com>;<dave@example.com>;";
        conn_.RecipientCount = 2;
        conn_.MessageSize = 2048;
        conn_.SpamProbability = 2560;
    }
    std::string Expand(const std::string& text, bool noExternal = false) {
        return ExpandMessageVariables(conn_, text, noExternal, false);
    }
    testing::TestInstallation installation_;
    testing::FakeDeliverySeams seams_;
    testing::TempDir dir_;
    TSMTPConnection conn_;
};

TEST_F(MessageTemplatesTest, PlaceholdersTakeTheMessageValues) {
    struct Case {
        const char* text;
        const char* expected;
    } const cases[] = {
        {"no placeholders at all", "no placeholders at all"},
        {"%%from%%", "\"Jane Doe\" <jane@sender.example>"},
        {"%%FROM%%", "\"Jane Doe\" <jane@sender.example>"},
        {"%%from_email%%/%%from_alias%%/%%from_domain%%",
         "jane@sender.example/jane/sender.example"},
        {"%%from_name%%|%%to_name%%", "Jane Doe|Bob"},
        {"%%to_email%%", "bob@example.com"},
        {"%%subject%%", "Re: hello Grüße"},
        {"%%sender%% %%sender_email%% %%sender_alias%% %%sender_domain%%",
         "<bounce@sender.example> bounce@sender.example bounce sender.example"},
        {"%%recipient%%", "<bob+news@example.com>;<dave@example.com>;"},
        {"%%recipient_email%% %%recipient_alias%% %%recipient_domain%%",
         "bob+news@example.com bob+news example.com"},
        {"%%current_recipient%% [%%extension%%] [%%extensionnosep%%]",
         "bob+news@example.com [+news] [news]"},
        {"%%message-id%%", "<abc@sender.example>"},
        {"%%size%% %%spamprobability%% %%spampercentage%%", "2.00 0.26 25.60"},
        {"%%bcc_recipient%%", "<bob+news@example.com>;<dave@example.com>;"},
        {"%%\\from%% is %%from_alias%%", "%%from%% is jane"},
        {"%%unknown%% stays", "%%unknown%% stays"},
        {"%%from", "%%from"},
        {"%%copy Subject: 0 10%%", "Re: hello "},
        {"%%copy Subject:%%", ""},
        {"%%delete Subject: 0 4%%", "hello Grüße"},
        {"%%header Message-Id%%", "<abc@sender.example>"},
        {"[%%body 5%%]", "[First]"},
        {"%%formatdatetime \"year\" yyyy%%", nullptr},
    };
    for (const Case& c : cases) {
        const std::string got = Expand(c.text);
        if (c.expected == nullptr)
            EXPECT_TRUE(got.starts_with("year 2")) << got;
        else
            EXPECT_EQ(got, c.expected) << c.text;
    }
    EXPECT_EQ(Expand("%%body%%"), "First line\r\nSecond line\r\n");
    EXPECT_EQ(Expand("%%header%%").substr(0, 40), std::string(kMessage).substr(0, 40));
    EXPECT_TRUE(Expand("%%header%%").ends_with("<abc@sender.example>\r\n"));
    const std::string id = Expand("%%uniqueid%%");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(id, Expand("%%uniqueid%%"));

    // Only inserted text is percent-encoded.
    EXPECT_EQ(ExpandMessageVariables(conn_, "%%\\from%%", false, true), "%25%25from%%");
    EXPECT_EQ(ExpandMessageVariables(conn_, "x=%%from_name%%", false, true), "x=Jane%20Doe");

    // Without recipients the primary domain stands in.
    conn_.Recipients.clear();
    conn_.RecipientCount = 0;
    EXPECT_EQ(Expand("%%recipient_domain%%"), "example.com");
    EXPECT_EQ(Expand("[%%extension%%]"), "[]");
}

TEST_F(MessageTemplatesTest, PiecesKeepInsertedValuesApart) {
    const std::vector<TExpandedPiece> pieces = ExpandMessageVariablePieces(
        conn_, "run %%sender%%%%sender_email%% and %%\\ %%nosuch%% end", true);
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].Text, "run ");
    EXPECT_FALSE(pieces[0].Inserted);
    EXPECT_EQ(pieces[1].Text, "<bounce@sender.example>");
    EXPECT_TRUE(pieces[1].Inserted);
    EXPECT_EQ(pieces[2].Text, "");
    EXPECT_EQ(pieces[3].Text, "bounce@sender.example");
    EXPECT_TRUE(pieces[3].Inserted);
    EXPECT_EQ(pieces[4].Text, " and %% %%nosuch%% end");
    EXPECT_FALSE(pieces[4].Inserted);
    std::string joined;
    for (const TExpandedPiece& p : pieces) joined += p.Text;
    EXPECT_EQ(joined, Expand("run %%sender%%%%sender_email%% and %%\\ %%nosuch%% end", true));
    EXPECT_TRUE(ExpandMessageVariablePieces(conn_, "", true).empty());
}

TEST_F(MessageTemplatesTest, FromNameIsEmptyForABareAddress) {
    WriteRaw(conn_.FileName.str(),
             "From: jane@sender.example\r\nTo: <bob@example.com>\r\n\r\nx\r\n");
    EXPECT_EQ(Expand("[%%from_name%%][%%to_name%%]"), "[][]");
}

TEST_F(MessageTemplatesTest, BccRecipientsAreThoseNoAddressFieldNames) {
    conn_.Recipients = "<BOB@example.com>;<carol@example.com>;<hidden@example.com>;";
    conn_.RecipientCount = 3;
    EXPECT_EQ(GetBccRecipients(conn_), "<hidden@example.com>;");
    conn_.Recipients = "<bob@example.com>;<carol@example.com>;";
    conn_.RecipientCount = 2;
    EXPECT_EQ(Expand("[%%bcc_recipient%%]"), "[]");
    conn_.ParentRecipients = "<x@example.com>;<bob@example.com>;";
    conn_.ParentRecipientCount = 2;
    EXPECT_EQ(GetBccRecipients(conn_), "<x@example.com>;");
}

TEST_F(MessageTemplatesTest, IncludedFilesAreExpandedDotStuffedAndBounded) {
    const std::string inc =
        testing::WriteTestFile(dir_, "inc.txt", "Hi %%from_alias%%\r\n.end\r\n");
    EXPECT_EQ(Expand("%%include " + inc + "%%"), "Hi jane\r\n..end\r\n");
    EXPECT_EQ(Expand("%%include " + dir_.File("missing.txt") + "%%"), dir_.File("missing.txt"));

    // A file that includes itself stops after the depth limit.
    const std::string self = dir_.File("self.txt");
    WriteRaw(self, "x %%include " + self + "%%\r\n");
    const std::string deep = Expand("%%include " + self + "%%");
    std::size_t count = 0;
    for (std::size_t p = deep.find("x "); p != std::string::npos; p = deep.find("x ", p + 1))
        ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(kMaxIncludeDepth));

    // A message value that would move the file name elsewhere gives nothing.
    WriteRaw(conn_.FileName.str(), "From: x\r\nSubject: ../../etc/passwd\r\n\r\nx\r\n");
    EXPECT_EQ(Expand("[%%include " + dir_.Folder() + "%%subject%%%%]"), "[]");

    // Received text never reaches a file or a command.
    EXPECT_EQ(Expand("%%include " + inc + "%% %%exec echo hi%%", true),
              "%%include " + inc + "%% %%exec echo hi%%");
}

TEST_F(MessageTemplatesTest, InsertedValuesAreNeverReadAsTemplateText) {
    const std::string marker = dir_.File("ran");
    WriteRaw(conn_.FileName.str(), "From: x@y.example\r\nSubject: %%exec touch " + marker +
                                       "%% %%include /etc/hostname%% %%from%%\r\n\r\nx\r\n");
    const std::string out = Expand("S: %%subject%% E: %%exec echo done%%");
    EXPECT_EQ(out, "S: %%exec touch " + marker + "%% %%include /etc/hostname%% %%from%% E: done\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(MessageTemplatesTest, CommandsGetMessageValuesAsOneLiteralArgument) {
    const std::string marker = dir_.File("x");
    const std::string args = dir_.File("args");
    const std::string script = testing::WriteTestFile(
        dir_, "record.py",
        "import sys\nopen(sys.argv[1], 'w').write('\\n'.join(sys.argv[2:]))\nprint('ok')\n");
    const std::string subject = "$(touch " + marker + "); rm -rf / 'quoted' \"double\" `id`";
    WriteRaw(conn_.FileName.str(), "From: x@y.example\r\nSubject: " + subject + "\r\n\r\nx\r\n");
    const std::string out = Expand("[%%exec " + std::string(testing::kPython) + " " + script + " " +
                                   args + " %%subject%% tail%%]");
    EXPECT_EQ(out, "[ok\n]");
    EXPECT_EQ(ReadRaw(args), subject + "\ntail");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(MessageTemplatesTest, HeaderDirectiveLinesAreNoBodyLines) {
    bool writeLine = true;
    EXPECT_EQ(
        ExpandMessageVariablesEx(conn_, "$$setsubject Hello$$", writeLine, nullptr, false, false),
        "");
    EXPECT_FALSE(writeLine);
    EXPECT_EQ(
        ExpandMessageVariablesEx(conn_, "plain %%from_alias%%", writeLine, nullptr, false, false),
        "plain jane");
    EXPECT_TRUE(writeLine);

    std::string value;
    EXPECT_TRUE(FindDollarDirective("x $$SetSubject Re %%from_alias%%$$ y", &conn_, "$$setsubject",
                                    false, value));
    EXPECT_EQ(value, "Re jane");
    EXPECT_FALSE(FindDollarDirective("$$setsubject open", nullptr, "$$setsubject", false, value));
    EXPECT_TRUE(FindDollarDirective("$$setheader X-A: 1$$ $$setheader X-B: 2$$", nullptr,
                                    "$$setheader", true, value));
    EXPECT_EQ(value, "X-A: 1\r\nX-B: 2\r\n");
}

TEST_F(MessageTemplatesTest, Base64IncludeWritesTheLineItself) {
    std::string data;
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i & 0xFF);
    const std::string bin = testing::WriteTestFile(dir_, "a.bin", data);
    const std::string outName = dir_.File("out.txt");
    TTextFile out;
    AssignTextFileName(out, outName);
    ASSERT_TRUE(out.Rewrite());
    bool writeLine = true;
    ExpandMessageVariablesEx(conn_, "B:%%include_base64 " + bin + "%%", writeLine, &out, false,
                             false);
    out.Close();
    EXPECT_FALSE(writeLine);
    const std::string check = testing::RunPython(dir_, R"(
import base64, sys
text = open(sys.argv[1], 'rb').read()
assert text.startswith(b'B:'), text[:10]
body = text[2:]
assert all(len(l) <= 72 for l in body.split(b'\r\n'))
print(base64.b64decode(body) == open(sys.argv[2], 'rb').read())
)",
                                                 {outName, bin});
    EXPECT_EQ(check, "True\n");
}

TEST_F(MessageTemplatesTest, GeneratedHeaderFollowsTheTemplateDirectives) {
    const std::string templ = testing::WriteTestFile(
        dir_, "t.txt",
        "$$setsubject Alert for %%from_alias%%$$\r\n$$setreplyto help@example.com$$\r\n"
        "$$setheader X-Tag: one$$\r\n$$setpartboundary b0undary$$\r\n"
        "$$setsender <notices@example.com>$$\r\n$$setrecipient ops@example.com$$\r\nBody\r\n");
    const std::string file = dir_.File("gen.eml");
    TTextFile out;
    AssignTextFileName(out, file);
    ASSERT_TRUE(out.Rewrite());
    TSMTPConnection fresh;
    fresh.MailFrom = "<>";
    std::string from = "Server <postmaster@example.com>", to = "jane@example.com",
                subject = "ignored\r\nBcc: evil@x.test";
    WriteTemplateMessageHeader(fresh, templ, &conn_, out, from, to, subject, nullptr, false, true);
    out.Write("\r\n--b0undary\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b0undary--\r\n");
    out.Close();
    EXPECT_EQ(subject, "Alert for jane");
    EXPECT_EQ(to, "ops@example.com");
    EXPECT_EQ(fresh.MailFrom.str(), "<notices@example.com>");
    const std::string got = testing::RunPython(dir_, R"(
import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print(m["Subject"]); print(m["Reply-To"]); print(m["X-Tag"]); print(m["Bcc"])
print(m.get_content_type(), m.get_boundary(), m["MIME-Version"])
print([p.get_content().strip() for p in m.iter_parts()])
)",
                                               {file});
    EXPECT_EQ(got,
              "Alert for jane\nhelp@example.com\none\nNone\nmultipart/mixed b0undary 1.0\n"
              "['hi']\n");
}

TEST_F(MessageTemplatesTest, HeaderDirectivesInABodySetTheHeaderFields) {
    std::string text =
        "Received: by x\r\nSubject: old\r\nTo: a@example.com\r\n\r\n"
        "$$setsubject New %%from_alias%%$$\r\n$$setpartboundary zz$$\r\nbody\r\n";
    ApplyHeaderDirectives(text, &conn_);
    EXPECT_EQ(text,
              "Received: by x\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n"
              "Subject: New jane\r\nTo: a@example.com\r\n\r\n"
              "$$setsubject New %%from_alias%%$$\r\n$$setpartboundary zz$$\r\nbody\r\n");
}

TEST_F(MessageTemplatesTest, MessageFileRewriteNeverRunsReceivedDirectives) {
    const std::string marker = dir_.File("ran");
    WriteRaw(conn_.FileName.str(),
             "From: jane@sender.example\r\nSubject: s\r\n\r\nHi %%from%%\r\n"
             "%%exec touch " +
                 marker + "%%\r\n$$setsubject x$$\r\n");
    const std::string backup = dir_.File("backup.tmp");
    ASSERT_TRUE(ExpandMessageFileVariables(conn_, backup));
    EXPECT_EQ(ReadRaw(conn_.FileName.str()),
              "From: jane@sender.example\r\nSubject: s\r\n\r\nHi jane@sender.example\r\n"
              "%%exec touch " +
                  marker + "%%\r\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(ReadRaw(backup).find("Hi %%from%%") != std::string::npos);

    TSMTPConnection missing;
    missing.FileName = dir_.File("nothing.tmp");
    EXPECT_FALSE(ExpandMessageFileVariables(missing, ""));
}

TEST_F(MessageTemplatesTest, AccountPlaceholdersFollowTheMessageOnes) {
    TUserSetting account;
    account.Aliases = "jdoe;jane.doe";
    account.Variant.User.Mailbox = "Jane";
    account.Variant.User.MailboxPath = "/mail/example.com/jdoe/";
    EXPECT_EQ(ExpandAccountVariables(conn_, account,
                                     "%%ALIAS%% %%mailbox%% %%mailboxpath%% %%to_email%%"),
              "jdoe Jane /mail/example.com/jdoe/ bob@example.com");
}

}  // namespace
}  // namespace corvane
