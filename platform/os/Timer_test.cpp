#include "platform/os/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;

TEST(Timer, WholeSecondPeriods) {
    std::atomic<int> ticks{0};
    {
        TTimer timer;
        EXPECT_FALSE(timer.Enabled());
        EXPECT_EQ(timer.Interval(), 1000);
        EXPECT_EQ(CurrentTimer(), &timer);
        timer.SetInterval(1500);  // one second per period
        timer.SetOnTimer([&](TObject* sender) {
            EXPECT_EQ(sender, &timer);
            ++ticks;
        });
        timer.SetEnabled(true);
        timer.SetEnabled(true);  // no second arming
        EXPECT_TRUE(Eventually([&] { return ticks.load() >= 2; }, 6000));
        timer.SetEnabled(false);
        const int after = ticks.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        EXPECT_EQ(ticks.load(), after);
    }
    EXPECT_EQ(CurrentTimer(), nullptr);
}

TEST(Timer, BelowOneSecondNeverFires) {
    std::atomic<int> ticks{0};
    TTimer timer;
    timer.SetInterval(999);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    timer.SetEnabled(true);
    EXPECT_FALSE(Eventually([&] { return ticks.load() > 0; }, 1600));
}

TEST(Timer, OnlyTheNewestTimerFires) {
    std::atomic<int> first{0}, second{0};
    TTimer a;
    a.SetOnTimer([&](TObject*) { ++first; });
    a.SetEnabled(true);
    TTimer b;  // cancels a's period and becomes current
    b.SetOnTimer([&](TObject*) { ++second; });
    b.SetEnabled(true);
    EXPECT_TRUE(Eventually([&] { return second.load() >= 1; }, 4000));
    EXPECT_EQ(first.load(), 0);
}

TEST(Timer, AnUnassignedEventStopsTheTimer) {
    std::atomic<int> ticks{0};
    TTimer timer;
    timer.SetOnTimer([&](TObject*) {
        if (++ticks == 1) timer.SetOnTimer(nullptr);
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return ticks.load() == 1; }, 4000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(ticks.load(), 1);
}

TEST(Timer, DisablingInsideTheEventIsKept) {
    std::atomic<int> ticks{0};
    TTimer timer;
    timer.SetOnTimer([&](TObject*) {
        ++ticks;
        timer.SetEnabled(false);
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return ticks.load() == 1; }, 4000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(ticks.load(), 1);
}

TEST(Timer, DestroyWaitsForARunningEvent) {
    std::atomic<bool> inEvent{false}, done{false};
    auto* timer = new TTimer;
    timer->SetOnTimer([&](TObject*) {
        inEvent = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return inEvent.load(); }, 4000));
    delete timer;
    EXPECT_TRUE(done.load());
}

TEST(Timer, OwnedTimersGoWithTheirOwner) {
    auto* owner = new TComponent;
    auto* timer = new TTimer(owner);
    EXPECT_EQ(owner->ComponentCount(), 1u);
    EXPECT_EQ(CurrentTimer(), timer);
    delete owner;
    EXPECT_EQ(CurrentTimer(), nullptr);
}

}  // namespace
}  // namespace corvane
