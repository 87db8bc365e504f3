/*
 * Serves reads and writes of the c_ variables by numeric id, through raw buffers of the caller.
 * GetConfigValue and SetConfigValue look the id up in a map that is built once from the built-in
 * vocabulary, then branch: a variable with a special case goes to GetSpecial or SetSpecial, one
 * with a settings field is converted in place at its offset in the global settings record. Groups
 * kept in files are reached through hooks, defined at the end as function-local statics, and are
 * refused while the interface runs in memory. The interface must be started first, or both entry
 * points answer E_CONFIG. A successful write raises the settings-modified flag, and saving the
 * record is left to the caller.
 */
#include "config/SystemVariables.h"

#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/ContentFilterXML.h"
#include "config/ValueBuffers.h"
#include "core/MailServerRecord.h"
#include "core/ProductVersion.h"
#include "core/ServerPaths.h"
#include "core/ServerURLs.h"
#include "core/SettingsFieldTable.h"
#include "net/service/ServiceTable.h"
#include "platform/codec/BufferPacking.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The variables that are not a plain settings field, and the fields with a
// behaviour of their own.
enum class TSpecial : std::uint8_t {
    // Marks a variable served by its settings field alone; SystemVariables looks a field up just
    // for these.
    None,
    ConnType,
    MailboxSeparator,
    InstallPath,
    ConfigPath,
    WebPath,
    SpamPath,
    CalendarPath,
    ServerID,
    PathServiceID,  // the same value, read-only
    Version,
    Date,
    EngineVersion,
    Backup,
    TimeZone,
    MaintenanceIdentity,
    RulesContentXML,
    SpamConnectionString,
    AntispamMode,
    SpamFolderName,
    UseSpamFolder,
    GWConnectionString,
    WebDAVURL,
    ASUpdateVersion,
    ASUpdateDate,
    ASUpdateSize,
    ASBayesWords,
    ASBayesSpam,
    ASBayesGenuine,
    AVUpdateDate,
    AVUpdateVersion,
    AVUpdateSize,
    MigrationUsers,
    MigrationMessages,
    MigrationAliases,
    MigrationTotalUsers,
    MigrationErrors,
    MigrationStart,
    MigrationLast,
    NotificationActive,
    NoCase,  // known, but neither read nor written
};

// What a write does besides storing the value.
enum class TWriteEffect : std::uint8_t {
    None,
    ReadOnly,
    // Works on Boolean fields: a true value is stored as 0 and a stored 0 reads back as true.
    Negated,   // the stored byte is the negation of the value
    Service,   // a service switched on or off: a maintenance-log line
    Disable,   // a service's disable flag: the same, with running = not disabled
    DisableIM  // the IM disable flag: was running when the old byte was 0
};

// What the map holds for one id. A special case wins over the field: when Special is not None,
// HasField stays false and Field keeps its default. With Special None and HasField false the id is
// known but has no value, so reading and writing it both fail.
struct TSystemVariable {
    TSpecial Special = TSpecial::None;
    // The settings field as the variable sees it (the kind it travels as,
    // negated for a Negated effect); HasField false when there is none.
    TRecordField Field;
    bool HasField = false;
    TWriteEffect Effect = TWriteEffect::None;
    // Names the service in the maintenance-log line; it stays stNone where the effect logs
    // nothing.
    TServiceType Service = stNone;
};

// Ties a name to its special case. The names are compared exactly with those of the vocabulary, so
// they must be in the same lower case; an entry that matches nothing gives no error, and the
// variable is then treated as a plain settings field.
struct TSpecialName {
    std::string_view Name;
    TSpecial Special;
};

