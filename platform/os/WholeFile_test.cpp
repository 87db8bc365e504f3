#include "platform/os/WholeFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/LoggingHook.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using testing::ReadRaw;
using testing::WriteRaw;

// A file whose full name is longer than 255 characters, inside Dir.
std::string MakeLongNamedFile(const TempDir& dir) {
    std::string folder = dir.Path();
    while (folder.size() < 260) folder += "/" + std::string(40, 'd');
    fs::create_directories(folder);
    const std::string name = folder + "/long.txt";
    WriteRaw(name, "content");
    return name;
}

// Runs a block with the current folder set to Dir, restoring it after.
class InFolder {
  public:
    explicit InFolder(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(old_); }

  private:
    fs::path old_;
};

TEST(WholeFile, LoadFileToStringContentsAndByteOrderMark) {
    struct Case {
        const char* name;
        std::string content;
        bool stripBOM;
        std::string expected;
    };
    const Case cases[] = {
        {"bom stripped",
         "\xEF\xBB\xBF"
         "abc",
         true, "abc"},
        {"bom kept",
         "\xEF\xBB\xBF"
         "abc",
         false,
         "\xEF\xBB\xBF"
         "abc"},
        {"bare bom", "\xEF\xBB\xBF", true, ""},
        {"two bom bytes", "\xEF\xBB", true, "\xEF\xBB"},
        {"bom not at start", "a\xEF\xBB\xBF", true, "a\xEF\xBB\xBF"},
        {"binary", std::string("a\0b\r\n\xFF", 6), false, std::string("a\0b\r\n\xFF", 6)},
        {"empty", "", true, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(dir.File("f"), c.content);
        EXPECT_EQ(LoadFileToString(dir.File("f"), false, false, c.stripBOM), c.expected);
    }
    const std::string big(3 * 1024 * 1024 + 7, 'z');
    WriteRaw(dir.File("big"), big);
    EXPECT_EQ(LoadFileToString(dir.File("big")), big);
}

TEST(WholeFile, LoadFileToStringFailuresAndDeleteAfterRead) {
    TempDir dir;
    EXPECT_EQ(LoadFileToString(""), "");
    EXPECT_EQ(LoadFileToString(dir.File("missing"), true), "");
    EXPECT_EQ(LoadFileToString(dir.Path()), "");  // a folder

    WriteRaw(dir.File("once"), "data");
    EXPECT_EQ(LoadFileToString(dir.File("once"), true), "data");
    EXPECT_FALSE(fs::exists(dir.File("once")));

    // Paths longer than 255 characters are ordinary paths here.
    const std::string longName = MakeLongNamedFile(dir);
    EXPECT_EQ(LoadFileToString(longName), "content");
    EXPECT_EQ(ReadFileHead(longName), "content");
    EXPECT_TRUE(CanOpenFileForWriting(longName));
    EXPECT_TRUE(SaveStringToFile("new", longName));
    EXPECT_EQ(ReadRaw(longName), "new");
    // Beyond the system's limit nothing can be bound.
    const std::string tooLong = dir.File(std::string(MaxFileNameLength, 'n'));
    EXPECT_EQ(LoadFileToString(tooLong), "");
    EXPECT_FALSE(SaveStringToFile("new", tooLong));
}

std::vector<std::string> gWholeFileLog;
bool CollectWholeFileLog(const char* msg) {
    gWholeFileLog.emplace_back(msg);
    return true;
}

// A file that cannot be written is no silent false: the name and the
// reason reach the log.
TEST(WholeFile, AFailedSaveIsLoggedWithItsPathAndReason) {
    TempDir dir;
    WriteRaw(dir.File("plain"), "a file where a folder should be");
    const TLoggingProc saved = GetLoggingProc();
    gWholeFileLog.clear();
    SetLoggingProc(CollectWholeFileLog);
    const bool saved1 = SaveStringToFile("x", dir.File("plain/inside.txt"));
    SetLoggingProc(saved);
    EXPECT_FALSE(saved1);
    ASSERT_EQ(gWholeFileLog.size(), 1u);
    EXPECT_NE(gWholeFileLog[0].find(dir.File("plain/inside.txt")), std::string::npos);
    EXPECT_NE(gWholeFileLog[0].find("Not a directory"), std::string::npos) << gWholeFileLog[0];
}

TEST(WholeFile, SaveStringToFileWritesAppendsAndCreatesFolders) {
    TempDir dir;
    const std::string f = dir.File("s.txt");
    EXPECT_TRUE(SaveStringToFile("first", f));
    EXPECT_TRUE(SaveStringToFile("2nd", f));  // truncates
    EXPECT_EQ(ReadRaw(f), "2nd");
    EXPECT_TRUE(SaveStringToFile("+more", f, false, true));
    EXPECT_EQ(ReadRaw(f), "2nd+more");
    EXPECT_TRUE(SaveStringToFile("", f, false, true));  // append nothing
    EXPECT_EQ(ReadRaw(f), "2nd+more");
    EXPECT_TRUE(SaveStringToFile("", f));  // empty text: empty file
    EXPECT_EQ(ReadRaw(f), "");
    EXPECT_TRUE(fs::exists(f));

    EXPECT_TRUE(SaveStringToFile("new", dir.File("appended.txt"), false, true));
    EXPECT_EQ(ReadRaw(dir.File("appended.txt")), "new");

    EXPECT_TRUE(SaveStringToFile("x", dir.File("a/b/c.txt")));
    EXPECT_EQ(ReadRaw(dir.File("a/b/c.txt")), "x");

    EXPECT_TRUE(SaveStringToFile("", f, true));  // deletes
    EXPECT_FALSE(fs::exists(f));
    EXPECT_FALSE(SaveStringToFile("", f, true));  // nothing left to delete
    EXPECT_FALSE(fs::exists(f));

    EXPECT_FALSE(SaveStringToFile("x", ""));
    WriteRaw(dir.File("plain"), "p");
    EXPECT_FALSE(SaveStringToFile("x", dir.File("plain/under/file.txt")));  // parent is a file
}

TEST(WholeFile, SaveStringToFileRaisesWhenTheWriteFails) {
    EXPECT_THROW(SaveStringToFile("no room", "/dev/full"), EInOutError);
    EXPECT_THROW(SaveStringToFile("no room", "/dev/full", false, true), EInOutError);
}

TEST(WholeFile, ReadFileHeadReadsTheFirstBlock) {
    TempDir dir;
    std::string data;
    for (int i = 0; i < 40000; ++i) data += static_cast<char>('a' + i % 26);
    WriteRaw(dir.File("long"), data);
    EXPECT_EQ(ReadFileHead(dir.File("long")), data.substr(0, FileHeadSize));
    WriteRaw(dir.File("short"), "short");
    EXPECT_EQ(ReadFileHead(dir.File("short")), "short");
    EXPECT_EQ(ReadFileHead(dir.File("missing")), "");
}

TEST(WholeFile, PseudoFilesWithoutASizeAreReadToTheirEnd) {
    // /proc files report a size of 0 but have content.
    const std::string status = LoadFileToString("/proc/self/status", false, false, false);
    EXPECT_NE(status.find("Name:"), std::string::npos);
    const std::string head = ReadFileHead("/proc/self/maps");
    EXPECT_FALSE(head.empty());
    EXPECT_LE(head.size(), static_cast<std::size_t>(FileHeadSize));
}

TEST(WholeFile, AssignLeavesLongNamesUnbound) {
    TempDir dir;
    TBinaryFile f;
    AssignFileName(f, dir.File("ok"));
    EXPECT_TRUE(f.IsAssigned());
    AssignFileName(f, std::string(MaxFileNameLength + 1, 'n'));
    EXPECT_FALSE(f.IsAssigned());
    EXPECT_FALSE(f.Rewrite());
    TTextFile t;
    AssignTextFileName(t, std::string(300, 'n'));
    EXPECT_TRUE(t.IsAssigned());
    AssignTextFileName(t, std::string(MaxFileNameLength + 1, 'n'));
    EXPECT_FALSE(t.IsAssigned());
    EXPECT_FALSE(t.Rewrite());
}

TEST(WholeFile, TrailingSlashAndAbsolutePaths) {
    struct SlashCase {
        const char* path;
        bool present;
        const char* expected;
    };
    const SlashCase slash[] = {
        {"a", true, "a/"},    {"a/", true, "a/"},    {"a/", false, "a"},
        {"a//", false, "a/"}, {"a", false, "a"},     {"", true, ""},
        {"", false, ""},      {"a\\", true, "a\\/"}, {"/", false, ""},
    };
    for (const auto& c : slash)
        EXPECT_EQ(SetTrailingSlash(c.path, c.present), c.expected) << c.path << " " << c.present;

    // A path splits at its last '/' into FolderOf and FileNameOf; only '/'
    // separates. The extension is that of the name part alone.
    const char* const splits[][4] = {
        {"/var/mail/x.tmp", "/var/mail/", "x.tmp", ".tmp"},
        {"x.tar.gz", "", "x.tar.gz", ".gz"},
        {"a.d/", "a.d/", "", ""},
        {"a.d/file", "a.d/", "file", ""},
        {"", "", "", ""},
        {"a\\b", "", "a\\b", ""},
    };
    for (const auto& c : splits) {
        EXPECT_EQ(FolderOf(c[0]), c[1]) << c[0];
        EXPECT_EQ(FileNameOf(c[0]), c[2]) << c[0];
        EXPECT_EQ(FileExtensionOf(c[0]), c[3]) << c[0];
    }

    struct AbsCase {
        const char* path;
        bool expected;
    };
    const AbsCase abs[] = {{"/x", true}, {"\\x", true}, {"x/", false}, {"", false}, {"./x", false}};
    for (const auto& c : abs) EXPECT_EQ(IsAbsolutePath(c.path), c.expected) << c.path;
}

TEST(WholeFile, AbsolutePathResolvesAgainstTheCurrentFolderByName) {
    const std::string cwd = fs::current_path().string();
    const std::string here = cwd == "/" ? "" : cwd;
    const std::string parent = fs::current_path().parent_path().string();
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"t1", here + "/t1"},
        {"t1/", here + "/t1/"},
        {"./t1/../t2//x/", here + "/t2/x/"},
        {".", cwd},
        {"./", here + "/"},
        {"../x", (parent == "/" ? "" : parent) + "/x"},
        {"/a/./b/../c", "/a/c"},
        {"/a//b/", "/a/b/"},
        {"/../..", "/"},
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AbsolutePath(c.path), c.expected) << c.path;
}

