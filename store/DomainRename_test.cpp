#include "store/DomainRename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/SettingsUnit.h"
#include "platform/os/WholeFile.h"
#include "store/AccountStorage.h"
#include "store/DomainSideFiles.h"
#include "store/RemoteAccounts.h"
#include "store/internal/ServicesRecorder.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ListTree;
using Tree = std::vector<std::string>;

TRemoteConfig MakeRemote(const std::string& name, const std::string& domain) {
    TRemoteConfig r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.Name = name;
    r.AccountDomain = domain;
    return r;
}

std::vector<std::string> RemoteNames() {
    std::vector<std::string> out;
    TRemoteConfig r = MakeRemote("", "");
    const std::int32_t count = LoadRemoteAccount(r, 0);
    for (std::int32_t i = 0; i < count; ++i) {
        LoadRemoteAccount(r, i);
        out.push_back(RemoteAccountAddress(r));
    }
    return out;
}

TUserSetting Account(const std::string& domain, const std::string& alias) {
    TUserSetting s;
    const std::int32_t no = FindAccountRecordNo(domain, alias);
    EXPECT_GE(no, 0) << alias << "@" << domain;
    if (no >= 0) LoadAccountRecord(domain, s, no);
    return s;
}

// Two domains with accounts of several kinds, their folders and files, and
// remote accounts delivering into both.
constexpr const char* kTeamMembers =
    "john@one.test;lead\r\nJohn Smith <John@One.Test>\r\n[list@one.test];x\r\njane@two.test\r\n";

class DomainRenameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        using namespace corvane::testing;
        AddDomainWithConfig(inst, "one.test", MakeDomainConfig());
        AddDomainWithConfig(inst, "two.test", MakeDomainConfig());
        SetDomainBindIP(0, "192.0.2.1", false);

        TUserSetting john = MakeUser("john", "john", "pw");
        john.Variant.User.MailboxPath = "one.test/john/";
        TUserSetting list = MakeAccount(aaMailingList, "list");
        list.Variant.List.ListFile = "one.test/list.txt";
        list.Variant.List.JoinLeaveFiles = "one.test/join.txt;one.test/leave.txt";
        list.Variant.List.HeaderFile = "lists/one.test/header.txt";  // not at the start
        list.Variant.List.FooterFile = "one.test/footer.txt";
        TUserSetting note = MakeAccount(aaNotification, "note");
        note.Variant.Notification.FilterFile = "one.test/filter.dat";
        TUserSetting route = MakeAccount(aaStaticRoute, "route");
        route.Variant.Route.FilterFile = "one.testing/filter.dat";  // another name
        WriteAccounts("one.test", {john, list, note, route});

        TUserSetting jane = MakeUser("jane", "jane", "pw");
        jane.Variant.User.MailboxPath = "two.test/jane/";
        // A group of the other domain lists accounts of one.test in each
        // member form.
        TUserSetting team = MakeAccount(aaGroup, "team");
        team.Variant.List.ListFile = "lists/team.txt";
        WriteAccounts("two.test", {jane, team});
        ForceDirectories(inst.Root() + "lists");
        SaveStringToFile(kTeamMembers, inst.Root() + "lists/team.txt");

        for (const char* f : {"one.test/john/1.imap", "one.test/list.txt", "two.test/jane/1.imap"})
            SaveStringToFile("x", inst.Mail(f));
        SaveStringToFile("x", inst.Config("one.test/filter.dat"));

        ASSERT_TRUE(SaveRemoteAccount(MakeRemote("r1", "one.test"), -1, ""));
        ASSERT_TRUE(SaveRemoteAccount(MakeRemote("r2", "two.test"), -1, ""));
        ASSERT_TRUE(SaveRemoteAccount(MakeRemote("r3", "One.Test"), -1, ""));
        services.Clear();
    }

    Tree ConfigTree() const { return ListTree(inst.ConfigFolder()); }
    Tree MailTree() const { return ListTree(inst.MailFolder()); }

    corvane::testing::TestInstallation inst;
    corvane::testing::ServicesRecorder services;
};

