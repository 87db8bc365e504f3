#include "platform/rtl/SysDateTime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "platform/rtl/Exception.h"

namespace corvane {
namespace {

struct DateCase {
    int year, month, day;
    double serial;
};

TEST(SysDateTime, EncodeAndDecodeKnownDates) {
    const DateCase cases[] = {
        {1899, 12, 30, 0},  {1899, 12, 31, 1},       {1899, 12, 29, -1},     {1970, 1, 1, 25569},
        {1900, 2, 28, 60},  {1900, 3, 1, 61},        {2000, 2, 29, 36585},   {2009, 3, 5, 39877},
        {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {1600, 2, 29, -109512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.serial);
        std::uint16_t y, m, d;
        DecodeDate(c.serial, y, m, d);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
    }
}

// Walks every day of the calendar: decoding gives consecutive dates, the
// weekday advances by one, and encoding comes back to the same serial.
TEST(SysDateTime, EveryDayRoundTrips) {
    std::uint16_t py = 1, pm = 1, pd = 0;
    int pdow = 0;
    for (int n = -693593; n <= 2958465; ++n) {
        std::uint16_t y, m, d, dow;
        DecodeDateFully(n, y, m, d, dow);
        const bool nextDay = (y == py && m == pm && d == pd + 1) ||
                             (y == py && m == pm + 1 && d == 1 && pd == DaysInMonth(py, pm)) ||
                             (y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31);
        ASSERT_TRUE(nextDay || n == -693593) << n;
        if (n != -693593) {
            ASSERT_EQ(dow, pdow % 7 + 1) << n;
        }
        TDateTime back = 0;
        ASSERT_TRUE(TryEncodeDate(y, m, d, back)) << n;
        ASSERT_EQ(back, n);
        py = y;
        pm = m;
        pd = d;
        pdow = dow;
    }
    EXPECT_EQ(py, 9999);
    EXPECT_EQ(pm, 12);
    EXPECT_EQ(pd, 31);
}

TEST(SysDateTime, InvalidDatesAndTimesAreRejected) {
    struct Bad {
        int year, month, day;
    };
    const Bad dates[] = {{2001, 2, 29}, {1900, 2, 29}, {0, 1, 1},     {10000, 1, 1}, {2000, 13, 1},
                         {2000, 0, 1},  {2000, 1, 0},  {2000, 4, 31}, {-5, 1, 1},    {2000, -1, 1}};
    for (const auto& b : dates) {
        TDateTime v = 42;
        EXPECT_FALSE(TryEncodeDate(b.year, b.month, b.day, v)) << b.year << "-" << b.month;
        EXPECT_EQ(v, 42);
        EXPECT_THROW(EncodeDate(b.year, b.month, b.day), EConvertError);
    }
    struct BadTime {
        int h, m, s, ms;
    };
    const BadTime times[] = {{24, 0, 0, 0},   {0, 60, 0, 0}, {0, 0, 60, 0},
                             {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
    for (const auto& t : times) {
        TDateTime v = 42;
        EXPECT_FALSE(TryEncodeTime(t.h, t.m, t.s, t.ms, v));
        EXPECT_THROW(EncodeTime(t.h, t.m, t.s, t.ms), EConvertError);
    }
    EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / MSecsPerDay);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
}

TEST(SysDateTime, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2004));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2001));
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2100, 2), 28);
    EXPECT_EQ(DaysInMonth(2009, 4), 30);
    EXPECT_EQ(DaysInMonth(2009, 12), 31);
    EXPECT_EQ(DaysInMonth(2009, 0), 0);
    EXPECT_EQ(DaysInMonth(2009, 13), 0);
}

struct DecodeCase {
    double value;
    int year, month, day, hour, minute, second, msec;
};

