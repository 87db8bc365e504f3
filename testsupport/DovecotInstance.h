// A private dovecot on loopback for tests and benchmarks: dovecot's master
// started in the foreground from a configuration in a temporary folder of
// its own, serving POP3, POP3S, IMAP and IMAPS on four free loopback
// ports, with a passwd-file of plain passwords, one Maildir per user below
// the folder and a self-signed certificate made there by openssl. Every
// mechanism of the passwd-file (PLAIN, LOGIN, CRAM-MD5, APOP) is offered,
// also without TLS, so a client can log in the same way on both sides of
// a comparison.
//
// It runs as the running user: the dovecot processes and the mail files
// belong to it. Run as root, dovecot refuses root for its log-in processes
// and for mail, so there the package's unprivileged users take those parts
// ("dovenull" for the log-in processes, "dovecot" for the rest and the
// mail files).
//
// Ready() says whether it came up and Error() why not. It stops, and its
// folder goes, with the object.
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "testsupport/LoopbackPorts.h"
#include "testsupport/ProcessGroup.h"

namespace corvane::testing {

// Whether a server on the loopback Port greets with "+OK" (POP3) or
// "* OK" (IMAP) within two seconds.
inline bool GreetsWithOK(std::uint16_t port) {
    return GreetsWithOneOf(port, {"+OK", "* O"});
}

class DovecotInstance {
  public:
    // ExtraConfig, when given, is appended to the configuration (limits of
    // a benchmark, for example). FlushMail keeps dovecot's own default of
    // flushing each saved message to the disk (mail_fsync = optimized);
    // without it nothing is flushed, which tests do not need.
    explicit DovecotInstance(std::string extraConfig = {}, bool flushMail = false)
        : extraConfig_(std::move(extraConfig)), flushMail_(flushMail) {
        const char* master = "/usr/sbin/dovecot";
        if (::access(master, X_OK) != 0) {
            error_ = "dovecot missing";
            return;
        }
        if (!ChooseUsers()) return;
        std::string folder =
            (std::filesystem::temp_directory_path() / "corvane-dovecot-XXXXXX").string();
        if (!::mkdtemp(folder.data())) {
            error_ = "no temporary folder";
            return;
        }
        folder_ = folder;
        ::chmod(folder_.c_str(), 0755);
        for (const char* sub : {"/run", "/state", "/home"})
            std::filesystem::create_directories(folder_ + sub);
        if (::chown((folder_ + "/home").c_str(), mailUid_, mailGid_) != 0 && ::geteuid() == 0) {
            error_ = "chown failed";
            return;
        }
        if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + folder_ +
                         "/key.pem' -out '" + folder_ +
                         "/cert.pem' -subj /CN=localhost -days 2 >/dev/null 2>&1")
                            .c_str()) != 0) {
            error_ = "openssl could not make the certificate";
            return;
        }
        std::ofstream(folder_ + "/passwd").flush();
        // Readable by dovecot's own users whatever the process's umask (a
        // test process that started a service has 007).
        ::chmod((folder_ + "/passwd").c_str(), 0644);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            std::uint16_t* ports[] = {&pop3Port_, &pop3sPort_, &imapPort_, &imapsPort_};
            for (std::size_t i = 0; i < 4; ++i) {
                bool taken = true;
                while (taken) {
                    *ports[i] = static_cast<std::uint16_t>(FreeLoopbackPort());
                    taken = false;
                    for (std::size_t j = 0; j < i; ++j) taken = taken || *ports[j] == *ports[i];
                }
            }
            WriteConfig();
            std::string arg0 = master, arg1 = "-F", arg2 = "-c", arg3 = folder_ + "/dovecot.conf";
            char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
            std::string env0 = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
            char* envp[] = {env0.data(), nullptr};
            // The master and its processes in a group of their own, ended as one.
            posix_spawnattr_t attr;
            ::posix_spawnattr_init(&attr);
            ::posix_spawnattr_setpgroup(&attr, 0);
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            const int spawned = ::posix_spawn(&pid_, master, nullptr, &attr, argv, envp);
            ::posix_spawnattr_destroy(&attr);
            if (spawned != 0) {
                pid_ = -1;
                error_ = "dovecot did not start";
                return;
            }
            // Bounded wait for the listeners.
            for (int i = 0; i < 100; ++i) {
                if (GreetsWithOK(pop3Port_) && GreetsWithOK(imapPort_)) return;
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // A port was taken between its choice and the bind: try others.
            Stop();
        }
        error_ = "dovecot did not answer: " + Log();
    }
    ~DovecotInstance() {
        Stop();
        if (!folder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    DovecotInstance(const DovecotInstance&) = delete;
    DovecotInstance& operator=(const DovecotInstance&) = delete;

    bool Ready() const { return pid_ > 0 && error_.empty(); }
    // The master process (-1 when it is not running).
    pid_t Pid() const { return pid_; }
    const std::string& Error() const { return error_; }
    std::uint16_t POP3Port() const { return pop3Port_; }
    std::uint16_t POP3SPort() const { return pop3sPort_; }
    std::uint16_t IMAPPort() const { return imapPort_; }
    std::uint16_t IMAPSPort() const { return imapsPort_; }
    // The server's self-signed certificate (PEM), for clients that verify.
    std::string CertificateFile() const { return folder_ + "/cert.pem"; }
    // Its private key (PEM).
    std::string KeyFile() const { return folder_ + "/key.pem"; }
    // Tells the master to end and does not wait (the destructor waits): a
    // master takes about a second to end, and several end side by side.
    void Terminate() const {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

    // Adds the user Name (a full address) with its plain Password and an
    // empty Maildir; a log-in takes effect at once.
    void AddUser(const std::string& name, const std::string& password) {
        std::ofstream(folder_ + "/passwd", std::ios::app) << name << ":{PLAIN}" << password << "\n";
        for (const char* sub : {"", "/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"}) {
            const std::string dir = Home(name) + sub;
            std::filesystem::create_directories(dir);
            Own(dir);
        }
    }
    // The Maildir of the user Name (with a trailing '/').
    std::string Maildir(const std::string& name) const { return Home(name) + "/Maildir/"; }
    // Stores Message (the text as a client reads it, CR LF or LF line ends)
    // in the user's Maildir as a new message; returns its file.
    std::string AddMessage(const std::string& name, const std::string& message) {
        const std::uint64_t n = ++counter_;
        const std::string file = Maildir(name) + "new/" + std::to_string(1000000000 + n) + ".M" +
                                 std::to_string(n) + "P" + std::to_string(::getpid()) + ".corvane";
        std::ofstream(file, std::ios::binary) << message;
        Own(file);
        return file;
    }
    // Stores Message in the user's Maildir++ folder Folder ("" is the
    // inbox; "Sent" is the directory ".Sent", below INBOX. when the
    // namespace has that prefix) as a new message; returns its file.
    std::string AddMessageTo(const std::string& name, const std::string& folder,
                             const std::string& message) {
        if (folder.empty()) return AddMessage(name, message);
        const std::string dir = Maildir(name) + "." + folder + "/";
        for (const char* sub : {"", "new", "cur", "tmp"}) {
            std::filesystem::create_directories(dir + sub);
            Own(dir + sub);
        }
        std::ofstream(dir + "maildirfolder").flush();
        Own(dir + "maildirfolder");
        const std::uint64_t n = ++counter_;
        const std::string file = dir + "new/" + std::to_string(1000000000 + n) + ".M" +
                                 std::to_string(n) + "P" + std::to_string(::getpid()) + ".corvane";
        std::ofstream(file, std::ios::binary) << message;
        Own(file);
        return file;
    }
    // The instance's log so far.
    std::string Log() const {
        std::ifstream in(folder_ + "/dovecot.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    bool ChooseUsers() {
        const passwd* self = ::getpwuid(::geteuid());
        if (self == nullptr) {
            error_ = "the running user has no name";
            return false;
        }
        if (::geteuid() != 0) {
            internalUser_ = loginUser_ = self->pw_name;
            const group* g = ::getgrgid(self->pw_gid);
            internalGroup_ = g ? g->gr_name : self->pw_name;
            mailUid_ = self->pw_uid;
            mailGid_ = self->pw_gid;
            return true;
        }
        const passwd* internal = ::getpwnam("dovecot");
        const passwd* login = ::getpwnam("dovenull");
        if (internal == nullptr || login == nullptr) {
            error_ = "the dovecot and dovenull users are missing";
            return false;
        }
        internalUser_ = internal->pw_name;
        loginUser_ = login->pw_name;
        const group* g = ::getgrgid(internal->pw_gid);
        internalGroup_ = g ? g->gr_name : "dovecot";
        mailUid_ = internal->pw_uid;
        mailGid_ = internal->pw_gid;
        return true;
    }
    std::string Home(const std::string& name) const { return folder_ + "/home/" + name; }
    void Own(const std::string& path) const {
        if (::geteuid() == 0 && ::chown(path.c_str(), mailUid_, mailGid_) != 0) {
            // Dovecot then reports the file; the caller sees it in Log().
        }
    }
    void WriteConfig() const {
        std::ofstream conf(folder_ + "/dovecot.conf");
        conf << "base_dir = " << folder_ << "/run\n"
             << "state_dir = " << folder_ << "/state\n"
             << "log_path = " << folder_ << "/dovecot.log\n"
             << "protocols = pop3 imap\nlisten = 127.0.0.1\n"
             << "ssl = yes\nssl_cert = <" << folder_ << "/cert.pem\nssl_key = <" << folder_
             << "/key.pem\n"
             << "disable_plaintext_auth = no\nauth_mechanisms = plain login cram-md5 apop\n"
             // A refused log-in is answered at once, not after dovecot's
             // two seconds against password guessing.
             << "auth_failure_delay = 0\n"
             << "default_internal_user = " << internalUser_ << "\n"
             << "default_internal_group = " << internalGroup_ << "\n"
             << "default_login_user = " << loginUser_ << "\n"
             << "first_valid_uid = " << mailUid_ << "\nfirst_valid_gid = " << mailGid_ << "\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
             << folder_ << "/passwd\n}\n"
             << "userdb {\n  driver = static\n  args = uid=" << mailUid_ << " gid=" << mailGid_
             << " home=" << folder_ << "/home/%u\n}\n"
             << "mail_location = maildir:~/Maildir\npop3_uidl_format = %f\n"
             << "mail_fsync = " << (flushMail_ ? "optimized" : "never") << "\n"
             << "service pop3-login {\n  inet_listener pop3 {\n    port = " << pop3Port_
             << "\n  }\n  inet_listener pop3s {\n    port = " << pop3sPort_
             << "\n    ssl = yes\n  }\n}\n"
             << "service imap-login {\n  inet_listener imap {\n    port = " << imapPort_
             << "\n  }\n  inet_listener imaps {\n    port = " << imapsPort_
             << "\n    ssl = yes\n  }\n}\n"
             << "service anvil {\n  chroot =\n}\n"
             << "service stats {\n  inet_listener http {\n    port = 0\n  }\n}\n"
             << extraConfig_;
    }
    void Stop() {
        if (pid_ <= 0) return;
        // The master's children end with it, and so does any that would
        // outlive it.
        EndProcessGroup(pid_);
        pid_ = -1;
        std::error_code ec;
        std::filesystem::remove(folder_ + "/run/master.pid", ec);
    }

    std::string extraConfig_;
    bool flushMail_ = false;
    std::string folder_;
    std::string error_;
    std::string internalUser_, internalGroup_, loginUser_;
    uid_t mailUid_ = 0;
    gid_t mailGid_ = 0;
    std::uint16_t pop3Port_ = 0, pop3sPort_ = 0, imapPort_ = 0, imapsPort_ = 0;
    std::uint64_t counter_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvane::testing
