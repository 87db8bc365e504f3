// Runs a python3 script of the standard library as an independent judge of a
// format: the script is written into a test's temporary folder and its
// standard output returned.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

// Writes Content to the file Name in Dir and returns its path.
inline std::string WriteTestFile(const TempDir& dir, const std::string& name,
                                 const std::string& content) {
    const std::string path = dir.File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

// Reads a whole file as bytes ('' when it cannot be read).
inline std::string ReadTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs Script with python3 and the given arguments; returns its standard
// output, and the exit status through ExitCode.
inline std::string RunPython(const TempDir& dir, const std::string& script,
                             const std::vector<std::string>& args = {}, int* exitCode = nullptr) {
    const std::string path = WriteTestFile(dir, "peer.py", script);
    std::string command = std::string(kPython) + " " + ShellQuote(path);
    for (const std::string& a : args) command += " " + ShellQuote(a);
    return ToolOutput(command, exitCode);
}

}  // namespace corvane::testing
