#include "platform/os/PoolSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;

TEST(PoolSemaphoreTest, SetLimitTakesOnlyTheFirstPositiveLimit) {
    struct Case {
        std::vector<std::int32_t> limits;
        std::int32_t free;
    } const cases[] = {
        {{}, -1}, {{0}, -1}, {{-5}, -1}, {{2}, 2}, {{2, 5}, 2}, {{0, 3}, 3}, {{-1, 4, 1}, 4},
    };
    for (const auto& c : cases) {
        TPoolSemaphore pool;
        for (auto l : c.limits) EXPECT_TRUE(pool.SetLimit(l));
        EXPECT_EQ(pool.FreeSlots(), c.free);
    }
}

TEST(PoolSemaphoreTest, UnlimitedPoolNeverBlocksOrCounts) {
    TPoolSemaphore pool;
    for (int i = 0; i < 1000; ++i) pool.Acquire();
    pool.Release();
    EXPECT_EQ(pool.FreeSlots(), -1);
    EXPECT_EQ(pool.WaiterCount(), 0u);
}

TEST(PoolSemaphoreTest, ReleasePassesTheSlotToTheOldestWaiter) {
    TPoolSemaphore pool;
    pool.SetLimit(2);
    pool.Acquire();
    pool.Acquire();
    EXPECT_EQ(pool.FreeSlots(), 0);

    std::mutex m;
    std::vector<int> order;
    auto waiter = [&](int id) {
        pool.Acquire();
        std::lock_guard<std::mutex> lock(m);
        order.push_back(id);
    };
    std::thread first(waiter, 1);
    ASSERT_TRUE(Eventually([&] { return pool.WaiterCount() == 1; }));
    std::thread second(waiter, 2);
    ASSERT_TRUE(Eventually([&] { return pool.WaiterCount() == 2; }));

    pool.Release();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return order.size() == 1;
    }));
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(pool.FreeSlots(), 0);  // handed over, not counted
    EXPECT_EQ(pool.WaiterCount(), 1u);

    pool.Release();
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(pool.FreeSlots(), 0);

    // Releases without an Acquire add slots without bound.
    for (int i = 0; i < 4; ++i) pool.Release();
    EXPECT_EQ(pool.FreeSlots(), 4);
}

TEST(PoolSemaphoreTest, KeepsAtMostThreeHundredSpareEvents) {
    constexpr int kThreads = 305;
    TPoolSemaphore pool;
    pool.SetLimit(1);
    pool.Acquire();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { pool.Acquire(); });
    ASSERT_TRUE(Eventually([&] { return pool.WaiterCount() == kThreads; }));
    for (int i = 0; i < kThreads; ++i) pool.Release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(pool.SpareEventCount(), TPoolSemaphore::kMaxSpareEvents);
    EXPECT_EQ(pool.FreeSlots(), 0);
    // A spare event is reused by the next waiter.
    std::thread again([&] { pool.Acquire(); });
    ASSERT_TRUE(Eventually([&] { return pool.WaiterCount() == 1; }));
    EXPECT_EQ(pool.SpareEventCount(), TPoolSemaphore::kMaxSpareEvents - 1);
    pool.Release();
    again.join();
    EXPECT_EQ(pool.SpareEventCount(), TPoolSemaphore::kMaxSpareEvents);
}

}  // namespace
}  // namespace corvane
