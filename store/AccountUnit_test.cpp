// Account lookup by address (as a table of cases), by name and by alias,
// the enumeration of a domain, and the uniqueness checks.
#include "store/AccountUnit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "store/CacheUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainSideFiles.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AddDomainWithConfig;
using testing::MakeAccount;
using testing::MakeDomainConfig;
using testing::MakeUser;
using testing::WriteAccounts;

// The pattern group "staff" holds alice and bob.
bool StaffGroup(std::string_view value, std::string_view group) {
    return group == "staff" && (value == "alice" || value == "bob");
}

class AccountLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_Other_MailboxSeparator = '+';
        s.Config.C_Mail_SMTP_Other_SearchInLocalDomains = 0;
        s.C_Accounts_Policies_Pass_Encrypt = 1;
        PatternGroupMatcherHook().Set(&StaffGroup);

        TDomainConfig primary = MakeDomainConfig();
        primary.D_PostMaster = "postmaster; abuse";
        primary.D_AdminEmail = "admin@example.com";
        primary.D_UnknownUsersType = uutForward;
        primary.D_UnknownForwardTo = "catchall@example.com;second@example.com";
        AddDomainWithConfig(inst_, "example.com", primary);

        TDomainConfig org = MakeDomainConfig();
        org.D_PostMaster = "postmaster";
        org.D_AdminEmail = "boss@master.test";
        AddDomainWithConfig(inst_, "example.org", org);

        TDomainConfig two = MakeDomainConfig();
        two.D_PostMaster = "postmaster";
        two.D_AdminEmail = "admin@example.com;john@example.com";
        AddDomainWithConfig(inst_, "two-admins.test", two);

        TDomainConfig alias = MakeDomainConfig(dtAlias);
        alias.D_DomainValue = " Example.org ";
        AddDomainWithConfig(inst_, "alias.test", alias);

        for (const char* d : {"master.test", "second.test", "third.test"})
            AddDomainWithConfig(inst_, d, MakeDomainConfig());
        AddDomainWithConfig(inst_, "etrn.test", MakeDomainConfig(dtETRNQue));

        WriteAccounts(
            "example.com",
            {MakeUser("john;j.smith", "john", "pw"), MakeUser("admin", "admin"),
             MakeUser("catchall"), MakeAccount(aaMailingList, "sales"), MakeUser("team;[staff]")});
        WriteAccounts("example.org", {MakeUser("mary", "mary")});
        WriteAccounts("master.test", {MakeUser("boss")});
        WriteAccounts("second.test", {MakeUser("worker")});
        WriteAccounts("third.test", {MakeUser("temp")});
        WriteAccounts("etrn.test", {MakeUser("john")});
        testing::WriteRaw(inst_.Config("clusters.dat"), "master.test;second.test;third.test");
        ASSERT_TRUE(LoadDomainClusters());
    }
    void TearDown() override {
        PatternGroupMatcherHook().Reset();
        ReleaseDomainClusters();
    }
    testing::TestInstallation inst_;
};

