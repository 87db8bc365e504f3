// The store's shared files changed by two processes at the same time
// (remote.cfg, login.dat, a domain's users.cfg), and the failure count of
// login.dat at the top of its range.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "net/service/ServiceTable.h"
#include "platform/os/WholeFile.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/LoginPolicy.h"
#include "store/RemoteAccounts.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// Runs Work(0) and Work(1) in two child processes at the same time; true
// when both ended with Work's true within three minutes (a child still
// running then is killed).
bool InTwoProcesses(const std::function<bool(int)>& work) {
    // Real processes are used because locks and indexes held in memory are then not shared, and
    // only what the store does through the files can keep the two apart.
    pid_t children[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        // _exit ends the child without running destructors or exit handlers, so it neither cleans
        // up the installation the parent still uses nor writes out inherited output buffers a
        // second time.
        if (children[i] == 0) ::_exit(work(i) ? 0 : 1);
        if (children[i] < 0) return false;
    }
    bool ok = true;
    // One deadline serves both children: time spent waiting for the first is gone for the second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (pid_t child : children) {
        int status = 0;
        for (;;) {
            // With WNOHANG the call returns 0 while the child runs, which lets the loop look at
            // the deadline between short sleeps.
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                // Marks a killed child, so its status is not taken for a normal end.
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The wait above runs even when the first child has failed, so neither is left behind as a
        // zombie.
        ok = ok && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// The hook is set before a test forks, so both children inherit it along with the paths of the
// same installation.
class StoreConcurrencyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No service listens: the reload notices go nowhere.
        ServicePipeCallHook().Set([](std::int32_t, TServiceType, std::int32_t, std::int32_t,
                                     std::int32_t, std::int32_t& result) {
            result = 1;
            return true;
        });
    }
    void TearDown() override { ServicePipeCallHook().Reset(); }

    testing::TestInstallation inst_;
};

// Two processes append to one file. If both read the same old content and wrote it back with their
// own record, one of the two records would be lost.
TEST_F(StoreConcurrencyTest, RemoteAccountsAppendedByTwoProcessesAreAllKept) {
    constexpr int kEach = 40;
    ASSERT_TRUE(InTwoProcesses([](int process) {
        for (int i = 0; i < kEach; ++i) {
            TRemoteConfig r;
            std::memset(static_cast<void*>(&r), 0, sizeof r);
            // The names run from p0n0 to p1n39, so no two records are alike.
            r.Name = "p" + std::to_string(process) + "n" + std::to_string(i);
            r.AccountDomain = "example.com";
            if (!SaveRemoteAccount(r, -1, "test")) return false;
        }
        return true;
    }));
    TRemoteConfig r;
    // The return value is the number of stored accounts, whichever one is loaded: 2 * 40 = 80
    // here.
    const std::int32_t count = LoadRemoteAccount(r, 0);
    EXPECT_EQ(count, 2 * kEach);
    std::set<std::string> names;
    for (std::int32_t i = 0; i < count; ++i) {
        LoadRemoteAccount(r, i);
        names.insert(r.Name.str());
    }
    // The count alone would miss one record stored twice in place of another; 80 different names
    // rule that out.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(2 * kEach));
}

TEST_F(StoreConcurrencyTest, LoginFailuresOfTwoProcessesAreAllCounted) {
    constexpr int kEach = 300;
    TMailServer& s = MailServer();
    s.C_Accounts_Policies_Login_Enable = 1;
    // The limit lies far above the 600 failures made here, so the block does not set in and
    // interfere with the counting.
    s.C_Accounts_Policies_Login_Attempts = 100000;
    s.C_Accounts_Policies_Login_BlockPeriod = 600;
    s.C_Accounts_Policies_Login_Block = 1;
    s.C_Accounts_Global_Accounts_MaintenanceLog = 0;
    TUserSetting user = testing::MakeUser("joe", "joe", "secret");
    user.Variant.User.MailboxPath = "example.com/joe/";
    ASSERT_TRUE(InTwoProcesses([&user](int) {
        for (int i = 0; i < kEach; ++i) {
            // The flag is passed by reference and may come back changed, so it is set anew for
            // each attempt.
            bool failed = true;
            ApplyLoginPolicy(user, false, failed, "");
        }
        return true;
    }));
    const std::string bytes = LoadFileToString(LoginPolicyFileName(user));
    // The file must be exactly one record; more or fewer bytes would mean the writers got in each
    // other's way.
    ASSERT_EQ(bytes.size(), sizeof(TLoginPolicyRecord));
    TLoginPolicyRecord record;
    std::memcpy(&record, bytes.data(), sizeof record);
    // Adding one is a read followed by a write, and every overlap without a lock would lose a
    // failure. All 2 * 300 = 600 must be there.
    EXPECT_EQ(record.FailedCount, 2 * kEach);
}

