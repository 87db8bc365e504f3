// Templates in a throw-away configuration folder: reading and writing
// template.dat, which template a name finds, and applying account, domain,
// remote-account and group templates.
#include "store/AccountTemplates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "platform/codec/BufferPacking.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/DomainUnit.h"
#include "store/RemoteAccounts.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::MakeAccount;
using testing::MakeUser;

// Makes DATA text from the raw bytes of a record, the form the Apply functions unpack. T has to be
// the same record type that the function under test fills, or the sizes differ.
template <class T>
std::string Packed(const T& record) {
    return PackBuffer(&record, static_cast<std::int32_t>(sizeof record));
}

// The arguments go in unescaped, so names, data and filters passed here must be free of XML markup
// characters.
std::string TemplateXML(const std::string& name, int type, const std::string& data,
                        bool isDefault = false, const std::string& filter = "") {
    return "<TEMPLATE><NAME>" + name + "</NAME><TYPE>" + std::to_string(type) + "</TYPE><DATA>" +
           data + "</DATA><FILTER>" + filter + "</FILTER><DEFAULT>" + (isDefault ? "1" : "0") +
           "</DEFAULT></TEMPLATE>";
}

// A user template record: a size limit, a name and fields that applying
// must not carry over.
TUserSetting UserTemplate(std::uint32_t maxSize) {
    TUserSetting t = MakeUser("tmpl", "tm", "old");
    t.NameComment = "Templated";
    t.Variant.User.MailboxPath = "example.com/tmpl/";
    t.Variant.User.MaxMessageSize = maxSize;
    // Unlike the index 2 that the account test gives its record, so an index carried over from the
    // image would show.
    t.DomainIndex = 77;
    return t;
}

// Starts and ends each test with an empty template list, because the list and the hook are shared
// by the whole process. The hook must be reset as well: the one set in the group test captures a
// local vector by reference and must not be called after that test has ended.
class AccountTemplatesTest : public ::testing::Test {
  protected:
    void SetUp() override { SetTemplates({}); }
    void TearDown() override {
        SetTemplates({});
        TemplateVariablesHook().Reset();
    }
    // The path is relative to the configuration folder, and missing parent folders are created, so
    // "sub/template.dat" works without further preparation.
    void WriteTemplates(const std::string& rel, const std::string& items) const {
        fs::create_directories(fs::path(inst_.Config(rel)).parent_path());
        testing::WriteRaw(inst_.Config(rel), "<TEMPLATES>" + items + "</TEMPLATES>");
    }

    testing::TestInstallation inst_;
};

