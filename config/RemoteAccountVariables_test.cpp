// The remote-account variables on a record (every field at its byte
// position, the inverted enabled flag, the raw schedule, the backup and the
// rules file with its confinement) and the operations on remote.cfg, with
// the files on disk checked.
#include "config/RemoteAccountVariables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/APIConstants.h"
#include "config/ContentFilterXML.h"
#include "config/testing/APITestSupport.h"
#include "config/testing/RecordVariableAccess.h"
#include "store/RemoteAccounts.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::VariableId;
constexpr std::int32_t kSize = static_cast<std::int32_t>(sizeof(TRemoteConfig));

TRemoteConfig Remote(const std::string& name, const std::string& domain) {
    TRemoteConfig r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.Name = name;
    r.AccountDomain = domain;
    r.Server = "pop.example.net";
    return r;
}

class RemoteAccountVariablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        config_ = Remote("", "");
    }
    void TearDown() override {
        RuleLinesToContentXMLHook().Reset();
        ContentXMLToRuleLinesHook().Reset();
    }
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(&config_); }
    testing::TRecordGetter Getter() {
        return [this](std::int32_t id, void* buf, std::int32_t& size) {
            return GetRemoteAccountValue(&config_, kSize, id, buf, size);
        };
    }
    testing::TRecordSetter Setter() {
        return [this](std::int32_t id, const void* buf, std::int32_t size) {
            return SetRemoteAccountValue(&config_, kSize, id, buf, size);
        };
    }
    std::int32_t SetInt(std::string_view name, std::int32_t value) {
        return testing::WriteVariableInt(Setter(), name, value);
    }
    std::int32_t SetText(std::string_view name, std::string_view text) {
        return testing::WriteVariableText(Setter(), name, text);
    }
    std::string Get(std::string_view name) { return testing::ReadVariable(Getter(), name); }
    std::int32_t GetInt(std::string_view name) { return testing::ReadVariableInt(Getter(), name); }
    std::string RemoteFile() const { return inst_.Config("remote.cfg"); }
    std::string RemoteBytes() const {
        return fs::exists(RemoteFile()) ? testing::ReadRaw(RemoteFile()) : std::string();
    }

    testing::APITestInstallation inst_;
    TRemoteConfig config_;
};

TEST_F(RemoteAccountVariablesTest, DirectFieldsAtTheirPositions) {
    const testing::TDirectField cases[] = {
        {"RA_Name", 0, 0, 63},
        {"RA_ForwardTo", 64, 0, 191},
        {"RA_Server", 540, 0, 255},
        {"RA_UserName", 796, 0, 127},
        {"RA_DomainPOP", 924, 0, 0},
        {"RA_ExtraForward", 925, 0, 63},
        {"RA_MatchEmail", 989, 0, 60},
        {"RA_IMAP", 1050, 0, 0},
        {"RA_NoReceived", 1051, 0, 0},
        {"RA_XEnvelopeTo", 1052, 0, 0},
        {"RA_NoNames", 1053, 0, 0},
        {"RA_Password", 1054, 0, 127},
        {"RA_DomainString", 1182, 0, 63},
        {"RA_NotifyAdmin", 1268, 0, 0},
        {"RA_TLSSSL", 1269, 1, 0},
        {"RA_ReceiveAll", 1270, 0, 0},
        {"RA_ConvertDomains", 1271, 0, 0},
        {"RA_Routing", 1272, 0, 0},
        {"RA_Dedupe", 1273, 0, 0},
        {"RA_DeleteOlder", 1274, 2, 0},
        {"RA_DeleteCount", 1276, 2, 0},
        {"RA_APOP", 1310, 0, 0},
        {"RA_LeaveMessagesOnServer", 1311, 0, 0},
        {"RA_LeaveMessageFile", 1312, 0, 255},
    };
    for (const testing::TDirectField& c : cases) {
        std::memset(static_cast<void*>(&config_), 0, sizeof config_);
        if (c.capacity > 0) {
            const std::string text(300, 'r');
            ASSERT_EQ(SetText(c.name, text), S_OK) << c.name;
            EXPECT_EQ(Bytes()[c.offset], c.capacity) << c.name;
            EXPECT_EQ(Get(c.name), text.substr(0, c.capacity)) << c.name;
            EXPECT_EQ(Bytes()[c.offset + c.capacity + 1], 0) << c.name << ": overran";
        } else if (c.width > 0) {
            ASSERT_EQ(SetInt(c.name, 0x12345678), S_OK) << c.name;
            const std::uint32_t mask = (1u << (8 * c.width)) - 1;
            std::uint32_t stored = 0;
            std::memcpy(&stored, Bytes() + c.offset, c.width);
            EXPECT_EQ(stored, 0x12345678u & mask) << c.name;
            EXPECT_EQ(static_cast<std::uint32_t>(GetInt(c.name)), 0x12345678u & mask) << c.name;
            EXPECT_EQ(Bytes()[c.offset + c.width], 0) << c.name;
        } else {
            ASSERT_EQ(SetInt(c.name, 5), S_OK) << c.name;
            EXPECT_EQ(Bytes()[c.offset], 1) << c.name;
            EXPECT_EQ(GetInt(c.name), 1) << c.name;
        }
    }
}

