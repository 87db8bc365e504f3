/*
 * Runs the settings module against real files in a temporary installation and checks the record,
 * the files and the log lines that result. The fixture points the process-wide paths, record, log
 * tap and library folders at its own folder and puts them back afterwards. The usual path is to
 * build a record, write its scrambled bytes as settings.cfg, reset the live record, load, and
 * compare; saves are checked the other way round by unscrambling the file. Hooks and a fake
 * database layer record the calls made to them. Since the state is shared by the process, these
 * tests cannot run side by side in one process.
 */
#include "core/SettingsUnit.h"

#include "net/dns/DNSQueryCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ProductVersion.h"
#include "core/ServerPaths.h"
#include "core/SettingsFieldTable.h"
#include "core/archive/ArchivePacker.h"
#include "net/socket/ServerSocket.h"
#include "platform/codec/Charset.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/LoggingHook.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// Every log line with a source, as the tap sees it.
struct LoggedLine {
    TLogType Kind;
    std::string Text;
};
// Guards gLines: the tap, LinesOf and ClearLines all take it.
std::mutex gLinesLock;
std::vector<LoggedLine> gLines;

// Has the signature of the log tap. The text arrives as a view that owns nothing, so it is copied
// into a string before the line is kept.
void Tap(std::int32_t, TLogType kind, std::string_view, std::string_view text, std::uint8_t) {
    std::lock_guard<std::mutex> guard(gLinesLock);
    gLines.push_back({kind, std::string(text)});
}

// Returns copies in the order of arrival, so a caller can compare whole lists without holding the
// lock.
std::vector<std::string> LinesOf(TLogType kind) {
    std::lock_guard<std::mutex> guard(gLinesLock);
    std::vector<std::string> out;
    for (const LoggedLine& l : gLines) {
        if (l.Kind == kind) out.push_back(l.Text);
    }
    return out;
}

void ClearLines() {
    std::lock_guard<std::mutex> guard(gLinesLock);
    gLines.clear();
}

// The compiled-in state of the record.
std::unique_ptr<TMailServer> Baseline() {
    // The record lives on the heap because it is 35,200 bytes; tests keep several of them at a
    // time.
    auto rec = std::make_unique<TMailServer>();
    ApplySettingsTableDefaults(*rec, false);
    return rec;
}

// Takes the object bytes as they lie in memory. This works as an image of the file because
// settings.cfg is the record itself, with its strings stored inline behind a length byte.
std::string RecordBytes(const TMailServer& rec) {
    return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// Takes the bytes by value and scrambles that copy from offset 0, as the file is. The offset
// matters: the same bytes scrambled from another offset would not be read back by the load.
std::string Scrambled(std::string bytes) {
    ScrambleBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    return bytes;
}

// The same call as in Scrambled: running it a second time from offset 0 gives the plain bytes
// back.
std::string Unscrambled(std::string bytes) {
    ScrambleBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    return bytes;
}

// Answers with the reason of a failure, or with no text when the digits are right, so that a
// failed comparison prints what was wrong. Upper-case digits count as bad.
std::string HexDigits32(const std::string& s) {
    if (s.size() != 32) return "length " + std::to_string(s.size());
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "bad digit in " + s;
    }
    return "";
}

// A test installation in a folder of its own: the paths point into it, the
// record starts from its compiled-in state, and every process-wide value
// the load touches is put back afterwards.
class SettingsTest : public ::testing::Test {
  protected:
    // Saves the process-wide values before anything changes them. The order matters: the install
    // folder is set on empty paths, the record is reset, and then InitServerPaths derives the rest
    // from both.
    void SetUp() override {
        CreateGlobalLocks(true);
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        savedLoggingProc_ = GetLoggingProc();
        savedDNS_ = DNSServerList();
        savedIconv_ = GetIconvLibraryFolder();
        ReleaseLogState();

        SetServerPaths(TServerPaths{});
        SetInstallFolder(dir_.Folder());
        // The temporary that Baseline returns lives to the end of this statement, so the copy is
        // complete before it is freed.
        MailServer() = *Baseline();
        InitServerPaths();
        // Tests write settings.cfg and the side files straight into this folder, before any save
        // could have created it.
        std::filesystem::create_directories(Config());
        // Cleared just before the tap goes in, so a test starts without the lines of the one
        // before it.
        ClearLines();
        SetLogTapProc(Tap);
    }

    // Hooks go first. Many of them hold references to locals of the test body, which are gone by
    // now, so a hook left in a process-wide list would reach dead objects at the next load or
    // save.
    void TearDown() override {
        RemoveHooks();
        ResetDatabaseLayer();
        DomainTableHook().Reset();
        // A storage test that stops halfway can leave the flag at false, and the number of retries
        // in the next check depends on it.
        SetStorageAvailableFlag(true);
        SetLogTapProc(nullptr);
        SetLogServiceNameProc(nullptr);
        ReleaseLogState();
        SetLoggingProc(savedLoggingProc_);
        SetDNSServerList(savedDNS_);
        // A load sets this to the install folder, here the temporary folder of the test, so the
        // former value has to come back.
        SetIconvLibraryFolder(savedIconv_);
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }

    // The record in its compiled-in state, its data folders in the test's
    // installation (so that even log lines stay inside it).
    void ResetRecord() {
        MailServer() = *Baseline();
        SetDefaultDataPaths();
    }

    std::string Install() const { return dir_.Folder(); }
    // Folder() ends with a slash, so names are appended to it directly.
    std::string Config() const { return dir_.Folder() + "config/"; }
    std::string SettingsPath() const { return Config() + "settings.cfg"; }

    // Keeps the point beside the id, because an id can only be removed from the list of the point
    // that gave it out.
    void Hook(TSettingsHookPoint point, TSettingsHook hook) {
        hooks_.emplace_back(point, SettingsHooks(point).Add(std::move(hook)));
    }
    // Emptying hooks_ lets a test call this itself and TearDown call it again without removing an
    // id twice.
    void RemoveHooks() {
        for (const auto& [point, id] : hooks_) SettingsHooks(point).Remove(id);
        hooks_.clear();
    }

    // A record that loads without any default changing it.
    std::unique_ptr<TMailServer> SettledRecord() {
        // Works on the live record, so calling this changes what MailServer() holds; the copy is
        // taken afterwards. Host name and DNS server are set first because the defaults step would
        // otherwise have to deal with them empty. Tests that need known live values set them after
        // this call.
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        MailServer().Config.C_Mail_SMTP_General_DNSServer = "192.0.2.53;";
        ApplySettingsDefaults(false);
        auto rec = std::make_unique<TMailServer>(MailServer());
        // A save stamps this program's version into the file. With the same text already in the
        // record, a load followed by a save can give identical bytes.
        rec->C_SettingsVersion = ProgramVersionText;
        return rec;
    }

    // Created before SetUp and destroyed after TearDown, so the folder exists for as long as any
    // path points into it.
    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
    TLoggingProc savedLoggingProc_ = nullptr;
    std::string savedDNS_;
    std::string savedIconv_;
    // The point and the id of hooks added through Hook, for RemoveHooks.
    std::vector<std::pair<TSettingsHookPoint, std::int32_t>> hooks_;
};

// ---------------------------------------------------------------------------
// Round trip and first run

