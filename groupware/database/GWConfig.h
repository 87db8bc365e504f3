// The groupware store's own settings, calendar.dat in the groupware folder:
// the database connection of the store, the size of its connection pool,
// the sender of its mails, the attachment folder, the directory server
// that receives contacts and the base addresses of the WebDAV and
// free/busy services; and the values derived from them (the dialect, the
// quoting details, the groupware and attachment folders, the shared-folder
// prefix).
//
// calendar.dat holds one "key=value" line per setting. Keys are matched
// without regard to case, the last line of a key wins, unknown keys and
// lines without "=" are skipped; a Boolean is true only for the value 1.
// The file holds passwords in clear (the connection string's and the
// directory bind password): it is written under the file's lock to a
// temporary file of mode 0600 that replaces it, and none of its values is
// ever logged.
//
// The values are process-wide; readers get copies, so a load running in
// another thread never shows a half-written value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/SQLText.h"

namespace corvane {

// The default connection: the SQLite file calendar/groupware.db below the
// installation, dialect 7 (sqlite), driver 3.
inline constexpr std::string_view kGWDefaultConnectionString = "calendar/groupware.db;;;;7;3";
// The most pooled connections, and what Cache becomes for 0, a text that
// is not a number, or more.
constexpr std::int32_t kGWMaxCache = 1024;

struct TGWConfig {
    std::string ConnectionString{kGWDefaultConnectionString};  // 255
    std::int32_t Cache = 64;
    std::string CalendarSender;                       // 255
    std::string CalendarFrom;                         // 255
    std::string CalendarAttachments = "attachments";  // 255
    bool CalendarAttachmentsMailboxPath = true;
    bool CalendarLDAPActive = false;
    std::string CalendarLDAPHost;     // 127
    std::string CalendarLDAPBase;     // 255
    std::string CalendarLDAPUser;     // 255
    std::string CalendarLDAPPass;     // 127
    std::string CalendarWebDAVURL;    // 255
    std::string CalendarFreeBusyURL;  // 255
    // The folder below which every file folder's directory lies: absolute,
    // or below the groupware folder. Written to the file only when it is
    // not the default.
    std::string CalendarFileFolders = "files";  // 255
    bool CalendarACLNotifications = true;
    // The quoting details of the groupware dialect; a load replaces
    // whatever the file says by the dialect's own.
    bool MagicQuotes = false;
    bool ODBCCursors = true;

    friend bool operator==(const TGWConfig&, const TGWConfig&) = default;
};

// A copy of the settings in effect.
TGWConfig GWConfig();
// Replaces the settings in effect (tests, the saver's callers); the derived
// values change only at the next load.
void SetGWConfig(const TGWConfig& config);

// Puts the settings and every derived value back to the compiled-in
// defaults (the end of the process, tests).
void ResetGWConfig();

// Reads FileName ('' means calendar.dat in the groupware folder, which is
// computed first). A missing or unreadable file leaves the values as they
// are. Then derives the dialect and quoting details (and hands them with
// the connection string and the pool size to the database pool), the
// attachment folder and the shared-folder prefix.
void LoadCalendarConfig(std::string_view fileName = {});
// Writes the sixteen lines of the settings (and CalendarFileFolders when it
// is not the default) to FileName ('' as above),
// creating its folder; false when the file could not be written (the old
// one then stays as it was).
bool SaveCalendarConfig(std::string_view fileName = {});

// The groupware folder: line 6 of path.dat when set, else the installation
// folder + "calendar/"; always with a trailing "/". Also sets it as the
// groupware folder of the server paths.
void UpdateCalendarPath();
std::string GWCalendarPath();
// The attachment folder: CalendarAttachments when it begins with "/" or
// "\", else below the groupware folder; with a trailing "/".
void UpdateAttachmentsPath();
std::string GWAttachmentsPath();
// The root of the file folders' directories: CalendarFileFolders when it
// is absolute, else below the groupware folder; with a trailing "/".
std::string GWFileFoldersPath();
// The shared-folder prefix followed by Name.
std::string SharedFolderName(std::string_view name);

// The dialect of the groupware database and its quoting details, as the
// last load derived them.
TDBType GWDialect();
TDBDetails GWConfigDetails();

// Parses the text of calendar.dat into Config (the keys present replace
// their values); what LoadCalendarConfig does with a file's content.
void ParseCalendarConfig(std::string_view text, TGWConfig& config);
// The sixteen lines SaveCalendarConfig writes.
std::string FormatCalendarConfig(const TGWConfig& config);

// Fills GroupwareSettingsHook (calendar.dat's connection string and WebDAV
// address for the system variables; a save keeps every other key) and
// GroupwareBackupPathsHook.
void InstallGWConfigHooks();

}  // namespace corvane
