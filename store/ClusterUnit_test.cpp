#include "store/ClusterUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::AddDomainWithConfig;
using testing::MakeDomainConfig;
using testing::MakeUser;
using testing::ReadRaw;
using testing::WriteAccounts;
using testing::WriteRaw;

std::vector<std::string> errorLines;
void CaptureErrors(std::int32_t, TLogType kind, std::string_view source, std::string_view text,
                   std::uint8_t level) {
    if (kind == ltError && source == "SYSTEM" && level == 1) errorLines.emplace_back(text);
}

class ClusterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* d : {"a.example", "b.example", "c.example", "d.example"})
            AddDomainWithConfig(inst_, d, MakeDomainConfig());
        AddDomainWithConfig(inst_, "alias.example", MakeDomainConfig(dtAlias));
        inst_.AddDomains({"norecord.example"});
        errorLines.clear();
        SetLogTapProc(&CaptureErrors);
    }
    void TearDown() override {
        SetLogTapProc(nullptr);
        ReleaseDomainClusters();
    }
    std::vector<std::string> Names(const std::vector<std::int32_t>& indexes) {
        std::vector<std::string> names;
        for (std::int32_t i : indexes) names.push_back(GetDomainName(i));
        return names;
    }
    testing::TestInstallation inst_;
};

