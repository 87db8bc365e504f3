/*
 * Checks the heuristic spam tests from the text normalizer up to a whole pipeline run. Most tests
 * are tables: a fixture applies settings to a temporary installation, writes a message file, runs
 * one group on a fresh connection record and compares score, share and flags. Network behaviour
 * comes from loopback sockets, a local zone server and a replaced host lookup. The count files are
 * checked on disk, under several threads, and in a child process whose clock is pinned, where
 * exact times can be expected. Settings changed in a test take effect only once they are applied
 * again.
 */
#include "mail/antispam/HeuristicSpamTests.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "crypto/hash/StringDigests.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamResultTexts.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "mail/testing/SpamTestSupport.h"
#include "net/dns/DNSQueryCache.h"
#include "net/socket/SocketsUnit.h"
#include "net/testing/SocketTestSupport.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/ZoneServer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(NormalizeSpamTextTest, Cases) {
    // The letters-only rows show that digits and punctuation vanish without leaving a blank of
    // their own, and that one-letter words go afterwards: "a b c d" ends up empty. The literal
    // with the bytes above 127 is split in two because a following "e" would otherwise be read as
    // part of the hex escape.
    const struct {
        const char* Input;
        bool LettersOnly;
        const char* Expected;
    } cases[] = {
        {"Hello, World!", true, "hello world"},
        {"I have 2 cats & a dog.", true, "have cats dog"},
        {"a b c d", true, ""},
        {"ab c de", true, "ab de"},
        {"x", true, ""},
        {"Line one\r\nline\ttwo", true, "line one line two"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e 42",
         true,
         "gr\xC3\xBC\xC3\x9F"
         "e"},
        {"  A\tB\r\nC  ", false, "a b c"},
        {"<P>Two  blanks</P>\r\n", false, "<p>two blanks</p>"},
        {"", true, ""},
        {"", false, ""},
    };
    // Prints the input on failure, since the rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeSpamText(c.Input, c.LettersOnly), c.Expected) << c.Input;
}

// Common base of the fixtures. GoogleTest builds a new fixture object for each test, so an
// installation and its settings are not carried from one test to the next.
class HeuristicTestsBase : public ::testing::Test {
  protected:
    // The assertion leaves only this helper when applying fails; the calling test is marked as
    // failed but runs on.
    void Apply(const TSpamSettings& settings) { ASSERT_TRUE(installation_.Apply(settings)); }
    std::string WriteMessage(const std::string& text) { return installation_.WriteMessage(text); }
    // Settings with every body test off.
    static TSpamSettings NoBodyTests() {
        TSpamSettings s;
        s.SpamHTMLExternalURL = s.SpamHTMLNoText = s.SpamHTMLScript = s.SpamHTMLEqual = false;
        s.SpamHTMLEmbeddedImage = s.SpamBlankMail = s.SpamReceivedHeader = s.SpamBList = false;
        // The word list has to be emptied because this test has no switch: any non-blank list
        // turns it on and would also defeat the early return.
        s.SpamHTMLOtherFilters.clear();
        return s;
    }

    testing::SpamTestInstallation installation_;
};

// Two fields, because one or none would match the Received test and add points where another test
// is meant to be seen alone.
const std::string kTwoReceived = "Received: from a\r\nReceived: from b\r\n";

// One plain and one HTML part, so callers pass counts of 1 and 1, which is the case where the two
// texts are compared.
std::string Alternative(const std::string& plain, const std::string& html,
                        const std::string& subject = "offer") {
    return kTwoReceived + "Subject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n"
           "\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           plain + "\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html +
           "\r\n--b1--\r\n";
}

// The whole message is a single HTML part; callers pass 1 HTML and 0 text parts, the case that is
// penalised without a comparison.
std::string HtmlOnly(const std::string& html) {
    return kTwoReceived +
           "Subject: offer\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n" +
           html + "\r\n";
}

// A text part followed by an image part in base64. The test only asks whether some image data can
// be extracted, so the picture itself does not matter.
std::string WithImage() {
    return kTwoReceived +
           "Subject: pic\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b2\"\r\n\r\n"
           "--b2\r\nContent-Type: text/plain\r\n\r\nsee the picture\r\n"
           "--b2\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
           "\r\niVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAAB"
           "JRU5ErkJggg==\r\n"
           "--b2--\r\n";
}

