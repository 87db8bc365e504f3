#include "config/ScheduleValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/testing/APITestSupport.h"
#include "core/DataModel.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {
namespace {

class ScheduleValuesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0); }

    std::int32_t SetInt(std::int32_t index, std::int32_t id, std::int32_t value) {
        return SetScheduleValue(&schedule_, sizeof schedule_, index, id, &value, 4);
    }
    std::int32_t GetInt(std::int32_t index, std::int32_t id) {
        std::int32_t value = 0;
        std::int32_t size = 4;
        const std::int32_t r =
            GetScheduleValue(&schedule_, sizeof schedule_, index, id, &value, size);
        return r < 0 ? r : (r == 1 ? value & 0xFF : value);
    }
    std::string GetText(std::int32_t index, std::int32_t id) {
        char buf[1024];
        std::int32_t size = sizeof buf;
        const std::int32_t r = GetScheduleValue(&schedule_, sizeof schedule_, index, id, buf, size);
        return r < 0 ? "error" : std::string(buf, static_cast<std::size_t>(r));
    }

    testing::APITestInstallation inst_;
    TSchedule schedule_{};
};

TEST_F(ScheduleValuesTest, WeekdaysAndFlags) {
    EXPECT_EQ(SetInt(2, 8, 1), 0);  // S_WeekDays_Su
    EXPECT_EQ(schedule_.Items[2].WeekDays[0], 1);
    EXPECT_EQ(SetInt(2, 2, 1), 0);  // S_WeekDays_Mo
    EXPECT_EQ(schedule_.Items[2].WeekDays[1], 1);
    EXPECT_EQ(SetInt(0, 7, 1), 0);  // S_WeekDays_Sa
    EXPECT_EQ(schedule_.Items[0].WeekDays[6], 1);
    EXPECT_EQ(GetInt(2, 8), 1);
    EXPECT_EQ(GetInt(2, 3), 0);
    EXPECT_EQ(SetInt(5, 0, 1), 0);  // S_ForceDial
    EXPECT_EQ(schedule_.ForceDial, 1);
    EXPECT_EQ(SetInt(1, 12, 1), 0);  // S_WholeDay
    EXPECT_EQ(GetInt(1, 12), 1);
    EXPECT_EQ(SetInt(1, 11, 900), 0);  // S_Every
    EXPECT_EQ(GetInt(1, 11), 900);
}

TEST_F(ScheduleValuesTest, TimesAreSecondsOfTheDay) {
    for (std::int32_t id : {10, 13, 14}) {
        EXPECT_EQ(SetInt(3, id, 3600), 0);
        EXPECT_EQ(GetInt(3, id), 3600);
    }
    EXPECT_DOUBLE_EQ(schedule_.Items[3].OnceAt, 1.0 / 24);
}

TEST_F(ScheduleValuesTest, TypeAndWhenJoinIntoTheStoredKind) {
    EXPECT_EQ(SetInt(0, 608, 2), 0);  // S_ScheduleWhen disabled
    EXPECT_EQ(schedule_.Items[0].ScheduleType, stDisabled);
    EXPECT_EQ(SetInt(0, 608, 0), 0);
    EXPECT_EQ(SetInt(0, 9, 0), 0);
    EXPECT_EQ(schedule_.Items[0].ScheduleType, stEvery);
    EXPECT_EQ(SetInt(0, 9, 1), 0);
    EXPECT_EQ(SetInt(0, 608, 1), 0);
    EXPECT_EQ(schedule_.Items[0].ScheduleType, stMonthlyOnce);
    EXPECT_EQ(GetInt(0, 9), 1);
    EXPECT_EQ(GetInt(0, 608), 1);
}

