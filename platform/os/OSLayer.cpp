#include "platform/os/OSLayer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysRandom.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

extern char** environ;

namespace corvane {

namespace {

std::atomic<bool>& UsePipesFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

struct CommandLine {
    std::mutex lock;
    bool set = false;
    std::vector<std::string> args;  // without the program name
};

CommandLine& TheCommandLine() {
    static CommandLine cl;
    return cl;
}

std::vector<std::string> ReadProcCmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        parts.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
}

// Local time minus UTC, in seconds, at the given moment.
long LocalOffsetSeconds(time_t when) {
    struct tm tm;
    ::localtime_r(&when, &tm);
    return tm.tm_gmtoff;
}

TDateTime UtcNow() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    const time_t secs = ts.tv_sec;
    ::gmtime_r(&secs, &tm);
    TDateTime value = 0;
    TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000),
                      value);
    return value;
}

std::string FolderPartOf(std::string_view name) {
    const std::size_t p = name.find_last_of("/\\");
    return p == std::string_view::npos ? std::string() : std::string(name.substr(0, p + 1));
}

// The total or the available bytes of the file system holding Path ('' the
// program's folder); 0, with Examined false, when it cannot be examined.
std::int64_t DiskFigure(std::string_view path, bool total, bool* examined = nullptr) {
    if (examined) *examined = false;
    const std::string p = path.empty() ? GetProgramFolder() : std::string(path);
    if (p.empty()) return 0;
    struct statfs st;
    if (::statfs(p.c_str(), &st) != 0) return 0;
    if (examined) *examined = true;
    const auto blocks = total ? st.f_blocks : st.f_bavail;
    return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(st.f_bsize);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and hooks

void InitOSLayer() {
    Randomize();
    SetDefaultLineBreak("\r\n");
    SetUsePipes(true);
    InitPlatform(true);
}

bool UsePipes() noexcept {
    return UsePipesFlag().load();
}
void SetUsePipes(bool value) noexcept {
    UsePipesFlag().store(value);
}

void InitPlatform(bool /*start*/) noexcept {}
void ApplyPlatformFlag(bool /*flag*/) noexcept {}
bool ConnectNetworkShare(std::string_view /*share*/, std::string_view /*user*/,
                         std::string_view /*password*/) noexcept {
    return false;
}
bool VerifySystemAccount(std::string_view /*user*/, std::string_view /*password*/) noexcept {
    return false;
}

// ---------------------------------------------------------------------------
// Errors, sleeping, ticks and threads

std::int32_t GetLastError() noexcept {
    return errno;
}
void SetLastError(std::int32_t code) noexcept {
    errno = code;
}

void Sleep(std::uint32_t milliseconds) {
    const std::uint64_t micros = SleepMicroseconds(milliseconds);
    struct timespec req;
    req.tv_sec = static_cast<time_t>(micros / 1000000u);
    req.tv_nsec = static_cast<long>((micros % 1000000u) * 1000u);
    struct timespec rem;
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

std::uint32_t TickCountAt(TDateTime localDateTime) noexcept {
    if (!std::isfinite(localDateTime)) return 0;
    const double frac = localDateTime - std::floor(localDateTime);
    return static_cast<std::uint32_t>(std::llround(frac * MSecsPerDay));
}

std::uint32_t GetTickCount() {
    return TickCountAt(Now());
}

std::int32_t GetThreadNumber() noexcept {
    const auto tid = static_cast<std::uint32_t>(::pthread_self());
    const std::int64_t product =
        (static_cast<std::int64_t>(tid) + 1) * static_cast<std::int64_t>(::getpid());
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(product));
}

// ---------------------------------------------------------------------------
// Time

void DateTimeToSystemTime(TSystemTime& st, TDateTime value) noexcept {
    st = TSystemTime{};
    std::uint16_t y, m, d, dow;
    DecodeDateFully(value, y, m, d, dow);
    if (y == 0) return;
    st.wYear = y;
    st.wMonth = m;
    st.wDay = d;
    st.wDayOfWeek = static_cast<std::uint16_t>(dow - 1);
    DecodeTime(value, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
}

TDateTime SystemTimeToDateTime(const TSystemTime& st) noexcept {
    TDateTime value = 0;
    if (!TryEncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                           st.wMilliseconds, value))
        return 0;
    return value;
}

bool GetLocalTime(TSystemTime& st) {
    DateTimeToSystemTime(st, Now());
    return true;
}

bool GetSystemTime(TSystemTime& st) {
    DateTimeToSystemTime(st, UtcNow());
    return true;
}

bool SystemClockValue(TDateTime value, double biasDays, std::int64_t& seconds,
                      std::int32_t& microseconds) noexcept {
    seconds = 0;
    microseconds = 0;
    const double secs = (value + biasDays - UnixDateDelta) * SecsPerDay;
    if (!std::isfinite(secs) || secs < 0 || secs >= 9.2e18) return false;
    const double whole = std::trunc(secs);
    seconds = static_cast<std::int64_t>(whole);
    microseconds = static_cast<std::int32_t>(std::trunc((secs - whole) * 1000000.0));
    if (microseconds > 999999) microseconds = 999999;
    return true;
}

bool SetSystemClock(TDateTime value) {
    const double biasDays = -static_cast<double>(LocalOffsetSeconds(::time(nullptr))) / SecsPerDay;
    std::int64_t secs = 0;
    std::int32_t micros = 0;
    if (!SystemClockValue(value, biasDays, secs, micros)) return false;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(secs);
    tv.tv_usec = micros;
    return ::settimeofday(&tv, nullptr) == 0;
}

// ---------------------------------------------------------------------------
// Libraries

TLibHandle LoadLibrary(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    return ::dlopen(name, RTLD_LAZY);
}

void* GetProcAddress(TLibHandle handle, const char* name) {
    // dlsym on a null handle would search the whole process.
    if (handle == nullptr || name == nullptr) return nullptr;
    return ::dlsym(handle, name);
}

bool FreeLibrary(TLibHandle handle) {
    return handle != nullptr && ::dlclose(handle) == 0;
}

TLibHandle LoadFirstLibrary(const std::vector<std::string>& names, std::string* loaded) {
    for (const std::string& n : names) {
        if (TLibHandle h = LoadLibrary(n)) {
            if (loaded) *loaded = n;
            return h;
        }
    }
    return nullptr;
}

std::string JoinLibraryNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += '/';
        out += n;
    }
    return out;
}

