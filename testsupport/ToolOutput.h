// Runs an independent tool from a test and returns what it printed, so a
// format can be judged by a program that does not share our code.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::testing {

// Runs command through the shell and returns its standard output; exitCode
// receives the exit status (-1 when the shell could not be started).
inline std::string ToolOutput(const std::string& command, int* exitCode = nullptr) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f) {
        if (exitCode) *exitCode = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int status = ::pclose(f);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output, with standard error from RunTool
    std::string errors;  // standard error, from RunClient
};

// Both, for a failure message.
inline std::ostream& operator<<(std::ostream& os, const ToolResult& r) {
    os << r.output;
    if (!r.errors.empty()) os << "\n  standard error:\n" << r.errors;
    return os;
}

// Runs a shell command line under `timeout`, so that a stuck tool cannot
// hang the test; standard error is merged into the output.
inline ToolResult RunTool(const std::string& command, int timeoutSeconds = 120) {
    ToolResult result;
    result.output = ToolOutput(
        "timeout " + std::to_string(timeoutSeconds) + " " + command + " 2>&1", &result.exitCode);
    return result;
}

inline std::string ShellQuote(const std::string& text);

// Runs a client's command line under `timeout` like RunTool, with its
// answers (standard output) in Output and its standard error (a library's
// warnings, a traceback) apart in Errors, so that no warning is ever read
// as an answer.
inline ToolResult RunClient(const std::string& command, int timeoutSeconds = 120) {
    ToolResult result;
    std::string errors = (std::filesystem::temp_directory_path() / "client-XXXXXX.stderr").string();
    const int fd = ::mkstemps(errors.data(), 7);
    if (fd >= 0) ::close(fd);
    result.output = ToolOutput("timeout " + std::to_string(timeoutSeconds) + " " + command + " 2>" +
                                   (fd >= 0 ? ShellQuote(errors) : std::string("/dev/null")),
                               &result.exitCode);
    if (fd >= 0) {
        if (FILE* f = ::fopen(errors.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = ::fread(buf, 1, sizeof buf, f)) > 0) result.errors.append(buf, n);
            ::fclose(f);
        }
        ::unlink(errors.c_str());
    }
    return result;
}

// Quotes text as one shell word.
inline std::string ShellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// One step of the input that TypedCommand types: once the tool's output
// holds Await (at once when Await is empty), Input is written as it stands.
struct TypedStep {
    std::string await;
    std::string input;
};

// A shell command line that runs Command (a shell command) with its
// standard input typed by Steps, in order, its output (standard error too)
// kept in OutputFile and printed when it ends; it exits with Command's
// status. Standard input closes after the last step. A step whose text does
// not come within TimeoutSeconds types its input then: a tool that does not
// answer shows in its output, not as a hang. For interactive tools that
// want their next line only after an answer, in place of fixed pauses.
inline std::string TypedCommand(const std::string& command, const std::vector<TypedStep>& steps,
                                const std::string& outputFile, int timeoutSeconds = 30) {
    const std::string out = ShellQuote(outputFile);
    std::string typist = "(";
    for (const TypedStep& step : steps) {
        if (!step.await.empty())
            typist += "i=0; while [ $i -lt " + std::to_string(timeoutSeconds * 20) +
                      " ] && ! grep -aqF -e " + ShellQuote(step.await) + " " + out +
                      " 2>/dev/null; do sleep 0.05; i=$((i+1)); done; ";
        typist += "printf '%s' " + ShellQuote(step.input) + "; ";
    }
    typist += ")";
    return ": > " + out + "; " + typist + " | { " + command + "; } > " + out +
           " 2>&1; rc=$?; cat " + out + "; exit $rc";
}

}  // namespace corvane::testing
