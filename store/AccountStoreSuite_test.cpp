// The account and domain store seen from its callers, run once on the
// files and once on the SQL tables (an SQLite database): every case must
// give the same answer on both stores.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/AuthUnit.h"
#include "store/DBRoutineTable.h"
#include "store/DomainRename.h"
#include "store/DomainRows.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"
#include "store/SQLAccountTables.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MakeAccount;
using testing::MakeDomainConfig;
using testing::MakeUser;

// Runs each case twice, once per value of this enum, against stores filled with the same three
// domains and six accounts. SetUp selects the store and fills it through AddDomain and Put, which
// hide the difference; the cases then call the public account and domain functions and compare the
// answers. Where the stores may differ, as in the order of groups or the bytes of users.cfg, a
// case branches on SQL(). In SQL mode the database has to be open and its tables created before
// the storage mode is switched, and TearDown undoes the global database state.
enum class TStoreKind { File, SQL };

// The seed data is chosen for the cases: "axb" would match "a_b" if '_' were a wildcard, and
// "john" of example.com and "jo" of example.org share mailbox "john" and password "pw". Changing
// an account or its position alters the expected counts, orders and uniqueness answers further
// down.
class AccountStoreSuite : public ::testing::TestWithParam<TStoreKind> {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        s.C_Accounts_Global_Accounts_DisableCache = 1;
        // Passwords are encoded in the store from here on, which is why several cases check that a
        // record read back carries the plain password.
        s.C_Accounts_Policies_Pass_Encrypt = 1;
        s.C_Mail_SMTP_Other_MailboxSeparator = '+';
        s.Config.C_Mail_SMTP_Other_SearchInLocalDomains = 0;
        if (SQL()) {
            s.AccountDBType = dbtDefault;
            s.C_System_SQLLogPath = "";
            s.C_System_SQLLogType = 0;
            s.Config.C_System_Storage_Accounts_ODBCConnString = "accounts.db;;;;;3";
            // Connections and the loaded mark are global and may stem from an earlier case; both
            // are reset so that this case loads its own database.
            DBCloseAllConnections();
            ResetDomainListLoadedFromDB();
            InstallDBRoutineTable();
            ASSERT_TRUE(EnsureDatabaseLoaded(false));
            ASSERT_TRUE(DBCreateAccountTables());
            // Switched only after the tables exist, because the domains and accounts added below
            // go to the store that this mode selects.
            s.Config.C_System_Storage_Accounts_StorageMode = dbDB;
        }
        TDomainConfig primary = MakeDomainConfig();
        primary.D_Description = "The primary";
        primary.D_PostMaster = "postmaster";
        // The order of these three calls gives the domains their record indexes 1, 2 and 3, and
        // makes example.com the primary domain.
        AddDomain("example.com", primary);
        AddDomain("example.org", MakeDomainConfig());
        AddDomain("example.net", MakeDomainConfig());
        TUserSetting named = MakeUser("pat", "pat", "secret");
        named.NameComment = "Patricia Jones;Accounting";
        Put("example.com", {MakeUser("john;j.smith", "john", "pw"), MakeUser("axb", "axb", "x"),
                            MakeAccount(aaMailingList, "sales"), named});
        Put("example.org", {MakeUser("mary", "mary", "pw"), MakeUser("jo", "john", "pw")});
    }
    // GoogleTest calls this even when SetUp stopped at a failed ASSERT, so it has to cope with a
    // half-prepared database. inst_ is destroyed afterwards, which means the connections are
    // closed before the installation goes.
    void TearDown() override {
        if (SQL()) {
            RemoveDBRoutineTable();
            DBCloseAllConnections();
            DBSetDefaultConnection("");
            DBSetInstallFolder("");
            ResetDomainListLoadedFromDB();
        }
    }

    bool SQL() const { return GetParam() == TStoreKind::SQL; }

    // A domain of the list with its record, in either store.
    void AddDomain(const std::string& name, const TDomainConfig& config) {
        // The name enters the list first, since FindDomainIndex below has to find it. A failed
        // ASSERT leaves only this helper, not SetUp, but GoogleTest then skips the test body.
        inst_.AddDomains({name.c_str()});
        ASSERT_TRUE(AddDomainRecordSQL(name, ""));
        ASSERT_TRUE(SaveDomainConfig(config, FindDomainIndex(name, true), true, ""));
    }
    // The accounts of a domain, in this order, in either store.
    void Put(const std::string& domain, const std::vector<TUserSetting>& records) {
        if (!SQL()) {
            ASSERT_TRUE(WriteAccountFile(domain, records));
            return;
        }
        // Each record is a copy with its own id of -1, the number of a record not yet stored, so
        // no record takes over the number of the one before.
        for (TUserSetting r : records) {
            std::int32_t id = -1;
            ASSERT_TRUE(AccountStoreDatabase().SaveAccount.CallOr(false, domain, r, id));
        }
    }
    std::vector<std::string> Enumerate(const std::string& domain, std::string_view filter = {},
                                       std::int32_t limit = 0) {
        // FindNextAccount returns true at the end, not on success, hence the negated loops in this
        // file. The "(refused)" entry separates an enumeration that could not start from a domain
        // without accounts, which gives an empty list.
        std::vector<std::string> out;
        TUserInfo info;
        if (!FindFirstAccount(domain, info, filter, 0, false, limit)) return {"(refused)"};
        while (!FindNextAccount(info)) out.push_back(MainAlias(info.Setting));
        FindCloseAccount(info);
        return out;
    }

    testing::TestInstallation inst_;
};

