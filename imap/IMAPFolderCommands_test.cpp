// The folder commands against real clients on loopback: LIST and LSUB
// patterns and references, CREATE, DELETE and RENAME with their effects on
// disk and on subscribed.dat, STATUS with its rights and its independence
// of the selected folder, NAMESPACE, names that could break responses or
// stand in for control files, and a python3 imaplib session over all of
// them.
#include "imap/IMAPFolderCommands.h"
#include "imap/IMAPMetadataCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "imap/testing/IMAPMailboxFixture.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/imap/IMAPRights.h"
#include "mail/imap/MailboxLocks.h"
#include "mail/imap/SharedMailboxes.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

class IMAPFolderTest : public testing::IMAPMailboxFixture {
  protected:
    void SetUp() override {
        IMAPMailboxFixture::SetUp();
        InstallIMAPFolderCommands();
        InstallIMAPMetadataCommands();
        EXPECT_TRUE(site_->Server().WaitIdle());
        fs::remove_all(Root());
        fs::remove_all(Root("ann@example.com"));
    }
    // The mailbox directory of Owner, ending with '/'.
    static std::string Root(const std::string& owner = testing::kIMAPJoe) {
        return fs::path(Folder("inbox", owner)).parent_path().parent_path().string() + "/";
    }
    // Makes the folders Names (storage names) of Owner, each empty.
    static void Make(const std::vector<std::string>& names,
                     const std::string& owner = testing::kIMAPJoe) {
        for (const std::string& name : names) fs::create_directories(Root(owner) + name);
    }
    // The untagged lines of Reply, sorted, and its tagged line last.
    static std::vector<std::string> Lines(const std::string& reply) {
        std::vector<std::string> untagged;
        std::string tagged;
        std::istringstream in(reply);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("* ", 0) == 0)
                untagged.push_back(line);
            else
                tagged = line;
        }
        std::sort(untagged.begin(), untagged.end());
        untagged.push_back(tagged);
        return untagged;
    }
    static std::string Subscribed() { return ReadRaw(Root() + "subscribed.dat"); }
};

TEST_F(IMAPFolderTest, CommandsNeedALogIn) {
    testing::IMAPTestClient c;
    ASSERT_TRUE(c.Connect(site_->Port()));
    c.ReadLine();
    for (const char* word : {"LIST", "LSUB", "SUBSCRIBE", "UNSUBSCRIBE", "CREATE", "DELETE",
                             "RENAME", "STATUS", "NAMESPACE", "GETMETADATA", "SETMETADATA"}) {
        const std::string w = word;
        EXPECT_EQ(c.Command("a1 " + w + " INBOX x"),
                  "a1 BAD " + w + " Invalid command in this state\r\n");
    }
    c.Command("a9 LOGOUT");
}

TEST_F(IMAPFolderTest, ListPatternsAndReferences) {
    Make({"inbox", "Work/Reports", "Workshop", "Sent"});
    struct Case {
        const char* command;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a1 LIST \"\" \"\"", {"* LIST (\\NoSelect) \"/\" \"\"", "a1 OK LIST Completed"}},
        {"a1 LIST \"\" %",
         {"* LIST (\\HasChildren) \"/\" \"Work\"", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"",
          "* LIST (\\HasNoChildren) \"/\" \"Sent\"", "* LIST (\\HasNoChildren) \"/\" \"Workshop\"",
          "a1 OK LIST Completed"}},
        {"a1 LIST \"\" *",
         {"* LIST (\\HasChildren) \"/\" \"Work\"", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"",
          "* LIST (\\HasNoChildren) \"/\" \"Sent\"",
          "* LIST (\\HasNoChildren) \"/\" \"Work/Reports\"",
          "* LIST (\\HasNoChildren) \"/\" \"Workshop\"", "a1 OK LIST Completed"}},
        {"a1 LIST Work/ %",
         {"* LIST (\\HasNoChildren) \"/\" \"Work/Reports\"", "a1 OK LIST Completed"}},
        // No separator is put between reference and pattern.
        {"a1 LIST Work %",
         {"* LIST (\\HasChildren) \"/\" \"Work\"", "* LIST (\\HasNoChildren) \"/\" \"Workshop\"",
          "a1 OK LIST Completed"}},
        {"a1 LIST \"\" inbox",
         {"* LIST (\\HasNoChildren) \"/\" \"INBOX\"", "a1 OK LIST Completed"}},
        {"a1 LIST \"\" work", {"a1 OK LIST Completed"}},
        {"a1 LIST \"\" Nowhere/*", {"a1 OK LIST Completed"}},
    };
    auto c = LoggedIn();
    for (const Case& k : cases) EXPECT_EQ(Lines(c->Command(k.command)), k.lines) << k.command;
    c->Command("a9 LOGOUT");
}