TEST_F(SettingsTest, SaveAndLoadRoundTripThroughTheInstallation) {
    // A reference to the process-wide record. It stays valid through ResetRecord and the loads,
    // which fill the same object in place.
    TMailServer& s = MailServer();
    s.C_Mail_SMTP_General_HostName = "mail.example.com";
    s.Config.C_System_Services_POP3_Port = 1110;
    s.Config.C_System_Storage_Accounts_ODBCConnString = "mail.db;;;;7;3";
    // A foreign version, to show that the save writes its own text instead of the one in the
    // record.
    s.C_SettingsVersion = "9.9.9 Other";
    s.C_System_Adv_Protocols_IMAPTimeout = 600;
    // The image before the save. The version text and the data folders differ between memory and
    // file, so it shows that the save changes them in a copy.
    const std::string before = RecordBytes(s);

    SaveSettings(true, false, "tester");

    const std::string file = ReadRaw(SettingsPath());
    ASSERT_EQ(file.size(), kSettingsFileSize);
    const std::string plain = Unscrambled(file);
    // The file starts with the host name, a length byte followed by the text. "mail.example.com"
    // has 16 characters, so byte 0 is 16; a 0 there is what the load refuses.
    EXPECT_EQ(static_cast<std::uint8_t>(plain[0]), std::strlen("mail.example.com"));
    // The file is the record, except that it carries this program's version
    // and keeps the data folders relative.
    TMailServer expected = s;
    expected.C_SettingsVersion = ProgramVersionText;
    expected.C_System_Storage_Dir_TempPath = "temp/";
    expected.C_System_Storage_Dir_MailPath = "mail/";
    expected.C_System_Storage_Dir_LogPath = "logs/";
    EXPECT_EQ(plain, RecordBytes(expected));
    EXPECT_EQ(RecordBytes(s), before) << "the save must not change the record in memory";
    // The save replaces the file atomically, which takes a second file for a moment. Nothing but
    // settings.cfg may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(Config())) {
        EXPECT_EQ(entry.path().filename(), "settings.cfg") << "temporary file left behind";
    }

    // After the reset, the values checked below can only have come from the file.
    ResetRecord();
    ASSERT_TRUE(LoadSettings(true));
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName, "mail.example.com");
    // The unary plus passes a copy of the number instead of a reference to the field. Fields of
    // the record can lie at odd offsets, such as C_PushServer_Port at 30065.
    EXPECT_EQ(+MailServer().Config.C_System_Services_POP3_Port, 1110);
    EXPECT_EQ(MailServer().Config.C_System_Storage_Accounts_ODBCConnString, "mail.db;;;;7;3");
    EXPECT_EQ(MailServer().C_SettingsVersion, ProgramVersionText);
    // 600 seconds x 1000.
    EXPECT_EQ(IMAPSessionTimeoutMs(), 600000);
    struct stat st {};
    ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
    EXPECT_EQ(LoadedSettingsTime(), static_cast<std::int32_t>(st.st_mtime));
    EXPECT_FALSE(SettingsFileChanged());
}

// The text of the ShortString at Offset of record bytes.
std::string TextAt(const std::string& record, std::size_t offset) {
    // The length byte is read as unsigned: as a plain char, a length above 127 could turn negative
    // and become a huge count for substr. The text starts one byte after the offset.
    return record.substr(offset + 1, static_cast<std::uint8_t>(record[offset]));
}

// Data folders given relative stay relative in settings.cfg and are placed
// in the installation that loads the file, so that a copy of the
// installation never works on the folders of the original.
TEST_F(SettingsTest, RelativeDataFoldersStayRelativeAndFollowTheInstallation) {
    TMailServer& s = MailServer();
    // Without a file the load still applies the defaults, which place the mail folder in the
    // installation.
    ASSERT_TRUE(LoadSettings(false));  // a new installation: no file yet
    EXPECT_EQ(s.C_System_Storage_Dir_MailPath.str(), Install() + "mail/");
    s.C_Mail_SMTP_General_HostName = "mail.example.com";
    s.C_System_Storage_Dir_LogPath = "/var/log/corvane-copy-test/";  // given absolute
    s.C_System_Storage_Dir_TempPath = "scratch";                     // set relative
    ASSERT_TRUE(SaveSettings(true, false, ""));

    // The offset is where the folder's length byte lies in the record: 256 for the temp folder,
    // 512 for mail and 768 for log. The checks below pick the rows by index, so their order must
    // stay temp, mail, log.
    struct Case {
        std::size_t offset;
        const char* stored;
        std::string original, copied;
    };
    testing::TempDir copy;
    const Case cases[] = {
        {256, "scratch/", Install() + "scratch/", copy.Folder() + "scratch/"},
        {512, "mail/", Install() + "mail/", copy.Folder() + "mail/"},
        {768, "/var/log/corvane-copy-test/", "/var/log/corvane-copy-test/",
         "/var/log/corvane-copy-test/"},
    };
    const std::string stored = Unscrambled(ReadRaw(SettingsPath()));
    for (const Case& c : cases) EXPECT_EQ(TextAt(stored, c.offset), c.stored) << c.offset;
    // The save has also settled the record in memory: "scratch" was set without a slash and now
    // reads as a full path in the installation, while the file holds "scratch/".
    EXPECT_EQ(s.C_System_Storage_Dir_TempPath.str(), cases[0].original);
    EXPECT_EQ(s.C_System_Storage_Dir_MailPath.str(), cases[1].original);

    // cp -a of the installation: the copy loads the same file.
    std::filesystem::create_directories(copy.File("config"));
    std::filesystem::copy_file(SettingsPath(), copy.File("config/settings.cfg"));
    // The same steps as in SetUp, now for the copy. Without them the load would go on reading the
    // original's file. SettingsPath() still names the original, since it is built from dir_.
    SetServerPaths(TServerPaths{});
    SetInstallFolder(copy.Folder());
    InitServerPaths();
    ASSERT_TRUE(LoadSettings(true));
    EXPECT_EQ(s.C_System_Storage_Dir_TempPath.str(), cases[0].copied);
    EXPECT_EQ(s.C_System_Storage_Dir_MailPath.str(), cases[1].copied);
    EXPECT_EQ(s.C_System_Storage_Dir_LogPath.str(), cases[2].copied);
    // The queue folders are derived from the mail folder at the load, so they have to move with
    // it.
    EXPECT_EQ(OutgoingQueuePath(), copy.Folder() + "mail/_outgoing/");
    // The copy's save keeps the relative folders relative too.
    ASSERT_TRUE(SaveSettings(true, false, ""));
    const std::string copied = Unscrambled(ReadRaw(copy.File("config/settings.cfg")));
    for (const Case& c : cases) EXPECT_EQ(TextAt(copied, c.offset), c.stored) << c.offset;
    // Compares the whole image, so a save that wrongly went to the first installation would show
    // even if it changed a single byte.
    EXPECT_EQ(Unscrambled(ReadRaw(SettingsPath())), stored) << "the original is untouched";
}

TEST_F(SettingsTest, FileChangeIsSeenThroughTheModificationTime) {
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
    SaveSettings(true, false, "");
    // A fixed time far in the past, so that the touch below, which sets the current time, is
    // certain to differ from it.
    struct utimbuf past {
        1000000000, 1000000000
    };
    // Must come before the load, which remembers the time it finds.
    ASSERT_EQ(::utime(SettingsPath().c_str(), &past), 0);
    ASSERT_TRUE(LoadSettings(true));
    EXPECT_EQ(LoadedSettingsTime(), 1000000000);
    EXPECT_FALSE(SettingsFileChanged());

    const std::string content = ReadRaw(SettingsPath());
    SaveSettings(true, true, "");  // touch only
    EXPECT_TRUE(SettingsFileChanged());
    // A touch sets the time only; the bytes of the file stay as they were.
    EXPECT_EQ(ReadRaw(SettingsPath()), content);
}

// Another process that saves within the second of the load leaves the
// same whole-second modification time behind: the change is seen all the
// same.
TEST_F(SettingsTest, ASaveWithinTheSecondOfTheLoadIsSeen) {
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
    SaveSettings(true, false, "");
    // The load sees the file at second 1000000000 plus 0.1 s, the replacement carries the same
    // second plus 0.9 s. A comparison of whole seconds finds no difference.
    const timespec loadedAt[2] = {{1000000000, 100000000}, {1000000000, 100000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, SettingsPath().c_str(), loadedAt, 0), 0);
    ASSERT_TRUE(LoadSettings(true));
    EXPECT_FALSE(SettingsFileChanged());

    const std::string content = ReadRaw(SettingsPath());
    // Written beside the file and renamed over it, as an atomic save does. Content and size are
    // the same, so only the identity of the file and the finer times can give the change away.
    const std::string replacement = SettingsPath() + ".new";
    WriteRaw(replacement, content);
    const timespec savedAt[2] = {{1000000000, 900000000}, {1000000000, 900000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), savedAt, 0), 0);
    ASSERT_EQ(::rename(replacement.c_str(), SettingsPath().c_str()), 0);
    EXPECT_EQ(LoadedSettingsTime(), GetFileModTime(SettingsPath())) << "the same second";
    EXPECT_TRUE(SettingsFileChanged());
}

