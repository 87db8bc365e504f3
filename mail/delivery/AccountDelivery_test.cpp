/*
 * Runs account delivery against a test installation on disk and judges it by what is left behind:
 * files in mailbox folders, entries for the outgoing queue and failure reports. The first fixture
 * wires the seams that lead back into delivery to the real functions, so forwards, copies and
 * loops run in full, and puts recorders in place of the queue and the report sender. The second
 * builds on it and also replaces local delivery and the route filters, so that static routes can
 * be judged by the targets they pick. The recorders point into the fixture object, so they are
 * installed before each fixture test and taken out after it.
 */
#include "mail/delivery/AccountDelivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FilesEndingIn;
using testing::ReadRaw;
using testing::WriteRaw;

// Besides the single bits, 0x3 gives 0x8 | 0x2 = 0xA, which shows that bits are mapped one by one
// and joined. The mapping is no plain shift: 0x4 becomes 0x400 while the higher bit 0x8 becomes
// the lower 0x200. The last case, 0x400, lies just above the ten mapped bits and must vanish.
TEST(MapRuleFlagsTest, MapsEachBit) {
    const struct {
        std::uint32_t in, out;
    } cases[] = {{0, 0},         {0x1, 0x8},      {0x2, 0x2},       {0x3, 0xA},
                 {0x4, 0x400},   {0x8, 0x200},    {0x10, 0x2000},   {0x20, 0x4000},
                 {0x40, 0x8000}, {0x80, 0x10000}, {0x100, 0x20000}, {0x200, 0x40000},
                 {0x400, 0}};
    for (const auto& c : cases) EXPECT_EQ(MapRuleFlags(c.in), c.out) << c.in;
}

// The body starts with a doubled dot on purpose: it tells a verbatim copy ("..dotted") from one
// whose dot stuffing was undone (".dotted"). Line ends are written out as CRLF because several
// tests compare whole files byte for byte.
const std::string kMessage = "From: a@example.org\r\nSubject: hello\r\n\r\n..dotted\r\nbody\r\n";

