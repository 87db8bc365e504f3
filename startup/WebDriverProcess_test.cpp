// corvane-webd, the test and demonstration HTTP driver, started once on an
// installation of its own and judged by curl, python3's http.client and
// goaccess: static files with their heads, error pages, expiration and
// connection lines, the paths that must not leave the document root or an
// alias folder, the W3C access log and its purge.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "startup/testing/DemoCertificate.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/ProcessGroup.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

// Builds a small installation in a temporary folder, starts the driver on it once for the whole
// suite, and sends it requests through curl, ab, raw sockets and Python. The setup writes sites,
// pages, CGI programs and old logs first, then spawns the driver on ports chosen by the system and
// polls its stderr until both numbers appear. The fixture's static members carry the folder,
// process id and ports to the tests, which name a site by its Host line. Teardown ends the process
// group and checks that the driver reported its stop. One last test runs the program by itself for
// its exit codes.
extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

// Moves both the access and the modification time back by whole days of 86400 seconds, so 30 days
// is 2592000 seconds before now. The file must exist by then, and writing to it later would make
// it young again.
void SetAgeDays(const std::string& file, int days) {
    // The cast comes before the multiplication so that the product is computed in time_t and not
    // in int.
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    struct utimbuf times {
        when, when
    };
    ::utime(file.c_str(), &times);
}

// Gives the local date as eight digits, such as 20240131, which is how the driver's daily log
// files are named. The driver is spawned with this process's environment, so a TZ variable set
// here holds for both.
std::string Today() {
    char text[16];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return text;
}

