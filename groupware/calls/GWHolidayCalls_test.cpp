// The holiday calls through the dispatcher on SQLite and the MariaDB test
// server: the loaded sets with the session's choice, the holiday days of
// the chosen sets in day order and then in the order of the owner's rows,
// the owner's choices added and removed, and the bound on the interval.
#include <gtest/gtest.h>

#include <filesystem>

#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWHolidays.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "platform/text/DateUtils.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

std::int32_t JD(int y, int m, int d) {
    return DateToJulianDay(EncodeDate(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                                      static_cast<std::uint16_t>(d)));
}

class GWHolidayCallsTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string root = inst_.Root() + "holidays/";
        for (const char* set : {"north", "south", "west"})
            std::filesystem::create_directories(root + set);
        testing::WriteRaw(root + "north/info.dat", "north\nNorthland\nNL\n");
        testing::WriteRaw(root + "north/2025.dat", "[DEC]\n25.Christmas|H\n26.Boxing Day|H\n");
        testing::WriteRaw(root + "south/info.dat", "south\nSouthland\nSL\n");
        testing::WriteRaw(root + "south/2025.dat", "[DEC]\n24.Eve|half\n25.Noel|H\n");
        testing::WriteRaw(root + "west/info.dat", "west\nWestland\nWL\n");
        testing::WriteRaw(root + "west/2024.dat", "[DEC]\n25.Old Christmas|H\n");
        LoadHolidaysFrom(root);
    }
    using Lines = std::vector<std::string>;
};

TEST_P(GWHolidayCallsTest, ChoicesListsAndIntervalDays) {
    const std::string joe = Login("joe");
    const std::string days =
        std::to_string(JD(2025, 12, 24)) + "-" + std::to_string(JD(2025, 12, 26));
    // No chosen set: the header alone.
    EXPECT_EQ(Call("getintervalholidays", joe, days),
              "HolHolidayID&HolShortDescription&HolDate&HolValue&HolAttribute&\r\n");
    const std::string all = Call("getholidays", joe);
    EXPECT_EQ(all.substr(0, all.find("\r\n")),
              "HolHolidayID&HolDescription&HolShortDescription&HolSelected&");
    EXPECT_EQ(ResultColumn(all, "holselected"), (Lines{"0", "0", "0"}));

    // South first, then north: within a day the owner's rows decide.
    EXPECT_EQ(Call("addholiday", joe, "HolHolidayID=south&HolSelected=1"), "1");
    EXPECT_EQ(Call("addholiday", joe, "HolHolidayID=north&HolSelected=1"), "1");
    // The caller cannot write another owner's choice.
    EXPECT_EQ(Call("addholiday", joe, "HolHolidayID=west&HolSelected=1&HOLOWN_ID=" + annOwner_),
              "1");
    EXPECT_EQ(
        store_->Rows("SELECT COUNT(*) FROM EventHoliday WHERE HOLOWN_ID = " + Literal(annOwner_)),
        "0\n");
    const std::string chosen = Call("getholidays", joe);
    EXPECT_EQ(ResultColumn(chosen, "holholidayid"), (Lines{"north", "south", "west"}));
    EXPECT_EQ(ResultColumn(chosen, "holselected"), (Lines{"1", "1", "1"}));
    EXPECT_EQ(ResultColumn(chosen, "holdescription"),
              (Lines{"Northland", "Southland", "Westland"}));

    const std::string text = Call("getintervalholidays", joe, days);
    EXPECT_EQ(ResultColumn(text, "holvalue"), (Lines{"Eve", "Noel", "Christmas", "Boxing Day"}))
        << "west has no 2025: no line of it";
    EXPECT_EQ(ResultColumn(text, "holholidayid"), (Lines{"south", "south", "north", "north"}));
    EXPECT_EQ(ResultColumn(text, "holdate"),
              (Lines{std::to_string(JD(2025, 12, 24)), std::to_string(JD(2025, 12, 25)),
                     std::to_string(JD(2025, 12, 25)), std::to_string(JD(2025, 12, 26))}));
    EXPECT_EQ(ResultColumn(text, "holattribute"), (Lines{"HALF", "H", "H", "H"}));
    EXPECT_EQ(ResultColumn(text, "holshortdescription"), (Lines{"SL", "SL", "NL", "NL"}));

    EXPECT_EQ(Call("deleteholidays", joe, "south"), "1");
    EXPECT_EQ(ResultColumn(Call("getholidays", joe), "holselected"), (Lines{"1", "0", "1"}));
    EXPECT_EQ(Call("deleteholidays", joe, ""), "1");
    EXPECT_EQ(ResultColumn(Call("getholidays", joe), "holselected"), (Lines{"0", "0", "0"}));
    EXPECT_EQ(store_->Count("EventHoliday"), 0);
}

TEST_P(GWHolidayCallsTest, RefusalsAndTheIntervalBound) {
    const std::string anon = Login("anyone");
    EXPECT_EQ(Call("addholiday", anon, "HolHolidayID=north&HolSelected=1"), "0");
    EXPECT_EQ(LastError(anon), 2);
    EXPECT_EQ(Call("deleteholidays", anon, ""), "0");
    EXPECT_EQ(LastError(anon), 2);
    const std::string super = Login("super");
    EXPECT_EQ(Call("addholiday", super, "HolHolidayID=north&HolSelected=1"), "0");
    EXPECT_EQ(LastError(super), 5) << "the super user has no owner row";
    EXPECT_EQ(store_->Count("EventHoliday"), 0);
    EXPECT_EQ(Call("getholidays", "nosuchsession"), "");
    EXPECT_EQ(Call("getintervalholidays", "nosuchsession", ""), "");

    const std::string joe = Login("joe");
    ASSERT_EQ(Call("addholiday", joe, "HolHolidayID=north&HolSelected=1"), "1");
    // A quote in the id stays inside its literal.
    EXPECT_EQ(Call("deleteholidays", joe, "x' OR '1'='1"), "1");
    EXPECT_EQ(store_->Count("EventHoliday"), 1);
    // Longer than ten years: refused rather than walked day by day.
    EXPECT_EQ(Call("getintervalholidays", joe, "1-99999999"), "");
    EXPECT_EQ(LastError(joe), 5);
    const std::string year =
        std::to_string(JD(2025, 1, 1)) + "-" + std::to_string(JD(2025, 12, 31));
    EXPECT_EQ(ResultColumn(Call("getintervalholidays", joe, year), "holvalue"),
              (Lines{"Christmas", "Boxing Day"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, GWHolidayCallsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