TEST_F(AccountLookupTest, AddressesResolveAsTheDomainRulesSay) {
    struct Case {
        const char* Address;
        bool Rules, Follow, SearchAll;
        const char* Alias;     // main alias found, '' = not found
        const char* InDomain;  // the domain DomainIndex names
        const char* Resolved;  // ResolvedDomain afterwards
    };
    // clang-format off
    const Case cases[] = {
        {"john@example.com",          true,  false, false, "john",     "example.com", "example.com"},
        {"J.Smith@Example.COM",       true,  false, false, "john",     "example.com", "example.com"},
        {"John <john@example.com>",   true,  false, false, "john",     "example.com", "example.com"},
        {"john+news@example.com",     true,  false, false, "john",     "example.com", "example.com"},
        {"\"john\"@example.com",      true,  false, false, "john",     "example.com", "example.com"},
        {"john",                      true,  false, false, "john",     "example.com", "example.com"},
        {"alice@example.com",         true,  false, false, "team",     "example.com", "example.com"},
        {"carol@example.com",         true,  false, false, "",         "",            "example.com"},
        {"@example.com",              true,  true,  false, "",         "",            "example.com"},
        {"john@nowhere.test",         true,  true,  false, "",         "",            "nowhere.test"},
        {"john@etrn.test",            true,  true,  false, "john",     "etrn.test",   "etrn.test"},
        {"nobody@etrn.test",          true,  true,  false, "",         "",            "etrn.test"},
        // Unknown users of example.com go to the first forward address.
        {"nobody@example.com",        true,  false, false, "",         "",            "example.com"},
        {"nobody@example.com",        false, true,  false, "catchall", "example.com", "example.com"},
        // Postmaster aliases reach the administrator address.
        {"Abuse@example.com",         true,  false, false, "admin",    "example.com", "example.com"},
        {"postmaster@example.org",    false, true,  false, "boss",     "master.test", "master.test"},
        {"postmaster@example.org",    false, false, false, "",         "",            "example.org"},
        {"postmaster@two-admins.test", true, true,  false, "",         "",            "two-admins.test"},
        // Cluster siblings, in the cluster's order.
        {"worker@master.test",        true,  false, false, "worker",   "master.test", "second.test"},
        {"temp@master.test",          true,  false, false, "temp",     "master.test", "third.test"},
        {"boss@second.test",          true,  false, false, "boss",     "second.test", "master.test"},
        {"worker@master.test",        false, true,  false, "",         "",            "master.test"},
        {"ghost@master.test",         true,  false, false, "",         "",            "third.test"},
        // An alias domain looks the mailbox up in its target.
        {"mary@alias.test",           true,  false, false, "mary",     "example.org", "example.org"},
        {"nobody@alias.test",         true,  false, false, "",         "",            "example.org"},
        {"mary@alias.test",           false, true,  false, "",         "",            "alias.test"},
        // The search across local domains keeps ResolvedDomain.
        {"mary@example.com",          true,  false, true,  "mary",     "example.org", "example.com"},
        {"mary@example.com",          true,  false, false, "",         "",            "example.com"},
    };
    // clang-format on
    for (const Case& c : cases) {
        MailServer().Config.C_Mail_SMTP_Other_SearchInLocalDomains = c.SearchAll;
        ReleaseAccountAndDomainCaches();
        InitAccountCache();
        InitDomainCache();
        TUserSetting found = MakeUser("untouched");
        std::string resolved = "unset";
        const bool ok = FindAccount(c.Address, found, c.Rules, &resolved, c.Follow);
        const std::string where = std::string(c.Address) + " rules " + (c.Rules ? "1" : "0") +
                                  " follow " + (c.Follow ? "1" : "0");
        EXPECT_EQ(ok, *c.Alias != '\0') << where;
        EXPECT_EQ(resolved, c.Resolved) << where;
        if (ok) {
            EXPECT_EQ(MainAlias(found), c.Alias) << where;
            EXPECT_EQ(GetDomainName(found.DomainIndex - 1), c.InDomain) << where;
        }
    }
}

TEST_F(AccountLookupTest, SubdomainsMapOntoTheirDomain) {
    testing::WriteRaw(inst_.Config("subdomains.dat"), "*.example.com=example.com\r\n");
    inst_.LoadSettingsWithoutRefresh();
    MailServer().C_Mail_SMTP_Other_MailboxSeparator = '+';
    TUserSetting found;
    std::string resolved;
    ASSERT_TRUE(FindAccount("john@mail.example.com", found, true, &resolved, false));
    EXPECT_EQ(MainAlias(found), "john");
    EXPECT_EQ(std::int32_t{found.DomainIndex}, 1);
    EXPECT_EQ(resolved, "mail.example.com");
    fs::remove(inst_.Config("subdomains.dat"));
    inst_.LoadSettingsWithoutRefresh();
}

TEST_F(AccountLookupTest, PasswordsAreDecodedAndTheShortFormsDelegate) {
    TUserSetting found;
    ASSERT_TRUE(FindAccount("john@example.com", found));
    EXPECT_EQ(found.Variant.User.Password, "pw");
    EXPECT_TRUE(AccountExists("sales@example.com"));
    EXPECT_FALSE(AccountExists("nobody@example.com")) << "no unknown-users forward";
    EXPECT_TRUE(FindAccountOfType("sales@example.com", found, aaMailingList));
    EXPECT_FALSE(FindAccountOfType("john@example.com", found, aaMailingList));
    EXPECT_EQ(FindAccountRecordNo("example.com", "J.SMITH"), 0);
    EXPECT_EQ(FindAccountRecordNo("example.com", "bob"), 4) << "through the pattern group";
    EXPECT_EQ(FindAccountRecordNo("example.com", "nobody"), -1);
}

