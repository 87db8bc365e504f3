// Helpers shared by the digest and cipher tests: reproducible random bytes,
// hexadecimal texts, small files, and running python3 or openssl as the
// independent judge of a result.
#pragma once

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/text/NumberUtils.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

inline std::string Hex(std::string_view raw) {
    return BytesToHex(raw, false);
}

// Bytes from a hexadecimal text; blanks between digits are skipped.
inline std::string Unhex(std::string_view hex) {
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

inline void WriteFile(const std::string& path, std::string_view data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a python3 script (from the system's interpreter) with the given
// arguments and returns its output lines; exitCode receives its status.
inline std::vector<std::string> RunPython(const TempDir& dir, const std::string& script,
                                          const std::vector<std::string>& args,
                                          int* exitCode = nullptr) {
    const std::string path = dir.File("judge.py");
    WriteFile(path, script);
    std::string command = "/usr/bin/python3 " + ShellQuote(path);
    for (const std::string& a : args) command += " " + ShellQuote(a);
    const std::string out = ToolOutput(command + " 2>&1", exitCode);
    std::vector<std::string> lines;
    std::string line;
    for (char c : out) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace corvane::testing