// Quotes, '%' and '_' in an address are plain characters. This matters most on the SQL tables,
// where "a_b" would otherwise find axb and "%" any account.
TEST_P(AccountStoreSuite, AccountsAreFoundByAddress) {
    struct Case {
        const char* Address;
        const char* Alias;  // main alias found, '' = none
    };
    // clang-format off
    const Case cases[] = {
        {"john@example.com",            "john"},
        {"J.Smith@Example.COM",         "john"},
        {"john+news@example.com",       "john"},
        {"john",                        "john"},  // the primary domain
        {"sales@example.com",           "sales"},
        {"mary@example.org",            "mary"},
        {"mary@example.com",            ""},
        {"@example.com",                ""},
        {"a_b@example.com",             ""},      // '_' is no wildcard
        {"%@example.com",               ""},
        {"x' OR '1'='1@example.com",    ""},
        {"john@example.com' --",        ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A new record for each case, so a failed lookup cannot show the alias of the previous
        // one. A miss is compared as the empty string.
        TUserSetting found;
        const bool ok = FindAccount(c.Address, found, false);
        EXPECT_EQ(ok ? MainAlias(found) : std::string(), c.Alias) << c.Address;
    }
    TUserSetting found;
    ASSERT_TRUE(FindAccount("john@example.com", found, false));
    EXPECT_EQ(found.Variant.User.Password, "pw") << "the password comes back plain";
    // The whole alias list comes back, not just the alias that was asked for.
    EXPECT_EQ(found.Aliases, "john;j.smith");
}

TEST_P(AccountStoreSuite, CountsNamesAndRecordNumbers) {
    EXPECT_EQ(GetAccountCount("example.com"), 4);
    EXPECT_EQ(GetAccountCount("Example.ORG"), 2);
    // An empty domain name counts all domains: 4 in example.com, 2 in example.org and none in
    // example.net.
    EXPECT_EQ(GetAccountCount(""), 6);
    EXPECT_EQ(GetAccountCount("nowhere.test"), 0);

    TUserSetting found;
    std::string domain;
    // The search ignores case and accepts a part of the name: "JONES" finds "Patricia Jones".
    ASSERT_TRUE(FindAccountByName("JONES", found, domain));
    EXPECT_EQ(MainAlias(found), "pat");
    EXPECT_EQ(domain, "example.com");
    EXPECT_FALSE(FindAccountByName("nobody by that name", found, domain));
    EXPECT_FALSE(FindAccountByName("%", found, domain) && MainAlias(found) != "pat")
        << "'%' in a name is a character, not a wildcard";

    // A record number found by alias reads that account back.
    const std::int32_t no = FindAccountRecordNo("example.org", "jo");
    // The number's value is left open, since each store numbers records in its own way. It only
    // has to be valid and lead back to the same account.
    ASSERT_GE(no, 0);
    TUserSetting loaded;
    EXPECT_EQ(LoadAccountRecord("example.org", loaded, no), 2);
    EXPECT_EQ(MainAlias(loaded), "jo");
    EXPECT_EQ(FindAccountRecordNo("example.org", "nobody"), -1);
    TUserSetting second;
    // The index counts from 0 in store order, so 1 is the second account, axb.
    EXPECT_GE(GetAccountByIndex("example.com", second, 1), 0);
    EXPECT_EQ(MainAlias(second), "axb");
}

TEST_P(AccountStoreSuite, EnumerationInStoreOrderWithLimitAndKindFilter) {
    EXPECT_EQ(Enumerate("example.com"), (std::vector<std::string>{"john", "axb", "sales", "pat"}));
    EXPECT_EQ(Enumerate("example.com", {}, 2), (std::vector<std::string>{"john", "axb"}));
    EXPECT_EQ(Enumerate("empty.test"), std::vector<std::string>{});

    // The account filter of the interface decides on each record.
    AccountFilterHook().Set([](const TUserInfo& i) {
        // Only the exact text "U_Type = 1" selects mailing lists; any other filter text, such as
        // "U_Type = 0" below, selects all the other kinds.
        return std::string(i.Filter.view()) == "U_Type = 1" ? i.Setting.Kind == aaMailingList
                                                            : i.Setting.Kind != aaMailingList;
    });
    EXPECT_EQ(Enumerate("example.com", "U_Type = 1"), std::vector<std::string>{"sales"});
    EXPECT_EQ(Enumerate("example.com", "U_Type = 0", 2), (std::vector<std::string>{"john", "axb"}));

    TUserInfo info;
    ASSERT_TRUE(FindFirstAccount("example.org", info));
    ASSERT_FALSE(FindNextAccount(info));
    // DomainIndex counts from 1, so the second domain of the list gives 2.
    EXPECT_EQ(std::int32_t{info.Setting.DomainIndex}, 2);
    EXPECT_EQ(info.Setting.Variant.User.Password, "pw");
    // RecordNo of a delivered record reads the same record back.
    TUserSetting again;
    LoadAccountRecord("example.org", again, info.RecordNo);
    EXPECT_EQ(MainAlias(again), "mary");
    // Reads to the end, discarding the records, so that the next call is made on an enumeration
    // that has already finished.
    while (!FindNextAccount(info)) {
    }
    EXPECT_TRUE(FindNextAccount(info)) << "a finished enumeration stays finished";
    FindCloseAccount(info);
    // Closing a second time must do no harm.
    FindCloseAccount(info);
}

TEST_P(AccountStoreSuite, EnumerationOfOneKindSkipsTheOthers) {
    struct Case {
        TAliasAttribute Kind;
        std::vector<std::string> Aliases;
    };
    const Case cases[] = {
        {aaUser, {"john", "axb", "pat"}},
        {aaMailingList, {"sales"}},
        {aaGroup, {}},
    };
    // The aaGroup case matters as much as the others: no record of the domain fits, so the
    // enumeration has to pass over all four and finish without delivering one.
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        TUserInfo info;
        ASSERT_TRUE(FindFirstAccount("example.com", info));
        while (!FindNextAccountOfKind(info, c.Kind)) {
            seen.push_back(MainAlias(info.Setting));
            EXPECT_EQ(info.Setting.Kind, c.Kind);
            EXPECT_EQ(std::int32_t{info.Setting.DomainIndex}, 1);
            // Only john is checked because the other users were stored with different passwords.
            if (c.Kind == aaUser && seen.back() == "john") {
                EXPECT_EQ(info.Setting.Variant.User.Password, "pw") << "decoded";
            }
            // The number of a delivered record reads that record back,
            // however many records of other kinds were passed over.
            TUserSetting again;
            LoadAccountRecord("example.com", again, info.RecordNo);
            EXPECT_EQ(MainAlias(again), seen.back());
        }
        FindCloseAccount(info);
        EXPECT_EQ(seen, c.Aliases) << static_cast<int>(c.Kind);
    }
}

