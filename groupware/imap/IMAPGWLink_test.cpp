/*
 * Runs TIMAPGWLink against a groupware service that is set up once for the whole suite, with joe
 * as owner of the folders and ann as the user they are shared with. Tests put items straight into
 * the store through the site object, then ask the link for them and check three things: the
 * answer, how often a named store call was sent, and what was logged. The link is new for each
 * fixture test and takes its time from a number the test moves by hand, so caches and throttles
 * can be stepped without waiting. The store lives on between tests, so tests that change items,
 * folders, default flags or failing calls put them back before they end. One shared contract
 * function also runs the same checks through the mail layer's seams, first on a fake and then on
 * the real link.
 */
#include "groupware/imap/IMAPGWLink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "groupware/testing/IMAPGWLinkSite.h"
#include "groupware/testing/ItemMessageCheck.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/FolderTree.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/MessageFiles.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/SharedMailboxes.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "platform/codec/Base64.h"
#include "platform/codec/CRC32.h"
#include "platform/os/FileNames.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::GWLinkSite;
using testing::GWSiteItem;

// The empty name and "." swap: IMAP's "" is the groupware root ".", and IMAP's "." becomes an
// empty name. INBOX is put in capitals only as a whole level at the front or straight after a
// "~owner" level, so "myinbox" stays as it is. "&AOk-" is modified UTF-7: the sextets 0, 14 and 36
// hold the 16 bits 0x00E9, which is C3 A9 in UTF-8.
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
    // Runs once, before the first test. The calls build on each other: the login gives the session
    // id, that id opens the group, and folders and rights are added through the group session.
    static void SetUpTestSuite() {
        site_ = new GWLinkSite();
        // GoogleTest has no return value here, so a service that did not start is only skipped
        // over. SetUp then checks Failure() again, and each test reports the reason instead of
        // running against nothing.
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
        // The store takes rights as a number, so the letters are converted first. Later tests rely
        // on exactly this grant: ann reads "lr" on Events, and Events\Work shows it as the
        // inherited "lr8".
        GWLinkSite::Call("addfolderright", group, "Events", "ann@example.com",
                         IMAPRightsToGWNumber("lr"));
        GWLinkSite::Call("logoutuser", sid);
        // ann subscribes to joe's folders.
        const std::string ann =
            GWLinkSite::Call("loginuser", "ann@example.com", testing::kGWAnnPass);
        // Without this subscription joe's folders would not be in ann's list, which
        // OtherOwnersRootsAreListedAsContainers and SharedFoldersAreSubscribedAndUnsubscribed
        // expect at their start.
        GWLinkSite::Call("subscribeuser", ann, "joe@example.com");
        GWLinkSite::Call("logoutuser", ann);
    }
    // The pointer is set to null as the site is deleted, so nothing can be left pointing at the
    // destroyed object.
    static void TearDownTestSuite() { delete std::exchange(site_, nullptr); }

    // Gives each test a link without a session or cached state from the test before. The store is
    // not reset here, so a test that needs exact item lists has to clear the items itself.
    void SetUp() override {
        ASSERT_TRUE(site_->Failure().empty()) << site_->Failure();
        session_.Account = site_->Joe();
        session_.LoginAddress = "joe@example.com";
        session_.Password = testing::kGWJoePass;
        link_ = std::make_unique<TIMAPGWLink>("joe@example.com", testing::kGWJoePass);
        // The lambda reads now_ at the moment of the call, so adding to now_ in a test moves the
        // link's time at once. A second link in a test needs the same clock set if its throttling
        // is to be tested.
        link_->Clock = [this] { return now_; };
        // Comes last, so that the counts a test reads start from zero at its first line.
        site_->ResetCalls();
    }

    // The path ends in a slash: tests append "Events/" to it directly.
    std::string Mailbox() const { return AccountMailboxFolder(site_->Joe()); }

    // A message file of Text, removed with the test.
    std::string WriteMail(const std::string& text) {
        // The counter goes up before use, giving 1.eml, 2.eml and so on, so several mails of one
        // test do not overwrite each other.
        const std::string file = dir_.Folder() + std::to_string(++files_) + ".eml";
        testing::WriteRaw(file, text);
        return file;
    }
    // The description of the groupware folder Name.
    TMailboxInfo Folder(const char* name) {
        TMailboxInfo info;
        // Mail folders are not accepted here, so a mail-type folder such as Mails fails this
        // check. EXPECT is used because an ASSERT cannot stand in a function that returns a value;
        // after a failure the caller still gets the info object back.
        EXPECT_TRUE(link_->GetGWMailboxInfo(session_, name, info, false)) << name;
        return info;
    }
    // The ids of the folder's items as the link lists them.
    std::vector<std::string> ItemIDs(const TMailboxInfo& info) {
        // Besides giving the ids, this makes the link read and cache the folder's stamp. The
        // import test depends on that side effect to show that an import drops the cached stamp.
        TGWFolderItemArray items;
        std::uint32_t stamp = 0;
        EXPECT_TRUE(link_->GetGWFolderItems(info, items, stamp));
        std::vector<std::string> ids;
        for (const TGWFolderItem& i : items) ids.push_back(i.ID);
        return ids;
    }
    static bool Has(const std::vector<std::string>& list, const std::string& id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    }

    static GWLinkSite* site_;
    TIMAPConnection session_;
    std::unique_ptr<TIMAPGWLink> link_;
    // Seconds, kept as a double so that a test can step by half a second. Tests only ever add to
    // it.
    double now_ = 1.9e9;
    testing::TempDir dir_;
    int files_ = 0;
};
GWLinkSite* IMAPGWLinkTest::site_ = nullptr;

// Slash and backslash lead to the same folder and directory, while IMAPName keeps the spelling
// that was asked for. The directory also keeps the IMAP encoding: "Caf&AOk-" lies in "Caf&AOk-/",
// although the store knows the folder by its UTF-8 name. The empty name is the root, an event-type
// folder whose directory is the mailbox itself.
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
        // A mark that must survive a refused lookup: when the function returns false, it may not
        // have written to the caller's info.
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

// The first check shows that the store really has the folder, so the refusal that follows comes
// from the mapping to a directory and not from an unknown name. "Up/../.." would resolve to the
// parent of the mailbox.
TEST_F(IMAPGWLinkTest, AFolderClimbingOutOfTheMailboxGetsNoDirectory) {
    // The store has it; the IMAP side gets no directory for it.
    ASSERT_TRUE(link_->SelectGWFolder("Up\\..\\..", false));
    TMailboxInfo info;
    EXPECT_FALSE(link_->GetGWMailboxInfo(session_, "Up/../..", info, false));
    EXPECT_FALSE(std::filesystem::exists(Mailbox() + "../Up"));
}

