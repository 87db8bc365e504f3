#include "core/SystemSender.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

TPrimaryDomainHook& PrimaryDomainHook() {
    static TPrimaryDomainHook hook;
    return hook;
}

TSendGeneratedMessageHook& SendGeneratedMessageHook() {
    static TSendGeneratedMessageHook hook;
    return hook;
}

std::string GetSystemSender(std::string_view domain) {
    const TMailServer& s = MailServer();
    const std::string name =
        EncodeMimeWordIfNeeded(s.Config.C_Mail_SMTP_Delivery_DaemonName.view(), "utf-8", meBase64);
    std::string d(domain);
    if (d.empty())
        d = PrimaryDomainHook().CallOr(std::string(s.C_Mail_SMTP_General_HostName.view()));
    const std::string address = ExtractAddress(
        Trim(std::string(s.Config.C_Mail_SMTP_Delivery_DaemonAlias.view()) + "@" + d), false);
    return name + " " + address;
}

bool GetHelperDaemonCommand(TServiceType serviceType, std::string& program, std::string& params,
                            std::string& pidFile) {
    switch (serviceType) {
        case stCommtouch:
            program = std::string("spam/") + "commtouch/" + "ctasd";
            pidFile = std::string("var/") + "ctasd" + ".pid";
            params = "-c " + program + ".conf" + " " + "--pid" + " " + pidFile;
            return true;
        case stPurple:
            program = std::string("scripts") + "/" + "purpleserv" + ".sh";
            pidFile = std::string("var/") + "purpleserv" + ".pid";
            params.clear();
            return true;
        default:
            return false;
    }
}

namespace {

bool IsHelperType(TServiceType t) {
    return t == stCommtouch || t == stPurple;
}

// The pid named by the pid file; 0 when it is missing or unreadable.
std::int32_t ReadPidFile(const TProcessInformation& info) {
    if (info.PidFile.empty()) return 0;
    return StrToNum(Trim(LoadFileToString(InstallFolder() + info.PidFile)));
}

bool ProcessExists(std::int32_t pid) {
    return pid > 1 && ProcessIsRunning(pid);
}

// Whether process Pid runs the helper's program: its executable, or (for a
// script run by an interpreter) an argument of its command line, is the
// program's file.
bool IsHelperProcess(std::int32_t pid, TServiceType serviceType) {
    std::string program, params, pidFile;
    if (!GetHelperDaemonCommand(serviceType, program, params, pidFile)) return false;
    std::error_code ec;
    const std::filesystem::path full =
        std::filesystem::weakly_canonical(InstallFolder() + program, ec);
    if (ec) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::filesystem::path exe = std::filesystem::read_symlink(proc + "/exe", ec);
    if (!ec && exe == full) return true;
    const std::string cmdline = LoadFileToString(proc + "/cmdline");
    std::size_t start = 0;
    while (start < cmdline.size()) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        const std::string arg = cmdline.substr(start, end - start);
        std::error_code e2;
        if (!arg.empty()) {
            const std::filesystem::path p = arg[0] == '/'
                                                ? std::filesystem::path(arg)
                                                : std::filesystem::path(InstallFolder() + arg);
            if (std::filesystem::weakly_canonical(p, e2) == full && !e2) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool StartHelperDaemon(TServiceType serviceType, TProcessInformation& info) {
    info.ServiceType = serviceType;
    std::string program, params, pidFile;
    if (!GetHelperDaemonCommand(serviceType, program, params, pidFile)) return false;
    const std::string folder = InstallFolder();
    info.Pid = StartProcess(folder + program, params, true, true);
    if (info.Pid > 0 && WaitForChildProcess(info.Pid, 2)) info.Pid = 0;
    if (info.Pid == 0)
        WriteLog(0, ltError, "SYSTEM", "Cannot start helper daemon " + folder + program, 1);
    info.PidFile = pidFile;
    return true;
}

bool IsHelperDaemonRunning(TProcessInformation& info) {
    if (!IsHelperType(info.ServiceType)) return false;
    if (info.Pid > 1 && !WaitForChildProcess(info.Pid, 1)) return true;
    info.Pid = 0;
    return ProcessExists(ReadPidFile(info));
}

void StopHelperDaemon(TProcessInformation& info) {
    if (!IsHelperType(info.ServiceType)) return;
    if (info.Pid > 1) {
        if (!WaitForChildProcess(info.Pid, 1)) {
            ::kill(info.Pid, SIGKILL);
            while (!WaitForChildProcess(info.Pid, 1)) {
            }
        }
    } else {
        const std::int32_t pid = ReadPidFile(info);
        if (ProcessExists(pid)) {
            if (IsHelperProcess(pid, info.ServiceType))
                ::kill(pid, SIGTERM);
            else
                WriteLog(0, ltError, "SYSTEM",
                         "Pid file " + info.PidFile + " names process " + IntToStr(pid) +
                             ", which is not the helper daemon; it is left alone",
                         1);
        }
    }
    info.Pid = 0;
}

}  // namespace corvane
