/*
 * Exercises the side-file functions on real files in a test installation with three domains:
 * example.com at index 0, example.org at 1 and nofolder.example at 2. The tests write file
 * contents byte for byte, call a function, and compare its result with the file, the entry's flag
 * or the value handed back. Output variables often start with a leftover value, so a function that
 * forgets to clear them is noticed. The domain-IP and account-folder hooks are shared by the whole
 * process, so a test that sets one resets it at its end.
 */
#include "store/DomainSideFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "store/AccountRecord.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AddDomainWithConfig;
using testing::MakeDomainConfig;
using testing::MakeUser;
using testing::ReadRaw;
using testing::WriteRaw;

// The order in which SetUp adds the domains fixes the indexes 0, 1 and 2 that the tests pass as
// plain numbers.
class DomainSideFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AddDomainWithConfig(inst_, "example.com", MakeDomainConfig());
        AddDomainWithConfig(inst_, "example.org", MakeDomainConfig());
        // Added without a configuration, this domain is in the list but has no folder under
        // config.
        inst_.AddDomains({"nofolder.example"});
        MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
    }
    testing::TestInstallation inst_;
};

TEST_F(DomainSideFilesTest, BoundAddressesAreStoredFlaggedAndFound) {
    SetDomainBindIP(1, "10.0.0.5;10.0.0.6", false);
    // The file takes the whole list on one line, ended by CR LF.
    EXPECT_EQ(ReadRaw(inst_.Config("example.org/bind.dat")), "10.0.0.5;10.0.0.6\r\n");
    EXPECT_TRUE(GetDomainEntryFlag(1));
    std::string ip;
    // The name is found without regard to case, and only the first item of the list is returned.
    GetDomainBoundIP("Example.org", ip);
    EXPECT_EQ(ip, "10.0.0.5");
    std::int32_t index = -1;
    // The second address of the list identifies the domain just as well as the first.
    EXPECT_TRUE(FindDomainByBoundIP("10.0.0.6", index));
    EXPECT_EQ(index, 1);
    // The index still holds 1 from the match above and must be set back to -1.
    EXPECT_FALSE(FindDomainByBoundIP("10.0.0.7", index));
    EXPECT_EQ(index, -1);
    GetDomainBoundIP("unknown.example", ip);
    EXPECT_EQ(ip, "");

    // An empty address removes the file and clears the flag; a stale file
    // put back by hand is not read while the flag is clear.
    SetDomainBindIP(1, "", false);
    EXPECT_FALSE(fs::exists(inst_.Config("example.org/bind.dat")));
    EXPECT_FALSE(GetDomainEntryFlag(1));
    WriteRaw(inst_.Config("example.org/bind.dat"), "10.0.0.5\r\n");
    EXPECT_EQ(GetDomainBindIP(1), "");

    // Without a folder nothing is written, yet the flag says what was asked.
    SetDomainBindIP(2, "10.1.1.1", false);
    EXPECT_FALSE(fs::exists(inst_.Config("nofolder.example")));
    EXPECT_TRUE(GetDomainEntryFlag(2));
    // This domain does have a folder, so the missing bind.dat is due to the skip argument alone.
    SetDomainBindIP(0, "192.0.2.1", true);
    EXPECT_FALSE(fs::exists(inst_.Config("example.com/bind.dat")));
    EXPECT_TRUE(GetDomainEntryFlag(0));
}

