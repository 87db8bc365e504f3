// The event calls and the calls of an event's reminders, attendees,
// recurrence and exceptions, through the dispatcher with real logins on
// SQLite and the MariaDB test server: two owners (joe and ann) with shared
// and private items, the attempts of one on the other's rows, the
// two-step save, deletes that fail half way, and the interval expansion
// against python3-dateutil.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/database/ChangeNotifications.h"
#include "groupware/database/GWConstants.h"
#include "groupware/store/GWEventAccess.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "groupware/testing/RecurrenceRules.h"
#include "platform/text/DateUtils.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/UdpReceiver.h"

namespace corvane {
namespace {

// The scan looks at the text only, with no database. Quoted values and bracketed names are
// skipped, so a ";" or "union" inside them is accepted. Outside them a ";" is refused, and so is
// union or into as a whole word with more text behind it: "unions" and "reunion" pass, and so does
// a final "into".
TEST(GWSQLTextScanTest, RefusesWhatTheScanRuleNames) {
    // Two cases are easy to misread. In 'ab'' the doubled quote is a quote character within the
    // value, so the value never ends. In "'a') OR (1=1" the parentheses are equal in number, but
    // the first one closes what was never opened, so counting them at the end would not be enough.
    struct Case {
        const char* Text;
        bool Accepted;
    } const cases[] = {
        {"", true},
        {"EvnTitle = 'a;b'", true},
        {"EvnTitle = 'a'; DROP TABLE Event", false},
        {"EvnTitle = 'it''s'", true},
        {"EvnTitle = \"say \"\"hi\"\"\"", true},
        {"EvnTitle = 'open", false},
        {"EvnTitle = 'ab''", false},
        {"(EvnTitle = 'a'", false},
        {"EvnTitle = 'a')", false},
        {"EvnTitle = 'a') OR (1=1", false},
        {"[EvnTitle = 'a'", false},
        {"[Evn;Title] = 'a'", true},
        {"[Evn(Title] = 'a'", true},
        {"EvnTitle = 'x' union select 1", false},
        {"EvnTitle = 'x' UNION\tselect 1", false},
        {"EvnTitle = 'x'union select 1", false},
        {"EvnTitle = (1)union select 1", false},
        {"EvnTitle = 'x' reunion select 1", true},
        {"EvnTitle = 'x' unions", true},
        {"EvnTitle = 'union all '", true},
        {"EvnTitle = 'x' into outfile", false},
        {"EvnTitle = 'x' into", true},
        {"EvnTitle = 'x' INTO", true},
        {"into x", false},
    };
    // The text is printed with a failure, as the table has no names for its cases.
    for (const Case& c : cases) EXPECT_EQ(ScanGWSQLText(c.Text), c.Accepted) << c.Text;
}

// 0x40 is read and 0x02 is add; the top bit is set in each rights value these tests use.
constexpr std::uint32_t kReadAdd = 0x80000042u;  // read, add
constexpr std::uint32_t kAll = 0x800001FEu;      // every right but the owner's

// The day number that the date columns hold, so that tests can add and subtract days as plain
// integers.
std::int32_t JD(int y, int m, int d) {
    return DateToJulianDay(EncodeDate(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                                      static_cast<std::uint16_t>(d)));
}

// Runs the calls by name through Call, as a client would, and looks at the tables directly through
// store_. Each TEST_P runs once per database engine, so expected texts must not depend on the
// engine.
class GWEventCallsTest : public testing::GroupwareCallTest {
  protected:
    // Every row of the event tables, as the engine's client prints them.
    std::string Snapshot() const {
        // Two snapshots are compared as text, hence the fixed order by key in each query. The edit
        // counter is among the columns so that an update writing the same values again still shows
        // up.
        std::string out;
        for (const char* sql :
             {"SELECT EVN_ID, EVNGRP_ID, EVNOWN_ID, EVNRCR_ID, EvnFolder, EvnShareType, EvnTitle, "
              "Evn_EditCounter FROM Event ORDER BY EVN_ID",
              "SELECT RMN_ID, RMNEVN_ID, RmnMinutesBefore FROM EventReminder ORDER BY RMN_ID",
              "SELECT CNT_ID, CNTEVN_ID, CntEmail FROM EventContact ORDER BY CNT_ID",
              "SELECT RCR_ID, RcrDayRepetition FROM EventRecurrence ORDER BY RCR_ID",
              "SELECT EXP_ID, EXPRCR_ID, ExpDate FROM EventException ORDER BY EXP_ID",
              "SELECT ATR_ID, ATRITM_ID, AtrType FROM ItemAttr ORDER BY ATR_ID",
              "SELECT DATATR_ID, DataValue FROM ItemAttrData ORDER BY DATATR_ID"})
            out += store_->Rows(sql) + "--\n";
        return out;
    }
    // The values of Column in the data rows of a result text.
    static std::vector<std::string> Column(std::string text, const std::string& column) {
        // An empty vector means a result with a header and no rows, while "<no result>" means
        // there was no header at all. Tests rely on this to tell "nothing visible" from "call
        // failed".
        std::vector<std::string> columns, out;
        if (!ReadResultHeader(text, columns)) return {"<no result>"};
        for (const std::string& row : SplitResultRows(text))
            out.push_back(GetResultField(row, column, columns));
        return out;
    }
    // Ann's items in her group: a public event with a reminder, an
    // attendee, a note and a recurrence with one exception, and a private
    // one with a reminder.
    void SeedAnn() {
        AddEvent("annpub", annGroup_, annOwner_, "Events", "U");
        AddEvent("annpriv", annGroup_, annOwner_, "Events", "P");
        // The link to a recurrence is a column of the event row, so it is set here, and the
        // recurrence row itself follows.
        Exec("UPDATE Event SET EVNRCR_ID='annrcr' WHERE EVN_ID='annpub'");
        Exec("INSERT INTO EventRecurrence (RCR_ID, RcrDayRepetition) VALUES ('annrcr', 1)");
        Exec(
            "INSERT INTO EventException (EXP_ID, EXPRCR_ID, ExpDate) VALUES ('annexp', 'annrcr', "
            "2460000)");
        Exec(
            "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore) VALUES ('annrmn', "
            "'annpub', 15)");
        // A reminder on the private event, which a later test tries to bring over to the public
        // one by its id.
        Exec(
            "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore) VALUES ('annrmn2', "
            "'annpriv', 5)");
        Exec(
            "INSERT INTO EventContact (CNT_ID, CNTEVN_ID, CntEmail) VALUES ('anncnt', 'annpub', "
            "'x@example.com')");
        // The note is attached to annpriv. Its text sits in a second table under the same id,
        // annatr, as chunk 1.
        Exec(
            "INSERT INTO ItemAttr (ATR_ID, ATRITM_ID, AtrType, AtrParam) VALUES ('annatr', "
            "'annpriv', 'note', '')");
        Exec(
            "INSERT INTO ItemAttrData (DATATR_ID, DataChunk, DataValue) VALUES ('annatr', 1, "
            "'secret')");
    }
};

// Walks one event through its whole life as its owner: insert, announce, update, list, note,
// delete. The steps build on each other, so the counts further down depend on every save above
// them.
TEST_P(GWEventCallsTest, TwoStepSaveReadListAndDelete) {
    // Receives the notifications on a local port, so the test can check their exact text and also
    // that none came.
    testing::UdpReceiver sink;
    TMailServer& server = MailServer();
    server.C_System_Adv_Notification_Active = 1;
    server.C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(sink.Port());
    server.C_PushServer_Active = 0;
    // Follows each change of the notification settings, here and at the end of the test, so that
    // no listener set up under the earlier settings is used.
    ReleaseNotificationListeners();
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());

