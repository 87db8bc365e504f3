// The reminder computation and its send pass on SQLite and the MariaDB
// test server: due times of relative and absolute reminders, the
// reference time, acknowledgements, completed tasks, the look-ahead into
// the next days, the reminder list call, one mail per due reminder (read
// back with python3's email parser), the addresses a reminder may be
// mailed to, and logins that do not wait on a burst of deliveries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/AccessGate.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWMails.h"
#include "groupware/store/GWReminders.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "groupware/versit/VersitTestZone.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "platform/text/DateUtils.h"

namespace corvane {
namespace {

std::int32_t JD(int y, int m, int d) {
    return DateToJulianDay(EncodeDate(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                                      static_cast<std::uint16_t>(d)));
}

const std::int32_t kDay = JD(2025, 3, 10);

TDateTime At(std::int32_t day, int minutes) {
    return JulianDayToDate(day) + minutes / 1440.0;
}

class GWRemindersTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        RemoveReminderObjects({});
    }
    void TearDown() override {
        RemoveReminderObjects({});
        GroupwareCallTest::TearDown();
    }
    // An event of joe's group (or Group) on Day at Start (minutes, -1 all
    // day).
    void Event(const std::string& id, std::int32_t day, std::int32_t start, const char* cls = "E",
               const char* status = "", const std::string& group = {}, const char* share = "U") {
        Exec(
            "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EvnFolder, EvnShareType, EvnClass, "
            "EvnStatus, EvnTitle, EvnLocation, EvnStartDate, EvnEndDate, EvnStartTime, "
            "EvnEndTime) VALUES (" +
            Literal(id) + ", " + Literal(group.empty() ? joeGroup_ : group) + ", " +
            Literal(group == annGroup_ ? annOwner_ : joeOwner_) + ", 'Events', " + Literal(share) +
            ", " + Literal(cls) + ", " + Literal(status) + ", " + Literal("Title " + id) +
            ", 'Room 1', " + std::to_string(day) + ", " + std::to_string(day) + ", " +
            std::to_string(start) + ", " + std::to_string(start < 0 ? -1 : start + 60) + ")");
    }
    void Reminder(const std::string& id, const std::string& event, std::int32_t days,
                  std::int32_t hours, std::int32_t minutes, std::int64_t time = 0,
                  std::int64_t ack = 0, const std::string& value = {}) {
        Exec(
            "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnDaysBefore, RmnHoursBefore, "
            "RmnMinutesBefore, RmnTime, RmnLastAck, RmnActionType, RmnActionValue) VALUES (" +
            Literal(id) + ", " + Literal(event) + ", " + std::to_string(days) + ", " +
            std::to_string(hours) + ", " + std::to_string(minutes) + ", " + std::to_string(time) +
            ", " + std::to_string(ack) + ", 'E', " + Literal(value) + ")");
    }
    // The events and due times (Unix seconds) that ComputeReminders adds.
    std::vector<std::string> Compute(const std::string& interval, TDateTime reference,
                                     const std::string& condition = {}) {
        TReminderList list;
        ComputeReminders(list, joeGroup_, interval, condition, reference, "", joeOwner_);
        std::vector<std::string> out;
        for (const auto& r : list)
            out.push_back(r->EventID + "@" + std::to_string(ReminderUnixSeconds(r->Due)));
        return out;
    }
    static std::string Due(const std::string& event, TDateTime due) {
        return event + "@" + std::to_string(ReminderUnixSeconds(due));
    }
    static std::size_t ListSize() {
        TGlobalLockGuard guard(tlStandard);
        return GWReminderList().size();
    }
};

