// The per-account state files: access stamps, daily send counters and
// limits, quota checks with their warnings, password age and the flag
// file.
#include "store/AccountStateFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountRecord.h"
#include "store/internal/ServicesRecorder.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AddDomainWithConfig;
using testing::MakeDomainConfig;
using testing::MakeUser;
using testing::ServicesRecorder;

class AccountStateFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        s.C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
        s.C_Accounts_Global_Domains_UseDomainLimits = 0;
        s.Config.C_Accounts_Global_Domains_UseUserLimits = 0;
        s.Config.C_Accounts_Global_Domains_UseDiskQuota = 0;
        s.C_Accounts_Global_Domains_WarnMailboxUsage = 0;
        s.Config.C_Mail_Security_Relay_POPSMTP = 0;
        s.C_Mail_Security_Relay_POPSMTPGlobal = 0;
        s.Config.C_Mail_Security_Relay_POPSMTPInt = 15;
        s.C_Accounts_Policies_Pass_Expiration = 0;
        s.C_Accounts_Policies_Pass_ExpireAfter = 0;
        domain_ = MakeDomainConfig();
        AddDomainWithConfig(inst_, "example.com", domain_);
        john_ = MakeUser("john", "john");
        john_.Variant.User.MailboxPath = "example.com/john";
        fs::create_directories(Folder());
    }
    std::string Folder() const { return inst_.Mail("example.com/john/"); }
    void SaveDomain() { SaveDomainConfig(domain_, 0, false, ""); }
    TUserLimit ReadLimitFile(const std::string& folder) const {
        TUserLimit limit;
        std::memset(static_cast<void*>(&limit), 0, sizeof limit);
        const std::string bytes = testing::ReadRaw(folder + "limits.dat");
        EXPECT_EQ(bytes.size(), sizeof limit) << folder;
        if (bytes.size() == sizeof limit) std::memcpy(&limit, bytes.data(), sizeof limit);
        return limit;
    }
    void WriteLimitFile(const std::string& folder, TDateTime day, std::uint32_t messages,
                        std::uint32_t kBytes) const {
        TUserLimit limit{day, messages, kBytes};
        testing::WriteRaw(folder + "limits.dat",
                          std::string(reinterpret_cast<const char*>(&limit), sizeof limit));
    }
    // The account's one message file, of Size bytes.
    void FillMailbox(std::int64_t size) const {
        testing::WriteRaw(Folder() + "1.imap", std::string(static_cast<std::size_t>(size), 'x'));
    }
    static void SetMTime(const std::string& file, std::time_t when) {
        struct utimbuf times {
            when, when
        };
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }

    testing::TestInstallation inst_;
    TDomainConfig domain_;
    TUserSetting john_;
};

TEST_F(AccountStateFilesTest, AccessStampsByKind) {
    const TDateTime before = Now() - 1.0 / 86400;
    WriteUserAccess(john_, atLastLogin, "192.0.2.1");
    WriteUserAccess(john_, atLastLogin, "");
    WriteUserAccess(john_, atLastSent, "");
    const std::string bytes = testing::ReadRaw(Folder() + "useraccess.dat");
    ASSERT_EQ(bytes.size(), 160u);
    TUserAccess access;
    std::memcpy(static_cast<void*>(&access), bytes.data(), sizeof access);
    EXPECT_GE(access.LastLogin, before);
    EXPECT_EQ(access.LastLoginAddress.str(), "192.0.2.1") << "an empty address keeps the last";
    EXPECT_GE(access.LastSent, before);
    EXPECT_EQ(access.LastReceived, 0.0);
    EXPECT_EQ(access.LastPOPIMAPLogin, 0.0);

    WriteUserAccess(john_, atLastPOPIMAPLogin, "192.0.2.7");
    std::memcpy(static_cast<void*>(&access), testing::ReadRaw(Folder() + "useraccess.dat").data(),
                sizeof access);
    EXPECT_EQ(access.LastPOPIMAPLogin, access.LastLogin);
    EXPECT_EQ(access.LastPOPIMAPLoginAddress.str(), "192.0.2.7");

    // No mailbox path: no file anywhere.
    TUserSetting bare = MakeUser("bare");
    WriteUserAccess(bare, atLastLogin, "192.0.2.1");
    EXPECT_FALSE(fs::exists(inst_.Mail("useraccess.dat")));
}

