/*
 * Checks TMailer from three sides: the strings its setters and ComposeMessage build, the same
 * object driven by method name through Dispatch, and real deliveries to a local SMTP server. The
 * composing tests need no network; they compare lists, header lines and MIME parts with literal
 * text. In the delivery tests SMTPPeer starts a Python server, SendMail talks to it, and a checker
 * script reports what arrived as prefixed lines that Has and Starting search. The trust tests
 * share one server for the whole suite, so they compare its log and message counts before and
 * after each send.
 */
#include "admin/Mailer.h"
#include "testsupport/BuildPaths.h"

#include "admin/CallTrace.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "crypto/hash/StringDigests.h"
#include "gtest/gtest.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::OutputLines;
using testing::ReadRaw;
using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;
using testing::WriteRaw;

// The lines of Text (split at CR LF).
std::vector<std::string> Lines(const std::string& text) {
    // The result has at least one element: empty text gives one empty line, and text ending in CR
    // LF gives an empty last line. "a\r\n" has size 3, so after "a" pos is 3, which still passes
    // the <= test and adds "". A lone LF does not split.
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        // For the last line end is text.size(), so this step puts pos past the size and ends the
        // loop.
        pos = end + 2;
    }
    return out;
}

// Counts whole lines only, so a closing delimiter such as "----=4711--" is not counted as an
// "----=4711" line.
int CountLines(const std::string& text, const std::string& line) {
    const std::vector<std::string> l = Lines(text);
    return static_cast<int>(std::count(l.begin(), l.end(), line));
}

// The header block of a composed message (up to the first empty line).
std::string HeaderBlock(const std::string& message) {
    // Without an empty line find gives npos, and substr then returns the whole message.
    return message.substr(0, message.find("\r\n\r\n"));
}

// One AddAddress call feeds two places: the envelope list Recipients, with entries as
// "<address>;", and the header list of its kind, with entries as "Name <address>; ". Bcc and the
// unlisted kind 9 reach only the envelope, and Reply-To reaches only its header, so a blind copy
// is delivered without being named in the message.
TEST(TMailer, AddAddressTakesNameAndAddressInEitherOrder) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        std::int32_t kind;
        const char* recipients;
        const char* to;
        const char* cc;
        const char* replyTo;
    };
    const Case cases[] = {
        {"name first", "Bob B", "bob@x.test", makTo, "<bob@x.test>;", "Bob B <bob@x.test>; ", "",
         ""},
        {"address first", "bob@x.test", "Bob B", makTo, "<bob@x.test>;", "Bob B <bob@x.test>; ", "",
         ""},
        {"empty first", "", "bob@x.test", makTo, "<bob@x.test>;", "<bob@x.test>; ", "", ""},
        {"bracketed", "<bob@x.test>", "", makTo, "<bob@x.test>;", "<bob@x.test>; ", "", ""},
        {"cc", "Carol", "carol@x.test", makCc, "<carol@x.test>;", "", "Carol <carol@x.test>; ", ""},
        {"bcc: envelope only", "dave@x.test", "", makBcc, "<dave@x.test>;", "", "", ""},
        {"reply-to: header only", "eve@x.test", "Eve", makReplyTo, "", "", "",
         "Eve <eve@x.test>; "},
        {"other kind: envelope only", "f@x.test", "", 9, "<f@x.test>;", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mailer for each case, because AddAddress appends to the lists and earlier
        // recipients would show up in the next comparison.
        const auto mp = TAutoObject::Create<TMailer>();
        TMailer& m = *mp;
        EXPECT_TRUE(m.AddAddress(c.first, c.second, c.kind));
        EXPECT_EQ(m.Recipients, c.recipients);
        EXPECT_EQ(m.ToList, c.to);
        EXPECT_EQ(m.CcList, c.cc);
        EXPECT_EQ(m.ReplyToList, c.replyTo);
    }
}

// SMTP ends the message at a line holding a single dot, so a dot at the start of a line is doubled
// and the receiver takes one off again. Dots elsewhere stay. A bare LF starts a line here as well:
// "a\n.b\n..c" becomes "a\n..b\n...c".
TEST(TMailer, DotStuffingAndEncodedWords) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {".start", "..start"},
        {"a\r\n.\r\nb", "a\r\n..\r\nb"},
        {"a\n.b\n..c", "a\n..b\n...c"},
        {"no dots. here.", "no dots. here."},
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto mp = TAutoObject::Create<TMailer>();
        TMailer& m = *mp;
        EXPECT_TRUE(m.SetBodyText(c.in));
        // BodyText holds the text already stuffed, so a caller reading the field back sees the
        // doubled dots. Stuffing it a second time would add dots that the receiver does not
        // remove.
        EXPECT_EQ(m.BodyText, c.out) << c.in;
        EXPECT_EQ(TMailer::DotStuff(c.in), c.out);
    }
    const auto mp = TAutoObject::Create<TMailer>();
    TMailer& m = *mp;
    // With no charset set by the caller the encoded word names us-ascii. A space is written as
    // "_".
    EXPECT_EQ(m.EncodeHeader("a b"), "=?us-ascii?Q?a_b?=");
    m.Charset = "iso-8859-1";
    // "_", "=" and "?" have a meaning inside an encoded word, so the literal characters must be
    // written as hex: =5F, =3D and =3F. The byte 0xE9 becomes =E9 unchanged in value; the charset
    // only labels it.
    EXPECT_EQ(m.EncodeHeader("caf\xe9=?_"), "=?iso-8859-1?Q?caf=E9=3D=3F=5F?=");
}