TEST_P(GWRemindersTest, DueTimesReferenceAcknowledgementsAndTasks) {
    const std::int64_t absolute = ReminderUnixSeconds(At(kDay, 8 * 60));
    Event("ten", kDay, 600);
    Reminder("r-ten", "ten", 0, 0, 15);
    // A series from three days before with an absolute reminder at 08:00.
    Event("series", kDay - 3, 720);
    Exec("UPDATE Event SET EVNRCR_ID='rcr1' WHERE EVN_ID='series'");
    Exec("INSERT INTO EventRecurrence (RCR_ID, RcrDayRepetition) VALUES ('rcr1', 1)");
    Reminder("r-series", "series", 0, 0, 0, absolute);
    // Acknowledged after and before its due time (09:00).
    Event("acked", kDay, 600);
    Reminder("r-acked", "acked", 0, 1, 0, 0, ReminderUnixSeconds(At(kDay, 9 * 60 + 5)));
    Event("oldack", kDay, 660);
    Reminder("r-oldack", "oldack", 0, 1, 0, 0, ReminderUnixSeconds(At(kDay - 1, 600)));
    // Tasks: completed and open.
    Event("done", kDay, 900, "T", "M");
    Reminder("r-done", "done", 0, 0, 30);
    Event("open", kDay, 900, "T", "B");
    Reminder("r-open", "open", 0, 0, 30);
    // Tomorrow at 09:00, one day before: due today.
    Event("tomorrow", kDay + 1, 540);
    Reminder("r-tomorrow", "tomorrow", 1, 0, 0);
    // Due the day before: outside the interval.
    Event("early", kDay, 600);
    Reminder("r-early", "early", 2, 0, 0);
    // An event without a reminder is never listed.
    Event("plain", kDay, 600);

    const std::string today = std::to_string(kDay);
    std::vector<std::string> all = Compute(today, 0);
    std::sort(all.begin(), all.end());
    std::vector<std::string> want = {
        Due("oldack", At(kDay, 600)), Due("open", At(kDay, 870)),     Due("series", At(kDay, 480)),
        Due("ten", At(kDay, 585)),    Due("tomorrow", At(kDay, 540)),
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all, want) << "the series' absolute reminder once, acked and done left out";

    // A reference at 09:50 keeps out what fell due before.
    std::vector<std::string> later = Compute(today, At(kDay, 590));
    std::sort(later.begin(), later.end());
    std::vector<std::string> wantLater = {Due("oldack", At(kDay, 600)), Due("open", At(kDay, 870))};
    EXPECT_EQ(later, wantLater);
    std::vector<std::string> earlier = Compute(today, At(kDay, 580));
    std::sort(earlier.begin(), earlier.end());
    EXPECT_EQ(earlier,
              (std::vector<std::string>{Due("oldack", At(kDay, 600)), Due("open", At(kDay, 870)),
                                        Due("ten", At(kDay, 585))}))
        << "09:45 is still to come at 09:40";
    // The caller's condition restricts the events.
    EXPECT_EQ(Compute(today, 0, "EVN_ID = 'ten'"),
              std::vector<std::string>{Due("ten", At(kDay, 585))});
    // The next day: the series' reminder was for today only.
    EXPECT_EQ(Compute(std::to_string(kDay + 1), 0), std::vector<std::string>{});
}

// A series' reminders fall due at its occurrences in its own zone: a
// Monday 09:00 Berlin meeting with an alarm 15 minutes ahead, on a server
// in UTC, is due at 07:45 UTC in winter and 06:45 UTC after the change to
// summer time.
TEST_P(GWRemindersTest, SeriesRemindersFollowTheSeriesZone) {
    const testing::ScopedTZ tz("UTC");
    const std::string own = Call("opengroup", Login("joe"), joeGroup_);
    ASSERT_FALSE(own.empty());
    const std::string id = Call(
        "addvcalendar", own,
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nSUMMARY:weekly\r\n"
        "DTSTART;TZID=Europe/Berlin:20270301T090000\r\n"
        "DTEND;TZID=Europe/Berlin:20270301T100000\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n",
        "", ";PARAMS=EvnFolder=Events&");
    ASSERT_FALSE(id.empty());
    const std::int32_t winter = JD(2027, 3, 22), summer = JD(2027, 3, 29);
    EXPECT_EQ(Compute(std::to_string(winter), 0),
              std::vector<std::string>{Due(id, At(winter, 7 * 60 + 45))});
    EXPECT_EQ(Compute(std::to_string(summer), 0),
              std::vector<std::string>{Due(id, At(summer, 6 * 60 + 45))});
}

