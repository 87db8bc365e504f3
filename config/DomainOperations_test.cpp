// The domain operations on a throw-away installation: the list and names,
// the records, add, rename and delete with their files on disk, the bound
// address, and the refusals, which leave the installation as it was.
#include "config/DomainOperations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "config/APIConstants.h"
#include "config/testing/APITestSupport.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "store/DomainRename.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
// A successful load answers this size, so the tests compare with it; it is signed to match the
// 32-bit results.
constexpr std::int32_t kSize = static_cast<std::int32_t>(sizeof(TDomainConfig));

// The record is cleared byte by byte before the description is set, so the bytes no test assigns
// are zero and a later memcmp of whole records has a definite outcome.
TDomainConfig Record(const std::string& description) {
    TDomainConfig c;
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    c.D_Description = description;
    return c;
}

using testing::Tree;

// Each test starts with two domains, a.test at index 0 and b.test at index 1, so index 2 is the
// first invalid one. The tests build on these positions.
class DomainOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings save writes domains.cfg, as in a server process.
        InstallDomainStoreHooks();
        // The interface has to be started before the adds, which would answer E_CONFIG otherwise.
        // A failed ASSERT here ends the set-up and the test body does not run.
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        ASSERT_EQ(APIAddDomain("a.test", first_), S_OK);
        ASSERT_EQ(APIAddDomain("b.test", second_), S_OK);
    }
    void TearDown() override { RemoveDomainStoreHooks(); }
    // Cuts the text to the answered length, so one string comparison checks both content and
    // length. A negative answer comes back as text instead, E_CONFIG as "<-5>".
    std::string List() {
        std::string list;
        const std::int32_t r = APIGetDomainList(list);
        return r < 0 ? "<" + std::to_string(r) + ">" : list.substr(0, static_cast<std::size_t>(r));
    }

    testing::APITestInstallation inst_;
    TDomainConfig first_ = Record("first");
    TDomainConfig second_ = Record("second");
};

TEST_F(DomainOperationsTest, ListNamesAndRecords) {
    EXPECT_EQ(APIGetDomainCount(), 2);
    // The explicit 15 is needed because a string built from the bare literal would end at the
    // first NUL: 6 + 1 for a.test, 6 + 1 for b.test and 1 closing NUL.
    EXPECT_EQ(List(), std::string("a.test\0b.test\0\0", 15));
    std::string name = "x";
    EXPECT_EQ(APIGetDomainName(1, name), 6);
    EXPECT_EQ(name, "b.test");
    // Name still holds b.test from the call above, so the comparison after both refusals shows
    // that they left it alone.
    EXPECT_EQ(APIGetDomainName(2, name), E_PARAMS);
    EXPECT_EQ(APIGetDomainName(-1, name), E_PARAMS);
    EXPECT_EQ(name, "b.test");
    EXPECT_EQ(APIGetDomainIndexByName("B.TEST"), 1);
    EXPECT_EQ(APIGetDomainIndexByName("c.test"), -1);

    TDomainConfig loaded;
    ASSERT_EQ(APILoadDomainConfig(1, loaded), kSize);
    // Compares all bytes of the record, including string tails and fields that have no check of
    // their own.
    EXPECT_EQ(std::memcmp(&loaded, &second_, sizeof loaded), 0);
    EXPECT_EQ(APILoadDomainConfig(2, loaded), E_PARAMS);
    loaded.D_UserMailbox = 99;
    EXPECT_EQ(APISaveDomainConfig(1, loaded), S_OK);
    EXPECT_EQ(APISaveDomainConfig(2, loaded), E_PARAMS);
    TDomainConfig again;
    ASSERT_EQ(APILoadDomainConfig(1, again), kSize);
    // The field is copied into a plain integer first, because EXPECT_EQ binds references and this
    // field lies at an odd offset in the record.
    EXPECT_EQ(std::int32_t{again.D_UserMailbox}, 99);

    ResetAPIConfiguration();
    EXPECT_EQ(APIGetDomainCount(), E_CONFIG);
    EXPECT_EQ(List(), "<-5>");
}

