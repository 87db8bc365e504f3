// The system variables (C_) read and written by id through raw value
// buffers. Almost every one is a field of the settings record, found by its
// variable name in the settings field table and converted by its form
// (Boolean, unsigned 8 or 16 bits, signed 32 bits, counted string of a
// maximum length, TSchedule); the others come from the paths, the build,
// the caller identity and a few files and services reached through the
// hooks below.
//
// A write changes the record in memory and marks the settings modified;
// the caller saves (SaveAndNotifySettings), which tells the services. The
// file-backed groups (anti-spam settings, groupware configuration,
// filter.dat) are read, changed and written at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/antispam/SpamSettings.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// Reads system variable Id into Buf: the bytes written; E_CONFIG (-5) when
// the interface is not started; E_FAILURE (-1) for an id below 11 or
// without a case, or when an information source fails; E_PARAMS (-3) when
// Size is too small (the size needed written back, except for a TSchedule,
// where Size is left as it is).
std::int32_t GetConfigValue(std::int32_t id, void* buf, std::int32_t& size);

// Writes system variable Id from Buf: 0; E_CONFIG; E_FAILURE for an id
// below 11, a read-only id, an id without a case, a C_Backup text that does
// not unpack to exactly one settings record, or a file-backed group that
// cannot be written. Sets the settings-modified flag on success.
std::int32_t SetConfigValue(std::int32_t id, const void* buf, std::int32_t size);

// The id of the settings record's last 32-bit field, which has no name in
// the variable table.
inline constexpr std::int32_t kLastSettingsFieldId = 800;

// The build constants read by C_Version and C_Date.
std::string APIVersionText();
inline constexpr std::string_view kAPIReleaseDate = "2026-12-17";

// ---------------------------------------------------------------------------
// Hooks to the subsystems above that own some of the values. Installed by
// the start-up code of the process; without them the values below apply.

// The anti-spam settings of spam.dat that the variables reach: the
// database connection (SpamChallengeConnection), the anti-spam mode
// (SpamChallengeSeparateUsers: 0 system, 1 user, 2 domain), the spam folder
// (SpamIMAPFolder, UseSpamFolder), the challenge switch and its pages.
using TAntiSpamSettings = TSpamSettings;
// Reads (Save false) or writes (Save true) the default spam.dat; false when
// it cannot. A write hands back a record read through the hook with some
// values changed; only those are written over the file. Without a hook:
// reads give the defaults, writes fail.
using TAntiSpamSettingsHook = THook<bool(TAntiSpamSettings& settings, bool save)>;
TAntiSpamSettingsHook& AntiSpamSettingsHook();
// Installs the anti-spam code's reader and writer of spam.dat as the hook;
// a write by a root process gives the file to the service user of
// corvane.conf. Installing again puts it back after a test replaced it.
void InstallAntiSpamSettingsHook();

// The anti-spam information record, filled anew on each call. Without a
// hook: empty texts and zeros.
struct TAntiSpamInfo {
    std::string UpdateVersion;
    std::string UpdateDate;
    std::int32_t UpdateSize = 0;
    std::int32_t BayesWords = 0;
    std::int32_t BayesSpamMessages = 0;
    std::int32_t BayesGenuineMessages = 0;
};
using TAntiSpamInfoHook = THook<void(TAntiSpamInfo& info)>;
TAntiSpamInfoHook& AntiSpamInfoHook();

// The anti-virus information record; false when no engine could be
// initialised (the read then fails). Without a hook: false.
struct TAntiVirusInfo {
    std::string UpdateDate;
    std::string UpdateVersion;
    std::int32_t UpdateSize = 0;
};
using TAntiVirusInfoHook = THook<bool(TAntiVirusInfo& info)>;
TAntiVirusInfoHook& AntiVirusInfoHook();

// The groupware configuration of calendar.dat that the variables reach:
// read (Save false) or written (Save true); false when it cannot be.
// Without a hook: reads give the defaults, writes fail.
struct TGroupwareSettings {
    std::string ConnectionString = "calendar/groupware.db;;;;7;3";
    std::string WebDAVURL;
};
using TGroupwareSettingsHook = THook<bool(TGroupwareSettings& settings, bool save)>;
TGroupwareSettingsHook& GroupwareSettingsHook();

// The names of the groupware tables in the order of the groupware
// service's answer to SR_CreateTables: bit N + 1 of a successful answer
// (bit 0 set) says that table N was made. Without a hook: none.
using TGroupwareTableNamesHook = THook<std::vector<std::string>()>;
TGroupwareTableNamesHook& GroupwareTableNamesHook();

// The conversions between the rule lines of filter.dat and content-filter
// XML. Without a hook the variable C_Mail_Filter_RulesContentXML fails.
using TRuleLinesToXMLHook = THook<std::string(std::string_view ruleLines)>;
TRuleLinesToXMLHook& RuleLinesToXMLHook();
using TXMLToRuleLinesHook = THook<std::string(std::string_view xml)>;
TXMLToRuleLinesHook& XMLToRuleLinesHook();

// The migration statistics of the running POP3 service; false when the
// service does not answer. Without a hook: false (all counters 0).
struct TMigrationStatisticsValues {
    std::int32_t Users = 0;
    std::int32_t Messages = 0;
    std::int32_t Aliases = 0;
    std::int32_t TotalUsers = 0;
    std::int32_t Errors = 0;
    TDateTime Start = 0;
    TDateTime Last = 0;
};
using TMigrationStatisticsHook = THook<bool(TMigrationStatisticsValues& stats)>;
TMigrationStatisticsHook& MigrationStatisticsHook();

}  // namespace corvane
