/*
 * Checks TDirectoryLock against real files and real flock locks: taking and releasing, exclusion
 * between two objects of one process and between processes, and failure when the lock file cannot
 * be opened. Each test works in its own TempDir. A blocking Lock(true) runs in std::async, where a
 * 300 ms wait that times out shows it is still waiting and a 30 s limit bounds the wait for its
 * end. FlockPeer plays the other process, and FlockListed asks the kernel's table instead of the
 * lock object.
 */
#include "platform/os/DirectoryLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

extern char** environ;

namespace corvane {
namespace {

using testing::Eventually;

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Whether /proc/locks lists a flock on the file at Path.
bool FlockListed(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    // The inode stands between a colon and a blank, so ":77 " matches inode 77 but neither 177 nor
    // 770.
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

// `flock -n <file> sleep 5` in a process group of its own.
class FlockPeer {
  public:
    explicit FlockPeer(const std::string& file) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Without this flag the group set next is ignored. Group 0 gives the child a group whose
        // number is its own process id, which Stop relies on.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::string prog = "flock", n = "-n", sleep = "sleep", secs = "5";
        char* argv[] = {prog.data(),  n.data(),    const_cast<char*>(file.c_str()),
                        sleep.data(), secs.data(), nullptr};
        if (posix_spawnp(&pid_, "flock", nullptr, &attr, argv, environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~FlockPeer() { Stop(); }
    bool Started() const { return pid_ > 0; }
    void Stop() {
        // The negative id signals the whole group: flock runs sleep as a child that inherits the
        // locked descriptor, so killing flock alone would leave the lock held until sleep ends.
        // Resetting pid_ makes a second Stop, as from the destructor, do nothing.
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

TEST(DirectoryLockTest, LocksDirLockAndUnlockDeletesIt) {
    testing::TempDir dir;
    TDirectoryLock lock(dir.Folder(), "", "");
    EXPECT_EQ(lock.LockPath(), dir.File("dir.lock"));
    ASSERT_TRUE(lock.Lock(false));
    EXPECT_TRUE(FileExists(dir.File("dir.lock")));
    EXPECT_TRUE(FlockListed(dir.File("dir.lock")));
    lock.Unlock();
    EXPECT_FALSE(FileExists(dir.File("dir.lock")));
    EXPECT_FALSE(lock.Locked());

    TDirectoryLock named(dir.Folder(), "other.lock", "owner");
    EXPECT_EQ(named.OwnerText(), "owner");
    ASSERT_TRUE(named.Lock(true));
    EXPECT_TRUE(FileExists(dir.File("other.lock")));
    named.Unlock();
}

TEST(DirectoryLockTest, ASecondObjectInTheSameProcessIsExcluded) {
    testing::TempDir dir;
    TDirectoryLock first(dir.Folder(), "", "");
    TDirectoryLock second(dir.Folder(), "", "");
    ASSERT_TRUE(first.Lock(false));
    EXPECT_FALSE(second.Lock(false));
    second.Unlock();  // never held: deletes nothing
    EXPECT_TRUE(FileExists(dir.File("dir.lock")));
    // The future is declared after both locks and so is destroyed before them; its destructor
    // waits for the thread that still uses second.
    auto waiting = std::async(std::launch::async, [&] { return second.Lock(true); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    first.Unlock();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    // Unlock of first deletes the file second was waiting for, so second must end up locking a
    // file that exists under the name now.
    EXPECT_TRUE(FileExists(dir.File("dir.lock")));
    EXPECT_TRUE(FlockListed(dir.File("dir.lock")));
    second.Unlock();
}

TEST(DirectoryLockTest, AnotherProcessHoldingTheLockExcludesUs) {
    testing::TempDir dir;
    const std::string file = dir.File("dir.lock");
    FlockPeer peer(file);
    ASSERT_TRUE(peer.Started());
    // A successful spawn does not mean that flock has the lock yet; without this wait Lock(false)
    // below could get in first.
    ASSERT_TRUE(Eventually([&] { return FlockListed(file); }));

    TDirectoryLock lock(dir.Folder(), "", "");
    EXPECT_FALSE(lock.Lock(false));
    auto waiting = std::async(std::launch::async, [&] { return lock.Lock(true); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    peer.Stop();  // the lock goes with the process
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    lock.Unlock();
}

TEST(DirectoryLockTest, AFileThatCannotBeOpenedFailsInsteadOfWaiting) {
    testing::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("blocked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("blocked/dir.lock").c_str(), 0755),
              0);  // a folder where the file should be
    struct Case {
        std::string folder;
    } const cases[] = {{dir.File("missing/")}, {dir.File("blocked/")}};
    for (const auto& c : cases) {
        TDirectoryLock lock(c.folder, "", "");
        EXPECT_FALSE(lock.Lock(false)) << c.folder;
        auto waiting = std::async(std::launch::async, [&] { return lock.Lock(true); });
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << c.folder;
        EXPECT_FALSE(waiting.get()) << c.folder;
    }
    // A failed Lock must not have created the absent folder.
    EXPECT_FALSE(FileExists(dir.File("missing")));
}

}  // namespace
}  // namespace corvane
