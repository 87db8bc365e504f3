#include "mail/imap/GWFolderSeams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail/imap/IMAPConnection.h"
#include "mail/imap/MailboxInfo.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

// What the folder model sees through the seams: nothing until the
// groupware layer installs them, then the link's folders, and failures
// that leave what the caller held as it was.
TEST(GWFolderSeamsTest, UnsetMeansNoGroupwareFolder) {
    ResetGWFolderSeams();
    TIMAPConnection session;
    class Link : public TGWLinkHandle {
    } link;
    TMailboxInfo info;
    info.General.IMAPName = "kept";
    const TGWFolderSeams& s = GWFolderSeams();
    EXPECT_FALSE(s.GetGWMailboxInfo.CallOr(false, link, session, "Calendar", info, true));
    EXPECT_EQ(info.General.IMAPName, "kept");
    std::vector<std::string> names, attributes;
    EXPECT_FALSE(s.ListGWFolders.CallOr(false, link, TListNameMatcher(), names, attributes));
    EXPECT_TRUE(names.empty());
    TGWFolderItemArray items;
    std::uint32_t stamp = 7;
    EXPECT_FALSE(s.GetGWFolderItems.CallOr(false, link, info, items, stamp));
    EXPECT_EQ(stamp, 7u);
    EXPECT_FALSE(s.SetGWFolderRight.CallOr(false, link, "\\", "jane@example.com", "lr", false));
}

TEST(GWFolderSeamsTest, TheFakeAnswersEveryFolderTypeThroughTheSeams) {
    testing::TempDir dir;
    const std::string root = dir.Folder() + "mailbox/";
    testing::FakeGWFolderLink fake(root);
    TIMAPConnection session;
    session.LoginAddress = "john@example.com";
    const TGWFolderSeams& s = GWFolderSeams();

    TMailboxInfo tasks;
    ASSERT_TRUE(s.GetGWMailboxInfo.CallOr(false, fake.Link(), session, "Tasks", tasks, false));
    EXPECT_TRUE(tasks.Specific.IsGroupwareFolder);
    EXPECT_EQ(tasks.Specific.GroupwareType, 'T');
    EXPECT_FALSE(tasks.Specific.SpamMapping);
    EXPECT_EQ(tasks.Specific.FolderDir, root + "Tasks/");
    EXPECT_TRUE(std::filesystem::is_directory(tasks.Specific.FolderDir));

    // A mail-type groupware folder only when mail folders are accepted.
    TMailboxInfo mail;
    EXPECT_FALSE(s.GetGWMailboxInfo.CallOr(false, fake.Link(), session, "Mail", mail, false));
    EXPECT_TRUE(s.GetGWMailboxInfo.CallOr(false, fake.Link(), session, "Mail", mail, true));

    std::vector<std::string> names, attributes;
    ASSERT_TRUE(s.ListGWFolders.CallOr(
        false, fake.Link(), [](std::string_view n) { return n != "Notes"; }, names, attributes));
    EXPECT_EQ(names, (std::vector<std::string>{"Calendar", "Tasks", "Journal", "Contacts", "Files",
                                               "~jane@example.com", "Public"}));
    EXPECT_EQ(attributes[5], "\\HasChildren \\NoSelect");
    EXPECT_EQ(attributes[0], "");

    TGWFolderItemArray items;
    std::uint32_t stamp = 0;
    ASSERT_TRUE(s.GetGWFolderItems.CallOr(false, fake.Link(), tasks, items, stamp));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Complete, 50u);
    TMailboxInfo files;
    ASSERT_TRUE(s.GetGWMailboxInfo.CallOr(false, fake.Link(), session, "Files", files, false));
    TGWFolderItemArray fileItems;
    std::uint32_t fileStamp = 0;
    ASSERT_TRUE(s.GetGWFolderItems.CallOr(false, fake.Link(), files, fileItems, fileStamp));
    EXPECT_EQ(fileItems[0].Size, 52341u);

    // Another client edits an item: a new edit counter and a new stamp.
    fake.ChangeItem("Tasks", 0);
    std::uint32_t newStamp = 0;
    ASSERT_TRUE(s.GetGWFolderItems.CallOr(false, fake.Link(), tasks, items, newStamp));
    EXPECT_NE(newStamp, stamp);
    EXPECT_EQ(items[0].EditCounter, 3u);

    // Rights set by name (the whole group as a single backslash) and read.
    EXPECT_TRUE(
        s.SetGWFolderRight.CallOr(false, fake.Link(), "\\", "jane@example.com", "lr", false));
    EXPECT_TRUE(
        s.SetGWFolderRight.CallOr(false, fake.Link(), "Tasks", "jane@example.com", "lrsw", false));
    std::vector<std::string> ids, rights;
    ASSERT_TRUE(s.GetGWFolderRightList.CallOr(false, fake.Link(), tasks, ids, rights));
    EXPECT_EQ(ids, (std::vector<std::string>{"anyone", "jane@example.com"}));
    EXPECT_EQ(rights.back(), "lrsw");

    // Failures on demand, and a link that is not the session's: false, and
    // what the caller held stays.
    fake.Fail("GetGWFolderItems");
    items = {{"kept", "", 1, 0, 0}};
    std::uint32_t keptStamp = 9;
    EXPECT_FALSE(s.GetGWFolderItems.CallOr(false, fake.Link(), tasks, items, keptStamp));
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(keptStamp, 9u);
    class Other : public TGWLinkHandle {
    } other;
    std::string own;
    EXPECT_FALSE(s.GetGWGroupAccessRights.CallOr(false, other, tasks, own));
    fake.FailAll = true;
    names.clear();
    EXPECT_FALSE(s.ListGWFolders.CallOr(false, fake.Link(), TListNameMatcher(), names, attributes));
    EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace corvane
