// mailadm run as a child process, with the words a user types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/HelpTexts.h"
#include "cli/testing/MailAdmCommandFixtures.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "config/APIConfiguration.h"
#include "config/SystemVariables.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MailAdmInstallation;
using testing::RunMailAdm;

// The output lines of a run (split at "\n").
std::vector<std::string> OutputLines(const std::string& output) {
    // Only "\n" is cut off, so a "\r" before it stays at the end of its line; the star listing
    // test counts on that. A final "\n" opens no further line: "a\n\nb\n" gives "a", "" and "b".
    // Empty output gives an empty vector.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without "\n" runs to the end of the output. Start then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Renders the expected text in the test's own process with ShowHelp, so that the child's output is
// compared with the help texts as built and no copy of them is kept here.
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
    // A verb alone gives the same text as asking for help on it, and a word that is no verb falls
    // back to the general help, the same text as no words at all. The version line ends in "\r\n"
    // and then a further "\n"; the comparison is exact, so both line ends matter.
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
        // The expected text is put together by hand here, not with Help(), so the framing is
        // checked too: the banner, one "\n", the topic's text, one "\n".
        EXPECT_EQ(run.output, std::string(HelpBanner()) + "\n" + std::string(item.Text) + "\n");
    }
}

TEST(MailAdmProgramTest, AFolderWithoutSettingsIsAStartFailure) {
    // The folder exists but holds nothing, so the run gets as far as Init, which fails, and Start
    // returns nullptr with the failure text it set at its beginning.
    const testing::TempDir empty;
    for (const bool quiet : {false, true}) {
        std::vector<std::string> words{"-p", empty.Path(), "display", "system", "c_version"};
        // Quiet takes away the message only; the exit code stays 1, so a script can still tell
        // that the start failed.
        if (quiet) words.insert(words.begin(), "-q");
        // The third argument holds environment entries for the child. The empty INSTALLDIR keeps
        // an installation of the machine that runs the test out of the result.
        const auto run = RunMailAdm(words, "", {"INSTALLDIR="});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, quiet ? "" : "Could not initialize the API\n");
    }
}

// A search reads only the variable table: it needs no installation, neither
// one named with -p nor one the program could find by itself.
TEST(MailAdmProgramTest, SearchWorksWithoutAnInstallation) {
    const testing::TempDir empty;
    const std::vector<std::vector<std::string>> cases = {
        {"search", "smtp_general_relaymailserver"},
        {"-p", empty.Path(), "search", "SMTP_General_RelayMailServer"},
    };
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words.front());
        const auto run = RunMailAdm(words, "", {"INSTALLDIR="});
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        // Both masks are written in another case than the table's name, so finding the name as the
        // table spells it shows that the search ignores case.
        EXPECT_NE(run.output.find("C_Mail_SMTP_General_RelayMailServer"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("Could not initialize the API"), std::string::npos);
    }
    // The search must not create anything under the folder named with -p either.
    EXPECT_FALSE(std::filesystem::exists(empty.Path() + "/config"));
}

// The prompts go to standard error, never among the data lines of standard
// output; so does the reason a connection failed.
TEST(MailAdmProgramTest, RemoteStartAsksForWhatIsMissingAndReportsAFailedConnection) {
    // The general failure goes to standard output and the reason to standard error. Start hands
    // them back separately, as its failure text and its reason, and quiet silences only the first.
    const std::string failed = "Could not connect or authenticate to the remote server\n";
    const std::string why = "Cannot connect to 127.0.0.1:9\n";
    struct Case {
        std::vector<std::string> words;
        std::string input;
        std::string output;
        std::string errors;
    };
    // The connection information is split at commas into name, password and server. An empty
    // second field brings the password prompt, and an empty value brings the prompt for the whole
    // information. Neither prompt ends in a newline, so the reason follows it directly on the same
    // line. The cases rely on nothing listening at that loopback port.
    const Case cases[] = {
        {{"-r", "admin,secret,127.0.0.1:9"}, "", failed, why},
        {{"-q", "--remote=admin,secret,127.0.0.1:9"}, "", "", why},
        {{"-r", "admin,,127.0.0.1:9"}, "typed\n", failed, "Password: " + why},
        {{"--remote", ""},
         "admin,secret,127.0.0.1:9\n",
         failed,
         "Enter the connection information (admin,pass,server): " + why},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::vector<std::string> words = c.words;
        // The command is the same for every case and is not reached: the start fails first, which
        // is why the exit code is 1 and no variable is shown.
        words.insert(words.end(), {"display", "system", "c_version"});
        const auto run = RunMailAdm(words, c.input);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, c.errors);
    }
}