// Reset returns the host, subject, flags, result and attachments to their starting values but
// leaves Username and Password, so one object can send several messages under the same login. The
// host falls back to "localhost", so it has to be set again after a reset.
TEST(TMailer, ResetKeepsTheLogin) {
    const auto mp = TAutoObject::Create<TMailer>();
    TMailer& m = *mp;
    m.RemoteHost = "mail.x.test:2525";
    m.Username = "alice";
    m.Password = "pw";
    m.Subject = "s";
    m.IsHTML = true;
    m.Result = -3;
    m.AddAttachment("/tmp/a");
    m.Reset();
    EXPECT_EQ(m.RemoteHost, "localhost");
    EXPECT_EQ(m.Username, "alice");
    EXPECT_EQ(m.Password, "pw");
    EXPECT_EQ(m.Subject, "");
    EXPECT_FALSE(m.IsHTML);
    EXPECT_EQ(m.Result, 0);
    EXPECT_TRUE(m.Attachments.empty());
}

TEST(TMailer, ComposedHeadersInOrder) {
    const auto mp = TAutoObject::Create<TMailer>();
    TMailer& m = *mp;
    m.Subject = "Report";
    m.FromName = "Sender Name";
    m.FromAddress = "sender@x.test";
    m.AddAddress("Bob", "bob@x.test", makTo);
    m.AddAddress("carol@x.test", "", makTo);
    m.AddAddress("dave@x.test", "", makCc);
    m.AddAddress("eve@x.test", "", makReplyTo);
    m.Charset = "utf-8";
    m.ContentTransferEncoding = "8bit";
    // The outer spaces are expected to be gone in the composed header. A header line that began
    // with a space would be read as the continuation of the line before it.
    m.AddCustomHeader("  X-Mailer: corvane  ");
    m.AddCustomHeader("X-Two: 2");
    m.SetBodyText("body");
    const std::string msg = m.ComposeMessage("--=12");
    std::vector<std::string> header = Lines(HeaderBlock(msg));
    // Eleven lines are the Date header plus the ten in expected. ASSERT stops the test here on a
    // mismatch, before header[0] and begin() + 1 are used on a list that might be too short.
    ASSERT_EQ(header.size(), 11u);
    EXPECT_EQ(header[0].rfind("Date: ", 0), 0u);
    // The date changes with each run, so it is checked by its prefix only and left out of the
    // exact comparison.
    const std::vector<std::string> rest(header.begin() + 1, header.end());
    const std::vector<std::string> expected = {
        "MIME-Version: 1.0",
        "Subject: Report",
        "From: Sender Name <sender@x.test>",
        "To: Bob <bob@x.test>; <carol@x.test>",
        "Cc: <dave@x.test>",
        "Reply-To: <eve@x.test>",
        "Content-Type: text/plain; charset=\"utf-8\"",
        "Content-Transfer-Encoding: 8bit",
        "X-Mailer: corvane",
        "X-Two: 2",
    };
    EXPECT_EQ(rest, expected);
    // The first CR LF pair closes the last header and gives the empty line; the body is then
    // followed by two more line ends.
    EXPECT_EQ(msg.substr(msg.find("\r\n\r\n")), "\r\n\r\nbody\r\n\r\n");
    // The finished lists are kept, and a second composition keeps them.
    EXPECT_EQ(m.ToList, "Bob <bob@x.test>; <carol@x.test>");
    // AddAddress leaves "; " after the last entry and composing takes it off. A second composition
    // must not cut the finished list again, or the last address would lose characters.
    EXPECT_EQ(Lines(HeaderBlock(m.ComposeMessage("--=12"))).size(), 11u);
}

