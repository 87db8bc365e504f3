#include "web/DirectoryListing.h"

#include <utime.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "core/WebSettings.h"
#include "core/testing/CoreTestSupport.h"
#include "platform/codec/Base64.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TestFiles.h"
#include "web/WebServerSettings.h"
#include "web/testing/WebTestServer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStamp = 1700000000;

void Stamp(const std::string& path) {
    utimbuf t{kStamp, kStamp};
    ::utime(path.c_str(), &t);
}

// A python3 http.server in the part of the server's own listing page: it
// reports the path and the Authorization header of each request and
// answers with a chunked body. One for the whole program, on every
// address of the machine, so that a request to a non-loopback address of
// this machine reaches it too.
class DirectoryListingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static const char* script =
            "import http.server, sys, threading\n"
            "class H(http.server.BaseHTTPRequestHandler):\n"
            "    protocol_version = 'HTTP/1.1'\n"
            "    def do_GET(self):\n"
            "        print('PATH ' + self.path, flush=True)\n"
            "        print('AUTH ' + self.headers.get('Authorization', '-'), flush=True)\n"
            "        self.send_response(200)\n"
            "        self.send_header('Content-Type', 'text/html')\n"
            "        self.send_header('Transfer-Encoding', 'chunked')\n"
            "        self.end_headers()\n"
            "        self.wfile.write(b'7\\r\\nlisting\\r\\n0\\r\\n\\r\\n')\n"
            "    def log_message(self, *a):\n"
            "        pass\n"
            "s = http.server.ThreadingHTTPServer(('0.0.0.0', 0), H)\n"
            "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
            "print('PORT', s.server_address[1], flush=True)\n"
            "sys.stdin.read()\n";
        peer_ = new testing::PeerProcess({"/usr/bin/python3", "-c", script});
        std::string line;
        if (peer_->ReadLine(line, 20000) && line.rfind("PORT ", 0) == 0)
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(port_, 0) << "the listing page stub did not start";
        ClearWebSettings(false);
        MailServer().Config.C_System_Services_Control_Port = port_;
        MailServer().Config.C_System_Services_BindIPAddress = "";
        WebSettings().DEFAULTHOST = "127.0.0.1";
        folder_ = inst_.Root() + "docs/sub/";
        fs::create_directories(folder_ + "a dir");
        testing::WriteRaw(folder_ + "n\xc3\xa4me;1,2.txt", "12345");
        testing::WriteRaw(folder_ + ".hidden", "x");
        Stamp(folder_ + "a dir");
        Stamp(folder_ + "n\xc3\xa4me;1,2.txt");
    }
    void TearDown() override { ClearWebSettings(false); }

    // The path and the Authorization value the stub reported for the last
    // request.
    static void Request(std::string& path, std::string& auth) {
        std::string line;
        ASSERT_TRUE(peer_->ReadLine(line));
        ASSERT_EQ(line.rfind("PATH ", 0), 0u) << line;
        path = line.substr(5);
        ASSERT_TRUE(peer_->ReadLine(line));
        ASSERT_EQ(line.rfind("AUTH ", 0), 0u) << line;
        auth = line.substr(5);
    }

    static testing::PeerProcess* peer_;
    static std::uint16_t port_;
    testing::CoreInstallation inst_;
    std::string folder_;
};
testing::PeerProcess* DirectoryListingTest::peer_ = nullptr;
std::uint16_t DirectoryListingTest::port_ = 0;

TEST_F(DirectoryListingTest, EntriesLeaveOutHiddenNames) {
    const std::string list = DirectoryEntryList(folder_);
    const std::string dir = "d,a dir," + std::to_string(kStamp) + ",";
    const std::string file = "f,n\xc3\xa4me;1,2.txt," + std::to_string(kStamp) + ",5;";
    EXPECT_NE(list.find(dir), std::string::npos) << list;
    EXPECT_NE(list.find(file), std::string::npos) << list;
    EXPECT_EQ(list.find(".hidden"), std::string::npos);
    EXPECT_EQ(std::count(list.begin(), list.end(), ';'), 3);  // two entries, one ';' in a name
    EXPECT_EQ(DirectoryEntryList(inst_.Root() + "missing/"), "");
}

TEST_F(DirectoryListingTest, RequestCarriesTheEncodedEntriesAndTheCredentialsToLoopback) {
    std::string header = "GET /docs/sub/ HTTP/1.1\r\nAuthorization: Basic " +
                         Base64Encode("Bob:pa ss:w") + "\r\n\r\n";
    const std::string answer = BuildDirectoryListing(header, {}, folder_, "/docs/sub/", "sort=name",
                                                     "www.example.test", false);
    std::string path, auth;
    Request(path, auth);
    const std::string prefix =
        "/dir/?lang=en&dir_name=/docs/sub&server_host=www.example.test&dir_content=";
    ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
    EXPECT_NE(path.find("d%2Ca%20dir%2C" + std::to_string(kStamp) + "%2C"), std::string::npos);
    EXPECT_NE(path.find("f%2Cn%C3%A4me%3B1%2C2.txt%2C" + std::to_string(kStamp) + "%2C5%3B"),
              std::string::npos)
        << path;
    EXPECT_EQ(path.substr(path.size() - 10), "&sort=name");
    EXPECT_EQ(auth, "Basic " + Base64Encode("bob:pa ss:w"));
    // Chunked encoding is off: the answer's head stays as it came.
    EXPECT_NE(answer.find("Transfer-Encoding: chunked"), std::string::npos) << answer;
    EXPECT_NE(answer.find("listing"), std::string::npos);
}