// clang-format off
constexpr TSpecialName kSpecials[] = {
    {"c_system_conn_type", TSpecial::ConnType},
    {"c_mail_smtp_other_mailboxseparator", TSpecial::MailboxSeparator},
    {"c_installpath", TSpecial::InstallPath},
    {"c_configpath", TSpecial::ConfigPath},
    {"c_webpath", TSpecial::WebPath},
    {"c_spampath", TSpecial::SpamPath},
    {"c_calendarpath", TSpecial::CalendarPath},
    {"c_pathserviceid", TSpecial::PathServiceID},
    {"c_system_storage_lb_serverid", TSpecial::ServerID},
    {"c_version", TSpecial::Version},
    {"c_date", TSpecial::Date},
    {"c_as_info_engineversion", TSpecial::EngineVersion},
    {"c_backup", TSpecial::Backup},
    {"c_timezone", TSpecial::TimeZone},
    {"c_system_logging_maintenance_identity", TSpecial::MaintenanceIdentity},
    {"c_mail_filter_rulescontentxml", TSpecial::RulesContentXML},
    {"c_as_challenge_connectionstring", TSpecial::SpamConnectionString},
    {"c_as_general_antispammode", TSpecial::AntispamMode},
    {"c_as_spamfoldername", TSpecial::SpamFolderName},
    {"c_as_usespamfolder", TSpecial::UseSpamFolder},
    {"c_gw_connectionstring", TSpecial::GWConnectionString},
    {"c_webdav_url", TSpecial::WebDAVURL},
    {"c_as_info_updateversion", TSpecial::ASUpdateVersion},
    {"c_as_info_updatedate", TSpecial::ASUpdateDate},
    {"c_as_info_updatesize", TSpecial::ASUpdateSize},
    {"c_as_info_bayeswords", TSpecial::ASBayesWords},
    {"c_as_info_bayesspammessages", TSpecial::ASBayesSpam},
    {"c_as_info_bayesgenuinemessages", TSpecial::ASBayesGenuine},
    {"c_av_info_updatedate", TSpecial::AVUpdateDate},
    {"c_av_info_updateversion", TSpecial::AVUpdateVersion},
    {"c_av_info_updatesize", TSpecial::AVUpdateSize},
    {"c_system_tools_migration_stat_users", TSpecial::MigrationUsers},
    {"c_system_tools_migration_stat_messages", TSpecial::MigrationMessages},
    {"c_system_tools_migration_stat_aliases", TSpecial::MigrationAliases},
    {"c_system_tools_migration_stat_totalusers", TSpecial::MigrationTotalUsers},
    {"c_system_tools_migration_stat_errors", TSpecial::MigrationErrors},
    {"c_system_tools_migration_stat_start", TSpecial::MigrationStart},
    {"c_system_tools_migration_stat_last", TSpecial::MigrationLast},
    {"c_system_adv_notification_active", TSpecial::NotificationActive},
    {"c_im_general_filetransfer", TSpecial::NoCase},
};

// Fields that travel as another kind than their own.
struct TKindOverride {
    std::string_view Name;
    TFieldKind Kind;
};
// Belongs together with the Disable entry in kEffects: SetField handles that effect on its Boolean
// path, so under another kind the write would go through ValueBufferToField and no service line
// would be logged.
constexpr TKindOverride kKindOverrides[] = {
    {"c_gw_general_disable", TFieldKind::Boolean},
};

struct TEffectName {
    std::string_view Name;
    TWriteEffect Effect;
    TServiceType Service;
};
// An entry counts only for a variable with a settings field and no special case, because
// SetSpecial does not look at the effect. Service, Disable and DisableIM also need a Boolean
// field, since SetField returns for other kinds before it reaches its switch.
constexpr TEffectName kEffects[] = {
    {"c_os", TWriteEffect::ReadOnly, stNone},
    {"c_settingsversion", TWriteEffect::ReadOnly, stNone},
    {"c_system_logging_general_appendfiles", TWriteEffect::Negated, stNone},
    {"c_system_services_sip_sdpproxy", TWriteEffect::Negated, stNone},
    {"c_av_misc_outgoing", TWriteEffect::Negated, stNone},
    {"c_system_services_ldap_enable", TWriteEffect::Service, stLDAP},
    {"c_system_services_sip_enable", TWriteEffect::Service, stSIP},
    {"c_ftpservice_active", TWriteEffect::Service, stFTP},
    {"c_system_services_socks_enabled", TWriteEffect::Service, stSocks},
    {"c_gw_general_disable", TWriteEffect::Disable, stCalendar},
    {"c_im_general_disable", TWriteEffect::DisableIM, stIM},
};
// clang-format on

