#include "store/CacheUnit.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::WriteRaw;

// The account record is only declared to the cache; its bytes stand in.
struct AccountBytes {
    alignas(8) std::array<std::uint8_t, kUserSettingRecordSize> bytes{};
    TUserSetting& Setting() { return *reinterpret_cast<TUserSetting*>(bytes.data()); }
};

AccountBytes Account(std::uint8_t fill) {
    AccountBytes a;
    a.bytes.fill(fill);
    return a;
}

// A cache clock the test moves by hand.
std::int32_t fakeNow = 0;
std::int32_t FakeClock() {
    return fakeNow;
}

void SetMTime(const std::string& path, std::time_t when) {
    struct utimbuf t {
        when, when
    };
    ASSERT_EQ(::utime(path.c_str(), &t), 0) << path;
}

class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Accounts_Global_Accounts_AccountCache = 128;
        MailServer().C_Accounts_Global_Accounts_DomainCache = 64;
        fs::create_directories(inst_.Config("example.com"));
    }
    bool GetAccount(const char* alias, AccountBytes& out) {
        return AccessAccountCache(alias, "example.com", out.Setting(), 0, true);
    }
    bool StoreAccount(const char* alias, AccountBytes& a, std::int32_t loadTime) {
        return AccessAccountCache(alias, "example.com", a.Setting(), loadTime, false);
    }
    testing::TestInstallation inst_;
};

TEST_F(CacheTest, ADisabledCacheMissesAndStoresNothing) {
    MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
    EXPECT_TRUE(InitAccountCache());
    EXPECT_TRUE(InitDomainCache());
    AccountBytes a = Account(7);
    EXPECT_FALSE(StoreAccount("joe", a, CacheClockNow()));
    EXPECT_FALSE(GetAccount("joe", a));
    TDomainConfig config;
    EXPECT_FALSE(AccessDomainCache("example.com", config, false, CacheClockNow()));
    EXPECT_FALSE(AccessDomainCache("example.com", config, true, 0));
}

TEST_F(CacheTest, AnAccountIsServedUntilUsersCfgChanges) {
    ASSERT_TRUE(InitAccountCache());
    const std::string users = inst_.Config("example.com/users.cfg");
    WriteRaw(users, std::string(2848, 'u'));
    SetMTime(users, std::time(nullptr) - 60);

    AccountBytes stored = Account(0x5A);
    ASSERT_TRUE(StoreAccount("Joe", stored, CacheClockNow()));
    AccountBytes got = Account(0);
    ASSERT_TRUE(GetAccount("joe", got));  // keys compare without regard to case
    EXPECT_EQ(got.bytes, stored.bytes);
    EXPECT_FALSE(GetAccount("ann", got));

    // Rewritten within the same second as the load: the entry is dropped.
    WriteRaw(users, std::string(2848, 'v'));
    EXPECT_FALSE(GetAccount("joe", got));
    EXPECT_FALSE(GetAccount("joe", got));

    // A file of another size invalidates even with an old time stamp.
    ASSERT_TRUE(StoreAccount("joe", stored, CacheClockNow()));
    WriteRaw(users, std::string(2 * 2848, 'v'));
    SetMTime(users, std::time(nullptr) - 60);
    EXPECT_FALSE(GetAccount("joe", got));
}

TEST_F(CacheTest, DomainRecordsAreReadAgainAfterAnyWriteOfDomainCfg) {
    ASSERT_TRUE(InitDomainCache());
    inst_.AddDomains({"example.com"});
    TDomainConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    config.D_Hostname = "first";
    ASSERT_TRUE(SaveDomainConfig(config, 0, true, ""));
    SetMTime(inst_.Config("example.com/domain.cfg"), std::time(nullptr) - 60);

    TDomainConfig loaded;
    ASSERT_TRUE(LoadDomainConfig("example.com", loaded));
    TDomainConfig cached;
    ASSERT_TRUE(AccessDomainCache("example.com", cached, true, 0));
    EXPECT_EQ(cached.D_Hostname, "first");

    // Another process rewrites the file: the next load sees it.
    config.D_Hostname = "second";
    ASSERT_TRUE(SaveDomainConfig(config, 0, false, ""));
    ASSERT_TRUE(LoadDomainConfig("example.com", loaded));
    EXPECT_EQ(loaded.D_Hostname, "second");
}