TEST_F(IMAPGWLinkTest, TheStoreSessionEndsWithTheLink) {
    // Declared outside the inner block because the id is needed after the link is destroyed. It is
    // the link's destructor that has to log the session out.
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
    // The root's rights are compared as an exact string, as are those of Events below. Both hold
    // the same thirteen letters in a different order, so changing the order in either place breaks
    // a test even though the rights stay the same.
    EXPECT_EQ(link_->Current().Rights, "lrswipkcdexta");
    EXPECT_EQ(link_->Current().FolderType, 'E');
    // Counts cannot be negative, so a sum of zero proves that neither call was sent.
    EXPECT_EQ(site_->Calls("OpenFolder") + site_->Calls("GetFolderInfo"), 0);

    // A mail-type folder without AcceptMail fails, but its state is kept:
    // the next selection asks the store nothing.
    EXPECT_FALSE(link_->SelectGWFolder("Mails", false));
    // One call for the refused selection. The count is still one after the accepted selection
    // below, so the refusal depends on the argument of the moment and is not what the cache
    // stores.
    EXPECT_EQ(site_->Calls("OpenFolder"), 1);
    EXPECT_TRUE(link_->SelectGWFolder("Mails", true));
    EXPECT_EQ(site_->Calls("OpenFolder"), 1);
    EXPECT_EQ(link_->Current().FolderType, 'M');
    ASSERT_TRUE(link_->SelectGWFolder("Events", false));
    EXPECT_EQ(link_->Current().Rights, "lrswipktexadc");
    EXPECT_TRUE(link_->Current().IsDefault);
}

// Looks for the expected names instead of comparing the whole list, since the set-up adds further
// folders such as Up. Listed names keep the groupware backslash between levels but have their
// letters in IMAP encoding, as in "Caf&AOk-".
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
    const TListPatternPtr pattern = CompileListPattern("Ev*");
    // The lambda refers to the compiled pattern by reference, so the pattern must live as long as
    // the matcher. "Ev*" also reaches "Events\Work", because the star runs across the level
    // separator.
    const TListNameMatcher matches = [&](std::string_view n) {
        return MatchesListPattern(n, pattern.get());
    };
    // Both lists are emptied so that the exact comparison below sees only what the second call put
    // there.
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
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. Names that are not joe's are passed over.
        if (names[i].rfind("~joe@example.com", 0) != 0) continue;
        // joe's root only holds the shared folders, so it is marked as having children and not
        // selectable. The folders below it carry no attributes.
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
    // The answer is what the asking user may do: ann gets the "lr" granted to her, while joe gets
    // his full rights on the same folder in RightsListMarksInheritedRights.
    ASSERT_TRUE(ann.GetGWGroupAccessRights(info, rights));
    EXPECT_EQ(rights, "lr");
}

// ids and rights are parallel lists, so rights[0] belongs to ids[0]. An "8" after the letters
// marks a right that comes from a parent folder: "lr" on Events appears as "lr8" on Events/Work.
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
    // The folder's own entry takes the place of the inherited one for the same user. The list has
    // one row for ann, not an "lrsw" beside an "lr8".
    ASSERT_EQ(rights.size(), 1u);
    EXPECT_EQ(rights[0], "lrsw");
    // Empty rights with true as the last argument remove the entry. This call names the folder by
    // its mailbox description and the one above by its IMAP name, so both overloads are used.
    ASSERT_TRUE(link_->SetGWFolderRight(work, "ann@example.com", "", true));
    ids.clear();
    rights.clear();
    ASSERT_TRUE(link_->GetGWFolderRightList(work, ids, rights));
    // Checks just that the folder's own entry is gone, since the inherited right from Events may
    // be listed again.
    EXPECT_EQ(std::find(rights.begin(), rights.end(), "lrsw"), rights.end());

    std::string own;
    ASSERT_TRUE(link_->GetGWGroupAccessRights(events, own));
    EXPECT_EQ(own, "lrswipktexadc");
    // "*" asks for the rights on the whole group. The name is the only field set, so the link must
    // manage without a folder type or directory here.
    TMailboxInfo group;
    group.General.IMAPName = "*";
    ASSERT_TRUE(link_->GetGWGroupAccessRights(group, own));
    EXPECT_FALSE(own.empty());
}

// Follows the clock step by step, so the order of the blocks matters. A session check is sent at
// most once within a certain time: 30 seconds after the first it is left out, and after another 61
// seconds it is sent again.
TEST_F(IMAPGWLinkTest, SessionChecksAreThrottledAndAnExpiryLogsInOnce) {
    const testing::LogKindTap<ltIMAP> log;
    ASSERT_TRUE(link_->LoginGWLink());
    EXPECT_FALSE(link_->CheckGWSession());
    now_ += 30;
    EXPECT_FALSE(link_->CheckGWSession());
    // One call covers the login and both checks. The second check was answered without asking the
    // store.
    EXPECT_EQ(site_->Calls("UserLoggedOn"), 1);

    // The store session ends behind the link's back: the next operation
    // fails, the check finds the expiry, logs in again and the retry works.
    GWLinkSite::Call("logoutuser", link_->SessionID());
    // Without this step the check would still be held back, the link would not notice the lost
    // session and the list call would simply fail.
    now_ += 61;
    site_->ResetCalls();
    std::vector<std::string> names, attributes;
    ASSERT_TRUE(link_->ListGWFolders(TListNameMatcher(), names, attributes));
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(site_->Calls("UserLoggedOn"), 1);
    EXPECT_EQ(site_->Calls("LoginUser"), 1);
    // The first call fails on the dead session and the second runs on the new one. More than two
    // would mean the link retries in a loop.
    EXPECT_EQ(site_->Calls("GetFolderList"), 2);

    // A failure that a new login does not mend is final after the retry.
    GWLinkSite::Call("logoutuser", link_->SessionID());
    now_ += 61;
    site_->ResetCalls();
    EXPECT_FALSE(link_->SelectGWFolder("NoSuchFolder", false));
    // The folder does not exist, so the retry fails as well. The link logs in once, opens the
    // folder twice and then gives up.
    EXPECT_EQ(site_->Calls("LoginUser"), 1);
    EXPECT_EQ(site_->Calls("OpenFolder"), 2);

    // A wrong password: no group session, nothing else sent, and the login
    // is not tried again at once.
    TIMAPGWLink wrong("joe@example.com", "not-the-password");
    // Shares the test's clock, so the pause between login attempts can be passed by moving now_.
    wrong.Clock = [this] { return now_; };
    site_->ResetCalls();
    EXPECT_FALSE(wrong.LoginGWLink());
    // The time has not moved since the failed login, so this call fails without a second attempt.
    // That is why LoginUser stays at one and no group or list call follows.
    EXPECT_FALSE(wrong.ListGWFolders(TListNameMatcher(), names, attributes));
    EXPECT_EQ(site_->Calls("LoginUser"), 1);
    EXPECT_EQ(site_->Calls("OpenGroup"), 0);
    EXPECT_EQ(site_->Calls("GetFolderList"), 0);
    now_ += 61;
    EXPECT_FALSE(wrong.LoginGWLink());
    EXPECT_EQ(site_->Calls("LoginUser"), 2);

    // Two expiries were forced above and two logins with the wrong password reached the store,
    // which gives two lines of each kind. Neither password may appear anywhere in the log text.
    EXPECT_EQ(log.With("IMAPGW: Session Expired: joe@example.com").size(), 2u) << log.Text();
    EXPECT_EQ(log.With("IMAPGW: Could not login user joe@example.com").size(), 2u) << log.Text();
    EXPECT_EQ(log.Text().find("not-the-password"), std::string::npos);
    EXPECT_EQ(log.Text().find(testing::kGWJoePass), std::string::npos);
}

