#include "web/CGIRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxErrorText = 64 * 1024;

}  // namespace

TCGIRun RunCGIProgram(const std::vector<std::string>& argv, std::string_view environment,
                      std::string_view body, std::int32_t timeoutMs, std::size_t maxOutput) {
    TCGIRun run;
    if (argv.empty() || argv[0].empty() || argv[0].find('\0') != std::string::npos) return run;
    std::vector<std::string> envStrings;
    for (std::size_t start = 0; start < environment.size();) {
        std::size_t nul = environment.find('\0', start);
        if (nul == std::string_view::npos) nul = environment.size();
        if (nul == start) break;
        envStrings.emplace_back(environment.substr(start, nul - start));
        start = nul + 1;
    }
    std::vector<char*> envp, args;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopies(argv);
    for (auto& a : argCopies) args.push_back(a.data());
    args.push_back(nullptr);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return run;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return run;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        return run;
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    int inFd = in[1], outFd = out[0], errFd = err[0];
    if (body.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    std::size_t written = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    run.Outcome = crExited;
    char buf[16384];
    while (outFd >= 0 || errFd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            run.Outcome = crTimedOut;
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        const int ready =
            ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < n && ready > 0; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = ::write(inFd, body.data() + written, body.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= body.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) {
                ::close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
                continue;
            }
            if (fds[i].fd == outFd) {
                run.Output.append(buf, static_cast<std::size_t>(r));
                if (run.Output.size() > maxOutput) {
                    run.Output.resize(maxOutput);
                    run.Outcome = crTooLarge;
                }
            } else if (run.ErrorText.size() < kMaxErrorText) {
                run.ErrorText.append(buf,
                                     std::min<std::size_t>(static_cast<std::size_t>(r),
                                                           kMaxErrorText - run.ErrorText.size()));
            }
        }
        if (run.Outcome == crTooLarge) break;
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0) ::close(fd);
    int status = 0;
    if (run.Outcome != crExited) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return run;
    }
    // The output has ended: the program is done or about to be; one that
    // lingers past its time is killed.
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            run.Outcome = crTimedOut;
            return run;
        }
        ::usleep(2000);
    }
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool ParseCGIAnswer(std::string_view output, std::size_t maxHead, TCGIAnswer& answer,
                    std::string* reason) {
    answer = TCGIAnswer();
    const auto fail = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return false;
    };
    std::size_t end = std::string_view::npos, bodyStart = 0;
    for (std::size_t i = 0; i < output.size() && i <= maxHead; ++i) {
        if (output[i] != '\n') continue;
        if (i + 1 < output.size() && output[i + 1] == '\n') {
            end = i + 1, bodyStart = i + 2;
            break;
        }
        if (i + 2 < output.size() && output[i + 1] == '\r' && output[i + 2] == '\n') {
            end = i + 1, bodyStart = i + 3;
            break;
        }
    }
    if (end == std::string_view::npos || end > maxHead)
        return fail("no end of the head within " + std::to_string(maxHead) + " bytes");
    const std::string_view head = output.substr(0, end);
    bool haveStatus = false, haveLocation = false;
    for (std::size_t start = 0; start < head.size();) {
        std::size_t lf = head.find('\n', start);
        if (lf == std::string_view::npos) lf = head.size();
        std::string_view line = head.substr(start, lf - start);
        start = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
            return fail("a malformed header line");
        const std::string name = LowerCase(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "status") {
            const auto digit = [&value](std::size_t i) {
                return i < value.size() && value[i] >= '0' && value[i] <= '9';
            };
            const bool threeDigits = digit(0) && digit(1) && digit(2) &&
                                     (value.size() == 3 || value[3] == ' ' || value[3] == '\t');
            const std::int32_t code = threeDigits ? std::stoi(value.substr(0, 3)) : 0;
            if (code < 200 || code > 599)
                return fail("the status \"" + value.substr(0, 64) +
                            "\" is no final status (200 to 599)");
            answer.Status = code;
            answer.StatusText = Trim(value.substr(3));
            if (answer.StatusText.empty()) answer.StatusText = "Script Status";
            haveStatus = true;
            continue;
        }
        // The loop sets these itself.
        if (name == "content-length" || name == "connection" || name == "transfer-encoding")
            continue;
        if (name == "location") haveLocation = true;
        answer.HeaderLines += std::string(line) + "\r\n";
    }
    if (haveLocation && !haveStatus) {
        answer.Status = 302;
        answer.StatusText = "Found";
    }
    answer.Body = std::string(output.substr(bodyStart));
    return true;
}

}  // namespace corvane
