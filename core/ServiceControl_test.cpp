#include "core/ServiceControl.h"
#include "testsupport/BuildPaths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServiceProcess.h"
#include "net/pipe/PipeUnit.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/OSLayer.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;
using testing::TempDir;

const std::string kDaemon = CORVANE_SERVICE_TEST_DAEMON;

bool ProcessGone(int pid) {
    return pid <= 1 || !ProcessIsRunning(pid);
}

// Takes out the hooks InstallServiceControlHooks sets and the pipe folder
// they found.
void ResetServiceControlHooks() {
    PipeFolderHook().Reset();
    ServicePipeCallHook().Reset();
    ServicePipeAnswersHook().Reset();
    ServiceControlHook().Reset();
    ResetPipePath();
}

// The service-control hooks installed for one test, the server paths put
// back after it.
class ServiceControlHooksForTest {
  public:
    ServiceControlHooksForTest() : saved_(GetServerPaths()) { InstallServiceControlHooks(); }
    ~ServiceControlHooksForTest() {
        ResetServiceControlHooks();
        SetServerPaths(saved_);
    }
    ServiceControlHooksForTest(const ServiceControlHooksForTest&) = delete;
    ServiceControlHooksForTest& operator=(const ServiceControlHooksForTest&) = delete;

  private:
    TServerPaths saved_;
};

// An installation with the pipe calls wired, seen from the administration
// program (RunningServiceType stNone). Daemons it started are stopped at
// the end.
class ServiceInstallation : public ::testing::Test {
  protected:
    void SetUp() override {
        ::chmod(dir_.Path().c_str(), 0755);
        saved_ = GetServerPaths();
        TServerPaths p = saved_;
        p.InstallFolder = dir_.Folder();
        SetServerPaths(p);
        std::filesystem::create_directories(dir_.File("scripts"));
        std::filesystem::create_directories(Var());
        ResetPipePath();
        SetRunningServiceType(stNone);
        InstallServiceControlHooks();
        SetServiceProgram(stSMTP, kDaemon);
        SetServiceProgram(stControl, kDaemon);
    }
    void TearDown() override {
        for (const char* name : {"smtp", "pop3", "control", "im", "cal"}) {
            const std::string text = testing::ReadRaw(Var() + name + ".pid");
            const int pid = text.empty() ? -1 : std::atoi(text.c_str());
            if (pid > 1 && IsServiceProgram(pid, stSMTP)) {
                ::kill(pid, SIGTERM);
                if (!Eventually([&] { return ProcessGone(pid); }, 10000)) ::kill(pid, SIGKILL);
            }
        }
        SetLogTapProc(nullptr);
        SetRunningServiceType(stNone);
        for (TServiceType t : {stSMTP, stControl}) SetServiceProgram(t, "");
        ResetServiceControlHooks();
        SetServerPaths(saved_);
    }

    std::string Var() const { return dir_.Folder() + "var/"; }
    std::string PipeFile(TServiceType t) const {
        return Var() + ".pipe." + GetServiceName(t, false, false);
    }
    int Pid(const std::string& shortName) const {
        const std::string text = testing::ReadRaw(Var() + shortName + ".pid");
        return text.empty() ? -1 : std::atoi(text.c_str());
    }

    // Starts the test daemon for Service and waits until its pipe answers.
    void StartDaemon(TServiceType service) {
        testing::PeerProcess p({kDaemon, "--installdir=" + dir_.Folder(),
                                "--service=" + GetServiceShortName(service)});
        std::string line;
        p.ReadLine(line, 20000);
        ASSERT_EQ(p.Wait(20000), 0) << line;
        ASSERT_TRUE(Eventually([&] { return IsServiceRunning(service); }, 20000));
    }

    // Installs the service script and links the daemon beside it.
    void InstallScript() {
        std::filesystem::copy_file(testing::FixturePath("core", "service.sh"),
                                   dir_.File("scripts/service.sh"));
        ::chmod(dir_.File("scripts/service.sh").c_str(), 0755);
        std::filesystem::create_symlink(kDaemon, dir_.File("scripts/daemon"));
    }

    TempDir dir_;
    TServerPaths saved_;
};

// ---------------------------------------------------------------------------
// Request layouts

