// The account update journal users.upd of a domain.
#include "store/UpdateJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Three appends to the second domain (index 1) must give three consecutive records there and leave
// the first domain without a journal. The value 0x01020304 makes the byte order visible: it is
// stored as 04 03 02 01.
TEST(UpdateJournal, RecordsComeInCallOrder) {
    testing::TestInstallation inst;
    testing::AddDomainWithConfig(inst, "one.test", testing::MakeDomainConfig());
    testing::AddDomainWithConfig(inst, "two.test", testing::MakeDomainConfig());
    const std::string journal = inst.Config("two.test/users.upd");
    ASSERT_FALSE(fs::exists(journal));

    EXPECT_TRUE(AppendAccountUpdate(uuNew, 1, 7));
    EXPECT_TRUE(AppendAccountUpdate(uuUpdate, 1, 0x01020304));
    EXPECT_TRUE(AppendAccountUpdate(uuDelete, 1, -1));
    // The length is given because the literal contains zero bytes; without it the string would end
    // before the first one.
    const std::string expected(
        "\x00\x00\x00\x00\x07\x00\x00\x00"
        "\x01\x00\x00\x00\x04\x03\x02\x01"
        "\x02\x00\x00\x00\xFF\xFF\xFF\xFF",
        24);
    EXPECT_EQ(testing::ReadRaw(journal), expected);
    EXPECT_FALSE(fs::exists(inst.Config("one.test/users.upd")));
}

TEST(UpdateJournal, NothingIsWrittenWithoutADomainFolder) {
    testing::TestInstallation inst;
    inst.AddDomains({"nofolder.test"});
    // remove_all also accepts a folder that does not exist, so the test starts without one either
    // way.
    fs::remove_all(inst.Config("nofolder.test"));
    // An index outside the table names no domain: the configuration
    // folder itself is not written to.
    EXPECT_FALSE(AppendAccountUpdate(uuNew, 5, 1));
    EXPECT_FALSE(AppendAccountUpdate(uuNew, -1, 1));
    EXPECT_FALSE(fs::exists(inst.Config("users.upd")));
    // Index 0 does name a domain, so this call gets past the name check and fails on creating the
    // file; the missing folder must not be created on the way.
    EXPECT_FALSE(AppendAccountUpdate(uuNew, 0, 1));
    EXPECT_FALSE(fs::exists(inst.Config("nofolder.test")));
}

}  // namespace
}  // namespace corvane
