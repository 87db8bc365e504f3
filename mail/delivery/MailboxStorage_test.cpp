/*
 * Runs the mailbox store against real files in temporary folders and checks what ends up on disk:
 * which folder got the message, under what name and with what bytes. The plain tests call the copy
 * and name functions directly, while the fixture builds a small installation with one domain and
 * one queued message and sends it through delivery, archiving, the welcome message and layout
 * conversion. Settings and seam hooks are global to the process, so a test sets the ones it
 * depends on before it calls the code. Notices come back through a hook, and the order of disk
 * syncs through a recorder that must exist before the store call.
 */
#include "mail/delivery/MailboxStorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "platform/os/FileNames.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountStorage.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SyncRecorder.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FilesEndingIn;
using testing::ReadRaw;
using testing::WriteRaw;

// The copy works in blocks, so whether a dot stands at the start of a line has to be remembered
// from one read to the next. The text puts a line end as the last bytes of the first block and a
// dot as the first byte of the second; a copy that forgot its state there would leave "..boundary"
// unchanged.
TEST(CopyMessageIMAPFormTest, RemovesOneDotPerLineAcrossTheBlockBoundary) {
    testing::TempDir dir;
    // Lines that begin with dots at the start, in the middle and exactly at
    // the 65,536-byte block boundary (the boundary falls between the LF of
    // one line and the dot of the next).
    std::string text = "..first\r\n";
    while (text.size() < 65536 - 40) text += "plain line of text\r\n";
    text += std::string(65536 - 2 - text.size(), 'x') + "\r\n";
    ASSERT_EQ(text.size(), 65536u);
    // Covers a line of two dots, one of three, which must keep two, and a lone dot, which becomes
    // an empty line. The 5000 lines that follow carry the text well into the second block.
    text += "..boundary\r\n...three\r\n.\r\n";
    for (int i = 0; i < 5000; ++i) text += "..more " + std::to_string(i) + "\r\n";
    const std::string source = dir.File("source.tmp");
    const std::string dest = dir.File("dest.imap");
    WriteRaw(source, text);
    ASSERT_TRUE(CopyMessageIMAPForm(dest, source));
    EXPECT_FALSE(fs::exists(dest + ".cpy"));

    // The expected result is worked out separately in Python, so an error in the copy cannot hide
    // in a matching helper here. Splitting at LF leaves an empty last piece because the text ends
    // in a line end; the join restores that line end, and the added CRLF is the extra one the IMAP
    // form carries.
    const std::string script =
        "import sys\n"
        "src = open(sys.argv[1], 'rb').read().split(b'\\n')\n"
        "want = b'\\n'.join(l[1:] if l.startswith(b'.') else l for l in src) + b'\\r\\n'\n"
        "got = open(sys.argv[2], 'rb').read()\n"
        "print('same' if got == want else 'differ %d %d' % (len(got), len(want)))\n";
    EXPECT_EQ(testing::RunPython(dir, script, {source, dest}), "same\n");
}

// The target holds old text beforehand, so this proves that a failed copy neither truncates nor
// removes what was there, and that no partial ".cpy" is left either.
TEST(CopyMessageIMAPFormTest, LeavesTheTargetAloneWhenTheSourceIsMissing) {
    testing::TempDir dir;
    const std::string dest = dir.File("dest.imap");
    WriteRaw(dest, "old");
    EXPECT_FALSE(CopyMessageIMAPForm(dest, dir.File("missing.tmp")));
    EXPECT_EQ(ReadRaw(dest), "old");
    EXPECT_FALSE(fs::exists(dest + ".cpy"));
}

