// The driver's script handlers against real peers: php-cgi as a CGI
// program, php-fpm on a Unix socket and on loopback TCP, fcgiwrap, with
// cgi-fcgi as the reference FastCGI client and curl as the HTTP client;
// and the FastCGI client against a hostile server of the test's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/ProcessGroup.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "web/CGIEnvironment.h"
#include "web/FastCGIClient.h"
#include "web/WebServerSettings.h"
#include "web/driver/WebDriver.h"
#include "web/testing/WebTestServer.h"

namespace corvane {
namespace {

constexpr const char* kPHPCGI = "/usr/bin/php-cgi";
constexpr const char* kPHPFPM = "/usr/sbin/php-fpm8.2";
constexpr const char* kCGIFCGI = "/usr/bin/cgi-fcgi";

// Looks up to 200 times with 25 ms between, so it gives up after about five seconds. True means
// that the path exists and says nothing of what is behind it.
bool WaitForPath(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path)) return true;
        ::usleep(25000);
    }
    return false;
}

// One installation, one php-fpm (a Unix-socket pool and a TCP pool) and one
// driver for the whole program.
class ScriptHandlerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Leaving here keeps server_ null, which SetUp turns into a skip for each test of the
        // suite.
        if (::access(kPHPCGI, X_OK) != 0 || ::access(kPHPFPM, X_OK) != 0) return;
        server_ = new testing::TWebTestServer();
        const std::string root = server_->Root();
        const std::string html = root + "html/";
        std::filesystem::create_directories(html + "app");
        // The extension of a file picks its handler in the settings below: .php runs php-cgi as a
        // program, .fpm goes to the Unix-socket pool and .fpt to the TCP pool.
        testing::WriteRaw(html + "app/run.php", "<?php print_r($_SERVER);");
        testing::WriteRaw(html + "hello.fpm", "<?php echo 'hello';");
        testing::WriteRaw(html + "post.fpm",
                          "<?php $b = file_get_contents('php://input');"
                          " echo strlen($b), ':', md5($b);");
        testing::WriteRaw(html + "hello.fpt", "<?php echo 'hello tcp';");
        testing::WriteRaw(html + "post.fpt",
                          "<?php $b = file_get_contents('php://input');"
                          " echo strlen($b), ':', md5($b);");
        testing::WriteRaw(html + "status.php",
                          "<?php header('Status: 404 Gone Away'); echo 'none';");
        testing::WriteRaw(html + "error.fpt", "<?php error_log('secret-stderr'); echo 'out';");
        // Capitals in the path: letter case must survive the settings.
        std::filesystem::create_directories(root + "Run");
        socket_ = root + "Run/fpm.sock";
        // The port is chosen before php-fpm starts because the same number goes into both its
        // configuration and the driver's settings.
        tcpPort_ = static_cast<std::uint16_t>(testing::FreeLoopbackPort());
        // php-fpm runs only scripts whose extension its pool allows, so both pools list .fpm and
        // .fpt. With daemonize off it stays the process that was forked, and fpm_ remains the
        // right one to end.
        testing::WriteRaw(
            root + "fpm.conf",
            "[global]\npid = " + root + "fpm.pid\nerror_log = " + root +
                "fpm.log\ndaemonize = no\n"
                "[unix]\nlisten = " +
                socket_ +
                "\npm = static\npm.max_children = 4\nsecurity.limit_extensions = .fpm .fpt\n"
                "[tcp]\nlisten = 127.0.0.1:" +
                std::to_string(tcpPort_) +
                "\npm = static\npm.max_children = 2\nsecurity.limit_extensions = .fpm .fpt\n");
        // The child calls _exit when exec fails, so it does not run the test program's exit
        // handlers or go on as a second copy of the tests.
        fpm_ = ::fork();
        if (fpm_ == 0) {
            testing::EnterOwnProcessGroup();
            ::execl(kPHPFPM, kPHPFPM, "-R", "-F", "-n", "-y", (root + "fpm.conf").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The parent does its half of what the child does for itself, so it does not matter which
        // of the two runs first after the fork.
        testing::PutInOwnProcessGroup(fpm_);
        ASSERT_TRUE(WaitForPath(socket_)) << "php-fpm did not start";
        // php-cgi as a FastCGI server of its own, and fcgiwrap for plain
        // CGI programs.
        phpcgiSocket_ = root + "phpcgi.sock";
        // Nothing waits for this server here; the test that talks to it waits for its socket
        // first.
        phpcgi_ = Spawn({kPHPCGI, "-b", phpcgiSocket_});
        // fcgiwrap is optional. Where it is missing, fcgiwrap_ stays -1 and the part of the test
        // that needs it is left out.
        if (::access("/usr/sbin/fcgiwrap", X_OK) == 0) {
            fcgiwrapSocket_ = root + "fcgiwrap.sock";
            fcgiwrap_ = Spawn({"/usr/sbin/fcgiwrap", "-s", "unix:" + fcgiwrapSocket_});
            testing::WriteRaw(html + "env.cgi",
                              "#!/bin/sh\necho 'Content-Type: text/plain'\necho\nenv\n");
            ::chmod((html + "env.cgi").c_str(), 0755);
        }
        std::string error;
        // The .gone entry points at a socket that no server here listens on, for the case of an
        // absent server.
        ASSERT_TRUE(
            server_->Open("<HOST><PATH>html/</PATH><EXTENSIONS>"
                          "<ITEM><EXT>.php</EXT><MODULE>(cgi)" +
                              std::string(kPHPCGI) +
                              "</MODULE></ITEM>"
                              "<ITEM><EXT>.fpm</EXT><MODULE>(fastcgi)" +
                              socket_ +
                              "</MODULE></ITEM>"
                              "<ITEM><EXT>.fpt</EXT><MODULE>(fastcgi)127.0.0.1:" +
                              std::to_string(tcpPort_) +
                              "</MODULE></ITEM>"
                              "<ITEM><EXT>.gone</EXT><MODULE>(fastcgi)" +
                              root +
                              "nobody.sock</MODULE></ITEM>"
                              "</EXTENSIONS></HOST>",
                          {}, error))
            << error;
    }
    static pid_t Spawn(const std::vector<std::string>& args) {
        // The arguments are made before the fork.
        std::vector<char*> argv;
        // The pointers lead into the caller's strings, which live until exec has copied them.
        // Building the list in the child would allocate memory after a fork, which can hang if
        // another thread held the allocator's lock at that moment.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            testing::EnterOwnProcessGroup();
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        testing::PutInOwnProcessGroup(pid);
        return pid;
    }
    // Takes the variable by reference and sets it back to -1, the value it had before anything was
    // started.
    static void Stop(pid_t& pid) {
        testing::EndProcessGroup(pid);
        pid = -1;
    }
    static void TearDownTestSuite() {
        // The server the driver started runs in the group of the start
        // command's shell (not a child of this process): that group ends,
        // before the folder that holds its pid file goes.
        if (!startedPidFile_.empty()) {
            const std::string pid = testing::ReadRaw(startedPidFile_);
            // The file holds a number and a newline, and stoi stops at the newline. getpgid gives
            // -1 for a process that no longer exists.
            const pid_t group = pid.empty() ? -1 : ::getpgid(std::stoi(pid));
            // The first condition drops the -1 of both failures, the second keeps the test program
            // from ending its own group.
            if (group > 1 && group != ::getpgrp()) testing::EndProcessGroup(group);
        }
        // The driver goes before the servers it passes requests to.
        delete server_;
        server_ = nullptr;
        Stop(phpcgi_);
        Stop(fcgiwrap_);
        Stop(fpm_);
    }
    void SetUp() override {
        if (server_ == nullptr) GTEST_SKIP() << "php-cgi or php-fpm is not installed";
    }

    static std::string Curl(std::vector<std::string> args) {
        // With -i curl prints the status line and headers before the body, so a test can look for
        // a blank line followed by the body's first word.
        args.insert(args.begin(), "-i");
        return testing::CurlOutput(args);
    }
    static std::string URL(const std::string& path) { return server_->URL(path); }
    // The whole output of our client for Environment (GET) at Target.
    static std::string OurClient(const std::string& target, const std::string& env,
                                 std::string_view request = "GET / HTTP/1.1\r\n\r\n",
                                 TFCGIReadResult* result = nullptr) {
        TFastCGIClient client(5000);
        // A failed connection comes back as a text of its own, which a test can compare like an
        // answer and cannot confuse with an empty one.
        if (!client.Execute(target, 0, request, env)) return "(no connection)";
        std::string out;
        char buf[3000];
        std::size_t n = 0;
        while (client.ReadOutput(buf, sizeof buf, n)) out.append(buf, n);
        // The read loop ends the same way for a complete answer, a time-out or a broken one; the
        // result tells which it was and is therefore taken after the loop.
        if (result != nullptr) *result = client.Result();
        return out;
    }

    static testing::TWebTestServer* server_;
    static pid_t fpm_;
    static std::string socket_;
    static std::uint16_t tcpPort_;
    static pid_t phpcgi_, fcgiwrap_;
    static std::string phpcgiSocket_, fcgiwrapSocket_, startedPidFile_;
};
pid_t ScriptHandlerTest::phpcgi_ = -1;
pid_t ScriptHandlerTest::fcgiwrap_ = -1;
std::string ScriptHandlerTest::phpcgiSocket_;
std::string ScriptHandlerTest::fcgiwrapSocket_;
std::string ScriptHandlerTest::startedPidFile_;

