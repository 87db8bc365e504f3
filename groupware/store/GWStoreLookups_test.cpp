// Store lookups on the shipped tables of SQLite and the MariaDB test
// server: owners and groups, the rights of a group's users, the own-item
// cache, the item switch of joined folders, the data of a group deleted
// whole, holiday selections, the free/busy link and the attribute store.
#include "groupware/store/GWStoreLookups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "groupware/database/GWConfig.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/testing/GroupwareRightsSite.h"
#include "store/AccountServices.h"

namespace corvane {
namespace {

// The data rows of a result text (its header line left out).
std::vector<std::string> DataRows(std::string text) {
    // The text comes in by value because ReadResultHeader cuts the header line off the string it
    // is given; callers go on searching their own copy afterwards. A text without a readable
    // header counts as no rows.
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return {};
    return SplitResultRows(text);
}

// Each test runs as joe, in one registered session with two entries: index 0 is joe's own group,
// index 1 is ann's group. Tests pass these indexes as plain numbers, and entries they push
// themselves start at 2, so a change to the order in SetUp shifts them.
class GWStoreLookupsTest : public testing::GroupwareRightsTest {
  protected:
    void SetUp() override {
        GroupwareRightsTest::SetUp();
        // The base SetUp may have skipped the engine or failed; the rest needs its owners, groups
        // and database, so it must not go on. TearDown still runs in that case.
        if (IsSkipped() || HasFatalFailure()) return;
        CreateGWSessionTable(0, 0);
        session_ = std::make_shared<TGWSessionObject>();
        session_->SessionID = NewSessionKey();
        session_->Email = "joe@example.com";
        session_->OwnerID = joeOwner_;
        TGroupSession other;
        // Entry ids are the session key plus a suffix, while the session's own entry uses the bare
        // key.
        other.EntrySessionID = session_->SessionID + "-ann";
        other.GroupID = annGroup_;
        other.GroupOwnerID = annOwner_;
        TGroupSession own;
        own.EntrySessionID = session_->SessionID;
        own.GroupID = joeGroup_;
        own.GroupOwnerID = joeOwner_;
        // Only joe's own entry is given rights. The entry for ann's group keeps the defaults, so
        // what joe may see there has to come from rights rows and item owners.
        SetGroupRights(own.Rights, 0x800001FFu, true);
        session_->GroupSessions = {own, other};
        // The table shares this very object, so later changes through session_, such as SuperUser
        // or added entries, are seen by the lookups without registering again.
        ASSERT_TRUE(AddGWSessionObject(session_));
    }
    void TearDown() override {
        // The session table goes before the base fixture takes down what it set up, the reverse of
        // the order in SetUp.
        FreeGWSessionTable();
        GroupwareRightsTest::TearDown();
    }
    // The value of the one attribute of Item as it comes back.
    std::string Value(const std::string& item) {
        // With both flags set the call returns the decoded value of the last attribute, so this
        // helper tells something definite only while the item has one attribute.
        return GetItemAttributesText(item, {}, true, true);
    }

