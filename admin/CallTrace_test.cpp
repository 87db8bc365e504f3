#include "admin/CallTrace.h"
#include "testsupport/BuildPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "admin/AutoObject.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "platform/text/StringUnit.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

class TEchoObject : public TAutoObject {
  public:
    std::string_view TraceClassName() const override { return "TEchoObject"; }

  protected:
    void DispatchMethod(std::string_view name, const TDispatchArgs& args,
                        TVariant& result) override {
        if (name == "getproperty") result = TVariant("s3cret");
        if (name == "echo") result = args.Value(0);
    }
};

// Collects the API log lines while the API log is switched on.
class CallTraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = MailServer().C_System_Log_API;
        MailServer().C_System_Log_API = 1;
        LogTapHook().Set([this](std::int32_t, TLogType kind, std::string_view source,
                                std::string_view text, std::uint8_t) {
            if (kind != ltAPI || source != "SYSTEM") return;
            std::lock_guard<std::mutex> g(lock_);
            lines_.emplace_back(text);
        });
        RegisterAutoObjectClass("Test.Echo", CreateAutoObject<TEchoObject>);
    }
    void TearDown() override {
        UnregisterAutoObjectClass("Test.Echo");
        LogTapHook().Reset();
        MailServer().C_System_Log_API = saved_;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }

    decltype(TMailServer::C_System_Log_API) saved_{};
    std::mutex lock_;
    std::vector<std::string> lines_;
};

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST_F(CallTraceTest, FactoryAndCallsLeaveTwoLinesEach) {
    auto object = CreateObjectByProgID("TEST.ECHO");
    ASSERT_NE(object, nullptr);
    const std::string number = std::to_string(object->ObjectHandle());
    const std::string name = "TEchoObject\\(" + number + "\\)";
    TVariant result;
    const TVariant args[] = {TVariant("u_name"), TVariant(std::int32_t{5})};
    CallMethodByName(object, "Echo", args, result);
    CallMethodByName(object, "nothing", {}, result);
    CallMethodByName(object, "free", {}, result);
    EXPECT_EQ(CreateObjectByProgID("Test.None"), nullptr);

    EXPECT_THAT(
        Lines(),
        ElementsAre("<<< NIL->Create(test.echo)",
                    MatchesRegex(">>> \\*? \\([0-9]+ ms\\) NIL->Create\\(" + number + "\\)"),
                    MatchesRegex("<<< " + name + "->Echo\\(u_name,5\\)"),
                    MatchesRegex(">>> \\*? \\([0-9]+ ms\\) " + name + "->Echo\\(u_name\\)"),
                    MatchesRegex("<<< " + name + "->nothing\\(\\)"),
                    MatchesRegex(">>> .*" + name + "->nothing\\(0\\)"),
                    MatchesRegex("<<< " + name + "->free\\(\\)"),
                    MatchesRegex(">>> .*" + name + "->free\\(True\\)"),
                    "<<< NIL->Create(test.none)", MatchesRegex(">>> .*NIL->Create\\(0\\)")));
}

TEST_F(CallTraceTest, SwitchedOffWritesNothing) {
    MailServer().C_System_Log_API = 0;
    auto object = CreateObjectByProgID("test.echo");
    TVariant result;
    CallMethodByName(object, "echo", {}, result);
    TDateTime start = 0;
    TraceCall(true, nullptr, "x", start, {});
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(start, 0) << "no time is taken";
}

TEST_F(CallTraceTest, DurationIsStarsPerRoundedSecond) {
    struct Case {
        double ms;
        const char* text;
    };
    const Case cases[] = {
        {2600, "*** (2600 ms) "},  {12, " (12 ms) "},         {2500, "** (2500 ms) "},
        {3500, "**** (3500 ms) "}, {1499.6, "** (1500 ms) "}, {0.4, " (0 ms) "},
    };
    for (const Case& c : cases) EXPECT_EQ(TraceDurationText(c.ms), c.text) << c.ms;

    TDateTime start = Now() - 2.6 / 86400.0;
    const TVariant result[] = {TVariant(true)};
    TraceCall(false, nullptr, "Save", start, result);
    EXPECT_THAT(Lines(), ElementsAre(MatchesRegex(">>> \\*\\*\\* \\(26[0-9][0-9] ms\\) "
                                                  "NIL->Save\\(True\\)")));
}

