// Whether an authenticated account may use a service: the matrix of
// services, account states and bits, the processing-mode rules, the domain
// settings (failing closed when they cannot be read), validity, and the
// seams that record the access.
#include "store/AccountAccess.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/LoginTestClock.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

using testing::AddDomainWithConfig;
using testing::MakeDomainConfig;
using testing::MakeUser;

// Gives each test the account joe in example.com with the server settings under test switched off,
// so that a refusal can be traced to the one thing the test changes. The domain's record exists
// twice, in domainConfig_ and in the installation; a change to the member reaches the checks after
// SaveDomain.
class AccountAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // MailServer() is shared by the whole process, so values left by an earlier test would
        // otherwise carry over into this one.
        TMailServer& s = MailServer();
        s.C_Accounts_Policies_Login_IPRestriction = 0;
        s.C_Accounts_Global_Domains_UseDomainLimits = 0;
        s.C_Accounts_Global_Domains_UseExpiration = 0;
        s.Config.C_Accounts_Global_Accounts_UserStat = 0;
        s.Config.C_Mail_Security_Relay_POPSMTP = 0;
        s.C_AS_General_Enable = 0;
        s.C_IM_ProcessingMode = 0;
        s.C_GW_ProcessingMode = 0;
        s.C_SyncML_ProcessingMode = 0;
        s.C_AV_General_ProcessingMode = 0;
        domainConfig_ = MakeDomainConfig();
        AddDomainWithConfig(inst_, "example.com", domainConfig_);
        user_ = MakeUser("joe", "joe", "Secret1");
        user_.Variant.User.MailboxPath = "example.com/joe/";
        user_.Variant.User.Protocols = atIMAPPOP3;
        clock_.now = Now();
    }
    // Runs the complete check for joe. The address matters to tests that switch on the IP
    // restriction or record the access.
    bool Allowed(TCheckAccountType type, const std::string& ip = "10.0.0.1") {
        return ValidateAccountAccess(user_, type, "example.com", ip);
    }
    // ValidateAccountAccess hands IsServiceAllowed no record and loads its own for the domain
    // limits, so changed settings have to be stored before it can see them.
    void SaveDomain() {
        SaveDomainConfig(domainConfig_, FindDomainIndex("example.com", true), false, "");
    }

    // Declared first and therefore destroyed last, after the clock and the records.
    testing::TestInstallation inst_;
    testing::LoginTestClock clock_;
    TDomainConfig domainConfig_;
    TUserSetting user_;
};

// With IM mode 0, refusals here can come from ServiceFlags and Protocols alone. The 0xFF rows pass
// because catOther and catAV reach the default case, where no service bit is read.
TEST_F(AccountAccessTest, ServiceBitsAndProtocols) {
    struct Case {
        std::uint8_t serviceFlags;
        TAccountType protocols;
        TCheckAccountType type;
        bool allowed;
    };
    // clang-format off
    const Case cases[] = {
        {0,             atIMAPPOP3, catSMTP,      true},
        {usfNoSMTP,     atIMAPPOP3, catSMTP,      false},
        {usfNoSMTP,     atIMAPPOP3, catPOP3,      true},
        {usfNoPOP3IMAP, atIMAPPOP3, catPOP3,      false},
        {usfNoPOP3IMAP, atIMAPPOP3, catIMAP,      false},
        {0,             atIMAP,     catPOP3,      false},
        {0,             atIMAP,     catIMAP,      true},
        {0,             atPOP3,     catIMAP,      false},
        {0,             atPOP3,     catPOP3,      true},
        {usfNoWebMail,  atIMAPPOP3, catWebClient, false},
        {usfNoWebMail,  atIMAPPOP3, catControl,   true},
        {0xFF,          atIMAPPOP3, catOther,     true},
        {0xFF,          atIMAPPOP3, catAV,        true},
        {usfNoIM,       atIMAPPOP3, catIM,        true},   // IM mode 0: for all
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both bytes are set anew for each row, since user_ is carried from one row to the next.
        user_.Variant.User.ServiceFlags = c.serviceFlags;
        user_.Variant.User.Protocols = c.protocols;
        EXPECT_EQ(Allowed(c.type), c.allowed)
            << int(c.serviceFlags) << " " << int(c.protocols) << " " << int(c.type);
    }
}

