/*
 * Runs the sender lists on a real SQLite database inside a test installation. SetUp prepares the
 * settings, hooks and tables; a test then adds rows with Add or Park, builds a message with
 * Message and calls the list functions. Results are read back with the sqlite3 command-line tool,
 * which keeps the check independent of the table routines. Changes to settings_ take effect only
 * after Apply. The address-book tests add a pipe server in the same process that notes each
 * request, so they can also prove that no call was made.
 */
#include "mail/antispam/SenderLists.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "mail/antispam/Quarantine.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/senderauth/SRSAddress.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "store/DBRoutineTable.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

class SenderListsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        // Trained senders are refused while anti-spam is off, so the tests need it on.
        MailServer().C_AS_General_Enable = 1;
        // With bit 0 clear in both processing modes every sender is covered, and no test has to
        // set up an account for that.
        MailServer().C_AS_Challenge_ProcessingMode = 0;
        MailServer().C_AS_General_ProcessingMode = 0;
        MailServer().C_GW_General_Disable = 0;
        installation_.AddDomains({"example.com"});
        // Makes each recipient its own quarantine owner, except that an address containing
        // "noowner" gets none. This gives the tests a recipient that the lookups have to skip.
        GetChallengeRecipientHook().Set([](std::string_view address, const TUserSetting*, bool) {
            return address.find("noowner") == std::string_view::npos ? std::string(address)
                                                                     : std::string();
        });
        IsNoReplyAddressHook().Set(
            [](std::string_view address) { return address.find("no-reply") == 0; });
        // The connection string is the same in every test. A pooled connection left from an
        // earlier one could otherwise be reused, although it belongs to another database file.
        DBCloseAllConnections();
        InstallDBRoutineTable();
        ASSERT_TRUE(EnsureDatabaseLoaded(false));
        // SQLite creates a missing database file but not its directory, so the folder has to exist
        // before the tables are created.
        ForceDirectories(InstallFolder() + "spam");
        Apply(1);
        ASSERT_TRUE(DBRoutines().DBCreateSenderTables(Conn()));
    }
    void TearDown() override {
        // The hooks are shared by the whole process, so they are reset here to keep the lambdas
        // from answering in other tests.
        GetChallengeRecipientHook().Reset();
        IsNoReplyAddressHook().Reset();
        RemoveDBRoutineTable();
        DBCloseAllConnections();
        ResetSpamSettings();
    }

    // Used for direct table calls. Apply doesn't set SpamChallengeConnection, so this has to name
    // the same database as the default in TSpamSettings, or the tests would fill a table that the
    // tested functions never read.
    static std::string Conn() { return "spam/antispam.db;;;;7;3"; }

    void Apply(std::int32_t separate, std::int32_t localDomains = 0) {
        settings_.SpamChallengeSeparateUsers = separate;
        settings_.SpamChallengeLocalDomains = localDomains;
        const std::string file = installation_.Root() + "spam.dat";
        // Writes settings_ as a settings file and loads it the way the server does. Fields changed
        // in settings_ before the call, such as SpamAddOutgoing, are taken along.
        testing::WriteRaw(file, SpamSettingsText(settings_));
        ASSERT_TRUE(LoadSaveSpamConfig(file, false));
    }
    // Writes the row directly, without SetSenderStatus, so a test can start from any status and
    // folder.
    void Add(const std::string& email, const std::string& owner, const std::string& status,
             const std::string& folder = "") {
        TSenderRow row;
        row.Email = email;
        row.Owner = owner;
        row.Authorized = status;
        row.Folder = folder;
        ASSERT_TRUE(DBRoutines().DBAddSender(Conn(), row));
    }
    // A pending row of Email for Owner with its challenge folder Folder on
    // disk (challenge.dat, no parked message); the folder's path.
    std::string Park(const std::string& email, const std::string& owner,
                     const std::string& folder) {
        Add(email, owner, "2", folder);
        // The path is derived from folder name and owner, the same two values that the row holds,
        // which is how the quarantine functions find the directory later.
        const std::string path = GetChallengeFolderPath(folder, owner, false);
        EXPECT_FALSE(path.empty()) << folder;
        ForceDirectories(path);
        // The braces initialise the fields that aren't set below, so no undefined bytes are
        // written to the record.
        TChallengeRecord record{};
        record.Sender = email;
        record.Owner = owner;
        record.Word = "ABCD EFGH";
        EXPECT_TRUE(WriteChallengeRecord(path, record)) << path;
        return path;
    }
    // Gives one line per row as email|owner|status|folder, and an empty string for an empty table.
    // The sort order makes the text independent of the order in which rows were added.
    std::string Rows() const {
        return testing::ToolOutput(
            "sqlite3 " + testing::ShellQuote(InstallFolder() + "spam/antispam.db") +
            " 'SELECT SndEmail, SndOwner, SndAuthorized, SndFolder FROM Senders ORDER BY "
            "SndEmail, SndOwner'");
    }
    TSMTPConnection Message(const std::string& from, const std::string& recipients,
                            const std::string& header = "") {
        TSMTPConnection conn;
        // All messages of a test share this one file, so a later call replaces the header and body
        // of an earlier message. Code that reads the From field must therefore run before the next
        // message is built.
        conn.FileName = installation_.Root() + "msg.tmp";
        // Without a header argument there is no From field, and the envelope sender becomes the
        // owner.
        testing::WriteRaw(conn.FileName.str(), header + "Subject: s\r\n\r\nbody\r\n");
        conn.MailFrom = "<" + from + ">";
        conn.ClientIP = "192.0.2.7";
        LoadRecipientList(conn, recipients);
        return conn;
    }
    void Note(const std::string& text) {
        // The pipe server may call this from a thread of its own while the test thread is running.
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(text);
    }

    testing::TestInstallation installation_;
    TSpamSettings settings_;
    std::mutex lock_;
    std::vector<std::string> calls_;
};

