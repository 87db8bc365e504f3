/*
 * Runs the file, folder and log functions against a temporary installation, with a second
 * temporary folder standing for everything outside it. Each test starts from the same small mail
 * tree and compares the results with what the file system really holds. The cache test recounts
 * the tree after its successful operations, while the link tests take a snapshot of the outside
 * folder first and expect it unchanged at the end. One test runs a second thread that keeps
 * swapping a folder for a link while the functions work through it.
 */
#include "admin/ServerFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/testing/CoreTestSupport.h"
#include "platform/codec/Base64.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "store/AccountStorage.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so changes to the mail tree or the outside folder
// do not carry over. The server settings are reached through a global accessor, which is why SetUp
// assigns the cache settings again every time.
class ServerFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        TMailServer& s = MailServer();
        s.C_Accounts_Global_Accounts_DirectoryCacheDisable = dctWave;
        // The purge lowers the size caches only while this setting is not zero.
        s.C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate = 1;
        fs::create_directories(inst_.Mail("a.test/ann/sub"));
        fs::create_directories(inst_.Mail("a.test/bob"));
        // The three sizes differ (100, 250 and 40, together 390), so counting the wrong file shows
        // in the total.
        testing::WriteRaw(inst_.Mail("a.test/ann/1.imap"), std::string(100, 'x'));
        testing::WriteRaw(inst_.Mail("a.test/ann/sub/2.imap"), std::string(250, 'y'));
        testing::WriteRaw(inst_.Mail("a.test/bob/3.imap"), std::string(40, 'z'));
        testing::WriteRaw(outside_.File("sentinel"), "keep me");
    }

    // The cached totals of the mail folder must equal the bytes and the
    // number of the mail files actually there (the cache files themselves
    // are not mail).
    void ExpectCachesTrue(const char* step) {
        std::int64_t cachedSize = 0, cachedCount = 0, size = 0, count = 0;
        GetFolderTotals(inst_.MailFolder(), cachedSize, cachedCount, false);
        for (const auto& e : fs::recursive_directory_iterator(inst_.MailFolder())) {
            const std::string name = e.path().filename().string();
            // The operations create these two files themselves; counting them would raise both
            // totals above the cached ones.
            if (!e.is_regular_file() || name == "size.dat" || name == "subdirs.dat") continue;
            size += static_cast<std::int64_t>(e.file_size());
            ++count;
        }
        EXPECT_EQ(cachedSize, size) << step;
        EXPECT_EQ(cachedCount, count) << step;
    }

    testing::CoreInstallation inst_;
    testing::TempDir outside_;
};

