// The groupware service as the README and `make demo` run it. The README's
// hand-run commands run as they stand on an installation made the way the
// demo makes it: corvane-calendard in the foreground on a loopback BEEP
// port, then the demo's groupware client over BEEP and over the pipe,
// whose icalendar and vobject checks judge the texts the service gives
// back; Ctrl-C stops the service. Against a service daemon of its own,
// the default-folder rename of this process renames the folders of a
// domain's three accounts over the service's pipe, and kill -9 in the
// middle of the client's writes leaves a store that a restart serves with
// every item the client saw saved.
#include <gtest/gtest.h>
#include <signal.h>

#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "groupware/store/GWDefaultFolderRename.h"
#include "net/pipe/PipeUnit.h"
#include "net/testing/SocketTestSupport.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"
#include "startup/testing/ReadmeBlocks.h"
#include "startup/testing/ServerInstallation.h"
#include "store/AccountServices.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;
using testing::ToolOutput;

constexpr const char* kStore = "calendar/groupware.db;;;;7;3";
constexpr const char* kDemoPassword = "Secret12";

std::string Client() {
    return std::string(CORVANE_SOURCE_DIR) + "/scripts/groupware-client.py";
}

// The README's hand-run groupware commands, on an installation made as
// the demo makes it, with the demo's folders linked where the commands
// look for them and the BEEP port moved to a free one.
TEST(GroupwareReadmeTest, TheHandRunCommandsServeTheDemoClient) {
    const std::string readme = testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    const std::vector<testing::ReadmeCommand> start =
        testing::BlockStartingWith(readme, "build-demo/startup/corvane-calendard ", 8);
    const std::vector<testing::ReadmeCommand> tablesStep = testing::BlockStartingWith(
        readme, "build-demo/startup/mailadm -p build-demo/installation create tables 2 ", 8);
    const std::vector<testing::ReadmeCommand> beep =
        testing::BlockStartingWith(readme, "scripts/groupware-client.py --beep ", 8);
    const std::vector<testing::ReadmeCommand> pipe =
        testing::BlockStartingWith(readme, "scripts/groupware-client.py --pipe ", 8);
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(tablesStep.size(), 1u);
    ASSERT_EQ(tablesStep[0].expected.size(), 1u);
    ASSERT_EQ(beep.size(), 1u);
    ASSERT_EQ(pipe.size(), 1u);
    ASSERT_GE(beep[0].expected.size(), 4u);

    const testing::MailAdmInstallation inst("mail.example.com");
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"create", "domain", "example.com"},
             {"create", "account", "john@example.com", "u_name", "John Smith"},
             {"modify", "account", "john@example.com", "u_password", kDemoPassword},
             {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1"},
         }) {
        const testing::MailAdmRun run = inst.Run(words);
        ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
    }
    const testing::TempDir work;
    fs::create_directories(work.File("build-demo/startup"));
    fs::create_symlink(CORVANE_CALENDARD, work.File("build-demo/startup/corvane-calendard"));
    fs::create_symlink(CORVANE_MAILADM, work.File("build-demo/startup/mailadm"));
    fs::create_symlink(inst.Path(), work.File("build-demo/installation"));
    fs::create_symlink(std::string(CORVANE_SOURCE_DIR) + "/scripts", work.File("scripts"));
    const std::string port = std::to_string(testing::UnusedPort());
    const auto moved = [&port](std::string line) {
        return testing::ReplacePattern(line, "\\b2229\\b", port);
    };

    // The foreground service; its standard error is read.
    testing::PeerProcess service(
        {"/bin/bash", "-c",
         "cd " + ShellQuote(work.Path()) + " && exec " + moved(start[0].line) + " 2>&1"});
    ASSERT_TRUE(service.Started());
    std::string line, said;
    while (service.ReadLine(line, 30000)) {
        said += line + "\n";
        if (line.find("listening on 127.0.0.1 port " + port) != std::string::npos) break;
    }
    ASSERT_NE(said.find("listening on 127.0.0.1 port " + port), std::string::npos) << said;
    // Without a certificate one line says what that means, and no error.
    EXPECT_EQ(said.find("SSL initialization"), std::string::npos) << said;
    EXPECT_NE(said.find("/config/cert.pem (TLS off): BEEP listens on 127.0.0.1 only and offers no "
                        "TLS profile\n"),
              std::string::npos)
        << said;
    ASSERT_TRUE(testing::Eventually(
        [&] { return fs::exists(inst.File("var/.pipe.CorvaneCalendar")); }, 30000));
    // make demo has made the tables before the hand run: the first run
    // names what it made, the README's step then finds them all there.
    const testing::MailAdmRun tables =
        testing::RunMailAdm({"-p", inst.Path(), "create", "tables", "2", kStore});
    ASSERT_EQ(tables.exitCode, 0) << tables.output << tables.errors;
    EXPECT_EQ(tables.output.rfind("Groupware tables made: EventOwner, EventGroup, Folders", 0), 0u)
        << tables.output;
    {
        int rc = -1;
        const std::string out = ToolOutput(
            "cd " + ShellQuote(work.Path()) + " && " + tablesStep[0].line + " 2>&1", &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out, testing::RightTrimmed(tablesStep[0].expected[0]) + "\n");
    }

    for (const testing::ReadmeCommand& c : {beep[0], pipe[0]}) {
        const std::string command = moved(c.line);
        SCOPED_TRACE(command);
        int rc = -1;
        const std::string out = ToolOutput("cd " + ShellQuote(work.Path()) +
                                               " && CORVANE_GW_PASSWORD=" + kDemoPassword +
                                               " timeout 120 " + command + " 2>&1 </dev/null",
                                           &rc);
        ASSERT_EQ(rc, 0) << out;
        for (const std::string& shown : c.expected)
            EXPECT_NE(("\n" + out).find("\n" + moved(testing::RightTrimmed(shown))),
                      std::string::npos)
                << "the README shows: " << shown << "\nthe client printed:\n"
                << out;
        // Neither the password nor a session key (32 hexadecimal digits).
        EXPECT_EQ(out.find(kDemoPassword), std::string::npos) << out;
        EXPECT_FALSE(testing::FindsPattern(out, "[0-9a-f]{32}")) << out;
    }

    // Ctrl-C stops it and takes the pid file with it.
    service.Signal(SIGINT);
    EXPECT_EQ(service.Wait(30000), 0);
    EXPECT_FALSE(fs::exists(inst.File("var/cal.pid")));
}

