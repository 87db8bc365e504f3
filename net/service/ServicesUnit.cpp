/*
 * Holds the process's single service object and carries a daemon through its start: command-line
 * switches, help output, the privilege drop and the start handler. DropPrivileges is the core and
 * depends on its order: names are resolved first, then come the chroot and the open-file limit,
 * then the folders, groups and user, and last the capabilities and OnStart. The service object
 * sits behind one mutex that guards the pointer but not the object's use. A service object must be
 * created before DropPrivileges for its OnStart to run.
 */
#include "net/service/ServicesUnit.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "net/pipe/PipeUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/ProcessInfo.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::mutex gServiceMutex;
std::unique_ptr<TNTService> gNTService;

// Gives TNTService a handler that can be called without a null check, unlike the null pointer of
// the base class.
void NoControl(std::uint32_t) {}

std::string SystemError(int err) {
    return std::strerror(err);
}

// The name and primary group of the first /etc/passwd line of Uid; false
// when there is none.
bool PasswdEntryOf(std::int32_t uid, std::string& name, std::int32_t& gid) {
    const std::string text = LoadFileToString("/etc/passwd");
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // For a last line without a line feed this moves past the end of the text, which ends the
        // loop.
        pos = end + 1;
        // name:password:uid:gid:...
        std::string fields[4];
        std::size_t from = 0;
        int n = 0;
        // Each field must end in a colon, so a line with fewer than four colons is skipped.
        // "mail:x:8:12:Mail:/:" gives name "mail", uid "8" and gid "12".
        for (; n < 4; ++n) {
            const std::size_t colon = line.find(':', from);
            if (colon == std::string::npos) break;
            fields[n] = line.substr(from, colon - from);
            from = colon + 1;
        }
        // The uid is compared as text, so "08" does not match 8. The empty group field must be
        // refused here because strtol would turn it into 0, which is root's group.
        if (n < 4 || fields[2] != std::to_string(uid) || fields[3].empty()) continue;
        char* e = nullptr;
        const long g = std::strtol(fields[3].c_str(), &e, 10);
        // Refuses trailing characters such as "12a" and values that do not fit the 32-bit gid; the
        // search then goes on with the next line.
        if (*e != 0 || g < 0 || g > 0x7fffffff) continue;
        name = fields[0];
        gid = static_cast<std::int32_t>(g);
        return true;
    }
    return false;
}

}  // namespace

bool DetermineDaemonMode() {
    std::string value;
    return !(FindCmdLineOption("systray", value) || FindCmdLineOption("nodaemon", value));
}

bool DaemonMode() {
    // The command line is read once, on the first call, and later calls return the same answer.
    static const bool mode = DetermineDaemonMode();
    return mode;
}

TService::TControlHandler TNTService::GetControlHandler() {
    return &NoControl;
}

// The lock covers only reading the pointer. The caller does not own the object, and the pointer is
// invalid once FreeNTService or another CreateNTService has run.
TNTService* NTService() {
    std::lock_guard<std::mutex> guard(gServiceMutex);
    return gNTService.get();
}

TNTService* CreateNTService(TStartEvent onStart, TStartEvent onStop, std::string_view,
                            std::string_view, std::string_view) {
    auto service = std::make_unique<TNTService>(nullptr);
    // Both handlers are in place before the object is published under the lock, so NTService never
    // returns one that is half set up.
    service->OnStart = std::move(onStart);
    service->OnStop = std::move(onStop);
    std::lock_guard<std::mutex> guard(gServiceMutex);
    // A former service object is destroyed here while the mutex is held, so nothing its handlers
    // own may call NTService from a destructor.
    gNTService = std::move(service);
    return gNTService.get();
}

void FreeNTService() {
    // Declared before the guard so that it is destroyed after it: the object dies with the mutex
    // already released, and destructors of what its handlers own may call NTService.
    std::unique_ptr<TNTService> old;
    std::lock_guard<std::mutex> guard(gServiceMutex);
    old = std::move(gNTService);
}

void SetServiceControlHandler(TService::TControlHandler) {}

void ReportServiceStopping() {}

void CallServiceStopHandler() {
    // The lock is released again before the handler runs, so OnStop may itself call NTService
    // without deadlocking on the non-recursive mutex.
    TNTService* service = NTService();
    if (service != nullptr && service->OnStop) {
        bool stopped = true;
        service->OnStop(service, stopped);
    }
}

TTimer* CreateServiceTimer(TTimerEvent onTimer, std::int32_t intervalMs, bool enabled,
                           TComponent* owner) {
    auto* timer = new TTimer(owner);
    timer->SetOnTimer(std::move(onTimer));
    timer->SetInterval(intervalMs);
    // Set last, so that a timer enabled here already has its handler and interval.
    timer->SetEnabled(enabled);
    return timer;
}

