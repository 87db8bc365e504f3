// Saving, renaming and removing accounts in a throw-away installation: the
// records written, every side effect on disk (as folder listings) and the
// calls to the other components in their order; the confinement of record
// paths; users.cfg always present during removals and whole after two
// processes wrote it at once.
#include "store/AccountSave.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/internal/ServicesRecorder.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AddDomainWithConfig;
using testing::ListTree;
using testing::MakeAccount;
using testing::MakeDomainConfig;
using testing::MakeUser;
using testing::ServicesRecorder;
using testing::WriteAccounts;
using Strings = std::vector<std::string>;

// Gives each test an installation with the domains example.com and example.org and a recorder
// standing in for the other components. The recorder logs the calls SaveAccount and the removals
// make as text lines, so a test can compare the calls and their order with a list of strings.
class AccountSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // These settings are shared by the whole process, so a value set by one test would still
        // hold in the next. The switches that later tests turn on (welcome messages, directory
        // sync, auto-archive, password policy) are turned off here, so each test starts with the
        // side effects off and enables just what it checks.
        TMailServer& s = MailServer();
        s.C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
        s.C_Accounts_Policies_Pass_Encrypt = 1;
        s.C_GW_General_Disable = 0;
        s.C_GW_SuperUser = "gwsuperuser";
        s.C_GW_SuperPass = "secret";
        s.Config.C_Accounts_Global_Domains_WelcomeMsgs = 0;
        s.C_Accounts_Global_LDAP_Synchronize = 0;
        s.C_Accounts_Policies_Pass_Expiration = 0;
        s.Config.C_Accounts_Policies_Pass_Enable = 0;
        s.Config.C_System_Tools_AutoArchive_Enable = 0;
        s.C_Mail_SMTP_Other_MailboxSeparator = '\0';
        AddDomainWithConfig(inst_, "example.com", MakeDomainConfig());
        AddDomainWithConfig(inst_, "example.org", MakeDomainConfig());
        // The answer to LoginUser is the session id. The sync passes it on as the first argument
        // of the calls that follow, which is why the expected lines read "RenameOwner S1|..." and
        // end with "LogoutUser S1|||".
        recorder_.replies["LoginUser"] = "S1";
    }

    // Reads the records back from the store, so a test sees what was written and not the setting
    // it passed in. The first LoadAccountRecord call is made for its return value, the record
    // count; the loop then loads each number into the same variable and keeps a copy. With a count
    // of 0 the result is empty.
    std::vector<TUserSetting> Records(const std::string& domain) const {
        std::vector<TUserSetting> out;
        TUserSetting s;
        const std::int32_t count = LoadAccountRecord(domain, s, 0);
        for (std::int32_t i = 0; i < count; ++i) {
            LoadAccountRecord(domain, s, i);
            out.push_back(s);
        }
        return out;
    }
    Strings Aliases(const std::string& domain) const {
        Strings out;
        for (const TUserSetting& s : Records(domain)) out.push_back(s.Aliases.str());
        return out;
    }
    // Saves a new user of Domain with Aliases; its record number.
    std::int32_t NewUser(const std::string& domain, const std::string& aliases) {
        // The mailbox path is left to SaveAccount, which fills in the default made from the first
        // alias. Record number -1 asks for a new record, and the number returned is its position:
        // 0 for the first user of a domain, 1 for the second.
        TUserSetting user = MakeUser(aliases, GetFirstItem(aliases), "pw1");
        std::int32_t no = -1;
        EXPECT_TRUE(SaveAccount(domain, user, no, "admin")) << aliases;
        return no;
    }
    // For "john;jd" the semicolon is at index 4, giving "john". Without a semicolon find returns
    // npos and substr yields the whole text.
    static std::string GetFirstItem(const std::string& list) {
        return list.substr(0, list.find(';'));
    }
    // The path is relative to the installation root, which ends in a slash, so
    // "mail/example.com/john/x" lands in the folder that inst_.Mail("example.com/john") names.
    // Missing parent folders are made first, since a plain write would fail without them.
    void Touch(const std::string& rel, const std::string& text = "x") const {
        fs::create_directories(fs::path(inst_.Root() + rel).parent_path());
        testing::WriteRaw(inst_.Root() + rel, text);
    }

    // Members are destroyed in reverse order, so the recorder goes before the installation folder
    // it was used with.
    testing::TestInstallation inst_;
    ServicesRecorder recorder_;
};

