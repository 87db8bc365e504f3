/*
 * Checks the bit-to-counter mapping, the counting under contention and the host list. Counters
 * flattens a record into a vector in bit order, which lets the tests compare all thirteen counters
 * at once or sum them.
 */
#include "mail/queue/ResultStatistics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mail/queue/SMTPConnection.h"
#include "net/pipe/PipeUnit.h"

namespace corvane {
namespace {

// The thirteen counters in the order of their bits 0x0001 to 0x1000.
std::vector<std::uint32_t> Counters(const TStatistics& s) {
    return {s.FailedFilter, s.FailedGL,
            s.FailedTarpit, s.FailedRBL,
            s.FailedVirus,  s.FailedStaticFilter,
            s.FailedCF,     s.FailedSpamRefused,
            s.FailedSpam,   s.FailedSpamQuarantine,
            s.FailedCTSpam, s.FailedCTBulk,
            s.FailedSA};
}

// A fresh record per bit shows that the bit raises its own counter and leaves the others and
// MessageIn at zero.
TEST(ResultStatistics, EachBitCountsIntoItsCounter) {
    for (int bit = 0; bit < 13; ++bit) {
        TStatistics stats{};
        TSMTPConnection conn;
        conn.ResultFlags = 1 << bit;
        AddResultStatistics(conn, stats);
        std::vector<std::uint32_t> expected(13, 0);
        expected[bit] = 1;
        EXPECT_EQ(Counters(stats), expected) << "bit " << bit;
        EXPECT_EQ(stats.MessageIn, 0u);
    }
    TStatistics stats{};
    TSMTPConnection conn;
    // 0x0181 holds three counted bits, while 0x2000 and the sign bit have no counter. Two calls
    // therefore give 3 * 2 = 6 in total.
    conn.ResultFlags = 0x0181 | 0x2000 | static_cast<std::int32_t>(0x80000000u);
    AddResultStatistics(conn, stats);
    AddResultStatistics(conn, stats);
    EXPECT_EQ(stats.FailedFilter, 2u);
    EXPECT_EQ(stats.FailedSpamRefused, 2u);
    EXPECT_EQ(stats.FailedSpam, 2u);
    std::uint32_t sum = 0;
    for (std::uint32_t v : Counters(stats)) sum += v;
    EXPECT_EQ(sum, 6u);
}

TEST(ResultStatistics, ConcurrentMessagesLoseNoCount) {
    alignas(8) TStatistics stats{};
    // An unaligned copy of the record is counted too.
    alignas(8) unsigned char raw[sizeof(TStatistics) + 1] = {};
    // One byte past an 8-byte boundary, so increments here take the mutex path while those on
    // stats take the atomic one.
    auto* unaligned = reinterpret_cast<TStatistics*>(raw + 1);
    TSMTPConnection conn;
    // All thirteen bits are set, so every counter must end at 16 * 2000 = 32000.
    conn.ResultFlags = 0x1FFF;
    constexpr int kThreads = 16;
    constexpr int kMessages = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kMessages; ++i) {
                AddResultStatistics(conn, stats);
                AddResultStatistics(conn, *unaligned);
            }
        });
    // The plain reads below need every writer to have finished.
    for (std::thread& th : threads) th.join();
    for (std::uint32_t v : Counters(stats))
        EXPECT_EQ(v, static_cast<std::uint32_t>(kThreads * kMessages));
    // Copied into an aligned record, so the counters can be read as ordinary members.
    TStatistics copy;
    std::memcpy(&copy, raw + 1, sizeof copy);
    for (std::uint32_t v : Counters(copy))
        EXPECT_EQ(v, static_cast<std::uint32_t>(kThreads * kMessages));
}

TEST(ResultStatistics, LocalHostList) {
    EXPECT_EQ(LocalHostList(), "");
    SetLocalHostList("192.0.2.1;127.0.0.1;localhost");
    EXPECT_EQ(LocalHostList(), "192.0.2.1;127.0.0.1;localhost");
    // The list is process-wide; emptying it lets the first expectation hold again if the test is
    // repeated in the same process.
    SetLocalHostList("");
}

}  // namespace
}  // namespace corvane