    // Shared with the session table from the end of SetUp until the table is freed.
    TGWSessionRef session_;
};

TEST_P(GWStoreLookupsTest, OwnersAndGroups) {
    EXPECT_EQ(GetGroupOwnerID(annGroup_), annOwner_);
    EXPECT_EQ(LookupOwnerEmail(joeOwner_), "joe@example.com");
    EXPECT_EQ(LookupGroupOwnerEmail(annGroup_), "ann@example.com");
    EXPECT_EQ(LookupGroupOwnerEmail(""), "");
    // The quote inside the id checks the escaping: unescaped it would end the SQL literal early,
    // escaped it is merely an id that no group has.
    EXPECT_EQ(GetGroupOwnerID("no' group"), "");
    // An alias finds the owner of the primary address.
    EXPECT_EQ(GetDefaultGroupID("joseph@example.com"), joeGroup_);
    EXPECT_EQ(GetDefaultGroupID("nobody@example.com"), "");
    AddEvent("e1", annGroup_, annOwner_, "Events", "U");
    Exec("UPDATE Event SET EVNRCR_ID = 'r1' WHERE EVN_ID = 'e1'");
    EXPECT_EQ(GetEventRecurrenceID("e1"), "r1");

    EXPECT_TRUE(IsGroupOwnerSession(session_->SessionID, joeGroup_));
    EXPECT_FALSE(IsGroupOwnerSession(session_->SessionID, annGroup_));
    EXPECT_TRUE(IsGroupOwnerSession(session_->SessionID, ""));
    // No session has this key, so the answer is false, although an empty group id or a super-user
    // would give true.
    EXPECT_FALSE(IsGroupOwnerSession("0123", annGroup_));
    session_->SuperUser = true;
    // No entry has the suffix "-x", yet the session behind the key is expected to be found and its
    // SuperUser flag to decide, even for ann's group.
    EXPECT_TRUE(IsGroupOwnerSession(session_->SessionID + "-x", annGroup_));
}

// Each case builds the root rights rows of ann's group, then asks for one address. In "own row"
// three rows match joe: "anyone" ranks 1, the staff group 2 and his own address 3, so right 2 of
// his own row decides and the mask is 0x800001FE. Without that row the staff group's right 3 gives
// 0x80000062.
TEST_P(GWStoreLookupsTest, TheMostSpecificGroupUserWins) {
    struct Case {
        const char* Name;
        // Pairs of the user text as stored, which may be a full "Name <address>" form or a
        // bracketed group, and the right number given to AddRight.
        std::vector<std::pair<const char*, std::uint32_t>> Rows;
        const char* Email;
        bool User;
        // The mask expected after the call, also when it returns false: 0x80000000 is then what
        // clearing the rights leaves behind.
        std::uint32_t Mask;
    };
    const Case cases[] = {
        {"own row",
         {{"anyone", 0}, {"[staff@example.com]", 3}, {"Joe <joe@example.com>", 2}},
         "JOE@example.com",
         true,
         0x800001FE},
        {"group over anyone",
         {{"anyone", 0}, {"[staff@example.com]", 3}},
         "joe@example.com",
         true,
         0x80000062},
        {"anyone for others",
         {{"anyone", 0}, {"[staff@example.com]", 3}},
         "ann@example.com",
         true,
         0x80000060},
        {"no row",
         {{"[staff@example.com]", 3}, {"bob@example.com", 2}},
         "ann@example.com",
         false,
         0x80000000},
        {"no address", {{"anyone", 0}}, "", false, 0x80000000},
    };
    for (const Case& c : cases) {
        // Rows of the previous case would outrank or add to those of the next one, so the table is
        // emptied first.
        Exec("DELETE FROM FolderRights");
        // The empty folder name makes these root rows, the kind that names the users of a group.
        // The row added after them belongs to a folder and carries the tested address itself: were
        // it counted, "no row" would wrongly find ann.
        for (const auto& [who, right] : c.Rows) AddRight(annGroup_, "", who, right);
        // A folder's row is no group user.
        AddRight(annGroup_, "Events", c.Email, 2);
        TGroupRights rights;
        if (*c.Email) {
            EXPECT_EQ(IsGroupUser(annGroup_, LowerCase(c.Email)), c.User) << c.Name;
        }
        EXPECT_EQ(GetGroupUserRights(annGroup_, c.Email, rights), c.User) << c.Name;
        EXPECT_EQ(rights.Mask, c.Mask) << c.Name;
    }
}

// The cache holds one item per entry, so the order of the calls matters. Asking for a1 pushes j1
// out, and the third call reads j1 from the database again and leaves it cached; only then may its
// row be deleted for the next two answers to prove the cache.
TEST_P(GWStoreLookupsTest, OwnItemsAreAskedOncePerItem) {
    AddEvent("j1", annGroup_, joeOwner_, "Events", "P");
    AddEvent("a1", annGroup_, annOwner_, "Events", "U");
    TGWSessionObject& s = *session_;
    // A copy, not a reference: the push_back further down may move the entries in memory.
    const std::string entry = s.GroupSessions[1].EntrySessionID;
    EXPECT_TRUE(IsOwnItem(s, entry, 1, "j1"));
    EXPECT_FALSE(IsOwnItem(s, entry, 1, "a1"));
    EXPECT_TRUE(IsOwnItem(s, entry, 1, "j1"));
    // Asked again for the same item, the entry answers without the database.
    Exec("DELETE FROM Event WHERE EVN_ID = 'j1'");
    EXPECT_TRUE(IsOwnItem(s, entry, 1, "j1"));
    EXPECT_TRUE(IsOwnItem(s, entry, 1, ""));
    // A new id misses the cache and reaches the statement. Escaped, it matches no event;
    // unescaped, its condition would be true for every row.
    EXPECT_FALSE(IsOwnItem(s, entry, 1, "x' Or '1'='1"));
    // The session has two entries here, so index 7 is out of range and must give false, not the
    // cached answer.
    EXPECT_FALSE(IsOwnItem(s, entry, 7, "j1"));

    // A contact folder asks the contacts.
    for (const auto& [id, owner] : {std::pair{"c1", joeOwner_}, std::pair{"c2", annOwner_}})
        Exec(
            "INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmFolder, ItmClass) VALUES (" +
            Literal(id) + ", " + Literal(annGroup_) + ", " + Literal(owner) + ", 'Friends', 'C')");
    // FolderType "C" is what sends the question to ContactItem. Neither c1 nor c2 exists in Event,
    // so c1 could not be found as joe's there.
    TGroupSession contacts;
    contacts.EntrySessionID = s.SessionID + "-contacts";
    contacts.GroupType = gtFolder;
    contacts.GroupID = annGroup_;
    contacts.FolderID = "Friends";
    contacts.FolderType = "C";
    // SetUp left two entries, so this one gets index 2, the number passed below.
    s.GroupSessions.push_back(contacts);
    EXPECT_TRUE(IsOwnItem(s, contacts.EntrySessionID, 2, "c1"));
    EXPECT_FALSE(IsOwnItem(s, contacts.EntrySessionID, 2, "c2"));
}

// Two notes in two groups show that both the text and the group of the entry must match.
TEST_P(GWStoreLookupsTest, ANoteIsFoundByTheStartOfItsText) {
    AddEvent("n1", annGroup_, annOwner_, "Notes", "U", "N");
    AddEvent("n2", joeGroup_, joeOwner_, "Notes", "U", "N");
    // 24 characters and 300 dots make 324. Percent-encoding never shortens a text, so the first
    // 255 encoded characters end before character 324, and "more" added at the end cannot change
    // the key.
    const std::string text = "Shopping: milk & 'bread'" + std::string(300, '.');
    ASSERT_FALSE(AddItemAttribute(*session_, "n1", "note", text, "").empty());
    ASSERT_FALSE(AddItemAttribute(*session_, "n2", "note", "other", "").empty());
    const std::string entry = session_->GroupSessions[1].EntrySessionID;
    // The blanks in front and the line end behind are trimmed before encoding; otherwise they
    // would shift the key and the note would be missed.
    EXPECT_EQ(FindNoteByText("  " + text + "\r\n", entry), "n1");
    // Only the first 255 encoded characters count.
    EXPECT_EQ(FindNoteByText(text + "more", entry), "n1");
    EXPECT_EQ(FindNoteByText("other", entry), "");  // another group's note
    EXPECT_EQ(FindNoteByText("other", session_->SessionID), "n2");
    // An id whose entry does not exist has no group to search in, so the result is empty even for
    // a text that is stored.
    EXPECT_EQ(FindNoteByText(text, session_->SessionID + "-none"), "");
}

// a2 and j1 differ in their owner but share the class "P". Joe gets a1 through the "anyone" row
// and j1 as his own item, while ann's a2 is left out of the rows and of the count.
TEST_P(GWStoreLookupsTest, ListingsOfAnotherOwnerAreFiltered) {
    AddEvent("a1", annGroup_, annOwner_, "Events", "U");
    AddEvent("a2", annGroup_, annOwner_, "Events", "P");
    AddEvent("j1", annGroup_, joeOwner_, "Events", "P");
    AddRight(annGroup_, "Events", "anyone", 0);
    const std::string entry = session_->GroupSessions[1].EntrySessionID;
    // Extra columns start with a comma because they are appended to the statement's own column
    // list. The order is fixed so that the ids can be compared as a list.
    std::string text = QueryFolderItems(entry, {}, ",EvnTitle", "EVENTLIST", "order=EVN_ID", false);
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns)) << GetLastGWDBError();
    std::vector<std::string> ids;
    for (const std::string& row : SplitResultRows(text))
        ids.push_back(GetResultField(row, "evn_id", columns));
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "j1"}));
    // LastError goes to 2 at the start and to 4 once the query is through, so 4 shows that the
    // call reached its end.
    EXPECT_EQ(session_->LastError, 4);
    // Paging and the count statement.
    text = QueryFolderItems(entry, {}, {}, "EVENTLIST", "order=EVN_ID;limit=1;position=1", false);
    // Position counts from 0 over the filtered rows: of a1 and j1, position 1 with limit 1 leaves
    // j1 alone. Filtering after paging would give another row.
    EXPECT_EQ(DataRows(text).size(), 1u);
    EXPECT_NE(text.find("j1"), std::string::npos);
    // A count statement has no place for extra columns, and CountOnly must match that, or the
    // values would land in the wrong parameters.
    text = QueryFolderItems(entry, {}, {}, "EVENTLISTCOUNT", {}, true);
    ASSERT_EQ(DataRows(text).size(), 1u) << text;
    EXPECT_EQ(GetResultFieldAt(DataRows(text)[0], 0), "2");
    // A column list that is not one is refused; an unknown entry gives ''.
    EXPECT_EQ(QueryFolderItems(entry, {}, ",EvnTitle FROM Event --", "EVENTLIST", {}, false), "");
    EXPECT_EQ(QueryFolderItems(session_->SessionID + "-gone", {}, {}, "EVENTLIST", {}, false), "");
}

