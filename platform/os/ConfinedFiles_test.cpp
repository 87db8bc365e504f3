/*
 * Runs the descriptor-based file routines against a real folder tree that holds symbolic links
 * leading out of it. Each test starts with two new temporary folders: one is the confined root,
 * the other holds the files the links point at. The tests open folders below the root, hand those
 * descriptors to the read, write, link, copy and removal calls, and then look at the result by
 * path. Tests that replace, link or remove entries also check that the outside files still hold
 * their text.
 */
#include "platform/os/ConfinedFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

class ConfinedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_.File("a/b"));
        testing::WriteRaw(root_.File("a/b/file.txt"), "inside");
        testing::WriteRaw(outside_.File("secret.txt"), "outside");
        fs::create_directories(outside_.File("deep"));
        testing::WriteRaw(outside_.File("deep/more.txt"), "outside");
        // One link stands where a folder would be and the next where a file would be, so both a
        // middle part and the last name of a path can lead outside.
        fs::create_directory_symlink(outside_.Path(), root_.File("a/out"));
        fs::create_symlink(outside_.File("secret.txt"), root_.File("a/b/evil.txt"));
    }
    void ExpectOutsideIntact() {
        EXPECT_EQ(testing::ReadRaw(outside_.File("secret.txt")), "outside");
        EXPECT_EQ(testing::ReadRaw(outside_.File("deep/more.txt")), "outside");
    }

    testing::TempDir root_;
    testing::TempDir outside_;
};

TEST_F(ConfinedFilesTest, FoldersAreOpenedPartByPartWithoutLinks) {
    struct Case {
        const char* relative;
        bool opens;
    };
    // An empty path opens the root itself, and "./a//b/" comes down to the parts a and b. "a/../a"
    // is refused although it would end inside the root, since a ".." part is never resolved.
    const Case cases[] = {
        {"", true},         {"a", true},           {"a/b", true},           {"./a//b/", true},
        {"a/out", false},   {"a/out/deep", false}, {"a/b/file.txt", false}, {"a/../a", false},
        {"missing", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenConfinedFolder(root_.Path(), c.relative).IsOpen(), c.opens) << c.relative;
    // Made when missing, never through a link.
    EXPECT_TRUE(OpenConfinedFolder(root_.Path(), "a/new/deeper", true).IsOpen());
    EXPECT_TRUE(fs::is_directory(root_.File("a/new/deeper")));
    EXPECT_FALSE(OpenConfinedFolder(root_.Path(), "a/out/made", true).IsOpen());
    // The false result alone would not show whether the folder had first been made on the far side
    // of the link.
    EXPECT_FALSE(fs::exists(outside_.File("made")));
}

// Files are read whole at every size around the read buffer's, and the
// status handed back is the file's own.
TEST_F(ConfinedFilesTest, FilesAreReadWholeAtEverySize) {
    const TConfinedFolder b = OpenConfinedFolder(root_.Path(), "a/b");
    ASSERT_TRUE(b.IsOpen());
    for (const std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 200001u}) {
        std::string text(size, 'x');
        // The letters repeat every 23 bytes, and 65536 leaves 9 over when divided by 23, so a
        // block of that size read twice or put in the wrong place shifts the pattern and the
        // comparison fails.
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
        testing::WriteRaw(root_.File("a/b/sized"), text);
        std::string data;
        struct stat st {};
        ASSERT_TRUE(ConfinedReadFile(b, "sized", data, UINT64_MAX, &st)) << size;
        EXPECT_EQ(data, text) << size;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), size);
        // One byte over the limit is refused.
        if (size > 0) {
            // Size 0 is kept out because 0 - 1 wraps to the largest unsigned value, which would be
            // no limit at all.
            EXPECT_FALSE(ConfinedReadFile(b, "sized", data, size - 1)) << size;
        }
    }
}