TEST_F(ClusterTest, TheFileBuildsOnlyValidClusters) {
    WriteRaw(inst_.Config("clusters.dat"),
             "a.example;missing.example\r\n"  // one member only: no cluster
             "\r\n"
             "B.Example ; c.example ; a.example\r\n"
             "d.example;c.example\r\n"  // c is taken: d alone makes none
             "solo.example\r\n"
             "d.example;d.example;alias.example");
    ASSERT_TRUE(LoadDomainClusters());
    EXPECT_EQ(GetClusterCount(), 2);
    std::int32_t cluster = -1;
    bool master = false;
    ASSERT_TRUE(FindDomainCluster("c.example", cluster, &master));
    EXPECT_EQ(cluster, 0);
    EXPECT_FALSE(master);
    std::vector<std::int32_t> indexes;
    ASSERT_TRUE(GetClusterDomainIndexes(0, indexes));
    EXPECT_EQ(Names(indexes), (std::vector<std::string>{"b.example", "c.example", "a.example"}));
    ASSERT_TRUE(GetClusterDomainIndexes(1, indexes));
    EXPECT_EQ(Names(indexes), (std::vector<std::string>{"d.example", "alias.example"}))
        << "a repeated name is one member";

    std::int32_t index = -1;
    ASSERT_TRUE(GetClusterMasterIndex(0, index));
    EXPECT_EQ(GetDomainName(index), "b.example");
    EXPECT_FALSE(GetClusterMasterIndex(7, index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(GetClusterMembersOfDomain("b.example", indexes));
    EXPECT_EQ(Names(indexes), (std::vector<std::string>{"c.example", "a.example"}));
    EXPECT_FALSE(GetClusterMembersOfDomain("c.example", indexes)) << "not the master";
    EXPECT_TRUE(indexes.empty());

    std::string name;
    GetClusterMasterDomain("a.example", name);
    EXPECT_EQ(name, "b.example");
    GetClusterMasterDomain("b.example", name);
    EXPECT_EQ(name, "b.example");
    GetClusterMasterDomain("norecord.example", name);
    EXPECT_EQ(name, "norecord.example");

    // A missing file is empty.
    ASSERT_TRUE(LoadDomainClusters(inst_.Config("none.dat")));
    EXPECT_EQ(GetClusterCount(), 0);
    EXPECT_FALSE(FindDomainCluster("b.example", cluster));
    EXPECT_EQ(cluster, -1);
}

TEST_F(ClusterTest, TheDomainListReloadsTheClusters) {
    InstallDomainClusterLoader();
    WriteRaw(inst_.Config("clusters.dat"), "a.example;b.example");
    inst_.AddDomains({"e.example"});
    ASSERT_TRUE(RemoveDomainFromList(FindDomainIndex("e.example", true)));
    std::int32_t cluster = -1;
    EXPECT_TRUE(FindDomainCluster("b.example", cluster));
    DomainClusterLoaderHook().Reset();
}

TEST_F(ClusterTest, CreationChecksAndItsExactErrorTexts) {
    WriteAccounts("a.example", {MakeUser("sales;info"), MakeUser("john")});
    WriteAccounts("b.example", {MakeUser("mary;Sales")});
    WriteAccounts("c.example", {MakeUser("x;x;y")});
    WriteRaw(inst_.Config("clusters.dat"), "c.example;d.example");
    ASSERT_TRUE(LoadDomainClusters());

    struct Case {
        const char* Domains;
        const char* ClusterOf;
        const char* Error;  // '' = no line
    };
    // clang-format off
    const Case cases[] = {
        {"a.example", "", ""},
        {"a.example;c.example", "", "Domain Cluster creation Error: Domain c.example is already in another cluster"},
        {"a.example;A.example", "", "Domain Cluster creation Error: Domain a.example was specified more than once."},
        {"a.example;gone.example", "", "Domain Cluster creation Error: Domain gone.example does not exist"},
        {"a.example;norecord.example", "", "Domain Cluster creation Error: Domain norecord.example does not exist"},
        {"a.example;alias.example", "", "Domain Cluster creation Error: Domain alias.example is not a standard domain"},
        {"a.example;b.example", "", "Domain Cluster creation Error: Alias Sales is defined at least in two domains (a.example,b.example)"},
        {"a.example;b.example", "a.example", ""},  // a.example is in no cluster
    };
    // clang-format on
    for (const Case& c : cases) {
        errorLines.clear();
        EXPECT_FALSE(CreateDomainCluster(c.Domains, c.ClusterOf)) << c.Domains;
        if (*c.Error)
            EXPECT_EQ(errorLines, (std::vector<std::string>{c.Error})) << c.Domains;
        else
            EXPECT_TRUE(errorLines.empty()) << c.Domains;
    }
    EXPECT_EQ(ReadRaw(inst_.Config("clusters.dat")), "c.example;d.example")
        << "failures change nothing";

    // Repeats within one account's list do not count; the cluster of c is
    // redefined in place.
    errorLines.clear();
    ASSERT_TRUE(CreateDomainCluster("d.example;a.example;c.example", "c.example"));
    EXPECT_TRUE(errorLines.empty());
    EXPECT_EQ(ReadRaw(inst_.Config("clusters.dat")), "d.example;a.example;c.example");
    WriteAccounts("b.example", {MakeUser("mary")});
    EXPECT_FALSE(CreateDomainCluster("b.example;a.example", "")) << "a is in another cluster";
    EXPECT_EQ(GetClusterCount(), 1);

    // A domain whose accounts cannot be read is refused.
    std::filesystem::remove(inst_.Config("b.example/users.cfg"));
    std::filesystem::create_directories(inst_.Config("b.example/users.cfg"));
    errorLines.clear();
    EXPECT_FALSE(CreateDomainCluster("d.example;a.example;c.example;b.example", "a.example"));
    EXPECT_EQ(errorLines,
              (std::vector<std::string>{
                  "Domain Cluster creation Error: Cound not init accounts in b.example"}));
}

TEST_F(ClusterTest, DeletingEmptiesTheClusterAndItsLine) {
    WriteRaw(inst_.Config("clusters.dat"), "a.example;b.example\r\nc.example;d.example");
    ASSERT_TRUE(LoadDomainClusters());
    ASSERT_TRUE(DeleteDomainCluster("b.example;other"));
    EXPECT_EQ(ReadRaw(inst_.Config("clusters.dat")), "c.example;d.example");
    EXPECT_EQ(GetClusterCount(), 2) << "the emptied cluster stays until the next load";
    std::int32_t cluster = -1;
    EXPECT_FALSE(FindDomainCluster("a.example", cluster));
    EXPECT_FALSE(DeleteDomainCluster("a.example"));
    std::vector<std::int32_t> indexes;
    EXPECT_FALSE(GetClusterDomainIndexes(0, indexes));
    ASSERT_TRUE(LoadDomainClusters());
    EXPECT_EQ(GetClusterCount(), 1);
}

TEST_F(ClusterTest, TheMemberHoldingAnAccountIsFound) {
    WriteAccounts("a.example", {MakeUser("boss")});
    WriteAccounts("b.example", {MakeUser("worker")});
    WriteRaw(inst_.Config("clusters.dat"), "a.example;b.example");
    ASSERT_TRUE(LoadDomainClusters());
    std::string domain;
    GetAccountClusterDomain("a.example", "worker@a.example", domain);
    EXPECT_EQ(domain, "b.example");
    GetAccountClusterDomain("a.example", "worker", domain);
    EXPECT_EQ(domain, "b.example");
    GetAccountClusterDomain("a.example", "boss@a.example", domain);
    EXPECT_EQ(domain, "a.example");
    GetAccountClusterDomain("a.example", "nobody@a.example", domain);
    EXPECT_EQ(domain, "a.example");
    GetAccountClusterDomain("b.example", "boss@b.example", domain);
    EXPECT_EQ(domain, "b.example") << "only a master looks across";
}

}  // namespace
}  // namespace corvane