// With the boundary "--=4711" each part starts with "--" plus the boundary, so the line reads
// "----=4711", and the closing line adds "--" at its end. The body is a part of its own: one file
// gives 2 opening delimiters and two files give 3. Without files the message is not multipart and
// has no delimiters.
TEST(TMailer, AttachmentPartsAndDelimiters) {
    const TempDir dir;
    const std::string data = dir.File("data.bin");
    const std::string gif = dir.File("Pic.GIF");
    WriteRaw(data, testing::RandomBytes(200, 7));
    // The length 10 is given because the literal contains zero bytes; without it the string would
    // end at the first one. These 10 bytes are the whole file, so its base64 text can be compared
    // literally below. The upper-case extension must still give image/gif.
    WriteRaw(gif, std::string("GIF89a\x01\x00\x01\x00", 10));
    struct Case {
        std::vector<std::string> files;
        int delimiters;
    };
    const Case cases[] = {{{}, 0}, {{data}, 2}, {{data, gif}, 3}};
    for (const Case& c : cases) {
        const auto mp = TAutoObject::Create<TMailer>();
        TMailer& m = *mp;
        m.IsHTML = true;
        m.SetBodyText("<p>hi</p>");
        for (const std::string& f : c.files) {
            if (f == gif) {
                m.AddEmbeddedImage(f, "<img1>");
            } else {
                m.AddAttachment(f);
            }
        }
        const std::string msg = m.ComposeMessage("--=4711");
        EXPECT_EQ(CountLines(msg, "----=4711"), c.delimiters);
        EXPECT_EQ(CountLines(msg, "----=4711--"), c.files.empty() ? 0 : 1);
        const std::vector<std::string> header = Lines(HeaderBlock(msg));
        if (c.files.empty()) {
            // No charset was set, so the type stands without a charset parameter. For HTML without
            // files it is the last header line.
            EXPECT_EQ(header.back(), "Content-Type: text/html");
        } else {
            EXPECT_EQ(header.back(), "Content-Type: multipart/mixed; boundary=\"--=4711\"");
            EXPECT_NE(msg.find("----=4711\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n\r\n"),
                      std::string::npos);
            EXPECT_NE(msg.find("Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n"),
                      std::string::npos);
        }
        if (c.files.size() == 2) {
            EXPECT_NE(msg.find("Content-Type: image/gif; name=\"Pic.GIF\"\r\n"
                               "Content-Transfer-Encoding: base64\r\nContent-ID: <img1>\r\n\r\n"
                               "R0lGODlhAQABAA==\r\n\r\n----=4711--\r\n"),
                      std::string::npos);
        }
    }
    // An attachment that cannot be read gives an empty part; the rest stays.
    const auto mp = TAutoObject::Create<TMailer>();
    TMailer& m = *mp;
    m.AddAttachment(dir.File("missing.bin"));
    const std::string msg = m.ComposeMessage("--=1");
    // The part keeps its headers and its place before the closing delimiter; only the base64 text
    // between them is empty. ComposeMessage does not report the failed read in the message itself.
    EXPECT_NE(msg.find("name=\"missing.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n\r\n"
                       "----=1--\r\n"),
              std::string::npos);
}

TEST(TMailer, BoundariesAreRandom) {
    const std::string a = TMailer::MakeBoundary();
    const std::string b = TMailer::MakeBoundary();
    EXPECT_EQ(a.rfind("--=", 0), 0u);
    EXPECT_NE(a, b);
    // The prefix "--=" takes 3 characters, which leaves room for at most 20 digits.
    EXPECT_LE(a.size(), 23u);
    EXPECT_EQ(a.find_first_not_of("0123456789", 3), std::string::npos);
}

// A CR or LF in a header value would start a new header or SMTP command, so the setters answer
// false and leave the fields as they were. The checks run at two levels: when a value is set
// through a method, and again in SendMail for values written straight into the fields.
TEST(TMailer, LineBreaksInHeaderValuesAreRefused) {
    const auto mp = TAutoObject::Create<TMailer>();
    TMailer& m = *mp;
    EXPECT_FALSE(m.AddAddress("Bob\r\nBcc: <x@evil.test>", "bob@x.test", makTo));
    EXPECT_FALSE(m.AddAddress("bob@x.test\r\nRCPT To:<x@evil.test>", "", makBcc));
    // A single LF at the very end is enough for a refusal, and it makes no difference that the
    // address itself is well formed.
    EXPECT_FALSE(m.AddAddress("bob@x.test", "Bob\n", makCc));
    EXPECT_EQ(m.Recipients, "");
    EXPECT_EQ(m.ToList, "");
    EXPECT_FALSE(m.AddCustomHeader("X-A: 1\r\nBcc: x@evil.test"));
    // Nothing is left of this header once the spaces are trimmed, and an empty line among the
    // headers would end the header block early.
    EXPECT_FALSE(m.AddCustomHeader("   "));
    EXPECT_EQ(m.CustomHeaders, "");
    EXPECT_FALSE(m.AddEmbeddedImage("/tmp/a.gif", "<id>\r\nX: y"));
    EXPECT_FALSE(m.AddAttachment("/tmp/a\r\nX: y"));
    EXPECT_TRUE(m.Attachments.empty());
    EXPECT_FALSE(TMailer::SetHeaderValue(m.Subject, "Hi\r\nBcc: x@evil.test"));
    EXPECT_EQ(m.Subject, "");
    EXPECT_TRUE(TMailer::SetHeaderValue(m.Subject, "Hi"));

    // Values put into the fields directly are caught when sending: nothing
    // is composed and no connection is tried (port 9 would give -2).
    struct Case {
        // A pointer to a member lets one loop write a bad value into a different string field for
        // each case.
        std::string TMailer::*field;
        const char* value;
    };
    const Case cases[] = {
        {&TMailer::Subject, "s\r\nBcc: <x@evil.test>"},
        {&TMailer::FromName, "n\nX: y"},
        {&TMailer::Recipients, "<a@x.test>;\r\nRSET"},
        {&TMailer::MailFrom, "<a@x.test>\rDATA"},
        {&TMailer::CustomHeaders, "X-A: 1\r\n\r\nbody"},
        {&TMailer::CustomHeaders, "X-A: 1\nX-B: 2"},
        {&TMailer::Charset, "utf-8\"\r\nX: y"},
    };
    for (const Case& c : cases) {
        const auto mailp = TAutoObject::Create<TMailer>();
        TMailer& mail = *mailp;
        mail.RemoteHost = "127.0.0.1:9";
        // A valid recipient is present, so the refusal comes from the field changed next. The
        // Recipients case replaces this entry.
        mail.AddAddress("a@x.test", "", makTo);
        mail.*c.field = c.value;
        EXPECT_FALSE(mail.SendMail()) << c.value;
        // The result tells the stages apart: -1 is a refusal before any connection, while -2 from
        // the same host and port would mean that a connection had been tried.
        EXPECT_EQ(mail.Result, -1);
        EXPECT_EQ(mail.Response.rfind("Line break in ", 0), 0u) << mail.Response;
    }
}