TEST_F(SenderListsTest, LookupsByOwnerMode) {
    // The first row names a whole domain as sender; the next two differ in the owner, which is "*"
    // for everybody and then a whole domain.
    Add("spammer.test", "alice@example.com", "0");
    Add("friend@x.test", "*", "1");
    Add("dom@x.test", "example.com", "1");
    Add("three@x.test", "alice@example.com", "3");
    Add("white@x.test", "alice@example.com", "1");
    Add("pending@x.test", "alice@example.com", "2", "f1");

    struct Case {
        const char* Sender;
        const char* Recipient;
        std::int32_t Separate;
        bool Black, White;
        TDBBWLResult Expected;
    } cases[] = {
        {"a@spammer.test", "alice@example.com", 1, true, true, bwlBlacklist},
        {"a@spammer.test", "bob@example.com", 1, true, true, bwlNone},
        {"a@spammer.test", "bob@example.com", 0, true, true, bwlBlacklist},
        {"friend@x.test", "anyone@example.com", 1, true, true, bwlWHitelist},
        {"friend@x.test", "anyone@example.com", 1, true, false, bwlNone},
        {"dom@x.test", "bob@example.com", 1, true, true, bwlWHitelist},
        {"three@x.test", "alice@example.com", 1, true, true, bwlBlacklist},
        {"three@x.test", "alice@example.com", 1, false, true, bwlNone},
        {"white@x.test", "bob@example.com", 1, true, true, bwlNone},
        {"white@x.test", "bob@example.com", 2, true, true, bwlWHitelist},
        {"pending@x.test", "alice@example.com", 1, true, true, bwlNone},
        {"white@x.test", "noowner@example.com", 0, true, true, bwlNone},
    };
    for (const Case& c : cases) {
        // The mode is read from the loaded settings at each lookup, so it has to be loaded anew
        // for each case.
        Apply(c.Separate);
        TSMTPConnection conn = Message(c.Sender, c.Recipient);
        EXPECT_EQ(LookupSenderListsForRecipient(conn, 0, c.Black, c.White), c.Expected)
            << c.Sender << " to " << c.Recipient << " mode " << c.Separate;
    }

    // The message lookup asks for the first recipient with an owner.
    Apply(0);
    TSMTPConnection conn = Message("three@x.test", "noowner@example.com;alice@example.com;");
    // Recipient 0 has no owner and is passed over; the blacklisting comes from the row with status
    // "3" that belongs to the second recipient.
    EXPECT_EQ(LookupSenderListsForMessage(conn, true, true), bwlBlacklist);

    // A pending row is found with its folder and owner, but decides nothing.
    Apply(1);
    std::string owner = "alice@example.com", folder;
    bool found = false;
    EXPECT_EQ(LookupSenderLists("pending@x.test", owner, folder, found, true, true), bwlNone);
    EXPECT_TRUE(found);
    EXPECT_EQ(folder, "f1");
    // Set again because a lookup that finds a row overwrites the owner. Bob has no row of his own,
    // so the one for everybody matches and its "*" comes back.
    owner = "bob@example.com";
    EXPECT_EQ(LookupSenderLists("friend@x.test", owner, folder, found, true, true), bwlWHitelist);
    EXPECT_EQ(owner, "*");
}

