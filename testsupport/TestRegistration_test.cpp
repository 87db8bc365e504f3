// The CTest registration of a test program (cmake/CorvaneListSuites.cmake),
// run by cmake on a stand-in program that lists suites as GoogleTest does:
// which tests it makes and the cost that decides which ctest starts first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The tests of the suites that mostly wait go side by side, up to three in
// one CTest test, the longest first; a pack holding such a suite is one of
// them, and a test left alone runs its program as any other.
TEST(TestRegistrationTest, WaitingSuitesRunSideBySideInGroupsOfLikeLength) {
    TempDir dir;
    std::string listing = "Slow.\n";
    for (int i = 0; i < 12; ++i) listing += "  Case" + std::to_string(i) + "\n";
    listing += "Waits.\n  One\nTimer.\n  Tick\nQuick.\n  One\nLonely.\n";
    for (int i = 0; i < 11; ++i) listing += "  Case" + std::to_string(i) + "\n";
    listing += "Busy.\n";
    for (int i = 0; i < 11; ++i) listing += "  Case" + std::to_string(i) + "\n";
    const std::string program = dir.File("demo_tests");
    WriteRaw(program, "#!/bin/sh\ncat <<'EOF'\n" + listing + "EOF\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string costs = dir.File("costs.txt");
    WriteRaw(costs, "demo/Slow 40\ndemo/Waits 9\ndemo/Timer 3\n");
    const std::string waits = dir.File("waits.txt");
    WriteRaw(waits, "# a comment\ndemo/Slow\ndemo/Waits\ndemo/Timer\ndemo/Lonely\nother/Busy\n");
    const std::string output = dir.File("suites.cmake");
    const std::string runner = std::string(CORVANE_SOURCE_DIR) + "/cmake/side-by-side.sh";
    const ToolResult run = RunTool(
        "cmake -D PROGRAM=" + ShellQuote(program) + " -D PROGRAM_NAME=demo_tests -D OUTPUT=" +
        ShellQuote(output) + " -D WORKING_DIRECTORY=" + ShellQuote(dir.Path()) +
        " -D TIMEOUT=600 -D CASES_PER_TEST=10 -D CASES_PER_PACK=24 -D COSTS=" + ShellQuote(costs) +
        " -D WAITS=" + ShellQuote(waits) + " -D SIDE_BY_SIDE=3 -D RUNNER=" + ShellQuote(runner) +
        " -P " + ShellQuote(std::string(CORVANE_SOURCE_DIR) + "/cmake/CorvaneListSuites.cmake"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string script = ReadRaw(output);
    // The two parts of Slow (20 s each) and the pack of Waits, Timer and
    // Quick (12 s) go together, the group costing its longest member; the
    // parts of Lonely, which has no time, follow; Busy waits only in
    // another layer.
    const std::map<std::string, std::string> expected{
        {"demo/Slow#1,Slow#2,Waits+Timer+Quick", "20.0"},
        {"demo/Lonely#1,Lonely#2", ""},
        {"demo/Busy#1", ""},
        {"demo/Busy#2", ""},
    };
    EXPECT_EQ(Costs(script), expected);
    EXPECT_NE(script.find("add_test([==[demo/Lonely#1,Lonely#2]==] [==[" + runner + "]==] [==[" +
                          program + "]==] [==[demo/Lonely#1]==] [==[Lonely.Case0:"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("[==[demo/Waits+Timer+Quick]==] [==[Waits.*:Timer.*:Quick.*]==]"),
              std::string::npos)
        << script;
    // ctest -R and -L still find each suite of a group.
    EXPECT_NE(script.find("LABELS [==[demo_tests;Slow;Waits;Timer;Quick]==]"), std::string::npos)
        << script;

    // With one test per group the program runs on its own.
    const ToolResult single = RunTool(
        "cmake -D PROGRAM=" + ShellQuote(program) + " -D PROGRAM_NAME=demo_tests -D OUTPUT=" +
        ShellQuote(output) + " -D WORKING_DIRECTORY=" + ShellQuote(dir.Path()) +
        " -D TIMEOUT=600 -D CASES_PER_TEST=10 -D CASES_PER_PACK=24 -D WAITS=" + ShellQuote(waits) +
        " -D SIDE_BY_SIDE=1 -D RUNNER=" + ShellQuote(runner) + " -P " +
        ShellQuote(std::string(CORVANE_SOURCE_DIR) + "/cmake/CorvaneListSuites.cmake"));
    ASSERT_EQ(single.exitCode, 0) << single.output;
    EXPECT_EQ(ReadRaw(output).find(runner), std::string::npos);
    EXPECT_EQ(Costs(ReadRaw(output)).count("demo/Slow#1"), 1u);
}

// The runner of tests side by side: every part's output under its name, in
// the order given, whatever order they end in; the group fails when any
// part fails and says which; stopped, it stops its parts.
TEST(TestRegistrationTest, SideBySideRunnerReportsEveryPartAndFailsWithAnyOfThem) {
    TempDir dir;
    const std::string program = dir.File("fake_tests");
    WriteRaw(program,
             "#!/bin/sh\n"
             "case \"$1\" in\n"
             "  --gtest_filter=late) sleep 0.3; echo late done ;;\n"
             "  --gtest_filter=fails) echo it broke; exit 3 ;;\n"
             "  --gtest_filter=hangs) echo $$ > \"$(dirname \"$0\")/hang.pid\"; exec sleep 60 ;;\n"
             "  *) echo \"ran $1\" ;;\n"
             "esac\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string runner =
        ShellQuote(std::string(CORVANE_SOURCE_DIR) + "/cmake/side-by-side.sh") + " " +
        ShellQuote(program);

    const ToolResult good = RunTool(runner + " demo/A late demo/B 'B.*'");
    EXPECT_EQ(good.exitCode, 0) << good.output;
    EXPECT_EQ(good.output, "== demo/A\nlate done\n== demo/B\nran --gtest_filter=B.*\n");

    const ToolResult bad = RunTool(runner + " demo/A fails demo/B late");
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_EQ(bad.output,
              "== demo/A\nit broke\n== demo/B\nlate done\n== failed: demo/A (exit 3)\n");

    EXPECT_NE(RunTool(runner + " demo/A").exitCode, 0);

    // A timeout's TERM ends the parts too, at once (the hanging part would
    // take a minute): none is left running.
    const std::string pidFile = dir.File("hang.pid");
    const ToolResult stopped = RunTool(
        "sh -c " + ShellQuote(runner + " demo/A hangs demo/B late & r=$!; while [ ! -s " +
                              ShellQuote(pidFile) +
                              " ]; do sleep 0.05; done; kill -TERM $r; wait $r; echo exit=$?"),
        20);
    EXPECT_NE(stopped.output.find("exit=143"), std::string::npos) << stopped.output;
    const pid_t hung = static_cast<pid_t>(std::stol(ReadRaw(pidFile)));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(hung, 0) != 0;
        if (!gone) ::usleep(50 * 1000);
    }
    EXPECT_TRUE(gone) << "a part outlived its stopped runner";
}

}  // namespace
}  // namespace corvane::testing
