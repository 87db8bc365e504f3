// A private postfix instance for the benchmarks' anchors: postfix's master
// started in the foreground from a temporary configuration folder, with
// smtpd on a free loopback port, cleanup and trivial-rewrite behind it and
// a queue folder of its own (no queue manager runs, so accepted messages
// stay in its incoming queue, where IncomingCount() counts them). Peer-name
// lookups, connection limits and the inflow delay (which waits for a queue
// manager) are off and 127.0.0.0/8 may relay. The
// instance needs postfix installed and the program running as root
// (postfix's master needs it); Ready() says whether it came up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace corvane::bench {

// A loopback port nobody listens on now; 0 when none could be had.
inline std::uint16_t FreePort() {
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

// The postfix instance (see above); it stops and its folder goes with the
// object. Answers is a probe that returns true once a session on the port
// succeeds; the constructor waits at most ten seconds for it.
class PostfixSmtpd {
  public:
    explicit PostfixSmtpd(const std::function<bool(std::uint16_t)>& answers) {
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
        std::filesystem::create_directories(folder_ + "/queue/pid");
        for (const char* sub :
             {"/queue/private", "/queue/public", "/queue/incoming", "/queue/active",
              "/queue/deferred", "/queue/defer", "/queue/bounce", "/queue/trace", "/queue/hold",
              "/queue/corrupt", "/queue/saved", "/queue/flush", "/queue/maildrop", "/data"}) {
            std::filesystem::create_directories(folder_ + sub);
            if (::chown((folder_ + sub).c_str(), owner->pw_uid, owner->pw_gid) != 0) return;
            ::chmod((folder_ + sub).c_str(), 0700);
        }
        ::chmod((folder_ + "/queue/public").c_str(), 0710);
        port_ = FreePort();
        std::ofstream(folder_ + "/main.cf")
            << "compatibility_level = 3.6\n"
            << "queue_directory = " << folder_ << "/queue\n"
            << "data_directory = " << folder_ << "/data\n"
            << "maillog_file_prefixes = " << folder_ << "\n"
            << "maillog_file = " << folder_ << "/maillog\n"
            << "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
            << "myhostname = mail.example.test\nmydestination =\nlocal_recipient_maps =\n"
            << "mynetworks = 127.0.0.0/8\nin_flow_delay = 0s\n"
            << "smtpd_banner = $myhostname ESMTP\nsmtpd_peername_lookup = no\n"
            << "smtpd_client_connection_count_limit = 0\n"
            << "smtpd_client_connection_rate_limit = 0\ndefault_process_limit = 100\n";
        std::ofstream(folder_ + "/master.cf") << "127.0.0.1:" << port_ << " inet n - n - - smtpd\n"
                                              << "cleanup unix n - n - 0 cleanup\n"
                                              << "rewrite unix - - n - - trivial-rewrite\n"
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
            if (answers(port_)) return;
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
    // The messages in the incoming queue now.
    std::size_t IncomingCount() const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(folder_ + "/queue/incoming", ec))
            if (e.is_regular_file()) ++n;
        return n;
    }
    // Empties the incoming queue.
    void ClearIncoming() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_ + "/queue/incoming", ec))
            std::filesystem::remove_all(e.path(), ec);
    }

  private:
    std::string folder_;
    std::string error_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvane::bench