// The stamp the link should hold for its selected folder: the CRC-32 of
// the store's last-modified reply for that folder session.
std::uint32_t StoreStamp(TIMAPGWLink& link, const char* call) {
    // The link must have the wanted folder selected, because its folder session is what gets
    // asked. The call is sent around the link and does not count in site_->Calls:
    // ChangeStampsAreCachedForASecond uses this function twice and still counts two reads.
    return CalcStringCRC32(GWLinkSite::Call(call, link.FolderSession()));
}

TEST_F(IMAPGWLinkTest, ChangeStampsAreCachedForASecond) {
    GWLinkSite::ClearStoreItems();
    const std::string ev1 = site_->AddStoreItem("Events", "Meeting", "E", 0);
    TMailboxInfo events;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Events", events, false));
    site_->ResetCalls();
    const std::uint32_t first = link_->GetGWFolderStampForMailbox(events);
    // Half a second after the read the cached stamp is still used. The later step of 1.5 brings
    // the total to two seconds, which is past the limit, so the edit is seen.
    now_ += 0.5;
    EXPECT_EQ(link_->GetGWFolderStampForMailbox(events), first);
    EXPECT_EQ(site_->Calls("GetEventLastModified"), 1);
    EXPECT_EQ(first, StoreStamp(*link_, "geteventlastmodified"));

    // After the second an edit shows as a different stamp.
    ASSERT_TRUE(site_->EditStoreItem(ev1, "Meeting moved"));
    now_ += 1.5;
    const std::uint32_t edited = link_->GetGWFolderStampForMailbox(events);
    EXPECT_NE(edited, first);
    EXPECT_EQ(edited, StoreStamp(*link_, "geteventlastmodified"));
    EXPECT_EQ(site_->Calls("GetEventLastModified"), 2);
    // A change made through the link drops the stamp at once.
    link_->ForgetGWFolderStamp(link_->FolderSession());
    // The clock has not moved since the last read, so the third call can only come from the stamp
    // having been forgotten.
    link_->GetGWFolderStampForMailbox(events);
    EXPECT_EQ(site_->Calls("GetEventLastModified"), 3);
    // Contacts ask for their own last-modified time.
    TMailboxInfo contacts;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Contacts", contacts, false));
    link_->GetGWFolderStampForMailbox(contacts);
    EXPECT_EQ(site_->Calls("GetContactLastModified"), 1);
    EXPECT_EQ(site_->Calls("GetEventLastModified"), 3);
    GWLinkSite::ClearStoreItems();
}

TEST_F(IMAPGWLinkTest, ItemListsFollowTheStamp) {
    GWLinkSite::ClearStoreItems();
    const std::string ev1 = site_->AddStoreItem("Events", "Meeting", "E", 0);
    // An event folder lists only event rows, so this task must not appear in the expected ids. The
    // stray event in Contacts below plays the same part there, where contacts and lists are both
    // shown.
    site_->AddStoreItem("Events", "Stray task", "T", 0);
    const std::string f1 = site_->AddStoreItem("Files", "report.pdf", "F", 52341);
    // The last number of a stored item is read by its type: for a task it is the percentage done
    // and appears in Complete, for a file it is the size and appears in Size. The other field
    // stays 0.
    const std::string t1 = site_->AddStoreItem("Tasks", "Write", "T", 50);
    // A contact saved twice (its edit counter 1), a list, and a row of a
    // class that has no place in a contact folder.
    const std::string ct1 = site_->AddContact("Contacts", testing::kGWSampleCard);
    // Saving with a known id updates that row and returns the same id. This is what brings the
    // contact's edit counter to 1 in the table below.
    ASSERT_EQ(site_->AddContact("Contacts", testing::kGWSampleCard, ct1), ct1);
    const std::string ls1 = site_->AddContactRow("Contacts", "Friends", "L");
    ASSERT_FALSE(site_->AddContactRow("Contacts", "Stray event", "E").empty());
    ASSERT_FALSE(ct1.empty());
    ASSERT_FALSE(ls1.empty());
    // clang-format off
    struct Case {
        const char* folder;
        std::vector<std::string> ids;
        std::uint32_t size, complete, editCounter;  // of the first item
        const char* lastModified;
    };
    const Case cases[] = {
        {"Events",   {ev1},      0,     0,  0, "geteventlastmodified"},
        {"Contacts", {ct1, ls1}, 0,     0,  1, "getcontactlastmodified"},
        {"Files",    {f1},       52341, 0,  0, "geteventlastmodified"},
        {"Tasks",    {t1},       0,     50, 0, "geteventlastmodified"},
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
        // Must be an ASSERT: the lines below index list[0], which is valid only when the list is
        // as long as expected. The comparison also fixes the order, contact before list.
        ASSERT_EQ(ids, c.ids);
        EXPECT_EQ(list[0].Size, c.size);
        EXPECT_EQ(list[0].Complete, c.complete);
        EXPECT_EQ(list[0].EditCounter, c.editCounter);
        EXPECT_EQ(stamp, StoreStamp(*link_, c.lastModified));
    }
    EXPECT_EQ(site_->Calls("GetContactList"), 1);

    // Unchanged: the same array without a list call, also after the stamp
    // was read again.
    TMailboxInfo events;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Events", events, false));
    // The list is handed out as a shared pointer to a constant array, so the caller can hold it
    // while the link replaces its own. Below, "a" still shows the old state after "b" has received
    // the new list.
    std::shared_ptr<const TGWFolderItemArray> a, b;
    std::uint32_t sa = 0, sb = 0;
    site_->ResetCalls();
    // The loop above already read Events, so even this first request is answered from memory.
    // Selecting other folders in between did not drop the cached list.
    ASSERT_TRUE(link_->GetGWFolderItemList(events, a, sa));
    now_ += 5;
    ASSERT_TRUE(link_->GetGWFolderItemList(events, b, sb));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(site_->Calls("GetEventList"), 0);

    // Edited elsewhere: a new stamp, the list read again.
    const std::uint32_t counter = (*a)[0].EditCounter;
    ASSERT_TRUE(site_->EditStoreItem(ev1, "Meeting moved"));
    now_ += 5;
    ASSERT_TRUE(link_->GetGWFolderItemList(events, b, sb));
    EXPECT_NE(sa, sb);
    EXPECT_EQ((*b)[0].EditCounter, counter + 1);
    EXPECT_EQ(site_->Calls("GetEventList"), 1);

    // The store cannot say when the folder changed: the cached list is not
    // trusted, every request reads the list.
    site_->FailCalls({"GetEventLastModified"});
    // Starts at 2 because one edit has already been made, so that counter + i is the value
    // expected after each round. The two rounds add two list reads to the one before, which makes
    // the three checked below.
    for (std::uint32_t i = 2; i <= 3; ++i) {
        now_ += 5;
        ASSERT_TRUE(site_->EditStoreItem(ev1, "Meeting " + std::to_string(i)));
        ASSERT_TRUE(link_->GetGWFolderItemList(events, b, sb));
        EXPECT_EQ(sb, 0u);
        EXPECT_EQ((*b)[0].EditCounter, counter + i);
    }
    // The site is shared by the suite, so a failing call left switched on would reach the tests
    // that follow.
    site_->FailCalls({});
    EXPECT_EQ(site_->Calls("GetEventList"), 3);
    GWLinkSite::ClearStoreItems();
}

// ---------------------------------------------------------------------------
// The seam's contract, run against the mail layer's fake and the real link.