// Names the one body test that a table row switches on; the switch statement below turns it into
// settings.
enum TSwitch {
    swEqual,
    swExternal,
    swNoText,
    swScript,
    swOther,
    swBlank,
    swReceived,
    swImage,
    swBList
};

class BodyTestsTest : public HeuristicTestsBase {};

// Runs each body test with all others off, so points and bits can come from that test alone. Every
// row starts from new settings and a new connection record.
TEST_F(BodyTestsTest, EachTestAlone) {
    struct Case {
        const char* Name;
        TSwitch Switch;
        std::string Message;
        // The part counts and the body flag are given by hand, because RunBodyTests takes them
        // from its caller and does not work them out from the file.
        std::int32_t HtmlParts;
        std::int32_t TextParts;
        bool HasBodyText;
        // In hundredths, as SpamScore holds them; 0 also means that the call must return false.
        std::int32_t Points;
        std::int32_t Bits;
    };
    // Its letters-only text is "hello there friends big offer", the same as that of the plain part
    // in the row with the digit and punctuation, so the two compare equal at once.
    const std::string page = "<html><body><p>Hello there friends, a big offer</p></body></html>";
    // The two unlike alternatives fail at different steps. "alpha bravo" against "alpha" has
    // lengths 11 and 5 and fails the 15 percent limit. The other pair has lengths 31 and 27, about
    // 13 percent apart, so it passes that limit and fails on the edit distance, where 31
    // characters allow 3 edits.
    const Case cases[] = {
        {"html without alternative", swEqual, HtmlOnly(page), 1, 0, true, 150, stfHTMLEqual},
        {"alternative differs in punctuation, digits, one-letter words", swEqual,
         Alternative("Hello there, 2 friends! A big offer.", page), 1, 1, true, 0, 0},
        {"alternative far shorter", swEqual,
         Alternative("alpha bravo", "<html><body>alpha</body></html>"), 1, 1, true, 150,
         stfHTMLEqual},
        {"alternative with another text of like length", swEqual,
         Alternative("completely different words here", "<body>nothing like the plain part</body>"),
         1, 1, true, 150, stfHTMLEqual},
        {"external source in capitals", swExternal,
         HtmlOnly("<html><body>x <IMG SRC=\"HTTP://img.test/a.png\"></body></html>"), 1, 0, true,
         150, stfHTMLExternalURL},
        {"local source only", swExternal,
         HtmlOnly("<html><body>x <img src=\"cid:part1\"></body></html>"), 1, 0, true, 0, 0},
        {"html without text", swNoText, HtmlOnly("<html><body><img src=\"cid:x\"></body></html>"),
         1, 0, true, 150, stfHTMLNoText},
        {"html with text", swNoText, HtmlOnly(page), 1, 0, true, 0, 0},
        {"script", swScript, HtmlOnly("<html><SCRIPT>alert(1)</SCRIPT><body>hi</body></html>"), 1,
         0, true, 150, stfHTMLScript},
        {"further html words", swOther, HtmlOnly("<body>Cheap pills</body>"), 1, 0, true, 150,
         stfHTMLOtherFilters},
        {"blank message", swBlank, kTwoReceived + "Subject:  \r\n\r\n", 0, 0, false, 100,
         stfBlankMail},
        {"blank subject but body text", swBlank, kTwoReceived + "Subject: \r\n\r\ntext\r\n", 0, 1,
         true, 0, 0},
        {"one received field", swReceived, "Received: from a\r\nSubject: x\r\n\r\nbody\r\n", 0, 1,
         true, 100, stfReceivedHeader},
        {"no received field", swReceived, "Subject: x\r\n\r\nbody\r\n", 0, 1, true, 100,
         stfReceivedHeader},
        {"two received fields", swReceived, kTwoReceived + "Subject: x\r\n\r\nbody\r\n", 0, 1, true,
         0, 0},
        {"embedded image", swImage, WithImage(), 0, 1, true, 100, stfHTMLEmbeddedImage},
        {"no image", swImage, kTwoReceived + "Subject: x\r\n\r\nbody\r\n", 0, 1, true, 0, 0},
        {"keyword in the encoded subject", swBList,
         kTwoReceived + "Subject: =?utf-8?B?WW91IGFyZSBhIFdJTk5FUg==?=\r\n\r\nbody\r\n", 0, 1, true,
         1000, stfBlockKeyword},
        {"keyword in the text", swBList, kTwoReceived + "Subject: x\r\n\r\nThe LOTTERY pays\r\n", 0,
         1, true, 1000, stfBlockKeyword},
        {"keyword in the html", swBList, HtmlOnly("<body>Lottery</body>"), 1, 0, true, 1000,
         stfBlockKeyword},
        {"no keyword", swBList, kTwoReceived + "Subject: x\r\n\r\nplain words\r\n", 0, 1, true, 0,
         0},
    };
    for (const Case& c : cases) {
        TSpamSettings s = NoBodyTests();
        switch (c.Switch) {
            case swEqual:
                s.SpamHTMLEqual = true;
                break;
            case swExternal:
                s.SpamHTMLExternalURL = true;
                break;
            case swNoText:
                s.SpamHTMLNoText = true;
                break;
            case swScript:
                s.SpamHTMLScript = true;
                break;
            case swOther:
                // The blank before the second word and the trailing separator check that the list
                // is split tolerantly; "Cheap pills" must still match.
                s.SpamHTMLOtherFilters = "viagra; cheap ;";
                break;
            case swBlank:
                s.SpamBlankMail = true;
                break;
            case swReceived:
                s.SpamReceivedHeader = true;
                break;
            case swImage:
                s.SpamHTMLEmbeddedImage = true;
                break;
            case swBList:
                s.SpamBList = true;
                // Lower-case words, since the subject, text and HTML are lower-cased before they
                // are searched. One row hides its keyword in an encoded subject, which must be
                // decoded first.
                s.BlockKeywords = "lottery; winner";
                break;
        }
        Apply(s);
        TSMTPConnection conn;
        conn.FileName = WriteMessage(c.Message);
        // A start value other than 0 shows that points are added to the score, not stored over it,
        // and that OtherScore receives only the group's own part.
        conn.SpamScore = 20;
        EXPECT_EQ(RunBodyTests(conn, c.HtmlParts, c.TextParts, c.HasBodyText), c.Points != 0)
            << c.Name;
        EXPECT_EQ(conn.SpamScore, 20 + c.Points) << c.Name;
        EXPECT_EQ(conn.OtherScore, c.Points) << c.Name;
        EXPECT_EQ(conn.SpamTests, c.Bits) << c.Name;
    }
}

