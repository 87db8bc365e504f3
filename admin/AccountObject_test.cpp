// The account object on a throw-away installation, unbound and bound to a
// twin served by the RPC endpoint on loopback (the same cases in both
// modes): create, read back, change, search, log-in checks, deletion, and
// users.cfg byte for byte unchanged wherever a save or delete is refused.
#include "admin/AccountObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/RpcEndpoint.h"
#include "admin/TokenObject.h"
#include "config/APIConstants.h"
#include "config/AccountOperations.h"
#include "config/testing/APITestSupport.h"
#include "core/MailServerRecord.h"
#include "crypto/hash/StringDigests.h"
#include "platform/codec/BufferPacking.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountTemplates.h"
#include "store/AccountUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
constexpr std::int32_t kSize = static_cast<std::int32_t>(sizeof(TUserSetting));

std::string Text(const TVariant& v) {
    return VarToStr(v);
}

class AccountObjectTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // Log-ins name the full address.
        ASSERT_TRUE(testing::StartForAccountTests(inst_, {"x.test", "other.test"}, true));
        if (Remote()) StartEndpoint();
    }
    void TearDown() override {
        endpoint_.reset();
        LoginClock().Sleep.Reset();
        AccountFilterRoutineHook().Reset();
        MigrationLoginHook().Reset();
        ReleaseDomainClusters();
    }

    bool Remote() const { return GetParam(); }

    void StartEndpoint() {
        TRpcEndpointOptions options;
        options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
            if (login == "admin@x.test") return std::string("admin pw");
            return std::nullopt;
        };
        endpoint_ = std::make_unique<TRpcEndpoint>(options);
        std::string error;
        ASSERT_TRUE(endpoint_->Open(&error)) << error;
    }

    // An account object in the mode of the test.
    std::unique_ptr<TAccountObject> Object() {
        auto object = TAutoObject::Create<TAccountObject>();
        if (Remote()) {
            auto token = TAutoObject::Create<TTokenObject>();
            token->URL =
                "http://admin%40x.test:admin%20pw@127.0.0.1:" + std::to_string(endpoint_->Port());
            object->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
            EXPECT_TRUE(object->IsRemote());
        }
        return object;
    }

    // Creates an account through an object of the test's mode.
    void Create(const std::string& address, const std::string& name,
                const std::string& password = "pw-0815") {
        auto a = Object();
        ASSERT_TRUE(a->New(address));
        ASSERT_TRUE(a->SetProperty(TVariant("U_Name"), TVariant(name)));
        ASSERT_TRUE(a->SetProperty(TVariant("u_password"), TVariant(password)));
        ASSERT_TRUE(a->Save()) << address << " " << a->LastErr();
    }

    std::string UsersFile() const { return inst_.Config("x.test/users.cfg"); }
    std::string UsersBytes() const {
        return fs::exists(UsersFile()) ? testing::ReadRaw(UsersFile()) : std::string();
    }
    std::vector<std::string> StoredAliases() const {
        std::vector<std::string> out;
        const std::int32_t count = APIGetAccountCount("x.test");
        for (std::int32_t i = 0; i < count; ++i) {
            TUserSetting s;
            if (APILoadAccountRecord("x.test", i, s) >= 0) out.push_back(s.Aliases.str());
        }
        return out;
    }

    testing::APITestInstallation inst_;
    std::unique_ptr<TRpcEndpoint> endpoint_;
};

