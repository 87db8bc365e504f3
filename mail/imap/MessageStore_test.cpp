#include "mail/imap/MessageStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/MailboxLocks.h"
#include "mail/imap/MessageFiles.h"
#include "mail/imap/MessageFlags.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "store/AccountRecord.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

bool HasLine(const testing::ErrorLogTap& log, const std::string& line) {
    return !log.With(line).empty();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

struct StoreFixture : ::testing::Test {
    testing::CoreInstallation inst;
    std::string folder = inst.MailFolder() + "jane/INBOX/";
    TMailboxInfo info;

    StoreFixture() {
        fs::create_directories(folder);
        info.Specific.FolderDir = folder;
    }
    ~StoreFixture() override {
        MailServer().C_System_Services_IMAP_FileNameFlags = false;
        SetMessageStoreWriteProc(nullptr);
        SetServerID("");
    }
    void Message(const std::string& name, const std::string& body = "Subject: x\r\n\r\nhi\r\n") {
        WriteFile(folder + name, body);
    }
    // A new message file Key.imap and its item at the end of Store (under
    // its lock), as APPEND adds them; SaveAdded writes its line.
    void PutAdded(TMessageStoreObject& store, const std::string& key) {
        Message(key + ".imap");
        auto item = std::make_unique<TMessageStoreItem>(store, key);
        item->UID = store.NextUID();
        item->FileName = key + ".imap";
        item->Flags = kFlagRecent;
        store.Items.push_back(std::move(item));
    }
    std::vector<std::uint32_t> UIDs(const TMessageStoreObject& store) {
        std::vector<std::uint32_t> out;
        for (const auto& item : store.Items) out.push_back(item->UID);
        return out;
    }
};

// What Open makes of the two state files, with the message files present.
TEST_F(StoreFixture, OpenReadsIndexAndFlagsInTheirTolerantForms) {
    struct Case {
        const char* Name;
        const char* Index;
        const char* Flags;  // nullptr: no flags.dat
        std::vector<std::string> Files;
        std::vector<std::uint32_t> UIDs;
        std::vector<std::uint32_t> MessageFlags;
        std::uint32_t LastUID;
        std::uint32_t FolderFlags;
        std::uint32_t UIDValidity;  // 0: a new one (the current time or later)
        bool Renumbered;
    };
    const Case cases[] = {
        {"good",
         "abc,7,34\r\ndef,9,2\r\n",
         "0000020000000010\r\n0000FFFF\r\n",
         {"abc.imap", "def-00000002.imap"},
         {7, 9},
         {kFlagSeen | kFlagDeleted, kFlagSeen},
         16,
         kFolderSubscribed,
         0x10000,
         false},
        {"no second line: UIDVALIDITY 1",
         "abc,7,34\r\n",
         "0000000000000010",
         {"abc.imap"},
         {7},
         {0x22},
         16,
         0,
         1,
         false},
        {"short and lower-case hex, blanks, LF only",
         " abc , 7 , 2 \n",
         "00000200a\n0000ff\n",
         {"abc.imap"},
         {7},
         {kFlagSeen},
         0xA,
         0x200,
         0x100,
         false},
        {"not numbers read as 0",
         "abc,x7,-\r\n",
         "00000000000000zz\r\n00000010\r\n",
         {"abc.imap"},
         {0},
         {0},
         0,
         0,
         0x11,
         false},
        {"repeated UID renumbers from LastUID + 1",
         "a,5,2\r\nb,5,2\r\nc,6,2\r\n",
         "0000000000000008\r\n00000100\r\n",
         {"a.imap", "b.imap", "c.imap"},
         {9, 10, 11},
         {2, 2, 2},
         11,
         0,
         0,
         true},
        {"out of order renumbers",
         "a,8,2\r\nb,3,2\r\n",
         "0000000000000008\r\n00000100\r\n",
         {"a.imap", "b.imap"},
         {9, 10},
         {2, 2},
         10,
         0,
         0,
         true},
        // UIDs only grow: no UID changes for a LastUID behind them.
        {"LastUID below the last UID is raised to it",
         "a,3,2\r\nb,4,2\r\n",
         "0000000000000002\r\n00000100\r\n",
         {"a.imap", "b.imap"},
         {3, 4},
         {2, 2},
         4,
         0,
         0x101,
         true},
        {"UIDs above 2^31 stay",
         "a,3000000000,2\r\n",
         "00000000B2D05E00\r\n00000100\r\n",
         {"a.imap"},
         {3000000000u},
         {2},
         3000000000u,
         0,
         0x101,
         false},
        {"no flags.dat: a new UIDVALIDITY, the UIDs kept",
         "a,4,2\r\nb,5,0\r\n",
         nullptr,
         {"a.imap", "b.imap"},
         {4, 5},
         {2, 0},
         5,
         0,
         0,
         true},
        {"a line without its file is swept",
         "gone,1,0\r\na,2,2\r\n",
         "0000000000000002\r\n00000100\r\n",
         {"a.imap"},
         {2},
         {2},
         2,
         0,
         0x101,
         false},
        {"a repeated key keeps the later line",
         "a,1,2\r\na,2,8\r\n",
         "0000000000000002\r\n00000100\r\n",
         {"a.imap"},
         {2},
         {8},
         2,
         0,
         0x101,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        WriteFile(folder + "imapindex.dat", c.Index);
        if (c.Flags) WriteFile(folder + "flags.dat", c.Flags);
        for (const std::string& f : c.Files) Message(f);
        const auto before = static_cast<std::uint32_t>(std::time(nullptr));
        TMessageStoreObject store;
        ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
        EXPECT_EQ(UIDs(store), c.UIDs);
        std::vector<std::uint32_t> flags;
        for (const auto& item : store.Items) flags.push_back(item->Flags);
        EXPECT_EQ(flags, c.MessageFlags);
        EXPECT_EQ(store.LastUID, c.LastUID);
        EXPECT_EQ(store.FolderFlags, c.FolderFlags);
        if (c.UIDValidity)
            EXPECT_EQ(store.UIDValidity, c.UIDValidity);
        else
            EXPECT_GE(store.UIDValidity, before);
        EXPECT_FALSE(store.NeedsRenumber);
        if (c.Renumbered) {
            // The renumbered state is on disk.
            TMessageStoreObject again;
            ASSERT_TRUE(again.Open(info, false, nullptr, nullptr, false));
            EXPECT_EQ(UIDs(again), c.UIDs);
            EXPECT_EQ(again.UIDValidity, store.UIDValidity);
        }
    }
}

TEST_F(StoreFixture, ANewFolderNumbersItsFilesInDirectoryOrderAndWritesBothFiles) {
    Message("m1.imap");
    Message("m2-00000002.imap");
    Message("m3.imap");
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    ASSERT_EQ(store.Count(), 3);
    EXPECT_EQ(UIDs(store), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(store.FindItemByKey("m2", true)->Flags, kFlagSeen);  // from its name, no \Recent
    EXPECT_EQ(store.FindItemByKey("m1", true)->Flags, kFlagRecent);
    EXPECT_EQ(store.RecentCount, 2u);
    EXPECT_EQ(store.UnseenCount, 2u);
    EXPECT_GE(store.UIDValidity, before);

    // Directory order is what the scan saw: the index lists the same order.
    std::string expected;
    for (const auto& item : store.Items)
        expected += item->Key + "," + std::to_string(item->UID) + "," +
                    std::to_string(item->Flags) + "\r\n";
    EXPECT_EQ(ReadFile(folder + "imapindex.dat"), expected);
    char line2[16];
    std::snprintf(line2, sizeof line2, "%08X\r\n", store.UIDValidity - 1);
    EXPECT_EQ(ReadFile(folder + "flags.dat"), "0000000000000003\r\n" + std::string(line2));

    // With file-name flags off a known message's digits are ignored.
    fs::rename(folder + "m2-00000002.imap", folder + "m2-00000008.imap");
    ASSERT_TRUE(store.Open(info, true, nullptr, nullptr, false));
    EXPECT_EQ(store.FindItemByKey("m2", true)->Flags, kFlagSeen);
    EXPECT_EQ(store.FindItemByKey("m2", true)->FileName, "m2-00000008.imap");
}

TEST_F(StoreFixture, RefreshQueuesExpungesAndOtherSessionsFlagChanges) {
    for (int i = 1; i <= 5; ++i) Message("m" + std::to_string(i) + ".imap");
    TMessageStoreObject a, b;
    ASSERT_TRUE(a.Open(info, false, nullptr, nullptr, false));
    ASSERT_TRUE(b.Open(info, false, nullptr, nullptr, false));
    ASSERT_EQ(a.Count(), 5);

    // Session B marks message 4 \Seen and writes the index; messages 2 and
    // 3 vanish; a new one arrives.
    b.Lock(false);
    b.Item(4).SetFlags(kFlagSeen);
    b.SaveAll();
    b.Unlock();
    const std::string key2 = a.Item(2).Key, key3 = a.Item(3).Key;
    fs::remove(folder + key2 + ".imap");
    fs::remove(folder + key3 + ".imap");
    Message("m6.imap");

    ASSERT_TRUE(a.Open(info, true, nullptr, nullptr, false));
    EXPECT_EQ(a.Pending, (std::vector<std::string>{"* 4 FETCH (FLAGS (\\Seen))", "* 2 EXPUNGE",
                                                   "* 2 EXPUNGE"}));
    ASSERT_EQ(a.Count(), 4);
    EXPECT_EQ(a.Item(4).UID, 6u);  // the new one after LastUID
    EXPECT_EQ(a.FirstUnseen, 1u);
    EXPECT_EQ(a.UnseenCount, 3u);

    // A refresh with nothing new queues nothing.
    ASSERT_TRUE(a.Open(info, true, nullptr, nullptr, false));
    EXPECT_TRUE(a.Pending.empty());
}

// Two sessions change flags one after the other, each under the lock,
// without a refresh between: neither change is lost, and LastUID on disk
// never goes back.
TEST_F(StoreFixture, AChangeUnderTheLockBuildsOnWhatAnotherSessionWrote) {
    for (int i = 1; i <= 3; ++i) Message("m" + std::to_string(i) + ".imap");
    TMessageStoreObject a, b;
    ASSERT_TRUE(a.Open(info, false, nullptr, nullptr, false));
    ASSERT_TRUE(b.Open(info, false, nullptr, nullptr, false));

    Message("m4.imap");
    ASSERT_TRUE(b.Open(info, true, nullptr, nullptr, false));  // assigns UID 4
    b.Lock(false);
    b.Item(1).SetFlags(kFlagSeen);
    b.SaveAll();
    b.Unlock();

    a.Lock(false);
    EXPECT_EQ(a.LastUID, 4u);
    ASSERT_EQ(a.Count(), 4);
    EXPECT_EQ(a.Item(1).Flags, kFlagSeen);
    a.Item(2).SetFlags(kFlagFlagged);
    a.SaveAll();
    a.Unlock();
    EXPECT_EQ(a.Pending, std::vector<std::string>{"* 1 FETCH (FLAGS (\\Seen))"});

    TMessageStoreObject c;
    ASSERT_TRUE(c.Open(info, false, nullptr, nullptr, false));
    EXPECT_EQ(c.LastUID, 4u);
    ASSERT_EQ(c.Count(), 4);
    EXPECT_EQ(c.Item(1).Flags, kFlagSeen);
    EXPECT_EQ(c.Item(2).Flags, kFlagFlagged);
    EXPECT_EQ(c.Item(4).UID, 4u);
}

// A message added under the lock goes into the index as an appended line:
// the file stays the same file with its earlier bytes untouched, whether
// the store was opened only to add or is a session's open store, and the
// other open stores take in just the new lines. A failed append leaves
// the file as it was.
TEST_F(StoreFixture, AddedMessagesAreAppendedToTheIndexFile) {
    std::string index;
    for (int i = 1; i <= 50; ++i) {
        Message("m" + std::to_string(i) + ".imap");
        index += "m" + std::to_string(i) + "," + std::to_string(i) + ",2\r\n";
    }
    WriteFile(folder + "imapindex.dat", index);
    WriteFile(folder + "flags.dat", "0000000000000032\r\n00000100\r\n");
    const std::string indexFile = folder + "imapindex.dat";
    const auto inode = [&] { return FileStampOf(indexFile).Inode; };
    const auto add = [&](TMessageStoreObject& store, const std::string& key) {
        PutAdded(store, key);
        return store.SaveAdded(store.Items.size() - 1);
    };
    TMessageStoreObject session;
    ASSERT_TRUE(session.Open(info, false, nullptr, nullptr, false));
    const ino_t before = inode();

    {
        TMessageStoreObject own;
        ASSERT_TRUE(own.OpenToAdd(info, nullptr));
        EXPECT_EQ(own.Count(), 0);
        ASSERT_TRUE(add(own, "n1"));
        EXPECT_EQ(own.Item(1).UID, 51u);
        own.Unlock();
        own.CloseFolder(info, false, nullptr, false, true);
    }
    index += "n1,51,1\r\n";
    EXPECT_EQ(ReadFile(indexFile), index);
    EXPECT_EQ(inode(), before);

    // The session takes in the line and adds one itself.
    session.Lock(false);
    ASSERT_EQ(session.Count(), 51);
    EXPECT_EQ(session.Item(51).Key, "n1");
    ASSERT_TRUE(add(session, "n2"));
    session.Unlock();
    index += "n2,52,1\r\n";
    EXPECT_EQ(ReadFile(indexFile), index);
    EXPECT_EQ(inode(), before);
    // The lines carry the new UIDs: flags.dat is not written for them, and
    // a store that opens the folder counts them in.
    EXPECT_EQ(ReadFile(folder + "flags.dat"), "0000000000000032\r\n00000100\r\n");
    {
        TMessageStoreObject fresh;
        ASSERT_TRUE(fresh.OpenToAdd(info, nullptr));
        EXPECT_EQ(fresh.LastUID, 52u);
        fresh.Unlock();
        fresh.CloseFolder(info, false, nullptr, false, true);
    }

    // A write that fails half-way takes its part back again.
    testing::ErrorLogTap log;
    SetMessageStoreWriteProc([](int fd, std::string_view data) {
        (void)!::write(fd, data.data(), data.size() / 2);
        return false;
    });
    session.Lock(false);
    EXPECT_FALSE(add(session, "n3"));
    session.Items.pop_back();
    session.Unlock();
    SetMessageStoreWriteProc(nullptr);
    fs::remove(folder + "n3.imap");
    EXPECT_EQ(ReadFile(indexFile), index);
    EXPECT_TRUE(HasLine(log, "IMAP: Error during save of index " + indexFile));

    // A change of an earlier line rewrites the file, and a store that
    // loaded it before sees that change and the lines appended after it.
    TMessageStoreObject other;
    ASSERT_TRUE(other.Open(info, false, nullptr, nullptr, false));
    ASSERT_TRUE(session.Open(info, true, nullptr, nullptr, false));
    other.Lock(false);
    other.Item(10).SetFlags(kFlagFlagged);
    other.SaveAll();
    ASSERT_TRUE(add(other, "n4"));
    other.Unlock();
    session.Lock(false);
    session.Unlock();
    ASSERT_EQ(session.Count(), 53);
    EXPECT_EQ(session.Item(10).Flags, kFlagFlagged);
    EXPECT_EQ(session.Item(53).Key, "n4");
    // The failed one's UID never reached flags.dat either.
    EXPECT_EQ(session.Item(53).UID, 53u);
    EXPECT_EQ(session.Pending, std::vector<std::string>{"* 10 FETCH (FLAGS (\\Flagged))"});
}

// A last index line without its line end is one whose append was cut
// short: the lines before it keep their messages and UIDs, the message of
// the cut line gets a new UID after LastUID, and the index is written anew
// without the cut bytes, also by a store opened only to add.
TEST_F(StoreFixture, ACutLastIndexLineIsLeftOutAndTheLinesBeforeItStay) {
    for (const char* name : {"a.imap", "b.imap", "c.imap"}) Message(name);
    // The line of c was to be "c,12,1".
    const std::string whole = "a,10,2\r\nb,11,0\r\n";
    for (const bool addOnly : {false, true}) {
        SCOPED_TRACE(addOnly ? "opened to add" : "opened");
        WriteFile(folder + "imapindex.dat", whole + "c,1");
        WriteFile(folder + "flags.dat", "000000000000000C\r\n00000100\r\n");
        testing::ErrorLogTap log;
        TMessageStoreObject store;
        if (addOnly) {
            ASSERT_TRUE(store.OpenToAdd(info, nullptr));
            store.Unlock();
        } else {
            ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
        }
        EXPECT_EQ(UIDs(store), (std::vector<std::uint32_t>{10, 11, 13}));
        EXPECT_EQ(store.Item(1).Flags, kFlagSeen);
        EXPECT_EQ(store.UIDValidity, 0x101u);
        EXPECT_EQ(ReadFile(folder + "imapindex.dat"), whole + "c,13,1\r\n");
        EXPECT_TRUE(HasLine(
            log, "IMAP: Incomplete last line of the index left out " + folder + "imapindex.dat"));
        EXPECT_FALSE(HasLine(
            log, "IMAP: UID violation by an Item (1<=11), fixing " + folder + "imapindex.dat"));
        store.CloseFolder(info, false, nullptr, false, true);
    }
}

TEST_F(StoreFixture, WorkFilesAndReservedNamesAreNeverIndexed) {
    Message("done.imap");
    Message("writing.tmp");
    Message("copy.imap.cpy");
    WriteFile(folder + "reserved.imap", "");
    fs::create_directories(folder + "sub.imap");
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.Item(1).Key, "done");

    // The writer fills the reserved name: the next refresh takes it in.
    Message("reserved.imap");
    ASSERT_TRUE(store.Open(info, true, nullptr, nullptr, false));
    ASSERT_EQ(store.Count(), 2);
    EXPECT_EQ(store.Item(2).Key, "reserved");
    EXPECT_GT(store.Item(2).FileSize, 0u);
}

// A refresh may leave out the folder scan while nothing changed since the
// last one. Each writer here changes the folder right after the session's
// own write (so within the same tick of the directory's clock, whose stamp
// then looks unchanged), and the next refresh must still see the change.
TEST_F(StoreFixture, ARefreshSeesEveryWriterRightAfterTheSessionsOwnWrite) {
    struct Case {
        const char* Name;
        // Changes the folder; Other is a second store open on it.
        std::function<void(StoreFixture&, TMessageStoreObject& self, TMessageStoreObject& other)>
            Change;
        int Count;  // messages after the refresh
        std::vector<std::string> Pending;
    };
    const Case cases[] = {
        {"delivery renames a file in and touches flagsext.dat",
         [](StoreFixture& t, TMessageStoreObject&, TMessageStoreObject&) {
             t.Message("new.imap.cpy");
             fs::rename(t.folder + "new.imap.cpy", t.folder + "new.imap");
             TouchFlagsExtFile(t.folder);
         },
         4,
         {}},
        {"a writer fills its reserved name in place and touches flagsext.dat",
         [](StoreFixture& t, TMessageStoreObject&, TMessageStoreObject&) {
             WriteFile(t.folder + "held.imap", "");
             TouchFlagsExtFile(t.folder);
             t.Message("held.imap");
             TouchFlagsExtFile(t.folder);
         },
         4,
         {}},
        {"the session itself expunges a file and saves flags.dat",
         [](StoreFixture& t, TMessageStoreObject& self, TMessageStoreObject&) {
             self.Lock(false);
             EXPECT_TRUE(DeleteMailFile(t.folder + self.Item(2).FileName));
             self.LoadFlags();
             self.SaveFlags();
             self.Unlock();
         },
         2,
         {"* 2 EXPUNGE"}},
        {"another session copies a message in",
         [](StoreFixture& t, TMessageStoreObject& self, TMessageStoreObject& other) {
             other.Lock(false);
             TMailFileLinks links(t.folder, t.folder);
             std::string target;
             GetIMAPMessageFileName(t.folder, false, 0, target, false);
             EXPECT_TRUE(links.Link(self.Item(1).FileName, fs::path(target).filename().string()));
             other.Unlock();
         },
         4,
         {}},
        {"another session moves a message out",
         [](StoreFixture& t, TMessageStoreObject& self, TMessageStoreObject& other) {
             other.Lock(false);
             const std::string archive = t.inst.MailFolder() + "jane/Archive/";
             fs::create_directories(archive);
             EXPECT_TRUE(MoveMailItem(t.folder + self.Item(3).FileName, archive + "moved.imap"));
             other.LoadFlags();
             other.SaveFlags();
             other.Unlock();
         },
         2,
         {"* 3 EXPUNGE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int i = 1; i <= 3; ++i) Message("m" + std::to_string(i) + ".imap");
        TMessageStoreObject self, other;
        ASSERT_TRUE(self.Open(info, false, nullptr, nullptr, false));
        ASSERT_TRUE(other.Open(info, false, nullptr, nullptr, false));
        ASSERT_TRUE(self.Open(info, true, nullptr, nullptr, false));
        // A STORE: the session's own write, which its next refresh need
        // not scan for.
        self.Lock(false);
        self.Item(1).SetFlags(kFlagSeen);
        self.SaveAll();
        self.Unlock();
        c.Change(*this, self, other);
        ASSERT_TRUE(self.Open(info, true, nullptr, nullptr, false));
        EXPECT_EQ(self.Count(), c.Count);
        EXPECT_EQ(self.Pending, c.Pending);
        for (const auto& item : self.Items) EXPECT_GT(item->FileSize, 0u) << item->Key;
    }
}

// The session keeps its items across a close and the next SELECT of the
// same folder, but only while they are what is on disk.
TEST_F(StoreFixture, ItemsKeptAcrossACloseFollowWhatChangedMeanwhile) {
    for (int i = 1; i <= 3; ++i) Message("m" + std::to_string(i) + ".imap");
    TMessageStoreObject self;
    ASSERT_TRUE(self.Open(info, false, nullptr, nullptr, false));
    self.CloseFolder(info, false, nullptr, true, false);
    EXPECT_EQ(self.Count(), 0);

    // Another session flags message 2 and a third message goes.
    TMessageStoreObject other;
    ASSERT_TRUE(other.Open(info, false, nullptr, nullptr, false));
    other.Lock(false);
    other.Item(2).SetFlags(kFlagFlagged);
    EXPECT_TRUE(DeleteMailFile(folder + other.Item(3).FileName));
    other.SaveAll();
    other.Unlock();
    other.CloseFolder(info, false, nullptr, false, true);

    ASSERT_TRUE(self.Open(info, false, nullptr, nullptr, false));
    ASSERT_EQ(self.Count(), 2);
    EXPECT_EQ(self.Item(2).Flags, kFlagFlagged);
    EXPECT_EQ(UIDs(self), (std::vector<std::uint32_t>{1, 2}));

    // Unchanged, the kept items come back as they were, file names too.
    const std::string name = self.Item(1).FileName;
    self.CloseFolder(info, false, nullptr, true, false);
    ASSERT_TRUE(self.Open(info, false, nullptr, nullptr, false));
    ASSERT_EQ(self.Count(), 2);
    EXPECT_EQ(self.Item(1).FileName, name);
    EXPECT_EQ(self.MessageFilePath(self.Item(1)), folder + name);
}

// A save that fails half-way (a full disk) keeps the old files whole.
TEST_F(StoreFixture, AFailedSaveKeepsTheOldFilesAndIsLogged) {
    Message("a.imap");
    Message("b.imap");
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    const std::string index = ReadFile(folder + "imapindex.dat");
    const std::string flags = ReadFile(folder + "flags.dat");
    ASSERT_FALSE(index.empty());

    testing::ErrorLogTap log;
    SetMessageStoreWriteProc([](int fd, std::string_view data) {
        (void)!::write(fd, data.data(), data.size() / 2);
        return false;
    });
    store.Item(1).SetFlags(kFlagSeen | kFlagDeleted);
    ++store.LastUID;
    EXPECT_FALSE(store.SaveIndex());
    EXPECT_FALSE(store.SaveFlags());
    SetMessageStoreWriteProc(nullptr);

    EXPECT_EQ(ReadFile(folder + "imapindex.dat"), index);
    EXPECT_EQ(ReadFile(folder + "flags.dat"), flags);
    EXPECT_TRUE(HasLine(log, "IMAP: Error during save of index " + folder + "imapindex.dat"));
    EXPECT_TRUE(HasLine(log, "IMAP: Error during save of flags " + folder + "flags.dat"));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    TMessageStoreObject other;
    ASSERT_TRUE(other.Open(info, false, nullptr, nullptr, false));
    EXPECT_EQ(other.Count(), 2);
    EXPECT_EQ(other.UIDValidity, store.UIDValidity);
}

// An index that cannot be read (here a folder in its place) is logged and
// tried once more; the folder stays usable with its files numbered anew,
// and the save that cannot replace it says so.
TEST_F(StoreFixture, AnUnreadableIndexIsLoggedAndTheFolderStaysUsable) {
    Message("a.imap");
    fs::create_directories(folder + "imapindex.dat");
    WriteFile(folder + "flags.dat", "0000000000000009\r\n00000100\r\n");
    testing::ErrorLogTap log;
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    EXPECT_EQ(log.With("IMAP: Error during Loading Index " + folder + "imapindex.dat").size(), 2u);
    EXPECT_TRUE(HasLine(log, "IMAP: Error during save of index " + folder + "imapindex.dat"));
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.Item(1).UID, 10u);
    EXPECT_EQ(store.UIDValidity, 0x101u);
}

TEST_F(StoreFixture, RenumberingTakesANewUIDValidityEvenWithinOneSecondAndLogsIt) {
    Message("a.imap");
    Message("b.imap");
    WriteFile(folder + "imapindex.dat", "a,2,0\r\nb,2,0\r\n");
    WriteFile(folder + "flags.dat", "0000000000000002\r\n00000005\r\n");
    testing::ErrorLogTap log;
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    const std::string indexPath = folder + "imapindex.dat";
    const std::string flagsPath = folder + "flags.dat";
    EXPECT_TRUE(HasLine(log, "IMAP: UID violation by an Item (2<=2), fixing " + indexPath));
    EXPECT_TRUE(HasLine(log, "IMAP: UID violation fixing (2<2), fixing " + flagsPath));
    EXPECT_EQ(UIDs(store), (std::vector<std::uint32_t>{3, 4}));

    const std::uint32_t first = store.UIDValidity;
    store.RenumberUIDs();
    store.RenumberUIDs();
    EXPECT_EQ(store.UIDValidity, first + 2);  // the same second: previous + 1 each time
    EXPECT_EQ(UIDs(store), (std::vector<std::uint32_t>{7, 8}));

    // A LastUID behind the UIDs (the index's lines carry the UIDs of added
    // messages) is raised: no UID changes for it, and flags.dat follows
    // before the index is written anew.
    WriteFile(flagsPath, "0000000000000001\r\n00000005\r\n");
    store.LoadFlags();
    EXPECT_EQ(UIDs(store), (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(store.LastUID, 8u);
    EXPECT_EQ(store.UIDValidity, 6u);
    EXPECT_EQ(ReadFile(flagsPath), "0000000000000001\r\n00000005\r\n");
    store.Lock(false);
    store.Items.pop_back();  // message 8 leaves the index
    store.SaveIndex();
    store.Unlock();
    EXPECT_EQ(ReadFile(flagsPath), "0000000000000008\r\n00000005\r\n");
    EXPECT_EQ(ReadFile(indexPath).find(",8,"), std::string::npos);
}

// Two sessions of one folder: what one expunges never comes back through
// the other's next write, messages the other added take their places in
// UID order, and an index out of order found while a session has the
// folder open is put in order, never renumbered under it.
TEST_F(StoreFixture, ASessionsUIDsNeverChangeUnderIt) {
    for (int i = 1; i <= 3; ++i) Message("m" + std::to_string(i) + ".imap");
    WriteFile(folder + "imapindex.dat", "m1,1,0\r\nm2,2,0\r\nm3,3,0\r\n");
    WriteFile(folder + "flags.dat", "0000000000000003\r\n00000009\r\n");
    const std::uint32_t validity = 10;
    TMessageStoreObject a, b;
    ASSERT_TRUE(a.Open(info, false, nullptr, nullptr, false));
    ASSERT_TRUE(b.Open(info, false, nullptr, nullptr, false));

    // B expunges message 2 and takes in a new one.
    b.Lock(false);
    fs::remove(folder + "m2.imap");
    b.Items.erase(b.Items.begin() + 1);
    b.SaveAll();
    b.Unlock();
    Message("m4.imap");
    ASSERT_TRUE(b.Open(info, true, nullptr, nullptr, false));
    EXPECT_EQ(UIDs(b), (std::vector<std::uint32_t>{1, 3, 4}));

    // A changes a flag: message 2 keeps its sequence number until A's next
    // refresh, but A's write does not bring it back.
    a.Lock(false);
    EXPECT_EQ(UIDs(a), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    a.Item(1).SetFlags(kFlagSeen);
    a.SaveAll();
    a.Unlock();
    EXPECT_EQ(ReadFile(folder + "imapindex.dat"), "m1,1,2\r\nm3,3,0\r\nm4,4,1\r\n");
    ASSERT_TRUE(a.Open(info, true, nullptr, nullptr, false));
    EXPECT_EQ(UIDs(a), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_NE(std::find(a.Pending.begin(), a.Pending.end(), "* 2 EXPUNGE"), a.Pending.end());

    // A new message gets a UID above every one known.
    WriteFile(folder + "flags.dat", "0000000000000002\r\n00000009\r\n");
    Message("m5.imap");
    ASSERT_TRUE(a.Open(info, true, nullptr, nullptr, false));
    EXPECT_EQ(UIDs(a), (std::vector<std::uint32_t>{1, 3, 4, 5}));

    // An index out of order while B has the folder open: put in order.
    testing::ErrorLogTap log;
    WriteFile(folder + "imapindex.dat", "m1,1,2\r\nm4,4,1\r\nm3,3,0\r\nm5,5,1\r\n");
    TMessageStoreObject c;
    ASSERT_TRUE(c.Open(info, false, nullptr, nullptr, false));
    EXPECT_EQ(UIDs(c), (std::vector<std::uint32_t>{1, 3, 4, 5}));
    EXPECT_EQ(c.UIDValidity, validity);
    EXPECT_TRUE(HasLine(log,
                        "IMAP: UID violation left for the next open of the folder without "
                        "sessions: " +
                            folder + "flags.dat"));
    b.CloseFolder(info, false, nullptr, false, true);
    a.CloseFolder(info, false, nullptr, false, true);
    c.CloseFolder(info, false, nullptr, false, true);
    EXPECT_EQ(c.UIDValidity, validity);
}

TEST_F(StoreFixture, FileNameFlagsModeRenamesAndReadersFindTheFileByItsKey) {
    MailServer().C_System_Services_IMAP_FileNameFlags = true;
    Message("k1-00000001.imap");
    TMessageStoreObject store, reader;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    ASSERT_TRUE(reader.Open(info, false, nullptr, nullptr, false));
    store.Item(1).SetFlags(kFlagSeen);
    EXPECT_EQ(store.Item(1).FileName, "k1-00000002.imap");
    EXPECT_TRUE(fs::exists(folder + "k1-00000002.imap"));
    EXPECT_FALSE(fs::exists(folder + "k1-00000001.imap"));

    // The other session still has the old name: it finds the file by key.
    EXPECT_EQ(reader.MessageFilePath(reader.Item(1)), folder + "k1-00000002.imap");
    EXPECT_EQ(reader.Item(1).FileName, "k1-00000002.imap");

    // A flag change by a session whose name is out of date renames the
    // file as it is now.
    store.Item(1).SetFlags(kFlagSeen | kFlagAnswered);
    ASSERT_TRUE(fs::exists(folder + "k1-00000006.imap"));
    reader.Item(1).SetFlags(kFlagSeen);
    EXPECT_EQ(reader.Item(1).FileName, "k1-00000002.imap");
    EXPECT_TRUE(fs::exists(folder + "k1-00000002.imap"));
    EXPECT_FALSE(fs::exists(folder + "k1-00000006.imap"));

    // A scan in this mode takes a known message's flags from its name.
    fs::rename(folder + "k1-00000002.imap", folder + "k1-0000000A.imap");
    ASSERT_TRUE(reader.Open(info, true, nullptr, nullptr, false));
    EXPECT_EQ(reader.Item(1).Flags, kFlagSeen | kFlagFlagged);
}

TEST_F(StoreFixture, CloseClearsRecentAndExpungesDeletedMessages) {
    Message("a.imap");
    Message("b.imap");
    Message("c.imap");
    {
        TMessageStoreObject store;
        ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
        EXPECT_TRUE(store.CloseFolder(info, false, nullptr, false, false));
        EXPECT_EQ(MailboxLockCount(), 0);
    }
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    EXPECT_EQ(store.RecentCount, 0u);
    store.Item(2).SetFlags(kFlagDeleted);
    const std::string gone = store.Item(2).FileName;
    store.SaveAll();
    EXPECT_TRUE(store.CloseFolder(info, true, nullptr, false, false));
    EXPECT_FALSE(fs::exists(folder + gone));
    EXPECT_EQ(store.Count(), 0);

    TMessageStoreObject again;
    ASSERT_TRUE(again.Open(info, false, nullptr, nullptr, false));
    EXPECT_EQ(UIDs(again), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_TRUE(again.Pending.empty());
}

TEST_F(StoreFixture, AMissingFolderFailsAndAMissingMailRootIsLogged) {
    testing::ErrorLogTap log;
    TMessageStoreObject store;
    TMailboxInfo missing;
    missing.Specific.FolderDir = inst.MailFolder() + "nobody/INBOX/";
    EXPECT_FALSE(store.Open(missing, false, nullptr, nullptr, false));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(MailboxLockCount(), 0);

    MailServer().C_System_Storage_Dir_MailPath = inst.Root() + "unmounted/";
    EXPECT_FALSE(store.Open(missing, false, nullptr, nullptr, false));
    EXPECT_TRUE(
        HasLine(log, "IMAP I/O Problem: " + missing.Specific.FolderDir + " is not accessible."));
}

TEST_F(StoreFixture, GroupwareFoldersComeThroughTheLinkAndAFailedListingKeepsTheIndex) {
    testing::FakeGWFolderLink gw(inst.MailFolder() + "jane/");
    TIMAPConnection session;
    TMailboxInfo tasks;
    ASSERT_TRUE(
        GWFolderSeams().GetGWMailboxInfo.CallOr(false, gw.Link(), session, "Tasks", tasks, false));
    TMessageStoreObject store;
    std::uint32_t stamp = 0;
    ASSERT_TRUE(store.Open(tasks, false, &stamp, &gw.Link(), false));
    EXPECT_EQ(stamp, gw.Find("Tasks")->Stamp);
    ASSERT_EQ(store.Count(), 2);
    EXPECT_EQ(store.Item(1).Key, "2|task1");
    EXPECT_EQ(store.Item(1).FileName, "task1");
    EXPECT_EQ(store.Item(1).Title, "Write report");
    EXPECT_EQ(store.Item(1).FileSize, 50u);
    EXPECT_EQ(store.Item(1).Flags, kFlagSeen);

    // An edited item is a new message; the old one is expunged.
    gw.ChangeItem("Tasks", 0);
    ASSERT_TRUE(store.Open(tasks, true, &stamp, &gw.Link(), false));
    EXPECT_EQ(store.Pending, std::vector<std::string>{"* 1 EXPUNGE"});
    ASSERT_EQ(store.Count(), 2);
    EXPECT_EQ(store.Item(2).Key, "3|task1");
    EXPECT_EQ(store.Item(2).UID, 3u);

    // A listing that fails keeps every message and its UID.
    testing::ErrorLogTap log;
    gw.Fail("GetGWFolderItems");
    ASSERT_TRUE(store.Open(tasks, true, &stamp, &gw.Link(), false));
    EXPECT_TRUE(store.Pending.empty());
    EXPECT_EQ(UIDs(store), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(HasLine(log, "IMAP: Groupware folder listing failed"));
    TMessageStoreObject other;
    ASSERT_TRUE(other.Open(tasks, false, nullptr, &gw.Link(), false));
    EXPECT_EQ(UIDs(other), (std::vector<std::uint32_t>{2, 3}));
    other.CloseFolder(tasks, false, &gw.Link(), false, true);

    // CLOSE's expunge deletes a \Deleted item through the link.
    store.Lock(false);
    store.Item(1).SetFlags(kFlagDeleted);
    store.SaveAll();
    store.Unlock();
    EXPECT_TRUE(store.CloseFolder(tasks, true, &gw.Link(), false, false));
    ASSERT_EQ(gw.Find("Tasks")->Items.size(), 1u);
    EXPECT_EQ(gw.Find("Tasks")->Items[0].ID, "task1");
}

// Local delivery stores messages into an IMAP inbox through its own code
// (the name reserved empty, the copy renamed over it, flagsext.dat touched)
// while a session refreshes the folder over and over: every message
// arrives once, none empty, none expunged, UIDs ascending.
class DeliveryWhileRefreshing : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        MailServer().C_System_Adv_Notification_Active = 0;
        MailServer().Config.C_System_Tools_AutoArchive_Enable = 0;
        testing::AddDomainWithConfig(installation_, "example.com", testing::MakeDomainConfig());
        source_ = installation_.Root() + "message.tmp";
        WriteFile(source_, "Subject: hi\r\n\r\n..dot line\r\nbody\r\n");
        conn_.FileName = source_;
        conn_.MailFrom = "<a@example.org>";
        LoadRecipientList(conn_, "<pat@example.com>;");
        account_ = testing::MakeUser("pat", "pat");
        account_.Variant.User.Protocols = atIMAP;
        account_.Variant.User.MailboxPath = "example.com/pat/";
        inbox_.Specific.FolderDir = installation_.MailFolder() + "example.com/pat/inbox/";
        fs::create_directories(inbox_.Specific.FolderDir);
    }
    void TearDown() override { ResetDeliverySeams(); }

    testing::TestInstallation installation_;
    TSMTPConnection conn_;
    TUserSetting account_;
    std::string source_;
    TMailboxInfo inbox_;
};

TEST_F(DeliveryWhileRefreshing, NothingIsLostAndNoEmptyMessageIsIndexed) {
    constexpr int kMessages = 120;
    std::atomic<bool> delivering{true};
    std::atomic<int> failed{0};
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(inbox_, false, nullptr, nullptr, false));
    std::vector<std::string> pending;
    int emptySeen = 0;
    std::thread delivery([&] {
        for (int i = 0; i < kMessages; ++i) {
            TSMTPConnection conn = conn_;
            if (!StoreInMailbox(conn, "pat@example.com", account_, false, "", 0, false)) ++failed;
        }
        delivering = false;
    });
    // Bounded: the delivery thread ends after its messages.
    while (delivering.load()) {
        store.Open(inbox_, true, nullptr, nullptr, false);
        pending.insert(pending.end(), store.Pending.begin(), store.Pending.end());
        for (const auto& item : store.Items) emptySeen += item->FileSize == 0;
    }
    delivery.join();
    ASSERT_TRUE(store.Open(inbox_, true, nullptr, nullptr, false));
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(emptySeen, 0);
    EXPECT_TRUE(pending.empty()) << pending.front();
    ASSERT_EQ(store.Count(), kMessages);
    std::uint32_t previous = 0;
    for (const auto& item : store.Items) {
        EXPECT_GT(item->UID, previous);
        previous = item->UID;
        EXPECT_EQ(ReadFile(inbox_.Specific.FolderDir + item->FileName),
                  "Subject: hi\r\n\r\n.dot line\r\nbody\r\n\r\n");
    }

    // A second store sees the same index.
    TMessageStoreObject other;
    ASSERT_TRUE(other.Open(inbox_, false, nullptr, nullptr, false));
    ASSERT_EQ(other.Count(), kMessages);
    for (int n = 1; n <= kMessages; ++n) EXPECT_EQ(other.Item(n).UID, store.Item(n).UID);
}

// Three open stores of one process take turns at flag changes, additions,
// expunges, refreshes and saves that fail, and now and then another
// process replaces the index: after each step every store, once it has locked the folder, holds
// exactly the index file's lines (keys, UIDs, flags) and has queued one
// FETCH line for each message whose flags it learnt changed, whichever
// way it took the news in (the process's copy of the index, the changes
// since its own copy, appended lines or the whole file), and counts the
// messages with \Recent right.
TEST_F(StoreFixture, OpenStoresFollowEveryChangeOfTheIndexWhicheverWayTheyTakeItIn) {
    for (int i = 1; i <= 40; ++i) Message("m" + std::to_string(i) + ".imap");
    const std::string indexFile = folder + "imapindex.dat";
    TMessageStoreObject stores[3];
    for (auto& store : stores) ASSERT_TRUE(store.Open(info, false, nullptr, nullptr, false));
    std::mt19937 random(20261230);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    struct TLine {
        std::string Key;
        std::uint32_t UID, Flags;
        bool operator==(const TLine&) const = default;
    };
    const auto fileLines = [&] {
        std::vector<TLine> lines;
        std::istringstream in(ReadFile(indexFile));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t last = line.rfind(','), before = line.rfind(',', last - 1);
            lines.push_back({line.substr(0, before),
                             static_cast<std::uint32_t>(std::stoul(line.substr(before + 1))),
                             static_cast<std::uint32_t>(std::stoul(line.substr(last + 1)))});
        }
        return lines;
    };
    const std::uint32_t choices[] = {0,
                                     kFlagSeen,
                                     kFlagFlagged,
                                     kFlagSeen | kFlagAnswered,
                                     kFlagRecent,
                                     kFlagSeen | kFlagRecent};
    int added = 0;
    for (int step = 0; step < 400; ++step) {
        const std::size_t who = pick(3);
        TMessageStoreObject& s = stores[who];
        const std::size_t what = pick(11);
        if (what < 4) {
            // Flags of a few messages, then the whole index written anew.
            s.Lock(false);
            for (std::size_t k = pick(4) + 1; k-- > 0 && s.Count() > 0;)
                s.Item(static_cast<std::int32_t>(pick(s.Items.size()) + 1))
                    .SetFlags(choices[pick(std::size(choices))]);
            s.SaveAll();
            s.Unlock();
        } else if (what < 7) {
            // Messages added by appended lines.
            s.Lock(false);
            const std::size_t first = s.Items.size();
            for (std::size_t k = pick(3) + 1; k-- > 0;) {
                PutAdded(s, "n" + std::to_string(++added));
            }
            ASSERT_TRUE(s.SaveAdded(first));
            s.Unlock();
        } else if (what == 7 && s.Count() > 1) {
            // A message expunged: its line goes.
            s.Lock(false);
            TMessageStoreItem& gone = s.Item(static_cast<std::int32_t>(pick(s.Items.size()) + 1));
            fs::remove(folder + gone.FileName);
            s.Unlock();
            ASSERT_TRUE(s.Open(info, true, nullptr, nullptr, false));
        } else if (what == 8) {
            // Another process changes one line's flags and replaces the file.
            std::vector<TLine> lines = fileLines();
            if (lines.empty()) continue;
            lines[pick(lines.size())].Flags ^= kFlagDraft;
            std::string text;
            for (const TLine& l : lines)
                text +=
                    l.Key + "," + std::to_string(l.UID) + "," + std::to_string(l.Flags) + "\r\n";
            WriteFile(indexFile + ".other", text);
            fs::rename(indexFile + ".other", indexFile);
        } else if (what == 10 && s.Count() > 0) {
            // A flag change whose save fails (a full disk): the file keeps
            // the old flags, which the store takes back once another store
            // has written the index.
            s.Lock(false);
            s.Item(static_cast<std::int32_t>(pick(s.Items.size()) + 1)).SetFlags(kFlagDeleted);
            SetMessageStoreWriteProc([](int, std::string_view) { return false; });
            s.SaveAll();
            SetMessageStoreWriteProc(nullptr);
            s.Unlock();
            TMessageStoreObject& t = stores[(who + 1) % 3];
            t.Lock(false);
            t.Item(1).SetFlags(t.Item(1).Flags ^ kFlagAnswered);
            t.SaveAll();
            t.Unlock();
        } else {
            ASSERT_TRUE(s.Open(info, true, nullptr, nullptr, false));
        }
        const std::vector<TLine> expected = fileLines();
        for (auto& store : stores) {
            std::map<std::uint32_t, std::uint32_t> before;
            for (const auto& item : store.Items)
                if (!item->Vanished) before[item->UID] = item->Flags;
            store.Pending.clear();
            store.Lock(false);
            store.Unlock();
            std::vector<TLine> held;
            std::vector<std::string> fetches;
            for (std::size_t n = 0; n < store.Items.size(); ++n) {
                const TMessageStoreItem& item = *store.Items[n];
                if (item.Vanished) continue;
                held.push_back({item.Key, item.UID, item.Flags});
                const auto was = before.find(item.UID);
                if (was != before.end() && was->second != item.Flags)
                    fetches.push_back("* " + std::to_string(n + 1) + " FETCH (FLAGS (" +
                                      FlagsToText(item.Flags) + "))");
            }
            ASSERT_EQ(held, expected) << "step " << step << ", change " << what;
            EXPECT_EQ(store.Pending, fetches) << "step " << step << ", change " << what;
            const auto recent = std::count_if(held.begin(), held.end(), [](const TLine& l) {
                return (l.Flags & kFlagRecent) != 0;
            });
            EXPECT_EQ(store.CountRecent(), static_cast<std::uint32_t>(recent)) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace corvane