TEST_F(DomainOperationsTest, AddStoresTheDomainAndRefusesBadNames) {
    EXPECT_TRUE(fs::exists(inst_.Config("a.test/domain.cfg")));
    EXPECT_NE(testing::ReadRaw(inst_.Config("domains.cfg")).find("b.test"), std::string::npos);

    // The state with both domains stored; the comparison after the loop shows that no refused add
    // left a trace on disk.
    const auto before = Tree(inst_.Root());
    TDomainConfig c = Record("x");
    struct Case {
        std::string name;
        std::int32_t expected;
    };
    // A.test differs from the existing a.test only in case and still conflicts. 96 characters is
    // one more than the limit, while the 95 added at the end are just accepted.
    const Case cases[] = {
        {"A.test", E_CONFLICT},
        {std::string(96, 'd'), E_CONFLICT},
        {"", E_INVALID},
        {"bad..name", E_INVALID},
        {".", E_INVALID},
        {"under_score.test", E_INVALID},
        {"sl/ash.test", E_INVALID},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(APIAddDomain(k.name, c), k.expected) << k.name;
        EXPECT_EQ(APIGetDomainCount(), 2) << k.name;
    }
    EXPECT_EQ(Tree(inst_.Root()), before);
    EXPECT_EQ(APIAddDomain(std::string(95, 'd'), c), S_OK);
}

TEST_F(DomainOperationsTest, AFailedAddTakesTheEntryBack) {
    // A file where the domain's folder belongs: its record cannot be stored.
    testing::WriteRaw(inst_.Config("c.test"), "in the way");
    // Taken after the blocking file is written, so the file belongs to the expected state and has
    // to survive the failed add as well.
    const auto before = Tree(inst_.Root());
    TDomainConfig c = Record("third");
    EXPECT_EQ(APIAddDomain("c.test", c), E_FAILURE);
    EXPECT_EQ(APIGetDomainCount(), 2);
    EXPECT_EQ(List(), std::string("a.test\0b.test\0\0", 15));
    EXPECT_EQ(Tree(inst_.Root()), before);
}

TEST_F(DomainOperationsTest, RenameKeepsTheBoundAddress) {
    // Bound before the snapshot, so the address file is part of the state that the refusals must
    // keep and the rename must carry over.
    ASSERT_EQ(APISetDomainBindIP(1, "192.0.2.20"), S_OK);
    fs::create_directories(inst_.Mail("b.test/user"));
    const auto before = Tree(inst_.Root());
    // 91 + 5 characters make 96, one over the limit.
    const std::string long96 = std::string(91, 'n') + ".test";
    struct Case {
        const char* from;
        const char* to;
        std::int32_t expected;
    };
    const Case refusals[] = {
        {"b.test", "b.test", E_PARAMS},
        {"b.test", "B.Test", E_PARAMS},
        {"", "c.test", E_PARAMS},
        {"b.test", "", E_PARAMS},
        {"b.test", "bad..name", E_CONFLICT},
        {"b.test", "a.test", E_CONFLICT},
        {"b.test", "A.TEST", E_CONFLICT},
        {"none.test", "c.test", E_FAILURE},
        {"b.test", long96.c_str(), E_CONFLICT},
    };
    // The tree is compared after each row, so a refusal that changes something is reported with
    // its own pair of names.
    for (const Case& c : refusals) {
        EXPECT_EQ(APIRenameDomain(c.from, c.to), c.expected) << c.from << " " << c.to;
        EXPECT_EQ(Tree(inst_.Root()), before) << c.from << " " << c.to;
    }

    ASSERT_EQ(APIRenameDomain("b.test", "c.test"), S_OK);
    // The new name takes the old one's place: c.test is at index 1, where b.test was, and the
    // address is read there.
    EXPECT_EQ(List(), std::string("a.test\0c.test\0\0", 15));
    std::string ip;
    EXPECT_EQ(APIGetDomainBindIP(1, ip), 10);
    EXPECT_EQ(ip, "192.0.2.20");
    EXPECT_EQ(testing::ReadRaw(inst_.Config("c.test/bind.dat")).substr(0, 10), "192.0.2.20");
    EXPECT_TRUE(fs::exists(inst_.Mail("c.test/user")));
    EXPECT_FALSE(fs::exists(inst_.Config("b.test")));
    // The renamed list is what the next start reads.
    EXPECT_NE(testing::ReadRaw(inst_.Config("domains.cfg")).find("c.test"), std::string::npos);
}

