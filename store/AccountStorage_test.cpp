// Account folders by kind, account addresses across clusters, the removal
// of an account's storage (and that it never leaves the mail root), the
// defaults of new records and the confinement of record paths.
#include "store/AccountStorage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainSideFiles.h"
#include "store/internal/ServicesRecorder.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::MakeAccount;
using testing::MakeUser;
using testing::ServicesRecorder;
using testing::WriteAccounts;

// Each case builds account records or folders by hand, calls the storage functions and checks the
// path, address or record they give back, or what is left on disk. GoogleTest makes a new fixture,
// and with it a new inst_, for every test, while the settings live in the global MailServer();
// SetUp therefore assigns the ones these tests depend on, and a test that switches groupware off
// does not affect the next. Groupware calls are observed through a ServicesRecorder that a test
// creates before it deletes anything.
class AccountStorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
        MailServer().C_GW_General_Disable = 0;
        MailServer().C_GW_SuperUser = "gwsuperuser";
        MailServer().C_GW_SuperPass = "secret";
        // The order counts: example.com comes first and is the primary domain. A record's
        // DomainIndex counts from 1, so 2 means example.org and 0 names no domain.
        inst_.AddDomains({"example.com", "example.org"});
    }
    // A folder with one file, below the mail root.
    std::string MakeMailFolder(const std::string& rel) {
        // The folder gets a file so that a deletion has content to remove, and the result ends
        // with '/' like the folder paths the storage functions produce.
        fs::create_directories(inst_.Mail(rel));
        testing::WriteRaw(inst_.Mail(rel) + "/1.imap", "message");
        return inst_.Mail(rel) + "/";
    }

    testing::TestInstallation inst_;
};

// Covers the root, the separators and the choice of the last folder. The expected text is built
// from the root at run time, so it holds wherever the installation lies.
TEST_F(AccountStorageTest, MailboxPathsFollowTheRoot) {
    const std::string root = inst_.MailFolder();
    struct Case {
        const char* path;
        bool inbox;
        const char* sub;
        std::string want;
    };
    // SubFolder wins over Inbox: "Sent;x" gives its first item, hence ".../john/Sent/" even with
    // inbox set. In ";x" the first item is empty, so the inbox flag decides again and the path
    // ends in "inbox/".
    const Case cases[] = {
        {"example.com/john", false, "", root + "example.com/john/"},
        {"example.com/john", true, "", root + "example.com/john/inbox/"},
        {"example.com/john", true, "Sent;x", root + "example.com/john/Sent/"},
        {"example.com/john//", false, "", root + "example.com/john/"},
        {"example.com\\john", false, "", root + "example.com/john/"},
        {"/data/john", false, "", "/data/john/"},
        {"\\data\\john", true, "", "/data/john/inbox/"},
        {"example.com/john", true, ";x", root + "example.com/john/inbox/"},
    };
    for (const Case& c : cases) {
        std::string path;
        GetAccountMailboxPath(c.path, c.inbox, c.sub, path);
        EXPECT_EQ(path, c.want) << c.path << " " << c.sub;
    }
}

TEST_F(AccountStorageTest, FoldersByKindAndAddress) {
    TUserSetting user = MakeUser("john", "john");
    user.Variant.User.MailboxPath = "example.com/john";
    std::string folder;
    GetAccountFolder(user, "john@example.com", folder);
    EXPECT_EQ(folder, inst_.Mail("example.com/john/"));

    // A list's folder follows its domain index, else its address.
    TUserSetting list = MakeAccount(aaMailingList, "news;info");
    // The index outranks the address: with 2 the list lands in example.org although the address
    // says example.com. The folder is named after "news", the first of the two aliases.
    list.DomainIndex = 2;
    GetAccountFolder(list, "news@example.com", folder);
    EXPECT_EQ(folder, inst_.Mail("example.org/news/"));
    list.DomainIndex = 0;
    GetAccountFolder(list, "news@example.com", folder);
    EXPECT_EQ(folder, inst_.Mail("example.com/news/"));

    // Only the domain part is lower-cased; "Mary" keeps its capital. The result is relative,
    // without the mail root in front.
    GetAddressFolder("Mary@Example.ORG", folder);
    EXPECT_EQ(folder, "example.org/Mary/");
    GetAddressFolder("mary", folder);
    EXPECT_EQ(folder, "example.com/mary/") << "no domain: the primary domain";

    // The index was set to 0 above and has to name a domain again, because GetAccountAddress takes
    // no address to fall back on.
    list.DomainIndex = 2;
    std::string address;
    GetAccountAddress(list, address);
    EXPECT_EQ(address, "news@example.org");
}

