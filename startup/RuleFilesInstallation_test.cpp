// mailadm shows an account's rule file as content-filter XML and writes XML
// back into it as rule lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/testing/MailAdmTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// The account's filter.dat below the installation ('' when there is none).
std::string FindFilterFile(const MailAdmInstallation& inst) {
    for (const auto& entry : fs::recursive_directory_iterator(inst.Path()))
        if (entry.path().filename() == "filter.dat" &&
            entry.path().string().find("/config/") == std::string::npos)
            return entry.path().string();
    return {};
}

TEST(RuleFilesInstallationTest, MailAdmConvertsAnAccountsRuleFileBothWays) {
    MailAdmInstallation inst("mail.one.test");
    ASSERT_EQ(inst.Run({"create", "domain", "one.test"}).exitCode, 0);
    ASSERT_EQ(inst.Run({"create", "account", "john@one.test", "u_name", "John"}).exitCode, 0);

    // XML in: the rule lines on disk, the folder name in modified UTF-7.
    const std::string xml =
        "<CONTENTFILTER><FILTER><ACTIVE>1</ACTIVE><REJECT>1</REJECT><CONDITION>"
        "<HEADERTYPE>10</HEADERTYPE><CONTAIN>casino</CONTAIN></CONDITION></FILTER>"
        "<FILTER><ACTIVE>1</ACTIVE><MOVETOFOLDER>Entw\xC3\xBCrfe</MOVETOFOLDER></FILTER>"
        "</CONTENTFILTER>";
    ASSERT_LE(xml.size(), 255u);  // one command-line word
    MailAdmRun run = inst.Run({"modify", "account", "john@one.test", "u_rulescontentxml", xml});
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::string filterFile = FindFilterFile(inst);
    ASSERT_FALSE(filterFile.empty());
    EXPECT_EQ(ReadRaw(filterFile),
              "0(C):S=casino\r\n"
              "4(C,O=Entw%26APw-rfe):\r\n");

    // Rule lines in: what mailadm shows is content-filter XML that an
    // independent parser reads; a line without a digit keeps its section.
    WriteRaw(filterFile,
             "1\r\n"
             "friend@example.com\r\n"
             "0(T=Casino):S~casino\r\n"
             "4(P=Gel%26APY-scht):B~junk\r\n");
    run = inst.Run({"display", "account", "john@one.test", "u_rulescontentxml"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::size_t start = run.output.find("<?xml");
    const std::size_t end = run.output.rfind("</CONTENTFILTER>");
    ASSERT_NE(start, std::string::npos) << run.output;
    ASSERT_NE(end, std::string::npos) << run.output;
    const std::string shown = run.output.substr(start, end + 16 - start);
    TempDir dir;
    const std::string file = WriteTestFile(dir, "shown.xml", shown);
    const std::string seen = RunPython(dir, R"(
import sys, xml.etree.ElementTree as ET
for f in ET.parse(sys.argv[1]).getroot():
    print(f.findtext('ACCEPT'), f.findtext('REJECT'), f.findtext('TITLE'),
          f.findtext('COPYTOFOLDER'), [c.findtext('CONTAIN') for c in f.findall('CONDITION')])
)",
                                       {file});
    EXPECT_EQ(seen,
              "1 0 None None []\n"
              "1 0 None None ['friend@example.com']\n"
              "0 1 Casino None ['casino']\n"
              "0 0 None Gel\xC3\xB6scht ['junk']\n");

    // The shown XML is longer than a command-line word: mailadm passes it
    // on cut, and the cut XML is refused instead of shortening the rules.
    ASSERT_GT(shown.size(), 255u);
    run = inst.Run({"modify", "account", "john@one.test", "u_rulescontentxml", shown});
    EXPECT_NE(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(ReadRaw(filterFile),
              "1\r\n"
              "friend@example.com\r\n"
              "0(T=Casino):S~casino\r\n"
              "4(P=Gel%26APY-scht):B~junk\r\n");
}

}  // namespace
}  // namespace corvane::testing