// Follows a hand-written file through load, save and reload, then covers files that add nothing
// and the deletion on an empty list.
TEST_F(AccountTemplatesTest, ReadingAndWritingTheFile) {
    // Any element names at the two upper levels; missing and odd values.
    testing::WriteRaw(inst_.Config("template.dat"),
                      "<list><x><NAME>First &amp; best</NAME><TYPE>abc</TYPE><DATA>d1</DATA>"
                      "<DEFAULT>TRUE</DEFAULT></x><y><NAME>Second</NAME><TYPE>9</TYPE>"
                      "<FILTER>U_Comment</FILTER><DEFAULT>yes</DEFAULT></y></list>");
    // Empty paths mean the default file, which is the template.dat just written.
    LoadTemplates("");
    TTemplateItems items = GetTemplates();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Name, "First & best");
    EXPECT_EQ(items[0].Type, ttaaUser) << "a type that is not a number";
    EXPECT_EQ(items[0].Data, "d1");
    EXPECT_TRUE(items[0].Default);
    EXPECT_EQ(items[0].Filter, "");
    // Nine is the last value of the enum, counted from ttaaUser as 0.
    EXPECT_EQ(items[1].Type, ttaaDomain);
    // "yes" is neither "1" nor "true", so it does not mark a default.
    EXPECT_FALSE(items[1].Default);
    EXPECT_EQ(items[1].Filter, "U_Comment");

    // Written back and read again, field by field.
    const std::string copy = inst_.Config("copy.dat");
    ASSERT_TRUE(SaveTemplates(copy));
    const std::string text = testing::ReadRaw(copy);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The TYPE "abc" was read as 0 and is now written as that number, and the ampersand is escaped
    // again.
    EXPECT_EQ(text.rfind("<TEMPLATES><TEMPLATE><NAME>First &amp; best</NAME><TYPE>0</TYPE>", 0), 0u)
        << text;
    LoadTemplates(copy);
    const TTemplateItems again = GetTemplates();
    ASSERT_EQ(again.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again[i].Name, items[i].Name);
        EXPECT_EQ(again[i].Type, items[i].Type);
        EXPECT_EQ(again[i].Data, items[i].Data);
        EXPECT_EQ(again[i].Default, items[i].Default);
        EXPECT_EQ(again[i].Filter, items[i].Filter);
    }

    // The extra file is loaded first; missing and broken files add nothing.
    testing::WriteRaw(inst_.Config("broken.dat"), "not a template list");
    // Both files hold the same two templates, and equal names are not merged, so the list has 2 +
    // 2 = 4 items.
    LoadTemplates(copy + ";" + inst_.Config("template.dat"));
    EXPECT_EQ(GetTemplates().size(), 4u);
    EXPECT_FALSE(LoadTemplateFile(inst_.Config("missing.dat")));
    EXPECT_FALSE(LoadTemplateFile(inst_.Config("broken.dat")));

    // An empty list deletes the file.
    SetTemplates({});
    // Both files exist at this point, so each call really deletes one: the empty name stands for
    // template.dat, the other names the copy.
    ASSERT_TRUE(SaveTemplates(""));
    ASSERT_TRUE(SaveTemplates(copy));
    EXPECT_FALSE(fs::exists(inst_.Config("template.dat")));
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(AccountTemplatesTest, WhichTemplateANameFinds) {
    // The order of the items matters, as the last match wins. "Basic" appears three times, twice
    // as a user template and then once as a group template, so a search shows by its data which
    // entry it took.
    WriteTemplates(
        "template.dat",
        TemplateXML("Basic", ttaaUser, "first") + TemplateXML("basic", ttaaUser, "second") +
            TemplateXML("Basic", ttaaGroup, "group") + TemplateXML("Std", ttaaUser, "std", true) +
            TemplateXML("Dom", ttaaDomain, "dom", true) + TemplateXML("Shared", ttaaUser, "main"));
    // "Shared" is in both files with different data, to show which file has the last word; "Local"
    // is only here, so it can be found only through the subfolder.
    WriteTemplates("sub/template.dat", TemplateXML("Local", ttaaUser, "local") +
                                           TemplateXML("Shared", ttaaUser, "sub"));
    struct Case {
        const char* name;
        bool byType;
        TTemplateType type;
        const char* data;  // nullptr: none found
    };
    // For "basic" without a type the candidates are "first", "second" and "group", and the last is
    // taken; limited to user templates, "second" is the last. An empty name looks at the Default
    // mark alone, so "Std" and "Dom" answer for their types and the group type has none.
    // "Local|none" names a folder without a file, which is not refused but adds nothing, while
    // "Basic|" has an empty folder and searches the default file as usual.
    const Case cases[] = {
        {"BASIC", true, ttaaUser, "second"},  // the later one wins
        {"basic", false, ttaaUser, "group"},
        {"Basic", true, ttaaGroup, "group"},
        {"", true, ttaaUser, "std"},  // the default of the type
        {"", true, ttaaDomain, "dom"},
        {"", true, ttaaGroup, nullptr},
        {"Local|sub", true, ttaaUser, "local"},
        {"Shared|sub", true, ttaaUser, "main"},  // the default file wins
        {"Local", true, ttaaUser, nullptr},
        {"Local|none", true, ttaaUser, nullptr},
        // Subfolders that leave the configuration folder are refused, and
        // the name then finds nothing at all.
        {"Basic|..", true, ttaaUser, nullptr},
        {"Basic|../sub", true, ttaaUser, nullptr},
        {"Basic|sub/..", true, ttaaUser, nullptr},
        {"Basic|a/b", true, ttaaUser, nullptr},
        {"Basic|a\\b", true, ttaaUser, nullptr},
        {"Basic|/etc", true, ttaaUser, nullptr},
        {"Basic|.", true, ttaaUser, nullptr},
        {"Basic|", true, ttaaUser, "second"},
    };
    for (const Case& c : cases) {
        TTemplateItem item;
        item.Name = "stale";
        // Each call loads the files anew, so no case depends on the list that the one before it
        // left behind.
        EXPECT_EQ(FindTemplate(c.name, item, "", false, c.byType, c.type), c.data != nullptr)
            << c.name;
        // A failed search must also leave the data empty, not just answer false.
        EXPECT_EQ(item.Data, c.data ? c.data : "") << c.name;
    }
    // Without loading, the list as it is.
    LoadTemplates("");
    // With the file gone, the two searches differ only in NoLoad: the first still finds "Std" in
    // memory, and the second clears the list, has nothing to load and finds nothing.
    fs::remove(inst_.Config("template.dat"));
    TTemplateItem item;
    EXPECT_TRUE(FindTemplate("std", item, "", true));
    EXPECT_FALSE(FindTemplate("std", item));
}

