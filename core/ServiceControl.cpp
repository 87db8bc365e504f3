#include "core/ServiceControl.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceProcess.h"
#include "net/pipe/PipeObjs.h"
#include "net/socket/SocketsUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

namespace {

std::mutex gWatchdogMutex;
TDateTime gLastWatchdogRun = 0;

std::mutex gStartupMutex;
TServiceStartup gStartupCopy[5] = {};

// The var folder of the installation with the permissions of a pipe folder;
// '' while the installation is unknown.
std::string PipeFolder() {
    const std::string install = InstallFolder();
    if (install.empty()) return {};
    const std::string var = install + "var/";
    struct stat st {};
    std::string group;
    const bool withGroup = FindCmdLineOption("group", group) && !group.empty();
    const mode_t mode = withGroup ? 0750 : 0700;
    if (::stat(var.c_str(), &st) != 0) {
        ForceDirectories(var);
        ::chmod(var.c_str(), mode);
    } else if (st.st_uid == ::geteuid() && (st.st_mode & 0777 & ~mode) != 0) {
        // A folder open to every user would let anyone plant a pipe.
        ::chmod(var.c_str(), mode);
    }
    return var;
}

// The pipe of the process Pid answers: it connects, and its listener is
// that process.
bool PipeAnswers(TServiceType service, std::int32_t pid) {
    if (!GetPipePath()) return false;
    TPipeClient client(GetServiceName(service, false, false), 0);
    if (!client.Connected()) return false;
    return client.PeerPid == 0 || client.PeerPid == pid;
}

bool PipeCallHook(std::int32_t request, TServiceType service, std::int32_t msg, std::int32_t wParam,
                  std::int32_t lParam, std::int32_t& result) {
    result = 0;
    if (!IsServiceRunning(service)) return false;
    bool ok = false;
    const std::int32_t r =
        PipeSendCall(service, msg, wParam, lParam, request == kPipeSendCall, 0, &ok);
    if (request == kPipeSendCall) result = r;
    return ok;
}

std::string ActionWord(std::int32_t action) {
    return action == 0 ? "start" : action == 1 ? "stop" : "";
}

// Runs the service script with Action and the short name; true when it ran
// and ended with 0. A script that runs too long is killed.
bool RunServiceScript(TServiceType service, std::int32_t action) {
    const std::string script = InstallFolder() + "scripts/service.sh";
    const std::string params = ActionWord(action) + " " + GetServiceShortName(service);
    const std::int32_t pid = StartProcess(script, params, true, true);
    if (pid <= 0) {
        WriteLog(0, ltError, "SYSTEM", "Service script " + script + " could not be run", 3);
        return false;
    }
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kServiceScriptSeconds);
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            WriteLog(0, ltError, "SYSTEM",
                     "Service script " + script + " " + params + " did not end and was stopped", 3);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok)
        WriteLog(0, ltError, "SYSTEM", "Service script " + script + " " + params + " failed", 3);
    return ok;
}

TServiceStartup StartupSetting(std::size_t index) {
    const TMailServer& s = MailServer();
    switch (index) {
        case 0:
            return s.C_System_Services_SMTP_Startup;
        case 1:
            return s.C_System_Services_POP3_Startup;
        case 2:
            return s.C_System_Services_Control_Startup;
        case 3:
            return s.C_System_Services_IM_Startup;
        default:
            return s.C_System_Services_GW_Startup;
    }
}

}  // namespace

void InstallServiceControlHooks() {
    PipeFolderHook().Set(&PipeFolder);
    ServicePipeCallHook().Set(&PipeCallHook);
    ServicePipeAnswersHook().Set(&PipeAnswers);
    ServiceControlHook().Set([](TServiceType service, bool start, bool wait) {
        StartStopService(service, start, wait, false, "");
    });
}

bool PipeApiCall(TServiceType service, std::int32_t msg, std::int32_t wParam, std::int32_t lParam) {
    // Request 4096 through the seam every cross-process service message
    // takes (PipeCallHook once installed: false when the target does not
    // run, else the post without waiting for the target's result).
    std::int32_t result = 0;
    return ServicePipeCallHook().CallOr(false, kPipeCallPostMessage, service, msg, wParam, lParam,
                                        result);
}

std::int32_t PipeApiCallResult(TServiceType service, std::int32_t msg, std::int32_t wParam,
                               std::int32_t lParam) {
    if (!IsServiceRunning(service)) return 0;
    return PipeSendCall(service, msg, wParam, lParam, true, 0);
}

void LogServiceStartStop(std::string_view who, TServiceType service, bool oldState, bool newState) {
    if (oldState == newState) return;
    LogObjectChange(who, newState ? "started" : "stopped",
                    "service " + GetServiceDisplayName(service));
}

bool SendControlSocketCommand(std::string_view text) {
    TClientWinSocket socket;
    socket.SetUnixSocketPath(InstallFolder() + "var/corvaned.sock");
    if (socket.Open("", "", 0) != 0) {
        WriteLog(0, ltError, "SYSTEM", "Service launcher socket could not be reached", 3);
        return false;
    }
    char buf[256];
    if (socket.WaitForData(10000)) socket.ReceiveBuf(buf, 255);
    const bool sent = socket.SendText(text) == static_cast<std::int32_t>(text.size());
    if (sent && socket.WaitForData(10000)) socket.ReceiveBuf(buf, 255);
    socket.Close();
    return sent;
}

namespace {

std::atomic<std::int32_t> gServiceControlWaitMs{kServiceControlWaitMs};

}  // namespace

std::int32_t ServiceControlWaitMs() {
    return gServiceControlWaitMs.load();
}