    // Step one writes the row and gives its new id; step two announces it.
    const std::string id = Call("addeventinfo", own,
                                "EvnTitle=Team%20meeting&EvnClass=E&EvnShareType=U&EvnFolder="
                                "Events&EvnStartDate=2460700&EvnEndDate=2460700&EvnStartTime=540",
                                "");
    ASSERT_EQ(id.size(), 12u) << LastError(joe);
    // Group and owner are not in the field list: they come from the entry and the login. The title
    // is stored decoded, and a new row starts with edit counter 0.
    EXPECT_EQ(store_->Rows("SELECT EVNGRP_ID, EVNOWN_ID, EvnTitle, EvnStartTime, Evn_EditCounter "
                           "FROM Event WHERE EVN_ID = " +
                           Literal(id)),
              joeGroup_ + "|" + joeOwner_ + "|Team meeting|540|0\n");
    // A short wait is enough for silence; where a message is due, the test waits up to 10000
    // instead.
    EXPECT_EQ(sink.Receive(300), "") << "the save step announces nothing";
    EXPECT_EQ(Call("addeventinfo", own, "", id + ";client data"), id);
    // The entry's folder type (none for a group) and the folder as the
    // entry names it.
    EXPECT_EQ(sink.Receive(10000),
              "GroupWare;joe@example.com;add;item;" + id + ";;joe@example.com\\Events;\r\n");
    // An id with ";" and more updates the item named before the ";".
    EXPECT_EQ(Call("addeventinfo", own, "EvnTitle=Moved", id + ";x"), id);
    // The counter stands at 1 after an insert, an announcement and an update: the announcing call
    // does not touch the row.
    EXPECT_EQ(
        store_->Rows("SELECT EvnTitle, Evn_EditCounter FROM Event WHERE EVN_ID = " + Literal(id)),
        "Moved|1\n");
    // No fields and no id: nothing written.
    const long events = store_->Count("Event");
    EXPECT_EQ(Call("addeventinfo", own, "", ""), "");
    EXPECT_EQ(store_->Count("Event"), events);

    EXPECT_EQ(Column(Call("geteventinfo", own, id), "evntitle"), std::vector<std::string>{"Moved"});
    // A second item of class T and without a start time, so that the conditions and orders below
    // have something to tell apart.
    const std::string second = Call("addeventinfo", own, "EvnTitle=Second&EvnClass=T", "");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(Call("geteventcount", own, ""), "2");
    EXPECT_EQ(Call("geteventcount", own, "EvnClass = 'T'"), "1");
    EXPECT_EQ(Call("geteventdetailcount", own, "EvnClass = 'E'", ""), "1");
    // Only EvnStartTime is asked for, yet the title is in the result too: the fields add to the
    // columns of the statement. In descending order "Second" comes before "Moved", which puts the
    // 540 of "Moved" at index 1.
    const std::string list = Call("geteventlist", own, "", "EvnStartTime", "order=EvnTitle DESC");
    EXPECT_EQ(Column(list, "evntitle"), (std::vector<std::string>{"Second", "Moved"}));
    EXPECT_EQ(Column(list, "evnstarttime").at(1), "540");
    // The position counts from 0: in the order "Moved", "Second" position 1 with limit 1 gives
    // "Second".
    EXPECT_EQ(
        Column(Call("geteventlist", own, "", "", "order=EvnTitle;limit=1;position=1"), "evntitle"),
        std::vector<std::string>{"Second"});
    EXPECT_EQ(Column(Call("geteventdetaillist", own, "EvnClass = 'E'", "EvnNote", ""), "evn_id"),
              std::vector<std::string>{id});

    // The note text of an item.
    EXPECT_EQ(Call("seteventnotetext", own, id, "Bring the slides & 'notes'"), "1");
    EXPECT_EQ(Call("geteventnotetext", own, id), "Bring the slides & 'notes'");
    // Saving an empty text succeeds and removes the note, after which reading gives an empty text
    // as well.
    EXPECT_EQ(Call("seteventnotetext", own, id, ""), "1");
    EXPECT_EQ(Call("geteventnotetext", own, id), "");
    EXPECT_EQ(Call("geteventnotetext", own, ""), "");
    EXPECT_EQ(LastError(joe), 5);

