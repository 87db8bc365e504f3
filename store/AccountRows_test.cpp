// The account rows on an SQLite account database: ids, both alias forms,
// the log-in lookup, positions, the enumeration protocol, the uniqueness
// checks and filters that try to reach into the SQL text.
#include "store/AccountRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "store/PasswordUnit.h"
#include "store/SQLAccountTables.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/SQLStoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MakeAccount;
using testing::MakeUser;

// Fixture that gives each test a set of account tables with two domains, example.com at position 0
// and example.org at position 1. Password coding is switched on, and the probe for the Aliases
// table is re-armed before and after each test because a test may drop that table.
class AccountRowsTest : public testing::SQLStoreTest {
  protected:
    void SetUp() override {
        SQLStoreTest::SetUp();
        // Stored passwords are coded in these tests, so a check can tell the stored form from the
        // plain one.
        MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
        RearmAliasesTableProbe();
        ASSERT_TRUE(DBCreateAccountTables());
        // The order counts: the domain literal test addresses the two domains by position.
        inst_.AddDomains({"example.com", "example.org"});
    }
    void TearDown() override {
        // The hook outlives a single test. One left installed would make the next test's
        // enumerations accept filters that they must refuse.
        AccountFilterHook().Reset();
        RearmAliasesTableProbe();
        SQLStoreTest::TearDown();
    }
    // Inserts a copy of the setting, since the id passed is -1, and returns the U_ID given to the
    // row. A failed save is recorded as a test failure without ending the test.
    std::int32_t Save(const std::string& domain, TUserSetting s) {
        std::int32_t id = -1;
        EXPECT_TRUE(DBSaveAccount(domain, s, id));
        return id;
    }
    // Without the Aliases table the rows keep their aliases framed by ';'.
    void UseFramedAliases() {
        ASSERT_EQ(Shell("DROP TABLE Aliases;"), "");
        // Connections opened before the drop are closed and the probe is asked anew, so the next
        // lookup sees a database without the table.
        DBCloseAllConnections();
        RearmAliasesTableProbe();
    }
};

TEST_F(AccountRowsTest, IdsStartAtOneAndAnUpdateKeepsTheRow) {
    EXPECT_EQ(Save("example.com", MakeUser("john;j.smith", "john", "pw")), 1);
    // Ids run across domains: the first row of example.org gets 2, not 1. The mixed-case domain is
    // read back in lower case below.
    EXPECT_EQ(Save("Example.ORG", MakeUser("mary", "mary", "pw")), 2);
    TUserSetting changed = MakeUser("john;jd", "john", "new");
    std::int32_t id = 1;
    // An update with id 1 replaces the alias rows as well. "john;j.smith" becomes "john;jd", so
    // j.smith must be gone and jd present.
    ASSERT_TRUE(DBSaveAccount("example.com", changed, id));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Shell("SELECT U_ID, U_Alias, U_Domain FROM Users ORDER BY U_ID;"),
              "1|john;jd|example.com\n2|mary|example.org\n");
    EXPECT_EQ(Shell("SELECT A_Alias, A_UserID FROM Aliases ORDER BY A_Alias;"),
              "jd|1\njohn|1\nmary|2\n");
    EXPECT_NE(Shell("SELECT U_Password FROM Users WHERE U_ID = 1;"), "new\n")
        << "the password is stored coded";

    ASSERT_TRUE(DBDeleteAccount(1));
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Users; SELECT COUNT(*) FROM Aliases;"), "1\n1\n");
    // The freed id 1 is not handed out again: row 2 is still there, so the next insert gets 3.
    EXPECT_EQ(Save("example.com", MakeUser("next")), 3);
}

