/*
 * Tests the extension host at two levels. The first group calls the callbacks directly on a
 * connection whose client is a socket pair, and compares the bytes that arrive, the connection's
 * fields and errno. The second starts a test server with two extension libraries, one working and
 * one that refuses to load, and examines what curl receives. That server and the global settings
 * are shared by the whole suite, so a test that changes a setting has to put it back.
 */
#include "web/ISAPIHost.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "net/socket/SocketsUnit.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/TestFiles.h"
#include "web/WebServerSettings.h"
#include "web/driver/WebDriver.h"
#include "web/testing/WebTestServer.h"

namespace corvane {
namespace {

// A connection whose client is one end of a socket pair; the test reads
// what the host sent from the other end.
class Pair {
  public:
    Pair() {
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
        socket_ = std::make_unique<TCustomWinSocket>(fds_[0]);
        // Set by hand because the host refuses to send on, or to serve support requests for, a
        // socket not marked as connected.
        socket_->Connected = true;
        connection.ClientSocket = socket_.get();
        // Holds the member's address, so a test can assign env later and the callbacks see the new
        // contents.
        connection.Environment = &env;
    }
    // Closes the test's end only; the other descriptor was handed to socket_.
    ~Pair() { ::close(fds_[1]); }
    // What has arrived so far.
    std::string Sent() {
        std::string got;
        char buf[4096];
        // Reads until nothing is waiting and never blocks. The callbacks send before they return,
        // so their output is already there. Each call empties the socket, and the next one shows
        // only newer bytes.
        for (;;) {
            const ssize_t n = ::recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    int32_t Head(const std::string& status, const std::string& header) {
        THSE_SEND_HEADER_EX_INFO info{};
        info.pszStatus = status.c_str();
        // The counts leave out the terminating NUL.
        info.cchStatus = static_cast<uint32_t>(status.size());
        info.pszHeader = header.c_str();
        info.cchHeader = static_cast<uint32_t>(header.size());
        return ISAPIServerSupportFunction(&connection, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info,
                                          nullptr, nullptr);
    }
    int32_t Write(std::size_t n) {
        const std::string data(n, 'w');
        uint32_t bytes = static_cast<uint32_t>(n);
        return ISAPIWriteClient(&connection, data.data(), &bytes, 0);
    }

    std::string env;
    TISAPIConnection connection;

  private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<TCustomWinSocket> socket_;
};

// The status line and the header text without the Server and Date lines.
std::string WithoutServerLines(std::string head) {
    for (const char* name : {"Server: ", "Date: "}) {
        const std::size_t at = head.find(name);
        // Erases from the name through its CR LF. These lines are taken out because the date
        // differs from run to run and cannot be part of a fixed expected text.
        if (at != std::string::npos) head.erase(at, head.find("\r\n", at) + 2 - at);
    }
    return head;
}

// Covers the framing choices: a stated length switches chunking off, HTTP/1.1 without either
// announces a close, HTTP/1.0 gets no extra line, and a chunked head loses its blank line and the
// text behind it. The last case has no leading digits in its status, hence code 0.
TEST(ISAPIHost, ResponseHeads) {
    struct Case {
        const char* Version;
        bool Chunked;
        const char* Status;
        const char* Header;
        const char* Head;  // as sent, without the Server and Date lines
        bool ChunkedAfter;
        std::int32_t Code;
    } cases[] = {
        {"HTTP/1.1", true, "200 OK", "content-length: 5\r\n\r\n",
         "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", false, 200},
        {"HTTP/1.1", false, "200 OK", "Content-Type: a/b\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: a/b\r\n\r\n", false, 200},
        {"HTTP/1.0", false, "404 Not Found", "Content-Type: a/b\r\n\r\n",
         "HTTP/1.0 404 Not Found\r\nContent-Type: a/b\r\n\r\n", false, 404},
        {"HTTP/1.1", true, "200 OK", "Content-Type: a/b\r\n\r\nleft out",
         "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nTransfer-Encoding: chunked\r\n", true, 200},
        {"HTTP/1.1", false, "OK fine", "X: y\r\n\r\n",
         "HTTP/1.1 OK fine\r\nConnection: close\r\nX: y\r\n\r\n", false, 0},
    };
    for (const Case& c : cases) {
        Pair p;
        // Version and Chunked have to be set before Head, which bases the framing on both.
        p.connection.HTTPVersion = c.Version;
        p.connection.Chunked = c.Chunked;
        ASSERT_EQ(p.Head(c.Status, c.Header), 1) << c.Header;
        const std::string sent = p.Sent();
        EXPECT_EQ(WithoutServerLines(sent), c.Head) << c.Header;
        // Also fixes the order: Date follows directly on the Server line.
        EXPECT_NE(sent.find("\r\nServer: Corvane/10.0.3\r\nDate: "), std::string::npos);
        EXPECT_EQ(p.connection.Chunked, c.ChunkedAfter) << c.Header;
        EXPECT_EQ(p.connection.ResponseStatus, c.Code) << c.Status;
        EXPECT_TRUE(p.connection.ResponseStarted);
        // Compared with the unfiltered text, as the Server and Date lines count as sent bytes.
        EXPECT_EQ(p.connection.BytesSent, static_cast<std::int64_t>(sent.size()));
    }
}

TEST(ISAPIHost, ChunkedWrites) {
    Pair p;
    p.connection.HTTPVersion = "HTTP/1.1";
    p.connection.Chunked = true;
    ASSERT_EQ(p.Head("200 OK", "Content-Type: a/b\r\n\r\n"), 1);
    // Empties the socket of the head, so the comparisons below see only what the writes add.
    p.Sent();
    EXPECT_EQ(p.Write(0), 1);
    EXPECT_EQ(p.Sent(), "");  // not even a chunk line
    EXPECT_EQ(p.Write(10), 1);
    // The size is hexadecimal with an even number of digits: 10 is "0A" and 256 is "0100". The CR
    // LF in front supplies the blank line that the head left out.
    EXPECT_EQ(p.Sent(), "\r\n0A\r\n" + std::string(10, 'w'));
    EXPECT_EQ(p.Write(256), 1);
    EXPECT_EQ(p.Sent(), "\r\n0100\r\n" + std::string(256, 'w'));
    // The two chunk lines, 6 and 8 bytes long, are not part of the count.
    EXPECT_EQ(p.connection.BytesSent, static_cast<std::int64_t>(10 + 256) +
                                          static_cast<std::int64_t>(p.connection.SentHead.size()));
}

TEST(ISAPIHost, FirstWriteCheck) {
    struct Case {
        const char* Prefix;
        std::size_t Bytes;
        // The second prefix differs in its third character. The third agrees with every byte
        // written but is longer than the 10 bytes, so it cannot match.
        bool Matched;
    } cases[] = {{"www", 10, true}, {"wwx", 10, false}, {"wwwwwwwwwwww", 10, false}};
    for (const Case& c : cases) {
        Pair p;
        // Needs to outlive the writes, since the connection keeps only a pointer to it.
        const std::string prefix = c.Prefix;
        p.connection.CheckFirstWrite = true;
        p.connection.ExpectedPrefix = &prefix;
        EXPECT_EQ(p.Write(c.Bytes), 1);
        EXPECT_EQ(p.connection.FirstWriteMatched, c.Matched) << c.Prefix;
        EXPECT_FALSE(p.connection.CheckFirstWrite);
        // Only the first write is looked at.
        p.connection.FirstWriteMatched = false;
        EXPECT_EQ(p.Write(c.Bytes), 1);
        EXPECT_FALSE(p.connection.FirstWriteMatched);
    }
}

TEST(ISAPIHost, ServerVariables) {
    Pair p;
    // The length is given because the text contains NULs, at which a plain literal would stop: 1 +
    // 19 + 1 + 8 + 1 = 30.
    p.env = std::string("\0REQUEST_METHOD=POST\0HTTP_X=1\0", 30);
    char buf[64];
    uint32_t size = 4;  // exactly the value's length
    EXPECT_EQ(ISAPIGetServerVariable(&p.connection, "REQUEST_METHOD", buf, &size), 0);
    EXPECT_EQ(errno, 122);
    EXPECT_EQ(size, 5u);
    // Four characters and the NUL, the smallest size that works.
    size = 5;
    ASSERT_EQ(ISAPIGetServerVariable(&p.connection, "REQUEST_METHOD", buf, &size), 1);
    EXPECT_STREQ(buf, "POST");
    // The call overwrites size with its result, so it is set anew before each one.
    size = sizeof buf;
    // Variable names are case-sensitive.
    EXPECT_EQ(ISAPIGetServerVariable(&p.connection, "request_method", buf, &size), 0);
    EXPECT_EQ(errno, 1413);
    size = sizeof buf;
    ASSERT_EQ(ISAPIGetServerVariable(&p.connection, "INSTANCE_ID", buf, &size), 1);
    // The handle's address in decimal, answered without looking at the environment.
    EXPECT_EQ(std::string(buf), std::to_string(reinterpret_cast<std::intptr_t>(&p.connection)));
    // Without a NUL in front the first name is not found.
    p.env = std::string("REQUEST_METHOD=GET\0", 19);
    size = sizeof buf;
    EXPECT_EQ(ISAPIGetServerVariable(&p.connection, "REQUEST_METHOD", buf, &size), 0);
    // A handle that is no live connection.
    int junk = 0;
    size = sizeof buf;
    // The address of a local variable was never registered, so the lookup turns it down without
    // reading what lies there.
    EXPECT_EQ(ISAPIGetServerVariable(&junk, "REQUEST_METHOD", buf, &size), 0);
    uint32_t bytes = 1;
    EXPECT_EQ(ISAPIWriteClient(&junk, "x", &bytes, 0), 0);
    EXPECT_EQ(errno, 1413);
}

TEST(ISAPIHost, SupportRequests) {
    Pair p;
    p.connection.DocumentRoot = "/srv/html/";
    // Requests the host does not serve end in the default branch, even with a valid buffer and an
    // open connection.
    for (uint32_t request : {3u, 1012u, 77u}) {
        char buf[16] = "/x";
        uint32_t size = sizeof buf;
        EXPECT_EQ(ISAPIServerSupportFunction(&p.connection, request, buf, &size, nullptr), 0);
        EXPECT_EQ(errno, 1413) << request;
    }
    char path[64] = "/a/b.txt";
    // Enough to read the 8 characters of the URL, but the result has 9 + 8 = 17 and needs 18 with
    // its NUL. The refused call leaves the buffer unchanged, so the second call can use the URL in
    // it again.
    uint32_t size = 10;
    EXPECT_EQ(
        ISAPIServerSupportFunction(&p.connection, HSE_REQ_MAP_URL_TO_PATH, path, &size, nullptr),
        0);
    EXPECT_EQ(errno, 122);
    EXPECT_EQ(size, 18u);
    size = sizeof path;
    ASSERT_EQ(
        ISAPIServerSupportFunction(&p.connection, HSE_REQ_MAP_URL_TO_PATH, path, &size, nullptr),
        1);
    EXPECT_STREQ(path, "/srv/html/a/b.txt");
}

// The test extension through the driver, with curl as the client.
class ExtensionDriverTest : public ::testing::Test {
  protected:
    // Runs once for the suite. The page files are empty, so the text the tests look for comes from
    // the extension. Both extensions are bound to their file endings through the site text passed
    // to Open.
    static void SetUpTestSuite() {
        server_ = new testing::TWebTestServer();
        std::filesystem::create_directories(server_->Root() + "html");
        for (const char* f : {"t.isx", "t.bad"})
            testing::WriteRaw(server_->Root() + "html/" + f, "");
        std::string error;
        ASSERT_TRUE(
            server_->Open("<HOST><PATH>html/</PATH><EXTENSIONS>"
                          "<ITEM><EXT>.isx</EXT><MODULE>(isapi)" +
                              std::string(CORVANE_TEST_EXTENSION) +
                              "</MODULE></ITEM>"
                              "<ITEM><EXT>.bad</EXT><MODULE>(isapi)" +
                              std::string(CORVANE_TEST_EXTENSION_REFUSING) +
                              "</MODULE></ITEM></EXTENSIONS></HOST>",
                          {}, error))
            << error;
        {
            // The server is already open here, so the shared settings are changed under their
            // lock.
            std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
            WebSettings().ChunkedEncoding = true;
        }
        InitISAPI();
    }
    static void TearDownTestSuite() {
        // The server goes first; the extensions are told to terminate, and their modules freed,
        // only once it is gone.
        delete server_;
        server_ = nullptr;
        TerminateISAPI();
        DoneISAPI();
    }
    static std::string Curl(std::vector<std::string> args) {
        // Makes curl print the response head as well, which the tests search for status lines and
        // headers.
        args.insert(args.begin(), "-i");
        return testing::CurlOutput(args);
    }
    static std::string URL(const std::string& path) { return server_->URL(path); }
    static testing::TWebTestServer* server_;
};
testing::TWebTestServer* ExtensionDriverTest::server_ = nullptr;

TEST_F(ExtensionDriverTest, EveryCallback) {
    const std::string vars = Curl({"-H", "X-Test: 1", URL("/t.isx?vars")});
    // GET has three characters, so the reported size is 4 with the NUL; 122 is the error for a
    // buffer that is too small.
    EXPECT_NE(vars.find("probe=0/122/4 short=0/122 exact=1/GET instance=1/"), std::string::npos)
        << vars;
    EXPECT_NE(vars.find("unknown=0/1413 all=1/HTTP_HOST:127.0.0.1"), std::string::npos) << vars;
    EXPECT_NE(vars.find("HTTP_X_TEST:1\r\n"), std::string::npos) << vars;

    const std::string chunk = Curl({URL("/t.isx?chunk")});
    EXPECT_NE(chunk.find("Transfer-Encoding: chunked"), std::string::npos) << chunk;
    // curl removes the chunk framing, so the data must appear in one run right after the blank
    // line.
    EXPECT_NE(chunk.find("\r\n\r\n" + std::string(266, 'c')), std::string::npos) << chunk;

    std::string body;
    for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
    unsigned long sum = 0;
    // The sum of the bytes shows that the extension received the content and not merely the right
    // number of bytes. Reading them as unsigned char keeps each one positive.
    for (unsigned char c : body) sum += c;
    testing::WriteRaw(server_->Root() + "body.txt", body);
    const std::string read =
        Curl({"--data-binary", "@" + server_->Root() + "body.txt", URL("/t.isx?read")});
    EXPECT_NE(read.find("read=3000 sum=" + std::to_string(sum) + " announced=3000"),
              std::string::npos)
        << read;

    const std::string map = Curl({URL("/t.isx?map")});
    // Only the end of the path is compared below, because the site's folder belongs to the test
    // server's root.
    EXPECT_NE(map.find("small=0/122/"), std::string::npos) << map;
    EXPECT_NE(map.find("html/a/b.txt ex=0/1413 send=0/1413 bogus=0/1413"), std::string::npos)
        << map;
    // The module is still listed after the requests, under the library text of the handler.
    ASSERT_NE(FindISAPIModule(CORVANE_TEST_EXTENSION), nullptr);
}

TEST_F(ExtensionDriverTest, NoHandlerRunsOnASiteThatTakesUploads) {
    const auto setWrite = [](bool write) {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        WebSettings().Sites[0].WRITE = write;
    };
    // These checks use EXPECT, which does not leave the test on failure, so both settings are
    // restored at the end in any case.
    setWrite(true);
    EXPECT_NE(Curl({URL("/t.isx?vars")}).find("HTTP/1.1 403"), std::string::npos);
    WebHandlerOptions().ScriptsOnWritableSites = true;
    EXPECT_NE(Curl({URL("/t.isx?vars")}).find("HTTP/1.1 200"), std::string::npos);
    WebHandlerOptions().ScriptsOnWritableSites = false;
    setWrite(false);
}

TEST_F(ExtensionDriverTest, ARefusingLibraryIsNotKept) {
    std::vector<std::string> logged;
    // The hook takes a plain function, and a lambda that captures cannot become one. The static
    // pointer gives it access to the local list.
    static std::vector<std::string>* sink = nullptr;
    sink = &logged;
    SetLoggingProc([](const char* msg) {
        if (sink != nullptr) sink->push_back(msg);
        return true;
    });
    EXPECT_NE(Curl({URL("/t.bad?vars")}).find("HTTP/1.1 500"), std::string::npos);
    // Asked twice to show that a refusal is not remembered.
    EXPECT_NE(Curl({URL("/t.bad?vars")}).find("HTTP/1.1 500"), std::string::npos);
    // The hook is removed before the list it writes to goes out of scope.
    SetLoggingProc(nullptr);
    sink = nullptr;
    std::size_t refusals = 0;
    for (const std::string& line : logged)
        if (line == "Cannot load library: " + std::string(CORVANE_TEST_EXTENSION_REFUSING))
            ++refusals;
    EXPECT_EQ(refusals, 2u);  // tried, and logged, each time
    EXPECT_EQ(FindISAPIModule(CORVANE_TEST_EXTENSION_REFUSING), nullptr);
}

}  // namespace
}  // namespace corvane
