#include "mail/imap/SharedMailboxes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/SharedFolders.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "mail/testing/SharedFolderFixture.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

class SharedMailboxesTest : public testing::SharedFolderFixture {};

TEST_F(SharedMailboxesTest, NamesResolveToTheirFolderOwnerAndACLFile) {
    struct Case {
        const char* User;
        std::string Name;
        bool Resolves;
        // Compared with the general and the specific part of the info, which must agree on the
        // kind.
        TSharingType Kind;
        const char* Owner;      // OwnerAddress
        const char* FolderDir;  // below the mail folder
        const char* ACLFile;    // below the mail folder
        // Keeps the case the client typed, so "company/Reports" stays in lower case although the
        // folder is published as Company. Only the inbox level is rewritten, to "inbox".
        const char* IMAPName;
    };
    // A public row shows the published folder replaced by its storage path. "company/Reports"
    // matches Company, which stands for bob's Public folder, and the rest is joined below it,
    // giving x.com/bob/Public/Reports/. Whole publishes the entire mailbox, so
    // "Whole/Projects/2024" lands directly in x.com/bob/Projects/2024/.
    const Case cases[] = {
        {"alice@x.com", "INBOX", true, NoSharing, "alice@x.com", "x.com/alice/inbox/",
         "x.com/alice/acl.dat", "inbox"},
        {"alice@x.com", "Work", true, NoSharing, "alice@x.com", "x.com/alice/Work/",
         "x.com/alice/acl.dat", "Work"},
        // The spam folder maps to "~spam" for an account that sees it, and
        // stays a plain folder for one that does not.
        {"alice@x.com", "Spam", true, NoSharing, "alice@x.com", "x.com/alice/~spam/",
         "x.com/alice/acl.dat", "Spam"},
        {"dave@x.com", "Spam", true, NoSharing, "dave@x.com", "x.com/dave/Spam/",
         "x.com/dave/acl.dat", "Spam"},
        {"alice@x.com", "~bob@x.com/Projects/2024", true, UserSharing, "bob@x.com",
         "x.com/bob/Projects/2024/", "x.com/bob/acl.dat", "~bob@x.com/Projects/2024"},
        {"alice@x.com", "~bob@x.com", true, UserSharing, "bob@x.com", "x.com/bob/",
         "x.com/bob/acl.dat", "~bob@x.com"},
        {"alice@x.com", "~bob@x.com/Inbox", true, UserSharing, "bob@x.com", "x.com/bob/inbox/",
         "x.com/bob/acl.dat", "~bob@x.com/inbox"},
        {"alice@x.com", "~bob@x.com/Spam", true, UserSharing, "bob@x.com", "x.com/bob/~spam/",
         "x.com/bob/acl.dat", "~bob@x.com/Spam"},
        // Public names compare without regard to case.
        {"alice@x.com", "company/Reports", true, PublicSharing, "bob@x.com",
         "x.com/bob/Public/Reports/", "x.com/bob/acl.dat", "company/Reports"},
        {"alice@x.com", "Company", true, PublicSharing, "bob@x.com", "x.com/bob/Public/",
         "x.com/bob/acl.dat", "Company"},
        {"alice@x.com", "Default", true, PublicSharing, "bob@x.com", "x.com/bob/inbox/",
         "x.com/bob/acl.dat", "Default"},
        {"alice@x.com", "Whole/Projects/2024", true, PublicSharing, "bob@x.com",
         "x.com/bob/Projects/2024/", "x.com/bob/acl.dat", "Whole/Projects/2024"},
        {"alice@x.com", "Whole/inbox", true, PublicSharing, "bob@x.com", "x.com/bob/inbox/",
         "x.com/bob/acl.dat", "Whole/inbox"},
        {"alice@x.com", "Archive/2026", true, VirtualReadOnlyFolder, "alice@x.com",
         "archive/x.com/alice/2026/", "archive/x.com/alice/acl.dat", "Archive/2026"},
        {"carol@y.com", "YOnly/2024", true, PublicSharing, "bob@x.com", "x.com/bob/Projects/2024/",
         "x.com/bob/acl.dat", "YOnly/2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.User) + " " + c.Name);
        TIMAPConnection& session = Session(c.User);
        TMailboxInfo info;
        // A failed ASSERT leaves the whole test, so the rows after it do not run. The trace set
        // above tells which user and name it was.
        ASSERT_EQ(ResolveMailbox(session, c.Name, info), c.Resolves);
        if (!c.Resolves) continue;
        EXPECT_EQ(info.General.Kind, c.Kind);
        EXPECT_EQ(info.Specific.Kind, c.Kind);
        EXPECT_EQ(info.Specific.OwnerAddress, c.Owner);
        // The resolved directory ends with '/', which is why the expected paths in the table do
        // too.
        EXPECT_EQ(info.Specific.FolderDir, Mail(c.FolderDir));
        EXPECT_EQ(info.Specific.ACLFile, Mail(c.ACLFile));
        EXPECT_EQ(info.General.IMAPName, c.IMAPName);
    }

    // Names that resolve to nothing: no level climbs out, no name is
    // absolute, no NUL; "~" alone and "~" with a word are no account's; an
    // owner that is missing or not a user; a folder that is not there; and
    // public folders hidden from the user (the owner does not see his own,
    // x.com does not see one published to y.com).
    const struct {
        const char* User;
        // A std::string and not a C string, because two rows hold a NUL. The explicit lengths 7
        // and 5 keep it in the name; without them the literal would end at the NUL and become
        // plain "Work", which resolves.
        std::string Name;
    } refused[] = {
        {"alice@x.com", ".."},
        {"alice@x.com", "//x"},
        {"alice@x.com", "/x.com/bob"},
        {"alice@x.com", std::string("Work\0/x", 7)},
        {"alice@x.com", std::string("Work\0", 5)},
        {"alice@x.com", "~"},
        {"alice@x.com", "~bob"},
        {"alice@x.com", "Work/../../bob"},
        {"alice@x.com", "~bob@x.com/../alice"},
        {"alice@x.com", "~bob@x.com/Projects/../../../y.com/carol"},
        {"alice@x.com", "Company/../../dave"},
        {"alice@x.com", "Archive/../../../x.com/bob"},
        {"alice@x.com", "~nobody@x.com/inbox"},
        {"alice@x.com", "~team@x.com/nothing"},
        {"alice@x.com", "Work/Missing"},
        {"bob@x.com", "Company"},
        {"alice@x.com", "YOnly/2024"},
        {"carol@y.com", "Default"},
    };
    for (const auto& r : refused) {
        TMailboxInfo info;
        EXPECT_FALSE(ResolveMailbox(Session(r.User), r.Name, info)) << r.User << " " << r.Name;
    }
}

TEST_F(SharedMailboxesTest, ALinkOutOfTheMailboxResolvesToNothing) {
    fs::create_directories(Mail("elsewhere"));
    // As text the path stays inside bob's mailbox and no level is "..", so only a check of where
    // the link leads can refuse it.
    fs::create_symlink(Mail("elsewhere"), Mail("x.com/bob/Projects/Out"));
    fs::create_symlink(Mail("y.com/carol"), Mail("x.com/alice/Carol"));
    TMailboxInfo info;
    EXPECT_FALSE(ResolveMailbox(Session("alice@x.com"), "~bob@x.com/Projects/Out", info));
    EXPECT_FALSE(ResolveMailbox(Session("alice@x.com"), "Carol", info));
    // The link is now a middle level, and what lies below it must be refused as well.
    EXPECT_FALSE(ResolveMailbox(Session("alice@x.com"), "Carol/inbox", info));

    // A published folder that leaves the owner's mailbox is refused too.
    WriteRaw(inst_.Config("sharedimap.dat"), "bob@x.com/../../y.com/carol;Stolen;*;0\r\n");
    // The entry is open to everybody ("*"), so hiding it from alice cannot be the reason for the
    // refusal. Only the ".." levels in the published folder are.
    ASSERT_TRUE(LoadSharedFolders());
    EXPECT_FALSE(ResolveMailbox(Session("alice@x.com"), "Stolen/inbox", info));
    // A refused name must not leave a directory behind either.
    EXPECT_FALSE(fs::exists(Mail("x.com/y.com")));
}

TEST_F(SharedMailboxesTest, ThePrefixIsCaseSensitiveAndTheTildeAlwaysWorks) {
    SetSharedFolderNames("Other/", "Archive");
    // Gives alice an own folder that differs from the prefix only in case, so "other/..." names
    // something below her own mailbox.
    fs::create_directories(Mail("x.com/alice/other"));
    const struct {
        const char* Name;
        bool Shared;
    } cases[] = {
        {"Other/bob@x.com/Projects/2024", true},
        {"~bob@x.com/Projects/2024", true},
        {"other/bob@x.com/Projects/2024", false},
    };
    for (const auto& c : cases) {
        TMailboxInfo info;
        const bool resolved = ResolveMailbox(Session("alice@x.com"), c.Name, info);
        // The third row passes whether the name resolves to nothing or to an own folder; it just
        // must not become another account's folder.
        EXPECT_EQ(resolved && info.General.Kind == UserSharing, c.Shared) << c.Name;
        if (c.Shared) {
            // The share name carries the configured prefix even when the client typed "~".
            EXPECT_EQ(info.General.ShareName, "Other/bob@x.com") << c.Name;
        }
    }
    std::string address;
    EXPECT_TRUE(IsOtherUserRoot("Other/bob@x.com", address));
    EXPECT_EQ(address, "bob@x.com");
    // A root has nothing after the address. The '/' inside the prefix does not count, but the one
    // before Projects does.
    EXPECT_FALSE(IsOtherUserRoot("Other/bob@x.com/Projects", address));
    EXPECT_EQ(OtherUserAccountOf("~carol@y.com/inbox"), "carol@y.com");
    // Without an '@' after the prefix the name is no account's, so the address comes back empty.
    EXPECT_EQ(OtherUserAccountOf("~carol/inbox"), "");
}

TEST_F(SharedMailboxesTest, ContainersResolveOnlyWhereAllowed) {
    TIMAPConnection& session = Session("alice@x.com");
    TMailboxInfo info;
    EXPECT_TRUE(ResolveMailbox(session, "Whole/Box", info));
    // The last argument refuses containers; the same name resolved one line earlier without it.
    EXPECT_FALSE(ResolveMailbox(session, "Whole/Box", info, false, true));
    EXPECT_TRUE(IsWrapperOnlyFolder(Mail("x.com/bob/Box")));
    // Names that begin with '.' do not count as content, so the folder is still a bare container,
    // with or without the trailing '/'. The message file written afterwards ends that.
    WriteRaw(Mail("x.com/bob/Box/.hidden"), "");
    EXPECT_TRUE(IsWrapperOnlyFolder(Mail("x.com/bob/Box/")));
    WriteRaw(Mail("x.com/bob/Box/1.imap"), "x");
    EXPECT_FALSE(IsWrapperOnlyFolder(Mail("x.com/bob/Box")));
}

TEST_F(SharedMailboxesTest, TheNearestMailboxAboveANewName) {
    TIMAPConnection& session = Session("alice@x.com");
    const struct {
        const char* Name;
        bool Found;
        const char* Dir;
        const char* Rest;
    } cases[] = {
        {"Work/New/Deeper", true, "x.com/alice/Work/", "New/Deeper"},
        {"Fresh", true, "x.com/alice/", "Fresh"},
        {"~bob@x.com/Projects/2025", true, "x.com/bob/Projects/", "2025"},
        {"COMPANY/Reports/Q1", true, "x.com/bob/Public/Reports/", "Q1"},
    };
    // For "Work/New/Deeper" the ancestor "Work/New" is tried first and fails, then "Work" resolves
    // and leaves "New/Deeper". "Fresh" has no ancestor but the empty name, so the mailbox root is
    // the answer and the whole name remains.
    for (const auto& c : cases) {
        TMailboxInfo info;
        std::string rest;
        EXPECT_EQ(ResolveNearestMailbox(session, c.Name, info, false, false, false, rest), c.Found)
            << c.Name;
        EXPECT_EQ(info.Specific.FolderDir, Mail(c.Dir)) << c.Name;
        EXPECT_EQ(rest, c.Rest) << c.Name;
    }
}

TEST_F(SharedMailboxesTest, TheGroupwareLinkComesFirstInGroupwareMode) {
    testing::FakeGWFolderLink link;
    TIMAPConnection& session = GroupwareSession("alice@x.com", link);
    TMailboxInfo info;
    ASSERT_TRUE(ResolveMailbox(session, "Calendar", info));
    EXPECT_TRUE(info.Specific.IsGroupwareFolder);
    // With the link left out, Calendar is looked up like any other name, and alice has no such
    // folder.
    EXPECT_FALSE(ResolveMailbox(session, "Calendar", info, false, false, true));
    // Restricted to the link, a name that only exists in the mailbox is not found.
    EXPECT_FALSE(ResolveMailbox(session, "Work", info, true));
    EXPECT_TRUE(ResolveMailbox(session, "Work", info));
    // The same info was filled for Calendar earlier, so this also shows that the groupware flag
    // does not survive into a later result.
    EXPECT_FALSE(info.Specific.IsGroupwareFolder);
}

TEST_F(SharedMailboxesTest, EnsureWrapperFoldersMakesOnlyTheLimitsChain) {
    const std::string base = Mail("x.com/alice/a");
    fs::create_directories(base);
    // The result is false although folders were made: it reports on the path itself, and "x" lies
    // below the limit, so it is not created. The limit covers only "b" and "b/c".
    ASSERT_FALSE(EnsureWrapperFolders(base + "/b/c/x", base + "/b/c/"));
    EXPECT_TRUE(fs::exists(base + "/b/wrapper.dat"));
    EXPECT_TRUE(fs::exists(base + "/b/c/wrapper.dat"));
    EXPECT_FALSE(fs::exists(base + "/b/c/x"));
    // The folder existed before the call, and existing folders get no marker.
    EXPECT_FALSE(fs::exists(base + "/wrapper.dat"));
    EXPECT_EQ(fs::file_size(base + "/b/c/wrapper.dat"), 0u);
    // An existing path succeeds at once, whatever the limit.
    EXPECT_TRUE(EnsureWrapperFolders(base + "/b/c", base + "/b/c"));
}

TEST_F(SharedMailboxesTest, SharingUsersAreAddedOnceAndNoLineIsInjected) {
    TUserSetting alice;
    ASSERT_TRUE(FindAccount("alice@x.com", alice, false));
    const std::string file = Mail("x.com/alice/sharingimapusers.dat");
    EXPECT_TRUE(UpdateSharingUsers(alice, "alice@x.com", "bob@x.com", true));
    EXPECT_TRUE(UpdateSharingUsers(alice, "alice@x.com", "BOB@x.com", true));
    EXPECT_TRUE(UpdateSharingUsers(alice, "alice@x.com", "carol@y.com", true));
    // Written as it stands, this value would become two lines and so two list members. It is
    // refused as no address, like "nobody" below.
    EXPECT_FALSE(UpdateSharingUsers(alice, "alice@x.com", "eve@x.com\r\nmallory@x.com", true));
    EXPECT_FALSE(UpdateSharingUsers(alice, "alice@x.com", "nobody", true));
    // Compared as raw bytes: one address per line, each ended by CR LF, in the order they were
    // added.
    EXPECT_EQ(ReadRaw(file), "bob@x.com\r\ncarol@y.com\r\n");
    EXPECT_TRUE(UpdateSharingUsers(alice, "alice@x.com", "Bob@X.com", false));
    std::vector<std::string> list;
    EXPECT_EQ(LoadSharingUsers(alice, "alice@x.com", list), file);
    EXPECT_EQ(list, std::vector<std::string>{"carol@y.com"});
}

TEST_F(SharedMailboxesTest, PublishingASharedAccountKeepsWhatAnotherProcessWrote) {
    // The table in memory knows nothing of a line another process added.
    const std::string tableFile = inst_.Config("sharedimap.dat");
    // Changes the file only. Saving the table from memory alone would drop this line, so
    // publication has to take in what the file holds.
    WriteRaw(tableFile, ReadRaw(tableFile) + "carol@y.com/inbox;Carol;*;0\r\n");
    fs::create_directories(Mail("x.com/team"));
    ASSERT_TRUE(UpdateSharedFolder("team@x.com", "Team", {"alice@x.com", "dave@x.com;Dave"},
                                   kRightLookup | kRightRead | kRightInsert, true));
    const std::string table = ReadRaw(tableFile);
    EXPECT_NE(table.find("carol@y.com/inbox;Carol;*;0\r\n"), std::string::npos) << table;
    // The "." stands for the whole mailbox, and the empty third field is the allowed list, which
    // means everybody.
    EXPECT_NE(table.find("team@x.com/.;Team;;1\r\n"), std::string::npos) << table;
    // The index counts from 0, so five entries come before the new one.
    EXPECT_EQ(FindSharedFolderEntry("Team", "team@x.com"), 5);

    const std::string aclFile = Mail("x.com/team/acl.dat");
    TACLTable acl = LoadACL(aclFile, true);
    // The table gives the rights mask plus one, and 0 for an address without an entry, as seen for
    // dave after he leaves.
    EXPECT_EQ(acl.Get(".", "alice@x.com"),
              (kRightLookup | kRightRead | kRightInsert | kRightAutomatic) + 1);
    EXPECT_EQ(acl.Get(".", "dave@x.com"),
              (kRightLookup | kRightRead | kRightInsert | kRightAutomatic) + 1);

    // A member set by hand stays; an automatic member who left goes.
    ASSERT_TRUE(SetACLEntry(".", "carol@y.com", "team@x.com", nullptr, nullptr, false, false, false,
                            "lr", true, aclFile));
    // The table is searched by account here, so a new share name renames the entry instead of
    // adding a second one.
    ASSERT_TRUE(UpdateSharedFolder("team@x.com", "Team Renamed", {"alice@x.com"},
                                   kRightLookup | kRightRead, true));
    // The publication rewrote acl.dat, and the copy loaded before it does not follow.
    acl = LoadACL(aclFile, true);
    EXPECT_NE(acl.Get(".", "alice@x.com"), 0u);
    EXPECT_EQ(acl.Get(".", "dave@x.com"), 0u);
    // This entry lacks the automatic bit, which is what sets it apart from dave's and keeps it
    // when the member list no longer names its address.
    EXPECT_EQ(acl.Get(".", "carol@y.com"), (kRightLookup | kRightRead) + 1);
    EXPECT_NE(ReadRaw(tableFile).find("team@x.com/.;Team Renamed;;1\r\n"), std::string::npos);

    // Withdrawn: the entry and the ACL file go.
    ASSERT_TRUE(UpdateSharedFolder("team@x.com", "Team Renamed", {}, 0, false));
    // Searched by account and not by share name, so an entry left under either name would be
    // found.
    EXPECT_EQ(ReadRaw(tableFile).find("team@x.com"), std::string::npos);
    EXPECT_FALSE(fs::exists(aclFile));
    EXPECT_FALSE(UpdateSharedFolder("team@x.com", "", {}, 0, true));
}

TEST_F(SharedMailboxesTest, TheSettingsGiveThePrefixAndTheArchiveName) {
    MailServer().C_GW_SharedAccountPrefix = "Andere\\";
    MailServer().C_System_Tools_AutoArchive_IMAPArchiveName = "Ablage \xC3\xA4lter";
    RefreshSharedFolderSettings();
    EXPECT_EQ(SharedAccountPrefix(), "Andere/");
    // The two bytes C3 A4 are U+00E4. Its sixteen bits, cut into groups of six and padded, are 0,
    // 14 and 16, in base64 "AOQ", which modified UTF-7 writes as "&AOQ-".
    EXPECT_EQ(IMAPArchiveName(), "Ablage &AOQ-lter");
    MailServer().C_GW_SharedAccountPrefix = "";
    MailServer().C_System_Tools_AutoArchive_IMAPArchiveName = "";
    RefreshSharedFolderSettings();
    EXPECT_EQ(SharedAccountPrefix(), "Andere/") << "an empty prefix setting keeps the prefix";
    // Unlike the prefix, an empty archive name is taken over and switches the archive off, so
    // "Archive/2026", which resolves under the default name, finds nothing below.
    EXPECT_EQ(IMAPArchiveName(), "");
    TMailboxInfo info;
    EXPECT_FALSE(ResolveMailbox(Session("alice@x.com"), "Archive/2026", info));
}

TEST_F(SharedMailboxesTest, AboveTheSharedRoots) {
    EXPECT_TRUE(IsAboveSharedRoot("", "alice@x.com"));
    EXPECT_TRUE(IsAboveSharedRoot("~", "alice@x.com"));
    EXPECT_TRUE(IsAboveSharedRoot("company", "alice@x.com"));
    // YOnly is published to y.com, so it is a shared root for carol but not for alice.
    EXPECT_FALSE(IsAboveSharedRoot("YOnly", "alice@x.com"));
    EXPECT_TRUE(IsAboveSharedRoot("YOnly", "carol@y.com"));
    // A name below a public folder is neither the folder nor an ancestor of it.
    EXPECT_FALSE(IsAboveSharedRoot("Company/Reports", "alice@x.com"));
}

}  // namespace
}  // namespace corvane
