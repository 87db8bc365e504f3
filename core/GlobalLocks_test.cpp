/*
 * Tests the lock table through a full cycle of emptying, filling, refilling and emptying, then the
 * nesting count of a gate. The first test works on the process-wide table, the second on a local
 * pool, so it needs no table.
 */
#include "core/GlobalLocks.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane {
namespace {

constexpr TThreadLockType kAllKinds[] = {tlStandard, tlQueue, tlListServer, tlFile, tlCache,  tlDB,
                                         tlProxy,    tlHash,  tlPurple,     tlLog,  tlPOPSMTP};

TEST(GlobalLockTableTest, MadeAndFreedWithAllKindsAndGates) {
    // Starts from an empty table, whatever ran earlier in this process.
    CreateGlobalLocks(false);
    for (auto kind : kAllKinds) EXPECT_EQ(GlobalLockOf(kind), nullptr);
    EXPECT_EQ(DatabaseGate(), nullptr);

    CreateGlobalLocks(true);
    std::set<std::recursive_mutex*> locks;
    for (auto kind : kAllKinds) {
        ASSERT_NE(GlobalLockOf(kind), nullptr) << int(kind);
        locks.insert(GlobalLockOf(kind));
    }
    // The set drops duplicates, so 11 entries prove that no two kinds share a lock.
    EXPECT_EQ(locks.size(), 11u);
    // One past tlPOPSMTP, the first value outside the table.
    EXPECT_EQ(GlobalLockOf(static_cast<TThreadLockType>(11)), nullptr);

    TThreadSession* gates[] = {AntiVirusGate(), AntiSpamGate(), ContentFilterGate(),
                               WebServiceGate(), DatabaseGate()};
    for (auto* g : gates) {
        ASSERT_NE(g, nullptr);
        ASSERT_NE(g->Pool, nullptr);
        EXPECT_EQ(g->Pool->FreeSlots(), -1);  // unlimited
        ASSERT_NE(g->Lock, nullptr);
    }
    EXPECT_EQ(DatabaseGate()->Lock, GlobalLockOf(tlDB));
    // Stops before index 4, the database gate, whose lock is in the table.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(locks.count(gates[i]->Lock), 0u);

    // Making it again keeps what exists.
    auto* standard = GlobalLockOf(tlStandard);
    // The addresses are kept to show that the second call replaces neither the locks nor the
    // pools.
    auto* dbPool = DatabaseGate()->Pool.get();
    CreateGlobalLocks(true);
    EXPECT_EQ(GlobalLockOf(tlStandard), standard);
    EXPECT_EQ(DatabaseGate()->Pool.get(), dbPool);

    CreateGlobalLocks(false);
    EXPECT_EQ(GlobalLockOf(tlDB), nullptr);
    EXPECT_EQ(AntiSpamGate(), nullptr);
}

TEST(GateEnterLeaveTest, NestedEntersHoldOneSlot) {
    TPoolSemaphore pool;
    pool.SetLimit(2);
    std::int32_t nest = 0;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(GateEnterLeave(&pool, true, nest));
    EXPECT_EQ(nest, 3);
    // Three enters took one slot: 2 - 1 = 1.
    EXPECT_EQ(pool.FreeSlots(), 1);
    GateEnterLeave(&pool, false, nest);
    GateEnterLeave(&pool, false, nest);
    EXPECT_EQ(pool.FreeSlots(), 1);  // still held by the outermost enter
    // The count falls from 1 to 0 here, which gives the slot back.
    GateEnterLeave(&pool, false, nest);
    EXPECT_EQ(nest, 0);
    EXPECT_EQ(pool.FreeSlots(), 2);

    // A missing gate only counts.
    GateEnterLeave(nullptr, true, nest);
    EXPECT_EQ(nest, 1);
    GateEnterLeave(nullptr, false, nest);
    EXPECT_EQ(nest, 0);
}

}  // namespace
}  // namespace corvane
