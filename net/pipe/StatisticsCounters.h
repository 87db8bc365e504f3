// Atomic counters over the fields of a 152-byte statistics record: every
// session of a service adds to its service's record at once, and the pipe
// answer copies it out whole.
#pragma once

#include <cstdint>

#include "net/pipe/PipeUnit.h"

namespace corvane {

// Bytes received from (ServerIn) and sent to (ServerOut) the clients of
// the listeners, one more listener session (ServerConns), and the peak of
// concurrent connections raised to Active. Relaxed atomic additions, so no
// count is lost when many sessions add at once; the record must be 8-byte
// aligned.
void AddServerIn(TStatistics& stats, std::int64_t bytes);
void AddServerOut(TStatistics& stats, std::int64_t bytes);
void CountServerConnection(TStatistics& stats);
void RaiseServerPeak(TStatistics& stats, std::uint32_t active);
// One relaxed atomic addition to a 32-bit counter of a record.
void AddStatisticsCounter(std::uint32_t& counter, std::uint32_t value);
// Sets a 32-bit counter of a record (an atomic store).
void StoreStatisticsCounter(std::uint32_t& counter, std::uint32_t value);
// Raises a 32-bit peak of a record to Value when that is higher.
void RaiseStatisticsPeak(std::uint32_t& peak, std::uint32_t value);
// A copy of the record read field by field with atomic loads.
TStatistics SnapshotStatistics(TStatistics& stats);

}  // namespace corvane
