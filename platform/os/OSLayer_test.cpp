#include "platform/os/OSLayer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysRandom.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::FixturePath;
using testing::TempDir;
namespace fs = std::filesystem;

std::string Fixture(const char* name) {
    return FixturePath("platform/os", name);
}

// Sets TZ for the life of the object and restores it after.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
            hadOld_ = true;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (hadOld_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::string old_;
    bool hadOld_ = false;
};

TEST(OSLayer, StartUpSetsPipesLineBreakAndSeed) {
    SetDefaultLineBreak("\n");
    SetUsePipes(false);
    const auto before = static_cast<std::uint32_t>(::time(nullptr));
    InitOSLayer();
    const auto after = static_cast<std::uint32_t>(::time(nullptr));
    EXPECT_TRUE(UsePipes());
    EXPECT_EQ(DefaultLineBreak(), "\r\n");
    EXPECT_GE(RandSeed(), before);
    EXPECT_LE(RandSeed(), after);
}

TEST(OSLayer, SystemTimeFieldsAndWeekdays) {
    struct Case {
        int year, month, day, hour, minute, second, msec;
        int dayOfWeek;
    };
    const Case cases[] = {
        {2009, 3, 8, 0, 0, 0, 0, 0},        // Sunday
        {2009, 3, 14, 23, 59, 59, 999, 6},  // Saturday
        {1970, 1, 1, 12, 30, 15, 250, 4},   // Thursday
        {2000, 2, 29, 6, 7, 8, 9, 2},       // Tuesday
        {1899, 12, 29, 6, 0, 0, 0, 5},      // a negative date-time, Friday
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year * 10000 + c.month * 100 + c.day);
        const TDateTime v =
            EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.msec);
        TSystemTime st;
        std::memset(&st, 0xAB, sizeof st);
        DateTimeToSystemTime(st, v);
        const TSystemTime expected = {
            static_cast<std::uint16_t>(c.year),   static_cast<std::uint16_t>(c.month),
            static_cast<std::uint16_t>(c.day),    static_cast<std::uint16_t>(c.dayOfWeek),
            static_cast<std::uint16_t>(c.hour),   static_cast<std::uint16_t>(c.minute),
            static_cast<std::uint16_t>(c.second), static_cast<std::uint16_t>(c.msec)};
        EXPECT_EQ(std::memcmp(&st, &expected, sizeof st), 0);
        // The weekday does not take part in the way back.
        st.wDayOfWeek = 3;
        EXPECT_EQ(SystemTimeToDateTime(st), v);
    }
    // The byte order of the record: day of the month before the weekday.
    TSystemTime st;
    DateTimeToSystemTime(st, EncodeDate(2009, 3, 8));
    const auto* raw = reinterpret_cast<const unsigned char*>(&st);
    EXPECT_EQ(raw[4], 8);
    EXPECT_EQ(raw[6], 0);
}

TEST(OSLayer, SystemTimeConversionsNeverRaise) {
    TSystemTime st;
    std::memset(&st, 0xAB, sizeof st);
    DateTimeToSystemTime(st, -700000);  // before year 1
    const TSystemTime zero{};
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
    DateTimeToSystemTime(st, std::nan(""));
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);

    const TSystemTime bad[] = {{2001, 2, 29, 0, 0, 0, 0, 0},   {2001, 13, 1, 0, 0, 0, 0, 0},
                               {2001, 1, 1, 0, 24, 0, 0, 0},   {2001, 1, 1, 0, 0, 60, 0, 0},
                               {2001, 1, 1, 0, 0, 0, 0, 1000}, {0, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& b : bad) EXPECT_EQ(SystemTimeToDateTime(b), 0.0);
}

TEST(OSLayer, LocalAndUniversalTimeDifferByTheZoneOffset) {
    ZoneGuard zone("XYZ-3");  // three hours east of UTC, no daylight time
    TSystemTime local, utc;
    ASSERT_TRUE(GetLocalTime(local));
    ASSERT_TRUE(GetSystemTime(utc));
    const double diff = SystemTimeToDateTime(local) - SystemTimeToDateTime(utc);
    EXPECT_NEAR(diff * 24, 3.0, 5.0 / 3600);
    EXPECT_LE(local.wDayOfWeek, 6);
}

