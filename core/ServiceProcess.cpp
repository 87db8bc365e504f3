#include "core/ServiceProcess.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ProductVersion.h"
#include "core/ServerPaths.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServicesUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

std::atomic<TMessageHandler*> gMainObject{nullptr};
std::string gExtraPidFile;

// The switch Name written with exactly one leading '-', compared
// case-sensitively.
bool HasExactSwitch(std::string_view name) {
    for (const std::string& arg : CommandLineArgs())
        if (arg.size() == name.size() + 1 && arg[0] == '-' &&
            arg.compare(1, name.size(), name) == 0)
            return true;
    return false;
}

// Makes Folder, with any missing parent, owned by Uid and Gid. An existing
// Folder that root owns is handed over too when it lies inside the
// installation (a start as root made it before the switch); any other
// existing folder is left as it is. Failures are logged.
void MakeFolderFor(const std::string& folder, std::uint32_t uid, std::uint32_t gid,
                   const std::string& install) {
    if (folder.empty() || folder.front() != '/') return;
    const std::string path = SetTrailingSlash(folder);
    const auto fail = [&](const std::string& part, int err) {
        WriteLog(0, ltError, "SYSTEM",
                 "Folder " + part + " could not be made for the service user " +
                     std::to_string(uid) + ": " + std::strerror(err),
                 3);
    };
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        struct stat st {};
        if (::lstat(part.c_str(), &st) == 0) {
            const bool leaf = slash + 1 == path.size();
            const bool inside = path.rfind(install, 0) == 0 && path.size() > install.size();
            if (leaf && inside && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                ::lchown(part.c_str(), uid, gid) != 0)
                fail(part, errno);
            continue;
        }
        if (errno != ENOENT) return fail(part, errno);
        if (::mkdir(part.c_str(), 0770) != 0 && errno != EEXIST) return fail(part, errno);
        if (::lchown(part.c_str(), uid, gid) != 0) return fail(part, errno);
    }
}

}  // namespace

void PrepareServiceFolders(std::uint32_t uid, std::uint32_t gid) {
    const std::string install = SetTrailingSlash(InstallFolder());
    const TMailServer& s = MailServer();
    for (const std::string& folder : {install + "var/", s.C_System_Storage_Dir_LogPath.str(),
                                      s.C_System_Storage_Dir_TempPath.str()})
        MakeFolderFor(folder, uid, gid, install);
}

TServiceType LogTypeToServiceType(TLogType kind) {
    switch (kind) {
        case ltPOP3:
        case ltIMAP:
            return stPOP3;
        case ltControl:
        case ltFTP:
            return stControl;
        case ltIM:
        case ltIMArchive:
        case ltSIP:
            return stIM;
        case ltCalendar:
            return stCalendar;
        default:
            return stSMTP;
    }
}

std::string DaemonVersionLine() {
    return std::string(ProductName) + " " + std::string(ProgramVersionText) + " for Linux";
}

void GetPidFileName(TServiceType serviceType, std::string& path) {
    path = InstallFolder() + "var/" + GetServiceShortName(serviceType) + ".pid";
}

std::string GetPidFileName(TServiceType serviceType) {
    std::string path;
    GetPidFileName(serviceType, path);
    return path;
}

bool WritePidFile(TServiceType serviceType, std::string_view path) {
    const std::string file = path.empty() ? GetPidFileName(serviceType) : std::string(path);
    const std::size_t slash = file.rfind('/');
    if (slash != std::string::npos) ForceDirectories(file.substr(0, slash + 1));
    if (ReplaceFileAtomic(file, std::to_string(::getpid()), true)) {
        // Readable by all, so that the administration program and the
        // service itself after its privilege drop can tell who runs.
        ::chmod(file.c_str(), 0644);
        return true;
    }
    WriteLog(0, ltError, "SYSTEM", "Pid file " + file + " could not be written", 3);
    return false;
}

