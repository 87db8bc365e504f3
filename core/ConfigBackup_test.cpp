#include "core/ConfigBackup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/archive/ArchivePacker.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

std::vector<std::string>& Tapped() {
    static std::vector<std::string> lines;
    return lines;
}
void Tap(std::int32_t, TLogType, std::string_view, std::string_view text, std::uint8_t) {
    Tapped().emplace_back(text);
}

void Put(const std::string& name, const std::string& data) {
    fs::create_directories(fs::path(name).parent_path());
    testing::WriteRaw(name, data);
}

// Sets the modification time Days days back.
void Age(const std::string& name, int days) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400 - 60;
    utimbuf times{t, t};
    ::utime(name.c_str(), &times);
}

class BackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        TServerPaths p = savedPaths_;
        p.InstallFolder = In("");
        p.ConfigFolder = In("config/");
        p.SpamFolder = In("spam/");
        p.GroupwareFolder = In("calendar/");
        p.ServerID = "";
        SetServerPaths(p);
        TMailServer& s = MailServer();
        s.C_System_Storage_Dir_LogPath = In("logs/");
        s.C_System_Storage_Dir_MailPath = In("mail/");
        s.C_System_Tools_Backup_Logs = 1;
        s.C_System_Tools_IncludeMailDir = 1;
        s.C_System_Tools_Backup_Emails = 0;
        s.C_System_Tools_Backup_GWAttach = 0;
        s.C_System_Tools_Backup_SkipLarger = 0;
        s.C_System_Tools_Backup_SkipOlder = 0;
        s.C_System_Tools_Backup_Dirs = "extra";
        s.C_System_Logging_General_Archive = 0;
        Tapped().clear();
        SetLogTapProc(Tap);
    }
    void TearDown() override {
        SetLogTapProc(nullptr);
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }
    std::string In(const std::string& name) const { return dir_.Folder() + "inst/" + name; }

    // Entry name -> content, as the packer's own reader unpacks them.
    std::map<std::string, std::string> Unpacked(const std::string& archive,
                                                const std::string& password) {
        const std::string out = dir_.Folder() + "out/";
        fs::remove_all(out);
        fs::create_directories(out + "config");
        std::int32_t code = -1;
        EXPECT_TRUE(
            UnpackArchive(archive, out + "config/", code, true, "", "", password, true, out));
        EXPECT_EQ(code, 0);
        TStringList lines;
        EXPECT_TRUE(ListArchive(archive, lines, true));
        std::map<std::string, std::string> files;
        for (const std::string& line : lines) {
            const std::string name = line.substr(0, line.find(';'));
            files[name] = testing::ReadRaw(fs::weakly_canonical(out + "config/" + name).string());
        }
        return files;
    }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
};

TEST_F(BackupTest, FullSetInItsFoldersWithPrivateMode) {
    const std::map<std::string, std::string> originals = {
        {"config/settings.cfg", "S"},
        {"config/sub/x.dat", "X"},
        {"path.dat", "P"},
        {"spam/a.dat", "A"},
        {"spam/rules/r.xml", "R"},
        {"spam/reports/rep.txt", "T"},
        {"logs/s20240105.log", "L"},
        {"calendar/gw.db", "G"},
        {"calendar/attachments/big.bin", "B"},
        {"mail/a.org/joe/account.dat", "D"},
        {"mail/a.org/joe/1.imap", "M"},
        {"mail/a.org/joe/2.msg", "M"},
        {"mail/a.org/joe/x.tmp", "M"},
        {"mail/a.org/joe/index.dat", "I"},
        {"extra/e.txt", "E"},
    };
    for (const auto& [name, text] : originals) Put(In(name), text);
    TStringList packed, failed;
    TBackupLists lists{&packed, &failed};
    const std::string archive = In("backup/cfg-\"yyyymmdd\".zip");
    ASSERT_TRUE(BackupConfiguration(archive, "", "", false, false, 0, &lists));
    const std::string real = In("backup/cfg-" + FormatDateTime("yyyymmdd", Now()) + ".zip");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the archive is left in its folder: the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(In("backup")), fs::directory_iterator()), 1);

    const std::map<std::string, std::string> expected = {
        {"settings.cfg", "S"},
        {"sub/x.dat", "X"},
        {"path.dat", "P"},
        {"../spam/a.dat", "A"},
        {"../spam/rules/r.xml", "R"},
        {"../spam/reports/rep.txt", "T"},
        {"../logs/s20240105.log", "L"},
        {"../calendar/gw.db", "G"},
        {"../mail/a.org/joe/account.dat", "D"},
        {"../extra/e.txt", "E"},
    };
    EXPECT_EQ(Unpacked(real, ""), expected);
    EXPECT_EQ(packed.Count(), static_cast<int>(expected.size()));
    EXPECT_EQ(failed.Count(), 0);
    bool said = false;
    for (const std::string& l : Tapped()) said |= l.find("without a password") != std::string::npos;
    EXPECT_TRUE(said);

    // With a password the entries are enciphered and the log says nothing of it.
    Tapped().clear();
    MailServer().C_System_Tools_Backup_Emails = 1;
    MailServer().C_System_Tools_Backup_GWAttach = 1;
    ASSERT_TRUE(BackupConfiguration(In("b2.zip"), "secret", "", false, false, 0, nullptr));
    EXPECT_TRUE(IsArchiveEncrypted(In("b2.zip"), true));
    const auto withMail = Unpacked(In("b2.zip"), "secret");
    EXPECT_EQ(withMail.count("../mail/a.org/joe/1.imap"), 1u);
    EXPECT_EQ(withMail.count("../mail/a.org/joe/x.tmp"), 1u);
    EXPECT_EQ(withMail.count("../mail/a.org/joe/index.dat"), 0u);
    EXPECT_EQ(withMail.count("../calendar/attachments/big.bin"), 1u);
    for (const std::string& l : Tapped())
        EXPECT_EQ(l.find("without a password"), std::string::npos);
}