TEST_F(SettingsTest, FirstRunFillsDefaultsAndFirstRunValues) {
    TMailServer& s = MailServer();
    // Emptied because the defaults step fills empty or zero fields and leaves others alone.
    s.C_System_Storage_Dir_MailPath = "";
    s.C_System_Storage_Dir_TempPath = "";
    s.C_System_Storage_Dir_LogPath = "";
    s.C_System_Adv_Protocols_SessionTimeOut = 0;
    s.C_SettingsTime = 0;

    // This load applies the defaults too, although it answers false. The second one therefore
    // finds the fields filled and has to keep them.
    EXPECT_FALSE(LoadSettings(true)) << "a missing file fails when it must exist";
    EXPECT_TRUE(LoadSettings(false));

    EXPECT_EQ(s.C_System_Storage_Dir_MailPath, Install() + "mail/");
    EXPECT_EQ(s.C_System_Storage_Dir_TempPath, Install() + "temp/");
    EXPECT_EQ(s.C_System_Storage_Dir_LogPath, Install() + "logs/");
    EXPECT_EQ(OutgoingQueuePath(), Install() + "mail/_outgoing/");
    EXPECT_EQ(IncomingQueuePath(), Install() + "mail/_incoming/");
    EXPECT_EQ(RetryQueuePath(), Install() + "mail/_outgoing/retry/");

    EXPECT_EQ(s.C_GW_SuperUser, "gwsuperuser");
    EXPECT_EQ(HexDigits32(s.C_GW_SuperPass.str()), "");
    EXPECT_EQ(HexDigits32(s.C_Accounts_Policies_SuperUserPassword.str()), "");
    // Both passwords are generated tokens. They must differ, so one token may not serve for both
    // fields.
    EXPECT_NE(s.C_GW_SuperPass.str(), s.C_Accounts_Policies_SuperUserPassword.str());

    EXPECT_EQ(s.Config.C_System_Tools_AutoBackup_Enable, 1);
    EXPECT_EQ(s.C_System_Tools_AutoBackup_BackupTo, "backup/\"yyyymmdd\".zip");
    EXPECT_EQ(+s.C_System_Tools_AutoBackup_DeleteAfter, 5);
    // The first-run backup comes with a schedule of one entry; with none, the enabled backup would
    // have no time to run.
    EXPECT_EQ(+s.C_System_Tools_AutoBackup_Schedule.Count, 1);
    EXPECT_EQ(s.C_System_MySQLDefaultCharset, "utf8");

    EXPECT_EQ(+s.C_System_Adv_Protocols_SessionTimeOut, 300);
    // The zero set above became the default of 300 seconds, and 300 x 1000 gives 300,000 ms.
    EXPECT_EQ(SessionTimeoutMs(), 300000);
    EXPECT_EQ(IMAPSessionTimeoutMs(), 1800000);
    EXPECT_NE(s.C_SettingsTime, 0);
    EXPECT_EQ(s.C_OS, pLinux);
    EXPECT_EQ(s.PathDelimiter, '/');
    // The field takes at most 127 characters, so a longer list of system servers is cut there.
    EXPECT_EQ(s.Config.C_Mail_SMTP_General_DNSServer.view(), GetSystemDNSServers().substr(0, 127));
    EXPECT_EQ(DNSServerList(), s.Config.C_Mail_SMTP_General_DNSServer.str());
    // The load also puts the platform's logging procedure and the iconv folder in place, which is
    // why the fixture saves and restores both.
    EXPECT_EQ(GetLoggingProc(), &LogPlatformMessage);
    EXPECT_EQ(GetIconvLibraryFolder(), Install());
    EXPECT_TRUE(LinesOf(ltError).empty());
}

TEST_F(SettingsTest, ExistingFileGetsNoFirstRunValuesAndKeepsItsTokens) {
    auto rec = SettledRecord();
    // Changed after SettledRecord, which has already run the defaults. The file thus holds a
    // switched-off backup and an empty character set, which only a load without a file may fill
    // in.
    rec->Config.C_System_Tools_AutoBackup_Enable = 0;
    rec->C_System_MySQLDefaultCharset = "";
    rec->C_GW_SuperPass = "kept-secret";
    WriteRaw(SettingsPath(), Scrambled(RecordBytes(*rec)));

    ASSERT_TRUE(LoadSettings(true));
    EXPECT_EQ(MailServer().Config.C_System_Tools_AutoBackup_Enable, 0);
    EXPECT_TRUE(MailServer().C_System_MySQLDefaultCharset.empty());
    EXPECT_EQ(MailServer().C_GW_SuperPass, "kept-secret");
}

// Fifty tokens are made almost at once, so their time parts are mostly equal and the random number
// has to tell them apart. Sorting puts equal tokens side by side, where adjacent_find sees them.
TEST(SettingsTokenTest, TokensAreHexDigestsThatDoNotRepeat) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 50; ++i) tokens.push_back(GenerateSettingsToken());
    for (const std::string& t : tokens) EXPECT_EQ(HexDigits32(t), "");
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(std::adjacent_find(tokens.begin(), tokens.end()), tokens.end());
}

// ---------------------------------------------------------------------------
// Damaged, short and long files

TEST_F(SettingsTest, ShortLongAndDamagedFiles) {
    const std::string refusal = ProgramFileName() + "  Attempt to load invalid settings from file";
    auto good = SettledRecord();
    // The port lies at offset 30065, so the file of 20,000 bytes does not reach it while the full
    // ones do.
    good->C_PushServer_Port = 4242;  // beyond byte 20,000
    good->Config.C_System_Services_POP3_Port = 1110;
    const std::string image = RecordBytes(*good);

    std::string zeroFirst = image;
    zeroFirst[0] = 0;
    // A fixed seed, so a failing run can be repeated with the same bytes.
    std::mt19937 random(7);
    std::string garbage(kSettingsFileSize, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    // A random first byte could be 0, and the file would then be refused. With 9 the host name has
    // nine characters, which also lets the save after the loop go through.
    garbage[0] = 9;

    // The content is given plain and scrambled when it is written, so a row can state what the
    // load sees after unscrambling.
    struct Case {
        const char* name;
        std::string plain;  // unscrambled content
        bool accepted;
    };
    const Case cases[] = {
        {"empty: a new installation", "", true},
        {"first byte zero", zeroFirst, false},
        {"one byte", std::string(1, '\x05'), true},
        {"20,000 bytes", image.substr(0, 20000), true},
        {"longer than the record", image + std::string(4800, '\x7f'), true},
        {"random bytes", garbage, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The known values 777, 999 and "previous.example" stand in the record before each load.
        // Whatever still holds one of them afterwards was not reached by the file.
        ResetRecord();
        MailServer().C_PushServer_Port = 777;
        MailServer().Config.C_System_Services_POP3_Port = 999;
        MailServer().C_Mail_SMTP_General_HostName = "previous.example";
        ClearLines();
        WriteRaw(SettingsPath(), Scrambled(c.plain));

        EXPECT_EQ(LoadSettings(false), c.accepted);
        const TMailServer& s = MailServer();
        const std::vector<std::string> errors = LinesOf(ltError);
        // A refused file costs one log line and changes no field it carried, even though the
        // defaults are applied in this case as well.
        if (!c.accepted) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], refusal);
            EXPECT_EQ(s.C_Mail_SMTP_General_HostName, "previous.example");
            EXPECT_EQ(+s.Config.C_System_Services_POP3_Port, 999);
        } else {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(s.C_OS, pLinux);
        }
        // Host name and POP3 port lie within the first 20,000 bytes and come from the file.
        if (std::string(c.name) == "20,000 bytes") {
            EXPECT_EQ(s.C_Mail_SMTP_General_HostName, "mail.example.com");
            EXPECT_EQ(+s.Config.C_System_Services_POP3_Port, 1110);
            EXPECT_EQ(+s.C_PushServer_Port, 777) << "bytes past the file keep their values";
        }
        // The file has 35,200 + 4,800 = 40,000 bytes; the extra bytes are ignored and the record
        // is filled completely.
        if (std::string(c.name) == "longer than the record") {
            EXPECT_EQ(+s.C_PushServer_Port, 4242);
            EXPECT_EQ(+s.Variable800, +good->Variable800);
        }
        // An empty file counts as a new installation: the record keeps its values and gets the
        // first-run defaults on top.
        if (std::string(c.name) == "empty: a new installation") {
            EXPECT_EQ(s.C_Mail_SMTP_General_HostName, "previous.example");
            EXPECT_EQ(s.C_System_MySQLDefaultCharset, "utf8") << "the first-run defaults";
        }
        // Only the length byte is replaced, by 5. The text behind it is still that of the old
        // name, so "previous.example" now reads "previ".
        if (std::string(c.name) == "one byte") {
            EXPECT_EQ(s.C_Mail_SMTP_General_HostName.size(), 5u);
            EXPECT_EQ(+s.Config.C_System_Services_POP3_Port, 999);
        }
    }

    // Whatever was accepted can be saved and loaded again.
    SaveSettings(true, false, "");
    EXPECT_EQ(ReadRaw(SettingsPath()).size(), kSettingsFileSize);
    EXPECT_TRUE(LoadSettings(true));
}

