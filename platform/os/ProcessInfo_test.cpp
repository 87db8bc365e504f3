#include "platform/os/ProcessInfo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::WriteRaw;

// A child that runs Program (/bin/sleep or a link to it) under the program
// name ArgZero. Waits (bounded) until its command line shows that name.
pid_t StartChild(const std::string& argZero, const std::string& program = "/bin/sleep") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), argZero.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int i = 0; i < 500; ++i) {
        std::ifstream f(cmdline, std::ios::binary);
        std::string first;
        std::getline(f, first, '\0');
        if (first == argZero) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// Waits (at most five seconds) until the child sleeps, so that its program
// has been loaded and its memory stands still.
void WaitAsleep(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(f, line);
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Ends the child (if still there) and gives the signal that ended it, 0
// when it ended otherwise or could not be awaited within ten seconds.
int Reap(pid_t pid, bool killFirst) {
    if (killFirst) ::kill(pid, SIGKILL);
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (got < 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 0;
}

class ProcFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetCPUSamples(); }
    void TearDown() override {
        SetProcFolder("");
        SetSampleClock(nullptr);
        ResetCPUSamples();
    }
    testing::TempDir dir_;
};

TEST(SendSignalTest, SignalZeroProbesAProcess) {
    EXPECT_TRUE(SendSignal(::getpid(), 0));
    const pid_t child = StartChild("/tmp/corvane-send-probe");
    EXPECT_TRUE(SendSignal(child, SIGTERM));
    EXPECT_EQ(Reap(child, false), SIGTERM);
    EXPECT_FALSE(SendSignal(child, 0));  // reaped: gone
}

TEST(SignalProcessByNameTest, MatchesTheBaseNameOfTheFirstField) {
    const std::string name = "corvane-probe-" + std::to_string(::getpid());
    const pid_t child = StartChild("/usr/bin/" + name);
    EXPECT_TRUE(SignalProcessByName(name, 0));
    EXPECT_FALSE(SignalProcessByName("C" + name.substr(1), 0));  // case counts
    EXPECT_FALSE(SignalProcessByName("/usr/bin/" + name, 0));    // the base name only
    EXPECT_FALSE(SignalProcessByName(name.substr(0, name.size() - 1), 0));
    EXPECT_FALSE(SignalProcessByName("30", 0));  // not a later field
    EXPECT_TRUE(SignalProcessByName(name, SIGTERM));
    EXPECT_EQ(Reap(child, false), SIGTERM);
    EXPECT_FALSE(SignalProcessByName(name, 0));
}

TEST_F(ProcFolderTest, SignalWalkSkipsEntriesThatAreNoProcesses) {
    // Entries of a made-up /proc, one of which carries our child's pid.
    const pid_t child = StartChild("/tmp/whatever");
    const std::string root = dir_.Folder();
    const std::string own = root + std::to_string(child);
    ::mkdir(own.c_str(), 0700);
    WriteRaw(own + "/cmdline", std::string("  /usr/bin/prog  \0-x\0", 21));
    ::mkdir((root + "self").c_str(), 0700);
    WriteRaw(root + "self/cmdline", std::string("prog\0", 5));
    ::mkdir((root + "0").c_str(), 0700);
    WriteRaw(root + "0/cmdline", std::string("prog\0", 5));
    ::mkdir((root + "12x").c_str(), 0700);  // StrToNum gives 0
    WriteRaw(root + "12x/cmdline", std::string("prog\0", 5));
    WriteRaw(root + "4242", "prog");         // a file, not a folder
    ::mkdir((root + "4243").c_str(), 0700);  // no cmdline
    SetProcFolder(root);

    EXPECT_FALSE(SignalProcessByName("Prog", 0));
    EXPECT_TRUE(SignalProcessByName("prog", 0));
    EXPECT_TRUE(SignalProcessByName("prog", SIGTERM));
    EXPECT_EQ(Reap(child, false), SIGTERM);
    EXPECT_FALSE(SignalProcessByName("prog", 0));  // the one match is gone
}

TEST_F(ProcFolderTest, MemoryFigureIsCountedAfterTheCommandName) {
    const std::string rest =
        " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ";  // fields 2 to 20
    struct Case {
        const char* name;
        std::string line;
        bool ok;
        std::uint32_t want;
    };
    // Field 22 is the virtual size, field 23 the resident set in pages.
    const std::uint32_t page = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
    const Case cases[] = {
        {"plain", "42 (prog)" + rest + "123456789 77 88", true, 77 * page},
        {"blanks in the name", "42 (my  prog x)" + rest + "8192 5 1", true, 5 * page},
        {"brackets in the name", "42 (a) b (c))" + rest + "4096 3 1", true, 3 * page},
        {"beyond 2 GiB", "42 (p)" + rest + "1 " + std::to_string(3000000000u / page), true,
         3000000000u / page * page},
        {"beyond 4 GiB", "42 (p)" + rest + "1 5368709120", true, 4294967295u},
        {"too few fields", "42 (p) S 1 2", true, 0},
        {"empty", "", false, 0},
        {"blank line", "   \n", false, 0},
    };
    const std::string root = dir_.Folder();
    SetProcFolder(root);
    std::int32_t pid = 100;
    for (const auto& c : cases) {
        ++pid;
        ::mkdir((root + std::to_string(pid)).c_str(), 0700);
        WriteRaw(root + std::to_string(pid) + "/stat", c.line + "\n");
        _PROCESS_MEMORY_COUNTERS counters;
        std::memset(&counters, 0xAB, sizeof counters);
        EXPECT_EQ(GetProcessMemoryInfo(pid, counters), c.ok) << c.name;
        EXPECT_EQ(counters.WorkingSetSize, c.want) << c.name;
        EXPECT_EQ(counters.cb, 0u) << c.name;
        EXPECT_EQ(counters.PeakPagefileUsage, 0u) << c.name;
    }
    _PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = 7;
    EXPECT_FALSE(GetProcessMemoryInfo(99999, counters));  // no such process
    EXPECT_EQ(counters.cb, 0u);
}

TEST(GetProcessMemoryInfoTest, AgreesWithPs) {
    // Started through a link whose name has blanks and a bracket, so the
    // command name in the stat line has them too.
    testing::TempDir dir;
    const std::string link = dir.File("a b) c");
    ASSERT_EQ(::symlink("/bin/sleep", link.c_str()), 0);
    const pid_t child = StartChild(link, link);
    WaitAsleep(child);
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    ASSERT_NE(line.find("(a b) c)"), std::string::npos) << line;
    _PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(child, counters));
    const std::string out = testing::ToolOutput("ps -o rss=,vsz= -p " + std::to_string(child));
    Reap(child, true);
    if (out.empty()) GTEST_SKIP() << "ps is not available";
    // ps shows the resident and the virtual size in KiB; the working set is
    // the resident one (the kernel's two counts of it may differ a little),
    // well below the virtual size.
    std::istringstream sizes(out);
    long rss = 0, vsz = 0;
    sizes >> rss >> vsz;
    EXPECT_NEAR(static_cast<long>(counters.WorkingSetSize / 1024), rss, rss / 4 + 64);
    EXPECT_GT(counters.WorkingSetSize, 0u);
    EXPECT_LT(counters.WorkingSetSize / 1024, vsz);
}

