// Static files through corvane-webd, the web routines' test driver: one
// 4 KiB file fetched by wrk over kept connections, from a site without an
// access log and from a site that logs every request (a W3C line written
// under the log lock per request). The anchor, in the same run: nginx
// serving the same file from the same folder, once without and once with
// its access log. Then the request road with rules: ten regular-expression
// rewrite rules (nine that do not match, then one that rewrites the URL to
// the file) and Basic credentials checked by an access rule, against nginx
// with the equivalent ten rewrite directives and auth_basic. Last, a
// FastCGI "hello" script: through the driver's FastCGI client to php-fpm
// (four workers on a Unix socket), against nginx in front of the same
// php-fpm pool. The servers share cores 2-5; wrk runs on cores 6-9 with
// 2 threads and 32 connections for 3 seconds per measurement.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::WaitFor;

constexpr const char* kServerCores = "2-5";
constexpr const char* kClientCores = "6-9";

std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A free loopback port (bound once and let go).
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The site rules.test: the rewrite rules and a grant for the user "web"
// followed by a deny of everything else.
std::string RulesSite() {
    std::string site = "<HOST><NAME>rules.test</NAME><PATH>html/</PATH><REDIRECT>";
    for (int i = 0; i < 9; ++i)
        site += "<ITEM><WHAT>^/nomatch" + std::to_string(i) +
                "/(.*)$</WHAT><TO>/x/$1 [L]</TO>"
                "<REGEX>1</REGEX></ITEM>";
    site +=
        "<ITEM><WHAT>^/r/(.*)$</WHAT><TO>/$1 [L]</TO><REGEX>1</REGEX></ITEM></REDIRECT>"
        "<ACCESS><ITEM><NAME>web</NAME><PASS>pw</PASS><MODE>1</MODE></ITEM>"
        "<ITEM><URI>*</URI><MODE>0</MODE></ITEM></ACCESS></HOST>";
    return site;
}

// nginx's server with the same rules.
std::string NginxRulesServer(int port, const std::string& root) {
    std::string server = "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + root +
                         "html; access_log off;\n    auth_basic \"rules\";\n" +
                         "    auth_basic_user_file " + root + "nginx/htpasswd;\n";
    for (int i = 0; i < 9; ++i)
        server += "    rewrite ^/nomatch" + std::to_string(i) + "/(.*)$ /x/$1 last;\n";
    server += "    rewrite ^/r/(.*)$ /$1 last;\n  }\n";
    return server;
}

