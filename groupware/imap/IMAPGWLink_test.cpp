#include "groupware/imap/IMAPGWLink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "groupware/testing/IMAPGWLinkSite.h"
#include "mail/imap/FolderTree.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "platform/codec/CRC32.h"
#include "platform/os/FileNames.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::GWLinkSite;
using testing::GWSiteItem;

TEST(IMAPGWLinkNames, GroupwareNamesOfIMAPNames) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {".",                         ""},
        {"",                          "."},
        {"inbox",                     "INBOX"},
        {"InBoX/Sub",                 "INBOX\\Sub"},
        {"Events/Work",               "Events\\Work"},
        {"Events\\Work",              "Events\\Work"},
        {"Caf&AOk-",                  "Caf\xC3\xA9"},
        {"~ann@example.com/inbox/x",  "~ann@example.com\\INBOX\\x"},
        {"~ann@example.com/Events",   "~ann@example.com\\Events"},
        {"myinbox",                   "myinbox"},
    };
    // clang-format on
    for (const auto& [imap, gw] : cases) EXPECT_EQ(TIMAPGWLink::GWFolderName(imap), gw) << imap;
}

// The link against the groupware service: joe's default folders (Events,
// Tasks, Journal, Notes, Contacts, Files) and a few made here.
class IMAPGWLinkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        site_ = new GWLinkSite();
        if (!site_->Failure().empty()) return;
        // The default folders come with the first login; a sub-folder, a
        // mail-type folder and rights for ann on Events.
        const std::string sid =
            GWLinkSite::Call("loginuser", "joe@example.com", testing::kGWJoePass);
        const std::string group = GWLinkSite::Call("opengroup", sid, "*");
        GWLinkSite::Call("addfolder", group, "Events\\Work", "E");
        GWLinkSite::Call("addfolder", group, "Mails", "M");
        GWLinkSite::Call("addfolder", group, "Caf\xC3\xA9", "N");
        // A folder whose levels would climb out of the mailbox.
        GWLinkSite::Call("addfolder", group, "Up", "E");
        GWLinkSite::Call("addfolder", group, "Up\\..", "E");
        GWLinkSite::Call("addfolder", group, "Up\\..\\..", "E");
        GWLinkSite::Call("addfolderright", group, "Events", "ann@example.com",
                         IMAPRightsToGWNumber("lr"));
        GWLinkSite::Call("logoutuser", sid);
        // ann subscribes to joe's folders.
        const std::string ann =
            GWLinkSite::Call("loginuser", "ann@example.com", testing::kGWAnnPass);
        GWLinkSite::Call("subscribeuser", ann, "joe@example.com");
        GWLinkSite::Call("logoutuser", ann);
    }
    static void TearDownTestSuite() { delete std::exchange(site_, nullptr); }

    void SetUp() override {
        ASSERT_TRUE(site_->Failure().empty()) << site_->Failure();
        session_.Account = site_->Joe();
        session_.LoginAddress = "joe@example.com";
        session_.Password = testing::kGWJoePass;
        link_ = std::make_unique<TIMAPGWLink>("joe@example.com", testing::kGWJoePass);
        link_->Clock = [this] { return now_; };
        site_->ResetCalls();
    }

    std::string Mailbox() const { return AccountMailboxFolder(site_->Joe()); }

    static GWLinkSite* site_;
    TIMAPConnection session_;
    std::unique_ptr<TIMAPGWLink> link_;
    double now_ = 1.9e9;
};
GWLinkSite* IMAPGWLinkTest::site_ = nullptr;