TEST(PipeRequests, Layouts) {
    const TPipeTextArgs empty{};
    const std::string e = BuildPipeTextRequest(kPipeControlCall, empty);
    EXPECT_EQ(e, std::string("\x0a\x10\x00\x00\x0b\x00\x00\x00;;;;;;;", 15));

    const TPipeTextArgs args{"QuarantineAuthorize", "a@b", "", "x"};
    const std::string t = BuildPipeTextRequest(kPipeSMTPCall, args);
    const std::string payload = "UXVhcmFudGluZUF1dGhvcml6ZQ==;YUBi;;eA==;;;;";
    std::int32_t code = 0, length = 0;
    std::memcpy(&code, t.data(), 4);
    std::memcpy(&length, t.data() + 4, 4);
    EXPECT_EQ(code, 4107);
    EXPECT_EQ(length, static_cast<std::int32_t>(payload.size() + 4));
    EXPECT_EQ(t.substr(8), payload);
    // The handler side reads the same eight arguments back.
    const std::vector<std::string> fields = DecodePipeTextFields(payload);
    EXPECT_EQ(fields, std::vector<std::string>(args.begin(), args.end()));
    EXPECT_EQ(DecodePipeTextFields(""), std::vector<std::string>{""});

    EXPECT_EQ(BuildPipeMessageRequest(kPipeSendCall, 1280, 21, -1),
              std::string("\x03\x10\x00\x00\x00\x05\x00\x00\x15\x00\x00\x00\xff\xff\xff\xff"
                          "\x00\x00\x00\x00",
                          20));
}

TEST_F(ServiceInstallation, NothingRunsNothingIsTouched) {
    TStatistics stats;
    std::memset(&stats, 0xAB, sizeof stats);
    EXPECT_FALSE(PipeGetStatistics(stSMTP, stats, false));
    const TStatistics zero{};
    EXPECT_EQ(std::memcmp(&stats, &zero, sizeof stats), 0);
    EXPECT_FALSE(PipeApiCall(stSMTP, 1280, 0, 0));
    EXPECT_EQ(PipeApiCallResult(stSMTP, 1280, 0, 1), 0);
    EXPECT_FALSE(PostServiceMessage(stSMTP, 1280, 0, 0));
    EXPECT_EQ(SendServiceMessage(stSMTP, 1280, 4, 1), 0);
    EXPECT_EQ(PipeGetSessions(stSMTP, 1), "");
    std::string reply = "old";
    EXPECT_FALSE(PipeCallSMTP(reply, "X"));
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(IsServiceRunning(stSMTP));
}

TEST(PipeFolder, UnknownInstallationMeansNoPipe) {
    const ServiceControlHooksForTest hooks;
    TServerPaths p = GetServerPaths();
    p.InstallFolder.clear();
    SetServerPaths(p);
    ResetPipePath();
    EXPECT_FALSE(GetPipePath());
    EXPECT_EQ(PipePrefix(), "");
    EXPECT_FALSE(PipeAliveCheck(stSMTP, 200));
}

// A process that moves to another installation (an administration object
// given another folder) calls that installation's services, not the ones
// of the first it worked on.
TEST(PipeFolder, ANewInstallationBringsItsOwnPipes) {
    const ServiceControlHooksForTest hooks;
    testing::TempDir first, second;
    for (const testing::TempDir* dir : {&first, &second}) {
        TServerPaths p;
        p.InstallFolder = dir->Folder();
        SetServerPaths(p);
        InitServerPaths();
        ASSERT_TRUE(GetPipePath());
        EXPECT_EQ(PipePrefix(), dir->Folder() + "var/.pipe.");
    }
}

// ---------------------------------------------------------------------------
// Every request between two processes

