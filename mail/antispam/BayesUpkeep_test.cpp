/*
 * Drives training, queue parsing, marking, purging, statistics and store reloads against a
 * temporary installation with real message files, and checks the outcome through the files left on
 * disk and through counts read back from the store. A test typically changes settings_, calls
 * Apply so the server code sees the change, writes messages, runs one upkeep function and then
 * inspects the result. The Bayesian store, the rule set and the hooks are process-wide, so the
 * fixture clears store and rules before and after a test. A derived fixture adds a SQLite database
 * for the training kinds that write sender lists.
 */
#include "mail/antispam/BayesUpkeep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ProductVersion.h"
#include "core/ServerPaths.h"
#include "db/DBPool.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/delivery/IMAPFolderNames.h"
#include "mail/testing/SpamTestSupport.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountAccess.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DBRoutineTable.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// One message that python3's email package writes.
struct TMessage {
    // Full name of the file to write; its parent folder is created on demand, so a test can name
    // folders that do not exist yet.
    std::string Path;
    std::string From;
    std::string To;
    std::string Subject;
    std::string Body;
};

// Writes every message with one run of python3 (email.message, SMTP policy:
// CR LF line ends), creating the folders.
void WriteMessages(const std::vector<TMessage>& messages) {
    // The script stands between single quotes for the shell, so its Python text must use double
    // quotes throughout; a single quote inside would end the argument early.
    std::string command =
        "/usr/bin/python3 -c 'import sys\n"
        "from email.message import EmailMessage\n"
        "from email import policy\n"
        "a = sys.argv[1:]\n"
        "for i in range(0, len(a), 5):\n"
        "    m = EmailMessage(policy=policy.SMTP)\n"
        "    m[\"From\"] = a[i + 1]\n"
        "    m[\"To\"] = a[i + 2]\n"
        "    m[\"Subject\"] = a[i + 3]\n"
        "    m.set_content(a[i + 4])\n"
        "    open(a[i], \"wb\").write(m.as_bytes())\n'";
    for (const TMessage& m : messages) {
        // The script's open() does not create folders, so they must exist before python3 runs.
        fs::create_directories(fs::path(m.Path).parent_path());
        // The order must match the script, which takes its arguments in groups of five: a[i] is
        // the path, then From, To, Subject and body. A field added here needs the step of 5
        // changed as well.
        for (const std::string* s : {&m.Path, &m.From, &m.To, &m.Subject, &m.Body}) {
            command += ' ';
            command += testing::ShellQuote(*s);
        }
    }
    // Starts as a failure value, so a run that yields no exit code does not pass as success.
    int code = -1;
    testing::ToolOutput(command, &code);
    // A fatal assertion in a helper returns from the helper alone; the calling test carries on and
    // fails later at its own checks.
    ASSERT_EQ(code, 0);
    for (const TMessage& m : messages) ASSERT_TRUE(fs::exists(m.Path)) << m.Path;
}

// Sets the modification time of FileName to Days days before now.
void AgeFile(const std::string& fileName, int days) {
    // Counts days as spans of 24 hours back from now, so AgeFile(f, 8) lies just over 8 times 24
    // hours back when the code under test looks at it.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
    fs::last_write_time(fileName, when);
}