// The two servers on one folder of files: corvane-webd with a quiet and a
// logging site, nginx with a quiet and a logging server.
class Servers {
  public:
    Servers() {
        const std::string root = dir_.Folder();
        fs::create_directories(root + "config");
        fs::create_directories(root + "html");
        WriteAll(root + "config/settings.cfg", "");
        WriteAll(root + "html/file.txt", std::string(4096, 'x'));
        // nginx's workers run as another user: the files must be theirs to
        // read.
        fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        // php-fpm with four workers for both servers' FastCGI requests.
        WriteAll(root + "html/hello.php", "<?php echo 'hello';");
        const std::string fpmSocket = root + "fpm.sock";
        WriteAll(root + "fpm.conf", "[global]\npid = " + root + "fpm.pid\nerror_log = " + root +
                                        "fpm.log\ndaemonize = no\n[bench]\nlisten = " + fpmSocket +
                                        "\nlisten.mode = 0666\npm = static\n"
                                        "pm.max_children = 4\npm.max_requests = 0\n");
        fpm_ = Spawn({"taskset", "-c", kServerCores, "php-fpm8.2", "-R", "-F", "-n", "-y",
                      root + "fpm.conf"},
                     root + "fpm.err");
        WaitFor([&] { return fs::exists(fpmSocket); }, 20);
        WriteAll(root + "config/webserver.dat",
                 "<WEB><OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>"
                 "<HOST><PATH>html/</PATH><EXTENSIONS><ITEM><EXT>.php</EXT><MODULE>(fastcgi)" +
                     fpmSocket +
                     "</MODULE></ITEM></EXTENSIONS></HOST>"
                     "<HOST><NAME>log.test</NAME><PATH>html/</PATH><LOGGING>1</LOGGING>"
                     "<LOGGINGPATH>logs/web/</LOGGINGPATH></HOST>" +
                     RulesSite() + "</WEB>");
        const std::string err = root + "webd.err";
        webd_ = Spawn({"taskset", "-c", kServerCores, CORVANE_WEBD, "--installdir=" + root,
                       "--listen=127.0.0.1:0"},
                      err);
        const std::regex serving(R"(serving http://127\.0\.0\.1:(\d+)/)");
        WaitFor(
            [&] {
                std::smatch m;
                const std::string text = ReadAll(err);
                if (!std::regex_search(text, m, serving)) return false;
                webdPort_ = std::stoi(m[1].str());
                return true;
            },
            20);

        nginxPort_ = FreePort();
        nginxLogPort_ = FreePort();
        nginxRulesPort_ = FreePort();
        nginxFastCGIPort_ = FreePort();
        fs::create_directories(root + "nginx");
        WriteAll(root + "nginx/htpasswd", "web:{PLAIN}pw\n");
        const std::string conf = root + "nginx/nginx.conf";
        WriteAll(conf, "worker_processes 4;\ndaemon off;\npid " + root +
                           "nginx/nginx.pid;\nerror_log " + root +
                           "nginx/error.log;\n"
                           "events { worker_connections 1024; }\n"
                           "http {\n  types { text/plain txt; }\n  sendfile on;\n"
                           "  keepalive_requests 100000;\n"
                           "  client_body_temp_path " +
                           root + "nginx/body;\n  proxy_temp_path " + root +
                           "nginx/proxy;\n  fastcgi_temp_path " + root +
                           "nginx/fcgi;\n  uwsgi_temp_path " + root +
                           "nginx/uwsgi;\n  scgi_temp_path " + root +
                           "nginx/scgi;\n"
                           "  server { listen 127.0.0.1:" +
                           std::to_string(nginxPort_) + "; root " + root +
                           "html; access_log off; }\n"
                           "  server { listen 127.0.0.1:" +
                           std::to_string(nginxLogPort_) + "; root " + root + "html; access_log " +
                           root + "nginx/access.log; }\n" +
                           NginxRulesServer(nginxRulesPort_, root) +
                           "  server { listen 127.0.0.1:" + std::to_string(nginxFastCGIPort_) +
                           "; root " + root +
                           "html; access_log off;\n"
                           "    location ~ \\.php$ { fastcgi_pass unix:" +
                           fpmSocket +
                           ";\n      fastcgi_param SCRIPT_FILENAME "
                           "$document_root$fastcgi_script_name;\n"
                           "      fastcgi_param REQUEST_METHOD $request_method;\n"
                           "      fastcgi_param QUERY_STRING $query_string;\n"
                           "      fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
                           "      fastcgi_param REQUEST_URI $request_uri;\n"
                           "      fastcgi_param REMOTE_ADDR $remote_addr; }\n  }\n"
                           "}\n");
        nginx_ = Spawn({"taskset", "-c", kServerCores, "nginx", "-c", conf, "-p", root + "nginx/"},
                       root + "nginx/stderr");
        WaitFor([&] { return Fetches(nginxPort_) && Fetches(nginxLogPort_); }, 20);
    }
    ~Servers() {
        Stop(webd_);
        Stop(nginx_);
        Stop(fpm_);
    }

