// The web step of `make demo` and the README's web commands: the demo's
// script serves a static page, a CGI shell script and a FastCGI page with
// corvane-webd and each FastCGI server it can pick, fetched with curl and
// with python3; the README's hand-run commands run as they stand; the
// python3 responder is judged by the FastCGI reference client cgi-fcgi.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/testing/SocketTestSupport.h"
#include "startup/testing/ReadmeBlocks.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;
using testing::ToolOutput;

// A work folder laid out as a clone after `make demo`: build-demo/startup
// with the driver, build-demo/installation, and the scripts.
struct DemoClone {
    DemoClone() {
        fs::create_directories(work.File("build-demo/startup"));
        fs::create_directories(work.File("build-demo/installation/config"));
        testing::WriteRaw(work.File("build-demo/installation/config/settings.cfg"), "");
        fs::create_symlink(CORVANE_WEBD, work.File("build-demo/startup/corvane-webd"));
        fs::create_symlink(std::string(CORVANE_SOURCE_DIR) + "/scripts", work.File("scripts"));
    }
    // Runs the demo's web step (as make demo does) on Port with the
    // environment settings Env.
    std::string RunStep(const std::string& env, int port, int& rc) const {
        return ToolOutput(
            "cd " + ShellQuote(work.Folder()) + " && " + env +
                " timeout 60 bash scripts/demo-web.sh build-demo/startup/corvane-webd "
                "build-demo/installation " +
                std::to_string(port) + " 2>&1",
            &rc);
    }
    testing::TempDir work;
};

TEST(WebDemoTest, TheStepServesThePagesWithEveryFastCGIServer) {
    struct Case {
        const char* env;
        const char* needs;  // a program the case needs, or nullptr
        const char* answeredBy;
        const char* server;  // the server the step says it started, or nullptr
    };
    const Case cases[] = {
        {"CORVANE_DEMO_FASTCGI=python CORVANE_DEMO_FETCH=python", nullptr,
         "answered by the python3 responder", "the python3 responder"},
        {"CORVANE_DEMO_FASTCGI=php-cgi", "/usr/bin/php-cgi", "answered by PHP ", "php-cgi -b on"},
        {"CORVANE_DEMO_FASTCGI=php-fpm", "/usr/sbin/php-fpm8.2", "answered by PHP ", "php-fpm ("},
        // Left to choose: php-fpm when it is there, else php-cgi -b, else
        // the python3 responder.
        {"", "/usr/sbin/php-fpm8.2", "answered by PHP ", "php-fpm ("},
        {"CORVANE_DEMO_PHP_FPM=", "/usr/bin/php-cgi", "answered by PHP ", "php-cgi -b on"},
        {"CORVANE_DEMO_PHP_FPM= CORVANE_DEMO_PHP_CGI=", nullptr,
         "answered by the python3 responder", "the python3 responder"},
    };
    const DemoClone clone;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        if (c.needs != nullptr && ::access(c.needs, X_OK) != 0) continue;
        int rc = -1;
        const std::string out = clone.RunStep(c.env, testing::UnusedPort(), rc);
        ASSERT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("demo: GET /: Hello from corvane-webd"), std::string::npos) << out;
        EXPECT_NE(out.find("demo: GET /hello.cgi?name=demo: Hello from a CGI shell script: GET "
                           "/hello.cgi, query 'name=demo'"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("demo: GET /hello.php: Hello from FastCGI: hello.php " +
                           std::string(c.answeredBy)),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("demo: corvane-webd and the FastCGI server stopped"), std::string::npos);
        if (c.server != nullptr) {
            EXPECT_NE(out.find("demo: FastCGI server: " + std::string(c.server)), std::string::npos)
                << out;
        }
    }
    // A server that cannot be had is refused before anything starts.
    for (const char* env :
         {"CORVANE_DEMO_FASTCGI=php-cgi CORVANE_DEMO_PHP_CGI=", "CORVANE_DEMO_FASTCGI=nginx"}) {
        int rc = -1;
        const std::string out = clone.RunStep(env, testing::UnusedPort(), rc);
        EXPECT_NE(rc, 0) << env << "\n" << out;
        EXPECT_EQ(out.find("demo: FastCGI server:"), std::string::npos) << env << "\n" << out;
    }
    // A port another program holds fails the step with the reason, after
    // the FastCGI server it started is stopped again; a folder without an
    // installation fails it at once.
    const int taken = testing::UnusedPort();
    testing::PeerProcess holder(
        {"/usr/bin/python3", "-c",
         "import socket, sys\ns = socket.socket()\ns.bind(('127.0.0.1', " + std::to_string(taken) +
             "))\ns.listen(1)\nprint('ready', flush=True)\nsys.stdin.read()\n"});
    std::string ready;
    ASSERT_TRUE(holder.ReadLine(ready, 20000));
    int rc = -1;
    std::string out = clone.RunStep("CORVANE_DEMO_FASTCGI=python", taken, rc);
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(out.find("corvane-webd does not listen on 127.0.0.1:" + std::to_string(taken)),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(clone.work.File("build-demo/installation/var/fastcgi.sock")));
    const testing::TempDir none;
    out =
        ToolOutput("timeout 60 bash " + std::string(CORVANE_SOURCE_DIR) + "/scripts/demo-web.sh " +
                       CORVANE_WEBD + " " + ShellQuote(none.Folder()) + " 2080 2>&1",
                   &rc);
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(out.find("holds no installation"), std::string::npos) << out;
}

