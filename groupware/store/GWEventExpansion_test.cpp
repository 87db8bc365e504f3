// The expansion of stored events into an interval, on both engines: single
// events, occurrences of series with deleted and replaced occurrences,
// several-day occurrences found from a later day, counts, holiday rows of
// the session's sets, the ten-year limit, and a table of series whose
// occurrences over two years python3-dateutil computes from the same rules
// (with the exceptions as EXDATE and the replacements as RDATE).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWHolidays.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/testing/GroupwareCalendarStore.h"
#include "groupware/testing/RecurrenceRules.h"
#include "groupware/versit/VersitTestZone.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/DateUtils.h"
#include "store/AccountServices.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::GroupwareCalendarTest;

// Gives the day number in which the tables and the interval hold dates. The number equals Python's
// date ordinal plus 1721425, which the comparison with the calendar library below relies on: 1
// January 2025 has ordinal 739252 and is day 2460677.
std::int32_t JD(int y, int m, int d) {
    return DateToJulianDay(EncodeDate(y, m, d));
}

// The interval text has four fields parted by semicolons: the range, a field these tests leave
// empty, the requester's time zone, and a number of extra days. Both ends of the range belong to
// it, so the same day given twice asks for that one day.
std::string Interval(std::int32_t from, std::int32_t to) {
    return std::to_string(from) + "-" + std::to_string(to) + ";;;0";
}

// (evn_id, evnstartdate, evnenddate) of every row after the header.
std::multiset<std::tuple<std::string, std::int32_t, std::int32_t>> Occurrences(std::string text) {
    std::multiset<std::tuple<std::string, std::int32_t, std::int32_t>> out;
    std::vector<std::string> columns;
    // A text without a readable header counts as no rows. An empty answer and a header without
    // rows therefore look alike here, and a test that must tell them apart compares the text
    // itself with "".
    if (!ReadResultHeader(text, columns)) return out;
    for (const std::string& row : SplitResultRows(text))
        out.emplace(GetResultField(row, "evn_id", columns),
                    std::stoi(GetResultField(row, "evnstartdate", columns)),
                    std::stoi(GetResultField(row, "evnenddate", columns)));
    // A multiset keeps repeated rows, so an occurrence listed twice fails a comparison, while the
    // order of the rows plays no part in it.
    return out;
}

class GWEventExpansionTest : public GroupwareCalendarTest {
  protected:
    // A failed statement makes ASSERT_TRUE leave this helper only. The test is marked as failed
    // but goes on with its next line, so later mismatches may just follow from the first message.
    void Exec(const std::string& sql) { ASSERT_TRUE(GWExecSQL(sql)) << sql << GetLastGWDBError(); }
    // Stores an all-day event: both times are -1, and the end date is the day after the last one,
    // so an event on 5 March alone ends on 6 March. Tests that need times set them afterwards with
    // an UPDATE. An empty rcr makes a single event, a series id makes the first occurrence of that
    // series, and "-" is used for an event that replaces an occurrence.
    void Event(const std::string& id, const std::string& rcr, std::int32_t start, std::int32_t end,
               const std::string& title = "t", const std::string& group = "g1") {
        Exec(
            "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNRCR_ID, EvnClass, EvnTitle, EvnStartDate, "
            "EvnEndDate, EvnStartTime, EvnEndTime) VALUES ('" +
            id + "', '" + group + "', '" + rcr + "', 'E', '" + title + "', " +
            std::to_string(start) + ", " + std::to_string(end) + ", -1, -1)");
    }
    // Stores the rule of a series; its start and length come from the Event row that carries the
    // same rcr. A count or end date of 0 sets no limit, so with both at 0 the series runs on
    // through whatever interval is asked for.
    void Series(const std::string& rcr, const TRcrRule& r, std::int32_t count = 0,
                std::int32_t endDate = 0) {
        Exec(
            "INSERT INTO EventRecurrence (RCR_ID, RcrCount, RcrEndDate, RcrDayRepetition, "
            "RcrDayOfWeekNumber, RcrWeekRepetition, RcrWeekOfMonthNumber, RcrMonthRepetition, "
            "RcrMonthOfYearNumber, RcrYearRepetition) VALUES ('" +
            rcr + "', " + std::to_string(count) + ", " + std::to_string(endDate) + ", " +
            std::to_string(r.DayRep) + ", " + std::to_string(r.WeekdaySet) + ", " +
            std::to_string(r.WeekRep) + ", " + std::to_string(r.WeekOfMonth) + ", " +
            std::to_string(r.MonthRep) + ", " + std::to_string(r.MonthOfYear) + ", " +
            std::to_string(r.YearRep) + ")");
    }
    // Takes the occurrence that starts on the given day out of a series. An empty replacement just
    // deletes it; otherwise it names an event that the test stores separately with Event, since
    // nothing is inserted for it here.
    void Exception(const std::string& rcr, std::int32_t day, const std::string& replacement) {
        // The counter is static and runs on through all tests and both engines, so no two
        // exceptions of one program run share an id.
        static int n = 0;
        Exec("INSERT INTO EventException (EXP_ID, EXPRCR_ID, ExpDate, ExpEvnID) VALUES ('x" +
             std::to_string(++n) + "', '" + rcr + "', " + std::to_string(day) + ", '" +
             replacement + "')");
    }
};

