#include "net/pipe/StatisticsCounters.h"

#include <atomic>
#include <cstddef>

namespace corvane {

namespace {

void AddInt64(std::int64_t& counter, std::int64_t value) {
    std::atomic_ref<std::int64_t>(counter).fetch_add(value, std::memory_order_relaxed);
}

}  // namespace

void AddStatisticsCounter(std::uint32_t& counter, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(counter).fetch_add(value, std::memory_order_relaxed);
}

void StoreStatisticsCounter(std::uint32_t& counter, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(counter).store(value, std::memory_order_relaxed);
}

void RaiseStatisticsPeak(std::uint32_t& peak, std::uint32_t value) {
    std::atomic_ref<std::uint32_t> p(peak);
    std::uint32_t seen = p.load(std::memory_order_relaxed);
    while (value > seen && !p.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void AddServerIn(TStatistics& stats, std::int64_t bytes) {
    AddInt64(stats.ServerIn, bytes);
}
void AddServerOut(TStatistics& stats, std::int64_t bytes) {
    AddInt64(stats.ServerOut, bytes);
}
void CountServerConnection(TStatistics& stats) {
    AddStatisticsCounter(stats.ServerConns, 1);
}
void RaiseServerPeak(TStatistics& stats, std::uint32_t active) {
    RaiseStatisticsPeak(stats.ServerPeak, active);
}

TStatistics SnapshotStatistics(TStatistics& s) {
    TStatistics copy{};
    copy.WorkingSetSize = s.WorkingSetSize;
    copy.Time = s.Time;
    for (std::int64_t TStatistics::*field : {&TStatistics::ServerOut, &TStatistics::ServerIn,
                                             &TStatistics::ClientOut, &TStatistics::ClientIn})
        copy.*field = std::atomic_ref<std::int64_t>(s.*field).load(std::memory_order_relaxed);
    // The 32-bit counters from Server (offset 48) to the end of the record.
    static_assert(offsetof(TStatistics, Server) == 48 && sizeof(TStatistics) == 152);
    auto* from = reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(&s) + 48);
    auto* to = reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(&copy) + 48);
    for (std::size_t i = 0; i < (sizeof(TStatistics) - 48) / 4; ++i)
        to[i] = std::atomic_ref<std::uint32_t>(from[i]).load(std::memory_order_relaxed);
    return copy;
}

}  // namespace corvane