TLibHandle LoadLibraryInFolder(std::string_view name) {
    if (name.empty()) return nullptr;
    std::string folder = FolderPartOf(name);
    const std::string_view file = name.substr(folder.size());
    if (!IsAbsolutePath(folder)) {
        const std::string program = GetProgramFolder();
        if (program.empty()) return nullptr;
        folder = program + folder;
    }
    // Loading by the absolute path leaves the process-wide current folder
    // alone, which other threads resolve their relative paths against.
    return LoadLibrary(folder + std::string(file));
}

// ---------------------------------------------------------------------------
// System figures and accounts

std::uint32_t GetAvailableMemoryKB() {
    return GetAvailableMemoryKBFrom("/proc/meminfo");
}

std::uint32_t GetAvailableMemoryKBFrom(std::string_view memInfoFile) {
    TTextFile t;
    AssignTextFileName(t, memInfoFile);
    if (!t.Reset()) return 0;
    std::int64_t total = -1, free = -1, buffers = -1, cached = -1;
    std::string line;
    while (t.ReadLine(line, 255)) {
        line = LowerCase(line);
        std::int64_t* target = nullptr;
        if (line.starts_with("memtotal:"))
            target = &total;
        else if (line.starts_with("memfree:"))
            target = &free;
        else if (line.starts_with("buffers:"))
            target = &buffers;
        else if (line.starts_with("cached:"))
            target = &cached;
        if (target != nullptr) {
            const std::int64_t kb = StrToNum64(GetFieldCollapsed(line, 1, ' '));
            *target = kb > INT64_MAX / 1024 || kb < INT64_MIN / 1024 ? 0 : kb * 1024;
        }
    }
    t.Close();
    if (total < 0 || free < 0 || buffers < 0 || cached < 0) return 0;
    // Each value is a whole number of kB, so their kB add up exactly.
    const std::int64_t kb = free / 1024 + buffers / 1024 + cached / 1024;
    return kb > static_cast<std::int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(kb);
}

