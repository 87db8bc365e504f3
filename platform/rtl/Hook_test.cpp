#include "platform/rtl/Hook.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(HookTest, CallsWhatIsSetAndFallsBackWithoutIt) {
    THook<int(int, int)> hook;
    EXPECT_FALSE(hook.IsSet());
    EXPECT_EQ(hook.CallOr(-1, 2, 3), -1);
    hook.Set([](int a, int b) { return a * b; });
    EXPECT_TRUE(hook.IsSet());
    EXPECT_EQ(hook.CallOr(-1, 2, 3), 6);
    hook.Reset();
    EXPECT_EQ(hook.CallOr(-1, 2, 3), -1);

    THook<void(std::string&)> sink;
    std::string s = "x";
    EXPECT_FALSE(sink.CallIfSet(s));
    sink.Set([](std::string& t) { t += "y"; });
    EXPECT_TRUE(sink.CallIfSet(s));
    EXPECT_EQ(s, "xy");
}

// A hook replaced while a call is running keeps running to its end.
TEST(HookTest, ReplacingDuringACallIsSafe) {
    THook<int()> hook;
    std::atomic<bool> stop{false};
    hook.Set([] { return 1; });
    std::thread setter([&] {
        for (int i = 0; i < 2000; ++i) hook.Set([i] { return i; });
        stop = true;
    });
    long sum = 0;
    while (!stop) sum += hook.CallOr(0);
    setter.join();
    EXPECT_GE(sum, 0);
}

TEST(HookListTest, RunsInOrderSkipsThrowersAndRemoves) {
    THookList<void(std::vector<int>&)> list;
    EXPECT_EQ(list.Add({}), 0);
    EXPECT_TRUE(list.IsEmpty()) << "an empty function is not added";
    std::int32_t a = list.Add([](std::vector<int>& v) { v.push_back(1); });
    list.Add([](std::vector<int>&) { throw std::runtime_error("x"); });
    std::int32_t c = list.Add([](std::vector<int>& v) { v.push_back(3); });
    EXPECT_GT(a, 0);
    std::vector<int> seen;
    list.CallAll(seen);
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
    list.Remove(a);
    list.Remove(12345);
    seen.clear();
    list.CallAll(seen);
    EXPECT_EQ(seen, (std::vector<int>{3}));
    list.Remove(c);
    EXPECT_FALSE(list.IsEmpty()) << "the throwing hook is still there";
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    list.Remove(list.Add([](std::vector<int>& v) { v.push_back(4); }));
    EXPECT_TRUE(list.IsEmpty()) << "the last hook removed";
    seen.clear();
    list.CallAll(seen);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace corvane