    // Delete takes the dependent rows with it.
    ASSERT_FALSE(Call("addeventreminder", own, id, "RmnMinutesBefore=10", "").empty());
    ASSERT_FALSE(Call("addeventcontact", own, id, "CntEmail=ann%40example.com", "").empty());
    ASSERT_FALSE(Call("addeventrecurrence", own, id, "RcrDayRepetition=1", "").empty());
    ASSERT_EQ(Call("seteventnotetext", own, id, "gone soon"), "1");
    // The "0" asks for the recurrence to go with the event. The text after ";" in the id is
    // ignored, and "info" must turn up as the last field of the notification.
    EXPECT_EQ(Call("deleteevent", own, id + ";x", "0", "info"), "1");
    EXPECT_EQ(sink.Receive(10000),
              "GroupWare;joe@example.com;delete;item;" + id + ";;joe@example.com\\Events;info\r\n");
    for (const char* table : {"EventReminder", "EventContact", "EventRecurrence", "ItemAttr"})
        EXPECT_EQ(store_->Count(table), 0) << table;
    // The one left is "Second"; the delete must not reach beyond its own id.
    EXPECT_EQ(store_->Count("Event"), 1);
    EXPECT_EQ(Call("deleteevent", own, "", "0", ""), "0");
    EXPECT_EQ(LastError(joe), 5);
    // A backslash of a condition reaches the statement as the dialect
    // reads it (doubled where backslashes escape).
    ASSERT_FALSE(Call("addeventinfo", own, "EvnTitle=back%5Cslash", "").empty());
    EXPECT_EQ(Call("geteventcount", own, "EvnTitle = 'back\\slash'"), "1");
    // Switches off what the test switched on, so that later tests do not send to a port whose
    // receiver is gone.
    server.C_System_Adv_Notification_Active = 0;
    server.C_System_Adv_Notification_Host = "";
    ReleaseNotificationListeners();
}

// Covers the rows that hang on an event, each kind with the same pattern: an empty id adds, a
// given id updates and is returned again. The recurrence is the exception, as an empty id there
// replaces the one the event has.
TEST_P(GWEventCallsTest, RemindersAttendeesRecurrencesAndExceptions) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    const std::string id = Call("addeventinfo", own, "EvnTitle=Series&EvnStartDate=2460700", "");
    ASSERT_FALSE(id.empty());

    // A reminder: new, then updated by its id.
    const std::string rmn = Call("addeventreminder", own, id, "RmnMinutesBefore=15", "");
    ASSERT_EQ(rmn.size(), 12u);
    EXPECT_EQ(Call("addeventreminder", own, id, "RmnMinutesBefore=30&RmnActionType=E", rmn), rmn);
    // One row with 30 shows that the second call changed the reminder instead of adding another.
    const std::string reminders = Call("geteventreminders", own, id);
    EXPECT_EQ(Column(reminders, "rmnminutesbefore"), std::vector<std::string>{"30"});
    EXPECT_EQ(Column(reminders, "rmnevn_id"), std::vector<std::string>{id});
    ASSERT_FALSE(Call("addeventreminder", own, id, "RmnMinutesBefore=5", "").empty());
    // With an id only that reminder goes, and the one with 5 minutes stays. The call with an empty
    // id further down clears the rest of the event's reminders.
    EXPECT_EQ(Call("deleteeventreminders", own, id, rmn), "1");
    EXPECT_EQ(Column(Call("geteventreminders", own, id), "rmnminutesbefore"),
              std::vector<std::string>{"5"});
    EXPECT_EQ(Call("deleteeventreminders", own, id, ""), "1");
    // An empty vector, not "<no result>": reading an event without reminders is a valid call with
    // no rows.
    EXPECT_EQ(Column(Call("geteventreminders", own, id), "rmn_id"), std::vector<std::string>{});

