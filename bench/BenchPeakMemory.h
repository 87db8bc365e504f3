// The peak resident memory of a bench process: reset to the current size
// before a measured step, read after it.
#pragma once

#include <fstream>
#include <string>

namespace corvane::bench {

// Lets the peak resident size start again from the current one.
inline void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A size of this process's status file ("VmHWM" the peak, "VmRSS" the
// current resident size) in bytes.
inline double StatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) * 1024.0;
    return 0;
}

}  // namespace corvane::bench