TEST_F(AccountTemplatesTest, AccountTemplateKeepsAliasesAndRenewsThePassword) {
    // The two templates named "Big" differ in type and in size limit, 5000 against 1, so the limit
    // found in a record tells which of them was applied.
    WriteTemplates("template.dat",
                   TemplateXML("Big", ttaaUser, Packed(UserTemplate(5000))) +
                       TemplateXML("Big", ttaaGroup, Packed(UserTemplate(1))) +
                       TemplateXML("Std", ttaaUser, Packed(UserTemplate(300)), true));
    // An existing account.
    TUserSetting john = MakeUser("john;jd", "john", "secret");
    john.Variant.User.MailboxPath = "example.com/john/";
    john.DomainIndex = 2;
    // The lower-case name checks that case is ignored.
    ASSERT_TRUE(ApplyAccountTemplate("big", john));
    EXPECT_EQ(john.Aliases.str(), "john;jd");
    EXPECT_EQ(john.NameComment.str(), "Templated");
    EXPECT_EQ(std::uint32_t{john.Variant.User.MaxMessageSize}, 5000u);
    EXPECT_EQ(john.Variant.User.Mailbox.str(), "");
    EXPECT_EQ(john.Variant.User.MailboxPath.str(), "");
    EXPECT_EQ(std::int32_t{john.DomainIndex}, 2) << "the domain index stays the record's";
    const std::string password = john.Variant.User.Password.str();
    EXPECT_FALSE(password.empty());
    // "old" is the password inside the template's image; finding it here would mean that the
    // generated one was not put in its place.
    EXPECT_NE(password, "old");

    // A new account without a name gets the default one.
    TUserSetting fresh = MakeUser("ann");
    EXPECT_TRUE(ApplyAccountTemplate("", fresh));
    EXPECT_EQ(std::uint32_t{fresh.Variant.User.MaxMessageSize}, 300u);
    // A password is generated at each application, so two accounts must not end up with the same
    // one.
    EXPECT_NE(fresh.Variant.User.Password.str(), password);

    // The data itself, and names that find nothing: refused, the record
    // left as it was.
    TUserSetting direct = MakeUser("bob");
    // With NameIsData the first argument is the packed record itself, so no file is searched and
    // the limit of 42 can come only from it.
    ApplyAccountTemplate(Packed(UserTemplate(42)), direct, "", true);
    EXPECT_EQ(std::uint32_t{direct.Variant.User.MaxMessageSize}, 42u);
    EXPECT_EQ(direct.Aliases.str(), "bob");
    // The first name is in no file. The second names a template that does exist, but its subfolder
    // is refused, and that must not fall back to the default file. Comparing the bytes of the
    // whole record catches a change in any field.
    for (const char* name : {"missing", "Big|../x"}) {
        TUserSetting same = MakeUser("carl", "carl", "pw");
        const std::string before = testing::RecordBytes(same);
        EXPECT_FALSE(ApplyAccountTemplate(name, same)) << name;
        EXPECT_EQ(testing::RecordBytes(same), before) << name;
    }

    // A group takes the group template and keeps its list file.
    TUserSetting group = MakeAccount(aaGroup, "team");
    ApplyAccountTemplate("Big", group);
    EXPECT_EQ(group.Aliases.str(), "team");
    EXPECT_EQ(std::uint32_t{group.Variant.User.MaxMessageSize}, 1u)
        << "the record image of the template";
}

