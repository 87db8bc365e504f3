#include "mail/remote/AccountMigration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "mail/MailHooks.h"
#include "mail/remote/DownloadedMessages.h"
#include "mail/testing/DownloadTestSupport.h"
#include "net/service/ServiceTable.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadRaw;
using corvane::testing::WriteRaw;

TMigrateRecord Record(const std::string& name, const std::string& password,
                      TMigrateStatus status = msNew, const std::string& local = "") {
    TMigrateRecord r{};
    r.Name = name;
    r.Password = password;
    r.Status = status;
    r.LocalAddress = local;
    return r;
}

// An installation with example.com and its migration log; the service
// messages sent are recorded (or refused, with Deliver false).
class AccountMigrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallMailHooks();
        corvane::testing::UseDownloadDeliverySettings();
        corvane::testing::AddDomainWithConfig(inst_, "example.com",
                                              corvane::testing::MakeDomainConfig());
        TMailServer& s = MailServer();
        s.C_System_Tools_Migration_Active = 1;
        s.C_System_Tools_Migration_LogFile = inst_.Root() + "migration.log";
        s.C_System_Tools_Migration_MigrateService = msvPOP3;
        s.C_System_Tools_Migration_InfoAccount = "info@example.com";
        MigrationQueueState() = {};
        ServicePipeCallHook().Set([this](std::int32_t, TServiceType t, std::int32_t m,
                                         std::int32_t w, std::int32_t, std::int32_t& result) {
            if (t == stPOP3 && m == 1536) signals_.push_back(w);
            result = 0;
            return deliver_;
        });
        MigrationLoginTestHook().Set(
            [this](const TRemoteConfig& c, std::string_view, std::string_view, std::uint16_t) {
                tested_.push_back(c.UserName.str() + (c.UseIMAP ? " imap" : " pop3") +
                                  (c.TLSMode == rsDisable ? " plain" : " tls"));
                return c.Password.view() == "remote-pw";
            });
    }
    void TearDown() override {
        ServicePipeCallHook().Reset();
        MigrationLoginTestHook().Reset();
        MigrationPendingHook().Reset();
        MailServer().C_System_Tools_Migration_LogFile = "";
        MailServer().C_System_Tools_Migration_Active = 0;
        MailServer().MigrationSSL = rsDetect;
    }
    std::vector<TMigrateRecord> Queue() const {
        std::vector<TMigrateRecord> out;
        TMigrateRecord r{};
        MigrationQueueState() = {};
        for (TMigrateStatus st : {msNew, msCreated, msFinished}) {
            MigrationQueueState() = {};
            while (GetNextMigrationRecord(r, st)) out.push_back(r);
        }
        MigrationQueueState() = {};
        return out;
    }
    std::string MigrationLog() const { return ReadRaw(inst_.Root() + "migration.log"); }

    corvane::testing::TestInstallation inst_;
    std::vector<std::int32_t> signals_;
    std::vector<std::string> tested_;
    bool deliver_ = true;
};

