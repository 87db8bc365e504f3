// The groupware timer's passes on SQLite and the MariaDB test server: the
// daily mail of a group's events (read back with python3's email parser:
// subject, the holiday line first, the sorted records and their period
// texts), the groups that get no mail, the removal of expired events with
// their reminders while the others stay, and a pass run in its own thread.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/AccessGate.h"
#include "groupware/store/GWHolidays.h"
#include "groupware/store/GWReminders.h"
#include "groupware/store/GWTimer.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "platform/text/DateUtils.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

std::int32_t JD(int y, int m, int d) {
    return DateToJulianDay(EncodeDate(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                                      static_cast<std::uint16_t>(d)));
}

const std::int32_t kDay = JD(2025, 12, 25);
const TDateTime kMorning = JulianDayToDate(kDay) + 7.0 / 24.0;

class GWTimerTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string root = inst_.Root() + "holidays/";
        std::filesystem::create_directories(root + "north");
        testing::WriteRaw(root + "north/info.dat", "north\nNorthland\nNL\n");
        testing::WriteRaw(root + "north/2025.dat", "[DEC]\n25.Christmas|H\n");
        LoadHolidaysFrom(root);
        RemoveReminderObjects({});
    }
    void TearDown() override {
        RemoveReminderObjects({});
        GroupwareCallTest::TearDown();
    }
    void Event(const std::string& id, const std::string& group, const std::string& title,
               std::int32_t start, std::int32_t end, std::int32_t startTime, std::int32_t endTime) {
        Exec(
            "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EvnFolder, EvnShareType, EvnClass, "
            "EvnTitle, EvnLocation, EvnType, EvnNote, EvnStartDate, EvnEndDate, EvnStartTime, "
            "EvnEndTime) VALUES (" +
            Literal(id) + ", " + Literal(group) + ", " + Literal(joeOwner_) +
            ", 'Events', 'U', 'E', " + Literal(title) + ", 'Hall', 'Meeting', 'Bring cake', " +
            std::to_string(start) + ", " + std::to_string(end) + ", " + std::to_string(startTime) +
            ", " + std::to_string(endTime) + ")");
    }
    testing::GeneratedMessageCapture capture_;
};

TEST_P(GWTimerTest, DailyMailListsTheDaysEventsAfterTheHolidays) {
    Exec("UPDATE EventGroup SET GrpDailyEventsEmail = 'agenda@example.com' WHERE GRP_ID = " +
         Literal(joeGroup_));
    // Ann asked for the mail too but has no events today.
    Exec("UPDATE EventGroup SET GrpDailyEventsEmail = 'ann@example.com' WHERE GRP_ID = " +
         Literal(annGroup_));
    Event("late", joeGroup_, "Zebra review", kDay, kDay, 14 * 60, 15 * 60);
    Event("early", joeGroup_, "Standup", kDay, kDay, 9 * 60, 10 * 60);
    Event("began", joeGroup_, "Conference", kDay - 1, kDay + 1, 9 * 60, 17 * 60);
    Event("series", joeGroup_, "Weekly", kDay - 7, kDay - 7, 11 * 60, 11 * 60 + 30);
    Exec("UPDATE Event SET EVNRCR_ID='rcrw' WHERE EVN_ID='series'");
    Exec("INSERT INTO EventRecurrence (RCR_ID, RcrDayRepetition) VALUES ('rcrw', 7)");
    Exec("INSERT INTO EventHoliday (HOLOWN_ID, HolHolidayID, HolSelected) VALUES (" +
         Literal(joeOwner_) + ", 'north', 1)");

    SendDailyEventMails(kMorning);
    const auto messages = capture_.Messages();
    ASSERT_EQ(messages.size(), 1u) << "no mail for a day without events";
    EXPECT_EQ(messages[0].Recipients, "agenda@example.com;");
    const std::string parsed = testing::ParseWithPythonEmail(messages[0].Text, {"To", "Subject"});
    EXPECT_NE(parsed.find("Subject: Events of 2025-12-25"), std::string::npos) << parsed;
    const std::size_t body = parsed.find("BODY\n");
    ASSERT_NE(body, std::string::npos) << parsed;
    const std::string text = parsed.substr(body + 5);
    EXPECT_EQ(text.find("Christmas"), 0u) << text;
    const std::size_t standup = text.find("Standup\nWhen: 2025-12-25 09:00 - 10:00\nWhere: Hall");
    const std::size_t weekly = text.find("Weekly\nWhen: 2025-12-25 11:00 - 11:30");
    const std::size_t zebra = text.find("Zebra review\nWhen: 2025-12-25 14:00 - 15:00");
    EXPECT_NE(standup, std::string::npos) << text;
    EXPECT_NE(weekly, std::string::npos) << "an occurrence of a series today" << text;
    EXPECT_NE(zebra, std::string::npos) << text;
    EXPECT_LT(standup, weekly);
    EXPECT_LT(weekly, zebra);
    EXPECT_EQ(text.find("Conference"), std::string::npos) << "it began yesterday";

    // The holiday alone sends nothing.
    capture_.Clear();
    SendDailyEventMails(kMorning + 1);
    EXPECT_TRUE(capture_.Messages().empty());
}

