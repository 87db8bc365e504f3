// Servers and peers that a test starts run in a process group of their own,
// so that stopping one ends what it started as well (workers, a shell's
// background jobs), not just the process the test knows.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace corvane::testing {

// In the child, right after fork: a group of its own, led by the child.
inline void EnterOwnProcessGroup() {
    ::setpgid(0, 0);
}

// In the parent, right after fork: the same, so that the group exists
// before the parent may end it (whichever of the two runs first sets it).
inline void PutInOwnProcessGroup(pid_t child) {
    if (child > 0) ::setpgid(child, child);
}

// Ends the process group led by Leader: Signal to the whole group, then,
// once the leader has ended or GraceMs have passed, SIGKILL to what is left
// of it. A leader that is a child of this process is reaped and its exit
// status returned (-1 when it ended by a signal); for one that is not (a
// server started by the code under test), the wait is for the group to be
// gone. The leader is reaped only after the SIGKILL: until then its
// group's id cannot be taken by another process.
inline int EndProcessGroup(pid_t leader, int signal = SIGTERM, int graceMs = 10000) {
    if (leader <= 0) return -1;
    ::kill(-leader, signal);
    ::kill(leader, signal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    bool child = true;
    while (std::chrono::steady_clock::now() < until) {
        siginfo_t info{};
        if (child &&
            ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno != ECHILD) break;
            child = false;
        }
        if (child && info.si_pid == leader) break;
        if (!child && ::kill(-leader, 0) != 0 && ::kill(leader, 0) != 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-leader, SIGKILL);
    if (!child) {
        ::kill(leader, SIGKILL);
        // Gone once the kernel has delivered it; bounded all the same.
        for (int i = 0; i < 500 && ::kill(-leader, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return -1;
    }
    int status = 0;
    if (::waitpid(leader, &status, 0) != leader) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvane::testing