TEST_F(AccountMigrationTest, TheQueueFileHoldsPrivateRecordsWithScrambledPasswords) {
    TMigrateRecord rec = Record("ann@old.test", "Secret-pw", msCreated, "ann@example.com");
    rec.IMAP = 1;
    ASSERT_TRUE(UpdateMigrationQueue(1, rec));
    const std::string raw = ReadRaw(MigrationQueueFile());
    ASSERT_EQ(raw.size(), 256u);
    EXPECT_EQ(raw.substr(0, 13), std::string("\x0c") + "ann@old.test");
    EXPECT_EQ(raw.find("Secret-pw"), std::string::npos) << "the password is scrambled";
    EXPECT_EQ(raw[127], '\x01');
    EXPECT_EQ(raw[128], '\x01');
    EXPECT_EQ(raw.substr(129, 16), std::string("\x0f") + "ann@example.com");
    struct stat st {};
    ASSERT_EQ(::stat(MigrationQueueFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TMigrateRecord loaded = Record("ann@old.test", "Secret-pw");
    ASSERT_TRUE(UpdateMigrationQueue(0, loaded));
    EXPECT_EQ(loaded.LocalAddress.view(), "ann@example.com");
    TMigrateRecord other = Record("ann@old.test", "other");
    EXPECT_FALSE(UpdateMigrationQueue(0, other)) << "name and password both match";
    TMigrateRecord empty{};
    EXPECT_FALSE(UpdateMigrationQueue(1, empty));
    EXPECT_EQ(ReadRaw(MigrationQueueFile()).size(), 256u);
}

TEST_F(AccountMigrationTest, TheCursorSurvivesOwnWritesAndRestartsAfterAnOutsideEdit) {
    for (const char* n : {"a", "b", "c"}) {
        TMigrateRecord r = Record(n, "pw");
        ASSERT_TRUE(UpdateMigrationQueue(1, r));
    }
    TMigrateRecord r{};
    ASSERT_TRUE(GetNextMigrationRecord(r, msNew));
    EXPECT_EQ(r.Name.view(), "a");
    r.Status = msCreated;
    ASSERT_TRUE(UpdateMigrationQueue(2, r));
    ASSERT_TRUE(GetNextMigrationRecord(r, msNew));
    EXPECT_EQ(r.Name.view(), "b") << "the own write keeps the cursor";

    // Another process rewrites the file: the reader starts again.
    struct utimbuf times {
        1000000000, 1000000000
    };
    ASSERT_EQ(::utime(MigrationQueueFile().c_str(), &times), 0);
    ASSERT_TRUE(GetNextMigrationRecord(r, msNew));
    EXPECT_EQ(r.Name.view(), "b");
    ASSERT_TRUE(GetNextMigrationRecord(r, msNew));
    EXPECT_EQ(r.Name.view(), "c");
    EXPECT_FALSE(GetNextMigrationRecord(r, msNew));
}

TEST_F(AccountMigrationTest, QueueingListsAndSingleEntries) {
    ASSERT_TRUE(QueueAccountMigration(false, "", "", "",
                                      "bob:pw1\n\n  carl@old.test:pw2  \nbob:pw1\n"
                                      "dora@old.test:pw3:dora@example.com\n",
                                      false));
    ASSERT_TRUE(QueueAccountMigration(true, "eve", "pw4", "example.com", "", true));
    const std::vector<TMigrateRecord> q = Queue();
    ASSERT_EQ(q.size(), 4u) << "the same name and password twice is one record";
    struct Want {
        const char* name;
        const char* local;
        TMigrateStatus status;
    };
    const Want want[] = {
        {"eve", "eve@example.com", msNew},
        {"bob", "bob@example.com", msCreated},
        {"carl@old.test", "carl@old.test", msCreated},
        {"dora@old.test", "dora@example.com", msCreated},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(q[i].Name.view(), want[i].name);
        EXPECT_EQ(q[i].LocalAddress.view(), want[i].local) << want[i].name;
        EXPECT_EQ(q[i].Status, want[i].status) << want[i].name;
        EXPECT_FALSE(q[i].IMAP) << "POP3 only by the settings";
    }
    EXPECT_EQ(signals_, (std::vector<std::int32_t>{3, 1}));

    // An existing local account is not migrated over; an undelivered
    // signal fails the call.
    TUserSetting ann = corvane::testing::MakeUser("ann", "ann", "pw");
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("example.com", ann, no, "admin"));
    EXPECT_FALSE(QueueAccountMigration(true, "ann", "pw", "example.com", "", true));
    EXPECT_NE(MigrationLog().find("Local account 'ann@example.com' already exists, cannot migrate"),
              std::string::npos);
    deliver_ = false;
    EXPECT_FALSE(QueueAccountMigration(true, "fred", "pw", "", "", false));
    EXPECT_NE(MigrationLog().find("Could not send migration request to the server"),
              std::string::npos);
}

TEST_F(AccountMigrationTest, FinishingAnswersByTheStateOfTheQueue) {
    EXPECT_EQ(FinishMigration(), 2) << "no queue";
    TMigrateRecord a = Record("a", "pw", msNew);
    ASSERT_TRUE(UpdateMigrationQueue(1, a));
    signals_.clear();
    EXPECT_EQ(FinishMigration(), 1);
    a.Status = msCreated;
    ASSERT_TRUE(UpdateMigrationQueue(2, a));
    signals_.clear();
    EXPECT_EQ(FinishMigration(), 0);
    EXPECT_EQ(signals_, (std::vector<std::int32_t>{1, 2}));
    a.Status = msFinished;
    ASSERT_TRUE(UpdateMigrationQueue(2, a));
    EXPECT_EQ(FinishMigration(), 2);
    EXPECT_TRUE(AllMigrationsFinished());
}

TEST_F(AccountMigrationTest, TheLogTakesTheFirstLineOfATextWithTheThreadNumber) {
    ASSERT_TRUE(WriteMigrationLog(0x1A2B, "  first line  \nsecond line"));
    const std::string log = MigrationLog();
    EXPECT_TRUE(log.starts_with("[00001A2B] ")) << log;
    EXPECT_TRUE(log.ends_with(" first line\r\n")) << log;
    EXPECT_EQ(log.find("second"), std::string::npos);
    MailServer().C_System_Tools_Migration_LogFile = "  ";
    EXPECT_FALSE(WriteMigrationLog(1, "x"));
    ASSERT_TRUE(AppendMigrationError("one"));
    EXPECT_EQ(ReadRaw(MigrationErrorFile()), "one\r\n");
}

// The log-in fall-back by the state of the account in the queue.
TEST_F(AccountMigrationTest, ALogInUnknownLocallyIsCheckedQueuedAndLetIntoTheInfoAccount) {
    TUserSetting info = corvane::testing::MakeUser("info", "info", "pw");
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("example.com", info, no, "admin"));
    bool active = false, queued = false;
    TMigrateRecord rec{};
    TUserSetting account;
    MailServer().MigrationSSL = rsDisable;

    EXPECT_FALSE(
        CheckMigrationLogin(active, rec, queued, account, "zed@old.test", "bad", "", true));
    EXPECT_NE(MigrationLog().find("'zed@old.test' not found on the remote server"),
              std::string::npos);
    ASSERT_TRUE(
        CheckMigrationLogin(active, rec, queued, account, "zed@old.test", "remote-pw", "", true));
    EXPECT_TRUE(active);
    EXPECT_FALSE(queued);
    EXPECT_EQ(account.Aliases.view(), "info");
    EXPECT_EQ(tested_.back(), "zed@old.test pop3 tls") << "by the settings, never in the clear";
    ASSERT_EQ(Queue().size(), 1u);
    EXPECT_EQ(signals_.back(), 1);

    struct Case {
        TMigrateStatus status;
        bool allowed;
        const char* log;
    };
    const Case cases[] = {
        {msNew, true, "Account already being migrated"},
        {msCreated, false, "Account already being migrated but was not finished"},
        {msFinished, false, "Account was already migrated"},
    };
    for (const Case& c : cases) {
        TMigrateRecord stored = Record("zed@old.test", "remote-pw", c.status);
        ASSERT_TRUE(UpdateMigrationQueue(2, stored));
        const std::size_t tests = tested_.size();
        EXPECT_EQ(CheckMigrationLogin(active, rec, queued, account, "zed@old.test", "remote-pw", "",
                                      true),
                  c.allowed)
            << c.log;
        EXPECT_EQ(tested_.size(), tests) << "a queued account is not asked again";
        EXPECT_NE(MigrationLog().rfind(c.log), std::string::npos) << c.log;
    }
}