TEST_F(BodyTestsTest, DefaultsTogetherAndAllOff) {
    // The defaults: an HTML-only message with no text alternative pays the
    // equality penalty once.
    Apply(TSpamSettings{});
    TSMTPConnection conn;
    conn.FileName =
        WriteMessage(HtmlOnly("<html><body><p>Hello there friends, a big offer</p></body></html>"));
    EXPECT_TRUE(RunBodyTests(conn, 1, 0, true));
    EXPECT_EQ(conn.SpamScore, 150);
    // Exactly one bit: the other tests, whether on or off by default, must not match this message.
    EXPECT_EQ(conn.SpamTests, stfHTMLEqual);

    Apply(NoBodyTests());
    TSMTPConnection off;
    // A blank subject and no Received field, passed below as HTML without a body text: several
    // tests would match if one of them were still on.
    off.FileName = WriteMessage("Subject: \r\n\r\n");
    EXPECT_FALSE(RunBodyTests(off, 1, 0, false));
    EXPECT_EQ(off.SpamScore, 0);
    EXPECT_EQ(off.OtherScore, 0);
}

// A file that cannot be read must not raise an error that drops the group's result. Every read
// yields an empty text, so the subject is blank, the Received count is 0 and the HTML has no text.
TEST_F(BodyTestsTest, UnreadableMessageCountsAsEmpty) {
    TSpamSettings s = NoBodyTests();
    s.SpamBlankMail = s.SpamReceivedHeader = s.SpamHTMLNoText = true;
    Apply(s);
    TSMTPConnection conn;
    conn.FileName = installation_.Mail("missing.tmp");
    EXPECT_TRUE(RunBodyTests(conn, 1, 0, false));
    EXPECT_EQ(conn.SpamTests, stfBlankMail | stfReceivedHeader | stfHTMLNoText);
    // The three matches add up to 350.
    EXPECT_EQ(conn.SpamScore, 100 + 100 + 150);
}

// ---------------------------------------------------------------------------
// Sender tests