TEST_F(ServiceInstallation, EveryRequestRoundTrips) {
    StartDaemon(stSMTP);
    struct stat st {};
    ASSERT_EQ(::stat(PipeFile(stSMTP).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(Var().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Service messages from the administration program go over the pipe.
    EXPECT_EQ(SendServiceMessage(stSMTP, 1280, 21, 1), 42);
    EXPECT_TRUE(PostServiceMessage(stSMTP, 1280, 5, 0));
    EXPECT_TRUE(PipeApiCall(stSMTP, 1280, 6, 0));
    EXPECT_TRUE(Eventually([] { return PipeApiCallResult(stSMTP, 1280, 0, 2) == 2; }));

    // Statistics set, then read back for another service byte.
    TStatistics set{};
    set.Time = 46000.25;
    set.ServerOut = 123456789012;
    set.ServerConns = 77;
    set.FailedCTSpam = 99;
    set.Further[2] = 7;
    EXPECT_TRUE(PipeSetStatistics(stSMTP, set, true));
    TStatistics got{};
    ASSERT_TRUE(PipeGetStatistics(stSMTP, got, true));
    EXPECT_EQ(got.WorkingSetSize, static_cast<std::uint32_t>(stSMTP));
    EXPECT_EQ(got.Time, 46000.25);
    EXPECT_EQ(got.ServerOut, 123456789012);
    EXPECT_EQ(got.ServerConns, 77u);
    EXPECT_EQ(got.FailedCTSpam, 99u);
    EXPECT_EQ(got.Further[2], 7u);

    TMigrateStatistics m{};
    ASSERT_TRUE(PipeGetMigrateStatistics(stSMTP, m));
    EXPECT_EQ(m.MigratedMessages, 40);
    EXPECT_EQ(m.Errors, 1);
    EXPECT_EQ(m.LastMailboxTime, 46000.75);

    EXPECT_TRUE(PipeAliveCheck(stSMTP));
    EXPECT_EQ(PipeGetSessions(stSMTP, 1), "sessions 0 1");
    // IMAP lives in the POP3 process, which does not run.
    EXPECT_EQ(PipeGetSessions(stIMAP, 0), "");

    // The text calls: the daemon's handlers echo code and arguments. The
    // SMTP daemon stands in for every process, so each call's pipe is
    // pointed at it by starting the others too would be needless: the
    // SMTP call and the generic sender cover every code.
    std::string reply;
    ASSERT_TRUE(PipeCallSMTP(reply, "QuarantineAuthorize", "a@b", "", "ü x"));
    EXPECT_EQ(reply, "4107:QuarantineAuthorize|a@b||ü x||||");
    for (std::int32_t code :
         {kPipeCalendarCall, kPipeControlCall, kPipeIMCall, kPipeControlExtCall}) {
        TPipeTextArgs args{"F", "1", "2", "3", "4", "5", "6", "7;8"};
        ASSERT_TRUE(PipeSendText(stSMTP, code, reply, args)) << code;
        EXPECT_EQ(reply, std::to_string(code) + ":F|1|2|3|4|5|6|7;8");
    }
    // A held pipe is reused for the next call.
    std::unique_ptr<TPipeClient> held;
    ASSERT_TRUE(PipeSendText(stSMTP, kPipeSMTPCall, reply, {"A"}, &held));
    ASSERT_TRUE(held);
    const int fd = held->Handle();
    ASSERT_TRUE(PipeSendText(stSMTP, kPipeSMTPCall, reply, {"B"}, &held));
    EXPECT_EQ(held->Handle(), fd);
    EXPECT_EQ(reply, "4107:B|||||||");
}

TEST_F(ServiceInstallation, AHungHandlerCostsTheCallerOnlyItsTimeOut) {
    StartDaemon(stSMTP);
    std::string reply = "x";
    // The handler hangs four times the caller's time-out.
    EXPECT_FALSE(PipeSendText(stSMTP, kPipeSMTPCall, reply, {"Hang", "800"}, nullptr, 200));
    EXPECT_EQ(reply, "");
    // The service goes on serving.
    EXPECT_TRUE(PipeAliveCheck(stSMTP, 5000));
}

// The byte layout, judged by a client of the python standard library.
const char* const kLayoutClient = R"PY(
import socket, struct, sys, time
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(path)
def exact(n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise SystemExit("closed")
        b += c
    return b
def counted():
    (n,) = struct.unpack("<i", exact(4))
    return exact(n).decode("utf-8")
import base64
def text(code, args):
    payload = ";".join(base64.b64encode(a.encode()).decode() for a in args).encode()
    s.sendall(struct.pack("<ii", code, len(payload) + 4) + payload)
    return counted()
s.sendall(struct.pack("<i", 4108)); print("alive", exact(1).decode())
s.sendall(struct.pack("<iiiii", 4099, 1280, 21, 1, 0)); print("send", struct.unpack("<i", exact(4))[0])
s.sendall(struct.pack("<iiiii", 4096, 1280, 0, 0, 0))
for _ in range(200):
    s.sendall(struct.pack("<iiiii", 4099, 1280, 0, 2, 0))
    n = struct.unpack("<i", exact(4))[0]
    if n >= 1: break
    time.sleep(0.01)
print("posted", n)
st = bytearray(152)
struct.pack_into("<d", st, 8, 46000.25)
struct.pack_into("<q", st, 16, 123456789012)
struct.pack_into("<I", st, 72, 77)
struct.pack_into("<I", st, 136, 99)
s.sendall(struct.pack("<iB", 4102, 0) + bytes(st)); print("set", struct.unpack("<i", exact(4))[0])
s.sendall(struct.pack("<iB", 4098, 8)); r = exact(152)
print("get", struct.unpack_from("<I", r, 0)[0], struct.unpack_from("<d", r, 8)[0],
      struct.unpack_from("<q", r, 16)[0], struct.unpack_from("<I", r, 72)[0],
      struct.unpack_from("<I", r, 136)[0])
s.sendall(struct.pack("<i", 4100)); print("migrate", *struct.unpack("<5iidd", exact(40)))
s.sendall(struct.pack("<i", 4110) + b"0;1"); print("sessions", counted())
for code in (4105, 4107, 4111, 4112):
    print("text", text(code, ["F", "a", "", "", "", "", "", "z"]))
print("empty", text(4106, [""] * 8))
s.sendall(struct.pack("<i", 4200)); time.sleep(0.3)
s.sendall(struct.pack("<i", 4108)); print("after unknown", exact(1).decode())
# A split request is completed, not taken as it came.
s.sendall(struct.pack("<i", 4099)); time.sleep(0.2)
s.sendall(struct.pack("<iiii", 1280, 4, 1, 0)); print("split", struct.unpack("<i", exact(4))[0])
s.close()
# A length above the cap closes the connection.
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(path)
try:
    s.sendall(struct.pack("<ii", 4105, 0x7fffffff))
    print("huge", "closed" if s.recv(1) == b"" else "answered")
except (ConnectionResetError, BrokenPipeError):
    print("huge", "closed")
)PY";

TEST_F(ServiceInstallation, ByteLayoutSeenByAnIndependentClient) {
    StartDaemon(stSMTP);
    int exitCode = -1;
    const auto lines = testing::RunPythonLines(dir_, kLayoutClient, {PipeFile(stSMTP)}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    const std::vector<std::string> expected = {
        "alive 1",
        "send 42",
        "posted 1",
        "set 1",
        "get 8 46000.25 123456789012 77 99",
        "migrate 3 40 5 9 1 0 46000.5 46000.75",
        "sessions sessions 0 1",
        "text 4105:F|a||||||z",
        "text 4107:F|a||||||z",
        "text 4111:F|a||||||z",
        "text 4112:F|a||||||z",
        "empty 4106:|||||||",
        "after unknown 1",
        "split 8",
        "huge closed",
    };
    EXPECT_EQ(lines, expected);
}

// A client of another user: the folder keeps it out; opened up, the peer
// check still refuses it.
TEST_F(ServiceInstallation, AnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as nobody needs root";
    StartDaemon(stSMTP);
    const std::string script = R"PY(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
try:
    s.connect(sys.argv[1])
except PermissionError:
    print("denied"); raise SystemExit
try:
    s.sendall(struct.pack("<i", 4108))
    print("closed" if s.recv(16) == b"" else "answered")
except (ConnectionResetError, BrokenPipeError):
    print("closed")
)PY";
    const std::string path = testing::WriteTestFile(dir_, "other.py", script);
    ::chmod(path.c_str(), 0644);
    const std::string run = "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                            std::string(testing::kPython) + " " + testing::ShellQuote(path) + " " +
                            testing::ShellQuote(PipeFile(stSMTP)) + " 2>&1";
    EXPECT_EQ(testing::ToolOutput(run), "denied\n");
    ASSERT_EQ(::chmod(Var().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(PipeFile(stSMTP).c_str(), 0666), 0);
    EXPECT_EQ(testing::ToolOutput(run), "closed\n");
    // Root is still served.
    EXPECT_TRUE(PipeAliveCheck(stSMTP));
}

// ---------------------------------------------------------------------------
// Liveness

TEST_F(ServiceInstallation, LiveDeadAndStalePid) {
    StartDaemon(stSMTP);
    const int pid = Pid("smtp");
    EXPECT_TRUE(IsServiceRunning(stSMTP));
    EXPECT_TRUE(IsServiceProgram(pid, stSMTP));

    // A pid file naming an unrelated live process: neither its program nor
    // its pipe is the service's.
    const pid_t stale = ::fork();
    if (stale == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(stale, 1);
    testing::WriteRaw(Var() + "smtp.pid", std::to_string(stale));
    EXPECT_FALSE(IsServiceProgram(stale, stSMTP));
    EXPECT_FALSE(IsServiceRunning(stSMTP));
    // Without a registered program the pipe's listener must be that pid.
    SetServiceProgram(stSMTP, "");
    EXPECT_FALSE(IsServiceRunning(stSMTP));
    SetServiceProgram(stSMTP, kDaemon);
    EXPECT_FALSE(ProcessGone(stale));
    ::kill(stale, SIGKILL);
    ::waitpid(stale, nullptr, 0);

    // The real pid again, then the process killed: its pid file and pipe
    // file stay, and it counts as dead.
    testing::WriteRaw(Var() + "smtp.pid", std::to_string(pid));
    EXPECT_TRUE(IsServiceRunning(stSMTP));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return ProcessGone(pid); }));
    EXPECT_TRUE(std::filesystem::exists(PipeFile(stSMTP)));
    EXPECT_FALSE(IsServiceRunning(stSMTP));
    EXPECT_FALSE(PipeAliveCheck(stSMTP, 500));
}

// ---------------------------------------------------------------------------
// Service control

TEST_F(ServiceInstallation, ScriptStartsAndStopsAndWaitReportsTheOutcome) {
    InstallScript();
    ASSERT_TRUE(StartStopService(stSMTP, true, true, false, ""));
    EXPECT_TRUE(IsServiceRunning(stSMTP));
    const int pid = Pid("smtp");
    ASSERT_TRUE(StartStopService(stSMTP, false, true, false, ""));
    EXPECT_FALSE(IsServiceRunning(stSMTP));
    EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));

    // A start that does not happen within the deadline is a failure (a
    // short deadline, since this one is waited out).
    testing::WriteRaw(Var() + "nostart", "");
    SetServiceControlWaitMs(100);
    EXPECT_FALSE(StartStopService(stSMTP, true, true, false, ""));
    SetServiceControlWaitMs(kServiceControlWaitMs);
    // Without Wait only the script's result counts.
    EXPECT_TRUE(StartStopService(stSMTP, true, false, false, ""));
    EXPECT_EQ(testing::ReadRaw(Var() + "service.log"),
              "start smtp\nstop smtp\nstart smtp\nstart smtp\n");
}

