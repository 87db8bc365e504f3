// The domain object on a throw-away installation, locally and bound to a
// loopback endpoint with the same table of calls: create, describe, save,
// open, list and delete accounts, delete the domain; the refusals leave
// the installation as it was.
#include "admin/DomainObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/testing/ObjectTestSupport.h"
#include "config/APIConstants.h"
#include "config/AccountOperations.h"
#include "config/DomainOperations.h"
#include "config/testing/APITestSupport.h"
#include "platform/codec/BufferPacking.h"
#include "store/AccountRecord.h"
#include "store/AccountTemplates.h"
#include "store/DomainUnit.h"

namespace corvane {
namespace {

using testing::CallObject;
using testing::Tree;

void AddAccount(const char* domain, const char* alias) {
    TUserSetting s;
    s.Kind = aaUser;
    s.Aliases = alias;
    s.Variant.User.Password = "pw";
    ASSERT_GE(APIAddAccount(domain, s), 0) << alias;
}

class DomainObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallDomainStoreHooks();
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        TDomainConfig primary{};
        ASSERT_EQ(APIAddDomain("primary.test", primary), S_OK);
    }
    void TearDown() override {
        SetTemplates({});
        RemoveDomainStoreHooks();
    }
    static std::unique_ptr<TAutoObject> NewObject() {
        auto object = CreateObjectByProgID("CorvaneServer.DomainObject");
        EXPECT_NE(dynamic_cast<TDomainObject*>(object.get()), nullptr);
        return object;
    }

    testing::APITestInstallation inst_;
};

struct Step {
    const char* method;
    std::vector<TVariant> args;
    std::string expected;
    void (*before)() = nullptr;  // work on the installation before the call
    // The answer of a bound object where it differs: the mirror fetched
    // after a remote Open is a read of its own, whose code the twin keeps.
    const char* remote = nullptr;
};

const std::string kList("a;b\0", 4);

// template.dat with the domain template "plain".
void SaveDomainTemplate() {
    TDomainConfig config{};
    config.D_Description = "From the template";
    TTemplateItem item;
    item.Name = "plain";
    item.Type = ttaaDomain;
    item.Data = PackBuffer(&config, sizeof config);
    SetTemplates({item});
    ASSERT_TRUE(SaveTemplates());
}

const std::vector<Step>& DomainTable() {
    static const std::vector<Step> steps = {
        {"new", {TVariant("table.test")}, "1"},
        {"SetProperty", {TVariant("d_description"), TVariant("Table domain")}, "1"},
        {"ipaddress", {TVariant(" 192.0.2.7 ")}, "0"},
        {"save", {}, "1"},
        {"lasterr", {}, "0"},
        {"open", {TVariant("table.test")}, "1"},
        {"getproperty", {TVariant("D_Description")}, "Table domain"},
        {"getproperty",
         {TVariant("D_PostMaster")},
         "postmaster;admin;administrator;supervisor;hostmaster;webmaster;abuse"},
        {"getproperties", {TVariant("d_desc*")}, "d_description: Table domain\r\n"},
        {"ipaddress", {}, "192.0.2.7"},
        {"name", {}, "table.test"},
        {"getaccountcount", {}, "0"},
        {"getaccountlist", {}, ""},
        {"getaccountcount",
         {},
         "2",
         [] {
             AddAccount("table.test", "a");
             AddAccount("table.test", "b");
         }},
        {"getaccountlist", {}, kList},
        {"getaccount", {TVariant(1)}, "b"},
        {"getaccount", {TVariant(5)}, ""},
        {"deleteaccount", {TVariant("zz")}, "0"},
        {"deleteaccount", {TVariant("b")}, "1"},
        {"deleteaccount", {TVariant("b@table.test")}, "0"},
        {"getaccountcount", {}, "1"},
        // A template that is not there is refused and changes nothing.
        {"applytemplate", {TVariant("Missing")}, "0"},
        {"getproperty", {TVariant("D_Description")}, "Table domain"},
        {"applytemplate", {TVariant("Plain")}, "1", SaveDomainTemplate},
        {"getproperty", {TVariant("D_Description")}, "From the template"},
        {"setproperty", {TVariant("D_Description"), TVariant("Changed")}, "1"},
        {"save", {}, "1"},
        // An existing name is refused.
        {"new", {TVariant("primary.test")}, "1"},
        {"save", {}, "0"},
        {"lasterr", {}, std::to_string(E_CONFLICT)},
        // The domain opened in other letter case is not deleted.
        {"open", {TVariant("TABLE.TEST")}, "1"},
        {"getproperty", {TVariant("D_Description")}, "Changed"},
        {"delete", {}, "0"},
        {"open", {TVariant("table.test")}, "1"},
        {"delete", {}, "1"},
        {"open", {TVariant("table.test")}, "0"},
        {"lasterr", {}, "-1", nullptr, "0"},
        {"getproperty", {TVariant("D_NoSuchVariable")}, "0"},
        {"nosuchmethod", {}, "0"},
    };
    return steps;
}

void RunTable(std::unique_ptr<TAutoObject>& object, const std::string& mode) {
    int n = 0;
    for (const Step& step : DomainTable()) {
        if (step.before) step.before();
        const std::string expected =
            mode == "remote" && step.remote ? std::string(step.remote) : step.expected;
        EXPECT_EQ(VariantToText(CallObject(object, step.method, step.args)), expected)
            << mode << " step " << n << " " << step.method;
        ++n;
    }
}

