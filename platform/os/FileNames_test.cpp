/*
 * Exercises name filtering, mailbox folders, unique names and the temporary folders against real
 * files. Settings, service word and counter belong to the whole process, so tests install settings
 * through FileNameSettingsScope and set the counter themselves before they rely on a number.
 * Collisions are provoked in two ways: by planting the next names in advance, and by forking two
 * children that start from the same counter.
 */
#include "platform/os/FileNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::TempDir;

// Installs file-name settings for one test and takes them away after it.
class FileNameSettingsScope {
  public:
    explicit FileNameSettingsScope(TFileNameSettings s) {
        // The lambda holds its own copy, since the hook is called long after the parameter s is
        // gone.
        FileNameSettingsHook().Set([s] { return s; });
    }
    ~FileNameSettingsScope() {
        FileNameSettingsHook().Reset();
        // The word is reset along with the hook, even for tests that never set it, so that no
        // later test inherits a service.
        SetServiceTempFolderName("");
    }
};

TFileNameSettings WithPlatform(std::uint8_t platform) {
    TFileNameSettings s;
    s.Platform = platform;
    return s;
}

TEST(FileNames, FilterFileNameCharsByPlatform) {
    struct Case {
        std::uint8_t platform;
        std::string in, out;
    };
    // Platforms 0 and 1 differ only in '/'. Backslash and the control byte pass because they are
    // not in the list, and 7 stands for the values that forbid nothing.
    const Case cases[] = {
        {1, "a<b>c|d", "abcd"},  {0, "a<b>c|d", "abcd"},
        {1, "a/b", "a/b"},       {0, "a/b", "ab"},
        {1, "x\"y*z?", "xyz"},   {1, "c:\\dir\x01", "c:\\dir\x01"},
        {7, "a<b>/c", "a<b>/c"}, {1, "", ""},
    };
    for (const Case& c : cases) {
        // Lives for one row, so its settings are gone before the next row installs others.
        FileNameSettingsScope scope(WithPlatform(c.platform));
        EXPECT_EQ(FilterFileNameChars(c.in), c.out) << c.in << " platform " << int(c.platform);
    }
}

TEST(FileNames, FixTrailingDot) {
    // Trimming comes first: "john. " becomes "john.", and only then is the dot last and replaced.
    EXPECT_EQ(FixTrailingDot("john. "), "john_");
    EXPECT_EQ(FixTrailingDot(""), "");
    EXPECT_EQ(FixTrailingDot(" a.b "), "a.b");
    EXPECT_EQ(FixTrailingDot("."), "_");
}

TEST(FileNames, BuildMailboxFolder) {
    struct Case {
        bool prefix;
        std::uint8_t len;
        std::string domain, alias, base, out;
    };
    // The first row joins "dom1/", "jo/" and "john/". The third shows that a prefix length of 0
    // adds no folder even when prefixes are on, the fourth that a base folder replaces the domain,
    // and the last that the filter runs over the finished path.
    const Case cases[] = {
        {true, 2, "dom1", "john;jd", "", "dom1/jo/john/"},
        {false, 2, "dom1", "john;jd", "", "dom1/john/"},
        {true, 0, "dom1", "john", "", "dom1/john/"},
        {false, 0, "dom1", "john.", "/data/box", "/data/box/john_/"},
        {false, 0, "dom1", "jo<h>n", "", "dom1/john/"},
    };
    for (const Case& c : cases) {
        TFileNameSettings s;
        s.AliasPrefixFolders = c.prefix;
        s.AliasPrefixLength = c.len;
        FileNameSettingsScope scope(s);
        EXPECT_EQ(BuildMailboxFolder(c.domain, c.alias, c.base), c.out) << c.alias;
    }
}

// The four-digit number of a unique name ending in Ext.
int NameNumber(const std::string& name, const std::string& ext) {
    // Counts back from the end: with ".tmp" the digits start 8 characters before it, and "0041"
    // reads as 41. Ext must be the one the name was made with.
    return std::stoi(name.substr(name.size() - ext.size() - 4, 4));
}

