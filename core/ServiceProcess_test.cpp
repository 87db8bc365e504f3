/*
 * Checks the start and end of a service process on two levels. The fixture tests call the pid-file
 * and start-up functions inside the test process, on a temporary installation folder, so the pid
 * they expect is their own. The daemon tests start a separate program on an installation of its
 * own and watch it from outside, through /proc, its pid file, its events file and a line protocol
 * on a loopback port that it publishes in a file. Server paths, hooks, command line and running
 * service type belong to the whole process, so the fixtures put them back after a test. A daemon
 * test first polls for a sign of start-up, then inspects, then stops the process and waits for its
 * end before it reads what was left behind.
 */
#include "core/ServiceProcess.h"
#include "testsupport/BuildPaths.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ServerPaths.h"
#include "net/service/ServiceTable.h"
#include "platform/os/FileNames.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/OSLayer.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;
using testing::TempDir;

const std::string kDaemon = CORVANE_SERVICE_TEST_DAEMON;

TEST(ServiceProcess, LogTypeToServiceType) {
    struct Case {
        TLogType kind;
        TServiceType type;
    };
    // The last row holds kinds that have no service of their own, apart from ltSMTP itself; they
    // have to fall through to stSMTP.
    const Case cases[] = {
        {ltPOP3, stPOP3}, {ltIMAP, stPOP3},    {ltControl, stControl}, {ltFTP, stControl},
        {ltIM, stIM},     {ltIMArchive, stIM}, {ltSIP, stIM},          {ltCalendar, stCalendar},
        {ltSMTP, stSMTP}, {ltError, stSMTP},   {ltAV, stSMTP},         {ltPurple, stSMTP},
    };
    for (const Case& c : cases) EXPECT_EQ(LogTypeToServiceType(c.kind), c.type) << int(c.kind);
}

// A throw-away installation folder for the pid-file tests.
class PidFiles : public ::testing::Test {
  protected:
    // Only the installation folder is replaced in a copy of the current paths, so the other
    // settings stay as they were. With the pipe hook reset, a live process counts as running
    // without any pipe being there.
    void SetUp() override {
        saved_ = GetServerPaths();
        TServerPaths p = saved_;
        p.InstallFolder = dir_.Folder();
        SetServerPaths(p);
        // The answer of a pipe is not part of these tests.
        ServicePipeAnswersHook().Reset();
    }
    // Runs before the members are destroyed, so the global paths stop pointing at the temporary
    // folder while it still exists. The service type is cleared because the tests set it, directly
    // or through InitServiceProcess.
    void TearDown() override {
        SetRunningServiceType(stNone);
        ServicePipeAnswersHook().Reset();
        SetServerPaths(saved_);
    }
    TempDir dir_;
    TServerPaths saved_;
};

// No var folder is made beforehand: the first read has to give -1 for the missing file, and the
// write has to create the folder itself.
TEST_F(PidFiles, WriteReadAndDelete) {
    EXPECT_EQ(GetPidFileName(stSMTP), dir_.Folder() + "var/smtp.pid");
    EXPECT_EQ(GetPidFileName(stCalendar), dir_.Folder() + "var/cal.pid");
    EXPECT_EQ(ReadPidFile(stSMTP), -1);
    ASSERT_TRUE(WritePidFile(stSMTP, ""));
    EXPECT_EQ(testing::ReadRaw(GetPidFileName(stSMTP)), std::to_string(::getpid()));
    EXPECT_EQ(ReadPidFile(stSMTP), ::getpid());
    struct stat st {};
    ASSERT_EQ(::stat(GetPidFileName(stSMTP).c_str(), &st), 0);
    // The mask drops the file-type bits that stat returns with the mode. 0644 lets other accounts
    // read the pid while only the owner may write it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A second path gets the pid too; only the default file goes at the end.
    const std::string extra = dir_.File("run/other.pid");
    ASSERT_TRUE(WritePidFile(stSMTP, extra));
    EXPECT_EQ(testing::ReadRaw(extra), std::to_string(::getpid()));
    // DeletePidFile takes no argument and finds its file through the running service type, so the
    // type has to be set first.
    SetRunningServiceType(stSMTP);
    DeletePidFile();
    EXPECT_FALSE(std::filesystem::exists(GetPidFileName(stSMTP)));
    EXPECT_TRUE(std::filesystem::exists(extra));
}