// Gives the fixture a suite name of its own. The tests use its two installations: Remote(), the
// one served by the endpoint at Host(), and Local(), the one of the machine that runs mailadm.
class MailAdmRemoteTest : public testing::MailAdmRemoteFixture {};

TEST_F(MailAdmRemoteTest, DisplayAndModifyAgainstTheRemoteEndpoint) {
    // The password's '/', ':' and '@' travel encoded, so they reach the
    // endpoint as the password.
    const std::string info = "admin,pa:ss/wo@rd," + Host();
    // The value comes from the remote installation's host name, so a run that had quietly used the
    // local one would show something else.
    const auto shown = Run({"-r", info, "display", "system", "c_mail_smtp_general_hostname"});
    EXPECT_EQ(shown.exitCode, 0) << shown.output << shown.errors;
    EXPECT_EQ(shown.output, "c_mail_smtp_general_hostname: remote.example.test\n");

    // A change is sent back with the whole record and saved there.
    const auto set =
        Run({"-q", "--remote=" + info, "modify", "system", "c_system_services_smtp_port", "2626"});
    EXPECT_EQ(set.exitCode, 0) << set.errors;
    EXPECT_EQ(set.output, "");
    // Both installations are read directly, without the connection. The remote one has the new
    // port, while the local one keeps 25, because a remote start calls StartAPIInMemory and works
    // on no installation of this machine.
    const auto remote = Remote().Run({"display", "system", "c_system_services_smtp_port"});
    EXPECT_EQ(remote.output, "c_system_services_smtp_port: 2626\n");
    const auto local = Local().Run({"display", "system", "c_system_services_smtp_port"});
    EXPECT_EQ(local.output, "c_system_services_smtp_port: 25\n");

    // The password from a file or from the prompt, not from the command
    // line.
    const testing::TempDir dir;
    // The newline that ends the file must not count as part of the password, or the endpoint would
    // refuse the login.
    testing::WriteRaw(dir.File("pw"), "pa:ss/wo@rd\n");
    const auto fromFile = Run({"-r", "admin,," + Host(), "--password-file", dir.File("pw"), "get",
                               "system", "c_system_services_smtp_port"});
    EXPECT_EQ(fromFile.exitCode, 0);
    // 2626 was saved by the modify above, so this read and the prompted one below depend on that
    // step having run first.
    EXPECT_EQ(fromFile.output, "c_system_services_smtp_port: 2626\n");
    const auto prompted =
        Run({"-r", "admin,," + Host(), "get", "system", "c_system_services_smtp_port"},
            "pa:ss/wo@rd\n");
    EXPECT_EQ(prompted.exitCode, 0);
    EXPECT_EQ(prompted.output, "c_system_services_smtp_port: 2626\n");
    // The prompt is all that standard error holds, and the data line stands alone on standard
    // output, so the output can still be piped when the password is typed.
    EXPECT_EQ(prompted.errors, "Password: ");

    // A wrong password: the endpoint refuses and the start fails.
    const auto refused = Run({"-r", "admin,wrong," + Host(), "get", "system", "c_version"});
    // A refused login and an unreachable server give the same message and exit code. In both cases
    // the binding leaves the server object without a token or with a handle of 0, which is what
    // Start tests.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "Could not connect or authenticate to the remote server\n");

    // Credentials over plain http to another machine are refused before
    // anything is sent, unless the administrator asks for it.
    const auto plain = Run({"-r", "admin,secret,192.0.2.1:1", "get", "system", "c_version"});
    EXPECT_EQ(plain.exitCode, 1);
    // This text tells the two failures apart. Start checks the URL before it gives the token to
    // the server object, so no connection is tried; a run that had tried one would report that it
    // could not connect.
    EXPECT_EQ(plain.output,
              "Refusing to send the password over plain http to a remote host; use https (the "
              "fourth field \"ssl\") or --allow-plain-basic\n");
}