// The entries end up as 0 own, 1 ann, 2 Work, 3 joined. The joined entry maps folder and group to
// an entry id: a1 lies in "Work" of ann's group, which leads to the id of entry 2, so the index
// changes from 3 to 2.
TEST_P(GWStoreLookupsTest, JoinedFoldersSwitchToTheItemsOwnEntry) {
    AddFolder(annGroup_, "Work");
    AddEvent("a1", annGroup_, annOwner_, "Work", "U");
    AddEvent("a2", annGroup_, annOwner_, "Elsewhere", "U");
    TGWSessionObject& s = *session_;
    TGroupSession work;
    work.EntrySessionID = s.SessionID + "-work";
    work.GroupType = gtFolder;
    work.GroupID = annGroup_;
    work.FolderID = "Work";
    TGroupSession joined;
    joined.EntrySessionID = s.SessionID + "-joined";
    joined.GroupType = gtFolder;
    joined.Joined = true;
    joined.FolderType = "E";
    joined.VirtualFolders = {{"Events", joeGroup_, s.SessionID},
                             {"Work", annGroup_, work.EntrySessionID}};
    // Work must be pushed before joined, since the expected indexes 2 and 3 follow from this
    // order.
    s.GroupSessions.push_back(work);
    s.GroupSessions.push_back(joined);
    std::int32_t index = 3;
    EXPECT_TRUE(ResolveVirtualFolderItem(s, index, "a1"));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(s.GroupSessions[3].ResolvedItemID, "a1");
    // Cached: the same answer after the row is gone.
    Exec("DELETE FROM Event WHERE EVN_ID = 'a1'");
    // The first call overwrote the index with 2; it has to point at the joined entry again, or the
    // lookup would start from an entry that joins nothing.
    index = 3;
    EXPECT_TRUE(ResolveVirtualFolderItem(s, index, "a1"));
    EXPECT_EQ(index, 2);
    // Outside the joined folders, and entries that join nothing.
    index = 3;
    // a2 exists, but in a folder the entry does not join. The cached a1 must not answer for it,
    // and the index stays 3.
    EXPECT_FALSE(ResolveVirtualFolderItem(s, index, "a2"));
    EXPECT_EQ(index, 3);
    index = 2;
    EXPECT_FALSE(ResolveVirtualFolderItem(s, index, "a1"));
    index = 3;
    EXPECT_FALSE(ResolveVirtualFolderItem(s, index, ""));
}