TEST_F(AccountLookupTest, TheCacheAnswersUntilUsersCfgChanges) {
    static std::int32_t clock = 0;
    clock = static_cast<std::int32_t>(std::time(nullptr)) + 100;
    CacheClockHook().Set([] { return clock; });
    ReleaseAccountAndDomainCaches();
    InitAccountCache();
    TUserSetting found;
    ASSERT_TRUE(FindAccount("mary@example.org", found));

    // The same number of bytes with another alias, and the old time stamp:
    // the cache cannot tell and keeps answering.
    const std::string file = inst_.Config("example.org/users.cfg");
    const auto stamp = fs::last_write_time(file);
    WriteAccounts("example.org", {MakeUser("anna", "anna")});
    fs::last_write_time(file, stamp);
    EXPECT_TRUE(FindAccount("mary@example.org", found));
    EXPECT_TRUE(FindAccount("anna@example.org", found)) << "a miss reads the file";

    MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
    EXPECT_FALSE(FindAccount("mary@example.org", found));
    EXPECT_TRUE(FindAccount("anna@example.org", found));
    CacheClockHook().Reset();
}

TEST_F(AccountLookupTest, AccountsAreFoundByName) {
    TUserSetting named = MakeUser("pat", "pat", "secret");
    named.NameComment = "Patricia Jones;Accounting";
    WriteAccounts("example.org", {MakeUser("mary", "mary"), named});
    TUserSetting found;
    std::string domain;
    ASSERT_TRUE(FindAccountByName("JONES", found, domain));
    EXPECT_EQ(MainAlias(found), "pat");
    EXPECT_EQ(found.Variant.User.Password, "secret");
    EXPECT_EQ(domain, "example.org");
    EXPECT_TRUE(FindAccountByName("accounting", found, domain)) << "the comment counts too";
    EXPECT_FALSE(FindAccountByName("nobody by that name", found, domain));
}

// ---------------------------------------------------------------------------
// Enumeration

TEST_F(AccountLookupTest, EnumerationDeliversEveryRecordWithItsDomain) {
    TUserInfo info;
    ASSERT_TRUE(FindFirstAccount("example.com", info));
    EXPECT_TRUE(info.Open);
    EXPECT_EQ(info.RecordCount, 5);
    std::vector<std::string> aliases;
    while (!FindNextAccount(info)) {
        aliases.push_back(info.Setting.Aliases.str());
        EXPECT_EQ(std::int32_t{info.Setting.DomainIndex}, 1);
        EXPECT_EQ(info.RecordNo + 1, static_cast<std::int32_t>(aliases.size()));
    }
    EXPECT_EQ(aliases, (std::vector<std::string>{"john;j.smith", "admin", "catchall", "sales",
                                                 "team;[staff]"}));
    EXPECT_TRUE(FindNextAccount(info)) << "a finished enumeration stays finished";
    FindCloseAccount(info);
    FindCloseAccount(info);
    EXPECT_FALSE(info.Open);
    EXPECT_TRUE(FindNextAccount(info));
}

TEST_F(AccountLookupTest, LimitsFiltersAndRawRecords) {
    TUserInfo info;
    ASSERT_TRUE(FindFirstAccount("example.com", info, {}, 3, false, 2));
    int delivered = 0;
    while (!FindNextAccount(info)) ++delivered;
    EXPECT_EQ(delivered, 2) << "Skip does not apply to files; Limit does";

    // Without a hook the filter is ignored.
    ASSERT_TRUE(FindFirstAccount("example.com", info, "U_Type = 1"));
    delivered = 0;
    while (!FindNextAccount(info)) ++delivered;
    EXPECT_EQ(delivered, 5);

    AccountFilterHook().Set([](const TUserInfo& i) {
        return std::string(i.Filter.view()) == "U_Type = 0" ? i.Setting.Kind == aaUser
                                                            : i.Setting.Kind != aaUser;
    });
    ASSERT_TRUE(FindFirstAccount("example.com", info, "U_Type = 0", 0, true, 3));
    std::vector<std::string> users;
    while (!FindNextAccount(info)) users.push_back(MainAlias(info.Setting));
    EXPECT_EQ(users, (std::vector<std::string>{"john", "admin", "catchall"}))
        << "Limit counts delivered records";
    ASSERT_TRUE(FindFirstAccount("example.com", info, "U_Type = 1"));
    ASSERT_FALSE(FindNextAccount(info));
    EXPECT_EQ(MainAlias(info.Setting), "sales");
    EXPECT_EQ(info.RecordNo, 3);
    AccountFilterHook().Reset();

    // A raw record is exactly as stored.
    ASSERT_TRUE(FindFirstAccount("example.com", info));
    ASSERT_FALSE(FindNextAccount(info, true));
    TUserSetting decoded = info.Setting;
    DecodeAccountRecord(decoded);
    EXPECT_EQ(decoded.Variant.User.Password, "pw");
    std::string stored =
        testing::ReadRaw(inst_.Config("example.com/users.cfg")).substr(0, sizeof(TUserSetting));
    EXPECT_EQ(testing::RecordBytes(info.Setting), stored);
}