TEST_P(GWRemindersTest, ReminderListCallRightsAndFormat) {
    Event("ten", kDay, 600);
    Reminder("r-ten", "ten", 0, 1, 15);
    Event("other", kDay, 700);
    Reminder("r-other", "other", 0, 0, 5);
    Exec("UPDATE Event SET EvnNote='a & b', EvnType='Meeting' WHERE EVN_ID='ten'");
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    std::string text = Call("getreminderlist", own, std::to_string(kDay), "EVN_ID = 'ten'");
    ASSERT_EQ(text.substr(0, text.find("\r\n")),
              "EVN_ID&EVNGRP_ID&EvnFolder&EvnClass&EvnType&EvnTitle&EvnNote&EvnLocation&"
              "EvnStartTime&EvnStartDate&EvnEndTime&EvnEndDate&ReminderUnixTime&"
              "RmnMinutesBefore&RmnTime&RmnLastAck&RmnActionType&RmnActionValue&");
    THeaderIndexList header;
    ASSERT_TRUE(ReadResultHeader(text, header));
    const std::vector<std::string> rows = SplitResultRows(text);
    ASSERT_EQ(rows.size(), 1u) << text;
    const auto field = [&](const char* name) { return GetResultField(rows[0], name, header); };
    EXPECT_EQ(field("EVN_ID"), "ten");
    EXPECT_EQ(field("EVNGRP_ID"), joeGroup_);
    EXPECT_EQ(field("EvnNote"), "a & b");
    EXPECT_EQ(field("EvnType"), "Meeting");
    EXPECT_EQ(field("EvnStartDate"), std::to_string(kDay));
    EXPECT_EQ(field("EvnStartTime"), "600");
    EXPECT_EQ(field("RmnMinutesBefore"), "75");
    EXPECT_EQ(field("ReminderUnixTime"), std::to_string(ReminderUnixSeconds(At(kDay, 525))));
    EXPECT_EQ(field("RmnActionType"), "E");

    // A refused condition fails rather than listing everything.
    EXPECT_EQ(Call("getreminderlist", own, std::to_string(kDay), "1=1; DROP TABLE Event"), "");
    EXPECT_EQ(LastError(joe), 4);
    // Longer than ten years: refused.
    EXPECT_EQ(Call("getreminderlist", own, "1-99999999", ""), "");
    EXPECT_EQ(LastError(joe), 5);
    // Anonymous sessions get nothing; ann sees none of joe's reminders in
    // her own group.
    const std::string anon = Login("anyone");
    EXPECT_EQ(Call("getreminderlist", anon, std::to_string(kDay), ""), "");
    // Through ann's group, which joe may read: her private event stays out.
    Event("annpub", kDay, 600, "E", "", annGroup_, "U");
    Reminder("r-annpub", "annpub", 0, 0, 15);
    Event("annpriv", kDay, 600, "E", "", annGroup_, "P");
    Reminder("r-annpriv", "annpriv", 0, 0, 15);
    AddRight(annGroup_, "", "joe@example.com", 0x80000042u);
    const std::string hers = Call("opengroup", joe, annGroup_);
    ASSERT_FALSE(hers.empty());
    EXPECT_EQ(ResultColumn(Call("getreminderlist", hers, std::to_string(kDay), ""), "evn_id"),
              std::vector<std::string>{"annpub"});
    const std::string ann = Login("ann");
    const std::string annOwn = Call("opengroup", ann, annGroup_);
    std::vector<std::string> annRows =
        ResultColumn(Call("getreminderlist", annOwn, std::to_string(kDay), ""), "evn_id");
    std::sort(annRows.begin(), annRows.end());
    EXPECT_EQ(annRows, (std::vector<std::string>{"annpriv", "annpub"})) << "her own, none of joe's";

    // A folder session that joins joe's events with ann's lists the
    // reminders of both, ann's with the rights of the join (not her private
    // one), in the order they fall due.
    AddRight(annGroup_, "Events", "joe@example.com", 0x80000040u);
    const std::string all = Call("opengroup", joe, "*");
    ASSERT_FALSE(all.empty());
    const std::string joined = Call("openfolder", all, "Events\n~ann@example.com\\Events");
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(ResultColumn(Call("getreminderlist", joined, std::to_string(kDay), ""), "evn_id"),
              (std::vector<std::string>{"ten", "annpub", "other"}));
}

