// The groupware store's own mail: the rights words and recipients of a
// rights notice, the sender and header choices, the batches handed to the
// local delivery, the event summary's order and period texts, read back by
// python3's email parser.
#include "groupware/store/GWMails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/database/GWConfig.h"
#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareMailDelivery.h"
#include "groupware/testing/GroupwareRightsSite.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"

namespace corvane {
namespace {

// The Julian day number of 2024-03-05.
constexpr std::int32_t kDay = 2460375;

// The fixture captures the generated messages in place of a real delivery, and starts with both
// configured senders empty. A test thus sees the fallbacks, "<>" as envelope sender and the system
// sender in the header, until it calls SetSenders.
class GWMailsTest : public testing::GroupwareRightsTest {
  protected:
    void SetUp() override {
        GroupwareRightsTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the settings are touched.
        if (IsSkipped() || HasFatalFailure()) return;
        TGWConfig config = GWConfig();
        config.CalendarSender.clear();
        config.CalendarFrom.clear();
        SetGWConfig(config);
    }
    void SetSenders(const std::string& sender, const std::string& from) {
        // The record is read, changed and written back whole, which leaves the other groupware
        // settings as they were.
        TGWConfig config = GWConfig();
        config.CalendarSender = sender;
        config.CalendarFrom = from;
        SetGWConfig(config);
    }
    // Keeps collecting until Clear, so tests with several sendings clear it between them to count
    // each one by itself.
    testing::GeneratedMessageCapture capture_;
};

TEST(GWMailTexts, RightsWordsMinutesAndPeriods) {
    const std::string data = std::string(CORVANE_SOURCE_DIR) + "/groupware/database/data/";
    // These tests have no installation behind them; the words come straight from the data files in
    // the source tree. ResetCalendarConstants at the end drops them again.
    LoadCalendarConstants(data + "calendar.xml", data + "calendar-custom.xml");
    // 0x5E is 0x40 + 0x10 + 0x08 + 0x04 + 0x02, so all five words appear, in the order of the
    // table and not of the bits.
    EXPECT_EQ(FormatRightsWords(0x5E), "read, write, modify, delete, administer");
    // 0x48 is 0x40 + 0x08; the high bit has no word and is passed over.
    EXPECT_EQ(FormatRightsWords(0x80000048u), "read, delete");
    for (const std::uint32_t none : {0x01u, 0x20u, 0x80000000u, 0x0u})
        EXPECT_EQ(FormatRightsWords(none), "") << none;
    // 0x21 is made of two bits without a word, so the notice is given up before any recipient or
    // mail is looked at.
    EXPECT_FALSE(SendRightsNotification("joe@example.com", "ann@example.com", "", 0x21));

    // The range's edges: 1439 is the last minute of a day, -1 and 1440 lie just outside and give
    // an empty text. 545 shows both parts padded to two digits.
    struct {
        std::int32_t Minutes;
        const char* Text;
    } minutes[] = {{0, "00:00"}, {545, "09:05"}, {1439, "23:59"}, {-1, ""}, {1440, ""}};
    for (const auto& m : minutes) EXPECT_EQ(FormatMinutes(m.Minutes), m.Text) << m.Minutes;

    // In turn: within one day, past midnight, without an end day (0 leaves only the start), all
    // day for one day, and all day for three. In the last two the end is the day after the last
    // one, so kDay + 3 prints as 7 March.
    struct {
        std::int32_t Start, StartTime, End, EndTime;
        const char* Text;
    } periods[] = {
        {kDay, 540, kDay, 600, "2024-03-05 09:00 - 10:00"},
        {kDay, 1380, kDay + 1, 60, "2024-03-05 23:00 - 2024-03-06 01:00"},
        {kDay, 1380, 0, 60, "2024-03-05 23:00"},
        {kDay, -1, kDay + 1, 0, "2024-03-05"},
        {kDay, -1, kDay + 3, 0, "2024-03-05 - 2024-03-07"},
    };
    for (const auto& p : periods)
        EXPECT_EQ(FormatEventPeriod(p.Start, p.StartTime, p.End, "yyyy-mm-dd", p.EndTime), p.Text);
    ResetCalendarConstants();
}

TEST(GWMailTexts, SummariesSortByDayThenTimeOrTitle) {
    TEvnList list;
    const auto add = [&](const char* title, std::int32_t day, std::int32_t time) {
        TEvnSummary e;
        e.Title = title;
        e.StartDay = day;
        e.EndDay = day;
        e.StartTime = time;
        list.push_back(e);
    };
    // Added out of order on purpose. The two all-day titles differ in the case of their first
    // letter, and must come out as alpha before Zeta because the keys are in lower case.
    add("late", kDay + 1, 480);
    add("Zeta all day", kDay, -1);
    add("morning", kDay, 480);
    add("alpha all day", kDay, -1);
    add("same", kDay + 2, 60);
    // Together with the one before it this makes seven equal events, at positions 4 to 10, enough
    // to include a position with two digits.
    for (int i = 5; i < 11; ++i) add("same", kDay + 2, 60);
    list[10].Title = "same";
    // The notes mark positions 10 and 4. They take no part in the sort key, so they show where an
    // element went without moving it.
    list[10].Note = "ten";
    list[4].Note = "four";
    SortEventSummaries(list);
    std::vector<std::string> titles;
    // Title and note are joined, so the marked elements read "sameten" and "samefour".
    for (const TEvnSummary& e : list) titles.push_back(e.Title + e.Note);
    // Timed events of a day come by their start time ("08:00" sorts before
    // letters); equal keys by the text of their position: 10 before 4.
    EXPECT_EQ(titles, (std::vector<std::string>{"morning", "alpha all day", "Zeta all day", "late",
                                                "sameten", "samefour", "same", "same", "same",
                                                "same", "same"}));
}

TEST_P(GWMailsTest, SendersHeadersAndBatches) {
    // 30 addresses of 22 characters: more than one delivery text of 255.
    std::string many;
    // Each address counts 20 characters with its ";", so 12 fit a delivery text (240) and the 30
    // are split into 12, 12 and 6. The ", " left at the end of the list must not yield a
    // recipient.
    for (int i = 0; i < 30; ++i) many += "user" + std::to_string(100 + i) + "@example.com, ";
    ASSERT_TRUE(SendGroupwareMail(many, "Agenda", "Body text", false, false, {}));
    auto messages = capture_.Messages();
    ASSERT_GT(messages.size(), 1u);
    // The batches joined in order must rebuild the full list, which shows that no address was
    // lost, doubled or cut in two.
    std::string delivered;
    for (const auto& m : messages) {
        EXPECT_LE(m.Recipients.size(), 255u);
        EXPECT_EQ(m.Recipients.back(), ';') << "whole addresses only";
        EXPECT_EQ(m.MailFrom, "<>");
        delivered += m.Recipients;
    }
    std::string expected;
    for (int i = 0; i < 30; ++i) expected += "user" + std::to_string(100 + i) + "@example.com;";
    EXPECT_EQ(delivered, expected);
    // The To header of the first batch is read; it comes from the recipients as the caller gave
    // them, not from the batch.
    const std::string parsed = testing::ParseWithPythonEmail(messages[0].Text, {"From", "To"});
    EXPECT_NE(parsed.find("To: user100@example.com, user101@example.com"), std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("BODY\nBody text"), std::string::npos) << parsed;

    capture_.Clear();
    // The names hold letters outside ASCII, so the header has to be encoded; the parser decodes it
    // for the comparison below.
    SetSenders("Calendar <calendar@example.com>", "Grüße Kalender <calendar@example.com>");
    ASSERT_TRUE(SendGroupwareMail("ann@example.com", "Größe", "Zeilen", true, false, {}));
    messages = capture_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The envelope takes just the bracketed address of the sender, without its display name.
    EXPECT_EQ(messages[0].MailFrom, "<calendar@example.com>");
    const std::string encoded =
        testing::ParseWithPythonEmail(messages[0].Text, {"From", "To", "Subject"});
    EXPECT_NE(encoded.find("From: Grüße Kalender <calendar@example.com>"), std::string::npos)
        << encoded;
    EXPECT_NE(encoded.find("Subject: Größe"), std::string::npos) << encoded;
    EXPECT_NE(encoded.find("To: Undisclosed Recipients <>"), std::string::npos) << encoded;
    EXPECT_NE(encoded.find("BODY\nZeilen"), std::string::npos) << encoded;

    capture_.Clear();
    // The comma inside the quoted name must not split the entry, while the ";" after it does
    // separate two recipients.
    ASSERT_TRUE(SendGroupwareMail("\"Ann, Example\" <ann@example.com>; joe@example.com", "S", "B",
                                  false, false, {}));
    EXPECT_EQ(capture_.Messages().at(0).Recipients, "ann@example.com;joe@example.com;");

    capture_.Clear();
    // The senders set above are still configured, so this shows that an explicit from goes before
    // them.
    ASSERT_TRUE(
        SendGroupwareMail("ann@example.com", "S", "B", false, false, "Joe <joe@example.com>"));
    EXPECT_EQ(capture_.Messages().at(0).MailFrom, "<joe@example.com>");
    EXPECT_FALSE(SendGroupwareMail("", "S", "B", false, false, {})) << "no recipient";
}

TEST_P(GWMailsTest, ARightsNoticeReachesEachGroupMemberOnce) {
    // The third line repeats the first in another case, so the group has two distinct members.
    testing::WriteRaw(inst_.Root() + "lists/staff.txt",
                      "joe@example.com\r\nann@example.com\r\nJOE@example.com\r\n");
    InitAccountCache();
    // 0x80000044 holds 0x40 and 0x04, which gives "read, administer", and the folder "." is shown
    // as "*".
    ASSERT_TRUE(
        SendRightsNotification("boss@example.com", "[staff@example.com]", ".", 0x80000044u));
    const auto messages = capture_.Messages();
    // Both members fit one delivery text, so there is a single message with two recipients. The
    // first spelling of joe is the one kept.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Recipients, "joe@example.com;ann@example.com;");
    const std::string parsed = testing::ParseWithPythonEmail(messages[0].Text, {"To", "Subject"});
    EXPECT_NE(parsed.find("To: Undisclosed Recipients <>"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("Subject: Folder rights changed: read, administer on *"),
              std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("by boss@example.com."), std::string::npos) << parsed;

    // The IMAP service's notice goes the same way while the setting is on.
    InstallGWMailHooks();
    capture_.Clear();
    EXPECT_TRUE(SendACLNotificationHook().CallOr(false, "joe@example.com", "ann@example.com",
                                                 "INBOX/Shared", 0x40u));
    ASSERT_EQ(capture_.Messages().size(), 1u);
    // The hook stays set while the setting goes off. It must then answer false and send nothing,
    // so the count of captured messages stays at 1.
    TGWConfig config = GWConfig();
    config.CalendarACLNotifications = false;
    SetGWConfig(config);
    EXPECT_FALSE(SendACLNotificationHook().CallOr(false, "joe@example.com", "ann@example.com",
                                                  "INBOX/Shared", 0x40u));
    EXPECT_EQ(capture_.Messages().size(), 1u);
    // The hook is reached through a global function and would outlast this test, so the seams are
    // reset.
    ResetGWFolderSeams();
}

TEST_P(GWMailsTest, AnEventSummaryMailListsTheSortedEvents) {
    TEvnList list;
    SendEventSummaryMail(list, "ann@example.com", "Events", "%s", "Header");
    EXPECT_TRUE(capture_.Messages().empty()) << "an empty list sends nothing";
    // The values follow the fields: title, type, location, note, start and end day, start and end
    // time. 600 to 660 is 10:00 to 11:00.
    TEvnSummary late{"Review", "Meeting", "Room 2", "bring notes", kDay, kDay, 600, 660};
    TEvnSummary early{"Standup", "Call", "", "", kDay, kDay, 540, 555};
    // Given in the wrong order, so the mail is right only if the events were sorted.
    list = {late, early};
    SendEventSummaryMail(list, "ann@example.com", "Events of today", "%s (%s) at %s [%s] %s",
                         "Your day:\r\n\r\n");
    // The sorting is done in the caller's own list, so the new order is visible here as well.
    EXPECT_EQ(list[0].Title, "Standup");
    const auto messages = capture_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string parsed = testing::ParseWithPythonEmail(messages[0].Text, {"To"});
    EXPECT_NE(parsed.find("To: ann@example.com"), std::string::npos) << parsed;
    // Standup has neither location nor note: the gap inside its line stays as two blanks, while
    // the blank at the end is trimmed. An empty line separates the events.
    EXPECT_NE(parsed.find("Your day:\n\nStandup (2024-03-05 09:00 - 09:15) at  [Call]\n\n"
                          "Review (2024-03-05 10:00 - 11:00) at Room 2 [Meeting] bring notes"),
              std::string::npos)
        << parsed;
}

// A grant made through the call reaches the grantee's mailbox through the
// server's own local delivery.
TEST_P(GWMailsTest, AGrantReachesTheGranteesMailbox) {
    testing::FakeDeliverySeams fakes;
    // Replaces the capture by the real local delivery, so the mail is looked for in ann's mailbox
    // and not in capture_.
    testing::UseLocalMailDelivery();
    FreeGWSessionTable();
    CreateGWSessionTable(600, 0);
    TGWConfig config = GWConfig();
    config.CalendarACLNotifications = true;
    SetGWConfig(config);
    std::string joe;
    // The answers are chained: loginuser's goes into opengroup, and that one's into
    // addfolderright.
    DispatchGroupWareCall(
        testing::GroupwareRequest("loginuser", "joe@example.com", testing::kGWJoePass), joe,
        nullptr);
    std::string entry, granted;
    DispatchGroupWareCall(testing::GroupwareRequest("opengroup", joe, "*"), entry, nullptr);
    // The rights travel as signed decimal text: 0x80000060 is sent as -2147483552. Of its bits
    // only 0x40 has a word, hence the plain "read" in the subject.
    DispatchGroupWareCall(
        testing::GroupwareRequest("addfolderright", entry, "Events", "ann",
                                  std::to_string(static_cast<std::int32_t>(0x80000060u))),
        granted, nullptr);
    EXPECT_EQ(granted, "1");
    FreeGWSessionTable();
    const std::vector<std::string> mails =
        testing::MailboxMessages(inst_.MailFolder() + "example.com/ann");
    // Exactly one mail, found under example.com although the grantee was named as just "ann".
    ASSERT_EQ(mails.size(), 1u);
    const std::string parsed = testing::ParseWithPythonEmail(mails[0], {"To", "Subject"});
    EXPECT_NE(parsed.find("Subject: Folder rights changed: read on Events"), std::string::npos)
        << parsed;
}

// One engine is enough for these tests, which are about the mails; the login tests run on the full
// set of engines.
INSTANTIATE_TEST_SUITE_P(Engines, GWMailsTest,
                         ::testing::Values(testing::GroupwareTestStore::Engine::SQLite),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