TEST_F(CallTraceTest, SecretsAreWrittenAsStars) {
    struct Case {
        const char* method;
        std::vector<TVariant> args;
        const char* entering;
    };
    const Case cases[] = {
        {"SetProperty",
         {TVariant("C_GW_SuperPass"), TVariant("pw")},
         "SetProperty(C_GW_SuperPass,*)"},
        {"setproperty", {TVariant("U_Password"), TVariant("pw")}, "setproperty(U_Password,*)"},
        {"SetProperty", {TVariant("C_Backup"), TVariant("eJz...")}, "SetProperty(C_Backup,*)"},
        {"SetProperty", {TVariant("u_name"), TVariant("John")}, "SetProperty(u_name,John)"},
        {"AuthenticateUser",
         {TVariant("a@b.c"), TVariant("pw"), TVariant("10.0.0.1")},
         "AuthenticateUser(a@b.c,*,10.0.0.1)"},
        {"AuthenticateUserHash",
         {TVariant("a@b.c"), TVariant("resp"), TVariant(""), TVariant("CRAM-MD5"),
          TVariant(std::int32_t{0})},
         "AuthenticateUserHash(a@b.c,*,,CRAM-MD5,0)"},
        {"RestoreConfig", {TVariant("/b/x.zip"), TVariant("pw")}, "RestoreConfig(*,*)"},
        {"CryptData",
         {TVariant("SYNCML-DES"), TVariant("key"), TVariant("data"), TVariant(true)},
         "CryptData(SYNCML-DES,*,*,True)"},
        {"ManageConfig",
         {TVariant("cert"), TVariant("add"), TVariant("password=x")},
         "ManageConfig(cert,add,*)"},
        // Connection strings keep all but their password.
        {"CreateTables",
         {TVariant(std::int32_t{2}), TVariant("db;sa;Pw1;host;3;2")},
         "CreateTables(2,db;sa;*;host;3;2)"},
        {"CheckDBConnection",
         {TVariant("db;sa;Pw1;host;3;2|b;sa;Pw2;k;3;2")},
         "CheckDBConnection(db;sa;*;host;3;2|b;sa;*;k;3;2)"},
        {"MigrateDatabase",
         {TVariant("a;u;Pw1;h;3;2"), TVariant("b;v;Pw2;k;7;3"), TVariant("/log"),
          TVariant(std::int32_t{0})},
         "MigrateDatabase(a;u;*;h;3;2,b;v;*;k;7;3,/log,0)"},
        {"CanCreateMailbox",
         {TVariant("ann"), TVariant("ann"), TVariant("Pw1"), TVariant("a.test")},
         "CanCreateMailbox(ann,ann,*,a.test)"},
        {"Migration_MigrateMessages",
         {TVariant(true), TVariant("ann@a.test"), TVariant("Pw1"), TVariant("x"),
          TVariant("bob:Pw2:y")},
         "Migration_MigrateMessages(True,ann@a.test,*,x,*)"},
        {"Migration_MigrateMessagesAccounts",
         {TVariant(false), TVariant(""), TVariant("Pw1"), TVariant("bob:Pw2:")},
         "Migration_MigrateMessagesAccounts(False,,*,*)"},
        {"SetProperty",
         {TVariant("C_AS_Challenge_ConnectionString"), TVariant("db;sa;Pw1;h;3;2")},
         "SetProperty(C_AS_Challenge_ConnectionString,db;sa;*;h;3;2)"},
        {"SetProperty",
         {TVariant("c_mail_smtp_other_spfsrskey"), TVariant("k")},
         "SetProperty(c_mail_smtp_other_spfsrskey,*)"},
    };
    for (const Case& c : cases) {
        lines_.clear();
        TDateTime start = 0;
        TraceCall(true, nullptr, c.method, start, c.args);
        ASSERT_EQ(Lines().size(), 1u);
        EXPECT_EQ(Lines()[0], std::string("<<< NIL->") + c.entering);
    }

    // Results: the value of a secret variable and the output of the cipher
    // call; other results are written.
    auto object = CreateObjectByProgID("test.echo");
    TVariant result;
    lines_.clear();
    const TVariant secret[] = {TVariant("c_accounts_policies_superuserpassword")};
    CallMethodByName(object, "GetProperty", secret, result);
    const TVariant plain[] = {TVariant("c_timezone")};
    CallMethodByName(object, "GetProperty", plain, result);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[1], MatchesRegex(".*->GetProperty\\(\\*\\)"));
    EXPECT_THAT(lines[3], MatchesRegex(".*->GetProperty\\(s3cret\\)"));
    EXPECT_TRUE(IsSecretTraceArgument("cryptdata", -1, {}));

    // The listing of one exact secret name is its value.
    lines_.clear();
    TDateTime start = 0;
    const TVariant exact[] = {TVariant("C_GW_SuperPass")};
    const TVariant listing[] = {TVariant("c_gw_superpass: Pw1\r\n")};
    TraceCall(false, nullptr, "GetProperties", start, listing, exact);
    const TVariant wildcard[] = {TVariant("c_gw_*")};
    const TVariant hidden[] = {TVariant("c_gw_superpass: *\r\n")};
    TraceCall(false, nullptr, "GetProperties", start, hidden, wildcard);
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_THAT(Lines()[0], MatchesRegex(".*->GetProperties\\(\\*\\)"));
    EXPECT_EQ(Lines()[0].find("Pw1"), std::string::npos);
    EXPECT_NE(Lines()[1].find("c_gw_superpass: *"), std::string::npos);
}

