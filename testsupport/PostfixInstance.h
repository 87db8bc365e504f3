// A private postfix instance on loopback for tests and benchmarks: postfix's
// master started in the foreground from a temporary configuration folder,
// with smtpd on a free loopback port, cleanup and trivial-rewrite behind it
// and a queue folder of its own. Peer-name lookups, connection limits and
// the inflow delay are off and 127.0.0.0/8 may relay.
//
// Without delivery no queue manager runs, so accepted messages stay in its
// incoming queue, where IncomingCount() counts them. With delivery
// (Options::DeliverDomains) the queue manager and the virtual delivery
// agent run too and every recipient of those domains is delivered into
// one maildir, whose new/ files Delivered() lists. With relaying
// (Options::RelayPort) the queue manager and the SMTP client send every
// message on to a server on that loopback port, retrying deferred ones.
//
// The instance needs postfix installed and the program running as root
// (postfix's master needs it); Ready() says whether it came up and
// Error() why not. It stops, and its folder goes, with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/LoopbackPorts.h"
#include "testsupport/ProcessGroup.h"

namespace corvane::testing {

// Whether a server on the loopback Port greets with "220" within two
// seconds.
inline bool GreetsWith220(std::uint16_t port) {
    return GreetsWithOneOf(port, {"220"});
}

class PostfixInstance {
  public:
    struct Options {
        // Options{"domains"} and Options{} keep working for every caller.
        Options(std::string deliverDomains = {}, std::uint16_t relayPort = 0)
            : DeliverDomains(std::move(deliverDomains)), RelayPort(relayPort) {}
        // The domains whose recipients are delivered into the maildir;
        // '' for no delivery (messages stay in the incoming queue).
        std::string DeliverDomains;
        // A loopback port to which every accepted message is relayed (the
        // queue manager and the SMTP client run, deferred messages are
        // retried about every second); 0 for none.
        std::uint16_t RelayPort;
        // With relaying: the SMTP client keeps connections open for the
        // next messages to the relay when they queue up (postfix's
        // connection cache on demand), as a postfix in service does.
        bool CacheConnections = false;
    };