// The work after a migration session: the account made from what the
// download learnt, the folder tree moved into its mailbox.
TEST_F(AccountMigrationTest, AMigratedIMAPAccountIsCreatedWithItsFolders) {
    TMigrateRecord queued = Record("ann@old.test", "Old-pw1");
    queued.IMAP = 1;
    ASSERT_TRUE(UpdateMigrationQueue(1, queued));
    const std::string work = inst_.Mail("_migration/w1/");
    fs::create_directories(work + "inbox/Sent");
    WriteRaw(work + "inbox/a-0000000A.imap", "Subject: a\r\n\r\nx\r\n");
    WriteRaw(work + "inbox/Sent/b.imap", "Subject: b\r\n\r\ny\r\n");
    fs::create_directories(work + "inbox/Empty");
    WriteRaw(work + "migrateuidl.dat", "inbox/1:1|1|1\r\n");
    // The remote subscriptions, as the download client leaves them, join
    // a list the mailbox already holds.
    WriteRaw(work + "subscribed.dat", "INBOX/Sent\nINBOX/Empty\n");
    WriteRaw(work + "subscribed.dat.lock", "");
    fs::create_directories(inst_.Mail("example.com/ann"));
    WriteRaw(inst_.Mail("example.com/ann/subscribed.dat"), "inbox/sent\n");

    TPOP3ClientConnection conn;
    std::memset(static_cast<void*>(&conn.Config), 0, sizeof conn.Config);
    conn.Config.UserName = "ann@old.test";
    conn.Config.Password = "Old-pw1";
    conn.Config.UseIMAP = 1;
    conn.Config.AccountDomain = "example.com";
    conn.Config.TargetFolder = work;
    conn.Config.DataFile = work + "migrateuidl.dat";
    conn.MessageCount = 2;
    ASSERT_TRUE(MigrateRemoteAccount(conn, mcMigrate, kRemoteOutcomeLoggedIn));

    TUserSetting ann;
    ASSERT_TRUE(FindAccount("ann@example.com", ann));
    EXPECT_EQ(ann.Variant.User.Password.view(), "Old-pw1");
    EXPECT_EQ(ann.Variant.User.Protocols, atIMAPPOP3);
    const std::string box = inst_.Mail("example.com/ann/");

    EXPECT_EQ(ReadRaw(box + "inbox/a-0000000A.imap"), "Subject: a\r\n\r\nx\r\n");
    EXPECT_EQ(ReadRaw(box + "inbox/Sent/b.imap"), "Subject: b\r\n\r\ny\r\n");
    EXPECT_TRUE(fs::is_directory(box + "inbox/Empty"));
    EXPECT_EQ(ReadRaw(box + "migrateuidl.dat"), "inbox/1:1|1|1\r\n");
    EXPECT_EQ(ReadRaw(box + "subscribed.dat"), "inbox/sent\nINBOX/Empty\n");
    // Neither the list nor its lock file came along under a new name.
    for (const auto& e : fs::directory_iterator(box)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".lock")) {
            EXPECT_EQ(name, "subscribed.dat.lock");
        }
        if (name.ends_with(".dat")) {
            EXPECT_TRUE(name == "subscribed.dat" || name == "migrateuidl.dat" ||
                        name == "subdirs.dat")
                << name;
        }
    }
    EXPECT_FALSE(fs::exists(work));
    const std::vector<TMigrateRecord> q = Queue();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].Status, msCreated);
    EXPECT_EQ(q[0].LocalAddress.view(), "ann@example.com");
    EXPECT_NE(MigrationLog().find("'ann@example.com' migrated, 2 messages"), std::string::npos);

    // The same alias again is an error, written to migrate.err; the
    // messages stay where they were downloaded.
    fs::create_directories(work + "inbox");
    WriteRaw(work + "inbox/c.imap", "Subject: c\r\n\r\nz\r\n");
    const std::uint32_t errors = MigrationCounters().Errors.load();
    EXPECT_FALSE(MigrateRemoteAccount(conn, mcMigrate, kRemoteOutcomeLoggedIn));
    EXPECT_EQ(MigrationCounters().Errors.load(), errors + 1);
    EXPECT_NE(ReadRaw(MigrationErrorFile()).find("You have to create and trim this account"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(work + "inbox/c.imap"));
}

