// The ports tests draw: a port one test process drew is not drawn by
// another while the first lives (side by side, both would set up a server
// on it), and is free for others once it ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/LoopbackPorts.h"

namespace corvane::testing {
namespace {

// The exit code of a child process that tries to claim Port.
int ClaimInChild(int port) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(ClaimLoopbackPort(port) ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LoopbackPortsTest, ADrawnPortIsThisProcesssUntilItEnds) {
    const int drawn = FreeLoopbackPort();
    ASSERT_GT(drawn, 0);
    // Neither another process nor this one gets it again.
    EXPECT_EQ(ClaimInChild(drawn), 1);
    EXPECT_FALSE(ClaimLoopbackPort(drawn));

    // A claim of a process that has ended holds nothing.
    const int other = FreeLoopbackPort();
    ASSERT_GT(other, 0);
    ASSERT_NE(other, drawn);
    const int spare = other + 1 < 65536 ? other + 1 : other - 1;
    ASSERT_EQ(ClaimInChild(spare), 0);
    EXPECT_TRUE(ClaimLoopbackPort(spare));
}

}  // namespace
}  // namespace corvane::testing
