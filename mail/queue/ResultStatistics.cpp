/*
 * Turns the result bits of a processed message into increments of a statistics record. A constant
 * table pairs each bit with the byte offset of its counter, so one loop serves them all, and
 * Increment does the thread-safe addition at that offset. The host name list is separate state
 * behind its own mutex.
 */
#include "mail/queue/ResultStatistics.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "mail/queue/SMTPConnection.h"
#include "net/pipe/PipeUnit.h"

namespace corvane {

namespace {

struct ResultCounter {
    std::int32_t Bit;
    std::size_t Offset;
};

constexpr ResultCounter kCounters[] = {
    {rfRules, offsetof(TStatistics, FailedFilter)},
    {rfGreylist, offsetof(TStatistics, FailedGL)},
    {rfTarpit, offsetof(TStatistics, FailedTarpit)},
    {rfDNSBL, offsetof(TStatistics, FailedRBL)},
    {rfVirus, offsetof(TStatistics, FailedVirus)},
    {rfStaticFilter, offsetof(TStatistics, FailedStaticFilter)},
    {rfContentFilter, offsetof(TStatistics, FailedCF)},
    {rfSpamRefused, offsetof(TStatistics, FailedSpamRefused)},
    {rfSpam, offsetof(TStatistics, FailedSpam)},
    {rfSpamQuarantine, offsetof(TStatistics, FailedSpamQuarantine)},
    {rfCloudSpam, offsetof(TStatistics, FailedCTSpam)},
    {rfCloudBulk, offsetof(TStatistics, FailedCTBulk)},
    {rfRuleScore, offsetof(TStatistics, FailedSA)},
};

// The counters lie on 4-byte offsets of the packed record; a record that
// itself stands on a 4-byte boundary (as every one the service keeps does)
// can be counted with atomic_ref.
static_assert(offsetof(TStatistics, FailedGL) % 4 == 0 && offsetof(TStatistics, FailedSA) % 4 == 0);

std::mutex gUnalignedMutex;

// The path depends only on the counter's address, so one counter is never raised by both the
// atomic and the mutex way, which would not exclude each other.
void Increment(TStatistics& stats, std::size_t offset) {
    auto* counter =
        reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(&stats) + offset);
    if (reinterpret_cast<std::uintptr_t>(counter) %
            std::atomic_ref<std::uint32_t>::required_alignment ==
        0) {
        // Relaxed order is enough for independent tallies, but a concurrent reader may see one
        // message's bits only partly counted.
        std::atomic_ref<std::uint32_t>(*counter).fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A record somewhere unaligned: still no lost count.
    std::lock_guard<std::mutex> guard(gUnalignedMutex);
    std::uint32_t value;
    std::memcpy(&value, counter, sizeof value);
    ++value;
    std::memcpy(counter, &value, sizeof value);
}

std::mutex gLocalHostMutex;
std::string gLocalHostList;

}  // namespace

void AddResultStatistics(const TSMTPConnection& conn, TStatistics& stats) {
    // Bits are tested independently: 0x0181 raises FailedFilter, FailedSpamRefused and FailedSpam
    // by one each.
    for (const ResultCounter& c : kCounters)
        if (conn.ResultFlags & c.Bit) Increment(stats, c.Offset);
}

void AddMessageInStatistic(TStatistics& stats) {
    Increment(stats, offsetof(TStatistics, MessageIn));
}

// Returns a copy made under the lock; a reference would outlive the guard and race with
// SetLocalHostList.
std::string LocalHostList() {
    std::lock_guard<std::mutex> guard(gLocalHostMutex);
    return gLocalHostList;
}

void SetLocalHostList(std::string_view list) {
    std::lock_guard<std::mutex> guard(gLocalHostMutex);
    gLocalHostList.assign(list);
}

}  // namespace corvane
