#include "core/AccessGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;

constexpr TThreadLockType kAllKinds[] = {tlStandard, tlQueue, tlListServer, tlFile, tlCache,  tlDB,
                                         tlProxy,    tlHash,  tlPurple,     tlLog,  tlPOPSMTP};

// Whether another thread can take the lock of Kind right now.
bool FreeForOtherThreads(TThreadLockType kind) {
    return std::async(std::launch::async,
                      [kind] {
                          std::recursive_mutex* m = GlobalLockOf(kind);
                          if (!m->try_lock()) return false;
                          m->unlock();
                          return true;
                      })
        .get();
}

class AccessGateTest : public ::testing::Test {
  protected:
    void SetUp() override { CreateGlobalLocks(true); }
    void TearDown() override { CreateGlobalLocks(false); }
};

TEST(AccessGateNoTableTest, EnterAndLeaveWithoutTheTableDoNothing) {
    CreateGlobalLocks(false);
    for (auto kind : kAllKinds) {
        EnterGlobalLock(kind);
        LeaveGlobalLock(kind);
        LeaveGlobalLock(kind);  // an extra leave is harmless too
    }
    EXPECT_FALSE(DBAccessGate(true));
    EXPECT_FALSE(DBAccessGate(false));
}

TEST_F(AccessGateTest, EveryKindIsReentrantAndFreedAfterAsManyLeaves) {
    for (auto kind : kAllKinds) {
        EnterGlobalLock(kind);
        EnterGlobalLock(kind);
        EXPECT_FALSE(FreeForOtherThreads(kind)) << int(kind);
        LeaveGlobalLock(kind);
        EXPECT_FALSE(FreeForOtherThreads(kind)) << int(kind);
        LeaveGlobalLock(kind);
        EXPECT_TRUE(FreeForOtherThreads(kind)) << int(kind);
    }
    {
        TGlobalLockGuard a(tlLog);
        TGlobalLockGuard b(tlLog);
        EXPECT_FALSE(FreeForOtherThreads(tlLog));
    }
    EXPECT_TRUE(FreeForOtherThreads(tlLog));
}

TEST_F(AccessGateTest, AKindSerialisesThreads) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    auto worker = [&] {
        for (int i = 0; i < 200; ++i) {
            TGlobalLockGuard guard(tlPOPSMTP);
            if (++inside > 1) ++overlaps;
            std::this_thread::yield();
            --inside;
        }
    };
    std::thread a(worker), b(worker), c(worker);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(AccessGateTest, DatabaseGateLimitedToTwoMakesAThirdThreadWait) {
    TPoolSemaphore& pool = *DatabaseGate()->Pool;
    pool.SetLimit(2);

    std::promise<void> firstIn, secondIn, firstLeaveOnce, firstLeaveAll, secondLeave;
    std::atomic<bool> firstLeftOnce{false};
    std::thread first([&] {
        DBAccessGate(true);
        DBAccessGate(true);  // nested: still one slot
        firstIn.set_value();
        firstLeaveOnce.get_future().wait();
        DBAccessGate(false);
        firstLeftOnce = true;
        firstLeaveAll.get_future().wait();
        DBAccessGate(false);
    });
    std::thread second([&] {
        TDBAccessGuard guard;
        secondIn.set_value();
        secondLeave.get_future().wait();
    });
    firstIn.get_future().wait();
    secondIn.get_future().wait();
    EXPECT_EQ(pool.FreeSlots(), 0);

    std::mutex m;
    std::vector<int> order;
    auto late = [&](int id) {
        TDBAccessGuard guard;
        std::lock_guard<std::mutex> lock(m);
        order.push_back(id);
    };
    std::thread third(late, 3);
    ASSERT_TRUE(Eventually([&] { return pool.WaiterCount() == 1; }));
    std::thread fourth(late, 4);
    ASSERT_TRUE(Eventually([&] { return pool.WaiterCount() == 2; }));

    // Leaving once of two nested enters frees nothing.
    firstLeaveOnce.set_value();
    ASSERT_TRUE(Eventually([&] { return firstLeftOnce.load(); }));
    EXPECT_EQ(pool.WaiterCount(), 2u);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(order.empty());
    }

    // The outermost leave hands the slot to the oldest waiter.
    firstLeaveAll.set_value();
    first.join();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return !order.empty();
    }));
    third.join();  // the third thread got the slot first, then left
    secondLeave.set_value();
    second.join();
    fourth.join();
    EXPECT_EQ(order, (std::vector<int>{3, 4}));
    EXPECT_EQ(pool.FreeSlots(), 2);
}

TEST(IsStorageAvailableTest, FlagCountsOnlyWhenACheckIsSwitchedOn) {
    struct Case {
        std::uint8_t byte3629, byte3900;
        bool flag, expected;
    } const cases[] = {
        {0, 0, false, true},  {0, 0, true, true}, {1, 0, false, false}, {1, 0, true, true},
        {0, 1, false, false}, {0, 1, true, true}, {1, 1, false, false}, {7, 0, false, false},
    };
    TMailServer& s = MailServer();
    auto* bytes = reinterpret_cast<std::uint8_t*>(&s);
    const std::uint8_t saved3629 = bytes[3629], saved3900 = bytes[3900];
    for (const auto& c : cases) {
        bytes[3629] = c.byte3629;
        bytes[3900] = c.byte3900;
        SetStorageAvailableFlag(c.flag);
        EXPECT_EQ(IsStorageAvailable(), c.expected)
            << int(c.byte3629) << "/" << int(c.byte3900) << "/" << c.flag;
    }
    bytes[3629] = saved3629;
    bytes[3900] = saved3900;
    SetStorageAvailableFlag(true);
}

}  // namespace
}  // namespace corvane
