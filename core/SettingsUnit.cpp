#include "core/SettingsUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/ConfigLines.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/NetSettings.h"
#include "core/ProductVersion.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServerURLs.h"
#include "core/SettingsFieldTable.h"
#include "core/archive/ArchivePacker.h"
#include "crypto/hash/StringDigests.h"
#include "net/dns/DNSQueryCache.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketsUnit.h"
#include "net/tls/SSLContexts.h"
#include "platform/codec/Charset.h"
#include "platform/os/ConfinedFiles.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileStamp.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// ---------------------------------------------------------------------------
// Process-wide values

std::atomic<std::int32_t> gLoadedSettingsTime{0};
// settings.cfg as the last load found it, taken before it read the file.
std::mutex gLoadedSettingsStampLock;
TFileStamp gLoadedSettingsStamp;
std::atomic<std::int32_t> gSessionTimeoutMs{300000};
std::atomic<std::int32_t> gIMAPSessionTimeoutMs{1800000};
std::atomic<std::int32_t> gWebServiceAppMaxThreads{0};
std::atomic<bool> gSubdomainMode{false};
std::atomic<std::uint8_t> gStoredPlatform{pLinux};
std::atomic<bool> gStorageAvailable{true};
std::atomic<bool> gDatabaseLoaded{false};

struct TextValues {
    std::mutex Lock;
    std::string OutgoingQueue;
    std::string IncomingQueue;
    std::string RetryQueue;
    std::string IPv6Bind;
    std::vector<std::string> ArchiveDomains;
};

TextValues& Texts() {
    static TextValues* const values = new TextValues;
    return *values;
}

template <typename F>
auto WithTexts(F f) {
    TextValues& t = Texts();
    std::lock_guard<std::mutex> guard(t.Lock);
    return f(t);
}

// ---------------------------------------------------------------------------
// Hooks

void RunHooks(TSettingsHookPoint point, bool firstRun) {
    TSettingsHookInfo info;
    info.Point = point;
    info.FirstRun = firstRun;
    SettingsHooks(point).CallAll(info);
}

// ---------------------------------------------------------------------------
// Files