TEST_F(AccountLookupTest, MissingAndUnreadableFiles) {
    TUserInfo info;
    inst_.AddDomains({"empty.test", "broken.test"});
    ASSERT_TRUE(FindFirstAccount("empty.test", info));
    EXPECT_FALSE(info.Open);
    EXPECT_TRUE(FindNextAccount(info));
    fs::create_directories(inst_.Config("broken.test/users.cfg"));
    EXPECT_FALSE(FindFirstAccount("broken.test", info));
    EXPECT_FALSE(FindFirstAccount("../outside", info));
    TUserSetting found;
    EXPECT_FALSE(FindAccount("x@broken.test", found));
    EXPECT_EQ(GetAccountCount("broken.test"), 0);
}

// ---------------------------------------------------------------------------
// Uniqueness

TEST_F(AccountLookupTest, AliasesAreFreeUnlessAnAccountOfTheDomainOrClusterHasThem) {
    EXPECT_FALSE(IsAliasFree("example.com", "J.Smith", false));
    EXPECT_FALSE(IsAliasFree("example.com", "new;sales", false));
    EXPECT_FALSE(IsAliasFree("example.com", "bob", false)) << "bob is in the staff group";
    EXPECT_TRUE(IsAliasFree("example.com", "new;other", false));
    EXPECT_TRUE(IsAliasFree("example.com", "", false));
    EXPECT_TRUE(IsAliasFree("master.test", "worker", false));
    EXPECT_FALSE(IsAliasFree("master.test", "worker", true));
    EXPECT_FALSE(IsAliasFree("third.test", "boss", true));
    EXPECT_TRUE(IsAliasFree("third.test", "nobody", true));
    EXPECT_TRUE(IsAliasFree("example.org", "john", true)) << "not in a cluster";
    fs::create_directories(inst_.Config("etrn.test/users.cfg.d"));
    fs::remove(inst_.Config("etrn.test/users.cfg"));
    fs::create_directories(inst_.Config("etrn.test/users.cfg"));
    EXPECT_FALSE(IsAliasFree("etrn.test", "anything", false)) << "an unreadable domain is not free";
}

TEST_F(AccountLookupTest, MailboxAndPasswordAmbiguity) {
    WriteAccounts("example.org", {MakeUser("mary", "mary"), MakeUser("jo", "John", "pw")});
    WriteAccounts("example.com",
                  {MakeUser("john;j.smith", "john", "pw"), MakeUser("johnny", "JOHN", "other")});
    TMailServer& s = MailServer();
    // The account itself does not count, others of its domain and of any
    // other domain do.
    EXPECT_TRUE(IsMailboxPasswordInUse("john", "pw", "newalias", "example.com"));
    WriteAccounts("example.org", {MakeUser("mary", "mary")});
    EXPECT_FALSE(IsMailboxPasswordInUse("john", "pw", "j.smith", "example.com"));
    EXPECT_TRUE(IsMailboxPasswordInUse("John", "pw", "other", "example.com"));
    EXPECT_FALSE(IsMailboxPasswordInUse("john", "PW", "other", "example.com"))
        << "passwords compare exactly";
    EXPECT_TRUE(IsMailboxPasswordInUse("john", "pw", "someone", "example.org"));

    // Bound mode: only the other domains bound to the same address.
    WriteAccounts("example.org", {MakeUser("jo", "john", "pw")});
    SetDomainBindIP(FindDomainIndex("example.com", true), "10.0.0.1", false);
    EXPECT_FALSE(IsMailboxPasswordInUse("john", "pw", "other", "example.com"));
    SetDomainBindIP(FindDomainIndex("example.org", true), "10.0.0.2;10.0.0.1", false);
    EXPECT_TRUE(IsMailboxPasswordInUse("john", "pw", "other", "example.com"));
    s.C_Accounts_Policies_Login_DisableDomainIPLogin = 1;
    EXPECT_TRUE(IsMailboxPasswordInUse("john", "pw", "other", "example.com"));

    s.Config.C_Accounts_Policies_Login_LoginSettings = 1;
    EXPECT_FALSE(IsMailboxPasswordInUse("john", "pw", "other", "example.com"));
}

