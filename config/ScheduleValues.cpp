#include "config/ScheduleValues.h"

#include <cmath>
#include <cstring>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/ValueBuffers.h"
#include "core/DataModel.h"
#include "core/Schedules.h"
#include "net/pipe/PipeUnit.h"
#include "platform/codec/BufferPacking.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"

namespace corvane {

namespace {

// The ids of the schedule variables.
// clang-format off
enum : std::int32_t {
    S_ForceDial = 0, S_WeekDays_Mo = 2, S_WeekDays_Sa = 7, S_WeekDays_Su = 8,
    S_ScheduleType = 9, S_OnceAt = 10, S_Every = 11, S_WholeDay = 12, S_BetweenFrom = 13,
    S_BetweenTo = 14, S_Backup = 15, S_ScheduleWhen = 608, S_DaysInMonth = 609,
};
// clang-format on

constexpr std::int32_t kScheduleSize = static_cast<std::int32_t>(sizeof(TSchedule));

// The weekday byte of an S_WeekDays_ id (Sunday is byte 0).
int WeekdayByte(std::int32_t id) {
    return id == S_WeekDays_Su ? 0 : id - 1;
}

bool IsWeekdayId(std::int32_t id) {
    return id >= S_WeekDays_Mo && id <= S_WeekDays_Su;
}

TDateTime SecondsToDayFraction(std::int32_t seconds) {
    return seconds / 86400.0;
}

std::int32_t DayFractionToSeconds(TDateTime value) {
    return static_cast<std::int32_t>(std::llround(value * 86400.0));
}

std::uint32_t ReadU32(const std::uint8_t* p, std::int32_t offset) {
    std::uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

}  // namespace

std::int32_t SetScheduleValue(void* rec, std::int32_t recSize, std::int32_t index, std::int32_t id,
                              const void* valueBuf, std::int32_t valueSize) {
    if (!APIVariablesReady()) return E_CONFIG;
    if (recSize < kScheduleSize) return E_PARAMS;
    TSchedule work;
    std::memcpy(&work, rec, sizeof work);
    if (id < 0 || index < 0 || index > 6) return E_FAILURE;
    TItemSchedule& item = work.Items[index];
    std::int32_t result = S_OK;
    if (id == S_ForceDial) {
        work.ForceDial = ValueBufferToBool(valueBuf, valueSize);
    } else if (IsWeekdayId(id)) {
        item.WeekDays[WeekdayByte(id)] = ValueBufferToBool(valueBuf, valueSize);
    } else if (id == S_ScheduleType || id == S_ScheduleWhen) {
        std::int32_t typeValue = 0, whenValue = 0;
        SplitScheduleType(item.ScheduleType, typeValue, whenValue);
        if (id == S_ScheduleType)
            typeValue = ValueBufferToInt(valueBuf, valueSize);
        else
            whenValue = ValueBufferToInt(valueBuf, valueSize);
        JoinScheduleType(item.ScheduleType, typeValue, whenValue);
    } else if (id == S_OnceAt) {
        item.OnceAt = SecondsToDayFraction(ValueBufferToInt(valueBuf, valueSize));
    } else if (id == S_BetweenFrom) {
        item.BetweenFrom = SecondsToDayFraction(ValueBufferToInt(valueBuf, valueSize));
    } else if (id == S_BetweenTo) {
        item.BetweenTo = SecondsToDayFraction(ValueBufferToInt(valueBuf, valueSize));
    } else if (id == S_Every) {
        item.Every = ValueBufferToInt(valueBuf, valueSize);
    } else if (id == S_WholeDay) {
        item.WholeDay = ValueBufferToBool(valueBuf, valueSize);
    } else if (id == S_DaysInMonth) {
        std::uint32_t days = 0;
        ParseDaysInMonth(ValueBufferToString(valueBuf, valueSize), days);
        // The day set takes the item's first six bytes.
        std::memset(item.WeekDays, 0, 6);
        SetDaysInMonth(item, days);
    } else if (id == S_Backup) {
        UnpackBuffer(ValueBufferToString(valueBuf, valueSize), &work, kScheduleSize);
    } else {
        result = E_FAILURE;
    }
    std::memcpy(rec, &work, sizeof work);
    return result;
}

std::int32_t GetScheduleValue(const void* rec, std::int32_t recSize, std::int32_t index,
                              std::int32_t id, void* valueBuf, std::int32_t& valueSize) {
    if (!APIVariablesReady()) return E_CONFIG;
    if (recSize < kScheduleSize) return E_PARAMS;
    TSchedule work;
    std::memcpy(&work, rec, sizeof work);
    if (id < 0 || index < 0 || index > 6) return E_FAILURE;
    const TItemSchedule& item = work.Items[index];
    if (id == S_ForceDial) return BoolToValueBuffer(work.ForceDial != 0, valueBuf, valueSize);
    if (IsWeekdayId(id))
        return BoolToValueBuffer(item.WeekDays[WeekdayByte(id)] != 0, valueBuf, valueSize);
    if (id == S_ScheduleType || id == S_ScheduleWhen) {
        std::int32_t typeValue = 0, whenValue = 0;
        SplitScheduleType(item.ScheduleType, typeValue, whenValue);
        return IntToValueBuffer(id == S_ScheduleType ? typeValue : whenValue, valueBuf, valueSize);
    }
    if (id == S_OnceAt)
        return IntToValueBuffer(DayFractionToSeconds(item.OnceAt), valueBuf, valueSize);
    if (id == S_BetweenFrom)
        return IntToValueBuffer(DayFractionToSeconds(item.BetweenFrom), valueBuf, valueSize);
    if (id == S_BetweenTo)
        return IntToValueBuffer(DayFractionToSeconds(item.BetweenTo), valueBuf, valueSize);
    if (id == S_Every) return IntToValueBuffer(item.Every, valueBuf, valueSize);
    if (id == S_WholeDay) return BoolToValueBuffer(item.WholeDay != 0, valueBuf, valueSize);
    if (id == S_DaysInMonth)
        return StringToValueBuffer(DaysInMonthToString(item.WeekDays), valueBuf, valueSize);
    if (id == S_Backup)
        return StringToValueBuffer(PackBuffer(&work, kScheduleSize), valueBuf, valueSize);
    return E_FAILURE;
}

std::int32_t GetStatisticsValue(const void* rec, std::int32_t recSize, std::int32_t id,
                                void* valueBuf, std::int32_t& valueSize) {
    if (!APIVariablesReady()) return E_CONFIG;
    if (recSize < kStatisticsRecordSize) return E_PARAMS;
    if (id < 0) return E_FAILURE;
    const auto* p = static_cast<const std::uint8_t*>(rec);
    TDateTime start;
    std::memcpy(&start, p + 8, 8);
    auto bytesInK = [&](std::int32_t offset) {
        std::int64_t bytes;
        std::memcpy(&bytes, p + offset, 8);
        return static_cast<std::int32_t>(bytes / 1024);
    };
    std::int32_t value = 0;
    if (id == 0) {
        value = DateTimeToUnixTime(start);
    } else if (id >= 1 && id <= 4) {
        value = bytesInK(16 + (id - 1) * 8);
    } else if (id >= 5 && id <= 8) {
        value = static_cast<std::int32_t>(ReadU32(p, 48 + (id - 5) * 4));
    } else if (id == 11) {
        value = static_cast<std::int32_t>(ReadU32(p, 72));
    } else if (id >= 12 && id <= 22) {
        value = static_cast<std::int32_t>(ReadU32(p, 76 + (id - 12) * 4));
    } else if (id == 23 || id == 24) {
        value = static_cast<std::int32_t>(ReadU32(p, 64 + (id - 23) * 4));
    } else if (id == 25) {
        value = static_cast<std::int32_t>(ReadU32(p, 0));
    } else if (id == 26) {
        value =
            start != 0 ? static_cast<std::int32_t>(std::llround((Now() - start) * 86400.0)) : -1;
    } else if (id >= 27 && id <= 31) {
        value = static_cast<std::int32_t>(ReadU32(p, 120 + (id - 27) * 4));
    } else {
        return E_FAILURE;
    }
    return IntToValueBuffer(value, valueBuf, valueSize);
}

std::int32_t SetScheduleValue(TSchedule& schedule, std::int32_t index, std::int32_t id,
                              const void* valueBuf, std::int32_t valueSize) {
    return SetScheduleValue(&schedule, kScheduleSize, index, id, valueBuf, valueSize);
}

std::int32_t GetScheduleValue(const TSchedule& schedule, std::int32_t index, std::int32_t id,
                              void* valueBuf, std::int32_t& valueSize) {
    return GetScheduleValue(&schedule, kScheduleSize, index, id, valueBuf, valueSize);
}

std::int32_t GetStatisticsValue(const TStatistics& stats, std::int32_t id, void* valueBuf,
                                std::int32_t& valueSize) {
    static_assert(sizeof(TStatistics) == kStatisticsRecordSize);
    return GetStatisticsValue(&stats, kStatisticsRecordSize, id, valueBuf, valueSize);
}

}  // namespace corvane
