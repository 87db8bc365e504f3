/*
 * Checks atomic replacement on a real file system, in a temporary folder that each test gets for
 * itself. The tests with the AtomicFileTest fixture route log messages into a shared vector, so
 * that the text of a failure can be examined; the others look only at return values and at what is
 * left on disk. Content, permission bits, owner and the names in the folder are read back after a
 * write, so a wrong mode or a forgotten temporary file shows even when the call reports success.
 */
#include "core/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/LoggingHook.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::TempDir;
using testing::WriteRaw;

// Collect has no object of its own to write to, so the messages go here. SetUp empties the vector
// before each fixture test.
std::vector<std::string> gLogged;
bool Collect(const char* msg) {
    gLogged.emplace_back(msg);
    return true;
}

class AtomicFileTest : public ::testing::Test {
  protected:
    // The hook in force is saved before Collect replaces it and TearDown puts it back; otherwise
    // later tests would go on logging into gLogged.
    void SetUp() override {
        saved_ = GetLoggingProc();
        gLogged.clear();
        SetLoggingProc(Collect);
    }
    void TearDown() override { SetLoggingProc(saved_); }

    // Sets access and modification time back by the given seconds. A failing ASSERT leaves only
    // this helper, not the test that called it.
    static void Age(const std::string& file, time_t seconds) {
        const time_t then = std::time(nullptr) - seconds;
        const utimbuf times{then, then};
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
    // A pid that belonged to a process that has ended.
    static pid_t EndedPid() {
        // The child leaves by _exit, so it runs none of the exit handlers copied from the test
        // process. The wait then reaps it: an unreaped child would still count as an existing
        // process.
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    TempDir dir_;
    TLoggingProc saved_ = nullptr;
};

// A save killed half-way leaves its temporary file; the next write into
// the folder removes it, but never one that may still be in use.
TEST_F(AtomicFileTest, StaleTemporaryFilesAreRemovedWhenTheFolderIsNextWritten) {
    const std::string folder = dir_.Folder() + "conf/";
    fs::create_directories(folder);
    struct Case {
        std::string name;
        time_t age;
        bool removed;
    };
    // An age of 120 seconds lies between the minute and the hour, so there the pid decides: the
    // ended one is removed, our own is kept. At 5 seconds even an ended writer's file stays, and
    // at 7200 even our own goes.
    const std::string dead = std::to_string(EndedPid());
    const std::string mine = std::to_string(::getpid());
    const Case cases[] = {
        {"settings.cfg.Ab12Cd", 120, true},  // the older builds' names
        {"domains.cfg.zz99ZZ", 120, true},
        {"domains.cfg.zz99ZZ1", 120, false},          // not our naming
        {"notes.backup", 120, false},                 // six letters, but no file of ours
        {"users.cfg.tmp" + dead + ".3", 120, true},   // its writer has ended
        {"users.cfg.tmp" + dead + ".4", 5, false},    // too fresh to judge
        {"users.cfg.tmp" + mine + ".9", 120, false},  // a write in progress here
        {"users.cfg.tmp" + mine + ".8", 7200, true},  // no write takes an hour
        {"users.cfg.tmp1.x", 7200, false},
        {"settings.cfg", 7200, false},
    };
    // All files must be in place before the first ReplaceFileAtomic into conf/, because a folder
    // is swept only on the first write there.
    for (const Case& c : cases) {
        WriteRaw(folder + c.name, "partial");
        Age(folder + c.name, c.age);
    }
    ASSERT_TRUE(ReplaceFileAtomic(folder + "settings.cfg", "new"));
    for (const Case& c : cases) {
        // This one is the target of the write itself, so its content is checked after the loop
        // instead.
        if (c.name == "settings.cfg") continue;
        EXPECT_EQ(fs::exists(folder + c.name), !c.removed) << c.name;
    }
    EXPECT_EQ(ReadRaw(folder + "settings.cfg"), "new");
}

// Paths up to the system's limit are written; a failure is logged with
// its path and the reason.
TEST_F(AtomicFileTest, LongPathsAreWrittenAndFailuresAreLogged) {
    // Each round adds 61 characters, so the path passes 400 while every single name stays well
    // below the usual limit of 255.
    std::string folder = dir_.Path();
    while (folder.size() < 400) folder += "/" + std::string(60, 'd');
    const std::string file = folder + "/domain.cfg";
    ASSERT_TRUE(ReplaceFileAtomic(file, "record", true));
    EXPECT_EQ(ReadRaw(file), "record");
    EXPECT_TRUE(gLogged.empty());

    // "plain" becomes a regular file, so the folder of that name cannot be made even with
    // createFolders, and the log must name it.
    const std::string blocked = dir_.File("plain/file.cfg");
    WriteRaw(dir_.File("plain"), "a file where a folder should be");
    EXPECT_FALSE(ReplaceFileAtomic(blocked, "x", true));
    ASSERT_FALSE(gLogged.empty());
    EXPECT_NE(gLogged.back().find(dir_.File("plain")), std::string::npos) << gLogged.back();

    gLogged.clear();
    // Without createFolders the missing folder is reported once, with the system's text for
    // ENOENT.
    EXPECT_FALSE(ReplaceFileAtomic(dir_.File("missing/f.cfg"), "x"));
    ASSERT_EQ(gLogged.size(), 1u);
    EXPECT_NE(gLogged[0].find("No such file or directory"), std::string::npos) << gLogged[0];
}

// The names in Folder, so that a temporary file left behind shows.
std::vector<std::string> NamesIn(const std::string& folder) {
    // The order is whatever the file system yields, so a caller expecting several names has to
    // sort them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
}

struct stat StatOf(const std::string& path) {
    // Zeroed first, so that after a failed stat the caller compares against zeros and not against
    // random memory.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(AtomicFileRulesTest, ReplacesTheContentAndKeepsTheModeOfTheOldFile) {
    TempDir dir;
    const std::string file = dir.File("settings.cfg");
    WriteRaw(file, "old content");
    // Under the common umask 022 a new file would get 0644, so 0640 afterwards shows that the mode
    // was carried over.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    // The length is given because a plain literal would end at the NUL: 3 + 1 + 5 + 2 = 11 bytes.
    const std::string data("new\0bytes\r\n", 11);
    ASSERT_TRUE(ReplaceFileAtomic(file, data));
    EXPECT_EQ(ReadRaw(file), data);
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0640u);
    EXPECT_EQ(NamesIn(dir.Folder()), std::vector<std::string>{"settings.cfg"});

    // Empty data is valid content: the file becomes empty, it is not removed.
    ASSERT_TRUE(ReplaceFileAtomic(file, ""));
    EXPECT_EQ(ReadRaw(file), "");
}

TEST(AtomicFileRulesTest, SecretFilesAreForTheOwnerOnly) {
    TempDir dir;
    const std::string fresh = dir.File("new.dat");
    ASSERT_TRUE(ReplaceSecretFileAtomic(fresh, "key"));
    EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0600u);
    const std::string old = dir.File("old.dat");
    WriteRaw(old, "old");
    // Starting from 0644 shows that a secret file does not inherit the old mode.
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    ASSERT_TRUE(ReplaceSecretFileAtomic(old, "new key"));
    EXPECT_EQ(ReadRaw(old), "new key");
    EXPECT_EQ(StatOf(old).st_mode & 07777, 0600u);
    EXPECT_TRUE(ReplaceSecretFileAtomic(dir.File("sub/k.dat"), "key", true));
    EXPECT_EQ(StatOf(dir.File("sub/k.dat")).st_mode & 07777, 0600u);
}