    // Whether a plain GET of the file answers 200 (a start check).
    static bool Fetches(int port) {
        if (port <= 0) return false;
        FILE* p = ::popen(("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                           std::to_string(port) + "/file.txt 2>/dev/null")
                              .c_str(),
                          "r");
        if (p == nullptr) return false;
        char code[8] = {};
        const std::size_t n = std::fread(code, 1, sizeof code - 1, p);
        ::pclose(p);
        return std::string(code, n) == "200";
    }

    int WebdPort() const { return webdPort_; }
    int NginxPort(bool logging) const { return logging ? nginxLogPort_ : nginxPort_; }
    int NginxRulesPort() const { return nginxRulesPort_; }
    int NginxFastCGIPort() const { return nginxFastCGIPort_; }

  private:
    corvane::testing::TempDir dir_;
    pid_t webd_ = -1, nginx_ = -1, fpm_ = -1;
    int webdPort_ = 0, nginxPort_ = 0, nginxLogPort_ = 0, nginxRulesPort_ = 0,
        nginxFastCGIPort_ = 0;
};

Servers& TheServers() {
    static Servers servers;
    return servers;
}

// Requests per second that wrk reaches on Port with Host; 0 with an error
// text when a request failed or wrk did not run.
// Path and Extra (more wrk options) as given.
double Wrk(int port, const std::string& host, std::string& error,
           const std::string& path = "/file.txt", const std::string& extra = "") {
    const std::string command = std::string("taskset -c ") + kClientCores + " wrk -t2 -c32 -d3s " +
                                extra + " -H 'Host: " + host +
                                "' http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        error = "wrk did not start";
        return 0;
    }
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    std::smatch m;
    if (out.find("Non-2xx") != std::string::npos ||
        out.find("Socket errors") != std::string::npos ||
        !std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
        error = out;
        return 0;
    }
    return std::stod(m[1].str());
}

void Measure(benchmark::State& state, int port, const std::string& host,
             const std::string& path = "/file.txt", const std::string& extra = "") {
    if (port <= 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    double rate = 0;
    for (auto _ : state) {
        std::string error;
        rate = Wrk(port, host, error, path, extra);
        if (rate <= 0) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["req_per_s"] = rate;
}

void BM_Webd_StaticFile(benchmark::State& state) {
    Measure(state, TheServers().WebdPort(), "www.test");
}
void BM_Webd_StaticFileWithAccessLog(benchmark::State& state) {
    Measure(state, TheServers().WebdPort(), "log.test");
}
void BM_Nginx_StaticFile_Anchor(benchmark::State& state) {
    Measure(state, TheServers().NginxPort(false), "www.test");
}
void BM_Nginx_StaticFileWithAccessLog_Anchor(benchmark::State& state) {
    Measure(state, TheServers().NginxPort(true), "log.test");
}

// The file through ten rewrite rules with Basic credentials ("web:pw").
constexpr const char* kCredentials = "-H 'Authorization: Basic d2ViOnB3'";
void BM_Webd_RewriteAndBasicAuth(benchmark::State& state) {
    Measure(state, TheServers().WebdPort(), "rules.test", "/r/file.txt", kCredentials);
}
void BM_Nginx_RewriteAndBasicAuth_Anchor(benchmark::State& state) {
    Measure(state, TheServers().NginxRulesPort(), "rules.test", "/r/file.txt", kCredentials);
}

// A FastCGI "hello" script run by the same php-fpm pool.
void BM_Webd_FastCGIHello(benchmark::State& state) {
    Measure(state, TheServers().WebdPort(), "www.test", "/hello.php");
}
void BM_Nginx_FastCGIHello_Anchor(benchmark::State& state) {
    Measure(state, TheServers().NginxFastCGIPort(), "www.test", "/hello.php");
}

BENCHMARK(BM_Webd_StaticFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Nginx_StaticFile_Anchor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Webd_StaticFileWithAccessLog)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Nginx_StaticFileWithAccessLog_Anchor)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_Webd_RewriteAndBasicAuth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Nginx_RewriteAndBasicAuth_Anchor)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_Webd_FastCGIHello)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Nginx_FastCGIHello_Anchor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