TEST(FileNames, UniqueNamesCountOnAndWrap) {
    TempDir dir;
    TFileNameSettings s;
    s.NameSuffix = "n1-";
    FileNameSettingsScope scope(s);
    // The counter steps before it is used, so 40 makes 41 the first number.
    SetUniqueNameCounter(40);
    const std::string a = GetUniqueFileName(dir.Folder(), ".tmp", true);
    const std::string b = GetUniqueFileName(dir.Folder(), ".tmp", true);
    ASSERT_EQ(a.rfind(dir.Folder() + "n1-", 0), 0u) << a;
    // 3 for "n1-", 14 for the time, 4 for the counter and 4 for ".tmp".
    EXPECT_EQ(a.size(), dir.Folder().size() + 3 + 14 + 4 + 4);
    EXPECT_EQ(NameNumber(a, ".tmp"), 41);
    // The next second may have begun between the two calls; the number
    // steps on all the same.
    EXPECT_EQ(NameNumber(b, ".tmp"), 42);
    EXPECT_TRUE(std::filesystem::is_regular_file(a));  // reserved at once
    EXPECT_EQ(std::filesystem::file_size(a), 0u);

    // The second call steps the counter to 10000, which shows as 0000.
    SetUniqueNameCounter(9998);
    EXPECT_EQ(NameNumber(GetUniqueFileName(dir.Folder(), ".x", true), ".x"), 9999);
    EXPECT_EQ(NameNumber(GetUniqueFileName(dir.Folder(), ".x", true), ".x"), 0);
}

TEST(FileNames, UniqueNameMakesItsFolderUnlessNoForce) {
    TempDir dir;
    const std::string made = dir.Folder() + "a/b/";
    const std::string name = GetUniqueFileName(made, ".eml", false);
    EXPECT_TRUE(std::filesystem::is_regular_file(name));
    // Without the folder and NoForce the name comes back, unreserved.
    const std::string missing = dir.Folder() + "none/";
    const std::string loose = GetUniqueFileName(missing, ".eml", true);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(loose.rfind(missing, 0), 0u);
    // The open fails with ENOENT rather than EEXIST, which ends the search at the first name.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(FileNames, TakenNamesAndPlantedLinksAreSkipped) {
    TempDir dir;
    const std::string victim = dir.File("victim");
    testing::WriteRaw(victim, "keep");
    // Plant the next names: a file and a link to the victim.
    SetUniqueNameCounter(100);
    // Yields the current second's time stamp together with number 0101; the file is removed again
    // so that 101 can be planted too.
    const std::string probe = GetUniqueFileName(dir.Folder(), ".tmp", true);
    const std::string stem = probe.substr(0, probe.size() - 8);  // without "0101.tmp"
    std::filesystem::remove(probe);
    // The second may change; plant the next few numbers for this second.
    for (int n = 101; n <= 103; ++n) {
        char num[8];
        std::snprintf(num, sizeof num, "%.4d", n);
        const std::string planted = stem + num + ".tmp";
        // 102 is a plain file, 101 and 103 are links, so the search meets both kinds of taken
        // name.
        if (n == 102)
            testing::WriteRaw(planted, "taken");
        else
            std::filesystem::create_symlink(victim, planted);
    }
    // Set back so that the search starts at the planted 101 and not behind it.
    SetUniqueNameCounter(100);
    const std::string got = GetUniqueFileName(dir.Folder(), ".tmp", true);
    EXPECT_FALSE(std::filesystem::is_symlink(got)) << got;
    EXPECT_EQ(std::filesystem::file_size(got), 0u);
    // Had a link been followed, the name handed out would lead to this file.
    EXPECT_EQ(testing::ReadRaw(victim), "keep");
    // Within the same second 101 to 103 are taken, so 104 is the first free number. In a later
    // second the planted names are not in the way and 101 is right.
    if (got.substr(0, stem.size()) == stem) {
        EXPECT_GE(NameNumber(got, ".tmp"), 104);
    }
}