TEST_F(AccountTemplatesTest, DomainAndRemoteAccountTemplates) {
    TDomainConfig domain = testing::MakeDomainConfig();
    domain.D_Description = "From the template";
    domain.D_UserMailbox = 1024;
    TRemoteConfig remote;
    // The record is packed as raw bytes, so it is zeroed first to give the fields not set below a
    // defined value.
    std::memset(static_cast<void*>(&remote), 0, sizeof remote);
    remote.Server = "pop.example.net:995";
    remote.LeaveOnServer = 1;
    // All three templates are called "T", so only the type that each Apply function asks for can
    // lead to the right record.
    WriteTemplates("template.dat", TemplateXML("T", ttaaDomain, Packed(domain)) +
                                       TemplateXML("T", ttaaRemoteAccount, Packed(remote)) +
                                       TemplateXML("T", ttaaUser, Packed(UserTemplate(1))));

    TDomainConfig target = testing::MakeDomainConfig();
    ASSERT_TRUE(ApplyDomainTemplate("t", target));
    EXPECT_EQ(target.D_Description.str(), "From the template");
    EXPECT_EQ(std::int32_t{target.D_UserMailbox}, 1024);

    TRemoteConfig account;
    std::memset(static_cast<void*>(&account), 0, sizeof account);
    ASSERT_TRUE(ApplyRemoteAccountTemplate("T", account));
    EXPECT_EQ(account.Server.str(), "pop.example.net:995");
    EXPECT_EQ(account.LeaveOnServer, 1);

    TDomainConfig untouched = testing::MakeDomainConfig();
    EXPECT_FALSE(ApplyDomainTemplate("none", untouched));
    // The value from the template "T" would be 1024; a zero shows that the failed search left the
    // record alone.
    EXPECT_EQ(std::int32_t{untouched.D_UserMailbox}, 0);
    EXPECT_FALSE(ApplyRemoteAccountTemplate("none", account));
    // No name asks for the default template, and there is none: nothing to
    // refuse.
    EXPECT_TRUE(ApplyDomainTemplate("", untouched));
    // Nothing stands before the bar, so this too asks for the default template. The folder has no
    // file, and the answer is still true.
    EXPECT_TRUE(ApplyRemoteAccountTemplate("|sub", account));
}