TEST_F(ConfinedFilesTest, ReadsAndWritesNeverGoThroughALink) {
    const TConfinedFolder b = OpenConfinedFolder(root_.Path(), "a/b");
    ASSERT_TRUE(b.IsOpen());
    std::string data;
    EXPECT_TRUE(ConfinedReadFile(b, "file.txt", data));
    EXPECT_EQ(data, "inside");
    EXPECT_FALSE(ConfinedReadFile(b, "evil.txt", data));
    // The earlier read left "inside" here, so an empty string proves that a failed read clears the
    // caller's data.
    EXPECT_EQ(data, "");
    EXPECT_FALSE(ConfinedReadFile(b, "file.txt", data, 3));  // larger than allowed
    // This path leads back to the same readable file; it fails because a name may not contain '/'.
    EXPECT_FALSE(ConfinedReadFile(b, "../b/file.txt", data));

    ::chmod(root_.File("a/b/file.txt").c_str(), 0640);
    ASSERT_TRUE(ConfinedWriteFile(b, "file.txt", "new"));
    EXPECT_EQ(testing::ReadRaw(root_.File("a/b/file.txt")), "new");
    // The write puts a new file in place by a rename, so 0640 is still there only if the mode was
    // carried over from the old one.
    EXPECT_EQ(fs::status(root_.File("a/b/file.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A link at the name is replaced by the file, not written through.
    ASSERT_TRUE(ConfinedWriteFile(b, "evil.txt", "replaced"));
    EXPECT_FALSE(fs::is_symlink(root_.File("a/b/evil.txt")));
    EXPECT_EQ(testing::ReadRaw(root_.File("a/b/evil.txt")), "replaced");
    ExpectOutsideIntact();
    // Nothing temporary is left behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(root_.File("a/b"))) entries += e.exists();
    // The two are file.txt and evil.txt; a leftover temporary file would make it three.
    EXPECT_EQ(entries, 2);
}

// A linked copy replaces its target whole and leaves no work name; a link
// or a folder as the source is refused and changes nothing.
TEST_F(ConfinedFilesTest, LinkedCopiesReplaceTheTargetWholeAndRefuseLinks) {
    const TConfinedFolder a = OpenConfinedFolder(root_.Path(), "a");
    const TConfinedFolder b = OpenConfinedFolder(root_.Path(), "a/b");
    ASSERT_TRUE(a.IsOpen() && b.IsOpen());
    testing::WriteRaw(root_.File("a/reserved.txt"), "");
    ASSERT_TRUE(ConfinedLinkFile(b, "file.txt", a, "reserved.txt"));
    EXPECT_EQ(testing::ReadRaw(root_.File("a/reserved.txt")), "inside");
    // The source stays when the copy goes.
    ASSERT_TRUE(ConfinedRemoveFile(a, "reserved.txt"));
    // Both names were hard links to one file, so removing one must leave the content reachable
    // through the other.
    EXPECT_EQ(testing::ReadRaw(root_.File("a/b/file.txt")), "inside");

    struct Case {
        const char* source;
        const char* target;
    };
    const Case refused[] = {
        {"evil.txt", "stolen.txt"}, {"missing.txt", "x.txt"}, {"file.txt", "../x.txt"}};
    for (const Case& c : refused) {
        EXPECT_FALSE(ConfinedLinkFile(b, c.source, a, c.target)) << c.source;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root_.File("a/x.txt"))));
    }
    EXPECT_FALSE(ConfinedLinkFile(a, "b", a, "folder"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root_.File("a")))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // The full listing also catches stolen.txt, folder and any work name that a refused call might
    // have left.
    EXPECT_EQ(left, (std::vector<std::string>{"b", "out"}));
    ExpectOutsideIntact();
}

TEST_F(ConfinedFilesTest, TreesAreCopiedWithoutLinksAndRemovedWithThem) {
    const TConfinedFolder top = OpenConfinedFolder(root_.Path(), "");
    ASSERT_TRUE(top.IsOpen());
    std::vector<std::string> skipped;
    ASSERT_TRUE(ConfinedCopyTree(top, "a", top, "copy", &skipped));
    EXPECT_EQ(testing::ReadRaw(root_.File("copy/b/file.txt")), "inside");
    // symlink_status looks at the entry itself; a plain exists would follow a copied link and
    // report on its target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_.File("copy/out"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_.File("copy/b/evil.txt"))));
    EXPECT_EQ(skipped.size(), 2u);

    // A copied file keeps its time; FailIfExists keeps what stands there.
    const TConfinedFolder b = OpenConfinedFolder(root_.Path(), "a/b");
    EXPECT_TRUE(ConfinedCopyFile(b, "file.txt", b, "twin.txt", true));
    EXPECT_EQ(fs::last_write_time(root_.File("a/b/twin.txt")),
              fs::last_write_time(root_.File("a/b/file.txt")));
    testing::WriteRaw(root_.File("a/b/twin.txt"), "kept");
    EXPECT_FALSE(ConfinedCopyFile(b, "file.txt", b, "twin.txt", true));
    EXPECT_EQ(testing::ReadRaw(root_.File("a/b/twin.txt")), "kept");
    EXPECT_FALSE(ConfinedCopyFile(b, "evil.txt", b, "stolen.txt", false));

    std::int64_t bytes = 0, files = 0;
    EXPECT_TRUE(ConfinedRemoveTree(top, "a", &bytes, &files));
    EXPECT_FALSE(fs::exists(root_.File("a")));
    EXPECT_EQ(files, 2);
    // file.txt has 6 bytes ("inside") and twin.txt 4 ("kept"); the two links are removed but add
    // nothing to either total.
    EXPECT_EQ(bytes, 10);
    ExpectOutsideIntact();

    EXPECT_FALSE(ConfinedRemoveFile(top, "copy"));  // a folder
    EXPECT_TRUE(ConfinedRename(top, "copy", top, "moved"));
    EXPECT_TRUE(fs::is_directory(root_.File("moved/b")));
}

}  // namespace
}  // namespace corvane