TEST(OSLayer, TickCountsFromLocalMidnight) {
    struct Case {
        int hour, minute, second, msec;
        std::uint32_t tick;
    };
    const Case cases[] = {
        {0, 0, 1, 500, 1500},        {0, 0, 0, 0, 0},         {12, 0, 0, 0, 43200000},
        {23, 59, 59, 999, 86399999}, {6, 30, 0, 1, 23400001},
    };
    for (const auto& c : cases) {
        const TDateTime when = EncodeDateTime(2009, 7, 6, c.hour, c.minute, c.second, c.msec);
        EXPECT_EQ(TickCountAt(when), c.tick) << c.hour << ":" << c.minute;
    }
    EXPECT_EQ(TickCountAt(std::nan("")), 0u);
    EXPECT_LT(GetTickCount(), static_cast<std::uint32_t>(MSecsPerDay));
}

TEST(OSLayer, LastErrorIsPerThread) {
    SetLastError(EACCES);
    std::int32_t other = -1;
    std::thread([&] {
        SetLastError(ENOENT);
        other = GetLastError();
    }).join();
    EXPECT_EQ(other, ENOENT);
    EXPECT_EQ(GetLastError(), EACCES);
}

TEST(OSLayer, SleepTakesTheMicrosecondsIn64Bits) {
    EXPECT_EQ(SleepMicroseconds(4294968u), 4294968000ull);  // past 2^32
    EXPECT_EQ(SleepMicroseconds(UINT32_MAX), 4294967295000ull);
    Sleep(0);
    Sleep(1);
}

TEST(OSLayer, ThreadNumberIsStablePerThread) {
    const std::int32_t mine = GetThreadNumber();
    EXPECT_EQ(GetThreadNumber(), mine);
    std::int32_t a = 0, b = 0;
    std::thread([&] { a = GetThreadNumber(); }).join();
    std::thread t1([&] {
        b = GetThreadNumber();
        EXPECT_EQ(GetThreadNumber(), b);
    });
    t1.join();
    EXPECT_NE(a, mine);
    EXPECT_NE(b, mine);
}

TEST(OSLayer, SystemClockValueFromLocalTime) {
    std::int64_t secs = -1;
    std::int32_t micros = -1;
    ASSERT_TRUE(SystemClockValue(25569.5, 0, secs, micros));
    EXPECT_EQ(secs, 43200);
    EXPECT_EQ(micros, 0);
    // Local time one hour ahead of UTC: the bias (UTC minus local) is -1 h.
    // Local time one hour ahead of UTC: the bias (UTC minus local) is -1 h,
    // so 14:00 local is 13:00 UTC. The value is cut to the microsecond.
    ASSERT_TRUE(SystemClockValue(EncodeDateTime(2009, 3, 5, 14, 0, 0, 0), -1.0 / 24, secs, micros));
    EXPECT_NEAR(static_cast<double>(secs) * 1e6 + micros, 1236258000e6, 2);
    ASSERT_TRUE(SystemClockValue(25569 + 1.25 / SecsPerDay, 0, secs, micros));
    EXPECT_NEAR(static_cast<double>(secs) * 1e6 + micros, 1250000, 2);
    EXPECT_GE(micros, 0);
    EXPECT_LE(micros, 999999);
    EXPECT_FALSE(SystemClockValue(25568, 0, secs, micros));
    EXPECT_FALSE(SystemClockValue(std::nan(""), 0, secs, micros));
}

std::string ZlibPath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&zlibVersion), &info) == 0 || !info.dli_fname) return "";
    return info.dli_fname;
}

