#include "admin/ToolsObject.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::TempDir;

TEST(SplitProgramParameters, BlanksQuotesAndNothingElse) {
    struct Case {
        const char* in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"", {}},
        {"  a   b\tc ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y", {"xa by"}},
        {"\"\"", {""}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"'single quoted' $(id) `id` ;|&>", {"'single", "quoted'", "$(id)", "`id`", ";|&>"}},
        {"back\\slash", {"back\\slash"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitProgramParameters(c.in), c.out) << c.in;
}

// A script that writes each of its arguments after the first on a line of
// the file named by the first, then renames it into place.
std::string ArgumentWriter(const TempDir& dir) {
    const std::string script = dir.File("args.sh");
    testing::WriteRaw(script,
                      "#!/bin/sh\nout=\"$1\"; shift\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                      "mv \"$out.tmp\" \"$out\"\n");
    ::chmod(script.c_str(), 0700);
    return script;
}

TEST(TTools, ExecuteFileRunsWithoutAShell) {
    const TempDir dir;
    const std::string script = ArgumentWriter(dir);
    const std::string out = dir.File("out.txt");
    const std::string pwned = dir.File("pwned");
    std::unique_ptr<TAutoObject> tools = CreateObjectByProgID("CorvaneServer.Tools");
    ASSERT_NE(tools, nullptr);
    const std::string params =
        out + " \"it's \\\"quoted\\\"\" \"$(touch " + pwned + ")\" `touch " + pwned + "` ; | 'x y'";
    const std::vector<TVariant> args = {std::int32_t(0), "open", script,
                                        params,          "/",    std::int32_t(1)};
    TVariant result;
    tools->Dispatch("ExecuteFile", args, result);
    ASSERT_TRUE(result.IsInteger());
    const auto pid = static_cast<pid_t>(result.IntValue());
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(testing::Eventually([&] { return !testing::ReadRaw(out).empty(); }));
    EXPECT_EQ(testing::ReadRaw(out),
              "it's \"quoted\"\n$(touch " + pwned + ")\n`touch\n" + pwned + "`\n;\n|\n'x\ny'\n");
    struct stat st {};
    EXPECT_NE(::stat(pwned.c_str(), &st), 0) << "nothing was run by a shell";
    // The program is not left as a child of this process.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(TTools, ExecuteFileFailures) {
    const TempDir dir;
    testing::WriteRaw(dir.File("plain.txt"), "not a program");
    TTools tools;
    EXPECT_EQ(tools.ExecuteFile("", "x"), -1);
    EXPECT_EQ(tools.ExecuteFile(dir.File("missing"), ""), -1);
    EXPECT_EQ(tools.ExecuteFile(dir.File("plain.txt"), ""), -1);
    EXPECT_EQ(tools.ExecuteFile("no-such-program-on-the-path-4711", ""), -1);
    // Found on the path.
    EXPECT_GT(tools.ExecuteFile("true", ""), 0);
}

}  // namespace
}  // namespace corvane
