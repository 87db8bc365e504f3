/*
 * Keeps one process-wide set of groupware settings and the values derived from them behind a
 * single mutex, and moves the settings between memory and a key=value file. A load parses the file
 * over a copy of the settings in effect, derives the dialect, stores the result in one locked step
 * and then hands the connection values to the database side. A save writes the settings in effect,
 * so a caller that changes them must store them before saving. The hooks at the end join these
 * steps for the system variables, the table names and the backup.
 */
#include "groupware/database/GWConfig.h"

#include <mutex>
#include <optional>

#include "config/SystemVariables.h"
#include "core/AtomicFile.h"
#include "core/ConfigBackup.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWSchema.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Everything StateLock guards. Both paths stay empty until UpdateCalendarPath and
// UpdateAttachmentsPath have run, and a reset empties them again.
struct TGWConfigState {
    TGWConfig Config;
    std::string CalendarPath;
    std::string AttachmentsPath;
    std::string SharedPrefix = "~";
    TDBType Dialect = dbtSQLite;
    TDBDetails Details = DBDetailsOf(dbtSQLite);
};

std::mutex& StateLock() {
    static std::mutex lock;
    return lock;
}

TGWConfigState& State() {
    static TGWConfigState state;
    return state;
}

// Runs F under the lock and returns its result by value, so no reference into the state leaves the
// lock. The mutex is not recursive: F must not call GWConfig, CalendarBase or anything else that
// comes back here.
template <typename F>
auto WithState(F&& f) {
    std::lock_guard<std::mutex> guard(StateLock());
    return f(State());
}

// kRootSetting is a string written only when it differs from its default.
enum class TKeyKind : std::uint8_t { kString, kBool, kCache, kConnection, kRootSetting };

// Kind decides which member pointer is set: Flag for kBool, Text for the string kinds, neither for
// kCache, whose field is named directly. The parser and the formatter dereference by Kind without
// a null check, so a new row must pair them correctly.
struct TKey {
    std::string_view Name;
    TKeyKind Kind;
    std::size_t MaxLength;
    std::string TGWConfig::*Text = nullptr;
    bool TGWConfig::*Flag = nullptr;
};

// The keys in the order the file is written.
const TKey kKeys[] = {
    {"MagicQuotes", TKeyKind::kBool, 0, nullptr, &TGWConfig::MagicQuotes},
    {"ODBCCursors", TKeyKind::kBool, 0, nullptr, &TGWConfig::ODBCCursors},
    {"ConnectionString", TKeyKind::kConnection, 255, &TGWConfig::ConnectionString},
    {"CalendarSender", TKeyKind::kString, 255, &TGWConfig::CalendarSender},
    {"CalendarFrom", TKeyKind::kString, 255, &TGWConfig::CalendarFrom},
    {"CalendarACLNotifications", TKeyKind::kBool, 0, nullptr, &TGWConfig::CalendarACLNotifications},
    {"CalendarAttachments", TKeyKind::kString, 255, &TGWConfig::CalendarAttachments},
    {"CalendarAttachmentsMailboxPath", TKeyKind::kBool, 0, nullptr,
     &TGWConfig::CalendarAttachmentsMailboxPath},
    {"Cache", TKeyKind::kCache, 0},
    {"CalendarLDAPActive", TKeyKind::kBool, 0, nullptr, &TGWConfig::CalendarLDAPActive},
    {"CalendarLDAPHost", TKeyKind::kString, 127, &TGWConfig::CalendarLDAPHost},
    {"CalendarLDAPBase", TKeyKind::kString, 255, &TGWConfig::CalendarLDAPBase},
    {"CalendarLDAPUser", TKeyKind::kString, 255, &TGWConfig::CalendarLDAPUser},
    {"CalendarLDAPPass", TKeyKind::kString, 127, &TGWConfig::CalendarLDAPPass},
    {"CalendarWebDAVURL", TKeyKind::kString, 255, &TGWConfig::CalendarWebDAVURL},
    {"CalendarFreeBusyURL", TKeyKind::kString, 255, &TGWConfig::CalendarFreeBusyURL},
    {"CalendarFileFolders", TKeyKind::kRootSetting, 255, &TGWConfig::CalendarFileFolders},
};

// An explicit name is used as given and leaves the stored folder alone. An empty one computes the
// folder anew, so a changed override counts from the next load or save.
std::string ResolveFileName(std::string_view fileName) {
    if (!fileName.empty()) return std::string(fileName);
    UpdateCalendarPath();
    return GWCalendarPath() + "calendar.dat";
}

std::string ComputeCalendarPath() {
    const std::string line6 = GetServerPaths().GroupwareFolderOverride;
    if (!line6.empty()) return SetTrailingSlash(line6);
    return InstallFolder() + "calendar/";
}