// Each stored event stands for one reason to be listed or left out: its dates, its exceptions, its
// count, its end date or its group. "old", "ended" and "other" must give no row, and so are absent
// from the expected set.
TEST_P(GWEventExpansionTest, SingleEventsOccurrencesAndExceptions) {
    Event("single", "", JD(2025, 3, 5), JD(2025, 3, 6));
    Event("old", "", JD(2025, 2, 5), JD(2025, 2, 6));
    // Weekly on Monday; the 10th deleted, the 17th replaced by an event of
    // its own on the 18th.
    Series("r1", {.WeekRep = 1});
    Event("weekly", "r1", JD(2025, 3, 3), JD(2025, 3, 4));
    Exception("r1", JD(2025, 3, 10), "");
    Exception("r1", JD(2025, 3, 17), "moved");
    Event("moved", "-", JD(2025, 3, 18), JD(2025, 3, 19), "moved");
    // Three days every week from a Friday.
    Series("r2", {.WeekRep = 1});
    Event("long", "r2", JD(2025, 2, 28), JD(2025, 3, 3));
    // Daily, three times.
    Series("r3", {.DayRep = 1}, 3);
    Event("count", "r3", JD(2025, 3, 3), JD(2025, 3, 4));
    // Ended before the interval.
    Series("r4", {.DayRep = 1}, 0, JD(2025, 2, 1));
    Event("ended", "r4", JD(2025, 1, 1), JD(2025, 1, 2));
    // Another group's series.
    Series("r5", {.DayRep = 1});
    Event("other", "r5", JD(2025, 3, 1), JD(2025, 3, 2), "t", "g2");

    const std::string text =
        ExpandEventList("g1", Interval(JD(2025, 3, 2), JD(2025, 3, 23)), "", "", nullptr, true);
    using Row = std::tuple<std::string, std::int32_t, std::int32_t>;
    const std::multiset<Row> expected{
        {"single", JD(2025, 3, 5), JD(2025, 3, 6)},
        {"weekly", JD(2025, 3, 3), JD(2025, 3, 4)},
        {"moved", JD(2025, 3, 18), JD(2025, 3, 19)},
        // The occurrence from 28 February is still on its third day on 2 March.
        {"long", JD(2025, 2, 28), JD(2025, 3, 3)},
        {"long", JD(2025, 3, 7), JD(2025, 3, 10)},
        {"long", JD(2025, 3, 14), JD(2025, 3, 17)},
        {"long", JD(2025, 3, 21), JD(2025, 3, 24)},
        {"count", JD(2025, 3, 3), JD(2025, 3, 4)},
        {"count", JD(2025, 3, 4), JD(2025, 3, 5)},
        {"count", JD(2025, 3, 5), JD(2025, 3, 6)},
    };
    EXPECT_EQ(Occurrences(text), expected) << text;
    // Without a group the answer is an empty text, not even a header. That is why the text is
    // compared directly and not through Occurrences, which could not show the difference.
    EXPECT_EQ(ExpandEventList("", Interval(JD(2025, 3, 2), JD(2025, 3, 23)), "", "", nullptr, true),
              "");
    // A condition narrows every statement.
    EXPECT_EQ(Occurrences(ExpandEventList("g1", Interval(JD(2025, 3, 2), JD(2025, 3, 23)),
                                          "EvnTitle='moved'", "", nullptr, true)),
              (std::multiset<Row>{}));
}