// Negative date-times keep the absolute fraction as the time of day, and
// decoding rounds to the nearest millisecond (carrying into the date).
TEST(SysDateTime, DecodeNegativeAndRoundedValues) {
    const DecodeCase cases[] = {
        {-1.25, 1899, 12, 29, 6, 0, 0, 0},
        {-0.5, 1899, 12, 30, 12, 0, 0, 0},
        {-2.75, 1899, 12, 28, 18, 0, 0, 0},
        {1.9999999, 1899, 12, 31, 23, 59, 59, 991},
        {1.99999999999, 1900, 1, 1, 0, 0, 0, 0},
        {39877.58822916667, 2009, 3, 5, 14, 7, 3, 0},
        {-693593.5, 1, 1, 1, 12, 0, 0, 0},
        {-693594, 0, 0, 0, 0, 0, 0, 0},
        {3e6, 9999, 12, 31, 0, 0, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0, 0, 0},
        {std::numeric_limits<double>::infinity(), 9999, 12, 31, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint16_t y, mo, d, h, mi, s, ms;
        DecodeDateTime(c.value, y, mo, d, h, mi, s, ms);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(mo, c.month);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(h, c.hour);
        EXPECT_EQ(mi, c.minute);
        EXPECT_EQ(s, c.second);
        EXPECT_EQ(ms, c.msec);
    }
    EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
    EXPECT_EQ(ComposeDateTime(EncodeDate(2009, 3, 5), EncodeTime(12, 0, 0, 0)), 39877.5);
    EXPECT_EQ(EncodeDateTime(1899, 12, 28, 18, 0, 0, 0), -2.75);
}

TEST(SysDateTime, DayOfWeekCountsFromSunday) {
    EXPECT_EQ(DayOfWeek(0), 7);                        // Saturday 1899-12-30
    EXPECT_EQ(DayOfWeek(1), 1);                        // Sunday
    EXPECT_EQ(DayOfWeek(-1.25), 6);                    // Friday 1899-12-29
    EXPECT_EQ(DayOfWeek(25569.9), 5);                  // Thursday 1970-01-01
    EXPECT_EQ(DayOfWeek(EncodeDate(2009, 3, 8)), 1);   // a Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(2009, 3, 14)), 7);  // a Saturday
}

struct FormatCase {
    const char* format;
    double value;
    const char* expected;
};

TEST(SysDateTime, FormatDateTimeSpecifiers) {
    const double t = EncodeDateTime(2009, 3, 5, 14, 7, 9, 45);  // a Thursday
    const double july = 40000.75;                               // 2009-07-06 18:00, Monday
    const FormatCase cases[] = {
        {"d dd ddd dddd", t, "5 05 Thu Thursday"},
        {"m mm mmm mmmm mmmmm", t, "3 03 Mar March March"},
        {"yy yyyy y yyy yyyyy", t, "09 2009 09 2009 2009"},
        {"h hh n nn s ss z zz zzz", t, "14 14 7 07 9 09 45 045 045"},
        {"yyyy-mm-dd hh:nn:ss.zzz", t, "2009-03-05 14:07:09.045"},
        {"dd/mm/yyyy", t, "05/03/2009"},
        {"c", t, "5/3/09 14:07:09"},
        {"", t, "5/3/09 14:07:09"},
        {"c", EncodeDate(2009, 3, 5), "5/3/09"},
        {"c", 0.5, "30/12/99 12:00:00"},
        {"ddddd|dddddd|t|tt", t, "5/3/09|05 March 2009|14:07|14:07:09"},
        {"f", EncodeDate(2009, 3, 5), "5/3/09 00:00:00"},
        // m right after an hour (separators and quotes between do not
        // count, a blank or another specifier does) is the minute.
        {"hh:mm", t, "14:07"},
        {"hhmm", july, "1800"},
        {"h'x'm", july, "18x0"},
        {"hh mm", t, "14 03"},
        {"h d m", july, "18 6 7"},
        {"hh nn m", july, "18 00 7"},
        // 12-hour clock
        {"hh:nn am/pm", t, "02:07 pm"},
        {"h AM/PM", t, "2 PM"},
        {"h a/p A/P", t, "2 p P"},
        {"h:nn ampm", EncodeTime(0, 5, 0, 0), "12:05 AM"},
        {"h:nn am/pm", EncodeTime(12, 5, 0, 0), "12:05 pm"},
        {"h am/PM", 0.25, "6 am"},
        {"hh \"am/pm\" h", EncodeTime(13, 5, 0, 0), "13 am/pm 13"},
        // literals
        {"\"d m y\" d", t, "d m y 5"},
        {"'h''n'", t, "hn"},
        {"\"unterminated", t, "unterminated"},
        {"[yyyy] #b!", t, "[2009] #b!"},
        {"x/y:z", t, "x/09:45"},
        {"yyyy-mm-dd", -1.25, "1899-12-29"},
        {"hh:nn", -1.25, "06:00"},
        {"yyyy-mm-dd", -693594.5, "0000-00-00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected) << "format " << c.format;
    }
    EXPECT_EQ(DateToStr(t), "5/3/09");
    EXPECT_EQ(TimeToStr(t), "14:07:09");
    EXPECT_EQ(DateTimeToStr(t), "5/3/09 14:07:09");
}

TEST(SysDateTime, FormatRejectsAStrayA) {
    const char* bad[] = {"a", "yyyy aaa", "hh xa h am/pm", "Date"};
    for (const char* f : bad) EXPECT_THROW(FormatDateTime(f, 40000), EConvertError) << f;
    EXPECT_NO_THROW(FormatDateTime("\"a\" 'a'", 40000));
}

// Now() is the local clock: it agrees with the C library's local time of
// the same moment (to a few seconds, as the two readings are not taken at
// the same instant).
TEST(SysDateTime, NowIsLocalTime) {
    const time_t secs = ::time(nullptr);
    const TDateTime now = Now();
    struct tm tm;
    ::localtime_r(&secs, &tm);
    const double expected = EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                           tm.tm_min, tm.tm_sec % 60, 0);
    EXPECT_NEAR(now, expected, 5.0 / SecsPerDay);
    EXPECT_LE(Date(), now);
    EXPECT_GE(Time(), 0.0);
    EXPECT_LT(Time(), 1.0);
}

}  // namespace
}  // namespace corvane