TEST_P(AccountStoreSuite, UniquenessChecks) {
    // Aliases are compared without regard to case, and a second alias such as "j.smith" counts as
    // taken.
    EXPECT_FALSE(IsAliasFree("example.com", "J.Smith", false));
    // One taken item is enough: "new" is free but "sales" is not, so the whole list is refused.
    EXPECT_FALSE(IsAliasFree("example.com", "new;sales", false));
    EXPECT_TRUE(IsAliasFree("example.com", "new;other", false));
    EXPECT_TRUE(IsAliasFree("example.com", "", false));
    EXPECT_TRUE(IsAliasFree("example.com", "a_b;%;a%", false)) << "no wildcards";
    // The check covers one domain and looks at aliases: in example.org "john" is only the mailbox
    // of jo, and the alias john belongs to example.com.
    EXPECT_TRUE(IsAliasFree("example.org", "john", false));

    // "john" with password "pw" exists in both domains.
    EXPECT_TRUE(IsMailboxPasswordInUse("john", "pw", "newalias", "example.com"));
    EXPECT_TRUE(IsMailboxPasswordInUse("John", "pw", "john", "example.com"))
        << "jo of example.org has the same mailbox and password";
    // Passwords are compared exactly, while mailbox names ignore case, as "John" above shows.
    EXPECT_FALSE(IsMailboxPasswordInUse("john", "PW", "other", "example.com"));
    EXPECT_FALSE(IsMailboxPasswordInUse("mary", "pw", "mary", "example.org")) << "itself";
    // The same mailbox and password as in the line before, but asked for a different alias, so
    // Mary's own record now counts as a clash.
    EXPECT_TRUE(IsMailboxPasswordInUse("mary", "pw", "someone", "example.org"));

    // Only users count: a list record whose bytes read as mailbox "kim"
    // with password "pw2" at a user's offsets is no user (a record only
    // the files can hold).
    TUserSetting notUser = MakeUser("kimlist", "kim", "pw2");
    // Changing only the kind keeps the user fields in the record, so a search that skipped the
    // check of the kind would find "kim" with "pw2".
    notUser.Kind = aaMailingList;
    if (SQL())
        Put("example.net", {MakeUser("lee", "Lee", "pw3")});
    else
        Put("example.net", {notUser, MakeUser("lee", "Lee", "pw3")});
    EXPECT_FALSE(IsMailboxPasswordInUse("kim", "pw2", "other", "example.net"));
    // The record is in example.net and the question names example.com: the search spans the
    // domains. The stored mailbox "Lee" matches "LEE".
    EXPECT_TRUE(IsMailboxPasswordInUse("LEE", "pw3", "other", "example.com"));
    // A record counts as the account itself when any item of the alias list names it, in any case;
    // here the second item does.
    EXPECT_FALSE(IsMailboxPasswordInUse("lee", "pw3", "x;LEE", "example.net")) << "itself";
}

