// Runs a python3 script of the standard library as an independent judge of a
// format: the script is written into a test's temporary folder and its
// standard output returned.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

inline constexpr const char* kPython = "/usr/bin/python3";
// Put before a command, in a shell line, whose scripts call "python3" by name (the
// demo scripts, the README's steps): they then run kPython, not a wrapper
// that the user's PATH may put first.
inline constexpr const char* kPythonFirstInPath = "env PATH=/usr/bin:\"$PATH\" ";

// Writes Content to the file Name in Dir and returns its path.
inline std::string WriteTestFile(const TempDir& dir, const std::string& name,
                                 const std::string& content) {
    const std::string path = dir.File(name);
    WriteRaw(path, content);
    return path;
}

// Reads a whole file as bytes ('' when it cannot be read).
inline std::string ReadTestFile(const std::string& path) {
    return ReadRaw(path);
}

// The shell command that runs Script (written into Dir) with python3 and
// the given arguments.
inline std::string PythonCommand(const TempDir& dir, const std::string& script,
                                 const std::vector<std::string>& args) {
    const std::string path = WriteTestFile(dir, "peer.py", script);
    std::string command = std::string(kPython) + " " + ShellQuote(path);
    for (const std::string& a : args) command += ' ' + ShellQuote(a);
    return command;
}

// Runs Script with python3 and the given arguments; returns its standard
// output, and the exit status through ExitCode.
inline std::string RunPython(const TempDir& dir, const std::string& script,
                             const std::vector<std::string>& args = {}, int* exitCode = nullptr) {
    return ToolOutput(PythonCommand(dir, script, args), exitCode);
}

// Runs Script like RunPython from a temporary folder of its own, for tests
// whose folders must hold only the files they make.
inline std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                             int* exitCode = nullptr) {
    const TempDir scratch;
    return RunPython(scratch, script, args, exitCode);
}

// Splits a tool's output into lines (LF or CR LF; a final line without a
// break counts).
inline std::vector<std::string> OutputLines(const std::string& out) {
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

// What a client printed: its answers, the lines of its standard output, and
// apart from them its standard error (a library's warnings and log lines, a
// traceback), which is never taken for an answer but shows in a failure
// message (PrintTo).
struct ClientLines : std::vector<std::string> {
    std::string errors;
};

inline void PrintTo(const ClientLines& lines, std::ostream* os) {
    *os << ::testing::PrintToString(static_cast<const std::vector<std::string>&>(lines));
    if (!lines.errors.empty()) *os << "\n  standard error:\n" << lines.errors;
}

// Runs Script like RunPython and returns its standard output as lines, with
// its standard error kept apart in Errors.
inline ClientLines RunPythonLines(const TempDir& dir, const std::string& script,
                                  const std::vector<std::string>& args = {},
                                  int* exitCode = nullptr) {
    // A file of this run's own: several clients may share Dir at once.
    std::string errors = dir.File("client-XXXXXX.stderr");
    const int fd = ::mkstemps(errors.data(), 7);
    if (fd >= 0) ::close(fd);
    const std::string redirect = fd >= 0 ? " 2>" + ShellQuote(errors) : " 2>/dev/null";
    ClientLines lines;
    static_cast<std::vector<std::string>&>(lines) =
        OutputLines(ToolOutput(PythonCommand(dir, script, args) + redirect, exitCode));
    if (fd >= 0) {
        lines.errors = ReadRaw(errors);
        ::unlink(errors.c_str());
    }
    return lines;
}

}  // namespace corvane::testing
