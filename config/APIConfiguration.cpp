#include "config/APIConfiguration.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "config/APIConstants.h"
#include "core/AccessGate.h"
#include "core/ConfigBackup.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileStamp.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

constexpr double kNoticeDelayDays = 3.0 / 86400.0;
constexpr std::int32_t kIdleWaitMs = 3000;

struct TAPIState {
    std::atomic<bool> Initialised{false};
    // Started without an installation (StartAPIInMemory); never together
    // with Initialised.
    std::atomic<bool> InMemory{false};
    std::string SavedPath;
    // settings.cfg as the interface last loaded or saved it; under
    // tlStandard.
    TFileStamp SettingsStamp;
    std::atomic<bool> Modified{false};
    std::atomic<bool> RemoveGroupware{true};
    TDateTime NoticeTime = 0;  // under tlStandard
};

TAPIState& State() {
    static TAPIState state;
    return state;
}

thread_local std::string tCallerIdentity;

// The update thread: looks at the notice time, posts a due notice, waits.
class TConfigurationUpdateThread {
  public:
    TConfigurationUpdateThread() : thread_([this] { Execute(); }) {}
    ~TConfigurationUpdateThread() { Stop(); }
    void Stop() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            terminated_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void Wake() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            woken_ = true;
        }
        wake_.notify_all();
    }
    std::uint64_t Passes() const { return passes_.load(); }

  private:
    void Execute();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool terminated_ = false;
    bool woken_ = false;
    std::atomic<std::uint64_t> passes_{0};
    std::thread thread_;
};

std::mutex gThreadMutex;
std::unique_ptr<TConfigurationUpdateThread> gUpdateThread;
std::mutex gClockMutex;
std::function<TDateTime()> gClock;

TDateTime NoticeClockNow() {
    std::function<TDateTime()> clock;
    {
        std::lock_guard<std::mutex> guard(gClockMutex);
        clock = gClock;
    }
    return clock ? clock() : Now();
}

void TConfigurationUpdateThread::Execute() {
    std::int32_t wait = 1000;
    for (;;) {
        bool due = false;
        try {
            TGlobalLockGuard lock(tlStandard);
            TAPIState& s = State();
            if (s.NoticeTime != 0) {
                wait = static_cast<std::int32_t>(
                    std::llround((s.NoticeTime - NoticeClockNow()) * 86400000.0));
                if (wait < 0) {
                    s.NoticeTime = 0;
                    due = true;
                    wait = kIdleWaitMs;
                }
            } else {
                wait = kIdleWaitMs;
            }
        } catch (...) {
        }
        if (due) PostConfigUpdateToServices();
        ++passes_;
        std::unique_lock<std::mutex> guard(mutex_);
        wake_.wait_for(guard, std::chrono::milliseconds(wait),
                       [this] { return terminated_ || woken_; });
        woken_ = false;
        if (terminated_) return;
    }
}

// Stops the update thread and posts a pending notice at once. Also the
// exit handler: by then the thread-local caller identities are gone, so it
// touches only the thread and the notice time.
void StopUpdateThreadAndFlush();

std::string SettingsFilePath() {
    return ConfigFolder() + "settings.cfg";
}

// Whether settings.cfg is still the file the interface loaded or saved
// last: the same file, size, and modification and change times to the
// nanosecond. Another process that saves within the second of that load
// leaves the time in whole seconds as it was (and may leave the size), but
// not the file: the save replaces it.
bool SettingsFileUnchanged() {
    TGlobalLockGuard lock(tlStandard);
    return State().SettingsStamp.SameFileState(FileStampOf(SettingsFilePath()));
}