TEST_F(AccountStateFilesTest, POPBeforeSMTPWithinTheInterval) {
    TUserAccess access;
    std::memset(static_cast<void*>(&access), 0, sizeof access);
    access.LastPOPIMAPLogin = Now() - 10.0 / 1440;
    access.LastPOPIMAPLoginAddress = "192.0.2.1";
    testing::WriteRaw(Folder() + "useraccess.dat",
                      std::string(reinterpret_cast<const char*>(&access), sizeof access));
    EXPECT_TRUE(IsPOPBeforeSMTPAllowed(john_, "192.0.2.1", true));
    EXPECT_FALSE(IsPOPBeforeSMTPAllowed(john_, "192.0.2.2", true));
    EXPECT_FALSE(IsPOPBeforeSMTPAllowed(john_, "192.0.2.1", false));
    MailServer().Config.C_Mail_Security_Relay_POPSMTPInt = 5;
    EXPECT_FALSE(IsPOPBeforeSMTPAllowed(john_, "192.0.2.1", true)) << "the interval has passed";

    // The global list knows addresses of any account.
    MailServer().Config.C_Mail_Security_Relay_POPSMTPInt = 15;
    MailServer().C_Mail_Security_Relay_POPSMTPGlobal = 1;
    MailServer().Config.C_Mail_Security_Relay_POPSMTP = 1;
    EXPECT_FALSE(IsPOPBeforeSMTPAllowed(john_, "192.0.2.9", true));
    WriteUserAccess(john_, atLastPOPIMAPLogin, "192.0.2.9");
    TUserSetting other = MakeUser("other");
    EXPECT_TRUE(IsPOPBeforeSMTPAllowed(other, "192.0.2.9", true));
}

TEST_F(AccountStateFilesTest, CountersBelongToTheirDay) {
    const TDateTime today = Date();
    WriteLimitFile(Folder(), today - 1, 50, 5000);
    TUserLimit limit;
    EXPECT_TRUE(ReadUserLimit(Folder(), limit, today));
    EXPECT_EQ(limit.SentMessages, 0u) << "yesterday's counters read as zero";
    EXPECT_EQ(limit.Day, 0.0);

    AddToUserLimits(john_, "example.com", 3, 5000);
    limit = ReadLimitFile(Folder());
    EXPECT_EQ(limit.Day, today);
    EXPECT_EQ(limit.SentMessages, 3u);
    EXPECT_EQ(limit.SentKBytes, 14u) << "3 x 5,000 bytes";
    EXPECT_FALSE(fs::exists(inst_.Mail("example.com/limits.dat"))) << "domain limits are off";

    // Count x Size above 4 GiB: 1,000 x 5,000,000 bytes.
    AddToUserLimits(john_, "example.com", 1000, 5000000);
    limit = ReadLimitFile(Folder());
    EXPECT_EQ(limit.SentMessages, 1003u);
    EXPECT_EQ(limit.SentKBytes, 14u + 4882812u);

    MailServer().C_Accounts_Global_Domains_UseDomainLimits = 1;
    AddToUserLimits(john_, "example.com", 2, 2048);
    const TUserLimit domainLimit = ReadLimitFile(inst_.Mail("example.com/"));
    EXPECT_EQ(domainLimit.SentMessages, 2u);
    EXPECT_EQ(domainLimit.SentKBytes, 4u);
    TUserLimit account;
    TUserLimit domain;
    ReadAccountLimits(john_, "example.com", account, domain);
    EXPECT_EQ(account.SentMessages, 1005u);
    EXPECT_EQ(domain.SentMessages, 2u);
}

