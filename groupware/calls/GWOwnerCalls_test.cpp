// The owner calls through the dispatcher against SQLite and the MariaDB
// test server: owner rows, renames of an owner and of a domain with the
// shares granted to its addresses, and the deletion of an owner with two
// groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareCallSite.h"

namespace corvane {
namespace {

using testing::kGWAnnPass;
using testing::kGWJoePass;
using testing::kGWSuperPass;

constexpr std::uint32_t kRead = 0x80000060u;

class GWOwnerCallsTest : public testing::GroupwareCallTest {
  protected:
    std::string Owners() const {
        return store_->Rows("SELECT OWN_Email FROM EventOwner ORDER BY OWN_Email");
    }
    // The grantees in byte order (the engines' collations differ).
    std::string Grantees() const {
        std::istringstream in(store_->Rows("SELECT FrtEmail FROM FolderRights"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        return out;
    }
};

TEST_P(GWOwnerCallsTest, OwnerRowsAreReadAndOnlyTheirOwnColumnsChange) {
    const std::string joe = Login("joe");
    const std::string info = Call("getownerinfo", joe);
    EXPECT_NE(info.find(joeOwner_ + "&joe%40example.com&"), std::string::npos) << info;
    EXPECT_EQ(Call("updateownerinfo", joe, ""), "0");
    EXPECT_EQ(Call("updateownerinfo", joe, "OWN_Email=ann2%40example.com&"), "0")
        << "an owner does not change the address it stands for";
    EXPECT_EQ(Owners(), "ann@example.com\njoe@example.com\n");

    const std::string super = Login("super");
    EXPECT_EQ(Call("getownerinfo", super), "");
    EXPECT_EQ(LastError(super), 2);
    const long owners = store_->Count("EventOwner");
    EXPECT_EQ(Call("updateownerinfo", super, "OWN_Email=stray%40example.com&"), "0");
    EXPECT_EQ(LastError(super), 5);
    EXPECT_EQ(store_->Count("EventOwner"), owners) << "no stray owner row";
}

TEST_P(GWOwnerCallsTest, RenamesMoveOwnersAndTheirShares) {
    AddRight(annGroup_, "", "joe@example.com", kRead);
    AddRight(annGroup_, "Events", "Joe <joe@example.com>", kRead);
    AddRight(annGroup_, "Notes", "[staff@example.com]", kRead);
    AddRight(annGroup_, "Tasks", "someone@example.community", kRead);
    const std::string joe = Login("joe");
    const std::string super = Login("super");
    EXPECT_EQ(Call("renameowner", joe, "ann@example.com", "x@example.com"), "0");
    EXPECT_EQ(LastError(joe), 2);
    EXPECT_EQ(Call("renameowner", super, "nobody@example.com", "x@example.com"), "0");
    EXPECT_EQ(LastError(super), 5);

    EXPECT_EQ(Call("renameowner", super, "joe@example.com", "Joseph@Example.COM"), "1");
    EXPECT_EQ(Owners(), "ann@example.com\njoseph@example.com\n");
    EXPECT_EQ(Grantees(),
              "Joe <joe@example.com>\n[staff@example.com]\njoseph@example.com\n"
              "someone@example.community\n");

    EXPECT_EQ(Call("renamedomain", joe, "example.com", "example.org"), "0");
    EXPECT_EQ(LastError(joe), 2);
    EXPECT_EQ(Call("renamedomain", super, "Example.COM", "Example.ORG"), "1");
    EXPECT_EQ(Owners(), "ann@example.org\njoseph@example.org\n");
    EXPECT_EQ(Grantees(),
              "Joe <joe@example.org>\n[staff@example.org]\njoseph@example.org\n"
              "someone@example.community\n");
}

TEST_P(GWOwnerCallsTest, DeletingAnOwnerTakesItsGroupsAndTheirData) {
    Exec(
        "INSERT INTO EventGroup (GRP_ID, GRPOWN_ID, GrpTitle, GrpGlobal) VALUES ('annsecond000', " +
        Literal(annOwner_) + ", 'Second', 0)");
    AddFolder("annsecond000", "Events");
    AddEvent("ev1", annGroup_, annOwner_, "Events", "U");
    AddEvent("ev2", "annsecond000", annOwner_, "Events", "U");
    AddRight(annGroup_, "", "joe@example.com", kRead);
    Exec("INSERT INTO EventHoliday (HOLOWN_ID, HolHolidayID, HolSelected) VALUES (" +
         Literal(annOwner_) + ", 'us', 1)");
    // Joe's subscription to Ann's group goes with it.
    Exec(
        "INSERT INTO EventGroup (GRP_ID, GRPOWN_ID, GrpTitle, GrpLink, GrpGlobal) VALUES "
        "('joesubscrib0', " +
        Literal(joeOwner_) + ", '~ann@example.com', " + Literal(annGroup_) + ", 0)");

    const std::string joe = Login("joe");
    EXPECT_EQ(Call("deleteowner", joe, "ann@example.com"), "0");
    EXPECT_EQ(LastError(joe), 2);
    EXPECT_EQ(Owners(), "ann@example.com\njoe@example.com\n");

    // An administrator may, like the super user.
    GetGWSessionObject(joe)->Administrator = true;
    EXPECT_EQ(Call("deleteowner", joe, "nobody@example.com"), "0");
    EXPECT_EQ(Call("deleteowner", joe, "ann@example.com"), "1");
    EXPECT_EQ(Owners(), "joe@example.com\n");
    EXPECT_EQ(store_->Rows("SELECT GRP_ID FROM EventGroup ORDER BY GRP_ID"), joeGroup_ + "\n");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Event"), "0\n");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Folders WHERE FDRGRP_ID <> " + Literal(joeGroup_)),
              "0\n");
    EXPECT_EQ(store_->Count("FolderRights"), 0);
    EXPECT_EQ(store_->Count("EventHoliday"), 0);
}

TEST_P(GWOwnerCallsTest, GroupOwnerAddressOfAnOpenEntry) {
    AddRight(annGroup_, "", "joe@example.com", kRead);
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    const std::string ann = Call("opengroup", joe, annGroup_);
    ASSERT_FALSE(ann.empty());
    EXPECT_EQ(Call("getgroupowneremail", all), "joe@example.com");
    EXPECT_EQ(Call("getgroupowneremail", ann), "ann@example.com");
    EXPECT_EQ(Call("getgroupowneremail", joe + "-nosuchentry"), "");
    EXPECT_EQ(LastError(joe), 6);
    // The super user has every right on Ann's group, but it is still Ann's.
    const std::string super = Login("super");
    const std::string superAnn = Call("opengroup", super, annGroup_);
    ASSERT_FALSE(superAnn.empty());
    EXPECT_EQ(Call("getgroupowneremail", superAnn), "ann@example.com");
}

INSTANTIATE_TEST_SUITE_P(Engines, GWOwnerCallsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