// The system variables by id, from the built-in vocabulary.
const std::unordered_map<std::int32_t, TSystemVariable>& SystemVariables() {
    // Built on the first call and constant afterwards; the language makes concurrent first calls
    // wait for a single build. The map describes how to reach a value and holds no values itself,
    // so changed settings need no rebuild.
    static const auto map = [] {
        std::unordered_map<std::int32_t, TSystemVariable> result;
        for (const TAPIVariable& v : BuiltInAPIVariables()) {
            // A search backwards from position 0 can match only at the start, so this is a prefix
            // test that does not scan the rest of the name.
            if (v.Name.rfind("c_", 0) != 0) continue;
            TSystemVariable entry;
            for (const TSpecialName& s : kSpecials)
                if (s.Name == v.Name) entry.Special = s.Special;
            for (const TEffectName& e : kEffects) {
                if (e.Name == v.Name) {
                    entry.Effect = e.Effect;
                    entry.Service = e.Service;
                }
            }
            if (entry.Special == TSpecial::None) {
                if (const TSettingsField* field = FindSettingsField(v.Name)) {
                    // A copy, so the changed kind and the negation set below stay out of the
                    // shared field table.
                    entry.Field = *field;
                    for (const TKindOverride& o : kKindOverrides)
                        if (o.Name == v.Name) entry.Field.Kind = o.Kind;
                    // Has to follow the kind override, because negation is decided by the kind the
                    // value travels as and not by the kind in the table.
                    entry.Field.Negated = entry.Effect == TWriteEffect::Negated &&
                                          entry.Field.Kind == TFieldKind::Boolean;
                    // The settings kinds that do not travel (LongBool, Char,
                    // DateTime, Record, Reserved) have no variable value.
                    entry.HasField =
                        IsValueBufferKind(entry.Field.Kind) && entry.Field.Kind != TFieldKind::Bits;
                }
            }
            // When two names share an id, emplace keeps the first entry and ignores the later one.
            result.emplace(v.ID, entry);
        }
        return result;
    }();
    return map;
}

// The base address from which the field offsets count. The pointer leads into the live record, so
// a write through it takes effect at once, without a copy to commit.
std::uint8_t* RecordBytes() {
    return reinterpret_cast<std::uint8_t*>(&MailServer());
}

// The byte that a Boolean write stores: a one-byte value as given, else
// the value folded to 0 or 1.
std::uint8_t BooleanByte(const void* buf, std::int32_t size) {
    // A single byte is not folded: 5 is stored as 5, while a four-byte 5 becomes 1. The difference
    // shows in SetField, where Disable takes a stored 5 as running and DisableIM takes it as
    // stopped.
    if (size == 1) return *static_cast<const std::uint8_t*>(buf);
    return ValueBufferToBool(buf, size) ? 1 : 0;
}

// Falls back to the spam folder below the installation when none is configured. No separator is
// inserted, so the install folder is expected to end in a slash: /srv/mail/ gives /srv/mail/spam/.
std::string SpamPathValue() {
    const std::string spam = SpamFolder();
    return spam.empty() ? InstallFolder() + "spam/" : spam;
}

// Lets the hook fill a default-constructed record. The hook's answer is dropped, so with no hook
// installed the caller sees the defaults and not an error; SetSpecial therefore tests for the hook
// itself before it relies on this record.
TAntiSpamSettings ReadAntiSpamSettings() {
    TAntiSpamSettings settings;
    AntiSpamSettingsHook().CallOr(false, settings, false);
    return settings;
}

// Works like ReadAntiSpamSettings: a missing hook is not reported and leaves the initial
// connection string and an empty URL.
TGroupwareSettings ReadGroupwareSettings() {
    TGroupwareSettings settings;
    GroupwareSettingsHook().CallOr(false, settings, false);
    return settings;
}