// One more failure on top of INT32_MAX would wrap to a negative number, which is below the limit
// of 3 and would open the account. The count has to stop at the top instead.
TEST_F(StoreConcurrencyTest, AFailureCountAtTheTopOfItsRangeStaysThereAndBlocks) {
    TMailServer& s = MailServer();
    s.C_Accounts_Policies_Login_Enable = 1;
    s.C_Accounts_Policies_Login_Attempts = 3;
    s.C_Accounts_Policies_Login_BlockPeriod = 600;
    s.C_Accounts_Policies_Login_Block = 1;
    s.C_Accounts_Global_Accounts_MaintenanceLog = 0;
    TUserSetting user = testing::MakeUser("joe", "joe", "secret");
    user.Variant.User.MailboxPath = "example.com/joe/";
    TLoginPolicyRecord record;
    std::memset(&record, 0, sizeof record);
    record.FailedCount = INT32_MAX;
    // A current time keeps the record inside the block period, so the block cannot have run out.
    record.LastUpdate = Now();
    ForceDirectories(AccountMailboxFolder(user));
    testing::WriteRaw(LoginPolicyFileName(user),
                      std::string(reinterpret_cast<const char*>(&record), sizeof record));
    // The second pass works on the file the first one left. The correct log-in must be turned into
    // a failed one and must not reset the count.
    for (bool failure : {true, false}) {
        SCOPED_TRACE(failure ? "failed log-in" : "correct log-in");
        bool failed = failure;
        EXPECT_TRUE(ApplyLoginPolicy(user, false, failed, ""));
        EXPECT_TRUE(failed) << "the account stays blocked";
        const std::string bytes = LoadFileToString(LoginPolicyFileName(user));
        ASSERT_EQ(bytes.size(), sizeof record);
        TLoginPolicyRecord stored;
        std::memcpy(&stored, bytes.data(), sizeof stored);
        EXPECT_EQ(stored.FailedCount, INT32_MAX);
    }
}

TEST_F(StoreConcurrencyTest, AccountsCreatedAndDeletedByTwoProcessesLoseNothing) {
    // Each process creates its accounts, deletes every third one on its own
    // as it goes, and at the end removes every fifth of those left in one
    // rewrite; the two work on one users.cfg at the same time.
    constexpr int kEach = 60;
    inst_.AddDomains({"example.com"});
    const auto alias = [](int process, int i) {
        return "p" + std::to_string(process) + "n" + std::to_string(i);
    };
    // Of the numbers 0 to 59 this picks 2, 5, 8 and so on, 20 in all.
    const auto deletedAlone = [](int i) { return i % 3 == 2; };
    // Of the 12 multiples of five, 5, 20, 35 and 50 are already deleted alone, which leaves 8.
    // Each process thus keeps 60 - 20 - 8 = 32 accounts, and with the seed the file ends with 65.
    const auto deletedTogether = [&](int i) { return !deletedAlone(i) && i % 5 == 0; };
    std::int32_t seed = -1;
    ASSERT_TRUE(WriteAccountRecord("example.com", testing::MakeUser("seed", "seed", "pw"), seed));
    // This process's index describes the file before the children change it.
    ASSERT_EQ(FindAccountRecordNo("example.com", "seed"), 0);
    ASSERT_TRUE(InTwoProcesses([&](int process) {
        std::vector<std::string> together;
        for (int i = 0; i < kEach; ++i) {
            const std::string name = alias(process, i);
            // Mailbox and password are derived from the alias, so the reader below can tell from a
            // record alone whether its fields belong together.
            TUserSetting user = testing::MakeUser(name, "box" + name, "pw" + name);
            std::int32_t no = -1;
            if (!SaveAccount("example.com", user, no, "child")) return false;
            if (deletedAlone(i) && !RemoveAccountByAddress(name + "@example.com", "child"))
                return false;
            if (deletedTogether(i)) together.push_back(name);
        }
        std::vector<bool> results;
        RemoveAccountRecords("example.com", together, "child", results);
        // One name that could not be removed is enough to fail the child.
        return std::find(results.begin(), results.end(), false) == results.end();
    }));

    std::set<std::string> expected{"seed"};
    for (int process = 0; process < 2; ++process)
        for (int i = 0; i < kEach; ++i)
            if (!deletedAlone(i) && !deletedTogether(i)) expected.insert(alias(process, i));
    std::set<std::string> found;
    // Keeps the names in file order, so that a name's position here is the record number the index
    // must give for it.
    std::vector<std::string> order;
    TUserInfo info;
    ASSERT_TRUE(FindFirstAccount("example.com", info));
    // FindNextAccount returns true at the end of the accounts, not while there are more.
    while (!FindNextAccount(info)) {
        const TUserSetting& s = info.Setting;
        const std::string name = s.Aliases.str();
        SCOPED_TRACE(name);
        // A torn record would mix the fields of two accounts.
        EXPECT_EQ(s.Kind, aaUser);
        if (name != "seed") {
            EXPECT_EQ(s.Variant.User.Mailbox.str(), "box" + name);
            EXPECT_EQ(s.Variant.User.Password.str(), "pw" + name);
        }
        EXPECT_TRUE(found.insert(name).second) << "stored twice";
        order.push_back(name);
    }
    FindCloseAccount(info);
    EXPECT_EQ(found, expected);
    // The size must be a whole number of records, 65 of them, with no gap or leftover tail after
    // the rewrites.
    EXPECT_EQ(testing::ReadRaw(AccountFileName("example.com")).size(),
              expected.size() * sizeof(TUserSetting));
    // The index, refreshed after the other processes' changes, agrees with
    // the file record by record, and knows none of the deleted accounts.
    for (std::size_t n = 0; n < order.size(); ++n)
        EXPECT_EQ(FindAccountRecordNo("example.com", order[n]), static_cast<std::int32_t>(n))
            << order[n];
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < kEach; ++i) {
            if (!expected.count(alias(process, i))) {
                EXPECT_EQ(FindAccountRecordNo("example.com", alias(process, i)), -1)
                    << alias(process, i);
            }
        }
    }
    // p0n1 is kept, since 1 is picked by neither rule, so its alias is taken. p1n2 was deleted
    // alone, since 2 % 3 is 2, and its alias must be free again.
    EXPECT_FALSE(IsAliasFree("example.com", alias(0, 1), false));
    EXPECT_TRUE(IsAliasFree("example.com", alias(1, 2), false));
}

}  // namespace
}  // namespace corvane