// Rows deleted together go with their alias rows, however many there are
// (more than one statement's slice of ids); other rows and ids that name
// no row change nothing.
TEST_F(AccountRowsTest, SeveralRowsAreDeletedTogether) {
    // The framed round has to come second, because dropping the Aliases table is not undone within
    // the test.
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed U_Alias" : "Aliases table");
        if (framed) {
            UseFramedAliases();
            // Rows left by the first round would clash with the ids 1 to 1200 inserted again
            // below.
            ASSERT_EQ(Shell("DELETE FROM Users;"), "");
        }
        // Rows 1 .. 1200, each with two aliases.
        ASSERT_EQ(Shell("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                        "1200) INSERT INTO Users (U_ID, U_Alias, U_Domain, U_Type) SELECT i, "
                        "';u' || i || ';v' || i || ';', 'example.com', 0 FROM n;"),
                  "");
        if (!framed) {
            ASSERT_EQ(Shell("INSERT INTO Aliases (A_Alias, A_Domain, A_UserID) SELECT 'u' || U_ID, "
                            "'example.com', U_ID FROM Users; INSERT INTO Aliases (A_Alias, "
                            "A_Domain, A_UserID) SELECT 'v' || U_ID, 'example.com', U_ID FROM "
                            "Users;"),
                      "");
        }
        std::vector<std::int32_t> ids;
        // Leaves out rows 1 and 700, so one survivor lies at the edge and one in the middle of the
        // ids. The loop collects 1198 ids.
        for (std::int32_t i = 2; i <= 1200; ++i)
            if (i != 700) ids.push_back(i);
        // No row has the id 5000. It must neither fail the delete nor stop the other 1198 from
        // going.
        ids.push_back(5000);
        ASSERT_TRUE(DBDeleteAccounts(ids));
        EXPECT_EQ(Shell("SELECT U_ID FROM Users ORDER BY U_ID;"), "1\n700\n");
        if (!framed) {
            EXPECT_EQ(Shell("SELECT A_UserID, A_Alias FROM Aliases ORDER BY A_UserID, A_Alias;"),
                      "1|u1\n1|v1\n700|u700\n700|v700\n");
        }
        // An empty list counts as success and must leave the two survivors alone.
        EXPECT_TRUE(DBDeleteAccounts({}));
        // Row 700 is still found by its second alias in both alias forms.
        EXPECT_EQ(DBFindAccountID("example.com", "v700"), 700);
    }
}

// The alias rows of a deleted row go, found by the aliases of its U_Alias
// however that list is written (letter case, blanks, framing), or by the
// row's id when the list names none; the same alias of another row, here
// or in another domain, stays.
TEST_F(AccountRowsTest, TheAliasRowsOfADeletedRowGoAndNoOthers) {
    // Puts both ways of deleting under one signature, so the same rows and checks run for each.
    // The second adds id 99, which names no row.
    const std::function<bool(const std::vector<std::int32_t>&)> deletes[] = {
        [](const std::vector<std::int32_t>& ids) {
            return std::all_of(ids.begin(), ids.end(), DBDeleteAccount);
        },
        [](std::vector<std::int32_t> ids) {
            ids.push_back(99);
            return DBDeleteAccounts(ids);
        },
    };
    for (const auto& remove : deletes) {
        // Row 1 writes its list with capitals, blanks and empty items while its alias rows are
        // plain 'info' and 'sales'. Row 4 names no alias at all, so its 'stale' row can be found
        // only through A_UserID.
        ASSERT_EQ(Shell("DELETE FROM Users; DELETE FROM Aliases; INSERT INTO Users (U_ID, "
                        "U_Alias, U_Domain, U_Type) VALUES (1, ';Info ; Sales;;', 'example.com', "
                        "0), (2, 'info', 'example.org', 0), (3, 'sales2;info', 'example.com', 0), "
                        "(4, ' ; ', 'example.com', 0); INSERT INTO Aliases (A_Alias, A_Domain, "
                        "A_UserID) VALUES ('info', 'example.com', 1), ('sales', 'example.com', 1), "
                        "('info', 'example.org', 2), ('sales2', 'example.com', 3), ('info', "
                        "'example.com', 3), ('stale', 'example.com', 4);"),
                  "");
        // The two rows go in separate calls, so row 4 is deleted by a call in which no id has a
        // usable alias.
        for (const std::vector<std::int32_t>& ids :
             {std::vector<std::int32_t>{1}, std::vector<std::int32_t>{4}})
            ASSERT_TRUE(remove(ids));
        EXPECT_EQ(Shell("SELECT U_ID FROM Users ORDER BY U_ID;"), "2\n3\n");
        // 'info' must survive twice: for row 2 in the other domain and for row 3 in the same
        // domain. Deleting by alias alone, or by alias and domain, would lose one of them.
        EXPECT_EQ(Shell("SELECT A_UserID, A_Alias FROM Aliases ORDER BY A_UserID, A_Alias;"),
                  "2|info\n3|info\n3|sales2\n");
    }
}