// Runs a group template from its file to the stored accounts, with a hook that stands in for the
// real copying of variables.
TEST_F(AccountTemplatesTest, GroupTemplateCopiesVariablesToUserMembers) {
    testing::AddDomainWithConfig(inst_, "example.com", testing::MakeDomainConfig());
    TUserSetting team = MakeAccount(aaGroup, "team");
    team.Variant.List.ListFile = "lists/team.txt";
    TUserSetting news = MakeAccount(aaMailingList, "news");
    // The order fixes the record numbers used below: ann is 0, news 1, team 2 and bob 3.
    testing::WriteAccounts("example.com",
                           {MakeUser("ann", "ann", "pw1"), news, team, MakeUser("bob", "bob")});
    fs::create_directories(inst_.Root() + "lists");
    // Each line tests one rule: a display name and a trailing list item around the address, a
    // member that is a mailing list, and an address without an account. Only ann is left to be
    // processed.
    testing::WriteRaw(inst_.Root() + "lists/team.txt",
                      "Ann <ann@example.com>;x\r\nnews@example.com\r\nghost@example.com\r\n");
    // The filter has a leading blank and an empty middle entry, and must reach the hook as exactly
    // two names.
    testing::WriteRaw(inst_.Config("team.dat"),
                      TemplateXML("g", ttaaGroup, "DATA", false, " U_MaxMessageSize, ,U_Comment"));

    // The copy of the variables: the hook is the administration object's.
    std::vector<std::string> seen;
    TemplateVariablesHook().Set(
        [&](std::string_view data, const std::vector<std::string>& names, TUserSetting& s) {
            // Records what the hook was given, so the test can check the account, the data, the
            // names and the number of calls in one comparison.
            seen.push_back(MainAlias(s) + " " + std::string(data) + " " + names[0] + "," +
                           names[1] + " " + std::to_string(names.size()));
            s.Variant.User.MaxMessageSize = 777;
        });
    // The relative file name is looked up in the configuration folder, where team.dat was written.
    EXPECT_TRUE(ApplyTemplateToGroupMembers("team@example.com", "team.dat"));
    EXPECT_EQ(seen, std::vector<std::string>{"ann DATA U_MaxMessageSize,U_Comment 2"});
    TUserSetting ann;
    // Read back from the stored accounts, so the 777 proves that the record was saved and not only
    // changed in memory.
    ASSERT_GE(LoadAccountRecord("example.com", ann, 0), 1);
    EXPECT_EQ(std::uint32_t{ann.Variant.User.MaxMessageSize}, 777u);
    // Group templates do not pass through ApplyAccountTemplate, so the member keeps its password.
    EXPECT_EQ(ann.Variant.User.Password.str(), "pw1");
    TUserSetting bob;
    LoadAccountRecord("example.com", bob, 3);
    EXPECT_EQ(std::uint32_t{bob.Variant.User.MaxMessageSize}, 0u) << "not a member";

    // An empty filter copies nothing; a group without members or a missing
    // template file processes none.
    TTemplateItem item;
    item.Data = "x";
    TUserSetting same = MakeUser("carl");
    seen.clear();
    // The hook is still installed here, so an empty list of calls shows that the empty filter
    // alone held it back.
    EXPECT_TRUE(ApplyTemplateVariables(item, same));
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(ApplyTemplateToGroupMembers("team@example.com", "missing.dat"));
    EXPECT_FALSE(ApplyTemplateToGroupMembers("news@example.com", "team.dat"));

    // Without the hook the record stays as it was.
    TemplateVariablesHook().Reset();
    // A filter with a name is needed to get past the early return for empty filters and reach the
    // check for a missing hook.
    item.Filter = "U_Comment";
    EXPECT_TRUE(ApplyTemplateVariables(item, same));
    EXPECT_EQ(std::uint32_t{same.Variant.User.MaxMessageSize}, 0u);
}

TEST(TemplateTypeTest, OfEachAccountKind) {
    const std::pair<TAliasAttribute, TTemplateType> cases[] = {
        {aaUser, ttaaUser},
        {aaMailingList, ttaaMailingList},
        {aaExecutable, ttaaExecutable},
        {aaNotification, ttaaNotification},
        {aaStaticRoute, ttaaStaticRoute},
        {aaCatalog, ttaaCatalog},
        {aaListServer, ttaaListServer},
        {aaGroup, ttaaGroup},
    };
    for (const auto& [kind, type] : cases)
        EXPECT_EQ(TemplateTypeOfAccount(kind), type) << static_cast<int>(kind);
    // No case handles 200, so it takes the default branch.
    EXPECT_EQ(TemplateTypeOfAccount(200), ttaaUser);
}

}  // namespace
}  // namespace corvane
