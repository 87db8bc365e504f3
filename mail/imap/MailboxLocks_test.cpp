#include "mail/imap/MailboxLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "core/ServerPaths.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/MessageFiles.h"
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

// Local delivery adds messages the way it does (the name reserved empty,
// the copy renamed over it, flagsext.dat touched) while a session refreshes
// the folder over and over: every message arrives once, none empty, none
// expunged.
TEST_F(LockFixture, DeliveryWhileASessionRefreshesLosesNothing) {
    const std::string folder = inbox.Specific.FolderDir;
    const std::string source = inst.Root() + "queued.tmp";
    {
        std::ofstream out(source, std::ios::binary);
        out << "Subject: hello\r\n\r\n..a stuffed line\r\nbody\r\n";
    }
    constexpr int kMessages = 150;
    std::atomic<bool> delivering{true};
    std::atomic<int> failures{0};
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(inbox, false, nullptr, nullptr, false));
    std::vector<std::string> pending;
    EXPECT_TRUE(FinishesInTime([&] {
        std::thread delivery([&] {
            for (int i = 0; i < kMessages; ++i) {
                std::string target;
                GetIMAPMessageFileName(folder, false, 0, target, false);
                if (!CopyMessageIMAPForm(target, source)) ++failures;
                TouchFlagsExtFile(folder);
            }
            delivering = false;
        });
        while (delivering.load()) {
            store.Open(inbox, true, nullptr, nullptr, false);
            pending.insert(pending.end(), store.Pending.begin(), store.Pending.end());
            for (const auto& item : store.Items)
                if (item->FileSize == 0) ++failures;
        }
        delivery.join();
    }));
    ASSERT_TRUE(store.Open(inbox, true, nullptr, nullptr, false));
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(pending.empty()) << pending.front();
    ASSERT_EQ(store.Count(), kMessages);
    std::set<std::uint32_t> uids;
    std::uint32_t previous = 0;
    for (const auto& item : store.Items) {
        EXPECT_GT(item->UID, previous);
        previous = item->UID;
        uids.insert(item->UID);
        EXPECT_EQ(fs::file_size(folder + item->FileName), item->FileSize);
        EXPECT_GT(item->FileSize, 0u);
    }
    EXPECT_EQ(uids.size(), static_cast<std::size_t>(kMessages));

    // A second store sees the same index.
    TMessageStoreObject other;
    ASSERT_TRUE(other.Open(inbox, false, nullptr, nullptr, false));
    ASSERT_EQ(other.Count(), kMessages);
    for (int n = 1; n <= kMessages; ++n) EXPECT_EQ(other.Item(n).UID, store.Item(n).UID);
}

}  // namespace
}  // namespace corvane