TEST_F(DomainOperationsTest, DeleteRemovesDataListEntryAndMail) {
    fs::create_directories(inst_.Mail("a.test/ann/inbox"));
    testing::WriteRaw(inst_.Mail("a.test/ann/inbox/1.eml"), "mail");
    fs::create_directories(inst_.Mail("b.test/bob"));
    // With two domains, index 2 equals the count and is already out of range.
    EXPECT_EQ(APIDeleteDomain(2), E_PARAMS);
    EXPECT_EQ(APIDeleteDomain(-1), E_PARAMS);

    ASSERT_EQ(APIDeleteDomain(0), S_OK);
    // b.test moves up to index 0, and the list shrinks to 6 + 1 + 1 = 8 bytes.
    EXPECT_EQ(List(), std::string("b.test\0\0", 8));
    EXPECT_FALSE(fs::exists(inst_.Config("a.test")));
    EXPECT_FALSE(fs::exists(inst_.Mail("a.test")));
    EXPECT_TRUE(fs::exists(inst_.Mail("b.test/bob")));
    EXPECT_EQ(testing::ReadRaw(inst_.Config("domains.cfg")).find("a.test"), std::string::npos);
}

TEST_F(DomainOperationsTest, AFailedDeleteKeepsTheDomainAndItsMail) {
    fs::create_directories(inst_.Mail("a.test/ann"));
    testing::WriteRaw(inst_.Mail("a.test/ann/1.eml"), "mail");
    // SQL storage whose rows cannot be deleted: the domain's data stays.
    TMailServer& s = MailServer();
    // Database mode makes the delete go through the SQL service, which the hook below lets fail;
    // the load hook answers true so that the database layer counts as available.
    s.Config.C_System_Storage_Accounts_StorageMode = dbDB;
    DatabaseLoadHook().Set([] { return true; });
    DomainStorageServices().DeleteDomainSQL.Set([](std::string_view) { return false; });
    // The result is kept and checked only after mode and hooks are restored, because these are
    // shared by the whole process and the checks below should run under standard storage.
    const std::int32_t result = APIDeleteDomain(0);
    s.Config.C_System_Storage_Accounts_StorageMode = dbStandard;
    DomainStorageServices().DeleteDomainSQL.Reset();
    DatabaseLoadHook().Reset();
    ResetDatabaseLayer();

    EXPECT_EQ(result, E_FAILURE);
    EXPECT_EQ(List(), std::string("a.test\0b.test\0\0", 15));
    EXPECT_EQ(testing::ReadRaw(inst_.Mail("a.test/ann/1.eml")), "mail");
    EXPECT_NE(testing::ReadRaw(inst_.Config("domains.cfg")).find("a.test"), std::string::npos);
}

TEST_F(DomainOperationsTest, BoundAddress) {
    std::string ip = "x";
    EXPECT_EQ(APISetDomainBindIP(2, "192.0.2.1"), E_PARAMS);
    EXPECT_EQ(APIGetDomainBindIP(2, ip), E_PARAMS);
    // A domain without a binding is no error: the answer is length 0, and the "x" is replaced by
    // an empty text.
    EXPECT_EQ(APIGetDomainBindIP(0, ip), 0);
    EXPECT_EQ(ip, "");
    ASSERT_EQ(APISetDomainBindIP(0, "192.0.2.1"), S_OK);
    EXPECT_EQ(APIGetDomainBindIP(0, ip), 9);
    EXPECT_EQ(ip, "192.0.2.1");
    EXPECT_TRUE(GetDomainEntryFlag(0));
    // 300 characters are accepted but cut to 255, not refused.
    ASSERT_EQ(APISetDomainBindIP(0, std::string(300, '1')), S_OK);
    EXPECT_EQ(GetDomainBindIP(0).size(), 255u);
    // Empty text removes the binding: the entry flag is cleared and bind.dat disappears.
    ASSERT_EQ(APISetDomainBindIP(0, ""), S_OK);
    EXPECT_FALSE(GetDomainEntryFlag(0));
    EXPECT_FALSE(fs::exists(inst_.Config("a.test/bind.dat")));
}

}  // namespace
}  // namespace corvane