    // Attendees.
    const std::string cnt =
        Call("addeventcontact", own, id, "CntEmail=ann%40example.com&CntRole=R", "");
    ASSERT_FALSE(cnt.empty());
    EXPECT_EQ(Column(Call("geteventcontacts", own, id), "cntemail"),
              std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(Call("deleteeventcontacts", own, id, cnt), "1");
    EXPECT_EQ(store_->Count("EventContact"), 0);

    // A recurrence with an empty id replaces the event's recurrence.
    const std::string rcr = Call("addeventrecurrence", own, id, "RcrDayRepetition=1", "");
    ASSERT_FALSE(rcr.empty());
    EXPECT_EQ(Column(Call("geteventrecurrence", own, id), "rcr_id"), std::vector<std::string>{rcr});
    // An exception belongs to the recurrence, not to the event, so it is added under the
    // recurrence's id.
    const std::string exp = Call("addeventexception", own, rcr, "ExpDate=2460702", "");
    ASSERT_FALSE(exp.empty());
    // This event takes the place of one occurrence. The exception points to it through ExpEvnID,
    // which is why it is removed together with the series below.
    const std::string moved = Call("addeventinfo", own, "EvnTitle=Moved&EvnStartDate=2460703", "");
    EXPECT_EQ(Call("addeventexception", own, rcr, "ExpEvnID=" + moved, exp), exp);
    EXPECT_EQ(Column(Call("geteventexception", own, rcr), "expevnid"),
              std::vector<std::string>{moved});
    // Updating the recurrence by its id keeps the link.
    EXPECT_EQ(Call("addeventrecurrence", own, id, "RcrDayRepetition=2", rcr), rcr);
    EXPECT_EQ(store_->Rows("SELECT EVNRCR_ID FROM Event WHERE EVN_ID = " + Literal(id)),
              rcr + "\n");
    EXPECT_EQ(store_->Rows("SELECT RcrDayRepetition FROM EventRecurrence"), "2\n");
    // Replacing takes the old recurrence with everything that depends on it: its exception and the
    // event standing in for the excepted day. The series event itself stays and is linked to the
    // new recurrence.
    const std::string replaced = Call("addeventrecurrence", own, id, "RcrWeekRepetition=1", "");
    ASSERT_FALSE(replaced.empty());
    EXPECT_NE(replaced, rcr);
    EXPECT_EQ(store_->Rows("SELECT RCR_ID FROM EventRecurrence"), replaced + "\n");
    EXPECT_EQ(store_->Count("EventException"), 0);
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Event WHERE EVN_ID = " + Literal(moved)), "0\n")
        << "the replacement event goes with its series";
    EXPECT_EQ(store_->Rows("SELECT EVNRCR_ID FROM Event WHERE EVN_ID = " + Literal(id)),
              replaced + "\n");

    // Exceptions move between the recurrences of the owner's events.
    const std::string other = Call("addeventinfo", own, "EvnTitle=Other", "");
    const std::string otherRcr = Call("addeventrecurrence", own, other, "RcrDayRepetition=7", "");
    ASSERT_FALSE(Call("addeventexception", own, replaced, "ExpDate=10", "").empty());
    ASSERT_FALSE(Call("addeventexception", own, replaced, "ExpDate=20", "").empty());
    // Of the dates 10 and 20 only the second meets "ExpDate > 15", so exactly one exception
    // changes its recurrence.
    EXPECT_EQ(Call("moveeventexception", own, replaced, otherRcr, "ExpDate > 15"), "1");
    EXPECT_EQ(Column(Call("geteventexception", own, otherRcr), "expdate"),
              std::vector<std::string>{"20"});
    // An empty target is refused with code 5 before any row is touched.
    EXPECT_EQ(Call("moveeventexception", own, replaced, "", ""), "0");
    EXPECT_EQ(LastError(joe), 5);
    // A refused condition fails the move rather than moving everything.
    EXPECT_EQ(Call("moveeventexception", own, replaced, otherRcr, "1=1; --"), "0");
    EXPECT_EQ(LastError(joe), 4);
    // The exception with date 10 is still in place, so neither of the two failed moves took it
    // along.
    EXPECT_EQ(Column(Call("geteventexception", own, replaced), "expdate"),
              std::vector<std::string>{"10"});
    const std::string lone = Column(Call("geteventexception", own, replaced), "exp_id").at(0);
    EXPECT_EQ(Call("deleteeventexception", own, lone), "1");
    // A second delete of the same id reports failure, as the exception can no longer be found.
    EXPECT_EQ(Call("deleteeventexception", own, lone), "0") << "gone";

    // Without KeepLink the event's link is cleared.
    EXPECT_EQ(Call("deleteeventrecurrence", own, id, "0"), "1");
    // A single line break is a row with an empty value: the event is still there and only its link
    // is gone.
    EXPECT_EQ(store_->Rows("SELECT EVNRCR_ID FROM Event WHERE EVN_ID = " + Literal(id)), "\n");
    // Counted by id and not over the table, because the recurrence of the other event is still in
    // it.
    EXPECT_EQ(
        store_->Rows("SELECT COUNT(*) FROM EventRecurrence WHERE RCR_ID = " + Literal(replaced)),
        "0\n");
}

// The call turns a number of occurrences into the date of the last one, looking no further than
// the interval. No event is needed: the rule comes as a field list, with field names in any letter
// case.
TEST_P(GWEventCallsTest, RecurrenceEndDateOfACount) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    const std::int32_t from = JD(2025, 1, 1), to = JD(2025, 12, 31);
    const std::string interval = std::to_string(from) + "-" + std::to_string(to) + ";;;0";
    // Traced from Wednesday, 1 January 2025: every second day gives the 1st, 3rd and 5th, so a
    // count of 3 ends on the 5th. Weekly with weekday value 2, Monday, gives the 6th and 13th for
    // a count of 2. Without a usable count, or with 1000 daily occurrences in a year of 365 days,
    // the end of the interval comes back.
    struct Case {
        const char* Fields;
        std::int32_t Want;
    } const cases[] = {
        {"rcrcount=3&rcrdayrepetition=2", JD(2025, 1, 5)},
        {"RcrCount=2&RCRWEEKREPETITION=1&rcrdayofweeknumber=2", JD(2025, 1, 13)},
        {"rcrdayrepetition=1", to},
        {"rcrcount=abc&rcrdayrepetition=1", to},
        {"rcrcount=1000&rcrdayrepetition=1", to},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call("geteventrecurrenceenddate", own, interval, c.Fields),
                  std::to_string(c.Want))
            << c.Fields;
    // An interval of 7308 days is refused as a whole with code 5; it is not shortened.
    const std::string tooLong =
        std::to_string(from) + "-" + std::to_string(from + 3654 * 2) + ";;;0";
    EXPECT_EQ(Call("geteventrecurrenceenddate", own, tooLong, "rcrcount=3&rcrdayrepetition=1"),
              "0");
    EXPECT_EQ(LastError(joe), 5);
    EXPECT_EQ(Call("geteventrecurrenceenddate", "nosession", interval, "rcrcount=1"), "0");
}

