#include "core/SystemSender.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/os/OSLayer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

class SystemSenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        TServerPaths p = savedPaths_;
        p.InstallFolder = dir_.Folder();
        SetServerPaths(p);
    }
    void TearDown() override {
        PrimaryDomainHook().Reset();
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }
    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
};

TEST_F(SystemSenderTest, DisplayNameAndAddress) {
    TMailServer& s = MailServer();
    s.Config.C_Mail_SMTP_Delivery_DaemonAlias = "MAILER-DAEMON";
    s.Config.C_Mail_SMTP_Delivery_DaemonName = "Mail Delivery Subsystem";
    s.C_Mail_SMTP_General_HostName = "host.example.org";
    EXPECT_EQ(GetSystemSender("a.org"), "Mail Delivery Subsystem <MAILER-DAEMON@a.org>");
    // The primary domain stands in for an empty domain.
    EXPECT_EQ(GetSystemSender(""), "Mail Delivery Subsystem <MAILER-DAEMON@host.example.org>");
    PrimaryDomainHook().Set([] { return std::string("primary.org."); });
    EXPECT_EQ(GetSystemSender(""), "Mail Delivery Subsystem <MAILER-DAEMON@primary.org>");
    s.Config.C_Mail_SMTP_Delivery_DaemonName = "Zust\xC3\xA4llung";
    EXPECT_EQ(GetSystemSender("a.org"), "=?utf-8?B?WnVzdMOkbGx1bmc=?= <MAILER-DAEMON@a.org>");
}

// A process that is alive and no zombie.
bool Alive(pid_t pid) {
    return pid > 1 && ProcessIsRunning(pid);
}

// Waits (bounded) until the pid file has content.
std::string WaitForFile(const std::string& name) {
    for (int i = 0; i < 100; ++i) {
        const std::string text = testing::ReadRaw(name);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

class HelperDaemonTest : public SystemSenderTest {
  protected:
    void SetUp() override {
        SystemSenderTest::SetUp();
        std::filesystem::create_directories(dir_.Folder() + "scripts");
        std::filesystem::create_directories(dir_.Folder() + "var");
        script_ = dir_.Folder() + "scripts/purpleserv.sh";
        testing::WriteRaw(script_,
                          "#!/bin/sh\n"
                          "echo $$ > \"$(dirname \"$0\")/../var/purpleserv.pid\"\n"
                          "while :; do sleep 0.2; done\n");
        ::chmod(script_.c_str(), 0755);
    }
    std::string PidFile() const { return dir_.Folder() + "var/purpleserv.pid"; }
    std::string script_;
};

TEST_F(HelperDaemonTest, OtherServicesAreNoHelpers) {
    TProcessInformation info;
    EXPECT_FALSE(StartHelperDaemon(stSMTP, info));
    EXPECT_EQ(info.Pid, 0);
    EXPECT_FALSE(IsHelperDaemonRunning(info));
    std::string program, params, pidFile;
    ASSERT_TRUE(GetHelperDaemonCommand(stCommtouch, program, params, pidFile));
    EXPECT_EQ(program, "spam/commtouch/ctasd");
    EXPECT_EQ(params, "-c spam/commtouch/ctasd.conf --pid var/ctasd.pid");
    EXPECT_EQ(pidFile, "var/ctasd.pid");
}

TEST_F(HelperDaemonTest, OwnChildStartedCheckedAndStopped) {
    TProcessInformation info;
    ASSERT_TRUE(StartHelperDaemon(stPurple, info));
    ASSERT_GT(info.Pid, 1);
    EXPECT_EQ(info.PidFile, "var/purpleserv.pid");
    const pid_t pid = info.Pid;
    EXPECT_TRUE(IsHelperDaemonRunning(info));
    StopHelperDaemon(info);
    EXPECT_EQ(info.Pid, 0);
    EXPECT_FALSE(Alive(pid));
    EXPECT_FALSE(IsHelperDaemonRunning(info));
}

TEST_F(HelperDaemonTest, AMissingProgramCountsAsFailedStart) {
    std::filesystem::remove(script_);
    TProcessInformation info;
    EXPECT_TRUE(StartHelperDaemon(stPurple, info));
    EXPECT_EQ(info.Pid, 0);
    EXPECT_FALSE(IsHelperDaemonRunning(info));
}

// A helper left by an earlier server is known by its pid file only.
TEST_F(HelperDaemonTest, PidFileHelperIsStoppedWithTerminate) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sh", "sh", script_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_FALSE(WaitForFile(PidFile()).empty());
    TProcessInformation info;
    info.ServiceType = stPurple;
    info.PidFile = "var/purpleserv.pid";
    EXPECT_TRUE(IsHelperDaemonRunning(info));
    StopHelperDaemon(info);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// A stale pid file naming an unrelated process never stops it.
TEST_F(HelperDaemonTest, StalePidFileLeavesAnUnrelatedProcessAlone) {
    const pid_t sleeper = ::fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    testing::WriteRaw(PidFile(), std::to_string(sleeper) + "\n");
    TProcessInformation info;
    info.ServiceType = stPurple;
    info.PidFile = "var/purpleserv.pid";
    EXPECT_TRUE(IsHelperDaemonRunning(info));  // some process has that id
    StopHelperDaemon(info);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Alive(sleeper));
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);

    for (const char* text : {"0", "1", "", "x"}) {
        testing::WriteRaw(PidFile(), text);
        EXPECT_FALSE(IsHelperDaemonRunning(info)) << text;
        StopHelperDaemon(info);  // nothing to signal
    }
}

}  // namespace
}  // namespace corvane
