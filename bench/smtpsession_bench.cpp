// SMTP sessions per second: one session is connect, greeting, EHLO and its
// capability list, QUIT and its reply, close. The same small client drives
// our SMTP session thread (TSMTPServerThread behind a loopback listener,
// SMTP log off) and, as the anchor in the same run, postfix's smtpd in a
// private postfix instance of its own on loopback (its master started in
// the foreground from a temporary configuration folder, peer-name lookups
// and connection limits off). Both are measured with one client thread
// and with eight; items_per_second is sessions per second. The anchor is
// skipped when postfix is missing or the program does not run as root
// (postfix's master needs it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "smtp/testing/SMTPTestSite.h"
#include "store/testing/StoreTestSupport.h"

extern char** environ;

namespace corvane {
namespace {

// ---------------------------------------------------------------------------
// The client

// Reads until a complete reply (a line whose fourth character is a blank)
// has arrived; false on a closed connection or after ten seconds.
bool ReadReply(int fd, std::string& buffer) {
    buffer.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::size_t start = 0;
        for (std::size_t lf; (lf = buffer.find('\n', start)) != std::string::npos; start = lf + 1)
            if (lf - start >= 4 && buffer[start + 3] == ' ') return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool SendLine(int fd, const std::string& line) {
    return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// One whole session on 127.0.0.1:Port; false when any step failed.
bool OneSession(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ReadReply(fd, reply) && reply.rfind("220", 0) == 0 &&
                    SendLine(fd, "EHLO client.example\r\n") && ReadReply(fd, reply) &&
                    reply.rfind("250", 0) == 0 && SendLine(fd, "QUIT\r\n") &&
                    ReadReply(fd, reply) && reply.rfind("221", 0) == 0;
    ::close(fd);
    return ok;
}

void RunSessions(benchmark::State& state, std::uint16_t port) {
    for (auto _ : state) {
        if (!OneSession(port)) {
            state.SkipWithError("session failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// Our server

struct CorvaneServer {
    CorvaneServer() {
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_General_HostName = "mail.example.test";
        s.C_System_Adv_Protocols_SessionTimeOut = 30;
        s.Config.C_System_Log_Services_SMTP = ltNo;
        s.Config.C_Mail_Security_Protocols_AllowSMTPAuth = 1;
        s.C_Mail_SMTP_Other_SMTPPipelining = 1;
        ResetSMTPPolicy();
        Server = std::make_unique<testing::SMTPTestServer>("127.0.0.1", 64);
    }
    testing::TestInstallation Installation;
    std::unique_ptr<testing::SMTPTestServer> Server;
};

CorvaneServer& Corvane() {
    static CorvaneServer server;
    return server;
}

void BM_CorvaneSMTPSessions(benchmark::State& state) {
    RunSessions(state, Corvane().Server->Port());
}
BENCHMARK(BM_CorvaneSMTPSessions)->Threads(1)->Threads(8)->UseRealTime();

// ---------------------------------------------------------------------------
// The anchor: postfix's smtpd

// A loopback port nobody listens on now.
std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A postfix instance of its own: main.cf and master.cf in a temporary
// folder with the queue below it, master running in the foreground until
// the object goes.
class PostfixSmtpd {
  public:
    PostfixSmtpd() {
        const char* master = "/usr/lib/postfix/sbin/master";
        const passwd* owner = ::getpwnam("postfix");
        if (::geteuid() != 0 || !owner || ::access(master, X_OK) != 0) {
            error_ = "postfix or root missing";
            return;
        }
        std::string folder =
            (std::filesystem::temp_directory_path() / "corvane-postfix-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return;
        folder_ = folder;
        ::chmod(folder_.c_str(), 0755);
        for (const char* sub : {"/queue/pid", "/queue/private", "/queue/public", "/data"})
            std::filesystem::create_directories(folder_ + sub);
        for (const char* sub : {"/queue/private", "/queue/public", "/data"})
            if (::chown((folder_ + sub).c_str(), owner->pw_uid, owner->pw_gid) != 0) return;
        port_ = FreePort();
        std::ofstream(folder_ + "/main.cf")
            << "compatibility_level = 3.6\n"
            << "queue_directory = " << folder_ << "/queue\n"
            << "data_directory = " << folder_ << "/data\n"
            << "maillog_file_prefixes = " << folder_ << "\n"
            << "maillog_file = " << folder_ << "/maillog\n"
            << "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
            << "myhostname = mail.example.test\nmydestination =\nlocal_recipient_maps =\n"
            << "smtpd_banner = $myhostname ESMTP\nsmtpd_peername_lookup = no\n"
            << "smtpd_client_connection_count_limit = 0\n"
            << "smtpd_client_connection_rate_limit = 0\ndefault_process_limit = 100\n";
        std::ofstream(folder_ + "/master.cf") << "127.0.0.1:" << port_ << " inet n - n - - smtpd\n"
                                              << "anvil unix - - n - 1 anvil\n"
                                              << "proxymap unix - - n - - proxymap\n"
                                              << "postlog unix-dgram n - n - 1 postlogd\n";
        const std::string config = "MAIL_CONFIG=" + folder_;
        std::string arg0 = master, arg1 = "-d", arg2 = "-c", arg3 = folder_;
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
        std::string env0 = config, env1 = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* envp[] = {env0.data(), env1.data(), nullptr};
        if (::posix_spawn(&pid_, master, nullptr, nullptr, argv, envp) != 0) {
            pid_ = -1;
            return;
        }
        // Bounded wait for the listener.
        for (int i = 0; i < 100 && error_.empty(); ++i) {
            if (OneSession(port_)) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "postfix master ended";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (error_.empty()) error_ = "postfix smtpd did not answer";
    }
    ~PostfixSmtpd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (!folder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    PostfixSmtpd(const PostfixSmtpd&) = delete;
    PostfixSmtpd& operator=(const PostfixSmtpd&) = delete;

    bool Ready() const { return pid_ > 0 && error_.empty(); }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }

  private:
    std::string folder_;
    std::string error_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

PostfixSmtpd& Postfix() {
    static PostfixSmtpd postfix;
    return postfix;
}

void BM_AnchorPostfixSmtpdSessions(benchmark::State& state) {
    PostfixSmtpd& p = Postfix();
    if (!p.Ready()) {
        state.SkipWithError(p.Error().empty() ? "postfix set-up failed" : p.Error().c_str());
        return;
    }
    RunSessions(state, p.Port());
}
BENCHMARK(BM_AnchorPostfixSmtpdSessions)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace corvane
