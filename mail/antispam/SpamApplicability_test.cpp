/*
 * Checks the applicability rules against domain and account records written to a test
 * installation, then the message test and the recipient preparation built on them. The fixture
 * sets up three domains with different switches, each with one account without deny bits and one
 * with both, so that an answer shows which switch decided. The tests change the mode bytes in the
 * process-wide server record, which is why SetUp starts from the defaults. The last test puts
 * fakes behind the hooks and so checks only what is stored and read back.
 */
#include "mail/antispam/SpamApplicability.h"

#include <gtest/gtest.h>

#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "store/AccountSave.h"
#include "store/DomainUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

class SpamApplicabilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        TDomainConfig on = testing::MakeDomainConfig();
        on.D_AntiSpam = 1;
        on.D_ChallengeResponse = 1;
        testing::AddDomainWithConfig(installation_, "on.test", on);
        // No switch is set here: off.test relies on MakeDomainConfig leaving both at zero.
        TDomainConfig off = testing::MakeDomainConfig();
        testing::AddDomainWithConfig(installation_, "off.test", off);
        TDomainConfig forward = testing::MakeDomainConfig();
        forward.D_AntiSpam = 1;
        forward.D_UnknownUsersType = uutForward;
        // The blanks and the second entry check that only the first target is used. That account
        // has its deny bits set, so an unknown address of this domain is refused in mode 9.
        forward.D_UnknownForwardTo = " denied@forward.test ; other@far.test";
        testing::AddDomainWithConfig(installation_, "forward.test", forward);

        for (const char* domain : {"on.test", "off.test", "forward.test"}) {
            Save(domain, testing::MakeUser("allowed", "allowed", "pw"));
            TUserSetting denied = testing::MakeUser("denied", "denied", "pw");
            // Both bits are set, so the same account serves the anti-spam and the quarantine
            // tests.
            denied.Variant.User.ServiceFlags = usfNoAntiSpam | usfNoQuarantine;
            Save(domain, denied);
        }
        TUserSetting list = testing::MakeAccount(aaMailingList, "list");
        // A mailing list is not a user account, so its deny bit goes into AccessFlags; this
        // reaches the second branch of AccountAllows.
        list.AccessFlags = uafNoAntiSpam;
        Save("on.test", list);
    }
    // The loaded settings are process-wide and would otherwise reach the tests that follow.
    void TearDown() override { ResetSpamSettings(); }

    static void Save(const char* domain, TUserSetting account) {
        std::int32_t no = -1;
        // A failed ASSERT leaves only this helper: the failure is reported, but SetUp goes on.
        ASSERT_TRUE(SaveAccount(domain, account, no, "admin"));
    }
    void UseSettings(const TSpamSettings& s) {
        // The file name is appended directly, so Root() has to end in a separator.
        const std::string file = installation_.Root() + "spam.dat";
        testing::WriteRaw(file, SpamSettingsText(s));
        ASSERT_TRUE(LoadSaveSpamConfig(file, false));
    }

    testing::TestInstallation installation_;
};

// Each row loads its settings and sets mode and member list anew, so no row depends on the one
// before it.
TEST_F(SpamApplicabilityTest, AccessModesDecideByDomainAccountOrGroup) {
    struct Case {
        std::uint8_t mode;
        const char* address;
        bool bypassNonUsers;
        bool expected;
    } const cases[] = {
        // Mode 0: every address, known or not.
        {0, "denied@on.test", true, true},
        {0, "x@unknown.example", true, true},
        // Mode 1: the domain's switch must equal the account's.
        {1, "allowed@on.test", true, true},
        {1, "denied@on.test", true, false},
        {1, "denied@off.test", true, true},
        {1, "allowed@off.test", true, false},
        {1, "list@on.test", true, false},
        // A foreign domain counts as switched on; an address without an
        // account as switched on only without SpamBypassNonUsers.
        {1, "x@unknown.example", false, true},
        {1, "x@unknown.example", true, false},
        // Mode 5: the domain alone.
        {5, "denied@on.test", true, true},
        {5, "allowed@off.test", true, false},
        // Mode 9: the account alone.
        {9, "denied@on.test", true, false},
        {9, "allowed@off.test", true, true},
        // An unknown recipient of a forwarding domain: the target decides.
        {9, "nobody@forward.test", true, false},
        // Mode 3: the group only.
        {3, "boss@off.test", true, true},
        {3, "allowed@on.test", true, false},
        {3, "anyone@far.test", true, true},
        // Mode 7 and odd values above 9 serve nobody.
        {7, "allowed@on.test", true, false},
        {11, "allowed@on.test", true, false},
    };
    for (const Case& c : cases) {
        TSpamSettings s;
        s.SpamBypassNonUsers = c.bypassNonUsers;
        UseSettings(s);
        MailServer().C_AS_General_ProcessingMode = c.mode;
        MailServer().C_AS_General_ProcessingGroup = "Boss@off.test; [far.test]";
        EXPECT_EQ(IsAntiSpamSupported(c.address, nullptr, true), c.expected)
            << int(c.mode) << " " << c.address;
    }
}

