// A groupware installation with accounts for login tests: the account
// store's test installation with the domain example.com and two users
// (joe, alias joseph, with groupware access; ann without), the groupware
// super user "gwsuperuser", failed logins that wait for nothing, and the
// shipped groupware tables on SQLite or on the MariaDB test server. The
// digests a client computes come from python3's hashlib and hmac.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWLogin.h"
#include "groupware/testing/GroupwareCalendarStore.h"
#include "store/CacheUnit.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

inline constexpr const char* kGWSuperPass = "S3cret-super";
inline constexpr const char* kGWJoePass = "Joe-pass1";
inline constexpr const char* kGWAnnPass = "Ann-pass2";

// The MD5 and SHA-1 of Challenge + Password and the HMAC-MD5 of Challenge
// under Password, in lower-case hex, one per item.
inline std::vector<std::string> PythonLoginDigests(const std::string& challenge,
                                                   const std::string& password) {
    const ToolResult r = RunTool(
        "/usr/bin/python3 -c 'import hashlib,hmac,sys; c,p=sys.argv[1].encode(),"
        "sys.argv[2].encode(); print(hashlib.md5(c+p).hexdigest()); "
        "print(hashlib.sha1(c+p).hexdigest()); print(hmac.new(p,c,hashlib.md5).hexdigest())' " +
            ShellQuote(challenge) + " " + ShellQuote(password),
        60);
    return OutputLines(r.output);
}

// The settings of the login installation: the groupware on, the super
// user, no login policies, an account cache, and failed logins that wait
// for nothing.
inline void SetGroupwareLoginSettings() {
    TMailServer& s = MailServer();
    s.C_GW_General_Disable = 0;
    s.C_GW_ProcessingMode = 0;
    s.C_GW_SuperUser = "gwsuperuser";
    s.C_GW_SuperPass = kGWSuperPass;
    s.C_Accounts_Policies_Login_Enable = 0;
    s.C_Accounts_Policies_Login_IPRestriction = 0;
    s.C_Accounts_Policies_SuperUser = 0;
    s.C_Accounts_Global_Accounts_AccountCache = 100;
    LoginClock().Sleep.Set([](std::uint32_t) {});
}

class GroupwareLoginTest : public ::testing::TestWithParam<GroupwareTestStore::Engine> {
  protected:
    void SetUp() override {
        SetGroupwareLoginSettings();
        AddDomainWithConfig(inst_, "example.com", MakeDomainConfig());
        TUserSetting joe = MakeUser("Joe;joseph", "joe", kGWJoePass);
        joe.Variant.User.MailboxPath = "example.com/joe/";
        TUserSetting ann = MakeUser("ann", "ann", kGWAnnPass);
        ann.Variant.User.MailboxPath = "example.com/ann/";
        ann.Variant.User.ServiceFlags = usfNoGroupware;
        WriteAccounts("example.com", {joe, ann});
        InitAccountCache();
        store_ = std::make_unique<GroupwareCalendarStore>(GetParam(), 8, &inst_);
        if (!store_->Skip().empty()) GTEST_SKIP() << store_->Skip();
        ASSERT_TRUE(store_->Ready()) << store_->Failure();
    }
    void TearDown() override {
        store_.reset();
        LoginClock().Sleep.Set(nullptr);
    }
    // The group of the owner of Email, made by its first login; Owner gets
    // the owner id.
    std::string GroupOf(const std::string& email, const char* password, std::string& owner) {
        TGWLoginIdentity identity;
        const TGWFolderWriter atOnce;
        if (!CheckGroupwareLogin(email, password, gmPASS, {}, false, kGWLocalPeer, atOnce,
                                 identity))
            return {};
        owner = identity.OwnerID;
        const std::string rows =
            store_->Rows("SELECT GRP_ID FROM EventGroup WHERE GRPOWN_ID = '" + owner + "'");
        return rows.substr(0, rows.find('\n'));
    }
    void Exec(const std::string& sql) { ASSERT_TRUE(GWExecSQL(sql)) << sql << GetLastGWDBError(); }
    // "owners/groups/folders" as the engine's client counts them.
    std::string Counts() const {
        return std::to_string(store_->Count("EventOwner")) + "/" +
               std::to_string(store_->Count("EventGroup")) + "/" +
               std::to_string(store_->Count("Folders"));
    }

    TestInstallation inst_;
    std::unique_ptr<GroupwareCalendarStore> store_;
};

// GroupwareLoginTest with a session table of its own for each test (idle
// timeout 600 seconds, no count limit).
class GroupwareSessionTest : public GroupwareLoginTest {
  protected:
    void SetUp() override {
        GroupwareLoginTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        FreeGWSessionTable();
        CreateGWSessionTable(600, 0);
    }
    void TearDown() override {
        FreeGWSessionTable();
        GroupwareLoginTest::TearDown();
    }
};

}  // namespace corvane::testing