TEST_F(AccountStorageTest, ClusterAddressesNameTheMasterAndTheMemberFolder) {
    // The cluster lookup follows standard domains with a record.
    SaveDomainConfig(testing::MakeDomainConfig(), 0, true, "");
    // SaveDomainConfig counts domains from 0, unlike a record's DomainIndex: 0 is example.com and
    // 1 is example.org.
    SaveDomainConfig(testing::MakeDomainConfig(), 1, true, "");
    // The file must exist before LoadDomainClusters reads it. The first name, example.com, is the
    // master that canonical addresses use.
    testing::WriteRaw(inst_.Config("clusters.dat"), "example.com;example.org");
    LoadDomainClusters();
    TUserSetting mary = MakeUser("mary", "mary");
    mary.Variant.User.MailboxPath = "example.org/mary";
    WriteAccounts("example.org", {mary});

    std::string folder;
    // Mary is stored in example.org only, yet she is asked for under example.com; the lookup has
    // to go through the cluster to find her folder.
    GetAddressFolder("mary@example.com", folder);
    EXPECT_EQ(folder, "example.org/mary/") << "the member holding the account";
    GetAccountFolderByAddress("mary@example.org", folder);
    EXPECT_EQ(folder, inst_.Mail("example.org/mary/"));
    // The string still holds Mary's folder from the call before, so the empty result also shows
    // that a failed lookup clears its output.
    GetAccountFolderByAddress("nobody@example.org", folder);
    EXPECT_EQ(folder, "");

    std::string canonical;
    GetCanonicalAddress("mary@example.org", canonical);
    EXPECT_EQ(canonical, "mary@example.com");
    // No account matches, so the address is returned on its own, without the display name and the
    // angle brackets.
    GetCanonicalAddress("Someone <x@elsewhere.test>", canonical);
    EXPECT_EQ(canonical, "x@elsewhere.test");
}

TEST_F(AccountStorageTest, DeletingStorageStaysStrictlyInsideTheDomainFolder) {
    ServicesRecorder recorder;
    // The reply to LoginUser serves as the session that later calls carry: DeleteOwner is expected
    // with "S1" as its first argument.
    recorder.replies["LoginUser"] = "S1";
    const std::string john = MakeMailFolder("example.com/john");
    MakeMailFolder("example.com/jane");

    // The domain folder itself is not strictly inside the domain folder.
    EXPECT_TRUE(DeleteAccountStorage(inst_.Mail("example.com/"), "john@example.com"));
    // DeleteAccountStorage returns true even when it refuses a folder, so only the state of the
    // disk tells whether something was removed.
    EXPECT_TRUE(fs::exists(john));
    // Another domain's folder for an address of example.org.
    EXPECT_TRUE(DeleteAccountStorage(john, "john@example.org"));
    EXPECT_TRUE(fs::exists(john));

    // Drops the calls recorded so far, so that the exact list below belongs to this deletion
    // alone. The replies stay, since DeleteOwner still receives "S1".
    recorder.Clear();
    EXPECT_TRUE(DeleteAccountStorage(john, "john@example.com"));
    EXPECT_FALSE(fs::exists(john));
    EXPECT_TRUE(fs::exists(inst_.Mail("example.com/jane/1.imap")));
    EXPECT_EQ(recorder.GroupwareFunctions(),
              (std::vector<std::string>{"LoginUser", "DeleteOwner", "LogoutUser"}));
    EXPECT_EQ(recorder.CallsWith("GroupwareCall DeleteOwner"),
              std::vector<std::string>{"GroupwareCall DeleteOwner S1|john@example.com||"});

    // Without an address: anything strictly inside the mail root.
    EXPECT_TRUE(DeleteAccountStorage(inst_.MailFolder(), ""));
    EXPECT_TRUE(fs::exists(inst_.Mail("example.com/jane")));
    // The same folder was refused at the top of the test, where an address made the domain folder
    // the boundary. Without an address the boundary is the mail root, and the domain folder lies
    // strictly inside it.
    EXPECT_TRUE(DeleteAccountStorage(inst_.Mail("example.com/"), ""));
    EXPECT_FALSE(fs::exists(inst_.Mail("example.com")));
}

