// The remote-account object on a throw-away installation, locally and
// bound to a loopback endpoint with the same table of calls; the files of
// remote.cfg and of the account's data; the schedule handed out and taken
// back; a save that would land on another record is refused.
#include "admin/RemoteAccountObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/ScheduleObject.h"
#include "admin/testing/ObjectTestSupport.h"
#include "config/APIConstants.h"
#include "config/DomainOperations.h"
#include "config/RemoteAccountVariables.h"
#include "config/testing/APITestSupport.h"
#include "core/ServerPaths.h"
#include "store/DomainUnit.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::CallObject;
using testing::Tree;

class RemoteAccountObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallDomainStoreHooks();
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        TDomainConfig primary{};
        ASSERT_EQ(APIAddDomain("primary.test", primary), S_OK);
    }
    void TearDown() override { RemoveDomainStoreHooks(); }
    static std::unique_ptr<TAutoObject> NewObject() {
        auto object = CreateObjectByProgID("CorvaneServer.RemoteAccountObject");
        EXPECT_NE(dynamic_cast<TRemoteAccountObject*>(object.get()), nullptr);
        return object;
    }
    std::uintmax_t RemoteCfgSize() const {
        std::error_code ec;
        const auto size = fs::file_size(inst_.Config("remote.cfg"), ec);
        return ec ? 0 : size;
    }
    // Adds a record named Name directly through the operations.
    static void AddRecord(const char* name, const char* dataFile) {
        TRemoteConfig config{};
        config.Name = name;
        config.AccountDomain = "primary.test";
        config.DataFile = dataFile;
        ASSERT_EQ(APIAddRemoteAccount(config), S_OK);
    }

    testing::APITestInstallation inst_;
};

struct Step {
    const char* method;
    std::vector<TVariant> args;
    std::string expected;  // a regular expression
    // The answer of a bound object where it differs: the mirror fetched
    // after a remote Open is a read of its own, whose code the twin keeps.
    const char* remote = nullptr;
};

void RunTable(std::unique_ptr<TAutoObject>& object, const std::string& mode) {
    const Step steps[] = {
        {"count", {}, "0"},
        {"new", {}, "1"},
        {"setproperty", {TVariant("RA_Name"), TVariant("Box;second")}, "1"},
        {"SetProperty", {TVariant("ra_server"), TVariant("pop.example.test")}, "1"},
        {"getproperty", {TVariant("RA_Server")}, "pop\\.example\\.test"},
        {"save", {}, "1"},
        {"count", {}, "1"},
        {"open", {TVariant(0)}, "1"},
        {"getproperty", {TVariant("RA_Name")}, "Box;second"},
        {"getproperty", {TVariant("RA_DomainString")}, "primary\\.test"},
        {"getproperty",
         {TVariant("RA_LeaveMessageFile")},
         "primary\\.test/remote\\.Box\\.([0-9A-F]{2})+\\.dat"},
        {"getproperties", {TVariant("ra_serv*")}, "ra_server: pop\\.example\\.test\r\n"},
        {"setproperty", {TVariant("RA_Server"), TVariant("imap.example.test")}, "1"},
        {"save", {}, "1"},
        {"open", {TVariant(1)}, "0"},
        {"lasterr", {}, "-1", "0"},
        {"open", {TVariant(0)}, "1"},
        {"getproperty", {TVariant("RA_Server")}, "imap\\.example\\.test"},
        {"count", {}, "1"},
        {"getproperty", {TVariant("RA_NoSuchVariable")}, "0"},
        {"delete", {}, "1"},
        {"count", {}, "0"},
        {"deleteindex", {TVariant(0)}, "0"},
    };
    int n = 0;
    for (const Step& step : steps) {
        const std::string got = VariantToText(CallObject(object, step.method, step.args));
        const std::string expected =
            mode == "remote" && step.remote ? std::string(step.remote) : step.expected;
        EXPECT_TRUE(testing::MatchesPattern(got, expected))
            << mode << " step " << n << " " << step.method << " gave " << got;
        ++n;
    }
}

TEST_F(RemoteAccountObjectTest, SameTableLocallyAndRemotely) {
    auto local = NewObject();
    RunTable(local, "local");
    testing::LoopbackEndpoint endpoint;
    ASSERT_TRUE(endpoint.Opened());
    auto remote = NewObject();
    ASSERT_TRUE(endpoint.Bind(remote.get()));
    RunTable(remote, "remote");
    EXPECT_EQ(RemoteCfgSize(), 0u);
}