// The dialect of Config's connection (the system's default type when the
// connection names none); its quoting details replace those of Config.
TDBType DeriveDialect(TGWConfig& config) {
    // A number above the last known dialect becomes dbtDefault instead of an enumerator that does
    // not exist.
    const std::uint8_t systemType = MailServer().AccountDBType;
    TDBType dialect = systemType <= dbtSQLite ? static_cast<TDBType>(systemType) : dbtDefault;
    const TDBType fromConnection = GetConnectionDBType(config.ConnectionString);
    if (fromConnection != dbtDefault) dialect = fromConnection;
    const TDBDetails details = DBDetailsOf(dialect);
    config.MagicQuotes = details.BackslashEscapes;
    config.ODBCCursors = details.SecondFlag;
    return dialect;
}

}  // namespace

TGWConfig GWConfig() {
    return WithState([](TGWConfigState& s) { return s.Config; });
}

void SetGWConfig(const TGWConfig& config) {
    WithState([&](TGWConfigState& s) {
        s.Config = config;
        return 0;
    });
    // Called after the lock is released, because it takes the lock itself. The attachment path
    // thus follows at once, while Dialect and Details keep the values of the last load.
    UpdateAttachmentsPath();
}

void ResetGWConfig() {
    WithState([](TGWConfigState& s) {
        s = TGWConfigState{};
        return 0;
    });
}

void ParseCalendarConfig(std::string_view text, TGWConfig& config) {
    TStringArray lines;
    SplitToArray(text, '\n', lines, false);
    for (const std::string& line : lines) {
        // Only the first "=" separates, so a value such as "ou=contacts,dc=example" keeps its own.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = LowerCase(TrimView(std::string_view(line).substr(0, eq)));
        const std::string value = Trim(std::string_view(line).substr(eq + 1));
        for (const TKey& k : kKeys) {
            if (LowerCase(k.Name) != key) continue;
            switch (k.Kind) {
                case TKeyKind::kBool:
                    config.*k.Flag = StrToNum(value) == 1;
                    break;
                case TKeyKind::kCache: {
                    const std::int32_t n = StrToNum(value);
                    // Zero stands for "0" as well as for text without a number, and both give
                    // 1024, as 5000 does. Negative numbers pass unchanged: -3 stays -3.
                    config.Cache = (n == 0 || n > kGWMaxCache) ? kGWMaxCache : n;
                    break;
                }
                case TKeyKind::kConnection:
                    config.*k.Text = NormalizePathSeparators(value).substr(0, k.MaxLength);
                    break;
                case TKeyKind::kString:
                case TKeyKind::kRootSetting:
                    config.*k.Text = value.substr(0, k.MaxLength);
                    break;
            }
            break;
        }
    }
}

std::string FormatCalendarConfig(const TGWConfig& config) {
    std::string out;
    for (const TKey& k : kKeys) {
        // With the default "files" no line is written; with "docs" the file gets one more line at
        // its end.
        if (k.Kind == TKeyKind::kRootSetting && config.*k.Text == TGWConfig{}.*k.Text) continue;
        out += k.Name;
        out += '=';
        switch (k.Kind) {
            case TKeyKind::kBool:
                out += (config.*k.Flag) ? "1" : "0";
                break;
            case TKeyKind::kCache:
                out += std::to_string(config.Cache);
                break;
            case TKeyKind::kConnection:
            case TKeyKind::kString:
            case TKeyKind::kRootSetting:
                out += config.*k.Text;
                break;
        }
        out += '\n';
    }
    return out;
}

void LoadCalendarConfig(std::string_view fileName) {
    const std::string file = ResolveFileName(fileName);
    // Starting from the settings in effect means that a key missing from the file keeps its value
    // in memory, not its default. Call ResetGWConfig or SetGWConfig first when the defaults are
    // wanted.
    TGWConfig config = GWConfig();
    if (FileExists(file)) ParseCalendarConfig(LoadFileToString(file), config);

    // Has to follow the parsing, since it reads the connection string, and precede the storing,
    // since it overwrites two fields of config.
    const TDBType dialect = DeriveDialect(config);
    const TDBDetails details = DBDetailsOf(dialect);
    const std::string sharedSetting(MailServer().C_GW_SharedAccountPrefix.view());
    WithState([&](TGWConfigState& s) {
        s.Config = config;
        s.Dialect = dialect;
        s.Details = details;
        // An empty setting keeps the prefix held so far, "~" at the start. "Shared/Others/"
        // becomes "Shared\Others\".
        if (!sharedSetting.empty())
            s.SharedPrefix = StrReplace(sharedSetting, "/", "\\", ReplaceAll);
        return 0;
    });
    UpdateAttachmentsPath();

    // Filled from the local copies, not from the shared state, so the four values belong to the
    // same load even if another thread stores its own meanwhile.
    TGWDatabaseSettings db;
    db.ConnectionString = config.ConnectionString;
    db.Cache = config.Cache;
    db.Dialect = dialect;
    db.Details = details;
    SetGWDatabaseSettings(db);
}