// If the write went through the link, the victim would hold the pid instead of "precious". The
// second check makes sure that the link itself gave way to a regular file.
TEST_F(PidFiles, APlantedLinkIsReplacedNotFollowed) {
    const std::string victim = dir_.File("victim");
    testing::WriteRaw(victim, "precious");
    std::filesystem::create_directories(dir_.File("var"));
    std::filesystem::create_symlink(victim, GetPidFileName(stPOP3));
    ASSERT_TRUE(WritePidFile(stPOP3, ""));
    EXPECT_EQ(testing::ReadRaw(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(GetPidFileName(stPOP3)));
}

TEST_F(PidFiles, RunningStateFromThePidFile) {
    struct Case {
        std::string content;
        bool running;
    };
    // Pid 1 exists on a running system but is refused because a service's pid must be above 1. Pid
    // 0 must be refused as well, since kill would take it as the caller's own process group.
    // "text" reads as 0 and an empty file as -1, so both fail the same bound. The last row counts
    // as running only while no program is registered for stPOP3, because the test binary would not
    // match one.
    const Case cases[] = {
        {"1", false},
        {"0", false},
        {"text", false},
        {"", false},
        {"2147483647", false},  // no such process
        {std::to_string(::getpid()), true},
    };
    std::filesystem::create_directories(dir_.File("var"));
    for (const Case& c : cases) {
        testing::WriteRaw(GetPidFileName(stPOP3), c.content);
        EXPECT_EQ(IsServiceRunning(stPOP3), c.running) << c.content;
        // IMAP lives in the POP3 process.
        EXPECT_EQ(IsServiceRunning(stIMAP), c.running) << c.content;
    }
    // The file still holds the content of the last case, so the row with the own pid has to stay
    // at the end of the table.
    EXPECT_EQ(ReadPidFile(stPOP3), ::getpid());
    testing::WriteRaw(GetPidFileName(stPOP3), "abc");
    EXPECT_EQ(ReadPidFile(stPOP3), 0);

    // A live process that does not answer on its pipe is not running.
    testing::WriteRaw(GetPidFileName(stPOP3), std::to_string(::getpid()));
    // The hook holds a reference to this local, so it must not be called once the test body has
    // ended; TearDown resets it.
    TServiceType asked = stNone;
    ServicePipeAnswersHook().Set([&](TServiceType t, std::int32_t) {
        asked = t;
        return false;
    });
    EXPECT_FALSE(IsServiceRunning(stIMAP));
    // The question was about stIMAP, yet the hook is asked about stPOP3: the hosted service is
    // turned into its host process before the pipe is tried.
    EXPECT_EQ(asked, stPOP3);
}

// The start-up in this process, with a command line of the test's own and
// no user to switch to.
class InitInProcess : public PidFiles {
  protected:
    // The queue is freed here too, because a failed ASSERT leaves the test before its own call.
    // The empty command line keeps a switch such as -startall from reaching later tests, and the
    // base class goes last since it restores the paths.
    void TearDown() override {
        FreeMessageQueue();
        ServiceControlHook().Reset();
        SetCommandLineArgs(0, static_cast<const char* const*>(nullptr));
        PidFiles::TearDown();
    }
    // Answers message 1280 with 5, a result the test can recognise when it sends that message
    // through the queue.
    struct Handler : TMessageHandler {
        Handler() {
            SetMessageMethod(1280, [](TMessage& m) { m.Result = 5; });
        }
    };
};

TEST_F(InitInProcess, PidFilesQueueAndTheStartAllSwitch) {
    struct Case {
        std::vector<const char*> argv;
        int requests;
        bool start;
    };
    // The switches count only when written exactly so: a second dash or other capitals give 0
    // requests. The 5 is one request for each service process in StartStopOrder.
    const Case cases[] = {
        {{"prog", "-startall"}, 5, true},
        {{"prog", "-stopall"}, 5, false},
        {{"prog", "--startall"}, 0, true},
        {{"prog", "-StartAll"}, 0, true},
        {{"prog"}, 0, true},
    };
    for (const Case& c : cases) {
        SetCommandLineArgs(static_cast<int>(c.argv.size()), c.argv.data());
        int requests = 0;
        // Starts as the opposite of the expected value, so the later comparison can succeed only
        // if the hook really delivered it. In rows without requests it keeps this opposite value,
        // which is why the comparison is skipped there.
        bool start = !c.start;
        ServiceControlHook().Set([&](TServiceType, bool s, bool) {
            ++requests;
            start = s;
        });
        // Has to outlive the message queue that gets its address; the queue is freed at the end of
        // the round, before this object goes.
        Handler handler;
        std::string error;
        ASSERT_TRUE(InitServiceProcess(stCalendar, &handler, error)) << error;
        EXPECT_EQ(RunningServiceType(), stCalendar);
        EXPECT_EQ(ServiceMainObject(), &handler);
        EXPECT_EQ(ReadPidFile(stCalendar), ::getpid());
        // A reply of 5 shows that the message went through the new queue to the handler given as
        // owner.
        EXPECT_EQ(SendServiceMessage(stCalendar, 1280, 0, 0), 5);
        EXPECT_EQ(requests, c.requests) << c.argv.back();
        if (c.requests > 0) {
            EXPECT_EQ(start, c.start);
        }
        FreeMessageQueue();
        // Finds the right file because InitServiceProcess has set the running service type to
        // stCalendar. The -1 that follows proves that the next round reads a pid file written in
        // that round.
        DeletePidFile();
        EXPECT_EQ(ReadPidFile(stCalendar), -1);
    }
}

// Stopping uses the same order as starting, not the reverse, and neither direction asks the hook
// to wait.
TEST(ServiceProcess, StartStopAllInOrder) {
    std::vector<std::pair<TServiceType, bool>> calls;
    ServiceControlHook().Set([&](TServiceType t, bool start, bool wait) {
        EXPECT_FALSE(wait);
        calls.emplace_back(t, start);
    });
    StartStopAllServices(true);
    StartStopAllServices(false);
    ServiceControlHook().Reset();
    const std::vector<std::pair<TServiceType, bool>> expected = {
        {stSMTP, true},  {stPOP3, true},  {stIM, true},  {stControl, true},  {stCalendar, true},
        {stSMTP, false}, {stPOP3, false}, {stIM, false}, {stControl, false}, {stCalendar, false}};
    EXPECT_EQ(calls, expected);
}

// ---------------------------------------------------------------------------
// The test daemon, watched from outside.

// An installation for the daemon, whose var folder the service user owns.
class TestInstallation {
  public:
    // Without PrepareVar the installation has no var folder: the service
    // makes it.
    explicit TestInstallation(bool prepareVar = true) {
        ::chmod(dir.Path().c_str(), 0755);
        if (!prepareVar) return;
        std::filesystem::create_directories(Var());
        // Only root can give a folder away. In an ordinary run the folder and the daemon both
        // belong to the user who runs the tests, so no change is needed.
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(Var().c_str(), 65534, 65534), 0);
        }
    }
    std::string Var() const { return dir.Folder() + "var/"; }
    std::string PidFile() const { return Var() + "smtp.pid"; }
    std::string Option() const { return "--installdir=" + dir.Folder(); }
    // Empty text gives -1 and text without a number gives 0, so a caller that polls for a value
    // above 1 keeps waiting in both cases.
    int Pid() const {
        const std::string text = testing::ReadRaw(PidFile());
        return text.empty() ? -1 : std::atoi(text.c_str());
    }
    std::string Events() const { return testing::ReadRaw(Var() + "testdaemon.events"); }
    TempDir dir;
};

