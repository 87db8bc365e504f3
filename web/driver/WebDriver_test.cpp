/*
 * Talks to a running web driver through plain loopback sockets to check when it times out, keeps
 * or closes a connection, and checks separately how command-line arguments become options. The
 * suite writes a small site, loads the settings and then opens one driver with short waits; each
 * connection test makes a client of its own on that driver's port and compares the raw answer and
 * the time it took. The settings have to be loaded before the driver opens, and the driver is
 * deleted before the settings are cleared and the installation goes. The time limits in the tests
 * follow from the waits chosen in the set-up, so a change to one needs a look at the others.
 */
#include "web/driver/WebDriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "testsupport/TestFiles.h"
#include "web/WebServerSettings.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test does not disturb it.
// The cast cuts off fractions: 899.9 ms counts as 899.
long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A loopback client with a receive time-out of its own, so that a server
// that never answers cannot hang the test.
class Client {
  public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Five seconds is longer than the driver's waits and than the upper limits in the timed
        // tests, so a driver that never closes fails those limits instead of passing by way of
        // this time-out.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // The result is kept for the tests to assert on, as a gtest ASSERT cannot be used in a
        // constructor.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool Connected() const { return connected_; }
    bool Send(const std::string& text) {
        // With MSG_NOSIGNAL a send to a connection the server has closed returns an error instead
        // of ending the test program with SIGPIPE. A partial send counts as a failure too.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // Everything until the server closes (or the 5-second time-out).
    std::string ReadToEnd() {
        std::string got;
        char buf[4096];
        // A return of 0 is the server's close and -1 an error or the time-out. Both end the loop
        // alike, so a caller has to look at the elapsed time to tell them apart.
        for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
    // One answer with a Content-Length body.
    std::string ReadAnswer() {
        std::string got;
        char buf[4096];
        for (;;) {
            // The search covers the whole text again after each read, so a blank line split
            // between two reads is still found.
            const std::size_t end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t at = got.find("Content-Length: ");
                const std::size_t length =
                    at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
                // The 4 is the blank line itself: for the body "hello" the answer is complete at
                // end + 4 + 5 bytes.
                if (got.size() >= end + 4 + length) return got;
            }
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// One driver with short waits for the whole suite, on an installation of
// its own that serves one file.
class WebDriverLoopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::CoreInstallation();
        MailServer().C_OS = pLinux;
        std::filesystem::create_directories(inst_->Root() + "html");
        testing::WriteRaw(inst_->Root() + "html/a.txt", "hello");
        testing::WriteRaw(inst_->Config("webserver.dat"),
                          "<WEB><OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>"
                          "<HOST><PATH>html/</PATH></HOST></WEB>");
        WebSettingsStamp() = -1;
        LoadWebSettings({}, false);
        TWebDriverOptions options;
        // Port 0 lets the system pick a free port, so the tests ask the driver for the real one.
        options.Port = 0;
        // The three waits differ so that a test can tell which one ended a connection: 400 ms for
        // the next piece, 900 ms for the whole request, 600 ms between requests.
        options.ReadWaitMs = 400;
        options.RequestWaitMs = 900;
        options.IdleWaitMs = 600;
        driver_ = new TWebDriver(options);
        std::string error;
        ASSERT_TRUE(driver_->Open(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete driver_;
        driver_ = nullptr;
        ClearWebSettings(false);
        WebSettingsStamp() = -1;
        delete inst_;
        inst_ = nullptr;
    }

    static testing::CoreInstallation* inst_;
    static TWebDriver* driver_;
};

testing::CoreInstallation* WebDriverLoopTest::inst_ = nullptr;
TWebDriver* WebDriverLoopTest::driver_ = nullptr;

// A head that stops coming is answered 408 once the read wait runs out.
TEST_F(WebDriverLoopTest, SilentClientGetsRequestTimeout) {
    Client c(driver_->Port());
    ASSERT_TRUE(c.Connected());
    const auto start = Clock::now();
    // The blank line that ends a head is left out, so the driver has to go on waiting.
    ASSERT_TRUE(c.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\n"));
    const std::string answer = c.ReadToEnd();
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_LT(MillisecondsSince(start), 3000);
}

// A client that trickles its head, each piece within the read wait, still
// meets the deadline of the whole request.
TEST_F(WebDriverLoopTest, TricklingClientMeetsTheRequestDeadline) {
    Client c(driver_->Port());
    ASSERT_TRUE(c.Connected());
    const auto start = Clock::now();
    ASSERT_TRUE(c.Send("GET /a.txt HTTP/1.1\r\n"));
    // The pieces come from a second thread because this one is blocked reading. Each pause of 150
    // ms is inside the 400 ms read wait, while 20 of them make 3,000 ms, well past the 900 ms for
    // the request. The thread uses the client by reference and must be joined before that goes out
    // of scope.
    std::thread trickle([&] {
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (!c.Send("X-Slow: y\r\n")) break;
        }
    });
    const std::string answer = c.ReadToEnd();
    // Taken before the join, so the thread's last pause does not count.
    const long elapsed = MillisecondsSince(start);
    trickle.join();
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answer;
    // Anything near 400 ms would mean that the read wait had ended the request. The limit sits 100
    // ms under the deadline to leave room for timing.
    EXPECT_GE(elapsed, 800);
    EXPECT_LT(elapsed, 2500);
}

// A kept connection is served again, then closed when it stays idle.
TEST_F(WebDriverLoopTest, IdleKeptConnectionIsClosed) {
    Client c(driver_->Port());
    ASSERT_TRUE(c.Connected());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::string answer = c.ReadAnswer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_EQ(answer.substr(answer.size() - 5), "hello");
    }
    const auto start = Clock::now();
    // An idle connection is closed without a word, unlike a half-sent head, which gets a 408.
    EXPECT_EQ(c.ReadToEnd(), "");
    const long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 400);
    EXPECT_LT(elapsed, 2500);
}

// Two requests sent at once are answered in order on one connection.
TEST_F(WebDriverLoopTest, PipelinedRequestsAnsweredInOrder) {
    Client c(driver_->Port());
    ASSERT_TRUE(c.Connected());
    // The close asked for in the second request lets the read below end with the server's close
    // and not with the client's time-out.
    ASSERT_TRUE(
        c.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
               "GET /none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string all = c.ReadToEnd();
    const std::size_t second = all.find("HTTP/1.1 404 Not Found\r\n");
    EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << all;
    ASSERT_NE(second, std::string::npos) << all;
    EXPECT_NE(all.find("hello", 0), std::string::npos);
    EXPECT_LT(all.find("hello"), second);
}

TEST(WebDriverArgs, ListenInstallAndErrors) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* address;
        int port;
        const char* install;
    };
    // The refused rows cover a port one above 65535, an empty port, a missing colon, trailing
    // text, a missing or empty value and an unknown option. Brackets around an IPv6 address are
    // taken off.
    const Case cases[] = {
        {{}, true, "127.0.0.1", 8080, ""},
        {{"--listen=0.0.0.0:80", "--installdir=/srv/mail"}, true, "0.0.0.0", 80, "/srv/mail"},
        {{"--listen", "[::1]:0"}, true, "::1", 0, ""},
        {{"--installdir", "/x"}, true, "127.0.0.1", 8080, "/x"},
        {{"--listen=127.0.0.1:65536"}, false, "", 0, ""},
        {{"--listen=127.0.0.1:"}, false, "", 0, ""},
        {{"--listen=8080"}, false, "", 0, ""},
        {{"--listen=127.0.0.1:8x"}, false, "", 0, ""},
        {{"--listen"}, false, "", 0, ""},
        {{"--installdir="}, false, "", 0, ""},
        {{"--port=1"}, false, "", 0, ""},
        {{"--listen-tls=127.0.0.1:x"}, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        TWebDriverCommand command;
        std::string error;
        EXPECT_EQ(ParseWebDriverArgs(c.args, command, error), c.ok)
            << (c.args.empty() ? "" : c.args[0]);
        // A refused row is checked for an error text alone, so its address, port and folder are
        // fillers.
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(command.Options.Address, c.address);
        EXPECT_EQ(command.Options.Port, c.port);
        EXPECT_EQ(command.InstallFolder, c.install);
    }
    // The defaults are read before parsing. Port 8080 must still stand afterwards, which shows
    // that the TLS option leaves the plain address alone.
    TWebDriverCommand command;
    std::string error;
    EXPECT_EQ(command.TLSAddress, "127.0.0.1");
    EXPECT_EQ(command.TLSPort, 8443);
    EXPECT_TRUE(ParseWebDriverArgs({"--listen-tls=[::1]:9443", "-h"}, command, error));
    EXPECT_EQ(command.TLSAddress, "::1");
    EXPECT_EQ(command.TLSPort, 9443);
    EXPECT_EQ(command.Options.Port, 8080);
    EXPECT_TRUE(command.Help);
}

}  // namespace
}  // namespace corvane