TEST_F(AccountAccessTest, StateValidityAndKinds) {
    EXPECT_TRUE(Allowed(catPOP3));
    for (TUserState state : {usDisabledPickup, usDisabledReceive, usTarpit}) {
        user_.Variant.User.State = state;
        EXPECT_FALSE(Allowed(catPOP3)) << int(state);
    }
    // The state goes back to usNone first; otherwise the refusal below would come from the state
    // and prove nothing about expiry.
    user_.Variant.User.State = usNone;
    user_.Variant.User.ExpiryOn = 1;
    user_.Variant.User.ExpiryDate = Date() - 1;
    EXPECT_FALSE(Allowed(catSMTP));
    // The boundary: an account that expires today may still log in.
    user_.Variant.User.ExpiryDate = Date();
    EXPECT_TRUE(Allowed(catSMTP));
    // A past date has no effect while ExpiryOn is 0.
    user_.Variant.User.ExpiryOn = 0;
    user_.Variant.User.ExpiryDate = Date() - 1;
    EXPECT_TRUE(Allowed(catSMTP));

    // A mailing list is always allowed, whatever its bytes say.
    TUserSetting list = testing::MakeAccount(aaMailingList, "list");
    // Read as a user, these bytes would have usfNoPOP3IMAP set and refuse POP3. The domain is not
    // in the installation either, so passing shows that the kind is tested before anything else.
    std::memset(list.Variant.Raw, 0xFF, sizeof list.Variant.Raw);
    EXPECT_TRUE(ValidateAccountAccess(list, catPOP3, "nowhere.test", ""));
}

TEST_F(AccountAccessTest, InactivityLimit) {
    // A limit of 30 days in the upper half; the 7 in the lower half must not influence the result.
    user_.Variant.User.NoticeAndInactivity = (30u << 16) | 7u;
    EXPECT_TRUE(IsAccountValid(user_));  // no active.dat: 0 days
    const std::string active = AccountMailboxFolder(user_) + "active.dat";
    // The folder has to exist before active.dat can be written into it.
    std::filesystem::create_directories(AccountMailboxFolder(user_));
    SaveStringToFile("", active);
    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    // The extra hour is a margin: this time and the one the check uses are read separately, and
    // slightly under 31 days would round down to 30, which still passes.
    ASSERT_TRUE(SetFileModTime(active, now - 31 * 86400 - 3600));
    EXPECT_FALSE(IsAccountValid(user_));
    EXPECT_FALSE(Allowed(catIMAP));
    // At most 29 completed days, which is within the limit of 30.
    ASSERT_TRUE(SetFileModTime(active, now - 29 * 86400));
    EXPECT_TRUE(IsAccountValid(user_));
    // The upper half is now 0, so a file 400 days old is not even looked at.
    user_.Variant.User.NoticeAndInactivity = 7u;  // no limit
    ASSERT_TRUE(SetFileModTime(active, now - 400 * 86400));
    EXPECT_TRUE(IsAccountValid(user_));
}

