/*
 * Checks exclusion, the bounded wait and folder creation with real lock files in a temporary
 * folder.
 */
#include "platform/os/FileLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Each object opens the lock file itself, so two holders exclude each other
// even inside one process, exactly as two processes do.
TEST(FileLockTest, ASecondHolderWaitsUntilTheFirstReleases) {
    testing::TempDir dir;
    const std::string file = dir.File("shared.dat");
    auto first = std::make_unique<TFileLock>(file);
    ASSERT_TRUE(first->Locked());
    EXPECT_EQ(first->LockPath(), file + ".lock");
    {
        TFileLock blocked(file, false, 20ms);
        EXPECT_FALSE(blocked.Locked()) << "the wait is bounded";
    }
    // The default wait outlasts the 100 ms check below, so the task is still trying when first
    // lets go. Its temporary lock ends with the return statement.
    auto waiting = std::async(std::launch::async, [&] { return TFileLock(file).Locked(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    first.reset();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(Exists(file + ".lock")) << "the lock file stays in place";
}

TEST(FileLockTest, AMissingFolderIsMadeOnlyWhenAsked) {
    testing::TempDir dir;
    const std::string file = dir.File("a/b/shared.dat");
    // The open fails in the missing folder and createFolder is false, so not even the outer "a"
    // may appear.
    EXPECT_FALSE(TFileLock(file).Locked());
    EXPECT_FALSE(Exists(dir.File("a")));
    EXPECT_TRUE(TFileLock(file, true).Locked());
    EXPECT_TRUE(Exists(file + ".lock"));
    // An empty name is refused before the open, so no file called just ".lock" is made.
    EXPECT_FALSE(TFileLock("").Locked());
}

}  // namespace
}  // namespace corvane
