// The remoteaccount object of mailadm, run as a child process on a fixture
// installation and against the remote endpoint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "cli/testing/MailAdmCommandFixtures.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ExpectSteps;
using testing::MailAdmInstallation;
using testing::MailAdmRun;
using testing::MailAdmStep;

class RemoteAccountCommandTest : public testing::MailAdmLocalFixture {
  protected:
    // Three remote accounts: 0 and 2 of a.test, 1 of b.test.
    void MakeThree() {
        Expect({
            {{"create", "remoteaccount", "", "RA_Server", "pop0.test", "RA_DomainString", "a.test"},
             0,
             "Account 1 created.\n"},
            {{"create", "remoteaccount", "x@b.test", "RA_Server=pop1.test",
              "RA_DomainString=b.test"},
             0,
             "Account 2 created.\n"},
            {{"add", "remoteaccount", "", "RA_Server", "pop2.test", "RA_DomainString", "A.Test"},
             0,
             "Account 3 created.\n"},
        });
    }
};

TEST_F(RemoteAccountCommandTest, ByIndexAndByMask) {
    MakeThree();
    Expect({
        {{"display", "remoteaccount", "1", "RA_Server", "ra_domainstring"},
         0,
         "1\nRA_Server: pop1.test\nra_domainstring: b.test\n\n"},
        {{"modify", "remoteaccount", "1", "RA_Server=changed, with comma"},
         0,
         "Account 1 updated.\n"},
        {{"export", "remoteaccount", "1", "RA_Server", "RA_DomainString"},
         0,
         "1,\"changed, with comma\",b.test,\n"},
        // A mask visits the matching accounts from the highest index down;
        // the domain part is matched in any letter case, '*' without one.
        {{"display", "remoteaccount", "*@a.test", "RA_Server"},
         0,
         "2\nRA_Server: pop2.test\n\n0\nRA_Server: pop0.test\n\n"},
        {{"export", "remoteaccount", "?", "RA_Server"},
         0,
         "2,pop2.test,\n1,\"changed, with comma\",\n0,pop0.test,\n"},
        {{"display", "remoteaccount", "*@c.test"}, 0, ""},
        {{"check", "remoteaccount", "1"}, 0, ""},
        // An index past the end, and a word that is no index.
        {{"display", "remoteaccount", "3", "RA_Server"}, 3, "Account 3 not found.\n"},
        {{"modify", "remoteaccount", "x", "RA_Server=y"}, 3, "Account x not found.\n"},
        {{"delete", "remoteaccount", "0@a.test"}, 3, "Account 0@a.test not found.\n"},
        {{"delete", "remoteaccount", "-1"}, 3, "Account -1 not found.\n"},
        // Deleting by mask from the end keeps the other indexes valid.
        {{"delete", "remoteaccount", "*@a.test"}, 0, "Account 2 deleted.\nAccount 0 deleted.\n"},
        {{"export", "remoteaccount", "*", "RA_Server"}, 0, "0,\"changed, with comma\",\n"},
        {{"delete", "remoteaccount", "0"}, 0, "Account 0 deleted.\n"},
        {{"delete", "remoteaccount", "0"}, 3, "Account 0 not found.\n"},
        {{"export", "remoteaccount", "*"}, 0, ""},
    });
}

TEST_F(RemoteAccountCommandTest, TheQuietOptionKeepsOnlyTheData) {
    Expect({
        {{"-q", "create", "remoteaccount", "", "RA_Server", "pop.test"}, 0, ""},
        {{"-q", "display", "remoteaccount", "0", "ra_serv*"},
         0,
         "0\nra_serv*: \r\nra_server: pop.test\r\n\n\n"},
        {{"-q", "modify", "remoteaccount", "0", "RA_Server=other.test"}, 0, ""},
        {{"-q", "export", "remoteaccount", "0", "RA_Server"}, 0, "0,other.test,\n"},
        {{"-q", "delete", "remoteaccount", "5"}, 3, ""},
        {{"-q", "delete", "remoteaccount", "0"}, 0, ""},
    });
}