// A listening socket on loopback; with Backlog 0 and one connection taken
// into its queue, further connection attempts get no answer.
class Listener {
  public:
    explicit Listener(int backlog) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the system for a free one, so parallel runs do not collide;
        // getsockname then tells which port it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, backlog);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        for (int fd : clients_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    // Fills the accept queue with one connection that is never accepted.
    void FillQueue() {
        // A blocking connect returns once the kernel has completed the handshake, although nobody
        // calls accept, so the queue is occupied when this method returns.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        clients_.push_back(fd);
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Held open until the destructor closes them, together with the listening socket.
    std::vector<int> clients_;
};

TEST(PortOpenTest, AcceptRefuseAndSilence) {
    // The kernel completes the connection from the backlog, so the port counts as open although
    // the test never accepts.
    Listener open(16);
    EXPECT_TRUE(IsTCPPortOpen("127.0.0.1", open.Port(), 2000));

    // A refusal means nothing listens there: the port is not open.
    EXPECT_FALSE(
        IsTCPPortOpen("127.0.0.1", static_cast<std::uint16_t>(testing::UnusedPort()), 2000));

    // A peer that never answers within the time-out.
    Listener full(0);
    // Must come before the check: with the queue still free the connection would succeed and the
    // port would look open.
    full.FillQueue();
    // No answer arrives in 300 ms, so the wait ends without a writable socket. The short limit
    // keeps the test quick.
    EXPECT_FALSE(IsTCPPortOpen("127.0.0.1", full.Port(), 300));

    // An empty address returns before a socket is made, so neither line depends on the network.
    EXPECT_TRUE(IsTCPPortOpen("", 25, 300));
    EXPECT_TRUE(IsSMTPPortOpen(""));
}

// Replaces both ways in which the sender tests reach the outside: DNS queries go to a local zone
// server, and host addresses come from a fixed table.
class SenderTestsTest : public HeuristicTestsBase {
  protected:
    static void SetUpTestSuite() {
        // Added once for the whole suite to a server shared with other tests, hence the
        // distinctive names. One domain has an MX record and one only an address;
        // spamsender-none.test is left out on purpose, so that it does not exist.
        testing::ZoneServer::Shared().Add(
            "spamsender-mx.test. 60 IN MX 10 mail.spamsender-mx.test.\n"
            "mail.spamsender-mx.test. 60 IN A 192.0.2.25\n"
            "spamsender-nomx.test. 60 IN A 192.0.2.26\n");
    }
    // The base fixture is set up first, and the DNS settings are changed after it.
    void SetUp() override {
        HeuristicTestsBase::SetUp();
        TDNSQueryProperties& props = CreateDnsQueryProperties();
        FillDnsQueryProperties(props, testing::ZoneServer::Shared().Address(), 3, 1, props.Cache,
                               false);
        IPv4HostLookupHook().Set([](std::string_view host) -> std::uint32_t {
            static const std::map<std::string, std::string> hosts = {
                {"mx.sender.test", "192.0.2.7"}, {"other.sender.test", "198.51.100.1"}};
            const auto it = hosts.find(std::string(host));
            in_addr a{};
            // Returns 0 for an unknown host, which RunSenderTests treats as a name without an
            // address. The result is in network byte order, as inet_pton delivers it and as the
            // code under test expects.
            if (it == hosts.end() || ::inet_pton(AF_INET, it->second.c_str(), &a) != 1) return 0;
            return a.s_addr;
        });
    }
    void TearDown() override {
        // The hook is global, so it has to be reset here or later tests would resolve hosts from
        // this table.
        IPv4HostLookupHook().Reset();
        HeuristicTestsBase::TearDown();
    }
};

// Switches the domain and the HELO test on separately and then together, where both scores of 150
// must add up to 300.
TEST_F(SenderTestsTest, DomainAndHeloCases) {
    struct Case {
        const char* Name;
        bool NoDomain;
        bool Helo;
        const char* MailFrom;
        const char* Host;
        std::int32_t Points;
    };
    const Case cases[] = {
        {"domain with MX", true, false, "<a@spamsender-mx.test>", "", 0},
        {"domain without MX but existing", true, false, "<a@spamsender-nomx.test>", "", 0},
        {"domain that does not exist", true, false, "<a@spamsender-none.test>", "", 150},
        {"server failure passes", true, false, "<a@host.servfail.test>", "", 0},
        {"null sender passes", true, false, "<>", "", 0},
        {"helo matches the client", false, true, "<a@b>", "mx.sender.test", 0},
        {"helo of another address", false, true, "<a@b>", "other.sender.test", 150},
        {"helo without address", false, true, "<a@b>", "unknown.sender.test", 150},
        {"helo address literal", false, true, "<a@b>", "[192.0.2.7]", 0},
        {"empty helo", false, true, "<a@b>", "", 0},
        {"both fail", true, true, "<a@spamsender-none.test>", "other.sender.test", 300},
    };
    for (const Case& c : cases) {
        TSpamSettings s;
        s.SpamNoSenderDomain = c.NoDomain;
        s.SpamHELOIP = c.Helo;
        // Off, because the test would otherwise try a real connection to port 25 of the client
        // address.
        s.SpamRemoteSMTP = false;
        Apply(s);
        TSMTPConnection conn;
        conn.FileName = WriteMessage("Subject: x\r\n\r\nbody\r\n");
        conn.MailFrom = c.MailFrom;
        conn.Host = c.Host;
        // The address that mx.sender.test has in the lookup table, so that name matches and
        // other.sender.test does not.
        conn.ClientIP = "192.0.2.7";
        conn.SpamScore = 10;
        // A reason set beforehand shows that the sender tests add their flag and keep those
        // already there.
        std::uint16_t reasons = srBayes;
        RunSenderTests(conn, reasons);
        EXPECT_EQ(conn.SpamScore, 10 + c.Points) << c.Name;
        EXPECT_EQ(conn.OtherScore, c.Points) << c.Name;
        EXPECT_EQ(reasons, c.Points ? (srBayes | srSender) : srBayes) << c.Name;
    }
}

// ---------------------------------------------------------------------------
// Content hash

class ContentHashTest : public HeuristicTestsBase {
  protected:
    void SetUp() override {
        HeuristicTestsBase::SetUp();
        // ExpireContentHashes asks for this switch. CheckContentHash does not look at it itself.
        settings_.SpamHashActive = true;
        Apply(settings_);
    }
    // Every copy has the same Subject and From, so in mode 0 all copies share one count file
    // whatever their body; the body matters only in modes 1 and 2. The recipient list sets by how
    // much one copy raises the count.
    TSMTPConnection Copy(const std::string& recipients, const std::string& body = "same body") {
        TSMTPConnection conn;
        conn.FileName =
            WriteMessage("From: Spammer <s@spam.test>\r\nSubject: Win now\r\n\r\n" + body + "\r\n");
        LoadRecipientList(conn, recipients);
        return conn;
    }
    // Derives the path with the functions under test, so a test finds the file that
    // CheckContentHash uses as long as the mode is the one in the settings.
    std::string HashFileOf(const TSMTPConnection& conn, std::int32_t mode) {
        return ContentHashFileName(ContentHashText(conn, mode));
    }
    // Kept for the whole test, so a test can change a few fields and apply them again.
    TSpamSettings settings_;
};

TEST_F(ContentHashTest, CountsCopiesAndScoresPastTheThreshold) {
    // Three recipients per copy, threshold 10 and score 3.00: the fourth
    // copy reaches 12 and the fifth 15.
    const struct {
        bool Reached;
        std::int32_t Points;
    } copies[] = {{false, 0}, {false, 0}, {false, 0}, {true, 540}, {true, 1050}};
    std::string file;
    for (const auto& c : copies) {
        // A new record for each copy, so the points seen are those of this copy and not a running
        // total; only the count on disk carries over.
        TSMTPConnection conn = Copy("a@x;b@x;c@x");
        conn.SpamScore = 5;
        EXPECT_EQ(CheckContentHash(conn), c.Reached);
        EXPECT_EQ(conn.SpamScore, 5 + c.Points);
        EXPECT_EQ(conn.OtherScore, c.Points);
        file = HashFileOf(conn, 0);
    }
    // Fixes the hashed text literally: subject first, then sender, with nothing in between.
    EXPECT_EQ(file,
              SpamFolderPath() + "hash/" + GetMD5Digest("Win nowSpammer <s@spam.test>", true));
    const std::string text = testing::ReadRaw(file);
    // An assertion, not an expectation, because the next line parses what follows these four
    // characters and would throw on a malformed file.
    ASSERT_EQ(text.substr(0, 4), "15\r\n");
    const long long stamp = std::stoll(text.substr(4));
    // The real clock runs on between the write and this check, so a few seconds of difference are
    // allowed.
    EXPECT_LE(std::llabs(stamp - static_cast<long long>(std::time(nullptr))), 5);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// The times of 11 and 9 minutes lie on either side of the expiry window. The row without a time
// keeps its count, 8 + 2 = 10, which just reaches the threshold; text that is not a number counts
// as 0, leaving only the 2 new recipients.
TEST_F(ContentHashTest, StaleAndDamagedFilesStartAgain) {
    const std::int64_t now = std::time(nullptr);
    const struct {
        const char* Name;
        std::string Content;
        const char* CountAfter;
        bool Reached;
    } cases[] = {
        {"latest copy older than the window", "50\r\n" + std::to_string(now - 11 * 60) + "\r\n",
         "2\r\n", false},
        {"latest copy inside the window", "50\r\n" + std::to_string(now - 9 * 60) + "\r\n",
         "52\r\n", true},
        {"no time", "8\r\n", "10\r\n", true},
        {"not numbers", "many\r\nlately\r\n", "2\r\n", false},
        {"empty file", "", "2\r\n", false},
    };
    for (const auto& c : cases) {
        TSMTPConnection conn = Copy("a@x;b@x");
        const std::string file = HashFileOf(conn, 0);
        // Nothing has been counted yet in this installation, so the folder may still be missing.
        fs::create_directories(fs::path(file).parent_path());
        // All rows use the same file, and overwriting it here makes each row independent of the
        // one before.
        testing::WriteRaw(file, c.Content);
        EXPECT_EQ(CheckContentHash(conn), c.Reached) << c.Name;
        // Compares the count line only, since the second line holds the current time.
        EXPECT_EQ(testing::ReadRaw(file).substr(0, std::string(c.CountAfter).size()), c.CountAfter)
            << c.Name;
    }
}

TEST_F(ContentHashTest, ModesChooseTheText) {
    // Two messages that differ in the body alone: mode 0 must give them one file, modes 1 and 2
    // separate ones. Modes 1 and 2 must also differ from each other for the same message.
    TSMTPConnection first = Copy("a@x", "body one");
    TSMTPConnection second = Copy("a@x", "body two");
    EXPECT_EQ(HashFileOf(first, 0), HashFileOf(second, 0));
    EXPECT_NE(HashFileOf(first, 1), HashFileOf(second, 1));
    EXPECT_NE(HashFileOf(first, 2), HashFileOf(second, 2));
    EXPECT_NE(HashFileOf(first, 1), HashFileOf(first, 2));
    EXPECT_EQ(ContentHashText(first, 3), "");

    // An unknown mode counts nothing and writes no file.
    settings_.SpamHashMode = 3;
    Apply(settings_);
    EXPECT_FALSE(CheckContentHash(first));
    // Holds only as long as nothing was counted earlier in this test: the lines above compute file
    // names but do not write. It also shows that the empty text is rejected before the lock file
    // is created.
    EXPECT_FALSE(fs::exists(SpamFolderPath() + "hash/"));

    settings_.SpamHashMode = 2;
    // With one recipient and threshold 1 the first copy already reaches it.
    settings_.SpamHashThreshold = 1;
    Apply(settings_);
    EXPECT_TRUE(CheckContentHash(first));
    EXPECT_TRUE(fs::exists(HashFileOf(first, 2)));
}

TEST_F(ContentHashTest, CopiesCountedAtOnceAreAllCounted) {
    // High enough that no copy reaches it, so the test is about the count alone.
    settings_.SpamHashThreshold = 100000;
    Apply(settings_);
    constexpr int kThreads = 4;
    constexpr int kCopies = 25;
    // All threads share one message file, which they only read; what they compete for is the count
    // file.
    const std::string name = Copy("a@x").FileName.str();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCopies; ++i) {
                // Each call gets its own connection record, so the threads share no state in
                // memory through it.
                TSMTPConnection conn;
                conn.FileName = name;
                LoadRecipientList(conn, "a@x;b@x");
                CheckContentHash(conn);
            }
        });
    // Joined before the message name, which the threads use by reference, goes out of scope.
    for (std::thread& t : threads) t.join();
    TSMTPConnection conn;
    conn.FileName = name;
    // 4 threads x 25 copies x 2 recipients = 200. A lost update would leave a smaller number.
    EXPECT_EQ(testing::ReadRaw(HashFileOf(conn, 0)).substr(0, 5), "200\r\n");
}