// Alive: kill -0 works and the process is no zombie.
bool ProcessAlive(int pid) {
    // The bound keeps out the -1 and 0 that Pid() can return. To kill they would mean every
    // process the caller may signal and its own process group, not a single daemon.
    return pid > 1 && ProcessIsRunning(pid);
}

// The value of a /proc/<pid>/status line, whitespace collapsed.
std::string StatusField(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // Matches at the start of the line only, with the colon included, so a longer field name
        // that begins alike is not taken.
        if (line.rfind(name + ":", 0) != 0) continue;
        std::string v, out;
        // Splitting into words removes the tabs: "Uid:" followed by four tab-separated ids comes
        // back as "65534 65534 65534 65534".
        std::istringstream words(line.substr(name.size() + 1));
        while (words >> v) out += (out.empty() ? "" : " ") + v;
        return out;
    }
    // Reached when the process is gone or has no such field; an equality check then fails and
    // shows the "?" instead of an empty text.
    return "?";
}

// One line-protocol conversation with the daemon: each command, its reply.
std::vector<std::string> Talk(int port, const std::vector<std::string>& commands) {
    std::vector<std::string> replies;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return replies;
    }
    // Keeps bytes that arrive beyond one reply. If a read brings "PONG\r\n42", the first command
    // gets "PONG" and "42" waits here for the rest of its line.
    std::string pending;
    for (const std::string& c : commands) {
        const std::string line = c + "\r\n";
        // MSG_NOSIGNAL turns a connection closed by the daemon into a failed send; without it the
        // SIGPIPE would end the whole test program.
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            break;
        while (pending.find('\n') == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            // Waits up to ten seconds for each piece of data. This break leaves only the inner
            // loop; the missing line end found below then ends the conversation.
            if (::poll(&p, 1, 10000) <= 0) break;
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
        }
        const std::size_t nl = pending.find('\n');
        if (nl == std::string::npos) break;
        std::string reply = pending.substr(0, nl);
        if (!reply.empty() && reply.back() == '\r') reply.pop_back();
        replies.push_back(reply);
        pending.erase(0, nl + 1);
    }
    ::close(fd);
    return replies;
}