TEST_F(AccountSaveTest, NewAccountsAreAppended) {
    // The file must not exist yet, so that the first save is shown to create it.
    ASSERT_FALSE(fs::exists(inst_.Config("example.com/users.cfg")));
    TUserSetting john = MakeUser("john;jd", "john", "pw");
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("example.com", john, no, "admin"));
    EXPECT_EQ(no, 0);
    // Records have a fixed size of 2848 bytes, so one account gives exactly one record's length.
    // Other tests here use the same number to tell whole files from torn ones.
    EXPECT_EQ(fs::file_size(inst_.Config("example.com/users.cfg")), 2848u);
    EXPECT_EQ(john.Variant.User.MailboxPath.str(), "example.com/john/") << "the default path";

    // The record count appends and keeps its number; a number past the end
    // is refused.
    TUserSetting jane = MakeUser("jane", "jane", "pw");
    // With one record stored, number 1 equals the record count and therefore means append, just as
    // -1 does. Number 5 below, with two records stored, would leave a gap and is refused.
    no = 1;
    ASSERT_TRUE(SaveAccount("example.com", jane, no, "admin"));
    EXPECT_EQ(no, 1);
    TUserSetting ghost = MakeUser("ghost", "ghost", "pw");
    no = 5;
    EXPECT_FALSE(SaveAccount("example.com", ghost, no, "admin"));
    // An account is found by its aliases, so an empty alias list is refused even though the rest
    // of the record is filled in. The alias check further down shows that neither refused save
    // left a record behind.
    TUserSetting empty = MakeUser("", "x", "pw");
    no = -1;
    EXPECT_FALSE(SaveAccount("example.com", empty, no, "admin"));
    EXPECT_EQ(Aliases("example.com"), (Strings{"john;jd", "jane"}));
    EXPECT_EQ(Records("example.com")[0].Variant.User.Password.str(), "pw");

    // Nothing else is called for a user that is not renamed.
    EXPECT_TRUE(recorder_.Calls().empty());
}

TEST_F(AccountSaveTest, SideEffectsOfANewUser) {
    MailServer().Config.C_Accounts_Global_Domains_WelcomeMsgs = 1;
    MailServer().C_Accounts_Global_LDAP_Synchronize = 1;
    // The group already lists john before the account exists, so the save finds a membership to
    // bring up to date. Its sharing flags are not set, which is why no groupware call is expected.
    TUserSetting team = MakeAccount(aaGroup, "team");
    team.Variant.List.ListFile = "example.com/team.txt";
    Touch("example.com/team.txt", "john@example.com;Team\r\n");
    WriteAccounts("example.com", {team});

    TUserSetting john = MakeUser("john", "john", "pw");
    john.Variant.User.Protocols = atIMAP;
    // Puts 30 in the upper 16 bits of the field (30 * 65536 = 1966080) and leaves the lower 16
    // bits zero. The upper half is the inactivity limit that makes the save create active.dat.
    john.Variant.User.NoticeAndInactivity = 30u << 16;
    fs::create_directories(inst_.Mail("example.com/john"));
    // A file already lying in the folder the new account will use. It must be gone after the save,
    // so that a new user does not start with an earlier owner's respond.dat.
    Touch("mail/example.com/john/respond.dat");
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("example.com", john, no, "admin"));
    // The last argument of SyncLDAPDomain tells the kind of change: 0 for a new account here, 1
    // for the update below and 2 for a removal in RemovalCompactsAndCleansUp.
    EXPECT_EQ(recorder_.Calls(), (Strings{"SendWelcomeMessages john example.com",
                                          "SyncLDAPDomain example.com john john 0"}))
        << "the group found is not shared: no groupware call";
    EXPECT_EQ(ListTree(inst_.Mail("example.com/john")), (Strings{"active.dat"}))
        << "respond.dat deleted, active.dat made for the inactivity limit";

    // A change of an existing account: directory sync mode 1, no welcome.
    recorder_.Clear();
    // The first save stored the record number in no, so this save replaces that record and does
    // not append. Going from IMAP to POP3 is what brings the MoveSpamFolderFiles call with
    // "plain"; no welcome message is sent, as the account is not new.
    john.Variant.User.Protocols = atPOP3;
    ASSERT_TRUE(SaveAccount("example.com", john, no, "admin"));
    EXPECT_EQ(recorder_.Calls(),
              (Strings{"MoveSpamFolderFiles " + inst_.Mail("example.com/john/") + " plain",
                       "SyncLDAPDomain example.com john john 1"}));
}