// The second owner's attempts on the first owner's rows, through his own
// group's entry and through an entry of hers that grants read and add:
// each fails with the code the call gives for it and leaves every row as
// it was.
TEST_P(GWEventCallsTest, AnotherOwnersRowsStayOutOfReach) {
    SeedAnn();
    // The empty folder name makes the right one for the whole group. It gives joe read and add, so
    // the attempts below that fail through her entry fail for want of another right or because the
    // item is private.
    AddRight(annGroup_, "", "joe@example.com", kReadAdd);
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    const std::string hers = Call("opengroup", joe, annGroup_);
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(hers.empty()) << LastError(joe);
    // An event and a reminder of his own, made before the snapshot, so that the attempts can mix
    // his ids with hers in one call.
    const std::string mine = Call("addeventinfo", own, "EvnTitle=Mine", "");
    ASSERT_FALSE(mine.empty());
    const std::string myRmn = Call("addeventreminder", own, mine, "RmnMinutesBefore=1", "");
    ASSERT_FALSE(myRmn.empty());
    const std::string before = Snapshot();

    // Through his own entry her ids must look as if they did not exist, since they are not in his
    // group. Through hers the event is in the group, and the private share type or the missing
    // right has to stop the call.
    struct Attempt {
        const char* Name;
        bool ThroughHers;
        std::vector<std::string> Args;  // call name and arguments after the entry
        // "EVN_ID&" is only a marker: it stands for a result with a header and no rows and is not
        // compared as text.
        const char* Reply;
        std::int32_t Error;  // -1: not checked
    } const attempts[] = {
        // By id through his own group.
        {"read", false, {"geteventinfo", "annpub"}, "EVN_ID&", -1},
        {"update", false, {"addeventinfo", "EvnTitle=x", "annpub"}, "", 3},
        {"finish", false, {"addeventinfo", "", "annpub"}, "", 3},
        {"delete", false, {"deleteevent", "annpub", "0", ""}, "0", 3},
        {"note read", false, {"geteventnotetext", "annpriv"}, "", -1},
        {"note write", false, {"seteventnotetext", "annpriv", "x"}, "0", 3},
        {"reminders read", false, {"geteventreminders", "annpub"}, "", -1},
        {"reminder add", false, {"addeventreminder", "annpub", "RmnMinutesBefore=1", ""}, "", 3},
        {"reminder steal",
         false,
         {"addeventreminder", mine, "RmnMinutesBefore=1", "annrmn"},
         "",
         3},
        {"reminders delete", false, {"deleteeventreminders", "annpub", ""}, "0", 3},
        {"attendees read", false, {"geteventcontacts", "annpub"}, "", -1},
        {"attendee delete", false, {"deleteeventcontacts", "annpub", "anncnt"}, "0", 3},
        {"recurrence read", false, {"geteventrecurrence", "annpub"}, "", -1},
        {"recurrence replace",
         false,
         {"addeventrecurrence", "annpub", "RcrDayRepetition=9", ""},
         "",
         3},
        {"recurrence delete", false, {"deleteeventrecurrence", "annpub", "0"}, "0", 3},
        {"exceptions read", false, {"geteventexception", "annrcr"}, "", -1},
        {"exception add", false, {"addeventexception", "annrcr", "ExpDate=1", ""}, "", 3},
        {"exception delete", false, {"deleteeventexception", "annexp"}, "0", 3},
        {"exception move", false, {"moveeventexception", "annrcr", "annrcr", ""}, "0", 3},
        // Through her group: read and add, no modify, delete or private.
        {"her private", true, {"geteventinfo", "annpriv"}, "EVN_ID&", -1},
        {"her update", true, {"addeventinfo", "EvnTitle=x", "annpub"}, "", 3},
        {"her delete", true, {"deleteevent", "annpub", "0", ""}, "0", 3},
        {"her private reminders", true, {"geteventreminders", "annpriv"}, "", -1},
        {"her private reminder add",
         true,
         {"addeventreminder", "annpriv", "RmnMinutesBefore=1", ""},
         "",
         3},
        {"her reminder moved",
         true,
         {"addeventreminder", "annpub", "RmnMinutesBefore=1", "annrmn2"},
         "",
         3},
        {"her reminders delete", true, {"deleteeventreminders", "annpub", ""}, "0", 3},
        {"her private attendee add", true, {"addeventcontact", "annpriv", "CntEmail=y", ""}, "", 3},
        {"her attendees delete", true, {"deleteeventcontacts", "annpub", ""}, "0", 3},
        {"her exception delete", true, {"deleteeventexception", "annexp"}, "0", 3},
        {"her private note", true, {"geteventnotetext", "annpriv"}, "", -1},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.Name);
        const std::vector<std::string>& v = a.Args;
        const std::string entry = a.ThroughHers ? hers : own;
        // Missing arguments are filled with empty texts, so each attempt lists only those that
        // matter to it.
        const std::string reply = Call(v[0], entry, v.size() > 1 ? v[1] : "",
                                       v.size() > 2 ? v[2] : "", v.size() > 3 ? v[3] : "");
        if (std::string(a.Reply) == "EVN_ID&") {
            EXPECT_EQ(Column(reply, "evn_id"), std::vector<std::string>{}) << reply;
        } else {
            EXPECT_EQ(reply, a.Reply);
        }
        if (a.Error >= 0) {
            // Has to follow the attempt directly, since each call on the session can set the code
            // anew.
            EXPECT_EQ(LastError(joe), a.Error);
        }
    }
    // Her listing shows her public event only, whatever the caller's
    // condition, fields and order try.
    struct Listing {
        const char* Condition;
        const char* Fields;
        const char* Options;
        std::vector<std::string> Ids;  // {"<no result>"}: the call fails
    } const listings[] = {
        {"", "", "", {"annpub"}},
        {"EvnShareType = 'P'", "", "", {}},
        {"1=1) OR (1=1", "", "", {"annpub"}},
        {"EVN_ID IN (SELECT EVN_ID FROM Event)", "", "", {"annpub"}},
        {"EvnTitle = 'x' /* */ OR 1=1", "", "", {"annpub"}},
        {"EvnTitle = 'x'; DELETE FROM Event", "", "", {"annpub"}},
        {"EvnTitle = 'x' union select * from Event", "", "", {"annpub"}},
        {"", "EvnNote FROM Event --", "", {"<no result>"}},
        {"", "(SELECT OWN_Email FROM EventOwner)", "", {"<no result>"}},
        {"", "", "order=(SELECT 1)", {"annpub"}},
        {"", "", "order=EvnTitle; DROP TABLE Event", {"annpub"}},
    };
    for (const Listing& l : listings) {
        SCOPED_TRACE(l.Condition + std::string(" | ") + l.Fields + " | " + l.Options);
        EXPECT_EQ(Column(Call("geteventlist", hers, l.Condition, l.Fields, l.Options), "evn_id"),
                  l.Ids);
        // The detail list builds its statement in its own way, so it must pass the same table
        // separately.
        EXPECT_EQ(
            Column(Call("geteventdetaillist", hers, l.Condition, l.Fields, l.Options), "evn_id"),
            l.Ids);
    }
    EXPECT_EQ(Call("geteventcount", hers, "1=1) OR (1=1"), "1");
    EXPECT_EQ(Call("geteventdetailcount", hers, "", ""), "1");
    // The 1 is his own event "Mine"; none of her events may be counted through his entry.
    EXPECT_EQ(Call("geteventcount", own, "EvnTitle <> 'x') OR (EVNGRP_ID <> ''"), "1");
    EXPECT_EQ(Column(Call("geteventinfo", hers, "annpub"), "evn_id"),
              std::vector<std::string>{"annpub"});
    // Taken after the attempts and all the listings, so it also shows that no condition or order
    // changed a row.
    EXPECT_EQ(Snapshot(), before);
    // What her rights do grant: a new item of his own in her group, and
    // its reminder.
    const std::string added = Call("addeventinfo", hers, "EvnTitle=Joe%27s&EvnFolder=Events", "");
    ASSERT_FALSE(added.empty()) << LastError(joe);
    EXPECT_FALSE(Call("addeventreminder", hers, added, "RmnMinutesBefore=3", "").empty());
    // The add right also lets him add a reminder to her public event.
    EXPECT_FALSE(Call("addeventreminder", hers, "annpub", "RmnMinutesBefore=4", "").empty());
    // The new row lies in her group and yet belongs to him: the group comes from the entry, the
    // owner from the login.
    EXPECT_EQ(
        store_->Rows("SELECT EVNGRP_ID, EVNOWN_ID FROM Event WHERE EVN_ID = " + Literal(added)),
        annGroup_ + "|" + joeOwner_ + "\n");
}