// The rows hang together by ids: exception xA on recurrence rA, which only event eA names, and
// phone pA on location lA on contact iA. Rows further down hold no group id, so a deletion has to
// reach them through their parents. Both groups get the same set, so half of the counts must
// remain.
TEST_P(GWStoreLookupsTest, AGroupsDataGoesWholeAndOnlyItsOwn) {
    // One row in each of the twelve tables for both groups.
    for (const std::string& g : {annGroup_, joeGroup_}) {
        const std::string k = g == annGroup_ ? "A" : "J";
        // Ann owns the event in both groups. Joe's group must keep its event all the same, since
        // the group decides and not the owner.
        AddEvent("e" + k, g, annOwner_, "Events", "U");
        Exec("UPDATE Event SET EVNRCR_ID = " + Literal("r" + k) +
             " WHERE EVN_ID = " + Literal("e" + k));
        Exec("INSERT INTO EventRecurrence (RCR_ID) VALUES (" + Literal("r" + k) + ")");
        Exec("INSERT INTO EventException (EXP_ID, EXPRCR_ID) VALUES (" + Literal("x" + k) + ", " +
             Literal("r" + k) + ")");
        Exec("INSERT INTO EventReminder (RMN_ID, RMNEVN_ID) VALUES (" + Literal("m" + k) + ", " +
             Literal("e" + k) + ")");
        Exec("INSERT INTO EventContact (CNT_ID, CNTEVN_ID) VALUES (" + Literal("c" + k) + ", " +
             Literal("e" + k) + ")");
        Exec("INSERT INTO ContactItem (ITM_ID, ITMGRP_ID) VALUES (" + Literal("i" + k) + ", " +
             Literal(g) + ")");
        Exec("INSERT INTO ContactLocation (LCT_ID, LCTITM_ID) VALUES (" + Literal("l" + k) + ", " +
             Literal("i" + k) + ")");
        Exec("INSERT INTO ContactPhone (PHN_ID, PHNLCT_ID) VALUES (" + Literal("p" + k) + ", " +
             Literal("l" + k) + ")");
        AddRight(g, "Events", "anyone", 0);
        // Attributes hang on events and on contacts alike, so one of each checks that both kinds
        // of item are followed.
        for (const std::string& item : {"e" + k, "i" + k})
            ASSERT_FALSE(AddItemAttribute(*session_, item, "x", "v", "").empty());
    }
    const char* tables[] = {"Event",        "EventRecurrence", "EventException",  "EventReminder",
                            "EventContact", "ContactItem",     "ContactLocation", "ContactPhone",
                            "FolderRights", "ItemAttr",        "ItemAttrData"};
    std::vector<long> before;
    // Counts are taken after the inserts, so rows from the fixture are included in them.
    for (const char* t : tables) before.push_back(store_->Count(t));
    const long folders = store_->Count("Folders");
    EXPECT_TRUE(DeleteGroupData(*session_, annGroup_));
    for (std::size_t k = 0; k < std::size(tables); ++k)
        EXPECT_EQ(store_->Count(tables[k]), before[k] / 2) << tables[k];
    // This test adds no folder; the six that go are those the fixture made for ann's group, so the
    // halving used above is not applied here.
    EXPECT_EQ(store_->Count("Folders"), folders - 6);
    // Half the rows would also remain if the wrong group had been deleted; this checks that the
    // event left is the one of joe's group.
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Event WHERE EVNGRP_ID = " + Literal(joeGroup_)),
              "1\n");
}