// Changes the first alias from john to johnny and follows everything that was named after the old
// one: mailbox folder, archive folder, sender store, groupware owner and group lists. The second
// alias jd stays, which shows that the first alias alone names the data.
TEST_F(AccountSaveTest, RenamingAUserMovesItsData) {
    MailServer().Config.C_System_Tools_AutoArchive_Enable = 1;
    MailServer().Config.C_System_Tools_AutoArchive_Path = inst_.Root() + "archive/";
    NewUser("example.com", "jane");
    const std::int32_t no = NewUser("example.com", "john;jd");
    Touch("mail/example.com/john/inbox/1.imap");
    Touch("mail/example.com/john/useraccess.dat");
    Touch("archive/example.com/john/2024.zip");
    TUserSetting team = MakeAccount(aaGroup, "team");
    team.Variant.List.ListFile = "lists/team.txt";
    // The group is in the other domain on purpose: a member may be listed by groups of any domain,
    // so a search limited to example.com would miss this entry.
    WriteAccounts("example.org", {team});
    Touch("lists/team.txt", "ann@example.org\r\nJohn <John@Example.com>;lead\r\n");
    recorder_.Clear();

    // The record is read back so that it carries the default path "example.com/john/" set by the
    // first save. As the caller leaves that path unchanged, the rename may replace it with the
    // default of the new alias.
    TUserSetting john = Records("example.com")[no];
    john.Aliases = "johnny;jd";
    std::int32_t recordNo = no;
    ASSERT_TRUE(SaveAccount("example.com", john, recordNo, "admin"));
    EXPECT_EQ(john.Variant.User.MailboxPath.str(), "example.com/johnny/")
        << "the default path follows the alias";
    EXPECT_EQ(
        ListTree(inst_.Mail("example.com")),
        (Strings{"johnny/", "johnny/inbox/", "johnny/inbox/1.imap", "johnny/useraccess.dat"}));
    EXPECT_EQ(ListTree(inst_.Root() + "archive"),
              (Strings{"example.com/", "example.com/johnny/", "example.com/johnny/2024.zip"}));
    EXPECT_EQ(recorder_.Calls(),
              (Strings{"ChangeSenderDBOwner john@example.com johnny@example.com",
                       "GroupwareCall LoginUser gwsuperuser|secret||",
                       "GroupwareCall RenameOwner S1|john@example.com|johnny@example.com|",
                       "GroupwareCall LogoutUser S1|||"}));
    EXPECT_EQ(testing::ReadRaw(inst_.Root() + "lists/team.txt"),
              "ann@example.org\r\nJohn <johnny@example.com>;lead\r\n")
        << "the group of the other domain lists the new address";
    EXPECT_EQ(Aliases("example.com"), (Strings{"jane", "johnny;jd"}));

    // A mailbox path edited in the same save is kept and the folder moves
    // there.
    john.Aliases = "jonathan";
    // Here alias and path change together. The path differs from the stored one, so it counts as
    // the caller's choice: it is saved as given, without a trailing slash, and the folder moves to
    // custom/jon and not to a folder named jonathan.
    john.Variant.User.MailboxPath = "example.com/custom/jon";
    ASSERT_TRUE(SaveAccount("example.com", john, recordNo, "admin"));
    EXPECT_EQ(Records("example.com")[no].Variant.User.MailboxPath.str(), "example.com/custom/jon");
    EXPECT_EQ(ListTree(inst_.Mail("example.com")),
              (Strings{"custom/", "custom/jon/", "custom/jon/inbox/", "custom/jon/inbox/1.imap",
                       "custom/jon/useraccess.dat", "subdirs.dat"}))
        << "the new parent folder is entered in the domain folder's list";
}

TEST_F(AccountSaveTest, RenamingNeverMovesTheMailRoot) {
    // A record stored without a mailbox path: its folder text is the mail
    // root itself.
    TUserSetting bare = MakeUser("john", "john", "pw");
    // The record is written directly, because SaveAccount would fill in the default mailbox path
    // and the empty one could not be tested.
    WriteAccounts("example.com", {bare});
    Touch("mail/example.com/jane/1.imap");
    // The whole mail root is listed before the rename and must be identical afterwards. If the
    // empty path were taken as a folder to move, the mail of jane, another account, would move
    // along with it.
    const Strings before = ListTree(inst_.MailFolder());
    bare.Aliases = "johnny";
    std::int32_t no = 0;
    ASSERT_TRUE(SaveAccount("example.com", bare, no, "admin"));
    EXPECT_EQ(ListTree(inst_.MailFolder()), before);

    // A mailbox path that names the domain folder is not moved either.
    bare.Variant.User.MailboxPath = "example.com";
    // Stores the domain folder itself as the mailbox path, without a rename. The next save changes
    // both alias and path, so the old folder is now "example.com"; moving it would carry off the
    // folders of every account in the domain.
    ASSERT_TRUE(SaveAccount("example.com", bare, no, "admin"));
    bare.Aliases = "jo";
    bare.Variant.User.MailboxPath = "example.com/jo";
    ASSERT_TRUE(SaveAccount("example.com", bare, no, "admin"));
    EXPECT_TRUE(fs::exists(inst_.Mail("example.com/jane/1.imap")));
}

// Follows the order RenameAccountData needs when the domain changes: save the record in the new
// domain, take it out of the old one, then move its data. The record still holds its old paths
// until that last step.
TEST_F(AccountSaveTest, RenamingAcrossDomains) {
    const std::int32_t no = NewUser("example.com", "john");
    Touch("mail/example.com/john/inbox/1.imap");
    const TUserSetting old = Records("example.com")[no];

    // The record moves to example.org; its paths follow the domain.
    TUserSetting moved = old;
    moved.Aliases = "johnny";
    std::int32_t newNo = -1;
    ASSERT_TRUE(SaveAccount("example.org", moved, newNo, "admin"));
    // Removes just the record. RemoveAccountRecord would also clean up after the account, dropping
    // john from the group lists and the sender store before the rename could carry them over.
    ASSERT_TRUE(RemoveAccountFileRecord("example.com", no));
    TUserSetting team = MakeAccount(aaGroup, "team");
    team.Variant.List.ListFile = "lists/team.txt";
    WriteAccounts("example.com", {team});
    Touch("lists/team.txt", "[john@example.com];nested\r\n");
    recorder_.Clear();
    RenameAccountData(old, "example.com", moved, "example.org", "admin");

    const std::vector<TUserSetting> org = Records("example.org");
    ASSERT_EQ(org.size(), 1u);
    // Just the domain at the start of the path is replaced, so "example.com/john/" becomes
    // "example.org/john/". The folder keeps the name john although the first alias is now johnny.
    EXPECT_EQ(org[0].Variant.User.MailboxPath.str(), "example.org/john/");
    EXPECT_EQ(ListTree(inst_.MailFolder()),
              (Strings{"example.com/", "example.org/", "example.org/john/",
                       "example.org/john/inbox/", "example.org/john/inbox/1.imap", "subdirs.dat"}));
    EXPECT_EQ(testing::ReadRaw(inst_.Root() + "lists/team.txt"), "[johnny@example.org];nested\r\n");
    EXPECT_EQ(recorder_.CallsWith("GroupwareCall RenameOwner"),
              Strings{"GroupwareCall RenameOwner S1|john@example.com|johnny@example.org|"});

    // Paths elsewhere are left alone.
    std::string path = "other/example.org/x";
    bool changed = false;
    ReplaceDomainInPath(path, changed, "example.org", "example.net");
    EXPECT_FALSE(changed);
    path = "example.org/list.txt";
    ReplaceDomainInPath(path, changed, "example.org", "example.net");
    EXPECT_TRUE(changed);
    EXPECT_EQ(path, "example.net/list.txt");
}

