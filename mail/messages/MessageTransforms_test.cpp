/*
 * Runs the message-rewriting functions on real files in a temporary folder and compares what they
 * leave there. The fixture points the server's configuration folder at that folder, so a bare rule
 * name such as route.dat or note.txt is found among the files a test has just written. One
 * connection, with an outside sender and a local recipient, is shared by the steps of a test and
 * altered between them, so the order of steps matters. Results are compared as raw bytes or, where
 * MIME structure counts, through Python's email package, which parses them independently of the
 * code under test.
 */
#include "mail/messages/MessageTransforms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/senderauth/SRSAddress.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "store/AccountRecord.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// The server paths are process-wide, so SetUp saves the configuration folder and TearDown puts it
// back before dir_ is destroyed; otherwise later tests would look for their files in this test's
// folder. Each test gets a new connection, whose defaults describe mail from outside to a local
// mailbox, since only example.com is added as a domain.
class MessageTransformsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        installation_.AddDomains({"example.com"});
        TServerPaths paths = GetServerPaths();
        savedConfig_ = paths.ConfigFolder;
        paths.ConfigFolder = dir_.Folder();
        SetServerPaths(paths);
        conn_.MailFrom = "<jane@sender.example>";
        conn_.Recipients = "<bob@example.com>;";
        // RecipientCount has to agree with the number of entries in the semicolon list. Tests that
        // replace Recipients keep one entry, so the count stays right.
        conn_.RecipientCount = 1;
    }
    void TearDown() override {
        TServerPaths paths = GetServerPaths();
        paths.ConfigFolder = savedConfig_;
        SetServerPaths(paths);
    }
    // Returns the full path, which a test can put straight into FileName. Writing the same name
    // again replaces the content, as the loop over c.tmp relies on.
    std::string File(const std::string& name, const std::string& content) {
        return testing::WriteTestFile(dir_, name, content);
    }
    testing::TestInstallation installation_;
    testing::FakeDeliverySeams seams_;
    testing::TempDir dir_;
    TSMTPConnection conn_;
    std::string savedConfig_;
};

TEST_F(MessageTransformsTest, PlainMessageGetsHeaderBeforeAndFooterAfterItsBody) {
    File("head.txt", "Hello %%from_alias%%\r\n");
    File("foot.txt", ".sig\r\n");
    conn_.FileName =
        File("m.tmp", "From: jane@sender.example\r\nSubject: s\r\n\r\nBody 1\r\nBody 2\r\n");
    std::string result;
    AddMessageHeaderFooter(conn_.FileName.view(), ";head.txt", "foot.txt", &conn_, false, result);
    // A different name means a copy was made. The source stays as it was, because DeleteSource is
    // false in this call.
    ASSERT_NE(result, conn_.FileName.str());
    EXPECT_EQ(ReadRaw(result),
              "From: jane@sender.example\r\nSubject: s\r\n\r\nHello jane\r\nBody 1\r\nBody 2\r\n"
              "..sig\r\n");
    EXPECT_TRUE(FileExists(conn_.FileName.view()));
    RemoveFile(result);

    // Nothing to insert, or an unreadable source: the file itself.
    AddMessageHeaderFooter(conn_.FileName.view(), ";", "", &conn_, false, result);
    // Getting the source's own name back tells the caller that no copy exists, so there is no
    // second file to remove. The unreadable file behaves the same way and raises no error.
    EXPECT_EQ(result, conn_.FileName.str());
    AddMessageHeaderFooter(dir_.File("none.tmp"), "head.txt", "", &conn_, false, result);
    EXPECT_EQ(result, dir_.File("none.tmp"));

    // With DeleteSource the source goes once the copy is complete.
    AddMessageHeaderFooter(conn_.FileName.view(), "head.txt", "", &conn_, true, result);
    // Both conditions matter: the source must be gone and the copy must exist, or the message
    // would be lost.
    EXPECT_FALSE(FileExists(conn_.FileName.view()));
    EXPECT_TRUE(FileExists(result));
}