TEST(TMailer, NoConnectionGivesMinusTwo) {
    const auto mp = TAutoObject::Create<TMailer>();
    TMailer& m = *mp;
    m.RemoteHost = "127.0.0.1:9";
    m.AddAddress("a@x.test", "", makTo);
    EXPECT_FALSE(m.SendMail());
    EXPECT_EQ(m.Result, -2);
    // The response repeats the host and port as they were set.
    EXPECT_EQ(m.Response, "Could not connect to host 127.0.0.1:9");
}

// A late-bound call on Object with the given arguments.
TVariant Call(TAutoObject& object, std::string_view method, std::vector<TVariant> args = {}) {
    TVariant result;
    object.Dispatch(method, args, result);
    return result;
}

// Runs one object through the name-based interface. The steps build on each other: the recipients
// come from two earlier calls, the result and response belong to the sendmail before them, and
// each reset is checked against the values set above it.
TEST(TMailer, LateBoundCalls) {
    // The mixed case here, and in "Set_Subject" below, shows that class names and method names are
    // matched without regard to case.
    std::unique_ptr<TAutoObject> object = CreateObjectByProgID("corvaneserver.MAILER");
    ASSERT_NE(object, nullptr);
    TAutoObject& o = *object;
    EXPECT_EQ(Call(o, "get_remotehost"), TVariant("localhost"));
    EXPECT_EQ(Call(o, "Set_Subject", {u"Wide text"}), TVariant(true));
    EXPECT_EQ(Call(o, "get_subject"), TVariant("Wide text"));
    // A refused value answers false and the earlier subject stays in place, as the next call
    // shows.
    EXPECT_EQ(Call(o, "set_subject", {"a\r\nBcc: x@evil.test"}), TVariant(false));
    EXPECT_EQ(Call(o, "get_subject"), TVariant("Wide text"));
    EXPECT_EQ(Call(o, "set_bodytext", {".x"}), TVariant(true));
    EXPECT_EQ(Call(o, "get_bodytext"), TVariant("..x"));
    EXPECT_EQ(Call(o, "getbodyvalue", {"a\n.b"}), TVariant("a\n..b"));
    EXPECT_EQ(Call(o, "encodeheader", {"a b"}), TVariant("=?us-ascii?Q?a_b?="));
    EXPECT_EQ(Call(o, "set_ishtml", {true}), TVariant(true));
    EXPECT_EQ(Call(o, "get_ishtml"), TVariant(true));
    EXPECT_EQ(Call(o, "addnameaddress", {"Bob", "bob@x.test", std::int32_t(1)}), TVariant(true));
    EXPECT_EQ(Call(o, "addbcc", {"c@x.test", ""}), TVariant(true));
    EXPECT_EQ(Call(o, "get_recipients"), TVariant("<bob@x.test>;<c@x.test>;"));
    EXPECT_EQ(Call(o, "set_username", {"alice"}), TVariant(true));
    EXPECT_EQ(Call(o, "set_remotehost", {"127.0.0.1:9"}), TVariant(true));
    EXPECT_EQ(Call(o, "sendmail"), TVariant(false));
    EXPECT_EQ(Call(o, "get_result"), TVariant(std::int32_t(-2)));
    EXPECT_EQ(Call(o, "get_response"), TVariant("Could not connect to host 127.0.0.1:9"));
    // Read-only properties and unknown names answer the integer 0.
    EXPECT_EQ(Call(o, "set_result", {std::int32_t(5)}), TVariant(std::int32_t(0)));
    EXPECT_EQ(Call(o, "set_response", {"x"}), TVariant(std::int32_t(0)));
    EXPECT_EQ(Call(o, "no_such_method"), TVariant(std::int32_t(0)));
    EXPECT_EQ(Call(o, "reset"), TVariant(true));
    EXPECT_EQ(Call(o, "get_remotehost"), TVariant("localhost"));
    EXPECT_EQ(Call(o, "get_username"), TVariant("alice"));
    EXPECT_EQ(Call(o, "get_recipients"), TVariant(""));
    // The trust of STARTTLS: verified by default, and verified again after
    // a reset.
    EXPECT_EQ(Call(o, "get_tlsnoverify"), TVariant(false));
    EXPECT_EQ(Call(o, "get_tlscafile"), TVariant(""));
    EXPECT_EQ(Call(o, "set_tlscafile", {"/etc/ca.pem"}), TVariant(true));
    EXPECT_EQ(Call(o, "set_tlscapath", {"/etc/cas"}), TVariant(true));
    EXPECT_EQ(Call(o, "set_tlsservercert", {"/etc/server.pem"}), TVariant(true));
    EXPECT_EQ(Call(o, "set_tlsnoverify", {true}), TVariant(true));
    EXPECT_EQ(Call(o, "get_tlscafile"), TVariant("/etc/ca.pem"));
    EXPECT_EQ(Call(o, "get_tlscapath"), TVariant("/etc/cas"));
    EXPECT_EQ(Call(o, "get_tlsservercert"), TVariant("/etc/server.pem"));
    EXPECT_EQ(Call(o, "get_tlsnoverify"), TVariant(true));
    // The reference cast throws std::bad_cast if the created object is not a TMailer. It gives a
    // direct look at the Trust fields behind the named properties; note that VerifyServer has the
    // opposite sense of tlsnoverify.
    const TMailer& m = dynamic_cast<const TMailer&>(o);
    EXPECT_FALSE(m.Trust.VerifyServer);
    EXPECT_EQ(m.Trust.ServerCertificate, "/etc/server.pem");
    EXPECT_EQ(Call(o, "reset"), TVariant(true));
    EXPECT_EQ(Call(o, "get_tlsnoverify"), TVariant(false));
    EXPECT_EQ(Call(o, "get_tlscafile"), TVariant(""));
    EXPECT_EQ(Call(o, "get_tlsservercert"), TVariant(""));
}