TEST_F(MailAdmRemoteTest, WorksOnAMachineWithoutAnInstallation) {
    // The remote server holds a domain and an account; the machine that
    // runs mailadm has no installation at all: no --path, no INSTALLDIR,
    // nothing beside the program.
    ASSERT_EQ(RunOn(Remote(), {"-q", "create", "domain", "one.test"}).exitCode, 0);
    // The domain is made first because the account's address lies in it. Both steps are ASSERTs:
    // without these objects the cases below would have nothing to show or change.
    ASSERT_EQ(RunOn(Remote(),
                    {"-q", "create", "account", "ann@one.test", "u_name", "Ann", "u_admin", "1"})
                  .exitCode,
              0);
    const std::string remote = "admin," + std::string(kPassword) + "," + Host();
    // Takes the words by value because it puts the connection options in front of them.
    const auto run = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"-r", remote});
        return RunMailAdm(words, "", {"INSTALLDIR="});
    };
    // The cases run in order against one server, so the account is shown as "Ann" before a later
    // case renames it. An object is shown as its name, one line per property and an empty line;
    // system variables come as bare "name: value" lines.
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
    // Read on the server's own installation, without the connection: "Settings updated." above
    // must mean that the server saved the port, not just the client's mirror in memory.
    EXPECT_EQ(RunOn(Remote(), {"-q", "get", "system", "c_system_services_smtp_port"}).output,
              "c_system_services_smtp_port: 2727\n");
}

// mailadm over https: the server must prove who it is before the password
// goes out, by the system's trust store (here: none that knows the test
// authority), a named authority or its own certificate; an https client
// sent to an http port is told so at once.
class MailAdmRemoteTLSTest : public testing::MailAdmRemoteFixture {
  protected:
    // The base fixture comes up first, with its installations and its http endpoint; the https
    // endpoint is then added beside it, so one test can reach both kinds of port.
    void SetUp() override {
        MailAdmRemoteFixture::SetUp();
        TRpcEndpointOptions options;
        // Only the login "admin" has a password. Any other name gets nullopt, which is not the
        // same as an empty password.
        options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
            if (login == "admin") return std::string(kPassword);
            return std::nullopt;
        };
        // The certificate names "localhost" and nothing else. The same endpoint reached by its
        // loopback address therefore fails the name check even when the authority is trusted.
        options.CertificateFile = pki_.Issue("server", "localhost", "DNS:localhost");
        https_ = std::make_unique<TRpcEndpoint>(options);
        ASSERT_TRUE(https_->Open());
    }
    // Takes things down in the reverse order of SetUp: the https endpoint goes before the fixture
    // under it.
    void TearDown() override {
        https_.reset();
        MailAdmRemoteFixture::TearDown();
    }
    // mailadm with Options against Host (the https endpoint on "localhost"
    // by default), no trust store of the system's.
    testing::MailAdmRun RunTLS(const std::vector<std::string>& options, std::string host = "") {
        // The port is known only once SetUp has opened the endpoint, so the default host is put
        // together here and cannot be a default argument.
        if (host.empty()) host = "localhost:" + std::to_string(https_->Port());
        std::vector<std::string> words = options;
        // The fourth field, "ssl", is what selects https. The options under test stand before
        // these words, as options do before the command.
        words.insert(words.end(), {"-r", std::string("admin,") + kPassword + "," + host + ",ssl",
                                   "get", "system", "c_mail_smtp_general_hostname"});
        // SSL_CERT_FILE and SSL_CERT_DIR are the variables OpenSSL reads to find its default trust
        // store. Both name a path that the test never fills, so the result does not depend on the
        // authorities installed on the machine.
        return RunMailAdm(words, "",
                          {"INSTALLDIR=" + Local().Path(), "SSL_CERT_FILE=" + pki_.File("none"),
                           "SSL_CERT_DIR=" + pki_.File("none")});
    }

    // Holds the test authority and the files it issues; SetUp takes the server's certificate from
    // it, and the cases name its files in their options.
    testing::TestPKI pki_;
    std::unique_ptr<TRpcEndpoint> https_;
};

