/*
 * Checks the event and the thread class on real POSIX threads. A counting subclass reports the
 * stages of its life into atomic counters that belong to the test and outlive the thread object,
 * so a test can still see what happened once the object is gone. One test owns its threads and
 * joins them; the other gives five threads away and waits for them to free one another.
 */
#include "platform/rtl/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "testsupport/Waiting.h"

namespace corvane {
namespace {

TEST(EventTest, ManualResetAcrossThreads) {
    TEvent e;
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.WaitFor(0), wrTimeout);
    e.SetEvent();
    EXPECT_EQ(e.WaitFor(0), wrSignaled);
    EXPECT_EQ(e.WaitFor(-1), wrSignaled);  // stays set
    e.ResetEvent();
    EXPECT_EQ(e.WaitFor(10), wrTimeout);
    std::thread setter([&e] { e.SetEvent(); });
    EXPECT_EQ(e.WaitFor(10000), wrSignaled);
    setter.join();
    EXPECT_TRUE(TEvent(true).IsSet());
}

struct Counters {
    std::atomic<int> ran{0};
    std::atomic<int> terminated{0};
    std::atomic<int> destroyed{0};
};

class CountingThread : public TThread {
  public:
    CountingThread(Counters& c, bool throws, bool waitForTerminate)
        : c_(c), throws_(throws), wait_(waitForTerminate) {}
    ~CountingThread() override {
        // Has to end the thread here: once this destructor is done, c_ and stack are gone and
        // virtual calls no longer reach this class, while Execute could still be using them.
        TerminateAndWait();
        ++c_.destroyed;
    }
    std::size_t stack = 0;

  protected:
    void Execute() override {
        pthread_attr_t attr;
        // Asked from inside the thread, so it gives the size the running thread really got; stack
        // stays 0 if the call fails.
        if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            ::pthread_attr_getstacksize(&attr, &stack);
            ::pthread_attr_destroy(&attr);
        }
        ++c_.ran;
        while (wait_ && !Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (throws_) throw std::runtime_error("escapes Execute");
    }
    void DoTerminate() override { ++c_.terminated; }

  private:
    Counters& c_;
    bool throws_, wait_;
};

TEST(ThreadTest, RunsOnItsStackAndIsJoinedByItsOwner) {
    Counters c;
    {
        CountingThread t(c, /*throws=*/true, /*wait=*/false);
        EXPECT_FALSE(t.Started());
        ASSERT_TRUE(t.Start());
        EXPECT_TRUE(t.Start());  // once only
        // The join also makes it sound to read the plain field stack below, which the other thread
        // wrote.
        t.WaitFor();
        EXPECT_TRUE(t.Finished());
        EXPECT_EQ(t.stack, TThread::kSocketThreadStackSize);
    }
    // The exception stayed inside; DoTerminate ran after it.
    EXPECT_EQ(c.ran, 1);
    EXPECT_EQ(c.terminated, 1);
    EXPECT_EQ(c.destroyed, 1);

    // Destroying a running thread terminates it and waits for it.
    auto running = std::make_unique<CountingThread>(c, false, true);
    ASSERT_TRUE(running->Start());
    ASSERT_TRUE(testing::Eventually([&] { return c.ran == 2; }));
    // Execute loops until Terminated is true, so this returns only because the destructor asks it
    // to stop.
    running.reset();
    EXPECT_EQ(c.terminated, 2);

    // Never started: nothing to join.
    { CountingThread idle(c, false, false); }
    EXPECT_EQ(c.ran, 2);
}

TEST(ThreadTest, SelfFreeingThreadsAreJoinedAndFreed) {
    Counters c;
    for (int i = 0; i < 5; ++i) {
        auto* t = new CountingThread(c, false, false);
        // Set before Start, since Execute returns at once and the thread may have ended before the
        // next statement runs here.
        t->SetFreeOnTerminate(true);
        ASSERT_TRUE(t->Start());
    }
    // Each ended thread frees the one before it; the last waits for the reap.
    ASSERT_TRUE(testing::Eventually([&] { return c.terminated == 5 && c.destroyed >= 4; }));
    ReapFinishedThreads();
    EXPECT_EQ(c.destroyed, 5);
    ReapFinishedThreads();  // nothing left
    EXPECT_EQ(c.destroyed, 5);
}

}  // namespace
}  // namespace corvane