TEST_P(GWEventExpansionTest, HolidayRowsOncePerSelectedSetAndDay) {
    LoadHolidaysFrom(std::string(CORVANE_SOURCE_DIR) + "/groupware/store/testdata/holidays");
    TGWSessionObject session;
    // The position of a set in this list matters: it becomes the first character of the holiday's
    // row id. The sets can be looked up only after the test data has been loaded.
    session.Holidays = {FindHolidaySet("de"), FindHolidaySet("us")};
    const std::int32_t from = JD(2025, 12, 23);
    std::string text =
        ExpandEventList("g1", Interval(from, JD(2025, 12, 27)), "", "", &session, true);
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns)) << text;
    std::vector<std::string> titles;
    for (const std::string& row : SplitResultRows(text)) {
        titles.push_back(GetResultField(row, "evntitle", columns));
        EXPECT_EQ(GetResultField(row, "evnclass", columns), "H");
        EXPECT_EQ(GetResultField(row, "evnstarttime", columns), "-1");
        const std::int32_t day = std::stoi(GetResultField(row, "evnstartdate", columns));
        // A holiday has no stored event, so its id is made from the position of its set and the
        // day number. The rows of these December days all come from the first set and begin with
        // 0.
        EXPECT_EQ(GetResultField(row, "evn_id", columns), "0" + std::to_string(day));
        EXPECT_EQ(GetResultField(row, "evntype", columns),
                  day == JD(2025, 12, 24) || day == JD(2025, 12, 26) ? "" : "Public Holiday");
    }
    // The titles are kept in a vector, so this also checks that the holidays come in the order of
    // their days, from 24 to 26 December.
    EXPECT_EQ(titles, (std::vector<std::string>{"Heiligabend", "1. Weihnachtstag",
                                                "Zweiter Weihnachtstag"}));
    const std::string july =
        ExpandEventList("g1", Interval(JD(2025, 7, 4), JD(2025, 7, 4)), "", "", &session, true);
    // The Fourth of July comes from the second set, so its id begins with 1. The interval is a
    // single day, and the row ends on the 5th because the end date of a holiday is exclusive too.
    EXPECT_EQ(Occurrences(july),
              (std::multiset<std::tuple<std::string, std::int32_t, std::int32_t>>{
                  {"1" + std::to_string(JD(2025, 7, 4)), JD(2025, 7, 4), JD(2025, 7, 5)}}));
}