TEST_F(SenderListsTest, StatusCodes) {
    // New rows and changes.
    EXPECT_TRUE(SetSenderStatus("alice@example.com", "Bob@X.test", "1"));
    EXPECT_TRUE(SetSenderStatus("alice@example.com", "bob@x.test", "0"));
    // The two calls spelled the sender differently, yet there is one lower-case row, so both
    // spellings count as the same sender.
    EXPECT_EQ(Rows(), "bob@x.test|alice@example.com|0|\n");
    EXPECT_TRUE(IsSenderListed("bob@x.test", "alice@example.com"));
    // Release of a sender without a pending challenge does nothing.
    EXPECT_FALSE(SetSenderStatus("alice@example.com", "bob@x.test", "5"));
    EXPECT_EQ(Rows(), "bob@x.test|alice@example.com|0|\n");
    // Delete.
    EXPECT_TRUE(SetSenderStatus("alice@example.com", "bob@x.test", "4"));
    EXPECT_EQ(Rows(), "");
    EXPECT_FALSE(SetSenderStatus("alice@example.com", "bob@x.test", "4")) << "nothing to delete";

    // Pending senders go through the quarantine: whitelisting authorises
    // the challenge (the sender's row turns "1", the folder goes), releasing
    // removes the rows without whitelisting.
    const std::string white = Park("p@x.test", "alice@example.com", "f1");
    const std::string released = Park("r@x.test", "alice@example.com", "f2");
    EXPECT_TRUE(SetSenderStatus("alice@example.com", "p@x.test", "1"));
    EXPECT_TRUE(SetSenderStatus("alice@example.com", "r@x.test", "5"));
    EXPECT_FALSE(FolderExists(white));
    EXPECT_FALSE(FolderExists(released));
    // The released sender has no row left. The whitelisted one keeps the folder name f1 in its
    // row, although the directory is gone.
    EXPECT_EQ(Rows(), "p@x.test|alice@example.com|1|f1\n");
    // Blacklisting a pending sender removes the pending row and its folder
    // first, then stores a new row.
    const std::string black = Park("b@x.test", "alice@example.com", "f3");
    EXPECT_TRUE(SetSenderStatus("alice@example.com", "b@x.test", "0"));
    EXPECT_FALSE(FolderExists(black));
    // The new row has an empty folder field, which tells it from a pending row whose status was
    // merely changed.
    EXPECT_EQ(Rows(),
              "b@x.test|alice@example.com|0|\n"
              "p@x.test|alice@example.com|1|f1\n");
    EXPECT_EQ(ListSenders("alice@example.com", "|1", 0, 0), "2;\r\n") << "the owner's row count";
    EXPECT_EQ(ListSenders("nobody@example.com", "", 0, 0), "");
}

