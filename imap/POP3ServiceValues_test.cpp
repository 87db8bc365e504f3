/*
 * Checks the counters under contention and the maildrop lock table in sequence. Both tests work on
 * process-wide state, so each one leaves it empty for whatever runs next in the same program.
 */
#include "imap/POP3ServiceValues.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/GlobalLocks.h"

namespace corvane {
namespace {

// Many sessions count at once: no addition is lost, and the copy for the
// pipe answer carries every counter.
TEST(POP3ServiceValuesTest, CountersAddUpUnderConcurrentSessions) {
    TStatistics& stats = IMAPStatistics();
    // A plain assignment, not an atomic one, so it has to happen before the threads start.
    stats = TStatistics{};
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&stats, t] {
            for (int i = 0; i < kRounds; ++i) {
                AddServerIn(stats, 3);
                AddServerOut(stats, 5);
                CountServerConnection(stats);
                CountMessageRetrieved(stats);
                // Each thread reports its own range of values; the highest is 7 * 20000 + 19999 =
                // 159999, which is kThreads * kRounds - 1.
                RaiseServerPeak(stats, static_cast<std::uint32_t>(t * kRounds + i));
            }
        });
    for (std::thread& t : threads) t.join();
    const TStatistics copy = SnapshotStatistics(stats);
    EXPECT_EQ(copy.ServerIn, 3LL * kThreads * kRounds);
    EXPECT_EQ(copy.ServerOut, 5LL * kThreads * kRounds);
    EXPECT_EQ(copy.ServerConns, static_cast<std::uint32_t>(kThreads * kRounds));
    EXPECT_EQ(copy.MessageOut, static_cast<std::uint32_t>(kThreads * kRounds));
    EXPECT_EQ(copy.ServerPeak, static_cast<std::uint32_t>(kThreads * kRounds - 1));
    stats = TStatistics{};
}

TEST(POP3ServiceValuesTest, OneLockPerMaildrop) {
    // The lock table functions enter tlHash, so the global locks are made first.
    CreateGlobalLocks(true);
    EXPECT_TRUE(LockPOP3Maildrop("ann@example.test"));
    EXPECT_FALSE(LockPOP3Maildrop("ann@example.test"));
    EXPECT_TRUE(LockPOP3Maildrop("bob@example.test"));
    // The refused second attempt for ann added no entry.
    EXPECT_EQ(POP3LockCount(), 2);
    UnlockPOP3Maildrop("ann@example.test");
    // Unlocking an address that was never locked leaves the table as it is; ann's renewed lock
    // then shows that her entry was really removed.
    UnlockPOP3Maildrop("nobody@example.test");
    EXPECT_TRUE(LockPOP3Maildrop("ann@example.test"));
    UnlockPOP3Maildrop("ann@example.test");
    UnlockPOP3Maildrop("bob@example.test");
    EXPECT_EQ(POP3LockCount(), 0);
}

}  // namespace
}  // namespace corvane