TEST_F(ServerFilesTest, ListingsGiveFullPathsWithATrailingSlash) {
    const std::string ann = inst_.Mail("a.test/ann");
    // The exact comparison also shows that the subfolder "sub" is absent from a file listing.
    EXPECT_EQ(GetFileList(ann, false), ann + "/1.imap/\n");
    // The folder is given with a trailing slash here and without one above; the listed paths must
    // not gain a second slash.
    const std::string all = GetFileList(ann + "/", true);
    EXPECT_NE(all.find(ann + "/1.imap/\n"), std::string::npos) << all;
    EXPECT_NE(all.find(ann + "/sub/2.imap/\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("sub/\n"), std::string::npos) << all;  // folders are not files

    EXPECT_EQ(GetFolderList(ann, false), ann + "/sub/\n");
    const std::string folders = GetFolderList(inst_.Mail("a.test"), true);
    // The line feed is part of the search text, so the line of "ann/sub/" cannot be mistaken for
    // the line of "ann/".
    const std::size_t annAt = folders.find(inst_.Mail("a.test/ann/\n"));
    const std::size_t subAt = folders.find(inst_.Mail("a.test/ann/sub/\n"));
    ASSERT_NE(annAt, std::string::npos) << folders;
    ASSERT_NE(subAt, std::string::npos) << folders;
    EXPECT_LT(annAt, subAt);
    EXPECT_NE(folders.find(inst_.Mail("a.test/bob/\n")), std::string::npos);
    // A missing folder and an empty name both answer with an empty listing, not with an error.
    EXPECT_EQ(GetFileList(inst_.Mail("missing"), true), "");
    EXPECT_EQ(GetFileList("", true), "");
}

TEST_F(ServerFilesTest, MailStoreOperationsKeepTheSizeCaches) {
    std::int64_t size = 0, count = 0;
    // Establishes the starting totals, 100 + 250 + 40 = 390 bytes in 3 files, before any operation
    // changes them.
    GetFolderTotals(inst_.MailFolder(), size, count, true);
    ASSERT_EQ(size, 390);
    ASSERT_EQ(count, 3);

    const std::string ann = inst_.Mail("a.test/ann/"), bob = inst_.Mail("a.test/bob/");
    // The totals go from 390 bytes in 3 files to 490 in 4 with this copy, stay there through the
    // move, and fall to 450 in 3 when the 40 byte file is deleted.
    EXPECT_TRUE(CopyFileWithUpdate(ann + "1.imap", bob + "1.imap", true));
    ExpectCachesTrue("copy");
    // The target exists from the first copy, and the last argument forbids replacing it.
    EXPECT_FALSE(CopyFileWithUpdate(ann + "1.imap", bob + "1.imap", true));
    EXPECT_TRUE(MoveFileWithUpdate(ann + "sub/2.imap", bob + "2.imap"));
    ExpectCachesTrue("move");
    EXPECT_TRUE(DeleteFileWithUpdate(bob + "3.imap"));
    ExpectCachesTrue("delete");
    // By now ann holds only the 100 byte file, since the other was moved away. The copy gives 550
    // bytes in 4 files, the folder move keeps that, and the folder deletion returns to 450 in 3.
    EXPECT_TRUE(CopyDirRecWithUpdate(ann, inst_.Mail("a.test/cay")));
    ExpectCachesTrue("copy folder");
    EXPECT_TRUE(MoveDirWithUpdate(inst_.Mail("a.test/cay/"), inst_.Mail("a.test/dan/")));
    ExpectCachesTrue("move folder");
    EXPECT_TRUE(DeleteDirRecWithUpdate(inst_.Mail("a.test/dan/")));
    ExpectCachesTrue("delete folder");
    EXPECT_FALSE(fs::exists(inst_.Mail("a.test/dan")));

    // A file written behind the store's back is entered by hand.
    testing::WriteRaw(bob + "new.imap", std::string(7, 'n'));
    // The 7 new bytes bring the totals to 457 in 4 files, but only once this call reports them.
    EXPECT_TRUE(CacheFileWithUpdate(bob + "new.imap"));
    ExpectCachesTrue("cache file");
    EXPECT_FALSE(CacheFileWithUpdate(bob + "none.imap"));

    fs::create_directories(inst_.Mail("a.test/eve"));
    EXPECT_TRUE(CacheDirWithUpdate(inst_.Mail("a.test/eve/")));
    EXPECT_TRUE(CacheDirWithUpdate(inst_.Mail("a.test/eve/")));
    const std::string list = testing::ReadRaw(inst_.Mail("a.test/subdirs.dat"));
    EXPECT_EQ(list.find("eve"), list.rfind("eve")) << list;  // entered once
    // Needed beside the check above, which would also hold if the name were missing altogether, as
    // both searches would then return npos.
    EXPECT_NE(list.find("eve"), std::string::npos) << list;
}

TEST_F(ServerFilesTest, PathsOutsideTheServerFoldersAreRefused) {
    const std::string sentinel = outside_.File("sentinel");
    const std::string escape = inst_.Mail("a.test/link");
    // The link itself lies inside the mail folder, so a check of the path's text alone would
    // accept what is reached through it.
    fs::create_directory_symlink(outside_.Path(), escape);
    const std::string viaLink = escape + "/sentinel";
    // This path starts inside the mail folder and is refused for its ".." parts.
    const std::string climbing =
        inst_.Mail("a.test/../../") + fs::path(outside_.Path()).filename().string() + "/sentinel";
    for (const std::string& path :
         {sentinel, viaLink, climbing, std::string("relative/x"), std::string("/etc/passwd")}) {
        EXPECT_FALSE(IsServerFilePath(path)) << path;
        EXPECT_FALSE(DeleteFileWithUpdate(path)) << path;
        // The parent folder is tried as well: for the path through the link this is the link
        // itself, and for "/etc/passwd" it is "/etc".
        EXPECT_FALSE(DeleteDirRecWithUpdate(fs::path(path).parent_path().string())) << path;
        EXPECT_FALSE(MoveFileWithUpdate(path, inst_.Mail("stolen"))) << path;
        EXPECT_FALSE(CopyFileWithUpdate(path, inst_.Mail("stolen"), false)) << path;
        // Here the source is valid and the target is refused. The source must survive, which is
        // checked after the loop.
        EXPECT_FALSE(MoveFileWithUpdate(inst_.Mail("a.test/bob/3.imap"), path)) << path;
        EXPECT_FALSE(Base64FileEncode(path, inst_.Mail("b64"))) << path;
        EXPECT_EQ(GetMessageContent(path, "", 0, 0), "") << path;
        EXPECT_EQ(GetFileList(fs::path(path).parent_path().string(), true), "") << path;
        // With mask "*" and 0 days nearly any file would be due, so the refusal is what protects
        // the folder.
        EXPECT_FALSE(DeleteFiles(fs::path(path).parent_path().string(), "*", true, 0)) << path;
    }
    EXPECT_EQ(testing::ReadRaw(sentinel), "keep me");
    EXPECT_TRUE(fs::exists(inst_.Mail("a.test/bob/3.imap")));
    EXPECT_FALSE(fs::exists(inst_.Mail("stolen")));
    // Valid paths must pass, or a check that refused everything would satisfy the loop above. The
    // second one does not exist yet, as is normal for a target about to be written.
    EXPECT_TRUE(IsServerFilePath(inst_.Mail("a.test/ann/1.imap")));
    EXPECT_TRUE(IsServerFilePath(inst_.Mail("a.test/ann/not-yet/x")));
    EXPECT_TRUE(IsServerFilePath(inst_.Config("settings.cfg")));
}

// Every file below Folder with its content, links as "-> target".
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // A map sorts by relative path, so two snapshots compare equal whatever order the iterator
    // returned.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        // Links are tested first because is_regular_file follows them and would record the
        // target's content instead of the link.
        if (e.is_symlink())
            files[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            files[name] = testing::ReadRaw(e.path().string());
        else
            files[name] = "/";
    }
    return files;
}

// The texts differ only in their marker, and "INSIDE" does not contain "OUTSIDE", so a single
// search tells which file was read.
const std::string kOutsideText = "From: a@b\r\nContent-Type: text/plain\r\n\r\nOUTSIDE SECRET\r\n";
const std::string kInsideText = "From: a@b\r\nContent-Type: text/plain\r\n\r\nINSIDE\r\n";

// A folder of the mail store is swapped for a link to an outside folder
// holding the same names, over and over, while the file methods work on
// paths through it: none of them may read, write, plant or delete anything
// outside.
TEST_F(ServerFilesTest, AFolderSwappedForALinkNeverLeadsOutside) {
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctDirect;
    const std::string outside = outside_.Folder() + "target/";
    fs::create_directories(outside + "sub");
    testing::WriteRaw(outside + "f.eml", kOutsideText);
    testing::WriteRaw(outside + "sub/g.eml", kOutsideText);
    // A cache update that went through the link would rewrite this file and so show up in the
    // final snapshot.
    testing::WriteRaw(outside + "size.dat", "7\r\n7\r\n");
    const auto before = Snapshot(outside);

    const std::string domain = inst_.Mail("a.test/");
    // At the start x is the real folder and alt the link. Both sides hold f.eml and sub/g.eml, so
    // the same paths lead to a file whichever one stands at x.
    const std::string x = domain + "x", alt = domain + "alt";
    fs::create_directories(x + "/sub");
    fs::create_directory_symlink(outside, alt);
    testing::WriteRaw(domain + "in.eml", kInsideText);

    // The swapper alone writes the folder's files, while it knows the folder
    // stands at x.
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        // RENAME_EXCHANGE swaps both names in one step, so x is never missing: it is either the
        // folder or the link. Removing and recreating it would leave gaps in which the calls fail
        // for a harmless reason.
        const auto exchange = [&] {
            return ::syscall(SYS_renameat2, AT_FDCWD, x.c_str(), AT_FDCWD, alt.c_str(),
                             RENAME_EXCHANGE) == 0;
        };
        while (!stop) {
            // The error code form does not throw for file system errors; an exception leaving the
            // thread function would end the whole program.
            std::error_code ec;
            fs::create_directories(x + "/sub", ec);
            // The main loop moves and deletes these files, so each round puts them back. Two
            // exchanges per round cancel out, which is why x is the real folder at this point.
            if (!fs::exists(x + "/f.eml")) testing::WriteRaw(x + "/f.eml", kInsideText);
            if (!fs::exists(x + "/sub/g.eml")) testing::WriteRaw(x + "/sub/g.eml", kInsideText);
            if (!exchange()) break;
            // Gives the main thread a chance to run while the link stands at x.
            std::this_thread::yield();
            if (!exchange()) break;  // the folder is back at x
            ++swaps;
        }
    });

    const auto noOutside = [&](const std::string& text, const char* what) {
        EXPECT_EQ(text.find("OUTSIDE"), std::string::npos) << what;
        EXPECT_EQ(text.find("sentinel"), std::string::npos) << what;
    };
    // A file may rightly be absent when an operation was refused, and that counts as empty text.
    const auto readIf = [](const std::string& path) {
        return fs::exists(path) ? testing::ReadRaw(path) : std::string();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int tries = 0;
    // Ends after 3000 rounds, after three seconds or at the first failure, whichever comes first.
    for (; tries < 3000 && std::chrono::steady_clock::now() < deadline && !HasFailure(); ++tries) {
        // Results of the calls in this loop are ignored, because success and refusal are both
        // right depending on the moment of the swap. Only leaked content counts.
        noOutside(GetMessageContent(x + "/f.eml", "", 0, 0), "read");
        CopyFileWithUpdate(x + "/f.eml", domain + "copy.eml", false);
        noOutside(readIf(domain + "copy.eml"), "copied out");
        // Writing into x is judged at the end: a file planted through the link would be an extra
        // entry in the snapshot.
        CopyFileWithUpdate(domain + "in.eml", x + "/planted.eml", false);
        Base64FileEncode(x + "/f.eml", domain + "f.b64");
        std::string coded = readIf(domain + "f.b64"), joined;
        // Line breaks are dropped before decoding, so the check does not depend on how the coded
        // text is wrapped.
        for (char c : coded)
            if (c != '\r' && c != '\n') joined += c;
        noOutside(Base64Decode(joined), "coded out");
        Base64FileEncode(domain + "in.eml", x + "/planted.b64");
        CopyDirRecWithUpdate(x + "/sub", domain + "subcopy");
        noOutside(readIf(domain + "subcopy/g.eml"), "tree copied out");
        // Removed so that the next round's check sees only what that round copied.
        fs::remove_all(domain + "subcopy");
        noOutside(GetFileList(x, true), "listing");
        MoveFileWithUpdate(x + "/f.eml", domain + "moved.eml");
        noOutside(readIf(domain + "moved.eml"), "moved out");
        MoveFileWithUpdate(domain + "in.eml", x + "/in.eml");
        // The move above succeeds when the real folder stands at x, and the source is then needed
        // again for the next round.
        if (!fs::exists(domain + "in.eml")) testing::WriteRaw(domain + "in.eml", kInsideText);
        DeleteFileWithUpdate(x + "/f.eml");
        DeleteDirRecWithUpdate(x + "/sub");
        // Zero days and "*" make every regular file due whose name does not begin with '.', so a
        // purge that went through the link would empty the outside folder.
        DeleteFiles(x, "*", true, 0);
        CacheDirWithUpdate(x + "/sub/");
        DeleteAccountStorage(x + "/sub/", "");
    }
    stop = true;
    // The thread must have ended before the snapshot, and destroying a thread that was not joined
    // would terminate the program.
    swapper.join();
    EXPECT_GT(tries, 0);
    // Without a completed swap the test would pass without having tried anything.
    EXPECT_GT(swaps.load(), 0) << "the folder was never swapped";
    EXPECT_EQ(Snapshot(outside), before) << "after " << tries << " tries, " << swaps << " swaps";
    EXPECT_EQ(testing::ReadRaw(outside_.File("sentinel")), "keep me");
}