// Only the addresses of these two numbers matter: they stand for two distinct holiday sets and are
// compared as pointers. Nothing may read a THoliday through them.
const int kHolidayDE = 1;
const int kHolidayUS = 2;
const THoliday* FakeHolidaySet(std::string_view id) {
    if (id == "de") return reinterpret_cast<const THoliday*>(&kHolidayDE);
    if (id == "us") return reinterpret_cast<const THoliday*>(&kHolidayUS);
    return nullptr;
}

TEST_P(GWStoreLookupsTest, SelectedHolidaySetsThatExist) {
    // "us" exists but is not selected, and "xx" is selected but unknown to the lookup; only "de"
    // meets both conditions.
    for (const auto& [id, selected] :
         std::vector<std::pair<std::string, int>>{{"us", 0}, {"de", 1}, {"xx", 1}})
        Exec("INSERT INTO EventHoliday (HOLOWN_ID, HolHolidayID, HolSelected) VALUES (" +
             Literal(joeOwner_) + ", " + Literal(id) + ", " + std::to_string(selected) + ")");
    // The entry already in the list shows that loading replaces the list and does not append to
    // it.
    session_->Holidays.push_back(nullptr);
    SetGWHolidaySetLookup(&FakeHolidaySet);
    LoadSessionHolidays(*session_);
    // The lookup is process-wide, so it must not stay set for later tests. Without it no set can
    // be found, and the second load empties the list.
    SetGWHolidaySetLookup(nullptr);
    EXPECT_EQ(session_->Holidays,
              (std::vector<const THoliday*>{reinterpret_cast<const THoliday*>(&kHolidayDE)}));
    LoadSessionHolidays(*session_);
    EXPECT_TRUE(session_->Holidays.empty());
}