// Every row is checked twice, with a record passed in and with the one stored for the domain, so
// both ways to the domain's flag must give the same answer.
TEST_F(AccountAccessTest, ProcessingModeRules) {
    TMailServer& s = MailServer();
    struct Case {
        std::int32_t mode;
        bool accountBitSet;  // usfNoIM: the account is not selected
        bool domainIM;
        bool allowed;
    };
    // clang-format off
    const Case cases[] = {
        {0, false, false, true},  {0, true, false, true},    // unrestricted
        {1, false, false, false}, {1, true, false, true},    // all except selected
        {1, false, true, true},   {1, true, true, false},
        {5, false, false, false}, {5, true, true, true},     // domains only: the bit is ignored
        {9, false, false, true},  {9, true, true, false},    // accounts only: the domain is ignored
        {17, true, false, true},                             // an unknown rule allows
    };
    // clang-format on
    for (const Case& c : cases) {
        // The kind is the mode without bit 0: 1, 5, 9 and 17 stand for kinds 0, 4, 8 and 16.
        s.C_IM_ProcessingMode = static_cast<std::uint8_t>(c.mode);
        user_.Variant.User.ServiceFlags = c.accountBitSet ? usfNoIM : 0;
        TDomainConfig config = MakeDomainConfig();
        config.D_IM = c.domainIM;
        EXPECT_EQ(IsServiceAllowed(user_, "example.com", catIM, &config), c.allowed)
            << c.mode << " " << c.accountBitSet << " " << c.domainIM;
        // The same flag now goes through the stored record, which the complete check loads for
        // itself.
        domainConfig_.D_IM = c.domainIM;
        SaveDomain();
        EXPECT_EQ(Allowed(catIM), c.allowed) << c.mode;
    }

    // The anti-virus bit counts the other way round: set means selected.
    s.C_AV_General_ProcessingMode = 9;
    // Mode 9 is kind 8, so the account's bit decides without the domain.
    user_.AccessFlags = uafAVScan;
    EXPECT_TRUE(IsServiceAllowed(user_, "example.com", catAV));
    user_.AccessFlags = 0;
    EXPECT_FALSE(IsServiceAllowed(user_, "example.com", catAV));

    // Group rule: the address must be in the group text.
    s.C_GW_ProcessingMode = 3;
    // Mode 3 is bit 0 plus kind 2. The entry in capitals must match joe's address, so case does
    // not count.
    s.C_GW_ProcessingGroup = "ann@example.com; JOE@example.com";
    EXPECT_TRUE(IsServiceAllowed(user_, "example.com", catGW));
    // No account named staff has been written yet, so the bracketed entry matches nobody.
    s.C_GW_ProcessingGroup = "ann@example.com;[staff]";
    EXPECT_FALSE(IsServiceAllowed(user_, "example.com", catGW));
    // The group's member file lists joe under a display name.
    TUserSetting staff = testing::MakeAccount(aaGroup, "staff");
    // The path is relative to the installation's root, where the file is written below.
    staff.Variant.List.ListFile = "lists/staff.txt";
    testing::WriteAccounts("example.com", {staff});
    ForceDirectories(inst_.Root() + "lists");
    ASSERT_TRUE(
        SaveStringToFile("Joe Doe <JOE@example.com>;rw\r\n", inst_.Root() + "lists/staff.txt"));
    // The call that was refused above now passes; the server's setting is unchanged and the
    // group's members alone made the difference.
    EXPECT_TRUE(IsServiceAllowed(user_, "example.com", catGW));

    // The clients follow the domain's client bits alone.
    domainConfig_.D_Flags = dfNoDesktop;
    // The calls below pass no record, so the flag must be stored first.
    SaveDomain();
    EXPECT_TRUE(IsServiceAllowed(user_, "example.com", catLinkbridge));
    EXPECT_FALSE(IsServiceAllowed(user_, "example.com", catFernvale));
}

TEST_F(AccountAccessTest, UnreadableDomainSettingsDeny) {
    // Set up before the calls so that their log lines are caught.
    testing::LoginLogTap tap;
    // Mode 1 is kind 0, which needs the domain's flag, and ghost.test was never added to the
    // installation.
    MailServer().C_SyncML_ProcessingMode = 1;
    EXPECT_FALSE(IsServiceAllowed(user_, "ghost.test", catSyncML));
    EXPECT_FALSE(ValidateAccountAccess(user_, catSyncML, "ghost.test", ""));
    // An ASSERT, because the next line takes element 0.
    ASSERT_FALSE(tap.Lines(ltError).empty());
    EXPECT_NE(tap.Lines(ltError)[0].find("ghost.test"), std::string::npos);
    // Accounts-only rules need no domain record.
    MailServer().C_SyncML_ProcessingMode = 9;
    // Kind 8 returns before the domain is loaded, and joe counts as selected while uafNoSyncML is
    // clear.
    EXPECT_TRUE(IsServiceAllowed(user_, "ghost.test", catSyncML));

    MailServer().C_SyncML_ProcessingMode = 0;
    MailServer().C_Accounts_Global_Domains_UseDomainLimits = 1;
    // SMTP has no processing mode, so this refusal comes from the load for the domain limits; the
    // next line shows that a domain with a record passes under the same setting.
    EXPECT_FALSE(ValidateAccountAccess(user_, catSMTP, "ghost.test", ""));
    EXPECT_TRUE(ValidateAccountAccess(user_, catSMTP, "example.com", ""));
}

