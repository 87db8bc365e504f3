// An installation with shared and public IMAP folders for the tests of the
// folder resolution and the access rights.
//
// Domains x.com (the primary domain) and y.com. Accounts: alice, bob and
// dave of x.com (alice and bob see the IMAP spam folder "Spam", dave does
// not and has a plain folder named Spam), carol of y.com, and the group
// team@x.com. Folders on disk (below mail/):
//
//   x.com/alice/  inbox, Work, ~spam
//   x.com/bob/    inbox, Projects/2024, Public/Reports, ~spam, Box (a
//                 container holding wrapper.dat)
//   x.com/dave/   inbox, Spam
//   y.com/carol/  inbox
//   archive/x.com/alice/2026  (the mail archive, shown as "Archive")
//
// sharedimap.dat publishes bob's Public as "Company" to everybody, bob's
// default folder (inbox) as "Default" to x.com with a container root, his
// whole mailbox as "Whole", and his Projects as "YOnly" to y.com only.
// Every call of Session gives a session of that account, logged in
// (GroupwareSession one in groupware mode with a fake link).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/MailServerRecord.h"
#include "core/SharedFolders.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/imap/SharedMailboxes.h"
#include "mail/testing/FakeGWFolderLink.h"
#include "mail/testing/SpamTestSupport.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

class SharedFolderFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_AS_General_Enable = 1;
        TSpamSettings spam;
        spam.SpamUseIMAP = true;
        spam.UseSpamFolder = true;
        spam.SpamIMAPFolder = "Spam";
        ASSERT_TRUE(inst_.Apply(spam));
        MailServer().C_GW_General_Disable = 0;
        MailServer().C_GW_ProcessingMode = 0;
        MailServer().C_System_Tools_AutoArchive_IMAPArchive = 1;
        MailServer().Config.C_System_Tools_AutoArchive_Enable = 1;
        MailServer().Config.C_System_Tools_AutoArchive_Path = inst_.Mail("archive/");
        MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
        SetSharedFolderNames("~", "Archive");

        AddDomainWithConfig(inst_, "x.com", MakeDomainConfig());
        AddDomainWithConfig(inst_, "y.com", MakeDomainConfig());
        TUserSetting team = MakeAccount(aaGroup, "team");
        WriteAccounts("x.com", {User("alice", "x.com", sfmFolder), User("bob", "x.com", sfmFolder),
                                User("dave", "x.com", sfmNoFolder), team});
        WriteAccounts("y.com", {User("carol", "y.com", sfmDefault)});
        for (const char* dir :
             {"x.com/alice/inbox", "x.com/alice/Work", "x.com/alice/~spam", "x.com/bob/inbox",
              "x.com/bob/Projects/2024", "x.com/bob/Public/Reports", "x.com/bob/~spam",
              "x.com/bob/Box", "x.com/dave/inbox", "x.com/dave/Spam", "y.com/carol/inbox",
              "archive/x.com/alice/2026"})
            std::filesystem::create_directories(inst_.Mail(dir));
        WriteRaw(inst_.Mail("x.com/bob/Box/wrapper.dat"), "");
        WriteRaw(inst_.Config("sharedimap.dat"),
                 "bob@x.com/Public;Company;*;0\r\n"
                 "bob@x.com;Default;x.com;1\r\n"
                 "bob@x.com/.;Whole;*;0\r\n"
                 "bob@x.com/Projects;YOnly;y.com;0\r\n");
        ASSERT_TRUE(LoadSharedFolders());
    }
    void TearDown() override {
        SetSharedFolderTable({});
        SetSharedFolderNames("~", "Archive");
    }

    static TUserSetting User(const std::string& name, const std::string& domain,
                             TSpamFoldermode spamFolder) {
        TUserSetting user = MakeUser(name, name);
        user.Variant.User.MailboxPath = domain + "/" + name + "/";
        user.Variant.User.SpamFolder = spamFolder;
        return user;
    }

    // A logged-in session of Address.
    TIMAPConnection& Session(const std::string& address) {
        session_ = std::make_unique<TIMAPConnection>();
        EXPECT_TRUE(FindAccount(address, session_->Account, false)) << address;
        session_->LoginAddress = address;
        session_->LoginDomain = address.substr(address.find('@') + 1);
        session_->State = istAuthenticate;
        return *session_;
    }

    // A session of Address in groupware mode, holding a handle of Link.
    TIMAPConnection& GroupwareSession(const std::string& address, FakeGWFolderLink& link) {
        TIMAPConnection& session = Session(address);
        session.GroupwareMode = true;
        session.GroupwareLink = link.MakeSessionLink();
        return session;
    }

    // A path below the mail folder.
    std::string Mail(const std::string& relative) const { return inst_.Mail(relative); }

    SpamTestInstallation inst_;
    std::unique_ptr<TIMAPConnection> session_;
};

}  // namespace corvane::testing