TEST_P(AccountStoreSuite, SaveUpdateAndRemoveThroughTheStore) {
    TUserSetting fresh = MakeUser("fresh", "fresh", "pass1");
    // -1 asks for a new record, and SaveAccount writes the number it assigned back into the
    // variable. Passing a valid number, as done further down, updates that record instead.
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("example.net", fresh, no, "test"));
    ASSERT_GE(no, 0);
    TUserSetting found;
    // The record is read, changed and saved back whole, so fields the test does not touch keep
    // their stored values.
    ASSERT_TRUE(FindAccount("fresh@example.net", found, false));
    found.NameComment = "Fresh Person";
    found.Variant.User.Password = "pass2";
    std::int32_t same = FindAccountRecordNo("example.net", "fresh");
    EXPECT_EQ(same, no);
    ASSERT_TRUE(SaveAccount("example.net", found, same, "test"));
    EXPECT_EQ(same, no) << "an update keeps the record's place";
    // Still one account: the second save replaced the record and did not add another.
    EXPECT_EQ(GetAccountCount("example.net"), 1);
    ASSERT_TRUE(FindAccount("fresh@example.net", found, false));
    EXPECT_EQ(found.NameComment, "Fresh Person");
    EXPECT_EQ(found.Variant.User.Password, "pass2");

    ASSERT_TRUE(RemoveAccountRecord("example.net", no, "test"));
    EXPECT_FALSE(FindAccount("fresh@example.net", found, false));
    EXPECT_EQ(GetAccountCount("example.net"), 0);
}