// Mode 9 makes the account's switch the only input, so the answers differ just by where the
// account comes from. The first one is false although the address's own account would be served,
// which shows that the given record wins.
TEST_F(SpamApplicabilityTest, GivenAccountIsUsedAndNoLookupMeansNoAccount) {
    MailServer().C_AS_General_ProcessingMode = 9;
    TUserSetting denied = testing::MakeUser("someone");
    denied.Variant.User.ServiceFlags = usfNoAntiSpam;
    EXPECT_FALSE(IsAntiSpamSupported("allowed@on.test", &denied, true));
    // Without LoadAccount the existing account is not looked up: with
    // SpamBypassNonUsers on an address without an account is not served.
    EXPECT_FALSE(IsAntiSpamSupported("allowed@on.test", nullptr, false));
    EXPECT_TRUE(IsAntiSpamSupported("allowed@on.test", nullptr, true));
}

// Anti-spam mode 0 would serve everybody, so the false answers below can only come from the
// quarantine's own mode.
TEST_F(SpamApplicabilityTest, QuarantineUsesItsOwnModeAndSwitches) {
    MailServer().C_AS_General_ProcessingMode = 0;
    MailServer().C_AS_Challenge_ProcessingMode = 1;
    EXPECT_TRUE(IsQuarantineSupported("allowed@on.test", nullptr, true));
    EXPECT_FALSE(IsQuarantineSupported("denied@on.test", nullptr, true));
    EXPECT_TRUE(IsQuarantineSupported("denied@off.test", nullptr, true));
    MailServer().C_AS_Challenge_ProcessingMode = 5;
    EXPECT_FALSE(IsQuarantineSupported("allowed@off.test", nullptr, true));
    EXPECT_TRUE(IsQuarantineSupported("denied@on.test", nullptr, true));
    // The anti-spam mode is not consulted.
    MailServer().C_AS_Challenge_ProcessingMode = 0;
    // Mode 5 would refuse this address because its domain is off; the true answer shows that
    // quarantine mode 0 decided.
    MailServer().C_AS_General_ProcessingMode = 5;
    EXPECT_TRUE(IsQuarantineSupported("allowed@off.test", nullptr, true));
}

TEST_F(SpamApplicabilityTest, MessageTestAsksAnyRecipientOrTheCurrentOne) {
    MailServer().C_AS_General_ProcessingMode = 9;
    TSMTPConnection conn;
    // The refused address comes first, so the test for any recipient has to go on past it.
    LoadRecipientList(conn, "denied@on.test;allowed@on.test");
    EXPECT_TRUE(IsMessageASSupported(conn, nullptr, true, false));
    conn.RecipientIndex = 0;
    EXPECT_FALSE(IsMessageASSupported(conn, nullptr, false, false));
    conn.RecipientIndex = 1;
    EXPECT_TRUE(IsMessageASSupported(conn, nullptr, false, false));
    // This address is not in the list, and RecipientIndex still points at the served one, so a
    // false answer shows that the index was ignored.
    conn.CurrentRecipient = "denied@off.test";
    EXPECT_FALSE(IsMessageASSupported(conn, nullptr, false, true));
    LoadRecipientList(conn, "denied@on.test;denied@off.test");
    EXPECT_FALSE(IsMessageASSupported(conn, nullptr, true, false));
}

TEST_F(SpamApplicabilityTest, PreparationCachesEveryRecipientFact) {
    testing::FakeDeliverySeams seams;
    seams.ChallengeRecipient = "owner@on.test";
    seams.MailboxPath = "/mail/box/";
    // The two services get different answers, so stored values that were swapped would be noticed.
    seams.QuarantineSupported = false;
    TSMTPConnection conn;
    LoadRecipientList(conn, "allowed@on.test;ghost@on.test;far@remote.example");
    PrepareSpamRecipients(conn);
    // The second address has a local domain but no account, the third not even a local domain.
    const TLocalityLevel expected[] = {loLocalUser, loLocalDomain, loNotLocal};
    for (std::int32_t i = 0; i < 3; ++i) {
        std::int32_t value = 0;
        GetRecipientAttr(conn, i, saLocality, value);
        EXPECT_EQ(value, expected[i]) << i;
        GetRecipientAttr(conn, i, saASSupport, value);
        EXPECT_EQ(value, 2) << i;
        GetRecipientAttr(conn, i, saQASupport, value);
        EXPECT_EQ(value, 1) << i;
        GetRecipientAttr(conn, i, saMailboxPathSet, value);
        EXPECT_EQ(value, 1) << i;
        std::string text;
        GetRecipientAttr(conn, i, saChallengeRecipient, text);
        EXPECT_EQ(text, "owner@on.test");
        GetRecipientAttr(conn, i, saMailboxPath, text);
        EXPECT_EQ(text, "/mail/box/");
    }
    // Later questions read the cache.
    seams.ClearCalls();
    EXPECT_TRUE(IsRecipientASSupported(conn, 2));
    EXPECT_FALSE(IsRecipientQASupported(conn, 1));
    EXPECT_FALSE(IsRecipientLocal(conn, 2));
    // The counts were cleared after the preparation, which itself asks both hooks once per
    // recipient, so zero means that the attributes alone gave the answers above.
    EXPECT_EQ(seams.Calls("IsAntiSpamSupported"), 0);
    EXPECT_EQ(seams.Calls("IsQuarantineSupported"), 0);
}

}  // namespace
}  // namespace corvane