TEST_F(ContentHashTest, ExpiryDeletesUntouchedFiles) {
    const std::string folder = SpamFolderPath() + "hash/";
    fs::create_directories(folder);
    // One minute on either side of the expiry age, so that the limit itself is tested and not just
    // a very old file.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(361);
    const auto recent = fs::file_time_type::clock::now() - std::chrono::minutes(359);
    // The last two names begin with a dot and must stay although they are old; .lock is the file
    // that guards the counts.
    const struct {
        const char* Name;
        bool Old;
        bool Kept;
    } files[] = {{"0123456789abcdef0123456789abcdef", true, false},
                 {"fedcba9876543210fedcba9876543210", false, true},
                 {".lock", true, true},
                 {".hidden", true, true}};
    for (const auto& f : files) {
        testing::WriteRaw(folder + f.Name, "1\r\n1\r\n");
        // The time is set after writing, because the write itself would make the file recent
        // again.
        fs::last_write_time(folder + f.Name, f.Old ? old : recent);
    }
    settings_.SpamHashActive = false;
    Apply(settings_);
    // With the test switched off nothing may be deleted, not even the old file.
    EXPECT_EQ(ExpireContentHashes(), 0);
    EXPECT_TRUE(fs::exists(folder + files[0].Name));

    settings_.SpamHashActive = true;
    Apply(settings_);
    // One deletion out of four files: the recent one and the two with a leading dot stay.
    EXPECT_EQ(ExpireContentHashes(), 1);
    for (const auto& f : files) EXPECT_EQ(fs::exists(folder + f.Name), f.Kept) << f.Name;
}

