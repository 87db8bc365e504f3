#include "mail/queue/MailQueueListing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DeliverySeams.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// An installation with the account alice@example.com and empty queues.
class MailQueueListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        MailServer().C_System_Storage_Dir_TempPath = inst_.Root() + "temp/";
        MailServer().C_System_Storage_Dir_MailPath = inst_.MailFolder();
        testing::AddDomainWithConfig(inst_, "example.com", testing::MakeDomainConfig());
        TUserSetting user = testing::MakeUser("alice", "alice", "pw");
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("example.com", user, no, "admin"));
        TUserSetting found;
        ASSERT_TRUE(FindAccount("alice@example.com", found));
        mailbox_ = AccountMailboxFolder(found);
        ASSERT_FALSE(mailbox_.empty());
        for (TQueueLocation l : {qlQueue, qlRetry, qlTemp, qlMailbox, qlSpamFolder, qlSMS})
            fs::create_directories(Folder(l));
    }
    void TearDown() override { DecodeSMSQueueTextHook().Set(nullptr); }

    std::string Folder(TQueueLocation l, const std::string& filter = "alice@example.com") const {
        std::string folder;
        GetQueueLocationFolder(l, filter, folder);
        return folder;
    }
    static std::string Message(const std::string& subject) {
        return "From: =?utf-8?B?w4RyZ2Vy?= <a@remote.test>\r\nTo: alice@example.com\r\nSubject: " +
               subject + "\r\n\r\nbody\r\n";
    }
    std::set<std::string> Names(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file()) names.insert(e.path().filename());
        return names;
    }

    testing::TestInstallation inst_;
    std::string mailbox_;
};

TEST_F(MailQueueListingTest, FoldersOfEachLocation) {
    EXPECT_EQ(Folder(qlQueue), OutgoingQueuePath());
    EXPECT_EQ(Folder(qlRetry), RetryQueuePath());
    EXPECT_EQ(Folder(qlMDA), IncomingQueuePath());
    EXPECT_EQ(Folder(qlTemp), inst_.Root() + "temp/SMTP/");
    EXPECT_EQ(Folder(qlSMS), inst_.MailFolder() + "_sms/");
    EXPECT_EQ(Folder(qlMailbox), mailbox_);
    EXPECT_EQ(Folder(qlSpamFolder), mailbox_ + "~spam/");
    EXPECT_EQ(Folder(qlUserFolder, "alice@example.com;Work/Old"), mailbox_ + "Work/Old/");
    EXPECT_EQ(Folder(qlAll), "");
    // An unknown account, and folder names that leave the mailbox.
    EXPECT_EQ(Folder(qlMailbox, "nobody@example.com"), "");
    EXPECT_EQ(Folder(qlUserFolder, "alice@example.com;../../config"), "");
    EXPECT_EQ(Folder(qlUserFolder, "alice@example.com;/etc"), "");
    EXPECT_EQ(Folder(qlUserFolder, "alice@example.com;a\\b"), "");
}