// The names of every method of the administration classes, read from
// their dispatchers: the rows of a method table (Method<...>("Name"),
// Getter<...>("get_Name") and the other row makers), the
// name tests of a dispatch chain (name == "x") and the text properties
// behind get_ and set_ ({"x", &TClass::Field}).
std::set<std::string> DispatchedMethodNames() {
    std::set<std::string> names;
    const testing::TextPattern chain("\\b(?:name|n) == \"([a-z0-9_]+)\"");
    // A row maker's template arguments may nest and its name may stand
    // on the next line.
    const testing::TextPattern row(
        "\\b(?:Method|MethodTrue|MethodBy|RemoteOnly|Getter|Setter|SetterVia)"
        "<[^;\"]*?>\\(\\s*\"([A-Za-z0-9_]+)\"");
    const testing::TextPattern property("\\{\"([a-z0-9_]+)\", &T[A-Za-z]+::[A-Za-z]+");
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(CORVANE_SOURCE_DIR) + "/admin")) {
        const std::string file = entry.path().filename().string();
        if (!file.ends_with(".cpp") && !file.ends_with(".h")) continue;
        if (file.ends_with("_test.cpp")) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        for (const testing::TextPattern* re : {&chain, &row}) {
            for (const testing::PatternGroups& found : re->FindAll(text))
                names.insert(LowerCase(found[1]));
        }
        for (const testing::PatternGroups& found : property.FindAll(text)) {
            names.insert("get_" + found[1]);
            names.insert("set_" + found[1]);
        }
    }
    return names;
}

// Every method whose name speaks of a password, a log-in, a key, a
// connection, a table, a migration, a backup, the configuration, the
// variables or the token has its rows in the list of secrets (a row with
// no secret records one that was looked at); every row names a method.
TEST(CallTraceMethodsTest, EveryDispatchedMethodIsJudged) {
    const std::set<std::string> methods = DispatchedMethodNames();
    ASSERT_GT(methods.size(), 150u) << "the dispatchers were not found";
    std::set<std::string> listed;
    for (const TSecretArgument& row : SecretMethodArguments()) {
        listed.insert(std::string(row.Method));
        EXPECT_TRUE(methods.count(std::string(row.Method))) << row.Method << " is no method";
    }
    const testing::TextPattern telling(
        "pass|auth|login|crypt|key|conn|table|migrat|restore|backup|config|propert|mailbox|url|"
        "token|validate|secret");
    for (const std::string& m : methods) {
        if (!telling.Finds(m)) continue;
        EXPECT_TRUE(listed.count(m)) << m << " is not judged in the list of secrets";
    }
}

}  // namespace
}  // namespace corvane