TEST_F(SenderListsTest, TrainedSenders) {
    // A local user's outgoing mail lists its remote recipients; local ones
    // only with SpamChallengeLocalDomains.
    TSMTPConnection conn =
        Message("alice@example.com", "X@Remote.test;y@remote.test;bob@example.com;");
    // Bob is left out because example.com is local and SpamChallengeLocalDomains is 0. The call
    // isn't forced, so it also depends on SpamAddOutgoing being on by default.
    EXPECT_TRUE(RecordTrainedSender(conn, "1", false));
    EXPECT_EQ(Rows(),
              "x@remote.test|alice@example.com|1|\n"
              "y@remote.test|alice@example.com|1|\n");

    // The From header names the owner; a first recipient already listed
    // with the status ends the walk.
    TSMTPConnection again = Message("bounce@elsewhere.test", "x@remote.test;z@remote.test;",
                                    "From: =?utf-8?q?Alice?= <Alice@Example.com>\r\n");
    // The envelope sender is in a foreign domain and would be refused, so the true answer proves
    // that the encoded From field was used. The new address z stands behind the one already
    // listed, which shows that the walk ended before it.
    EXPECT_TRUE(RecordTrainedSender(again, "1", false));
    EXPECT_EQ(Rows().find("z@remote.test"), std::string::npos);

    // A pending challenge is authorised; with status "1" the walk stops.
    const std::string parked = Park("p@remote.test", "alice@example.com", "f9");
    TSMTPConnection pending = Message("alice@example.com", "p@remote.test;");
    EXPECT_TRUE(RecordTrainedSender(pending, "1", true));
    EXPECT_FALSE(FolderExists(parked));
    EXPECT_NE(Rows().find("p@remote.test|alice@example.com|1|f9"), std::string::npos) << Rows();

    // Refusals: a no-reply sender, a sender outside the local domains, and
    // without SpamAddOutgoing and Force.
    TSMTPConnection noReply = Message("no-reply=1=x@example.com", "w@remote.test;");
    // The address lies in the local domain and the call is forced, so only the no-reply test can
    // refuse it.
    EXPECT_FALSE(RecordTrainedSender(noReply, "1", true));
    TSMTPConnection remote = Message("someone@remote.test", "w@remote.test;");
    EXPECT_FALSE(RecordTrainedSender(remote, "1", true));
    settings_.SpamAddOutgoing = false;
    // The changed field has no effect until the settings are loaded again.
    Apply(1);
    TSMTPConnection off = Message("alice@example.com", "w@remote.test;");
    EXPECT_FALSE(RecordTrainedSender(off, "1", false));
    // Force lists even then, and blacklists with "0".
    EXPECT_TRUE(RecordTrainedSender(off, "0", true));
    EXPECT_NE(Rows().find("w@remote.test|alice@example.com|0|"), std::string::npos);
}

TEST_F(SenderListsTest, AnSRSSenderNamesItsOwnerOnlyWhenThisServerSignedIt) {
    MailServer().C_Mail_SMTP_Other_SPFSRSKey = "lists-key";
    const std::string signedSender =
        ExtractAddress(BuildSRSAddress("lists-key", "alice@example.com", "relay.test"), true);
    // The shape, the day and the local domain are all valid and only the hash is made up, so a
    // refusal must come from checking the signature.
    const std::string forged =
        "SRS0+0123456789abcdef=" + EncodeSRSDay(SRSToday()) + "=example.com=alice@relay.test";
    // Properly signed, but with a different key, which must count as little as a made-up hash.
    const std::string otherKey =
        ExtractAddress(BuildSRSAddress("their-key", "alice@example.com", "relay.test"), true);
    struct Case {
        std::string sender;
        bool recorded;
    } const cases[] = {
        {forged, false},
        {otherKey, false},
        {signedSender, true},
    };
    // The accepted sender comes last, because its row stays in the table and the refused cases
    // expect an empty one.
    for (const Case& c : cases) {
        TSMTPConnection conn = Message(c.sender, "w@remote.test;");
        EXPECT_EQ(RecordTrainedSender(conn, "1", true), c.recorded) << c.sender;
        EXPECT_EQ(Rows(), c.recorded ? "w@remote.test|alice@example.com|1|\n" : "") << c.sender;
    }
    // The server record is shared by the whole process, so the key is taken back for the tests
    // that follow.
    MailServer().C_Mail_SMTP_Other_SPFSRSKey = "";
}