// Gives each test the domain example.com, a spooled message and a delivery module whose seams are
// connected. Tests read the outcome from the mailbox folders, queued_ and dsns_.
class AccountDeliveryTest : public ::testing::Test {
  protected:
    // The defaults come first because the assignments after them override single settings. The
    // domain has to exist before Save can put accounts into it.
    void SetUp() override {
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        MailServer().C_Mail_SMTP_Other_MailboxSeparator = '+';
        MailServer().C_Mail_SMTP_Delivery_MDAInternal = 0;
        MailServer().Config.C_Accounts_Global_Accounts_UserStat = 0;
        MailServer().Config.C_System_Tools_AutoArchive_Enable = 0;
        MailServer().C_AS_General_Enable = 1;
        testing::AddDomainWithConfig(installation_, "example.com", testing::MakeDomainConfig());
        // These four seams get the real functions, so a forward or copy to a local account ends in
        // a real file and a forwarding loop really nests until the limit stops it.
        StoreInMailboxHook().Set(&StoreInMailbox);
        DeliverToAccountHook().Set(&DeliverToAccount);
        DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);
        SendMessageCopiesHook().Set(&SendMessageCopies);
        PutIntoOutgoingQueueHook().Set(
            [this](TSMTPConnection& conn, std::string_view list, std::string_view, bool) {
                queued_.push_back(std::string(list) + "|" + conn.MailFrom.str() + "|" +
                                  conn.Host.str());
                return queueSucceeds_;
            });
        SendDSNHook().Set(
            [this](TSMTPConnection&, TDSNType kind, std::string_view to, std::string_view) {
                dsns_.push_back(std::to_string(kind) + ":" + std::string(to));
            });
        source_ = installation_.Root() + "message.tmp";
        WriteRaw(source_, kMessage);
    }
    // The recorders capture this fixture, so the seams must be emptied before it is destroyed; a
    // later delivery would otherwise call into a dead object.
    void TearDown() override {
        ResetDeliverySeams();
        ResetSpamSettings();
    }

    // Stores the account and returns it as looked up by its address, so tests deliver to the
    // record the store holds and not to the one they filled in. Failures are only recorded here:
    // the test goes on with whatever the lookup left in the result.
    TUserSetting Save(TUserSetting user) {
        std::int32_t no = -1;
        EXPECT_TRUE(SaveAccount("example.com", user, no, "admin"));
        TUserSetting found;
        EXPECT_TRUE(FindAccount(MainAlias(user) + "@example.com", found));
        return found;
    }
    // Builds the account without storing it, so a test can set more fields before Save. The type
    // decides where the tests look: atPOP3 leaves a ".tmp" file in the mailbox folder itself,
    // atIMAP an ".imap" file in its "inbox/" subfolder.
    TUserSetting User(const std::string& name, TAccountType type) {
        TUserSetting user = testing::MakeUser(name, name, "pw");
        user.Variant.User.Protocols = type;
        return user;
    }
    // Builds a connection as it stands once the message data is in: spool file, sender and
    // recipients are set. Recipients are written as "<address>;" one after another, and their
    // position in that list is the index DeliverToAccount takes.
    TSMTPConnection Record(const std::string& recipients) {
        TSMTPConnection conn;
        conn.FileName = source_;
        conn.MailFrom = "<a@example.org>";
        conn.MessageID = "MID1";
        LoadRecipientList(conn, recipients);
        conn.MessageSize = static_cast<std::int32_t>(kMessage.size());
        conn.State = TSMTPState::stDataDone;
        return conn;
    }
    // Ends in a slash, so callers can append "inbox/" or "~spam/" directly. The name need not
    // belong to an account; copy tests use it for plain folders as well.
    std::string Box(const std::string& name) const {
        return installation_.MailFolder() + "example.com/" + name + "/";
    }
    // The one message file below Folder, '' unless there is exactly one.
    std::string OnlyFile(const std::string& folder, const std::string& ext) const {
        // Because none and several both give an empty string, comparing the result with a message
        // text also proves that exactly one file was stored.
        const auto files = FilesEndingIn(folder, ext);
        return files.size() == 1 ? ReadRaw(files[0]) : std::string();
    }
    // Every file left in the installation's root, other than the message.
    int LeftoverTempFiles() const {
        // Looks at the root folder only and does not descend, so ".tmp" messages stored in
        // mailboxes further down are not counted as leftovers.
        int n = 0;
        for (const auto& e : fs::directory_iterator(installation_.Root()))
            if (e.is_regular_file() && e.path().string() != source_ &&
                e.path().extension() == ".tmp")
                ++n;
        return n;
    }

    testing::TestInstallation installation_;
    std::string source_;
    std::vector<std::string> queued_;
    std::vector<std::string> dsns_;
    // Set to false to make every later queue request fail.
    bool queueSucceeds_ = true;
};

// Delivers one message to two recipients over the same connection, so the second delivery also
// depends on the first having put the connection back in order.
TEST_F(AccountDeliveryTest, StoresIntoPOP3AndIMAPMailboxes) {
    const TUserSetting pop = Save(User("pop", atPOP3));
    const TUserSetting imap = Save(User("imap", atIMAP));
    TSMTPConnection conn = Record("<pop@example.com>;<imap@example.com>;");
    conn.RecipientIndex = 0;
    ASSERT_TRUE(DeliverToAccount(conn, pop, "pop@example.com", 0));
    conn.RecipientIndex = 1;
    ASSERT_TRUE(DeliverToAccount(conn, imap, "imap@example.com", 1));
    // The POP3 copy equals the spool file byte for byte, doubled dot included, whereas the IMAP
    // copy below has the stuffing removed.
    EXPECT_EQ(OnlyFile(Box("pop"), ".tmp"), kMessage);
    // The IMAP file holds the whole plain message, its last line end
    // (which the stored form leaves out) included.
    EXPECT_EQ(OnlyFile(Box("imap") + "inbox/", ".imap"),
              "From: a@example.org\r\nSubject: hello\r\n\r\n.dotted\r\nbody\r\n\r\n");
    // A delivery must hand the connection back with its entry file and nesting level; a level left
    // raised would bring later recipients closer to the limit.
    EXPECT_EQ(conn.FileName.str(), source_);
    EXPECT_EQ(conn.NestingLevel, 0);
}

