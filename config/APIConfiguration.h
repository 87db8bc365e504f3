// The start of the administration interface: binds the process to one
// installation (its folder and config/settings.cfg), loads the settings
// record and the service user and group, starts again when another
// process has saved the settings, saves changed settings and tells the
// running services about the change with one configuration-update notice
// about 3 seconds after the last save.
//
// The routines that read or write variables by id answer E_CONFIG (-5)
// until the interface is started. The saved path, the settings load and
// save and the notice time are guarded by tlStandard; the services are
// told outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// Starts or restarts the interface on the installation at Path (empty: the
// installation-folder search, InitFromInstallDir). Nothing happens (0) when
// it runs on that path and settings.cfg is unchanged. E_PATH (-4) when the
// folder holds no config/settings.cfg; E_FAILURE (-1) when the settings
// could not be loaded or the configured service user and group could not
// be taken (logged). 0 when started.
std::int32_t InitAPIConfiguration(std::string_view path);

// The start without a path: the program's own folder, or the folder of
// the environment variable INSTALLDIR when the program's folder holds no
// config/settings.cfg. Makes this process a non-service (stDummy), so
// that service messages go to the service processes; the interface counts
// as started only when the start succeeded.
std::int32_t InitFromInstallDir();

// True when the interface runs on a settings file that no one has saved
// since it was loaded, or runs in memory. When the file was saved since,
// the interface starts again on the installation it was started on (a
// failure is logged and answers false; it never moves to another
// installation). When it was never started, it starts from the program's
// folder, then by the installation-folder search, and answers whether that
// worked.
bool EnsureAPISettingsLoaded();

// Whether the interface has been started on an installation.
bool IsAPIStarted();

// Starts the interface without an installation, for a process that
// administers a remote server: the variables by id then work on records in
// memory (the settings record, and the callers' account, domain and
// remote-account records: the mirrors of the remote ones), while nothing is
// read from or written to a folder. The operations on an installation keep
// answering E_CONFIG, SaveAPISettings answers E_FAILURE, and the variables
// kept in files of an installation answer E_FAILURE. Does nothing when the
// interface is started on an installation already; a later
// InitAPIConfiguration with a path leaves the in-memory mode. Always 0.
std::int32_t StartAPIInMemory();
// Whether the interface runs in memory (StartAPIInMemory).
bool IsAPIInMemory();
// Whether the variables by id have records to work on: the interface is
// started on an installation or in memory.
bool APIVariablesReady();

// The modification time of the configuration folder's settings.cfg (0 when
// it does not exist).
std::int32_t GetSettingsFileTime();

// The service user and group of config/corvane.conf (or, when that does
// not exist, config/dolven.conf): lines "user=NAME" and "group=NAME" (keys
// in any case, values trimmed). Empty names when there is no such file or
// line.
struct TServiceUserAndGroup {
    std::string User;
    std::string Group;
    bool FileFound = false;
};
TServiceUserAndGroup ReadServiceUserAndGroup(std::string_view configFolder);

// The ids of the service user and group of corvane.conf in the
// configuration folder: the user's id (a numeric name is its own id) and
// the group's, or the user's primary group when no group resolves. False
// when no user is configured or it resolves to 0 (root).
bool LookupServiceIdentity(std::uint32_t& uid, std::uint32_t& gid);

// Takes the ids of a service user and group: the supplementary groups,
// then the group, then the user. Empty Error when it worked.
using TServiceIdentitySwitchHook =
    THook<void(std::uint32_t uid, std::uint32_t gid, std::string& error)>;
// Without a hook the process's own identity is switched (setgroups,
// setgid, setuid); tests install a fake.
TServiceIdentitySwitchHook& ServiceIdentitySwitchHook();

// Reads the service user and group and switches the process to them when
// the user resolves to an id other than 0 (a numeric name is its own id; an
// unknown name counts as 0). False (with Error set) when a switch was
// configured and failed.
bool LoadServiceUserAndGroup(std::string* error = nullptr);

// The calling thread's caller identity for the maintenance log, or
// "System/API" when none is set; and its setter (an empty text clears it).
std::string GetAPICaller();
std::string GetAPICallerRaw();
void SetAPICaller(std::string_view who);

// Whether a system variable was written since the last save.
bool APISettingsModified();
void SetAPISettingsModified(bool modified);

// Whether deleting an account or domain also removes its groupware data
// (initially true).
bool RemoveGroupwareOnDelete();
void SetRemoveGroupwareOnDelete(bool remove);

// Saves the settings record (and the domain list); with Notify schedules
// the configuration-update notice. 0, or -1 when the record was not
// written (always in memory, where nothing is written). Clears the
// settings-modified flag.
std::int32_t SaveAPISettings(bool notify, bool touchOnly);
std::int32_t SaveAndNotifySettings();

// Saves and notifies when the settings are modified.
void APIFlush();

// Sets the notice time to now + 3 seconds (creating the update thread on
// first use); a later call moves it again, so a burst of saves gives one
// notice.
void ScheduleConfigUpdateNotice();

// Posts message 1280 (WParam 0) to the SMTP, POP3, Calendar, IM and Control
// services, in that order; a service that does not run is skipped.
void PostConfigUpdateToServices();

// Maintenance-log line "Reloading services All", then message 1299 to the
// control service; whether it was delivered.
bool ReloadAllServices();

// Restores a configuration backup archive in place with Password, or with
// the backup password of the settings when Password is empty: 0, -1 when
// it fails, -5 when not started.
std::int32_t APIRestoreConfiguration(std::string_view archive, std::string_view password = {});

// Packs the whole configuration set into Archive with the backup password
// of the settings: 0, -1 when it fails, -5 when not started.
std::int32_t APIBackupConfiguration(std::string_view archive);

// Moves a mailbox's spam-folder message files between the plain and the
// IMAP spam folder (ToIMAP) through the delivery code; false when that
// code is not installed.
bool APIMoveSpamFolderFiles(std::string_view mailboxFolder, bool toIMAP);

// The anti-spam indexer: learns the messages of Folder as spam or as
// genuine mail. Installed by the anti-spam code; without it nothing is
// learnt.
using TSpamIndexFolderHook = THook<void(std::string_view folder, bool spam)>;
TSpamIndexFolderHook& SpamIndexFolderHook();

// Trains the indexer from the folders of the spam administrator Address
// (its genuine mail first, then its "~spam/" folder) and tells the SMTP
// service (message 1440). An empty Address only sends the message. -5 when
// not started, -1 when Address is no spam administrator's account, else 0.
std::int32_t APISpamIndexNow(std::string_view address);

// The index of a domain in the domain list; -1 when it is unknown.
std::int32_t APIGetDomainIndex(std::string_view domain);

// Writes Who + " Starting service " or " Stopping service " + the service's
// name to the maintenance log when WasRunning and IsRunning differ.
void LogServiceStartStop(bool wasRunning, bool isRunning, std::uint8_t serviceType,
                         std::string_view who);

// The clock of the notice (local date and time); Now() when none is set.
// For tests, with WakeConfigUpdateThread, which makes the update thread
// look at the notice time at once, and ConfigUpdateThreadPasses, the number
// of looks it has finished.
void SetConfigUpdateClock(std::function<TDateTime()> clock);
void WakeConfigUpdateThread();
std::uint64_t ConfigUpdateThreadPasses();

// The process end of the interface: stops the update thread, posts a
// pending notice at once, clears the caller identity and the saved path.
// Also registered to run at exit when the thread is first made.
void DoneAPIConfiguration();

// Forgets that the interface was started, on an installation or in memory
// (tests).
void ResetAPIConfiguration();

}  // namespace corvane