testing::TWebTestServer* ScriptHandlerTest::server_ = nullptr;
pid_t ScriptHandlerTest::fpm_ = -1;
std::string ScriptHandlerTest::socket_;
std::uint16_t ScriptHandlerTest::tcpPort_ = 0;

TEST_F(ScriptHandlerTest, PhpCgiSeesTheEnvironment) {
    // run.php prints $_SERVER with print_r, which writes each entry as [NAME] => value. The
    // expected texts below have that form.
    const std::string out = Curl({"-H", "Accept-Language: de", URL("/app/run.php?a=1&b=2")});
    EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos) << out;
    for (const char* line :
         {"[SCRIPT_NAME] => /app/run.php", "[QUERY_STRING] => a=1&b=2",
          "[SERVER_PROTOCOL] => HTTP/1.1", "[GATEWAY_INTERFACE] => CGI/1.1",
          "[HTTP_ACCEPT_LANGUAGE] => de", "[REQUEST_METHOD] => GET", "[HTTPS] => OFF",
          "[SERVER_SOFTWARE] => Corvane/10.0.3", "[REMOTE_ADDR] => 127.0.0.1"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("[ALL_HTTP]"), std::string::npos);
    // A GET without a body must leave the variable out altogether, not pass it empty.
    EXPECT_EQ(out.find("[CONTENT_LENGTH]"), std::string::npos);
    // No proxy setting from a Proxy header; a NUL in a value is refused.
    const std::string proxied = Curl({"-H", "Proxy: http://evil.example/", URL("/app/run.php")});
    // CGI turns a header into a variable by putting HTTP_ before its name, so a header called
    // Proxy would become HTTP_PROXY, which many programs read as their own proxy setting.
    EXPECT_EQ(proxied.find("HTTP_PROXY"), std::string::npos) << proxied;
    // A raw request with a NUL inside a header value never reaches the
    // script.
    const std::string port = URL("/").substr(URL("/").rfind(':') + 1);
    std::int32_t code = 0;
    // Python sends the request over a bare socket because a NUL byte cannot be part of a program
    // argument. The doubled backslashes leave the escapes for Python to turn into bytes. The port
    // text still ends with the URL's slash, so "40123/" loses its last character first.
    const std::string refused =
        RunArgvOutput({"/usr/bin/python3", "-c",
                       "import socket,sys\n"
                       "s=socket.create_connection(('127.0.0.1'," +
                           port.substr(0, port.size() - 1) +
                           "))\n"
                           "s.sendall(b'GET /app/run.php HTTP/1.1\\r\\nHost: x\\r\\n"
                           "X-A: a\\x00SCRIPT_FILENAME=/etc/passwd\\r\\n\\r\\n')\n"
                           "s.settimeout(10)\nsys.stdout.write(s.recv(4096).decode('latin-1'))\n"},
                      code);
    // The answer has to begin with the 400, and the text after the NUL must not come back in it.
    EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused;
    EXPECT_EQ(refused.find("SCRIPT_FILENAME"), std::string::npos) << refused;
    const std::string status = Curl({URL("/status.php")});
    // The script's own reason text is kept; the usual one for 404 would be Not Found.
    EXPECT_NE(status.find("HTTP/1.1 404 Gone Away"), std::string::npos) << status;
}

