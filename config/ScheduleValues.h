// The schedule and statistics variables (S_ and ST_) on the records that
// travel in caller buffers: a TSchedule (284 bytes) edited item by item and
// a service statistics record (152 bytes) read counter by counter. Nothing
// here touches the settings or files; the routines require the interface
// to be started all the same (E_CONFIG otherwise).
#pragma once

#include <cstdint>

namespace corvane {

struct TSchedule;
struct TStatistics;

// The size of a service statistics record.
inline constexpr std::int32_t kStatisticsRecordSize = 152;

// Writes the S_ variable Id of item Index (0 to 6) of the TSchedule at Rec.
// 0; -5 not started; -3 RecSize below 284; -1 a negative or unknown id or
// an item index outside 0..6 (the record is then unchanged).
std::int32_t SetScheduleValue(void* rec, std::int32_t recSize, std::int32_t index, std::int32_t id,
                              const void* valueBuf, std::int32_t valueSize);

// Reads the S_ variable Id of item Index into the value buffer: the bytes
// written, or -5, -3 (RecSize below 284, or a short value buffer), -1.
std::int32_t GetScheduleValue(const void* rec, std::int32_t recSize, std::int32_t index,
                              std::int32_t id, void* valueBuf, std::int32_t& valueSize);

// Reads the ST_ counter Id of the statistics record at Rec: the bytes
// written, or -5, -3 (RecSize below 152, ValueSize untouched; or a short
// value buffer), -1 for a negative or unknown id.
std::int32_t GetStatisticsValue(const void* rec, std::int32_t recSize, std::int32_t id,
                                void* valueBuf, std::int32_t& valueSize);

// The same on whole records, as the library's callers hold them.
std::int32_t SetScheduleValue(TSchedule& schedule, std::int32_t index, std::int32_t id,
                              const void* valueBuf, std::int32_t valueSize);
std::int32_t GetScheduleValue(const TSchedule& schedule, std::int32_t index, std::int32_t id,
                              void* valueBuf, std::int32_t& valueSize);
std::int32_t GetStatisticsValue(const TStatistics& stats, std::int32_t id, void* valueBuf,
                                std::int32_t& valueSize);

}  // namespace corvane