// Several accounts removed together: each alias list names one account at
// most once, the others stay, and each removed account leaves the member
// files of the groups that named it.
TEST_P(AccountStoreSuite, SeveralAccountsAreRemovedTogether) {
    const std::string root = inst_.Root();
    std::filesystem::create_directories(root + "lists");
    // The group lives in example.org and names an account of example.com, so the clean-up has to
    // look beyond the domain of the removed accounts. ListFile below is relative to the
    // installation folder.
    std::ofstream(root + "lists/team.txt") << "axb@example.com\r\nmary@example.org\r\n";
    TUserSetting group = MakeAccount(aaGroup, "team");
    group.Variant.List.ListFile = "lists/team.txt;";
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("example.org", group, no, "test"));

    // Results follow the order of the request. "J.Smith" removes john through his second alias, so
    // the later "john" finds nothing; "nobody" does not exist, and "mary" belongs to example.org.
    std::vector<bool> results;
    std::vector<TUserSetting> removed;
    RemoveAccountRecords("example.com", {"axb", "nobody", "J.Smith", "john", "sales", "mary"},
                         "test", results, &removed);
    EXPECT_EQ(results, (std::vector<bool>{true, false, true, false, true, false}));
    // The removed records use the same positions as the request, so entry 2 belongs to "J.Smith"
    // and holds the account john.
    EXPECT_EQ(MainAlias(removed[0]), "axb");
    EXPECT_EQ(MainAlias(removed[2]), "john");
    EXPECT_EQ(removed[2].Variant.User.Password, "pw");
    EXPECT_EQ(MainAlias(removed[4]), "sales");
    EXPECT_EQ(Enumerate("example.com"), std::vector<std::string>{"pat"});
    EXPECT_EQ(Enumerate("example.org"), (std::vector<std::string>{"mary", "jo", "team"}));
    TUserSetting found;
    EXPECT_FALSE(FindAccount("j.smith@example.com", found, false)) << "no alias row is left";
    EXPECT_TRUE(FindAccount("jo@example.org", found, false));
    // Only the line of axb is gone. Mary's stays although "mary" was in the request, because that
    // request concerned example.com.
    EXPECT_EQ(testing::ReadRaw(root + "lists/team.txt"), "mary@example.org\r\n");

    // The vector still holds six results from the first call; exactly two are expected now, so old
    // entries must not remain.
    RemoveAccountRecords("example.com", {"axb", "pat"}, "test", results);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(GetAccountCount("example.com"), 0);
}

