#include "core/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::TempDir;
using testing::WriteRaw;

// The names in Folder, so that a temporary file left behind shows.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(AtomicFileTest, ReplacesTheContentAndKeepsTheModeOfTheOldFile) {
    TempDir dir;
    const std::string file = dir.File("settings.cfg");
    WriteRaw(file, "old content");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    const std::string data("new\0bytes\r\n", 11);
    ASSERT_TRUE(ReplaceFileAtomic(file, data));
    EXPECT_EQ(ReadRaw(file), data);
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0640u);
    EXPECT_EQ(NamesIn(dir.Folder()), std::vector<std::string>{"settings.cfg"});

    ASSERT_TRUE(ReplaceFileAtomic(file, ""));
    EXPECT_EQ(ReadRaw(file), "");
}

TEST(AtomicFileTest, ANewFileTakesTheUmask) {
    TempDir dir;
    const mode_t old = ::umask(027);
    const bool ok = ReplaceFileAtomic(dir.File("size.dat"), "1\r\n2\r\n");
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(StatOf(dir.File("size.dat")).st_mode & 07777, 0640u);
}

TEST(AtomicFileTest, KeepsTheOwnerWhereTheProcessMayGiveFilesAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may keep another owner";
    TempDir dir;
    const std::string file = dir.File("domain.cfg");
    WriteRaw(file, "old");
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(ReplaceFileAtomic(file, "new"));
    const struct stat st = StatOf(file);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(ReadRaw(file), "new");
}

TEST(AtomicFileTest, MakesMissingFoldersOnlyWhenAsked) {
    TempDir dir;
    const std::string file = dir.File("config/example.com/domain.cfg");
    EXPECT_FALSE(ReplaceFileAtomic(file, "x"));
    EXPECT_FALSE(fs::exists(dir.File("config")));
    ASSERT_TRUE(ReplaceFileAtomic(file, "x", true));
    EXPECT_EQ(ReadRaw(file), "x");
}

TEST(AtomicFileTest, RefusesBadNamesAndFoldersWithoutLeavingAnythingBehind) {
    TempDir dir;
    fs::create_directories(dir.File("folder"));
    WriteRaw(dir.File("keep"), "kept");
    struct Case {
        std::string name;
        const char* why;
    };
    const Case cases[] = {
        {"", "empty"},
        {dir.File(std::string(300, 'n')), "longer than 255 characters"},
        {dir.File("ke") + std::string(1, '\0') + "ep", "holds a NUL"},
        {dir.File("folder"), "a folder"},
        {dir.File("folder/"), "a folder name"},
    };
    for (const Case& c : cases) EXPECT_FALSE(ReplaceFileAtomic(c.name, "data", true)) << c.why;
    EXPECT_EQ(ReadRaw(dir.File("keep")), "kept");
    EXPECT_TRUE(fs::is_directory(dir.File("folder")));
    EXPECT_TRUE(fs::is_empty(dir.File("folder")));
    std::vector<std::string> names = NamesIn(dir.Folder());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "keep"}));
}

}  // namespace
}  // namespace corvane