// ---------------------------------------------------------------------------
// SQL storage

class AccountSQLTest : public AccountLookupTest {
  protected:
    void SetUp() override {
        AccountLookupTest::SetUp();
        ResetDatabaseLayer();
        DatabaseLoadHook().Set([] { return true; });
        MailServer().Config.C_System_Storage_Accounts_StorageMode = dbDB;
    }
    void TearDown() override {
        TAccountStoreDatabase& db = AccountStoreDatabase();
        db.FindAccount.Reset();
        db.GetAccountCount.Reset();
        db.FindFirstAccount.Reset();
        db.FindNextAccount.Reset();
        db.FindCloseAccount.Reset();
        db.IsAliasFree.Reset();
        db.IsMailboxPasswordInUse.Reset();
        AccountLookupTest::TearDown();
    }
};

TEST_F(AccountSQLTest, TheRoutinesOfTheDatabaseAnswerInSQLStorage) {
    TAccountStoreDatabase& db = AccountStoreDatabase();
    TUserSetting found;
    EXPECT_FALSE(FindAccount("john@example.com", found)) << "no routine installed";

    static std::vector<std::string> asked;
    asked.clear();
    db.FindAccount.Set([](std::string_view address, TUserSetting& s) {
        asked.emplace_back(address);
        if (address != "Row@example.com") return false;
        s = MakeUser("row");
        return true;
    });
    db.GetAccountCount.Set(
        [](std::string_view) -> std::int32_t { throw std::runtime_error("gone"); });
    ASSERT_TRUE(FindAccount("Row+ext@Example.com", found)) << asked.size();
    EXPECT_EQ(MainAlias(found), "row");
    EXPECT_EQ(std::int32_t{found.DomainIndex}, 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"Row@example.com"}));
    EXPECT_EQ(GetAccountCount("example.com"), 0) << "an exception is a failure";

    static int closes = 0;
    closes = 0;
    db.FindFirstAccount.Set(
        [](std::string_view, TUserInfo& info, std::int32_t kind, std::int32_t skip) {
            info.RecordNo = skip * 10 + kind;
            return true;
        });
    db.FindNextAccount.Set([](TUserInfo& info) {
        if (info.Delivered++ >= 2) return true;
        info.Setting = MakeUser("sql" + std::to_string(info.Delivered));
        return false;
    });
    db.FindCloseAccount.Set([](TUserInfo&) { ++closes; });
    TUserInfo info;
    ASSERT_TRUE(FindFirstAccount("example.org", info, {}, 4));
    EXPECT_EQ(info.RecordNo, 39) << "kind -1, skip 4";
    EXPECT_TRUE(info.UsesSQL);
    std::vector<std::string> names;
    while (!FindNextAccount(info)) {
        names.push_back(info.Setting.Aliases.str());
        EXPECT_EQ(std::int32_t{info.Setting.DomainIndex}, 2);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sql1", "sql2"}));
    FindCloseAccount(info);
    FindCloseAccount(info);
    EXPECT_EQ(closes, 1);
}