// The rows a mask delete reads: every row whose alias list one of the
// first-alias masks can match is there (the mask tests bytes, SQLite's
// GLOB characters; the first alias may end in blanks that its alias row
// lacks; '[' stands for itself), and none of another domain or without
// the prefix. Rows with the prefix that no mask can match are left out.
TEST_F(AccountRowsTest, AMaskReadsTheRowsItsFirstAliasesCanMatch) {
    // U_ID, U_Alias, domain, the alias rows.
    struct Row {
        int Id;
        const char* Aliases;
        const char* Domain;
        std::vector<const char*> Items;
    };
    // Each row tries one trap: 2 is one character too long, 3 ends its first alias early, 4 is in
    // capitals, 5 holds a two-byte character, 6 has a blank before the ';', 7 contains a GLOB
    // bracket, 8 has the prefix only in its second alias and 9 is in another domain.
    const Row rows[] = {
        {1, "user100", "example.com", {"user100"}},
        {2, "user1000", "example.com", {"user1000"}},
        {3, "user1;0", "example.com", {"user1", "0"}},
        {4, "USER120;Second", "example.com", {"user120", "second"}},
        {5,
         "user1\xc3\xa9"
         "0",
         "example.com",
         {"user1\xc3\xa9"
          "0"}},
        {6, "user130 ;x", "example.com", {"user130", "x"}},
        {7, "user1[0", "example.com", {"user1[0"}},
        {8, "other;user140", "example.com", {"other", "user140"}},
        {9, "user100", "example.org", {"user100"}},
    };
    std::string sql;
    for (const Row& r : rows) {
        const std::string id = std::to_string(r.Id);
        sql += "INSERT INTO Users (U_ID, U_Alias, U_Domain, U_Type) VALUES (" + id + ", '" +
               r.Aliases + "', '" + r.Domain + "', 0);";
        // The alias rows hold the lower-cased and trimmed form, so they differ from U_Alias in
        // rows 4 and 6.
        for (const char* item : r.Items)
            sql += "INSERT INTO Aliases (A_Alias, A_Domain, A_UserID) VALUES ('" +
                   std::string(item) + "', '" + r.Domain + "', " + id + ");";
    }
    ASSERT_EQ(Shell(sql), "");

    // A row named in neither list may be read or not. The query may return more rows than the
    // masks match, but it must not miss one that they can match.
    struct Case {
        TAliasListNarrowing Narrowing;
        std::vector<int> Present;  // the rows that must be read
        std::vector<int> Absent;   // the rows that must not be
    };
    const Case cases[] = {
        // The masks of "user1?0": the whole list, or "user1" before a ';'.
        {{"user1", {"user1?0", "user1"}}, {1, 3, 4, 7}, {2, 8, 9}},
        {{"USER1", {"USER1?0", "USER1"}}, {1, 3, 4, 7}, {2, 8, 9}},
        // Two bytes of the first alias for two '?', one character for GLOB.
        {{"user1", {"user1??0"}}, {5}, {8, 9}},
        // "user130 " before the ';' matches; its alias row is "user130".
        {{"user13", {"user13??"}}, {6}, {1, 8, 9}},
        {{"user13", {"user13*"}}, {6}, {1, 8, 9}},
        {{"user1[", {"user1[0"}}, {7}, {1, 3, 8, 9}},
        // A mask of a blank narrows by the prefix alone.
        {{"user1", {"user1 ;x"}}, {1, 2, 3, 4, 5, 6, 7}, {8, 9}},
        {{"user1", {}}, {1, 2, 3, 4, 5, 6, 7}, {8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Narrowing.Prefix + " " +
                     ::testing::PrintToString(c.Narrowing.FirstAliasMasks));
        std::vector<std::pair<std::int32_t, std::string>> listed;
        // The domain is passed in mixed case on purpose, as it has to be lower-cased before the
        // comparison.
        ASSERT_TRUE(DBListAccountAliases("Example.com", c.Narrowing, listed));
        std::vector<int> ids;
        for (const auto& [id, aliases] : listed) ids.push_back(id);
        for (const int id : c.Present)
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "row " << id;
        for (const int id : c.Absent)
            EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end()) << "row " << id;
    }
    // What "user1?0" reads: rows 2 and 8 are left out; 5 (characters of two
    // bytes) and 6 (whose alias row alone matches) are read for the test.
    std::vector<std::pair<std::int32_t, std::string>> listed;
    ASSERT_TRUE(DBListAccountAliases("example.com", {"user1", {"user1?0", "user1"}}, listed));
    EXPECT_EQ(listed, (std::vector<std::pair<std::int32_t, std::string>>{{1, "user100"},
                                                                         {3, "user1;0"},
                                                                         {4, "USER120;Second"},
                                                                         {5,
                                                                          "user1\xc3\xa9"
                                                                          "0"},
                                                                         {6, "user130 ;x"},
                                                                         {7, "user1[0"}}));
}