TEST_F(MailQueueListingTest, ListsEveryLocationOfAllUpToTheLimit) {
    for (int i = 0; i < 30; ++i)
        WriteRaw(Folder(qlQueue) + "q" + std::to_string(i) + ".tmp", Message("q"));
    WriteRaw(Folder(qlQueue) + "notes.txt", "not a message");
    for (int i = 0; i < 3; ++i)
        WriteRaw(Folder(qlRetry) + "r" + std::to_string(i) + "-1267705845_3.tmp", Message("r"));
    WriteRaw(Folder(qlTemp) + "t1.tmp", Message("t"));
    WriteRaw(Folder(qlTemp) + "t2.tmp", Message("t"));

    TMessageQueue queue(3);  // emptied by the listing
    EXPECT_TRUE(MailQueueListOrAct(10, queue, true, qlAll, ""));
    ASSERT_EQ(queue.size(), 12u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(queue[i].Location, qlQueue);
    EXPECT_EQ(queue[10].Location, qlRetry);
    EXPECT_EQ(queue[11].Location, qlTemp);

    EXPECT_TRUE(MailQueueListOrAct(0, queue, true, qlAll, ""));
    EXPECT_EQ(queue.size(), 35u);
}

TEST_F(MailQueueListingTest, ItemsCarryDecodedHeadersAndTheirState) {
    WriteRaw(Folder(qlRetry) + "a-1267705845_3.tm$", Message("=?iso-8859-1?Q?Gr=FC=DFe?="));
    WriteRaw(Folder(qlTemp) + "b.tmp", Message("temp"));
    WriteRaw(Folder(qlMailbox) + "c.imap", Message("in the box"));
    WriteRaw(Folder(qlQueue) + "d.imap", Message("not listed in a queue"));

    TMessageQueue queue;
    MailQueueListOrAct(0, queue, true, qlRetry, "");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Name, "a-1267705845_3.tm$");
    EXPECT_EQ(queue[0].Status, qsSending);
    EXPECT_EQ(queue[0].Action, qaNone);
    EXPECT_EQ(queue[0].From, "\xC3\x84rger <a@remote.test>");
    EXPECT_EQ(queue[0].To, "alice@example.com");
    EXPECT_EQ(queue[0].Subject,
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(queue[0].Size,
              static_cast<std::int32_t>(Message("=?iso-8859-1?Q?Gr=FC=DFe?=").size()));
    EXPECT_GT(queue[0].Time, 0.0);

    MailQueueListOrAct(0, queue, true, qlTemp, "");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Status, qsWait);
    EXPECT_EQ(queue[0].Subject, "");  // no headers read in the temporary folder

    MailQueueListOrAct(0, queue, true, qlMailbox, "alice@example.com");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].Subject, "in the box");
    MailQueueListOrAct(0, queue, true, qlQueue, "");
    EXPECT_TRUE(queue.empty());
}

TEST_F(MailQueueListingTest, SMSItemsAreDecodedThroughTheCodec) {
    WriteRaw(Folder(qlSMS) + "s1.tmp", "first line\r\nCODED-TEXT\r\n");
    WriteRaw(Folder(qlSMS) + "s2.tmp", "first line\r\nBINARY\r\n");
    DecodeSMSQueueTextHook().Set(
        [](std::string_view text, std::string& number, std::string& sms, bool& binary) {
            number = "+4912345";
            sms = "hello";
            binary = text == "BINARY";
            return text == "CODED-TEXT" || text == "BINARY";
        });
    TMessageQueue queue;
    MailQueueListOrAct(0, queue, true, qlSMS, "");
    ASSERT_EQ(queue.size(), 2u);
    for (const TQueueItem& item : queue) {
        EXPECT_EQ(item.To, "+4912345");
        EXPECT_EQ(item.From, "");
        EXPECT_EQ(item.Subject, item.Name == "s1.tmp" ? "hello" : "");
    }
}

struct TActionCase {
    const char* Name;
    TQueueLocation Location;
    TQueueAction Action;
    const char* After;  // the name in its folder afterwards ('' gone, '*' the bounce form)
};