INSTANTIATE_TEST_SUITE_P(Modes, AccountObjectTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Remote" : "Local"; });

TEST_P(AccountObjectTest, NewSaveOpenAndChange) {
    auto a = Object();
    ASSERT_TRUE(a->New("a@X.Test"));
    EXPECT_TRUE(a->IsNew);
    EXPECT_EQ(a->Domain, "x.test");
    EXPECT_TRUE(a->SetProperty(TVariant("U_Name"), TVariant("Ann Example")));
    EXPECT_TRUE(a->SetProperty(TVariant("U_Password"), TVariant("first-Pw1")));
    EXPECT_FALSE(fs::exists(UsersFile())) << "nothing is stored before Save";
    ASSERT_TRUE(a->Save());
    EXPECT_FALSE(a->IsNew);
    EXPECT_EQ(a->LastErr(), 0);
    EXPECT_EQ(fs::file_size(UsersFile()), static_cast<std::uintmax_t>(kSize));

    auto b = Object();
    ASSERT_TRUE(b->Open("a@x.test"));
    EXPECT_FALSE(b->IsNew);
    EXPECT_EQ(Text(b->GetProperty(TVariant("u_name"))), "Ann Example");
    EXPECT_EQ(Text(b->GetProperty(TVariant("U_ALIAS"))), "a");
    EXPECT_EQ(b->GetProperty(TVariant("U_Type")), TVariant(std::int32_t{aaUser}));
    EXPECT_EQ(b->EmailAddress(), "a@x.test");
    EXPECT_EQ(b->GetDomain(), "x.test");

    // A second account is record 1: LastError holds the number, LastErr
    // shows success as 0.
    Create("zed@x.test", "Zed");
    ASSERT_TRUE(b->SetProperty(TVariant("U_Name"), TVariant("Ann Changed")));
    ASSERT_TRUE(b->Save());
    EXPECT_EQ(StoredAliases(), (std::vector<std::string>{"a", "zed"})) << "updated, not appended";
    auto c = Object();
    ASSERT_TRUE(c->Open("a@x.test"));
    EXPECT_EQ(Text(c->GetProperty(TVariant("U_Name"))), "Ann Changed");

    // An unknown account.
    EXPECT_FALSE(c->Open("nobody@x.test"));
    EXPECT_EQ(c->LastErr(), E_FAILURE);
    EXPECT_EQ(Text(c->GetProperty(TVariant("U_Alias"))), "");
}

TEST_P(AccountObjectTest, SearchWalksTheDomainAndPassesTheFilterAsItIs) {
    for (const char* alias : {"jo", "bob", "joan"}) Create(std::string(alias) + "@x.test", alias);
    auto a = Object();
    EXPECT_FALSE(a->FindNext()) << "no search open";

    std::vector<std::string> seen;
    ASSERT_TRUE(a->FindInitQuery("x.test", ""));
    while (a->FindNext()) seen.push_back(Text(a->GetProperty(TVariant("U_Alias"))));
    a->FindDone();
    EXPECT_EQ(seen, (std::vector<std::string>{"jo", "bob", "joan"}));

    // The filter reaches the filter routine as the caller wrote it, whatever
    // it holds; the routine decides.
    const std::string hostile = "U_Alias like 'jo%' or '1'='1'; DROP TABLE users; -- <&>\"";
    std::vector<std::string> filters;
    AccountFilterRoutineHook().Set([&](const TUserInfo& info) {
        filters.push_back(info.Filter.str());
        return info.Setting.Aliases.view().substr(0, 2) == "jo";
    });
    seen.clear();
    ASSERT_TRUE(a->FindInitQuery("X.TEST", hostile));
    while (a->FindNext()) {
        seen.push_back(Text(a->GetProperty(TVariant("U_Alias"))));
        // The loaded account can be changed and saved during the walk.
        ASSERT_TRUE(a->SetProperty(TVariant("U_Name"), TVariant("seen " + seen.back())));
        ASSERT_TRUE(a->Save());
    }
    a->FindDone();
    EXPECT_EQ(seen, (std::vector<std::string>{"jo", "joan"}));
    ASSERT_FALSE(filters.empty());
    for (const std::string& f : filters) EXPECT_EQ(f, hostile);
    EXPECT_EQ(StoredAliases(), (std::vector<std::string>{"jo", "bob", "joan"}));
    auto b = Object();
    ASSERT_TRUE(b->Open("joan@x.test"));
    EXPECT_EQ(Text(b->GetProperty(TVariant("U_Name"))), "seen joan");
    ASSERT_TRUE(b->Open("bob@x.test"));
    EXPECT_EQ(Text(b->GetProperty(TVariant("U_Name"))), "bob");

    EXPECT_FALSE(a->FindInitQuery("other.test", "")) << "a domain without accounts";
    EXPECT_FALSE(a->FindInitQuery("nowhere.test", ""));
    EXPECT_FALSE(a->FindNext());
    EXPECT_TRUE(a->FindInit("x.test"));
    EXPECT_TRUE(a->FindNext());
    EXPECT_EQ(Text(a->GetProperty(TVariant("U_Alias"))), "jo");
}

TEST_P(AccountObjectTest, LogInChecks) {
    Create("ann@x.test", "Ann", "right-Pw7");
    Create("bob@x.test", "Bob", "bobs-Pw");
    struct Case {
        const char* login;
        std::string response;
        std::string method;
        std::int32_t flags;
        bool ok;
    };
    const std::string challenge = "<1896.697170952@x.test>";
    const Case cases[] = {
        {"ann@x.test", "right-Pw7", "", 0, true},
        {"ann@x.test", "right-Pw7", "PLAIN", 0, true},
        {"ann@x.test", "wrong", "", 0, false},
        {"nobody@x.test", "right-Pw7", "", 0, false},
        {"ann@x.test", CalcHMACMD5("right-Pw7", challenge), "CRAM-MD5|" + challenge, 0, true},
        {"ann@x.test", CalcHMACMD5("wrong", challenge), "CRAM-MD5|" + challenge, 0, false},
        {"ann", "right-Pw7", "", 1, true},      // a bare name in the primary domain
        {"ann", "right-Pw7", "", 0, false},     // two domains: a bare name is not enough
        {"ann@x.test", "wrong", "", 2, false},  // migration is off
    };
    for (const Case& c : cases) {
        auto a = Object();
        EXPECT_EQ(a->AuthenticateUserHash(c.login, c.response, "127.0.0.1", c.method, c.flags),
                  c.ok)
            << c.login << " " << c.method;
        if (c.ok) {
            EXPECT_EQ(Text(a->GetProperty(TVariant("U_Name"))), "Ann");
            EXPECT_EQ(a->GetDomain(), "x.test");
        }
    }

    auto a = Object();
    EXPECT_FALSE(a->AuthenticateUser("ann@x.test", "wrong", "127.0.0.1"));
    EXPECT_EQ(a->LastErr(), E_FAILURE);
    EXPECT_FALSE(a->AuthenticateUser("ann@x.test", "", ""));
    ASSERT_TRUE(a->AuthenticateUser("ann@x.test", "right-Pw7", "127.0.0.1"));
    EXPECT_EQ(Text(a->GetProperty(TVariant("U_Name"))), "Ann");
    EXPECT_EQ(a->EmailAddress(), "ann@x.test");
    // The held account is saved over its own record, found by its aliases.
    ASSERT_TRUE(a->SetProperty(TVariant("U_Name"), TVariant("Ann Logged")));
    ASSERT_TRUE(a->Save());
    auto b = Object();
    ASSERT_TRUE(b->Open("ann@x.test"));
    EXPECT_EQ(Text(b->GetProperty(TVariant("U_Name"))), "Ann Logged");
    ASSERT_TRUE(b->Open("bob@x.test"));
    EXPECT_EQ(Text(b->GetProperty(TVariant("U_Name"))), "Bob");
}

TEST_P(AccountObjectTest, DeleteRemovesOnlyTheHeldAccount) {
    for (const char* alias : {"a", "b", "c", "d"}) Create(std::string(alias) + "@x.test", alias);

    auto none = Object();
    const std::string before = UsersBytes();
    EXPECT_FALSE(none->Open("nobody@x.test"));
    EXPECT_FALSE(none->Delete());
    EXPECT_EQ(UsersBytes(), before);

    // X holds c (record 2); another caller deletes a, so the records move.
    auto x = Object();
    ASSERT_TRUE(x->Open("c@x.test"));
    auto y = Object();
    ASSERT_TRUE(y->Open("a@x.test"));
    ASSERT_TRUE(y->Delete());
    EXPECT_TRUE(y->IsNew) << "a deleted account leaves the object reset";
    EXPECT_EQ(StoredAliases(), (std::vector<std::string>{"b", "c", "d"}));

    // Record 2 is now d: X's update lands on c, found again by its
    // aliases, and leaves d alone...
    ASSERT_TRUE(x->SetProperty(TVariant("U_Name"), TVariant("changed")));
    EXPECT_TRUE(x->Save());
    EXPECT_EQ(StoredAliases(), (std::vector<std::string>{"b", "c", "d"}));
    {
        auto c = Object();
        ASSERT_TRUE(c->Open("c@x.test"));
        EXPECT_EQ(Text(c->GetProperty(TVariant("U_Name"))), "changed");
    }
    // ...and its delete removes c, found again the same way, not d.
    EXPECT_TRUE(x->Delete());
    EXPECT_EQ(StoredAliases(), (std::vector<std::string>{"b", "d"}));
    auto z = Object();
    EXPECT_FALSE(z->Open("c@x.test"));
    ASSERT_TRUE(z->Open("d@x.test"));
    EXPECT_EQ(Text(z->GetProperty(TVariant("U_Name"))), "d");
}

TEST_P(AccountObjectTest, AddWithAnotherAccountsAliasNeverOverwritesIt) {
    Create("ann@x.test", "Ann");
    Create("bob@x.test", "Bob", "bobs-Pw");
    const std::string before = UsersBytes();
    ASSERT_FALSE(before.empty());

    auto a = Object();
    ASSERT_TRUE(a->New("bob@x.test"));
    ASSERT_TRUE(a->SetProperty(TVariant("U_Name"), TVariant("Intruder")));
    ASSERT_TRUE(a->SetProperty(TVariant("U_Password"), TVariant("taken-over")));
    EXPECT_FALSE(a->Save());
    EXPECT_EQ(a->LastErr(), E_CONFLICT);
    EXPECT_EQ(UsersBytes(), before);
    // The second Save adds again and is refused again.
    EXPECT_FALSE(a->Save());
    EXPECT_EQ(a->LastErr(), E_CONFLICT);
    EXPECT_EQ(UsersBytes(), before);
    // Also with a second alias that is free.
    ASSERT_TRUE(a->SetProperty(TVariant("U_Alias"), TVariant("fresh;bob")));
    EXPECT_FALSE(a->Save());
    EXPECT_EQ(UsersBytes(), before);

    auto b = Object();
    EXPECT_FALSE(b->AuthenticateUser("bob@x.test", "taken-over", ""));
    EXPECT_TRUE(b->AuthenticateUser("bob@x.test", "bobs-Pw", ""));
}

TEST_P(AccountObjectTest, DispatchByNameInAnyCase) {
    auto a = Object();
    std::unique_ptr<TAutoObject> object(a.release());
    auto call = [&](std::string_view method, std::vector<TVariant> args = {}) {
        TVariant result;
        CallMethodByName(object, method, args, result);
        return result;
    };
    Create("first@x.test", "First");
    EXPECT_EQ(call("NeW", {TVariant(u"Second@x.test")}), TVariant(true));
    EXPECT_EQ(call("SETPROPERTY", {TVariant("u_name"), TVariant(u"Zweite")}), TVariant(true));
    EXPECT_EQ(call("save"), TVariant(true));
    EXPECT_EQ(call("LastErr"), TVariant(std::int32_t{0})) << "record 1 is a success";
    EXPECT_EQ(Text(call("GetProperty", {TVariant("U_NAME")})), "Zweite");
    EXPECT_EQ(Text(call("emailaddress")), "Second@x.test");
    EXPECT_EQ(call("NoSuchMethod"), TVariant(std::int32_t{0}));
    EXPECT_EQ(call("FindDone"), TVariant(std::int32_t{0}));
    // An unknown property name is caught by the dispatcher.
    EXPECT_EQ(call("getproperty", {TVariant("u_nosuchthing")}), TVariant(std::int32_t{0}));
    EXPECT_EQ(call("setproperty", {TVariant("u_nosuchthing"), TVariant("x")}),
              TVariant(std::int32_t{0}));
    EXPECT_EQ(call("setproperty", {TVariant(""), TVariant("x")}), TVariant(false));
    EXPECT_EQ(call("open", {TVariant("first@x.test")}), TVariant(true));
    EXPECT_EQ(Text(call("getproperty", {TVariant("u_type")})), "0") << "the empty name set nothing";
    EXPECT_EQ(call("free"), TVariant(true));
    EXPECT_EQ(object, nullptr);
}

TEST_P(AccountObjectTest, ListingsHideSecrets) {
    Create("ann@x.test", "Ann", "hidden-Pw");
    auto a = Object();
    ASSERT_TRUE(a->Open("ann@x.test"));
    const std::string all = a->GetProperties("u_*");
    EXPECT_NE(all.find("u_name: Ann\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("u_password: *\r\n"), std::string::npos) << all;
    // The packed record holds the password too.
    EXPECT_NE(all.find("u_backup: *\r\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("hidden-Pw"), std::string::npos);
    EXPECT_EQ(all.substr(0, 8), "u_type: ");
    EXPECT_EQ(all.substr(all.size() - 2), "\r\n");
    EXPECT_EQ(a->GetProperties("U_PASSWORD"), "u_password: hidden-Pw\r\n") << "named exactly";
    EXPECT_EQ(a->GetProperties("u_na?e"), "u_name: Ann\r\n");
    EXPECT_EQ(a->GetProperties("m_*"), "");

    auto list = Object();
    ASSERT_TRUE(list->New("list@x.test"));
    ASSERT_TRUE(list->SetProperty(TVariant("U_Type"), TVariant(std::int32_t{aaMailingList})));
    EXPECT_EQ(list->GetProperties("u_*"), "");
    EXPECT_NE(list->GetProperties("m_*"), "");
}

TEST_P(AccountObjectTest, ChecksOfTheHeldRecord) {
    auto a = Object();
    ASSERT_TRUE(a->New("pol@x.test"));
    ASSERT_TRUE(a->SetProperty(TVariant("U_Password"), TVariant("abc")));
    EXPECT_TRUE(a->ValidateData("passpolicy")) << "policy off";
    MailServer().Config.C_Accounts_Policies_Pass_Enable = 1;
    MailServer().Config.C_Accounts_Policies_Pass_MinLength = 8;
    EXPECT_FALSE(a->ValidateData("PassPolicy"));
    EXPECT_TRUE(a->ValidateData("something else"));
    ASSERT_TRUE(a->SetProperty(TVariant("U_Password"), TVariant("long-enough-1")));
    EXPECT_TRUE(a->ValidateData("passpolicy"));
    MailServer().Config.C_Accounts_Policies_Pass_Enable = 0;

    EXPECT_TRUE(a->CanCreateMailbox("pol", "pol", "pw", "x.test"));
    EXPECT_TRUE(a->CanCreateMailbox("pol", "pol", "pw", ""));
    EXPECT_FALSE(a->CanCreateMailbox("pol", "pol", "pw", "nowhere.test"));
    EXPECT_EQ(a->LastErr(), 0);
    EXPECT_EQ(a->GetUserGroups("pol@x.test"), "");
}

TEST_P(AccountObjectTest, AddressOfAClusterMemberIsInItsMaster) {
    Create("mem@other.test", "Member");
    auto a = Object();
    ASSERT_TRUE(a->Open("mem@other.test"));
    EXPECT_EQ(a->EmailAddress(), "mem@other.test");
    ASSERT_TRUE(CreateDomainCluster("x.test;other.test", ""));
    EXPECT_EQ(a->EmailAddress(), "mem@x.test");
    ASSERT_TRUE(a->Open("mem@x.test")) << "the master finds its member's account";
    EXPECT_EQ(a->GetDomain(), "other.test");
    ReleaseDomainClusters();
}

// A log-in refused here is tried on the migration server only with flag 2
// and the migration on, by the protocols the setting names.
TEST_P(AccountObjectTest, MigratedLogIns) {
    if (Remote()) GTEST_SKIP() << "the twin runs the same code";
    std::vector<std::string> tried;
    MigrationLoginHook().Set([&](std::string_view login, std::string_view password,
                                 std::string_view, TUserSetting&, bool imap) {
        tried.push_back(std::string(imap ? "imap " : "pop3 ") + std::string(login));
        return password == "remote-pw" && !imap;
    });
    TMailServer& s = MailServer();
    struct Case {
        bool active;
        TMigrateService service;
        std::int32_t flags;
        const char* login;
        const char* info;
        bool ok;
        std::vector<std::string> tried;
        const char* domain;
    };
    const Case cases[] = {
        {true,
         msvBoth,
         2,
         "Mig@Other.Test",
         "",
         true,
         {"imap Mig@Other.Test", "pop3 Mig@Other.Test"},
         "other.test"},
        {true, msvBoth, 0, "mig@other.test", "", false, {}, ""},
        {false, msvBoth, 2, "mig@other.test", "", false, {}, ""},
        {true, msvIMAP, 2, "mig@other.test", "", false, {"imap mig@other.test"}, ""},
        {true, msvPOP3, 3, "mig", "", true, {"pop3 mig"}, "x.test"},
        {true, msvPOP3, 2, "mig", "info@other.test", true, {"pop3 mig"}, "other.test"},
    };
    for (const Case& c : cases) {
        tried.clear();
        s.C_System_Tools_Migration_Active = c.active;
        s.C_System_Tools_Migration_MigrateService = c.service;
        s.C_System_Tools_Migration_InfoAccount = c.info;
        auto a = Object();
        a->LastError = 42;
        EXPECT_EQ(a->AuthenticateUserHash(c.login, "remote-pw", "", "", c.flags), c.ok) << c.login;
        EXPECT_EQ(tried, c.tried) << c.login;
        EXPECT_EQ(a->LastError, 42) << "left as it was";
        if (!c.ok) continue;
        EXPECT_EQ(a->GetDomain(), c.domain);
        const std::string mailbox = std::string(c.login).substr(0, std::string(c.login).find('@'));
        EXPECT_EQ(Text(a->GetProperty(TVariant("U_Alias"))), mailbox);
        EXPECT_EQ(Text(a->GetProperty(TVariant("U_Mailbox"))), mailbox);
    }
    s.C_System_Tools_Migration_Active = 0;
}

// The defaults of a new account are the same whichever way it was created.
TEST(AccountObjectModes, RemoteCreateStoresWhatALocalCreateStores) {
    testing::APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    MailServer().Config.C_Accounts_Policies_Pass_Enable = 0;
    MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
    inst.AddDomains({"x.test"});
    TRpcEndpointOptions options;
    options.AdministratorPassword = [](std::string_view) { return std::string("pw"); };
    TRpcEndpoint endpoint(options);
    ASSERT_TRUE(endpoint.Open());

    auto local = TAutoObject::Create<TAccountObject>();
    auto remote = TAutoObject::Create<TAccountObject>();
    auto token = TAutoObject::Create<TTokenObject>();
    token->URL = "http://a%40x.test:pw@127.0.0.1:" + std::to_string(endpoint.Port());
    remote->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
    ASSERT_TRUE(remote->IsRemote());
    for (TAccountObject* o : {local.get(), remote.get()}) {
        ASSERT_TRUE(o->New(o == local.get() ? "l@x.test" : "r@x.test"));
        ASSERT_TRUE(o->SetProperty(TVariant("U_Name"), TVariant("Same")));
        ASSERT_TRUE(o->SetProperty(TVariant("U_Password"), TVariant("same-Pw")));
        ASSERT_TRUE(o->Save());
    }
    TUserSetting l, r;
    ASSERT_GE(APILoadAccountRecord("x.test", 0, l), 0);
    ASSERT_GE(APILoadAccountRecord("x.test", 1, r), 0);
    EXPECT_EQ(l.Aliases.str(), "l");
    EXPECT_EQ(r.Aliases.str(), "r");
    for (TUserSetting* s : {&l, &r}) {
        s->Aliases = "";
        s->Variant.User.Mailbox = "";
        s->Variant.User.MailboxPath = "";
    }
    EXPECT_EQ(std::memcmp(&l, &r, sizeof l), 0);
}

TEST(AccountObjectHooks, GroupTemplatesCopyTheNamedVariables) {
    testing::APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    inst.AddDomains({"x.test"});
    InstallAccountObjectHooks();

    TUserSetting source;
    source.Kind = aaUser;
    source.Aliases = "template";
    source.NameComment = "From Template;a comment";
    source.Variant.User.MaxMessageSize = 777;
    TTemplateItem item;
    item.Data = PackBuffer(&source, sizeof source);
    item.Filter = " U_Comment , u_maxmessagesize,,U_NoSuchVariable";

    TUserSetting member;
    member.Kind = aaUser;
    member.Aliases = "member";
    member.NameComment = "Member Name";
    member.Variant.User.Password = "kept";
    EXPECT_TRUE(ApplyTemplateVariables(item, member));
    EXPECT_EQ(member.Aliases.str(), "member");
    EXPECT_EQ(member.NameComment.str(), "Member Name;a comment");
    EXPECT_EQ(member.Variant.User.MaxMessageSize, 777u);
    EXPECT_EQ(member.Variant.User.Password.str(), "kept");
}

TEST(AccountObjectTemplates, ApplyTemplateKeepsTheAliases) {
    testing::APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    inst.AddDomains({"x.test"});
    TUserSetting data;
    data.Kind = aaUser;
    data.Aliases = "tpl";
    data.NameComment = "Templated";
    SetTemplates({TTemplateItem{"basic", ttaaUser, PackBuffer(&data, sizeof data), false, ""}});
    ASSERT_TRUE(SaveTemplates());

    auto a = TAutoObject::Create<TAccountObject>();
    ASSERT_TRUE(a->New("t@x.test"));
    ASSERT_TRUE(a->ApplyTemplate("Basic"));
    EXPECT_TRUE(a->DefaultsApplied);
    EXPECT_EQ(VarToStr(a->GetProperty(TVariant("U_Name"))), "Templated");
    EXPECT_EQ(VarToStr(a->GetProperty(TVariant("U_Alias"))), "t");
    EXPECT_EQ(a->LastErr(), 0);
}

}  // namespace
}  // namespace corvane