// ---------------------------------------------------------------------------
// The tests as the pipeline runs them

TEST_F(ContentHashTest, PipelineRunsTheInstalledTests) {
    // Declared first, so that the fakes stay in place until the end of the test.
    testing::FakeDeliverySeams seams;
    MailServer().C_AS_General_Enable = 1;
    installation_.AddDomains({"example.com"});
    IsAntiSpamSupportedHook().Set([](std::string_view, const TUserSetting*, bool) { return true; });
    IsQuarantineSupportedHook().Set(
        [](std::string_view, const TUserSetting*, bool) { return false; });
    // The other engines are switched off so that the score comes from the fixed tests alone.
    settings_.SpamAssassinEnabled = false;
    settings_.CommTouch = false;
    // The single recipient then lands exactly on the threshold, where the surplus is 0 and the
    // plain hash score of 3.00 is added.
    settings_.SpamHashThreshold = 1;
    Apply(settings_);
    InstallHeuristicSpamTestHooks();

    // One Received field (1.00) and the first copy of a text at the
    // threshold 1 (3.00): spam at 4.00.
    TSMTPConnection conn;
    conn.FileName = WriteMessage(
        "Received: from a\r\nFrom: s@spam.test\r\nSubject: hello\r\n\r\nSome words here.\r\n");
    conn.MailFrom = "<s@spam.test>";
    conn.ClientIP = "192.0.2.7";
    conn.Host = "mx.spam.test";
    LoadRecipientList(conn, "a@example.com");
    std::shared_ptr<TContentFilterRecord> record;
    RunSpamChecks(conn, record);
    // The stage hooks are global; resetting them keeps the installed tests out of later tests.
    ResetSpamStageHooks();

    EXPECT_EQ(conn.SpamScore, 400);
    // The same as SpamScore, since both groups that matched report their points here too.
    EXPECT_EQ(conn.OtherScore, 400);
    // Only the body test leaves a bit here. The hash match shows up in the reason text below
    // instead.
    EXPECT_EQ(conn.SpamTests, stfReceivedHeader);
    EXPECT_TRUE(IsRecipientSpam(conn, 0));
    EXPECT_EQ(FormatReasonText(GetRecipientReason(conn, 0), &conn, GetRecipientBypass(conn, 0), 0),
              "Other=4.00:Body=R,Hash");
}