TEST_F(AccountRowsTest, LookupsWorkInBothAliasForms) {
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed U_Alias" : "Aliases table");
        if (framed) {
            UseFramedAliases();
            ASSERT_EQ(Shell("DELETE FROM Users;"), "");
        }
        Save("example.com", MakeUser("info;sales", "info", "pw"));
        // "axb" is the decoy for the wildcards: were '_' or '%' left active, "a_b" and "a%" would
        // both find this account.
        Save("example.com", MakeUser("axb", "axb", "pw"));
        TUserSetting found;
        ASSERT_TRUE(DBFindAccount("Sales@Example.com", found));
        EXPECT_EQ(found.Aliases, "info;sales");
        EXPECT_EQ(found.Variant.User.Password, "pw");
        // An address without a mailbox must find nothing, rather than match an empty item of a
        // framed list.
        EXPECT_FALSE(DBFindAccount("@example.com", found));
        EXPECT_FALSE(DBFindAccount("a_b@example.com", found));
        EXPECT_FALSE(DBFindAccount("info@example.org", found));
        // Only the first alias of the list is looked up, so the unknown "x" does not matter.
        EXPECT_GT(DBFindAccountID("example.com", "INFO;x"), 0);
        EXPECT_EQ(DBFindAccountID("example.com", "a%"), -1);
        EXPECT_FALSE(DBIsAliasFree("example.com", "new;sales"));
        // Blanks and empty items are passed over, and "a_b" counts as free although "axb" exists.
        EXPECT_TRUE(DBIsAliasFree("example.com", " ; new ;a_b"));
    }
}

TEST_F(AccountRowsTest, DomainLiteralsAreLookedUpInTheirBoundDomain) {
    MailServer().C_Accounts_Global_Domains_Literals = 1;
    std::filesystem::create_directories(inst_.Config("example.com"));
    std::filesystem::create_directories(inst_.Config("example.org"));
    // Each domain is bound to an address of its own, so the literal alone decides which domain is
    // searched.
    testing::WriteRaw(inst_.Config("example.com/bind.dat"), "192.0.2.1\r\n");
    testing::WriteRaw(inst_.Config("example.org/bind.dat"), "192.0.2.2\r\n");
    SetDomainEntryFlag(0, 1);
    SetDomainEntryFlag(1, 1);
    // The binding is reset once the files and flags are in place, so the lookups below work from
    // them. The second reset at the end keeps the binding from reaching later tests.
    ResetPrimaryDomainBinding();
    Save("example.org", MakeUser("mary", "mary", "pw"));
    TUserSetting found;
    // mary exists only in example.org. The literal bound to that domain finds her, while the one
    // bound to example.com must not fall back to another domain.
    EXPECT_TRUE(DBFindAccount("mary@[192.0.2.2]", found));
    EXPECT_FALSE(DBFindAccount("mary@[192.0.2.1]", found));
    ResetPrimaryDomainBinding();
    MailServer().C_Accounts_Global_Domains_Literals = 0;
}