// A second LIST takes the subfolder lists from their fresh caches: no
// subdirs.dat is written again.
TEST_F(IMAPFolderTest, RepeatedListReusesSubfolderCaches) {
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheExpire = 1800;
    Make({"inbox", "Work/Reports", "Work/Old"});
    auto c = LoggedIn();
    c->Command("a1 LIST \"\" *");
    const std::vector<std::string> caches = {"subdirs.dat", "Work/subdirs.dat",
                                             "Work/Old/subdirs.dat"};
    for (const std::string& cache : caches) {
        ASSERT_TRUE(fs::exists(Root() + cache)) << cache;
        fs::create_hard_link(Root() + cache, Root() + cache + ".link");
    }
    c->Command("a2 LIST \"\" *");
    // A rewrite replaces the file: the hard link would then stand alone.
    for (const std::string& cache : caches)
        EXPECT_EQ(fs::hard_link_count(Root() + cache), 2u) << cache;
    c->Command("a9 LOGOUT");
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheExpire = 0;
}

TEST_F(IMAPFolderTest, LsubAnswersTheSubscriptionList) {
    Make({"inbox", "A/B"});
    WriteRaw(Root() + "subscribed.dat", "A\nA/B\nGone\n");
    struct Case {
        const char* command;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a1 LSUB \"\" %",
         {"* LSUB () \"/\" \"A\"", "* LSUB () \"/\" \"Gone\"", "* LSUB () \"/\" \"INBOX\"",
          "a1 OK LSUB Completed"}},
        {"a1 LSUB \"\" *",
         {"* LSUB () \"/\" \"A\"", "* LSUB () \"/\" \"A/B\"", "* LSUB () \"/\" \"Gone\"",
          "* LSUB () \"/\" \"INBOX\"", "a1 OK LSUB Completed"}},
        {"a1 LSUB A/ %", {"* LSUB () \"/\" \"A/B\"", "a1 OK LSUB Completed"}},
        {"a1 LSUB \"\" \"\"", {"* LSUB (\\NoSelect) \"/\" \"\"", "a1 OK LSUB Completed"}},
    };
    auto c = LoggedIn();
    for (const Case& k : cases) EXPECT_EQ(Lines(c->Command(k.command)), k.lines) << k.command;
    // A missing list is rebuilt from the subscribed folders only.
    fs::remove(Root() + "subscribed.dat");
    EXPECT_EQ(c->Command("a2 SUBSCRIBE A/B"), "a2 OK SUBSCRIBE Completed\r\n");
    // The folders above a subscribed one come with it.
    EXPECT_EQ(Lines(c->Command("a3 LSUB \"\" *")),
              (std::vector<std::string>{"* LSUB () \"/\" \"A\"", "* LSUB () \"/\" \"A/B\"",
                                        "* LSUB () \"/\" \"INBOX\"", "a3 OK LSUB Completed"}));
    EXPECT_EQ(c->Command("a4 UNSUBSCRIBE a/b"), "a4 OK UNSUBSCRIBE Completed\r\n");
    EXPECT_EQ(c->Command("a5 UNSUBSCRIBE Never"), "a5 OK UNSUBSCRIBE Completed\r\n");
    EXPECT_EQ(Lines(c->Command("a6 LSUB \"\" *")),
              (std::vector<std::string>{"* LSUB () \"/\" \"A\"", "* LSUB () \"/\" \"INBOX\"",
                                        "a6 OK LSUB Completed"}));
    EXPECT_EQ(c->Command("a7 SUBSCRIBE Nowhere"), "a7 NO SUBSCRIBE Invalid mailbox name\r\n");
    c->Command("a9 LOGOUT");
}