// Holds one installation with the domain example.com and the account alice. Tests build file names
// by plain concatenation, which relies on mailbox_ and SpamFolderPath() ending in a slash.
class BayesUpkeepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Store and rules survive from one test to the next within the process; without this a
        // test could see words learned in an earlier installation.
        ReleaseBayesDatabase();
        ClearRules();
        inst_.AddDomains({"example.com"});
        TUserSetting alice = testing::MakeUser("alice", "alice", "pw");
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("example.com", alice, no, "admin"));
        // Reads the account back after saving, so that alice_ is the stored record, and the
        // mailbox path is then taken from that record.
        ASSERT_TRUE(FindAccount("alice@example.com", alice_));
        GetAccountMailboxPath(alice_.Variant.User.MailboxPath.view(), false, {}, mailbox_);
        ASSERT_FALSE(mailbox_.empty());
        Apply();
    }
    void TearDown() override {
        ReleaseBayesDatabase();
        ClearRules();
        // A test may install a lambda that captures the fixture; it has to go before the fixture
        // is destroyed, or the hook would hold a dangling pointer.
        SharedIMAPFolderHook().Reset();
    }

    // Changes to settings_ have no effect until this runs. It also marks the rules for a reload,
    // so tests that need rules call LoadSpamRules after it.
    void Apply() { ASSERT_TRUE(inst_.Apply(settings_)); }
    std::string Spam(const std::string& name) const { return SpamFolderPath() + name; }
    std::string Index(const std::string& name) const { return Spam("index/" + name); }

    // The counts the store file reads back with after a fresh load.
    TBayesInfo Info() {
        TBayesInfo info;
        EXPECT_TRUE(GetBayesInfo(info));
        return info;
    }
    // A word's spam and genuine counts as a freshly loaded store has them.
    std::pair<std::uint32_t, std::uint32_t> Reloaded(const std::string& word) {
        // Dropping the loaded store forces the next open to read the file, so the result proves
        // what was saved and not what was still in memory.
        ReleaseBayesDatabase();
        TDBWordList* store = BayesStore(true);
        EXPECT_NE(store, nullptr);
        std::uint32_t spam = 0, genuine = 0;
        if (store) {
            // With a custom store in use, training puts the words there and not into the main
            // store, so the lookup has to follow the same choice.
            TDBWordList* learned = store->UseCustomStore ? store->CustomStore.get() : store;
            learned->LookupWord(word, spam, genuine);
        }
        // Spam comes first: {2, 0} means seen in two spam messages and no genuine one.
        return {spam, genuine};
    }

    testing::SpamTestInstallation inst_;
    TSpamSettings settings_;
    TUserSetting alice_;
    std::string mailbox_;
};

TEST_F(BayesUpkeepTest, TrainingRunLearnsIndexFoldersAndSavesTheStore) {
    WriteMessages({
        {Index("spam/a.eml"), "x@spam.test", "alice@example.com", "cheap pills", "zorblax pills"},
        {Index("spam/deep/b.TMP"), "y@spam.test", "alice@example.com", "offer", "zorblax now"},
        {Index("genuine/c.imap"), "bob@example.com", "alice@example.com", "lunch", "quintrel"},
    });
    // Carries the same word but an extension outside the training list, so it must stay on disk
    // and must not raise the count of zorblax from 2 to 3.
    testing::WriteRaw(Index("spam/note.txt"), "Subject: kept\r\n\r\nzorblax\r\n");

    ProcessSpamTrainingFolders(true);

    EXPECT_FALSE(fs::exists(Index("spam/a.eml")));
    EXPECT_FALSE(fs::exists(Index("spam/deep/b.TMP")));
    EXPECT_FALSE(fs::exists(Index("genuine/c.imap")));
    EXPECT_TRUE(fs::exists(Index("spam/note.txt")));

    const TBayesInfo info = Info();
    EXPECT_EQ(info.SpamCount, 2u);
    EXPECT_EQ(info.GenuineCount, 1u);
    EXPECT_GT(info.WordCount, 3u);
    EXPECT_EQ(Reloaded("zorblax"), std::make_pair(2u, 0u));
    EXPECT_EQ(Reloaded("quintrel"), std::make_pair(0u, 1u));
}

// The first run leaves 1 spam and 0 genuine. Learning the same text from spam-genuine/ takes it
// off the spam side and adds it to the genuine side, giving 0 and 1, for the message counters and
// for the word alike.
TEST_F(BayesUpkeepTest, CorrectionFoldersMoveAMessageBetweenClasses) {
    const TMessage m{Index("spam/a.eml"), "x@other.test", "alice@example.com", "hello", "vormund"};
    WriteMessages({m});
    ProcessSpamTrainingFolders(true);
    ASSERT_EQ(Info().SpamCount, 1u);

    // Sender, recipient, subject and body are repeated unchanged, so that the correction takes
    // back the very words the first run learned. The first file is gone by now, deleted by that
    // run.
    WriteMessages({{Index("spam-genuine/a.eml"), m.From, m.To, m.Subject, m.Body}});
    ProcessSpamTrainingFolders(true);
    const TBayesInfo info = Info();
    EXPECT_EQ(info.SpamCount, 0u);
    EXPECT_EQ(info.GenuineCount, 1u);
    EXPECT_EQ(Reloaded("vormund"), std::make_pair(0u, 1u));
}

