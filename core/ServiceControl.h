// Service control: starting and stopping the service processes, the calls
// that need to know whether a service runs, the watchdog that restarts dead
// services, the bookkeeping of the per-service startup settings, and the
// start-up wiring of the pipe calls.
//
// The administration program (RunningServiceType stNone) runs the script
// scripts/service.sh of the installation with the action word and the
// service's short name; a service process sends the service launcher one
// line, "service <type> <action> <wait>" + CR LF, over its socket
// var/corvaned.sock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"

namespace corvane {

// How long a start or stop with Wait waits for the new state.
inline constexpr std::int32_t kServiceControlWaitMs = 5000;
// The wait that the next starts and stops with Wait take:
// kServiceControlWaitMs unless SetServiceControlWaitMs set another (a test
// that waits out a start that never comes).
std::int32_t ServiceControlWaitMs();
void SetServiceControlWaitMs(std::int32_t ms);
// How long the service script may run.
inline constexpr std::int32_t kServiceScriptSeconds = 60;

// Installs the hooks through which the lower layers reach the pipes and
// the service control: the pipe folder (the installation's var folder,
// made mode 0700, or 0750 when the service runs with a group option), the
// pipe path of SendServiceMessage and PostServiceMessage, the pipe answer
// of IsServiceRunning, and the start and stop of StartStopAllServices. Run
// once by the process start-up.
void InstallServiceControlHooks();

// Request 4096 when the service runs: true when the 20 bytes were written.
bool PipeApiCall(TServiceType service, std::int32_t msg, std::int32_t wParam, std::int32_t lParam);
// Request 4099 when the service runs: its result, 0 when it does not run.
std::int32_t PipeApiCallResult(TServiceType service, std::int32_t msg, std::int32_t wParam,
                               std::int32_t lParam);

// The maintenance-log line of a service start or stop by Who.
void LogServiceStartStop(std::string_view who, TServiceType service, bool oldState, bool newState);

// Action 0 starts, 1 stops. See the module comment for the two paths. With
// Wait: true only when the service reached the new state (within
// ServiceControlWaitMs from the administration program; read once after
// the launcher's reply in a service process). Without Wait: true when the
// request was made (the script ended with 0, or the launcher connected).
bool ServiceControlRequest(TServiceType service, std::int32_t action, bool wait);
// One line to the launcher socket: reads a greeting and a reply of at most
// 255 bytes each (each waited for at most 10 s) and discards them. True
// when the connection was made and the line sent.
bool SendControlSocketCommand(std::string_view text);
// With Log, LogServiceStartStop(Who, service, !Start, Start) first; then
// ServiceControlRequest. The result is ServiceControlRequest's.
bool StartStopService(TServiceType service, bool start, bool wait, bool log, std::string_view who);

// Whether the settings switch a hosted service on (IM, groupware, SOCKS,
// LDAP, FTP, SIP); true for every other service.
bool IsHostedServiceEnabled(TServiceType service);

// The watchdog tick of the SMTP and Control processes (their minute
// timer): after each watchdog interval (60 s when the setting is 0), the
// SMTP process restarts a dead Control process, the Control process dead
// SMTP, POP3, IM and Calendar processes, each as its switch allows.
void RunWatchdog();
// When Enabled and the service is dead (not running, or running without
// answering the statistics request): stop with wait, start, and the log
// line Who + " Watchdog starting " + host protocol word to LogKind. True
// when it restarted the service.
bool RestartDeadService(bool enabled, TServiceType service, std::string_view who, TLogType logKind);
// The time of the watchdog's last check (0 before the first tick).
TDateTime LastWatchdogRun();
void SetLastWatchdogRun(TDateTime value);

// Copies the five startup settings (SMTP, POP3, Control, IM, Calendar).
void StoreServiceEnabledFlags();
// ServiceStartupChanged for each service whose startup setting differs from
// the copy, then the copy again.
void ApplyServiceEnabledChanges();
// Nothing on this platform.
void ServiceStartupChanged(TServiceType service);

}  // namespace corvane