TEST_F(AccountStorageTest, DeletingStorageNeverLeavesTheMailRoot) {
    ServicesRecorder recorder;
    // A sentinel beside the installation's mail root.
    fs::create_directories(inst_.Root() + "etc");
    const std::string sentinel = inst_.Root() + "etc/passwd";
    testing::WriteRaw(sentinel, "keep");
    fs::create_directories(inst_.Mail("example.com"));
    // A symbolic link inside the domain folder that points out of it.
    fs::create_directory_symlink(inst_.Root() + "etc", inst_.Mail("example.com/link"));

    // Four ways out: ".." segments after a valid start, a link inside the domain folder, a bare
    // relative path, and an absolute path beside the mail root.
    const std::string attempts[] = {
        inst_.Mail("example.com/../../etc/"),
        inst_.Mail("example.com/link/"),
        "../../etc",
        inst_.Root() + "etc/",
    };
    // All attempts share one tree and run both with and without an address, because each form has
    // its own boundary. Comparing the content would reveal a rewritten sentinel as well as a
    // deleted one.
    for (const std::string& folder : attempts) {
        EXPECT_TRUE(DeleteAccountStorage(folder, "john@example.com")) << folder;
        EXPECT_TRUE(DeleteAccountStorage(folder, "")) << folder;
        EXPECT_EQ(testing::ReadRaw(sentinel), "keep") << folder;
    }
    // The link was itself the folder to delete, which is refused. A link found inside a folder
    // being deleted would be removed instead.
    EXPECT_TRUE(fs::is_symlink(inst_.Mail("example.com/link")));
}

TEST_F(AccountStorageTest, NoGroupwareCallsWhenGroupwareIsOff) {
    ServicesRecorder recorder;
    recorder.replies["LoginUser"] = "S1";
    MailServer().C_GW_General_Disable = 1;
    // With groupware off the folder must still go; the two halves of the deletion do not depend on
    // each other.
    DeleteAccountStorage(MakeMailFolder("example.com/john"), "john@example.com");
    EXPECT_TRUE(recorder.CallsWith("GroupwareCall").empty());
    EXPECT_FALSE(fs::exists(inst_.Mail("example.com/john")));

    // A failed log-in skips the other calls.
    MailServer().C_GW_General_Disable = 0;
    // With its reply gone, LoginUser yields no session. The empty folder in the next call leaves
    // the groupware half as the one thing to observe.
    recorder.replies.clear();
    DeleteAccountStorage("", "john@example.com");
    EXPECT_EQ(recorder.GroupwareFunctions(), std::vector<std::string>{"LoginUser"});
}

