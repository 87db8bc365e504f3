/*
 * Checks the trace header by building it under controlled settings and matching the whole text
 * against a pattern, since the id and the date change from run to run. The fixture resets the
 * settings involved before each test, and single tests then switch on what they need. One test
 * uses a real loopback connection to obtain a client address, one lets Python's email package
 * parse the result, and the last reads the id back.
 */
#include "mail/queue/ReceivedHeader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "net/socket/SocketsUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

// Shared ground for the tests: the settings live in process-wide records, so a value one test
// changes would otherwise reach the next.
class ReceivedHeaderTest : public ::testing::Test {
  protected:
    // Both switches that add text, the Return-Path line and the reverse lookup, start off, and the
    // address starts visible. A test that depends on another value sets it itself.
    void SetUp() override {
        TServerPaths paths = GetServerPaths();
        paths.ServerTitle = "Corvane Test";
        SetServerPaths(paths);
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        MailServer().C_Mail_SMTP_Delivery_ReturnPath = 0;
        MailServer().C_Mail_SMTP_Delivery_RDNSLookup = 0;
        MailServer().Config.C_Mail_SMTP_Delivery_HideIP = 0;
    }

    testing::CoreInstallation installation_;
    // Stands in for the delivery hooks; its ReverseName is what the reverse lookup answers.
    testing::FakeDeliverySeams seams_;
};

// The three lines of the Received field, with the id and the date left
// open.
testing::TextPattern Lines(const std::string& from, const std::string& byWith,
                           const std::string& tail) {
    // The arguments are inserted as pattern text, so callers must escape dots, brackets and
    // parentheses. The for-part is optional here, and its presence is checked separately by the
    // test that needs it.
    return testing::TextPattern(
        "Received: from " + from + "\r\n        by " + byWith + " id [A-Z]{3}[0-9]{5}" + tail +
        "\r\n        (for <[^>]*>; )?[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\n");
}

TEST_F(ReceivedHeaderTest, WithoutSocketAndRecord) {
    // A HELO name is passed but must not show up: without a socket the client part is the primary
    // domain.
    const std::string header = BuildReceivedHeader(nullptr, "helo.example.org", "", nullptr);
    EXPECT_TRUE(
        Lines("mail\\.example\\.com", "mail\\.example\\.com \\(Corvane Test\\) with SMTP", ";")
            .Matches(header))
        << header;
}

// A host name or banner setting holding a line break cannot add a field
// to the message: the break is dropped and the field keeps its lines.
TEST_F(ReceivedHeaderTest, LineBreaksInTheSettingsStayOnTheirLine) {
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.com\r\nBcc: x@example.net";
    TServerPaths paths = GetServerPaths();
    paths.ServerTitle = "Corvane\r\nX-Added: 1";
    SetServerPaths(paths);
    const std::string header = BuildReceivedHeader(nullptr, "helo.example.org", "", nullptr);
    EXPECT_EQ(header.find("\r\nBcc:"), std::string::npos) << header;
    EXPECT_EQ(header.find("\r\nX-Added:"), std::string::npos) << header;
    // Dropping CR and LF joins the two halves directly, which gives "mail.example.comBcc:" on one
    // line.
    EXPECT_NE(header.find("from mail.example.comBcc: x@example.net\r\n"), std::string::npos)
        << header;
}

TEST_F(ReceivedHeaderTest, ProtocolReturnPathAndRecipient) {
    MailServer().C_Mail_SMTP_Delivery_ReturnPath = 1;
    // One combination of connection flags and recipient, with the protocol word and for-part it
    // must produce. An empty for-part means that none is expected.
    struct Case {
        bool authenticated, esmtp, ssl;
        const char* recipient;
        const char* protocol;
        const char* forPart;
    };
    // The recipients cover a bare address, a source route that must vanish, trailing parameters
    // that must be cut off, a list joined by ';' and an empty text. The last two give no for-part.
    const Case cases[] = {
        {false, false, false, "jane@example.org", "SMTP", "for <jane@example.org>; "},
        {false, true, false, "<@relay:jane@example.org>", "ESMTP", "for <jane@example.org>; "},
        {false, true, true, "<jane@example.org> NOTIFY=NEVER", "ESMTP (SSL)",
         "for <jane@example.org>; "},
        {true, true, true, "a@example.org;b@example.org", "ASMTP (SSL)", ""},
        {true, false, false, "", "ASMTP", ""},
    };
    for (const Case& c : cases) {
        TSMTPConnection conn;
        conn.MailFrom = "john@example.com";
        conn.Authenticated = c.authenticated;
        conn.ESMTP = c.esmtp;
        conn.SSL = c.ssl;
        const std::string header = BuildReceivedHeader(nullptr, "helo", c.recipient, &conn);
        const std::string first = "Return-Path: <john@example.com>\r\n";
        ASSERT_EQ(header.substr(0, first.size()), first) << header;
        const std::string rest = header.substr(first.size());
        // The end of the id line depends on the for-part: with one the line ends right after the
        // id, without one a ';' comes first.
        EXPECT_NE(rest.find(" with " + std::string(c.protocol) + " id " + conn.MessageID.str() +
                            (*c.forPart ? "\r\n" : ";\r\n")),
                  std::string::npos)
            << rest;
        EXPECT_NE(rest.find("\r\n        " + std::string(c.forPart)), std::string::npos) << rest;
        // Three letters and five digits, the same form the pattern above asks for.
        EXPECT_EQ(conn.MessageID.size(), 8u);
    }
}