TEST_F(RemoteAccountVariablesTest, EnabledIsTheInvertedDisabledByte) {
    ASSERT_EQ(SetInt("RA_Enabled", 0), S_OK);
    EXPECT_EQ(Bytes()[1267], 1);
    EXPECT_EQ(GetInt("RA_Enabled"), 0);
    ASSERT_EQ(SetInt("RA_Enabled", 1), S_OK);
    EXPECT_EQ(Bytes()[1267], 0);
    EXPECT_EQ(GetInt("RA_Enabled"), 1);
}

TEST_F(RemoteAccountVariablesTest, ScheduleTravelsRaw) {
    std::string in(300, '\0');
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i * 7 + 1);
    ASSERT_EQ(SetRemoteAccountValue(&config_, kSize, VariableId("RA_Schedule"), in.data(), 300),
              S_OK);
    EXPECT_EQ(std::memcmp(Bytes() + 256, in.data(), 284), 0);
    EXPECT_EQ(config_.Server.str(), "pop.example.net") << "the schedule ran into the server";

    std::string out(284, '\0');
    std::int32_t size = 255;
    EXPECT_EQ(GetRemoteAccountValue(&config_, kSize, VariableId("RA_Schedule"), out.data(), size),
              E_PARAMS);
    EXPECT_EQ(size, 284);
    EXPECT_EQ(GetRemoteAccountValue(&config_, kSize, VariableId("RA_Schedule"), out.data(), size),
              284);
    EXPECT_EQ(out, in.substr(0, 284));

    // A short value overwrites only its own bytes.
    ASSERT_EQ(SetRemoteAccountValue(&config_, kSize, VariableId("RA_Schedule"), "AB", 2), S_OK);
    EXPECT_EQ(Bytes()[256], 'A');
    EXPECT_EQ(Bytes()[258], static_cast<std::uint8_t>(in[2]));
}

TEST_F(RemoteAccountVariablesTest, BackupAndErrors) {
    config_ = Remote("box;other", "example.com");
    config_.DeleteCount = 9;
    const std::string packed = Get("RA_Backup");
    TRemoteConfig copy;
    std::memset(static_cast<void*>(&copy), 0x55, sizeof copy);
    ASSERT_EQ(SetRemoteAccountValue(&copy, kSize, VariableId("RA_Backup"), packed.data(),
                                    static_cast<std::int32_t>(packed.size())),
              S_OK);
    EXPECT_EQ(std::memcmp(&copy, &config_, sizeof copy), 0);

    char buf[8];
    std::int32_t size = 8;
    EXPECT_EQ(GetRemoteAccountValue(&config_, kSize - 1, 0xE0, buf, size), E_PARAMS);
    EXPECT_EQ(SetRemoteAccountValue(&config_, kSize - 1, 0xE0, "x", 1), E_PARAMS);
    EXPECT_EQ(GetRemoteAccountValue(&config_, kSize, 0x10, buf, size), E_FAILURE);
    EXPECT_EQ(GetRemoteAccountValue(&config_, kSize, -5, buf, size), E_FAILURE);
    EXPECT_EQ(SetRemoteAccountValue(&config_, kSize, 0x10, "x", 1), E_FAILURE);
    ResetAPIConfiguration();
    EXPECT_EQ(GetRemoteAccountValue(&config_, kSize, 0xE0, buf, size), E_CONFIG);
    EXPECT_EQ(APIGetRemoteAccountCount(), E_CONFIG);
}