TEST_F(BayesUpkeepTest, NothingIsTrainedOnANodeOfASharedInstallation) {
    WriteMessages({{Index("spam/a.eml"), "x@spam.test", "alice@example.com", "s", "body"}});
    TServerPaths paths = GetServerPaths();
    paths.SharedHostSwitch = true;
    SetServerPaths(paths);
    ProcessSpamTrainingFolders(true);
    EXPECT_TRUE(fs::exists(Index("spam/a.eml")));
    // No store was loaded, which shows that the run returns before it opens the store and not
    // merely before it reads the folders.
    EXPECT_EQ(LoadedBayesDatabase(), nullptr);
}

TEST_F(BayesUpkeepTest, QueueLineTrainsAnAccountFolderAndKeepsOrDeletes) {
    struct Case {
        const char* Line;
        bool Kept;
    } cases[] = {
        {"Spam|alice@example.com;1;1", true},
        {"Spam|alice@example.com;1;0", false},
        {"  Spam | alice@example.com ; 1 ;   # trailing comment", false},
    };
    // The store is carried over from case to case, so the expected spam count climbs 1, 2, 3. The
    // message has the same content each time, hence learning it again counts again.
    std::uint32_t learned = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        // The queue names the folder Spam, while the files lie in ~spam/ on disk; the entry is
        // resolved through the account's folder names and not used as a path.
        const std::string file = mailbox_ + "~spam/m1.imap";
        WriteMessages({{file, "x@spam.test", "alice@example.com", "s", "grimbold offer"}});
        testing::WriteRaw(Spam("spamqueue.dat"), std::string(c.Line) + "\r\n");
        ProcessSpamTrainingFolders(true);
        EXPECT_EQ(fs::exists(file), c.Kept);
        EXPECT_EQ(Info().SpamCount, ++learned);
        // The run reads the queue file without consuming it, so a line stays in force for later
        // runs.
        EXPECT_EQ(testing::ReadRaw(Spam("spamqueue.dat")), std::string(c.Line) + "\r\n");
    }
}

TEST_F(BayesUpkeepTest, FileThatCannotBeTrainedStaysInPlace) {
    // Kind 6 reports to the cloud daemon, which is off here; kind 9 is no
    // kind at all.
    settings_.CommTouch = false;
    Apply();
    fs::create_directories(Spam("q6"));
    WriteMessages({
        {Spam("q6/a.eml"), "x@spam.test", "alice@example.com", "s", "body"},
        {Spam("q9/b.eml"), "x@spam.test", "alice@example.com", "s", "body"},
    });
    // Both lines ask for deletion with a last field of 0, so a surviving file can only mean that
    // training it failed.
    testing::WriteRaw(Spam("spamqueue.dat"), Spam("q6") + ";6;0\r\n" + Spam("q9") + ";9;0\r\n");
    ProcessSpamTrainingFolders(true);
    EXPECT_TRUE(fs::exists(Spam("q6/a.eml")));
    EXPECT_TRUE(fs::exists(Spam("q9/b.eml")));
}

