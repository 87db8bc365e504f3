// mailadm run as a child process, with the words a user types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/HelpTexts.h"
#include "cli/testing/MailAdmCommandFixtures.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "config/APIConfiguration.h"
#include "config/SystemVariables.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MailAdmInstallation;
using testing::RunMailAdm;

// The output lines of a run (split at "\n").
std::vector<std::string> OutputLines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Help(std::string_view topic, bool banner) {
    std::ostringstream out;
    ShowHelp(out, topic, banner);
    return out.str();
}

TEST(MailAdmProgramTest, HelpPathsEndWithExitCodeZeroBeforeTheInterfaceStarts) {
    struct Case {
        std::vector<std::string> words;
        std::string output;
    };
    const Case cases[] = {
        {{}, Help("", true)},
        {{"-v"}, "Version: 3.7\r\n\n"},
        {{"--help"}, Help("", true)},
        {{"-h", "create"}, Help("create", true)},
        {{"create"}, Help("create", true)},
        {{"nosuchword"}, Help("", true)},
        {{"--tutorial"}, Help("tutorial", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const auto run = RunMailAdm(c.words);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, c.output);
    }
}

TEST(MailAdmProgramTest, EveryHelpTopicComesOutByteForByte) {
    for (const THelpItem& item : HelpTopics()) {
        SCOPED_TRACE(std::string(item.Name));
        const auto run = RunMailAdm({"--help", std::string(item.Name)});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, std::string(HelpBanner()) + "\n" + std::string(item.Text) + "\n");
    }
}

TEST(MailAdmProgramTest, AFolderWithoutSettingsIsAStartFailure) {
    const testing::TempDir empty;
    for (const bool quiet : {false, true}) {
        std::vector<std::string> words{"-p", empty.Path(), "display", "system", "c_version"};
        if (quiet) words.insert(words.begin(), "-q");
        const auto run = RunMailAdm(words, "", {"INSTALLDIR="});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, quiet ? "" : "Could not initialize the API\n");
    }
}

TEST(MailAdmProgramTest, RemoteStartAsksForWhatIsMissingAndReportsAFailedConnection) {
    const std::string failed = "Could not connect or authenticate to the remote server\n";
    struct Case {
        std::vector<std::string> words;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {{"-r", "admin,secret,127.0.0.1:9"}, "", failed},
        {{"-q", "--remote=admin,secret,127.0.0.1:9"}, "", ""},
        {{"-r", "admin,,127.0.0.1:9"}, "typed\n", "Password: " + failed},
        {{"--remote", ""},
         "admin,secret,127.0.0.1:9\n",
         "Enter the connection information (admin,pass,server): " + failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"display", "system", "c_version"});
        const auto run = RunMailAdm(words, c.input);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, c.output);
    }
}

class MailAdmRemoteTest : public testing::MailAdmRemoteFixture {};