TEST_F(RemoteAccountVariablesTest, RulesFileBesideTheDataFiles) {
    config_ = Remote("box", "example.com");
    EXPECT_EQ(SetText("RA_RulesContentXML", "<CONTENTFILTER/>"), E_FAILURE);  // no converter
    EXPECT_TRUE(config_.DataFile.empty());
    bool sawFlag = false;
    RuleLinesToContentXMLHook().Set([&](std::string_view lines, bool accountFile) {
        sawFlag = accountFile;
        return "<r>" + std::string(lines) + "</r>";
    });
    ContentXMLToRuleLinesHook().Set([&](std::string_view xml, bool accountFile) {
        sawFlag = accountFile;
        return xml.empty() ? std::string() : "rule " + std::string(xml);
    });

    ASSERT_EQ(SetText("RA_RulesContentXML", "<CONTENTFILTER/>"), S_OK);
    EXPECT_TRUE(sawFlag);
    const std::string dataFile = config_.DataFile.str();
    EXPECT_EQ(dataFile.rfind("example.com/remote.box.", 0), 0u) << dataFile;
    EXPECT_EQ(dataFile.substr(dataFile.size() - 4), ".dat");
    const std::string rules = inst_.Root() + dataFile + ".rules.dat";
    EXPECT_EQ(testing::ReadRaw(rules), "rule <CONTENTFILTER/>");
    EXPECT_EQ(Get("RA_RulesContentXML"), "<r>rule <CONTENTFILTER/></r>");
    EXPECT_EQ(Get("RA_LeaveMessageFile"), dataFile);

    // Stored and deleted with the account, the rules file goes too.
    ASSERT_EQ(APIAddRemoteAccount(config_), S_OK);
    ASSERT_EQ(APIDeleteRemoteAccount(0), S_OK);
    EXPECT_FALSE(fs::exists(rules));

    // A data-file name that leads out of the installation is refused.
    for (const char* outside : {"../../escape", "/tmp/escape", "example.com/../../escape"}) {
        config_.DataFile = outside;
        EXPECT_EQ(SetText("RA_RulesContentXML", "<CONTENTFILTER/>"), E_FAILURE) << outside;
        EXPECT_EQ(Get("RA_RulesContentXML"), "<-1>") << outside;
    }
    EXPECT_FALSE(fs::exists(inst_.Root() + "../escape.rules.dat"));
    TRemoteConfig sneaky = Remote("../../../x", "example.com");
    EXPECT_EQ(SetRemoteAccountValue(&sneaky, kSize, VariableId("RA_RulesContentXML"),
                                    "<CONTENTFILTER/>", 4),
              E_FAILURE);
    EXPECT_TRUE(sneaky.DataFile.empty());
}

TEST_F(RemoteAccountVariablesTest, OperationsOnRemoteCfg) {
    EXPECT_EQ(APIGetRemoteAccountCount(), 0);
    TRemoteConfig out;
    EXPECT_EQ(APILoadRemoteAccount(0, out), E_FAILURE);
    const TRemoteConfig one = Remote("one", "example.com");
    const TRemoteConfig two = Remote("two", "example.com");
    ASSERT_EQ(APIAddRemoteAccount(one), S_OK);
    EXPECT_EQ(APIGetRemoteAccountCount(), 1);
    ASSERT_EQ(APIAddRemoteAccount(two), S_OK);
    EXPECT_EQ(APIGetRemoteAccountCount(), 2);
    EXPECT_EQ(RemoteBytes().size(), 2 * sizeof(TRemoteConfig));

    ASSERT_EQ(APILoadRemoteAccount(1, out), kSize);
    EXPECT_EQ(std::memcmp(&out, &two, sizeof out), 0);
    EXPECT_EQ(APILoadRemoteAccount(2, out), E_FAILURE);
    EXPECT_EQ(APILoadRemoteAccount(-1, out), E_FAILURE);

    TRemoteConfig changed = two;
    changed.Server = "imap.example.net";
    EXPECT_EQ(APISaveRemoteAccount(1, changed), S_OK);
    ASSERT_EQ(APILoadRemoteAccount(1, out), kSize);
    EXPECT_EQ(out.Server.str(), "imap.example.net");
    EXPECT_EQ(APISaveRemoteAccount(5, changed), E_FAILURE);

    // After record 0 went away, "two" is at 0: a save meant for position 1
    // must not land elsewhere, and one that names the wrong account fails.
    ASSERT_EQ(APIDeleteRemoteAccount(0), S_OK);
    const std::string before = RemoteBytes();
    changed.Server = "other.example.net";
    EXPECT_EQ(APISaveRemoteAccount(1, changed, "two", ""), E_FAILURE);
    EXPECT_EQ(APISaveRemoteAccount(0, changed, "one", ""), E_FAILURE);
    EXPECT_EQ(APISaveRemoteAccount(0, changed, "two", "other.dat"), E_FAILURE);
    EXPECT_EQ(RemoteBytes(), before);
    EXPECT_EQ(APISaveRemoteAccount(0, changed, "two", ""), S_OK);
    ASSERT_EQ(APILoadRemoteAccount(0, out), kSize);
    EXPECT_EQ(out.Server.str(), "other.example.net");

    EXPECT_EQ(APIDeleteRemoteAccount(3), E_FAILURE);
    ASSERT_EQ(APIDeleteRemoteAccount(0), S_OK);
    EXPECT_EQ(APIGetRemoteAccountCount(), 0);
}

}  // namespace
}  // namespace corvane