TEST_F(MailAdmRemoteTLSTest, TheServerMustProveItsNameBeforeThePasswordGoes) {
    const std::string failed = "Could not connect or authenticate to the remote server\n";
    const std::string shown = "c_mail_smtp_general_hostname: remote.example.test\n";
    const std::string https = "localhost:" + std::to_string(https_->Port());
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string host;
        std::string output;
        std::string errors;  // the start of standard error
    };
    // Each case changes one thing. Naming a certificate pins exactly that one: the authority's own
    // certificate is refused there although it issued the server's. The case with another name
    // trusts the right authority, so only the name can fail. The last case sends an https client
    // to the fixture's http port.
    const Case cases[] = {
        {"not trusted by the system",
         {},
         "",
         failed,
         "The certificate of " + https + " is not trusted: "},
        {"its authority named", {"--tls-ca-file=" + pki_.CAFile()}, "", shown, ""},
        {"its certificate named", {"--tls-server-cert", pki_.File("server.crt")}, "", shown, ""},
        {"another certificate named",
         {"--tls-server-cert=" + pki_.CAFile()},
         "",
         failed,
         "The certificate of " + https + " is not the one trusted"},
        {"issued for another name",
         {"--tls-ca-file=" + pki_.CAFile()},
         "127.0.0.1:" + std::to_string(https_->Port()),
         failed,
         "The certificate of 127.0.0.1:" + std::to_string(https_->Port()) + " is not trusted: "},
        {"verification switched off", {"--tls-no-verify"}, "", shown, ""},
        {"an http port",
         {},
         Host(),
         failed,
         Host() + " answered without TLS (is it an http port?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter runs on through all the cases, so each one compares with its own starting
        // value.
        const std::int32_t before = https_->Requests();
        const auto run = RunTLS(c.options, c.host);
        // The exit code follows from the expected output: 1 for the failure text, else 0.
        EXPECT_EQ(run.exitCode, c.output == failed ? 1 : 0);
        EXPECT_EQ(run.output, c.output);
        // Only the start is compared, because the detail after "is not trusted: " is left open.
        // Where nothing is expected the prefix is empty, so this check holds for any standard
        // error.
        EXPECT_EQ(run.errors.substr(0, c.errors.size()), c.errors) << run.errors;
        if (c.output == failed) {
            // A handshake may have begun, but no request arrived, and the password would have
            // travelled in one.
            EXPECT_EQ(https_->Requests(), before) << "nothing was sent";
        }
    }
}

TEST(MailAdmProgramTest, DisplaysSystemVariablesOfANewInstallation) {
    const MailAdmInstallation inst;
    const auto run =
        RunMailAdm({"-p", inst.Path(), "display", "system", "c_version", "C_ConfigPath"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // Each name is shown as it was typed, "c_version" in small letters and "C_ConfigPath" in mixed
    // case, and the lines keep the order of the command line.
    EXPECT_EQ(run.output,
              "c_version: " + APIVersionText() + "\nC_ConfigPath: " + inst.Path() + "/config/\n");
    // The same through INSTALLDIR, and with the path written with '='.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"display", "system", "c_system_services_smtp_port"},
             {"--path=" + inst.Path(), "get", "system", "c_system_services_smtp_port"}}) {
        // INSTALLDIR is set in both runs; in the second it names the same folder as --path. The
        // verb "get" gives the same line as "display".
        const auto again = RunMailAdm(words, "", {"INSTALLDIR=" + inst.Path()});
        EXPECT_EQ(again.exitCode, 0) << again.errors;
        EXPECT_EQ(again.output, std::string("c_system_services_smtp_port: 25\n"));
    }
}

