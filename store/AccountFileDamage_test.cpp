// A users.cfg whose size is not a whole number of records: reported when
// it is met, and changed by no writer while its records are out of place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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
        for (int i = 0; i < 20; ++i) records.push_back(MakeUser('u' + std::to_string(i)));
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

// A removal copies the kept records as they are stored, whatever the order
// of the numbers asked, drops what an interrupted append left past the last
// whole record, and changes nothing when one of the numbers cannot go.
TEST_F(AccountFileDamageTest, RemovalsKeepTheOtherRecordsAsStored) {
    constexpr std::size_t kSize = sizeof(TUserSetting);
    const std::string whole = testing::ReadRaw(file_);
    struct Case {
        std::vector<std::int32_t> numbers;
        std::vector<std::string> expected;  // aliases asked; "" = any
        bool tail;                          // half a record appended first
        bool removed;
        bool inPlace;  // few records of a whole file: moved, not replaced
    };
    const Case cases[] = {
        {{0}, {"u0"}, false, true, true},
        {{19}, {""}, true, true, false},
        {{12, 2, 3}, {"u12", "u2", ""}, true, true, false},
        {{0, 19, 7, 8}, {}, false, true, false},
        {{4, 4}, {}, false, false, false},
        {{3, 20}, {}, true, false, false},
        {{5, 6}, {"u5", "u7"}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.numbers));
        const std::string before = c.tail ? whole + whole.substr(0, kSize / 2) : whole;
        testing::WriteRaw(file_, before);
        std::vector<TUserSetting> gone;
        ASSERT_EQ(RemoveAccountFileRecords("example.com", c.numbers, c.expected, gone), c.removed);
        if (!c.removed) {
            EXPECT_EQ(testing::ReadRaw(file_), before);
            continue;
        }
        const std::string after = testing::ReadRaw(file_);
        if (c.inPlace) {
            EXPECT_EQ(testing::CheckKeptRecords(whole, c.numbers, after), "");
        } else {
            std::string kept;
            for (std::int32_t r = 0; r < 20; ++r)
                if (std::find(c.numbers.begin(), c.numbers.end(), r) == c.numbers.end())
                    kept += whole.substr(static_cast<std::size_t>(r) * kSize, kSize);
            EXPECT_EQ(after, kept) << "replaced: the order stays";
        }
        ASSERT_EQ(gone.size(), c.numbers.size());
        for (std::size_t i = 0; i < gone.size(); ++i)
            EXPECT_EQ(gone[i].Aliases.str(), 'u' + std::to_string(c.numbers[i]));
        // The index follows: the removed are gone, every other record is
        // found where it is now.
        for (const std::int32_t r : c.numbers)
            EXPECT_EQ(FindAccountRecordNo("example.com", 'u' + std::to_string(r)), -1);
        for (std::size_t r = 0; r < after.size() / kSize; ++r) {
            TUserSetting s;
            std::memcpy(static_cast<void*>(&s), after.data() + r * kSize, kSize);
            DecodeAccountRecord(s);
            EXPECT_EQ(FindAccountRecordNo("example.com", s.Aliases.view()),
                      static_cast<std::int32_t>(r));
        }
    }
}

std::size_t OpenFiles() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A file of several megabytes that a reader holds open is replaced, copied
// in pieces: records on both sides of a piece's end, the first and the last
// go, every other one stays as stored and in its order, and the reader
// reads the old file to its end.
TEST(AccountFileRemovalTest, ALargeFileKeepsEveryOtherRecordAsStored) {
    constexpr std::size_t kSize = sizeof(TUserSetting);
    testing::TestInstallation inst;
    inst.AddDomains({"example.com"});
    constexpr std::int32_t kCount = 7000;  // about 20 MB
    std::vector<TUserSetting> records;
    records.reserve(kCount);
    for (std::int32_t i = 0; i < kCount; ++i) records.push_back(MakeUser('u' + std::to_string(i)));
    ASSERT_TRUE(WriteAccountFile("example.com", records));
    const std::string file = inst.Config("example.com/users.cfg");
    const std::string whole = testing::ReadRaw(file);
    ASSERT_EQ(whole.size(), kCount * kSize);
    // Record 2945 starts below 8 MiB and ends above it.
    const std::vector<std::int32_t> numbers = {6999, 0, 2945, 2946, 5000};
    std::vector<TUserSetting> gone;
    TUserInfo reader;
    ASSERT_TRUE(FindFirstAccount("example.com", reader));
    for (std::int32_t r = 0; r < 10; ++r) ASSERT_FALSE(FindNextAccount(reader));
    const std::size_t open = OpenFiles();
    {
        // The replaced file is closed once the outermost lock is let go.
        const TAccountFileLock lock("example.com", true);
        ASSERT_TRUE(RemoveAccountFileRecords("example.com", numbers, {}, gone));
    }
    EXPECT_EQ(OpenFiles(), open);
    std::int32_t read = 10;
    while (!FindNextAccount(reader)) {
        EXPECT_EQ(reader.Setting.Aliases.str(), 'u' + std::to_string(read));
        ++read;
    }
    EXPECT_EQ(read, kCount) << "the reader read the old file whole";
    FindCloseAccount(reader);
    std::string kept;
    for (std::int32_t r = 0; r < kCount; ++r)
        if (std::find(numbers.begin(), numbers.end(), r) == numbers.end())
            kept += whole.substr(static_cast<std::size_t>(r) * kSize, kSize);
    EXPECT_TRUE(testing::ReadRaw(file) == kept);
    EXPECT_EQ(FindAccountRecordNo("example.com", "u6998"), kCount - 6);
}

}  // namespace
}  // namespace corvane