// A new message file takes a free name only when whole: a name another
// writer holds is never replaced, and neither an empty name nor a ".cpy"
// stays behind, also when the source is missing.
TEST(StoreNewMessageIMAPFormTest, TakesAFreeNameWhenWholeAndNeverReplacesOne) {
    testing::TempDir dir;
    const std::string folder = dir.File("box/");
    fs::create_directories(folder);
    const std::string source = dir.File("source.tmp");
    WriteRaw(source, "Subject: new\r\n\r\n..dot\r\n");
    // The name the next store would try first belongs to another writer.
    SetUniqueNameCounter(7000);
    const std::string taken = NextUniqueFileName(folder, ".imap");
    WriteRaw(taken, "another message");
    // Setting the counter back makes the store start from the same number that produced the taken
    // name, which forces the collision instead of leaving it to chance.
    SetUniqueNameCounter(7000);

    std::string dest;
    ASSERT_TRUE(StoreNewMessageIMAPForm(folder, ".imap", source, dest));
    EXPECT_NE(dest, taken);
    EXPECT_EQ(dest.rfind(folder, 0), 0u) << dest;
    // Unstuffed, with the last line end the stored form leaves out.
    EXPECT_EQ(ReadRaw(dest), "Subject: new\r\n\r\n.dot\r\n\r\n");
    EXPECT_EQ(ReadRaw(taken), "another message");
    EXPECT_TRUE(FilesEndingIn(folder, ".cpy").empty());

    // Starts out non-empty so that the check below shows the function clears the name on failure,
    // rather than just leaving it unset.
    std::string failed = "x";
    EXPECT_FALSE(StoreNewMessageIMAPForm(folder, ".imap", dir.File("missing.tmp"), failed));
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(FilesEndingIn(folder, ".cpy").empty());
    // The two files are the other writer's and the one stored above. A third would mean that the
    // failed store had reserved a name and left it behind.
    EXPECT_EQ(FilesEndingIn(folder, ".imap").size(), 2u) << "no empty name left";

    // A folder that is not there yet is made.
    ASSERT_TRUE(StoreNewMessageIMAPForm(dir.File("new/box/"), ".imap", source, dest));
    EXPECT_EQ(ReadRaw(dest), "Subject: new\r\n\r\n.dot\r\n\r\n");
}

// The order matters after a crash: a name that reaches the disk before its data would point at an
// incomplete message. The folder "box" is not made by the test, so the copy also has to create it.
TEST(CopyMessageIMAPFormTest, TheCopyAndItsFolderReachTheDisk) {
    testing::TempDir dir;
    const std::string source = dir.File("source.tmp");
    WriteRaw(source, "Subject: kept\r\n\r\nbody\r\n");
    const std::string dest = dir.File("box/copy.imap");
    testing::SyncRecorder synced;
    ASSERT_TRUE(CopyMessageIMAPForm(dest, source));
    // The recorder gives positions in the sequence of syncs, so a larger number means later. The
    // sync is looked up under the final name, although the bytes were written under the ".cpy"
    // name.
    const int data = synced.SyncedAt(dest);
    EXPECT_GE(data, 0);
    EXPECT_GT(synced.SyncedAt(dir.File("box")), data);
}

