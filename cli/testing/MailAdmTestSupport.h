// Runs the mailadm program as a child process for the tests, and makes the
// smallest installation it starts on.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "admin/AdminHooks.h"
#include "core/GlobalLocks.h"
#include "platform/os/OSLayer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

// What the administration program's start-up does before its commands run
// (the platform layer, the global locks and the hooks of every layer up to
// the administration objects), for the tests that run commands in this
// process.
inline void StartAdministrationProcess() {
    InitOSLayer();
    CreateGlobalLocks(true);
    InstallAdminHooks();
}

struct MailAdmRun {
    int exitCode = -1;   // -1: killed after the time-out or did not start
    std::string output;  // standard output
    std::string errors;  // standard error
};

// The environment entry that turns the leak check at mailadm's exit back on
// for a run (see RunMailAdm).
inline std::string MailAdmLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=1";
}

// Runs mailadm with Words, Input on its standard input, and the environment
// of the test changed by Env ("NAME=value"; "NAME=" removes NAME), in the
// folder Folder when one is given. The run is killed after TimeoutMs: a
// bound for a hang, long enough for a batch of a thousand lines under the
// sanitizers on a busy machine.
//
// In a sanitizer build the child skips the leak check at its exit, which is
// about a third of a short run and the tests start mailadm about a thousand
// times; MailAdmLeakTest runs the commands with it (Env holding
// MailAdmLeakCheck(), or any ASAN_OPTIONS, keeps that as given).
inline MailAdmRun RunMailAdm(const std::vector<std::string>& words, const std::string& input = "",
                             const std::vector<std::string>& env = {}, int timeoutMs = 240000,
                             const std::string& folder = "") {
    MailAdmRun run;
    ::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is made before the fork: a child of a
    // process with threads (an endpoint serving the run, say) may not
    // allocate, since another thread can hold the allocator's lock at the
    // fork.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::string sanitizer = "ASAN_OPTIONS=";
    for (const std::string& e : environment)
        if (e.rfind(sanitizer, 0) == 0) sanitizer = e + ":";
    sanitizer += "detect_leaks=0";
    std::erase_if(environment,
                  [](const std::string& e) { return e.rfind("ASAN_OPTIONS=", 0) == 0; });
    environment.push_back(sanitizer);
    for (const std::string& change : env) {
        const std::size_t eq = change.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = change.substr(0, eq + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (change.size() > name.size()) environment.push_back(change);
    }
    std::vector<std::string> argv{CORVANE_MAILADM};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]}) ::close(fd);
        return run;
    }
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.output, &run.errors};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || ::poll(fds, 2, static_cast<int>(left)) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    if (open > 0) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (open == 0 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

// The least installation the interface starts on: a folder with config/
// and an empty config/settings.cfg (the defaults apply until the first
// save writes the file). With a host name, mailadm sets it, which writes
// the whole settings file: once per host name and test process, in an
// installation of its own whose config/ the others with that host name
// copy (the fixtures of many suites make one per case).
class MailAdmInstallation {
  public:
    explicit MailAdmInstallation(const std::string& hostName = "") {
        std::filesystem::create_directories(dir_.File("config"));
        if (hostName.empty()) {
            WriteRaw(dir_.File("config/settings.cfg"), "");
            return;
        }
        std::filesystem::copy(Made(hostName).File("config"), dir_.File("config"),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    // The folder, without a trailing '/'.
    const std::string& Path() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    // Runs mailadm quietly on this installation with Words after
    // "-q -p <folder>".
    MailAdmRun Run(const std::vector<std::string>& words) const {
        std::vector<std::string> all{"-q", "-p", dir_.Path()};
        all.insert(all.end(), words.begin(), words.end());
        return RunMailAdm(all);
    }

  private:
    struct Empty {};
    explicit MailAdmInstallation(Empty) {
        std::filesystem::create_directories(dir_.File("config"));
        WriteRaw(dir_.File("config/settings.cfg"), "");
    }
    // The installation that mailadm gave HostName in this process.
    static const MailAdmInstallation& Made(const std::string& hostName) {
        static std::mutex lock;
        static std::map<std::string, std::unique_ptr<MailAdmInstallation>> made;
        const std::lock_guard<std::mutex> hold(lock);
        std::unique_ptr<MailAdmInstallation>& inst = made[hostName];
        if (!inst) {
            inst.reset(new MailAdmInstallation(Empty{}));
            inst->Run({"modify", "system", "c_mail_smtp_general_hostname", hostName});
        }
        return *inst;
    }

    TempDir dir_;
};

}  // namespace corvane::testing
