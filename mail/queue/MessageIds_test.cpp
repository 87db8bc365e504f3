#include "mail/queue/MessageIds.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

TSystemTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
    TSystemTime st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    st.wSecond = static_cast<std::uint16_t>(second);
    st.wMilliseconds = static_cast<std::uint16_t>(ms);
    return st;
}

// Puts the memory of the last milliseconds on a value no test time uses.
void ForgetLastMilliseconds() {
    MakeMessageFileNameAt(At(2000, 1, 1, 0, 0, 0, 555));
}

TEST(MessageIds, LettersAndDigitsFromTheTime) {
    struct Case {
        TSystemTime time;
        const char* id;
    };
    const Case cases[] = {
        {At(2010, 3, 4, 5, 6, 7, 890), "MIK89007"},
        {At(2024, 12, 31, 23, 59, 59, 0), "BJM00059"},
        {At(2000, 1, 1, 0, 0, 0, 1), "ZBB00100"},
        {At(2019, 6, 15, 12, 30, 45, 999), "GST99945"},
    };
    for (const Case& c : cases) {
        ForgetLastMilliseconds();
        EXPECT_EQ(MakeMessageFileNameAt(c.time), c.id);
    }
}

TEST(MessageIds, TwoCallsInOneMillisecondDifferByAHundred) {
    ForgetLastMilliseconds();
    const TSystemTime t = At(2010, 3, 4, 5, 6, 7, 890);
    EXPECT_EQ(MakeMessageFileNameAt(t), "MIK89007");
    EXPECT_EQ(MakeMessageFileNameAt(t), "MIK89107");
    // Only the call just before counts: a third call repeats the first id.
    EXPECT_EQ(MakeMessageFileNameAt(t), "MIK89007");
    // Milliseconds raised to 1000 give six digits, cut to five.
    const TSystemTime late = At(2010, 3, 4, 5, 6, 7, 999);
    EXPECT_EQ(MakeMessageFileNameAt(late), "MIK99907");
    EXPECT_EQ(MakeMessageFileNameAt(late), "MIK10000");
}

// Run under a pinned clock by PinnedClockGivesTheDocumentedIds: prints the
// ids of three calls.
TEST(MessageIdsChild, PrintIds) {
    if (!::getenv("CORVANE_MESSAGE_ID_CHILD")) GTEST_SKIP() << "run by another test";
    std::printf("IDS %s %s %s\n", MakeMessageFileName().c_str(), MakeMessageFileName().c_str(),
                MakeMessageFileName().c_str());
}

TEST(MessageIds, PinnedClockGivesTheDocumentedIds) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The sanitizer runtime would refuse to start behind the preloaded
    // clock library without the link-order check switched off. The clock
    // stands half a millisecond into 890, since faketime reads its
    // fraction as a binary number (".890" is a hair below it).
    const std::string command =
        "env TZ=UTC CORVANE_MESSAGE_ID_CHILD=1 "
        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "
        "faketime -f '2010-03-04 05:06:07.8905' " +
        testing::ShellQuote(self) + " --gtest_filter=MessageIdsChild.PrintIds";
    const testing::ToolResult result = testing::RunTool(command, 60);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::size_t at = result.output.find("IDS ");
    ASSERT_NE(at, std::string::npos) << result.output;
    std::istringstream ids(result.output.substr(at + 4));
    std::string a, b, c;
    ids >> a >> b >> c;
    EXPECT_EQ(a, "MIK89007");
    EXPECT_EQ(b, "MIK89107");
    EXPECT_EQ(c, "MIK89007");
}

TEST(MessageIds, ConcurrentIdsAndFilesNamedAfterThem) {
    testing::TempDir dir;
    constexpr int kThreads = 16;
    constexpr int kFilesEach = 25;
    std::vector<std::vector<std::string>> names(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFilesEach; ++i) {
                std::string id;
                const std::string name = CreateMessageIdFile(dir.Folder(), ".tmp", id);
                if (name.empty() || id.size() != 8 || name != dir.Folder() + id + ".tmp") {
                    ++failures;
                    continue;
                }
                // Each file gets its writer's own text; a name handed out
                // twice would be overwritten by the second writer.
                testing::WriteRaw(name, std::to_string(t) + ":" + std::to_string(i));
                names[t].push_back(name);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<std::string> all;
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < names[t].size(); ++i) {
            all.insert(names[t][i]);
            EXPECT_EQ(testing::ReadRaw(names[t][i]), std::to_string(t) + ":" + std::to_string(i));
        }
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kFilesEach));
    std::size_t onDisk = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++onDisk;
    }
    EXPECT_EQ(onDisk, all.size());

    // Ids made at once from one pinned time: of two calls in a row the
    // second is always one millisecond on, so the values stay in the two
    // the bump allows.
    const TSystemTime t = At(2010, 3, 4, 5, 6, 7, 890);
    std::vector<std::vector<std::string>> ids(kThreads);
    threads.clear();
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 500; ++n) ids[i].push_back(MakeMessageFileNameAt(t));
        });
    for (std::thread& th : threads) th.join();
    for (const auto& list : ids)
        for (const std::string& id : list) EXPECT_TRUE(id == "MIK89007" || id == "MIK89107") << id;

    std::string id = "old";
    EXPECT_EQ(CreateMessageIdFile(dir.File("missing/"), ".tmp", id), "");
    EXPECT_EQ(id, "");
}

}  // namespace
}  // namespace corvane