TEST_F(RemoteAccountCommandTest, AnExportImportsBackAsNewAccounts) {
    MakeThree();
    const MailAdmRun exported =
        Run({"-q", "export", "remoteaccount", "*@b.test", "RA_Server", "RA_DomainString"});
    ASSERT_EQ(exported.output, "1,pop1.test,b.test,\n");
    testing::WriteRaw(inst_.File("ra.csv"),
                      exported.output + "\r\n\nignored,\"quoted\",c.test\r\nignored");
    Expect({
        // Field 0 is not read; a saved line writes nothing.
        {{"import", "remoteaccount", inst_.File("ra.csv"), "RA_Server", "RA_DomainString"}, 0, ""},
        {{"export", "remoteaccount", "*", "RA_Server", "RA_DomainString"},
         0,
         "5,,,\n4,quoted,c.test,\n3,pop1.test,b.test,\n2,pop2.test,A.Test,\n"
         "1,pop1.test,b.test,\n0,pop0.test,a.test,\n"},
        {{"import", "remoteaccount", inst_.File("missing.csv"), "RA_Server"},
         3,
         "Import failed. Can not open file " + inst_.File("missing.csv") + ".\n"},
        {{"import", "remoteaccount", inst_.Path(), "RA_Server"},
         3,
         "Import failed. Can not open file " + inst_.Path() + ".\n"},
        {{"-q", "import", "remoteaccount", ""}, 3, ""},
    });
}

// Runs with every file write of mailadm refused (the file size limit 0,
// with the signal of that limit ignored): a save then fails.
MailAdmRun RunWithoutFileWrites(const std::vector<std::string>& words) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &none);
    MailAdmRun run = testing::RunMailAdm(words);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    return run;
}

TEST_F(RemoteAccountCommandTest, ARefusedSaveIsAFailedCommand) {
    MakeThree();
    testing::WriteRaw(inst_.File("ra.csv"), "0,one.test\n1,two.test\n");
    const auto refused = [this](const std::vector<std::string>& words) {
        std::vector<std::string> all{"-p", inst_.Path()};
        all.insert(all.end(), words.begin(), words.end());
        return RunWithoutFileWrites(all);
    };
    ExpectSteps(refused, {
                             {{"import", "remoteaccount", inst_.File("ra.csv"), "RA_Server"},
                              3,
                              "Account 4 save problem.\nAccount 4 save problem.\n"},
                             {{"create", "remoteaccount", "", "RA_Server", "pop.test"},
                              3,
                              "Account 4 save problem.\n"},
                             {{"modify", "remoteaccount", "0", "RA_Server", "pop.test"},
                              3,
                              "Account 0 save problem.\n"},
                             {{"delete", "remoteaccount", "0"}, 3, "Account 0 delete problem.\n"},
                         });
    // Nothing of it was stored.
    Expect({{{"export", "remoteaccount", "*", "RA_Server"},
             0,
             "2,pop2.test,\n1,pop1.test,\n0,pop0.test,\n"}});
}

class RemoteAccountCommandRemoteTest : public testing::MailAdmRemoteFixture {};

TEST_F(RemoteAccountCommandRemoteTest, EveryVerbActsOnTheRemoteServer) {
    testing::WriteRaw(Local().File("ra.csv"), "9,imported.test,b.test\n");
    ExpectRemote({
        {{"create", "remoteaccount", "", "RA_Server", "pop0.test", "RA_DomainString", "a.test"},
         0,
         "Account 1 created.\n"},
        {{"create", "remoteaccount", "", "RA_Server", "pop1.test", "RA_DomainString", "b.test"},
         0,
         "Account 2 created.\n"},
        {{"modify", "remoteaccount", "0", "RA_Server=changed.test"}, 0, "Account 0 updated.\n"},
        {{"import", "remoteaccount", Local().File("ra.csv"), "RA_Server", "RA_DomainString"},
         0,
         ""},
        {{"display", "remoteaccount", "*@b.test", "RA_Server"},
         0,
         "2\nRA_Server: imported.test\n\n1\nRA_Server: pop1.test\n\n"},
        {{"export", "remoteaccount", "0", "RA_Server"}, 0, "0,changed.test,\n"},
        {{"display", "remoteaccount", "7"}, 3, "Account 7 not found.\n"},
        {{"delete", "remoteaccount", "1"}, 0, "Account 1 deleted.\n"},
        {{"delete", "remoteaccount", "*@a.test"}, 0, "Account 0 deleted.\n"},
    });
    // The accounts live on the remote server, not on the local one.
    EXPECT_EQ(RunOn(Remote(), {"export", "remoteaccount", "*", "RA_Server"}).output,
              "0,imported.test,\n");
    EXPECT_EQ(RunOn(Local(), {"export", "remoteaccount", "*"}).output, "");
}

}  // namespace
}  // namespace corvane
