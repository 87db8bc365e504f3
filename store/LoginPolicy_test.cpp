// The failed-log-in counter in login.dat: the counting window, the limit
// in block and delay mode, the maintenance log line and the file layout.
#include "store/LoginPolicy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/LoginTestClock.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

using testing::MakeUser;

class LoginPolicyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        s.C_Accounts_Policies_Login_Enable = 1;
        s.C_Accounts_Policies_Login_Attempts = 3;
        s.C_Accounts_Policies_Login_BlockPeriod = 10;
        s.C_Accounts_Policies_Login_Block = 1;
        s.C_Accounts_Global_Accounts_MaintenanceLog = 1;
        user_ = MakeUser("joe", "joe", "secret");
        user_.Variant.User.MailboxPath = "example.com/joe/";
    }

    TLoginPolicyRecord Stored() const {
        TLoginPolicyRecord r;
        std::memset(&r, 0, sizeof r);
        const std::string bytes = LoadFileToString(LoginPolicyFileName(user_));
        std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
        return r;
    }
    bool Fail() {
        bool failed = true;
        return ApplyLoginPolicy(user_, false, failed, "10.0.0.1");
    }
    // A correct log-in; Refused receives whether the policy refused it.
    bool Succeed(bool& refused) {
        bool failed = false;
        const bool limit = ApplyLoginPolicy(user_, false, failed, "");
        refused = failed;
        return limit;
    }

    testing::TestInstallation inst_;
    testing::LoginTestClock clock_;
    TUserSetting user_;
};

TEST_F(LoginPolicyTest, FileIsTheMailboxFolderOfTheAccount) {
    EXPECT_EQ(LoginPolicyFileName(user_), inst_.Mail("example.com/joe/login.dat"));
    TUserSetting absolute = user_;
    absolute.Variant.User.MailboxPath = "/var/box\\joe";
    EXPECT_EQ(LoginPolicyFileName(absolute), "/var/box/joe/login.dat");
    absolute.Variant.User.MailboxPath = "";
    EXPECT_EQ(LoginPolicyFileName(absolute), "");
}

TEST_F(LoginPolicyTest, BlockModeRefusesTheRightPasswordAtTheLimit) {
    EXPECT_FALSE(Fail());
    EXPECT_FALSE(Fail());
    EXPECT_EQ(Stored().FailedCount, 2);
    EXPECT_TRUE(Fail());  // the third failure reaches the limit
    EXPECT_EQ(Stored().FailedCount, 3);
    EXPECT_EQ(std::filesystem::file_size(LoginPolicyFileName(user_)), 24u);
    EXPECT_DOUBLE_EQ(Stored().LastUpdate, clock_.now);

    clock_.now += 5.0 / 1440;  // five minutes later, inside the window
    bool refused = false;
    EXPECT_TRUE(Succeed(refused));
    EXPECT_TRUE(refused);
    // The check at the limit starts the block period again.
    EXPECT_DOUBLE_EQ(Stored().LastUpdate, clock_.now);

    // A failure beyond the limit neither raises the count nor renews it.
    const double blockedSince = clock_.now;
    clock_.now += 1.0 / 1440;
    EXPECT_TRUE(Fail());
    EXPECT_EQ(Stored().FailedCount, 3);
    EXPECT_DOUBLE_EQ(Stored().LastUpdate, blockedSince);

    // After the window the account counts from zero and opens again.
    clock_.now = blockedSince + 11.0 / 1440;
    EXPECT_FALSE(Succeed(refused));
    EXPECT_FALSE(refused);
    EXPECT_FALSE(std::filesystem::exists(LoginPolicyFileName(user_)));
}

TEST_F(LoginPolicyTest, DelayModeLetsTheLogInThroughAndWaits) {
    MailServer().C_Accounts_Policies_Login_Block = 0;
    for (int i = 0; i < 3; ++i) Fail();
    bool refused = true;
    EXPECT_TRUE(Succeed(refused));
    EXPECT_FALSE(refused);
    bool failed = false;
    EXPECT_FALSE(ApplyLoginPolicy(user_, true, failed, ""));
    EXPECT_EQ(clock_.sleeps, std::vector<std::uint32_t>({kLoginPolicyDelayMs}));

    MailServer().C_Accounts_Policies_Login_Block = 1;
    EXPECT_FALSE(ApplyLoginPolicy(user_, true, failed, ""));
    EXPECT_EQ(clock_.sleeps.size(), 1u);
}