// A fake clock the tests move by hand.
std::int64_t gSeconds = 0;
std::int64_t gMicroseconds = 0;
void FakeClock(std::int64_t& seconds, std::int64_t& microseconds) {
    seconds = gSeconds;
    microseconds = gMicroseconds;
}

std::string StatText(std::uint64_t all, std::uint64_t cpu0, std::uint64_t cpu1) {
    return "cpu  " + std::to_string(all) +
           " 5 6 7 8 9 10\n"
           "cpu0 " +
           std::to_string(cpu0) +
           " 1 2 3 4\n"
           "cpu1 " +
           std::to_string(cpu1) +
           " 1 2 3 4\n"
           "intr 12345 0 0\nctxt 999\n";
}

TEST_F(ProcFolderTest, CPUCountFromThePerCPULines) {
    struct Case {
        const char* name;
        std::string stat;
        std::int32_t want;
    };
    const Case cases[] = {
        {"two CPUs", StatText(1, 2, 3), 2},
        {"summary only", "cpu  1 2 3 4\nintr 0\n", 1},
        {"no cpu lines", "intr 0\n", 1},
        {"four CPUs", "cpu 1 1 1 1\ncpu0 1\ncpu1 1\ncpu2 1\ncpu3 1\n", 4},
    };
    SetProcFolder(dir_.Folder());
    for (const auto& c : cases) {
        ResetCPUSamples();
        WriteRaw(dir_.File("stat"), c.stat);
        EXPECT_EQ(GetCPUCount(), c.want) << c.name;
    }
    ResetCPUSamples();
    SetProcFolder(dir_.Folder() + "missing");
    EXPECT_EQ(GetCPUCount(), 1);
}