TEST_F(SettingsTest, ShortFileFieldsBeyondItGetDefaults) {
    auto good = SettledRecord();
    WriteRaw(SettingsPath(), Scrambled(RecordBytes(*good).substr(0, 20000)));
    // Both fields lie behind the 20,000 bytes of the file, so the zeros have to be set in the live
    // record. They come after SettledRecord, whose own defaults step would fill them.
    MailServer().C_PushServer_Port = 0;                   // 30065, default 32002
    MailServer().C_System_Adv_Protocols_HTTPTimeout = 0;  // 35192, default 300
    ASSERT_TRUE(LoadSettings(true));
    EXPECT_EQ(+MailServer().C_PushServer_Port, 32002);
    EXPECT_EQ(+MailServer().C_System_Adv_Protocols_HTTPTimeout, 300);
}

TEST_F(SettingsTest, UnreadableFileIsRefusedWithoutHarm) {
    std::filesystem::create_directory(SettingsPath());  // opens, but cannot be read
    MailServer().C_Mail_SMTP_General_HostName = "previous.example";
    // Refused even though the file need not exist: a file that opens but fails to read is not
    // treated as a missing one, so the installation is not taken for new.
    EXPECT_FALSE(LoadSettings(false));
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName, "previous.example");
    EXPECT_EQ(LinesOf(ltError).size(), 1u);
}

// Reserved bytes and fields no variable names travel through a load and a
// save unchanged, so the saved file is the loaded one byte for byte.
TEST_F(SettingsTest, UnknownAndReservedBytesSurviveLoadAndSave) {
    auto rec = SettledRecord();
    std::mt19937 random(11);
    auto* bytes = reinterpret_cast<std::uint8_t*>(rec.get());
    std::size_t filled = 0;
    for (const TSettingsField& f : SettingsFields()) {
        // Picks the fields that the defaults step has no reason to touch. ClearedWithIntegratedAV
        // is left out by name, since the defaults clear it while the integrated antivirus is on,
        // whatever the table says of it.
        const bool unknown = f.Variable.empty() && f.Default == TSettingsDefault::None &&
                             f.CapAbove < 0 && f.Name != "Config.ClearedWithIntegratedAV";
        if (!unknown) continue;
        for (std::uint32_t i = 0; i < f.Size; ++i)
            bytes[f.Offset + i] = static_cast<std::uint8_t>(random());
        filled += f.Size;
    }
    // Makes sure the filter still finds a large part of the record. If it matched little or
    // nothing, the comparison below would pass without proving much.
    ASSERT_GT(filled, 10000u);
    const std::string file = Scrambled(RecordBytes(*rec));
    WriteRaw(SettingsPath(), file);

    // Clears the random bytes from the record, so that they can only reach the saved file through
    // the load.
    ResetRecord();
    ASSERT_TRUE(LoadSettings(true));
    SaveSettings(true, false, "");
    const std::string saved = ReadRaw(SettingsPath());
    ASSERT_EQ(saved.size(), file.size());
    // Stops at the first byte that differs and names its offset, which leads straight to the
    // field; comparing the strings would print both files in full.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i] != file[i]) {
            ADD_FAILURE() << "byte " << i << " changed";
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// The defaults step

TEST_F(SettingsTest, DefaultsNormaliseListsPathsAndLimits) {
    TMailServer& s = MailServer();
    // In lists the separator ", " becomes ";" and the blank goes. The connection string further
    // down is treated differently: its comma becomes ";" and the blank stays, giving "db; user".
    s.C_Mail_SMTP_General_HostName = "a.example, b.example";
    s.Config.C_Mail_SMTP_General_DNSServer = "192.0.2.1, 192.0.2.2";
    s.Config.C_Mail_Security_Relay_IPList = "10.0.0.1, 10.0.0.2";
    s.Config.C_System_Storage_Accounts_ODBCConnString = "db, user";
    s.Config.C_Mail_SMTP_General_RelayMailServer = "relay.example";
    s.C_System_Storage_Dir_MailPath = "/var/mail/store";
    s.C_System_Storage_Dir_TempPath = "/var/tmp/corvane/";
    // An empty path has to stay empty. Adding the closing slash to it would turn it into the root
    // folder.
    s.Config.C_System_Tools_AutoArchive_Path = "";
    // Two kinds of limit are met here: a log cache of 5,242,881 is set to 0, whereas 300,000
    // domains are cut to 256,000.
    s.Config.Extension.C_System_Logging_General_LogCache = 5242881;
    s.DomainCount = 300000;
    s.Config.C_AV_General_IntegratedAV = 1;
    // This field is cleared only because the integrated antivirus is switched on in the line
    // above.
    s.Config.ClearedWithIntegratedAV = 1;
    s.C_OS = pWindows;
    s.PathDelimiter = '\\';
    s.C_System_Adv_Protocols_IMAPTimeout = 3000000;  // x 1000 is beyond 32 bits

    ApplySettingsDefaults(false);

    EXPECT_EQ(s.C_Mail_SMTP_General_HostName, "a.example;b.example");
    EXPECT_EQ(s.Config.C_Mail_SMTP_General_DNSServer, "192.0.2.1;192.0.2.2");
    EXPECT_EQ(DNSServerList(), "192.0.2.1;192.0.2.2");
    EXPECT_EQ(s.Config.C_Mail_Security_Relay_IPList, "10.0.0.1;10.0.0.2");
    EXPECT_EQ(s.Config.C_System_Storage_Accounts_ODBCConnString, "db; user");
    EXPECT_EQ(s.Config.C_Mail_SMTP_General_RelayMailServer, "relay.example");
    EXPECT_EQ(s.C_System_Storage_Dir_MailPath, "/var/mail/store/");
    EXPECT_EQ(s.C_System_Storage_Dir_TempPath, "/var/tmp/corvane/");
    EXPECT_TRUE(s.Config.C_System_Tools_AutoArchive_Path.empty());
    EXPECT_EQ(OutgoingQueuePath(), "/var/mail/store/_outgoing/");
    EXPECT_EQ(+s.Config.Extension.C_System_Logging_General_LogCache, 0);
    EXPECT_EQ(+s.DomainCount, 256000);
    EXPECT_EQ(s.Config.ClearedWithIntegratedAV, 0);
    // The platform found in the record is kept aside before the field is forced to pLinux; a
    // restore needs it to recognise an archive from the other platform.
    EXPECT_EQ(StoredPlatform(), pWindows);
    EXPECT_EQ(s.C_OS, pLinux);
    EXPECT_EQ(s.PathDelimiter, '/');
    // 3,000,000 x 1000 is 3,000,000,000, above the 32-bit limit of 2,147,483,647. The result stops
    // at that limit instead of wrapping to a negative time-out.
    EXPECT_EQ(IMAPSessionTimeoutMs(), INT32_MAX);
}

TEST_F(SettingsTest, PathFileOverridesHostBindAndQueues) {
    WriteRaw(Install() + "path.dat",
             "\n\n\n\n\n\n\n/q/out\n/q/retry\n192.0.2.9|192.0.2.10\nhost.override\n\n/q/in\n");
    // Has to run before the defaults step, which is where the overrides are put into the record.
    ASSERT_TRUE(ReadPathSettings(Install()));
    MailServer().C_Mail_SMTP_General_HostName = "original.example";
    ApplySettingsDefaults(false);
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName, "host.override");
    EXPECT_EQ(MailServer().Config.C_System_Services_BindIPAddress, "192.0.2.9");
    EXPECT_EQ(OutgoingQueuePath(), "/q/out/");
    EXPECT_EQ(RetryQueuePath(), "/q/retry/");
    EXPECT_EQ(IncomingQueuePath(), "/q/in/");
}