TEST_F(AccountStateFilesTest, SendLimits) {
    const TDateTime today = Date();
    struct Case {
        const char* what;
        std::uint16_t mb;
        std::uint32_t number;
        bool userLimits;
        std::int32_t domainMB, domainNumber;
        std::uint32_t sentMessages, sentKB;
        bool want;
    };
    const Case cases[] = {
        {"no limits", 0, 0, false, 5, 5, 1000, 100000, true},
        {"1 MB, 1,023 kB sent", 1, 0, false, 0, 0, 0, 1023, true},
        {"1 MB, 1,024 kB sent", 1, 0, false, 0, 0, 0, 1024, false},
        {"10 messages, 9 sent", 0, 10, false, 0, 0, 9, 0, true},
        {"10 messages, 10 sent", 0, 10, false, 0, 0, 10, 0, false},
        {"domain defaults with user limits", 0, 0, true, 0, 5, 5, 0, false},
        {"domain defaults, below", 0, 0, true, 0, 5, 4, 0, true},
        {"own MB, the domain's number", 2, 0, false, 0, 3, 3, 0, false},
        {"limit above 65,535", 0, 70000, false, 0, 0, 69999, 0, true},
    };
    for (const Case& c : cases) {
        john_.Variant.User.SendVolumeLimit = c.mb;
        john_.SetSendLimit(c.number);
        MailServer().Config.C_Accounts_Global_Domains_UseUserLimits = c.userLimits;
        domain_.D_UserMB = c.domainMB;
        domain_.D_UserNumber = c.domainNumber;
        SaveDomain();
        WriteLimitFile(Folder(), today, c.sentMessages, c.sentKB);
        EXPECT_EQ(CheckSendLimits(john_, "john@example.com"), c.want) << c.what;
    }

    // The domain's own daily limits.
    john_.Variant.User.SendVolumeLimit = 0;
    john_.SetSendLimit(0);
    MailServer().Config.C_Accounts_Global_Domains_UseUserLimits = 0;
    MailServer().C_Accounts_Global_Domains_UseDomainLimits = 1;
    domain_.D_NumberLimit = 100;
    SaveDomain();
    WriteLimitFile(inst_.Mail("example.com/"), today, 99, 0);
    EXPECT_TRUE(CheckSendLimits(john_, "john@example.com"));
    WriteLimitFile(inst_.Mail("example.com/"), today, 100, 0);
    EXPECT_FALSE(CheckSendLimits(john_, "john@example.com"));
    EXPECT_FALSE(CheckSendLimits(john_, "john")) << "no domain: the primary domain";
    WriteLimitFile(inst_.Mail("example.com/"), today - 1, 100, 0);
    EXPECT_TRUE(CheckSendLimits(john_, "john@example.com")) << "yesterday's count";
}

TEST_F(AccountStateFilesTest, QuotaLimits) {
    john_.Variant.User.MailboxLimitOn = false;
    EXPECT_TRUE(CheckAccountQuota(john_, "john@example.com", "example.com", 1 << 30));

    john_.Variant.User.MailboxLimitOn = true;
    john_.Variant.User.MailboxLimit = 100;  // kB
    FillMailbox(50 * 1024);
    EXPECT_TRUE(CheckAccountQuota(john_, "john@example.com", "example.com", 50 * 1024));
    EXPECT_FALSE(CheckAccountQuota(john_, "john@example.com", "example.com", 51 * 1024));

    // The domain's default mailbox size with user limits on.
    john_.Variant.User.MailboxLimitOn = false;
    MailServer().Config.C_Accounts_Global_Domains_UseUserLimits = 1;
    domain_.D_UserMailbox = 60;
    SaveDomain();
    EXPECT_TRUE(CheckAccountQuota(john_, "john@example.com", "example.com", 10 * 1024));
    EXPECT_FALSE(CheckAccountQuota(john_, "john@example.com", "example.com", 11 * 1024));

    // The domain's disk quota.
    MailServer().Config.C_Accounts_Global_Domains_UseUserLimits = 0;
    MailServer().Config.C_Accounts_Global_Domains_UseDiskQuota = 1;
    domain_.D_DiskQuota = 40;
    SaveDomain();
    EXPECT_FALSE(CheckAccountQuota(john_, "john@example.com", "example.com", 0));
    domain_.D_DiskQuota = 60;
    SaveDomain();
    EXPECT_TRUE(CheckAccountQuota(john_, "john@example.com", "example.com", 0));
}