TEST_P(GWEventExpansionTest, FloatingTimesAreReadInTheRequestersZone) {
    // Fixes the server's zone to UTC, so that "local" times and floating times without a
    // requester's zone have a known place on the time line.
    const testing::ScopedTZ utc("UTC");
    const std::int32_t day = JD(2025, 6, 2);
    Event("floating", "", day, day);
    Event("local", "", day, day);
    Series("r1", {.DayRep = 1});
    // The series starts three days before the day asked for, so it is found only if the zone is
    // also applied to a later occurrence and not just to the stored first one.
    Event("series", "r1", day - 3, day - 3);
    // Without a WHERE this gives all three events the time from 10:00 to 11:00, in minutes after
    // midnight. The two statements after it make them differ only in how that time is read.
    Exec("UPDATE Event SET EvnStartTime=600, EvnEndTime=660");
    Exec("UPDATE Event SET EvnTimeFormat='F' WHERE EVN_ID IN ('floating', 'series')");
    Exec("UPDATE Event SET EvnTimeFormat='L' WHERE EVN_ID='local'");
    const std::string zone = URLEncode(
        "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
        "TZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
    // Returns just the ids of the events found. The range ends may carry a fraction of a day:
    // .0208333 is 30 of 1440 minutes, 00:30, and .0625 is 90 minutes, 01:30.
    const auto ids = [&](const std::string& range, const std::string& z) {
        std::set<std::string> out;
        for (const auto& [evn, start, end] :
             Occurrences(ExpandEventList("g1", range + ";;" + z + ";0", "", "", nullptr, true)))
            out.insert(evn);
        return out;
    };
    const std::string d = std::to_string(day);
    // 00:30 to 01:30 UTC is 09:30 to 10:30 in Tokyo.
    EXPECT_EQ(ids(d + ".0208333-" + d + ".0625", zone),
              (std::set<std::string>{"floating", "series"}));
    // This range is 09:30 to 10:30 UTC. It meets "local", which starts at 10:00 UTC, but the
    // floating events took place from 01:00 to 02:00 UTC, as 10:00 in Tokyo is nine hours ahead.
    EXPECT_EQ(ids(d + ".3958333-" + d + ".4375", zone), (std::set<std::string>{"local"}));
    // Without a zone a floating time is the server's.
    EXPECT_EQ(ids(d + ".3958333-" + d + ".4375", ""),
              (std::set<std::string>{"floating", "local", "series"}));
}

// With no range given, the extra days count from today: 14 of them and today itself make 15 days.
// The daily series began five days ago, so each of those days has an occurrence and the earlier
// ones must not appear.
TEST_P(GWEventExpansionTest, EmptyRangeWithExtraDaysCoversTodayOn) {
    const std::int32_t today = DateToJulianDay(Date());
    Series("r1", {.DayRep = 1});
    Event("daily", "r1", today - 5, today - 4);
    std::set<std::int32_t> days;
    for (const auto& [evn, start, end] :
         Occurrences(ExpandEventList("g1", ";;;14", "", "", nullptr, true)))
        days.insert(start);
    // The day may turn while the test runs: today then is one day later.
    ASSERT_EQ(days.size(), 15u);
    EXPECT_LE(*days.begin() - today, 1);
    // Fifteen different days whose first and last lie 14 apart leave no room for a gap.
    EXPECT_EQ(*days.rbegin() - *days.begin(), 14);
}

// The refusal shows in two ways, an empty text and an error number in the session. The second
// interval ends one day short of ten full years and is still answered.
TEST_P(GWEventExpansionTest, IntervalOverTenYearsIsRefused) {
    Event("single", "", JD(2025, 3, 5), JD(2025, 3, 6));
    TGWSessionObject session;
    EXPECT_EQ(
        ExpandEventList("g1", Interval(JD(2020, 1, 1), JD(2031, 1, 1)), "", "", &session, true),
        "");
    EXPECT_EQ(session.LastError, 5);
    EXPECT_FALSE(
        ExpandEventList("g1", Interval(JD(2020, 1, 1), JD(2029, 12, 31)), "", "", &session, true)
            .empty());
}

// The offsets in the table must hit real occurrences of their series, and a moved one must land on
// a free day. In the first case, every second day, offset 6 is an occurrence and 7 is not.
// WeekdaySet adds up weekdays: 2 is Monday, 4 Tuesday, 8 Wednesday and 32 Friday, so 42 is Monday,
// Wednesday and Friday.
TEST_P(GWEventExpansionTest, TwoYearsOfSeriesEqualDateutil) {
    struct Case {
        TRcrRule Rule;
        int Y, M, D;
        std::vector<int> Deleted;   // days after the start
        std::vector<int> Replaced;  // days after the start, moved one day on
    } const cases[] = {
        {{.DayRep = 2}, 2025, 1, 1, {4, 10}, {6}},
        {{.WeekdaySet = 42, .WeekRep = 1}, 2025, 1, 1, {2}, {7}},
        {{.WeekdaySet = 10, .WeekRep = 2}, 2025, 1, 1, {}, {14}},
        {{.DayRep = 20, .MonthRep = 1}, 2025, 1, 20, {31}, {}},
        {{.WeekdaySet = 4, .WeekOfMonth = 2, .MonthRep = 1}, 2025, 1, 14, {28}, {}},
        {{.MonthOfYear = 6, .YearRep = 1}, 2025, 6, 1, {}, {365}},
        {{.WeekdaySet = 32, .WeekOfMonth = -1, .MonthRep = 2}, 2025, 1, 31, {}, {}},
    };
    std::string input;
    int n = 0;
    for (const Case& c : cases) {
        const std::string rcr = "s" + std::to_string(++n);
        const std::int32_t start = JD(c.Y, c.M, c.D);
        Series(rcr, c.Rule);
        Event(rcr, rcr, start, start + 1);
        input += rcr + " " + std::to_string(start) + " " + testing::RcrRuleText(c.Rule);
        // The leading "-" keeps both lists from being empty fields when a case has no exceptions.
        // The first case starts on day 2460677 and gives "-,2460681,2460687,2460683" and
        // "-,2460684": a replaced day is excluded in the first list and its new day added in the
        // second.
        std::string ex = " -", rd = " -";
        for (const int d : c.Deleted) {
            Exception(rcr, start + d, "");
            ex += "," + std::to_string(start + d);
        }
        for (const int d : c.Replaced) {
            const std::string id = rcr + "m" + std::to_string(d);
            Exception(rcr, start + d, id);
            Event(id, "-", start + d + 1, start + d + 2);
            ex += "," + std::to_string(start + d);
            rd += "," + std::to_string(start + d + 1);
        }
        input += ex + rd + "\n";
    }
    const std::int32_t from = JD(2025, 1, 1), to = JD(2026, 12, 31);
    const testing::ToolResult result = testing::DateutilOccurrences(input, from, to);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::multiset<std::pair<std::string, std::int32_t>> theirs, ours;
    std::istringstream lines(result.output);
    std::string id;
    for (std::int32_t day = 0; lines >> id >> day;) theirs.emplace(id, day);
    for (const auto& [evn, start, end] :
         Occurrences(ExpandEventList("g1", Interval(from, to), "", "", nullptr, true))) {
        // The tool reports only start days, so the length of each occurrence is checked here.
        EXPECT_EQ(end, start + 1) << evn;
        // A replacement is listed under the series it replaces.
        ours.emplace(evn.substr(0, evn.find('m')), start);
    }
    // Two empty sets would be equal as well, so the size shows that the tool did compute
    // occurrences.
    EXPECT_GT(theirs.size(), 300u);
    EXPECT_EQ(ours, theirs) << input;
}

// Free/busy lists a timed event, a free one and the occurrences of a series, but no task. An event
// with EvnFlags 4 is not left out: it appears with Busy false.
TEST_P(GWEventExpansionTest, FreeBusyOfEventsAndOccurrences) {
    Event("meeting", "", JD(2025, 3, 5), JD(2025, 3, 5));
    Exec(
        "UPDATE Event SET EvnStartTime=540, EvnEndTime=600, EvnStatus='A', EvnFlags=0 WHERE "
        "EVN_ID='meeting'");
    Event("free", "", JD(2025, 3, 6), JD(2025, 3, 7));
    Exec("UPDATE Event SET EvnFlags=4 WHERE EVN_ID='free'");
    Event("task", "", JD(2025, 3, 6), JD(2025, 3, 7));
    Exec("UPDATE Event SET EvnClass='T' WHERE EVN_ID='task'");
    Series("r1", {.DayRep = 1}, 2);
    Event("daily", "r1", JD(2025, 3, 4), JD(2025, 3, 5));
    TGWSessionObject session;
    session.Email = "Joe <joe@example.com>";
    TFreeBusy fb;
    // Filling the list beforehand checks that the call drops old items; three leftovers would
    // otherwise show up in the comparison.
    fb.Items.resize(3);
    ASSERT_TRUE(CollectFreeBusy(&session, "g1", Interval(JD(2025, 3, 1), JD(2025, 3, 10)), fb, ""));
    EXPECT_EQ(fb.Organizer, "joe@example.com");
    EXPECT_EQ(fb.Start, JulianDayToDate(JD(2025, 3, 1)));
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::string, bool>> items;
    for (const TFreeBusyItem& i : fb.Items)
        items.emplace_back(i.StartDay, i.StartTime, i.EndTime, i.Status, i.Busy);
    // Sorting makes the comparison independent of the order of collection. On 5 March the all-day
    // occurrence comes first, since its start time -1 is below 540.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (decltype(items){{JD(2025, 3, 4), -1, -1, "", true},
                                      {JD(2025, 3, 5), -1, -1, "", true},
                                      {JD(2025, 3, 5), 540, 600, "A", true},
                                      {JD(2025, 3, 6), -1, -1, "", false}}));
    EXPECT_FALSE(CollectFreeBusy(&session, "", Interval(JD(2025, 3, 1), JD(2025, 3, 10)), fb, ""));
    // The list still held the four items of the first call, so a refused call must clear it too.
    EXPECT_TRUE(fb.Items.empty());
}

