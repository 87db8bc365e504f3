// The domain variables on a domain record: every direct field at its byte
// position, the access bits, the dates, the whole-record backup, the
// computed anti-spam answers and the two variables kept in the domain's
// files.
#include "config/DomainVariables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/APIConstants.h"
#include "config/ContentFilterXML.h"
#include "config/SystemVariables.h"
#include "config/testing/APITestSupport.h"
#include "config/testing/RecordVariableAccess.h"
#include "core/MailServerRecord.h"
#include "platform/rtl/SysDateTime.h"
#include "store/DomainUnit.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::VariableId;
// The record size handed to the raw routines; the error test passes one byte less.
constexpr std::int32_t kSize = static_cast<std::int32_t>(sizeof(TDomainConfig));

// Gives each test a started interface, one domain, example.com, at index 0, and a zeroed record of
// its own. The helpers reach variables by name, with an empty domain unless the test passes one.
class DomainVariablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        // Cleared before it is saved as the domain's record, and so that tests can rely on zero in
        // bytes they have not written.
        std::memset(static_cast<void*>(&config_), 0, sizeof config_);
        inst_.AddDomains({"example.com"});
        ASSERT_TRUE(SaveDomainConfig(config_, 0, true, ""));
    }
    // The hooks are shared by the process, and some tests install lambdas that refer to their
    // local variables; left in place, they would be called after those variables are gone.
    void TearDown() override {
        RuleLinesToContentXMLHook().Reset();
        ContentXMLToRuleLinesHook().Reset();
        AntiSpamSettingsHook().Reset();
    }
    // Raw view of the record, for checking byte positions independently of the field names.
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(&config_); }

    // The record's getter and setter for Domain.
    testing::TRecordGetter Getter(std::string_view domain) {
        // The domain is captured as a view, not a copy of its characters, so its text must outlive
        // the returned function. The tests pass literals.
        return [this, domain](std::int32_t id, void* buf, std::int32_t& size) {
            return GetDomainValue(&config_, kSize, id, buf, size, domain);
        };
    }
    testing::TRecordSetter Setter(std::string_view domain) {
        return [this, domain](std::int32_t id, const void* buf, std::int32_t size) {
            return SetDomainValue(&config_, kSize, id, buf, size, domain);
        };
    }
    std::int32_t SetInt(std::string_view name, std::int32_t value, std::string_view domain = {}) {
        return testing::WriteVariableInt(Setter(domain), name, value);
    }
    std::int32_t SetText(std::string_view name, std::string_view text,
                         std::string_view domain = {}) {
        return testing::WriteVariableText(Setter(domain), name, text);
    }
    // A failed read comes back as text in angle brackets, such as "<-1>" for E_FAILURE, so values
    // and errors are compared in the same way.
    std::string Get(std::string_view name, std::string_view domain = {}) {
        return testing::ReadVariable(Getter(domain), name);
    }
    std::int32_t GetInt(std::string_view name) {
        return testing::ReadVariableInt(Getter({}), name);
    }

    testing::APITestInstallation inst_;
    TDomainConfig config_;
};