TEST_F(AccountAccessTest, DomainLogInAndExpiry) {
    TMailServer& s = MailServer();
    domainConfig_.D_DisableLogin = 1;
    SaveDomain();
    EXPECT_TRUE(Allowed(catSMTP));  // the domain limits are off
    s.C_Accounts_Global_Domains_UseDomainLimits = 1;
    EXPECT_FALSE(Allowed(catSMTP));
    // Switched off again, and D_DisableLogin cleared below, so that the later refusal can come
    // from the expiry alone.
    s.C_Accounts_Global_Domains_UseDomainLimits = 0;

    domainConfig_.D_DisableLogin = 0;
    domainConfig_.D_Expires = 1;
    domainConfig_.D_ExpiresOn = Date() - 2;
    SaveDomain();
    // The domain has already expired, but the server's expiration setting is still off.
    EXPECT_TRUE(Allowed(catSMTP));
    s.C_Accounts_Global_Domains_UseExpiration = 1;
    EXPECT_FALSE(Allowed(catSMTP));
    domainConfig_.D_ExpiresOn = Date() + 2;
    SaveDomain();
    EXPECT_TRUE(Allowed(catSMTP));
}

TEST_F(AccountAccessTest, IPRestrictionList) {
    SaveStringToFile("joe@example.com=10.0.0.0/8\r\n", inst_.Config("iplogin.dat"));
    EXPECT_TRUE(Allowed(catIMAP, "192.168.1.1"));  // the check is off
    MailServer().C_Accounts_Policies_Login_IPRestriction = 1;
    EXPECT_FALSE(Allowed(catIMAP, "192.168.1.1"));
    EXPECT_TRUE(Allowed(catIMAP, "10.9.8.7"));
}

TEST_F(AccountAccessTest, AccessIsRecordedAndSpamFolderChecked) {
    std::vector<std::pair<std::int32_t, std::string>> records;
    // The hook outlives this test while the lambda refers to its local variables, so it must be
    // reset before they go; the same holds for the spam hook.
    AccountAccessRecordHook().Set(
        [&](const TUserSetting&, std::int32_t kind, std::string_view address) {
            records.emplace_back(kind, std::string(address));
            return true;
        });
    int spamChecks = 0;
    SpamFolderCheckHook().Set([&](const TUserSetting&) { ++spamChecks; });
    EXPECT_TRUE(Allowed(catPOP3));
    EXPECT_TRUE(records.empty());  // statistics off
    // A granted access makes the mailbox folder, even with nothing recorded.
    EXPECT_TRUE(std::filesystem::is_directory(inst_.Mail("example.com/joe")));

    MailServer().Config.C_Accounts_Global_Accounts_UserStat = 1;
    MailServer().C_AS_General_Enable = 1;
    EXPECT_TRUE(Allowed(catPOP3, "10.0.0.5"));
    EXPECT_TRUE(Allowed(catSMTP, "10.0.0.6"));
    EXPECT_TRUE(Allowed(catWebClient, "10.0.0.7"));
    // Kind 3 for POP3 and 2 for SMTP and the web client, in the order of the calls. The first
    // log-in is absent because it came before the statistics were switched on.
    EXPECT_EQ(records, (std::vector<std::pair<std::int32_t, std::string>>{
                           {3, "10.0.0.5"}, {2, "10.0.0.6"}, {2, "10.0.0.7"}}));
    EXPECT_EQ(spamChecks, 2);  // POP3 and the web client, not SMTP

    // Without the state-file code the access is allowed but not recorded,
    // and the error log says so.
    AccountAccessRecordHook().Reset();
    SpamFolderCheckHook().Reset();
    testing::LoginLogTap tap;
    // The statistics setting is still on, so the check tries to record, gets false from the empty
    // hook and writes the error line.
    EXPECT_TRUE(Allowed(catIMAP));
    EXPECT_FALSE(tap.Lines(ltError).empty());
}

}  // namespace
}  // namespace corvane