struct ContractNames {
    // The folders that play these parts behind the link being tested. The names differ: the fake
    // has "Calendar" and "Mail" where the real store has "Events" and "Mails".
    std::string Events, Tasks, Files, Mail;
};

struct ContractLink {
    // Not owned. The fake or the fixture's link must outlive the run.
    TGWLinkHandle* Link = nullptr;
    ContractNames Names;
};

// The calls go through the seams, so whichever implementation is installed at that moment answers
// them. Needs a Files folder with at least one item of more than 0 bytes, and deletes that item on
// the way. A failed ASSERT leaves only this function, so the link is still checked after the fake
// has failed.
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
    // Marks the info to show that a refused mail folder leaves it untouched. The same object is
    // then filled by the accepting call.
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
    // Nothing changed between the two reads, so the stamp has to be the same. Callers use it to
    // tell whether a folder has changed.
    EXPECT_EQ(again, stamp);

    // Rights set by name and read back.
    ASSERT_TRUE(
        s.SetGWFolderRight.CallOr(false, link, c.Names.Tasks, "ann@example.com", "lrsw", false));
    std::vector<std::string> ids, rights;
    ASSERT_TRUE(s.GetGWFolderRightList.CallOr(false, link, tasks, ids, rights));
    const auto at = std::find(ids.begin(), ids.end(), "ann@example.com");
    ASSERT_NE(at, ids.end());
    // The position found in ids is used in rights, which works because the two lists run in step.
    // Other entries may be present, so the user is searched for and not expected in the first row.
    EXPECT_EQ(rights[at - ids.begin()], "lrsw");
    ASSERT_TRUE(s.SetGWFolderRight.CallOr(false, link, c.Names.Tasks, "ann@example.com", "", true));
    std::string own;
    ASSERT_TRUE(s.GetGWGroupAccessRights.CallOr(false, link, tasks, own));
    EXPECT_NE(own.find('l'), std::string::npos);

    // The item of an expunged message goes, once.
    const std::string gone = items[0].ID;
    ASSERT_TRUE(s.DeleteGWFolderItem.CallOr(false, link, gone, files));
    TGWFolderItemArray after;
    ASSERT_TRUE(s.GetGWFolderItems.CallOr(false, link, files, after, again));
    EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                             [&](const TGWFolderItem& i) { return i.ID == gone; }));
    // A second delete of the same item must report false, so that a caller can tell "removed" from
    // "was not there".
    EXPECT_FALSE(s.DeleteGWFolderItem.CallOr(false, link, gone, files));

    // Another handle is no link of the installed kind: false, untouched.
    class Other : public TGWLinkHandle {
    } other;
    // Values that would show any writing to the output arguments when the handle is of a foreign
    // kind.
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
        // The fake comes first, on a mailbox folder of its own below the temporary directory, and
        // is destroyed with this block before the real link's functions are installed.
        testing::FakeGWFolderLink fake(dir.Folder() + "mailbox/");
        SCOPED_TRACE("fake");
        RunSeamContract({&fake.Link(), {"Calendar", "Tasks", "Files", "Mail"}}, session_);
    }
    // The link behind the installed seams.
    ResetGWFolderSeams();
    // Installed after the reset, so that no function of the fake stays behind and answers in the
    // link's place.
    InstallIMAPGWLinkHooks();
    GWLinkSite::ClearStoreItems();
    // Gives the contract the non-empty file it needs, here 100 bytes long.
    ASSERT_FALSE(site_->AddFileItem("Files", "report.pdf", std::string(100, 'r')).empty());
    {
        SCOPED_TRACE("link");
        RunSeamContract({link_.get(), {"Events", "Tasks", "Files", "Mails"}}, session_);
    }
    GWLinkSite::ClearStoreItems();
    // The seams are shared by the whole program, so they are cleared again once the link's run is
    // over.
    ResetGWFolderSeams();
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Takes one item of each type from the store to a finished mail message, then lets Python's mail
// parser judge the result instead of trusting the code that wrote it.
TEST_F(IMAPGWLinkTest, ItemsAsMessagesAsPythonReadsThem) {
    testing::TempDir dir;
    // The length is given because the first byte is zero, which would otherwise end the string at
    // once. The bytes are chosen to need base64: a zero, a value above 127 and a line end inside
    // the data.
    const std::string tenBytes("\x00\x01\xFFpdf\r\n\x7F!", 10);
    GWLinkSite::ClearStoreItems();
    // The order is fixed and used by index here and in the copy test: event, task, journal, note,
    // contact, file.
    const std::vector<GWSiteItem> items = site_->SampleItems(tenBytes);
    for (const GWSiteItem& i : items) ASSERT_FALSE(i.ID.empty()) << i.Folder;
    // The contact as the store keeps it.
    const std::string card = site_->StoreText(items[4]);
    EXPECT_NE(card.find("FN:Jane Doe"), std::string::npos) << card;
    // clang-format off
    struct Case {
        const char* folder;
        std::string id;
        std::string content;
        const char* type;
        const char* call;
    };
    const Case cases[] = {
        {"Events",   items[0].ID, site_->StoreText(items[0]), "text/calendar", "GetVCalendar"},
        {"Tasks",    items[1].ID, site_->StoreText(items[1]), "text/vtodo",    "GetVCalendar"},
        {"Journal",  items[2].ID, site_->StoreText(items[2]), "text/vjournal", "GetVCalendar"},
        {"Notes",    items[3].ID, site_->StoreText(items[3]), "text/vnote",    "GetVCalendar"},
        {"Contacts", items[4].ID, card,                       "text/vcard",    "GetVCard"},
        {"Files",    items[5].ID, tenBytes, "application/octet-stream",        "GetAttachmentPath"},
    };
    // clang-format on
    std::vector<testing::GWItemMessage> messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_FALSE(c.content.empty());
        TMailboxInfo info;
        ASSERT_TRUE(link_->GetGWMailboxInfo(session_, c.folder, info, false));
        site_->ResetCalls();
        std::string file;
        TIMAPFileParams params;
        ASSERT_TRUE(link_->ExportGWItemAsMessage(info, c.id, file, true, &params));
        // The item is fetched with a single store call, and which call depends on the folder type:
        // calendar text for four of them, the card for contacts, a file path for attachments.
        EXPECT_EQ(site_->Calls(c.call), 1);
        EXPECT_EQ(params.ContentType, c.type);
        // The temporary file lies in the private temporary folder.
        EXPECT_EQ(file.rfind(GetServiceTempFolder(), 0), 0u) << file;
        const std::string message = testing::ReadRaw(file);
        // The exported file is left for the caller to delete. The copy in the test's own directory
        // serves the Python check, which runs after the loop over all the messages at once.
        std::filesystem::remove(file);
        const std::string copy = dir.Folder() + c.id + ".eml";
        testing::WriteRaw(copy, message);
        messages.push_back({c.folder, copy, c.content, c.id, BuildGWItemBodyStructure(params)});
        // The header has no line end of its own; the item part says what it is.
        const std::string header = BuildGWItemHeader(params);
        EXPECT_NE(header.back(), '\n');
        // The blank line after the header is added here, not by the header builder. A delimiter
        // line is "--" followed by the boundary, so "----=" and the id mean that the boundary is
        // "--=" plus the item id.
        EXPECT_EQ(message.rfind(header + "\r\n\r\n----=" + c.id + "\r\n", 0), 0u);
    }
    testing::ExpectPythonReadsItemMessages(dir, messages);
    GWLinkSite::ClearStoreItems();
    // A 10-byte file is 16 base64 characters and a line end.
    EXPECT_NE(messages.back().Structure.find(
                  "\"base64\" 18 NIL (\"attachment\" (\"filename\" \"report.pdf\"))"),
              std::string::npos)
        << messages.back().Structure;
}