// Counts copies of the message CORVANE_HASH_CHILD_MESSAGE (one per
// recipient of "a@x;b@x;c@x") CORVANE_HASH_CHILD_COPIES times with the
// spam folder CORVANE_HASH_CHILD under its parent's pinned clock, and
// prints each result and score.
TEST(ContentHashChild, CountCopies) {
    const char* folder = std::getenv("CORVANE_HASH_CHILD");
    // In a normal run the variable is not set, and the test skips itself; it does its work only as
    // the child of the pinned-clock test.
    if (!folder) GTEST_SKIP() << "run by another test";
    testing::CoreInstallation installation;
    TServerPaths paths = GetServerPaths();
    // Points the child at the parent's spam folder, so that both processes work on the same count
    // file.
    paths.SpamFolder = folder;
    SetServerPaths(paths);
    ASSERT_TRUE(LoadSaveSpamConfig("", false));
    // The variables for the number of copies and the message must be set whenever the first one
    // is, as the parent does; they are not checked here.
    const int copies = std::atoi(std::getenv("CORVANE_HASH_CHILD_COPIES"));
    for (int i = 0; i < copies; ++i) {
        TSMTPConnection conn;
        conn.FileName = std::getenv("CORVANE_HASH_CHILD_MESSAGE");
        LoadRecipientList(conn, "a@x;b@x;c@x");
        const bool reached = CheckContentHash(conn);
        // The record is new for each copy, so the printed score is that of this copy alone. The
        // parent compares these lines word for word, so the format must not change on one side
        // only.
        std::printf("COPY %d %d\n", reached ? 1 : 0, conn.SpamScore);
    }
    // Lets the parent verify that the pinned clock really was in force in the child.
    std::printf("NOW %lld\n", static_cast<long long>(std::time(nullptr)));
}