std::mutex gLogMutex;
std::vector<std::string> gLogLines;
void Tap(std::int32_t, TLogType kind, std::string_view source, std::string_view text,
         std::uint8_t) {
    std::lock_guard<std::mutex> g(gLogMutex);
    gLogLines.push_back(std::to_string(int(kind)) + " " + std::string(source) + " " +
                        std::string(text));
}

class LauncherInstallation : public ServiceInstallation {
  protected:
    void StartLauncher(bool dry) {
        std::vector<std::string> argv{testing::kPython,
                                      testing::FixturePath("core", "test_launcher.py"),
                                      dir_.Folder(), kDaemon};
        if (dry) argv.push_back("--dry");
        launcher_ = std::make_unique<testing::PeerProcess>(argv);
        std::string line;
        ASSERT_TRUE(launcher_->ReadLine(line, 20000));
        ASSERT_EQ(line, "ready");
    }
    std::string LauncherLog() const { return testing::ReadRaw(Var() + "launcher.log"); }
    std::unique_ptr<testing::PeerProcess> launcher_;
};

TEST_F(LauncherInstallation, AServiceProcessAsksTheLauncherInTheFixedOrder) {
    StartLauncher(true);
    SetRunningServiceType(stControl);
    StartStopAllServices(true);
    StartStopAllServices(false);
    EXPECT_EQ(LauncherLog(),
              "service 0 0 0\nservice 1 0 0\nservice 3 0 0\nservice 2 0 0\nservice 4 0 0\n"
              "service 0 1 0\nservice 1 1 0\nservice 3 1 0\nservice 2 1 0\nservice 4 1 0\n");
    // A start with Wait that the launcher did not carry out is a failure.
    EXPECT_FALSE(StartStopService(stIM, true, true, false, ""));
    EXPECT_TRUE(StartStopService(stIM, true, false, false, ""));
    // With Log the change goes to the maintenance log first.
    {
        std::lock_guard<std::mutex> g(gLogMutex);
        gLogLines.clear();
    }
    SetLogTapProc(&Tap);
    TMailServer& s = MailServer();
    const ByteBool saved = s.C_Accounts_Global_Accounts_MaintenanceLog;
    s.C_Accounts_Global_Accounts_MaintenanceLog = 1;
    EXPECT_TRUE(StartStopService(stIMAP, false, false, true, "admin@example.com"));
    s.C_Accounts_Global_Accounts_MaintenanceLog = saved;
    SetLogTapProc(nullptr);
    {
        std::lock_guard<std::mutex> g(gLogMutex);
        EXPECT_EQ(gLogLines, std::vector<std::string>{std::to_string(int(ltMaintenance)) +
                                                      " SYSTEM admin@example.com stopped "
                                                      "service POP3&IMAP"});
    }
    EXPECT_NE(LauncherLog().find("service 8 1 0\n"), std::string::npos);
    SetRunningServiceType(stNone);
}

