#include "platform/rtl/FindFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

void Touch(const std::string& path, const std::string& content = "") {
    testing::WriteRaw(path, content);
}

std::map<std::string, std::int32_t> Found(const std::string& path, std::int32_t attr) {
    std::map<std::string, std::int32_t> names;
    TSearchRec rec;
    for (int rc = FindFirst(path, attr, rec); rc == 0; rc = FindNext(rec))
        names[rec.Name] = rec.Attr;
    FindClose(rec);
    return names;
}

TEST(FindFilesTest, MaskMatching) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } const cases[] = {
        {"a.txt", "*", true},
        {"a.txt", "*.txt", true},
        {"a.txt", "*.TXT", false},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {"noext", "*.*", true},
        {".hidden", "*", true},
        {"abc", "a*c", true},
        {"abcbc", "a*bc", true},
        {"abcb", "a*bc", false},
        {"", "*", true},
        {"x", "", false},
        {"a*b", "a*b", true},
        {"aXXb", "a**b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(FindFilesTest, AttributeSetDecidesWhatIsFound) {
    testing::TempDir dir;
    Touch(dir.File("plain.txt"), "12345");
    Touch(dir.File(".hidden"));
    ::mkdir(dir.File("sub").c_str(), 0755);
    Touch(dir.File("readonly"));
    ::chmod(dir.File("readonly").c_str(), 0444);

    const auto all = Found(dir.File("*"), faAnyFile);
    EXPECT_EQ(all.size(), 6u);  // with "." and ".."
    EXPECT_EQ(all.at("sub") & faDirectory, faDirectory);
    EXPECT_EQ(all.at(".") & (faDirectory | faHidden), faDirectory | faHidden);
    EXPECT_EQ(all.at(".hidden") & faHidden, faHidden);
    EXPECT_EQ(all.at("readonly") & faReadOnly, faReadOnly);
    EXPECT_EQ(all.at("plain.txt"), 0);

    const auto filesOnly = Found(dir.File("*"), 0);
    EXPECT_EQ(filesOnly.size(), 2u);
    EXPECT_TRUE(filesOnly.count("plain.txt"));
    EXPECT_TRUE(filesOnly.count("readonly"));
    EXPECT_EQ(Found(dir.File("*"), faDirectory).count("sub"), 1u);
    EXPECT_EQ(Found(dir.File("*"), faDirectory).count(".hidden"), 0u);
}

TEST(FindFilesTest, PlainNameFindsThatEntryAlone) {
    testing::TempDir dir;
    Touch(dir.File("one"), "abc");
    TSearchRec rec;
    ASSERT_EQ(FindFirst(dir.File("one"), faAnyFile, rec), 0);
    EXPECT_EQ(rec.Name, "one");
    EXPECT_EQ(rec.Size, 3);
    struct stat st {};
    ::stat(dir.File("one").c_str(), &st);
    EXPECT_EQ(rec.Time, static_cast<std::int32_t>(st.st_mtime));
    EXPECT_NE(FindNext(rec), 0);
    EXPECT_NE(FindFirst(dir.File("missing"), faAnyFile, rec), 0);
    EXPECT_NE(FindFirst(dir.File("nofolder/*"), faAnyFile, rec), 0);
    EXPECT_NE(FindFirst(dir.Folder(), faAnyFile, rec), 0);  // no name at all
    ASSERT_EQ(FindFirst(dir.Path(), faAnyFile, rec), 0);    // the folder itself
    EXPECT_TRUE(rec.Attr & faDirectory);
    EXPECT_NE(FindFirst(dir.Path(), 0, rec), 0);  // ...but not without faDirectory
}

TEST(FindFilesTest, SymbolicLinksShowTheirTargetAndTheLinkBit) {
    testing::TempDir dir;
    ::mkdir(dir.File("target").c_str(), 0755);
    ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("gone").c_str(), dir.File("dangling").c_str()), 0);
    const auto all = Found(dir.File("*"), faAnyFile);
    EXPECT_EQ(all.at("link") & (faSymLink | faDirectory), faSymLink | faDirectory);
    EXPECT_EQ(all.at("dangling") & (faSymLink | faDirectory), faSymLink);
}

}  // namespace
}  // namespace corvane