// Reads at most Limit bytes of the file; false when it cannot be opened.
// A read error ends the data where it happened.
bool ReadFileHeadBytes(const std::string& name, std::size_t limit, std::string& data) {
    data.clear();
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    data.resize(limit);
    std::size_t count = 0;
    while (count < limit) {
        const ssize_t n = ::read(fd, data.data() + count, limit - count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        count += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(count);
    return true;
}

// ---------------------------------------------------------------------------
// Defaults

// Seconds to milliseconds, kept within 32 bits.
std::int32_t SecondsToMs(std::int64_t seconds) {
    const std::int64_t ms = seconds * 1000;
    if (ms > INT32_MAX) return INT32_MAX;
    if (ms < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(ms);
}

template <std::size_t N>
void AddTrailingSlash(ShortString<N>& path) {
    if (!path.empty() && path.view().back() != '/') path = SetTrailingSlash(path.view());
}

template <std::size_t N>
void NormalizeList(ShortString<N>& list, bool keepSpaces) {
    const std::string_view text = list.view();
    if (text.find_first_of(", ") == std::string_view::npos) return;
    list = NormalizeAddressList(text, keepSpaces);
}

void LimitGate(TThreadSession* gate, std::int32_t limit) {
    if (gate && gate->Pool) gate->Pool->SetLimit(limit);
}

std::string QueueFolder(const std::string& mailPath, std::string_view folder,
                        const std::string& override) {
    if (!override.empty()) return SetTrailingSlash(override, true);
    return mailPath + std::string(folder);
}

void LogSystemError(std::string_view text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values kept with the settings

std::string SettingsFileName() {
    return ConfigFolder() + "settings.cfg";
}

std::int32_t LoadedSettingsTime() {
    return gLoadedSettingsTime.load(std::memory_order_acquire);
}

std::int32_t SessionTimeoutMs() {
    return gSessionTimeoutMs.load(std::memory_order_acquire);
}

std::int32_t IMAPSessionTimeoutMs() {
    return gIMAPSessionTimeoutMs.load(std::memory_order_acquire);
}

std::int32_t WebServiceAppMaxThreads() {
    return gWebServiceAppMaxThreads.load(std::memory_order_acquire);
}

std::string OutgoingQueuePath() {
    return WithTexts([](TextValues& t) { return t.OutgoingQueue; });
}

std::string IncomingQueuePath() {
    return WithTexts([](TextValues& t) { return t.IncomingQueue; });
}

std::string RetryQueuePath() {
    return WithTexts([](TextValues& t) { return t.RetryQueue; });
}

std::string IPv6BindText() {
    return WithTexts([](TextValues& t) { return t.IPv6Bind; });
}

std::vector<std::string> ArchiveDomains() {
    return WithTexts([](TextValues& t) { return t.ArchiveDomains; });
}

bool SubdomainMode() {
    return gSubdomainMode.load(std::memory_order_acquire);
}

TPlatform StoredPlatform() {
    return static_cast<TPlatform>(gStoredPlatform.load(std::memory_order_acquire));
}

bool StorageAvailableFlag() {
    return gStorageAvailable.load(std::memory_order_acquire);
}

void SetStorageAvailableFlag(bool available) {
    gStorageAvailable.store(available, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Hooks

TSettingsHookList& SettingsHooks(TSettingsHookPoint point) {
    constexpr std::size_t kPoints =
        static_cast<std::size_t>(TSettingsHookPoint::ConfigurationRestored) + 1;
    static TSettingsHookList* const lists = new TSettingsHookList[kPoints];
    const auto index = static_cast<std::size_t>(point);
    return lists[index < kPoints ? index : kPoints - 1];
}

void ReplaceSettingsHook(TSettingsHookPoint point, std::int32_t& slot, TSettingsHook fn) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> guard(mutex);
    TSettingsHookList& hooks = SettingsHooks(point);
    hooks.Remove(slot);
    slot = hooks.Add(std::move(fn));
}

TDatabaseLoadHook& DatabaseLoadHook() {
    static TDatabaseLoadHook* const hook = new TDatabaseLoadHook;
    return *hook;
}

TDatabaseInitialiseHook& DatabaseInitialiseHook() {
    static TDatabaseInitialiseHook* const hook = new TDatabaseInitialiseHook;
    return *hook;
}

TDatabaseInstallFolderHook& DatabaseInstallFolderHook() {
    static TDatabaseInstallFolderHook* const hook = new TDatabaseInstallFolderHook;
    return *hook;
}

TDatabaseTestConnectionHook& DatabaseTestConnectionHook() {
    static TDatabaseTestConnectionHook* const hook = new TDatabaseTestConnectionHook;
    return *hook;
}

void ResetDatabaseLayer() {
    DatabaseLoadHook().Reset();
    DatabaseInitialiseHook().Reset();
    DatabaseInstallFolderHook().Reset();
    DatabaseTestConnectionHook().Reset();
    gDatabaseLoaded.store(false, std::memory_order_release);
}

bool DatabaseLayerLoaded() {
    return gDatabaseLoaded.load(std::memory_order_acquire);
}

TDomainTableHook& DomainTableHook() {
    static TDomainTableHook* const hook = new TDomainTableHook;
    return *hook;
}

// ---------------------------------------------------------------------------
// Load

std::string GenerateSettingsToken() {
    std::uint64_t number = 0;
    try {
        SecureRandomFill(&number, sizeof number);
    } catch (...) {
        return {};
    }
    return GetMD5Digest(FormatDateTime("mmsshhddnn", Now()) + std::to_string(number), true);
}

void ApplySettingsDefaults(bool firstRun) {
    TMailServer& s = MailServer();

    // The platform the file came from is remembered before the table forces
    // C_OS to pLinux and the path delimiter to '/'.
    gStoredPlatform.store(static_cast<std::uint8_t>(s.C_OS), std::memory_order_release);

    // The data folders first: an empty one takes its relative default, and
    // a relative one is placed in the installation (settings.cfg keeps it
    // relative, see SaveSettings). Folders the load read from the file were
    // placed right after the read.
    ResolveDataPaths(s, true);

    TSettingsDefaultsContext context;
    context.InstallFolder = InstallFolder();
    if (s.Config.C_Mail_SMTP_General_DNSServer.empty()) {
        context.SystemDNSServers = GetSystemDNSServers();
    }
    context.DNSCacheLimit = DnsCacheLimit();
    context.GenerateToken = GenerateSettingsToken;
    context.Now = Now();
    ApplySettingsTableDefaults(s, firstRun, context);
    // The compiled-in record already names the groupware super user, so the
    // rule above never gives it a password on a first run; it must not stay
    // without one.
    if (firstRun && s.C_GW_SuperPass.empty()) s.C_GW_SuperPass = GenerateSettingsToken();

    AddTrailingSlash(s.C_System_Storage_Dir_TempPath);
    AddTrailingSlash(s.C_System_Storage_Dir_MailPath);
    AddTrailingSlash(s.C_System_Storage_Dir_LogPath);
    AddTrailingSlash(s.Config.C_System_Tools_AutoArchive_Path);

    gSessionTimeoutMs.store(SecondsToMs(s.C_System_Adv_Protocols_SessionTimeOut),
                            std::memory_order_release);
    ApplySocketSettings(s);
    gIMAPSessionTimeoutMs.store(SecondsToMs(s.C_System_Adv_Protocols_IMAPTimeout),
                                std::memory_order_release);

    if (s.Config.C_AV_General_IntegratedAV) s.Config.ClearedWithIntegratedAV = 0;

    NormalizeList(s.C_Mail_SMTP_General_HostName, false);
    NormalizeList(s.Config.C_Mail_SMTP_General_RelayMailServer, false);
    NormalizeList(s.Config.C_Mail_SMTP_General_DNSServer, false);
    NormalizeList(s.Config.C_System_Services_BindIPAddress, false);
    NormalizeList(s.Config.C_System_Tools_Monitor_ReportAddress, false);
    NormalizeList(s.Config.C_Mail_Security_Relay_IPList, false);
    NormalizeList(s.Config.C_System_Storage_Accounts_ODBCConnString, true);

    const TServerPaths paths = GetServerPaths();
    if (!paths.HostNameOverride.empty()) s.C_Mail_SMTP_General_HostName = paths.HostNameOverride;
    if (!paths.BindAddressOverride.empty()) {
        s.Config.C_System_Services_BindIPAddress = paths.BindAddressOverride;
    }

    LimitGate(AntiVirusGate(), s.C_AV_MaxThreads);
    LimitGate(AntiSpamGate(), AntiSpamThreadLimit());
    LimitGate(ContentFilterGate(), s.C_Mail_Filter_MaxThreads);
    LimitGate(WebServiceGate(), s.C_WebService_AppMaxThreads);
    LimitGate(DatabaseGate(), s.C_System_Storage_Accounts_ODBCMaxThreads);

    const std::string mailPath = s.C_System_Storage_Dir_MailPath.str();
    const std::string outgoing = QueueFolder(mailPath, "_outgoing/", paths.OutgoingQueueOverride);
    const std::string incoming = QueueFolder(mailPath, "_incoming/", paths.IncomingQueueOverride);
    const std::string retry = QueueFolder(mailPath, "_outgoing/retry/", paths.RetryQueueOverride);
    WithTexts([&](TextValues& t) {
        t.OutgoingQueue = outgoing;
        t.IncomingQueue = incoming;
        t.RetryQueue = retry;
        return 0;
    });

    NormalizeSyncMLUrl();
    SetDNSServerList(s.Config.C_Mail_SMTP_General_DNSServer.view());
    ApplyPlatformFlag(s.Config.C_System_Adv_Ext_DisableMultiCPU == 0);

    RunHooks(TSettingsHookPoint::DefaultsApplied, firstRun);
}

void ReadBindSettings() {
    const std::string config = ConfigFolder();
    for (const std::string& raw : ReadTextLines(config + "bind.dat")) {
        std::string line = Trim(StripComment(raw));
        std::erase(line, ' ');
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string value = line.substr(eq + 1);
        auto startsWith = [&line](std::string_view key) {
            return line.size() >= key.size() &&
                   SameText(std::string_view(line).substr(0, key.size()), key);
        };
        if (startsWith("Outgoing_Bind=")) {
            SetOutgoingBindAddress(Trim(GetField(value, 0, ';')));
        } else if (startsWith("IPv6_Bind=")) {
            WithTexts([&](TextValues& t) {
                t.IPv6Bind = value;
                return 0;
            });
        }
    }

    if (!MailServer().C_System_Tools_AutoArchive_Backup_Domains) return;
    std::vector<std::string> items;
    for (const std::string& raw : ReadTextLines(config + "archivedomains.dat")) {
        std::string item = Trim(StripComment(raw));
        if (item.empty()) continue;
        if (item.find('@') == std::string::npos) item = "*@" + item;
        items.push_back(std::move(item));
    }
    WithTexts([&](TextValues& t) {
        t.ArchiveDomains = std::move(items);
        return 0;
    });
}

void ReinitDatabaseIfChanged(std::string_view oldConnection) {
    if (!DatabaseLayerLoaded()) return;
    if (MailServer().Config.C_System_Storage_Accounts_ODBCConnString.view() == oldConnection)
        return;
    EnsureDatabaseLoaded(true);
}

bool EnsureDatabaseLoaded(bool reinit) {
    if (DatabaseLayerLoaded() && !reinit) return true;
    try {
        if (!DatabaseLoadHook().CallOr(false)) return false;
    } catch (...) {
        // A layer that throws while loading counts as not loadable.
        return false;
    }
    gDatabaseLoaded.store(true, std::memory_order_release);
    TDBAccessGuard gate;
    try {
        DatabaseInitialiseHook().CallIfSet(
            MailServer().Config.C_System_Storage_Accounts_ODBCConnString.view());
        DatabaseInstallFolderHook().CallIfSet(InstallFolder());
    } catch (...) {
        // The layer is loaded; it reports its own initialisation failures,
        // and the settings load must go on without it.
    }
    return true;
}

bool LoadSettings(bool mustExist, bool skipRefresh, bool initCaches) {
    bool result = !mustExist;
    bool firstRun = true;
    try {
        const std::string path = SettingsFileName();
        gLoadedSettingsTime.store(GetFileModTime(path), std::memory_order_release);
        {
            std::lock_guard<std::mutex> lock(gLoadedSettingsStampLock);
            gLoadedSettingsStamp = FileStampOf(path);
        }
        const std::string oldConnection =
            MailServer().Config.C_System_Storage_Accounts_ODBCConnString.str();
        SetLoggingProc(LogPlatformMessage);
        if (InstallFolder().empty()) SetInstallFolder(ConfigFolder() + "../");

        {
            TGlobalLockGuard dbLock(tlDB);
            TGlobalLockGuard standardLock(tlStandard);
            try {
                std::string buffer;
                const bool opened = ReadFileHeadBytes(path, kSettingsFileSize, buffer);
                if (opened && buffer.empty() && GetFileSizeEx(path) == 0) {
                    // An empty file is how a new installation starts:
                    // nothing to refuse, and its first load is a first run.
                    result = true;
                } else if (opened) {
                    result = true;
                    firstRun = false;
                    ScrambleBuffer(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0);
                    if (buffer.empty() || buffer[0] == 0) {
                        result = false;
                        LogSystemError(ProgramFileName() + " " +
                                       " Attempt to load invalid settings from file");
                    } else {
                        std::memcpy(static_cast<void*>(&MailServer()), buffer.data(),
                                    buffer.size());
                        // The file's data folders: absolute as given, or
                        // relative to this installation.
                        ResolveDataPaths(MailServer());
                    }
                }
                ApplySettingsDefaults(firstRun);
                ReadBindSettings();
                LoadServerStrings();
                RunHooks(TSettingsHookPoint::SideFilesRead, firstRun);
            } catch (...) {
                // A load never raises; what was read so far stays, and the steps
                // after the locks still run.
            }
        }

        gSubdomainMode.store(FileExists(ConfigFolder() + "subdomains.dat"),
                             std::memory_order_release);
        ApplyDnsSettings(MailServer());
        ApplyTLSSettings(MailServer(), ConfigFolder());
        RunHooks(TSettingsHookPoint::SettingsLoaded, firstRun);
        if (skipRefresh) return result;

        ReinitDatabaseIfChanged(oldConnection);
        RunHooks(TSettingsHookPoint::ComponentsRefresh, firstRun);
        SetIconvLibraryFolder(InstallFolder());
        gWebServiceAppMaxThreads.store(MailServer().C_WebService_AppMaxThreads,
                                       std::memory_order_release);

        if (initCaches) {
            TGlobalLockGuard standardLock(tlStandard);
            RunHooks(TSettingsHookPoint::CachesInit, firstRun);
        }
    } catch (...) {
        // A load never raises: it answers whether the file was read.
    }
    return result;
}

// ---------------------------------------------------------------------------
// Save

bool SaveSettings(bool skipDomains, bool touchOnly, std::string_view who) {
    bool saved = false;
    {
        TGlobalLockGuard standardLock(tlStandard);
        try {
            const std::string config = ConfigFolder();
            const std::string path = config + "settings.cfg";
            // domains.cfg is written only after settings.cfg is: a record
            // that is refused (or cannot be written) may come from a load
            // that never read the files, and its domain table must not
            // replace the one on disk.
            bool settingsWritten = true;
            if (touchOnly) {
                SetFileModTime(path, static_cast<std::int32_t>(std::time(nullptr)));
            } else {
                const TMailServer& s = MailServer();
                if (s.C_Mail_SMTP_General_HostName.empty()) {
                    settingsWritten = false;
                    LogSystemError(ProgramFileName() + " " +
                                   " Attempt to save invalid settings into file");
                } else {
                    auto copy = std::make_unique<TMailServer>(s);
                    copy->C_SettingsVersion = ProgramVersionText;
                    // Data folders given relative stay relative in the file,
                    // so that a copy of the installation uses its own.
                    StoreDataPaths(*copy);
                    std::string bytes(reinterpret_cast<const char*>(copy.get()),
                                      sizeof(TMailServer));
                    ScrambleBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
                    settingsWritten = ReplaceFileAtomic(path, bytes, true);
                    if (!settingsWritten) LogSystemError("Settings not saved into " + path);
                }
                LogObjectChange(who, "", "System", false);
            }
            saved = settingsWritten;
            // A data folder set relative since the load is placed in the
            // installation now, as the next load would place it.
            ResolveDataPaths(MailServer(), true);

            if (!skipDomains && settingsWritten) {
                // Without a domain table in memory the file on disk is the
                // only copy of the domain list; it is left as it is.
                std::string bytes;
                if (DomainTableHook().CallOr(false, bytes) &&
                    !ReplaceFileAtomic(config + "domains.cfg", bytes, true)) {
                    LogSystemError("Domain list not saved into " + config + "domains.cfg");
                }
            }

            if (DatabaseLayerLoaded()) DatabaseInstallFolderHook().CallIfSet(InstallFolder());
        } catch (...) {
            // A save never raises; the writes above log their own failures.
        }
    }
    RunHooks(TSettingsHookPoint::SettingsSaved, false);
    return saved;
}

bool SettingsFileChanged() {
    const TFileStamp now = FileStampOf(SettingsFileName());
    std::lock_guard<std::mutex> lock(gLoadedSettingsStampLock);
    return !gLoadedSettingsStamp.SameFileState(now);
}

std::string ReadStoredSettingsVersion() {
    constexpr std::size_t kOffset = offsetof(TMailServer, C_SettingsVersion);
    constexpr std::size_t kSize = sizeof(TMailServer::C_SettingsVersion);
    std::string buffer;
    if (!ReadFileHeadBytes(SettingsFileName(), kOffset + kSize, buffer) || buffer.empty())
        return {};
    ScrambleBuffer(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0);
    if (buffer[0] == 0 || buffer.size() < kOffset + 1) return {};
    const std::size_t length =
        std::min<std::size_t>(static_cast<std::uint8_t>(buffer[kOffset]), kSize - 1);
    return buffer.substr(kOffset + 1, std::min(length, buffer.size() - kOffset - 1));
}

// ---------------------------------------------------------------------------
// Storage check

bool CheckStorageAvailability(std::span<TServerWinSocket* const> listeners) {
    const TMailServer& s = MailServer();
    const std::string folders[] = {s.C_System_Storage_Dir_MailPath.str(), ConfigFolder(),
                                   s.C_System_Storage_Dir_TempPath.str()};
    bool ok = true;
    std::string failedPath;
    for (const std::string& folder : folders) {
        if (!ForceDirectories(folder)) {
            ok = false;
            failedPath = folder;
            break;
        }
    }

    const bool wasAvailable = StorageAvailableFlag();
    bool dbOk = ok;
    const std::string connection = s.Config.C_System_Storage_Accounts_ODBCConnString.str();
    if (ok && s.Config.C_System_Storage_Accounts_StorageMode == 2 && DatabaseLayerLoaded()) {
        const TDatabaseTestConnectionHook& testHook = DatabaseTestConnectionHook();
        if (testHook.IsSet()) {
            TDBAccessGuard gate;
            auto test = [&] {
                try {
                    return testHook.CallOr(false, std::string_view(connection));
                } catch (...) {
                    // A test that throws is a connection that cannot be made.
                    return false;
                }
            };
            dbOk = test();
            if (!dbOk && wasAvailable) {
                dbOk = test();
                if (!dbOk) {
                    Sleep(2000);
                    dbOk = test();
                }
            }
        }
    }

    const std::string service = LogServiceName();
    if (!dbOk && wasAvailable) {
        for (TServerWinSocket* listener : listeners) {
            if (listener) listener->SetPaused(true);
        }
        if (ok) {
            LogSystemError(service + ": Accounts database " + GetField(connection, 0, ';') +
                           " not accessible, no incoming connections will be accepted");
        } else {
            LogSystemError(service + ": Path " + failedPath +
                           " not accessible, no incoming connections will be accepted");
        }
    } else if (dbOk && !wasAvailable) {
        for (TServerWinSocket* listener : listeners) {
            if (listener) listener->SetPaused(false);
        }
        LogSystemError(service +
                       ": Paths and accounts database accessible again, incoming connections "
                       "will be accepted");
    }
    SetStorageAvailableFlag(dbOk);
    return dbOk;
}

// ---------------------------------------------------------------------------
// Restore

bool IsConfigurationBackupEntry(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        name.find(';') != std::string_view::npos || name.front() == '/')
        return false;
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= name.size()) {
        const std::size_t j = std::min(name.find('/', i), name.size());
        const std::string_view seg = name.substr(i, j - i);
        if (!seg.empty() && seg != ".") parts.push_back(seg);
        i = j + 1;
    }
    if (parts.empty()) return false;
    const std::size_t climbs =
        static_cast<std::size_t>(std::count(parts.begin(), parts.end(), ".."));
    if (climbs == 0) return true;  // inside the configuration folder
    if (climbs != 1 || parts[0] != ".." || parts.size() < 3) return false;
    return parts[1] == "spam" || parts[1] == "logs" || parts[1] == "calendar";
}

namespace {

// The archive's path.dat: the backup packs the folder layout of the
// installation it came from, which a restore never takes over.
constexpr std::string_view kPathSettingsEntry = "path.dat";

// Where the entry Name of a configuration backup goes, relative to the
// folder that holds the configuration folder ConfigName: the configuration
// folder itself, or spam/, logs/ or calendar/ beside it.
std::string RestoredEntryPath(const std::string& name, const std::string& configName) {
    std::string_view rest = name;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    if (rest.starts_with("../")) return std::string(rest.substr(3));
    return configName + "/" + std::string(rest);
}

}  // namespace

bool RestoreConfiguration(std::string_view archive, std::string_view password,
                          std::int32_t /*flags*/, std::string_view targetFolder) {
    std::int32_t errorCode = 0;
    // A relative name is found where BackupConfiguration writes it, so that
    // the same name restores what it backed up, whatever the caller's
    // current folder.
    const std::string archivePath = JoinPathIfRelative(InstallFolder(), archive);
    archive = archivePath;
    if (!targetFolder.empty()) {
        return UnpackArchive(archive, targetFolder, errorCode, true, "", "", password, true);
    }
    // Entries go only into this installation's own folders: the
    // configuration folder it uses now and the folders beside it. The
    // archive's path.dat changes none of them, and no folder on the way is
    // followed when it is a link (a link in place of a file is replaced,
    // never written through).
    const std::string config = SetTrailingSlash(ConfigFolder(), false);
    const std::size_t slash = config.find_last_of('/');
    const std::string base =
        slash == std::string::npos ? std::string() : config.substr(0, slash + 1);
    const std::string configName = slash == std::string::npos ? config : config.substr(slash + 1);
    const TConfinedFolder baseFolder = OpenConfinedFolder(base.empty() ? "/" : base, "");
    bool refused = false;
    auto refuse = [&](const std::string& name, const std::string& why) {
        refused = true;
        LogSystemError("Configuration restore: entry " + name + " of " + std::string(archive) +
                       " refused, " + why);
    };
    const auto select = [&](const std::string& name) {
        if (name == kPathSettingsEntry) return aecSkip;
        if (!IsConfigurationBackupEntry(name)) {
            refuse(name, "it lies outside the backup's folders");
            return aecSkip;
        }
        return aecTake;
    };
    const auto store = [&](const std::string& name, const std::string& data) {
        std::vector<std::string> parts;
        if (!SplitConfinedParts(RestoredEntryPath(name, configName), parts) || parts.empty()) {
            refuse(name, "its name is not a file");
            return true;
        }
        const std::string file = parts.back();
        parts.pop_back();
        std::string folder;
        for (const std::string& part : parts) folder += part + "/";
        const TConfinedFolder target = OpenConfinedFolderAt(baseFolder, folder, true);
        if (!target.IsOpen()) {
            refuse(name, "its folder is a link or cannot be made");
            return true;
        }
        struct stat st {};
        if (ConfinedStat(target, file, st) && S_ISDIR(st.st_mode)) {
            refuse(name, "a folder stands in its place");
            return true;
        }
        if (!ConfinedWriteFile(target, file, data)) {
            LogSystemError("Configuration restore: cannot write " + base + folder + file);
            return false;
        }
        return true;
    };
    bool ok = configName.empty() || !baseFolder.IsOpen()
                  ? false
                  : VisitArchiveEntries(archive, password, true, select, store, errorCode);
    ok = ok && !refused;

    LoadSettings(false, false, true);
    TMailServer& s = MailServer();
    if (s.C_OS != StoredPlatform()) {
        s.C_System_Storage_Dir_MailPath = "mail/";
        s.C_System_Storage_Dir_TempPath = "temp/";
        s.C_System_Storage_Dir_LogPath = "logs/";
        SaveSettings(false, false, "");
    }
    RunHooks(TSettingsHookPoint::ConfigurationRestored, false);
    return ok;
}

}  // namespace corvane