TEST(AtomicFileRulesTest, ANewFileTakesTheUmask) {
    TempDir dir;
    const mode_t old = ::umask(027);
    // The result is kept and asserted only after the umask is restored. The umask belongs to the
    // whole process, and a failing ASSERT would leave the test before the restore.
    const bool ok = ReplaceFileAtomic(dir.File("size.dat"), "1\r\n2\r\n");
    ::umask(old);
    ASSERT_TRUE(ok);
    // 0666 without the bits of 027 is 0640.
    EXPECT_EQ(StatOf(dir.File("size.dat")).st_mode & 07777, 0640u);
}

TEST(AtomicFileRulesTest, KeepsTheOwnerWhereTheProcessMayGiveFilesAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may keep another owner";
    TempDir dir;
    const std::string file = dir.File("domain.cfg");
    WriteRaw(file, "old");
    // Two different ids, so that a swap of user and group would show.
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(ReplaceFileAtomic(file, "new"));
    const struct stat st = StatOf(file);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(ReadRaw(file), "new");
}

TEST(AtomicFileRulesTest, MakesMissingFoldersOnlyWhenAsked) {
    TempDir dir;
    const std::string file = dir.File("config/example.com/domain.cfg");
    EXPECT_FALSE(ReplaceFileAtomic(file, "x"));
    // The refused write must not have made even the first folder of the path.
    EXPECT_FALSE(fs::exists(dir.File("config")));
    ASSERT_TRUE(ReplaceFileAtomic(file, "x", true));
    EXPECT_EQ(ReadRaw(file), "x");
}

TEST(AtomicFileRulesTest, RefusesBadNamesAndFoldersWithoutLeavingAnythingBehind) {
    TempDir dir;
    fs::create_directories(dir.File("folder"));
    WriteRaw(dir.File("keep"), "kept");
    struct Case {
        std::string name;
        const char* why;
    };
    const Case cases[] = {
        {"", "empty"},
        {dir.File(std::string(300, 'n')), "a name of 300 characters"},
        {dir.File("ke") + std::string(1, '\0') + "ep", "holds a NUL"},
        {dir.File("folder"), "a folder"},
        {dir.File("folder/"), "a folder name"},
    };
    // createFolders is on, so a refusal comes from the name and not from a missing folder. The
    // name with a NUL would be "ke" to a C call; the list of names below shows that no such file
    // appeared.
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