TEST_F(IMAPFolderTest, CreateDeleteRenameReplies) {
    struct Case {
        const char* command;
        const char* reply;
        std::vector<std::string> exist;   // storage names that must exist afterwards
        std::vector<std::string> absent;  // and that must not
    };
    const Case cases[] = {
        {"a1 CREATE inbox", "a1 NO CREATE Arguments invalid", {}, {}},
        {"a1 CREATE INBOX/Drafts", "a1 OK CREATE Completed", {"inbox/Drafts"}, {}},
        {"a1 CREATE Work", "a1 NO CREATE Mailbox already exists", {"Work"}, {}},
        {"a1 CREATE New/Deep", "a1 OK CREATE Completed", {"New/Deep"}, {}},
        // Names that would stand where the server keeps its files.
        {"a1 CREATE acl.dat", "a1 NO CREATE Invalid mailbox name", {}, {"acl.dat"}},
        {"a1 CREATE Work/flags.dat", "a1 NO CREATE Invalid mailbox name", {}, {"Work/flags.dat"}},
        {"a1 CREATE \"bad&name\"", "a1 NO CREATE Invalid mailbox name", {}, {"bad&name"}},
        // LIST could not show a name with a backslash.
        {"a1 CREATE \"back\\\\slash\"", "a1 NO CREATE Invalid mailbox name", {}, {"back\\slash"}},
        {"a1 RENAME Work \"A\\\\B\"", "a1 NO RENAME Invalid mailbox name", {"Work"}, {"A\\B"}},
        {"a1 DELETE INBOX", "a1 NO DELETE Invalid mailbox name", {"inbox"}, {}},
        {"a1 DELETE Nowhere", "a1 NO DELETE Mailbox does not exist", {}, {}},
        {"a1 DELETE Work", "a1 OK DELETE Completed", {}, {"Work", "Work/Sub"}},
        {"a1 RENAME Work Sent", "a1 BAD RENAME Mailbox already exists", {"Work"}, {}},
        {"a1 RENAME Work inbox", "a1 BAD RENAME Arguments invalid", {"Work"}, {}},
        {"a1 RENAME Nowhere Else", "a1 NO RENAME Mailbox does not exist", {}, {"Else"}},
        {"a1 RENAME Work Work/Sub/In", "a1 NO RENAME Could not rename the mailbox", {"Work"}, {}},
        {"a1 RENAME Work subscribed.dat", "a1 NO RENAME Invalid mailbox name", {"Work"}, {}},
        {"a1 RENAME Work Play/Ground", "a1 OK RENAME Completed", {"Play/Ground/Sub"}, {"Work"}},
        // A container becomes a real folder, or goes.
        {"a1 CREATE Box", "a1 OK CREATE Completed", {"Box"}, {"Box/wrapper.dat"}},
        {"a1 DELETE Box", "a1 OK DELETE Completed", {}, {"Box"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        fs::remove_all(Root());
        Make({"inbox", "Work/Sub", "Sent", "Box"});
        WriteRaw(Root() + "Box/wrapper.dat", "");
        auto c = LoggedIn();
        EXPECT_EQ(c->Command(k.command), std::string(k.reply) + "\r\n");
        for (const std::string& name : k.exist) EXPECT_TRUE(fs::is_directory(Root() + name));
        for (const std::string& name : k.absent) EXPECT_FALSE(fs::exists(Root() + name));
        c->Command("a9 LOGOUT");
    }
}

// The subscriptions follow CREATE, DELETE and RENAME; RENAME of INBOX moves
// its messages into the new folder and leaves INBOX and its subfolders.
TEST_F(IMAPFolderTest, SubscriptionsAndInboxRename) {
    Fill("inbox", {"m1,1,2", "m2,2,0"}, 2, 7);
    Make({"inbox/Keep", "A/x"});
    WriteRaw(Root() + "subscribed.dat", "A\nA/x\nAB\n");
    auto c = LoggedIn();
    EXPECT_EQ(c->Command("a1 RENAME A B"), "a1 OK RENAME Completed\r\n");
    EXPECT_EQ(Subscribed(), "B\nB/x\nAB\n");
    EXPECT_EQ(c->Command("a2 CREATE C"), "a2 OK CREATE Completed\r\n");
    EXPECT_EQ(c->Command("a3 DELETE B"), "a3 OK DELETE Completed\r\n");
    EXPECT_EQ(Subscribed(), "B/x\nAB\nC\n");
    EXPECT_NE(c->Command("a4 SELECT INBOX").find("* 2 EXISTS"), std::string::npos);
    WriteRaw(Root() + "inbox/metadata.dat", "[/private/comment]\r\nvalue=mine\r\n");
    EXPECT_EQ(c->Command("a5 RENAME INBOX Old"), "a5 OK RENAME Completed\r\n");
    EXPECT_TRUE(fs::exists(Root() + "inbox/metadata.dat"));
    EXPECT_TRUE(fs::exists(Root() + "Old/imapindex.dat"));
    EXPECT_EQ(MessageFiles(Root() + "Old/"), (std::vector<std::string>{"m1.imap", "m2.imap"}));
    EXPECT_TRUE(MessageFiles(Root() + "inbox/").empty());
    EXPECT_TRUE(fs::is_directory(Root() + "inbox/Keep"));
    EXPECT_EQ(Subscribed(), "B/x\nAB\nC\nOld\n");
    // The selection was left: the old INBOX is not selected any more.
    EXPECT_EQ(c->Command("a6 STORE 1 +FLAGS (\\Seen)"),
              "a6 BAD STORE Invalid command in this state\r\n");
    EXPECT_EQ(
        c->Command("a7 STATUS Old (MESSAGES UIDNEXT UIDVALIDITY)"),
        "* STATUS \"Old\" (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 7)\r\na7 OK STATUS Completed\r\n");
    EXPECT_EQ(c->Command("a8 STATUS INBOX (MESSAGES)"),
              "* STATUS \"INBOX\" (MESSAGES 0)\r\na8 OK STATUS Completed\r\n");
    c->Command("a9 LOGOUT");
}

TEST_F(IMAPFolderTest, StatusItemsAndRights) {
    Fill("inbox", {"m1,5,2", "m2,6,1", "m3,9,0"}, 9, 300);
    Fill("Projects", {"p1,1,2"}, 1, 40, "ann@example.com");
    Make({"Secret"}, "ann@example.com");
    WriteRaw(Root("ann@example.com") + "acl.dat",
             "joe@example.com,Projects=lr\r\njoe@example.com,Secret=l\r\n");
    struct Case {
        const char* command;
        std::string reply;
    };
    const Case cases[] = {
        {"a1 STATUS INBOX (UIDNEXT MESSAGES)",
         "* STATUS \"INBOX\" (MESSAGES 3 UIDNEXT 10)\r\na1 OK STATUS Completed\r\n"},
        {"a1 STATUS inbox (messages recent uidnext uidvalidity unseen x-unknown)",
         "* STATUS \"INBOX\" (MESSAGES 3 RECENT 1 UIDNEXT 10 UIDVALIDITY 300 UNSEEN 2)\r\na1 OK "
         "STATUS Completed\r\n"},
        {"a1 STATUS INBOX", "a1 NO STATUS Arguments invalid\r\n"},
        {"a1 STATUS Nowhere (MESSAGES)", "a1 NO STATUS Invalid mailbox name\r\n"},
        {"a1 STATUS ~ann@example.com/Projects (MESSAGES)",
         "* STATUS \"~ann@example.com/Projects\" (MESSAGES 1)\r\na1 OK STATUS Completed\r\n"},
        // Seen but not readable, and not even seen.
        {"a1 STATUS ~ann@example.com/Secret (MESSAGES)", "a1 NO STATUS Insufficient rights\r\n"},
        {"a1 STATUS ~ann@example.com/inbox (MESSAGES)", "a1 NO STATUS Invalid mailbox name\r\n"},
    };
    auto c = LoggedIn();
    for (const Case& k : cases) EXPECT_EQ(c->Command(k.command), k.reply) << k.command;
    c->Command("a9 LOGOUT");
}

// A STATUS of the selected folder between two STOREs renumbers nothing
// silently: a message that vanished meanwhile is announced by EXPUNGE
// before the client can act on the new numbers.
TEST_F(IMAPFolderTest, StatusLeavesTheSelectionAlone) {
    const std::string dir = Fill("inbox", {"m1,1,0", "m2,2,0", "m3,3,0"}, 3, 9);
    auto c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    EXPECT_EQ(c->Command("a2 STORE 1 +FLAGS.SILENT (\\Flagged)"), "a2 OK STORE Completed\r\n");
    fs::remove(dir + "m1.imap");
    EXPECT_EQ(c->Command("a3 STATUS INBOX (MESSAGES)"),
              "* 1 EXPUNGE\r\n* 2 EXISTS\r\n* 0 RECENT\r\n* STATUS \"INBOX\" (MESSAGES 2)\r\na3 OK "
              "STATUS Completed\r\n");
    EXPECT_EQ(c->Command("a4 STORE 2 +FLAGS (\\Seen)"),
              "* 2 FETCH (FLAGS (\\Seen))\r\na4 OK STORE Completed\r\n");
    EXPECT_EQ(ReadRaw(dir + "imapindex.dat"), "m2,2,0\r\nm3,3,2\r\n");
    // Without a change nothing at all is sent but the STATUS line, and a
    // STATUS of another folder leaves no lock behind.
    const std::int32_t locks = MailboxLockCount();
    EXPECT_EQ(c->Command("a5 STATUS INBOX (MESSAGES)"),
              "* STATUS \"INBOX\" (MESSAGES 2)\r\na5 OK STATUS Completed\r\n");
    Make({"Other"});
    EXPECT_EQ(c->Command("a6 STATUS Other (MESSAGES)"),
              "* STATUS \"Other\" (MESSAGES 0)\r\na6 OK STATUS Completed\r\n");
    EXPECT_EQ(MailboxLockCount(), locks);
    c->Command("a9 LOGOUT");
}

// The spam folder: under its directory name, without subfolders, with its
// folder type and without the delete right.
TEST_F(IMAPFolderTest, SpamFolder) {
    // The anti-spam settings in a folder of the site's, undone at the end.
    struct SpamOn {
        TServerPaths saved = GetServerPaths();
        explicit SpamOn(const std::string& folder) {
            TServerPaths paths = saved;
            paths.SpamFolder = folder;
            SetServerPaths(paths);
            fs::create_directories(folder);
            MailServer().C_AS_General_Enable = 1;
        }
        ~SpamOn() {
            MailServer().C_AS_General_Enable = 0;
            fs::remove(SpamSettingsFileName());
            SetServerPaths(saved);
            ResetSpamSettings();
        }
    } on(site_->Installation().Root() + "spam/");
    TSpamSettings spam;
    spam.SpamUseIMAP = true;
    spam.UseSpamFolder = true;
    spam.SpamIMAPFolder = "Spam";
    WriteRaw(SpamSettingsFileName(), SpamSettingsText(spam));
    ASSERT_TRUE(LoadSaveSpamConfig("", false));
    Make({"inbox", "Work"});
    auto c = LoggedIn();
    // The spam folder is there as soon as it is named.
    EXPECT_EQ(c->Command("a1 CREATE Spam"), "a1 NO CREATE Mailbox already exists\r\n");
    EXPECT_TRUE(fs::is_directory(Root() + "~spam"));
    EXPECT_FALSE(fs::exists(Root() + "Spam"));
    EXPECT_EQ(c->Command("a2 CREATE Spam/Sub"), "a2 NO CREATE Could not create the mailbox\r\n");
    EXPECT_EQ(c->Command("a3 RENAME Work Spam/Work"),
              "a3 NO RENAME Could not rename the mailbox\r\n");
    EXPECT_EQ(c->Command("a4 LIST \"\" spam"),
              "* LIST (\\HasNoChildren \\NoInferiors) \"/\" \"Spam\"\r\na4 OK LIST Completed\r\n");
    EXPECT_EQ(c->Command("a5 GETMETADATA Spam /public/vendor/kolab/folder-type/value.shared"),
              "* METADATA \"Spam\" (\"/public/vendor/kolab/folder-type/value.shared\" "
              "\"junkemail\")\r\na5 OK GETMETADATA Completed\r\n");
    EXPECT_EQ(c->Command("a6 DELETE Spam"), "a6 NO DELETE Insufficient rights\r\n");
    c->Command("a9 LOGOUT");
}

// DELETE needs x on every folder it removes and names the first it may not.
TEST_F(IMAPFolderTest, DeleteOfSharedTreeNeedsTheRightOnEveryFolder) {
    Make({"inbox", "Team/Open", "Team/Closed"}, "ann@example.com");
    const std::string acl = Root("ann@example.com") + "acl.dat";
    WriteRaw(acl,
             "joe@example.com,Team=lrx\r\njoe@example.com,Team/Open=lrx\r\n"
             "joe@example.com,Team/Closed=lr\r\n");
    auto c = LoggedIn();
    EXPECT_EQ(c->Command("a1 DELETE ~ann@example.com/Team"),
              "a1 NO DELETE Insufficient rights on ~ann@example.com/Team/Closed\r\n");
    EXPECT_TRUE(fs::is_directory(Root("ann@example.com") + "Team/Closed"));
    EXPECT_TRUE(fs::is_directory(Root("ann@example.com") + "Team/Open"));
    EXPECT_EQ(c->Command("a2 DELETE ~ann@example.com/Team/Open"), "a2 OK DELETE Completed\r\n");
    EXPECT_FALSE(fs::exists(Root("ann@example.com") + "Team/Open"));
    EXPECT_EQ(ReadRaw(acl).find("Team/Open"), std::string::npos);
    c->Command("a9 LOGOUT");
}

// Another account's root enters and leaves sharingimapusers.dat and the
// subscriptions; an unknown account cannot be added.
TEST_F(IMAPFolderTest, OtherUserRoots) {
    Make({"inbox"});
    Make({"inbox", "Projects"}, "ann@example.com");
    WriteRaw(Root("ann@example.com") + "acl.dat", "joe@example.com,Projects=lr\r\n");
    auto c = LoggedIn();
    EXPECT_EQ(c->Command("a1 CREATE ~nobody@example.com"),
              "a1 NO CREATE Could not create the mailbox\r\n");
    EXPECT_EQ(c->Command("a2 CREATE ~ann@example.com"), "a2 OK CREATE Completed\r\n");
    EXPECT_EQ(ReadRaw(Root() + "sharingimapusers.dat"), "ann@example.com\r\n");
    EXPECT_NE(Subscribed().find("~ann@example.com\n"), std::string::npos);
    EXPECT_EQ(
        Lines(c->Command("a3 LIST ~ann@example.com/ *")),
        (std::vector<std::string>{"* LIST (\\HasNoChildren) \"/\" \"~ann@example.com/Projects\"",
                                  "a3 OK LIST Completed"}));
    EXPECT_EQ(c->Command("a4 RENAME ~ann@example.com Other"),
              "a4 BAD RENAME Arguments invalid\r\n");
    EXPECT_EQ(c->Command("a5 DELETE ~ann@example.com"), "a5 OK DELETE Completed\r\n");
    EXPECT_EQ(ReadRaw(Root() + "sharingimapusers.dat"), "");
    EXPECT_EQ(Subscribed().find("~ann@example.com\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(Root("ann@example.com") + "Projects"));
    c->Command("a9 LOGOUT");
}

// NAMESPACE names the public folders the user sees; their roots can be
// neither deleted nor renamed.
TEST_F(IMAPFolderTest, NamespaceAndPublicRoots) {
    Make({"inbox"});
    Make({"inbox", "Plans"}, "ann@example.com");
    auto c = LoggedIn();
    EXPECT_EQ(c->Command("a1 NAMESPACE"),
              "* NAMESPACE ((\"\" \"/\")) ((\"~\" \"/\")) NIL\r\na1 OK NAMESPACE Completed\r\n");
    ASSERT_TRUE(UpdateSharedFolder("ann@example.com", "Team", {"joe@example.com"},
                                   kRightLookup | kRightRead, true));
    EXPECT_EQ(c->Command("a2 NAMESPACE"),
              "* NAMESPACE ((\"\" \"/\")) ((\"~\" \"/\")) ((\"Team/\" \"/\"))\r\na2 OK NAMESPACE "
              "Completed\r\n");
    EXPECT_EQ(c->Command("a3 DELETE Team"), "a3 BAD DELETE Mailbox could not be deleted\r\n");
    EXPECT_EQ(c->Command("a4 RENAME Team Mine"), "a4 BAD RENAME Could not rename the mailbox\r\n");
    c->Command("a9 LOGOUT");
    EXPECT_TRUE(UpdateSharedFolder("ann@example.com", "Team", {}, 0, false));
    EXPECT_TRUE(fs::is_directory(Root("ann@example.com") + "Plans"));
}

// A name sent as a literal with CR LF inside is refused, and a directory
// of such a name on disk still gives a well-formed LIST.
TEST_F(IMAPFolderTest, NamesThatWouldBreakResponses) {
    Make({"inbox", "Quote\"d", "Back\\slash", "Evil\r\n* BYE"});
    auto c = LoggedIn();
    const std::string name = "X\r\n* 1 EXISTS";
    ASSERT_TRUE(c->Send("a1 CREATE {" + std::to_string(name.size()) + "}\r\n"));
    EXPECT_EQ(c->ReadLine(), "+ Go ahead\r\n");
    EXPECT_EQ(c->Continue(name, "a1"), "a1 NO CREATE Invalid mailbox name\r\n");
    EXPECT_EQ(c->Command("a2 SUBSCRIBE \"a\tb\""), "a2 NO SUBSCRIBE Invalid mailbox name\r\n");
    const std::string reply = c->Command("a3 LIST \"\" *");
    const std::vector<std::string> lines = Lines(reply);
    EXPECT_EQ(lines.back(), "a3 OK LIST Completed");
    // The rebuilt subscription list holds no line break of a name.
    c->Command("a4 LSUB \"\" *");
    EXPECT_EQ(Subscribed().find('\r'), std::string::npos);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("* LIST (\\HasNoChildren) \"/\" \"Quote\\\"d\""));
    EXPECT_TRUE(has("* LIST (\\HasNoChildren) \"/\" \"Back\\\\slash\""));
    // Every line is a LIST line; the folder with CR LF adds none of its own.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("* LIST (", 0), 0u) << lines[i];
    c->Command("a9 LOGOUT");
}

// mutt, on a terminal that script(1) gives it, opens the folder browser
// (LIST), finds Work among the folders listed, subscribes it (SUBSCRIBE)
// and leaves again. Its own mailbox is a local file, so only the folder
// commands are asked for.
TEST_F(IMAPFolderTest, MuttBrowsesAndSubscribes) {
    Make({"inbox", "Alpha", "Work", "Zeta"});
    WriteRaw(Root() + "subscribed.dat", "Zeta\n");
    const std::vector<std::string> lines = Python(R"(
import os, subprocess, sys, tempfile
port = sys.argv[1]
home = tempfile.mkdtemp()
url = 'imap://joe%40example.com@127.0.0.1:' + port + '/'
open(os.path.join(home, 'mbox'), 'w').close()
with open(os.path.join(home, 'muttrc'), 'w') as rc:
    rc.write('set folder="' + url + '"\n')
    rc.write('set spoolfile="' + os.path.join(home, 'mbox') + '"\n')
    rc.write('set imap_user="joe@example.com"\nset imap_pass="Secret1"\n')
    rc.write('set ssl_starttls=no\nset ssl_force_tls=no\n')
    rc.write('set header_cache=""\nset quit=yes\nset wait_key=no\nset sort_browser=alpha\n')
    rc.write('push "<change-folder>?<search>^Work<enter><subscribe><exit><quit>"\n')
env = dict(os.environ, HOME=home, TERM='vt100')
run = subprocess.run(['script', '-qec', 'mutt -n -F ' + os.path.join(home, 'muttrc'),
                      os.path.join(home, 'typescript')],
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=env, timeout=60)
print('exit', run.returncode)
)");
    EXPECT_EQ(lines, (std::vector<std::string>{"exit 0"}));
    EXPECT_EQ(Subscribed(), "Zeta\nWork\n");
}

// python3's imaplib over the whole set.
TEST_F(IMAPFolderTest, ImaplibSession) {
    Fill("inbox", {"m1,1,0"}, 1, 5);
    Make({"Projects/2024", "Private"}, "ann@example.com");
    WriteRaw(Root("ann@example.com") + "acl.dat", "joe@example.com,Projects=lr\r\n");
    WriteRaw(Root() + "sharingimapusers.dat", "ann@example.com\r\n");
    const std::vector<std::string> lines = Python(R"(
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login('joe@example.com', 'Secret1')
def show(r):
    print(r[0], sorted(x.decode() for x in r[1] if x))
show(m.create('Work'))
show(m.create('Work/Reports'))
show(m.list('', '%'))
show(m.list('Work/', '*'))
show(m.list('~ann@example.com/', '*'))
show(m.rename('Work', 'Play'))
show(m.lsub('', '*'))
show(m.subscribe('INBOX'))
show(m.unsubscribe('Play/Reports'))
show(m.lsub('', 'Play*'))
show(m.status('INBOX', '(MESSAGES UIDNEXT)'))
show(m.status('~ann@example.com/Private', '(MESSAGES)'))
show(m.namespace())
show(m.delete('Play'))
show(m.list('', '*'))
m.logout()
)");
    const std::vector<std::string> expected = {
        "OK ['CREATE Completed']",
        "OK ['CREATE Completed']",
        "OK ['(\\\\HasChildren \\\\NoSelect) \"/\" \"~ann@example.com\"', '(\\\\HasChildren) \"/\" "
        "\"Work\"', '(\\\\HasNoChildren) \"/\" \"INBOX\"']",
        "OK ['(\\\\HasNoChildren) \"/\" \"Work/Reports\"']",
        // Only the folder ann opened to joe, and what lies below it.
        "OK ['(\\\\HasChildren) \"/\" \"~ann@example.com/Projects\"', '(\\\\HasNoChildren) \"/\" "
        "\"~ann@example.com/Projects/2024\"']",
        "OK ['RENAME Completed']",
        "OK ['() \"/\" \"INBOX\"', '() \"/\" \"Play\"', '() \"/\" \"Play/Reports\"', '() \"/\" "
        "\"~ann@example.com\"']",
        "OK ['SUBSCRIBE Completed']",
        "OK ['UNSUBSCRIBE Completed']",
        "OK ['() \"/\" \"Play\"']",
        "OK ['\"INBOX\" (MESSAGES 1 UIDNEXT 2)']",
        "NO ['STATUS Invalid mailbox name']",
        "OK ['((\"\" \"/\")) ((\"~\" \"/\")) NIL']",
        "OK ['DELETE Completed']",
        "OK ['(\\\\HasChildren \\\\NoSelect) \"/\" \"~ann@example.com\"', '(\\\\HasChildren) \"/\" "
        "\"~ann@example.com/Projects\"', '(\\\\HasNoChildren) \"/\" \"INBOX\"', "
        "'(\\\\HasNoChildren) \"/\" \"~ann@example.com/Projects/2024\"']",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace corvane