// Secrecy is decided by method name and argument index together: in addfilesex argument 2 is
// withheld while argument 1 is not. The getters are asked with index -1, since they take no
// argument and it is their answer that must be withheld.
TEST(TMailer, PasswordsStayOutOfTheCallTrace) {
    struct Case {
        const char* method;
        std::int32_t index;
        bool secret;
    };
    const Case cases[] = {
        {"set_password", 0, true},   {"Get_Password", -1, true},   {"set_username", 0, false},
        {"get_username", -1, false}, {"addfilesex", 2, true},      {"addfilesex", 1, false},
        {"restorefilesex", 3, true}, {"restorefilesex", 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSecretTraceArgument(c.method, c.index, {}), c.secret) << c.method << c.index;
    }
}

// ---------------------------------------------------------------------------
// Against aiosmtpd on loopback, judged by python's email parser.

std::string TestData(const std::string& name) {
    return std::string(CORVANE_SOURCE_DIR) + "/admin/testdata/" + name;
}

// The aiosmtpd server of testdata/smtp_peer.py with Args, recording into
// Dir/received.jsonl.
class SMTPPeer {
  public:
    // The server prints its port as its first line, so reading that line also waits until it is
    // up. If no line comes in time port_ stays empty and Ready() is false; tests must check
    // Ready() before they use Server() or Port().
    SMTPPeer(const TempDir& dir, std::vector<std::string> args)
        : out_(dir.File("received.jsonl")), peer_(Command(args)) {
        std::string line;
        if (peer_.ReadLine(line, 30000)) port_ = line;
    }
    std::string Server() const { return "127.0.0.1:" + port_; }
    const std::string& Port() const { return port_; }
    bool Ready() const { return !port_.empty(); }
    // What mail_check.py reports of message Index.
    std::vector<std::string> Check(int index) const {
        // Index counts from 0 in order of arrival. The command goes through a shell, so the paths
        // are quoted, and 2>&1 puts any Python error among the returned lines, where a failed
        // check can show it.
        return OutputLines(ToolOutput(std::string(testing::kPython) + " " +
                                      ShellQuote(TestData("mail_check.py")) + " " +
                                      ShellQuote(out_) + " " + std::to_string(index) + " 2>&1"));
    }
    std::string OutFile() const { return out_; }

  private:
    std::vector<std::string> Command(std::vector<std::string> args) const {
        // Reads out_, so it may only run once that member is built.
        std::vector<std::string> argv = {testing::kPython, TestData("smtp_peer.py"), "--out", out_};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // The order of these members matters: they are built in the order of declaration, and
    // Command(), called to build peer_, needs out_ to be ready.
    std::string out_;
    testing::PeerProcess peer_;
    std::string port_;
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives the first line that begins with Prefix, or an empty string if there is none, so callers
// test for empty to learn whether such a line exists.
std::string Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines) {
        if (l.rfind(prefix, 0) == 0) return l;
    }
    return {};
}

