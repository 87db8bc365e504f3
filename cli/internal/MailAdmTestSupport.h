// Runs the mailadm program as a child process for the tests, makes the
// smallest installation it starts on, and serves a remote installation to
// it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/APIConfiguration.h"
#include "api/RpcEndpoint.h"
#include "api/ServerStartup.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

struct MailAdmRun {
    int exitCode = -1;   // -1: killed after the time-out or did not start
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs mailadm with Words, Input on its standard input, and the environment
// of the test changed by Env ("NAME=value"; "NAME=" removes NAME). The run
// is killed after TimeoutMs.
inline MailAdmRun RunMailAdm(const std::vector<std::string>& words, const std::string& input = "",
                             const std::vector<std::string>& env = {}, int timeoutMs = 60000) {
    MailAdmRun run;
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        for (const std::string& e : env) {
            const std::size_t eq = e.find('=');
            if (eq == e.size() - 1)
                ::unsetenv(e.substr(0, eq).c_str());
            else
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> argv{CORVANE_MAILADM};
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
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
// the whole settings file.
class MailAdmInstallation {
  public:
    explicit MailAdmInstallation(const std::string& hostName = "") {
        std::filesystem::create_directories(dir_.File("config"));
        WriteRaw(dir_.File("config/settings.cfg"), "");
        if (!hostName.empty())
            RunMailAdm({"-q", "-p", dir_.Path(), "modify", "system", "c_mail_smtp_general_hostname",
                        hostName});
    }
    // The folder, without a trailing '/'.
    const std::string& Path() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }

  private:
    TempDir dir_;
};

// A remote server for mailadm: the endpoint in the test's process serves
// its twins from the installation Remote() (started in this process);
// Run starts mailadm as a child process on an installation of its own,
// Local(), with the remote option naming the endpoint on loopback, so that
// what it shows and changes cannot come from its own files.
class MailAdmRemoteServer : public ::testing::Test {
  protected:
    void SetUp() override {
        InitAdministrationProcess();
        ::setenv("INSTALLDIR", remote_.Path().c_str(), 1);
        ASSERT_EQ(InitAPIConfiguration(remote_.Path()), 0);
        TRpcEndpointOptions options;
        options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
            if (login == "admin") return std::string("secret");
            return std::nullopt;
        };
        endpoint_ = std::make_unique<TRpcEndpoint>(options);
        std::string error;
        ASSERT_TRUE(endpoint_->Open(&error)) << error;
    }
    void TearDown() override {
        if (endpoint_) endpoint_->Close();
        ResetAPIConfiguration();
        ::unsetenv("INSTALLDIR");
    }
    // mailadm with Options, the remote option and Words.
    MailAdmRun Run(std::vector<std::string> words, std::vector<std::string> options = {}) {
        options.insert(options.end(),
                       {"-r", "admin,secret,127.0.0.1:" + std::to_string(endpoint_->Port())});
        words.insert(words.begin(), options.begin(), options.end());
        return RunMailAdm(words, "", {"INSTALLDIR=" + local_.Path()});
    }
    const MailAdmInstallation& Remote() const { return remote_; }
    const MailAdmInstallation& Local() const { return local_; }

  private:
    MailAdmInstallation remote_{"remote.example.test"};
    MailAdmInstallation local_{"local.example.test"};
    std::unique_ptr<TRpcEndpoint> endpoint_;
};

}  // namespace corvane::testing