// A message of every kind of part: alternatives in quoted-printable and
// base64, a PDF attachment, an attached message and a text part after it.
constexpr const char* kMultipart =
    "From: jane@sender.example\r\n"
    "Subject: parts\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
    "\r\n"
    "--alt\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Plain text caf=E9\r\n"
    "--alt\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "PGh0bWw+PGJvZHk+SFRNTCB0ZXh0PC9ib2R5PjwvaHRtbD4=\r\n"
    "--alt--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"doc.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"doc.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDwvVHlwZS9DYXRhbG9nPj4KZW5kb2JqCg==\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "From: other@x.example\r\n"
    "Subject: inner\r\n"
    "\r\n"
    "Inner body\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "After the attached message\r\n"
    "--outer--\r\n";

// Prints one line for each leaf part, so two runs can be compared as text. get_content() undoes
// both the transfer encoding and the charset, which makes a wrongly encoded insertion visible as
// wrong characters. Other parts are printed as hex, where a single changed byte shows. walk() also
// descends into the attached message, so its body appears as a text/plain line of its own.
constexpr const char* kPartsScript = R"(
import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
for p in m.walk():
    if p.is_multipart():
        continue
    t = p.get_content_type()
    if t == 'message/rfc822':
        inner = p.get_payload(0)
        print('rfc822', repr(inner['Subject']), repr(inner.get_payload()))
        continue
    if t.startswith('text/'):
        print(t, repr(p.get_content()))
    else:
        print(t, p.get_filename(), p.get_payload(decode=True).hex())
)";

// The header argument offers a plain and an HTML file, the footer a plain one alone, so the HTML
// alternative gets note.html on top and note.txt wrapped in PRE at the bottom. The plain part is
// iso-8859-1 in quoted-printable while the note holds a UTF-8 "ü"; reading "für" back correctly
// proves that the text was converted to the part's own charset and encoding.
TEST_F(MessageTransformsTest, TextsGoIntoEveryAlternativeAndNowhereElse) {
    File("note.txt", "Note für alle\r\n");
    File("note.html", "<p>Note</p>\r\n");
    conn_.FileName = File("m.tmp", kMultipart);
    // The parts of the untouched message are used only in the failure output, to show what the
    // result started from.
    const std::string before = testing::RunPython(dir_, kPartsScript, {conn_.FileName.str()});
    std::string result;
    AddMessageHeaderFooter(conn_.FileName.view(), "note.txt;note.html", "note.txt", &conn_, false,
                           result);
    ASSERT_NE(result, conn_.FileName.str());
    const std::string after = testing::RunPython(dir_, kPartsScript, {result});
    // The PDF bytes, the body of the attached message and the text part after it must carry no
    // note: a part counts as message text by its place in the structure, not by being text/plain.
    EXPECT_EQ(after,
              "text/plain 'Note für alle\\r\\nPlain text café\\r\\nNote für alle'\n"
              "text/html '<p>Note</p>\\r\\n<html><body>HTML text</body></html>"
              "<HTML><BODY><PRE>\\r\\nNote für alle\\r\\n</PRE></BODY></HTML>\\r\\n'\n"
              "application/pdf doc.pdf "
              "255044462d312e340a25c3a4c3bcc3b6c39f0a312030206f626a0a3c3c2f547970652f436174616c"
              "6f673e3e0a656e646f626a0a\n"
              "text/plain 'Inner body'\n"
              "text/plain 'After the attached message'\n")
        << "before:\n"
        << before;
    // From the attachment on, the message is the same byte for byte.
    const std::string source = kMultipart;
    // The mark includes the Content-Type line because "--outer" alone would already match the
    // boundary in front of the alternatives, where the copy is expected to differ.
    const std::string tailMark = "--outer\r\nContent-Type: application/pdf";
    const std::string copy = ReadRaw(result);
    // Checked with ASSERT because substr() throws when given npos, which would hide the real cause
    // of the failure.
    ASSERT_NE(copy.find(tailMark), std::string::npos);
    EXPECT_EQ(copy.substr(copy.find(tailMark)), source.substr(source.find(tailMark)));
}

