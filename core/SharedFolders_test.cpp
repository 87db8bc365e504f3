#include "core/SharedFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/ACLFile.h"
#include "core/testing/CoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

TEST(SharedFolders, LinesGiveTheirFourColumns) {
    testing::CoreInstallation inst;
    WriteRaw(inst.Config("sharedimap.dat"),
             "# published folders\n"
             "john@example.test/Projects/2024/;Team/;*;1;extra\r\n"
             "\r\n"
             "mary@example.test;Mary\n"
             "joe@example.test/.;Joe;[staff];0 // all of it\n");
    ASSERT_TRUE(LoadSharedFolders());
    const TSharedFolderTable table = GetSharedFolderTable();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].Owner, "john@example.test");
    EXPECT_EQ(table[0].OwnerFolder, "Projects/2024");
    EXPECT_EQ(table[0].ShareName, "Team");
    EXPECT_EQ(table[0].Allowed, "*");
    EXPECT_TRUE(table[0].RootNoSelect);
    EXPECT_EQ(table[0].Kind, PublicSharing);
    EXPECT_EQ(table[1].OwnerFolder, "");
    EXPECT_EQ(table[1].Allowed, "");
    EXPECT_FALSE(table[1].RootNoSelect);
    EXPECT_EQ(table[2].OwnerFolder, ".");
    EXPECT_EQ(table[2].Allowed, "[staff]");
    EXPECT_EQ(FormatSharedFolders(table),
              "john@example.test/Projects/2024;Team;*;1\r\n"
              "mary@example.test;Mary;;0\r\n"
              "joe@example.test/.;Joe;[staff];0\r\n");
    SetSharedFolderTable({});
}

TEST(SharedFolders, AnEmptyTableRemovesTheFile) {
    testing::CoreInstallation inst;
    const std::string file = inst.Config("sharedimap.dat");
    EXPECT_FALSE(LoadSharedFolders());
    WriteRaw(file, "a@example.test;A;;0\n");
    ASSERT_TRUE(LoadSharedFolders());
    EXPECT_EQ(GetSharedFolderTable().size(), 1u);
    ASSERT_TRUE(SaveSharedFolders());
    EXPECT_EQ(ReadRaw(file), "a@example.test;A;;0\r\n");
    SetSharedFolderTable({});
    ASSERT_TRUE(SaveSharedFolders());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ACLFile, RenamingMovesAFolderAndItsSubfolders) {
    struct Case {
        const char* text;
        const char* oldKey;
        const char* newKey;
        const char* result;
        bool changed;
    };
    const Case cases[] = {
        {"anyone,Team=lr,TEAM/a=l,Teamwork=r\r\n", "team/", "Work",
         "anyone,Work=lr,Work/a=l,Teamwork=r\r\n", true},
        // The moved entry replaces the target's entry of the same identifier.
        {"u@x.test;Old=l;New=lrs\n", "Old", "New", "u@x.test,New=l\r\n", true},
        // Keys are percent-encoded in the file.
        {"u@x.test,My%20Mail=lr,Other=l\r\n", "My Mail", "Post/2024",
         "u@x.test,Post/2024=lr,Other=l\r\n", true},
        // Below the root a moved key loses "./".
        {"u@x.test,Share=lr,Share/sub=l\r\n", "Share", ".", "u@x.test,.=lr,sub=l\r\n", true},
        {"u@x.test,Other=l\n", "Share", "inbox", "u@x.test,Other=l\n", false},
        {"u@x.test,Same=l\n", "Same", "same", "u@x.test,Same=l\n", false},
    };
    for (const Case& c : cases) {
        bool changed = !c.changed;
        EXPECT_EQ(RenameACLFolderKeys(c.text, c.oldKey, c.newKey, changed), c.result) << c.text;
        EXPECT_EQ(changed, c.changed) << c.text;
    }

    testing::CoreInstallation inst;
    const std::string file = inst.Mail("acl.dat");
    EXPECT_TRUE(RenameACLFolderTree(file, "a", "b")) << "a missing file has nothing to move";
    EXPECT_FALSE(std::filesystem::exists(file));
    WriteRaw(file, "Ann <ann@x.test>,a=lr\r\n");
    EXPECT_TRUE(RenameACLFolderTree(file, "a", "b"));
    EXPECT_EQ(ReadRaw(file), "Ann <ann@x.test>,b=lr\r\n");
}

}  // namespace
}  // namespace corvane