TEST_F(MailAdmRemoteTest, DisplayAndModifyAgainstTheRemoteEndpoint) {
    // The password's '/', ':' and '@' travel encoded, so they reach the
    // endpoint as the password.
    const std::string info = "admin,pa:ss/wo@rd," + Host();
    const auto shown = Run({"-r", info, "display", "system", "c_mail_smtp_general_hostname"});
    EXPECT_EQ(shown.exitCode, 0) << shown.output << shown.errors;
    EXPECT_EQ(shown.output, "c_mail_smtp_general_hostname: remote.example.test\n");

    // A change is sent back with the whole record and saved there.
    const auto set =
        Run({"-q", "--remote=" + info, "modify", "system", "c_system_services_smtp_port", "2626"});
    EXPECT_EQ(set.exitCode, 0) << set.errors;
    EXPECT_EQ(set.output, "");
    const auto remote = RunMailAdm(
        {"-q", "-p", Remote().Path(), "display", "system", "c_system_services_smtp_port"});
    EXPECT_EQ(remote.output, "c_system_services_smtp_port: 2626\n");
    const auto local = RunMailAdm(
        {"-q", "-p", Local().Path(), "display", "system", "c_system_services_smtp_port"});
    EXPECT_EQ(local.output, "c_system_services_smtp_port: 25\n");

    // The password from a file or from the prompt, not from the command
    // line.
    const testing::TempDir dir;
    testing::WriteRaw(dir.File("pw"), "pa:ss/wo@rd\n");
    const auto fromFile = Run({"-r", "admin,," + Host(), "--password-file", dir.File("pw"), "get",
                               "system", "c_system_services_smtp_port"});
    EXPECT_EQ(fromFile.exitCode, 0);
    EXPECT_EQ(fromFile.output, "c_system_services_smtp_port: 2626\n");
    const auto prompted =
        Run({"-r", "admin,," + Host(), "get", "system", "c_system_services_smtp_port"},
            "pa:ss/wo@rd\n");
    EXPECT_EQ(prompted.exitCode, 0);
    EXPECT_EQ(prompted.output, "Password: c_system_services_smtp_port: 2626\n");

    // A wrong password: the endpoint refuses and the start fails.
    const auto refused = Run({"-r", "admin,wrong," + Host(), "get", "system", "c_version"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "Could not connect or authenticate to the remote server\n");

    // Credentials over plain http to another machine are refused before
    // anything is sent, unless the administrator asks for it.
    const auto plain = Run({"-r", "admin,secret,192.0.2.1:1", "get", "system", "c_version"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.output,
              "Refusing to send the password over plain http to a remote host; use https (the "
              "fourth field \"ssl\") or --allow-plain-basic\n");
}

TEST_F(MailAdmRemoteTest, WorksOnAMachineWithoutAnInstallation) {
    // The remote server holds a domain and an account; the machine that
    // runs mailadm has no installation at all: no --path, no INSTALLDIR,
    // nothing beside the program.
    ASSERT_EQ(RunOn(Remote(), {"-q", "create", "domain", "one.test"}).exitCode, 0);
    ASSERT_EQ(RunOn(Remote(),
                    {"-q", "create", "account", "ann@one.test", "u_name", "Ann", "u_admin", "1"})
                  .exitCode,
              0);
    const std::string remote = "admin," + std::string(kPassword) + "," + Host();
    const auto run = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"-r", remote});
        return RunMailAdm(words, "", {"INSTALLDIR="});
    };
    const struct {
        std::vector<std::string> words;
        int exitCode;
        std::string output;
    } cases[] = {
        {{"display", "system", "c_mail_smtp_general_hostname"},
         0,
         "c_mail_smtp_general_hostname: remote.example.test\n"},
        {{"display", "account", "ann@one.test", "u_name", "u_admin"},
         0,
         "ann@one.test\nu_name: Ann\nu_admin: 1\n\n"},
        {{"display", "domain", "one.test", "d_type"}, 0, "one.test\nd_type: 0\n\n"},
        {{"modify", "account", "ann@one.test", "u_name", "Ann B"},
         0,
         "Account ann@one.test updated.\n"},
        {{"modify", "system", "c_system_services_smtp_port", "2727"}, 0, "Settings updated.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const auto result = run(c.words);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
        EXPECT_EQ(result.output, c.output);
    }
    // The changes reached the server's own files.
    EXPECT_EQ(RunOn(Remote(), {"-q", "display", "account", "ann@one.test", "u_name"}).output,
              "ann@one.test\nu_name: Ann B\n\n");
    EXPECT_EQ(RunOn(Remote(), {"-q", "get", "system", "c_system_services_smtp_port"}).output,
              "c_system_services_smtp_port: 2727\n");
}

TEST(MailAdmProgramTest, DisplaysSystemVariablesOfANewInstallation) {
    const MailAdmInstallation inst;
    const auto run =
        RunMailAdm({"-p", inst.Path(), "display", "system", "c_version", "C_ConfigPath"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output,
              "c_version: " + APIVersionText() + "\nC_ConfigPath: " + inst.Path() + "/config/\n");
    // The same through INSTALLDIR, and with the path written with '='.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"display", "system", "c_system_services_smtp_port"},
             {"--path=" + inst.Path(), "get", "system", "c_system_services_smtp_port"}}) {
        const auto again = RunMailAdm(words, "", {"INSTALLDIR=" + inst.Path()});
        EXPECT_EQ(again.exitCode, 0) << again.errors;
        EXPECT_EQ(again.output, std::string("c_system_services_smtp_port: 25\n"));
    }
}