TEST(FileNames, TwoProcessesInTheSameSecondNeverShareAName) {
    TempDir dir;
    // fork copies the counter, so both children try the same names and only the exclusive create
    // keeps them apart.
    SetUniqueNameCounter(0);
    constexpr int kPerProcess = 500;
    std::vector<pid_t> children;
    int pipes[2][2];
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(::pipe(pipes[p]), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Both children start from the same counter, the worst case.
            std::string out;
            for (int i = 0; i < kPerProcess; ++i)
                out += GetUniqueFileName(dir.Folder(), ".tmp", true) + "\n";
            const char* d = out.data();
            std::size_t left = out.size();
            // write may take less than it is given, so the rest is sent in further rounds.
            while (left > 0) {
                const ssize_t n = ::write(pipes[p][1], d, left);
                // _exit skips the exit handlers and stream buffers the child inherited from the
                // test program.
                if (n <= 0) ::_exit(2);
                d += n;
                left -= static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(pipes[p][1]);
        // The parent's write end is closed by now. While it stayed open, the read loop below would
        // never see the end of the data, and the next child would inherit it as well.
        children.push_back(pid);
    }
    std::multiset<std::string> names;
    for (int p = 0; p < 2; ++p) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipes[p][0], buf, sizeof buf)) > 0) text.append(buf, n);
        ::close(pipes[p][0]);
        std::size_t pos = 0, nl;
        while ((nl = text.find('\n', pos)) != std::string::npos) {
            names.insert(text.substr(pos, nl - pos));
            pos = nl + 1;
        }
    }
    // Waiting comes after reading: a child blocked on a full pipe could not exit until the parent
    // drained it.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The multiset keeps duplicates, so 1000 entries show that all names arrived; a name given out
    // twice would make the set below smaller.
    EXPECT_EQ(names.size(), 2u * kPerProcess);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2u * kPerProcess);
}

TEST(FileNames, ServiceTempFolderAndClearing) {
    TempDir dir;
    TFileNameSettings s;
    s.TempPath = dir.Folder() + "temp/";
    FileNameSettingsScope scope(s);

    // No service: ClearTempFolder refuses, and the program's folder is a
    // private one below the temporary path, never /tmp itself.
    SetServiceTempFolderName("");
    EXPECT_FALSE(ClearTempFolder());
    const std::string own = GetServiceTempFolder();
    EXPECT_EQ(own, s.TempPath + ProgramFileName() + "/");
    struct stat st {};
    // TempPath itself did not exist either, so this also covers the way through ForceDirectories.
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(GetUniqueTempFileName(".tmp", false).rfind(own, 0), 0u);

    SetServiceTempFolderName("SMTP");
    // Only the path so far; the next call creates the folder because its noForce is false.
    EXPECT_EQ(GetServiceTempFolder(), s.TempPath + "SMTP/");
    const std::string file = GetUniqueTempFileName(".tmp", false);
    // A file one level down shows that clearing goes into subfolders.
    std::filesystem::create_directories(s.TempPath + "SMTP/sub");
    testing::WriteRaw(s.TempPath + "SMTP/sub/x", "x");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(ClearTempFolder());
    EXPECT_TRUE(std::filesystem::is_directory(s.TempPath + "SMTP"));
    EXPECT_TRUE(std::filesystem::is_empty(s.TempPath + "SMTP"));
    EXPECT_TRUE(std::filesystem::exists(own));  // other folders untouched
}

TEST(FileNames, NoTempPathGivesAPrivateFolderUnderTmp) {
    FileNameSettingsScope scope(TFileNameSettings{});
    SetServiceTempFolderName("");
    const std::string folder = GetServiceTempFolder();
    EXPECT_NE(folder, "/tmp/");
    EXPECT_EQ(folder.rfind("/tmp/corvane-", 0), 0u) << folder;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(ClearTempFolder());
    // Removed by hand because it lies outside any TempDir. A later GetServiceTempFolder call
    // notices that it is gone and makes another.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvane
