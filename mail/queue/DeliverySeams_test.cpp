#include "mail/queue/DeliverySeams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mail/testing/DeliverySeamFakes.h"

namespace corvane {
namespace {

TEST(DeliverySeams, EverySeamIsListedOnceAndTheFakesFillThemAll) {
    ResetDeliverySeams();
    std::set<std::string> names;
    for (const TSeamState& s : DeliverySeamStates()) {
        EXPECT_TRUE(names.insert(std::string(s.Name)).second) << s.Name;
        EXPECT_FALSE(s.Installed) << s.Name;
    }
    EXPECT_GE(names.size(), 40u);
    {
        testing::FakeDeliverySeams fakes;
        for (const TSeamState& s : DeliverySeamStates()) EXPECT_TRUE(s.Installed) << s.Name;
    }
    for (const TSeamState& s : DeliverySeamStates()) EXPECT_FALSE(s.Installed) << s.Name;
}

TEST(DeliverySeams, UnsetSeamsAnswerNeutrallyAndReportNoWorkDone) {
    ResetDeliverySeams();
    TSMTPConnection conn;
    std::string text;
    bool flag = false;
    // Checks: no virus, no verdict, nothing listed.
    EXPECT_FALSE(ScanMessageForVirusesHook().CallOr(false, conn, text));
    EXPECT_EQ(ApplyContentFiltersHook().CallOr(fltNone, conn, text, flag, nullptr), fltNone);
    EXPECT_TRUE(PassesListFileHook().CallOr(true, conn, "virusbypass.dat", ""));
    // Actions: nothing is delivered or queued.
    EXPECT_FALSE(DeliverLocalHook().CallOr(false, conn, true, false, "", true, true));
    EXPECT_FALSE(PutIntoOutgoingQueueHook().CallOr(false, conn, "a@example.org;", "", false));

    // The fakes succeed and count what they were handed.
    testing::FakeDeliverySeams fakes;
    EXPECT_TRUE(PutIntoOutgoingQueueHook().CallOr(false, conn, "a@example.org;", "", false));
    EXPECT_EQ(fakes.Calls("PutIntoOutgoingQueue"), 1);
    fakes.ActionsSucceed = false;
    EXPECT_FALSE(DeliverLocalHook().CallOr(true, conn, true, false, "", true, true));
    EXPECT_EQ(fakes.Calls("DeliverLocal"), 1);
}

}  // namespace
}  // namespace corvane