// Runs the daemon; its first output line and its exit code.
struct DaemonRun {
    std::string line;
    int exitCode = -1;
};
// For a start that detaches, the exit code is that of the launched process, not of the daemon that
// lives on. A 0 therefore does not tell that start-up is complete, and the tests poll the events
// file or the pid file for that.
DaemonRun StartDaemon(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kDaemon};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::PeerProcess p(argv);
    DaemonRun r;
    p.ReadLine(r.line, 20000);
    r.exitCode = p.Wait(20000);
    return r;
}

TEST(ServiceDaemon, LifeCycleAsNobody) {
    if (::geteuid() != 0) GTEST_SKIP() << "the privilege drop needs root";
    TestInstallation inst;
    const DaemonRun first = StartDaemon({inst.Option(), "--user=nobody", "--group=nogroup"});
    EXPECT_EQ(first.line, "service_test_daemon daemon started.");
    EXPECT_EQ(first.exitCode, 0);

    ASSERT_TRUE(
        Eventually([&] { return inst.Events().find("started") != std::string::npos; }, 20000))
        << inst.Events();
    // Read only after "started" has appeared, when the pid file holds the number of the detached
    // process.
    const int pid = inst.Pid();
    ASSERT_GT(pid, 1);
    EXPECT_TRUE(ProcessAlive(pid));
    EXPECT_EQ(testing::ToolOutput("ps -o user= -p " + std::to_string(pid)), "nobody\n");
    // The four values are the real, effective, saved and file-system ids. All have to change,
    // since a saved id of 0 would let the process become root again.
    EXPECT_EQ(StatusField(pid, "Uid"), "65534 65534 65534 65534");
    EXPECT_EQ(StatusField(pid, "Gid"), "65534 65534 65534 65534");
    EXPECT_EQ(StatusField(pid, "Groups"), "65534");
    // Only CAP_NET_BIND_SERVICE (bit 10) stays, effective and permitted.
    EXPECT_EQ(StatusField(pid, "CapEff"), "0000000000000400");
    // The mask is printed as 16 hexadecimal digits: 1 << 10 is 1024, which is 0x400.
    EXPECT_EQ(StatusField(pid, "CapPrm"), "0000000000000400");
    // Detached: the standard descriptors lead nowhere (the pipes of the
    // starting process are closed).
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" +
                                                std::to_string(fd))
                      .string(),
                  "/dev/null")
            << fd;
    }
    // The daemon is not a child of this test, so its end cannot be collected with a wait and has
    // to be polled through ProcessAlive.
    EXPECT_NE(StatusField(pid, "PPid"), std::to_string(::getpid()));

    // A second instance is refused before it detaches.
    const DaemonRun second = StartDaemon({inst.Option()});
    EXPECT_EQ(second.line, "smtp daemon already running.");
    EXPECT_EQ(second.exitCode, 1);
    // The refusal comes before any pid file is written, so the file still names the first
    // instance.
    EXPECT_EQ(inst.Pid(), pid);

    // The listener, the queue (waiting and posted) and the timer.
    const int port = std::atoi(testing::ReadRaw(inst.Var() + "testdaemon.port").c_str());
    ASSERT_GT(port, 0);
    // SEND waits for the handler's result, here 21 doubled to 42. POST is only acknowledged with
    // OK, so its effect may come later and is polled for with POSTED on new connections.
    EXPECT_EQ(Talk(port, {"PING", "WHOAMI", "SEND 21", "POST 5"}),
              (std::vector<std::string>{"PONG", "65534 65534", "42", "OK"}));
    EXPECT_TRUE(
        Eventually([&] { return Talk(port, {"POSTED"}) == std::vector<std::string>{"1"}; }));
    EXPECT_TRUE(Eventually(
        [&] {
            auto r = Talk(port, {"TICKS"});
            // Two ticks show that the timer repeats rather than firing once. The list is tested
            // first because a failed connection leaves no r[0] to read.
            return !r.empty() && std::atoi(r[0].c_str()) >= 2;
        },
        10000));

    // SIGTERM: the steps run in order and the pid file goes.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // The process must be gone before the events are compared, because "ended" is written as the
    // last step.
    ASSERT_TRUE(Eventually([&] { return !ProcessAlive(pid); }, 20000));
    EXPECT_FALSE(std::filesystem::exists(inst.PidFile()));
    // The 15 is the number of SIGTERM. The full text fixes the order: the listener is closed
    // before the pid file is deleted, and the stop handler runs after that.
    EXPECT_EQ(inst.Events(),
              "listening\npipe\nstarted\nsignal 15\nstopping\nlistener closed\n"
              "pid file deleted\nstop handler\nended\n");
}