// A relative installation path names the folder it names from where
// mailadm runs: what the runs store and show are that folder's paths,
// exactly as runs with the absolute path store and show them.
TEST(MailAdmProgramTest, ARelativePathIsMadeAbsoluteBeforeAnythingIsStored) {
    const testing::TempDir parent;
    std::filesystem::create_directories(parent.File("t1/config"));
    // An empty settings file is enough for the folder to count as an installation; a folder
    // without one is refused, as the start failure test shows.
    testing::WriteRaw(parent.File("t1/config/settings.cfg"), "");
    // The folder as the program's current folder names it.
    const std::string root = std::filesystem::canonical(parent.Path()).string() + "/t1";
    // The last argument of RunMailAdm is the folder the child runs in, so "t1" means the folder
    // made above. The expected root is canonical because a temporary folder may lie behind a
    // symbolic link, while the current folder is reported resolved.
    const auto run = [&](const std::string& path, std::vector<std::string> words) {
        words.insert(words.begin(), {"-q", "-p", path});
        return RunMailAdm(words, "", {"INSTALLDIR="}, 240000, parent.Path());
    };
    // The host name comes first, since the settings cannot be saved without one, and the domain
    // comes before its accounts. Settings are saved again between the two accounts, so bob's is
    // created from settings that a relative run has already stored more than once.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"modify", "system", "c_mail_smtp_general_hostname", "mail.example.test"},
             {"create", "domain", "example.com"},
             {"modify", "system", "c_system_services_smtp_port", "2525"},
             {"create", "account", "ann@example.com"},
             {"modify", "system", "c_system_services_pop3_port", "1110"},
             {"create", "account", "bob@example.com"}}) {
        const auto made = run("t1", words);
        EXPECT_EQ(made.exitCode, 0) << ::testing::PrintToString(words) << made.output;
    }
    const std::vector<std::string> shown{"display", "system", "c_system_storage_dir_mailpath",
                                         "c_system_storage_dir_logpath", "C_ConfigPath"};
    // Read with the absolute path, these are the values the relative runs left behind. A stored
    // "t1/mail/" would show up here.
    EXPECT_EQ(run(root, shown).output, "c_system_storage_dir_mailpath: " + root +
                                           "/mail/\nc_system_storage_dir_logpath: " + root +
                                           "/logs/\nC_ConfigPath: " + root + "/config/\n");
    EXPECT_EQ(run("t1", shown).output, run(root, shown).output);
    for (const char* account : {"ann@example.com", "bob@example.com"}) {
        const std::vector<std::string> path{"display", "account", account, "u_fullmailboxpath"};
        const auto absolute = run(root, path);
        EXPECT_EQ(absolute.output, std::string(account) + "\nu_fullmailboxpath: " + root +
                                       "/mail/example.com/" + std::string(account).substr(0, 3) +
                                       "/\n\n");
        EXPECT_EQ(run("t1", path).output, absolute.output);
    }
}