std::int64_t GetDiskFreeSpace(std::string_view path) {
    return DiskFigure(path, false);
}
std::int64_t GetDiskTotalSpace(std::string_view path) {
    return DiskFigure(path, true);
}

bool GetAffinityMasks(std::uint32_t& processMask, std::uint32_t& systemMask) noexcept {
    processMask = 1;
    systemMask = 1;
    return false;
}

std::int32_t GetProcessorCount() noexcept {
    std::uint32_t processMask = 0, systemMask = 0;
    GetAffinityMasks(processMask, systemMask);
    return std::popcount(processMask);
}

bool ProcessIsRunning(std::int64_t pid) noexcept {
    if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // The state follows the command name in parentheses, which may itself
    // hold ") ".
    char stat[512];
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return true;
    const std::string_view text(stat, static_cast<std::size_t>(n));
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return true;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

bool LookupUnixId(std::string_view name, std::int32_t& id, std::string_view fileName) {
    id = 0;
    if (name.empty()) return false;
    if (IsNumeric(name, false)) {
        id = StrToNum(name);
        return true;
    }
    TTextFile t;
    AssignTextFileName(t, fileName);
    if (!t.Reset()) return false;
    std::string line;
    while (t.ReadLine(line)) {
        if (GetField(line, 0, ':') == name) {
            id = StrToNum(GetField(line, 2, ':'));
            return true;
        }
    }
    return false;
}

TWindowsType GetWindowsType() noexcept {
    return wtLinux;
}
std::string GetOSName() {
    return "Linux";
}

// ---------------------------------------------------------------------------
// Shell commands

namespace {

// The C argument vector over Args, ended by a null pointer; it points into
// Args, which must outlive it.
std::vector<const char*> ArgvPointers(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return argv;
}

// The exit code a wait status stands for: the program's own code, or 128 +
// the signal number when a signal ended it; -1 for any other status.
std::int32_t ExitCodeOf(int status) noexcept {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits, without a limit, until the child Pid has ended, and leaves its
// wait status in Status; false when the wait failed (Status untouched).
bool ReapChild(pid_t pid, int& status) noexcept {
    pid_t w;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    return w == pid;
}

// Starts the program Args[0] (a path, no shell) with the arguments Args in
// a process group of its own, so that a time-out can kill it together with
// every child it started, and with no signal blocked (signals blocked in
// this thread stay unblocked in the program). Its standard input is
// StdinPath opened read only, its standard output OutFd (/dev/null when
// OutFd is below 0) and its standard error /dev/null. Returns the child's
// id, or -1 when it could not be started (StdinPath not opened included).
pid_t SpawnInOwnGroup(const std::vector<std::string>& args, const char* stdinPath, int outFd) {
    const std::vector<const char*> argv = ArgvPointers(args);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath, O_RDONLY, 0);
    if (outFd >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr,
                                 const_cast<char* const*>(argv.data()), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

std::string RunPopen(std::string_view commandLine, std::int32_t& exitCode) {
    return RunPopenWithShell("/bin/sh", commandLine, exitCode);
}

std::string RunPopenWithShell(std::string_view shell, std::string_view commandLine,
                              std::int32_t& exitCode) {
    return RunArgvOutput({std::string(shell), "-c", GetField(commandLine, 0, '|')}, exitCode);
}

std::string RunArgvOutput(const std::vector<std::string>& args, std::int32_t& exitCode) {
    exitCode = -1;
    if (args.empty()) return std::string();
    const std::vector<const char*> argv = ArgvPointers(args);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::string();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The child's standard output is the pipe; dup2 clears close-on-exec on
    // descriptor 1, and the pipe's own descriptors close at the exec.
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr,
                                 const_cast<char* const*>(argv.data()), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::string();
    }

    std::string output;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);

    int status = 0;
    if (ReapChild(pid, status)) exitCode = ExitCodeOf(status);
    return output;
}

TRunOutcome RunArgvWithTimeout(const std::vector<std::string>& args, std::int32_t timeoutMs,
                               std::int32_t& exitCode, std::string_view inputFile) {
    exitCode = -1;
    if (args.empty() || args[0].empty()) return TRunOutcome::NotStarted;
    const std::string input = inputFile.empty() ? std::string("/dev/null") : std::string(inputFile);
    if (input.find('\0') != std::string::npos || ::access(input.c_str(), R_OK) != 0)
        return TRunOutcome::NotStarted;
    const pid_t pid = SpawnInOwnGroup(args, input.c_str(), -1);
    if (pid < 0) return TRunOutcome::NotStarted;

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, timeoutMs > 0 ? WNOHANG : 0);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return TRunOutcome::NotStarted;
        if (timeoutMs > 0 && w == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // The child is not reaped yet, so its id still names its group.
                ::kill(-pid, SIGKILL);
                ReapChild(pid, status);
                return TRunOutcome::TimedOut;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }
    exitCode = ExitCodeOf(status);
    return TRunOutcome::Exited;
}

TRunOutcome RunArgvOutputWithTimeout(const std::vector<std::string>& args, std::int32_t timeoutMs,
                                     std::int32_t& exitCode, std::string& output,
                                     std::size_t maxOutputBytes) {
    exitCode = -1;
    output.clear();
    if (args.empty() || args[0].empty()) return TRunOutcome::NotStarted;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return TRunOutcome::NotStarted;
    const pid_t pid = SpawnInOwnGroup(args, "/dev/null", fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return TRunOutcome::NotStarted;
    }

    const bool limited = timeoutMs > 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int fd = fds[0];
    bool reaped = false;
    int status = 0;
    char buf[4096];
    while (fd >= 0 || !reaped) {
        std::int32_t waitMs = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            waitMs = static_cast<std::int32_t>(std::min<long long>(left, 50));
        } else if (fd < 0) {
            // Only the exit is left to wait for, without a limit.
            ReapChild(pid, status);
            reaped = true;
            break;
        }
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, waitMs);
            if (n > 0) {
                const ssize_t got = ::read(fd, buf, sizeof buf);
                if (got > 0) {
                    const std::size_t room =
                        output.size() < maxOutputBytes ? maxOutputBytes - output.size() : 0;
                    output.append(buf, std::min(room, static_cast<std::size_t>(got)));
                } else if (got == 0 || errno != EINTR) {
                    ::close(fd);
                    fd = -1;
                }
            } else if (n < 0 && errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 10)));
        }
        if (!reaped) {
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) reaped = true;
        }
    }
    // Whatever of the group is left (the program, or children of it still
    // holding the output) is killed; before the program is reaped its id
    // still names the group, and while a member holds the pipe the group
    // lives on.
    if (fd >= 0 || !reaped) ::kill(-pid, SIGKILL);
    if (fd >= 0) ::close(fd);
    if (!reaped) {
        ReapChild(pid, status);
        return TRunOutcome::TimedOut;
    }
    exitCode = ExitCodeOf(status);
    return TRunOutcome::Exited;
}