// A new installation started as root for a service user: the folders the
// service writes in are made for that user before the privilege drop, so
// the service has its pipe and its log lines.
TEST(ServiceDaemon, FoldersAreMadeForTheServiceUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "the privilege drop needs root";
    TestInstallation inst(false);
    const DaemonRun first = StartDaemon({inst.Option(), "--user=nobody", "--group=nogroup"});
    EXPECT_EQ(first.exitCode, 0);
    // The pid file is written before the drop; the daemon is stopped
    // whatever the checks find.
    ASSERT_TRUE(Eventually([&] { return inst.Pid() > 1; }, 20000));
    const int pid = inst.Pid();
    // Stops the daemon when a failed ASSERT returns early as well. It is declared after the
    // installation and so destroyed before it, while the temporary folder is still there. After a
    // normal end the process is no longer alive and no signal is sent.
    struct Stop {
        int pid;
        ~Stop() {
            if (ProcessAlive(pid)) ::kill(pid, SIGTERM);
            Eventually([&] { return !ProcessAlive(pid); }, 20000);
        }
    } stop{pid};
    EXPECT_TRUE(
        Eventually([&] { return inst.Events().find("started") != std::string::npos; }, 20000))
        << "the service could not write into " << inst.Var();
    EXPECT_NE(inst.Events().find("pipe\n"), std::string::npos) << inst.Events();
    for (const std::string& folder :
         {inst.Var(), inst.dir.Folder() + "logs/", inst.dir.Folder() + "temp/"}) {
        struct stat st {};
        // lstat does not follow links, so a link to a folder elsewhere would fail the directory
        // check.
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_uid, 65534u) << folder;
        EXPECT_EQ(st.st_gid, 65534u) << folder;
    }
    // The installation folder itself stays root's.
    struct stat top {};
    ASSERT_EQ(::stat(inst.dir.Path().c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 0u);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(Eventually([&] { return !ProcessAlive(pid); }, 20000));
    EXPECT_FALSE(std::filesystem::exists(inst.PidFile()));
}