// Gives joe one set of rights after another on ann's group and checks which of the four operations
// each set allows. Every case runs all four, so a right that allows too much fails the test as
// well as one that allows too little.
TEST_P(GWEventCallsTest, RightsOfASharedGroupDecideEachWrite) {
    SeedAnn();
    struct Case {
        const char* Name;
        std::uint32_t Right;
        bool Adds, Changes, Deletes, ReadsPrivate;
    } const cases[] = {
        {"read", 0x80000040u, false, false, false, false},
        {"read add", kReadAdd, true, false, false, false},
        {"read modify", 0x80000050u, false, true, false, false},
        {"read delete", 0x80000048u, false, false, true, false},
        {"read private", 0x80000044u, false, false, false, true},
        {"all", kAll, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The right of the round before has to go first, otherwise the rights would add up from
        // case to case.
        Exec("DELETE FROM FolderRights WHERE FrtEmail = 'joe@example.com'");
        AddRight(annGroup_, "", "joe@example.com", c.Right);
        // A new login in every round, closed again at its end, so that the entry is opened under
        // the rights just written.
        const std::string joe = Login("joe");
        const std::string hers = Call("opengroup", joe, annGroup_);
        ASSERT_FALSE(hers.empty());
        EXPECT_EQ(!Call("addeventinfo", hers, "EvnTitle=new&EvnFolder=Events", "").empty(), c.Adds);
        EXPECT_EQ(Call("addeventinfo", hers, "EvnTitle=changed", "annpub") == "annpub", c.Changes);
        // annpriv is read in each case; one row means the private event is visible, none that the
        // filter took it out.
        EXPECT_EQ(Column(Call("geteventinfo", hers, "annpriv"), "evn_id").size() == 1,
                  c.ReadsPrivate);
        EXPECT_EQ(Call("deleteevent", hers, "annpub", "1", "") == "1", c.Deletes);
        // The delete worked, so the event is put back for the rounds and checks that still need
        // annpub.
        if (c.Deletes) AddEvent("annpub", annGroup_, annOwner_, "Events", "U");
        Call("logoutuser", joe);
    }
    // The delete right is needed for an own item too.
    Exec("DELETE FROM FolderRights WHERE FrtEmail = 'joe@example.com'");
    AddRight(annGroup_, "", "joe@example.com", kReadAdd);
    const std::string joe = Login("joe");
    const std::string hers = Call("opengroup", joe, annGroup_);
    const std::string his = Call("addeventinfo", hers, "EvnTitle=his&EvnFolder=Events", "");
    ASSERT_FALSE(his.empty());
    EXPECT_EQ(Call("addeventinfo", hers, "EvnTitle=his2", his), his) << "his own item";
    EXPECT_EQ(Call("deleteevent", hers, his, "0", ""), "0");
    EXPECT_EQ(LastError(joe), 3);
    EXPECT_EQ(Call("seteventnotetext", hers, his, "mine"), "1");
    // Without the add right only his own event's recurrence takes
    // exceptions and reminders.
    Exec("DELETE FROM FolderRights WHERE FrtEmail = 'joe@example.com'");
    AddRight(annGroup_, "", "joe@example.com", 0x80000040u);
    // An event in her group that belongs to him. With only the read right left, the owner id is
    // all that can allow the writes below.
    AddEvent("joesown", annGroup_, joeOwner_, "Events", "U");
    Exec("UPDATE Event SET EVNRCR_ID='joercr' WHERE EVN_ID='joesown'");
    Exec("INSERT INTO EventRecurrence (RCR_ID, RcrDayRepetition) VALUES ('joercr', 1)");
    const std::string reader = Login("joe");
    const std::string readOnly = Call("opengroup", reader, annGroup_);
    ASSERT_FALSE(readOnly.empty());
    // The owner is found through the recurrence: joercr is linked from his own event, annrcr is
    // not, so the same call works for one and leaves code 3 for the other.
    EXPECT_FALSE(Call("addeventexception", readOnly, "joercr", "ExpDate=5", "").empty());
    EXPECT_EQ(Call("addeventexception", readOnly, "annrcr", "ExpDate=5", ""), "");
    EXPECT_EQ(LastError(reader), 3);
    EXPECT_FALSE(Call("addeventreminder", readOnly, "joesown", "RmnMinutesBefore=2", "").empty());
    EXPECT_EQ(Call("addeventreminder", readOnly, "annpub", "RmnMinutesBefore=2", ""), "");
    // Anonymous sessions write nothing.
    AddRight(annGroup_, "", "anyone", kAll);
    const std::string anon = Login("anonymous");
    const std::string anonEntry = Call("opengroup", anon, annGroup_);
    ASSERT_FALSE(anonEntry.empty());
    EXPECT_EQ(Column(Call("geteventinfo", anonEntry, "annpub"), "evn_id"),
              std::vector<std::string>{"annpub"});
    for (const std::vector<std::string>& write :
         std::vector<std::vector<std::string>>{{"addeventinfo", "EvnTitle=x", ""},
                                               {"addeventinfo", "EvnTitle=x", "annpub"},
                                               {"deleteevent", "annpub", "0"},
                                               {"addeventreminder", "annpub", "RmnTime=1"},
                                               {"deleteeventrecurrence", "annpub", "0"},
                                               {"seteventnotetext", "annpub", "x"}}) {
        const std::string reply = Call(write[0], anonEntry, write[1], write[2]);
        // Calls that return an id fail with an empty text, those that return a yes or no with "0";
        // the list holds both kinds.
        EXPECT_TRUE(reply.empty() || reply == "0") << write[0] << " " << reply;
        // 2 and not 3: the anonymous session is turned away before any right on the folder is
        // looked at.
        EXPECT_EQ(LastError(anon), 2) << write[0];
    }
}

// A delete whose statements fail half way keeps every row, and the
// attachments and notes with them.
TEST_P(GWEventCallsTest, AFailingDeleteLeavesNothingHalfDone) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    const std::string id = Call("addeventinfo", own, "EvnTitle=Keep", "");
    ASSERT_FALSE(Call("addeventreminder", own, id, "RmnMinutesBefore=1", "").empty());
    ASSERT_EQ(Call("seteventnotetext", own, id, "keep me"), "1");
    const std::string before = Snapshot();
    // Makes the delete fail in the middle. GWDeleteEvent has by then removed the recurrence and
    // reminder rows, and the attendee statement finds no table, so the rows already deleted have
    // to come back.
    Exec("ALTER TABLE EventContact RENAME TO EventContactGone");
    EXPECT_EQ(Call("deleteevent", own, id, "0", ""), "0");
    EXPECT_EQ(LastError(joe), 4);
    // The table gets its name back before the snapshot, which reads it.
    Exec("ALTER TABLE EventContactGone RENAME TO EventContact");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Call("geteventnotetext", own, id), "keep me");
    // A failing save writes nothing either.
    Exec("ALTER TABLE Event RENAME TO EventGone");
    // Here the insert itself fails, and the caller must get an empty text instead of an id for a
    // row that was never written.
    EXPECT_EQ(Call("addeventinfo", own, "EvnTitle=Lost", ""), "");
    Exec("ALTER TABLE EventGone RENAME TO Event");
    EXPECT_EQ(Snapshot(), before);
    // The same delete now works in the same session, so the failure before has not left its
    // transaction in a failed state.
    EXPECT_EQ(Call("deleteevent", own, id, "0", ""), "1");
}