// make demo builds the groupware service in its Release build and hands
// the groupware step its BEEP port; the password goes to the client in a
// file, never on a command line that make shows.
TEST(GroupwareReadmeTest, TheDemoRunsTheGroupwareStepOnItsPort) {
    int rc = -1;
    const std::string out = ToolOutput(
        "make -n -C " + ShellQuote(CORVANE_SOURCE_DIR) + " demo DEMOGWPORT=3229 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    const std::string joined = testing::ReplacePattern(out, "[ \t]*\\\\\n[ \t]*", " ");
    EXPECT_TRUE(testing::FindsPattern(joined, "--target [^\n]*corvane-calendard")) << joined;
    testing::PatternGroups m;
    ASSERT_TRUE(testing::TextPattern("\nbash scripts/demo-groupware.sh [^\n]*").Finds(joined, &m))
        << joined;
    const std::string& step = m[0];
    EXPECT_NE(step.find(" john@example.com "), std::string::npos) << step;
    EXPECT_NE(step.find("demo-password 3229"), std::string::npos) << step;
    EXPECT_EQ(step.find(kDemoPassword), std::string::npos) << step;
}

// A client run that is refused says why and fails; nothing is saved.
TEST(GroupwareReadmeTest, TheClientRefusesWhatCannotWork) {
    struct Case {
        std::string args;
        int exitCode;
        const char* reason;
    };
    const std::string closed = std::to_string(testing::UnusedPort());
    const testing::TempDir dir;
    const Case cases[] = {
        {"--beep 127.0.0.1:" + closed + " --user a@b.test", 1,
         "cannot reach the groupware service"},
        {"--pipe " + dir.Path() + " --user a@b.test", 1, "no groupware service pipe"},
        {"--beep nohost --user a@b.test", 2, "wants HOST:PORT"},
        {"--beep 127.0.0.1:" + closed + " --user a@b.test --password-file " + dir.File("none"), 1,
         "cannot read the password file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int rc = -1;
        const std::string out = ToolOutput(
            "CORVANE_GW_PASSWORD=x timeout 60 " + Client() + " " + c.args + " 2>&1 </dev/null",
            &rc);
        EXPECT_EQ(rc, c.exitCode) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }
}

// The service daemon on an installation whose settings this process has
// loaded, so that the default-folder rename runs here and calls the
// service over its pipe as the administration side does.
class GroupwareDemoServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        port_ = testing::UnusedPort();
        server_ = new testing::ServerInstallation;
        std::vector<std::vector<std::string>> commands = {
            {"create", "domain", "example.com"},
            {"create", "account", "john@example.com", "u_password", kDemoPassword},
            {"create", "domain", "rename.test"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1"},
        };
        for (const char* who : {"amy", "bob", "cid"})
            commands.push_back({"create", "account", std::string(who) + "@rename.test",
                                "u_password", std::string(who) + "-Pass1"});
        ASSERT_NO_FATAL_FAILURE(server_->Start("mail.example.com", commands));
        inst_ = &server_->Installation();
        daemon_ = new testing::ServiceDaemon(
            *inst_, std::string(CORVANE_CALENDARD) + " --beepport=" + std::to_string(port_),
            "var/cal.pid");
        ASSERT_NO_FATAL_FAILURE(StartService());
        const testing::MailAdmRun run = inst_->Run({"create", "tables", "2", kStore});
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        ready_ = true;
    }
    static void TearDownTestSuite() {
        if (daemon_ != nullptr) daemon_->Stop();
        delete std::exchange(daemon_, nullptr);
        delete std::exchange(server_, nullptr);
        inst_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "corvane-calendard did not start";
    }

    static void StartService() {
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(testing::Eventually(
            [] { return daemon_->Pid() > 1 && testing::CanConnect(port_); }, 30000))
            << out;
        ASSERT_TRUE(testing::Eventually([] { return PipeAliveCheck(stCalendar, 2000); }, 30000));
    }

    static std::string Pipe(const std::string& name, const std::string& a1 = {},
                            const std::string& a2 = {}, const std::string& a3 = {}) {
        std::string reply;
        if (!PipeCallCalendar(reply, name, a1, a2, a3)) return "<no answer>";
        return reply;
    }

    // The account's folders as "id type default" items.
    static std::set<std::string> Folders(const std::string& who) {
        const std::string session = Pipe("loginuser", who + "@rename.test", who + "-Pass1");
        const std::string group = Pipe("opengroup", session, "*");
        std::string list = Pipe("getfolderlist", group, "Fdr_Default");
        Pipe("logoutuser", session);
        std::set<std::string> out;
        std::vector<std::string> columns;
        if (!ReadResultHeader(list, columns)) return out;
        for (const std::string& row : SplitResultRows(list))
            out.insert(GetResultField(row, "fdr_id", columns) + " " +
                       GetResultField(row, "fdrtype", columns) + " " +
                       GetResultField(row, "fdr_default", columns));
        return out;
    }

    static std::string SQL(const std::string& statement) {
        return Trim(ToolOutput("sqlite3 " + ShellQuote(inst_->File("calendar/groupware.db")) + " " +
                               ShellQuote(statement) + " 2>&1"));
    }

    static testing::ServerInstallation* server_;
    static const testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static int port_;
    static bool ready_;
};

testing::ServerInstallation* GroupwareDemoServiceTest::server_ = nullptr;
const testing::MailAdmInstallation* GroupwareDemoServiceTest::inst_ = nullptr;
testing::ServiceDaemon* GroupwareDemoServiceTest::daemon_ = nullptr;
int GroupwareDemoServiceTest::port_ = 0;
bool GroupwareDemoServiceTest::ready_ = false;

// amy's folders lost their default flags (an older store; the session's
// first folder list flags them again) and she has a second top-level
// events folder before Events; bob flagged an events folder of his own;
// cid is as his first login made him. Events, contacts and notes get new
// names, the other kinds none.
TEST_F(GroupwareDemoServiceTest, TheDomainsDefaultFoldersAreRenamedOverThePipe) {
    for (const char* who : {"amy", "bob", "cid"})
        ASSERT_EQ(Folders(who).size(), 6u) << who << " has no default folders";
    {
        const std::string bob = Pipe("loginuser", "bob@rename.test", "bob-Pass1");
        const std::string group = Pipe("opengroup", bob, "*");
        ASSERT_EQ(Pipe("addfolder", group, "Calendar", "E"), "1");
        const std::string calendar = Pipe("openfolder", group, "Calendar");
        ASSERT_EQ(Pipe("setdefaultfolder", calendar), "1");
        const std::string amy = Pipe("loginuser", "amy@rename.test", "amy-Pass1");
        ASSERT_EQ(Pipe("addfolder", Pipe("opengroup", amy, "*"), "Agenda", "E"), "1");
        Pipe("logoutuser", bob);
        Pipe("logoutuser", amy);
    }
    ASSERT_EQ(SQL("UPDATE Folders SET Fdr_Default = 0 WHERE FDRGRP_ID IN (SELECT GRP_ID FROM "
                  "EventGroup JOIN EventOwner ON GRPOWN_ID = OWN_ID WHERE "
                  "OWN_Email = 'amy@rename.test')"),
              "");
    const std::set<std::string> bobBefore = Folders("bob");
    ASSERT_TRUE(bobBefore.count("Calendar E 1") && bobBefore.count("Events E 0"))
        << ::testing::PrintToString(bobBefore);

    ASSERT_TRUE(
        RenameDefaultFolders("[rename.test]", "Termine", "Kontakte", "", "Notizen", "", ""));

    const std::set<std::string> amy = {"Termine E 1", "Agenda E 0",  "Kontakte C 1", "Tasks T 1",
                                       "Notizen N 1", "Journal J 1", "Files F 1"};
    const std::set<std::string> bob = {"Termine E 1", "Events E 0",  "Kontakte C 1", "Tasks T 1",
                                       "Notizen N 1", "Journal J 1", "Files F 1"};
    const std::set<std::string> cid = {"Termine E 1", "Kontakte C 1", "Tasks T 1",
                                       "Notizen N 1", "Journal J 1",  "Files F 1"};
    EXPECT_EQ(Folders("amy"), amy);
    EXPECT_EQ(Folders("bob"), bob);
    EXPECT_EQ(Folders("cid"), cid);
    // The example.com account was not a target.
    const std::string john = Pipe("loginuser", "john@example.com", kDemoPassword);
    EXPECT_NE(Pipe("getfolderlist", Pipe("opengroup", john, "*"), "").find("\r\nEvents&"),
              std::string::npos);
    Pipe("logoutuser", john);
    // The rename logged in as the super user only: no account's password
    // reached the call log.
    for (const auto& e : fs::directory_iterator(inst_->File("logs"))) {
        const std::string log = testing::ReadRaw(e.path().string());
        EXPECT_EQ(log.find("-Pass1"), std::string::npos) << e.path();
    }
}

// The demo's client over BEEP, again and again, while the service is
// killed with SIGKILL: the store passes SQLite's integrity check, and the
// restarted service gives back every event and contact the client was
// told were saved.
TEST_F(GroupwareDemoServiceTest, KillNineDuringTheClientsWritesKeepsTheSavedItems) {
    const testing::TempDir dir;
    const std::string passwordFile = testing::WriteTestFile(dir, "pw", kDemoPassword);
    const std::string loop = "while " + Client() + " --beep 127.0.0.1:" + std::to_string(port_) +
                             " --user john@example.com --password-file " + passwordFile +
                             "; do :; done";
    testing::PeerProcess clients({"/bin/bash", "-c", "exec 2>/dev/null; " + loop});
    ASSERT_TRUE(clients.Started());
    std::vector<std::tuple<std::string, std::string>> saved;  // kind, item id
    const testing::TextPattern item("gw: add(vcalendar|vcard): saved .* as item ([0-9a-f]+)$");
    std::string line;
    // The kill comes right after an event of the third run: its contact
    // is the next write.
    while (saved.size() < 5 && clients.ReadLine(line, 30000)) {
        testing::PatternGroups m;
        if (item.Finds(line, &m)) saved.emplace_back(m[1], m[2]);
    }
    ASSERT_GE(saved.size(), 5u) << "the client did not save its items";
    ASSERT_TRUE(daemon_->Stop(SIGKILL));
    // What the client printed until the kill.
    while (clients.ReadLine(line, 2000)) {
        testing::PatternGroups m;
        if (item.Finds(line, &m)) saved.emplace_back(m[1], m[2]);
    }
    clients.Signal(SIGKILL);
    clients.Wait(10000);

    EXPECT_EQ(SQL("PRAGMA integrity_check"), "ok");
    ASSERT_NO_FATAL_FAILURE(StartService());
    const std::string session = Pipe("loginuser", "john@example.com", kDemoPassword);
    ASSERT_EQ(session.size(), 32u) << session;
    const std::string group = Pipe("opengroup", session, "*");
    const std::string contacts = Pipe("openfolder", group, "Contacts");
    for (const auto& [kind, id] : saved) {
        SCOPED_TRACE(kind + " " + id);
        const std::string text = kind == "vcalendar" ? Pipe("getvcalendar", group, id, "")
                                                     : Pipe("getvcard", contacts, id);
        EXPECT_NE(text.find(kind == "vcalendar" ? "SUMMARY:Team meeting" : "FN:Jane Doe"),
                  std::string::npos)
            << text;
    }
    Pipe("logoutuser", session);
}

}  // namespace
}  // namespace corvane