// Asks the hook only while migration is switched on, as the test of the flag comes first in the
// condition. A hook that answers false has its partly filled record thrown away, so the counters
// are then 0 and not a mixture.
TMigrationStatisticsValues ReadMigrationStatistics() {
    TMigrationStatisticsValues stats;
    if (MailServer().C_System_Tools_Migration_Active &&
        !MigrationStatisticsHook().CallOr(false, stats))
        stats = {};
    // The flag is tested again after the call, so a migration switched off while the hook was
    // running gives zeros as well.
    if (!MailServer().C_System_Tools_Migration_Active) stats = {};
    return stats;
}

// Whether a variable is kept in a file of the installation (or read
// through a component that keeps it there) rather than in the record:
// such a variable has no value while the interface runs in memory.
bool KeptInFiles(TSpecial special) {
    // A special that is not listed here counts as available in memory. One that reads or writes a
    // file, directly or through a hook, has to be added, or it would reach the disk in that mode.
    switch (special) {
        case TSpecial::RulesContentXML:
        case TSpecial::SpamConnectionString:
        case TSpecial::AntispamMode:
        case TSpecial::SpamFolderName:
        case TSpecial::UseSpamFolder:
        case TSpecial::GWConnectionString:
        case TSpecial::WebDAVURL:
        case TSpecial::ASUpdateVersion:
        case TSpecial::ASUpdateDate:
        case TSpecial::ASUpdateSize:
        case TSpecial::ASBayesWords:
        case TSpecial::ASBayesSpam:
        case TSpecial::ASBayesGenuine:
        case TSpecial::AVUpdateDate:
        case TSpecial::AVUpdateVersion:
        case TSpecial::AVUpdateSize:
        case TSpecial::MigrationUsers:
        case TSpecial::MigrationMessages:
        case TSpecial::MigrationAliases:
        case TSpecial::MigrationTotalUsers:
        case TSpecial::MigrationErrors:
        case TSpecial::MigrationStart:
        case TSpecial::MigrationLast:
            return true;
        default:
            return false;
    }
}