TEST(MailAdmProgramTest, ModifySavesTheWholeSettingsFileAndQuietKeepsOnlyData) {
    const MailAdmInstallation inst;
    // Without a host name the record cannot be saved: a new installation
    // gets its host name first.
    const auto unnamed =
        RunMailAdm({"-p", inst.Path(), "modify", "system", "c_system_services_smtp_port", "2525"});
    // Exit code 3 stands for a command that ran and failed; a failed start gives 1 and a wrong
    // object word gives 2.
    EXPECT_EQ(unnamed.exitCode, 3);
    EXPECT_EQ(unnamed.output, "Settings save problem.\n");
    // The file is still empty, so a save that is refused leaves it untouched.
    EXPECT_EQ(testing::ReadRaw(inst.File("config/settings.cfg")), "");

    const auto named = RunMailAdm(
        {"-p", inst.Path(), "set", "system", "c_mail_smtp_general_hostname=mail.example.test"});
    EXPECT_EQ(named.exitCode, 0) << named.errors;
    EXPECT_EQ(named.output, "Settings updated.\n");
    // One variable was changed, yet the file holds the complete record: its size does not depend
    // on how many variables were set.
    EXPECT_EQ(testing::ReadRaw(inst.File("config/settings.cfg")).size(), 35200u);

    const auto quiet = RunMailAdm(
        {"-q", "-p", inst.Path(), "modify", "system", "c_system_services_smtp_port", "2525"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.errors;
    EXPECT_EQ(quiet.output, "");

    const auto shown = RunMailAdm({"-q", "-p", inst.Path(), "display", "system",
                                   "c_system_services_smtp_port", "c_mail_smtp_general_hostname"});
    EXPECT_EQ(shown.exitCode, 0);
    // Both values come back, so the second save kept the host name written by the run before it.
    // Quiet drops messages such as "Settings updated." but not the data lines.
    EXPECT_EQ(
        shown.output,
        "c_system_services_smtp_port: 2525\nc_mail_smtp_general_hostname: mail.example.test\n");
}

TEST(MailAdmProgramTest, ARefusedPairStopsTheModifyAndNothingOfItIsKept) {
    // The installation starts with a host name, so a save problem below can only come from the
    // refused pair.
    const MailAdmInstallation inst("mail.example.test");
    const auto run =
        RunMailAdm({"-p", inst.Path(), "modify", "system", "c_system_services_smtp_port", "2600",
                    "c_os", "other", "c_system_services_pop3_port", "1110"});
    EXPECT_EQ(run.exitCode, 3);
    // Pairs are taken from left to right. 2600 is accepted, c_os is refused and the third pair is
    // no longer reported on.
    EXPECT_EQ(run.output, "Property c_os could not be set.\nSettings save problem.\n");
    const auto shown = RunMailAdm({"-p", inst.Path(), "display", "system",
                                   "c_system_services_smtp_port", "c_system_services_pop3_port"});
    // A new process reads the stored settings: the port accepted before the refusal is back at 25,
    // and the one after it is still 110.
    EXPECT_EQ(shown.output, "c_system_services_smtp_port: 25\nc_system_services_pop3_port: 110\n");

    // A name the table does not know: its message and exit code 3; the
    // other pairs are set and saved.
    const auto unknown = RunMailAdm(
        {"-p", inst.Path(), "modify", "system", "c_nosuch=1", "c_system_services_smtp_port=2700"});
    EXPECT_EQ(unknown.exitCode, 3);
    // An unknown name is passed over, unlike a refused value, which ends the command. Both give
    // exit code 3, so here that code does not mean that nothing was saved; the next run reads
    // 2700.
    EXPECT_EQ(unknown.output, "Property c_nosuch not found\nSettings updated.\n");
    const auto display = RunMailAdm(
        {"-p", inst.Path(), "display", "system", "c_nosuch", "c_system_services_smtp_port"});
    EXPECT_EQ(display.exitCode, 3);
    EXPECT_EQ(display.output, "Property c_nosuch not found\nc_system_services_smtp_port: 2700\n");

    // A variable whose source cannot be read (no anti-virus engine here).
    const auto unreadable =
        RunMailAdm({"-p", inst.Path(), "display", "system", "C_AV_Info_UpdateDate", "c_os"});
    EXPECT_EQ(unreadable.exitCode, 3);
    // Only the start is compared because the value of c_os depends on the machine. Its line still
    // appears, so an unreadable variable does not stop those after it.
    EXPECT_THAT(unreadable.output, ::testing::StartsWith("Property C_AV_Info_UpdateDate could not "
                                                         "be read.\nc_os: "));
}

// A value the variable refuses names that variable, fails the command
// and saves nothing of it: the settings, a domain and a remote account.
TEST(MailAdmProgramTest, ARefusedValueNamesTheVariableAndSavesNothing) {
    const MailAdmInstallation inst("mail.example.test");
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string output;
    };
    // The cases share one installation and build on each other, so their order counts. The display
    // after the two refused modifies still finds 25 and 110. The refused create leaves no a.test,
    // which the next case confirms before the domain is really created. After the refused modify
    // the export gives "A" and 0, not "B". Values such as "25x" and "1k" are refused whole, not
    // read up to the letter.
    const Case cases[] = {
        {{"modify", "system", "c_system_services_smtp_port", "abc"},
         3,
         "Property c_system_services_smtp_port could not be set.\nSettings save problem.\n"},
        {{"modify", "system", "c_system_services_pop3_port", "1110", "c_system_services_smtp_port",
          "25x"},
         3,
         "Property c_system_services_smtp_port could not be set.\nSettings save problem.\n"},
        {{"-q", "display", "system", "c_system_services_smtp_port", "c_system_services_pop3_port"},
         0,
         "c_system_services_smtp_port: 25\nc_system_services_pop3_port: 110\n"},
        {{"create", "domain", "a.test", "D_Description", "A", "D_UserMailbox", "many"},
         3,
         "Property D_UserMailbox could not be set.\nDomain a.test save problem.\n"},
        {{"display", "domain", "a.test"}, 3, "Domain a.test not found.\n"},
        {{"create", "domain", "a.test", "D_Description", "A"}, 0, "Domain a.test created.\n"},
        {{"modify", "domain", "a.test", "D_Description", "B", "D_UserMailbox", "1k"},
         3,
         "Property D_UserMailbox could not be set.\nDomain a.test save problem.\n"},
        {{"-q", "export", "domain", "a.test", "D_Description", "D_UserMailbox"},
         0,
         "a.test,A,0,\n"},
        {{"create", "remoteaccount", "", "RA_Server", "pop.test", "RA_DeleteCount", "x"},
         3,
         "Property RA_DeleteCount could not be set.\nAccount 1 save problem.\n"},
        {{"-m", "nosuch", "create", "remoteaccount", "", "RA_Server", "pop.test"},
         3,
         "Template nosuch not found.\n"},
        {{"display", "remoteaccount", "0"}, 3, "Account 0 not found.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::vector<std::string> words{"-p", inst.Path()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto run = RunMailAdm(words);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        EXPECT_EQ(run.output, c.output);
    }
}

TEST(MailAdmProgramTest, TheStarFormListsEveryMatchingVariableWithSecretsHidden) {
    const MailAdmInstallation inst("mail.example.test");
    // The secret needs a value that occurs nowhere else, so that searching the whole output for it
    // proves something.
    const auto set = RunMailAdm({"-q", "-p", inst.Path(), "modify", "system",
                                 "c_gw_superpass=Very-Secret-1", "c_gw_superuser=gwadmin"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const auto run = RunMailAdm({"-p", inst.Path(), "display", "system", "c_gw_super*", "c_*"});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = OutputLines(run.output);
    // An ASSERT, because lines[0] is read next and needs at least one line. The bound also shows
    // that "c_*" lists the table and not just a few names.
    ASSERT_GT(lines.size(), 100u);
    // The name, ": " and CR LF; the listing from the next line on.
    EXPECT_EQ(lines[0], "c_gw_super*: \r");
    EXPECT_THAT(lines, ::testing::Contains("c_gw_superpass: *\r"));
    EXPECT_THAT(lines, ::testing::Contains("c_gw_superuser: gwadmin\r"));
    EXPECT_THAT(lines, ::testing::Contains("c_*: \r"));
    EXPECT_THAT(lines, ::testing::Contains("c_system_services_smtp_port: 25\r"));
    // Both masks match the secret, so it must be hidden in two listings; the search covers the
    // whole output.
    EXPECT_EQ(run.output.find("Very-Secret-1"), std::string::npos);
    // Asked by its own name, the secret is shown.
    const auto own = RunMailAdm({"-p", inst.Path(), "display", "system", "c_gw_superpass"});
    // A single variable ends in "\n" alone, while the lines of a star listing end in CR LF.
    EXPECT_EQ(own.output, "c_gw_superpass: Very-Secret-1\n");
}

TEST(MailAdmProgramTest, UnknownObjectWordsAndPairsThatDoNothing) {
    const MailAdmInstallation inst;
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string output;
    };
    // An unknown object word is an error for "display" but not for "file", which ends with 0 and
    // no output. As elsewhere, quiet removes the message and keeps the exit code.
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