TEST(OSLayer, LoadLibraryAndSymbols) {
    const std::string zlib = ZlibPath();
    ASSERT_FALSE(zlib.empty());
    TLibHandle h = LoadLibrary(zlib.c_str());
    ASSERT_NE(h, nullptr);
    using VersionFn = decltype(&zlibVersion);
    auto fn = reinterpret_cast<VersionFn>(GetProcAddress(h, "zlibVersion"));
    ASSERT_NE(fn, nullptr);
    EXPECT_STREQ(fn(), zlibVersion());
    EXPECT_EQ(GetProcAddress(h, "no_such_symbol_here"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));

    EXPECT_EQ(LoadLibrary("/no/such/library.so"), nullptr);
    EXPECT_EQ(LoadLibrary(""), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "malloc"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

// A relative name is resolved against the program's folder, never against
// the current folder, and the current folder stays as it was.
TEST(OSLayer, LoadLibraryInFolderResolvesAgainstTheProgramFolder) {
    TempDir dir;
    fs::create_directories(dir.File("sub"));
    fs::copy_file(ZlibPath(), dir.File("sub/libcopy.so"));
    const std::string program = GetProgramFolder();
    ASSERT_FALSE(program.empty());

    TLibHandle h = LoadLibraryInFolder(dir.File("sub/libcopy.so"));
    ASSERT_NE(h, nullptr);
    EXPECT_NE(GetProcAddress(h, "zlibVersion"), nullptr);
    FreeLibrary(h);

    const std::string relative = fs::relative(dir.File("sub"), program).string() + "/libcopy.so";
    ASSERT_FALSE(IsAbsolutePath(relative));
    const fs::path before = fs::current_path();
    h = LoadLibraryInFolder(relative);
    ASSERT_NE(h, nullptr) << relative;
    FreeLibrary(h);
    EXPECT_EQ(fs::current_path(), before);

    fs::current_path(dir.Path());
    h = LoadLibraryInFolder("sub/libcopy.so");  // exists only below the current folder
    fs::current_path(before);
    EXPECT_EQ(h, nullptr);
    if (h) FreeLibrary(h);
    EXPECT_EQ(LoadLibraryInFolder(""), nullptr);
}

TEST(OSLayer, AvailableMemoryFromTheMemoryTable) {
    EXPECT_EQ(GetAvailableMemoryKBFrom(Fixture("meminfo")), 1000000u + 20000u + 300000u);
    EXPECT_EQ(GetAvailableMemoryKBFrom(Fixture("meminfo-odd")), 10u);  // any case, tabs, CR LF
    EXPECT_EQ(GetAvailableMemoryKBFrom(Fixture("meminfo-nobuffers")), 0u);
    EXPECT_EQ(GetAvailableMemoryKBFrom(Fixture("missing")), 0u);
    EXPECT_GT(GetAvailableMemoryKB(), 0u);
}

TEST(OSLayer, DiskFigures) {
    TempDir dir;
    const std::int64_t free = GetDiskFreeSpace(dir.Path());
    const std::int64_t total = GetDiskTotalSpace(dir.Path());
    EXPECT_GT(total, 0);
    EXPECT_GE(free, 0);
    EXPECT_LE(free, total);
    EXPECT_GT(GetDiskTotalSpace(""), 0);  // the program's folder
    EXPECT_EQ(GetDiskFreeSpace(dir.File("missing/folder")), 0);
    EXPECT_EQ(GetDiskTotalSpace(dir.File("missing/folder")), 0);
    // The checked reader tells an unreadable path from a readable one.
    std::int64_t bytes = -1;
    EXPECT_TRUE(ReadDiskFreeSpace(dir.Path(), bytes));
    EXPECT_GE(bytes, 0);
    EXPECT_LE(bytes, total);
    EXPECT_TRUE(ReadDiskFreeSpace("", bytes));
    EXPECT_FALSE(ReadDiskFreeSpace(dir.File("missing/folder"), bytes));
    EXPECT_EQ(bytes, 0);
}

TEST(OSLayer, FixedSystemFacts) {
    std::uint32_t p = 0, s = 0;
    EXPECT_FALSE(GetAffinityMasks(p, s));
    EXPECT_EQ(p, 1u);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(GetProcessorCount(), 1);
    EXPECT_EQ(GetWindowsType(), wtLinux);
    EXPECT_EQ(static_cast<int>(wtLinux), 9);
    EXPECT_EQ(GetOSName(), "Linux");
    EXPECT_FALSE(ConnectNetworkShare("//host/share", "user", "secret"));
    EXPECT_FALSE(VerifySystemAccount("root", "secret"));
    InitPlatform(true);
    ApplyPlatformFlag(false);
}

// A process runs from its start until it ends; unreaped it is a zombie,
// which has ended. A command name holding ") Z" does not mislead the
// reading of the state.
TEST(OSLayer, ProcessIsRunningUntilTheProcessEnds) {
    EXPECT_TRUE(ProcessIsRunning(::getpid()));
    EXPECT_TRUE(ProcessIsRunning(1));
    for (const std::int64_t none : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40})
        EXPECT_FALSE(ProcessIsRunning(none)) << none;

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "odd) Z name", 0, 0, 0);
        const char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_TRUE(ProcessIsRunning(child));
    ::kill(child, SIGKILL);
    // Ended but not reaped: kill -0 still reaches it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_FALSE(ProcessIsRunning(child));
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(ProcessIsRunning(child));
}