TEST_P(GWStoreLookupsTest, FreeBusyLinks) {
    // A copy of the settings is changed, and each change counts only once SetGWConfig hands it
    // over.
    TGWConfig config = GWConfig();
    config.CalendarFreeBusyURL.clear();
    config.CalendarWebDAVURL.clear();
    SetGWConfig(config);
    // With neither address set the root is empty and a relative link remains. The plus sign must
    // become %2B, as a bare one is commonly read as a blank in a query.
    EXPECT_EQ(GetFreeBusyURL("joe+x@example.com"), "/freebusy/?joe%2Bx%40example.com");
    config.CalendarWebDAVURL = "https://dav.example.com:8443/dav/path";
    SetGWConfig(config);
    // Scheme, host and port are kept, and the path "/dav/path" is dropped.
    EXPECT_EQ(GetFreeBusyURL("joe@example.com"),
              "https://dav.example.com:8443/freebusy/?joe%40example.com");
    // The WebDAV address is still set, so this also shows that the free/busy setting takes
    // precedence.
    config.CalendarFreeBusyURL = "http://fb.example.com/x";
    SetGWConfig(config);
    EXPECT_EQ(GetFreeBusyURL("joe@example.com"),
              "http://fb.example.com/freebusy/?joe%40example.com");
}