TEST_F(DirectoryListingTest, WithoutCredentialsAndWithChunkedEncodingOn) {
    WebSettings().ChunkedEncoding = true;
    std::string header = "GET / HTTP/1.1\r\nAuthorization: Digest user=\"x\"\r\n\r\n";
    const std::string answer = BuildDirectoryListing(header, {}, folder_, "/", {}, "h", false);
    std::string path, auth;
    Request(path, auth);
    EXPECT_EQ(path.rfind("/dir/?lang=en&dir_name=&server_host=h&dir_content=", 0), 0u) << path;
    EXPECT_EQ(path.find("&sort"), std::string::npos);
    EXPECT_EQ(auth, "-");
    EXPECT_EQ(answer.find("Transfer-Encoding: "), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(answer.find("listing"), std::string::npos);
}

TEST_F(DirectoryListingTest, CredentialsNeverCrossTheNetworkInTheClear) {
    const std::string address = testing::OwnNonLoopbackAddress();
    if (address.empty()) GTEST_SKIP() << "no address but loopback";
    WebSettings().DEFAULTHOST = address;
    std::string header =
        "GET /docs/ HTTP/1.1\r\nAuthorization: Basic " + Base64Encode("bob:secret") + "\r\n\r\n";
    const std::string answer = BuildDirectoryListing(header, {}, folder_, "/docs/", {}, "h", false);
    std::string path, auth;
    Request(path, auth);
    EXPECT_EQ(auth, "-");
    EXPECT_NE(answer.find("listing"), std::string::npos);
}

TEST_F(DirectoryListingTest, BaseAddressAndFailedFetch) {
    WebSettings().DEFAULTHOST.clear();
    MailServer().Config.C_System_Services_Control_SSLPort = 32001;
    EXPECT_EQ(GetServerBaseURL(false, {}), "http://localhost:" + std::to_string(port_));
    EXPECT_EQ(GetServerBaseURL(true, "u:p@"), "https://u:p@localhost:32001");
    MailServer().Config.C_System_Services_BindIPAddress = "mail.example.test; 10.0.0.1";
    EXPECT_EQ(GetServerBaseURL(false, {}), "http://mail.example.test:" + std::to_string(port_));
    WebSettings().DEFAULTHOST = "www.example.test";
    EXPECT_EQ(GetServerBaseURL(false, {}), "http://www.example.test:" + std::to_string(port_));

    WebSettings().DEFAULTHOST = "127.0.0.1";
    MailServer().Config.C_System_Services_Control_Port =
        static_cast<std::uint16_t>(testing::FreeLoopbackPort());
    std::string header;
    EXPECT_EQ(BuildDirectoryListing(header, {}, folder_, "/", {}, "h", false), "");
}

// A folder without a default document on a site with listings, through the
// driver with curl: the client gets the listing page's body, and the page
// got the client's credentials.
TEST_F(DirectoryListingTest, DriverAnswersAFolderWithTheListingPage) {
    testing::TWebTestServer server;
    fs::create_directories(server.Root() + "html/list/inner");
    testing::WriteRaw(server.Root() + "html/list/note.txt", "n");
    std::string error;
    ASSERT_TRUE(server.Open("<HOST><PATH>html/</PATH><DIRLIST>1</DIRLIST></HOST>",
                            TWebDriverOptions(), error))
        << error;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        WebSettings().DEFAULTHOST = "127.0.0.1";
    }
    const std::string out = testing::CurlOutput(
        {"-i", "-u", "Bob:pw", "-H", "Host: www.example.test", server.URL("/list/")});
    std::string path, auth;
    Request(path, auth);
    EXPECT_EQ(
        path.rfind("/dir/?lang=en&dir_name=/list&server_host=www.example.test&dir_content=", 0), 0u)
        << path;
    EXPECT_NE(path.find("d%2Cinner%2C"), std::string::npos);
    EXPECT_NE(path.find("f%2Cnote.txt%2C"), std::string::npos);
    EXPECT_EQ(auth, "Basic " + Base64Encode("bob:pw"));
    EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out;
    EXPECT_NE(out.find("Content-Length: 7\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Transfer-Encoding"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 7), "listing");

    // With the listing page gone the folder is answered with 502.
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        MailServer().Config.C_System_Services_Control_Port =
            static_cast<std::uint16_t>(testing::FreeLoopbackPort());
    }
    EXPECT_EQ(testing::CurlOutput({"-o", "/dev/null", "-w", "%{http_code}", server.URL("/list/")}),
              "502");
}

}  // namespace
}  // namespace corvane