TEST(OSLayer, LookupUnixIdInAPasswdFile) {
    struct Case {
        const char* name;
        const char* file;
        bool found;
        std::int32_t id;
    };
    const std::string passwd = Fixture("passwd");
    const std::string missing = Fixture("missing");
    const Case cases[] = {
        {"0", missing.c_str(), true, 0},  // a number is the id, the file is not read
        {"1000", missing.c_str(), true, 1000},
        {"+-", missing.c_str(), true, 0},
        {"mail", passwd.c_str(), true, 8},
        {"corvane", passwd.c_str(), true, 1001},
        {"spaced", passwd.c_str(), true, 42},  // fields are trimmed
        {"dup", passwd.c_str(), true, 500},    // the first line wins
        {"badid", passwd.c_str(), true, 0},
        {"Mail", passwd.c_str(), false, 0},  // case-sensitive
        {"ma", passwd.c_str(), false, 0},
        {"nobody", passwd.c_str(), false, 0},
        {"", passwd.c_str(), false, 0},
        {"root", missing.c_str(), false, 0},
        {"1f", passwd.c_str(), false, 0},  // not decimal, not in the file
    };
    for (const auto& c : cases) {
        std::int32_t id = -7;
        EXPECT_EQ(LookupUnixId(c.name, id, c.file), c.found) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
}

TEST(OSLayer, RunCommandExitCodesAndOutput) {
    struct Case {
        const char* command;
        std::int32_t exitCode;
        std::string output;
    };
    const Case cases[] = {
        {"true", 0, ""},
        {"exit 3", 3, ""},
        {"echo hello", 0, "hello\n"},
        {"  echo a | tr a b", 0, "a\n"},  // only the part before '|' runs
        {"printf 'a\\000b'", 0, std::string("a\0b", 3)},
        {"kill -9 $$", 128 + 9, ""},
        {"/no/such/program 2>/dev/null", 127, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::int32_t code = -99;
        EXPECT_EQ(RunPopen(c.command, code), c.output) << c.command;
        EXPECT_EQ(code, c.exitCode) << c.command;
        code = -99;
        EXPECT_EQ(RunCommand(c.command, code), c.exitCode == 0) << c.command;
        EXPECT_EQ(code, c.exitCode);
        std::string out = "old";
        EXPECT_EQ(RunCommandOutput(c.command, code, false, out), c.exitCode == 0);
        EXPECT_EQ(out, c.output);
    }
    std::int32_t code = 0;
    EXPECT_EQ(RunPopen("head -c 200000 /dev/zero", code).size(), 200000u);
    EXPECT_EQ(code, 0);
}

TEST(OSLayer, RunPopenWithoutAShell) {
    std::int32_t code = 0;
    EXPECT_EQ(RunPopenWithShell("/no/such/shell", "echo hi", code), "");
    EXPECT_NE(code, 0);
    std::string out = "old";
    EXPECT_FALSE(RunCommandOutput("echo partial; exit 5", code, false, out));
    EXPECT_EQ(code, 5);
    EXPECT_EQ(out, "partial\n");
}

// A fake tick source whose sleeps move the clock on.
struct FakeClock {
    std::uint32_t now = 0;
    std::vector<std::uint32_t> sleeps;
    void Throttle(std::int32_t bytes, TBandWidthInfo& info) {
        ThrottleBandwidthWith(
            bytes, info, [this] { return now; },
            [this](std::uint32_t ms) {
                sleeps.push_back(ms);
                now += ms;
            });
    }
};

TEST(OSLayer, ThrottleKeepsToTheRate) {
    FakeClock clock;
    clock.now = 1000;
    TBandWidthInfo info{1000, 0};
    clock.Throttle(500, info);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(info.NextTick, 1500u);  // 500 bytes at 1000/s reserve 500 ms
    clock.now = 1200;
    clock.Throttle(500, info);
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 300u);
    EXPECT_EQ(info.NextTick, 2000u);
    clock.now = 2500;  // the deadline has passed
    clock.Throttle(100, info);
    EXPECT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(info.NextTick, 2600u);

    TBandWidthInfo unlimited{0, 99999};
    clock.Throttle(1 << 30, unlimited);
    EXPECT_EQ(unlimited.NextTick, 99999u);
    EXPECT_EQ(clock.sleeps.size(), 1u);
}

TEST(OSLayer, ThrottleAcrossTheDailyRestart) {
    struct Case {
        const char* name;
        std::uint32_t nextTick, now, rate;
        std::int32_t bytes;
        std::uint32_t expectedSleep;
    };
    const std::uint32_t day = MSecsPerDay;
    const Case cases[] = {
        // Set at 23:59:59.900 for 500 ms; at 00:00:00.100, 300 ms are left.
        {"deadline reaching past midnight", day - 100 + 500, 100, 1000, 500, 300},
        // Set at 23:59:59 for 1 s; at 00:00:05 it has passed.
        {"passed deadline from before midnight", day - 1000 + 1000 - 1, 5000, 1000, 1000, 0},
        {"late evening deadline seen next morning", day - 2000, 3600000, 1000, 1000, 0},
        // Never longer than this call's own share.
        {"wait capped by this transfer", 50000, 10000, 1000, 500, 500},
        {"no bytes, no wait", 50000, 10000, 1000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        clock.now = c.now;
        TBandWidthInfo info{c.rate, c.nextTick};
        clock.Throttle(c.bytes, info);
        const std::uint32_t slept = clock.sleeps.empty() ? 0 : clock.sleeps[0];
        EXPECT_EQ(slept, c.expectedSleep);
        EXPECT_LE(slept, static_cast<std::uint32_t>(c.bytes) * 1000 / c.rate);
    }
    // A huge transfer at a tiny rate reserves at most one day.
    FakeClock clock;
    TBandWidthInfo info{1, 0};
    clock.Throttle(2000000000, info);
    EXPECT_EQ(info.NextTick, day);
}

TEST(OSLayer, FindCmdLineOptionForms) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
        bool caseSensitive;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {{"--port=25"}, "port", false, true, "25"},
        {{"-port", "25"}, "port", false, true, "25"},
        {{"x", "-p"}, "port", false, false, ""},
        {{"/port", "25"}, "port", false, true, "25"},
        {{"//port=25"}, "port", false, true, "25"},
        {{"-/port=25"}, "port", false, true, "25"},
        {{"---port=25"}, "port", false, false, ""},  // only two marks are removed
        {{"-PORT=1"}, "Port", false, true, "1"},
        {{"-PORT=1"}, "port", true, false, ""},
        {{"-Port=1"}, "Port", true, true, "1"},
        {{"-port"}, "port", false, true, ""},  // no next argument
        {{"-port="}, "port", false, true, ""},
        {{"-port=a=b"}, "port", false, true, "a=b"},
        {{"-a", "-port", "25"}, "a", false, true, "-port"},
        {{"-a", "-port", "25"}, "port", false, true, "25"},  // the value is still examined
        {{"-port=1", "-port=2"}, "port", false, true, "1"},
        {{"-", "port"}, "", false, false, ""},  // a lone '-' is no option
        {{"port=25"}, "port", false, false, ""},
        {{}, "port", false, false, ""},
    };
    for (const auto& c : cases) {
        std::string value = "stale";
        const bool found = FindCmdLineOptionIn(c.args, c.name, value, c.caseSensitive);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(found, c.found) << joined << "/ " << c.name;
        EXPECT_EQ(value, c.value) << joined << "/ " << c.name;
    }
}