TEST_F(IMAPGWLinkTest, MailboxDescriptionsOfFolderNames) {
    // clang-format off
    struct Case {
        const char* name;
        bool acceptMail;
        bool found;
        char type;
        const char* dir;  // below joe's mailbox
    };
    const Case cases[] = {
        {"Events",        false, true,  'E', "Events/"},
        {"Events/Work",   false, true,  'E', "Events/Work/"},
        {"Events\\Work",  false, true,  'E', "Events/Work/"},
        {"Contacts",      false, true,  'C', "Contacts/"},
        {"Files",         false, true,  'F', "Files/"},
        {"Tasks",         false, true,  'T', "Tasks/"},
        {"Caf&AOk-",      false, true,  'N', "Caf&AOk-/"},
        {"",              false, true,  'E', ""},
        {"Mails",         false, false, 0,   nullptr},
        {"Mails",         true,  true,  'M', "Mails/"},
        {"NoSuchFolder",  true,  false, 0,   nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMailboxInfo info;
        info.General.IMAPName = "kept";
        ASSERT_EQ(link_->GetGWMailboxInfo(session_, c.name, info, c.acceptMail), c.found);
        if (!c.found) {
            EXPECT_EQ(info.General.IMAPName, "kept");
            continue;
        }
        EXPECT_EQ(info.General.IMAPName, c.name);
        EXPECT_EQ(info.General.Kind, NoSharing);
        EXPECT_TRUE(info.Specific.IsGroupwareFolder);
        EXPECT_EQ(info.Specific.GroupwareType, c.type);
        EXPECT_FALSE(info.Specific.SpamMapping);
        EXPECT_EQ(info.Specific.OwnerMailbox, Mailbox());
        EXPECT_EQ(info.Specific.FolderDir, Mailbox() + c.dir);
        // Item folders get their directory; mail folders are the IMAP side's.
        EXPECT_EQ(std::filesystem::is_directory(info.Specific.FolderDir), c.type != 'M');
    }
}

TEST_F(IMAPGWLinkTest, AFolderClimbingOutOfTheMailboxGetsNoDirectory) {
    // The store has it; the IMAP side gets no directory for it.
    ASSERT_TRUE(link_->SelectGWFolder("Up\\..\\..", false));
    TMailboxInfo info;
    EXPECT_FALSE(link_->GetGWMailboxInfo(session_, "Up/../..", info, false));
    EXPECT_FALSE(std::filesystem::exists(Mailbox() + "../Up"));
}

TEST_F(IMAPGWLinkTest, TheStoreSessionEndsWithTheLink) {
    std::string sid;
    {
        TIMAPGWLink link("joe@example.com", testing::kGWJoePass);
        ASSERT_TRUE(link.LoginGWLink());
        sid = link.SessionID();
        EXPECT_EQ(GWLinkSite::Call("userloggedon", sid), "1");
    }
    EXPECT_EQ(GWLinkSite::Call("userloggedon", sid), "0");
}

TEST_F(IMAPGWLinkTest, SelectionIsCachedAndTheRootNeedsNoCall) {
    ASSERT_TRUE(link_->LoginGWLink());
    site_->ResetCalls();
    ASSERT_TRUE(link_->SelectGWFolder(".", false));
    EXPECT_EQ(link_->Current().Rights, "lrswipkcdexta");
    EXPECT_EQ(link_->Current().FolderType, 'E');
    EXPECT_EQ(site_->Calls("OpenFolder") + site_->Calls("GetFolderInfo"), 0);

    // A mail-type folder without AcceptMail fails, but its state is kept:
    // the next selection asks the store nothing.
    EXPECT_FALSE(link_->SelectGWFolder("Mails", false));
    EXPECT_EQ(site_->Calls("OpenFolder"), 1);
    EXPECT_TRUE(link_->SelectGWFolder("Mails", true));
    EXPECT_EQ(site_->Calls("OpenFolder"), 1);
    EXPECT_EQ(link_->Current().FolderType, 'M');
    ASSERT_TRUE(link_->SelectGWFolder("Events", false));
    EXPECT_EQ(link_->Current().Rights, "lrswipktexadc");
    EXPECT_TRUE(link_->Current().IsDefault);
}

TEST_F(IMAPGWLinkTest, ListsGroupwareFoldersWithoutMailFolders) {
    std::vector<std::string> names, attributes;
    ASSERT_TRUE(link_->ListGWFolders(TListNameMatcher(), names, attributes));
    ASSERT_EQ(names.size(), attributes.size());
    for (const char* expected :
         {"Events", "Events\\Work", "Tasks", "Journal", "Notes", "Contacts", "Files", "Caf&AOk-"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    EXPECT_EQ(std::find(names.begin(), names.end(), "Mails"), names.end());
    for (const std::string& a : attributes) EXPECT_EQ(a, "");

    // With a LIST pattern.
    const TListRegex pattern = ListPatternToRegex("Ev*");
    ASSERT_TRUE(pattern);
    const TListNameMatcher matches = [&](std::string_view n) {
        return MatchesListPattern(n, pattern.get());
    };
    names.clear();
    attributes.clear();
    ASSERT_TRUE(link_->ListGWFolders(matches, names, attributes));
    EXPECT_EQ(names, (std::vector<std::string>{"Events", "Events\\Work"}));
}

TEST_F(IMAPGWLinkTest, OtherOwnersRootsAreListedAsContainers) {
    // ann sees joe's Events (rights granted in the set-up) under joe's root.
    TIMAPGWLink ann("ann@example.com", testing::kGWAnnPass);
    std::vector<std::string> names, attributes;
    ASSERT_TRUE(ann.ListGWFolders(TListNameMatcher(), names, attributes));
    bool sawRoot = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].rfind("~joe@example.com", 0) != 0) continue;
        if (names[i] == "~joe@example.com") {
            sawRoot = true;
            EXPECT_EQ(attributes[i], "\\HasChildren \\NoSelect");
        } else {
            EXPECT_EQ(attributes[i], "") << names[i];
        }
    }
    EXPECT_TRUE(sawRoot) << ::testing::PrintToString(names);

    // joe's folder as ann resolves it: shared, its items kept below joe's
    // mailbox; the root itself is no folder to select.
    TIMAPConnection annSession;
    annSession.Account = site_->Ann();
    annSession.LoginAddress = "ann@example.com";
    TMailboxInfo info;
    ASSERT_TRUE(ann.GetGWMailboxInfo(annSession, "~joe@example.com/Events", info, false));
    EXPECT_EQ(info.General.Kind, UserSharing);
    EXPECT_EQ(info.Specific.Kind, UserSharing);
    EXPECT_EQ(info.Specific.GroupwareType, 'E');
    EXPECT_EQ(info.Specific.OwnerMailbox, Mailbox());
    EXPECT_EQ(info.Specific.FolderDir, Mailbox() + "Events/");
    std::string rights;
    ASSERT_TRUE(ann.GetGWGroupAccessRights(info, rights));
    EXPECT_EQ(rights, "lr");
}