// The site settings: the default site with its MIME types, error pages,
// expiration, alias, a handler and its log; a site that closes every
// connection and expires at once; a site with the built-in types only and
// no pages; a site with a log of its own.
constexpr const char* kWebSettings = R"(<WEB>
<OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>
<HOST><PATH>html/</PATH><LOGGING>1</LOGGING><LOGGINGPATH>logs/web/</LOGGINGPATH>
<DELETELOGS>3</DELETELOGS><EXPIRATIONMODE>2</EXPIRATIONMODE><EXPIRATIONMINS>60</EXPIRATIONMINS>
<MIME><ITEM><EXT>.txt</EXT><MIME>text/plain</MIME></ITEM>
<ITEM><EXT>.html</EXT><MIME>text/html</MIME></ITEM>
<ITEM><EXT>.css</EXT><MIME>text/css</MIME></ITEM></MIME>
<DEFAULTS><ITEM><DOC>index.html</DOC></ITEM></DEFAULTS>
<DIRECTORIES><ITEM><ALIAS>/docs/</ALIAS><PATH>@ROOT@manual</PATH></ITEM></DIRECTORIES>
<EXTENSIONS><ITEM><EXT>.php</EXT><MODULE>(cgi)/usr/bin/php-cgi</MODULE></ITEM></EXTENSIONS>
<ERRORS><ITEM><ERROR>404</ERROR><REGEX>^/gone/</REGEX><TYPE>2</TYPE><VAL>/moved.html</VAL></ITEM>
<ITEM><ERROR>404</ERROR><TYPE>1</TYPE><VAL>errors/404.html</VAL></ITEM></ERRORS>
</HOST>
<HOST><NAME>close.test</NAME><PATH>html/</PATH><NOKEEPOPENHTTP>1</NOKEEPOPENHTTP>
<EXPIRATIONMODE>1</EXPIRATIONMODE>
<MIME><ITEM><EXT>.txt</EXT><MIME>text/plain</MIME></ITEM></MIME></HOST>
<HOST><NAME>plain.test</NAME><PATH>html/</PATH></HOST>
<HOST><NAME>rules.test</NAME><PATH>html/</PATH>
<MIME><ITEM><EXT>.txt</EXT><MIME>text/plain</MIME></ITEM></MIME>
<DEFAULTS><ITEM><DOC>index.html</DOC></ITEM></DEFAULTS>
<REDIRECT><ITEM><WHAT>^/$</WHAT><TO>/webmail/ [R]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/internal$</WHAT><TO>/a.txt [L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/perm/(.*)$</WHAT><TO>/sub/$1 [R=301,L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/secret</WHAT><TO>- [F]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/escape/(.*)$</WHAT><TO>/../private/$1 [L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/link/(.*)$</WHAT><TO>/out/$1 [L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/loop1$</WHAT><TO>/loop2 [R,L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/loop2$</WHAT><TO>/loop1 [R,L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/(a+)+$</WHAT><TO>/a.txt [L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/x</WHAT><TO>/r1 [C]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/chain$</WHAT><TO>/r2 [C]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^/chain$</WHAT><TO>/a.txt [L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>^RuleAgent/(\d)</WHAT><TO>/a.txt?v=$1 [V=http_user_agent,L]</TO><REGEX>1</REGEX></ITEM>
<ITEM><WHAT>/moved/*</WHAT><TO>/sub/*</TO></ITEM>
<ITEM><WHAT>/away</WHAT><TO>http://elsewhere.test/</TO></ITEM></REDIRECT></HOST>
<HOST><NAME>auth.test</NAME><PATH>html/</PATH>
<MIME><ITEM><EXT>.txt</EXT><MIME>text/plain</MIME></ITEM></MIME>
<DEFAULTS><ITEM><DOC>index.html</DOC></ITEM></DEFAULTS>
<ACCESS><ITEM><URI>/sub/*</URI><NAME>web</NAME><PASS>p:w</PASS><MODE>1</MODE></ITEM>
<ITEM><URI>/sub/*</URI><MODE>0</MODE></ITEM>
<ITEM><URI>/a.txt</URI><AUTHUSERS>1</AUTHUSERS><MODE>1</MODE></ITEM>
<ITEM><URI>/style.css</URI><IP>127.0.0.0/8</IP><IPNOT>1</IPNOT><MODE>0</MODE></ITEM>
<ITEM><URI>/data.unknown</URI><IP>127.*.*.*</IP><MODE>0</MODE></ITEM></ACCESS></HOST>
<HOST><NAME>log.test</NAME><PATH>html/</PATH><LOGGING>1</LOGGING><LOGGINGPATH>logs/own/</LOGGINGPATH>
</HOST>
<HOST><NAME>cgi.test</NAME><PATH>html/</PATH><EXECUTABLES>1</EXECUTABLES>
<MIME><ITEM><EXT>.txt</EXT><MIME>text/plain</MIME></ITEM></MIME></HOST>
<HOST><NAME>ep.test</NAME><PATH>html/</PATH>
<ERRORS><ITEM><ERROR>404</ERROR><SPECIAL>200 OK</SPECIAL><REGEX>^/ep3/(.*)$</REGEX><TYPE>1</TYPE>
<VAL>/pages/$1</VAL></ITEM>
<ITEM><ERROR>404</ERROR><SPECIAL>200 OK</SPECIAL><REGEX>^/soft/</REGEX><TYPE>1</TYPE>
<VAL>errors/404.html</VAL></ITEM>
<ITEM><ERROR>404</ERROR><SPECIAL>200 OK</SPECIAL><TYPE>1</TYPE><VAL>errors/absent.css</VAL></ITEM>
</ERRORS></HOST>
</WEB>
)";

// All tests in this suite talk to the same driver process and the same files, so a test that
// changes a page or a log changes it for the others too.
class WebDriverProcessTest : public ::testing::Test {
  protected:
    // Runs once, before the first test. Everything the driver reads is written before it is
    // spawned: settings, certificate, pages and the aged logs. The function returns only after
    // both ports are known, so a test can connect at once.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        const std::string root = dir_->Folder();
        fs::create_directories(root + "config");
        // An empty settings file is enough, but it has to exist: without it the driver exits with
        // code 1, as the program test at the end shows.
        testing::WriteRaw(root + "config/settings.cfg", "");
        // The certificate must be there before the start, since the setup waits for an https line
        // as well. The https test later hands config/cert.pem to curl as its only authority.
        ASSERT_EQ(testing::MakeDemoCertificate(root + "config/"), "");
        // The alias needs an absolute folder, which is known only now. The root ends in a slash,
        // so with /tmp/t/ the text @ROOT@manual becomes /tmp/t/manual.
        testing::WriteRaw(root + "config/webserver.dat",
                          testing::ReplacePattern(kWebSettings, "@ROOT@", root));
        fs::create_directories(root + "html/errors");
        fs::create_directories(root + "html/sub");
        fs::create_directories(root + "manual");
        // The name begins with the whole name of the alias folder. A check that compares paths as
        // plain text, without the separator, would take manualx for a part of manual.
        fs::create_directories(root + "manualx");
        // Lies beside html and not below it, so no site's document root or alias covers it. Its
        // file holds the word SECRET, which the tests search for in the answers.
        fs::create_directories(root + "private");
        // Six bytes with the line feed. Several tests rely on that number or on the exact text, so
        // a change here has to be followed there.
        testing::WriteRaw(root + "html/a.txt", "hello\n");
        testing::WriteRaw(root + "html/style.css", "p{}");
        testing::WriteRaw(root + "html/data.unknown", "bin");
        testing::WriteRaw(root + "html/sub/index.html", "<p>sub index</p>");
        // The script prints just "ran", and SECRET stands in a PHP comment. The word can therefore
        // reach a client only if the source text is sent in place of the script's output.
        testing::WriteRaw(root + "html/x.php", "<?php /* SECRET */ echo 'ran'; ?>");
        testing::WriteRaw(root + "html/errors/404.html", "<p>custom 404</p>");
        testing::WriteRaw(root + "manual/m.txt", "manual");
        testing::WriteRaw(root + "manualx/secret.txt", "SECRET sibling");
        testing::WriteRaw(root + "private/secret.txt", "SECRET private");
        // The target is relative to the folder that holds the link, so html/out leads to
        // html/../private, which is the private folder beside html.
        fs::create_directory_symlink("../private", root + "html/out");
        // CGI programs of cgi.test: one answers with the status its query
        // names and a forged answer as its body, one shows its paths.
        fs::create_directories(root + "html/cgi-bin");
        // The query 204%20No%20Content becomes the line "Status: 204 No Content"; sed turns %20
        // into a space and decodes nothing else. The body is written for every status, even those
        // that may not have one, so the driver has to drop it.
        testing::WriteRaw(root + "html/cgi-bin/status.cgi",
                          "#!/bin/sh\n"
                          "printf 'Status: %s\\r\\nContent-Type: text/plain\\r\\n\\r\\n' "
                          "\"$(printf '%s' \"$QUERY_STRING\" | sed 's/%20/ /g')\"\n"
                          "printf 'HTTP/1.1 200 OK\\r\\nX-Smuggled: yes\\r\\n"
                          "Content-Length: 0\\r\\n\\r\\n'\n");
        // A variable that is not set prints no line at all, which lets a test tell a missing
        // PATH_INFO from an empty one. The sort makes the order of the lines independent of the
        // environment's order.
        testing::WriteRaw(root + "html/cgi-bin/env.cgi",
                          "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                          "env | grep -E '^(SCRIPT_NAME|PATH_INFO|PATH_TRANSLATED)=' | sort\n");
        ::chmod((root + "html/cgi-bin/status.cgi").c_str(), 0755);
        ::chmod((root + "html/cgi-bin/env.cgi").c_str(), 0755);
        // An old log of the site and another program's old log.
        fs::create_directories(root + "logs/web");
        // The two files get the same age, ten times the three days of DELETELOGS, and differ in
        // their names: one is a date like the site's own logs, the other is not. What the purge
        // does with each then depends on the name alone.
        testing::WriteRaw(root + "logs/web/20200101.log", "old");
        testing::WriteRaw(root + "logs/web/access.log", "foreign");
        SetAgeDays(root + "logs/web/20200101.log", 30);
        SetAgeDays(root + "logs/web/access.log", 30);

        // The driver's stderr goes to a file and not to a pipe, so it can't block on a reader. The
        // setup reads the ports from it, and the teardown looks for the stop message in it.
        const std::string err = dir_->File("webd.err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Port 0 lets the system pick a free port for each listener, so several runs on one
        // machine don't collide. The real numbers are known only from the driver's own messages.
        std::vector<std::string> argv = {CORVANE_WEBD, "--installdir=" + root,
                                         "--listen=127.0.0.1:0", "--listen-tls=127.0.0.1:0"};
        // posix_spawn takes an array of char pointers that ends with a null pointer. The pointers
        // refer to the strings in argv, so argv must stay alive and unchanged until the spawn has
        // returned.
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The driver and what it starts in a group of their own.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of 0 makes the child the leader of a new group whose number is its own process
        // id. That is why pid_ alone is enough to end the driver together with the CGI programs it
        // may have running.
        posix_spawnattr_setpgroup(&attr, 0);
        // Without this flag the group set above is ignored and the child stays in the test's own
        // group.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // posix_spawn returns the error number itself and 0 on success; it doesn't report through
        // errno.
        ASSERT_EQ(::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ), 0);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        testing::PatternGroups m, t;
        const testing::TextPattern serving(R"(corvane-webd: serving http://127\.0\.0\.1:(\d+)/)");
        const testing::TextPattern servingTLS(
            R"(corvane-webd: serving https://127\.0\.0\.1:(\d+)/)");
        // The file is read afresh on each try, and the ports are stored only when both lines are
        // there, so a half-written start is simply tried again. If the time runs out, the driver's
        // stderr becomes the failure message.
        ASSERT_TRUE(testing::Eventually([&] {
            const std::string text = testing::ReadRaw(err);
            if (!serving.Finds(text, &m) || !servingTLS.Finds(text, &t)) return false;
            port_ = std::stoi(m[1]);
            tlsPort_ = std::stoi(t[1]);
            return true;
        })) << testing::ReadRaw(err);
    }
    // Runs once, after the last test. The driver must exit with 0 and have written its stop
    // message, so a crash during any test shows here at the latest. The log is read before dir_ is
    // deleted because its path comes from dir_.
    static void TearDownTestSuite() {
        // The id is still -1 when the setup stopped before the spawn, and then there is no process
        // to end.
        if (pid_ > 0) {
            EXPECT_EQ(testing::EndProcessGroup(pid_), 0);
            EXPECT_NE(testing::ReadRaw(dir_->File("webd.err")).find("stopped (SIGTERM)"),
                      std::string::npos);
        }
        delete dir_;
        dir_ = nullptr;
    }

    // The path is appended as it is and must begin with a slash. Nothing is encoded, so a test can
    // send %2e or %00 exactly as written.
    static std::string URL(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // curl's view of a request: the head lines it received, a blank line
    // and the body. Extra are curl options.
    static std::string Curl(const std::string& path, const std::string& extra = "") {
        // With --path-as-is curl leaves dot segments in the path; otherwise it would resolve
        // /../private before sending. Only the URL is quoted for the shell, so callers quote
        // values inside extra themselves. The 10 seconds for curl end before the 30 for the tool,
        // so a silent driver still yields curl's output.
        return testing::RunTool(
                   "curl -s -D - --path-as-is --max-time 10 " + extra + " " + ShellQuote(URL(path)),
                   30)
            .output;
    }
    // The script finds the http port in sys.argv[1] and the installation folder, with its final
    // slash, in sys.argv[2]. A failed assert or an exception in the script gives a nonzero exit
    // code, which fails the test and shows the script's output.
    static std::string Python(const std::string& script) {
        int code = -1;
        const std::string out =
            testing::RunPython(*dir_, script, {std::to_string(port_), dir_->Folder()}, &code);
        EXPECT_EQ(code, 0) << out;
        return out;
    }

    // Static, because googletest makes a new fixture object for each test while the folder and the
    // driver last for the whole suite.
    static testing::TempDir* dir_;
    static pid_t pid_;
    static int port_;
    static int tlsPort_;
};

testing::TempDir* WebDriverProcessTest::dir_ = nullptr;
pid_t WebDriverProcessTest::pid_ = -1;
int WebDriverProcessTest::port_ = 0;
int WebDriverProcessTest::tlsPort_ = 0;

TEST_F(WebDriverProcessTest, StaticFilesWithTheirHeads) {
    const std::string a = Curl("/a.txt");
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    // The other tests use it in the same way on the status line.
    EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\nServer: Corvane/10.0.3\r\nDate: ", 0), 0u) << a;
    EXPECT_NE(a.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("\r\nContent-Length: 6\r\n"), std::string::npos) << a;
    // Ten bytes are the four of the blank line and the six of the body, so this also proves that
    // nothing comes before or after the body.
    EXPECT_EQ(a.substr(a.size() - 10), "\r\n\r\nhello\n") << a;

    // An empty host leaves curl's own Host line with the address and port. No site has that name,
    // so the first, unnamed site answers.
    struct Case {
        const char* path;
        const char* host;
        const char* type;
        const char* body;
    };
    // The alias case gets its type from the site's own MIME list, and .unknown is in no list, so
    // it falls back to application/octet-stream. The dots in the query must have no effect, since
    // only the path is mapped to a file.
    const Case cases[] = {
        {"/style.css", "", "text/css", "p{}"},
        {"/sub/", "", "text/html", "<p>sub index</p>"},  // the default document
        {"/docs/m.txt", "", "text/plain", "manual"},     // through the alias
        {"/data.unknown", "", "application/octet-stream", "bin"},
        {"/data.unknown", "plain.test", "application/octet-stream", "bin"},
        {"/a.txt?x=../../private", "", "text/plain", "hello\n"},
    };
    for (const Case& c : cases) {
        const std::string extra = *c.host ? "-H " + ShellQuote(std::string("Host: ") + c.host) : "";
        const std::string out = Curl(c.path, extra);
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.path << "\n" << out;
        EXPECT_NE(out.find("\r\nContent-Type: " + std::string(c.type) + "\r\n"), std::string::npos)
            << c.path << "\n"
            << out;
        const std::string body = c.body;
        // For the body p{} the last seven bytes are compared: four for the blank line and three
        // for the body.
        EXPECT_EQ(out.substr(out.size() - body.size() - 4), "\r\n\r\n" + body) << c.path;
    }

    // HEAD: the head of the file, no body.
    const std::string head = Curl("/a.txt", "-I");
    // The length is still that of the file, 6, although no body follows; the next check sees that
    // the output ends with the blank line.
    EXPECT_NE(head.find("\r\nContent-Length: 6\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << head;
    // A folder without its '/' is sent to it.
    const std::string folder = Curl("/sub?v=1");
    EXPECT_EQ(folder.rfind("HTTP/1.1 302 Document Moved\r\n", 0), 0u) << folder;
    // The slash goes before the question mark and the query is kept, so /sub?v=1 leads to
    // /sub/?v=1 and not to /sub?v=1/.
    EXPECT_NE(folder.find("\r\nLocation: /sub/?v=1\r\n"), std::string::npos) << folder;
}

// With the installation's certificate https listens beside http and
// serves the same sites; a client that speaks plain http there is let go.
TEST_F(WebDriverProcessTest, HttpsWithTheInstallationsCertificate) {
    const std::string url = "https://127.0.0.1:" + std::to_string(tlsPort_);
    // Both URLs go to one curl run, so the second answer follows the first in the output. The line
    // "hello" directly before the next status line shows that the first body ended where its
    // length said.
    const std::string out =
        testing::RunTool("curl -s -D - --max-time 10 --cacert " +
                             ShellQuote(dir_->Folder() + "config/cert.pem") + " " +
                             ShellQuote(url + "/a.txt") + " " + ShellQuote(url + "/missing.txt"),
                         30)
            .output;
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("\r\n\r\nhello\nHTTP/1.1 404 Not Found\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<p>custom 404</p>"), std::string::npos) << out;
    const testing::ToolResult plain =
        testing::RunTool("curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://127.0.0.1:" +
                             std::to_string(tlsPort_) + "/a.txt",
                         30);
    // Only a 200 is ruled out. An error answer passes, and so does a dropped connection, for which
    // curl prints 000 as the code.
    EXPECT_NE(plain.output, "200") << plain.output;
}

TEST_F(WebDriverProcessTest, ErrorPagesAndRefusals) {
    struct Case {
        const char* path;
        const char* extra;
        const char* status;
        const char* line;  // a head line that must be there
        const char* body;  // text the body must hold
    };
    // The default site has two rules for 404: the one limited to ^/gone/ redirects, the other
    // sends the custom page for the rest. In ep.test, /ep3/ leads below /pages/, a folder the
    // setup never makes, and absent.css is missing too; both give the built-in page as text/html.
    // The page for /soft/ exists, so its SPECIAL status, 200 OK, is sent.
    const Case cases[] = {
        {"/missing.txt", "", "404 Not Found", "Content-Type: text/html", "<p>custom 404</p>"},
        {"/gone/page.html", "", "302 Document Moved", "Location: /moved.html",
         "302 Document Moved Temporarily"},
        {"/missing.txt", "-H 'Host: plain.test'", "404 Not Found", "Content-Type: text/html",
         "<h1>404 Not Found</h1>"},
        // A script runs (php-cgi); its text is never sent as it is.
        {"/x.php", "", "200 OK", "Content-type: text/html; charset=UTF-8", "\r\n\r\nran"},
        {"/a.txt", "-X POST -d x=1", "405 Method Not Allowed", "Allow: GET, HEAD", "405"},
        {"/a.txt", "-X DELETE", "405 Method Not Allowed", "Allow: GET, HEAD", "405"},
        // No body is read without its length.
        {"/a.txt", "-H 'Transfer-Encoding: chunked' -d x", "411 Length Required",
         "Connection: close", "411"},
        {"/a.txt", "-H 'Transfer-Encoding: gzip' -d x", "501 Not Implemented", "Connection: close",
         "501"},
        // An error keeps its status when its page is missing, whatever
        // status the page would set; a page that is there sets it.
        {"/ep3/%2fetc%2fpasswd", "-H 'Host: ep.test'", "404 Not Found", "Content-Type: text/html",
         "<h1>404 Not Found</h1>"},
        {"/missing.txt", "-H 'Host: ep.test'", "404 Not Found", "Content-Type: text/html",
         "<h1>404 Not Found</h1>"},
        {"/soft/missing.txt", "-H 'Host: ep.test'", "200 OK", "Content-Type: text/html",
         "<p>custom 404</p>"},
    };
    for (const Case& c : cases) {
        const std::string out = Curl(c.path, c.extra);
        EXPECT_EQ(out.rfind("HTTP/1.1 " + std::string(c.status) + "\r\n", 0), 0u)
            << c.path << " " << c.extra << "\n"
            << out;
        // The line breaks on both sides make this match a whole head line, with its case. The
        // php-cgi case therefore expects "Content-type" with a small t, unlike the lines for files
        // and error pages.
        EXPECT_NE(out.find("\r\n" + std::string(c.line) + "\r\n"), std::string::npos)
            << c.path << "\n"
            << out;
        EXPECT_NE(out.find(c.body), std::string::npos) << c.path << "\n" << out;
        EXPECT_EQ(out.find("SECRET"), std::string::npos) << c.path;
    }
}

// Every way out of the root or the alias folder, sent as it stands.
TEST_F(WebDriverProcessTest, TraversalIsRefused) {
    // Here %2e is a dot, %2f a slash, %5c a backslash and %00 a null character. The mixed forms
    // matter because a check made before decoding would not see the separators. The null case
    // would name a.txt if the path were cut at that character, as C strings are.
    const char* const paths[] = {
        "/../private/secret.txt",
        "/%2e%2e/private/secret.txt",
        "/%2E%2E%2Fprivate%2Fsecret.txt",
        "/sub/..%2f..%2fprivate/secret.txt",
        "/docs/..%2fmanualx/secret.txt",
        "/docs/../manualx/secret.txt",  // the sibling folder sharing the alias's prefix
        "/docs/..%2f..%2fprivate/secret.txt",
        "/out/secret.txt",  // a link out of the root
        "/a.txt%00.html",
        "/..%5cprivate%5csecret.txt",
    };
    for (const char* path : paths) {
        const std::string out = Curl(path);
        testing::PatternGroups m;
        // Asserted and not merely expected, because the next line converts the captured digits and
        // has nothing to convert without a match.
        ASSERT_TRUE(testing::TextPattern("^HTTP/1\\.1 (\\d{3}) ").Finds(out, &m)) << path << out;
        const int status = std::stoi(m[1]);
        // Which of the three codes comes depends on the stage that turns the path away, so any of
        // them will do. A redirect, a 200 or a 500 would fail.
        EXPECT_TRUE(status == 400 || status == 403 || status == 404) << path << "\n" << out;
        EXPECT_EQ(out.find("SECRET"), std::string::npos) << path << "\n" << out;
    }
}

// The rewrite and redirect rules of rules.test as curl sees them: internal
// rewrites, redirects with and without a status, forbidden paths, chains,
// a variable rule and plain prefix rules; a rewritten path is mapped with
// the checks of any request path.
TEST_F(WebDriverProcessTest, RewriteAndRedirectRules) {
    // The path is a std::string because the last case builds its own at run time; the other fields
    // stay plain literals.
    struct Case {
        std::string path;
        const char* extra;
        const char* status;
        const char* line;  // a head line that must be there ('' for none)
        const char* body;  // the body's end ('' for any)
    };
    const Case cases[] = {
        {"/", "", "302 Document Moved", "Location: /webmail/", ""},
        {"/internal", "", "200 OK", "Content-Type: text/plain", "hello\n"},
        {"/perm/index.html", "", "301 Moved Permanently", "Location: /sub/index.html", ""},
        {"/secret/a.txt", "", "403 Forbidden", "", ""},
        // Escapes and dot segments do not slip past a rule.
        {"/%73ecret/a.txt", "", "403 Forbidden", "", ""},
        {"//sub/../secret/a.txt", "", "403 Forbidden", "", ""},
        {"/escape/secret.txt", "", "400 Bad Request", "", ""},
        {"/link/secret.txt", "", "403 Forbidden", "", ""},
        {"/chain", "", "200 OK", "", "hello\n"},
        {"/whatever", "-A RuleAgent/7", "200 OK", "Content-Type: text/plain", "hello\n"},
        {"/whatever", "", "404 Not Found", "", ""},
        {"/moved/index.html", "", "302 Document Moved",
         "Location: http://rules.test/sub/index.html", ""},
        {"/away/x", "", "302 Document Moved", "Location: http://elsewhere.test/", ""},
        // A subject that would backtrack without end stops at the match
        // limit: the rule does not match.
        {"/" + std::string(40, 'a') + "!", "", "404 Not Found", "", ""},
    };
    for (const Case& c : cases) {
        // The Host option ends with a space so that the options of the case can follow it
        // directly.
        const std::string out = Curl(c.path, std::string("-H 'Host: rules.test' ") + c.extra);
        EXPECT_EQ(out.rfind("HTTP/1.1 " + std::string(c.status) + "\r\n", 0), 0u) << c.path << "\n"
                                                                                  << out;
        if (*c.line) {
            EXPECT_NE(out.find("\r\n" + std::string(c.line) + "\r\n"), std::string::npos)
                << c.path << "\n"
                << out;
        }
        const std::string body = c.body;
        if (!body.empty()) {
            EXPECT_EQ(out.substr(out.size() - body.size()), body) << c.path;
        }
        // Checked for each case, but aimed at /escape/ and /link/, whose rewritten paths point at
        // the private folder, once through dots and once through the symbolic link.
        EXPECT_EQ(out.find("SECRET"), std::string::npos) << c.path;
    }
    // Two rules that send the client to each other: curl gives up at its
    // limit, each answer still a proper redirect.
    const testing::ToolResult loop = testing::RunTool(
        "curl -s -L --max-redirs 5 -o /dev/null -w '%{num_redirects} %{http_code}' --max-time 10 "
        "--connect-to rules.test:" +
            std::to_string(port_) + ":127.0.0.1:" + std::to_string(port_) +
            " http://rules.test:" + std::to_string(port_) + "/loop1",
        30);
    // 47 is curl's exit code for too many redirects. The --connect-to option sends the name
    // rules.test to the loopback address without a name lookup, and each hop still carries that
    // name with its port in the Host line.
    EXPECT_EQ(loop.exitCode, 47) << loop.output;
    // Five redirects were followed, and the 302 is the sixth answer, which curl received but did
    // not follow.
    EXPECT_EQ(loop.output, "5 302") << loop.output;
}

// The access rules of auth.test with curl's Basic credentials: 401 with the
// site's realm where credentials decide, 403 where the address does.
TEST_F(WebDriverProcessTest, AccessRulesWithBasicCredentials) {
    // The challenge field is compared in both directions: a 401 must carry the WWW-Authenticate
    // line, and a 200 or 403 must not.
    struct Case {
        const char* path;
        const char* extra;
        const char* status;
        bool challenge;
        const char* body;
    };
    const Case cases[] = {
        {"/sub/", "", "401 Unauthorized", true, ""},
        {"/sub/", "-u web:p:w", "200 OK", false, "<p>sub index</p>"},
        {"/sub/", "-u WEB:p:w", "200 OK", false, "<p>sub index</p>"},
        {"/sub/", "-u web:p", "401 Unauthorized", true, ""},
        {"/sub/", "-u other:p:w", "401 Unauthorized", true, ""},
        {"/SUB/%69ndex.html", "", "401 Unauthorized", true, ""},
        // A grant for accounts alone still protects its path.
        {"/a.txt", "", "401 Unauthorized", true, ""},
        {"/a.txt", "-u nobody@example.com:pw", "401 Unauthorized", true, ""},
        {"/style.css", "", "200 OK", false, "p{}"},
        {"/data.unknown", "", "403 Forbidden", false, ""},
        {"/data.unknown", "-u web:p:w", "403 Forbidden", false, ""},
    };
    for (const Case& c : cases) {
        const std::string out = Curl(c.path, std::string("-H 'Host: auth.test' ") + c.extra);
        EXPECT_EQ(out.rfind("HTTP/1.1 " + std::string(c.status) + "\r\n", 0), 0u)
            << c.path << " " << c.extra << "\n"
            << out;
        EXPECT_EQ(
            out.find("\r\nWWW-Authenticate: Basic realm=\"auth.test\"\r\n") != std::string::npos,
            c.challenge)
            << c.path << " " << c.extra << "\n"
            << out;
        const std::string body = c.body;
        if (!body.empty()) {
            EXPECT_EQ(out.substr(out.size() - body.size()), body) << c.path;
        }
    }
}

// ab with Basic credentials on kept connections: every answer the same
// 200, none refused or failed.
TEST_F(WebDriverProcessTest, BasicCredentialsUnderConcurrency) {
    // With -k the 16 clients keep their connections, so the credentials are judged again and again
    // on the same connection while others are served beside it.
    const testing::ToolResult ab = testing::RunTool(
        "ab -q -k -n 2000 -c 16 -A web:p:w -H 'Host: auth.test' " + ShellQuote(URL("/sub/")), 120);
    EXPECT_EQ(ab.exitCode, 0) << ab.output;
    EXPECT_NE(ab.output.find("Complete requests:      2000"), std::string::npos) << ab.output;
    // ab also counts an answer as failed when its length differs from the first one, so 0 means
    // that all bodies had the same length too.
    EXPECT_NE(ab.output.find("Failed requests:        0"), std::string::npos) << ab.output;
    // ab prints this line only when there were such answers, so its absence means that every
    // status was a 2xx.
    EXPECT_EQ(ab.output.find("Non-2xx responses"), std::string::npos) << ab.output;
    // Here the user name is right and the password wrong. All 200 requests must be turned away, so
    // that no request gains from another one handled at the same moment.
    const testing::ToolResult denied = testing::RunTool(
        "ab -q -n 200 -c 8 -A web:wrong -H 'Host: auth.test' " + ShellQuote(URL("/sub/")), 120);
    EXPECT_NE(denied.output.find("Non-2xx responses:      200"), std::string::npos)
        << denied.output;
}

TEST_F(WebDriverProcessTest, ExpirationLines) {
    const std::string out = Python(R"(
import email.utils, http.client, sys, time
def head(host):
    c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)
    c.request('GET', '/a.txt', headers={'Host': host})
    r = c.getresponse(); r.read(); c.close()
    return r
r = head('www.test')
expires = email.utils.parsedate_to_datetime(r.getheader('Expires')).timestamp()
print('after', abs(expires - (time.time() + 3600)) < 10, r.getheader('Expires').endswith(' GMT'))
r = head('close.test')
print('immediate', r.getheader('Expires'), '|', r.getheader('Pragma'), '|',
      r.msg.get_all('Cache-Control'))
modified = email.utils.parsedate_to_datetime(r.getheader('Last-Modified')).timestamp()
print('modified', abs(modified - time.time()) < 10)
)");
    // The immediate mode sends a fixed date in the past. Its two Cache-Control lines must arrive
    // as separate lines, which get_all shows as a list of two.
    EXPECT_EQ(out,
              "after True True\n"
              "immediate Mon, 26 Jul 1997 05:00:00 GMT | no-cache | ['no-cache, must-revalidate', "
              "'post-check=0, pre-check=0']\n"
              "modified True\n");
}

TEST_F(WebDriverProcessTest, KeepAliveAndClose) {
    // http.client drops its socket when an answer announces the end and opens a new one for the
    // next request, so a single socket over four requests means that none of them closed it, not
    // even the 404. In the raw part each body is read by its length; the final read returns only
    // when the driver closes, and would otherwise time out and fail the script.
    const std::string out = Python(R"(
import http.client, socket, sys
port = int(sys.argv[1])
# HTTP/1.1: one connection for several requests, no connection line.
c = http.client.HTTPConnection('127.0.0.1', port, timeout=10)
socks = set()
for path in ('/a.txt', '/style.css', '/missing.txt', '/a.txt'):
    c.request('GET', path)
    r = c.getresponse(); r.read()
    socks.add(id(c.sock))
    print(path, r.status, r.getheader('Connection'), r.will_close)
print('sockets', len(socks))
# Asked to close: the line, and the end of the connection.
c.request('GET', '/a.txt', headers={'Connection': 'close'})
r = c.getresponse(); r.read()
print('asked', r.getheader('Connection'), r.will_close)
# A site that keeps no connection open.
c = http.client.HTTPConnection('127.0.0.1', port, timeout=10)
c.request('GET', '/a.txt', headers={'Host': 'close.test'})
r = c.getresponse(); r.read()
print('site', r.getheader('Connection'), r.will_close)
# HTTP/1.0 with keep-alive: the line says so, and a second request follows
# on the same socket; without it the connection closes.
s = socket.create_connection(('127.0.0.1', port), timeout=10)
f = s.makefile('rb')
def exchange(request):
    s.sendall(request)
    status = f.readline().decode().strip()
    lines = {}
    while True:
        line = f.readline().decode()
        if line in ('\r\n', ''):
            break
        name, value = line.split(':', 1)
        lines[name.lower()] = value.strip()
    body = f.read(int(lines['content-length']))
    return status, lines.get('connection'), body
print('1.0', *exchange(b'GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n'))
print('1.0', *exchange(b'GET /a.txt HTTP/1.0\r\n\r\n'))
print('end', f.read())
)");
    // None stands for an answer without a Connection line, and the last value is the client's own
    // view of whether the connection ends. The HTTP/1.0 requests are answered with HTTP/1.1 in the
    // status line, so the Connection line is what tells the client what happens next.
    EXPECT_EQ(out,
              "/a.txt 200 None False\n"
              "/style.css 200 None False\n"
              "/missing.txt 404 None False\n"
              "/a.txt 200 None False\n"
              "sockets 1\n"
              "asked close True\n"
              "site close True\n"
              "1.0 HTTP/1.1 200 OK keep-alive b'hello\\n'\n"
              "1.0 HTTP/1.1 200 OK close b'hello\\n'\n"
              "end b''\n");
}

TEST_F(WebDriverProcessTest, MalformedAndOversizedHeads) {
    // Each head goes over a connection of its own, and only the status line of the answer is kept.
    // Socket errors are swallowed because the driver may answer and close while the 20000 byte
    // line is still being sent. Requests meant to succeed ask for the close or use HTTP/1.0, since
    // the reader goes on until the connection ends.
    const std::string out = Python(R"(
import socket, sys
port = int(sys.argv[1])
def send(data):
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    try:
        s.sendall(data)
    except OSError:
        pass
    got = b''
    while True:
        try:
            chunk = s.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    s.close()
    return got.split(b'\r\n', 1)[0].decode()
print(send(b'GET /a.txt HTTP/1.1\r\nX-Big: ' + b'a' * 20000 + b'\r\n\r\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nBad Name: x\r\n\r\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n'))
print(send(b'GET /a.txt HTTP/2.0\r\n\r\n'))
print(send(b'GET /a.txt\r\n\r\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nContent-Length: 12x\r\n\r\n'))
print(send(b'GET /a\x00.txt HTTP/1.1\r\n\r\n'))
print(send(b'POST /a.txt HTTP/1.1\r\nHost: a\r\nContent-Length: 2000000\r\n\r\nabc'))
# One Host line that can be a host, and one in every HTTP/1.1 request.
print(send(b'GET /a.txt HTTP/1.1\r\n\r\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nHost: a b\r\n\r\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nHost: log.test\r\nHost: cgi.test\r\n\r\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nHost: a:8x\r\n\r\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nHost: [::1]:80\r\nConnection: close\r\n\r\n'))
print(send(b'GET /a.txt HTTP/1.0\r\n\r\n'))
# Lines that end in a bare LF end there; a CR inside a line is refused.
print(send(b'GET /a.txt HTTP/1.1\nHost: a\nConnection: close\n\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nHost: a\nConnection: close\r\n\n'))
print(send(b'GET /a.txt HTTP/1.1\r\nHost: a\rX: y\r\nConnection: close\r\n\r\n'))
)");
    // One line for each print of the script, in the same order, so a new case needs its line at
    // the same place. The 413 comes although only three of the announced 2000000 bytes were sent:
    // the declared length alone decides it.
    EXPECT_EQ(out,
              "HTTP/1.1 431 Request Header Fields Too Large\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 505 HTTP Version Not Supported\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 413 Request Entity Too Large\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 400 Bad Request\n"
              "HTTP/1.1 200 OK\n"
              "HTTP/1.1 200 OK\n"
              "HTTP/1.1 200 OK\n"
              "HTTP/1.1 200 OK\n"
              "HTTP/1.1 400 Bad Request\n");
}

// A script's answer is one answer: a status that is not a final one
// (200-599) is the script's failure, and a 204, a 304 and any answer to
// HEAD carry no body. A raw client reads the answers as the protocol
// frames them, so that a body taken for the next answer shows.
TEST_F(WebDriverProcessTest, ScriptAnswersAreOneAnswerEach) {
    // Both requests are sent at once on one connection, and the client cuts the stream by the
    // length of each answer. If the script's forged answer got through after a 204, a 304 or a
    // HEAD, it would be read as the second answer and add "smuggled", with the real one left over
    // at the end.
    const std::string out = Python(R"(
import socket, sys
port = int(sys.argv[1])
def exchange(method, query):
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    s.sendall(method + b' /cgi-bin/status.cgi?' + query + b' HTTP/1.1\r\nHost: cgi.test\r\n\r\n'
              b'GET /a.txt HTTP/1.1\r\nHost: cgi.test\r\nConnection: close\r\n\r\n')
    data = b''
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    answers = []
    for m in (method, b'GET'):
        head, _, data = data.partition(b'\r\n\r\n')
        lines = head.split(b'\r\n')
        status = int(lines[0].split()[1])
        fields = dict((l.split(b':', 1)[0].lower(), l.split(b':', 1)[1].strip()) for l in lines[1:])
        if m == b'HEAD' or status < 200 or status in (204, 304):
            n = 0
        else:
            n = int(fields.get(b'content-length', b'0'))
        answers.append('%s %s %r' % (lines[0].decode(), b'content-length' in fields, data[:n]))
        data = data[n:]
        if b'x-smuggled' in fields:
            answers.append('smuggled')
    print(query.decode(), '|', ' | '.join(answers), '|', data)
for method, query in ((b'GET', b'100'), (b'GET', b'101%20Switching'), (b'GET', b'013%20Odd'),
                      (b'GET', b'600%20Beyond'), (b'GET', b'204%20No%20Content'),
                      (b'GET', b'304%20Not%20Modified'), (b'HEAD', b'200%20Fine')):
    exchange(method, query)
)");
    // The second answer is the file a.txt, with a Content-Length and its six bytes; the closing
    // b'' says that no byte is left after it.
    const std::string next = "HTTP/1.1 200 OK True b'hello\\n' | b''";
    // The driver's built-in page, since cgi.test sets no error pages of its own. The script's
    // forged body must not appear in it.
    const std::string bad =
        "HTTP/1.1 502 Bad Gateway True b'<html><head><title>502 Bad Gateway</title></head><body>"
        "<h1>502 Bad Gateway</h1></body></html>' | ";
    // True or False tells whether the answer had a Content-Length. The 204 and the 304 go without
    // one, while the answer to HEAD names a length and still sends no body.
    EXPECT_EQ(out, "100 | " + bad + next + "\n" +                  //
                       "101%20Switching | " + bad + next + "\n" +  //
                       "013%20Odd | " + bad + next + "\n" +        //
                       "600%20Beyond | " + bad + next + "\n" +     //
                       "204%20No%20Content | HTTP/1.1 204 No Content False b'' | " + next + "\n" +
                       "304%20Not%20Modified | HTTP/1.1 304 Not Modified False b'' | " + next +
                       "\n" + "200%20Fine | HTTP/1.1 200 Fine True b'' | " + next + "\n");
}

// A CGI program named before more path runs with that path as its
// PATH_INFO (and PATH_TRANSLATED below the document root); SCRIPT_NAME
// names the program alone. A file that runs no script takes no path
// after it.
TEST_F(WebDriverProcessTest, ScriptsSeeTheirPathInfo) {
    const std::string html = dir_->Folder() + "html/";
    struct Case {
        const char* path;
        std::string body;  // '' for a 404
    };
    // PATH_TRANSLATED is the document root joined with PATH_INFO, so /extra gives html/extra.
    // Without a further path there is no PATH_INFO line, and PATH_TRANSLATED names the program
    // file. The query is no part of either, and %20 arrives as a space. none.cgi does not exist,
    // and a.txt is a plain file, so both are 404.
    const Case cases[] = {
        {"/cgi-bin/env.cgi",
         "PATH_TRANSLATED=" + html + "cgi-bin/env.cgi\nSCRIPT_NAME=/cgi-bin/env.cgi\n"},
        {"/cgi-bin/env.cgi/extra",
         "PATH_INFO=/extra\nPATH_TRANSLATED=" + html + "extra\nSCRIPT_NAME=/cgi-bin/env.cgi\n"},
        {"/cgi-bin/env.cgi/extra/path?q=1", "PATH_INFO=/extra/path\nPATH_TRANSLATED=" + html +
                                                "extra/path\nSCRIPT_NAME=/cgi-bin/env.cgi\n"},
        {"/cgi-bin/env.cgi/",
         "PATH_INFO=/\nPATH_TRANSLATED=" + html + "\nSCRIPT_NAME=/cgi-bin/env.cgi\n"},
        {"/cgi-bin/env.cgi/a%20b",
         "PATH_INFO=/a b\nPATH_TRANSLATED=" + html + "a b\nSCRIPT_NAME=/cgi-bin/env.cgi\n"},
        {"/cgi-bin/none.cgi/x", ""},
        {"/a.txt/extra", ""},
    };
    for (const Case& c : cases) {
        const std::string out = Curl(c.path, "-H 'Host: cgi.test'");
        if (c.body.empty()) {
            EXPECT_EQ(out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << c.path << "\n" << out;
            continue;
        }
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.path << "\n" << out;
        const std::size_t split = out.find("\r\n\r\n");
        // The whole body is compared, so an extra variable fails as well. Without a blank line the
        // full output is compared, which can't match and then shows up in the failure message.
        EXPECT_EQ(split == std::string::npos ? out : out.substr(split + 4), c.body) << c.path;
    }
}

// goaccess reads the day's log with the fields our "#Fields" line names;
// python checks the header block and that every line has those fields.
TEST_F(WebDriverProcessTest, AccessLogReadByGoaccess) {
    // The agent contains quotation marks, so the log has to escape them for the field to stay in
    // one piece when it is split again.
    for (int i = 0; i < 3; ++i)
        Curl("/a.txt", "-H 'Host: log.test' -e http://referrer.test/page -A 'Agent \"Q\" 1'");
    // Sent last, so that its line in the log tells when the file is ready to be read. It also
    // gives the log a second status beside 200.
    Curl("/missing.txt", "-H 'Host: log.test'");
    const std::string log = dir_->Folder() + "logs/own/" + Today() + ".log";
    // The log may be written after the client has its answer, so the file is polled before it is
    // parsed.
    ASSERT_TRUE(testing::Eventually(
        [&] { return testing::ReadRaw(log).find("GET /missing.txt") != std::string::npos; }));
    // The text is split at line feeds, so a complete last line leaves an empty element at the end.
    // Exactly three lines may begin with #, which would fail if the header were written again for
    // a later request. shlex splits the values as a shell would, so a quoted field counts as one.
    const std::string fields = Python(R"(
import shlex, sys
lines = open(sys.argv[2] + 'logs/own/' + ')" +
                                      Today() + R"(.log').read().split('\n')
assert lines[-1] == '', 'the last line ends with a line feed'
lines = lines[:-1]
assert lines[0] == '#Version: 1.0' and lines[1].startswith('#Date: '), lines[:2]
assert sum(1 for l in lines if l.startswith('#')) == 3, 'one header block'
names = lines[2][len('#Fields: '):].split()
for line in lines[3:]:
    values = shlex.split(line)
    assert len(values) == len(names), line
print(' '.join(names))
)");
    // Asserted, because the goaccess format below lists its specifiers in this order. The eleven
    // names here meet eleven specifiers there, and a new field needs its counterpart.
    ASSERT_EQ(fields,
              "c-ip cs-username date time cs-method cs-uri-stem cs-version sc-status bytes "
              "cs(Referer) cs(User-Agent)\n");
    // The W3C names in goaccess's own specifiers.
    const std::string format = "%h %e %d %t %m %U %H %s %b \"%R\" \"%u\"";
    // The option --no-global-config keeps a configuration installed on the machine from changing
    // how the log is read.
    const testing::ToolResult r = testing::RunTool(
        "goaccess " + ShellQuote(log) + " --log-format=" + ShellQuote(format) +
            " --date-format=%Y-%m-%d --time-format=%H:%M:%S --no-global-config --no-progress -o " +
            ShellQuote(dir_->File("goaccess.json")),
        60);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string summary = Python(R"(
import json, sys
d = json.load(open(sys.argv[2] + 'goaccess.json'))
lines = [l for l in open(sys.argv[2] + 'logs/own/' + ')" +
                                       Today() + R"(.log') if not l.startswith('#')]
g = d['general']
print(g['total_requests'] == len(lines), g['failed_requests'])
print('referrer.test' in [x['data'] for x in d['referring_sites']['data']])
print(sorted(x['data'] for x in d['status_codes']['data'])[:2])
)");
    // goaccess must have counted as many requests as the log has lines without a #, with none it
    // could not parse. Only 200 and 404 were asked of log.test, hence the two groups.
    EXPECT_EQ(summary, "True 0\nTrue\n['2xx Success', '4xx Client Errors']\n");
}

TEST_F(WebDriverProcessTest, StartPurgesOnlyTheSitesOldLogs) {
    const std::string folder = dir_->Folder() + "logs/web/";
    // Polled, since the driver may report its ports before the purge has finished.
    EXPECT_TRUE(testing::Eventually([&] { return !fs::exists(folder + "20200101.log"); }));
    // Checked after the dated log is gone, when the purge has demonstrably been at work in this
    // folder; an earlier look would prove nothing.
    EXPECT_TRUE(fs::exists(folder + "access.log"));
    EXPECT_EQ(testing::ReadRaw(folder + "access.log"), "foreign");
}

// Uses no fixture, because each run ends by itself and needs no driver that is already serving.
// Exit code 1 stands for a folder without an installation and 2 for options the driver can't use.
TEST(WebDriverProgramTest, RefusesAFolderWithoutInstallationAndBadOptions) {
    const testing::TempDir empty;
    testing::ToolResult r =
        testing::RunTool(std::string(CORVANE_WEBD) + " --installdir=" + ShellQuote(empty.Path()) +
                             " --listen=127.0.0.1:0",
                         30);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("config/settings.cfg does not exist"), std::string::npos) << r.output;
    // A refused start must leave nothing behind, neither logs nor default settings, in a folder
    // that isn't an installation.
    EXPECT_TRUE(fs::is_empty(empty.Path()));
    // 99999 is above 65535, the largest port number. No installation folder is named here, and the
    // answer is still the one for a bad option.
    r = testing::RunTool(std::string(CORVANE_WEBD) + " --listen=127.0.0.1:99999", 30);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("no ADDRESS:PORT"), std::string::npos) << r.output;
    r = testing::RunTool(std::string(CORVANE_WEBD) + " --bogus", 30);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    r = testing::RunTool(std::string(CORVANE_WEBD) + " --help", 30);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("not the product's web server"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace corvane
