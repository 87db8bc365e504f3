// Removals of few records done inside users.cfg: every kept account stays
// exactly once (in any order), a reader that has the file open makes the
// removal replace the file instead, a reader that opens while records move
// waits for them, and a removal cut short at any step by a crash is
// finished by the next reader or writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/internal/AccountFileReader.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MakeUser;
constexpr std::size_t kSize = sizeof(TUserSetting);

std::string Alias(std::int32_t i) {
    return "u" + std::to_string(i);
}

class InPlaceRemovalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inst_.AddDomains({"example.com"});
        file_ = inst_.Config("example.com/users.cfg");
    }
    void TearDown() override { AccountMoveStepHook().Reset(); }

    // users.cfg with the users u0 .. u<N-1>; its bytes.
    std::string Fill(std::int32_t n) {
        std::vector<TUserSetting> records;
        for (std::int32_t i = 0; i < n; ++i) records.push_back(MakeUser(Alias(i), "", "secret"));
        EXPECT_TRUE(WriteAccountFile("example.com", records));
        return testing::ReadRaw(file_);
    }
    ino_t Inode() const {
        struct stat st {};
        ::stat(file_.c_str(), &st);
        return st.st_ino;
    }
    bool JournalLeft() const { return std::filesystem::exists(file_ + ".move"); }
    // The aliases an enumeration delivers, in file order.
    static std::vector<std::string> Enumerated() {
        std::vector<std::string> seen;
        TUserInfo info;
        EXPECT_TRUE(FindFirstAccount("example.com", info));
        while (!FindNextAccount(info)) seen.push_back(info.Setting.Aliases.str());
        FindCloseAccount(info);
        return seen;
    }
    // Checks that the accounts of the domain are u0 .. u<N-1> without
    // Gone, each once, each found by alias at the number it has.
    static void ExpectAccounts(std::int32_t n, const std::vector<std::int32_t>& gone) {
        std::vector<std::string> seen = Enumerated();
        for (std::size_t r = 0; r < seen.size(); ++r)
            EXPECT_EQ(FindAccountRecordNo("example.com", seen[r]), static_cast<std::int32_t>(r))
                << seen[r];
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> wanted;
        for (std::int32_t i = 0; i < n; ++i)
            if (std::find(gone.begin(), gone.end(), i) == gone.end()) wanted.push_back(Alias(i));
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(seen, wanted);
        EXPECT_EQ(GetAccountCount("example.com"), static_cast<std::int32_t>(wanted.size()));
        for (const std::int32_t g : gone)
            EXPECT_EQ(FindAccountRecordNo("example.com", Alias(g)), -1) << Alias(g);
    }

    // Every alias list in record order as the mask scan gives it (from the
    // index of this process when it describes the file).
    static std::vector<std::string> IndexedAliasLists() {
        std::vector<std::int32_t> numbers;
        std::vector<std::string> lists;
        EXPECT_TRUE(FindAccountFileMatches(
            "example.com", "", [](std::string_view) { return true; }, numbers, lists));
        for (std::size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], static_cast<std::int32_t>(i));
        return lists;
    }

    testing::TestInstallation inst_;
    std::string file_;
};