// A connected socket on loopback, its listening end kept by the test.
class LoopbackSocket {
  public:
    // The port is left at 0, so the system picks a free one, and getsockname reads it back for the
    // connect. No accept is needed: the connection completes in the listen backlog.
    LoopbackSocket() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        socket_.Open("", "127.0.0.1", ntohs(a.sin_port));
    }
    ~LoopbackSocket() {
        socket_.Close();
        ::close(listener_);
    }
    // The reference is valid only as long as this object lives.
    TCustomWinSocket& Socket() { return socket_; }

  private:
    int listener_ = -1;
    TCustomWinSocket socket_;
};

TEST_F(ReceivedHeaderTest, ClientPartFromTheSocket) {
    LoopbackSocket loop;
    ASSERT_TRUE(loop.Socket().Connected);
    // A pair of settings and a HELO name, with the client part expected as pattern text.
    struct Case {
        bool hideIP, rdns;
        const char* helo;
        const char* from;
    };
    // Covers the address alone, with a reverse name and without a HELO name, then hidden. With the
    // address hidden the reverse name must not appear even when the lookup is on, and an empty
    // HELO name falls back to the primary domain.
    const Case cases[] = {
        {false, false, "helo.example.org", "helo\\.example\\.org \\(\\[127\\.0\\.0\\.1\\]\\)"},
        {false, true, "helo.example.org",
         "helo\\.example\\.org \\(localhost \\[127\\.0\\.0\\.1\\]\\)"},
        {false, false, "", "\\(\\[127\\.0\\.0\\.1\\]\\)"},
        {true, true, "helo.example.org", "helo\\.example\\.org"},
        {true, false, "", "mail\\.example\\.com"},
        // A HELO name cannot add a header line.
        {false, false, "evil\r\nX-Injected: yes",
         "evilX-Injected: yes \\(\\[127\\.0\\.0\\.1\\]\\)"},
    };
    // Set for all cases, so those with the lookup off also prove that the name is not used then.
    seams_.ReverseName = "localhost";
    for (const Case& c : cases) {
        MailServer().Config.C_Mail_SMTP_Delivery_HideIP = c.hideIP;
        MailServer().C_Mail_SMTP_Delivery_RDNSLookup = c.rdns;
        const std::string header = BuildReceivedHeader(&loop.Socket(), c.helo, "", nullptr);
        EXPECT_TRUE(
            Lines(c.from, "mail\\.example\\.com \\(Corvane Test\\) with SMTP", ";").Matches(header))
            << header;
    }
}

TEST_F(ReceivedHeaderTest, PythonEmailReadsTheFields) {
    MailServer().C_Mail_SMTP_Delivery_ReturnPath = 1;
    TSMTPConnection conn;
    // Given with angle brackets here and without them in the earlier test; the header has a single
    // pair either way.
    conn.MailFrom = "<john@example.com>";
    conn.ESMTP = true;
    const std::string message =
        BuildReceivedHeader(nullptr, "helo.example.org", "jane@example.org", &conn) +
        "Subject: test\r\n\r\nbody\r\n";
    testing::TempDir dir;
    const std::string file = testing::WriteTestFile(dir, "m.eml", message);
    // The script unfolds the field by splitting on white space and joining with blanks, then cuts
    // it at the ';': the part before holds the names, protocol, id and recipient, the part after
    // must parse as a date.
    const std::string out = testing::RunPython(
        dir,
        "import sys, email, email.utils\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "r = ' '.join(m['Received'].split())\n"
        "print(m['Return-Path'])\n"
        "print(r.split(';')[0])\n"
        "print(email.utils.parsedate_to_datetime(r.split(';')[1]).year > 2000)\n",
        {file});
    EXPECT_EQ(out,
              "<john@example.com>\n"
              "from mail.example.com by mail.example.com (Corvane Test) with ESMTP id " +
                  conn.MessageID.str() + " for <jane@example.org>\nTrue\n");
}

// The id a Received field names is read back from a message's header,
// whichever field comes before it; a header without one gives ''.
TEST_F(ReceivedHeaderTest, MessageIdIsReadBack) {
    TSMTPConnection conn;
    conn.MailFrom = "<ann@example.org>";
    MailServer().C_Mail_SMTP_Delivery_ReturnPath = 1;
    const std::string header = BuildReceivedHeader(nullptr, "helo.example.org", "", &conn);
    ASSERT_FALSE(conn.MessageID.empty());
    // Makes sure another field really comes first, as the first case below would otherwise not
    // test skipping one.
    ASSERT_EQ(header.rfind("Return-Path: ", 0), 0u) << header;
    struct Case {
        const char* Name;
        std::string Header;
        std::string Id;
    };
    // The texts place " id " where it must be ignored: in the body, in a later Received field, in
    // a Subject, and in an X-Id line that starts in the first column and therefore ends the
    // Received field before it.
    const Case cases[] = {
        {"behind Return-Path", header + "Subject: x\r\n\r\nbody id NOT1\r\n", conn.MessageID.str()},
        {"for-part after the id",
         "Received: from a\r\n\tby b with ESMTP id ABC12345\r\n\tfor <x@y>; date\r\n\r\n",
         "ABC12345"},
        {"only the first Received counts",
         "Received: from a\r\n by b with SMTP id FIRST001;\r\n date\r\n"
         "Received: from c\r\n by d with SMTP id LATER001;\r\n date\r\n\r\n",
         "FIRST001"},
        {"no Received field", "Subject: id XYZ\r\n\r\nReceived: x id BODY\r\n", ""},
        {"a Received field without an id", "Received: from a by b\r\nX-Id: id Q\r\n", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReceivedHeaderMessageId(c.Header), c.Id) << c.Name;
}

}  // namespace
}  // namespace corvane