TEST_F(BackupTest, MissingSpamFolderSkipsItsSteps) {
    Put(In("config/settings.cfg"), "S");
    Put(In("extra/e.txt"), "E");
    MailServer().C_System_Tools_Backup_Logs = 0;
    MailServer().C_System_Tools_IncludeMailDir = 0;
    ASSERT_TRUE(BackupConfiguration(In("b.zip"), "", "", false, false, 0, nullptr));
    const auto files = Unpacked(In("b.zip"), "");
    const std::map<std::string, std::string> expected = {{"settings.cfg", "S"},
                                                         {"../extra/e.txt", "E"}};
    EXPECT_EQ(files, expected);
}

TEST_F(BackupTest, OneFolderAppendsToTheArchive) {
    Put(In("one/a.txt"), "1");
    Put(In("two/b.txt"), "2");
    ASSERT_TRUE(BackupConfiguration(In("f.zip"), "", In("one"), false, false, 0, nullptr));
    ASSERT_TRUE(BackupConfiguration(In("f.zip"), "", In("two"), true, false, 0, nullptr));
    TStringList lines;
    ASSERT_TRUE(ListArchive(In("f.zip"), lines, true));
    std::set<std::string> names;
    for (const std::string& l : lines) names.insert(l.substr(0, l.find(';')));
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
    struct stat st {};
    ASSERT_EQ(::stat(In("f.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BackupTest, PurgeByAgeWithArchive) {
    const std::string logs = In("logs/");
    Put(logs + "s20240101.log", "old");
    Put(logs + "s20240108.log", "new");
    Put(logs + "p20240101.log", "other kind");
    Put(logs + "s20240101.txt", "other extension");
    Put(logs + ".s20240101.log", "hidden");
    Age(logs + "s20240101.log", 8);
    Age(logs + "s20240108.log", 6);
    Age(logs + "p20240101.log", 8);
    Age(logs + "s20240101.txt", 8);
    Age(logs + ".s20240101.log", 8);
    MailServer().C_System_Logging_General_Archive = 1;
    MailServer().C_System_Logging_General_ArchiveTo = In("arch/logs.zip");
    PurgeKindLogs(ltSMTP, "", 7, "");
    EXPECT_FALSE(fs::exists(logs + "s20240101.log"));
    EXPECT_TRUE(fs::exists(logs + "s20240108.log"));
    EXPECT_TRUE(fs::exists(logs + "p20240101.log"));
    EXPECT_TRUE(fs::exists(logs + "s20240101.txt"));
    EXPECT_TRUE(fs::exists(logs + ".s20240101.log"));
    TStringList lines;
    ASSERT_TRUE(ListArchive(In("arch/logs.zip"), lines, true));
    ASSERT_EQ(lines.Count(), 1);
    EXPECT_EQ(lines[0].substr(0, lines[0].find(';')), "s20240101.log");

    // Recursive purge by extension, removing emptied subfolders.
    Put(In("tmp/a/x.tmp"), "1");
    Put(In("tmp/a/y.tmpx"), "1");
    Put(In("tmp/b/z.tmp"), "1");
    for (const char* f : {"tmp/a/x.tmp", "tmp/a/y.tmpx", "tmp/b/z.tmp"}) Age(In(f), 3);
    PurgeOldFiles(In("tmp"), true, ".tmp", 1, "", "", true);
    EXPECT_FALSE(fs::exists(In("tmp/a/x.tmp")));
    EXPECT_TRUE(fs::exists(In("tmp/a/y.tmpx")));
    EXPECT_FALSE(fs::exists(In("tmp/b")));
    EXPECT_TRUE(fs::exists(In("tmp/a")));
    PurgeOldFiles("", true, "", 1, "", "", false);  // nothing
    PurgeKindLogs(ltSMTP, "", 0, "");               // nothing
}

}  // namespace
}  // namespace corvane