TEST_F(AccountSaveTest, RenamingAListMovesItsListFile) {
    TUserSetting list = MakeAccount(aaMailingList, "news");
    // The field holds two files separated by a semicolon. The first is named after the alias and
    // follows the rename to updates.txt; allow.txt is not, and must be kept unchanged in its
    // place.
    list.Variant.List.ListFile = "example.com/news.txt;allow.txt";
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("example.com", list, no, "admin"));
    Touch("example.com/news.txt", "a@b.test\r\n");

    list.Aliases = "updates";
    ASSERT_TRUE(SaveAccount("example.com", list, no, "admin"));
    EXPECT_EQ(Records("example.com")[0].Variant.List.ListFile.str(),
              "example.com/updates.txt;allow.txt");
    EXPECT_FALSE(fs::exists(inst_.Root() + "example.com/news.txt"));
    EXPECT_EQ(testing::ReadRaw(inst_.Root() + "example.com/updates.txt"), "a@b.test\r\n");

    // A list file changed in the same save is the caller's choice.
    list.Aliases = "later";
    // As with a mailbox path, a new value in the same save wins over the automatic rename. The old
    // file is then neither moved nor deleted, so updates.txt still exists.
    list.Variant.List.ListFile = "lists/mine.txt";
    ASSERT_TRUE(SaveAccount("example.com", list, no, "admin"));
    EXPECT_EQ(Records("example.com")[0].Variant.List.ListFile.str(), "lists/mine.txt");
    EXPECT_TRUE(fs::exists(inst_.Root() + "example.com/updates.txt"));
}

// Runs one full sync against a group that already has members, then the cases of a failed
// AddGroup, a group that was not shared before or now, and one that has stopped being shared. The
// order of calls matters: the session must be open before the group, and the group before its
// members.
TEST_F(AccountSaveTest, GroupSharingCallSequenceAndMarker) {
    Touch("example.com/team.txt", "ann@example.com;Ann\r\nbob@example.com\r\nnew@example.com\r\n");
    TUserSetting team = MakeAccount(aaGroup, "Team");
    // The text before the semicolon becomes the title of the group, percent-encoded as
    // "The%20team", and the name of the shared folder.
    team.NameComment = "The team;comment";
    team.Variant.List.ListFile = "example.com/team.txt";
    team.Variant.List.GroupFlags = mgfGroupwareShared | mgfGroupwareMembers;
    team.Variant.List.GroupwareDefaultRights = '3';
    recorder_.replies["GetGroupList"] = "GRP_ID&GRP_TITLE\r\n42&Team\r\n";
    recorder_.replies["OpenGroup"] = "G7";
    recorder_.replies["AddGroup"] = "a1b2c3d4e5f6";
    // The rights value with the bit of kGroupSyncMemberMarker added: 0x80000062 | 0x40000000 is
    // 0xC0000062. Rights are written as signed decimal, so the cast turns it into -1073741726.
    const std::string marked = std::to_string(static_cast<std::int32_t>(0x80000062u | 0x40000000u));
    // The members cover the three cases of the comparison with the list file. ann is listed and
    // present, so nothing happens, provided %40 is decoded first. gone is marked but not listed
    // and is deleted. manual is not listed either, but 0x80000060 lacks the marker bit, so it
    // stays. bob and new are listed but absent here, so they are added.
    recorder_.replies["GetGroupUsers"] =
        "UsrEmail&UsrFriend\r\n"
        "ann%40example.com&" +
        marked +
        "\r\n"
        "gone@example.com&" +
        marked +
        "\r\n"
        "manual@example.com&" +
        std::to_string(0x80000060u) + "\r\n";

    EXPECT_TRUE(SyncGroupSharing("example.com", team, false, false));
    const std::string values = "UsrFriend=" + marked + "&";
    EXPECT_EQ(recorder_.CallsWith("GroupwareCall"),
              (Strings{"GroupwareCall LoginUser gwsuperuser|secret||",
                       "GroupwareCall CreateUser S1|team@example.com||",
                       "GroupwareCall GetGroupList S1|team@example.com||",
                       "GroupwareCall OpenGroup S1|42||",
                       "GroupwareCall AddGroup S1|GrpTitle=The%20team&GrpGlobal=1&|42|",
                       "GroupwareCall GetGroupUsers G7|||",
                       "GroupwareCall DeleteGroupUsers G7|gone@example.com||",
                       "GroupwareCall AddGroupUser G7|UsrEmail=bob%40example.com&" + values + "||",
                       "GroupwareCall AddGroupUser G7|UsrEmail=new%40example.com&" + values + "||",
                       "GroupwareCall SyncGroupUsersContacts G7|team@example.com||",
                       "GroupwareCall LogoutUser S1|||"}))
        << "members added by hand stay; marked members no longer listed go";
    EXPECT_EQ(recorder_.CallsWith("UpdateSharedFolder"),
              Strings{"UpdateSharedFolder team@example.com The team "
                      "ann@example.com;bob@example.com;new@example.com  share"});

    // AddGroup answers the group's id; an empty reply fails the sync (and
    // a save of the group).
    recorder_.Clear();
    recorder_.replies["AddGroup"] = "";
    EXPECT_FALSE(SyncGroupSharing("example.com", team, false, false));

    // Not shared now and not before: nothing is called at all.
    recorder_.Clear();
    team.Variant.List.GroupFlags = 0;
    EXPECT_TRUE(SyncGroupSharing("example.com", team, false, false));
    EXPECT_TRUE(recorder_.Calls().empty());

    // No longer shared: the group leaves the groupware and its folder goes.
    EXPECT_TRUE(SyncGroupSharing("example.com", team, false, true));
    EXPECT_EQ(recorder_.GroupwareFunctions(), (Strings{"LoginUser", "DeleteOwner", "LogoutUser"}));
    EXPECT_EQ(recorder_.CallsWith("UpdateSharedFolder").size(), 1u);
    EXPECT_NE(recorder_.CallsWith("UpdateSharedFolder")[0].find(" remove"), std::string::npos);
}

