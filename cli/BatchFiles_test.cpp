// Batch files: the splitting of one line into words, and whole files run
// through the mailadm program, locally and against a remote endpoint.
#include "cli/BatchFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/MailAdm.h"
#include "cli/testing/MailAdmCommandFixtures.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MailAdmInstallation;
using testing::MailAdmRun;
using testing::RunMailAdm;
using Words = std::vector<std::string>;

TEST(BatchLineTest, LinesBecomeTheProgramsWords) {
    struct Case {
        std::string line;
        bool runs;
        Words words;  // behind the program's path
    };
    const Case cases[] = {
        {"display system c_version", true, {"display", "system", "c_version"}},
        // The assignment form: the name's dots become '_', the rest of the
        // line is one value.
        {"set system c.mail.smtp.general.hostname=mail x",
         true,
         {"set", "system", "c_mail_smtp_general_hostname", "mail x"}},
        // Only the name before the '=' is rewritten, never an address.
        {"modify account john.doe@example.test u.name=John Doe",
         true,
         {"modify", "account", "john.doe@example.test", "u_name", "John Doe"}},
        {"set system c_x = v", true, {"set", "system", "c_x", " v"}},
        {"set system c.x=a=b.c", true, {"set", "system", "c_x", "a=b.c"}},
        // Everything after the '=' is the value as written, quotes too.
        {"set system c.x=say \"hi\" now", true, {"set", "system", "c_x", "say \"hi\" now"}},
        {"a.b=x \"y\" z", true, {"a_b", "x \"y\" z"}},
        {"u.name=\"John Doe\"", true, {"u_name", "\"John Doe\""}},
        {"u.name=\"\"", true, {"u_name", "\"\""}},
        {"u.name=a\tb ", true, {"u_name", "a\tb "}},
        {"=value", true, {"value"}},
        // A quote before the first '=': the words as they stand.
        {"modify account \"john.doe@example.test\" u.name=John",
         true,
         {"modify", "account", "john.doe@example.test", "u.name=John"}},
        {"a \"b=c\" d=e", true, {"a", "b=c", "d=e"}},
        // Nothing after the first '=': nothing to run.
        {"set system c_x=", false, {}},
        {"set system c_x=a", true, {"set", "system", "c_x", "a"}},
        // Quoting: blanks inside quotes, touching stretches form one word,
        // a word of two quotes alone is dropped, an open quote runs to the
        // end.
        {"a \"b c\"d e", true, {"a", "b cd", "e"}},
        {"a \"\" b \"\"\"\" c", true, {"a", "b", "c"}},
        {"a \"\"x", true, {"a", "x"}},
        {"a\t\"open stretch", true, {"a", "open stretch"}},
        {"a \"", true, {"a"}},
        {"\"\"", false, {}},
        {"", false, {}},
        {" \t ", false, {}},
        // Control characters separate words; an option is a word.
        {"x\x01y\r", true, {"x", "y"}},
        {"-q display system", true, {"-q", "display", "system"}},
        // A word keeps at most 255 characters, as on the command line.
        {"set system c_x " + std::string(300, 'v'),
         true,
         {"set", "system", "c_x", std::string(255, 'v')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        std::ostringstream out;
        std::istringstream in;
        TMailAdm program(out, in);
        program.SetArgs({"/opt/corvane/mailadm", "before"});
        program.LastOptionIndex = 1;
        EXPECT_EQ(ParseBatchLine(program, c.line), c.runs);
        Words expected{"/opt/corvane/mailadm"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        if (c.runs) {
            EXPECT_EQ(program.Args(), expected);
            EXPECT_EQ(program.LastOptionIndex, 0);
        } else {
            EXPECT_EQ(program.Args(), (Words{"/opt/corvane/mailadm", "before"}));
        }
        EXPECT_EQ(out.str(), "");
    }
}

TEST(BatchLineTest, NextTokenMovesPastEachToken) {
    const std::string line = "ab \"c d\"e  \"\" f";
    std::size_t pos = 0;
    struct Step {
        std::string token;
        std::size_t pos;
    };
    const Step steps[] = {{"ab", 2}, {"c de", 9}, {"f", 15}, {"", 15}, {"", 15}};
    for (const Step& s : steps) {
        EXPECT_EQ(NextToken(line, pos), s.token);
        EXPECT_EQ(pos, s.pos);
    }
}

class BatchFileTest : public ::testing::Test {
  protected:
    // Writes Lines, each with CR LF, as the batch file Name.
    std::string Batch(const std::string& name, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        testing::WriteRaw(dir_.File(name), text);
        return dir_.File(name);
    }
    MailAdmRun Run(std::vector<std::string> words) {
        words.insert(words.begin(), {"-p", inst_.Path()});
        return RunMailAdm(words);
    }
    std::string SystemValues(const Words& names) {
        Words words{"-q", "display", "system"};
        words.insert(words.end(), names.begin(), names.end());
        return Run(words).output;
    }

    testing::TempDir dir_;
    MailAdmInstallation inst_{"mail.example.test"};
};

TEST_F(BatchFileTest, AThousandLinesBehindAPrefix) {
    // The port cycles through 2000..2099, the backup folder through ten
    // values with blanks; comments, sections and empty lines in between.
    std::vector<std::string> lines;
    int commands = 0;
    for (int i = 0; lines.size() < 1000; ++i) {
        switch (i % 10) {
            case 3:
                lines.push_back("; comment c.system.services.smtp.port=1");
                break;
            case 6:
                lines.push_back("[section " + std::to_string(i) + "]");
                break;
            case 8:
                lines.push_back("");
                break;
            case 9:
                lines.push_back("c.system.tools.backup.dirs=dir " + std::to_string(i % 100) + "/");
                ++commands;
                break;
            default:
                lines.push_back("c.system.services.smtp.port=" + std::to_string(2000 + i % 100));
                ++commands;
        }
    }
    const MailAdmRun run = Run({"file", "batch", Batch("f.txt", lines), "set system "});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::string expected;
    for (int i = 0; i < commands; ++i) expected += "Settings updated.\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(SystemValues({"c_system_services_smtp_port", "c_system_tools_backup_dirs"}),
              "c_system_services_smtp_port: 2097\nc_system_tools_backup_dirs: dir 99/\n");

    // Quiet applies to every line.
    const MailAdmRun quiet = Run({"-q", "file", "batch", dir_.File("f.txt"), "set system "});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.output, "");
}

TEST_F(BatchFileTest, FullCommandsAndTheSharedExitCode) {
    const std::string ok = Batch("ok.txt", {"[Commands]", "; shown below", "display system c_os",
                                            "", "get system c_system_services_smtp_port"});
    MailAdmRun run = Run({"file", "batch", ok});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_THAT(run.output,
                ::testing::MatchesRegex("c_os: [^\n]*\nc_system_services_smtp_port: 25\n"));

    struct Case {
        std::vector<std::string> lines;
        std::string output;
        int exitCode;
    };
    const Case cases[] = {
        // A failed line keeps 3 through the lines that follow.
        {{"modify system c_os other", "display system c_system_services_smtp_port",
          "set system c_system_services_pop3_port=1110"},
         "Property c_os could not be set.\nSettings save problem.\nc_system_services_smtp_port: "
         "25\nSettings updated.\n",
         3},
        // A later failure sets its own code.
        {{"modify system c_os other", "display nothing",
          "display system c_system_services_pop3_port"},
         "Property c_os could not be set.\nSettings save problem.\nParameters "
         "error.\nc_system_services_pop3_port: 1110\n",
         2},
        // A line with nothing after its '=' is skipped without a word.
        {{"set system c_system_services_smtp_port=", "file nothing x"}, "", 0},
        // A missing batch file named by a line fails that line.
        {{"file batch " + dir_.File("none.txt"), "get system c_system_services_pop3_port"},
         "Batch failed. Can not open file " + dir_.File("none.txt") +
             ".\nc_system_services_pop3_port: 1110\n",
         3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        run = Run({"file", "batch", Batch("case" + std::to_string(n++) + ".txt", c.lines)});
        EXPECT_EQ(run.output, c.output) << run.errors;
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

TEST_F(BatchFileTest, AFileThatCannotBeReadFailsWithItsName) {
    struct Case {
        std::vector<std::string> words;
        std::string output;
    };
    const Case cases[] = {
        {{"file", "batch", dir_.File("none.txt")},
         "Batch failed. Can not open file " + dir_.File("none.txt") + ".\n"},
        {{"file", "batch", dir_.Path()}, "Batch failed. Can not open file " + dir_.Path() + ".\n"},
        {{"file", "batch"}, "Batch failed. Can not open file .\n"},
        {{"-q", "file", "batch", dir_.File("none.txt")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const MailAdmRun run = Run(c.words);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.exitCode, 3);
    }
    // Other object words with the verb file do nothing.
    const MailAdmRun other = Run({"file", "nothing", dir_.File("none.txt")});
    EXPECT_EQ(other.output, "");
    EXPECT_EQ(other.exitCode, 0);
}

TEST_F(BatchFileTest, ValuesKeepTheirDoubleQuotesThroughTheProgram) {
    const MailAdmRun run =
        Run({"file", "batch",
             Batch("q.txt", {"set system c.system.tools.backup.dirs=x \"y\" z",
                             "modify system c.mail.smtp.general.hostname=\"mail.example.test\""})});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(SystemValues({"c_system_tools_backup_dirs"}),
              "c_system_tools_backup_dirs: x \"y\" z\n");
}

TEST_F(BatchFileTest, ABatchFileThatRunsItselfIsRefusedAtTheLineThatRunsIt) {
    const std::string self = dir_.File("self.txt");
    // Run twice by its own lines it would run 2^16 times.
    Batch("self.txt", {"; twice", "file batch " + self, "file batch " + self,
                       "display system c_system_services_smtp_port"});
    const MailAdmRun run = Run({"file", "batch", self});
    EXPECT_EQ(run.exitCode, 3);
    const std::string refused = " of " + self + " runs " + self + ", which is already running.\n";
    EXPECT_EQ(run.output, "Batch failed. Line 2" + refused + "Batch failed. Line 3" + refused +
                              "c_system_services_smtp_port: 25\n");

    // The same through a second file.
    const std::string a = dir_.File("a.txt");
    const std::string b = Batch("b.txt", {"file batch " + a});
    Batch("a.txt", {"file batch " + b, "display system c_system_services_pop3_port"});
    const MailAdmRun loop = Run({"file", "batch", a});
    EXPECT_EQ(loop.exitCode, 3);
    EXPECT_EQ(loop.output, "Batch failed. Line 1 of " + b + " runs " + a +
                               ", which is already running.\nc_system_services_pop3_port: 110\n");

    // Files nested past 16 deep stop there.
    for (int i = 0; i < 17; ++i)
        Batch("n" + std::to_string(i) + ".txt",
              {"file batch " + dir_.File("n" + std::to_string(i + 1) + ".txt")});
    const MailAdmRun deep = Run({"file", "batch", dir_.File("n0.txt")});
    EXPECT_EQ(deep.exitCode, 3);
    EXPECT_EQ(deep.output,
              "Batch failed. File " + dir_.File("n16.txt") + " is nested too deeply.\n");
}

TEST_F(BatchFileTest, ALineWithoutAnEndStopsAtTheLengthLimitWithItsLineNumber) {
    // No line end at all: the file stops at its limit, memory stays small.
    const MailAdmRun zero = Run({"file", "batch", "/dev/zero"});
    EXPECT_EQ(zero.exitCode, 3);
    EXPECT_EQ(zero.output, "Batch failed. Line 1 of /dev/zero is longer than 65536 characters.\n");

    const std::string file = Batch(
        "long.txt", {"display system c_system_services_smtp_port", ";" + std::string(65535, 'x'),
                     "display system c_system_services_pop3_port",
                     "display system c_version " + std::string(65536, 'x'),
                     "display system c_system_services_imap4_port"});
    const MailAdmRun run = Run({"file", "batch", file});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output,
              "c_system_services_smtp_port: 25\nc_system_services_pop3_port: 110\nBatch failed. "
              "Line 4 of " +
                  file + " is longer than 65536 characters.\n")
        << "line 2, a comment, is just within the limit";

    // A NUL inside a line: that line is refused, the others run.
    testing::WriteRaw(dir_.File("nul.txt"),
                      "set system c.system.tools.backup.dirs=a" + std::string(1, '\0') +
                          "b\r\ndisplay system c_system_services_smtp_port\r\n");
    const MailAdmRun nul = Run({"file", "batch", dir_.File("nul.txt")});
    EXPECT_EQ(nul.exitCode, 3);
    EXPECT_EQ(nul.output, "Batch failed. Line 1 of " + dir_.File("nul.txt") +
                              " holds a NUL character.\nc_system_services_smtp_port: 25\n");
    EXPECT_EQ(SystemValues({"c_system_tools_backup_dirs"}), "c_system_tools_backup_dirs: \n");
}

TEST_F(BatchFileTest, ARunStopsAtItsCommandLimitWithTheLineThatPassedIt) {
    // 10 lines each running a file of 10 commands, with a limit of 100
    // commands: 10 outer lines and 9 inner files make 100, so the first
    // line of the last inner file passes the limit; nothing runs after it.
    const std::string innerFile = Batch("inner.txt", std::vector<std::string>(10, "file nothing"));
    std::vector<std::string> outer(10, "file batch " + innerFile);
    outer.push_back("display nothing");
    const std::string outerFile = Batch("outer.txt", outer);
    for (const bool quiet : {false, true}) {
        std::ostringstream out;
        std::istringstream in;
        TMailAdm program(out, in);
        program.SetArgs({"/opt/corvane/mailadm", "file", "batch", outerFile});
        program.Quiet = quiet;
        program.BatchCommandLimit = 100;
        program.DispatchCommand();
        EXPECT_EQ(program.ExitCode, kExitFailed);
        EXPECT_EQ(out.str(), quiet ? ""
                                   : "Batch failed. Line 1 of " + innerFile +
                                         " goes past 100 commands in one run.\n");
        // The next run starts its count afresh.
        program.SetArgs({"/opt/corvane/mailadm", "file", "batch", innerFile});
        program.ExitCode = kExitOK;
        program.DispatchCommand();
        EXPECT_EQ(program.ExitCode, kExitOK);
    }
    // The program's own limit.
    std::ostringstream out;
    std::istringstream in;
    EXPECT_EQ(TMailAdm(out, in).BatchCommandLimit, 1000000);
}

using BatchFileRemoteTest = testing::MailAdmRemoteFixture;

TEST_F(BatchFileRemoteTest, LinesActOnTheRemoteServer) {
    const testing::TempDir dir;
    testing::WriteRaw(dir.File("f.txt"),
                      "; remote\r\nc.system.services.smtp.port=2626\r\n"
                      "c.system.tools.backup.dirs=remote two/\r\n");
    const MailAdmRun run = RunRemote({"file", "batch", dir.File("f.txt"), "set system "});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "Settings updated.\nSettings updated.\n");
    const std::vector<std::string> show{"display", "system", "c_system_services_smtp_port",
                                        "c_system_tools_backup_dirs"};
    EXPECT_EQ(RunRemote(show, {"-q"}).output,
              "c_system_services_smtp_port: 2626\nc_system_tools_backup_dirs: remote two/\n");
    EXPECT_EQ(Local().Run(show).output,
              "c_system_services_smtp_port: 25\nc_system_tools_backup_dirs: \n");
}

}  // namespace
}  // namespace corvane