void DefaultIdentitySwitch(std::uint32_t uid, std::uint32_t gid, std::string& error) {
    const gid_t groups[1] = {static_cast<gid_t>(gid)};
    if (::setgroups(1, groups) != 0) {
        error = std::string("setgroups: ") + std::strerror(errno);
        return;
    }
    if (::setgid(static_cast<gid_t>(gid)) != 0) {
        error = std::string("setgid: ") + std::strerror(errno);
        return;
    }
    if (::setuid(static_cast<uid_t>(uid)) != 0) {
        error = std::string("setuid: ") + std::strerror(errno);
        return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Start

std::int32_t GetSettingsFileTime() {
    return GetFileModTime(SettingsFilePath());
}

bool IsAPIStarted() {
    return State().Initialised.load();
}

std::int32_t StartAPIInMemory() {
    TAPIState& s = State();
    TGlobalLockGuard lock(tlStandard);
    if (s.Initialised) return S_OK;
    s.InMemory = true;
    // Not a service: service messages, should any be sent, go to the
    // service processes.
    SetRunningServiceType(stDummy);
    return S_OK;
}

bool IsAPIInMemory() {
    return State().InMemory.load();
}

bool APIVariablesReady() {
    return State().Initialised.load() || State().InMemory.load();
}

std::int32_t InitAPIConfiguration(std::string_view given) {
    TAPIState& s = State();
    // A relative path names the folder it names now: a restart after the
    // settings changed finds the same installation wherever the process
    // stands by then.
    const std::string path = AbsolutePath(given);
    {
        TGlobalLockGuard lock(tlStandard);
        if (s.Initialised && path == s.SavedPath && SettingsFileUnchanged()) return S_OK;
    }
    if (path.empty()) return s.InMemory ? S_OK : InitFromInstallDir();
    {
        TGlobalLockGuard lock(tlStandard);
        s.SavedPath = path;
    }
    SetInstallFolder(SetTrailingSlash(path, true));
    TServerPaths paths = GetServerPaths();
    paths.ConfigFolder = paths.InstallFolder + "config/";
    SetServerPaths(paths);
    InitServerPaths();

    std::string error;
    if (!LoadServiceUserAndGroup(&error)) {
        CallLoggingProc("Cannot run as the service user and group: " + error);
        return E_FAILURE;
    }
    if (!PathExists(SettingsFilePath())) return E_PATH;

    bool loaded = false;
    // Taken before the load: a save while it reads is seen at the next
    // check.
    const TFileStamp stamp = FileStampOf(SettingsFilePath());
    {
        TGlobalLockGuard lock(tlStandard);
        try {
            loaded = LoadSettings(true);
        } catch (...) {
            loaded = false;
        }
    }
    // A file that could not be read (or was refused) leaves the record as
    // it was: the interface must not run on it as if it were this
    // installation's settings. An empty file is a new installation, which
    // the load accepts: the interface runs on the defaults it applied, and
    // the first save writes the whole file.
    if (!loaded) return E_FAILURE;
    {
        TGlobalLockGuard lock(tlStandard);
        s.SettingsStamp = stamp;
    }
    s.Initialised = true;
    s.InMemory = false;
    SetAPIConstantsBase(InstallFolder());
    return S_OK;
}

std::int32_t InitFromInstallDir() {
    std::int32_t result = E_PATH;
    try {
        std::string folder = GetProgramFolder();
        if (!PathExists(folder + "config/settings.cfg")) {
            const char* env = std::getenv("INSTALLDIR");
            if (env && *env) folder = SetTrailingSlash(env, true);
        }
        if (!folder.empty()) result = InitAPIConfiguration(folder);
        // Only a start that loaded settings counts as started: a failed
        // search must not let EnsureAPISettingsLoaded answer true on a
        // record that belongs to no installation.
        SetRunningServiceType(stDummy);
    } catch (...) {
    }
    return result;
}

bool EnsureAPISettingsLoaded() {
    TAPIState& s = State();
    if (s.InMemory) return true;
    if (s.Initialised && SettingsFileUnchanged()) return true;
    std::string savedPath;
    if (s.Initialised) {
        TGlobalLockGuard lock(tlStandard);
        savedPath = s.SavedPath;
    }
    if (!savedPath.empty()) {
        // Another process saved the settings: the interface starts again on
        // the installation it was started on. Another folder would hold
        // other settings, accounts and mail, or none at all.
        const std::int32_t result = InitAPIConfiguration(savedPath);
        if (result == S_OK) return true;
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 "The settings of " + savedPath + " changed and could not be loaded again (" +
                     IntToStr(result) + ")",
                 1);
        return false;
    }
    const std::string programFolder = GetProgramFolder();
    if (!programFolder.empty() && InitAPIConfiguration(programFolder) == S_OK) return true;
    return InitFromInstallDir() == S_OK;
}

// ---------------------------------------------------------------------------
// Service user and group

TServiceUserAndGroup ReadServiceUserAndGroup(std::string_view configFolder) {
    TServiceUserAndGroup result;
    std::string name;
    for (const char* candidate : {"corvane.conf", "dolven.conf"}) {
        if (PathExists(std::string(configFolder) + candidate)) {
            name = std::string(configFolder) + candidate;
            break;
        }
    }
    if (name.empty()) return result;
    result.FileFound = true;
    const std::string text = LoadFileToString(name);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(std::string_view(text).substr(start, end - start));
        const std::string lower = LowerCase(line);
        if (lower.rfind("user=", 0) == 0 && result.User.empty())
            result.User = Trim(std::string_view(line).substr(5));
        else if (lower.rfind("group=", 0) == 0 && result.Group.empty())
            result.Group = Trim(std::string_view(line).substr(6));
        start = end + 1;
    }
    return result;
}