TEST(OSLayer, FindCmdLineOptionOverTheProcessArguments) {
    const char* argv[] = {"/opt/corvane/mailadm", "--InstallDir=/opt/x/", "-remote", "host"};
    SetCommandLineArgs(4, argv);
    std::string value;
    EXPECT_TRUE(FindCmdLineOption("installdir", value));
    EXPECT_EQ(value, "/opt/x/");
    EXPECT_TRUE(FindCmdLineOption("remote", value));
    EXPECT_EQ(value, "host");
    EXPECT_FALSE(FindCmdLineOption("opt/corvane/mailadm", value));  // the program is no option
    EXPECT_EQ(CommandLineArgs().size(), 3u);

    // Without recorded arguments, the process's own arguments are read.
    SetCommandLineArgs(0, static_cast<const char* const*>(nullptr));
    const std::vector<std::string> own = ::testing::internal::GetArgvs();
    EXPECT_EQ(CommandLineArgs(), std::vector<std::string>(own.begin() + 1, own.end()));
}

TEST(OSLayer, FreeMemAndNilClearsThePointer) {
    char* p = static_cast<char*>(std::malloc(16));
    FreeMemAndNil(p);
    EXPECT_EQ(p, nullptr);
    void* q = nullptr;
    FreeMemAndNil(q);
    EXPECT_EQ(q, nullptr);
}

TEST(LibraryNamesTest, JoinedBySlashes) {
    EXPECT_EQ(JoinLibraryNames({"a.so", "b.so.1"}), "a.so/b.so.1");
    EXPECT_EQ(JoinLibraryNames({}), "");
    EXPECT_EQ(LoadFirstLibrary({"libcorvane-none-1.so", "libcorvane-none-2.so"}), nullptr);
    std::string loaded;
    TLibHandle h = LoadFirstLibrary({"libcorvane-none-1.so", "libz.so.1"}, &loaded);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(loaded, "libz.so.1");
    FreeLibrary(h);
}

}  // namespace

