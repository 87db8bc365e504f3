// Running a CGI program for one request and reading its answer: the
// program runs without a shell, with the request's environment block as
// its whole environment and the body on its standard input, in a process
// group of its own that is killed when its time runs out or its output
// passes the cap. What it writes to standard error is kept apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum TCGIRunOutcome : std::uint8_t {
    crExited,      // the program ended
    crTimedOut,    // its time ran out; it was killed
    crTooLarge,    // its output passed the cap; it was killed
    crNotStarted,  // it could not be started
};

struct TCGIRun {
    TCGIRunOutcome Outcome = crNotStarted;
    std::int32_t ExitCode = -1;
    std::string Output;     // standard output (at most the cap)
    std::string ErrorText;  // standard error (at most 64 KiB)
};

// Runs Argv[0] (a path) with Argv, the environment entries of Environment
// (name=value, each ended by NUL) and Body on standard input.
TCGIRun RunCGIProgram(const std::vector<std::string>& argv, std::string_view environment,
                      std::string_view body, std::int32_t timeoutMs, std::size_t maxOutput);

// The answer of a script (CGI program or FastCGI server) split into the
// parts a response head is made of.
struct TCGIAnswer {
    std::int32_t Status = 200;
    std::string StatusText = "OK";
    std::string HeaderLines;  // the script's other header lines, each with CR LF
    std::string Body;
};
// Reads Output: header lines up to an empty line (LF or CR LF line ends),
// "Status: NNN text" giving the status, "Location:" without a status
// giving 302. False, with the reason in Reason when given, when there is
// no empty line within MaxHead bytes, a header line is malformed, or the
// status is not a final one: three digits from 200 to 599, then a blank or
// the end (an interim 1xx would make the client read the script's body as
// a second answer).
bool ParseCGIAnswer(std::string_view output, std::size_t maxHead, TCGIAnswer& answer,
                    std::string* reason = nullptr);

}  // namespace corvane
