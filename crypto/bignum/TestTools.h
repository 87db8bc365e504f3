// Helpers shared by the big-number and RSA tests: running an outside tool
// (python3, openssl) with a time limit, and big numbers from and to decimal.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "crypto/bignum/BigNum.h"

namespace corvane::testing {

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output (and standard error when merged)
};

// Runs a shell command line under `timeout`, so that a stuck tool cannot
// hang the test; standard error is merged into the output.
inline ToolResult RunTool(const std::string& command, int timeoutSeconds = 120) {
    ToolResult result;
    std::string line = "timeout " + std::to_string(timeoutSeconds) + " " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return result;
    char buf[4096];
    size_t got;
    while ((got = ::fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, got);
    int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline TFGInt Dec(const std::string& text) {
    TFGInt r;
    DecStrToBigNum(text, r);
    return r;
}

inline std::string Dec(const TFGInt& a) {
    std::string s;
    BigNumToDecStr(a, s);
    return s;
}

// The digit elements after the count, for checks of the stored form.
inline std::vector<std::uint32_t> DigitsOf(const TFGInt& a) {
    return std::vector<std::uint32_t>(a.Digits.begin() + 1, a.Digits.end());
}

}  // namespace corvane::testing