TEST_F(ContentHashTest, CountWindowUnderAPinnedClock) {
    const std::string message =
        WriteMessage("From: s@spam.test\r\nSubject: pinned\r\n\r\nbody\r\n");
    TSMTPConnection conn;
    conn.FileName = message;
    // Worked out in the parent; the child arrives at the same path because it gets the same folder
    // and message.
    const std::string file = HashFileOf(conn, 0);
    // The test binary starts itself again, filtered to the one child test.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Copies counted at a pinned time: the outputs, and the file after.
    auto run = [&](const char* when, int copies) {
        // The time zone is fixed because the pinned time is read as local time. The ASan option is
        // needed since faketime preloads its library ahead of the sanitizer runtime, which would
        // otherwise refuse to start.
        const std::string command =
            "env TZ=UTC CORVANE_HASH_CHILD=" + testing::ShellQuote(SpamFolderPath()) +
            " CORVANE_HASH_CHILD_MESSAGE=" + testing::ShellQuote(message) +
            " CORVANE_HASH_CHILD_COPIES=" + std::to_string(copies) +
            " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 faketime -f " +
            testing::ShellQuote(when) + ' ' + testing::ShellQuote(self) +
            " --gtest_filter=ContentHashChild.CountCopies";
        const testing::ToolResult result = testing::RunTool(command, 60);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::vector<std::string> lines;
        std::istringstream in(result.output);
        std::string line;
        // Keeps only the child's own lines; the output of the test framework around them varies
        // and is dropped.
        while (std::getline(in, line))
            if (line.rfind("COPY ", 0) == 0 || line.rfind("NOW ", 0) == 0) lines.push_back(line);
        return lines;
    };
    // 2030-01-01 10:00:00 UTC is 1893492000. Copies of three recipients:
    // the fourth reaches 12 (5.40 points), the fifth 15 (10.50).
    EXPECT_EQ(run("2030-01-01 10:00:00", 5),
              (std::vector<std::string>{"COPY 0 0", "COPY 0 0", "COPY 0 0", "COPY 1 540",
                                        "COPY 1 1050", "NOW 1893492000"}));
    // The pinned clock makes the stored time predictable, so the whole file can be compared.
    EXPECT_EQ(testing::ReadRaw(file), "15\r\n1893492000\r\n");
    // Eleven minutes after the latest copy the count starts again.
    EXPECT_EQ(run("2030-01-01 10:11:00", 1),
              (std::vector<std::string>{"COPY 0 0", "NOW 1893492660"}));
    // 11 minutes are 660 seconds, hence 1893492660. The old count of 15 is gone and only the three
    // new recipients are counted.
    EXPECT_EQ(testing::ReadRaw(file), "3\r\n1893492660\r\n");
}

}  // namespace
}  // namespace corvane