TEST_F(ProcFolderTest, UsageIsTheUserShareBetweenTheLastTwoSamples) {
    SetProcFolder(dir_.Folder());
    SetSampleClock(&FakeClock);
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));

    gSeconds = 9;
    gMicroseconds = 900000;
    WriteRaw(dir_.File("stat"), StatText(1000, 400, 600));
    // The first sample has only zeros before it.
    EXPECT_EQ(GetCPUUsage(0, false), 0.0);
    EXPECT_EQ(GetCPUCount(), 2);

    // 0.2 s later: cpu0 used 0.1 s, cpu1 0.2 s, together 0.3 s.
    gSeconds = 10;
    gMicroseconds = 100000;
    const auto t = [&](double seconds) { return static_cast<std::uint64_t>(seconds * ticks); };
    WriteRaw(dir_.File("stat"), StatText(1000 + t(0.3), 400 + t(0.1), 600 + t(0.2)));
    EXPECT_NEAR(GetCPUUsage(0, true), 0.3 / 0.2 / 2, 1e-9);
    EXPECT_NEAR(GetCPUUsage(1, false), 0.1 / 0.2, 1e-9);
    EXPECT_NEAR(GetCPUUsage(2, false), 0.2 / 0.2, 1e-9);
    EXPECT_EQ(GetCPUUsage(3, false), 0.0);  // beyond the CPUs
    EXPECT_EQ(GetCPUUsage(-1, false), 0.0);

    // Counters that went backwards give 0.
    gSeconds = 11;
    WriteRaw(dir_.File("stat"), StatText(10, 10, 10));
    EXPECT_EQ(GetCPUUsage(0, true), 0.0);

    // Counts beyond 2^31 still measure.
    gSeconds = 12;
    WriteRaw(dir_.File("stat"), StatText(3000000000u, 10, 10));
    gSeconds = 13;
    gMicroseconds = 100000;
    GetCPUUsage(0, true);
    WriteRaw(dir_.File("stat"), StatText(3000000000u + t(1.0), 10, 10 + t(0.5)));
    gSeconds = 14;
    EXPECT_NEAR(GetCPUUsage(0, true), 1.0 / 1.0 / 2, 1e-9);
    EXPECT_NEAR(GetCPUUsage(2, false), 0.5, 1e-9);

    // An unreadable file gives no new sample: the counts stand still.
    ::unlink(dir_.File("stat").c_str());
    gSeconds = 15;
    EXPECT_EQ(GetCPUUsage(0, true), 0.0);
}

// A clock under which every sample lies one second after the one before,
// each of them a second of full load on both CPUs: reading the clock (the
// end of a sample) moves the time on and raises the counts in the file.
std::string gBusyStat;
std::uint64_t gBusyTicks = 0;
void BusyClock(std::int64_t& seconds, std::int64_t& microseconds) {
    seconds = ++gSeconds;
    microseconds = 0;
    gBusyTicks += static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    WriteRaw(gBusyStat, StatText(1000 + 2 * gBusyTicks, 400 + gBusyTicks, 600 + gBusyTicks));
}

TEST_F(ProcFolderTest, FirstQueryTakesOneSampleEvenWithRefresh) {
    SetProcFolder(dir_.Folder());
    SetSampleClock(&BusyClock);
    gBusyStat = dir_.File("stat");
    gBusyTicks = 0;
    gSeconds = 100;
    WriteRaw(gBusyStat, StatText(1000, 400, 600));
    // Nothing to compare the first sample with, refresh or not.
    EXPECT_EQ(GetCPUUsage(0, true), 0.0);
    // The next query's sample lies a second later: a second of full load.
    EXPECT_NEAR(GetCPUUsage(0, true), 1.0, 1e-9);
    EXPECT_NEAR(GetCPUUsage(2, false), 1.0, 1e-9);
}

TEST(GetCPUUsageTest, RealSamplesStayInRange) {
    ResetCPUSamples();
    EXPECT_EQ(GetCPUCount(), static_cast<std::int32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    GetCPUUsage(0, true);
    const double usage = GetCPUUsage(0, true);
    EXPECT_GE(usage, 0.0);
    ResetCPUSamples();
}

}  // namespace
}  // namespace corvane
