// The holiday-set loader on two fixture sets (testdata/holidays): month and
// day lines, the month carried between year files, hidden folders and
// files, cut names, the year lookup, and the lookup sessions use.
#include "groupware/store/GWHolidays.h"

#include <gtest/gtest.h>

#include <string>

#include "groupware/store/GWStoreLookups.h"
#include "testsupport/BuildPaths.h"

namespace corvane {
namespace {

const std::string kFixture = std::string(CORVANE_SOURCE_DIR) + "/groupware/store/testdata/holidays";

class GWHolidaysTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LoadHolidaysFrom(kFixture); }

    static const THoliday& Set(std::string_view id) {
        const PHoliday set = FindHolidaySet(id);
        EXPECT_NE(set, nullptr) << id;
        static const THoliday none;
        return set ? *set : none;
    }
    static const THolidayDay& Day(std::string_view id, int year, int month, int day) {
        const THoliday& set = Set(id);
        const std::int32_t index = FindHolidayYear(year, set.Years);
        static const THolidayDay none;
        if (index < 0) return none;
        const THolidayDay* entry = set.Years[index].At(month, day);
        return entry ? *entry : none;
    }
};

TEST_F(GWHolidaysTest, LoadsVisibleSetsWithInfo) {
    const auto& sets = LoadedHolidays();
    ASSERT_EQ(sets.size(), 2u);  // .hidden is ignored, empty has an empty info.dat
    EXPECT_EQ(sets[0].ID, "de");
    EXPECT_EQ(sets[0].Description, "Germany");  // CR LF line ends trimmed
    EXPECT_EQ(sets[0].ShortDescription, "DE");
    EXPECT_EQ(sets[1].ID, "us");
    EXPECT_EQ(sets[1].Description, "");
    EXPECT_EQ(sets[1].ShortDescription, "");
    EXPECT_EQ(FindHolidaySet("hidden"), nullptr);
    EXPECT_EQ(FindHolidaySet("empty"), nullptr);
}

TEST_F(GWHolidaysTest, YearEntriesPerFile) {
    std::vector<std::int32_t> years;
    for (const auto& entry : Set("de").Years) years.push_back(entry.Year);
    EXPECT_EQ(years, (std::vector<std::int32_t>{2025, 2026, 0}));  // info.dat is year 0
    years.clear();
    for (const auto& entry : Set("us").Years) years.push_back(entry.Year);
    EXPECT_EQ(years, (std::vector<std::int32_t>{2025, 2025, 0}));  // .2024.dat is not read
    // Both files of 2025: the first one found wins.
    EXPECT_EQ(Day("us", 2025, 7, 4).Name, "Independence Day");
    EXPECT_EQ(FindHolidayYear(2025, THolidayYears{}), -1);
    EXPECT_EQ(FindHolidayYear(2024, Set("us").Years), -1);
}

TEST_F(GWHolidaysTest, DayLines) {
    struct Case {
        std::string_view Set;
        int Year, Month, Day;
        std::string Name, Attribute;
    } const cases[] = {
        {"de", 2025, 1, 1, "Neujahr", "H"},
        {"de", 2025, 12, 24, "Heiligabend", "HALF"},
        {"de", 2025, 12, 25, "1. Weihnachtstag", "H"},  // only the first dot ends the day
        {"de", 2025, 12, 26, "Zweiter Weihnachtstag", ""},
        {"de", 2025, 1, 2, "", ""},
        // Before its first month line a year file goes on in the month
        // where the previous file of the set ended.
        {"de", 2026, 12, 31, "Silvester", "HALF"},
        {"de", 2026, 1, 29, "St. Peter", "X"},      // an unknown month word is January
        {"de", 2026, 3, 30, "Ides of March", "H"},  // a later line replaces the earlier
        {"us", 2025, 11, 27, "", ""},               // only in the second file of 2025
    };
    for (const Case& c : cases) {
        const THolidayDay& day = Day(c.Set, c.Year, c.Month, c.Day);
        EXPECT_EQ(day.Name, c.Name) << c.Set << " " << c.Year << "-" << c.Month << "-" << c.Day;
        EXPECT_EQ(day.Attribute, c.Attribute) << c.Set << " " << c.Month << "-" << c.Day;
    }
    // Days 0 and 32 are skipped and leave nothing behind.
    int named = 0;
    for (int m = 1; m <= 12; ++m)
        for (int d = 1; d <= 31; ++d) named += Day("de", 2025, m, d).Name.empty() ? 0 : 1;
    EXPECT_EQ(named, 4);
}

TEST_F(GWHolidaysTest, LongNameIsCutWithItsLastCharacterBlank) {
    const std::string& name = Day("de", 2026, 3, 15).Name;
    ASSERT_EQ(name.size(), kHolidayNameLength);
    EXPECT_EQ(name, std::string(kHolidayNameLength - 1, 'L') + " ");
}

TEST_F(GWHolidaysTest, SessionLookupFindsLoadedSets) {
    // A reload keeps the sets a session already points at alive.
    const PHoliday before = FindHolidaySet("de");
    LoadHolidaysFrom(kFixture);
    EXPECT_EQ(before->ID, "de");
    EXPECT_NE(FindHolidaySet("de"), nullptr);
    LoadHolidaysFrom(kFixture + "/missing");
    EXPECT_TRUE(LoadedHolidays().empty());
    EXPECT_EQ(before->Years.size(), 3u);
    LoadHolidaysFrom(kFixture);
}

TEST(GWHolidayYearsTest, SetFolderWithoutSlashAndMissingFolder) {
    THolidayYears years;
    LoadHolidayYears(kFixture + "/de", years);
    ASSERT_EQ(years.size(), 3u);
    EXPECT_EQ(years[1].At(12, 31)->Name, "Silvester");
    EXPECT_EQ(years[0].At(2, 30)->Name, "");
    EXPECT_EQ(years[0].At(13, 1), nullptr);
    THolidayYears none;
    LoadHolidayYears(kFixture + "/nothing-here/", none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace corvane
