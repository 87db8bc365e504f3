/*
 * Tests loading and its failure reports, then proves the capability on a real process. For that, a
 * forked child switches to user 65534, tries a low port, reports one letter through the ready pipe
 * and stays alive on the hold pipe while the parent reads its /proc status. Finish must come after
 * those reads, since it lets the child exit and reaps it.
 */
#include "platform/os/LibcapBinding.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/LogCapture.h"

namespace corvane {
namespace {

using testing::LogCapture;

// Restores the built-in names even when an assertion leaves the test early, so later tests load
// the real library again.
struct NamesGuard {
    ~NamesGuard() { SetLibcapLibraryNames({}); }
};

TEST(LibcapBindingTest, LoadsTheInstalledLibrary) {
    LogCapture log;
    EXPECT_TRUE(LibcapAvailable());
    ASSERT_TRUE(LoadLibcap());
    EXPECT_NE(LibcapLibraryHandle(), nullptr);
    const TLibcapEntryPoints& t = LibcapEntryPoints();
    EXPECT_NE(t.cap_free, nullptr);
    EXPECT_NE(t.cap_set_flag, nullptr);
    EXPECT_NE(t.cap_get_proc, nullptr);
    EXPECT_NE(t.cap_set_proc, nullptr);
    // The second call is answered from the Loaded flag, without opening anything.
    EXPECT_TRUE(LoadLibcap());
    EXPECT_TRUE(log.Messages().empty());
}

TEST(LibcapBindingTest, FailuresAreReported) {
    NamesGuard guard;
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    const Case cases[] = {
        {{"libcorvane-test-missing-cap.so"}, "Cannot load library: libcorvane-test-missing-cap.so"},
        // A library that loads but is not libcap.
        {{"libz.so.1"}, "Error loading functions from library: libz.so.1"},
    };
    for (const Case& c : cases) {
        // Changing the names also unloads what an earlier test or case left loaded; otherwise
        // LoadLibcap would answer true at once.
        SetLibcapLibraryNames(c.names);
        LogCapture log;
        EXPECT_FALSE(LoadLibcap());
        EXPECT_EQ(LibcapLibraryHandle(), nullptr);
        EXPECT_EQ(LibcapEntryPoints().cap_get_proc, nullptr);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message});
    }
    // The soname alone is enough.
    SetLibcapLibraryNames({"libcorvane-test-missing-cap.so", "libcap.so.2"});
    EXPECT_TRUE(LoadLibcap());
}

// A /proc/<pid>/status field ("CapEff", "Uid", ...) without its name.
std::string StatusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) {
            // For "CapEff:\t0000000000000400" the cut after the colon leaves the tab and the
            // digits, and the erase then drops the tab.
            std::string v = line.substr(name.size() + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    return "";
}

struct DroppedChild {
    pid_t pid = -1;
    char bindOutcome = '?';  // 'B' bound a port below 1024, 'E' refused, '-' no port tried
    int holdFd = -1;         // the child waits until this end is closed
};

// Forks a child that switches to nobody (keeping its permitted set across
// the switch, as the daemon start-up does), keeps CAP_NET_BIND_SERVICE
// through the binding when KeepCapability, tries to bind a loopback port
// below 1024 and waits until the parent closes its pipe.
DroppedChild StartDroppedChild(bool keepCapability) {
    int ready[2], hold[2];
    DroppedChild child;
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return child;
    // Copied before the fork, so the child calls the bound functions directly and needs neither
    // the loader nor its lock.
    const TLibcapEntryPoints t = LibcapEntryPoints();
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0);
        // The group goes first, because after setuid the process no longer has the right to change
        // it. PR_SET_KEEPCAPS saves only the permitted set; the switch from root still clears the
        // effective one.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        if (keepCapability) {
            cap_t caps = t.cap_get_proc();
            const cap_value_t bind[] = {CAP_NET_BIND_SERVICE};
            t.cap_set_flag(caps, CAP_EFFECTIVE, 1, bind, CAP_SET);
            t.cap_set_flag(caps, CAP_PERMITTED, 1, bind, CAP_SET);
            t.cap_set_proc(caps);
            t.cap_free(caps);
        }
        char outcome = '-';
        // A port that is already in use gives neither letter, so the loop moves on from 1023 down
        // to 601 until one bind succeeds or is refused for lack of rights.
        for (int port = 1023; port > 600 && outcome == '-'; --port) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                outcome = 'B';
            else if (errno == EACCES)
                outcome = 'E';
            ::close(fd);
        }
        // This byte tells the parent that the user switch and the bind attempts are over, so what
        // it then reads in /proc is the settled state.
        if (::write(ready[1], &outcome, 1) != 1) ::_exit(3);
        char c;
        // The read returns 0 once no write end of the pipe is open, which is why the child closed
        // its own copy of hold[1] at the start.
        while (::read(hold[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    // If the child exits before reporting, the read meets the end of the pipe and the outcome
    // becomes '!', which matches no expected letter.
    if (child.pid > 0 && ::read(ready[0], &child.bindOutcome, 1) != 1) child.bindOutcome = '!';
    ::close(ready[0]);
    // The parent's end of Hold stays open until Finish.
    child.holdFd = hold[1];
    return child;
}

int Finish(const DroppedChild& child) {
    if (child.holdFd >= 0) ::close(child.holdFd);
    int status = 0;
    if (child.pid > 0) ::waitpid(child.pid, &status, 0);
    // Exit code 2 means the user switch failed and 3 that the report could not be written; -1
    // stands for a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t Hex(const std::string& text) {
    // A missing field gives all bits set, which equals neither of the values the test expects.
    return text.empty() ? ~0ull : std::stoull(text, nullptr, 16);
}

TEST(LibcapBindingTest, ChildKeepsTheBindCapabilityAfterDroppingToNobody) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    ASSERT_TRUE(LoadLibcap());
    // CAP_NET_BIND_SERVICE is 10, so the mask is 0x400.
    constexpr std::uint64_t kBindBit = 1ull << CAP_NET_BIND_SERVICE;
    {
        const DroppedChild child = StartDroppedChild(true);
        ASSERT_GT(child.pid, 0);
        const std::string uid = StatusField(child.pid, "Uid");
        const std::uint64_t effective = Hex(StatusField(child.pid, "CapEff"));
        const char outcome = child.bindOutcome;
        EXPECT_EQ(Finish(child), 0);
        // The Uid line holds four ids separated by tabs; only the first, the real one, is
        // compared.
        EXPECT_EQ(uid.substr(0, uid.find_first_of(" \t")), "65534");
        EXPECT_EQ(effective, kBindBit);
        EXPECT_EQ(outcome, 'B');
    }
    {
        // Without the binding's step the switch leaves no effective right.
        const DroppedChild child = StartDroppedChild(false);
        ASSERT_GT(child.pid, 0);
        const std::uint64_t effective = Hex(StatusField(child.pid, "CapEff"));
        const char outcome = child.bindOutcome;
        EXPECT_EQ(Finish(child), 0);
        EXPECT_EQ(effective, 0u);
        EXPECT_EQ(outcome, 'E');
    }
}

}  // namespace
}  // namespace corvane