// Covers what happens when one of the two file names is absent. A plain file alone serves HTML
// parts too, wrapped in PRE, whereas an HTML file alone is put into the HTML part and leaves the
// text/plain part as it was. The connection is null here, since these texts contain no variables.
TEST_F(MessageTransformsTest, HtmlPartsWithoutAnHtmlFileGetThePlainFileWrapped) {
    File("plain.txt", "Plain note\r\n");
    File("only.html", "<b>x</b>\r\n");
    const std::string message =
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nP\r\n--b\r\nContent-Type: text/html\r\n\r\n<i>H</i>\r\n"
        "--b--\r\n";
    conn_.FileName = File("m.tmp", message);
    std::string result;
    AddMessageHeaderFooter(conn_.FileName.view(), "plain.txt", "", nullptr, false, result);
    EXPECT_NE(ReadRaw(result).find("\r\n\r\n<HTML><BODY><PRE>\r\nPlain note\r\n"
                                   "</PRE></BODY></HTML>\r\n<i>H</i>\r\n"),
              std::string::npos)
        << ReadRaw(result);
    // Works on the same source as the first call, which is still in its original state because
    // DeleteSource was false; the plain note from before therefore does not appear.
    AddMessageHeaderFooter(conn_.FileName.view(), ";only.html", "", nullptr, false, result);
    EXPECT_NE(ReadRaw(result).find("text/plain\r\n\r\nP\r\n--b\r\n"), std::string::npos);
    EXPECT_NE(ReadRaw(result).find("text/html\r\n\r\n<b>x</b>\r\n<i>H</i>\r\n"), std::string::npos);
}

// A tags file is read by line position: line one is the header file, line two the footer file,
// line five the directions. The blank lines in between have to stay, or the 4 would land in
// another field. The text after # on the footer line is dropped, together with the space before
// it.
TEST_F(MessageTransformsTest, TagsApplyByDirection) {
    File("tags.dat", "head.txt\nfoot.txt # the footer\n\n\n4\n");
    TTagsConfig tags;
    LoadTagsFile(conn_, tags);
    EXPECT_EQ(tags.Header, "head.txt");
    EXPECT_EQ(tags.Footer, "foot.txt");
    EXPECT_EQ(tags.Directions, 4);
    EXPECT_FALSE(tags.SenderLocal);
    EXPECT_TRUE(TagsApplyToRecipient(conn_, 0, tags));  // outside to local

    conn_.Recipients = "<someone@far.example>;";
    // Sender and recipient are now both outside, a direction that the value 4 does not cover.
    EXPECT_FALSE(TagsApplyToRecipient(conn_, 0, tags));

    // The sender's domain has a file of its own.
    ForceDirectories(dir_.File("example.com"));
    File("example.com/tags.dat", "dom.txt\n\n\n\n3\n");
    // With a sender in example.com, the file in that domain's folder is used although the general
    // tags.dat still exists. SenderLocal turns true because the fixture installed this domain.
    conn_.MailFrom = "<me@example.com>";
    LoadTagsFile(conn_, tags);
    EXPECT_EQ(tags.Header, "dom.txt");
    EXPECT_TRUE(tags.SenderLocal);
    EXPECT_EQ(tags.Directions, 3);
}

// Domains are compared without regard to case: the rule says Sender.Example, the envelope
// sender.example and the header SENDER.example. The two results differ in form, though. The
// envelope address comes out entirely in lower case, while the From field keeps "Jane.Doe" and the
// display name and changes nothing but the domain.
TEST_F(MessageTransformsTest, HeaderConvertRewritesSenderAndFromDomain) {
    File("headerconvert.dat", "# old=new\nother.example=x.example\nSender.Example=new.example\n");
    conn_.MailFrom = "<Jane.Doe@sender.example>";
    conn_.FileName =
        File("m.tmp", "From: \"Jane\" <Jane.Doe@SENDER.example>\r\nSubject: s\r\n\r\nb\r\n");
    ConvertSenderDomain(conn_);
    EXPECT_EQ(conn_.MailFrom.str(), "<jane.doe@new.example>");
    EXPECT_EQ(ReadRaw(conn_.FileName.str()),
              "From: \"Jane\" <Jane.Doe@new.example>\r\nSubject: s\r\n\r\nb\r\n");

    conn_.MailFrom = "<a@unlisted.example>";
    ConvertSenderDomain(conn_);
    // A domain with no rule leaves the envelope sender exactly as it was.
    EXPECT_EQ(conn_.MailFrom.str(), "<a@unlisted.example>");
}