TEST_F(ScheduleValuesTest, DaysInMonthAndBackup) {
    const std::string days = "1;15;31;32";
    EXPECT_EQ(SetScheduleValue(&schedule_, sizeof schedule_, 4, 609, days.data(),
                               static_cast<std::int32_t>(days.size())),
              0);
    EXPECT_EQ(GetText(4, 609), "1;15;31");

    const std::string packed = GetText(0, 15);
    TSchedule copy{};
    ASSERT_EQ(SetScheduleValue(&copy, sizeof copy, 0, 15, packed.data(),
                               static_cast<std::int32_t>(packed.size())),
              0);
    EXPECT_EQ(std::memcmp(&copy, &schedule_, sizeof copy), 0);
}

TEST_F(ScheduleValuesTest, Failures) {
    std::int32_t value = 1;
    std::int32_t size = 4;
    EXPECT_EQ(GetScheduleValue(&schedule_, 200, 0, 0, &value, size), E_PARAMS);
    EXPECT_EQ(SetScheduleValue(&schedule_, 283, 0, 0, &value, 4), E_PARAMS);
    EXPECT_EQ(SetInt(0, -1, 1), E_FAILURE);
    EXPECT_EQ(SetInt(0, 16, 1), E_FAILURE);
    EXPECT_EQ(GetInt(0, 16), E_FAILURE);
    // An item outside the seven is refused, and nothing is written.
    const TSchedule before = schedule_;
    EXPECT_EQ(SetInt(7, 8, 1), E_FAILURE);
    EXPECT_EQ(SetInt(-1, 8, 1), E_FAILURE);
    EXPECT_EQ(GetInt(7, 8), E_FAILURE);
    EXPECT_EQ(std::memcmp(&before, &schedule_, sizeof before), 0);
    size = 0;
    EXPECT_EQ(GetScheduleValue(&schedule_, sizeof schedule_, 0, 0, &value, size), E_PARAMS);
    EXPECT_EQ(size, 1);
    ResetAPIConfiguration();
    EXPECT_EQ(SetInt(0, 8, 1), E_CONFIG);
    EXPECT_EQ(GetInt(0, 8), E_CONFIG);
}

TEST_F(ScheduleValuesTest, StatisticsCounters) {
    unsigned char rec[kStatisticsRecordSize] = {};
    auto put32 = [&](int offset, std::uint32_t v) { std::memcpy(rec + offset, &v, 4); };
    const std::int64_t out = 1500000;
    std::memcpy(rec + 16, &out, 8);
    put32(0, 111);
    put32(48, 5);
    put32(72, 77);
    put32(76, 12);
    put32(116, 22);
    put32(120, 27);
    put32(136, 31);
    auto get = [&](std::int32_t id) {
        std::int32_t value = 0;
        std::int32_t size = 4;
        const std::int32_t r = GetStatisticsValue(rec, sizeof rec, id, &value, size);
        return r < 0 ? r : value;
    };
    EXPECT_EQ(get(1), 1464);  // ST_ServerOut in kB
    EXPECT_EQ(get(25), 111);  // ST_WorkingSetSize
    EXPECT_EQ(get(5), 5);
    EXPECT_EQ(get(11), 77);
    EXPECT_EQ(get(12), 12);  // ST_SMTP_MessageOut and ST_SIP_PacketsIn
    EXPECT_EQ(get(22), 22);
    EXPECT_EQ(get(27), 27);
    EXPECT_EQ(get(31), 31);
    EXPECT_EQ(get(26), -1);  // no start time
    EXPECT_EQ(get(0), 0);
    for (std::int32_t id : {9, 10, 32, -1}) EXPECT_EQ(get(id), E_FAILURE) << id;

    const TDateTime start = Now() - 1.0 / 24;
    std::memcpy(rec + 8, &start, 8);
    EXPECT_NEAR(get(26), 3600, 5);
    const TDateTime epochPlusDay = 25570.0;  // 1970-01-02
    std::memcpy(rec + 8, &epochPlusDay, 8);
    EXPECT_EQ(get(0), 86400);

    std::int32_t value = 0;
    std::int32_t size = 77;
    EXPECT_EQ(GetStatisticsValue(rec, 151, 1, &value, size), E_PARAMS);
    EXPECT_EQ(size, 77);
}

}  // namespace
}  // namespace corvane