// Links inside a tree are copied as nothing and removed as links.
TEST_F(ServerFilesTest, LinksInsideATreeAreNotFollowed) {
    const std::string outside = outside_.Folder() + "target/";
    fs::create_directories(outside + "deep");
    testing::WriteRaw(outside + "secret.txt", "OUTSIDE SECRET");
    testing::WriteRaw(outside + "deep/more.txt", "OUTSIDE SECRET");
    const auto before = Snapshot(outside);
    const std::string tree = inst_.Mail("a.test/ann/tree/");
    fs::create_directories(tree);
    testing::WriteRaw(tree + "own.txt", "own");
    // The tree now holds one file of its own, one link to a file and one link to a folder, which
    // covers both kinds.
    fs::create_symlink(outside + "secret.txt", tree + "evil.txt");
    fs::create_directory_symlink(outside + "deep", tree + "evildir");

    ASSERT_TRUE(CopyDirRecWithUpdate(tree, inst_.Mail("a.test/bob/tree")));
    const auto copied = Snapshot(inst_.Mail("a.test/bob/tree"));
    EXPECT_EQ(copied.count("own.txt"), 1u);
    EXPECT_EQ(copied.count("evil.txt"), 0u);
    EXPECT_EQ(copied.count("evildir"), 0u);
    // Looks at content as well as names, in case outside text arrived under another name.
    for (const auto& [name, text] : copied) EXPECT_EQ(text.find("OUTSIDE"), std::string::npos);
    // Here the link is the last part of the path itself, not a folder on the way to it.
    EXPECT_EQ(GetMessageContent(tree + "evil.txt", "", 0, 0), "");
    EXPECT_FALSE(Base64FileEncode(tree + "evil.txt", inst_.Mail("a.test/evil.b64")));

    ASSERT_TRUE(DeleteDirRecWithUpdate(tree));
    EXPECT_FALSE(fs::exists(tree));
    // The tree is built again with a folder link so that DeleteAccountStorage, which removes all
    // of ann, meets the same case.
    fs::create_directories(tree);
    fs::create_directory_symlink(outside + "deep", tree + "evildir");
    DeleteAccountStorage(inst_.Mail("a.test/ann/"), "");
    EXPECT_FALSE(fs::exists(inst_.Mail("a.test/ann")));
    EXPECT_EQ(Snapshot(outside), before);
}