// Each case rebuilds the same five files and compares what is left after training with deletion
// switched on; Left therefore lists the files that were not trained.
TEST_F(BayesUpkeepTest, TrainFolderTakesTheExtensionsAndDepthAsked) {
    struct Case {
        const char* Name;
        bool Recursive;
        const char* Extensions;
        // Names relative to the trained folder, so a file in the sub-folder appears as sub/d.tmp.
        std::set<std::string> Left;
    } cases[] = {
        {"every kind of file", true, "", {}},
        // ".im" is a part of ".imap", not one of the extensions.
        {"training extensions", true, ".tmp .imap .eml", {"c.txt", "e.im"}},
        {"only .eml", true, ".EML", {"b.imap", "c.txt", "sub/d.tmp", "e.im"}},
        {"not recursive", false, ".tmp .imap .eml", {"c.txt", "sub/d.tmp", "e.im"}},
    };
    const std::string folder = inst_.Root() + "train/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(folder);
        WriteMessages({
            {folder + "a.eml", "x@spam.test", "alice@example.com", "s", "one"},
            {folder + "b.imap", "x@spam.test", "alice@example.com", "s", "two"},
            {folder + "c.txt", "x@spam.test", "alice@example.com", "s", "three"},
            {folder + "sub/d.tmp", "x@spam.test", "alice@example.com", "s", "four"},
            {folder + "e.im", "x@spam.test", "alice@example.com", "s", "five"},
        });
        // TrainFolder and the store functions expect the caller to hold tlFile; the guard spans
        // the loop body, so the lock is released between cases.
        TGlobalLockGuard lock(tlFile);
        OpenBayesDatabase();
        // Start away from 0, so that the check below proves that ResetCounts cleared the counter.
        std::int32_t count = 7, count2 = 7;
        TrainFolder(folder, count, count2, LoadedBayesDatabase(), stkSpam, c.Recursive, true,
                    c.Extensions, true, "");
        EXPECT_EQ(count2, 0);
        std::set<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (e.is_regular_file()) left.insert(fs::relative(e.path(), folder).string());
        }
        EXPECT_EQ(left, c.Left);
    }
    // An empty folder name without a reset leaves the counter at 3. With a reset but no store it
    // goes to 0 and no file is deleted, even though empty extensions would match c.txt, which the
    // last case left behind.
    std::int32_t count = 3, count2 = 3;
    TrainFolder("", count, count2, LoadedBayesDatabase(), stkSpam, true, true, "", false, "");
    EXPECT_EQ(count, 3);
    TrainFolder(folder, count, count2, nullptr, stkSpam, true, true, "", true, "");
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(fs::exists(folder + "c.txt"));
}

// Goes through the installed hooks and not through the functions themselves, which shows how the
// pipeline and the account store reach this code.
TEST_F(BayesUpkeepTest, InstalledHooksReachTheStoreAndTheSpamFolder) {
    InstallBayesUpkeepHooks();
    TDBWordList* store = BayesStoreHook().CallOr(nullptr, true);
    EXPECT_NE(store, nullptr);
    // Asking without opening returns the store already loaded, so both calls must give the same
    // pointer.
    EXPECT_EQ(BayesStoreHook().CallOr(nullptr, false), store);
    const std::string old = mailbox_ + "~spam/old.imap";
    fs::create_directories(mailbox_ + "~spam");
    testing::WriteRaw(old, "Subject: s\r\n\r\nx\r\n");
    AgeFile(old, 30);
    SpamFolderCheckHook().CallIfSet(alice_);
    EXPECT_FALSE(fs::exists(old));
    // The hook is process-wide and the fixture's TearDown does not clear it.
    SpamFolderCheckHook().Reset();
}

// Needs no installation, as parsing works on the text alone. Of the seven lines three are skipped
// (comment, blank, no semicolon). The kind x becomes -1 but the entry is still returned, so
// rejecting a bad kind is left to the training step.
TEST(SpamQueueTest, ParsesLinesCommentsAndFields) {
    const std::string text =
        "# a comment line\r\n"
        "\r\n"
        "no separator here\r\n"
        "/data/a;1;1\r\n"
        "Spam|bob@example.com;0;0 // why\r\n"
        "/data/b;x\r\n"
        "  /data/c ; 3 \n";
    const std::vector<TSpamQueueEntry> entries = ParseSpamQueue(text);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Folder, "/data/a");
    EXPECT_EQ(entries[0].Kind, 1);
    EXPECT_TRUE(entries[0].Keep);
    EXPECT_EQ(entries[1].Folder, "Spam|bob@example.com");
    EXPECT_EQ(entries[1].Kind, 0);
    EXPECT_FALSE(entries[1].Keep);
    EXPECT_EQ(entries[2].Kind, -1);
    EXPECT_EQ(entries[3].Folder, "/data/c");
    EXPECT_EQ(entries[3].Kind, 3);
    EXPECT_FALSE(entries[3].Keep);
}