void TServiceApplication::Initialize(bool daemon) {
    daemon_ = daemon;
    GetDaemonApplication()->Daemonize(daemon, true, true, true, true, true);
}

void TServiceApplication::Run() {
    GetDaemonApplication()->Run();
}

TServiceApplication& ServiceApplication() {
    static TServiceApplication app;
    return app;
}

std::string DaemonUsageText(std::string_view programName, std::string_view product) {
    std::string t;
    t += std::string(product) + " service daemon\n";
    t += "\n";
    t += "Usage: " + std::string(programName) + " [options]\n";
    t += "\n";
    t += "Options:\n";
    t += "--user=xxx          Run the daemon as user xxx\n";
    t += "--group=xxx         Run the daemon as group xxx\n";
    t += "--chroot=xxx        Chroot the daemon during startup to the xxx path\n";
    t += "--capabilities=xxx  Textual representation of capability sets\n";
    t += "--pid-file=xxx      Path to pid file used by the daemon\n";
    t += "--installdir=xxx    Full path to the installation directory\n";
    t += "--nodaemon          Start up as a regular command line process\n";
    t += "--help              This help screen\n";
    t += "--version           Daemon version\n";
    return t;
}

bool HandleHelpAndVersion(std::string_view programName, std::string_view product,
                          std::string_view versionLine) {
    std::string value;
    bool printed = false;
    if (FindCmdLineOption("help", value) || FindCmdLineOption("?", value)) {
        // The length is passed explicitly because a string_view need not end in a zero byte. With
        // both options given, this line appears before the usage text and once more after it.
        std::printf("%.*s\n", static_cast<int>(versionLine.size()), versionLine.data());
        std::fputs(DaemonUsageText(programName, product).c_str(), stdout);
        printed = true;
    }
    if (FindCmdLineOption("version", value)) {
        std::printf("%.*s\n", static_cast<int>(versionLine.size()), versionLine.data());
        printed = true;
    }
    std::fflush(stdout);
    return printed;
}

TChrootPathsHook& ChrootPathsHook() {
    // Created on first use, so it can be installed at any point of start-up, whatever the
    // initialisation order of other source files.
    static TChrootPathsHook hook;
    return hook;
}

TKeepBindCapabilityHook& KeepBindCapabilityHook() {
    static TKeepBindCapabilityHook hook;
    return hook;
}

void KeepBindCapability(bool userSwitched) {
    // The libcap binding raises CAP_NET_BIND_SERVICE when it is there.
    if (KeepBindCapabilityHook().IsSet() && !KeepBindCapabilityHook().CallOr(false))
        CallLoggingProc("Privilege drop: libcap could not keep CAP_NET_BIND_SERVICE");
    // A process that stays root keeps its full capability set; the reduction below is only for one
    // that changed user.
    if (!userSwitched) return;
    // Whatever the library did, a process that left root keeps exactly this
    // one capability: the permitted set kept over the switch would
    // otherwise still hold every capability of root.
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    // Zero means the calling thread. Linux keeps capabilities per thread, so threads that already
    // run would keep their own sets; call this before starting any.
    header.pid = 0;
    // Version 3 splits each set into two 32-bit halves. The bind capability is number 10, so its
    // bit 1 << 10 lies in the first half; the zeroed second half clears capabilities 32 and up.
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    if (::syscall(SYS_capset, &header, data) != 0) {
        // Saved at once, because the second capset call may overwrite errno before the message is
        // built.
        const int err = errno;
        // Without kept capabilities the set is already empty; try that.
        __user_cap_data_struct none[2]{};
        ::syscall(SYS_capset, &header, none);
        CallLoggingProc("Privilege drop: CAP_NET_BIND_SERVICE not kept: " + SystemError(err));
    }
    ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
}

