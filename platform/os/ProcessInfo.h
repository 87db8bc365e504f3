// Process lookup and CPU load from the Linux /proc file system, in the
// shapes of the Windows queries the callers were written against: signals
// to processes found by program name, the memory figure of one process and
// the user-mode CPU share between the last two samples of /proc/stat.
//
// The CPU samples are process-wide and unguarded: sample from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

#pragma pack(push, 1)
// Windows layout of a process's memory counters; only WorkingSetSize is
// ever filled.
struct _PROCESS_MEMORY_COUNTERS {
    std::uint32_t cb;
    std::uint32_t PageFaultCount;
    std::uint32_t PeakWorkingSetSize;
    std::uint32_t WorkingSetSize;
    std::uint32_t QuotaPeakPagedPoolUsage;
    std::uint32_t QuotaPagedPoolUsage;
    std::uint32_t QuotaPeakNonPagedPoolUsage;
    std::uint32_t QuotaNonPagedPoolUsage;
    std::uint32_t PagefileUsage;
    std::uint32_t PeakPagefileUsage;
};

// The first four tick counts of one cpu line of /proc/stat.
struct TCPUData {
    std::uint32_t User;
    std::uint32_t Nice;
    std::uint32_t System;
    std::uint32_t Idle;
};
#pragma pack(pop)

using PROCESS_MEMORY_COUNTERS = _PROCESS_MEMORY_COUNTERS;

static_assert(sizeof(_PROCESS_MEMORY_COUNTERS) == 40);
static_assert(offsetof(_PROCESS_MEMORY_COUNTERS, WorkingSetSize) == 12);
static_assert(sizeof(TCPUData) == 16);

// True when the system accepted Signal for Pid (kill returned 0).
bool SendSignal(std::int32_t pid, std::int32_t signal);

// Sends Signal to every process whose program name (the base name of the
// first field of its command line) equals ProgramName exactly. The result
// of the last signal sent; false when no process matched.
bool SignalProcessByName(std::string_view programName, std::int32_t signal);

// Clears Counters and fills WorkingSetSize with the resident set size of
// process Pid in bytes (sizes above 4294967295 read as 4294967295). The
// fields are counted after the command name, so a name with blanks or
// brackets does not shift them. False when the stat line cannot be read.
bool GetProcessMemoryInfo(std::int32_t pid, _PROCESS_MEMORY_COUNTERS& counters);

// The number of CPUs (at least 1), sampling /proc/stat first when no sample
// was taken yet.
std::int32_t GetCPUCount();

// The share of one CPU's time spent in user mode between the two latest
// samples (1.0 = fully busy): Index 0 averages over all CPUs, Index n is CPU
// n - 1. With Refresh, waits 10 ms and takes a new sample first, except on
// the very first query, which takes the first sample only. 0 while there
// are not two samples (so the first query gives 0), for an Index outside
// the samples, and when a counter went backwards.
double GetCPUUsage(std::int32_t index, bool refresh);

// ---------------------------------------------------------------------------
// Seams for tests

// The folder that stands for /proc (with a trailing '/'); '' restores
// "/proc/". The per-process files and the stat file are read below it.
void SetProcFolder(std::string_view folder);
// The clock of the CPU samples: seconds and microseconds, as gettimeofday
// gives them; null restores gettimeofday.
using TSampleClock = void (*)(std::int64_t& seconds, std::int64_t& microseconds);
void SetSampleClock(TSampleClock clock);
// Forgets every CPU sample, so the next query samples as the first does.
void ResetCPUSamples();

}  // namespace corvane