TEST_F(DomainSideFilesTest, SQLStorageSetsTheRowToo) {
    // A static can be used in the lambda without a capture. It keeps its value when the test is
    // repeated in one process, hence the clear.
    static std::string set;
    set.clear();
    DomainIPDatabaseHook().Set([](std::string_view domain, std::string_view ip) {
        set = std::string(domain) + "=" + std::string(ip);
        return true;
    });
    ResetDatabaseLayer();
    // The load is made to succeed without a real database, since only the state of the layer
    // matters here.
    DatabaseLoadHook().Set([] { return true; });
    MailServer().Config.C_System_Storage_Accounts_StorageMode = dbDB;
    // The same call is made twice, and only the loading of the layer lies between. The first must
    // not reach the hook even though the mode is already SQL storage.
    SetDomainBindIP(0, "10.9.9.9", false);
    EXPECT_EQ(set, "") << "the layer is not started yet";
    ASSERT_TRUE(EnsureDatabaseLoaded(false));
    SetDomainBindIP(0, "10.9.9.9", false);
    EXPECT_EQ(set, "example.com=10.9.9.9");
    DomainIPDatabaseHook().Reset();
}

TEST_F(DomainSideFilesTest, KeyValueFilesTakeTheFirstLineThatApplies) {
    const std::string quota = inst_.Config("diskquot.dat");
    // One file content with the key to look up, the expected text and the expected number. Text
    // and number differ on purpose in rows such as "lots", where the text is returned but the
    // number is 0. In the first row the "*" line stands above the exact one and wins with 100.
    struct Case {
        const char* Content;
        const char* Key;
        const char* Value;
        std::int32_t Number;
    };
    // clang-format off
    const Case cases[] = {
        {"*=100\r\nexample.com=5000\r\n", "example.com", "100", 100},
        {"example.com=5000\r\n*=100\r\n", "Example.COM", "5000", 5000},
        {"# quotas\r\nexample.org=7 # note\r\nexample.com = 9\r\n", "example.org", "7", 7},
        {"example.com = 9\r\n", "example.com", "", 0},   // no blank before '=' in the key
        {"example.com=\r\n", "example.com", "", 0},
        {"example.com=lots\r\n", "example.com", "lots", 0},
        {"other.example=1", "example.com", "", 0},
        {"example.com=a=b", "example.com", "a=b", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        WriteRaw(quota, c.Content);
        // The preset shows that the value is cleared even when no line applies.
        std::string value = "unset";
        ReadKeyValueFile(quota, c.Key, value);
        EXPECT_EQ(value, c.Value) << c.Content;
        EXPECT_EQ(ReadKeyValueNumber(quota, c.Key), c.Number) << c.Content;
    }
    // A missing file has to behave like a file without a matching line.
    fs::remove(quota);
    std::string value = "unset";
    ReadKeyValueFile(quota, "example.com", value);
    EXPECT_EQ(value, "");
}

TEST_F(DomainSideFilesTest, AccountLimitsComeFromTheRecordThenLimitsDat) {
    // example.com has a line here as well, so its result of 12 shows that the record wins over the
    // 25 in the file. example.org has no limit of its own and gets 30; nofolder.example is in
    // neither place and gets 0.
    WriteRaw(inst_.Config("limits.dat"), "example.com=25\r\nexample.org=30\r\n");
    TDomainConfig config = MakeDomainConfig();
    config.D_AccountNumber = 12;
    SaveDomainConfig(config, 0, false, "");
    EXPECT_EQ(GetDomainAccountLimit("example.com"), 12);
    EXPECT_EQ(GetDomainAccountLimit("example.org"), 30);
    EXPECT_EQ(GetDomainAccountLimit("nofolder.example"), 0);
}

TEST_F(DomainSideFilesTest, DiskQuotaCountsTheDomainsMailFolder) {
    fs::create_directories(inst_.Mail("example.com/john"));
    // Together the two files hold 60 + 40 kB, that is 102,400 bytes. They lie one level below the
    // domain folder, so the total must include subfolders.
    WriteRaw(inst_.Mail("example.com/john/1.tmp"), std::string(60 * 1024, 'x'));
    WriteRaw(inst_.Mail("example.com/john/2.tmp"), std::string(40 * 1024, 'x'));

    TDomainConfig config = MakeDomainConfig();
    config.D_DiskQuota = 100;  // exactly the folder's size: over quota
    std::uint32_t used = 7;
    EXPECT_FALSE(CheckDomainDiskQuota("example.com", &config, &used));
    EXPECT_EQ(used, 100u * 1024);
    config.D_DiskQuota = 101;
    EXPECT_TRUE(CheckDomainDiskQuota("example.com", &config, &used));

    // Without a quota in the record, diskquot.dat; without either, none.
    EXPECT_TRUE(CheckDomainDiskQuota("example.com", nullptr, &used));
    // Without a quota the folder is not measured, and the count from the previous call must drop
    // to 0.
    EXPECT_EQ(used, 0u);
    // The "*" line comes first, so the quota is 100 and the 5000 below it is never reached; 100 kB
    // is not below 100.
    WriteRaw(inst_.Config("diskquot.dat"), "*=100\r\nexample.com=5000\r\n");
    EXPECT_FALSE(CheckDomainDiskQuota("example.com", nullptr));
    config.D_DiskQuota = 0;
    SaveDomainConfig(config, 0, false, "");
    WriteRaw(inst_.Config("diskquot.dat"), "example.com=5000\r\n");
    EXPECT_TRUE(CheckDomainDiskQuota("example.com", nullptr));
    // Now the record has a quota, and its 99 takes precedence over the 5000 still in the file.
    config.D_DiskQuota = 99;
    SaveDomainConfig(config, 0, false, "");
    EXPECT_FALSE(CheckDomainDiskQuota("example.com", nullptr));
    // The quota of 99 in config matters: with 0 the function would return true before it looks at
    // the name.
    EXPECT_FALSE(CheckDomainDiskQuota("../example.com", &config))
        << "no folder outside the mail root";
}

TEST_F(DomainSideFilesTest, DomainDatRestrictsTheDomainsAnAccountMayUse) {
    const std::string folder = inst_.Mail("example.com/john/");
    fs::create_directories(folder);
    // There is no domain.dat yet, so only the own domain passes, in any letter case.
    EXPECT_TRUE(IsDomainAllowedInFolder(folder, "Example.com", "example.com"));
    EXPECT_FALSE(IsDomainAllowedInFolder(folder, "example.org", "example.com"));

    // The second entry has leading blanks, capitals and a trailing comment, and must still match
    // example.net.
    WriteRaw(folder + "domain.dat", "example.org\r\n  Example.NET  # partner\r\n");
    EXPECT_TRUE(IsDomainAllowedInFolder(folder, "example.org", "example.com"));
    EXPECT_TRUE(IsDomainAllowedInFolder(folder, "example.net", "example.com"));
    EXPECT_FALSE(IsDomainAllowedInFolder(folder, "example.com", "example.com"))
        << "a list without its own domain excludes it";
    WriteRaw(folder + "domain.dat", "*\r\n");
    EXPECT_TRUE(IsDomainAllowedInFolder(folder, "anything.example", "example.com"));
    // An empty file still counts as a list, one that allows nothing, which is different from
    // having no file.
    WriteRaw(folder + "domain.dat", "");
    EXPECT_FALSE(IsDomainAllowedInFolder(folder, "example.com", "example.com"));

    // Through the account, once the mailbox-path code says where its folder is.
    WriteRaw(folder + "domain.dat", "example.org\r\n");
    const TUserSetting john = MakeUser("john", "john");
    // The file now lists only example.org, yet example.com passes: with the hook unset, the folder
    // is unknown and the file is not read.
    EXPECT_TRUE(IsDomainAllowedForAccount(john, "example.com", "example.com")) << "no folder known";
    static std::string root;
    root = inst_.MailFolder();
    AccountFolderHook().Set([](const TUserSetting& s, std::string_view address) {
        return root + std::string(address.substr(address.find('@') + 1)) + "/" + MainAlias(s) + "/";
    });
    EXPECT_FALSE(IsDomainAllowedForAccount(john, "example.com", "example.com"));
    EXPECT_TRUE(IsDomainAllowedForAccount(john, "example.org", "example.com"));
    AccountFolderHook().Reset();
}

}  // namespace
}  // namespace corvane