TEST_F(IMAPGWLinkTest, ItemsThatCannotBeReadGiveNoMessage) {
    const testing::LogKindTap<ltIMAP> log;
    // A file row without its attachment, an id of no item, and an event
    // id the store has no text for.
    GWLinkSite::ClearStoreItems();
    const std::string f2 = site_->AddStoreItem("Files", "lost.bin", "F", 0);
    const std::pair<std::string, std::string> cases[] = {
        {"Files", f2}, {"Files", "nosuchitem"}, {"Events", "nosuchevent"}};
    for (const auto& [folder, id] : cases) {
        SCOPED_TRACE(id);
        TMailboxInfo info;
        ASSERT_TRUE(link_->GetGWMailboxInfo(session_, folder, info, false));
        // A failed export must leave the name alone. A caller that saw a changed name could take
        // it for a file to read or delete.
        std::string file = "unchanged";
        EXPECT_FALSE(link_->ExportGWItemAsMessage(info, id, file, true));
        EXPECT_EQ(file, "unchanged");
    }
    EXPECT_EQ(log.With("IMAPGW: Could not obtain " + f2 + " from gw").size(), 1u) << log.Text();
    EXPECT_EQ(log.With("IMAPGW: Could not obtain nosuchevent from gw").size(), 1u) << log.Text();
    // A folder type without a MIME type has no item messages.
    TIMAPFileParams params;
    // 'M' is a known folder type, but its content is mail already, so there is no item part to
    // describe.
    EXPECT_FALSE(FillGWItemParams('M', "joe@example.com", "x", "", 0, params));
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

// ---------------------------------------------------------------------------
// Messages into groupware folders, and folder management.

TEST(IMAPGWFolderTypes, AnnotationValues) {
    // clang-format off
    struct Case {
        const char* value;
        bool ok;
        char type;
        bool isDefault;
    };
    // Case and blanks around the words do not matter, but the words themselves must match whole:
    // "events" is refused. Behind the dot only "default" counts, so "event.defaults" is accepted
    // as an ordinary event folder.
    const Case cases[] = {
        {"event",              true,  'E', false},
        {"Event.Default",      true,  'E', true},
        {" EVENT . default ",  true,  'E', true},
        {"event.defaults",     true,  'E', false},
        {"journal",            true,  'J', false},
        {"task.default",       true,  'T', true},
        {"note",               true,  'N', false},
        {"contact.default",    true,  'C', true},
        {"mail",               false, 0,   false},
        {"mail.inbox",         false, 0,   false},
        {"junkemail",          false, 0,   false},
        {"",                   false, 0,   false},
        {".default",           false, 0,   false},
        {"events",             false, 0,   false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Both start with values the parser should replace: 'x' is no folder type, and true would
        // hide a parser that forgets to write false. On a refused value the type has to stay 'x'.
        char type = 'x';
        bool isDefault = true;
        ASSERT_EQ(ParseGWFolderType(c.value, type, isDefault), c.ok);
        if (!c.ok) {
            EXPECT_EQ(type, 'x');
            continue;
        }
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(isDefault, c.isDefault);
        // Written back: the word, ".default" for a default folder.
        std::string value;
        // Writing and reading again must lead back to the same pair. For example " EVENT . default
        // " gives 'E' and true, is written in its plain form, and reads as 'E' and true again.
        ASSERT_TRUE(GWFolderTypeToName(type, isDefault, value));
        char again = 0;
        bool againDefault = false;
        ASSERT_TRUE(ParseGWFolderType(value, again, againDefault));
        EXPECT_EQ(again, type);
        EXPECT_EQ(againDefault, isDefault);
    }
    std::string value = "kept";
    // These types have no annotation word. That includes 'F', although file folders do exist as
    // groupware folders, and the output string is not touched for any of them.
    for (const char type : {'F', 'M', 'S', 'P', '\0'})
        EXPECT_FALSE(GWFolderTypeToName(type, false, value));
    EXPECT_EQ(value, "kept");
}

// A message of a text part and the given parts (each its header lines, an
// empty line and its body), as a client appends it.
std::string ItemMail(const std::vector<std::string>& parts) {
    // The line end added after each part belongs to the next delimiter, so the parts are passed
    // without one at their end. With no parts the mail holds only the text part, which the import
    // test uses as a mail without an item.
    std::string m =
        "From: joe@example.com\r\nSubject: item\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nSee the item.\r\n";
    for (const std::string& p : parts) m += "--b1\r\n" + p + "\r\n";
    return m + "--b1--\r\n";
}

// The fixed UID matters: importing this event repeatedly must find the stored item and update it.
// Like the card below, the text ends without a line break because ItemMail adds it.
const char* const kImportEvent =
    "Content-Type: text/calendar; charset=utf-8\r\n\r\n"
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\nBEGIN:VEVENT\r\n"
    "UID:import-ev-1\r\nDTSTART:20261221T090000Z\r\nDTEND:20261221T100000Z\r\n"
    "SUMMARY:Imported meeting\r\nEND:VEVENT\r\nEND:VCALENDAR";
// Encoded as quoted-printable, so "=C3=A9" has to arrive in the store as the two bytes of an
// accented e. The test searches the stored card for the decoded form.
const char* const kImportCard =
    "Content-Type: text/vcard; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Imported;Ann;;;\r\nFN:Ann Imp=C3=A9\r\n"
    "EMAIL:ann.imported@example.com\r\nEND:VCARD";

TEST_F(IMAPGWLinkTest, MessagesBecomeItemsOfTheFolderType) {
    GWLinkSite::ClearStoreItems();
    const testing::LogKindTap<ltIMAP> log;
    // An array and not a pointer, so sizeof knows the full length in spite of the zero byte
    // inside. The 1 taken off below is the terminator.
    const char kPdf[] = "%PDF-1.4\n\x00\x01\xFF binary\r\n";
    const std::string pdf(kPdf, sizeof kPdf - 1);
    // clang-format off
    struct Case {
        const char* folder;
        std::string mail;
        bool ok;
        const char* holds;  // a text of the stored item, or its file's name
        const char* logged;
    };
    // Each refused row needs a log text of its own, because the loop expects exactly one such line
    // in a log that collects over all rows. In the Files row the name "../../report.pdf" is stored
    // as "report.pdf", without its path.
    const Case cases[] = {
        {"Events",   ItemMail({kImportEvent}), true, "SUMMARY:Imported meeting", nullptr},
        {"Contacts", ItemMail({kImportEvent}), false, nullptr,
         "IMAPGW: Could not find text/vcard in passed mail"},
        {"Contacts", ItemMail({kImportCard}), true, "Ann Imp\xC3\xA9", nullptr},
        {"Events",   ItemMail({kImportCard}), false, nullptr,
         "IMAPGW: Could not find text/calendar in passed mail"},
        // A TNEF wrapper before the file: the file is taken.
        {"Files",
         ItemMail({"Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\neJ8+IgAAAA==",
                   "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                   "Content-Disposition: attachment; filename=\"../../report.pdf\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" + Base64EncodeLines(pdf)}),
         true, "report.pdf", nullptr},
        {"Files", ItemMail({}), false, nullptr,
         "IMAPGW: Could not find application/octet-stream in passed mail"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + (c.holds ? c.holds : "refused"));
        const TMailboxInfo info = Folder(c.folder);
        // The folder's stamp is read and cached before the import.
        const std::vector<std::string> before = ItemIDs(info);
        std::string id = "kept";
        ASSERT_EQ(link_->ImportMessageToGWFolder(WriteMail(c.mail), info, id), c.ok);
        if (!c.ok) {
            EXPECT_EQ(id, "kept");
            EXPECT_EQ(log.With(c.logged).size(), 1u) << log.Text();
            EXPECT_EQ(ItemIDs(info), before);
            continue;
        }
        // The store's item ids are 12 characters long, and the new one is handed back through the
        // argument that held "kept". The clock has not moved since ItemIDs was called before the
        // import, so only a dropped stamp lets the next listing show the item.
        EXPECT_EQ(id.size(), 12u) << id;
        // Listed at once: the add forgot the folder's stamp.
        EXPECT_TRUE(Has(ItemIDs(info), id));
        std::string data, name;
        // Reads the item back from the store. For a file, data is the raw content and name its
        // file name, so all bytes of the PDF, including the zero, must have survived base64.
        ASSERT_TRUE(link_->GetGWItemData(info, id, data, name));
        if (info.Specific.GroupwareType == 'F') {
            EXPECT_EQ(name, c.holds);
            EXPECT_EQ(data, pdf);
        } else {
            EXPECT_NE(data.find(c.holds), std::string::npos) << data;
        }
    }

    // The same object again updates its item instead of adding one.
    const TMailboxInfo events = Folder("Events");
    // The table above already imported this event, so these are the second and third time. The
    // list still has one item, which is why its size is compared with 1.
    std::string first, second;
    ASSERT_TRUE(link_->ImportMessageToGWFolder(WriteMail(ItemMail({kImportEvent})), events, first));
    ASSERT_TRUE(
        link_->ImportMessageToGWFolder(WriteMail(ItemMail({kImportEvent})), events, second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(ItemIDs(events).size(), 1u);
    GWLinkSite::ClearStoreItems();
}

TEST_F(IMAPGWLinkTest, AFileTheStoreDidNotTakeLeavesNoItem) {
    GWLinkSite::ClearStoreItems();
    const TMailboxInfo files = Folder("Files");
    const std::string mail = WriteMail(
        ItemMail({"Content-Type: application/pdf; name=\"a.pdf\"\r\n\r\nnot really a pdf"}));
    // A file is stored in two steps, first the item and then its attachment. Here the second step
    // fails, so the import has to remove the item again.
    site_->FailCalls({"AddAttachment"});
    std::string id;
    EXPECT_FALSE(link_->ImportMessageToGWFolder(mail, files, id));
    site_->FailCalls({});
    // Lets the cached stamp run out, so that the list is checked against the store and a leftover
    // item would show.
    now_ += 5;
    EXPECT_TRUE(ItemIDs(files).empty());
    // Taken, the same message is one item with its file.
    ASSERT_TRUE(link_->ImportMessageToGWFolder(mail, files, id));
    EXPECT_EQ(ItemIDs(files), std::vector<std::string>{id});
    GWLinkSite::ClearStoreItems();
}

TEST_F(IMAPGWLinkTest, CopiesBetweenFoldersOfOneTypeAndDeletes) {
    GWLinkSite::ClearStoreItems();
    const std::vector<GWSiteItem> items = site_->SampleItems("file content");
    const TMailboxInfo events = Folder("Events");
    const TMailboxInfo work = Folder("Events/Work");
    const TMailboxInfo tasks = Folder("Tasks");
    const TMailboxInfo files = Folder("Files");
    ASSERT_TRUE(link_->AddGWFolder("Files\\Old", 'F', false));
    const TMailboxInfo old = Folder("Files/Old");

    std::string copy;
    // The copy is an item of its own with a new id, and the original stays where it was.
    ASSERT_TRUE(link_->CopyGWItem(events, items[0].ID, work, copy));
    EXPECT_NE(copy, items[0].ID);
    EXPECT_TRUE(Has(ItemIDs(work), copy));
    EXPECT_TRUE(Has(ItemIDs(events), items[0].ID));
    std::string data, name;
    ASSERT_TRUE(link_->GetGWItemData(work, copy, data, name));
    EXPECT_NE(data.find("SUMMARY:Meeting\r\n"), std::string::npos) << data;

    // Another type: refused before the store is asked.
    site_->ResetCalls();
    std::string none = "kept";
    EXPECT_FALSE(link_->CopyGWItem(events, items[0].ID, tasks, none));
    EXPECT_EQ(none, "kept");
    // Both calls are counted, the read from the source and the write to the target, so the
    // difference in type is noticed from the folder descriptions alone.
    EXPECT_EQ(site_->Calls("GetVCalendar") + site_->Calls("AddvCalendar"), 0);

    // A file item keeps its file and its name.
    ASSERT_TRUE(link_->CopyGWItem(files, items[5].ID, old, copy));
    ASSERT_TRUE(link_->GetGWItemData(old, copy, data, name));
    EXPECT_EQ(name, "report.pdf");
    EXPECT_EQ(data, "file content");

    // Deleting the item of a message: contacts and other items by their
    // own calls; an item that is gone cannot be deleted again.
    // clang-format off
    const std::tuple<const char*, std::string, const char*> deletes[] = {
        {"Contacts", items[4].ID, "DeleteContact"},
        {"Notes",    items[3].ID, "DeleteEvent"},
        {"Files/Old", copy,       "DeleteEvent"},
    };
    // clang-format on
    for (const auto& [folder, id, call] : deletes) {
        SCOPED_TRACE(folder);
        const TMailboxInfo info = Folder(folder);
        ASSERT_TRUE(Has(ItemIDs(info), id));
        // Reset after the listing above, so that the count covers the delete alone.
        site_->ResetCalls();
        ASSERT_TRUE(link_->DeleteGWItemForMessage(id, info));
        EXPECT_EQ(site_->Calls(call), 1);
        EXPECT_FALSE(Has(ItemIDs(info), id));
        EXPECT_FALSE(link_->DeleteGWItemForMessage(id, info));
    }
    // The folder was made by this test and would otherwise stay in the lists of later ones.
    ASSERT_TRUE(link_->DeleteGWFolder("Files\\Old"));
    GWLinkSite::ClearStoreItems();
}

TEST_F(IMAPGWLinkTest, FolderTypesReadAndWritten) {
    const TMailboxInfo tasks = Folder("Tasks");
    std::string value;
    ASSERT_TRUE(link_->GetGWFolderType(tasks, value));
    EXPECT_EQ(value, "task.default");
    ASSERT_TRUE(link_->GetGWFolderType(Folder("Contacts"), value));
    EXPECT_EQ(value, "contact.default");
    TMailboxInfo mails;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Mails", mails, true));
    // Mails has no annotation value, since a mail-type folder is not shown as a groupware type.
    // The call fails and keeps the caller's text.
    value = "kept";
    EXPECT_FALSE(link_->GetGWFolderType(mails, value));
    EXPECT_EQ(value, "kept");
    ASSERT_TRUE(link_->GetGWFolderType(Folder("Events/Work"), value));
    EXPECT_EQ(value, "event");

    // clang-format off
    struct Case {
        const char* value;
        bool ok;
        int defaultCalls;
        const char* after;
    };
    // The rows build on each other. Tasks starts as the default folder, the two refused values
    // change nothing, "task" clears the flag in the link without a store call, and " Task.Default
    // " sets it again with one call.
    const Case cases[] = {
        {"event.default",  false, 0, "task.default"},  // a folder keeps its type
        {"mail",           false, 0, "task.default"},
        {"task",           true,  0, "task"},          // only the cached flag
        {" Task.Default ", true,  1, "task.default"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        site_->ResetCalls();
        EXPECT_EQ(link_->SetGWFolderType(tasks, c.value), c.ok);
        EXPECT_EQ(site_->Calls("SetDefaultFolder"), c.defaultCalls);
        ASSERT_TRUE(link_->GetGWFolderType(tasks, value));
        EXPECT_EQ(value, c.after);
    }

    // A new default folder of the type takes the flag from the cached one.
    ASSERT_TRUE(link_->AddGWFolder("Tasks\\Second", 'T', true));
    ASSERT_TRUE(link_->GetGWFolderType(Folder("Tasks/Second"), value));
    EXPECT_EQ(value, "task.default");
    ASSERT_TRUE(link_->GetGWFolderType(tasks, value));
    EXPECT_EQ(value, "task");
    // Gives the flag back before Second is deleted, so that the store has a default task folder
    // for the tests that follow.
    ASSERT_TRUE(link_->SetGWFolderType(tasks, "task.default"));
    ASSERT_TRUE(link_->DeleteGWFolder("Tasks\\Second"));
    // Another link reads the store's flag.
    TIMAPGWLink other("joe@example.com", testing::kGWJoePass);
    ASSERT_TRUE(other.GetGWFolderType(tasks, value));
    EXPECT_EQ(value, "task.default");
}

TEST_F(IMAPGWLinkTest, MailFoldersBecomeGroupwareFolders) {
    const std::string box = Mailbox();
    // Plain directories, which the mail layer sees as mail folders. Full gets a message and Parent
    // has a child, and these are the two states in which a conversion must be refused.
    for (const char* dir : {"Cal", "Plans", "Other", "Full", "Parent/Child", "A/B/C", "Undone",
                            "Proj/Cal", "Proj2/Sub/Cal"})
        std::filesystem::create_directories(box + dir);
    std::string message;
    GetIMAPMessageFileName(box + "Full/", false, 0, message, false);
    testing::WriteRaw(message, "Subject: keep me\r\n\r\nbody\r\n");
    // Rights on Proj (its own entry) and on Proj2 (which Proj2/Sub inherits).
    TMailboxInfo proj, proj2;
    ASSERT_TRUE(ResolveMailbox(session_, "Proj", proj, false, true, true));
    ASSERT_TRUE(ResolveMailbox(session_, "Proj2", proj2, false, true, true));
    for (const TMailboxInfo* info : {&proj, &proj2})
        ASSERT_TRUE(SetACLEntry(ACLFolderKeyOf(*info), "ann@example.com", "joe@example.com",
                                nullptr, nullptr, false, false, false, "lrsw", true,
                                info->Specific.ACLFile));

    // clang-format off
    struct Case {
        const char* name;
        const char* value;
        bool ok;
        const char* type;       // the value GetGWFolderType gives after
        int addFolderCalls;
        int addRightCalls;
    };
    // AddFolder is expected once per level the store lacks: for A/B/C that is A, A\B and A\B\C.
    // Proj has a rights entry of its own, which is carried over with one AddFolderRight. For
    // Proj2/Sub/Cal the parent Sub merely inherits its right, and no right is added.
    const Case cases[] = {
        {"Cal",           "Event.Default",      true,  "event.default", 1, 0},
        {"Plans",         " event . defaults ", true,  "event",         1, 0},
        {"Other",         "mail",               false, nullptr,         0, 0},
        {"INBOX",         "event",              false, nullptr,         0, 0},
        {"Full",          "note",               false, nullptr,         0, 0},  // a message
        {"Parent",        "note",               false, nullptr,         0, 0},  // a subfolder
        {"A/B/C",         "contact",            true,  "contact",       3, 0},
        {"Proj/Cal",      "event",              true,  "event",         2, 1},
        {"Proj2/Sub/Cal", "event",              true,  "event",         3, 0},  // inherited
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMailboxInfo info;
        ASSERT_TRUE(ResolveMailbox(session_, c.name, info, false, true, true));
        site_->ResetCalls();
        EXPECT_EQ(link_->ConvertToGWFolder(info, c.value, session_), c.ok);
        EXPECT_EQ(site_->Calls("AddFolder"), c.addFolderCalls);
        EXPECT_EQ(site_->Calls("AddFolderRight"), c.addRightCalls);
        const std::string gwName = TIMAPGWLink::GWFolderName(c.name);
        if (!c.ok) {
            EXPECT_TRUE(std::filesystem::is_directory(info.Specific.FolderDir));
            // Asked with mail folders accepted, so a refused conversion is shown to have left no
            // folder of any type in the store.
            EXPECT_FALSE(link_->SelectGWFolder(gwName, true));
            continue;
        }
        // The mail folder's directory is gone; the name is a groupware folder now.
        EXPECT_FALSE(std::filesystem::exists(info.Specific.FolderDir));
        // Has to come after the check that the directory is gone: GetGWMailboxInfo gives an item
        // folder its directory below the mailbox and would create the path again.
        TMailboxInfo now;
        ASSERT_TRUE(link_->GetGWMailboxInfo(session_, c.name, now, false));
        std::string value;
        ASSERT_TRUE(link_->GetGWFolderType(now, value));
        EXPECT_EQ(value, c.type);
    }
    // The message stayed where it was.
    EXPECT_EQ(testing::ReadRaw(message), "Subject: keep me\r\n\r\nbody\r\n");
    // The missing ancestors became mail-type folders, which IMAP shows as
    // the mail folders they are.
    for (const char* name : {"A", "A\\B", "Proj", "Proj2", "Proj2\\Sub"}) {
        // Refused without mail folders and accepted with them, which together show that the folder
        // exists and is of the mail type.
        EXPECT_FALSE(link_->SelectGWFolder(name, false)) << name;
        EXPECT_TRUE(link_->SelectGWFolder(name, true)) << name;
        EXPECT_EQ(link_->Current().FolderType, 'M') << name;
    }
    // Proj's rights went to its groupware folder, and so to the new one.
    TMailboxInfo cal;
    ASSERT_TRUE(link_->GetGWMailboxInfo(session_, "Proj/Cal", cal, false));
    std::vector<std::string> ids, rights;
    ASSERT_TRUE(link_->GetGWFolderRightList(cal, ids, rights));
    ASSERT_EQ(ids, std::vector<std::string>{"ann@example.com"});
    // The entry moved from the mail folder to the groupware folder Proj, and Proj/Cal gets it from
    // there, hence the 8 for inherited.
    EXPECT_EQ(rights[0], "lrsw8");

    // A step that fails takes the new folder back.
    TMailboxInfo undone;
    ASSERT_TRUE(ResolveMailbox(session_, "Undone", undone, false, true, true));
    // The value must be a default one, because setting the default flag is the step that is made
    // to fail. By then the folder has already been added and has to be removed again, with the
    // mail directory still in place.
    site_->FailCalls({"SetDefaultFolder"});
    EXPECT_FALSE(link_->ConvertToGWFolder(undone, "note.default", session_));
    site_->FailCalls({});
    EXPECT_FALSE(link_->SelectGWFolder("Undone", true));
    EXPECT_TRUE(std::filesystem::is_directory(undone.Specific.FolderDir));

    // The default event folder is Events again; the folders go.
    ASSERT_TRUE(link_->SetGWFolderType(Folder("Events"), "event.default"));
    // A, Proj and Proj2 take their subfolders with them, so only the top names are listed.
    for (const char* name : {"Cal", "Plans", "A", "Proj", "Proj2"})
        EXPECT_TRUE(link_->DeleteGWFolder(name)) << name;
    std::filesystem::remove_all(box + "Parent");
    std::filesystem::remove_all(box + "Full");
    std::filesystem::remove_all(box + "Other");
    std::filesystem::remove_all(box + "Undone");
}

TEST_F(IMAPGWLinkTest, FolderTreesAreRenamedAndDeleted) {
    ASSERT_TRUE(link_->AddGWFolder("Tree", 'N', false));
    ASSERT_TRUE(link_->AddGWFolder("Tree\\Leaf", 'N', false));
    const TMailboxInfo tree = Folder("Tree");
    // Puts the subfolder into the link's cache on purpose. After the rename its old name must fail
    // too, which shows that the cached state is dropped for the whole tree and not just for the
    // folder named.
    ASSERT_TRUE(link_->SelectGWFolder("Tree\\Leaf", false));
    // The store session ended meanwhile: one new login, one more try.
    GWLinkSite::Call("logoutuser", link_->SessionID());
    now_ += 61;
    site_->ResetCalls();
    ASSERT_TRUE(link_->RenameGWFolder(tree, "Forest"));
    EXPECT_EQ(site_->Calls("LoginUser"), 1);
    // The first attempt meets the ended session, and the second follows the new login.
    EXPECT_EQ(site_->Calls("RenameFolder"), 2);
    // The cached old names are gone with the store's.
    EXPECT_FALSE(link_->SelectGWFolder("Tree", false));
    EXPECT_FALSE(link_->SelectGWFolder("Tree\\Leaf", false));
    ASSERT_TRUE(link_->SelectGWFolder("Forest\\Leaf", false));
    TMailboxInfo none;
    // The description was taken before the rename and still carries the name "Tree", which is no
    // longer there, so the store cannot rename it a second time.
    EXPECT_FALSE(link_->RenameGWFolder(tree, "Elsewhere"));

    ASSERT_TRUE(link_->DeleteGWFolderForMailbox(Folder("Forest")));
    EXPECT_FALSE(link_->SelectGWFolder("Forest", false));
    EXPECT_FALSE(link_->SelectGWFolder("Forest\\Leaf", false));
    EXPECT_FALSE(link_->DeleteGWFolder("Forest"));
    // The root cannot be deleted, whatever it holds.
    EXPECT_FALSE(link_->DeleteGWFolder("."));
}

TEST_F(IMAPGWLinkTest, SharedFoldersAreSubscribedAndUnsubscribed) {
    TIMAPGWLink ann("ann@example.com", testing::kGWAnnPass);
    const auto listsJoe = [&ann] {
        std::vector<std::string> names, attributes;
        EXPECT_TRUE(ann.ListGWFolders(TListNameMatcher(), names, attributes));
        return std::find(names.begin(), names.end(), "~joe@example.com") != names.end();
    };
    ASSERT_TRUE(listsJoe());
    site_->ResetCalls();
    // With true as the second argument the subscription is ended, which takes one DeleteFolder.
    ASSERT_TRUE(ann.SubscribeGWSharedFolder("joe@example.com", true));
    EXPECT_EQ(site_->Calls("DeleteFolder"), 1);
    EXPECT_EQ(site_->Calls("AddFolder"), 0);
    EXPECT_FALSE(listsJoe());
    site_->ResetCalls();
    ASSERT_TRUE(ann.SubscribeGWSharedFolder("joe@example.com", false));
    // Subscribing sends a DeleteFolder as well as the AddFolder. This leaves ann subscribed again,
    // as the set-up had her, so the order of the tests does not matter.
    EXPECT_EQ(site_->Calls("DeleteFolder"), 1);
    EXPECT_EQ(site_->Calls("AddFolder"), 1);
    EXPECT_TRUE(listsJoe());
    EXPECT_FALSE(ann.SubscribeGWSharedFolder("", false));
}

TEST_F(IMAPGWLinkTest, AGroupwareFolderBecomesAMailFolder) {
    GWLinkSite::ClearStoreItems();
    ASSERT_TRUE(link_->AddGWFolder("Notes\\Old", 'N', false));
    const std::string a = site_->AddStoreItem("Notes\\Old", "First", "N", 0);
    const std::string b = site_->AddStoreItem("Notes\\Old", "Second", "N", 0);
    const TMailboxInfo old = Folder("Notes/Old");
    // Ends in a slash like the other folder paths, and lies in joe's mailbox so that
    // ResolveMailbox can find it as "Archived" afterwards.
    const std::string path = Mailbox() + "Archived/";
    // An existing directory is never written into.
    std::filesystem::create_directories(path);
    // Refused although the directory is empty. The groupware folder must still be complete, as the
    // second attempt converts it.
    EXPECT_FALSE(link_->ConvertGWFolderToMailFolder(old, path));
    // remove deletes a directory only when it is empty, so this also shows that the refused
    // attempt wrote nothing into it.
    std::filesystem::remove(path);
    ASSERT_TRUE(link_->ConvertGWFolderToMailFolder(old, path));
    // Asked with mail folders accepted: the folder is gone from the store altogether and was not
    // turned into a mail-type one. This also means the test has no folder to delete at its end.
    EXPECT_FALSE(link_->SelectGWFolder("Notes\\Old", true));
    // Two messages, which the mail layer's message store reads.
    TMailboxInfo archived;
    ASSERT_TRUE(ResolveMailbox(session_, "Archived", archived, false, true, true));
    TMessageStoreObject store;
    ASSERT_TRUE(store.Open(archived, false, nullptr, nullptr, false));
    ASSERT_EQ(store.Count(), 2);
    const std::string text = testing::ReadRaw(store.MessageFilePath(store.Item(1)));
    EXPECT_NE(text.find("text/vnote"), std::string::npos);
    // The order in which the two notes were written is not fixed here, so the message may carry
    // either id.
    EXPECT_TRUE(text.find("Message-Id: " + a) != std::string::npos ||
                text.find("Message-Id: " + b) != std::string::npos);
    // Closed before its directory is removed, so that the store is not left open on files that no
    // longer exist.
    store.CloseFolder(archived, false, nullptr, false, true);
    std::filesystem::remove_all(path);
    GWLinkSite::ClearStoreItems();
}

}  // namespace
}  // namespace corvane