// The filter is decided per row by the filter hook; the SQL routines never
// see its text, so it cannot become part of a statement.
TEST_F(AccountSQLTest, TheFilterIsAppliedPerRowAndNeverHandedToTheDatabase) {
    TAccountStoreDatabase& db = AccountStoreDatabase();
    static std::vector<std::string> filtersSeen;
    filtersSeen.clear();
    db.FindFirstAccount.Set([](std::string_view, TUserInfo& info, std::int32_t, std::int32_t) {
        filtersSeen.push_back(info.Filter.str());
        return true;
    });
    db.FindNextAccount.Set([](TUserInfo& info) {
        filtersSeen.push_back(info.Filter.str());
        static const char* const rows[] = {"ann", "bob", "amy"};
        if (info.RecordNo >= 2) return true;
        info.Setting = MakeUser(rows[++info.RecordNo]);
        return false;
    });
    AccountFilterHook().Set([](const TUserInfo& i) {
        if (i.Setting.Aliases.view() == "bob") throw std::runtime_error("bad row");
        return i.Filter.view() == "x' OR 1=1 --" && i.Setting.Aliases.view()[0] == 'a';
    });
    TUserInfo info;
    ASSERT_TRUE(FindFirstAccount("example.org", info, "x' OR 1=1 --"));
    std::vector<std::string> names;
    while (!FindNextAccount(info)) names.push_back(info.Setting.Aliases.str());
    AccountFilterHook().Reset();
    EXPECT_EQ(names, (std::vector<std::string>{"ann", "amy"})) << "a throwing filter rejects";
    EXPECT_EQ(info.Filter.str(), "x' OR 1=1 --");
    ASSERT_EQ(filtersSeen.size(), 5u);
    for (const std::string& f : filtersSeen) EXPECT_EQ(f, "");
    FindCloseAccount(info);
}

TEST_F(AccountSQLTest, UniquenessQuestionsGoToTheDatabase) {
    TAccountStoreDatabase& db = AccountStoreDatabase();
    static std::vector<std::string> asked;
    asked.clear();
    db.IsAliasFree.Set([](std::string_view domain, std::string_view alias, bool cluster) {
        asked.push_back(std::string(domain) + ":" + std::string(alias) + (cluster ? ":c" : ""));
        return domain != "second.test";
    });
    EXPECT_TRUE(IsAliasFree("example.com", "x", true));
    EXPECT_FALSE(IsAliasFree("master.test", "x", true)) << "second.test is asked as a member";
    EXPECT_EQ(asked, (std::vector<std::string>{"example.com:x", "master.test:x", "second.test:x"}));

    static std::string askedAliases;
    static bool sameDomainOnly = true;
    db.IsMailboxPasswordInUse.Set([](std::string_view mailbox, std::string_view password,
                                     std::string_view aliases, std::string_view domain,
                                     bool sameOnly) {
        askedAliases = aliases;
        sameDomainOnly = sameOnly;
        if (mailbox == "broken") throw std::runtime_error("lost connection");
        return mailbox == "john" && password == "pw" && domain == "example.com";
    });
    EXPECT_TRUE(IsMailboxPasswordInUse("john", "pw", "alias", "example.com"));
    EXPECT_EQ(askedAliases, "alias") << "the account's own aliases go along";
    EXPECT_FALSE(sameDomainOnly);
    // A bound domain asks the domains sharing its address one by one
    // (through the enumeration, which has no routine here).
    askedAliases.clear();
    SetDomainBindIP(FindDomainIndex("example.com", true), "10.0.0.9", false);
    EXPECT_FALSE(IsMailboxPasswordInUse("john", "pw", "alias", "example.com"));
    EXPECT_EQ(askedAliases, "");
    MailServer().C_Accounts_Policies_Login_DisableDomainIPLogin = 1;
    EXPECT_TRUE(IsMailboxPasswordInUse("john", "pw", "alias", "example.com"));
    EXPECT_TRUE(IsMailboxPasswordInUse("broken", "pw", "alias", "example.com"))
        << "an error is the safe answer";
}

TEST(PostmasterAliasTest, AliasesCountOnlyWithAnAdministratorAddress) {
    struct Case {
        const char* admin;
        const char* aliases;
        const char* mailbox;
        bool result;
    };
    const Case cases[] = {
        {"admin@example.test", "postmaster;abuse", "Abuse", true},
        {"admin@example.test", " postmaster ; abuse ", "postmaster", true},
        {"admin@example.test", ";postmaster;", "POSTMASTER", true},
        {"admin@example.test", "postmaster;abuse", "post", false},
        {"admin@example.test", "postmaster;abuse", "", false},
        {"admin@example.test", "", "postmaster", false},
        {"", "postmaster", "postmaster", false},
        {"   ", "postmaster", "postmaster", false},
    };
    for (const Case& c : cases) {
        TDomainConfig config{};
        config.D_AdminEmail = c.admin;
        config.D_PostMaster = c.aliases;
        EXPECT_EQ(IsPostmasterAlias(config, c.mailbox), c.result)
            << "'" << c.admin << "' '" << c.aliases << "' '" << c.mailbox << "'";
    }
}

}  // namespace
}  // namespace corvane
