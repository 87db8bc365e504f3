// The schedule object: items added, selected, deleted and counted through
// the late-bound calls, item properties written and read back, and the
// listing of the schedule variables.
#include "admin/ScheduleObject.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/APIConstants.h"
#include "config/testing/APITestSupport.h"

namespace corvane {
namespace {

class ScheduleObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        object_ = CreateObjectByProgID("corvaneserver.scheduleobject");
        schedule_ = dynamic_cast<TScheduleObject*>(object_.get());
        ASSERT_NE(schedule_, nullptr);
    }
    TVariant Call(std::string_view method, std::vector<TVariant> args = {}) {
        TVariant result;
        CallMethodByName(object_, method, args, result);
        return result;
    }
    // Items 0..N-1 with Every = 100 + their first position.
    void Fill(int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(Call("add"), TVariant(true));
            ASSERT_EQ(Call("setproperty", {TVariant("S_Every"), TVariant(100 + i)}),
                      TVariant(true));
        }
    }
    std::vector<std::int32_t> Everies() {
        std::vector<std::int32_t> out;
        for (int i = 0; i < schedule_->GetCount(); ++i)
            out.push_back(schedule_->Schedule.Items[i].Every);
        return out;
    }

    testing::APITestInstallation inst_;
    std::unique_ptr<TAutoObject> object_;
    TScheduleObject* schedule_ = nullptr;
};

TEST_F(ScheduleObjectTest, AddSelectAndCount) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Call("ADD"), TVariant(true)) << i;
    EXPECT_EQ(Call("add"), TVariant(false)) << "an eighth item";
    EXPECT_EQ(schedule_->Current, 6);
    EXPECT_EQ(Call("getcount"), TVariant(std::int32_t{7}));
    EXPECT_EQ(Call("select", {TVariant(6)}), TVariant(true));
    EXPECT_EQ(Call("select", {TVariant(7)}), TVariant(false));
    EXPECT_EQ(Call("select", {TVariant(-1)}), TVariant(false));
    EXPECT_EQ(schedule_->Current, 6);
    EXPECT_EQ(Call("setcount", {TVariant(8)}), TVariant(std::int32_t{0}));
    EXPECT_EQ(schedule_->GetCount(), 7);
    Call("setcount", {TVariant(0)});
    EXPECT_EQ(schedule_->GetCount(), 0);
    EXPECT_EQ(Call("nosuchmethod"), TVariant(std::int32_t{0}));
}

TEST_F(ScheduleObjectTest, DeleteMovesLaterItemsDown) {
    struct Case {
        int items;
        int index;
        bool result;
        std::vector<std::int32_t> left;
    };
    const Case cases[] = {
        {3, 0, true, {101, 102}},
        {3, 1, true, {100, 102}},
        {3, 2, true, {100, 101}},
        // Past the items in use nothing is removed.
        {2, 5, false, {100, 101}},
        {2, 2, false, {100, 101}},
        {0, 0, false, {}},
        {3, 7, false, {100, 101, 102}},
        {3, -1, false, {100, 101, 102}},
    };
    for (const Case& c : cases) {
        schedule_->Reset();
        Fill(c.items);
        EXPECT_EQ(Call("delete", {TVariant(c.index)}), TVariant(c.result))
            << c.items << " " << c.index;
        EXPECT_EQ(Everies(), c.left) << c.items << " " << c.index;
        if (c.result) {
            EXPECT_EQ(schedule_->Current, 0);
        }
    }
}

TEST_F(ScheduleObjectTest, PropertiesOfTheSelectedItem) {
    Fill(2);
    ASSERT_EQ(Call("select", {TVariant(0)}), TVariant(true));
    EXPECT_EQ(Call("getproperty", {TVariant("s_every")}), TVariant(std::int32_t{100}));
    EXPECT_EQ(Call("setproperty", {TVariant("S_WholeDay"), TVariant(true)}), TVariant(true));
    EXPECT_EQ(schedule_->Schedule.Items[0].WholeDay, 1);
    EXPECT_EQ(schedule_->Schedule.Items[1].WholeDay, 0);
    EXPECT_EQ(Call("lasterr"), TVariant(std::int32_t{0}));
    // An unknown name raises inside; the call answers 0 and keeps the code.
    EXPECT_EQ(Call("getproperty", {TVariant("S_NoSuch")}), TVariant(std::int32_t{0}));
    EXPECT_EQ(Call("setproperty", {TVariant("S_NoSuch"), TVariant(1)}), TVariant(std::int32_t{0}));

    const std::string all = VariantToText(Call("getproperties", {TVariant("*")}));
    EXPECT_NE(all.find("s_every: 100\r\n"), std::string::npos) << all;
    EXPECT_EQ(VariantToText(Call("getproperties", {TVariant("S_EVERY")})), "s_every: 100\r\n");
}

}  // namespace
}  // namespace corvane
