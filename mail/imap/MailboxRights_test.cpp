#include "mail/imap/MailboxRights.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/delivery/IMAPFolderNames.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/imap/IMAPFolderHooks.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/SharedMailboxes.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "mail/testing/SharedFolderFixture.h"
#include "store/AccountServices.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::WriteRaw;

class MailboxRightsTest : public testing::SharedFolderFixture {
  protected:
    std::string BobACL() const { return Mail("x.com/bob/acl.dat"); }
    // The rights User's session gets on Name with bob's acl.dat holding
    // Text.
    std::string RightsOn(const std::string& user, const std::string& name,
                         const std::string& text) {
        WriteRaw(BobACL(), text);
        TIMAPConnection& session = Session(user);
        TMailboxInfo info;
        if (!ResolveMailbox(session, name, info)) return "(unresolved)";
        std::string rights;
        std::string address;
        GetAccountAddress(session.Account, address);
        EXPECT_TRUE(GetMailboxRights(info, rights, address, true, session.LoginDomain));
        return rights;
    }
};

TEST_F(MailboxRightsTest, OwnersTreesAndSpecialFolders) {
    struct Case {
        const char* What;
        const char* User;
        const char* Name;
        const char* ACL;
        const char* Rights;
    };
    const Case cases[] = {
        {"inherited", "alice@x.com", "~bob@x.com/Projects/2024", "anyone,.=lr\r\n", "lr8"},
        {"own entry", "alice@x.com", "~bob@x.com/Projects/2024",
         "alice@x.com,Projects/2024=lrswi\r\nanyone,.=lr\r\n", "lrswi"},
        {"root of another account's tree", "alice@x.com", "~bob@x.com",
         "alice@x.com,.=lrswipkxtea\r\n", "lskxac"},
        {"spam folder: no x, c", "alice@x.com", "~bob@x.com/Spam",
         "alice@x.com,~spam=lrswipkxteacd\r\n", "lrswipktead"},
        {"group member", "carol@y.com", "~bob@x.com/Projects",
         "[y.com],Projects=lrs\r\nanyone,Projects=l\r\n", "lrs"},
        {"public folder keyed below its share folder", "alice@x.com", "Company/Reports",
         "alice@x.com,Public/Reports=lri\r\n", "lri"},
        {"public root of a container", "alice@x.com", "Default", "anyone,inbox=lrsi\r\n", "ls"},
        {"public whole mailbox root", "alice@x.com", "Whole", "anyone,.=lrsi\r\n", "ls"},
        {"public folder hidden from the user", "alice@x.com", "YOnly", "anyone,.=lr\r\n",
         "(unresolved)"},
        {"owner's own folders", "bob@x.com", "INBOX", "bob@x.com,inbox=l\r\n", "lrswipkcdexta"},
        {"owner's spam folder", "bob@x.com", "Spam", "", "lrswipkdeta"},
        {"owner through the shared name", "bob@x.com", "~bob@x.com/Projects",
         "bob@x.com,Projects=l\r\n", "lrswipkcdexta"},
        {"archive", "alice@x.com", "Archive/2026", "", "lr"},
        {"no entry", "dave@x.com", "~bob@x.com/Projects", "", "8"},
    };
    for (const Case& c : cases) EXPECT_EQ(RightsOn(c.User, c.Name, c.ACL), c.Rights) << c.What;
}

TEST_F(MailboxRightsTest, StoreNeedsTheRightOfEveryFlagItChanges) {
    struct Case {
        const char* Rights;
        TStoreFlagsMode Mode;
        std::uint32_t Old;
        std::uint32_t Named;
        bool Granted;
    };
    const std::uint32_t seen = kFlagSeen, deleted = kFlagDeleted, flagged = kFlagFlagged;
    const Case cases[] = {
        {"lrs", TStoreFlagsMode::Add, 0, seen, true},
        {"lrw", TStoreFlagsMode::Add, 0, seen, false},
        {"lrt", TStoreFlagsMode::Add, 0, deleted, true},
        {"lrs", TStoreFlagsMode::Add, 0, deleted, false},
        {"lrw", TStoreFlagsMode::Add, 0, flagged, true},
        {"lrs", TStoreFlagsMode::Add, 0, seen | flagged, false},
        {"lrsw", TStoreFlagsMode::Add, 0, seen | flagged, true},
        {"lrw", TStoreFlagsMode::Remove, seen, seen, false},
        // "FLAGS ()" clears what was set: it needs the rights of each.
        {"lr", TStoreFlagsMode::Replace, seen | deleted, 0, false},
        {"lrst", TStoreFlagsMode::Replace, seen | deleted, 0, true},
        {"lr", TStoreFlagsMode::Replace, 0, 0, true},
        {"lrs", TStoreFlagsMode::Replace, flagged, flagged | seen, true},
        {"lr", TStoreFlagsMode::Replace, kFlagRecent, 0, true},
    };
    TIMAPConnection session;
    for (const Case& c : cases) {
        SetSessionRights(session, c.Rights);
        EXPECT_EQ(IsRightGranted(session, raStore, false, StoreRightsFlags(c.Mode, c.Old, c.Named)),
                  c.Granted)
            << c.Rights << " " << static_cast<int>(c.Mode) << " " << c.Old << " " << c.Named;
    }
}

