// The settings file and everything that follows from it.
//
// config/settings.cfg is the whole settings record TMailServer (35,200
// bytes), scrambled from offset 0, with no header. LoadSettings reads it
// into the process-wide record, fills empty fields with their defaults,
// reads the side files bind.dat and archivedomains.dat and hands the
// values on to the components that keep a copy; SaveSettings writes the
// record (and the domain table as domains.cfg) back. The module also keeps
// the process-wide values derived from the settings, starts the database
// layer with the configured connection, checks that storage is reachable
// and restores configuration archives. The start-up of a server process
// lives in api/ServerStartup.
//
// Components built above this module plug into the load and the save
// through one registry of callbacks, each registered for one point of the
// sequence (TSettingsHookPoint); the database layer and the domain table
// are reached through two small provider hooks.
//
// Lock order: the load takes tlDB, then tlStandard; the save holds
// tlStandard. Readers of the record take no lock: it is settled between
// loads.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "platform/rtl/Hook.h"

namespace corvane {

class TServerWinSocket;

// The size of config/settings.cfg.
constexpr std::uint32_t kSettingsFileSize = 35200;

// ---------------------------------------------------------------------------
// Values kept with the settings (read from any thread)

// The configuration folder + "settings.cfg".
std::string SettingsFileName();
// The modification time (Unix seconds) of settings.cfg at the last load; 0
// when it did not exist.
std::int32_t LoadedSettingsTime();
// The protocol session time-out in milliseconds (the session time-out
// setting x 1000), set at every load.
std::int32_t SessionTimeoutMs();
// The IMAP session time-out in milliseconds (the IMAP time-out setting x
// 1000), set at every load.
std::int32_t IMAPSessionTimeoutMs();
// The web service application thread limit, handed over at every load that
// refreshes the components.
std::int32_t WebServiceAppMaxThreads();
// The queue folders of delivery: the mail folder + "_outgoing/",
// "_incoming/" and "_outgoing/retry/", or the overrides of path.dat.
std::string OutgoingQueuePath();
std::string IncomingQueuePath();
std::string RetryQueuePath();
// The IPv6 bind text of bind.dat; '' until one is read.
std::string IPv6BindText();
// The archive-domain list of archivedomains.dat ("*@domain" for a bare
// domain); read only while the archive's domain switch is on.
std::vector<std::string> ArchiveDomains();
// Whether config/subdomains.dat existed at the last load.
bool SubdomainMode();
// The platform value that the last load found in the file, before it was
// forced to pLinux.
TPlatform StoredPlatform();
// The last result of the storage check; true until a check says otherwise.
bool StorageAvailableFlag();
void SetStorageAvailableFlag(bool available);

// ---------------------------------------------------------------------------
// Hooks of the components refreshed by the load and the save

// The points at which registered callbacks run, in the order of a load.
enum class TSettingsHookPoint : std::uint8_t {
    // Last step of ApplySettingsDefaults, under tlDB and tlStandard. For the
    // values derived from the fresh record: the DNS cache limit (a zero
    // setting takes the limit in force, then the limit takes the setting),
    // the TLS listener and client methods and CA settings, the anti-spam
    // gate's limit, the MySQL character set, the domain store's remembered
    // primary-domain binding and the remembered per-service switches.
    DefaultsApplied,
    // After bind.dat and the message texts, under tlDB and tlStandard: the
    // anti-spam settings file and the IMAP archive and shared folders.
    SideFilesRead,
    // After the locks are left, also for a load without refresh, once the
    // DNS and TLS settings are handed on (core/NetSettings).
    SettingsLoaded,
    // Loads with refresh only, after the database check: the web service
    // states and the domain list.
    ComponentsRefresh,
    // Loads with refresh and InitCaches, under tlStandard: the account and
    // domain caches are set up again with the limits just loaded.
    CachesInit,
    // End of SaveSettings, after tlStandard is left: the per-service switches
    // are compared with the remembered ones.
    SettingsSaved,
    // End of RestoreConfiguration: the services are asked to reload.
    ConfigurationRestored,
};

struct TSettingsHookInfo {
    TSettingsHookPoint Point;
    // The load found no settings file (DefaultsApplied and later points of
    // that load).
    bool FirstRun = false;
};

using TSettingsHook = std::function<void(const TSettingsHookInfo&)>;
using TSettingsHookList = THookList<void(const TSettingsHookInfo& info)>;

// The hooks of Point; they run in the order they were added. A hook reads
// the record through MailServer(); an exception it raises is swallowed and
// the next hook runs. The domain store adds its hooks through
// InstallDomainStoreHooks (called by the start-up).
TSettingsHookList& SettingsHooks(TSettingsHookPoint point);

// Puts Fn at Point in place of the hook whose id Slot holds (0: none yet),
// so that an installer run twice leaves one hook; Slot receives the new
// id. Safe against installers running at the same time.
void ReplaceSettingsHook(TSettingsHookPoint point, std::int32_t& slot, TSettingsHook fn);

// The database layer as the settings see it; hooks left empty are not
// called. Installed by the start-up of a program that uses the database.
// Fills the database routine table; false when the layer cannot be had.
using TDatabaseLoadHook = THook<bool()>;
TDatabaseLoadHook& DatabaseLoadHook();
// The table's initialise routine, given the account connection string.
using TDatabaseInitialiseHook = THook<void(std::string_view connection)>;
TDatabaseInitialiseHook& DatabaseInitialiseHook();
// The table's reapply routine, given the installation folder.
using TDatabaseInstallFolderHook = THook<void(std::string_view installFolder)>;
TDatabaseInstallFolderHook& DatabaseInstallFolderHook();
// Whether a connection with the string can be made.
using TDatabaseTestConnectionHook = THook<bool(std::string_view connection)>;
TDatabaseTestConnectionHook& DatabaseTestConnectionHook();

// Removes the four database hooks; the layer counts as not loaded until
// EnsureDatabaseLoaded loads it again. Call it before installing a new
// layer.
void ResetDatabaseLayer();
// Whether EnsureDatabaseLoaded has loaded the layer (it then stays loaded).
bool DatabaseLayerLoaded();

// The domain table for domains.cfg: sets Bytes to (domain count) x 96
// bytes and answers true, or answers false when no domain table exists.
// Installed by the domain store (InstallDomainStoreHooks).
using TDomainTableHook = THook<bool(std::string& bytes)>;
TDomainTableHook& DomainTableHook();

// ---------------------------------------------------------------------------
// Load and save

// Reads settings.cfg into the settings record, applies the defaults, reads
// the side files and refreshes the dependent components (unless
// SkipRefresh; the caches too when InitCaches). True when the file was read
// and accepted. A file that cannot be opened leaves the record as it is
// and gives "not MustExist"; an empty file is a new installation (true,
// nothing logged, the first-run defaults apply to the record as it is); a
// file whose first byte, unscrambled, is 0 is refused (false, logged,
// record unchanged); a shorter file is accepted for
// the bytes it has, a longer one for its first 35,200. The defaults apply
// in every case. Never raises.
bool LoadSettings(bool mustExist, bool skipRefresh = false, bool initCaches = true);

// Fills the empty fields of the record with their defaults and hands the
// derived values on; the data folders are placed in the installation first
// (ResolveDataPaths). FirstRun: no settings file could be opened; then the
// first-run values (automatic backup, MySQL character set) are set too.
void ApplySettingsDefaults(bool firstRun);

// Reads config/bind.dat (when present): comments stripped, every blank
// removed; "Outgoing_Bind=" sets the outgoing bind address (first
// ';'-item), "IPv6_Bind=" the IPv6 bind text; keys without regard to case.
// Then, while the archive's domain switch is on, reads the archive-domain
// list from config/archivedomains.dat.
void ReadBindSettings();

// When the database layer is loaded and the account connection string is
// no longer OldConnection, initialises the layer again.
void ReinitDatabaseIfChanged(std::string_view oldConnection);

// Loads the database layer (again when Reinit) and initialises it with the
// account connection string and the installation folder inside the
// database gate. True when the layer is loaded; false when it cannot be.
bool EnsureDatabaseLoaded(bool reinit);

// Writes the record to settings.cfg (scrambled, with this program's version
// text in C_SettingsVersion, and the data folders that were given relative
// in their relative form, StoreDataPaths) and, unless SkipDomains, the domain table to
// domains.cfg; both files are replaced atomically (the configuration
// folder is created when missing). TouchOnly only sets the modification
// time of settings.cfg to now. A record without a primary host name is not
// written (logged); domains.cfg is written only when settings.cfg was (or
// with TouchOnly), so a refused record never replaces the domain list. A
// write that fails is logged. Who names the changer in the change
// log ("System" when empty). True when settings.cfg was written (or
// touched).
bool SaveSettings(bool skipDomains, bool touchOnly, std::string_view who);

// True when settings.cfg is no longer the file the last load read: another
// file, another size, or other modification or status-change times to the
// nanosecond, so that a save by another process within the second of the
// load is seen too.
bool SettingsFileChanged();

// The version text of the program that wrote settings.cfg (its
// C_SettingsVersion, e.g. "10.0.0 Linux"), read from the file without
// loading it; '' when the file cannot be read or would be refused.
std::string ReadStoredSettingsVersion();

// The periodic storage check of a service: the mail, configuration and temp
// folders exist or can be made and, in SQL storage with the database layer
// loaded, the account database answers (with two retries, the second after
// 2 s, when storage was available before). On a change of state the
// Listeners are paused or resumed and one line is logged. The result is
// kept as StorageAvailableFlag.
bool CheckStorageAvailability(std::span<TServerWinSocket* const> listeners);

// Whether an archive entry named Name lies in a folder that a
// configuration backup packs: inside the configuration folder (no '..'),
// or below "../spam/", "../logs/" or "../calendar/" beside it. Names with
// a NUL or a ';', absolute names and any other climb are refused.
bool IsConfigurationBackupEntry(std::string_view name);

// Restores a configuration archive (a relative name is taken from the
// installation folder, where BackupConfiguration writes it): with a
// TargetFolder it is unpacked there and nothing else happens. Otherwise its
// entries are written into this installation's own folders: the
// configuration folder in use (ConfigFolder, which the restore never
// changes) and spam/, logs/ and calendar/ beside it; the archive's path.dat
// is not taken over. The folders on the way are opened without following
// links, and each file replaces what stands at its name (a link there is
// replaced, never written through). Then the settings are loaded again (an
// archive from the other platform gets the relative data paths "mail/",
// "temp/", "logs/" and is saved) and the ConfigurationRestored hooks run.
// An entry that a configuration backup does not hold
// (IsConfigurationBackupEntry) or whose folder is a link is logged, not
// written, and makes the result false. True when every entry was written.
// Flags is accepted for the callers and has no effect.
bool RestoreConfiguration(std::string_view archive, std::string_view password, std::int32_t flags,
                          std::string_view targetFolder);

// A generated token: 32 lower-case hex digits, the MD5 of the current time
// ("mmsshhddnn") and a 64-bit number from the secure random source. ''
// when the random source fails.
std::string GenerateSettingsToken();

}  // namespace corvane