void SetServiceControlWaitMs(std::int32_t ms) {
    gServiceControlWaitMs = ms;
}

bool ServiceControlRequest(TServiceType service, std::int32_t action, bool wait) {
    const bool start = action == 0;
    if (RunningServiceType() == stNone) {
        const bool ran = RunServiceScript(service, action);
        if (!wait || (action != 0 && action != 1)) return ran;
        const std::int32_t waitMs = ServiceControlWaitMs();
        TTimeOut deadline;
        SetTimeOut(waitMs, deadline);
        for (;;) {
            if (IsServiceRunning(service) == start) return true;
            if (TimeOutElapsed(deadline)) break;
            Sleep(10);
        }
        WriteLog(0, ltError, "SYSTEM",
                 "Service " + GetServiceShortName(service) + " did not " + ActionWord(action) +
                     " within " + std::to_string(waitMs / 1000) + " seconds",
                 3);
        return false;
    }
    const std::string line = "service " + std::to_string(static_cast<int>(service)) + " " +
                             std::to_string(action) + " " + (wait ? "1" : "0") + "\r\n";
    const bool sent = SendControlSocketCommand(line);
    if (!wait || !sent || (action != 0 && action != 1)) return sent;
    // The launcher waits before it replies when asked to; the state is read
    // back once.
    return IsServiceRunning(service) == start;
}

bool StartStopService(TServiceType service, bool start, bool wait, bool log, std::string_view who) {
    if (log) LogServiceStartStop(who, service, !start, start);
    return ServiceControlRequest(service, start ? 0 : 1, wait);
}

bool IsHostedServiceEnabled(TServiceType service) {
    const TMailServer& s = MailServer();
    switch (service) {
        case stIM:
            return s.C_IM_General_Disable == 0;
        case stCalendar:
            return s.C_GW_General_Disable != 1;
        case stSocks:
            return s.C_System_Services_Socks_Enabled != 0;
        case stLDAP:
            return s.Config.C_System_Services_LDAP_Enable != 0;
        case stFTP:
            return s.C_FTPService_Active != 0;
        case stSIP:
            return s.C_System_Services_SIP_Enable != 0;
        default:
            return true;
    }
}

TDateTime LastWatchdogRun() {
    std::lock_guard<std::mutex> g(gWatchdogMutex);
    return gLastWatchdogRun;
}

void SetLastWatchdogRun(TDateTime value) {
    std::lock_guard<std::mutex> g(gWatchdogMutex);
    gLastWatchdogRun = value;
}

bool RestartDeadService(bool enabled, TServiceType service, std::string_view who,
                        TLogType logKind) {
    if (!enabled) return false;
    // Alive and listening is not enough: it must answer. A process that is
    // still starting writes its pid file before it opens its pipe: while it
    // lives it gets the time to answer that a busy one gets.
    const auto answers = [service] {
        TStatistics stats{};
        return IsServiceRunning(service) && PipeGetStatistics(service, stats, true, 10000);
    };
    bool dead = !answers();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dead && IsServiceProcessAlive(service) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dead = !answers();
    }
    if (!dead) return false;
    StartStopService(service, false, true, true, "System/Watchdog");
    StartStopService(service, true, false, true, "System/Watchdog");
    WriteLog(0, logKind, "SYSTEM",
             std::string(who) + " Watchdog starting " + GetServiceName(service, true, false), 3);
    return true;
}

void RunWatchdog() {
    try {
        const TDateTime now = Now();
        {
            std::lock_guard<std::mutex> g(gWatchdogMutex);
            if (gLastWatchdogRun == 0) gLastWatchdogRun = now;
        }
        const TMailServer& s = MailServer();
        const bool smtp = s.Config.C_System_Tools_WatchDog_SMTP != 0;
        const bool pop3 = s.Config.C_System_Tools_WatchDog_POP3 != 0;
        const bool im = s.C_System_Tools_WatchDog_IM != 0;
        const bool gw = s.C_System_Tools_Watchdog_GW != 0;
        const bool control = s.C_System_Tools_Watchdog_Control != 0;
        if (!smtp && !pop3 && !im && !gw && !control) return;
        std::int32_t interval = s.Config.C_System_Tools_Watchdog_Int;
        if (interval <= 0) interval = 60;
        {
            std::lock_guard<std::mutex> g(gWatchdogMutex);
            if (now < gLastWatchdogRun + interval / 86400.0) return;
            gLastWatchdogRun = now;
        }
        switch (RunningServiceType()) {
            case stSMTP:
                RestartDeadService(control, stControl, "SMTP", ltSMTP);
                break;
            case stControl:
                RestartDeadService(smtp, stSMTP, "Control", ltControl);
                RestartDeadService(pop3, stPOP3, "Control", ltControl);
                RestartDeadService(im, stIM, "Control", ltControl);
                RestartDeadService(gw, stCalendar, "Control", ltControl);
                break;
            default:
                break;
        }
    } catch (...) {
        // The next tick tries again.
    }
}

void ServiceStartupChanged(TServiceType) {}

void StoreServiceEnabledFlags() {
    std::lock_guard<std::mutex> g(gStartupMutex);
    for (std::size_t i = 0; i < 5; ++i) gStartupCopy[i] = StartupSetting(i);
}

void ApplyServiceEnabledChanges() {
    std::lock_guard<std::mutex> g(gStartupMutex);
    for (std::size_t i = 0; i < 5; ++i) {
        const TServiceStartup now = StartupSetting(i);
        if (now != gStartupCopy[i]) ServiceStartupChanged(static_cast<TServiceType>(i));
        gStartupCopy[i] = now;
    }
}

}  // namespace corvane