TEST_F(LoginPolicyTest, CorrectLogInBelowTheLimitForgetsFailures) {
    Fail();
    ASSERT_TRUE(std::filesystem::exists(LoginPolicyFileName(user_)));
    bool refused = true;
    EXPECT_FALSE(Succeed(refused));
    EXPECT_FALSE(refused);
    EXPECT_FALSE(std::filesystem::exists(LoginPolicyFileName(user_)));
    EXPECT_EQ(Fail(), false);
    EXPECT_EQ(Stored().FailedCount, 1);
}

TEST_F(LoginPolicyTest, WindowAndLimitSettings) {
    struct Case {
        std::int32_t attempts;
        std::int32_t period;
        int failures;
        double minutesBetween;
        bool atLimit;
        std::int32_t stored;
    };
    // clang-format off
    const Case cases[] = {
        {3, 10, 3, 4.0,  true,  3},   // inside the window
        {3, 10, 3, 11.0, false, 1},   // each failure after the window starts at 1
        {2, 0,  5, 0.5,  false, 1},   // P = 0 clears the record at every load
        {1, 0,  1, 0.0,  true,  1},   // ... so only A = 1 is ever reached
        {0, 10, 5, 0.0,  false, 0},   // A = 0: no policy, no file
    };
    // clang-format on
    for (const Case& c : cases) {
        std::filesystem::remove(LoginPolicyFileName(user_));
        MailServer().C_Accounts_Policies_Login_Attempts = c.attempts;
        MailServer().C_Accounts_Policies_Login_BlockPeriod = c.period;
        bool last = false;
        for (int i = 0; i < c.failures; ++i) {
            clock_.now += c.minutesBetween / 1440;
            last = Fail();
        }
        EXPECT_EQ(last, c.atLimit) << c.attempts << "/" << c.period;
        EXPECT_EQ(Stored().FailedCount, c.stored) << c.attempts << "/" << c.period;
    }
}

TEST_F(LoginPolicyTest, MaintenanceLogLine) {
    MailServer().C_Accounts_Policies_Login_Attempts = 5;
    testing::LoginLogTap tap;
    Fail();
    Fail();
    EXPECT_TRUE(tap.Lines(ltMaintenance).empty());  // A > 3: the first two stay quiet
    Fail();
    bool failed = true;
    ApplyLoginPolicy(user_, false, failed, "");
    EXPECT_EQ(tap.Lines(ltMaintenance),
              std::vector<std::string>(
                  {"Login policy - increased failed login count to 3, user=example.com/joe/, "
                   "IP= 10.0.0.1",
                   "Login policy - increased failed login count to 4, user=example.com/joe/"}));

    MailServer().C_Accounts_Policies_Login_Attempts = 3;
    std::filesystem::remove(LoginPolicyFileName(user_));
    tap.Clear();
    Fail();  // A <= 3: every failure is logged
    EXPECT_EQ(tap.Lines(ltMaintenance).size(), 1u);
    MailServer().C_Accounts_Global_Accounts_MaintenanceLog = 0;
    Fail();
    EXPECT_EQ(tap.Lines(ltMaintenance).size(), 1u);
}

TEST_F(LoginPolicyTest, ShortOrForeignFileKeepsItsReservedBytes) {
    const std::string path = LoginPolicyFileName(user_);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Two of the count's bytes only: the rest reads as zero.
    SaveStringToFile(std::string("\x01\x00", 2), path);
    clock_.now = 0.0;  // LastUpdate 0 plus the window is still ahead
    MailServer().C_Accounts_Policies_Login_BlockPeriod = 60 * 24 * 365 * 200;
    Fail();
    EXPECT_EQ(Stored().FailedCount, 2);

    TLoginPolicyRecord r = Stored();
    std::memset(r.Reserved4, 0xAB, sizeof r.Reserved4);
    std::memset(r.Reserved16, 0xCD, sizeof r.Reserved16);
    SaveStringToFile(std::string(reinterpret_cast<const char*>(&r), sizeof r), path);
    Fail();
    const TLoginPolicyRecord after = Stored();
    EXPECT_EQ(after.FailedCount, 3);
    EXPECT_EQ(after.Reserved4[3], 0xAB);
    EXPECT_EQ(after.Reserved16[7], 0xCD);
}

TEST_F(LoginPolicyTest, AccountWithoutFolderIsNotCounted) {
    user_.Variant.User.MailboxPath = "";
    EXPECT_FALSE(Fail());
}

}  // namespace
}  // namespace corvane