TEST_F(AccountSaveTest, SavingASharedGroupReportsItsSync) {
    Touch("example.com/team.txt", "ann@example.com\r\n");
    TUserSetting team = MakeAccount(aaGroup, "team");
    team.Variant.List.ListFile = "example.com/team.txt";
    team.Variant.List.GroupFlags = mgfGroupwareShared;
    std::int32_t no = -1;
    // No reply is set for the group list yet, so the sync cannot find a group to open. False from
    // SaveAccount therefore does not mean that nothing was stored: for a group it can also report
    // a failed sync after the record was written.
    EXPECT_FALSE(SaveAccount("example.com", team, no, "admin")) << "the group could not be opened";
    EXPECT_EQ(Aliases("example.com"), Strings{"team"}) << "the record is written all the same";
    recorder_.replies["GetGroupList"] = "GRP_ID\r\n9\r\n";
    recorder_.replies["OpenGroup"] = "G1";
    recorder_.replies["AddGroup"] = "0f0f0f0f0f0f";
    EXPECT_TRUE(SaveAccount("example.com", team, no, "admin"));

    // Renaming it removes the old group and moves its template.
    Touch("example.com/teamtemplate.dat", "t");
    recorder_.Clear();
    team.Aliases = "crew";
    ASSERT_TRUE(SaveAccount("example.com", team, no, "admin"));
    EXPECT_TRUE(fs::exists(inst_.Root() + "example.com/crewtemplate.dat"));
    EXPECT_TRUE(fs::exists(inst_.Root() + "example.com/crew.txt")) << "the list file follows";
    const Strings functions = recorder_.GroupwareFunctions();
    // The old group must leave under its old address before the owner is renamed, and the new
    // group is synced last, when the renamed list file can supply its members. Each of the three
    // steps opens and closes a session of its own.
    const Strings expected{"LoginUser",    "DeleteOwner", "LogoutUser",    // old group removed
                           "LoginUser",    "RenameOwner", "LogoutUser",    // owner renamed
                           "LoginUser",    "CreateUser",  "GetGroupList",  // new group synced
                           "OpenGroup",    "AddGroup",    "GetGroupUsers",
                           "AddGroupUser", "LogoutUser"};
    EXPECT_EQ(functions, expected);
}

TEST_F(AccountSaveTest, RemovalCompactsAndCleansUp) {
    MailServer().C_Accounts_Global_LDAP_Synchronize = 1;
    NewUser("example.com", "john");
    NewUser("example.com", "jane");
    TUserSetting list = MakeAccount(aaMailingList, "news");
    list.Variant.List.ListFile = "example.com/news.txt";
    std::int32_t listNo = -1;
    ASSERT_TRUE(SaveAccount("example.com", list, listNo, "admin"));
    Touch("example.com/news.txt");
    TUserSetting team = MakeAccount(aaGroup, "team");
    team.Variant.List.ListFile = "lists/team.txt";
    // A group in another domain lists both users, to show that removing john takes out his line
    // there and leaves jane's.
    WriteAccounts("example.org", {team});
    Touch("lists/team.txt", "john@example.com\r\njane@example.com\r\n");
    recorder_.Clear();

    ASSERT_TRUE(RemoveAccountRecord("example.com", 0, "admin"));
    EXPECT_EQ(Aliases("example.com"), (Strings{"jane", "news"}));
    // The empty second argument of ChangeSenderDBOwner means there is no new owner, so the sender
    // rows go instead of moving to another address.
    EXPECT_EQ(recorder_.Calls(), (Strings{"SyncLDAPDomain example.com john john 2",
                                          "ChangeSenderDBOwner john@example.com ",
                                          "UpdateSharedFolder john@example.com    remove"}));
    EXPECT_EQ(testing::ReadRaw(inst_.Root() + "lists/team.txt"), "jane@example.com\r\n");

    // news was record 2 when saved and became record 1 when john was removed. A caller that kept
    // the old number would miss it; looking it up by address finds the current one.
    ASSERT_TRUE(RemoveAccountByAddress("news@example.com", "admin"));
    EXPECT_FALSE(fs::exists(inst_.Root() + "example.com/news.txt"));
    EXPECT_EQ(Aliases("example.com"), Strings{"jane"});
    EXPECT_FALSE(RemoveAccountRecord("example.com", -1, "admin"));
    // Just jane is left, as record 0, so number 1 is past the end and nothing is removed.
    EXPECT_FALSE(RemoveAccountRecord("example.com", 1, "admin"));
    EXPECT_FALSE(RemoveAccountByAddress("nobody@example.com", "admin"));
}

