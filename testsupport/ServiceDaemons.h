// Running services for the tests of the server calls: the test daemon
// started as the SMTP, POP3, Control, IM or Calendar process of an
// installation, with the pipe calls of this (administration) process wired
// to it. Each daemon notes the service messages and text calls it receives
// in var/testdaemon.<short name>.messages; var/testdaemon.reply, while it
// exists, is the reply to every text call. The daemons are stopped and the
// wiring removed when the object goes away.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/ServiceControl.h"
#include "core/ServiceProcess.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/os/OSLayer.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

inline const std::string kTestDaemon = CORVANE_SERVICE_TEST_DAEMON;

class FakeServices {
  public:
    // Root: the installation folder (with a trailing '/').
    explicit FakeServices(std::string root) : root_(std::move(root)) {
        std::filesystem::create_directories(Var());
        ResetPipePath();
        SetRunningServiceType(stNone);
        InstallServiceControlHooks();
    }
    ~FakeServices() {
        // Every daemon is told first: each pauses before it ends, and they
        // pause side by side.
        std::vector<std::pair<TServiceType, int>> stopping;
        for (TServiceType t : started_) {
            const int pid = Pid(t);
            if (pid > 1 && IsServiceProgram(pid, t) && ::kill(pid, SIGTERM) == 0)
                stopping.emplace_back(t, pid);
        }
        for (const auto& [t, pid] : stopping)
            if (!Eventually([&] { return !ProcessIsRunning(pid) || !IsServiceRunning(t); }, 20000))
                ::kill(pid, SIGKILL);
        for (TServiceType t : started_) SetServiceProgram(t, "");
        PipeFolderHook().Reset();
        ServicePipeCallHook().Reset();
        ServicePipeAnswersHook().Reset();
        ServiceControlHook().Reset();
        ResetPipePath();
    }
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    // Starts the daemon as Service's process and waits until its pipe
    // answers.
    void Start(TServiceType service) {
        SetServiceProgram(service, kTestDaemon);
        started_.push_back(service);
        PeerProcess p(
            {kTestDaemon, "--installdir=" + root_, "--service=" + GetServiceShortName(service)});
        std::string line;
        p.ReadLine(line, 20000);
        ASSERT_EQ(p.Wait(20000), 0) << line;
        ASSERT_TRUE(Eventually([&] { return IsServiceRunning(service); }, 20000))
            << GetServiceShortName(service);
    }

    // The lines the daemon of Service noted so far.
    std::vector<std::string> Noted(TServiceType service) const {
        return OutputLines(ReadRaw(MessagesFile(service)));
    }
    // The upgrade tasks the daemon of Service noted so far (every line but
    // the reload notice), sorted: a daemon handles the messages it gets in
    // parallel.
    std::vector<std::string> NotedTasks(TServiceType service) const {
        std::vector<std::string> out;
        for (const std::string& line : Noted(service))
            if (line.find(" 1280 257 0") == std::string::npos) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Waits until the daemon of Service noted Count lines (bounded; the
    // daemon is a sanitizer process of its own, which a loaded machine can
    // leave waiting for seconds).
    std::vector<std::string> WaitForNoted(TServiceType service, std::size_t count) const {
        Eventually([&] { return Noted(service).size() >= count; }, 30000);
        return Noted(service);
    }
    void ForgetNoted(TServiceType service) const { std::filesystem::remove(MessagesFile(service)); }

    // Makes every text call answer Text.
    void SteerReply(const std::string& text) const { WriteRaw(Var() + "testdaemon.reply", text); }
    void ClearReply() const { std::filesystem::remove(Var() + "testdaemon.reply"); }

    std::string Var() const { return root_ + "var/"; }

  private:
    std::string MessagesFile(TServiceType service) const {
        return Var() + "testdaemon." + GetServiceShortName(service) + ".messages";
    }
    int Pid(TServiceType service) const {
        const std::string text = ReadRaw(Var() + GetServiceShortName(service) + ".pid");
        return text.empty() ? -1 : std::atoi(text.c_str());
    }

    std::string root_;
    std::vector<TServiceType> started_;
};

}  // namespace corvane::testing
