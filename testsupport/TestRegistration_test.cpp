// The CTest registration of a test program (cmake/CorvaneListSuites.cmake),
// run by cmake on a stand-in program that lists suites as GoogleTest does:
// which tests it makes and the cost that decides which ctest starts first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>

#include "testsupport/BuildPaths.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {
namespace {

// The COST of each test the registration wrote ("" for none).
std::map<std::string, std::string> Costs(const std::string& script) {
    std::map<std::string, std::string> costs;
    const std::regex line(R"(set_tests_properties\(\[==\[([^\]]+)\]==\] PROPERTIES (.*)\))");
    const std::regex cost(R"( COST ([0-9.]+))");
    for (std::sregex_iterator it(script.begin(), script.end(), line), end; it != end; ++it) {
        const std::string properties = (*it)[2];
        std::smatch m;
        costs[(*it)[1]] = std::regex_search(properties, m, cost) ? m[1].str() : "";
    }
    return costs;
}

TEST(TestRegistrationTest, ListedSuitesCostTheirSecondsSharedByPartsAndSummedByPacks) {
    TempDir dir;
    // Twelve cases of Long (two parts), eleven of Unlisted, and three
    // small suites that share a process, one of them value-parameterised.
    std::string listing = "Long.\n";
    for (int i = 0; i < 12; ++i) listing += "  Case" + std::to_string(i) + "\n";
    listing += "Unlisted.\n";
    for (int i = 0; i < 11; ++i) listing += "  Case" + std::to_string(i) + "\n";
    listing +=
        "Modes/Param.\n  Works/0  # GetParam() = false\n  Works/1  # GetParam() = true\n"
        "SmallA.\n  One\n  Two\nSmallB.\n  One\n";
    const std::string program = dir.File("demo_tests");
    WriteRaw(program, "#!/bin/sh\ncat <<'EOF'\n" + listing + "EOF\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string costs = dir.File("costs.txt");
    WriteRaw(costs,
             "# a comment\n"
             "demo/Long 30\n"
             "demo/Modes/Param 7\n"
             "demo/SmallA 4\n"
             "other/SmallB 99\n"
             "demo/SmallB 2.5\n");
    const std::string output = dir.File("suites.cmake");
    const auto registration = [&](const std::string& table) {
        std::string command = "cmake -D PROGRAM=" + ShellQuote(program) +
                              " -D PROGRAM_NAME=demo_tests -D OUTPUT=" + ShellQuote(output) +
                              " -D WORKING_DIRECTORY=" + ShellQuote(dir.Path()) +
                              " -D TIMEOUT=600 -D CASES_PER_TEST=10 -D CASES_PER_PACK=24";
        if (!table.empty()) command += " -D COSTS=" + ShellQuote(table);
        return RunTool(
            command + " -P " +
            ShellQuote(std::string(CORVANE_SOURCE_DIR) + "/cmake/CorvaneListSuites.cmake"));
    };
    const ToolResult run = registration(costs);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // A line of another layer, or with a time that is not whole seconds,
    // lists nothing.
    const std::map<std::string, std::string> expected{
        {"demo/Long#1", "15.0"},
        {"demo/Long#2", "15.0"},
        {"demo/Unlisted#1", ""},
        {"demo/Unlisted#2", ""},
        {"demo/Modes/Param+SmallA+SmallB", "11.0"},
    };
    EXPECT_EQ(Costs(ReadRaw(output)), expected);

    // Without a table no test has a cost.
    ASSERT_EQ(registration("").exitCode, 0);
    for (const auto& [name, cost] : Costs(ReadRaw(output))) EXPECT_EQ(cost, "") << name;
}

}  // namespace
}  // namespace corvane::testing