// getallintervalevents through the calls equals python3-dateutil over the
// same rules; another owner's entry sees the public series only.
TEST_P(GWEventCallsTest, IntervalEventsEqualDateutil) {
    // joe may read her group but has no right to private events, so he must get exactly the public
    // series.
    AddRight(annGroup_, "", "joe@example.com", 0x80000040u);
    const std::string ann = Login("ann");
    const std::string annOwn = Call("opengroup", ann, annGroup_);
    ASSERT_FALSE(annOwn.empty());
    // The first case starts on 2 January and repeats every 3 days: 2, 5, 8, 11 and so on. Its
    // deleted days 3 and 9 are counted from the start and drop the 5th and the 11th. In the weekly
    // case the weekday set 42 is 32 + 8 + 2, three days in one value.
    struct Case {
        const char* Share;
        TRcrRule Rule;
        int Y, M, D;
        std::vector<int> Deleted;  // days after the start
    } const cases[] = {
        {"U", {.DayRep = 3}, 2025, 1, 2, {3, 9}},
        {"U", {.WeekdaySet = 42, .WeekRep = 1}, 2025, 1, 6, {2}},
        {"P", {.DayRep = 5, .MonthRep = 1}, 2025, 1, 5, {}},
        {"U", {.WeekdaySet = 4, .WeekOfMonth = 2, .MonthRep = 1}, 2025, 1, 13, {}},
    };
    std::string input;
    std::set<std::string> publicIDs;
    for (const Case& c : cases) {
        const std::int32_t start = JD(c.Y, c.M, c.D);
        const std::string id =
            Call("addeventinfo", annOwn,
                 "EvnClass=E&EvnFolder=Events&EvnShareType=" + std::string(c.Share) +
                     "&EvnStartDate=" + std::to_string(start) +
                     "&EvnEndDate=" + std::to_string(start + 1),
                 "");
        // Every event ends the day after it starts, so the expansion also deals with occurrences
        // longer than a day.
        ASSERT_FALSE(id.empty());
        const TRcrRule& r = c.Rule;
        const std::string rcr = Call("addeventrecurrence", annOwn, id,
                                     "RcrDayRepetition=" + std::to_string(r.DayRep) +
                                         "&RcrDayOfWeekNumber=" + std::to_string(r.WeekdaySet) +
                                         "&RcrWeekRepetition=" + std::to_string(r.WeekRep) +
                                         "&RcrWeekOfMonthNumber=" + std::to_string(r.WeekOfMonth) +
                                         "&RcrMonthRepetition=" + std::to_string(r.MonthRep),
                                     "");
        ASSERT_FALSE(rcr.empty());
        // Starts with "-" so that the field is there even without deleted days; the lines are
        // split at spaces, and an empty field would shift the ones after it.
        std::string ex = " -";
        for (const int d : c.Deleted) {
            ASSERT_FALSE(
                Call("addeventexception", annOwn, rcr, "ExpDate=" + std::to_string(start + d), "")
                    .empty());
            ex += "," + std::to_string(start + d);
        }
        // The second step of the save, called once the recurrence and its exceptions are in place.
        ASSERT_EQ(Call("addeventinfo", annOwn, "", id), id);
        if (std::string(c.Share) == "U") publicIDs.insert(id);
        input +=
            id + " " + std::to_string(start) + " " + testing::RcrRuleText(c.Rule) + ex + " -\n";
    }
    const std::int32_t from = JD(2025, 1, 1), to = JD(2025, 12, 31);
    const testing::ToolResult result = testing::DateutilOccurrences(input, from, to);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Multisets, because an occurrence that is listed twice must make the comparison fail; a set
    // would hide it.
    std::multiset<std::pair<std::string, std::string>> theirs, theirsPublic;
    std::istringstream lines(result.output);
    std::string id, day;
    while (lines >> id >> day) {
        theirs.emplace(id, day);
        if (publicIDs.count(id)) theirsPublic.emplace(id, day);
    }
    // Two empty results would also be equal. The first series alone has 122 occurrences in the
    // year, 120 without its two deleted days, so a working comparison is well above 100.
    EXPECT_GT(theirs.size(), 100u);
    const std::string interval = std::to_string(from) + "-" + std::to_string(to) + ";;;0";
    // Reads the calls' result into the same pairs of id and day. Each occurrence is a row of its
    // own, with its own day in the start date column.
    const auto ours = [&](const std::string& entry) {
        std::multiset<std::pair<std::string, std::string>> out;
        const std::string text = Call("getallintervalevents", entry, interval, "", "EvnShareType");
        const std::vector<std::string> ids = Column(text, "evn_id");
        const std::vector<std::string> days = Column(text, "evnstartdate");
        // Stops at the shorter column, so a missing one gives a failed comparison and not an
        // access past the end.
        for (std::size_t k = 0; k < ids.size() && k < days.size(); ++k)
            out.emplace(ids[k], days[k]);
        return out;
    };
    EXPECT_EQ(ours(annOwn), theirs);
    const std::string joe = Login("joe");
    const std::string hers = Call("opengroup", joe, annGroup_);
    ASSERT_FALSE(hers.empty());
    EXPECT_EQ(ours(hers), theirsPublic);
    // A condition that leaves the group's clause is refused: the same rows.
    EXPECT_EQ(Call("getallintervalevents", hers, interval, "1=1) OR (1=1", "EvnShareType"),
              Call("getallintervalevents", hers, interval, "", "EvnShareType"));
    // 7308 days again exceed what the call accepts: no rows and code 5, as with the recurrence end
    // date.
    const std::string tooLong =
        std::to_string(from) + "-" + std::to_string(from + 3654 * 2) + ";;;0";
    EXPECT_EQ(Call("getallintervalevents", hers, tooLong, "", ""), "");
    EXPECT_EQ(LastError(joe), 5);
}

