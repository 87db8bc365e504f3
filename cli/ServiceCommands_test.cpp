// The service command against the test daemon standing in for a running
// service.
#include <gtest/gtest.h>
#include <signal.h>
#include "testsupport/BuildPaths.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::MailAdmInstallation;
using testing::RunMailAdm;

// The test daemon started as the process of one service of Root; stopped
// when it goes away.
class RunningDaemon {
  public:
    RunningDaemon(const std::string& root, const std::string& shortName)
        : pidFile_(root + "/var/" + shortName + ".pid") {
        testing::PeerProcess p(
            {CORVANE_SERVICE_TEST_DAEMON, "--installdir=" + root + "/", "--service=" + shortName});
        std::string line;
        p.ReadLine(line, 20000);
        started_ = p.Wait(20000) == 0 && testing::Eventually([&] { return Pid() > 1; }, 20000);
    }
    ~RunningDaemon() {
        const int pid = Pid();
        if (pid <= 1) return;
        ::kill(pid, SIGTERM);
        if (!testing::Eventually([&] { return !ProcessIsRunning(pid); }, 20000))
            ::kill(pid, SIGKILL);
    }
    bool Started() const { return started_; }

  private:
    int Pid() const {
        const std::string text = testing::ReadRaw(pidFile_);
        return text.empty() ? -1 : std::atoi(text.c_str());
    }
    std::string pidFile_;
    bool started_ = false;
};

TEST(ServiceCommandTest, ShowsTheFiguresOfOnePoll) {
    const MailAdmInstallation inst;
    // Nothing runs: no figures, and the command fails (quietly with -q).
    auto run = RunMailAdm({"-p", inst.Path(), "display", "service", "imap", "st_workingsetsize",
                           "st_runningtime", "ST_ServerOut"});
    EXPECT_EQ(run.exitCode, 3) << run.errors;
    EXPECT_EQ(run.output, "Service imap is not running.\n");
    run = RunMailAdm({"-q", "-p", inst.Path(), "display", "service", "smtp", "st_runningtime"});
    EXPECT_EQ(run.exitCode, 3) << run.errors;
    EXPECT_EQ(run.output, "");

    // IMAP lives in the POP3 process, whose daemon answers with the service
    // it was asked for as the process memory.
    RunningDaemon daemon(inst.Path(), "pop3");
    ASSERT_TRUE(daemon.Started());
    run = RunMailAdm({"-q", "-p", inst.Path(), "display", "service", "imap", "st_workingsetsize",
                      "st_runningtime", "ST_ServerOut"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "st_workingsetsize: " + std::to_string(int(stIMAP)) +
                              "\nst_runningtime: -1\nST_ServerOut: 0\n");

    // Figures the service holds: the running time from its start, the
    // byte counters in kB.
    PipeFolderHook().Set([&] { return inst.Path() + "/var/"; });
    ResetPipePath();
    TStatistics figures{};
    figures.Time = Now() - 2.0 / 24;
    figures.ServerOut = 3 * 1024 * 1024 + 512;
    figures.ServerConns = 6;
    const bool set = PipeSetStatistics(stPOP3, figures, true);
    PipeFolderHook().Reset();
    ResetPipePath();
    ASSERT_TRUE(set);
    run = RunMailAdm({"-q", "-p", inst.Path(), "display", "service", "pop3", "st_runningtime",
                      "st_serverout", "st_serverconns"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::vector<std::string> lines = testing::OutputLines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    ASSERT_EQ(lines[0].rfind("st_runningtime: ", 0), 0u) << lines[0];
    EXPECT_NEAR(std::atoi(lines[0].c_str() + 16), 7200, 30);
    EXPECT_EQ(lines[1], "st_serverout: 3072");
    EXPECT_EQ(lines[2], "st_serverconns: 6");

    run = RunMailAdm({"-p", inst.Path(), "display", "service", "pop3", "st_server*"});
    EXPECT_EQ(run.output,
              "st_server*: \r\nst_serverout: 3072\r\nst_serverin: 0\r\nst_server: 0\r\n"
              "st_serverpeak: 0\r\nst_serverconns: 6\r\n\n");
    // Other verbs write nothing.
    run = RunMailAdm({"-p", inst.Path(), "modify", "service", "pop3", "st_server", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace corvane
