#include "platform/os/Timer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;

// The failed checks of a case, from any thread of it.
class Checks {
  public:
    void Expect(bool ok, const std::string& what) {
        if (ok) return;
        std::lock_guard<std::mutex> guard(m_);
        failures_ += what + "\n";
    }
    std::string Failures() {
        std::lock_guard<std::mutex> guard(m_);
        return failures_;
    }

  private:
    std::mutex m_;
    std::string failures_;
};

void WholeSecondPeriods(Checks& c) {
    std::atomic<int> ticks{0};
    {
        TTimer timer;
        c.Expect(!timer.Enabled(), "a new timer is disabled");
        c.Expect(timer.Interval() == 1000, "the interval starts at 1000");
        c.Expect(CurrentTimer() == &timer, "the new timer is the current one");
        timer.SetInterval(1500);  // one second per period
        timer.SetOnTimer([&](TObject* sender) {
            c.Expect(sender == &timer, "the sender is the timer");
            ++ticks;
        });
        timer.SetEnabled(true);
        timer.SetEnabled(true);  // no second arming
        c.Expect(Eventually([&] { return ticks.load() >= 2; }, 6000), "two ticks");
        timer.SetEnabled(false);
        const int after = ticks.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        c.Expect(ticks.load() == after, "no tick after disabling");
    }
    c.Expect(CurrentTimer() == nullptr, "no current timer after the destructor");
}

void BelowOneSecondNeverFires(Checks& c) {
    std::atomic<int> ticks{0};
    TTimer timer;
    timer.SetInterval(999);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    timer.SetEnabled(true);
    c.Expect(!Eventually([&] { return ticks.load() > 0; }, 1600), "999 ms never fires");
}

void OnlyTheNewestTimerFires(Checks& c) {
    std::atomic<int> first{0}, second{0};
    TTimer a;
    a.SetOnTimer([&](TObject*) { ++first; });
    a.SetEnabled(true);
    TTimer b;  // cancels a's period and becomes current
    b.SetOnTimer([&](TObject*) { ++second; });
    b.SetEnabled(true);
    c.Expect(Eventually([&] { return second.load() >= 1; }, 4000), "the newest timer fires");
    c.Expect(first.load() == 0, "the older timer never fires");
}

void AnUnassignedEventStopsTheTimer(Checks& c) {
    std::atomic<int> ticks{0};
    TTimer timer;
    timer.SetOnTimer([&](TObject*) {
        if (++ticks == 1) timer.SetOnTimer(nullptr);
    });
    timer.SetEnabled(true);
    c.Expect(Eventually([&] { return ticks.load() == 1; }, 4000), "the first tick");
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    c.Expect(ticks.load() == 1, "no tick after the event went");
}

void DisablingInsideTheEventIsKept(Checks& c) {
    std::atomic<int> ticks{0};
    TTimer timer;
    timer.SetOnTimer([&](TObject*) {
        ++ticks;
        timer.SetEnabled(false);
    });
    timer.SetEnabled(true);
    c.Expect(Eventually([&] { return ticks.load() == 1; }, 4000), "the first tick");
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    c.Expect(ticks.load() == 1, "no tick after the event disabled the timer");
}

void DestroyWaitsForARunningEvent(Checks& c) {
    std::atomic<bool> inEvent{false}, done{false};
    auto* timer = new TTimer;
    timer->SetOnTimer([&](TObject*) {
        inEvent = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
    });
    timer->SetEnabled(true);
    c.Expect(Eventually([&] { return inEvent.load(); }, 4000), "the event runs");
    delete timer;
    c.Expect(done.load(), "the destructor waited for the event");
}

// The timer is one per process and its periods are whole seconds: each
// of these cases runs in a child process of its own, all of them side by
// side from the start of the suite, so that none waits for the seconds of
// another. A case reports its failed checks through a pipe.
class Timer : public ::testing::Test {
  protected:
    struct Child {
        pid_t pid = -1;
        int out = -1;
    };

    static void SetUpTestSuite() {
        const std::map<std::string, std::function<void(Checks&)>> cases = {
            {"WholeSecondPeriods", WholeSecondPeriods},
            {"BelowOneSecondNeverFires", BelowOneSecondNeverFires},
            {"OnlyTheNewestTimerFires", OnlyTheNewestTimerFires},
            {"AnUnassignedEventStopsTheTimer", AnUnassignedEventStopsTheTimer},
            {"DisablingInsideTheEventIsKept", DisablingInsideTheEventIsKept},
            {"DestroyWaitsForARunningEvent", DestroyWaitsForARunningEvent},
        };
        // Only the cases that are to run (a filter may pick some).
        std::set<std::string> selected;
        const ::testing::TestSuite* suite =
            ::testing::UnitTest::GetInstance()->current_test_suite();
        for (int i = 0; suite != nullptr && i < suite->total_test_count(); ++i)
            if (suite->GetTestInfo(i)->should_run()) selected.insert(suite->GetTestInfo(i)->name());
        for (const auto& [name, body] : cases) {
            if (selected.count(name) == 0) continue;
            int fds[2];
            if (::pipe(fds) != 0) continue;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                Checks checks;
                body(checks);
                const std::string text = checks.Failures();
                const bool written =
                    ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
                ::_exit(written ? 0 : 1);
            }
            ::close(fds[1]);
            if (pid < 0) {
                ::close(fds[0]);
                continue;
            }
            children_[name] = Child{pid, fds[0]};
        }
    }
    static void TearDownTestSuite() {
        for (auto& entry : children_) Collect(entry.second);
        children_.clear();
    }

    // Waits for the child of the running case; its failed checks, or why
    // it did not report.
    static std::string Outcome() {
        const auto it =
            children_.find(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (it == children_.end()) return "no child process for the case";
        return Collect(it->second);
    }

  private:
    static std::string Collect(Child& child) {
        if (child.pid < 0) return "already collected";
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(child.out);
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            text += "the case's process ended with status " + std::to_string(status) + "\n";
        return text;
    }

    static inline std::map<std::string, Child> children_;
};

TEST_F(Timer, WholeSecondPeriods) {
    EXPECT_EQ(Outcome(), "");
}

TEST_F(Timer, BelowOneSecondNeverFires) {
    EXPECT_EQ(Outcome(), "");
}

TEST_F(Timer, OnlyTheNewestTimerFires) {
    EXPECT_EQ(Outcome(), "");
}

TEST_F(Timer, AnUnassignedEventStopsTheTimer) {
    EXPECT_EQ(Outcome(), "");
}

TEST_F(Timer, DisablingInsideTheEventIsKept) {
    EXPECT_EQ(Outcome(), "");
}

TEST_F(Timer, DestroyWaitsForARunningEvent) {
    EXPECT_EQ(Outcome(), "");
}

TEST_F(Timer, OwnedTimersGoWithTheirOwner) {
    auto* owner = new TComponent;
    auto* timer = new TTimer(owner);
    EXPECT_EQ(owner->ComponentCount(), 1u);
    EXPECT_EQ(CurrentTimer(), timer);
    delete owner;
    EXPECT_EQ(CurrentTimer(), nullptr);
}

}  // namespace
}  // namespace corvane