TEST_F(SettingsTest, GateLimitsAreTakenOnceAndOnlyAboveZero) {
    // A gate keeps the first limit it is given, so the locks are dropped and made anew to start
    // with gates that have none.
    CreateGlobalLocks(false);
    CreateGlobalLocks(true);
    TMailServer& s = MailServer();
    s.C_AV_MaxThreads = 3;
    s.C_Mail_Filter_MaxThreads = 0;
    s.C_WebService_AppMaxThreads = 6;
    s.C_System_Storage_Accounts_ODBCMaxThreads = 4;
    ApplySettingsDefaults(false);
    EXPECT_EQ(AntiVirusGate()->Pool->FreeSlots(), 3);
    // A setting of 0 sets no limit, and a pool without one reports -1 free slots.
    EXPECT_EQ(ContentFilterGate()->Pool->FreeSlots(), -1);
    EXPECT_EQ(WebServiceGate()->Pool->FreeSlots(), 6);
    EXPECT_EQ(DatabaseGate()->Pool->FreeSlots(), 4);
    // The anti-spam gate takes the anti-spam thread limit, 8 at first.
    EXPECT_EQ(AntiSpamGate()->Pool->FreeSlots(), kDefaultAntiSpamThreadLimit);
    EXPECT_EQ(kDefaultAntiSpamThreadLimit, 8);

    s.C_AV_MaxThreads = 9;
    s.C_Mail_Filter_MaxThreads = 2;
    ApplySettingsDefaults(false);
    // The antivirus gate stays at 3 although the setting is now 9. The content filter gate had no
    // limit yet, so it takes its 2 now.
    EXPECT_EQ(AntiVirusGate()->Pool->FreeSlots(), 3);
    EXPECT_EQ(ContentFilterGate()->Pool->FreeSlots(), 2);
    // New gates again, so that the limits set here do not reach later tests in the process.
    CreateGlobalLocks(false);
    CreateGlobalLocks(true);
}

// ---------------------------------------------------------------------------
// Side files

TEST_F(SettingsTest, BindFileSetsOutgoingAndIPv6Addresses) {
    struct Case {
        std::string content;
        std::string outgoing;
        std::string ipv6;
    };
    // The rows cover blanks around keys and values, CRLF and a trailing comment, and keys in any
    // case. The third row has a commented line, a key with a letter in front, a key without "="
    // and an unknown key, and must set nothing.
    const Case cases[] = {
        {"Outgoing_Bind = 192.0.2.7 ; 192.0.2.8\r\nIPv6_Bind=2001:db8::1 # note\r\n", "192.0.2.7",
         "2001:db8::1"},
        {"outgoing_bind=192.0.2.5\nipv6_BIND = 2001:db8::2;2001:db8::3\n", "192.0.2.5",
         "2001:db8::2;2001:db8::3"},
        {"// Outgoing_Bind=192.0.2.1\nXOutgoing_Bind=192.0.2.2\nOutgoing_Bind\nOther=1\n", "", ""},
        {"Outgoing_Bind=\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The address is process-wide and stays when a file does not name one, so each row starts
        // from an empty one.
        SetOutgoingBindAddress("");
        WriteRaw(Config() + "bind.dat", c.content);
        ReadBindSettings();
        EXPECT_EQ(OutgoingBindAddress(), c.outgoing);
        // The IPv6 text cannot be reset here and still holds the value of an earlier row, so it is
        // compared only where the row sets one.
        if (!c.ipv6.empty()) {
            EXPECT_EQ(IPv6BindText(), c.ipv6);
        }
    }
}

TEST_F(SettingsTest, ArchiveDomainsAreReadWhileTheSwitchIsOn) {
    WriteRaw(Config() + "archivedomains.dat",
             "example.com\r\n  user@example.org  \r\n\r\n# comment\r\nother.net // note\r\n");
    MailServer().C_System_Tools_AutoArchive_Backup_Domains = 1;
    ReadBindSettings();
    // A bare domain gets "*@" in front, an entry that already has an "@" is kept, and blank lines
    // and comments give no entry.
    const std::vector<std::string> expected = {"*@example.com", "user@example.org", "*@other.net"};
    EXPECT_EQ(ArchiveDomains(), expected);

    WriteRaw(Config() + "archivedomains.dat", "changed.example\r\n");
    MailServer().C_System_Tools_AutoArchive_Backup_Domains = 0;
    ReadBindSettings();
    EXPECT_EQ(ArchiveDomains(), expected) << "not read while the switch is off";

    std::filesystem::remove(Config() + "archivedomains.dat");
    MailServer().C_System_Tools_AutoArchive_Backup_Domains = 1;
    // With the switch on, a missing file empties the list; with it off, the list above stayed as
    // it was.
    ReadBindSettings();
    EXPECT_TRUE(ArchiveDomains().empty());
}

TEST_F(SettingsTest, SideFilesOfAnyBytesAreReadWithoutHarm) {
    std::mt19937 random(5);
    MailServer().C_System_Tools_AutoArchive_Backup_Domains = 1;
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 599, so empty files occur as well. The seed is fixed, which makes
        // a failing round repeatable.
        std::string bytes(random() % 600, '\0');
        for (char& c : bytes) {
            // Mostly the characters the readers look for, with any byte among them.
            static const char kChars[] = "=;@#/* \r\n\t";
            // About two bytes in three come from the list. The "- 1" leaves out the NUL that ends
            // the literal; a NUL can still come from the random branch.
            c = random() % 3 ? kChars[random() % (sizeof kChars - 1)] : static_cast<char>(random());
        }
        WriteRaw(Config() + "bind.dat", bytes);
        WriteRaw(Config() + "archivedomains.dat", bytes);
        ReadBindSettings();
        // The address is held in a field with one length byte, so 255 characters is the most it
        // can have.
        EXPECT_LE(OutgoingBindAddress().size(), 255u);
        for (const std::string& item : ArchiveDomains()) {
            EXPECT_FALSE(item.empty());
            // Holds for any input, because an entry without "@" gets "*@" in front.
            EXPECT_NE(item.find('@'), std::string::npos);
        }
    }
}

TEST_F(SettingsTest, SubdomainModeFollowsTheMarkerFile) {
    EXPECT_TRUE(LoadSettings(false));
    EXPECT_FALSE(SubdomainMode());
    // The marker is empty on purpose: its existence decides, not its content.
    WriteRaw(Config() + "subdomains.dat", "");
    EXPECT_TRUE(LoadSettings(false));
    EXPECT_TRUE(SubdomainMode());
}

// ---------------------------------------------------------------------------
// Save

TEST_F(SettingsTest, SaveWithoutHostNameWritesNeitherFile) {
    // Two domains of 96 bytes each. The table is offered to the save, so a missing domains.cfg is
    // due to the refusal and not to a lack of data.
    const std::string domains = std::string(96, 'a') + std::string(96, 'b');
    DomainTableHook().Set([&](std::string& bytes) {
        bytes = domains;
        return true;
    });
    int saved = 0;
    Hook(TSettingsHookPoint::SettingsSaved, [&](const TSettingsHookInfo&) { ++saved; });
    MailServer().C_Mail_SMTP_General_HostName = "";

    SaveSettings(false, false, "");

    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
    EXPECT_FALSE(std::filesystem::exists(Config() + "domains.cfg"))
        << "a refused record must not replace the domain list";
    const std::vector<std::string> errors = LinesOf(ltError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], ProgramFileName() + "  Attempt to save invalid settings into file");
    // The hooks of this point run at the end of the save even when the record was refused, so a
    // hook cannot take the call as proof of a written file.
    EXPECT_EQ(saved, 1);
}

TEST_F(SettingsTest, DomainListIsLeftAloneWithoutADomainTable) {
    // Goes through the states of the hook in turn: not set, set but answering false, and set with
    // an empty table. The first two leave the file alone; the last one writes an empty file,
    // because no domains is a valid answer.
    WriteRaw(Config() + "domains.cfg", std::string(96, 'x'));
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
    SaveSettings(false, false, "");
    EXPECT_EQ(ReadRaw(Config() + "domains.cfg"), std::string(96, 'x'));

    DomainTableHook().Set([](std::string&) { return false; });
    SaveSettings(false, false, "");
    EXPECT_EQ(ReadRaw(Config() + "domains.cfg"), std::string(96, 'x'));

    DomainTableHook().Set([](std::string& bytes) {
        bytes.clear();  // a table without domains
        return true;
    });
    SaveSettings(true, false, "");
    EXPECT_EQ(ReadRaw(Config() + "domains.cfg"), std::string(96, 'x')) << "SkipDomains";
    SaveSettings(false, false, "");
    EXPECT_EQ(ReadRaw(Config() + "domains.cfg"), "");
}