TEST_F(AccountSaveTest, RecordPathsOutsideTheInstallationAreRefused) {
    // This folder lies beside the installation, not in it. The process id in its name keeps test
    // processes that run at the same time from sharing it.
    fs::create_directories(inst_.Root() + "../outside-" + std::to_string(::getpid()));
    const std::string sentinel = inst_.Root() + "sentinel.txt";
    testing::WriteRaw(sentinel, "keep");
    NewUser("example.com", "jane");
    const std::string before = testing::ReadRaw(inst_.Config("example.com/users.cfg"));

    // One path that climbs out at once, one absolute, one that starts in a valid folder and climbs
    // out later, and one with a NUL. The last needs its length of 15 spelled out, since a string
    // built from the literal alone would end at the NUL, after 13 characters.
    const std::string bad[] = {"../../etc", "/etc", "example.com/../../etc",
                               std::string("example.com/a\0b", 15)};
    for (const std::string& path : bad) {
        TUserSetting john = MakeUser("john", "john", "pw");
        john.Variant.User.MailboxPath = path;
        std::int32_t no = -1;
        EXPECT_FALSE(SaveAccount("example.com", john, no, "admin")) << path;
        TUserSetting note = MakeAccount(aaNotification, "note");
        note.Variant.Notification.FilterFile = path;
        EXPECT_FALSE(SaveAccount("example.com", note, no, "admin")) << path;
        TUserSetting catalog = MakeAccount(aaCatalog, "files");
        catalog.Variant.Catalog.CatalogFile = path;
        EXPECT_FALSE(SaveAccount("example.com", catalog, no, "admin")) << path;
        TUserSetting list = MakeAccount(aaMailingList, "news");
        // The field may hold several files, so the bad path is followed by a harmless second one:
        // the check has to look at the parts.
        list.Variant.List.ListFile = path + ";x";
        EXPECT_FALSE(SaveAccount("example.com", list, no, "admin")) << path;
    }
    EXPECT_EQ(testing::ReadRaw(inst_.Config("example.com/users.cfg")), before);

    // An absolute path inside the installation is fine; so is an ODBC
    // members source in the list-file field.
    TUserSetting inside = MakeUser("john", "john", "pw");
    inside.Variant.User.MailboxPath = inst_.Mail("example.com/john");
    std::int32_t no = -1;
    EXPECT_TRUE(SaveAccount("example.com", inside, no, "admin"));
    TUserSetting odbc = MakeAccount(aaMailingList, "db");
    odbc.Variant.List.SendAllLists = alODBC;
    // With alODBC the field names a data source and not a file, so the path rules do not apply and
    // the ".." in it is accepted.
    odbc.Variant.List.ListFile = "DSN=../x";
    no = -1;
    EXPECT_TRUE(SaveAccount("example.com", odbc, no, "admin"));

    // A record written before these checks still cannot delete outside the
    // installation: removing it leaves the named file.
    TUserSetting legacy = MakeAccount(aaCatalog, "legacy");
    // Root() ends in a slash, so parent_path() yields the root folder itself and filename() its
    // name. The path leaves the installation and comes straight back in, ending at sentinel.txt.
    // It is still not followed: a ".." is reason enough to leave the file.
    legacy.Variant.Catalog.CatalogFile =
        "../" + fs::path(inst_.Root()).parent_path().filename().string() + "/sentinel.txt";
    TUserSetting outside = MakeAccount(aaNotification, "far");
    const std::string far = fs::path(inst_.Root()).parent_path().parent_path().string() +
                            "/outside-" + std::to_string(::getpid()) + "/filter.txt";
    testing::WriteRaw(far, "keep");
    outside.Variant.Notification.FilterFile = far;
    // Written past SaveAccount, which would refuse both paths. Removing such a record must still
    // succeed; just the deletion of the file it names is skipped.
    WriteAccounts("example.org", {legacy, outside});
    ASSERT_TRUE(RemoveAccountByAddress("far@example.org", "admin"));
    EXPECT_EQ(testing::ReadRaw(far), "keep");
    ASSERT_TRUE(RemoveAccountByAddress("legacy@example.org", "admin"));
    EXPECT_EQ(testing::ReadRaw(sentinel), "keep") << "a '..' path is never followed";
    fs::remove_all(fs::path(far).parent_path());
}