// Gives the number of bytes written or a negative code, as the converters of ValueBuffers return
// it; they also handle a short buffer and the size written back. The switch has no default, so a
// compiler that warns about unhandled enumerators points out a new special that was forgotten
// here.
std::int32_t GetSpecial(TSpecial special, void* buf, std::int32_t& size) {
    if (IsAPIInMemory() && KeptInFiles(special)) return E_FAILURE;
    TMailServer& s = MailServer();
    switch (special) {
        case TSpecial::ConnType: {
            // Folds two flags of the record into one number. The first flag wins, so a record with
            // both set reads as 1; SetSpecial cannot produce that state, as it sets at most one.
            const std::int32_t value = s.Config.C_System_Conn_Type   ? 1
                                       : s.Config.DialOnDemandRouter ? 2
                                                                     : 0;
            return IntToValueBuffer(value, buf, size);
        }
        case TSpecial::MailboxSeparator:
            // Built with an explicit length of 1, so a zero separator comes out as a text of one
            // zero byte; made from a C string it would be empty.
            return StringToValueBuffer(std::string(1, s.C_Mail_SMTP_Other_MailboxSeparator), buf,
                                       size);
        case TSpecial::InstallPath:
            return StringToValueBuffer(InstallFolder(), buf, size);
        case TSpecial::ConfigPath:
            return StringToValueBuffer(ConfigFolder(), buf, size);
        case TSpecial::WebPath:
            return StringToValueBuffer(WebFolder(), buf, size);
        case TSpecial::SpamPath:
            return StringToValueBuffer(SpamPathValue(), buf, size);
        case TSpecial::CalendarPath:
            return StringToValueBuffer(GroupwareFolder(), buf, size);
        case TSpecial::ServerID:
        case TSpecial::PathServiceID:
            return StringToValueBuffer(ServerID(), buf, size);
        case TSpecial::Version:
            return StringToValueBuffer(APIVersionText(), buf, size);
        case TSpecial::Date:
            return StringToValueBuffer(kAPIReleaseDate, buf, size);
        case TSpecial::EngineVersion:
            return StringToValueBuffer("3.2.5 (1.1)", buf, size);
        case TSpecial::Backup:
            // The text is a packed image of the whole record in memory, so it can be restored only
            // where TMailServer has the same size.
            return StringToValueBuffer(PackBuffer(&s, sizeof(TMailServer)), buf, size);
        case TSpecial::TimeZone:
            // The sign is turned and the result multiplied by 60: a bias of -60 is answered as
            // 3600.
            return IntToValueBuffer(-GetTimeZoneBias(0) * 60, buf, size);
        case TSpecial::MaintenanceIdentity:
            return StringToValueBuffer(GetAPICallerRaw(), buf, size);
        case TSpecial::RulesContentXML: {
            // Tested apart from the call below, because an empty fallback could not be told from a
            // conversion that yields an empty text.
            if (!RuleLinesToXMLHook().IsSet()) return E_FAILURE;
            const std::string lines = LoadFileToString(ConfigFolder() + "filter.dat");
            return StringToValueBuffer(RuleLinesToXMLHook().CallOr(std::string(), lines), buf,
                                       size);
        }
        case TSpecial::SpamConnectionString:
            return StringToValueBuffer(ReadAntiSpamSettings().SpamChallengeConnection, buf, size);
        case TSpecial::AntispamMode:
            return IntToValueBuffer(ReadAntiSpamSettings().SpamChallengeSeparateUsers, buf, size);
        case TSpecial::SpamFolderName:
            return StringToValueBuffer(ReadAntiSpamSettings().SpamIMAPFolder, buf, size);
        case TSpecial::UseSpamFolder:
            return BoolToValueBuffer(ReadAntiSpamSettings().UseSpamFolder, buf, size);
        case TSpecial::GWConnectionString:
            return StringToValueBuffer(ReadGroupwareSettings().ConnectionString, buf, size);
        case TSpecial::WebDAVURL:
            return StringToValueBuffer(GetUrlRoot(ReadGroupwareSettings().WebDAVURL) + "/webdav/",
                                       buf, size);
        case TSpecial::ASUpdateVersion:
        case TSpecial::ASUpdateDate:
        case TSpecial::ASUpdateSize:
        case TSpecial::ASBayesWords:
        case TSpecial::ASBayesSpam:
        case TSpecial::ASBayesGenuine: {
            TAntiSpamInfo info;
            // There is no failure path here: without a hook the record keeps its empty texts and
            // zeros, and the read succeeds. The anti-virus group below fails in the same
            // situation.
            AntiSpamInfoHook().CallIfSet(info);
            if (special == TSpecial::ASUpdateVersion)
                return StringToValueBuffer(info.UpdateVersion, buf, size);
            if (special == TSpecial::ASUpdateDate)
                return StringToValueBuffer(info.UpdateDate, buf, size);
            // The last arm serves ASBayesGenuine, the one label left over. A further label added
            // to this group needs an arm of its own, or it would silently answer that counter.
            const std::int32_t value = special == TSpecial::ASUpdateSize   ? info.UpdateSize
                                       : special == TSpecial::ASBayesWords ? info.BayesWords
                                       : special == TSpecial::ASBayesSpam
                                           ? info.BayesSpamMessages
                                           : info.BayesGenuineMessages;
            return IntToValueBuffer(value, buf, size);
        }
        case TSpecial::AVUpdateDate:
        case TSpecial::AVUpdateVersion:
        case TSpecial::AVUpdateSize: {
            TAntiVirusInfo info;
            if (!AntiVirusInfoHook().CallOr(false, info)) return E_FAILURE;
            if (special == TSpecial::AVUpdateDate)
                return StringToValueBuffer(info.UpdateDate, buf, size);
            if (special == TSpecial::AVUpdateVersion)
                return StringToValueBuffer(info.UpdateVersion, buf, size);
            return IntToValueBuffer(info.UpdateSize, buf, size);
        }
        // Each counter makes its own call to the hook, so several of them read in a row can come
        // from different moments.
        case TSpecial::MigrationUsers:
            return IntToValueBuffer(ReadMigrationStatistics().Users, buf, size);
        case TSpecial::MigrationMessages:
            return IntToValueBuffer(ReadMigrationStatistics().Messages, buf, size);
        case TSpecial::MigrationAliases:
            return IntToValueBuffer(ReadMigrationStatistics().Aliases, buf, size);
        case TSpecial::MigrationTotalUsers:
            return IntToValueBuffer(ReadMigrationStatistics().TotalUsers, buf, size);
        case TSpecial::MigrationErrors:
            return IntToValueBuffer(ReadMigrationStatistics().Errors, buf, size);
        case TSpecial::MigrationStart:
            return IntToValueBuffer(DateTimeToUnixTime(ReadMigrationStatistics().Start), buf, size);
        case TSpecial::MigrationLast:
            return IntToValueBuffer(DateTimeToUnixTime(ReadMigrationStatistics().Last), buf, size);
        case TSpecial::NotificationActive:
            // Only the low byte of the field counts: a stored 0x0100 reads as false and 0x0001 as
            // true.
            return BoolToValueBuffer((s.C_System_Adv_Notification_Active & 0xFF) != 0, buf, size);
        case TSpecial::NoCase:
        case TSpecial::None:
            break;
    }
    return E_FAILURE;
}