TEST_F(SettingsTest, SaveKeepsTheFileModeAndMakesAMissingFolder) {
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
    SaveSettings(true, false, "");
    // The save puts a new file in place of the old one, so the mode survives only if it is carried
    // over. 0640 is set by hand to tell it from the mode of a fresh file.
    ASSERT_EQ(::chmod(SettingsPath().c_str(), 0640), 0);
    SaveSettings(true, false, "");
    struct stat st {};
    ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    TServerPaths p = GetServerPaths();
    // Neither "new" nor "conf" exists, so the save has to make both levels.
    p.ConfigFolder = Install() + "new/conf/";
    SetServerPaths(p);
    SaveSettings(true, false, "");
    EXPECT_EQ(ReadRaw(Install() + "new/conf/settings.cfg").size(), kSettingsFileSize);
}

TEST_F(SettingsTest, SaveWritesTheChangeLogWhenAsked) {
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
    SaveSettings(true, false, "admin@example.com");
    EXPECT_TRUE(LinesOf(ltMaintenance).empty());

    // The first save wrote no line because this switch was off. With it on, an empty name is
    // logged as "System".
    MailServer().C_Accounts_Global_Accounts_MaintenanceLog = 1;
    SaveSettings(true, false, "admin@example.com");
    SaveSettings(true, false, "");
    SaveSettings(true, true, "toucher");  // a touch is no change
    const std::vector<std::string> expected = {"admin@example.com updated System",
                                               "System updated System"};
    EXPECT_EQ(LinesOf(ltMaintenance), expected);
}

// ---------------------------------------------------------------------------
// Hooks

TEST_F(SettingsTest, HooksRunAtTheirPointsInOrder) {
    std::vector<std::string> calls;
    std::vector<bool> firstRuns;
    // Builds a hook that notes its name and the FirstRun flag. The name is captured by value
    // because the parameter ends when the outer lambda returns; the two lists are locals of the
    // test and outlive the calls.
    auto record = [&](const char* name) {
        return [&calls, &firstRuns, name](const TSettingsHookInfo& info) {
            calls.push_back(name);
            firstRuns.push_back(info.FirstRun);
        };
    };
    Hook(TSettingsHookPoint::CachesInit, record("caches"));
    Hook(TSettingsHookPoint::ComponentsRefresh, record("refresh"));
    Hook(TSettingsHookPoint::SettingsLoaded, record("loaded"));
    Hook(TSettingsHookPoint::SideFilesRead, record("side files"));
    // Added before the recording hook of the same point, so that "defaults" in the list proves
    // that the next hook still runs after an exception.
    Hook(TSettingsHookPoint::DefaultsApplied,
         [](const TSettingsHookInfo&) { throw std::runtime_error("a failing component"); });
    Hook(TSettingsHookPoint::DefaultsApplied, record("defaults"));
    Hook(TSettingsHookPoint::SettingsSaved, record("saved"));

    struct Case {
        bool skipRefresh;
        bool initCaches;
        std::vector<std::string> expected;
    };
    // Skipping the refresh also drops the caches, even when InitCaches is true, as the last row
    // shows.
    const Case cases[] = {
        {false, true, {"defaults", "side files", "loaded", "refresh", "caches"}},
        {false, false, {"defaults", "side files", "loaded", "refresh"}},
        {true, true, {"defaults", "side files", "loaded"}},
    };
    for (const Case& c : cases) {
        calls.clear();
        firstRuns.clear();
        EXPECT_TRUE(LoadSettings(false, c.skipRefresh, c.initCaches));
        EXPECT_EQ(calls, c.expected);
        // No settings.cfg has been written yet, so the loads in this loop are all first runs.
        EXPECT_TRUE(std::all_of(firstRuns.begin(), firstRuns.end(), [](bool b) { return b; }));
    }

    calls.clear();
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
    // Creates the file, so the load below finds one and passes FirstRun as false to its five
    // hooks.
    SaveSettings(true, false, "");
    EXPECT_EQ(calls, std::vector<std::string>{"saved"});
    calls.clear();
    firstRuns.clear();
    EXPECT_TRUE(LoadSettings(true));
    EXPECT_EQ(calls.size(), 5u);
    EXPECT_TRUE(std::none_of(firstRuns.begin(), firstRuns.end(), [](bool b) { return b; }));

    RemoveHooks();
    calls.clear();
    LoadSettings(false);
    EXPECT_TRUE(calls.empty());
}

// Whether another thread could take the lock of Kind now.
bool LockIsFree(TThreadLockType kind) {
    bool free = false;
    // The attempt needs a thread of its own. The lock is recursive, so a hook asking from the
    // loading thread would get it even while the load holds it. A missing lock counts as not free.
    std::thread probe([&] {
        std::recursive_mutex* m = GlobalLockOf(kind);
        if (m && m->try_lock()) {
            free = true;
            m->unlock();
        }
    });
    probe.join();
    return free;
}

TEST_F(SettingsTest, HooksSeeTheLoadedRecordUnderTheLocksOfTheirPoint) {
    auto rec = SettledRecord();
    // A name that only the file has; together with the reset below it shows that hooks see the
    // record after it was read.
    rec->C_Mail_SMTP_General_HostName = "from.file.example";
    WriteRaw(SettingsPath(), Scrambled(RecordBytes(*rec)));
    ResetRecord();

    struct Seen {
        std::string host;
        bool standardFree = false;
        bool dbFree = false;
    };
    std::vector<std::pair<TSettingsHookPoint, Seen>> seen;
    for (TSettingsHookPoint point :
         {TSettingsHookPoint::DefaultsApplied, TSettingsHookPoint::SideFilesRead,
          TSettingsHookPoint::SettingsLoaded, TSettingsHookPoint::CachesInit}) {
        Hook(point, [&seen](const TSettingsHookInfo& info) {
            seen.push_back({info.Point,
                            {MailServer().C_Mail_SMTP_General_HostName.str(),
                             LockIsFree(tlStandard), LockIsFree(tlDB)}});
        });
    }
    ASSERT_TRUE(LoadSettings(true));
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& [point, s] : seen) {
        SCOPED_TRACE(static_cast<int>(point));
        EXPECT_EQ(s.host, "from.file.example");
        const bool underBoth = point == TSettingsHookPoint::DefaultsApplied ||
                               point == TSettingsHookPoint::SideFilesRead;
        // Of the four points, only SettingsLoaded runs without tlStandard. CachesInit takes it
        // again but leaves tlDB free, so a hook there must not count on the database lock.
        EXPECT_EQ(s.standardFree, point == TSettingsHookPoint::SettingsLoaded);
        EXPECT_EQ(s.dbFree, !underBoth);
    }
}

// ---------------------------------------------------------------------------
// Database layer

struct FakeDatabase {
    // Counters and lists of what the settings module asked for, with two switches that make the
    // load or the connection test fail.
    int loads = 0;
    std::vector<std::string> initialised;
    std::vector<std::string> folders;
    int tests = 0;
    bool loadWorks = true;
    bool connectionWorks = true;

    // Installs this fake as the settings' database layer.
    void Install() {
        // Removes the former hooks first, so the layer counts as not loaded and this fake is asked
        // to load. The new hooks keep a pointer to this object, so it must live until they are
        // removed.
        ResetDatabaseLayer();
        DatabaseLoadHook().Set([this] {
            ++loads;
            return loadWorks;
        });
        DatabaseInitialiseHook().Set([this](std::string_view c) { initialised.emplace_back(c); });
        DatabaseInstallFolderHook().Set([this](std::string_view f) { folders.emplace_back(f); });
        DatabaseTestConnectionHook().Set([this](std::string_view) {
            ++tests;
            return connectionWorks;
        });
    }
};

