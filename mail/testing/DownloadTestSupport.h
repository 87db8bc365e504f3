// Helpers of the tests of remote-account downloads: the delivery settings
// they run with, a local POP3 user, and a schedule that is always due.
#pragma once

#include <cstdint>
#include <string>

#include "core/DataModel.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "store/AccountSave.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane::testing {

// The settings at their defaults, delivered at once (no incoming queue, no
// duplicate suppression, no statistics or archive on the side).
inline void UseDownloadDeliverySettings() {
    ApplySettingsDefaults(false);
    ResetSpamSettings();
    TMailServer& s = MailServer();
    s.C_Mail_SMTP_Delivery_MDAInternal = 0;
    s.C_Mail_SMTP_Other_Dedupe = 0;
    s.C_Mail_SMTP_Delivery_UseIncomingQueue = 0;
    s.Config.C_Accounts_Global_Accounts_UserStat = 0;
    s.Config.C_System_Tools_AutoArchive_Enable = 0;
}

// Saves the POP3 user Name of Domain (its mailbox Name, Comment as its
// name field); false when it could not be saved.
inline bool AddPOP3User(const std::string& domain, const std::string& name,
                        const std::string& comment = "") {
    TUserSetting user = MakeUser(name, name, "pw");
    user.Variant.User.Protocols = atPOP3;
    user.NameComment = comment;
    std::int32_t no = -1;
    return SaveAccount(domain, user, no, "admin");
}

// A schedule due every minute of every day.
inline TSchedule EveryMinuteSchedule() {
    TSchedule s{};
    s.Count = 1;
    for (auto& d : s.Items[0].WeekDays) d = 1;
    s.Items[0].ScheduleType = stEvery;
    s.Items[0].Every = 60;
    s.Items[0].WholeDay = 1;
    return s;
}

}  // namespace corvane::testing