TEST_F(DomainVariablesTest, DirectFieldsAtTheirPositions) {
    // Each row holds the name, byte offset, width and text capacity. Capacity above 0 means a text
    // with a leading length byte, otherwise a width above 0 means a number, and both 0 a boolean.
    // D_PostMaster has its length at 128 and up to 255 characters from 129 to 383, so D_AdminEmail
    // follows at 384. A wrong offset here means that stored records would be read differently.
    const testing::TDirectField cases[] = {
        {"D_Description", 0, 0, 56},
        {"D_Type", 64, 1, 0},
        {"D_DomainValue", 65, 0, 62},
        {"D_PostMaster", 128, 0, 255},
        {"D_AdminEmail", 384, 0, 255},
        {"D_UnknownUsersType", 640, 1, 0},
        {"D_UnknownForwardTo", 641, 0, 233},
        {"D_InfoToAdmin", 897, 0, 0},
        {"D_AccountNumber", 62, 2, 0},
        {"D_DiskQuota", 57, 4, 0},
        {"D_VerifyType", 875, 1, 0},
        {"D_IM", 876, 0, 0},
        {"D_Calendar", 877, 0, 0},
        {"D_ChallengeResponse", 878, 0, 0},
        {"D_AntiSpam", 879, 0, 0},
        {"D_DisableLogin", 880, 0, 0},
        {"D_UserMailbox", 881, 4, 0},
        {"D_UserMB", 885, 4, 0},
        {"D_UserNumber", 889, 4, 0},
        {"D_UserMsg", 893, 4, 0},
        {"D_Expires", 898, 0, 0},
        {"D_NotifyExpire", 907, 0, 0},
        {"D_NotifyBeforeExpires", 908, 4, 0},
        {"D_DeleteExpired", 912, 0, 0},
        {"D_Hostname", 913, 0, 127},
        {"D_Folderpath", 1041, 0, 127},
        {"D_VolumeLimit", 1169, 4, 0},
        {"D_NumberLimit", 1173, 4, 0},
    };
    for (const testing::TDirectField& c : cases) {
        // Starts each row from zeros, so a value left by the previous row cannot make a check
        // pass.
        std::memset(static_cast<void*>(&config_), 0, sizeof config_);
        if (c.capacity > 0) {
            // Longer than the largest capacity, 255, so each text row is cut. The surrounding
            // spaces must be trimmed before the cut, or they would take up room in the field.
            const std::string text(300, 'q');
            ASSERT_EQ(SetText(c.name, "  " + text + "  "), S_OK) << c.name;
            EXPECT_EQ(Bytes()[c.offset], c.capacity) << c.name;
            EXPECT_EQ(Get(c.name), text.substr(0, c.capacity)) << c.name;
            ASSERT_EQ(SetText(c.name, "ab"), S_OK);
            EXPECT_EQ(Bytes()[c.offset], 2) << c.name;
            // The two letters occupy offset + 1 and offset + 2. The next byte held a q from the
            // long text and must now be 0, so a shorter text clears what was behind it.
            EXPECT_EQ(Bytes()[c.offset + 3], 0) << c.name << ": old tail kept";
        } else if (c.width > 0) {
            // All four bytes differ, so the stored part shows which were kept: 0x78 for width 1,
            // 0x5678 for width 2 and the whole number for width 4.
            ASSERT_EQ(SetInt(c.name, 0x12345678), S_OK) << c.name;
            // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2
            // gives (1 << 16) - 1 = 0xFFFF.
            const std::uint32_t mask = c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1;
            std::uint32_t stored = 0;
            // memcpy is used since many of these fields lie at odd offsets. Filling the low bytes
            // of a zeroed integer assumes little-endian order.
            std::memcpy(&stored, Bytes() + c.offset, c.width);
            EXPECT_EQ(stored, 0x12345678u & mask) << c.name;
            EXPECT_EQ(static_cast<std::uint32_t>(GetInt(c.name)), 0x12345678u & mask) << c.name;
            // Nothing beyond the field's width is touched.
            if (c.offset + c.width < sizeof config_) {
                EXPECT_EQ(Bytes()[c.offset + c.width], 0) << c.name;
            }
        } else {
            // Any nonzero number is stored as 1, not as given.
            ASSERT_EQ(SetInt(c.name, 7), S_OK) << c.name;
            EXPECT_EQ(Bytes()[c.offset], 1) << c.name;
            EXPECT_EQ(GetInt(c.name), 1) << c.name;
            ASSERT_EQ(SetInt(c.name, 0), S_OK);
            EXPECT_EQ(Bytes()[c.offset], 0) << c.name;
        }
    }
}

TEST_F(DomainVariablesTest, AccessBitsSetMeansOn) {
    struct Case {
        const char* name;
        std::uint8_t bit;
    };
    // The mask of each switch is spelled out as a number, so a changed constant would show up
    // here.
    const Case cases[] = {{"D_AVScan", 0x01},     {"D_SIP", 0x02}, {"D_SyncML", 0x04},
                          {"D_ActiveSync", 0x08}, {"D_SMS", 0x10}, {"D_FTP", 0x20},
                          {"D_WebDAV", 0x40}};
    for (const Case& c : cases) {
        // Starting from 0 shows that switching on sets just this bit; starting from 0xFF below
        // shows that switching off keeps the rest, for D_SyncML 0xFF without 0x04 = 0xFB.
        config_.D_OtherAccess = 0;
        ASSERT_EQ(SetInt(c.name, 1), S_OK);
        EXPECT_EQ(config_.D_OtherAccess, c.bit) << c.name;
        EXPECT_EQ(GetInt(c.name), 1) << c.name;
        config_.D_OtherAccess = 0xFF;
        ASSERT_EQ(SetInt(c.name, 0), S_OK);
        EXPECT_EQ(config_.D_OtherAccess, static_cast<std::uint8_t>(0xFF & ~c.bit)) << c.name;
        EXPECT_EQ(GetInt(c.name), 0) << c.name;
    }
}