TEST_F(AccountRowsTest, LogInLookupReadsCandidatesThenLoadsOnce) {
    Save("example.com", MakeUser("john", "shared", "pw1"));
    Save("example.org", MakeUser("john", "shared", "pw2"));
    Save("example.org", MakeAccount(aaMailingList, "list"));

    EXPECT_EQ(DBFindLoginAccount("john", false), nullptr) << "no '@', no mailbox log-in";
    // With the mailbox log-in the name is compared with U_Mailbox in any letter case, so "Shared"
    // yields the rows of both domains.
    TDBQuery* set = DBFindLoginAccount("Shared", true);
    ASSERT_NE(set, nullptr);
    TUserSetting s;
    std::string domain;
    std::int32_t id = 0;
    std::vector<std::string> seen;
    // The first read passes false to take the row the query stands on, and each later read passes
    // true to step on first. Passing true at once would lose the first candidate.
    for (bool next = false; DBReadLoginColumns(set, next, s, domain, id); next = true)
        seen.push_back(domain + ":" + std::to_string(id) + ":" + s.Variant.User.Password.str());
    EXPECT_EQ(seen, (std::vector<std::string>{"example.com:1:pw1", "example.org:2:pw2"}));
    TUserSetting loaded;
    std::string loadedDomain;
    // The row to load is named by its id, so it does not matter that the candidates have been read
    // to the end.
    ASSERT_TRUE(DBLoadAccountByID(set, true, 2, loaded, loadedDomain));
    EXPECT_EQ(set, nullptr) << "the set is given back";
    EXPECT_EQ(loadedDomain, "example.org");
    EXPECT_EQ(loaded.Variant.User.Password, "pw2");

    set = DBFindLoginAccount("john@example.org", false);
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(DBReadLoginColumns(set, false, s, domain, id));
    EXPECT_EQ(id, 2);
    EXPECT_FALSE(DBReadLoginColumns(set, true, s, domain, id));
    // Without loading, the answer is false, yet the query is given back all the same.
    EXPECT_FALSE(DBLoadAccountByID(set, false, 2, loaded, loadedDomain));
    EXPECT_EQ(set, nullptr);
    set = DBFindLoginAccount("list@example.org", false);
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(DBReadLoginColumns(set, false, s, domain, id)) << "only user accounts log in";
    // Nothing was read, but the query is still open and this call is what releases it.
    DBLoadAccountByID(set, false, 0, loaded, loadedDomain);
}

TEST_F(AccountRowsTest, PositionsCountsAndRecordsById) {
    Save("example.com", MakeUser("a"));
    Save("example.org", MakeUser("b"));
    Save("example.com", MakeUser("c"));
    EXPECT_EQ(DBGetAccountCount(""), 3);
    EXPECT_EQ(DBGetAccountCount("EXAMPLE.COM"), 2);
    TUserSetting s;
    // Position 1 of example.com is U_ID 3, because row 2 belongs to example.org and does not
    // count.
    EXPECT_EQ(DBGetAccountByIndex("example.com", s, 1), 3);
    EXPECT_EQ(MainAlias(s), "c");
    EXPECT_EQ(DBGetAccountByIndex("example.com", s, 2), -1) << "index = count";
    EXPECT_EQ(DBGetAccountByIndex("example.com", s, -1), -1);
    TUserSetting byId;
    // The result 2 is the row count of example.com, not the id. The row read belongs to
    // example.org.
    EXPECT_EQ(DBLoadAccountRecord("example.com", byId, 2), 2);
    EXPECT_EQ(MainAlias(byId), "b") << "the row is taken by id alone";
    TUserSetting read;
    ASSERT_TRUE(DBReadAccountRecord(read, 3));
    EXPECT_EQ(MainAlias(read), "c");
    TUserSetting untouched;
    for (std::int32_t id : {0, -1, 99}) EXPECT_FALSE(DBReadAccountRecord(untouched, id)) << id;
}

TEST_F(AccountRowsTest, EnumerationSkipsLimitsAndEnds) {
    TUserInfo empty;
    ASSERT_TRUE(DBFindFirstAccount("example.com", empty, -1, 0));
    EXPECT_EQ(empty.Query, nullptr) << "no rows: set up but inactive";
    EXPECT_TRUE(DBFindNextAccount(empty));

    for (const char* a : {"a", "b", "c", "d"}) Save("example.com", MakeUser(a));
    Save("example.org", MakeAccount(aaMailingList, "list"));
    auto run = [](std::string_view domain, std::int32_t kind, std::int32_t skip,
                  std::int32_t limit) {
        TUserInfo info;
        info.Limit = limit;
        std::vector<std::string> out;
        if (!DBFindFirstAccount(domain, info, kind, skip)) return out;
        // The sense is inverted: false means that a row was delivered, so the loop runs until the
        // call answers true.
        while (!DBFindNextAccount(info))
            out.push_back(MainAlias(info.Setting) + "@" + info.Domain.str() + "#" +
                          std::to_string(info.RecordNo));
        DBFindCloseAccount(info);
        return out;
    };
    // With four rows and a skip of 2, the rows 3 and 4 are delivered. A limit of 0 means no limit.
    EXPECT_EQ(run("example.com", -1, 2, 0),
              (std::vector<std::string>{"c@example.com#3", "d@example.com#4"}));
    EXPECT_EQ(run("", -1, 0, 2), (std::vector<std::string>{"a@example.com#1", "b@example.com#2"}));
    EXPECT_EQ(run("", 1, 0, 0), std::vector<std::string>{"list@example.org#5"});
    // A skip of 9 with four rows delivers all four, not none.
    EXPECT_EQ(run("example.com", -1, 9, 0).size(), 4u) << "a skip past the end is not applied";
}

