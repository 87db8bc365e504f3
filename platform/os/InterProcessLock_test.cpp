/*
 * Checks the lock from the holding thread, from a second thread and from a forked child. The
 * children go past the class and call flock on a descriptor they open themselves, so exit code 0
 * means that the kernel refused them the lock while the parent held it.
 */
#include "platform/os/InterProcessLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(InterProcessLockTest, NestsInItsThreadAndExcludesOtherThreadsAndProcesses) {
    testing::TempDir dir;
    const std::string path = dir.File("sub/folder/x.lock");
    {
        TInterProcessLock outer(path);
        ASSERT_TRUE(outer.Locked()) << "the folder chain is made";
        ASSERT_GE(outer.Handle(), 0);
        // A wait of zero is enough here: Depth is already 1 in this thread, so the constructor
        // skips the open and the flock and only counts up to 2.
        TInterProcessLock inner(path, 0ms);
        EXPECT_TRUE(inner.Locked()) << "the holding thread never waits for itself";
        EXPECT_EQ(inner.Handle(), outer.Handle());

        std::atomic<bool> otherThread{true};
        std::thread([&] { otherThread = TInterProcessLock(path, 50ms).Locked(); }).join();
        EXPECT_FALSE(otherThread) << "another thread of the process waits";

        // The child must open the file anew, because a flock belongs to the open file description
        // and a descriptor inherited through fork would share the parent's lock.
        const pid_t child = ::fork();
        if (child == 0) {
            // A fresh open of the file in another process: flock alone decides.
            const int fd = ::open(path.c_str(), O_RDWR);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process waits";
    }
    // Released by the outermost holder: another thread takes it at once.
    std::atomic<bool> later{false};
    // FlockUntil tries once before it looks at the deadline, so a free lock is taken even with no
    // time to wait.
    std::thread([&] { later = TInterProcessLock(path, 0ms).Locked(); }).join();
    EXPECT_TRUE(later);
    EXPECT_FALSE(TInterProcessLock("", 0ms).Locked());
}

TEST(InterProcessLockTest, AFolderIsLockedItselfAndGainsNoFile) {
    testing::TempDir dir;
    {
        TInterProcessLock lock(dir.Folder());
        ASSERT_TRUE(lock.Locked());
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(dir.Folder().c_str(), O_RDONLY | O_DIRECTORY);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    EXPECT_FALSE(TInterProcessLock(dir.File("missing/"), 0ms).Locked());
}

}  // namespace
}  // namespace corvane
