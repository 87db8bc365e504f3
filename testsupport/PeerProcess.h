// A child process spoken to line by line over its standard input and
// output, for tests that hold a conversation with an outside program. Every
// wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ProcessGroup.h"

namespace corvane::testing {

inline long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

// A program run with pipes on its standard input and output, in a process
// group of its own; its standard error is kept apart (Errors), never read as
// an answer. The destructor kills the group and reaps a program still
// running.
class PeerProcess {
  public:
    explicit PeerProcess(const std::vector<std::string>& argv) {
        // A program that ends early must not take the test down with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        // The arguments are made before the fork: a child of a process with
        // threads may not allocate (another thread can hold the lock).
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        errors_ = ::memfd_create("peer-stderr", MFD_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            EnterOwnProcessGroup();
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int err = errors_ >= 0 ? errors_ : ::open("/dev/null", O_WRONLY);
            if (err >= 0) ::dup2(err, 2);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        PutInOwnProcessGroup(pid_);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~PeerProcess() {
        CloseInput();
        if (fromChild_ >= 0) ::close(fromChild_);
        if (pid_ > 0 && !reaped_) EndProcessGroup(pid_, SIGKILL, 0);
        if (errors_ >= 0) ::close(errors_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // What the program wrote to its standard error so far, for a failure
    // message.
    std::string Errors() const {
        std::string text;
        if (errors_ < 0) return text;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(errors_, buf, sizeof buf, at)) > 0; at += n)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    // The next output line without its line end; false when the program
    // closed its output or nothing came within TimeoutMs.
    bool ReadLine(std::string& line, int timeoutMs = 10000) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                line = pending_.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                pending_.erase(0, nl + 1);
                return true;
            }
            const long left = timeoutMs - MillisecondsSince(start);
            if (left <= 0 || fromChild_ < 0) return false;
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::read(fromChild_, buf, sizeof buf);
            if (n <= 0) return false;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    bool WriteLine(const std::string& line) {
        const std::string data = line + "\n";
        return toChild_ >= 0 &&
               ::write(toChild_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

    // Sends Signal to the program while it runs.
    void Signal(int signal) {
        if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
    }

    void CloseInput() {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
    }

    // The exit status, or -1 when the program has not ended within TimeoutMs
    // (it is then killed).
    int Wait(int timeoutMs = 10000) {
        const auto start = std::chrono::steady_clock::now();
        while (MillisecondsSince(start) < timeoutMs) {
            // A program that ended by itself may have started a daemon on
            // purpose (one that leaves the group with a session of its
            // own): only the program is reaped.
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int toChild_ = -1;
    int fromChild_ = -1;
    int errors_ = -1;
    std::string pending_;
};

}  // namespace corvane::testing