// The accounts whose alias lists a test selects go in one pass. The prefix
// (any letter case) only narrows what the SQL statement reads, its '_'
// standing for itself; the test decides. The others stay, in their order
// and, in users.cfg, byte for byte.
TEST_P(AccountStoreSuite, AccountsSelectedByTheirAliasesGoInOnePass) {
    // Each name tests one limit: "ax1" would match if '_' were a wildcard, "b_1" lacks the prefix,
    // "a_2;second" has an alias to clean up, and "a_3" has the prefix but is turned down by the
    // test function.
    Put("example.net", {MakeUser("a_1"), MakeUser("ax1"), MakeUser("b_1"), MakeUser("a_2;second"),
                        MakeUser("a_3")});
    const std::string file = AccountFileName("example.net");
    const std::string before = SQL() ? std::string() : testing::ReadRaw(file);
    std::vector<std::string> shown;
    // Records every alias list it is shown before deciding, so that the case can check what the
    // prefix let through.
    const auto matches = [&shown](std::string_view aliases) {
        shown.emplace_back(aliases);
        return aliases.substr(0, 2) == "a_" && aliases.find('3') == std::string_view::npos;
    };
    std::vector<std::string> lists;
    std::vector<bool> results;
    std::vector<TUserSetting> removed;
    // The prefix is written "A_" while the test function accepts only "a_", which shows that the
    // prefix ignores case and that the decision rests with the function.
    ASSERT_TRUE(RemoveMatchingAccountRecords("example.net", {"A_", {}}, matches, "test", lists,
                                             results, &removed));
    EXPECT_EQ(lists, (std::vector<std::string>{"a_1", "a_2;second"}));
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(MainAlias(removed[1]), "a_2");
    EXPECT_EQ(Enumerate("example.net"), (std::vector<std::string>{"ax1", "b_1", "a_3"}));
    TUserSetting found;
    EXPECT_FALSE(FindAccount("second@example.net", found, false)) << "no alias is left";
    if (SQL()) {
        // The prefix kept "ax1" and "b_1" from being read at all; "a_3" was read and then turned
        // down.
        EXPECT_EQ(shown, (std::vector<std::string>{"a_1", "a_2;second", "a_3"}));
    } else {
        constexpr std::size_t kRecord = sizeof(TUserSetting);
        // users.cfg is a plain row of records of equal size. Records 0 and 3 were removed, so what
        // remains is records 1 and 2, taken as one piece, followed by everything from record 4 on.
        EXPECT_EQ(testing::ReadRaw(file),
                  before.substr(kRecord, 2 * kRecord) + before.substr(4 * kRecord));
    }

    // Nothing selected: nothing changes.
    ASSERT_TRUE(RemoveMatchingAccountRecords(
        "example.net", {}, [](std::string_view) { return false; }, "test", lists, results));
    // Both vectors still held the two entries of the first call, so this also shows that they are
    // emptied when nothing is selected.
    EXPECT_TRUE(lists.empty());
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(Enumerate("example.net"), (std::vector<std::string>{"ax1", "b_1", "a_3"}));
}

// The groups that name an address: the files answer in the order of the
// domain list and of each users.cfg, the SQL tables in the order the rows
// were stored, across the domains.
TEST_P(AccountStoreSuite, GroupsOfAnAddressComeInStoreOrder) {
    const std::string root = inst_.Root();
    std::filesystem::create_directories(root + "lists");
    std::ofstream(root + "lists/org.txt") << "mary@example.org;org\r\n";
    std::ofstream(root + "lists/com.txt") << "Mary <MARY@example.org>;com\r\n";
    // Saved first, in the second domain of the list.
    for (const auto& [domain, alias, file] :
         {std::tuple{"example.org", "orgteam", "lists/org.txt;"},
          std::tuple{"example.com", "comteam", "lists/com.txt;"}}) {
        TUserSetting group = MakeAccount(aaGroup, alias);
        group.Variant.List.ListFile = file;
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount(domain, group, no, "test")) << alias;
    }
    // orgteam was saved first, so the SQL tables put it first; the files put example.com first
    // because it leads the domain list.
    EXPECT_EQ(GetAccountGroups("mary@example.org", false),
              SQL() ? "orgteam@example.org;org\ncomteam@example.com;com\n"
                    : "comteam@example.com;com\norgteam@example.org;org\n");
    EXPECT_EQ(GetAccountGroups("mary@example.org", true), "") << "no list names her";
    EXPECT_EQ(GetAccountGroups("john@example.com", false), "");
}