TEST_F(AccountStateFilesTest, QuotaWarningsCrossTheThresholdOnce) {
    ServicesRecorder recorder;
    john_.Variant.User.MailboxLimitOn = true;
    john_.Variant.User.MailboxLimit = 100;
    john_.Variant.User.AlternateEmail = "john@home.test";
    MailServer().C_Accounts_Global_Domains_WarnMailboxUsage = 90;
    const std::string warning = "SendQuotaWarning mailbox john@example.com;john@home.test";

    struct Step {
        std::int64_t kB;
        std::size_t warnings;  // sent so far
        const char* flag;
    };
    const Step steps[] = {
        {80, 0, ""}, {95, 1, "1"}, {96, 1, "1"}, {50, 1, "0"}, {91, 2, "1"}, {99, 2, "1"},
    };
    for (const Step& s : steps) {
        FillMailbox(s.kB * 1024);
        EXPECT_TRUE(CheckAccountQuota(john_, "john@example.com", "example.com", 0)) << s.kB;
        EXPECT_EQ(recorder.CallsWith("SendQuotaWarning").size(), s.warnings) << s.kB;
        EXPECT_EQ(testing::ReadRaw(Folder() + "flags.dat").substr(0, 1), s.flag) << s.kB;
    }
    EXPECT_EQ(recorder.CallsWith("SendQuotaWarning"), (std::vector<std::string>{warning, warning}));

    // A threshold of 150 is taken as 100: usage 99 % warns no more.
    recorder.Clear();
    MailServer().C_Accounts_Global_Domains_WarnMailboxUsage = 150;
    FillMailbox(99 * 1024);
    testing::WriteRaw(Folder() + "flags.dat", "0\r\n");
    EXPECT_TRUE(CheckAccountQuota(john_, "john@example.com", "example.com", 0));
    EXPECT_TRUE(recorder.CallsWith("SendQuotaWarning").empty());
    FillMailbox(100 * 1024);
    testing::WriteRaw(Folder() + "flags.dat", "0\r\n");
    EXPECT_TRUE(CheckAccountQuota(john_, "john@example.com", "example.com", 0));
    EXPECT_EQ(recorder.CallsWith("SendQuotaWarning").size(), 1u);
}

TEST_F(AccountStateFilesTest, PasswordExpiry) {
    MailServer().C_Accounts_Policies_Pass_Expiration = 1;
    MailServer().C_Accounts_Policies_Pass_ExpireAfter = 30;
    const std::string file = Folder() + "passchg.dat";

    EXPECT_TRUE(CheckPasswordExpiry(john_, false));
    EXPECT_TRUE(fs::exists(file));
    std::int32_t daysLeft = 0;
    EXPECT_FALSE(CheckPasswordExpiry(john_, true, &daysLeft));
    EXPECT_EQ(daysLeft, 30);

    SetMTime(file, std::time(nullptr) - 31 * 86400);
    EXPECT_TRUE(CheckPasswordExpiry(john_, true, &daysLeft));
    EXPECT_EQ(daysLeft, -1);

    // A missing passchg.dat takes the time of the folder's first entry.
    fs::remove(file);
    testing::WriteRaw(Folder() + "old.imap", "x");
    SetMTime(Folder() + "old.imap", std::time(nullptr) - 40 * 86400);
    EXPECT_TRUE(CheckPasswordExpiry(john_, true, &daysLeft));
    EXPECT_EQ(daysLeft, -10);
    EXPECT_TRUE(fs::exists(file));

    MailServer().C_Accounts_Policies_Pass_ExpireAfter = 0;
    EXPECT_FALSE(CheckPasswordExpiry(john_, true, &daysLeft)) << "expiry off";
}

TEST_F(AccountStateFilesTest, FileAgeAndFlagFiles) {
    const std::string file = Folder() + "sub/active.dat";
    const std::string text = "hello";
    EXPECT_EQ(GetFileAgeDays(file, true, &text), 0.0);
    EXPECT_EQ(testing::ReadRaw(file), "hello") << "the folder was created";
    EXPECT_LT(GetFileAgeDays(file, false), 1.0 / 1440);
    SetMTime(file, std::time(nullptr) - 2 * 86400);
    EXPECT_NEAR(GetFileAgeDays(file, false), 2.0, 0.01);
    EXPECT_GT(GetFileAgeDays(Folder() + "missing.dat", false), 365.0 * 50);

    const std::string flag = Folder() + "flags.dat";
    EXPECT_FALSE(ReadWriteFlagFile(flag, false));
    EXPECT_TRUE(ReadWriteFlagFile(flag, true, true));
    EXPECT_TRUE(ReadWriteFlagFile(flag, false));
    EXPECT_EQ(testing::ReadRaw(flag), "1\r\n");
    EXPECT_TRUE(ReadWriteFlagFile(flag, true, false));
    EXPECT_FALSE(ReadWriteFlagFile(flag, false));
}

}  // namespace
}  // namespace corvane