TEST_F(BayesUpkeepTest, QueueFolderStaysInsideItsMailboxOrInstallation) {
    for (const char* sub : {"~spam", "Work", "inbox/Lists"}) fs::create_directories(mailbox_ + sub);
    fs::create_directories(inst_.Root() + "train");
    fs::create_directories(inst_.Root() + "public");
    // This folder exists, so an empty result for the absolute name and for the link comes from the
    // rule that a folder must stay in the mailbox, not from a missing target.
    fs::create_directories(inst_.Root() + "outside");
    // A link inside the mailbox that points out of it.
    fs::create_directory_symlink(inst_.Root() + "outside", mailbox_ + "escape");
    // Stands in for the shared folders: Public maps to a folder outside alice's mailbox and is
    // accepted, and returning false for other names leaves them to the mailbox lookup.
    SharedIMAPFolderHook().Set([this](std::string_view name, std::string& path) {
        if (name != "Public") return false;
        path = inst_.Root() + "public";
        return true;
    });
    const std::string root = inst_.Root();
    struct Case {
        std::string Field;
        std::string Folder;
        std::string Owner;
    } cases[] = {
        {"Spam|alice@example.com", mailbox_ + "~spam/", "alice@example.com"},
        {"Work|alice@example.com", mailbox_ + "Work/", "alice@example.com"},
        {"INBOX/Lists|alice@example.com", mailbox_ + "inbox/Lists/", "alice@example.com"},
        {"Public|alice@example.com", root + "public/", "alice@example.com"},
        {"Missing|alice@example.com", "", "alice@example.com"},
        {"Spam|nobody@example.com", "", "nobody@example.com"},
        {"../../../outside|alice@example.com", "", "alice@example.com"},
        {"../../../train", "", ""},
        {"Work/../../..|alice@example.com", "", "alice@example.com"},
        {root + "outside|alice@example.com", "", "alice@example.com"},
        {"escape|alice@example.com", "", "alice@example.com"},
        {root + "train", root + "train/", ""},
        {"train", root + "train/", ""},
        {"spam/../../etc", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Field);
        // Filled beforehand to prove that the owner is overwritten in each case, with an empty
        // string for a plain path and with the address even when the folder is refused.
        std::string owner = "stale";
        EXPECT_EQ(SpamQueueEntryFolder(c.Field, owner), c.Folder);
        EXPECT_EQ(owner, c.Owner);
    }
}