TEST_F(AccountMigrationTest, RefusedAndFailedSessions) {
    bool pending = false;
    MigrationPendingHook().Set([&] { pending = true; });
    TMigrateRecord queued = Record("bob@old.test", "pw");
    ASSERT_TRUE(UpdateMigrationQueue(1, queued));
    TPOP3ClientConnection conn;
    std::memset(static_cast<void*>(&conn.Config), 0, sizeof conn.Config);
    conn.Config.UserName = "bob@old.test";
    conn.Config.Password = "pw";

    MigrationQueueState().Cursor = 1;
    EXPECT_FALSE(MigrateRemoteAccount(conn, mcMigrate, kRemoteOutcomeFailed));
    EXPECT_TRUE(pending);
    EXPECT_EQ(MigrationQueueState().Cursor, 0);
    EXPECT_EQ(Queue()[0].Status, msNew) << "tried again later";
    EXPECT_NE(MigrationLog().find("will retry later"), std::string::npos);

    EXPECT_FALSE(MigrateRemoteAccount(conn, mcMigrate, kRemoteOutcomeLoginRefused));
    EXPECT_EQ(Queue()[0].Status, msFinished);
    TUserSetting bob;
    EXPECT_FALSE(FindAccount("bob@example.com", bob));
}

}  // namespace
}  // namespace corvane