std::int32_t ReadPidFile(TServiceType serviceType) {
    const std::string text = LoadFileToString(GetPidFileName(serviceType));
    if (text.empty()) return -1;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != 0 || value < 0 || value > 0x7fffffff) return 0;
    return static_cast<std::int32_t>(value);
}

void DeletePidFile() {
    const TServiceType running = RunningServiceType();
    if (running == stNone) return;
    // Only a pid file of this process is removed.
    if (ReadPidFile(running) == ::getpid()) RemoveFile(GetPidFileName(running));
}

TServicePipeAnswersHook& ServicePipeAnswersHook() {
    static TServicePipeAnswersHook hook;
    return hook;
}

namespace {

std::mutex gProgramsMutex;
std::string gPrograms[stNone + 1];

// The real path of Path ('' when it cannot be resolved).
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

void SetServiceProgram(TServiceType serviceType, std::string_view path) {
    if (serviceType > stNone) return;
    std::lock_guard<std::mutex> g(gProgramsMutex);
    gPrograms[serviceType] = std::string(path);
}

std::string ServiceProgram(TServiceType serviceType) {
    if (serviceType > stNone) return {};
    std::lock_guard<std::mutex> g(gProgramsMutex);
    return gPrograms[serviceType];
}

bool IsServiceProgram(std::int32_t pid, TServiceType serviceType) {
    const std::string program = ServiceProgram(serviceType);
    if (program.empty()) return true;
    const std::string expected = RealPath(program);
    if (expected.empty()) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string exe(buf, static_cast<std::size_t>(n));
        // A program replaced on disk while it runs.
        const std::string_view deleted = " (deleted)";
        if (exe.size() > deleted.size() &&
            exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        return exe == expected;
    }
    // Another user's process: its command line is readable by all.
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (cmdline.empty()) return false;
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (first.empty()) return false;
    if (first.find('/') != std::string::npos) return RealPath(first) == expected;
    const std::size_t slash = expected.rfind('/');
    return first == expected.substr(slash + 1);
}

namespace {

// The process of Service's pid file when it is a live process of that
// service (else 0), and the service that hosts it.
std::int32_t LiveServicePid(TServiceType serviceType, TServiceType& host) {
    host = HostServiceType(serviceType);
    if (host == stNone) host = serviceType;
    const std::int32_t pid = ReadPidFile(host);
    if (pid <= 1) return 0;
    // A stale pid file may name an unrelated process: it is not signalled.
    if (!IsServiceProgram(pid, host)) return 0;
    // A process that has ended but is not reaped yet is no service.
    if (::kill(pid, 0) != 0 || !ProcessIsRunning(pid)) return 0;
    return pid;
}

}  // namespace

bool IsServiceProcessAlive(TServiceType serviceType) {
    TServiceType host = stNone;
    return LiveServicePid(serviceType, host) != 0;
}

bool IsServiceRunning(TServiceType serviceType) {
    TServiceType host = stNone;
    const std::int32_t pid = LiveServicePid(serviceType, host);
    if (pid == 0) return false;
    return ServicePipeAnswersHook().CallOr(true, host, pid);
}

void CheckDaemonAlreadyRunning(TServiceType serviceType) {
    const std::string shortName = GetServiceShortName(serviceType);
    const std::string program = RunningProgramName();
    const bool printed = HandleHelpAndVersion(program.empty() ? shortName : program, ProductName,
                                              DaemonVersionLine());
    if (IsServiceRunning(serviceType)) {
        std::printf("%s daemon already running.\n", shortName.c_str());
        std::fflush(stdout);
        std::exit(1);
    }
    if (printed) std::exit(0);
}

bool CheckInstallationFolder(std::string_view folder, std::string& error) {
    error.clear();
    const std::string settings = SetTrailingSlash(std::string(folder)) + "config/settings.cfg";
    struct stat st {};
    if (::stat(settings.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    const int err = errno;
    error = settings + (err == ENOENT ? std::string(" does not exist")
                                      : ": " + std::string(std::strerror(err)));
    error += ": " + std::string(folder) +
             " holds no installation (make one with an empty config/settings.cfg and mailadm, "
             "or name another with --installdir)";
    return false;
}

TServiceControlHook& ServiceControlHook() {
    static TServiceControlHook hook;
    return hook;
}

std::vector<TServiceType> StartStopOrder() {
    return {stSMTP, stPOP3, stIM, stControl, stCalendar};
}

void StartStopAllServices(bool start) {
    for (TServiceType type : StartStopOrder()) {
        if (!ServiceControlHook().CallIfSet(type, start, false)) {
            WriteLog(0, ltError, "SYSTEM",
                     std::string(start ? "Start" : "Stop") + " of " + GetServiceShortName(type) +
                         " not requested: no service control in this process",
                     3);
        }
    }
}

bool InitServiceProcess(TServiceType serviceType, TMessageHandler* owner, std::string& error) {
    gMainObject = owner;
    SetRunningServiceType(serviceType);

    WritePidFile(serviceType, "");
    std::string extra;
    if (FindCmdLineOption("pid-file", extra) && !extra.empty()) {
        gExtraPidFile = extra;
        WritePidFile(serviceType, extra);
    }

    if (!DropPrivileges(error, PrepareServiceFolders)) {
        WriteLog(0, ltError, "SYSTEM", error, 3);
        std::fprintf(stderr, "%s\n", error.c_str());
        std::fflush(stderr);
        DeletePidFile();
        if (!gExtraPidFile.empty()) RemoveFile(gExtraPidFile);
        return false;
    }

    CreateMessageQueue(owner);

    if (HasExactSwitch("startall"))
        StartStopAllServices(true);
    else if (HasExactSwitch("stopall"))
        StartStopAllServices(false);
    return true;
}

void InitServiceProcessOrExit(TServiceType serviceType, TMessageHandler* owner,
                              std::string_view label) {
    std::string error;
    if (InitServiceProcess(serviceType, owner, error)) return;
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(label.size()), label.data(), error.c_str());
    std::fflush(nullptr);
    ::_exit(1);
}

void FinishServiceProcess(bool started) {
    if (!started) return;
    CallServiceStopHandler();
    DeletePidFile();
}

void ResetServicePipeProcedures() {
    PipeStatisticsProcedure().Reset();
    PipeSessionsProcedure().Reset();
}

TMessageHandler* ServiceMainObject() noexcept {
    return gMainObject.load();
}

void InstallServiceProcessHooks() {
    FileNameSettingsHook().Set([] {
        const TMailServer& s = MailServer();
        TFileNameSettings f;
        f.Platform = static_cast<std::uint8_t>(s.C_OS);
        f.PathSeparator = s.PathDelimiter != 0 ? s.PathDelimiter : '/';
        f.AliasPrefixFolders = s.C_System_Storage_Mailbox_UseSorting != 0;
        f.AliasPrefixLength = s.C_System_Storage_Mailbox_PrefixLen;
        f.TempPath = s.C_System_Storage_Dir_TempPath.str();
        if (!f.TempPath.empty() && f.TempPath.back() != '/') f.TempPath += '/';
        f.NameSuffix = InstallationNameSuffix();
        return f;
    });
    // Log lines name the running service.
    SetLogServiceNameProc([] { return GetServiceName(RunningServiceType(), true, false); });
    ChrootPathsHook().Set([] {
        TGlobalLockGuard guard(tlStandard);
        SetInstallFolder("/");
        SetDefaultDataPaths();
    });
}

TTempFolderWork::TTempFolderWork(std::function<void(const std::string&)> logError)
    : TThread(262144), logError_(std::move(logError)) {}

TTempFolderWork::~TTempFolderWork() {
    TerminateAndWait();
}

void TTempFolderWork::Execute() {
    try {
        if (!MailServer().C_System_Storage_Dir_TempPath.str().empty()) ClearTempFolder();
    } catch (const std::exception& e) {
        if (logError_) logError_(e.what());
    }
}

}  // namespace corvane
