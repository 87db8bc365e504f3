// A users.cfg whose size is not a whole number of records: reported when
// it is met, and changed by no writer while its records are out of place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MakeUser;

class AccountFileDamageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inst_.AddDomains({"example.com"});
        std::vector<TUserSetting> records;
        for (int i = 0; i < 20; ++i) records.push_back(MakeUser("u" + std::to_string(i)));
        ASSERT_TRUE(WriteAccountFile("example.com", records));
        file_ = inst_.Config("example.com/users.cfg");
    }
    // Lines of the error log that name users.cfg.
    std::size_t Reports() const {
        std::size_t n = 0;
        for (const std::string& line : log_.Lines())
            if (line.find(file_) != std::string::npos) ++n;
        return n;
    }

    testing::TestInstallation inst_;
    testing::ErrorLogTap log_;
    std::string file_;
};

TEST_F(AccountFileDamageTest, InsertedBytesAreReportedAndNoWriterChangesTheFile) {
    std::string bytes = testing::ReadRaw(file_);
    bytes.insert(7 * sizeof(TUserSetting) + 100, std::string(123, 'x'));
    testing::WriteRaw(file_, bytes);

    // An enumeration reports it (once per file and size).
    for (int pass = 0; pass < 2; ++pass) {
        TUserInfo info;
        ASSERT_TRUE(FindFirstAccount("example.com", info));
        while (!FindNextAccount(info)) {
        }
        FindCloseAccount(info);
    }
    EXPECT_EQ(Reports(), 1u);

    // No change of any kind goes over it.
    std::int32_t appended = -1;
    EXPECT_FALSE(WriteAccountRecord("example.com", MakeUser("new"), appended));
    std::int32_t first = 0;
    EXPECT_FALSE(WriteAccountRecord("example.com", MakeUser("u0", "u0", "changed"), first));
    EXPECT_FALSE(RemoveAccountFileRecord("example.com", 0));
    TUserSetting added = MakeUser("other");
    std::int32_t number = -1;
    EXPECT_FALSE(SaveAccount("example.com", added, number, "admin"));
    EXPECT_EQ(testing::ReadRaw(file_), bytes);

    // Once repaired (replaced whole), writers work again.
    ASSERT_TRUE(WriteAccountFile("example.com", {MakeUser("u0")}));
    appended = -1;
    EXPECT_TRUE(WriteAccountRecord("example.com", MakeUser("new"), appended));
    EXPECT_EQ(appended, 1);
}

}  // namespace
}  // namespace corvane
