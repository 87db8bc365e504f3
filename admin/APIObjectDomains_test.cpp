// The server object's domain methods, handed-out objects and name helpers
// on a throw-away installation, with one table of calls run locally and
// through a loopback endpoint serving the same installation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "admin/APIObject.h"
#include "admin/DomainObject.h"
#include "admin/ScheduleObject.h"
#include "admin/testing/ObjectTestSupport.h"
#include "config/DomainOperations.h"
#include "config/testing/APITestSupport.h"
#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "platform/os/IPAddressText.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::CallObject;

constexpr std::int32_t kConfigSize = static_cast<std::int32_t>(sizeof(TDomainConfig));
const std::string kObject = "<object>";
// "bücher.test" in UTF-8.
const std::string kBuecher =
    "b\xC3\xBC"
    "cher.test";  // a handed-out object, freed after the check

struct Step {
    const char* method;
    std::vector<TVariant> args;
    std::string expected;
    // Looks at the installation after the call.
    std::function<void(testing::APITestInstallation&)> check = nullptr;
    // The answer of a bound object where it differs: its LastErr is the
    // twin's, which the domain objects handed out never touch.
    const char* remote = nullptr;
    // Prepares the installation before the call.
    std::function<void(testing::APITestInstallation&)> before = nullptr;
};

// The name of the first entry of domains.cfg: what the next start reads.
std::string FirstStoredDomain(testing::APITestInstallation& inst) {
    const std::string bytes = testing::ReadRaw(inst.Config("domains.cfg"));
    if (bytes.empty()) return {};
    return bytes.substr(1, static_cast<unsigned char>(bytes[0]));
}

// Whether Work leaves a held object behind: the held objects numbered
// between a probe made before and one made after it (numbers are handed
// out in turn).
bool LeavesHeldObject(const std::function<void()>& work) {
    const auto first =
        static_cast<std::uint32_t>(VarToInt(CreateObjectVariant("CorvaneServer.ScheduleObject")));
    FreeHeldObject(first);
    work();
    const auto last =
        static_cast<std::uint32_t>(VarToInt(CreateObjectVariant("CorvaneServer.ScheduleObject")));
    FreeHeldObject(last);
    for (std::uint32_t r = first + 1; r < last; ++r)
        if (FindHeldObject(r)) return true;
    return false;
}

const std::vector<Step>& DomainTable() {
    static const std::vector<Step> steps = {
        {"getdomaincount", {}, "2"},
        {"lasterr", {}, "0"},
        {"getdomainlist", {}, "a.test;b.test;"},
        {"getdomainindex", {TVariant("b.test")}, "1"},
        {"getdomainindex", {TVariant("B.Test")}, "1"},
        {"getdomainindex", {TVariant("none.test")}, "-1"},
        {"getdomain", {TVariant(1)}, "b.test"},
        {"getdomain", {TVariant(7)}, ""},
        {"getdomain", {TVariant(-1)}, ""},
        // Two domains never merge.
        {"renamedomain", {TVariant("b.test"), TVariant("a.test")}, "0"},
        {"lasterr", {}, std::to_string(E_CONFLICT)},
        {"renamedomain", {TVariant("none.test"), TVariant("x.test")}, "0"},
        {"renamedomain",
         {TVariant("b.test"), TVariant("c.test")},
         "1",
         [](testing::APITestInstallation& inst) {
             EXPECT_EQ(GetDomainBindIP(1), "192.0.2.20");
             EXPECT_TRUE(fs::exists(inst.Mail("c.test/bob")));
             EXPECT_FALSE(fs::exists(inst.Mail("b.test")));
         }},
        {"getdomainlist", {}, "a.test;c.test;"},
        {"makeprimarydomain",
         {TVariant("C.TEST")},
         "1",
         [](testing::APITestInstallation& inst) {
             // The bound address follows its domain; the order is stored.
             EXPECT_EQ(GetDomainBindIP(0), "192.0.2.20");
             EXPECT_EQ(GetDomainBindIP(1), "");
             EXPECT_EQ(FirstStoredDomain(inst), "c.test");
         }},
        {"getdomainlist", {}, "c.test;a.test;"},
        {"makeprimarydomain", {TVariant("c.test")}, "1"},
        // Saved all the same.
        {"makeprimarydomain",
         {TVariant("none.test")},
         "0",
         [](testing::APITestInstallation& inst) {
             EXPECT_GT(fs::last_write_time(inst.SettingsFile()),
                       fs::file_time_type::clock::now() - std::chrono::hours(1));
         },
         nullptr,
         [](testing::APITestInstallation& inst) {
             fs::last_write_time(inst.SettingsFile(),
                                 fs::file_time_type::clock::now() - std::chrono::hours(24));
         }},
        {"getdomainlist", {}, "c.test;a.test;"},
        {"opendomain", {TVariant("a.test")}, kObject},
        {"lasterr", {}, "0"},
        {"opendomain", {TVariant("none.test")}, "0"},
        {"lasterr", {}, "-1", nullptr, "0"},
        {"newdomain", {TVariant("new.test")}, kObject},
        {"deletedomain", {TVariant("none.test")}, "0"},
        {"lasterr", {}, std::to_string(E_PARAMS)},
        {"deletedomain",
         {TVariant("a.test")},
         "1",
         [](testing::APITestInstallation& inst) {
             EXPECT_FALSE(fs::exists(inst.Mail("a.test")));
             EXPECT_FALSE(fs::exists(inst.Config("a.test")));
         }},
        {"getdomaincount", {}, "1"},
        {"getdomainlist", {}, "c.test;"},
        {"utf8toidn", {TVariant(kBuecher)}, "xn--bcher-kva.test"},
        {"idntoutf8", {TVariant("xn--bcher-kva.test")}, kBuecher},
        {"idntoutf8", {TVariant("plain.test")}, "plain.test"},
        {"getlocalips", {}, GetLocalIPAddresses()},
        {"getschedule", {TVariant("C_System_Conn_Schedule")}, kObject},
        {"getschedule", {TVariant("C_Mail_SMTP_General_HostName")}, "0"},
        {"setschedule", {TVariant("C_System_Conn_Schedule"), TVariant(12345)}, "0"},
        {"getproperty", {TVariant("C_NoSuchVariable")}, "0"},
        {"checkdnsserver", {TVariant("ignored")}, "1"},
        {"checkdnsserver",
         {TVariant("ignored")},
         "0",
         nullptr,
         nullptr,
         [](testing::APITestInstallation&) { DNSCheckHook().Reset(); }},
    };
    return steps;
}

class APIObjectDomainsTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // The settings save writes domains.cfg, as in a server process.
        InstallDomainStoreHooks();
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        TDomainConfig config{};
        ASSERT_EQ(APIAddDomain("a.test", config), S_OK);
        ASSERT_EQ(APIAddDomain("b.test", config), S_OK);
        ASSERT_EQ(APISetDomainBindIP(1, "192.0.2.20"), S_OK);
        fs::create_directories(inst_.Mail("a.test/ann"));
        fs::create_directories(inst_.Mail("b.test/bob"));
        // The DNS check asks for the configured test domain only.
        DNSCheckHook().Set([](std::string_view domain) { return domain == DNSCheckDomain(); });
        object_ = CreateObjectByProgID("CorvaneServer.APIObject");
        ASSERT_NE(dynamic_cast<TAPIObject*>(object_.get()), nullptr);
        if (Remote()) {
            ASSERT_TRUE(endpoint_.Opened());
            ASSERT_TRUE(endpoint_.Bind(object_.get()));
        }
    }
    void TearDown() override {
        DNSCheckHook().Reset();
        object_.reset();
        RemoveDomainStoreHooks();
    }
    bool Remote() const { return GetParam(); }

    testing::APITestInstallation inst_;
    testing::LoopbackEndpoint endpoint_;
    std::unique_ptr<TAutoObject> object_;
};

TEST_P(APIObjectDomainsTest, DomainTable) {
    int n = 0;
    for (const Step& step : DomainTable()) {
        if (step.before) step.before(inst_);
        const TVariant result = CallObject(object_, step.method, step.args);
        if (step.expected == kObject) {
            const auto reference = static_cast<std::uint32_t>(VarToInt(result));
            EXPECT_NE(FindHeldObject(reference), nullptr) << "step " << n << " " << step.method;
            FreeHeldObject(reference);
        } else {
            const std::string expected =
                Remote() && step.remote ? std::string(step.remote) : step.expected;
            EXPECT_EQ(VariantToText(result), expected) << "step " << n << " " << step.method;
        }
        if (step.check) step.check(inst_);
        ++n;
    }
}

// The domain objects handed out hold the domain; in remote mode they work
// on the remote server through the same token.
TEST_P(APIObjectDomainsTest, HandedOutDomainObjects) {
    auto* api = static_cast<TAPIObject*>(object_.get());
    const auto opened = static_cast<std::uint32_t>(VarToInt(api->OpenDomain("b.test")));
    auto* domain = dynamic_cast<TDomainObject*>(FindHeldObject(opened));
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->IsRemote(), Remote());
    EXPECT_EQ(domain->Index, Remote() ? -1 : 1);
    EXPECT_EQ(VariantToText(domain->GetProperty(TVariant("D_IPAddress"))), "192.0.2.20");
    FreeHeldObject(opened);

    const auto made = static_cast<std::uint32_t>(VarToInt(api->NewDomain("fresh.test")));
    auto* fresh = dynamic_cast<TDomainObject*>(FindHeldObject(made));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->SetProperty(TVariant("D_Description"), TVariant("Fresh")));
    EXPECT_TRUE(fresh->Save());
    FreeHeldObject(made);
    EXPECT_EQ(api->GetDomainList(), "a.test;b.test;fresh.test;");
    EXPECT_EQ(api->GetDomainIndex("fresh.test"), 2);

    // A failed open leaves no object behind.
    EXPECT_FALSE(LeavesHeldObject(
        [&] { EXPECT_EQ(api->OpenDomain("none.test"), TVariant(std::int32_t{0})); }));
}