TEST_F(AccountStorageTest, DefaultsByKind) {
    TUserSetting user = MakeUser("john");
    InitAccountDefaults(user);
    EXPECT_EQ(user.Variant.User.Protocols, atIMAPPOP3);
    EXPECT_EQ(user.AntiSpamIndex, 1);
    EXPECT_EQ(user.Variant.User.QuarantineReports, rmDefault);
    // The password is generated, so its length is checked and not its text.
    EXPECT_GE(user.Variant.User.Password.size(), 8u) << "a password is generated";

    TUserSetting kept = MakeUser("john", "", "mine");
    InitAccountDefaults(kept);
    EXPECT_EQ(kept.Variant.User.Password.str(), "mine");

    TUserSetting list = MakeAccount(aaMailingList, "news");
    InitAccountDefaults(list);
    EXPECT_TRUE(list.Variant.List.SendToSender);
    EXPECT_TRUE(list.Variant.List.SeparateTo);
    EXPECT_EQ(list.Variant.List.ListSender, lsOwner);

    TUserSetting server = MakeAccount(aaListServer, "lists");
    InitAccountDefaults(server);
    EXPECT_TRUE(server.Variant.List.ListServer);
    EXPECT_TRUE(server.Variant.List.JoinRight && server.Variant.List.LeaveRight &&
                server.Variant.List.ListsRight && server.Variant.List.WhichRight &&
                server.Variant.List.ReviewRight && server.Variant.List.ListSubject);
    EXPECT_EQ(server.Variant.List.SendAllLists, alDomain);
    // Reads the record by byte offset, which ties this check to the layout of TUserSetting:
    // shifting the fields before that offset makes it fail.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&server)[2468], 6);

    TUserSetting note = MakeAccount(aaNotification, "note");
    InitAccountDefaults(note);
    EXPECT_EQ(note.Variant.Notification.Size, 128);
    EXPECT_TRUE(note.Variant.Notification.SendSubject && note.Variant.Notification.SendBody);
    EXPECT_EQ(note.Variant.Notification.Send, 1);
    EXPECT_EQ(note.Variant.Notification.Sender, lsOwner);

    TUserSetting route = MakeAccount(aaStaticRoute, "route");
    InitAccountDefaults(route);
    EXPECT_EQ(route.Variant.Route.ExternalFilter, rfAll);

    TUserSetting catalog = MakeAccount(aaCatalog, "files");
    InitAccountDefaults(catalog);
    EXPECT_EQ(catalog.Variant.Catalog.CatalogSender, lsOwner);
    EXPECT_TRUE(catalog.Variant.Catalog.CatalogGet && catalog.Variant.Catalog.CatalogDir &&
                catalog.Variant.Catalog.CatalogSubject && catalog.Variant.Catalog.CatalogSendTo);

    TUserSetting group = MakeAccount(aaGroup, "team");
    InitAccountDefaults(group);
    EXPECT_TRUE(group.Variant.List.SendToSender);
    EXPECT_EQ(group.Variant.List.ListSender, lsOwner);
    // Groups share Variant.List with mailing lists but not all defaults: SeparateTo is set for a
    // list and stays off for a group.
    EXPECT_FALSE(group.Variant.List.SeparateTo);

    TUserSetting exec = MakeAccount(aaExecutable, "run");
    // This kind has no defaults. Comparing the bytes of the whole record catches a change in any
    // field, not just in the ones a test would think to name.
    const TUserSetting before = exec;
    InitAccountDefaults(exec);
    EXPECT_EQ(testing::RecordBytes(exec), testing::RecordBytes(before));
}

TEST_F(AccountStorageTest, RecordPathsAreConfined) {
    struct Case {
        std::string path;
        bool ok;
    };
    // ".." counts only as a whole segment, so "john..x" passes. An absolute path needs the right
    // start and no ".." segment: Root() + "../x" begins inside the installation and is still
    // refused. The last case passes its length, 17, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"", true},
        {"example.com/john", true},
        {"example.com/john..x/", true},
        {"../../etc", false},
        {"example.com/../../etc", false},
        {"example.com\\..\\..\\etc", false},
        {"/etc", false},
        {"/etc/passwd", false},
        {inst_.Root() + "lists/news.txt", true},
        {inst_.Root() + "../x", false},
        {std::string("example.com/jo\0hn", 17), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsConfinedAccountPath(c.path), c.ok) << c.path;
}

TEST_F(AccountStorageTest, TheFolderHookGivesTheDomainFileOfTheAccount) {
    InstallAccountFolderHook();
    TUserSetting john = MakeUser("john", "john");
    john.Variant.User.MailboxPath = "example.com/john";
    fs::create_directories(inst_.Mail("example.com/john"));
    testing::WriteRaw(inst_.Mail("example.com/john/domain.dat"), "example.org\r\n");
    EXPECT_TRUE(IsDomainAllowedForAccount(john, "example.org", "example.com"));
    // The account's own domain is refused too, because its domain.dat lists example.org alone.
    EXPECT_FALSE(IsDomainAllowedForAccount(john, "example.com", "example.com"));
    // The hook is global and would outlive this test. The checks above are EXPECT and not ASSERT,
    // so a failure does not skip this line.
    AccountFolderHook().Reset();
}

}  // namespace
}  // namespace corvane