// Follows each kind of line ending: "B" with a bare LF gains a CR, and "C" with two CRs loses one.
// A lone dot in the middle becomes "..", since it would otherwise end the message early in SMTP,
// while the dot on the last line stays single as the terminator.
TEST_F(MessageTransformsTest, NormalizedLinesEndInCRLF) {
    std::string name = File("m.tmp", "A\r\nB\nC\r\r\n.\nD\r\n.\n");
    const std::string old = name;
    ASSERT_TRUE(NormalizeMessageLines(name));
    // The name is both input and output. On success it refers to a new file and the old one is
    // gone, so a caller must not go on using an earlier copy of the name. On failure it is left
    // unchanged.
    EXPECT_NE(name, old);
    EXPECT_FALSE(FileExists(old));
    EXPECT_EQ(ReadRaw(name), "A\r\nB\r\nC\r\n..\r\nD\r\n.\r\n");
    std::string missing = dir_.File("none");
    EXPECT_FALSE(NormalizeMessageLines(missing));
    EXPECT_EQ(missing, dir_.File("none"));
}

// The checks value is a bit mask: 1 looks for a bare LF, 2 for a lone dot line with text after it,
// 4 for the byte 0x1A and 8 for a NUL. Thus 15 asks for all four, and 14 accepts the bare LF that
// 1 reports. In the last case the CR is byte 2048 of the file and the LF byte 2049.
TEST_F(MessageTransformsTest, RFC822ChecksFindTheirFaults) {
    struct Case {
        // Held as std::string because a C string would end at the NUL. The two NUL cases pass
        // their length of 13 explicitly for the same reason.
        std::string content;
        std::int32_t checks;
        bool fault;
    } const cases[] = {
        {"A: b\r\n\r\nbody\r\n", 15, false},
        {"A: b\r\n\r\nbare\nlf\r\n", 1, true},
        {"A: b\r\n\r\nbare\nlf\r\n", 14, false},
        {"A: b\r\n\r\nbody\r\n.\r\n", 2, false},
        {"A: b\r\n\r\nbody\r\n.\r\nmore\r\n", 2, true},
        {std::string("A: b\r\n\r\nx\x1A\r\n"), 4, true},
        {std::string("A: b\r\n\r\nx\0y\r\n", 13), 8, true},
        {std::string("A: b\r\n\r\nx\0y\r\n", 13), 7, false},
        // A CR LF pair split across two blocks is not judged in between.
        {std::string(2047, 'a') + "\r\n" + "tail\r\n", 1, false},
    };
    for (const Case& c : cases) {
        const std::string name = File("c.tmp", c.content);
        EXPECT_EQ(CheckRFC822Format(name, c.checks), c.fault) << c.checks << " " << c.content;
    }
    // A missing file reports no fault even with all checks on, so false does not prove that the
    // file could be read.
    EXPECT_FALSE(CheckRFC822Format(dir_.File("none"), 15));
}