// Sends one message with all kinds of recipients, a text body and two files, then compares
// envelope, headers and parts with what the server recorded. A second mail client then repeats the
// delivery as an independent reference for the envelope.
TEST(TMailerPeer, FullMessageOverStartTLSWithLogin) {
    const TempDir dir;
    const testing::TestPKI pki;
    pki.Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
    SMTPPeer peer(dir, {"--cert", pki.File("server.crt"), "--key", pki.File("server.key"),
                        "--mechanisms", "LOGIN,PLAIN"});
    ASSERT_TRUE(peer.Ready());

    const std::string data = testing::RandomBytes(5000, 11);
    const std::string gifBytes =
        std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + testing::RandomBytes(64, 12);
    WriteRaw(dir.File("data.bin"), data);
    WriteRaw(dir.File("Pic.GIF"), gifBytes);

    const auto mp = TAutoObject::Create<TMailer>();

    TMailer& m = *mp;
    m.RemoteHost = peer.Server();
    m.FromName = "Sender Name";
    m.FromAddress = "sender@example.test";
    // The display name is allowed here, but the envelope must carry only the address, which the
    // FROM line below confirms.
    m.MailFrom = "Sender Name <sender@example.test>";
    m.HeloName = "client.test";
    m.Charset = "utf-8";
    // EncodeHeader writes the current Charset into the encoded word, so Charset has to be set
    // first.
    m.Subject = m.EncodeHeader("Grüße");
    ASSERT_TRUE(m.AddAddress("Bob Example", "bob@example.test", makTo));
    ASSERT_TRUE(m.AddAddress("carol@example.test", "", makTo));
    ASSERT_TRUE(m.AddAddress("dave@example.test", "Dave", makCc));
    ASSERT_TRUE(m.AddAddress("eve@example.test", "", makBcc));
    ASSERT_TRUE(m.AddCustomHeader("X-Test: yes"));
    ASSERT_TRUE(m.SetBodyText("Hello\r\n.\r\n..two dots\r\nend\r\n"));
    ASSERT_TRUE(m.AddAttachment(dir.File("data.bin")));
    ASSERT_TRUE(m.AddEmbeddedImage(dir.File("Pic.GIF"), "<img1@example.test>"));
    m.Username = "alice";
    m.Password = "s3cret";
    m.Trust.CAFile = pki.CAFile();
    ASSERT_TRUE(m.SendMail()) << m.Response;
    EXPECT_EQ(m.Result, 1);

    const std::vector<std::string> r = peer.Check(0);
    EXPECT_TRUE(Has(r, "FROM sender@example.test"));
    for (const char* rcpt : {"bob", "carol", "dave", "eve"}) {
        EXPECT_TRUE(Has(r, std::string("RCPT ") + rcpt + "@example.test")) << rcpt;
    }
    // The server offers AUTH only after TLS: the login proves the order.
    EXPECT_TRUE(Has(r, "TLS 1"));
    EXPECT_TRUE(Has(r, "AUTH LOGIN alice"));
    EXPECT_TRUE(Has(r, "DEFECTS 0"));
    EXPECT_TRUE(Has(r, "H MIME-Version: 1.0"));
    EXPECT_TRUE(Has(r, "H Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?="));
    EXPECT_TRUE(Has(r, "H From: Sender Name <sender@example.test>"));
    EXPECT_TRUE(Has(r, "H To: Bob Example <bob@example.test>; <carol@example.test>"));
    EXPECT_TRUE(Has(r, "H Cc: Dave <dave@example.test>"));
    EXPECT_TRUE(Has(r, "H X-Test: yes"));
    // Eve is among the RCPT lines above, yet no header may reveal a blind copy.
    EXPECT_EQ(Starting(r, "H Bcc"), "");
    EXPECT_EQ(Starting(r, "H Date: ").empty(), false);
    EXPECT_EQ(Starting(r, "H Content-Type: multipart/mixed; boundary=\"--=").empty(), false);
    // The lone "." line and the line of two dots arrive as they were given;
    // the last CR LF before the delimiter belongs to the delimiter.
    EXPECT_TRUE(Has(r, "TEXT 'Hello\\r\\n.\\r\\n..two dots\\r\\nend\\r\\n\\r\\n'"));
    EXPECT_EQ(Starting(r, "P text/plain||||utf-8|").empty(), false);
    // The fields of a P line are type, file name, content id, transfer encoding, charset and the
    // MD5 of the decoded content. Comparing digests shows that the bytes survived base64 and
    // transport without printing them.
    EXPECT_TRUE(Has(r, "P application/octet-stream|data.bin||base64||" +
                           testing::Hex(GetMD5Digest(data, false))));
    EXPECT_TRUE(Has(r, "P image/gif|Pic.GIF|<img1@example.test>|base64||" +
                           testing::Hex(GetMD5Digest(gifBytes, false))));

    // swaks, a second client, sends to the same server with the same login:
    // both envelopes must agree.
    WriteRaw(dir.File("swaks.eml"), "Subject: swaks\r\n\r\nbody\r\n");
    int rc = -1;
    const std::string swaks = ToolOutput(
        "swaks --server 127.0.0.1 --port " + peer.Port() +
            " --helo client.test --from sender@example.test"
            " --to bob@example.test,carol@example.test,dave@example.test,eve@example.test"
            " --tls --auth LOGIN --auth-user alice --auth-password s3cret --data @" +
            ShellQuote(dir.File("swaks.eml")) + " 2>&1",
        &rc);
    // Without a second delivery there would be no message 1 for the checker to report.
    ASSERT_EQ(rc, 0) << swaks;
    const std::vector<std::string> s = peer.Check(1);
    // Keeps only the lines about sender, recipients, TLS and login, in their order. The recipients
    // are therefore given to swaks in the same order as to AddAddress.
    auto envelope = [](const std::vector<std::string>& lines) {
        std::vector<std::string> e;
        for (const std::string& l : lines) {
            if (l.rfind("FROM ", 0) == 0 || l.rfind("RCPT ", 0) == 0 || l.rfind("TLS ", 0) == 0 ||
                l.rfind("AUTH ", 0) == 0) {
                e.push_back(l);
            }
        }
        return e;
    };
    EXPECT_EQ(envelope(r), envelope(s));
}

