#include "platform/os/ProcessInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

constexpr std::string_view kDefaultProcFolder = "/proc/";
// The longest /proc/stat line a sample looks at.
constexpr std::size_t kMaxStatLine = 255;
// The most of a command line that is read; the program name is its first
// field.
constexpr std::int32_t kMaxCmdLine = 65536;

std::string& ProcFolder() {
    static std::string folder(kDefaultProcFolder);
    return folder;
}

void SystemClock(std::int64_t& seconds, std::int64_t& microseconds) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    seconds = tv.tv_sec;
    microseconds = tv.tv_usec;
}

struct TSampleTime {
    std::int64_t Seconds = 0;
    std::int64_t Microseconds = 0;
};

// The CPU sampling state: entry 0 is the summary line, entry n CPU n - 1.
struct TCPUSamples {
    std::int32_t CPUCount = -1;
    std::vector<TCPUData> Current;
    std::vector<TCPUData> Previous;
    TSampleTime CurrentTime;
    TSampleTime PreviousTime;
    TSampleClock Clock = &SystemClock;
};

TCPUSamples& Samples() {
    static TCPUSamples samples;
    return samples;
}

std::uint32_t TickField(std::string_view line, std::int32_t index) {
    // Tick counts are unsigned; on long-running machines with many CPUs the
    // summary counts pass 2^31, so they are read in 64 bits and kept as
    // their low 32 bits.
    return static_cast<std::uint32_t>(StrToNum64(GetFieldCollapsed(line, index, ' ')));
}

void SampleCPUTimes() {
    TCPUSamples& s = Samples();
    const bool first = s.CPUCount < 0;
    if (first) {
        s.CPUCount = 0;
        s.CurrentTime = {};
    } else {
        for (std::size_t k = 0; k < s.Current.size() && k < s.Previous.size(); ++k)
            s.Previous[k] = s.Current[k];
        s.PreviousTime = s.CurrentTime;
    }

    std::ifstream stat(ProcFolder() + "stat");
    if (stat.is_open()) {
        std::size_t number = 0;
        for (std::string line; std::getline(stat, line);) {
            if (line.size() > kMaxStatLine) line.resize(kMaxStatLine);
            if (!line.starts_with("cpu")) continue;
            const std::size_t k = number++;
            if (first) {
                if (line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[3])))
                    ++s.CPUCount;
            } else if (k < s.Current.size()) {
                s.Current[k].User = TickField(line, 1);
                s.Current[k].Nice = TickField(line, 2);
                s.Current[k].System = TickField(line, 3);
                s.Current[k].Idle = TickField(line, 4);
            }
        }
    }

    if (s.CPUCount < 1) s.CPUCount = 1;
    if (first) {
        s.Current.assign(static_cast<std::size_t>(s.CPUCount) + 1, TCPUData{});
        s.Previous.assign(static_cast<std::size_t>(s.CPUCount) + 1, TCPUData{});
        SampleCPUTimes();
    } else {
        s.Clock(s.CurrentTime.Seconds, s.CurrentTime.Microseconds);
    }
}

}  // namespace

bool SendSignal(std::int32_t pid, std::int32_t signal) {
    return ::kill(pid, signal) == 0;
}

bool SignalProcessByName(std::string_view programName, std::int32_t signal) {
    bool result = false;
    const std::string folder = ProcFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        struct stat st {};
        if (::stat((folder + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::int32_t pid = StrToNum(name);
        if (pid == 0) continue;
        const std::string cmdline = LimitLength(
            LoadFileToString(folder + name + "/cmdline", false, false, false), kMaxCmdLine, false);
        if (cmdline.empty()) continue;
        std::string program = Trim(std::string_view(cmdline).substr(0, cmdline.find('\0')));
        const std::size_t slash = program.find_last_of('/');
        if (slash != std::string::npos) program.erase(0, slash + 1);
        if (program == programName) result = SendSignal(pid, signal);
    }
    ::closedir(dir);
    return result;
}

bool GetProcessMemoryInfo(std::int32_t pid, _PROCESS_MEMORY_COUNTERS& counters) {
    counters = {};
    std::ifstream stat(ProcFolder() + std::to_string(pid) + "/stat");
    if (!stat.is_open()) return false;
    std::string line;
    std::getline(stat, line);
    line = Trim(line);
    if (line.empty()) return false;
    // The command name (field 1) is in brackets and may hold blanks and
    // brackets itself; the fields after the last ')' start with field 2.
    // The working set is what the process holds in memory: the resident
    // set (field 23, in pages), not the virtual size (field 22), which
    // counts every reserved but untouched mapping.
    std::string_view fields = line;
    std::int32_t index = 23;
    if (const std::size_t close = line.rfind(')'); close != std::string::npos) {
        fields = TrimView(fields.substr(close + 1));
        index = 23 - 2;
    }
    const std::int64_t pages = StrToNum64(GetFieldCollapsed(fields, index, ' '));
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const std::int64_t size =
        pages <= 0 || pageSize <= 0 ? 0 : std::min(pages, kMax / pageSize + 1) * pageSize;
    counters.WorkingSetSize = static_cast<std::uint32_t>(std::min(size, kMax));
    return true;
}

std::int32_t GetCPUCount() {
    if (Samples().CPUCount < 0) SampleCPUTimes();
    return Samples().CPUCount;
}

double GetCPUUsage(std::int32_t index, bool refresh) {
    TCPUSamples& s = Samples();
    // The very first query takes the first sample only, so it has nothing
    // to compare with and gives 0; later ones take a fresh sample on demand.
    if (s.CPUCount < 0) {
        SampleCPUTimes();
    } else if (refresh) {
        Sleep(10);
        SampleCPUTimes();
    }
    if (index < 0 || static_cast<std::size_t>(index) >= s.Current.size() ||
        s.PreviousTime.Seconds == 0)
        return 0.0;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const double elapsed =
        static_cast<double>(s.CurrentTime.Seconds - s.PreviousTime.Seconds) +
        static_cast<double>(s.CurrentTime.Microseconds - s.PreviousTime.Microseconds) / 1e6;
    if (ticks <= 0 || elapsed <= 0.0) return 0.0;
    const std::int64_t used = static_cast<std::int64_t>(s.Current[index].User) -
                              static_cast<std::int64_t>(s.Previous[index].User);
    double usage = (static_cast<double>(used) / static_cast<double>(ticks)) / elapsed;
    if (index == 0) usage /= s.CPUCount;
    return usage < 0.0 ? 0.0 : usage;
}

void SetProcFolder(std::string_view folder) {
    ProcFolder() = folder.empty() ? std::string(kDefaultProcFolder) : SetTrailingSlash(folder);
}

void SetSampleClock(TSampleClock clock) {
    Samples().Clock = clock ? clock : &SystemClock;
}

void ResetCPUSamples() {
    TCPUSamples& s = Samples();
    const TSampleClock clock = s.Clock;
    s = TCPUSamples{};
    s.Clock = clock;
}

}  // namespace corvane