bool DropPrivileges(std::string& error, const TPrepareServiceFolders& prepareFolders) {
    error.clear();
    std::string user, group, chrootPath, capabilities;
    FindCmdLineOption("user", user);
    FindCmdLineOption("group", group);
    FindCmdLineOption("chroot", chrootPath);
    FindCmdLineOption("capabilities", capabilities);  // read; only one capability is ever kept
    const bool startedAsRoot = ::getuid() == 0;

    std::int32_t uid = 0, gid = 0;
    // Names are resolved before the chroot, while /etc/passwd and /etc/group are still the
    // system's own. An unknown group is an error even when no user is given and the group would
    // not be used.
    if (!user.empty() && !LookupUnixId(user, uid, "/etc/passwd")) {
        error = "Cannot drop privileges: user " + user + " not found";
        return false;
    }
    if (!group.empty() && !LookupUnixId(group, gid, "/etc/group")) {
        error = "Cannot drop privileges: group " + group + " not found";
        return false;
    }
    // A user without a group runs in the user's own group, never in root's.
    std::string userName;
    std::int32_t primaryGroup = 0;
    // A uid of 0 means that no user was given or that it resolved to root; in both cases the
    // switch below is skipped. The entry is looked up even when a group is given, since initgroups
    // needs the user's name.
    const bool hasEntry = uid != 0 && PasswdEntryOf(uid, userName, primaryGroup);
    if (uid != 0 && group.empty()) {
        if (!hasEntry) {
            error = "Cannot drop privileges: no group for user " + user + " (use --group)";
            return false;
        }
        gid = primaryGroup;
    }

    if (!chrootPath.empty()) {
        if (::chroot(chrootPath.c_str()) != 0) {
            error = "Cannot chroot to " + chrootPath + ": " + SystemError(errno);
            return false;
        }
        // chroot leaves the working directory where it was, possibly outside the new root, and
        // relative paths would still reach there.
        if (::chdir("/") != 0) {
            error = "Cannot change to / after chroot: " + SystemError(errno);
            return false;
        }
        // Runs before the folders are prepared, so that paths derived again for the new root are
        // already in force.
        ChrootPathsHook().CallIfSet();
    }

    // Set before the user switch because raising the hard limit needs root's rights. A refusal
    // does not stop the start.
    rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_NOFILE, &limit);

    bool switched = false;
    if (uid != 0) {
        // After the switch the service could no longer make (or take over)
        // the folders it writes its pipes, pid file and logs in.
        if (prepareFolders)
            prepareFolders(static_cast<std::uint32_t>(uid), static_cast<std::uint32_t>(gid));
        const gid_t groupId = static_cast<gid_t>(gid);
        // Root's supplementary groups survive setgid and setuid, so they are replaced first. With
        // a passwd entry the user's own groups are loaded; without one the list shrinks to the
        // single target group.
        const int groupsResult =
            hasEntry ? ::initgroups(userName.c_str(), groupId) : ::setgroups(1, &groupId);
        if (groupsResult != 0) {
            error = "Cannot set the supplementary groups of " + user + ": " + SystemError(errno);
            return false;
        }
        // The group must change before the user: after setuid the process no longer has the right
        // to choose a group.
        if (::setgid(static_cast<gid_t>(gid)) != 0) {
            error = "Cannot set group " + std::to_string(gid) + ": " + SystemError(errno);
            return false;
        }
        if (::setuid(static_cast<uid_t>(uid)) != 0) {
            error = "Cannot set user " + user + ": " + SystemError(errno);
            return false;
        }
        // Compares real and effective ids, then tries to become root again. If that attempt
        // succeeds, the switch was not permanent and the start is refused.
        if (::getuid() != static_cast<uid_t>(uid) || ::geteuid() != static_cast<uid_t>(uid) ||
            ::getgid() != static_cast<gid_t>(gid) || ::getegid() != static_cast<gid_t>(gid) ||
            (startedAsRoot && ::setuid(0) == 0)) {
            error = "Cannot drop privileges to user " + user;
            return false;
        }
        switched = true;
    }

    // Comes after setuid, because leaving uid 0 clears the effective capabilities, so a set
    // applied earlier would not last.
    if (startedAsRoot) KeepBindCapability(switched);

    // Runs last, so what OnStart creates belongs to the switched user and is subject to its
    // rights. The sender is null here, whereas OnStop receives the service object, so a shared
    // handler must allow for both.
    if (TNTService* service = NTService(); service != nullptr && service->OnStart) {
        bool started = true;
        service->OnStart(nullptr, started);
    }
    return true;
}

void LaunchConfigurationProgram() {
    StartProcess(GetProgramFolder() + "config", "", false, false);
}

void UpdateProcessStatistics(TStatistics& stats) {
    PROCESS_MEMORY_COUNTERS counters{};
    if (GetProcessMemoryInfo(static_cast<std::int32_t>(::getpid()), counters))
        stats.WorkingSetSize = counters.WorkingSetSize;
    stats.PeakWorkingSetSize = 0;
    stats.PageFileUsage = 0;
    // The peaks only rise here: with 12 current connections and a peak of 9 the peak becomes 12,
    // and when the count falls to 5 it stays 12.
    if (stats.ServerPeak < stats.Server) stats.ServerPeak = stats.Server;
    if (stats.ClientPeak < stats.Client) stats.ClientPeak = stats.Client;
}

}  // namespace corvane