TEST_P(GWRemindersTest, SendPassMailsEachDueReminderOnceToAllowedAddresses) {
    testing::GeneratedMessageCapture capture;
    Event("ten", kDay, 600);
    Reminder("r-ten", "ten", 0, 0, 15);
    Event("later", kDay, 900);
    Reminder("r-later", "later", 0, 0, 15);
    // An address of nobody the owner knows: stored, never mailed.
    Event("stranger", kDay, 600);
    Reminder("r-stranger", "stranger", 0, 0, 15, 0, 0, "victim@elsewhere.example");
    // Ann may read joe's folder: her address may be mailed.
    Event("shared", kDay, 600);
    Reminder("r-shared", "shared", 0, 0, 15, 0, 0, "ann@example.com");
    AddRight(joeGroup_, "Events", "ann@example.com", 0x40);
    // Joe's alias is his own address.
    Event("alias", kDay, 600);
    Reminder("r-alias", "alias", 0, 0, 15, 0, 0, "joseph@example.com");

    {
        TReminderList built;
        ComputeReminders(built, joeGroup_, std::to_string(kDay), {}, 0, "", joeOwner_);
        TGlobalLockGuard guard(tlStandard);
        for (auto& r : built) GWReminderList().push_back(std::move(r));
    }
    ASSERT_EQ(ListSize(), 5u);
    EXPECT_EQ(SendDueReminders(At(kDay, 580)), 0) << "nothing due at 09:40";
    EXPECT_EQ(SendDueReminders(At(kDay, 590)), 4);
    EXPECT_EQ(SendDueReminders(At(kDay, 600)), 0) << "each reminder once";
    auto messages = capture.Messages();
    std::vector<std::string> recipients;
    for (const auto& m : messages) recipients.push_back(m.Recipients);
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ(recipients, (std::vector<std::string>{"ann@example.com;", "joe@example.com;",
                                                    "joseph@example.com;"}))
        << "the stranger is not mailed";
    const std::string parsed = testing::ParseWithPythonEmail(
        [&] {
            for (const auto& m : messages)
                if (m.Recipients == "joe@example.com;") return m.Text;
            return std::string();
        }(),
        {"To", "Subject"});
    EXPECT_NE(parsed.find("Subject: Reminder: Title ten"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("Title ten"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("Room 1"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("10:00 - 11:00"), std::string::npos) << parsed;
    EXPECT_EQ(SendDueReminders(At(kDay, 900)), 1);
    EXPECT_EQ(capture.Messages().size(), 4u);
}

TEST_P(GWRemindersTest, UpdateAndRebuildReplaceTheEventsEntries) {
    const std::int32_t today = DateToJulianDay(Now());
    Event("soon", today, 1439);
    Reminder("r-soon", "soon", 0, 0, 1);
    Event("past", today, 0);
    Reminder("r-past", "past", 0, 0, 0);
    RebuildReminders(true);
    EXPECT_EQ(ListSize(), 2u) << "the daily pass keeps reminders already due";
    RebuildReminders(false);
    EXPECT_EQ(ListSize(), 1u) << "other passes only add those to come";
    // Saving the event through the calls queues its recomputation.
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(Call("addeventreminder", own, "soon", "RmnMinutesBefore=2", "").empty());
    UpdateEventReminders(joeGroup_, "soon", "", joeOwner_);
    EXPECT_EQ(ListSize(), 2u) << "both reminders of the event";
    Exec("DELETE FROM EventReminder WHERE RMNEVN_ID='soon'");
    UpdateEventReminders(joeGroup_, "soon", "", joeOwner_);
    EXPECT_EQ(ListSize(), 0u);
}

// A login while a burst of due reminders is being delivered does not wait
// for the deliveries: the send pass holds the standard lock only while it
// copies the reminders out.
TEST_P(GWRemindersTest, LoginDuringABurstDoesNotWaitOnDelivery) {
    std::atomic<int> delivering{0};
    std::atomic<bool> release{false};
    DeliverMessageFileHook().Set([&](TSMTPConnection&, std::string_view, bool, bool, bool) {
        ++delivering;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    for (int i = 0; i < 100; ++i) {
        auto r = std::make_unique<TReminderObject>();
        r->EventID = "burst" + std::to_string(i);
        r->GroupID = joeGroup_;
        r->OwnerID = joeOwner_;
        r->ReminderEmail = "joe@example.com";
        r->Title = "Burst";
        r->StartDay = kDay;
        r->EndDay = kDay;
        r->Due = At(kDay, 0);
        TGlobalLockGuard guard(tlStandard);
        GWReminderList().push_back(std::move(r));
    }
    std::thread pass([] { SendDueReminders(At(kDay, 1)); });
    while (delivering.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first delivery is held: a login must still go through.
    const std::string joe = Login("joe");
    EXPECT_FALSE(joe.empty());
    EXPECT_EQ(delivering.load(), 1);
    release = true;
    pass.join();
    DeliverMessageFileHook().Reset();
    EXPECT_EQ(delivering.load(), 100);
}

INSTANTIATE_TEST_SUITE_P(Engines, GWRemindersTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
