// The reads of one item stay one indexed lookup per table at any folder
// size: every select that the item calls make for one event or one contact
// of a folder with hundreds of items is given to SQLite's EXPLAIN QUERY
// PLAN, and none may scan a table that grows with the items.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "groupware/database/GWDatabase.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// The tables whose rows grow with the items of a folder.
const std::set<std::string> kItemTables = {
    "event",       "eventreminder",   "eventcontact", "eventrecurrence", "eventexception",
    "contactitem", "contactlocation", "contactphone", "itemattr",        "itemattrdata"};

class GWItemReadsTest : public testing::GroupwareCallTest {
  protected:
    // The selects Call runs, as SQL texts.
    std::vector<std::string> SelectsOf(const std::string& name, const std::string& a1,
                                       const std::string& a2, const std::string& a3 = {}) {
        std::vector<std::string> seen;
        GWStatementHook().Set([&seen](std::string_view sql) {
            if (StartsText(TrimView(sql), "select")) seen.emplace_back(sql);
        });
        Call(name, a1, a2, a3);
        GWStatementHook().Reset();
        return seen;
    }
    // The plan lines of SQL that scan an item table.
    static std::vector<std::string> ItemScans(const std::string& sql) {
        std::string text = GWSelectToText("EXPLAIN QUERY PLAN " + sql);
        std::vector<std::string> columns, out;
        if (!ReadResultHeader(text, columns)) return {"<no plan for " + sql + ">"};
        for (const std::string& row : SplitResultRows(text)) {
            const std::string detail = GetResultField(row, "detail", columns);
            std::vector<std::string> words;
            SplitToArray(detail, ' ', words, false);
            // A scan, or a search by the group alone (every item of the
            // group), grows with the folder.
            const bool itemTable = words.size() >= 2 && kItemTables.count(LowerCase(words[1]));
            const bool byGroup = detail.find("GRP_ID=?)") != std::string::npos &&
                                 detail.find(" AND ") == std::string::npos;
            if (itemTable && (words[0] == "SCAN" || byGroup)) out.push_back(detail);
        }
        return out;
    }
};

TEST_P(GWItemReadsTest, EveryPerItemSelectIsAnIndexedLookup) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    // Hundreds of items beside the ones read.
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        AddEvent("bulk" + n, joeGroup_, joeOwner_, "Events", "U");
        Exec("INSERT INTO EventReminder (RMN_ID, RMNEVN_ID) VALUES ('r" + n + "', 'bulk" + n +
             "')");
        Exec("INSERT INTO EventContact (CNT_ID, CNTEVN_ID) VALUES ('c" + n + "', 'bulk" + n + "')");
        Exec(
            "INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmFolder, ItmClass) VALUES "
            "('bulkc" +
            n + "', " + Literal(joeGroup_) + ", " + Literal(joeOwner_) + ", 'Contacts', 'C')");
        Exec("INSERT INTO ItemAttr (ATR_ID, ATRITM_ID) VALUES ('a" + n + "', 'bulk" + n + "')");
    }
    const std::string event =
        Call("addvcalendar", own,
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:one\r\n"
             "SUMMARY:One\r\nDTSTART:20270104T090000Z\r\nDTEND:20270104T100000Z\r\n"
             "RRULE:FREQ=WEEKLY;COUNT=5\r\nEXDATE:20270111T090000Z\r\n"
             "ATTENDEE;CN=A:mailto:a@example.com\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
             "TRIGGER:-PT15M\r\nDESCRIPTION:soon\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
             "", ";PARAMS=EvnFolder=Events&");
    ASSERT_EQ(event.size(), 12u) << event;
    const std::string contact =
        Call("addvcard", own,
             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Other\r\nN:Other;Ann;;;\r\n"
             "EMAIL;TYPE=INTERNET:ann.other@example.com\r\nTEL;TYPE=WORK:+1 555 0100\r\n"
             "ADR;TYPE=WORK:;;1 Main St;Town;;12345;US\r\nEND:VCARD\r\n",
             "", ";PARAMS=ItmFolder=Contacts&");
    ASSERT_EQ(contact.size(), 12u) << contact;

    const struct {
        const char* call;
        std::string item;
        std::string a3;
    } calls[] = {
        {"getvcalendar", event, ""},
        {"geteventinfo", event, ""},
        {"geteventreminders", event, ""},
        {"geteventcontacts", event, ""},
        {"geteventrecurrence", event, ""},
        {"geteventnotetext", event, ""},
        {"getitemattributes", event, ""},
        {"getattachmentlist", event, ""},
        {"getvcard", contact, ""},
        {"getcontactinfo", contact, ""},
        {"getcontactlocations", contact, ""},
    };
    std::size_t selects = 0;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        for (const std::string& sql : SelectsOf(c.call, own, c.item, c.a3)) {
            ++selects;
            EXPECT_EQ(ItemScans(sql), std::vector<std::string>{}) << sql;
        }
    }
    EXPECT_GT(selects, 0u);
}

// The plans read are SQLite's.
INSTANTIATE_TEST_SUITE_P(Engines, GWItemReadsTest,
                         ::testing::Values(testing::GroupwareTestStore::Engine::SQLite),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