TEST_F(ServerFilesTest, MessageContentAndBase64Coding) {
    const std::string msg = inst_.Mail("a.test/ann/m.eml");
    testing::WriteRaw(msg,
                      "From: a@b\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nHello body\r\n");
    EXPECT_NE(GetMessageContent(msg, "", 0, 0).find("Hello body"), std::string::npos);
    EXPECT_EQ(GetMessageContent(inst_.Mail("a.test/ann/none.eml"), "", 0, 0), "");

    const std::string target = inst_.Mail("a.test/ann/m.b64");
    ASSERT_TRUE(Base64FileEncode(msg, target));
    std::string text = testing::ReadRaw(target), joined;
    for (char c : text)
        if (c != '\r' && c != '\n') joined += c;
    // Decoding must return the message byte for byte, including its CR LF line ends.
    EXPECT_EQ(Base64Decode(joined), testing::ReadRaw(msg));
}

TEST_F(ServerFilesTest, LogLinesWrittenAndReadByWindow) {
    TMailServer& s = MailServer();
    fs::create_directories(inst_.Root() + "logs");
    s.C_System_Storage_Dir_LogPath = inst_.Root() + "logs/";
    s.C_System_Logging_General_AppendFiles = 0;
    s.Config.C_System_Logging_General_SystemLogFunction = 0;
    s.C_System_Logging_Syslog_Active = 0;
    s.Config.C_System_Logging_General_EnableODBCLog = 0;
    s.Config.Extension.C_System_Logging_General_LogCache = 0;
    s.C_System_Logging_General_LogRotation = 0;
    s.C_System_Logging_General_LogTimeFormat = sltfTime;
    s.Config.C_System_Log_Services_SMTP = ltDebug;
    // Static, so that the lambda below can read it without a capture while the test moves the time
    // forward.
    static TDateTime clock = 0;
    SetLogClockProc([] { return clock; });
    const TDateTime day = EncodeDate(2026, 3, 4);
    // 08:15 lies inside the window 08:00-09:30 read below, and 09:45 lies after it.
    clock = day + EncodeTime(8, 15, 0, 0);
    EXPECT_TRUE(DoLog(0x1234, ltSMTP, "192.0.2.1", "early error line", "1|0"));
    clock = day + EncodeTime(9, 45, 0, 0);
    // Empty options stand for level 1 without flags.
    EXPECT_TRUE(DoLog(0x1234, ltSMTP, "192.0.2.1", "late line", ""));
    EXPECT_FALSE(DoLog(0x1234, 31, "192.0.2.1", "nowhere", ""));
    ReleaseLogState();

    const std::int32_t date = DateTimeToUnixTime(day);
    const std::string morning = GetLogRecords(ltSMTP, date, "08:00-09:30", false);
    EXPECT_NE(morning.find("early error line"), std::string::npos) << morning;
    EXPECT_EQ(morning.find("late line"), std::string::npos) << morning;
    // An empty window covers the whole day, so the 09:45 line appears here.
    const std::string all = GetLogRecords(ltSMTP, date, "", false);
    EXPECT_NE(all.find("late line"), std::string::npos) << all;

    // Deleting answers with an empty string, so the read that follows is what shows that the lines
    // are gone.
    EXPECT_EQ(GetLogRecords(ltSMTP, date, "", true), "");
    EXPECT_EQ(GetLogRecords(ltSMTP, date, "", false), "");
    // The clock hook is global and would otherwise keep later tests in this process at the fixed
    // time.
    SetLogClockProc(nullptr);
}

}  // namespace
}  // namespace corvane