// Needs no root, as no user is given. The folder of the extra pid file does not exist yet, so the
// start has to create it.
TEST(ServiceDaemon, StopFromInsideAndTheExtraPidFile) {
    TestInstallation inst;
    const std::string extra = inst.dir.File("extra/daemon.pid");
    const DaemonRun first = StartDaemon({inst.Option(), "--pid-file=" + extra});
    EXPECT_EQ(first.exitCode, 0);
    ASSERT_TRUE(
        Eventually([&] { return inst.Events().find("started") != std::string::npos; }, 20000));
    const int pid = inst.Pid();
    EXPECT_EQ(testing::ReadRaw(extra), std::to_string(pid));
    if (::geteuid() == 0) {
        EXPECT_EQ(StatusField(pid, "Uid"), "0 0 0 0");  // no user given: stays
    }
    const int port = std::atoi(testing::ReadRaw(inst.Var() + "testdaemon.port").c_str());
    // The reply only confirms the request; the daemon ends some time later, hence the polling that
    // follows.
    EXPECT_EQ(Talk(port, {"STOP"}), std::vector<std::string>{"STOPPING"});
    ASSERT_TRUE(Eventually([&] { return !ProcessAlive(pid); }, 20000));
    EXPECT_FALSE(std::filesystem::exists(inst.PidFile()));
    EXPECT_TRUE(std::filesystem::exists(extra));  // only the default file goes
}

TEST(ServiceDaemon, ChrootedToTheInstallation) {
    if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root";
    TestInstallation inst;
    const DaemonRun first =
        StartDaemon({inst.Option(), "--user=nobody", "--chroot=" + inst.dir.Path()});
    EXPECT_EQ(first.exitCode, 0);
    ASSERT_TRUE(
        Eventually([&] { return inst.Events().find("started") != std::string::npos; }, 20000));
    const int pid = inst.Pid();
    const std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/root").string(), inst.dir.Path());
    // The working folder follows the new root.
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd").string(), inst.dir.Path());
    // The ids had to be looked up by name and the switch made although the process now sees the
    // installation folder as its root.
    EXPECT_EQ(StatusField(pid, "Uid"), "65534 65534 65534 65534");
    // No group given: the user's own group, not root's.
    EXPECT_EQ(StatusField(pid, "Gid"), "65534 65534 65534 65534");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(Eventually([&] { return !ProcessAlive(pid); }, 20000));
    // Inside the new root the paths were derived again from "/".
    EXPECT_FALSE(std::filesystem::exists(inst.PidFile()));
    // The daemon's /var/ is this installation's var folder seen from outside, so lines written
    // after the chroot still land in the file read here.
    EXPECT_NE(inst.Events().find("pid file deleted\n"), std::string::npos);
}

TEST(ServiceDaemon, ANameThatCannotBeResolvedStopsTheStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "the privilege drop needs root";
    struct Case {
        std::string option, message;
    };
    // The second row names an existing user, so only the unknown group can stop the start.
    const Case cases[] = {
        {"--user=no-such-user-x", "Cannot drop privileges: user no-such-user-x not found"},
        {"--group=no-such-group-x --user=nobody",
         "Cannot drop privileges: group no-such-group-x not found"},
    };
    for (const Case& c : cases) {
        TestInstallation inst;
        int code = -1;
        // With --nodaemon the process stays in the foreground, so the exit code is that of the
        // service itself. The redirection brings its standard error into the captured text, where
        // the message is expected.
        const std::string out = testing::ToolOutput(
            kDaemon + " " + inst.Option() + " --nodaemon " + c.option + " 2>&1", &code);
        EXPECT_EQ(code, 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The pid files are written before the privilege drop, so a failed drop has to remove them
        // again.
        EXPECT_FALSE(std::filesystem::exists(inst.PidFile()));
    }
}

TEST(ServiceDaemon, HelpAndVersion) {
    TestInstallation inst;
    int code = -1;
    const std::string out =
        testing::ToolOutput(kDaemon + " " + inst.Option() + " --help --version", &code);
    EXPECT_EQ(code, 0);
    const std::string version = DaemonVersionLine() + "\n";
    // Requires more text than two version lines, so the first and last line compared below cannot
    // overlap and the help has to stand between them.
    ASSERT_GT(out.size(), 2 * version.size());
    EXPECT_EQ(out.substr(0, version.size()), version);
    EXPECT_EQ(out.substr(out.size() - version.size()), version);
    // The usage names the program as it was started.
    const std::string program = std::filesystem::path(kDaemon).filename().string();
    EXPECT_NE(out.find("\nUsage: " + program + " [options]\n"), std::string::npos) << out;
    // Help and version end the process in CheckDaemonAlreadyRunning, before InitServiceProcess
    // could write a pid file.
    EXPECT_FALSE(std::filesystem::exists(inst.PidFile()));
    const std::string v = testing::ToolOutput(kDaemon + " " + inst.Option() + " --version", &code);
    EXPECT_EQ(v, version);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace corvane
