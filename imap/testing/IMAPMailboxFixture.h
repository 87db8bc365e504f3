// A shared fixture of the IMAP folder command tests: an IMAP test site
// with the selected-folder and ACL commands installed, the account
// ann@example.com (a mailbox limit of 1 kB) beside joe, "~" as the prefix
// of other accounts' folders, and helpers that lay out a folder's messages,
// index and flags.dat and log a raw client in as joe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imap/IMAPACLCommands.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPQuotaCommands.h"
#include "imap/IMAPServerThread.h"
#include "imap/testing/IMAPTestSite.h"
#include "mail/imap/SharedMailboxes.h"
#include "store/AccountUnit.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

// One message file of a folder fixture.
inline constexpr char kMessage[] = "From: a@example.com\r\nSubject: hi\r\n\r\nbody\r\n";

class IMAPMailboxFixture : public ::testing::Test {
  protected:
    // The site, and ann@example.com (a mailbox limit of 1 kB) beside its
    // accounts; the other accounts' folders are shared by their "~" names.
    static void SetUpTestSuite() {
        site_ = new IMAPTestSite;
        std::vector<TUserSetting> accounts;
        for (const char* address : {"joe@example.com", "pop@example.com", "old@example.com"}) {
            TUserSetting one;
            EXPECT_TRUE(FindAccount(address, one)) << address;
            accounts.push_back(one);
        }
        TUserSetting ann = MakeUser("ann", "ann", "Secret4");
        ann.Variant.User.MailboxPath = "example.com/ann/";
        ann.Variant.User.Protocols = atIMAPPOP3;
        ann.Variant.User.MailboxLimitOn = 1;
        ann.Variant.User.MailboxLimit = 1;
        accounts.push_back(ann);
        WriteAccounts("example.com", accounts);
        SetSharedFolderNames("~", "Archive");
        MailServer().C_GW_General_Disable = 0;
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        IMAPTestSite::Settings();
        site_->Policy("AUTH=PLAIN LOGIN\r\nAllowPlainTextAuth=1\r\n");
        InstallIMAPMailboxCommands();
        InstallIMAPACLCommands();
        InstallIMAPQuotaCommands();
    }
    void TearDown() override {
        EXPECT_TRUE(site_->Server().WaitIdle());
        IMAPCommandHandlers().Reset();
    }

    // The directory of the folder Name ("inbox" for INBOX) of Owner.
    static std::string Folder(const std::string& name, const std::string& owner = kIMAPJoe) {
        TUserSetting account;
        EXPECT_TRUE(FindAccount(owner, account));
        return AccountFolderPath(account, name);
    }
    // Makes the folder Name of Owner anew with an index ("key,UID,flags" lines),
    // flags.dat (LastUID, UIDVALIDITY) and one file per index line.
    static std::string Fill(const std::string& name, const std::vector<std::string>& index,
                            std::uint32_t lastUID, std::uint32_t uidValidity,
                            const std::string& owner = kIMAPJoe) {
        // The sessions of the previous case have finished writing.
        EXPECT_TRUE(site_->Server().WaitIdle());
        const std::string dir = Folder(name, owner);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::string text;
        for (const std::string& line : index) {
            text += line + "\r\n";
            WriteRaw(dir + line.substr(0, line.find(',')) + ".imap", kMessage);
        }
        WriteRaw(dir + "imapindex.dat", text);
        char flags[64];
        std::snprintf(flags, sizeof flags, "00000000%08X\r\n%08X\r\n", lastUID, uidValidity - 1);
        WriteRaw(dir + "flags.dat", flags);
        return dir;
    }
    static std::vector<std::string> MessageFiles(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".imap") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A raw client logged in as joe.
    static std::unique_ptr<IMAPTestClient> LoggedIn() {
        auto c = std::make_unique<IMAPTestClient>();
        EXPECT_TRUE(c->Connect(site_->Port()));
        EXPECT_EQ(c->ReadLine().substr(0, 5), "* OK ");
        const std::string reply = c->Command("a0 LOGIN joe@example.com Secret1");
        EXPECT_NE(reply.find("a0 OK"), std::string::npos) << reply;
        return c;
    }

    static std::vector<std::string> Python(const std::string& script) {
        int rc = -1;
        std::vector<std::string> lines = site_->RunPythonClient(script, &rc);
        EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
        return lines;
    }

    static inline IMAPTestSite* site_ = nullptr;
};

}  // namespace corvane::testing