// Follows two files through marking as spam, a repeat, and a change to genuine, then trains the
// copies. 3.eml is left alone throughout, since marking takes .tmp and .imap files only.
TEST_F(BayesUpkeepTest, MarkingCopiesOnceAndCorrectsLater) {
    const std::string folder = mailbox_ + "Junk/";
    WriteMessages({
        {folder + "1.tmp", "a@spam.test", "alice@example.com", "one", "body one"},
        {folder + "2.IMAP", "b@spam.test", "alice@example.com", "two", "body two"},
        {folder + "3.eml", "c@spam.test", "alice@example.com", "three", "body three"},
    });
    AgeFile(folder + "1.tmp", 3);
    // Marking writes a header field into the message itself; the file's time must survive that,
    // and ageing the file by 3 days first makes a changed time visible.
    const std::int32_t before = GetFileModTime(folder + "1.tmp");
    auto copies = [&](const std::string& sub) {
        std::set<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty listing instead of an exception, so
        // a folder not created yet counts as holding no copies.
        for (const auto& e : fs::directory_iterator(Index(sub), ec))
            names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> both{"1.tmp", "2.IMAP"};

    std::vector<std::string> work;
    MarkFolderForTraining(work, folder, true);
    EXPECT_EQ(work.size(), 2u);
    EXPECT_EQ(copies("spam/"), both);
    EXPECT_EQ(GetFileHeaderField(folder + "1.tmp", "X-Spam-IndexStatus: "), "1");
    EXPECT_EQ(GetFileModTime(folder + "1.tmp"), before);

    MarkFolderForTraining(work, folder, true);
    // The list is replaced on each call and not appended to; the two names from the first call are
    // gone although nothing was copied this time.
    EXPECT_TRUE(work.empty());
    EXPECT_EQ(copies("spam/"), both);

    // The files already carry the spam mark, so the new copies go to spam-genuine/ and not to
    // genuine/, while the earlier copies in spam/ stay until a run learns them.
    MarkFolderForTraining(work, folder, false);
    EXPECT_EQ(copies("spam-genuine/"), both);
    EXPECT_EQ(copies("spam/"), both);
    EXPECT_TRUE(copies("genuine/").empty());
    EXPECT_EQ(GetFileHeaderField(folder + "2.IMAP", "X-Spam-IndexStatus: "), "0");
    EXPECT_EQ(GetFileHeaderField(folder + "3.eml", "X-Spam-IndexStatus: "), "");

    // The next training run learns the copies: two as spam, then moved.
    ProcessSpamTrainingFolders(true);
    EXPECT_TRUE(copies("spam/").empty());
    EXPECT_TRUE(copies("spam-genuine/").empty());
    EXPECT_EQ(Info().GenuineCount, 2u);
    EXPECT_EQ(Info().SpamCount, 0u);
}

// A file goes when its age reaches the limit: with 7 days the 8-day files are deleted and the
// 6-day file stays, with 5 days both go. Text files, hidden files and sub-folders stay whatever
// their age.
TEST_F(BayesUpkeepTest, PurgeDeletesOldSpamFolderMessages) {
    struct Case {
        const char* Name;
        TSpamFoldermode Mode;
        // Matters in the default mode alone: folder mode purges with it off, and no-folder mode
        // keeps the files with it on.
        bool UseSpamFolder;
        // A limit of 0 switches the clean-up off; it does not mean that messages of any age are
        // deleted.
        std::int32_t OlderThan;
        // Empty stands for nothing deleted, and the check then compares with the full set of
        // names.
        std::set<std::string> Left;
    } cases[] = {
        {"default mode", sfmDefault, true, 7, {"six.imap", "old.txt", ".hidden.imap", "sub"}},
        {"always", sfmFolder, false, 7, {"six.imap", "old.txt", ".hidden.imap", "sub"}},
        {"default without spam folder", sfmDefault, false, 7, {}},
        {"never", sfmNoFolder, true, 7, {}},
        {"clean-up off", sfmFolder, true, 0, {}},
        {"five days", sfmDefault, true, 5, {"old.txt", ".hidden.imap", "sub"}},
    };
    const std::string spam = mailbox_ + "~spam/";
    const std::set<std::string> all{"eight.imap", "eight.TMP",    "six.imap",
                                    "old.txt",    ".hidden.imap", "sub"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(spam);
        fs::create_directories(spam + "sub");
        for (const char* name : {"eight.imap", "eight.TMP", "old.txt", ".hidden.imap"}) {
            testing::WriteRaw(spam + name, "Subject: s\r\n\r\nx\r\n");
            AgeFile(spam + name, 8);
        }
        testing::WriteRaw(spam + "six.imap", "Subject: s\r\n\r\nx\r\n");
        AgeFile(spam + "six.imap", 6);
        settings_.UseSpamFolder = c.UseSpamFolder;
        settings_.DeleteSpamMailOlder = c.OlderThan;
        Apply();
        // The mode is set on a copy passed straight to the purge, so the stored account and alice_
        // stay as they were for the next case.
        TUserSetting account = alice_;
        account.Variant.User.SpamFolder = c.Mode;
        PurgeSpamFolder(account);
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(spam))
            left.insert(e.path().filename().string());
        EXPECT_EQ(left, c.Left.empty() ? all : c.Left);
    }
}