TEST_F(SettingsTest, DatabaseLayerIsLoadedOnceAndInitialisedAgainOnANewConnection) {
    EXPECT_FALSE(EnsureDatabaseLoaded(false)) << "no layer installed";

    FakeDatabase db;
    db.loadWorks = false;
    db.Install();
    EXPECT_FALSE(EnsureDatabaseLoaded(false));
    EXPECT_FALSE(DatabaseLayerLoaded());

    db.loadWorks = true;
    MailServer().Config.C_System_Storage_Accounts_ODBCConnString = "first;u;p;h;1;1";
    EXPECT_TRUE(EnsureDatabaseLoaded(false));
    EXPECT_TRUE(EnsureDatabaseLoaded(false));
    // One failed attempt and one that worked. The third call finds the layer loaded and neither
    // loads nor initialises it again.
    EXPECT_EQ(db.loads, 2);
    EXPECT_EQ(db.initialised, std::vector<std::string>{"first;u;p;h;1;1"});
    EXPECT_EQ(db.folders, std::vector<std::string>{Install()});

    // The same connection string as the one in force, so nothing happens.
    ReinitDatabaseIfChanged("first;u;p;h;1;1");
    EXPECT_EQ(db.initialised.size(), 1u);

    // A load that brings another connection string initialises the layer
    // again; one without refresh does not.
    auto rec = SettledRecord();
    rec->Config.C_System_Storage_Accounts_ODBCConnString = "second;u;p;h;1;1";
    WriteRaw(SettingsPath(), Scrambled(RecordBytes(*rec)));
    MailServer().Config.C_System_Storage_Accounts_ODBCConnString = "first;u;p;h;1;1";
    ASSERT_TRUE(LoadSettings(true, true));
    EXPECT_EQ(db.initialised.size(), 1u);
    // The load without refresh has already put "second" into the record. The old string is set
    // back so that the next load sees a change again.
    MailServer().Config.C_System_Storage_Accounts_ODBCConnString = "first;u;p;h;1;1";
    ASSERT_TRUE(LoadSettings(true));
    EXPECT_EQ(db.initialised.back(), "second;u;p;h;1;1");

    // Every save hands the installation folder to the loaded layer.
    const std::size_t before = db.folders.size();
    SaveSettings(true, false, "");
    EXPECT_EQ(db.folders.size(), before + 1);
}

// ---------------------------------------------------------------------------
// Storage check

TEST_F(SettingsTest, StorageCheckPausesAndResumesListenersOnAChangeOfState) {
    SetLogServiceNameProc([] { return std::string("SMTP"); });
    TServerWinSocket listener;
    // The null entry checks that the storage check passes over empty places in the list.
    TServerWinSocket* listeners[] = {&listener, nullptr};

    // A plain file in the middle of the path makes it impossible to create the folder. Unlike
    // missing permissions, this also holds when the tests run as root.
    WriteRaw(Install() + "blocker", "a file where a folder should be");
    MailServer().C_System_Storage_Dir_MailPath = Install() + "blocker/mail/";
    EXPECT_FALSE(CheckStorageAvailability(listeners));
    EXPECT_FALSE(StorageAvailableFlag());
    EXPECT_TRUE(listener.GetPaused());
    // The state has not changed, so this check adds no second log line; the same goes for the
    // repeated success below. Four checks give two lines.
    EXPECT_FALSE(CheckStorageAvailability(listeners));

    MailServer().C_System_Storage_Dir_MailPath = Install() + "mail/";
    EXPECT_TRUE(CheckStorageAvailability(listeners));
    EXPECT_TRUE(CheckStorageAvailability(listeners));
    EXPECT_FALSE(listener.GetPaused());
    // The check made the missing folder itself.
    EXPECT_TRUE(std::filesystem::is_directory(Install() + "mail/"));

    const std::vector<std::string> expected = {
        "SMTP: Path " + Install() +
            "blocker/mail/ not accessible, no incoming connections will be accepted",
        "SMTP: Paths and accounts database accessible again, incoming connections will be "
        "accepted"};
    EXPECT_EQ(LinesOf(ltError), expected);
}

TEST_F(SettingsTest, StorageCheckTestsTheAccountDatabaseInSQLMode) {
    SetLogServiceNameProc([] { return std::string("POP3"); });
    FakeDatabase db;
    db.Install();
    MailServer().Config.C_System_Storage_Accounts_ODBCConnString = "accounts;u;p;h;1;1";
    MailServer().Config.C_System_Storage_Accounts_StorageMode = dbDB;
    // The hooks are in place but the layer is not loaded yet, so the database is not asked.
    EXPECT_TRUE(CheckStorageAvailability({})) << "layer not loaded: only the folders count";
    EXPECT_EQ(db.tests, 0);
    ASSERT_TRUE(EnsureDatabaseLoaded(false));

    db.connectionWorks = false;
    EXPECT_FALSE(CheckStorageAvailability({}));
    // Storage was available before, so one try and two retries make 3. This step takes about 2 s
    // because of the wait before the last one.
    EXPECT_EQ(db.tests, 3) << "two retries while storage was available";
    EXPECT_FALSE(CheckStorageAvailability({}));
    // Now storage is known to be down, so a single try is made and the count goes from 3 to 4.
    EXPECT_EQ(db.tests, 4);
    db.connectionWorks = true;
    EXPECT_TRUE(CheckStorageAvailability({}));

    // Of the connection string "accounts;u;p;h;1;1" the line names only the first item, not the
    // user or the password.
    const std::vector<std::string> expected = {
        "POP3: Accounts database accounts not accessible, no incoming connections will be "
        "accepted",
        "POP3: Paths and accounts database accessible again, incoming connections will be "
        "accepted"};
    EXPECT_EQ(LinesOf(ltError), expected);
}

// ---------------------------------------------------------------------------
// Restore and start-up

TEST_F(SettingsTest, RestoreOfAnArchiveFromTheOtherPlatform) {
    testing::TempDir source;
    auto rec = SettledRecord();
    rec->C_OS = pWindows;
    rec->C_System_Storage_Dir_MailPath = "C:\\Corvane\\mail\\";
    rec->C_System_Storage_Dir_TempPath = "C:\\Corvane\\temp\\";
    rec->C_System_Storage_Dir_LogPath = "C:\\Corvane\\logs\\";
    rec->Config.C_System_Services_POP3_Port = 1110;
    WriteRaw(source.File("settings.cfg"), Scrambled(RecordBytes(*rec)));
    WriteRaw(source.File("strings.dat"), "");
    const std::string archive = dir_.File("backup.zip");
    ASSERT_TRUE(PackFolder(archive, source.Folder(), false, "", "", true, 0, 0, false, "", false,
                           zcDefault, false, nullptr, nullptr, true));

    int restored = 0;
    Hook(TSettingsHookPoint::ConfigurationRestored, [&](const TSettingsHookInfo&) { ++restored; });

    // Into a folder of its own: nothing else happens.
    testing::TempDir target;
    // Differs from the 1110 in the archive, so a load that should not happen after unpacking to a
    // folder would show here.
    MailServer().Config.C_System_Services_POP3_Port = 110;
    EXPECT_TRUE(RestoreConfiguration(archive, "", 0, target.Path()));
    EXPECT_EQ(ReadRaw(target.File("settings.cfg")).size(), kSettingsFileSize);
    EXPECT_EQ(+MailServer().Config.C_System_Services_POP3_Port, 110);
    EXPECT_EQ(restored, 0);

    EXPECT_TRUE(RestoreConfiguration(archive, "", 0, ""));
    const TMailServer& s = MailServer();
    // The port came over with the archive; only the data folders of the other platform are
    // replaced.
    EXPECT_EQ(+s.Config.C_System_Services_POP3_Port, 1110);
    // The relative folders are placed in this installation; the file keeps
    // them relative.
    EXPECT_EQ(s.C_System_Storage_Dir_MailPath, Install() + "mail/");
    EXPECT_EQ(s.C_System_Storage_Dir_TempPath, Install() + "temp/");
    EXPECT_EQ(s.C_System_Storage_Dir_LogPath, Install() + "logs/");
    EXPECT_EQ(restored, 1);

    const std::string saved = Unscrambled(ReadRaw(SettingsPath()));
    // Must stop the test on a wrong size, since the copy below writes as many bytes as the file
    // has into a record of fixed size.
    ASSERT_EQ(saved.size(), kSettingsFileSize);
    TMailServer fromFile;
    // Reads the file without a load, which would place the folders in the installation and hide
    // that they are stored relative.
    std::memcpy(static_cast<void*>(&fromFile), saved.data(), saved.size());
    EXPECT_EQ(fromFile.C_OS, pLinux);
    EXPECT_EQ(fromFile.C_System_Storage_Dir_MailPath, "mail/");
    EXPECT_EQ(fromFile.C_System_Storage_Dir_TempPath, "temp/");
    EXPECT_EQ(fromFile.C_System_Storage_Dir_LogPath, "logs/");
}