bool SaveCalendarConfig(std::string_view fileName) {
    const std::string file = ResolveFileName(fileName);
    if (!ForceDirectories(FolderOf(file))) return false;
    // Declared at function level so that the lock is still held while the file is replaced.
    std::optional<TInterProcessLock> lock;
    if (!LockFileForWriting(file, lock)) return false;
    return ReplaceSecretFileAtomic(file, FormatCalendarConfig(GWConfig()));
}

// Stores the folder only; AttachmentsPath keeps its old base until UpdateAttachmentsPath runs.
void UpdateCalendarPath() {
    const std::string path = ComputeCalendarPath();
    WithState([&](TGWConfigState& s) {
        s.CalendarPath = path;
        return 0;
    });
    SetGroupwareFolder(path);
}

std::string GWCalendarPath() {
    return WithState([](TGWConfigState& s) { return s.CalendarPath; });
}

namespace {

// The groupware folder as looked up, or as it would be before that: what
// relative settings lie below (never the working folder of whichever
// process asks).
std::string CalendarBase() {
    const std::string known = GWCalendarPath();
    return known.empty() ? ComputeCalendarPath() : known;
}

}  // namespace

void UpdateAttachmentsPath() {
    // Fetched before WithState because CalendarBase takes the same lock.
    const std::string base = CalendarBase();
    WithState([&](TGWConfigState& s) {
        const std::string& a = s.Config.CalendarAttachments;
        s.AttachmentsPath = IsAbsolutePath(a) ? SetTrailingSlash(a) : SetTrailingSlash(base + a);
        return 0;
    });
}

std::string GWAttachmentsPath() {
    return WithState([](TGWConfigState& s) { return s.AttachmentsPath; });
}

// Worked out at each call, unlike the stored attachment path, so a new setting shows without an
// update step.
std::string GWFileFoldersPath() {
    const std::string setting = GWConfig().CalendarFileFolders;
    if (IsAbsolutePath(setting)) return SetTrailingSlash(setting);
    return SetTrailingSlash(CalendarBase() + setting);
}

std::string SharedFolderName(std::string_view name) {
    return WithState([&](TGWConfigState& s) { return s.SharedPrefix + std::string(name); });
}

TDBType GWDialect() {
    return WithState([](TGWConfigState& s) { return s.Dialect; });
}

TDBDetails GWConfigDetails() {
    return WithState([](TGWConfigState& s) { return s.Details; });
}

void InstallGWConfigHooks() {
    GroupwareTableNamesHook().Set([] {
        // The constants are read on first need: an empty list of create statements means that no
        // load has filled it yet, and the next call tries again.
        if (GWStatementList(kGWCreateTable).empty()) {
            UpdateCalendarPath();
            LoadCalendarConstants();
        }
        return GWSchemaTables();
    });
    GroupwareSettingsHook().Set([](TGroupwareSettings& settings, bool save) {
        if (!save) {
            LoadCalendarConfig();
            const TGWConfig c = GWConfig();
            settings.ConnectionString = c.ConnectionString;
            settings.WebDAVURL = c.CalendarWebDAVURL;
            return true;
        }
        // Read, change and write under the file's lock, so that a save by
        // another process in between is not lost.
        UpdateCalendarPath();
        const std::string file = GWCalendarPath() + "calendar.dat";
        if (!ForceDirectories(FolderOf(file))) return false;
        // SaveCalendarConfig below asks for the lock of the same file while this one is held, so
        // the two requests have to be able to nest.
        std::optional<TInterProcessLock> lock;
        if (!LockFileForWriting(file, lock)) return false;
        // The file's keys as they stand (the defaults for those it lacks),
        // not what this process happens to hold.
        TGWConfig c;
        ParseCalendarConfig(LoadFileToString(file), c);
        // Normalised and cut just as ParseCalendarConfig does, so memory holds what a later load
        // reads back.
        c.ConnectionString = NormalizePathSeparators(settings.ConnectionString).substr(0, 255);
        c.CalendarWebDAVURL = settings.WebDAVURL.substr(0, 255);
        // Called for its effect on c: the MagicQuotes and ODBCCursors lines written below then
        // agree with the new connection.
        DeriveDialect(c);
        // Must come before the save, which takes its text from the settings in effect and not from
        // c.
        SetGWConfig(c);
        if (!SaveCalendarConfig(file)) return false;
        // Brings the dialect, the quoting details and the database settings up to date, which
        // SetGWConfig does not do.
        LoadCalendarConfig(file);
        return true;
    });
    GroupwareBackupPathsHook().Set([](std::string& folder, std::string& attachments) {
        LoadCalendarConfig();
        folder = GWCalendarPath();
        // The setting as written, so it may be relative, such as "files"; the folder before it is
        // the full path.
        attachments = GWConfig().CalendarAttachments;
    });
}

}  // namespace corvane
