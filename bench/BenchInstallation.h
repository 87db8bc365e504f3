// A temporary installation for the benchmarks: a folder of its own under
// the temporary directory (testsupport/TempDir.h) holding config/ and
// mail/, with the global locks created, the server paths (installation and
// configuration folder) and the mail path pointed at it. The folder goes,
// with everything in it, when the object does. Benchmarks that need more
// (a domain, the interface, queue folders, list files) build on it;
// MailAdmInstallation is the same folder with an empty settings file, for
// benchmarks that run mailadm on it. RunQuietly starts a program and
// waits for it, for the benchmarks that time whole processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "testsupport/TempDir.h"

extern "C" char** environ;

namespace corvane::bench {

// Runs the program Argv[0] (a path) with its output sent to /dev/null and
// waits for it; its exit status, -1 when it could not start or was killed.
inline int RunQuietly(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether Condition holds within TimeoutSeconds (checked every 50 ms).
inline bool WaitFor(const std::function<bool()>& condition, int timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Runs the mailadm program Mailadm quietly on the installation folder
// Installation once for each of Steps (the words after "-q -p <folder>");
// false at the first that fails.
inline bool RunMailAdmSteps(const std::string& mailadm, const std::string& installation,
                            const std::vector<std::vector<std::string>>& steps) {
    for (const std::vector<std::string>& words : steps) {
        std::vector<std::string> argv{mailadm, "-q", "-p", installation};
        argv.insert(argv.end(), words.begin(), words.end());
        if (RunQuietly(argv) != 0) return false;
    }
    return true;
}

// Stops the daemon whose pid the file PidFile holds: SIGTERM, and SIGKILL
// when it is still there after 30 seconds.
inline void StopDaemon(const std::string& pidFile) {
    std::ifstream in(pidFile);
    int pid = 0;
    if (in >> pid && pid > 1) {
        ::kill(pid, SIGTERM);
        if (!WaitFor([pid] { return ::kill(pid, 0) != 0; }, 30)) ::kill(pid, SIGKILL);
    }
}

class BenchInstallation {
  public:
    BenchInstallation() {
        std::filesystem::create_directories(Root() + "config");
        std::filesystem::create_directories(Root() + "mail");
        CreateGlobalLocks(true);
        UseMailFolder("mail/");
    }
    BenchInstallation(const BenchInstallation&) = delete;
    BenchInstallation& operator=(const BenchInstallation&) = delete;

    // Points the server paths at this installation and the mail path at
    // Root() + Mail (a folder name ending in '/').
    void UseMailFolder(const std::string& mail) const {
        TServerPaths paths;
        paths.InstallFolder = Root();
        paths.ConfigFolder = Root() + "config/";
        SetServerPaths(paths);
        MailServer().C_System_Storage_Dir_MailPath = Root() + mail;
    }
    // The folder, with a trailing '/'.
    std::string Root() const { return dir_.Folder(); }

  private:
    testing::TempDir dir_;
};

// A folder of its own with config/ and an empty config/settings.cfg, on
// which mailadm (in this process or as a program) starts with the defaults;
// nothing in this process is pointed at it.
class MailAdmInstallation {
  public:
    MailAdmInstallation() {
        std::filesystem::create_directories(dir_.File("config"));
        std::ofstream(dir_.File("config/settings.cfg")).close();
    }
    // The folder, without a trailing '/'.
    const std::string& Path() const { return dir_.Path(); }

  private:
    testing::TempDir dir_;
};

}  // namespace corvane::bench