TEST_P(AccountStoreSuite, LogInByAddressAndPassword) {
    TUserSetting setting;
    std::string domain;
    EXPECT_TRUE(AuthenticateAccount(gmPASS, "john@example.com", "pw", "", setting, domain, "", true,
                                    true, true));
    EXPECT_EQ(MainAlias(setting), "john");
    EXPECT_EQ(domain, "example.com");
    EXPECT_EQ(setting.Variant.User.Password, "pw");
    EXPECT_FALSE(AuthenticateAccount(gmPASS, "john@example.com", "wrong", "", setting, domain, "",
                                     true, true, true));
    // The password is john's real one, so the log-in can fail only because the quote in the
    // address is read as text and no account matches.
    EXPECT_FALSE(AuthenticateAccount(gmPASS, "x' OR '1'='1@example.com", "pw", "", setting, domain,
                                     "", true, true, true));
}

TEST_P(AccountStoreSuite, DomainsAreListedConfiguredRenamedAndDeleted) {
    if (SQL()) {
        // The list comes from the Domains table, the primary first.
        MailServer().DomainCount = 0;
        // SetUp has already filled the list in memory. It is emptied so that the three domains
        // found below can only have come from the table.
        ClearDomainTable();
        ASSERT_TRUE(LoadDomainList());
    }
    ASSERT_EQ(GetDomainCount(), 3);
    EXPECT_EQ(GetDomainName(0), "example.com");
    TDomainConfig config;
    ASSERT_TRUE(LoadDomainConfig("example.com", config));
    EXPECT_EQ(config.D_Description, "The primary");

    // Collects the error log lines during the rename, so that a failure message can show the
    // reason.
    testing::ErrorLogTap tap;
    ASSERT_TRUE(RenameDomainStorage("example.org", "renamed.test"))
        << ::testing::PrintToString(tap.Lines());
    TUserSetting found;
    // The accounts move with the domain: they answer under the new name and no longer under the
    // old one.
    EXPECT_TRUE(FindAccount("mary@renamed.test", found, false));
    EXPECT_FALSE(FindAccount("mary@example.org", found, false));
    EXPECT_EQ(GetAccountCount("renamed.test"), 2);
    EXPECT_FALSE(IsAliasFree("renamed.test", "jo", false));

    ASSERT_TRUE(MakePrimaryDomain(FindDomainIndex("renamed.test", true)));
    EXPECT_EQ(GetDomainName(0), "renamed.test");
    TUserSetting primaryUser;
    // An address without a domain belongs to the primary domain, so "mary" is found only because
    // renamed.test now holds that place.
    EXPECT_TRUE(FindAccount("mary", primaryUser, false));

    // Looked up only now, because the rename and the change of primary domain may have moved the
    // entry. The data is deleted before the list entry, while the index still names example.com.
    const std::int32_t index = FindDomainIndex("example.com", true);
    ASSERT_TRUE(DeleteDomainData(index, "test"));
    ASSERT_TRUE(RemoveDomainFromList(index));
    EXPECT_EQ(GetAccountCount("example.com"), 0);
    EXPECT_FALSE(FindAccount("john@example.com", found, false));
    EXPECT_TRUE(FindAccount("mary@renamed.test", found, false));
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountStoreSuite,
                         ::testing::Values(TStoreKind::File, TStoreKind::SQL),
                         [](const ::testing::TestParamInfo<TStoreKind>& p) {
                             // GoogleTest puts this name into each test's name, so it must be
                             // unique and free of spaces and punctuation. It tells in a report
                             // which store failed.
                             return p.param == TStoreKind::File ? std::string("Files")
                                                                : std::string("SQL");
                         });

}  // namespace
}  // namespace corvane