TEST_F(DomainVariablesTest, ExpiryDateAsDaysAndAsText) {
    ASSERT_EQ(SetText("D_ExpiresOn_Date", "2026/12/17"), S_OK);
    // EncodeDate counts in days, so a date without a time is a whole number and the cast loses
    // nothing.
    const std::int32_t days = static_cast<std::int32_t>(EncodeDate(2026, 12, 17));
    EXPECT_EQ(GetInt("D_ExpiresOn"), days);
    EXPECT_EQ(Get("D_ExpiresOn_Date"), "2026/12/17");
    // Three quarters of a day is 18:00; the days variable must cut it off and not round up to the
    // next day.
    config_.D_ExpiresOn = days + 0.75;  // a time of day is dropped
    EXPECT_EQ(GetInt("D_ExpiresOn"), days);

    // The date set before must not survive: an unreadable text overwrites it with 0 and still
    // answers success.
    ASSERT_EQ(SetText("D_ExpiresOn_Date", "not a date"), S_OK);
    EXPECT_EQ(TDateTime{config_.D_ExpiresOn}, 0.0);
    EXPECT_EQ(GetInt("D_ExpiresOn"), 0);
    ASSERT_EQ(SetInt("D_ExpiresOn", days + 1), S_OK);
    EXPECT_EQ(TDateTime{config_.D_ExpiresOn}, days + 1.0);
}

TEST_F(DomainVariablesTest, BackupCarriesTheWholeRecord) {
    config_.D_Description = "the domain";
    config_.D_UserMailbox = 4096;
    // No variable of the table reaches this field, so only a backup of the whole record can carry
    // it over.
    config_.D_Flags = 3;
    const std::string packed = Get("D_Backup");
    TDomainConfig copy;
    // The target is filled with a pattern different from the source, so a byte that unpacking
    // leaves out shows in the comparison below.
    std::memset(static_cast<void*>(&copy), 0xEE, sizeof copy);
    ASSERT_EQ(SetDomainValue(&copy, kSize, VariableId("D_Backup"), packed.data(),
                             static_cast<std::int32_t>(packed.size()), {}),
              S_OK);
    EXPECT_EQ(std::memcmp(&copy, &config_, sizeof copy), 0);
}

TEST_F(DomainVariablesTest, ErrorsAndBufferSizes) {
    char small[4];
    std::int32_t size = 4;
    config_.D_Description = "longer than four";
    // The text has 16 characters and the buffer 4. The answer is E_PARAMS, and size then tells the
    // caller how much to provide for a second try.
    EXPECT_EQ(GetDomainValue(&config_, kSize, VariableId("D_Description"), small, size, {}),
              E_PARAMS);
    EXPECT_EQ(size, 16);
    // Reset because the failed call has raised it to 16, more than the buffer holds.
    size = 4;
    // One byte below the record size is refused for reading and writing alike, before the id or
    // the buffer matters.
    EXPECT_EQ(GetDomainValue(&config_, kSize - 1, 0, small, size, {}), E_PARAMS);
    EXPECT_EQ(SetDomainValue(&config_, kSize - 1, 0, "x", 1, {}), E_PARAMS);
    EXPECT_EQ(GetDomainValue(&config_, kSize, -1, small, size, {}), E_FAILURE);
    EXPECT_EQ(GetDomainValue(&config_, kSize, 0x7777, small, size, {}), E_FAILURE);
    // The two computed variables can be read but not written; they answer like an unknown id.
    EXPECT_EQ(SetInt("D_ASSupport", 1), E_FAILURE);
    EXPECT_EQ(SetInt("D_QuarantineSupport", 1), E_FAILURE);
    // After the reset the same calls with a valid size and id answer E_CONFIG.
    ResetAPIConfiguration();
    EXPECT_EQ(GetDomainValue(&config_, kSize, 0, small, size, {}), E_CONFIG);
    EXPECT_EQ(SetDomainValue(&config_, kSize, 0, "x", 1, {}), E_CONFIG);
}

TEST_F(DomainVariablesTest, AntiSpamAnswersFollowTheProcessingMode) {
    TMailServer& s = MailServer();
    struct Case {
        std::uint8_t mode;
        bool enabled;
        bool domainFlag;
        std::int32_t expected;
    };
    // Mode bit 0 with the rule "selected domains" (4) or none (0): the
    // domain's own switch decides; any other mode: the global switch.
    const Case cases[] = {
        {0, true, false, 1}, {0, false, true, 0}, {1, true, false, 0}, {1, true, true, 1},
        {5, true, true, 1},  {5, true, false, 0}, {1, false, true, 0}, {3, true, false, 1},
    };
    // Both processing modes and both domain flags get the same values, so one expected result
    // serves the two variables. In the row with mode 3 the cleared domain flag is ignored and the
    // global switch gives 1; with mode 1 and the global switch off, a set domain flag does not
    // help.
    for (const Case& c : cases) {
        s.C_AS_General_ProcessingMode = c.mode;
        s.C_AS_Challenge_ProcessingMode = c.mode;
        s.C_AS_General_Enable = c.enabled;
        config_.D_AntiSpam = c.domainFlag;
        config_.D_ChallengeResponse = c.domainFlag;
        EXPECT_EQ(GetInt("D_ASSupport"), c.expected) << int(c.mode) << c.enabled << c.domainFlag;
        // Without the challenge switch of spam.dat quarantine is off.
        EXPECT_EQ(GetInt("D_QuarantineSupport"), 0);
        // Stands in for the spam settings with the challenge switch on. It answers true only for a
        // load, which is what the getter should ask for.
        AntiSpamSettingsHook().Set([](TAntiSpamSettings& settings, bool save) {
            settings.SpamChallenge = true;
            return !save;
        });
        EXPECT_EQ(GetInt("D_QuarantineSupport"), c.expected);
        // Removed within the loop, since the next row first expects quarantine to be off without
        // it.
        AntiSpamSettingsHook().Reset();
    }
}

