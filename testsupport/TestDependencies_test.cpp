// scripts/check-test-deps.py, CI's check that the test package set provides
// every python module the tests import and every program they run, on small
// test trees of its own and a package set given to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/BuildPaths.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {
namespace {

// A test source that imports slixmpp and dkim in its python code and runs
// sqlite3 and /usr/bin/gsasl.
constexpr const char* kTestSource = R"SRC(TEST(A, B) {
    RunPython(dir, R"(
import sys, slixmpp
from dkim import sign
)");
    RunTool("sqlite3 db .schema");
    RunTool("/usr/bin/gsasl --version");
}
)SRC";

TEST(TestDependenciesTest, RefusesWhatTheSetDoesNotProvide) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Set;
        int ExitCode;
        std::vector<std::string> Named;  // in the message, in this order
    };
    const TCase cases[] = {
        {"all provided", {"python3", "sqlite3", "python3-slixmpp", "python3-dkim", "gsasl"}, 0, {}},
        {"a module's package left out",
         {"python3", "sqlite3", "python3-dkim", "gsasl"},
         1,
         {"module slixmpp (used in layer/A_test.cpp): comes with the package python3-slixmpp"}},
        {"a program's package left out",
         {"python3", "python3-slixmpp", "python3-dkim"},
         1,
         {"program /usr/bin/gsasl (used in layer/A_test.cpp): comes with the package gsasl",
          "program sqlite3 (used in layer/A_test.cpp): comes with the package sqlite3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        std::filesystem::create_directories(dir.File("tree/layer"));
        WriteRaw(dir.File("tree/layer/A_test.cpp"), kTestSource);
        std::string set;
        for (const std::string& p : c.Set) set += p + "\n";
        WriteRaw(dir.File("set"), set);
        const ToolResult r =
            RunClient("/usr/bin/python3 " +
                      ShellQuote(std::string(CORVANE_SOURCE_DIR) + "/scripts/check-test-deps.py") +
                      " --root " + ShellQuote(dir.File("tree")) + " --packages " +
                      ShellQuote(dir.File("set")));
        EXPECT_EQ(r.exitCode, c.ExitCode) << r;
        std::size_t at = 0;
        for (const std::string& named : c.Named) {
            at = r.errors.find(named, at);
            EXPECT_NE(at, std::string::npos) << named << "\n" << r;
        }
        if (c.ExitCode == 0) {
            EXPECT_EQ(r.errors, "");
        }
    }
}

// A module that nothing installed provides, and that no table entry names,
// is refused as well: the test cannot run anywhere.
TEST(TestDependenciesTest, RefusesAModuleNothingProvides) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("tree/layer"));
    // The name is cut in two here, so that the check of this repository does
    // not read this file as a test importing it.
    WriteRaw(dir.File("tree/layer/B_test.cpp"),
             std::string("const char* kScript = \"import ") + "nosuchmodule_xyz\\n\";\n");
    WriteRaw(dir.File("set"), "python3\n");
    const ToolResult r = RunClient(
        "/usr/bin/python3 " +
        ShellQuote(std::string(CORVANE_SOURCE_DIR) + "/scripts/check-test-deps.py") + " --root " +
        ShellQuote(dir.File("tree")) + " --packages " + ShellQuote(dir.File("set")));
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_NE(r.errors.find("module nosuchmodule_xyz (used in layer/B_test.cpp): not installed"),
              std::string::npos)
        << r;
}

}  // namespace
}  // namespace corvane::testing