// The folder holding a removed account's file is swapped, over and over,
// for a link to an outside folder holding a file of the same name: the
// removal checks the path and must then delete what it checked, never the
// outside file.
TEST_F(AccountSaveTest, AFolderSwappedForALinkNeverLetsARemovalOut) {
    testing::TempDir outside;
    testing::WriteRaw(outside.File("filter.txt"), "OUTSIDE");
    const std::string folder = inst_.Root() + "filters/x";
    const std::string alt = inst_.Root() + "filters/alt";
    fs::create_directories(folder);
    fs::create_directory_symlink(outside.Path(), alt);
    TUserSetting note = MakeAccount(aaNotification, "note");
    note.Variant.Notification.FilterFile = "filters/x/filter.txt";

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        const auto exchange = [&] {
            // RENAME_EXCHANGE swaps the two names in one atomic step, so the folder's name exists
            // at each moment and leads either to the real folder or to the link. Two separate
            // renames would leave a gap in which a removal finds nothing.
            return ::syscall(SYS_renameat2, AT_FDCWD, folder.c_str(), AT_FDCWD, alt.c_str(),
                             RENAME_EXCHANGE) == 0;
        };
        while (!stop) {
            // Only while the folder stands at its own name.
            if (!fs::exists(folder + "/filter.txt"))
                testing::WriteRaw(folder + "/filter.txt", "inside");
            if (!exchange()) break;
            std::this_thread::yield();
            // Swaps back, so a completed round ends with the real folder at its own name. As stop
            // is tested just between rounds, the code after join can rely on that.
            if (!exchange()) break;
            ++swaps;
        }
    });
    // The loop ends after 5000 tries or three seconds, or as soon as the outside file is gone,
    // which is the failure looked for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int tries = 0;
    for (; tries < 5000 && std::chrono::steady_clock::now() < deadline &&
           fs::exists(outside.File("filter.txt"));
         ++tries)
        CleanUpRemovedAccount("example.com", note, "admin");
    stop = true;
    swapper.join();
    // If the file system does not support the exchange, the thread ends at once and the removals
    // run without any race. This check keeps the test from passing in that case.
    EXPECT_GT(swaps.load(), 0) << "the folder was never swapped";
    ASSERT_TRUE(fs::exists(outside.File("filter.txt"))) << "deleted after " << tries << " tries";
    EXPECT_EQ(testing::ReadRaw(outside.File("filter.txt")), "OUTSIDE");
    // With the folder in place the file goes.
    ASSERT_FALSE(fs::is_symlink(folder));
    testing::WriteRaw(folder + "/filter.txt", "inside");
    CleanUpRemovedAccount("example.com", note, "admin");
    EXPECT_FALSE(fs::exists(folder + "/filter.txt"));
}