TEST_F(LauncherInstallation, NoLauncherNoRequest) {
    SetRunningServiceType(stSMTP);
    EXPECT_FALSE(SendControlSocketCommand("service 2 0 0\r\n"));
    EXPECT_FALSE(StartStopService(stControl, true, false, false, ""));
}

TEST_F(LauncherInstallation, WatchdogRestartsAKilledService) {
    StartLauncher(false);
    {
        std::lock_guard<std::mutex> g(gLogMutex);
        gLogLines.clear();
    }
    SetLogTapProc(&Tap);
    TMailServer& s = MailServer();
    const TMailServer saved = s;
    s.Config.C_System_Tools_WatchDog_SMTP = 1;
    s.Config.C_System_Tools_Watchdog_Int = 1;

    // The Control process watches SMTP.
    SetRunningServiceType(stControl);
    ASSERT_TRUE(StartStopService(stSMTP, true, true, false, ""));
    ASSERT_TRUE(Eventually([] { return IsServiceRunning(stSMTP); }, 20000));
    const int first = Pid("smtp");

    SetLastWatchdogRun(0);
    RunWatchdog();  // the first tick only sets the time
    EXPECT_NE(LastWatchdogRun(), 0);
    SetLastWatchdogRun(LastWatchdogRun() - 2.0 / 86400);
    RunWatchdog();  // SMTP answers: nothing to do
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return ProcessGone(first); }));
    SetLastWatchdogRun(LastWatchdogRun() - 2.0 / 86400);
    RunWatchdog();
    EXPECT_TRUE(Eventually([&] { return IsServiceRunning(stSMTP) && Pid("smtp") != first; }, 20000))
        << LauncherLog();
    EXPECT_EQ(LauncherLog(), "service 0 0 1\nservice 0 1 1\nservice 0 0 0\n");
    {
        std::lock_guard<std::mutex> g(gLogMutex);
        EXPECT_NE(
            std::find(gLogLines.begin(), gLogLines.end(),
                      std::to_string(int(ltControl)) + " SYSTEM Control Watchdog starting SMTP"),
            gLogLines.end());
    }
    SetLogTapProc(nullptr);
    s = saved;
    SetRunningServiceType(stNone);
}