// A trailing slash makes the setting a folder and appends the default file name, so stats/ gives
// stats/sa-statistics.txt, while stats2 is itself the file. Relative names lie below the
// installation root, the quoted yyyy becomes the current year, and missing folders are created.
TEST_F(BayesUpkeepTest, RuleStatisticsGoToTheNamedFileOrFolder) {
    ASSERT_TRUE(LoadSpamRules());
    const std::string year = FormatDateTime("yyyy", Now());
    struct Case {
        std::string Setting;
        std::string Expected;
    } cases[] = {
        {inst_.Root() + "stats/", inst_.Root() + "stats/sa-statistics.txt"},
        {"stats2", inst_.Root() + "stats2"},
        {"by-year/\"yyyy\"/", inst_.Root() + "by-year/" + year + "/sa-statistics.txt"},
        {inst_.Root() + "named/hits.txt", inst_.Root() + "named/hits.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Setting);
        settings_.SpamAssassinRulesStats = c.Setting;
        Apply();
        // Apply has just marked the rules for a reload, and without loaded rules the save would
        // write nothing.
        ASSERT_TRUE(LoadSpamRules());
        SaveSpamAssassinStatistics();
        EXPECT_TRUE(fs::is_regular_file(c.Expected));
    }
}

// Checks the two conditions apart: first a setting without loaded rules, then loaded rules without
// a setting. Neither may create the file.
TEST_F(BayesUpkeepTest, RuleStatisticsNeedLoadedRulesAndASetting) {
    settings_.SpamAssassinRulesStats = inst_.Root() + "stats/";
    Apply();  // a read of spam.dat marks the rules for a reload
    ASSERT_FALSE(SpamRulesLoaded());
    SaveSpamAssassinStatistics();
    EXPECT_FALSE(fs::exists(inst_.Root() + "stats/sa-statistics.txt"));
    settings_.SpamAssassinRulesStats = "";
    Apply();
    ASSERT_TRUE(LoadSpamRules());
    SaveSpamAssassinStatistics();
    EXPECT_FALSE(fs::exists(inst_.Root() + "stats/sa-statistics.txt"));
}

TEST_F(BayesUpkeepTest, LoadSpamRulesReadsTheRulesFolderAndSetsTheHostValues) {
    fs::create_directories(Spam("rules"));
    testing::WriteRaw(Spam("rules/local.cf"),
                      "header TEST_ONE Subject =~ /zzz/\nscore TEST_ONE 2.5\n");
    ASSERT_TRUE(LoadSpamRules());
    // The result is an index, so 0 is a valid find and a negative value means that the rule is
    // unknown.
    EXPECT_GE(FindRule("TEST_ONE"), 0);
    const TSAHostValues host = CurrentRuleSet()->HostValues();
    EXPECT_EQ(host.HostName, "example.com");
    EXPECT_DOUBLE_EQ(host.MaxScore, 10.0);
    EXPECT_EQ(host.ConfigPath, SpamFolderPath());
}

// A pending check alone does not replace the store; the file must also differ from what was
// loaded. A file missing both times counts as unchanged, so the first pointer is returned again.
TEST_F(BayesUpkeepTest, StoreIsReplacedOnlyWhenTheFileChanged) {
    // Without the custom store the message counts sit on the returned object itself, which lets
    // the test read them directly.
    settings_.SpamUseCustomDB = false;
    Apply();
    // The first use loads even when spam.db does not exist yet.
    TDBWordList* first = BayesStore(true);
    ASSERT_NE(first, nullptr);
    SetBayesStoreCheckPending(true);
    EXPECT_EQ(BayesStore(true), first);

    // In the header line the second field is the genuine count and the third the spam count, hence
    // 4 and 5 below.
    testing::WriteRaw(Spam("spam.db"), "1\t4\t5\t2026/01/02\tother\r\nword\t1\t2\t3\r\n");
    SetBayesStoreCheckPending(true);
    TDBWordList* second = BayesStore(true);
    ASSERT_NE(second, nullptr);
    // The reload is proved by the counts and not by comparing pointers, since a new store may be
    // allocated at the address of the freed one.
    EXPECT_EQ(second->SpamMessages, 5u);
    EXPECT_EQ(second->GenuineMessages, 4u);
    // Without a pending check the store is not looked at again.
    EXPECT_EQ(BayesStore(false), second);
}

TEST_F(BayesUpkeepTest, FlushSavesWithTheVersionAndInfoReadsItBack) {
    settings_.SpamUseCustomDB = false;
    Apply();
    WriteMessages({{Index("spam/a.eml"), "x@spam.test", "alice@example.com", "s", "flumox"}});
    // Without saving, the learned message exists only in the loaded store, so spam.db must still
    // be missing until the flush writes it.
    ProcessSpamTrainingFolders(false);
    EXPECT_FALSE(fs::exists(Spam("spam.db")));
    FlushBayesDatabase(false);
    const TBayesInfo info = Info();
    EXPECT_EQ(info.Version.str(), std::string(ProgramVersionText));
    EXPECT_EQ(info.SaveDate.str(), DateToStr(Date()));
    EXPECT_EQ(info.SpamCount, 1u);
    EXPECT_EQ(info.Size, static_cast<std::uint32_t>(fs::file_size(Spam("spam.db"))));

    // Our own save is no change on disk: the loaded store stays.
    TDBWordList* loaded = BayesStore(false);
    SetBayesStoreCheckPending(true);
    EXPECT_EQ(BayesStore(true), loaded);
}

// A missing spam.db is no error: Info() expects GetBayesInfo to succeed and the fields to read as
// zero and empty.
TEST_F(BayesUpkeepTest, InfoOfAMissingStoreIsEmpty) {
    const TBayesInfo info = Info();
    EXPECT_EQ(info.WordCount, 0u);
    EXPECT_EQ(info.SpamCount, 0u);
    EXPECT_EQ(info.Size, 0u);
    EXPECT_TRUE(info.Version.empty());
}

// The sender-list kinds against real anti-spam tables in SQLite.
class BayesSenderTrainingTest : public BayesUpkeepTest {
  protected:
    void SetUp() override {
        BayesUpkeepTest::SetUp();
        MailServer().C_AS_General_Enable = 1;
        MailServer().C_AS_Challenge_ProcessingMode = 0;
        MailServer().C_AS_General_ProcessingMode = 0;
        // Pooled connections outlive a test and could still point at an earlier installation's
        // database, so they are closed before the new one is loaded.
        DBCloseAllConnections();
        // Has to come before the DBRoutines() call below, which creates the sender tables through
        // this table of routines.
        InstallDBRoutineTable();
        ASSERT_TRUE(EnsureDatabaseLoaded(false));
        settings_.SpamChallengeSeparateUsers = 1;
        Apply();
        ASSERT_TRUE(DBRoutines().DBCreateSenderTables(settings_.SpamChallengeConnection));
    }
    void TearDown() override {
        RemoveDBRoutineTable();
        // The connections are closed before the base fixture is torn down, so none stays open on a
        // database whose installation is going away.
        DBCloseAllConnections();
        BayesUpkeepTest::TearDown();
    }
    std::string Rows() const {
        // Reads the database from a separate process, so just committed rows show up. The tool
        // joins columns with a bar, and the sort order keeps the text stable; a last column of 1
        // marks a whitelisted sender, 0 a blacklisted one.
        return testing::ToolOutput("sqlite3 " + testing::ShellQuote(Spam("antispam.db")) +
                                   " 'SELECT SndEmail, SndOwner, SndAuthorized FROM Senders "
                                   "ORDER BY SndEmail, SndOwner'");
    }
};

// The account in the queue line becomes the owner, and the To addresses of the messages are
// ignored. The display name is stripped from the sender, and the last field of 1 keeps the files.
TEST_F(BayesSenderTrainingTest, QueueLineOfKindFourWhitelistsForTheAccount) {
    fs::create_directories(mailbox_ + "Friends");
    WriteMessages({
        {mailbox_ + "Friends/1.imap", "Friend <friend@other.test>", "someone@else.test", "hi", "x"},
        {mailbox_ + "Friends/2.imap", "pal@far.test", "list@lists.test", "hey", "y"},
    });
    testing::WriteRaw(Spam("spamqueue.dat"), "Friends|alice@example.com;4;1\r\n");
    // Not saving the store makes no difference here, as sender entries go to the database and not
    // into spam.db.
    ProcessSpamTrainingFolders(false);
    EXPECT_EQ(Rows(),
              "friend@other.test|alice@example.com|1\n"
              "pal@far.test|alice@example.com|1\n");
    EXPECT_TRUE(fs::exists(mailbox_ + "Friends/1.imap"));
}

// An index folder has no owner, so each recipient in the message gets its own row; bob gets one
// although the fixture creates no account for him.
TEST_F(BayesSenderTrainingTest, BlacklistFolderListsForTheToAndCcOwners) {
    WriteMessages({{Index("blacklist/1.eml"), "bad@spam.test",
                    "Alice <alice@example.com>, bob@example.com", "buy", "x"}});
    ProcessSpamTrainingFolders(false);
    EXPECT_EQ(Rows(),
              "bad@spam.test|alice@example.com|0\n"
              "bad@spam.test|bob@example.com|0\n");
    EXPECT_FALSE(fs::exists(Index("blacklist/1.eml")));
}

}  // namespace
}  // namespace corvane