// Chunk lengths are counted on the encoded text: 600 plain letters give 255, 255 and 90. The last
// case encodes to 4 letters, 6 signs of 3 characters and two bytes of 3, so 4 + 18 + 6 = 28. An
// empty value still stores one chunk of length 0.
TEST_P(GWStoreLookupsTest, AttributeValuesRoundTripInChunks) {
    struct Case {
        std::string Value;
        const char* Chunks;  // the lengths of the stored chunks
    };
    const Case cases[] = {
        {"", "0"},
        {std::string(255, 'a'), "255"},
        {std::string(256, 'b'), "255 1"},
        {std::string(600, 'c'), "255 255 90"},
        // Encoded: four letters, six signs of 3 bytes, a two-byte letter.
        {"a;b&c%d\r\n\xc3\xa9'", "28"},
    };
    for (const Case& c : cases) {
        // The item id comes from the raw length (0, 255, 256, 600, 12). Lengths must differ
        // between cases, or two values would share an item and Value would see just the last one.
        const std::string item = "it" + std::to_string(c.Value.size());
        const std::string id = AddItemAttribute(*session_, item, "cert", c.Value, "p=1");
        ASSERT_FALSE(id.empty()) << c.Value.size();
        EXPECT_EQ(Value(item), c.Value);
        std::string lengths;
        std::string text = GWSelectToText(
            "SELECT LENGTH(DataValue) FROM ItemAttrData WHERE DATATR_ID = " + Literal(id) +
            " ORDER BY DataChunk");
        for (const std::string& row : DataRows(text))
            lengths += (lengths.empty() ? "" : " ") + GetResultFieldAt(row, 0);
        EXPECT_EQ(lengths, c.Chunks) << c.Value.size();
    }
    // Two attributes of one item: one line each, the value whole and
    // percent-encoded in the last field.
    const std::string tz = AddItemAttribute(*session_, "it600", "tz", "Europe/Berlin", "");
    std::string list = GetItemAttributesText("it600", {}, true, false);
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(list, columns));
    const std::vector<std::string> rows = SplitResultRows(list);
    ASSERT_EQ(rows.size(), 2u) << list;
    std::vector<std::string> types = {GetResultField(rows[0], "atrtype", columns),
                                      GetResultField(rows[1], "atrtype", columns)};
    // The order of the two attributes is not fixed, so the types are sorted first and the lengths
    // below are compared as a sum.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"cert", "tz"}));
    EXPECT_FALSE(tz.empty());
    // 600 letters and the 13 characters of "Europe/Berlin": the slash is not encoded, or the sum
    // would be 615.
    EXPECT_EQ(GetResultField(rows[0], "datavalue", columns).size() +
                  GetResultField(rows[1], "datavalue", columns).size(),
              600u + 13u);
    EXPECT_EQ(GetItemAttributesText("it600", "AtrType = 'tz'", true, true), "Europe/Berlin");
    std::string plain = GetItemAttributesText("it600", {}, false, false);
    EXPECT_EQ(DataRows(plain).size(), 2u);

    // Deletes by type, by id, and all.
    EXPECT_TRUE(GWDeleteItemAttributes(*session_, "it600", {}, "tz"));
    // Value reads the last attribute, so getting the 600 letters back also shows that "tz" is gone
    // and "cert" is whole.
    EXPECT_EQ(Value("it600"), std::string(600, 'c'));
    const std::string second = AddItemAttribute(*session_, "it600", "x", "y", "");
    EXPECT_TRUE(GWDeleteItemAttributes(*session_, "it600", second, {}));
    EXPECT_EQ(Value("it600"), std::string(600, 'c'));
    // With neither an id nor a type given, the item alone selects what is deleted.
    EXPECT_TRUE(GWDeleteItemAttributes(*session_, "it600", {}, {}));
    EXPECT_EQ(Value("it600"), "");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM ItemAttr WHERE ATRITM_ID = 'it600'"), "0\n");
    // The chunks of the other four items remain: one for it0, one for it255, two for it256 and one
    // for it12. The three chunks of it600 and those of its two short attributes are gone.
    EXPECT_EQ(store_->Count("ItemAttrData"), 1 + 1 + 2 + 1);
}

// Every TEST_P above runs once for each engine the list returns; without this line none of them
// would run.
INSTANTIATE_TEST_SUITE_P(Engines, GWStoreLookupsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