// Each case starts its own server with its own list of mechanisms and its own folder, so message 0
// and the output file belong to that case alone. A login that fails or cannot be tried ends with
// -3 and nothing delivered.
TEST(TMailerPeer, LoginChoicesAndRefusals) {
    struct Case {
        const char* name;
        bool tls;
        const char* mechanisms;
        const char* password;
        int result;
        const char* auth;  // the AUTH line of the checker, or the Response
    };
    const Case cases[] = {
        {"CRAM-MD5 first, over TLS", true, "CRAM-MD5,LOGIN,PLAIN", "s3cret", 1,
         "AUTH CRAM-MD5 alice"},
        {"PLAIN in clear on loopback", false, "PLAIN", "s3cret", 1, "AUTH PLAIN alice"},
        {"wrong password: the EHLO line is reported", true, "LOGIN", "wrong", -3, "250 HELP"},
        {"no usable mechanism", true, "", "s3cret", -3,
         "The server offers no usable authentication mechanism"},
    };
    const testing::TestPKI pki;
    pki.Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::vector<std::string> args = {"--mechanisms", c.mechanisms};
        if (c.tls) {
            args.insert(args.end(),
                        {"--cert", pki.File("server.crt"), "--key", pki.File("server.key")});
        } else {
            // Lets the server offer a login on a plain connection; the recorded message must then
            // say TLS 0.
            args.push_back("--auth-without-tls");
        }
        SMTPPeer peer(dir, args);
        ASSERT_TRUE(peer.Ready());
        const auto mp = TAutoObject::Create<TMailer>();
        TMailer& m = *mp;
        m.RemoteHost = peer.Server();
        m.AddAddress("bob@example.test", "", makTo);
        m.Username = "alice";
        m.Password = c.password;
        m.Trust.CAFile = pki.CAFile();
        m.SetBodyText("x");
        // The cases use only 1 and -3, so SendMail has to return true for 1 and false for -3.
        EXPECT_EQ(m.SendMail(), c.result >= 0);
        EXPECT_EQ(m.Result, c.result);
        if (c.result == 1) {
            const std::vector<std::string> r = peer.Check(0);
            EXPECT_TRUE(Has(r, c.auth)) << Starting(r, "AUTH");
            EXPECT_TRUE(Has(r, c.tls ? "TLS 1" : "TLS 0"));
        } else {
            EXPECT_EQ(m.Response, c.auth);
            EXPECT_EQ(ReadRaw(peer.OutFile()), "") << "nothing was delivered";
        }
    }
}

// The login goes over STARTTLS only to a server the mailer trusts: one
// aiosmtpd peer for every case, its certificate issued by a test authority
// for "localhost" only (so 127.0.0.1 is another name), every login attempt
// it sees written to a log.
class TMailerTrustTest : public ::testing::Test {
  protected:
    // Runs once for the suite. The order matters: dir_ must exist before AuthLog() and the folder
    // paths are used, and the certificates must be issued before the server starts with them.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        pki_ = new testing::TestPKI;
        pki_->Issue("server", "localhost", "DNS:localhost");
        // A second certificate for the same host name, which the server never presents. The cases
        // name it to show that a matching name alone is not enough.
        pki_->Issue("other", "localhost", "DNS:localhost", false);
        // The authority once more, as a folder of hashed names.
        const std::string hash =
            Trim(testing::MustRun("openssl x509 -noout -hash -in " + ShellQuote(pki_->CAFile())));
        testing::MustRun("mkdir " + ShellQuote(dir_->File("authorities")));
        WriteRaw(dir_->File("authorities/" + hash + ".0"), ReadRaw(pki_->CAFile()));
        peer_ = new SMTPPeer(*dir_,
                             {"--cert", pki_->File("server.crt"), "--key", pki_->File("server.key"),
                              "--mechanisms", "LOGIN,PLAIN", "--auth-log", AuthLog()});
    }
    static void TearDownTestSuite() {
        // The server goes first, since its output file and login log lie in the folder that dir_
        // stands for.
        delete peer_;
        delete pki_;
        delete dir_;
        peer_ = nullptr;
        pki_ = nullptr;
        dir_ = nullptr;
    }
    static std::string AuthLog() { return dir_->File("auth.log"); }
    // Counts LF characters, so a last line that is not yet ended does not count and an empty file
    // gives 0.
    static std::size_t LineCount(const std::string& file) {
        const std::string text = ReadRaw(file);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    static TempDir* dir_;
    static testing::TestPKI* pki_;
    static SMTPPeer* peer_;
};

