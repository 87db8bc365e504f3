// The start of a service process: the pid files in the var folder, the
// "already running" test, InitServiceProcess (pid files, privilege drop,
// message queue, the startall and stopall switches) and the plumbing that
// hands the settings and paths to the lower service and file-name code.
//
// A service's main object, while it is built, calls in this order:
// SetServiceControlHandler, CheckDaemonAlreadyRunning, CreateNTService,
// InitServiceProcess, then starts its pipe server and CreateServiceTimer.
// When it ends: ReportServiceStopping, the pipe server's stop,
// DeletePidFile and CallServiceStopHandler.
//
// A pid file holds the process id in decimal digits and no line end; the
// default one is the installation folder + "var/" + the service's short
// name + ".pid".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "net/service/ServiceTable.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/Thread.h"

namespace corvane {

class TMessageHandler;

// The service of a log kind: ltPOP3 and ltIMAP give stPOP3, ltControl and
// ltFTP stControl, ltIM, ltIMArchive and ltSIP stIM, ltCalendar stCalendar,
// every other kind stSMTP.
TServiceType LogTypeToServiceType(TLogType kind);

// The product name, a blank, the version text and " for Linux".
std::string DaemonVersionLine();

// The default pid file of the service.
void GetPidFileName(TServiceType serviceType, std::string& path);
std::string GetPidFileName(TServiceType serviceType);
// Writes the process id into Path ('' means the default file), creating
// its folder when missing; the file is replaced whole (a link planted in
// its place is replaced, never followed). False when it cannot be written.
bool WritePidFile(TServiceType serviceType, std::string_view path);
// The pid of the default pid file; -1 when the file is missing or empty, 0
// when it holds no number.
std::int32_t ReadPidFile(TServiceType serviceType);
// Deletes the default pid file of the running service (a file named by
// --pid-file stays).
void DeletePidFile();

// Whether the process Pid of a pid file answers on its pipe. Installed by
// the pipe layer; until then a live process counts as running.
using TServicePipeAnswersHook = THook<bool(TServiceType serviceType, std::int32_t pid)>;
TServicePipeAnswersHook& ServicePipeAnswersHook();
// The program of a service process (a host service: stSMTP, stPOP3,
// stControl, stIM, stCalendar), registered by the code that knows how the
// services are started; '' (the default) when it is not known.
void SetServiceProgram(TServiceType serviceType, std::string_view path);
std::string ServiceProgram(TServiceType serviceType);
// Whether the process Pid runs the service's registered program: its
// /proc/<pid>/exe (or, when that cannot be read, the first word of its
// command line) is that file. True when no program is registered.
bool IsServiceProgram(std::int32_t pid, TServiceType serviceType);
// The service (a hosted one: its host process) runs: the pid of its pid
// file is above 1, runs the service's program, is alive (kill 0) and no
// zombie, and answers on its pipe.
bool IsServiceRunning(TServiceType serviceType);
// The same without the pipe: the service's process is there, also while it
// is still starting (its pid file comes before its pipe).
bool IsServiceProcessAlive(TServiceType serviceType);

// Whether Folder holds an installation: its config/settings.cfg exists as
// a file (an empty one is a new installation). A service never starts on
// a folder without one, so that a mistyped --installdir cannot grow an
// installation of its own. False with Error naming the missing file, the
// folder and how to make an installation.
bool CheckInstallationFolder(std::string_view folder, std::string& error);

// Prints the version or the help (its usage line names the running
// program) when asked; when the service already runs
// prints "<short name> daemon already running." and ends the process with
// 1; otherwise, when anything was printed, ends it with 0.
void CheckDaemonAlreadyRunning(TServiceType serviceType);

// Starts (or stops) a service: installed by the service launcher code;
// until then the request is reported through the log and does nothing.
using TServiceControlHook = THook<void(TServiceType serviceType, bool start, bool wait)>;
TServiceControlHook& ServiceControlHook();
// The five service processes in the order they are started and stopped.
std::vector<TServiceType> StartStopOrder();
// Requests every service process in StartStopOrder, without waiting.
void StartStopAllServices(bool start);

// The folders a service writes in (the installation's var/, the log and
// the temp folder) made for the user and group Uid and Gid, missing
// parents included; such a folder that root owns inside the installation
// is handed over to them. Run by the privilege drop of InitServiceProcess
// right before the switch; failures are logged.
void PrepareServiceFolders(std::uint32_t uid, std::uint32_t gid);

// The start-up of a service process, while its main object is built:
// RunningServiceType := ServiceType; the default pid file and the one of
// --pid-file are written; DropPrivileges, which first makes the service's
// folders for the service user (PrepareServiceFolders); the message queue with Owner as
// handler; then "-startall" or "-stopall" (exactly so written). False with
// Error set, the pid files it wrote removed and the line logged, when the
// privilege drop failed: the process must end then.
bool InitServiceProcess(TServiceType serviceType, TMessageHandler* owner, std::string& error);
// InitServiceProcess for a main object that cannot go on without it: on
// failure prints "<label>: <error>" to standard error and ends the process
// with 1.
void InitServiceProcessOrExit(TServiceType serviceType, TMessageHandler* owner,
                              std::string_view label);
// The end of a service process, while its main object goes: when Started
// (InitServiceProcess succeeded), CallServiceStopHandler and
// DeletePidFile.
void FinishServiceProcess(bool started);
// Takes the service's handlers off the pipe's statistics and sessions
// calls, once nothing can call them any more.
void ResetServicePipeProcedures();
// The main object given to InitServiceProcess; nullptr before.
TMessageHandler* ServiceMainObject() noexcept;

// Installs the hooks through which the lower layers read the settings and
// paths: the file-name settings (platform, separator, alias-prefix folders,
// temporary path, name suffix) and the path reset after a chroot. Run once
// by the process start-up.
void InstallServiceProcessHooks();

// A service's start-up worker: empties the temporary folder of the
// settings (when one is set) on a thread of its own; an exception's text
// goes to LogError. Its owner joins it by destroying it.
class TTempFolderWork : public TThread {
  public:
    explicit TTempFolderWork(std::function<void(const std::string&)> logError);
    ~TTempFolderWork() override;

  protected:
    void Execute() override;

  private:
    std::function<void(const std::string&)> logError_;
};

}  // namespace corvane