// The groupware service's pipe, answering IsAddressBookEmail for the
// senders it knows.
class AddressBookTest : public SenderListsTest {
  protected:
    void SetUp() override {
        SenderListsTest::SetUp();
        // Puts the pipe in a directory of this test, apart from that of a running service. The
        // path is reset after the folder changes, here and in TearDown.
        PipeFolderHook().Set([folder = dir_.Folder()] { return folder; });
        ResetPipePath();
        PipeTextProcedure(kPipeCalendarCall)
            ->Set([this](std::string_view request, std::string& reply) {
                const std::vector<std::string> f = DecodePipeTextFields(request);
                // A request with fewer than four fields is noted as it came, so it shows up in the
                // comparison instead of being read past its end.
                const std::string call = f.size() >= 4 ? f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3]
                                                       : std::string(request);
                Note(call);
                reply = f.size() >= 3 && f[0] == "IsAddressBookEmail" && f[2] == "friend@x.test"
                            ? "1"
                            : "0";
            });
        // Waits until the server listens. A call made too early would fail, and a failed call
        // looks just like a sender who isn't in the book.
        ASSERT_TRUE(StartPipeServer(GetServiceName(stCalendar, false, false)) &&
                    testing::Eventually([] { return PipeServerListening(); }));
    }
    void TearDown() override {
        // Stopped first, because the handler uses members of this fixture and must not run while
        // they are being taken down.
        StopPipeServer();
        PipeTextProcedure(kPipeCalendarCall)->Reset();
        PipeFolderHook().Reset();
        ResetPipePath();
        SenderListsTest::TearDown();
    }
    testing::TempDir dir_;
};

TEST_F(AddressBookTest, GlobalAndPerRecipientBooks) {
    TSMTPConnection known = Message("friend@x.test", "alice@example.com;noowner@example.com;");
    TSMTPConnection unknown = Message("stranger@x.test", "alice@example.com;");

    Apply(0);
    EXPECT_TRUE(CheckGlobalAddressBook(known));
    EXPECT_FALSE(CheckGlobalAddressBook(unknown));
    // The empty field between the two bars is the owner, which selects the global book, and the
    // final 0 is the per-user flag.
    EXPECT_EQ(calls_, (std::vector<std::string>{"IsAddressBookEmail||friend@x.test|0",
                                                "IsAddressBookEmail||stranger@x.test|0"}));
    calls_.clear();
    EXPECT_TRUE(CheckRecipientAddressBook(known, 0));
    EXPECT_FALSE(CheckRecipientAddressBook(known, 1)) << "no owner, no call";
    // Two checks but one entry: the recipient without owner never reached the pipe.
    EXPECT_EQ(calls_,
              (std::vector<std::string>{"IsAddressBookEmail|alice@example.com|friend@x.test|0"}));

    Apply(1);
    calls_.clear();
    EXPECT_FALSE(CheckGlobalAddressBook(known)) << "the global book only for system-wide lists";
    EXPECT_TRUE(CheckRecipientAddressBook(known, 0));
    // The single entry is that of the recipient check, now with flag 1 for mode 1. The global
    // check left none, so it was decided by the settings alone.
    EXPECT_EQ(calls_,
              (std::vector<std::string>{"IsAddressBookEmail|alice@example.com|friend@x.test|1"}));

    MailServer().C_GW_General_Disable = 1;
    EXPECT_FALSE(CheckRecipientAddressBook(known, 0));
    MailServer().C_GW_General_Disable = 0;
    settings_.SpamBypassGroupware = false;
    Apply(1);
    EXPECT_FALSE(CheckRecipientAddressBook(known, 0));
    // The one entry dates from before both switches were tried, so neither the disabled groupware
    // nor the disabled bypass let a request through.
    EXPECT_EQ(calls_.size(), 1u) << "no call while the bypass is off";

    // Without the service the call fails: not in the book.
    StopPipeServer();
    settings_.SpamBypassGroupware = true;
    Apply(1);
    // Calls the function directly, past the settings tests. The running service answers "1" for
    // this sender, so false can only come from the failed call.
    EXPECT_FALSE(IsAddressBookSender("alice@example.com", "friend@x.test", true));
}

}  // namespace
}  // namespace corvane
