#include "store/RemoteAccounts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net/service/ServiceTable.h"
#include "platform/os/WholeFile.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TRemoteConfig MakeRemote(const std::string& name, const std::string& domain,
                         const std::string& dataFile = "") {
    TRemoteConfig r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.Name = name;
    r.AccountDomain = domain;
    r.Server = "pop.example.org:110";
    r.DataFile = dataFile;
    return r;
}

std::vector<std::string> Names() {
    std::vector<std::string> out;
    TRemoteConfig r = MakeRemote("", "");
    const std::int32_t count = LoadRemoteAccount(r, 0);
    for (std::int32_t i = 0; i < count; ++i) {
        LoadRemoteAccount(r, i);
        out.push_back(r.Name.str() + "@" + r.AccountDomain.str());
    }
    return out;
}

class RemoteAccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServicePipeCallHook().Set([this](std::int32_t, TServiceType type, std::int32_t msg,
                                         std::int32_t w, std::int32_t l, std::int32_t& result) {
            if (type == stPOP3 && msg == WM_ServiceReload && w == 0 && l == 0) ++reloads;
            result = 1;
            return true;
        });
    }
    void TearDown() override { ServicePipeCallHook().Reset(); }

    corvane::testing::TestInstallation inst;
    int reloads = 0;
};

TEST_F(RemoteAccountsTest, RecordsAreStoredScrambledAtFixedOffsets) {
    TRemoteConfig r = MakeRemote("", "");
    EXPECT_EQ(LoadRemoteAccount(r, 0), 0);  // no file

    ASSERT_TRUE(SaveRemoteAccount(MakeRemote("a", "one.test"), -1, "admin"));
    ASSERT_TRUE(SaveRemoteAccount(MakeRemote("b", "two.test"), -1, "admin"));
    EXPECT_EQ(reloads, 2);
    const std::string bytes = LoadFileToString(inst.Config("remote.cfg"));
    ASSERT_EQ(bytes.size(), 2 * kRemoteConfigSize);
    std::string second = bytes.substr(kRemoteConfigSize);
    ScrambleBuffer(second.data(), kRemoteConfigSize, 0);
    EXPECT_EQ(second.substr(0, 2), std::string("\x01"
                                               "b"));
    EXPECT_EQ(second.substr(1182, 9), "\x08two.test");
    EXPECT_NE(bytes.substr(kRemoteConfigSize, 2), second.substr(0, 2));  // scrambled on disk

    // Replace in place; an index past the end is refused.
    TRemoteConfig c = MakeRemote("c", "one.test");
    EXPECT_TRUE(SaveRemoteAccount(c, 1, "admin"));
    EXPECT_FALSE(SaveRemoteAccount(c, 5, "admin"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a@one.test", "c@one.test"}));

    // An index equal to the count, or negative, leaves Config alone.
    TRemoteConfig untouched = MakeRemote("keep", "x");
    EXPECT_EQ(LoadRemoteAccount(untouched, 2), 2);
    EXPECT_EQ(LoadRemoteAccount(untouched, -1), 2);
    EXPECT_EQ(untouched.Name.str(), "keep");
}

TEST_F(RemoteAccountsTest, DeleteRemovesRecordAndOnlyInstalledDataFiles) {
    const std::string outside = inst.Root() + "../outside-" + std::to_string(::getpid());
    const std::vector<std::string> suffixes{"", ".hdr", ".dom", ".rt", ".rules.dat"};
    fs::create_directories(inst.Root() + "remote");
    for (const std::string& s : suffixes) {
        SaveStringToFile("x", inst.Root() + "remote/a" + s);
        SaveStringToFile("x", outside + s);
    }
    ASSERT_TRUE(SaveRemoteAccount(MakeRemote("a", "one.test", "remote/a"), -1, ""));
    ASSERT_TRUE(SaveRemoteAccount(MakeRemote("b", "one.test", outside), -1, ""));
    ASSERT_TRUE(SaveRemoteAccount(MakeRemote("c", "two.test"), -1, ""));

    const std::string before = LoadFileToString(inst.Config("remote.cfg"));
    reloads = 0;
    EXPECT_FALSE(DeleteRemoteAccount(3, "admin"));
    EXPECT_FALSE(DeleteRemoteAccount(-1, "admin"));
    EXPECT_EQ(LoadFileToString(inst.Config("remote.cfg")), before);
    EXPECT_EQ(reloads, 0);

    EXPECT_TRUE(DeleteRemoteAccount(0, "admin"));
    EXPECT_TRUE(DeleteRemoteAccount(0, "admin"));
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c@two.test"}));
    for (const std::string& s : suffixes) {
        EXPECT_FALSE(fs::exists(inst.Root() + "remote/a" + s)) << s;
        EXPECT_TRUE(fs::exists(outside + s)) << s;  // outside the installation: kept
        fs::remove(outside + s);
    }
    // No temporary file is left beside remote.cfg.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(inst.ConfigFolder()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"remote.cfg"}));
}

TEST_F(RemoteAccountsTest, DomainPurgeAndRenameKeepOrderAndOthers) {
    EXPECT_TRUE(DeleteDomainRemoteAccounts("one.test"));  // no file: nothing to do
    EXPECT_FALSE(fs::exists(inst.Config("remote.cfg")));
    for (const char* n : {"a", "b", "c", "d"})
        ASSERT_TRUE(SaveRemoteAccount(
            MakeRemote(n, std::string(n) == "b" || std::string(n) == "d" ? "One.Test" : "two.test"),
            -1, ""));
    EXPECT_TRUE(RenameRemoteAccountsDomain("one.test", "three.test"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a@two.test", "b@three.test", "c@two.test",
                                                 "d@three.test"}));
    reloads = 0;
    EXPECT_TRUE(DeleteDomainRemoteAccounts("THREE.test"));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a@two.test", "c@two.test"}));
}

}  // namespace
}  // namespace corvane
