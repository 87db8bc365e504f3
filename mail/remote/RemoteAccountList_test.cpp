/*
 * Checks that account records written through the store load back in order with the right
 * schedule, and that the summary line has its exact form and length limit. The fixture works in a
 * test installation and replaces the service pipe call, so a save gets an answer without a running
 * service.
 */
#include "mail/remote/RemoteAccountList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/MailServerRecord.h"
#include "net/service/ServiceTable.h"
#include "platform/os/WholeFile.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

class RemoteAccountListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The saves tell the POP3 service; nobody listens here.
        ServicePipeCallHook().Set([](std::int32_t, TServiceType, std::int32_t, std::int32_t,
                                     std::int32_t, std::int32_t& result) {
            result = 1;
            return true;
        });
        // The global schedule is a process-wide setting that the test overwrites; TearDown puts
        // this copy back.
        saved_ = MailServer().C_System_Conn_GlobalSchedule;
    }
    void TearDown() override {
        MailServer().C_System_Conn_GlobalSchedule = saved_;
        ServicePipeCallHook().Reset();
    }
    static TRemoteConfig Remote(const std::string& name, std::uint16_t scheduleEntries) {
        TRemoteConfig r;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        r.Name = name;
        r.AccountDomain = "example.test";
        r.Server = "pop.example.org:110";
        r.Schedule.Count = scheduleEntries;
        // Filled in even when the entry count is 0, so the test proves that the count decides: the
        // record "global" is saved with 600 here, yet must load with 7200 from the global
        // schedule.
        r.Schedule.Items[0].Every = 600;
        return r;
    }

    corvane::testing::TestInstallation inst;
    TSchedule saved_{};
};

TEST_F(RemoteAccountListTest, RecordsLoadWithTheGlobalScheduleWhereTheirOwnIsEmpty) {
    TRemoteAccountList list;
    // One entry is put in beforehand, so the empty result shows that the load clears the list and
    // does not merely add nothing.
    list.push_back(std::make_unique<TRemoteAccount>());
    LoadRemoteAccountList(list);
    EXPECT_TRUE(list.empty()) << "no remote.cfg: an empty list";

    ASSERT_TRUE(SaveRemoteAccount(Remote("own", 1), -1, "test"));
    ASSERT_TRUE(SaveRemoteAccount(Remote("global", 0), -1, "test"));
    TSchedule global{};
    global.Count = 3;
    global.Items[0].Every = 7200;
    // Set after both saves and before the load, because the load is the step that fills in the
    // global schedule.
    MailServer().C_System_Conn_GlobalSchedule = global;
    // A record cut short by a failed write is left out.
    SaveStringToFile(std::string(100, 'x'), RemoteConfigFileName(), false, true);

    LoadRemoteAccountList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->Config.Name.str(), "own");
    EXPECT_EQ(list[0]->Config.Schedule.Count, 1);
    EXPECT_EQ(list[0]->Config.Schedule.Items[0].Every, 600);
    EXPECT_EQ(list[1]->Config.Name.str(), "global");
    EXPECT_EQ(list[1]->Config.Schedule.Count, 3);
    EXPECT_EQ(list[1]->Config.Schedule.Items[0].Every, 7200);
    EXPECT_EQ(list[1]->Config.Server.str(), "pop.example.org:110");
    EXPECT_FALSE(list[1]->RunNow || list[1]->Running || list[1]->ProblemNotified);
    EXPECT_EQ(list[1]->LastRun, 0.0);
}

// TDateTime counts in days, so the 3723 seconds are divided by 86400 and must come out as
// 01:02:03. In the second check the prefix and the name alone make 304 characters, which forces
// the cut to 255.
TEST(RemoteStatsLineTest, NameCountsDurationAndResult) {
    // 1 hour, 2 minutes and 3 seconds.
    const TDateTime elapsed = (3600 + 120 + 3) / 86400.0;
    EXPECT_EQ(FormatRemoteStatsLine("ann@example.test", 3, 12345, "OK", elapsed),
              "*** ann@example.test 3 12345 01:02:03 OK");
    EXPECT_EQ(FormatRemoteStatsLine(std::string(300, 'a'), 1, 1, "ERROR", 0).size(), 255u);
}

}  // namespace
}  // namespace corvane
