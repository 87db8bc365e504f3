// The service front of a daemon: the daemon-mode switch, the service
// application and service objects with their start and stop handlers, the
// help and version texts of the daemon command line, the privilege drop
// and the timer of a service.
//
// A service program calls ServiceApplication().Initialize(DaemonMode()),
// CreateForm for its main object (whose constructor runs the start-up
// steps of core/ServiceProcess), then Run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/service/DaemonApplication.h"
#include "platform/os/Timer.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// False when the command line carries "systray" or "nodaemon", else true;
// decided once by DetermineDaemonMode (run by the first call).
bool DaemonMode();
bool DetermineDaemonMode();

class TService : public TComponent {
  public:
    using TControlHandler = void (*)(std::uint32_t control);
    using TComponent::TComponent;
    // No control handler on this platform.
    virtual TControlHandler GetControlHandler() { return nullptr; }
};

class TNTService;
// A start or stop handler; Started (or Stopped) is for the handler to set.
using TStartEvent = std::function<void(TService* sender, bool& started)>;

class TNTService : public TService {
  public:
    using TService::TService;
    // A handler that does nothing.
    TControlHandler GetControlHandler() override;

    TStartEvent OnStart;
    TStartEvent OnStop;
};

// The process's service object; nullptr before CreateNTService.
TNTService* NTService();
// Makes the process's service object with the two handlers (a second call
// replaces it). The texts are accepted and not kept.
TNTService* CreateNTService(TStartEvent onStart, TStartEvent onStop, std::string_view serviceId,
                            std::string_view description, std::string_view displayName);
// Frees the service object.
void FreeNTService();
// Accepts the handler and ignores it.
void SetServiceControlHandler(TService::TControlHandler handler);
// Does nothing on this platform.
void ReportServiceStopping();
// Calls OnStop of the service object (Sender = that object) when assigned.
void CallServiceStopHandler();
// A timer with the event, interval and state, owned by Owner when given.
TTimer* CreateServiceTimer(TTimerEvent onTimer, std::int32_t intervalMs, bool enabled,
                           TComponent* owner = nullptr);

class TServiceApplication : public TObject {
  public:
    // Stores the flag and daemonises the daemon application (Fork = Daemon,
    // all five signals taken over).
    void Initialize(bool daemon);
    // CreateOwnedComponent of the daemon application.
    template <class T, class... Args>
    T* CreateForm(T*& reference, Args&&... args) {
        return GetDaemonApplication()->CreateOwnedComponent(reference, std::forward<Args>(args)...);
    }
    // Run of the daemon application.
    void Run();
    bool Daemon() const noexcept { return daemon_; }

  private:
    bool daemon_ = true;
};

TServiceApplication& ServiceApplication();

// ---------------------------------------------------------------------------
// Command line

// The usage text, line by line with LF ends, for the program ProgramName
// (the file name it was started as); the first line names Product.
std::string DaemonUsageText(std::string_view programName, std::string_view product);
// "help" or "?" print VersionLine, then the usage text; "version" prints
// VersionLine (after the usage when both are given). True when anything
// was printed.
bool HandleHelpAndVersion(std::string_view programName, std::string_view product,
                          std::string_view versionLine);

// ---------------------------------------------------------------------------
// Privilege drop

// Run after a chroot: makes the installation folder "/" and derives the
// data paths again. Installed by the settings start-up (core).
using TChrootPathsHook = THook<void()>;
TChrootPathsHook& ChrootPathsHook();
// Keeps CAP_NET_BIND_SERVICE in the effective and permitted sets through
// libcap. Installed by the libcap binding; true when it applied the set.
using TKeepBindCapabilityHook = THook<bool()>;
TKeepBindCapabilityHook& KeepBindCapabilityHook();

// Makes the folders the service writes in usable by the user and group it
// is about to switch to; it reports its own failures.
using TPrepareServiceFolders = std::function<void(std::uint32_t uid, std::uint32_t gid)>;

// The options "user", "group", "chroot" and "capabilities" applied: chroot
// (then chdir "/"), the open-file limit 65536, and when a user is given the
// switch to it (supplementary groups dropped for the user's own, then
// setgid, then setuid; the group is the "group" option, else the user's
// primary group). Right before that switch, while the process still has
// its rights, PrepareFolders (when given) runs with the ids switched to.
// A process started as root that switched keeps only
// CAP_NET_BIND_SERVICE. A group without a user changes nothing. False with
// Error set when a name cannot be resolved or a step fails: the service
// must not start then. On success the service object's OnStart runs.
bool DropPrivileges(std::string& error, const TPrepareServiceFolders& prepareFolders = {});

// Keeps CAP_NET_BIND_SERVICE (and no other capability) after the switch
// from root to another user; failures are reported through the logging
// hook and otherwise ignored.
void KeepBindCapability(bool userSwitched);

// Runs the program "config" of the program's folder and waits for it.
void LaunchConfigurationProgram();

// ---------------------------------------------------------------------------
// Process figures

struct TStatistics;

// Fills the process figures of Stats: the process memory is the virtual
// memory size of this process's stat file (left as it was when the file
// cannot be read), the peak memory and page-file figures are 0, and the
// server and client connection peaks are raised to the current counts
// when these are higher.
void UpdateProcessStatistics(TStatistics& stats);

}  // namespace corvane
