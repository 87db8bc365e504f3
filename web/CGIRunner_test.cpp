#include "web/CGIRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "web/CGIEnvironment.h"

namespace corvane {
namespace {

TEST(CGIRunner, ProgramsRunWithTheirLimits) {
    std::string env;
    AddCGIVariable(env, "REQUEST_METHOD", "POST");
    AddCGIVariable(env, "X_VALUE", "a b;c");
    struct Case {
        const char* Name;
        const char* Script;
        std::string Body;
        std::int32_t TimeoutMs;
        TCGIRunOutcome Outcome;
        std::string Output;
        std::string Errors;
    } cases[] = {
        {"environment only the block's", "env | grep -v '^PWD=' | sort", "", 5000, crExited,
         "REQUEST_METHOD=POST\nX_VALUE=a b;c\n", ""},
        {"body on standard input", "cat", std::string(50000, 'b'), 5000, crExited,
         std::string(50000, 'b'), ""},
        {"standard error kept apart", "echo out; echo err >&2", "", 5000, crExited, "out\n",
         "err\n"},
        {"time limit", "exec sleep 30", "", 300, crTimedOut, "", ""},
        {"a child holding the output past the limit", "sleep 30 & echo started", "", 300,
         crTimedOut, "started\n", ""},
        {"output cap", "while :; do echo xxxxxxxxxxxxxxxx; done", "", 5000, crTooLarge, "", ""},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const TCGIRun run =
            RunCGIProgram({"/bin/sh", "-c", c.Script}, env, c.Body, c.TimeoutMs, 64 * 1024);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.Name;
        EXPECT_EQ(run.Outcome, c.Outcome) << c.Name;
        if (c.Outcome == crTooLarge)
            EXPECT_EQ(run.Output.size(), 64u * 1024u) << c.Name;
        else
            EXPECT_TRUE(run.Output == c.Output) << c.Name << ": " << run.Output.substr(0, 200);
        EXPECT_EQ(run.ErrorText, c.Errors) << c.Name;
    }
    EXPECT_EQ(RunCGIProgram({"/nonexistent/program"}, env, "", 1000, 100).Outcome, crNotStarted);
    EXPECT_EQ(RunCGIProgram({}, env, "", 1000, 100).Outcome, crNotStarted);
}

TEST(CGIRunner, Answers) {
    struct Case {
        const char* Output;
        bool Ok;
        std::int32_t Status;
        const char* Lines;
        const char* Body;
    } cases[] = {
        {"Content-Type: text/plain\n\nhi", true, 200, "Content-Type: text/plain\r\n", "hi"},
        {"Status: 404 Gone\r\nX: y\r\n\r\nno", true, 404, "X: y\r\n", "no"},
        {"Location: /else\n\n", true, 302, "Location: /else\r\n", ""},
        {"Content-Length: 99\nConnection: keep-alive\nA: b\n\nbody", true, 200, "A: b\r\n", "body"},
        {"no empty line", false, 0, "", ""},
        {"Status: abc\n\n", false, 0, "", ""},
        // A status is a final one, three digits from 200 to 599: an interim
        // 1xx would let the body pass for a second answer.
        {"Status: 200\n\n", true, 200, "", ""},
        {"Status: 204 No Content\n\n", true, 204, "", ""},
        {"Status: 599 Last\n\n", true, 599, "", ""},
        {"Status: 100\n\nHTTP/1.1 200 OK\r\nX-Smuggled: yes\r\n\r\n", false, 0, "", ""},
        {"Status: 101 Switching Protocols\n\n", false, 0, "", ""},
        {"Status: 199 Late\n\n", false, 0, "", ""},
        {"Status: 013 Odd\n\n", false, 0, "", ""},
        {"Status: 600 Beyond\n\n", false, 0, "", ""},
        {"Status: 2000\n\n", false, 0, "", ""},
        {"Status: 200OK\n\n", false, 0, "", ""},
        {"Status: -200\n\n", false, 0, "", ""},
        {"not a header\n\n", false, 0, "", ""},
    };
    for (const Case& c : cases) {
        TCGIAnswer answer;
        EXPECT_EQ(ParseCGIAnswer(c.Output, 1024, answer), c.Ok) << c.Output;
        if (!c.Ok) continue;
        EXPECT_EQ(answer.Status, c.Status) << c.Output;
        EXPECT_EQ(answer.HeaderLines, c.Lines) << c.Output;
        EXPECT_EQ(answer.Body, c.Body) << c.Output;
    }
    // The head is capped.
    TCGIAnswer answer;
    EXPECT_FALSE(ParseCGIAnswer(std::string(2000, 'a') + ": b\n\n", 1024, answer));
    // A refusal says why.
    std::string reason;
    EXPECT_FALSE(ParseCGIAnswer("Status: 013 Odd\n\n", 1024, answer, &reason));
    EXPECT_EQ(reason, "the status \"013 Odd\" is no final status (200 to 599)");
}

}  // namespace
}  // namespace corvane
