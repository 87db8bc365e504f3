// The Windows-style system interface the server is written against,
// supplied over the C library: the last error, sleeping, the millisecond
// tick, wall-clock time as a record of 16-bit fields, dynamic libraries,
// memory and disk figures, numeric user and group ids, shell commands, a
// byte-rate throttle, the command-line option lookup and the system kind.
//
// All names live in namespace corvane only, so that they meet neither the C
// library nor any macro. Nothing here keeps state except the command-line
// arguments, the pipe-mode flag set at start-up and the throttle record that
// each caller owns. Programs call SetCommandLineArgs and InitOSLayer from
// main before anything else of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

#pragma pack(push, 1)
// Wall-clock time as eight 16-bit fields. The day of the month comes before
// the day of the week (0 = Sunday ... 6 = Saturday).
struct TSystemTime {
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDay;
    std::uint16_t wDayOfWeek;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

// A caller's throttle state: the allowed bytes per second (0 = no limit)
// and the tick before which the next transfer must not start.
struct TBandWidthInfo {
    std::uint32_t Rate;
    std::uint32_t NextTick;
};

// A service message; the message-queue classes give the fields their
// meaning.
struct TMessage {
    std::int32_t Msg;
    std::int32_t WParam;
    std::int32_t LParam;
    std::int32_t Result;
};
#pragma pack(pop)

static_assert(sizeof(TSystemTime) == 16);
static_assert(offsetof(TSystemTime, wDay) == 4);
static_assert(offsetof(TSystemTime, wDayOfWeek) == 6);
static_assert(offsetof(TSystemTime, wMilliseconds) == 14);
static_assert(sizeof(TBandWidthInfo) == 8);
static_assert(sizeof(TMessage) == 16);

enum TWindowsType : std::uint8_t {
    wtAnyNT,
    wt95,
    wt98,
    wtME,
    wtNT,
    wt2000,
    wtXP,
    wt2003,
    wtVista,
    wtLinux
};

// A loaded shared library; nullptr when none.
using TLibHandle = void*;

// ---------------------------------------------------------------------------
// Start-up and hooks

// The module's start-up, run once from main before the rest of the platform
// layer: seeds the run-time's pseudo-random generator from the clock, makes
// CR LF the line break of text files and string lists, sets UsePipes and
// calls InitPlatform(true). Running it again does no harm.
void InitOSLayer();
// Whether the services run as separate processes reached through the local
// pipe interface (true after InitOSLayer).
bool UsePipes() noexcept;
void SetUsePipes(bool value) noexcept;

// Hooks that have nothing to do on this platform.
void InitPlatform(bool start) noexcept;
void ApplyPlatformFlag(bool flag) noexcept;
// Always false: there are no network shares to connect here.
bool ConnectNetworkShare(std::string_view share, std::string_view user,
                         std::string_view password) noexcept;
// Always false: no system account check exists here.
bool VerifySystemAccount(std::string_view user, std::string_view password) noexcept;

// ---------------------------------------------------------------------------
// Errors, sleeping, ticks and threads

// The calling thread's C library error number, and setting it.
std::int32_t GetLastError() noexcept;
void SetLastError(std::int32_t code) noexcept;

// Suspends the calling thread for Milliseconds (the whole span, also when
// a signal interrupts the wait).
void Sleep(std::uint32_t milliseconds);
// The microseconds Sleep waits for Milliseconds, taken in 64 bits so that a
// long sleep does not wrap to a short one.
constexpr std::uint64_t SleepMicroseconds(std::uint32_t milliseconds) noexcept {
    return static_cast<std::uint64_t>(milliseconds) * 1000u;
}

// Milliseconds since local midnight; restarts at 0 every day.
std::uint32_t GetTickCount();
// The tick of a local date-time: its fraction times 86,400,000, rounded.
std::uint32_t TickCountAt(TDateTime localDateTime) noexcept;

// The low 32 bits of (thread id + 1) x process id: the same number for the
// same thread of the same process, used in log prefixes, lock owners and
// unique names.
std::int32_t GetThreadNumber() noexcept;

// ---------------------------------------------------------------------------
// Time

// Fills ST from a date-time (weekday 0 = Sunday); a value that cannot be
// decoded leaves ST zeroed.
void DateTimeToSystemTime(TSystemTime& st, TDateTime value) noexcept;
// The date-time of ST's date and time (the weekday is ignored); 0 when the
// fields form no valid date and time.
TDateTime SystemTimeToDateTime(const TSystemTime& st) noexcept;
// The current local time and the current UTC time; always true.
bool GetLocalTime(TSystemTime& st);
bool GetSystemTime(TSystemTime& st);
// Sets the system clock to a local date-time; true when the system accepted
// it (it needs the privilege to do so).
bool SetSystemClock(TDateTime value);
// The Unix time SetSystemClock gives the system for a local date-time and a
// zone bias in days (UTC minus local time): seconds and microseconds. False
// for a value before 1970 or beyond the 64-bit range.
bool SystemClockValue(TDateTime value, double biasDays, std::int64_t& seconds,
                      std::int32_t& microseconds) noexcept;

// ---------------------------------------------------------------------------
// Libraries

// Opens a shared library with lazy binding; nullptr on failure.
TLibHandle LoadLibrary(const char* name);
inline TLibHandle LoadLibrary(const std::string& name) {
    return LoadLibrary(name.c_str());
}
// The address of an exported symbol; nullptr when missing or Handle is
// nullptr.
void* GetProcAddress(TLibHandle handle, const char* name);
// Closes the library; true on success.
bool FreeLibrary(TLibHandle handle);
// Loads a library by a name whose folder part, when not absolute, is taken
// from the program's folder (a bare file name is looked for there). The
// library is loaded by its absolute path; the current folder is not changed.
TLibHandle LoadLibraryInFolder(std::string_view name);
// Opens the first of Names that loads (the older names first, then this
// system's sonames, as the caller lists them); nullptr when none does.
// Loaded gets the name that opened.
TLibHandle LoadFirstLibrary(const std::vector<std::string>& names, std::string* loaded = nullptr);
// The names joined by '/', as the "Cannot load one of libraries: " texts
// list them.
std::string JoinLibraryNames(const std::vector<std::string>& names);

// ---------------------------------------------------------------------------
// System figures and accounts

// Available memory in kB: free + buffers + cached of /proc/meminfo; 0 when
// the table cannot be read or lacks one of those lines or the total.
std::uint32_t GetAvailableMemoryKB();
// The same from another file in the format of /proc/meminfo.
std::uint32_t GetAvailableMemoryKBFrom(std::string_view memInfoFile);
// Bytes available to unprivileged users, and total bytes, of the file
// system holding Path ('' means the program's folder); 0 when it cannot be
// examined.
std::int64_t GetDiskFreeSpace(std::string_view path);
std::int64_t GetDiskTotalSpace(std::string_view path);
// The bytes available to unprivileged users of the file system holding
// Path ('' means the program's folder) into FreeBytes; false (FreeBytes 0)
// when it cannot be examined, so a full file system reads as true with 0.
bool ReadDiskFreeSpace(std::string_view path, std::int64_t& freeBytes);
// Sets both masks to 1 and returns false.
bool GetAffinityMasks(std::uint32_t& processMask, std::uint32_t& systemMask) noexcept;
// The bits set in the process mask: always 1.
std::int32_t GetProcessorCount() noexcept;
// Whether process Pid exists and has not ended: one of another user counts
// (kill answers EPERM); one that has ended and waits for its parent to reap
// it (a zombie, as a killed daemon is until init gets to it) does not.
// False for a Pid below 1.
bool ProcessIsRunning(std::int64_t pid) noexcept;
// The numeric id of a user or group: a decimal Name is the id itself;
// otherwise the third ':'-field of the first line of FileName (such as
// /etc/passwd or /etc/group) whose first field is Name. False (Id 0) for an
// empty Name, an unknown one or an unreadable file.
bool LookupUnixId(std::string_view name, std::int32_t& id, std::string_view fileName);
// Always wtLinux and "Linux".
TWindowsType GetWindowsType() noexcept;
std::string GetOSName();

// ---------------------------------------------------------------------------
// Shell commands

// Runs the part of CommandLine before its first '|' (trimmed) through
// /bin/sh and returns its standard output. ExitCode gets the command's exit
// code (128 + the signal number when a signal ended it); when the shell
// cannot be started the output is '' and ExitCode is -1.
std::string RunPopen(std::string_view commandLine, std::int32_t& exitCode);
// Runs the program Argv[0] (a path) with the arguments Argv (no shell, so
// no argument is ever read as shell text) and returns its standard output.
// ExitCode as for RunPopen; an empty Argv or a program that cannot be
// started gives '' and -1.
std::string RunArgvOutput(const std::vector<std::string>& argv, std::int32_t& exitCode);
// How RunArgvWithTimeout ended.
enum class TRunOutcome : std::uint8_t {
    Exited,      // the program ended; ExitCode holds its code
    TimedOut,    // the time limit passed; its process group was killed
    NotStarted,  // the program could not be started
};
// Runs the program Argv[0] (a path) with the arguments Argv, without a
// shell, in a process group of its own, its standard output and error on
// /dev/null and its standard input on InputFile (read only), or on
// /dev/null when InputFile is empty. Waits at most TimeoutMs milliseconds
// (0 or less: no limit); past that the whole process group is killed
// (SIGKILL) and reaped. ExitCode gets the exit code (128 + the signal
// number when a signal ended it), -1 when the program did not end by
// itself. NotStarted also when InputFile cannot be opened.
TRunOutcome RunArgvWithTimeout(const std::vector<std::string>& argv, std::int32_t timeoutMs,
                               std::int32_t& exitCode, std::string_view inputFile = {});
// RunArgvWithTimeout with the program's standard output collected in
// Output (standard input and error on /dev/null): at most MaxOutputBytes
// are kept, the rest is read and dropped so the program never blocks on a
// full pipe. Past TimeoutMs (0 or less: no limit) the whole process group
// is killed and the outcome is TimedOut, Output holding what came before.
// A program that ended while a child of its own still holds the output
// open counts as Exited once the time limit has passed; the child is
// killed then.
TRunOutcome RunArgvOutputWithTimeout(const std::vector<std::string>& argv, std::int32_t timeoutMs,
                                     std::int32_t& exitCode, std::string& output,
                                     std::size_t maxOutputBytes);
// RunPopen with another shell program (run as Shell -c Command).
std::string RunPopenWithShell(std::string_view shell, std::string_view commandLine,
                              std::int32_t& exitCode);
// RunPopen with the output dropped; true when ExitCode is 0. The options
// have no effect on this platform.
bool RunCommand(std::string_view commandLine, std::int32_t& exitCode, bool option1 = false,
                bool option2 = false, bool option3 = false);
// RunPopen with the output handed back in Output; true when ExitCode is 0.
bool RunCommandOutput(std::string_view commandLine, std::int32_t& exitCode, bool option1,
                      std::string& output, bool option2 = false);

// ---------------------------------------------------------------------------
// Throttle and command line

// Delays the caller so that transfers keep to Info.Rate bytes per second: a
// transfer of Bytes reserves Bytes / Rate seconds, and the next call waits
// until that time has passed. A deadline left from before the daily restart
// of the tick counts as passed, and no call waits longer than its own
// Bytes / Rate. Rate 0 does nothing.
void ThrottleBandwidth(std::int32_t bytes, TBandWidthInfo& info);
// ThrottleBandwidth over a given tick source and sleep routine.
void ThrottleBandwidthWith(std::int32_t bytes, TBandWidthInfo& info,
                           const std::function<std::uint32_t()>& tick,
                           const std::function<void(std::uint32_t)>& sleep);

// Records the program's arguments (argv[0] is the program itself); without
// it, or after a call with no arguments at all (Argc 0), the arguments are
// read from /proc/self/cmdline.
void SetCommandLineArgs(int argc, const char* const* argv);
void SetCommandLineArgs(int argc, char** argv);
// The arguments after the program name.
std::vector<std::string> CommandLineArgs();
// Looks an option up among the process's arguments: -name, --name, /name
// or //name, with its value after '=' or in the next argument ('' when
// there is none). Without CaseSensitive names compare in any ASCII case.
// False with Value '' when no argument names it.
bool FindCmdLineOption(std::string_view name, std::string& value, bool caseSensitive = false);
// The same over a given argument list (without the program name).
bool FindCmdLineOptionIn(const std::vector<std::string>& args, std::string_view name,
                         std::string& value, bool caseSensitive = false);

// Frees a block from malloc and sets the pointer to nullptr.
template <class T>
void FreeMemAndNil(T*& p) noexcept {
    std::free(const_cast<void*>(static_cast<const void*>(p)));
    p = nullptr;
}

}  // namespace corvane