TEST_F(AccountSaveTest, SQLStorageSavesAndDeletesRows) {
    ResetDatabaseLayer();
    // Reports the database layer as loaded, so that the storage mode set next leads to the hooks
    // below and not to users.cfg.
    DatabaseLoadHook().Set([] { return true; });
    MailServer().Config.C_System_Storage_Accounts_StorageMode = dbDB;
    TAccountStoreDatabase& db = AccountStoreDatabase();
    Strings rows;
    // Plays the part of the table: -1 asks for a new row, which gets id 41. In SQL storage this
    // row id takes the place of the record number, so it need not be below the number of accounts.
    db.SaveAccount.Set([&](std::string_view domain, TUserSetting& s, std::int32_t& id) {
        rows.push_back("save " + std::string(domain) + " " + s.Aliases.str() + " " +
                       std::to_string(id));
        if (id == -1) id = 41;
        return true;
    });
    db.LoadAccountRecord.Set([&](std::string_view, TUserSetting& s, std::int32_t id) {
        s = MakeUser(id == 41 ? "john" : "other", "john", "pw");
        s.Variant.User.MailboxPath = "example.com/john/";
        return std::int32_t{1000};
    });
    db.DeleteAccount.Set([&](std::int32_t id) {
        rows.push_back("delete " + std::to_string(id));
        return true;
    });
    const std::string config = inst_.Config("example.com/domain.cfg");
    // Sets the file's time back an hour, so that a touch shows up whatever the resolution of file
    // times. The value is then read back, since the file system may have rounded it.
    fs::last_write_time(config, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto old = fs::last_write_time(config);

    TUserSetting john = MakeUser("john", "john", "pw");
    std::int32_t no = -1;
    ASSERT_TRUE(SaveAccount("example.com", john, no, "admin"));
    EXPECT_EQ(no, 41);
    EXPECT_EQ(fs::last_write_time(config), old) << "a new row invalidates nothing";
    john.NameComment = "John";
    ASSERT_TRUE(SaveAccount("example.com", john, no, "admin"));
    EXPECT_GT(fs::last_write_time(config), old) << "an update makes cached accounts stale";
    ASSERT_TRUE(RemoveAccountRecord("example.com", 41, "admin"));
    EXPECT_EQ(rows, (Strings{"save example.com john -1", "save example.com john 41", "delete 41"}));
    EXPECT_FALSE(fs::exists(inst_.Config("example.com/users.cfg")));

    // The hooks outlive this test, while the functions set in them refer to the local variable
    // rows. They have to be reset before it goes out of scope.
    db.SaveAccount.Reset();
    db.LoadAccountRecord.Reset();
    db.DeleteAccount.Reset();
    ResetDatabaseLayer();
}

TEST_F(AccountSaveTest, SettingPasswords) {
    NewUser("example.com", "john");
    TUserSetting copy;
    EXPECT_TRUE(SetAccountPassword("john@example.com", "n3w-Secret", &copy, "admin"));
    EXPECT_EQ(copy.Variant.User.Password.str(), "n3w-Secret");
    TUserSetting found;
    ASSERT_TRUE(FindAccount("john@example.com", found));
    EXPECT_EQ(found.Variant.User.Password.str(), "n3w-Secret");

    EXPECT_FALSE(SetAccountPassword("nobody@example.com", "x", nullptr, "admin"));
    // A tab is not printable, so this is refused although the password policy is still off. The
    // policy is a second check, switched on just below.
    EXPECT_FALSE(SetAccountPassword("john@example.com", "tab\there", nullptr, "admin"));
    MailServer().Config.C_Accounts_Policies_Pass_Enable = 1;
    MailServer().C_Accounts_Policies_Pass_UserAlias = 1;
    // Differs from the alias john in letter case alone, and is refused because the comparison with
    // the alias ignores case. The lookup that follows shows that the refused attempts left the
    // earlier password in place.
    EXPECT_FALSE(SetAccountPassword("john@example.com", "John", nullptr, "admin"));
    ASSERT_TRUE(FindAccount("john@example.com", found));
    EXPECT_EQ(found.Variant.User.Password.str(), "n3w-Secret");
}

TEST_F(AccountSaveTest, AnAppendAfterAnInterruptedWriteStartsAtARecordBoundary) {
    NewUser("example.com", "john");
    const std::string file = inst_.Config("example.com/users.cfg");
    // Imitates a write that broke off: one whole record and 1000 stray bytes, 3848 in all. The
    // next record must start at 2848, the last whole boundary, and not at the end of the file. It
    // then covers the stray bytes, and the file is 5696 bytes long.
    testing::WriteRaw(file, testing::ReadRaw(file) + std::string(1000, '\7'));
    NewUser("example.com", "jane");
    EXPECT_EQ(fs::file_size(file), 2u * 2848);
    EXPECT_EQ(Aliases("example.com"), (Strings{"john", "jane"}));
}

TEST_F(AccountSaveTest, UsersFileIsNeverMissingDuringRemovals) {
    std::vector<TUserSetting> records;
    for (int i = 0; i < 60; ++i) records.push_back(MakeUser("user" + std::to_string(i)));
    WriteAccounts("example.com", records);
    const std::string file = inst_.Config("example.com/users.cfg");
    std::atomic<bool> stop{false};
    std::atomic<int> missing{0};
    std::atomic<int> partial{0};
    // Looks at the file as another process would, by name and without a lock. It counts the
    // moments when the name is missing or the size is not a multiple of 2848, as would happen if
    // the file were deleted first or rewritten in place.
    std::thread watcher([&] {
        while (!stop) {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0)
                ++missing;
            else if (st.st_size % 2848 != 0)
                ++partial;
        }
    });
    for (int i = 0; i < 59; ++i) ASSERT_TRUE(RemoveAccountRecord("example.com", 0, "admin"));
    stop = true;
    watcher.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(partial.load(), 0);
    // While eight or more records are left the last one takes the place of
    // record 0 (user59, user58, ... user7 go there and out), then the file
    // is replaced: user1 to user6 are removed in order.
    EXPECT_EQ(Aliases("example.com"), Strings{"user6"});
}

TEST_F(AccountSaveTest, TwoProcessesSavingIntoOneDomain) {
    constexpr int kPerChild = 150;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // Takes out the recorder's groupware hook in the child; an unset hook makes its step
            // be skipped.
            AccountStoreServices().GroupwareCall.Reset();
            bool ok = true;
            for (int i = 0; i < kPerChild && ok; ++i) {
                TUserSetting user = MakeUser("p" + std::to_string(c) + "-" + std::to_string(i), "m",
                                             "pw" + std::to_string(i));
                // Asks for an append each time, so both processes compete for the same next
                // position. Had they read the record count without a common lock, two saves would
                // pick the same number and one would overwrite the other.
                std::int32_t no = -1;
                ok = SaveAccount("example.com", user, no, "child");
            }
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        pid_t done = 0;
        // With WNOHANG waitpid returns 0 while the child is running, so the loop can poll against
        // the deadline. A child stuck on a lock is then killed and reaped, and done, still 0,
        // fails the check below.
        while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_EQ(done, child) << "the child did not end in time";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> seen;
    for (const TUserSetting& s : Records("example.com")) {
        EXPECT_EQ(s.Kind, aaUser);
        EXPECT_EQ(s.Variant.User.MailboxPath.str(), "example.com/" + s.Aliases.str() + "/");
        const std::string alias = s.Aliases.str();
        // The password repeats the number in the alias: "p1-12" has its dash at index 2, so the
        // rest is "12" and the password must be "pw12". Together with the mailbox path this
        // catches a record put together from two different saves.
        EXPECT_EQ(s.Variant.User.Password.str(), "pw" + alias.substr(alias.find('-') + 1));
        EXPECT_TRUE(seen.insert(alias).second) << alias;
    }
    EXPECT_EQ(seen.size(), 2u * kPerChild) << "no save was lost";
}

}  // namespace
}  // namespace corvane