// Stores the value, either in the record or straight in a file through a hook. A special without a
// case here ends in the default branch, so a newly added one is read-only until it gets a case.
std::int32_t SetSpecial(TSpecial special, const void* buf, std::int32_t size) {
    if (IsAPIInMemory() && KeptInFiles(special)) return E_FAILURE;
    TMailServer& s = MailServer();
    switch (special) {
        case TSpecial::ConnType: {
            const std::int32_t value = ValueBufferToInt(buf, size);
            // Both flags are assigned on each write, so a flag left from an earlier type is
            // cleared: after 1, writing 2 gives false and true. Another number, such as 7, clears
            // both and reads back as 0.
            s.Config.C_System_Conn_Type = value == 1;
            s.Config.DialOnDemandRouter = value == 2;
            return S_OK;
        }
        case TSpecial::MailboxSeparator: {
            const std::string text = ValueBufferToString(buf, size);
            // Keeps the first character alone: %x stores %. An empty text has no first character
            // and stores the zero character.
            s.C_Mail_SMTP_Other_MailboxSeparator = text.empty() ? '\0' : text[0];
            return S_OK;
        }
        // PathServiceID reads the same value but has no case here, which is what makes it
        // read-only.
        case TSpecial::ServerID:
            SetServerID(ValueBufferToString(buf, size));
            return S_OK;
        case TSpecial::MaintenanceIdentity:
            SetAPICaller(ValueBufferToString(buf, size));
            return S_OK;
        case TSpecial::Backup: {
            // Only a whole record is taken: a text that does not inflate to
            // exactly one record would leave the settings half replaced.
            return UnpackWholeBuffer(ValueBufferToString(buf, size), &s, sizeof(TMailServer))
                       ? S_OK
                       : E_FAILURE;
        }
        case TSpecial::RulesContentXML: {
            // Without this test a missing hook would turn the XML into an empty text, and that
            // empty text would then replace the existing rules.
            if (!XMLToRuleLinesHook().IsSet()) return E_FAILURE;
            const std::string xml = ValueBufferToString(buf, size);
            // An empty text passes without the check: it is the way to clear the rules. Other text
            // has to be recognised as content-filter XML before the file is touched.
            if (!xml.empty() && !IsContentFilterXML(xml)) return E_FAILURE;
            // Replaced atomically: the services read the file while it changes.
            return ReplaceRulesFile(ConfigFolder() + "filter.dat",
                                    XMLToRuleLinesHook().CallOr(std::string(), xml));
        }
        case TSpecial::SpamConnectionString:
        case TSpecial::AntispamMode: {
            if (!AntiSpamSettingsHook().IsSet()) return E_FAILURE;
            // Starts from the record the hook gives, so just one value differs from the current
            // settings. A default-constructed record would hand the writer other values as changes
            // too.
            TAntiSpamSettings settings = ReadAntiSpamSettings();
            if (special == TSpecial::SpamConnectionString)
                settings.SpamChallengeConnection = ValueBufferToString(buf, size);
            else
                settings.SpamChallengeSeparateUsers = ValueBufferToInt(buf, size);
            return AntiSpamSettingsHook().CallOr(false, settings, true) ? S_OK : E_FAILURE;
        }
        case TSpecial::GWConnectionString:
        case TSpecial::WebDAVURL: {
            if (!GroupwareSettingsHook().IsSet()) return E_FAILURE;
            TGroupwareSettings settings = ReadGroupwareSettings();
            // The connection string is cut to its first 255 bytes without an error, so one of 300
            // bytes loses its last 45. The URL is kept at full length.
            if (special == TSpecial::GWConnectionString)
                settings.ConnectionString = ValueBufferToString(buf, size).substr(0, 255);
            else
                settings.WebDAVURL = ValueBufferToString(buf, size);
            return GroupwareSettingsHook().CallOr(false, settings, true) ? S_OK : E_FAILURE;
        }
        case TSpecial::NotificationActive:
            // Assigns the whole field, which also clears the upper bytes that the read ignores.
            s.C_System_Adv_Notification_Active = ValueBufferToBool(buf, size) ? 1 : 0;
            return S_OK;
        default:
            break;  // read-only
    }
    return E_FAILURE;
}