TEST_F(IMAPGWLinkTest, RightsListMarksInheritedRights) {
    TMailboxInfo events, work;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Events", events, false));
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Events/Work", work, false));
    std::vector<std::string> ids, rights;
    ASSERT_TRUE(link_->GetGWFolderRightList(events, ids, rights));
    ASSERT_EQ(ids, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(rights[0], "lr");
    ids.clear();
    rights.clear();
    ASSERT_TRUE(link_->GetGWFolderRightList(work, ids, rights));
    ASSERT_EQ(ids, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(rights[0], "lr8");

    // A right set on the sub-folder is its own, and can be removed again.
    ASSERT_TRUE(link_->SetGWFolderRight("Events/Work", "ann@example.com", "lrsw", false));
    ids.clear();
    rights.clear();
    ASSERT_TRUE(link_->GetGWFolderRightList(work, ids, rights));
    ASSERT_EQ(rights.size(), 1u);
    EXPECT_EQ(rights[0], "lrsw");
    ASSERT_TRUE(link_->SetGWFolderRight(work, "ann@example.com", "", true));
    ids.clear();
    rights.clear();
    ASSERT_TRUE(link_->GetGWFolderRightList(work, ids, rights));
    EXPECT_EQ(std::find(rights.begin(), rights.end(), "lrsw"), rights.end());

    std::string own;
    ASSERT_TRUE(link_->GetGWGroupAccessRights(events, own));
    EXPECT_EQ(own, "lrswipktexadc");
    TMailboxInfo group;
    group.General.IMAPName = "*";
    ASSERT_TRUE(link_->GetGWGroupAccessRights(group, own));
    EXPECT_FALSE(own.empty());
}

TEST_F(IMAPGWLinkTest, SessionChecksAreThrottledAndAnExpiryLogsInOnce) {
    const testing::LogKindTap<ltIMAP> log;
    ASSERT_TRUE(link_->LoginGWLink());
    EXPECT_FALSE(link_->CheckGWSession());
    now_ += 30;
    EXPECT_FALSE(link_->CheckGWSession());
    EXPECT_EQ(site_->Calls("UserLoggedOn"), 1);

    // The store session ends behind the link's back: the next operation
    // fails, the check finds the expiry, logs in again and the retry works.
    GWLinkSite::Call("logoutuser", link_->SessionID());
    now_ += 61;
    site_->ResetCalls();
    std::vector<std::string> names, attributes;
    ASSERT_TRUE(link_->ListGWFolders(TListNameMatcher(), names, attributes));
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(site_->Calls("UserLoggedOn"), 1);
    EXPECT_EQ(site_->Calls("LoginUser"), 1);
    EXPECT_EQ(site_->Calls("GetFolderList"), 2);

    // A failure that a new login does not mend is final after the retry.
    GWLinkSite::Call("logoutuser", link_->SessionID());
    now_ += 61;
    site_->ResetCalls();
    EXPECT_FALSE(link_->SelectGWFolder("NoSuchFolder", false));
    EXPECT_EQ(site_->Calls("LoginUser"), 1);
    EXPECT_EQ(site_->Calls("OpenFolder"), 2);

    // A wrong password: no group session, nothing else sent, and the login
    // is not tried again at once.
    TIMAPGWLink wrong("joe@example.com", "not-the-password");
    wrong.Clock = [this] { return now_; };
    site_->ResetCalls();
    EXPECT_FALSE(wrong.LoginGWLink());
    EXPECT_FALSE(wrong.ListGWFolders(TListNameMatcher(), names, attributes));
    EXPECT_EQ(site_->Calls("LoginUser"), 1);
    EXPECT_EQ(site_->Calls("OpenGroup"), 0);
    EXPECT_EQ(site_->Calls("GetFolderList"), 0);
    now_ += 61;
    EXPECT_FALSE(wrong.LoginGWLink());
    EXPECT_EQ(site_->Calls("LoginUser"), 2);

    EXPECT_EQ(log.With("IMAPGW: Session Expired: joe@example.com").size(), 2u) << log.Text();
    EXPECT_EQ(log.With("IMAPGW: Could not login user joe@example.com").size(), 2u) << log.Text();
    EXPECT_EQ(log.Text().find("not-the-password"), std::string::npos);
    EXPECT_EQ(log.Text().find(testing::kGWJoePass), std::string::npos);
}

TEST_F(IMAPGWLinkTest, ChangeStampsAreCachedForASecond) {
    TMailboxInfo events;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Events", events, false));
    GWLinkSite::LastModified()["Events"] = "20261220013000";
    site_->ResetCalls();
    const std::uint32_t first = link_->GetGWFolderStampForMailbox(events);
    now_ += 0.5;
    EXPECT_EQ(link_->GetGWFolderStampForMailbox(events), first);
    EXPECT_EQ(site_->Calls("GetEventLastModified"), 1);
    EXPECT_EQ(first, CalcStringCRC32("20261220013000"));

    // After the second an edit shows as a different stamp.
    GWLinkSite::LastModified()["Events"] = "20261220013001";
    now_ += 1.5;
    EXPECT_NE(link_->GetGWFolderStampForMailbox(events), first);
    EXPECT_EQ(site_->Calls("GetEventLastModified"), 2);
    // A change made through the link drops the stamp at once.
    link_->ForgetGWFolderStamp(link_->FolderSession());
    link_->GetGWFolderStampForMailbox(events);
    EXPECT_EQ(site_->Calls("GetEventLastModified"), 3);
    // Contacts ask for their own last-modified time.
    TMailboxInfo contacts;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Contacts", contacts, false));
    link_->GetGWFolderStampForMailbox(contacts);
    EXPECT_EQ(site_->Calls("GetContactLastModified"), 1);
    GWLinkSite::LastModified().clear();
}

TEST_F(IMAPGWLinkTest, ItemListsFollowTheStamp) {
    GWLinkSite::ClearStoreItems();
    const std::string ev1 = site_->AddStoreItem("Events", "Meeting", "E", 0);
    site_->AddStoreItem("Events", "Stray task", "T", 0);
    const std::string f1 = site_->AddStoreItem("Files", "report.pdf", "F", 52341);
    const std::string t1 = site_->AddStoreItem("Tasks", "Write", "T", 50);
    auto& items = GWLinkSite::Items();
    items = {
        {"Contacts", "ct1", "Jane Doe", "C", 2, 0, "", ""},
        {"Contacts", "ls1", "Friends", "L", 1, 0, "", ""},
        {"Contacts", "ev9", "Stray event", "E", 1, 0, "", ""},
    };
    GWLinkSite::LastModified() = {
        {"Events", "a"}, {"Contacts", "b"}, {"Files", "c"}, {"Tasks", "d"}};
    // clang-format off
    struct Case {
        const char* folder;
        std::vector<std::string> ids;
        std::uint32_t size, complete;  // of the first item
    };
    const Case cases[] = {
        {"Events",   {ev1},          0,     0},
        {"Contacts", {"ct1", "ls1"}, 0,     0},
        {"Files",    {f1},           52341, 0},
        {"Tasks",    {t1},           0,     50},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TMailboxInfo info;
        ASSERT_TRUE(link_->GetGWMailboxInfo(session_, c.folder, info, false));
        TGWFolderItemArray list;
        std::uint32_t stamp = 0;
        ASSERT_TRUE(link_->GetGWFolderItems(info, list, stamp));
        std::vector<std::string> ids;
        for (const TGWFolderItem& i : list) ids.push_back(i.ID);
        ASSERT_EQ(ids, c.ids);
        EXPECT_EQ(list[0].Size, c.size);
        EXPECT_EQ(list[0].Complete, c.complete);
        EXPECT_EQ(stamp, CalcStringCRC32(GWLinkSite::LastModified()[c.folder]));
    }
    EXPECT_EQ(site_->Calls("GetContactList"), 1);

    // Unchanged: the same array without a list call, also after the stamp
    // was read again.
    TMailboxInfo events;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Events", events, false));
    std::shared_ptr<const TGWFolderItemArray> a, b;
    std::uint32_t sa = 0, sb = 0;
    site_->ResetCalls();
    ASSERT_TRUE(link_->GetGWFolderItemList(events, a, sa));
    now_ += 5;
    ASSERT_TRUE(link_->GetGWFolderItemList(events, b, sb));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(site_->Calls("GetEventList"), 0);

    // Edited elsewhere: a new stamp, the list read again.
    const std::uint32_t counter = (*a)[0].EditCounter;
    ASSERT_TRUE(site_->EditStoreItem(ev1, "Meeting moved"));
    GWLinkSite::LastModified()["Events"] = "a2";
    now_ += 5;
    ASSERT_TRUE(link_->GetGWFolderItemList(events, b, sb));
    EXPECT_NE(sa, sb);
    EXPECT_EQ((*b)[0].EditCounter, counter + 1);
    EXPECT_EQ(site_->Calls("GetEventList"), 1);

    // The store cannot say when the folder changed: the cached list is not
    // trusted, every request reads the list.
    GWLinkSite::LastModified().erase("Events");
    for (std::uint32_t i = 2; i <= 3; ++i) {
        now_ += 5;
        ASSERT_TRUE(site_->EditStoreItem(ev1, "Meeting " + std::to_string(i)));
        ASSERT_TRUE(link_->GetGWFolderItemList(events, b, sb));
        EXPECT_EQ(sb, 0u);
        EXPECT_EQ((*b)[0].EditCounter, counter + i);
    }
    EXPECT_EQ(site_->Calls("GetEventList"), 3);
    items.clear();
    GWLinkSite::LastModified().clear();
    GWLinkSite::ClearStoreItems();
}

// ---------------------------------------------------------------------------
// The seam's contract, run against the mail layer's fake and the real link.

struct ContractNames {
    std::string Events, Tasks, Files, Mail;
};

struct ContractLink {
    TGWLinkHandle* Link = nullptr;
    ContractNames Names;
};

void RunSeamContract(const ContractLink& c, TIMAPConnection& session) {
    const TGWFolderSeams& s = GWFolderSeams();
    TGWLinkHandle& link = *c.Link;

    TMailboxInfo tasks;
    ASSERT_TRUE(s.GetGWMailboxInfo.CallOr(false, link, session, c.Names.Tasks, tasks, false));
    EXPECT_TRUE(tasks.Specific.IsGroupwareFolder);
    EXPECT_EQ(tasks.Specific.GroupwareType, 'T');
    EXPECT_FALSE(tasks.Specific.SpamMapping);
    EXPECT_TRUE(std::filesystem::is_directory(tasks.Specific.FolderDir));

    // A mail-type groupware folder only when mail folders are accepted.
    TMailboxInfo mail;
    mail.General.IMAPName = "kept";
    EXPECT_FALSE(s.GetGWMailboxInfo.CallOr(false, link, session, c.Names.Mail, mail, false));
    EXPECT_EQ(mail.General.IMAPName, "kept");
    EXPECT_TRUE(s.GetGWMailboxInfo.CallOr(false, link, session, c.Names.Mail, mail, true));
    EXPECT_EQ(mail.Specific.GroupwareType, 'M');
    TMailboxInfo none;
    EXPECT_FALSE(s.GetGWMailboxInfo.CallOr(false, link, session, "NoSuchFolder", none, true));

    // Listing: item folders, never mail folders; a matcher narrows it.
    std::vector<std::string> names, attributes;
    ASSERT_TRUE(s.ListGWFolders.CallOr(false, link, TListNameMatcher(), names, attributes));
    ASSERT_EQ(names.size(), attributes.size());
    EXPECT_NE(std::find(names.begin(), names.end(), c.Names.Events), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), c.Names.Mail), names.end());
    names.clear();
    attributes.clear();
    ASSERT_TRUE(s.ListGWFolders.CallOr(
        false, link, [&](std::string_view n) { return n == c.Names.Files; }, names, attributes));
    EXPECT_EQ(names, std::vector<std::string>{c.Names.Files});

    // Items with their sizes and a stamp.
    TMailboxInfo files;
    ASSERT_TRUE(s.GetGWMailboxInfo.CallOr(false, link, session, c.Names.Files, files, false));
    TGWFolderItemArray items;
    std::uint32_t stamp = 0;
    ASSERT_TRUE(s.GetGWFolderItems.CallOr(false, link, files, items, stamp));
    ASSERT_FALSE(items.empty());
    EXPECT_GT(items[0].Size, 0u);
    std::uint32_t again = 0;
    TGWFolderItemArray second;
    ASSERT_TRUE(s.GetGWFolderItems.CallOr(false, link, files, second, again));
    EXPECT_EQ(again, stamp);

    // Rights set by name and read back.
    ASSERT_TRUE(
        s.SetGWFolderRight.CallOr(false, link, c.Names.Tasks, "ann@example.com", "lrsw", false));
    std::vector<std::string> ids, rights;
    ASSERT_TRUE(s.GetGWFolderRightList.CallOr(false, link, tasks, ids, rights));
    const auto at = std::find(ids.begin(), ids.end(), "ann@example.com");
    ASSERT_NE(at, ids.end());
    EXPECT_EQ(rights[at - ids.begin()], "lrsw");
    ASSERT_TRUE(s.SetGWFolderRight.CallOr(false, link, c.Names.Tasks, "ann@example.com", "", true));
    std::string own;
    ASSERT_TRUE(s.GetGWGroupAccessRights.CallOr(false, link, tasks, own));
    EXPECT_NE(own.find('l'), std::string::npos);

    // Another handle is no link of the installed kind: false, untouched.
    class Other : public TGWLinkHandle {
    } other;
    std::uint32_t kept = 9;
    items = {{"kept", "", 1, 0, 0}};
    EXPECT_FALSE(s.GetGWFolderItems.CallOr(false, other, files, items, kept));
    EXPECT_EQ(kept, 9u);
    EXPECT_EQ(items.size(), 1u);
}