// Combines three changes in one delivery: a priority from the rule flags, header edits and
// X-Envelope-To. All of them must show up in the stored file, which proves that later stages read
// the working copy and not the spool file.
TEST_F(AccountDeliveryTest, WorkingCopyEditsReachTheStoreAndAreCleanedUp) {
    TUserSetting user = User("pat", atPOP3);
    user.Variant.User.AddEnvelopeTo = 1;
    user = Save(user);
    TSMTPConnection conn = Record("<pat@example.com>;");
    // Rule flags: set priority 1 (value 2, priority in bits 2 to 4).
    SetRecipientAttr(conn, 0, saFlags, 2 | (1 << 2));
    // Header edits are CRLF-separated lines with a leading digit for the kind of edit. The "0"
    // line must arrive in the stored message without its digit.
    SetRecipientAttr(conn, 0, saHeader, std::string_view("0X-Rule: yes\r\n1X-Drop"));
    ASSERT_TRUE(DeliverToAccount(conn, user, "pat@example.com", 0));
    const std::string stored = OnlyFile(Box("pat"), ".tmp");
    EXPECT_NE(stored.find("X-Priority: 1\r\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("X-Rule: yes\r\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("X-Envelope-To: <pat@example.com>\r\n"), std::string::npos) << stored;
    // The blank line directly followed by the untouched body shows that the edits stay within the
    // header and leave the dot stuffing alone.
    EXPECT_NE(stored.find("\r\n\r\n..dotted\r\nbody\r\n"), std::string::npos) << stored;
    // Other recipients still need the original message, so the connection must point at it again,
    // its content must be unchanged and the working copy must be gone.
    EXPECT_EQ(conn.FileName.str(), source_);
    EXPECT_EQ(ReadRaw(source_), kMessage);
    EXPECT_EQ(LeftoverTempFiles(), 0);
}

// The account's AntiSpamIndex selects its rule file as a five-digit number: 3 is read from
// "antispam/00003.dat".
TEST_F(AccountDeliveryTest, ForwardTargetRulesCanRefuseTheCopy) {
    TUserSetting user = User("pat", atPOP3);
    user.AntiSpamIndex = 3;
    user = Save(user);
    std::filesystem::create_directories(installation_.Config("antispam"));
    TSMTPConnection conn = Record("<pat@example.com>;");
    SetRecipientAttr(conn, 0, saFolder, std::string_view("Old"));
    // No rule file yet: the copy may go, and the old folder is cleared.
    EXPECT_TRUE(CheckForwardTarget(conn, user, "pat@example.com"));
    std::string folder;
    GetRecipientAttr(conn, 0, saFolder, folder);
    EXPECT_EQ(folder, "");
    WriteRaw(installation_.Config("antispam/00003.dat"), "0:S~example.org\r\n");
    EXPECT_FALSE(CheckForwardTarget(conn, user, "pat@example.com"));
    WriteRaw(installation_.Config("antispam/00003.dat"), "0:S~elsewhere.test\r\n");
    EXPECT_TRUE(CheckForwardTarget(conn, user, "pat@example.com"));
}

// Both accounts must stay empty while the message still travels on: the null account through its
// local forward, the other through the outgoing queue.
TEST_F(AccountDeliveryTest, NullRemoteAndForwardingAccounts) {
    TUserSetting null = User("null", atPOP3);
    null.Variant.User.NullAccount = 1;
    null.Variant.User.ForwardTo = "pat@example.com";
    null = Save(null);
    Save(User("pat", atPOP3));
    TUserSetting remote = User("away", atPOP3);
    remote.Variant.User.UseRemoteAddress = 1;
    // The trailing spaces must not reach the queue; the entry expected below holds the bare
    // address.
    remote.Variant.User.RemoteAddress = "away@remote.test  ";
    remote = Save(remote);

    TSMTPConnection conn = Record("<null@example.com>;<away@example.com>;");
    ASSERT_TRUE(DeliverToAccount(conn, null, "null@example.com", 0));
    EXPECT_TRUE(FilesEndingIn(Box("null"), ".tmp").empty());
    EXPECT_EQ(OnlyFile(Box("pat"), ".tmp"), kMessage);

    conn.RecipientIndex = 1;
    ASSERT_TRUE(DeliverToAccount(conn, remote, "away@example.com", 1));
    EXPECT_TRUE(FilesEndingIn(Box("away"), ".tmp").empty());
    // One entry in total also shows that the null account's forward to pat was delivered locally
    // and never queued.
    ASSERT_EQ(queued_.size(), 1u);
    EXPECT_EQ(queued_[0], "away@remote.test|<a@example.org>|");

    // A failed queue file for the remote mailbox is a failed delivery.
    queueSucceeds_ = false;
    EXPECT_FALSE(DeliverToAccount(conn, remote, "away@example.com", 1));
}

// The inbox check matters as much as the folder check: spam is to be filed in "~spam/" instead of
// the inbox, not in addition to it.
TEST_F(AccountDeliveryTest, SpamGoesToTheSpamFolderOfAnAccountThatWantsIt) {
    TUserSetting user = User("pat", atIMAP);
    user.Variant.User.SpamFolder = sfmFolder;
    user = Save(user);
    TSMTPConnection conn = Record("<pat@example.com>;");
    conn.MsgIsSpam = true;
    ASSERT_TRUE(DeliverToAccount(conn, user, "pat@example.com", 0));
    EXPECT_EQ(FilesEndingIn(Box("pat") + "~spam/", ".imap").size(), 1u);
    EXPECT_TRUE(FilesEndingIn(Box("pat") + "inbox/", ".imap").empty());
}

TEST_F(AccountDeliveryTest, TheNestingLimitIsReportedAndEndsTheLoop) {
    // Two accounts forwarding to each other.
    TUserSetting a = User("a", atPOP3);
    // Both accounts are null accounts, so the loop consists of forwards alone and stores no file
    // on its way round.
    a.Variant.User.NullAccount = 1;
    a.Variant.User.ForwardTo = "b@example.com";
    a = Save(a);
    TUserSetting b = User("b", atPOP3);
    b.Variant.User.NullAccount = 1;
    b.Variant.User.ForwardTo = "a@example.com";
    b = Save(b);
    TSMTPConnection conn = Record("<a@example.com>;");
    // The loop counts as served, the nesting level is back at 0 once all levels have returned, and
    // only the level that hits the limit reports. The comparison takes the first two characters,
    // the report kind and the colon, so it relies on a one-digit kind.
    EXPECT_TRUE(DeliverToAccount(conn, a, "a@example.com", 0));
    EXPECT_EQ(conn.NestingLevel, 0);
    ASSERT_EQ(dsns_.size(), 1u);
    EXPECT_EQ(dsns_[0].substr(0, 2), std::to_string(dsntFatal) + ":");

    // No report goes to a null sender.
    dsns_.clear();
    conn.MailFrom = "<>";
    EXPECT_TRUE(DeliverToAccount(conn, a, "a@example.com", 0));
    EXPECT_TRUE(dsns_.empty());
}

// The stored file starts with the sender and recipient of the envelope, angle brackets included,
// followed by the message unchanged.
TEST_F(AccountDeliveryTest, TheETRNQueueAccountKeepsTheEnvelope) {
    TUserSetting etrn = User("queue", atPOP3);
    etrn.Variant.User.ETRN = 1;
    etrn = Save(etrn);
    TSMTPConnection conn = Record("<queue@example.com>;");
    ASSERT_TRUE(DeliverToAccount(conn, etrn, "queue@example.com", 0));
    EXPECT_EQ(OnlyFile(Box("queue"), ".tmp"),
              "From: <a@example.org>\r\nTo: <queue@example.com>\r\n" + kMessage);
}

TEST_F(AccountDeliveryTest, UnknownRecipientsByTheDomainsHandling) {
    Save(User("bad", atPOP3));
    // The setting is a ';'-list. The item with an address is the mailbox whose file count the test
    // follows through the first two parts.
    MailServer().Config.C_Mail_SMTP_Delivery_BadMail = "bad@example.com;other";
    TSMTPConnection conn = Record("<nobody@example.com>;");

    // Reject: the bad-mail account gets it and the sender a failure report.
    ASSERT_TRUE(DeliverToUnknownRecipient(conn, "nobody", "example.com"));
    EXPECT_EQ(FilesEndingIn(Box("bad"), ".tmp").size(), 1u);
    ASSERT_EQ(dsns_.size(), 1u);
    EXPECT_EQ(dsns_[0], std::to_string(dsntFatal) + ":nobody@example.com;");

    // Forward to an unknown user of the same domain ends at the bad mail.
    TDomainConfig config = testing::MakeDomainConfig();
    config.D_UnknownUsersType = uutForward;
    config.D_UnknownForwardTo = "ghost@example.com;far@remote.test";
    SaveDomainConfig(config, FindDomainIndex("example.com", true), false, "");
    ASSERT_TRUE(DeliverToUnknownRecipient(conn, "nobody", "example.com"));
    // The count is two because the file from the rejected recipient above is still there.
    EXPECT_EQ(FilesEndingIn(Box("bad"), ".tmp").size(), 2u);
    ASSERT_EQ(queued_.size(), 1u);
    EXPECT_EQ(queued_[0], "far@remote.test|<a@example.org>|");

    // Backup domain: queued for its first host.
    testing::AddDomainWithConfig(installation_, "backup.test", [] {
        TDomainConfig c = testing::MakeDomainConfig(dtBackup);
        // Hosts form a ';'-list, and the first one, here followed by a space, has to end up as the
        // host of the queue entry.
        c.D_DomainValue = "mx1.backup.test ;mx2.backup.test";
        return c;
    }());
    queued_.clear();
    ASSERT_TRUE(DeliverToUnknownRecipient(conn, "x", "backup.test"));
    ASSERT_EQ(queued_.size(), 1u);
    EXPECT_NE(queued_[0].find("x@backup.test"), std::string::npos) << queued_[0];
    EXPECT_NE(queued_[0].find("|mx1.backup.test"), std::string::npos) << queued_[0];
}

// The same limit without any account: each domain forwards its unknown users to the other, so the
// nesting has to be counted for unknown recipients too. One report and a level of 0 at the end
// show that the loop ended at one point and unwound fully.
TEST_F(AccountDeliveryTest, UnknownUserForwardLoopsStopAtTheLimit) {
    testing::AddDomainWithConfig(installation_, "one.test", [] {
        TDomainConfig c = testing::MakeDomainConfig();
        c.D_UnknownUsersType = uutForward;
        c.D_UnknownForwardTo = "x@two.test";
        return c;
    }());
    testing::AddDomainWithConfig(installation_, "two.test", [] {
        TDomainConfig c = testing::MakeDomainConfig();
        c.D_UnknownUsersType = uutForward;
        c.D_UnknownForwardTo = "x@one.test";
        return c;
    }());
    TSMTPConnection conn = Record("<x@one.test>;");
    EXPECT_TRUE(DeliverToUnknownRecipient(conn, "x", "one.test"));
    EXPECT_EQ(conn.NestingLevel, 0);
    EXPECT_EQ(dsns_.size(), 1u);
}

TEST_F(AccountDeliveryTest, CopyListsFolderItemsStayInTheMailStore) {
    Save(User("pat", atPOP3));
    fs::create_directories(Box("copies"));
    TSMTPConnection conn = Record("<pat@example.com>;");
    // The first item holds a '/' and is a folder relative to the mail store, the second is an
    // address, and the last two name folders outside the store.
    SendMessageCopies(conn, source_, "example.com/copies/;pat@example.com;../../outside/;/etc/x/",
                      atIMAP, false);
    // The atIMAP argument sets the layout of the folder copy only. The copy for pat goes through a
    // normal delivery and follows that account's own type, hence ".tmp".
    EXPECT_EQ(FilesEndingIn(Box("copies"), ".imap").size(), 1u);
    EXPECT_EQ(OnlyFile(Box("pat"), ".tmp"), kMessage);
    EXPECT_FALSE(fs::exists(installation_.Root() + "outside"));
    EXPECT_FALSE(
        fs::exists(fs::path(installation_.MailFolder()).parent_path().parent_path() / "outside"));
}

// Runs each kind twice, first with no seam installed and then with all four, so that both the
// failure result and the choice of the right seam are checked.
TEST_F(AccountDeliveryTest, EachAccountKindReachesItsDelivery) {
    std::vector<std::string> reached;
    // Makes a seam function that notes its name and reports success. The names must match the seam
    // column of the table, since the two are compared.
    const auto record = [&reached](const char* name) {
        return [&reached, name](TSMTPConnection&, const TUserSetting&, std::string_view) {
            reached.push_back(name);
            return true;
        };
    };
    const struct Case {
        TAliasAttribute kind;
        bool listServerFlag;
        const char* seam;  // '' = none of the seams
    } cases[] = {
        {aaListServer, true, "list server"},
        {aaGroup, true, "list server"},
        {aaGroup, false, ""},
        {aaExecutable, false, "executable"},
        {aaNotification, false, "notification"},
        {aaCatalog, false, "catalog"},
    };
    for (const Case& c : cases) {
        TUserSetting account;
        account.Kind = c.kind;
        account.Aliases = "kind";
        // The flag is set only for the kinds whose record has a list part; it decides whether a
        // group goes to the list server.
        if (c.kind == aaListServer || c.kind == aaGroup)
            account.Variant.List.ListServer = c.listServerFlag;
        TSMTPConnection conn = Record("<kind@example.com>;");

        // Not installed: logged, and the recipient is not served.
        ResetDeliverySeams();
        if (*c.seam) {
            EXPECT_FALSE(DeliverToAccount(conn, account, "kind@example.com", 0)) << c.seam;
        }

        DeliverToListServerHook().Set(record("list server"));
        DeliverToExecutableHook().Set(record("executable"));
        DeliverToNotificationHook().Set(record("notification"));
        DeliverToCatalogHook().Set(record("catalog"));
        // Comparing the whole list shows that the expected seam was called exactly once and none
        // of the others at all.
        reached.clear();
        const bool served = DeliverToAccount(conn, account, "kind@example.com", 0);
        if (*c.seam) {
            EXPECT_TRUE(served) << c.seam;
            EXPECT_EQ(reached, std::vector<std::string>{c.seam});
        } else {
            EXPECT_TRUE(reached.empty()) << "a group without the flag is no list server";
        }
        EXPECT_EQ(conn.NestingLevel, 0);
    }
}

// The counter is never reset: it reaches 1 with the first ordinary message and must stay there
// through the three later deliveries, each of which differs in one condition.
TEST_F(AccountDeliveryTest, TheAutoresponderAnswersNeitherSpamNorANullSender) {
    int answers = 0;
    RunAutoresponderHook().Set(
        [&answers](TSMTPConnection&, const TUserSetting&, TReplyType mode, std::string_view to) {
            EXPECT_EQ(mode, TReplyType::rtRespond);
            EXPECT_EQ(to, "pat@example.com");
            ++answers;
        });
    TUserSetting user = User("pat", atIMAP);
    user.Variant.User.Responder = 1;
    user.Variant.User.SpamFolder = sfmFolder;
    user = Save(user);
    TSMTPConnection conn = Record("<pat@example.com>;");
    ASSERT_TRUE(DeliverToAccount(conn, user, "pat@example.com", 0));
    EXPECT_EQ(answers, 1);

    conn.MsgIsSpam = true;
    ASSERT_TRUE(DeliverToAccount(conn, user, "pat@example.com", 0));
    EXPECT_EQ(answers, 1) << "spam lands in ~spam without an answer";
    EXPECT_EQ(FilesEndingIn(Box("pat") + "~spam/", ".imap").size(), 1u);

    // The spam mark is removed first, so the null sender is the only thing left that can suppress
    // the answer.
    conn.MsgIsSpam = false;
    conn.MailFrom = "<>";
    ASSERT_TRUE(DeliverToAccount(conn, user, "pat@example.com", 0));
    EXPECT_EQ(answers, 1);

    // Without a responder mode nothing answers.
    user.Variant.User.Responder = 0;
    conn.MailFrom = "<a@example.org>";
    ASSERT_TRUE(DeliverToAccount(conn, user, "pat@example.com", 0));
    EXPECT_EQ(answers, 1);
}

// Adds recorders for local delivery and both kinds of route filter. Routes are built in memory and
// passed straight to delivery, never stored as accounts.
class StaticRouteTest : public AccountDeliveryTest {
  protected:
    void SetUp() override {
        // Must run first: it creates source_, which is overwritten below with a message that has a
        // To field, and installs the common seams.
        AccountDeliveryTest::SetUp();
        // Records "recipients|sender" as local delivery sees them, so a test can check that a
        // route replaced the recipients and kept the sender.
        DeliverLocalHook().Set(
            [this](TSMTPConnection& conn, bool, bool, std::string_view, bool, bool) {
                local_.push_back(conn.Recipients + "|" + conn.MailFrom.str());
                return localSucceeds_;
            });
        MatchContentFilterFileHook().Set([this](TSMTPConnection&, std::string_view file) {
            filterFiles_.push_back(std::string(file));
            return filterAnswer_;
        });
        RunExternalFilterConditionHook().Set(
            [this](TSMTPConnection&, TExternalFilterType type, std::string_view command) {
                EXPECT_EQ(type, eftExecutable);
                EXPECT_EQ(command, "/usr/bin/filter");
                return externalAnswer_;
            });
        WriteRaw(source_, "From: a@example.org\r\nTo: \"Jo\" <jo.smith@old.test>\r\n\r\nbody\r\n");
    }
    TUserSetting Route(TStaticRouteActivity activity, const std::string& value,
                       TRouteFilter filter = rfAll) {
        TUserSetting route;
        route.Kind = aaStaticRoute;
        route.Aliases = "route";
        route.Variant.Route.Activity = activity;
        route.Variant.Route.ActivityValue = value;
        route.Variant.Route.ExternalFilter = filter;
        return route;
    }

    std::vector<std::string> local_;
    std::vector<std::string> filterFiles_;
    bool localSucceeds_ = true;
    // What the filter file seam answers: 0 makes the route decline the message, and -1 stands for
    // a file without filters, which lets it through.
    std::int32_t filterAnswer_ = 1;
    bool externalAnswer_ = true;
};

TEST_F(StaticRouteTest, TargetsByActivity) {
    const struct Case {
        TStaticRouteActivity activity;
        const char* value;
        const char* local;   // what local delivery got ('' = nothing)
        const char* queued;  // what the outgoing queue got ('' = nothing)
    } cases[] = {
        {sraForwardAddress, "Other <other@far.test>", "<other@far.test>;|<a@example.org>", ""},
        {sraForwardDomain, "new.test", "<jo.smith@new.test>;|<a@example.org>", ""},
        {sraForwardHost, "relay.test", "", "route@example.com|<a@example.org>|relay.test"},
        {sraDelete, "", "", ""},
    };
    for (const Case& c : cases) {
        local_.clear();
        queued_.clear();
        TSMTPConnection conn = Record("<route@example.com>;");
        EXPECT_TRUE(DeliverToAccount(conn, Route(c.activity, c.value), "route@example.com", 0))
            << c.value;
        EXPECT_EQ(local_, *c.local ? std::vector<std::string>{c.local} : std::vector<std::string>{})
            << c.value;
        EXPECT_EQ(queued_,
                  *c.queued ? std::vector<std::string>{c.queued} : std::vector<std::string>{})
            << c.value;
        EXPECT_EQ(conn.FileName.str(), source_);
    }
}

TEST_F(StaticRouteTest, FiltersDecideWhetherTheRouteTakesTheMessage) {
    TSMTPConnection conn = Record("<route@example.com>;");
    // A filter file that is missing or empty lets everything through.
    TUserSetting route = Route(sraForwardAddress, "other@far.test", rfFilter);
    // The path is relative; the filter seam is expected to receive it with the installation root
    // in front.
    route.Variant.Route.FilterFile = "config/route.xml";
    EXPECT_TRUE(DeliverStaticRoute(conn, route, "route@example.com"));
    WriteRaw(installation_.Root() + "config/route.xml", "");
    EXPECT_TRUE(DeliverStaticRoute(conn, route, "route@example.com"));
    // For a missing or empty file the filter seam is not even asked, yet both messages were
    // delivered.
    EXPECT_TRUE(filterFiles_.empty());
    EXPECT_EQ(local_.size(), 2u);

    // A file with filters: its first filter decides.
    WriteRaw(installation_.Root() + "config/route.xml", "<CONTENTFILTER/>");
    filterAnswer_ = 0;
    EXPECT_FALSE(DeliverStaticRoute(conn, route, "route@example.com"));
    ASSERT_EQ(filterFiles_.size(), 1u);
    EXPECT_EQ(filterFiles_[0], installation_.Root() + "config/route.xml");
    filterAnswer_ = -1;  // no filter in the file
    EXPECT_TRUE(DeliverStaticRoute(conn, route, "route@example.com"));
    // Three deliveries so far: the missing file, the empty file and the answer -1. The declined
    // message added none.
    EXPECT_EQ(local_.size(), 3u);

    route.Variant.Route.ExternalFilter = rfExternal;
    route.Variant.Route.ExternalFilterType = eftExecutable;
    route.Variant.Route.ExternalFilterFile = "/usr/bin/filter";
    externalAnswer_ = false;
    EXPECT_FALSE(DeliverStaticRoute(conn, route, "route@example.com"));
    EXPECT_EQ(local_.size(), 3u);
}

TEST_F(StaticRouteTest, FailuresAreNotReportedAsDelivered) {
    TSMTPConnection conn = Record("<route@example.com>;");
    localSucceeds_ = false;
    EXPECT_FALSE(
        DeliverToAccount(conn, Route(sraForwardAddress, "other@far.test"), "route@example.com", 0));
    // localSucceeds_ is still false, but a host route goes through the queue, so the queue needs a
    // failure of its own.
    queueSucceeds_ = false;
    EXPECT_FALSE(
        DeliverToAccount(conn, Route(sraForwardHost, "relay.test"), "route@example.com", 0));

    // A To field whose mailbox would add recipients is refused.
    WriteRaw(source_, "From: a@example.org\r\nTo: \"x;y\"@old.test\r\n\r\nbody\r\n");
    // Local delivery works again and its record is empty, so a false result can only come from the
    // refusal, and an empty record proves that nothing was sent.
    localSucceeds_ = true;
    local_.clear();
    EXPECT_FALSE(
        DeliverToAccount(conn, Route(sraForwardDomain, "new.test"), "route@example.com", 0));
    EXPECT_TRUE(local_.empty());
}

// Here the route hands the message to the account named by the recipient address and puts a
// further copy into the SaveTo folder, with nothing leaving for the queue.
TEST_F(StaticRouteTest, DeliverToThisDomainServesTheLocalAccountAndCopies) {
    Save(User("pat", atPOP3));
    fs::create_directories(Box("saved"));
    TSMTPConnection conn = Record("<pat@example.com>;");
    TUserSetting route = Route(sraDeliverToThisDomain, "");
    route.Variant.Route.SaveTo = "example.com/saved/";
    ASSERT_TRUE(DeliverStaticRoute(conn, route, "pat@example.com"));
    EXPECT_EQ(FilesEndingIn(Box("pat"), ".tmp").size(), 1u);
    EXPECT_EQ(FilesEndingIn(Box("saved"), ".tmp").size(), 1u);
    EXPECT_TRUE(queued_.empty());

    // With the external-domain flag the message also leaves for the
    // recipient's own address.
    route.Variant.Route.ExternalDomain = 1;
    ASSERT_TRUE(DeliverStaticRoute(conn, route, "pat@example.com"));
    // The second file shows that the flag adds the outgoing copy without replacing local delivery.
    EXPECT_EQ(FilesEndingIn(Box("pat"), ".tmp").size(), 2u);
    EXPECT_EQ(queued_, std::vector<std::string>{"pat@example.com|<a@example.org>|"});
}

}  // namespace
}  // namespace corvane