TEST_F(RemoteAccountObjectTest, FilesOnDisk) {
    auto first = NewObject();
    auto* a = static_cast<TRemoteAccountObject*>(first.get());
    a->SetProperty(TVariant("RA_Name"), TVariant("Same"));
    ASSERT_TRUE(a->Save());
    EXPECT_EQ(a->RecordNo, 0);
    EXPECT_EQ(RemoteCfgSize(), 1828u);
    auto second = NewObject();
    auto* b = static_cast<TRemoteAccountObject*>(second.get());
    b->SetProperty(TVariant("RA_Name"), TVariant("Same"));
    ASSERT_TRUE(b->Save());
    EXPECT_EQ(b->RecordNo, 1);
    EXPECT_EQ(RemoteCfgSize(), 2 * 1828u);
    const std::string fileA = a->Remote.DataFile.str();
    const std::string fileB = b->Remote.DataFile.str();
    EXPECT_EQ(fileA.rfind("primary.test/remote.Same.", 0), 0u) << fileA;
    // The random parts may collide, rarely.
    if (fileA == fileB) GTEST_LOG_(INFO) << "random parts collided";

    // The data files of the record go with it.
    const std::string dataFile = InstallFolder() + fileA;
    fs::create_directories(fs::path(dataFile).parent_path());
    testing::WriteRaw(dataFile, "uidl\r\n");
    ASSERT_TRUE(fs::exists(dataFile));
    ASSERT_TRUE(a->Delete());
    EXPECT_FALSE(fs::exists(dataFile));
    EXPECT_EQ(RemoteCfgSize(), 1828u);
    EXPECT_EQ(a->RecordNo, -1);
    EXPECT_TRUE(a->IsNew);
    TRemoteConfig left{};
    ASSERT_EQ(APILoadRemoteAccount(0, left), 1828);
    EXPECT_EQ(left.DataFile.view(), fileB);
}

TEST_F(RemoteAccountObjectTest, ASaveAfterTheRecordsMovedIsRefused) {
    AddRecord("first", "primary.test/remote.first.01.dat");
    AddRecord("second", "primary.test/remote.second.02.dat");
    auto object = NewObject();
    auto* ra = static_cast<TRemoteAccountObject*>(object.get());
    ASSERT_TRUE(ra->Open(1));
    ra->SetProperty(TVariant("RA_Server"), TVariant("changed.test"));
    // Another caller removes the first record: position 1 is gone, and a
    // new record put there is not the one read.
    ASSERT_EQ(APIDeleteRemoteAccount(0), S_OK);
    AddRecord("third", "primary.test/remote.third.03.dat");
    const std::string before = Tree(inst_.Root());
    EXPECT_FALSE(ra->Save());
    EXPECT_EQ(Tree(inst_.Root()), before);
    // Opened again where it now is, it saves.
    ASSERT_TRUE(ra->Open(0));
    ra->SetProperty(TVariant("RA_Server"), TVariant("changed.test"));
    EXPECT_TRUE(ra->Save());
    TRemoteConfig stored{};
    ASSERT_EQ(APILoadRemoteAccount(0, stored), 1828);
    EXPECT_EQ(stored.Name.view(), "second");
    EXPECT_EQ(stored.Server.view(), "changed.test");
    ASSERT_EQ(APILoadRemoteAccount(1, stored), 1828);
    EXPECT_EQ(stored.Name.view(), "third");
    EXPECT_EQ(stored.Server.view(), "");
    // A second save of the same object still finds its record.
    EXPECT_TRUE(ra->Save());
}

TEST_F(RemoteAccountObjectTest, ScheduleHandedOutAndTakenBack) {
    auto object = NewObject();
    auto* ra = static_cast<TRemoteAccountObject*>(object.get());
    ra->Remote.Schedule.Count = 1;
    ra->Remote.Schedule.Items[0].Every = 600;
    const TVariant handedOut = CallObject(object, "getschedule", {TVariant("RA_Schedule")});
    const auto reference = static_cast<std::uint32_t>(VarToInt(handedOut));
    ASSERT_NE(reference, 0u);
    TSchedule* schedule = ScheduleRecordOf(reference);
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(std::memcmp(schedule, &ra->Remote.Schedule, sizeof(TSchedule)), 0);

    std::vector<TVariant> none;
    TVariant result;
    CallMethodByName(reference, "add", none, result);
    EXPECT_EQ(result, TVariant(true));
    const std::vector<TVariant> every = {TVariant("S_Every"), TVariant(1200)};
    CallMethodByName(reference, "setproperty", every, result);
    EXPECT_EQ(result, TVariant(true));
    EXPECT_EQ(CallObject(object, "setschedule", {TVariant("RA_Schedule"), handedOut}),
              TVariant(true));
    EXPECT_EQ(ra->Remote.Schedule.Count, 2);
    EXPECT_EQ(ra->Remote.Schedule.Items[1].Every, 1200);
    ASSERT_TRUE(ra->Save());
    TRemoteConfig stored{};
    ASSERT_EQ(APILoadRemoteAccount(0, stored), 1828);
    EXPECT_EQ(stored.Schedule.Count, 2);
    EXPECT_EQ(stored.Schedule.Items[0].Every, 600);
    EXPECT_EQ(stored.Schedule.Items[1].Every, 1200);

    // Not a schedule: no object; not a schedule object: refused.
    EXPECT_EQ(CallObject(object, "getschedule", {TVariant("RA_Name")}), TVariant(std::int32_t{0}));
    EXPECT_EQ(CallObject(object, "setschedule",
                         {TVariant("RA_Schedule"),
                          TVariant(static_cast<std::int32_t>(object->ObjectHandle()))}),
              TVariant(false));
    EXPECT_EQ(CallObject(object, "setschedule", {TVariant("RA_Schedule"), TVariant(0)}),
              TVariant(false));
    EXPECT_TRUE(FreeHeldObject(reference));
}

}  // namespace
}  // namespace corvane