bool RunCommand(std::string_view commandLine, std::int32_t& exitCode, bool /*option1*/,
                bool /*option2*/, bool /*option3*/) {
    RunPopen(commandLine, exitCode);
    return exitCode == 0;
}

bool RunCommandOutput(std::string_view commandLine, std::int32_t& exitCode, bool /*option1*/,
                      std::string& output, bool /*option2*/) {
    output = RunPopen(commandLine, exitCode);
    return exitCode == 0;
}

// ---------------------------------------------------------------------------
// Throttle and command line

void ThrottleBandwidth(std::int32_t bytes, TBandWidthInfo& info) {
    ThrottleBandwidthWith(
        bytes, info, [] { return GetTickCount(); }, [](std::uint32_t ms) { Sleep(ms); });
}

void ThrottleBandwidthWith(std::int32_t bytes, TBandWidthInfo& info,
                           const std::function<std::uint32_t()>& tick,
                           const std::function<void(std::uint32_t)>& sleep) {
    if (info.Rate == 0) return;
    // This transfer's share of time, at most one day (a longer reservation
    // could not be told apart from the daily restart of the tick).
    const double shareMs =
        std::trunc(static_cast<double>(bytes < 0 ? 0 : bytes) / info.Rate * 1000.0);
    const std::uint32_t share = shareMs >= MSecsPerDay ? static_cast<std::uint32_t>(MSecsPerDay)
                                                       : static_cast<std::uint32_t>(shareMs);
    const std::uint32_t now = tick();
    if (info.NextTick > now) {
        std::uint32_t wait = info.NextTick - now;
        if (wait >= static_cast<std::uint32_t>(MSecsPerDay)) {
            // Set before midnight and reaching past it: what is left of it.
            wait -= static_cast<std::uint32_t>(MSecsPerDay);
        } else if (wait > static_cast<std::uint32_t>(MSecsPerDay / 2)) {
            // Set before the tick restarted and passed since.
            wait = 0;
        }
        if (wait > share) wait = share;
        if (wait > 0) sleep(wait);
    }
    info.NextTick = tick() + share;
}