TServiceIdentitySwitchHook& ServiceIdentitySwitchHook() {
    static TServiceIdentitySwitchHook hook;
    return hook;
}

namespace {

bool ResolveServiceIdentity(const TServiceUserAndGroup& names, std::int32_t& uid,
                            std::int32_t& gid) {
    uid = 0;
    gid = 0;
    if (names.User.empty()) return false;
    if (!LookupUnixId(names.User, uid, "/etc/passwd")) uid = 0;
    if (!names.Group.empty() && !LookupUnixId(names.Group, gid, "/etc/group")) gid = 0;
    if (uid == 0) return false;
    // Without a usable group the process would keep the root group: take
    // the user's own primary group instead.
    if (gid == 0) {
        if (const passwd* pw = ::getpwuid(static_cast<uid_t>(uid)))
            gid = static_cast<std::int32_t>(pw->pw_gid);
    }
    return true;
}

}  // namespace

bool LookupServiceIdentity(std::uint32_t& uid, std::uint32_t& gid) {
    std::int32_t u = 0;
    std::int32_t g = 0;
    const bool found = ResolveServiceIdentity(ReadServiceUserAndGroup(ConfigFolder()), u, g);
    uid = static_cast<std::uint32_t>(u);
    gid = static_cast<std::uint32_t>(g);
    return found;
}

bool LoadServiceUserAndGroup(std::string* error) {
    const TServiceUserAndGroup names = ReadServiceUserAndGroup(ConfigFolder());
    std::int32_t uid = 0;
    std::int32_t gid = 0;
    if (!ResolveServiceIdentity(names, uid, gid)) return true;
    // The process may already run as the service user (a second start).
    if (::getuid() == static_cast<uid_t>(uid) && ::geteuid() == static_cast<uid_t>(uid) &&
        ::getgid() == static_cast<gid_t>(gid) && !ServiceIdentitySwitchHook().IsSet())
        return true;
    std::string failure;
    if (!ServiceIdentitySwitchHook().CallIfSet(static_cast<std::uint32_t>(uid),
                                               static_cast<std::uint32_t>(gid), failure))
        DefaultIdentitySwitch(static_cast<std::uint32_t>(uid), static_cast<std::uint32_t>(gid),
                              failure);
    if (failure.empty()) return true;
    if (error) *error = "user " + names.User + ", group " + names.Group + ": " + failure;
    return false;
}

// ---------------------------------------------------------------------------
// Caller identity and flags

std::string GetAPICaller() {
    return tCallerIdentity.empty() ? "System/API" : tCallerIdentity;
}
std::string GetAPICallerRaw() {
    return tCallerIdentity;
}
void SetAPICaller(std::string_view who) {
    tCallerIdentity = std::string(who);
}

bool APISettingsModified() {
    return State().Modified.load();
}
void SetAPISettingsModified(bool modified) {
    State().Modified = modified;
}

bool RemoveGroupwareOnDelete() {
    return State().RemoveGroupware.load();
}
void SetRemoveGroupwareOnDelete(bool remove) {
    State().RemoveGroupware = remove;
}

// ---------------------------------------------------------------------------
// Save and notice

std::int32_t SaveAPISettings(bool notify, bool touchOnly) {
    std::int32_t result = E_FAILURE;
    State().Modified = false;
    // In memory there is no installation to write to.
    if (State().InMemory) return E_FAILURE;
    {
        TGlobalLockGuard lock(tlStandard);
        try {
            if (SaveSettings(false, touchOnly, GetAPICaller())) result = S_OK;
        } catch (...) {
        }
        // Our own save must not look like another process's at the next
        // EnsureAPISettingsLoaded.
        if (result == S_OK) State().SettingsStamp = FileStampOf(SettingsFilePath());
    }
    if (notify) ScheduleConfigUpdateNotice();
    return result;
}

std::int32_t SaveAndNotifySettings() {
    return SaveAPISettings(true, false);
}

void APIFlush() {
    if (APISettingsModified()) SaveAndNotifySettings();
}

void ScheduleConfigUpdateNotice() {
    try {
        {
            std::lock_guard<std::mutex> guard(gThreadMutex);
            if (!gUpdateThread) {
                gUpdateThread = std::make_unique<TConfigurationUpdateThread>();
                static bool registered = false;
                if (!registered) {
                    registered = true;
                    std::atexit(StopUpdateThreadAndFlush);
                }
            }
        }
        TGlobalLockGuard lock(tlStandard);
        State().NoticeTime = NoticeClockNow() + kNoticeDelayDays;
    } catch (...) {
    }
}