TEST_F(DomainRenameTest, RenameMovesEveryFilePathAndRecord) {
    std::vector<std::string> senderCalls;
    ResetDatabaseLayer();
    DatabaseLoadHook().Set([] { return true; });
    DatabaseTestConnectionHook().Set([](std::string_view) { return true; });
    DomainStorageServices().RenameSenderDomain.Set(
        [&](std::string_view c, std::string_view o, std::string_view n) {
            senderCalls.push_back(std::string(c) + " " + std::string(o) + " " + std::string(n));
            return true;
        });
    services.replies["LoginUser"] = "S1";
    const Tree configBefore = ConfigTree();

    EXPECT_TRUE(RenameDomainStorage("one.test", "new.test"));
    DomainStorageServices().RenameSenderDomain.Reset();

    EXPECT_EQ(GetDomainIndex("new.test", true), 0);
    EXPECT_EQ(GetDomainIndex("one.test", true), -1);
    EXPECT_EQ(GetDomainIndex("two.test", true), 1);
    EXPECT_EQ(GetDomainBindIP(0), "192.0.2.1");

    Tree expectedConfig;
    for (std::string entry : configBefore) {
        if (entry.rfind("one.test/", 0) == 0) entry = "new.test/" + entry.substr(9);
        expectedConfig.push_back(entry);
    }
    std::sort(expectedConfig.begin(), expectedConfig.end());
    EXPECT_EQ(ConfigTree(), expectedConfig);
    // The mail root's folder list (subdirs.dat) follows the move.
    EXPECT_EQ(MailTree(),
              (Tree{"new.test/", "new.test/john/", "new.test/john/1.imap", "new.test/list.txt",
                    "subdirs.dat", "two.test/", "two.test/jane/", "two.test/jane/1.imap"}));
    const std::string subdirs = LoadFileToString(inst.Mail("subdirs.dat"));
    EXPECT_NE(subdirs.find("new.test"), std::string::npos) << subdirs;
    EXPECT_EQ(subdirs.find("one.test"), std::string::npos) << subdirs;

    EXPECT_EQ(Account("new.test", "john").Variant.User.MailboxPath.str(), "new.test/john/");
    const TUserSetting list = Account("new.test", "list");
    EXPECT_EQ(list.Variant.List.ListFile.str(), "new.test/list.txt");
    EXPECT_EQ(list.Variant.List.JoinLeaveFiles.str(), "new.test/join.txt;new.test/leave.txt");
    EXPECT_EQ(list.Variant.List.HeaderFile.str(), "lists/one.test/header.txt");
    EXPECT_EQ(list.Variant.List.FooterFile.str(), "new.test/footer.txt");
    EXPECT_EQ(Account("new.test", "note").Variant.Notification.FilterFile.str(),
              "new.test/filter.dat");
    EXPECT_EQ(Account("new.test", "route").Variant.Route.FilterFile.str(),
              "one.testing/filter.dat");
    EXPECT_EQ(Account("two.test", "jane").Variant.User.MailboxPath.str(), "two.test/jane/");

    EXPECT_EQ(RemoteNames(),
              (std::vector<std::string>{"r1@new.test", "r2@two.test", "r3@new.test"}));
    EXPECT_EQ(LoadFileToString(inst.Root() + "lists/team.txt"),
              "john@new.test;lead\r\nJohn Smith <John@new.test>\r\n[list@new.test];x\r\n"
              "jane@two.test\r\n");
    EXPECT_EQ(services.CallsWith("GroupwareCall RenameDomain"),
              (std::vector<std::string>{"GroupwareCall RenameDomain S1|one.test|new.test|"}));
    EXPECT_EQ(senderCalls, (std::vector<std::string>{"spam/antispam.db;;;;7;3 one.test new.test"}));
}