TEST_F(MailboxRightsTest, ActionsAndThePendingMigration) {
    struct Case {
        TRightAction Action;
        char Letter;  // 0: none needed
    };
    const Case cases[] = {
        {raCreate, 'k'},     {raAppend, 'i'},        {raSearch, 'r'}, {raFetch, 'r'},
        {raExpunge, 't'},    {raCopy, 'i'},          {raList, 'l'},   {raRead, 'r'},
        {raAdminister, 'a'}, {raDeleteMailbox, 'x'}, {raNone, 0},     {raACLStore, 0},
    };
    TIMAPConnection session;
    for (const Case& c : cases) {
        SetSessionRights(session, "");
        EXPECT_EQ(IsRightGranted(session, c.Action, false, 0), c.Letter == 0) << c.Letter;
        if (c.Letter == 0) continue;
        SetSessionRights(session, std::string(1, c.Letter));
        EXPECT_TRUE(IsRightGranted(session, c.Action, false, 0)) << c.Letter;
        SetSessionRights(session, "lrswipkxtea");
        const bool reading = c.Action == raFetch || c.Action == raList || c.Action == raRead;
        EXPECT_EQ(IsRightGranted(session, c.Action, true, 0), reading) << c.Letter;
    }
}

TEST_F(MailboxRightsTest, TheSessionCacheHoldsOneMailbox) {
    WriteRaw(BobACL(), "alice@x.com,Projects=lr,Projects/2024=lrswi\r\n");
    TIMAPConnection& session = Session("alice@x.com");
    TMailboxInfo projects;
    TMailboxInfo year;
    TMailboxInfo work;
    ASSERT_TRUE(ResolveMailbox(session, "~bob@x.com/Projects", projects));
    ASSERT_TRUE(ResolveMailbox(session, "~bob@x.com/Projects/2024", year));
    ASSERT_TRUE(ResolveMailbox(session, "Work", work));
    EXPECT_TRUE(CheckMailboxRight(session, raRead, projects));
    EXPECT_FALSE(CheckMailboxRight(session, raAppend, projects));
    EXPECT_EQ(session.RightsMailbox, "~bob@x.com/Projects");
    EXPECT_TRUE(CheckMailboxRight(session, raAppend, year));
    EXPECT_EQ(session.SessionRights.Rights, "lrswi");
    // Own folders need no look-up and leave the cache alone.
    EXPECT_TRUE(CheckMailboxRight(session, raDeleteMailbox, work));
    EXPECT_EQ(session.RightsMailbox, "~bob@x.com/Projects/2024");
    // A rights file that cannot be read grants nothing.
    WriteRaw(BobACL(), "");
    EXPECT_FALSE(CheckMailboxRight(session, raRead, projects));
}

TEST_F(MailboxRightsTest, GroupwareFoldersAskTheLink) {
    testing::FakeGWFolderLink link;
    TIMAPConnection& session = GroupwareSession("alice@x.com", link);
    TMailboxInfo info;
    ASSERT_TRUE(ResolveMailbox(session, "Calendar", info));
    link.Find("Calendar")->OwnRights = "lr";
    EXPECT_TRUE(CheckMailboxRight(session, raRead, info));
    EXPECT_FALSE(CheckMailboxRight(session, raAppend, info));
    link.FailAll = true;
    session.RightsMailbox.clear();
    EXPECT_FALSE(CheckMailboxRight(session, raRead, info));
}

// The hooks delivery and the account store call.
TEST_F(MailboxRightsTest, DeliveryFilesIntoSharedFoldersOnlyWithTheInsertRight) {
    InstallIMAPFolderHooks();
    WriteRaw(BobACL(), "alice@x.com,Public=lri,Projects/2024=lr\r\n");
    const auto target = [](const char* owner, const char* folder) {
        return ResolveIMAPFolderHook().CallOr(std::string("(unset)"), owner, folder, false);
    };
    EXPECT_EQ(target("alice@x.com", "Company"), Mail("x.com/bob/Public/"));
    EXPECT_EQ(target("alice@x.com", "~bob@x.com/Projects/2024"), "");
    EXPECT_EQ(target("dave@x.com", "Company"), "");
    EXPECT_EQ(target("alice@x.com", "Work"), "") << "own folders are the mailbox storage's";
    EXPECT_EQ(target("alice@x.com", "Archive/2026"), "");
    EXPECT_EQ(target("alice@x.com", "Company/../../../y.com/carol"), "");
    EXPECT_EQ(
        ResolveIMAPFolderHook().CallOr(std::string("(unset)"), "alice@x.com", "Company", true), "");

    std::string path;
    ASSERT_TRUE(SharedIMAPFolderHook().CallOr(false, "~bob@x.com/Projects/2024", path));
    EXPECT_EQ(path, Mail("x.com/bob/Projects/2024/"));
    EXPECT_FALSE(SharedIMAPFolderHook().CallOr(false, "Work", path));

    EXPECT_EQ(AccountStoreServices().RightsToFolderRights.CallOr(std::string(), 0x80000062),
              "lrip");
    SharedIMAPFolderHook().Reset();
    ResolveIMAPFolderHook().Reset();
    AccountStoreServices().UpdateSharedFolder.Reset();
    AccountStoreServices().RightsToFolderRights.Reset();
}

}  // namespace
}  // namespace corvane