// The check goes by the text of the name alone; none of these folders exists. It refuses an empty
// part ("a//b") and a drive prefix ("C:/x") as well as the dot parts, and it refuses "a/../../x"
// even though its first part is harmless.
TEST(MailboxSubfolderTest, RefusesNamesThatLeaveTheMailbox) {
    const struct {
        const char* folder;
        bool safe;
    } cases[] = {
        {"Reports", true},    {"Work/2026", true}, {"..", false},   {"../x", false},
        {"a/../../x", false}, {"/etc", false},     {"a\\b", false}, {"a//b", false},
        {"", false},          {"./a", false},      {"C:/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeMailboxSubfolder(c.folder), c.safe) << c.folder;
}

// Shared setup for the tests that need an account. The message waits in the installation's root,
// outside the mailbox, so a file found in the mailbox can only have come from the code under test
// or from the test's own writes.
class MailboxStorageTest : public ::testing::Test {
  protected:
    // The defaults must come first, since they would overwrite the settings made after them. The
    // separator '+' is needed for the sub-address cases and the notification switch for the
    // notices; archiving is off so that only the archive test makes a second copy.
    void SetUp() override {
        ApplySettingsDefaults(false);
        MailServer().C_Mail_SMTP_Other_MailboxSeparator = '+';
        MailServer().C_System_Adv_Notification_Active = 1;
        MailServer().Config.C_System_Tools_AutoArchive_Enable = 0;
        testing::AddDomainWithConfig(installation_, "example.com", testing::MakeDomainConfig());
        source_ = installation_.Root() + "message.tmp";
        WriteRaw(source_, kMessage);
        conn_.FileName = source_;
        conn_.MailFrom = "<a@example.org>";
        LoadRecipientList(conn_, "<pat@example.com>;");
        NotifyMailboxChangeHook().Set([this](std::string_view owner, std::string_view info) {
            notices_.push_back(std::string(owner) + "|" + std::string(info));
        });
    }
    // The notification hook captures this fixture, and some tests capture their own local
    // variables. The seams must be reset before the next test, or a later store could call into
    // objects that are gone.
    void TearDown() override { ResetDeliverySeams(); }

    // Builds the account in memory only and hands it straight to the store. MailboxPath is
    // relative to the mail folder and must name the same place as Mailbox(), or the file checks
    // would look in the wrong folder.
    TUserSetting Account(TAccountType type) {
        TUserSetting user = testing::MakeUser("pat", "pat");
        user.Variant.User.Protocols = type;
        user.Variant.User.MailboxPath = "example.com/pat/";
        return user;
    }
    std::string Mailbox() const { return installation_.MailFolder() + "example.com/pat/"; }

    // In the stored form, with one stuffed dot. A POP3 mailbox must keep these bytes as they are;
    // an IMAP folder must show ".dot line" and one more line end.
    const std::string kMessage = "Subject: hi\r\n\r\n..dot line\r\nbody\r\n";
    testing::TestInstallation installation_;
    TSMTPConnection conn_;
    std::string source_;
    std::vector<std::string> notices_;
};

// Each row gives the layout, the address, the requested folder and the spam switch, then the place
// and notice expected. POP3 rows land in the mailbox folder itself whatever folder is asked for,
// except for spam. A sub-address folder that is missing, empty or unsafe must still end in a
// successful store in the inbox, and spam wins over a sub-address.
TEST_F(MailboxStorageTest, ChoosesTheFolderByLayoutAddressAndRights) {
    const struct {
        const char* name;
        TAccountType type;
        const char* address;
        const char* folder;
        bool spam;
        const char* expectFolder;  // below the mailbox
        const char* ext;
        const char* shown;  // the folder the notice names
    } cases[] = {
        {"pop3 inbox", atPOP3, "pat@example.com", "inbox", false, "", ".tmp", "INBOX"},
        {"pop3 other folder", atPOP3, "pat@example.com", "Reports", false, "", ".tmp", "INBOX"},
        {"pop3 sub-address", atPOP3, "pat+%%Reports%%@example.com", "", false, "", ".tmp", "INBOX"},
        {"imap inbox", atIMAP, "pat@example.com", "", false, "inbox/", ".imap", "INBOX"},
        {"imap sub-address", atIMAP, "pat+%%Reports%%@example.com", "", false, "Reports/", ".imap",
         "Reports"},
        {"imap one letter", atIMAP, "pat+%%R%%@example.com", "", false, "R/", ".imap", "R"},
        {"imap empty name", atIMAP, "pat+%%%%@example.com", "", false, "inbox/", ".imap", "INBOX"},
        {"imap missing folder", atIMAP, "pat+%%Nope%%@example.com", "", false, "inbox/", ".imap",
         "INBOX"},
        {"imap dot-dot", atIMAP, "pat+%%../../x%%@example.com", "", false, "inbox/", ".imap",
         "INBOX"},
        {"imap rule folder", atIMAP, "pat@example.com", "Reports/", false, "Reports/", ".imap",
         "Reports"},
        {"imap spam", atIMAP, "pat+%%Reports%%@example.com", "", true, "~spam/", ".imap", "Spam"},
        {"pop3 spam", atPOP3, "pat@example.com", "", true, "~spam/", ".tmp", "Spam"},
        {"imap both", atIMAPPOP3, "pat@example.com", "", false, "inbox/", ".imap", "INBOX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with an empty mailbox, so the single file found later belongs to that
        // row. "Nope" is left out on purpose, to test a folder that does not exist.
        fs::remove_all(Mailbox());
        fs::create_directories(Mailbox() + "Reports");
        fs::create_directories(Mailbox() + "R");
        // This is where "../../x" would lead: two steps up from example.com/pat/ is the mail
        // folder. The folder has to exist, or the later check that it stayed empty would prove
        // nothing.
        fs::create_directories(installation_.MailFolder() + "x");
        notices_.clear();
        ASSERT_TRUE(StoreInMailbox(conn_, c.address, Account(c.type), c.spam, c.folder, 0, false));
        const auto files = FilesEndingIn(Mailbox() + c.expectFolder, c.ext);
        ASSERT_EQ(files.size(), 1u);
        const std::string want = std::string(c.ext) == ".imap"
                                     ? "Subject: hi\r\n\r\n.dot line\r\nbody\r\n\r\n"
                                     : kMessage;
        EXPECT_EQ(ReadRaw(files[0]), want);
        EXPECT_EQ(FilesEndingIn(installation_.MailFolder() + "x", c.ext).size(), 0u);
        if (std::string(c.ext) == ".imap") {
            EXPECT_TRUE(fs::exists(Mailbox() + c.expectFolder + "flagsext.dat"));
        }
        ASSERT_EQ(notices_.size(), 1u);
        // The notice goes to the plain account address even when the message was sent to a
        // sub-address such as "pat+%%R%%@example.com". Its text is the stored file's path, ';' and
        // the shown folder name, which is "Spam" for "~spam/".
        EXPECT_EQ(notices_[0], "pat@example.com|" + files[0] + ";" + c.shown);
        // Storing must leave the connection pointing at the queued file, because the same
        // connection is used again for the next row.
        EXPECT_EQ(conn_.FileName.str(), source_);
    }
}

// The folder argument is empty and the address has no sub-address, so the folder can only come
// from the attribute set on recipient 0. Flags 0xA must appear as eight upper-case hexadecimal
// digits, "-0000000A".
TEST_F(MailboxStorageTest, TheRecipientsRuleFolderAndTheFlagsSuffix) {
    SetRecipientAttr(conn_, 0, saFolder, std::string_view("Reports"));
    fs::create_directories(Mailbox() + "Reports");
    ASSERT_TRUE(StoreInMailbox(conn_, "pat@example.com", Account(atIMAP), false, "", 0xA, false));
    const auto files = FilesEndingIn(Mailbox() + "Reports/", ".imap");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("-0000000A.imap"), std::string::npos) << files[0];
}

// "Out" passes the check of its text, as it has no dots or slashes. Only resolving the link shows
// that it leads outside the mailbox, so this covers the second barrier; the message must be kept
// in the inbox and not lost.
TEST_F(MailboxStorageTest, ALinkedFolderThatLeadsOutOfTheMailboxIsNotUsed) {
    fs::create_directories(Mailbox() + "inbox");
    fs::create_directories(installation_.Root() + "elsewhere");
    fs::create_symlink(installation_.Root() + "elsewhere", Mailbox() + "Out");
    ASSERT_TRUE(
        StoreInMailbox(conn_, "pat+%%Out%%@example.com", Account(atIMAP), false, "", 0, false));
    EXPECT_EQ(FilesEndingIn(installation_.Root() + "elsewhere", ".imap").size(), 0u);
    EXPECT_EQ(FilesEndingIn(Mailbox() + "inbox/", ".imap").size(), 1u);
}

TEST_F(MailboxStorageTest, ASharedFolderOnlyThroughTheSeamAndInsideTheMailStore) {
    const std::string shared = installation_.MailFolder() + "example.com/boss/Shared/";
    fs::create_directories(shared);
    // Captured by reference below, so assigning a new path later changes what the seam answers
    // without setting the hook again.
    std::string answer = shared;
    ResolveIMAPFolderHook().Set([&answer](std::string_view owner, std::string_view folder, bool) {
        return owner == "pat@example.com" && folder == "Shared" ? answer : std::string();
    });
    ASSERT_TRUE(
        StoreInMailbox(conn_, "pat@example.com", Account(atIMAP), false, "Shared", 0, false));
    EXPECT_EQ(FilesEndingIn(shared, ".imap").size(), 1u);

    // A seam answer outside the mail store is not followed.
    answer = installation_.Root();
    ASSERT_TRUE(
        StoreInMailbox(conn_, "pat@example.com", Account(atIMAP), false, "Shared", 0, false));
    EXPECT_EQ(FilesEndingIn(installation_.Root(), ".imap").size(), 0u);
    // One file only: the first message went to the shared folder, and the second fell back here
    // when the seam's answer was rejected.
    EXPECT_EQ(FilesEndingIn(Mailbox() + "inbox/", ".imap").size(), 1u);
}

// Both stores change the totals of the same mailbox folder, one directly and one through its
// "inbox" subfolder, so the parent's cache must gain the sum of both.
TEST_F(MailboxStorageTest, KeepsTheFolderSizeCacheTrue) {
    MailServer().C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate = 1;
    fs::create_directories(Mailbox() + "inbox");
    std::int64_t size = 0, count = 0;
    // The cache has to be written before the stores; this call fills it, and the read after it
    // takes the starting values. Without a cache there would be no earlier totals to compare with.
    GetFolderTotals(Mailbox(), size, count, true);
    std::int64_t before = 0, beforeCount = 0;
    ASSERT_TRUE(ReadFolderSizeCache(Mailbox(), before, beforeCount));
    ASSERT_TRUE(StoreInMailbox(conn_, "pat@example.com", Account(atIMAP), false, "", 0, false));
    ASSERT_TRUE(StoreInMailbox(conn_, "pat@example.com", Account(atPOP3), false, "", 0, false));
    // Two messages and the inbox's new flagsext.dat.
    const auto imap = FilesEndingIn(Mailbox() + "inbox/", ".imap");
    const auto pop = FilesEndingIn(Mailbox(), ".tmp");
    ASSERT_EQ(imap.size(), 1u);
    ASSERT_EQ(pop.size(), 1u);
    // The queued message is 33 bytes; the IMAP copy loses one dot and gains two line end bytes,
    // which makes 34, so 67 in all. The new flagsext.dat raises the file count but must add no
    // bytes.
    const auto added = static_cast<std::int64_t>(fs::file_size(imap[0]) + fs::file_size(pop[0]));
    std::int64_t after = 0, afterCount = 0;
    ASSERT_TRUE(ReadFolderSizeCache(Mailbox(), after, afterCount));
    EXPECT_EQ(after - before, added);
    EXPECT_EQ(afterCount - beforeCount, 3);
    std::int64_t inbox = 0, inboxCount = 0;
    ASSERT_TRUE(ReadFolderSizeCache(Mailbox() + "inbox/", inbox, inboxCount));
}

// Delivery reaches the archive through a hook, so the real ArchiveMessage is set here. The mode
// ammBoth keeps incoming and sent mail apart, which is why the expected path has "Inbox/".
TEST_F(MailboxStorageTest, ArchivesIncomingMailUnderTheDatedFolder) {
    auto& c = MailServer().Config;
    c.C_System_Tools_AutoArchive_Enable = 1;
    c.C_System_Tools_AutoArchive_Path = installation_.Root() + "archive/";
    c.C_System_Tools_AutoArchive_Outgoing = ammBoth;
    // The quotes are part of the setting, and the expected folder name has none: the text inside
    // them is used as a date format, giving a folder named by year and month.
    MailServer().C_System_Tools_AutoArchive_TrailerPath = "\"yyyy-mm\"";
    ArchiveMessageHook().Set(&ArchiveMessage);
    TUserSetting account = Account(atIMAP);
    // The account holds the domain's index plus one, so the found index has to be raised to match.
    account.DomainIndex = FindDomainIndex("example.com", true) + 1;
    testing::SyncRecorder synced;
    ASSERT_TRUE(StoreInMailbox(conn_, "pat@example.com", account, false, "", 0, false));
    const std::string folder = installation_.Root() + "archive/example.com/pat/Inbox/" +
                               FormatDateTime("yyyy-mm", Now()) + "/";
    const auto files = FilesEndingIn(folder, "-00000002.imap");
    ASSERT_EQ(files.size(), 1u) << folder;
    // The archive copy is on disk, data before its name, when the message
    // counts as stored.
    const int data = synced.SyncedAt(files[0]);
    EXPECT_GE(data, 0) << "the archive copy may be lost";
    EXPECT_GT(synced.SyncedAt(folder), data);
    EXPECT_TRUE(FilesEndingIn(folder, ".cpy").empty());

    // Spam is kept out when the settings say so.
    c.C_System_Tools_AutoArchive_DoNotSpam = 1;
    // The spam folder switch stays false, so the message still goes to the inbox and only the spam
    // mark can keep it out of the archive. The count of one below is the first message's copy.
    ASSERT_TRUE(StoreInMailbox(conn_, "pat@example.com", account, false, "", 0, true));
    EXPECT_EQ(FilesEndingIn(folder, ".imap").size(), 1u);
}

// The "*" line stands before the line for example.com, so the general text must win although a
// more exact line follows. The list also mixes both separators, '=' and a space, and starts with a
// line that matches no domain.
TEST_F(MailboxStorageTest, TheWelcomeMessageUsesTheFirstMatchingLine) {
    const std::string list = installation_.ConfigFolder() + "messages.dat";
    WriteRaw(installation_.Root() + "star.txt", "Subject: welcome to all\r\n\r\nhi\r\n");
    WriteRaw(installation_.Root() + "own.txt", "Subject: own domain\r\n\r\nhi\r\n");
    WriteRaw(list, "# welcome texts\r\nother.test=" + installation_.Root() + "own.txt\r\n* " +
                       installation_.Root() + "star.txt\r\nexample.com=" + installation_.Root() +
                       "own.txt\r\n");
    // The domain is given with a capital letter and a trailing space, and neither may stop the
    // match. The mailbox folder does not exist yet, so the delivery has to create it, and the IMAP
    // call below needs "inbox/" made too.
    DeliverWelcomeMessage(list, "Example.com ", Account(atPOP3));
    EXPECT_EQ(ReadRaw(Mailbox() + "welcome.tmp"), "Subject: welcome to all\r\n\r\nhi\r\n");
    DeliverWelcomeMessage(list, "example.com", Account(atIMAP));
    // Unlike a delivered message, the text is the same in both layouts: no line end is added for
    // the IMAP file.
    EXPECT_EQ(ReadRaw(Mailbox() + "inbox/welcome.imap"), "Subject: welcome to all\r\n\r\nhi\r\n");
    // Removed so that the last check cannot see the file of the first delivery. Even the "*" line
    // must not apply to an empty domain.
    fs::remove(Mailbox() + "welcome.tmp");
    DeliverWelcomeMessage(list, "", Account(atPOP3));
    EXPECT_FALSE(fs::exists(Mailbox() + "welcome.tmp"));
}

// Goes from IMAP to POP3 and back, and compares bytes at both ends. The five folders cover the
// inbox, an ordinary folder, the spam folder, which is converted, and two kinds that must be
// skipped.
TEST_F(MailboxStorageTest, ConvertsAMailboxBetweenTheLayoutsAndBack) {
    const std::string box = Mailbox();
    for (const char* folder : {"inbox", "Reports", "~spam", "~trash", ".hidden"})
        fs::create_directories(box + folder);
    const std::string plain = "Subject: hi\r\n\r\n.dot line\r\nbody\r\n";  // unstuffed
    // The two literals join into one name, 202401010000000001-00000002.imap, a message with a
    // flags part.
    WriteRaw(box +
                 "inbox/20240101000000"
                 "0001-00000002.imap",
             plain);
    WriteRaw(box + "inbox/202401010000000002.imap", plain);
    WriteRaw(box + "Reports/202401010000000003-00000008.imap", plain);
    WriteRaw(box + "~spam/202401010000000004.imap", plain);
    WriteRaw(box + "~trash/202401010000000005.imap", plain);
    WriteRaw(box + ".hidden/202401010000000006.imap", plain);

    // The check changes nothing; without all folders only the inbox counts.
    EXPECT_TRUE(ConvertMailboxStorage("example.com/pat/", true, true, false));
    EXPECT_EQ(FilesEndingIn(box + "inbox/", ".imap").size(), 2u);
    // The opposite direction looks for "*.tmp" files, and none exist yet, so the answer is false
    // even with all folders searched.
    EXPECT_FALSE(ConvertMailboxStorage("example.com/pat/", false, true, true));

    ASSERT_TRUE(ConvertMailboxStorage("example.com/pat/", true, false, true));
    // The inbox moved up, the flags part is gone, the text is stuffed again
    // and its last line end left out.
    const std::string stored = "Subject: hi\r\n\r\n..dot line\r\nbody";
    EXPECT_TRUE(FilesEndingIn(box + "inbox/", ".imap").empty());
    EXPECT_EQ(ReadRaw(box + "202401010000000001.tmp"), stored);
    EXPECT_EQ(ReadRaw(box + "202401010000000002.tmp"), stored);
    EXPECT_EQ(ReadRaw(box + "Reports/202401010000000003.tmp"), stored);
    EXPECT_EQ(ReadRaw(box + "~spam/202401010000000004.tmp"), stored);
    // Hidden and other "~" folders are left as they are.
    EXPECT_TRUE(fs::exists(box + "~trash/202401010000000005.imap"));
    EXPECT_TRUE(fs::exists(box + ".hidden/202401010000000006.imap"));
    // IMAP files still lie in "~trash" and ".hidden", so a false answer shows that the check skips
    // the same folders as the conversion.
    EXPECT_FALSE(ConvertMailboxStorage("example.com/pat/", true, true, true));

    // And back: the mailbox folder's messages go into the inbox.
    ASSERT_TRUE(ConvertMailboxStorage("example.com/pat/", false, false, true));
    EXPECT_TRUE(FilesEndingIn(box, ".tmp").empty());
    // The bytes are those of the start, since the line end dropped on the way to POP3 is put back.
    // The flags are not: the first message returns without "-00000002".
    EXPECT_EQ(ReadRaw(box + "inbox/202401010000000001.imap"), plain);
    EXPECT_EQ(ReadRaw(box + "Reports/202401010000000003.imap"), plain);
    EXPECT_EQ(ReadRaw(box + "~spam/202401010000000004.imap"), plain);
    EXPECT_TRUE(fs::exists(box + "inbox/" + std::string(kFlagsExtFileName)));
}

// Both messages would become 202401010000000001.tmp. The second one converted finds that name
// taken and must get a new unique one; overwriting would lose a message, because its source is
// deleted after the copy.
TEST_F(MailboxStorageTest, ConversionNeverReplacesAMessage) {
    const std::string box = Mailbox();
    fs::create_directories(box + "inbox");
    // Two IMAP names that lose their flags part to the same base name.
    WriteRaw(box + "inbox/202401010000000001-00000002.imap", "Subject: one\r\n\r\n1\r\n");
    WriteRaw(box + "inbox/202401010000000001-00000008.imap", "Subject: two\r\n\r\n2\r\n");
    ASSERT_TRUE(ConvertMailboxStorage(box, true, false, false));  // an absolute folder
    const auto files = FilesEndingIn(box, ".tmp");
    ASSERT_EQ(files.size(), 2u);
    std::string both;
    // The test does not rely on which message is converted first or which keeps the old name, so
    // it searches the joined text of both files.
    for (const auto& f : files) both += ReadRaw(f);
    EXPECT_NE(both.find("Subject: one"), std::string::npos);
    EXPECT_NE(both.find("Subject: two"), std::string::npos);
}

// A message kept in a mailbox is on disk when the store returns (the
// message is accepted right after): the kept file's data, then its name
// through the folder. A POP3 copy's data is synced by the confined copy
// itself, so only its folder is seen here.
TEST_F(MailboxStorageTest, TheKeptFileAndItsFolderReachTheDiskBeforeTheStoreReturns) {
    const struct {
        const char* name;
        TAccountType type;
        const char* folder;  // below the mailbox
        const char* ext;
        bool dataSeen;
    } cases[] = {
        {"imap", atIMAP, "inbox/", ".imap", true},
        {"pop3", atPOP3, "", ".tmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the mailbox gone, the store has to create its folders as well, and the recorder
        // made after this sees only the syncs of this row.
        fs::remove_all(Mailbox());
        testing::SyncRecorder synced;
        ASSERT_TRUE(StoreInMailbox(conn_, "pat@example.com", Account(c.type), false, "", 0, false));
        const auto files = FilesEndingIn(Mailbox() + c.folder, c.ext);
        ASSERT_EQ(files.size(), 1u);
        const int folder = synced.SyncedAt(Mailbox() + c.folder);
        EXPECT_GE(folder, 0) << "the new name may be lost";
        if (c.dataSeen) {
            const int data = synced.SyncedAt(files[0]);
            EXPECT_GE(data, 0) << "the data may be lost";
            EXPECT_LT(data, folder) << "the name reached the disk before the data";
        }
    }
}

// Uses no installation, because the path is only put together and never opened. With ammBothRoot
// and an empty trailer the result is just root, domain and user, in lower case.
TEST(ArchiveFolderTest, AddressPartsNeverLeaveTheArchive) {
    MailServer().Config.C_System_Tools_AutoArchive_Path = "/arch/";
    MailServer().Config.C_System_Tools_AutoArchive_Outgoing = ammBothRoot;
    MailServer().C_System_Tools_AutoArchive_TrailerPath = "";
    EXPECT_EQ(GetArchiveFolder("Pat@Example.com", true), "/arch/example.com/pat/");
    EXPECT_EQ(GetArchiveFolder("", false), "/arch/_outgoing//");
    // A ".." as user or as domain would climb out of the archive root, so no folder is returned at
    // all, rather than a corrected one.
    EXPECT_EQ(GetArchiveFolder("..@example.com", false), "");
    EXPECT_EQ(GetArchiveFolder("pat@..", false), "");
}

}  // namespace
}  // namespace corvane