TEST_F(AccountRowsTest, FiltersNeverReachTheStatement) {
    // One user and one list are enough to show a leak: a filter that reached the SQL text would
    // change which of the two come back, or drop the table.
    Save("example.com", MakeUser("a"));
    Save("example.com", MakeAccount(aaMailingList, "list"));
    const char* hostile[] = {
        "U_Alias = 'a' OR 1=1", "U_Type = 0 OR 1=1",
        "1=1) OR (1=1",         "U_ID IN (SELECT U_ID FROM Users)",
        "0; DROP TABLE Users",  "U_Type = 1 --",
    };
    for (const char* filter : hostile) {
        TUserInfo info;
        info.Filter = filter;
        // Without a hook the enumeration is refused before a query is opened, and the error text
        // names the reason.
        EXPECT_FALSE(DBFindFirstAccount("example.com", info, -1, 0)) << filter;
        EXPECT_EQ(info.Query, nullptr);
        EXPECT_EQ(
            DBGetLastError().rfind("An account filter cannot be used with SQL storage yet", 0), 0u);
    }
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Users;"), "2\n");

    // With the interface's filter installed, it alone decides per row.
    AccountFilterHook().Set([](const TUserInfo& i) { return MainAlias(i.Setting) == "a"; });
    for (const char* filter : hostile) {
        TUserInfo info;
        info.Filter = filter;
        // The same texts are now accepted, since the hook decides. "U_Type = 1 --" would select
        // the list if it were used as SQL, yet only "a" comes back.
        ASSERT_TRUE(DBFindFirstAccount("example.com", info, -1, 0)) << filter;
        std::vector<std::string> got;
        while (!DBFindNextAccount(info)) got.push_back(MainAlias(info.Setting));
        DBFindCloseAccount(info);
        EXPECT_EQ(got, std::vector<std::string>{"a"}) << filter;
    }

    // The kind filter is read, not pasted.
    std::int32_t kind = -1;
    EXPECT_TRUE(ParseTypeFilter(" u_type =  7 ", kind));
    EXPECT_EQ(kind, 7);
    // Refused are trailing text, a sign, a number that is too large, a missing number, another
    // column name and a hexadecimal number.
    for (const char* text : {"U_Type = 1 OR 1=1", "U_Type = -1", "U_Type = 1000",
                             "U_Type =", "U_Types = 1", "U_Type = 0x1"})
        EXPECT_FALSE(ParseTypeFilter(text, kind)) << text;
    // The kind filter must work without a hook, unlike other filters.
    AccountFilterHook().Reset();
    TUserInfo lists;
    lists.Filter = "U_Type = 1";
    ASSERT_TRUE(DBFindFirstAccount("example.com", lists, -1, 0));
    ASSERT_FALSE(DBFindNextAccount(lists));
    EXPECT_EQ(MainAlias(lists.Setting), "list");
    EXPECT_TRUE(DBFindNextAccount(lists));
    DBFindCloseAccount(lists);
}

TEST_F(AccountRowsTest, MailboxPasswordUseComparesThePlainPassword) {
    Save("example.com", MakeUser("john;jd", "john", "pw"));
    Save("example.org", MakeUser("other", "john", "pw"));
    // Row 1 shares the alias jd and so counts as the account itself. The second john is in
    // example.org, outside the domain asked for.
    EXPECT_FALSE(DBIsMailboxPasswordInUse("john", "pw", "jd", "example.com", true)) << "itself";
    // With both domains in view the john of example.org counts, and the mailbox name is compared
    // without regard to case.
    EXPECT_TRUE(DBIsMailboxPasswordInUse("JOHN", "pw", "jd", "example.com", false));
    EXPECT_FALSE(DBIsMailboxPasswordInUse("john", "other", "x", "example.com", false));
    // No account has the alias "x", so row 1 is now another user and its password counts as in
    // use.
    EXPECT_TRUE(DBIsMailboxPasswordInUse("john", "pw", "x", "example.com", true));
    std::string coded = "pw";
    // Codes the text in place, giving a value other than the plain password for the check below.
    ASSERT_TRUE(CryptAccountPassword(coded, true));
    EXPECT_FALSE(DBIsMailboxPasswordInUse("john", coded, "x", "example.com", false))
        << "the coded form is not the password";
}

}  // namespace
}  // namespace corvane