TEST(WholeFile, ForceDirectoriesCreatesParentsFirst) {
    TempDir dir;
    EXPECT_TRUE(ForceDirectories(dir.File("x/y/z/")));
    EXPECT_TRUE(fs::is_directory(dir.File("x/y/z")));
    EXPECT_TRUE(ForceDirectories(dir.File("x/y")));  // exists already
    EXPECT_TRUE(ForceDirectories(dir.Folder()));
    EXPECT_FALSE(ForceDirectories(""));

    WriteRaw(dir.File("file"), "f");
    EXPECT_FALSE(ForceDirectories(dir.File("file/sub")));

    // Relative paths: one- and two-character folders are never created.
    InFolder in(dir.Path());
    EXPECT_FALSE(ForceDirectories("ab"));
    EXPECT_FALSE(fs::exists(dir.File("ab")));
    EXPECT_FALSE(ForceDirectories("q/"));
    EXPECT_FALSE(ForceDirectories("ab/cd"));  // 'ab' is not made, so neither is 'ab/cd'
    EXPECT_TRUE(ForceDirectories("abc/def/"));
    EXPECT_TRUE(fs::is_directory(dir.File("abc/def")));
}

TEST(WholeFile, OpenForWritingAndWaitForUnlock) {
    TempDir dir;
    WriteRaw(dir.File("w"), "w");
    EXPECT_TRUE(CanOpenFileForWriting(dir.File("w")));
    EXPECT_FALSE(CanOpenFileForWriting(dir.File("missing")));
    EXPECT_FALSE(fs::exists(dir.File("missing")));  // not created
    EXPECT_FALSE(CanOpenFileForWriting(dir.Path()));

    EXPECT_FALSE(WaitForFileUnlocked(dir.File("missing"), 60000));  // at once
    EXPECT_TRUE(WaitForFileUnlocked(dir.File("w"), 100));
    if (::geteuid() != 0) {
        ::chmod(dir.File("w").c_str(), 0444);
        EXPECT_FALSE(WaitForFileUnlocked(dir.File("w"), 50));
    }
}

TEST(WholeFile, TemporaryAndProgramFolders) {
    const std::string program = GetProgramFolder();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.back(), '/');
    EXPECT_TRUE(fs::exists(program + "platform_tests"));

    std::string path = "old";
    GetTempDirectory(false, false, path);
    EXPECT_EQ(path, "/tmp/");
    GetTempPathKind(0, true, false, path);
    EXPECT_EQ(path, "/tmp/");
    GetFolderKind1(true, false, path);
    EXPECT_EQ(path, "");
    GetFolderKind2(false, false, path);
    EXPECT_EQ(path, program);
    GetTempPathKind(7, false, false, path);
    EXPECT_EQ(path, program);
}

}  // namespace
}  // namespace corvane
