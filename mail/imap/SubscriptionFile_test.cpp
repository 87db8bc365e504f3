/*
 * Tests merging and moving subscription lists on real files in temporary directories. Contents are
 * compared as raw bytes, so line ends count as well. A table drives the merge rules, a second test
 * moves a list from a work folder into a mailbox, and a third runs merges from several threads
 * against one file.
 */
#include "mail/imap/SubscriptionFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// Merging keeps what the file holds, adds each new name once (ignoring
// case, also among the new names) and never writes a name that would break
// the line format.
TEST(SubscriptionFileTest, MergeKeepsTheFileAndAddsOnlyNewSafeNames) {
    struct Case {
        const char* label;
        bool exists;
        std::string before;
        std::vector<std::string> names;
        std::string after;  // "" with Exists false: no file
        bool fileAfter;
    };
    // Adding "Beta" rewrites the file, so the CR LF end and the blank line of that case disappear.
    // The last case adds nothing, so the file is not rewritten and keeps its CR LF ends.
    const std::vector<Case> cases = {
        {"new file", false, "", {"INBOX/Sent", "Archive"}, "INBOX/Sent\nArchive\n", true},
        {"nothing to add makes no file", false, "", {}, "", false},
        {"existing lines kept in order",
         true,
         "Zeta\r\nAlpha\n\nINBOX/Old\n",
         {"Beta"},
         "Zeta\nAlpha\nINBOX/Old\nBeta\n",
         true},
        {"duplicates differing in case",
         true,
         "INBOX/Sent\nArchive\n",
         {"inbox/sent", "ARCHIVE", "Work", "work", "Work"},
         "INBOX/Sent\nArchive\nWork\n",
         true},
        {"hostile names refused",
         true,
         "Keep\n",
         {"", "evil\r\nINBOX", "two\nlines", std::string("nul\0x", 5), "tab\there", "del\x7f",
          "Fine/Name &AMQ-"},
         "Keep\nFine/Name &AMQ-\n",
         true},
        {"an unchanged file is left alone", true, "A\r\nB\r\n", {"a", "b"}, "A\r\nB\r\n", true},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const std::string file = dir.File("subscribed.dat");
        if (c.exists) WriteRaw(file, c.before);
        // Refused and already listed names are no failure, so true is expected even where nothing
        // is added.
        EXPECT_TRUE(MergeSubscriptions(file, c.names)) << c.label;
        EXPECT_EQ(std::filesystem::exists(file), c.fileAfter) << c.label;
        if (c.fileAfter) {
            EXPECT_EQ(ReadRaw(file), c.after) << c.label;
        }
    }
}

// The work folder's list joins the mailbox's one and leaves the work folder.
TEST(SubscriptionFileTest, MoveSubscriptionsIntoMergesAndRemovesTheSource) {
    testing::TempDir work, mailbox;
    // A source folder without a list counts as success and must not create a list in the target.
    EXPECT_TRUE(MoveSubscriptionsInto(work.Folder(), mailbox.Folder()));
    EXPECT_FALSE(std::filesystem::exists(mailbox.File("subscribed.dat")));

    WriteRaw(work.File("subscribed.dat"), "INBOX/Sent\nProjects/2026\n");
    // The move locks only the target's list, so the source's lock file is laid down by hand to
    // give the removal something to act on.
    WriteRaw(work.File("subscribed.dat.lock"), "");
    // The two lists spell one folder differently. The target's "INBOX/sent" stays, and only
    // "Projects/2026" is appended.
    WriteRaw(mailbox.File("subscribed.dat"), "INBOX/sent\nLocal\n");
    EXPECT_TRUE(MoveSubscriptionsInto(work.Folder(), mailbox.Folder()));
    EXPECT_EQ(ReadRaw(mailbox.File("subscribed.dat")), "INBOX/sent\nLocal\nProjects/2026\n");
    EXPECT_FALSE(std::filesystem::exists(work.File("subscribed.dat")));
    EXPECT_FALSE(std::filesystem::exists(work.File("subscribed.dat.lock")))
        << "a lock file left behind would be moved into the mailbox under a new name";
}

// Merges running side by side lose none of each other's names.
TEST(SubscriptionFileTest, ConcurrentMergesKeepEveryName) {
    testing::TempDir dir;
    const std::string file = dir.File("subscribed.dat");
    constexpr int kNames = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&file, t] {
            // One name per call makes each thread load and replace the file again and again, which
            // gives the merges many chances to overlap.
            for (int i = 0; i < kNames; ++i)
                MergeSubscriptions(file, {"T" + std::to_string(t) + "/" + std::to_string(i)});
        });
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> lines = SubscriptionLines(ReadRaw(file));
    // Four threads with 40 distinct names each must leave 160 lines; a merge that overwrote
    // another's result would leave fewer.
    EXPECT_EQ(lines.size(), 4u * kNames);
}

}  // namespace
}  // namespace corvane