TEST_F(ScriptHandlerTest, FastCGIThroughTheDriver) {
    // Letter case counts in the socket's path.
    const std::string unixOut = Curl({URL("/hello.fpm")});
    // The socket's folder is called Run, so a path put into lower case on its way through the
    // settings would not be found and this answer would not be a 200.
    EXPECT_NE(unixOut.find("HTTP/1.1 200"), std::string::npos) << unixOut;
    EXPECT_NE(unixOut.find("\r\n\r\nhello"), std::string::npos) << unixOut;
    const std::string tcpOut = Curl({URL("/hello.fpt")});
    EXPECT_NE(tcpOut.find("\r\n\r\nhello tcp"), std::string::npos) << tcpOut;
    // A body through STDIN, split into records.
    const std::string body(70000, 'x');
    // 70,000 bytes are more than the 65,535 one record can hold, so the body needs at least two.
    // curl reads it from a file and --data-binary sends it unchanged.
    testing::WriteRaw(server_->Root() + "body.bin", body);
    const std::string posted = Curl({"--data-binary", "@" + server_->Root() + "body.bin", "-H",
                                     "Content-Type: application/octet-stream", URL("/post.fpt")});
    // The script prints the length of the body it read before the colon, so a lost or repeated
    // record would change the number.
    EXPECT_NE(posted.find("70000:"), std::string::npos) << posted;
    const std::string postedUnix =
        Curl({"--data-binary", "@" + server_->Root() + "body.bin", URL("/post.fpm")});
    EXPECT_NE(postedUnix.find("70000:"), std::string::npos) << postedUnix;
    // Standard error goes to the log, not to the client.
    const std::string errors = Curl({URL("/error.fpt")});
    // The script writes to both streams, so this shows that the output arrives although an error
    // text came with it.
    EXPECT_NE(errors.find("\r\n\r\nout"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("secret-stderr"), std::string::npos) << errors;
    // A server that is not there.
    testing::WriteRaw(server_->Root() + "html/x.gone", "<?php");
    // The requested file does exist, so a missing script cannot be the cause of the answer; what
    // fails is the connection to the handler.
    EXPECT_NE(Curl({URL("/x.gone")}).find("HTTP/1.1 502"), std::string::npos);
}

TEST_F(ScriptHandlerTest, OurClientAnswersLikeTheReferenceClient) {
    const std::string script = server_->Root() + "html/hello.fpm";
    std::string env;
    AddCGIVariable(env, "SCRIPT_FILENAME", script);
    AddCGIVariable(env, "REQUEST_METHOD", "GET");
    AddCGIVariable(env, "GATEWAY_INTERFACE", "CGI/1.1");
    // A value long enough for a four-byte length.
    AddCGIVariable(env, "HTTP_X_LONG", std::string(200, 'v'));
    // cgi-fcgi passes its own environment on as the parameters. env -i empties that first, so both
    // clients send the same variables and the answers can be compared byte for byte.
    std::vector<std::string> argv{"/usr/bin/env",
                                  "-i",
                                  "SCRIPT_FILENAME=" + script,
                                  "REQUEST_METHOD=GET",
                                  "GATEWAY_INTERFACE=CGI/1.1",
                                  "HTTP_X_LONG=" + std::string(200, 'v'),
                                  kCGIFCGI,
                                  "-bind",
                                  "-connect",
                                  socket_};
    std::int32_t code = 0;
    const std::string reference = RunArgvOutput(argv, code);
    // Two empty answers would be equal as well, so the comparison means something only if the
    // reference has text.
    ASSERT_FALSE(reference.empty());
    // Starts at a value other than the expected one, so frEnd has to come from the client.
    TFCGIReadResult result = frOutput;
    EXPECT_EQ(OurClient(socket_, env, "GET / HTTP/1.1\r\n\r\n", &result), reference);
    EXPECT_EQ(result, frEnd);
    // The TCP pool may run the same .fpm script, so its answer must match the reference taken over
    // the Unix socket.
    EXPECT_EQ(OurClient("127.0.0.1:" + std::to_string(tcpPort_), env), reference);
}

TEST_F(ScriptHandlerTest, PhpCgiAndFcgiwrapAsServers) {
    std::string env;
    AddCGIVariable(env, "SCRIPT_FILENAME", server_->Root() + "html/hello.fpm");
    AddCGIVariable(env, "REQUEST_METHOD", "GET");
    AddCGIVariable(env, "REDIRECT_STATUS", "200");
    // The server was started in the set-up without a wait, so its socket may not be there yet.
    ASSERT_TRUE(WaitForPath(phpcgiSocket_));
    EXPECT_NE(OurClient(phpcgiSocket_, env).find("\r\n\r\nhello"), std::string::npos);
    if (fcgiwrap_ > 0) {
        ASSERT_TRUE(WaitForPath(fcgiwrapSocket_));
        std::string cgi;
        // The program behind fcgiwrap prints its environment, so a variable that comes back in the
        // output has made the whole way through the parameters.
        AddCGIVariable(cgi, "SCRIPT_FILENAME", server_->Root() + "html/env.cgi");
        AddCGIVariable(cgi, "REQUEST_METHOD", "GET");
        AddCGIVariable(cgi, "QUERY_STRING", "a=1");
        const std::string out = OurClient(fcgiwrapSocket_, cgi);
        EXPECT_NE(out.find("QUERY_STRING=a=1"), std::string::npos) << out;
    }
}

TEST_F(ScriptHandlerTest, StartCommandRunsWhenTheServerIsAbsent) {
    const std::string root = server_->Root();
    const std::string sock = root + "started.sock";
    // Set before anything is started, so the tear-down can end the server even when this test
    // fails half-way.
    startedPidFile_ = root + "started.pid";
    // The script notes its second argument, starts php-cgi on the socket named by the first and
    // writes down the process number from $!. php-cgi's output goes to /dev/null, so the server
    // does not hold the start command's output open.
    testing::WriteRaw(root + "start.sh",
                      "echo \"$2\" > " + root + "started.args\n" + std::string(kPHPCGI) +
                          " -b \"$1\" >/dev/null 2>&1 &\necho $! > " + startedPidFile_ + "\n");
    std::string env;
    AddCGIVariable(env, "SCRIPT_FILENAME", root + "html/hello.fpm");
    AddCGIVariable(env, "REQUEST_METHOD", "GET");
    AddCGIVariable(env, "REDIRECT_STATUS", "200");
    // The target carries the socket, the start command and a number, divided by semicolons. Within
    // the command a bar separates the program from its arguments.
    const std::string target = sock + ";/bin/sh|" + root + "start.sh " + sock + ";5000";
    EXPECT_NE(OurClient(target, env).find("\r\n\r\nhello"), std::string::npos);
    // This argument does not appear in the target, so it is the client that adds it after the
    // socket path. The newline comes from echo.
    EXPECT_EQ(testing::ReadRaw(root + "started.args"), "WebAppMaxThreads=0\n");
    // Without a command nothing is started.
    EXPECT_EQ(OurClient(root + "absent.sock", env), "(no connection)");
}

TEST_F(ScriptHandlerTest, BodyFromAFile) {
    std::string env;
    AddCGIVariable(env, "SCRIPT_FILENAME", server_->Root() + "html/post.fpm");
    AddCGIVariable(env, "REQUEST_METHOD", "POST");
    // Set by hand because the client is given a finished environment here; it must agree with the
    // size of the file, as PHP reads that many bytes.
    AddCGIVariable(env, "CONTENT_LENGTH", "70000");
    const std::string file = server_->Root() + "body70000.bin";
    testing::WriteRaw(file, std::string(70000, 'f'));
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    TFastCGIClient client(5000);
    // The request text has a body of its own, eight bytes long, while the file holds 70,000. The
    // length the script reports shows which of the two was sent. The descriptor is closed right
    // after this call, so the client may not need it while the answer is read.
    ASSERT_TRUE(client.Execute(socket_, 0, "POST / HTTP/1.1\r\n\r\nnot this", env, fd));
    ::close(fd);
    std::string out;
    char buf[3000];
    std::size_t n = 0;
    while (client.ReadOutput(buf, sizeof buf, n)) out.append(buf, n);
    EXPECT_EQ(client.Result(), frEnd);
    EXPECT_NE(out.find("\r\n\r\n70000:"), std::string::npos) << out;
}

// Records of the client as the protocol lays them out.
TEST(FastCGIRecords, LengthsAndStreams) {
    std::string pair;
    // 127 is the largest length that fits in one byte, so the pair is two length bytes, the name
    // and the value, 130 bytes in all.
    AppendFCGINameValue(pair, "N", std::string(127, 'v'));
    EXPECT_EQ(pair.size(), 1u + 1u + 1u + 127u);
    pair.clear();
    AppendFCGINameValue(pair, "N", std::string(200, 'v'));
    ASSERT_EQ(pair.size(), 1u + 4u + 1u + 200u);
    // From 128 on a length takes four bytes, high byte first, with the top bit set as the mark.
    // 200 is therefore 80 00 00 C8 in hex, and the bytes at 1 and 4 are its two ends; the byte at
    // 0 is the length of the name.
    EXPECT_EQ(static_cast<unsigned char>(pair[1]), 0x80);
    EXPECT_EQ(static_cast<unsigned char>(pair[4]), 200);
    const std::string stream = FCGIStream(kFCGIStdin, 1, std::string(70000, 'b'));
    // 65,535 bytes, 4,465 bytes and the empty record.
    ASSERT_EQ(stream.size(), 8u + 65535u + 8u + 4465u + 8u);
    // Bytes 4 and 5 of a record's header are its content length, high byte first; FF FF is 65,535.
    EXPECT_EQ(static_cast<unsigned char>(stream[4]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(stream[5]), 0xFF);
    // The second header starts after 8 + 65,535 bytes, at 65,543. Its length bytes are 17 and 113,
    // and 17 * 256 + 113 is 4,465.
    const std::size_t second = 8 + 65535;
    EXPECT_EQ((static_cast<unsigned char>(stream[second + 4]) << 8) |
                  static_cast<unsigned char>(stream[second + 5]),
              4465);
    // A record without content is how FastCGI marks the end of a stream.
    EXPECT_EQ(stream.substr(stream.size() - 8), FCGIRecord(kFCGIStdin, 1, {}));
}

// A FastCGI server that misbehaves as Behave says, on a Unix socket.
class HostileServer {
  public:
    // The socket listens before the thread starts and before the constructor returns, so a client
    // may connect at once and waits in the queue until the accept. One connection is served, then
    // the thread ends. The thread holds a copy of behave but uses this object directly, so the
    // object must outlive it.
    explicit HostileServer(const std::string& path, std::function<void(int)> behave) : path_(path) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // snprintf cuts a path that is too long for the address and still ends it with a zero. The
        // unlink that follows is needed because the cases of a test use the same path one after
        // the other, and bind fails on an existing file.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::unlink(path.c_str());
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        thread_ = std::thread([this, behave] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            // This is also the way out when no client ever came and the destructor shuts the
            // socket down.
            if (fd < 0) return;
            // Take the request (begin, params, no stdin for GET).
            char buf[4096];
            // A client that sends nothing holds the server up for 200 ms at most; then it behaves
            // as told anyway.
            timeval tv{0, 200000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // One read fills this, so it holds at most the first 4,096 bytes of the request.
            if (n > 0) received_.assign(buf, static_cast<std::size_t>(n));
            behave(fd);
            ::close(fd);
        });
    }
    ~HostileServer() {
        ::shutdown(listen_, SHUT_RDWR);
        // The shutdown before this wakes a thread still waiting in accept; without it the join
        // could wait for ever. The descriptor is closed after the join, so the thread cannot meet
        // a number that the system has given to something else.
        Join();
        ::close(listen_);
        ::unlink(path_.c_str());
    }

    // The request as the server read it (once the server is gone).
    const std::string& Received() const { return received_; }
    void Join() {
        // Joining a second time does nothing, so a test may call this before reading Received and
        // the destructor may call it again.
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::string received_;
    std::string path_;
    int listen_ = -1;
    std::thread thread_;
};

void SendAll(int fd, const std::string& s) {
    std::size_t done = 0;
    // send may take part of the text, so the rest is offered again. When the client has gone the
    // function returns without a failure, as a client that breaks off early is what several cases
    // expect.
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

TEST(FastCGIHostileServer, StandardInputAsSent) {
    testing::TempDir dir;
    const std::string path = dir.Path() + "/capture.sock";
    const std::string end = FCGIRecord(kFCGIEndRequest, 1, std::string(8, '\0'));
    std::string env;
    // The environment names neither GET nor POST, so a difference between the cases can come only
    // from the request text.
    AddCGIVariable(env, "REQUEST_METHOD", "X");
    const std::string params = FCGIStream(kFCGIParams, 1, FCGIParamsFromEnvironment(env));
    const std::string emptyStdin = FCGIRecord(kFCGIStdin, 1, {});
    // A GET's body is never sent. With EndEmptyStdin off, a request without a body sends no
    // standard input at all, not even the closing empty record; a request with a body still closes
    // its stream, as the last case shows.
    struct Case {
        const char* Request;
        bool EndEmpty;
        std::string Stdin;  // what follows the parameters
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true, emptyStdin},
        {"GET / HTTP/1.1\r\n\r\nignored", true, emptyStdin},
        {"GET / HTTP/1.1\r\n\r\n", false, ""},
        {"POST / HTTP/1.1\r\n\r\n", true, emptyStdin},
        {"POST / HTTP/1.1\r\n\r\n", false, ""},
        {"POST / HTTP/1.1\r\n\r\nabc", false, FCGIRecord(kFCGIStdin, 1, "abc") + emptyStdin},
    };
    for (const Case& c : cases) {
        // The server answers with nothing but the end of the request, as the case is about what it
        // received.
        HostileServer server(path, [&](int fd) { SendAll(fd, end); });
        TFastCGIClient client(2000);
        // Set before Execute, which sends the request.
        client.EndEmptyStdin = c.EndEmpty;
        ASSERT_TRUE(client.Execute(path, 0, c.Request, env));
        char buf[64];
        std::size_t n = 0;
        while (client.ReadOutput(buf, sizeof buf, n)) {
        }
        // The server's thread fills the text without a lock, so it has to be finished before the
        // text is read.
        server.Join();
        const std::string& got = server.Received();
        // The request opens with a begin record of 16 bytes, 8 of header and 8 of content. The
        // size is asserted first because substr throws when its start lies past the end.
        ASSERT_GE(got.size(), 16u + params.size()) << c.Request;
        EXPECT_EQ(got.substr(16, params.size()), params);
        EXPECT_EQ(got.substr(16 + params.size()), c.Stdin) << c.Request << " " << c.EndEmpty;
    }
}

TEST(FastCGIHostileServer, EveryEndIsTold) {
    testing::TempDir dir;
    const std::string path = dir.Path() + "/hostile.sock";
    const std::string end = FCGIRecord(kFCGIEndRequest, 1, std::string(8, '\0'));
    std::string padded = FCGIRecord(kFCGIStdout, 1, "padded");
    // Byte 6 of the header is the padding length, and 255 is the most it can say. The client has
    // to skip the 255 bytes of P to find the end record behind them, and none of them may show up
    // in the output.
    padded[6] = static_cast<char>(255);
    padded += std::string(255, 'P');
    struct Case {
        const char* Name;
        std::function<void(int)> Behave;
        TFCGIReadResult Result;
        std::string Output;
        std::string Errors;
    } cases[] = {
        {"endless stdout",
         [](int fd) {
             // Data keeps coming here, so a limit on the wait for the next piece would never run
             // out; the time for the whole response has to stop it.
             const std::string r = FCGIRecord(kFCGIStdout, 1, std::string(1000, 'e'));
             // Until the client goes away.
             while (::send(fd, r.data(), r.size(), MSG_NOSIGNAL) > 0) {
             }
         },
         frTimeout, "", ""},
        {"huge padding", [&](int fd) { SendAll(fd, padded + end); }, frEnd, "padded", ""},
        {"stderr only", [&](int fd) { SendAll(fd, FCGIRecord(kFCGIStderr, 1, "oops") + end); },
         frEnd, "", "oops"},
        {"close before the end", [](int fd) { SendAll(fd, FCGIRecord(kFCGIStdout, 1, "half")); },
         frClosed, "half", ""},
        {"wrong version",
         [](int fd) {
             std::string r = FCGIRecord(kFCGIStdout, 1, "x");
             // The first byte of a record is the protocol version, which is 1 in FastCGI.
             r[0] = 9;
             SendAll(fd, r);
         },
         frProtocol, "", ""},
        {"silence", [](int) { ::usleep(1500000); }, frTimeout, "", ""},
        // Records of another request are never taken: not its output, and
        // not its end for this answer's.
        {"another request's output",
         [&](int fd) { SendAll(fd, FCGIRecord(kFCGIStdout, 2, "forged") + end); }, frProtocol, "",
         ""},
        {"another request's end",
         [](int fd) {
             // The foreign end record stands in the middle: what came before it has been handed
             // out, while "more" and the proper end after it no longer count.
             SendAll(fd, FCGIRecord(kFCGIStdout, 1, "mine") +
                             FCGIRecord(kFCGIEndRequest, 7, std::string(8, '\0')) +
                             FCGIRecord(kFCGIStdout, 1, "more") +
                             FCGIRecord(kFCGIEndRequest, 1, std::string(8, '\0')));
         },
         frProtocol, "mine", ""},
        {"a management record",
         [&](int fd) { SendAll(fd, FCGIRecord(11, 0, std::string(8, '\0')) + end); }, frProtocol,
         "", ""},
    };
    for (const Case& c : cases) {
        HostileServer server(path, c.Behave);
        // 600 ms is less than the 1.5 seconds of the silent server, so that case ends by the
        // client's clock.
        TFastCGIClient client(600);
        std::string env;
        AddCGIVariable(env, "REQUEST_METHOD", "GET");
        // Execute succeeds even against these servers; what goes wrong with the answer is told by
        // the result once reading has stopped.
        ASSERT_TRUE(client.Execute(path, 0, "GET / HTTP/1.1\r\n\r\n", env)) << c.Name;
        std::string out;
        char buf[2048];
        std::size_t n = 0;
        const auto start = std::chrono::steady_clock::now();
        while (client.ReadOutput(buf, sizeof buf, n)) out.append(buf, n);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(client.Result(), c.Result) << c.Name;
        // How much output arrives before a time-out depends on the machine's speed, so it is not
        // compared in those cases.
        if (c.Result != frTimeout) {
            EXPECT_EQ(out, c.Output) << c.Name;
        }
        EXPECT_EQ(client.ErrorText(), c.Errors) << c.Name;
        // Error text has its own way out through ErrorText and may not be mixed into the output.
        EXPECT_EQ(out.find("oops"), std::string::npos) << c.Name;
        // The handler's time holds for the whole response.
        EXPECT_LT(took, std::chrono::seconds(5)) << c.Name;
        // Another read ends the same way.
        EXPECT_FALSE(client.ReadOutput(buf, sizeof buf, n));
    }
}

// What the logging hook was given, for the tests that read the log.
std::mutex loggedLock;
// Read and written under loggedLock, because the driver may log while the test looks at the text.
std::string logged;
// The hook is set as a plain function, which can carry no state, so the text it collects has to be
// a global.
bool CaptureLog(const char* msg) {
    std::lock_guard<std::mutex> lock(loggedLock);
    logged += std::string(msg) + "\n";
    return true;
}

// Through the driver: an answer made of another request's records, or
// with a status that is no final one, is the script's failure (502), and
// the log says why.
TEST(FastCGIHostileServer, TheDriverAnswers502AndLogsWhy) {
    // Opens a server of its own with a handler for .hostile and needs no PHP, so it runs where the
    // script suite is skipped.
    testing::TWebTestServer server;
    std::filesystem::create_directories(server.Root() + "html");
    testing::WriteRaw(server.Root() + "html/x.hostile", "");
    const std::string path = server.Root() + "hostile.sock";
    std::string error;
    // No server listens on this path yet. Each case puts a new one there, so the driver has to
    // connect afresh for each request.
    ASSERT_TRUE(
        server.Open("<HOST><PATH>html/</PATH><EXTENSIONS><ITEM><EXT>.hostile</EXT>"
                    "<MODULE>(fastcgi)" +
                        path + "</MODULE></ITEM></EXTENSIONS></HOST>",
                    {}, error))
        << error;
    const auto end = [](std::uint16_t id) {
        return FCGIRecord(kFCGIEndRequest, id, std::string(8, '\0'));
    };
    const std::string head = "Content-Type: text/plain\r\n\r\n";
    // In the log texts, type 6 is standard output and type 3 the end of a request. If the interim
    // 100 were passed on, the script's next lines would look to the client like the head of a
    // second answer, which is why X-Smuggled may not appear.
    struct Case {
        const char* Name;
        std::string Records;
        const char* Status;
        const char* Logged;  // nullptr: nothing
    } cases[] = {
        {"another request's output", FCGIRecord(kFCGIStdout, 2, head + "forged") + end(1),
         "502 Bad Gateway", "a record of type 6 for request 2, not 1"},
        {"another request's end", FCGIRecord(kFCGIStdout, 1, head + "mine") + end(9),
         "502 Bad Gateway", "a record of type 3 for request 9, not 1"},
        {"an interim status",
         FCGIRecord(kFCGIStdout, 1,
                    "Status: 100\r\n\r\nHTTP/1.1 200 OK\r\nX-Smuggled: yes\r\n\r\n") +
             end(1),
         "502 Bad Gateway", "the status \"100\" is no final status (200 to 599)"},
        {"its own records", FCGIRecord(kFCGIStdout, 1, head + "fine") + end(1), "200 OK", nullptr},
    };
    // The hook belongs to the whole program and is put back after the loop. The checks in between
    // are EXPECTs; an ASSERT would return early and leave CaptureLog in place for later tests.
    const TLoggingProc saved = GetLoggingProc();
    SetLoggingProc(&CaptureLog);
    for (const Case& c : cases) {
        {
            // The inner block lets go of the lock before the request is made. Held any longer, it
            // would block the driver in CaptureLog while this thread waits for curl.
            std::lock_guard<std::mutex> lock(loggedLock);
            logged.clear();
        }
        HostileServer hostile(path, [&](int fd) { SendAll(fd, c.Records); });
        const std::string out = testing::CurlOutput({"-i", server.URL("/x.hostile")});
        hostile.Join();
        // Searching backwards from position 0 finds the text only at the very start, so this
        // compares the status line.
        EXPECT_EQ(out.rfind("HTTP/1.1 " + std::string(c.Status) + "\r\n", 0), 0u) << c.Name << "\n"
                                                                                  << out;
        EXPECT_EQ(out.find("forged"), std::string::npos) << c.Name;
        EXPECT_EQ(out.find("X-Smuggled"), std::string::npos) << c.Name;
        std::lock_guard<std::mutex> lock(loggedLock);
        if (c.Logged == nullptr) {
            // A clean answer must leave the log empty, so the texts in the other cases can be put
            // down to their faulty records.
            EXPECT_EQ(logged, "") << c.Name;
        } else {
            // The message has to name the socket as well as the reason, so that a reader of the
            // log can tell which handler failed.
            EXPECT_NE(logged.find(path), std::string::npos) << c.Name << "\n" << logged;
            EXPECT_NE(logged.find(c.Logged), std::string::npos) << c.Name << "\n" << logged;
        }
    }
    SetLoggingProc(saved);
}

}  // namespace
}  // namespace corvane
