// Runs an independent tool from a test and returns what it printed, so a
// format can be judged by a program that does not share our code.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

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
    std::string output;  // standard output and standard error
};

// Runs a shell command line under `timeout`, so that a stuck tool cannot
// hang the test; standard error is merged into the output.
inline ToolResult RunTool(const std::string& command, int timeoutSeconds = 120) {
    ToolResult result;
    result.output = ToolOutput(
        "timeout " + std::to_string(timeoutSeconds) + " " + command + " 2>&1", &result.exitCode);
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

}  // namespace corvane::testing