TEST_F(DomainObjectTest, SameTableLocallyAndRemotely) {
    auto local = NewObject();
    RunTable(local, "local");
    EXPECT_EQ(APIGetDomainCount(), 1);

    testing::LoopbackEndpoint endpoint;
    ASSERT_TRUE(endpoint.Opened());
    auto remote = NewObject();
    ASSERT_TRUE(endpoint.Bind(remote.get()));
    RunTable(remote, "remote");
    EXPECT_EQ(APIGetDomainCount(), 1);
}

TEST_F(DomainObjectTest, NewObjectSavesWithTheAdministratorAliases) {
    auto object = NewObject();
    auto* domain = static_cast<TDomainObject*>(object.get());
    EXPECT_TRUE(domain->IsNew);
    EXPECT_EQ(domain->Index, -1);
    domain->Name = "fresh.test";
    ASSERT_TRUE(domain->Save());
    EXPECT_EQ(domain->Index, 1);
    TDomainConfig stored{};
    ASSERT_EQ(APILoadDomainConfig(1, stored), 1179);
    EXPECT_EQ(stored.D_PostMaster.view(),
              "postmaster;admin;administrator;supervisor;hostmaster;webmaster;abuse");
    EXPECT_EQ(GetDomainBindIP(1), "");
    // A bound address given before the save is stored with the domain.
    EXPECT_EQ(VariantToText(CallObject(object, "ipaddress", {TVariant("198.51.100.1")})), "0");
    ASSERT_TRUE(domain->Save());
    EXPECT_EQ(GetDomainBindIP(1), "198.51.100.1");
    // Blanks only clear it.
    CallObject(object, "ipaddress", {TVariant("   ")});
    EXPECT_EQ(domain->IPAddress, "");
}

TEST_F(DomainObjectTest, RefusalsLeaveTheInstallationUnchanged) {
    AddAccount("primary.test", "keep");
    auto object = NewObject();
    auto* domain = static_cast<TDomainObject*>(object.get());
    const std::string before = Tree(inst_.Root());
    struct Case {
        const char* what;
        bool (*run)(TDomainObject&);
    };
    const Case cases[] = {
        {"add of an existing name",
         [](TDomainObject& d) { return d.New("primary.test") && d.Save(); }},
        {"add of an invalid name", [](TDomainObject& d) { return d.New("bad..name") && d.Save(); }},
        {"second save after a failed add",
         [](TDomainObject& d) { return d.New("") && !d.Save() && d.Save(); }},
        {"save of an unknown domain",
         [](TDomainObject& d) { return !d.Open("none.test") && d.Save(); }},
        {"delete in other letter case",
         [](TDomainObject& d) { return d.Open("PRIMARY.TEST") && d.Delete(); }},
        {"delete of an unknown account",
         [](TDomainObject& d) { return d.Open("primary.test") && d.DeleteAccount("nobody"); }},
        {"delete of a record number outside the domain",
         [](TDomainObject& d) { return d.Open("primary.test") && d.DeleteAccountID(7); }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.run(*domain)) << c.what;
        EXPECT_EQ(Tree(inst_.Root()), before) << c.what;
    }
    EXPECT_EQ(APIGetDomainCount(), 1);
    EXPECT_EQ(domain->Open("primary.test") ? domain->GetAccountCount() : -99, 1);
}

// A stand-in for the account class, which records how it was called.
std::vector<std::string> gAccountCalls;
class TFakeAccount : public TRemoteAutoObject {
  protected:
    std::string_view RemoteProgID() const override { return "CorvaneServer.AccountObject"; }
    void DispatchMethod(std::string_view name, const TDispatchArgs& args,
                        TVariant& result) override {
        if (name == "lasterr") {
            result = TVariant(code_);
            return;
        }
        gAccountCalls.push_back(std::string(name) + " " + args.Text(0));
        const bool ok = args.Text(0).rfind("ok", 0) == 0;
        code_ = ok ? 0 : -1;
        result = TVariant(ok);
    }

  private:
    std::int32_t code_ = 0;
};

TEST_F(DomainObjectTest, AccountObjectsComeFromTheAccountClass) {
    auto object = NewObject();
    ASSERT_TRUE(static_cast<TDomainObject*>(object.get())->Open("primary.test"));
    UnregisterAutoObjectClass("CorvaneServer.AccountObject");
    EXPECT_EQ(CallObject(object, "newaccount", {TVariant("ok")}), TVariant(std::int32_t{0}))
        << "no account class";
    EXPECT_EQ(CallObject(object, "lasterr"), TVariant(E_FAILURE));

    RegisterAutoObjectClass("CorvaneServer.AccountObject", CreateAutoObject<TFakeAccount>);
    gAccountCalls.clear();
    const TVariant made = CallObject(object, "newaccount", {TVariant("ok")});
    ASSERT_NE(VarToInt(made), 0);
    EXPECT_NE(FindHeldObject(static_cast<std::uint32_t>(VarToInt(made))), nullptr);
    EXPECT_EQ(CallObject(object, "openaccount", {TVariant("bad@Other.TEST")}),
              TVariant(std::int32_t{0}));
    EXPECT_EQ(CallObject(object, "lasterr"), TVariant(std::int32_t{-1}));
    EXPECT_EQ(gAccountCalls,
              (std::vector<std::string>{"new ok@primary.test", "open bad@other.test"}));
    FreeHeldObject(static_cast<std::uint32_t>(VarToInt(made)));
    UnregisterAutoObjectClass("CorvaneServer.AccountObject");
    RegisterAdministrationClasses();
}

}  // namespace
}  // namespace corvane
