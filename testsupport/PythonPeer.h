// Runs a python3 script of the standard library as an independent judge of a
// format: the script is written into a test's temporary folder and its
// standard output returned.
#pragma once

#include <string>
#include <vector>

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

// Runs Script like RunPython, with its standard error merged in, and returns
// the output as lines.
inline std::vector<std::string> RunPythonLines(const TempDir& dir, const std::string& script,
                                               const std::vector<std::string>& args = {},
                                               int* exitCode = nullptr) {
    return OutputLines(ToolOutput(PythonCommand(dir, script, args) + " 2>&1", exitCode));
}

}  // namespace corvane::testing