// The argument-vector runner: arguments reach the program as they are (no
// shell reads them), exit codes come back, and a program that outlives its
// time limit is killed together with the children it started.
TEST(OSLayer, RunArgvWithTimeoutPassesArgumentsAndKillsTheGroup) {
    corvane::testing::TempDir dir;
    const std::string marker = dir.File("marker");
    std::int32_t code = 0;
    // "$(touch marker)" is one argument, never shell text.
    EXPECT_EQ(RunArgvWithTimeout({"/bin/sh", "-c", "exit 7", "$(touch " + marker + ")"}, 0, code),
              TRunOutcome::Exited);
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(std::filesystem::exists(marker));

    EXPECT_EQ(RunArgvWithTimeout({dir.File("missing-program")}, 1000, code),
              TRunOutcome::NotStarted);
    EXPECT_EQ(code, -1);

    // The input file is the program's standard input; a missing one starts
    // nothing.
    const std::string input = dir.File("input.txt");
    const std::string copy = dir.File("copy.txt");
    SaveStringToFile("line one\r\nline two\r\n", input);
    EXPECT_EQ(RunArgvWithTimeout({"/bin/sh", "-c", "cat > \"$0\"", copy}, 0, code, input),
              TRunOutcome::Exited);
    EXPECT_EQ(LoadFileToString(copy), "line one\r\nline two\r\n");
    EXPECT_EQ(RunArgvWithTimeout({"/bin/sh", "-c", "exit 0"}, 0, code, dir.File("no-input")),
              TRunOutcome::NotStarted);

    // The shell starts a child that notes its process id and sleeps; the
    // group kill takes the child too.
    const std::string pidFile = dir.File("child.pid");
    EXPECT_EQ(RunArgvWithTimeout({"/bin/sh", "-c",
                                  "sh -c 'echo $$ > \"$0\"; exec sleep 30' \"$0\" & "
                                  "while [ ! -s \"$0\" ]; do sleep 0.01; done; sleep 30",
                                  pidFile},
                                 300, code),
              TRunOutcome::TimedOut);
    EXPECT_EQ(code, -1);
    const std::string pidText = LoadFileToString(pidFile);
    ASSERT_FALSE(pidText.empty());
    const std::string proc = "/proc/" + pidText.substr(0, pidText.find('\n')) + "/stat";
    // The killed child is gone or a zombie waiting for init (bounded wait).
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        const std::string stat = LoadFileToString(proc);
        ended = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
}

// The collecting runner: the output comes back (cut at the bound while the
// program goes on writing), arguments stay data, and a program past its
// time limit is killed with what it wrote so far kept.
TEST(OSLayer, RunArgvOutputWithTimeoutCollectsBoundedOutput) {
    corvane::testing::TempDir dir;
    std::int32_t code = 0;
    std::string out;
    EXPECT_EQ(RunArgvOutputWithTimeout({"/bin/sh", "-c", "printf '%s\\n' \"$0\"; exit 3", "a;b $x"},
                                       5000, code, out, 1024),
              TRunOutcome::Exited);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(out, "a;b $x\n");

    // 200 KiB written, 100 bytes kept; the writer is not blocked.
    EXPECT_EQ(
        RunArgvOutputWithTimeout({"/bin/sh", "-c", "head -c 204800 /dev/zero | tr '\\0' x; exit 0"},
                                 0, code, out, 100),
        TRunOutcome::Exited);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, std::string(100, 'x'));

    EXPECT_EQ(RunArgvOutputWithTimeout({"/bin/sh", "-c", "echo early; exec sleep 30"}, 300, code,
                                       out, 1024),
              TRunOutcome::TimedOut);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(out, "early\n");

    // The program ends but leaves a child holding the output: the call
    // still returns at the limit, with the program's exit code.
    EXPECT_EQ(RunArgvOutputWithTimeout({"/bin/sh", "-c", "sleep 30 & echo parent; exit 0"}, 300,
                                       code, out, 1024),
              TRunOutcome::Exited);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "parent\n");

    EXPECT_EQ(RunArgvOutputWithTimeout({dir.File("missing-program")}, 1000, code, out, 1024),
              TRunOutcome::NotStarted);
    EXPECT_EQ(code, -1);
}

}  // namespace corvane
