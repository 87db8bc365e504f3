// Static files through corvane-webd, the web routines' test driver: one
// 4 KiB file fetched by wrk over kept connections, from a site without an
// access log and from a site that logs every request (a W3C line written
// under the log lock per request). The anchor, in the same run: nginx
// serving the same file from the same folder, once without and once with
// its access log. The servers share cores 2-5; wrk runs on cores 6-9 with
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
        WriteAll(root + "config/webserver.dat",
                 "<WEB><OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>"
                 "<HOST><PATH>html/</PATH></HOST>"
                 "<HOST><NAME>log.test</NAME><PATH>html/</PATH><LOGGING>1</LOGGING>"
                 "<LOGGINGPATH>logs/web/</LOGGINGPATH></HOST></WEB>");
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
        fs::create_directories(root + "nginx");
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
                           root + "nginx/access.log; }\n}\n");
        nginx_ = Spawn({"taskset", "-c", kServerCores, "nginx", "-c", conf, "-p", root + "nginx/"},
                       root + "nginx/stderr");
        WaitFor([&] { return Fetches(nginxPort_) && Fetches(nginxLogPort_); }, 20);
    }
    ~Servers() {
        Stop(webd_);
        Stop(nginx_);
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

  private:
    corvane::testing::TempDir dir_;
    pid_t webd_ = -1, nginx_ = -1;
    int webdPort_ = 0, nginxPort_ = 0, nginxLogPort_ = 0;
};

Servers& TheServers() {
    static Servers servers;
    return servers;
}

// Requests per second that wrk reaches on Port with Host; 0 with an error
// text when a request failed or wrk did not run.
double Wrk(int port, const std::string& host, std::string& error) {
    const std::string command = std::string("taskset -c ") + kClientCores +
                                " wrk -t2 -c32 -d3s -H 'Host: " + host +
                                "' http://127.0.0.1:" + std::to_string(port) + "/file.txt 2>&1";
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

void Measure(benchmark::State& state, int port, const std::string& host) {
    if (port <= 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    double rate = 0;
    for (auto _ : state) {
        std::string error;
        rate = Wrk(port, host, error);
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

BENCHMARK(BM_Webd_StaticFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Nginx_StaticFile_Anchor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Webd_StaticFileWithAccessLog)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Nginx_StaticFileWithAccessLog_Anchor)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