// A service whose pipe is not open yet (it is still starting) is given time
// to answer: the watchdog does not restart it.
TEST_F(LauncherInstallation, WatchdogLetsAStartingServiceOpenItsPipe) {
    StartLauncher(false);
    TMailServer& s = MailServer();
    const TMailServer saved = s;
    s.Config.C_System_Tools_WatchDog_SMTP = 1;
    s.Config.C_System_Tools_Watchdog_Int = 1;
    SetRunningServiceType(stControl);
    testing::WriteRaw(Var() + "testdaemon.pipedelay", "3000");
    ASSERT_TRUE(StartStopService(stSMTP, true, false, false, ""));
    // The process is there, its pipe not yet.
    ASSERT_TRUE(Eventually([] { return IsServiceProcessAlive(stSMTP); }, 20000));
    EXPECT_FALSE(IsServiceRunning(stSMTP));
    const int first = Pid("smtp");
    SetLastWatchdogRun(Now() - 2.0 / 86400);
    RunWatchdog();
    EXPECT_TRUE(IsServiceRunning(stSMTP));
    EXPECT_EQ(Pid("smtp"), first);
    EXPECT_EQ(LauncherLog(), "service 0 0 0\n");
    std::remove((Var() + "testdaemon.pipedelay").c_str());
    EXPECT_TRUE(StartStopService(stSMTP, false, true, false, ""));
    s = saved;
    SetRunningServiceType(stNone);
}