TEST_F(InPlaceRemovalTest, KeptAccountsStayOnceEachWhereverTheHolesAre) {
    const struct Case {
        const char* what;
        std::int32_t records;
        std::vector<std::int32_t> numbers;
        bool inPlace;
    } cases[] = {
        {"the first record", 40, {0}, true},
        {"one in the middle", 40, {17}, true},
        {"the last record", 40, {39}, true},
        {"all in the tail", 40, {39, 36, 38, 37}, true},
        {"adjacent holes", 40, {10, 11, 12}, true},
        {"holes and tail mixed", 40, {38, 2, 36, 20, 5}, true},
        {"one record of eight", 8, {3}, true},
        {"an eighth exactly", 40, {1, 9, 17, 25, 33}, true},
        {"more than an eighth", 40, {1, 9, 17, 25, 33, 39}, false},
        {"one record of seven", 7, {3}, false},
        {"the only record", 1, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Fill(c.records);
        // The index of this process is up to date before the removal and
        // is to follow it.
        ASSERT_EQ(FindAccountRecordNo("example.com", Alias(c.records - 1)), c.records - 1);
        const ino_t inode = Inode();
        std::vector<TUserSetting> removed;
        ASSERT_TRUE(RemoveAccountFileRecords("example.com", c.numbers, {}, removed));
        EXPECT_EQ(Inode() == inode, c.inPlace) << "in place, or replaced";
        EXPECT_FALSE(JournalLeft());
        if (c.inPlace) {
            EXPECT_EQ(testing::CheckKeptRecords(before, c.numbers, testing::ReadRaw(file_)), "");
        } else {
            std::string kept;
            for (std::int32_t r = 0; r < c.records; ++r)
                if (std::find(c.numbers.begin(), c.numbers.end(), r) == c.numbers.end())
                    kept += before.substr(static_cast<std::size_t>(r) * kSize, kSize);
            EXPECT_TRUE(testing::ReadRaw(file_) == kept) << "replaced in order";
        }
        ASSERT_EQ(removed.size(), c.numbers.size());
        for (std::size_t i = 0; i < removed.size(); ++i) {
            EXPECT_EQ(removed[i].Aliases.str(), Alias(c.numbers[i])) << "decoded, in order";
            EXPECT_EQ(removed[i].Variant.User.Password.str(), "secret");
        }
        ExpectAccounts(c.records, c.numbers);
        // A record read by number is the one the enumeration shows there,
        // and the alias lists kept by the index are the file's.
        const std::vector<std::string> seen = Enumerated();
        EXPECT_EQ(IndexedAliasLists(), seen);
        for (std::size_t r = 0; r < seen.size(); ++r) {
            TUserSetting record;
            ASSERT_EQ(LoadAccountRecord("example.com", record, static_cast<std::int32_t>(r)),
                      static_cast<std::int32_t>(seen.size()));
            EXPECT_EQ(record.Aliases.str(), seen[r]);
        }
    }
}

// A reader in another process, in the middle of its enumeration, keeps the
// file from being changed in place: it is replaced, and the reader reads
// the old file to its end.
TEST_F(InPlaceRemovalTest, AnOpenReaderElsewhereMakesTheRemovalReplaceTheFile) {
    constexpr std::int32_t kCount = 40;
    Fill(kCount);
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        TUserInfo info;
        std::int32_t n = 0;
        bool ok = FindFirstAccount("example.com", info);
        while (ok && n < 20 && !FindNextAccount(info))
            ok = info.Setting.Aliases.str() == Alias(n++);
        char c = 'r';
        ok = ok && ::write(ready[1], &c, 1) == 1 && ::read(go[0], &c, 1) == 1;
        while (ok && !FindNextAccount(info)) ok = info.Setting.Aliases.str() == Alias(n++);
        ::_exit(ok && n == kCount ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const ino_t inode = Inode();
    std::vector<TUserSetting> removed;
    ASSERT_TRUE(RemoveAccountFileRecords("example.com", {3, 30}, {}, removed));
    EXPECT_NE(Inode(), inode) << "replaced";
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw the old file";
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    ExpectAccounts(kCount, {3, 30});
    // With the reader gone, the next removal is done in place.
    const ino_t replaced = Inode();
    ASSERT_TRUE(RemoveAccountFileRecords("example.com", {0}, {}, removed));
    EXPECT_EQ(Inode(), replaced);
    ExpectAccounts(kCount, {0, 3, 30});
}

// While a removal holds the reader byte (here the test holds it, as the
// removal does while it moves records), a reader that opens the file waits,
// and then reads the file as the removal left it.
TEST_F(InPlaceRemovalTest, AReaderOpeningWhileRecordsMoveWaitsForThem) {
    constexpr std::int32_t kCount = 10;
    Fill(kCount);
    const int fd = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(LockAccountReaderByte(fd, true));
    std::atomic<bool> done{false};
    std::atomic<std::int32_t> counted{-1};
    std::thread reader([&] {
        counted = GetAccountCount("example.com");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "the reader waits for the byte";
    // The "removal": the last record cut off.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((kCount - 1) * kSize)), 0);
    // A second exclusive taker does not get the byte either.
    const int other = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_FALSE(LockAccountReaderByte(other, true));
    ::close(other);
    ::close(fd);
    reader.join();
    EXPECT_EQ(counted.load(), kCount - 1) << "the reader counted the file as left";
}

// A removal stopped at each of its steps, as a crash would stop it (the
// process ends there, holding the writers' lock and the reader byte): the
// next reader, or the next writer, finishes it, and every kept account is
// there once, no removed one.
TEST_F(InPlaceRemovalTest, ARemovalCutShortIsFinishedByTheNextReaderOrWriter) {
    constexpr std::int32_t kCount = 40;
    const std::vector<std::int32_t> gone = {2, 7, 36, 11};
    const struct Case {
        const char* what;
        int step;
        bool byWriter;
    } cases[] = {
        {"journal written", 1, false},   {"journal written", 1, true},
        {"some moves done", 2, false},   {"some moves done", 2, true},
        {"moved, not cut", 3, false},    {"moved, not cut", 3, true},
        {"cut, journal left", 4, false}, {"cut, journal left", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.byWriter ? ", then a writer" : ", then a reader"));
        Fill(kCount);
        // This process's index describes the file before the crash.
        ASSERT_EQ(FindAccountRecordNo("example.com", Alias(kCount - 1)), kCount - 1);
        const pid_t child = ::fork();
        if (child == 0) {
            AccountMoveStepHook().Set([&](int step) {
                if (step == c.step) ::_exit(0);
            });
            std::vector<TUserSetting> removed;
            RemoveAccountFileRecords("example.com", gone, {}, removed);
            ::_exit(1);  // never got to the step
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(JournalLeft());
        if (c.byWriter) {
            std::int32_t n = -1;
            ASSERT_TRUE(WriteAccountRecord("example.com", MakeUser(Alias(kCount)), n));
            EXPECT_FALSE(JournalLeft());
            EXPECT_EQ(n, kCount - static_cast<std::int32_t>(gone.size()));
            ExpectAccounts(kCount + 1, gone);
        } else {
            // The enumeration is the first to open the file.
            std::vector<std::string> seen = Enumerated();
            EXPECT_FALSE(JournalLeft());
            EXPECT_EQ(seen.size(), kCount - gone.size());
            ExpectAccounts(kCount, gone);
        }
    }
}

// A journal left beside a file that was since put in its place from
// elsewhere (another inode) is not applied to it.
TEST_F(InPlaceRemovalTest, AJournalOfAnotherFileIsNotApplied) {
    Fill(40);
    const pid_t child = ::fork();
    if (child == 0) {
        AccountMoveStepHook().Set([](int step) {
            if (step == 2) ::_exit(0);
        });
        std::vector<TUserSetting> removed;
        RemoveAccountFileRecords("example.com", {1, 2}, {}, removed);
        ::_exit(1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(JournalLeft());
    // A copy of 40 records under a new inode, as a restore would make it.
    const std::string before = testing::ReadRaw(file_);
    testing::WriteRaw(file_ + ".restored", before);
    ASSERT_EQ(::rename((file_ + ".restored").c_str(), file_.c_str()), 0);
    EXPECT_EQ(Enumerated().size(), 40u);
    EXPECT_FALSE(JournalLeft());
    EXPECT_TRUE(testing::ReadRaw(file_) == before) << "left as it was";
}

// A file large enough to be scanned in parts side by side gives its
// matches once each and in record order, across the ends of the parts.
TEST_F(InPlaceRemovalTest, AScanInPartsFindsEveryMatchInOrder) {
    constexpr std::int32_t kCount = 40000;
    std::vector<TUserSetting> records;
    records.reserve(kCount);
    for (std::int32_t i = 0; i < kCount; ++i) records.push_back(MakeUser(Alias(i)));
    ASSERT_TRUE(WriteAccountFile("example.com", records));
    records.clear();
    const auto every = [](std::string_view aliases) {
        const std::int32_t n = std::stoi(std::string(aliases.substr(1)));
        return n % 1000 == 0 || n % 12500 == 12499 || n % 12500 == 0;
    };
    std::vector<std::int32_t> numbers;
    std::vector<std::string> aliasLists;
    ASSERT_TRUE(FindAccountFileMatches("example.com", "", every, numbers, aliasLists));
    std::vector<std::int32_t> wanted;
    for (std::int32_t i = 0; i < kCount; ++i)
        if (every(Alias(i))) wanted.push_back(i);
    EXPECT_EQ(numbers, wanted);
    ASSERT_EQ(aliasLists.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(aliasLists[i], Alias(numbers[i]));
    // Lists without the prefix (compared ignoring case) are passed over.
    ASSERT_TRUE(FindAccountFileMatches("example.com", "U3", every, numbers, aliasLists));
    wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                [](std::int32_t i) { return Alias(i).rfind("u3", 0) != 0; }),
                 wanted.end());
    EXPECT_EQ(numbers, wanted);
}

}  // namespace
}  // namespace corvane