TEST_P(GWTimerTest, ExpiredEventsGoWithTheirRowsOthersStay) {
    const std::int64_t now = ReminderUnixSeconds(kMorning);
    Event("old", joeGroup_, "Old", kDay, kDay, 600, 660);
    Event("fresh", joeGroup_, "Fresh", kDay, kDay, 600, 660);
    Event("keep", annGroup_, "Keep", kDay, kDay, 600, 660);
    Exec(
        "INSERT INTO ItemAttr (ATR_ID, ATRITM_ID, AtrType, AtrParam) VALUES ('a1', 'old', "
        "'expires', '" +
        std::to_string(now - 60) + "')");
    Exec(
        "INSERT INTO ItemAttr (ATR_ID, ATRITM_ID, AtrType, AtrParam) VALUES ('a2', 'fresh', "
        "'expires', '" +
        std::to_string(now + 3600) + "')");
    Exec("INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore) VALUES ('r1', 'old', 5)");
    Exec(
        "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore) VALUES ('r2', 'keep', 5)");
    const std::int32_t sessions = GWSessionCount();
    EXPECT_EQ(DeleteExpiredEvents(kMorning), 1);
    EXPECT_EQ(store_->Rows("SELECT EVN_ID FROM Event ORDER BY EVN_ID"), "fresh\nkeep\n");
    EXPECT_EQ(store_->Rows("SELECT RMN_ID FROM EventReminder ORDER BY RMN_ID"), "r2\n");
    EXPECT_EQ(store_->Rows("SELECT ATR_ID FROM ItemAttr ORDER BY ATR_ID"), "a2\n");
    EXPECT_EQ(GWSessionCount(), sessions) << "the pass's session is gone";
    EXPECT_EQ(DeleteExpiredEvents(kMorning), 0);
}

TEST_P(GWTimerTest, APassRunsInItsThreadAndRebuildsTodaysReminders) {
    const std::int32_t today = DateToJulianDay(Now());
    Event("past", joeGroup_, "Past", today, today, 0, 30);
    Exec(
        "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore) VALUES ('r1', 'past', 0)");
    RunGroupwareTimerPass(false);
    {
        TGlobalLockGuard guard(tlStandard);
        EXPECT_TRUE(GWReminderList().empty()) << "a plain pass leaves passed reminders out";
    }
    RunGroupwareTimerPass(true);
    TGlobalLockGuard guard(tlStandard);
    ASSERT_EQ(GWReminderList().size(), 1u);
    EXPECT_EQ(GWReminderList()[0]->EventID, "past");
}

INSTANTIATE_TEST_SUITE_P(Engines, GWTimerTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