// A session that joins two folders sees the events of those folders only,
// and the interval and the other clauses of the expansion still hold.
TEST_P(GWEventCallsTest, JoinedFoldersKeepTheExpansionsClauses) {
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    ASSERT_EQ(Call("addfolder", all, "Events\\Work", "E", ""), "1");
    const std::int32_t day = JD(2025, 3, 5);
    AddEvent("inside", joeGroup_, joeOwner_, "Events", "U");
    AddEvent("later", joeGroup_, joeOwner_, "Events\\Work", "U");
    AddEvent("elsewhere", joeGroup_, joeOwner_, "Tasks", "U", "T");
    // Each of the two other events can be dropped by one clause only. "elsewhere" is on the right
    // day but in a folder that is not joined; "later" is in a joined folder but 400 days off. If
    // either clause were lost, its event would appear.
    Exec("UPDATE Event SET EvnStartDate=" + std::to_string(day) +
         ", EvnEndDate=" + std::to_string(day) + " WHERE EVN_ID <> 'later'");
    Exec("UPDATE Event SET EvnStartDate=" + std::to_string(day + 400) +
         ", EvnEndDate=" + std::to_string(day + 400) + " WHERE EVN_ID = 'later'");
    // Folder names are separated by a line break; the result is one entry for both.
    const std::string joined = Call("openfolder", all, "Events\nEvents\\Work");
    ASSERT_FALSE(joined.empty()) << LastError(joe);
    const std::string interval = std::to_string(day - 10) + "-" + std::to_string(day + 10) + ";;;0";
    EXPECT_EQ(Column(Call("getallintervalevents", joined, interval, "", ""), "evn_id"),
              std::vector<std::string>{"inside"});
    // The same with a condition that every event meets, so that the filter is joined to a caller's
    // text as well.
    EXPECT_EQ(
        Column(Call("getallintervalevents", joined, interval, "EvnTitle <> ''", ""), "evn_id"),
        std::vector<std::string>{"inside"});
    // An item id moves the call to the entry of the item's own folder.
    EXPECT_EQ(Column(Call("geteventinfo", joined, "later"), "evnfolder"),
              std::vector<std::string>{"Events\\Work"});
    // "elsewhere" is his own event in his own group, and still the joined entry does not show it:
    // the folders limit reads by id as they limit lists.
    EXPECT_EQ(Column(Call("geteventinfo", joined, "elsewhere"), "evn_id"),
              std::vector<std::string>{});
}

// Runs the whole fixture once for each engine and puts the engine's name into the name of the
// test.
INSTANTIATE_TEST_SUITE_P(Engines, GWEventCallsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