// Writes a variable that has a settings field; the caller has checked HasField. Other kinds are
// converted and stored by ValueBufferToField, while a Boolean is handled here, because the service
// effects need the old byte as well as the new one.
std::int32_t SetField(const TSystemVariable& v, const void* buf, std::int32_t size) {
    if (v.Effect == TWriteEffect::ReadOnly) return E_FAILURE;
    if (v.Field.Kind != TFieldKind::Boolean)
        return ValueBufferToField(RecordBytes(), v.Field, buf, size);
    // A reference into the live record. The log calls below still read the old state through it,
    // so the assignment has to stay after the switch.
    std::uint8_t& byte = *FieldBytes(RecordBytes(), v.Field);
    const std::uint8_t value = BooleanByte(buf, size);
    switch (v.Effect) {
        case TWriteEffect::Negated:
            // Returns at once, since the common assignment below would store the value without the
            // negation.
            byte = value != 0 ? 0 : 1;
            return S_OK;
        case TWriteEffect::Service:
            // The two flags are the running state before and after the write: switching a service
            // from 0 to 1 passes false and true, a start. Equal states produce no line.
            LogServiceStartStop(byte != 0, value != 0, v.Service, GetAPICaller());
            break;
        case TWriteEffect::Disable:
            // The field says disabled, so both states are turned round: writing 1 over 0 passes
            // true and false, a stop.
            LogServiceStartStop(byte != 1, value == 0, v.Service, GetAPICaller());
            break;
        case TWriteEffect::DisableIM:
            LogServiceStartStop(byte == 0, value == 0, v.Service, GetAPICaller());
            break;
        default:
            break;
    }
    byte = value;
    return S_OK;
}

}  // namespace

std::string APIVersionText() {
    return std::string(ProgramVersionText);
}

std::int32_t GetConfigValue(std::int32_t id, void* buf, std::int32_t& size) {
    // Comes before the checks of the id, so an interface that is not started answers E_CONFIG even
    // for an id that does not exist.
    if (!APIVariablesReady()) return E_CONFIG;
    if (id < 11) return E_FAILURE;
    // Answered before the lookup, because the map is built from named variables and this id has no
    // name.
    if (id == kLastSettingsFieldId) return IntToValueBuffer(MailServer().Variable800, buf, size);
    const auto& map = SystemVariables();
    const auto it = map.find(id);
    if (it == map.end()) return E_FAILURE;
    const TSystemVariable& v = it->second;
    if (v.Special != TSpecial::None) return GetSpecial(v.Special, buf, size);
    // Reached by known ids whose field has a kind that does not travel, such as DateTime.
    if (!v.HasField) return E_FAILURE;
    // A schedule refused for a short buffer leaves Size as the caller gave it.
    if (v.Field.Kind == TFieldKind::Schedule && size < static_cast<std::int32_t>(v.Field.Size))
        return E_PARAMS;
    return FieldToValueBuffer(RecordBytes(), v.Field, buf, size);
}