TEST_F(DomainRenameTest, RefusedRenamesChangeNothing) {
    const Tree config = ConfigTree();
    const Tree mail = MailTree();
    const std::string remote = LoadFileToString(inst.Config("remote.cfg"));
    const std::string users = LoadFileToString(inst.Config("one.test/users.cfg"));
    struct Case {
        const char* from;
        const char* to;
    };
    // clang-format off
    const Case cases[] = {
        {"nope.test", "new.test"},   // not a local domain (never the primary one)
        {"",          "new.test"},
        {"one.test",  "two.test"},   // already a domain
        {"one.test",  "../new"},     // not a folder name
        {"one.test",  ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_FALSE(RenameDomainStorage(c.from, c.to)) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(ConfigTree(), config);
    EXPECT_EQ(MailTree(), mail);
    EXPECT_EQ(LoadFileToString(inst.Config("remote.cfg")), remote);
    EXPECT_EQ(LoadFileToString(inst.Config("one.test/users.cfg")), users);
    EXPECT_EQ(GetDomainName(0), "one.test");
    EXPECT_EQ(GetDomainName(1), "two.test");
    EXPECT_TRUE(services.Calls().empty());
}

TEST_F(DomainRenameTest, FailedStepIsReportedAndTheRestIsDone) {
    // A folder of the new name in the mail root blocks the mail folder move.
    SaveStringToFile("x", inst.Mail("new.test/stray.txt"));
    services.replies["LoginUser"] = "S1";
    EXPECT_FALSE(RenameDomainStorage("one.test", "new.test"));
    EXPECT_EQ(GetDomainIndex("new.test", true), 0);
    EXPECT_TRUE(fs::exists(inst.Config("new.test/users.cfg")));
    EXPECT_TRUE(fs::exists(inst.Mail("one.test/john/1.imap")));  // left where it was
    EXPECT_EQ(Account("new.test", "john").Variant.User.MailboxPath.str(), "new.test/john/");
    EXPECT_EQ(RemoteNames(),
              (std::vector<std::string>{"r1@new.test", "r2@two.test", "r3@new.test"}));
}

TEST_F(DomainRenameTest, DeleteRemovesTheDomainAndNothingElse) {
    std::vector<std::string> senders;
    DomainStorageServices().DeleteSenderDomain.Set(
        [&](std::string_view n) { senders.emplace_back(n); });
    MailServer().C_AS_General_Enable = 1;
    Tree config;
    for (const std::string& e : ConfigTree())
        if (e.rfind("one.test/", 0) != 0) config.push_back(e);
    Tree mail;
    for (const std::string& e : MailTree())
        if (e.rfind("one.test/", 0) != 0) mail.push_back(e);

    EXPECT_FALSE(DeleteDomainData(2, "admin"));
    EXPECT_FALSE(DeleteDomainData(-1, "admin"));
    EXPECT_TRUE(services.Calls().empty());

    // A remote.cfg that cannot be rewritten stops the delete before anything
    // of the domain is gone, so that it can be tried again.
    {
        const Tree configBefore = ConfigTree();
        const std::string remote = inst.Config("remote.cfg");
        const std::string kept = LoadFileToString(remote);
        fs::remove(remote);
        fs::create_directories(remote + "/blocked");
        EXPECT_FALSE(DeleteDomainData(0, "admin"));
        EXPECT_TRUE(fs::exists(inst.Config("one.test/users.cfg")));
        EXPECT_NE(LoadFileToString(inst.Root() + "lists/team.txt").find("one.test"),
                  std::string::npos)
            << "the group lists keep the domain's members";
        fs::remove_all(remote);
        SaveStringToFile(kept, remote);
        EXPECT_EQ(ConfigTree(), configBefore);
        EXPECT_TRUE(senders.empty());
    }

    // What the administration does: mail folder, data, list entry.
    DeleteAccountStorage(inst.Mail("one.test"), "");
    EXPECT_TRUE(DeleteDomainData(0, "admin"));
    EXPECT_TRUE(RemoveDomainFromList(0));
    DomainStorageServices().DeleteSenderDomain.Reset();

    EXPECT_EQ(ConfigTree(), config);
    EXPECT_EQ(MailTree(), mail);
    EXPECT_EQ(RemoteNames(), (std::vector<std::string>{"r2@two.test"}));
    EXPECT_EQ(LoadFileToString(inst.Root() + "lists/team.txt"), "jane@two.test\r\n")
        << "every member of the domain left the group";
    EXPECT_EQ(senders, (std::vector<std::string>{"one.test"}));
    EXPECT_EQ(GetDomainCount(), 1);
    EXPECT_EQ(GetDomainIndex("two.test", true), 0);
    EXPECT_EQ(Account("two.test", "jane").Variant.User.MailboxPath.str(), "two.test/jane/");
}

TEST(MakePrimaryDomainTest, SwapsEntriesAndKeepsBoundAddresses) {
    corvane::testing::TestInstallation inst;
    for (const char* name : {"a.test", "b.test", "c.test"})
        corvane::testing::AddDomainWithConfig(inst, name, corvane::testing::MakeDomainConfig());
    SetDomainBindIP(0, "192.0.2.1", false);
    SetDomainBindIP(2, "192.0.2.3", false);

    EXPECT_FALSE(MakePrimaryDomain(3));
    EXPECT_FALSE(MakePrimaryDomain(-1));
    EXPECT_TRUE(MakePrimaryDomain(0));
    EXPECT_EQ(GetDomainName(0), "a.test");

    EXPECT_TRUE(MakePrimaryDomain(2));
    EXPECT_EQ(GetDomainName(0), "c.test");
    EXPECT_EQ(GetDomainName(1), "b.test");
    EXPECT_EQ(GetDomainName(2), "a.test");
    EXPECT_EQ(GetDomainIndex("c.test", true), 0);
    EXPECT_EQ(GetDomainIndex("a.test", true), 2);
    EXPECT_EQ(GetDomainIndex("b.test", true), 1);
    EXPECT_EQ(GetDomainBindIP(0), "192.0.2.3");
    EXPECT_EQ(GetDomainBindIP(1), "");
    EXPECT_EQ(GetDomainBindIP(2), "192.0.2.1");
    std::string ip;
    GetDomainBoundIP("a.test", ip);
    EXPECT_EQ(ip, "192.0.2.1");
}

}  // namespace
}  // namespace corvane
