// The domain object of mailadm, run as a child process on a fixture
// installation and against the remote endpoint.
#include <gtest/gtest.h>

#include <filesystem>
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

class DomainCommandTest : public testing::MailAdmLocalFixture {};

TEST_F(DomainCommandTest, CreateModifyDisplayExportAndDeleteByNameAndMask) {
    Expect({
        {{"create", "domain", "a.test", "D_Description", "First"}, 0, "Domain a.test created.\n"},
        {{"add", "domain", "b.test", "d_description=with, comma \"q\""},
         0,
         "Domain b.test created.\n"},
        {{"new", "domain", "c.other"}, 0, "Domain c.other created.\n"},
        {{"create", "domain", "a.test", "D_Description", "Again"},
         3,
         "Domain a.test already exists.\n"},
        {{"create", "domain", "bad name"}, 3, "Domain bad name save problem.\n"},
        {{"modify", "domain", "a.test", "D_Description=Changed"}, 0, "Domain a.test updated.\n"},
        // A mask visits the matching domains from the last to the first.
        {{"display", "domain", "*.TEST", "D_Description"},
         0,
         "b.test\nD_Description: with, comma \"q\"\n\na.test\nD_Description: Changed\n\n"},
        {{"export", "domain", "*", "D_Description"},
         0,
         "c.other,,\nb.test,\"with, comma \\\"q\\\"\",\na.test,Changed,\n"},
        {{"export", "domain", "c.other"}, 0, "c.other,\n"},
        {{"display", "domain", "nosuch.test", "D_Description"},
         3,
         "Domain nosuch.test not found.\n"},
        {{"modify", "domain", "nosuch.test", "D_Description=x"},
         3,
         "Domain nosuch.test not found.\n"},
        {{"delete", "domain", "nosuch.test"}, 3, "Domain nosuch.test not found.\n"},
        // A mask nothing matches does nothing.
        {{"display", "domain", "*.none"}, 0, ""},
        {{"check", "domain", "a.test"}, 0, ""},
        {{"delete", "domain", "?.test"}, 0, "Domain b.test deleted.\nDomain a.test deleted.\n"},
        {{"display", "domain", "*"}, 0, "c.other\n\n"},
        {{"delete", "domain", "c.other"}, 0, "Domain c.other deleted.\n"},
        {{"display", "domain", "*"}, 0, ""},
    });
    EXPECT_FALSE(std::filesystem::exists(inst_.File("config/a.test")));
}

TEST_F(DomainCommandTest, TheStarFormAndTheQuietOption) {
    Expect({
        {{"-q", "create", "domain", "q.test", "D_Description", "Quiet"}, 0, ""},
        {{"-q", "create", "domain", "q.test"}, 3, ""},
        {{"-q", "display", "domain", "q.test", "d_descr*"},
         0,
         "q.test\nd_descr*: \r\nd_description: Quiet\r\n\n\n"},
        {{"-q", "export", "domain", "q.test", "D_Description"}, 0, "q.test,Quiet,\n"},
        {{"-q", "delete", "domain", "q.test"}, 0, ""},
        {{"-q", "delete", "domain", "q.test"}, 3, ""},
    });
}

TEST_F(DomainCommandTest, ImportUpdatesExistingDomainsAndCreatesNewOnes) {
    Expect({{{"create", "domain", "old.test", "D_Description", "Before"},
             0,
             "Domain old.test created.\n"}});
    // Blanks around the name go; a value in quotes is read as the export
    // writes it; empty lines are skipped; a missing field is an empty value.
    testing::WriteRaw(inst_.File("domains.csv"),
                      "old.test,After,\r\n\r\n  new.test ,\"quoted\" ,\n\nbad name,X\nlast.test");
    Expect({
        {{"import", "domain", inst_.File("domains.csv"), "D_Description", "D_Hostname"},
         3,
         "Domain old.test created.\nDomain new.test created.\nDomain bad name save problem.\n"
         "Domain last.test created.\n"},
        {{"export", "domain", "*", "D_Description"},
         0,
         // The quotes enclosed the value (the description keeps no
         // trailing blank).
         "last.test,,\nnew.test,quoted,\nold.test,After,\n"},
    });
}

TEST_F(DomainCommandTest, AnImportFileThatCannotBeOpenedIsAFailedCommand) {
    std::filesystem::create_directories(inst_.File("folder"));
    Expect({
        {{"import", "domain", inst_.File("missing.csv"), "D_Description"},
         3,
         "Import failed. Can not open file " + inst_.File("missing.csv") + ".\n"},
        {{"import", "domain", inst_.File("folder"), "D_Description"},
         3,
         "Import failed. Can not open file " + inst_.File("folder") + ".\n"},
        {{"import", "domain"}, 3, "Import failed. Can not open file .\n"},
        {{"-q", "import", "domain", inst_.File("missing.csv")}, 3, ""},
        {{"display", "domain", "*"}, 0, ""},
    });
}

TEST_F(DomainCommandTest, ARefusedDeleteIsAFailedCommand) {
    Expect({{{"create", "domain", "keep.test"}, 0, "Domain keep.test created.\n"}});
    // The remote-account list cannot be read, so the domain's remote
    // accounts cannot be removed with it.
    std::filesystem::create_directories(inst_.File("config/remote.cfg"));
    Expect({{{"delete", "domain", "keep.test"}, 3, "Domain keep.test delete problem.\n"}});
}

class DomainCommandRemoteTest : public testing::MailAdmRemoteFixture {};

TEST_F(DomainCommandRemoteTest, EveryVerbActsOnTheRemoteServer) {
    testing::WriteRaw(Local().File("import.csv"), "imported.test,From a file\n");
    ExpectRemote({
        {{"create", "domain", "r1.test", "D_Description", "One"}, 0, "Domain r1.test created.\n"},
        {{"create", "domain", "r2.test"}, 0, "Domain r2.test created.\n"},
        {{"create", "domain", "r1.test"}, 3, "Domain r1.test already exists.\n"},
        {{"modify", "domain", "r2.test", "D_Description=Two"}, 0, "Domain r2.test updated.\n"},
        {{"import", "domain", Local().File("import.csv"), "D_Description"},
         0,
         "Domain imported.test created.\n"},
        {{"display", "domain", "r*", "D_Description"},
         0,
         "r2.test\nD_Description: Two\n\nr1.test\nD_Description: One\n\n"},
        {{"export", "domain", "imported.test", "D_Description"}, 0, "imported.test,From a file,\n"},
        {{"delete", "domain", "r1.test"}, 0, "Domain r1.test deleted.\n"},
        {{"display", "domain", "r1.test"}, 3, "Domain r1.test not found.\n"},
    });
    // The domains live on the remote server, not on the local one.
    EXPECT_EQ(RunOn(Remote(), {"export", "domain", "*", "D_Description"}).output,
              "imported.test,From a file,\nr2.test,Two,\n");
    EXPECT_EQ(RunOn(Local(), {"export", "domain", "*"}).output, "");
}

}  // namespace
}  // namespace corvane
