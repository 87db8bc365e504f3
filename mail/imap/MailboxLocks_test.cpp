#include "mail/imap/MailboxLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/ServerPaths.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/imap/MessageStore.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every wait of these tests is bounded: a deadlock fails the test instead
// of hanging it.
constexpr auto kDeadline = 60s;

struct LockFixture : ::testing::Test {
    testing::CoreInstallation inst;
    TMailboxInfo inbox, work;

    LockFixture() {
        inbox.Specific.FolderDir = inst.MailFolder() + "jane/INBOX/";
        work.Specific.FolderDir = inst.MailFolder() + "jane/Work/";
        fs::create_directories(inbox.Specific.FolderDir);
        fs::create_directories(work.Specific.FolderDir);
        SetServerID("node1");  // shared-storage locking on
    }
    ~LockFixture() override { SetServerID(""); }

    template <class F>
    bool FinishesInTime(F&& work) {
        auto done = std::async(std::launch::async, std::forward<F>(work));
        if (done.wait_for(kDeadline) != std::future_status::ready) {
            ADD_FAILURE() << "deadlock";
            done.wait();  // keep the thread joined; the run is lost anyway
            return false;
        }
        done.get();
        return true;
    }
};

// COPY into the selected folder: the destination store locks the folder the
// session's store already holds, with the lock file in use.
TEST_F(LockFixture, LockingOneFolderTwiceOnOneThreadDoesNotHang) {
    ASSERT_TRUE(SharedStorageLocking());
    const std::string lockFile = inbox.Specific.FolderDir + "dir.lock";
    EXPECT_TRUE(FinishesInTime([&] {
        TMessageStoreObject selected;
        ASSERT_TRUE(selected.Open(inbox, false, nullptr, nullptr, false));
        selected.Lock(false);
        EXPECT_TRUE(fs::exists(lockFile));
        {
            TMessageStoreObject destination;
            ASSERT_TRUE(destination.Open(inbox, false, nullptr, nullptr, true));
            EXPECT_EQ(MailboxLockCount(), 1);
            destination.Unlock();
            destination.CloseFolder(inbox, false, nullptr, false, true);
        }
        EXPECT_TRUE(fs::exists(lockFile));  // still held by the outer entry
        selected.Unlock();
        EXPECT_FALSE(fs::exists(lockFile));
        selected.CloseFolder(inbox, false, nullptr, false, false);
    }));
    EXPECT_EQ(MailboxLockCount(), 0);
}

TEST_F(LockFixture, AHeldFolderExcludesOtherThreadsUntilItsLastLeave) {
    TMessageStoreObject mine;
    ASSERT_TRUE(mine.Open(inbox, false, nullptr, nullptr, false));
    mine.Lock(false);
    mine.Lock(false);
    std::atomic<bool> entered{false};
    std::promise<void> started;
    std::thread other([&] {
        TMessageStoreObject theirs;
        theirs.Open(inbox, false, nullptr, nullptr, false);  // waits for the lock
        entered = true;
        theirs.CloseFolder(inbox, false, nullptr, false, false);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(entered.load());
    mine.Unlock();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(entered.load());  // one entry is still held
    mine.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
    mine.CloseFolder(inbox, false, nullptr, false, false);
    EXPECT_EQ(MailboxLockCount(), 0);
}

// Two sessions copying between the same two folders in opposite directions.
TEST_F(LockFixture, TwoFoldersAreAlwaysLockedInOneOrder) {
    auto copier = [&](const TMailboxInfo& from, const TMailboxInfo& to) {
        return [&] {
            TMessageStoreObject source, dest;
            ASSERT_TRUE(source.Open(from, false, nullptr, nullptr, false));
            ASSERT_TRUE(dest.Open(to, false, nullptr, nullptr, false));
            for (int i = 0; i < 200; ++i) {
                LockTwoMailboxes(source, dest);
                UnlockTwoMailboxes(source, dest);
            }
            dest.CloseFolder(to, false, nullptr, false, true);
            source.CloseFolder(from, false, nullptr, false, true);
        };
    };
    EXPECT_TRUE(FinishesInTime([&] {
        std::thread a(copier(inbox, work));
        std::thread b(copier(work, inbox));
        a.join();
        b.join();
    }));
    EXPECT_EQ(MailboxLockCount(), 0);
}

}  // namespace
}  // namespace corvane