TEST_F(MessageTransformsTest, RoutingRulesRewriteAddresses) {
    const std::string routes = File("route.dat",
                                    "# routing\n"
                                    "*@old.example=new.example\n"
                                    "@shop.example=orders@example.com;2\n"
                                    "*@tpl.example=%%alias%%-x@%%domain%%\n"
                                    "*@relay.example=@target.example;0;[10.0.0.1]:2525\n"
                                    "*@cond.example=c@example.com;4\n"
                                    "*@acct.example=a@example.com;1\n");
    struct Case {
        const char* in;
        bool applied;
        const char* out;
        bool flag;
    } const cases[] = {
        {"<John@old.example>", true, "<john@new.example>", false},
        {"x@shop.example", true, "<orders@example.com>", true},
        {"Bob@tpl.example", true, "<bob-x@tpl.example>", false},
        {"r@relay.example", true, "<@[10.0.0.1]#2525:r@target.example>", false},
        {"c@cond.example", false, "c@cond.example", false},
        {"nobody@acct.example", false, "nobody@acct.example", false},
        {"z@none.example", false, "z@none.example", false},
    };
    // When no rule applies, the address must come back as it went in, without added angle
    // brackets, and the flag must stay false.
    for (const Case& c : cases) {
        std::string address = c.in;
        bool flag = false;
        EXPECT_EQ(RouteAddressByFile(address, routes, flag, false), c.applied) << c.in;
        EXPECT_EQ(address, c.out);
        EXPECT_EQ(flag, c.flag) << c.in;
    }
    // The same address that the table expects to be left alone is rewritten once the last argument
    // is true. An empty rule file name then applies nothing.
    std::string address = "c@cond.example";
    bool flag = false;
    EXPECT_TRUE(RouteAddressByFile(address, routes, flag, true));
    EXPECT_EQ(address, "<c@example.com>");
    EXPECT_FALSE(RouteAddressByFile(address, "", flag, true));
}

// The number before the last argument selects the channel: 0 sends mail, 1 an instant message, 2
// both, and 3 neither, which returns false. The two hooks stand in for the real channels and count
// what reaches them.
TEST_F(MessageTransformsTest, GeneratedMessagesAreComposedAndSentByMode) {
    std::vector<std::string> files;
    std::vector<std::string> senders;
    // The content is copied inside the hook, so the later checks do not depend on the message file
    // outliving the call.
    DeliverMessageFileHook().Set([&](TSMTPConnection& conn, std::string_view, bool, bool, bool) {
        files.push_back(ReadRaw(conn.FileName.str()));
        senders.push_back(conn.MailFrom.str());
        return true;
    });
    int im = 0;
    SendMessageAsIMHook().Set([&](std::string_view, std::string_view, std::string_view, bool) {
        ++im;
        return true;
    });
    // The setsubject command replaces the subject "Two\nlines" and its line leaves the body. The
    // spaces around "first line" are trimmed, and ".dotted" gains a second dot.
    const std::string body = "  $$setsubject Alert$$\n  first line  \n.dotted\nlast\n";
    EXPECT_TRUE(SendGeneratedMessage(nullptr, "Server <postmaster@example.com>", "ops@example.com",
                                     "Two\nlines", body, false, 0, true));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(senders[0], "<>");
    EXPECT_EQ(im, 0);
    const std::string eml = File("gen.eml", files[0]);
    EXPECT_EQ(testing::RunPython(dir_, R"(
import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print(m['Subject']); print(m['From'].addresses[0].addr_spec); print(m['To'])
print(repr(m.get_payload()))
)",
                                 {eml}),
              "Alert\npostmaster@example.com\nops@example.com\n"
              "'first line\\r\\n..dotted\\r\\nlast\\r\\n\\r\\n'\n")
        << files[0];

    EXPECT_TRUE(SendGeneratedMessage(nullptr, "<postmaster@example.com>", "ops@example.com", "S",
                                     "b", false, 2, false));
    EXPECT_EQ(files.size(), 2u);
    // The last argument was false here, and the envelope carries the given sender; the first call
    // passed true and went out with "<>".
    EXPECT_EQ(senders[1], "<postmaster@example.com>");
    EXPECT_EQ(im, 1);
    EXPECT_TRUE(
        SendGeneratedMessage(nullptr, "a@example.com", "b@example.com", "S", "b", false, 1, true));
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(im, 2);
    EXPECT_FALSE(
        SendGeneratedMessage(nullptr, "a@example.com", "b@example.com", "S", "b", false, 3, true));
    EXPECT_EQ(files.size(), 2u);

    // Non-ASCII texts arrive as encoded words; a line break that a
    // template value carries never starts a header line of its own.
    EXPECT_TRUE(SendGeneratedMessage(
        nullptr, "Jürgen <postmaster@example.com>", "ops@example.com", "Grüße vom Server",
        "$$setreplyto help@example.com\r\nBcc: evil@x.test$$\nb", false, 0, true));
    // The CR and the LF in the reply address each turn into a space, hence the two spaces expected
    // before "Bcc:". As the text stays within the Reply-To field, the parser finds no Bcc field
    // and prints None.
    ASSERT_EQ(files.size(), 3u);
    const std::string encoded = File("enc.eml", files[2]);
    EXPECT_EQ(testing::RunPython(dir_, R"(
import email, email.header, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read())
def text(v):
    return ''.join(p.decode(c or 'ascii') if isinstance(p, bytes) else p
                   for p, c in email.header.decode_header(v))
print(text(m['Subject'])); print(text(m['From'])); print(m['Bcc']); print(m['Reply-To'])
)",
                                 {encoded}),
              "Grüße vom Server\nJürgen <postmaster@example.com>\nNone\n"
              "help@example.com  Bcc: evil@x.test\n")
        << files[2];
    // Brings both lists back to two entries, so that the size of 3 below can come only from the
    // call that follows.
    files.pop_back();
    senders.pop_back();

    // A missing body file gives an empty body, and the message still goes.
    EXPECT_TRUE(SendGeneratedMessage(nullptr, "a@example.com", "b@example.com", "S",
                                     dir_.File("missing.txt"), true, 0, true));
    EXPECT_EQ(files.size(), 3u);
}

