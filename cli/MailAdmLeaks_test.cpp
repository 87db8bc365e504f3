// mailadm's own memory: the other tests run it without the leak check at its
// exit (see RunMailAdm); here the commands of every object, their refusals
// and a batch file run with it, locally and against the remote endpoint, so
// that a command that forgets what it allocated fails here. In a build
// without the sanitizers the runs only check their exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/MailAdm.h"
#include "cli/testing/MailAdmCommandFixtures.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MailAdmLeakCheck;
using testing::MailAdmRun;
using testing::RunMailAdm;

struct LeakCase {
    std::vector<std::string> words;  // after the options of the mode
    int exitCode;
};

class MailAdmLeakTest : public testing::MailAdmRemoteFixture {
  protected:
    // Runs Words with the leak check on, locally on Local() or against the
    // endpoint serving Remote().
    MailAdmRun RunChecked(bool remote, const std::vector<std::string>& words,
                          const std::string& input = "") {
        std::vector<std::string> all{"-p", Local().Path()};
        if (remote) all = {"-r", std::string("admin,") + kPassword + "," + Host()};
        all.insert(all.end(), words.begin(), words.end());
        return RunMailAdm(all, input, {"INSTALLDIR=", MailAdmLeakCheck()});
    }
    std::string File(const std::string& name, const std::string& content) {
        testing::WriteRaw(files_.File(name), content);
        return files_.File(name);
    }
    testing::TempDir files_;
};

TEST_F(MailAdmLeakTest, EveryObjectsCommandsFreeWhatTheyTook) {
    const std::string domains = File("domains.csv", "imported.test,From a file\n");
    const std::string accounts = File("accounts.csv",
                                      "x@bad/dom.test,X\n"
                                      "team@leak.test,Team,Our team,7\n"
                                      "bob@leak.test,Bob,,0\n");
    const std::string batch = File("batch.txt",
                                   "[Commands]\n; a comment\ndisplay system c_os\n"
                                   "set system c_system_services_pop3_port=1110\n"
                                   "modify system c_os other\n"
                                   "file batch " +
                                       files_.File("none.txt") + "\n");
    const LeakCase cases[] = {
        {{"modify", "system", "c_system_services_smtp_port", "2525"}, kExitOK},
        {{"display", "system", "c_system_services_smtp_port"}, kExitOK},
        {{"display", "system", "c_system_services_*"}, kExitOK},
        {{"modify", "system", "c_os", "other"}, kExitFailed},
        {{"display", "nothing"}, kExitParameters},
        {{"create", "domain", "leak.test", "D_Description", "First"}, kExitOK},
        {{"create", "domain", "leak.test"}, kExitFailed},
        {{"create", "domain", "bad name"}, kExitFailed},
        {{"modify", "domain", "leak.test", "D_Description=with, comma \"q\""}, kExitOK},
        {{"import", "domain", domains, "D_Description"}, kExitOK},
        {{"display", "domain", "*.test", "D_Description"}, kExitOK},
        {{"export", "domain", "*", "D_Description"}, kExitOK},
        {{"create", "account", "ann@leak.test", "u_name", "Ann", "u_password", "abc"}, kExitOK},
        {{"import", "account", accounts, "u_name", "g_description", "U_TYPE"}, kExitFailed},
        {{"modify", "account", "ann@leak.test", "u_comment=changed"}, kExitOK},
        {{"display", "account", "*@leak.test", "u_name", "u_comment"}, kExitOK},
        {{"export", "account", "*@*", "u_name", "u_type", "g_description"}, kExitOK},
        {{"display", "account", "nosuch@leak.test"}, kExitFailed},
        {{"modify", "system", "c_accounts_policies_pass_enable", "1"}, kExitOK},
        {{"check", "account", "*@*", "passpolicy"}, kExitOK},
        {{"file", "batch", batch}, kExitFailed},
        {{"delete", "account", "*@leak.test"}, kExitOK},
        {{"delete", "domain", "*.test"}, kExitOK},
        {{"delete", "domain", "nosuch.test"}, kExitFailed},
    };
    for (const bool remote : {false, true}) {
        for (const LeakCase& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.words) + (remote ? " remote" : " local"));
            const MailAdmRun run = RunChecked(remote, c.words);
            EXPECT_EQ(run.errors.find("LeakSanitizer"), std::string::npos) << run.errors;
            EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        }
    }
}

// The paths that end before or at the start of the interface: help, the
// search, a folder without settings, a refused remote log-in.
TEST_F(MailAdmLeakTest, HelpSearchAndFailedStartsFreeWhatTheyTook) {
    const testing::TempDir empty;
    const struct {
        std::vector<std::string> words;
        int exitCode;
    } cases[] = {
        {{"--help", "create"}, kExitOK},
        {{"nosuchword"}, kExitOK},
        {{"search", "smtp_general_relaymailserver"}, kExitOK},
        {{"-p", empty.Path(), "display", "system", "c_version"}, kExitStartFailed},
        {{"-r", "admin,wrong," + Host(), "display", "system", "c_version"}, kExitStartFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const MailAdmRun run = RunMailAdm(c.words, "", {"INSTALLDIR=", MailAdmLeakCheck()});
        EXPECT_EQ(run.errors.find("LeakSanitizer"), std::string::npos) << run.errors;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
    }
}

}  // namespace
}  // namespace corvane