TEST_F(DomainVariablesTest, BoundAddressNeedsAKnownDomain) {
    // Reading without a known domain fails, while the writes below are accepted without effect;
    // the missing bind.dat shows that example.com was not used as a fallback.
    EXPECT_EQ(Get("D_IPAddress"), "<-1>");
    EXPECT_EQ(Get("D_IPAddress", "unknown.test"), "<-1>");
    EXPECT_EQ(SetText("D_IPAddress", "192.0.2.1"), S_OK);
    EXPECT_EQ(SetText("D_IPAddress", "192.0.2.1", "unknown.test"), S_OK);
    EXPECT_FALSE(fs::exists(inst_.Config("example.com/bind.dat")));

    // The domain name matches regardless of case, and the address is then found under the other
    // spelling.
    ASSERT_EQ(SetText("D_IPAddress", "192.0.2.1", "Example.COM"), S_OK);
    EXPECT_EQ(Get("D_IPAddress", "example.com"), "192.0.2.1");
    EXPECT_TRUE(GetDomainEntryFlag(0));
    // Writing empty text is how the binding is removed; reading it afterwards is a success with an
    // empty value.
    ASSERT_EQ(SetText("D_IPAddress", "", "example.com"), S_OK);
    EXPECT_EQ(Get("D_IPAddress", "example.com"), "");
    EXPECT_FALSE(GetDomainEntryFlag(0));
}

TEST_F(DomainVariablesTest, RulesAreTheDomainsFilterFile) {
    const std::string file = inst_.Config("example.com/filter.dat");
    // Reading rules depends on the converter hook; until one is installed, even a known domain
    // answers E_FAILURE.
    EXPECT_EQ(Get("D_RulesContentXML", "example.com"), "<-1>");  // no converter
    // Starts as true so that the false expected later can only come from a converter that was
    // really called.
    bool sawFlag = true;
    RuleLinesToContentXMLHook().Set([&](std::string_view lines, bool accountFile) {
        sawFlag = accountFile;
        return "<rules>" + std::string(lines) + "</rules>";
    });
    // The test converter turns an empty rule set into no lines at all and puts a prefix before
    // anything else, so the file content shows that the text went through it.
    ContentXMLToRuleLinesHook().Set([&](std::string_view xml, bool accountFile) {
        sawFlag = accountFile;
        return xml == "<CONTENTFILTER></CONTENTFILTER>" ? std::string()
                                                        : "line:" + std::string(xml);
    });
    EXPECT_EQ(Get("D_RulesContentXML"), "<-1>");
    EXPECT_EQ(Get("D_RulesContentXML", "unknown.test"), "<-1>");
    // The domain has no filter.dat yet; this reads as an empty set of lines and not as an error.
    EXPECT_EQ(Get("D_RulesContentXML", "example.com"), "<rules></rules>");
    EXPECT_FALSE(sawFlag);

    // Without a domain the write answers success but must not create the file.
    EXPECT_EQ(SetText("D_RulesContentXML", "<CONTENTFILTER/>"), S_OK);
    EXPECT_FALSE(fs::exists(file));
    // Set back to true, so the next check proves that the write also passes the flag for a domain
    // file.
    sawFlag = true;
    ASSERT_EQ(SetText("D_RulesContentXML", "<CONTENTFILTER/>", "example.com"), S_OK);
    EXPECT_FALSE(sawFlag);
    EXPECT_EQ(testing::ReadRaw(file), "line:<CONTENTFILTER/>");
    EXPECT_EQ(Get("D_RulesContentXML", "example.com"), "<rules>line:<CONTENTFILTER/></rules>");
    // Rules that convert to nothing remove filter.dat instead of leaving an empty file behind.
    ASSERT_EQ(SetText("D_RulesContentXML", "<CONTENTFILTER></CONTENTFILTER>", "example.com"), S_OK);
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace corvane