// Several-day occurrences, deleted ones and moved ones judged by
// python3-recurring-ical-events on the same series written as a calendar
// of all-day events (RRULE, EXDATE, an override per RECURRENCE-ID): the
// occurrences that overlap a window that starts inside an occurrence.
TEST_P(GWEventExpansionTest, SeveralDaySeriesEqualRecurringIcalEvents) {
    // Days is the length of an occurrence. In the last case it is greater than the step: ten days
    // every nine days, so 25 February to 6 March and the next one share 6 March, and both must be
    // found as separate occurrences.
    struct Case {
        TRcrRule Rule;
        int Y, M, D, Days;
        std::vector<int> Deleted, Moved;  // days after the start
    } const cases[] = {
        {{.WeekRep = 1}, 2025, 2, 28, 3, {7}, {14}},
        {{.WeekdaySet = 34, .WeekRep = 2}, 2025, 3, 3, 2, {4}, {}},
        {{.DayRep = 1, .MonthRep = 1}, 2025, 3, 1, 5, {31}, {61}},
        {{.WeekdaySet = 2, .WeekOfMonth = 1, .MonthRep = 1}, 2025, 3, 3, 4, {}, {}},
        {{.DayRep = 9}, 2025, 2, 25, 10, {9}, {18}},
    };
    const auto date = [](std::int32_t jd) {
        std::uint16_t y = 0, m = 0, d = 0;
        DecodeDate(JulianDayToDate(jd), y, m, d);
        char text[16];
        std::snprintf(text, sizeof text, "%04u%02u%02u", y, m, d);
        return std::string(text);
    };
    std::string cal = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    int n = 0;
    for (const Case& c : cases) {
        const std::string rcr = "v" + std::to_string(++n);
        const std::int32_t start = JD(c.Y, c.M, c.D);
        Series(rcr, c.Rule);
        Event(rcr, rcr, start, start + c.Days);
        // The series and its override share the UID, which is how a calendar ties a RECURRENCE-ID
        // to its series. The library thus reports a moved occurrence under the series' name, and
        // our ids are cut at the "m" to match.
        const std::string head = "BEGIN:VEVENT\r\nUID:" + rcr + "\r\nDTSTAMP:20250101T000000Z\r\n";
        cal += head + "DTSTART;VALUE=DATE:" + date(start) +
               "\r\nDTEND;VALUE=DATE:" + date(start + c.Days) +
               "\r\nRRULE:" + testing::RcrRuleText(c.Rule) + "\r\n";
        for (const int d : c.Deleted) {
            Exception(rcr, start + d, "");
            cal += "EXDATE;VALUE=DATE:" + date(start + d) + "\r\n";
        }
        cal += "END:VEVENT\r\n";
        for (const int d : c.Moved) {
            const std::string id = rcr + "m" + std::to_string(d);
            Exception(rcr, start + d, id);
            Event(id, "-", start + d + 1, start + d + 1 + c.Days);
            cal += head + "RECURRENCE-ID;VALUE=DATE:" + date(start + d) +
                   "\r\nDTSTART;VALUE=DATE:" + date(start + d + 1) +
                   "\r\nDTEND;VALUE=DATE:" + date(start + d + 1 + c.Days) + "\r\nEND:VEVENT\r\n";
        }
    }
    cal += "END:VCALENDAR\r\n";
    // The window opens on 2 March, the third day of the first case's occurrence from 28 February
    // and the sixth of the last case's from 25 February. Both must be listed with their true start
    // before the window.
    const std::int32_t from = JD(2025, 3, 2), to = JD(2025, 9, 30);
    // The script turns day numbers into dates and back by the offset 1721425. The end given to
    // between is exclusive while our interval includes its last day, hence the extra day. DTEND is
    // exclusive like evnenddate and needs no change.
    const std::string script =
        "import sys, datetime, icalendar, recurring_ical_events\n"
        "cal = icalendar.Calendar.from_ical(sys.stdin.read())\n"
        "day = lambda jd: datetime.date.fromordinal(int(jd) - 1721425)\n"
        "jd = lambda d: d.toordinal() + 1721425\n"
        "for e in recurring_ical_events.of(cal).between(day(sys.argv[1]), day(sys.argv[2]) + "
        "datetime.timedelta(days=1)):\n"
        "    print(e['UID'], jd(e['DTSTART'].dt), jd(e['DTEND'].dt))\n";
    // The calendar and the script are quoted for the inner shell, and the whole command once more
    // for the outer one. With %s, printf passes the calendar on unchanged.
    const std::string command = "printf %s " + testing::ShellQuote(cal) +
                                " | /usr/bin/python3 -c " + testing::ShellQuote(script) + " " +
                                std::to_string(from) + " " + std::to_string(to);
    const testing::ToolResult result = testing::RunTool("sh -c " + testing::ShellQuote(command));
    // This must come before the check of the exit code, because a failed import also ends Python
    // with an error. Only this one module leads to a skip; any other failure fails the test.
    if (result.output.find("No module named 'recurring_ical_events'") != std::string::npos)
        GTEST_SKIP() << "python3-recurring-ical-events is not installed";
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::multiset<std::tuple<std::string, std::int32_t, std::int32_t>> theirs, ours;
    std::istringstream lines(result.output);
    std::string id;
    for (std::int32_t s = 0, e = 0; lines >> id >> s >> e;) theirs.emplace(id, s, e);
    for (const auto& [evn, start, end] :
         Occurrences(ExpandEventList("g1", Interval(from, to), "", "", nullptr, true)))
        ours.emplace(evn.substr(0, evn.find('m')), start, end);
    EXPECT_GT(theirs.size(), 40u);
    EXPECT_EQ(ours, theirs) << cal;
}

// Runs every test above once per engine that GroupwareEngines yields, with the engine's name in
// the test name.
INSTANTIATE_TEST_SUITE_P(Engines, GWEventExpansionTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