TempDir* TMailerTrustTest::dir_ = nullptr;
testing::TestPKI* TMailerTrustTest::pki_ = nullptr;
SMTPPeer* TMailerTrustTest::peer_ = nullptr;

// Each case creates a mailer by name, applies its trust settings and sends once. Either the
// message arrives with a login over TLS, or the send ends with -3 before the server has seen any
// login attempt.
TEST_F(TMailerTrustTest, TheServerMustProveWhoItIsBeforeTheLoginGoes) {
    ASSERT_TRUE(peer_->Ready());
    // Two names for the same server. The certificate covers only the first, so choosing the
    // address makes the name check fail even when the authority is named.
    const std::string localhost = "localhost:" + peer_->Port();
    const std::string address = "127.0.0.1:" + peer_->Port();
    struct Case {
        const char* what;
        std::string server;
        // Property calls made in the order given. The last case depends on that order:
        // verification is switched off and then on, and the server must be refused again.
        std::vector<std::pair<std::string, TVariant>> settings;
        std::string refusal;  // the start of the Response; '' when the message goes
    };
    const Case cases[] = {
        {"not trusted by the system",
         localhost,
         {},
         "The certificate of " + localhost + " is not trusted: "},
        {"its authority named", localhost, {{"set_tlscafile", pki_->CAFile()}}, ""},
        {"its authority in a named folder",
         localhost,
         {{"set_tlscapath", dir_->File("authorities")}},
         ""},
        {"its certificate named", localhost, {{"set_tlsservercert", pki_->File("server.crt")}}, ""},
        {"another certificate named",
         localhost,
         {{"set_tlsservercert", pki_->File("other.crt")}},
         "The certificate of " + localhost + " is not the one trusted"},
        {"an authority that did not issue it",
         localhost,
         {{"set_tlscafile", pki_->File("other.crt")}},
         "The certificate of " + localhost + " is not trusted: "},
        {"issued for another name",
         address,
         {{"set_tlscafile", pki_->CAFile()}},
         "The certificate of " + address + " is not trusted: "},
        {"an authority file that cannot be read",
         localhost,
         {{"set_tlscafile", dir_->File("missing.pem")}},
         "The authority file " + dir_->File("missing.pem") + " cannot be read"},
        {"verification switched off", address, {{"set_tlsnoverify", true}}, ""},
        {"switched off and on again",
         localhost,
         {{"set_tlsnoverify", true}, {"set_tlsnoverify", false}},
         "The certificate of " + localhost + " is not trusted: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server and its files are shared by all cases, so the counts are taken before the
        // send and only the difference is judged.
        const std::size_t attempts = LineCount(AuthLog());
        const std::size_t received = LineCount(peer_->OutFile());
        std::unique_ptr<TAutoObject> object = CreateObjectByProgID("CorvaneServer.Mailer");
        ASSERT_NE(object, nullptr);
        TAutoObject& o = *object;
        Call(o, "set_remotehost", {c.server});
        Call(o, "set_username", {"alice"});
        Call(o, "set_password", {"s3cret"});
        Call(o, "addrecipient", {"bob@example.test", ""});
        Call(o, "set_bodytext", {"trust"});
        for (const auto& [method, value] : c.settings) {
            EXPECT_EQ(Call(o, method, {value}), TVariant(true)) << method;
        }
        const bool sent = Call(o, "sendmail") == TVariant(true);
        const std::string response = VarToStr(Call(o, "get_response"));
        if (c.refusal.empty()) {
            EXPECT_TRUE(sent) << response;
            EXPECT_EQ(Call(o, "get_result"), TVariant(std::int32_t(1)));
            // Exactly one more line: the login was tried once and not repeated.
            EXPECT_EQ(LineCount(AuthLog()), attempts + 1);
            // The file has one line per message and indexes count from 0, so the earlier line
            // count is the index of the new message. With 2 messages received before, the new one
            // is number 2.
            const std::vector<std::string> r = peer_->Check(static_cast<int>(received));
            EXPECT_TRUE(Has(r, "TLS 1"));
            EXPECT_TRUE(Has(r, "AUTH LOGIN alice")) << Starting(r, "AUTH");
        } else {
            EXPECT_FALSE(sent);
            EXPECT_EQ(Call(o, "get_result"), TVariant(std::int32_t(-3)));
            // Only the start is compared, because some refusals go on with a reason after the
            // colon. A response shorter than the expected text fails as well.
            EXPECT_EQ(response.substr(0, c.refusal.size()), c.refusal) << response;
            EXPECT_EQ(LineCount(AuthLog()), attempts) << "no login was sent";
            EXPECT_EQ(LineCount(peer_->OutFile()), received) << "nothing was delivered";
        }
    }
}

}  // namespace
}  // namespace corvane