TEST_F(MailQueueListingTest, ActionsByLocation) {
    const TActionCase cases[] = {
        {"X-1267705845_3.tmp", qlRetry, qaBounce, "*"},
        {"Y-1267705845_3.tmp", qlRetry, qaReset, "Y.tmp"},
        {"plain.tmp", qlQueue, qaReset, "plain.tmp"},
        {"gone.tmp", qlQueue, qaDelete, ""},
        {"box.tmp", qlMailbox, qaBounce, "box.tmp"},
        {"box2.tmp", qlMailbox, qaReset, "box2.tmp"},
        {"box3.tmp", qlMailbox, qaDelete, ""},
        {"temp-1_2.tmp", qlTemp, qaReset, "temp-1_2.tmp"},
        {"keep.tmp", qlQueue, qaNone, "keep.tmp"},
    };
    TMessageQueue queue;
    for (const auto& c : cases) {
        WriteRaw(Folder(c.Location) + c.Name, Message(c.Name));
        TQueueItem item;
        item.Name = c.Name;
        item.Location = c.Location;
        item.Action = c.Action;
        queue.push_back(item);
    }
    EXPECT_FALSE(MailQueueListOrAct(0, queue, false, qlAll, "alice@example.com"));
    for (const auto& c : cases) {
        const std::string folder = Folder(c.Location);
        const std::string after = c.After;
        if (after.empty()) {
            EXPECT_FALSE(fs::exists(folder + c.Name)) << c.Name;
        } else if (after == "*") {
            EXPECT_FALSE(fs::exists(folder + c.Name)) << c.Name;
            bool found = false;
            for (const std::string& n : Names(folder))
                if (n.rfind("X-", 0) == 0 && n.size() > 12 &&
                    n.compare(n.size() - 8, 8, "_129.tmp") == 0 && n != c.Name)
                    found = true;
            EXPECT_TRUE(found) << c.Name;
        } else {
            EXPECT_TRUE(fs::exists(folder + after)) << c.Name << " -> " << after;
        }
    }
}

TEST_F(MailQueueListingTest, InboxReleaseMovesIntoTheMailbox) {
    WriteRaw(Folder(qlSpamFolder) + "spam1.tmp", Message("spam"));
    TQueueItem item;
    item.Name = "spam1.tmp";
    item.Location = qlSpamFolder;
    item.Action = qaInbox;
    TMessageQueue queue{item};
    MailQueueListOrAct(0, queue, false, qlSpamFolder, "alice@example.com");
    EXPECT_FALSE(fs::exists(Folder(qlSpamFolder) + "spam1.tmp"));
    EXPECT_EQ(ReadRaw(mailbox_ + "spam1.tmp"), Message("spam"));
}

TEST_F(MailQueueListingTest, NamesThatLeaveTheirFolderAreRefused) {
    // A file beside the queue that a crafted name would reach.
    const std::string outside = inst_.MailFolder() + "victim.tmp";
    WriteRaw(outside, "keep me");
    fs::create_directories(Folder(qlQueue) + "sub");
    WriteRaw(Folder(qlQueue) + "sub/inner.tmp", "keep me too");
    TMessageQueue queue;
    for (const char* name : {"../victim.tmp", "..\\victim.tmp", "sub/inner.tmp", "..", ""}) {
        TQueueItem item;
        item.Name = name;
        item.Location = qlQueue;
        item.Action = qaDelete;
        queue.push_back(item);
    }
    MailQueueListOrAct(0, queue, false, qlQueue, "");
    EXPECT_EQ(ReadRaw(outside), "keep me");
    EXPECT_EQ(ReadRaw(Folder(qlQueue) + "sub/inner.tmp"), "keep me too");
}

TEST_F(MailQueueListingTest, AThousandFilesListedAndDeleted) {
    for (int i = 0; i < 1000; ++i)
        WriteRaw(Folder(qlQueue) + "m" + std::to_string(i) + ".tmp", Message(std::to_string(i)));
    TMessageQueue queue;
    MailQueueListOrAct(0, queue, true, qlQueue, "");
    ASSERT_EQ(queue.size(), 1000u);
    std::set<std::string> subjects;
    for (TQueueItem& item : queue) {
        subjects.insert(item.Subject);
        item.Action = item.Name[1] == '1' ? qaDelete : qaNone;
    }
    EXPECT_EQ(subjects.size(), 1000u);
    MailQueueListOrAct(0, queue, false, qlQueue, "");
    std::size_t left = 0;
    for (const std::string& n : Names(Folder(qlQueue))) {
        EXPECT_NE(n[1], '1') << n;
        ++left;
    }
    EXPECT_EQ(left, 1000u - 111u);
}

}  // namespace
}  // namespace corvane