TEST_F(IMAPGWLinkTest, SeamContractOfTheFakeAndTheLink) {
    // The fake, as the folder model's tests see it.
    {
        testing::TempDir dir;
        testing::FakeGWFolderLink fake(dir.Folder() + "mailbox/");
        SCOPED_TRACE("fake");
        RunSeamContract({&fake.Link(), {"Calendar", "Tasks", "Files", "Mail"}}, session_);
    }
    // The link behind the installed seams.
    ResetGWFolderSeams();
    InstallIMAPGWLinkHooks();
    GWLinkSite::ClearStoreItems();
    site_->AddStoreItem("Files", "report.pdf", "F", 100);
    GWLinkSite::LastModified() = {{"Files", "x"}};
    {
        SCOPED_TRACE("link");
        RunSeamContract({link_.get(), {"Events", "Tasks", "Files", "Mails"}}, session_);
    }
    GWLinkSite::LastModified().clear();
    GWLinkSite::ClearStoreItems();
    ResetGWFolderSeams();
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(IMAPGWLinkTest, ItemsAsMessagesAsPythonReadsThem) {
    testing::TempDir dir;
    const std::string tenBytes("\x00\x01\xFFpdf\r\n\x7F!", 10);
    const std::string report = dir.Folder() + "report.pdf";
    testing::WriteRaw(report, tenBytes);
    GWLinkSite::ClearStoreItems();
    const std::vector<GWSiteItem> items = site_->SampleItems(report, 10);
    GWLinkSite::Items() = items;
    // clang-format off
    struct Case {
        const char* folder;
        std::string id;
        std::string content;
        const char* type;
        const char* call;
    };
    const Case cases[] = {
        {"Events",   items[0].ID, testing::kGWSampleEvent,   "text/calendar", "GetVCalendar"},
        {"Tasks",    items[1].ID, testing::kGWSampleTask,    "text/vtodo",    "GetVCalendar"},
        {"Journal",  items[2].ID, testing::kGWSampleJournal, "text/vjournal", "GetVCalendar"},
        {"Notes",    items[3].ID, testing::kGWSampleNote,    "text/vnote",    "GetVCalendar"},
        {"Contacts", items[4].ID, testing::kGWSampleCard,    "text/vcard",    "GetVCard"},
        {"Files",    items[5].ID, tenBytes, "application/octet-stream",        "GetAttachmentPath"},
    };
    // clang-format on
    std::vector<std::string> args, structures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TMailboxInfo info;
        ASSERT_TRUE(link_->GetGWMailboxInfo(session_, c.folder, info, false));
        site_->ResetCalls();
        std::string file;
        TIMAPFileParams params;
        ASSERT_EQ(c.id.empty(), false);
        // The store's own text of the item is what the message must carry.
        const std::string content =
            std::string(c.call) == "GetVCalendar" ? site_->StoreText(c.id) : c.content;
        ASSERT_FALSE(content.empty()) << c.id;
        ASSERT_TRUE(link_->ExportGWItemAsMessage(info, c.id, file, true, &params));
        EXPECT_EQ(site_->Calls(c.call), 1);
        EXPECT_EQ(params.ContentType, c.type);
        // The temporary file lies in the private temporary folder.
        EXPECT_EQ(file.rfind(GetServiceTempFolder(), 0), 0u) << file;
        const std::string message = testing::ReadRaw(file);
        std::filesystem::remove(file);
        const std::string copy = dir.Folder() + c.id + ".eml";
        const std::string expected = dir.Folder() + c.id + ".want";
        testing::WriteRaw(copy, message);
        testing::WriteRaw(expected, content);
        args.insert(args.end(), {copy, expected, c.id});
        structures.push_back(BuildGWItemBodyStructure(params));
        // The header has no line end of its own; the item part says what it is.
        const std::string header = BuildGWItemHeader(params);
        EXPECT_NE(header.back(), '\n');
        EXPECT_EQ(message.rfind(header + "\r\n\r\n----=" + c.id + "\r\n", 0), 0u);
    }
    const std::vector<std::string> lines = testing::RunPythonLines(
        dir, testing::ReadTestFile(testing::FixturePath("groupware/imap", "item_messages.py")),
        args);
    ASSERT_EQ(lines.size(), 2 * structures.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < structures.size(); ++i) {
        SCOPED_TRACE(cases[i].folder);
        EXPECT_EQ(lines[2 * i], "PROBLEMS ");
        EXPECT_EQ(lines[2 * i + 1], "BS " + structures[i]);
    }
    GWLinkSite::ClearStoreItems();
    // A 10-byte file is 16 base64 characters and a line end.
    EXPECT_NE(
        structures.back().find("\"base64\" 18 NIL (\"attachment\" (\"filename\" \"report.pdf\"))"),
        std::string::npos)
        << structures.back();
    GWLinkSite::Items().clear();
}

