/*
 * Exercises the schedule decisions and the field conversions with fixed times in January 2024, so
 * the results do not hang on the clock. The first test runs a table of items, last runs and
 * moments through IsInScheduleItemAt; the second carries one last-run variable through successive
 * calls and then lets IsInScheduleAt look through several items. The third takes kinds, month-day
 * words and day changes through their conversions. Zeroed records from Item are the base, so a
 * field that a test does not set is 0.
 */
#include "core/Schedules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/rtl/SysDateTime.h"

namespace corvane {
namespace {

TDateTime At(int day, int hour, int minute, int second = 0) {
    // January 2024: the 1st is a Monday.
    return EncodeDateTime(2024, 1, day, hour, minute, second, 0);
}

TItemSchedule Item(TScheduleType type) {
    TItemSchedule item;
    // Zeroing leaves no day set, an empty window and WholeDay off, so a test states just the
    // fields its case depends on.
    std::memset(&item, 0, sizeof item);
    item.ScheduleType = type;
    return item;
}

TEST(ScheduleTest, DecisionsOverDaysAndTimes) {
    TItemSchedule onceMonday = Item(stOnce);
    onceMonday.WeekDays[1] = 1;  // Monday
    onceMonday.OnceAt = EncodeTime(8, 30, 0, 0);

    // The window starts later than it ends, so it runs across midnight: 23:10 and 05:00 lie
    // inside, 12:00 outside. With a last run at 23:00, 23:03 is 180 of the 300 seconds and is
    // refused, while 23:05 is exactly 300 and must count as due.
    TItemSchedule night = Item(stEvery);
    for (int d = 0; d < 7; ++d) night.WeekDays[d] = 1;
    night.Every = 300;
    night.BetweenFrom = EncodeTime(22, 0, 0, 0);
    night.BetweenTo = EncodeTime(6, 0, 0, 0);

    // Keeps the weekdays and the 300 seconds of night. The refused rows at 08:59 and 17:30 are
    // long past the interval since 08:00, so the window alone decides them.
    TItemSchedule office = night;
    office.BetweenFrom = EncodeTime(9, 0, 0, 0);
    office.BetweenTo = EncodeTime(17, 0, 0, 0);

    TItemSchedule allDay = night;
    allDay.WholeDay = 1;

    TItemSchedule monthlyOnce = Item(stMonthlyOnce);
    // Days 1 and 15 give bits 1 and 15: 2 + 32768 = 0x8002, stored as the bytes 02 80 00 00 at the
    // start of WeekDays.
    std::uint32_t firstAndFifteenth = 0;
    ParseDaysInMonth("1;15", firstAndFifteenth);
    SetDaysInMonth(monthlyOnce, firstAndFifteenth);
    monthlyOnce.OnceAt = EncodeTime(0, 0, 0, 0);

    TItemSchedule monthlyEvery = Item(stMonthlyEvery);
    // Day 31 is the top bit of the word, so the constant has to be unsigned. The row for the 30th
    // has the same 60 seconds behind it and fails on the day alone.
    SetDaysInMonth(monthlyEvery, 1u << 31);
    monthlyEvery.Every = 60;
    monthlyEvery.WholeDay = 1;

    // Differs from onceMonday in its kind only, and is asked at the Monday 08:30 at which that
    // item is due.
    TItemSchedule disabled = onceMonday;
    disabled.ScheduleType = stDisabled;

    struct Case {
        const char* what;
        const TItemSchedule* item;
        // 0 stands for no run yet in the once rows. The every rows give a real time, since a 0
        // would be replaced by now and the item would not be due.
        TDateTime lastRun;
        TDateTime now;
        bool due;
    };
    // clang-format off
    const Case cases[] = {
        {"once Monday 08:30:00",        &onceMonday, 0, At(1, 8, 30, 0), true},
        {"once Monday 08:30:59",        &onceMonday, 0, At(1, 8, 30, 59), true},
        {"once Monday 08:31",           &onceMonday, 0, At(1, 8, 31, 0), false},
        {"once Monday 08:29:59",        &onceMonday, 0, At(1, 8, 29, 59), false},
        {"once Tuesday 08:30",          &onceMonday, 0, At(2, 8, 30, 0), false},
        {"once next Monday 08:30",      &onceMonday, At(1, 8, 30, 5), At(8, 8, 30, 10), true},
        {"once again in the minute",    &onceMonday, At(1, 8, 30, 5), At(1, 8, 30, 40), false},
        {"night 23:10",                 &night, At(3, 23, 0), At(3, 23, 10), true},
        {"night 05:00 after midnight",  &night, At(3, 23, 0), At(4, 5, 0), true},
        {"night 06:00 edge",            &night, At(3, 23, 0), At(4, 6, 0), true},
        {"night 12:00 outside",         &night, At(3, 23, 0), At(4, 12, 0), false},
        {"night 23:03 too soon",        &night, At(3, 23, 0), At(3, 23, 3), false},
        {"night 23:05 interval done",   &night, At(3, 23, 0), At(3, 23, 5), true},
        {"office 12:00",                &office, At(3, 8, 0), At(3, 12, 0), true},
        {"office 17:30",                &office, At(3, 8, 0), At(3, 17, 30), false},
        {"office 08:59",                &office, At(3, 8, 0), At(3, 8, 59), false},
        {"whole day 03:00",             &allDay, At(3, 2, 0), At(3, 3, 0), true},
        {"monthly once 1st",            &monthlyOnce, 0, At(1, 0, 0), true},
        {"monthly once 15th",           &monthlyOnce, 0, At(15, 0, 0, 30), true},
        {"monthly once 2nd",            &monthlyOnce, 0, At(2, 0, 0), false},
        {"monthly every 31st",          &monthlyEvery, At(31, 9, 0), At(31, 9, 1), true},
        {"monthly every 30th",          &monthlyEvery, At(30, 9, 0), At(30, 9, 1), false},
        {"disabled",                    &disabled, 0, At(1, 8, 30), false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The function takes the last run by reference and may write it, so the constant row is
        // copied first.
        TDateTime last = c.lastRun;
        EXPECT_EQ(IsInScheduleItemAt(last, *c.item, c.now), c.due) << c.what;
    }
}

TEST(ScheduleTest, FirstRunWaitsOneIntervalAndScheduleTakesAnyItem) {
    TItemSchedule every = Item(stEvery);
    for (int d = 0; d < 7; ++d) every.WeekDays[d] = 1;
    every.Every = 600;
    every.WholeDay = 1;
    // One variable goes through the three calls: the first turns 0 into 10:00 and is not due,
    // 10:09 is 540 of 600 seconds, and 10:10 completes the interval.
    TDateTime last = 0;
    EXPECT_FALSE(IsInScheduleItemAt(last, every, At(3, 10, 0)));
    EXPECT_DOUBLE_EQ(last, At(3, 10, 0));
    EXPECT_FALSE(IsInScheduleItemAt(last, every, At(3, 10, 9)));
    EXPECT_TRUE(IsInScheduleItemAt(last, every, At(3, 10, 10)));

    TSchedule schedule;
    std::memset(&schedule, 0, sizeof schedule);
    schedule.Items[0] = Item(stDisabled);
    schedule.Items[1] = Item(stOnce);
    schedule.Items[1].WeekDays[3] = 1;  // Wednesday
    schedule.Items[1].OnceAt = EncodeTime(7, 0, 0, 0);
    schedule.Count = 1;
    // The once kind only reads this value, so it stays 0 and the same minute can be asked again by
    // the later checks.
    TDateTime run = 0;
    EXPECT_FALSE(IsInScheduleAt(run, schedule, At(3, 7, 0)));  // item 2 not in use
    schedule.Count = 2;
    EXPECT_TRUE(IsInScheduleAt(run, schedule, At(3, 7, 0)));
    schedule.Count = 200;  // more than seven: seven
    EXPECT_TRUE(IsInScheduleAt(run, schedule, At(3, 7, 0)));
}

TEST(ScheduleTest, ValueMappings) {
    struct Pair {
        TScheduleType type;
        int typeValue, whenValue;
    };
    const Pair pairs[] = {{stEvery, 0, 0},
                          {stOnce, 1, 0},
                          {stDisabled, 0, 2},
                          {stMonthlyEvery, 0, 1},
                          {stMonthlyOnce, 1, 1}};
    for (const Pair& p : pairs) {
        // Starting at -1, which no pair uses, shows that both outputs are written.
        std::int32_t t = -1, w = -1;
        SplitScheduleType(p.type, t, w);
        EXPECT_EQ(t, p.typeValue);
        EXPECT_EQ(w, p.whenValue);
        // Starts at a kind other than the expected one, so a call that left it unchanged would
        // fail the comparison.
        TScheduleType joined = stDisabled;
        if (p.type == stDisabled) joined = stEvery;
        JoinScheduleType(joined, p.typeValue, p.whenValue);
        EXPECT_EQ(joined, p.type);
    }
    TScheduleType t = stOnce;
    JoinScheduleType(t, 2, 1);
    EXPECT_EQ(t, stDisabled);
    t = stOnce;
    JoinScheduleType(t, 3, 0);
    EXPECT_EQ(t, stOnce);  // unknown pair: unchanged
    std::int32_t tv = 7, wv = 7;
    SplitScheduleType(static_cast<TScheduleType>(9), tv, wv);
    EXPECT_EQ(tv, 7);

    // Starts with every bit set, to show that parsing replaces the old set instead of adding to
    // it.
    std::uint32_t word = 0xFFFFFFFFu;
    ParseDaysInMonth("0;5;32;x", word);
    EXPECT_EQ(word, 1u << 5);
    // Blanks around a number are accepted and the repeated 15 counts once, giving 0x80008002; the
    // text form below comes back in ascending order whatever the input order was.
    ParseDaysInMonth("31; 1 ;15;15", word);
    TItemSchedule item = Item(stMonthlyOnce);
    SetDaysInMonth(item, word);
    EXPECT_EQ(DaysInMonthToString(item.WeekDays), "1;15;31");
    EXPECT_EQ(item.WeekDays[0], 2);  // bit 1 in the first byte, little-endian
    TMonthDays days;
    UnpackDaySet(item.WeekDays, days);
    // Array indexes are one below the day: 0, 14 and 30 are days 1, 15 and 31.
    EXPECT_TRUE(days[0] && days[14] && days[30]);
    EXPECT_FALSE(days[1]);
    std::uint32_t packed = 0;
    PackDaySet(days, packed);
    EXPECT_EQ(packed, word);
    ParseDaysInMonth("", word);
    EXPECT_EQ(DaysInMonthToString(reinterpret_cast<const ByteBool*>(&word)), "");

    EXPECT_DOUBLE_EQ(SecondsToDateTime(43200), 0.5);
    // 0 differs from the date of any time used here, so the first call reports a change. What is
    // stored is the date without its time, as the last check shows.
    TDateTime lastDay = 0;
    EXPECT_TRUE(DayChangedAt(lastDay, At(3, 23, 59)));
    EXPECT_FALSE(DayChangedAt(lastDay, At(3, 23, 59, 30)));
    EXPECT_TRUE(DayChangedAt(lastDay, At(4, 0, 0, 1)));  // once after midnight
    EXPECT_FALSE(DayChangedAt(lastDay, At(4, 12, 0)));
    EXPECT_DOUBLE_EQ(lastDay, EncodeDate(2024, 1, 4));
}

}  // namespace
}  // namespace corvane