TEST(ConfigurationBackupEntries, OnlyTheBackupsFoldersMayBeWritten) {
    struct Case {
        const char* name;
        bool allowed;
    };
    // "./x/../y.dat" would stay inside the folder but is refused all the same: ".." is accepted
    // only at the very front, before spam/, logs/ or calendar/. "../spam" is refused because it
    // names the folder and nothing below it.
    const Case cases[] = {
        {"settings.cfg", true},
        {"example.com/domain.cfg", true},
        {"./x/../y.dat", false},
        {"../spam/rules/spam.rul", true},
        {"../logs/e20240105.log", true},
        {"../calendar/attachments/a.bin", true},
        {"../scripts/service.sh", false},
        {"../spam/../scripts/service.sh", false},
        {"../../etc/passwd", false},
        {"../spam", false},
        {"../mail/admin/x.imap", false},
        {"/etc/passwd", false},
        {"a;b.cfg", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsConfigurationBackupEntry(c.name), c.allowed) << c.name;
}

// An archive entry that climbs out of the configuration folder into any
// other folder of the installation is not written.
TEST_F(SettingsTest, RestoreWritesOnlyTheFoldersABackupHolds) {
    testing::TempDir source;
    for (const char* folder : {"config", "spam", "scripts"})
        std::filesystem::create_directories(source.File(folder));
    WriteRaw(source.File("config/settings.cfg"), Scrambled(RecordBytes(*SettledRecord())));
    WriteRaw(source.File("spam/spam.dat"), "spam settings");
    WriteRaw(source.File("scripts/service.sh"), "#!/bin/sh\necho taken over\n");
    const std::string archive = dir_.File("backup.zip");
    // The base text is put in front of the entry names, which is how an entry such as
    // "../spam/spam.dat" gets into the archive. The first call creates the archive and the later
    // ones append to it.
    auto pack = [&](const char* folder, const char* base, bool append) {
        return PackFolder(archive, source.File(folder) + "/", append, base, "", true, 0, 0, false,
                          "", false, zcDefault, false, nullptr, nullptr, true);
    };
    ASSERT_TRUE(pack("config", "", false));
    ASSERT_TRUE(pack("spam", "../spam/", true));
    ASSERT_TRUE(pack("scripts", "../scripts/", true));
    std::filesystem::create_directories(Install() + "scripts");
    // A file that already stands where the refused entry points, so that overwriting it would be
    // noticed.
    WriteRaw(Install() + "scripts/service.sh", "original");
    ClearLines();

    // One refused entry makes the whole result false, yet the permitted ones are written, as the
    // checks below show.
    EXPECT_FALSE(RestoreConfiguration(archive, "", 0, ""));
    EXPECT_EQ(ReadRaw(Install() + "scripts/service.sh"), "original");
    EXPECT_EQ(ReadRaw(Install() + "spam/spam.dat"), "spam settings");
    EXPECT_EQ(ReadRaw(SettingsPath()).size(), kSettingsFileSize);
    bool logged = false;
    for (const std::string& line : LinesOf(ltError))
        logged = logged || line.find("../scripts/service.sh") != std::string::npos;
    EXPECT_TRUE(logged);
}

// An archive's path.dat redirects nothing: entries go into the
// installation's own configuration folder whatever path.dat names, and a
// link in that folder is replaced, never written through.
TEST_F(SettingsTest, RestoreKeepsToTheInstallationsOwnFolders) {
    testing::TempDir outside;
    WriteRaw(outside.File("secret.cfg"), "outside");
    std::filesystem::create_directories(outside.File("example.com"));
    WriteRaw(outside.File("example.com/domain.cfg"), "outside domain");
    std::filesystem::create_directories(Install() + "scripts");
    WriteRaw(Install() + "scripts/service.sh", "original");
    const TServerPaths before = GetServerPaths();
    // Lists each path below the outside folder with its content, and "/" for anything that is not
    // a regular file. Comparing the two texts shows changed, added and removed files at once.
    const auto snapshot = [&] {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(outside.Path()))
            all += e.path().string() + "=" +
                   (e.is_regular_file() ? ReadRaw(e.path().string()) : std::string("/")) + "\n";
        return all;
    };
    const std::string outsideBefore = snapshot();

    struct Case {
        std::string redirect;  // what the archive's path.dat names
        bool folderLink;       // config/example.com is a link out
        bool restored;
    };
    // The first two rows name another folder in path.dat, one inside and one outside the
    // installation, and the restore succeeds in its own folder. The third adds a folder link,
    // which makes it fail.
    const Case cases[] = {
        {Install() + "scripts/", false, true},
        {outside.Folder(), false, true},
        {outside.Folder(), true, false},
    };
    for (const Case& c : cases) {
        testing::TempDir source;
        std::filesystem::create_directories(source.File("example.com"));
        WriteRaw(source.File("settings.cfg"), Scrambled(RecordBytes(*SettledRecord())));
        WriteRaw(source.File("service.sh"), "#!/bin/sh\necho taken over\n");
        WriteRaw(source.File("secret.cfg"), "from the archive");
        WriteRaw(source.File("example.com/domain.cfg"), "from the archive");
        WriteRaw(source.File("path.dat"), c.redirect + "\r\n");
        const std::string archive = dir_.File("backup.zip");
        // Each round packs under the same name, so the archive of the round before is removed
        // first.
        std::filesystem::remove(archive);
        ASSERT_TRUE(PackFolder(archive, source.Folder(), false, "", "", true, 0, 0, false, "",
                               false, zcDefault, false, nullptr, nullptr, true));
        // A link in the configuration folder to a file outside, and maybe a
        // folder that leads out.
        std::filesystem::remove_all(Install() + "config/secret.cfg");
        // The rounds before have turned this link into a regular file, so it is removed and made
        // again. Removing a link does not touch the file it points to.
        std::filesystem::create_symlink(outside.File("secret.cfg"),
                                        Install() + "config/secret.cfg");
        std::filesystem::remove_all(Install() + "config/example.com");
        if (c.folderLink)
            std::filesystem::create_directory_symlink(outside.File("example.com"),
                                                      Install() + "config/example.com");
        ClearLines();

        // In the last row the entry behind the folder link is not written, which makes the result
        // false; the other entries are still restored, so the checks below apply to all rows.
        EXPECT_EQ(RestoreConfiguration(archive, "", 0, ""), c.restored) << c.redirect;
        EXPECT_EQ(ConfigFolder(), before.ConfigFolder) << c.redirect;
        EXPECT_FALSE(std::filesystem::exists(Install() + "path.dat")) << c.redirect;
        EXPECT_EQ(ReadRaw(Install() + "scripts/service.sh"), "original") << c.redirect;
        EXPECT_EQ(snapshot(), outsideBefore) << c.redirect;
        EXPECT_FALSE(std::filesystem::exists(outside.File("service.sh"))) << c.redirect;
        // The entries landed in the configuration folder itself.
        EXPECT_EQ(ReadRaw(Install() + "config/service.sh"), "#!/bin/sh\necho taken over\n");
        // The link itself was replaced by a regular file. Had it been followed, the archive's text
        // would stand in the outside file and the snapshot would differ.
        EXPECT_FALSE(std::filesystem::is_symlink(Install() + "config/secret.cfg"));
        EXPECT_EQ(ReadRaw(Install() + "config/secret.cfg"), "from the archive");
        EXPECT_EQ(ReadRaw(SettingsPath()).size(), kSettingsFileSize);
        // The refused entry has to be named in the log, since the result alone does not tell which
        // one was left out.
        if (c.folderLink) {
            bool logged = false;
            for (const std::string& line : LinesOf(ltError))
                logged = logged || line.find("example.com/domain.cfg") != std::string::npos;
            EXPECT_TRUE(logged);
        }
    }
}

}  // namespace
}  // namespace corvane