// In the first half the first three commas separate fields and everything after them is the
// statement, so the comma in "a, b" survives. The fields after the semicolon are appended to the
// connection, and all six are joined by semicolons.
TEST_F(MessageTransformsTest, ListDatabaseSourceSplitsIntoConnectionAndStatement) {
    std::string connection, sql;
    ParseListDBSource("dsn,user,pw,SELECT a, b FROM t;host,port,db", connection, sql);
    EXPECT_EQ(connection, "dsn;user;pw;host;port;db");
    EXPECT_EQ(sql, "SELECT a, b FROM t");
}

// For a mailing list the number after a member decides whether that member may post: 1 does not
// admit, 3 does, and an empty field admits as well. The prvs= prefix is taken off before the
// lookup. An SRS address counts as the original sender only if its signature matches the server's
// key.
TEST_F(MessageTransformsTest, MembersOnlyListsAdmitPostersByRights) {
    // Has to equal the key given to BuildSRSAddress in the accepted case; the table's "other-key"
    // entry shows the refusal.
    MailServer().C_Mail_SMTP_Other_SPFSRSKey = "list-key";
    const std::string members = File("members.txt",
                                     "reader@far.example;1\n"
                                     "Poster <poster@far.example>;3\n"
                                     "*@wild.example;\n");
    TUserSetting list;
    list.Kind = aaMailingList;
    list.Variant.List.ListFile = members;
    list.Variant.List.SendAllLists = alListFile;
    struct Case {
        std::string sender;
        bool member;
    } const cases[] = {
        {"<reader@far.example>", false},
        {"<POSTER@far.example>", true},
        {"<any@wild.example>", true},
        {"<stranger@far.example>", false},
        {"<prvs=1234567890=poster@far.example>", true},
        // Forged SRS: not signed by this server, so not the member.
        {"<SRS0+0123456789abcdef=AA=far.example=poster@example.com>", false},
        {BuildSRSAddress("list-key", "<poster@far.example>", "example.com"), true},
        {BuildSRSAddress("other-key", "<poster@far.example>", "example.com"), false},
    };
    for (const Case& c : cases) {
        conn_.MailFrom = c.sender;
        EXPECT_EQ(IsSenderListMember(conn_, list, "list@example.com"), c.member) << c.sender;
    }
    // A group admits every listed member.
    list.Kind = aaGroup;
    // This reader was refused above because of the rights value 1; with the kind set to group the
    // same line admits the sender.
    conn_.MailFrom = "<reader@far.example>";
    EXPECT_TRUE(IsSenderListMember(conn_, list, "list@example.com"));
    // A member source outside the known values must admit nobody.
    list.Variant.List.SendAllLists = static_cast<TAllList>(99);
    EXPECT_FALSE(IsSenderListMember(conn_, list, "list@example.com"));
}

}  // namespace
}  // namespace corvane