    // Answers is a probe that returns true once a session on the port
    // succeeds; the constructor waits at most ten seconds for it.
    explicit PostfixInstance(const std::function<bool(std::uint16_t)>& answers = &GreetsWith220,
                             const Options& options = {}) {
        const char* master = "/usr/lib/postfix/sbin/master";
        const passwd* owner = ::getpwnam("postfix");
        if (::geteuid() != 0 || !owner || ::access(master, X_OK) != 0) {
            error_ = "postfix or root missing";
            return;
        }
        std::string folder =
            (std::filesystem::temp_directory_path() / "corvane-postfix-XXXXXX").string();
        if (!::mkdtemp(folder.data())) {
            error_ = "no temporary folder";
            return;
        }
        folder_ = folder;
        ::chmod(folder_.c_str(), 0755);
        std::filesystem::create_directories(folder_ + "/queue/pid");
        for (const char* sub : {"/queue/private", "/queue/public", "/queue/incoming",
                                "/queue/active", "/queue/deferred", "/queue/defer", "/queue/bounce",
                                "/queue/trace", "/queue/hold", "/queue/corrupt", "/queue/saved",
                                "/queue/flush", "/queue/maildrop", "/data", "/mail"}) {
            std::filesystem::create_directories(folder_ + sub);
            if (::chown((folder_ + sub).c_str(), owner->pw_uid, owner->pw_gid) != 0) {
                error_ = "chown failed";
                return;
            }
            ::chmod((folder_ + sub).c_str(), 0700);
        }
        ::chmod((folder_ + "/queue/public").c_str(), 0710);
        port_ = static_cast<std::uint16_t>(FreeLoopbackPort());
        const bool deliver = !options.DeliverDomains.empty();
        const bool relay = options.RelayPort != 0;
        {
            std::ofstream main(folder_ + "/main.cf");
            main << "compatibility_level = 3.6\n"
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
            if (deliver) {
                main << "virtual_mailbox_domains = " << options.DeliverDomains << "\n"
                     << "virtual_mailbox_base = " << folder_ << "/mail\n"
                     << "virtual_mailbox_maps = static:maildir/\n"
                     << "virtual_uid_maps = static:" << owner->pw_uid << "\n"
                     << "virtual_gid_maps = static:" << owner->pw_gid << "\n"
                     << "virtual_minimum_uid = 1\nvirtual_destination_concurrency_limit = 50\n";
            }
            if (relay) {
                main << "relayhost = [127.0.0.1]:" << options.RelayPort << "\n"
                     << "smtp_tls_security_level = none\nsmtp_address_preference = ipv4\n"
                     << "queue_run_delay = 1s\nminimal_backoff_time = 1s\n"
                     << "maximal_backoff_time = 1s\nsmtp_connection_cache_on_demand = "
                     << (options.CacheConnections ? "yes" : "no") << "\n";
            }
        }
        for (int attempt = 1;; ++attempt) {
            {
                std::ofstream services(folder_ + "/master.cf");
                services << "127.0.0.1:" << port_ << " inet n - n - - smtpd\n"
                         << "cleanup unix n - n - 0 cleanup\n"
                         << "rewrite unix - - n - - trivial-rewrite\n"
                         << "anvil unix - - n - 1 anvil\n"
                         << "proxymap unix - - n - - proxymap\n"
                         << "postlog unix-dgram n - n - 1 postlogd\n";
                if (deliver || relay) {
                    services << "qmgr unix n - n 300 1 qmgr\n";
                    if (deliver) services << "virtual unix - n n - - virtual\n";
                    if (relay)
                        services << "smtp unix - - n - - smtp\n"
                                 << "relay unix - - n - - smtp\n";
                    services << "bounce unix - - n - 0 bounce\n"
                             << "defer unix - - n - 0 bounce\n"
                             << "trace unix - - n - 0 bounce\n"
                             << "flush unix n - n 1000? 0 flush\n"
                             << "error unix - - n - - error\n"
                             << "retry unix - - n - - error\n"
                             << "scache unix - - n - 1 scache\n";
                }
            }
            const std::string config = "MAIL_CONFIG=" + folder_;
            std::string arg0 = master, arg1 = "-d", arg2 = "-c", arg3 = folder_;
            char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
            std::string env0 = config, env1 = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
            char* envp[] = {env0.data(), env1.data(), nullptr};
            // The master and its processes in a group of their own, ended as one.
            posix_spawnattr_t attr;
            ::posix_spawnattr_init(&attr);
            ::posix_spawnattr_setpgroup(&attr, 0);
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            const int spawned = ::posix_spawn(&pid_, master, nullptr, &attr, argv, envp);
            ::posix_spawnattr_destroy(&attr);
            if (spawned != 0) {
                pid_ = -1;
                error_ = "postfix master did not start";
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
            // The free port was taken by another process between its choice
            // and the master's bind (tests run side by side): try another.
            if (error_ == "postfix master ended" && attempt < 3) {
                error_.clear();
                port_ = static_cast<std::uint16_t>(FreeLoopbackPort());
                continue;
            }
            if (error_ == "postfix master ended") {
                // What the master said last, for the test's failure line.
                std::ifstream log(folder_ + "/maillog");
                std::string line, last;
                while (std::getline(log, line))
                    if (line.find("fatal") != std::string::npos) last = line;
                if (!last.empty()) error_ += ": " + last;
            }
            break;
        }
        if (error_.empty()) error_ = "postfix smtpd did not answer";
    }
    ~PostfixInstance() {
        if (pid_ > 0) EndProcessGroup(pid_);
        if (!folder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    PostfixInstance(const PostfixInstance&) = delete;
    PostfixInstance& operator=(const PostfixInstance&) = delete;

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
    // With delivery: the files delivered into the maildir so far, sorted.
    std::vector<std::string> Delivered() const {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_ + "/mail/maildir/new", ec))
            if (e.is_regular_file()) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    // With delivery: empties the maildir.
    void ClearDelivered() const {
        for (const std::string& f : Delivered()) std::filesystem::remove(f);
    }
    // Asks the instance to try every deferred message now (postqueue -f),
    // so that a test drives a retry instead of waiting for the timers.
    void FlushQueue() const {
        const std::string config = "MAIL_CONFIG=" + folder_;
        std::string arg0 = "/usr/sbin/postqueue", arg1 = "-c", arg2 = folder_, arg3 = "-f";
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
        std::string env0 = config, env1 = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* envp[] = {env0.data(), env1.data(), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp) != 0) return;
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // The instance's log so far.
    std::string Log() const {
        std::ifstream in(folder_ + "/maillog", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string folder_;
    std::string error_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvane::testing