std::int32_t SetConfigValue(std::int32_t id, const void* buf, std::int32_t size) {
    if (!APIVariablesReady()) return E_CONFIG;
    if (id < 11) return E_FAILURE;
    // Begins as a failure, so a known id with neither a special case nor a usable field is refused
    // without a branch of its own.
    std::int32_t result = E_FAILURE;
    if (id == kLastSettingsFieldId) {
        MailServer().Variable800 = ValueBufferToInt(buf, size);
        result = S_OK;
    } else {
        const auto& map = SystemVariables();
        const auto it = map.find(id);
        if (it == map.end()) return E_FAILURE;
        const TSystemVariable& v = it->second;
        if (v.Special != TSpecial::None)
            result = SetSpecial(v.Special, buf, size);
        else if (v.HasField)
            result = SetField(v, buf, size);
    }
    // A failed write leaves the flag as it was and does not clear it, so changes made earlier
    // still count as unsaved. The flag is also raised for values that already went to a file.
    if (result == S_OK) SetAPISettingsModified(true);
    return result;
}

// The hook is created on the first call, so start-up code can install one whatever the order in
// which translation units are initialised. Every call returns the same object.
TAntiSpamSettingsHook& AntiSpamSettingsHook() {
    static TAntiSpamSettingsHook hook;
    return hook;
}

// The function object captures nothing, so it can stay installed for the life of the process. Its
// save flag chooses between copying the current settings out and writing the given record to the
// file.
void InstallAntiSpamSettingsHook() {
    AntiSpamSettingsHook().Set([](TAntiSpamSettings& settings, bool save) {
        // Turns a standard exception from reading or saving into a logged line and the answer
        // false, so it does not travel through the hook into the variable interface.
        try {
            if (!save) {
                // The current copy, read again when spam.dat changed: the
                // account and domain variables ask for it once per record.
                settings = *SpamSettings();
                return true;
            }
            // Stays empty unless the service identity is found; the two ids have a meaning only
            // after the lookup has succeeded.
            std::optional<TSpamFileOwner> owner;
            std::uint32_t uid = 0;
            std::uint32_t gid = 0;
            if (LookupServiceIdentity(uid, gid))
                owner = TSpamFileOwner{static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
            return SaveSpamSettings(settings, owner);
        } catch (const std::exception& e) {
            CallLoggingProc(std::string("The anti-spam settings: ") + e.what());
            return false;
        }
    });
}
TAntiSpamInfoHook& AntiSpamInfoHook() {
    static TAntiSpamInfoHook hook;
    return hook;
}
TAntiVirusInfoHook& AntiVirusInfoHook() {
    static TAntiVirusInfoHook hook;
    return hook;
}
TGroupwareTableNamesHook& GroupwareTableNamesHook() {
    static TGroupwareTableNamesHook hook;
    return hook;
}

TGroupwareSettingsHook& GroupwareSettingsHook() {
    static TGroupwareSettingsHook hook;
    return hook;
}
// The two rule converters are installed independently: with this one alone the rules can be read
// but not written.
TRuleLinesToXMLHook& RuleLinesToXMLHook() {
    static TRuleLinesToXMLHook hook;
    return hook;
}
TXMLToRuleLinesHook& XMLToRuleLinesHook() {
    static TXMLToRuleLinesHook hook;
    return hook;
}
// Called only while migration is switched on in the record, so it may be installed long before a
// migration starts.
TMigrationStatisticsHook& MigrationStatisticsHook() {
    static TMigrationStatisticsHook hook;
    return hook;
}

}  // namespace corvane