void SetCommandLineArgs(int argc, const char* const* argv) {
    CommandLine& cl = TheCommandLine();
    std::lock_guard<std::mutex> guard(cl.lock);
    cl.args.clear();
    cl.set = argc > 0 && argv != nullptr;
    for (int i = 1; cl.set && i < argc; ++i)
        if (argv[i] != nullptr) cl.args.emplace_back(argv[i]);
}

void SetCommandLineArgs(int argc, char** argv) {
    SetCommandLineArgs(argc, const_cast<const char* const*>(argv));
}

std::vector<std::string> CommandLineArgs() {
    CommandLine& cl = TheCommandLine();
    std::lock_guard<std::mutex> guard(cl.lock);
    if (!cl.set) {
        cl.args = ReadProcCmdline();
        cl.set = true;
    }
    return cl.args;
}

bool FindCmdLineOption(std::string_view name, std::string& value, bool caseSensitive) {
    return FindCmdLineOptionIn(CommandLineArgs(), name, value, caseSensitive);
}

bool FindCmdLineOptionIn(const std::vector<std::string>& args, std::string_view name,
                         std::string& value, bool caseSensitive) {
    const std::string wanted = caseSensitive ? std::string(name) : LowerCase(name);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
        std::string_view option(arg);
        option.remove_prefix(1);
        if (!option.empty() && (option[0] == '-' || option[0] == '/')) option.remove_prefix(1);
        std::string optionName;
        std::string optionValue;
        const std::size_t eq = option.find('=');
        if (eq != std::string_view::npos) {
            optionName.assign(option.substr(0, eq));
            optionValue.assign(option.substr(eq + 1));
        } else {
            optionName.assign(option);
            if (i + 1 < args.size()) optionValue = args[i + 1];
        }
        if (!caseSensitive) optionName = LowerCase(optionName);
        if (optionName == wanted) {
            value = std::move(optionValue);
            return true;
        }
    }
    value.clear();
    return false;
}

bool ReadDiskFreeSpace(std::string_view path, std::int64_t& freeBytes) {
    // Unlike GetDiskFreeSpace, a full file system (0 bytes) is told apart
    // from one that cannot be examined.
    bool examined = false;
    freeBytes = DiskFigure(path, false, &examined);
    return examined;
}

}  // namespace corvane