// A schedule handed out, changed and taken back is the one the next read
// hands out; it is stored with the settings.
TEST_P(APIObjectDomainsTest, ScheduleRoundTrip) {
    auto* api = static_cast<TAPIObject*>(object_.get());
    const TVariant handed = api->GetSchedule(TVariant("C_System_Conn_Schedule"));
    const auto reference = static_cast<std::uint32_t>(VarToInt(handed));
    ASSERT_NE(ScheduleRecordOf(reference), nullptr);
    TVariant done;
    CallMethodByName(reference, "add", {}, done);
    ASSERT_TRUE(VariantToBool(done));
    const TVariant every[] = {TVariant("S_Every"), TVariant(900)};
    CallMethodByName(reference, "setproperty", every, done);
    ASSERT_TRUE(VariantToBool(done));
    EXPECT_TRUE(api->SetSchedule(TVariant("c_system_conn_schedule"), handed));
    FreeHeldObject(reference);

    const auto again =
        static_cast<std::uint32_t>(VarToInt(api->GetSchedule(TVariant("C_System_Conn_Schedule"))));
    const TSchedule* record = ScheduleRecordOf(again);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Count, 1);
    EXPECT_EQ(record->Items[0].Every, 900);
    FreeHeldObject(again);
    EXPECT_EQ(MailServer().Config.C_System_Conn_Schedule.Count, 1);

    // Neither a text variable nor an unknown name gives a schedule, and
    // anything but a schedule object is refused.
    EXPECT_FALSE(LeavesHeldObject([&] {
        EXPECT_EQ(api->GetSchedule(TVariant("C_Mail_SMTP_General_HostName")),
                  TVariant(std::int32_t{0}));
        EXPECT_THROW(api->GetSchedule(TVariant("C_NoSuchVariable")), EAPIPropertyNotFound);
    }));
    EXPECT_FALSE(api->SetSchedule(TVariant("C_System_Conn_Schedule"), TVariant("text")));
    EXPECT_FALSE(api->SetSchedule(TVariant("C_NoSuchVariable"), TVariant(1)));
    EXPECT_TRUE(api->Save());
    EXPECT_EQ(MailServer().Config.C_System_Conn_Schedule.Items[0].Every, 900);
}

INSTANTIATE_TEST_SUITE_P(Modes, APIObjectDomainsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Remote" : "Local";
                         });

// The IDN helpers agree with the idn2 tool both ways.
TEST(APIObjectIDNTest, AgreesWithIdn2) {
    testing::APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    if (testing::ToolOutput("command -v idn2").empty()) GTEST_SKIP() << "idn2 is not installed";
    auto object = CreateObjectByProgID("CorvaneServer.APIObject");
    auto* api = static_cast<TAPIObject*>(object.get());
    for (const char* utf8 :
         {"b\xC3\xBC"
          "cher.example",
          "www.m\xC3\xBCnchen.de", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.jp", "plain.example"}) {
        std::string tool =
            testing::ToolOutput(std::string("LC_ALL=C.UTF-8 idn2 --quiet -- '") + utf8 + "'");
        while (!tool.empty() && tool.back() == '\n') tool.pop_back();
        const std::string ascii = api->UTF8ToIDN(utf8);
        EXPECT_EQ(ascii, tool) << utf8;
        EXPECT_EQ(api->IDNToUTF8(ascii), utf8) << ascii;
    }
}

// Without a started interface the count and the list report -5 and the
// index -1.
TEST(APIObjectDomainsNotStartedTest, ReportsTheConfigurationMissing) {
    testing::APITestInstallation inst;
    auto object = CreateObjectByProgID("CorvaneServer.APIObject");
    auto* api = static_cast<TAPIObject*>(object.get());
    ResetAPIConfiguration();
    EXPECT_EQ(api->GetDomainCount(), E_CONFIG);
    EXPECT_EQ(api->GetDomainList(), "");
    EXPECT_EQ(api->LastErr(), E_CONFIG);
    EXPECT_EQ(api->GetDomainIndex("a.test"), -1);
    EXPECT_FALSE(api->DeleteDomain("a.test"));
    EXPECT_EQ(api->LastErr(), E_CONFIG);
}

}  // namespace
}  // namespace corvane
