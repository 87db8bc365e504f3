// The login installation with a user group for rights tests: staff (a
// group account of example.com whose member file lists joe), the owner
// rows and groups of joe and ann made by their first logins, and small
// writers of folders, rights rows and events through the engine's SQL.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "groupware/database/GWDatabase.h"
#include "groupware/store/GWFolders.h"
#include "groupware/store/GWLogin.h"
#include "groupware/testing/GroupwareLoginSite.h"
#include "store/CacheUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

class GroupwareRightsTest : public GroupwareLoginTest {
  protected:
    void SetUp() override {
        GroupwareLoginTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        TUserSetting joe = MakeUser("Joe;joseph", "joe", kGWJoePass);
        joe.Variant.User.MailboxPath = "example.com/joe/";
        TUserSetting ann = MakeUser("ann", "ann", kGWAnnPass);
        ann.Variant.User.MailboxPath = "example.com/ann/";
        TUserSetting staff = MakeAccount(aaGroup, "staff");
        staff.Variant.List.ListFile = "lists/staff.txt";
        WriteAccounts("example.com", {joe, ann, staff});
        std::filesystem::create_directories(inst_.Root() + "lists");
        WriteRaw(inst_.Root() + "lists/staff.txt", "joe@example.com\r\n");
        InitAccountCache();
        joeGroup_ = GroupOf("joe@example.com", kGWJoePass, joeOwner_);
        annGroup_ = GroupOf("ann@example.com", kGWAnnPass, annOwner_);
        ASSERT_FALSE(joeGroup_.empty());
        ASSERT_FALSE(annGroup_.empty());
    }

    // A value as an SQL string literal of the engine.
    static std::string Literal(const std::string& value) { return "'" + EscapeGWText(value) + "'"; }
    void AddRight(const std::string& group, const std::string& folder, const std::string& who,
                  std::int64_t right) {
        Exec("INSERT INTO FolderRights (FRTGRP_ID, FRTFDR_ID, FrtEmail, FrtRight) VALUES (" +
             Literal(group) + ", " + Literal(folder) + ", " + Literal(who) + ", " +
             std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(right))) + ")");
    }
    void AddFolder(const std::string& group, const std::string& folder, const char* type = "E") {
        const TGWFolderWriter atOnce;
        ASSERT_TRUE(SaveFolderRow(atOnce, group, folder, type, {}, false)) << folder;
    }
    // An event of Group in Folder by Owner; Share "P" private, "U" public.
    void AddEvent(const std::string& id, const std::string& group, const std::string& owner,
                  const std::string& folder, const std::string& share, const char* cls = "E") {
        Exec(
            "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EvnFolder, EvnShareType, EvnClass, "
            "EvnTitle) VALUES (" +
            Literal(id) + ", " + Literal(group) + ", " + Literal(owner) + ", " + Literal(folder) +
            ", " + Literal(share) + ", " + Literal(cls) + ", " + Literal("title " + id) + ")");
    }

    std::string joeGroup_, joeOwner_, annGroup_, annOwner_;
};

}  // namespace corvane::testing