void PostConfigUpdateToServices() {
    for (TServiceType service : {stSMTP, stPOP3, stCalendar, stIM, stControl})
        PostServiceMessage(service, WM_ServiceReload, SR_Reload, 0);
}

bool ReloadAllServices() {
    LogObjectChange(GetAPICaller(), "Reloading services", "All");
    return PostServiceMessage(stControl, WM_ServiceReloadAll, 0, 0);
}

std::int32_t APIRestoreConfiguration(std::string_view archive, std::string_view password) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string key =
        password.empty() ? std::string(MailServer().C_System_Tools_AutoBackup_Password.view())
                         : std::string(password);
    return RestoreConfiguration(archive, key, 0, "") ? S_OK : E_FAILURE;
}

std::int32_t APIBackupConfiguration(std::string_view archive) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string password(MailServer().C_System_Tools_AutoBackup_Password.view());
    return BackupConfiguration(archive, password, "", false, false, 0, nullptr) ? S_OK : E_FAILURE;
}

bool APIMoveSpamFolderFiles(std::string_view mailboxFolder, bool toIMAP) {
    return AccountStoreServices().MoveSpamFolderFiles.CallIfSet(mailboxFolder, toIMAP);
}

TSpamIndexFolderHook& SpamIndexFolderHook() {
    static TSpamIndexFolderHook* const hook = new TSpamIndexFolderHook;
    return *hook;
}

std::int32_t APISpamIndexNow(std::string_view address) {
    if (!IsAPIStarted()) return E_CONFIG;
    std::int32_t result = E_FAILURE;
    if (address.empty()) {
        result = S_OK;
    } else {
        std::string mailbox;
        std::string domain;
        SplitAddress(address, mailbox, domain, false);
        const std::int32_t no = FindAccountRecordNo(domain, mailbox);
        if (no < 0) return E_FAILURE;
        TUserSetting setting;
        if (!ReadAccountRecord(domain, setting, no) || !setting.Variant.User.SpamAdmin)
            return E_FAILURE;
        result = S_OK;
        std::string folder;
        GetAccountMailboxPath(setting.Variant.User.MailboxPath.view(), false, {}, folder);
        std::string genuine;
        GetAccountMailboxPath(setting.Variant.User.MailboxPath.view(),
                              setting.Variant.User.Protocols != 0, {}, genuine);
        try {
            SpamIndexFolderHook().CallIfSet(genuine, false);
            SpamIndexFolderHook().CallIfSet(folder + "~spam/", true);
        } catch (...) {
            // A folder the indexer cannot learn from leaves the others as
            // they are; the indexing has no result of its own.
        }
    }
    PipeSendCall(stSMTP, 1440, 0, 0, false, 0);
    return result;
}

std::int32_t APIGetDomainIndex(std::string_view domain) {
    return GetDomainIndex(domain, true);
}

void LogServiceStartStop(bool wasRunning, bool isRunning, std::uint8_t serviceType,
                         std::string_view who) {
    LogServiceStartStop(wasRunning, isRunning, static_cast<TServiceType>(serviceType), who);
}

void SetConfigUpdateClock(std::function<TDateTime()> clock) {
    std::lock_guard<std::mutex> guard(gClockMutex);
    gClock = std::move(clock);
}

void WakeConfigUpdateThread() {
    std::lock_guard<std::mutex> guard(gThreadMutex);
    if (gUpdateThread) gUpdateThread->Wake();
}

std::uint64_t ConfigUpdateThreadPasses() {
    std::lock_guard<std::mutex> guard(gThreadMutex);
    return gUpdateThread ? gUpdateThread->Passes() : 0;
}

namespace {
void StopUpdateThreadAndFlush() {
    std::unique_ptr<TConfigurationUpdateThread> thread;
    {
        std::lock_guard<std::mutex> guard(gThreadMutex);
        thread = std::move(gUpdateThread);
    }
    if (thread) thread->Stop();
    bool pending = false;
    {
        TGlobalLockGuard lock(tlStandard);
        pending = State().NoticeTime != 0;
        State().NoticeTime = 0;
    }
    if (pending) PostConfigUpdateToServices();
}

}  // namespace

void DoneAPIConfiguration() {
    StopUpdateThreadAndFlush();
    tCallerIdentity.clear();
    TGlobalLockGuard lock(tlStandard);
    State().SavedPath.clear();
}

void ResetAPIConfiguration() {
    DoneAPIConfiguration();
    TAPIState& s = State();
    s.Initialised = false;
    s.InMemory = false;
    {
        TGlobalLockGuard lock(tlStandard);
        s.SettingsStamp = TFileStamp();
    }
    s.Modified = false;
    s.RemoveGroupware = true;
}

}  // namespace corvane