TEST(Watchdog, SwitchesAndInterval) {
    TMailServer& s = MailServer();
    const TMailServer saved = s;
    s.Config.C_System_Tools_WatchDog_SMTP = 0;
    s.Config.C_System_Tools_WatchDog_POP3 = 0;
    s.C_System_Tools_WatchDog_IM = 0;
    s.C_System_Tools_Watchdog_GW = 0;
    s.C_System_Tools_Watchdog_Control = 0;
    SetRunningServiceType(stSMTP);
    // All switches off: only the first time stamp is set.
    SetLastWatchdogRun(0);
    RunWatchdog();
    const TDateTime first = LastWatchdogRun();
    EXPECT_NE(first, 0);
    SetLastWatchdogRun(first - 1);
    RunWatchdog();
    EXPECT_EQ(LastWatchdogRun(), first - 1);
    // Interval 0 means 60 s: 30 s after the last check nothing runs, 61 s
    // after it the check runs (Control is not watched: no restart).
    s.C_System_Tools_Watchdog_Control = 1;
    s.Config.C_System_Tools_Watchdog_Int = 0;
    const TDateTime t30 = Now() - 30.0 / 86400;
    SetLastWatchdogRun(t30);
    RunWatchdog();
    EXPECT_EQ(LastWatchdogRun(), t30);
    s.C_System_Tools_Watchdog_Control = 0;
    s.Config.C_System_Tools_WatchDog_SMTP = 1;
    const TDateTime t61 = Now() - 61.0 / 86400;
    SetLastWatchdogRun(t61);
    RunWatchdog();
    EXPECT_GT(LastWatchdogRun(), t61);
    s = saved;
    SetRunningServiceType(stNone);
}

TEST(ServiceControl, HostedServiceSwitches) {
    TMailServer& s = MailServer();
    const TMailServer saved = s;
    struct Case {
        TServiceType service;
        std::function<void(std::uint8_t)> set;
        std::uint8_t off, on;
    };
    const Case cases[] = {
        {stIM, [&](std::uint8_t v) { s.C_IM_General_Disable = v; }, 1, 0},
        {stCalendar, [&](std::uint8_t v) { s.C_GW_General_Disable = v; }, 1, 2},
        {stSocks, [&](std::uint8_t v) { s.C_System_Services_Socks_Enabled = v; }, 0, 1},
        {stLDAP, [&](std::uint8_t v) { s.Config.C_System_Services_LDAP_Enable = v; }, 0, 1},
        {stFTP, [&](std::uint8_t v) { s.C_FTPService_Active = v; }, 0, 1},
        {stSIP, [&](std::uint8_t v) { s.C_System_Services_SIP_Enable = v; }, 0, 1},
    };
    for (const Case& c : cases) {
        c.set(c.off);
        EXPECT_FALSE(IsHostedServiceEnabled(c.service)) << int(c.service);
        c.set(c.on);
        EXPECT_TRUE(IsHostedServiceEnabled(c.service)) << int(c.service);
    }
    EXPECT_TRUE(IsHostedServiceEnabled(stSMTP));
    EXPECT_TRUE(IsHostedServiceEnabled(stIMAP));
    s = saved;
}

}  // namespace
}  // namespace corvane