// The README's hand-run web commands on the installation the demo's step
// made, with the port moved to a free one.
TEST(WebDemoTest, TheReadmeCommandsServeThePages) {
    const std::string readme = testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    const std::vector<testing::ReadmeCommand> start =
        testing::BlockStartingWith(readme, "python3 scripts/fastcgi-responder.py ", 8);
    const std::vector<testing::ReadmeCommand> fetch =
        testing::BlockStartingWith(readme, "curl http://127.0.0.1:2080/", 8);
    ASSERT_EQ(start.size(), 2u);
    ASSERT_EQ(fetch.size(), 3u);
    ASSERT_EQ(start[0].line.back(), '&');

    const DemoClone clone;
    int rc = -1;
    const std::string made =
        clone.RunStep("CORVANE_DEMO_FASTCGI=python", testing::UnusedPort(), rc);
    ASSERT_EQ(rc, 0) << made;
    const std::string port = std::to_string(testing::UnusedPort());
    const auto moved = [&port](const std::string& line) {
        return testing::ReplacePattern(line, "\\b2080\\b", port);
    };
    const std::string cd = "cd " + ShellQuote(clone.work.Folder()) + " && ";

    std::string responderLine = start[0].line;
    responderLine.pop_back();
    testing::PeerProcess responder({"/bin/bash", "-c", cd + "exec " + responderLine});
    ASSERT_TRUE(testing::Eventually(
        [&] { return fs::exists(clone.work.File("build-demo/installation/var/fastcgi.sock")); },
        20000));
    testing::PeerProcess driver({"/bin/bash", "-c", cd + "exec " + moved(start[1].line) + " 2>&1"});
    std::string line;
    ASSERT_TRUE(driver.ReadLine(line, 30000));
    ASSERT_FALSE(start[1].expected.empty());
    EXPECT_EQ(line.rfind(moved(start[1].expected[0]), 0), 0u) << line;

    for (const testing::ReadmeCommand& c : fetch) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(c.expected.size(), 1u);
        const std::string out =
            ToolOutput(cd + "timeout 30 " + moved(c.line) + " 2>/dev/null", &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out, testing::RightTrimmed(c.expected[0]) + "\n");
    }

    driver.Signal(SIGINT);
    EXPECT_EQ(driver.Wait(30000), 0);
    responder.Signal(SIGTERM);
    EXPECT_EQ(responder.Wait(30000), 0);
    EXPECT_FALSE(fs::exists(clone.work.File("build-demo/installation/var/fastcgi.sock")));
}

// make demo builds the driver and hands the web step its port.
TEST(WebDemoTest, TheMakefileRunsTheWebStepOnItsPort) {
    int rc = -1;
    const std::string out = ToolOutput(
        "make -n -C " + ShellQuote(CORVANE_SOURCE_DIR) + " demo DEMOWEBPORT=3080 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(testing::FindsPattern(out, "--target corvane-webd\n")) << out;
    EXPECT_TRUE(testing::FindsPattern(
        out, "\nbash scripts/demo-web.sh build-demo/startup/corvane-webd \\S+ 3080\n"))
        << out;
}

// The python3 responder, judged by cgi-fcgi of libfcgi (the FastCGI
// reference client): a GET and a POST with a body over its socket.
TEST(WebDemoTest, TheResponderAnswersTheReferenceClient) {
    if (::access("/usr/bin/cgi-fcgi", X_OK) != 0) GTEST_SKIP() << "cgi-fcgi is not installed";
    const testing::TempDir dir;
    const std::string socket = dir.File("r.sock");
    testing::PeerProcess responder(
        {"/usr/bin/python3", std::string(CORVANE_SOURCE_DIR) + "/scripts/fastcgi-responder.py",
         socket});
    ASSERT_TRUE(testing::Eventually([&] { return fs::exists(socket); }, 20000));
    int rc = -1;
    const std::string get = ToolOutput(
        "REQUEST_METHOD=GET SCRIPT_NAME=/a/page.php QUERY_STRING='x=1&y=2' timeout 20 "
        "/usr/bin/cgi-fcgi -bind -connect " +
            ShellQuote(socket) + " </dev/null 2>&1",
        &rc);
    EXPECT_EQ(rc, 0) << get;
    EXPECT_NE(get.find("Content-Type: text/plain\r\n"), std::string::npos) << get;
    EXPECT_NE(get.find("Hello from FastCGI: page.php answered by the python3 responder (method "
                       "GET, query 'x=1&y=2', 0 body bytes)"),
              std::string::npos)
        << get;
    const std::string post = ToolOutput(
        "head -c 100000 /dev/zero | REQUEST_METHOD=POST CONTENT_LENGTH=100000 "
        "SCRIPT_NAME=/p.php timeout 20 /usr/bin/cgi-fcgi -bind -connect " +
            ShellQuote(socket) + " 2>&1",
        &rc);
    EXPECT_EQ(rc, 0) << post;
    EXPECT_NE(post.find("(method POST, query '', 100000 body bytes)"), std::string::npos) << post;
    responder.Signal(SIGTERM);
    EXPECT_EQ(responder.Wait(20000), 0);
    EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
}  // namespace corvane