TEST_F(CacheTest, InSQLStorageUnusedEntriesExpireAfterFifteenSeconds) {
    MailServer().Config.C_System_Storage_Accounts_StorageMode = dbDB;
    fakeNow = 1000000;
    CacheClockHook().Set(&FakeClock);
    ASSERT_TRUE(InitDomainCache());
    TDomainConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    ASSERT_TRUE(AccessDomainCache("example.com", config, false, fakeNow));
    struct Step {
        std::int32_t advance;
        bool hit;
    };
    const Step steps[] = {{10, true}, {10, true}, {15, true}, {16, false}, {0, false}};
    for (const Step& s : steps) {
        fakeNow += s.advance;
        EXPECT_EQ(AccessDomainCache("example.com", config, true, 0), s.hit)
            << "at +" << fakeNow - 1000000;
    }
}

TEST_F(CacheTest, AFullCacheFreesItsOldestEntry) {
    MailServer().C_Accounts_Global_Accounts_DomainCache = 2;
    fakeNow = 5000;
    CacheClockHook().Set(&FakeClock);
    ASSERT_TRUE(InitDomainCache());
    TDomainConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    for (const char* name : {"a.example", "b.example", "c.example"}) {
        ++fakeNow;
        ASSERT_TRUE(AccessDomainCache(name, config, false, fakeNow));
    }
    EXPECT_FALSE(AccessDomainCache("a.example", config, true, 0));
    EXPECT_TRUE(AccessDomainCache("b.example", config, true, 0));
    EXPECT_TRUE(AccessDomainCache("c.example", config, true, 0));
}

TEST_F(CacheTest, TheAccountCacheSizeFollowsTheStorageMode) {
    struct Case {
        TDBSetting mode;
        std::uint32_t proModeMegabytes;
        std::int32_t accountCache;
        std::int32_t limit;
    };
    const Case cases[] = {
        {dbCache, 10, 100, 920},  // 10 x 1,048,576 div 11,392
        {dbStandard, 10, 100, 100}, {dbCache, 0, 100, 100},
        {dbCache, 1, 300, 300},   // 92 is below the setting
        {dbCache, 4096, 50, 50},  // the 32-bit product wraps to 0
    };
    for (const Case& c : cases) {
        ReleaseAccountAndDomainCaches();
        MailServer().Config.C_System_Storage_Accounts_StorageMode = c.mode;
        MailServer().C_System_Storage_Accounts_ProModeCache = c.proModeMegabytes;
        MailServer().C_Accounts_Global_Accounts_AccountCache = c.accountCache;
        fakeNow = 100;
        CacheClockHook().Set(&FakeClock);
        ASSERT_TRUE(InitAccountCache());
        AccountBytes a = Account(1);
        for (std::int32_t i = 0; i <= c.limit; ++i) {
            ++fakeNow;
            ASSERT_TRUE(StoreAccount(("u" + std::to_string(i)).c_str(), a, fakeNow));
        }
        EXPECT_FALSE(GetAccount("u0", a)) << c.limit;
        EXPECT_TRUE(GetAccount("u1", a)) << c.limit;
        EXPECT_TRUE(GetAccount(("u" + std::to_string(c.limit)).c_str(), a)) << c.limit;
    }
}

TEST_F(CacheTest, NamesThatCannotBeFoldersAreNeverCached) {
    ASSERT_TRUE(InitAccountCache());
    ASSERT_TRUE(InitDomainCache());
    AccountBytes a = Account(3);
    TDomainConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    for (const char* domain : {"../x", "", "a/b"}) {
        EXPECT_FALSE(AccessAccountCache("joe", domain, a.Setting(), CacheClockNow(), false))
            << domain;
        EXPECT_FALSE(AccessDomainCache(domain, config, false, CacheClockNow())) << domain;
    }
}

}  // namespace
}  // namespace corvane