TEST(MailAdmProgramTest, ModifySavesTheWholeSettingsFileAndQuietKeepsOnlyData) {
    const MailAdmInstallation inst;
    // Without a host name the record cannot be saved: a new installation
    // gets its host name first.
    const auto unnamed =
        RunMailAdm({"-p", inst.Path(), "modify", "system", "c_system_services_smtp_port", "2525"});
    EXPECT_EQ(unnamed.exitCode, 3);
    EXPECT_EQ(unnamed.output, "Settings save problem.\n");
    EXPECT_EQ(testing::ReadRaw(inst.File("config/settings.cfg")), "");

    const auto named = RunMailAdm(
        {"-p", inst.Path(), "set", "system", "c_mail_smtp_general_hostname=mail.example.test"});
    EXPECT_EQ(named.exitCode, 0) << named.errors;
    EXPECT_EQ(named.output, "Settings updated.\n");
    EXPECT_EQ(testing::ReadRaw(inst.File("config/settings.cfg")).size(), 35200u);

    const auto quiet = RunMailAdm(
        {"-q", "-p", inst.Path(), "modify", "system", "c_system_services_smtp_port", "2525"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.errors;
    EXPECT_EQ(quiet.output, "");

    const auto shown = RunMailAdm({"-q", "-p", inst.Path(), "display", "system",
                                   "c_system_services_smtp_port", "c_mail_smtp_general_hostname"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(
        shown.output,
        "c_system_services_smtp_port: 2525\nc_mail_smtp_general_hostname: mail.example.test\n");
}

TEST(MailAdmProgramTest, ARefusedPairStopsTheModifyAndNothingOfItIsKept) {
    const MailAdmInstallation inst("mail.example.test");
    const auto run =
        RunMailAdm({"-p", inst.Path(), "modify", "system", "c_system_services_smtp_port", "2600",
                    "c_os", "other", "c_system_services_pop3_port", "1110"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "Settings save problem.\n");
    const auto shown = RunMailAdm({"-p", inst.Path(), "display", "system",
                                   "c_system_services_smtp_port", "c_system_services_pop3_port"});
    EXPECT_EQ(shown.output, "c_system_services_smtp_port: 25\nc_system_services_pop3_port: 110\n");

    // A name the table does not know: its message and exit code 3; the
    // other pairs are set and saved.
    const auto unknown = RunMailAdm(
        {"-p", inst.Path(), "modify", "system", "c_nosuch=1", "c_system_services_smtp_port=2700"});
    EXPECT_EQ(unknown.exitCode, 3);
    EXPECT_EQ(unknown.output, "Property c_nosuch not found\nSettings updated.\n");
    const auto display = RunMailAdm(
        {"-p", inst.Path(), "display", "system", "c_nosuch", "c_system_services_smtp_port"});
    EXPECT_EQ(display.exitCode, 3);
    EXPECT_EQ(display.output, "Property c_nosuch not found\nc_system_services_smtp_port: 2700\n");

    // A variable whose source cannot be read (no anti-virus engine here).
    const auto unreadable =
        RunMailAdm({"-p", inst.Path(), "display", "system", "C_AV_Info_UpdateDate", "c_os"});
    EXPECT_EQ(unreadable.exitCode, 3);
    EXPECT_THAT(unreadable.output, ::testing::StartsWith("Property C_AV_Info_UpdateDate could not "
                                                         "be read.\nc_os: "));
}

TEST(MailAdmProgramTest, TheStarFormListsEveryMatchingVariableWithSecretsHidden) {
    const MailAdmInstallation inst("mail.example.test");
    const auto set = RunMailAdm({"-q", "-p", inst.Path(), "modify", "system",
                                 "c_gw_superpass=Very-Secret-1", "c_gw_superuser=gwadmin"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const auto run = RunMailAdm({"-p", inst.Path(), "display", "system", "c_gw_super*", "c_*"});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = OutputLines(run.output);
    ASSERT_GT(lines.size(), 100u);
    // The name, ": " and CR LF; the listing from the next line on.
    EXPECT_EQ(lines[0], "c_gw_super*: \r");
    EXPECT_THAT(lines, ::testing::Contains("c_gw_superpass: *\r"));
    EXPECT_THAT(lines, ::testing::Contains("c_gw_superuser: gwadmin\r"));
    EXPECT_THAT(lines, ::testing::Contains("c_*: \r"));
    EXPECT_THAT(lines, ::testing::Contains("c_system_services_smtp_port: 25\r"));
    EXPECT_EQ(run.output.find("Very-Secret-1"), std::string::npos);
    // Asked by its own name, the secret is shown.
    const auto own = RunMailAdm({"-p", inst.Path(), "display", "system", "c_gw_superpass"});
    EXPECT_EQ(own.output, "c_gw_superpass: Very-Secret-1\n");
}

TEST(MailAdmProgramTest, UnknownObjectWordsAndPairsThatDoNothing) {
    const MailAdmInstallation inst;
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string output;
    };
    const Case cases[] = {
        {{"display", "nothing", "x"}, 2, "Parameters error.\n"},
        {{"-q", "display", "nothing"}, 2, ""},
        {{"file", "nothing"}, 0, ""},
        // The system object does nothing for other verbs.
        {{"delete", "system", "c_version"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::vector<std::string> words{"-p", inst.Path()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto run = RunMailAdm(words);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.output);
    }
}

}  // namespace
}  // namespace corvane