TEST_F(IMAPGWLinkTest, ItemsThatCannotBeReadGiveNoMessage) {
    const testing::LogKindTap<ltIMAP> log;
    // A file row without its attachment, and an event whose text the store
    // cannot give.
    GWLinkSite::ClearStoreItems();
    const std::string f2 = site_->AddStoreItem("Files", "lost.bin", "F", 0);
    const std::string e2 = site_->AddStoreItem("Events", "Empty", "E", 0);
    GWLinkSite::Items() = {
        {"Files", f2, "lost.bin", "F", 1, 0, "", ""},
        {"Events", e2, "Empty", "E", 1, 0, "", ""},
    };
    // The event row goes after it was listed.
    GWExecSQL("DELETE FROM Event WHERE EVN_ID = '" + e2 + "'");
    const std::pair<std::string, std::string> cases[] = {
        {"Files", f2}, {"Files", "nosuchitem"}, {"Events", e2}};
    for (const auto& [folder, id] : cases) {
        SCOPED_TRACE(id);
        TMailboxInfo info;
        ASSERT_TRUE(link_->GetGWMailboxInfo(session_, folder, info, false));
        std::string file = "unchanged";
        EXPECT_FALSE(link_->ExportGWItemAsMessage(info, id, file, true));
        EXPECT_EQ(file, "unchanged");
    }
    EXPECT_EQ(log.With("IMAPGW: Could not obtain " + f2 + " from gw").size(), 1u) << log.Text();
    // A folder type without a MIME type has no item messages.
    TIMAPFileParams params;
    EXPECT_FALSE(FillGWItemParams('M', "joe@example.com", "x", "", 0, params));
    GWLinkSite::Items().clear();
    GWLinkSite::ClearStoreItems();
}

TEST(IMAPGWItemMessages, HeaderValuesCannotBreakTheMessage) {
    TIMAPFileParams params;
    ASSERT_TRUE(FillGWItemParams('F', "Joe <joe@example.com>", "id1",
                                 "evil\"\r\nBcc: x@y.test\\.pdf", 3, params));
    const std::string message = BuildGWItemMessage("abc", params);
    EXPECT_EQ(message.find("\r\nBcc:"), std::string::npos);
    EXPECT_NE(message.find("From: joe@example.com\r\n"), std::string::npos);
    const std::string structure = BuildGWItemBodyStructure(params);
    EXPECT_EQ(structure.find('\r'), std::string::npos);
    EXPECT_NE(structure.find("\"name\" \"evil_Bcc: x@y.test_.pdf\""), std::string::npos)
        << structure;
}

}  // namespace
}  // namespace corvane
